/*
 * Scans a text file line by line from a starting offset and turns the matching lines into a
 * results tree. Both entries go through file_scan: the stateful run claims the state file, resumes
 * at the stored offset and saves the new one, while the page scan starts at 0 and touches no
 * state. Each failure returns before the state is written, so the old position then stays stored.
 */
#include "monitors/file_probe.h"

#include <strings.h>

#include <optional>
#include <string>

#include "base/qpc_stopwatch.h"
#include "config/credential_logon.h"
#include "monitors/file_probe_path.h"
#include "monitors/file_probe_state.h"
#include "monitors/line_matcher.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "platform/file.h"

namespace {

constexpr uint32_t k_block = 4096;

// Closes the descriptor on each way out of file_scan; 0 is a valid descriptor, so -1 stands for
// none.
struct open_file {
  int fd = -1;
  ~open_file() {
    if (fd >= 0) platform::file_close(fd);
  }
};

// Where a stateful run starts: the stored offset when the state names this path, else the end.
// `valid` tells whether the stored state was accepted.
int64_t stored_offset(const std::string& state, const std::string& path, int64_t size, bool& valid) {
  valid = false;
  if (state.empty()) return size;
  std::vector<std::string> lines = mon_state_lines(state);
  // The state must belong to the file now configured; paths are compared without regard to case.
  // Starting at the size means a new monitor reports no lines that were already there. Digits too
  // large for 64 bits pass the digit test but convert to 0, so reading then starts at the
  // beginning.
  if (lines.size() < 2 || ::strcasecmp(lines[0].c_str(), path.c_str()) != 0 || !mon_all_digits(lines[1]))
    return size;
  valid = true;
  return mon_text_int64(lines[1]);
}

void record_offset(xml_obj* match, int64_t offset) {
  xml_obj* var = xml_add_new_child(match, "var");
  xml_add_value(var, "name", "offset");
  xml_add_value(var, "value", std::to_string(offset).c_str());
}

}  // namespace

xml_ptr file_scan(const xml_obj* settings, monitor_result_buffer& result, bool stateful) {
  result.count = 0;
  const xml_obj* nv = settings ? xml_find_child(settings, "nv") : nullptr;
  bool has_file = false, has_dir = false;
  const std::string file = mon_setting(nv, "file", &has_file);
  const std::string dir = mon_setting(nv, "dir", &has_dir);
  if (nv == nullptr || !has_file || !has_dir) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }

  std::optional<mon_state_claim> state;
  std::string state_text;
  if (stateful && !mon_claim_state(settings, state, state_text, result)) return nullptr;

  const line_matcher matcher(xml_find_child(nv, "matches"), xml_find_child(nv, "exclusions"));
  const std::string path = mon_file_path(dir.empty() ? "." : dir, file);
  qpc_stopwatch watch;

  credential_logon logon;
  if (!mon_impersonate_cred(logon, nv, result, false)) return nullptr;

  // Declared after the claim and the logon, so on return the file is closed first and the claim is
  // released last.
  open_file f;
  f.fd = platform::file_open(path, 1, 3, 1);
  if (f.fd < 0) {
    mon_result_fail(result, MON_FILE_NOT_FOUND);
    return nullptr;
  }
  const int64_t size = platform::file_size(f.fd);

  bool state_valid = false;
  int64_t offset = stateful ? stored_offset(state_text, path, size, state_valid) : 0;
  if (offset > size) {
    offset = 0;  // truncated or replaced: read it all again
  } else if (offset != 0 && platform::file_seek(f.fd, offset, 0) != offset) {
    mon_result_fail(result, MON_FILE_READ_ERROR);
    return nullptr;
  }

  xml_ptr tree(xml_new());
  uint32_t found = 0;
  bool read_any = false;
  std::string line;
  int64_t line_start = offset;
  // Handles one complete line; next is the offset of the byte after it. With a start of 100 and
  // the bytes ab, CR, LF, cd, the first line is recorded at 100 and the second at 104.
  auto finish_line = [&](int64_t next) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    xml_obj* node = nullptr;
    // Past the node limit the matcher gets a null tree: the line still counts towards found, but
    // no node comes back to carry an offset.
    if (matcher.match(line, found < mon_file_match_nodes ? tree.get() : nullptr, &node)) {
      ++found;
      if (node) record_offset(node, line_start);
    }
    line.clear();
    line_start = next;
    read_any = true;
  };
  char buffer[k_block];
  int64_t position = offset;
  for (;;) {
    const int64_t n = platform::file_read(f.fd, buffer, k_block);
    if (n <= 0) break;
    for (int64_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        finish_line(position + i + 1);
      } else {
        line += buffer[i];
      }
    }
    position += n;
  }
  if (position > line_start) finish_line(position);  // a final line without its line feed
  offset = position;

  // A first run usually reads nothing, yet it must save the end it started from, hence the test of
  // state_valid.
  if (stateful && (read_any || !state_valid)) {
    const std::string text = path + "\r\n" + std::to_string(offset) + "\r\n";
    state->file().write(text);
  }
  mon_result_pass(result, watch.elapsed_ms());
  if (found == 0) return nullptr;
  xml_set_value(tree.get(), "found", std::to_string(found).c_str());
  return tree;
}

xml_ptr mon_file_probe(xml_ptr& settings, int32_t /*maxtest*/, monitor_result_buffer& result) {
  return file_scan(settings.get(), result, true);
}

void mon_file_scan_now(xml_ptr& settings, int32_t /*maxtest*/, xml_ptr& out) {
  monitor_result_buffer result;
  xml_ptr tree = file_scan(settings.get(), result, false);
  // A null tree after a pass means that no line matched; after a failure it means the scan stopped
  // early.
  if (!result.passed()) {
    if (!tree) tree.reset(xml_new());
    const result_entry* code = result.find(MON_METRIC_CODE);
    mon_page_error(tree.get(), code ? int32_t(code->value) : 0);
  } else if (!tree) {
    tree.reset(xml_new());
    xml_set_value(tree.get(), "found", "0");
  }
  out = std::move(tree);
}
