#include "base/cred_store.h"
#include "base/dc_restricted.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/credential_obj.h"
#include "config/record_factory.h"
#include "config/user_obj.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int64_t k_admin = 501, k_plain = 502, k_other = 503;

// A store with entries for credentials 10 (owner admin), 11 (owner admin, shared), 12 (owner plain
// user) and 13 (entry naming another owner than the record), and users 501 (admin), 502 (user).
struct CredentialTest : ::testing::Test {
  std::unique_ptr<credstore> previous;
  void SetUp() override {
    auto store = std::make_unique<credstore>();
    credstore_entry* e = nullptr;
    ASSERT_EQ(credstore_add(store.get(), &e, 10, k_admin, 0x1), 0);
    ASSERT_EQ(credstore_set_secret(e, 0, "pw", 2, 7, nullptr), 0);
    ASSERT_EQ(credstore_set_secret(e, 4, "auth", 4, 7, nullptr), 0);
    ASSERT_EQ(credstore_add(store.get(), &e, 11, k_admin, KX6_CREDENTIAL_SHARED | 15), 0);
    ASSERT_EQ(credstore_add(store.get(), &e, 12, k_plain, KX6_CREDENTIAL_SHARED), 0);
    ASSERT_EQ(credstore_add(store.get(), &e, 13, k_other, 0), 0);
    previous = credstore_set_current(std::move(store));
    add_user(k_admin, KX6_ADMIN_TYPEID);
    add_user(k_plain, KX6_USER_TYPEID);
    dc_restricted = false;
  }
  void TearDown() override {
    credstore_set_current(std::move(previous));
    cfg_users().clear();
    dc_restricted = false;
  }
  static void add_user(int64_t id, uint32_t type_id) {
    config_ref u(config_create_object(type_id, id));
    cfg_users().insert(u.get());
  }
  static config_ref load(int64_t id, int64_t owner) {
    config_ref c(config_create_object(KX6_CREDENTIAL_TYPEID, id));
    const std::string body = "<c><id>" + std::to_string(id) + "</id><typeid>3899989</typeid><parentid>" +
                             std::to_string(owner) + "</parentid><nv><ui><name>cred</name></ui></nv></c>";
    EXPECT_TRUE(c->attach_tree(xml_parse(body.c_str()), true));
    return c;
  }
  static kx6_credential_obj& cred(const config_ref& r) { return dynamic_cast<kx6_credential_obj&>(*r); }
  static std::string get(config_obj& c, const char* key) {
    sz_ptr out;
    return c.get_property(key, out) ? out.get() : "<none>";
  }
  static std::string write(config_obj& c, const char* key) {
    MemQ q;
    return c.write_property(key, q) ? q.to_string() : "<none>";
  }
};

}  // namespace

TEST_F(CredentialTest, OrphanedAndUsable) {
  const struct {
    int64_t id, owner;
    bool orphaned;
    bool by_admin, by_plain, by_nobody;
  } cases[] = {
      {10, k_admin, false, true, false, false},  // owner only
      {11, k_admin, false, true, true, true},    // shared
      {12, k_plain, true, false, false, false},  // owner is no administrator: nobody, not even it
      {13, k_admin, true, false, false, false},  // entry names another owner
      {14, k_admin, true, false, false, false},  // no entry
      {10, 0, true, false, false, false},        // no owner
      {10, 999, true, false, false, false},      // owner account missing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " owned by " + std::to_string(c.owner));
    config_ref r = load(c.id, c.owner);
    EXPECT_EQ(cred(r).orphaned(), c.orphaned);
    EXPECT_EQ(cred(r).owner_id(), c.owner);
    EXPECT_EQ(cred(r).usable_by(k_admin), c.by_admin);
    EXPECT_EQ(cred(r).usable_by(k_plain), c.by_plain);
    EXPECT_EQ(cred(r).usable_by(777), c.by_nobody);
    EXPECT_EQ(get(*r, ".cred.orphaned"), c.orphaned ? "true" : "false");
  }
  config_ref r = load(11, k_admin);
  cred(r).set_orphaned();
  EXPECT_FALSE(cred(r).usable_by(k_admin));

  // Without a current store every credential is orphaned.
  auto store = credstore_set_current(nullptr);
  EXPECT_TRUE(cred(load(10, k_admin)).orphaned());
  credstore_set_current(std::move(store));
}

TEST_F(CredentialTest, SecretSlotsAndOptions) {
  config_ref r = load(10, k_admin);
  EXPECT_EQ(get(*r, ".cred.secret0"), "true");
  EXPECT_EQ(write(*r, ".CRED.secret0"), "true");
  EXPECT_EQ(get(*r, ".cred.secret1"), "false");
  EXPECT_EQ(get(*r, ".cred.snmpv3authsecret"), "true");
  EXPECT_EQ(write(*r, ".cred.snmpv3authsecret"), "<none>");  // not a tree path either
  EXPECT_EQ(write(*r, ".cred.snmpv3cred/auth/password"), "true");
  EXPECT_EQ(get(*r, ".cred.snmpv3privsecret"), "false");
  EXPECT_EQ(get(*r, ".cred.options"), "1");
  EXPECT_EQ(get(*r, ".cred.name"), "cred");
  EXPECT_EQ(get(*r, "secret0"), "<none>");

  config_ref shared = load(11, k_admin);
  EXPECT_EQ(get(*shared, ".cred.options"), std::to_string(0x4000 | 15));
  dc_restricted = true;
  EXPECT_EQ(write(*shared, ".cred.options"), std::to_string(0x4000 | 3));
  dc_restricted = false;

  config_ref missing = load(14, k_admin);
  EXPECT_EQ(get(*missing, ".cred.options"), "0");
  EXPECT_EQ(get(*missing, ".cred.secret0"), "false");
}

TEST_F(CredentialTest, RefusedTreesAndSaving) {
  config_ref r = load(10, k_admin);
  const xml_obj* before = r->tree();
  for (const char* body : {"<c><id>10</id><typeid>3899989</typeid></c>",
                           "<c><id>11</id><typeid>3899989</typeid><parentid>501</parentid></c>",
                           "<c><id>10</id><typeid>3899995</typeid><parentid>501</parentid></c>",
                           "<c><id>10</id><typeid>3899989</typeid><parentid>5x</parentid></c>"}) {
    EXPECT_FALSE(r->attach_tree(xml_parse(body), true)) << body;
  }
  EXPECT_EQ(r->tree(), before);
  EXPECT_FALSE(cred(r).orphaned());

  xml_set_value(r->tree(), "dirty", "1");
  xml_set_value(r->tree(), "parentid", "7");
  xml_ptr saved = r->copy_for_save();
  EXPECT_STREQ(xml_get_text(saved.get(), "parentid", ""), "501");
  EXPECT_NE(xml_find_value(saved.get(), "dirty"), nullptr);
}
