#include "base/digest.h"
#include "base/memq.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/user_obj.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

// HA1 values from Python: hashlib.md5(b"alice:kxservice@kestrix:s3cret").hexdigest()
constexpr const char* k_alice_ha1 = "710af976cbd85043596918d5d3d45ff4";
constexpr const char* k_digest_a = "0123456789abcdef0123456789abcdef";
constexpr const char* k_digest_b = "fedcba9876543210fedcba9876543210";

std::string head(int64_t id, uint32_t type_id) {
  return "<id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type_id) + "</typeid>";
}

xml_obj* parse(const std::string& body) { return xml_parse(("<u>" + body + "</u>").c_str()); }

// A user with the given access map (values in area order) and flags.
struct user_holder {
  config_ref ref;
  kx6_user_obj* u = nullptr;
  user_holder(uint32_t type_id, const std::string& body) {
    ref.reset(config_create_object(type_id, 42));
    u = dynamic_cast<kx6_user_obj*>(ref.get());
    EXPECT_NE(u, nullptr);
    EXPECT_TRUE(u->attach_tree(parse(head(42, type_id) + "<digest>" + k_digest_a + "</digest>" + body), true));
  }
};

std::string full_map() {
  std::string m = "<accessmap>";
  for (unsigned i = 0; i < USER_ACCESS_AREAS; ++i)
    m += std::string("<") + user_access_area_name(i) + ">4294967295</" + user_access_area_name(i) + ">";
  return m + "</accessmap>";
}

std::string prop(kx6_user_obj& u, const char* key) {
  sz_ptr out;
  if (!u.get_property(key, out)) return "<none>";
  MemQ q;
  EXPECT_TRUE(u.write_property(key, q));
  EXPECT_EQ(q.to_string(), out.get()) << key;
  return out.get();
}

}  // namespace

TEST(UserAreas, NamesAndAliases) {
  const struct {
    const char* name;
    int index;
  } cases[] = {{"monitors", 0}, {"DEVICES", 0}, {"groups", 0},  {"filters", 0},    {"hierarchy", 0},
               {"alerts", 1},   {"maints", 2},  {"reports", 3}, {"logs", 5},       {"site", 6},
               {"tools", 7},    {"Maps", 8},    {"webr", 8},    {"dashboard", 8},  {"tperiods", 9},
               {"historic", 10}, {"notes", 12}, {"users", 13},  {"creds", 101},    {"self", 102},
               {"ajax", 103},   {"mtemplates", -1}, {"", -1}};
  for (const auto& c : cases) EXPECT_EQ(user_access_area_index(c.name), c.index) << c.name;
  EXPECT_EQ(user_access_area_index(nullptr), -1);
}

// Rights of the three kinds of account over areas and verbs. The user's map grants view+list on
// monitors, everything on alerts, list on stats and view on groups' own slot (never consulted).
TEST(UserRights, TableOfAdministratorUserAndGuest) {
  const std::string map =
      "<accessmap><monitors>9</monitors><alerts>63</alerts><stats>8</stats><groups>63</groups>"
      "<filters>63</filters></accessmap>";
  user_holder admin(KX6_ADMIN_TYPEID, map);
  user_holder user(KX6_USER_TYPEID, map);
  user_holder guest(KX6_USER_TYPEID, map + "<isguest>TRUE</isguest>");
  user_holder full_guest(KX6_USER_TYPEID, full_map() + "<isguest>true</isguest>");
  ASSERT_TRUE(guest.u->is_guest());
  ASSERT_FALSE(user.u->is_guest());

  const struct {
    const char* area;
    const char* verb;
    bool admin, user, guest, full_guest;
  } cases[] = {
      {"monitors", "view", true, true, true, true},
      {"monitors", "list", true, true, true, true},
      {"monitors", "edit", true, false, false, false},
      {"monitors", "add", true, false, false, false},
      {"devices", "list", true, true, true, true},
      {"groups", "edit", true, false, false, false},     // the stored groups mask is not consulted
      {"filters", "delete", true, false, false, false},  // nor the filters mask
      {"alerts", "delete", true, true, false, false},    // guests never reach alerts
      {"alerts", "attrib", true, true, false, false},
      {"alerts", "view", true, true, false, false},
      {"maps", "list", true, true, true, true},  // maps use the stats mask
      {"maps", "view", true, false, false, true},
      {"reports", "view", true, false, false, false},
      {"users", "view", true, false, false, false},
      {"creds", "list", true, false, false, false},
      {"self", "edit", true, true, false, false},  // guests: no edit anywhere
      {"self", "view", true, true, true, true},
      {"self", "add", true, false, false, false},
      {"self", "delete", true, false, false, false},
      {"ajax", "attrib", true, true, false, false},
      {"ajax", "view", true, true, true, true},
      {"nosuch", "view", true, false, false, false},
      {"monitors", "remove", true, false, false, false},
      {"MONITORS", "VIEW", true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.area) + " " + c.verb);
    EXPECT_EQ(admin.u->can(c.area, c.verb), c.admin);
    EXPECT_EQ(user.u->can(c.area, c.verb), c.user);
    EXPECT_EQ(guest.u->can(c.area, c.verb), c.guest);
    EXPECT_EQ(full_guest.u->can(c.area, c.verb), c.full_guest);
  }
  // Masks without verbs: bit 64 is refused in "self" and to guests.
  EXPECT_FALSE(user.u->has_access("self", USER_RIGHT_EXTRA));
  EXPECT_TRUE(user.u->has_access("alerts", USER_RIGHT_VIEW | USER_RIGHT_DELETE));
  EXPECT_FALSE(full_guest.u->has_access("monitors", USER_RIGHT_EXTRA));
  EXPECT_TRUE(admin.u->has_access(nullptr, 1));
  EXPECT_FALSE(user.u->has_access(nullptr, 1));
}

