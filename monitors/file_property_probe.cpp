/*
 * Reads one file's properties, compares them with those stored by the previous run and tests them
 * against the configured thresholds. fileprop_check drives both entries: it reads the settings,
 * claims the state, impersonates, gathers the properties, builds a tree, rewrites the state and
 * only then runs the tests. Noticing a change and failing a test are separate results, so a tree
 * can come back with a pass or with a failure. The edit-page scan skips state and tests and builds
 * the tree once the settings and the logon are accepted.
 */
#include "monitors/file_property_probe.h"

#include <strings.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "base/digest.h"
#include "base/qpc_stopwatch.h"
#include "config/credential_logon.h"
#include "monitors/file_probe.h"
#include "monitors/file_probe_path.h"
#include "monitors/file_probe_state.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace {

constexpr uint32_t k_checksum_block = 65536;

uint32_t unix_seconds(uint64_t filetime) {
  const timespec ts = platform::timespec_from_filetime(filetime);
  // Times before 1970 become 0, which time_text and date_text show as an empty text.
  return ts.tv_sec < 0 ? 0 : uint32_t(ts.tv_sec);
}

// Formats the time as UTC. asctime_r ends its text with a line feed, and that stays in the result.
std::string asctime_text(uint32_t t) {
  const time_t tt = time_t(t);
  struct tm tm {};
  if (::gmtime_r(&tt, &tm) == nullptr) return {};
  char buf[64];
  if (::asctime_r(&tm, buf) == nullptr) return {};
  return buf;
}

std::string time_text(const file_properties& p) { return p.exists && p.modified != 0 ? std::to_string(p.modified) : ""; }
std::string date_text(const file_properties& p) { return p.exists && p.modified != 0 ? asctime_text(p.modified) : ""; }
std::string size_grouped(const file_properties& p) { return p.exists && p.size >= 0 ? digits_grouped(p.size) : ""; }
const char* yes_no(bool b) { return b ? "yes" : "no"; }

void add_var(xml_obj* match, const char* name, const std::string& value) {
  xml_obj* var = xml_add_new_child(match, "var");
  xml_add_value(var, "name", name);
  xml_add_value(var, "value", value.c_str());
}

// Writes the fields in the order in which fileprop_check reads them back by index. Time and
// checksum go out as signed 32-bit numbers: 0xFFFFFFFF is stored as -1, and the casts on reading
// restore the same bits. The checksum comes last because it is optional, so the first four lines
// keep their places without it.
std::string state_text(const std::string& path, const file_properties& p, bool want_checksum) {
  std::string s = path + "\r\n" + (p.exists ? "true" : "false") + "\r\n" + std::to_string(p.size) + "\r\n" +
                  std::to_string(int32_t(p.modified)) + "\r\n";
  if (want_checksum) s += std::to_string(int32_t(p.checksum)) + "\r\n";
  return s;
}

// Settings of one run. nv points into the caller's settings tree, so this must not outlive it.
struct settings_view {
  const xml_obj* nv = nullptr;
  std::string dir, file, cgen;
  bool tests_exist = true, tests_size = false, tests_date = false, tests_checksum = false;
  bool notify_exist = false, notify_size = false, notify_date = false, notify_checksum = false;
  std::string exist_threshold, size_mode;
  int64_t size_value = 0;
  uint32_t utc = 0, checksum = 0;

  bool want_checksum() const { return tests_checksum || notify_checksum; }
};

