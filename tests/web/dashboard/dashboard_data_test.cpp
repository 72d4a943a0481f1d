// The dashboard data request over the tree store with the four default dashboards: the program run
// in nodejs against a stub KX that captures the argument of KX.aux.dashboardinit, the choice of the
// dashboard by the object in view, the item table and its context flags, the "only" and "tx" fields,
// the chart request of the performance charts (with a test renderer), the report render through a
// stand-in sender, and the dashboard viewer's redirects and layout saving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "base/request_gate.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/dashboard_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "harness/temp_folder.h"
#include "tests/web/script_runner.h"
#include "tests/web/tree_fixture.h"
#include "web/pages/dashboard/dashboard_data.h"
#include "web/pages/dashboard/dashboard_items.h"
#include "web/pages/dashboard/dashboard_view.h"
#include "web/pages/dashboard/webr_edit.h"
#include "web/web_test_support.h"

namespace {

// Runs the program with a stub KX and prints what dashboardinit received and the two KX.nv values.
const char* const dashboard_stub = R"JS(
const vm = require('vm');
let got = null, tree = null;
const ctx = { KX: { nv: {}, aux: { dashboardinit(d) { got = d; }, recvtree(t) { tree = t; } } } };
vm.createContext(ctx);
vm.runInContext(require('fs').readFileSync(process.argv[2], 'utf8'), ctx);
const cells = [];
(function walk(n) { if (n.t === 'cell') cells.push(n.id); (n.c || []).forEach(walk); })(got.layout || {});
console.log('info=' + JSON.stringify(got.info));
console.log('layout=' + JSON.stringify(got.layout));
console.log('cells=' + cells.join(' '));
console.log('items=' + got.items.map(i => i.id + ':' + i.t + ':' + JSON.stringify(got[i.id])).join(' '));
console.log('rpt=' + ctx.KX.nv.rptconnected + ' evt=' + ctx.KX.nv.dashevt);
if (tree) console.log('tree=' + tree.map(n => n.id).join(' ') + ' ' + tree[tree.length - 1].selection);
)JS";

// Runs `request` on another thread as the session's only request while a third thread reads the
// store all along; false when the request did not end meanwhile (it waited for the write lock).
template <class F>
bool as_sole_request_beside_a_reader(kx6_viewstate_obj* s, F request) {
  const request_gate_pass pass(s->requests);
  std::promise<void> reading, done;
  std::thread reader([&] {
    config_store_hold hold("test reader", false);
    reading.set_value();
    done.get_future().wait();
  });
  reading.get_future().wait();
  auto run = std::async(std::launch::async, request);
  const bool ended = run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  done.set_value();
  reader.join();
  run.get();
  return ended;
}