TEST(UserRights, ObjectAreasByTypeId) {
  user_holder user(KX6_USER_TYPEID, "<accessmap><monitors>1</monitors><alerts>1</alerts><site>1</site></accessmap>");
  user_holder admin(KX6_ADMIN_TYPEID, "");
  const struct {
    uint32_t type_id;
    bool user, admin;
  } cases[] = {{0, true, true},        {44, true, true},         {999999, true, true},
               {3899997, true, true},  {3899979, true, true},    // containers: the monitors mask
               {1000003, true, true},  {3899990, true, true},    {3899999, true, true},
               {3899992, false, true}, {3899987, false, true},   {3899989, false, true},
               {3899995, false, true}, {3000007, false, true},   {3899977, false, true},
               {3899982, false, false}, {2000000, false, false}};
  for (const auto& c : cases) {
    config_obj record(7, c.type_id);
    EXPECT_EQ(kx6_user_obj::can_access_object(&record, user.u, USER_RIGHT_VIEW), c.user) << c.type_id;
    EXPECT_EQ(kx6_user_obj::can_access_object(&record, admin.u, USER_RIGHT_VIEW), c.admin) << c.type_id;
  }
  config_obj record(7, 0);
  EXPECT_FALSE(kx6_user_obj::can_access_object(&record, nullptr, 1));
  EXPECT_FALSE(kx6_user_obj::can_access_object(nullptr, admin.u, 1));
}

TEST(UserAttach, PlainPasswordBecomesTheDigest) {
  kx6_user_obj u(42, KX6_USER_TYPEID);
  ASSERT_TRUE(u.attach_tree(parse(head(42, KX6_USER_TYPEID) +
                                  "<nv><ui><name>alice</name></ui></nv><password>s3cret</password>"),
                            true));
  EXPECT_STREQ(u.digest(), k_alice_ha1);
  EXPECT_STREQ(xml_get_text(u.tree(), "digest", ""), k_alice_ha1);
  EXPECT_EQ(xml_find_value(u.tree(), "password"), nullptr);
  EXPECT_STREQ(xml_get_text(u.tree(), "salt", ""), "00000000");
  EXPECT_EQ(u.salt(), 0u);
  EXPECT_TRUE(u.rewrite_pending());
  const std::string d2 = xml_get_text(u.tree(), "digest2", "");
  EXPECT_EQ(d2.size(), 32u);
  EXPECT_EQ(d2.find_first_not_of("0123456789abcdef"), std::string::npos);

  // The saved image keeps the digest, never the password, and carries the record's map and flag.
  xml_ptr saved = u.copy_for_save();
  ASSERT_TRUE(saved);
  EXPECT_STREQ(xml_get_text(saved.get(), "digest", ""), k_alice_ha1);
  EXPECT_EQ(xml_find_value(saved.get(), "password"), nullptr);
  EXPECT_STREQ(xml_get_text(saved.get(), "isguest", ""), "false");
  EXPECT_STREQ(xml_get_text(saved.get(), "accessmap/notes", ""), "0");
  EXPECT_EQ(xml_count_elements(xml_find_child(saved.get(), "accessmap")), 0u);
  EXPECT_EQ(xml_find_child(saved.get(), "accessmap")->count, USER_ACCESS_AREAS);

  // A second record made from the image reads the same digest, and digest2 survives.
  kx6_user_obj again(42, KX6_USER_TYPEID);
  ASSERT_TRUE(again.attach_tree(saved.get(), false));
  EXPECT_STREQ(again.digest(), k_alice_ha1);
  EXPECT_EQ(d2, xml_get_text(again.tree(), "digest2", ""));
  EXPECT_FALSE(again.rewrite_pending());
}

