// One object, one truth after each kind of change: a monitor paused, resumed and tested, in and out of
// maintenance, down, disabled, its device's dependency down, the monitor renamed, its device
// renamed, the device moved to another group, the monitor moved to another device.
// Before the change every view is asked once (so whatever a view keeps between requests is warm),
// the change is made by the writer the pages and the service use, and then the groups view, the
// detailed and NOC views, the dashboard's monitor and device details, the group tree, the Device
// Manager's lists, the groups list, the breadcrumb trail, the
// SmartGroups that select by group, state and name, SOAP GetMonitors, GetMonitor and GetGroup (of
// the device and its group) and the alert tokens of a mail about the monitor must all tell the same
// name, state and place, and the device and its group the same state. The detailed and NOC views, the
// dashboard's detail and a mail tell the same number of alerts sent, and the monitor's history the
// same last change and the alerts its actions were handed, the alert file of its action the same
// alerts: after a failure that alerts once and then goes lost without repeating, and after its
// recovery. The replies are read by Python's json and xml.etree, the dashboard's data by nodejs.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/memq.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/quirks.h"
#include "config/alert_routine_lookup.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/record_save.h"
#include "config/singletons.h"
#include "config/smartgroup_obj.h"
#include "config/type_ids.h"
#include "service/alert_actions/alert_routines.h"
#include "service/alert_containers.h"
#include "service/alert_dispatch.h"
#include "service/alert_job.h"
#include "service/alert_tokens.h"
#include "service/periodic_tasks.h"
#include "tests/service/alert_availability.h"
#include "tests/web/page_session_fixture.h"
#include "tests/web/dashboard_item_data.h"
#include "tests/web/script_runner.h"
#include "tests/web/web_test_support.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/dashboard/dashboard_detail_items.h"
#include "web/pages/dashboard/dashboard_history_item.h"
#include "web/pages/dashboard/dashboard_items.h"
#include "web/pages/devices/device_manager.h"
#include "web/pages/devices/group_tree.h"
#include "web/pages/devices/groups_list_text.h"
#include "web/pages/devices/hierarchy_actions.h"
#include "web/pages/monitors/monitor_edit.h"
#include "web/pages/status/status_data.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_system_provider.h"
#include "web/soap/soap_status.h"

