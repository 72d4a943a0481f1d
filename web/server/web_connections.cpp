#include "web/server/web_connections.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/epoll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/client_log.h"
#include "base/crash_record.h"
#include "base/log_line.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/socket.h"
#include "base/tls_socket.h"
#include "platform/socket.h"
#include "config/runtime_event_switches.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/send_stall.h"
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

struct admissions {
  std::mutex lock;
  std::unordered_map<uint32_t, uint32_t> per_address;  // guarded by lock
  size_t total = 0;                                     // guarded by lock
  uint32_t total_limit = 0, address_limit = 0;         // guarded by lock; 0: the default
  // Bytes of requests still arriving, per address and in all, and their bounds (0: the default).
  std::unordered_map<uint32_t, uint64_t> arriving;  // guarded by lock
  uint64_t arriving_total = 0;                       // guarded by lock
  uint64_t arriving_limit = 0, arriving_address_limit = 0;  // guarded by lock
  uint32_t arriving_said = 0, arriving_refused = 0;  // guarded by lock: the last warning, refusals since
  uint32_t places_said = 0, places_refused = 0;      // the same for connections refused a place
  uint32_t stalled_said = 0, stalled_cut = 0;        // the same for stalled replies cut to make room
  // Idle connections the holders are to close, oldest first, to make room (each close claims one).
  std::atomic<uint32_t> shed_wanted{0};
  // holding[k]: how many addresses hold k places; most: the largest such k (kept as counts change).
  std::vector<uint32_t> holding;  // guarded by lock
  uint32_t most = 0;              // guarded by lock
  // Connections offered as idle (web_admission::offer_idle) or with a reply waiting for the socket
  // (offer_stalled), each kind by when they were offered, and the socket and freshness of each;
  // taken: those closed for a newcomer whose holders have not yet withdrawn them (their places
  // already given back).
  struct offer {
    int fd;
    bool fresh;
    int64_t since_ms;
    bool sending;
  };
  std::set<std::pair<int64_t, const web_admission*>> idle_order;     // guarded by lock
  std::set<std::pair<int64_t, const web_admission*>> sending_order;  // guarded by lock
  std::unordered_map<const web_admission*, offer> offers;        // guarded by lock
  std::unordered_set<const web_admission*> taken;                 // guarded by lock
  // Addresses whose stalled reply was cut for a newcomer, by when (steady_ms), and the same oldest
  // first, kept for stalled_cut_rest_ms.
  std::unordered_map<uint32_t, int64_t> cut_at;       // guarded by lock
  std::deque<std::pair<int64_t, uint32_t>> cut_order;  // guarded by lock
  uint32_t idle_said = 0, idle_closed = 0;  // the warning of idle connections closed for newcomers
  uint32_t timed_out_said = 0, timed_out = 0;  // the warning of requests answered 408
  uint32_t waiting = 0;  // guarded by lock: newcomers waiting for a reply to count as stalled
};

// Whether a warning of a condition that repeats is due, counting this time in `since`: at the
// first, then at most once a minute; said holds when it last was. The caller holds the lock.
bool warning_due(uint32_t& said, uint32_t& since) {
  ++since;
  const uint32_t now = uint32_t(std::time(nullptr));
  if (said && now - said < 60) return false;
  said = now;
  return true;
}

int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The last places, kept for addresses that hold fewer than web_reserve_each connections.
uint32_t reserve_of(uint32_t total) { return std::max<uint32_t>(total / 16, 1); }

admissions& the_admissions() {
  static admissions* a = new admissions;
  return *a;
}

// An address's count of places moves from had to had + 1 or had - 1. The caller holds the lock.
void recount_holding_locked(admissions& a, uint32_t had, uint32_t now) {
  if (a.holding.size() <= std::max(had, now)) a.holding.resize(std::max(had, now) + 1);
  if (had) --a.holding[had];
  if (now) ++a.holding[now];
  if (now > a.most) a.most = now;
  while (a.most && a.holding[a.most] == 0) --a.most;
}

// From the descriptor limit as it is when the first connection comes (the listener has raised it),
// or when the limits are set back to the default. In all a third of it, with the sixteenth past the
// top that newcomers may be given: each connection holds its socket and, while it sends a large
// file, a descriptor of that file, and the last third is the rest of the service's. Per address an
// eighth of half of it, as many as one address could always hold, so that the clients behind one
// router lose nothing.
struct default_limits {
  uint32_t total = 0, per_address = 0;
};
std::atomic<uint64_t> default_limits_known{0};  // per_address << 32 | total; 0: not yet worked out
default_limits default_limits_now() {
  if (const uint64_t known = default_limits_known.load(std::memory_order_relaxed))
    return {uint32_t(known), uint32_t(known >> 32)};
  rlimit r{};
  const uint64_t fds = ::getrlimit(RLIMIT_NOFILE, &r) == 0 ? uint64_t(r.rlim_cur) : 1024;
  const default_limits d{uint32_t(std::clamp<uint64_t>(fds * 16 / 51, 16, 16384)),
                         std::max<uint32_t>(uint32_t(std::clamp<uint64_t>(fds / 2, 16, 16384) / 8), 8)};
  default_limits_known.store(uint64_t(d.per_address) << 32 | d.total, std::memory_order_relaxed);
  return d;
}
uint32_t default_total_limit() { return default_limits_now().total; }

// The cap of one address while `open` of `total` places are taken: `each` up to half the total, then
// falling in step with the room left to the floor, so that addresses that fill their caps leave
// about a third of the places free (eight of them: a twelfth each).
uint32_t address_cap(uint32_t each, uint32_t total, size_t open) {
  const uint32_t half = total / 2;
  if (open <= half || total <= half) return each;
  const uint64_t room = total - std::min<size_t>(open, total);
  const uint64_t cap = uint64_t(each) * room / (total - half);
  return uint32_t(std::max<uint64_t>(cap, std::min(each, web_address_floor)));
}

