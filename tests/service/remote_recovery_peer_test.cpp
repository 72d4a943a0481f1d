// Service recovery, the restart-service and reboot alert actions and the maintenance reboot on
// another machine: smbd as that machine (harness/svcctl_peer.h), logged on with stored credentials.
#include <gtest/gtest.h>

#include "base/error_text.h"
#include "base/service_control.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_obj.h"
#include "config/credential_logon.h"
#include "config/result_text.h"
#include "tests/base/svcctl_creds.h"
#include "harness/svcctl_peer.h"
#include "platform/errors.h"
#include "platform/remote_services.h"
#include "service/alert_actions/alert_local_actions.h"
#include "service/service_recovery.h"

namespace {

using kx_test::svcctl_creds;

// Controls services on, and reboots, a peer machine played by smbd, checking both the returned
// result and what the peer then did. Service recovery runs directly under an impersonated
// credential, the alert actions find host and credential through monitor 9311, and the maintenance
// reboot is handed a credential id. The effect is read back separately: the Spooler's state over a
// root login, a reboot from the peer's shutdown log. The monitor collection is shared by the whole
// process, so 9311 is removed before it is inserted again and once more after each test.
class RemoteRecovery : public kx_test::svcctl_peer {
 protected:
  void SetUp() override {
    svcctl_peer::SetUp();
    // The base class may skip or fail while setting up the peer; the test body will not run then,
    // so no credentials are installed.
    if (IsSkipped() || HasFatalFailure()) return;
    creds.install();
  }
  void TearDown() override {
    // gtest calls TearDown after a skipped SetUp and after tests that inserted no monitor, so this
    // removal also runs when there is nothing under the id.
    cfg_monitors().remove(9311);
    svcctl_peer::TearDown();
  }

  // The Spooler's state as root sees it (0 when it cannot be read).
  static uint32_t spooler_state() {
    // Uses a login of its own, not the credential under test, so the state can be read even after
    // that credential was refused.
    platform::smb_login root;
    root.user = "root";
    root.password = k_root_password;
    uint32_t error = 0;
    auto mgr = platform::open_remote_service_manager(host, root, error);
    platform::service_status st;
    return mgr && mgr->query("Spooler", st) == 0 ? st.state : 0;
  }

  // The keys are numbered, so {"Spooler", "spooler"} becomes s0 and s1 and a repeated name stays
  // in the list.
  static xml_ptr list(std::initializer_list<std::string> names) {
    xml_ptr t(xml_new());
    int i = 0;
    for (const std::string& n : names) xml_add_value(t.get(), ("s" + std::to_string(i++)).c_str(), n.c_str());
    return t;
  }

  // The monitor the alerts name: it watches `server` with these services and alerts as `cred`.
  static void monitor(const char* server, std::initializer_list<std::string> names, int64_t cred) {
    config_ref m(new config_obj(9311, 16));
    xml_ptr tree(xml_new());
    xml_set_value_at_path(tree.get(), "nv/ui/server", server);
    xml_set_value_at_path(tree.get(), "nv/cred/alerting", std::to_string(cred).c_str());
    // With no names the services node is left out altogether, not added empty. release() hands the
    // list over to the tree.
    if (names.size()) xml_add_child(xml_make_path(tree.get(), "nv/ui"), "services", list(names).release());
    // A failed ASSERT in this helper returns only from the helper; the calling test goes on
    // without the monitor.
    ASSERT_TRUE(m->attach_tree(tree.release(), true));
    cfg_monitors().insert(m.get());
  }

  // Code and text are joined with a space so that one comparison covers both, as in "116 "
  // followed by the error text.
  static std::pair<std::string, std::string> alert(void (*routine)(xml_obj*, xml_obj*, xml_obj*)) {
    xml_ptr action(xml_parse("<a><nv/></a>"));
    xml_ptr content(xml_new());
    xml_set_value(content.get(), "monitorid", "9311");
    xml_ptr result(xml_new());
    routine(action.get(), content.get(), result.get());
    return {xml_get_text(result.get(), "msg", ""),
            std::string(xml_get_text(result.get(), "errorcode", "")) + " " + xml_get_text(result.get(), "errortext", "")};
  }

  // service_recovery_run under the credential's impersonation, as the Server Control jobs call it.
  static uint32_t recovery_as(int64_t cred, const char* target, uint32_t action, std::initializer_list<std::string> names,
                              bool* available) {
    credential_logon logon(static_cast<uint64_t>(cred));
    int32_t code = 0;
    uint32_t win_error = 0;
    bool is_win = false;
    EXPECT_TRUE(logon.impersonate(code, win_error, is_win)) << code;
    xml_ptr l = list(names);
    const uint32_t rc = service_recovery_run(target, action, l.get(), available);
    // Ends the impersonation before returning, so the caller's next steps do not run as this
    // credential.
    logon.reset();
    return rc;
  }

