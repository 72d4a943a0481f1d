#include "web/server/web_connections.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "base/crash_record.h"
#include "base/log_line.h"
#include "base/memq.h"
#include "base/socket.h"
#include "platform/socket.h"
#include "config/runtime_event_switches.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/webresource.h"
#include "web/pages/login/login_page.h"

http_threadwork::~http_threadwork() {
  if (argument_ && release_) release_(argument_);
}

void http_threadwork::Run() {
  void* a = argument_;
  argument_ = nullptr;
  if (callback_) callback_(a);
}

std::shared_ptr<http_threadwork> make_http_threadwork(void (*callback)(void*), void* argument,
                                                      void (*release)(void*)) {
  return std::make_shared<http_threadwork>(callback, argument, release);
}

namespace {

void free_connection(void* c) { delete static_cast<web_connection*>(c); }

// The poll set. Never destroyed: workers may still park connections while the process ends.
struct connection_set {
  std::mutex lock;
  std::vector<std::unique_ptr<web_connection>> incoming;  // guarded by lock
  kx::ThreadpoolDynamic* pool = nullptr;                  // guarded by lock
  bool started = false;                                   // guarded by lock
  bool stopped = false;                                   // guarded by lock
  int wake = -1;
  std::thread thread;
  std::atomic<uint32_t> idle_limit{300};
  std::atomic<size_t> parked{0};

  void run();
};

connection_set& the_set() {
  static connection_set* s = new connection_set;
  return *s;
}

void wake_up(connection_set& s) {
  const uint64_t one = 1;
  if (s.wake >= 0) (void)!::write(s.wake, &one, sizeof one);
}

uint32_t now_s() { return uint32_t(std::time(nullptr)); }

struct waiting {
  std::unique_ptr<web_connection> c;
  bool ready = false;   // a whole request is queued; waits for room in the pool
  uint32_t scanned = 0; // bytes at the front already searched for the end of a head
  uint32_t need = 0;    // a POST's whole length once its head is known
};

// Whether w's queue holds a whole request, looking only at what arrived since the last check, so
// a head that trickles in byte by byte costs linear time, not quadratic.
bool check_ready(waiting& w) {
  const MemQ& q = w.c->io->recv_queue;
  if (q.empty()) return false;
  if (w.need) return q.count() >= w.need;
  const bool head_end = q.find_from(w.scanned > 3 ? w.scanned - 3 : 0, "\r\n\r\n", 4) >= 0;
  w.scanned = q.count();
  char first = 0;
  q.peek(&first, 1, 0);
  if (!head_end && first != '\r') {
    // Without the end of a head only the limits can make it ready.
    if (q.count() <= http_max_request_line + 1) return false;
    const int64_t eol = q.find("\r\n", 2);
    if (eol < 0 || eol > int64_t(http_max_request_line)) return true;
    return q.count() - uint32_t(eol) > http_max_header_block + 4;
  }
  return http_request_ready(q, w.c->prev_post, &w.need);
}

void connection_set::run() {
  std::vector<waiting> conns;
  std::vector<pollfd> pfds;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(lock);
      if (stopped) break;
      for (auto& c : incoming) {
        conns.push_back({std::move(c)});
        // A parked connection may already hold its next request (pipelining, or a worker's leftover).
        conns.back().ready = check_ready(conns.back());
      }
      incoming.clear();
    }
    pfds.clear();
    pfds.push_back({wake, POLLIN, 0});
    bool any_ready = false;
    for (auto& w : conns) {
      any_ready |= w.ready;
      pfds.push_back({w.ready ? -1 : w.c->io->socket(), POLLIN, 0});
    }
    parked = conns.size();
    ::poll(pfds.data(), pfds.size(), any_ready ? 20 : 1000);
    if (pfds[0].revents) {
      uint64_t v;
      (void)!::read(wake, &v, sizeof v);
    }
    const uint32_t now = now_s();
    const uint32_t limit = idle_limit.load();
    for (size_t i = 0; i < conns.size();) {
      waiting& w = conns[i];
      wsTcp& io = *w.c->io;
      bool drop = false;
      if (!w.ready && pfds[i + 1].revents) {
        if (w.c->tls) {
          io.set_no_wait(true);
          const int r = io.Receive(-1);
          io.set_no_wait(false);
          if (r < 0 || io.socket() == platform::invalid_socket) drop = true;
        } else {
          // Read here rather than through Receive, which closes at the peer's end of sending: a
          // client that sends its request and then shuts its side down still gets the reply.
          bool closed = false;
          if (ws_recv_into(io.socket(), io.recv_queue, 1048576, closed) > 0) io.Reset(1);
          if (closed) w.c->peer_closed = true;
        }
        const bool whole = check_ready(w);
        if (!drop && whole) w.ready = true;
        if (!whole && w.c->peer_closed) drop = true;
      }
      // Signed: a read above may have stamped the connection a second later than `now`.
      if (!drop && !w.ready && int64_t(now) - int64_t(io.last_activity()) > int64_t(limit)) {
        // Never waits here: a peer that does not read its 408 only loses it.
        io.set_no_wait(true);
        if (!io.recv_queue.empty()) http_send_short_reply(io, 408, "Request Timeout");
        drop = true;
      }
      if (!drop && w.ready) {
        std::lock_guard<std::mutex> g(lock);
        if (pool) {
          web_connection* raw = w.c.get();
          auto item = make_http_threadwork(raw->tls ? web_connection_entry_tls : web_connection_entry, raw,
                                           free_connection);
          w.c.release();
          bool queued = false;
          try {
            queued = pool->try_submitwork(item, 0);
          } catch (const std::exception&) {
            queued = false;
          }
          if (queued) {
            drop = true;  // the item owns it now
          } else {
            // The pool is full: the connection stays and is offered again.
            w.c.reset(static_cast<web_connection*>(item->disown()));
          }
        }
      }
      if (drop) {
        if (w.c) w.c->io->Reset(0);
        conns[i] = std::move(conns.back());
        conns.pop_back();
        continue;
      }
      ++i;
    }
  }
  for (auto& w : conns) w.c->io->Reset(0);
  parked = 0;
}

}  // namespace

