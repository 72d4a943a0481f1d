#include "web/pages/dashboard/webr_edit.h"

#include <strings.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/dashboard_obj.h"
#include "config/record_file.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/dashboard/dashboard_copy.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* webr_edit_templates_names[] = {"si_config.webr.edit", "si_config.webr.resize",
                                                     "si_config.webr.delete", "si_config.webr.scale"};
}  // namespace
const tpl_name_table webr_edit_templates{webr_edit_templates_names};

namespace {

constexpr const char* new_width = "400";
constexpr unsigned max_width = 4096;

bool digits_only(const std::string& s) {
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  return true;
}

// Digits only (the empty text reads 0) within 32 bits.
bool read_number(const std::string& s, uint32_t& out) {
  if (!digits_only(s) || s.size() > 10) return false;
  const unsigned long long v = s.empty() ? 0 : std::stoull(s);
  if (v > UINT32_MAX) return false;
  out = uint32_t(v);
  return true;
}

bool signed_digits(const std::string& s) {
  const size_t from = !s.empty() && s[0] == '-' ? 1 : 0;
  return s.size() > from && digits_only(s.substr(from));
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

const std::string* first_field(const cgi_fields& fields, const char* name) {
  for (const auto& [key, value] : fields)
    if (::strcasecmp(key.c_str(), name) == 0) return &value;
  return nullptr;
}

const char* item_name(const xml_obj* node) { return node && node->holder ? node->holder->name : ""; }
bool named(const xml_obj* node, const char* name) { return node && ::strcasecmp(item_name(node), name) == 0; }

xml_obj* new_col(xml_obj* row) {
  xml_obj* col = xml_add_new_child(row, "col");
  xml_set_value(col, "width", new_width);
  xml_set_value(xml_add_new_child(col, "cell"), "kind", "empty");
  return col;
}

// A layout without rows gets one row, one column and one empty cell.
bool refill_layout(xml_obj* layout) {
  if (!layout || xml_find_child(layout, "row")) return false;
  new_col(xml_add_new_child(layout, "row"));
  return true;
}

// Drops a column without cells and then a row without columns; true when something went.
bool drop_empty(xml_obj* col, xml_obj* row) {
  bool dropped = false;
  if (col && !xml_find_child(col, "cell")) {
    xml_free(col);
    dropped = true;
  }
  if (row && !xml_find_child(row, "col")) {
    xml_free(row);
    dropped = true;
  }
  return dropped;
}

void add_levels(xml_obj* cell, const std::vector<std::vector<const char*>>& levels) {
  xml_obj* constraints = xml_add_new_child(cell, "constraints");
  for (size_t i = 0; i < levels.size(); ++i) {
    xml_obj* level = xml_add_new_child(constraints, ("level" + std::to_string(i)).c_str());
    for (size_t k = 0; k + 1 < levels[i].size(); k += 2) xml_set_value(level, levels[i][k], levels[i][k + 1]);
  }
}

void add_statkinds(xml_obj* cell, const std::vector<std::pair<const char*, const char*>>& kinds) {
  xml_obj* statkinds = xml_add_new_child(cell, "statkinds");
  for (const auto& [name, value] : kinds) xml_set_value(statkinds, name, value);
}

// The settings a new cell of `kind` starts with.
void cell_defaults(xml_obj* cell, const std::string& kind, const cgi_fields& body, const xml_obj* vs) {
  const std::string* sub = first_field(body, "subkind");
  const std::string subkind = sub ? *sub : "";
  if (kind == "groupby_device") {
    add_levels(cell, {{"attribute", ".grp.props/vendor", "name", "Device Vendor"},
                      {"attribute", ".grp.props/type", "name", "Object Type"}});
  } else if (kind == "groupby_monitor") {
    add_levels(cell, {{"attribute", ".mon.schedule", "name", "Status", "sort", "down"},
                      {"attribute", ".mon.type", "name", "Object Type", "sort", "down"},
                      {"attribute", ".mon.parent.nv/ui/name", "name", "Parent Device"}});
  } else if (kind == "stat_utilization") {
    xml_set_value(cell, "statkind", subkind.empty() ? "cpuload" : subkind.c_str());
  } else if (kind == "map_resource") {
    xml_set_value(cell, "scale", "auto");
    xml_set_value(cell, "mapid", "");
  } else if (kind == "stat_topxx") {
    xml_set_value(cell, "top", "10");
    xml_set_value(cell, "statsingle", "true");
    xml_set_value(cell, "statkind", subkind.empty() ? "ping" : subkind.c_str());
  } else if (kind == "stat_guages") {
    xml_set_value(cell, "gaugeid", "3518940621");
    std::vector<std::pair<const char*, const char*>> kinds;
    for (const char* k : {"avail", "rtt", "memavail", "memused", "driveused", "cpuload", "humidity", "bat_p", "temp",
                          "bw_ttl", "bw_in", "bw_out"})
      kinds.push_back({k, "true"});
    add_statkinds(cell, kinds);
  } else if (kind == "performance_chart") {
    add_statkinds(cell, {{"avail", "true"}, {"uptime", "false"}, {"downtime", "false"}, {"rtt", "true"},
                         {"bat_p", "true"}, {"snmp_generic", "true"}, {"snmp_delta", "true"},
                         {"driveavail", "false"}, {"driveavail_p", "false"}, {"driveused", "false"},
                         {"driveused_p", "true"}, {"memavail", "false"}, {"memavail_p", "false"},
                         {"memused", "false"}, {"memused_p", "true"}, {"cpuload", "true"}, {"bw_in", "true"},
                         {"bw_out", "true"}, {"bw_ttl", "true"}, {"xfer_speed", "true"}, {"humidity", "true"},
                         {"temp", "true"}, {"filesize", "true"}, {"dbrows", "true"}});
    xml_set_value(cell, "height", "110");
    const char* mode = xml_get_text(vs, "ui/rtempl/linemode", nullptr);
    if (!mode) mode = xml_get_text(vs, "wiz/rtempl/linemode", nullptr);
    xml_set_value(cell, "linemode", mode ? mode : "area");
  }
}

// A posted path below an element: the form copier's names, and never "&", quotes, control
// characters or "subid", since the record file writes names as they are. A path that only finds
// (a "clearvs" deletion) may use "?" for any element; one that writes never does, as no element
// may be named so.
bool writable_path(const std::string& path, bool any_name = false) {
  if (path.empty()) return false;
  for (unsigned char ch : path)
    if (ch < 0x20 || ch == 0x7f || std::string("<>@\"' &=").find(char(ch)) != std::string::npos) return false;
  size_t from = 0;
  bool any = false;
  while (from <= path.size()) {
    size_t to = path.find_first_of("/\\", from);
    if (to == std::string::npos) to = path.size();
    const std::string part = path.substr(from, to - from);
    if (!part.empty()) {
      if (::strcasecmp(part.c_str(), "subid") == 0 || part[0] == '.' || (part[0] >= '0' && part[0] <= '9') ||
          part[0] == '-' || (part == "?" && !any_name))
        return false;
      any = true;
    }
    from = to + 1;
  }
  return any;
}

bool starts_object(const std::string& name) { return name.size() > 7 && ::strncasecmp(name.c_str(), "object/", 7) == 0; }

// The settings of one element from the posted "clearvs" and "object/" fields.
void apply_settings(xml_obj* element, const cgi_fields& body) {
  for (const auto& [name, value] : body) {
    if (name != "clearvs" || !starts_object(value)) continue;
    const std::string rest = value.substr(7);
    if (!writable_path(rest, true)) continue;
    if (xml_obj* gone = xml_find_path(element, rest.c_str(), nullptr, nullptr, false); gone && gone != element)
      xml_free(gone);
  }
  std::unordered_set<std::string> seen;
  for (const auto& [name, value] : body) {
    if (!starts_object(name)) continue;
    const std::string rest = name.substr(7);
    if (!writable_path(rest)) continue;
    if (seen.insert(rest).second) xml_remove_values_at_path(element, rest.c_str());
    xml_add_value_at_path(element, rest.c_str(), value.c_str());
  }
}

bool contains(const xml_obj* outer, const xml_obj* inner) {
  for (const xml_obj* n = inner; n; n = n->parent)
    if (n == outer) return true;
  return false;
}

void set_widths(xml_obj* object, const cgi_fields& body, webr_flags& f) {
  for (const auto& [name, value] : body) {
    if (name != "colresize") continue;
    const size_t semi = value.find(';');
    if (semi == std::string::npos) continue;
    const std::string a = trimmed(value.substr(0, semi)), b = trimmed(value.substr(semi + 1));
    uint32_t number = 0, width = 0;
    if (a.empty() || b.empty() || !read_number(a, number) || !read_number(b, width) || width > max_width) continue;
    const char* kind = nullptr;
    xml_obj* col = kx8_dashboard_obj::find_cell(object, number, &kind);
    if (!col || !kind || ::strcasecmp(kind, "col") != 0) continue;
    if (xml_get_int64(col, "width", -1) == int64_t(width)) continue;
    xml_set_value(col, "width", b.c_str());
    f.refresh = f.saved = true;
  }
}

// The first cell of the layout, made (with its row and column) when missing.
xml_obj* first_cell(xml_obj* object) {
  bool made = false;
  xml_obj* layout = xml_find_child(object, "layout");
  if (!layout) layout = xml_add_new_child(object, "layout"), made = true;
  xml_obj* row = xml_find_child(layout, "row");
  if (!row) row = xml_add_new_child(layout, "row"), made = true;
  xml_obj* col = xml_find_child(row, "col");
  if (!col) col = xml_add_new_child(row, "col"), xml_set_value(col, "width", new_width), made = true;
  xml_obj* cell = xml_find_child(col, "cell");
  if (!cell) cell = xml_add_new_child(col, "cell"), xml_set_value(cell, "kind", "empty"), made = true;
  if (made) kx8_dashboard_obj::normalise_layout(object, false);
  return cell;
}

// Stores the copy into its dashboard `record` and file; false without a record, when refused or
// not written (the record then keeps its former tree).
bool store_copy(const xml_obj* object, config_obj* record) {
  if (!record) return false;
  xml_ptr copy(xml_clone(object));
  while (xml_obj* tags = xml_find_child(copy.get(), "tags")) xml_free(tags);
  if (const xml_obj* tags = record->tree() ? xml_find_child(record->tree(), "tags") : nullptr)
    xml_add_child(copy.get(), "tags", xml_clone(tags));
  xml_ptr previous(record->tree() ? xml_clone(record->tree()) : nullptr);
  if (!record->attach_tree(copy.release(), true)) return false;
  if (config_write_object_file(record->copy_for_save(), xml_get_int64(object, "id", 0))) return true;
  if (previous) record->attach_tree(previous.release(), true);
  return false;
}

}  // namespace

std::string webr_reply_text(const webr_flags& f) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string("{saved: '") + b(f.saved) + "', refresh: '" + b(f.refresh) + "', resize: '" + b(f.resize) +
         "', remove: '" + b(f.remove) + (f.overtaken ? "', overtaken: 'true'}" : "'}");
}

