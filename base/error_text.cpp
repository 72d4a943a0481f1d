#include "base/error_text.h"

#include "platform/errors.h"

#include <fmt/format.h>

std::string win32_error_text(uint32_t code) {
  std::string msg = platform::win32_error_message(code);
  // Only the first line of the system's text.
  const size_t cut = msg.find_first_of("\r\n");
  if (cut != std::string::npos) msg.resize(cut);
  if (msg.empty()) return {};
  return fmt::format("{} (0x{:x})", msg, code);
}

std::string last_error_text() { return win32_error_text(platform::last_error()); }