TEST(UserAttach, RefusedTrees) {
  const std::string ok_digest = std::string("<digest>") + k_digest_a + "</digest>";
  const std::string bad[] = {
      head(42, KX6_ADMIN_TYPEID) + ok_digest,          // type id differs from the record's
      head(43, KX6_USER_TYPEID) + ok_digest,           // id differs
      "<typeid>3899995</typeid>" + ok_digest,          // no id
      "<id>42x</id><typeid>3899995</typeid>" + ok_digest,
      "<id>42</id><typeid>3899989</typeid>" + ok_digest,
      head(42, KX6_USER_TYPEID) + "<digest>0123456789ABCDEF0123456789abcdef</digest>",
      head(42, KX6_USER_TYPEID) + "<digest>0123456789abcdef0123456789abcde</digest>",
      head(42, KX6_USER_TYPEID) + "<password>x</password>",  // no name
      head(42, KX6_USER_TYPEID) + "<nv><ui><name>a</name></ui></nv>",  // no password
  };
  kx6_user_obj u(42, KX6_USER_TYPEID);
  ASSERT_TRUE(u.attach_tree(parse(head(42, KX6_USER_TYPEID) + ok_digest), true));
  const xml_obj* before = u.tree();
  for (const std::string& body : bad) {
    EXPECT_FALSE(u.attach_tree(parse(body), true)) << body;  // adopted and freed: ASan checks
    xml_ptr kept(parse(body));
    EXPECT_FALSE(u.attach_tree(kept.get(), false)) << body;
  }
  EXPECT_EQ(u.tree(), before);
  EXPECT_STREQ(u.digest(), k_digest_a);
}

TEST(UserAttach, AccessMapAndNotesFromTools) {
  const struct {
    const char* map;
    uint32_t notes;
  } cases[] = {{"<tools>34</tools>", 15}, {"<tools>32</tools>", 9}, {"<tools>34</tools><notes>1</notes>", 1},
               {"<tools>34</tools><notes></notes>", 0}, {"<tools>2</tools>", 0}, {"<tools>x34</tools>", 0},
               {"<tools>34</tools><notes>bad</notes>", 15}};
  for (const auto& c : cases) {
    user_holder h(KX6_USER_TYPEID, std::string("<accessmap>") + c.map + "</accessmap>");
    EXPECT_EQ(h.u->access_mask(12), c.notes) << c.map;
  }
  user_holder h(KX6_USER_TYPEID, "<accessmap><alerts>99999999999</alerts><site>17</site></accessmap><salt>0xFF</salt>");
  EXPECT_EQ(h.u->access_mask(1), 0u);
  EXPECT_EQ(h.u->access_mask(6), 17u);
  EXPECT_EQ(h.u->salt(), 255u);
}

TEST(UserProperties, SecretsAreNeverGivenOut) {
  user_holder admin(KX6_ADMIN_TYPEID, "<salt>abc</salt><nv><ui><name>root</name></ui></nv>");
  user_holder user(KX6_USER_TYPEID, "<accessmap><alerts>5</alerts></accessmap><isguest>true</isguest>");
  EXPECT_EQ(prop(*admin.u, ".user.accessmap/monitors"), "4294967295");
  EXPECT_EQ(prop(*user.u, ".USER.accessmap/alerts"), "5");
  EXPECT_EQ(prop(*user.u, ".user.accessmap/nosuch"), "4294967295");
  EXPECT_EQ(prop(*user.u, ".user.accessmap/self"), "0");
  EXPECT_EQ(prop(*user.u, ".user.isguest"), "true");
  EXPECT_EQ(prop(*admin.u, ".user.isguest"), "false");
  for (const char* key : {".user.digest", ".user.salt", ".user./digest", ".user.\\salt", ".user.DIGEST"})
    EXPECT_EQ(prop(*admin.u, key), "") << key;
  MD5 md5;
  md5.update(k_digest_a, 32);
  md5.finalize();
  EXPECT_EQ(prop(*admin.u, ".user.digest.md5"), md5.hex_digest());
  EXPECT_EQ(prop(*admin.u, ".user.nv/ui/name"), "root");
  EXPECT_EQ(prop(*admin.u, ".user.name"), "root");
  EXPECT_EQ(prop(*admin.u, "nv/ui/name"), "<none>");
}

