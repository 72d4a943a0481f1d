// The groups view's container rows kept between requests: after each kind of change that can alter
// a container's status, membership, name or what a user may see, the very next reply equals the
// reply worked out afresh with nothing kept; and what a reply takes from the request, the session
// and the user (hide flags, selection, view settings, view rights) follows each request.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/config_lock.h"
#include "config/singletons.h"
#include "config/status_version.h"
#include "config/smartgroup_obj.h"
#include "tests/web/status_fixture.h"
#include "web/pages/status/status_data.h"
#include "web/pages/status/status_rows_memo.h"

namespace {

class StatusRowsReuse : public kx_test::status_fixture {
 protected:
  void SetUp() override { build("Box", "Rack"); }
  void TearDown() override {
    status_rows_memo_enable(true);
    status_fixture::TearDown();
  }

  // The lambdas of the case tables reach the rest through a reference to the fixture.
 public:
  // Root > Servers > {box, rack}, Root > Edge > gate; a SmartGroup below the root selecting the
  // monitors with three failures (none at first).
  void build(const std::string& box_name, const std::string& rack_name) {
    root = group(3899998, 900, "Root", nullptr);
    cfg_root_group_id() = 900;
    managed = group(3899968, 901, "All Managed Devices", root);
    cfg_singleton_set(3899968, managed);
    servers = group(3899997, 902, "Servers", root);
    edge = group(3899997, 905, "Edge", root);
    box = group(3899973, 903, box_name, servers);
    rack = group(3899973, 904, rack_name, servers);
    gate = group(3899973, 906, "gate", edge);
    for (kx6_group_obj* d : {box, rack, gate}) managed->dependencies().insert(d);
    box_up = monitor(11, "ping", MONITOR_UP, box);
    monitor(12, "http", MONITOR_UP, box);
    rack_down = monitor(13, "disk", MONITOR_DOWN, rack);
    monitor(14, "smtp", MONITOR_UP, rack);
    gate_up = monitor(15, "ping", MONITOR_UP, gate);
    smart = add(3899979, 907, root,
                "<nv><ui><name>Thrice failed</name></ui></nv><start>none</start><constraints><c><mode>5</mode>"
                "<name>.mon.failures</name><regex>^3$</regex></c></constraints>");
    admin = user(60, "", true);
    viewer = user(61, "<stats>8</stats><monitors>9</monitors>");
    blind = user(62, "<stats>8</stats><monitors>8</monitors>");
  }
  void rebuild(const std::string& box_name, const std::string& rack_name) {
    status_fixture::TearDown();
    build(box_name, rack_name);
  }

  static std::string zero_after(std::string s, const std::string& key) {
    const size_t at = s.find(key);
    if (at == std::string::npos) return s;
    const size_t from = at + key.size();
    return s.replace(from, s.find_first_not_of("0123456789", from) - from, "0");
  }
  static std::string json(const cgi_fields& q, kx6_user_obj* u, kx6_viewstate_obj* s = nullptr,
                          const cgi_fields& b = {}) {
    std::string out;
    if (!ajax_json_text(q, b, s, u, out)) return "refused";
    return zero_after(out, "\"UTC\":");
  }
  // The same request with nothing kept before or after it.
  static std::string json_afresh(const cgi_fields& q, kx6_user_obj* u, kx6_viewstate_obj* s = nullptr,
                                 const cgi_fields& b = {}) {
    status_rows_memo_enable(false);
    std::string reply = json(q, u, s, b);
    status_rows_memo_enable(true);
    return reply;
  }
  // A change made as the pages make one: under the configuration write lock.
  static void under_write_hold(const std::function<void()>& change) {
    config_store_hold hold("test change", true);
    ASSERT_TRUE(hold.held);
    change();
  }
  static void rename(kx6_group_obj* g, const char* name) {
    under_write_hold([&] { xml_set_value(xml_find_path(g->tree(), "nv/ui", nullptr, nullptr, false), "name", name); });
  }

