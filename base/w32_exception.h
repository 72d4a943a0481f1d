// kx::w32_exception: what the newer code throws when a system call fails. It carries the Windows
// error code and a message; ErrorMessage fills a missing message from the layer's error table
// (platform/errors.h), with the fallbacks "IDispatch error #<n>" and "Unknown error 0x<HEX>".
// Copies own their own message. Not thread-safe for one object (ErrorMessage fills it lazily).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace kx {

class w32_exception : public std::exception {
 public:
  w32_exception(uint32_t code, const char* text);
  w32_exception(const char* text, uint32_t code) : w32_exception(code, text) {}
  // An empty string leaves the message absent.
  w32_exception(uint32_t code, const std::string& text);

  // The message, or the empty text while there is none (never null, so generic handlers that
  // print what() are safe).
  const char* what() const noexcept override;
  bool has_message() const { return message_.has_value(); }

  // The message, after filling a missing one with the system text of the code.
  const char* ErrorMessage();
  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
  std::optional<std::string> message_;
};

}  // namespace kx
