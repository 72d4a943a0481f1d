// The "kestrix" monitor (type 33): watches another installation of this system through its web
// server. The peer must name itself "Kestrix <version>" in its Server header (HEAD "/"); with a
// group mode the chosen group must exist and have no member ("members"), no dependency ("depends")
// or neither ("both") down or lost. Version 7 and later peers are asked through the SOAP status
// service (clients/soap_status_names.h), version 6 peers through their two older status pages.
// The edit page lists the peer's groups the same way.
//
// Every request is held to the configured host, port and scheme (a redirect elsewhere is refused
// and fails the run). Answers of the peer are outside input: they are parsed as they are, and an
// answer that lacks what is needed fails with 109. Nothing outlives a run; runs are independent.
//
// Results beyond the standard ones: 4 HTTP status of the last answer, 9 system error of a
// credential failure.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"
#include "clients/http_client.h"
#include "config/monitor_result.h"
#include "monitors/http_probe.h"

enum : int32_t {
  MON_UNREADABLE_ANSWER = 109,
  MON_NOT_AN_INSTALLATION = 172,
  MON_GROUP_MEMBER_DOWN = 173,
  MON_GROUP_DEPENDENCY_DOWN = 174,
  MON_GROUP_GONE = 175,
};

// Where every request of a run must go.
struct remote_endpoint {
  std::string host;
  uint16_t port = 0;
  bool secure = false;
};

// One run's conversation: the client, the endpoint, the server credential context, and what the
// last request left: the status of the last answer (0 none), the result code of a failure and the
// system error behind a credential failure.
struct remote_session {
  http_client* client = nullptr;
  remote_endpoint endpoint;
  http_credential_context* credentials = nullptr;
  uint32_t status = 0;
  int32_t code = 0;
  uint32_t system_error = 0;
  bool system_error_set = false;
};

xml_ptr mon_remote_install_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// The edit page's "downloading the list of groups": "groups" (the peer's list, the configured group
// marked "selected" "true"), or "errorcode" and "errortext".
void mon_remote_install_list_groups_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out);

// HEAD "/": true with the peer's major version, else false with s.code set.
bool remote_detect_version(remote_session& s, uint32_t& version);
// POST GetGroups: the detached "GetGroupsResult" node, or null with s.code set.
xml_ptr remote_soap_get_groups(remote_session& s);
// POST GetGroup: true when the answer was understood; found and (when found) the "info" node.
bool remote_soap_get_group(remote_session& s, int64_t group_id, bool& found, xml_ptr& info);
// GET "/em?stat_probe_listgroups": a new list of "rtGroup" nodes, sorted, or null with s.code set.
xml_ptr remote_v6_list_groups(remote_session& s);
// GET "/em?stat_probe_<id in hex>": true when the page was read; found and the status node.
bool remote_v6_group_status(remote_session& s, int64_t group_id, bool& found, xml_ptr& status_node);

// A failed request's result code; for 12 and 13 the credential context's code and system error.
int32_t remote_http_result_code(int client_result, const http_credential_context* credentials, uint32_t status,
                                uint32_t& system_error, bool& system_error_set);

// Connect hook: user is a remote_endpoint; true only for its host (case ignored), port and scheme.
bool http_same_endpoint(http_client* client, void* user, const char* host, uint16_t port, bool secure,
                        const char* path);

// Parsers of the version 6 pages (text as received).
xml_ptr remote_v6_parse_group_list(const std::string& text);
bool remote_v6_parse_group_status(const std::string& text, int64_t group_id, xml_ptr& status_node);
