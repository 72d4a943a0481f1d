/*
 * Gives dashboard trees a subtype and numbered layout elements, and builds the default layouts. A
 * tree taken by attach_tree has its subtype settled and its layout normalised, and a default
 * monitor dashboard may then gain the history cell. make_default_tree starts a tree with an empty
 * layout, which the fill functions extend by one row and number at the end. Numbering and
 * find_cell share one walk over the layout, so a number given by the first is found by the second.
 */
#include "config/dashboard_obj.h"

#include <strings.h>

#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/type_ids.h"

namespace {

namespace T = config_typeid;

// Types other than the three listed answer "home"; for a dashboard that is no default one,
// attach_tree later reads the real subtype from its tree.
const char* subtype_of_type(uint32_t type_id) {
  switch (type_id) {
    case T::default_monitor_dashboard: return "monitor";
    case T::default_device_dashboard: return "device";
    case T::default_group_dashboard: return "group";
    default: return "home";
  }
}

bool is_layout_name(const char* name) {
  for (const char* n : {"row", "col", "cell", "subcell"})
    if (strcasecmp(name, n) == 0) return true;
  return false;
}

// The layout elements below `layout` with their names, depth first in document order, each before
// the elements inside it; other elements are searched through. No recursion: the depth is the input's.
std::vector<std::pair<xml_obj*, const char*>> layout_elements(xml_obj* layout) {
  // The results point into the tree, so they hold only while its elements stay in place; changing
  // values such as "subid" is fine.
  std::vector<std::pair<xml_obj*, const char*>> found;
  std::vector<xml_item*> stack;
  if (layout && layout->first) stack.push_back(layout->first);
  while (!stack.empty()) {
    xml_item* it = stack.back();
    stack.pop_back();
    if (!it) continue;
    // The sibling goes on the stack before the child, so the child's whole subtree comes off
    // first. A row with columns A (holding cell x) and B gives row, A, x, B.
    stack.push_back(it->next);
    if (!it->is_element()) continue;
    if (is_layout_name(it->name)) found.emplace_back(it->child, it->name);
    if (it->child->first) stack.push_back(it->child->first);
  }
  return found;
}

// A "subid" read as an unsigned 32-bit number: digits only, an empty text is 0.
bool read_subid(const xml_obj* element, uint32_t& out) {
  const xml_value* v = xml_find_value(element, "subid");
  if (!v) return false;
  uint64_t n = 0;
  for (const char* p = v->text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    // Tested after every digit, so the 64-bit sum cannot overflow however long the text is:
    // "4294967295" is read, "4294967296" is refused, and a refusal leaves the output untouched.
    if (n > 0xFFFFFFFFu) return false;
  }
  out = static_cast<uint32_t>(n);
  return true;
}

// ---- Default layouts ----

using pairs = std::initializer_list<std::pair<const char*, const char*>>;

void add_values(xml_obj* node, pairs values) {
  for (const auto& [name, value] : values) xml_add_value(node, name, value);
}

xml_obj* add_cell(xml_obj* col, const char* kind, pairs values = {}) {
  xml_obj* cell = xml_add_new_child(col, "cell");
  xml_add_value(cell, "kind", kind);
  add_values(cell, values);
  return cell;
}

// One "row" holding the two columns of every default layout.
std::pair<xml_obj*, xml_obj*> add_row(xml_obj* tree) {
  // An existing layout is reused, so filling a tree twice adds a second row rather than replacing
  // the first.
  xml_obj* layout = xml_find_child(tree, "layout");
  if (!layout) layout = xml_add_new_child(tree, "layout");
  xml_obj* row = xml_add_new_child(layout, "row");
  xml_obj* first = xml_add_new_child(row, "col");
  xml_add_value(first, "width", "420");
  xml_obj* second = xml_add_new_child(row, "col");
  xml_add_value(second, "width", "550");
  return {first, second};
}

void add_level(xml_obj* constraints, const char* name, pairs values) { add_values(xml_add_new_child(constraints, name), values); }

void add_stat_kinds(xml_obj* cell, pairs values) { add_values(xml_add_new_child(cell, "statkinds"), values); }

// A monitor dashboard stored before the monitor's history item existed keeps the stock layout of
// then. While that layout is unchanged, the item joins it below the monitor's details; a layout the
// user changed stays as it is (the item is offered under Add).
void add_history_to_unchanged_stock(xml_obj* tree) {
  xml_obj* stored = xml_find_child(tree, "layout");
  if (!stored) return;
  xml_ptr stock(xml_new());
  kx8_dashboard_obj::fill_monitor_layout(stock.get());
  xml_obj* layout = xml_find_child(stock.get(), "layout");
  xml_obj* row = xml_find_child(layout, "row");
  xml_obj* second = row ? xml_find_child(row, "col", 1) : nullptr;
  xml_obj* history = nullptr;
  // Ends on the last cell of the second column, which has to be the history item; if it is not,
  // the function leaves the tree alone.
  for (unsigned i = 0; second && xml_find_child(second, "cell", i); ++i) history = xml_find_child(second, "cell", i);
  if (!history || strcasecmp(xml_get_text(history, "kind", ""), "monitor_history") != 0) return;
  // Numbers run depth first, so the history cell holds the highest one, 10. Taking it out leaves 0
  // to 9 as the earlier layout had them, and the comparison can match.
  xml_free(xml_remove_child(second, history));
  if (!xml_equal(stored, layout)) return;
  // Built anew because the first stock tree has just lost its history cell. The layout is detached
  // from this tree before it is moved, so it is not freed along with it.
  xml_ptr today(xml_new());
  kx8_dashboard_obj::fill_monitor_layout(today.get());
  xml_free(xml_remove_child(tree, stored));
  xml_add_child(tree, "layout", xml_remove_child(today.get(), xml_find_child(today.get(), "layout")));
}

}  // namespace

