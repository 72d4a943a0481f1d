/*
 * Times how long a TCP service takes to deliver a configured amount and judges the rate against a
 * configured minimum. The probe connects, drains the stream, then compares mon_netspeed_rate of
 * the bytes received with mon_netspeed_minimum, both in units of 1024 bytes per second.
 */
#include "monitors/netspeed.h"

#include <strings.h>

#include <cstdlib>

#include "base/qpc_stopwatch.h"
#include "monitors/probe_support.h"

double mon_netspeed_rate(uint64_t bytes, uint64_t elapsed_ms) {
  double seconds = elapsed_ms == 0 ? 0.001 : double(elapsed_ms) / 1000.0;
  return double(bytes) / seconds / 1024.0;
}

double mon_netspeed_minimum(const char* avgmin, const char* unit) {
  double m = avgmin ? std::strtod(avgmin, nullptr) : 0.0;
  // A kilobit is 1000 bits or 125 bytes, and 1024 / 125 is 8.192, so a minimum of "100" becomes
  // about 12.2. A null unit counts as kilobits too.
  return unit && ::strcasecmp(unit, "kilobytes") == 0 ? m : m / 8.192;
}

xml_ptr mon_netspeed_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  const xml_obj* cfg = settings.get();
  const char* download = mon_param_text(cfg, "nv/download");
  const char* avgmin = mon_param_text(cfg, "nv/thold/avgmin");
  const char* unit = mon_param_text(cfg, "nv/thold/metric");
  std::string host;
  uint16_t port = 0;
  if (!mon_read_target(settings, host, port, result)) return nullptr;
  if (!download || !avgmin || !unit) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  int64_t kb = mon_read_decimal32(download);
  if (kb == 0) kb = 3;
  // A negative amount is taken as nothing to read: the test then measures the connection alone.
  uint64_t wanted = kb > 0 ? uint64_t(kb) * 1024 : 0;

  qpc_stopwatch watch;
  auto s = mon_tcp_connect(host, port, mon_deadline(maxtest), result);
  if (!s) return nullptr;
  uint64_t got = 0;
  while (got < wanted) {
    int rc = s->Receive(1048575);
    if (rc < 0) return mon_result_fail_io(result, rc), nullptr;
    got += uint32_t(rc);
    s->recv_queue.discard(s->recv_queue.count());
  }
  uint64_t t = watch.elapsed_ms();
  s.reset();

  // The last receive may bring more than was wanted, so the rate uses what came, over a time that
  // includes the connect. A rate equal to the minimum passes.
  double rate = mon_netspeed_rate(got, t);
  if (mon_netspeed_minimum(avgmin, unit) > rate) {
    mon_result_fail(result, MON_TOO_SLOW);
  } else {
    mon_result_pass(result, t);
  }
  result.append(MON_METRIC_RATE, rate);
  return nullptr;
}
