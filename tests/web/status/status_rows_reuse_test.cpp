// The groups view's and the detail view's replies kept between requests: after each kind of change
// that can alter a container's status, membership, name or what a user may see, the very next reply
// equals the reply worked out afresh with nothing kept; and what a reply takes from the request,
// the session and the user (hide flags, selection, columns, view settings, view rights) follows
// each request.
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
    // A saved search on a test's count, which changes with no write and no state change.
    searcher = session(5002, "<vs><ui><search><start>none</start><constraints><c><mode>5</mode>"
                             "<name>.mon.failures</name><regex>^2$</regex></c></constraints></search></ui></vs>");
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
  kx6_viewstate_obj* searcher = nullptr;
};

const cgi_fields groups_view = {{"preset", "groups"}, {"k", "groups"}};

// A detail view request as the status page makes it: the ids, its two columns, the page's own fields.
cgi_fields detail_view(const std::string& ids, const cgi_fields& more = {}) {
  cgi_fields f = {{"sid", "1"}, {"area", "ajax"}, {"action", "json"}, {"preset", "detail"}, {"q", ids},
                  {"c", "p(\"name\")"}, {"c", "p(\"state.text\")"}, {"_", "17"}};
  f.insert(f.end(), more.begin(), more.end());
  return f;
}

