// The web server's listener: one pass binds the ports of config.xml and starts threads on the
// pass's pool that accept from the TCP sockets themselves, check every peer against the address
// ranges and answer the request they find queued (web_connections.h); trap datagrams go to the pool
// with their handler.
//
// kx_web does not read the listener entries itself: the service fills web_listener_hooks with the
// reader of its bindings (ranges, "server" and "snmplistener" entries) before the first pass.
// A pass runs on the service's main thread until its reload event (or the stop event) is set, then
// ends its accepting threads (each first parks the connection it serves), closes every socket it
// bound and returns; connections already accepted live on in the connection set. The main thread
// never blocks on a client; without accepting threads (a pool that takes no work) it accepts and
// hands connections to the connection set itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "base/xml.h"
#include "platform/socket.h"

class MemQ;
namespace kx {
class ThreadpoolDynamic;
}
namespace platform {
class event;
}

// One address range; the first range that contains an address decides.
struct address_range {
  uint32_t first = 0;  // host byte order
  uint32_t last = 0;
  uint8_t deny = 0;
};
// Whether a peer (host byte order) may connect: the first containing range's deny flag is clear.
bool address_allowed(const std::vector<address_range>& ranges, uint32_t address);

// The listen queue of the plain and TLS ports: the system's largest, so that a burst of new
// connections waits for the accept loop instead of being dropped.
inline constexpr int web_listen_backlog = SOMAXCONN;

enum web_binding_kind : int { web_kind_http = 0, web_kind_https = 1, web_kind_trap = 2 };

// The trap receiver of a datagram binding; the block is freed after it returns.
using web_datagram_handler = void (*)(void* block);

// One listening socket.
struct web_binding {
  web_binding() = default;
  ~web_binding();  // shuts down and closes an open socket
  web_binding(const web_binding&) = delete;
  web_binding& operator=(const web_binding&) = delete;

  std::string key;  // "tcp:<address>:<port>" or "udp:<address>:<port>"
  platform::socket_t socket = platform::invalid_socket;
  std::string address;
  uint16_t port = 0;
  int kind = web_kind_http;
  web_datagram_handler datagram = nullptr;
};

// The bindings and ranges of one pass, in table order.
struct web_binding_set {
  std::vector<std::unique_ptr<web_binding>> bindings;
  std::vector<address_range> ranges;
  bool ranges_loaded = false;
};

struct web_listener_hooks {
  // Reads the tree's ranges and entries and binds them into set, writing every complaint into
  // messages; answers the number of trap listener entries read.
  unsigned (*setup)(const xml_obj* config, MemQ& messages, web_binding_set& set) = nullptr;
  // The trap receiver the datagram bindings get (snmp_trap_datagram_handler, installed by the
  // service; without one datagrams are received and dropped).
  web_datagram_handler trap_handler = nullptr;
};
web_listener_hooks& web_listener_hooks_get();

// Whether the current pass read at least one active trap listener entry.
extern std::atomic<bool> snmp_trap_listener_active;
// The port of an HTTPS socket the current pass has bound, 0 when it bound none (the sign-in page
// offers the secure connection only then).
extern std::atomic<uint16_t> web_https_bound_port;

// The datagram handed to the trap handler: {uint32 16, uint32 n, sockaddr_in sender, n bytes}.
struct web_datagram_block {
  uint32_t address_length = 16;
  uint32_t data_length = 0;
  unsigned char sender[16] = {};
  // data follows
};
void datagram_block_free(void* block);

namespace web_listener {
// One pass: binds, serves until reload (or stop) is set, closes what it bound; answers 0.
int run(kx::ThreadpoolDynamic& pool, platform::event* reload, const xml_obj* config,
        platform::event* stop = nullptr);
// Binds the bindings of config now, through the hooks, for the next pass run with this very tree,
// which takes them over (the listen queues hold what comes meanwhile). The service binds its first
// pass before anything opens outgoing connections, so that no probe's local port takes a web port.
void bind_ahead(const xml_obj* config);
}  // namespace web_listener

// Accepts every pending connection of a listening socket. A connection beyond the limits of the
// connection set (web_admission) is closed at once without a reply, and said in a warning (at most
// once a minute).
void web_listener_accept(const std::vector<address_range>& ranges, web_binding& binding);
// Receives one datagram into buffer (65535 bytes, kept by the caller across calls) and queues it.
void web_listener_datagram(kx::ThreadpoolDynamic& pool, const std::vector<address_range>& ranges,
                           web_binding& binding, std::unique_ptr<char[]>& buffer);
