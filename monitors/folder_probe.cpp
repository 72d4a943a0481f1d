/*
 * Adds up the count, size and disk space of the files in a folder, finds the newest write time,
 * compares these with the previous run and tests them against thresholds joined by and/or.
 * dir_check drives both entries: it compiles the filter, claims the state, impersonates and lets
 * dir_walk fill a dir_walk_state, which also carries the time limit and the abort flag down the
 * recursion. The totals then go into the tree, the state file and the tests, in that order. An
 * edit-page scan does the same walk but touches no state and runs no tests.
 */
#include "monitors/folder_probe.h"

#include <strings.h>

#include <ctime>
#include <optional>
#include <vector>

#include "base/qpc_stopwatch.h"
#include "config/credential_logon.h"
#include "config/text_escape.h"
#include "monitors/file_probe_state.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "platform/file.h"
#include "platform/volume.h"

namespace {

constexpr uint16_t k_filter_flags = 0x4600;
constexpr const char* k_not_available = "Not Available";

std::string escaped(const std::string& text) {
  sz_ptr e = regex_escape_text(text.c_str());
  return e ? std::string(e.get()) : text;
}

// Counts one visited entry; every 128th compares the elapsed time with the limit.
bool tick(dir_walk_state& s, uint64_t& counter) {
  // The first 127 entries go by without a look at the clock. Files are counted here before the
  // filter sees them, and folders before they are entered.
  ++counter;
  if (counter % 128 != 0) return true;
  if (static_cast<const qpc_stopwatch*>(s.stopwatch)->elapsed_ms() <= s.limit_ms) return true;
  s.aborted = true;
  s.error = MON_TIMED_OUT;
  return false;
}

// newest is the latest write time in seconds since 1970; 0 means none and is shown as an empty
// text.
struct totals {
  bool exists = false;
  int64_t file_count = 0, size = 0, disk_size = 0;
  int32_t newest = 0;
};

// dir_check reads these six lines back by index, so the order here and there must change together;
// a new field also needs the test on the number of lines raised.
std::string state_text(const std::string& path, const totals& t) {
  return path + "\r\n" + (t.exists ? "true" : "false") + "\r\n" + std::to_string(t.file_count) + "\r\n" +
         std::to_string(t.size) + "\r\n" + std::to_string(t.disk_size) + "\r\n" + std::to_string(t.newest) + "\r\n";
}

std::string grouped_or_na(bool exists, int64_t v) { return exists ? digits_grouped(v) : k_not_available; }
std::string decimal_or_na(bool exists, int64_t v) { return exists ? std::to_string(v) : k_not_available; }

void add_var(xml_obj* match, const char* name, const std::string& value) {
  xml_obj* var = xml_add_new_child(match, "var");
  xml_add_value(var, "name", name);
  xml_add_value(var, "value", value.c_str());
}

xml_ptr dir_results_tree(const std::string& dir, const std::string& cgen, const totals& cur, const totals& prev) {
  xml_ptr t(xml_new());
  xml_obj* root = t.get();
  const std::string utc = cur.exists && cur.newest != 0 ? std::to_string(cur.newest) : "";
  xml_add_value(root, "exist", cur.exists ? "true" : "false");
  xml_add_value(root, "utc", utc.c_str());
  xml_add_value(root, "disksize", decimal_or_na(cur.exists, cur.disk_size).c_str());
  xml_add_value(root, "standardsize", decimal_or_na(cur.exists, cur.size).c_str());
  xml_add_value(root, "filecount", decimal_or_na(cur.exists, cur.file_count).c_str());
  if (cur.exists) {
    xml_add_value(root, "disksizefmt", digits_grouped(cur.disk_size).c_str());
    xml_add_value(root, "standardsizefmt", digits_grouped(cur.size).c_str());
  }
  xml_obj* match = xml_add_new_child(root, "match");
  if (!cgen.empty()) xml_add_value(match, "cgen", cgen.c_str());
  add_var(match, "name", dir);
  add_var(match, "exist", cur.exists ? "Yes" : "No");
  add_var(match, "utc", utc);
  add_var(match, "existprevious", prev.exists ? "Yes" : "No");
  add_var(match, "disksize", grouped_or_na(cur.exists, cur.disk_size));
  add_var(match, "disksizeprevious", grouped_or_na(prev.exists, prev.disk_size));
  add_var(match, "standardsize", grouped_or_na(cur.exists, cur.size));
  add_var(match, "standardsizeprevious", grouped_or_na(prev.exists, prev.size));
  add_var(match, "filecount", decimal_or_na(cur.exists, cur.file_count));
  add_var(match, "filecountprevious", decimal_or_na(prev.exists, prev.file_count));
  xml_add_new_child(root, "matches");
  return t;
}

// Whether the value fails the mode's comparison (an unknown mode never fails here).
bool fails_mode(const std::string& mode_text, int64_t value, int64_t limit) {
  mon_compare mode;
  return mon_compare_mode(mode_text, mode) && !mon_compare_met(mode, value, limit);
}

std::string setting_or(const xml_obj* nv, const char* path, const char* def) {
  bool present = false;
  std::string v = mon_setting(nv, path, &present);
  return present && !v.empty() ? v : std::string(def);
}

}  // namespace

