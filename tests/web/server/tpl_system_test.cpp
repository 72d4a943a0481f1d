// The system provider's configuration built-ins over a small store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/cred_store.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/credential_obj.h"
#include "config/group_obj.h"
#include "config/networkscan_obj.h"
#include "config/record_file.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/store_load.h"
#include "config/store_lookup.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "tests/web/server/tpl_test_util.h"
#include "web/server/tpl_list_provider.h"
#include "config/tpl_list_store.h"
#include "web/server/tpl_startup.h"
#include "web/server/tpl_system_provider.h"

namespace {

using kx_test::tpl_eval;

// These ids are repeated as plain text further down, for example 901 in the root group's tree and
// "502" in username(), so a constant cannot change alone.
constexpr int64_t k_admin = 501, k_plain = 502, k_guest = 503, k_root = 900, k_child = 901;

// Builds one configuration object: the type id picks the class through the factory, then the
// parsed XML is attached as its tree. The id and type id go into the tree too, so object and tree
// agree.
config_ref record(uint32_t type_id, int64_t id, const std::string& body) {
  config_ref r(config_create_object(type_id, id));
  EXPECT_NE(r, nullptr) << type_id;
  const std::string text = "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type_id) +
                           "</typeid>" + body + "</r>";
  EXPECT_TRUE(r->attach_tree(xml_parse(text.c_str()), true)) << text;
  return r;
}

// The numbers are bit sets chosen to show masking. 200 is 128 + 64 + 8, so it comes out as 72 once
// cut to 127, and 5 is 4 + 1, so it lacks bit 8. The same map serves the plain user and the guest,
// which leaves the guest flag as the cause of their different results.
const char* const k_map =
    "<accessmap><monitors>255</monitors><site>5</site><stats>200</stats><groups>13</groups></accessmap>";

// Fills the process-wide collections with three accounts, two credentials, a root group with one
// child, and three content generators. The tests run expressions against them through as(), and
// TearDown empties those collections again, so each test starts from the same state.
class TplSystem : public testing::Test {
 protected:
  void SetUp() override {
    auto store = std::make_unique<credstore>();
    credstore_entry* e = nullptr;
    // Only credential 10 is shared. That is what lets loadcreds() list one entry for the plain
    // user and makes credcanapply() differ between 10 and 12.
    ASSERT_EQ(credstore_add(store.get(), &e, 10, k_admin, KX6_CREDENTIAL_SHARED), 0);
    ASSERT_EQ(credstore_add(store.get(), &e, 12, k_plain, 0), 0);
    // The call hands back the store that was current before, which is kept so that TearDown can
    // put it back.
    previous = credstore_set_current(std::move(store));
    const std::string digest = "<digest>0123456789abcdef0123456789abcdef</digest>";
    users.push_back(record(KX6_ADMIN_TYPEID, k_admin, digest + "<nv><ui><name>Admin</name></ui></nv>"));
    users.push_back(record(KX6_USER_TYPEID, k_plain, digest + k_map + "<nv><ui><name>Pat</name></ui></nv>"));
    users.push_back(record(KX6_USER_TYPEID, k_guest, digest + k_map + "<isguest>true</isguest>"));
    for (auto& u : users) cfg_users().insert(u.get());
    // Credential 10 belongs to the administrator and carries the encryption category, while 12
    // belongs to the plain user and has none. The tests expect 12 to be called orphaned although
    // account 502 exists.
    for (auto [id, owner, extra] : {std::tuple{10, k_admin, "<categories><encryption>TRUE</encryption></categories>"},
                                    std::tuple{12, k_plain, ""}}) {
      config_ref c = record(KX6_CREDENTIAL_TYPEID, id,
                            "<parentid>" + std::to_string(owner) + "</parentid><nv><ui><name>cred" +
                                std::to_string(id) + "</name></ui></nv>" + extra);
      cfg_credentials().insert(c.get());
    }
    config_ref root = record(3899998, k_root, "<col><u0>901</u0></col>");
    config_ref child = record(3899997, k_child, "<nv><ui><name>Child &amp; Co</name></ui></nv>");
    // The parent link is made on the objects as well as in the tree, where the root's col element
    // names 901.
    dynamic_cast<kx6_group_obj*>(root.get())->adopt(child.get());
    cfg_containers().insert(root.get());
    cfg_containers().insert(child.get());
    cfg_root_group_id() = k_root;
    // The three generators cover a name with an escaped ampersand, an id containing a quote with
    // no name, and an empty id whose entry must not be offered.
    config_ref cgen = record(3899986, 77,
                             "<generators><g><id>g1</id><name>One &amp; Co</name></g><g><id>g\"2</id></g>"
                             "<g><id></id><name>skipped</name></g></generators>");
    cfg_singleton_set(3899986, cgen.get());
    ctx.add_provider(tpl_list_provider, &lists);
    // Replaces the machine check with a fixed answer, so .credisdc reads true wherever the test
    // runs.
    tpl_startup_facts().domain_controller = [] { return true; };
  }
  void TearDown() override {
    credstore_set_current(std::move(previous));
    cfg_users().clear();
    cfg_credentials().clear();
    cfg_containers().clear();
    cfg_singletons_clear();
    cfg_root_group_id() = 0;
    tpl_startup_facts() = {};
  }
  kx6_user_obj* user(int64_t id) { return dynamic_cast<kx6_user_obj*>(cfg_users().find(id).get()); }
  // Evaluates one expression for the given account, where null stands for no account. The context
  // is new on each call and takes over only cgen_id from ctx. The list store is the fixture's own,
  // so what a load function fills can be read from lists afterwards.
  std::string as(kx6_user_obj* u, const std::string& e, bool* handled = nullptr) {
    tpl_context c;
    c.set_var("cgen_id", ctx.get_var("cgen_id"));
    c.add_provider(tpl_list_provider, &lists);
    c.add_provider(tpl_system_provider, u);
    return tpl_eval(c, e, handled);
  }
  std::unique_ptr<credstore> previous;
  std::vector<config_ref> users;
  tpl_list_store lists;
  tpl_context ctx;
};

TEST_F(TplSystem, AccessRightsPerKindOfAccount) {
  struct row {
    int64_t user;
    const char* expr;
    const char* out;
  } rows[] = {
      {k_plain, "accessrights(\"dashboard\")", "72"},  // stats 200 & 127
      {k_plain, "accessrights(\"ajax\")", "41"},
      {k_plain, "accessrights(\"self\")", "43"},
      {k_plain, "accessrights(\"users\")", "0"},
      {k_plain, "accessrights(\"creds\")", "0"},
      {k_plain, "accessrights(\"devices\")", "127"},
      {k_plain, "accessrights(\"nosuch\")", "0"},
      {k_guest, "accessrights(\"monitors\")", "9"},
      {k_guest, "accessrights(\"stats\")", "8"},
      {k_guest, "accessrights(\"site\")", "0"},
      {k_guest, "accessrights(\"self\")", "9"},
      {k_guest, "accessrights(\"groups\")", "9"},
      {k_admin, "accessrights(\"users\")", "127"},
      {k_admin, "accessrights(\"nosuch\")", "0"},
      {k_plain, "accesscheck(\"monitors\")", "false"},
      {k_plain, "accesscheck(\"monitors\",\"8\")", "true"},
      {k_plain, "accesscheck(\"site\",\"8\")", "false"},
      {k_plain, "accesscheck(\"site\",\"view\")", "true"},
      {k_plain, "accesscheck(\"site\",\"list\")", "false"},
      {0, "accesscheck(\"site\",\"view\")", ""},
      {0, "accessrights(\"site\")", ""},
  };
  // The guest rows fit a mask of 9: 255 gives 9, 200 gives 8 and 13 gives 9. The site value 5
  // would leave 1 under that mask, yet 0 is expected. User 0 becomes a null account, for which
  // both functions give empty text.
  for (const row& r : rows) EXPECT_EQ(as(r.user ? user(r.user) : nullptr, r.expr), r.out) << r.user << " " << r.expr;
}

TEST_F(TplSystem, CredentialsUsersAndValues) {
  struct row {
    const char* expr;
    const char* out;
  } rows[] = {
      {"creddesc(\"0\")", "[ No Credential ]"},
      {"creddesc(\"x1\")", "[ No Credential ]"},
      {"creddesc(\"11\")", "[ Deleted ]"},
      {"creddesc(\"10\")", "cred10"},
      {"creddesc(\"12\")", "cred12 [ Orphaned ]"},
      {"credlabel(\"11\")", "Deleted"},
      {"credlabel(\"10\")", "Owned by Account: Admin"},
      {"credlabel(\"12\")", "Orphaned"},
      {"credisenc(\"10\")", "true"},
      {"credisenc(\"12\")", "false"},
      {"credisenc(\"0\")", "false"},
      {"credcanapply(\"10\")", "true"},
      {"credcanapply(\"12\")", "false"},
      {"username(\"502\")", "Pat"},
      {"username(\"-5\")", ""},
      {".Root_Group_Id", "900"},
      {".strongpw", "true"},
      {".credisdc", "true"},
      {".credavailable", "false"},
      {".monitor_count", "0"},
      {"cgenname(\"G1\")", "One & Co"},
      {"cgenname(\"g\\\"2\")", ""},
      {"cgenname(\"zz\")", "Default Content Generator"},
      {".self.user.isguest", "false"},
  };
  // All rows run as the plain user. Generator ids match without regard to case, and a known
  // generator without a name gives empty text, whereas an unknown id gives the default name.
  for (const row& r : rows) {
    EXPECT_EQ(as(user(k_plain), r.expr), r.out) << r.expr;
  }
  // Starts as true so that the first check shows the evaluation really wrote false.
  bool handled = true;
  as(user(k_plain), ".root_group_ids", &handled);
  EXPECT_FALSE(handled);
  as(user(k_plain), ".root_group_id()", &handled);
  EXPECT_FALSE(handled) << "a variable name is not a function";
  as(user(k_plain), "creddesc", &handled);
  EXPECT_FALSE(handled) << "a function name is not a variable";
  as(nullptr, ".self.user.isguest", &handled);
  EXPECT_FALSE(handled);
  // The load functions print nothing and leave their result in the current list, so each count is
  // read before the next load.
  EXPECT_EQ(as(user(k_plain), "loadcreds()"), "");
  EXPECT_EQ(lists.current_list()->count(), 1u) << "only the shared credential 10 is usable by Pat";
  EXPECT_EQ(as(user(k_guest), "loadusers()"), "");
  EXPECT_EQ(lists.current_list()->count(), 1u) << "a guest may not list users";
  as(user(k_admin), "loadusers()");
  // The guest's count is 1 and the administrator's 4, a difference equal to the three accounts of
  // the fixture.
  EXPECT_EQ(lists.current_list()->count(), 4u);

  // The site settings are added only now, because the .strongpw row above expects the value given
  // when no such record exists.
  config_ref site = record(KX6_SITESETTINGS_TYPEID, 78, "<strongpw>FALSE</strongpw><nv><ui><name>Site</name></ui></nv>");
  cfg_singleton_set(KX6_SITESETTINGS_TYPEID, site.get());
  EXPECT_EQ(as(nullptr, ".strongpw"), "false");
  EXPECT_EQ(as(nullptr, ".instancename"), "Site");
}

TEST_F(TplSystem, ContentGeneratorOptionsByteForByte) {
  // This id matches no generator, so an extra option for it comes first and no other option is
  // marked as selected.
  ctx.set_var("cgen_id", "gone");
  EXPECT_EQ(as(nullptr, "cgenlist()"),
            "<option value=\"gone\">-- Deleted -- Default Content will be generated</option>"
            "<option value=\"\">none - Default Content Generator</option>"
            "<option value=\"g1\">One &amp; Co</option>"
            "<option value=\"g&quot;2\">Unnamed Content Generator</option>");
  ctx.remove_var("cgen_id");
  // The id differs in case from the stored g1. The option is still selected, and its value is
  // written as stored.
  ctx.set_var("cgen_id", "G1");
  EXPECT_EQ(as(nullptr, "cgenlist()"),
            "<option value=\"\">none - Default Content Generator</option>"
            "<option selected value=\"g1\">One &amp; Co</option>"
            "<option value=\"g&quot;2\">Unnamed Content Generator</option>");
}

TEST_F(TplSystem, GroupOptionsByteForByte) {
  MemQ rest;
  config_group_options_html(rest, 1, 0, k_root, 0);
  // Guards the comparison below, which would prove little if the child's options were empty on
  // both sides.
  ASSERT_FALSE(rest.empty()) << "the child group is listed";
  MemQ root_name;
  cfg_containers().find(k_root)->write_property(".grp.nv/ui/name", root_name);
  ASSERT_FALSE(root_name.empty()) << "the root group has its fixed name";
  // The missing space between the value and the word selected is part of the expected bytes.
  const std::string head = "<option value=\"900\"selected >" + root_name.to_string() + "</option>\r\n";
  EXPECT_EQ(as(user(k_plain), "groupoptions(\"900\")"), head + rest.to_string());
  MemQ plain;
  // With the child chosen, the root's option loses its mark, and the child's id goes to the helper
  // instead.
  config_group_options_html(plain, 1, 0, k_child, 0);
  EXPECT_EQ(as(user(k_plain), "groupoptions(\"901\",\"x\")"),
            "<option value=\"900\">" + root_name.to_string() + "</option>\r\n" + plain.to_string());
  // Without a root group there is no separate first option, and the helper's output is the whole
  // answer.
  cfg_root_group_id() = 0;
  MemQ none;
  config_group_options_html(none, 0, 0, 0, 0);
  EXPECT_EQ(as(user(k_plain), "groupoptions()"), none.to_string());
}

}  // namespace

