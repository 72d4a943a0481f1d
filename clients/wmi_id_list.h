// Small helpers on lists of 64-bit ids kept as value items of a property tree (the event-log
// monitor's event and record lists). An id is a value text that is a 64-bit decimal integer with
// an optional leading "-". Attributes ("@" names) and child elements are not list items and are
// left alone. An id set is the 256 caller-owned buckets of base/containers.h's hashset, each id
// kept as (low 32 bits, high 32 bits).
#pragma once

#include <cstdint>

#include "base/xml.h"  // xml_dedupe_id_list, xml_keep_first_id, xml_first_id

struct dlist;
struct xml_obj;

// The id of a text, false when the text is no 64-bit decimal integer.
bool wmi_parse_id(const char* text, int64_t& id);
// Adds each item's id to the set (once); base/xml.h has the form over a standard set.
void xml_collect_id_set(const xml_obj* list, dlist** id_set);
// True when the set holds the id.
bool wmi_id_set_has(dlist* const* id_set, int64_t id);
// The first child element and its name; null, with the name null, when there is none.
xml_obj* xml_first_element(const xml_obj* node, const char*& name);
