// "kxConfig setup" interrupted at its steps, as scripts/run.sh's first run is when Ctrl-C is
// pressed, its terminal closes or the machine stops: strace stops it with a signal at the n-th
// rename (each file it writes lands by one) or at the removal of its progress mark. A signal it can
// take (INT, HUP, TERM) lets the step under way end: the setup then says on stderr and in its log
// which step it stopped before and that a next setup finishes it, and ends with 128 + the signal.
// The next setup must prepare the folder whole: every file below config, the bindings, the certificate choice and
// the shortcut as an uninterrupted setup leaves them (tests/configtool/data/setup_inventory.py, on
// the independent record reader), one administrator with the password it prints, and a log line
// naming the interruption whenever the setup had left its progress mark; none of it when the
// monitoring service has run on the folder since.
#include "harness/command_output.h"
#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "harness/test_port.h"
#include "harness/test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kx_test::read_all;

using kx_test::run_command;

// A folder with kxConfig alone and a layer root of its own; every setup in it answers the same port.
struct bare_folder {
  kx_test::temp_folder tmp;
  std::string dir = tmp.path + "/inst";
  explicit bare_folder(uint16_t port) : port_(port) {
    fs::create_directories(dir);
    kx_test::install_program_file(kx_test::program_file("kxConfig"), dir + "/kxConfig");
  }
  // `prefix` runs before the program (strace); LeakSanitizer cannot run under a tracer.
  std::string setup(const std::string& prefix = "") const {
    return run_command("cd " + dir + " && env ASAN_OPTIONS=detect_leaks=0 KX_PLATFORM_ROOT=" + tmp.path +
                 "/layer KX_SERVICE_MANAGER=local KX_WEB_PORT=" + std::to_string(port_) + " " + prefix +
                 " ./kxConfig setup 2>&1; echo rc=$?");
  }
  std::string inventory() const {
    return run_command("/usr/bin/python3 " + kx_test::source_path("tests/configtool/data/setup_inventory.py") + " " + dir +
                 " 2>&1");
  }

 private:
  uint16_t port_;
};

std::string printed_password(const std::string& output) {
  const std::string mark = "with the password: ";
  const size_t at = output.find(mark);
  if (at == std::string::npos) return "";
  const size_t from = at + mark.size();
  return output.substr(from, output.find_first_of(" \r\n", from) - from);
}

// The traced calls of the file strace wrote, one line each without its process id.
std::vector<std::string> calls(const std::string& trace, const std::string& name) {
  std::vector<std::string> out;
  std::istringstream lines(read_all(trace));
  for (std::string line; std::getline(lines, line);) {
    // strace pads a short process id to five columns.
    const size_t space = line.find(' ');
    const size_t from = space == std::string::npos ? 0 : line.find_first_not_of(' ', space);
    const std::string call = from == std::string::npos ? line : line.substr(from);
    if (call.starts_with(name + "(")) out.push_back(call);
  }
  return out;
}

size_t index_of(const std::vector<std::string>& list, const std::string& part, size_t from = 0) {
  for (size_t i = from; i < list.size(); ++i)
    if (list[i].find(part) != std::string::npos) return i + 1;
  return 0;
}

