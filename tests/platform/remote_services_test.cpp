// Another machine's service manager and shutdown over Samba's net, against smbd as that machine.
#include "platform/remote_services.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "harness/svcctl_peer.h"
#include "platform/errors.h"

using namespace platform;

namespace {

smb_login login_of(const char* user, const char* password, const char* domain = "") {
  smb_login l;
  l.user = user;
  l.password = password;
  l.domain = domain;
  return l;
}

// The peer fixture defines this password for root. Tests that need a refused login or a plain
// account build their own with login_of.
smb_login root_login() { return login_of("root", kx_test::svcctl_peer::k_root_password); }

// What net prints on its failures, each with the Windows error it stands for.
TEST(RemoteNetAnswers, NetsFailureTextsGiveTheirWindowsErrors) {
  // A refused connection, a timeout and an unknown domain all become the same "server unavailable"
  // error. A WERR name without a mapping and a text without any known code both give
  // RPC_S_CALL_FAILED, so an unfamiliar failure is not taken for success.
  const struct {
    const char* output;
    uint32_t code;
  } cases[] = {
      {"Could not connect to server 10.0.0.9\nThe username or password was not correct.\nConnection failed: "
       "NT_STATUS_LOGON_FAILURE\n",
       ERROR_LOGON_FAILURE},
      {"Could not connect to server 127.0.0.3\nConnection failed: NT_STATUS_CONNECTION_REFUSED\n", RPC_S_SERVER_UNAVAILABLE},
      {"Connection failed: NT_STATUS_IO_TIMEOUT\n", RPC_S_SERVER_UNAVAILABLE},
      {"Connection failed: NT_STATUS_ACCOUNT_LOCKED_OUT\n", ERROR_ACCOUNT_LOCKED_OUT},
      {"Unable to find a suitable server for domain KXTEST\n", RPC_S_SERVER_UNAVAILABLE},
      {"Failed to open service.  [WERR_SERVICE_DOES_NOT_EXIST]\n", ERROR_SERVICE_DOES_NOT_EXIST},
      {"Failed to open service.  [WERR_ACCESS_DENIED]\n", ERROR_ACCESS_DENIED},
      {"Query status request failed.  [WERR_SERVICE_ALREADY_RUNNING]\n", ERROR_SERVICE_ALREADY_RUNNING},
      {"Control service request failed.  [WERR_SOMETHING_NEW]\n", RPC_S_CALL_FAILED},
      {"something net never said\n", RPC_S_CALL_FAILED},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_net_error(c.output), c.code) << c.output;
}

TEST(RemoteNetAnswers, ListRowsAndStateLines) {
  // The service name may contain spaces and the display name may contain quotes, so the display
  // name runs from the first quote of the line to the last. In the second row that gives: Its
  // "quoted" name. The last line has no quotes and is skipped, leaving three rows out of four
  // lines.
  const auto rows = remote_parse_service_list(
      "Spooler                 \"Print Spooler\"\nA service with a long name    \"Its \"quoted\" name\"\n"
      "Empty                   \"\"\nnot a row\n");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "Spooler");
  EXPECT_EQ(rows[0].display_name, "Print Spooler");
  EXPECT_EQ(rows[1].name, "A service with a long name");
  EXPECT_EQ(rows[1].display_name, "Its \"quoted\" name");
  EXPECT_EQ(rows[2].display_name, "");
  // The state line need not come first: here net's progress dot precedes it, and in the next case
  // other lines follow it.
  EXPECT_EQ(remote_parse_state(".\nSpooler service is stopped.\n", "Spooler"), SERVICE_STOPPED);
  EXPECT_EQ(remote_parse_state("Spooler service is running.\nConfiguration details:\n", "Spooler"), SERVICE_RUNNING);
  // The name must match from the start of the line. "XSpooler" contains it but belongs to another
  // service, and 0 means that no state was found.
  EXPECT_EQ(remote_parse_state("XSpooler service is running.\n", "Spooler"), 0u);
  // A state that net has no word for is taken from the number in brackets.
  EXPECT_EQ(remote_parse_state("Spooler service is Unknown State [9].\n", "Spooler"), 9u);
}

// The base fixture supplies the host, the accounts, the script service and the shutdown log that
// the tests below use.
class RemoteServices : public kx_test::svcctl_peer {};