webr_flags webr_apply_save(xml_obj* vs, xml_obj* object, const cgi_fields& query, const cgi_fields& body) {
  webr_flags f;
  f.resize = cgi_field_bool("resize", query, false);
  f.remove = cgi_field_bool("remove", query, false);
  if (!object) return f;
  const bool add = cgi_field_bool("add", query, false), newcol = cgi_field_bool("newcol", query, false),
             remcol = cgi_field_bool("remcol", query, false), below = cgi_field_bool("below", query, false),
             move = cgi_field_bool("move", query, false);
  set_widths(object, body, f);

  const std::string* chosen = nullptr;
  if (add || newcol || remcol || f.remove || f.resize) chosen = first_field(body, "object/subid");
  if (!chosen) chosen = cgi_field_find("subid", query);
  uint32_t number = 0;
  bool in_play = chosen && read_number(*chosen, number);
  if (add && !newcol) {
    const xml_obj* cell = first_cell(object);
    in_play = cell && xml_value_text(cell, "subid") && read_number(xml_value_text(cell, "subid"), number);
  }

  if (in_play) {
    const char* kind_name = nullptr;
    xml_obj* e = kx8_dashboard_obj::find_cell(object, number, &kind_name);
    if (!e) return f;
    const bool cell = kind_name && ::strcasecmp(kind_name, "cell") == 0;
    const bool col = kind_name && ::strcasecmp(kind_name, "col") == 0;
    xml_obj* layout = xml_find_child(object, "layout");
    if (f.remove) {
      if (!cell) return f;
      xml_obj* c = e->parent;
      xml_obj* r = c ? c->parent : nullptr;
      xml_free(e);
      if (drop_empty(named(c, "col") ? c : nullptr, named(r, "row") ? r : nullptr)) f.resize = true;
      if (refill_layout(layout)) {
        kx8_dashboard_obj::normalise_layout(object, false);
        f.resize = true;
      }
      f.saved = true;
    } else if (newcol) {
      if (!cell && !col) return f;
      xml_obj* c = col ? e : e->parent;
      if (!named(c, "col") || !c->parent) return f;
      xml_obj* fresh = new_col(c->parent);
      xml_insert_after(c, fresh, "col");
      kx8_dashboard_obj::normalise_layout(object, false);
      f.refresh = f.saved = true;
    } else if (remcol) {
      if (!cell && !col) return f;
      xml_obj* c = col ? e : e->parent;
      if (!named(c, "col")) return f;
      xml_obj* r = c->parent;
      xml_free(c);
      if (named(r, "row") && drop_empty(nullptr, r)) f.resize = true;
      if (refill_layout(layout)) f.resize = true;
      kx8_dashboard_obj::normalise_layout(object, false);
      f.refresh = f.saved = true;
    } else if (add) {
      const std::string* statkind = first_field(body, "statkind");
      if (!statkind || statkind->empty() || !cell) {
        f.saved = true;
      } else {
        xml_obj* fresh = xml_new();
        xml_set_value(fresh, "kind", statkind->c_str());
        cell_defaults(fresh, *statkind, body, vs);
        xml_insert_before(e, fresh, "cell");
        if (::strcasecmp(xml_get_text(e, "kind", ""), "empty") == 0) xml_free(e);
        kx8_dashboard_obj::normalise_layout(object, false);
        f.refresh = f.saved = true;
      }
    } else {
      apply_settings(e, body);
      if (!cell) f.refresh = true;
      f.saved = true;
    }
    return f;
  }

  if (move) {
    const std::string* sa = first_field(body, "object/move/suba");
    const std::string* sb = first_field(body, "object/move/subb");
    uint32_t na = 0, nb = 0;
    if (!sa || !sb || !read_number(*sa, na) || !read_number(*sb, nb)) return f;
    const char *name_a = nullptr, *name_b = nullptr;
    xml_obj* a = kx8_dashboard_obj::find_cell(object, na, &name_a);
    xml_obj* b = kx8_dashboard_obj::find_cell(object, nb, &name_b);
    if (!a || !b || a == b || contains(a, b) || !name_a || !name_b || ::strcasecmp(name_a, "cell") != 0 ||
        ::strcasecmp(name_b, "cell") != 0)
      return f;
    xml_obj* c = a->parent;
    xml_obj* r = c ? c->parent : nullptr;
    if (!(below ? xml_insert_after(b, a, "cell") : xml_insert_before(b, a, "cell"))) return f;
    if (drop_empty(named(c, "col") ? c : nullptr, named(r, "row") ? r : nullptr)) f.resize = true;
    if (::strcasecmp(xml_get_text(b, "kind", ""), "empty") == 0) xml_free(b);
    f.refresh = f.saved = true;
  }
  return f;
}

