// Every program stopped by TERM, INT or HUP at the points of its work a person or a service manager
// meets, whatever its starter left it (nothing, SIGTERM blocked as by a harness thread, SIGTERM
// ignored, SIGCHLD and SIGPIPE ignored): it ends within the generous wait with its exit code, says
// so once in its log, leaves no process behind and no file half written. Each runs in a
// pseudo-terminal (tests/configtool/data/tty_driver.py) through tests/harness/inherit_signals.py,
// which sets what the starter left and execs the program.
#include "harness/command_output.h"
#include "harness/process_list.h"
#include "harness/restore_terminal.h"
#include "harness/test_port.h"
#include "tty_installation.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kx_test::read_all;

// A folder prepared for one run: the program, the layer root and what keeps the folder alive.
struct run_folder {
  std::string dir, layer, program;
  std::shared_ptr<void> keep;
};

run_folder config_tool() {
  auto inst = std::make_shared<kx_test::installation>();
  return {inst->root.path, inst->layer, inst->path("kxConfig"), inst};
}

// kxservice without a registered service: a console installation, which the tool offers to register.
run_folder console_config_tool() {
  auto inst = std::make_shared<kx_test::installation>(false);
  return {inst->root.path, inst->layer, inst->path("kxConfig"), inst};
}

run_folder restore_tool() {
  auto inst = std::make_shared<kx_test::restore_terminal>(kx_test::binary_path("install/kxrestore"),
                                                          kx_test::program_file("configtool_service_double"));
  return {inst->root.path, inst->path("layer"), inst->path("kxrestore"), inst};
}

// A folder with the program alone (and a config.xml naming the report link's port of this run).
run_folder lone(const char* name) {
  auto tmp = std::make_shared<kx_test::temp_folder>();
  const std::string dir = tmp->path + "/inst";
  fs::create_directories(dir + "/config/monitors");
  kx_test::install_program_file(kx_test::binary_path(std::string("install/") + name), dir + "/" + name);
  kx_test::write_file(dir + "/config.xml", "<config><reportingsrv><port>" + std::to_string(kx_test::test_port()) +
                                               "</port></reportingsrv></config>");
  return {dir, tmp->path + "/layer", dir + "/" + name, tmp};
}

