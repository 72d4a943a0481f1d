// The SOAP 1.1 client of the maker's update server: "GetUpdateBuildInfo" on "/updates7.asmx" and
// "GetTipInfo" on "/tips7.asmx", and the result codes of its failures.
//
// Each call posts one envelope through a client the caller prepared (options, proxy, callbacks) and
// hands back the result element ("...Result" below "soap:Envelope"/"soap:Body"/"...Response"),
// detached from the answer, with a result code: 0 with a result, the code of
// `http_failure_result_code` when the request failed, 109 when the answer is no envelope or lacks
// the result. The answer's texts come from the network: callers treat them as untrusted text.
//
// Stateless; one call at a time per client.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "base/xml.h"

struct http_client;

// The names the update service and its pages share.
inline constexpr const char* update_soap_updates_namespace = "http://support.kestrix.com/updates7";
inline constexpr const char* update_soap_tips_namespace = "http://support.kestrix.com/tips7";
inline constexpr const char* update_soap_updates_path = "/updates7.asmx";
inline constexpr const char* update_soap_tips_path = "/tips7.asmx";
// The session event descriptions of the two checks (each page knows its own event by its text).
inline constexpr const char* update_check_description = "Checking the update server for new builds";
inline constexpr const char* tips_check_description = "Checking the update server for new tips";

// The update server a check talks to.
struct update_server {
  std::string host;  // name or address, without port
  uint16_t port = 80;
  bool secure = false;
};

// Splits "host" or "host:port" (a bracketed IPv6 address may carry a port too); without a port the
// scheme's own (443 with TLS, 80 without). False for an empty host or a bad port.
bool update_server_parse(const char* text, bool secure, update_server& out);

// The result code of a failed HTTP request: failure kind of clients/http_client.h and the answer's
// status (used with kind 26).
int32_t http_failure_result_code(int kind, uint32_t status);

// The request envelope: XML declaration, "soap:Envelope" with the xsi, xsd and soap prefixes,
// "soap:Body" with `function` in namespace `ns` holding the (name, text) children in order.
std::string update_soap_envelope(const char* ns, const char* function,
                                 std::initializer_list<std::pair<const char*, std::string>> children);

// The result element of an answer body for `function` (null when the answer is no "soap:Envelope"
// or lacks it); detached, the caller owns it.
xml_ptr update_soap_result(const std::string& answer, const char* function);

xml_ptr soap_get_update_build_info(http_client* client, const update_server& server, const char* version_id,
                                   int32_t& code);
xml_ptr soap_get_tip_info(http_client* client, const update_server& server, const char* version_id,
                          uint32_t newest_tip, int32_t& code);
