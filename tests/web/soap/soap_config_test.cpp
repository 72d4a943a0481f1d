// The SOAP configuration service over a store in a temporary folder: the appliers' id rules and
// error codes, edits that leave member lists alone, member changes that change all or nothing,
// deletions, listings and views, the guest refusal and the rights, each checked in memory and in
// the record files; an import through the appliers, whose files are written together, against the
// same records written one by one, and with files that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include "base/file_replace.h"
#include "base/logger.h"
#include "config/task_planner_fake.h"
#include "config/maintenance_obj.h"
#include "config/profile_obj.h"
#include "config/record_file.h"
#include "config/report_obj.h"
#include "config/runtime_event_switches.h"
#include "harness/log_tap.h"
#include "harness/small_fs.h"
#include "harness/temp_folder.h"
#include "platform/errors.h"
#include "web/pages/site/site_import.h"
#include "web/soap/soap_appliers.h"
#include "web/soap/soap_members.h"
#include "web/soap/soap_config.h"
#include "web/soap/soap_names.h"
#include "web/soap/soap_nonce.h"
#include "web/soap/soap_records.h"
#include "soap_test_support.h"
#include "tests/web/smartgroup_members.h"
#include "harness/test_paths.h"

using soaptest::call;
using soaptest::digest_header;
using soaptest::make_request;
using webtest::body_of;
using webtest::head_field;
using webtest::status_line;

namespace {

std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return "(none)";
  const size_t b = text.find(to, a + from.size());
  return b == std::string::npos ? "(none)" : text.substr(a + from.size(), b - a - from.size());
}

std::string ids_xml(std::initializer_list<int64_t> ids) {
  std::string s;
  for (int64_t id : ids) s += "<long>" + std::to_string(id) + "</long>";
  return s;
}

// zeep's reading of one configuration reply (soaptest::zeep_read); `args`: further parameters of
// the call as Python keyword arguments ("profile_id=5").
std::string zeep_reads(const std::string& action, const std::string& reply, const std::string& args = "") {
  const auto lines = soaptest::zeep_read("kx7config.wsdl", {{action, "Settings=S" + (args.empty() ? "" : ", " + args), reply}});
  return lines.empty() ? "(no output)" : lines[0];
}

class SoapConfig : public soaptest::store_fixture {
 protected:
  void SetUp() override {
    config_set_store_root(dir_.path);
    std::filesystem::create_directories(dir_.path + "/config");
    kx_test::task_planner_fake::install();
    soap_nonce_clear();
    add_user(KX6_ADMIN_TYPEID, 1001, "Admin", "<password>secret</password>");
    add_user(KX6_USER_TYPEID, 1002, "Pat", "<password>pw</password><accessmap><monitors>15</monitors><groups>1</groups></accessmap>");
    add_user(KX6_USER_TYPEID, 1003, "Guest", "<password>g</password><isguest>true</isguest><accessmap><groups>9</groups></accessmap>");
    root_ = add_group(config_typeid::root_group, 1, "Root");
    device_ = add_group(config_typeid::device, 2, "box", root_);
    group_ = add_group(config_typeid::group, 3, "web", root_);
    smart_ = add_group(config_typeid::smart_group, 4, "smart", root_);
    orphans_ = add_group(config_typeid::orphaned_group, 5, nullptr, root_);
    cfg_singleton_set(config_typeid::orphaned_group, orphans_);
    add_monitor(10, "ping", MONITOR_UP, device_);
    add_monitor(11, "http", MONITOR_UP, device_);
    group_->adopt(cfg_monitors().find(11).get());
    profile_ = make(config_typeid::alert_profile, 50, "<nv><ui><name>oncall</name></ui></nv>");
    cfg_profiles().insert(profile_);
    config_obj* alert = make(1000001, 60, "<parentid>50</parentid><nv><ui><name>mail</name></ui></nv>");
    cfg_alerts().insert(alert);
    static_cast<kx6_profile_obj*>(profile_)->alerts.insert(alert);
    report_ = make(config_typeid::email_report, 70, "<subtype>legacy</subtype><nv><ui><name>weekly</name></ui></nv>");
    cfg_reports().insert(report_);
    static_cast<kx6_report_obj*>(report_)->monitor_listing.insert(cfg_monitors().find(10).get());
    for (config_obj* r : {static_cast<config_obj*>(root_), static_cast<config_obj*>(device_),
                          static_cast<config_obj*>(group_), profile_, alert, report_,
                          cfg_monitors().find(10).get(), cfg_monitors().find(11).get()})
      ASSERT_TRUE(config_write_object_file(r->copy_for_save(), r->id()));
  }
  void TearDown() override {
    cfg_profiles().clear();
    cfg_alerts().clear();
    cfg_reports().clear();
    cfg_maints().clear();
    clear_store();
    holders_.clear();
    kx_test::task_planner_fake::uninstall();
    config_set_store_root(".");
  }

  static config_obj* make(uint32_t type, int64_t id, const std::string& body) {
    config_obj* r = config_create_object(type, id);
    const std::string text = "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" + body + "</r>";
    EXPECT_TRUE(r->attach_tree(xml_parse(text.c_str()), true)) << text;
    holders_.emplace_back(r);
    return r;
  }

  // A configuration call; `body` goes inside the function element.
  std::string soap(const std::string& action, const std::string& body, const char* user = "Admin", const char* pw = "secret") {
    xml_ptr r = make_request("POST", kx_soap_config_path,
                             {{"Content-Type", "text/xml"},
                              {"SOAPAction", "\"" KX_SOAP_NAMESPACE + action + "\""},
                              {"Authorization", digest_header(user, pw, "POST", kx_soap_config_path, soap_nonce_new())}});
    return call(soap_config_guarded, r.get(),
                "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" + action +
                    " xmlns=\"" KX_SOAP_NAMESPACE "\">" + body + "</" + action + "></soap:Body></soap:Envelope>");
  }
  std::string result(const std::string& action, const std::string& body, const char* user = "Admin", const char* pw = "secret") {
    return between(body_of(soap(action, body, user, pw)), "<" + action + "Result>", "</" + action + "Result>");
  }
  // The reason of a refused change, as its fault says it; "(none)" without a fault.
  std::string refusal(const std::string& action, const std::string& body) {
    return between(body_of(soap(action, body)), "<faultstring>the change was refused - ", "</faultstring>");
  }
  // Runs `body` while the record's file is pinned in place (it can be neither removed nor replaced);
  // false, with `why`, when that cannot be arranged.
  bool with_file_pinned(uint32_t type, int64_t id, const std::function<void()>& body, std::string& why) {
    const bool ran = kx_test::run_in_private_mounts(
        [&] {
          std::string file = config_record_path(type, id);
          for (char& ch : file)
            if (ch == '\\') ch = '/';
          if (!kx_test::pin_file(file)) {
            why = "the record's file cannot be pinned";
            return;
          }
          body();
        },
        why);
    return ran && why.empty();
  }
  std::string file_of(uint32_t type, int64_t id) {
    xml_ptr t = config_read_object_file(config_record_path(type, id), nullptr, nullptr, nullptr);
    return t ? xml_to_string(t.get(), "r", false, -1) : "(no file)";
  }
  static std::string monitor_def(const std::string& id, uint32_t type = 31, const std::string& extra = "") {
    return "<monitor><id>" + id + "</id><typeid>" + std::to_string(type) +
           "</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn><down>60</down><lost>60</lost></testing>"
           "<notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>10</maxtest><nv><ui><name>new one</name></ui></nv>" +
           extra + "</monitor>";
  }

  kx_test::temp_folder dir_;
  kx6_group_obj *root_ = nullptr, *device_ = nullptr, *group_ = nullptr, *smart_ = nullptr, *orphans_ = nullptr;
  config_obj *profile_ = nullptr, *report_ = nullptr;
  static std::vector<config_ref> holders_;
};
std::vector<config_ref> SoapConfig::holders_;

}  // namespace

