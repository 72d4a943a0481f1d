#include "web/pages/dashboard/dashboard_status_items.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unordered_set>
#include <vector>

#include "base/json_escape.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/list_select.h"
#include "config/monitor_obj.h"
#include "config/tpl_list_store.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "web/pages/dashboard/dashboard_grouped_trees.h"
#include "web/pages/dashboard/dashboard_item_support.h"
#include "web/pages/dashboard/dashboard_items.h"

namespace {

bool is_search(const dashboard_render_context& ctx) {
  return ctx.target && ctx.session && ctx.target->id() == ctx.session->id();
}

void count(MemQ& out, const char* key, uint32_t n, bool first = false) {
  if (!first) out.append_byte(',');
  out.append_byte('"');
  out.append_str(key);
  out.append_str("\":\"");
  out.append(std::to_string(n));
  out.append_byte('"');
}

void add_value(xml_obj* e, const char* name, const char* value) { xml_add_value(e, name, value); }

struct down_row {
  config_obj* device;
  uint32_t earliest;
  uint32_t count;
};

// The grouped trees share their item frame.
void write_tree(dashboard_render_context& ctx, const xml_obj* cell, webresource_list& list, const char* kind) {
  const char* id = dashboard_item_subid(cell);
  if (!id || !list.select(cell, ctx)) return;
  dashboard_item_begin(ctx, id, kind);
  ctx.items.append_str("dashctx[t1]=");
  list.write_json(ctx.items);
  ctx.items.append_byte(';');
}

}  // namespace


namespace {

void state_table_item(dashboard_render_context& ctx, const xml_obj* cell, bool depends) {
  const char* id = dashboard_item_subid(cell);
  if (!id) return;
  dashboard_item_begin(ctx, id, depends ? "depend_states" : "monitor_states");
  ctx.items.append_str("dashctx[t1]=");
  dashboard_write_state_table(ctx.items, ctx, depends);
  ctx.items.append_byte(';');
}

}  // namespace

std::string dashboard_failure_duration(uint32_t since, uint32_t now) {
  if (!since || since >= now) return {};
  uint32_t d = now - since;
  std::string out;
  const uint32_t days = d / 86400;
  d %= 86400;
  if (days) out = std::to_string(days) + " days";
  const struct {
    uint32_t n;
    const char* unit;
  } parts[] = {{d / 3600, " hours"}, {d % 3600 / 60, " minutes"}, {d % 60, " seconds"}};
  for (const auto& p : parts) {
    if (!p.n) continue;
    out += out.empty() ? " " : ", ";
    out += std::to_string(p.n) + p.unit;
  }
  return out;
}

void summary_counts_write(MemQ& out, const xml_obj* cell, dashboard_render_context& ctx) {
  const int64_t id = dashboard_item_container_id(ctx, cell);
  std::vector<config_obj*> containers;  // records the read lock keeps
  config_ref found;
  config_obj* target = ctx.target && ctx.target->id() == id ? ctx.target : (found = cfg_containers().find(id)).get();
  if (dashboard_item_is_everything(id)) {
    containers = dashboard_item_records(cfg_containers());
  } else if (kx6_group_obj* g = config_as_group(target)) {
    // The devices below it as the status views judge it (a subnet's and a SmartGroup's computed
    // devices too); an item pointed at a device counts that device.
    for (int64_t device : kx6_group_obj::judge(g).device_ids)
      if (config_obj* r = cfg_containers().peek(device)) containers.push_back(r);
  }
  const int64_t orphaned = cfg_orphaned_group_id();
  uint32_t d_orphaned = 0, d_total = 0, d_down = 0, d_warn = 0, d_up = 0, d_offline = 0, d_withdowns = 0;
  uint32_t m_maintenance = 0, m_suspended = 0, m_total = 0, m_down = 0, m_warn = 0, m_up = 0;
  for (config_obj* r : containers) {
    if (!r || r->type_id() != config_typeid::device) continue;
    kx6_group_obj* g = config_as_group(r);
    if (!g) continue;
    ++d_total;
    if (orphaned && g->parent_id() == orphaned) ++d_orphaned;
    switch (kx6_group_obj::status_severity(g)) {  // ".grp.severity.both" without its text
      case 0:
      case 1: ++d_down; break;
      case 2: ++d_warn; break;
      case 6: ++d_up; break;
      default: ++d_offline;
    }
    bool failing = false;
    for (const config_obj_collection::entry& e : g->children().entries()) {
      auto* m = dynamic_cast<kx6_monitor_obj*>(e.record);
      if (!m || !m->enabled) continue;
      ++m_total;
      switch (m->state_order()) {
        case 0:
        case 1:
          ++m_down;
          failing = true;
          break;
        case 2: ++m_warn; break;
        case 3: ++m_suspended; break;
        case 4: ++m_maintenance; break;
        case 6: ++m_up; break;
        default: break;
      }
    }
    if (failing) ++d_withdowns;
  }
  out.append_str("{\"devices\":{");
  count(out, "orphaned", d_orphaned, true);
  out.append_str(",\"maintenance\":\"0\"");
  count(out, "total", d_total);
  count(out, "down", d_down);
  count(out, "warn", d_warn);
  count(out, "up", d_up);
  count(out, "offline", d_offline);
  count(out, "withdowns", d_withdowns);
  out.append_str("},\"monitors\":{");
  count(out, "maintenance", m_maintenance, true);
  count(out, "suspended", m_suspended);
  count(out, "total", m_total);
  count(out, "down", m_down);
  count(out, "warn", m_warn);
  count(out, "up", m_up);
  out.append_str("}}");
}

