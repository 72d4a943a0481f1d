#include "web/pages/smartgroups/list_search.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "base/strutil.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/text_escape.h"
#include "config/viewstate_obj.h"
#include "web/pages/devices/container_tools.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"

namespace {

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

xml_obj* add_constraint(xml_obj* list, const char* name, const char* mode) {
  xml_obj* c = xml_add_new_child(list, name);
  xml_add_value(c, "mode", mode);
  return c;
}

void add_regex_rule(xml_obj* list, const char* name, const char* column, const std::string& pattern) {
  xml_obj* c = add_constraint(list, name, "5");
  if (column) xml_add_value(c, "name", column);
  xml_add_value(c, "regex", pattern.c_str());
}

// "\i" or "^" (a dotted IPv4 address), the text with each "." that no "*", "+" or "?" follows
// escaped, and "$" for an address.
std::string address_pattern(const std::string& text) {
  const bool ip = is_ipv4_address(text.c_str());
  std::string p = ip ? "^" : "\\i";
  for (size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '.' && next != '*' && next != '+' && next != '?') p += '\\';
    p += text[i];
  }
  if (ip) p += '$';
  return p;
}

void tag_rules(xml_obj* list, const std::string& text) {
  const size_t eq = text.find('=');
  std::string name = eq == std::string::npos ? trimmed(text) : text.substr(0, eq);
  std::string value = eq == std::string::npos ? "" : trimmed(text.substr(eq + 1));
  bool negate = false;
  if (eq != std::string::npos) {
    if (!name.empty() && name.back() == '!') {
      name.pop_back();
      negate = !value.empty();
    }
    name = trimmed(name);
  }
  xml_obj* u0 = add_constraint(list, "u0", "7");
  xml_add_value(u0, "tagname", name.c_str());
  if (!negate) {
    if (!value.empty()) xml_add_value(u0, "regex", ("\\i" + value).c_str());
    return;
  }
  xml_obj* u1 = add_constraint(list, "u1", "6");
  xml_add_value(u1, "tagname", name.c_str());
  xml_add_value(u1, "regex", ("\\i" + value).c_str());
}

// The title of a quick search: one of these, the choice (all_fields for "all"), "[", the text, "]".
constexpr const char* results_devices = "Search Results: Devices, ";
constexpr const char* results_monitors = "Search Results: Monitors, ";
constexpr const char* all_fields = "Multiple Fields";

const char* const search_choices[] = {"name", "device_name", "tag", "address", "id", "group",
                                      "type", "contact", "status", "all"};

}  // namespace

bool quicksearch_typed(const xml_obj* search, std::string& text, std::string& by) {
  if (!search || ::strcasecmp(xml_get_text(search, "qf", ""), "true") != 0) return false;
  const std::string title = xml_get_text(search, "name", "");
  std::string rest;
  for (const char* head : {results_devices, results_monitors})
    if (title.rfind(head, 0) == 0) rest = title.substr(std::strlen(head));
  // The choice is one of the fixed words, so the first "[" opens the text, which may hold any.
  const size_t open = rest.find('[');
  if (open == std::string::npos || rest.back() != ']') return false;
  by = rest.substr(0, open) == all_fields ? "all" : rest.substr(0, open);
  text = rest.substr(open + 1, rest.size() - open - 2);
  return true;
}

xml_ptr quicksearch_criteria(const std::string& text_in, const std::string& devices_in, const std::string& by_in,
                             const cgi_fields& ids) {
  std::string by = "name";
  for (const char* choice : search_choices)
    if (::strcasecmp(by_in.c_str(), choice) == 0) by = choice;
  const bool group = by == "group";
  const std::string text = group ? "Selected" : text_in;
  if (text.empty()) return nullptr;
  const bool devices = ::strcasecmp(devices_in.c_str(), "true") == 0;

  xml_ptr tree(xml_new());
  xml_obj* list = xml_add_new_child(tree.get(), "constraints");
  xml_add_value(tree.get(), "start", "empty");
  xml_add_value(tree.get(), "devices", devices_in.empty() ? "false" : devices_in.c_str());
  xml_add_value(tree.get(), "qf", "true");
  const std::string title =
      std::string(devices ? results_devices : results_monitors) + (by == "all" ? all_fields : by) + "[" + text + "]";
  xml_add_value(tree.get(), "name", title.c_str());

  if (group) {
    unsigned n = 0;
    for (int64_t id : container_posted_ids(ids, "id")) {
      xml_obj* c = add_constraint(list, ("u" + std::to_string(n++)).c_str(), "1");
      xml_add_value(c, "id", std::to_string(id).c_str());
    }
    return tree;
  }
  if (by == "tag") {
    tag_rules(list, text);
    return tree;
  }
  const bool all = by == "all";
  const std::string pattern = by == "id" ? "^" + text + "$" : "\\i" + text;
  if (all || by == "name") add_regex_rule(list, "u0", devices ? "mon.parent.name" : "name", pattern);
  if (all || by == "contact") add_regex_rule(list, "u1", "device.contact", pattern);
  if (all || by == "address") {
    add_regex_rule(list, "u2", "nv/addr", pattern);
    add_regex_rule(list, "u3", "nv/target", pattern);
  }
  if (all || by == "id") add_regex_rule(list, "u4", devices ? "device.id" : "id", pattern);
  if (all || by == "type") add_regex_rule(list, "u5", devices ? "device.type" : "type", pattern);
  if (all || by == "status") add_regex_rule(list, "u6", devices ? "device.state.text" : "state.text", pattern);
  // u7 and u8 name no column: they select nothing (which columns they should test is open).
  if (all || by == "id") {
    std::string digits;
    for (char ch : text)
      if (std::isdigit(static_cast<unsigned char>(ch))) digits += ch;
    add_regex_rule(list, "u7", nullptr, "^" + digits + "$");
  }
  if (all || by == "address") add_regex_rule(list, "u8", nullptr, address_pattern(text));
  if (all || by == "device_name") add_regex_rule(list, "u9", ".mon.parent.nv/ui/name", pattern);
  return tree;
}

