// Every program of the installation, run as a person would from a shell: what it says and its exit
// status for each way it can be asked something it does not do (no terminal, a terminal that cannot
// be drawn on, bad or extra words, nothing to run) and for the command words that do something
// (install, remove, register, unregister), which say so. Terminal cases run in a pseudo-terminal (pexpect).
#include "harness/command_output.h"
#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"
#include "tool_test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using kx_test::read_all;

struct run_result {
  int rc = -1;
  std::string said;  // standard output and standard error
};

class ProgramExitCodes : public ::testing::Test {
 protected:
  void SetUp() override {
    kx_test::write_file(tmp_.path + "/run_in_pty.py",
                        "import os, sys, pexpect\n"
                        "c = pexpect.spawn(sys.argv[2], sys.argv[3:], env=dict(os.environ, TERM=sys.argv[1]),\n"
                        "                  dimensions=(24, 80))\n"
                        "c.expect(pexpect.EOF, timeout=60)\n"
                        "c.close()\n"
                        "sys.stdout.write(c.before.decode(errors='replace'))\n"
                        "sys.exit(c.exitstatus if c.exitstatus is not None else 128 + (c.signalstatus or 0))\n");
  }

  // The program from the built installation with its words; `term` set: in a pseudo-terminal of
  // that type, else with standard input from /dev/null. `layer`: the platform layer's root.
  run_result run(const std::string& program, const std::string& words, const char* term = nullptr,
                 const std::string& layer = {}) {
    const std::string out = tmp_.path + "/out";
    // From a folder of the test's own: a program that writes beside its start folder writes there.
    const std::string env = "cd " + tmp_.path + " && env KX_PLATFORM_ROOT=" + (layer.empty() ? tmp_.path + "/layer" : layer) +
                            " KX_SERVICE_MANAGER=local ";
    const std::string exe = kx_test::binary_path("install/") + program;
    const std::string cmd = term ? env + "/usr/bin/python3 " + tmp_.path + "/run_in_pty.py " + term + " " + exe + " " + words
                                 : env + exe + " " + words + " </dev/null";
    const int status = std::system((cmd + " >" + out + " 2>&1").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(out)};
  }

  kx_test::temp_folder tmp_;
};