void web_connections_park(std::unique_ptr<web_connection> c) {
  connection_set& s = the_set();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.stopped) return;  // c closes its socket
    if (!s.started) {
      s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (s.wake < 0) return;
      s.thread = std::thread([&s] { s.run(); });
      s.started = true;
    }
    s.incoming.push_back(std::move(c));
  }
  wake_up(s);
}

void web_connections_set_pool(kx::ThreadpoolDynamic* pool) {
  connection_set& s = the_set();
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.pool = pool;
  }
  wake_up(s);
}

void web_connections_stop() {
  connection_set& s = the_set();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.stopped) return;
    s.stopped = true;
    s.incoming.clear();
  }
  wake_up(s);
  if (s.thread.joinable()) s.thread.join();
}

void web_connections_set_idle_limit(uint32_t seconds) { the_set().idle_limit = seconds; }

size_t web_connections_parked() { return the_set().parked.load(); }

namespace {

void log_event(size_t kind, const char* title, const xml_obj* request) {
  if (!runtime_event_switch_on(kind)) return;
  log_line line(title);
  line.add_field("ip", http_value(request, "ip"));
}

// The request loop's body length check, on the digits: no overflow whatever the peer sends.
enum class length_check { ok, not_digits, too_large };
length_check body_length(const char* text, uint32_t& length) {
  if (!text) text = "0";
  const size_t n = std::strlen(text);
  if (n == 0 || std::strspn(text, "0123456789") != n) return length_check::not_digits;
  const char* p = text;
  while (*p == '0' && p[1]) ++p;
  if (std::strlen(p) > 7) return length_check::too_large;
  const unsigned long v = std::strtoul(p, nullptr, 10);
  if (v > http_max_body) return length_check::too_large;
  length = uint32_t(v);
  return length_check::ok;
}

void run_connection(void* arg, bool tls) {
  std::unique_ptr<web_connection> c(static_cast<web_connection*>(arg));
  if (!c) return;
  fatal_guard guard("webthread");
  guard.set_field("ssl", tls ? "true" : "false");
  if (http_handle_request(*c, webresource_chain_get()) && !c->peer_closed &&
      c->io->socket() != platform::invalid_socket)
    web_connections_park(std::move(c));
  else
    c->io->Reset(0);
}

}  // namespace

void web_connection_entry(void* connection) { run_connection(connection, false); }
void web_connection_entry_tls(void* connection) { run_connection(connection, true); }