TEST_F(RemoteServices, ListsTheMachinesServicesWithTheirStates) {
  // Starts at a nonzero value so that the 0 checked below must have been written by the call.
  uint32_t error = 99;
  auto mgr = open_remote_service_manager(host, root_login(), error);
  // On failure the manager is null, the Windows code is in error and net's own words are in
  // remote_services_last_detail().
  ASSERT_TRUE(mgr) << error << " " << remote_services_last_detail();
  EXPECT_EQ(error, 0u);
  std::vector<service_entry> all;
  ASSERT_EQ(mgr->enumerate(all), 0u);
  // The checks inside the loop run only for entries that turn up, so these flags make a missing
  // service fail the test.
  bool spooler = false, script = false;
  for (const service_entry& s : all) {
    if (s.name == "Spooler") {
      spooler = true;
      EXPECT_EQ(s.display_name, "Print Spooler");
      EXPECT_EQ(s.status.state, SERVICE_RUNNING);
    }
    if (s.name == script_service()) {
      script = true;
      // One service whose status cannot be read does not fail the whole listing; its state stays
      // 0, which is none of the Windows service states.
      EXPECT_EQ(s.status.state, 0u) << "Debian's smbd refuses the script's status: unknown";
    }
  }
  EXPECT_TRUE(spooler);
  EXPECT_TRUE(script);
  std::string key;
  // The display name is looked up without regard to case and gives back the service's key name.
  EXPECT_EQ(mgr->key_name("print spooler", key), 0u);
  EXPECT_EQ(key, "Spooler");
  service_config cfg;
  ASSERT_EQ(mgr->query_config("Spooler", cfg), 0u);
  EXPECT_EQ(cfg.display_name, "Print Spooler");
  EXPECT_EQ(cfg.account, "LocalSystem");
}

TEST_F(RemoteServices, StopsStartsAndRestartsAServiceThatIsSeenRunningAndStopped) {
  uint32_t error = 0;
  auto mgr = open_remote_service_manager(host, root_login(), error);
  ASSERT_TRUE(mgr) << error << " " << remote_services_last_detail();
  service_status st;
  ASSERT_EQ(mgr->query("Spooler", st), 0u) << remote_services_last_detail();
  EXPECT_EQ(st.state, SERVICE_RUNNING);
  // The control call fills st with the resulting state. The query after it asks the machine again,
  // so the test does not rest on the call's own answer.
  ASSERT_EQ(mgr->control("Spooler", SERVICE_CONTROL_STOP, st), 0u) << remote_services_last_detail();
  EXPECT_EQ(st.state, SERVICE_STOPPED);
  ASSERT_EQ(mgr->query("Spooler", st), 0u);
  EXPECT_EQ(st.state, SERVICE_STOPPED);
  ASSERT_EQ(mgr->start("Spooler"), 0u) << remote_services_last_detail();
  ASSERT_EQ(mgr->query("Spooler", st), 0u);
  EXPECT_EQ(st.state, SERVICE_RUNNING);
  // Starting a running service is reported as an error of its own, which a caller that only wants
  // the service up has to allow for.
  EXPECT_EQ(mgr->start("Spooler"), uint32_t(ERROR_SERVICE_ALREADY_RUNNING));
  // A restart as the service recovery makes one: stop, then start, each seen by a fresh query.
  ASSERT_EQ(mgr->control("Spooler", SERVICE_CONTROL_STOP, st), 0u);
  ASSERT_EQ(mgr->query("Spooler", st), 0u);
  EXPECT_EQ(st.state, SERVICE_STOPPED);
  ASSERT_EQ(mgr->start("Spooler"), 0u);
  // Interrogate changes nothing; it only reports the current state through the same call that
  // stops a service.
  ASSERT_EQ(mgr->control("Spooler", SERVICE_CONTROL_INTERROGATE, st), 0u);
  EXPECT_EQ(st.state, SERVICE_RUNNING);
}

