#include "web/pages/status/status_data.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_escape.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/list_select.h"
#include "config/monitor_obj.h"
#include "config/store_load.h"
#include "config/tpl_list_store.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/status/status_rows_memo.h"
#include "web/ql_emitter.h"
#include "web/server/http_reply.h"
#include "web/server/access_refusal.h"

namespace {

constexpr size_t token_limit = 126;

// Calls `fn` with each decimal id of an id list, in order (tokens split at blanks, commas, CR, LF,
// tabs, semicolons and colons; a token read up to its first 126 characters).
template <class Fn>
void for_each_listed_id(const char* text, Fn&& fn) {
  if (!text) return;
  const char* p = text;
  while (*p) {
    const char* start = p;
    while (*p && !std::strchr(" ,\r\n\t;:", *p)) ++p;
    std::string token(start, std::min<size_t>(static_cast<size_t>(p - start), token_limit));
    if (*p) ++p;
    int64_t id = 0;
    if (!token.empty() && config_read_id_digits(token.c_str(), id)) fn(id);
  }
}

const std::string* first_field(const char* name, const cgi_fields& f) {
  for (const auto& [n, v] : f)
    if (::strcasecmp(n.c_str(), name) == 0) return &v;
  return nullptr;
}

// The first field of that name in the query, else in the posted body.
const std::string* request_field(const char* name, const cgi_fields& query, const cgi_fields& body) {
  const std::string* v = first_field(name, query);
  return v ? v : first_field(name, body);
}

bool is_true(const std::string* v) { return v && ::strcasecmp(v->c_str(), "true") == 0; }

// A request flag: the query's field says "true", else the posted one does.
bool request_flag(const char* name, const cgi_fields& query, const cgi_fields& body) {
  return is_true(first_field(name, query)) || is_true(first_field(name, body));
}

// A stored setting counts as set when "true" (any case) or beginning with "1".
bool setting_true(const xml_obj* settings, const char* name) {
  const char* v = settings ? xml_value_text(settings, name) : nullptr;
  return v && (::strcasecmp(v, "true") == 0 || v[0] == '1');
}

const char* setting_text(const xml_obj* settings, const char* name) {
  const char* v = settings ? xml_value_text(settings, name) : nullptr;
  return v && *v ? v : nullptr;
}

// Hide flags in the order of the count indexes.
constexpr const char* hide_names[5] = {"hideoffline", "hidelost", "hidedown", "hidewarn", "hideup"};
// The order in which the replies write them.
constexpr status_count_index hide_write_order[5] = {status_offline, status_up, status_warn, status_down, status_lost};

struct hide_flags {
  bool on[5] = {false, false, false, false, false};
};

hide_flags request_hide(const cgi_fields& query, const cgi_fields& body, bool nohide) {
  hide_flags h;
  if (nohide) return h;
  for (int i = 0; i < 5; ++i) h.on[i] = request_flag(hide_names[i], query, body);
  return h;
}

hide_flags settings_hide(const xml_obj* settings) {
  hide_flags h;
  for (int i = 0; i < 5; ++i) h.on[i] = setting_true(settings, hide_names[i]);
  return h;
}

const xml_obj* view_element(const xml_obj* vs, const char* group, const std::string& kind) {
  const xml_obj* ui = vs ? xml_find_child(vs, "ui") : nullptr;
  const xml_obj* g = ui ? xml_find_child(ui, group) : nullptr;
  return g ? xml_find_child(g, kind.c_str()) : nullptr;
}

// The view a preset names: its settings element and its column list.
struct view_choice {
  std::string preset;  // lower case: "detail", "noc", "groups" or other
  const xml_obj* settings = nullptr;
  const xml_obj* columns = nullptr;
  xml_ptr builtin;  // the groups view's fixed columns
};

view_choice choose_view(const xml_obj* vs, const std::string& preset_text) {
  view_choice v;
  v.preset = preset_text;
  for (char& ch : v.preset) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (v.preset == "detail" || v.preset == "noc") {
    v.settings = view_element(vs, "reports", v.preset);
    v.columns = view_element(vs, "cols", v.preset);
  } else if (v.preset == "groups") {
    v.settings = view_element(vs, "reports", "groups");
    v.builtin.reset(xml_new());
    xml_obj* a = xml_add_new_child(v.builtin.get(), "col");
    xml_add_value(a, "kind", "p");
    xml_add_value(a, "name", "Group Name");
    xml_add_value(a, "value", "name");
    xml_obj* b = xml_add_new_child(v.builtin.get(), "col");
    xml_add_value(b, "kind", "p");
    xml_add_value(b, "name", "");
    xml_add_value(b, "value", "grp.status.text");
    v.columns = v.builtin.get();
  }
  return v;
}

// One usable column element of a view: its parsed expression and the texts it was made from.
struct view_column {
  const xml_obj* element;
  std::string kind, value;  // value stripped for the x kind
};

// The column elements with a kind t, x or p and a value, each with its parsed expression.
std::vector<view_column> view_columns(const xml_obj* list, bool builtin,
                                      std::vector<std::unique_ptr<ql_column>>& parsed) {
  std::vector<view_column> out;
  for (const xml_item* it = list ? list->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const char* kind = xml_value_text(it->child, "kind");
    const char* value = xml_value_text(it->child, "value");
    if (!kind || !value || (::strcasecmp(kind, "t") != 0 && ::strcasecmp(kind, "x") != 0 && ::strcasecmp(kind, "p") != 0))
      continue;
    if (kind[0] == 'x')
      while (*value == '\\' || *value == '/') ++value;
    // The groups view's state column: "grp.status.text" is no alias, the state word is.
    const char* evaluated = builtin && std::strcmp(value, "grp.status.text") == 0 ? "state.text" : value;
    auto col = status_saved_column(kind, evaluated);
    if (!col) continue;
    parsed.push_back(std::move(col));
    out.push_back({it->child, kind, value});
  }
  return out;
}

void json_text(MemQ& out, const char* text) {
  out.append_byte('"');
  json_escape_string(out, text ? text : "");
  out.append_byte('"');
}

// A name that can stand as an XML element name.
bool xml_name_ok(const char* n) {
  if (!n || !(std::isalpha(static_cast<unsigned char>(*n)) || *n == '_')) return false;
  for (const char* p = n; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '-' && *p != '.') return false;
  return true;
}

void xml_element(MemQ& out, const char* name, const char* text) {
  out.append_byte('<');
  out.append_str(name);
  out.append_byte('>');
  xml_escape_text(out, text);
  out.append("</", 2);
  out.append_str(name);
  out.append_byte('>');
}

bool is_container(const config_obj* r) { return config_is_container_type(r->type_id()); }

// The "c" fields that hold column expressions: the posted ones when one of them begins with p, t
// or x, else the query's.
std::vector<const std::string*> expression_fields(const cgi_fields& query, const cgi_fields& body) {
  auto take = [](const cgi_fields& f) {
    std::vector<const std::string*> v;
    for (const auto& [n, val] : f)
      if (::strcasecmp(n.c_str(), "c") == 0 && !val.empty() && std::strchr("ptx", val[0])) v.push_back(&val);
    return v;
  };
  std::vector<const std::string*> v = take(body);
  return v.empty() ? take(query) : v;
}

// The kind of the rows and the id sets of a request.
struct selection {
  std::string kind;
  status_id_sets sets;
  bool any_q = false;
};

selection select_rows(const cgi_fields& query, const cgi_fields& body, const std::string* preset,
                      kx6_viewstate_obj* session) {
  selection s;
  const std::string* k = request_field("k", query, body);
  s.kind = k ? *k : preset && ::strcasecmp(preset->c_str(), "groups") == 0 ? "groups" : "monitors";
  for (const cgi_fields* f : {&query, &body})
    for (const auto& [n, v] : *f)
      if (::strcasecmp(n.c_str(), "q") == 0) {
        s.any_q = true;
        resolve_id_list(s.sets, s.kind.c_str(), v.c_str(), session);
      }
  return s;
}

bool may_read_get(const kx6_user_obj* user) {
  return user && (user->has_access("stats", 8) || user->has_access("monitors", 3));
}

// The records of the sets, sorted by the order text for the reader (tpl_object_list::sort), added in
// registry order (the order the sort leaves ties in).
void sorted_members(tpl_object_list& list, const config_obj_collection& registry, const status_id_sets& sets,
                    const char* order, const kx6_user_obj* reader) {
  // Sets much smaller than the registry (a device's monitors among thousands, or the groups view's
  // containers, none of them in the monitor registry) are looked up id by id: a lookup costs far
  // less than a visit of every record.
  if ((sets.rows.size() + sets.linked.size()) * 4 < registry.count()) {
    std::vector<const config_obj_collection::entry*> found;
    for (const auto* ids : {&sets.rows, &sets.linked})
      for (int64_t id : *ids)
        if (const config_obj_collection::entry* e = registry.entry_of(id))
          if (ids == &sets.rows || !sets.rows.count(id)) found.push_back(e);
    std::sort(found.begin(), found.end(), [](const auto* a, const auto* b) { return a->place < b->place; });
    for (const config_obj_collection::entry* e : found) list.add(e->record);
  } else {
    for (const config_obj_collection::entry& e : registry.entries())
      if (sets.rows.count(e.id) || sets.linked.count(e.id)) list.add(e.record);
  }
  list.sort(order, nullptr, reader);
}

// Adds a text with its length ("-" for none), so that no two lists of texts make one key.
void key_add(std::string& key, const std::string* v) {
  if (!v) {
    key += '-';
    return;
  }
  key += std::to_string(v->size());
  key += ':';
  key += *v;
}

// The columns whose texts follow nothing but the store, the monitors' states and the user's rights
// (the name, and the state word of `.mon.schedule` or the container's status): the detail page's
// own two. Any other expression may read a test's result or a time, which change with no version.
bool column_follows_version(const std::string& expression) {
  return expression == "p(\"name\")" || expression == "p(\"state.text\")";
}

// Adds a tree's names and texts, each with its length, elements bracketed.
void key_add_tree(std::string& key, const xml_obj* node) {
  for (const xml_item* it = node->first; it; it = it->next) {
    const size_t n = std::strlen(it->name);
    key += std::to_string(n);
    key += ':';
    key.append(it->name, n);
    if (it->is_element()) {
      key += '{';
      key_add_tree(key, it->child);
      key += '}';
    } else {
      const size_t t = std::strlen(it->text);
      key += std::to_string(t);
      key += '=';
      key.append(it->text, t);
    }
  }
}

// The fields besides "q" and "c" that a detail reply reads, by their place in the key; -1 for
// another field.
constexpr const char* detail_field_names[] = {"preset", "k", "nohide", "hideoffline", "hidelost",
                                              "hidedown", "hidewarn", "hideup"};
constexpr size_t detail_fields = std::size(detail_field_names);

int detail_field_index(const std::string& name) {
  switch (name.empty() ? 0 : name[0] | 0x20) {
    case 'p': case 'k': case 'n': case 'h': break;
    default: return -1;  // the page's own fields (sid, area, action, "_") at one comparison
  }
  for (size_t i = 0; i < detail_fields; ++i)
    if (::strcasecmp(name.c_str(), detail_field_names[i]) == 0) return static_cast<int>(i);
  return -1;
}

// The key under which the whole reply of a detail view request is kept, or empty when the reply
// may read what the memo's stamp does not follow: the session's own saved columns or any column
// but the two above, or an id list naming the session (its saved search may match on anything).
// Besides the store and the states, the reply reads the fields below, the session's detail view
// settings and the user's rights (the account's id, kind and access map; per-record rights are
// in the store). One pass over the fields: this runs at every request of a watched detail page.
std::string detail_reply_key(const cgi_fields& query, const cgi_fields& body, const std::string* preset,
                             const kx6_viewstate_obj* session, const xml_obj* vs, const kx6_user_obj* user) {
  if (!preset || ::strcasecmp(preset->c_str(), "detail") != 0 || !user) return {};
  if (const xml_obj* saved = view_element(vs, "cols", "detail"); saved && xml_count_elements(saved) > 0) return {};
  std::string key;
  key.reserve(256);
  key = "detail ";
  key += std::to_string(user->id());
  key += user->is_administrator() ? 'a' : '-';
  key += user->is_guest() ? 'g' : '-';
  for (unsigned i = 0; i < USER_ACCESS_AREAS; ++i) {
    const uint32_t mask = user->access_mask(i);
    key.append(reinterpret_cast<const char*>(&mask), sizeof mask);
  }
  // The columns are the posted expressions when there are any, else the query's (expression_fields).
  bool expressions[2] = {false, false}, followed[2] = {true, true};
  int side = 0;
  for (const cgi_fields* f : {&query, &body}) {
    const std::string* first[detail_fields] = {};
    std::string rest;  // the q and c fields in their order
    for (const auto& [n, v] : *f) {
      // Compared as the readers of the fields compare them (a name is read up to a NUL).
      if (::strcasecmp(n.c_str(), "q") == 0) {
        if (session) {
          bool names_session = false;
          for_each_listed_id(v.c_str(), [&](int64_t id) { names_session = names_session || id == session->id(); });
          if (names_session) return {};
        }
        rest += 'q';
        key_add(rest, &v);
      } else if (::strcasecmp(n.c_str(), "c") == 0) {
        if (!v.empty() && std::strchr("ptx", v[0])) {
          expressions[side] = true;
          followed[side] = followed[side] && column_follows_version(v);
        }
        rest += 'c';
        key_add(rest, &v);
      } else if (const int i = detail_field_index(n); i >= 0 && !first[i]) {
        first[i] = &v;
      }
    }
    key += '|';
    for (const std::string* v : first) key_add(key, v);
    key += rest;
    ++side;
  }
  if (!followed[expressions[1] ? 1 : 0]) return {};
  key += '/';
  if (const xml_obj* settings = view_element(vs, "reports", "detail")) key_add_tree(key, settings);
  return key;
}

// The key under which the whole reply of a groups view request is kept, or empty for another
// request. With the groups preset over containers the reply reads, besides the store and the
// monitors' states (the memo's stamp), only the fields below (not the page's own, such as its
// cache-busting "_"), the session's settings of the groups view and the user's view rights of
// containers and monitors: the key holds all of them, each text with its length.
std::string groups_reply_key(const cgi_fields& query, const cgi_fields& body, const std::string* preset,
                             const xml_obj* vs, const kx6_user_obj* user) {
  if (!preset || ::strcasecmp(preset->c_str(), "groups") != 0) return {};
  const std::string* k = request_field("k", query, body);
  if (k && ::strcasecmp(k->c_str(), "groups") != 0) return {};
  std::string key = "reply ";
  key += user && user->has_access("groups", 1) ? 'g' : '-';
  key += user && user->has_access("monitors", 1) ? 'm' : '-';
  auto add = [&key](const std::string* v) { key_add(key, v); };
  for (const char* name : {"preset", "k", "nohide", "hideoffline", "hidelost", "hidedown", "hidewarn", "hideup"}) {
    add(first_field(name, query));
    add(first_field(name, body));
  }
  for (const cgi_fields* f : {&query, &body})
    for (const auto& [n, v] : *f)
      if (::strcasecmp(n.c_str(), "q") == 0) {
        key += 'q';
        add(&v);
      }
  key += '/';
  if (const xml_obj* settings = view_element(vs, "reports", "groups")) key += xml_to_string(settings, "s", true, 0);
  return key;
}

// An account with every right but otherwise empty (no name, a digest no password gives, in no
// registry): it stands for the users of a kept groups view reply that may view containers and
// monitors, which is all of the user the reply reads.
config_ref viewing_account() {
  config_ref u(new kx6_user_obj(0, KX6_ADMIN_TYPEID));
  if (!u->attach_tree(xml_parse("<user><id>0</id><typeid>3899996</typeid><digest>00000000000000000000000000000000"
                                "</digest></user>"),
                      true))
    return nullptr;
  return u;
}

// The groups view's request asked again by the keeper (status_rows_memo.h): its fields, a copy of
// its session and its user, found again by id unless it may view both containers and monitors (the
// reply reads nothing else of either).
std::shared_ptr<const status_rows_renewal> groups_renewal(const cgi_fields& query, const cgi_fields& body,
                                                          const kx6_viewstate_obj* session, const kx6_user_obj* user) {
  if (!user || !session || !session->tree()) return nullptr;
  const bool viewer = user->has_access("groups", 1) && user->has_access("monitors", 1);
  const int64_t user_id = user->id(), session_id = session->id();
  const std::string tree = xml_to_string(session->tree(), "vs", true, 0);
  return std::make_shared<const status_rows_renewal>([query, body, viewer, user_id, session_id, tree] {
    config_ref u = viewer ? viewing_account() : cfg_users().find(user_id);
    auto* account = dynamic_cast<kx6_user_obj*>(u.get());
    if (!account) return;
    config_ref vs(new kx6_viewstate_obj(session_id));
    if (!vs->attach_tree(xml_parse(tree.c_str()), true)) return;
    std::string text;
    ajax_json_text(query, body, static_cast<kx6_viewstate_obj*>(vs.get()), account, text);
  });
}

}  // namespace

