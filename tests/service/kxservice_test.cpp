// The real kxservice program in temporary installation folders: console runs, the single-instance
// check, and installation, start, stop and removal through the local service back end.
#include "platform/errors.h"
#include "platform/layer_root.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>

using kxtest::installation;
using kxtest::read_all;
using kxtest::wait_for;

namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A whole line "[<seconds>] <text>".
bool has_stamped_line(const std::string& out, const std::string& text) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t close = line.find("] ");
    if (line.size() < 4 || line[0] != '[' || close == std::string::npos || close < 2) continue;
    if (line.find_first_not_of("0123456789", 1) != close) continue;
    if (line.substr(close + 2) == text) return true;
  }
  return false;
}

bool catches_sigpipe(pid_t pid) {
  const std::string status = read_all("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("SigCgt:");
  return at != std::string::npos && ((std::strtoull(status.c_str() + at + 7, nullptr, 16) >> (SIGPIPE - 1)) & 1);
}

const char* const exit_line = "************* process exit ************";

// A console run stopped by `sig`: shut-down walked in order, exit code 0.
void console_run_stops_on(int sig, const char* word) {
  installation inst;
  const std::string out = inst.tmp.path + "/out.txt";
  pid_t pid = inst.spawn({word}, out);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for([&] { return inst.log_has("Launching service as debug console application..."); }))
      << read_all(out);
  // Still serving: the loop waits, nothing has ended (no event shows from outside that the body has
  // come to its wait, so a tenth of a second passes).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(inst.log_has(exit_line));
  // A peer that resets its connection while a library writes to it cannot end the service.
  EXPECT_TRUE(catches_sigpipe(pid));
  ASSERT_EQ(::kill(pid, sig), 0);
  EXPECT_EQ(installation::wait_exit(pid), 0);
  const std::string log = inst.log();
  const size_t banner = log.find("********** KestrixSrv process launch **********");
  const size_t received = log.find("Service shutdown signal received");
  const size_t stopping = log.find("KestrixSrv Service Stopping...");
  const size_t exit = log.find(exit_line);
  ASSERT_NE(banner, std::string::npos) << log;
  ASSERT_NE(received, std::string::npos) << log;
  ASSERT_NE(stopping, std::string::npos) << log;
  ASSERT_NE(exit, std::string::npos) << log;
  EXPECT_LT(banner, received);
  EXPECT_LT(received, stopping);
  EXPECT_LT(stopping, exit);
  EXPECT_EQ(log.find("Starting Service..."), std::string::npos);
  // The override style sheets exist after the start-up.
  EXPECT_TRUE(std::filesystem::exists(inst.dir + "/wwwroot/cfg/override.css") ||
              !std::filesystem::exists(inst.dir + "/wwwroot/cfg"));
}

}  // namespace

TEST(KxService, ConsoleRunStopsOnCtrlC) { console_run_stops_on(SIGINT, "debug"); }
TEST(KxService, ConsoleRunStopsOnTerminate) { console_run_stops_on(SIGTERM, "+DEBUG"); }
TEST(KxService, ConsoleRunAsDesktop) { console_run_stops_on(SIGINT, "Desktop"); }

