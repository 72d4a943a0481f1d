#include "web/pages/devices/tree_js.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/digest.h"
#include "base/json_escape.h"
#include "base/memq.h"
#include "config/user_obj.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "web/pages/devices/group_tree.h"
#include "web/pages/status/status_data.h"
#include "web/server/http_reply.h"
#include "web/server/access_refusal.h"

namespace {

struct tree_node_entry {
  int64_t id;
  config_ref container;
  bool expanded;
  bool has_device_children = false;
};

// One run of tree_js_write.
class tree_writer {
 public:
  tree_writer(group_visit_set& visit, MemQ& out, bool minimal, const kx6_user_obj* reader)
      : visit_(visit), out_(out), minimal_(minimal), reader_(reader) {}

  void add(int64_t id, bool expanded) {
    if (id == 0 || listed_.count(id)) return;
    config_ref c = cfg_containers().find(id);
    if (!c || !config_as_group(c.get())) return;
    listed_[id] = nodes_.size();
    nodes_.push_back({id, std::move(c), expanded});
  }

  void add_ids(const char* text) {
    if (!text) return;
    const char* p = text;
    while (*p) {
      const char* start = p;
      while (*p && *p != ';') ++p;
      std::string token(start, std::min<size_t>(static_cast<size_t>(p - start), 127));
      if (*p) ++p;
      const size_t a = token.find_first_not_of(" \t");
      if (a == std::string::npos) continue;
      token = token.substr(a, token.find_last_not_of(" \t") - a + 1);
      errno = 0;
      char* end = nullptr;
      const long long id = std::strtoll(token.c_str(), &end, 10);
      if (end == token.c_str() || errno == ERANGE) continue;
      add(id, true);
    }
  }

  // Every listed entry's parent, including the parents appended here.
  void add_parents(bool expanded) {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      kx6_group_obj* g = config_as_group(nodes_[i].container.get());
      if (g) add(g->parent_id(), expanded);
    }
  }

  bool empty() const { return nodes_.empty(); }

  void write_all() {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      tree_node_entry& n = nodes_[i];
      if (written_.count(n.id)) continue;
      if (n.expanded && !group_tree_never_expanded(n.container->type_id())) write_expanded(n.container.get());
      else write_leaf(n.container.get());
    }
  }

  bool any_written() const { return !written_.empty(); }

  // p,c pairs of the device nodes below the entries that have them (0-based positions).
  std::string map() {
    std::string m;
    for (const tree_node_entry& n : nodes_) {
      if (!n.has_device_children) continue;
      auto parent = ordinal_.find(n.id);
      if (parent == ordinal_.end()) continue;
      std::vector<config_ref> children;
      group_tree_sorted_children(n.container.get(), children);
      for (const config_ref& child : children) {
        if (child->type_id() != config_typeid::device) continue;
        auto o = ordinal_.find(child->id());
        if (o == ordinal_.end()) continue;
        if (!m.empty()) m += ';';
        m += std::to_string(parent->second - 1) + "," + std::to_string(o->second - 1);
      }
    }
    return m;
  }

 private:
  void begin_node(config_obj* c) {
    if (!written_.empty()) out_.append(",\r\n", 3);
    written_.insert(c->id());
    ordinal_[c->id()] = ++written_count_;
    out_.append_str("{id:'");
    out_.append(std::to_string(c->id()));
    out_.append_str("',ico:'");
    group_tree_status_key(out_, c, visit_);
    out_.append_str("',e:");
    const bool has_child = !group_tree_never_expanded(c->type_id()) && group_tree_has_child_containers(c);
    out_.append_byte(has_child ? '0' : '1');
  }

  void write_leaf(config_obj* c) {
    if (written_.count(c->id())) return;
    begin_node(c);
    if (!minimal_) {
      out_.append_str(",lbl:'");
      group_tree_name(out_, c, reader_);
      out_.append_str(c->type_id() == config_typeid::device ? "',t:'o'" : "',t:'g'");
    }
    out_.append_byte('}');
  }

  void write_expanded(config_obj* c) {
    if (written_.count(c->id())) return;
    begin_node(c);
    std::vector<config_ref> children;
    group_tree_sorted_children(c, children);
    if (!minimal_) {
      out_.append_str(",lbl:'");
      group_tree_name(out_, c, reader_);
      out_.append_str("',t:'g',c:'");
      for (size_t i = 0; i < children.size(); ++i) {
        if (i) out_.append_byte(';');
        out_.append(std::to_string(children[i]->id()));
      }
      out_.append_byte('\'');
    }
    MD5 md5;
    for (size_t i = 0; i < children.size(); ++i) {
      std::string part = (i ? ";" : "") + std::to_string(children[i]->id());
      // Over the names the reader reads, so the key tells no other.
      if (reader_) {
        part += kx6_user_obj::name_shown_to(children[i].get(), reader_);
      } else {
        sz_ptr name;
        if (children[i]->get_property(".grp.nv/ui/name", name) && name) part += name.get();
      }
      part += '\0';
      md5.update(part.data(), part.size());
    }
    md5.finalize();
    out_.append_str(",k:'");
    out_.append(md5.hex_digest());
    out_.append_str("'}");
    auto self = listed_.find(c->id());
    for (const config_ref& child : children)
      if (child->type_id() == config_typeid::device && self != listed_.end()) nodes_[self->second].has_device_children = true;
    for (const config_ref& child : children) {
      auto l = listed_.find(child->id());
      if (l != listed_.end() && nodes_[l->second].expanded && !group_tree_never_expanded(child->type_id()))
        write_expanded(child.get());
      else write_leaf(child.get());
    }
  }

  group_visit_set& visit_;
  MemQ& out_;
  bool minimal_;
  const kx6_user_obj* reader_;
  std::vector<tree_node_entry> nodes_;
  std::unordered_map<int64_t, size_t> listed_;
  std::unordered_set<int64_t> written_;
  std::unordered_map<int64_t, size_t> ordinal_;
  size_t written_count_ = 0;
};

}  // namespace

