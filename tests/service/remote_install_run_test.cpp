// The remote installation probe against the real kxservice program: its web server names the
// version, its SOAP status service answers GetGroup behind Digest login with a stored credential.
#include <signal.h>

#include <gtest/gtest.h>

#include "base/xml.h"
#include "monitors/http_probe_fixture.h"
#include "monitors/remote_install.h"
#include "store_records.h"
#include "web_run_support.h"

using kxtest::free_port;
using kxtest::installation;
using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;
using kxtest::write_record;

namespace {

// Probes a real kxservice process three times and compares each outcome as one short string. The
// test writes a configuration with a free loopback port and a device inside group 5, starts the
// program, waits for its web server, and then asks for a known group, an unknown one, and the
// known one with a wrong password. The outcomes are collected and the process stopped before they
// are compared, so a mismatch leaves no service running. entries() prints {metric,value} pairs in
// buffer order and replaces the value of metric 2 with "t", so only its presence is compared.
std::string entries(const monitor_result_buffer& r) {
  std::string out;
  for (uint32_t i = 0; i < r.count; ++i) {
    if (!out.empty()) out += ' ';
    out += "{" + std::to_string(r.entries[i].metric) + "," +
           (r.entries[i].metric == 2 ? std::string("t") : std::to_string(int64_t(r.entries[i].value))) + "}";
  }
  return out;
}

}  // namespace

TEST(RemoteInstallRun, TheProbeReadsAGroupFromTheServicesOwnStatusService) {
  installation inst;
  const uint16_t port = free_port();
  kxtest::install_web_files(inst);
  write_file(inst.dir + "/config.xml", "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange>"
                                       "<server><bind>127.0.0.1</bind><port>" + std::to_string(port) +
                                       "</port><secure>false</secure></server>" + kxtest::unused_report_link() + "</config>");
  write_file(inst.dir + "/config/users/5001.x", "<user><id>5001</id><typeid>3899996</typeid><password>secret</password>"
                                                "<nv><ui><name>Admin</name></ui></nv></user>");
  write_file(inst.dir + "/config/serversettings.x",
             "<misc><id>5100</id><typeid>3899999</typeid><startwizard>false</startwizard></misc>");
  // Points this process's own store at the installation, so the records written next land where
  // the service will look; the root is set back before the program starts.
  config_set_store_root(inst.dir);
  write_record("<group><id>1</id><typeid>3899998</typeid><col><u0>5</u0></col></group>");
  write_record("<group><id>5</id><typeid>3899997</typeid><parentid>1</parentid><nv><ui><name>branch</name></ui></nv>"
               "<col><u0>2</u0></col></group>");
  write_record("<device><id>2</id><typeid>3899973</typeid><parentid>5</parentid><nv><ui><name>box</name></ui>"
               "<addr>127.0.0.1</addr></nv></device>");
  config_set_store_root(".");

  const std::string out = inst.tmp.path + "/out.txt";
  const pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  const std::string root = "curl -s -o /dev/null -w '%{http_code}' --max-time 2 http://127.0.0.1:" + std::to_string(port) + "/";
  // Kept as a value, not asserted here, so that the process is stopped even when the server never
  // answers.
  const bool up = wait_for([&] { return sh(root) == "200"; }, 120000);

  kx_http_test::credential_store store;
  // Both credentials name the same user and differ in id and password; a probe picks one by its id
  // in nv/cred/monitoring.
  store.add(4242, "Admin", "secret", HTTP_CRED_DIGEST);
  store.add(4343, "Admin", "wrong", HTTP_CRED_DIGEST);
  // Each call builds its own settings and result buffer, so no entry carries over from the probe
  // before.
  auto run = [&](const char* group, const char* credential) {
    xml_ptr s(xml_new());
    for (auto [path, value] : {std::pair<const char*, std::string>{"nv/addr", "127.0.0.1"},
                               {"nv/port", std::to_string(port)}, {"nv/proto", "http"},
                               {"nv/groupmode", "members"}, {"nv/groupid", group},
                               {"nv/cred/monitoring", credential}})
      xml_set_value_at_path(s.get(), path, value.c_str());
    monitor_result_buffer r;
    mon_remote_install_probe(s, 20, r);
    return entries(r);
  };
  // With no server up the probes are skipped, and the assertion after the shutdown ends the test
  // before these empty strings are compared.
  const std::string known = up ? run("5", "4242") : "";
  const std::string unknown = up ? run("77", "4242") : "";
  const std::string refused = up ? run("5", "4343") : "";
  ::kill(pid, SIGINT);
  EXPECT_EQ(installation::wait_exit(pid), 0) << read_all(out);
  ASSERT_TRUE(up) << read_all(out) << inst.log();

  // The group's device has no monitors: nothing is down or lost.
  EXPECT_EQ(known, "{0,1} {2,t}") << inst.log();
  // The request itself was answered with 200; the failure is that no group 77 exists.
  EXPECT_EQ(unknown, "{0,0} {1,175} {4,200}");
  // Here the login is what fails, hence 401, and the code in entry 1 differs from the unknown
  // group's.
  EXPECT_EQ(refused, "{0,0} {1,107} {4,401}");
}