// The process trace switch of the log settings: with it on, "process started" once the store is
// loaded and "process ended" with its rule underneath after the exit line; with it off, neither.
TEST(KxService, ProcessTraceLinesFollowTheirSwitch) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    installation inst;
    std::filesystem::create_directories(inst.dir + "/config");
    std::ofstream(inst.dir + "/config/logsettings.x")
        << "<misc><id>5101</id><typeid>3899988</typeid><nv><rights><proctrace>" << (on ? "true" : "false")
        << "</proctrace></rights></nv></misc>";
    const std::string out = inst.tmp.path + "/out.txt";
    pid_t pid = inst.spawn({"debug"}, out);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for([&] { return inst.log_has("Launching service as debug console application..."); }))
        << read_all(out);
    // The stop waits until the start-up is past the store's loading (the policy update event comes
    // after it): a stop asked for earlier is received before "process started" could be written.
    ASSERT_TRUE(wait_for([&] {
      return std::filesystem::exists(inst.root + "/objects/" + std::to_string(::geteuid()) +
                                     "/Global%5Ckx7_policy_manager_update.lock");
    }, 60000)) << inst.log();
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    EXPECT_EQ(installation::wait_exit(pid), 0);
    const std::string log = inst.log();
    const size_t exit = log.find(exit_line);
    ASSERT_NE(exit, std::string::npos) << log;
    const size_t started = log.find("process started");
    const size_t ended = log.find("process ended\r\n---------------------------------------");
    if (!on) {
      EXPECT_EQ(started, std::string::npos) << log;
      EXPECT_EQ(log.find("process ended"), std::string::npos) << log;
      continue;
    }
    ASSERT_NE(started, std::string::npos) << log;
    ASSERT_NE(ended, std::string::npos) << log;
    EXPECT_LT(started, log.find("Service shutdown signal received"));
    EXPECT_LT(exit, ended);
  }
}

TEST(KxService, SecondInstanceHaltsAndAKilledOneDoesNotBlock) {
  installation inst;
  const std::string out1 = inst.tmp.path + "/out1.txt", out2 = inst.tmp.path + "/out2.txt";
  pid_t first = inst.spawn({"/debug"}, out1);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(wait_for([&] { return inst.log_has("Launching service as debug console application..."); }));
  // The single-instance event exists once the body runs; give it the moment it needs.
  ASSERT_TRUE(wait_for([&] {
    return std::filesystem::exists(inst.root + "/objects/" + std::to_string(::geteuid()) +
                                   "/Global%5Ckx7_policy_manager_update.lock");
  }));
  EXPECT_EQ(inst.run({"debug"}, out2), 1);  // a refusal is no success
  const std::string second = read_all(out2);
  EXPECT_TRUE(has_stamped_line(second, "Kestrix is already running. Process Load halted.")) << second;

  // A first instance that dies without shutting down leaves nothing that blocks the next start.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_EQ(installation::wait_exit(first), -1);
  const std::string out3 = inst.tmp.path + "/out3.txt";
  pid_t third = inst.spawn({"debug"}, out3);
  ASSERT_GT(third, 0);
  ASSERT_TRUE(wait_for([&] { return count(inst.log(), "Launching service") == 3; })) << inst.log();
  // However early it comes, the stop waits for the start's single-instance checks.
  ::kill(third, SIGINT);
  EXPECT_EQ(installation::wait_exit(third), 0);
  EXPECT_EQ(read_all(out3).find("already running"), std::string::npos) << read_all(out3);
  EXPECT_NE(inst.log().find(exit_line), std::string::npos);
}