void status_warm_groups_view() {
  config_store_hold hold("groups view warm-up", false);
  config_ref account = viewing_account();
  if (!account) return;
  for (const char* tree : {"<vs></vs>", "<vs><ui><reports><groups/></reports></ui></vs>"}) {
    config_ref vs(new kx6_viewstate_obj(0));
    if (!vs->attach_tree(xml_parse(tree), true)) return;
    std::string text;
    ajax_json_text({{"preset", "groups"}, {"k", "groups"}}, {}, static_cast<kx6_viewstate_obj*>(vs.get()),
                   static_cast<kx6_user_obj*>(account.get()), text);
  }
}

bool ajax_read_allowed(const kx6_user_obj* user) {
  return user && (user->has_access("stats", 8) || user->has_access("monitors", 1) || user->has_access("groups", 8));
}

access_refusal ajax_read_refusal(const kx6_user_obj* user, const char* action) {
  return access_refusal_any(user, action, {{"stats", 8}, {"monitors", 1}, {"groups", 8}});
}

std::unique_ptr<ql_column> status_saved_column(const char* kind, const char* value) {
  MemQ expr;
  expr.append_byte(static_cast<uint8_t>(kind[0]));
  expr.append("(\"", 2);
  js_escape_string(expr, value);
  expr.append("\")", 2);
  if (::strcasecmp(kind, "t") == 0) expr.append_str(".ubbs2html()");
  auto col = std::make_unique<ql_column>();
  if (!col->set_query(expr.to_string().c_str())) return nullptr;
  return col;
}