  kx6_group_obj *root = nullptr, *managed = nullptr, *servers = nullptr, *edge = nullptr, *box = nullptr,
                *rack = nullptr, *gate = nullptr, *smart = nullptr;
  kx6_monitor_obj *box_up = nullptr, *rack_down = nullptr, *gate_up = nullptr;
  kx6_user_obj *admin = nullptr, *viewer = nullptr, *blind = nullptr;
};

const cgi_fields groups_view = {{"preset", "groups"}, {"k", "groups"}};

TEST_F(StatusRowsReuse, EveryKindOfChangeShowsInTheNextReply) {
  struct change_case {
    const char* name;
    kx6_user_obj* StatusRowsReuse::*user;
    std::function<void(StatusRowsReuse&)> change;
  };
  const std::vector<change_case> cases = {
      {"a monitor's state set directly", &StatusRowsReuse::admin,
       [](StatusRowsReuse& t) { t.box_up->change_state(MONITOR_DOWN); }},
      {"a failed test step", &StatusRowsReuse::admin,
       [](StatusRowsReuse& t) {
         monitor_state_snapshot snapshot;
         t.gate_up->change_state_from_test(false, true, kx6_monitor_obj::now(), 60, snapshot);
       }},
      {"the down monitor disabled", &StatusRowsReuse::admin,
       [](StatusRowsReuse& t) { t.rack_down->change_state(MONITOR_DISABLED); }},
      {"the down monitor in maintenance", &StatusRowsReuse::admin,
       [](StatusRowsReuse& t) { t.rack_down->change_state(MONITOR_MAINTENANCE); }},
      {"the down monitor moved to another device", &StatusRowsReuse::admin,
       [](StatusRowsReuse& t) {
         under_write_hold([&] {
           config_ref keep = config_ref_add(t.rack_down);
           t.rack->remove_child(t.rack_down->id());
           EXPECT_TRUE(t.gate->adopt(t.rack_down));
           t.rack_down->parentid = t.gate->id();
         });
       }},
      {"a device removed from its group and the store", &StatusRowsReuse::admin,
       [](StatusRowsReuse& t) {
         under_write_hold([&] {
           t.servers->remove_child(t.rack->id());
           t.managed->remove_member(t.rack->id());
           cfg_containers().remove(t.rack->id());
         });
       }},
      {"a down monitor made a group's dependency", &StatusRowsReuse::admin,
       [](StatusRowsReuse& t) { under_write_hold([&] { t.edge->dependencies().insert(t.rack_down); }); }},
      {"a device renamed", &StatusRowsReuse::admin, [](StatusRowsReuse& t) { rename(t.box, "Aardvark"); }},
      {"a group renamed", &StatusRowsReuse::admin, [](StatusRowsReuse& t) { rename(t.edge, "Zulu"); }},
      {"the user's view right taken away", &StatusRowsReuse::viewer,
       [](StatusRowsReuse& t) {
         under_write_hold([&] {
           EXPECT_TRUE(t.viewer->attach_tree(
               xml_parse("<user><id>61</id><typeid>3899995</typeid><password>p</password><nv><ui><name>u61</name>"
                         "</ui></nv><accessmap><stats>8</stats><monitors>8</monitors></accessmap></user>"),
               true));
         });
       }},
      // A SmartGroup's rule reads a value that changes with a test, without a write or a state change.
      {"a SmartGroup's computed members", &StatusRowsReuse::admin,
       [](StatusRowsReuse& t) { t.rack_down->failures = 3; }},
      {"the whole store built again with other names", &StatusRowsReuse::admin,
       [](StatusRowsReuse& t) { t.rebuild("Alpha", "Omega"); }},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.name);
    rebuild("Box", "Rack");
    const uint64_t version = config_status_version();
    const std::string before = json(groups_view, this->*c.user);
    // A request only reads: were the version to move, nothing kept would ever be answered.
    ASSERT_EQ(config_status_version(), version);
    ASSERT_EQ(json(groups_view, this->*c.user), before);  // the second one answered from what was kept
    ASSERT_EQ(json_afresh(groups_view, this->*c.user), before);
    c.change(*this);
    const std::string after = json(groups_view, this->*c.user);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, json_afresh(groups_view, this->*c.user));
    EXPECT_EQ(json(groups_view, this->*c.user), after);
  }
}

