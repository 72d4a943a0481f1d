// The upgrade of records from an older version in this process over a stored hierarchy: parentless
// monitors on 127.0.0.1, "localhost", 192.0.2.7 and "twin.example", a trap monitor and two
// parentless groups, with /etc/hosts saying "192.0.2.7 twin.example" in a mount namespace of the
// test's own. The run makes one device named after this machine and one named "twin.example", each
// with a network scan entry, and one "Upgraded: MM/dd/yyyy" group under the root holding both
// groups; a second run changes no file. The host each monitor type watches, table by table.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/logger.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/hierarchy_link.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/runtime_event_switches.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/store_test_support.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "discovery/pages/v9upgrade_page.h"
#include "harness/log_tap.h"
#include "harness/small_fs.h"
#include "monrec_fixture.h"
#include "web/web_test_support.h"

namespace {

std::string monitor_file(int id, int type, const std::string& nv) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" +
         kx_test::monitor_fields + "<parentid>0</parentid><nv><ui><name>m" + std::to_string(id) + "</name></ui>" + nv +
         "</nv></monitor>";
}

std::string machine_name() {
  char b[256] = {};
  ::gethostname(b, sizeof b - 1);
  return b;
}

class V9Upgrade : public kx_test::store_fixture {
 protected:
  void SetUp() override {
    kx_test::store_fixture::SetUp();
    write_file("config/monitors/201.x", monitor_file(201, 5, "<addr>127.0.0.1</addr>"));
    write_file("config/monitors/202.x", monitor_file(202, 5, "<addr>localhost</addr>"));
    write_file("config/monitors/203.x", monitor_file(203, 5, "<addr>192.0.2.7</addr>"));
    write_file("config/monitors/204.x", monitor_file(204, 5, "<addr>twin.example</addr>"));
    write_file("config/monitors/205.x", monitor_file(205, 34, "<v1><oid>1.3.6.1.4.1.8072</oid></v1><ipranges><r><start>0.0.0.0</start><end>255.255.255.255</end></r></ipranges>"));
    write_file("config/groups/301.x", "<group><id>301</id><typeid>3899997</typeid><nv><ui><name>Old A</name></ui></nv>"
                                      "<parentid>0</parentid></group>");
    write_file("config/groups/302.x", "<group><id>302</id><typeid>3899997</typeid><nv><ui><name>Old B</name></ui></nv>"
                                      "<parentid>0</parentid><depends><u0>201</u0></depends></group>");
    MemQ q;
    config_load_store(&q, nullptr);
    hosts = dir.path + "/hosts";
    std::ofstream(hosts) << "127.0.0.1 localhost\n192.0.2.7 twin.example\n";
  }
  // The run with the test's /etc/hosts; skipped where no mount namespace can be made.
  xml_ptr run() {
    xml_ptr results;
    std::string why;
    bool bound = false;
    const bool entered = kx_test::run_in_private_mounts(
        [&] {
          if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            why = "/etc/hosts cannot be bound";
            return;
          }
          bound = true;
          results = v9upgrade_run();
        },
        why);
    if (!entered || !bound) ADD_FAILURE() << "skipping: " << why;
    return results;
  }
  static std::map<std::string, int64_t> devices() {
    std::map<std::string, int64_t> out;
    for (const auto& e : cfg_containers().entries())
      if (e.record && e.record->type_id() == config_typeid::device)
        out[xml_get_text(e.record->tree(), "nv/ui/name", "")] = e.id;
    return out;
  }
  static std::set<int64_t> children(int64_t id) {
    std::set<int64_t> out;
    config_ref r = cfg_containers().find(id);
    if (auto* g = dynamic_cast<kx6_group_obj*>(r.get()))
      for (const auto& e : g->children().entries()) out.insert(e.id);
    return out;
  }
  xml_ptr stored(const std::string& relative) {
    int64_t id = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    return config_read_object_file(native(relative), &id, &type, &error);
  }
  std::string hosts;
};

}  // namespace

