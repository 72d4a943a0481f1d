// The directory service probes. "activedir" (0) and "ldap" (11) open an LDAP session to the server
// (plain, over TLS, or TLS first and plain after, by port) and read the library's API information;
// they differ only in the prefix of their trace lines. "kerberos" (10) sends one AS-REQ over UDP and
// passes on any well-formed Kerberos 5 answer, an error for an unknown principal included. None of
// them binds or logs in, and no stored credential is read.
//
// The LDAP probes hand maxtest to the LDAP client as its connect and TLS time-out (the library has
// none of its own that holds against a silent server). Each probe is a probe_function: stateless,
// thread-safe, closes what it opened on every path and returns no tree.
#pragma once

#include <cstdint>
#include <string>

#include "config/monitor_result.h"

xml_ptr kx7_mon_activedirectory_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr kx7_mon_ldap_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_kerberos_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// printf-style trace lines at debug level in the service log; the text is cut at 511 characters.
void log_debug_printf2(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_debug_printf3(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The host of the LDAP library's default server (the first URL of its configured URI list: ldap.conf
// or LDAPURI), or "" when it names none (the library then takes the local host).
std::string ldap_default_host();

// The first IPv4 address of this computer's own host name as dotted text; "0.0.0.0" without one.
std::string mon_local_host_address();