TEST_F(SoapConfig, AppliersIdRulesAndErrorCodes) {
  // An id in use without overwrite: a new id, written back into the definition.
  xml_ptr def(xml_parse(monitor_def("10", 31, "<parentid>2</parentid>").c_str()));
  const auto* admin = dynamic_cast<const kx6_user_obj*>(cfg_users().find(1001).get());
  const int64_t fresh = soap_apply_monitor(def.get(), admin, false);
  EXPECT_GT(fresh, 0);
  EXPECT_NE(fresh, 10);
  EXPECT_EQ(xml_get_int64(def.get(), "id", 0), fresh);
  EXPECT_TRUE(device_->children().contains(fresh));
  EXPECT_NE(file_of(31, fresh).find("<name>new one</name>"), std::string::npos);
  // An unused id is taken as it is; a parent that names nothing is the orphaned group.
  EXPECT_EQ(result("MonitorAdd", "<Settings>" + monitor_def("777", 31, "<parentid>999</parentid>") + "</Settings>"), "777");
  EXPECT_TRUE(orphans_->children().contains(777));
  // Overwrite (the import) replaces in place and holds the monitor off for 30 seconds.
  xml_ptr again(xml_parse(monitor_def("777", 31, "<parentid>3</parentid>").c_str()));
  EXPECT_EQ(soap_apply_monitor(again.get(), admin, true), 777);
  auto* m = dynamic_cast<kx6_monitor_obj*>(cfg_monitors().find(777).get());
  ASSERT_TRUE(m);
  EXPECT_GE(m->not_before.load(), kx6_monitor_obj::now() + 29);
  EXPECT_TRUE(group_->children().contains(777));
  EXPECT_FALSE(orphans_->children().contains(777));
  // Given another parent it leaves the one it lived in, as its file and the next start have it.
  xml_ptr moved(xml_parse(monitor_def("777", 31, "<parentid>2</parentid>").c_str()));
  EXPECT_EQ(soap_apply_monitor(moved.get(), admin, true), 777);
  EXPECT_TRUE(device_->children().contains(777));
  EXPECT_FALSE(group_->children().contains(777));
  EXPECT_NE(file_of(31, 777).find("<parentid>2</parentid>"), std::string::npos) << file_of(31, 777);

  // Refused adds are faults that say why (ARefusedWriteIsAFaultThatSaysWhy).
  EXPECT_EQ(cfg_alerts().count(), 1u);

  // A new group under the root; a new alert joins its profile, in memory and in the profile's file.
  const std::string gid = result("GroupAdd", "<Settings><g><typeid>3899997</typeid><nv><ui><name>new</name></ui></nv>"
                                             "<col><u0>10</u0></col></g></Settings>");
  ASSERT_GT(std::stoll(gid), 0);
  EXPECT_TRUE(root_->children().contains(std::stoll(gid)));
  EXPECT_TRUE(config_as_group(cfg_containers().find(std::stoll(gid)).get())->children().count() == 0);
  const std::string aid = result("AlertAdd", "<Settings><a><typeid>1000001</typeid><nv><ui><name>sms</name></ui></nv></a></Settings>"
                                             "<profile_id>50</profile_id>");
  ASSERT_GT(std::stoll(aid), 0);
  EXPECT_TRUE(static_cast<kx6_profile_obj*>(profile_)->alerts.contains(std::stoll(aid)));
  EXPECT_NE(file_of(config_typeid::alert_profile, 50).find("<u1>" + aid + "</u1>"), std::string::npos)
      << file_of(config_typeid::alert_profile, 50);
  EXPECT_NE(file_of(1000001, std::stoll(aid)).find("<parentid>50</parentid>"), std::string::npos);
}

TEST_F(SoapConfig, EditsLeaveMemberListsAlone) {
  EXPECT_EQ(result("ProfileEdit", "<Settings><p><id>50</id><typeid>3899990</typeid><nv><ui><name>renamed</name></ui></nv>"
                                  "<col><u0>999</u0></col><listing><u0>10</u0></listing></p></Settings>"),
            "true");
  auto* p = static_cast<kx6_profile_obj*>(profile_);
  EXPECT_TRUE(p->alerts.contains(60));
  EXPECT_EQ(p->alerts.count(), 1u);
  EXPECT_EQ(p->listing.count(), 0u);
  EXPECT_NE(file_of(config_typeid::alert_profile, 50).find("<name>renamed</name>"), std::string::npos);
  EXPECT_EQ(result("ReportEdit", "<Settings><r><id>70</id><typeid>3899992</typeid><subtype>legacy</subtype>"
                                 "<listing_m/><listing_g><u0>3</u0></listing_g></r></Settings>"),
            "true");
  auto* r = static_cast<kx6_report_obj*>(report_);
  EXPECT_TRUE(r->monitor_listing.contains(10));
  EXPECT_EQ(r->group_listing.count(), 0u);
  // An edit never creates: unknown id, id 0, a type the kind does not take are refused (below).
  EXPECT_EQ(soap("GroupEdit", "<Settings><g><id>404</id><typeid>3899997</typeid></g></Settings>").find("true"),
            std::string::npos);
  EXPECT_EQ(result("GroupEdit", "<Settings><g><id>3</id><typeid>3899997</typeid><nv><ui><name>w2</name></ui></nv></g></Settings>"), "true");
  EXPECT_TRUE(group_->children().contains(11));
  EXPECT_NE(file_of(config_typeid::group, 3).find("<name>w2</name>"), std::string::npos);
}

