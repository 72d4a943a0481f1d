// The parsed HTTP request (`http_request`) and the small parsers of header values.
//
// A request is an xml_obj tree: values "verb", "uri", "protocol", "ip", "port" (and "secure", set by
// the request loop), and a child "fields" holding one child "field" per header field with the values
// "name" and "value". Field names are looked up ignoring ASCII case.
//
// The parser reads straight from a connection's receive queue. Lines end only with CR LF; one
// empty line before the request line is ignored (two after a POST). The method is a token, case
// counts: one HTTP does not define is 501. The target holds no blank, control character or DEL, and
// a target in absolute form ("http://host:port/path") stands for its path, its authority for the
// Host field. HTTP/1.1 needs one Host field, any version at most one, and its value is a host and
// an optional port: else 400 "Invalid header field". A field
// line is a token name, a colon and a value without CR, LF or other control characters but the tab
// (no blank before the colon, no line folded onto the one before): anything else is 400 "Invalid
// header field". The version is "HTTP/1.0" or "HTTP/1.1"; another "HTTP/d.d" is 505, any other
// text 400 "Protocol format error". Limits
// keep a hostile peer from holding memory: a request line of at most 8 KiB (400 "Protocol format
// error"), a header block of at most 128 KiB and 256 fields (400 "Invalid header field").
// Everything here works on one connection and one tree: any number of threads at once.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/xml.h"

class wsTcp;
class MemQ;

inline constexpr uint32_t http_max_request_line = 8192;
inline constexpr uint32_t http_max_header_block = 131072;
inline constexpr uint32_t http_max_fields = 256;
inline constexpr uint32_t http_max_body = 5242880;  // 5 MiB; one byte more is 413 "Too much data"

// Whether one field line (without its CR LF) with its first colon at `colon` is well formed.
bool http_field_line_valid(std::string_view line, size_t colon);
enum class http_version { supported, other, malformed };
http_version http_version_of(std::string_view protocol);

// What a connection keeps for parsing its requests in turn: one buffer holding the texts of the
// request being answered (the request line's parts, the address, the fields' names and values),
// which its tree points into rather than holding copies, and the previous request's tree once it
// has been answered (`spare`), made again for the next request of the same shape.
struct http_request_store {
  std::string texts;
  xml_ptr spare;
};
// What a store keeps between requests at most: a head past these (a hostile peer's 128 KiB block,
// hundreds of fields) leaves nothing kept, so an idle connection holds a few KiB at most.
inline constexpr size_t http_store_kept_bytes = 8192;
inline constexpr uint32_t http_store_kept_fields = 48;
// Gives an answered request's tree back to its store for the next request (within the bounds above).
void http_request_answered(http_request_store& store, xml_ptr request);
// The next request, or null: on a time-out or broken connection without reply, otherwise after the
// short reply has been sent. With `store`, the tree points into store->texts: the store must
// outlive the tree, and parse nothing else while it lives.
xml_ptr http_parse_request(wsTcp& c, bool prev_post, http_request_store* store = nullptr);
// The header block after the request line: a new "fields" tree, or null (a 400 sent when stated).
xml_ptr http_read_header_fields(wsTcp& c);

// Percent-decodes the path, resolves "." and "..", keeps the query as sent. False when the URI does
// not start with "/" or "\", climbs above the root, holds a NUL or more than 256 segments.
bool http_normalise_uri(std::string& uri);
// A quick look at the path: true only when http_normalise_uri would accept the URI unchanged (false
// also for some that it would, such as a '%' that decodes to nothing: the full step decides).
bool http_uri_normal(const char* uri);

// RFC 1123 dates only ("Sun, 06 Nov 1994 08:49:37 GMT"); the result as a file time (100 ns units
// since 1601, UTC).
bool http_parse_date(const char* text, uint64_t& filetime);
// "%s, %02u %s %u %02u:%02u:%02u GMT" in UTC.
std::string http_format_date(uint64_t filetime);
// The same into out (zero-terminated, at most http_date_max bytes with the terminator), without a
// lock or an allocation; answers the length.
inline constexpr size_t http_date_max = 40;
size_t http_format_date(uint64_t filetime, char (&out)[http_date_max]);

// The value of the first cookie named "sid" (any case), cut to 63 characters.
bool http_cookie_sid(const char* cookie, char out[64]);

