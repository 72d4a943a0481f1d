#include "base/sync.h"

#include "base/utf8_put.h"
#include "platform/errors.h"

#include <iostream>
#include <sstream>

void CloseHandleImpl(platform::waitable* handle) {
  if (!handle || handle == platform::invalid_handle()) return;
  const uint32_t err = handle->close();
  delete handle;
  if (err != 0) {
    std::ostringstream line;
    line << "CloseHandleImpl - failed to close handle, error [" << err << "], (0x" << std::hex << err << '\n';
    std::cout << line.str() << std::flush;
  }
}

namespace kx {

namespace {

// Wide text (UTF-32 on Linux) -> UTF-8; values that are no code point become U+FFFD.
std::string utf8_from_wide(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    utf8_put(out, c);
  }
  return out;
}

// The failure lines go to standard error as UTF-8 through the narrow stream: writing wide
// characters would switch the C stream to wide orientation and silence every narrow writer after.
void error_line(const std::string& text) {
  std::cerr << text << std::endl;
}

std::string code_text(uint32_t code) {
  std::ostringstream s;
  s << "error [" << code << "], (0x" << std::hex << code << ")";
  return s.str();
}

}  // namespace

uint32_t eventbase::wait(uint32_t timeout_ms) const {
  if (!handle_) {
    platform::set_last_error(platform::ERROR_INVALID_HANDLE);
    return platform::WAIT_FAILED;
  }
  return platform::wait_for_single(*handle_, timeout_ms);
}

void eventbase::construct(const char* who, const std::wstring& name, bool manual_reset) {
  const std::string utf8 = utf8_from_wide(name);
  std::unique_ptr<platform::event> ev = platform::event::create_named(utf8, manual_reset, false);
  if (!ev) {
    const uint32_t code = platform::last_error();
    error_line(std::string(who) + "::Construct() - CreateEvent() failed, name[" + utf8 + "], " + code_text(code));
    throw event_exception("::CreateEvent call failed");
  }
  handle_ = ev.get();
  holder_ = std::shared_ptr<platform::event>(ev.release(), [](platform::event* e) { CloseHandleImpl(e); });
}

bool eventbase::set_event(const char* who, const char* tail) {
  if (handle_ && handle_->set()) return true;
  if (!handle_) platform::set_last_error(platform::ERROR_INVALID_HANDLE);
  error_line(std::string(who) + "::signal() - SetEvent() failed, " + code_text(platform::last_error()) + tail);
  return false;
}

void manualresetevent::Construct(const std::wstring& name) { construct("manualresetevent", name, true); }

bool manualresetevent::signal() { return set_event("manualresetevent", " - "); }

void manualresetevent::reset() {
  if (handle_ && handle_->reset()) return;
  if (!handle_) platform::set_last_error(platform::ERROR_INVALID_HANDLE);
  error_line("manualresetevent::reset() - ResetEvent() failed, " + code_text(platform::last_error()) + " - ");
}

void autoresetevent::Construct(const std::wstring& name) { construct("autoresetevent", name, false); }

bool autoresetevent::signal() { return set_event("autoresetevent", ""); }

}  // namespace kx
