/*
 * Turns container records into the JSON nodes of the group tree and wraps them in the script that
 * answers ajax/gettree. A request takes the read hold, checks the user's right and asks for a kept
 * text; on a miss the script is worked out anew, first the nodes the browser posted, then the path
 * from the top down to the object in view. Both go through one node routine, which adds a single
 * level of children. One visit set is passed through the writers for the whole reply. The kept
 * texts outlive a request and have a mutex of their own.
 */
#include "web/pages/devices/group_tree.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_set>

#include "base/json_escape.h"
#include "base/memq.h"
#include "config/user_obj.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/tpl_list_store.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "web/pages/status/status_data.h"
#include "web/pages/status/status_rows_memo.h"
#include "web/server/http_reply.h"
#include "web/server/access_refusal.h"

namespace {

constexpr const char* child_order = "{d} .grp.sortn, .grp.nv/ui/name";

// Decides whether a closed node is marked "more". Members (dependencies) count as well as
// children, unlike in group_tree_has_child_containers, and a record that is no group has neither.
bool has_child_or_member_container(config_obj* record) {
  kx6_group_obj* g = config_as_group(record);
  if (!g) return false;
  if (g->effective_children_are_own()) {
    // The collections' own entries, as collect_container_ids reads them, to the first container.
    const auto any = [](const config_obj_collection& c) {
      for (const config_obj_collection::entry& e : c.entries())
        if (config_is_container_type(e.type_id)) return true;
      return false;
    };
    return any(g->children()) || any(g->dependencies());
  }
  // The children in effect are not the group's own here, so reading its collections would not do
  // and the full id sets are collected.
  config_id_set children, members;
  g->collect_container_ids(children, members);
  return !children.empty() || !members.empty();
}

// {"id":"<id>","ico":"<key>","lbl":"<name>"
void node_head(MemQ& out, const char* id, config_obj* container, group_visit_set& visit, const kx6_user_obj* reader) {
  // The object is left open: the caller adds the type and the closing brace. The id is escaped
  // because it can be a posted value, passed on as it came.
  out.append_str("{\"id\":\"");
  json_escape_string(out, id);
  out.append_str("\",\"ico\":\"");
  group_tree_status_key(out, container, visit);
  out.append_str("\",\"lbl\":\"");
  group_tree_name(out, container, reader);
  out.append_byte('"');
}

// A node with its type and, when it has any, its child nodes.
void node_with_children(MemQ& out, const char* id, config_obj* container, group_visit_set& visit,
                        const kx6_user_obj* reader) {
  node_head(out, id, container, visit, reader);
  out.append_str(container->type_id() == config_typeid::device ? ",\"type\":\"o\"" : ",\"type\":\"g\"");
  // The children go to a buffer of their own so that "nodes" is written only when there are some;
  // a container that is not expanded leaves it empty.
  MemQ children;
  group_tree_write_children_json(children, container->id(), visit, reader);
  if (children.count()) {
    out.append_str(",\"nodes\":[");
    out.append(children.to_string());
    out.append_byte(']');
  }
  out.append_byte('}');
}

}  // namespace

bool group_tree_never_expanded(uint32_t type_id) {
  return type_id == config_typeid::managed_devices || type_id == config_typeid::subnet ||
         type_id == config_typeid::device || type_id == config_typeid::smart_group;
}

int64_t group_tree_managed_id() {
  config_ref m = cfg_singleton_get(config_typeid::managed_devices);
  return m ? m->id() : 0;
}

// A record that is no group writes nothing, which leaves the node's "ico" an empty string.
void group_tree_status_key(MemQ& out, config_obj* container, group_visit_set& visit) {
  if (kx6_group_obj* g = config_as_group(container)) kx6_group_obj::write_status_key(g, &visit, &out);
}

void group_tree_name(MemQ& out, config_obj* container, const kx6_user_obj* reader) {
  if (reader) {
    json_escape_string(out, kx6_user_obj::name_shown_to(container, reader).c_str());
    return;
  }
  sz_ptr name;
  if (container->get_property(".grp.nv/ui/name", name) && name) json_escape_string(out, name.get());
}

const kx6_user_obj* group_tree_reader(const kx6_user_obj* user) {
  return user && !user->has_access("groups", USER_RIGHT_VIEW) ? user : nullptr;
}

