#include "service/log_archive.h"

#include <strings.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/file_obj.h"
#include "base/file_replace.h"
#include "base/held_logs.h"
#include "base/local_time.h"
#include "base/timezone.h"
#include "base/zip.h"
#include "platform/file.h"
#include "platform/temp_files.h"
#include "service/background_task_log.h"
#include "service/file_template.h"

namespace {

constexpr uint32_t attribute_directory = 0x10;
constexpr uint64_t filetime_per_second = 10000000;
constexpr uint64_t filetime_unix_epoch = 116444736000000000ull;

bool kept_open_by_service(const std::string& name) {
  return log_file_held_by_services(name) || strcasecmp(name.c_str(), "kx.log") == 0;
}

// Copies what is left of `source` into `fd`; false on a read or write that fails.
bool copy_into(file_obj& source, int fd) {
  std::unique_ptr<char[]> buffer(new char[1 << 16]);
  for (;;) {
    const uint32_t n = source.read(buffer.get(), 1 << 16);
    if (n == 0) return true;
    for (uint32_t done = 0; done < n;) {
      const int64_t w = platform::file_write(fd, buffer.get() + done, n - done);
      if (w <= 0) return false;
      done += uint32_t(w);
    }
  }
}

// The copies of the archive that earlier runs, killed before they were done, left beside it (the
// temporary names of platform/temp_files.h with the archive's stem). Only one archive run writes an
// archive at a time, so every such copy is a leftover.
void remove_earlier_copies(const std::string& path) {
  const size_t slash = path.rfind('\\');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string prefix = "~" + name.substr(0, name.find('.')) + "-";
  std::vector<platform::dir_entry> entries;
  if (platform::list_directory(folder, entries) != 0) return;
  for (const platform::dir_entry& e : entries) {
    pid_t writer = 0;
    if ((e.attributes & attribute_directory) || e.name.compare(0, prefix.size(), prefix) != 0 ||
        !platform::temp_file_writer(e.name, writer) || e.name.find('-', prefix.size()) != e.name.rfind('-'))
      continue;
    platform::delete_file(folder + "\\" + e.name);
  }
}

// The archive's new state is built in a copy beside it, which replaces it only once complete: an
// entry is written over the archive's directory, so a run killed in between would leave the
// archive without one, and every log already in it unreadable. False after the failure was logged
// (no copy left then); `temp` names the copy, open in `zip` with its directory read.
bool stage_archive(zip_archive& zip, const std::string& path, std::string& temp) {
  remove_earlier_copies(path);
  const bool exists = platform::file_attributes(path) != platform::INVALID_FILE_ATTRIBUTES;
  file_obj current;
  if (exists && !current.open(path, file_obj::hint_sequential, file_obj::mode_read, file_obj::share_read)) {
    background_task_log(background_task_failed, "archivelogs", {{"msg", "unable to open archive file"}, {"path", path.c_str()}});
    return false;
  }
  const int fd = make_dirs_for_file(path) ? platform::create_temp_file(path, temp) : -1;
  if (fd < 0) {
    background_task_log(background_task_failed, "archivelogs", {{"msg", "cannot create file path"}, {"path", path.c_str()}});
    return false;
  }
  static const uint8_t empty_zip[22] = {0x50, 0x4b, 0x05, 0x06};
  const bool copied = exists ? copy_into(current, fd) : platform::file_write(fd, empty_zip, sizeof empty_zip) == 22;
  platform::file_close(fd);
  if (!copied) {
    platform::delete_file(temp);
    background_task_log(background_task_failed, "archivelogs",
                        {{"msg", exists ? "unable to write to the archive file" : "cannot create file path"},
                         {"path", path.c_str()}});
    return false;
  }
  if (!zip.file.open(temp, file_obj::hint_random, file_obj::mode_read_write, file_obj::share_read)) {
    platform::delete_file(temp);
    background_task_log(background_task_failed, "archivelogs", {{"msg", "unable to open archive file"}, {"path", path.c_str()}});
    return false;
  }
  zip.source = &zip.file;
  int code = 0;
  if (!zip.open_directory(code)) {
    zip.file.close();
    platform::delete_file(temp);
    background_task_log(background_task_failed, "archivelogs",
                        {{"msg", code == zip_unsupported ? "current archive is unsupported in its current format"
                                                         : "unable to initialize archive file"},
                         {"path", path.c_str()}});
    return false;
  }
  return true;
}

// The complete copy flushed and put in the archive's place, its folder flushed; false after the failure
// was logged.
bool commit_archive(zip_archive& zip, const std::string& temp, const std::string& path) {
  const bool synced = platform::file_sync(zip.file.handle());
  zip.file.close();
  if (!synced || !file_replace_commit(temp, path)) {
    if (!synced) platform::delete_file(temp);
    background_task_log(background_task_failed, "archivelogs",
                        {{"msg", "unable to write to the archive file"}, {"path", path.c_str()}});
    return false;
  }
  // The new name is on disk before the logs it holds are deleted: until then a power loss may bring
  // the old archive back, without them.
  if (!file_replace_folder_flush(file_replace_folder_of(path))) {
    background_task_log(background_task_failed, "archivelogs",
                        {{"msg", "unable to flush the archive file's folder"}, {"path", path.c_str()}});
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
  // Local days of the zone the pages show the logs' times in; UTC days before 1993.
  tz_calendar cal;
  tz_date today;
  uint32_t start = 0;
  if (local_calendar(cal) && tz_break_down(cal, now, today) &&
      tz_day_start_of_number(cal, int64_t(today.day_number) - age_days, start))
    return start + 300;
  return uint32_t(int64_t(now / 86400) * 86400 - age_days * 86400 + 300);
}

void archive_logs(const char* location, int64_t age_days, uint32_t now) {
  if (!location) return;
  const std::string path = normalize_task_path(expand_file_template(location));
  const uint64_t cutoff = uint64_t(log_archive_cutoff(age_days, now)) * filetime_per_second + filetime_unix_epoch;
  std::vector<platform::dir_entry> entries;
  if (platform::list_directory(".\\logs", entries) != 0) return;
  // An archive kept in .\logs itself is never one of the logs it takes in.
  const std::string archive_native = platform::full_native_path(path);
  zip_archive zip;
  std::string temp;
  bool prepared = false;
  std::vector<std::string> packed;  // deleted once the archive holding them is in place
  for (const platform::dir_entry& e : entries) {
    if ((e.attributes & attribute_directory) || e.last_write_time >= cutoff || kept_open_by_service(e.name)) continue;
    const std::string file = ".\\logs\\" + e.name;
    if (!archive_native.empty() && platform::full_native_path(file) == archive_native) continue;
    if (!prepared) {
      if (!stage_archive(zip, path, temp)) return;
      prepared = true;
    }
    file_obj log;
    if (!log.open(file, file_obj::hint_sequential, file_obj::mode_read, file_obj::share_read)) {
      background_task_log(background_task_warning, "archivelogs",
                          {{"msg", "unable to open file for archiving"}, {"file", file.c_str()}});
      continue;
    }
    if (zip.has_entry(e.name.c_str())) continue;
    const int code = zip.add_file(log, e.name.c_str());
    if (code == zip_ok) {
      packed.push_back(file);
    } else {
      background_task_log(background_task_warning, "archivelogs",
                          {{"msg", add_failure_text(code)}, {"file", file.c_str()}, {"path", path.c_str()}});
    }
  }
  if (!prepared) return;
  if (packed.empty()) {
    zip.file.close();
    platform::delete_file(temp);
    return;
  }
  if (!commit_archive(zip, temp, path)) return;
  for (const std::string& file : packed) platform::delete_file(file);
}
