#include "reporting/rpt_link_server.h"

#include "base/logger.h"
#include "base/socket.h"
#include "clients/rpt_bridge_session.h"
#include "clients/rpt_link_proof.h"
#include "clients/tcp_socket_owner.h"
#include "platform/errors.h"
#include "platform/socket.h"
#include "reporting/rpt_commands.h"
#include "reporting/rpt_job_queue.h"

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

// Refusals are logged once per peer and interval: a client retrying in a loop, or a flood of
// another account's connections, must not write a line per connection.
struct refusal_spell {
  steady::time_point logged;
  uint64_t more = 0;  // refused since that line
};
std::mutex refusals_lock;
std::map<std::string, refusal_spell> refusals;  // by peer and reason; guarded by refusals_lock
std::chrono::seconds refusal_interval{60};      // guarded by refusals_lock

void log_refused(const std::string& key, uint16_t peer_port, const std::string& why) {
  {
    std::lock_guard<std::mutex> g(refusals_lock);
    const auto now = steady::now();
    auto [it, fresh] = refusals.try_emplace(key);
    if (!fresh && now - it->second.logged < refusal_interval) {
      ++it->second.more;
      return;
    }
    it->second = {now, 0};
  }
  service_logger()->warn("Report link connection from port {} refused: {} (further refusals of this peer are counted "
                         "for {} s)",
                         peer_port, why, refusal_interval.count());
}

// The counts of the spells whose interval ran out; a spell without refusals ends.
void log_refusal_counts() {
  std::vector<std::pair<std::string, uint64_t>> due;
  {
    std::lock_guard<std::mutex> g(refusals_lock);
    const auto now = steady::now();
    for (auto it = refusals.begin(); it != refusals.end();) {
      if (now - it->second.logged < refusal_interval) {
        ++it;
      } else if (it->second.more == 0) {
        it = refusals.erase(it);
      } else {
        due.emplace_back(it->first, it->second.more);
        it->second = {now, 0};
        ++it;
      }
    }
  }
  for (const auto& [key, n] : due)
    service_logger()->warn("Report link: {} more connections refused in the last {} s: {}", n, refusal_interval.count(), key);
}

// An accepted connection: the proof of the link key first, then the session (`tpl` carries one
// reference for this thread). `proved` is called once the proof has ended, before the socket is
// closed or handed on.
void connection_main(rpt_bridge_session* tpl, platform::socket_t s, uint16_t peer_port, platform::waitable* stop,
                     const std::function<void()>& proved) {
  const rpt_proof_result proof = rpt_link_prove_accepting(s, stop);
  proved();
  if (proof.status != rpt_proof_status::proven) {
    tpl->release();
    log_refused(proof.why, peer_port, proof.why);
    ::shutdown(s, SHUT_RDWR);
    platform::socket_close(s);
    return;
  }
  rpt_bridge_session* session = rpt_bridge_session::accept_from_template(*tpl, s);
  tpl->release();
  session->run(false);
  rpt_default_connection_ended(session);
  session->abort();
  session->release();
}

}  // namespace

namespace {

// The listening socket on 127.0.0.1:port with the system's longest queue, non-blocking, so that
// connections of our own service wait in it behind a flood rather than being dropped.
platform::socket_t open_listener(uint16_t port) {
  const platform::socket_t s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s == platform::invalid_socket) {
    platform::set_last_error_from_errno();
    return s;
  }
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, SOMAXCONN) != 0) {
    platform::set_last_error_from_errno();
    platform::socket_close(s);
    return platform::invalid_socket;
  }
  return s;
}

uint16_t local_port_of(platform::socket_t s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  return ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
}

}  // namespace

bool rpt_link_client_trusted(uint16_t server_port, uint16_t client_port, uint32_t uid, int64_t* owner_out) {
  const int64_t owner = tcp_connected_owner(client_port, server_port);
  if (owner_out) *owner_out = owner;
  return owner >= 0 && (owner == 0 || owner == static_cast<int64_t>(uid));
}

void rpt_link_set_refusal_interval(uint32_t seconds) {
  std::lock_guard<std::mutex> g(refusals_lock);
  refusal_interval = std::chrono::seconds(seconds);
  refusals.clear();
}

