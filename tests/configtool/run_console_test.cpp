// scripts/run_console.sh (what scripts/run.sh runs after its build) on a copy of the build's
// installation folder: it names the web interface's address only once kxservice answers there and
// ends with 0 on a TERM; a run beside it on the same folder, a web port another program holds and a
// read-only folder each end the run with 1, name what failed and never name the address.
#include "harness/command_output.h"
#include "harness/program_installation.h"
#include "harness/small_fs.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"
#include "harness/test_port.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kx_test::read_all;
using kx_test::wait_for;

// The build's programs and web files, prepared by kxConfig setup, with the report link on a port of
// this test (setups running beside may be given the same free one) and a layer root of its own.
struct console_folder {
  kx_test::temp_folder tmp;
  std::string dir = tmp.path + "/inst";
  std::string layer = tmp.path + "/layer";
  uint16_t web_port = kx_test::test_port();
  std::vector<pid_t> runs;

  console_folder() {
    const fs::path built = kx_test::binary_path("install");
    fs::create_directories(dir);
    fs::create_directories(layer);
    for (const char* name : {"kxConfig", "kxservice", "kxrptsrv", "VHDiscoveryEngine12", "libkx_snmplib.so"})
      kx_test::install_program_file(built / name, fs::path(dir) / name);
    for (const char* folder : {"internal", "wwwroot"})
      fs::copy(built / folder, fs::path(dir) / folder, fs::copy_options::recursive);
    const std::string out = kx_test::run_command("cd " + dir + " && " + environment() + "./kxConfig setup 2>&1");
    EXPECT_NE(out.find("prepared"), std::string::npos) << out;
    const std::string config = read_all(dir + "/config.xml");
    const size_t link = config.find("<reportingsrv>");
    const size_t from = link == std::string::npos ? link : config.find("<port>", link);
    const size_t to = from == std::string::npos ? from : config.find("</port>", from);
    EXPECT_NE(to, std::string::npos) << config;
    if (to != std::string::npos)
      kx_test::write_bytes(dir + "/config.xml", config.substr(0, from + 6) + std::to_string(kx_test::test_port()) +
                                                    config.substr(to));
  }
  ~console_folder() {
    for (pid_t pid : runs) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string environment() const {
    return "KX_PLATFORM_ROOT=" + layer + " KX_SERVICE_MANAGER=local KX_SERVICE_EXIT_WAIT_MS=20 KX_WEB_PORT=" +
           std::to_string(web_port) + " ";
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(web_port) + "/"; }
  std::string out_file(int n) const { return tmp.path + "/run" + std::to_string(n) + ".out"; }

  // The script started on the folder in a process group of its own, its output into out_file(n).
  pid_t start(int n) {
    const std::string cmd = "exec env " + environment() + "bash " + kx_test::source_path("scripts/run_console.sh") +
                            " " + dir + " >" + out_file(n) + " 2>&1 </dev/null";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid, pid);
    runs.push_back(pid);
    return pid;
  }
  // The script's exit code once it ended (-1 when it did not end in time or died of a signal).
  int finish(pid_t pid) {
    const int rc = kx_test::program_installation::wait_exit(pid, 180000);
    if (rc != -1) std::erase(runs, pid);
    return rc;
  }
};

bool seen(const std::string& file, const std::string& text) { return read_all(file).find(text) != std::string::npos; }

// The HTTP status of the address, "000" when nothing answers.
std::string status_of(const std::string& url) {
  return kx_test::run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 20 " + url);
}

TEST(RunConsole, NamesTheAddressOnceItAnswersEndsABesideRunAndStopsOnTerm) {
  console_folder f;
  const pid_t run = f.start(1);
  const std::string answers = "run: the web interface answers at " + f.address();
  ASSERT_TRUE(wait_for([&] { return seen(f.out_file(1), answers) || seen(f.out_file(1), "run: stopped"); }, 240000))
      << read_all(f.out_file(1));
  ASSERT_TRUE(seen(f.out_file(1), answers)) << read_all(f.out_file(1));
  EXPECT_EQ(status_of(f.address()), "200") << read_all(f.out_file(1));

  // A second run on the same folder: the services there refuse to run twice, and the run says which
  // program ended and ends with its code, without naming the address.
  const int beside = f.finish(f.start(2));
  const std::string second = read_all(f.out_file(2));
  EXPECT_EQ(beside, 1) << second;
  EXPECT_NE(second.find("ended by itself with exit code 1"), std::string::npos) << second;
  EXPECT_EQ(second.find("answers at"), std::string::npos) << second;
  EXPECT_EQ(status_of(f.address()), "200") << "the second run stopped the first one's service";

  ::kill(run, SIGTERM);
  EXPECT_EQ(f.finish(run), 0) << read_all(f.out_file(1));
  const std::string first = read_all(f.out_file(1));
  EXPECT_NE(first.find("run: stopped\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("ended by itself"), std::string::npos) << first;
}

TEST(RunConsole, AHeldWebPortEndsTheRunWithTheServicesCode) {
  console_folder f;
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(f.web_port);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  const int rc = f.finish(f.start(1));
  ::close(holder);
  const std::string out = read_all(f.out_file(1));
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("run: kxservice ended by itself with exit code 1"), std::string::npos) << out;
  EXPECT_NE(out.find("logs/KestrixSrv_log.txt"), std::string::npos) << out;
  EXPECT_EQ(out.find("answers at"), std::string::npos) << out;
}

TEST(RunConsole, AReadOnlyFolderStartsNothing) {
  console_folder f;
  std::string why;
  int rc = -2;
  const bool mounted = kx_test::run_in_private_mounts(
      [&] {
        if (::mount(f.dir.c_str(), f.dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, f.dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
          why = std::string("no read-only mount: ") + std::strerror(errno);
          return;
        }
        rc = f.finish(f.start(1));
      },
      why);
  if (!mounted || rc == -2) GTEST_SKIP() << why;
  const std::string out = read_all(f.out_file(1));
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("run: " + f.dir + " is on a read-only file system"), std::string::npos) << out;
  EXPECT_NE(out.find("nothing was started"), std::string::npos) << out;
  EXPECT_EQ(out.find("run: kxservice"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(f.dir + "/logs/KestrixSrv_log.txt"));
}

}  // namespace