TEST(SetupInterrupted, TheNextSetupPreparesTheFolderWhole) {
  ASSERT_EQ(run_command("command -v strace >/dev/null && echo yes"), "yes\n") << "strace (scripts/setup.sh installs it)";
  const uint16_t port = kx_test::test_port();
  // The uninterrupted setup: what the folder holds afterwards, and the order of its writes.
  bare_folder reference(port);
  const std::string trace = reference.tmp.path + "/trace";
  const std::string said = reference.setup("strace -f -qq -o " + trace + " -e trace=rename,unlink");
  ASSERT_NE(said.find("rc=0"), std::string::npos) << said;
  const std::string expected = reference.inventory();
  ASSERT_FALSE(fs::exists(reference.dir + "/setup.unfinished"));
  const auto renames = calls(trace, "rename"), unlinks = calls(trace, "unlink");
  const size_t first_config = index_of(renames, "\"./config.xml\"");
  const size_t account = index_of(renames, "\"./config/users/"), settings = index_of(renames, "serversettings.x");
  ASSERT_TRUE(first_config && account && settings) << read_all(trace);
  // The progress mark lands right before the first write below config, and goes last.
  EXPECT_NE(renames[account - 2].find("setup.unfinished"), std::string::npos) << read_all(trace);
  const size_t mark_removed = index_of(unlinks, "setup.unfinished");
  EXPECT_NE(mark_removed, 0u) << read_all(trace);

  // Stopped during the finish's work, which ends first.
  constexpr const char* kBeforeGuest = "before the guest account; done: the machine keys, the administrator account, "
                                       "this computer's default settings and the default configuration with its "
                                       "certificate; not done: the guest account and config.xml with the web "
                                       "server's binding.";
  const struct {
    const char* call;
    size_t when;
    const char* signal;
    bool marked;  // the progress mark stands after it (KILL stops before the call, another signal after it)
    const char* before;  // the step a signal the setup takes stops it before
    int code;
  } cases[] = {
      {"rename", first_config, "KILL", false, nullptr, 137},  // its bare config.xml
      {"rename", account - 1, "INT", true, "before this computer's default settings; done: the machine keys and the "
                                           "administrator account; not done: ", 130},  // its progress mark
      {"rename", account, "KILL", true, nullptr, 137},        // the administrator account
      {"rename", (account + settings) / 2, "HUP", true, kBeforeGuest, 129},
      {"rename", settings + 1, "TERM", true, kBeforeGuest, 143},  // the settings stored, the defaults half written
      {"rename", renames.size(), "KILL", true, nullptr, 137},    // config.xml with the setup's answers
      {"unlink", mark_removed, "KILL", true, nullptr, 137},      // all saved, the mark not yet gone
  };
  for (const auto& c : cases) {
    if (c.when == 0) continue;
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.when) + " " + c.signal);
    bare_folder inst(port);
    const std::string killed = inst.setup("strace -f -qq -o /dev/null -e trace=" + std::string(c.call) +
                                          " -e inject=" + c.call + ":signal=" + c.signal +
                                          ":when=" + std::to_string(c.when));
    EXPECT_NE(killed.find("rc=" + std::to_string(c.code) + "\n"), std::string::npos) << killed;
    EXPECT_EQ(fs::exists(inst.dir + "/setup.unfinished"), c.marked);
    if (c.before) {
      const std::string said = "kxConfig setup: stopped by ";
      EXPECT_NE(killed.find(said), std::string::npos) << killed;
      EXPECT_NE(killed.find(c.before), std::string::npos) << killed;
      EXPECT_NE(killed.find(". The installation is not prepared: run \"kxConfig setup\" again to finish it (it first "
                            "removes what this run wrote below config).\n"),
                std::string::npos)
          << killed;
      const std::string log = read_all(inst.dir + "/logs/kxConfig_log.txt");
      EXPECT_NE(log.find("Setup: stopped by "), std::string::npos) << log;
      EXPECT_NE(log.find("(exit code " + std::to_string(c.code) + ")"), std::string::npos) << log;
    }

    const std::string again = inst.setup();
    EXPECT_NE(again.find("kxConfig setup: prepared "), std::string::npos) << again;
    EXPECT_NE(again.find("rc=0"), std::string::npos) << again;
    // The interrupted setup's account went with its unshown password: a new one is shown.
    EXPECT_EQ(printed_password(again).size(), 16u) << again;
    EXPECT_EQ(inst.inventory(), expected);
    const std::string log = read_all(inst.dir + "/logs/kxConfig_log.txt");
    EXPECT_EQ(log.find("Setup: an earlier setup was interrupted; the ") != std::string::npos, c.marked) << log;
    // The person running it is told too.
    EXPECT_EQ(again.find("kxConfig setup: an earlier setup was interrupted; the ") != std::string::npos, c.marked)
        << again;

    const std::string third = inst.setup();
    EXPECT_NE(third.find("the installation is prepared already; nothing was changed"), std::string::npos) << third;
  }

  // The monitoring service run on the interrupted setup's folder by hand (its log is newer than the
  // mark): the records below config may be the user's by now, and the setup takes none away.
  bare_folder used(port);
  ASSERT_EQ(used.setup("strace -f -qq -o /dev/null -e trace=rename -e inject=rename:signal=KILL:when=" +
                       std::to_string(settings + 1))
                .find("rc=0"),
            std::string::npos);
  ASSERT_TRUE(fs::exists(used.dir + "/setup.unfinished"));
  kx_test::write_bytes(used.dir + "/logs/KestrixSrv_log.txt", "the service's start\n");
  const std::string kept = used.inventory();
  const std::string refused = used.setup();
  EXPECT_NE(refused.find("kxConfig setup: an earlier setup was interrupted, and the monitoring service has run on the "
                         "folder since"),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find("rc=1"), std::string::npos) << refused;
  EXPECT_EQ(used.inventory(), kept);
}

}  // namespace
