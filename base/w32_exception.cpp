#include "base/w32_exception.h"

#include "platform/errors.h"

#include <cstdio>

namespace kx {

w32_exception::w32_exception(uint32_t code, const char* text) : code_(code) {
  if (text) message_ = text;
}

w32_exception::w32_exception(uint32_t code, const std::string& text) : code_(code) {
  if (!text.empty()) message_ = text;
}

const char* w32_exception::what() const noexcept { return message_ ? message_->c_str() : ""; }

const char* w32_exception::ErrorMessage() {
  if (!message_) {
    std::string text = platform::win32_error_message(code_);
    if (text.size() > 1 && text.back() == '\n') text.pop_back();
    if (text.size() > 1 && text.back() == '\r') text.pop_back();
    if (text.empty()) {
      char buf[33];
      if (code_ & 0xFFFF) {
        std::snprintf(buf, sizeof buf, "IDispatch error #%d", static_cast<int>(code_ & 0xFFFF));
      } else {
        std::snprintf(buf, sizeof buf, "Unknown error 0x%0lX", static_cast<unsigned long>(code_));
      }
      text = buf;
    }
    message_ = std::move(text);
  }
  return message_ ? message_->c_str() : "Unable to retrieve error description";
}

}  // namespace kx
