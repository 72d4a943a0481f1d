// The RADIUS probe against freeradius, started from a copy of the installed configuration in a
// network namespace of the test's own (so port 1812 is free). The server's answers are also read
// directly, so an Accept and a Reject are told apart: the probe passes on both by design, and only
// the direct reading shows that the password hiding and the Message-Authenticator are what a real
// server expects. Skips where namespaces or freeradius are not available.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "harness/daemon_fixture.h"
#include "harness/freeradius_raddb.h"
#include "monitors/probe_support.h"
#include "monitors/probe_table.h"
#include "monitors/radius.h"
#include "probe_test_util.h"

using namespace kx_probe_test;

namespace {

constexpr const char* kSecret = "kx-shared-secret";
constexpr const char* kLongPassword = "a-password-of-three-blocks-0123456789abcdef";  // 43 bytes
constexpr uint64_t kOwnerKey = 0x5EC12E7ull;

int resolve_owner(uint64_t, uint64_t* key) {
  *key = kOwnerKey;
  return 0;
}

// One Access-Request straight to the server on 127.0.0.1:1812. Answers radius_check_answer's
// verdict (1 verified, 0 bad authenticator, -1 not an answer) with the answer's code, or -2 when
// nothing came within wait_ms.
int ask(const std::string& user, const std::string& password, const std::string& secret, int& code,
        int wait_ms = 300) {
  code = 0;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -2;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(1812);
  uint8_t auth[16];
  int verdict = -2;
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::getrandom(auth, sizeof auth, 0) == sizeof auth) {
    uint8_t id = radius_next_identifier();
    std::string q = radius_access_request(id, auth, user, password, secret, htonl(INADDR_LOOPBACK));
    pollfd p{s, POLLIN, 0};
    char b[4096];
    ssize_t n;
    if (::send(s, q.data(), q.size(), 0) == ssize_t(q.size()) && ::poll(&p, 1, wait_ms) > 0 &&
        (n = ::recv(s, b, sizeof b, 0)) > 0)
      verdict = radius_check_answer(std::string(b, size_t(n)), id, auth, secret, code);
  }
  ::close(s);
  return verdict;
}

class FreeRadius : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (HasFatalFailure()) return;
    if (!kx_test::have_program("freeradius") || !std::filesystem::exists("/etc/freeradius/3.0/radiusd.conf"))
      GTEST_SKIP() << "freeradius is not installed (scripts/setup.sh)";
    std::string why;
    if (!enter_own_network(why)) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(configure());
    int code = 0;
    bool ready = start({"freeradius", "-X", "-d", raddb_}, [&] { return ask("alice", "wonderland", kSecret, code, 50) != -2; });
    ASSERT_TRUE(ready) << log();

    cred_access_set_owner_resolver(resolve_owner);
    auto store = std::make_unique<credstore>();
    store_ = store.get();
    previous_ = credstore_set_current(std::move(store));
    have_store_ = true;
    static const uint32_t quick[] = {100, 100, 0};
    mon_set_udp_resend_schedule(quick);
  }
  void TearDown() override {
    mon_set_udp_resend_schedule(nullptr);
    if (have_store_) {
      credstore_set_current(std::move(previous_));
      cred_access_set_owner_resolver(nullptr);
    }
    daemon_fixture::TearDown();
  }

  // The installed configuration, changed where the test needs it: one client, two users.
  void configure() {
    raddb_ = kx_test::freeradius_raddb(dir(), kSecret,
                                       std::string("alice\tCleartext-Password := \"wonderland\"\n") +
                                           "bob\tCleartext-Password := \"" + kLongPassword + "\"\n");
    ASSERT_FALSE(raddb_.empty());
  }

  void add(uint64_t id, const char* user, const char* password, const char* secret) {
    credstore_entry* e = nullptr;
    ASSERT_EQ(credstore_add(store_, &e, id, 77, 0x42), 0);
    const char* v[3] = {user, password, secret};
    for (uint32_t i = 0; i < 3; ++i) credstore_set_secret(e, i, v[i], uint32_t(strlen(v[i])), kOwnerKey, nullptr);
  }
  std::string probe(uint64_t cred) {
    xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", "1812"}, {"nv/cred/monitoring", std::to_string(cred)}});
    monitor_result_buffer r = stale_buffer();
    EXPECT_EQ(probe_for_type(25)(cfg, 5, r), nullptr);
    return entries(r);
  }

  std::string raddb_;
  credstore* store_ = nullptr;
  std::unique_ptr<credstore> previous_;
  bool have_store_ = false;
};

TEST_F(FreeRadius, AcceptAndRejectAsTheServerSaysThem) {
  struct {
    const char* user;
    const char* password;
    int code;  // 2 Access-Accept, 3 Access-Reject
  } table[] = {
      {"alice", "wonderland", 2},
      {"alice", "looking-glass", 3},
      {"alice", "", 3},
      {"bob", kLongPassword, 2},  // three hidden blocks chained
      {"bob", "a-password-of-three-blocks-0123456789abcdeX", 3},
      {"carol", "wonderland", 3},
  };
  for (auto& t : table) {
    int code = 0;
    EXPECT_EQ(ask(t.user, t.password, kSecret, code), 1) << t.user << "/" << t.password;
    EXPECT_EQ(code, t.code) << t.user << "/" << t.password;
  }
}

TEST_F(FreeRadius, ProbePassesOnAcceptAndOnReject) {
  add(1, "alice", "wonderland", kSecret);
  add(2, "alice", "looking-glass", kSecret);
  add(3, "bob", kLongPassword, kSecret);
  // A Reject is a working server's answer: the monitor watches the server, not the account.
  EXPECT_EQ(probe(1), "{0,1} {2,t}");
  EXPECT_EQ(probe(2), "{0,1} {2,t}");
  EXPECT_EQ(probe(3), "{0,1} {2,t}");
  std::string l = log();
  EXPECT_NE(l.find("Sent Access-Accept"), std::string::npos) << l;
  EXPECT_NE(l.find("Sent Access-Reject"), std::string::npos) << l;
}

TEST_F(FreeRadius, WrongSharedSecretFails) {
  add(1, "alice", "wonderland", "not-the-secret");
  // The server drops a request whose Message-Authenticator does not verify, so the probe hears
  // nothing and times out; it never passes.
  EXPECT_EQ(probe(1), "{0,0} {1,104}");
  int code = 0;
  EXPECT_EQ(ask("alice", "wonderland", "not-the-secret", code), -2);
  std::string l = log();
  EXPECT_NE(l.find("invalid Message-Authenticator"), std::string::npos) << l;
}

}  // namespace
