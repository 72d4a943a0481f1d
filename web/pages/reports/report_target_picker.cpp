#include "web/pages/reports/report_target_picker.h"

#include <strings.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "config/collection.h"
#include "config/config_obj.h"
#include "config/group_obj.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/devices/group_tree.h"
#include "web/server/tpl_tables.h"

namespace {
constexpr const char* report_target_picker_templates_names[] = {
    "v8_rptview.pick",
    "v8_rptview.pick.node",
    "v8_rptview.pick.choice",
    "v8_rptview.pick.heading",
};
}  // namespace
const tpl_name_table report_target_picker_templates{report_target_picker_templates_names};

namespace {

std::string name_of(config_obj* record, const char* key) {
  sz_ptr v;
  return record && record->get_property(key, v) && v ? std::string(v.get()) : std::string();
}

struct node {
  int64_t id;
  std::string name;
  int depth;
  bool device;
};

// Depth first from the container, children by sort number and name, as the status pages draw the
// tree; "All Managed Devices" is opened too, since the devices to choose are its children. A
// container met before (a device in several groups) is listed again where it stands but not
// entered again, which also ends a damaged store's cycle.
void walk(config_obj* container, int depth, std::unordered_set<int64_t>& seen, std::vector<node>& out) {
  if (!container) return;
  out.push_back({container->id(), name_of(container, ".grp.nv/ui/name"), depth,
                 container->type_id() == config_typeid::device});
  if (!seen.insert(container->id()).second) return;
  const uint32_t type = container->type_id();
  if (group_tree_never_expanded(type) && type != config_typeid::managed_devices) return;
  std::vector<config_ref> children;
  group_tree_sorted_children(container, children);
  for (const config_ref& child : children) walk(child.get(), depth + 1, seen, out);
}

}  // namespace

xml_ptr report_target_choices(config_obj* report, const char* kind, const xml_obj* vs, int64_t from) {
  const bool devices = strcasecmp(kind, "device") == 0;
  std::vector<node> nodes;
  std::unordered_set<int64_t> seen;
  config_ref root = cfg_containers().find(cfg_root_group_id().load());
  walk(root.get(), 0, seen, nodes);
  // What the tree does not reach (a device of no container) follows it, by name.
  std::vector<node> rest;
  for (config_obj* c : cfg_containers().get_all()) {
    const bool device = c->type_id() == config_typeid::device;
    if (device == devices && !seen.count(c->id())) rest.push_back({c->id(), name_of(c, ".grp.nv/ui/name"), 0, device});
  }
  std::sort(rest.begin(), rest.end(), [](const node& a, const node& b) {
    const int c = strcasecmp(a.name.c_str(), b.name.c_str());
    return c != 0 ? c < 0 : a.id < b.id;
  });
  nodes.insert(nodes.end(), rest.begin(), rest.end());

  auto pickable = [&](const node& n) { return n.device == devices; };
  auto offered = [&](int64_t id) {
    for (const node& n : nodes)
      if (n.id == id && pickable(n)) return true;
    return false;
  };
  int64_t chosen = 0;
  const int64_t crumb = xml_get_int64(vs, devices ? "ui2/crumbs/device" : "ui2/crumbs/group", 0);
  for (int64_t candidate : {from, crumb})
    if (!chosen && candidate && offered(candidate)) chosen = candidate;
  for (const node& n : nodes)
    if (!chosen && pickable(n)) chosen = n.id;

  xml_ptr tree(xml_new());
  xml_set_value(tree.get(), "report", std::to_string(report ? report->id() : 0).c_str());
  xml_set_value(tree.get(), "name", name_of(report, ".rt.nv/ui/name").c_str());
  xml_set_value(tree.get(), "kind", devices ? "device" : "group");
  xml_obj* list = xml_add_new_child(tree.get(), "nodes");
  bool checked_once = false;
  for (const node& n : nodes) {
    xml_obj* e = xml_add_new_child(list, "n");
    xml_set_value(e, "id", std::to_string(n.id).c_str());
    xml_set_value(e, "name", n.name.c_str());
    xml_set_value(e, "depth", std::to_string(n.depth).c_str());
    xml_set_value(e, "indent", (std::to_string(n.depth * 20) + "px").c_str());
    xml_set_value(e, "pick", pickable(n) ? "true" : "false");
    // A device listed twice is checked once.
    const bool checked = !checked_once && pickable(n) && n.id == chosen;
    checked_once = checked_once || checked;
    xml_set_value(e, "checked", checked ? "true" : "false");
  }
  return tree;
}

std::string report_target_page(kx6_viewstate_obj* session, kx6_user_obj* user, xml_obj* choices) {
  cgi_render_options options;
  options.named_tree = choices;
  options.named_prefix = ".pick.";
  return cgi_render_text_with(session, user, "Report Browser", "recent", "frame", {{"hhint", "rpts10"}},
                              "v8_rptview.pick", false, {}, options);
}
