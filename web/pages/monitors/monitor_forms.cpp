#include "web/pages/monitors/monitor_forms.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/tpl_list_store.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/monitors/monitor_scans.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_list_provider.h"
#include "web/server/tpl_system_provider.h"
#include "web/server/tpl_xml_provider.h"
#include "web/server/tpl_providers.h"

// Every type's page, then the event pages of the types with a scan (tpl_tables.h). The page of a
// type is found here by its number, so the names are written out once.
namespace {
constexpr const char* monitor_forms_templates_names[] = {
    "v8.html.header", "v8.html.footer",
    "v8_mon.map.0", "v8_mon.map.1", "v8_mon.map.2", "v8_mon.map.3", "v8_mon.map.4", "v8_mon.map.5",
    "v8_mon.map.6", "v8_mon.map.7", "v8_mon.map.8", "v8_mon.map.9", "v8_mon.map.10", "v8_mon.map.11",
    "v8_mon.map.12", "v8_mon.map.13", "v8_mon.map.14", "v8_mon.map.15", "v8_mon.map.16", "v8_mon.map.17",
    "v8_mon.map.18", "v8_mon.map.19", "v8_mon.map.20", "v8_mon.map.21", "v8_mon.map.22", "v8_mon.map.23",
    "v8_mon.map.24", "v8_mon.map.25", "v8_mon.map.26", "v8_mon.map.27", "v8_mon.map.28", "v8_mon.map.29",
    "v8_mon.map.30", "v8_mon.map.31", "v8_mon.map.32", "v8_mon.map.33", "v8_mon.map.34", "v8_mon.map.35",
    "v8_mon.map.36", "v8_mon.map.37", "v8_mon.map.38", "v8_mon.map.39", "v8_mon.map.40", "v8_mon.map.41",
    "v8_mon.map.42", "v8_mon.map.200", "v8_mon.map.201", "v8_mon.map.202", "v8_mon.map.203", "v8_mon.map.206",
    "v8_mon.map.207", "v8_mon.map.208", "v8_mon.map.209", "v8_mon.map.210", "v8_mon.map.211",
    "v8_mon.map.212", "v8_mon.map.213", "v8_mon.map.214", "v8_mon.map.215", "v8_mon.map.216",
    "v8_mon.map.217", "v8_mon.map.event.18", "v8_mon.map.event.19", "v8_mon.map.event.20",
    "v8_mon.map.event.21", "v8_mon.map.event.22", "v8_mon.map.event.23", "v8_mon.map.event.33",
    "v8_mon.map.event.35", "v8_mon.map.event.36", "v8_mon.map.event.37", "v8_mon.map.event.38",
    "v8_mon.map.event.39", "v8_mon.map.event.40", "v8_mon.map.event.41", "v8_mon.map.event.42",
    "v8_mon.map.event.200", "v8_mon.map.event.201", "v8_mon.map.event.203", "v8_mon.map.event.206",
    "v8_mon.map.event.208", "v8_mon.map.event.209", "v8_mon.map.event.210", "v8_mon.map.event.211",
    "v8_mon.map.event.212", "v8_mon.map.event.213", "v8_mon.map.event.214", "v8_mon.map.event.215",
};
}  // namespace
const tpl_name_table monitor_forms_templates{monitor_forms_templates_names};

namespace {

constexpr uint32_t with_event_types[] = {18, 19, 20, 21, 22, 23, 24, 33, 35, 36, 37, 38, 39, 40, 41, 42, 200, 201, 202, 203, 206, 208, 209, 210, 211, 212, 213, 214, 215};

// The shipped part of the type: "v8_mon.map.<type>" or "v8_mon.map.event.<type>"; null for none.
const char* page_name(uint32_t type_id, bool event) {
  const std::string suffix = (event ? "map.event." : "map.") + std::to_string(type_id);
  for (const char* n : monitor_forms_templates_names)
    if (std::strncmp(n, "v8_mon.", 7) == 0 && suffix == n + 7) return n;
  return nullptr;
}

void render(tpl_context& context, const char* part, MemQ& out) {
  context.eval_text("v8.html.header", out, 0);
  if (part) context.eval_text(part, out, 0);
  context.eval_text("v8.html.footer", out, 0);
}

}  // namespace

