// The alert action form: alerts/add (a new action of one profile, kept in the view state's "object"
// until saved) and the action side of alerts/edit. The form is the template "v8_alerts.map.<typeid>"
// of the sixteen action kinds; the modem kinds also show the machine's serial ports and modems,
// listed once into the session's event while the form is open.
//
// "id", "typeid", "parentid" and "tags" never come from the form, and credential references the user
// may not use are not stored. A save or apply whose copy breaks a rule of the kind's form (form_rules.h)
// stores nothing: the form comes again with what was typed and the refusal above the buttons and
// beside the field, and the log gets one line. The external-process kind needs the add right on "users" besides the
// route's right: without it every request answers 403. Frame, locks and replies as in
// alert_profile_pages.h.
#pragma once

#include <cstdint>

#include "web/server/cgi_dispatch.h"

bool alerts_add_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool alert_action_edit_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                            const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

// The form template of an action kind; null for a typeid without a form.
const char* alert_action_form(uint32_t type_id);