// Waits (60 s) until the log has the line: the program has come to its wait.
std::string logged(const char* log, const char* text) {
  return std::string("run timeout 60 sh -c 'until grep -qF \"") + text + "\" " + log +
         " 2>/dev/null; do sleep 0.05; done'\n";
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

struct point {
  const char* program;
  const char* where;
  run_folder (*folder)();
  const char* args;
  std::string steps;  // to the point
  bool tool;          // ends with 128 + the signal and logs its exit code; else a service, which ends with 0
  bool held_input;    // standard input a pipe that never ends (as the service gives a runner)
  const char* log;    // its log below the folder, null for none
  const char* whole;  // an XML file that must be whole afterwards, null for none
  // Null: the signal comes once the steps reached the point. Else strace's options that send it at
  // a call of the program's work ("SIG" stands for the signal's name).
  const char* traced;
};

TEST(ProgramStops, EachProgramEndsOnEachStopSignalAtEachPointWhateverItInherited) {
  const std::string start_question = "expect Would you like to start the Monitoring Service?\n";
  const point points[] = {
      {"kxConfig", "the start question (a modal box)", config_tool, "", start_question, true, false,
       "logs/kxConfig_log.txt", "config.xml", nullptr},
      {"kxConfig", "its settings page", config_tool, "", start_question + "send n\nexpect Kestrix 11.2\n", true,
       false, "logs/kxConfig_log.txt", "config.xml", nullptr},
      {"kxrestore", "its first page", restore_tool, "", "expect Select the backup file you would like to restore.\n",
       true, false, "logs/kxrestore_log.txt", nullptr, nullptr},
      {"kxsupport", "its question (a read of the terminal)", [] { return lone("kxsupport"); }, "",
       "expect Kestrix instance [Y\\N]?\n", true, false, "logs/kxsupport_log.txt", nullptr, nullptr},
      {"kxservice", "serving", [] { return lone("kxservice"); }, "debug",
       logged("logs/KestrixSrv_log.txt", "Launching service as debug console application..."), false,
       false, "logs/KestrixSrv_log.txt", nullptr, nullptr},
      {"kxrptsrv", "serving", [] { return lone("kxrptsrv"); }, "debug",
       logged("logs/KestrixRpt_log.txt", "Launching service as debug console application..."), false,
       false, "logs/KestrixRpt_log.txt", nullptr, nullptr},
      // The database runner reads the monitor's credential fields from its standard input first
      // (a runner has no log: its standard output is the service's).
      {"kxext_ado", "reading its input", [] { return lone("kxext_ado"); }, "601",
       "run timeout 60 sh -c 'until grep -q \"^0 0x0 \" /proc/$KX_TTY_PID/syscall; do sleep 0.05; done'\n", true,
       true, nullptr, nullptr, nullptr},
      // Work under way: the console installation's first config.xml as it lands, the support
      // file's gathering as it opens config.xml.
      {"kxConfig", "saving config.xml", console_config_tool, "", "expect Register\nsend n\n", true, false,
       "logs/kxConfig_log.txt", "config.xml", "-e trace=rename -e inject=rename:signal=SIG:when=1"},
      // A helper child: the stop comes while kxConfig waits for "kxservice install".
      {"kxConfig", "waiting for its helper child", console_config_tool, "", "expect Register\nsend y\n", true, false,
       "logs/kxConfig_log.txt", "config.xml", "-e trace=wait4 -e inject=wait4:signal=SIG:when=1"},
      {"kxsupport", "gathering", [] { return lone("kxsupport"); }, "", "expect Kestrix instance [Y\\N]?\nsend n\\r\n",
       true, false, "logs/kxsupport_log.txt", nullptr,
       "-P ./config.xml -e trace=openat -e inject=openat:signal=SIG:when=1"},
  };
  const struct {
    const char* name;
    int number;
  } signals[] = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};
  const char* inherited[] = {"none", "blocked:TERM", "ignored:TERM", "ignored:CHLD,ignored:PIPE"};

  // Every folder is made first: a program file still open for its copy cannot be started by a
  // child forked meanwhile ("text file busy").
  std::vector<std::vector<run_folder>> folders;
  for (const point& p : points) {
    folders.emplace_back();
    for (size_t i = 0; i < std::size(signals) * std::size(inherited); ++i) folders.back().push_back(p.folder());
  }
  // The programs run side by side, each its rows one after the other (kxConfig probes the fixed
  // port 443 when it makes config.xml: its rows run in a network of their own).
  std::vector<std::thread> runs;
  for (const point& p : points) {
    runs.emplace_back([&] {
      if (std::string(p.program) == "kxConfig") {
        ASSERT_EQ(kx_test::enter_run_network(), "");
      }
      size_t row = 0;
      for (const auto& sig : signals)
        for (const char* how : inherited) {
          SCOPED_TRACE(std::string(p.program) + " at " + p.where + ", " + sig.name + ", inherited " + how);
          const run_folder& f = folders[size_t(&p - points)][row++];
          const int code = p.tool ? 128 + sig.number : 0;
          const std::string steps =
              p.steps + (p.traced ? "" : "signal " + std::string(sig.name) + "\n") + "exit " + std::to_string(code) +
              "\n";
          std::string tracer;
          if (p.traced) {
            // LeakSanitizer cannot run under a tracer.
            tracer = std::string("/usr/bin/env ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -f -qq -o /dev/null ") +
                     p.traced + " ";
            tracer.replace(tracer.find("=SIG"), 4, std::string("=") + sig.name);
          }
          kx_test::write_file(f.dir + "/stop_steps.txt", steps);
          const std::string cmd =
              "cd " + f.dir + " && env KX_PLATFORM_ROOT=" + f.layer +
              " KX_SERVICE_MANAGER=local KX_SERVICE_EXIT_WAIT_MS=20 KX_CPU_SAMPLE_SECONDS=1 /usr/bin/python3 " +
              kx_test::test_data() + "/tty_driver.py " + f.dir + "/stop_steps.txt " +
              kx_test::binary_path("tests/configtool/screens/ProgramStops/") + p.program + "-" +
              std::to_string(&p - points) + "-" + sig.name + "-" + how +
              " -- " + tracer + "/usr/bin/python3 " + kx_test::source_path("tests/harness/inherit_signals.py") + " " +
              how +
              (p.held_input ? ",held-input " : " ") +
              f.program + " " + p.args + " 2>&1";
          const std::string said = kx_test::run_command(cmd + "; echo rc=$?");
          EXPECT_TRUE(said.ends_with("rc=0\n")) << said;
          if (p.log) {
            const std::string log = read_all(f.dir + "/" + p.log);
            const std::string line =
                p.tool ? "(exit code " + std::to_string(code) + ")" : "Service shutdown signal received";
            EXPECT_EQ(count(log, line), 1u) << log;
          }
          // The driver has ended: nothing started from the folder runs on.
          const auto left = kx_test::processes_whose_command_line(
              [&](const std::string& line) { return line.find(f.dir + "/") != std::string::npos; });
          EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first " << left.front();
          if (p.whole) {
            const std::string parsed = kx_test::run_command(
                "/usr/bin/python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1]); "
                "print(\"whole\")' " +
                f.dir + "/" + p.whole + " 2>&1");
            EXPECT_EQ(parsed, "whole\n") << p.whole;
          }
        }
    });
  }
  for (std::thread& t : runs) t.join();
}

}  // namespace

