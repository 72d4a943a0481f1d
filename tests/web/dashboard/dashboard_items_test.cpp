// The dashboard items of state and detail over the tree store: summary counts, failing devices,
// state tables, grouped trees, device and monitor details, tags and member lists, each rendered
// into a test context with a set clock; the JSON texts read by Python's json, and the data of the
// four default dashboards evaluated in nodejs against a stub KX.
#include <gtest/gtest.h>

#include <string>

#include "base/error_text.h"
#include "base/json_escape.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/dashboard_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/result_text.h"
#include "config/threshold_history.h"
#include "tests/web/script_runner.h"
#include "tests/web/tree_fixture.h"
#include "web/pages/dashboard/dashboard_detail_items.h"
#include "web/pages/dashboard/dashboard_grouped_trees.h"
#include "web/pages/dashboard/dashboard_history_item.h"
#include "web/pages/dashboard/dashboard_status_items.h"
#include "web/pages/dashboard/dashboard_data.h"
#include "web/pages/dashboard/dashboard_items.h"

namespace {

constexpr uint32_t t_now = 1780000000;
uint32_t test_clock() { return t_now; }

// Prints the JSON text given as the input file through Python's json: the keys of every object in
// their order, "key=value" for texts, nested objects in braces and arrays in brackets.
const char* const json_shape = R"PY(
import json, sys
def show(v):
    if isinstance(v, dict):
        return '{' + ' '.join(k + '=' + show(x) for k, x in v.items()) + '}'
    if isinstance(v, list):
        return '[' + ' '.join(show(x) for x in v) + ']'
    return str(v)
print(show(json.loads(open(sys.argv[1]).read())), end='')
)PY";

std::string shape(const std::string& json) { return kx_test::run_script("/usr/bin/python3", json_shape, json); }

// The data text an item wrote: what follows "dashctx[t1]=" up to the ";" that ends it.
std::string data_of(const std::string& items) {
  const std::string key = "dashctx[t1]=";
  const size_t a = items.find(key);
  if (a == std::string::npos) return "<none>";
  return items.substr(a + key.size(), items.size() - a - key.size() - 1);
}

class DashboardItems : public kx_test::tree_fixture {
 protected:
  void SetUp() override {
    tree_fixture::SetUp();
    kx6_monitor_obj::set_clock(test_clock);
    dashboard_status_items_install();
    dashboard_detail_items_install();
  }
  void TearDown() override {
    kx6_monitor_obj::set_clock(nullptr);
    threshold_history_clear();
    tree_fixture::TearDown();
  }
  // Renders one item kind over the target with the cell's text.
  std::string render(dashboard_renderer r, config_obj* target, const std::string& cell = "<cell><subid>3</subid></cell>",
                     kx6_viewstate_obj* s = nullptr) {
    dashboard_render_context ctx;
    ctx.target = target;
    ctx.session = s;
    ctx.user = admin;
    ctx.cell_id = "3";
    if (!tx.empty()) dashboard_read_item_fields(ctx, tx);
    xml_ptr c(xml_parse(cell.c_str()));
    r(ctx, c.get());
    ctx.release();
    return ctx.items.read_string();
  }
  cgi_fields tx;
  std::string last;
};

