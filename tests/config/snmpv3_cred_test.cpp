// SNMPv3 credentials loaded from stored credential records, and the version choice of a request.
#include <gtest/gtest.h>

#include <string>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "config/collection.h"
#include "config/credential_obj.h"
#include "config/record_factory.h"
#include "config/snmpv3_cred.h"
#include "config/user_obj.h"

namespace {

// Checks that an SNMPv3 credential is put together from two places: the secrets in the credential
// store and the methods and flags in the credential record of the same id. The fixture fills both
// for ids 40 to 42, each with a different outcome, and gives id 43 a record alone. The tests then
// call load directly, or through snmp_request_apply_version, which loads into the request's v3
// member. Store, resolver and record collections are global, so TearDown puts them back.
constexpr int64_t k_owner = 601;
constexpr uint64_t k_key = 0x1234;

// Gives the same key for any owner. It has to be the key that add() stores the secrets with, or
// load could not read them back.
int resolver(uint64_t, uint64_t* key) {
  *key = k_key;
  return 0;
}

struct Snmpv3Cred : ::testing::Test {
  std::unique_ptr<credstore> previous;
  void SetUp() override {
    auto store = std::make_unique<credstore>();
    add(store.get(), 40, snmpv3_cred_kind, {"alice", "authpass1", "privpass1"});
    add(store.get(), 41, snmpv3_cred_kind, {"bob", "authpass2", nullptr});  // no priv slot
    add(store.get(), 42, 0x1, {"carol", "a", "p"});                          // not an SNMPv3 credential
    previous = credstore_set_current(std::move(store));
    cred_access_set_owner_resolver(resolver);
    // The credentials name this user as their parent and the store entries name it as their owner,
    // so it is registered before the records are made.
    config_ref u(config_create_object(KX6_ADMIN_TYPEID, k_owner));
    cfg_users().insert(u.get());
    record(40, "<context>ctx</context><auth><method>sha1</method><passaskey>true</passaskey></auth>"
               "<priv><method>aes128</method><passaskey>false</passaskey></priv>");
    record(41, "<auth><method>md5</method></auth><priv><method>des56</method></priv>");
    record(42, "<auth><method>md5</method></auth>");
    record(43, "");  // a record without a store entry
  }
  void TearDown() override {
    for (int64_t id : {40, 41, 42, 43}) cfg_credentials().remove(id);
    cfg_users().clear();
    cred_access_set_owner_resolver(nullptr);
    credstore_set_current(std::move(previous));
  }
  static void add(credstore* store, uint64_t id, uint64_t kinds, std::initializer_list<const char*> secrets) {
    credstore_entry* e = nullptr;
    ASSERT_EQ(credstore_add(store, &e, id, k_owner, kinds), 0);
    // Slots 3, 4 and 5 hold the user name, the authentication secret and the privacy secret. The
    // slot number moves on for a null as well, so bob has slots 3 and 4 and an empty slot 5, not
    // shifted secrets.
    uint32_t slot = 3;
    for (const char* s : secrets) {
      if (s) {
        ASSERT_EQ(credstore_set_secret(e, slot, s, uint32_t(strlen(s)), k_key, nullptr), 0);
      }
      ++slot;
    }
  }
  static void record(int64_t id, const std::string& snmpv3) {
    config_ref c(config_create_object(KX6_CREDENTIAL_TYPEID, id));
    const std::string body = "<c><id>" + std::to_string(id) + "</id><typeid>3899989</typeid><parentid>" +
                             std::to_string(k_owner) + "</parentid><nv><ui><name>c</name></ui><snmpv3cred>" + snmpv3 +
                             "</snmpv3cred></nv></c>";
    ASSERT_TRUE(c->attach_tree(xml_parse(body.c_str()), true));
    cfg_credentials().insert(c.get());
  }
};

TEST_F(Snmpv3Cred, load_fills_user_context_methods_and_flags) {
  snmpv3_cred c;
  // Both methods start at 2 and record 40 loads as 1 and 1, so the later checks cannot pass on the
  // defaults.
  EXPECT_EQ(c.auth_method, 2u);
  EXPECT_EQ(c.priv_method, 2u);
  ASSERT_TRUE(c.load(40));
  EXPECT_EQ(c.user().view(), "alice");
  EXPECT_EQ(c.context(), "ctx");
  EXPECT_EQ(c.auth_key().view(), "authpass1");
  EXPECT_EQ(c.priv_key().view(), "privpass1");
  EXPECT_EQ(c.auth_method, 1u);
  EXPECT_EQ(c.priv_method, 1u);
  EXPECT_EQ(c.auth_pass_is_key, 1);
  EXPECT_EQ(c.priv_pass_is_key, 0);

  // Missing slot, wrong kind, no store entry, no record: nothing changes.
  for (int64_t id : {41, 42, 43, 44}) EXPECT_FALSE(c.load(id)) << id;
  // Entry 41 does hold a user name, bob. Still finding alice here shows that load writes nothing
  // until it has all the parts.
  EXPECT_EQ(c.user().view(), "alice");
  EXPECT_EQ(c.auth_method, 1u);
}

TEST_F(Snmpv3Cred, version_choice) {
  auto r = snmp_request_new();
  // Versions 1 and 2 need no credential, so id 0 is accepted. An unknown version or a null one
  // gives 0 even with a credential that loads.
  EXPECT_EQ(snmp_request_apply_version(r.get(), "1", 0), 1);
  EXPECT_EQ(snmp_request_apply_version(r.get(), "2", 0), 1);
  EXPECT_EQ(snmp_request_apply_version(r.get(), "4", 40), 0);
  EXPECT_EQ(snmp_request_apply_version(r.get(), nullptr, 40), 0);
  // Version 3 fails with two different codes: 341 when no credential is named, and 106 below when
  // the named one does not load.
  EXPECT_EQ(snmp_request_apply_version(r.get(), "3", 0), 341);
  EXPECT_FALSE(r->v3.user().held());
  EXPECT_EQ(snmp_request_apply_version(r.get(), "3", 40), 1);
  EXPECT_EQ(r->v3.user().view(), "alice");
  EXPECT_EQ(snmp_request_apply_version(r.get(), "3", 41), 106);
  EXPECT_EQ(r->v3.user().view(), "alice");  // the previous credential stays
  EXPECT_EQ(r->version, 0u);                // the caller sets the version
}

}  // namespace