bool read_settings(const xml_obj* settings, settings_view& s) {
  s.nv = settings ? xml_find_child(settings, "nv") : nullptr;
  bool has_dir = false, has_file = false;
  s.dir = mon_setting(s.nv, "dir", &has_dir);
  s.file = mon_setting(s.nv, "file", &has_file);
  if (s.nv == nullptr || !has_dir || !has_file) return false;
  s.cgen = mon_setting(s.nv, "cgen");
  const std::string exist = mon_setting(s.nv, "tests/exist");
  // The existence test is on when its setting is missing or empty; the other three tests are off
  // in that case.
  s.tests_exist = exist.empty() || mon_truth(exist);
  s.tests_size = mon_truth(mon_setting(s.nv, "tests/size"));
  s.tests_date = mon_truth(mon_setting(s.nv, "tests/date"));
  s.tests_checksum = mon_truth(mon_setting(s.nv, "tests/checksum"));
  s.notify_exist = mon_truth(mon_setting(s.nv, "notify/exist"));
  s.notify_size = mon_truth(mon_setting(s.nv, "notify/size"));
  s.notify_date = mon_truth(mon_setting(s.nv, "notify/date"));
  s.notify_checksum = mon_truth(mon_setting(s.nv, "notify/checksum"));
  s.exist_threshold = mon_setting(s.nv, "thresholds/exist");
  if (s.exist_threshold.empty()) s.exist_threshold = "exists";
  s.size_mode = mon_setting(s.nv, "thresholds/size/mode");
  if (s.size_mode.empty()) s.size_mode = "eq";
  s.size_value = mon_text_int64(mon_setting(s.nv, "thresholds/size/value"));
  s.utc = uint32_t(mon_text_int64(mon_setting(s.nv, "thresholds/utc")));
  // Going through 64 bits accepts the signed and the unsigned spelling alike: -1 and 4294967295
  // both give 0xFFFFFFFF.
  s.checksum = uint32_t(mon_text_int64(mon_setting(s.nv, "thresholds/checksum")));
  return true;
}

void property_entries(monitor_result_buffer& result, const settings_view& s, const file_properties& p) {
  if (!p.exists) return;
  if (s.tests_size) result.append(MON_METRIC_FILE_SIZE, double(p.size));
  if (s.tests_date) result.append(MON_METRIC_MODIFIED, double(p.modified));
  if (s.tests_checksum) result.append(MON_METRIC_CHECKSUM, double(p.checksum));
}

// The tests of a stateful run: 0 when all hold.
int32_t run_tests(const settings_view& s, const file_properties& p) {
  if (s.tests_exist) {
    if (s.exist_threshold == "exist" && !p.exists) return MON_FILE_NOT_FOUND;
    if (s.exist_threshold == "notexist") return p.exists ? MON_FILE_FOUND : 0;
  }
  // With no file there is nothing to measure, so size, date and checksum are not tested.
  if (!p.exists) return 0;
  if (s.tests_size) {
    mon_compare mode;
    if (!mon_compare_mode(s.size_mode, mode)) return MON_MISSING_SETTING;
    if (!mon_compare_met(mode, p.size, s.size_value)) return MON_FILE_SIZE_RANGE;
  }
  if (s.tests_date && p.modified != s.utc) return MON_FILE_DATE_CHANGED;
  if (s.tests_checksum && p.checksum != s.checksum) return MON_FILE_CHECKSUM_CHANGED;
  return 0;
}

}  // namespace

bool file_properties_read(file_properties& props, const std::string& path, bool want_checksum, bool& os_error,
                          uint32_t& win_error) {
  os_error = false;
  win_error = 0;
  // Existence comes from the attributes and not from the open, so a file that exists but cannot be
  // opened is reported as existing, with size -1 and a time of 0. The test_ flags are the caller's
  // and stay as they were.
  props.exists = platform::file_attributes(path) != platform::INVALID_FILE_ATTRIBUTES;
  props.size = -1;
  props.modified = 0;
  props.checksum = 0;
  props.checksum_computed = false;
  const int fd = platform::file_open(path, want_checksum ? 1 : 0, 3, 0);
  if (fd < 0) {
    os_error = true;
    win_error = platform::last_error();
    return false;
  }
  platform::file_info info;
  if (platform::file_get_info(fd, info)) {
    props.size = int64_t(info.size);
    props.modified = unix_seconds(info.last_write_time);
  }
  if (want_checksum) {
    std::vector<char> block(k_checksum_block);
    // The register is passed on from block to block, so the blocks add up to one checksum of the
    // file. A file of 150000 bytes is read as 65536, 65536 and 18928 bytes, and the last, short
    // read ends the loop; a file of exactly 65536 bytes needs a second read that returns 0.
    uint32_t reg = 0xFFFFFFFFu;
    for (;;) {
      const int64_t n = platform::file_read(fd, block.data(), k_checksum_block);
      if (n > 0) reg = crc32_compute(block.data(), size_t(n), reg);
      if (n < int64_t(k_checksum_block)) break;  // a short read ends the file
    }
    props.checksum = reg;
    props.checksum_computed = true;
  }
  platform::file_close(fd);
  return true;
}