namespace {

namespace T = config_typeid;

// Reads the collected replies (a JSON object of texts) and prints one sorted line per view:
// "<view> name=<monitor name> state=<word> device=<device name> group=<group name>", each part only
// where the view tells it. Row codes become words as the pages' script names them (KX.state.word).
const char* const reader = R"PY(
names, device, group = got["names"], got["device_id"], got["group_id"]
out = []
def row(reply, id):
    for r in json.loads(reply)["rs"]:
        if r["r"]["id"] == id:
            return r
    return None
for view in ("detail", "noc"):
    r = row(got[view], 101)
    out.append("%s name=%s state=%s alerts=%s" % (view, r["v"][0], word(r["r"]["s"]), r["v"][2]) if r else view + " missing")
    # The device's row in its group's list of the same view.
    d = row(got[view + "_group"], device)
    out.append("%s_device name=%s state=%s" % (view, d["v"][0], word(d["r"]["s"])) if d else view + "_device missing")
    # The group's row in the root's list.
    g = row(got[view + "_root"], group)
    out.append("%s_group name=%s state=%s" % (view, g["v"][0], word(g["r"]["s"])) if g else view + "_group missing")
for kind, id in (("device", device), ("group", group)):
    g = row(got["groups"], id)
    out.append("groups_%s name=%s state=%s" % (kind, g["v"][0], word(g["r"]["s"])) if g else "groups_%s missing" % kind)
d = json.loads(got["dash"])
out.append("dash name=%s state=%s device=%s alerts=%s" % (d["name"], word(d["sev"]), d["parent_name"], d["alerts_sent"]))
# The history: its newest change, and the alerts handed to actions (sent or not).
h = json.loads(got["history"])
out.append("history state=%s alerts=%d sent=%d recoveries=%d" % (h["changes"][0]["to"] if h["changes"] else "unchanged",
           len(h["alerts"]), len([a for a in h["alerts"] if a["sent"]]), len([a for a in h["alerts"] if a["recovery"]])))
d = json.loads(got["dashdevice"])
out.append("dashdevice name=%s state=%s" % (d["name"], word(d["sev"])))
# The tree: the path of containers to the monitor's device, the device its last node.
t = got["tree"]
a = t.index("var _tree_data = [") + len("var _tree_data = ")
nodes = json.loads(t[a:t.index("];", a) + 1])
dev = nodes[-1]
path = dev["id"].split(".")
out.append("tree group=%s device=%s state=%s" % (names.get(path[-2], path[-2]) if len(path) > 1 else "none", dev["lbl"],
                                                 word(dev["ico"].split("_")[0])))
grp = [n for n in nodes if n["id"] == ".".join(path[:-1])]
out.append("tree_group name=%s state=%s" % (grp[0]["lbl"], word(grp[0]["ico"].split("_")[0])) if grp else "tree_group missing")
for m in ET.fromstring(got["soap_list"]).findall("rtMonitor"):
    if m.findtext("id") == "101":
        out.append("soaplist name=%s state=%s" % (m.findtext("name"), m.findtext("status")))
m = ET.fromstring(got["soap_one"])
out.append("soapone name=%s state=%s" % (m.findtext("name"), m.findtext("status")))
for kind in ("device", "group"):
    g = ET.fromstring(got["soap_" + kind])
    out.append("soap%s name=%s state=%s" % (kind, g.findtext("name"), g.findtext("status")))
for sg, reply in sorted(got["smart"].items()):
    r = row(reply, 101)
    out.append("smart %s holds=%s%s" % (sg, "yes" if r else "no", " name=%s state=%s" % (r["v"][0], word(r["r"]["s"])) if r else ""))
class Rows(html.parser.HTMLParser):
    """The rows of a page's lists: data-id, the name cell's text and the state mark's word."""
    def __init__(self):
        super().__init__()
        self.rows, self.row, self.into = {}, None, None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "tr" and "data-id" in a:
            self.row = self.rows.setdefault(a["data-id"], {"name": "", "state": ""})
        elif tag == "td" and a.get("class") == "name" and self.row is not None:
            self.into = "name"
        elif tag == "span" and "state-mark" in (a.get("class") or "") and self.row is not None:
            self.into = "state"
    def handle_endtag(self, tag):
        if tag in ("td", "span"):
            self.into = None
        elif tag == "tr":
            self.row = None
    def handle_data(self, data):
        if self.into:
            self.row[self.into] += data.strip()
out.append("crumbs " + " > ".join(c["qn"] for c in json.loads(got["crumbs"])))
rows = Rows()
rows.feed(got["devmgr"])
for kind, id in (("monitor", "101"), ("device", str(device))):
    r = rows.rows.get(id)
    out.append("devmgr_%s name=%s state=%s" % (kind, r["name"], r["state"]) if r else "devmgr_%s missing" % kind)
rows = Rows()
rows.feed(got["groupslist"])
r = rows.rows.get(str(device))
out.append("groupslist_device name=%s" % (r["name"] if r else "missing"))
name, state, device, sent = got["mail"].split("|")
out.append("mail name=%s state=%s device=%s alerts=%s" % (name, state, device, sent))
print("\n".join(sorted(out)))
)PY";

// What every view must tell after a change.
struct truth {
  std::string name = "web front", state = "up", soap = "up", device = "box", device_state = "up",
              device_soap = "up", group = "Site A", group_state = "up", group_soap = "up";
  bool in_site_a = true, offline = false, named_web = true;
  std::string alerts = "0", history = "up";  // alerts sent now; the history's newest change
  int handed = 0, recoveries = 0, unsent = 0;        // alerts in the history
  std::vector<std::string> alert_lines;              // the lines of the action's alert file
};