// A layer root that cannot hold named objects is no second instance: the refusal names that cause.
TEST(KxService, ALayerRootWithoutRoomForNamedObjectsIsNotTakenForASecondInstance) {
  installation inst;
  inst.root = inst.tmp.path + "/root-file";
  std::ofstream(inst.root) << "not a folder\n";
  const std::string out = inst.tmp.path + "/out.txt";
  EXPECT_EQ(inst.run({"debug"}, out), 1);
  const std::string said = read_all(out) + inst.log();
  EXPECT_EQ(said.find("already running"), std::string::npos) << said;
  EXPECT_NE(said.find("the stop request Global\\kx7_shutdown_req could not be created in the layer root " + inst.root +
                      " - "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("; Process Load halted."), std::string::npos) << said;
}

TEST(KxService, InstallStartStopRemoveThroughTheLocalBackEnd) {
  installation inst;
  platform::set_layer_root(inst.root);
  const std::string out = inst.tmp.path + "/out.txt";
  ASSERT_EQ(inst.run({"-Install"}, out), 0);
  EXPECT_TRUE(inst.log_has("Kestrix Monitoring Services installed.")) << inst.log();
  EXPECT_NE(read_all(out).find("Kestrix Monitoring Services (KestrixSrv) installed.\n"), std::string::npos)
      << read_all(out);
  // A second install finds the service there: said, and no success.
  ASSERT_EQ(inst.run({"install"}, out), 1);
  EXPECT_TRUE(inst.log_has("CreateService failed - ")) << inst.log();

  auto mgr = platform::open_local_service_manager(inst.root + "/services");
  platform::service_config cfg;
  ASSERT_EQ(mgr->query_config("KestrixSrv", cfg), 0u);
  EXPECT_EQ(cfg.display_name, "Kestrix Monitoring Services");
  EXPECT_EQ(cfg.start_type, uint32_t(platform::SERVICE_AUTO_START));
  ASSERT_EQ(cfg.argv.size(), 1u);
  EXPECT_EQ(std::filesystem::path(cfg.argv[0]).filename(), "kxservice");

  ASSERT_EQ(mgr->start("KestrixSrv"), 0u);
  platform::service_status st;
  ASSERT_TRUE(wait_for([&] { return mgr->query("KestrixSrv", st) == 0 && st.state == platform::SERVICE_RUNNING; }));
  EXPECT_EQ(st.controls_accepted, uint32_t(platform::SERVICE_ACCEPT_STOP));
  ASSERT_TRUE(wait_for([&] { return inst.log_has("Starting Service..."); }));
  // As a service, standard output is the runtime log.
  EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(inst.dir + "/logs/runtime.log"); }));

  ASSERT_EQ(mgr->control("KestrixSrv", platform::SERVICE_CONTROL_STOP, st), 0u);
  ASSERT_TRUE(wait_for([&] { return mgr->query("KestrixSrv", st) == 0 && st.state == platform::SERVICE_STOPPED; }));
  // The process reports stopped before its last steps; its log is complete once it has ended.
  EXPECT_TRUE(wait_for([&] { return inst.log_has(exit_line); }, 120000)) << inst.log();
  EXPECT_FALSE(inst.log_has("Service shutdown signal received"));  // the stop control, not a console event

  // Removing a running service stops it first.
  ASSERT_TRUE(wait_for([&] { return mgr->start("KestrixSrv") == 0; }));
  ASSERT_TRUE(wait_for([&] { return mgr->query("KestrixSrv", st) == 0 && st.state == platform::SERVICE_RUNNING; }));
  ASSERT_EQ(inst.run({"\\UNINSTALL"}, out), 0);
  EXPECT_NE(read_all(out).find("Kestrix Monitoring Services (KestrixSrv) removed.\n"), std::string::npos)
      << read_all(out);
  EXPECT_TRUE(inst.log_has("Stopping Kestrix Monitoring Services")) << inst.log();
  EXPECT_TRUE(inst.log_has("Kestrix Monitoring Services stopped.")) << inst.log();
  EXPECT_TRUE(inst.log_has("Service Kestrix Monitoring Services removed.")) << inst.log();
  EXPECT_TRUE(wait_for([&] { return count(inst.log(), exit_line) == 2; }, 120000)) << inst.log();
  EXPECT_EQ(count(inst.log(), "KestrixSrv Service Stopping..."), 2u);
  EXPECT_EQ(mgr->query("KestrixSrv", st), uint32_t(platform::ERROR_SERVICE_DOES_NOT_EXIST));

  ASSERT_EQ(inst.run({"remove"}, out), 1);
  EXPECT_TRUE(inst.log_has("OpenService failed - ")) << inst.log();
}

