// The alert wizard (alerts/newwiz): up to four pages that either create a new alert (a profile with
// one e-mail action) for a set of monitors and containers (mode 1) or add them to an existing one
// (mode 2). Its state is the view state's "wiz/newalert" (mode, fromscan, items_extern, items,
// listing, availability, nv/alertname, nv/email, nv/enabled, content/good/enabled, profid,
// oncomplete/*, oncancel/*); pages that send the user here may prepare it first.
//
// Everything, the first set-up included, runs under the configuration write lock after the add
// right on "alerts" was checked (403 before any change); pages render under the read lock. The
// completion and cancel targets are view-state values a browser can post: an area or action that
// is not a route name, or args with control characters, blanks or "#", fall back to alerts/list
// and no further query part.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/cgi_dispatch.h"

struct xml_obj;

bool alerts_newwiz_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);

// Sets up "wiz/newalert" for `mode` (1 or 2; anything else "0"), ends the session's event and gives
// a missing "availability" all quarter hours of all days. Under the write lock.
void alert_wizard_init(kx6_viewstate_obj* session, xml_obj* viewstate, uint32_t mode, bool fromscan, bool manual);

// A new profile named `alert_name` listing the monitors and containers of the ids in `more`, then
// `items` (either may be null), with one e-mail action (alert_wizard_create_email_action). True only
// when the action was stored too; a profile stored without its action stays. Under the write lock.
// Each of these three says in `why` (when given) what was not stored and why, as the person reads it.
bool alert_create_from_wizard(const char* alert_name, const char* action_name, const char* email,
                              const char* recovery_enabled, const char* alert_enabled, xml_obj* availability,
                              const xml_obj* items, int64_t& new_profile_id, const xml_obj* more,
                              std::string* why = nullptr);
// A new e-mail action of profile `profile_id` with the kind's defaults; `availability` (may be null)
// is taken out of its tree and becomes the action's schedule. True when the profile's file, naming
// the action, was written.
bool alert_wizard_create_email_action(const char* action_name, const char* email, int64_t profile_id,
                                      const char* recovery_enabled, xml_obj* availability, std::string* why = nullptr);
// Enters the ids of `items` into the profile's listing, or, in ignore mode, takes them out of it.
// True when the profile's file was written.
bool alert_wizard_update_listing(const char* profile_id_text, const xml_obj* items, int64_t& profile_id,
                                 std::string* why = nullptr);

// The redirect target of "oncomplete"/"oncancel" below `node` (may be null): area, action and the
// extra query part, the defaults for anything unsafe or missing.
struct alert_wizard_target {
  std::string area = "alerts", action = "list", args;
};
alert_wizard_target alert_wizard_target_of(const xml_obj* node);

// Readies "wiz/newalert" for a page that sends the user here: everything but its "items" (the ids
// gathered for the wizard) goes, "hidetabs" is set when asked, then "oncomplete" and "oncancel"
// both aim at `to` as given. Answers the node, made when missing. Under the write lock.
xml_obj* alert_wizard_prepare(xml_obj* viewstate, const alert_wizard_target& to, bool hidetabs);