TEST(DashboardDurations, FailureDurationTexts) {
  const struct {
    uint32_t ago;
    const char* text;
  } cases[] = {
      {59, " 59 seconds"},           {2 * 3600 + 5 * 60, " 2 hours, 5 minutes"}, {3 * 86400, "3 days"},
      {86400 + 1, "1 days, 1 seconds"}, {3600 + 60 + 1, " 1 hours, 1 minutes, 1 seconds"}, {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dashboard_failure_duration(t_now - c.ago, t_now), c.text) << c.ago;
  EXPECT_EQ(dashboard_failure_duration(0, t_now), "");
  EXPECT_EQ(dashboard_failure_duration(t_now + 5, t_now), "");  // a clock set back: no negative time
}

TEST(DashboardResults, EveryEntryTypeOfTheResultList) {
  xml_ptr plain(xml_parse("<m><nv><thold><metric>bits</metric></thold></nv></m>"));
  xml_ptr kilo(xml_parse("<m><nv><thold><metric>Kilobytes</metric></thold></nv></m>"));
  const struct {
    int32_t type;
    double value;
    bool kilobytes;
    const char* text;
  } cases[] = {
      {2, 42.9, false, "{type:'2',value:'42'}"},
      {2, -3, false, "{type:'2',value:'0'}"},  // no negative unsigned
      {11, 2560.5, false, "{type:'11',value:'2 GB, 512.50 MB'}"},
      {23, 100.25, false, "{type:'23',value:'100.25 MB'}"},
      {8, 1073741824.0 + 1048576.0 * 3 + 1536, false, "{type:'8',value:'1 GB, 3 MB, 1.50 KB'}"},
      {55, 2048, false, "{type:'55',value:'2.00 KB'}"},
      {56, 1e30, false, "{type:'56',value:'17179869184 GB, 0 MB, 0.00 KB'}"},
      {6, 1000, false, "{type:'6',value:'8192.00kb\\u002Fs'}"},
      {57, 10, true, "{type:'57',value:'10.00KB\\u002Fs'}"},
      {83, 1.5, false, "{type:'83',value:'12.29kb\\u002Fs'}"},
      {84, 2, true, "{type:'84',value:'2.00KB\\u002Fs'}"},
      {3, 12.345, false, "{type:'3',value:'12.35'}"},
      {0, 1, false, "{type:'0',value:'1.00'}"},
  };
  for (const auto& c : cases) {
    monitor_result_buffer b;
    b.append(c.type, c.value);
    MemQ out;
    bool has = true;
    uint32_t os = 7;
    details_monitor_write_results(out, b, c.kilobytes ? kilo.get() : plain.get(), has, os);
    EXPECT_EQ(out.read_string(), c.text) << c.type << " " << c.value;
    EXPECT_FALSE(has);
  }
  // An error code and an operating-system error: a hole for the second, the last code counts.
  monitor_result_buffer b;
  b.append(1, 3);
  b.append(9, 5);
  b.append(9, 2);
  MemQ out;
  bool has = false;
  uint32_t os = 0;
  details_monitor_write_results(out, b, nullptr, has, os);
  EXPECT_EQ(out.read_string(), std::string("{type: 'errorcode',value:'") + monitor_result_text(3) + "'},,");
  EXPECT_TRUE(has);
  EXPECT_EQ(os, 2u);
}

TEST_F(DashboardItems, SummaryCounts) {
  // The whole store from the home view: both devices, the direct monitors of each.
  const std::string home = render(summary_counts, root);
  EXPECT_EQ(home.rfind("t1='3';dashitems.push({id:t1,t:'summary_counts'});dashctx[t1]=", 0), 0u) << home;
  EXPECT_EQ(shape(data_of(home)),
            "{devices={orphaned=0 maintenance=0 total=2 down=1 warn=0 up=0 offline=1 withdowns=1} "
            "monitors={maintenance=0 suspended=0 total=3 down=1 warn=1 up=1}}");
  // A group whose only device has one enabled monitor down and a disabled one.
  kx6_group_obj* edge = group(3899997, 950, "Edge", root);
  kx6_group_obj* dev = group(3899973, 951, "Edge Box", edge);
  monitor(60, "Down", MONITOR_DOWN, dev);
  monitor(61, "Off", MONITOR_UP, dev)->enabled = false;
  EXPECT_EQ(shape(data_of(render(summary_counts, edge))),
            "{devices={orphaned=0 maintenance=0 total=1 down=1 warn=0 up=0 offline=0 withdowns=1} "
            "monitors={maintenance=0 suspended=0 total=1 down=1 warn=0 up=0}}");
  // A device of another severity (in maintenance only: 7) counts as offline; the search
  // pseudo-group and a cell without "subid" write nothing.
  kx6_group_obj* held = group(3899973, 952, "Held", edge);
  monitor(62, "Held", MONITOR_MAINTENANCE, held);
  EXPECT_EQ(prop(held, ".grp.severity.both"), "7");
  EXPECT_EQ(shape(data_of(render(summary_counts, edge))),
            "{devices={orphaned=0 maintenance=0 total=2 down=1 warn=0 up=0 offline=1 withdowns=1} "
            "monitors={maintenance=1 suspended=0 total=2 down=1 warn=0 up=0}}");
  kx6_viewstate_obj* s = session(950);
  EXPECT_EQ(render(summary_counts, edge, "<cell><subid>3</subid></cell>", s), "");
  EXPECT_EQ(render(summary_counts, root, "<cell><kind>summary_counts</kind></cell>"), "");
}

TEST_F(DashboardItems, FailingDevices) {
  kx6_monitor_obj* beta = static_cast<kx6_monitor_obj*>(cfg_monitors().find(12).get());
  beta->fail_utc = t_now - 59;
  std::string r = render(devicelist_withdown, root);
  EXPECT_EQ(data_of(r), "{\"table\":[{\"id\":\"903\",\"ico\":\"1_9\",\"lbl\":\"Box\",\"down\":\"1\","
                        "\"utc\":\" 59 seconds\",\"type\":\"g\"}]}") << r;
  // Two failing monitors: the earliest failure counts (the last test time when no failure time).
  kx6_monitor_obj* gamma = static_cast<kx6_monitor_obj*>(cfg_monitors().find(13).get());
  gamma->state = MONITOR_LOST;
  gamma->fail_utc = 0;
  gamma->lastrun = t_now - (2 * 3600 + 5 * 60);
  kx6_group_obj* other = group(3899973, 953, "", lab);
  monitor(63, "Far", MONITOR_DOWN, other);
  static_cast<kx6_monitor_obj*>(cfg_monitors().find(63).get())->fail_utc = t_now - 3 * 86400;
  r = render(devicelist_withdown, root);
  EXPECT_EQ(shape(data_of(r)),
            "{table=[{id=903 ico=0_9 lbl=Box down=2 utc= 2 hours, 5 minutes type=g} "
            "{id=953 ico=1_9 lbl=953 down=1 utc=3 days type=g}]}") << r;
  // Below a group: its devices that are neither up, warn nor offline.
  EXPECT_EQ(shape(data_of(render(devicelist_withdown, lab))), "{table=[{id=953 ico=1_9 lbl=953 down=1 utc=3 days type=g}]}");
  EXPECT_EQ(data_of(render(devicelist_withdown, sub_c)), "{\"table\":[]}");

  // The session's search as the target: the failing devices among what its rules select. A
  // monitor search counts the failing monitors it names; a device search every failing monitor of
  // the devices it names; a search naming no failing object lists none.
  const std::string failing = "{id=903 ico=0_9 lbl=Box down=2 utc= 2 hours, 5 minutes type=g}";
  const struct {
    const char* search;
    std::string table;
  } searches[] = {
      {"<start>empty</start><constraints><u1><mode>5</mode><name>.mon.nv/ui/name</name><regex>^Far$</regex></u1>"
       "</constraints>",
       "{table=[{id=953 ico=1_9 lbl=953 down=1 utc=3 days type=g}]}"},
      {"<start>empty</start><constraints><u1><mode>5</mode><name>.mon.nv/ui/name</name><regex>^(Beta|Far)$</regex>"
       "</u1></constraints>",
       "{table=[{id=903 ico=0_9 lbl=Box down=1 utc= 59 seconds type=g} {id=953 ico=1_9 lbl=953 down=1 utc=3 days "
       "type=g}]}"},
      {"<devices>true</devices><start>empty</start><constraints><u1><mode>5</mode><name>.grp.nv/ui/name</name>"
       "<regex>^Box$</regex></u1></constraints>",
       "{table=[" + failing + "]}"},
      {"<start>empty</start><constraints><u1><mode>5</mode><name>.mon.nv/ui/name</name><regex>^Alpha$</regex></u1>"
       "</constraints>",
       "{table=[]}"},
  };
  for (const auto& c : searches) {
    kx6_viewstate_obj* s = session(960, std::string("<vs><ui><search>") + c.search + "</search></ui></vs>");
    config_ref found(config_create_object(3899979, 960));
    ASSERT_TRUE(found->attach_tree(xml_parse("<filter><id>960</id><typeid>3899979</typeid></filter>"), true));
    EXPECT_EQ(shape(data_of(render(devicelist_withdown, found.get(), "<cell><subid>3</subid></cell>", s))), c.table)
        << c.search;
  }
}

TEST_F(DashboardItems, ASmartGroupOfDevicesListsTheFailingDevicesItsMembersShow) {
  kx6_monitor_obj* beta = static_cast<kx6_monitor_obj*>(cfg_monitors().find(12).get());
  beta->fail_utc = t_now - 59;
  // The devices with a down monitor, on their own dashboard and through the group that holds them:
  // the failing list names the device the member list and the summary count as down.
  kx6_group_obj* folder = group(3899997, 970, "Folder", root);
  kx6_group_obj* failing = add(3899979, 971, folder,
                               "<nv><ui><name>Down Devices</name></ui></nv><devices>true</devices><start>empty</start>"
                               "<constraints><r><mode>3</mode><status>down</status></r></constraints>");
  const std::string box_row = "{table=[{id=903 ico=1_9 lbl=Box down=1 utc= 59 seconds type=g}]}";
  for (kx6_group_obj* target : {failing, folder}) {
    SCOPED_TRACE(prop(target, ".grp.nv/ui/name"));
    EXPECT_EQ(shape(data_of(render(devicelist_withdown, target))), box_row);
    const std::string counts = shape(data_of(render(summary_counts, target)));
    EXPECT_NE(counts.find("total=1 down=1 "), std::string::npos) << counts;
  }
}

TEST_F(DashboardItems, StateTables) {
  const std::string members = render(monitor_states, box);
  EXPECT_EQ(members.rfind("t1='3';dashitems.push({id:t1,t:'monitor_states'});", 0), 0u);
  EXPECT_EQ(shape(data_of(members)), "{lbl=Box table=[{id=11 ico=6 lbl=Alpha parent=Box status= type=m} "
                                     "{id=12 ico=1 lbl=Beta parent=Box status= type=m} "
                                     "{id=13 ico=2 lbl=Gamma (db) \"x\" parent=Box status= type=m}]}") << members;
  // The dependency's parent is a group: no device name.
  EXPECT_EQ(shape(data_of(render(depend_states, box))), "{lbl=Box table=[{id=17 ico=6 lbl=Loose parent= status= type=m}]}");
  // On a monitor's dashboard: no table.
  EXPECT_EQ(data_of(render(monitor_states, cfg_monitors().find(11).get())), "{}");
}

// A tag on a record's tree.
void tag(config_obj* r, const char* name, const char* value) {
  xml_obj* tags = xml_find_child(r->tree(), "tags");
  if (!tags) tags = xml_add_new_child(r->tree(), "tags");
  xml_obj* t = xml_add_new_child(tags, "tag");
  xml_add_value(t, "name", name);
  xml_add_value(t, "value", value);
}

std::string levels(const std::string& inner) { return "<cell><subid>3</subid><constraints>" + inner + "</constraints></cell>"; }

TEST_F(DashboardItems, GroupedMonitorTree) {
  tag(cfg_monitors().find(11).get(), "Site", "East");
  tag(cfg_monitors().find(12).get(), "site", "east");  // one group, named by the first met (the list runs backwards)
  tag(cfg_monitors().find(13).get(), "site", "West");
  // Without "constraints": nothing; criteria all "none" or empty: the bare root.
  EXPECT_EQ(render(groupby_monitor, servers), "");
  const std::string bare = render(groupby_monitor, servers, levels("<l0><attribute>None</attribute></l0><l1/>"));
  EXPECT_EQ(data_of(bare), "{\"tree\":{\"lbl\":\"Monitors\",\"ico\":\"8\",\"type\":\"g\"}}") << bare;
  EXPECT_EQ(bare.rfind("t1='3';dashitems.push({id:t1,t:'groupby_monitor'});dashctx[t1]=", 0), 0u);

  // One level by a tag, ascending: the monitors without a value first, closed groups empty.
  const std::string up = levels("<l0><attribute>site</attribute><sort>UP</sort></l0>");
  EXPECT_EQ(data_of(render(groupby_monitor, servers, up)),
            "{\"tree\":{\"lbl\":\"Monitors\",\"nodes\":[{\"lbl\":\"\\u0028No Value\\u0029\",\"nodes\":[],\"ico\":\"6\",\"type\":\"g\"},"
            "{\"lbl\":\"east\",\"nodes\":[],\"ico\":\"1\",\"type\":\"g\"},{\"lbl\":\"West\",\"nodes\":[],\"ico\":\"2\","
            "\"type\":\"g\"}],\"ico\":\"1\",\"type\":\"g\"}}");
  // Descending by default; the posted path opens a group whatever its letter case.
  tx = {{"tx", "3,open,monitors.EAST"}};
  EXPECT_EQ(shape(data_of(render(groupby_monitor, servers, levels("<l0><attribute>site</attribute></l0>")))),
            "{tree={lbl=Monitors nodes=[{lbl=(No Value) nodes=[] ico=6 type=g} {lbl=West nodes=[] ico=2 type=g} "
            "{lbl=east nodes=[{id=12 ico=1 lbl=Beta type=m} {id=11 ico=6 lbl=Alpha type=m}] ico=1 type=g}] ico=1 type=g}}");
  // Two levels, a delimiter of the request, an alias of the device's properties.
  xml_set_value_at_path(box->tree(), "props/location", "Rack 1");
  tx = {{"tx", "3,delim,/"}, {"tx", "3,a,Monitors/West/Rack 1"}, {"tx", "3,b,Monitors/(No Value)"}};
  EXPECT_EQ(shape(data_of(render(groupby_monitor, root,
                                 levels("<l0><attribute>site</attribute><sort>up</sort></l0>"
                                        "<l1><attribute>Device.Location</attribute><sort>up</sort></l1>")))),
            "{tree={lbl=Monitors nodes=[{lbl=(No Value) nodes=[{lbl=(No Value) nodes=[] ico=0 type=g}] ico=0 type=g} "
            "{lbl=east nodes=[] ico=1 type=g} "
            "{lbl=West nodes=[{lbl=Rack 1 nodes=[{id=13 ico=2 lbl=Gamma (db) \"x\" type=m}] ico=2 type=g}] ico=2 type=g}] "
            "ico=0 type=g}}");
}

TEST_F(DashboardItems, GroupedDeviceTree) {
  xml_set_value_at_path(box->tree(), "props/location", "Rack 1");
  tx = {{"tx", "3,x,Devices.Rack 1"}};
  EXPECT_EQ(shape(data_of(render(groupby_device, root, levels("<l0><attribute>device.location</attribute></l0>")))),
            "{tree={lbl=Devices nodes=[{lbl=(No Value) nodes=[] ico=8 type=g} "
            "{lbl=Rack 1 nodes=[{id=903 ico=1_9 lbl=Box type=o}] ico=1 type=g}] ico=1 type=g}}");
  // A name that is no alias and no property key is a tag; below a group only its devices (Web has
  // no monitors: no state known).
  tag(web, "Owner", "Ops");
  EXPECT_EQ(shape(data_of(render(groupby_device, sub_a, levels("<l0><attribute>owner</attribute></l0>")))),
            "{tree={lbl=Devices nodes=[{lbl=Ops nodes=[] ico=8 type=g}] ico=8 type=g}}");
}

// A group of either tree has the state a status view gives a container of the same monitors: its
// code is the device's judged state, never "disabled" for monitors held in maintenance or
// suspended.
TEST_F(DashboardItems, GroupedTreesJudgeAGroupAsAContainerIsJudged) {
  const struct {
    const char* what;
    uint32_t states[3];  // of Alpha, Beta and Gamma, the monitors of Box
    int code;
  } cases[] = {
      {"all in maintenance", {MONITOR_MAINTENANCE, MONITOR_MAINTENANCE, MONITOR_MAINTENANCE}, 4},
      {"suspended beside maintenance and disabled", {MONITOR_SUSPENDED, MONITOR_MAINTENANCE, MONITOR_DISABLED}, 3},
      {"not tested beside disabled", {MONITOR_UNINITIALIZED, MONITOR_DISABLED, MONITOR_DISABLED}, 5},
      {"all disabled", {MONITOR_DISABLED, MONITOR_DISABLED, MONITOR_DISABLED}, 7},
      {"up beside maintenance and suspended", {MONITOR_UP, MONITOR_MAINTENANCE, MONITOR_SUSPENDED}, 6},
      {"listening beside disabled", {MONITOR_LISTENING, MONITOR_DISABLED, MONITOR_DISABLED}, 6},
      {"down beside up and maintenance", {MONITOR_DOWN, MONITOR_UP, MONITOR_MAINTENANCE}, 1},
      {"lost beside warn", {MONITOR_LOST, MONITOR_WARN, MONITOR_DISABLED}, 0},
  };
  const std::string by_location = levels("<l0><attribute>device.location</attribute></l0>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 3; ++i)
      dynamic_cast<kx6_monitor_obj*>(cfg_monitors().find(11 + i).get())->state = c.states[i];
    const std::string code = std::to_string(c.code);
    EXPECT_EQ(kx6_group_obj::judged_order(box), c.code);
    // Box's monitors, closed in one group and open; then the device tree's group of Box.
    tx = {};
    EXPECT_EQ(shape(data_of(render(groupby_monitor, box, by_location))),
              "{tree={lbl=Monitors nodes=[{lbl=(No Value) nodes=[] ico=" + code + " type=g}] ico=" + code + " type=g}}");
    tx = {{"tx", "3,x,Monitors.(No Value)"}};
    const std::string open = shape(data_of(render(groupby_monitor, box, by_location)));
    EXPECT_NE(open.find("] ico=" + code + " type=g}] ico=" + code + " type=g}}"), std::string::npos) << open;
    xml_set_value_at_path(box->tree(), "props/location", "Rack 1");
    tx = {};
    EXPECT_EQ(shape(data_of(render(groupby_device, annex, by_location))),
              "{tree={lbl=Devices nodes=[{lbl=Rack 1 nodes=[] ico=" + code + " type=g}] ico=" + code + " type=g}}");
    xml_set_value_at_path(box->tree(), "props/location", "");
  }
}

TEST_F(DashboardItems, InsertSortedKeepsPrefixesAndTheNoValueGroupFirst) {
  auto node = [](const char* label) {
    auto n = std::make_unique<webresource_node>();
    if (label) {
      n->label = label;
      n->has_label = true;
    }
    return n;
  };
  auto labels = [](const webresource_nodes& l) {
    std::string s;
    for (const auto& n : l) s += (n->has_label ? n->label : "-") + ",";
    return s;
  };
  webresource_nodes list;
  EXPECT_FALSE(webresource_list::insert_sorted(node("a"), list, true));
  list.push_back(node("web"));
  for (const char* l : std::initializer_list<const char*>{"Server", "we", nullptr, "WEB", "apple"}) webresource_list::insert_sorted(node(l), list, true);
  EXPECT_EQ(labels(list), "-,apple,Server,WEB,we,web,");  // an equal label or a prefix goes before
  webresource_nodes down;
  down.push_back(node("b"));
  for (const char* l : std::initializer_list<const char*>{"c", "a", nullptr, "B"}) webresource_list::insert_sorted(node(l), down, false);
  EXPECT_EQ(labels(down), "-,c,B,b,a,");
}

// Evaluates an object literal of the item data in nodejs and prints it as JSON.
const char* const literal_reader = R"JS(
const t = require('fs').readFileSync(process.argv[2], 'utf8');
console.log(JSON.stringify(require('vm').runInNewContext('(' + t + ')')));
)JS";