// SOAP's edits are writes the edit journal names: SmartGroups on a monitor's "enabled" and on a
// device's type show an edit at once, as the selections with nothing kept do, in the same order.
TEST_F(SoapConfig, EditsShowAtOnceAmongTheMembersOfSmartGroups) {
  kx6_filter_obj* off = webtest::add_smartgroup(80, webtest::switched_off_rules);
  kx6_filter_obj* servers = webtest::add_smartgroup(81, webtest::server_devices_rules);
  ASSERT_TRUE(off && servers);
  const auto switched = [](const char* id, const char* enabled) {
    std::string def = monitor_def(id, 31, "<parentid>2</parentid>");
    def.replace(def.find("<enabled>true"), 13, std::string("<enabled>") + enabled);
    return "<Settings>" + def + "</Settings>";
  };
  const auto typed = [](const char* type) {
    return "<Settings><g><id>2</id><typeid>3899973</typeid><nv><ui><name>box</name></ui></nv><props><type>" +
           std::string(type) + "</type></props></g></Settings>";
  };
  struct {
    const char* action;
    std::string body;
    int64_t changed;
    const char *off, *servers;  // the members after it
  } cases[] = {
      {"MonitorEdit", switched("10", "false"), 10, "10 ", ""},
      {"MonitorEdit", switched("11", "FALSE"), 11, "11 10 ", ""},
      {"GroupEdit", typed("Server"), 2, "11 10 ", "2 "},
      {"MonitorEdit", switched("10", "true"), 10, "11 ", "2 "},
      {"GroupEdit", typed("router"), 2, "11 ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const uint64_t at = config_journal_now();
    ASSERT_EQ(result(c.action, c.body), "true");
    EXPECT_TRUE(webtest::journal_names(at, c.changed));
    webtest::expect_members(off, c.off);
    webtest::expect_members(servers, c.servers);
  }
  cfg_containers().remove(80);
  cfg_containers().remove(81);
}

TEST_F(SoapConfig, MemberChangesAreAllOrNothing) {
  const std::string before = file_of(config_typeid::alert_profile, 50);
  EXPECT_EQ(refusal("ProfileAddMembers", "<profile_id>50</profile_id><alert_ids>" + ids_xml({60, 10}) + "</alert_ids>"),
            "the id 10 names no alert");
  EXPECT_EQ(file_of(config_typeid::alert_profile, 50), before);
  // Two ids of which only the first is a child: nothing changes.
  EXPECT_EQ(refusal("GroupDelMembers", "<group_id>2</group_id><monitor_ids>" + ids_xml({10, 3}) + "</monitor_ids>"),
            "the id 3 is not a member of group 2");
  EXPECT_TRUE(device_->children().contains(10));
  EXPECT_EQ(result("GroupDelMembers", "<group_id>3</group_id><monitor_ids>" + ids_xml({11}) + "</monitor_ids>"), "true");
  EXPECT_FALSE(group_->children().contains(11));
  EXPECT_EQ(file_of(config_typeid::group, 3).find("<u0>11</u0>"), std::string::npos);
  // A child whose parent the group was goes to the orphaned objects, in memory and in its file.
  kx6_monitor_obj* own = add_monitor(12, "own", MONITOR_UP, group_);
  own->parentid = 3;
  EXPECT_EQ(result("GroupDelMembers", "<group_id>3</group_id><monitor_ids>" + ids_xml({12}) + "</monitor_ids>"), "true");
  EXPECT_EQ(own->parentid, 5);
  EXPECT_TRUE(orphans_->children().contains(12));
  EXPECT_NE(file_of(31, 12).find("<parentid>5</parentid>"), std::string::npos) << file_of(31, 12);
  EXPECT_EQ(refusal("GroupAddMembers", "<group_id>4</group_id><monitor_ids>" + ids_xml({10}) + "</monitor_ids>"),
            "group 4 is a SmartGroup; members are added to groups, devices and the root group only");
  // An id that names nothing, a group into itself or below itself, a group into a device, a system
  // group: refused before anything moves.
  const struct {
    int64_t container, id;
    const char* why;
  } placements[] = {
      {3, 424242, "the id 424242 names no monitor or group"},
      {3, 3, "Group 3 cannot hold itself"},
      {2, 3, "group 2 is a device, which holds monitors only; Group 3 is none"},
      {2, 424242, "the id 424242 names no monitor"},
      {3, 1, "Root Group 1 is a system group, which stays where it is"},
  };
  for (const auto& p : placements) {
    SCOPED_TRACE(p.why);
    const std::string group_file = file_of(config_typeid::group, 3);
    EXPECT_EQ(refusal("GroupAddMembers", "<group_id>" + std::to_string(p.container) + "</group_id><monitor_ids>" +
                                             ids_xml({10, p.id}) + "</monitor_ids>"),
              p.why);
    EXPECT_FALSE(group_->children().contains(10));
    EXPECT_EQ(file_of(config_typeid::group, 3), group_file);
  }
  kx6_group_obj* inner = add_group(config_typeid::group, 6, "inner", group_);
  EXPECT_EQ(refusal("GroupAddMembers", "<group_id>6</group_id><monitor_ids>" + ids_xml({3}) + "</monitor_ids>"),
            "Group 3 holds group 6, which cannot hold it in turn");
  EXPECT_EQ(inner->parent_id(), 3);
  EXPECT_EQ(result("GroupAddMembers", "<group_id>3</group_id><monitor_ids>" + ids_xml({10}) + "</monitor_ids>"),
            "true");
  EXPECT_TRUE(group_->children().contains(10));
  EXPECT_EQ(result("GroupAddDepends", "<group_id>3</group_id><ids>" + ids_xml({11}) + "</ids>"), "true");
  EXPECT_NE(file_of(config_typeid::group, 3).find("<depends><u0>11</u0></depends>"), std::string::npos) << file_of(config_typeid::group, 3);
  EXPECT_EQ(refusal("GroupDelDepends", "<group_id>3</group_id><ids>" + ids_xml({11, 10}) + "</ids>"),
            "the id 10 is not among the dependencies of group 3");
  EXPECT_TRUE(group_->dependencies().contains(11));
  EXPECT_EQ(result("ProfileAddBehalfof", "<profile_id>50</profile_id><ids>" + ids_xml({10, 3}) + "</ids>"), "true");
  EXPECT_EQ(result("ProfileListBehalfof", "<profile_id>50</profile_id>"), ids_xml({10, 3}));
  EXPECT_EQ(refusal("ReportAddGroups", "<report_id>70</report_id><group_ids>" + ids_xml({3, 10}) + "</group_ids>"),
            "the id 10 names no group");
  EXPECT_EQ(result("ReportAddGroups", "<report_id>70</report_id><group_ids>" + ids_xml({3}) + "</group_ids>"), "true");
  EXPECT_EQ(result("ReportDelMonitors", "<report_id>70</report_id><monitor_ids>" + ids_xml({10}) + "</monitor_ids>"), "true");
  EXPECT_EQ(result("ReportListMonitors", "<report_id>70</report_id>"), "(none)");  // "<ReportListMonitorsResult />"
  EXPECT_EQ(refusal("ProfileAddMembers", "<profile_id>404</profile_id><alert_ids/>"), "there is no alert profile 404");
}

TEST_F(SoapConfig, DeletionsListingsAndViews) {
  EXPECT_EQ(result("MonitorDel", "<mon_ids/>"), "true");
  EXPECT_EQ(cfg_monitors().count(), 2u);
  EXPECT_EQ(result("GroupDel", "<group_ids>" + ids_xml({1, 5}) + "</group_ids>"), "true");
  EXPECT_TRUE(cfg_containers().contains(1));
  EXPECT_TRUE(cfg_containers().contains(5));
  // Deleting an alert takes it out of its profile, whose file is rewritten.
  EXPECT_EQ(result("AlertDel", "<alert_ids>" + ids_xml({60, 61}) + "</alert_ids>"), "true");
  EXPECT_FALSE(cfg_alerts().contains(60));
  EXPECT_EQ(file_of(1000001, 60), "(no file)");
  EXPECT_EQ(file_of(config_typeid::alert_profile, 50).find("<u0>60</u0>"), std::string::npos);
  EXPECT_EQ(result("MonitorDel", "<mon_ids>" + ids_xml({10}) + "</mon_ids>"), "true");
  EXPECT_FALSE(cfg_monitors().contains(10));
  EXPECT_EQ(file_of(31, 10), "(no file)");

  EXPECT_EQ(result("GroupListMembers", "<group_id>3</group_id>"), ids_xml({11}));
  const std::string empty_list = body_of(soap("GroupListMembers", "<group_id>404</group_id>"));
  EXPECT_NE(empty_list.find("<GroupListMembersResult />"), std::string::npos) << empty_list;
  EXPECT_EQ(result("GroupView", "<group_id>404</group_id>"), "<groups/>");
  EXPECT_EQ(between(body_of(soap("GroupListMembersDesc", "<group_id>404</group_id>")),
                    "<GroupListMembersDescResponse xmlns=\"" KX_SOAP_NAMESPACE "\">", "</GroupListMembersDescResponse>"), "");
  EXPECT_EQ(result("GroupListMembersDesc", "<group_id>3</group_id>"),
            "<cfgItem><id>11</id><name>http</name><type>31</type><typedesc>telnet</typedesc></cfgItem>");
  const std::string view = result("GroupView", "<group_id>3</group_id>");
  EXPECT_NE(view.find("<groups><id>3</id>"), std::string::npos) << view;
  EXPECT_EQ(view.find("<col>"), std::string::npos) << view;
  EXPECT_EQ(result("ReportView", "<report_id>70</report_id>").find("listing_m"), std::string::npos);
  EXPECT_NE(result("MonitorView", "<mon_id>11</mon_id>").find("<monitors><id>11</id>"), std::string::npos);
  EXPECT_EQ(result("MonitorList", ""), ids_xml({11}));
  // A device goes with its monitors.
  EXPECT_EQ(result("GroupDel", "<group_ids>" + ids_xml({2}) + "</group_ids>"), "true");
  EXPECT_FALSE(cfg_containers().contains(2));
  EXPECT_FALSE(cfg_monitors().contains(11));
  EXPECT_EQ(file_of(config_typeid::device, 2), "(no file)");
}

// A record's view gives its secrets only to those who may change the record, as its edit form does.
TEST_F(SoapConfig, ViewsKeepSecretsFromThoseWhoMayOnlyView) {
  add_user(KX6_USER_TYPEID, 1004, "Vic", "<password>v</password><accessmap><monitors>9</monitors><groups>9</groups></accessmap>");
  xml_obj* tree = cfg_monitors().find(10)->tree();
  xml_set_value_at_path(tree, "nv/addr", "10.0.0.9");
  xml_set_value_at_path(tree, "nv/community", "s3cret");
  const std::string viewed = result("MonitorView", "<mon_id>10</mon_id>", "Vic", "v");
  EXPECT_NE(viewed.find("<addr>10.0.0.9</addr>"), std::string::npos) << viewed;
  EXPECT_EQ(viewed.find("s3cret"), std::string::npos) << viewed;
  EXPECT_EQ(viewed.find("community"), std::string::npos) << viewed;
  for (const char* editor : {"Pat", "Admin"}) {
    const std::string full = result("MonitorView", "<mon_id>10</mon_id>", editor, editor == std::string("Pat") ? "pw" : "secret");
    EXPECT_NE(full.find("<community>s3cret</community>"), std::string::npos) << editor << "\n" << full;
  }
  EXPECT_EQ(xml_get_text(tree, "nv/community", ""), std::string("s3cret")) << "the record keeps it";
}

// A deleted report or maintenance window plans nothing more: its task is cancelled as the pages'
// deletes cancel it, so an open window lets its monitors go and a report does not run again.
TEST_F(SoapConfig, DeletedReportsAndWindowsCancelTheirPlannedTasks) {
  const std::string window = "<m><typeid>3899987</typeid><id>0</id><nv><actiontype>wait</actiontype><ui><name>w</name>"
                             "</ui></nv><type>daily</type><activefrom>1704067200</activefrom><until><type>never</type>"
                             "</until><start><hours>1</hours></start><duration><hours>1</hours></duration><daily>"
                             "<recurrence>1</recurrence></daily></m>";
  const std::string id = result("MaintenanceAdd", "<Settings>" + window + "</Settings>");
  ASSERT_GT(std::atoll(id.c_str()), 0) << id;
  auto cancelled = [](int64_t key) {
    for (const kx_test::planned_call& c : kx_test::task_planner_fake::calls())
      if (c.op == "cancel" && c.key == key) return true;
    return false;
  };
  kx_test::task_planner_fake::reset_calls();
  EXPECT_EQ(result("MaintenanceDel", "<maint_ids>" + ids_xml({std::atoll(id.c_str()), 404}) + "</maint_ids>"), "true");
  EXPECT_TRUE(cancelled(std::atoll(id.c_str())));
  EXPECT_FALSE(cancelled(404)) << "nothing was deleted under that id";
  EXPECT_EQ(result("ReportDel", "<report_ids>" + ids_xml({70}) + "</report_ids>"), "true");
  EXPECT_TRUE(cancelled(70));
}

// A record whose file cannot be removed (pinned in place) is not deleted: the call is a fault that
// says why, the record stays with its file, and the other records named go.
TEST_F(SoapConfig, ADeletionWhoseFileStaysIsAFault) {
  const struct {
    const char* action;
    std::string body;
    uint32_t type;
    int64_t id;
    config_obj_collection& registry;
  } cases[] = {
      {"ReportDel", "<report_ids>" + ids_xml({70}) + "</report_ids>", config_typeid::email_report, 70, cfg_reports()},
      {"AlertDel", "<alert_ids>" + ids_xml({60}) + "</alert_ids>", 1000001, 60, cfg_alerts()},
      {"ProfileDel", "<profile_ids>" + ids_xml({50}) + "</profile_ids>", config_typeid::alert_profile, 50,
       cfg_profiles()},
      {"GroupDel", "<group_ids>" + ids_xml({3}) + "</group_ids>", config_typeid::group, 3, cfg_containers()},
      {"GroupDel", "<group_ids>" + ids_xml({2}) + "</group_ids>", config_typeid::device, 2, cfg_containers()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    std::string why, reply;
    if (!with_file_pinned(c.type, c.id, [&] { reply = soap(c.action, c.body); }, why)) GTEST_SKIP() << why;
    EXPECT_NE(reply.find("<faultstring>the change could not be saved - The requested resource is in use."),
              std::string::npos)
        << reply;
    EXPECT_TRUE(c.registry.contains(c.id));
    EXPECT_NE(file_of(c.type, c.id), "(no file)");
  }
  EXPECT_TRUE(static_cast<kx6_profile_obj*>(profile_)->alerts.contains(60));
  // With the file free the same call deletes.
  EXPECT_EQ(result("ReportDel", cases[0].body), "true");
  EXPECT_FALSE(cfg_reports().contains(70));
}

TEST_F(SoapConfig, GuestsRightsAndFaults) {
  // A guest's valid login is refused like a failed one; the stale mark has its own form here.
  const std::string guest = soap("GroupList", "", "Guest", "g");
  EXPECT_EQ(status_line(guest), "HTTP/1.1 401 Access Denied");
  EXPECT_EQ(head_field(guest, "WWW-Authenticate").find("stale"), std::string::npos);
  const std::string header = digest_header("Admin", "secret", "POST", kx_soap_config_path, soap_nonce_new());
  for (int i = 0; i < 2; ++i) {
    xml_ptr r = make_request("POST", kx_soap_config_path,
                             {{"Content-Type", "text/xml"}, {"SOAPAction", "\"" KX_SOAP_NAMESPACE "GroupList\""}, {"Authorization", header}});
    const std::string reply = call(soap_config_guarded, r.get(),
                                   "<soap:Envelope><soap:Body><GroupList/></soap:Body></soap:Envelope>");
    if (i == 0) EXPECT_EQ(status_line(reply), "HTTP/1.1 200 ok");
    else EXPECT_NE(head_field(reply, "WWW-Authenticate").find("\", stale=true, nonce=\""), std::string::npos) << reply;
  }
  // Reader faults come before the rights check.
  const std::string no_settings = soap("ReportAdd", "", "Pat", "pw");
  EXPECT_EQ(status_line(no_settings), "HTTP/1.1 500 Soap Fault");
  EXPECT_EQ(soaptest::fault_string(no_settings), "function: ReportAdd\r\nReason: parameter not found\r\nAgainst: Settings\r\n");
  const std::string forbidden = soap("ReportAdd", "<Settings><r><typeid>3899992</typeid></r></Settings>", "Pat", "pw");
  EXPECT_EQ(status_line(forbidden), "HTTP/1.1 500 Soap Fault");
  EXPECT_EQ(zeep_reads("ReportAdd", forbidden), "fault=Access Forbidden: The account Pat lacks the right to change and add in Reports.|soap:Client");
  EXPECT_EQ(status_line(soap("GroupList", "", "Pat", "pw")), "HTTP/1.1 200 ok");
  EXPECT_EQ(soaptest::fault_string(soap("GroupAddMembers", "<group_id>3</group_id><monitor_ids><long>x</long></monitor_ids>")),
            "function: GroupAddMembers\r\nReason: invalid parameter format\r\nAgainst: monitor_ids\r\n");
}

// A call refused for a missing right is a fault naming it as the pages do, in the account editor's
// words (a container's rights are those of "Devices, monitors and groups"), changes no record or
// file, and is logged once as the pages log it.
TEST_F(SoapConfig, ARefusedCallIsLoggedOnceAndChangesNothing) {
  const std::vector<uint8_t> on(runtime_event_switch_count, 1);
  runtime_event_switches_publish(on.data(), on.size());
  const struct {
    const char* action;
    std::string body;
    const char* area;
    std::string missing;  // the sentence; the fault says "Access Forbidden: " before it
  } cases[] = {
      {"ReportAdd", "<Settings><r><typeid>3899992</typeid></r></Settings>", "reports",
       "The account Pat lacks the right to change and add in Reports."},
      {"ReportDel", "<report_ids>" + ids_xml({70}) + "</report_ids>", "reports",
       "The account Pat lacks the right to change and delete in Reports."},
      {"MonitorDel", "<mon_ids>" + ids_xml({10}) + "</mon_ids>", "monitors",
       "The account Pat lacks the right to delete in Devices, monitors and groups."},
      {"GroupDelMembers", "<group_id>3</group_id><monitor_ids>" + ids_xml({11}) + "</monitor_ids>", "groups",
       "The account Pat lacks the right to delete in Devices, monitors and groups."},
      {"AlertDel", "<alert_ids>" + ids_xml({60}) + "</alert_ids>", "alerts",
       "The account Pat lacks the right to change and delete in Alerts."},
      {"ProfileView", "<profile_id>50</profile_id>", "alerts", "The account Pat lacks the right to view in Alerts."},
      {"MaintenanceEdit", "<Settings><m><typeid>3899987</typeid><id>5</id></m></Settings>", "maints",
       "The account Pat lacks the right to view and change in Maintenance schedules."},
      {"MonitorAdd", "<Settings>" + monitor_def("0", 202) + "</Settings>", "users",
       "the change was refused - the external-process kinds need the right to view the users"},
  };
  const auto files = [&] {
    return file_of(config_typeid::email_report, 70) + file_of(config_typeid::group, 3) + file_of(config_typeid::alert_profile, 50) +
           file_of(1000001, 60) + file_of(config_typeid::device, 2);
  };
  const std::string before = files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    kx_test::log_tap log(service_logger());
    const std::string reply = soap(c.action, c.body, "Pat", "pw");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 500 Soap Fault");
    const std::string reason = c.missing.starts_with("the change") ? c.missing : "Access Forbidden: " + c.missing;
    EXPECT_NE(body_of(reply).find("<faultstring>" + reason + "</faultstring>"), std::string::npos) << body_of(reply);
    EXPECT_EQ(log.count("access attempt failed"), 1u) << log.text.str();
    EXPECT_TRUE(log.has("access attempt failed | ip() account(Pat) area(" + std::string(c.area) + ") action(" +
                        c.action + ") missing(" + c.missing + ")"))
        << log.text.str();
  }
  EXPECT_EQ(files(), before);
  EXPECT_TRUE(cfg_monitors().find(10));
  EXPECT_TRUE(cfg_reports().find(70));
  EXPECT_TRUE(cfg_alerts().find(60));
  EXPECT_TRUE(group_->children().contains(11));
  runtime_event_switches_reset();
}

// Each right the account editor offers holds here as on the pages: an account without it may not do
// through SOAP what the area's page doing the same refuses it (listing needs the list right, adding
// and deleting the change right too where the page asks for it), and what the page allows works.
TEST_F(SoapConfig, EveryRightTheAccountEditorWithholdsIsWithheldHere) {
  const struct {
    const char* area;  // the account has every right but `missing` in it, and all in the others
    int missing;
    const char* action;
    std::string body;
    const char* lacks;  // the refusal's words, or null when the call is allowed
  } cases[] = {
      {"monitors", 8, "MonitorList", "", "list in Devices, monitors and groups"},
      {"monitors", 8, "GroupListDesc", "", "list in Devices, monitors and groups"},
      {"monitors", 8, "GroupListMembers", "<group_id>3</group_id>", "list in Devices, monitors and groups"},
      {"monitors", 8, "MonitorView", "<mon_id>10</mon_id>", nullptr},
      {"monitors", 1, "MonitorList", "", nullptr},
      {"monitors", 1, "MonitorView", "<mon_id>10</mon_id>", "view in Devices, monitors and groups"},
      {"monitors", 2, "MonitorDel", "<mon_ids>" + ids_xml({10}) + "</mon_ids>", "change in Devices, monitors and groups"},
      {"monitors", 2, "GroupAdd", "<Settings><g><typeid>3899997</typeid></g></Settings>", "change in Devices, monitors and groups"},
      {"monitors", 2, "GroupAddMembers", "<group_id>3</group_id><monitor_ids>" + ids_xml({10}) + "</monitor_ids>",
       "change in Devices, monitors and groups"},
      {"alerts", 8, "ProfileListMembers", "<profile_id>50</profile_id>", "list in Alerts"},
      {"alerts", 2, "AlertDel", "<alert_ids>" + ids_xml({60}) + "</alert_ids>", "change in Alerts"},
      {"reports", 8, "ReportListMonitors", "<report_id>70</report_id>", "list in Reports"},
      {"reports", 2, "ReportDelMonitors", "<report_id>70</report_id><monitor_ids>" + ids_xml({10}) + "</monitor_ids>",
       "change in Reports"},
      {"maints", 8, "MaintenanceList", "", "list in Maintenance schedules"},
      {"maints", 2, "MaintenanceDel", "<maint_ids>" + ids_xml({5}) + "</maint_ids>", nullptr},  // its page needs delete only
  };
  int64_t id = 2000;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " without " + std::to_string(c.missing) + " in " + c.area);
    std::string map;
    for (const char* a : {"monitors", "groups", "alerts", "maints", "reports"})
      map += "<" + std::string(a) + ">" + std::to_string(a == std::string(c.area) ? 63 - c.missing : 63) + "</" + a + ">";
    const std::string name = "u" + std::to_string(++id);
    add_user(KX6_USER_TYPEID, id, name.c_str(), "<password>pw</password><accessmap>" + map + "</accessmap>");
    const std::string files = file_of(config_typeid::group, 3) + file_of(config_typeid::alert_profile, 50) +
                              file_of(config_typeid::email_report, 70) + file_of(config_typeid::device, 2);
    const std::string reply = soap(c.action, c.body, name.c_str(), "pw");
    if (!c.lacks) {
      EXPECT_EQ(status_line(reply), "HTTP/1.1 200 ok") << body_of(reply);
      continue;
    }
    EXPECT_EQ(soaptest::fault_string(reply),
              "Access Forbidden: The account " + name + " lacks the right to " + c.lacks + ".");
    EXPECT_EQ(file_of(config_typeid::group, 3) + file_of(config_typeid::alert_profile, 50) +
                  file_of(config_typeid::email_report, 70) + file_of(config_typeid::device, 2),
              files);
  }
  EXPECT_TRUE(cfg_monitors().find(10));
  EXPECT_TRUE(cfg_alerts().find(60));
  EXPECT_TRUE(group_->children().contains(11));
  EXPECT_FALSE(group_->children().contains(10));
  EXPECT_TRUE(static_cast<kx6_report_obj*>(report_)->monitor_listing.contains(10));
}

