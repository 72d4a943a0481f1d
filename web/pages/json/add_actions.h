// The getting-started screen's two creating requests of the JSON action handler (action "monitor"):
// "add_device" makes the device of the add-server wizard's choices with its checked recommended
// monitors (through discovery's hook, discovery_results.h) and turns the start wizard off; "add_monitor"
// makes one monitor of a type under a device with an address and posted "object" settings, and
// gives it a stored credential for monitoring.
//
// Both rebuild their session element ("addserver", "object") from scratch and run under the
// configuration write lock they take. Answers {"ID": id} or {"error": text} with the status set.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/xml.h"
#include "web/server/access_refusal.h"
#include "web/server/cgi_dispatch.h"

class kx6_viewstate_obj;
class kx6_user_obj;

// Creates the wizard's device and monitors; {"ID": device id} (0 when none could be made, or
// without discovery's hook).
nlohmann::json add_device_action(const cgi_fields& query, const cgi_fields& body, xml_obj* viewstate);

// Creates the monitor; `status` and `reason` are set for every refusal (400, 403, 304), and for a
// 403 `refused` says which right is missing, for the log. A 304 goes out without a body (the
// caller drops it).
nlohmann::json add_monitor_action(const cgi_fields& query, const cgi_fields& body, xml_obj* viewstate,
                                  kx6_viewstate_obj* session, kx6_user_obj* user, int32_t& status,
                                  const char*& reason, access_refusal& refused);

// Digits only, and names a device record of cfg_containers. Under a lock the caller holds.
bool is_device_id(const std::string& text);

// A fresh "object" of the view state: "id", "typeid", "parentid" (digits only), "nv/addr" and
// "nv/target" (when the address is given), "enabled" and the type's defaults.
xml_obj* new_object_form(uint32_t type_id, xml_obj* viewstate, const std::string& parent,
                         const std::string& address, int64_t id);

// Puts the monitor on the credential's monitoring list through the credential form and saves the
// credential; false for a missing credential (also id 0), one the user may not use, or a failed
// apply or save, with `why` (when given) saying which in words. Under the write lock.
bool assign_monitor_credential(const cgi_fields& query, kx6_viewstate_obj* session, kx6_user_obj* user,
                               int64_t credential_id, int64_t monitor_id, std::string* why = nullptr);
