#include "web/server/http_reply.h"

#include <algorithm>
#include <charconv>
#include <arpa/inet.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <typeinfo>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/memq.h"
#include "base/socket.h"
#include "base/tls_socket.h"
#include "config/quirks.h"
#include "platform/file.h"
#include "web/server/host_check.h"
#include "web/server/http_request.h"

namespace {

constexpr uint64_t one_day = 864000000000ull;  // 100 ns units

void line(MemQ& q, std::string_view a, std::string_view b = {}) {
  q.append(a);
  q.append(b);
  q.append("\r\n", 2);
}

// The reason up to its first line break (or NUL).
std::string_view reason_line(const char* reason) {
  std::string_view r = reason ? reason : "";
  return r.substr(0, r.find_first_of(std::string_view("\r\n\0", 3)));
}

}  // namespace

void http_add_field(xml_obj* fields, const char* name, const char* value) {
  xml_obj* f = xml_add_new_child(fields, "field");
  xml_add_value(f, "name", name);
  xml_add_value(f, "value", value);
}

namespace {

bool named(std::string_view name, const char* want) {
  return name.size() == std::strlen(want) && ::strncasecmp(name.data(), want, name.size()) == 0;
}

void append_number(MemQ& q, uint64_t v) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, v);
  q.append(digits, size_t(r.ptr - digits));
}

void head_start(MemQ& q, const char* version, unsigned code, const char* reason) {
  q.append_str(version);
  append_number(q, code);
  q.append(" ", 1);
  line(q, reason_line(reason));
  line(q, "Server: ", http_server_name);
}

// One caller's field; a second "date" field is left out. Every field a reply carries passes here:
// one whose value holds a CR, LF or NUL (or whose name is no token) is left out whole, since part of
// it could be read as a field of its own, such as a Set-Cookie a client slipped into a target.
void head_field(MemQ& q, std::string_view name, std::string_view value, bool& dated) {
  if (!http_reply_field_valid(name, value)) {
    service_logger()->error("reply field \"{}\" left out: its value holds a line break or NUL",
                            std::string(name.substr(0, 64)));
    return;
  }
  if (name.size() == 4 && ::strncasecmp(name.data(), "date", 4) == 0) {
    if (dated) return;
    dated = true;
  }
  q.append(name);
  q.append(": ", 2);
  q.append(value);
  q.append("\r\n", 2);
}

void head_end(MemQ& q, bool dated, const char* connection, uint64_t content_length) {
  if (!dated) {
    char date[http_date_max];
    line(q, "Date: ", std::string_view(date, http_format_date(platform::filetime_now(), date)));
  }
  line(q, "Connection: ", connection);
  q.append("Content-Length: ");
  append_number(q, content_length);
  q.append("\r\n\r\n", 4);
}

// own_policy: the caller gives a Content-Security-Policy of its own (a stricter one, such as the
// sandbox of an uploaded file), which stands alone.
void head_security(const wsTcp& c, MemQ& q, bool own_policy) {
  q.append(
      "X-Frame-Options: SAMEORIGIN\r\n"
      "X-XSS-Protection: 1; mode=block\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: same-origin\r\n");
  if (!own_policy) {
    q.append("Content-Security-Policy: ");
    q.append(http_content_security_policy);
    q.append("\r\n", 2);
  }
  // Over TLS the browser is told to come back only that way (a year, renewed by every reply).
  if (dynamic_cast<const wsSSL*>(&c)) q.append("Strict-Transport-Security: max-age=31536000\r\n");
}

}  // namespace

std::string http_page_policy_lines() {
  return "Referrer-Policy: same-origin\r\nContent-Security-Policy: " + std::string(http_content_security_policy) + "\r\n";
}

