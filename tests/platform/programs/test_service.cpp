// A service program for the service-manager tests. Behaviour by its first argument:
//   run     reports running, waits for the stop control, reports stopped, exits 0
//   crash   reports running, then exits 3 (a failure, so the restart actions apply)
//   slowstop  as run, but once stopping it reports progress until <argv[2]>/gate exists
// Each start appends a line to <argv[2]>/starts. <argv[3]>, when given, is the wait hint in ms that
// a stop reports (3000 otherwise): a caller that sleeps whole rounds of the hint waits less.
#include "platform/services.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (FILE* f = std::fopen((std::string(argv[2]) + "/starts").c_str(), "a")) {
    std::fputs(argv[1], f);
    std::fputs("\n", f);
    std::fclose(f);
  }
  const bool crash = !std::strcmp(argv[1], "crash");
  const std::string gate = !std::strcmp(argv[1], "slowstop") ? std::string(argv[2]) + "/gate" : "";
  const uint32_t hint = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 3000;
  uint32_t rc = platform::service_dispatch("kxtest", [crash, gate, hint](int, char**) {
    std::atomic<bool> stop{false};
    platform::register_service_ctrl_handler("kxtest", [&](uint32_t c) {
      if (c == platform::SERVICE_CONTROL_STOP) {
        platform::service_status st;
        st.state = platform::SERVICE_STOP_PENDING;
        st.wait_hint = hint;
        platform::set_service_status(st);
        stop = true;
      }
    });
    platform::service_status st;
    st.state = platform::SERVICE_RUNNING;
    st.controls_accepted = platform::SERVICE_ACCEPT_STOP;
    platform::set_service_status(st);
    if (crash) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::_Exit(3);
    }
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    platform::service_status pending;
    pending.state = platform::SERVICE_STOP_PENDING;
    pending.wait_hint = hint;
    while (!gate.empty() && !std::filesystem::exists(gate)) {
      ++pending.checkpoint;
      platform::set_service_status(pending);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    st.state = platform::SERVICE_STOPPED;
    platform::set_service_status(st);
  }, argc, argv);
  return rc == 0 ? 0 : 1;
}
