// Browse trees of the MIB database: copies of OID-tree paths with their direct children, decorated
// for the browse pages.
#include <cstring>

#include "clients/mibdb.h"

namespace {

xml_obj* find_by_id(const xml_obj* parent, const char* id) {
  return xml_find_child_with_value(parent, "node", "id", id, false);
}

// Copies only what a browse page needs. The ".ptr" text still names the definition in the
// database, so the copy can be decorated later, but only while that database is alive.
xml_obj* add_copy(xml_obj* parent, const xml_obj* source) {
  xml_obj* n = xml_add_new_child(parent, "node");
  xml_add_value(n, "id", xml_value_text(source, "id"));
  if (const char* name = xml_value_text(source, "name")) xml_add_value(n, "name", name);
  if (const char* link = xml_value_text(source, ".ptr")) xml_add_value(n, ".ptr", link);
  return n;
}

// Tree nodes sit in a "nodes" element of their parent, so going up one level takes two parent
// steps. At the top of the tree the result is null.
const xml_obj* tree_parent(const xml_obj* node) {
  const xml_obj* nodes = node->parent;
  if (!nodes || !nodes->holder || std::strcmp(nodes->holder->name, "nodes") != 0) return nullptr;
  return nodes->parent;
}

void set(xml_obj* node, const char* name, const char* text) { xml_set_value(node, name, text); }

const char* kind_of(const xml_obj* definition) {
  return definition->holder ? definition->holder->name : "";
}

void decorate_one(xml_obj* node) {
  set(node, "oid", mibdb_node_oid(node).c_str());
  // The copy links to the definition, and the definition links back to the original tree node.
  // That second step is needed because the copy may lack children, and "depth" must tell whether
  // the original has some.
  const xml_obj* definition = mibdb_link(node);
  const xml_obj* tree_node = definition ? mibdb_link(definition) : nullptr;
  if (!tree_node) {
    set(node, "depth", "1");
    set(node, "icon", "folder");
    return;
  }
  const xml_obj* nodes = xml_find_child(tree_node, "nodes");
  set(node, "depth", nodes && nodes->count ? "1" : "0");
  const char* kind = kind_of(definition);
  if (std::strcmp(kind, "traptype") == 0) {
    set(node, "icon", "trap");
  } else if (std::strcmp(kind, "construct") == 0 || std::strcmp(kind, "objtype") == 0) {
    const char* icon = nullptr;
    // The first match wins: an array type is a table, an index makes a row, then come the node's
    // own icon, the definition's icon and finally "leaf".
    if (xml_value_text(xml_find_child(xml_find_child(definition, "type"), "array"), "kind")) icon = "table";
    else if (xml_find_child(definition, "indexs")) icon = "row";
    else if (const char* own = xml_value_text(node, "icon")) icon = own;
    else if (const char* d = xml_value_text(definition, "icon")) icon = d;
    else icon = "leaf";
    std::string keep = icon;  // the node's own icon is replaced by itself
    set(node, "icon", keep.c_str());
    const char* key = xml_value_text(node, "iskey");
    if (!key) key = xml_value_text(definition, "iskey");
    if (key) {
      std::string k = key;
      set(node, "iskey", k.c_str());
    }
  } else {
    set(node, "icon", "folder");
  }
}

}  // namespace

xml_obj* mibdb_tree_add(const mibdb* db, const char* text, xml_obj* result) {
  if (!result) result = xml_new();
  const char* rest = nullptr;
  const xml_obj* node = mibdb_resolve(db, text, &rest);
  // A text that does not resolve, or that leaves a rest behind the node, adds nothing; the result
  // is still returned, not null.
  if (!node || (rest && *rest)) return result;
  std::vector<const xml_obj*> path;
  // The path is collected from the node upward, before anything is added, so a node without an id
  // leaves the result untouched.
  for (const xml_obj* n = node; n; n = tree_parent(n)) {
    if (!xml_value_text(n, "id")) return result;
    path.push_back(n);
  }
  xml_obj* at = result;
  for (size_t i = path.size(); i-- > 0;) {
    xml_obj* copy = find_by_id(at, xml_value_text(path[i], "id"));
    if (!copy) copy = add_copy(at, path[i]);
    at = xml_find_child(copy, "nodes");
    if (!at) at = xml_add_new_child(copy, "nodes");
  }
  const xml_obj* children = xml_find_child(node, "nodes");
  // Only direct children are added; one already present from an earlier text keeps its own
  // subtree.
  for (xml_item* it = children ? children->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const char* id = xml_value_text(it->child, "id");
    if (!id || find_by_id(at, id)) continue;
    add_copy(at, it->child);
  }
  return result;
}

void mibdb_tree_decorate(xml_obj* result) {
  if (!result) return;
  // Children first: collect in document order, then decorate from the deepest back.
  std::vector<xml_obj*> order, todo{result};
  while (!todo.empty()) {
    xml_obj* n = todo.back();
    todo.pop_back();
    for (xml_item* it = n->first; it; it = it->next) {
      if (!it->is_element()) continue;
      // A node is recorded while its holder is scanned, before its own children are, so the
      // reversed order below reaches every descendant before its ancestor.
      if (std::strcmp(it->name, "node") == 0) order.push_back(it->child);
      todo.push_back(it->child);
    }
  }
  for (size_t i = order.size(); i-- > 0;) decorate_one(order[i]);
}
