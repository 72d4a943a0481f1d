// One monitor, one truth: for monitors in every state (up, warning, down, lost, disabled, in
// maintenance, suspended, never tested, listening) the detailed and NOC status views, the SOAP
// status service's GetMonitors and GetMonitor and the dashboard's monitor details tell the same
// name, the same state and the same time of the last test; the device and tag details the same
// name; the dashboard cells shared by every session withhold names as those views do. The
// replies are read by Python's json and xml.etree, the dashboard's data by nodejs, as the pages
// and clients read them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/monitor_result.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "tests/web/dashboard_item_data.h"
#include "tests/web/script_runner.h"
#include "tests/web/status_fixture.h"
#include "web/pages/dashboard/dashboard_detail_items.h"
#include "web/pages/dashboard/dashboard_items.h"
#include "web/pages/dashboard/dashboard_shared_cells.h"
#include "web/pages/dashboard/dashboard_stat_items.h"
#include "web/pages/dashboard/dashboard_status_items.h"
#include "web/pages/status/status_data.h"
#include "web/soap/soap_status.h"

namespace {

namespace T = config_typeid;

// Reads the collected replies (a JSON object of texts) and prints one line per monitor and view:
// "<view> <id> name=<name> word=<state word> ran=<seconds since 1970 or never>". The views' state
// is the word the pages' script gives the row code (KX.state.word); the dashboard's time is read
// back from its local "yyyy/MM/dd,HH:mm:ss".
const char* const reader = R"PY(
out = []
for view in ("detail", "noc"):
    reply = json.loads(got[view])
    for row in reply["rs"]:
        r, v = row["r"], row["v"]
        ran = v[2]
        out.append("%s %d name=%s word=%s ran=%s" % (view, r["id"], v[0], word(r["s"]), "never" if ran in ("0", "null", "") else ran))
for m in ET.fromstring(got["soap_list"]).findall("rtMonitor"):
    out.append("soaplist %s name=%s word=%s" % (m.findtext("id"), m.findtext("name"), m.findtext("status")))
for id, text in sorted(got["soap_one"].items()):
    m = ET.fromstring(text)
    out.append("soapone %s name=%s word=%s" % (id, m.findtext("name"), m.findtext("status")))
for id, data in sorted(got["dash"].items()):
    d = json.loads(data)
    ran = d.get("last_run", "")
    if ran:
        ran = str(int(time.mktime(time.strptime(ran, "%Y/%m/%d,%H:%M:%S"))))
    out.append("dash %s name=%s word=%s ran=%s" % (id, d["name"], word(d["sev"]), ran or "never"))
out.append("dashdevice 950 name=%s" % json.loads(got["device"])["name"])
out.append("dashtags 101 name=%s" % json.loads(got["tags"])["name"])
print("\n".join(sorted(out)))
)PY";

struct monitor_case {
  int64_t id;
  const char* name;
  uint32_t state;
  uint32_t ran;       // the last test; 0: never tested
  const char* word;   // the pages' word
  const char* soap;   // the SOAP status text
};

class OneMonitor : public kx_test::status_fixture {
 protected:
  void SetUp() override {
    root = group(T::root_group, 900, "My Network", nullptr);
    cfg_root_group_id() = 900;
    device = add(T::device, 950, root, "<nv><ui><name>box</name><addr>127.0.0.1</addr></ui></nv>");
    for (const monitor_case& c : cases) {
      kx6_monitor_obj* m = monitor(c.id, c.name, c.state, device);
      if (c.state == MONITOR_DISABLED) m->enabled = false;
      m->lastrun = c.ran;
    }
    admin = user(60, "", true);
    vs = session(77);
    dashboard_detail_items_install();
  }

  std::string view(const char* preset, kx6_user_obj* as) {
    std::string out;
    EXPECT_TRUE(ajax_json_text({}, {{"preset", preset}, {"q", "950"}, {"nohide", "true"}, {"c", "p(\"name\")"},
                                    {"c", "p(\"state.text\")"}, {"c", "p(\"mon.lastrun\")"}},
                               vs, as, out));
    return out;
  }
  std::string dashboard(config_obj* target, kx6_user_obj* as, dashboard_renderer item = details_monitor) {
    return kx_test::dashboard_item_data(target, as, item);
  }

  // What every view says of the monitors to `as`, one line per view and monitor, read by Python.
  std::string said_to(kx6_user_obj* as) {
    nlohmann::json got;
    got["detail"] = view("detail", as);
    got["noc"] = view("noc", as);
    xml_ptr list = soap_group_monitors_status(false, 950, as);
    EXPECT_TRUE(list);
    got["soap_list"] = list ? xml_to_string(list.get(), "GetMonitorsResult", true, -1) : "<x/>";
    for (const monitor_case& c : cases) {
      xml_ptr one;
      EXPECT_TRUE(soap_monitor_status(one, c.id, as));
      got["soap_one"][std::to_string(c.id)] = xml_to_string(one.get(), "GetMonitorResponse", true, -1);
      got["dash"][std::to_string(c.id)] = dashboard(static_cast<kx6_monitor_obj*>(cfg_monitors().find(c.id).get()), as);
    }
    got["device"] = dashboard(device, as, details_device);
    got["tags"] = dashboard(cfg_monitors().find(101).get(), as, details_tags);
    return kx_test::run_script("/usr/bin/python3", std::string(kx_test::py_status_reader_head) + reader, got.dump());
  }

