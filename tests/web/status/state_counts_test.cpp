// One store, four readers: the dashboard's summary item, the live status view, the device manager's
// state word and the SOAP status service must tell the same state of each device and the same
// counts at the same moment. Each reader keeps its own vocabulary (the summary item counts lost
// devices with the down ones and leaves disabled monitors out, the SOAP summaries name a container
// with nothing to judge "unknown"); the table below holds what each must say for every kind of
// device.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "config/singletons.h"
#include "tests/web/status_fixture.h"
#include "web/pages/dashboard/dashboard_items.h"
#include "web/pages/dashboard/dashboard_status_items.h"
#include "web/pages/status/status_data.h"
#include "web/pages/status/status_pages.h"
#include "web/server/tpl_registry.h"
#include "web/soap/soap_status.h"
#include "web/web_test_support.h"
#include "harness/test_paths.h"

namespace {

struct device_case {
  int64_t id;
  const char* name;
  std::vector<uint32_t> states;  // of its monitors
  const char* word;              // status view and device manager
  const char* soap;              // the SOAP summary's status
};

// Every state a monitor can be in, and devices whose monitors are all in maintenance.
const std::vector<device_case> k_devices = {
    {910, "up box", {MONITOR_UP, MONITOR_LISTENING}, "up", "up"},
    {911, "warn box", {MONITOR_WARN, MONITOR_UP}, "warn", "warn"},
    {912, "down box", {MONITOR_DOWN, MONITOR_UP}, "down", "down"},
    {913, "lost box", {MONITOR_LOST, MONITOR_DOWN}, "lost", "lost"},
    {914, "held box", {MONITOR_MAINTENANCE, MONITOR_MAINTENANCE}, "offline", "unknown"},
    {915, "held too", {MONITOR_MAINTENANCE}, "offline", "unknown"},
    {916, "off box", {MONITOR_DISABLED}, "offline", "unknown"},
    {917, "resting box", {MONITOR_SUSPENDED}, "offline", "unknown"},
    {918, "new box", {MONITOR_UNINITIALIZED, 99}, "offline", "unknown"},
};

// The decimal count after "key": in `text`, from `from` on; -1 when missing.
int count_after(const std::string& text, const std::string& key, size_t from = 0) {
  const size_t at = text.find("\"" + key + "\":", from);
  if (at == std::string::npos) return -1;
  size_t p = at + key.size() + 3;
  if (text[p] == '"') ++p;
  return std::stoi(text.substr(p));
}

class StateCounts : public kx_test::status_fixture {
 protected:
  void SetUp() override {
    root = group(3899998, 900, "Root", nullptr);
    cfg_root_group_id() = 900;
    managed = group(3899968, 901, "All Managed Devices", root);
    cfg_singleton_set(3899968, managed);
    kx6_group_obj* site = group(3899997, 902, "Site", root);
    int64_t next = 100;
    for (const device_case& d : k_devices) {
      kx6_group_obj* dev = group(3899973, d.id, d.name, site);
      for (uint32_t s : d.states) {
        kx6_monitor_obj* m = monitor(next, "m" + std::to_string(next), s, dev);
        if (s == MONITOR_DISABLED) m->enabled = false;
        ++monitors_by_state[s];
        ++next;
      }
    }
    admin = user(60, "", true);
  }

  std::string dashboard_summary(kx6_group_obj* target = nullptr) {
    dashboard_render_context ctx;
    ctx.target = target ? target : root;
    ctx.user = admin;
    ctx.cell_id = "3";
    xml_ptr cell(xml_parse("<cell><subid>3</subid></cell>"));
    MemQ out;
    summary_counts_write(out, cell.get(), ctx);
    ctx.release();
    return out.read_string();
  }
  std::string status_view(const cgi_fields& query) {
    std::string out;
    EXPECT_TRUE(ajax_json_text(query, {}, nullptr, admin, out));
    return out;
  }
  static std::string device_manager_word(int64_t id) {
    config_ref r = cfg_containers().find(id);
    sz_ptr word;
    return r && r->get_property(".grp.status.text", word) && word ? word.get() : "(none)";
  }
  // The values of each "rtGroup" of GetGroups by container id.
  static std::map<int64_t, std::map<std::string, std::string>> soap_groups() {
    std::map<int64_t, std::map<std::string, std::string>> out;
    xml_ptr list = soap_groups_status();
    for (const xml_item* it = list->first; it; it = it->next) {
      if (!it->is_element()) continue;
      std::map<std::string, std::string> values;
      for (const xml_item* v = it->child->first; v; v = v->next)
        if (!v->is_element()) values[v->name] = v->text ? v->text : "";
      out[std::stoll(values["id"])] = values;
    }
    return out;
  }
  uint32_t monitors_in(std::initializer_list<uint32_t> states) {
    uint32_t n = 0;
    for (uint32_t s : states) n += monitors_by_state[s];
    return n;
  }