monitor_page_form monitor_page_form_of(uint32_t type_id) {
  for (uint32_t t : with_event_types)
    if (t == type_id) return monitor_page_form::with_event;
  return page_name(type_id, false) ? monitor_page_form::plain : monitor_page_form::none;
}

void monitor_settings_page(tpl_context& context, uint32_t type_id, MemQ& out, kx6_viewstate_obj*, const cgi_fields&,
                           const cgi_fields&) {
  render(context, page_name(type_id, false), out);
}

void monitor_settings_page_with_event(tpl_context& context, uint32_t type_id, MemQ& out, kx6_viewstate_obj* session,
                                      const cgi_fields& query, const cgi_fields& body) {
  const int status = session ? session->event_status() : 3;
  // A type without a scan has no event page: an event left by another page shows the plain one.
  const char* part = page_name(type_id, true);
  if (status == 3 || !part) return monitor_settings_page(context, type_id, out, session, query, body);
  // Constant tables: the context may keep the provider as long as it lives.
  static const tpl_table_entry in_progress[] = {{".eventstatus", "inprogress"}, {nullptr, nullptr}};
  static const tpl_table_entry rejected[] = {{".eventstatus", "rejected"}, {nullptr, nullptr}};
  static const tpl_table_entry completed[] = {{".eventstatus", "completed"}, {nullptr, nullptr}};
  const tpl_table_entry* values = status == 2 ? in_progress : status == 1 ? rejected : completed;
  context.add_provider(tpl_table_provider, const_cast<tpl_table_entry*>(values));
  render(context, part, out);
}

bool monitor_form_page(uint32_t type_id, const tpl_table_entry* fixed, config_obj* record, monitor_page_vars vars,
                       kx6_viewstate_obj* session, kx6_user_obj* user, const cgi_fields& query,
                       const cgi_fields& body, MemQ& out) {
  const monitor_page_form form = monitor_page_form_of(type_id);
  if (form == monitor_page_form::none) return false;
  config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
  tpl_list_store lists;
  tpl_xml_store xml(session->tree());
  tpl_context ctx;
  if (site) ctx.add_provider(tpl_object_provider, site.get());
  ctx.add_provider(tpl_list_provider, &lists);
  ctx.add_provider(tpl_xml_provider, &xml);
  if (record) ctx.add_provider(tpl_object_provider, record);
  ctx.add_provider(tpl_object_provider, static_cast<config_obj*>(session));
  ctx.add_provider(tpl_system_provider, user);
  ctx.add_provider(tpl_table_provider, const_cast<tpl_table_entry*>(fixed));
  const tpl_table_entry shell[] = {{".snmptools", cgi_shell_snmptools()}, {nullptr, nullptr}};
  ctx.add_provider(tpl_table_provider, const_cast<tpl_table_entry*>(shell));
  ctx.add_provider(tpl_template_provider, nullptr);
  for (const auto& [name, value] : vars)
    if (value) ctx.set_var(name, value);
  if (form == monitor_page_form::plain)
    monitor_settings_page(ctx, type_id, out, session, query, body);
  else
    monitor_settings_page_with_event(ctx, type_id, out, session, query, body);
  return true;
}