  static constexpr uint32_t ran = 1780000000;
  const monitor_case cases[9] = {
      {101, "web up", MONITOR_UP, ran, "up", "up"},
      {102, "disk warn", MONITOR_WARN, ran + 1, "warn", "warn"},
      {103, "ping down", MONITOR_DOWN, ran + 2, "down", "down"},
      {104, "dns lost", MONITOR_LOST, ran + 3, "lost", "lost"},
      {105, "ftp off", MONITOR_DISABLED, ran + 4, "disabled", "disabled"},
      {106, "smtp held", MONITOR_MAINTENANCE, ran + 5, "maintenance", "maintenance"},
      {107, "sql resting", MONITOR_SUSPENDED, ran + 6, "suspended", "suspended"},
      {108, "new check", MONITOR_UNINITIALIZED, 0, "uninitialized", "uninitialized"},
      {109, "trap listener", MONITOR_LISTENING, ran + 8, "up", "up"},
  };
  kx6_group_obj *root = nullptr, *device = nullptr;
  kx6_user_obj* admin = nullptr;
  kx6_viewstate_obj* vs = nullptr;
};

}  // namespace

TEST_F(OneMonitor, EveryViewTellsTheSameNameStateAndLastTest) {
  if (!kx_test::have_program("/usr/bin/node") || !kx_test::have_program("/usr/bin/python3"))
    GTEST_SKIP() << "needs nodejs and python3";
  const std::string said = said_to(admin);


  std::map<std::string, std::string> lines;
  for (const monitor_case& c : cases) {
    const std::string id = std::to_string(c.id), when = c.ran ? std::to_string(c.ran) : "never";
    lines["dash " + id] = "name=" + std::string(c.name) + " word=" + c.word + " ran=" + when;
    lines["detail " + id] = "name=" + std::string(c.name) + " word=" + c.word + " ran=" + when;
    lines["noc " + id] = "name=" + std::string(c.name) + " word=" + c.word + " ran=" + when;
    lines["soaplist " + id] = "name=" + std::string(c.name) + " word=" + c.soap;
    lines["soapone " + id] = "name=" + std::string(c.name) + " word=" + c.soap;
  }
  lines["dashdevice 950"] = "name=box";
  lines["dashtags 101"] = "name=web up";
  // The Python lines sort as texts; so do these keys, with the same separator.
  std::string joined;
  for (const auto& [k, v] : lines) joined += (joined.empty() ? "" : "\n") + k + " " + v;
  EXPECT_EQ(said, joined + "\n");
}

// An account that may list the statistics but not view the monitors reads each monitor's id where
// its name would stand, in every view alike.
TEST_F(OneMonitor, ANameTheAccountMayNotViewIsWithheldEverywhere) {
  if (!kx_test::have_program("/usr/bin/node") || !kx_test::have_program("/usr/bin/python3"))
    GTEST_SKIP() << "needs nodejs and python3";
  const std::string said = said_to(user(61, "<stats>8</stats>"));
  std::string want;
  for (const char* view : {"dash", "dashdevice", "dashtags", "detail", "noc", "soaplist", "soapone"}) {
    if (view == std::string("dashdevice") || view == std::string("dashtags")) {
      want += view == std::string("dashdevice") ? "dashdevice 950 name=950\n" : "dashtags 101 name=101\n";
      continue;
    }
    for (const monitor_case& c : cases) {
      const std::string id = std::to_string(c.id), when = c.ran ? std::to_string(c.ran) : "never";
      const bool soap = view[0] == 's';
      want += std::string(view) + " " + id + " name=" + id + " word=" + (soap ? c.soap : c.word) +
              (soap ? "" : " ran=" + when) + "\n";
    }
  }
  EXPECT_EQ(said, want);
}