void tree_js_write(group_visit_set& visit, MemQ& out, const char* list1, const char* list2, bool add_parents,
                   bool minimal, bool expand_parents, const char* selection, const kx6_user_obj* reader) {
  tree_writer w(visit, out, minimal, reader);
  w.add_ids(list1);
  w.add_ids(list2);
  if (w.empty()) w.add(cfg_root_group_id().load(), true);
  if (add_parents) w.add_parents(expand_parents);
  out.append_byte('[');
  w.write_all();
  if (w.any_written()) out.append_byte(',');
  out.append_str("{id:'control',selection:'");
  json_escape_string(out, selection ? selection : "");
  out.append_str("',map:'");
  out.append(w.map());
  out.append_str("'}]");
}

bool ajax_treeinfo_text(const cgi_fields& query, const cgi_fields& body, kx6_user_obj* user, std::string& text) {
  if (!ajax_read_allowed(user)) return false;
  const std::string* selected = cgi_field_find("selected", query);
  if (!selected) selected = cgi_field_find("selected", body);
  auto flag = [&](const char* name) { return cgi_field_bool(name, query, false) || cgi_field_bool(name, body, false); };
  const std::string* list1 = cgi_field_find("nodes", query);
  const std::string* list2 = cgi_field_find("nodes", body);
  // Each container judged once for the whole reply.
  const group_status_memo statuses;
  group_visit_set visit;
  MemQ out(16368);
  out.append_byte('(');
  tree_js_write(visit, out, list1 ? list1->c_str() : nullptr, list2 ? list2->c_str() : nullptr, flag("doparents"),
                flag("dominimal"), flag("dofull"), selected ? selected->c_str() : "", group_tree_reader(user));
  out.append_byte(')');
  text = out.read_string();
  return true;
}

bool ajax_treeinfo_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                           kx6_viewstate_obj*, kx6_user_obj* user) {
  std::string text;
  bool allowed;
  access_refusal refusal;
  {
    config_store_hold hold("ajax treeinfo", false);
    allowed = ajax_read_allowed(user) &&
              group_tree_kept_text(group_tree_reader(user) ? "treeinfo ids" : "treeinfo", query, body, 0, text,
                                   [&](std::string& t) { return ajax_treeinfo_text(query, body, user, t); });
    if (!allowed) refusal = ajax_read_refusal(user, "treeinfo");
  }
  if (!allowed) return access_refuse(c, request, keep_alive, refusal, access_reply::head);
  MemQ out(16368);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/plain", false, true, nullptr);
}
