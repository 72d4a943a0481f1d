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

void note_damaged_read(const stats_txlog_reader& reader, bool read) {
  if (read || (reader.truncated() && reader.header()[9] == stats_state_open)) return;
  static std::mutex lock;
  static std::set<std::string> said;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!said.insert(reader.path()).second) return;
  }
  std::printf("[%u] damaged statistics file: %s; reports leave out its records from the damage on\n",
              static_cast<unsigned>(std::time(nullptr)), reader.path().c_str());
  std::fflush(stdout);
  service_logger()->error("damaged statistics file: {}; reports leave out its records from the damage on",
                          reader.path());
}

}  // namespace rptstore
