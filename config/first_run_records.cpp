/*
 * Gathers type and object ids in one list for the process, writes them as text lines and reads
 * them back into a set.
 */
#include "config/first_run_records.h"

#include "base/file_replace.h"
#include "base/memq.h"
#include "config/record_file.h"
#include "platform/paths.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<first_run_identity>& noted() {
  static std::vector<first_run_identity> list;
  return list;
}

std::string list_path() { return config_store_root() + "\\config\\firstrun.ids"; }

}  // namespace

void first_run_note_record(uint32_t type_id, int64_t id) { noted().emplace_back(type_id, id); }

bool first_run_save_records() {
  MemQ q;
  for (const auto& [type, id] : noted()) q.append(std::to_string(type) + " " + std::to_string(id) + "\n");
  noted().clear();  // one run's list: a later run in the same process starts anew
  // The list is already empty here, so after a failed write the records must be noted again.
  return file_replace(list_path(), q, false);
}

bool first_run_records(std::set<first_run_identity>& out) {
  out.clear();
  std::ifstream f(platform::native_path(list_path()));
  if (!f) return false;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    uint32_t type = 0;
    int64_t id = 0;
    // A line that does not begin with two numbers is skipped, and repeated identities merge in the
    // set.
    if (s >> type >> id) out.emplace(type, id);
  }
  return true;
}
