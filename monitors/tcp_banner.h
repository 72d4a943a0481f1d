// The TCP banner probes: connect, exchange at most a line or two of the service's protocol, judge
// the greeting. Nine functions serve thirteen monitor types (finger and gopher, ftp/smtp/snpp by
// their reply code, imap4, irc, nntp, lotus notes and telnet by the connection alone, pop3, rwhois,
// whois). None logs in. Each is a probe_function: stateless, thread-safe, closes its socket on
// every path and returns no tree.
#pragma once

#include <string>

#include "config/monitor_result.h"

xml_ptr mon_finger_gopher_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_reply_code_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_imap4_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_irc_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_nntp_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_tcp_connect_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_pop3_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_rwhois_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_whois_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// The IRC registration burst: "NICK <nick>\r\nUSER <nick> <host> <address> :<nick>\r\n", the host
// and the address each in double quotes when it is a dotted IPv4 address. Nick "mh" + the low 24
// bits of now in six hex digits.
std::string mon_irc_registration(uint32_t now, const std::string& local_host, const std::string& address);
