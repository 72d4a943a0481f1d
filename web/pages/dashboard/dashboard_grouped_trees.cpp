#include "web/pages/dashboard/dashboard_grouped_trees.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/json_escape.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/list_attribute_aliases.h"
#include "config/monitor_obj.h"
#include "config/type_ids.h"
#include "web/pages/dashboard/dashboard_item_support.h"
#include "web/pages/dashboard/dashboard_label_order.h"
#include "web/pages/dashboard/dashboard_items.h"

namespace {

constexpr const char* no_value_label = "(No Value)";

std::string folded(const std::string& s) {
  std::string f = s;
  for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return f;
}

// A grouping value that is a record's name, as the account reads it: the record's own name or that
// of a monitor's container.
void shown_name(config_obj* record, const std::string& attribute, const kx6_user_obj* user, std::string& value) {
  const char* a = attribute.c_str();
  const bool monitor = config_is_monitor_type(record->type_id());
  if (::strcasecmp(a, monitor ? ".mon.nv/ui/name" : ".grp.nv/ui/name") == 0)
    value = dashboard_item_name(record, user);
  else if (monitor && ::strcasecmp(a, ".mon.parent.nv/ui/name") == 0)
    value = dashboard_item_parent_name(record, user);
}

void read_label(webresource_node& n) {
  if (!n.label_property) return;
  n.label = dashboard_item_property(n.object, n.label_property);
  n.label_property = nullptr;
}

const std::string& key_of(webresource_node& n) {
  read_label(n);
  if (n.key.size() != n.label.size()) n.key = folded(n.label);
  return n.key;
}

// The two labels without case over the length of the shorter one.
int compare_keys(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  return n ? std::memcmp(a.data(), b.data(), n) : 0;
}

// A group's code from two of its parts, as a container's state is judged from its monitors: the
// worst of lost (0), down (1), warn (2) and up (6) when either has one; otherwise the first of
// suspended (3), maintenance (4), not tested (5) and disabled (7); 8 when nothing has a state.
int worse_code(int a, int b) {
  const auto counted = [](int c) { return c == 0 || c == 1 || c == 2 || c == 6; };
  if (counted(a) != counted(b)) return counted(a) ? a : b;
  return std::min(a, b);
}

void write_group(MemQ& out, const webresource_node& group, const std::string* inner, int code) {
  out.append_str("{\"lbl\":");
  dashboard_item_quoted(out, group.has_label ? group.label : no_value_label);
  out.append_str(",\"nodes\":[");
  if (inner) out.append(*inner);
  out.append_str("],\"ico\":\"");
  out.append(std::to_string(code));
  out.append_str("\",\"type\":\"g\"}");
}

}  // namespace

bool webresource_list::select(const xml_obj* cell, dashboard_render_context& ctx) {
  if (!cell) return false;
  cell_.reset(xml_clone(cell));
  criteria_.clear();
  open_paths_.clear();
  nodes_.clear();
  delimiter_ = ".";
  user_ = dashboard_item_reader(ctx.user);
  const xml_obj* settings = ctx.item_settings ? xml_find_child(ctx.item_settings.get(), ctx.cell_id.c_str()) : nullptr;
  const xml_obj* constraints = xml_find_child(cell_.get(), "constraints");
  if (!constraints) return false;
  for (const xml_item* it = constraints->first; it; it = it->next) {
    if (!it->is_element()) continue;
    if (criteria_.size() >= max_levels) break;
    const char* attribute = xml_value_text(it->child, "attribute");
    if (!attribute || !*attribute || ::strcasecmp(attribute, "none") == 0) continue;
    webresource_criterion c;
    c.attribute = attribute;
    if (const list_attribute_alias* a = list_attribute_alias_find(attribute))
      c.attribute = monitors_ || !a->container_key ? a->monitor_key : a->container_key;
    const char* name = xml_value_text(it->child, "name");
    c.name = name && *name ? name : c.attribute;
    const char* sort = xml_value_text(it->child, "sort");
    c.sort = sort ? sort : "down";
    criteria_.push_back(std::move(c));
  }

  const int64_t id = dashboard_item_container_id(ctx, cell_.get());
  config_obj_array held;  // a container's listing; the registries' records the read lock keeps
  std::vector<config_obj*> snapshot;
  if (dashboard_item_is_everything(id)) {
    snapshot = dashboard_item_records(monitors_ ? static_cast<const config_obj_collection&>(cfg_monitors())
                                                : cfg_containers());
  } else {
    config_ref found;
    config_obj* container = ctx.target && ctx.target->id() == id ? ctx.target : nullptr;
    if (!container) container = (found = cfg_containers().find(id)).get();
    if (kx6_group_obj* g = config_as_group(container))
      held = monitors_ ? g->list_child_monitors(true) : g->list_child_containers(true);
    snapshot.assign(held.begin(), held.end());
  }
  for (config_obj* r : snapshot) {
    if (!r) continue;
    if (monitors_ ? !config_is_monitor_type(r->type_id()) : r->type_id() != config_typeid::device) continue;
    auto leaf = std::make_unique<webresource_node>();
    leaf->object = r;
    if (user_) leaf->label = dashboard_item_name(r, user_);
    else if (monitors_) leaf->label_property = ".mon.nv/ui/name";
    else leaf->label = dashboard_item_property(r, ".grp.nv/ui/name");
    leaf->has_label = true;
    nodes_.push_back(std::move(leaf));
  }
  std::reverse(nodes_.begin(), nodes_.end());

  const char* delim = settings ? xml_value_text(settings, "delim") : nullptr;
  if (delim && *delim) delimiter_ = delim;  // an empty delimiter would never advance
  for (const xml_item* it = settings ? settings->first : nullptr; it; it = it->next) {
    if (it->is_element() || !it->text || !*it->text) continue;
    const std::string text = it->text;
    int32_t level = 0;
    for (size_t at = text.find(delimiter_); at != std::string::npos; at = text.find(delimiter_, at + delimiter_.size()))
      open_paths_[level++].insert(folded(text.substr(0, at)));
    open_paths_[level].insert(folded(text));
  }
  return true;
}

