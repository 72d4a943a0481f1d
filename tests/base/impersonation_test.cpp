#include "base/dc_restricted.h"
#include "base/impersonation.h"
#include "platform/logon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t user_key = 0xC0FFEE1234ull;
std::atomic<uint32_t> fake_now{1000000};

uint32_t fake_clock() { return fake_now.load(); }

// Credential 1..7 resolve to the owner's key; 8 has no record; 9 an owner without the rights.
int resolver(uint64_t id, uint64_t* key) {
  if (id == 8) return 9;
  if (id == 9) return 4;
  *key = user_key;
  return 0;
}

class Impersonation : public ::testing::Test {
 protected:
  void SetUp() override {
    cred_access_set_owner_resolver(resolver);
    impersonation_set_clock(fake_clock);
    impersonation_cache_sweep(0, 0);
    fake_now += 100000;
  }
  void TearDown() override {
    cred_access_set_owner_resolver(nullptr);
    impersonation_set_clock(nullptr);
    dc_restricted = false;
  }
  credstore_entry* add(uint64_t id, const char* user, const char* password, uint64_t kinds = 0xFF) {
    credstore_entry* e = nullptr;
    EXPECT_EQ(credstore_add(&store_, &e, id, 77, kinds), 0);
    if (user) credstore_set_secret(e, 0, user, static_cast<uint32_t>(strlen(user)), user_key, nullptr);
    if (password) credstore_set_secret(e, 1, password, static_cast<uint32_t>(strlen(password)), user_key, nullptr);
    return e;
  }
  credstore store_;
};

}  // namespace

TEST_F(Impersonation, OpenAnswersItsCodes) {
  add(1, "u", "p");
  add(8, "u", "p");
  add(9, "u", "p");
  {
    cred_access a;
    EXPECT_EQ(a.open(1, nullptr), 10);
    EXPECT_EQ(a.open(5, &store_), 5);
    EXPECT_EQ(a.open(8, &store_), 9);
    EXPECT_EQ(a.open(9, &store_), 4);
    EXPECT_FALSE(a.is_open());
    EXPECT_EQ(a.open(1, &store_), 0);
    EXPECT_TRUE(a.is_open());
    EXPECT_EQ(a.allowed_kinds(), 0xFFu);
    EXPECT_EQ(a.open(1, &store_), 2);
  }
  cred_access_set_owner_resolver(nullptr);
  cred_access none;
  EXPECT_EQ(none.open(1, &store_), 9);
  cred_access_set_owner_resolver(resolver);
  dc_restricted = true;
  cred_access dc;
  EXPECT_EQ(dc.open(1, &store_), 0);
  EXPECT_EQ(dc.allowed_kinds(), 0xF3u);
}

TEST_F(Impersonation, SplitsDomainAndUserNames) {
  struct Case { const char* stored; bool local; bool has_domain; std::string domain, user; };
  const std::string host = platform::computer_name();
  const Case cases[] = {
      {"alice@corp.example", false, false, "", "alice@corp.example"},
      {"CORP\\bob", false, true, "CORP", "bob"},
      {"CORP\\bob\\x", false, true, "CORP", "bob\\x"},
      {"carol", false, true, ".", "carol"},
      {"carol", true, true, host, "carol"},
      {"\\dave", true, true, "", "dave"},
  };
  uint64_t id = 1;
  for (const Case& c : cases) {
    add(id, c.stored, "pw");
    cred_access a;
    ASSERT_EQ(a.open(id, &store_), 0);
    a.set_read_kind(1);
    secret_text d, u, p;
    ASSERT_EQ(a.get_domain_user_password(d, u, p, c.local), 0) << c.stored;
    EXPECT_EQ(d.held(), c.has_domain) << c.stored;
    if (c.has_domain) {
      EXPECT_EQ(d.view(), c.domain) << c.stored;
    }
    EXPECT_EQ(u.view(), c.user) << c.stored;
    EXPECT_EQ(p.view(), "pw");
    ++id;
  }
  secret_text ut, pt;
  cred_access a;
  ASSERT_EQ(a.open(2, &store_), 0);
  a.set_read_kind(1);
  ASSERT_TRUE(a.get_user_and_password_text(ut, pt));
  EXPECT_EQ(ut.view(), "CORP\\bob");
  cred_access b;
  ASSERT_EQ(b.open(4, &store_), 0);
  b.set_read_kind(1);
  ASSERT_TRUE(b.get_user_and_password_text(ut, pt));
  EXPECT_EQ(ut.view(), "carol");
}