namespace {

// A keep-alive client usually sends its next request at once: a wait of a few milliseconds for it
// saves the round through the poll set. Never longer, so idle connections hold no worker.
constexpr int next_request_grace_ms = 3;

void take_what_comes(web_connection& wc, int wait_ms) {
  wsTcp& c = *wc.io;
  if (wc.peer_closed || platform::socket_wait(c.socket(), POLLIN, wait_ms) <= 0) return;
  if (wc.tls) {
    c.set_no_wait(true);
    c.Receive(-1);
    c.set_no_wait(false);
    return;
  }
  bool closed = false;
  if (ws_recv_into(c.socket(), c.recv_queue, 1048576, closed) > 0) c.Reset(1);
  if (closed) wc.peer_closed = true;
}

}  // namespace

bool http_handle_request(web_connection& wc, const webresource_chain& chain) {
  wsTcp& c = *wc.io;
  MemQ body(4080);
  for (bool served = false;; served = true) {
    if (!c.IsConnected()) return false;
    if (served && !http_request_ready(c.recv_queue, wc.prev_post)) take_what_comes(wc, next_request_grace_ms);
    // The next request is not all there: it waits in the poll set, holding no worker.
    if (!http_request_ready(c.recv_queue, wc.prev_post) || c.recv_queue.empty()) return true;
    body.discard(body.count());
    xml_ptr req = http_parse_request(c, wc.prev_post);
    if (!req) return false;
    xml_set_value(req.get(), "secure", wc.tls ? "true" : "false");
    const char* verb = http_value(req.get(), "verb");
    if (::strcasecmp(verb, "get") != 0 && ::strcasecmp(verb, "post") != 0 && ::strcasecmp(verb, "head") != 0) {
      log_event(runtime_event_webinvalid, "invalid http request", req.get());
      http_send_short_reply(c, 405, "Method Not Allowed");
      return false;
    }
    const bool head = verb[0] == 'h' || verb[0] == 'H';
    const bool post = verb[0] == 'p' || verb[0] == 'P';
    const char* connection = http_field(req.get(), "connection");
    const bool keep_alive = connection && ::strncasecmp(connection, "keep-alive", 10) == 0;
    // A POST that carries a Negotiate token (a browser re-authenticating before it posts) goes to the
    // single sign-on step first; such a request without a body then needs no further answer.
    bool negotiate_answered = false;
    if (post) {
      if (const char* negotiate = authorization_negotiate(req.get())) {
        sso_negotiate_step(c, keep_alive, req.get(), negotiate, 0);
        negotiate_answered = true;
      }
    }
    std::string uri = http_value(req.get(), "uri");
    if (!http_normalise_uri(uri)) {
      log_event(runtime_event_webinvalid, "invalid http request", req.get());
      const bool sent = http_send_status_page(c, 403, "Access Forbidden", keep_alive, nullptr, -1, head);
      if (keep_alive && sent) continue;
      return false;
    }
    xml_set_value(req.get(), "uri", uri.c_str());
    const webresource_entry* entry = chain.find(req.get());
    uint32_t length = 0;
    const length_check checked = post ? body_length(http_field(req.get(), "content-length"), length) : length_check::ok;
    if (negotiate_answered && (checked == length_check::not_digits || (checked == length_check::ok && length == 0)))
      continue;
    if (!entry) {
      log_event(runtime_event_webdenied, "access attempt failed", req.get());
      if (post) {
        http_send_short_reply(c, 404, "Object not found");
        return false;
      }
      const bool sent = http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, head);
      if (keep_alive && sent) continue;
      return false;
    }
    if (post) {
      switch (checked) {
        case length_check::not_digits:
          log_event(runtime_event_webinvalid, "invalid http request", req.get());
          http_send_short_reply(c, 400, "Protocol format error");
          return false;
        case length_check::too_large:
          log_event(runtime_event_webinvalid, "invalid http request", req.get());
          http_send_short_reply(c, 500, "Too much data");
          return false;
        case length_check::ok:
          break;
      }
      while (c.recv_queue.count() < length) {
        const int r = c.Receive(int(length - c.recv_queue.count()));
        if (r <= 0) return false;
      }
      body.transfer(c.recv_queue, length);
    }
    wc.prev_post = post;
    if (!entry->handler(c, req.get(), keep_alive, body, entry->context) || !keep_alive) return false;
  }
}