bool group_tree_has_child_containers(config_obj* container) {
  kx6_group_obj* g = config_as_group(container);
  if (!g) return false;
  if (g->effective_children_are_own()) {
    // The kind is read from the record itself, so an entry without a record does not count.
    for (const config_obj_collection::entry& e : g->children().entries())
      if (e.record && config_is_container_type(e.record->type_id())) return true;
    return false;
  }
  config_obj_table table;
  g->table_child_containers(table, false);
  return table.count() != 0;
}

// Appends to the vector without clearing it, and leaves it as it was for a record that is no
// group. The elements are references because the table and the list they come from end with this
// call.
void group_tree_sorted_children(config_obj* container, std::vector<config_ref>& children) {
  kx6_group_obj* g = config_as_group(container);
  if (!g) return;
  config_obj_table table;
  g->table_child_containers(table, false);
  tpl_list_store store;
  tpl_object_list* list = store.first_list();
  list->add_table(table);
  list->sort(child_order, nullptr);
  for (size_t i = 0; i < list->count(); ++i) children.push_back(config_ref_add(list->at(i)));
}

// Builds a table of child containers for one group after another until the id turns up, which
// costs far more than reading parent_id. group_tree_path therefore comes here only for a device
// without a hint.
int64_t group_tree_find_parent(int64_t id) {
  if (id == 0) return 0;
  config_obj_array containers = cfg_containers().get_all();
  for (config_obj* c : containers) {
    kx6_group_obj* g = config_as_group(c);
    if (!g) continue;
    config_obj_table table;
    g->table_child_containers(table, false);
    if (table.find(id)) return c->id();
  }
  return 0;
}

// Walks upwards, pushing ids as it goes. With root 1, group 20 in it, device 30 in that and
// monitor 40 on the device, id 40 without a hint gives {30, 20, 1}: the monitor itself is not part
// of the path. The stack may already hold the device when false is returned, so it is of use only
// after true.
bool group_tree_path(std::vector<int64_t>& stack, int64_t id, int64_t hint) {
  if (id == 0) return false;
  config_ref current = cfg_containers().find(id);
  if (!current) {
    config_ref monitor = cfg_monitors().find(id);
    auto* m = dynamic_cast<kx6_monitor_obj*>(monitor.get());
    if (!m) return false;
    current = cfg_containers().find(m->parentid);
    if (!current) return false;
  }
  std::unordered_set<int64_t> seen{current->id()};
  stack.push_back(current->id());
  if (current->type_id() == config_typeid::device) {
    const int64_t parent = hint ? hint : group_tree_find_parent(current->id());
    if (!parent) return false;
    config_ref p = cfg_containers().find(parent);
    if (!p) return false;
    current = std::move(p);
    // Only the device has been seen so far, so this ends the path when the hint names the device
    // itself; the path is then that one id.
    if (!seen.insert(current->id()).second) return true;
    stack.push_back(current->id());
  }
  const int64_t root = cfg_root_group_id().load();
  // A parent that is 0, not found or already seen ends the walk, and the path so far still counts.
  // Groups 5 and 6 naming each other as parent give {5, 6} for id 5.
  while (current->id() != root) {
    kx6_group_obj* g = config_as_group(current.get());
    const int64_t parent = g ? g->parent_id() : 0;
    if (parent == 0) break;
    config_ref p = cfg_containers().find(parent);
    if (!p || !seen.insert(parent).second) break;
    stack.push_back(parent);
    current = std::move(p);
  }
  return true;
}

std::string group_tree_path_text(const std::vector<int64_t>& stack, size_t levels) {
  const int64_t root = cfg_root_group_id().load();
  std::string path;
  // The stack has the object first, so it is read from its end. With root 1, {30, 20, 1} gives
  // "1.20" for two levels; a chain {6, 5} that does not reach the root gives ".5.6", with a
  // leading dot.
  for (size_t i = 0; i < levels && i < stack.size(); ++i) {
    const int64_t id = stack[stack.size() - 1 - i];
    if (id != root) path += '.';
    path += std::to_string(id);
  }
  return path;
}