bool cgi_webr_edit(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* subid_field = cgi_field_find("subid", query);
  const std::string subid = subid_field && signed_digits(*subid_field) ? *subid_field : "";

  config_lock_guard guard("webr edit");
  guard.lock_write();
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = session->tree();
  bool changed = false;
  cgi_apply_clearvs(query, vs, changed);
  static const std::vector<const char*> deny{"id", "typeid", "object/*", "event/*"};
  cgi_fields_to_tree(body, vs, &deny, &cgi_standard_allow(), nullptr);
  xml_obj* object = xml_find_child(vs, "object");

  if (cgi_field_find("save", query)) {
    webr_flags f;
    const config_ref record = dashboard_copy_record(object);
    if (record && !dashboard_copy_current(vs, record.get())) {
      // Another session changed the dashboard since this copy was taken: storing the copy would
      // undo that change. The copy is taken again and the page told so.
      dashboard_copy_take(vs, record.get());
      f.resize = cgi_field_bool("resize", query, false);
      f.remove = cgi_field_bool("remove", query, false);
      f.overtaken = true;
    } else {
      f = webr_apply_save(vs, object, query, body);
      if (f.saved) f.saved = store_copy(object, record.get());
      if (f.saved) dashboard_copy_stored(vs, record.get());
    }
    guard.unlock();
    MemQ out(256);
    out.append(webr_reply_text(f));
    return http_send_html(c, out, keep_alive, "text/plain", false, true, nullptr);
  }

  // The fragment reads its own copy of the element, so no later request can change it meanwhile.
  cgi_page_vars vars{{"hhint", "webr0"}};
  xml_ptr element;
  uint32_t number = 0;
  if (object && !subid.empty() && read_number(subid, number)) {
    const char* kind = nullptr;
    if (const xml_obj* found = kx8_dashboard_obj::find_cell(object, number, &kind)) {
      element.reset(xml_clone(found));
      vars.push_back({"subid", subid});
      vars.push_back({"subkind", kind ? kind : ""});
      if (const xml_obj* parent = found->parent) {
        if (const char* w = xml_value_text(parent, "width")) vars.push_back({"colwidth", w});
        if (const char* id = xml_value_text(parent, "subid")) vars.push_back({"colid", id});
      }
    }
  }
  guard.unlock();
  const char* part = cgi_field_find("resize", query)   ? "si_config.webr.resize"
                     : cgi_field_find("remove", query) ? "si_config.webr.delete"
                     : cgi_field_find("scale", query)  ? "si_config.webr.scale"
                                                       : "si_config.webr.edit";
  xml_ptr empty(xml_new());
  cgi_render_options options;
  options.named_tree = element ? element.get() : empty.get();
  options.named_prefix = ".sub.";
  const std::string text =
      cgi_render_text_with(session, user, "Edit Web Resource", "webr", "edit", vars, part, false, {}, options);
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/plain", false, true, nullptr);
}
