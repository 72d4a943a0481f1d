// The web server ports page and the IP lockout page of kxConfig in a pseudo-terminal: the binding
// dialog's refusals, saving (config.xml by xmllint, the shortcut files, the service's event set as
// the service's account) and dropping changes, and the lockout page with its range dialog opened
// by double clicks sent as xterm mouse reports.
#include "harness/test_port.h"
#include "platform/instance_lock.h"
#include "platform/named_object.h"
#include "tty_installation.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness/program_installation.h"
#include "harness/test_paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kx_test::installation;
using kx_test::xpath;

constexpr const char* kStart = "expect Would you like to start the Monitoring Service?\nsend n\nexpect Kestrix 11.2\n";

// A left click at a cell (1-based column and row) as an SGR mouse report, press and release.
std::string click(int column, int row) {
  const std::string at = std::to_string(column) + ";" + std::to_string(row);
  return "\\x1b[<0;" + at + "M\\x1b[<0;" + at + "m";
}

TEST(PortsPageTerminal, BindingDialogRefusals) {
  installation inst;
  kx_test::write_file(inst.path("config.xml"),
                      "<config><server><bind>0.0.0.0</bind><port>8080</port><secure>false</secure></server>"
                      "<server><bind>192.0.2.77</bind><port>81</port><secure>false</secure></server></config>");
  DRIVE(inst, std::string(kStart) +
                  // The trap listener's port: a sixth digit after 65536 is Error 10.
                  "send \\x1bw\nexpect Communications Settings\nexpect 192.0.2.77\n"
                  "send \\x1bl\nexpect [x] Enabled\nsend \\t\\t\nfocus Port (UDP):\n"
                  "send \\x7f\\x7f\\x7f655361\nexpect Error 10: Invalid Port Number.\nexpect Error\nsend \\r\n"
                  // Add 0.0.0.0:8080 beside the existing one.
                  "send \\x1ba\nexpect Add Web Server Port\nsend  \nexpect < 0.0.0.0\nsend \\t8080\\r\n"
                  "expect The IP Address and Port combination has already been selected.\nsend \\r\n"
                  // Ports 0 and 65536 at OK, then a sixth digit.
                  "send \\x7f\\x7f\\x7f\\x7f0\\r\n"
                  "expect Error 11: The Web Server Port is a number between 1 and 65535.\nsend \\r\n"
                  "send 65536\\r\nexpect Error 11: The Web Server Port is a number between 1 and 65535.\n"
                  "send \\r\nsend \\x7f655367\n"
                  "expect Error 14: The Web Server Port is a number between 1 and 65535.\nsend \\r\n"
                  // Without a certificate "Enable SSL" takes no focus: Tab goes from the port to OK.
                  "absent Error 14\nsend \\t\nfocus OK\nsend \\x1b\nexpect Communications Settings\n"
                  // Edit the binding on an address the machine lacks.
                  "send " + click(10, 8) + "\\x1be\nexpect Edit Web Server Port\n"
                  "expect The selected ip Address is no longer available\nexpect < 192.0.2.77\nsend \\x1b\n"
                  // The delete question for 0.0.0.0 port 8080, answered No.
                  "expect Communications Settings\nsend " + click(10, 7) + "\\x1bd\n"
                  "expect Are you sure you wish to delete\n"
                  "expect IP Address [0.0.0.0]\nexpect Port [8080]\nsend n\n"
                  // Esc on the changed page: abort.
                  "send \\x1b\nexpect Abort Changes to Kestrix Settings ?\nsend y\nexit 0\n");
}

