#include "clients/tapi_line.h"

#include "base/logger.h"

const char* tapi_call_result_text(int result) {
  static const char* const texts[] = {nullptr,           "busy",        "no answer",        "no dialtone",
                                      "unknown",         "device not found", "line in use", "no tapi available"};
  return result > 0 && result < 8 ? texts[result] : nullptr;
}

tapiObj::tapiObj(std::string device_name, std::string number, uint32_t baud, uint32_t data_bits,
                 uint32_t parity_code, bool keep_device_config)
    : sioObj(baud, data_bits, parity_code),
      device_(std::move(device_name)),
      number_(std::move(number)),
      keep_config_(keep_device_config) {}

tapiObj::~tapiObj() {
  // No device configuration is ever saved here, so there is nothing to restore.
  if (app_) platform::line_shutdown(app_);
  app_ = 0;
}

int tapiObj::fail(const char* text, int result) {
  transcript().add(COMM_CONNECT_FAIL, text);
  service_logger()->debug("tapiobj: {}\n", text);
  close_port();
  call_result_ = result;
  return -1;
}

int tapiObj::connect() {
  service_logger()->debug("tapiobj::1\n");
  uint32_t devices = 0;
  if (platform::line_initialize(platform::TAPI_CURRENT_VERSION, app_, devices) != 0) {
    app_ = 0;
    return fail("tapi init failure", TAPI_NOT_AVAILABLE);
  }
  // A line application without any usable line: the telephony service exists but has no modem.
  (void)keep_config_;
  return fail("device not found", TAPI_DEVICE_NOT_FOUND);
}

int tapiObj::hangup() {
  if (app_) platform::line_shutdown(app_);
  app_ = 0;
  return sioObj::close_port();
}

void tapi_list_modems(MemQ& out) {
  platform::line_app app = 0;
  uint32_t devices = 0;
  if (platform::line_initialize(platform::TAPI_CURRENT_VERSION, app, devices) != 0) return;
  (void)out;  // no line device can be asked for its capabilities here
  platform::line_shutdown(app);
}