namespace {

// One rows editor of the forms: the fields "<stem>.<column>" of its rows, the list below "object"
// they become (`parent`/`list`) and the element each row becomes. A grouped editor is a condition
// list: its rows carry a group number, rows of one group become the conditions "and0", "and1" ...
// of one element "or0", "or1" ... (groups in the order of their numbers), and a row without a
// comparison ("mode") is no condition.
struct rows_editor {
  const char* stem;
  const char* parent;
  const char* list;
  const char* row;
  std::vector<const char*> columns;
  bool grouped = false;
};

const std::vector<rows_editor>& rows_editors() {
  static const std::vector<rows_editor> editors = {
      {"dbenv", "nv", "dbenv", "pair", {"name", "value"}},
      {"putenv", "nv", "putenv", "var", {"name", "value"}},
      {"matches", "nv", "matches", "match", {"value", "cgen"}},
      {"exclusions", "nv", "exclusions", "exclusion", {"value"}},
      {"includes", "nv", "includes", "host", {"mode", "value", "port"}},
      {"ignores", "nv", "ignores", "link", {"mode", "value"}},
      {"oidslist", "nv", "oidslist", "check", {"oid", "mode", "value"}},
      {"ipranges", "nv", "ipranges", "iprange", {"start", "end"}},
      {"math", "nv", "math", "", {"group", "mode", "value"}, true},
      {"text", "nv", "text", "", {"group", "mode", "value"}, true},
  };
  return editors;
}

// The group number of a condition row: its leading digits, 1 for none.
uint64_t group_number(const std::string& text) {
  uint64_t n = 0;
  size_t i = text.find_first_not_of(" \t");
  bool any = false;
  for (; i != std::string::npos && i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 1000000; ++i) {
    n = n * 10 + uint64_t(text[i] - '0');
    any = true;
  }
  return any ? n : 1;
}

}  // namespace

void monitor_rows_from_fields(const cgi_fields& body, xml_obj* viewstate) {
  for (const rows_editor& e : rows_editors()) {
    std::vector<std::vector<std::string>> columns(e.columns.size());
    bool posted = false;
    for (const auto& [field, text] : body)
      for (size_t c = 0; c < e.columns.size(); ++c)
        if (field == std::string(e.stem) + "." + e.columns[c]) {
          columns[c].push_back(text);
          posted = true;
        }
    if (!posted) continue;
    xml_obj* object = xml_find_child(viewstate, "object");
    if (!object) continue;
    xml_obj* parent = xml_make_path(object, e.parent);
    if (!parent) continue;
    // The rows replace the list's elements; its own values stay (the lock type beside the
    // connection pairs), except a condition list's summary, which described the old conditions.
    xml_obj* list = xml_find_child(parent, e.list);
    if (!list) list = xml_add_new_child(parent, e.list);
    for (xml_item* it = list->first; it;) {
      xml_item* next = it->next;
      if (it->is_element()) xml_free(it->child);
      else if (e.grouped) xml_remove_value(list, it);
      it = next;
    }
    size_t rows = 0;
    for (const auto& c : columns) rows = std::max(rows, c.size());
    auto cell = [&](size_t c, size_t r) { return r < columns[c].size() ? columns[c][r] : std::string(); };
    if (e.grouped) {
      // Columns: group, mode, value.
      std::map<uint64_t, std::vector<std::pair<std::string, std::string>>> groups;
      for (size_t r = 0; r < rows; ++r)
        if (!cell(1, r).empty()) groups[group_number(cell(0, r))].emplace_back(cell(1, r), cell(2, r));
      size_t g = 0;
      for (const auto& [number, conditions] : groups) {
        xml_obj* group = xml_add_new_child(list, ("or" + std::to_string(g++)).c_str());
        for (size_t k = 0; k < conditions.size(); ++k) {
          xml_obj* condition = xml_add_new_child(group, ("and" + std::to_string(k)).c_str());
          xml_add_value(condition, "mode", conditions[k].first.c_str());
          xml_add_value(condition, "value", conditions[k].second.c_str());
        }
      }
      continue;
    }
    for (size_t r = 0; r < rows; ++r) {
      bool empty = true;
      for (size_t c = 0; c < columns.size(); ++c) empty = empty && cell(c, r).empty();
      if (empty) continue;
      xml_obj* row = xml_add_new_child(list, e.row);
      for (size_t c = 0; c < columns.size(); ++c) {
        // A pattern without a content generator has none, not an empty one.
        if (cell(c, r).empty() && std::strcmp(e.columns[c], "cgen") == 0) continue;
        xml_add_value(row, e.columns[c], cell(c, r).c_str());
      }
    }
  }
}