// Turns the filter setting into a pattern for file names. Suffix drops leading dots, so txt and
// .txt both give \.txt$; prefix app gives app\..*$, which needs a dot after the value. An unknown
// mode returns null, and with a null filter dir_walk counts no file.
regex_ptr dir_filter_compile(const std::string& mode, const std::string& value) {
  std::string pattern;
  if (mode == "rx") {
    pattern = value;
  } else if (mode == "all") {
    pattern = ".*";
  } else if (mode == "suffix") {
    size_t dots = value.find_first_not_of('.');
    pattern = "\\." + escaped(dots == std::string::npos ? std::string() : value.substr(dots)) + "$";
  } else if (mode == "prefix") {
    pattern = escaped(value) + "\\..*$";
  } else {
    return nullptr;
  }
  return regex_ptr(regex_compile(pattern.c_str(), k_filter_flags));
}

// Walks depth first with one path buffer shared by the whole recursion. False ends the entire
// walk, as each level passes it up; the totals gathered until then stay in s.
bool dir_walk(std::string& path, dir_walk_state& s, int depth, uint64_t& counter) {
  if (depth > dir_walk_depth_limit) return false;
  std::vector<platform::dir_entry> entries;
  // A folder that cannot be listed adds nothing, and the walk goes on with its neighbours.
  if (platform::list_directory(path, entries) != 0) return true;
  for (const platform::dir_entry& e : entries) {
    if (!(e.attributes & platform::FILE_ATTRIBUTE_DIRECTORY)) {
      if (!tick(s, counter)) return false;
      regex_capture whole{};
      if (s.filter == nullptr || s.filter->error != rx_ok ||
          !regex_search(s.filter, e.name.c_str(), e.name.c_str(), e.name.size(), &whole, 1))
        continue;
      const int64_t size = int64_t(e.size);
      s.size += size;
      s.file_count += 1;
      const int64_t t = platform::timespec_from_filetime(e.last_write_time).tv_sec;
      if (int32_t(t) > s.newest) s.newest = int32_t(t);
      const int64_t c = int64_t(s.cluster_size);
      // Rounds up to whole clusters: 5000 bytes at 4096 per cluster give (1 + 1) * 4096 = 8192,
      // while 8192 bytes stay 8192. An empty file takes 0, and a cluster size of 0 leaves the
      // plain size.
      s.disk_size += c > 0 && size % c != 0 ? (size / c + 1) * c : size;
    } else if (s.recurse && !(e.attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT)) {
      // A link to a folder is not followed: a loop would be walked to the depth limit on every branch.
      const size_t saved = path.size();
      path += '\\';
      path += e.name;
      const bool go_on = tick(s, counter) && dir_walk(path, s, depth + 1, counter);
      // Restored before the result is looked at, so the caller's path is whole again on either way
      // out.
      path.resize(saved);
      if (!go_on) return false;
    }
  }
  return true;
}

