// A `kxservice debug` run beside the telemetry agent double registered as service "KestrixVozi" in
// the run's own service database, with the double's CA trusted by the installation. The listener
// and agent ports are fixed, so each run lives in a network namespace of its own (in_own_network).
#pragma once

#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/vozi_agent_double.h"
#include "harness/own_network.h"
#include "platform/services.h"
#include "test_support.h"

namespace kxtest {

struct agent_run {
  static constexpr const char* kx_vozi_agent = "KestrixVozi";

  installation inst;
  kx_test::vozi_agent_files files;
  kx_test::vozi_agent_double agent{files};
  std::unique_ptr<platform::service_manager> services = platform::open_local_service_manager(inst.root + "/services");
  std::string out = inst.tmp.path + "/out.txt";
  pid_t pid = -1;

  agent_run() {
    std::filesystem::create_directories(inst.dir + "/config/certs");
    std::filesystem::copy_file(files.ca, inst.dir + "/config/certs/vozi_agent_ca.pem");
  }
  ~agent_run() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      installation::wait_exit(pid, 5000);
    }
    platform::service_status st;
    services->control(kx_vozi_agent, platform::SERVICE_CONTROL_STOP, st);
    wait_for([&] { return services->query(kx_vozi_agent, st) != 0 || st.state == platform::SERVICE_STOPPED; }, 5000);
  }
  agent_run(const agent_run&) = delete;
  agent_run& operator=(const agent_run&) = delete;

  void install_agent(uint16_t port) {
    platform::service_config cfg;
    cfg.name = cfg.display_name = kx_vozi_agent;
    cfg.argv = agent.argv(port);
    ASSERT_EQ(services->create(cfg), 0u);
  }
  void start() {
    pid = inst.spawn({"debug"}, out);
    ASSERT_GT(pid, 0);
  }
  // Ctrl-C; the exit status.
  int stop() {
    ::kill(pid, SIGINT);
    const int rc = installation::wait_exit(pid);
    pid = -1;
    return rc;
  }
  bool log_shows(const std::string& text, int ms = 30000) const {
    return wait_for([&] { return inst.log_has(text); }, ms);
  }
  // "METHOD path" of each request the double saw, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const nlohmann::json& e : agent.events())
      if (e.is_object()) out.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
    return out;
  }
};

}  // namespace kxtest