  kx6_group_obj *root = nullptr, *managed = nullptr;
  kx6_user_obj* admin = nullptr;
  std::map<uint32_t, uint32_t> monitors_by_state;
};

TEST_F(StateCounts, EveryViewTellsTheSameStatesAndCounts) {
  const auto soap = soap_groups();
  std::string ids;
  std::map<std::string, int> devices_by_word;
  for (const device_case& d : k_devices) {
    SCOPED_TRACE(d.name);
    ids += std::to_string(d.id) + ",";
    ++devices_by_word[d.word];
    EXPECT_EQ(device_manager_word(d.id), d.word);
    ASSERT_TRUE(soap.count(d.id));
    const auto& g = soap.at(d.id);
    EXPECT_EQ(g.at("status"), d.soap);
    EXPECT_EQ(g.at("m_total"), std::to_string(d.states.size()));
    // The status view's row of the device carries its state code.
    const std::string row = status_view({{"q", std::to_string(d.id)}, {"k", "groups"}});
    const size_t at = row.find("{\"r\":{\"id\":" + std::to_string(d.id) + ",");
    ASSERT_NE(at, std::string::npos) << row;
    const int code = count_after(row, "s", at);
    static const char* const words[] = {"offline", "lost", "down", "warn", "up"};
    EXPECT_STREQ(words[status_count_of(code)], d.word) << row;
  }

  // The devices counted by state: the status view over the devices, the summary item.
  const std::string view = status_view({{"q", ids}, {"k", "groups"}});
  const size_t summary = view.find("\"Summary\":");
  ASSERT_NE(summary, std::string::npos) << view;
  const std::string item = dashboard_summary();
  const size_t monitors_at = item.find("\"monitors\":");
  const struct {
    const char* view_key;
    int view;
    const char* item_key;
    int item;
    int want;
  } device_rows[] = {
      {"lost+down", count_after(view, "lost", summary) + count_after(view, "down", summary), "down",
       count_after(item, "down"), devices_by_word["lost"] + devices_by_word["down"]},
      {"warn", count_after(view, "warn", summary), "warn", count_after(item, "warn"), devices_by_word["warn"]},
      {"up", count_after(view, "up", summary), "up", count_after(item, "up"), devices_by_word["up"]},
      {"offline", count_after(view, "offline", summary), "offline", count_after(item, "offline"),
       devices_by_word["offline"]},
  };
  for (const auto& r : device_rows) {
    EXPECT_EQ(r.view, r.want) << r.view_key << "\n" << view;
    EXPECT_EQ(r.item, r.want) << r.item_key << "\n" << item;
  }
  EXPECT_EQ(count_after(item, "total"), int(k_devices.size())) << item;
  EXPECT_EQ(count_after(item, "withdowns"), devices_by_word["lost"] + devices_by_word["down"]) << item;

  // The monitors counted by state: the status view over every monitor, the SOAP summaries of the
  // root group and of "All Managed Devices" (both hold every monitor), the summary item (which
  // leaves the disabled ones out and counts maintenance and suspension apart).
  const std::string all = status_view({});
  const size_t all_summary = all.find("\"Summary\":");
  const uint32_t total = uint32_t(cfg_monitors().get_all().size());
  const uint32_t offline = monitors_in({MONITOR_MAINTENANCE, MONITOR_DISABLED, MONITOR_SUSPENDED,
                                        MONITOR_UNINITIALIZED, 99});
  for (const int64_t id : {int64_t(900), int64_t(901)}) {
    SCOPED_TRACE(id);
    const auto& g = soap.at(id);
    const auto soap_count = [&](const char* key) { return std::stoi(g.at(key)); };
    EXPECT_EQ(g.at("m_total"), std::to_string(total));
    EXPECT_EQ(g.at("status"), "lost");
    const struct {
      const char* key;
      const char* soap_key;
      uint32_t want;
    } rows[] = {
        {"lost", "m_lost", monitors_in({MONITOR_LOST})},
        {"down", "m_down", monitors_in({MONITOR_DOWN})},
        {"warn", "m_warn", monitors_in({MONITOR_WARN})},
        {"up", "m_ok", monitors_in({MONITOR_UP, MONITOR_LISTENING})},
        {"offline", "m_offline", offline},
    };
    for (const auto& r : rows) {
      EXPECT_EQ(count_after(all, r.key, all_summary), int(r.want)) << r.key << "\n" << all;
      EXPECT_EQ(soap_count(r.soap_key), int(r.want)) << r.soap_key;
    }
  }
  EXPECT_EQ(count_after(item, "total", monitors_at), int(total - monitors_in({MONITOR_DISABLED}))) << item;
  EXPECT_EQ(count_after(item, "down", monitors_at), int(monitors_in({MONITOR_LOST, MONITOR_DOWN}))) << item;
  EXPECT_EQ(count_after(item, "maintenance", monitors_at), int(monitors_in({MONITOR_MAINTENANCE}))) << item;
  EXPECT_EQ(count_after(item, "suspended", monitors_at), int(monitors_in({MONITOR_SUSPENDED}))) << item;
  EXPECT_EQ(count_after(item, "warn", monitors_at), int(monitors_in({MONITOR_WARN}))) << item;
  EXPECT_EQ(count_after(item, "up", monitors_at), int(monitors_in({MONITOR_UP, MONITOR_LISTENING}))) << item;
}

// Every container, the root group and "All Managed Devices" among them: the SOAP summary, the
// status page's monitor summary (the request its script makes, with the ids the page names) and
// the dashboard's summary item pointed at it count the same monitors in each state.
TEST_F(StateCounts, EveryContainerCountsTheSameMonitorsEverywhere) {
  tpl_registry_reset();
  tpl_load_files((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  kx6_viewstate_obj* s = session(77);
  xml_ptr request(xml_parse("<r><verb>get</verb><sid>77</sid></r>"));
  // What the page's summary shows for a container: its counts by state, and those in maintenance.
  auto page_counts = [&](int64_t id) {
    webtest::socket_pair sp;
    stats_status_page(*sp.c, request.get(), false, {{"action", "detail"}, {"id", std::to_string(id)}}, {}, s, admin);
    const std::string page = sp.read(2000);
    const size_t at = page.find("countq: \"");
    EXPECT_NE(at, std::string::npos) << page.substr(0, 600);
    const std::string ids = page.substr(at + 9, page.find('"', at + 9) - at - 9);
    cgi_fields body{{"k", "monitors"}, {"hideup", "true"}, {"hidewarn", "true"}, {"hidedown", "true"}, {"hidelost", "true"}};
    if (!ids.empty()) body.emplace_back("q", ids);
    std::string reply;
    EXPECT_TRUE(ajax_json_text({}, body, s, admin, reply));
    std::map<std::string, int> n;
    const size_t summary = reply.find("\"Summary\":");
    for (const char* k : {"lost", "down", "warn", "up", "offline"}) n[k] = count_after(reply, k, summary);
    for (size_t r = reply.find("\"s\":4}"); r != std::string::npos; r = reply.find("\"s\":4}", r + 1)) ++n["maintenance"];
    return n;
  };
  std::vector<std::pair<kx6_group_obj*, std::vector<uint32_t>>> containers;
  std::vector<uint32_t> all;
  for (const device_case& d : k_devices) {
    containers.push_back({config_as_group(cfg_containers().find(d.id).get()), d.states});
    all.insert(all.end(), d.states.begin(), d.states.end());
  }
  for (int64_t id : {900, 901, 902}) containers.push_back({config_as_group(cfg_containers().find(id).get()), all});
  for (const auto& [g, states] : containers) {
    ASSERT_NE(g, nullptr);
    SCOPED_TRACE(g->id());
    std::map<std::string, int> want;
    for (uint32_t st : states) {
      const char* k = st == MONITOR_UP || st == MONITOR_LISTENING ? "up"
                      : st == MONITOR_WARN                        ? "warn"
                      : st == MONITOR_DOWN                        ? "down"
                      : st == MONITOR_LOST                        ? "lost"
                                                                  : "offline";
      ++want[k];
      if (st == MONITOR_MAINTENANCE) ++want["maintenance"];
      if (st == MONITOR_SUSPENDED) ++want["suspended"];
      if (st == MONITOR_DISABLED) ++want["disabled"];
    }
    xml_ptr soap;
    ASSERT_TRUE(soap_group_status(soap, g->id()));
    const auto soap_n = [&](const char* k) { return std::stoi(xml_get_text(soap.get(), k, "-1")); };
    std::map<std::string, int> page = page_counts(g->id());
    const std::string item = dashboard_summary(g);
    const size_t monitors_at = item.find("\"monitors\":");
    const struct {
      const char* state;
      int soap, page, dashboard, want;
    } rows[] = {
        {"lost", soap_n("m_lost"), page["lost"], -1, want["lost"]},
        {"down", soap_n("m_down"), page["down"], -1, want["down"]},
        {"lost+down", soap_n("m_lost") + soap_n("m_down"), page["lost"] + page["down"],
         count_after(item, "down", monitors_at), want["lost"] + want["down"]},
        {"warn", soap_n("m_warn"), page["warn"], count_after(item, "warn", monitors_at), want["warn"]},
        {"up", soap_n("m_ok"), page["up"], count_after(item, "up", monitors_at), want["up"]},
        {"offline", soap_n("m_offline"), page["offline"], -1, want["offline"]},
        {"maintenance", -1, page["maintenance"], count_after(item, "maintenance", monitors_at), want["maintenance"]},
        {"enabled", soap_n("m_total") - want["disabled"], -1, count_after(item, "total", monitors_at),
         int(states.size()) - want["disabled"]},
    };
    for (const auto& r : rows) {
      SCOPED_TRACE(r.state);
      if (r.soap >= 0) {
        EXPECT_EQ(r.soap, r.want) << xml_to_string(soap.get(), "info", true, -1);
      }
      if (r.page >= 0) {
        EXPECT_EQ(r.page, r.want);
      }
      if (r.dashboard >= 0) {
        EXPECT_EQ(r.dashboard, r.want) << item;
      }
    }
    // Zero counts are written too.
    for (const char* k : {"m_lost", "m_down", "m_warn", "m_ok", "m_offline", "d_lost", "d_ok", "d_offline"})
      EXPECT_GE(soap_n(k), 0) << k;
  }
  tpl_registry_reset();
}

}  // namespace