std::string status_counts_in_words(kx6_group_obj* container) {
  // The states as the summary bar counts them, worst first. The monitors not tested are named by
  // why, in the words the device and monitor pages give them; only the rest read as "offline".
  const kx6_group_obj::judged_state j = kx6_group_obj::judge(container);
  const group_counts& c = j.members;
  if (c.total == 0) return "no monitors";
  const uint32_t held = c.maintenance + c.suspended + c.disabled;
  const std::pair<uint32_t, const char*> parts[] = {
      {c.lost, "lost"},           {c.down, "down"},           {c.warn, "warning"},
      {c.ok, "up"},               {c.maintenance, "in maintenance"}, {c.suspended, "suspended"},
      {c.disabled, "disabled"}, {c.offline > held ? c.offline - held : 0, "offline"}};
  std::string out = std::to_string(c.total) + (c.total == 1 ? " monitor" : " monitors");
  const char* sep = ": ";
  for (const auto& [count, word] : parts)
    if (count) {
      out += sep + std::to_string(count) + " " + word;
      sep = ", ";
    }
  return out;
}

void status_write_cells(MemQ& out, config_obj* record, kx6_user_obj* user,
                        const std::vector<std::unique_ptr<ql_column>>& columns, MemQ& cell, size_t fixed_column,
                        const char* fixed_text) {
  kx6_group_obj* container = is_container(record) ? config_as_group(record) : nullptr;
  // One buffer for every cell of the row: a cell's text is read out of its queue, escaped and let go.
  thread_local std::string text;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) out.append_byte(',');
    cell.free_blocks();
    if (i == fixed_column && fixed_text) cell.append_str(fixed_text);
    else columns[i]->render(record, user, cell);
    const uint32_t n = cell.count();
    text.resize(n);
    if (n) cell.peek(text.data(), n, 0);
    // A group's or device's result is its status summary, which is written for programs.
    if (container && text.rfind("severity: ", 0) == 0) text = status_counts_in_words(container);
    json_text(out, text.empty() ? "null" : text.c_str());
  }
}

