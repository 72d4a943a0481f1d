#include "clients/http_plain.h"

#include "clients/http_auth.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kSep = "-------------\r\n";

void trace_bytes(MemQ* trace, const MemQ& q) {
  if (!trace) return;
  q.for_each_piece([&](std::span<const char> s) { trace->append(s.data(), s.size()); });
}

void drop_socket(http_connection* c) {
  c->socket.reset();
  c->state = HTTP_CONN_CLOSED;
}

uint32_t verb_of(const http_connection* c) {
  return c->client ? static_cast<uint32_t>(c->client->options.number(HTTP_OPT_VERB, HTTP_VERB_GET)) : HTTP_VERB_GET;
}

// The peer closed before "\r\n\r\n": rebuild a head ended by "\r\r" or "\n\n" with CR LF line ends.
bool repair_head(MemQ& q) {
  std::string all = q.to_string();
  size_t rr = all.find("\r\r"), nn = all.find("\n\n");
  if (rr == std::string::npos && nn == std::string::npos) return false;
  size_t end = std::min(rr, nn);
  std::string head = all.substr(0, end), body = all.substr(end + 2), out;
  size_t p = 0;
  while (p < head.size()) {
    size_t e = head.find('\r', p);
    if (e == std::string::npos) e = head.find('\n', p);
    if (e == std::string::npos) {
      out += head.substr(p) + "\r\n";
      break;
    }
    if (e > p) out += head.substr(p, e - p) + "\r\n";
    p = e + 1;
  }
  out += "\r\n";
  out += body;
  q.free_blocks();
  q.append(out);
  return true;
}

// Receives more into the socket's queue: >0 bytes, 0 nothing yet, -1 closed, -2 timed out.
int receive_some(http_connection* c, int maximum) {
  int n = c->socket->Receive(maximum);
  return n;
}

}  // namespace

const http_transport* http_plain_transport() {
  static const http_transport t{http_raw_send_request, http_raw_read_head, http_raw_read_body, http_raw_close,
                                http_raw_is_open};
  return &t;
}

int http_raw_connect(http_connection* c) {
  if (!c || c->key.empty()) return HTTP_E_RESOLVE;
  if (c->socket) {
    if (c->socket->IsConnected()) {
      c->socket->Reset(1);
      c->state = HTTP_CONN_OPEN;
      return 0;
    }
    c->socket.reset();
  }
  // An NTLM exchange binds to its socket: a new one starts the server's authentication again.
  http_auth_reset(c);
  c->state = HTTP_CONN_IDLE;
  wsTcpClientFactory f;
  size_t colon = c->key.find(':');
  f.host = c->key.substr(0, colon);
  f.port = colon == std::string::npos ? 80 : static_cast<uint16_t>(std::stoul(c->key.substr(colon + 1)));
  uint32_t idle = static_cast<uint32_t>(c->options.number(HTTP_OPT_IDLE_TIMEOUT, 300));
  uint32_t deadline = static_cast<uint32_t>(c->options.number(HTTP_OPT_DEADLINE, ws_no_deadline));
  bool resolved = false;
  c->socket = f.Create(idle, deadline, &resolved);
  if (!c->socket) return resolved ? HTTP_E_CONNECT : HTTP_E_RESOLVE;
  c->state = HTTP_CONN_OPEN;
  return 0;
}

