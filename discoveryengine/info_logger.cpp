#include "discoveryengine/info_logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"

namespace vhd {

uint32_t CInfoLogger::ReadSettings() {
  platform::reg_key key;
  std::lock_guard<std::mutex> g(lock_);
  if (platform::reg_key::open(logger_settings_key, false, key) != 0) return enabled_;
  platform::reg_value v;
  uint32_t n = 0;
  enabled_ = key.query("Logging", v) == 0 && v.as_dword(n) ? n : 0;
  if (enabled_) {
    // A name of 255 bytes or more does not fit the designed buffer: the old one stays.
    if (key.query("Filename", v) == 0 && (v.type == platform::REG_SZ || v.type == platform::REG_EXPAND_SZ) &&
        v.data.size() < 255)
      filename_ = v.data;
    mask_ = key.query("LoggingMask", v) == 0 && v.as_dword(n) ? n : 0;
  }
  return enabled_;
}

void CInfoLogger::Log(uint32_t mask, const char* format, ...) {
  std::string file;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!enabled_ || ((mask | 1) & mask_) == 0) return;
    file = filename_;
  }
  if (file.empty()) {
    std::fputs("VHDiscoveryEngine12 Unable to log to empty filename!\r\n", stderr);
    return;
  }
  std::vector<char> text(131072);
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  if (n < 0 || size_t(n) >= text.size()) return;
  std::string native;
  if (platform::native_path(file, native) != 0) return;
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, text.data(), size_t(n)) < 0) {
    // dropped, as every failure of the trace
  }
  ::close(fd);
}

}  // namespace vhd