// The content type of a file name's extension, or null.
const char* http_content_type(const char* name);

// The value of the request's first header field named `name` (ASCII case ignored), or null.
const char* http_field(const xml_obj* request, const char* name);
// Calls f(name, value) for each "field" child of a fields tree (a request's "fields", or the
// fields a reply is given) that has both, in order.
template <class F>
void http_for_each_field(const xml_obj* fields, F&& f) {
  for (const xml_item* it = fields ? fields->first : nullptr; it; it = it->next) {
    if (!it->is_element() || std::strcmp(it->name, "field") != 0) continue;
    const char* n = xml_value_text(it->child, "name");
    const char* v = xml_value_text(it->child, "value");
    if (n && v) f(n, v);
  }
}
// A request value ("verb", "uri", ...) or "" when missing.
const char* http_value(const xml_obj* request, const char* name);

// How a request's body is framed: by Content-Length, by the chunked transfer coding (the only one
// this server decodes), or not at all. Fed with the header fields one by one.
struct http_framing {
  enum class status {
    ok,
    bad_length,    // a length that is not digits, differing lengths, a length beside chunked, a
                   // coding after chunked, or a transfer coding where none may be: 400
    too_large,     // more than http_max_body: 413 "Too much data"
    unsupported,   // a transfer coding other than chunked: 501
  };
  status st = status::ok;
  bool chunked = false;
  bool has_length = false;
  // Transfer-Encoding belongs to HTTP/1.1: in a request of HTTP/1.0 it is faulty framing
  // (bad_length), since a peer of 1.0 would frame the body by its length or the end.
  bool transfer_coding_allowed = true;
  uint64_t length = 0;

  void field(std::string_view name, std::string_view value);
  // Whether body bytes follow the head (or the framing is refused and the connection must end).
  bool body_follows() const { return st != status::ok || chunked || length > 0; }
};
// The framing of a parsed request.
http_framing http_request_framing(const xml_obj* request);

// Where a chunked body's scan stands; positions count from the front of the queue, which must not
// be consumed between calls.
struct http_chunk_scan {
  uint32_t pos = 0;       // the next chunk's size line (or the next trailer line)
  uint64_t decoded = 0;   // data bytes in the chunks passed
  bool trailers = false;  // the last chunk has been passed
};
enum class http_chunked { complete, incomplete, bad, too_large };
// A chunk size may carry any number of leading zeros; 4 GiB or more is too large. An extension holds
// no control character but the tab; a trailer is a field line.
// Scans the chunked body that starts at offset `at` of q, resuming from scan when given (its pos 0
// means the start). Complete: size gets the encoded body's length and, when out is given, the data
// bytes are appended to it.
http_chunked http_chunked_body(const MemQ& q, uint32_t at, uint32_t& size, MemQ* out = nullptr,
                               http_chunk_scan* scan = nullptr);

// Offset of the first occurrence of what at or after from in q, or -1 (as MemQ::find_from, at the
// speed of memmem over the first block).
int64_t http_queue_find(const MemQ& q, uint32_t from, std::string_view what);

// Whether the parser refuses the request line of q from `at` to its CR LF at `eol` whatever follows:
// longer than http_max_request_line, without three parts, a method that is no token, a target with
// a blank or control character, or a version other than HTTP/1.0 and HTTP/1.1.
bool http_request_line_refused(const MemQ& q, uint32_t at, uint32_t eol);
// Whether the bytes of q from `from` to `to`, part of a request line whose end has not come, hold a
// control character or DEL (but CR and LF, which may begin its end): no line that holds one is
// taken, so a client sending NUL or binary bytes is refused at once, not after the head limit.
bool http_request_line_start_refused(const MemQ& q, uint32_t from, uint32_t to);
// Whether the bytes at the front of q hold what the request loop needs to answer one request
// without waiting: the whole head and its body (by Content-Length or chunked); or input that breaks a
// limit or a rule the loop refuses at once. When only a body of known length is missing, need (when
// given) gets the byte count the whole request takes; a chunked body's scan resumes from scan.
// expects_continue (when given, and the head is whole and its framing sound) tells whether an
// HTTP/1.1 client waits to be told "100 Continue" before it sends the body.
bool http_request_ready(const MemQ& q, bool prev_post, uint32_t* need = nullptr, http_chunk_scan* scan = nullptr,
                        bool* expects_continue = nullptr);
