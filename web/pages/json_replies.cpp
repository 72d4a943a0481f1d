/*
 * Builds JSON from a property tree by recursion: tree_to_json has json_member_slot make a place
 * for an element, stores its text values through json_put_tree_value and calls itself for its
 * child elements. The target changes form as it fills, from null to object and, once a name comes
 * up again, to array.
 */
#include "web/pages/json_replies.h"

#include "base/xml.h"

nlohmann::json json_object_to_pairs(nlohmann::json& object) {
  nlohmann::json pairs = nlohmann::json::array();
  if (!object.is_object()) return pairs;
  for (auto& [key, value] : object.items()) pairs.push_back(nlohmann::json::object({{key, std::move(value)}}));
  return pairs;
}

nlohmann::json& json_member_slot(nlohmann::json& target, const std::string& name) {
  if (name.empty()) return target;
  // A repeated name needs the array form: {"a":"1"} asked for "a" becomes [{"a":"1"}], and the
  // push below adds {"a":null}, which is returned to be filled.
  if (target.is_object() && target.contains(name)) target = json_object_to_pairs(target);
  if (target.is_array()) {
    target.push_back(nlohmann::json::object({{name, nullptr}}));
    return target.back();
  }
  if (!target.is_object() || !target.contains(name)) target[name] = nullptr;
  return target;
}

void json_put_tree_value(nlohmann::json& container, const std::string& element, const std::string& value_name,
                         const std::string& text) {
  if (element.empty()) {
    // A container already turned into an array takes further values as single-member objects.
    if (container.is_array()) container.push_back(nlohmann::json::object({{value_name, text}}));
    else container[value_name] = text;
    return;
  }
  nlohmann::json& slot = container[element];
  if (slot.is_array()) slot.push_back(nlohmann::json::object({{value_name, text}}));
  else slot[value_name] = text;
}

void tree_to_json(const std::string& name, const xml_obj* node, nlohmann::json& target) {
  nlohmann::json& container = json_member_slot(target, name);
  // An element with no items keeps the null just stored for it.
  if (!node) return;
  for (const xml_item* it = node->first; it; it = it->next) {
    if (!it->name || !*it->name) continue;
    if (!it->is_element()) {
      json_put_tree_value(container, name, it->name, it->text ? it->text : "");
      continue;
    }
    // Children of a named element go inside its member, not beside it: under {"a":null}, an empty
    // child "b" gives {"a":{"b":null}}.
    nlohmann::json& place = name.empty() || container.is_array() ? container : container[name];
    tree_to_json(it->name, it->child, place);
  }
}