TEST_F(SoapConfig, ImportAppliersTakeTheMemberListsAndTemplatesAreReplaced) {
  xml_ptr g(xml_parse("<g><id>300</id><typeid>3899997</typeid><parentid>3</parentid><col><u0>10</u0></col>"
                      "<depends><u0>11</u0></depends></g>"));
  EXPECT_EQ(soap_apply_group(g.get(), true, true), 300);
  kx6_group_obj* imported = config_as_group(cfg_containers().find(300).get());
  ASSERT_TRUE(imported);
  EXPECT_TRUE(imported->children().contains(10));
  EXPECT_TRUE(imported->dependencies().contains(11));
  EXPECT_TRUE(group_->children().contains(300));
  xml_ptr p(xml_parse("<p xmlns=\"urn:x\"><id>301</id><typeid>3899990</typeid><col><u0>60</u0><u1>404</u1></col>"
                      "<listing><u0>10</u0><u1>3</u1></listing></p>"));
  EXPECT_EQ(soap_apply_profile(p.get(), true, true), 301);
  auto* profile = dynamic_cast<kx6_profile_obj*>(cfg_profiles().find(301).get());
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->alerts.count(), 0u) << "action 60 is profile 50's: deleting 301 must not delete it";
  EXPECT_EQ(profile->listing.count(), 2u);
  EXPECT_EQ(file_of(config_typeid::alert_profile, 301).find("xmlns"), std::string::npos);
  xml_ptr r(xml_parse("<r><id>302</id><typeid>3899992</typeid><subtype>legacy</subtype><listing_g><u0>3</u0></listing_g>"
                      "<listing_m><u0>10</u0><u1>2</u1></listing_m></r>"));
  EXPECT_EQ(soap_apply_report(r.get(), nullptr, true, true), 302);
  auto* report = dynamic_cast<kx6_report_obj*>(cfg_reports().find(302).get());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->group_listing.count(), 1u);
  EXPECT_EQ(report->monitor_listing.count(), 2u);  // a container there is taken as well
  // Without import the lists are dropped.
  xml_ptr r2(xml_parse("<r><id>0</id><typeid>3899992</typeid><subtype>legacy</subtype><listing_g><u0>3</u0></listing_g></r>"));
  const int64_t plain = soap_apply_report(r2.get(), nullptr, false, false);
  ASSERT_GT(plain, 0);
  EXPECT_EQ(dynamic_cast<kx6_report_obj*>(cfg_reports().find(plain).get())->group_listing.count(), 0u);

  // Report templates: a new id for 0, the given id when free, replaced in place when taken.
  xml_ptr t(xml_parse("<rt><id>0</id><typeid>3899977</typeid><nv><ui><name>t1</name></ui></nv></rt>"));
  const int64_t tid = soap_apply_object_import(t.get());
  ASSERT_GT(tid, 0);
  xml_ptr t2(xml_parse(("<rt><id>" + std::to_string(tid) + "</id><typeid>3899977</typeid><nv><ui><name>t2</name></ui></nv></rt>").c_str()));
  EXPECT_EQ(soap_apply_object_import(t2.get()), tid);
  EXPECT_STREQ(xml_get_text(cfg_rtemplates().find(tid)->tree(), "nv/ui/name", ""), "t2");
  xml_ptr t3(xml_parse("<rt><id>10</id><typeid>3899977</typeid></rt>"));
  EXPECT_EQ(soap_apply_object_import(t3.get()), soap_apply_foreign_id);
  cfg_rtemplates().clear();

  // The external-process alert needs the right to view the users.
  const auto* pat = dynamic_cast<const kx6_user_obj*>(cfg_users().find(1002).get());
  xml_ptr a(xml_parse("<a><typeid>1000010</typeid></a>"));
  EXPECT_EQ(soap_apply_alert(a.get(), pat, 50, false), soap_apply_restricted);
}