TEST_F(V9Upgrade, MonitorsGoUnderDevicesOfTheirHostsAndGroupsIntoOneNewGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "binding /etc/hosts needs root";
  ASSERT_EQ(config_unparented_monitors().size(), 5u);
  ASSERT_EQ(config_unparented_containers().size(), 2u);
  xml_ptr results = run();
  ASSERT_TRUE(results);
  EXPECT_STREQ(xml_get_text(results.get(), "retcode", ""), "1");

  const std::string self = machine_name();
  const auto made = devices();
  ASSERT_EQ(made.size(), 2u) << xml_to_string(results.get(), "results", false, 1);
  ASSERT_TRUE(made.count(self) && made.count("twin.example"));
  const int64_t local = made.at(self), twin = made.at("twin.example");
  EXPECT_EQ(children(local), (std::set<int64_t>{201, 202, 205}));
  EXPECT_EQ(children(twin), (std::set<int64_t>{203, 204}));
  // The results list each device once, in the order they were made.
  EXPECT_STREQ(xml_get_text(results.get(), "upgrade/u0", ""), std::to_string(local).c_str());
  EXPECT_STREQ(xml_get_text(results.get(), "upgrade/u1", ""), std::to_string(twin).c_str());
  EXPECT_EQ(xml_find_path(results.get(), "upgrade/u2", nullptr, nullptr, false), nullptr);

  // The files say so: the monitors' parent, the devices in the managed-devices group.
  const int64_t managed = cfg_singleton_get(config_typeid::managed_devices)->id();
  for (const auto& [monitor, device] : std::vector<std::pair<int, int64_t>>{{201, local}, {202, local}, {205, local},
                                                                            {203, twin}, {204, twin}}) {
    xml_ptr m = stored("config/monitors/" + std::to_string(monitor) + ".x");
    ASSERT_TRUE(m) << monitor;
    EXPECT_STREQ(xml_get_text(m.get(), "parentid", ""), std::to_string(device).c_str()) << monitor;
  }
  EXPECT_TRUE(children(managed).count(local) && children(managed).count(twin));

  // Both devices have network scan entries, with the first resolved address.
  xml_ptr scan = stored("config/networkscan.x");
  ASSERT_TRUE(scan);
  const xml_obj* entries = xml_find_child(scan.get(), "entries");
  const xml_obj* twin_entry =
      xml_find_child_with_value(entries, "entry", "file", std::to_string(twin).c_str(), false);
  const xml_obj* local_entry =
      xml_find_child_with_value(entries, "entry", "file", std::to_string(local).c_str(), false);
  ASSERT_TRUE(twin_entry && local_entry) << xml_to_string(scan.get(), "scan", false, 1);
  EXPECT_STREQ(xml_get_text(twin_entry, "names/name", ""), "twin.example");
  EXPECT_STREQ(xml_get_text(twin_entry, "ip", ""), "192.0.2.7");
  EXPECT_STREQ(xml_get_text(twin_entry, "state", ""), "scanned");
  EXPECT_STREQ(xml_get_text(local_entry, "name", ""), self.c_str());

  // One new group under the root, named after today, holding both old groups; 302 keeps its
  // dependency.
  char day[32];
  const time_t now = std::time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  std::strftime(day, sizeof day, "%m/%d/%Y", &t);
  int64_t upgraded = 0;
  for (const auto& e : cfg_containers().entries())
    if (e.record && e.record->type_id() == config_typeid::group &&
        std::string(xml_get_text(e.record->tree(), "nv/ui/name", "")).rfind("Upgraded: ", 0) == 0) {
      EXPECT_EQ(upgraded, 0) << "one group";
      upgraded = e.id;
      EXPECT_STREQ(xml_get_text(e.record->tree(), "nv/ui/name", ""), (std::string("Upgraded: ") + day).c_str());
    }
  ASSERT_NE(upgraded, 0);
  EXPECT_TRUE(children(cfg_root_group_id().load()).count(upgraded));
  EXPECT_EQ(children(upgraded), (std::set<int64_t>{301, 302}));
  xml_ptr g = stored("config/groups/302.x");
  ASSERT_TRUE(g);
  EXPECT_STREQ(xml_get_text(g.get(), "parentid", ""), std::to_string(upgraded).c_str());
  std::unordered_set<int64_t> depends;
  xml_collect_id_set(xml_find_child(g.get(), "depends"), depends);
  EXPECT_EQ(depends, (std::unordered_set<int64_t>{201})) << xml_to_string(g.get(), "group", false, 1);
  EXPECT_TRUE(children(cfg_orphaned_group_id()).empty());

  // The sets stay; a second run finds nothing left in the orphaned group and changes no file.
  EXPECT_EQ(config_unparented_monitors().size(), 5u);
  const auto before = contents("config");
  xml_ptr again = run();
  ASSERT_TRUE(again);
  EXPECT_EQ(xml_count_elements(xml_find_child(again.get(), "upgrade")), 0u);
  EXPECT_FALSE(xml_find_value(xml_find_child(again.get(), "upgrade"), "u0"));
  EXPECT_EQ(contents("config"), before);
  EXPECT_EQ(devices().size(), 2u);
}

