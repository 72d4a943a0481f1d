// The credential logon of probes and actions over a test store: records and users in the
// registries, secrets in the current credential store, the owner lookup of the records.
#include "base/cred_store.h"
#include "base/dc_restricted.h"
#include "base/impersonation.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/credential_logon.h"
#include "config/credential_obj.h"
#include "config/record_factory.h"
#include "config/user_obj.h"
#include "platform/logon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr int64_t k_admin = 601;
constexpr uint64_t all_kinds = 0xFF;

struct CredentialLogon : ::testing::Test {
  std::unique_ptr<credstore> previous;
  credstore* store = nullptr;
  uint64_t key = 0;

  void SetUp() override {
    auto s = std::make_unique<credstore>();
    store = s.get();
    previous = credstore_set_current(std::move(s));
    config_ref u(config_create_object(KX6_ADMIN_TYPEID, k_admin));
    cfg_users().insert(u.get());
    key = dynamic_cast<kx6_user_obj&>(*u).credential_key();
    credential_logon_install_owner_resolver();
    impersonation_cache_sweep(0, 0);
    dc_restricted = false;
  }
  void TearDown() override {
    credstore_set_current(std::move(previous));
    cfg_credentials().clear();
    cfg_users().clear();
    cred_access_set_owner_resolver(nullptr);
    impersonation_cache_sweep(0, 0);
    dc_restricted = false;
  }
  // A credential record owned by `owner` and, with `in_store`, its store entry with these secrets.
  void add(int64_t id, const char* user, const char* password, uint64_t kinds = all_kinds, int64_t owner = k_admin,
           bool in_store = true) {
    config_ref c(config_create_object(KX6_CREDENTIAL_TYPEID, id));
    if (in_store) {
      credstore_entry* e = nullptr;
      ASSERT_EQ(credstore_add(store, &e, uint64_t(id), uint64_t(owner), kinds), 0);
      if (user) credstore_set_secret(e, 0, user, uint32_t(strlen(user)), key, nullptr);
      if (password) credstore_set_secret(e, 1, password, uint32_t(strlen(password)), key, nullptr);
    }
    const std::string body = "<c><id>" + std::to_string(id) + "</id><typeid>3899989</typeid><parentid>" +
                             std::to_string(owner) + "</parentid></c>";
    ASSERT_TRUE(c->attach_tree(xml_parse(body.c_str()), true));
    cfg_credentials().insert(c.get());
  }
};

}  // namespace

TEST_F(CredentialLogon, DomainSplitOfTheAccount) {
  const std::string host = platform::computer_name();
  const struct {
    const char* stored;
    bool has_domain;
    std::string domain, account;
    std::string process_domain;  // credential_logon_process_account
  } cases[] = {
      {"alice@corp.example", false, "", "alice@corp.example", ""},
      {"CORP\\bob", true, "CORP", "bob", "CORP"},
      {"CORP\\bob\\x", true, "CORP", "bob\\x", "CORP"},
      {"carol", false, "", "carol", host},
      {".\\dave", true, ".", "dave", host},
      {"\\erin", true, "", "erin", ""},
  };
  int64_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    add(id, c.stored, "pw");
    credential_logon logon(static_cast<uint64_t>(id++));
    int32_t code = -1;
    ASSERT_TRUE(logon.load(code));
    secret_text account, password, domain;
    ASSERT_TRUE(logon.get_secrets(code, credential_kind_logon, &account, &password, &domain, nullptr));
    EXPECT_EQ(domain.held(), c.has_domain);
    EXPECT_EQ(domain.view(), c.domain);
    EXPECT_EQ(account.view(), c.account);
    EXPECT_EQ(password.view(), "pw");
    // Without the domain wanted the account stays whole.
    ASSERT_TRUE(logon.get_secrets(code, credential_kind_logon, &account, nullptr, nullptr, nullptr));
    EXPECT_EQ(account.view(), c.stored);
    ASSERT_TRUE(credential_logon_process_account(logon, account, password, domain));
    EXPECT_TRUE(domain.held());
    EXPECT_EQ(domain.view(), c.process_domain);
    EXPECT_EQ(account.view(), c.account);
  }
}