std::string dotted(uint32_t address) {
  in_addr a{htonl(address)};
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// A connection refused a place, all places of its address taken (holds of them) or every place in
// all: said at the first refusal and then at most once a minute, with the count since. The caller
// holds the lock.
void places_refused_locked(admissions& a, uint32_t address, uint32_t holds, bool all_taken, uint32_t total) {
  if (!warning_due(a.places_said, a.places_refused)) return;
  if (!all_taken)
    service_logger()->warn("web server: connections closed unanswered, {} since the last such line, the latest from {}: "
                           "that address holds {} connections, as many as one address may hold while {} of {} are "
                           "open",
                           a.places_refused, dotted(address), holds, a.total, total);
  else
    service_logger()->warn("web server: connections closed unanswered, {} since the last such line, the latest from {}: "
                           "all {} connections the server holds at most are open",
                           a.places_refused, dotted(address), total);
  a.places_refused = 0;
}

// A place moves from an address (it held had) back to the table. The caller holds the lock.
void release_place_locked(admissions& a, uint32_t address) {
  --a.total;
  auto it = a.per_address.find(address);
  if (it == a.per_address.end()) return;
  recount_holding_locked(a, it->second, it->second - 1);
  if (--it->second == 0) a.per_address.erase(it);
}

// Milliseconds a kept-alive connection offered as idle may still be its client's between a reply
// and its next request (a round trip away, however loaded the machine): closing it then would end
// a request already on its way.
constexpr int64_t kept_young_ms = 1000;

// Closes the connection offered longest as idle, its place then free for a newcomer from `to`;
// false when none may be closed. One whose socket holds unread input has a request coming and is
// passed over, and one with no request line whole until a second after it was first offered: a
// client sends its request right behind its handshake, and its line at once. A kept-alive one
// offered within the last second may be its client's between a reply and its next request (a
// round trip away): it is closed only for a newcomer whose address (holding `holds`) holds at
// least two fewer than its own, so that clients holding a few connections each cannot take one
// another's between requests, while a crowd that keeps its many connections young does not keep a
// newcomer out. Shutting the socket down ends it for the client (a plain end, as an idle
// keep-alive connection's) and wakes its holder, which closes it once it withdraws the offer.
// soon, when given, is set when one was passed over only for its youth: it may be closed within a
// second. The caller holds the lock.
bool close_idle_locked(admissions& a, uint32_t to, uint32_t holds, uint32_t total, bool* soon = nullptr) {
  const int64_t now = steady_ms();
  size_t looked = 0;
  for (auto it = a.idle_order.begin(); it != a.idle_order.end() && looked < 64; ++looked) {
    const web_admission* v = it->second;
    const admissions::offer& o = a.offers.at(v);
    int unread = 0;
    const bool young = now - o.since_ms < kept_young_ms;
    const auto theirs = a.per_address.find(v->address());
    if (::ioctl(o.fd, FIONREAD, &unread) == 0 && unread > 0) {
      ++it;
      continue;
    }
    if (young && (o.fresh || theirs == a.per_address.end() || holds + 2 > theirs->second)) {
      if (soon) *soon = true;
      ++it;
      continue;
    }
    ::shutdown(o.fd, SHUT_RDWR);
    const uint32_t from = v->address();
    a.offers.erase(v);
    it = a.idle_order.erase(it);
    a.taken.insert(v);
    release_place_locked(a, from);
    if (warning_due(a.idle_said, a.idle_closed)) {
      service_logger()->warn("web server: idle connections closed to make room for new clients, {} since the last "
                             "such line, the latest from {} for a client from {}: all {} connections the server "
                             "holds at most were open",
                             a.idle_closed, dotted(from), dotted(to), total);
      a.idle_closed = 0;
    }
    return true;
  }
  return false;
}

// Milliseconds an address whose stalled reply was cut for a newcomer has none cut for itself: the
// client that reopens what was cut would otherwise cut another's in turn, and a crowd of such
// clients would cycle its places faster than any of them stalls, leaving none to cut for a
// newcomer that reads.
constexpr int64_t stalled_cut_rest_ms = 10000;

// Whether a stalled reply of address was cut for a newcomer within stalled_cut_rest_ms. The caller
// holds the lock.
bool cut_lately_locked(admissions& a, uint32_t address) {
  const int64_t now = steady_ms();
  while (!a.cut_order.empty() && now - a.cut_order.front().first >= stalled_cut_rest_ms) {
    const auto [when, from] = a.cut_order.front();
    a.cut_order.pop_front();
    if (const auto it = a.cut_at.find(from); it != a.cut_at.end() && it->second == when) a.cut_at.erase(it);
  }
  return a.cut_at.count(address) != 0;
}

// Makes the close of socket fd a reset: a reply cut short leaves no unsent bytes for the system to
// keep offering a peer that never takes them, and its client learns of the end at once.
void reset_on_close(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// A stalled reply cut to make room: its client loses the rest, so it is said at the first and then at
// most once a minute, with the count since. The caller holds the lock.
void stalled_cut_locked(admissions& a, uint32_t address, uint32_t silent_s, uint32_t total) {
  if (!warning_due(a.stalled_said, a.stalled_cut)) return;
  service_logger()->warn("web server: replies cut short to make room, {} since the last such line, the latest to {}: "
                         "its client had read nothing for {} s while {} of the {} connections the server holds at "
                         "most were open",
                         a.stalled_cut, dotted(address), silent_s, a.total, total);
  a.stalled_cut = 0;
}

// Cuts the reply offered for it (web_admission::offer_stalled) whose client has taken nothing for
// longest, if for web_send_stall_ms at least, its place then free for a newcomer; false when none
// has (soon, when given, is set when some reply waits for the socket all the same: its client may
// be seen to read nothing within a second, or its reply end and the connection fall idle). A reply
// is offered afresh each time the socket takes more, so the longest offered are the likeliest
// stalled: the first 64 are asked. Shutting its socket down wakes its holder, which closes it with
// a reset (reset_on_close). The caller holds the lock.
bool close_stalled_locked(admissions& a, uint32_t total, bool* soon = nullptr) {
  const web_admission* worst = nullptr;
  int64_t longest = web_send_stall_ms - 1;
  size_t looked = 0;
  if (soon && !a.sending_order.empty()) *soon = true;
  for (auto it = a.sending_order.begin(); it != a.sending_order.end() && looked < 64; ++it, ++looked) {
    const int64_t ms = send_stalled_ms(a.offers.at(it->second).fd);
    if (ms > longest) {
      longest = ms;
      worst = it->second;
    }
  }
  if (!worst) return false;
  const admissions::offer o = a.offers.at(worst);
  reset_on_close(o.fd);
  ::shutdown(o.fd, SHUT_RDWR);
  stalled_cut_locked(a, worst->address(), uint32_t(longest / 1000), total);
  const int64_t now = steady_ms();
  a.cut_at[worst->address()] = now;
  a.cut_order.emplace_back(now, worst->address());
  a.sending_order.erase({o.since_ms, worst});
  a.offers.erase(worst);
  a.taken.insert(worst);
  release_place_locked(a, worst->address());
  return true;
}

}  // namespace

web_admission::web_admission(uint32_t address, bool may_wait) : address_(address) {
  admissions& a = the_admissions();
  std::lock_guard<std::mutex> g(a.lock);
  admit_locked(may_wait);
}

bool web_admission::try_again(bool last) {
  admissions& a = the_admissions();
  std::lock_guard<std::mutex> g(a.lock);
  if (held_) return true;
  if (waiting_) --a.waiting;
  waiting_ = false;
  admit_locked(!last);
  return held_;
}

void web_admission::admit_locked(bool may_wait) {
  admissions& a = the_admissions();
  const uint32_t address = address_;
  const uint32_t total = a.total_limit ? a.total_limit : default_total_limit();
  const uint32_t each = a.address_limit      ? a.address_limit
                        : a.total_limit      ? std::max<uint32_t>(total / 8, 8)
                                             : default_limits_now().per_address;
  const uint32_t reserve = reserve_of(total);
  // Into the reserve once this one is seen to: the holders shed their oldest idle connections down
  // to well below it. Worked out from the places taken after the decision, so that a refused
  // newcomer does not make them shed one more than that.
  const auto want_shed = [&] {
    if (a.total < total - reserve) return;
    const uint32_t want = uint32_t(a.total - (total - 2 * reserve));
    uint32_t had = a.shed_wanted.load();
    while (had < want && !a.shed_wanted.compare_exchange_weak(had, want)) {
    }
  };
  struct on_return {
    const decltype(want_shed)& run;
    ~on_return() { run(); }
  } const shed_after{want_shed};
  uint32_t& n = a.per_address[address];
  const auto admit = [&] {
    recount_holding_locked(a, n, n + 1);
    ++n;
    ++a.total;
    held_ = true;
  };
  if (a.total >= total) {
    // Every place taken, while some address holds at least two more than this one: a place past the
    // top is this one's at once, and the holders shed their oldest idle back below it within a
    // second. How fast others take the places shed then does not keep it waiting. Past that, a reply
    // whose client reads nothing is no reply in progress: it is cut for this one, unless one of this
    // address was cut lately.
    bool soon = false;
    const bool may_cut = n < web_reserve_each && !cut_lately_locked(a, address);
    if (n < web_reserve_each &&
        (close_idle_locked(a, address, n, total, &soon) || (n + 2 <= a.most && a.total < total + reserve) ||
         (may_cut && close_stalled_locked(a, total, &soon)))) {
      admit();
      return;
    }
    if (n == 0) a.per_address.erase(address);
    // A reply waiting for the socket may count as stalled within web_send_stall_ms, or end and leave
    // its connection idle, and a kept-alive connection too young to close will not be so for long:
    // either may then be closed for this one, which waits for that rather than be refused, within
    // the places past the top so that waiting newcomers hold no more descriptors than those places
    // would. Whether its client's window had closed yet when first asked does not tell: a reply
    // may still be leaving, or lie whole in the system's buffers, a moment after it began.
    if (may_wait && may_cut && soon && a.total + a.waiting < total + reserve) {
      waiting_ = true;
      ++a.waiting;
      return;
    }
    places_refused_locked(a, address, 0, true, total);
    return;
  }
  const bool in_reserve = a.total >= total - reserve;
  const uint32_t cap = in_reserve ? std::min(each, web_reserve_each) : address_cap(each, total - reserve, a.total);
  if (n >= cap) {
    const uint32_t holds = n;
    if (n == 0) a.per_address.erase(address);
    places_refused_locked(a, address, holds, false, total);
    return;
  }
  admit();
}

web_admission::~web_admission() { give_back(); }

web_connection::~web_connection() { admission.withdraw_idle(); }

namespace {

// Moves an address's count of arriving bytes from had to now. The caller holds the table's lock.
void recount_arriving_locked(admissions& a, uint32_t address, uint64_t had, uint64_t now) {
  a.arriving_total = a.arriving_total - had + now;
  uint64_t& mine = a.arriving[address];
  mine = mine - had + now;
  if (mine == 0) a.arriving.erase(address);
}

}  // namespace

bool web_admission::hold_arriving(uint64_t queued) {
  const uint64_t bytes = queued > web_arriving_free ? queued - web_arriving_free : 0;
  if (bytes == arriving_) return true;
  admissions& a = the_admissions();
  std::lock_guard<std::mutex> g(a.lock);
  if (bytes > arriving_) {
    const uint64_t total = a.arriving_limit ? a.arriving_limit : web_arriving_total;
    const uint64_t each = a.arriving_address_limit ? a.arriving_address_limit : web_arriving_per_address;
    const auto it = a.arriving.find(address_);
    const uint64_t mine = (it == a.arriving.end() ? 0 : it->second) - arriving_ + bytes;
    if (mine > each || a.arriving_total - arriving_ + bytes > total) {
      // Said at the first refusal and then at most once a minute, with the count since.
      if (warning_due(a.arriving_said, a.arriving_refused)) {
        service_logger()->warn("web server: connections refused with 503 \"Service Unavailable\", {} since the last "
                               "such line, the latest from {}: requests still arriving would hold {} KiB from that "
                               "address (at most {} KiB) and {} KiB in all (at most {} KiB)",
                               a.arriving_refused, dotted(address_), mine >> 10, each >> 10,
                               (a.arriving_total - arriving_ + bytes) >> 10, total >> 10);
        a.arriving_refused = 0;
      }
      return false;
    }
  }
  recount_arriving_locked(a, address_, arriving_, bytes);
  arriving_ = bytes;
  return true;
}

void web_admission::give_back() {
  withdraw_idle();
  if (!held_ && !arriving_ && !waiting_) return;
  admissions& a = the_admissions();
  std::lock_guard<std::mutex> g(a.lock);
  if (waiting_) --a.waiting;
  waiting_ = false;
  if (arriving_) recount_arriving_locked(a, address_, arriving_, 0);
  arriving_ = 0;
  if (!held_) return;
  held_ = false;
  release_place_locked(a, address_);
}

void web_admission::offer_idle(int fd, bool fresh, int64_t since_ms) {
  if (!held_ || fd < 0 || offered_) return;  // an offer stands until it is withdrawn
  admissions& a = the_admissions();
  std::lock_guard<std::mutex> g(a.lock);
  const int64_t since = since_ms ? since_ms : steady_ms();
  a.offers[this] = {fd, fresh, since, false};
  a.idle_order.emplace(since, this);
  offered_ = true;
  offered_at_ = since;
}

void web_admission::offer_stalled(int fd) {
  if (!held_ || fd < 0 || offered_) return;
  admissions& a = the_admissions();
  std::lock_guard<std::mutex> g(a.lock);
  const int64_t since = steady_ms();
  a.offers[this] = {fd, false, since, true};
  a.sending_order.emplace(since, this);
  offered_ = true;
  offered_at_ = since;
}

bool web_admission::withdraw_idle() {
  if (!offered_) return true;
  offered_ = false;
  admissions& a = the_admissions();
  std::lock_guard<std::mutex> g(a.lock);
  if (a.taken.erase(this)) {
    held_ = false;  // given back when it was taken
    return false;
  }
  const admissions::offer& o = a.offers.at(this);
  (o.sending ? a.sending_order : a.idle_order).erase({o.since_ms, this});
  a.offers.erase(this);
  return true;
}

web_admission::web_admission(web_admission&& o) noexcept { *this = std::move(o); }

web_admission& web_admission::operator=(web_admission&& o) noexcept {
  if (this != &o) {
    give_back();
    o.withdraw_idle();
    address_ = o.address_;
    held_ = o.held_;
    waiting_ = o.waiting_;
    arriving_ = o.arriving_;
    o.held_ = false;
    o.waiting_ = false;
    o.arriving_ = 0;
  }
  return *this;
}

void web_connections_set_arriving_limits(uint64_t total, uint64_t per_address) {
  admissions& a = the_admissions();
  std::lock_guard<std::mutex> g(a.lock);
  a.arriving_limit = total;
  a.arriving_address_limit = per_address;
}

void web_connections_set_limits(uint32_t total, uint32_t per_address) {
  admissions& a = the_admissions();
  std::lock_guard<std::mutex> g(a.lock);
  a.total_limit = total;
  a.address_limit = per_address;
  a.places_said = a.places_refused = 0;
  a.idle_said = a.idle_closed = 0;
  a.stalled_said = a.stalled_cut = 0;
  a.cut_at.clear();
  a.cut_order.clear();
  a.timed_out_said = a.timed_out = 0;
  if (total == 0) default_limits_known = 0;
}

bool web_admission::give_back_to_shed() {
  admissions& a = the_admissions();
  if (a.shed_wanted.load(std::memory_order_relaxed) == 0) return false;
  if (!withdraw_idle()) return true;  // closed for a newcomer meanwhile: its place is free already
  std::lock_guard<std::mutex> g(a.lock);
  const uint32_t total = a.total_limit ? a.total_limit : default_total_limit();
  if (a.total + 2 * reserve_of(total) <= total) {
    a.shed_wanted = 0;
    return false;
  }
  uint32_t had = a.shed_wanted.load();
  while (had > 0 && !a.shed_wanted.compare_exchange_weak(had, had - 1)) {
  }
  if (had == 0) return false;
  if (arriving_) recount_arriving_locked(a, address_, arriving_, 0);
  arriving_ = 0;
  if (held_) release_place_locked(a, address_);
  held_ = false;
  return true;
}

size_t web_connections_open() {
  admissions& a = the_admissions();
  std::lock_guard<std::mutex> g(a.lock);
  return a.total;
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
  std::atomic<uint32_t> first_byte_limit{20};
  std::atomic<uint32_t> head_limit{20};
  std::atomic<uint32_t> send_limit{60};
  std::atomic<uint32_t> linger_limit{30};
  std::atomic<uint32_t> linger_silence{5};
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
  bool out = false;     // output is pending: waits for the socket to take it, reading nothing
  bool watch_out = false;  // an accepting thread's epoll registration waits for output, not input
  uint32_t scanned = 0; // bytes at the front already searched for the end of a head
  uint32_t need = 0;    // the whole length once a head with a Content-Length is known
  bool head_seen = false;
  bool line_seen = false;  // the request line is whole (and the parser takes it)
  bool lingering = false;  // its sending ended, it drops what still comes (web_connection::linger)
  int64_t no_line_since = 0;  // when it was first offered with no request line whole (steady_ms)
  http_chunk_scan chunks;  // a chunked body's scan, resumed as it arrives
};

// The connection's last reply has left: it ends its sending, so the client reads the reply's end,
// and from now on drops what still comes.
void begin_linger(waiting& w, uint32_t now) {
  web_connection& c = *w.c;
  c.io->end_sending();
  c.io->recv_queue.discard(c.io->recv_queue.count());
  c.admission.hold_arriving(0);
  c.io->Reset(1);
  c.linger_since = now;
  w.lingering = true;
  w.ready = w.out = false;
}

// Reads and drops what a lingering connection's peer sends, at most 1 MiB a turn so that one fast
// sender does not keep the set's thread from the others; false once the peer has ended its sending
// or the connection failed.
bool drop_input(web_connection& c) {
  char scratch[16384];
  for (int i = 0; i < 64; ++i) {
    const ssize_t n = ::recv(c.io->socket(), scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) {
      c.io->Reset(1);
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  return true;
}

// An HTTP/1.1 client that asked ("Expect: 100-continue") is told once that its body is awaited, so
// it need not wait out a timer of its own before it sends it; what the socket does not take now
// stays pending output, ahead of the reply.
void tell_continue(web_connection& c) {
  if (c.continued) return;
  c.continued = true;
  c.io->send_queue.append("HTTP/1.1 100 Continue\r\n\r\n");
  c.io->flush_output();
}

// http_request_ready, telling a client that waits for it to send its body.
bool ready_or_continue(web_connection& c, uint32_t* need = nullptr, http_chunk_scan* scan = nullptr) {
  bool expects_continue = false;
  if (http_request_ready(c.io->recv_queue, c.prev_post, need, scan, &expects_continue)) return true;
  if (expects_continue) tell_continue(c);
  return false;
}

// Whether w's queue holds a whole request, looking only at what arrived since the last check, so
// a head that trickles in byte by byte costs linear time, not quadratic.
bool check_ready(waiting& w) {
  const MemQ& q = w.c->io->recv_queue;
  if (q.empty()) return false;
  if (w.need) return q.count() >= w.need;
  if (w.head_seen) return ready_or_continue(*w.c, &w.need, &w.chunks);
  const uint32_t from = w.scanned;
  const bool head_end = http_queue_find(q, from > 3 ? from - 3 : 0, "\r\n\r\n") >= 0;
  w.scanned = q.count();
  char first = 0;
  q.peek(&first, 1, 0);
  if (!head_end && first != '\r') {
    // Without the end of a head only a request line the parser refuses or the limits can make it
    // ready. The line's end is searched for in the new bytes only, until it is found.
    if (!w.line_seen) {
      const int64_t eol = http_queue_find(q, from > 1 ? from - 1 : 0, "\r\n");
      if (eol >= 0) {
        if (http_request_line_refused(q, 0, uint32_t(eol))) return true;
        w.line_seen = true;
      } else if (http_request_line_start_refused(q, from, q.count())) {
        return true;  // what the line holds so far no request line may: refused at once
      }
    }
    if (q.count() <= http_max_request_line + 1) return false;
    const int64_t eol = http_queue_find(q, 0, "\r\n");
    if (eol < 0 || eol > int64_t(http_max_request_line)) return true;
    return q.count() - uint32_t(eol) > http_max_header_block + 4;
  }
  w.head_seen = head_end;
  return ready_or_continue(*w.c, &w.need, &w.chunks);
}

// A request answered 408 "Request Timeout": said at the first and then at most once a minute, with
// the count since, so that clients that trickle cannot flood the log.
void timed_out_said(uint32_t address, const std::string& why) {
  admissions& a = the_admissions();
  std::lock_guard<std::mutex> g(a.lock);
  if (!warning_due(a.timed_out_said, a.timed_out)) return;
  service_logger()->warn("web server: requests answered 408 \"Request Timeout\" and their connections closed, {} since "
                         "the last such line, the latest from {}: {}",
                         a.timed_out, dotted(address), why);
  a.timed_out = 0;
}

// Whether a waiting connection has outstayed its limits: it is then to be closed, a request under
// way answered 408 first (never waiting: a peer that does not read its 408 only loses it).
bool outstayed(waiting& w, uint32_t now, const connection_set& s) {
  web_connection& c = *w.c;
  wsTcp& io = *c.io;
  if (w.lingering)
    return int64_t(now) - int64_t(c.linger_since) >= int64_t(s.linger_limit.load()) ||
           int64_t(now) - int64_t(io.last_activity()) >= int64_t(s.linger_silence.load());
  // A reply the client does not take: closed once no byte of it has left for the send limit.
  if (io.pending_output()) return int64_t(now) - int64_t(io.last_write()) > int64_t(s.send_limit.load());
  // Signed: a read may have stamped the connection a second later than `now`.
  const int64_t silent = int64_t(now) - int64_t(io.last_activity());
  // A connection that never sent a byte holds a descriptor for nothing: it goes soon.
  if (!c.heard && silent > int64_t(s.first_byte_limit.load())) return true;
  if (w.ready) return false;
  // A request (or TLS handshake) under way runs against the clock from its first byte, so a client
  // that trickles a byte now and then cannot hold its place for the idle limit.
  const auto* tls = c.tls ? dynamic_cast<const wsSSL*>(&io) : nullptr;
  const bool under_way = !io.recv_queue.empty() || (tls && !tls->handshake_done());
  if (!under_way) c.began = 0;
  else if (!c.began) c.began = now;
  // A finished handshake is no request: its first one must come as soon as a first byte must.
  if (!under_way && !c.requested && silent > int64_t(s.first_byte_limit.load())) return true;
  bool late = silent > int64_t(s.idle_limit.load());
  std::string why;
  if (late) {
    why = "nothing came for " + std::to_string(silent) + " s in the middle of its request";
  } else if (c.began) {
    const int64_t taken = int64_t(now) - int64_t(c.began);
    const int64_t head_limit = s.head_limit.load();
    if (taken > head_limit) {
      // Past the head's time only a body may still be coming, and only as fast as it must.
      const bool head_whole = w.head_seen || w.need || http_queue_find(io.recv_queue, 0, "\r\n\r\n") >= 0;
      late = !head_whole || taken > head_limit + int64_t(io.recv_queue.count() / web_min_body_rate);
      why = !head_whole ? "its head was not whole " + std::to_string(head_limit) + " s after its first byte"
                        : "its body came slower than " + std::to_string(web_min_body_rate) + " bytes a second";
    }
  }
  if (!late) return false;
  io.set_no_wait(true);
  if (!io.recv_queue.empty()) {
    http_send_short_reply(io, 408, "Request Timeout");
    timed_out_said(c.admission.address(), why);
  }
  return true;
}

// Counts the bytes w's receive queue holds against the bounds of requests still arriving; false when
// that is refused: the connection has then been answered 503 and is to be closed.
bool count_arriving(waiting& w) {
  web_connection& c = *w.c;
  if (c.admission.hold_arriving(c.io->recv_queue.count())) return true;
  c.io->set_no_wait(true);
  http_send_short_reply(*c.io, 503, "Service Unavailable");
  return false;
}

// An idle keep-alive connection: nothing under way, nothing to send, no request waiting.
bool idle_kept(const waiting& w) {
  const web_connection& c = *w.c;
  if (w.ready || w.out || !c.heard || c.deferred || !c.io->recv_queue.empty() || c.io->pending_output()) return false;
  const auto* tls = c.tls ? dynamic_cast<const wsSSL*>(c.io.get()) : nullptr;
  return !tls || tls->handshake_done();
}

// Offers w's connection for a newcomer to close (web_admission::offer_idle) when it waits for its
// next request, or has sent no request line whole (nothing at all, when new), timed from when it was
// first so offered, and one whose reply waits for the socket to be cut should its client take
// nothing (offer_stalled); the holder withdraws the offer before it touches the connection.
void offer_if_idle(waiting& w) {
  web_connection& c = *w.c;
  if (w.lingering || w.ready) return;
  if (c.io->pending_output()) {
    c.admission.offer_stalled(c.io->socket());  // cut only once its client is seen to read nothing
    return;
  }
  if (c.closing || w.out) return;
  if (idle_kept(w)) {
    c.admission.offer_idle(c.io->socket(), false);
    return;
  }
  // Searched afresh: a holder's scan of the queue may have begun after its bytes came.
  const bool no_line = c.io->recv_queue.empty() ? !c.heard
                                                 : !c.tls && !c.deferred && http_queue_find(c.io->recv_queue, 0, "\r\n") < 0;
  if (!no_line) return;
  if (!w.no_line_since) w.no_line_since = steady_ms();
  c.admission.offer_idle(c.io->socket(), true, w.no_line_since);
}

// Closes a waiting connection now (its offer withdrawn while the socket is still open).
void close_waiting(web_connection& c) {
  c.admission.withdraw_idle();
  c.io->Reset(0);
}

// Since when (milliseconds of now_s's clock) a connection has given its client nothing, when it may
// be shed to make room: an idle keep-alive since its last activity, once it has been offered as idle
// for kept_young_ms, a reply whose client reads nothing (send_stalled_ms) since data last left for
// it. A kept-alive connection younger than that, a reply that data has left for within the last
// second, however slowly it goes, and a request under way are never shed.
std::optional<int64_t> shed_since(const waiting& w, int64_t now_ms) {
  if (idle_kept(w)) {
    const int64_t offered = w.c->admission.offered_since_ms();
    if (!offered || steady_ms() - offered < kept_young_ms) return std::nullopt;
    return int64_t(w.c->io->last_activity()) * 1000;
  }
  if (w.lingering || w.c->io->pending_output() == 0) return std::nullopt;
  const int64_t stalled = send_stalled_ms(w.c->io->socket());
  if (stalled < web_send_stall_ms) return std::nullopt;
  return now_ms - stalled;
}

// stalled_cut_locked, taking the lock.
void stalled_cut(uint32_t address, uint32_t silent_s) {
  admissions& a = the_admissions();
  std::lock_guard<std::mutex> g(a.lock);
  stalled_cut_locked(a, address, silent_s, a.total_limit ? a.total_limit : default_total_limit());
}

// Closes a holder's connections of no use to their clients (shed_since), the oldest first, while the
// table wants room (web_admission::give_back_to_shed); each is named by get(i) for i < n and closed
// by close(i). Answers how many it closed. Each gives its place back as it is claimed, not when its
// holder drops it, so a claim of another holder meanwhile sees the room made and no more are shed
// than the table wants.
template <class Get, class Close>
size_t shed_oldest(size_t n, Get get, Close close) {
  if (the_admissions().shed_wanted.load(std::memory_order_relaxed) == 0) return 0;
  using std::chrono::milliseconds, std::chrono::system_clock;
  const int64_t now_ms = std::chrono::duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::vector<std::pair<int64_t, size_t>> idle;
  for (size_t i = 0; i < n; ++i)
    if (const std::optional<int64_t> since = shed_since(get(i), now_ms)) idle.emplace_back(*since, i);
  std::sort(idle.begin(), idle.end());
  size_t closed = 0;
  for (const auto& [since, i] : idle) {
    waiting& w = get(i);
    const bool sending = w.c->io->pending_output() > 0;
    const uint32_t address = w.c->admission.address();
    if (!w.c->admission.give_back_to_shed()) {
      offer_if_idle(w);  // withdrawn to be claimed
      break;
    }
    if (sending) reset_on_close(w.c->io->socket());
    close(i);
    if (sending) stalled_cut(address, uint32_t((now_ms - since) / 1000));
    ++closed;
  }
  return closed;
}

// Takes what the socket holds without waiting; true when bytes came. Read here rather than through
// Receive, which closes at the peer's end of sending: a client that sends its request and then
// shuts its side down still gets the reply.
bool read_queued(web_connection& c) {
  wsTcp& io = *c.io;
  bool closed = false;
  const bool got = ws_recv_into(io.socket(), io.recv_queue, 1048576, closed) > 0;
  if (got) io.Reset(1);
  if (closed) c.peer_closed = true;
  return got;
}

// Queues the item on the pool without waiting; false when there is no pool or no room. The caller
// keeps the pool from going (by the set's lock, or by running on it).
bool submit(kx::ThreadpoolDynamic* pool, const std::shared_ptr<http_threadwork>& item) {
  try {
    return pool && pool->try_submitwork(item, 0);
  } catch (const std::exception&) {
    return false;
  }
}

// Hands c to a worker (null pool: it stays); on success c is empty. The caller holds the set's lock.
bool offer_locked(kx::ThreadpoolDynamic* pool, std::unique_ptr<web_connection>& c) {
  if (!pool) return false;
  web_connection* raw = c.get();
  auto item = make_http_threadwork(raw->tls ? web_connection_entry_tls : web_connection_entry, raw, free_connection);
  c.release();
  const bool queued = submit(pool, item);
  if (!queued) c.reset(static_cast<web_connection*>(item->disown()));
  return queued;
}

void rescue_held_connections();

// Writes w's pending output as far as the socket takes it; false when the connection is to end (the
// socket failed, or it was to close once its reply had left). Once it has all left, what the queue
// already holds may be the next request.
bool drain(waiting& w) {
  const int64_t left = w.c->io->flush_output();
  if (left < 0) return false;
  if (left > 0) return true;
  w.out = false;
  if (w.c->closing) {
    if (!w.c->linger || w.c->peer_closed) return false;
    begin_linger(w, now_s());
    return true;
  }
  w.ready = check_ready(w);
  return true;
}

void connection_set::run() {
  std::vector<waiting> conns;
  std::vector<pollfd> pfds;
  uint32_t shed_looked = 0;
  for (;;) {
    rescue_held_connections();
    {
      std::lock_guard<std::mutex> g(lock);
      if (stopped) break;
      for (auto& c : incoming) {
        conns.emplace_back();
        waiting& w = conns.back();
        w.c = std::move(c);
        // A parked connection may still be sending its last reply, or already hold its next request
        // (pipelining, or a worker's leftover).
        w.out = w.c->io->pending_output() > 0;
        bool ends = false;
        if (!w.out && w.c->closing) {
          ends = !w.c->linger || w.c->peer_closed;
          if (!ends) begin_linger(w, now_s());
        } else if (!w.out) {
          w.ready = check_ready(w);
        }
        // What a worker's turn read (over TLS, every request) is counted here.
        if (ends || !count_arriving(w)) {
          w.c->io->Reset(0);
          conns.pop_back();
          continue;
        }
        offer_if_idle(w);
      }
      incoming.clear();
    }
    // Once a second, as the accepting threads sweep theirs: judging a reply asks the system.
    if (const uint32_t second = now_s(); second != shed_looked) {
      shed_looked = second;
      if (shed_oldest(conns.size(), [&](size_t i) -> waiting& { return conns[i]; },
                      [&](size_t i) { close_waiting(*conns[i].c); }) > 0)
        conns.erase(std::remove_if(conns.begin(), conns.end(),
                                   [](const waiting& w) { return w.c->io->socket() == platform::invalid_socket; }),
                    conns.end());
    }
    pfds.clear();
    pfds.push_back({wake, POLLIN, 0});
    bool any_ready = false;
    for (auto& w : conns) {
      any_ready |= w.ready;
      pfds.push_back({w.ready ? -1 : w.c->io->socket(), short(w.out ? POLLOUT : POLLIN), 0});
    }
    parked = conns.size();
    ::poll(pfds.data(), pfds.size(), any_ready ? 20 : 1000);
    if (pfds[0].revents) {
      uint64_t v;
      (void)!::read(wake, &v, sizeof v);
    }
    const uint32_t now = now_s();
    // Kept connections move to the front in order, so each one is read with its own poll entry.
    size_t kept = 0;
    for (size_t i = 0; i < conns.size(); ++i) {
      waiting& w = conns[i];
      bool drop = false;
      const short revents = w.ready ? 0 : pfds[i + 1].revents;
      // Closed for a newcomer: its end is what woke it.
      if (revents && !w.c->admission.withdraw_idle()) {
        w.c->io->Reset(0);
        continue;
      }
      if (w.lingering) {
        if (revents) drop = !drop_input(*w.c);
      } else if (w.out) {
        if (revents) drop = !drain(w);
      } else if (revents && w.c->tls) {
        // The handshake's key exchange costs far more than a request: a worker takes each step, so
        // new TLS connections use every core instead of this one thread.
        w.c->heard = true;
        w.ready = true;
      } else if (revents) {
        read_queued(*w.c);
        w.c->heard = true;
        const bool whole = check_ready(w);
        if (whole) w.ready = true;
        if (!whole && w.c->peer_closed) drop = true;
        if (!drop && !count_arriving(w)) drop = true;
      }
      if (!drop && outstayed(w, now, *this)) drop = true;
      if (!drop && w.ready) {
        std::lock_guard<std::mutex> g(lock);
        // The item owns a queued connection; on a full pool it stays and is offered again.
        if (offer_locked(pool, w.c)) drop = true;
      }
      if (drop) {
        if (w.c) close_waiting(*w.c);
        continue;
      }
      if (revents) offer_if_idle(w);
      if (kept != i) conns[kept] = std::move(w);
      ++kept;
    }
    conns.erase(conns.begin() + std::ptrdiff_t(kept), conns.end());
  }
  for (auto& w : conns) close_waiting(*w.c);
  parked = 0;
}

}  // namespace

namespace {
// Starts the set's thread on first use; false when it cannot run (stopped, or no wake-up event).
bool start_locked(connection_set& s) {
  if (s.stopped) return false;
  if (!s.started) {
    s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wake < 0) return false;
    s.thread = std::thread([&s] { s.run(); });
    s.started = true;
  }
  return true;
}
}  // namespace

void web_connections_park(std::unique_ptr<web_connection> c) {
  if (c) c->wake = web_connection::seen::unknown;  // what a past wake-up saw is stale by its next turn
  connection_set& s = the_set();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (!start_locked(s)) return;  // c closes its socket
    s.incoming.push_back(std::move(c));
  }
  wake_up(s);
}

