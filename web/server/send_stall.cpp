#include "web/server/send_stall.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

int64_t send_stalled_ms(platform::socket_t s) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (s == platform::invalid_socket || ::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  // A system too old to give the peer's window cannot tell a closed window from a slow path.
  if (length < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) return -1;
  if (info.tcpi_snd_wnd != 0 || (info.tcpi_notsent_bytes == 0 && info.tcpi_unacked == 0)) return -1;
  return info.tcpi_last_data_sent;
}