TEST_F(RemoteServices, RefusalsComeBackAsWindowsErrorsWithNetsReason) {
  uint32_t error = 0;
  auto root = open_remote_service_manager(host, root_login(), error);
  ASSERT_TRUE(root);
  service_status st;
  EXPECT_EQ(root->query("NoSuchService", st), uint32_t(ERROR_SERVICE_DOES_NOT_EXIST));
  // The detail is read right after the failing call, since it describes the last one. It keeps
  // net's error name beside the mapped code.
  EXPECT_NE(remote_services_last_detail().find("WERR_SERVICE_DOES_NOT_EXIST"), std::string::npos)
      << remote_services_last_detail();
  // Even root is denied here, so the refusal comes from the server's handling of this service and
  // not from the account.
  EXPECT_EQ(root->start(script_service()), uint32_t(ERROR_ACCESS_DENIED));
  // Names net would take for options never reach it.
  EXPECT_EQ(root->query("--configfile=/etc/passwd", st), uint32_t(ERROR_INVALID_NAME));
  // A line break inside a name is refused with the same code as a name that looks like an option.
  EXPECT_EQ(root->start("a\nb"), uint32_t(ERROR_INVALID_NAME));

  // A plain account may look but not stop.
  auto plain = open_remote_service_manager(host, login_of(k_user, k_user_password), error);
  // Opening succeeds for an account without control rights. Rights show only at each call, so a
  // manager that opened may still be refused a stop.
  ASSERT_TRUE(plain) << error << " " << remote_services_last_detail();
  ASSERT_EQ(plain->query("Spooler", st), 0u);
  EXPECT_EQ(plain->control("Spooler", SERVICE_CONTROL_STOP, st), uint32_t(ERROR_ACCESS_DENIED));
  // Asked through root's manager, to prove that the refused stop left the service running.
  ASSERT_EQ(root->query("Spooler", st), 0u);
  EXPECT_EQ(st.state, SERVICE_RUNNING);
}

TEST_F(RemoteServices, WrongLoginsAndUnreachableHostsFailAtOpening) {
  // The first three rows fail with a status from the network side. The last two are refused for
  // their form, a host that looks like an option and a password with a line break, and their
  // details are plain words instead of an NT_STATUS name.
  const struct {
    const char* host;
    smb_login login;
    uint32_t error;
    const char* detail;
  } cases[] = {
      {host, login_of("root", "not-the-password"), ERROR_LOGON_FAILURE, "NT_STATUS_LOGON_FAILURE"},
      {host, login_of("nosuchuser", "x"), ERROR_LOGON_FAILURE, "NT_STATUS_LOGON_FAILURE"},
      {unreachable_host, root_login(), RPC_S_SERVER_UNAVAILABLE, "NT_STATUS_CONNECTION_REFUSED"},
      {"-S", root_login(), RPC_S_INVALID_NET_ADDR, "not a machine name"},
      {host, login_of("root", "line\nbreak"), ERROR_LOGON_FAILURE, "line break"},
  };
  for (const auto& c : cases) {
    // Fresh for each row, so a code from the row before cannot pass for this one's.
    uint32_t error = 0;
    EXPECT_FALSE(open_remote_service_manager(c.host, c.login, error)) << c.host;
    EXPECT_EQ(error, c.error) << c.host << " " << c.login.user;
    EXPECT_NE(remote_services_last_detail().find(c.detail), std::string::npos) << remote_services_last_detail();
    // Each of these codes must also have a message text that can be shown to a user.
    EXPECT_FALSE(win32_error_message(error).empty()) << error;
  }
}

TEST_F(RemoteServices, ARebootRequestReachesTheShutdownScript) {
  // The unreachable host is tried first and the log must stay empty after it, so the line read
  // later can only come from the second request.
  EXPECT_EQ(remote_shutdown(unreachable_host, root_login(), "", 0, true, true), uint32_t(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(shutdown_log(), "");
  ASSERT_EQ(remote_shutdown(host, root_login(), "", 0, true, true), 0u) << remote_services_last_detail();
  const std::string line = wait_shutdown_line();
  // smbd's own time stamp for %t and the restart and force flags; the empty message leaves no word.
  EXPECT_EQ(std::count(line.begin(), line.end(), '['), 3) << line;
  // The line is made of bracketed fields, the time stamp followed by the two flags, which accounts
  // for the three opening brackets counted above.
  EXPECT_TRUE(line.ends_with("][-r][-f]\n")) << line;
}

}  // namespace
