// The service's HTTP/1.x client: GET, POST, PUT, DELETE and HEAD against a host, port and path, following redirects,
// keeping one connection per host, port and secure flag, the cookies, and a transcript (trace queue).
//
// An `http_client` owns its connections (`http_connection`) and cookies; a caller may keep a pointer to
// one of its connections (the "holder") across requests, valid until the client is freed. Options and
// headers go through the shared setters of clients/option_list.h. Callbacks are plain fields the caller
// fills after creating the client.
//
// A transport carries a connection: the plain one (clients/http_plain.h) for plain HTTP without a
// proxy; the secure one (HTTPS and any proxy) is the libcurl one (clients/http_secure.h) unless
// another is registered with http_set_secure_transport. Logins are answered by clients/http_auth.h.
//
// Credentials set by the caller as an "Authorization" header (client tree or the call's tree) go only to
// the request's own host, port and scheme: after a redirect to another host or port, or from HTTPS to
// plain HTTP, that header is not sent. The trace masks Authorization, Proxy-Authorization and Cookie.
//
// No lock: one request at a time per client; separate clients may run on any threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/socket.h"
#include "clients/http_cookies.h"
#include "clients/option_list.h"

// Option ids.
enum : int32_t {
  HTTP_OPT_MAX_BODY = 0,        // number, default 16777216
  HTTP_OPT_MAX_HEAD = 1,        // number, default 1048576
  HTTP_OPT_IDLE_TIMEOUT = 2,    // seconds, default 300
  HTTP_OPT_DEADLINE = 3,        // seconds since 1970
  HTTP_OPT_FOLLOW_REDIRECTS = 4,  // boolean, default true
  HTTP_OPT_CLOSE_ON_2XX = 5,    // boolean: close instead of reading a 2xx body
  HTTP_OPT_FINAL_URL = 7,       // written: "%s://%s:%u%s"
  HTTP_OPT_SECURE = 8,          // written per attempt: 0 or 1 (unsigned 32)
  HTTP_OPT_STATUS = 9,          // written per response on the connection (unsigned 32)
  HTTP_OPT_PROXY = 10,          // text "host:port", or "http=<proxy> https=<proxy>" (see http_proxy_for)
  HTTP_OPT_TRACE = 11,          // tagged pointer to a MemQ receiving the transcript
  HTTP_OPT_TLS_PROTOCOLS = 12,  // 1 TLS 1.0, 2 TLS 1.1, 4 TLS 1.2
  HTTP_OPT_IGNORE_NAME = 13,
  HTTP_OPT_IGNORE_CA = 14,
  HTTP_OPT_MINOR_VERSION = 15,  // 0-9, larger counts as 0
  HTTP_OPT_AUTH_SERVER = 16,
  HTTP_OPT_AUTH_PROXY = 17,
  HTTP_OPT_CERT_ATTACHED = 30,
  HTTP_OPT_CERT_SUBJECT = 31,
  HTTP_OPT_CERT_DAYS_LEFT = 32,
  HTTP_OPT_BODY = 0x8001,  // tagged pointer (tag 0x8001) to the request body MemQ
  HTTP_OPT_VERB = 0x8002,  // 1 HEAD, 2 GET, 3 POST, 4 PUT, 5 DELETE
};

enum : uint32_t { HTTP_VERB_HEAD = 1, HTTP_VERB_GET = 2, HTTP_VERB_POST = 3, HTTP_VERB_PUT = 4, HTTP_VERB_DELETE = 5 };

// The request line's method word ("GET" for an unknown verb), and whether the verb carries option 0x8001.
const char* http_verb_name(uint32_t verb);
inline bool http_verb_has_body(uint32_t verb) { return verb == HTTP_VERB_POST || verb == HTTP_VERB_PUT; }

