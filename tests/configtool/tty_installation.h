// kxConfig in a pseudo-terminal for the terminal tests: tests/configtool/data/tty_driver.py runs it
// under pexpect and reads the 80x24 screen with pyte; every asserted screen is kept as a text file
// under <build>/tests/configtool/screens/<test>/<run>/. Each installation is a folder of its own (with
// copies of kxConfig and of the service stand-in as "kxservice") with its own local service
// database.
#pragma once

#include "harness/own_network.h"
#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "platform/services.h"
#include "tool_test_support.h"
#include "harness/test_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kx_test {

namespace fs = std::filesystem;

// Moves the calling thread into a network of its own like the test's (loopback and kx0), for runs
// side by side: a tool started without config.xml probes the fixed port 443, which a neighbour's
// probe would hold at that moment. The reason when it cannot, empty on success.
inline std::string enter_run_network() {
  if (std::string why = kxtest::enter_own_network(); !why.empty()) return why;
  return std::system("ip link add kx0 type veth peer name kx1 && ip addr add 10.203.0.2/24 dev kx0 && "
                     "ip link set kx1 up && ip link set kx0 up") == 0
             ? ""
             : "the run's network has no kx0 (ip failed)";
}

inline std::string test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

struct installation {
  kx_test::temp_folder root;
  std::string layer;
  std::unique_ptr<platform::service_manager> manager;
  int runs = 0;

  explicit installation(bool with_service = true, const std::string& account = "LocalSystem") {
    ::chmod(root.path.c_str(), 0755);
    kx_test::install_program_file(kx_test::program_file("kxConfig"), root.path + "/kxConfig");
    fs::copy_file(kx_test::program_file("configtool_service_double"), root.path + "/kxservice");
    // The help pages, as an installation has them (F1 shows them in the terminal without a desktop).
    fs::create_directories(root.path + "/internal");
    fs::copy(kx_test::source_path("web/files/internal/help"), root.path + "/internal/help",
             fs::copy_options::recursive);
    fs::create_directories(root.path + "/bin");
    kx_test::write_file(root.path + "/bin/xdg-open", "#!/bin/sh\necho \"$@\" >> \"" + root.path + "/xdg-open.log\"\n");
    ::chmod((root.path + "/bin/xdg-open").c_str(), 0755);
    layer = root.path + "/layer";
    manager = platform::open_local_service_manager(layer + "/services");
    if (with_service) {
      platform::service_config cfg;
      cfg.name = "KestrixSrv";
      cfg.display_name = "KestrixSrv";
      cfg.argv = {root.path + "/kxservice"};
      cfg.account = account;
      EXPECT_EQ(manager->create(cfg), 0u);
    }
  }
  ~installation() {
    platform::service_status st;
    if (manager->query("KestrixSrv", st) == 0 && st.state != platform::SERVICE_STOPPED) {
      manager->control("KestrixSrv", platform::SERVICE_CONTROL_STOP, st);
      for (int i = 0; i < 250 && manager->query("KestrixSrv", st) == 0 && st.state != platform::SERVICE_STOPPED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string path(const std::string& name) const { return root.path + "/" + name; }

  // Runs the driver with the steps; `prefix` goes in front of the program, `args` behind it.
  // Answers the driver's exit status; its complaint goes to `why`.
  int drive(std::string* why, const std::string& steps, const std::string& args = "",
            const std::string& prefix = "") {
    const std::string steps_file = path("steps" + std::to_string(++runs) + ".txt");
    kx_test::write_file(steps_file, steps);
    // Numbered over the test's runs, so the runs of several installations in one test keep their
    // screens (also when they run side by side).
    static std::mutex numbering;
    static std::string last_test;
    static int test_runs = 0;
    int run = 0;
    {
      std::lock_guard<std::mutex> hold(numbering);
      if (test_name() != last_test) {
        last_test = test_name();
        test_runs = 0;
      }
      run = ++test_runs;
    }
    const std::string screens =
        kx_test::binary_path("tests/configtool/screens/") + test_name() + "/" + std::to_string(run);
    fs::remove_all(screens);
    const std::string err = path("driver.err");
    const std::string cmd = "cd " + root.path + " && env KX_PLATFORM_ROOT=" + layer +
                            " KX_SERVICE_MANAGER=local PATH=" + root.path + "/bin:/usr/sbin:/usr/bin:/sbin:/bin " +
                            "/usr/bin/python3 " + kx_test::test_data() + "/tty_driver.py " + steps_file + " " + screens +
                            " -- " + prefix + (prefix.empty() ? "" : " ") + root.path + "/kxConfig " + args +
                            " 2>" + err;
    const int rc = std::system(cmd.c_str());
    if (why) *why = kx_test::read_file(err);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  uint32_t service_state() {
    platform::service_status st;
    return manager->query("KestrixSrv", st) == 0 ? st.state : 0;
  }
};

#define DRIVE(inst, ...)                                  \
  do {                                                    \
    std::string why_;                                     \
    EXPECT_EQ((inst).drive(&why_, __VA_ARGS__), 0) << why_; \
  } while (0)

}  // namespace kx_test
