// A stand-in for the monitoring and reporting services in the tests of the terminal tools: run by
// the local service manager under the name given as its first argument (KestrixSrv without one), it
// reports running, appends "<name> started" to started.txt in its folder and ends when asked to stop.
#include "platform/services.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

static std::string service_name = "KestrixSrv";

int main(int argc, char** argv) {
  if (argc > 1) service_name = argv[1];
  static std::atomic<bool> stop{false};
  const auto service_main = [](int, char**) {
    platform::register_service_ctrl_handler(service_name, [](uint32_t code) {
      if (code == platform::SERVICE_CONTROL_STOP) stop = true;
    });
    std::ofstream("started.txt", std::ios::app) << (service_name == "KestrixSrv" ? "started" : service_name + " started") << "\n";
    platform::service_status st;
    st.state = platform::SERVICE_RUNNING;
    st.controls_accepted = platform::SERVICE_ACCEPT_STOP;
    platform::set_service_status(st);
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    st.state = platform::SERVICE_STOPPED;
    platform::set_service_status(st);
  };
  return static_cast<int>(platform::service_dispatch(service_name, service_main, argc, argv));
}