// Result codes of the request operations and the transports.
enum : int {
  HTTP_OK = 0,
  HTTP_E_ARGS = 1,
  HTTP_E_CONNECT = 2,
  HTTP_E_TIMEOUT = 3,
  HTTP_E_LOST = 4,
  HTTP_E_RESOLVE = 5,
  HTTP_E_TRANSPORT = 6,
  HTTP_E_TOO_MANY = 7,
  HTTP_E_MALFORMED = 8,
  HTTP_E_BAD_PATH = 9,
  HTTP_E_TOO_LARGE = 10,
  HTTP_E_AUTH_FAILED = 11,
  HTTP_E_NO_CREDENTIALS = 12,
  HTTP_E_NO_SCHEME = 13,
  HTTP_E_REFUSED_FIRST = 14,
  HTTP_E_REFUSED_LATER = 15,
  HTTP_E_NTLM_CLOSED = 16,
  HTTP_E_CLIENT_CERT = 23,
  HTTP_E_STATUS = 26,
};

enum : uint32_t { HTTP_CONN_IDLE = 0, HTTP_CONN_OPEN = 1, HTTP_CONN_TIMED_OUT = 2, HTTP_CONN_CLOSED = 3 };

struct http_client;
struct http_connection;

// Called for each piece of a response body, once first with offset 0 and no bytes.
using http_body_fn = void (*)(http_connection* connection, void* user, uint64_t offset, const char* bytes,
                              uint32_t length);
// Asked for credentials of scheme 1 NTLM, 2 Digest, 3 Basic for the host, port and secure flag the
// challenge came from; true when it filled them (domain may be null for schemes without one).
using http_credentials_fn = bool (*)(option_record* record, void* user, int scheme, const char* host,
                                     uint16_t port, bool secure, std::string& user_name, std::string* domain,
                                     std::string& password);
// Takes credentials back; without it the client wipes them.
using http_release_fn = void (*)(option_record* record, void* user, std::string& user_name, std::string* domain,
                                 std::string& password);
// Lets an attempt proceed (true) or stops the request.
using http_attempt_fn = bool (*)(http_client* client, void* user, const char* host, uint16_t port, bool secure,
                                 const char* path);

// How one kind of connection is carried. All take the connection and answer result codes.
struct http_transport {
  // Writes the request (verb and body from the client); handshake: a POST goes out without its body.
  int (*send_request)(http_connection* c, const char* host, uint16_t port, const char* path, const xml_obj* extra,
                      bool handshake);
  // Reads the response head into c->response and option 9.
  int (*read_head)(http_connection* c);
  // Reads the body into out (null: discarded), feeding the client's body callback.
  int (*read_body)(http_connection* c, MemQ* out);
  void (*close)(http_connection* c);
  bool (*is_open)(const http_connection* c);
};

// Registers the transport for secure and proxied connections (null: the libcurl one of
// clients/http_secure.h, the default). Set once at start-up, or by tests.
void http_set_secure_transport(const http_transport* t);
const http_transport* http_secure_transport();

// Per-transport state a secure transport keeps on a connection (handles), freed with it.
struct http_transport_state {
  virtual ~http_transport_state() = default;
};

struct http_connection : option_record {
  http_connection() : option_record(1) {}

  http_client* client = nullptr;
  uint32_t state = HTTP_CONN_IDLE;
  std::string key;  // "host:port"
  xml_ptr response;  // "ver", "status", "header" elements of the last response
  bool uses_secure_transport = false;  // secure or proxied
  bool secure = false;
  // Whether caller-given Authorization headers may be sent on the current attempt (set by the request
  // loop: false once the request left its own host, port and scheme).
  bool send_credentials = true;
  const http_transport* transport = nullptr;
  std::unique_ptr<wsTcp> socket;  // plain transport
  std::unique_ptr<http_transport_state> transport_state;
};

struct http_client : option_record {
  http_client() : option_record(0) {}

  std::vector<std::unique_ptr<http_connection>> connections;
  std::vector<http_cookie> cookies;

  http_body_fn body_callback = nullptr;
  void* body_user = nullptr;
  http_credentials_fn server_credentials = nullptr;
  void* server_credentials_user = nullptr;
  http_credentials_fn proxy_credentials = nullptr;
  void* proxy_credentials_user = nullptr;
  http_release_fn release_credentials = nullptr;
  void* release_user = nullptr;
  http_attempt_fn attempt_callback = nullptr;
  void* attempt_user = nullptr;
};