namespace {

TEST_F(TplSystem, ScanCountsFromTheEntryFiles) {
  kx_test::temp_folder dir;
  // The store root is process-wide. It is put back on the last line, and the checks in between are
  // of the kind that lets the test go on, so that line is reached after a mismatch too.
  const std::string previous_root = config_store_root();
  config_set_store_root(dir.path);
  std::filesystem::create_directories(dir.path + "/config/netscan");
  // A null top leaves the outer checkcount out altogether, which is a different case from an outer
  // count of 0.
  auto file = [&](const char* name, int id, const char* top, const char* entry) {
    std::ofstream(dir.path + "/config/netscan/" + name)
        << "<scan><id>" << id << "</id><typeid>3899981</typeid>" << (top ? std::string("<checkcount>") + top + "</checkcount>" : "")
        << "<entry><checkcount>" << entry << "</checkcount></entry></scan>";
  };
  file("11.x", 11, "0", "4");   // counted, not started by hand
  file("12.x", 12, "3", "3");   // counted, started by hand
  file("13.x", 13, nullptr, "0");  // no checks
  file("14.x", 14, "6", "5");   // the two counts disagree
  file("15.txt", 15, nullptr, "9");  // not a scan file
  config_ref scan = record(KX6_NETWORKSCAN_TYPEID, 79,
                           "<entries><e><state>MANUAL</state><file>12</file></e><e><state>auto</state><file>11</file></e>"
                           "</entries>");
  cfg_singleton_set(KX6_NETWORKSCAN_TYPEID, scan.get());
  config_ref device = record(3899973, 950, "");
  cfg_containers().insert(device.get());
  // The 7 is 4 from scan 11 plus 3 from scan 12. Counting scan 14 would add 5 or 6, and the .txt
  // file would add 9. One scan is marked MANUAL and one device exists, which fits the two ones.
  EXPECT_EQ(as(nullptr, ".advert_data"), "7;1;1");
  config_set_store_root(previous_root);
}

}  // namespace