void summary_counts(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = dashboard_item_subid(cell);
  if (!id || is_search(ctx)) return;
  dashboard_item_begin(ctx, id, "summary_counts");
  ctx.items.append_str("dashctx[t1]=");
  summary_counts_write(ctx.items, cell, ctx);
  ctx.items.append_byte(';');
}

namespace {

// What the session's search selects, as the devices it names and the monitors it names: a device
// search selects devices (every failing monitor of theirs counts), a monitor search the monitors
// and, through them, their devices.
struct search_scope {
  bool devices = false;
  std::unordered_set<int64_t> device_ids, monitor_ids;
};

search_scope search_selection(const xml_obj* search) {
  search_scope s;
  const char* kind = xml_get_text(search, "devices", "");
  s.devices = ::strcasecmp(kind, "true") == 0 || kind[0] == '1';
  if (s.devices) {
    const std::unique_ptr<config_obj_collection> devices = select_devices_by_constraints(search);
    for (const config_obj_collection::entry& e : devices->entries()) s.device_ids.insert(e.record->id());
    return s;
  }
  const std::unique_ptr<config_obj_collection> monitors = select_monitors_by_constraints(search);
  for (const config_obj_collection::entry& e : monitors->entries()) {
    s.monitor_ids.insert(e.record->id());
    if (auto* m = dynamic_cast<kx6_monitor_obj*>(e.record)) s.device_ids.insert(m->parentid);
  }
  return s;
}

}  // namespace

void devicelist_withdown_write(MemQ& out, dashboard_render_context& ctx) {
  const bool search = is_search(ctx);
  const int64_t id = dashboard_item_container_id(ctx, nullptr);
  const xml_obj* session_search =
      search && ctx.session ? xml_find_path(ctx.session->tree(), "ui/search", nullptr, nullptr, false) : nullptr;
  // The search's own rules pick the objects; the failing devices among everything are then kept
  // when the search names them.
  std::unique_ptr<search_scope> scope;
  if (search) scope = std::make_unique<search_scope>(session_search ? search_selection(session_search) : search_scope{});
  xml_ptr criteria(xml_new());
  xml_set_value(criteria.get(), "start", "empty");
  xml_set_value(criteria.get(), "devices", "true");
  xml_obj* constraints = xml_add_new_child(criteria.get(), "constraints");
  if (search || dashboard_item_is_everything(id)) {
    xml_obj* u = xml_add_new_child(constraints, "u1");
    add_value(u, "subid", "1");
    add_value(u, "mode", "5");
    add_value(u, "regex", "lost|down");
    add_value(u, "name", ".mon.schedule");
  } else {
    xml_obj* u = xml_add_new_child(constraints, "u1");
    add_value(u, "subid", "1");
    add_value(u, "mode", "1");
    add_value(u, "id", std::to_string(id).c_str());
    const char* statuses[] = {"up", "warn", "offline"};
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i + 2);
      u = xml_add_new_child(constraints, ("u" + n).c_str());
      add_value(u, "subid", n.c_str());
      add_value(u, "mode", "2");
      add_value(u, "status", statuses[i]);
    }
  }
  out.append_str("\"table\":[");
  tpl_list_store store;
  tpl_object_list* list = list_select_by_constraints(&store, criteria.get());
  std::vector<down_row> rows;
  if (list) {
    if (!list->busy())
      list->sort("{d} .grp.severity.both, {-} .grp.type, .grp.nv/ui/name", nullptr, dashboard_item_reader(ctx.user));
    for (size_t i = 0; i < list->count(); ++i) {
      config_ref device = cfg_containers().find(list->at(i)->id());
      kx6_group_obj* g = config_as_group(device.get());
      if (!g) continue;
      if (scope && !scope->device_ids.count(g->id())) continue;
      down_row row{list->at(i), 0, 0};
      for (const config_obj_collection::entry& e : g->children().entries()) {
        auto* m = dynamic_cast<kx6_monitor_obj*>(e.record);
        if (!m || m->state_order() > 1) continue;
        if (scope && !scope->devices && !scope->monitor_ids.count(m->id())) continue;
        ++row.count;
        const uint32_t t = m->fail_utc ? m->fail_utc.load() : m->lastrun.load();
        if (t && (!row.earliest || t < row.earliest)) row.earliest = t;
      }
      if (row.count) rows.push_back(row);
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const down_row& a, const down_row& b) { return a.count > b.count; });
  const uint32_t now = kx6_monitor_obj::now();
  group_visit_set visit;
  bool first = true;
  for (const down_row& row : rows) {
    if (!first) out.append_byte(',');
    first = false;
    out.append_str("{\"id\":");
    dashboard_item_quoted(out, dashboard_item_property(row.device, ".grp.id"));
    out.append_str(",\"ico\":\"");
    MemQ key(64);
    kx6_group_obj::write_status_key(config_as_group(row.device), &visit, &key);
    json_escape_string(out, key.read_string().c_str());
    std::string name = dashboard_item_name(row.device, ctx.user);
    if (name.empty()) name = std::to_string(row.device->id());
    out.append_str("\",\"lbl\":");
    dashboard_item_quoted(out, name);
    out.append_str(",\"down\":");
    dashboard_item_quoted(out, std::to_string(row.count));
    out.append_str(",\"utc\":");
    dashboard_item_quoted(out, dashboard_failure_duration(row.earliest, now));
    out.append_str(",\"type\":\"g\"}");
  }
  out.append_byte(']');
}

