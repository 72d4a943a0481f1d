// ICMP echo ("ping") in the shape of the ICMP helper functions the monitors were designed with:
// one handle, one echo at a time with a time-out, and a reply status of the Windows IP_STATUS
// numbering (0 success, 11002 network unreachable, 11003 host unreachable, 11013 TTL expired ...).
//
// The handle is a raw ICMP socket when the process has the right (root or CAP_NET_RAW), else a
// datagram ICMP socket when net.ipv4.ping_group_range admits the process's group. Replies are matched
// by their source (or, for an error, the original destination), the identifier and the sequence
// number, so concurrent echoes of many threads never take each other's answers.
//
// A handle belongs to one thread at a time; different handles may be used at once.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Echo reply statuses (the Windows IP_STATUS values).
inline constexpr uint32_t IP_SUCCESS = 0;
inline constexpr uint32_t IP_DEST_NET_UNREACHABLE = 11002;
inline constexpr uint32_t IP_DEST_HOST_UNREACHABLE = 11003;
inline constexpr uint32_t IP_DEST_PROT_UNREACHABLE = 11004;
inline constexpr uint32_t IP_DEST_PORT_UNREACHABLE = 11005;
inline constexpr uint32_t IP_PACKET_TOO_BIG = 11009;
inline constexpr uint32_t IP_REQ_TIMED_OUT = 11010;
inline constexpr uint32_t IP_TTL_EXPIRED_TRANSIT = 11013;
inline constexpr uint32_t IP_TTL_EXPIRED_REASSEM = 11014;
inline constexpr uint32_t IP_PARAM_PROBLEM = 11015;
inline constexpr uint32_t IP_SOURCE_QUENCH = 11016;
inline constexpr uint32_t IP_GENERAL_FAILURE = 11050;

// Which kinds of socket icmp_handle::open may use (tests force the fallbacks).
enum class icmp_mode { automatic, datagram_only, none };
void icmp_set_mode(icmp_mode mode);

struct icmp_echo_reply {
  uint32_t address = 0;  // who answered, network order
  uint32_t status = IP_GENERAL_FAILURE;
  uint32_t rtt_ms = 0;   // whole milliseconds from the send to the answer
};

class icmp_handle {
 public:
  icmp_handle() = default;
  ~icmp_handle() { close(); }
  icmp_handle(const icmp_handle&) = delete;
  icmp_handle& operator=(const icmp_handle&) = delete;

  // 0 when open; 5 (access denied) when the process may use neither kind of ICMP socket, with why
  // saying so; another Windows error number when the socket could not be made.
  uint32_t open(std::string& why);
  void close();
  bool is_open() const { return fd_ >= 0; }
  bool is_raw() const { return raw_; }

  // Sends one echo request with `size` payload bytes to the address (network order) and waits up to
  // timeout_ms for its answer: true with reply filled when an echo reply or an ICMP error about this
  // request arrived; false when none came in time (or the send failed).
  bool send_echo(uint32_t address_be, const void* payload, uint16_t size, uint32_t timeout_ms,
                 icmp_echo_reply& reply);

 private:
  int fd_ = -1;
  bool raw_ = false;
  uint16_t ident_ = 0;
};

// The IP_STATUS value of an ICMP error message type and code.
uint32_t icmp_status_of(uint8_t type, uint8_t code);

}  // namespace platform