status_count_index status_count_of(int code) {
  switch (code) {
    case 0: return status_lost;
    case 1: return status_down;
    case 2: return status_warn;
    case 6: return status_up;
    default: return status_offline;
  }
}

bool status_counts_every_monitor(const kx6_group_obj* container) {
  return container && container->type_id() == config_typeid::root_group;
}

std::unordered_set<int64_t> status_member_monitor_ids(kx6_group_obj* container) {
  const kx6_group_obj::judged_state j = kx6_group_obj::judge(container);
  return std::unordered_set<int64_t>(j.member_ids.begin(), j.member_ids.end());
}

void list_add_collection_ids(std::unordered_set<int64_t>& set, const config_obj_collection& collection) {
  for (const config_obj_collection::entry& e : collection.entries()) set.insert(e.id);
}

void resolve_id_list(status_id_sets& sets, const char* kind, const char* text, kx6_viewstate_obj* session) {
  const bool groups = kind && ::strcasecmp(kind, "groups") == 0;
  for_each_listed_id(text, [&](int64_t id) {
    if (sets.rows.count(id)) return;
    if (config_ref c = cfg_containers().find(id)) {
      if (groups) {
        sets.rows.insert(id);
      } else if (kx6_group_obj* g = config_as_group(c.get())) {
        // The rows are the children its state is judged from (kx6_group_obj::judge): a subnet's,
        // a SmartGroup's and "All Managed Devices"' computed members (monitors or devices), not
        // only the children stored with it.
        if (g->effective_children_are_own()) {
          list_add_collection_ids(sets.rows, g->children());
        } else {
          for (config_obj* child : g->list_effective_children(0)) sets.rows.insert(child->id());
        }
        list_add_collection_ids(sets.linked, g->dependencies());
      }
      return;
    }
    if (groups) return;
    if (session && id == session->id()) {
      const xml_obj* vs = session->tree();
      const xml_obj* criteria =
          ::strcasecmp(kind ? kind : "", "filter") == 0 ? xml_find_child(vs, "object") : xml_find_path(vs, "ui/search", nullptr, nullptr, false);
      tpl_list_store scratch;
      if (tpl_object_list* l = list_select_by_constraints(&scratch, criteria)) l->add_ids_to_set(sets.rows);
      return;
    }
    if (cfg_monitors().contains(id)) sets.rows.insert(id);
  });
}