namespace {

xml_obj* view_state(kx6_viewstate_obj* session) {
  if (!session->tree()) session->attach_tree(xml_new(), true);
  return session->tree();
}

}  // namespace

bool cgi_filters_load(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj*) {
  const std::string* id_text = cgi_field_find_either("id", query, body);
  const std::string* from = cgi_field_find("from", query);
  int64_t id = 0;
  if (id_text && container_digits_id(*id_text, id)) {
    config_lock_guard guard("filters load");
    guard.lock_write_sessions();  // the session's view state alone
    if (config_ref record = cfg_containers().find(id)) {
      xml_obj* vs = view_state(session);
      xml_obj* ui = xml_make_path(vs, "ui");
      xml_obj* search = xml_find_child(ui, "search");
      if (search) xml_clear(search);
      else search = xml_add_new_child(ui, "search");
      const xml_obj* tree = record->tree();
      if (const xml_value* start = tree ? xml_find_value(tree, "start") : nullptr) xml_add_value(search, "start", start->text);
      if (const char* name = tree ? xml_get_text(tree, "nv/ui/name", nullptr) : nullptr) xml_add_value(search, "name", name);
      if (const xml_obj* constraints = tree ? xml_find_child(tree, "constraints") : nullptr)
        xml_add_child(search, "constraints", xml_clone(constraints));
      xml_set_value_at_path(vs, "ui/lists/monitors/filter", "true");
    }
    guard.unlock_sessions_only();
  }
  if (from && ::strcasecmp(from->c_str(), "sublist") == 0)
    return cgi_redirect_action(c, request, keep_alive, "monitors", "sublist");
  if (from && ::strcasecmp(from->c_str(), "filters") == 0)
    return cgi_redirect_action(c, request, keep_alive, "filters", "list");
  return cgi_redirect_action(c, request, keep_alive, "monitors", "list");
}

bool cgi_filters_quickload(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                           const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj*) {
  auto field = [&](const char* name) {
    const std::string* v = cgi_field_find_either(name, query, body);
    return v ? *v : std::string();
  };
  const std::string* from = cgi_field_find_either("from", query, body);
  const bool credlist = cgi_field_bool("credlist", query, false) || cgi_field_bool("credlist", body, false);
  xml_ptr criteria = quicksearch_criteria(trimmed(field("qfkey")), field("qfdev"), field("by"), body);
  if (criteria) {
    config_lock_guard guard("filters quickload");
    guard.lock_write_sessions();  // the session's view state alone
    xml_obj* ui = xml_make_path(view_state(session), "ui");
    xml_free_children(ui, "search");
    xml_add_child(ui, "search", criteria.release());
    xml_set_value_at_path(session->tree(), "ui/lists/monitors/filter", "true");
    guard.unlock_sessions_only();
  }
  if (!from) return http_write_reply_head(c, 200, "ok", keep_alive, nullptr, 0) && keep_alive;
  const bool filters = ::strcasecmp(from->c_str(), "filters") == 0;
  const bool sublist = ::strcasecmp(from->c_str(), "sublist") == 0;
  return cgi_redirect_action(c, request, keep_alive, filters ? "filters" : "monitors", sublist ? "sublist" : "list",
                             credlist ? "credlist=true&" : nullptr);
}

bool cgi_monitors_scan2(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields&,
                        kx6_viewstate_obj*, kx6_user_obj*) {
  return cgi_redirect_action(c, request, keep_alive, "devices", "scanlist");
}

bool cgi_monitors_scanfwd(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                          const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj*) {
  const std::string* scanid = cgi_field_find_either("scanid", query, body);
  const std::string* createdate = cgi_field_find_either("createdate", query, body);
  config_lock_guard guard("monitors scanfwd");
  guard.lock_write_sessions();  // the session's view state alone
  xml_obj* vs = view_state(session);
  xml_obj* ui = xml_make_path(vs, "ui");
  xml_obj* search = xml_find_child(ui, "search");
  if (search) xml_clear(search);
  else search = xml_add_new_child(ui, "search");
  xml_obj* list = xml_add_new_child(search, "constraints");
  const std::string* text = scanid ? scanid : createdate;
  if (text) {
    sz_ptr escaped = regex_escape_text(text->c_str());
    xml_obj* rule = add_constraint(list, "constraint", "7");
    xml_add_value(rule, "tagname", scanid ? "scanid" : "createdate");
    xml_add_value(rule, "regex", ("^" + std::string(escaped ? escaped.get() : text->c_str()) + "$").c_str());
  }
  xml_set_value_at_path(vs, "ui/lists/monitors/filter", "true");
  xml_free_children(vs, "once");
  guard.unlock_sessions_only();
  return cgi_redirect_action(c, request, keep_alive, "monitors", "list");
}
