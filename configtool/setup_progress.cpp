#include "configtool/setup_progress.h"

#include "base/file_replace.h"
#include "base/memq.h"
#include "platform/errors.h"
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

namespace kxconfig {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMarkHead = " under way; the files below config before it:\n";

// The run named on the mark's first line; "" when the mark cannot be read.
std::string mark_maker() {
  std::ifstream f(kSetupUnfinished);
  std::string line;
  if (!f || !std::getline(f, line)) return "";
  for (const char* by : {kSetupRunName, kFirstRunName})
    if (line.starts_with(std::string(by) + " under way")) return by;
  return "";
}

// Every file below .\config ("config/..."), links included, as a set of relative paths.
bool config_files(std::set<std::string>& out, std::string& why) {
  std::error_code ec;
  if (!fs::exists("config", ec)) return true;
  fs::recursive_directory_iterator it("config", ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (!it->is_directory(ec)) out.insert(it->path().generic_string());
  if (ec) why = "the folder config could not be listed - " + ec.message();
  return !ec;
}

}  // namespace

bool setup_unfinished() {
  std::error_code ec;
  return fs::symlink_status(kSetupUnfinished, ec).type() != fs::file_type::not_found;
}

bool setup_mark_begin(std::string& why, const char* by) {
  if (setup_unfinished()) return true;
  std::set<std::string> files;
  if (!config_files(files, why)) return false;
  std::string text = std::string(by) + kMarkHead;
  for (const std::string& f : files) text += f + "\n";
  MemQ q;
  q.append(text);
  if (!file_replace(std::string(".\\") + kSetupUnfinished, q, true)) {
    why = std::string("the setup's progress mark ") + kSetupUnfinished + " could not be written - " +
          platform::win32_error_message(platform::last_error());
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ' || why.back() == '.'))
      why.pop_back();
    return false;
  }
  return true;
}

bool setup_mark_undo(size_t& removed, std::string& why) {
  removed = 0;
  // The monitoring service run on the folder since the mark may have written records of the
  // user's below config: those are not the interrupted setup's to take away.
  struct stat mark {}, log {};
  if (::stat(kSetupUnfinished, &mark) == 0 && ::stat("logs/KestrixSrv_log.txt", &log) == 0 &&
      (log.st_mtim.tv_sec > mark.st_mtim.tv_sec ||
       (log.st_mtim.tv_sec == mark.st_mtim.tv_sec && log.st_mtim.tv_nsec > mark.st_mtim.tv_nsec))) {
    why = std::string("the monitoring service has run on the folder since (logs/KestrixSrv_log.txt is newer than ") +
          kSetupUnfinished + "): nothing was removed; remove " + kSetupUnfinished +
          " to keep the folder as it is, or its config folder and config.xml to prepare it afresh";
    return false;
  }
  std::ifstream f(kSetupUnfinished);
  std::string line;
  if (mark_maker().empty() || !f || !std::getline(f, line)) {
    why = std::string("the mark ") + kSetupUnfinished + " of the interrupted setup cannot be read";
    return false;
  }
  std::set<std::string> before;
  while (std::getline(f, line))
    if (!line.empty()) before.insert(line);
  std::set<std::string> now;
  if (!config_files(now, why)) return false;
  for (const std::string& path : now) {
    if (before.count(path)) continue;
    std::error_code ec;
    if (!fs::remove(path, ec) && ec) {
      why = "the file " + path + " of the interrupted setup could not be removed - " + ec.message();
      return false;
    }
    ++removed;
  }
  return true;
}

bool setup_mark_of_first_run() { return mark_maker() == kFirstRunName; }

std::string setup_run_again_text(const char* again) {
  return std::string("The installation is not prepared: run \"") + again +
         "\" again, which first removes what this run wrote below config.";
}

bool setup_mark_end(std::string& why) {
  if (!platform::delete_file(std::string(".\\") + kSetupUnfinished) && setup_unfinished()) {
    why = std::string("the setup's progress mark ") + kSetupUnfinished + " could not be removed - " +
          platform::win32_error_message(platform::last_error());
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ' || why.back() == '.'))
      why.pop_back();
    return false;
  }
  file_replace_folder_flush(".");
  return true;
}

bool preparation_runs_elsewhere() {
  static int held = -1;
  if (held < 0) held = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace kxconfig