// ---- ajax/json ----

bool ajax_json_text(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user,
                    std::string& text) {
  if (!ajax_read_allowed(user)) return false;
  // The rows, their sort and the summary read each container's state more than once.
  const group_status_memo statuses;
  const xml_obj* vs = session ? session->tree() : nullptr;
  const std::string* preset = request_field("preset", query, body);
  static constexpr std::string_view head = "{\"AJAXHeader\":{\"Type\":\"text/json\",\"Version\":\"1.0\",\"UTC\":";
  const std::string now = std::to_string(static_cast<int64_t>(std::time(nullptr)));
  // The whole reply of the groups view and of a device's detail but its time is kept (see
  // groups_reply_key and detail_reply_key).
  std::string reply_key;
  status_rows_stamp reply_stamp;
  if (status_rows_memo_enabled()) {
    reply_key = groups_reply_key(query, body, preset, vs, user);
    if (reply_key.empty()) reply_key = detail_reply_key(query, body, preset, session, vs, user);
  }
  // One request works a reply out at a time (status_rows_flight); the others take its rows.
  std::optional<status_rows_flight> flight;
  if (!reply_key.empty()) {
    reply_stamp = status_rows_stamp_now();
    std::shared_ptr<const status_kept_rows> kept = status_rows_find(reply_key, reply_stamp);
    if (!kept) kept = flight.emplace(reply_key, reply_stamp).rows();
    if (kept) {
      text.reserve(head.size() + now.size() + kept->front().text.size());
      text.assign(head).append(now).append(kept->front().text);
      return true;
    }
  }
  MemQ out(16368);
  out.append(head);
  out.append(now);
  const size_t after_time = out.count();
  out.append_byte('}');

  selection sel = select_rows(query, body, preset, session);
  const bool nohide = request_flag("nohide", query, body);
  hide_flags hide = request_hide(query, body, nohide);
  if (!sel.any_q) {
    if (::strcasecmp(sel.kind.c_str(), "groups") == 0) list_add_collection_ids(sel.sets.rows, cfg_containers());
    else if (::strcasecmp(sel.kind.c_str(), "monitors") == 0) list_add_collection_ids(sel.sets.rows, cfg_monitors());
  }

  std::vector<std::unique_ptr<ql_column>> columns;
  // The groups view's state column: for a container the word of the status this request computes
  // (what p("state.text") would compute again, member by member, for every row).
  size_t state_column = SIZE_MAX;
  out.append_str(",\"Disp\":{");
  bool member = false;
  auto next_member = [&] {
    if (member) out.append_byte(',');
    member = true;
  };
  const xml_obj* hide_settings = nullptr;
  bool columns_written = false;  // the view's own list was written, even when none of it was usable
  bool builtin_columns = false;  // the groups view's fixed columns
  if (preset) {
    view_choice view = choose_view(vs, *preset);
    hide_settings = nohide ? nullptr : view.settings;
    const char* refresh = setting_text(view.settings, "refresh");
    const char* sound = setting_text(view.settings, "sound");
    next_member();
    out.append_str("\"Refresh\":");
    json_text(out, refresh ? refresh : "1");
    out.append_str(",\"Sound\":");
    json_text(out, sound ? sound : "0");
    out.append_str(",\"Type\":");
    json_text(out, preset->empty() ? "null" : preset->c_str());
    if (view.preset == "noc") {
      const char* h = setting_text(hide_settings, "height");
      const char* hu = setting_text(hide_settings, "heightunit");
      const char* w = setting_text(hide_settings, "width");
      const char* wu = setting_text(hide_settings, "widthunit");
      if (!h || !hu) h = "100", hu = "px";
      if (!w || !wu) w = "25", wu = "%";
      out.append_str(",\"Dimensions\":{\"boxheight\":");
      json_text(out, h);
      out.append_str(",\"boxheightunit\":");
      json_text(out, hu);
      out.append_str(",\"boxwidth\":");
      json_text(out, w);
      out.append_str(",\"boxwidthunit\":");
      json_text(out, wu);
      out.append_byte('}');
    }
    std::vector<view_column> cols = view_columns(view.columns, view.builtin != nullptr, columns);
    if (view.columns && xml_count_elements(view.columns) > 0) {
      out.append_str(",\"Columns\":[");
      for (size_t i = 0; i < cols.size(); ++i) {
        if (view.builtin && cols[i].value == "grp.status.text") state_column = i;
        if (i) out.append_byte(',');
        out.append_str("{\"c\":\"");
        json_escape_string(out, cols[i].kind.c_str());
        out.append("(\\\"", 3);
        json_escape_string(out, cols[i].value.c_str());
        out.append("\\\")\"", 4);
        for (const xml_item* it = cols[i].element->first; it; it = it->next) {
          if (it->is_element()) continue;
          out.append_byte(',');
          json_text(out, it->name);
          out.append(": ", 2);
          json_text(out, it->text);
        }
        out.append_byte('}');
      }
      out.append_byte(']');
      member = true;
      columns_written = true;
      builtin_columns = view.builtin != nullptr;
    } else {
      columns.clear();
    }
  }
  if (!columns_written) {
    next_member();
    out.append_str("\"Columns\":[");
    bool first = true;
    for (const std::string* f : expression_fields(query, body)) {
      auto col = std::make_unique<ql_column>();
      if (!col->set_query(f->c_str())) continue;
      columns.push_back(std::move(col));
      if (!first) out.append_byte(',');
      first = false;
      const size_t open = f->find('(');
      const size_t close = f->rfind(')');
      const std::string inner =
          open != std::string::npos && close != std::string::npos && close > open ? f->substr(open + 1, close - open - 1) : "";
      out.append_str("{\"kind\":");
      json_text(out, f->substr(0, 1).c_str());
      out.append_str(", \"value\":");
      json_text(out, inner.c_str());
      out.append_byte('}');
    }
    out.append_byte(']');
  }
  if (hide_settings) hide = settings_hide(hide_settings);
  next_member();
  out.append_str("\"Hide\":{");
  for (int i = 0; i < 5; ++i) {
    const status_count_index k = hide_write_order[i];
    if (i) out.append_byte(',');
    out.append_byte('"');
    out.append_str(hide_names[k]);
    out.append_str(hide.on[k] ? "\":true" : "\":false");
  }
  out.append_str("}}");

  // The rows: monitors worst first, then the containers.
  out.append_str(",\"rs\":[");
  uint32_t counts[5] = {0, 0, 0, 0, 0};
  bool first_row = true;
  ql_block_cache cell_blocks(4080);
  MemQ cell(4080, &cell_blocks);
  auto write_row = [&](MemQ& to, config_obj* r, const char* rel, int s, bool container) {
    to.append_str("{\"r\":{\"id\":");
    to.append(std::to_string(r->id()));
    to.append_str(",\"rel\":\"");
    to.append_str(rel);
    to.append_str("\",\"s\":");
    to.append(std::to_string(s));
    to.append_str("},\"v\":[");
    const char* state_word = nullptr;
    if (container && state_column != SIZE_MAX) {
      static const char* const words[5] = {"offline", "lost", "down", "warn", "up"};
      state_word = words[status_count_of(s)];
    }
    status_write_cells(to, r, user, columns, cell, state_column, state_word);
    to.append_str("]}");
  };
  auto next_row = [&] {
    if (!first_row) out.append_byte(',');
    first_row = false;
  };
  {
    tpl_object_list monitors;
    sorted_members(monitors, cfg_monitors(), sel.sets, "{d} .mon.severity, .mon.nv/ui/name",
                   kx6_user_obj::withheld_reader(user));
    for (size_t i = 0; i < monitors.count(); ++i) {
      auto* m = dynamic_cast<kx6_monitor_obj*>(monitors.at(i));
      if (!m) continue;
      const int s = static_cast<int>(m->state_order());
      const status_count_index k = status_count_of(s);
      ++counts[k];
      if (hide.on[k]) continue;
      const bool in_linked = sel.sets.linked.count(m->id()) != 0;
      const bool in_rows = sel.sets.rows.count(m->id()) != 0;
      static const char* const rels[4] = {"", "m", "d", "dm"};
      next_row();
      write_row(out, m, rels[(in_linked ? 2 : 0) | (in_rows ? 1 : 0)], s, false);
    }
  }
  {
    // The containers asked for, in the registry's order (the order the sort leaves ties in).
    std::vector<config_obj*> asked;
    const config_obj_collection& registry = cfg_containers();
    if ((sel.sets.rows.size() + sel.sets.linked.size()) * 4 < registry.count()) {
      // A few ids (a device's monitors) are looked up one by one, in the registry's order still.
      std::vector<const config_obj_collection::entry*> found;
      for (const auto* ids : {&sel.sets.rows, &sel.sets.linked})
        for (int64_t id : *ids)
          if (const config_obj_collection::entry* e = registry.entry_of(id))
            if ((ids == &sel.sets.rows || !sel.sets.rows.count(id)) && is_container(e->record)) found.push_back(e);
      std::sort(found.begin(), found.end(), [](const auto* a, const auto* b) { return a->place < b->place; });
      for (const config_obj_collection::entry* e : found) asked.push_back(e->record);
    } else {
      for (const config_obj_collection::entry& e : registry.entries())
        if ((sel.sets.rows.count(e.id) || sel.sets.linked.count(e.id)) && is_container(e.record))
          asked.push_back(e.record);
    }
    // Containers worst first by the status this request computes (one visit set for the sort and
    // the codes, so they agree), then by kind and name.
    auto work_out = [&] {
      auto rows = std::make_shared<status_kept_rows>();
      group_visit_set visit;
      tpl_object_list containers;
      for (config_obj* r : asked) containers.add(r);
      // Kept apart by whether the user may view containers (the key below), so sorted as it reads
      // their names.
      containers.sort("{d} .grp.severity.both, {d} .grp.sortn, .grp.nv/ui/name", &visit,
                      user && !user->has_access("groups", USER_RIGHT_VIEW) ? user : nullptr);
      rows->reserve(containers.count());
      MemQ row(512);
      for (size_t i = 0; i < containers.count(); ++i) {
        config_obj* g = containers.at(i);
        const int s = kx6_group_obj::judged_order(config_as_group(g));
        row.free_blocks();
        write_row(row, g, g->type_id() == config_typeid::device ? "o" : "g", s, true);
        rows->push_back({s, row.read_string()});
      }
      return rows;
    };
    std::shared_ptr<const status_kept_rows> rows;
    // The built-in columns read the name (or the id without the view right) and the state word:
    // nothing but the store, the monitors' states and that right, which the memo's stamp and key
    // cover. A view's own columns may read anything, so their rows are worked out every time.
    if (builtin_columns && status_rows_memo_enabled()) {
      std::string key(user && user->has_access("groups", 1) ? "v" : "-");
      key.reserve(1 + asked.size() * sizeof(int64_t));
      for (config_obj* r : asked) {
        const int64_t id = r->id();
        key.append(reinterpret_cast<const char*>(&id), sizeof id);
      }
      const status_rows_stamp stamp = status_rows_stamp_now();
      rows = status_rows_find(key, stamp);
      if (!rows) {
        auto fresh = work_out();
        // Kept only when nothing changed while they were worked out.
        if (status_rows_stamp_now() == stamp) status_rows_keep(key, stamp, fresh);
        rows = std::move(fresh);
      }
    } else {
      rows = work_out();
    }
    for (const status_kept_row& r : *rows) {
      const status_count_index k = status_count_of(r.status);
      ++counts[k];
      if (hide.on[k]) continue;
      next_row();
      out.append(r.text);
    }
  }
  out.append_str("],\"Summary\":{\"offline\":");
  out.append(std::to_string(counts[status_offline]));
  out.append_str(",\"lost\":");
  out.append(std::to_string(counts[status_lost]));
  out.append_str(",\"down\":");
  out.append(std::to_string(counts[status_down]));
  out.append_str(",\"warn\":");
  out.append(std::to_string(counts[status_warn]));
  out.append_str(",\"up\":");
  out.append(std::to_string(counts[status_up]));
  out.append_str("}}");
  text = out.read_string();
  if (flight) {
    flight->keep(std::make_shared<const status_kept_rows>(status_kept_rows{{0, text.substr(after_time)}}));
    if (reply_key.rfind("reply ", 0) == 0) status_rows_renew_with(reply_key, [&] { return groups_renewal(query, body, session, user); });
  }
  return true;
}

