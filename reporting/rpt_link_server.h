// The reporting service's report link listener on 127.0.0.1: one template session with the command
// table and the banner "200 Reporting Services Available", one thread per accepted connection.
//
// A connection whose client socket belongs neither to this process's account nor to root is closed
// before the banner and logged: any local user could otherwise take the default connection, answer
// property requests, roll the store or cancel renders. The owner is asked of the kernel by the
// socket's 4-tuple (clients/tcp_socket_owner.h), so a flood of foreign connections is shed fast on
// the accepting thread. Refusals are logged once per peer (owning account, or proof failure) and
// interval: the first with its own line, the rest as one count when the interval has run out.
//
// Every other connection then proves the installation's link key (clients/rpt_link_proof.h) on its
// own thread before the banner; one that does not is refused and logged, so a second installation's
// monitoring service on the same port cannot become this one's default connection. At most
// rpt_link_proving_max connections prove at once: beyond, the oldest still proving is cut off
// (logged like a refusal), so a crowd that never proves holds a bounded number of threads.
//
// The server runs on a thread of its own from start() until the stop event is set; stop_and_join()
// waits for the listener and every connection thread (sessions end on the same stop event).
#pragma once

#include "platform/socket.h"
#include "platform/waitable.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class rpt_bridge_session;

// Connections proving the link key at once, at most (see start_connection).
inline constexpr size_t rpt_link_proving_max = 64;

class rpt_link_server {
 public:
  rpt_link_server() = default;
  ~rpt_link_server() { join(); }
  rpt_link_server(const rpt_link_server&) = delete;
  rpt_link_server& operator=(const rpt_link_server&) = delete;

  // Starts the listener thread on `port` (0: any free one). `stop` must outlive the server.
  void start(uint16_t port, platform::waitable& stop);
  // The port bound (0 until bound, or when binding failed); waits up to `ms` for the listener.
  uint16_t wait_bound(int ms);
  bool bind_failed() const { return failed_.load(); }
  // Waits for the listener and the connection threads; the stop event must be set (or set soon).
  void join();
  size_t connection_count();

 private:
  void listen_main(uint16_t port, platform::waitable* stop);
  // A thread for the accepted, trusted connection (it takes a reference on `tpl`).
  void start_connection(rpt_bridge_session* tpl, platform::socket_t s, uint16_t peer_port, platform::waitable* stop);

  std::thread listener_;
  std::mutex lock_;
  struct connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<connection> connections_;  // guarded by lock_
  struct proving {
    platform::socket_t socket;
    uint16_t peer_port;
  };
  std::list<std::shared_ptr<proving>> proving_;  // oldest first; guarded by lock_
  std::atomic<uint16_t> bound_{0};
  std::atomic<bool> failed_{false};
};

// Whether the client of an accepted loopback connection (its port `client_port`, ours `server_port`)
// belongs to `uid` or root; the owner found (-1: none) in `owner`.
bool rpt_link_client_trusted(uint16_t server_port, uint16_t client_port, uint32_t uid, int64_t* owner = nullptr);
// The refusal log's interval (60 s unless set; for tests), with a clean slate.
void rpt_link_set_refusal_interval(uint32_t seconds);