int http_raw_send_request(http_connection* c, const char* host, uint16_t, const char* path, const xml_obj* extra,
                          bool handshake) {
  if (!c || c->kind != 1 || !path) return HTTP_E_ARGS;
  if (path[0] != '/') return HTTP_E_BAD_PATH;
  int rc = http_raw_connect(c);
  if (rc) return rc;
  MemQ* trace = c->client ? http_trace_queue(c->client) : nullptr;
  uint32_t verb = verb_of(c);
  const MemQ* body = nullptr;
  if (http_verb_has_body(verb) && c->client)
    body = static_cast<const MemQ*>(c->client->options.pointer(HTTP_OPT_BODY));
  int64_t minor = c->options.number(HTTP_OPT_MINOR_VERSION, 0);
  if (minor < 0 || minor > 9) minor = 0;

  MemQ& wire = c->socket->send_queue;
  wire.free_blocks();
  MemQ head;  // what the trace shows: the wire text with credential values masked
  auto both = [&](std::string_view s) {
    wire.append(s);
    head.append(s);
  };
  both(http_verb_name(verb));
  both(" ");
  both(path);
  both(" HTTP/1.");
  both(std::string(1, static_cast<char>('0' + minor)));
  both("\r\n");
  if (http_verb_has_body(verb))
    both("Content-Length: " + std::to_string(body && !handshake ? body->count() : 0) + "\r\n");
  http_header_names names;
  http_write_header_trees(c, extra, names, wire, &head);
  if (!names.claimed("host")) {
    std::string k = c->key;
    size_t colon = k.find(':');
    if (colon != std::string::npos && k.compare(colon, std::string::npos, ":80") == 0) k.resize(colon);
    both("Host: " + k + "\r\n");
  }
  if (!names.claimed("connection")) both("Connection: Keep-Alive\r\n");
  if (!names.claimed("cookie") && c->client) {
    if (sz_ptr cookies = http_cookie_header(c->client, host, path))
      http_write_header("Cookie", cookies.get(), wire, &head);
  }
  both("\r\n");
  if (trace) {
    trace_bytes(trace, head);
    trace->append(kSep);
  }
  if (body && body->count() && !handshake) {
    if (trace) {
      trace_bytes(trace, *body);
      trace->append(kSep);
    }
    // One send for head and body: a second small write would wait for the peer's delayed ACK.
    body->for_each_piece([&](std::span<const char> s) { wire.append(s.data(), s.size()); });
  }
  int sent = c->socket->Send(-1);
  if (c->socket) c->socket->send_queue.free_blocks();
  if (sent == -2) {
    c->state = HTTP_CONN_TIMED_OUT;
    return HTTP_E_TIMEOUT;
  }
  if (sent < 0) {
    drop_socket(c);
    return HTTP_E_LOST;
  }
  return 0;
}

int http_raw_read_head(http_connection* c) {
  if (!c || c->kind != 1) return HTTP_E_ARGS;
  if (!c->socket) return HTTP_E_CONNECT;
  uint32_t max_head = static_cast<uint32_t>(c->options.number(HTTP_OPT_MAX_HEAD, 1048576));
  MemQ* trace = http_trace_queue(c);
  if (!trace && c->client) trace = http_trace_queue(c->client);
  MemQ& q = c->socket->recv_queue;
  uint32_t searched = 0;
  int64_t at = -1;
  for (;;) {
    at = q.find_from(searched > 4 ? searched - 4 : 0, "\r\n\r\n", 4);
    if (at >= 0) break;
    searched = q.count();
    if (q.count() >= max_head) {
      if (trace) {
        trace->append(">> TOOMUCH() = TRUE\r\n>> RECEIVED DATA OMITTED\r\n");
        trace->append(kSep);
      }
      http_raw_close(c);
      return HTTP_E_TOO_LARGE;
    }
    int n = receive_some(c, 16384);
    if (n == -2) {
      if (trace) {
        trace->append(">> TIMEOUT() = TRUE\r\n>> RECEIVED DATA FOLLOWS\r\n");
        trace->append(kSep);
        trace_bytes(trace, q);
        trace->append(kSep);
      }
      c->state = HTTP_CONN_TIMED_OUT;
      return HTTP_E_TIMEOUT;
    }
    if (n < 0) {
      if (repair_head(q)) {
        if (trace) {
          trace->append(">> ASSUMING IMPROPER HTTP HEADER (REWROTE HEADER)\r\n");
          trace->append(kSep);
        }
        searched = 0;
        at = q.find_from(0, "\r\n\r\n", 4);
        if (at >= 0) break;
      }
      if (trace) {
        trace->append(">> DISCONNECTED() = TRUE\r\n>> RECEIVED DATA FOLLOWS\r\n");
        trace->append(kSep);
        trace_bytes(trace, q);
        trace->append(kSep);
      }
      drop_socket(c);
      return HTTP_E_LOST;
    }
  }
  uint32_t head_len = static_cast<uint32_t>(at) + 4;
  std::string head(head_len, '\0');
  q.read(head.data(), head_len);
  if (c->response) xml_clear(c->response.get());
  else c->response.reset(xml_new());

  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  size_t sp = line.find(' ');
  std::string ver = sp == std::string::npos ? std::string() : line.substr(0, sp);
  std::string status;
  if (sp != std::string::npos) {
    size_t e = line.find_first_of(" \r\n", sp + 1);
    status = line.substr(sp + 1, e == std::string::npos ? std::string::npos : e - sp - 1);
  }
  if (!ver.empty() && line[0] != ' ') xml_add_value(c->response.get(), "ver", ver.c_str());
  xml_add_value(c->response.get(), "status", status.c_str());
  typed_value code = tv_from_u32(static_cast<uint32_t>(std::strtoul(status.c_str(), nullptr, 10)));
  c->options.set(HTTP_OPT_STATUS, &code);
  bool three_digits = status.size() == 3 && std::isdigit(static_cast<unsigned char>(status[0])) &&
                      std::isdigit(static_cast<unsigned char>(status[1])) &&
                      std::isdigit(static_cast<unsigned char>(status[2]));
  if (ver.empty() || line[0] == ' ' || !three_digits) {
    http_raw_close(c);
    return HTTP_E_MALFORMED;
  }
  http_parse_header_lines(c->response.get(), head.data() + line_end + 2, head.size() - line_end - 2);
  return 0;
}