TEST(PortsPageTerminal, SaveSignalsTheServiceAsItsAccountAndNoDrops) {
  passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  installation inst(true, "nobody");
  kx_test::write_file(inst.path("config.xml"),
                      "<config><server><bind>0.0.0.0</bind><port>8080</port><secure>false</secure></server>"
                      "</config>");
  kx_test::write_file(inst.path("kestrix.url"), "old");
  // The rights step gives the service's account its folder of named objects.
  ::chmod(inst.layer.c_str(), 0711);
  fs::create_directories(inst.layer + "/objects");
  ::chmod((inst.layer + "/objects").c_str(), 0711);
  const std::string own = inst.layer + "/objects/" + std::to_string(nobody->pw_uid);
  fs::create_directories(own);
  ASSERT_EQ(::chown(own.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ::chmod(own.c_str(), 0700);
  const std::string holder = inst.path("event_holder");
  fs::copy_file(kx_test::program_file("configtool_event_holder"), holder);
  const std::string ready = inst.path("holder_ready.txt"), result = inst.path("holder_result.txt");
  ::chmod(inst.root.path.c_str(), 0777);  // the holder writes its files there

  const std::string env_root = "KX_PLATFORM_ROOT=" + inst.layer;
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                                   holder, "Global\\kx7_policy_manager_update", ready, result};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_texts;
  for (char** e = environ; *e; ++e) env_texts.emplace_back(*e);
  env_texts.push_back(env_root);
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()), 0);
  ASSERT_TRUE(kx_test::wait_for([&] { return fs::exists(ready); }, 30000));

  // Add 0.0.0.0:9091, OK, Yes; in a network namespace of its own nothing listens anywhere.
  DRIVE(inst,
        std::string(kStart) +
            "send \\x1bw\nexpect Communications Settings\nsend \\x1ba\nexpect Add Web Server Port\nsend  \\t9091\\r\n"
            "expect 9091\nsend \\t\\t\nfocus OK\nsend \\r\n"
            "expect Communications Settings have changed. Save New Settings ?\nsend y\n"
            "expect Kestrix 11.2\nsend \\x1b\nexit 0\n",
        "", "unshare -n --");
  EXPECT_TRUE(kx_test::wait_for([&] { return kx_test::read_file(result) == "set\n"; }, 30000))
      << kx_test::read_file(result);
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  const std::string file = inst.path("config.xml");
  EXPECT_EQ(xpath(file, "concat(count(/config/server),\"|\",/config/server[1]/bind,\":\",/config/server[1]/port,"
                        "\":\",/config/server[1]/secure,\"|\",/config/server[2]/bind,\":\",/config/server[2]/port,"
                        "\":\",/config/server[2]/secure)"),
            "2|0.0.0.0:8080:false|0.0.0.0:9091:false");
  EXPECT_EQ(kx_test::read_file(inst.path("kestrix.url")), "[InternetShortcut]\nURL=http://localhost:8080");
  EXPECT_NE(kx_test::read_file(inst.path("kestrix_help.url")).find("URL=http://localhost:8080/help/"),
            std::string::npos);

  // No: the file stays as it is and the page shows its bindings again.
  const std::string before = kx_test::read_file(file);
  DRIVE(inst,
        std::string(kStart) +
            "send \\x1bw\nexpect Communications Settings\nsend \\x1ba\nexpect Add Web Server Port\nsend  \\t9092\\r\n"
            "expect 9092\nsend \\t\\t\nfocus OK\nsend \\r\n"
            "expect Communications Settings have changed. Save New Settings ?\nsend n\n"
            "expect Kestrix 11.2\nsend \\x1bw\nexpect 9091\nabsent 9092\nsend \\x1b\nexit 0\n",
        "", "unshare -n --");
  EXPECT_EQ(kx_test::read_file(file), before);
}

