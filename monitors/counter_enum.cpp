/*
 * Tests and lists performance counters for the Windows, Exchange and SQL Server monitors. A page
 * test collects with the user's settings and turns the result entries into a tree of values and
 * verdicts per counter. A listing instead collects with all counters of the set switched on, then
 * preselects those that could be read and rejects a target that lacks the counters specific to the
 * monitor type. In both paths the metric id of a result entry leads back to its counter
 * definition, and a value of -1 stands for a counter that could not be read.
 */
#include "monitors/counter_enum.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "config/result_text.h"
#include "monitors/file_probe_state.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/sqlserver_counter_probe.h"

namespace {

// Lets one perfcounters_enum_candidate call collect at a time. The SQL Server listing does not
// take it.
std::mutex g_enum_lock;

// Accepts "wmi" in any letter case; a null tactic is no match.
bool is_wmi_tactic(const char* tactic) {
  return tactic && std::strlen(tactic) == 3 && std::tolower(static_cast<unsigned char>(tactic[0])) == 'w' &&
         std::tolower(static_cast<unsigned char>(tactic[1])) == 'm' &&
         std::tolower(static_cast<unsigned char>(tactic[2])) == 'i';
}

const perf_counter_def* in_set(const std::vector<const perf_counter_def*>& set, int32_t id) {
  for (const perf_counter_def* d : set)
    if (d->id == id) return d;
  return nullptr;
}

// Works on a clone, so the caller's settings stay as they are. Existing tests and thresholds are
// removed first, which leaves exactly the counters of this set, each switched on with its default
// threshold.
xml_ptr settings_with_all_on(const xml_obj* settings, const std::vector<const perf_counter_def*>& set) {
  xml_ptr copy(xml_clone(settings));
  xml_obj* nv = xml_make_path(copy.get(), "nv");
  // Removing a child only detaches it, so the returned node has to be freed here.
  if (xml_obj* old = xml_find_child(nv, "tests")) xml_free(xml_remove_child(nv, old));
  if (xml_obj* old = xml_find_child(nv, "thresholds")) xml_free(xml_remove_child(nv, old));
  xml_obj* tests = xml_add_new_child(nv, "tests");
  xml_obj* thresholds = xml_add_new_child(nv, "thresholds");
  for (const perf_counter_def* d : set) {
    xml_set_value(tests, d->key, "true");
    xml_set_value(thresholds, d->key, std::to_string(d->default_threshold).c_str());
  }
  return copy;
}

void page_test(xml_ptr& settings, int32_t maxtest, xml_ptr& out, uint32_t type_id, bool sql) {
  out.reset(xml_new());
  const xml_obj* nv = xml_find_child(settings.get(), "nv");
  // Without both lists nothing is collected, and the caller receives the fresh, empty document.
  if (!nv || !xml_find_child(nv, "tests") || !xml_find_child(nv, "thresholds")) return;
  monitor_result_buffer result;
  if (sql) mon_sqlserver_collect(settings.get(), maxtest, result, true);
  else mon_perfcounters_collect(settings.get(), maxtest, result, true, type_id);
  counter_test_tree(settings.get(), sql ? sqlperf_set() : perfcounter_set(type_id), sql, result, out.get());
}

}  // namespace

// Codes from 401 up are shown as system errors in hex: 1722 gives "System errorcode=0x6ba". A
// negative code arrives wrapped to unsigned and lands here too, so -2147024891 is shown as
// 0x80070005.
std::string counter_error_text(uint32_t code) {
  if (code < 401) return monitor_result_text(int32_t(code));
  char b[48];
  std::snprintf(b, sizeof b, "System errorcode=0x%x", code);
  return b;
}

// Works in two passes: first a node for each counter that is switched on, remembered by id, then
// the result entries, which fill those nodes in. A selected counter without an entry keeps its
// node but gets neither "value" nor "failed".
void counter_test_tree(const xml_obj* settings, const std::vector<const perf_counter_def*>& set, bool sql,
                       const monitor_result_buffer& result, xml_obj* out) {
  const xml_obj* nv = xml_find_child(settings, "nv");
  const xml_obj* tests = xml_find_child(nv, "tests");
  const xml_obj* thresholds = xml_find_child(nv, "thresholds");
  if (!tests || !thresholds) return;
  xml_obj* vals = xml_add_new_child(out, "vals");
  struct kept {
    xml_obj* node;
    double threshold;
    bool low;
  };
  std::map<int32_t, kept> counters;
  for (const perf_counter_def* d : set) {
    const char* on = xml_value_text(tests, d->key);
    const char* limit = xml_value_text(thresholds, d->key);
    // A counter takes part only if it has both a true switch and a threshold.
    if (!on || !limit || !mon_truth(on)) continue;
    xml_obj* child = xml_add_new_child(vals, d->key);
    xml_set_value(child, "desc", d->key);
    // Base 0 lets the prefix decide: "0x10" is 16 and "010" is 8. Text that is not a number gives
    // 0.
    counters[d->id] = kept{child, double(std::strtoul(limit, nullptr, 0)), d->low};
  }
  const int32_t last = sql ? 54 : 81;
  for (uint32_t i = 0; i < result.count; ++i) {
    const result_entry& e = result.entries[i];
    if (e.metric == MON_METRIC_CODE) {
      const uint32_t code = uint32_t(int64_t(e.value));
      xml_set_value(out, "errorcode", std::to_string(int32_t(code)).c_str());
      xml_set_value(out, "errortext", counter_error_text(code).c_str());
    } else if (e.metric == MON_METRIC_ELAPSED) {
      xml_set_value(out, "elapsed", mon_format2(e.value).c_str());
    } else if (e.metric >= 27 && e.metric <= last) {
      auto it = counters.find(e.metric);
      if (it == counters.end()) continue;
      const kept& k = it->second;
      // Stays true for an unavailable counter, so one that cannot be read counts as failed
      // whatever its threshold.
      bool failed = true;
      if (e.value == -1.0) {
        xml_set_value(k.node, "value", "Unavailable");
      } else {
        xml_set_value(k.node, "value", mon_format2(e.value).c_str());
        // The threshold itself already fails. With a limit of 90, a value of 90 fails and 89 does
        // not; for an SQL counter marked low it is the reverse, as 90 and below fail and 91 does
        // not. The low mark has no effect outside SQL.
        failed = !sql ? k.threshold <= e.value : k.low ? e.value <= k.threshold : e.value >= k.threshold;
      }
      xml_set_value(k.node, "failed", failed ? "true" : "false");
    }
  }
}

