/*
 * Builds the wizard's result page from the engine's topology. discovery_step_results fetches the
 * tree without the configuration lock, retakes the lock, settles the scan start and lays out an
 * empty selection; topology_filter_since then prunes the tree in place and fills that selection,
 * and discovery_results_json turns what is left into lists. The order matters: the selection's
 * children must exist before the filter runs, and the filter must run before the conversion, which
 * does no filtering by time itself.
 */
#include "web/pages/discovery/discovery_topology.h"

#include <cstdio>
#include <cstring>

#include "config/config_lock.h"
#include "config/viewstate_obj.h"
#include "web/pages/discovery/discovery_device_types.h"
#include "web/pages/discovery/discovery_results.h"
#include "web/pages/json/json_replies.h"

namespace {

// A member of a JSON object, null when the value is no object or lacks it.
nlohmann::json member(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nlohmann::json() : *it;
}

void add_entry(const char* kind, const nlohmann::json& value, nlohmann::json& devices, nlohmann::json& subnets) {
  if (std::strcmp(kind, "node") == 0) devices.push_back(discovery_node_json(value));
  else if (std::strcmp(kind, "subnet") == 0) subnets.push_back(discovery_subnet_json(value));
}

}  // namespace

void topology_mark_id(xml_obj* set, const xml_obj* element) {
  const char* id = xml_get_text(element, "@id", "");
  if (set && *id) xml_add_value(set, id, "true");
}

xml_obj* topology_filter_since(uint32_t scan_start, xml_obj* topology, xml_obj* selection) {
  if (!topology) return nullptr;
  xml_obj* devices = xml_find_child(selection, "device");
  xml_obj* subnets = xml_find_child(selection, "subnet");
  xml_obj* nodes = xml_find_child(topology, "nodes");
  for (xml_item* it = nodes ? nodes->first : nullptr; it;) {
    // The successor is read first, because freeing the element below takes its item out of the
    // list.
    xml_item* next = it->next;
    if (it->is_element() && it->name && *it->name) {
      xml_obj* e = it->child;
      // A missing stamp counts as 0. With scan_start 1000 a node stamped 1000 stays, while one
      // stamped 999 or not stamped at all is freed.
      const uint32_t stamp = xml_get_uint(e, "@timestamp", 0, UINT32_MAX, 0);
      if (std::strcmp(it->name, "node") == 0 && stamp >= scan_start) {
        topology_classify_node(e);
        topology_mark_id(devices, e);
      } else if (std::strcmp(it->name, "subnet") == 0 && stamp >= scan_start &&
                 xml_get_uint(e, "@hop", 0, UINT32_MAX, 1) == 0) {
        topology_mark_id(subnets, e);
      } else {
        xml_free(e);
      }
    }
    it = next;
  }
  return topology;
}

nlohmann::json discovery_node_json(const nlohmann::json& node) {
  nlohmann::json name = member(node, "@name");
  if (name.is_string() && name.get_ref<const std::string&>().empty())
    name = member(member(node, "addresses"), "@primaryIP");
  nlohmann::json inner = nlohmann::json::object();
  inner["id"] = member(node, "@id");
  inner["name"] = std::move(name);
  return nlohmann::json::object({{"node", std::move(inner)}});
}

nlohmann::json discovery_subnet_json(const nlohmann::json& subnet) {
  nlohmann::json inner = nlohmann::json::object();
  inner["start"] = member(subnet, "@start");
  inner["end"] = member(subnet, "@end");
  inner["id"] = member(subnet, "@id");
  return nlohmann::json::object({{"subnet", std::move(inner)}});
}

nlohmann::json discovery_type_json(const char* id, const char* name) {
  return nlohmann::json::object({{"type", nlohmann::json::object({{"id", id}, {"name", name}})}});
}

nlohmann::json discovery_types_json() {
  nlohmann::json types = nlohmann::json::array();
  for (const discovery_device_type& t : discovery_device_types) types.push_back(discovery_type_json(t.id, t.name));
  return types;
}

nlohmann::json discovery_results_json(const xml_obj* topology) {
  // Both start as arrays, so a topology without matches still answers [] instead of null.
  nlohmann::json devices = nlohmann::json::array(), subnets = nlohmann::json::array();
  nlohmann::json whole;
  tree_to_json("", topology, whole);
  const nlohmann::json nodes = member(whole, "nodes");
  // One member per distinct child name, or a list of single-member objects once names repeat.
  if (nodes.is_array()) {
    for (const nlohmann::json& entry : nodes)
      if (entry.is_object() && entry.size() == 1) add_entry(entry.begin().key().c_str(), entry.begin().value(), devices, subnets);
  } else if (nodes.is_object()) {
    for (auto it = nodes.begin(); it != nodes.end(); ++it) add_entry(it.key().c_str(), it.value(), devices, subnets);
  }
  nlohmann::json out = nlohmann::json::object();
  out["devices"] = std::move(devices);
  out["subnets"] = std::move(subnets);
  out["types"] = discovery_types_json();
  return out;
}

nlohmann::json discovery_step_results(kx6_viewstate_obj* session, config_lock_guard& guard) {
  // Asking the engine may take time, so other threads get the configuration meanwhile. Nothing
  // from the session tree is held across this gap; the tree is fetched again after lock_write.
  guard.unlock();
  const discovery_result_hooks& hooks = discovery_result_hooks_table();
  xml_ptr topology = hooks.topology ? hooks.topology() : nullptr;
  if (guard.write_holds() > 0) std::printf("[%s] write lock open while going for write\n", "discovery results");
  else if (guard.read_holds() > 0) std::printf("[%s] read lock open while going for write\n", "discovery results");
  guard.lock_write();

  xml_obj* tree = session->tree();
  // The start time moves to "config/scanstart_utc" before its source is freed, since `start`
  // points into that element. A repeated request finds no inner "results" and uses the time stored
  // earlier.
  if (xml_obj* results = xml_find_path(tree, "event/results/results", nullptr, nullptr, false)) {
    const char* start = xml_get_text(results, "scanstart_utc", "");
    if (*start) xml_set_value_at_path(tree, "config/scanstart_utc", start);
    xml_free(results);
  }
  xml_obj* limit = xml_make_path(tree, "wiz/discover/limit");
  xml_obj* types = xml_add_new_child(limit, "type");
  // "device" and "subnet" must exist before the filter looks them up: topology_mark_id ignores a
  // null set, so the kept ids would go unmarked.
  xml_add_new_child(limit, "device");
  xml_add_new_child(limit, "subnet");
  for (const discovery_device_type& t : discovery_device_types) xml_add_value(types, t.id, "true");
  // Without a stored start this is 0, and then no node or subnet is dropped for its age.
  const uint32_t scan_start = xml_get_uint(tree, "config/scanstart_utc", 0, UINT32_MAX, 0);
  topology_filter_since(scan_start, topology.get(), limit);
  return json_job_reply(discovery_results_json(topology.get()), JOB_COMPLETED);
}
