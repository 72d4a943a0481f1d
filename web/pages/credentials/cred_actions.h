// The credential requests of the JSON action handler: the credentials a user may use in a category
// ("cred_list"/"list"), the test of SNMP communities and Windows credentials against an address
// ("credentials"/"test"), and the test of a vSphere credential through the telemetry agent
// ("vsphere"/"test_credentials").
//
// The read lock is held for the access checks and the set-up only, never across a network try or
// the agent's wait: saves and result stores would otherwise wait seconds per listed credential.
// The SNMP and Windows checks live in discovery (the hook of discovery_results.h); without it
// both verdicts are false. Any web worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "web/server/access_refusal.h"
#include "web/server/cgi_dispatch.h"

class kx6_user_obj;

// [{"id", "name", "owner"}...] in registry order: credentials whose owner account exists, that the
// user may use, whose "categories/<category>" is "true" ("all" lists every such credential).
nlohmann::json credential_list_json(const cgi_fields& query, kx6_user_obj* user);

// {"SNMP_verified": bool, "credentials_verified": bool}; both false, nothing tried, unless every
// id of "credentials" and of "snmpv3_creds" is one the user may use (the first that is not fills
// `refused`, for the log).
nlohmann::json credentials_test_json(const cgi_fields& query, kx6_user_obj* user, access_refusal& refused);

// {"credentials_verified": "true"|"false", "error_message": text}, or null when "credentials" is
// not the decimal id of a credential the user may use (which fills `refused`, for the log).
nlohmann::json vsphere_test_credentials(const cgi_fields& query, kx6_user_obj* user, access_refusal& refused);

// "0" always; "" never; else a 64-bit decimal naming a credential the user may use. Under a lock
// the caller holds.
bool credential_usable_text(const kx6_user_obj* user, const std::string& id_text);

// Seconds the vSphere test waits for the agent's result (15; tests shorten it).
std::atomic<int64_t>& vsphere_test_wait_seconds();
