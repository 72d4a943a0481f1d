// The validation rules of a monitor type, as the mass edit checks a changed copy with them: the
// template "v8_validate.mon.<type id>" renders the rules (the browser's rule objects, read by
// validation_obj) with a list store, an XML store over a node that holds the copy as "object" and
// the named templates, so rules name fields as "^object/nv/port$".
//
// Rendering takes the configuration read lock; the check itself runs without it on a copy no other
// thread sees. One validator per request, on one thread.
#pragma once

#include <cstdint>
#include <string>

struct xml_obj;
class validation_obj;

// The rule text of a rendered template: blanks, tabs, CR and LF outside double-quoted strings
// removed (inside one, a backslash keeps the byte after it).
std::string massedit_rule_text(const std::string& rendered);
// A rule's message as a script reads the quoted text: \uXXXX (surrogate pairs too) to UTF-8, \n, \t,
// \r, and any other escaped byte as itself.
std::string massedit_message_text(const std::string& raw);
// The label the settings form of `type_id` shows for the field `path` ("object/nv/port" or
// "nv/port"): "Port"; empty when the form shows none.
std::string massedit_field_label(uint32_t type_id, const std::string& path);
// The sentence of a broken rule without a message of its own: the field by its label (else "A
// setting"), the monitor's name when given, and `reason` (validation_obj::reason).
std::string massedit_unnamed_message(uint32_t type_id, const std::string& path, const std::string& reason,
                                     const std::string& monitor);
// Checks `tree` (a monitor's settings) against the rules of `type_id`; false with the failing rule's
// message (or, for a rule without one, massedit_unnamed_message). A type without rules passes.
bool massedit_check_rules(validation_obj& validator, xml_obj* tree, uint32_t type_id, std::string& message);
