/*
 * Sends one NTP request stamped with eight random bytes and passes when a datagram that
 * ntp_is_reply accepts comes back; the reported time includes opening the socket.
 */
#include "monitors/ntp.h"

#include <sys/random.h>

#include <cstring>

#include "base/qpc_stopwatch.h"
#include "monitors/probe_support.h"

std::string ntp_request(const uint8_t transmit[8]) {
  std::string r(48, '\0');
  r[0] = 0x0B;
  std::memcpy(r.data() + 40, transmit, 8);
  return r;
}

bool ntp_is_reply(const std::string& d, const uint8_t transmit[8]) {
  if (d.size() < 48) return false;
  // The mode is the low three bits: a first byte of 0x1C gives 4.
  int mode = uint8_t(d[0]) & 7;
  return (mode == 4 || mode == 2) && std::memcmp(d.data() + 24, transmit, 8) == 0;
}

xml_ptr mon_ntp_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  std::string host;
  uint16_t port = 0;
  if (!mon_read_target(settings, host, port, result)) return nullptr;
  qpc_stopwatch watch;
  auto s = mon_udp_open(host, port, mon_deadline(maxtest), result);
  if (!s) return nullptr;
  // A random stamp: a server echoes it, a stray or forged datagram cannot guess it.
  uint8_t stamp[8];
  // An error return of -1 converts to a huge unsigned value, so this one comparison catches a
  // failure as well as a short count.
  if (::getrandom(stamp, sizeof stamp, 0) != sizeof stamp) {
    mon_result_fail(result, MON_CLIENT_ERROR);
    return nullptr;
  }
  std::string request = ntp_request(stamp);
  std::string reply;
  if (!mon_udp_exchange(*s, request.data(), uint32_t(request.size()), reply, result,
                        [&](const std::string& d) { return ntp_is_reply(d, stamp); }))
    return nullptr;
  mon_result_pass(result, watch.elapsed_ms());
  return nullptr;
}