// The dashboard cells rendered once for every session (member list, failing devices, the grouped
// trees, the worst-first list) write to the account without the view rights the ids in place of
// the names, and to the administrator the names, whichever of the two asked first: the text one
// renders is never the other's. The account reads what the administrator reads of the same store
// with every name its record's id and no instance description: the same rows, labelled and
// ordered by the names it reads, so neither a name nor the names' order shows through.
TEST_F(OneMonitor, SharedDashboardCellsWithholdNamesFromTheAccountThatMayNotViewThem) {
  if (!kx_test::have_program("/usr/bin/node")) GTEST_SKIP() << "needs nodejs";
  dashboard_status_items_install();
  dashboard_stat_items_install();
  // How long devices have been failing is read from a still clock: both accounts' texts tell the
  // same time, counted from the last tests.
  kx6_monitor_obj::set_clock([] { return ran + 100; });
  struct restore_clock {
    ~restore_clock() { kx6_monitor_obj::set_clock(nullptr); }
  } restore;
  for (const monitor_case& c : cases) static_cast<kx6_monitor_obj*>(cfg_monitors().find(c.id).get())->fail_utc = 0;
  for (int64_t id : {101, 103}) {
    monitor_result_buffer b;
    b.append(2, static_cast<double>(id - 90));  // a round trip in ms
    static_cast<kx6_monitor_obj*>(cfg_monitors().find(id).get())->set_results(b);
  }
  // A label of its own in the worst-first list, which only an account that may view it reads.
  xml_set_value_at_path(cfg_monitors().find(101)->tree(), "nv/instance/desc", "front page");
  kx6_user_obj* viewer = user(61, "<stats>8</stats>");
  const struct {
    const char* kind;
    config_obj* target;
    const char* cell;
  } cells[] = {
      {"memberlist", device, "<cell><subid>3</subid></cell>"},
      {"devicelist_withdown", root, "<cell><subid>3</subid></cell>"},
      {"groupby_device", root,
       "<cell><subid>3</subid><constraints><level0><attribute>.grp.nv/ui/name</attribute></level0>"
       "</constraints></cell>"},
      {"groupby_monitor", root,
       "<cell><subid>3</subid><constraints><level0><attribute>.mon.parent.nv/ui/name</attribute></level0>"
       "</constraints></cell>"},
      {"stat_topxx", root, "<cell><subid>3</subid><statkind>rtt</statkind><statsingle>true</statsingle></cell>"},
      {"stat_topxx", root, "<cell><subid>3</subid><statkind>rtt</statkind></cell>"},
      // Cells of one session, rendered alone, read the account the same way.
      {"monitor_states", device, "<cell><subid>3</subid></cell>"},
      {"depend_states", device, "<cell><subid>3</subid></cell>"},
  };
  auto render = [&](const char* kind, config_obj* target, const char* cell_text, kx6_user_obj* as) {
    dashboard_render_context ctx;
    ctx.target = target;
    ctx.user = as;
    ctx.session = vs;
    ctx.cell_id = "3";
    xml_ptr cell(xml_parse(cell_text));
    const dashboard_item_kind* item = dashboard_item_find(kind);
    EXPECT_TRUE(item) << kind;
    if (item) dashboard_render_shared(ctx, cell.get(), *item);
    ctx.release();
    const std::string items = ctx.items.read_string();
    const std::string key = "dashctx[t1]=";
    const size_t a = items.find(key);
    EXPECT_NE(a, std::string::npos) << kind << " " << items;
    if (a == std::string::npos) return std::string("{}");
    // As the page's script reads the data, in a canonical form.
    return kx_test::run_script("/usr/bin/node", kx_test::js_literal_reader, items.substr(a + key.size(), items.size() - a - key.size() - 1));
  };
  // Every record's name and the instance description, to put back after the reference is read.
  std::vector<std::pair<config_obj*, std::string>> names;  // the fixture keeps the records
  for (const config_obj_collection* registry : std::initializer_list<const config_obj_collection*>{&cfg_monitors(), &cfg_containers()})
    for (const config_obj_collection::entry& e : registry->entries())
      names.emplace_back(e.record, xml_get_text(e.record->tree(), "nv/ui/name", ""));
  auto rename = [&](bool to_ids) {
    config_store_hold written("test", true);  // no text kept before is current
    for (const auto& [record, name] : names)
      xml_set_value_at_path(record->tree(), "nv/ui/name", to_ids ? std::to_string(record->id()).c_str() : name.c_str());
    xml_set_value_at_path(cfg_monitors().find(101)->tree(), "nv/instance/desc", to_ids ? "" : "front page");
  };
  rename(true);
  std::vector<std::string> reference;
  for (const auto& c : cells) reference.push_back(render(c.kind, c.target, c.cell, admin));
  rename(false);
  for (const bool admin_first : {true, false}) {
    for (size_t i = 0; i < std::size(cells); ++i) {
      const auto& c = cells[i];
      SCOPED_TRACE(std::string(c.kind) + " " + c.cell + (admin_first ? " administrator first" : " viewer first"));
      { config_store_hold written("test", true); }  // no text kept before is current
      std::string shown, hidden;
      if (admin_first) {
        shown = render(c.kind, c.target, c.cell, admin);
        hidden = render(c.kind, c.target, c.cell, viewer);
      } else {
        hidden = render(c.kind, c.target, c.cell, viewer);
        shown = render(c.kind, c.target, c.cell, admin);
      }
      EXPECT_NE(shown.find("\"box\""), std::string::npos) << shown;
      EXPECT_EQ(hidden, reference[i]);
      EXPECT_NE(hidden, shown);
      for (const auto& [record, name] : names)
        if (!name.empty()) {
          EXPECT_EQ(hidden.find(name), std::string::npos) << name;
        }
      EXPECT_EQ(hidden.find("front page"), std::string::npos);
      // The administrator's next request takes the kept text, still with the names.
      EXPECT_EQ(render(c.kind, c.target, c.cell, admin), shown);
    }
  }
}