std::string literal(const std::string& data) { return kx_test::run_script("/usr/bin/node", literal_reader, data); }

TEST_F(DashboardItems, DeviceDetails) {
  xml_set_value_at_path(box->tree(), "props/ip", "10.0.0.5");
  xml_set_value_at_path(box->tree(), "props/vendor", "Acme 'Q' </script>");
  xml_set_value_at_path(box->tree(), "props/type", "Server");
  xml_add_child(box->tree(), "addresses",
                xml_parse("<addresses><ipv4>10.0.0.6</ipv4><ipv6>::1</ipv6><ipv4>10.0.0.7</ipv4></addresses>"));
  const std::string r = render(details_device, box);
  EXPECT_EQ(data_of(r), "{name:'Box',id:'903',sev:'1',type:'Server',vendor:'Acme \\u0027Q\\u0027 \\u003C\\u002Fscript>',"
                        "addrs:['10.0.0.5','10.0.0.6','10.0.0.7']}") << r;
  if (kx_test::have_program("/usr/bin/node")) {
    EXPECT_EQ(literal(data_of(r)), "{\"name\":\"Box\",\"id\":\"903\",\"sev\":\"1\",\"type\":\"Server\","
                                   "\"vendor\":\"Acme 'Q' </script>\",\"addrs\":[\"10.0.0.5\",\"10.0.0.6\",\"10.0.0.7\"]}\n");
  }
  // Without an address property no "addrs", even with addresses; not for other kinds.
  xml_add_child(web->tree(), "addresses", xml_parse("<addresses><ipv4>10.0.0.8</ipv4></addresses>"));
  EXPECT_EQ(data_of(render(details_device, web)), "{name:'Web',id:'908',sev:'7'}");
  EXPECT_EQ(render(details_device, servers), "");
}