// An upgrade whose files the disk cannot take (the groups' folder on a full file system) holds in
// memory, and its results say which file was not written and why instead of a complete upgrade.
TEST_F(V9Upgrade, AnUpgradeTheFilesDidNotTakeSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "binding /etc/hosts needs root";
  const auto before = contents("config/groups");
  xml_ptr results;
  std::string why;
  const bool entered = kx_test::run_in_private_mounts(
      [&] {
        kx_test::small_fs full(dir.path + "/fs", 1 << 20);
        if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 || !full.ok() ||
            !full.bind_copy("groups", native("config/groups")) || !full.fill(0)) {
          why = "/etc/hosts or a full file system cannot be bound";
          return;
        }
        results = v9upgrade_run();
      },
      why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(results);
  EXPECT_STREQ(xml_get_text(results.get(), "notsaved", ""),
               "The device's file could not be written (There is not enough space on the disk), so the upgrade "
               "holds only until the service stops");
  EXPECT_EQ(devices().size(), 2u) << "the devices stand in memory";
  EXPECT_EQ(contents("config/groups"), before);
}

TEST_F(V9Upgrade, EachMonitorTypeWatchesItsHost) {
  struct row {
    int type;
    const char* nv;
    bool has_host;
    const char* host;
  };
  const std::vector<row> rows = {
      {0, "<addr>a0</addr>", true, "a0"},
      {17, "<addr>a17</addr>", true, "a17"},
      {18, "<addr>x</addr><nslist><ns>ns1</ns><ns>ns2</ns></nslist>", true, "ns1"},
      {18, "<nslist/>", false, ""},
      {33, "<addr>a33</addr>", true, "a33"},
      {34, "<addr>trap</addr><v1><oid>1.3.6.1.4.1.8072</oid></v1><ipranges><r><start>0.0.0.0</start><end>255.255.255.255</end></r></ipranges>", false, ""},
      {35, "<tactic>SNMPv2</tactic><addr>snmp-host</addr><target>t</target>", true, "snmp-host"},
      {42, "<tactic>local</tactic><addr>a</addr><target>t</target>", true, "127.0.0.1"},
      {200, "<tactic>wmi</tactic><addr>a</addr><target>wmi-host</target>", true, "wmi-host"},
      {206, "<tactic>ssh</tactic><target>ssh-host</target>", true, "ssh-host"},
      {201, "<target>t201</target><addr>no</addr>", true, "t201"},
      {215, "<target>t215</target>", true, "t215"},
      {207, "<dbenv><e><name>Provider</name><value>x</value></e><e><name>data source</name><value>db-host</value></e>"
            "</dbenv>", true, "db-host"},
      {208, "<dbenv><e><name>Provider</name><value>x</value></e></dbenv>", true, ""},
      {202, "<addr>a</addr><target>t</target>", false, ""},
      {43, "<addr>a</addr>", false, ""},
  };
  for (const row& r : rows) {
    config_ref record(config_create_object(static_cast<uint32_t>(r.type), 900 + r.type));
    auto* monitor = dynamic_cast<kx6_monitor_obj*>(record.get());
    ASSERT_TRUE(monitor) << r.type;
    ASSERT_TRUE(monitor->attach_tree(kx_test::parse(monitor_file(900 + r.type, r.type, r.nv)).release(), true))
        << r.type;
    std::string host = "(untouched)";
    EXPECT_EQ(v9upgrade_monitor_target(monitor, host), r.has_host) << r.type << " " << r.nv;
    EXPECT_EQ(host, r.has_host ? std::string(r.host) : std::string("(untouched)")) << r.type << " " << r.nv;
  }
}