// ---- ajax/get ----

namespace {

// The severity of a row of the XML set.
int set_severity(config_obj* r) {
  const char* key = nullptr;
  if (r->type_id() < 1000000) {
    key = ".mon.severity";
  } else {
    switch (r->type_id()) {
      case 3899961: case 3899968: case 3899969: case 3899971: case 3899972:
      case 3899973: case 3899979: case 3899997: case 3899998: key = ".grp.severity.both"; break;
      default: return 8;
    }
  }
  sz_ptr v;
  int64_t n = 0;
  if (!r->get_property(key, v) || !v || !config_read_id_digits(v.get(), n)) return 8;
  return static_cast<int>(n);
}

}  // namespace

bool ajax_get_text(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user,
                   std::string& text) {
  if (!may_read_get(user)) return false;
  const group_status_memo statuses;
  const xml_obj* vs = session ? session->tree() : nullptr;
  MemQ out(16368);
  out.append_str("<?xml version=\"1.0\"?>\r\n<set utc=\"");
  out.append(std::to_string(static_cast<int64_t>(std::time(nullptr))));
  out.append_str("\">");

  const std::string* preset = request_field("preset", query, body);
  selection sel = select_rows(query, body, preset, session);
  const bool groups = ::strcasecmp(sel.kind.c_str(), "groups") == 0;
  if (!sel.any_q) list_add_collection_ids(sel.sets.rows, groups ? cfg_containers() : cfg_monitors());
  const bool nohide = request_flag("nohide", query, body);
  hide_flags hide = request_hide(query, body, nohide);

  std::vector<std::unique_ptr<ql_column>> columns;
  bool hide_written = false;
  auto write_hide = [&] {
    for (status_count_index k : hide_write_order)
      if (hide.on[k]) xml_element(out, hide_names[k], "true");
  };
  if (preset) {
    view_choice view = choose_view(vs, *preset);
    const xml_obj* settings = nohide ? nullptr : view.settings;
    const xml_obj* list = view.preset == "groups" && nohide ? nullptr : view.columns;
    out.append_str("<disp>");
    for (const view_column& col : view_columns(list, view.builtin != nullptr, columns)) {
      out.append_str("<c>");
      for (const xml_item* it = col.element->first; it; it = it->next)
        if (!it->is_element() && xml_name_ok(it->name)) xml_element(out, it->name, it->text);
      out.append_str("</c>");
    }
    if (const char* r = setting_text(settings, "refresh")) xml_element(out, "refresh", r);
    if (const char* s = setting_text(settings, "sound")) xml_element(out, "sound", s);
    if (view.preset == "noc") {
      const char* h = setting_text(settings, "height");
      const char* hu = setting_text(settings, "heightunit");
      const char* w = setting_text(settings, "width");
      const char* wu = setting_text(settings, "widthunit");
      if (!h || !hu) h = "100", hu = "px";
      if (!w || !wu) w = "25", wu = "%";
      xml_element(out, "boxheight", h);
      xml_element(out, "boxheightunit", hu);
      xml_element(out, "boxwidth", w);
      xml_element(out, "boxwidthunit", wu);
    }
    if (settings) {
      hide = settings_hide(settings);
      write_hide();
      hide_written = true;
    }
    out.append_str("</disp>");
  } else {
    for (const cgi_fields* f : {&query, &body})
      for (const auto& [n, v] : *f) {
        if (::strcasecmp(n.c_str(), "c") != 0) continue;
        auto col = std::make_unique<ql_column>();
        if (col->set_query(v.c_str())) columns.push_back(std::move(col));
      }
  }
  if (!hide_written) write_hide();

  uint32_t counts[5] = {0, 0, 0, 0, 0};
  if (user->can(groups ? "groups" : "monitors", "list")) {
    tpl_object_list list;
    sorted_members(list, groups ? cfg_containers() : cfg_monitors(), sel.sets,
                   groups ? "{d} .grp.severity.both, {-} .grp.type, .grp.nv/ui/name" : "{d} .mon.severity, .mon.nv/ui/name",
                   kx6_user_obj::withheld_reader(user));
    ql_block_cache cell_blocks(4080);
    MemQ cell(4080, &cell_blocks);
    const int64_t root = cfg_root_group_id().load();
    for (size_t i = 0; i < list.count(); ++i) {
      config_obj* r = list.at(i);
      const int s = set_severity(r);
      const status_count_index k = status_count_of(s);
      ++counts[k];
      if (hide.on[k]) continue;
      out.append_str("<r n=\"");
      out.append(std::to_string(r->id()));
      out.append_byte('"');
      if (is_container(r)) {
        out.append_str(r->id() == root ? " rel=\"r\"" : " rel=\"n\"");
      } else if (r->type_id() < 1000000) {
        out.append_str(" rel=\"");
        if (sel.sets.rows.count(r->id())) out.append_byte('m');
        if (sel.sets.linked.count(r->id())) out.append_byte('d');
        out.append_byte('"');
      }
      out.append_str(" s=\"");
      out.append(std::to_string(s));
      out.append_str("\">");
      for (const auto& col : columns) {
        cell.free_blocks();
        col->render(r, user, cell);
        const std::string t = cell.read_string();
        xml_element(out, "c", t.c_str());
      }
      out.append_str("</r>");
    }
  }
  out.append_str("<summary offline=\"");
  out.append(std::to_string(counts[status_offline]));
  out.append_str("\" lost=\"");
  out.append(std::to_string(counts[status_lost]));
  out.append_str("\" down=\"");
  out.append(std::to_string(counts[status_down]));
  out.append_str("\" warn=\"");
  out.append(std::to_string(counts[status_warn]));
  out.append_str("\" up=\"");
  out.append(std::to_string(counts[status_up]));
  out.append_str("\"/></set>");
  text = out.read_string();
  return true;
}

bool ajax_get_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  std::string text;
  bool allowed;
  access_refusal refusal;
  {
    config_lock_guard guard("ajax get");
    guard.lock_read();
    allowed = ajax_get_text(query, body, session, user, text);
    if (!allowed) refusal = access_refusal_any(user, "get", {{"stats", 8}, {"monitors", 3}});
    guard.unlock();
  }
  if (!allowed) return access_refuse(c, request, keep_alive, refusal, access_reply::head);
  MemQ out(16368);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/xml", false, true, nullptr);
}