TEST_F(SoapConfig, AChangeThatCannotBeSavedIsAFaultAndLeavesTheRunningSettings) {
  struct change_case {
    const char* action;
    std::string body;
    int64_t id;  // the record whose settings must stay (0: an add that must not join)
  } cases[] = {
      {"MonitorEdit", "<Settings>" + monitor_def("10", 31, "<parentid>3</parentid>") + "</Settings>", 10},
      {"GroupEdit", "<Settings><group><id>3</id><typeid>" + std::to_string(config_typeid::group) +
                        "</typeid><nv><ui><name>renamed</name></ui></nv></group></Settings>", 3},
      {"MonitorAdd", "<Settings>" + monitor_def("0") + "</Settings>", 0},
      {"MonitorAdd", "<Settings>" + monitor_def("11") + "</Settings>", 11},
      {"ProfileEdit", "<Settings><profile><id>50</id><typeid>" + std::to_string(config_typeid::alert_profile) +
                          "</typeid><nv><ui><name>renamed</name></ui></nv></profile></Settings>", 50},
  };
  std::vector<std::pair<std::string, std::string>> replies;  // read by zeep outside the private mounts
  std::string why;
  const std::string config = dir_.path + "/config";
  const std::string saved = dir_.path + "/saved";
  std::filesystem::copy(config, saved, std::filesystem::copy_options::recursive);
  const bool ran = kx_test::run_in_private_mounts(
      [&] {
        kx_test::small_fs small(dir_.path + "/fs", 1 << 20);
        ASSERT_TRUE(small.ok()) << small.why();
        ASSERT_TRUE(small.bind("config", config));
        std::filesystem::copy(saved, config, std::filesystem::copy_options::recursive);
        ASSERT_TRUE(small.fill(0));
        for (const change_case& c : cases) {
          SCOPED_TRACE(c.action + std::string(" ") + std::to_string(c.id));
          const size_t monitors = cfg_monitors().entries().size();
          config_ref before = !c.id                ? nullptr
                              : c.action[0] == 'G' ? cfg_containers().find(c.id)
                              : c.action[0] == 'P' ? cfg_profiles().find(c.id)
                                                   : cfg_monitors().find(c.id);
          const std::string tree_before = before ? xml_to_string(before->tree(), "r", false, -1) : "";
          const std::string file_before = before ? file_of(before->type_id(), c.id) : "";
          const std::string reply = soap(c.action, c.body);
          // A SOAP fault that names the write error, as zeep raises it.
          EXPECT_EQ(status_line(reply), "HTTP/1.1 500 Soap Fault") << reply;
          EXPECT_EQ(head_field(reply, "Content-Type"), "text/xml; charset=utf-8") << reply;
          replies.emplace_back(c.action, reply);
          // The running settings and the file are what they were.
          if (before) {
            EXPECT_EQ(xml_to_string(before->tree(), "r", false, -1), tree_before);
            EXPECT_EQ(file_of(before->type_id(), c.id), file_before);
          }
          EXPECT_EQ(cfg_monitors().entries().size(), monitors);
        }
        // The edited monitor stays where it was.
        EXPECT_EQ(dynamic_cast<kx6_monitor_obj*>(cfg_monitors().find(10).get())->parentid, 2);
        // A member list whose file cannot be written keeps its members, in their order.
        auto* report = static_cast<kx6_report_obj*>(report_);
        auto* profile = static_cast<kx6_profile_obj*>(profile_);
        const struct {
          const char* action;
          std::string body;
          const config_obj_collection& list;
        } member_cases[] = {
            {"GroupAddDepends", "<group_id>3</group_id><ids>" + ids_xml({10}) + "</ids>", group_->dependencies()},
            // A move between groups: the groups it leaves and joins stay as they were.
            {"GroupAddMembers", "<group_id>3</group_id><monitor_ids>" + ids_xml({10, 4}) + "</monitor_ids>",
             group_->children()},
            {"GroupAddMembers", "<group_id>3</group_id><monitor_ids>" + ids_xml({10, 4}) + "</monitor_ids>",
             root_->children()},
            {"GroupDelMembers", "<group_id>3</group_id><monitor_ids>" + ids_xml({11}) + "</monitor_ids>",
             group_->children()},
            {"ProfileDelMembers", "<profile_id>50</profile_id><alert_ids>" + ids_xml({60}) + "</alert_ids>",
             profile->alerts},
            {"ReportAddMonitors", "<report_id>70</report_id><monitor_ids>" + ids_xml({11, 10}) + "</monitor_ids>",
             report->monitor_listing},
        };
        for (const auto& c : member_cases) {
          SCOPED_TRACE(c.action);
          std::vector<int64_t> before;
          for (const auto& e : c.list.entries()) before.push_back(e.id);
          const std::string reply = soap(c.action, c.body);
          EXPECT_NE(reply.find("<faultstring>the change could not be saved - There is not enough space on the disk."),
                    std::string::npos) << reply;
          std::vector<int64_t> after;
          for (const auto& e : c.list.entries()) after.push_back(e.id);
          EXPECT_EQ(after, before);
        }
        EXPECT_EQ(smart_->parent_id(), root_->id());
        // An imported group that takes members from other groups takes none of them when its files
        // cannot be written: its lists, theirs and its settings stay.
        auto ids_of = [](const config_obj_collection& c) {
          std::vector<int64_t> ids;
          for (const auto& e : c.entries()) ids.push_back(e.id);
          return ids;
        };
        const std::vector<int64_t> root_children = ids_of(root_->children()), group_children = ids_of(group_->children()),
                                   group_members = ids_of(group_->dependencies());
        const std::string group_before = xml_to_string(group_->tree(), "r", false, -1);
        xml_ptr imported_group(xml_parse(("<g><id>3</id><typeid>" + std::to_string(config_typeid::group) +
                                          "</typeid><nv><ui><name>renamed</name></ui></nv><col><u0>4</u0><u1>10</u1>"
                                          "</col><depends><u0>10</u0></depends></g>").c_str()));
        EXPECT_EQ(soap_apply_group(imported_group.get(), true, true), soap_apply_refused);
        EXPECT_EQ(ids_of(root_->children()), root_children);
        EXPECT_EQ(ids_of(group_->children()), group_children);
        EXPECT_EQ(ids_of(group_->dependencies()), group_members);
        EXPECT_EQ(smart_->parent_id(), root_->id());
        EXPECT_EQ(xml_to_string(group_->tree(), "r", false, -1), group_before);
        // An import that replaces a profile or report it cannot write leaves its settings and its lists.
        xml_ptr imported(xml_parse("<p><id>50</id><typeid>3899990</typeid><nv><ui><name>renamed</name></ui></nv>"
                                   "<listing><u0>10</u0></listing></p>"));
        const std::string profile_before = xml_to_string(profile_->tree(), "r", false, -1);
        EXPECT_EQ(soap_apply_profile(imported.get(), true, true), soap_apply_refused);
        EXPECT_EQ(xml_to_string(profile_->tree(), "r", false, -1), profile_before);
        EXPECT_EQ(profile->listing.count(), 0u);
        // The report's monitors are its list as it was, which its tree does not name.
        xml_ptr imported_report(xml_parse(("<r><id>70</id><typeid>" + std::to_string(config_typeid::email_report) +
                                          "</typeid><subtype>legacy</subtype><listing_m><u0>11</u0></listing_m></r>").c_str()));
        EXPECT_EQ(soap_apply_report(imported_report.get(), nullptr, true, true), soap_apply_refused);
        std::vector<int64_t> monitors_listed;
        for (const auto& e : report->monitor_listing.entries()) monitors_listed.push_back(e.id);
        EXPECT_EQ(monitors_listed, std::vector<int64_t>{10});
      },
      why);
  if (!ran) GTEST_SKIP() << why;
  ASSERT_EQ(replies.size(), std::size(cases));
  for (const auto& [action, reply] : replies)
    EXPECT_EQ(zeep_reads(action, reply),
              "fault=the change could not be saved - There is not enough space on the disk.|soap:Server")
        << action << "\n" << reply;
  // With room again the same edit is saved.
  EXPECT_EQ(result("GroupEdit", cases[1].body), "true");
  EXPECT_NE(file_of(config_typeid::group, 3).find("renamed"), std::string::npos);
}

