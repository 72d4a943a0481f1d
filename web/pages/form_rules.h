// The validation rules of a form, checked by the server as the browser checks them before it posts:
// the template "v8_validate.mon.<type id>" (monitors), "v8_validate.alert.<type id>" (alert
// actions) or "v8_validate.rec.<type id>" (other records: the system settings, accounts) renders
// the rules (the browser's rule objects, read by validation_obj) with a list store, an XML store
// over a node that holds the record as "object" and the named templates, so rules name fields as
// "^object/nv/port$". The mass edit and the saves of the monitor, alert action, system settings
// and account forms check with it, so a post made without the page's script is refused as the
// page would refuse it.
//
// Rendering takes the configuration read lock (a writer may hold the write lock); the check itself
// reads only the tree it is given. One validator per request, on one thread.
#pragma once

#include <cstdint>
#include <string>

struct xml_obj;
class validation_obj;

// The rule text of a rendered template: blanks, tabs, CR and LF outside double-quoted strings
// removed (inside one, a backslash keeps the byte after it).
std::string form_rule_text(const std::string& rendered);
// A rule's message as a script reads the quoted text: \uXXXX (surrogate pairs too) to UTF-8, \n, \t,
// \r, and any other escaped byte as itself.
std::string form_message_text(const std::string& raw);
// The label the settings form of monitor kind `type_id` shows for the field `path` ("object/nv/port"
// or "nv/port"): "Port"; empty when the form shows none.
std::string form_field_label(uint32_t type_id, const std::string& path);
// The sentence of a broken rule without a message of its own: the field by its label (else "A
// setting"), the monitor's name when given, and `reason` (validation_obj::reason).
std::string form_unnamed_message(uint32_t type_id, const std::string& path, const std::string& reason,
                                 const std::string& monitor);
// Whether the kind has rules the server checks.
bool form_has_rules(uint32_t type_id);

// Checks `tree` (a record's settings, not changed) against the rules of `type_id`; false with the
// failing rule's message (or, for a rule without one, form_unnamed_message) and, when `field` is
// given, the failing value's path ("object/nv/addr", the name the form posts it by). A kind
// without rules passes.
bool form_check_rules(validation_obj& validator, xml_obj* tree, uint32_t type_id, std::string& message,
                      std::string* field = nullptr);
// As form_check_rules over `holder`'s child "object" (a session's view state), left in place.
bool form_check_object(validation_obj& validator, xml_obj* holder, uint32_t type_id, std::string& message,
                       std::string* field = nullptr);

// Why a form's save was refused: the sentence and the form name of the field it is about.
struct form_refusal {
  std::string message;
  std::string field;
};
// The check of a save: true when `holder`'s "object" keeps the rules of `type_id`; otherwise false
// with `refused` filled and one log line naming `what` ("alert action") and `id`, texts escaped.
bool form_refusal_check(form_refusal& refused, xml_obj* holder, uint32_t type_id, const char* what, int64_t id);
