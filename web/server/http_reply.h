// Reply writers: every reply of the web server goes through these.
//
// A reply head always carries "Server: Kestrix 11.2", the security fields (frame, sniffing,
// Referrer-Policy same-origin, since every page's URL holds its session id: no other site is told
// it, while the pages' own form posts keep their Origin, which no-referrer would make "null" where
// the browser sends no Sec-Fetch-Site, as over plain HTTP to any address but loopback; the
// Content-Security-Policy; over TLS also Strict-Transport-Security), Date (unless the caller's
// fields hold one), Connection and Content-Length. A caller's field whose name is no token or whose
// value holds a CR, LF or NUL is left out (and logged). Extra fields come as a tree whose
// children "field" hold the values "name" and "value" (as a request's "fields"). The head is
// assembled in the connection's send queue and leaves with the body's first bytes in one send;
// files are streamed in 8 KiB pieces, or, on a connection in buffered mode (a web connection, but
// within a streamed reply), a file larger than wsTcp::file_low_water stays open in the connection
// and is read as the socket drains (wsTcp::queue_file). A true result means the connection may serve another request.
// One connection per call; any number of threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/xml.h"
#include "platform/file.h"

class wsTcp;
class MemQ;

inline constexpr const char* http_server_name = "Kestrix 11.2";
// What the pages may load and where they may send: scripts, styles and frames only from this server,
// no plugins, no foreign frame around them, forms posted only here. Pictures may come from anywhere:
// a dashboard's HTML cell is the user's own text, and its frame keeps this policy. The pages'
// inline scripts and the two scripts that run fetched code still need 'unsafe-inline' and
// 'unsafe-eval'.
inline constexpr std::string_view http_content_security_policy =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src * data:; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'self'";

// A reply made while it is sent (a stream of progress, a long export), for as long as the object
// lives: each piece sent waits for the client to take it, up to the connection's send limit, so the
// stream holds a bounded share of memory and learns when the client has gone. Every other reply is
// queued and leaves as the socket takes it, holding no thread.
class http_streamed_reply {
 public:
  explicit http_streamed_reply(wsTcp& c);
  ~http_streamed_reply();
  http_streamed_reply(const http_streamed_reply&) = delete;
  http_streamed_reply& operator=(const http_streamed_reply&) = delete;

 private:
  wsTcp& c_;
  bool buffered_;
};

// A head field given as a list instead of a tree (the names and values outlive the call); written
// as a tree's field is.
struct http_head_field {
  std::string_view name, value;
};

// The Referrer-Policy and Content-Security-Policy lines (each ending in CR LF) of every reply, for a
// streamed page that writes its own head.
std::string http_page_policy_lines();
// Whether a reply may carry the field: a token name and a value without CR, LF or NUL.
bool http_reply_field_valid(std::string_view name, std::string_view value);
// Appends a field{name, value} to a fields tree.
void http_add_field(xml_obj* fields, const char* name, const char* value);
// Whether the fields tree holds a field of that name (ASCII case ignored).
bool http_has_field(const xml_obj* fields, const char* name);

// The methods the server takes, as the Allow field of a 405 names them.
inline constexpr const char* http_allowed_methods = "GET, HEAD, POST";
// A bodiless HTTP/1.0 reply with "Connection: close" (a 405 with its Allow field), then the
// connection is reset.
void http_send_short_reply(wsTcp& c, unsigned code, const char* reason);
// The same reply sent as far as the socket takes it now, the connection left open for its owner to
// end (the request loop lets a connection whose body it refused linger: web_connection::linger).
void http_queue_short_reply(wsTcp& c, unsigned code, const char* reason);
// The reply to plain HTTP sent to a port that takes HTTPS only: 400 with a line saying so.
std::string http_plain_to_https_reply();
// The head in the send queue, not yet sent: a body queued behind it leaves in the same write, so
// the client never waits on its delayed acknowledgement of a lone head.
void http_queue_reply_head(wsTcp& c, unsigned code, const char* reason, bool keep_alive, const xml_obj* fields,
                           uint64_t content_length);
void http_queue_reply_head(wsTcp& c, unsigned code, const char* reason, bool keep_alive,
                           std::span<const http_head_field> fields, uint64_t content_length);
bool http_write_reply_head(wsTcp& c, unsigned code, const char* reason, bool keep_alive, const xml_obj* fields,
                           uint64_t content_length);
// With a file (fd >= 0, owned by the caller): its bytes with Last-Modified and a one-day Expires
// (unless the caller set Expires or Cache-Control). Without one: ".\internal\error_<code>.htm" when
// it exists. no_body (HEAD) sends the head only.
bool http_send_status_page(wsTcp& c, unsigned code, const char* reason, bool keep_alive, xml_obj* fields, int fd,
                           bool no_body);
// The same for an open file whose information the caller already has (from the stat of this very
// descriptor): its size and time are taken from info instead of asked again, and the fields come
// as a list.
bool http_send_file_page(wsTcp& c, unsigned code, const char* reason, bool keep_alive,
                         std::span<const http_head_field> fields, int fd, const platform::file_info& info,
                         bool no_body);
// The next length bytes of an open file (owned by the caller) as the body after a queued head;
// never more, so a file that grows while it is sent cannot spill into the next reply.
bool http_send_file_body(wsTcp& c, int fd, uint64_t length);
// The queue's bytes as the body (dropped instead with discard, for HEAD).
bool http_send_memq(wsTcp& c, unsigned code, const char* reason, bool keep_alive, const xml_obj* fields, MemQ* body,
                    bool discard);
bool http_send_html(wsTcp& c, MemQ& body, bool keep_alive, const char* content_type, bool cacheable, bool expire_now,
                    xml_obj* fields);
// Whether a Host field's authority (up to its first "/") may stand in a Location: a host name, IPv4
// or bracketed IPv6 address and an optional decimal port, nothing else (no user part, blanks,
// line ends or quotes a client could slip into the reply).
bool http_host_valid(std::string_view authority);
// The scheme, host and port a redirect target starts with ("http://host:port"), from the request's
// "secure" value and a "host" field that names this computer (http_host_names_this_server), or else
// the address the connection came in on.
void http_redirect_origin(wsTcp& c, const xml_obj* request, MemQ& out);
bool http_redirect(wsTcp& c, const xml_obj* request, bool keep_alive, bool no_cache, const char* path,
                   const char* query1, const char* query2);
