// The field and tree steps of the tags pages: positions posted as "n" (digits only; the empty text
// counts as 0), the first posted field of a tree path, the "tag" elements of a "tags" element by
// position (other items of "tags" are not counted and keep their place). Pure functions; the callers
// hold the configuration lock where a tree belongs to the store or the session.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "web/server/cgi_dispatch.h"

struct xml_obj;

inline constexpr size_t tag_no_position = static_cast<size_t>(-1);

// Digits only (at most 9, the empty text reads 0) as a position; anything else is tag_no_position.
size_t tag_position_of(const std::string& text);
// Every position the "n" fields name, the query's first, then the form's, each once, in that order.
std::vector<size_t> tag_posted_positions(const cgi_fields& query, const cgi_fields& body);
// The value of the first field whose name, read as a tree path, is `path` (case ignored); "" when
// there is none.
std::string tag_posted_at(const cgi_fields& body, const char* path);
// The "tag" element at that position among the "tag" elements of `tags`; null when none.
xml_obj* tag_at(xml_obj* tags, size_t n);
// Exchanges the places of two "tag" elements of `tags`.
void tag_swap(xml_obj* tags, xml_obj* a, xml_obj* b);
// Frees every child element of that name.
void tag_free_children(xml_obj* tree, const char* name);
