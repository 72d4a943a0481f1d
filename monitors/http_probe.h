// The HTTP request probes: "http" (type 7) asks for a host's root page, "html/asp" (6) and "https"
// (27) ask for a configured path and may check the page for a text, "http: user experience" (20)
// downloads a file and compares its size and CRC-32 with the sample taken when the monitor was set
// up. Each run makes one request with the HTTP client (clients/http_client.h), set up by the server
// settings record (User-Agent, HTTP version, proxy) and answering login challenges of the server and
// the proxy with stored credentials.
//
// Nothing outlives a run: the client, both credential logons and the counters belong to the call and
// are released on every path; secrets handed to the client are wiped when it gives them back. The
// server settings are read under the configuration read lock while the client is set up; probes run
// concurrently on their own threads otherwise.
//
// Results beyond the standard ones: 4 HTTP status of the last answer, 6 rate in kilobytes per second,
// 7 CRC-32 register (type 20), 8 body bytes, 82 days until the server certificate expires. Body
// counts cover the final answer only (the bodies of login challenges and followed redirects are not
// part of what was fetched).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/memq.h"
#include "base/xml.h"
#include "clients/http_client.h"
#include "config/monitor_result.h"

class credential_logon;

enum : int32_t {
  MON_METRIC_HTTP_STATUS = 4,
  MON_METRIC_CRC = 7,
  MON_METRIC_BYTES = 8,
  MON_METRIC_SYSTEM_ERROR = 9,
  MON_METRIC_CERT_DAYS = 82,
};

// Body bytes and their CRC-32 register (from 0xFFFFFFFF, no final inversion).
struct http_transfer_counter {
  uint32_t count = 0;
  uint32_t crc = 0xFFFFFFFFu;
};

// What a credential callback of one request knows: the logon it draws from and the code of its last
// failure, which becomes the probe's result when the login could not be answered.
struct http_credential_context {
  uint32_t result = 0;
  uint32_t system_error = 0;
  bool system_error_set = false;
  credential_logon* logon = nullptr;
  bool loaded = false;
  bool usable = false;  // the loaded credential has both a user name and a password
};

// Credential use flags that answer HTTP logins.
enum : uint64_t {
  HTTP_CRED_SECURE_SOCKETS = 0x01,  // serves any scheme over TLS
  HTTP_CRED_DIGEST = 0x02,
  HTTP_CRED_NTLM = 0x10,
  HTTP_CRED_CLEAR_TEXT = 0x40,  // Basic
};

// The probes (service/monitor_result.h). A null settings tree fails with 101.
xml_ptr mon_http_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_htmlasp_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_https_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_httpux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// Types 6 and 27 with an optional transcript: the client's trace (credential and cookie values
// masked) and, when the request passed, a copy of the answer body. The caller owns the queue.
void mon_htmlasp_run(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result, MemQ* transcript);
void mon_https_run(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result, MemQ* transcript);

// The download of type 20 (probe and edit-page sample): pass {0,1} {2} {6} {4} {8} {7}; fail {0,0}
// {1} [{4}] {2}.
void mon_httpux_fetch(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);

// The edit page's "resampling the remote file's contents" (a monitor_page_test): a new tree in `out`
// with "crcid" (the register as signed decimal), "filesize" and "kps" ("%.2f"), or "errorcode" and
// "errortext".
void mon_httpux_sample_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out);

// The client set-up the HTTP-based probes share: a new client prepared by the current server
// settings record (User-Agent, HTTP minor version, and with use_proxy the proxy, whose credential id
// goes to *proxy_credential), the deadline of maxtest seconds and the 32 MiB answer limit.
std::unique_ptr<http_client> http_probe_client_new(int32_t maxtest, bool use_proxy, int64_t* proxy_credential);

// Client callbacks; the context pointer is the `user` argument. Each body starts with a call of
// offset 0 and no bytes, which restarts the counter.
void http_count_bytes(http_connection* c, void* counter, uint64_t offset, const char* bytes, uint32_t length);
void http_crc_bytes(http_connection* c, void* counter, uint64_t offset, const char* bytes, uint32_t length);
// Answers a login of scheme 1 NTLM, 2 Digest, 3 Basic from the context's credential (see the .cpp).
bool http_supply_credential(option_record* record, void* context, int scheme, const char* host, uint16_t port,
                            bool secure, std::string& user, std::string* domain, std::string& password);
// Overwrites the texts with 0xFF bytes and empties them.
void http_release_credential(option_record* record, void* context, std::string& user, std::string* domain,
                             std::string& password);

// The probe's result code for a client result (the table shared by the four types; 0 is a pass).
int32_t mon_http_result_code(uint32_t type_id, int client_result, uint32_t status, bool follow,
                             const http_credential_context& server);