TEST_F(ProgramExitCodes, EachProgramSaysWhatItDidAndExitsNonZeroWhenItDidNot) {
  const struct {
    const char* what;
    const char* program;
    const char* words;
    const char* term;  // null: no terminal
    int rc;
    const char* said;
  } cases[] = {
      // No terminal, or one that cannot be drawn on.
      {"no terminal", "kxConfig", "", nullptr, 1, "kxConfig runs in a terminal only: standard input and output"},
      {"dumb terminal", "kxConfig", "", "dumb", 1, "the terminal type \"dumb\" cannot place the cursor"},
      {"unknown terminal", "kxConfig", "", "kx-no-such-terminal", 1, "the terminal type is unknown"},
      {"restore without a terminal", "kxrestore", "", nullptr, 1, "kxrestore runs in a terminal only"},
      {"restore on a dumb terminal", "kxrestore", "", "dumb", 1, "cannot place the cursor"},
      // Bad or extra words.
      {"extra word after setup", "kxConfig", "setup --bogus extra", nullptr, 64, "unknown argument \"--bogus\""},
      {"repair word with another", "kxConfig", "v8dbutil firstrun", nullptr, 64, "unknown argument \"firstrun\""},
      {"bad word before debug", "kxservice", "--bogus debug", nullptr, 64, "unknown argument \"--bogus\""},
      {"word after debug", "kxservice", "debug extra", nullptr, 64, "unknown argument \"extra\""},
      {"report service, two words", "kxrptsrv", "install remove", nullptr, 64, "unknown argument \"remove\""},
      {"runner, no id but a word", "kxext_ado", "x12", nullptr, 64, "unknown argument \"x12\""},
      {"agent, two words", "varnholt_host_agent", "install uninstall", nullptr, 64, "unknown argument \"uninstall\""},
      {"support tool, any word", "kxsupport", "--bogus", nullptr, 64, "unknown argument \"--bogus\""},
      // A control character typed or pasted into a word is shown escaped.
      {"word with control characters", "kxservice", "\"$(printf 'bad\\033[2J\\nword')\"", nullptr, 64,
       "kxservice: unknown argument \"bad\\x1b[2J\\nword\"\n"},
      {"engine, two registrations", "VHDiscoveryEngine12", "-RegServer -Service", nullptr, 64,
       "unknown argument \"-Service\""},
      // Nothing to run.
      {"service without a word", "kxservice", "", nullptr, 1, "StartServiceCtrlDispatcher failed"},
      {"report service without a word", "kxrptsrv", "", nullptr, 1, "StartServiceCtrlDispatcher failed"},
      {"WMI runner without an id", "kxext_wmi", "", nullptr, 1, "kxext_wmi: no monitor id given"},
      {"database runner without an id", "kxext_ado", "", nullptr, 1, "not enough parameters!"},
      {"database runner, no such monitor", "kxext_ado", "99999", nullptr, 1, "cannot read config data for monitor"},
      {"agent without a word", "varnholt_host_agent", "", nullptr, 1, "not started by the service manager"},
      {"engine, never registered", "VHDiscoveryEngine12", "", nullptr, 2,
       "VHDiscoveryEngine12: the engine did not start - The system cannot find the file specified. (0x2); its "
       "registration was not found (VHDiscoveryEngine12 -RegServer writes it)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const run_result r = run(c.program, c.words, c.term);
    EXPECT_EQ(r.rc, c.rc) << r.said;
    EXPECT_NE(r.said.find(c.said), std::string::npos) << r.said;
  }
}

// install and remove say what they did, and a second remove says that there is nothing to remove.
TEST_F(ProgramExitCodes, InstallAndRemoveSayWhatTheyDid) {
  const struct {
    const char* program;
    const char* install;
    const char* remove;
    const char* installed;
    const char* removed;
    const char* not_removed;
  } programs[] = {
      {"kxservice", "install", "remove", "(KestrixSrv) installed.", "(KestrixSrv) removed.", "OpenService failed"},
      {"varnholt_host_agent", "install", "uninstall", "KestrixVozi installed.", "KestrixVozi removed.",
       "KestrixVozi was not removed: it is not registered"},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program);
    run_result r = run(p.program, p.install);
    EXPECT_EQ(r.rc, 0) << r.said;
    EXPECT_NE(r.said.find(p.installed), std::string::npos) << r.said;
    r = run(p.program, p.install);  // registered already
    EXPECT_EQ(r.rc, 1) << r.said;
    EXPECT_EQ(r.said.find(p.installed), std::string::npos) << r.said;
    r = run(p.program, p.remove);
    EXPECT_EQ(r.rc, 0) << r.said;
    EXPECT_NE(r.said.find(p.removed), std::string::npos) << r.said;
    r = run(p.program, p.remove);
    EXPECT_EQ(r.rc, 1) << r.said;
    EXPECT_NE(r.said.find(p.not_removed), std::string::npos) << r.said;
  }
}

const kx_test::lost_output kLostOutputs[] = {kx_test::lost_output::full_disk, kx_test::lost_output::closed,
                                             kx_test::lost_output::reader_gone};

const char* lost_output_reason(kx_test::lost_output how) {
  return how == kx_test::lost_output::full_disk ? "No space left on device"
         : how == kx_test::lost_output::closed  ? "Bad file descriptor"
                                                : "Broken pipe";
}

// The usage asked for does not arrive when standard output is closed, its disk is full or its
// reader has gone: the program says so on standard error and does not end with 0 (nor dies of
// SIGPIPE without a word).
TEST_F(ProgramExitCodes, HelpThatCannotBeWrittenIsAFailure) {
  const std::string err = tmp_.path + "/err";
  for (const char* program : {"kxservice", "kxrptsrv", "kxConfig", "kxrestore", "kxsupport", "kxext_wmi", "kxext_ado",
                              "kxext_mapi", "VHDiscoveryEngine12", "varnholt_host_agent"}) {
    for (const kx_test::lost_output how : kLostOutputs) {
      SCOPED_TRACE(std::string(program) + " --help, " + kx_test::lost_output_name(how));
      const int rc = kx_test::run_with_lost_output(kx_test::binary_path("install/") + program + " --help </dev/null",
                                                   how, err);
      EXPECT_EQ(rc, 74);
      EXPECT_EQ(read_all(err), std::string(program) + ": the usage could not be written to standard output: " +
                                   lost_output_reason(how) + "\n");
    }
  }
}