void devicelist_withdown(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = dashboard_item_subid(cell);
  if (!id) return;
  dashboard_item_begin(ctx, id, "devicelist_withdown");
  ctx.items.append_str("dashctx[t1]={");
  devicelist_withdown_write(ctx.items, ctx);
  ctx.items.append_str("};");
}

void dashboard_write_state_table(MemQ& out, dashboard_render_context& ctx, bool depends) {
  out.append_byte('{');
  kx6_group_obj* g = ctx.target && config_is_container_type(ctx.target->type_id()) ? config_as_group(ctx.target) : nullptr;
  if (g) {
    // Ordered by the names the account reads; where some are withheld from it, ties go by id.
    const kx6_user_obj* reader = dashboard_item_reader(ctx.user);
    std::vector<std::pair<std::string, kx6_monitor_obj*>> monitors;
    for (const config_obj_collection::entry& e : (depends ? g->dependencies() : g->children()).entries())
      if (config_is_monitor_type(e.type_id))
        if (auto* m = dynamic_cast<kx6_monitor_obj*>(e.record))
          monitors.emplace_back(reader ? dashboard_item_name(m, reader) : dashboard_item_property(m, ".mon.nv/ui/name"), m);
    std::stable_sort(monitors.begin(), monitors.end(), [reader](const auto& a, const auto& b) {
      const int c = ::strcasecmp(a.first.c_str(), b.first.c_str());
      return c < 0 || (c == 0 && reader && a.second->id() < b.second->id());
    });
    out.append_str("\"lbl\":");
    dashboard_item_quoted(out, dashboard_item_name(g, ctx.user));
    out.append_str(",\"table\":[");
    bool first = true;
    for (const auto& [sort_name, m] : monitors) {
      if (!first) out.append_byte(',');
      first = false;
      std::string severity = dashboard_item_property(m, ".mon.severity");
      const std::string name = dashboard_item_name(m, ctx.user);
      out.append_str("{\"id\":");
      dashboard_item_quoted(out, dashboard_item_property(m, ".mon.id"));
      out.append_str(",\"ico\":");
      dashboard_item_quoted(out, severity.empty() ? "8" : severity);
      out.append_str(",\"lbl\":");
      dashboard_item_quoted(out, name.empty() ? std::to_string(m->id()) : name);
      out.append_str(",\"parent\":");
      // Only a device parent is named here; a group holding a dependency gives the empty text.
      const config_ref parent = cfg_containers().find(m->parentid);
      const bool named = !dashboard_item_property(parent.get(), ".device.nv/ui/name").empty();
      dashboard_item_quoted(out, named ? dashboard_item_name(parent.get(), ctx.user) : std::string());
      out.append_str(",\"status\":");
      dashboard_item_quoted(out, dashboard_item_property(m, ".mon.status"));
      out.append_str(",\"type\":\"m\"}");
    }
    out.append_byte(']');
  }
  out.append_byte('}');
}

void monitor_states(dashboard_render_context& ctx, const xml_obj* cell) { state_table_item(ctx, cell, false); }
void depend_states(dashboard_render_context& ctx, const xml_obj* cell) { state_table_item(ctx, cell, true); }

void groupby_device(dashboard_render_context& ctx, const xml_obj* cell) {
  webresource_json_devicelist list;
  write_tree(ctx, cell, list, "groupby_device");
}
void groupby_monitor(dashboard_render_context& ctx, const xml_obj* cell) {
  webresource_json_monitorlist list;
  write_tree(ctx, cell, list, "groupby_monitor");
}

void dashboard_status_items_install() {
  dashboard_item_set_renderer("summary_counts", summary_counts);
  dashboard_item_set_renderer("devicelist_withdown", devicelist_withdown);
  dashboard_item_set_renderer("monitor_states", monitor_states);
  dashboard_item_set_renderer("depend_states", depend_states);
  dashboard_item_set_renderer("groupby_device", groupby_device);
  dashboard_item_set_renderer("groupby_monitor", groupby_monitor);
}
