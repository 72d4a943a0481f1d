#include "web/pages/tools/mib_pages.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/regex.h"
#include "base/xml.h"
#include "clients/mibdb.h"
#include "clients/mibdb_client.h"
#include "config/config_lock.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

namespace {
constexpr const char* tools_mib_templates_names[] = {
    "v8_tools.snmp.tree",        "v8_tools.snmp.tree.style", "v8_tools.snmp.list.mibs", "v8_tools.snmp.list.mib",
    "v8_tools.snmp.list.search", "v8_tools.snmp.info",       "v8_tools.snmp.json",
};
}  // namespace
const tpl_name_table tools_mib_templates{tools_mib_templates_names};

namespace {

// The wizard's options (multi-line, dot-all, lenient) with case ignored.
constexpr uint16_t search_flags = rx_lenient | rx_dotall | rx_multiline | rx_icase;
// Steps one object name may take; a pattern that needs more on a name is given up on.
constexpr uint64_t search_step_limit = 200'000;

constexpr const char* top_oids[] = {"1.3", "1.3.6", "1.3.6.1", "1.3.6.1.1"};

bool not_found(wsTcp& c, bool keep_alive) {
  return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
}

bool send_text(wsTcp& c, bool keep_alive, const std::string& text, const char* content_type) {
  MemQ body(4080);
  body.append(text);
  return http_send_html(c, body, keep_alive, content_type, false, true, nullptr);
}

bool is_post(const xml_obj* request) { return ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0; }

// The values of every field called `name`, in order.
void collect(const cgi_fields& fields, const char* name, std::vector<std::string>& out) {
  for (const auto& [n, v] : fields)
    if (::strcasecmp(n.c_str(), name) == 0) out.push_back(v);
}

std::string field(const cgi_fields& fields, const char* name, const char* def) {
  const std::string* v = cgi_field_find(name, fields);
  return v ? *v : def;
}

// The layout fields of the query under the write lock; true when they changed the view state.
bool apply_layout(const char* what, kx6_viewstate_obj* session, const cgi_fields& query) {
  bool changed = false;
  config_lock_guard guard(what);
  guard.lock_write();
  cgi_apply_layout_fields(query, session->tree(), changed);
  guard.unlock();
  return changed;
}

xml_ptr browse_tree(mibdb* db, const std::vector<std::string>& oids) {
  std::vector<const char*> texts;
  for (const std::string& o : oids) texts.push_back(o.c_str());
  mibdb_client client(db);
  return client.get_tree(texts.data(), static_cast<int>(texts.size()));
}

// `text` without the dot and `index` at its end (when it ends so).
std::string without_index(const std::string& text, const std::string& index) {
  if (index.empty() || text.size() <= index.size() ||
      text.compare(text.size() - index.size(), index.size(), index) != 0 || text[text.size() - index.size() - 1] != '.')
    return text;
  return text.substr(0, text.size() - index.size() - 1);
}

}  // namespace