void perfcounters_test(xml_ptr& settings, int32_t maxtest, xml_ptr& out, uint32_t type_id) {
  page_test(settings, maxtest, out, type_id, false);
}
void mon_exchange_test(xml_ptr& settings, int32_t maxtest, xml_ptr& out) { perfcounters_test(settings, maxtest, out, 209); }
void mon_exchange2007_test(xml_ptr& settings, int32_t maxtest, xml_ptr& out) {
  perfcounters_test(settings, maxtest, out, 214);
}
void mon_sqlserver_test(xml_ptr& settings, int32_t maxtest, xml_ptr& out) { page_test(settings, maxtest, out, 210, true); }

// Writes a default threshold for each counter of the set that has a result entry, and a switch
// that is on only if the counter was read. Returns 0 when the target qualifies for the type and
// MON_NO_RESOURCE otherwise.
int32_t counter_enum_write(xml_obj* candidate, const std::vector<const perf_counter_def*>& set,
                           const monitor_result_buffer& result, uint32_t type_id) {
  xml_obj* tests = xml_make_path(candidate, "nv/tests");
  xml_obj* thresholds = xml_make_path(candidate, "nv/thresholds");
  const bool sql = type_id == 210;
  bool own_value = false, exchange_missing = false;
  for (uint32_t i = 0; i < result.count; ++i) {
    const result_entry& e = result.entries[i];
    if (e.metric < 27 || e.metric > 81) continue;
    const perf_counter_def* d = in_set(set, e.metric);
    if (!d) continue;
    const bool read = e.value != -1.0;
    xml_set_value(thresholds, d->key, std::to_string(d->default_threshold).c_str());
    xml_set_value(tests, d->key, read ? "true" : "false");
    const int32_t id = e.metric;
    // Type 209 is strict: one unread counter from 35 to 43 rejects the candidate, even if the
    // others were read. For the remaining types a single readable counter of their own range is
    // enough.
    if (type_id == 209 && id >= 35 && id <= 43 && !read) exchange_missing = true;
    // Counters outside the type's own range are still offered but prove nothing about the target.
    // For type 214, reading id 27 alone leaves own_value false and the candidate is refused, while
    // reading id 69 accepts it.
    const bool own = sql ? id >= 44 && id <= 54
                         : type_id == 209 ? id >= 35 && id <= 43
                         : type_id == 214 ? id >= 69 && id <= 78
                                          : id >= 27 && id <= 34;
    if (own && read) own_value = true;
  }
  if (exchange_missing || !own_value) {
    mon_candidate_error(candidate, MON_NO_RESOURCE);
    return MON_NO_RESOURCE;
  }
  return 0;
}

void perfcounters_enum_candidate(const xml_obj* settings, xml_obj* candidate, int32_t budget, uint32_t type_id) {
  if (!mon_param_text(settings, "nv/target")) return mon_candidate_error(candidate, MON_MISSING_SETTING);
  // Taken after the settings check and held until the candidate is written, so concurrent listings
  // wait here for the whole collection, which may use up its budget.
  std::lock_guard<std::mutex> hold(g_enum_lock);
  const std::vector<const perf_counter_def*> set = perfcounter_set(type_id);
  xml_ptr copy = settings_with_all_on(settings, set);
  monitor_result_buffer result;
  mon_perfcounters_collect(copy.get(), budget, result, true, type_id);
  counter_enum_write(candidate, set, result, type_id);
}

void mon_perfcounters_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list, uint32_t type_id) {
  mon_each_candidate(list, [&](xml_obj* candidate, const char* tactic) {
    if (is_wmi_tactic(tactic)) perfcounters_enum_candidate(settings, candidate, budget, type_id);
    else mon_candidate_unknown_tactic(candidate);
  });
}

void sqlperf_enum_candidate(const xml_obj* settings, xml_obj* candidate) {
  if (!mon_param_text(settings, "nv/target")) return mon_candidate_error(candidate, MON_MISSING_SETTING);
  const std::vector<const perf_counter_def*> set = sqlperf_set();
  xml_ptr copy = settings_with_all_on(settings, set);
  monitor_result_buffer result;
  // The listing entry for SQL Server receives no budget, so a fixed 15 is passed.
  mon_sqlserver_collect(copy.get(), 15, result, true);
  counter_enum_write(candidate, set, result, 210);
}

void mon_sqlperf_enum_instances(const xml_obj* settings, xml_obj* list) {
  mon_each_candidate(list, [&](xml_obj* candidate, const char* tactic) {
    if (is_wmi_tactic(tactic)) sqlperf_enum_candidate(settings, candidate);
    else mon_candidate_unknown_tactic(candidate);
  });
}
