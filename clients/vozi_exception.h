// The failure of a telemetry agent call: an HTTP status, or the HTTP client's result code for a
// transport failure, and the message that names the call. `what` answers the message.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kx_vozi {

class VoziException : public std::exception {
 public:
  VoziException(int32_t code, std::string message) : code_(code), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  int32_t code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  int32_t code_;
  std::string message_;
};

}  // namespace kx_vozi