TEST_F(StatusRowsReuse, EachRequestKeepsItsOwnFieldsSettingsAndRights) {
  struct request {
    cgi_fields query, body;
  };
  const std::vector<request> requests = {
      {groups_view, {}},
      // The page's own fields and its cache-busting field read nothing.
      {{{"sid", "1"}, {"area", "ajax"}, {"action", "json"}, {"preset", "groups"}, {"k", "groups"}, {"_", "1"}}, {}},
      {{{"preset", "groups"}, {"k", "groups"}, {"_", "2"}, {"hidedown", "true"}}, {}},
      {{{"preset", "groups"}, {"k", "groups"}, {"hideup", "true"}, {"hideoffline", "true"}}, {}},
      {{{"preset", "groups"}, {"k", "groups"}, {"hideup", "true"}, {"nohide", "true"}}, {}},
      {{{"preset", "groups"}}, {{"hidelost", "true"}, {"hideup", "true"}}},
      {{{"preset", "GROUPS"}, {"k", "Groups"}}, {}},
      {{{"preset", "groups"}, {"k", "groups"}, {"q", "902,905"}}, {}},
      {{{"preset", "groups"}, {"k", "groups"}, {"q", "905,902"}}, {}},
      {{{"preset", "groups"}, {"k", "groups"}, {"q", "902"}}, {{"q", "903"}}},
      {{{"preset", "groups"}, {"k", "groups"}, {"q", "903"}, {"hideup", "true"}}, {}},
      {{{"preset", "groups"}, {"q", "903"}, {"k", "monitors"}}, {}},
  };
  kx6_viewstate_obj* plain = session(5000);
  kx6_viewstate_obj* tuned = session(5001, "<vs><ui><reports><groups><refresh>9</refresh><hideup>1</hideup></groups>"
                                           "</reports></ui></vs>");
  // Every request after every other, for each user and session, so each follows what another kept.
  for (int round = 0; round < 2; ++round)
    for (kx6_user_obj* u : {admin, blind, viewer})
      for (kx6_viewstate_obj* s : {plain, tuned, static_cast<kx6_viewstate_obj*>(nullptr)})
        for (const request& r : requests) {
          SCOPED_TRACE(std::to_string(round) + " user " + std::to_string(u->id()) + " session " +
                       std::to_string(s ? s->id() : 0) + " request " + std::to_string(&r - requests.data()));
          EXPECT_EQ(json(r.query, u, s, r.body), json_afresh(r.query, u, s, r.body));
        }
  // A session's settings change without a store write (a page's view state alone).
  const std::string before = json(groups_view, admin, tuned);
  ASSERT_TRUE(tuned->attach_tree(
      xml_parse("<vs><ui><reports><groups><refresh>9</refresh><hidedown>1</hidedown></groups></reports></ui></vs>"),
      true));
  const std::string after = json(groups_view, admin, tuned);
  EXPECT_NE(after, before);
  EXPECT_EQ(after, json_afresh(groups_view, admin, tuned));
  // The view right decides whether a row shows the name or the id.
  EXPECT_NE(json(groups_view, admin).find("\"Servers\""), std::string::npos);
  EXPECT_NE(json(groups_view, viewer).find("\"Servers\""), std::string::npos);
  EXPECT_EQ(json(groups_view, blind).find("\"Servers\""), std::string::npos);
}

}  // namespace