// A command word whose answer the person never sees (standard output closed, on a full disk, its
// reader gone) did its work, but says on standard error that its answer was lost and ends with 74,
// not 0; a run with an output that works shows that the work was done. One that failed keeps its
// code, and the line points to the log that holds why.
TEST_F(ProgramExitCodes, ACommandWordWhoseAnswerIsLostIsNoSuccess) {
  const std::string folder = std::filesystem::canonical(kx_test::binary_path("install")).string();
  const struct {
    std::string program, word;
    int rc;
    std::string said;  // after "<program>: "
    const char* check;  // the next word, run with its output kept: shows the first one's work
    int check_rc;
    const char* check_said;
  } cases[] = {
      {"kxservice", "install", 74, "what \"install\" did", "remove", 0, "(KestrixSrv) removed."},
      {"kxservice", "install", 74, "what \"install\" did", nullptr, 0, nullptr},
      {"kxservice", "remove", 74, "what \"remove\" did", "remove", 1, "OpenService failed"},
      {"kxservice", "remove", 1, "why \"remove\" failed (the log " + folder + "/logs/KestrixSrv_log.txt has it)",
       nullptr, 0, nullptr},
      {"kxrptsrv", "install", 74, "what \"install\" did", "remove", 0, "(KestrixRpt) removed."},
      {"kxservice", "register", 74, "what \"register\" did", nullptr, 0, nullptr},
      {"kxservice", "unregister", 74, "what \"unregister\" did", nullptr, 0, nullptr},
      {"VHDiscoveryEngine12", "-RegServer", 74, "what RegServer did", nullptr, 0, nullptr},
      {"VHDiscoveryEngine12", "-UnregServer", 74, "what UnregServer did", nullptr, 0, nullptr},
      {"varnholt_host_agent", "install", 74, "what \"install\" did", "uninstall", 0, "KestrixVozi removed."},
  };
  const std::string err = tmp_.path + "/err";
  for (const kx_test::lost_output how : kLostOutputs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.program + " " + c.word + ", " + kx_test::lost_output_name(how));
      const std::string cmd = "cd " + tmp_.path + " && env KX_PLATFORM_ROOT=" + tmp_.path +
                              "/layer KX_SERVICE_MANAGER=local " + folder + "/" + c.program + " " + c.word +
                              " </dev/null";
      EXPECT_EQ(kx_test::run_with_lost_output(cmd, how, err), c.rc);
      const std::string said =
          c.program + ": " + c.said + " could not be written to standard output: " + lost_output_reason(how);
      EXPECT_NE(read_all(err).find(said + "\n"), std::string::npos) << read_all(err);
      if (!c.check) continue;
      const run_result r = run(c.program, c.check);
      EXPECT_EQ(r.rc, c.check_rc) << r.said;
      EXPECT_NE(r.said.find(c.check_said), std::string::npos) << r.said;
    }
  }
}

// register and unregister say what they did, and end with 1 when the registry store takes nothing
// (its folder cannot be made: a file stands where the layer's root belongs).
TEST_F(ProgramExitCodes, RegisterAndUnregisterSayWhatTheyDid) {
  run_result r = run("kxservice", "register");
  EXPECT_EQ(r.rc, 0) << r.said;
  EXPECT_NE(r.said.find("(KestrixSrv) registered."), std::string::npos) << r.said;
  r = run("kxservice", "unregister");
  EXPECT_EQ(r.rc, 0) << r.said;
  EXPECT_NE(r.said.find("(KestrixSrv) unregistered."), std::string::npos) << r.said;
  r = run("kxservice", "unregister");  // nothing left to remove: still unregistered
  EXPECT_EQ(r.rc, 0) << r.said;

  const std::string not_a_folder = tmp_.path + "/layer-file";
  kx_test::write_file(not_a_folder, "x");
  r = run("kxservice", "register", nullptr, not_a_folder);
  EXPECT_EQ(r.rc, 1) << r.said;
  EXPECT_NE(r.said.find("COM registration failed - "), std::string::npos) << r.said;
  EXPECT_EQ(r.said.find("registered."), std::string::npos) << r.said;
}

}  // namespace