kx8_dashboard_obj::kx8_dashboard_obj(int64_t id, uint32_t type_id)
    : config_obj(id, type_id), subtype_(subtype_of_type(type_id)) {}

bool kx8_dashboard_obj::attach_tree(xml_obj* tree, bool adopt) {
  if (!config_obj::attach_tree(tree, adopt)) return false;
  xml_obj* t = this->tree();
  switch (type_id()) {
    case T::default_device_dashboard: subtype_ = "device"; break;
    case T::default_group_dashboard: subtype_ = "group"; break;
    case T::default_home_dashboard: subtype_ = "home"; break;
    case T::default_monitor_dashboard: subtype_ = "monitor"; break;
    // Other dashboards keep their stored subtype, matched without regard to case and written back
    // in lower case: "Monitor" becomes "monitor", while a missing or unknown text becomes "home".
    default: {
      const char* stored = xml_get_text(t, "subtype", "");
      subtype_ = "home";
      for (const char* s : {"device", "monitor", "group"})
        if (strcasecmp(stored, s) == 0) subtype_ = s;
    }
  }
  xml_set_value(t, "subtype", subtype_);
  // Has to precede the stock comparison below: leftover "dirty" values or missing numbers would
  // make an unchanged layout look edited.
  normalise_layout(t, true);
  if (type_id() == T::default_monitor_dashboard) add_history_to_unchanged_stock(t);
  return true;
}

xml_ptr kx8_dashboard_obj::copy_for_save() const { return xml_ptr(tree() ? xml_clone(tree()) : nullptr); }

// A key without the prefix is settled as not found. ".dash.type" is answered here, and any other
// key comes back without its prefix and with handled false, so ".dash.x" returns "x" for the
// caller to go on with.
const char* kx8_dashboard_obj::class_property(const char* key, bool, std::string&, bool& handled) const {
  handled = true;
  const char* rest = strip_prefix(key, ".dash.");
  if (!rest) return nullptr;
  if (strcasecmp(rest, "type") == 0) return config_type_name(type_id());
  handled = false;
  return rest;
}

// Works in two passes, so that a new number cannot take one that a later element already holds.
// The first holder of a readable number keeps it; duplicates, missing and unreadable ones wait for
// the lowest free numbers. Elements with 0, 2, 2 and none end as 0, 2, 1 and 3.
void kx8_dashboard_obj::normalise_layout(xml_obj* tree, bool strip_dirty) {
  if (!tree) return;
  std::set<uint32_t> taken;
  std::vector<xml_obj*> queued;
  for (const auto& [element, name] : layout_elements(xml_find_child(tree, "layout"))) {
    if (strip_dirty)
      while (xml_value* d = xml_find_value(element, "dirty")) xml_remove_value(element, d);
    uint32_t n = 0;
    if (read_subid(element, n) && taken.insert(n).second) continue;
    queued.push_back(element);
  }
  uint32_t next = 0;
  for (xml_obj* element : queued) {
    while (taken.count(next)) ++next;
    taken.insert(next);
    xml_set_value(element, "subid", std::to_string(next).c_str());
  }
}

// Rows, columns and subcells share the numbering with cells, so the element found may be any of
// them; the name tells which. It points into the tree and is null when nothing matches.
xml_obj* kx8_dashboard_obj::find_cell(xml_obj* tree, uint32_t number, const char** name) {
  if (name) *name = nullptr;
  if (!tree) return nullptr;
  for (const auto& [element, element_name] : layout_elements(xml_find_child(tree, "layout"))) {
    uint32_t n = 0;
    if (read_subid(element, n) && n == number) {
      if (name) *name = element_name;
      return element;
    }
  }
  return nullptr;
}

// Each call takes a new object id. The layout stays empty until one of the fill functions is run
// on the tree.
xml_ptr kx8_dashboard_obj::make_default_tree(uint32_t type_id) {
  xml_ptr t(xml_new());
  xml_add_value(t.get(), "id", std::to_string(config_new_object_id()).c_str());
  xml_add_value(t.get(), "typeid", std::to_string(type_id).c_str());
  xml_add_value(t.get(), "subtype", subtype_of_type(type_id));
  xml_add_new_child(t.get(), "layout");
  return t;
}