TEST_F(V9Upgrade, ThePageNeedsTheListRightOnUsersAndAPostRedirects) {
  config_ref session(new kx6_viewstate_obj(77));
  ASSERT_TRUE(session->attach_tree(kx_test::parse("<vs><ui/></vs>").release(), true));
  config_ref plain(new kx6_user_obj(6, KX6_USER_TYPEID));
  ASSERT_TRUE(plain->attach_tree(xml_parse("<user><id>6</id><typeid>3899995</typeid><password>p</password><nv><ui>"
                                           "<name>u</name></ui></nv></user>"),
                                 true));
  config_ref admin(new kx6_user_obj(5, KX6_ADMIN_TYPEID));
  ASSERT_TRUE(admin->attach_tree(xml_parse("<user><id>5</id><typeid>3899996</typeid><password>p</password><nv><ui>"
                                           "<name>a</name></ui></nv></user>"),
                                 true));
  auto call = [&](config_ref& user, const char* verb, const cgi_fields& query) {
    xml_ptr request(xml_parse((std::string("<r><verb>") + verb + "</verb><sid>77</sid></r>").c_str()));
    webtest::socket_pair sp;
    cgi_device_v9upgrade(*sp.c, request.get(), false, query, {}, static_cast<kx6_viewstate_obj*>(session.get()),
                         static_cast<kx6_user_obj*>(user.get()));
    return sp.read(3000);
  };
  // The refusal names what only administrators may, on the page and in one log line.
  const std::vector<uint8_t> on(runtime_event_switch_count, 1);
  runtime_event_switches_publish(on.data(), on.size());
  const std::string sentence = "The account u may not upgrade the records of an older version: only administrators may.";
  for (const cgi_fields& query : {cgi_fields{}, cgi_fields{{"cancel", "true"}}}) {
    kx_test::log_tap log(service_logger());
    const std::string refused = call(plain, "get", query);
    EXPECT_EQ(webtest::status_line(refused), "HTTP/1.1 403 Access Forbidden");
    EXPECT_NE(refused.find("<p id=\"missing\">" + sentence + "</p>"), std::string::npos) << refused;
    EXPECT_EQ(log.count("access attempt failed"), 1u) << log.text.str();
    EXPECT_TRUE(log.has("account(u) area(users) action(v9upgrade) missing(" + sentence + ")")) << log.text.str();
  }
  runtime_event_switches_reset();
  EXPECT_EQ(config_unparented_monitors().size(), 5u) << "a refused cancel empties nothing";
  const std::string posted = call(admin, "post", {});
  EXPECT_EQ(webtest::status_line(posted), "HTTP/1.1 303 Data elsewhere");
  EXPECT_NE(webtest::head_field(posted, "Location").find("&area=device&action=v9upgrade&"), std::string::npos);
  // The editor copy lists the waiting ids, monitors first.
  EXPECT_STREQ(xml_get_text(session->tree(), "object/typedesc", ""), "v9upgrade");
  std::vector<std::string> items;
  const xml_obj* list = xml_find_path(session->tree(), "object/list", nullptr, nullptr, false);
  for (const xml_item* it = list ? list->first : nullptr; it; it = it->next) items.push_back(it->text);
  EXPECT_EQ(items, (std::vector<std::string>{"201", "202", "203", "204", "205", "301", "302"}));
  // "cancel" counts only with the value "true".
  call(admin, "get", {{"cancel", "yes"}});
  EXPECT_EQ(config_unparented_monitors().size(), 5u);
  const std::string cancelled = call(admin, "get", {{"cancel", "true"}});
  EXPECT_NE(webtest::head_field(cancelled, "Location").find("&area=self&action=firstpage&"), std::string::npos);
  EXPECT_TRUE(config_unparented_monitors().empty() && config_unparented_containers().empty());
  EXPECT_EQ(xml_find_path(session->tree(), "object/list", "item", nullptr, false), nullptr);
}
