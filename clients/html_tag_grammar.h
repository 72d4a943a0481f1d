// The tag grammar of HTML pages that other code takes over (linked pages, status parts of
// reports): comments, tags with their attributes, end tags, script elements and META tags, as
// rules of the markup scanner (base/rx_grammar.h), and the walk over a page that hands each start
// tag to a callback while its attribute captures are at hand.
//
// A grammar object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/rx_grammar.h"

struct html_tag_rules {
  int32_t tag = -1, tagname = -1, ename = -1, edata = -1, htmldata = -1, ws = -1, script = -1, endtag = -1, meta = -1;
};

// Defines and compiles the rules; false when any of them cannot be set up.
bool html_tag_grammar_init(rx_grammar& g, html_tag_rules& r);

// Walks the zero-terminated text. Each start tag and each script element (its start tag, named
// "script") reaches `on_tag` with its name; the grammar's `ename` and `edata` captures then hold
// the tag's attribute names and values in order. Text, end tags, comments and META tags are
// skipped; what the rules cannot parse is skipped to the next tag boundary.
void html_tag_walk(rx_grammar& g, const html_tag_rules& r, const char* text,
                   const std::function<void(const char* name, size_t length)>& on_tag);