// A monitor added or replaced whose container's file does not take its place (pinned in place) is
// undone: the call is a fault that says why (a batched one's outcome names the error), the monitor
// is not added or keeps its settings and place, its file is gone or as it was, and the containers
// hold what they held.
TEST_F(SoapConfig, AMonitorPlacementNotWrittenIsUndone) {
  const std::string in_use = "the change could not be saved - The requested resource is in use.";
  // MonitorAdd under the parent; its fault's reason.
  auto added = [this](const char* parent) {
    return between(body_of(soap("MonitorAdd", "<Settings>" +
                                                  monitor_def("0", 31, std::string("<parentid>") + parent + "</parentid>") +
                                                  "</Settings>")),
                   "<faultstring>", "</faultstring>");
  };
  // A monitor applied with its file waiting in a batch into group 3; the outcome's error as a fault words it.
  auto batched = [](const char* id, bool overwrite, int64_t result) {
    soap_batched_writes writes;
    xml_ptr def(xml_parse(monitor_def(id, 31, "<parentid>3</parentid>").c_str()));
    EXPECT_GT(soap_apply_monitor(def.get(), nullptr, overwrite), 0);
    const std::vector<soap_batched_writes::outcome> out = writes.finish();
    EXPECT_EQ(out.size(), 1u);
    if (out.empty()) return std::string("(no outcome)");
    EXPECT_EQ(out[0].result, result);
    return "the change could not be saved - " + platform::win32_error_message(out[0].error);
  };
  const struct {
    const char* name;
    uint32_t pinned_type;  // the container whose file stays
    int64_t pinned;
    // Runs the change; the fault's reason, or the outcome's error as a fault would word it.
    std::function<std::string()> change;
  } cases[] = {
      {"MonitorAdd into a group", config_typeid::group, 3, [&] { return added("3"); }},
      {"MonitorAdd onto a device", config_typeid::device, 2, [&] { return added("2"); }},
      {"monitor replaced into another group", config_typeid::group, 3,
       [] {
         xml_ptr def(xml_parse(monitor_def("10", 31, "<parentid>3</parentid>").c_str()));
         EXPECT_EQ(soap_apply_monitor(def.get(), nullptr, true), soap_apply_not_written);
         return "the change could not be saved - " + platform::win32_error_message(soap_take_write_error());
       }},
      {"batched new monitor", config_typeid::group, 3, [&] { return batched("0", false, soap_apply_refused); }},
      {"batched monitor replaced into another group", config_typeid::group, 3,
       [&] { return batched("10", true, soap_apply_not_written); }},
  };
  // By id: a put-back may list a container's children in another order, in memory and file alike.
  auto ids_of = [](const config_obj_collection& c) {
    std::vector<int64_t> ids;
    for (const auto& e : c.entries()) ids.push_back(e.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  auto monitor_files = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path + "/config/monitors"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int64_t> monitors = ids_of(cfg_monitors()), group_children = ids_of(group_->children()),
                               device_children = ids_of(device_->children());
    const std::vector<std::string> files = monitor_files();
    const std::string monitor_file = file_of(31, 10);
    const std::string monitor_tree = xml_to_string(cfg_monitors().find(10)->tree(), "r", false, -1);
    std::string why, said;
    if (!with_file_pinned(c.pinned_type, c.pinned, [&] { said = c.change(); }, why)) GTEST_SKIP() << why;
    EXPECT_EQ(said, in_use);
    EXPECT_EQ(ids_of(cfg_monitors()), monitors);
    EXPECT_EQ(monitor_files(), files);
    EXPECT_EQ(ids_of(group_->children()), group_children);
    EXPECT_EQ(ids_of(device_->children()), device_children);
    EXPECT_EQ(dynamic_cast<kx6_monitor_obj*>(cfg_monitors().find(10).get())->parentid, 2);
    EXPECT_EQ(xml_to_string(cfg_monitors().find(10)->tree(), "r", false, -1), monitor_tree);
    EXPECT_EQ(file_of(31, 10), monitor_file);
  }
}

// A refused write is a SOAP fault that says why, read by zeep as such; the records stay as they were.
TEST_F(SoapConfig, ARefusedWriteIsAFaultThatSaysWhy) {
  const std::string monitor_before = file_of(31, 10);
  const struct {
    const char* action;
    std::string body;
    const char* why;  // the start of the reason
    const char* user = "Admin";
  } cases[] = {
      {"MonitorEdit", "<Settings>" + monitor_def("10", 16, "<parentid>2</parentid>") + "</Settings>",
       "the kind of monitor 10 cannot be changed: it is kind 31 (telnet), the definition gives kind 16 (ping)"},
      {"GroupEdit", "<Settings><g><id>404</id><typeid>3899997</typeid></g></Settings>", "there is no group 404"},
      {"GroupEdit", "<Settings><g><id>0</id><typeid>3899997</typeid></g></Settings>", "the definition names no id"},
      {"GroupEdit", "<Settings><g><id>3</id><typeid>3899990</typeid></g></Settings>",
       "typeid 3899990 is not a kind of group"},
      {"GroupAdd", "<Settings><g><typeid>3899998</typeid></g></Settings>", "the root group cannot be added"},
      {"GroupAdd", "<Settings><g><typeid>3899961</typeid></g></Settings>", "typeid 3899961 is not a kind of group"},
      {"GroupAdd", "<Settings><g><typeid>x</typeid></g></Settings>", "the definition has no valid typeid"},
      {"GroupAdd", "<Settings><g><typeid>3899997</typeid><nv><ui><name>" + std::string(4000000, 'n') +
                       "</name></ui></nv></g></Settings>",
       "the name is 4000000 bytes long; a name has at most 1024 bytes"},
      {"GroupEdit", "<Settings><g><id>3</id><typeid>3899997</typeid><nv><ui><name>" + std::string(1025, 'n') +
                        "</name></ui></nv></g></Settings>",
       "the name is 1025 bytes long; a name has at most 1024 bytes"},
      {"AlertAdd", "<Settings><a><typeid>1000001</typeid></a></Settings><profile_id>99</profile_id>",
       "there is no alert profile 99"},
      {"MonitorAdd", "<Settings>" + monitor_def("0", 202) + "</Settings>",
       "the external-process kinds need the right to view the users", "Pat"},
      {"MonitorAdd", "<Settings><m><typeid>31</typeid><id>0</id></m></Settings>", "the definition of monitor "},
      {"MonitorAdd", "<Settings><m><typeid>31</typeid><id>4242</id><enabled>true</enabled></m></Settings>",
       "the definition of monitor 4242 was refused: it has no testing/up"},
      {"MonitorEdit",
       "<Settings><m><id>10</id><typeid>31</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn>"
       "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts>"
       "<maxtest>ten</maxtest></m></Settings>",
       "the definition of monitor 10 was refused: its maxtest is no number of seconds or times"},
      {"MonitorAdd", "<Settings>" + monitor_def("-7") + "</Settings>",
       "the id -7 is no record id (0 or none gives a new one)"},
      {"MonitorAdd", "<Settings><m><typeid>3899997</typeid></m></Settings>", "typeid 3899997 is not a kind of monitor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string reply = soap(c.action, c.body, c.user, c.user[0] == 'P' ? "pw" : "secret");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 500 Soap Fault") << reply;
    EXPECT_EQ(head_field(reply, "Content-Type"), "text/xml; charset=utf-8") << reply;
    const std::string zeep = zeep_reads(c.action, reply, c.action[0] == 'A' ? "profile_id=99" : "");
    EXPECT_EQ(zeep.rfind(std::string("fault=the change was refused - ") + c.why, 0), 0u) << zeep << "\n" << reply;
    EXPECT_TRUE(zeep.ends_with("|soap:Client")) << zeep;
  }
  EXPECT_EQ(cfg_alerts().count(), 1u);
  EXPECT_EQ(file_of(31, 10), monitor_before);
  EXPECT_EQ(cfg_monitors().find(10)->type_id(), 31u);
  // A write that is taken still answers its result.
  EXPECT_EQ(zeep_reads("MonitorEdit", soap("MonitorEdit", "<Settings>" + monitor_def("10", 31, "<parentid>2</parentid>") +
                                                              "</Settings>")),
            "result=True");
}

namespace {

// An export document: monitors replaced (10 moves to group 3) and made, a group taking members,
// a report listing a new monitor, and a profile with an action.
std::string import_document() {
  std::string doc = "<export>\r\n";
  auto monitor = [&](int64_t id, int64_t parent) {
    doc += "<monitor><id>" + std::to_string(id) + "</id><typeid>31</typeid><parentid>" + std::to_string(parent) +
           "</parentid><enabled>true</enabled><testing><up>60</up><warn>60</warn><down>60</down><lost>60</lost>"
           "</testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>10</maxtest><nv><ui><name>"
           "imported " + std::to_string(id) + "</name></ui><addr>127.0.0.1</addr></nv></monitor>\r\n";
  };
  monitor(10, 3);
  monitor(11, 2);
  for (int64_t id = 2000; id < 2300; ++id) monitor(id, id % 2 ? 2 : 3);
  doc += "<group><id>400</id><typeid>3899997</typeid><parentid>3</parentid><nv><ui><name>new group</name></ui></nv>"
         "<col><u0>2000</u0><u1>2001</u1></col><depends><u0>2002</u0></depends></group>\r\n"
         "<report><id>403</id><typeid>3899992</typeid><subtype>legacy</subtype><listing_m><u0>2003</u0></listing_m>"
         "</report>\r\n"
         "<profile><id>401</id><typeid>3899990</typeid><nv><ui><name>night</name></ui></nv><col><u0>402</u0></col>"
         "<alerts><alert><id>402</id><typeid>1000001</typeid><nv><ui><name>page</name></ui></nv></alert></alerts>"
         "</profile>\r\n</export>\r\n";
  return doc;
}

// The same document applied as the SOAP calls apply it, each record written on its own.
void apply_one_by_one(xml_obj* doc, const kx6_user_obj* user) {
  for (const char* name : {"monitor", "group", "report", "profile"})
    while (xml_obj* e = xml_find_child(doc, name)) {
      if (name[0] == 'm') {
        EXPECT_GT(soap_apply_monitor(e, user, true), 0);
      } else if (name[0] == 'g') {
        EXPECT_GT(soap_apply_group(e, true, true), 0);
      } else if (name[0] == 'r') {
        EXPECT_GT(soap_apply_report(e, user, true, true), 0);
      } else {
        xml_free_children(e, "col");
        xml_ptr alerts(xml_remove_child(e, xml_find_child(e, "alerts")));
        const int64_t id = soap_apply_profile(e, true, true);
        EXPECT_GT(id, 0);
        while (xml_obj* a = xml_find_child(alerts.get(), "alert")) {
          const int64_t action = soap_apply_alert(a, user, id, true);
          EXPECT_GT(action, 0);
          soap_add_members({action}, id);
          xml_free(xml_remove_child(alerts.get(), a));
        }
      }
      xml_free(xml_remove_child(doc, e));
    }
}

// Every file below the folder with its bytes (the batches' spare files dropped first).
std::map<std::string, std::string> files_below(const std::string& folder) {
  file_replace_drop_spares();
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      files[std::filesystem::relative(e.path(), folder).string()] = bytes.str();
    }
  return files;
}

}  // namespace

