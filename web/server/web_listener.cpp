#include "web/server/web_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/log_line.h"
#include "base/memq.h"
#include "base/socket.h"
#include "base/threadpool.h"
#include "base/tls_socket.h"
#include "clients/tls_server_credentials.h"
#include "config/quirks.h"
#include "config/runtime_event_switches.h"
#include "platform/event.h"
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

void log_refused(const std::string& ip) {
  if (!runtime_event_switch_on(runtime_event_ipreject)) return;
  log_line line("connection refused");
  line.add_field("ip", ip);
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

void web_listener_accept(const std::vector<address_range>& ranges, web_binding& binding) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int s = ::accept4(binding.socket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (s < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors: the pending connection stays queued; a short pause keeps this from spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return;
    }
    if (!address_allowed(ranges, ntohl(peer.sin_addr.s_addr))) {
      platform::socket_close(s);
      const std::string ip = dotted(peer.sin_addr.s_addr);
      std::printf("[%u] ip address (%s) attempted a connection and was denied\n", unsigned(std::time(nullptr)),
                  ip.c_str());
      std::fflush(stdout);
      log_refused(ip);
      continue;
    }
    web_admission admission(ntohl(peer.sin_addr.s_addr));
    if (!admission.admitted()) {
      platform::socket_close(s);
      continue;
    }
    try {
      // Replies leave in one send each; without delay the next one never waits on the client's
      // acknowledgement of the last.
      const int one = 1;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto c = std::make_unique<web_connection>();
      c->admission = std::move(admission);
      c->tls = binding.kind == web_kind_https;
      if (c->tls)
        c->io = std::make_unique<wsSSL>(s, tls_server_credentials().credentials());
      else
        c->io = std::make_unique<wsTcp>(s, 300, ws_no_deadline);
      c->io->set_peer(peer);
      web_connections_start(std::move(c));
    } catch (const std::exception&) {
      // The socket closes with its owner, or here when none took it.
    }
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
    if (reject)
      std::printf("[%u] ip address (%s) attempted an snmp trap, trap is rejected as lockout is NOT ignored for udp "
                  "data connection\n", unsigned(std::time(nullptr)), ip.c_str());
    else
      std::printf("[%u] ip address (%s) attempted an snmp trap, trap is accepted as lockout is ignored for udp data "
                  "connection\n", unsigned(std::time(nullptr)), ip.c_str());
    std::fflush(stdout);
    log_refused(ip);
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

namespace web_listener {

int run(kx::ThreadpoolDynamic& pool, platform::event* reload, const xml_obj* config, platform::event* stop) {
  raise_descriptor_limit();
  MemQ messages(4080);
  web_binding_set set;
  const auto& hooks = web_listener_hooks_get();
  const unsigned traps = hooks.setup ? hooks.setup(config, messages, set) : 0;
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
  std::unique_ptr<char[]> datagram_buffer;
  std::vector<pollfd> pfds;
  for (;;) {
    pfds.clear();
    pfds.push_back({reload ? reload->wait_fd() : -1, POLLIN, 0});
    pfds.push_back({stop ? stop->wait_fd() : -1, POLLIN, 0});
    for (const auto& b : set.bindings) pfds.push_back({b->socket, POLLIN, 0});
    const int r = ::poll(pfds.data(), pfds.size(), 5000);
    if ((reload && reload->is_set()) || (stop && stop->is_set())) break;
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
  return 0;
}

}  // namespace web_listener