bool webresource_list::value_of(config_obj* record, const std::string& attribute, std::string& value) {
  sz_ptr v;
  bool found = false;
  switch (record->type_id()) {
    case config_typeid::subnet:
    case config_typeid::device:
    case config_typeid::group:
    case config_typeid::smart_group:
      found = ::strncasecmp(attribute.c_str(), ".grp.", 5) == 0 ? record->get_property(attribute.c_str(), v)
                                                                 : record->get_tag_value(attribute.c_str(), v);
      break;
    default:
      if (!config_is_monitor_type(record->type_id())) {
        found = record->get_property(attribute.c_str(), v) && v && *v;
        if (!found) found = record->get_tag_value(attribute.c_str(), v);
      } else {
        found = ::strncasecmp(attribute.c_str(), ".mon.", 5) == 0 ? record->get_property(attribute.c_str(), v)
                                                                   : record->get_tag_value(attribute.c_str(), v);
      }
  }
  if (!found || !v || !*v) return false;
  value = v.get();
  return true;
}

bool webresource_list::insert_sorted(std::unique_ptr<webresource_node> node, webresource_nodes& list, bool ascending) {
  if (list.empty()) return false;
  if (!node->has_label) {
    list.insert(list.begin(), std::move(node));
    return true;
  }
  const std::string& key = key_of(*node);
  auto at = list.begin();
  for (; at != list.end(); ++at) {
    if (!(*at)->has_label) continue;
    const int c = compare_keys(key_of(**at), key);
    if (ascending ? c >= 0 : c <= 0) break;
  }
  list.insert(at, std::move(node));
  return true;
}

namespace {

// Nodes gathered in insertion order; the list that inserting them one by one with
// webresource_list::insert_sorted gives, in n log n.
class sorted_nodes {
 public:
  explicit sorted_nodes(bool ascending) : order_(ascending) {}
  void add(std::unique_ptr<webresource_node> node) {
    order_.add(node->has_label ? &key_of(*node) : nullptr);
    nodes_.push_back(std::move(node));
  }
  webresource_nodes take() {
    webresource_nodes list;
    list.reserve(nodes_.size());
    for (uint32_t i : order_.order()) list.push_back(std::move(nodes_[i]));
    nodes_.clear();
    return list;
  }

 private:
  label_insert_order order_;
  webresource_nodes nodes_;  // the nodes own the keys the order points at
};

}  // namespace

bool webresource_list::group_level(webresource_nodes& list, int32_t level) {
  if (level < 0 || level >= level_count() || list.empty()) return false;
  const webresource_criterion& c = criteria_[static_cast<size_t>(level)];
  if (c.attribute.empty()) return false;
  const bool ascending = ::strcasecmp(c.sort.c_str(), "up") == 0;
  // The groups in the order they were made, each with its members; the group without a value has
  // its own slot, so a real value "orphaned" stays a group of its own.
  struct pending {
    std::unique_ptr<webresource_node> group;
    sorted_nodes members;
    webresource_nodes unordered;  // a monitor list's members, ordered only when written open
  };
  std::vector<pending> groups;
  std::unordered_map<std::string, size_t> labels;
  size_t no_value = SIZE_MAX;
  for (std::unique_ptr<webresource_node>& old : list) {
    std::string value;
    const bool has_value = old->object && value_of(old->object, c.attribute, value);
    if (has_value && user_) shown_name(old->object, c.attribute, user_, value);
    std::string key = has_value ? folded(value) : std::string();
    size_t& slot = has_value ? labels.try_emplace(key, SIZE_MAX).first->second : no_value;
    // The node goes on as the leaf of its group: what it was besides its object, label and key
    // is dropped.
    std::unique_ptr<webresource_node> leaf = std::move(old);
    leaf->children.clear();
    leaf->unordered = false;
    leaf->level = level + 1;
    if (slot == SIZE_MAX) {
      auto group = std::make_unique<webresource_node>();
      group->label = value;
      group->key = std::move(key);
      group->has_label = has_value;
      group->level = level + 1;
      slot = groups.size();
      groups.push_back(pending{std::move(group), sorted_nodes(ascending), {}});
    }
    if (monitors_) groups[slot].unordered.push_back(std::move(leaf));
    else groups[slot].members.add(std::move(leaf));
  }
  sorted_nodes top(ascending);
  for (pending& p : groups) {
    p.group->unordered = monitors_;
    p.group->children = monitors_ ? std::move(p.unordered) : p.members.take();
    top.add(std::move(p.group));
  }
  list = top.take();
  // A monitor's leaf code needs no property read, so a closed group's code comes from its
  // members alone (closed_code) and its inner levels are grouped only when it is open.
  if (!monitors_ && level_count() > level)
    for (std::unique_ptr<webresource_node>& g : list) group_level(g->children, level + 1);
  return true;
}