class ObjectTruth : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pages());
    // My Network (900) holds Site A (902) with the device "box" (950: "web front" 101 and "dns" 102,
    // depending on "gate ping" 110) and Site B (903) with the device "gate" (951: 110), and the
    // SmartGroups of Site A's monitors (905), of the offline monitors (906) and of the monitors
    // whose name begins with "web" (907).
    root = group(T::root_group, 900, "My Network", nullptr);
    root->set_parent_id(900);
    cfg_root_group_id() = 900;
    site_a = group(T::group, 902, "Site A", root);
    site_b = group(T::group, 903, "Site B", root);
    kx6_group_obj* smart = group(T::group, 904, "SmartGroups", root);
    add(T::smart_group, 905, smart,
        "<nv><ui><name>Site A monitors</name></ui></nv><start>empty</start><constraints><constraint><subid>0"
        "</subid><mode>1</mode><id>902</id></constraint></constraints>");
    add(T::smart_group, 906, smart,
        "<nv><ui><name>Offline</name></ui></nv><start>empty</start><constraints><constraint><subid>0</subid>"
        "<mode>3</mode><status>offline</status></constraint></constraints>");
    add(T::smart_group, 907, smart,
        "<nv><ui><name>Web checks</name></ui></nv><start>empty</start><constraints><constraint><subid>0</subid>"
        "<mode>5</mode><name>name</name><regex>^web</regex></constraint></constraints>");
    box = add(T::device, 950, site_a, "<nv><ui><name>box</name></ui><addr>127.0.0.1</addr></nv>");
    gate = add(T::device, 951, site_b, "<nv><ui><name>gate</name></ui><addr>127.0.0.2</addr></nv>");
    for (kx6_monitor_obj* m : {monitor(101, "web front", MONITOR_UP, box), monitor(102, "dns", MONITOR_UP, box),
                               monitor(110, "gate ping", MONITOR_UP, gate)}) {
      m->lastrun = kx6_monitor_obj::now() - 5;
      m->nextrun = m->lastrun + 60;
    }
    box->dependencies().insert(cfg_monitors().find(110).get());
    {
      // As the store loads it, "web front" is uninitialized until its first test passes.
      config_lock_guard guard("test first run");
      guard.lock_write();
      mon(101)->state = MONITOR_UNINITIALIZED;
      monitor_state_snapshot before;
      mon(101)->change_state_from_test(true, true, mon(101)->lastrun, 60, before);
      guard.unlock();
    }
    dashboard_detail_items_install();
  }

  kx6_monitor_obj* mon(int64_t id) { return static_cast<kx6_monitor_obj*>(cfg_monitors().find(id).get()); }

  std::string json_view(const cgi_fields& fields) {
    std::string out;
    EXPECT_TRUE(ajax_json_text({}, fields, s, admin, out));
    return out;
  }
  std::string list(const char* preset, int64_t id) {
    return json_view({{"preset", preset}, {"q", std::to_string(id)}, {"nohide", "true"}, {"c", "p(\"name\")"},
                      {"c", "p(\"state.text\")"}, {"c", "p(\"mon.alertssent\")"}});
  }
  std::string dashboard(config_obj* target, dashboard_renderer item) {
    return kx_test::dashboard_item_data(target, admin, item);
  }
  // The tokens of a mail about the monitor, expanded as the alert dispatch expands them.
  std::string mail() {
    config_lock_guard guard("test mail");
    guard.lock_read();
    tpl_context context;
    context.add_provider(tpl_object_provider, static_cast<config_obj*>(mon(101)));
    context.add_provider(tpl_template_provider, nullptr);
    context.add_provider(tpl_system_provider, nullptr);
    context.add_provider(alert_now_provider, nullptr);
    MemQ out;
    EXPECT_TRUE(expand_alert_tokens("%monitorname%|%monitorstate%|%devicename%|%monitoralertssent%", out, context, "",
                                    mon(101), nullptr));
    guard.unlock();
    return out.to_string();
  }

  // What every view tells now, one sorted line per view, read by Python.
  std::string told() {
    nlohmann::json got;
    const int64_t device_id = mon(101)->parentid, group_id = group_tree_find_parent(device_id);
    got["device_id"] = device_id;
    got["group_id"] = group_id;
    for (int64_t id : {900, 902, 903})
      got["names"][std::to_string(id)] = xml_get_text(cfg_containers().find(id)->tree(), "nv/ui/name", "");
    for (const char* view : {"detail", "noc"}) {
      got[view] = list(view, device_id);
      got[std::string(view) + "_group"] = list(view, group_id);
      got[std::string(view) + "_root"] = list(view, 900);
    }
    got["groups"] = json_view({{"preset", "groups"}, {"k", "groups"}, {"nohide", "true"}, {"c", "p(\"name\")"}});
    got["dash"] = dashboard(mon(101), details_monitor);
    got["dashdevice"] = dashboard(cfg_containers().find(device_id).get(), details_device);
    got["history"] = dashboard(mon(101), monitor_history);
    {
      std::string tree;
      EXPECT_TRUE(ajax_gettree_text({{"q", "101"}}, {}, s, admin, tree));
      got["tree"] = tree;
    }
    xml_ptr monitors = soap_group_monitors_status(false, device_id, admin);
    got["soap_list"] = monitors ? xml_to_string(monitors.get(), "GetMonitorsResult", true, -1) : "<x/>";
    xml_ptr one;
    EXPECT_TRUE(soap_monitor_status(one, 101, admin));
    got["soap_one"] = xml_to_string(one.get(), "GetMonitorResponse", true, -1);
    for (const auto& [kind, id] : {std::pair{"device", device_id}, {"group", group_id}}) {
      xml_ptr summary;
      EXPECT_TRUE(soap_group_status(summary, id, admin));
      got[std::string("soap_") + kind] = summary ? xml_to_string(summary.get(), "info", true, -1) : "<x/>";
    }
    for (int64_t sg : {905, 906, 907}) got["smart"][std::to_string(sg)] = list("detail", sg);
    got["mail"] = mail();
    got["devmgr"] = device_manager_text(s, admin, {{"hhint", "devices0"}});
    {
      // The trail of a user who came from the group through the device to the monitor.
      config_lock_guard guard("test trail");
      guard.lock_write();
      for (int64_t id : {group_id, device_id, int64_t(101)}) crumbs_update(s->tree(), id);
      MemQ trail;
      crumbs_write_js(s->tree(), nullptr, trail);
      guard.unlock();
      got["crumbs"] = kx_test::run_script("/usr/bin/node", kx_test::js_literal_reader, trail.to_string());
    }
    got["groupslist"] = groups_list_text(s, admin, {});
    return kx_test::run_script("/usr/bin/python3", std::string(kx_test::py_status_reader_head) + reader, got.dump());
  }

  static std::string expected(const truth& t) {
    const std::string m = "name=" + t.name + " state=" + t.state, d = "name=" + t.device + " state=" + t.device_state,
                      g = "name=" + t.group + " state=" + t.group_state, a = " alerts=" + t.alerts;
    std::vector<std::string> lines = {
        "dash " + m + " device=" + t.device + a,
        "history state=" + t.history + " alerts=" + std::to_string(t.handed) + " sent=" + std::to_string(t.handed - t.unsent) +
            " recoveries=" + std::to_string(t.recoveries),
        "dashdevice " + d,
        "detail " + m + a,
        "detail_device " + d,
        "crumbs My Network > " + t.group + " > " + t.device + " > " + t.name,
        "detail_group " + g,
        "devmgr_device " + d,
        "devmgr_monitor " + m,
        "groupslist_device name=" + t.device,
        "groups_device " + d,
        "groups_group " + g,
        "noc_group " + g,
        "soapgroup name=" + t.group + " state=" + t.group_soap,
        "tree_group " + g,
        // A mail counts itself among the alerts sent.
        "mail name=" + t.name + " state=" + t.state + " device=" + t.device + " alerts=" +
            std::to_string(std::stoi(t.alerts) + 1),
        "noc " + m + a,
        "noc_device " + d,
        "smart 905 holds=" + std::string(t.in_site_a ? "yes " + m : "no"),
        "smart 906 holds=" + std::string(t.offline ? "yes " + m : "no"),
        "smart 907 holds=" + std::string(t.named_web ? "yes " + m : "no"),
        "soapdevice name=" + t.device + " state=" + t.device_soap,
        "soaplist name=" + t.name + " state=" + t.soap,
        "soapone name=" + t.name + " state=" + t.soap,
        "tree group=" + t.group + " device=" + t.device + " state=" + t.device_state,
    };
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }

  // A record's tree with one value changed, saved as the edit pages save it.
  static void save_value(config_obj* record, const char* path, const char* value) {
    config_lock_guard guard("test edit");
    guard.lock_write();
    xml_ptr copy(xml_clone(record->tree()));
    xml_set_value_at_path(copy.get(), path, value);
    EXPECT_EQ(config_save_tree(*record, std::move(copy)), config_save_result::saved);
    guard.unlock();
  }

  // Moved from one container to another by the hierarchy's link action.
  void move(int64_t id, int64_t from, int64_t to) {
    webtest::call_page(cgi_groups_link, "post", 5000, true,
                       cgi_fields{{"move", "true"}, {"parent", std::to_string(from)}, {"id", std::to_string(to)}},
                       cgi_fields{{"member", std::to_string(id)}}, s, admin);
  }

  // The profile of Site A with one action that writes each alert about a monitor as a line of a
  // text file in the store's folder: "<name>|<state>|<device>|<alerts sent>" on a failure and on a
  // recovery.
  void alert_to_file(const std::string& dir) {
    config_set_alert_routine_lookup(alert_routine_for_type);
    alert_set_job_runner(alert_job_run);  // each alert written before its dispatch returns
    config_lock_guard guard("test alerts");
    guard.lock_write();
    const auto record = [](uint32_t type, int64_t id, const std::string& body) {
      config_ref r(config_create_object(type, id));
      const std::string t = "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" +
                            body + "</r>";
      EXPECT_TRUE(r && r->attach_tree(xml_parse(t.c_str()), true)) << t;
      return r;
    };
    const std::string line = "<text>%monitorname%|%monitorstate%|%devicename%|%monitoralertssent%</text>";
    config_ref action = record(1000006, 921, "<parentid>920</parentid><nv><ui><name>alert file</name></ui><file>"
                                             "alerts.log</file><dir>" + dir + "</dir><unixformat>1</unixformat>"
                                             "</nv><content><bad><enabled>1</enabled>" + line + "</bad><good><enabled>"
                                             "1</enabled>" + line + "</good></content>" + kxtest::availability_always() +
                                             "<alertmap>1-</alertmap>");
    config_ref profile = record(3899990, 920, "<nv><ui><name>ops</name><enabled>true</enabled></ui></nv>");
    auto* p = static_cast<kx6_profile_obj*>(profile.get());
    p->listing.insert(site_a);
    p->alerts.insert(action.get());
    cfg_alerts().insert(action.get());
    cfg_profiles().insert(profile.get());
    guard.unlock();
  }
  // One test of the monitor as a probe run ends it: the state change, then its alerts.
  void tested(bool pass) {
    config_lock_guard guard("test run");
    guard.lock_write();
    kx6_monitor_obj* m = mon(101);
    monitor_state_snapshot before;
    const int step = m->change_state_from_test(pass, true, kx6_monitor_obj::now(), 60, before);
    const config_obj_array containers = config_containers_holding(101);
    if (step == MONITOR_STEP_ALERT) {
      EXPECT_TRUE(alert_dispatch_bad(*m, containers));
    } else if (step == MONITOR_STEP_RECOVERED) {
      EXPECT_TRUE(alert_dispatch_recovery(*m, before, containers));
    }
    guard.unlock();
  }
  std::vector<std::string> alert_lines() {
    std::vector<std::string> lines;
    std::ifstream in(folder.path + "/alerts.log");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  void TearDown() override {
    std::filesystem::remove(folder.path + "/alerts.log");  // the folder serves every change in turn
    cfg_profiles().clear();
    cfg_alerts().clear();
    config_set_alert_routine_lookup(nullptr);
    alert_set_job_runner(nullptr);
    page_session_fixture::TearDown();
  }

  kx6_group_obj *root = nullptr, *site_a = nullptr, *site_b = nullptr, *box = nullptr, *gate = nullptr;
};