TEST(UserRoles, PromoteAndDemote) {
  user_holder h(KX6_USER_TYPEID, "<isguest>true</isguest>");
  kx6_user_obj& u = *h.u;
  u.promote();
  EXPECT_FALSE(u.is_guest());
  EXPECT_STREQ(xml_get_text(u.tree(), "isguest", ""), "false");
  EXPECT_EQ(u.type_id(), KX6_USER_TYPEID);
  u.promote();
  EXPECT_TRUE(u.is_administrator());
  EXPECT_STREQ(xml_get_text(u.tree(), "typeid", ""), "3899996");
  u.promote();
  EXPECT_TRUE(u.is_administrator());
  u.demote();
  EXPECT_EQ(u.type_id(), KX6_USER_TYPEID);
  EXPECT_STREQ(xml_get_text(u.tree(), "typeid", ""), "3899995");
  u.demote();
  EXPECT_TRUE(u.is_guest());
  EXPECT_STREQ(xml_get_text(u.tree(), "isguest", ""), "false");  // follows at save
  xml_ptr saved = u.copy_for_save();
  EXPECT_STREQ(xml_get_text(saved.get(), "isguest", ""), "true");
}

TEST(UserPassword, SetDigestAcceptsOnlyLowerCaseHexAfterLowering) {
  const struct {
    const char* digest;
    bool ok;
  } cases[] = {{k_digest_b, true},
               {"FEDCBA9876543210FEDCBA9876543210", true},
               {"fedcba9876543210fedcba987654321", false},
               {"fedcba9876543210fedcba98765432100", false},
               {"gedcba9876543210fedcba9876543210", false},
               {"fedcba9876543210fedcba987654321 ", false},
               {"", false},
               {nullptr, false}};
  for (const auto& c : cases) {
    user_holder h(KX6_USER_TYPEID, "<salt>10</salt>");
    const std::string d2 = xml_get_text(h.u->tree(), "digest2", "");
    EXPECT_EQ(h.u->set_password_digest(c.digest, false), c.ok) << (c.digest ? c.digest : "null");
    const char* expect = c.ok ? k_digest_b : k_digest_a;
    EXPECT_STREQ(h.u->digest(), expect);
    EXPECT_STREQ(xml_get_text(h.u->tree(), "digest", ""), expect);
    EXPECT_EQ(d2 != xml_get_text(h.u->tree(), "digest2", ""), c.ok);
    EXPECT_EQ(h.u->salt(), 16u);
  }
}

TEST(UserPassword, CredentialKeySurvivesAChangeThatKeepsIt) {
  user_holder h(KX6_USER_TYPEID, "<salt>1234</salt>");
  kx6_user_obj& u = *h.u;
  const uint64_t key = u.credential_key();
  EXPECT_EQ(key, crc64_compute(k_digest_a, 32) - 0x1234u);
  ASSERT_TRUE(u.set_password_digest(k_digest_b, true));
  EXPECT_EQ(u.credential_key(), key);
  char salt[17];
  std::snprintf(salt, sizeof salt, "%llx", static_cast<unsigned long long>(u.salt()));
  EXPECT_STREQ(xml_get_text(u.tree(), "salt", ""), salt);
  // The saved salt reproduces the key.
  kx6_user_obj again(42, KX6_USER_TYPEID);
  ASSERT_TRUE(again.attach_tree(u.copy_for_save().get(), false));
  EXPECT_EQ(again.credential_key(), key);

  ASSERT_TRUE(u.set_password_digest(k_digest_a, false));
  EXPECT_NE(u.credential_key(), key);

  user_holder guest(KX6_USER_TYPEID, "<isguest>true</isguest>");
  EXPECT_FALSE(guest.u->set_password_digest(k_digest_b, true));
  EXPECT_STREQ(guest.u->digest(), k_digest_a);
  EXPECT_TRUE(guest.u->set_password_digest(k_digest_b, false));
}