TEST_F(CredentialLogon, LoadImpersonateAndCheckCodes) {
  add(20, "u", "p");                                             // usable
  add(21, "u", "p", all_kinds, 999);                             // owner deleted
  add(22, "u", "p", all_kinds, k_admin, false);                  // record without store entry
  add(23, "u", nullptr);                                         // no password
  add(24, nullptr, "p");                                         // no account
  add(25, "u", "p", all_kinds & ~credential_kind_logon);         // not for logons
  add(26, "u", "p", all_kinds & ~credential_kind_process);       // not for processes
  const struct {
    uint64_t id;
    bool dc;
    int32_t load, impersonate, check;
  } cases[] = {
      {0, false, 0, 0, 0},
      {20, false, 0, 0, 0},
      {21, false, 145, 145, 145},
      {22, false, 0, 147, 147},
      {23, false, 0, 149, 149},
      {24, false, 0, 148, 148},
      {25, false, 0, 154, 0},
      {26, false, 0, 0, 155},
      {99, false, 0, 147, 147},  // no record and no entry
      // On a domain controller no credential logs on or starts a process.
      {20, true, 0, 154, 155},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + (c.dc ? " on a domain controller" : ""));
    dc_restricted = c.dc;
    int32_t code = -1;
    {
      credential_logon logon(c.id);
      EXPECT_EQ(logon.load(code), c.load == 0);
      EXPECT_EQ(code, c.load);
    }
    {
      credential_logon logon(c.id);
      uint32_t win_error = 1;
      bool is_win_error = true;
      EXPECT_EQ(logon.impersonate(code, win_error, is_win_error), c.impersonate == 0);
      EXPECT_EQ(code, c.impersonate);
      EXPECT_FALSE(is_win_error);
      EXPECT_EQ(impersonation_current() != nullptr, c.impersonate == 0 && c.id != 0);
      logon.reset();
      EXPECT_EQ(impersonation_current(), nullptr);
    }
    {
      credential_logon logon(c.id);
      bool tried = false;
      EXPECT_EQ(logon.check_secrets(code, tried), c.check == 0);
      EXPECT_EQ(code, c.check);
      EXPECT_EQ(tried, c.id != 0);
      // Opened already: false without a code.
      if (c.check == 0 && c.id != 0) {
        EXPECT_FALSE(logon.check_secrets(code, tried));
        EXPECT_EQ(code, 0);
      }
    }
  }
}

TEST_F(CredentialLogon, NoDatabaseGives144) {
  add(30, "u", "p");
  auto saved = credstore_set_current(nullptr);
  credential_logon logon(30);
  int32_t code = 0;
  EXPECT_FALSE(logon.load(code));
  EXPECT_EQ(code, 144);
  credstore_set_current(std::move(saved));
}

TEST_F(CredentialLogon, SelectReadsTheUseEntryOnce) {
  xml_ptr cred(xml_parse("<cred><monitoring>20</monitoring><alerting>-7</alerting></cred>"));
  xml_ptr junk(xml_parse("<cred><alerting>12x</alerting></cred>"));
  credential_logon a, b, c, d;
  EXPECT_TRUE(a.select(cred.get(), true));
  EXPECT_EQ(a.id(), 20u);
  EXPECT_FALSE(a.select(cred.get(), false));  // chosen already
  EXPECT_EQ(a.id(), 20u);
  EXPECT_TRUE(b.select(cred.get(), false));
  EXPECT_EQ(b.id(), uint64_t(-7));
  EXPECT_TRUE(c.select(junk.get(), false));
  EXPECT_EQ(c.id(), 0u);
  EXPECT_TRUE(d.select(nullptr, false));
  EXPECT_EQ(d.id(), 0u);
  a.reset();
  EXPECT_EQ(a.id(), 0u);  // reset forgets the choice
}

TEST_F(CredentialLogon, LogonFailureCodes) {
  const struct {
    uint32_t error;
    int32_t code;
  } cases[] = {{1326, 219}, {1327, 220}, {1328, 220}, {1329, 221}, {1330, 222}, {1331, 223}, {0, 219}};
  for (const auto& c : cases) EXPECT_EQ(credential_logon_failure_code(c.error), c.code) << c.error;
}
