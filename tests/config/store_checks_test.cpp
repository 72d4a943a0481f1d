// Cross-checks, monitor re-ordering, store lookups, the settings upgrade and config.xml reading.
#include <gtest/gtest.h>

#include "config/config_xml.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/settings_upgrade.h"
#include "config/singletons.h"
#include "config/store_init.h"
#include "config/store_lookup.h"
#include "config/type_ids.h"
#include "store_test_support.h"

namespace T = config_typeid;

namespace {

// Builds small stores in memory from XML text and runs the start-up checks, lookups, upgrade steps
// and config.xml reader on them. add() puts a record into one of the global registries, and the
// functions under test find it there by id. Findings come back as lines in a MemQ, as changed
// records in memory, or as files below the fixture's root. SettingsUpgrade first runs the store's
// start-up, because the upgrade tests read singleton files back from disk.
class StoreChecks : public kx_test::store_fixture {
 protected:
  // A record of the factory's class from XML text, put into `registry`.
  config_obj* add(config_obj_collection& registry, const std::string& xml) {
    // The tree belongs to this pointer until release() hands it to attach_tree.
    xml_ptr tree(xml_parse(xml.c_str()));
    EXPECT_TRUE(tree) << xml;
    const int64_t id = xml_get_int64(tree.get(), "id", 0);
    const uint32_t type = static_cast<uint32_t>(xml_get_int64(tree.get(), "typeid", 0));
    // The id and type come from the text itself, so object and tree agree. A todisk_report is made
    // as a plain config_obj; other types go through the factory.
    config_ref r(type == T::todisk_report ? new config_obj(id, type) : config_create_object(type, id));
    EXPECT_TRUE(r && r->attach_tree(tree.release(), true)) << xml;
    registry.insert(r.get());
    // The caller gets a bare pointer, good for as long as the registry holds the record.
    return r.get();
  }
};

TEST_F(StoreChecks, BrokenReferencesAreReportedAndAlertsKeepTheirOwnProfile) {
  add(cfg_monitors(), "<m><id>1</id><typeid>5</typeid>" + kx_test::monitor_fields + "</m>");
  add(cfg_containers(), "<g><id>2</id><typeid>3899997</typeid></g>");
  // Three kinds of alert reference in one profile: 20 has no parent yet, 21 belongs to profile 11,
  // and 29 does not exist. In the listing 1 is a monitor, 2 is a group and 99 is nothing.
  add(cfg_profiles(), "<p><id>10</id><typeid>3899990</typeid><col><u0>20</u0><u1>21</u1><u2>29</u2></col>"
                      "<listing><u0>1</u0><u1>2</u1><u2>99</u2></listing></p>");
  add(cfg_profiles(), "<p><id>11</id><typeid>3899990</typeid></p>");
  config_obj* a20 = add(cfg_alerts(), "<a><id>20</id><typeid>1000001</typeid><parentid>0</parentid></a>");
  config_obj* a21 = add(cfg_alerts(), "<a><id>21</id><typeid>1000001</typeid><parentid>11</parentid></a>");
  config_obj* a22 = add(cfg_alerts(), "<a><id>22</id><typeid>1000001</typeid><parentid>77</parentid></a>");
  add(cfg_maints(), "<s><id>30</id><typeid>3899987</typeid><nv><actiontype>wait</actiontype></nv><type>daily</type><activefrom>1700000000</activefrom><until><type>never</type></until><start><hours>1</hours></start><duration><hours>1</hours></duration><daily><recurrence>1</recurrence></daily><listing><u0>2</u0><u1>0</u1></listing></s>");
  // Id 1 is a monitor, so it is good in listing_m but missing in listing_g, which takes groups.
  add(cfg_reports(), "<r><id>40</id><typeid>3899992</typeid><listing_m><u0>1</u0><u1>5</u1></listing_m>"
                     "<listing_g><u0>1</u0></listing_g></r>");
  MemQ q;
  // The three checks append to one queue, so the order of these calls is the order of the expected
  // lines. Within the profile check, the alert with a missing parent is reported ahead of the
  // profiles' own lists.
  config_check_maintenance(&q);
  config_check_profiles(&q);
  config_check_reports(&q);
  EXPECT_EQ(lines(q), (std::vector<std::string>{
                          "maintenance schedule(30) refers to missing group/monitor(0)\n",
                          "alert(22) refers to missing parent(77)\n",
                          "profile(10) refers to an alert used by another profile(21)\n",
                          "profile(10) refers to missing alert(29)\n",
                          "profile(10) refers to missing group/monitor(99)\n",
                          "report(40) refers to missing group/monitor(5)\n",
                          "report(40) refers to missing group(1)\n",
                      }));
  // Alert 20 had parent 0 and is taken over by the profile that lists it. Alert 21 stays with 11
  // although 10 lists it too, and alert 22 loses its dead parent 77 and drops to 0.
  EXPECT_EQ(config_alert_parent_id(a20), 10);
  EXPECT_EQ(config_alert_parent_id(a21), 11);
  EXPECT_EQ(config_alert_parent_id(a22), 0);
  // The profile's live collections hold what its lists name and exist, so its save keeps them.
  auto* p10 = dynamic_cast<kx6_profile_obj*>(cfg_profiles().find(10).get());
  ASSERT_NE(p10, nullptr);
  EXPECT_TRUE(p10->alerts.contains(20));
  EXPECT_FALSE(p10->alerts.contains(21));
  EXPECT_TRUE(p10->listing.contains(1));
  EXPECT_TRUE(p10->listing.contains(2));
  EXPECT_FALSE(p10->listing.contains(99));
}

TEST_F(StoreChecks, MonitorsOfOneTargetAreSpreadOverTheStartOrder) {
  // Ids are given out in call order: 1 to 4 for the srv1 monitors, 5 to 14 for those without a
  // target. The expected order below is made of these ids.
  int64_t id = 1;
  auto mon = [&](uint32_t type, const char* target) {
    std::string x = "<m><id>" + std::to_string(id++) + "</id><typeid>" + std::to_string(type) + "</typeid>";
    if (target) x += std::string("<nv><target>") + target + "</target></nv>";
    add(cfg_monitors(), x + kx_test::monitor_fields + "</m>");
  };
  mon(206, "srv1");
  mon(206, "srv1");
  // Targets are compared without case, so these two join the srv1 ones and make a set of four.
  mon(200, "SRV1");
  mon(200, "SRV1");
  for (int i = 0; i < 10; ++i) mon(5, nullptr);
  config_index_monitors_by_target();
  // Keys: the four of srv1 get 1, 3, 5, 7; the ten others (step 10 / 3 = 3) get 0, 0, 2, 2, 2, 4, 4, 4, 6, 6.
  std::vector<int64_t> order;
  for (const auto& e : cfg_monitors().entries()) order.push_back(e.id);
  // Sorted by key, with equal keys in id order: 5 and 6 have key 0, then 1 has key 1, then 7, 8
  // and 9 have key 2, then 2 has key 3, and so on up to 4 with key 7.
  EXPECT_EQ(order, (std::vector<int64_t>{5, 6, 1, 7, 8, 9, 2, 10, 11, 12, 3, 13, 14, 4}));
}

TEST_F(StoreChecks, Lookups) {
  add(cfg_users(), "<u><id>5</id><typeid>3899995</typeid><password>x</password><nv><ui><name>admin</name></ui></nv></u>");
  EXPECT_TRUE(config_user_name_taken("ADMIN"));
  // An empty or null name counts as taken although no user has it, so a caller that tests for a
  // free name refuses these as well.
  EXPECT_TRUE(config_user_name_taken(""));
  EXPECT_TRUE(config_user_name_taken(nullptr));
  EXPECT_FALSE(config_user_name_taken("adm"));

  add(cfg_dashboards(), "<d><id>6</id><typeid>3899967</typeid></d>");
  add(cfg_rtemplates(), "<t><id>7</id><typeid>3899977</typeid></t>");
  // No container has id 8. It is in use just because it is the root group's id.
  cfg_root_group_id() = 8;
  EXPECT_TRUE(config_id_in_use(6));
  EXPECT_TRUE(config_id_in_use(7));
  EXPECT_TRUE(config_id_in_use(8));
  EXPECT_FALSE(config_id_in_use(9));
  EXPECT_FALSE(config_id_in_use(0));

  EXPECT_TRUE(server_settings_get_bool("a", true));  // no record
  xml_ptr t(xml_parse("<s><id>3</id><typeid>3899999</typeid><a>1</a><b>TRUE</b><c>0</c><d>False</d><e>yes</e></s>"));
  config_ref s(config_create_object(T::server_settings, 3));
  ASSERT_TRUE(s->attach_tree(t.release(), true));
  cfg_singleton_set(T::server_settings, s.get());
  // For a to d the default passed is the opposite of the stored value, so a pass proves that the
  // stored text was read. Both digits and words work, and the case of the words does not matter.
  EXPECT_TRUE(server_settings_get_bool("a", false));
  EXPECT_TRUE(server_settings_get_bool("b", false));
  EXPECT_FALSE(server_settings_get_bool("c", true));
  EXPECT_FALSE(server_settings_get_bool("d", true));
  EXPECT_TRUE(server_settings_get_bool("e", true));
  EXPECT_FALSE(server_settings_get_bool("missing", false));
  EXPECT_TRUE(config_id_in_use(3));  // a singleton's id
}

TEST_F(StoreChecks, GroupOptionList) {
  // The root lists 4 before 2, but the expected output has 2 before 4, so options do not follow
  // the order of the col list.
  add(cfg_containers(), "<g><id>1</id><typeid>3899998</typeid><col><u0>4</u0><u1>2</u1><u2>5</u2><u3>6</u3></col></g>");
  // Group 2 lists itself as a child. The expected output has it once, so the walk must not follow
  // a group into itself.
  add(cfg_containers(), "<g><id>2</id><typeid>3899997</typeid><nv><ui><name>b&amp;B</name></ui></nv>"
                        "<col><u0>3</u0><u1>7</u1><u2>2</u2></col></g>");
  add(cfg_containers(), "<g><id>3</id><typeid>3899997</typeid><nv><ui><name>Inner</name></ui></nv></g>");
  add(cfg_containers(), "<g><id>4</id><typeid>3899997</typeid><nv><ui><name>Default SmartGroups</name></ui></nv>"
                        "<col><u0>8</u0></col></g>");
  add(cfg_containers(), "<g><id>5</id><typeid>3899973</typeid><nv><ui><name>Dev</name></ui></nv><col><u0>3</u0></col></g>");
  add(cfg_containers(), "<g><id>6</id><typeid>3899972</typeid><nv><ui><name>Orphans</name></ui></nv></g>");
  add(cfg_containers(), "<g><id>7</id><typeid>3899971</typeid><nv><ui><name>Net</name></ui></nv></g>");
  add(cfg_containers(), "<g><id>8</id><typeid>3899997</typeid><nv><ui><name>Hidden</name></ui></nv></g>");
  cfg_root_group_id() = 1;
  MemQ plain;
  // The third argument, 0, starts at the root group, and the fourth marks option 3 as selected.
  // With 0 as the last argument the list leaves out Net, Dev and Default SmartGroups, together
  // with Hidden below the latter.
  config_group_options_html(plain, 0, 0, 3, 0);
  EXPECT_EQ(plain.to_string(),
            "<option value=\"2\">b&amp;B</option>\r\n"
            "<option value=\"3\"selected >&nbsp;&nbsp;&nbsp;Inner</option>\r\n");
  MemQ all;
  // With 3 as the last argument those groups come in too. Orphans stays out in both calls, and
  // Inner, which 2 and 5 both list, appears once.
  config_group_options_html(all, 0, 0, 0, 3);
  EXPECT_EQ(all.to_string(),
            "<option value=\"2\">b&amp;B</option>\r\n"
            "<option value=\"3\">&nbsp;&nbsp;&nbsp;Inner</option>\r\n"
            "<option value=\"7\">&nbsp;&nbsp;&nbsp;Net</option>\r\n"
            "<option value=\"4\">Default SmartGroups</option>\r\n"
            "<option value=\"8\">&nbsp;&nbsp;&nbsp;Hidden</option>\r\n"
            "<option value=\"5\">Dev</option>\r\n");
  MemQ none;
  // A start id that no container has writes nothing at all.
  config_group_options_html(none, 0, 99, 0, 0);
  EXPECT_TRUE(none.empty());
}

TEST_F(StoreChecks, BandwidthHandles) {
  // A handle is an interface prefix, a comma and twelve hex digits. In the first case FFFFFF80
  // shrinks to 80 and FFFFFFAB to AB, which with 1C2D3E4F makes twelve. What still does not come
  // to twelve digits is cut down to the prefix: ZZ, or the thirteen digits after 7.
  struct {
    const char* in;
    const char* out;  // null: unchanged and false
  } cases[] = {
      {"3,FFFFFF80FFFFFFAB1C2D3E4F", "3,80AB1C2D3E4F"},
      {"3,00A0C9123456", nullptr},
      {"3,ZZ", "3,"},
      {"3,", nullptr},
      {"7,0a0b0c0d0e0f0", "7,"},
      {"12,ffffff01ffffff02ffffff03ffffff04ffffff05ffffff06", "12,010203040506"},
  };
  for (const auto& c : cases) {
    xml_ptr t(xml_new());
    xml_set_value_at_path(t.get(), "nv/instance/handle", c.in);
    // The return value says whether the tree was changed, so a handle that is already right, or
    // has nothing after the comma, gives false.
    EXPECT_EQ(bandwidth_handle_normalize(t.get()), c.out != nullptr) << c.in;
    EXPECT_STREQ(xml_get_text(t.get(), "nv/instance/handle", ""), c.out ? c.out : c.in);
  }
  xml_ptr empty(xml_new());
  EXPECT_FALSE(bandwidth_handle_normalize(empty.get()));
}

class SettingsUpgrade : public StoreChecks {
 protected:
  // The base SetUp has to come first, as it prepares the root that config_store_init writes the
  // singleton files into.
  void SetUp() override {
    StoreChecks::SetUp();
    uint32_t build = 0;
    config_store_init(nullptr, build);
  }
  // Reads the file and not the record in memory, so a change that was not saved does not show.
  std::string quirks_text() { return xml_to_string(read_record("config/quirks.x").get(), "q", false, -1); }
};

TEST_F(SettingsUpgrade, Build1100UpgradesHandlesFootersAndUnitAndSetsTheGroupStatusModifier) {
  config_obj* mon = add(cfg_monitors(), "<m><id>1</id><typeid>37</typeid>" + kx_test::monitor_fields + "<nv><tactic>SNMP_HostResources</tactic>"
                                        "<instance><handle>3,FFFFFF80FFFFFFAB1C2D3E4F</handle></instance></nv></m>");
  std::string cell = std::string("<cells><c0><type>Footer</type><content>") + rtemplate_footer_build11 +
                     "</content></c0></cells>";
  // The footer is then no longer equal byte for byte to the known old one, and must still be
  // recognised and replaced.
  for (char& ch : cell)
    if (ch == 'K') ch = 'k';  // compared without case
  config_obj* tpl = add(cfg_rtemplates(), "<t><id>2</id><typeid>3899977</typeid>" + cell + "</t>");
  config_obj* cred = add(cfg_credentials(), "<c><id>3</id><typeid>3899989</typeid><parentid>0</parentid></c>");
  // This monitor uses credential 3 just as in the build 900 test. There it yields categories; from
  // build 1100 that step no longer runs, so the last check finds none.
  add(cfg_monitors(), "<m><id>4</id><typeid>6</typeid>" + kx_test::monitor_fields + "<nv><cred><monitoring>3</monitoring></cred></nv></m>");
  ASSERT_TRUE(config_upgrade_settings(1100));
  EXPECT_STREQ(xml_get_text(mon->tree(), "nv/instance/handle", ""), "3,80AB1C2D3E4F");
  // An upgrade has to reach both the live record and its file; otherwise the next start would read
  // the old handle again.
  EXPECT_STREQ(xml_get_text(read_record("config/monitors/1.x").get(), "nv/instance/handle", ""), "3,80AB1C2D3E4F");
  EXPECT_STREQ(xml_get_text(tpl->tree(), "cells/c0/content", ""), rtemplate_footer_current);
  EXPECT_STREQ(xml_get_text(read_record("config/serversettings.x").get(), "units/bandwidth/metric", ""), "kilobytes");
  EXPECT_NE(quirks_text().find("ui.monitoredit.groupstatus.enable"), std::string::npos);
  EXPECT_FALSE(xml_find_child(cred->tree(), "categories"));
}

TEST_F(SettingsUpgrade, Build900ComputesCredentialCategoriesAndMarksHistoricReports) {
  add(cfg_monitors(), "<m><id>1</id><typeid>5</typeid>" + kx_test::monitor_fields + "</m>");
  add(cfg_reports(), "<r><id>9</id><typeid>3899983</typeid><listing_m><u0>1</u0></listing_m></r>");
  cfg_root_report_id() = 9;
  config_obj* web = add(cfg_credentials(), "<c><id>3</id><typeid>3899989</typeid><parentid>0</parentid></c>");
  config_obj* win = add(cfg_credentials(), "<c><id>4</id><typeid>3899989</typeid><parentid>0</parentid></c>");
  add(cfg_monitors(), "<m><id>5</id><typeid>6</typeid>" + kx_test::monitor_fields + "<nv><cred><monitoring>3</monitoring></cred></nv></m>");
  add(cfg_alerts(), "<a><id>6</id><typeid>1000001</typeid><parentid>0</parentid><nv><cred><alerting>4</alerting></cred></nv></a>");
  config_upgrade_settings(900);
  // Monitor 5 is of type 6 and uses credential 3 for monitoring, which sets http. The other
  // categories, such as ado, are written out as false and not left off.
  EXPECT_STREQ(xml_get_text(web->tree(), "categories/http", ""), "true");
  EXPECT_STREQ(xml_get_text(web->tree(), "categories/ado", ""), "false");
  EXPECT_STREQ(xml_get_text(read_record("config/cred/3.x").get(), "categories/http", ""), "true");
  // Options without 0x04: the alerting use grants nothing.
  EXPECT_FALSE(xml_find_child(win->tree(), "categories"));
  EXPECT_NE(quirks_text().find("reporting.historic.enable"), std::string::npos);
}

TEST_F(SettingsUpgrade, RunsOncePerStoreAndNotAtAllFromBuild1149) {
  const std::string before = quirks_text();
  // Build 1149 is the first one that needs no upgrade, so the quirks file stays as it was.
  config_upgrade_settings(1149);
  EXPECT_EQ(quirks_text(), before);
  EXPECT_TRUE(config_settings_upgrade_once(1100));
  EXPECT_NE(quirks_text().find("ui.monitoredit.groupstatus.enable"), std::string::npos);
  // The first call left its mark in the update settings. That mark decides, so even a much older
  // build number does not start the upgrade again.
  EXPECT_FALSE(config_settings_upgrade_once(110));  // recorded in the update settings
  EXPECT_STREQ(xml_get_text(read_record("config/updatesettings.x").get(), "settingsupgraded", ""), "true");
}

TEST_F(StoreChecks, ServerXmlIsReadWholeOrNotAtAll) {
  EXPECT_FALSE(config_read_server_xml());
  write_file("config.xml", "<config><reportingsrv><port>13790</port></reportingsrv></config>");
  xml_ptr t = config_read_server_xml();
  ASSERT_TRUE(t);
  EXPECT_STREQ(xml_get_text(t.get(), "reportingsrv/port", ""), "13790");
  // Both elements are left open. The reader gives no tree here, not the part it could parse.
  write_file("config.xml", "<config><server>");
  EXPECT_FALSE(config_read_server_xml());
}

// What a person is told when config.xml gives no tree: the system's reason, or what is wrong with
// the XML and where.
TEST_F(StoreChecks, AnUnreadServerXmlSaysWhy) {
  std::string why = "stale";
  const std::string file = native("config.xml");
  EXPECT_FALSE(config_read_server_xml(&why));
  EXPECT_EQ(why, "The system cannot find the file specified");
  EXPECT_EQ(config_server_xml_file(), std::filesystem::absolute(file).lexically_normal().string());
  // The positions can be counted in the texts. In the second line of the first case <server> and
  // <bind> take 14 columns and the 1 is column 15, so the data ends at 16. In the second case two
  // tags take 16 columns and the slash is the 18th, so the wrong name starts at 19.
  struct unread_case {
    const char* what;
    const char* text;
    const char* why;
  } cases[] = {
      {"cut short", "<config>\r\n<server><bind>1", "it is not well-formed XML: data node, expecting '</tag>' at line 2, column 16"},
      {"a wrong end tag", "<config><server></config>",
       "it is not well-formed XML: closing element name does not match at line 1, column 19"},
      {"no XML at all", "", "it holds no XML element"},
      {"only a comment", "<!-- nothing -->\n", "it holds no XML element"},
  };
  for (const unread_case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("config.xml", c.text);
    // Set again for each case, so that a message left over from the case before cannot pass.
    why = "stale";
    EXPECT_FALSE(config_read_server_xml(&why));
    EXPECT_EQ(why, c.why);
  }
  // A folder in the file's place is refused by the open, as on the designed system.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_FALSE(config_read_server_xml(&why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(why, "Access is denied");
  // The folder has to go first, or write_file could not put a file of that name in its place.
  std::filesystem::remove(file);
  write_file("config.xml", "<config/>");
  why = "stale";
  EXPECT_TRUE(config_read_server_xml(&why));
  // Success clears the text, so a caller may reuse one string and take an empty one as no problem.
  EXPECT_EQ(why, "");
}

}  // namespace