xml_ptr file_properties_tree(const file_properties& cur, const file_properties& prev, const char* cgen,
                             const char* dir, const char* file) {
  if (dir == nullptr || file == nullptr) return nullptr;
  xml_ptr t(xml_new());
  xml_obj* root = t.get();
  xml_add_value(root, "exist", cur.exists ? "true" : "false");
  xml_add_value(root, "size", cur.exists && cur.size >= 0 ? std::to_string(cur.size).c_str() : "");
  if (cur.exists) xml_add_value(root, "sizefmt", size_grouped(cur).c_str());
  xml_add_value(root, "utc", time_text(cur).c_str());
  xml_add_value(root, "date", date_text(cur).c_str());
  if (cur.test_checksum)
    xml_add_value(root, "checksum", cur.checksum_computed && cur.exists ? std::to_string(cur.checksum).c_str() : "");
  xml_obj* match = xml_add_new_child(root, "match");
  if (cgen != nullptr && *cgen != '\0') xml_add_value(match, "cgen", cgen);
  add_var(match, "filename", file);
  add_var(match, "exist", yes_no(cur.exists));
  add_var(match, "previousexist", yes_no(prev.exists));
  add_var(match, "size", size_grouped(cur));
  add_var(match, "previoussize", size_grouped(prev));
  add_var(match, "utc", time_text(cur));
  add_var(match, "previousutc", time_text(prev));
  add_var(match, "date", date_text(cur));
  add_var(match, "previousdate", date_text(prev));
  const char* check = "n/a";
  // Tells whether the checksum could be computed, not whether it equals the threshold; that
  // comparison is made in run_tests.
  if (cur.test_checksum && cur.exists) check = cur.checksum_computed ? "passed" : "failed";
  add_var(match, "checksum", check);
  xml_add_new_child(root, "matches");
  return t;
}