int oid_text_compare(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '.') return -1;
    if (b[i] == '.') return 1;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool cgi_tools_snmptree(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  bool changed = is_post(request);
  {
    config_lock_guard guard("tools snmptree");
    guard.lock_write();
    xml_obj* vs = session->tree();
    cgi_apply_layout_fields(query, vs, changed);
    if (is_post(request)) {
      xml_obj* snmp = xml_make_path(vs, "ui/snmp");
      xml_obj* open = xml_find_child(snmp, "open");
      if (open) xml_clear(open);
      else open = xml_add_new_child(snmp, "open");
      std::vector<std::string> posted;
      collect(body, "oid", posted);
      for (const std::string& o : posted) xml_add_value(open, "oid", o.c_str());
      if (const std::string* click = cgi_field_find("click", query)) xml_set_value(snmp, "click", click->c_str());
    }
    guard.unlock();
  }
  const std::string* cancel = cgi_field_find("cancel", query);
  if (cancel && ::strcasecmp(cancel->c_str(), "true") == 0)
    return cgi_redirect_action(c, request, keep_alive, "self", "config");
  if (changed) return cgi_redirect_action(c, request, keep_alive, "tools", "snmptree");
  mibdb* db = mibdb_service();
  if (!db) return not_found(c, keep_alive);

  std::vector<std::string> oids(std::begin(top_oids), std::end(top_oids));
  {
    config_lock_guard guard("tools snmptree list");
    guard.lock_read();
    const xml_obj* open = xml_find_path(session->tree(), "ui/snmp/open", nullptr, nullptr, false);
    for (const xml_item* it = open ? open->first : nullptr; it; it = it->next) {
      if (it->is_element() || ::strcasecmp(it->name, "oid") != 0) continue;
      const bool top = std::any_of(std::begin(top_oids), std::end(top_oids),
                                   [&](const char* t) { return ::strcasecmp(t, it->text) == 0; });
      if (!top) oids.emplace_back(it->text);
    }
    guard.unlock();
  }
  std::stable_sort(oids.begin(), oids.end(),
                   [](const std::string& a, const std::string& b) { return oid_text_compare(a, b) < 0; });
  xml_ptr tree = browse_tree(db, oids);
  if (!tree) tree.reset(xml_new());
  for (const std::string& o : oids) xml_add_value(tree.get(), "oid", o.c_str());
  cgi_render_options options;
  options.xml_tree = tree.get();
  const std::string text = cgi_render_text_with(
      session, user, "Tools: SNMP Tree", "tools", "snmptree",
      {{"hhint", "tool0"}, {"is.config", "true"}, {"html.head.token", "<$ v8_tools.snmp.tree.style $>"}},
      "v8_tools.snmp.tree", true, {}, options);
  return send_text(c, keep_alive, text, "text/html");
}

bool cgi_tools_snmplist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string show = field(query, "show", "mibs");
  const std::string item = field(query, "item", "");
  bool changed = apply_layout("tools snmplist", session, query) || is_post(request);
  mibdb* db = mibdb_service();
  if (!db) return not_found(c, keep_alive);
  if (changed) {
    MemQ show_part, item_part;
    show_part.append_str("show=");
    memq_append_url_encoded(show_part, show);
    item_part.append_str("&item=");
    memq_append_url_encoded(item_part, item);
    return cgi_redirect_action(c, request, keep_alive, "tools", "snmplist", show_part.to_string().c_str(),
                               item_part.to_string().c_str());
  }

  xml_ptr built(xml_new());
  xml_obj* data = built.get();
  const char* part = "v8_tools.snmp.list.mibs";
  // Why a search stopped short: "long" or "pattern" (not compiled), "limit" (given up on a name).
  std::string fault;
  if (::strcasecmp(show.c_str(), "mib") == 0) {
    part = "v8_tools.snmp.list.mib";
    // The database's own entry: read, never changed.
    if (xml_obj* module = mibdb_find_module(db, item.c_str())) data = module;
  } else if (::strcasecmp(show.c_str(), "search") == 0 && !item.empty()) {
    part = "v8_tools.snmp.list.search";
    regex_ptr program(regex_compile(item.c_str(), search_flags));
    bool given_up = program->error != rx_ok;
    if (given_up) fault = program->error == rx_err_too_long ? "long" : "pattern";
    for (const xml_obj* m = mibdb_next_module(db, nullptr); m && !given_up; m = mibdb_next_module(db, m)) {
      const char* module = xml_value_text(m, "name");
      if (!module) continue;
      for (const xml_item* it = m->first; it && !given_up; it = it->next) {
        if (!it->is_element()) continue;
        const char* name = xml_value_text(it->child, "name");
        if (!name) continue;
        const regex_status s =
            regex_match_status(program.get(), name, name, std::strlen(name), nullptr, 0, search_step_limit);
        if (s == regex_step_limit) {
          given_up = true;
          fault = "limit";
        }
        if (s != regex_matched) continue;
        xml_obj* found = xml_add_new_child(built.get(), "found");
        xml_add_value(found, "mib", module);
        xml_add_value(found, "name", name);
        if (const char* icon = xml_value_text(it->child, "icon")) xml_add_value(found, "icon", icon);
      }
    }
  } else {
    std::vector<std::string> names;
    for (const xml_obj* m = mibdb_next_module(db, nullptr); m; m = mibdb_next_module(db, m))
      if (const char* name = xml_value_text(m, "name")) names.emplace_back(name);
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
    for (const std::string& n : names) xml_add_value(built.get(), "mib", n.c_str());
  }
  cgi_render_options options;
  options.xml_tree = data;
  const std::string text = cgi_render_text_with(session, user, "SNMP Search", "tools", "snmplist",
                                                {{"hhint", "tool1"}, {"is.config", "true"}}, part, true,
                                                {{".show", show}, {".item", item}, {".searchfault", fault}}, options);
  return send_text(c, keep_alive, text, "text/html");
}

