#include "web/server/web_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/memq.h"
#include "base/socket.h"
#include "base/threadpool.h"
#include "base/tls_socket.h"
#include "clients/tls_server_credentials.h"
#include "config/quirks.h"
#include "platform/event.h"
#include "web/server/refusal_report.h"
#include "web/server/web_connections.h"

std::atomic<bool> snmp_trap_listener_active{false};
std::atomic<uint16_t> web_https_bound_port{0};

bool address_allowed(const std::vector<address_range>& ranges, uint32_t address) {
  for (const auto& r : ranges)
    if (address >= r.first && address <= r.last) return r.deny == 0;
  return false;
}

web_binding::~web_binding() {
  if (socket != platform::invalid_socket) {
    ::shutdown(socket, SHUT_RDWR);
    platform::socket_close(socket);
  }
}

web_listener_hooks& web_listener_hooks_get() {
  static web_listener_hooks hooks;
  return hooks;
}

void datagram_block_free(void* block) { std::free(block); }

namespace {

std::string dotted(uint32_t address_be) {
  char ip[INET_ADDRSTRLEN] = "0.0.0.0";
  ::inet_ntop(AF_INET, &address_be, ip, sizeof ip);
  return ip;
}

// Many idle keep-alive connections are normal for a web server: take every descriptor allowed.
void raise_descriptor_limit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
      r.rlim_cur = r.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &r);
    }
  });
}

void trap_entry(void* block) {
  // The handler travels in front of the block (see web_listener_datagram).
  auto* h = static_cast<web_datagram_handler*>(block);
  (*h)(h + 1);
  std::free(block);
}

}  // namespace

