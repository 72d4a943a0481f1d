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
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <ctime>

namespace {

// An accepted connection: the proof of the link key first, then the session (`tpl` carries one
// reference for this thread).
void connection_main(rpt_bridge_session* tpl, platform::socket_t s, uint16_t peer_port, platform::waitable* stop) {
  const rpt_proof_result proof = rpt_link_prove_accepting(s, stop);
  if (proof.status != rpt_proof_status::proven) {
    tpl->release();
    service_logger()->warn("Report link connection from port {} refused: {}", peer_port, proof.why);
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

bool rpt_link_client_trusted(uint16_t server_port, uint16_t client_port, uint32_t uid) {
  const int64_t owner = tcp_connected_owner(client_port, server_port);
  return owner >= 0 && (owner == 0 || owner == static_cast<int64_t>(uid));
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

void rpt_link_server::listen_main(uint16_t port, platform::waitable* stop) {
  rpt_bridge_session* tpl = new rpt_bridge_session();
  tpl->set_stop_event(stop);
  rpt_register_commands(*tpl);
  tpl->set_banner("200 Reporting Services Available");

  wsTcpServerFactory server;
  if (!server.open(htonl(INADDR_LOOPBACK), port)) {
    failed_ = true;  // the service runs on without the report link
    service_logger()->error("the report link cannot listen on 127.0.0.1:{} - {}; reports cannot be rendered", port,
                            platform::win32_error_message(platform::last_error()));
  } else {
    bound_ = server.local_port();
    const uint32_t uid = static_cast<uint32_t>(::geteuid());
    while (platform::wait_for_single(*stop, 0) != platform::WAIT_OBJECT_0) {
      const platform::socket_t s = server.AcceptSocket(200);
      if (s == platform::invalid_socket) continue;
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len);
      if (!rpt_link_client_trusted(bound_, ntohs(peer.sin_port), uid)) {
        service_logger()->warn("Report link connection from port {} refused: its socket belongs to another account",
                               ntohs(peer.sin_port));
        ::shutdown(s, SHUT_RDWR);
        platform::socket_close(s);
        continue;
      }
      const uint16_t peer_port = ntohs(peer.sin_port);
      std::lock_guard<std::mutex> g(lock_);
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
        connections_.push_back({std::thread([tpl, s, peer_port, stop, done] {
                                  connection_main(tpl, s, peer_port, stop);
                                  *done = true;
                                }),
                                done});
      } catch (const std::system_error&) {
        tpl->release();
        platform::socket_close(s);
      }
    }
    server.close();
  }
  tpl->release();
  render_cancel_requested() = true;
}