bool group_tree_write_children_json(MemQ& out, int64_t id, group_visit_set& visit, const kx6_user_obj* reader) {
  config_ref container = cfg_containers().find(id);
  if (!container) return false;
  // Still a success: the container exists, it just has no children to show.
  if (group_tree_never_expanded(container->type_id())) return true;
  std::vector<config_ref> children;
  group_tree_sorted_children(container.get(), children);
  bool first = true;
  for (const config_ref& child : children) {
    if (!first) out.append_byte(',');
    first = false;
    // A child carries its plain id, whereas the nodes written by node_with_children carry an id
    // path.
    node_head(out, std::to_string(child->id()).c_str(), child.get(), visit, reader);
    // "more" tells the browser that a node can be opened although its children are not sent. The
    // kinds left without it must stay in step with group_tree_never_expanded, or a node would
    // offer to open and get nothing.
    const uint32_t t = child->type_id();
    if (t == config_typeid::device) out.append_str(",\"type\":\"o\"}");
    else if (t == config_typeid::subnet || t == config_typeid::managed_devices) out.append_str(",\"type\":\"g\"}");
    else if (t != config_typeid::smart_group && has_child_or_member_container(child.get()))
      out.append_str(",\"type\":\"g\",\"more\":\"true\"}");
    else out.append_str(",\"type\":\"g\"}");
  }
  return true;
}

bool group_tree_write_requested_json(MemQ& out, const cgi_fields& fields, group_visit_set& visit,
                                     const kx6_user_obj* reader) {
  bool first = true;
  for (const auto& [name, value] : fields) {
    // "u0" and "u12" pass, and so does a bare "u"; "uid" does not.
    if (name.empty() || name[0] != 'u' || name.find_first_not_of("0123456789", 1) != std::string::npos) continue;
    // The value "1.12.40" gives 40, and "40" without a dot gives 40 too. Text that is no number
    // gives 0 and is skipped.
    const size_t dot = value.rfind('.');
    const int64_t id = std::strtoll(value.c_str() + (dot == std::string::npos ? 0 : dot + 1), nullptr, 10);
    config_ref container = id ? cfg_containers().find(id) : nullptr;
    if (!container) continue;
    if (!first) out.append_byte(',');
    first = false;
    // The node gets the posted value back as its id, not the container's number, so the browser
    // meets the id it asked for.
    node_with_children(out, value.c_str(), container.get(), visit, reader);
  }
  return true;
}

bool group_tree_write_path_json(MemQ& out, group_visit_set& visit, int64_t id, int64_t hint, const kx6_user_obj* reader) {
  std::vector<int64_t> stack;
  if (!group_tree_path(stack, id, hint)) return false;
  bool first = true;
  // Level 1 is the top. For {30, 20, 1} under root 1 the nodes are "1", "1.20" and "1.20.30"; a
  // container that is not found is left out without ending the list.
  for (size_t level = 1; level <= stack.size(); ++level) {
    config_ref container = cfg_containers().find(stack[stack.size() - level]);
    if (!container) continue;
    if (!first) out.append_byte(',');
    first = false;
    node_with_children(out, group_tree_path_text(stack, level).c_str(), container.get(), visit, reader);
  }
  return true;
}

namespace {

// A few polled trees (the pages' selections of the devices watched); each text is a few kilobytes.
constexpr size_t kept_trees = 64;

struct kept_tree {
  std::string key;
  status_rows_stamp stamp;
  std::string text;
};

// Held for looking up and for storing, not while a text is made, so two requests may work out the
// same text side by side.
std::mutex kept_trees_mutex;
std::list<kept_tree> kept_tree_texts;  // most recently used first

// The fields are added in the order they came; the same fields in another order only make another
// entry.
void add_fields(std::string& key, const cgi_fields& fields) {
  for (const auto& [name, value] : fields) {
    if (name == "sid" || name == "_") continue;
    key += name;
    key += '=';
    key += value;
    key += '&';
  }
}

}  // namespace

bool group_tree_kept_text(const char* kind, const cgi_fields& query, const cgi_fields& body, int64_t session,
                          std::string& text, const std::function<bool(std::string&)>& make) {
  if (!status_rows_memo_enabled()) return make(text);
  std::string key = kind;
  key += '\n';
  // The script itself depends on the session: its id is compared with "q" and written into the
  // search selection.
  key += std::to_string(session);
  key += '\n';
  add_fields(key, query);
  key += '\n';
  add_fields(key, body);
  // Read before the text is worked out, it stands for what the text reads.
  const status_rows_stamp stamp = status_rows_stamp_now();
  {
    std::lock_guard<std::mutex> g(kept_trees_mutex);
    for (auto it = kept_tree_texts.begin(); it != kept_tree_texts.end(); ++it)
      if (it->key == key) {
        // An outdated entry stays in the list until the new text replaces it below.
        if (!(it->stamp == stamp)) break;
        // splice moves the element without copying it, so the iterator is still good for reading
        // the text.
        kept_tree_texts.splice(kept_tree_texts.begin(), kept_tree_texts, it);
        text = it->text;
        return true;
      }
  }
  if (!make(text)) return false;
  std::lock_guard<std::mutex> g(kept_trees_mutex);
  // Searched again because the list may have changed while the mutex was free.
  for (auto it = kept_tree_texts.begin(); it != kept_tree_texts.end(); ++it)
    if (it->key == key) {
      // A request that began before another's change must not put back an older text.
      if (it->stamp.version > stamp.version) return true;
      kept_tree_texts.erase(it);
      break;
    }
  // The key is moved only now, since the loop above still compares with it. One entry is added per
  // call, so dropping one from the end keeps the limit.
  kept_tree_texts.push_front({std::move(key), stamp, text});
  if (kept_tree_texts.size() > kept_trees) kept_tree_texts.pop_back();
  return true;
}

