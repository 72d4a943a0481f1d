#include "monitors/probe_support.h"

#include <sys/socket.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/strutil.h"
#include "config/result_text.h"

namespace {

constexpr uint32_t default_schedule[11] = {1500, 2500, 4500, 8000, 12500, 30000, 45000, 90000, 0, 0, 0};

struct schedule_holder {
  std::mutex lock;
  uint32_t waits[11] = {};
  bool custom = false;
};

schedule_holder& schedule() {
  static schedule_holder h;
  return h;
}

}  // namespace

const char* mon_param_text(const xml_obj* settings, const char* path) {
  if (!settings) return nullptr;
  const char* t = xml_get_text(settings, path, nullptr);
  return t && *t ? t : nullptr;
}

int32_t mon_read_decimal32(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  int64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;  // saturate; keeps the loop bounded
  }
  if (negative) return v > int64_t(INT32_MAX) ? INT32_MIN : int32_t(-v);
  return v > INT32_MAX ? INT32_MAX : int32_t(v);
}

int64_t mon_param_int64(const xml_obj* settings, const char* path) {
  int64_t v = 0;
  const char* t = mon_param_text(settings, path);
  return t && sz_to_int64(t, v) ? v : 0;
}

double mon_read_divisor(double def, const xml_obj* settings, double minimum, double maximum) {
  const char* t = mon_param_text(settings, "nv/divisor");
  if (!t) return def;
  char* end = nullptr;
  const double v = std::strtod(t, &end);
  if (end == t || v != v) return def;
  return v < minimum ? minimum : v > maximum ? maximum : v;
}

uint32_t mon_deadline(int32_t maxtest) {
  int64_t d = int64_t(::time(nullptr)) + (maxtest > 0 ? maxtest : 0);
  return d >= int64_t(ws_no_deadline) ? ws_no_deadline - 1 : uint32_t(d);
}

void mon_result_pass(monitor_result_buffer& result, uint64_t elapsed_ms) {
  result.clear();
  result.append(MON_METRIC_PASS, 1.0);
  result.append(MON_METRIC_ELAPSED, double(elapsed_ms));
}

void mon_result_fail(monitor_result_buffer& result, int32_t code) {
  result.clear();
  result.append(MON_METRIC_PASS, 0.0);
  result.append(MON_METRIC_CODE, double(code));
}

void mon_result_fail_io(monitor_result_buffer& result, int rc) {
  mon_result_fail(result, rc == -2 ? MON_TIMED_OUT : MON_DISCONNECTED);
}

void mon_result_fail_io(monitor_result_buffer& result, int rc, const wsObj& s) {
  // A close or a reset drops the socket in Receive; a line reader that gave up leaves it open.
  if (rc == -1 && s.socket() != platform::invalid_socket) mon_result_fail(result, MON_TOO_MUCH_DATA);
  else mon_result_fail_io(result, rc);
}

void mon_page_error(xml_obj* out, int32_t code) {
  xml_set_value(out, "errorcode", std::to_string(code).c_str());
  xml_set_value(out, "errortext", monitor_result_text(code));
}

bool mon_read_target(const xml_ptr& settings, std::string& host, uint16_t& port, monitor_result_buffer& result) {
  const char* addr = mon_param_text(settings.get(), "nv/addr");
  const char* p = mon_param_text(settings.get(), "nv/port");
  if (!addr || !p) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return false;
  }
  host = addr;
  port = uint16_t(mon_read_decimal32(p));
  return true;
}

std::unique_ptr<wsTcp> mon_tcp_connect(const std::string& host, uint16_t port, uint32_t deadline,
                                       monitor_result_buffer& result) {
  wsTcpClientFactory f;
  f.host = host;
  f.port = port;
  bool resolved = false;
  auto s = f.Create(mon_idle_limit, deadline, &resolved);
  if (!s) mon_result_fail(result, resolved ? MON_CONNECT_FAILED : MON_NO_ADDRESS);
  return s;
}

bool mon_send_all(wsTcp& s, std::string_view text, monitor_result_buffer& result) {
  s.send_queue.append(text);
  int rc = s.Send(-1);
  if (rc < 0 || s.send_queue.count() != 0) {
    mon_result_fail_io(result, rc < 0 ? rc : -1);
    return false;
  }
  return true;
}

void mon_udp_resend_schedule(uint32_t (&out)[11]) {
  auto& h = schedule();
  std::lock_guard<std::mutex> g(h.lock);
  std::memcpy(out, h.custom ? h.waits : default_schedule, sizeof(out));
}

void mon_set_udp_resend_schedule(const uint32_t* waits) {
  auto& h = schedule();
  std::lock_guard<std::mutex> g(h.lock);
  std::memset(h.waits, 0, sizeof(h.waits));
  h.custom = waits != nullptr;
  for (int i = 0; waits && i < 10 && waits[i] != 0; ++i) h.waits[i] = waits[i];
}

std::unique_ptr<wsUdp> mon_udp_open(const std::string& host, uint16_t port, uint32_t deadline,
                                    monitor_result_buffer& result) {
  uint32_t waits[11];
  mon_udp_resend_schedule(waits);
  wsUdpServerFactory f(port, host.c_str(), waits);
  bool resolved = false;
  auto s = f.Create(deadline, &resolved);
  if (!s) {
    mon_result_fail(result, resolved ? MON_CONNECT_FAILED : MON_NO_ADDRESS);
    return nullptr;
  }
  const sockaddr_in& peer = s->peer();
  if (::connect(s->socket(), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
    mon_result_fail(result, MON_CONNECT_FAILED);
    return nullptr;
  }
  return s;
}

bool mon_udp_exchange(wsUdp& s, const void* request, uint32_t length, std::string& reply,
                      monitor_result_buffer& result, const std::function<bool(const std::string&)>& accept) {
  reply.clear();
  s.send_queue.append(request, length);
  // A refused send (the kernel saw the port closed) shows again in the receive below.
  s.Send(-1);
  for (;;) {
    int n = s.Receive(int(wsUdp::max_datagram));
    if (n < 0) {
      mon_result_fail(result, MON_TIMED_OUT);
      return false;
    }
    s.recv_queue.discard(wsUdp::record_header);
    reply.resize(uint32_t(n));
    s.recv_queue.read(reply.data(), uint32_t(n));
    if (!accept || accept(reply)) return true;
    // Not the answer to this request (a late reply to an earlier one): wait on. wsUdp restarts
    // its waits after every datagram, but the deadline still ends the exchange.
  }
}