bool cgi_tools_snmpinfo(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* oid = cgi_field_find("oid", query);
  mibdb* db = mibdb_service();
  if (!oid || !db) return not_found(c, keep_alive);
  const std::string* verify = cgi_field_find("verify", query);
  mibdb_client client(db);
  cgi_page_vars values;
  if (verify) values.emplace_back(".verify", *verify);
  xml_ptr info = client.describe(oid->c_str());
  if (!info) {
    info = client.get_type(oid->c_str());
  } else {
    const std::string path = xml_get_text(info.get(), "oid-path", "");
    const std::string index = xml_get_text(info.get(), "index-part", "");
    std::string entry = without_index(path, index);
    const size_t dot = entry.rfind('.');
    entry = dot == std::string::npos ? std::string() : entry.substr(0, dot);
    xml_ptr table = entry.empty() ? nullptr : client.describe(entry.c_str());
    xml_obj* indexs = table ? xml_find_child(table.get(), "indexs") : nullptr;
    if (indexs) {
      xml_remove_child(table.get(), indexs);
      xml_add_child(info.get(), "pindexs", indexs);
    } else {
      xml_set_value(xml_add_new_child(xml_add_new_child(info.get(), "pindexs"), "index"), "name", "0");
    }
    if (verify && xml_value_text(info.get(), "oid-path")) {
      std::string safe;
      if (const char* names = xml_value_text(info.get(), "name-path")) {
        safe = without_index(names, index);
        const size_t last = safe.rfind('.');
        const size_t before = last == std::string::npos || last == 0 ? std::string::npos : safe.rfind('.', last - 1);
        if (before != std::string::npos) safe = safe.substr(before + 1);
      }
      values.emplace_back(".safepath", safe);
    }
  }
  if (!info) info.reset(xml_new());
  cgi_render_options options;
  options.xml_tree = info.get();
  const std::string text =
      cgi_render_text_with(session, user, "SNMP Info", "tools", "snmpinfo", {{"item", *oid}, {"is.config", "true"}},
                           "v8_tools.snmp.info", false, values, options);
  return send_text(c, keep_alive, text, "text/html");
}

bool cgi_tools_snmpjson(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  mibdb* db = mibdb_service();
  if (!db) return not_found(c, keep_alive);
  std::vector<std::string> oids;
  collect(body, "oid", oids);
  collect(query, "oid", oids);
  const std::string* cmd = cgi_field_find("cmd", query);
  const bool cvt = cmd && ::strcasecmp(cmd->c_str(), "cvt") == 0;
  xml_ptr data;
  if (cvt) {
    mibdb_client client(db);
    data.reset(xml_new());
    for (const std::string& o : oids) {
      xml_obj* row = xml_add_new_child(data.get(), "row");
      xml_add_value(row, "req", o.c_str());
      if (xml_ptr info = client.describe(o.c_str())) xml_add_child(row, "info", info.release());
    }
  } else if (!oids.empty()) {
    data = browse_tree(db, oids);
  }
  cgi_render_options options;
  options.xml_tree = data.get();
  options.no_xml = !data;
  const std::string text = cgi_render_text_with(session, user, "Tools: SNMP Javascript Notation", "tools", "snmpjson",
                                                {}, "v8_tools.snmp.json", false, {{".mode", cvt ? "cvt" : "tree"}},
                                                options);
  return send_text(c, keep_alive, text, "text/plain");
}