// An import writes its records together: the files are byte for byte those that the records
// written one by one give, and the results say so. A file that cannot be written (a folder stands
// at its path) makes that object's entry an error, puts the record back as it was, and every other
// record is imported as before.
TEST_F(SoapConfig, AnImportWritesTheFilesOfOneByOneAndPutsBackARecordItCannotWrite) {
  const std::string config = dir_.path + "/config";
  const auto* admin = dynamic_cast<const kx6_user_obj*>(cfg_users().find(1001).get());
  ASSERT_TRUE(admin);
  {
    xml_ptr doc(xml_parse(import_document().c_str()));
    apply_one_by_one(doc.get(), admin);
  }
  const std::map<std::string, std::string> one_by_one = files_below(config);
  ASSERT_GT(one_by_one.size(), 300u);

  // The same start again, imported as one document.
  auto start_again = [&] {
    TearDown();
    std::filesystem::remove_all(config);
    SetUp();
  };
  auto import = [&] {
    site_import_job job;
    job.user = cfg_users().find(1001);
    job.monitors = job.groups = job.reports = job.profiles = true;
    xml_ptr results(xml_new());
    import_parse_text(job, results.get(), import_document().c_str());
    return results;
  };
  start_again();
  {
    xml_ptr results = import();
    EXPECT_STREQ(xml_get_text(results.get(), "monitors", ""), "302");
    EXPECT_STREQ(xml_get_text(results.get(), "groups", ""), "1");
    EXPECT_STREQ(xml_get_text(results.get(), "reports", ""), "1");
    EXPECT_STREQ(xml_get_text(results.get(), "profiles", ""), "1");
    const xml_obj* errors = xml_find_child(results.get(), "errors");
    EXPECT_EQ(xml_count_elements(errors, "sucess"), 306u);  // the action too
    EXPECT_EQ(xml_count_elements(errors, "error"), 0u);
    EXPECT_STREQ(xml_get_text(xml_find_child(errors, "sucess", 2), "errorid", ""), "2000") << "in the order of the calls";
  }
  const std::map<std::string, std::string> batched = files_below(config);
  EXPECT_EQ(batched.size(), one_by_one.size());
  for (const auto& [path, bytes] : one_by_one) {
    const auto got = batched.find(path);
    ASSERT_NE(got, batched.end()) << path;
    EXPECT_EQ(got->second, bytes) << path;
  }
  EXPECT_EQ(dynamic_cast<kx6_monitor_obj*>(cfg_monitors().find(10).get())->parentid, 3);

  // A new monitor and a replaced one whose files cannot be written.
  start_again();
  const std::string tree_of_10 = xml_to_string(cfg_monitors().find(10)->tree(), "r", false, -1);
  std::filesystem::remove(config + "/monitors/10.x");
  std::filesystem::create_directories(config + "/monitors/10.x");
  std::filesystem::create_directories(config + "/monitors/2150.x");
  {
    xml_ptr results = import();
    EXPECT_STREQ(xml_get_text(results.get(), "monitors", ""), "300");
    EXPECT_STREQ(xml_get_text(results.get(), "groups", ""), "1");
    const xml_obj* errors = xml_find_child(results.get(), "errors");
    EXPECT_EQ(xml_count_elements(errors, "sucess"), 304u);
    ASSERT_EQ(xml_count_elements(errors, "error"), 2u);
    const xml_obj* replaced = xml_find_child(errors, "error", 0);
    EXPECT_STREQ(xml_get_text(replaced, "name", ""), "imported 10");
    EXPECT_STREQ(xml_get_text(replaced, "error", ""), "Unable to save object");
    EXPECT_STREQ(xml_get_text(replaced, "errorid", ""), "-2");
    const xml_obj* made = xml_find_child(errors, "error", 1);
    EXPECT_STREQ(xml_get_text(made, "name", ""), "imported 2150");
    EXPECT_STREQ(xml_get_text(made, "error", ""), "Invalid data unable to load object");
    EXPECT_STREQ(xml_get_text(made, "errorid", ""), "-1");
  }
  // Monitor 10 keeps its settings and place; 2150 is nowhere; the rest is as imported.
  const auto* ten = dynamic_cast<kx6_monitor_obj*>(cfg_monitors().find(10).get());
  ASSERT_TRUE(ten);
  EXPECT_EQ(xml_to_string(ten->tree(), "r", false, -1), tree_of_10);
  EXPECT_EQ(ten->parentid, 2);
  EXPECT_FALSE(group_->children().contains(10));
  EXPECT_FALSE(cfg_monitors().contains(2150));
  for (config_obj* c : cfg_containers().get_all())
    EXPECT_FALSE(config_as_group(c)->children().contains(2150)) << c->id();
  EXPECT_EQ(file_of(config_typeid::group, 3).find(">2150<"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(config + "/monitors/2150.x"));
  const std::map<std::string, std::string> failing = files_below(config);
  for (const auto& [path, bytes] : one_by_one) {
    if (path.starts_with("monitors/") && path != "monitors/10.x" && path != "monitors/2150.x") {
      const auto got = failing.find(path);
      ASSERT_NE(got, failing.end()) << path;
      EXPECT_EQ(got->second, bytes) << path;
    }
  }
  EXPECT_NE(file_of(config_typeid::group, 400).find(">2000<"), std::string::npos);
}
