// The directory probes against real peers: slapd in a network namespace of the test's own (so it
// may take 389, 636, 3268 and 3269, plain and over TLS with a test CA), krb5kdc with a realm made by
// the test, and loopback peers that misbehave. The trace lines are compared as written, since they
// are what shows which connections a probe tried.
#include "monitors/directory_probe.h"

#include <gtest/gtest.h>
#include <ldap.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/clients/directory_peers.h"
#include "monitors/probe_support.h"
#include "monitors/probe_table.h"
#include "probe_test_util.h"

using namespace kx_probe_test;

namespace {

using kx_test::ca_file_scope;
using kx_test::log_capture;

const char* prefix_of(uint32_t type) { return type == 0 ? "kx7_mon_activedirectory_probe" : "kx7_mon_ldap_probe"; }

// The lines of a captured log that the probe itself wrote (those that begin with its prefix).
std::vector<std::string> probe_lines(const std::string& text, uint32_t type) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t blank = line.find(' ');
    if (blank != std::string::npos && line.compare(blank + 1, strlen(prefix_of(type)), prefix_of(type)) == 0)
      out.push_back(line);
  }
  return out;
}

std::string run_probe(uint32_t type, xml_ptr cfg, int32_t maxtest = 5) {
  monitor_result_buffer r = stale_buffer();
  EXPECT_EQ(probe_for_type(type)(cfg, maxtest, r), nullptr);
  return entries(r);
}

// A generous budget: a TLS connection on a loaded machine takes seconds (every failure here is
// refused or rejected at once; the time-out cases give their own).
std::string ldap_probe(uint32_t type, const char* port, int32_t maxtest = 30) {
  return run_probe(type, settings({{"nv/addr", "127.0.0.1"}, {"nv/port", port}}), maxtest);
}

std::string plain_attempt(uint32_t type, const char* port) {
  return std::string("debug ") + prefix_of(type) + " - attempting LDAP connection LDAP://127.0.0.1:" + port;
}
std::string secure_attempt(uint32_t type, const char* port) {
  return std::string("debug ") + prefix_of(type) + " - attempting secure LDAP connection LDAPS://127.0.0.1:" + port;
}
std::string succeeded(uint32_t type, const std::string& host, const char* port) {
  return std::string("debug ") + prefix_of(type) + " - LDAP connection to " + host + ":" + port +
         " succeeded. Protocol version 3, API version " + std::to_string(LDAP_API_VERSION);
}
std::string failed(uint32_t type, const char* port) {
  return std::string("error ") + prefix_of(type) + " - connection to 127.0.0.1:" + port + " failed";
}

class DirectorySlapd : public kx_test::slapd_fixture {
 protected:
  void SetUp() override {
    slapd_fixture::SetUp();
    if (HasFatalFailure()) return;
    if (!have_slapd()) GTEST_SKIP() << "slapd and ldap-utils are not installed (scripts/setup.sh)";
    std::string why;
    if (!enter_own_network(why)) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(prepare_slapd());
  }

  void start_standard() {
    ASSERT_TRUE(start_slapd("ldap://127.0.0.1:389/ ldap://127.0.0.1:3268/ ldaps://127.0.0.1:636/ "
                            "ldaps://127.0.0.1:3269/",
                            {389, 3268, 636, 3269}))
        << log();
  }
};

TEST_F(DirectorySlapd, BothTypesPassOnEveryPortWithTheAttemptsOfThePort) {
  ASSERT_NO_FATAL_FAILURE(start_standard());
  ca_file_scope trust(dir() + "/ca.pem");
  // ldapsearch agrees that each listener is what it claims to be.
  EXPECT_NE(ldapsearch("ldap://127.0.0.1:3268").find("sn: Probe Entry"), std::string::npos);
  EXPECT_NE(ldapsearch("ldaps://127.0.0.1:3269").find("sn: Probe Entry"), std::string::npos);
  for (uint32_t type : {0u, 11u}) {
    struct row {
      const char* port;
      std::vector<std::string> attempts;
    } rows[] = {
        {"389", {plain_attempt(type, "389")}},
        {"636", {secure_attempt(type, "636")}},
        // Any other port: TLS first, plain when that fails (3268 is a plain global catalogue).
        {"3268", {secure_attempt(type, "3268"), plain_attempt(type, "3268")}},
        {"3269", {secure_attempt(type, "3269")}},
    };
    for (const row& r : rows) {
      SCOPED_TRACE(std::to_string(type) + " on " + r.port);
      log_capture capture;
      EXPECT_EQ(ldap_probe(type, r.port), "{0,1} {2,t}");
      std::vector<std::string> want = r.attempts;
      want.push_back(succeeded(type, "127.0.0.1", r.port));
      EXPECT_EQ(probe_lines(capture.text(), type), want) << capture.text();
    }
  }
  // Without a port the probe takes 389.
  log_capture capture;
  EXPECT_EQ(run_probe(11, settings({{"nv/addr", "127.0.0.1"}})), "{0,1} {2,t}");
  EXPECT_EQ(probe_lines(capture.text(), 11).front(), plain_attempt(11, "389"));
}