void rpt_link_server::start(uint16_t port, platform::waitable& stop) {
  listener_ = std::thread([this, port, &stop] { listen_main(port, &stop); });
}

uint16_t rpt_link_server::wait_bound(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!bound_ && !failed_ && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return bound_;
}

size_t rpt_link_server::connection_count() {
  std::lock_guard<std::mutex> g(lock_);
  return connections_.size();
}

void rpt_link_server::join() {
  if (listener_.joinable()) listener_.join();
  std::list<connection> threads;
  {
    std::lock_guard<std::mutex> g(lock_);
    threads.swap(connections_);
  }
  for (connection& c : threads) c.thread.join();
}

void rpt_link_server::start_connection(rpt_bridge_session* tpl, platform::socket_t s, uint16_t peer_port,
                                       platform::waitable* stop) {
  std::lock_guard<std::mutex> g(lock_);
  // Connections that have not proven the key yet are at most rpt_link_proving_max: the oldest of
  // them makes room (its socket shut, so its thread ends at once), and a crowd that never proves
  // holds a bounded number of threads while a client that proves at once gets in.
  if (proving_.size() >= rpt_link_proving_max) {
    const auto oldest = proving_.front();
    proving_.pop_front();
    ::shutdown(oldest->socket, SHUT_RDWR);
    log_refused("crowd", oldest->peer_port,
                "more than " + std::to_string(rpt_link_proving_max) +
                    " connections were proving the link key at once, and the oldest made room");
  }
  auto slot = std::make_shared<proving>(proving{s, peer_port});
  proving_.push_back(slot);
  // Ends the slot: from here on the listener no longer shuts the socket, which its thread may close.
  auto proved = [this, slot] {
    std::lock_guard<std::mutex> hold(lock_);
    proving_.remove(slot);
  };
  // Threads that ended are joined as new ones come, so a long run does not collect them.
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tpl->add_ref();
  try {
    connections_.push_back({std::thread([tpl, s, peer_port, stop, done, proved] {
                              connection_main(tpl, s, peer_port, stop, proved);
                              *done = true;
                            }),
                            done});
  } catch (const std::system_error&) {
    proving_.remove(slot);
    tpl->release();
    platform::socket_close(s);
  }
}

void rpt_link_server::listen_main(uint16_t port, platform::waitable* stop) {
  rpt_bridge_session* tpl = new rpt_bridge_session();
  tpl->set_stop_event(stop);
  rpt_register_commands(*tpl);
  tpl->set_banner("200 Reporting Services Available");

  const platform::socket_t listener = open_listener(port);
  if (listener == platform::invalid_socket) {
    failed_ = true;  // the service runs on without the report link
    service_logger()->error("the report link cannot listen on 127.0.0.1:{} - {}; reports cannot be rendered", port,
                            platform::win32_error_message(platform::last_error()));
  } else {
    bound_ = local_port_of(listener);
    const uint32_t uid = static_cast<uint32_t>(::geteuid());
    auto counted = steady::now();
    while (platform::wait_for_single(*stop, 0) != platform::WAIT_OBJECT_0) {
      if (steady::now() - counted >= std::chrono::seconds(1)) {
        counted = steady::now();
        log_refusal_counts();
      }
      // Every queued connection at each wake-up: a flood of foreign ones is shed in one pass.
      if (platform::socket_wait(listener, POLLIN, 200) != 1) continue;
      for (platform::socket_t s; (s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) != platform::invalid_socket;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len);
        const uint16_t peer_port = ntohs(peer.sin_port);
        int64_t owner = -1;
        if (!rpt_link_client_trusted(bound_, peer_port, uid, &owner)) {
          const std::string whose = owner < 0 ? std::string("no socket of this machine's accounts was found for it")
                                              : "its socket belongs to another account (uid " + std::to_string(owner) + ")";
          log_refused(owner < 0 ? std::string("unknown owner") : "uid " + std::to_string(owner), peer_port, whose);
          ::shutdown(s, SHUT_RDWR);
          platform::socket_close(s);
          continue;
        }
        start_connection(tpl, s, peer_port, stop);
      }
    }
    platform::socket_close(listener);
  }
  tpl->release();
  render_cancel_requested() = true;
}
