// `tapiObj`: the serial port object of a modem reached through a TAPI line, and `tapi_list_modems`,
// the modem list of the pager alert settings.
//
// There is no telephony API here (platform/tapi.h): connect() fails at line initialisation with
// the call result 7 ("no tapi available") and a "Connect Fail" transcript entry "tapi init failure",
// the modem list stays as it was, and hang-up and destruction only close the serial part.
#pragma once

#include "base/memq.h"
#include "clients/serial_port.h"
#include "platform/tapi.h"

#include <cstdint>
#include <string>

enum tapi_call_result : int {
  TAPI_CONNECTED = 0,
  TAPI_BUSY = 1,
  TAPI_NO_ANSWER = 2,
  TAPI_NO_DIALTONE = 3,
  TAPI_UNKNOWN = 4,
  TAPI_DEVICE_NOT_FOUND = 5,
  TAPI_LINE_IN_USE = 6,
  TAPI_NOT_AVAILABLE = 7,
};

// "busy", "no answer", ... "no tapi available"; null for 0 and unknown results.
const char* tapi_call_result_text(int result);

class tapiObj : public sioObj {
 public:
  tapiObj(std::string device_name, std::string number, uint32_t baud, uint32_t data_bits, uint32_t parity_code,
          bool keep_device_config);
  ~tapiObj() override;

  // The connection rate (0 when unknown), or -1 with the call result set.
  int connect() override;
  // Drops and deallocates a call, closes the line and TAPI, then the serial part.
  int close_port() override { return hangup(); }
  int hangup() override;

  int call_result() const { return call_result_; }
  const std::string& device_name() const { return device_; }
  const std::string& number() const { return number_; }

 private:
  int fail(const char* text, int result);

  std::string device_;
  std::string number_;
  bool keep_config_;
  platform::line_app app_ = 0;
  int call_result_ = TAPI_CONNECTED;
};

// Appends the line name and CR LF of every modem that can place data calls.
void tapi_list_modems(MemQ& out);