TEST_F(DirectorySlapd, FailuresGive102WithTheErrorLine) {
  ASSERT_NO_FATAL_FAILURE(start_standard());
  {
    SCOPED_TRACE("closed port");
    ca_file_scope trust(dir() + "/ca.pem");
    log_capture capture;
    EXPECT_EQ(ldap_probe(11, "3270"), "{0,0} {1,102}");
    std::vector<std::string> want = {secure_attempt(11, "3270"), plain_attempt(11, "3270"), failed(11, "3270")};
    EXPECT_EQ(probe_lines(capture.text(), 11), want) << capture.text();
  }
  {
    SCOPED_TRACE("a certificate the service does not trust is never accepted");
    ca_file_scope trust(dir() + "/other-ca.pem");
    log_capture capture;
    EXPECT_EQ(ldap_probe(0, "636"), "{0,0} {1,102}");
    std::vector<std::string> want = {secure_attempt(0, "636"), failed(0, "636")};
    EXPECT_EQ(probe_lines(capture.text(), 0), want) << capture.text();
  }
  {
    SCOPED_TRACE("an address that is no host");
    EXPECT_EQ(run_probe(11, settings({{"nv/addr", "bad host/x"}, {"nv/port", "389"}})), "{0,0} {1,102}");
  }
  {
    SCOPED_TRACE("ports beyond 16 bits");
    EXPECT_EQ(ldap_probe(11, "65925"), "{0,0} {1,102}");  // 389 + 65536 must not reach 389
    EXPECT_EQ(ldap_probe(11, "-1"), "{0,0} {1,102}");
  }
  xml_ptr none;
  monitor_result_buffer r = stale_buffer();
  EXPECT_EQ(kx7_mon_ldap_probe(none, 5, r), nullptr);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");
}

TEST_F(DirectorySlapd, PlainListenerOn636Fails) {
  ASSERT_TRUE(start_slapd("ldap://127.0.0.1:636/", {636})) << log();
  ca_file_scope trust(dir() + "/ca.pem");
  for (uint32_t type : {0u, 11u}) {
    log_capture capture;
    EXPECT_EQ(ldap_probe(type, "636"), "{0,0} {1,102}");
    std::vector<std::string> want = {secure_attempt(type, "636"), failed(type, "636")};
    EXPECT_EQ(probe_lines(capture.text(), type), want) << capture.text();
  }
}

TEST_F(DirectorySlapd, SilentTlsListenerFailsWithinMaxtest) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(636);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 4), 0);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(ldap_probe(11, "636", 2), "{0,0} {1,102}");
  auto took = std::chrono::steady_clock::now() - begin;
  // The silent listener would hold the handshake for ever: the budget of 2 s ends it. The upper
  // bound only catches a budget not applied.
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::seconds(30)) << "the budget did not end the handshake";
  ::close(s);
}