  svcctl_creds creds;
};

TEST_F(RemoteRecovery, StopsAndRestartsAServiceOfTheOtherMachine) {
  ASSERT_EQ(spooler_state(), platform::SERVICE_RUNNING);
  // Starts as true, so the expectation of false below proves that the call wrote it.
  bool available = true;
  EXPECT_EQ(recovery_as(svcctl_creds::k_root_cred, host, SVC_RECOVERY_STOP, {"Spooler"}, &available), 0u);
  EXPECT_FALSE(available) << "another machine's dependencies come from WMI, which is not here";
  EXPECT_EQ(spooler_state(), platform::SERVICE_STOPPED);
  // Covers two things at once: a host name with leading backslashes, and one service listed twice
  // in different case, which must still give 0 and leave it running.
  EXPECT_EQ(recovery_as(svcctl_creds::k_root_cred, (std::string("\\\\") + host).c_str(), SVC_RECOVERY_RESTART,
                        {"Spooler", "spooler"}, &available),
            0u);
  EXPECT_EQ(spooler_state(), platform::SERVICE_RUNNING);
  // A running service restarts too (stopped, then started).
  EXPECT_EQ(recovery_as(svcctl_creds::k_root_cred, host, SVC_RECOVERY_RESTART, {"Spooler"}, nullptr), 0u);
  EXPECT_EQ(spooler_state(), platform::SERVICE_RUNNING);
}

TEST_F(RemoteRecovery, RefusedServicesAndLoginsFoldIntoThePassResults) {
  const struct {
    int64_t cred;
    uint32_t action;
    std::initializer_list<std::string> names;
    uint32_t result;
  } cases[] = {
      // Debian's smbd refuses every control of a script service.
      {svcctl_creds::k_root_cred, SVC_RECOVERY_STOP, {"SCRIPT"}, SVC_RESULT_STOP_NONE},
      {svcctl_creds::k_root_cred, SVC_RECOVERY_RESTART, {"Spooler", "SCRIPT"}, SVC_RESULT_PARTIAL},
      {svcctl_creds::k_plain_cred, SVC_RECOVERY_STOP, {"Spooler"}, SVC_RESULT_STOP_NONE},
      {svcctl_creds::k_wrong_cred, SVC_RECOVERY_RESTART, {"Spooler"}, SVC_RESULT_RESTART_FAILED},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    // The script service's name is only known at run time, so the table holds the word SCRIPT and
    // it is replaced here.
    for (const std::string& n : c.names) names.push_back(n == "SCRIPT" ? script_service() : n);
    xml_ptr l(xml_new());
    for (size_t i = 0; i < names.size(); ++i) xml_add_value(l.get(), ("s" + std::to_string(i)).c_str(), names[i].c_str());
    credential_logon logon(static_cast<uint64_t>(c.cred));
    int32_t code = 0;
    uint32_t win_error = 0;
    bool is_win = false;
    // Succeeds for the wrong password too: that login is refused only when the other machine is
    // contacted, so the refusal shows in the pass result.
    ASSERT_TRUE(logon.impersonate(code, win_error, is_win));
    EXPECT_EQ(service_recovery_run(host, c.action, l.get()), c.result) << c.cred << " " << names[0];
    logon.reset();
    // Holds for all four cases: a refused stop leaves the Spooler alone, and the partial restart
    // brings it back up.
    EXPECT_EQ(spooler_state(), platform::SERVICE_RUNNING) << c.cred;
  }
}

TEST_F(RemoteRecovery, AlertActionsRestartServicesAndRebootTheOtherMachine) {
  monitor(host, {"Spooler"}, svcctl_creds::k_root_cred);
  EXPECT_EQ(alert(alert_restart_service).first, "sent");
  EXPECT_EQ(spooler_state(), platform::SERVICE_RUNNING);
  // Shows that restarting a service caused no shutdown, so the line awaited next comes from the
  // reboot action.
  EXPECT_EQ(shutdown_log(), "");
  EXPECT_EQ(alert(alert_reboot_server).first, "sent");
  EXPECT_TRUE(wait_shutdown_line().ends_with("][-r][-f]\n")) << shutdown_log();

  cfg_monitors().remove(9311);
  monitor(host, {"Spooler"}, svcctl_creds::k_wrong_cred);
  // Nothing could be stopped or started under the refused login: a failed restart.
  EXPECT_EQ(alert(alert_restart_service).second,
            "305 The Service restart failed: none of the services could be stopped, or none could be started again");
  // The code 116 is the same for a refused login and an unreachable machine; only the system's
  // text after it tells them apart.
  EXPECT_EQ(alert(alert_reboot_server).second, "116 " + win32_error_text(platform::ERROR_LOGON_FAILURE));

  cfg_monitors().remove(9311);
  monitor(unreachable_host, {"Spooler"}, svcctl_creds::k_root_cred);
  EXPECT_EQ(alert(alert_reboot_server).second, "116 " + win32_error_text(platform::RPC_S_SERVER_UNAVAILABLE));
}

TEST_F(RemoteRecovery, MaintenanceRebootOfTheOtherMachine) {
  EXPECT_FALSE(server_reboot(host, std::to_string(svcctl_creds::k_wrong_cred).c_str()));
  // Read straight after the call, before another call can replace the last error.
  EXPECT_EQ(platform::last_error(), uint32_t(platform::ERROR_LOGON_FAILURE));
  EXPECT_FALSE(server_reboot(unreachable_host, std::to_string(svcctl_creds::k_root_cred).c_str()));
  EXPECT_EQ(platform::last_error(), uint32_t(platform::RPC_S_SERVER_UNAVAILABLE));
  // Neither failed attempt reached the peer's shutdown command, so the line found below belongs to
  // the successful call.
  EXPECT_EQ(shutdown_log(), "");
  EXPECT_TRUE(server_reboot((std::string("\\\\") + host).c_str(), std::to_string(svcctl_creds::k_root_cred).c_str()))
      << platform::last_error() << " " << scm_remote_detail();
  EXPECT_TRUE(wait_shutdown_line().ends_with("][-r][-f]\n")) << shutdown_log();
}

}  // namespace