bool http_reply_field_valid(std::string_view name, std::string_view value) {
  if (name.empty() || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  for (char ch : name) {
    const auto b = static_cast<unsigned char>(ch);
    if (b <= ' ' || b >= 0x7F || std::strchr("\"(),/:;<=>?@[\\]{}", ch)) return false;
  }
  return true;
}

bool http_has_field(const xml_obj* fields, const char* name) {
  bool found = false;
  http_for_each_field(fields, [&](const char* n, const char*) { found = found || ::strcasecmp(n, name) == 0; });
  return found;
}

void http_queue_short_reply(wsTcp& c, unsigned code, const char* reason) {
  c.Reset(1);
  MemQ& q = c.send_queue;
  head_start(q, "HTTP/1.0 ", code, reason);
  // HTTP requires a 405 to name the methods that are taken.
  if (code == 405) line(q, "Allow: ", http_allowed_methods);
  head_end(q, false, "close", 0);
  c.Send(-1);
}

void http_send_short_reply(wsTcp& c, unsigned code, const char* reason) {
  http_queue_short_reply(c, code, reason);
  c.Reset(0);
}

std::string http_plain_to_https_reply() {
  static const std::string body = "This port takes HTTPS only: open the same address with https:// instead of http://.\r\n";
  return "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void http_queue_reply_head(wsTcp& c, unsigned code, const char* reason, bool keep_alive, const xml_obj* fields,
                      uint64_t content_length) {
  c.Reset(1);
  MemQ& q = c.send_queue;
  head_start(q, "HTTP/1.1 ", code, reason);
  head_security(c, q, http_has_field(fields, "Content-Security-Policy"));
  bool dated = false;
  http_for_each_field(fields, [&](const char* n, const char* v) { head_field(q, n, v, dated); });
  head_end(q, dated, keep_alive ? "Keep-Alive" : "close", content_length);
}

void http_queue_reply_head(wsTcp& c, unsigned code, const char* reason, bool keep_alive,
                           std::span<const http_head_field> fields, uint64_t content_length) {
  c.Reset(1);
  MemQ& q = c.send_queue;
  head_start(q, "HTTP/1.1 ", code, reason);
  head_security(c, q, std::any_of(fields.begin(), fields.end(), [](const http_head_field& f) {
    return named(f.name, "Content-Security-Policy");
  }));
  bool dated = false;
  for (const http_head_field& f : fields) head_field(q, f.name, f.value, dated);
  head_end(q, dated, keep_alive ? "Keep-Alive" : "close", content_length);
}

http_streamed_reply::http_streamed_reply(wsTcp& c) : c_(c), buffered_(c.send_buffered()) { c.set_send_buffered(false); }

http_streamed_reply::~http_streamed_reply() { c_.set_send_buffered(buffered_); }

bool http_write_reply_head(wsTcp& c, unsigned code, const char* reason, bool keep_alive, const xml_obj* fields,
                           uint64_t content_length) {
  http_queue_reply_head(c, code, reason, keep_alive, fields, content_length);
  return c.Send(-1) >= 0;
}

namespace {

// Sends what is queued and then n bytes of buf, as appending them and Send(-1) would. On a plain
// connection that takes it all at once they go in one sendmsg straight from buf, sparing the copy
// into the queue and its blocks; whatever is left goes the queue's way.
bool send_queued_and(wsTcp& c, const char* buf, size_t n) {
  MemQ& q = c.send_queue;
  const uint32_t now = uint32_t(std::time(nullptr));
  const bool in_time = int64_t(now) - int64_t(c.last_activity()) <= int64_t(c.idle_limit()) && now <= c.deadline();
  if (typeid(c) == typeid(wsTcp) && c.socket() != platform::invalid_socket && in_time) {
    iovec iov[65];
    int k = 0;
    bool fits = true;
    q.for_each_piece([&](std::span<const char> p) {
      if (p.empty()) return;
      if (k == 64) {
        fits = false;
        return;
      }
      iov[k++] = {const_cast<char*>(p.data()), p.size()};
    });
    if (fits) {
      iov[k++] = {const_cast<char*>(buf), n};
      msghdr m{};
      m.msg_iov = iov;
      m.msg_iovlen = size_t(k);
      const ssize_t r = ::sendmsg(c.socket(), &m, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (r > 0) {
        c.Reset(1);
        const uint32_t from_queue = uint32_t(std::min<uint64_t>(uint64_t(r), q.count()));
        q.discard(from_queue);
        const size_t from_buf = size_t(r) - from_queue;
        buf += from_buf;
        n -= from_buf;
        if (n == 0 && q.empty()) return true;
      }
    }
  }
  q.append(buf, n);
  return c.Send(-1) >= 0;
}

// A body the socket does not take at once stays in a copy of the file's descriptor, read piece by
// piece as the socket drains (wsTcp::queue_file): a thread serving many connections never waits
// for one, and never holds a whole large file for a client that does not read. Small bodies (up to
// a window) are read here, so that they leave with their head in one write.
bool queue_body(wsTcp& c, int body, uint64_t length) {
  const int64_t at = platform::file_seek(body, 0, 1);
  const int copy = at < 0 ? -1 : ::fcntl(body, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    service_logger()->error("a file reply could not be queued: {}", std::strerror(errno));
    c.Reset(0);
    return false;
  }
  c.queue_file(copy, uint64_t(at), length);
  return c.flush_output() >= 0;
}

}  // namespace

// The first piece leaves with the head. Never more than the length announced: a file that grows
// while it is sent would otherwise put bytes where the client expects the next reply.
bool http_send_file_body(wsTcp& c, int body, uint64_t length) {
  if (c.send_buffered() && length > wsTcp::file_low_water) return queue_body(c, body, length);
  char buf[8192];
  for (uint64_t left = length; left > 0;) {
    const int64_t n = platform::file_read(body, buf, uint32_t(std::min<uint64_t>(left, sizeof buf)));
    if (n <= 0) break;
    left -= uint64_t(n);
    if (!send_queued_and(c, buf, size_t(n))) return false;
  }
  return c.send_queue.empty() || c.Send(-1) >= 0;
}

namespace {

bool send_page(wsTcp& c, unsigned code, const char* reason, bool keep_alive, xml_obj* fields, int fd,
               bool no_body) {
  xml_ptr own;
  if (!fields) {
    own.reset(xml_new());
    fields = own.get();
  }
  int error_page = -1;
  uint64_t length = 0;
  if (fd >= 0) {
    platform::file_info info;
    if (platform::file_get_info(fd, info)) {
      length = info.size;
      http_add_field(fields, "Last-Modified", http_format_date(info.last_write_time).c_str());
      if (!http_has_field(fields, "Expires") && !http_has_field(fields, "Cache-Control") && !no_body)
        http_add_field(fields, "Expires", http_format_date(platform::filetime_now() + one_day).c_str());
    } else {
      const int64_t size = platform::file_size(fd);
      length = size > 0 ? uint64_t(size) : 0;
    }
  } else if (!no_body) {
    error_page = platform::file_open(".\\internal\\error_" + std::to_string(code) + ".htm", 1, 1, 0);
    if (error_page >= 0) {
      const int64_t size = platform::file_size(error_page);
      length = size > 0 ? uint64_t(size) : 0;
      http_add_field(fields, "Content-Type", "text/html");
    }
  }
  const int body = fd >= 0 ? fd : error_page;
  http_queue_reply_head(c, code, reason, keep_alive, fields, length);
  const bool ok = body >= 0 && !no_body ? http_send_file_body(c, body, length) : c.send_queue.empty() || c.Send(-1) >= 0;
  if (error_page >= 0) platform::file_close(error_page);
  return ok;
}

}  // namespace

bool http_send_status_page(wsTcp& c, unsigned code, const char* reason, bool keep_alive, xml_obj* fields, int fd,
                           bool no_body) {
  return send_page(c, code, reason, keep_alive, fields, fd, no_body);
}

bool http_send_file_page(wsTcp& c, unsigned code, const char* reason, bool keep_alive,
                         std::span<const http_head_field> fields, int fd, const platform::file_info& info,
                         bool no_body) {
  // The caller's fields, then Last-Modified and the default Expires, as send_page adds them.
  constexpr size_t room = 16;
  http_head_field local[room + 2];
  std::vector<http_head_field> spill;
  const size_t given = fields.size();
  if (given > room) spill.resize(given + 2);
  http_head_field* all = given > room ? spill.data() : local;
  std::copy_n(fields.begin(), given, all);
  size_t n = given;
  char modified[http_date_max], expires[http_date_max];
  all[n++] = {"Last-Modified", std::string_view(modified, http_format_date(info.last_write_time, modified))};
  const bool cache_given = std::any_of(all, all + given, [](const http_head_field& f) {
    return named(f.name, "Expires") || named(f.name, "Cache-Control");
  });
  if (!cache_given && !no_body)
    all[n++] = {"Expires", std::string_view(expires, http_format_date(platform::filetime_now() + one_day, expires))};
  http_queue_reply_head(c, code, reason, keep_alive, std::span<const http_head_field>(all, n), info.size);
  return no_body ? c.Send(-1) >= 0 : http_send_file_body(c, fd, info.size);
}

bool http_send_memq(wsTcp& c, unsigned code, const char* reason, bool keep_alive, const xml_obj* fields, MemQ* body,
                    bool discard) {
  const uint32_t n = body ? body->count() : 0;
  http_queue_reply_head(c, code, reason, keep_alive, fields, n);
  if (body && n) {
    if (discard)
      body->discard(n);
    else
      c.send_queue.transfer(*body, n);
  }
  return c.Send(-1) >= 0;
}

bool http_send_html(wsTcp& c, MemQ& body, bool keep_alive, const char* content_type, bool cacheable, bool expire_now,
                    xml_obj* fields) {
  // The page's own fields, behind the caller's.
  http_head_field own[4];
  size_t n = 0;
  own[n++] = {"Content-Type", content_type ? content_type : "text/html"};
  int64_t emulate = 1;
  if (!quirks_get("ui.x_ua_compatible_emulateie7", emulate) || emulate != 0) own[n++] = {"X-UA-Compatible", "IE=EmulateIE7"};
  if (!cacheable) own[n++] = {"Cache-Control", "no-cache"};
  if (expire_now) own[n++] = {"Expires", "-1"};
  if (fields) {
    for (size_t i = 0; i < n; ++i) http_add_field(fields, std::string(own[i].name).c_str(), std::string(own[i].value).c_str());
    return http_send_memq(c, 200, "ok", keep_alive, fields, &body, false);
  }
  // Without fields of the caller's (most pages and every data request) the head is written from
  // the list, with no tree made and freed per reply.
  const uint32_t length = body.count();
  http_queue_reply_head(c, 200, "ok", keep_alive, std::span<const http_head_field>(own, n), length);
  if (length) c.send_queue.transfer(body, length);
  return c.Send(-1) >= 0;
}

bool http_host_valid(std::string_view authority) {
  if (authority.empty() || authority.size() > 261) return false;
  std::string_view host = authority, port;
  if (authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || close < 3) return false;
    for (char ch : authority.substr(1, close - 1))
      if (!std::isxdigit(static_cast<unsigned char>(ch)) && ch != ':' && ch != '.') return false;
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
      if (port.empty()) return false;
    }
  } else {
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty() || host.size() > 253 || host[0] == '.' || host[0] == '-') return false;
    for (char ch : host)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '.' && ch != '_') return false;
  }
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (char ch : port) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + unsigned(ch - '0');
  }
  return value <= 65535;
}