namespace {

// Reads body bytes until `target` more arrived or the peer closed, feeding callback and out.
// Answers 0 done, 3 time-out, -1 closed early, 10 past the maximum.
struct body_reader {
  http_connection* c;
  MemQ* out;
  uint64_t total = 0;
  uint64_t max_body;

  int deliver(uint32_t n) {
    MemQ& q = c->socket->recv_queue;
    while (n) {
      auto w = q.read_window();
      uint32_t k = std::min<uint32_t>(n, static_cast<uint32_t>(w.size()));
      if (c->client && c->client->body_callback)
        c->client->body_callback(c, c->client->body_user, total, w.data(), k);
      if (out) out->append(w.data(), k);
      q.discard(k);
      total += k;
      n -= k;
      if (total >= max_body) return HTTP_E_TOO_LARGE;
    }
    return 0;
  }

  // Makes at least `want` bytes queued (or fewer at close): 0, 3 time-out, -1 closed.
  int fill(uint32_t want) {
    MemQ& q = c->socket->recv_queue;
    while (q.count() < want) {
      int n = c->socket->Receive(static_cast<int>(std::min<uint32_t>(want - q.count(), 1048575)));
      if (n == -2) return HTTP_E_TIMEOUT;
      if (n < 0) return -1;
    }
    return 0;
  }

  // One "\r\n" line from the queue (without its end): 0, 3, -1.
  int line(std::string& text) {
    MemQ& q = c->socket->recv_queue;
    for (;;) {
      int64_t at = q.find("\r\n", 2);
      if (at >= 0) {
        text.resize(static_cast<size_t>(at));
        q.read(text.data(), static_cast<uint32_t>(at));
        q.discard(2);
        return 0;
      }
      if (q.count() > 65536) return -1;  // no chunk line is that long
      int n = c->socket->Receive(16384);
      if (n == -2) return HTTP_E_TIMEOUT;
      if (n < 0) return -1;
    }
  }
};

bool is_chunked(const http_connection* c) {
  const char* te = http_response_header(c, "transfer-encoding");
  if (!te) return false;
  // The last coding decides; "chunked" is always last when present.
  const char* last = std::strrchr(te, ',');
  last = last ? last + 1 : te;
  while (*last == ' ' || *last == '\t') ++last;
  return strncasecmp(last, "chunked", 7) == 0;
}

}  // namespace

