#include "web/pages/monitors/list_page_data.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "base/json_escape.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/list_attribute_aliases.h"
#include "config/list_select.h"
#include "config/monitor_obj.h"
#include "config/record_file.h"
#include "config/smartgroup_obj.h"
#include "config/store_load.h"
#include "config/tpl_list_store.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/record_listings.h"
#include "web/pages/devices/group_tree.h"
#include "web/pages/status/status_data.h"
#include "web/pages/devices/tree_js.h"
#include "web/ql_emitter.h"
#include "web/server/http_reply.h"
#include "web/server/access_refusal.h"

namespace {

constexpr const char* monitor_default_order = "{d} .mon.severity, .mon.nv/ui/name";
constexpr const char* container_default_order = "{d} .grp.severity.both, {d} .grp.sortn, .grp.nv/ui/name";
constexpr const char* sort_names[4] = {"sort_field", "sort_order", "data_type", "sort_caption"};
// The hide flags in the order the reply writes them.
constexpr const char* hide_names[5] = {"hideoffline", "hideup", "hidewarn", "hidedown", "hidelost"};

bool setting_on(const char* v) { return v && (::strcasecmp(v, "true") == 0 || v[0] == '1'); }

bool filter_mode(const xml_obj* vs) {
  return vs && setting_on(xml_get_text(vs, "ui/lists/monitors/filter", nullptr));
}

int64_t request_q(const cgi_fields& query, const cgi_fields& body) {
  const int64_t q = cgi_field_int64("q", query, 0);
  return q ? q : cgi_field_int64("id", body, cfg_root_group_id().load());
}

struct sort_request {
  std::string values[4];  // in the order of sort_names
  const std::string& field() const { return values[0]; }
};

sort_request read_sort(const cgi_fields& query) {
  sort_request s;
  for (int i = 0; i < 4; ++i)
    if (const std::string* v = cgi_field_find(sort_names[i], query)) s.values[i] = *v;
  return s;
}

xml_obj* ui_element(const xml_obj* vs) { return vs ? xml_find_child(vs, "ui") : nullptr; }

bool starts_nocase(const std::string& s, const char* prefix) {
  return ::strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

std::string sort_prefix(const sort_request& s) {
  std::string p = "{";
  if (s.values[1] == "DESC") p += '-';
  if (s.values[2] == "num") p += 'd';
  else if (s.values[2] == "float") p += 'f';
  return p + "} ";
}

std::string monitor_order(const xml_obj* vs, const sort_request& s) {
  if (!ui_element(vs) || s.field().empty()) return monitor_default_order;
  return sort_prefix(s) + s.field() + ", " + monitor_default_order;
}

std::string container_order(const xml_obj* vs, const sort_request& s) {
  if (!ui_element(vs) || s.field().empty()) return container_default_order;
  const std::string prefix = sort_prefix(s);
  const std::string& f = s.field();
  std::string key;
  if (f == ".mon.severity") key = prefix + ".grp.severity.members";
  else if (f == ".mon.status") key = (prefix.find('-') == std::string::npos ? "{-} " : "") + std::string(".grp.status");
  else if (starts_nocase(f, ".mon.device.props/")) key = prefix + ".grp.props/" + f.substr(std::strlen(".mon.device.props/"));
  else return container_default_order;
  return key + ", " + container_default_order;
}

// Sets the four values below `root`; answers whether one of them changed.
bool set_sorting(xml_obj* root, const sort_request& s) {
  bool changed = false;
  for (int i = 0; i < 4; ++i) {
    const std::string path = std::string("sorting/") + sort_names[i];
    const char* old = xml_get_text(root, path.c_str(), nullptr);
    if (!old || s.values[i] != old) changed = true;
    xml_set_value_at_path(root, path.c_str(), s.values[i].c_str());
  }
  return changed;
}

bool sorting_differs(const xml_obj* root, const sort_request& s) {
  for (int i = 0; i < 4; ++i) {
    const char* old = root ? xml_get_text(root, (std::string("sorting/") + sort_names[i]).c_str(), nullptr) : nullptr;
    if (!old || s.values[i] != old) return true;
  }
  return false;
}

// The user's record gets the sorting only when it differs: its file first, then the tree. True when
// the record changed.
bool store_user_sorting(kx6_user_obj* user, const sort_request& s) {
  config_ref stored = user ? cfg_users().find(user->id()) : nullptr;
  auto* record = stored ? dynamic_cast<kx6_user_obj*>(stored.get()) : user;
  if (!record || record->is_guest() || !sorting_differs(record->tree(), s)) return false;
  xml_ptr copy = record->copy_for_save();
  if (!copy) return false;
  set_sorting(copy.get(), s);
  if (!config_write_object_file(copy.get(), false, record->id())) return false;
  record->attach_tree(copy.release(), true);
  return true;
}

void quoted(MemQ& out, const char* text) {
  out.append_byte('"');
  json_escape_string(out, text ? text : "");
  out.append_byte('"');
}

void quoted(MemQ& out, const std::string& text) { quoted(out, text.c_str()); }

std::string property(config_obj* r, const char* key) {
  sz_ptr v;
  return r->get_property(key, v) && v ? std::string(v.get()) : std::string();
}

std::string host_name() {
  char buf[256] = {};
  if (::gethostname(buf, 255) != 0 || !buf[0]) return "localhost";
  buf[255] = 0;
  return buf;
}

// The columns of the details preset, written into `text`; the hide flags from its settings.
// `aliases_only`: every column is a p() of a list attribute, whose text for a container follows
// only the store and the monitors' states (no clock).
void detail_columns(const xml_obj* vs, bool nohide, bool hide[5], std::vector<std::unique_ptr<ql_column>>& columns,
                    MemQ& text, std::string& refresh, std::string& sound, bool& aliases_only) {
  aliases_only = true;
  const xml_obj* ui = ui_element(vs);
  const xml_obj* reports = ui ? xml_find_child(ui, "reports") : nullptr;
  const xml_obj* settings = reports ? xml_find_child(reports, "detail") : nullptr;
  const xml_obj* cols = ui ? xml_find_child(ui, "cols") : nullptr;
  const xml_obj* list = cols ? xml_find_child(cols, "detail") : nullptr;
  const char* r = settings ? xml_value_text(settings, "refresh") : nullptr;
  const char* s = settings ? xml_value_text(settings, "sound") : nullptr;
  refresh = r ? r : "1";
  sound = s ? s : "0";
  bool first = true;
  for (const xml_item* it = list ? list->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const xml_obj* e = it->child;
    const bool linked = setting_on(xml_value_text(e, "linked"));
    const char* width = xml_value_text(e, "width");
    const char* value = xml_value_text(e, "value");
    const char* kind = xml_value_text(e, "kind");
    const char* name = xml_value_text(e, "name");
    if (!kind || !value || (::strcasecmp(kind, "t") != 0 && ::strcasecmp(kind, "x") != 0 && ::strcasecmp(kind, "p") != 0))
      continue;
    const char* stripped = value;
    if (kind[0] == 'x')
      while (*stripped == '\\' || *stripped == '/') ++stripped;
    auto col = status_saved_column(kind, stripped);
    if (!col) continue;
    if (::strcasecmp(kind, "p") != 0 || !list_attribute_alias_find(stripped)) aliases_only = false;
    columns.push_back(std::move(col));
    if (!first) text.append_byte(',');
    first = false;
    text.append_str("{\"c\":\"");
    json_escape_string(text, kind);
    text.append("(\\\"", 3);
    json_escape_string(text, stripped);
    text.append("\\\")\"", 4);
    if (linked) text.append_str(",\"linked\":\"true\"");
    if (width) {
      text.append_str(",\"width\":");
      quoted(text, width);
    }
    text.append_str(",\"value\":");
    quoted(text, value);
    text.append_str(",\"kind\":");
    quoted(text, kind);
    if (name) {
      text.append_str(",\"name\":");
      quoted(text, name);
    }
    text.append_byte('}');
  }
  if (!nohide)
    for (int i = 0; i < 5; ++i) hide[i] = settings && setting_on(xml_value_text(settings, hide_names[i]));
}

// The index of the hide flag a state code falls under.
int hide_index(int code) {
  switch (code) {
    case 0: return 4;
    case 1: return 3;
    case 2: return 2;
    case 6: return 1;
    default: return 0;
  }
}

}  // namespace

void list_query_members(int64_t id, kx6_viewstate_obj* session, std::unordered_set<int64_t>& members,
                        std::unordered_set<int64_t>& linked) {
  if (!session || id == 0) return;
  const xml_obj* vs = session->tree();
  if (filter_mode(vs) && id == session->id()) {
    const xml_obj* criteria = xml_find_path(vs, "ui/search", nullptr, nullptr, true);
    if (!criteria) return;
    tpl_list_store scratch;
    if (tpl_object_list* l = list_select_by_constraints(&scratch, criteria)) l->add_ids_to_set(members);
    return;
  }
  config_ref c = cfg_containers().find(id);
  if (!c) return;
  if (c->type_id() == config_typeid::smart_group) {
    if (auto* f = dynamic_cast<kx6_filter_obj*>(c.get()))
      for (config_obj* m : f->members(true, true)) members.insert(m->id());
    return;
  }
  if (kx6_group_obj* g = config_as_group(c.get())) {
    g->collect_monitor_ids(members, linked);
    g->collect_container_ids(members, linked);
  }
}

bool ajax_proto_prepare(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session,
                        kx6_user_obj* user, bool* user_changed) {
  if (user_changed) *user_changed = false;
  xml_obj* vs = session ? session->tree() : nullptr;
  if (vs) {
    crumbs_update(vs, cgi_request_int64("qid", query, body, 0));
    crumbs_update(vs, cgi_request_int64("q", query, body, 0));
  }
  if (!ajax_read_allowed(user)) return false;
  const sort_request s = read_sort(query);
  xml_obj* ui = ui_element(vs);
  if (ui && !s.field().empty()) {
    set_sorting(ui, s);
    const bool stored = store_user_sorting(user, s);
    if (user_changed) *user_changed = stored;
  }
  return true;
}

void ajax_proto_text(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user,
                     std::string& result) {
  // Each container judged once for the whole reply (the object, its rows' sort, the tree's nodes
  // and the SmartGroups among them), not again for every place that shows it: one read hold.
  const group_status_memo statuses;
  const xml_obj* vs = session ? session->tree() : nullptr;
  const std::string* preset_field = cgi_field_find("preset", query);
  const std::string preset = preset_field ? *preset_field : "details";
  const bool nohide = cgi_field_bool("nohide", query, false);
  const int64_t q = request_q(query, body);
  const int64_t qid = cgi_request_int64("qid", query, body, 0);
  const bool minimal = cgi_field_bool("dominimal", query, false) || cgi_field_bool("dominimal", body, false);
  const bool tree_only = cgi_field_bool("tree", body, false);
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  const bool filter = filter_mode(vs);
  const bool search = session && q == session->id();
  std::unordered_set<int64_t> members, linked;
  list_query_members(q, session, members, linked);
  const std::string host = host_name();
  bool hide[5] = {false, false, false, false, false};
  if (!nohide)
    for (int i = 0; i < 5; ++i) hide[i] = cgi_field_bool(hide_names[i], body, false);

  std::vector<std::unique_ptr<ql_column>> columns;
  MemQ column_text;
  std::string refresh = "1", sound = "0";
  const bool map = ::strcasecmp(preset.c_str(), "map") == 0;
  const bool details = ::strcasecmp(preset.c_str(), "details") == 0;
  bool aliases_only = false;
  if (details) {
    detail_columns(vs, nohide, hide, columns, column_text, refresh, sound, aliases_only);
  } else if (!map) {
    for (const auto& [name, value] : body) {
      if (::strcasecmp(name.c_str(), "c") != 0 || value.empty() || !std::strchr("ptx", value[0])) continue;
      const size_t close = value.rfind(')');
      auto col = std::make_unique<ql_column>();
      if (col->set_query(value.substr(0, close == std::string::npos ? value.size() : close + 1).c_str()))
        columns.push_back(std::move(col));
    }
  }

  group_visit_set visit;
  config_ref object = cfg_containers().find(q);
  const bool rows_wanted = (filter || object) && !tree_only && !map;
  const sort_request s = read_sort(query);
  const std::string columns_key = column_text.to_string();
  ql_block_cache cell_blocks(4080);
  MemQ cell(4080, &cell_blocks);
  auto row = [&](MemQ& to, bool& first, config_obj* r, const std::string& rel, const std::string* sortn,
                 const std::string& code) {
    if (!first) to.append_byte(',');
    first = false;
    to.append_str("{\"r\":{\"id\":");
    quoted(to, std::to_string(r->id()));
    to.append_str(",\"rel\":");
    quoted(to, rel);
    if (sortn) {
      to.append_str(",\"ih\":");
      quoted(to, *sortn);
    }
    to.append_str(",\"s\":");
    quoted(to, code.empty() ? std::string("7") : code);
    to.append_str("},\"v\":[");
    status_write_cells(to, r, user, columns, cell);
    to.append_str("]}");
  };

  // The object's state, a line, then its container rows: the part that judges every monitor below
  // the object (the root: every monitor of the store). The rows' columns of list attributes read
  // nothing but the store, the states and the user, so for an object the part is kept between
  // requests of the same fields and rights (group_tree_kept_text's stamp).
  std::string containers_part;
  auto make_containers_part = [&](std::string& t) {
    MemQ part(4096);
    if (object) part.append(std::to_string(kx6_group_obj::group_status(object.get(), &visit, true)));
    part.append_byte('\n');
    if (rows_wanted) {
      bool first = true;
      tpl_list_store store;
      tpl_object_list* containers = store.first_list();
      for (const config_obj_collection::entry* e : registry_entries_of(cfg_containers(), members, &linked))
        if (config_is_container_type(e->type_id)) containers->add(e->record);
      containers->sort(container_order(vs, s).c_str(), &visit);
      for (size_t i = 0; i < containers->count(); ++i) {
        config_obj* c = containers->at(i);
        const int status = kx6_group_obj::group_status(c, &visit, true);
        if (hide[hide_index(status)]) continue;
        const std::string sortn = property(c, ".grp.sortn");
        row(part, first, c, c->type_id() == config_typeid::device ? "o" : "g", &sortn, std::to_string(status));
      }
    }
    t = part.read_string();
    return true;
  };
  if (object && !search && user && (!rows_wanted || (details && aliases_only))) {
    std::string rights = std::to_string(user->id());
    rights += user->is_administrator() ? 'a' : '-';
    rights += user->is_guest() ? 'g' : '-';
    for (unsigned i = 0; i < USER_ACCESS_AREAS; ++i) rights += ' ' + std::to_string(user->access_mask(i));
    std::string hidden;
    for (bool h : hide) hidden += h ? '1' : '0';
    const cgi_fields part_fields = {{"q", std::to_string(q)},         {"rows", rows_wanted ? "1" : "0"},
                                    {"order", container_order(vs, s)}, {"hide", hidden},
                                    {"user", rights},                  {"columns", columns_key}};
    group_tree_kept_text("proto containers", part_fields, {}, 0, containers_part, make_containers_part);
  } else {
    make_containers_part(containers_part);
  }
  const size_t part_line = containers_part.find('\n');

  MemQ out(16368);
  out.append_str("{\"AJAXHeader\":{\"type\":");
  quoted(out, preset);
  out.append_str(",\"UTC\":\"");
  out.append(std::to_string(now));
  out.append_str("\",\"server\":");
  quoted(out, host);
  if (object) {
    kx6_group_obj* g = config_as_group(object.get());
    out.append_str(",\"qpid\":");
    quoted(out, std::to_string(qid ? qid : g ? g->parent_id() : 0));
    out.append_str(",\"qid\":");
    quoted(out, std::to_string(q));
    out.append_str(",\"qt\":");
    quoted(out, property(object.get(), ".grp.typeid"));
    out.append_str(",\"qn\":");
    quoted(out, kx6_user_obj::name_shown_to(object.get(), user));
    out.append_str(",\"qs\":");
    quoted(out, containers_part.substr(0, part_line));
  } else if (filter) {
    out.append_str(",\"qid\":");
    quoted(out, std::to_string(search ? group_tree_managed_id() : q));
    out.append_str(",\"qt\":\"3899979\",\"qn\":");
    quoted(out, vs ? xml_get_text(vs, "ui/search/name", "") : "");
    out.append_str(",\"qs\":\"8\"");
  } else {
    out.append_str(",\"error\":\"object not found\"");
  }
  out.append_str(",qcrumbs:");
  crumbs_write_js(vs, user, out);
  out.append_byte('}');

  out.append_str(",\"Disp\":{\"Refresh\":");
  quoted(out, refresh);
  out.append_str(",\"Sound\":");
  quoted(out, sound);
  out.append_str(",\"Hide\":{");
  for (int i = 0; i < 5; ++i) {
    if (i) out.append_byte(',');
    out.append_byte('"');
    out.append_str(hide_names[i]);
    out.append_str(hide[i] ? "\":true" : "\":false");
  }
  out.append_str("},\"Columns\":[");
  out.append(column_text.read_string());
  out.append_str("]}");

  // The tree with the crumb group listed, and the crumb device (or the search) selected.
  const int64_t crumb_group = vs ? xml_get_int64(vs, "ui2/crumbs/group", 0) : 0;
  const int64_t crumb_device = vs ? xml_get_int64(vs, "ui2/crumbs/device", 0) : 0;
  const std::string list_text = std::to_string(crumb_group);
  std::string selection = list_text;
  if (crumb_device) {
    config_ref g = cfg_containers().find(crumb_group);
    const uint32_t t = g ? g->type_id() : 0;
    if (t == config_typeid::subnet || t == config_typeid::smart_group || t == config_typeid::managed_devices)
      selection += ";invalid";
    else selection += "." + std::to_string(crumb_device);
  }
  if (search) selection = std::to_string(q);
  out.append_str(",\"tree2\":");
  {
    // The tree reads only whether the user may read the containers' names: kept for every page
    // showing the same part to such an account.
    std::string tree_text;
    const cgi_fields tree_fields = {{"list", list_text}, {"selection", selection}, {"minimal", minimal ? "1" : "0"}};
    const kx6_user_obj* reader = group_tree_reader(user);
    group_tree_kept_text(reader ? "proto tree ids" : "proto tree", tree_fields, {}, 0, tree_text, [&](std::string& t) {
      group_visit_set tree_visit;
      MemQ part(4096);
      tree_js_write(tree_visit, part, list_text.c_str(), "", true, minimal, true, selection.c_str(), reader);
      t = part.read_string();
      return true;
    });
    out.append(tree_text);
  }

  std::string path;
  if (search) {
    path = std::to_string(q);
  } else {
    std::vector<int64_t> stack;
    if (group_tree_path(stack, q, qid == group_tree_managed_id() ? 0 : qid)) path = group_tree_path_text(stack, stack.size());
  }
  out.append_str(",\"selected\":");
  quoted(out, path);

  out.append_str(",\"rs\":[");
  bool first = true;
  if (rows_wanted) {
    tpl_list_store store;
    tpl_object_list* list = store.first_list();
    for (const config_obj_collection::entry* e : registry_entries_of(cfg_monitors(), members, &linked))
      list->add(e->record);
    list->sort(monitor_order(vs, s).c_str(), nullptr);
    for (size_t i = 0; i < list->count(); ++i) {
      config_obj* m = list->at(i);
      if (!dynamic_cast<kx6_monitor_obj*>(m)) continue;
      const std::string code = property(m, ".mon.severity");
      if (hide[hide_index(std::atoi(code.c_str()))]) continue;
      row(out, first, m, std::string(linked.count(m->id()) ? "d" : "") + (members.count(m->id()) ? "m" : ""), nullptr,
          code);
    }
  }
  if (part_line + 1 < containers_part.size()) {
    if (!first) out.append_byte(',');
    out.append(containers_part.data() + part_line + 1, containers_part.size() - part_line - 1);
  }
  out.append_str("]}");
  result = out.read_string();
}

bool ajax_proto_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  std::string text;
  {
    config_store_hold hold("ajax proto", true);
    bool user_changed = false;
    const bool allowed = ajax_proto_prepare(query, body, session, user, &user_changed);
    access_refusal refusal;
    if (!allowed) refusal = ajax_read_refusal(user, "proto");
    // Mostly only the session's trail and view changed: texts other sessions keep stay valid.
    if (user_changed) hold.release();
    else hold.release_sessions_only();
    if (!allowed) return access_refuse(c, request, keep_alive, refusal, access_reply::head);
  }
  {
    config_store_hold hold("ajax proto", false);
    ajax_proto_text(query, body, session, user, text);
  }
  MemQ out(16368);
  out.append(text);
  // A script object, never a page: with nosniff a browser that opens the address shows it as text
  // and runs nothing a name holds.
  return http_send_html(c, out, keep_alive, "text/javascript; charset=utf-8", false, true, nullptr);
}
