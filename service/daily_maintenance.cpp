/*
 * Rolls the logs, then runs the configuration backup and the log archive.
 * internal_maintenance_run_at copies switches, paths and the credential id out of the maintenance
 * record in a read-lock section and does the file work after it, since backup_run takes
 * configuration locks itself. One `now` serves the whole run, so the weekday test and the dated
 * names start from the same moment. log_roll_file gets both names from log_dated_name.
 */
#include "service/daily_maintenance.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "base/crash_record.h"
#include "base/local_time.h"
#include "base/logger.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/rootmaint_obj.h"
#include "config/singletons.h"
#include "platform/file.h"
#include "service/config_backup_task.h"
#include "service/file_template.h"
#include "service/log_archive.h"

namespace {

bool exists(const std::string& native) {
  struct stat st{};
  return ::stat(native.c_str(), &st) == 0;
}

// "_yyyymmdd" of the local calendar day before `t`, in the zone the pages show.
std::string day_before(uint32_t t) {
  tz_calendar cal;
  uint32_t today = t;
  if (!local_calendar(cal) || !tz_day_start(cal, today, t)) today = t - t % 86400;  // before 1993: UTC days
  // With today at local midnight, one second earlier lies in yesterday, however long that day was:
  // a run at 00:05 on 1 March 2023 gives 23:59:59 on 28 February, so "_20230228".
  const std::tm day = local_tm(int64_t(today) - 1);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "_%u%02u%02u", unsigned(day.tm_year + 1900), unsigned(day.tm_mon + 1),
                unsigned(day.tm_mday));
  return buffer;
}

}  // namespace

bool log_dated_name(uint32_t t, const std::string& path, std::string& full, std::string& dated) {
  full.clear();
  dated.clear();
  if (path.empty() || path.size() > 323) return false;
  std::string designed = normalize_task_path(path);
  // Tested after normalizing, so "sub/app.log" already counts as having a folder, while "app.log"
  // becomes ".\logs\app.log".
  if (designed.find('\\') == std::string::npos) {
    if (designed.size() > 251) return false;
    designed = ".\\logs\\" + designed;
  }
  full = platform::full_native_path(designed);
  if (full.empty() || full.size() > 260) {
    full.clear();
    return false;
  }
  const size_t slash = full.rfind('/');
  // Searched from after the last slash, so a dot in a folder name does not count. The first dot
  // wins: "app.log.txt" becomes "app_20230228.log.txt".
  const size_t dot = full.find('.', slash == std::string::npos ? 0 : slash + 1);
  const std::string date = day_before(t);
  dated = dot == std::string::npos ? full + date : full.substr(0, dot) + date + full.substr(dot);
  return true;
}

bool log_roll_file(std::unordered_set<std::string>& rolled, const std::string& path, uint32_t t) {
  std::string full, dated;
  if (!log_dated_name(t, path, full, dated) || !exists(full)) return false;
  // rename would replace an existing dated file, so one already there stops the roll. The insert
  // comes first: the path counts as handled even if the roll then stops or fails.
  if (!rolled.insert(full).second || exists(dated)) return false;
  for (int attempt = 1; attempt <= 9; ++attempt) {
    if (::rename(full.c_str(), dated.c_str()) == 0) return true;
    // The waits grow from 50 to 450 ms, so a file that cannot be renamed holds up the run for
    // about 2.25 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
  }
  return false;
}

void internal_maintenance_run_at(uint32_t now) {
  bool roll = true, backup = false, archive = false;
  std::vector<std::string> listed;
  std::string backup_loc, archive_loc;
  bool has_backup_loc = false, has_archive_loc = false;
  uint64_t credential = 0;
  int64_t age = 7;
  {
    config_lock_guard guard("imaint");
    const bool locked = guard.lock_read();
    if (config_ref r = cfg_singleton_get(KX6_ROOTMAINT_TYPEID)) {
      const std::tm tm = local_tm(now);
      if (auto* m = dynamic_cast<kx6_rootmaint_obj*>(r.get())) {
        roll = m->roll_logs;
        backup = m->backup && m->day[tm.tm_wday];
        archive = m->archive_logs && m->day[tm.tm_wday];
      }
      xml_obj* tree = r->tree();
      const xml_obj* logs = tree ? xml_find_path(tree, "nv/tasks/rolllogs/logs", nullptr, nullptr, false) : nullptr;
      for (const xml_item* it = logs ? logs->first : nullptr; it; it = it->next)
        if (!it->is_element() && it->text[0]) listed.emplace_back(it->text);
      if (const char* v = backup && tree ? xml_get_text(tree, "nv/tasks/backup/loc", nullptr) : nullptr) {
        // Copied, because the text belongs to the tree and is used only after the lock section
        // ends.
        backup_loc = v;
        has_backup_loc = true;
        credential = std::strtoull(xml_get_text(tree, "nv/tasks/backup/credid", "0"), nullptr, 10);
      }
      // Without a loc the default is null, so has_archive_loc stays false and the archive is
      // skipped even with its switch on.
      if (const char* v = archive && tree ? xml_get_text(tree, "nv/tasks/arclogs/loc", nullptr) : nullptr) {
        archive_loc = v;
        has_archive_loc = true;
        age = std::strtoll(xml_get_text(tree, "nv/tasks/arclogs/age", "7"), nullptr, 10);
      }
    }
    if (locked) guard.unlock();
  }
  if (roll) {
    std::unordered_set<std::string> rolled;
    std::string full, dated;
    // Makes log_roll_file's own tests beforehand, so that the two log lines are written only when
    // a roll will be tried.
    if (log_dated_name(now, ".\\logs\\kx.log", full, dated) && exists(full) && !exists(dated)) {
      service_logger()->info("internal maintenance: rolling log file");
      log_roll_file(rolled, ".\\logs\\kx.log", now);
      service_logger()->info("internal maintenance: creating log file");
    }
    log_roll_file(rolled, ".\\logs\\snmptrap.log", now);
    for (const std::string& p : listed) log_roll_file(rolled, p, now);
  }
  if (has_backup_loc) backup_run(backup_loc.c_str(), credential);
  if (has_archive_loc) archive_logs(archive_loc.c_str(), age, now);
}

void internal_maintenance_run() { internal_maintenance_run_at(uint32_t(std::time(nullptr))); }

void internal_maintenance_guarded() {
  fatal_guard guard("imaint");
  internal_maintenance_run();
}
