// One state and one set of counts for every container, whoever asks: the groups view, the detailed
// view (its header's summary and the container's row in its parent's list), the NOC view, the
// dashboard's summary item and the SOAP status service's GetGroups. The store holds a container of
// every kind: the root group, "All Managed Devices", plain groups (one empty), a group of
// SmartGroups (one selecting the devices with a down monitor, one selecting nothing), the subnets
// group with a subnet, and devices up, warning, down, in maintenance, disabled and without
// monitors. A container's list, followed down through the containers it shows, holds exactly the
// monitors its counts count.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/memq.h"
#include "base/xml.h"
#include "config/singletons.h"
#include "config/type_ids.h"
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

namespace T = config_typeid;

// What a container must show: its state word as the pages name it (KX.state.word of the row's
// code), the SOAP status word, and its monitors by class.
struct want_row {
  int64_t id, parent;
  const char* name;
  const char* page_word;
  const char* soap_word;
  int total, lost, down, warn, up, offline, disabled = 0, held = 0;  // offline counts disabled and held
};

// The state words of the row codes, as the pages' script names them.
const char* page_word(int code) {
  static const char* const words[] = {"lost", "down", "warn", "suspended", "maintenance", "uninitialized", "up", "disabled"};
  return code >= 0 && code < 8 ? words[code] : "unknown";
}