xml_ptr fileprop_check(const xml_obj* settings, monitor_result_buffer& result, bool stateful) {
  qpc_stopwatch watch;
  result.count = 0;
  settings_view s;
  if (!read_settings(settings, s)) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  std::optional<mon_state_claim> state;
  std::string stored;
  // The claim lives until the function returns, so no second run of this monitor can come between
  // the read and the write of its state.
  if (stateful && !mon_claim_state(settings, state, stored, result)) return nullptr;
  const std::string path = mon_file_path(s.dir.empty() ? "." : s.dir, s.file);

  credential_logon logon;
  if (!mon_impersonate_cred(logon, s.nv, result, true)) return nullptr;

  file_properties cur;
  cur.test_exist = s.tests_exist;
  cur.test_size = s.tests_size;
  cur.test_date = s.tests_date;
  cur.test_checksum = s.tests_checksum;
  bool os_error = false;
  uint32_t open_error = 0;
  file_properties_read(cur, path, s.want_checksum(), os_error, open_error);

  file_properties prev;
  bool changed_exist = false, changed_size = false, changed_date = false, changed_checksum = false;
  bool rewrite = false, changed = false;
  if (stateful) {
    if (stored.empty()) {
      state->file().write(state_text(path, cur, s.want_checksum()));
    } else {
      std::vector<std::string> lines = mon_state_lines(stored);
      if (lines.size() > 5) lines.resize(5);
      if (lines.size() < 4 || ::strcasecmp(lines[0].c_str(), path.c_str()) != 0) {
        // State of another path or with too few lines is replaced without a comparison, since its
        // values say nothing about this file.
        rewrite = true;
      } else {
        prev.exists = lines[1] == "true";
        prev.size = mon_text_int64(lines[2]);
        prev.modified = uint32_t(int32_t(mon_text_int64(lines[3])));
        changed_exist = prev.exists != cur.exists;
        changed_size = prev.size != cur.size;
        changed_date = prev.modified != cur.modified;
        if (s.want_checksum()) {
          if (lines.size() < 5) {
            // No checksum was stored yet, so there is nothing to compare; the rewrite gives the
            // next run one.
            rewrite = true;
          } else {
            prev.checksum = uint32_t(int32_t(mon_text_int64(lines[4])));
            changed_checksum = prev.checksum != cur.checksum;
          }
        }
        changed = changed_exist || changed_size || changed_date || changed_checksum;
        rewrite = rewrite || changed;
      }
    }
  }

  xml_ptr tree;
  // In a page scan prev keeps its defaults, so the tree shows the previous file as absent.
  if (!stateful || changed) {
    tree = file_properties_tree(cur, prev, s.cgen.c_str(), s.dir.c_str(), s.file.c_str());
    // The tree comes back for each change, but found is set only when a changed property is also
    // one to notify.
    if (stateful && ((changed_exist && s.notify_exist) || (changed_size && s.notify_size) ||
                     (changed_date && s.notify_date) || (changed_checksum && s.notify_checksum)))
      xml_set_value(tree.get(), "found", "1");
  }
  // Stored before the tests, so a failing threshold does not cause the same change to be reported
  // again on the next run.
  if (stateful && rewrite) state->file().write(state_text(path, cur, s.want_checksum()));

  const int32_t code = stateful ? run_tests(s, cur) : 0;
  if (code == 0) {
    mon_result_pass(result, watch.elapsed_ms());
    property_entries(result, s, cur);
  } else {
    mon_result_fail(result, code);
    // When the open failed, the system error takes the place of the measured entries. The range
    // test below covers the codes 230 to 233.
    if (os_error) {
      result.append(MON_METRIC_WIN_ERROR, double(open_error));
    } else if (code == MON_FILE_NOT_FOUND || (code >= MON_FILE_FOUND && code <= MON_FILE_SIZE_RANGE)) {
      result.append(MON_METRIC_ELAPSED, double(watch.elapsed_ms()));
      property_entries(result, s, cur);
    }
  }
  return tree;
}

xml_ptr mon_fileprop_probe(xml_ptr& settings, int32_t /*maxtest*/, monitor_result_buffer& result) {
  return fileprop_check(settings.get(), result, true);
}

void mon_fileprop_scan_now(xml_ptr& settings, int32_t /*maxtest*/, xml_ptr& out) {
  monitor_result_buffer result;
  xml_ptr tree = fileprop_check(settings.get(), result, false);
  if (!tree) tree.reset(xml_new());
  if (!result.passed()) {
    const result_entry* win = result.find(MON_METRIC_WIN_ERROR);
    // Without tests, a failure here is a missing setting or a refused logon, and only the latter
    // adds a system error as a third entry. Error 5 is then shown with (0x5) after its message.
    if (result.count == 3 && win != nullptr) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%x", uint32_t(win->value));
      xml_set_value(tree.get(), "errortext",
                    (platform::win32_error_message(uint32_t(win->value)) + " (" + hex + ")").c_str());
    } else {
      const result_entry* c = result.find(MON_METRIC_CODE);
      mon_page_error(tree.get(), c ? int32_t(c->value) : 0);
    }
  }
  out = std::move(tree);
}
