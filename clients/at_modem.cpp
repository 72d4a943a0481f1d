#include "clients/at_modem.h"

#include "base/logger.h"

#include <cctype>
#include <strings.h>
#include <thread>

namespace {

constexpr uint32_t kAnswerMs = 5000;

}  // namespace

hayesObj::hayesObj(std::string number, std::optional<std::string> dial_prefix, std::optional<std::string> init1,
                   std::optional<std::string> init2, unsigned port, uint32_t baud, uint32_t data_bits,
                   uint32_t parity_code)
    : sioObj(baud, data_bits, parity_code),
      number_(std::move(number)),
      prefix_(std::move(dial_prefix)),
      init1_(std::move(init1)),
      init2_(std::move(init2)),
      port_(port) {
  set_connect_timeout(60);
}

int hayesObj::fail(uint32_t kind, std::string_view text) {
  transcript().add(kind, text);
  close_port();
  return -1;
}

bool hayesObj::command_ok(const std::string& command) {
  queue_send(command);
  queue_send("\r");
  if (write() < 0) return false;
  return sio_wait_for_strings(*this, kAnswerMs, {"OK\r"}) == 0;
}

int hayesObj::connect() {
  std::unique_ptr<platform::serial_device> dev = platform::serial_open(port_);
  if (!dev || !dev->set_state(line_settings())) return -1;
  dev->set_dtr(true);
  if (!open_handle(std::move(dev))) return -1;
  set_wait_slice(400);

  command_ok("\rATE0Q0V1X3");  // wakes the modem; the answer does not matter
  clear_input();
  if (!command_ok(!init1_ ? "ATE0Q0V1X3F1&C1&D2" : init1_->empty() ? "ATE0Q0V1X3" : *init1_))
    return fail(COMM_TIMEOUT, {});
  clear_input();
  if (!init2_ || !init2_->empty()) {
    if (!command_ok(init2_ ? *init2_ : "AT&B1&M0&K0")) return fail(COMM_TIMEOUT, {});
  }
  clear_input();
  command_ok("ATE0Q0V1X3");
  clear_input();

  queue_send("AT" + prefix_.value_or("") + "DT" + number_ + "\r");
  if (write() < 0) return fail(COMM_TIMEOUT, {});
  uint32_t budget = connect_timeout() * 1000;
  auto timeout = [&] {
    service_logger()->debug("connect timeout\n");
    return fail(COMM_TIMEOUT, {});
  };
  if (sio_wait_for_strings(*this, budget, {"\r"}) != 0) return timeout();
  {
    std::lock_guard<std::mutex> l(port_mutex());
    int64_t cr = receive_queue().find("\r", 1);
    if (cr >= 0) receive_queue().discard(static_cast<uint32_t>(cr + 1));
  }
  sio_pattern answers[] = {{"CONNECT", 7, false}, {"\r", 1, false}};
  int got = wait_for_any(budget, answers);
  if (got < 0) return timeout();
  if (got == 1) {
    std::string text;
    {
      std::lock_guard<std::mutex> l(port_mutex());
      text = receive_queue().to_string();
    }
    size_t from = text.find_first_not_of("\r\n");
    std::string line = from == std::string::npos ? std::string() : text.substr(from, text.find('\r', from) - from);
    service_logger()->debug("{}", line);
    return fail(COMM_CONNECT_FAIL, line);
  }

  set_wait_slice(1000);
  auto speed_text = [&](bool& ended) {
    std::lock_guard<std::mutex> l(port_mutex());
    std::string text = receive_queue().to_string();
    size_t at = 0;
    while (at + 7 <= text.size() && ::strncasecmp(text.c_str() + at, "CONNECT", 7) != 0) ++at;
    text = at + 7 <= text.size() ? text.substr(at + 7, 1023) : std::string();
    ended = text.find('\r') != std::string::npos;
    return text;
  };
  bool ended = false;
  std::string speed = speed_text(ended);
  // The speed may still be on its way when CONNECT was seen; the rest of the burst completes it.
  if (!ended) {
    wait_input();
    speed = speed_text(ended);
  }
  clear_input();
  if (!carrier()) std::this_thread::sleep_for(std::chrono::milliseconds(750));
  if (!carrier()) return fail(COMM_DISCONNECT, {});
  set_wait_slice(500);
  size_t p = speed.find_first_not_of("\r\n ");
  if (p != std::string::npos && std::isdigit(static_cast<unsigned char>(speed[p]))) {
    unsigned long baud = 0;
    while (p < speed.size() && std::isdigit(static_cast<unsigned char>(speed[p])) && baud < 100000000)
      baud = baud * 10 + static_cast<unsigned long>(speed[p++] - '0');
    transcript().add(COMM_CONNECT, std::to_string(baud) + " baud");
    return static_cast<int>(baud);
  }
  transcript().add(COMM_CONNECT, "unknown speed");
  return 0;
}
