// The credentials test of the JSON actions on a tactic pool of its own: one target, the given
// communities, Windows credential ids and SNMPv3 credential ids, then the pool's access checks
// (SNMP, then WMI and RPC with each credential in turn) on the caller's thread.
//
// credential_test_install puts the run into the hook table of web/pages/discovery/discovery_results.h.
#pragma once

#include <string>
#include <vector>

#include "discovery/tactics/tactic_pool.h"

// Deadline 3000 ms (4 s a Windows try), the address as the one target, "dowmi" and "dorpc" on, SNMP
// version 3 when an SNMPv3 id is given, else 1; every community; the credential ids of digits only
// other than "0"; the SNMPv3 ids of digits only, usable (the caller checked them).
void credential_test_setup_pool(tactic_pool& pool, const std::string& address,
                                const std::vector<std::string>& communities,
                                const std::vector<std::string>& credentials, const std::vector<std::string>& snmpv3);

// Sets up a fresh pool, runs the checks and counts what was verified (state 1).
bool credential_test_run(const std::string& address, const std::vector<std::string>& communities,
                         const std::vector<std::string>& credentials, const std::vector<std::string>& snmpv3,
                         unsigned& communities_verified, unsigned& credentials_verified);

void credential_test_install();