xml_ptr dir_check(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result, bool stateful) {
  result.count = 0;
  const xml_obj* nv = settings ? xml_find_child(settings, "nv") : nullptr;
  qpc_stopwatch watch;
  const int64_t now = int64_t(::time(nullptr));
  bool has_dir = false;
  std::string dir = mon_setting(nv, "dir", &has_dir);
  const regex_ptr filter = dir_filter_compile(mon_setting(nv, "filter/mode"), mon_setting(nv, "filter/value"));
  if (nv == nullptr || !has_dir) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  const std::string logic_exist = setting_or(nv, "thresholds/logic/exist", "off");
  const std::string logic_size = setting_or(nv, "thresholds/logic/size", "off");
  const std::string logic_count = setting_or(nv, "thresholds/logic/filecount", "off");
  const std::string logic_age = setting_or(nv, "thresholds/logic/utc_diff", "off");
  const bool must_exist = mon_truth(mon_setting(nv, "thresholds/exist"));
  const std::string size_type = setting_or(nv, "thresholds/size/type", "false");
  const std::string size_mode = setting_or(nv, "thresholds/size/mode", "eq");
  const std::string count_mode = setting_or(nv, "thresholds/filecount/mode", "eq");
  const int64_t size_value = mon_text_int64(mon_setting(nv, "thresholds/size/value"));
  const int64_t count_value = mon_text_int64(mon_setting(nv, "thresholds/filecount/value"));
  // The cast on the days makes the whole sum 64-bit. 1 day, 2 hours, 3 minutes and 4 seconds give
  // (26 * 60 + 3) * 60 + 4 = 93784.
  const int64_t age_limit =
      ((int64_t(mon_read_decimal32(mon_setting(nv, "thresholds/logic/days_diff").c_str())) * 24 +
        mon_read_decimal32(mon_setting(nv, "thresholds/logic/hours_diff").c_str())) * 60 +
       mon_read_decimal32(mon_setting(nv, "thresholds/logic/minutes_diff").c_str())) * 60 +
      mon_read_decimal32(mon_setting(nv, "thresholds/logic/seconds_diff").c_str());
  const std::string cgen = mon_setting(nv, "cgen");

  std::optional<mon_state_claim> state;
  std::string stored;
  if (stateful && !mon_claim_state(settings, state, stored, result)) return nullptr;
  if (dir.empty()) dir = ".\\";
  std::string path = dir;
  if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();

  credential_logon logon;
  if (!mon_impersonate_cred(logon, nv, result, true)) return nullptr;

  totals cur;
  cur.exists = platform::path_is_directory(path);
  dir_walk_state walk;
  walk.recurse = mon_truth(mon_setting(nv, "recurse"));
  walk.filter = filter.get();
  walk.stopwatch = &watch;
  // maxtest is in seconds: 30 gives 30000 ms, and a negative value gives the limit 0. The
  // stopwatch started before the claim and the logon, so their time counts too.
  walk.limit_ms = uint64_t(maxtest > 0 ? maxtest : 0) * 1000;
  if (platform::volume_cluster_size(path, walk.cluster_size)) {
    uint64_t counter = 0;
    // The walk edits its path in place, and path is still needed for the state.
    std::string walk_path = path;
    dir_walk(walk_path, walk, 0, counter);
  }
  // Partial totals would look like a change, so a run out of time returns before the state is
  // compared or written; the next run compares with what was stored before.
  if (walk.aborted) {
    mon_result_fail(result, walk.error);
    return nullptr;
  }
  cur.file_count = walk.file_count;
  cur.size = walk.size;
  cur.disk_size = walk.disk_size;
  cur.newest = walk.newest;

  totals prev;
  bool changed = false, rewrite = false;
  bool c_exist = false, c_count = false, c_size = false, c_disk = false, c_newest = false;
  if (stateful) {
    if (stored.empty()) {
      state->file().write(state_text(path, cur));
    } else {
      const std::vector<std::string> lines = mon_state_lines(stored);
      if (lines.size() < 6 || ::strcasecmp(lines[0].c_str(), path.c_str()) != 0) {
        rewrite = true;
      } else {
        prev.exists = lines[1] == "true";
        prev.file_count = mon_text_int64(lines[2]);
        prev.size = mon_text_int64(lines[3]);
        prev.disk_size = mon_text_int64(lines[4]);
        prev.newest = int32_t(mon_text_int64(lines[5]));
        c_exist = prev.exists != cur.exists;
        c_count = prev.file_count != cur.file_count;
        c_size = prev.size != cur.size;
        c_disk = prev.disk_size != cur.disk_size;
        c_newest = prev.newest != cur.newest;
        changed = c_exist || c_count || c_size || c_disk || c_newest;
        rewrite = changed;
      }
    }
  }
  xml_ptr tree;
  if (!stateful || changed) {
    tree = dir_results_tree(dir, cgen, cur, prev);
    bool found = false;
    if (stateful) {
      // One match is enough for found. A change of existence is told without a further condition,
      // a change of size or count only when the new value misses its threshold, and a changed
      // write time only when it lies further back than the age limit.
      if (c_exist && mon_truth(mon_setting(nv, "notify/exist"))) found = true;
      else if (c_size && mon_truth(mon_setting(nv, "notify/size")) && fails_mode(size_mode, cur.size, size_value)) found = true;
      else if (c_disk && mon_truth(mon_setting(nv, "notify/size")) && fails_mode(size_mode, cur.disk_size, size_value)) found = true;
      else if (c_count && mon_truth(mon_setting(nv, "notify/filecount")) && fails_mode(count_mode, cur.file_count, count_value)) found = true;
      else if (c_newest && mon_truth(mon_setting(nv, "notify/utc")) && int64_t(cur.newest) + age_limit < now) found = true;
    }
    if (found) xml_set_value(tree.get(), "found", "1");
  }
  // Done before the tests can return, otherwise a failing folder would report the same change on
  // the next run again.
  if (stateful && rewrite) state->file().write(state_text(path, cur));
  const uint64_t elapsed = watch.elapsed_ms();

  const bool size_on = logic_size != "off", count_on = logic_count != "off", age_on = logic_age != "off";
  const bool disk = size_type == "true";
  const int64_t tested_size = disk ? cur.disk_size : cur.size;
  auto property_entries = [&] {
    if (!cur.exists) return;
    if (count_on) result.append(MON_METRIC_FILE_COUNT, double(cur.file_count));
    if (size_on && (size_type == "true" || size_type == "false")) result.append(MON_METRIC_TESTED_SIZE, double(tested_size));
  };
  // Moves the tree out, so a caller must return at once with the result. Only codes between the
  // two bounds carry the measured entries.
  auto fail_with = [&](int32_t c) {
    mon_result_fail(result, c);
    if (c >= MON_DIR_FOUND && c <= MON_DIR_NOT_FOUND) property_entries();
    return std::move(tree);
  };

  if (stateful) {
    bool value = true;
    if (logic_exist != "off") {
      // A mismatch fails at once, whatever the logic word says, so the other tests cannot make up
      // for it.
      if (must_exist && !cur.exists) return fail_with(MON_DIR_NOT_FOUND);
      if (!must_exist && cur.exists) return fail_with(MON_DIR_FOUND);
      if (logic_exist == "and") value = must_exist == cur.exists;
    }
    bool count_met = false, size_met = false, age_met = false;
    int32_t code = 0;
    if (cur.exists) {
      if (size_on) {
        mon_compare mode;
        if ((size_type != "true" && size_type != "false") || !mon_compare_mode(size_mode, mode))
          return fail_with(MON_MISSING_SETTING);
        size_met = mon_compare_met(mode, tested_size, size_value);
        code = disk ? MON_DIR_DISK_RANGE : MON_DIR_SIZE_RANGE;
      }
      if (count_on) {
        mon_compare mode;
        if (!mon_compare_mode(count_mode, mode)) return fail_with(MON_MISSING_SETTING);
        count_met = mon_compare_met(mode, cur.file_count, count_value);
      }
      // With the newest write at 1000 and a limit of 300, the test holds up to 1300 and fails from
      // 1301.
      if (age_on) age_met = !(int64_t(cur.newest) + age_limit < now);
    }
    // Combined in the order file count, size, age; the code is the last one a test set.
    int32_t last_code = 0;
    // Works from left to right with no precedence: value holds the outcome of the tests before,
    // and a test that is switched off changes neither value nor code.
    auto join = [&](bool on, const std::string& logic, bool met, int32_t c) {
      if (!on) return;
      value = logic == "and" ? (value && met) : (value || met);
      if (c != 0) last_code = c;
    };
    join(count_on, logic_count, count_met, cur.exists ? MON_DIR_COUNT_RANGE : 0);
    join(size_on, logic_size, size_met, cur.exists ? code : 0);
    // A met age test passes 0, so it leaves the code of an earlier test in place.
    join(age_on, logic_age, age_met, cur.exists && !age_met ? MON_DIR_AGE : 0);
    // For a missing folder each join got the code 0, so an unmet test then reports
    // MON_DIR_NOT_FOUND.
    if (!value) return fail_with(last_code != 0 ? last_code : MON_DIR_NOT_FOUND);
  }
  mon_result_pass(result, elapsed);
  property_entries();
  return tree;
}

xml_ptr mon_directory_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  return dir_check(settings.get(), maxtest, result, true);
}

void mon_directory_scan_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out) {
  monitor_result_buffer result;
  xml_ptr tree = dir_check(settings.get(), maxtest, result, false);
  // An early failure returns no tree, but the error code and text need a node to go into.
  if (!tree) tree.reset(xml_new());
  if (!result.passed()) {
    const result_entry* c = result.find(MON_METRIC_CODE);
    mon_page_error(tree.get(), c ? int32_t(c->value) : 0);
  }
  out = std::move(tree);
}