std::string line_of(const std::string& text, const std::string& key) {
  const size_t at = text.rfind(key + "=", 0) == 0 ? 0 : text.find("\n" + key + "=");
  if (at == std::string::npos) return "<none>";
  const size_t start = at + (at == 0 ? 0 : 1) + key.size() + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// The stand-in report link: accepts (or refuses) and remembers the last request.
struct render_capture {
  static inline bool accept = true;
  static inline int calls = 0;
  static inline int64_t session = 0, event = 0, reader = 0;
  static inline xml_ptr request;
  static bool send(int64_t s, int64_t e, int64_t u, const xml_obj* r) {
    ++calls;
    session = s;
    event = e;
    reader = u;
    request.reset(xml_clone(r));
    return accept;
  }
  static void units(xml_obj* r) { xml_set_value_at_path(r, "units/temp/metric", "true"); }
};

// A chart renderer for the tests: the cell's "monitor" and "span" become a chart cell.
void test_chart(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = xml_value_text(cell, "subid");
  if (!id || !*id) return;
  xml_ptr chart(xml_new());
  xml_add_value(chart.get(), "kind", "line");
  dashboard_add_chart_cell(ctx, xml_get_int64(cell, "monitor", 0), xml_value_text(cell, "span"), std::move(chart));
  dashboard_item_begin(ctx, id, "performance_chart", ",h:false");
  ctx.items.append_str("dashctx[t1]={};");
}

class DashboardData : public kx_test::tree_fixture {
 protected:
  void SetUp() override {
    tree_fixture::SetUp();
    add_default(3899965, 7001);
    add_default(3899964, 7002);
    add_default(3899963, 7003);
    add_default(3899962, 7004);
    dashboard_report_hooks_get() = {};
    render_capture::calls = 0;
    render_capture::accept = true;
  }
  void TearDown() override {
    dashboard_item_set_renderer("performance_chart", old_chart);
    dashboard_report_hooks_get() = {};
    cfg_dashboards().clear();
    tree_fixture::TearDown();
  }
  void add_default(uint32_t type, int64_t id) {
    config_ref d(config_create_object(type, id));
    xml_ptr t(xml_new());
    xml_add_value(t.get(), "id", std::to_string(id).c_str());
    xml_add_value(t.get(), "typeid", std::to_string(type).c_str());
    xml_add_new_child(t.get(), "layout");
    if (type == 3899965) kx8_dashboard_obj::fill_home_layout(t.get(), true);
    else if (type == 3899964) kx8_dashboard_obj::fill_home_layout(t.get(), false);
    else if (type == 3899963) kx8_dashboard_obj::fill_device_layout(t.get());
    else kx8_dashboard_obj::fill_monitor_layout(t.get());
    ASSERT_TRUE(d->attach_tree(t.release(), true));
    cfg_singleton_set(type, d.get());
  }
  // A user dashboard of the home kind with the given layout text.
  void add_dashboard(int64_t id, const std::string& layout, const char* subtype = "home") {
    config_ref d(config_create_object(3899967, id));
    ASSERT_TRUE(d->attach_tree(xml_parse(("<dashboard><id>" + std::to_string(id) + "</id><typeid>3899967</typeid>"
                                          "<subtype>" + subtype + "</subtype><layout>" + layout + "</layout></dashboard>")
                                             .c_str()),
                               true));
    cfg_dashboards().insert(d.get());
  }
  std::string run(const cgi_fields& q, const cgi_fields& b, kx6_viewstate_obj* s, kx6_user_obj* u = nullptr) {
    std::string out;
    const unsigned status = ajax_dashboard_text(q, b, s, u ? u : admin, out);
    last = out;
    if (status != 200) return "status " + std::to_string(status);
    if (out == "{}") return out;
    return kx_test::run_script("/usr/bin/node", dashboard_stub, out);
  }
  static std::string object_id(kx6_viewstate_obj* s) { return xml_get_text(s->tree(), "object/id", "none"); }
  std::string last;
  dashboard_renderer old_chart = dashboard_item_set_renderer("performance_chart", nullptr);
};

const char* const item_layout =
    "<row><subid>1</subid><col><subid>2</subid><width>50%</width>"
    "<cell><subid>4</subid><kind>empty</kind></cell><cell><subid>5</subid><kind>Actions_Active</kind></cell>"
    "<cell><subid>6</subid><kind>event_history</kind></cell><cell><subid>9</subid><kind>monitors_chart</kind></cell>"
    "<cell><subid>10</subid><kind>details_device</kind></cell><cell><subid>11</subid><kind>nosuch</kind></cell>"
    "<cell><subid>12</subid><kind>memberlist</kind></cell><subcell><subid>13</subid><kind>empty</kind></subcell>"
    "</col></row>";

TEST_F(DashboardData, HomeDashboardLayoutInfoAndItems) {
  if (!kx_test::have_program("/usr/bin/node")) GTEST_SKIP() << "needs nodejs";
  kx6_viewstate_obj* s = session(4242);
  // Without "tid" and "id": the home view with the home default dashboard.
  std::string r = run({}, {}, s);
  EXPECT_EQ(object_id(s), "7001");
  EXPECT_EQ(line_of(r, "info"), "{\"qpid\":\"0\",\"qid\":\"900\",\"qt\":\"3899998\",\"qn\":\"My Network\","
                                "\"qcrumbs\":[{\"qid\":\"900\",\"qt\":\"3899998\",\"qn\":\"My Network\"}]}") << last;
  // The rows, columns and cells of the default home layout, every cell with its id.
  const std::string layout = line_of(r, "layout");
  EXPECT_EQ(layout.rfind("{\"t\":\"row\",\"c\":[{\"t\":\"row\",\"id\":\"0\",\"c\":[", 0), 0u) << layout;
  EXPECT_EQ(std::count(layout.begin(), layout.end(), '}'), 2 + 2 + 11) << layout;  // 2 rows, 2 columns, 11 cells
  EXPECT_EQ(line_of(r, "cells"), "2 3 4 5 6 7 9 10 11 12 13");
  EXPECT_EQ(line_of(r, "items"), "") << last;  // none of its kinds writes data yet
  EXPECT_EQ(line_of(r, "rpt"), "false evt=null");
  EXPECT_NE(last.find("KX.nv.dashevt=null;KX.aux.dashboardinit(dashctx);})();"), std::string::npos);

  // A home dashboard of items: the four without data write {}; others are skipped by their flags,
  // an unknown kind and a subcell are left out of the layout.
  add_dashboard(7100, item_layout);
  r = run({{"id", "7100"}}, {}, s);
  EXPECT_EQ(object_id(s), "7100");
  EXPECT_EQ(line_of(r, "cells"), "4 5 6 9 12");
  EXPECT_EQ(line_of(r, "layout"), "{\"t\":\"row\",\"c\":[{\"t\":\"row\",\"id\":\"1\",\"c\":[{\"t\":\"col\",\"id\":\"2\","
                                  "\"w\":\"50%\",\"c\":[{\"t\":\"cell\",\"id\":\"4\"},{\"t\":\"cell\",\"id\":\"5\"},"
                                  "{\"t\":\"cell\",\"id\":\"6\"},{\"t\":\"cell\",\"id\":\"9\"},{\"t\":\"cell\",\"id\":\"12\"}]}]}]}");
  EXPECT_EQ(line_of(r, "items"), "4:empty:{} 5:actions_active:{} 6:event_history:{} 9:monitors_chart:{}");
  EXPECT_NE(last.find("t1='4';dashitems.push({id:t1,t:'empty'});dashctx[t1]={};"), std::string::npos) << last;

  // The group tree of the trail's group, selection and all.
  r = run({{"id", "7100"}, {"tid", "903"}, {"qid", "912"}}, {{"tree", "true"}}, s);
  EXPECT_EQ(line_of(r, "tree"), "912 903 900 901 909 902 907 906 control 912.903") << last;
  EXPECT_EQ(line_of(r, "info").rfind("{\"qpid\":\"912\",\"qid\":\"903\",\"qt\":\"3899973\",\"qn\":\"Box\",", 0), 0u);
  EXPECT_EQ(line_of(r, "cells"), "4 5 6 9 12");  // the user's dashboard, whatever the target
}

TEST_F(DashboardData, ChoiceOfTheDashboardAndItsFailures) {
  if (!kx_test::have_program("/usr/bin/node")) GTEST_SKIP() << "needs nodejs";
  kx6_viewstate_obj* s = session(4242);
  // Without the dashboard list right: "{}".
  EXPECT_EQ(run({}, {}, s, user(63, "<dashboard>1</dashboard>")), "{}");
  EXPECT_EQ(run({}, {}, s, user(64, "<stats>7</stats><monitors>15</monitors>")), "{}");
  EXPECT_EQ(object_id(s), "none");
  // An unknown target or dashboard: 404.
  EXPECT_EQ(run({{"tid", "4343"}}, {}, s), "status 404");
  EXPECT_EQ(run({{"id", "4343"}}, {}, s), "status 404");

  // A device: the device default, the parent from qid; then a group switches to the group default
  // and sends the layout although "nolayout" asked to leave it out.
  std::string r = run({{"tid", "903"}, {"qid", "902"}}, {}, s);
  EXPECT_EQ(object_id(s), "7003");
  EXPECT_NE(line_of(r, "info").find("\"qpid\":\"902\""), std::string::npos);
  r = run({{"tid", "902"}, {"nolayout", "true"}}, {}, s);
  EXPECT_EQ(object_id(s), "7002");
  EXPECT_NE(line_of(r, "layout"), "undefined");
  EXPECT_NE(last.find("dashctx['layout']="), std::string::npos);
  // Unchanged with "nolayout": no layout, the items still written.
  add_dashboard(7100, item_layout, "group");
  r = run({{"tid", "902"}, {"id", "7100"}}, {}, s);
  r = run({{"tid", "902"}, {"id", "7100"}, {"nolayout", "true"}}, {}, s);
  EXPECT_EQ(last.find("dashctx['layout']="), std::string::npos) << last;
  EXPECT_EQ(line_of(r, "items"), "4:empty:{} 5:actions_active:{} 6:event_history:{}");  // monitors_chart: home only
  // A monitor: the monitor default, its parent as qpid; memberlist is not for monitors.
  r = run({{"tid", "11"}}, {}, s);
  EXPECT_EQ(object_id(s), "7004");
  EXPECT_EQ(line_of(r, "info").rfind("{\"qpid\":\"903\",\"qid\":\"11\",\"qt\":\"1\",\"qn\":\"Alpha\",", 0), 0u);
  // An editor copy that is no dashboard goes, with the session's event.
  xml_obj* vs = s->tree();
  xml_free_children(vs, "object");
  xml_add_child(vs, "object", xml_parse("<object><id>11</id><typeid>1</typeid><subtype>monitor</subtype></object>"));
  s->begin_event(11, "other");
  run({{"tid", "11"}}, {}, s);
  EXPECT_EQ(object_id(s), "7004");
  EXPECT_EQ(s->event_status(), 3);

  // The session's search: a SmartGroup of the request, never registered.
  xml_add_child(vs, "ui", xml_parse("<ui><search><name>Bad</name><start>full</start></search></ui>"));
  r = run({{"tid", "4242"}}, {{"tree", "true"}}, s);
  EXPECT_EQ(line_of(r, "info").rfind("{\"qpid\":\"0\",\"qid\":\"4242\",\"qt\":\"3899979\",\"qn\":\"Bad\",", 0), 0u) << last;
  EXPECT_NE(line_of(r, "tree").find(" 4242"), std::string::npos) << last;
  EXPECT_FALSE(cfg_containers().contains(4242));
  EXPECT_EQ(object_id(s), "7002");
}

// A request whose first step changes no view state runs under the read lock alone, and so does one
// that changes it as the session's only request. Each request of the table runs three ways from the
// same view state: the reply, the status and the view state after it must be the same as with the
// first step always under the write lock, and the check beforehand must tell the change (and change
// nothing itself).
TEST_F(DashboardData, FirstStepWithoutChangesAsUnderTheWriteLock) {
  add_dashboard(7100, item_layout);
  kx6_viewstate_obj* s = session(4242);
  kx6_user_obj* no_right = user(63, "<dashboard>1</dashboard>");
  using prep_fn = void (*)(kx6_viewstate_obj*);
  struct step {
    const char* name;
    cgi_fields query;
    bool changes;
    prep_fn prep = nullptr;
    bool refused = false;
  };
  const step steps[] = {
      {"first request", {}, true},
      {"same dashboard again", {}, false},
      {"the dashboard changed by another session", {}, true,
       [](kx6_viewstate_obj*) {
         config_ref home = cfg_singleton_get(3899965);
         ASSERT_TRUE(home->attach_tree(xml_clone(home->tree()), true));
       }},
      {"same dashboard again", {}, false},
      {"the home view by its id: the trail is set to what it holds", {{"tid", "900"}}, false},
      {"another target: a device", {{"tid", "903"}, {"qid", "902"}}, true},
      {"the device again", {{"tid", "903"}, {"qid", "902"}}, false},
      {"a monitor of the device", {{"tid", "11"}, {"qid", "903"}}, true},
      {"the monitor again", {{"tid", "11"}, {"qid", "903"}}, false},
      {"nolayout leaves the trail alone", {{"tid", "11"}, {"qid", "912"}, {"nolayout", "true"}}, false},
      {"another group in qid", {{"tid", "11"}, {"qid", "912"}}, true},
      {"another dashboard id", {{"id", "7100"}, {"tid", "11"}}, true},
      {"that dashboard id again", {{"id", "7100"}, {"tid", "11"}}, false},
      {"that dashboard changed by another session", {{"id", "7100"}, {"tid", "11"}}, true,
       [](kx6_viewstate_obj*) {
         config_ref mine = cfg_dashboards().find(7100);
         ASSERT_TRUE(mine->attach_tree(xml_clone(mine->tree()), true));
       }},
      {"that dashboard id again", {{"id", "7100"}, {"tid", "11"}}, false},
      {"a stale event", {{"id", "7100"}, {"tid", "11"}}, true,
       [](kx6_viewstate_obj* v) { v->begin_event(7100, "other"); }},
      {"the dashboard's own event", {{"id", "7100"}, {"tid", "11"}}, false,
       [](kx6_viewstate_obj* v) { v->begin_event(7100, "dash2rptsrv;11"); }},
      {"an event of another target", {{"id", "7100"}, {"tid", "903"}}, true},
      {"an unknown target", {{"tid", "4343"}}, false},
      {"an unknown dashboard id, the trail moved", {{"id", "4343"}}, true},
      {"an unknown dashboard id", {{"id", "4343"}}, false},
      {"the session's search group", {{"tid", "4242"}}, true,
       [](kx6_viewstate_obj* v) {
         xml_add_child(v->tree(), "ui", xml_parse("<ui><search><name>Bad</name><start>full</start></search></ui>"));
       }},
      {"the search group again", {{"tid", "4242"}}, false},
      {"an editor copy that is no dashboard", {{"tid", "4242"}}, true,
       [](kx6_viewstate_obj* v) {
         xml_free_children(v->tree(), "object");
         xml_add_child(v->tree(), "object", xml_parse("<object><id>11</id><typeid>1</typeid><subtype>group</subtype></object>"));
       }},
      {"no dashboard right", {{"tid", "11"}}, false, nullptr, true},
  };
  auto state_of = [](kx6_viewstate_obj* v) {
    return xml_to_string(v->tree(), "vs", true, 0) + "event " + std::to_string(v->event_status()) +
           (v->render_pending ? " pending" : "");
  };
  for (const step& st : steps) {
    SCOPED_TRACE(st.name);
    if (st.prep) st.prep(s);
    kx6_user_obj* u = st.refused ? no_right : admin;
    const std::string before = state_of(s);
    const xml_ptr saved(xml_clone(s->tree()));
    EXPECT_EQ(ajax_dashboard_changes_view(st.query, {}, s, u), st.changes);
    EXPECT_EQ(state_of(s), before);

    std::string plain, quick;
    const unsigned plain_status = ajax_dashboard_text(st.query, {}, s, u, plain, false);
    const std::string plain_state = state_of(s);
    xml_clear(s->tree());
    const xml_ptr copy(xml_clone(saved.get()));
    xml_move_items(s->tree(), copy.get());
    ASSERT_EQ(state_of(s), before);
    const unsigned quick_status = ajax_dashboard_text(st.query, {}, s, u, quick, true);
    EXPECT_EQ(quick_status, plain_status);
    EXPECT_EQ(quick, plain);
    EXPECT_EQ(state_of(s), plain_state);

    // Once more as the session's only request, while another thread reads the store all along:
    // a first step that went for the write lock would wait for that reader.
    xml_clear(s->tree());
    const xml_ptr again(xml_clone(saved.get()));
    xml_move_items(s->tree(), again.get());
    std::string sole;
    unsigned sole_status = 0;
    EXPECT_TRUE(as_sole_request_beside_a_reader(s, [&] { sole_status = ajax_dashboard_text(st.query, {}, s, u, sole); }))
        << "waited for the write lock";
    EXPECT_EQ(sole_status, plain_status);
    EXPECT_EQ(sole, plain);
    EXPECT_EQ(state_of(s), plain_state);
    if (!st.changes) {
      EXPECT_EQ(plain_state, before);
    }
  }
}

TEST_F(DashboardData, OnlyAndItemSettingsFields) {
  kx6_viewstate_obj* s = session(4242);
  // The editor copy holds a cell id that is no number: the store would renumber it.
  add_dashboard(7100, "<row><subid>1</subid></row>");
  std::string out;
  ajax_dashboard_text({{"id", "7100"}}, {}, s, admin, out);
  xml_obj* object = xml_find_child(s->tree(), "object");
  xml_obj* layout = xml_find_child(xml_find_child(object, "layout"), "row");
  ASSERT_TRUE(layout);
  xml_add_child(layout, "cell", xml_parse("<cell><subid>5</subid><kind>empty</kind></cell>"));
  xml_add_child(layout, "cell", xml_parse("<cell><subid>abc</subid><kind>empty</kind></cell>"));
  xml_add_child(layout, "cell", xml_parse("<cell><subid></subid><kind>empty</kind></cell>"));
  xml_add_child(layout, "cell", xml_parse("<cell><subid>-7</subid><kind>empty</kind></cell>"));
  ajax_dashboard_text({{"id", "7100"}}, {}, s, admin, out);
  EXPECT_NE(out.find("{t:'cell',id:'5'},{t:'cell',id:'abc'},{t:'cell',id:''},{t:'cell',id:'-7'}"), std::string::npos)
      << out;
  EXPECT_NE(out.find("t1='abc';"), std::string::npos);
  EXPECT_EQ(out.find("t1='';"), std::string::npos);  // an empty id writes nothing, even for "empty"
  // The browser learns every drawn cell's kind, also of one whose item wrote nothing (a chart
  // without its monitor on a container's dashboard), and the dashboard's own kind.
  xml_add_child(layout, "cell", xml_parse("<cell><subid>8</subid><kind>performance_chart</kind></cell>"));
  ajax_dashboard_text({{"id", "7100"}}, {}, s, admin, out);
  EXPECT_EQ(out.find("t1='8';"), std::string::npos) << out;
  EXPECT_NE(out.find("dashctx.kinds={'5':'empty','abc':'empty','':'empty','-7':'empty','8':'performance_chart'};"),
            std::string::npos) << out;
  EXPECT_NE(out.find("dashctx.names={};dashctx.gone={};dashctx.context='"), std::string::npos) << out;
  xml_free(xml_find_path(layout, "cell", "subid", "8", false));
  // Cells pointed at a monitor or a map's group that no longer exists are named, so the page says so.
  for (const char* cell : {"<cell><subid>9</subid><kind>performance_chart</kind><id>4444</id></cell>",
                           "<cell><subid>10</subid><kind>map_resource</kind><mapid>4445</mapid></cell>",
                           "<cell><subid>12</subid><kind>map_resource</kind><mapid>902</mapid></cell>",
                           "<cell><subid>13</subid><kind>performance_chart</kind><id>11</id></cell>"})
    xml_add_child(layout, "cell", xml_parse(cell));
  ajax_dashboard_text({{"id", "7100"}}, {}, s, admin, out);
  EXPECT_NE(out.find("dashctx.names={'13':'Alpha'};dashctx.gone={'9':true,'10':true};"), std::string::npos) << out;
  for (const char* id : {"9", "10", "12", "13"}) xml_free(xml_find_path(layout, "cell", "subid", id, false));
  ajax_dashboard_text({{"id", "7100"}}, {{"only", "5"}, {"only", "x5"}, {"only", "-7"}}, s, admin, out);
  EXPECT_NE(out.find("{t:'cell',id:'abc'}"), std::string::npos);
  EXPECT_NE(out.find("t1='5';"), std::string::npos);
  EXPECT_NE(out.find("t1='-7';"), std::string::npos);
  EXPECT_EQ(out.find("t1='abc';"), std::string::npos) << out;

  dashboard_render_context ctx;
  dashboard_read_item_fields(ctx, {{"tx", "12,open,Monitors.Servers,x"}, {"tx", "12,open"}, {"tx", "12,shut,"},
                                   {"tx", "13,open,a"}, {"only", "7"}, {"only", "7a"}});
  ASSERT_TRUE(ctx.item_settings);
  EXPECT_STREQ(xml_get_text(ctx.item_settings.get(), "12/open", ""), "Monitors.Servers,x");
  EXPECT_EQ(xml_count_elements(ctx.item_settings.get()), 2u);
  EXPECT_TRUE(xml_find_value(xml_find_child(ctx.item_settings.get(), "12"), "shut"));
  EXPECT_FALSE(xml_find_value(xml_find_child(ctx.item_settings.get(), "12"), "open", 1));
  EXPECT_STREQ(xml_get_text(ctx.item_settings.get(), "13/open", ""), "a");
  ASSERT_TRUE(ctx.only);
  EXPECT_EQ(ctx.only->size(), 1u);
  EXPECT_TRUE(ctx.only->count(7));
  ctx.release();
  EXPECT_FALSE(ctx.item_settings);
}

TEST_F(DashboardData, ChartRequestNumbering) {
  dashboard_render_context ctx;
  EXPECT_FALSE(dashboard_build_chart_request(ctx));
  auto chart = [&](const char* cell, int64_t monitor, const char* span) {
    ctx.cell_id = cell;
    xml_ptr t(xml_new());
    xml_add_value(t.get(), "kind", "line");
    dashboard_add_chart_cell(ctx, monitor, span, std::move(t));
  };
  const char* day = "2026/03/08,00:00:00;+1.00:00:00";
  chart("3", 11, day);
  chart("3", 12, day);  // one chart per cell
  chart("4", 11, day);
  chart("5", 12, "2026/03/01;2026/03/08");
  chart("6", 11, nullptr);
  xml_ptr r = dashboard_build_chart_request(ctx);
  ASSERT_TRUE(r);
  auto cell = [&](unsigned i, const char* what) {
    return std::string(xml_get_text(xml_find_child(xml_find_child(r.get(), "cells"), "cell", i), what, "-"));
  };
  EXPECT_EQ(cell(0, "subid") + cell(0, "datasource") + cell(0, "timespan") + cell(0, "@ds"), "311-");
  EXPECT_EQ(cell(1, "subid") + cell(1, "datasource") + cell(1, "timespan"), "411");
  EXPECT_EQ(cell(2, "subid") + cell(2, "datasource") + cell(2, "timespan"), "522");
  EXPECT_EQ(cell(3, "subid"), "-");
  xml_obj* ds = xml_find_child(r.get(), "datasources");
  ASSERT_EQ(xml_count_elements(ds, "ds"), 2u);
  EXPECT_STREQ(xml_get_text(xml_find_child(ds, "ds", 1), "monitors/item", ""), "12");
  EXPECT_STREQ(xml_get_text(xml_find_child(ds, "ds", 1), "type", ""), "one");
  xml_obj* ts = xml_find_child(r.get(), "timespans");
  ASSERT_EQ(xml_count_elements(ts, "ts"), 2u);
  EXPECT_STREQ(xml_get_text(xml_find_child(ts, "ts", 0), "subid", ""), "1");
  EXPECT_GT(xml_find_child(ts, "ts", 0)->count, 1u);  // the time frame was written
}

TEST_F(DashboardData, ChartCellsStartAReportRender) {
  dashboard_item_set_renderer("performance_chart", test_chart);
  kx6_viewstate_obj* s = session(4242);
  const std::string span = "2026/03/08,00:00:00;+1.00:00:00";
  add_dashboard(7100, "<cell><kind>performance_chart</kind><monitor>11</monitor><span>" + span +
                          "</span></cell><cell><kind>performance_chart</kind><monitor>11</monitor><span>" + span +
                          "</span></cell>");
  // Without a sender: the event ends and the reply asks for nothing.
  std::string out;
  ajax_dashboard_text({{"id", "7100"}, {"tid", "11"}}, {}, s, admin, out);
  EXPECT_NE(out.find("KX.nv.dashevt=null;"), std::string::npos) << out;
  EXPECT_EQ(s->event_status(), 3);
  // A stand-in link that accepts: the session's event carries the dashboard and the target.
  // As the session's only request the event is begun under the read lock.
  dashboard_report_hooks_get() = {render_capture::send, render_capture::units};
  s->user_id = 6042;  // the chart is drawn as the session's account reads its monitor
  ASSERT_TRUE(as_sole_request_beside_a_reader(s, [&] { ajax_dashboard_text({{"id", "7100"}, {"tid", "11"}}, {}, s, admin, out); }));
  ASSERT_EQ(render_capture::calls, 1);
  EXPECT_EQ(render_capture::session, 4242);
  EXPECT_EQ(render_capture::reader, 6042);
  EXPECT_EQ(render_capture::event, s->get_event_id());
  EXPECT_EQ(s->get_event_sponsor(), 7100);
  EXPECT_TRUE(s->event_desc_is("dash2rptsrv;11"));
  EXPECT_TRUE(s->render_pending);
  EXPECT_STREQ(xml_get_text(s->tree(), "wiz/rtempl/preview", ""), "false");
  const std::string tail = "KX.nv.dashevt='" + std::to_string(s->get_event_id()) + "';KX.aux.dashboardinit(dashctx);})();";
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_NE(out.find("dashitems.push({id:t1,t:'performance_chart',h:false});"), std::string::npos);
  // Two charts of one monitor and time span: one data source, one time span.
  const xml_obj* sent = render_capture::request.get();
  ASSERT_TRUE(sent);
  const xml_obj* cells = xml_find_child(sent, "cells");
  ASSERT_EQ(xml_count_elements(cells, "cell"), 2u);
  for (unsigned i = 0; i < 2; ++i)
    EXPECT_EQ(std::string(xml_get_text(xml_find_child(cells, "cell", i), "datasource", "")) +
                  xml_get_text(xml_find_child(cells, "cell", i), "timespan", ""),
              "11");
  EXPECT_EQ(xml_count_elements(xml_find_child(sent, "datasources"), "ds"), 1u);
  EXPECT_EQ(xml_count_elements(xml_find_child(sent, "timespans"), "ts"), 1u);
  EXPECT_STREQ(xml_get_text(sent, "units/temp/metric", ""), "true");
  render_capture::request.reset();
  // The next request for the same dashboard and target keeps the event until it is replaced.
  const int64_t event = s->get_event_id();
  render_capture::accept = false;
  ajax_dashboard_text({{"id", "7100"}, {"tid", "11"}}, {}, s, admin, out);
  EXPECT_NE(out.find("KX.nv.dashevt=null;"), std::string::npos);
  EXPECT_EQ(s->event_status(), 3);
  EXPECT_NE(event, 0);
}

TEST_F(DashboardData, ItemTableFlags) {
  size_t count = 0;
  const dashboard_item_kind* table = dashboard_item_table(count);
  ASSERT_EQ(count, 23u);
  EXPECT_STREQ(table[0].kind, "groupby_device");
  EXPECT_STREQ(table[21].kind, "empty");
  EXPECT_STREQ(table[22].kind, "monitor_history");
  EXPECT_FALSE(dashboard_item_allowed(table[22], "device"));
  EXPECT_TRUE(dashboard_item_allowed(table[22], "monitor"));
  const dashboard_item_kind* d = dashboard_item_find("DETAILS_DEVICE");
  ASSERT_TRUE(d);
  EXPECT_FALSE(dashboard_item_allowed(*d, "home"));
  EXPECT_TRUE(dashboard_item_allowed(*d, "device"));
  EXPECT_TRUE(dashboard_item_allowed(*d, "other"));
  EXPECT_FALSE(dashboard_item_allowed(*dashboard_item_find("memberlist"), "monitor"));
  EXPECT_FALSE(dashboard_item_find("nosuch"));
}

// Two sessions change the home dashboard from copies taken at the same time: the second change,
// made from a copy the first one overtook, does not undo the first; it is refused with a word and
// the copy taken again, so the same change made once more keeps both. A request of a session whose
// copy was overtaken shows the dashboard as stored.
TEST_F(DashboardData, ACopyOvertakenByAnotherSessionNeverUndoesItsChange) {
  kx_test::temp_folder dir;
  config_set_store_root(dir.path);
  std::filesystem::create_directories(dir.path + "/config");
  kx6_viewstate_obj* a = session(4242);
  kx6_viewstate_obj* b = session(4243);
  std::string out;
  ASSERT_EQ(ajax_dashboard_text({}, {}, a, admin, out), 200u);
  ASSERT_EQ(ajax_dashboard_text({}, {}, b, admin, out), 200u);
  auto save = [&](kx6_viewstate_obj* s, const cgi_fields& q, const cgi_fields& body) {
    cgi_fields query{{"save", "true"}};
    query.insert(query.end(), q.begin(), q.end());
    return webtest::call_page(cgi_webr_edit, "post", 5000, true, query, body, s, admin).body;
  };
  auto kinds = [](const xml_obj* tree) {
    std::string out;
    for (const char* k : {"raw_html", "getstarted"})
      if (xml_find_path(tree, "layout/?/?/cell", "kind", k, false)) out += std::string(out.empty() ? "" : " ") + k;
    return out;
  };
  auto home = [] { return cfg_singleton_get(3899965); };
  const xml_obj* started = xml_find_path(home()->tree(), "layout/?/?/cell", "kind", "getstarted", false);
  ASSERT_TRUE(started);
  const std::string getstarted = xml_get_text(started, "subid", "");
  ASSERT_EQ(kinds(home()->tree()), "getstarted");

  EXPECT_EQ(save(a, {{"add", "true"}}, {{"statkind", "raw_html"}}),
            "{saved: 'true', refresh: 'true', resize: 'false', remove: 'false'}");
  EXPECT_EQ(kinds(home()->tree()), "raw_html getstarted");
  EXPECT_EQ(save(b, {{"remove", "true"}}, {{"object/subid", getstarted}}),
            "{saved: 'false', refresh: 'false', resize: 'false', remove: 'true', overtaken: 'true'}");
  EXPECT_EQ(kinds(home()->tree()), "raw_html getstarted") << "the other session's item stays";
  EXPECT_EQ(kinds(xml_find_child(b->tree(), "object")), "raw_html getstarted") << "the copy is taken again";
  EXPECT_EQ(save(b, {{"remove", "true"}}, {{"object/subid", getstarted}}),
            "{saved: 'true', refresh: 'false', resize: 'false', remove: 'true'}");
  EXPECT_EQ(kinds(home()->tree()), "raw_html");
  xml_ptr file = config_read_object_file(config_record_path(3899965, 7001), nullptr, nullptr, nullptr);
  ASSERT_TRUE(file);
  EXPECT_EQ(kinds(file.get()), "raw_html");
  // The first session's next request draws the dashboard as stored, and its next change keeps it.
  EXPECT_EQ(kinds(xml_find_child(a->tree(), "object")), "raw_html getstarted");
  ASSERT_EQ(ajax_dashboard_text({}, {}, a, admin, out), 200u);
  EXPECT_EQ(kinds(xml_find_child(a->tree(), "object")), "raw_html");
  EXPECT_EQ(out.find("'getstarted'"), std::string::npos) << out;
  EXPECT_EQ(save(a, {{"add", "true"}}, {{"statkind", "getstarted"}}),
            "{saved: 'true', refresh: 'true', resize: 'false', remove: 'false'}");
  EXPECT_EQ(kinds(home()->tree()), "raw_html getstarted");
  config_set_store_root(".");
}

TEST_F(DashboardData, ViewerRedirectsAndSavesTheLayout) {
  kx_test::temp_folder dir;
  config_set_store_root(dir.path);
  std::filesystem::create_directories(dir.path + "/config/users");
  kx6_viewstate_obj* s = session(4242, "<vs><ui><cols><x>1</x></cols></ui></vs>");
  xml_ptr request(xml_parse("<request><verb>get</verb></request>"));
  auto page = [&](const cgi_fields& q, kx6_user_obj* u, const char* verb = "get") {
    xml_set_value(request.get(), "verb", verb);
    webtest::socket_pair p;
    dashboard_view_page(*p.c, request.get(), false, q, {}, s, u);
    return p.read(500);
  };
  std::string r = page({{"id", "7100"}}, admin);
  EXPECT_EQ(webtest::status_line(r).substr(9, 3), "200") << r;
  EXPECT_EQ(webtest::head_field(r, "Content-Type").substr(0, 9), "text/html");
  r = page({{"id", "71 00"}}, admin, "post");
  EXPECT_EQ(webtest::status_line(r).substr(9, 3), "303") << r;
  EXPECT_NE(webtest::head_field(r, "Location").find("area=dashboard&action=view&id=71+00"), std::string::npos) << r;
  // A guest's save writes nothing and renders the page; a user's writes "ui" and redirects.
  kx6_user_obj* guest = user(62, "<dashboard>8</dashboard>");
  ASSERT_TRUE(xml_set_value_at_path(guest->tree(), "isguest", "true"));
  ASSERT_TRUE(guest->attach_tree(xml_clone(guest->tree()), true));
  r = page({{"save", "true"}}, guest);
  EXPECT_EQ(webtest::status_line(r).substr(9, 3), "200");
  EXPECT_FALSE(std::filesystem::exists(config_record_path(3899995, 62)));
  kx6_user_obj* plain = user(65, "<dashboard>8</dashboard>");
  r = page({{"save", "true"}, {"id", "7"}}, plain);
  EXPECT_EQ(webtest::status_line(r).substr(9, 3), "303");
  EXPECT_NE(webtest::head_field(r, "Location").find("&id=7"), std::string::npos);
  xml_ptr stored = config_read_object_file(config_record_path(3899995, 65), nullptr, nullptr, nullptr);
  ASSERT_TRUE(stored);
  EXPECT_STREQ(xml_get_text(stored.get(), "ui/cols/x", ""), "1");
  config_set_store_root(".");
}

}  // namespace