TEST_F(StatusRowsReuse, EveryKindOfChangeShowsInTheNextReply) {
  struct change_case {
    const char* name;
    kx6_user_obj* StatusRowsReuse::*user;
    std::function<void(StatusRowsReuse&)> change;
    bool in_groups_view = true;  // the change alters the groups view's reply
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
      // Neither a version nor a SmartGroup follows it: only views that read the count show it.
      {"a test's count without a state change", &StatusRowsReuse::admin,
       [](StatusRowsReuse& t) { t.box_up->failures = 2; }, false},
      {"the whole store built again with other names", &StatusRowsReuse::admin,
       [](StatusRowsReuse& t) { t.rebuild("Alpha", "Omega"); }},
  };
  // The groups view shows every change; each detail view shows the changes of its own rows, and
  // every change shows in one of them at least.
  struct view {
    const char* name;
    cgi_fields query;
    kx6_viewstate_obj* StatusRowsReuse::*session;
  };
  const std::vector<view> details = {
      {"the detail of the root", detail_view("900"), nullptr},
      // An id already among the rows is not opened: 902 stays a row, 903 and 904 are opened.
      {"the detail of several containers", detail_view("900 902 903,904;905:907"), nullptr},
      {"the detail of the devices", detail_view("902,905"), nullptr},
      {"the detail of the box", detail_view("903"), nullptr},
      {"the detail of the rack", detail_view("904"), nullptr},
      {"the detail of the gate", detail_view("906"), nullptr},
      {"the detail of the SmartGroup", detail_view("907"), nullptr},
      {"the detail of the session's search", detail_view("5002"), &StatusRowsReuse::searcher},
      {"the detail of a column no version follows", {{"preset", "detail"}, {"q", "903"}, {"c", "p(\"mon.failures\")"}},
       nullptr},
  };
  auto session_of = [this](const view& v) { return v.session ? this->*v.session : nullptr; };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.name);
    rebuild("Box", "Rack");
    kx6_user_obj* u = this->*c.user;
    const uint64_t version = config_status_version();
    const std::string before = json(groups_view, u);
    std::vector<std::string> details_before;
    for (const view& v : details) details_before.push_back(json(v.query, u, session_of(v)));
    // A request only reads: were the version to move, nothing kept would ever be answered.
    ASSERT_EQ(config_status_version(), version);
    ASSERT_EQ(json(groups_view, u), before);  // the second one answered from what was kept
    ASSERT_EQ(json_afresh(groups_view, u), before);
    for (size_t i = 0; i < details.size(); ++i) {
      SCOPED_TRACE(details[i].name);
      ASSERT_EQ(json(details[i].query, u, session_of(details[i])), details_before[i]);
      ASSERT_EQ(json_afresh(details[i].query, u, session_of(details[i])), details_before[i]);
    }
    c.change(*this);
    u = this->*c.user;  // the store built again has new accounts
    const std::string after = json(groups_view, u);
    if (c.in_groups_view) EXPECT_NE(after, before);
    else EXPECT_EQ(after, before);
    EXPECT_EQ(after, json_afresh(groups_view, u));
    EXPECT_EQ(json(groups_view, u), after);
    bool shown = false;
    for (size_t i = 0; i < details.size(); ++i) {
      SCOPED_TRACE(details[i].name);
      const std::string detail_after = json(details[i].query, u, session_of(details[i]));
      shown = shown || detail_after != details_before[i];
      EXPECT_EQ(detail_after, json_afresh(details[i].query, u, session_of(details[i])));
      EXPECT_EQ(json(details[i].query, u, session_of(details[i])), detail_after);
    }
    EXPECT_TRUE(shown);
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
      {detail_view("903"), {}},
      {detail_view("903", {{"_", "18"}}), {}},
      {detail_view("903,904"), {}},
      {detail_view("904,903"), {}},
      {detail_view("903", {{"q", "906"}}), {}},
      {detail_view("902"), {}},
      {detail_view("902", {{"k", "groups"}}), {}},
      {detail_view("903", {{"hideup", "true"}}), {}},
      {detail_view("903", {{"hideup", "true"}, {"nohide", "true"}}), {}},
      {detail_view("903"), {{"hidedown", "true"}}},
      {detail_view("903"), {{"q", "904"}}},
      {{{"preset", "DETAIL"}, {"q", "903"}, {"c", "p(\"name\")"}}, {}},
      {{{"preset", "detail"}, {"q", "903"}, {"c", "p(\"state.text\")"}, {"c", "p(\"name\")"}}, {}},
      {{{"preset", "detail"}, {"q", "903"}}, {}},
      {{{"preset", "detail"}, {"q", "903"}}, {{"c", "p(\"name\")"}}},
      {{{"preset", "detail"}, {"q", "903"}, {"c", "p(\"name\")"}}, {{"c", "p(\"state.text\")"}}},
      {{{"preset", "detail"}, {"q", "903"}, {"c", "p(\"name\")"}, {"c", "p(\"mon.failures\")"}}, {}},
      {{{"preset", "detail"}, {"q", "903"}, {"c", "t(\"name\")"}}, {}},
      {{{"preset", "detail"}, {"q", "5001"}, {"c", "p(\"name\")"}}, {}},
      {{{"preset", "noc"}, {"q", "903"}, {"c", "p(\"name\")"}}, {}},
  };
  kx6_viewstate_obj* plain = session(5000);
  kx6_viewstate_obj* tuned = session(5001, "<vs><ui><reports><groups><refresh>9</refresh><hideup>1</hideup></groups>"
                                           "<detail><sound>2</sound><hidedown>1</hidedown></detail></reports>"
                                           "<search><start>none</start><constraints><c><mode>3</mode><status>up"
                                           "</status></c></constraints></search></ui></vs>");
  kx6_viewstate_obj* columned = session(5003, "<vs><ui><cols><detail><c><kind>p</kind><value>mon.failures</value>"
                                              "</c></detail></cols></ui></vs>");
  // Every request after every other, for each user and session, so each follows what another kept.
  for (int round = 0; round < 2; ++round)
    for (kx6_user_obj* u : {admin, blind, viewer})
      for (kx6_viewstate_obj* s : {plain, tuned, columned, static_cast<kx6_viewstate_obj*>(nullptr)})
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
  // The same for the detail view's settings and its saved columns.
  const std::string detail_before = json(detail_view("903"), admin, tuned);
  ASSERT_TRUE(tuned->attach_tree(
      xml_parse("<vs><ui><reports><detail><hideup>1</hideup></detail></reports></ui></vs>"), true));
  const std::string detail_after = json(detail_view("903"), admin, tuned);
  EXPECT_NE(detail_after, detail_before);
  EXPECT_EQ(detail_after, json_afresh(detail_view("903"), admin, tuned));
  ASSERT_TRUE(tuned->attach_tree(
      xml_parse("<vs><ui><cols><detail><c><kind>p</kind><value>id</value></c></detail></cols></ui></vs>"), true));
  const std::string columns_after = json(detail_view("903"), admin, tuned);
  EXPECT_NE(columns_after, detail_after);
  EXPECT_EQ(columns_after, json_afresh(detail_view("903"), admin, tuned));
  // The view right decides whether a row shows the name or the id.
  EXPECT_NE(json(groups_view, admin).find("\"Servers\""), std::string::npos);
  EXPECT_NE(json(groups_view, viewer).find("\"Servers\""), std::string::npos);
  EXPECT_EQ(json(groups_view, blind).find("\"Servers\""), std::string::npos);
}

// The keeper's warm-up keeps the groups view's reply as the status page asks for it, for a session
// with or without the (empty) settings an account gets: a fresh session's first request takes it.
TEST_F(StatusRowsReuse, AFreshSessionsFirstGroupsRequestTakesTheWarmedReply) {
  const cgi_fields page{{"preset", "groups"}, {"k", "groups"}, {"_", "1700000000"}};
  const std::string before = json_afresh(page, viewer);
  status_warm_groups_view();
  // Changed past the state rule, so nothing reports it: a request still takes the warmed reply.
  box_up->state = MONITOR_DOWN;
  ASSERT_NE(json_afresh(page, viewer), before);
  EXPECT_EQ(json(page, viewer, session(5003)), before);
  EXPECT_EQ(json(page, admin, session(5004, "<vs><ui><reports><groups/></reports></ui></vs>")), before);
  // A user who may not view containers has a reply of its own.
  EXPECT_EQ(json(page, blind, session(5005)), json_afresh(page, blind, session(5005)));
  box_up->state = MONITOR_UP;
}

}  // namespace