TEST_F(ObjectTruth, EveryViewTellsTheSameStateNameAndPlaceAfterEachChange) {
  if (!kx_test::have_program("/usr/bin/node") || !kx_test::have_program("/usr/bin/python3"))
    GTEST_SKIP() << "needs nodejs and python3";
  const struct change {
    const char* what;
    std::function<void()> make;
    std::function<void(truth&)> told;
  } changes[] = {
      {"nothing", [] {}, [](truth&) {}},
      {"paused for ten minutes",
       [this] {
         config_lock_guard guard("test pause");
         guard.lock_write();
         monitor_apply_duration(mon(101), 600);
    guard.unlock();
       },
       [](truth& t) {
         t.state = t.soap = t.history = "suspended";
         t.offline = true;
       }},
      {"in maintenance", [] { maintenance_monitor_enter(101); },
       [](truth& t) {
         t.state = t.soap = t.history = "maintenance";
         t.offline = true;
       }},
      {"its dependency down",
       [this] {
         config_lock_guard guard("test fail");
         guard.lock_write();
         monitor_state_snapshot before;
         mon(110)->change_state_from_test(false, true, kx6_monitor_obj::now(), 60, before);
    guard.unlock();
       },
       [](truth& t) {
         t.device_state = t.device_soap = t.group_state = t.group_soap = "down";
       }},
      {"down",
       [this] {
         config_lock_guard guard("test fail");
         guard.lock_write();
         monitor_state_snapshot before;
         mon(101)->change_state_from_test(false, true, kx6_monitor_obj::now(), 60, before);
         guard.unlock();
       },
       [](truth& t) {
         t.state = t.soap = t.device_state = t.device_soap = t.group_state = t.group_soap = t.history = "down";
       }},
      {"warned by a first failure of two that alert",
       [this] {
         save_value(mon(101), "notifyfailures", "2");
         alert_to_file(folder.path);
         tested(false);
       },
       [](truth& t) {
         t.state = t.soap = t.device_state = t.device_soap = t.group_state = t.group_soap = t.history = "warn";
       }},
      {"lost after its one alert, which is not repeated",
       [this] {
         alert_to_file(folder.path);
         tested(false);
         tested(false);
         tested(false);
       },
       [](truth& t) {
         t.state = t.soap = t.device_state = t.device_soap = t.group_state = t.group_soap = t.history = "lost";
         t.alerts = "1";
         t.handed = 1;
         t.alert_lines = {"web front|down|box|1"};
       }},
      {"lost after an alert its action could not write",
       [this] {
         alert_to_file(folder.path + "/gone");
         tested(false);
         tested(false);
       },
       [](truth& t) {
         t.state = t.soap = t.device_state = t.device_soap = t.group_state = t.group_soap = t.history = "lost";
         t.alerts = "1";  // sent counts the alerts handed to the actions
         t.handed = t.unsent = 1;
       }},
      {"up again after its alert",
       [this] {
         alert_to_file(folder.path);
         tested(false);
         tested(false);
         tested(true);
       },
       [](truth& t) {
         t.history = "up";
         t.handed = 2;
         t.recoveries = 1;
         t.alert_lines = {"web front|down|box|1", "web front|up|box|1"};
       }},
      {"resumed after a pause",
       [this] {
         config_lock_guard guard("test resume");
         guard.lock_write();
         monitor_apply_duration(mon(101), 600);
         monitor_apply_duration(mon(101), 0);
         guard.unlock();
       },
       [](truth& t) {
         t.state = t.soap = t.history = "uninitialized";
         t.offline = true;  // counted offline until its first test
       }},
      {"tested again after a pause",
       [this] {
         config_lock_guard guard("test resume");
         guard.lock_write();
         monitor_apply_duration(mon(101), 600);
         monitor_apply_duration(mon(101), 0);
         // The SmartGroup read meanwhile, untested as the monitor is, then the first test passes.
         dynamic_cast<kx6_filter_obj*>(cfg_containers().find(906).get())->members(true, true);
         monitor_state_snapshot before;
         mon(101)->change_state_from_test(true, true, kx6_monitor_obj::now(), 60, before);
         guard.unlock();
       },
       [](truth& t) { t.history = "up"; }},
      {"out of maintenance",
       [] {
         maintenance_monitor_enter(101);
         maintenance_monitor_leave(101);
       },
       [](truth& t) {
         t.state = t.soap = t.history = "uninitialized";
         t.offline = true;  // counted offline until its first test
       }},
      {"disabled", [this] { save_value(mon(101), "enabled", "false"); },
       [](truth& t) {
         t.state = t.soap = t.history = "disabled";
         t.offline = true;
       }},
      {"renamed", [this] { save_value(mon(101), "nv/ui/name", "shop front"); },
       [](truth& t) {
         t.name = "shop front";
         t.named_web = false;
       }},
      {"its device renamed", [this] { save_value(box, "nv/ui/name", "cube"); },
       [](truth& t) { t.device = "cube"; }},
      {"its device moved to another group", [this] { move(950, 902, 903); },
       [](truth& t) {
         t.group = "Site B";
         t.in_site_a = false;
       }},
      {"moved to another device", [this] { move(101, 950, 951); },
       [](truth& t) {
         t.device = "gate";
         t.group = "Site B";
         t.in_site_a = false;
       }},
  };
  // With the SmartGroups' members kept between requests as well.
  for (const bool kept : {false, true}) {
    quirks_reset_for_tests();
    if (kept) {
      quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).value = 1;
      quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).set = true;
    }
    for (const change& c : changes) {
      SCOPED_TRACE(std::string(c.what) + (kept ? ", SmartGroup members kept" : ""));
      TearDown();
      SetUp();
      told();  // every view asked once before the change
      c.make();
      truth want;
      c.told(want);
      EXPECT_EQ(told(), expected(want));
      EXPECT_EQ(alert_lines(), want.alert_lines);
      while (maintenance_monitor_count(101)) maintenance_monitor_leave(101);
    }
  }
  quirks_reset_for_tests();
}

}  // namespace
