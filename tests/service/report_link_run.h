// The report link task on a thread of its own, connecting to a test's reporting-service double and
// stopped by its stop event when the object goes.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "platform/event.h"
#include "service/report_link.h"

namespace kxtest {

struct link_run {
  std::unique_ptr<platform::event> stop = platform::event::create(true, false);
  std::thread thread;
  explicit link_run(uint16_t port) {
    rpt_link_set_port(port);
    thread = std::thread([this] { rpt_link_thread(stop.get()); });
  }
  ~link_run() {
    stop->set();
    thread.join();
    rpt_link_set_port(0);
  }
};

}  // namespace kxtest