// A console installation whose kxservice runs (it holds the folder's instance lock and listens on
// the bindings of config.xml): saving the ports names no conflict for its own binding, and a second
// binding another program holds is named and kept only on Yes.
TEST(PortsPageTerminal, AConsoleRunsOwnBindingsAreNoConflict) {
  installation inst(false);
  uint16_t own = kx_test::test_port(kx_test::port_tcp), other = kx_test::test_port(kx_test::port_tcp);
  ASSERT_NE(own, 0);
  ASSERT_NE(other, 0);
  const int service_socket = kx_test::loopback_tcp_socket(own);
  const int foreign_socket = kx_test::loopback_tcp_socket(other);
  ASSERT_GE(service_socket, 0);
  ASSERT_GE(foreign_socket, 0);
  kx_test::write_file(inst.path("config.xml"), "<config><server><bind>127.0.0.1</bind><port>" + std::to_string(own) +
                                                   "</port><secure>false</secure></server></config>");
  platform::instance_lock service_lock;  // what a running kxservice of the folder holds
  ASSERT_EQ(service_lock.take(inst.path("kxservice.lock")), 0u);
  const std::string steps =
      "expect Register the Monitoring Service\nsend n\nexpect Kestrix 11.2\n"
      "send \\x1bw\nexpect Communications Settings\nexpect " + std::to_string(own) + "\n"
      // Its own binding alone: the save asks nothing more.
      "send \\x1bl\nexpect [x] Enabled\nsend \\x1bl\nexpect [ ] Enabled\nsend " + click(56, 24) + "\n"
      "expect Save New Settings ?\nsend y\nexpect Kestrix 11.2\nabsent already listened\n"
      // A binding another program holds: named once, No keeps the page and saves nothing.
      "send \\x1bw\nexpect Communications Settings\nsend \\x1ba\nexpect Add Web Server Port\n"
      "send  \nexpect < 0.0.0.0\nsend \\t" + std::to_string(other) + "\\r\n"
      "expect already listened by some program\nsend \\r\nexpect Communications Settings\n"
      "send " + click(56, 24) + "\nexpect Save New Settings ?\nsend y\n"
      "expect Keep these settings anyway?\nexpect The port " + std::to_string(other) + " is already listened\n"
      "absent The port " + std::to_string(own) + " is\nsend \\r\nexpect Communications Settings\n"
      "send \\x1b\nexpect Abort Changes\nsend y\nexit 0\n";
  DRIVE(inst, steps);
  ::close(service_socket);
  ::close(foreign_socket);
  EXPECT_EQ(xpath(inst.path("config.xml"), "count(/config/server)"), "1");
  EXPECT_EQ(xpath(inst.path("config.xml"), "string(/config/server/port)"), std::to_string(own));
}

TEST(LockoutPageTerminal, DefaultAccessRangesAndDoubleClicks) {
  installation inst;
  kx_test::write_file(inst.path("config.xml"),
                      "<config><iprangedeny>false</iprangedeny><iprange><start>1.1.1.1</start><stop>1.1.1.9</stop>"
                      "</iprange></config>");
  // Rows of the list are screen rows 11 to 18 (1-based).
  DRIVE(inst, std::string(kStart) +
                  "send \\x1bl\nexpect Communications: Lockout\nexpect (*) Granted Access\nexpect 1.1.1.9\n"
                  "expect NO\n"
                  // Denied Access: asked first, as it shuts the loopback out; then every Can
                  // Connect becomes YES.
                  "send \\x1bOB\nexpect Once saved this locks out 127.0.0.1 (the loopback) at once\nsend y\n"
                  "expect (*) Denied Access\nexpect YES\n"
                  // A double click on an empty part of the list: Add.
                  "send " + click(10, 15) + click(10, 15) + "\nexpect Add IP Address Range\n"
                  "send 10.0.0.20\\t10.0.0.10\\r\nexpect 10.0.0.20\n"
                  // A double click on the first row: Edit, with its addresses.
                  "send " + click(12, 11) + click(12, 11) + "\nexpect Edit IP Address Range\n"
                  "expect [  1.  1.  1.  1]\nexpect [  1.  1.  1.  9]\nsend \\x1b\n"
                  // Add with both address fields left empty.
                  "expect Communications: Lockout\nsend \\x1ba\nexpect Add IP Address Range\nsend \\r\n"
                  "expect 0.0.0.0\n"
                  // OK, Yes.
                  "send \\t\\t\\t\nfocus OK\nsend \\r\n"
                  "expect IP Address Lockout Settings have changed, Save New Settings ?\nsend y\n"
                  "expect Kestrix 11.2\nsend \\x1b\nexit 0\n");
  const std::string file = inst.path("config.xml");
  EXPECT_EQ(xpath(file, "concat(count(/config/iprangedeny),\":\",/config/iprangedeny)"), "1:true");
  EXPECT_EQ(xpath(file, "concat(count(/config/iprange),\"|\",/config/iprange[1]/start,\"-\",/config/iprange[1]/stop,"
                        "\"|\",/config/iprange[2]/start,\"-\",/config/iprange[2]/stop,\"|\","
                        "/config/iprange[3]/start,\"-\",/config/iprange[3]/stop)"),
            "3|1.1.1.1-1.1.1.9|10.0.0.10-10.0.0.20|0.0.0.0-0.0.0.0");
}

}  // namespace