int webresource_list::closed_code(const webresource_nodes& members) {
  // What write_nodes answers for these leaves grouped level by level.
  int code = 8;
  for (const std::unique_ptr<webresource_node>& n : members)
    code = worse_code(code, n->object ? leaf_code(n->object) : closed_code(n->children));
  return code;
}

bool webresource_list::is_open(int32_t level, const std::string& path) const {
  auto it = open_paths_.find(level);
  return it != open_paths_.end() && it->second.count(folded(path));
}

int webresource_list::write_nodes(MemQ& out, const webresource_nodes& list, const std::string& parent_path) {
  int code = 8;
  bool first = true;
  for (const std::unique_ptr<webresource_node>& n : list) {
    if (!first) out.append_byte(',');
    first = false;
    if (n->object) {
      read_label(*n);
      code = worse_code(code, write_leaf(out, *n));
      continue;
    }
    const std::string path = parent_path + delimiter_ + (n->has_label ? n->label : no_value_label);
    if (monitors_) {
      if (!is_open(n->level, path)) {
        const int closed = closed_code(n->children);
        code = worse_code(code, closed);
        write_group(out, *n, nullptr, closed);
        continue;
      }
      if (n->unordered) {
        // the order the grouping would have given them: inserted one by one in label order
        const webresource_criterion& c = criteria_[static_cast<size_t>(n->level - 1)];
        sorted_nodes ordered(::strcasecmp(c.sort.c_str(), "up") == 0);
        for (std::unique_ptr<webresource_node>& m : n->children) ordered.add(std::move(m));
        n->children = ordered.take();
        n->unordered = false;
      }
      group_level(n->children, n->level);
    }
    MemQ scratch(4080);
    const int inner_code = write_nodes(scratch, n->children, path);
    code = worse_code(code, inner_code);
    if (is_open(n->level, path)) {
      const std::string inner = scratch.read_string();
      write_group(out, *n, &inner, inner_code);
    } else {
      write_group(out, *n, nullptr, inner_code);
    }
  }
  return code;
}

void webresource_list::write_json(MemQ& out) {
  const char* top = monitors_ ? "Monitors" : "Devices";
  out.append_str("{\"tree\":{\"lbl\":\"");
  out.append_str(top);
  out.append_byte('"');
  int code = 8;
  if (!nodes_.empty() && group_level(nodes_, 0)) {
    out.append_str(",\"nodes\":[");
    code = write_nodes(out, nodes_, top);
    out.append_byte(']');
  }
  out.append_str(",\"ico\":\"");
  out.append(std::to_string(code));
  out.append_str("\",\"type\":\"g\"}}");
}

int webresource_json_monitorlist::write_leaf(MemQ& out, const webresource_node& leaf) {
  config_obj* object = leaf.object;
  std::string severity = dashboard_item_property(object, ".mon.severity");
  if (severity.empty()) severity = "8";
  out.append_str("{\"id\":");
  dashboard_item_quoted(out, dashboard_item_property(object, ".mon.id"));
  out.append_str(",\"ico\":");
  dashboard_item_quoted(out, severity);
  out.append_str(",\"lbl\":");
  dashboard_item_quoted(out, leaf.label);
  out.append_str(",\"type\":\"m\"}");
  return leaf_code(object);
}

int webresource_json_monitorlist::leaf_code(config_obj* object) {
  auto* m = dynamic_cast<kx6_monitor_obj*>(object);
  return m ? static_cast<int>(m->state_order()) : 8;
}

int webresource_json_devicelist::write_leaf(MemQ& out, const webresource_node& leaf) {
  config_obj* object = leaf.object;
  out.append_str("{\"id\":");
  dashboard_item_quoted(out, dashboard_item_property(object, ".grp.id"));
  out.append_str(",\"ico\":\"");
  MemQ key(64);
  if (kx6_group_obj* g = config_as_group(object)) kx6_group_obj::write_status_key(g, &visit_, &key);
  json_escape_string(out, key.read_string().c_str());
  out.append_str("\",\"lbl\":");
  dashboard_item_quoted(out, leaf.label);
  out.append_str(",\"type\":\"o\"}");
  // The state its status key (and every status view) shows, so a group of devices held in
  // maintenance is one in maintenance, not one of disabled ones.
  if (kx6_group_obj* g = config_as_group(object)) return kx6_group_obj::judged_order(g);
  return 8;
}
