// The grouped trees of the dashboard items "groupby_monitor" and "groupby_device": the monitors or
// devices below the dashboard's container, grouped level by level by the cell's "constraints"
// (attribute, name, sort per level; aliases of list_attribute_aliases.h), written as one JSON text
// {"tree":{"lbl":"Monitors","nodes":[...],"ico":"<code>","type":"g"}} whose groups are open only
// for the paths the request's "tx" settings of the cell name (split at "delim", default ".").
//
// Group labels and open paths are compared without case: labels that differ only in case form one
// group (the first seen names it). Criteria past the 32nd are ignored, so the grouping recursion
// stays shallow. One instance per item render on the request's worker, under the configuration
// read lock, which keeps the collected records (the nodes hold no references of their own).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/xml.h"
#include "config/config_obj.h"
#include "config/group_obj.h"

class MemQ;
class kx6_user_obj;
struct dashboard_render_context;

struct webresource_criterion {
  std::string attribute;  // a property key or a tag name, aliases mapped
  std::string name;
  std::string sort;  // "up" (without case) ascending, else descending
};

struct webresource_node {
  std::vector<std::unique_ptr<webresource_node>> children;
  config_obj* object = nullptr;  // null for a group; the read lock keeps the record
  std::string label;
  std::string key;  // the label in lower case, made once: insertion compares it many times
  bool has_label = false;  // false: the group of objects without a value
  int32_t level = 0;
  // A leaf whose label is still to be read from this property of the object (on first use: the
  // members of a closed monitor group are never written or ordered).
  const char* label_property = nullptr;
  // The children are in the order they were grouped, not yet in label order (a monitor group,
  // ordered when it is written open).
  bool unordered = false;
};
using webresource_nodes = std::vector<std::unique_ptr<webresource_node>>;

class webresource_list {
 public:
  static constexpr int32_t max_levels = 32;

  explicit webresource_list(bool monitors) : monitors_(monitors) {}
  virtual ~webresource_list() = default;
  webresource_list(const webresource_list&) = delete;
  webresource_list& operator=(const webresource_list&) = delete;

  // Reads the cell's criteria and request settings and collects the objects; false (the item
  // writes nothing) without a cell or without its "constraints" element.
  bool select(const xml_obj* cell, dashboard_render_context& ctx);
  // Groups the collected objects and appends the JSON text of the tree.
  void write_json(MemQ& out);

  // Groups one list by the criterion of the level and recurses into the groups (a monitor list
  // only when written, for the open groups); false (the list unchanged) without a criterion for
  // the level or for an empty list.
  bool group_level(webresource_nodes& list, int32_t level);
  // Inserts the node in label order (a node without a label first); false for an empty list. The
  // grouping builds the same lists through label_insert_order, without the scan from the head.
  static bool insert_sorted(std::unique_ptr<webresource_node> node, webresource_nodes& list, bool ascending);

  int32_t level_count() const { return static_cast<int32_t>(criteria_.size()); }
  const webresource_nodes& nodes() const { return nodes_; }

 protected:
  // Writes the nodes, comma separated; answers the status code of the list, judged from its
  // leaves' state orders as a container's state is (the worst of lost, down, warn and up, else
  // suspended, maintenance, not tested, disabled in that order; 8 for none).
  int write_nodes(MemQ& out, const webresource_nodes& list, const std::string& parent_path);
  // The leaf of `leaf.object`, labelled with `leaf.label` (its name, read when the list was
  // selected, a monitor's when its group is written open), and its state order (a device's as its
  // status key shows it).
  virtual int write_leaf(MemQ& out, const webresource_node& leaf) = 0;
  // The state order write_leaf answers, without writing (monitor lists only).
  virtual int leaf_code(config_obj*) { return 8; }

 private:
  bool is_open(int32_t level, const std::string& path) const;
  // The code write_nodes answers for a closed group's members, not yet grouped below it.
  int closed_code(const webresource_nodes& members);
  // The grouping value of the record for the attribute; false when missing or empty.
  static bool value_of(config_obj* record, const std::string& attribute, std::string& value);

  const bool monitors_;
  // The account the tree is written for: the names of records it may not view are their ids, as
  // leaves and as grouping values. Null: every name.
  const kx6_user_obj* user_ = nullptr;
  std::vector<webresource_criterion> criteria_;
  std::map<int32_t, std::unordered_set<std::string>> open_paths_;  // folded texts by level
  webresource_nodes nodes_;
  xml_ptr cell_;
  std::string delimiter_ = ".";
};

class webresource_json_monitorlist final : public webresource_list {
 public:
  webresource_json_monitorlist() : webresource_list(true) {}

 protected:
  int write_leaf(MemQ& out, const webresource_node& leaf) override;
  int leaf_code(config_obj* object) override;
};

class webresource_json_devicelist final : public webresource_list {
 public:
  webresource_json_devicelist() : webresource_list(false) {}

 protected:
  int write_leaf(MemQ& out, const webresource_node& leaf) override;

 private:
  group_visit_set visit_;  // shared subtrees are judged once
};
