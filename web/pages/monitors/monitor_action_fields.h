// Field readers the monitor actions share: ids as the list forms post them, form field names as
// view-state paths, and the leading-digits duration of a suspension. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/cgi_dispatch.h"

struct xml_obj;

// An optional "-" then digits only (the empty text and "-" alone read 0), as a signed 64-bit
// decimal number; false for any other text or one beyond the 64-bit range.
bool action_read_id(const std::string& text, int64_t& id);
// Digits alone, at least one.
bool action_digits_only(const std::string& text);
// A form field's name with its leading slashes and backslashes dropped.
std::string action_field_name(const std::string& name);
// The field name as a view-state path: backslashes become slashes, runs of slashes fold, leading
// slashes drop.
std::string action_tree_path(const std::string& name);

// Copies posted fields into the view state as the edit-page cycle does, except that a name needs
// no slash (one without becomes a value at the top of the tree). Names holding <, >, @, a double
// quote or a blank are skipped, and so are the protected names ("id", "typeid", "object/id",
// "object/typeid", "event/..." except "event/results/..."). The first field of a name replaces
// every value at that path; later ones of the same name append.
void action_fields_to_viewstate(const cgi_fields& body, xml_obj* viewstate);

// A suspension's "duration": its leading digits as seconds (saturating); no digits read 0, so
// "abc" and "-5" end a suspension.
uint64_t action_leading_seconds(const std::string& text);
