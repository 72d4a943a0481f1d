// CInfoLogger: the engine's diagnostic trace, off unless the registry switches it on.
//
// Settings live under HKLM "Software\Varnholt.Net\VHDiscoveryEngine12\Settings" (Logging, Filename,
// LoggingMask) and are reloaded by ReadSettings at the start of every operation that logs, so a
// change applies at the next call. A line passes when Logging is non-zero and ((mask | 1) &
// LoggingMask) is non-zero; the text is appended as formatted, nothing added. Every failure only drops
// the line; an empty file name sends a notice to standard error (the debugger output). The settings
// sit under a lock: workers log while the owning thread reloads them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace vhd {

inline constexpr const char* logger_settings_key =
    "HKEY_LOCAL_MACHINE\\Software\\Varnholt.Net\\VHDiscoveryEngine12\\Settings";

class CInfoLogger {
 public:
  virtual ~CInfoLogger() = default;
  uint32_t ReadSettings();
  void Log(uint32_t mask, const char* format, ...) __attribute__((format(printf, 3, 4)));

 private:
  std::mutex lock_;
  std::string filename_;
  uint32_t enabled_ = 0;
  uint32_t mask_ = 0;
};

}  // namespace vhd
