// Report to disk: the reporting service's archive written entry by entry into the target folder.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/file_obj.h"
#include "base/impersonation.h"
#include "base/memq.h"
#include "base/zip.h"
#include "config/task_routines.h"
#include "config/viewstate_obj.h"
#include "platform/paths.h"
#include "service/background_task_log.h"
#include "service/report_delivery.h"
#include "config/report_link.h"
#include "service/report_link.h"

namespace {

// "background task failed | action(report-to-disk) msg(...)" and the fields that reason names; the
// job keeps `why` as its failure when the system told more, else the reason.
void log_failure(rpt_todisk_job& job, const char* reason, const std::string& dir, const std::string* file,
                 bool with_id = true, const std::string& why = std::string()) {
  const std::string id = std::to_string(job.sponsor_id);
  background_task_log(background_task_failed, "report-to-disk",
                      {{"msg", reason}, {"id", with_id ? id.c_str() : nullptr}, {"path", dir.c_str()},
                       {"file", file ? file->c_str() : nullptr}});
  job.failure = why.empty() ? std::string(reason) : why;
}

std::string system_error(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

std::string temporary_name(const char* name) {
  static std::atomic<uint32_t> serial{0};
  return ".kxpart-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1)) + "-" + name;
}

}  // namespace

bool rpt_plain_file_name(const char* name) {
  if (!name || !*name || *name == '.') return false;
  if (std::strlen(name) >= 2 && name[1] == ':') return false;  // a drive letter
  for (const char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return std::strstr(name, "..") == nullptr;
}

bool zip_entry_extract(int folder_fd, const char* name, file_mem& source, zip_archive& archive, std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  reason.clear();
  if (folder_fd < 0) return reason = "cannot be written: the folder is not open", false;
  if (!rpt_plain_file_name(name)) return reason = "is not a plain file name", false;
  if (!archive.has_entry(name)) return reason = "is missing from the report", false;
  // A link planted under the entry's name is neither followed nor replaced.
  struct stat st;
  if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
    return reason = "is there as a link or something other than a file, which is left alone", false;

  // The bytes go to a new file beside the target, which replaces the old one only when complete.
  const std::string part = temporary_name(name);
  const int fd = ::openat(folder_fd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return reason = system_error("cannot be created", errno), false;
  int write_error = 0;
  bool ok = zip_entry_copy(archive, source.data(), source.size(), name, [fd, &write_error](const void* bytes, uint32_t n) {
    for (uint32_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, static_cast<const char*>(bytes) + done, n - done);
      if (w <= 0) {
        write_error = w < 0 ? errno : ENOSPC;
        return false;
      }
      done += uint32_t(w);
    }
    return true;
  });
  if (!ok) reason = write_error ? system_error("cannot be written", write_error) : "is damaged in the report";
  if (::fsync(fd) != 0 && ok) ok = false, reason = system_error("cannot be written", errno);
  if (::close(fd) != 0 && ok) ok = false, reason = system_error("cannot be written", errno);
  if (ok && ::renameat(folder_fd, part.c_str(), folder_fd, name) != 0)
    ok = false, reason = system_error("cannot take its name", errno);
  if (!ok) ::unlinkat(folder_fd, part.c_str(), 0);
  return ok;
}

namespace {

// The run itself; true when its failure was a render's, which the report link's note has logged.
bool save_report(rpt_todisk_job& job, const std::string& dir, std::string& file) {
  const uint64_t credid = uint64_t(xml_get_int64(job.settings.get(), "credid", 0));
  const uint32_t now = config_task_now();

  errno = 0;
  if (!make_dirs(dir))
    return log_failure(job, "unable to create directory", dir, nullptr, false,
                       errno ? system_error("the folder cannot be made", errno) : ""),
           false;
  xml_set_value(job.report.get(), "@utcref", std::to_string(now).c_str());
  if (xml_obj* nv = xml_find_child(job.report.get(), "nv")) xml_free(nv);

  // The guard ends the impersonation and the access wipes the secrets on every way out.
  cred_access access;
  impersonation_guard guard;
  if (credid != 0) {
    if (access.open(credid, credstore_current()) != 0)
      return log_failure(job, "unable to load credential", dir, &file), false;
    if (!(access.allowed_kinds() & 0x4))
      return log_failure(job, "invalid credential used for rpc impersonation", dir, &file), false;
    uint32_t error = 0;
    if (!impersonation_begin(guard, access, error))
      return log_failure(job, "unable to impersonate user", dir, &file), false;
  }

  rpt_add_unit_settings(job.report.get(), false);
  MemQ answer(64 * 1024);
  bool failure = false;
  const char* reason = nullptr;
  const bool rendered = rpt_render_to_file(job.sponsor_id, file.c_str(), job.report.get(), job.reader, answer, failure, &reason);
  // The task's own line is a trace line and names no cause: the log says why, once per change.
  rpt_note_render_outcome(std::to_string(job.sponsor_id) + " saved to " + dir, rendered ? nullptr : reason);
  if (!rendered)
    return log_failure(job,
                       failure ? "unable to get report within 1800 seconds"
                               : "unable to communicate with its Reporting Service",
                       dir, &file, true, rpt_render_failure_text(reason)),
           true;

  const std::string bytes = answer.to_string();
  file_mem source;
  zip_archive archive;
  archive.source = &source;
  int code = 0;
  if (!source.open(bytes.data(), uint32_t(bytes.size())) || !archive.open_directory(code)) {
    job.failure = "the reporting service's answer is no readable archive";
    return false;
  }

  std::string native;
  if (platform::native_path(dir, native) != 0) return log_failure(job, "unable to save html file", dir, &file), false;
  const int folder = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0)
    return log_failure(job, "unable to save html file", dir, &file, true,
                       system_error("the folder cannot be opened", errno)),
           false;
  std::string why;
  if (!zip_entry_extract(folder, file.c_str(), source, archive, &why)) {
    ::close(folder);
    return log_failure(job, "unable to save html file", dir, &file, true, file + " " + why), false;
  }
  std::string missed;  // the first entry not written and why
  const named_table& entries = archive.entries();
  for (uint32_t i = 0; i < entries.count; ++i) {
    const char* name = entries.entries[i].name;
    if (!name || strcasecmp(name, file.c_str()) == 0) continue;
    if (!zip_entry_extract(folder, name, source, archive, &why) && missed.empty()) missed = std::string(name) + " " + why;
  }
  // The renames reach the disk before the report is said saved.
  const int flushed = ::fsync(folder) == 0 ? 0 : errno;
  ::close(folder);
  if (!missed.empty()) return log_failure(job, "some files were not saved", dir, nullptr, true, missed), false;
  if (flushed)
    return log_failure(job, "unable to save html file", dir, &file, true,
                       system_error("the folder cannot be flushed", flushed)),
           false;
  job.success = true;
  return false;
}

}  // namespace

void rpt_todisk_run(rpt_todisk_job& job) {
  job.success = false;
  job.failure.clear();
  const char* dir_text = xml_get_text(job.settings.get(), "dir", nullptr);
  if (!job.report) return;
  if (!dir_text) {
    job.failure = "no folder was given";
    return;
  }
  const std::string dir = dir_text;
  std::string file = xml_get_text(job.settings.get(), "filename", "");
  if (file.empty()) file = std::to_string(job.sponsor_id) + ".htm";
  const bool render_failed = save_report(job, dir, file);
  if (render_failed) return;
  // A folder that stays full or closed is said once, and again when the report is saved there again.
  const std::string what = "report " + file + " in " + dir;
  rpt_note_outcome(what, job.success ? std::string() : what + " could not be saved: " + job.failure,
                   what + " is saved again");
}