void kx8_dashboard_obj::fill_home_layout(xml_obj* tree, bool with_get_started) {
  if (!tree) return;
  auto [first, second] = add_row(tree);
  add_cell(first, "memberlist");
  add_cell(first, "devicelist_withdown");
  add_cell(first, "summary_counts");
  xml_obj* c = xml_add_new_child(add_cell(first, "groupby_device"), "constraints");
  add_level(c, "level0", {{"attribute", ".grp.props/vendor"}, {"name", "Device Vendor"}});
  add_level(c, "level1", {{"attribute", ".grp.props/type"}, {"name", "Object Type"}});
  c = xml_add_new_child(add_cell(first, "groupby_monitor"), "constraints");
  add_level(c, "level0", {{"attribute", ".mon.schedule"}, {"name", "Status"}, {"sort", "down"}});
  add_level(c, "level1", {{"attribute", ".mon.type"}, {"name", "Object Type"}, {"sort", "down"}});
  add_level(c, "level2", {{"attribute", ".mon.parent.nv/ui/name"}, {"name", "Parent Device"}});
  add_cell(first, "my_reports");
  // This optional cell shifts the numbers after it: "map_resource" gets 10 with it and 9 without.
  if (with_get_started) add_cell(second, "getstarted");
  add_cell(second, "map_resource");
  add_cell(second, "stat_topxx", {{"top", "10"}, {"statkind", "cpuload"}, {"statsingle", "true"}});
  add_cell(second, "stat_topxx", {{"top", "10"}, {"statkind", "ping"}, {"statsingle", "true"}});
  add_cell(second, "stat_topxx", {{"top", "10"}, {"statkind", "driveavail_p"}});
  normalise_layout(tree, false);
}

void kx8_dashboard_obj::fill_device_layout(xml_obj* tree) {
  if (!tree) return;
  auto [first, second] = add_row(tree);
  add_cell(first, "monitor_states");
  add_cell(first, "depend_states");
  add_cell(first, "details_tags");
  xml_obj* c = xml_add_new_child(add_cell(first, "groupby_monitor"), "constraints");
  // Unlike the "level0" names of the home layout, "subcell" is a layout name, so these two
  // elements are numbered as well: the cell around them gets 5, they get 6 and 7, and "my_reports"
  // gets 8.
  add_level(c, "subcell", {{"n", "1"}, {"attribute", ".mon.schedule"}});
  add_level(c, "subcell", {{"n", "2"}, {"attribute", ".mon.type"}});
  add_cell(first, "my_reports");
  add_cell(second, "details_device");
  add_cell(second, "stat_utilization", {{"statkind", "memavail"}});
  add_cell(second, "stat_utilization", {{"statkind", "cpuload"}});
  add_cell(second, "stat_utilization", {{"statkind", "driveavail"}});
  normalise_layout(tree, false);
}

void kx8_dashboard_obj::fill_monitor_layout(xml_obj* tree) {
  if (!tree) return;
  auto [first, second] = add_row(tree);
  add_stat_kinds(add_cell(first, "performance_chart", {{"height", "110"}, {"linemode", "area"}}),
                 {{"avail", "true"},        {"uptime", "false"},     {"downtime", "false"},    {"rtt", "true"},
                  {"bat_p", "true"},        {"snmp_generic", "true"}, {"snmp_delta", "true"},  {"driveavail", "false"},
                  {"driveavail_p", "false"}, {"driveused", "false"}, {"driveused_p", "true"},  {"memavail", "false"},
                  {"memavail_p", "false"},  {"memused", "false"},    {"memused_p", "true"},    {"cpuload", "true"},
                  {"bw_in", "true"},        {"bw_out", "true"},      {"bw_ttl", "true"},       {"xfer_speed", "true"},
                  {"humidity", "true"},     {"temp", "true"},        {"filesize", "true"},     {"dbrows", "true"}});
  add_cell(first, "details_tags");
  add_cell(first, "stat_utilization", {{"statkind", "memavail"}});
  add_cell(first, "stat_utilization", {{"statkind", "cpuload"}});
  add_cell(first, "stat_utilization", {{"statkind", "driveavail"}});
  add_stat_kinds(add_cell(second, "stat_guages", {{"gaugeid", "3518940621"}}),
                 {{"avail", "true"}, {"rtt", "true"}, {"memused", "true"}, {"driveused", "true"}, {"cpuload", "true"},
                  {"humidity", "true"}, {"bat_p", "true"}, {"temp", "true"}, {"bw_ttl", "true"}, {"bw_in", "true"},
                  {"bw_out", "true"}});
  add_cell(second, "details_monitor");
  // Must stay the last cell of the second column, where add_history_to_unchanged_stock looks for
  // it. That function also compares stored trees with the rest of this layout, so a change to any
  // other cell, value or order stops older unchanged dashboards from being recognised.
  add_cell(second, "monitor_history");
  normalise_layout(tree, false);
}