namespace {

// The interactive tools started in a terminal with standard input closed (`tool <&-`): each says
// what it lacks and ends with 1 at once, nothing written.
TEST(ProgramStops, AnInteractiveToolWithItsInputClosedSaysWhyAndEndsWithOne) {
  const struct {
    const char* program;
    run_folder (*folder)();
    const char* said;
  } rows[] = {
      {"kxConfig", config_tool, "kxConfig runs in a terminal only: standard input is not a terminal."},
      {"kxrestore", restore_tool, "kxrestore runs in a terminal only: standard input is not a terminal."},
      {"kxsupport", [] { return lone("kxsupport"); },
       "kxsupport: the question was not answered: standard input could not be read (Bad file descriptor); nothing "
       "was written."},
  };
  std::vector<run_folder> folders;
  for (const auto& r : rows) folders.push_back(r.folder());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.program);
    const run_folder& f = folders[size_t(&r - rows)];
    // The screen is 80 columns wide: the line is looked for in the output as written.
    kx_test::write_file(f.dir + "/closed.py",
                        "import os, sys, pexpect\n"
                        "c = pexpect.spawn('/bin/sh', ['-c', 'exec \"$0\" <&-', sys.argv[1]], timeout=60)\n"
                        "c.expect(pexpect.EOF)\nc.close()\n"
                        "sys.stdout.write(c.before.decode(errors='replace'))\n"
                        "print('rc=%s' % (c.exitstatus if c.signalstatus is None else 'signal'))\n");
    const std::string said =
        kx_test::run_command("cd " + f.dir + " && env KX_PLATFORM_ROOT=" + f.layer + " KX_SERVICE_MANAGER=local " +
                             "/usr/bin/python3 " + f.dir + "/closed.py " + f.program + " 2>&1");
    EXPECT_NE(said.find(r.said), std::string::npos) << said;
    EXPECT_TRUE(said.ends_with("rc=1\n")) << said;
    EXPECT_FALSE(fs::exists(f.dir + "/kxSupport.txt"));
  }
}

}  // namespace