bool ajax_gettree_text(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user,
                       std::string& text) {
  if (!ajax_read_allowed(user)) return false;
  const int64_t root = cfg_root_group_id().load();
  int64_t tid = cgi_request_int64("tid", query, body, 0);
  // Each missing id falls back on the one before: without any field, "tid" becomes the root and
  // "q" becomes "tid", so the path is the root node alone. A "q" equal to the session's id means a
  // search, which shows the root as well.
  if (!tid) tid = root;
  int64_t q = cgi_request_int64("q", query, body, 0);
  if (!q) q = tid;
  int64_t qid = cgi_request_int64("qid", query, body, 0);
  const bool search = session && q == session->id();
  const int64_t path_id = search ? root : q;
  // As a hint this container would be taken for the device's parent; with 0 the parent is searched
  // for instead.
  if (qid == group_tree_managed_id()) qid = 0;

  // Each container judged once for the whole reply (a node and its parent's list of children).
  const group_status_memo statuses;
  group_visit_set visit;
  MemQ out(16368);
  out.append_str("(function(){");
  out.append_str("var _tree = KX.caches.TREE.item('grouptree');");
  out.append_str(
      "if(!_tree) _tree = KX.ui.tree.create( { tree: KX.$( 'tree-data' ), id: 'grouptree', doicon: group_icons, "
      "onevents: { onexpand: group_onexpand, onclick: group_onclick } } );");
  out.append_str("if( _tree ){");
  out.append_str("var _selected_id = null; var _tree_data = [");
  MemQ requested;
  group_tree_write_requested_json(requested, body, visit, group_tree_reader(user));
  if (requested.count()) {
    out.append(requested.to_string());
    out.append_byte(',');
  }
  // The path comes after the requested nodes because the script sets _selected_id at each node and
  // the last one wins: the container of the object in view. If the path is empty, the comma left
  // before "]" adds no element to a script array.
  group_tree_write_path_json(out, visit, path_id, qid, group_tree_reader(user));
  out.append_str("]; _tree_data.each( function(o) { ");
  if (!search) out.append_str("_selected_id = o.id; ");
  out.append_str("_tree.render( { node: o, root: true, open: true } ); } );");
  out.append_str("var _expanded = KX.caches.EXPANDED.item( 'grouptree' );");
  out.append_str(
      "if( _expanded ) _expanded.cache.each( function(o) { _tree.expand( { target: _tree.search(o).obj }, "
      "'grouptree', o ); } );");
  // Both branches end with the brace that closes "if( _tree ){", so a change to one must keep it.
  if (search) {
    out.append_str("_tree.select( KX.dom.up( KX.$('f");
    out.append(std::to_string(session->id()));
    out.append_str("'), 'DIV' ), 'grouptree' );}");
  } else {
    out.append_str("var _div = _tree.search( _selected_id );");
    out.append_str("if( _div ) _tree.select( _div.obj, 'grouptree' );}");
  }
  out.append_str("})();");
  text = out.read_string();
  return true;
}

bool ajax_gettree_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                          kx6_viewstate_obj* session, kx6_user_obj* user) {
  std::string text;
  bool allowed;
  access_refusal refusal;
  {
    config_store_hold hold("ajax gettree", false);
    // The right is checked before the kept text is asked for, because a hit returns without
    // calling ajax_gettree_text and so without its check.
    allowed = ajax_read_allowed(user) &&
              group_tree_kept_text("gettree", query, body, session ? session->id() : 0, text,
                                   [&](std::string& t) { return ajax_gettree_text(query, body, session, user, t); });
    if (!allowed) refusal = ajax_read_refusal(user, "gettree");
  }
  if (!allowed) return access_refuse(c, request, keep_alive, refusal, access_reply::head);
  MemQ out(16368);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/plain", false, true, nullptr);
}
