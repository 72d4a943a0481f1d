// Property trees as JSON values (nlohmann-json): every value of a tree becomes a JSON string, an
// element an object of its items, and a second item of a name already present in an object turns
// that object into an array of single-member objects, in key order, to which every further item
// of that parent is appended. Objects list their members in key order.
//
// Pure functions over their arguments; any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

struct xml_obj;

// Adds the items of `node` to `target` under `name` ("" and a null target: the whole tree as an
// object; an empty tree leaves it null).
void tree_to_json(const std::string& name, const xml_obj* node, nlohmann::json& target);
// The object in which the member `name` is filled (the target itself for ""), see above.
nlohmann::json& json_member_slot(nlohmann::json& target, const std::string& name);
// One single-member object {key: value} per member, in key order, the values moved over.
nlohmann::json json_object_to_pairs(nlohmann::json& object);
// Stores the value `value_name` = `text` of the element `element` ("": of the container itself).
void json_put_tree_value(nlohmann::json& container, const std::string& element, const std::string& value_name,
                         const std::string& text);