TEST_F(DashboardItems, MonitorDetails) {
  kx6_monitor_obj* beta = static_cast<kx6_monitor_obj*>(cfg_monitors().find(12).get());
  monitor_result_buffer b;
  b.append(1, 3);
  b.append(9, 5);
  beta->set_results(b);
  beta->lastrun = t_now - 100;
  beta->nextrun = t_now + 240;
  beta->critfailures = 2;
  beta->alertssent = 1;
  const std::string r = render(details_monitor, beta);
  const std::string last_run =
      kx_test::run_script("/usr/bin/python3", "import time\nprint(time.strftime('%Y/%m/%d,%H:%M:%S', "
                                              "time.localtime(" + std::to_string(t_now - 100) + ")), end='')\n", "");
  MemQ error;
  json_escape_string(error, monitor_result_text(3));
  MemQ run_text;
  json_escape_string(run_text, last_run.c_str());
  MemQ os;
  json_escape_string(os, win32_error_text(5).c_str());
  EXPECT_EQ(data_of(r), "{name:'Beta',type:'',id:'12',sev:'1',parent_name:'Box',parent_id:'903',last_res:[{type: "
                        "'errorcode',value:'" + error.read_string() + "'},],oserror:'" + os.read_string() +
                        "',availability:'0.00',coverage:'0',critical_failures:'2',alerts_sent:'1',last_run:'" +
                        run_text.read_string() + "',next_run:'240',in_progress:'No'}") << r;
  EXPECT_NE(win32_error_text(5).find("(0x5)"), std::string::npos);
  // Never due again, a test running, a device deleted.
  beta->nextrun = MONITOR_TIME_NEVER;
  beta->inprogress = 1;
  EXPECT_NE(render(details_monitor, beta).find(",next_run:'',in_progress:'Yes'};"), std::string::npos);
  beta->parentid = 4444;
  EXPECT_EQ(render(details_monitor, beta), "");
  EXPECT_EQ(render(details_monitor, box), "");
}

