// `hayesObj`: the serial port object of an AT (Hayes-compatible) modem that initialises the modem
// and dials. connect() opens the port, sends the init strings, dials and waits for CONNECT; every
// failure closes the port and leaves its reason in the transcript ("Timeout", "Connect Fail" with
// the modem's answer, "Disconnect"). On success the port stays open with the carrier set.
#pragma once

#include "clients/serial_port.h"

#include <optional>
#include <string>

class hayesObj : public sioObj {
 public:
  // A missing init string uses the modem default; an empty one the short form (init 1) or none
  // at all (init 2).
  hayesObj(std::string number, std::optional<std::string> dial_prefix, std::optional<std::string> init1,
           std::optional<std::string> init2, unsigned port, uint32_t baud, uint32_t data_bits, uint32_t parity_code);

  // The connection speed in baud, 0 when the modem reported none, or -1 (the port is closed).
  int connect() override;

 private:
  int fail(uint32_t kind, std::string_view text);
  bool command_ok(const std::string& command);

  std::string number_;
  std::optional<std::string> prefix_;
  std::optional<std::string> init1_;
  std::optional<std::string> init2_;
  unsigned port_;
};
