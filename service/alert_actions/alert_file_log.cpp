// Text log (1000006): appends the alert text as one line to "dir\file".
#include <mutex>
#include <string>

#include "config/credential_logon.h"
#include "platform/errors.h"
#include "config/result_text.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "service/alert_actions/alert_action_frame.h"
#include "service/alert_actions/alert_local_actions.h"
#include "base/error_text.h"

namespace {

// Every text-log action of the process appends under this one lock, so lines never interleave.
std::mutex& file_log_lock() {
  static std::mutex m;
  return m;
}

std::string line_of(const std::string& text, bool unix_format) {
  if (unix_format) return text.ends_with('\n') ? text : text + "\n";
  return text.size() > 1 && text.ends_with("\r\n") ? text : text + "\r\n";
}

}  // namespace

void alert_file_log(xml_obj* action, xml_obj* content, xml_obj* result) {
  alert_result_begin(result);
  const xml_obj* settings = alert_settings(action);
  const char* file = xml_get_text(settings, "file", nullptr);
  const char* dir = xml_get_text(settings, "dir", nullptr);
  const char* text = xml_get_text(content, "text", "");
  if (!file || !dir || !*text) return alert_result_error(result, 101);
  const std::string line = line_of(text, xml_get_bool(settings, "unixformat", false));
  const std::string path = alert_action_path(dir, file);

  credential_logon logon;
  if (!alert_action_logon(settings, content, logon, result)) return;

  // The system's words alone do not say which file: the one this action writes is named.
  const std::string named = "the text log file \"" + platform::native_path(path) + "\"";
  const int fd = platform::file_open(path, 4, 3, 1);
  if (fd < 0) {
    const uint32_t error = platform::last_error();
    logon.reset();
    if (error == 5) return alert_result_error(result, 107, std::string(monitor_result_text(107)) + ": " + named);
    return alert_result_error(result, 301, "The alert could not be written to " + named + ": " + win32_error_text(error));
  }
  uint32_t error = 0;
  {
    std::lock_guard<std::mutex> g(file_log_lock());
    // The write and the end of file are checked: a full disk must not read as "sent". A line the
    // disk took only in part is cut off again, so the next one does not run on from it.
    const int64_t end = platform::file_seek(fd, 0, 2);
    if (end < 0) {
      error = platform::last_error();
    } else if (platform::file_write(fd, line.data(), static_cast<uint32_t>(line.size())) != int64_t(line.size())) {
      error = platform::last_error();
      if (platform::file_seek(fd, end, 0) >= 0) platform::file_truncate_here(fd);
    } else if (!platform::file_truncate_here(fd)) {
      error = platform::last_error();
    }
  }
  platform::file_close(fd);
  logon.reset();
  if (error)
    return alert_result_error(result, 301, "The alert could not be written to " + named + ": " + win32_error_text(error));
  alert_result_sent(result);
}