void http_redirect_origin(wsTcp& c, const xml_obj* request, MemQ& out) {
  const char* secure = http_value(request, "secure");
  const bool tls = std::strcmp(secure, "true") == 0 || secure[0] == '1';
  out.append_str(tls ? "https://" : "http://");
  sockaddr_in local{};
  socklen_t len = sizeof local;
  const bool addressed = ::getsockname(c.socket(), reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
                         local.sin_family == AF_INET;
  // A Host field stands in the target only when it names this computer at this port: any other
  // would send the browser (and its session id) wherever the client chose. A connection without
  // an address of its own (a local socket pair) has only its valid Host to go by.
  if (const char* host = http_field(request, "host")) {
    const char* slash = std::strchr(host, '/');
    const std::string_view authority(host, slash ? size_t(slash - host) : std::strlen(host));
    if (addressed ? http_host_names_this_server(authority, ntohs(local.sin_port), tls) : http_host_valid(authority)) {
      out.append(authority);
      return;
    }
  }
  char ip[INET_ADDRSTRLEN] = "0.0.0.0";
  ::inet_ntop(AF_INET, &local.sin_addr, ip, sizeof ip);
  out.append_str(ip);
  out.append(":", 1);
  out.append(std::to_string(ntohs(local.sin_port)));
}

bool http_redirect(wsTcp& c, const xml_obj* request, bool keep_alive, bool no_cache, const char* path,
                   const char* query1, const char* query2) {
  MemQ target(300);
  http_redirect_origin(c, request, target);
  if (!path || path[0] != '/') target.append("/", 1);
  target.append_str(path);
  target.append_str(query1);
  target.append_str(query2);
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Location", target.to_string().c_str());
  if (no_cache) http_add_field(fields.get(), "Cache-Control", "no-cache");
  return http_write_reply_head(c, 303, "Data elsewhere", keep_alive, fields.get(), 0);
}