// The monitor's history: empty lists before anything happened, then its journal newest first, texts
// escaped; nothing on another kind of dashboard.
TEST_F(DashboardItems, MonitorHistory) {
  // A monitor as loaded, before any state change.
  auto* fresh = new kx6_monitor_obj(77, 31, nullptr, false);
  config_ref keep(fresh);
  ASSERT_TRUE(fresh->attach_tree(xml_parse("<monitor><id>77</id><typeid>31</typeid><enabled>true</enabled><notifyfailures>1"
                                           "</notifyfailures><maxalerts>3</maxalerts><maxtest>10</maxtest><testing><up>60"
                                           "</up><warn>60</warn><down>60</down><lost>60</lost></testing></monitor>"), true));
  kx6_monitor_obj* beta = fresh;
  auto local = [](uint32_t t) {
    return kx_test::run_script("/usr/bin/python3", "import time\nprint(time.strftime('%Y-%m-%d %H:%M:%S', "
                               "time.localtime(" + std::to_string(t) + ")), end='')\n", "");
  };
  const std::string since = local(monitor_journal_since());
  const std::string empty = render(monitor_history, beta);
  EXPECT_EQ(empty.rfind("t1='3';dashitems.push({id:t1,t:'monitor_history'});dashctx[t1]=", 0), 0u) << empty;
  EXPECT_EQ(shape(data_of(empty)), "{since=" + since + " changes=[] alerts=[]}");

  std::shared_ptr<monitor_journal> j = beta->journal_for_write();
  j->add_state_change(t_now - 300, MONITOR_UP, MONITOR_DOWN, "Connection refused \"<b>\"");
  j->add_alert(t_now - 290, false, true, "Mail ops", "ops@example.test, duty@example.test", "");
  j->add_state_change(t_now - 60, MONITOR_DOWN, MONITOR_UP, "");
  j->add_alert(t_now - 50, true, false, "Log '</script>'", "", "The file cannot be written");
  const std::string r = render(monitor_history, beta);
  EXPECT_EQ(r.find("</script"), std::string::npos) << r;
  EXPECT_EQ(shape(data_of(r)),
            "{since=" + since + " changes=[{time=" + local(t_now - 60) + " from=down to=up cause=} {time=" +
                local(t_now - 300) + " from=up to=down cause=Connection refused \"<b>\"}] alerts=[{time=" +
                local(t_now - 50) + " action=Log '</script>' recipient= recovery=True sent=False detail=The file cannot be "
                "written} {time=" + local(t_now - 290) + " action=Mail ops recipient=ops@example.test, duty@example.test "
                "recovery=False sent=True detail=}]}")
      << r;
  EXPECT_EQ(render(monitor_history, box), "");
}