class OneState : public kx_test::status_fixture {
 protected:
  void SetUp() override {
    root = group(T::root_group, 900, "My Network", nullptr);
    cfg_root_group_id() = 900;
    managed = group(T::managed_devices, 901, "All Managed Devices", root);
    cfg_singleton_set(T::managed_devices, managed);
    kx6_group_obj* site = group(T::group, 902, "Site", root);
    group(T::group, 903, "Empty", root);
    kx6_group_obj* smart = group(T::group, 904, "Default SmartGroups", root);
    add(T::smart_group, 905, smart,
        "<nv><ui><name>Down Devices</name></ui></nv><start>empty</start><devices>true</devices><constraints>"
        "<constraint><subid>0</subid><mode>3</mode><status>down</status></constraint></constraints>");
    add(T::smart_group, 906, smart, "<nv><ui><name>Nothing</name></ui></nv><start>empty</start><constraints></constraints>");
    kx6_group_obj* subnets = group(T::subnets_group, 907, "Subnets", root);
    add(T::subnet, 908, subnets, "<nv><ui><name>127.0.0.2 - 127.0.0.2</name></ui></nv><start>127.0.0.2</start><end>127.0.0.2</end>");
    const struct {
      int64_t id;
      const char* name;
      const char* addr;
      std::vector<uint32_t> states;
    } devices[] = {
        {910, "up box", "127.0.0.1", {MONITOR_UP, MONITOR_LISTENING}},
        {911, "warn box", "127.0.0.3", {MONITOR_WARN, MONITOR_UP}},
        {912, "down box", "127.0.0.2", {MONITOR_DOWN, MONITOR_UP}},
        {913, "held box", "127.0.0.4", {MONITOR_MAINTENANCE, MONITOR_MAINTENANCE}},
        {914, "off box", "127.0.0.5", {MONITOR_DISABLED}},
        {915, "bare box", "127.0.0.6", {}},
    };
    int64_t next = 100;
    for (const auto& d : devices) {
      kx6_group_obj* dev = add(T::device, d.id, site,
                               std::string("<nv><ui><name>") + d.name + "</name></ui><addr>" + d.addr + "</addr></nv>"
                               "<props><ip>" + d.addr + "</ip></props>");
      for (uint32_t s : d.states) {
        kx6_monitor_obj* m = monitor(next++, std::string(d.name) + " check", s, dev);
        if (s == MONITOR_DISABLED) m->enabled = false;
      }
    }
    admin = user(60, "", true);
    tpl_registry_reset();
    tpl_load_files((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
    vs = session(77);
  }
  void TearDown() override {
    tpl_registry_reset();
    kx_test::status_fixture::TearDown();
  }

  nlohmann::json json(const cgi_fields& body) {
    std::string out;
    EXPECT_TRUE(ajax_json_text({}, body, vs, admin, out));
    return nlohmann::json::parse(out, nullptr, false);
  }
  // The rows of a container's list in a view ("detail" or "noc"), nothing hidden, with the
  // columns the pages ask for: the name and the count text.
  nlohmann::json list(const std::string& preset, int64_t id) {
    return json({{"preset", preset}, {"q", std::to_string(id)}, {"nohide", "true"}, {"c", "p(\"name\")"},
                 {"c", "p(\"status.text\")"}});
  }
  // The ids of the monitors the detailed page's header counts (its countq; every monitor when empty).
  std::set<int64_t> header_ids(int64_t id) {
    xml_ptr request(xml_parse("<r><verb>get</verb><sid>77</sid></r>"));
    webtest::socket_pair sp;
    stats_status_page(*sp.c, request.get(), false, {{"action", "detail"}, {"id", std::to_string(id)}}, {}, vs, admin);
    const std::string page = sp.read(2000);
    const size_t at = page.find("countq: \"");
    EXPECT_NE(at, std::string::npos) << page.substr(0, 600);
    std::string ids = page.substr(at + 9, page.find('"', at + 9) - at - 9);
    std::set<int64_t> out;
    if (ids.empty()) {
      for (config_obj* m : cfg_monitors().get_all()) out.insert(m->id());
      return out;
    }
    for (size_t p = 0; p < ids.size();) {
      const size_t comma = ids.find(',', p);
      const int64_t v = std::stoll(ids.substr(p, comma - p));
      if (v) out.insert(v);
      if (comma == std::string::npos) break;
      p = comma + 1;
    }
    return out;
  }
  // The header's counts by class: the summary of the monitors request the page's script makes.
  std::map<std::string, int> header_counts(const std::set<int64_t>& ids) {
    std::string q;
    for (int64_t id : ids) q += std::to_string(id) + ",";
    nlohmann::json r = json({{"k", "monitors"}, {"q", q.empty() ? "0" : q}, {"nohide", "true"}});
    std::map<std::string, int> n;
    for (const char* k : {"lost", "down", "warn", "up", "offline"}) n[k] = r["Summary"][k].get<int>();
    return n;
  }
  // Every monitor a container's list shows, followed down through the containers it lists.
  void listed_monitors(int64_t id, std::set<int64_t>& monitors, std::set<int64_t>& seen) {
    if (!seen.insert(id).second) return;
    const nlohmann::json reply = list("detail", id);
    for (const auto& row : reply["rs"]) {
      const std::string rel = row["r"]["rel"];
      const int64_t child = row["r"]["id"];
      if (rel == "g" || rel == "o") listed_monitors(child, monitors, seen);
      else if (rel.find('m') != std::string::npos) monitors.insert(child);
    }
  }
  // A container's row (its code and its cells) in its parent's list of one view.
  static const nlohmann::json* row_of(const nlohmann::json& reply, int64_t id) {
    for (const auto& row : reply["rs"])
      if (row["r"]["id"].get<int64_t>() == id) return &row;
    return nullptr;
  }
  std::string summary_item(kx6_group_obj* target) {
    dashboard_render_context ctx;
    ctx.target = target;
    ctx.user = admin;
    ctx.cell_id = "3";
    xml_ptr cell(xml_parse("<cell><subid>3</subid></cell>"));
    MemQ out;
    summary_counts_write(out, cell.get(), ctx);
    ctx.release();
    return out.read_string();
  }

  kx6_group_obj *root = nullptr, *managed = nullptr;
  kx6_user_obj* admin = nullptr;
  kx6_viewstate_obj* vs = nullptr;
};

// The count text the views show for a container.
std::string in_words(const want_row& w) {
  if (!w.total) return "no monitors";
  std::string out = std::to_string(w.total) + (w.total == 1 ? " monitor" : " monitors");
  const char* sep = ": ";
  for (auto [n, word] : {std::pair{w.lost, "lost"}, {w.down, "down"}, {w.warn, "warning"}, {w.up, "up"},
                         {w.held, "in maintenance"}, {w.disabled, "disabled"},
                         {w.offline - w.held - w.disabled, "offline"}})
    if (n) {
      out += sep + std::to_string(n) + " " + word;
      sep = ", ";
    }
  return out;
}

TEST_F(OneState, EveryViewAndTheServiceTellOneStateAndOneCountPerContainer) {
  const want_row want[] = {
      {900, 0, "My Network", "down", "down", 9, 0, 1, 1, 4, 3, 1, 2},
      {901, 900, "All Managed Devices", "down", "down", 9, 0, 1, 1, 4, 3, 1, 2},
      {902, 900, "Site", "down", "down", 9, 0, 1, 1, 4, 3, 1, 2},
      {903, 900, "Empty", "unknown", "unknown", 0, 0, 0, 0, 0, 0},
      {904, 900, "Default SmartGroups", "down", "down", 2, 0, 1, 0, 1, 0},
      {905, 904, "Down Devices", "down", "down", 2, 0, 1, 0, 1, 0},
      {906, 904, "Nothing", "unknown", "unknown", 0, 0, 0, 0, 0, 0},
      {907, 900, "Subnets", "down", "down", 2, 0, 1, 0, 1, 0},
      {908, 907, "127.0.0.2 - 127.0.0.2", "down", "down", 2, 0, 1, 0, 1, 0},
      {910, 902, "up box", "up", "up", 2, 0, 0, 0, 2, 0},
      {911, 902, "warn box", "warn", "warn", 2, 0, 0, 1, 1, 0},
      {912, 902, "down box", "down", "down", 2, 0, 1, 0, 1, 0},
      {913, 902, "held box", "maintenance", "unknown", 2, 0, 0, 0, 0, 2, 0, 2},
      {914, 902, "off box", "disabled", "unknown", 1, 0, 0, 0, 0, 1, 1},
      {915, 902, "bare box", "unknown", "unknown", 0, 0, 0, 0, 0, 0},
  };
  // The groups view names every container.
  const nlohmann::json groups = json({{"preset", "groups"}, {"k", "groups"}, {"nohide", "true"}});
  // SOAP GetGroups: one summary per container.
  std::map<int64_t, std::map<std::string, std::string>> soap;
  xml_ptr list_tree = soap_groups_status();
  for (const xml_item* it = list_tree->first; it; it = it->next) {
    if (!it->is_element()) continue;
    std::map<std::string, std::string> values;
    for (const xml_item* v = it->child->first; v; v = v->next)
      if (!v->is_element()) values[v->name] = v->text ? v->text : "";
    soap[std::stoll(values["id"])] = values;
  }

  for (const want_row& w : want) {
    SCOPED_TRACE(w.name);
    config_ref found = cfg_containers().find(w.id);
    kx6_group_obj* g = config_as_group(found.get());
    ASSERT_NE(g, nullptr);

    // The order alone (what rows, sorts and icons read) is the full judgement's.
    EXPECT_EQ(kx6_group_obj::judged_order(g), kx6_group_obj::judge(g).order);

    // Groups view: the row's code.
    const nlohmann::json* grow = row_of(groups, w.id);
    ASSERT_NE(grow, nullptr) << groups.dump();
    EXPECT_STREQ(page_word((*grow)["r"]["s"].get<int>()), w.page_word);

    // Detailed and NOC views: the container's row in its parent's list, code and count text alike.
    if (w.id != 900) {
      for (const char* preset : {"detail", "noc"}) {
        SCOPED_TRACE(preset);
        const nlohmann::json parent = list(preset, w.parent);
        const nlohmann::json* row = row_of(parent, w.id);
        ASSERT_NE(row, nullptr) << parent.dump();
        EXPECT_STREQ(page_word((*row)["r"]["s"].get<int>()), w.page_word);
        EXPECT_EQ((*row)["v"][1].get<std::string>(), in_words(w)) << row->dump();
      }
    }

    // Detailed view's header: the monitors it counts, by class; its list shows exactly those.
    const std::set<int64_t> counted = header_ids(w.id);
    EXPECT_EQ(int(counted.size()), w.total);
    std::map<std::string, int> header = header_counts(counted);
    if (!counted.empty()) {
      EXPECT_EQ(header["lost"], w.lost);
      EXPECT_EQ(header["down"], w.down);
      EXPECT_EQ(header["warn"], w.warn);
      EXPECT_EQ(header["up"], w.up);
      EXPECT_EQ(header["offline"], w.offline);
    }
    std::set<int64_t> listed, seen;
    listed_monitors(w.id, listed, seen);
    EXPECT_EQ(listed, counted);

    // The dashboard's summary item pointed at the container counts the same monitors of its
    // devices, the disabled ones left out (as the item says).
    const nlohmann::json item = nlohmann::json::parse(summary_item(g), nullptr, false);
    ASSERT_FALSE(item.is_discarded());
    const auto n = [&](const char* k) { return std::stoi(item["monitors"][k].get<std::string>()); };
    EXPECT_EQ(n("total"), w.total - w.disabled) << item.dump();
    EXPECT_EQ(n("down"), w.lost + w.down) << item.dump();
    EXPECT_EQ(n("warn"), w.warn) << item.dump();
    EXPECT_EQ(n("up"), w.up) << item.dump();

    // SOAP GetGroups: the same state and counts, in the service's words.
    ASSERT_TRUE(soap.count(w.id));
    const auto& s = soap.at(w.id);
    EXPECT_EQ(s.at("status"), w.soap_word);
    EXPECT_EQ(s.at("m_total"), std::to_string(w.total));
    EXPECT_EQ(s.at("m_lost"), std::to_string(w.lost));
    EXPECT_EQ(s.at("m_down"), std::to_string(w.down));
    EXPECT_EQ(s.at("m_warn"), std::to_string(w.warn));
    EXPECT_EQ(s.at("m_ok"), std::to_string(w.up));
    EXPECT_EQ(s.at("m_offline"), std::to_string(w.offline));
  }
}

}  // namespace