TEST_F(Impersonation, ReadsAnswerTheirCodesAndLeaveNothingOnFailure) {
  add(1, "u", "p", 1);
  add(2, nullptr, "p");
  add(3, "u", nullptr);
  secret_text u, p;
  cred_access closed;
  EXPECT_EQ(closed.get_user_password(u, p), 1);
  EXPECT_EQ(cred_secret_read_one(closed, p), 1);
  cred_access no_user, no_pw, ok;
  ASSERT_EQ(no_user.open(2, &store_), 0);
  ASSERT_EQ(no_pw.open(3, &store_), 0);
  ASSERT_EQ(ok.open(1, &store_), 0);
  EXPECT_EQ(no_user.get_user_password(u, p), 6);
  EXPECT_EQ(no_pw.get_user_password(u, p), 7);
  EXPECT_EQ(cred_secret_read_one(no_pw, p), 7);
  ok.set_read_kind(2);  // not allowed
  EXPECT_EQ(ok.get_user_password(u, p), 11);
  EXPECT_FALSE(u.held());
  EXPECT_FALSE(p.held());
  EXPECT_EQ(cred_secret_read_one(ok, p), 11);
  // The logon text read keeps its failure's code in the view for the caller.
  EXPECT_EQ(ok.error(), 0);
  EXPECT_FALSE(ok.get_user_and_password_text(u, p));
  EXPECT_EQ(ok.error(), 11);
  EXPECT_FALSE(no_pw.get_user_and_password_text(u, p));
  EXPECT_EQ(no_pw.error(), 7);
  ok.set_read_kind(1);
  ASSERT_EQ(cred_secret_read_one(ok, p), 0);
  EXPECT_EQ(p.view(), "p");

  char a[] = "abc", b[] = "";
  cred_wipe_strings(a, b, nullptr);
  EXPECT_EQ(std::string(a), "\xFF\xFF\xFF");
}

TEST_F(Impersonation, TwoThreadsShareOneLogon) {
  add(1, "CORP\\svc", "pw");
  uint64_t before = impersonation_logons_made();
  std::vector<std::thread> threads;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      cred_access a;
      ASSERT_EQ(a.open(1, &store_), 0);
      impersonation_guard g;
      uint32_t err = 0;
      if (impersonation_begin(g, a, err)) {
        const logon_token* t = impersonation_current();
        EXPECT_NE(t, nullptr);
        if (t) {
          EXPECT_EQ(t->user.view(), "svc");
          EXPECT_EQ(t->domain.view(), "CORP");
        }
        ++succeeded;
        impersonation_end(g);
        EXPECT_EQ(impersonation_current(), nullptr);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), 2);
  EXPECT_EQ(impersonation_logons_made() - before, 1u);
}

TEST_F(Impersonation, RequiresKind4AndCachesFailuresForAMinute) {
  add(1, "u", "p", 1);      // no impersonation kind
  add(2, nullptr, "p");     // cannot be read: the logon fails
  cred_access a;
  ASSERT_EQ(a.open(1, &store_), 0);
  a.set_read_kind(1);
  impersonation_guard g;
  uint32_t err = 0;
  EXPECT_FALSE(impersonation_begin(g, a, err));
  EXPECT_EQ(a.read_kind(), 0u);

  uint64_t before = impersonation_logons_made();
  cred_access b;
  ASSERT_EQ(b.open(2, &store_), 0);
  EXPECT_FALSE(impersonation_begin(g, b, err));
  EXPECT_EQ(err, 6u);
  err = 0;
  fake_now += 30;
  EXPECT_FALSE(impersonation_begin(g, b, err));  // cached: no new logon, no error
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(impersonation_logons_made() - before, 1u);
  fake_now += 31;
  EXPECT_FALSE(impersonation_begin(g, b, err));  // the failure expired: tried again
  EXPECT_EQ(err, 6u);
  EXPECT_EQ(impersonation_logons_made() - before, 2u);
}

TEST_F(Impersonation, SweepAndForgetDropCachedLogons) {
  add(1, "u", "p");
  auto begin_once = [&] {
    cred_access a;
    EXPECT_EQ(a.open(1, &store_), 0);
    impersonation_guard g;
    uint32_t err = 0;
    EXPECT_TRUE(impersonation_begin(g, a, err));
  };
  uint64_t before = impersonation_logons_made();
  begin_once();
  fake_now += 100;
  impersonation_cache_sweep(900, 14400);
  begin_once();
  EXPECT_EQ(impersonation_logons_made() - before, 1u);  // still cached
  fake_now += 901;
  impersonation_cache_sweep(900, 14400);  // idle too long
  begin_once();
  EXPECT_EQ(impersonation_logons_made() - before, 2u);
  impersonation_cache_forget(1);
  begin_once();
  EXPECT_EQ(impersonation_logons_made() - before, 3u);

  // A thread still using a swept logon keeps it.
  cred_access a;
  ASSERT_EQ(a.open(1, &store_), 0);
  impersonation_guard g;
  uint32_t err = 0;
  ASSERT_TRUE(impersonation_begin(g, a, err));
  impersonation_cache_sweep(0, 0);
  ASSERT_NE(impersonation_current(), nullptr);
  EXPECT_EQ(impersonation_current()->password.view(), "p");
}
