#include "service/log_archive.h"

#include <strings.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/file_obj.h"
#include "base/zip.h"
#include "platform/file.h"
#include "service/background_task_log.h"
#include "service/file_template.h"

namespace {

constexpr uint32_t attribute_directory = 0x10;
constexpr uint64_t filetime_per_second = 10000000;
constexpr uint64_t filetime_unix_epoch = 116444736000000000ull;

bool kept_open_by_service(const std::string& name) {
  return strcasecmp(name.c_str(), "runtime.log") == 0 || strcasecmp(name.c_str(), "kx.log") == 0;
}

// The archive open with its directory read; false after the failure was logged.
bool open_archive(zip_archive& zip, const std::string& path) {
  if (platform::file_attributes(path) == platform::INVALID_FILE_ATTRIBUTES) {
    file_obj fresh;
    if (!make_dirs_for_file(path) ||
        !fresh.open(path, file_obj::hint_random, file_obj::mode_open_write, file_obj::share_read)) {
      background_task_log(background_task_failed, "archivelogs", {{"msg", "cannot create file path"}, {"path", path.c_str()}});
      return false;
    }
    static const uint8_t empty_zip[22] = {0x50, 0x4b, 0x05, 0x06};
    if (!file_write_all(fresh, empty_zip, sizeof empty_zip)) {
      background_task_log(background_task_failed, "archivelogs", {{"msg", "cannot create file path"}, {"path", path.c_str()}});
      return false;
    }
  }
  if (!zip.file.open(path, file_obj::hint_random, file_obj::mode_read_write, file_obj::share_read)) {
    background_task_log(background_task_failed, "archivelogs", {{"msg", "unable to open archive file"}, {"path", path.c_str()}});
    return false;
  }
  zip.source = &zip.file;
  int code = 0;
  if (!zip.open_directory(code)) {
    background_task_log(background_task_failed, "archivelogs",
                        {{"msg", code == zip_unsupported ? "current archive is unsupported in its current format"
                                                         : "unable to initialize archive file"},
                         {"path", path.c_str()}});
    return false;
  }
  return true;
}

const char* add_failure_text(int code) {
  if (code == zip_unsupported) return "current archive is unsupported in its current format";
  if (code == zip_add_failed || code == zip_directory_failed)
    return "a write error occurred, while adding to the archive file";
  return "unable to write to the archive file";
}

}  // namespace

uint32_t log_archive_cutoff(int64_t age_days, uint32_t now) {
  if (age_days < 0) age_days = 0;
  if (age_days > 200) age_days = 200;
  const time_t t = time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_mday -= int(age_days);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return uint32_t(std::mktime(&tm) + 300);
}

void archive_logs(const char* location, int64_t age_days, uint32_t now) {
  if (!location) return;
  const std::string path = normalize_task_path(expand_file_template(location));
  const uint64_t cutoff = uint64_t(log_archive_cutoff(age_days, now)) * filetime_per_second + filetime_unix_epoch;
  std::vector<platform::dir_entry> entries;
  if (platform::list_directory(".\\logs", entries) != 0) return;
  zip_archive zip;
  bool prepared = false;
  for (const platform::dir_entry& e : entries) {
    if ((e.attributes & attribute_directory) || e.last_write_time >= cutoff || kept_open_by_service(e.name)) continue;
    if (!prepared) {
      if (!open_archive(zip, path)) return;
      prepared = true;
    }
    const std::string file = ".\\logs\\" + e.name;
    file_obj log;
    if (!log.open(file, file_obj::hint_sequential, file_obj::mode_read, file_obj::share_read)) {
      background_task_log(background_task_warning, "archivelogs",
                          {{"msg", "unable to open file for archiving"}, {"file", file.c_str()}});
      continue;
    }
    if (zip.has_entry(e.name.c_str())) continue;
    const int code = zip.add_file(log, e.name.c_str());
    if (code == zip_ok) {
      log.close();
      platform::delete_file(file);
    } else {
      background_task_log(background_task_warning, "archivelogs",
                          {{"msg", add_failure_text(code)}, {"file", file.c_str()}, {"path", path.c_str()}});
    }
  }
}
