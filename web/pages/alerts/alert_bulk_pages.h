// Alert routes that act on the alerts checked in a list and answer with a redirect, never a page:
// alerts/clone (whole profiles with their actions, or actions within one profile), alerts/del
// (profiles with all their actions, record and state files), alerts/enable and alerts/disable (the
// profiles' "nv/ui/enabled"). The chosen records come as posted "id" fields; ids that name nothing
// are skipped. A copy is named after its source with " [cloned]"; a user without the attrib and
// modify rights on "alerts" gets copies without tags; a clone that would copy an external-process
// action is refused (403, logged) to an account that may not set one up. Each handler does all
// its work under the configuration write lock and releases it before answering.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/cgi_dispatch.h"

class config_obj;
class kx6_profile_obj;

bool alerts_clone_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);
bool alerts_del_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool alerts_enable_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
bool alerts_disable_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);

// Copies one member action of `source` into `target` under a new id (`new_id`, 0 on failure); true
// when the copy's file was written and it was registered; otherwise `why` (when given) says why not.
bool alert_action_clone(kx6_profile_obj* target, kx6_profile_obj* source, int64_t action_id, int64_t& new_id,
                        const kx6_user_obj* user, std::string* why = nullptr);
// Sets the record's "nv/ui/enabled"; true when its file was written (the record changes only then).
bool alert_set_enabled(config_obj* record, bool enabled, int64_t id);