namespace {

enum class accepted { none, passed_over, taken };

// A newcomer accepted while every place is taken, waiting unread for a reply to count as stalled
// (web_admission::waiting); its socket closes with it unless it is admitted.
struct newcomer {
  int socket = -1;
  sockaddr_in peer{};
  int kind = 0;
  web_admission admission;
  int64_t since_ms = 0;  // steady clock
  newcomer() = default;
  newcomer(newcomer&& o) noexcept
      : socket(std::exchange(o.socket, -1)), peer(o.peer), kind(o.kind), admission(std::move(o.admission)),
        since_ms(o.since_ms) {}
  newcomer& operator=(newcomer&& o) noexcept {
    std::swap(socket, o.socket);
    peer = o.peer;
    kind = o.kind;
    admission = std::move(o.admission);
    since_ms = o.since_ms;
    return *this;
  }
  ~newcomer() {
    if (socket >= 0) platform::socket_close(socket);
  }
};

int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The connection of an admitted socket s (taken), or passed_over (s closed) when it cannot be made.
accepted make_connection(int s, const sockaddr_in& peer, int kind, web_admission&& admission,
                         std::unique_ptr<web_connection>& c) {
  try {
    // Replies leave in one send each; without delay the next one never waits on the client's
    // acknowledgement of the last.
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The system queues at most this much not yet sent: a client that reads slowly (or not at all)
    // leaves the rest of its reply in our queue, where the reply waits for the socket and no further
    // request of it is read; one that pipelines thousands of requests gets this much per turn.
    const int unsent = web_unsent_limit;
    ::setsockopt(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
    c = std::make_unique<web_connection>();
    c->admission = std::move(admission);
    c->tls = kind == web_kind_https;
    if (c->tls)
      c->io = std::make_unique<wsSSL>(s, tls_server_credentials().credentials());
    else
      c->io = std::make_unique<wsTcp>(s, 300, ws_no_deadline);
    c->io->set_peer(peer);
    // No reply waits for its client on a thread that serves many connections (web_connections.h).
    c->io->set_send_buffered(true);
    return accepted::taken;
  } catch (const std::exception&) {
    // The socket closes with its owner.
    c.reset();
    return accepted::passed_over;
  }
}

// Accepts one pending connection of a listening socket: taken (into c) when the peer is allowed and
// within the limits, passed_over when it was refused and closed (or, with waiters given, waits
// there for a place), none when nothing is pending. order, when given, is held from the accept to
// the admission, so that threads accepting from one socket admit connections in the order they
// came (the limits refuse the latest ones).
accepted accept_one(const std::vector<address_range>& ranges, int socket, int kind, std::unique_ptr<web_connection>& c,
                    std::mutex* order = nullptr, std::vector<newcomer>* waiters = nullptr) {
  std::unique_lock<std::mutex> in_order;
  if (order) in_order = std::unique_lock<std::mutex>(*order);
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  const int s = ::accept4(socket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (s < 0) {
    if (errno == EINTR || errno == ECONNABORTED) return accepted::passed_over;
    // Out of descriptors: the pending connection stays queued; a short pause keeps this from spinning.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return accepted::none;
  }
  if (!address_allowed(ranges, ntohl(peer.sin_addr.s_addr))) {
    platform::socket_close(s);
    const std::string ip = dotted(peer.sin_addr.s_addr);
    refusal_report(refusal_kind::connection, ip,
                   "[" + std::to_string(unsigned(std::time(nullptr))) + "] ip address (" + ip +
                       ") attempted a connection and was denied\n");
    return accepted::passed_over;
  }
  web_admission admission(ntohl(peer.sin_addr.s_addr), waiters != nullptr);
  if (in_order) in_order.unlock();
  if (admission.waiting()) {
    newcomer w;
    w.socket = s;
    w.peer = peer;
    w.kind = kind;
    w.admission = std::move(admission);
    w.since_ms = steady_ms();
    waiters->push_back(std::move(w));
    return accepted::passed_over;
  }
  if (!admission.admitted()) {
    platform::socket_close(s);
    return accepted::passed_over;
  }
  return make_connection(s, peer, kind, std::move(admission), c);
}

// Asks again for each waiting newcomer's place, the longest waiting first: an admitted one is
// handed to add, one refused for good (web_admission_wait_ms past) is closed.
template <class Add>
void admit_waiting(std::vector<newcomer>& waiters, Add add) {
  const int64_t now = steady_ms();
  for (auto it = waiters.begin(); it != waiters.end();) {
    if (it->admission.try_again(now - it->since_ms >= web_admission_wait_ms)) {
      std::unique_ptr<web_connection> c;
      if (make_connection(std::exchange(it->socket, -1), it->peer, it->kind, std::move(it->admission), c) ==
          accepted::taken)
        add(std::move(c));
    } else if (it->admission.waiting()) {
      ++it;
      continue;
    }
    it = waiters.erase(it);
  }
}

}  // namespace

void web_listener_accept(const std::vector<address_range>& ranges, web_binding& binding) {
  for (;;) {
    std::unique_ptr<web_connection> c;
    const accepted a = accept_one(ranges, binding.socket, binding.kind, c);
    if (a == accepted::none) return;
    if (a == accepted::taken) web_connections_start(std::move(c));
  }
}

void web_listener_datagram(kx::ThreadpoolDynamic& pool, const std::vector<address_range>& ranges,
                           web_binding& binding, std::unique_ptr<char[]>& buffer) {
  constexpr uint32_t size = 65535;
  if (!buffer) buffer = std::make_unique<char[]>(size);
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(binding.socket, buffer.get(), size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
  if (n <= 0) return;
  if (!address_allowed(ranges, ntohl(from.sin_addr.s_addr))) {
    const std::string ip = dotted(from.sin_addr.s_addr);
    int64_t affect = 0;
    const bool reject = quirks_get("lockout.affect.udp", affect) && affect != 0;
    const std::string head = "[" + std::to_string(unsigned(std::time(nullptr))) + "] ip address (" + ip + ")";
    refusal_report(refusal_kind::trap, ip,
                   head + (reject ? " attempted an snmp trap, trap is rejected as lockout is NOT ignored for udp "
                                    "data connection\n"
                                  : " attempted an snmp trap, trap is accepted as lockout is ignored for udp data "
                                    "connection\n"));
    if (reject) return;
  }
  if (!binding.datagram) return;
  // [handler][block header][data]: the work item's argument carries its own handler.
  const size_t total = sizeof(web_datagram_handler) + sizeof(web_datagram_block) + size_t(n);
  auto* raw = static_cast<char*>(std::malloc(total));
  if (!raw) return;
  std::memcpy(raw, &binding.datagram, sizeof binding.datagram);
  web_datagram_block head;
  head.data_length = uint32_t(n);
  std::memcpy(head.sender, &from, sizeof head.sender);
  std::memcpy(raw + sizeof(web_datagram_handler), &head, sizeof head);
  std::memcpy(raw + sizeof(web_datagram_handler) + sizeof head, buffer.get(), size_t(n));
  auto item = make_http_threadwork(trap_entry, raw, datagram_block_free);
  try {
    if (!pool.try_submitwork(item, 0)) item.reset();  // a full pool drops the trap rather than block
  } catch (const std::exception&) {
  }
}

namespace {

// The threads that accept for one pass. Each waits in an epoll set of its own on every TCP socket
// of the pass (exclusive wake-ups: one thread per new connection), on the pass's end and on the
// connections it holds, and answers them itself: a new connection or a kept one's next request
// costs no hand-over and no wake-up of another thread. The sockets are duplicates, closed with the last of these threads, so a thread that
// ends late never accepts on a descriptor number the process has given to something else.
struct accept_loops {
  std::vector<address_range> ranges;
  std::vector<std::pair<int, int>> listeners;  // descriptor, kind
  kx::ThreadpoolDynamic* pool = nullptr;       // the loops run on it
  int ending = -1;                             // an eventfd, readable once the pass ends
  std::mutex accept_order;                     // see accept_one
  std::mutex lock;
  std::condition_variable ended;
  int running = 0;  // guarded by lock: loops queued or running

  ~accept_loops() {
    for (const auto& l : listeners) ::close(l.first);
    if (ending >= 0) ::close(ending);
  }
};

using accept_loops_ref = std::shared_ptr<accept_loops>;

void accept_loop_done(void* arg) {
  std::unique_ptr<accept_loops_ref> ref(static_cast<accept_loops_ref*>(arg));
  accept_loops& a = **ref;
  std::lock_guard<std::mutex> g(a.lock);
  --a.running;
  a.ended.notify_all();
}

// Connections one accepting thread takes from the listen queue in a wake-up.
constexpr int accept_batch = 256;

void accept_loop(void* arg) {
  accept_loops& a = **static_cast<accept_loops_ref*>(arg);
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  bool ok = ep >= 0;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = UINT32_MAX;
  ok = ok && ::epoll_ctl(ep, EPOLL_CTL_ADD, a.ending, &ev) == 0;
  for (uint32_t i = 0; ok && i < a.listeners.size(); ++i) {
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.u64 = i;
    ok = ::epoll_ctl(ep, EPOLL_CTL_ADD, a.listeners[i].first, &ev) == 0;
  }
  {
    web_connection_group held(ep, *a.pool);
    epoll_event got[32];
    uint32_t swept = uint32_t(std::time(nullptr));
    bool sweep_due = false;
    std::vector<uint32_t> served_now;  // the addresses a batch of accepts has answered at once
    std::vector<newcomer> waiters;     // asked again each 50 ms
    for (bool end = !ok; !end;) {
      const int n = ::epoll_wait(ep, got, 32, sweep_due ? 0 : waiters.empty() ? 1000 : 50);
      if (n < 0 && errno != EINTR) break;
      for (int k = 0; k < n && !end; ++k) {
        const uint64_t key = got[k].data.u64;
        if (key >= web_connection_group::first_key) {
          held.input(key, got[k].events);
        } else if (key == UINT32_MAX) {
          end = true;
        } else {
          // The queued connections are taken a batch at a time, and of each address only the first
          // of a batch is answered at once; the others wait, their requests queued, among the
          // thread's held connections, served in the rounds after as their input shows. A burst
          // from one address then keeps a newcomer behind it in the listen queue for the accepts
          // alone, not for each of its requests; while more are queued the socket stays ready, and
          // an idle thread takes the next batch meanwhile.
          const auto& l = a.listeners[key];
          served_now.clear();
          for (int taken = 0; taken < accept_batch; ++taken) {
            std::unique_ptr<web_connection> c;
            const accepted outcome = accept_one(a.ranges, l.first, l.second, c, &a.accept_order, &waiters);
            if (outcome == accepted::none) break;
            if (outcome != accepted::taken) continue;
            const uint32_t from = c->admission.address();
            if (std::find(served_now.begin(), served_now.end(), from) != served_now.end()) {
              held.hold(std::move(c));
              continue;
            }
            served_now.push_back(from);
            held.add(std::move(c));
          }
        }
      }
      if (!waiters.empty()) admit_waiting(waiters, [&](std::unique_ptr<web_connection> c) { held.add(std::move(c)); });
      const uint32_t now = uint32_t(std::time(nullptr));
      if (now != swept || sweep_due) {
        sweep_due = held.sweep();
        swept = now;
      }
    }
  }  // the held connections go to the poll set, where the next pass finds them
  if (ep >= 0) ::close(ep);
  accept_loop_done(arg);
}

// Threads accepting for a pass: a few, each holding many connections, so that under load each
// finds its next request ready instead of sleeping and being woken for it (a wake-up costs about
// as much as a reply); requests that may take long go to the pool's other workers.
uint32_t accept_loop_count() { return std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u); }

// Starts the pass's accepting threads on the pool; answers null when none could start (the
// listener then accepts itself).
accept_loops_ref start_accept_loops(kx::ThreadpoolDynamic& pool, const web_binding_set& set) {
  auto a = std::make_shared<accept_loops>();
  a->ranges = set.ranges;
  a->pool = &pool;
  for (const auto& b : set.bindings) {
    if (b->kind == web_kind_trap || b->socket == platform::invalid_socket) continue;
    const int d = ::fcntl(b->socket, F_DUPFD_CLOEXEC, 0);
    if (d < 0) return nullptr;
    a->listeners.emplace_back(d, b->kind);
  }
  if (a->listeners.empty()) return nullptr;
  a->ending = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (a->ending < 0) return nullptr;
  for (uint32_t i = 0, n = accept_loop_count(); i < n; ++i) {
    auto item = make_http_threadwork(accept_loop, new accept_loops_ref(a), accept_loop_done);
    {
      std::lock_guard<std::mutex> g(a->lock);
      ++a->running;
    }
    bool queued = false;
    try {
      queued = pool.try_submitwork(item, 0);
    } catch (const std::exception&) {
    }
    item.reset();  // an item the pool did not take counts itself off here
    if (!queued) break;
  }
  {
    std::lock_guard<std::mutex> g(a->lock);
    if (a->running > 0) return a;
  }
  return nullptr;
}

// Ends the accepting threads: each finishes (and parks) the connection in hand, then leaves. A
// thread still busy after the wait ends on its own later without touching this pass's sockets.
void end_accept_loops(accept_loops& a) {
  const uint64_t one = 1;
  (void)!::write(a.ending, &one, sizeof one);
  std::unique_lock<std::mutex> g(a.lock);
  a.ended.wait_for(g, std::chrono::seconds(10), [&] { return a.running == 0; });
}

}  // namespace

namespace {

// What bind_ahead bound, for the pass of its tree.
struct bound_ahead {
  const xml_obj* config = nullptr;
  web_binding_set set;
  MemQ messages{4080};
  unsigned traps = 0;
};
std::unique_ptr<bound_ahead>& the_bound_ahead() {
  static std::unique_ptr<bound_ahead> b;
  return b;
}

}  // namespace

namespace web_listener {

void bind_ahead(const xml_obj* config) {
  raise_descriptor_limit();
  auto b = std::make_unique<bound_ahead>();
  b->config = config;
  const auto& hooks = web_listener_hooks_get();
  if (hooks.setup) b->traps = hooks.setup(config, b->messages, b->set);
  the_bound_ahead() = std::move(b);
}

int run(kx::ThreadpoolDynamic& pool, platform::event* reload, const xml_obj* config, platform::event* stop) {
  raise_descriptor_limit();
  MemQ messages(4080);
  web_binding_set set;
  const auto& hooks = web_listener_hooks_get();
  unsigned traps = 0;
  if (std::unique_ptr<bound_ahead> ahead = std::move(the_bound_ahead()); ahead && ahead->config == config) {
    set = std::move(ahead->set);
    messages.transfer(ahead->messages, ahead->messages.count());
    traps = ahead->traps;
  } else if (hooks.setup) {
    traps = hooks.setup(config, messages, set);
  }
  snmp_trap_listener_active.exchange(traps > 0);
  uint16_t https_port = 0;
  for (const auto& b : set.bindings)
    if (b->kind == web_kind_https && b->socket != platform::invalid_socket && !https_port) https_port = b->port;
  web_https_bound_port.store(https_port);
  if (!messages.empty()) {
    const std::string text = messages.to_string();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("---------------------------------------------\n", stdout);
    std::fflush(stdout);
  }
  web_connections_set_pool(&pool);
  const accept_loops_ref loops = start_accept_loops(pool, set);
  std::unique_ptr<char[]> datagram_buffer;
  std::vector<pollfd> pfds;
  for (;;) {
    pfds.clear();
    pfds.push_back({reload ? reload->wait_fd() : -1, POLLIN, 0});
    pfds.push_back({stop ? stop->wait_fd() : -1, POLLIN, 0});
    // The accepting threads take the TCP sockets; this thread keeps the datagrams.
    for (const auto& b : set.bindings) pfds.push_back({loops && b->kind != web_kind_trap ? -1 : b->socket, POLLIN, 0});
    const int r = ::poll(pfds.data(), pfds.size(), 5000);
    if ((reload && reload->is_set()) || (stop && stop->is_set())) break;
    refusal_report_tick();
    if (r <= 0) continue;
    for (size_t i = 0; i < set.bindings.size(); ++i) {
      if (!pfds[i + 2].revents) continue;
      web_binding& b = *set.bindings[i];
      if (b.kind == web_kind_trap)
        web_listener_datagram(pool, set.ranges, b, datagram_buffer);
      else
        web_listener_accept(set.ranges, b);
    }
  }
  web_https_bound_port.store(0);
  web_connections_set_pool(nullptr);
  if (loops) end_accept_loops(*loops);
  return 0;
}

}  // namespace web_listener