int http_raw_read_body(http_connection* c, MemQ* out) {
  if (!c || c->kind != 1) return HTTP_E_ARGS;
  if (out) out->free_blocks();
  if (c->client && c->client->body_callback) c->client->body_callback(c, c->client->body_user, 0, "", 0);
  if (!c->socket) return HTTP_E_CONNECT;
  if (verb_of(c) == HTTP_VERB_HEAD) return 0;
  // These statuses never carry a body; reading one would wait for the idle limit on a kept connection.
  uint32_t status = static_cast<uint32_t>(c->options.number(HTTP_OPT_STATUS, 0));
  if (status == 204 || status == 304 || (status >= 100 && status < 200)) return 0;

  body_reader r{c, out, 0, static_cast<uint64_t>(c->options.number(HTTP_OPT_MAX_BODY, 16777216))};
  bool close_noted = false;
  if (const char* v = http_response_header(c, "connection")) close_noted = strcasecmp(v, "close") == 0;

  if (is_chunked(c)) {
    for (;;) {
      std::string size_line;
      int rc = r.line(size_line);
      if (rc == HTTP_E_TIMEOUT) {
        c->state = HTTP_CONN_TIMED_OUT;
        return rc;
      }
      if (rc < 0) {
        http_raw_close(c);
        return HTTP_E_LOST;
      }
      char* end = nullptr;
      unsigned long long n = std::strtoull(size_line.c_str(), &end, 16);
      if (end == size_line.c_str() || (*end && *end != ';' && *end != ' ' && *end != '\t')) {
        http_raw_close(c);
        return HTTP_E_LOST;  // not chunk framing: the body cannot be trusted
      }
      if (n == 0) break;
      if (r.total + n >= r.max_body) {
        http_raw_close(c);
        return HTTP_E_TOO_LARGE;
      }
      uint32_t left = static_cast<uint32_t>(n);
      while (left) {
        uint32_t step = std::min<uint32_t>(left, 1048576);
        rc = r.fill(step);
        if (rc == HTTP_E_TIMEOUT) {
          c->state = HTTP_CONN_TIMED_OUT;
          return rc;
        }
        uint32_t have = std::min<uint32_t>(step, c->socket->recv_queue.count());
        if (r.deliver(have)) {
          http_raw_close(c);
          return HTTP_E_TOO_LARGE;
        }
        left -= have;
        if (rc < 0 && left) {
          http_raw_close(c);
          return HTTP_E_LOST;
        }
      }
      std::string crlf;
      rc = r.line(crlf);
      if (rc || !crlf.empty()) {
        http_raw_close(c);
        return rc == HTTP_E_TIMEOUT ? rc : HTTP_E_LOST;
      }
    }
    // Trailer lines up to the empty one.
    for (;;) {
      std::string t;
      int rc = r.line(t);
      if (rc == HTTP_E_TIMEOUT) {
        c->state = HTTP_CONN_TIMED_OUT;
        return rc;
      }
      if (rc < 0) {
        http_raw_close(c);
        return 0;  // the body is complete; only the trailer end is missing
      }
      if (t.empty()) break;
    }
    if (close_noted) http_raw_close(c);
    return 0;
  }

  uint64_t target = r.max_body;
  bool has_length = false;
  if (const char* cl = http_response_header(c, "content-length")) {
    uint64_t n = 0;
    if (sz_to_uint64(cl, n)) {
      if (n > r.max_body) {
        http_raw_close(c);
        return HTTP_E_TOO_LARGE;
      }
      target = n;
      has_length = true;
    }
  }
  if (target == 0) return 0;
  for (;;) {
    MemQ& q = c->socket->recv_queue;
    uint64_t missing = target - r.total;
    uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(q.count(), missing));
    if (take) {
      if (r.deliver(take)) {
        http_raw_close(c);
        return HTTP_E_TOO_LARGE;
      }
      if (r.total >= target) return 0;
      continue;
    }
    int n = c->socket->Receive(static_cast<int>(std::min<uint64_t>(missing, 1048575)));
    if (n == -2) {
      c->state = HTTP_CONN_TIMED_OUT;
      return HTTP_E_TIMEOUT;
    }
    if (n < 0) {
      if (close_noted) {
        drop_socket(c);
        return 0;
      }
      if (has_length) {
        http_raw_close(c);
        return HTTP_E_LOST;
      }
      drop_socket(c);
      return 0;
    }
  }
}

void http_raw_close(http_connection* c) {
  if (!c) return;
  drop_socket(c);
}

bool http_raw_is_open(const http_connection* c) {
  return c && c->kind == 1 && c->socket && c->state == HTTP_CONN_OPEN;
}