namespace {

// Stands in for the session provider and answers a single name with the id of the session object
// made below. Returning false for other names leaves them to the context's other providers.
bool session_id(char* e, void*, MemQ& out, tpl_context&, int32_t) {
  if (std::string(e) != ".vs.id") return false;
  out.append_str("4343");
  return true;
}

TEST_F(TplSystem, LoadFilterRunsTheOwnersSavedSearch) {
  config_ref session(new kx6_viewstate_obj(4343));
  // A search that starts with every device: the one device container below.
  session->attach_tree(xml_parse("<s><ui><search><devices>true</devices><start>full</start></search></ui></s>"), true);
  // The owner is a field of the session class and not part of the attached tree, so it is set
  // through the cast.
  dynamic_cast<kx6_viewstate_obj*>(session.get())->user_id = k_plain;
  cfg_sessions().insert(session.get());
  config_ref device = record(3899973, 951, "");
  cfg_containers().insert(device.get());
  // Both rounds use the same session and differ only in the account. The list store is new each
  // time, so the second count cannot include rows from the first.
  for (int64_t who : {k_admin, k_plain}) {
    tpl_list_store store;
    tpl_context c;
    c.add_provider(tpl_list_provider, &store);
    c.add_provider(session_id, nullptr);
    c.add_provider(tpl_system_provider, user(who));
    EXPECT_EQ(tpl_eval(c, "loadfilter()"), "");
    EXPECT_EQ(store.current_list()->count(), who == k_plain ? 1u : 0u) << "only the session's owner";
  }
  // TearDown does not empty the sessions, so this test has to do it.
  cfg_sessions().clear();
}

}  // namespace
