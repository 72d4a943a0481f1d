#include "monitors/ping.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/seconds_setting.h"
#include "base/socket.h"
#include "config/quirks.h"
#include "monitors/probe_support.h"
#include "platform/icmp.h"

namespace {

constexpr uint32_t kDefaultWait = 4000;
constexpr int kEchoes = 4;
std::atomic<uint32_t> echo_wait{0};  // 0: the default

// Tests of hosts that never answer shorten it through KX_PING_WAIT_SECONDS; read once.
uint32_t default_wait() {
  static const uint32_t ms =
      seconds_setting("KX_PING_WAIT_SECONDS", kDefaultWait / 1000, "a ping waits for each echo") * 1000;
  return ms;
}

}  // namespace

void mon_ping_set_wait(uint32_t ms) { echo_wait = ms; }

int32_t mon_ping_code(uint32_t status) {
  switch (status) {
    case platform::IP_SUCCESS: return 0;
    case platform::IP_DEST_NET_UNREACHABLE: return 176;
    case platform::IP_DEST_HOST_UNREACHABLE: return 177;
    case platform::IP_DEST_PROT_UNREACHABLE: return 178;
    case platform::IP_DEST_PORT_UNREACHABLE: return 179;
    case platform::IP_REQ_TIMED_OUT: return MON_TIMED_OUT;
    case platform::IP_TTL_EXPIRED_TRANSIT: return 180;
    default: return 181;
  }
}

uint16_t mon_ping_payload_size(bool set, int64_t value) {
  if (!set || value <= 0) return 1;
  return value > 1024 ? 1024 : uint16_t(value);
}

xml_ptr mon_ping_probe(xml_ptr& settings, int32_t, monitor_result_buffer& result) {
  result.clear();
  const char* addr = mon_param_text(settings.get(), "nv/addr");
  if (!addr) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  platform::icmp_handle icmp;
  std::string why;
  uint32_t err = icmp.open(why);
  if (err == 5) {
    // Said once: every later ping fails the same way until the service gets the right.
    static std::once_flag said;
    std::call_once(said, [&] { service_logger()->warn("mon_ping_probe: {}", why); });
    mon_result_fail(result, MON_CLIENT_ERROR);
    return nullptr;
  }
  MemQ addrs(64);
  uint16_t unused_port = 0;
  if (resolve_host(addr, addrs, unused_port) <= 0) {
    mon_result_fail(result, MON_NO_ADDRESS);
    return nullptr;
  }
  uint32_t target = 0;
  addrs.read(&target, 4);
  if (err != 0) {
    service_logger()->debug("mon_ping_probe: {} (error={})", why, err);
    mon_result_fail(result, MON_TIMED_OUT);
    return nullptr;
  }
  int64_t configured = 0;
  bool set = quirks_get("monitoring.ping.size", configured);
  std::vector<uint8_t> payload(mon_ping_payload_size(set, configured), 0);
  uint32_t wait = echo_wait.load();
  if (wait == 0) wait = default_wait();
  for (int i = 0; i < kEchoes; ++i) {
    platform::icmp_echo_reply reply;
    if (!icmp.send_echo(target, payload.data(), uint16_t(payload.size()), wait, reply)) continue;
    int32_t code = mon_ping_code(reply.status);
    if (code == 0) mon_result_pass(result, reply.rtt_ms);
    else mon_result_fail(result, code);
    return nullptr;
  }
  mon_result_fail(result, MON_TIMED_OUT);
  return nullptr;
}