TEST(UserPreferences, OldColumnListsAreConverted) {
  user_holder h(KX6_USER_TYPEID,
                "<ui><reports><sound>ding</sound><crosslink>1</crosslink>"
                "<detail><cols><c>name</c><c>nosuch</c><c>failures</c><c>state</c></cols></detail>"
                "<noc><boxperrow>100</boxperrow><cols><c>status</c><c>name</c></cols></noc></reports>"
                "<iexpand><default>off</default></iexpand></ui>");
  const xml_obj* ui = xml_find_child(h.u->tree(), "ui");
  EXPECT_STREQ(xml_get_text(ui, "deviceview/layout/fixedsize", ""), "260");
  EXPECT_STREQ(xml_get_text(ui, "iexpand/default", ""), "off");
  EXPECT_STREQ(xml_get_text(ui, "iexpand/monitors/analysis_custsnmp", ""), "off");
  EXPECT_STREQ(xml_get_text(ui, "reports/groups/sound", ""), "ding");
  const xml_obj* detail = xml_find_path(ui, "cols/detail", nullptr, nullptr, false);
  ASSERT_NE(detail, nullptr);
  ASSERT_EQ(xml_count_elements(detail, "c"), 3u);
  EXPECT_STREQ(xml_get_text(xml_find_child(detail, "c", 0), "link", ""), "true");
  EXPECT_STREQ(xml_get_text(xml_find_child(detail, "c", 1), "value", ""), "mon.failures");
  EXPECT_STREQ(xml_get_text(xml_find_child(detail, "c", 2), "width", ""), "5");
  const xml_obj* noc = xml_find_path(ui, "cols/noc", nullptr, nullptr, false);
  EXPECT_STREQ(xml_get_text(noc, "width", ""), "2.00");
  EXPECT_STREQ(xml_get_text(noc, "height", ""), "100");
  EXPECT_STREQ(xml_get_text(xml_find_child(noc, "c", 0), "name", ""), "Last Result");
  EXPECT_EQ(xml_find_value(xml_find_child(noc, "c", 0), "width"), nullptr);

  // Existing lists are normalised, and "dirty" marks are stripped at save.
  user_holder n(KX6_USER_TYPEID,
                "<ui><cols><detail><c><kind>p</kind><value>mon.name</value><width>*</width><dirty>1</dirty></c>"
                "<c><kind>p</kind><value>name</value><name>Monitor Name</name></c></detail></cols></ui>");
  const xml_obj* d = xml_find_path(n.u->tree(), "ui/cols/detail", nullptr, nullptr, false);
  EXPECT_STREQ(xml_get_text(xml_find_child(d, "c", 0), "value", ""), "name");
  EXPECT_STREQ(xml_get_text(xml_find_child(d, "c", 0), "name", ""), "Display Name");
  EXPECT_STREQ(xml_get_text(xml_find_child(d, "c", 0), "width", ""), "10");
  EXPECT_STREQ(xml_get_text(xml_find_child(d, "c", 1), "name", ""), "Display Name");
  xml_ptr saved = n.u->copy_for_save();
  EXPECT_EQ(xml_lookup(saved.get(), "ui/cols/detail/c/dirty"), nullptr);
  EXPECT_NE(xml_lookup(n.u->tree(), "ui/cols/detail/c/dirty"), nullptr);
}

// Account files hold password-equivalent digests: the writer keeps them private, and the saved image
// loads back into the same account.
TEST(UserFile, WrittenPrivateAndReadBack) {
  char dir[] = "/tmp/kx_user_file_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string previous = config_store_root();
  config_set_store_root(dir);
  const mode_t old_mask = ::umask(022);  // what a service would typically run with
  {
    user_holder h(KX6_USER_TYPEID, "<salt>99</salt><nv><ui><name>bob</name></ui></nv>");
    ASSERT_TRUE(config_write_object_file(h.u->copy_for_save(), 42));
    const std::string path = std::string(dir) + "/config/users/42.x";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((std::string(dir) + "/config/users").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    int64_t id = 0;
    uint32_t type_id = 0;
    const char* error = nullptr;
    xml_ptr tree = config_read_object_file(config_record_path(KX6_USER_TYPEID, 42), &id, &type_id, &error);
    ASSERT_TRUE(tree) << (error ? error : "");
    kx6_user_obj again(id, type_id);
    ASSERT_TRUE(again.attach_tree(tree.release(), true));
    EXPECT_EQ(again.credential_key(), h.u->credential_key());
    EXPECT_FALSE(again.rewrite_pending());
  }
  ::umask(old_mask);
  config_set_store_root(previous);
  std::filesystem::remove_all(dir);
}