TEST_F(DashboardItems, TagsAsHtml) {
  config_obj* alpha = cfg_monitors().find(11).get();
  tag(alpha, "Note 'n'", "[b]bold[/b] [url link=javascript:alert(1)]x[/url] [url link=https://example.org/]y[/url]");
  tag(alpha, "Site", "East");
  const std::string r = render(details_tags, alpha);
  ASSERT_TRUE(kx_test::have_program("/usr/bin/node"));
  const std::string json = literal(data_of(r));
  EXPECT_EQ(json.rfind("{\"id\":\"11\",\"name\":\"Alpha\",\"area\":\"monitors\",\"tags\":[{\"name\":\"Note 'n'\","
                       "\"value\":\"<b>bold</b> <a onclick=", 0), 0u) << json;
  EXPECT_NE(json.find(" href=\\\"#\\\" target=\\\"_blank\\\">x</a>"), std::string::npos) << json;
  EXPECT_EQ(json.find("javascript"), std::string::npos) << json;
  EXPECT_NE(json.find("href=\\\"https://example.org/\\\""), std::string::npos) << json;
  EXPECT_NE(json.find("{\"name\":\"Site\",\"value\":\"East\"}]}"), std::string::npos) << json;
  EXPECT_EQ(data_of(render(details_tags, lab)), "{id:'909',name:'Lab',area:'groups',tags:[]}");
  // Not for the session's search.
  EXPECT_EQ(render(details_tags, lab, "<cell><subid>3</subid></cell>", session(909)), "");
}