// A new client; a given tree becomes its request headers as a copy.
std::unique_ptr<http_client> http_client_new(const xml_obj* headers = nullptr);
// Frees a client (connections closed). Null: nothing.
void http_client_free(std::unique_ptr<http_client> client);

// The request operations. holder: the caller's connection pointer (may start null; the connection used
// is stored there). host may carry ":port", which overrides port. GET and POST empty the answer queue.
int http_client_get(http_client* client, http_connection** holder, MemQ* answer, const char* host, uint16_t port,
                    bool secure, const char* path);
int http_client_post(http_client* client, http_connection** holder, MemQ* answer, const char* host,
                     uint16_t port, bool secure, const char* path, MemQ* body, const xml_obj* extra = nullptr);
// PUT sends `body` like POST; DELETE sends none.
int http_client_put(http_client* client, http_connection** holder, MemQ* answer, const char* host, uint16_t port,
                    bool secure, const char* path, MemQ* body, const xml_obj* extra = nullptr);
int http_client_delete(http_client* client, http_connection** holder, MemQ* answer, const char* host,
                       uint16_t port, bool secure, const char* path);
int http_client_head(http_client* client, http_connection** holder, MemQ* answer, const char* host,
                     uint16_t port, bool secure, const char* path);
int http_client_request(http_client* client, http_connection** holder, MemQ* answer, const char* host,
                        uint16_t port, bool secure, const char* path, const xml_obj* extra);

// Lets the transport read the response head and stores its Set-Cookie headers.
int http_read_response(http_connection* c, const char* host, const char* path);

// The connection for a host (":port" in it overrides port), port and secure flag: the holder's, one of
// the client's, or a new one. Null for bad arguments.
http_connection* http_connection_for(http_client* client, http_connection** holder, const char* host,
                                     uint16_t port, bool secure);

// Resolves a redirect's Location against the current host, port, secure flag and path (as last sent).
void http_resolve_location(const char* location, std::string& host, uint16_t& port, bool& secure,
                           std::string& path);

// The proxy a request of that scheme goes through, read from option 10 in either form the settings
// give: "host:port" (every scheme), or a list of "http=<proxy>" and "https=<proxy>" entries separated
// by blanks or ';', the entry chosen by the request's scheme. A <proxy> is "host:port" or
// "http://host:port" ("https://" names the scheme the entry serves: the proxy is still spoken to in
// plain HTTP); without a port it is 80. False when no entry applies to the scheme or the entry is
// unusable (another URL scheme, no host, a bad port).
struct http_proxy {
  std::string scheme = "http";  // how the proxy itself is reached (always plain HTTP)
  std::string host;
  uint16_t port = 80;
};
bool http_proxy_for(const option_record* r, bool secure, http_proxy& out);

// ---- shared by the transports ----

// The trace queue of a record (option 11), or null.
MemQ* http_trace_queue(const option_record* r);

// Names already written (case ignored).
class http_header_names {
 public:
  bool claimed(const char* name) const;
  void claim(const char* name);

 private:
  std::vector<std::string> names_;  // lower case; few per request, a scan is fastest
};

// Writes the header trees (the connection's, the call's extra tree, the client's) as "name: value\r\n"
// to wire, and to trace (masked) when given. Each name is written once; a name without value, or whose
// name or value holds CR, LF or NUL, is not written but still claims its name. "content-length" is
// claimed from the start. Caller-given Authorization is claimed unwritten when c->send_credentials is
// false.
void http_write_header_trees(http_connection* c, const xml_obj* extra, http_header_names& names, MemQ& wire,
                             MemQ* trace);
// One header line to wire and (masked for credential and cookie headers) to trace.
void http_write_header(const char* name, const char* value, MemQ& wire, MemQ* trace);

// Writes the connection's last response head to the trace as the client shows it, Set-Cookie values
// masked like the request's Cookie header.
void http_trace_response(MemQ* trace, const http_connection* c);

// Parses the header lines after the status line into "header" elements of response.
void http_parse_header_lines(xml_obj* response, const char* text, size_t length);
// The value of the first response header of that name (case ignored), or null.
const char* http_response_header(const http_connection* c, const char* name);