// The library's default server, named by LDAPURI, when the monitor has no address. libldap reads its
// environment once per process, so the probe runs in a child test process (the same binary) that
// inherits this namespace and the variable.
TEST_F(DirectorySlapd, WithoutAddressTheDefaultServerOfLdapUri) {
  ASSERT_TRUE(start_slapd("ldap://127.0.0.2:389/", {})) << log();
  for (int i = 0; i < 200; ++i) {
    int status = -1;
    kx_test::run_capture({"ldapsearch", "-x", "-LLL", "-H", "ldap://127.0.0.2", "-b", "dc=kx,dc=test", "(cn=probe)"},
                         &status);
    if (status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // This process has no default server configured: the library's own default, the local host,
  // has nothing on 389.
  EXPECT_EQ(run_probe(11, settings({})), "{0,0} {1,102}");

  char exe[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  int status = -1;
  std::string out = kx_test::run_capture(
      {"env", "LDAPURI=ldap://127.0.0.2/", "KX_LDAP_DEFAULT_CHILD=1", exe,
       "--gtest_filter=DirectoryDefaultServer.ChildProbe"},
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

// The child of the test above; skips when run on its own.
TEST(DirectoryDefaultServer, ChildProbe) {
  if (!getenv("KX_LDAP_DEFAULT_CHILD")) GTEST_SKIP() << "runs as the child of WithoutAddressTheDefaultServerOfLdapUri";
  EXPECT_EQ(ldap_default_host(), "127.0.0.2");
  log_capture capture;
  EXPECT_EQ(run_probe(11, settings({})), "{0,1} {2,t}");
  std::vector<std::string> want = {"debug kx7_mon_ldap_probe - attempting LDAP connection LDAP://127.0.0.2:389",
                                   succeeded(11, "127.0.0.2", "389")};
  EXPECT_EQ(probe_lines(capture.text(), 11), want) << capture.text();
}

class DirectoryKdc : public kx_test::kdc_fixture {
 protected:
  void SetUp() override {
    kdc_fixture::SetUp();
    if (HasFatalFailure()) return;
    if (!have_kdc()) GTEST_SKIP() << "krb5-kdc and krb5-admin-server are not installed (scripts/setup.sh)";
    port_ = kx_test::free_port();
    ASSERT_NE(port_, 0);
    ASSERT_NO_FATAL_FAILURE(start_kdc(port_));
    static const uint32_t quick[] = {300, 300, 0};
    mon_set_udp_resend_schedule(quick);
  }
  void TearDown() override {
    mon_set_udp_resend_schedule(nullptr);
    kdc_fixture::TearDown();
  }

  std::string probe(const std::string& account, uint16_t port) {
    return run_probe(10, settings({{"nv/addr", "127.0.0.1"},
                                   {"nv/port", std::to_string(port)},
                                   {"nv/account", account},
                                   {"nv/realm", "KX.TEST"}}));
  }

  uint16_t port_ = 0;
};

TEST_F(DirectoryKdc, KnownAndUnknownPrincipalsPassAndTheKdcUnderstoodBoth) {
  EXPECT_EQ(probe("alice", port_), "{0,1} {2,t}");
  EXPECT_EQ(probe("nobody", port_), "{0,1} {2,t}");
  std::vector<std::string> alice = kdc_requests("alice@KX.TEST"), nobody = kdc_requests("nobody@KX.TEST");
  ASSERT_EQ(alice.size(), 1u) << kdc_log();
  ASSERT_EQ(nobody.size(), 1u) << kdc_log();
  EXPECT_EQ(alice[0].find("CLIENT_NOT_FOUND"), std::string::npos) << alice[0];
  EXPECT_NE(nobody[0].find("CLIENT_NOT_FOUND"), std::string::npos) << nobody[0];
}

TEST_F(DirectoryKdc, PeersThatAreNoKdc) {
  // An echo service returns the request itself: a Kerberos message, but no answer.
  udp_peer echo([](const std::string& request) { return request; });
  EXPECT_EQ(probe("alice", echo.port()), "{0,0} {1,108}");
  EXPECT_EQ(echo.count(), 1);
  udp_peer silent([](const std::string&) { return std::string(); });
  EXPECT_EQ(probe("alice", silent.port()), "{0,0} {1,104}");
  // Sent once, then once after each of the two waits; a busy machine may reach the deadline
  // before the last resend.
  EXPECT_GE(silent.count(), 2);
  EXPECT_LE(silent.count(), 3);
  udp_peer garbage([](const std::string&) { return std::string("\x7E\x03\x30\x01\x00", 5); });
  EXPECT_EQ(probe("alice", garbage.port()), "{0,0} {1,108}");
  // A closed port: refused at once, no answer.
  uint16_t closed = kx_test::free_port();
  EXPECT_EQ(probe("alice", closed), "{0,0} {1,104}");
}

TEST(DirectoryProbe, KerberosSettingsAreAllRequired) {
  const char* keys[] = {"nv/addr", "nv/port", "nv/account", "nv/realm"};
  for (const char* missing : keys) {
    SCOPED_TRACE(missing);
    xml_ptr cfg(xml_new());
    for (const char* k : keys)
      if (k != missing) xml_set_value_at_path(cfg.get(), k, k == keys[1] ? "88" : "x");
    xml_set_value_at_path(cfg.get(), missing, "");  // empty counts as missing
    EXPECT_EQ(run_probe(10, std::move(cfg)), "{0,0} {1,101}");
  }
}

TEST(DirectoryProbe, DebugLinesAreCutAt511Characters) {
  log_capture capture;
  std::string long_text(600, 'x');
  log_debug_printf2("%s-%d", long_text.c_str(), 7);
  log_debug_printf3("%s %d %d %d", "three", 1, 2, 3);
  EXPECT_EQ(capture.text(), "debug " + std::string(511, 'x') + "\ndebug three 1 2 3\n");
}

}  // namespace
