// Internals shared by the tree, the parser and the writer; not for other callers.
//
// An item is one malloc block; a copied name and a copied text are stored behind it in the same
// block (XML_INLINE_NAME / XML_INLINE_TEXT), so a parsed value costs one allocation. Such a text
// counts as owned but is never freed on its own.
#pragma once

#include <cstring>

#include "base/xml.h"

namespace xml_detail {

constexpr uint32_t XML_INLINE_NAME = 0x100;
constexpr uint32_t XML_INLINE_TEXT = 0x200;

inline const char kEmpty[] = "";

// A new unlinked item. When copy_name (copy_text) is set the name (text) bytes are copied behind the
// item; otherwise the pointer is stored and own_* says whether the item frees it.
xml_item* item_new(const char* name, size_t name_len, bool copy_name, bool own_name,
                   const char* text, size_t text_len, bool copy_text, bool own_text);
// Frees what the item owns (its child subtree included) and the item.
void item_free(xml_item* it);

inline void link_back(xml_obj* node, xml_item* it) {
  it->next = nullptr;
  it->prev = node->last;
  if (node->last) node->last->next = it; else node->first = it;
  node->last = it;
  ++node->count;
  ++node->edits;
}

inline void link_before(xml_obj* node, xml_item* pos, xml_item* it) {
  it->next = pos;
  it->prev = pos->prev;
  if (pos->prev) pos->prev->next = it; else node->first = it;
  pos->prev = it;
  ++node->count;
  ++node->edits;
}

inline void unlink(xml_obj* node, xml_item* it) {
  if (it->prev) it->prev->next = it->next; else node->first = it->next;
  if (it->next) it->next->prev = it->prev; else node->last = it->prev;
  it->next = it->prev = nullptr;
  --node->count;
  ++node->edits;
}

inline void adopt_child(xml_obj* parent, xml_item* it, xml_obj* child) {
  it->child = child;
  child->parent = parent;
  child->holder = it;
}

inline bool name_eq(const char* name, const char* s, size_t n) {
  return std::strncmp(name, s, n) == 0 && name[n] == 0;
}

}  // namespace xml_detail
