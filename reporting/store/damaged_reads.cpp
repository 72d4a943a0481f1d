/*
 * Words the byte ranges a reader skipped and announces them once per file path, on standard output
 * and in the service log. The text comes from the reader's skipped list and the state byte of its
 * header; a mutex-guarded set of paths, shared by all threads, stops repeats.
 */
#include "reporting/store/damaged_reads.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include "base/logger.h"
#include "base/stats_block_writer.h"
#include "reporting/store/stats_txlog_reader.h"

namespace rptstore {

std::string damaged_ranges_text(const stats_txlog_reader& reader, bool* read_on) {
  const bool writing = reader.header()[9] == stats_state_open;
  std::string resumed, stopped;
  for (const stats_txlog_reader::skipped_range& r : reader.skipped()) {
    if (r.unfinished && writing) continue;  // its writer may still add the rest
    // The end is exclusive: a range from 4096 to 8192 is worded "4096 to 8191", while one reaching
    // the file size becomes the "on" part.
    if (r.to >= reader.file_size()) {
      stopped = "from byte " + std::to_string(r.from) + " on";
      continue;
    }
    resumed += (resumed.empty() ? "in bytes " : ", ") + std::to_string(r.from) + " to " + std::to_string(r.to - 1);
  }
  if (read_on) *read_on = stopped.empty();
  if (resumed.empty() || stopped.empty()) return resumed + stopped;
  return resumed + " and " + stopped;
}

void note_damaged_read(const stats_txlog_reader& reader, bool read) {
  bool read_on = false;
  std::string left = damaged_ranges_text(reader, &read_on);
  if (!left.empty() && read_on) left += " and read those after them";
  if (left.empty()) {
    // With no range to name, only a failed read that is not just an open file's unfinished tail is
    // announced.
    if (read || (reader.truncated() && reader.header()[9] == stats_state_open)) return;
    left = "from the damage on";
  }
  static std::mutex lock;
  static std::set<std::string> said;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!said.insert(reader.path()).second) return;
  }
  std::printf("[%u] damaged statistics file: %s; reports leave out its records %s\n",
              static_cast<unsigned>(std::time(nullptr)), reader.path().c_str(), left.c_str());
  std::fflush(stdout);
  service_logger()->error("damaged statistics file: {}; reports leave out its records {}", reader.path(), left);
}

}  // namespace rptstore