TEST_F(DashboardItems, MemberList) {
  // Monitors first, the worst first, dependencies included; then the containers.
  EXPECT_EQ(shape(data_of(render(memberlist, box, "<cell><subid>3</subid></cell>", session(4242)))),
            "{table=[{id=12 lbl=Beta parent=Box type=m ico=1} {id=13 lbl=Gamma (db) \"x\" parent=Box type=m ico=2} "
            "{id=11 lbl=Alpha parent=Box type=m ico=6} {id=17 lbl=Loose parent=Servers type=m ico=6}]}");
  EXPECT_EQ(shape(data_of(render(memberlist, servers, "<cell><subid>3</subid></cell>", session(4242)))),
            "{table=[{id=17 lbl=Loose parent=Servers type=m ico=6} {id=903 lbl=Box parent= type=o ico=1_9} "
            "{id=904 lbl=Alpha 'Sub' parent= type=g ico=8_4}]}");
}

// Runs the dashboard program with a stub KX; one line per item: "<kind> <data as JSON>".
const char* const dashboard_stub = R"JS(
const vm = require('vm');
let got = null;
const ctx = { KX: { nv: {}, aux: { dashboardinit(d) { got = d; }, recvtree() {} } } };
vm.createContext(ctx);
vm.runInContext(require('fs').readFileSync(process.argv[2], 'utf8'), ctx);
for (const i of got.items) console.log(i.t + ' ' + JSON.stringify(got[i.id]));
)JS";

