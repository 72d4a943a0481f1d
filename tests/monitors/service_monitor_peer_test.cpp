// The service monitor's "rpc" test and lister on another machine: smbd as that machine
// (harness/svcctl_peer.h), logged on with stored credentials.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "tests/base/svcctl_creds.h"
#include "harness/svcctl_peer.h"
#include "monitors/service_monitor.h"
#include "platform/errors.h"
#include "platform/remote_services.h"
#include "probe_test_util.h"

namespace {

using kx_probe_test::entries;
using kx_probe_test::settings;
using kx_test::svcctl_creds;

// Pairs the peer machine with stored credentials: run() asks the monitor about a service there,
// while spooler() changes that service over a root connection of its own.
class ServiceMonitorRemote : public kx_test::svcctl_peer {
 protected:
  void SetUp() override {
    svcctl_peer::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it must be
    // looked for here before credentials are installed for a peer that did not come up.
    if (IsSkipped() || HasFatalFailure()) return;
    creds.install();
  }

  // A cred of 0 leaves the credential setting out. The buffer starts with an earlier run's
  // entries, so the returned text also shows that the probe dropped them.
  static std::string run(const char* target, const std::string& handle, int64_t cred) {
    xml_ptr s = settings({{"nv/target", target}, {"nv/instance/handle", handle}});
    if (cred) xml_set_value_at_path(s.get(), "nv/cred/monitoring", std::to_string(cred).c_str());
    monitor_result_buffer r = kx_probe_test::stale_buffer();
    mon_service_probe(s, 30, r);
    return entries(r);
  }

  // A failing ASSERT leaves only this helper, not the calling test; a stop that failed then shows
  // again in the entries the test reads next.
  static void spooler(bool stop) {
    platform::smb_login root;
    root.user = "root";
    root.password = k_root_password;
    uint32_t error = 0;
    auto mgr = platform::open_remote_service_manager(host, root, error);
    ASSERT_TRUE(mgr) << error;
    platform::service_status st;
    ASSERT_EQ(stop ? mgr->control("Spooler", platform::SERVICE_CONTROL_STOP, st) : mgr->start("Spooler"), 0u);
  }

  svcctl_creds creds;
};

// The rows need the Spooler running, so they come before the stop; the final start leaves the
// service running again.
TEST_F(ServiceMonitorRemote, SeesTheServiceRunningAndStopped) {
  const struct {
    const char* handle;
    int64_t cred;
    const char* want;
  } running[] = {
      {"Spooler", svcctl_creds::k_root_cred, "{0,1} {2,t}"},
      {"Print Spooler", svcctl_creds::k_root_cred, "{0,1} {2,t}"},  // the display name
      {"Spooler", svcctl_creds::k_plain_cred, "{0,1} {2,t}"},       // reading needs no administrator
      {"NoSuchService", svcctl_creds::k_root_cred, "{0,0} {1,116} {9,1060}"},
      // Debian's smbd refuses the status of a script service.
      {"SCRIPT", svcctl_creds::k_root_cred, "{0,0} {1,107} {9,5}"},
      {"Spooler", svcctl_creds::k_wrong_cred, "{0,0} {1,102} {9,1326}"},
  };
  for (const auto& c : running) {
    // "SCRIPT" is a placeholder in the table; the real name is known only at run time.
    const std::string handle = std::string(c.handle) == "SCRIPT" ? script_service() : c.handle;
    EXPECT_EQ(run(host, handle, c.cred), c.want) << handle << " " << c.cred;
  }
  // A wrong login gives 102 as well; entry 9 tells the two apart, 1326 there and 1722 here.
  EXPECT_EQ(run(unreachable_host, "Spooler", svcctl_creds::k_root_cred), "{0,0} {1,102} {9,1722}");
  spooler(true);
  // Stopped is a state that was read, so entry 2 is present and entry 9 is not.
  EXPECT_EQ(run(host, "Spooler", svcctl_creds::k_root_cred), "{0,0} {1,127} {2,t}");
  spooler(false);
  EXPECT_EQ(run(host, "Spooler", svcctl_creds::k_root_cred), "{0,1} {2,t}");
}

TEST_F(ServiceMonitorRemote, ListsTheOtherMachinesServices) {
  // The handle is in lower case while the entry checked below is "Spooler": its "selected" shows
  // that the match ignores case.
  xml_ptr s = settings({{"nv/target", host},
                        {"nv/instance/handle", "spooler"},
                        {"nv/cred/monitoring", std::to_string(svcctl_creds::k_root_cred)}});
  xml_ptr out;
  mon_service_test_instance(s.get(), 300, out);
  const xml_obj* u0 = xml_find_child(xml_find_child(out.get(), "set"), "u0");
  ASSERT_NE(u0, nullptr);
  EXPECT_STREQ(xml_get_text(u0, "errorcode", "-"), "-") << xml_get_text(u0, "errortext", "");
  bool found = false;
  xml_iter it{xml_find_child(u0, "instances")};
  const char* name;
  xml_obj* u;
  xml_value* v;
  while (xml_iter_next(it, &name, &u, &v)) {
    if (!u || std::string(xml_get_text(u, "handle", "")) != "Spooler") continue;
    found = true;
    EXPECT_STREQ(xml_get_text(u, "desc", ""), "Print Spooler");
    EXPECT_STREQ(xml_get_text(u, "status", ""), "started");
    EXPECT_STREQ(xml_get_text(u, "selected", ""), "true");
  }
  // Without this the test would pass on a list that lacks the Spooler, as the checks in the loop
  // would not run.
  EXPECT_TRUE(found);

  // A wrong login and a machine that does not answer: the lister's codes with the system's text.
  for (const auto& [target, cred, code] : {std::tuple<const char*, int64_t, const char*>{host, svcctl_creds::k_wrong_cred, "102"},
                                          {unreachable_host, svcctl_creds::k_root_cred, "102"}}) {
    xml_ptr bad = settings({{"nv/target", target}, {"nv/cred/monitoring", std::to_string(cred)}});
    // out still holds the previous answer, which the lister has to replace: the first round
    // follows a list without an error code.
    mon_service_test_instance(bad.get(), 300, out);
    const xml_obj* c = xml_find_child(xml_find_child(out.get(), "set"), "u0");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(xml_get_text(c, "errorcode", ""), code) << target;
    EXPECT_STRNE(xml_get_text(c, "errortext", ""), "") << target;
  }
}

}  // namespace
