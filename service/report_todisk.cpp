// Report to disk: the reporting service's archive written entry by entry into the target folder.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// "background task failed | action(report-to-disk) msg(...)" and the fields that reason names.
void log_failure(const rpt_todisk_job& job, const char* reason, const std::string& dir, const std::string* file,
                 bool with_id = true) {
  const std::string id = std::to_string(job.sponsor_id);
  background_task_log(background_task_failed, "report-to-disk",
                      {{"msg", reason}, {"id", with_id ? id.c_str() : nullptr}, {"path", dir.c_str()},
                       {"file", file ? file->c_str() : nullptr}});
}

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

bool zip_entry_extract(int folder_fd, const char* name, file_mem& source, zip_archive& archive) {
  if (folder_fd < 0 || !rpt_plain_file_name(name) || !archive.has_entry(name)) return false;
  // A link planted under the entry's name is neither followed nor replaced.
  struct stat st;
  if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) return false;

  // The bytes go to a new file beside the target, which replaces the old one only when complete.
  const std::string part = temporary_name(name);
  const int fd = ::openat(folder_fd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = zip_entry_copy(archive, source.data(), source.size(), name, [fd](const void* bytes, uint32_t n) {
    for (uint32_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, static_cast<const char*>(bytes) + done, n - done);
      if (w <= 0) return false;
      done += uint32_t(w);
    }
    return true;
  });
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::renameat(folder_fd, part.c_str(), folder_fd, name) == 0;
  if (!ok) ::unlinkat(folder_fd, part.c_str(), 0);
  return ok;
}

void rpt_todisk_run(rpt_todisk_job& job) {
  job.success = false;
  const char* dir_text = xml_get_text(job.settings.get(), "dir", nullptr);
  if (!dir_text || !job.report) return;
  const std::string dir = dir_text;
  std::string file = xml_get_text(job.settings.get(), "filename", "");
  const uint64_t credid = uint64_t(xml_get_int64(job.settings.get(), "credid", 0));
  const uint32_t now = config_task_now();

  if (!make_dirs(dir)) return log_failure(job, "unable to create directory", dir, nullptr, false);
  xml_set_value(job.report.get(), "@utcref", std::to_string(now).c_str());
  if (xml_obj* nv = xml_find_child(job.report.get(), "nv")) xml_free(nv);
  if (file.empty()) file = std::to_string(job.sponsor_id) + ".htm";

  // The guard ends the impersonation and the access wipes the secrets on every way out.
  cred_access access;
  impersonation_guard guard;
  if (credid != 0) {
    if (access.open(credid, credstore_current()) != 0) return log_failure(job, "unable to load credential", dir, &file);
    if (!(access.allowed_kinds() & 0x4))
      return log_failure(job, "invalid credential used for rpc impersonation", dir, &file);
    uint32_t error = 0;
    if (!impersonation_begin(guard, access, error)) return log_failure(job, "unable to impersonate user", dir, &file);
  }

  rpt_add_unit_settings(job.report.get(), false);
  MemQ answer(64 * 1024);
  bool failure = false;
  const char* reason = nullptr;
  const bool rendered = rpt_render_to_file(job.sponsor_id, file.c_str(), job.report.get(), answer, failure, &reason);
  // The task's own line is a trace line and names no cause: the log says why, once per change.
  rpt_note_render_outcome(std::to_string(job.sponsor_id) + " saved to " + dir, rendered ? nullptr : reason);
  if (!rendered)
    return log_failure(job,
                       failure ? "unable to get report within 1800 seconds"
                               : "unable to communicate with its Reporting Service",
                       dir, &file);

  const std::string bytes = answer.to_string();
  file_mem source;
  if (!source.open(bytes.data(), uint32_t(bytes.size()))) return;
  zip_archive archive;
  archive.source = &source;
  int code = 0;
  if (!archive.open_directory(code)) return;

  std::string native;
  if (platform::native_path(dir, native) != 0) return log_failure(job, "unable to save html file", dir, &file);
  const int folder = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!zip_entry_extract(folder, file.c_str(), source, archive)) {
    if (folder >= 0) ::close(folder);
    return log_failure(job, "unable to save html file", dir, &file);
  }
  bool all = true;
  const named_table& entries = archive.entries();
  for (uint32_t i = 0; i < entries.count; ++i) {
    const char* name = entries.entries[i].name;
    if (!name || strcasecmp(name, file.c_str()) == 0) continue;
    if (!zip_entry_extract(folder, name, source, archive)) all = false;
  }
  ::close(folder);
  if (!all) return log_failure(job, "some files were not saved", dir, nullptr);
  job.success = true;
}