namespace {

// A client sends its request (or TLS hello) right behind its handshake, so it is usually queued by
// the accept: true when a worker can start on it at once, sparing the poll set's round and wake-up.
bool ready_at_accept(web_connection& c) {
  wsTcp& io = *c.io;
  if (c.tls) {
    char b;
    return c.heard = ::recv(io.socket(), &b, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  if (read_queued(c)) c.heard = true;  // a request under way keeps the idle limit, not the first byte's
  return c.heard && ready_or_continue(c);
}

void run_connection(void* arg, bool tls);
bool serve_turn(web_connection& c, http_turn turn);

}  // namespace

void web_connections_start(std::unique_ptr<web_connection> c) {
  if (ready_at_accept(*c)) {
    connection_set& s = the_set();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.stopped && offer_locked(s.pool, c)) return;
  }
  web_connections_park(std::move(c));
}

namespace {
// Set between the end of a pass and the next pool: a connection's loop parks it after the request
// in hand, so no worker (and no accepting thread the pass waits for) is held by a busy client.
std::atomic<bool> pass_ending{false};
}  // namespace

void web_connections_set_pool(kx::ThreadpoolDynamic* pool) {
  connection_set& s = the_set();
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.pool = pool;
    pass_ending = pool == nullptr;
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
void web_connections_set_first_byte_limit(uint32_t seconds) { the_set().first_byte_limit = seconds; }
void web_connections_set_head_limit(uint32_t seconds) { the_set().head_limit = seconds; }
void web_connections_set_send_limit(uint32_t seconds) { the_set().send_limit = seconds; }
void web_connections_set_linger_limits(uint32_t total, uint32_t silent) {
  the_set().linger_limit = total ? total : 30;
  the_set().linger_silence = silent ? silent : 5;
}
uint32_t web_connections_send_limit() { return the_set().send_limit.load(); }

size_t web_connections_parked() { return the_set().parked.load(); }

namespace {

// Every such request comes before any sign-in: written once per address while it repeats.
void log_event(size_t kind, const char* title, const xml_obj* request) {
  if (!runtime_event_switch_on(kind)) return;
  const char* ip = http_value(request, "ip");
  if (!client_log_first(title, ip, client_log_level::info)) return;
  log_line line(title);
  line.add_field("ip", ip);
}

// Keep-alive: asked for, or HTTP/1.1 (and later) unless the request says close.
bool wants_keep_alive(const xml_obj* request) {
  const char* connection = http_field(request, "connection");
  if (connection && ::strncasecmp(connection, "keep-alive", 10) == 0) return true;
  for (const char* p = connection; p && *p;) {
    p += std::strspn(p, " \t,");
    const size_t n = std::strcspn(p, " \t,");
    if (n == 5 && ::strncasecmp(p, "close", 5) == 0) return false;
    p += n;
  }
  const char* protocol = http_value(request, "protocol");
  return ::strncasecmp(protocol, "HTTP/1.", 7) == 0 && protocol[7] >= '1' && protocol[7] <= '9';
}

// Answers a request whose body is not to be read with a short reply; the connection then lingers,
// since that body may still be arriving. False: the connection is to end.
bool refuse_body(web_connection& wc, const xml_obj* request, size_t kind, unsigned code, const char* reason) {
  log_event(kind, kind == runtime_event_webinvalid ? "invalid http request" : "access attempt failed", request);
  http_queue_short_reply(*wc.io, code, reason);
  wc.linger = true;
  return false;
}

// Reads the body the framing announces into body; false when the connection is to end (a reply to
// refused framing has then been sent).
bool read_body(web_connection& wc, const xml_obj* request, const http_framing& framing, MemQ& body) {
  wsTcp& c = *wc.io;
  switch (framing.st) {
    case http_framing::status::bad_length:
      return refuse_body(wc, request, runtime_event_webinvalid, 400, "Protocol format error");
    case http_framing::status::too_large:
      return refuse_body(wc, request, runtime_event_webinvalid, 413, "Too much data");
    case http_framing::status::unsupported:
      return refuse_body(wc, request, runtime_event_webinvalid, 501, "Not Implemented");
    case http_framing::status::ok:
      break;
  }
  if (framing.chunked) {
    http_chunk_scan scan;
    for (;;) {
      uint32_t size = 0;
      switch (http_chunked_body(c.recv_queue, 0, size, nullptr, &scan)) {
        case http_chunked::complete:
          http_chunked_body(c.recv_queue, 0, size, &body);
          c.recv_queue.discard(size);
          return true;
        case http_chunked::bad:
          return refuse_body(wc, request, runtime_event_webinvalid, 400, "Protocol format error");
        case http_chunked::too_large:
          return refuse_body(wc, request, runtime_event_webinvalid, 413, "Too much data");
        case http_chunked::incomplete:
          if (c.Receive(-1) <= 0) return false;
          break;
      }
    }
  }
  const uint32_t length = uint32_t(framing.length);
  while (c.recv_queue.count() < length) {
    const int r = c.Receive(int(length - c.recv_queue.count()));
    if (r <= 0) return false;
  }
  body.transfer(c.recv_queue, length);
  return true;
}

void take_what_comes(web_connection& wc, int wait_ms);

// A keep-alive client usually sends its next request at once, and a TLS client answers our
// handshake flight within a round trip: a wait of a few milliseconds for it saves the round through
// the poll set. Never longer, so idle connections hold no worker.
constexpr int next_request_grace_ms = 3;

// Whole requests still queued behind those answered (a pipeline), no reply waiting for the socket.
bool whole_request_queued(web_connection& c) {
  return c.io->pending_output() == 0 && !c.io->recv_queue.empty() && http_request_ready(c.io->recv_queue, c.prev_post);
}

// One turn of a connection with input (or a deferred request): over TLS a handshake step (and the
// records that came, each next flight awaited as long as a next request), then the requests as turn
// says (its hand_back is the pass's end). True when the connection is to wait for more input or has
// a deferred request, false when it ended (the caller closes it).
bool serve_turn(web_connection& c, http_turn turn) {
  fatal_guard guard("webthread");
  guard.set_field("ssl", c.tls ? "true" : "false");
  if (c.tls && !c.deferred && !http_request_ready(c.io->recv_queue, c.prev_post)) {
    // Input has come (the handshake's next flight, or records): one step without waiting; a flight
    // the socket does not take at once stays pending (the connection then waits for the socket).
    const bool buffered = c.io->send_buffered();
    c.io->set_no_wait(true);
    c.io->set_send_buffered(true);
    const int r = c.io->Receive(-1);
    c.io->set_send_buffered(buffered);
    c.io->set_no_wait(false);
    if (r < 0 && c.io->socket() != platform::invalid_socket && static_cast<wsSSL&>(*c.io).plain_http_seen()) {
      // A browser sent to http:// of this port: told in plain text instead of a silent close.
      const std::string reply = http_plain_to_https_reply();
      (void)!::send(c.io->socket(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      c.linger = true;
      return false;
    }
    if (r < 0 || c.io->socket() == platform::invalid_socket) return false;
    // The client's Finished and its request may come as two flights.
    for (int i = 0; turn.grace_ms > 0 && i < 2 && !http_request_ready(c.io->recv_queue, c.prev_post) &&
                    c.io->IsConnected();
         ++i)
      take_what_comes(c, turn.grace_ms);
  }
  turn.hand_back = &pass_ending;
  const bool go_on = http_handle_request(c, webresource_chain_get(), turn);
  // A deferred request, and whole ones a turn's bound left queued, are answered even when the peer
  // has ended its sending.
  if (go_on && (c.deferred || (turn.max_requests && whole_request_queued(c)))) return true;
  return go_on && !c.peer_closed && c.io->socket() != platform::invalid_socket;
}

// A worker's turn. Its replies never wait for the client, as those of the threads that serve many
// connections do not: what the socket does not take stays pending and the connection waits for the
// socket in the poll set, so clients that do not read hold no worker. Only a page that streams
// waits (http_streamed_reply), up to the send limit.
bool worker_turn(web_connection& c, http_turn turn) {
  c.io->set_send_limit(web_connections_send_limit());
  const bool keep = serve_turn(c, turn);
  // What it answered no longer counts; what it read of the next requests is counted where it waits.
  if (c.io->recv_queue.count() < c.admission.arriving() + web_arriving_free)
    c.admission.hold_arriving(c.io->recv_queue.count());
  return keep;
}

// After a turn that ended the connection: a reply still leaving goes first (the connection waits
// for it as one kept for its next request would), and one to linger does so in the poll set; else
// the connection closes. True when it stays.
bool close_after_output(web_connection& c) {
  if (c.io->socket() == platform::invalid_socket) return false;
  if (c.io->pending_output() == 0 && (!c.linger || c.peer_closed)) return false;
  c.closing = true;
  return true;
}

void run_connection(void* arg, bool) {
  std::unique_ptr<web_connection> c(static_cast<web_connection*>(arg));
  if (!c) return;
  if (worker_turn(*c, {.grace_ms = next_request_grace_ms}) || close_after_output(*c))
    web_connections_park(std::move(c));
  else
    c->io->Reset(0);
}

}  // namespace

void web_connection_entry(void* connection) { run_connection(connection, false); }
void web_connection_entry_tls(void* connection) { run_connection(connection, true); }

namespace {

void take_what_comes(web_connection& wc, int wait_ms) {
  wsTcp& c = *wc.io;
  short revents = 0;
  if (wc.peer_closed || platform::socket_wait(c.socket(), POLLIN, wait_ms, &revents) <= 0) return;
  wc.wake = revents & (POLLERR | POLLHUP) ? web_connection::seen::reset : web_connection::seen::open;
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

namespace {

// Reads the request's body and runs its resource; true when the connection may go on.
bool run_resource(web_connection& wc, const http_routed_request& r, MemQ& body) {
  if (r.framing.body_follows() && !read_body(wc, r.request.get(), r.framing, body)) return false;
  wc.prev_post = r.post;
  return r.entry->handler(*wc.io, r.request.get(), r.keep_alive, body, r.entry->context) && r.keep_alive;
}

}  // namespace

bool http_handle_request(web_connection& wc, const webresource_chain& chain, const http_turn& turn) {
  wsTcp& c = *wc.io;
  MemQ body(4080);
  const int grace_ms = turn.grace_ms < 0 ? next_request_grace_ms : turn.grace_ms;
  // Only a turn with a limit reads the clock: the accepting threads' turns have none.
  using steady = std::chrono::steady_clock;
  const auto await_until =
      turn.await_for_ms ? steady::now() + std::chrono::milliseconds(turn.await_for_ms) : steady::time_point{};
  bool resumed = false;
  if (wc.deferred) {
    // Left by an accepting thread after every check up to its resource.
    http_routed_request r = std::move(*wc.deferred);
    wc.deferred.reset();
    if (!run_resource(wc, r, body)) return false;
    http_request_answered(wc.parsed, std::move(r.request));  // its tree serves the next request
    resumed = true;
  }
  int answered = resumed ? 1 : 0;
  for (bool served = resumed;; served = true, ++answered) {
    // A reply still leaving: the next request is not read until it has gone (the connection waits
    // for the socket to take it), so a client that sends and never reads piles up nothing.
    if (c.pending_output()) return c.socket() != platform::invalid_socket;
    if (served && turn.hand_back && turn.hand_back->load(std::memory_order_relaxed)) return c.IsConnected();
    if (turn.max_requests && answered >= turn.max_requests) return c.socket() != platform::invalid_socket;
    if (served && grace_ms > 0 && !http_request_ready(c.recv_queue, wc.prev_post) &&
        (!turn.await_for_ms || steady::now() < await_until))
      take_what_comes(wc, grace_ms);
    // The next request is not all there: it waits in the poll set, holding no worker. After a reply
    // the connection's state is not asked (a system call): a waiting connection's end shows as input.
    if (!ready_or_continue(wc) || c.recv_queue.empty())
      return served ? c.socket() != platform::invalid_socket : c.IsConnected();
    // A client that reset the connection has nothing run for it, however much it sent before.
    const web_connection::seen wake = wc.wake;
    wc.wake = web_connection::seen::unknown;
    if (wake == web_connection::seen::reset || (wake == web_connection::seen::unknown && !c.IsConnected()))
      return false;
    body.discard(body.count());
    xml_ptr req = http_parse_request(c, wc.prev_post, &wc.parsed);
    if (!req) return false;
    wc.requested = true;
    wc.continued = false;
    wc.began = 0;  // what follows in the queue is the next request's, timed from the next sweep
    xml_add_value_static(req.get(), "secure", wc.tls ? "true" : "false");  // the parser sets no "secure"
    const char* verb = http_value(req.get(), "verb");
    if (::strcasecmp(verb, "get") != 0 && ::strcasecmp(verb, "post") != 0 && ::strcasecmp(verb, "head") != 0)
      return refuse_body(wc, req.get(), runtime_event_webinvalid, 405, "Method Not Allowed");
    const bool head = verb[0] == 'h' || verb[0] == 'H';
    const bool post = verb[0] == 'p' || verb[0] == 'P';
    const bool keep_alive = wants_keep_alive(req.get());
    // A body not read here would be taken for the next request: replies that skip it end the
    // connection.
    const http_framing framing = http_request_framing(req.get());
    const bool may_go_on = keep_alive && !framing.body_follows();
    // A POST that carries a Negotiate token (a browser re-authenticating before it posts) goes to the
    // single sign-on step first; such a request without a body (or with a length that is not digits)
    // then needs no further answer.
    bool negotiate_answered = false;
    if (post) {
      if (const char* negotiate = authorization_negotiate(req.get())) {
        sso_negotiate_step(c, keep_alive, req.get(), negotiate, 0);
        negotiate_answered = true;
      }
    }
    const char* sent_uri = http_value(req.get(), "uri");
    if (!http_uri_normal(sent_uri)) {
      std::string uri = sent_uri;
      if (!http_normalise_uri(uri)) {
        log_event(runtime_event_webinvalid, "invalid http request", req.get());
        const bool sent = http_send_status_page(c, 403, "Access Forbidden", may_go_on, nullptr, -1, head);
        if (may_go_on && sent) continue;
        wc.linger = framing.body_follows();
        return false;
      }
      xml_set_value(req.get(), "uri", uri.c_str());
    }
    const webresource_entry* entry = chain.find(req.get());
    // The sign-on step has had its say: without a body, or with a length that is no length, there
    // is nothing more to answer.
    if (negotiate_answered && (!framing.body_follows() || framing.st == http_framing::status::bad_length)) continue;
    if (!entry) {
      if (post) return refuse_body(wc, req.get(), runtime_event_webdenied, 404, "Object not found");
      log_event(runtime_event_webdenied, "access attempt failed", req.get());
      const bool sent = http_send_status_page(c, 404, "Object not found", may_go_on, nullptr, -1, head);
      if (may_go_on && sent) continue;
      wc.linger = framing.body_follows();
      return false;
    }
    http_routed_request routed{std::move(req), entry, post, keep_alive, framing};
    if (turn.quick_only && !entry->quick) {
      wc.deferred = std::move(routed);
      return true;
    }
    if (!run_resource(wc, routed, body)) return false;
    http_request_answered(wc.parsed, std::move(routed.request));
  }
}

// The held connections of one accepting thread. The lock is never held while a request is served,
// so the poll set's thread can take the connections of a thread stuck in a long request.
struct web_connection_group::state {
  std::mutex lock;
  int epoll_fd = -1;
  kx::ThreadpoolDynamic* pool = nullptr;
  // Each connection under the key of its epoll registration; one taken out to be served is put
  // back under that same key or closed (its registration removed), never left registered unheld.
  using held_map = std::unordered_map<uint64_t, std::unique_ptr<waiting>>;
  held_map held;  // guarded by lock
  uint64_t next_key = web_connection_group::first_key;           // guarded by lock
  bool ended = false;  // guarded by lock: the thread has left (its epoll set may be closed)
  std::atomic<uint32_t> busy_since{0};  // when the request in hand began; 0: none
};

namespace {

// A request that has run this long gives its thread's other connections to the poll set.
constexpr uint32_t held_stall_s = 2;

struct group_registry {
  std::mutex lock;
  std::vector<std::shared_ptr<web_connection_group::state>> groups;  // guarded by lock
};

group_registry& the_groups() {
  static group_registry* r = new group_registry;
  return *r;
}

// Moves every held connection of g into the poll set. The caller holds g's lock.
void park_held_locked(web_connection_group::state& g) {
  for (auto& [key, w] : g.held) {
    ::epoll_ctl(g.epoll_fd, EPOLL_CTL_DEL, w->c->io->socket(), nullptr);
    if (w->c->admission.withdraw_idle()) web_connections_park(std::move(w->c));
    else w->c->io->Reset(0);  // closed for a newcomer
  }
  g.held.clear();
}

void rescue_held_connections() {
  const uint32_t now = now_s();
  group_registry& r = the_groups();
  std::lock_guard<std::mutex> held(r.lock);
  for (const auto& g : r.groups) {
    const uint32_t since = g->busy_since.load();
    if (!since || now - since < held_stall_s) continue;
    std::lock_guard<std::mutex> gl(g->lock);
    park_held_locked(*g);
  }
}

}  // namespace

web_connection_group::web_connection_group(int epoll_fd, kx::ThreadpoolDynamic& pool) : s_(std::make_shared<state>()) {
  s_->epoll_fd = epoll_fd;
  s_->pool = &pool;
  {
    // The poll set's thread watches for stuck groups.
    connection_set& cs = the_set();
    std::lock_guard<std::mutex> g(cs.lock);
    start_locked(cs);
  }
  group_registry& r = the_groups();
  std::lock_guard<std::mutex> g(r.lock);
  r.groups.push_back(s_);
}

web_connection_group::~web_connection_group() {
  {
    group_registry& r = the_groups();
    std::lock_guard<std::mutex> g(r.lock);
    r.groups.erase(std::find(r.groups.begin(), r.groups.end(), s_));
  }
  std::lock_guard<std::mutex> g(s_->lock);
  s_->ended = true;
  park_held_locked(*s_);
}

namespace {

// Holds w until its next input under key (0: a connection to register here; else the key it was
// registered and taken out under): for input, or for the socket to take its pending output.
void group_hold(web_connection_group::state& g, std::unique_ptr<waiting> w, uint64_t key) {
  if (!w->c) return;
  if (w->c->closing && w->c->linger) {
    // Its reply leaves and it lingers in the poll set.
    if (key) ::epoll_ctl(g.epoll_fd, EPOLL_CTL_DEL, w->c->io->socket(), nullptr);
    web_connections_park(std::move(w->c));
    return;
  }
  // What its turn answered no longer counts, what it read (over TLS, every request) does.
  if (!count_arriving(*w)) {
    if (key) ::epoll_ctl(g.epoll_fd, EPOLL_CTL_DEL, w->c->io->socket(), nullptr);
    w->c->io->Reset(0);
    return;
  }
  const bool out = w->c->io->pending_output() > 0;
  w->scanned = w->need = 0;
  w->head_seen = w->line_seen = false;
  w->no_line_since = 0;
  w->chunks = {};
  std::lock_guard<std::mutex> held(g.lock);
  epoll_event ev{};
  ev.events = out ? EPOLLOUT : EPOLLIN;
  if (!key) {
    key = g.next_key++;
    ev.data.u64 = key;
    if (g.ended || ::epoll_ctl(g.epoll_fd, EPOLL_CTL_ADD, w->c->io->socket(), &ev) != 0) {
      web_connections_park(std::move(w->c));  // served by the poll set instead
      return;
    }
  } else if (out != w->watch_out) {
    ev.data.u64 = key;
    if (::epoll_ctl(g.epoll_fd, EPOLL_CTL_MOD, w->c->io->socket(), &ev) != 0) {
      ::epoll_ctl(g.epoll_fd, EPOLL_CTL_DEL, w->c->io->socket(), nullptr);
      web_connections_park(std::move(w->c));
      return;
    }
  }
  w->out = w->watch_out = out;
  w->ready = false;
  offer_if_idle(*w);
  g.held.emplace(key, std::move(w));
}

// Closes a connection taken out of the held set under key.
void group_close(web_connection_group::state& g, waiting& w, uint64_t key) {
  if (key) ::epoll_ctl(g.epoll_fd, EPOLL_CTL_DEL, w.c->io->socket(), nullptr);
  close_waiting(*w.c);
}

// A connection a worker serves for its group: back to the group after its turn, or closed.
struct handed_over {
  std::shared_ptr<web_connection_group::state> group;
  std::unique_ptr<waiting> w;
};

void handed_over_free(void* h) { delete static_cast<handed_over*>(h); }

void handed_over_run(void* arg) {
  std::unique_ptr<handed_over> h(static_cast<handed_over*>(arg));
  // A page's next request usually follows at once; but a busy connection goes back to its group
  // after a while, so that it does not keep the worker to itself while others queue.
  if (!worker_turn(*h->w->c, {.grace_ms = next_request_grace_ms, .await_for_ms = 20}) &&
      !close_after_output(*h->w->c)) {
    h->w->c->io->Reset(0);
    return;
  }
  h->w->watch_out = false;  // registered anew
  group_hold(*h->group, std::move(h->w), 0);
}

// Requests of one connection an accepting thread answers in a turn: a page's few, while a pipeline
// of thousands would keep the thread (and every client waiting in the listen queue behind it) for
// milliseconds each.
constexpr int group_turn_requests = 16;

// Serves w's queued input on this thread (TLS handshake steps too: they cost no more here than on
// a worker, and a hand-over costs a wake-up), then holds it (key as for group_hold) or closes it. A
// request of a resource that is not quick goes with the connection to a worker; a full pool leaves
// it to this thread.
void group_serve(const std::shared_ptr<web_connection_group::state>& gp, std::unique_ptr<waiting> w, uint64_t key) {
  web_connection_group::state& g = *gp;
  const auto serve_here = [&g](web_connection& c, http_turn turn) {
    g.busy_since = now_s();
    const bool keep = serve_turn(c, turn);
    g.busy_since = 0;
    return keep;
  };
  bool keep = serve_here(*w->c, {.grace_ms = 0, .quick_only = true, .max_requests = group_turn_requests});
  if (keep && (w->c->deferred || whole_request_queued(*w->c))) {
    // Its input comes to the worker meanwhile; it is registered again when it comes back.
    if (key) ::epoll_ctl(g.epoll_fd, EPOLL_CTL_DEL, w->c->io->socket(), nullptr);
    key = 0;
    auto item = make_http_threadwork(handed_over_run, new handed_over{gp, std::move(w)}, handed_over_free);
    if (submit(g.pool, item)) return;
    const std::unique_ptr<handed_over> h(static_cast<handed_over*>(item->disown()));
    w = std::move(h->w);
    keep = serve_here(*w->c, {.grace_ms = 0});
  }
  if (keep || close_after_output(*w->c)) {
    group_hold(g, std::move(w), key);
    return;
  }
  group_close(g, *w, key);
}

}  // namespace

void web_connection_group::add(std::unique_ptr<web_connection> c) {
  auto w = std::make_unique<waiting>();
  const bool ready = ready_at_accept(*c);
  w->c = std::move(c);
  if (ready)
    group_serve(s_, std::move(w), 0);
  else
    group_hold(*s_, std::move(w), 0);
}

void web_connection_group::hold(std::unique_ptr<web_connection> c) {
  auto w = std::make_unique<waiting>();
  w->c = std::move(c);
  group_hold(*s_, std::move(w), 0);
}

void web_connection_group::input(uint64_t key, uint32_t events) {
  std::unique_ptr<waiting> w;
  {
    std::lock_guard<std::mutex> g(s_->lock);
    auto it = s_->held.find(key);
    if (it == s_->held.end()) return;  // taken by the poll set, or ended
    w = std::move(it->second);
    s_->held.erase(it);
  }
  // Closed for a newcomer: its end is what woke it.
  if (!w->c->admission.withdraw_idle()) {
    group_close(*s_, *w, key);
    return;
  }
  web_connection& c = *w->c;
  if (w->out) {
    // The socket takes output again: what is left of the reply, then the requests queued behind it.
    if (!drain(*w)) {
      group_close(*s_, *w, key);
      return;
    }
    if (w->out || !w->ready) {
      group_hold(*s_, std::move(w), key);
      return;
    }
    group_serve(s_, std::move(w), key);
    return;
  }
  c.heard = true;
  // A reset (or both directions ended) shows as HUP or ERR beside the input it came behind.
  c.wake = events & (EPOLLERR | EPOLLHUP) ? web_connection::seen::reset : web_connection::seen::open;
  if (!c.tls) {
    read_queued(c);
    const bool whole = check_ready(*w);
    if (!count_arriving(*w)) {
      group_close(*s_, *w, key);
      return;
    }
    if (!whole) {
      if (!c.peer_closed) {
        // Back under its key, its scan of the queue kept.
        std::lock_guard<std::mutex> g(s_->lock);
        offer_if_idle(*w);
        s_->held.emplace(key, std::move(w));
        return;
      }
      group_close(*s_, *w, key);
      return;
    }
  }
  group_serve(s_, std::move(w), key);
}

bool web_connection_group::sweep() {
  // Connections that trickled in together run out together: closing thousands at once would keep
  // this thread from new clients, so a sweep closes a share and the thread comes back for the rest.
  constexpr size_t closes_per_sweep = 128;
  const uint32_t now = now_s();
  connection_set& cs = the_set();
  std::lock_guard<std::mutex> g(s_->lock);
  if (the_admissions().shed_wanted.load(std::memory_order_relaxed) != 0) {
    std::vector<state::held_map::iterator> all;
    all.reserve(s_->held.size());
    for (auto it = s_->held.begin(); it != s_->held.end(); ++it) all.push_back(it);
    std::vector<uint64_t> shed;
    shed_oldest(all.size(), [&](size_t i) -> waiting& { return *all[i]->second; },
                [&](size_t i) { shed.push_back(all[i]->first); });
    for (uint64_t key : shed) {
      auto it = s_->held.find(key);
      group_close(*s_, *it->second, key);
      s_->held.erase(it);
    }
  }
  size_t closed = 0;
  for (auto it = s_->held.begin(); it != s_->held.end();) {
    waiting& w = *it->second;
    if (!outstayed(w, now, cs)) {
      ++it;
      continue;
    }
    if (closed == closes_per_sweep) return true;
    ::epoll_ctl(s_->epoll_fd, EPOLL_CTL_DEL, w.c->io->socket(), nullptr);
    close_waiting(*w.c);
    it = s_->held.erase(it);
    ++closed;
  }
  return false;
}

size_t web_connection_group::size() {
  std::lock_guard<std::mutex> g(s_->lock);
  return s_->held.size();
}
