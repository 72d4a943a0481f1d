#include "service/monitor_thresholds.h"

#include <strings.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "base/logger.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/runtime_event_switches.h"
#include "config/threshold_history.h"

namespace {

constexpr uint32_t min_span = 15;

bool trace_on() { return runtime_event_switch_on(runtime_event_debug); }

}  // namespace

void threshold_check(uint32_t type_id, const xml_obj* settings, bool& pass, monitor_run_record* run,
                     uint32_t selector) {
  threshold_set set;
  if (!settings || !run || !threshold_set_of(type_id, selector, settings, set)) return;
  if (set.switch_key && !xml_get_bool(settings, set.switch_key, false)) return;

  threshold_sample sample;
  sample.time = run->start;
  sample.code = set.code;
  if (const result_entry* e = run->results.find(set.metric)) {
    sample.value = e->value;
    sample.weight = run->span;
  }

  uint32_t span = 0;
  double average_limit = 0, last_limit = 0;
  const bool valid = threshold_set_limits(set, settings, span, average_limit, last_limit);
  if (valid) {
    span = std::max(span, min_span);
    if (type_id == 37 && strcasecmp(xml_get_text(settings, "nv/thold/metric", ""), "kilobytes") != 0) {
      // Bandwidth limits are in kilobits unless the monitor says kilobytes.
      average_limit /= 8.192;
      last_limit /= 8.192;
    }
  } else {
    run->results.set(0, 0.0);
    run->results.set(1, 101.0);
    pass = false;
  }

  std::lock_guard<std::mutex> g(threshold_lock());
  threshold_history* h = threshold_history_find(run->id, true, set.code);
  if (valid && (type_id == 37 || h->code == set.code)) {
    const int64_t oldest = int64_t(run->start) - int64_t(span);
    while (!h->samples.empty() && int64_t(h->samples.front().time) + h->samples.front().weight < oldest)
      h->samples.pop_front();
  } else {
    h->samples.clear();
    h->code = set.code;
  }
  h->samples.push_back(sample);

  if (trace_on())
    service_logger()->debug(
        "THOLD({}): comparing thresholds. lv_max={:f} value={:f} bPassed={:d} bOk={:d} bWantGT={:d} datakind={:x}",
        run->id, last_limit, sample.value, int(pass), int(valid), int(set.minimum), set.code);
  if (!pass || !valid) return;

  const bool last_breach = set.minimum ? sample.value < last_limit : sample.value > last_limit;
  if (!last_breach) return;
  const uint32_t from = run->start >= span - 1 ? run->start - span + 1 : 0;
  double average = 0;
  uint32_t covered = 0;
  threshold_window_average(*h, from, run->start + 1, average, covered, set.code);
  if (trace_on())
    service_logger()->debug("THOLD({}): Failed! Comparing short-term thresholds. avg_max={:f} rt_val={:f} bWantGT={:d}",
                            run->id, average_limit, average, int(set.minimum));
  const bool average_breach = set.minimum ? average < average_limit : average > average_limit;
  if (covered == 0 || !average_breach) return;
  if (trace_on()) service_logger()->debug("THOLD({}): Failed!!", run->id);
  run->results.set(0, 0.0);
  run->results.set(1, static_cast<double>(set.breach_code));
  pass = false;
}

void monitor_thresholds_apply(uint32_t type_id, const xml_obj* settings, bool& pass, monitor_run_record& run) {
  threshold_check(type_id, settings, pass, &run, 0);
  if (type_id == 37) {
    threshold_check(type_id, settings, pass, &run, 83);
    threshold_check(type_id, settings, pass, &run, 84);
  }
}

void threshold_histories_prune() {
  std::unordered_set<int64_t> ids;
  {
    config_lock_guard guard("thold");
    if (!guard.lock_read()) return;  // no snapshot of the store: keep every history
    for (const auto& e : cfg_monitors().entries()) ids.insert(e.id);
    guard.unlock();
  }
  threshold_history_prune_except(ids);
}