TEST_F(DashboardItems, DefaultDashboardsInNode) {
  if (!kx_test::have_program("/usr/bin/node")) GTEST_SKIP() << "needs nodejs";
  const struct {
    uint32_t type;
    void (*fill)(xml_obj*);
  } defaults[] = {
      {3899965, [](xml_obj* t) { kx8_dashboard_obj::fill_home_layout(t, true); }},
      {3899964, [](xml_obj* t) { kx8_dashboard_obj::fill_home_layout(t, false); }},
      {3899963, kx8_dashboard_obj::fill_device_layout},
      {3899962, kx8_dashboard_obj::fill_monitor_layout},
  };
  int64_t id = 7001;
  for (const auto& d : defaults) {
    config_ref r(config_create_object(d.type, id));
    xml_ptr t(xml_parse(("<d><id>" + std::to_string(id++) + "</id><typeid>" + std::to_string(d.type) +
                         "</typeid><layout/></d>").c_str()));
    d.fill(t.get());
    ASSERT_TRUE(r->attach_tree(t.release(), true));
    cfg_singleton_set(d.type, r.get());
  }
  kx6_viewstate_obj* s = session(4242);
  auto kinds = [&](const cgi_fields& q, const cgi_fields& b = {}) {
    std::string program;
    EXPECT_EQ(ajax_dashboard_text(q, b, s, admin, program), 200u);
    std::string lines = kx_test::run_script("/usr/bin/node", dashboard_stub, program), out;
    for (size_t at = 0; at < lines.size();) {
      const size_t end = lines.find('\n', at);
      const std::string line = lines.substr(at, end - at);
      out += line.substr(0, line.find(' ')) + (line.find(" {}") != std::string::npos ? "{} " : " ");
      at = end == std::string::npos ? lines.size() : end + 1;
    }
    last = lines;
    return out;
  };
  EXPECT_EQ(kinds({}), "memberlist devicelist_withdown summary_counts groupby_device groupby_monitor ") << last;
  // The home tree by state text, descending; closed groups.
  EXPECT_NE(last.find("groupby_monitor {\"tree\":{\"lbl\":\"Monitors\",\"nodes\":[{\"lbl\":\"warn\",\"nodes\":[],"), std::string::npos)
      << last;
  // The request's "tx" opens the group "lost" of the home tree (cell 6).
  kinds({}, {{"tx", "6,open,Monitors.lost"}});
  EXPECT_NE(last.find("{\"lbl\":\"lost\",\"nodes\":[{\"lbl\":"), std::string::npos) << last;
  EXPECT_EQ(kinds({{"tid", "909"}}), "memberlist devicelist_withdown summary_counts groupby_device groupby_monitor ");
  EXPECT_EQ(kinds({{"tid", "903"}}), "monitor_states depend_states details_tags details_device ") << last;
  EXPECT_EQ(kinds({{"tid", "12"}}), "details_tags details_monitor monitor_history ") << last;
}

}  // namespace
