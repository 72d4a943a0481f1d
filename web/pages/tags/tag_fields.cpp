/*
 * Turns posted text into tag positions and finds, swaps or frees elements of a tree by them. A
 * position that cannot be read becomes tag_no_position, which tag_at answers with null, so callers
 * need only test the element they get.
 */
#include "web/pages/tags/tag_fields.h"

#include <strings.h>

#include <set>
#include <utility>

#include "base/xml.h"
#include "web/pages/monitors/monitor_action_fields.h"

size_t tag_position_of(const std::string& text) {
  // Nine digits give at most 999999999, so std::stoul cannot throw below; "007" reads as 7.
  if (text.size() > 9) return tag_no_position;
  for (char ch : text)
    if (ch < '0' || ch > '9') return tag_no_position;
  return text.empty() ? 0 : static_cast<size_t>(std::stoul(text));
}

std::vector<size_t> tag_posted_positions(const cgi_fields& query, const cgi_fields& body) {
  std::vector<size_t> out;
  std::set<size_t> seen;
  for (const cgi_fields* fields : {&query, &body})
    for (const auto& [name, value] : *fields) {
      const size_t at = name == "n" ? tag_position_of(value) : tag_no_position;
      if (at != tag_no_position && seen.insert(at).second) out.push_back(at);
    }
  return out;
}

std::string tag_posted_at(const cgi_fields& body, const char* path) {
  for (const auto& [name, value] : body)
    if (::strcasecmp(action_tree_path(name).c_str(), path) == 0) return value;
  return "";
}

xml_obj* tag_at(xml_obj* tags, size_t n) {
  if (!tags || n == tag_no_position) return nullptr;
  size_t i = 0;
  // i++ is reached only for "tag" elements, so other items do not shift the positions.
  for (xml_item* it = tags->first; it; it = it->next)
    if (it->is_element() && std::string(it->name) == "tag" && i++ == n) return it->child;
  return nullptr;
}

void tag_swap(xml_obj* tags, xml_obj* a, xml_obj* b) {
  if (!a || !b || a == b || a->parent != tags || b->parent != tags) return;
  // Both items carry the name "tag": exchanging their nodes exchanges the tags' places.
  xml_item* ia = a->holder;
  xml_item* ib = b->holder;
  // The child and holder links must change together, or each element would point at the other's
  // item.
  std::swap(ia->child, ib->child);
  a->holder = ib;
  b->holder = ia;
}

// The loop ends only because xml_free also takes the node out of its parent.
void tag_free_children(xml_obj* tree, const char* name) {
  while (xml_obj* node = tree ? xml_find_child(tree, name) : nullptr) xml_free(node);
}