// Two installations, one service database: the second one's install keeps the first one's
// registration and names its program; a remove removes KestrixSrv by its name from either folder,
// and from the other one says whose service it was.
TEST(KxService, InstallAndRemoveFromAnotherInstallation) {
  installation first, second;
  second.root = first.root;
  platform::set_layer_root(first.root);
  const std::string out = first.tmp.path + "/out.txt";
  auto mgr = platform::open_local_service_manager(first.root + "/services");
  const std::string other_line = "It was registered for " + first.program + ", another installation's program.\n";
  ASSERT_EQ(first.run({"install"}, out), 0) << read_all(out);

  ASSERT_EQ(second.run({"install"}, out), 1);
  EXPECT_NE(read_all(out).find("[error] Kestrix Monitoring Services (KestrixSrv) is registered already for " +
                               first.program + "; it was left as it is."),
            std::string::npos)
      << read_all(out);
  platform::service_config cfg;
  ASSERT_EQ(mgr->query_config("KestrixSrv", cfg), 0u);
  EXPECT_EQ(cfg.argv, std::vector<std::string>{first.program});

  const struct {
    const installation* from;
    bool named;  // the output names the first installation's program
  } removals[] = {{&first, false}, {&second, true}};
  for (const auto& r : removals) {
    SCOPED_TRACE(r.named ? "removed from the second folder" : "removed from its own folder");
    if (mgr->query_config("KestrixSrv", cfg) != 0) {
      ASSERT_EQ(first.run({"install"}, out), 0) << read_all(out);
    }
    ASSERT_EQ(r.from->run({"remove"}, out), 0) << read_all(out);
    const std::string said = read_all(out);
    EXPECT_NE(said.find("Kestrix Monitoring Services (KestrixSrv) removed.\n"), std::string::npos) << said;
    EXPECT_EQ(said.find(other_line) != std::string::npos, r.named) << said;
    EXPECT_EQ(mgr->query_config("KestrixSrv", cfg), uint32_t(platform::ERROR_SERVICE_DOES_NOT_EXIST));
  }
}

// One command word at most: a second one, or a word that is none, is refused before anything runs.
TEST(KxService, ExtraWordsAreRefusedAndNothingIsInstalled) {
  installation inst;
  platform::set_layer_root(inst.root);
  ASSERT_EQ(inst.run({"install", "remove"}, inst.tmp.path + "/out.txt"), 64);
  ASSERT_EQ(inst.run({"nonsense", "install"}, inst.tmp.path + "/out.txt"), 64);
  auto mgr = platform::open_local_service_manager(inst.root + "/services");
  platform::service_config cfg;
  EXPECT_NE(mgr->query_config("KestrixSrv", cfg), 0u);
}

TEST(KxService, RegisterAndUnregisterTheClassEntries) {
  installation inst;
  platform::set_layer_root(inst.root);
  ASSERT_EQ(inst.run({"register"}, inst.tmp.path + "/out.txt"), 0);
  platform::reg_key k;
  ASSERT_EQ(platform::reg_key::open("HKEY_CLASSES_ROOT\\CLSID\\{57576AFF-7BF6-4356-9768-70844EF81540}\\LocalServer32",
                                    false, k),
            0u);
  platform::reg_value v;
  ASSERT_EQ(k.query("", v), 0u);
  EXPECT_EQ(std::filesystem::path(v.data).filename(), "kxservice");
  ASSERT_EQ(platform::reg_key::open("HKCR\\AppID\\kxservice.EXE", false, k), 0u);
  ASSERT_EQ(k.query("AppID", v), 0u);
  EXPECT_EQ(v.data, "{8CEC76C4-5296-4E00-BF4F-56B0B6248D34}");

  ASSERT_EQ(inst.run({"/Unregister"}, inst.tmp.path + "/out.txt"), 0);
  EXPECT_NE(platform::reg_key::open("HKCR\\AppID\\kxservice.EXE", false, k), 0u);
  EXPECT_NE(platform::reg_key::open("HKCR\\CLSID\\{57576AFF-7BF6-4356-9768-70844EF81540}", false, k), 0u);
  EXPECT_EQ(platform::reg_key::open("HKCR\\CLSID", false, k), 0u);  // the parent stays
}
