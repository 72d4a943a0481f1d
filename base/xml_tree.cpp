// The XML property tree: nodes, items, values and moves.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <strings.h>

#include "base/xml.h"
#include "base/xml_internal.h"

using namespace xml_detail;

namespace xml_detail {

xml_item* item_new(const char* name, size_t name_len, bool copy_name, bool own_name,
                   const char* text, size_t text_len, bool copy_text, bool own_text) {
  size_t size = sizeof(xml_item) + (copy_name ? name_len + 1 : 0) + (copy_text ? text_len + 1 : 0);
  auto* it = static_cast<xml_item*>(std::malloc(size));
  if (!it) throw std::bad_alloc();
  char* extra = reinterpret_cast<char*>(it + 1);
  uint32_t flags = 0;
  if (copy_name) {
    std::memcpy(extra, name, name_len);
    extra[name_len] = 0;
    it->name = extra;
    extra += name_len + 1;
    flags |= XML_OWN_NAME | XML_INLINE_NAME;
  } else {
    it->name = name;
    if (own_name) flags |= XML_OWN_NAME;
  }
  if (copy_text) {
    if (text_len) std::memcpy(extra, text, text_len);
    extra[text_len] = 0;
    it->text = extra;
    flags |= XML_OWN_TEXT | XML_INLINE_TEXT;
  } else {
    it->text = text;
    if (own_text) flags |= XML_OWN_TEXT;
  }
  it->flags = flags;
  it->next = it->prev = nullptr;
  return it;
}

// Frees a node that is no longer linked anywhere, with its subtree, without recursion: always
// descend into the first item; free value items and emptied nodes on the way back.
static void free_detached(xml_obj* root) {
  xml_obj* n = root;
  for (;;) {
    xml_item* it = n->first;
    if (!it) {
      if (n == root) break;
      xml_obj* up = n->parent;
      xml_item* h = n->holder;
      unlink(up, h);
      h->flags &= ~XML_ELEMENT;  // the child is freed here, not by item_free
      h->text = kEmpty;
      delete n;
      item_free(h);
      n = up;
      continue;
    }
    if (it->flags & XML_ELEMENT) {
      n = it->child;
      continue;
    }
    unlink(n, it);
    item_free(it);
  }
  delete root;
}

void item_free(xml_item* it) {
  if ((it->flags & (XML_OWN_NAME | XML_INLINE_NAME)) == XML_OWN_NAME)
    std::free(const_cast<char*>(it->name));
  if (it->flags & XML_ELEMENT) {
    xml_obj* c = it->child;
    c->parent = nullptr;
    c->holder = nullptr;
    free_detached(c);
  } else if ((it->flags & (XML_OWN_TEXT | XML_INLINE_TEXT)) == XML_OWN_TEXT) {
    std::free(const_cast<char*>(it->text));
  }
  std::free(it);
}

}  // namespace xml_detail

namespace {

inline size_t len_or_0(const char* s) { return s ? std::strlen(s) : 0; }

xml_item* as_item(xml_value* v) { return static_cast<xml_item*>(v); }

// Detaches a node from its parent and frees its old item (not the node).
void detach(xml_obj* child) {
  if (!child->parent) return;
  xml_item* h = child->holder;
  unlink(child->parent, h);
  h->flags &= ~XML_ELEMENT;
  h->text = kEmpty;
  item_free(h);
  child->parent = nullptr;
  child->holder = nullptr;
}

// True when a is b or one of b's ancestors.
bool is_self_or_ancestor(const xml_obj* a, const xml_obj* b) {
  for (; b; b = b->parent)
    if (a == b) return true;
  return false;
}

bool add_child_item(xml_obj* parent, xml_obj* child, const char* name, bool copy, bool own) {
  // Only a node with items can be an ancestor of another: skip the walk up for fresh children.
  if (!parent || !child || child == parent || (child->first && is_self_or_ancestor(child, parent)))
    return false;
  if (!name) name = kEmpty, copy = false, own = false;
  // Moving a child under the name its old item owns: take a copy before that item is freed.
  if (!copy && child->parent && name == child->holder->name && (child->holder->flags & XML_OWN_NAME))
    copy = true;
  xml_item* it = item_new(name, copy ? std::strlen(name) : 0, copy, own, nullptr, 0, false, false);
  it->flags |= XML_ELEMENT;
  detach(child);
  adopt_child(parent, it, child);
  link_back(parent, it);
  return true;
}

bool text_eq(const char* a, const char* b, bool nocase) {
  return nocase ? strcasecmp(a, b) == 0 : std::strcmp(a, b) == 0;
}

}  // namespace

void xml_deleter::operator()(xml_obj* node) const noexcept { xml_free(node); }

// ---- Nodes -----------------------------------------------------------------------------------------

xml_obj* xml_new() { return new xml_obj(); }

void xml_free(xml_obj* node) {
  if (!node) return;
  detach(node);
  free_detached(node);
}

void xml_clear(xml_obj* node) {
  if (!node) return;
  while (xml_item* it = node->first) {
    unlink(node, it);
    item_free(it);
  }
}

static xml_item* clone_item(const xml_item* s) {
  uint32_t f = s->flags;
  bool copy_name = f & XML_OWN_NAME;
  bool elem = f & XML_ELEMENT;
  bool copy_text = !elem && (f & XML_OWN_TEXT);
  xml_item* d = item_new(s->name, copy_name ? std::strlen(s->name) : 0, copy_name, false,
                         elem ? nullptr : s->text, copy_text ? std::strlen(s->text) : 0, copy_text,
                         false);
  if (elem) d->flags |= XML_ELEMENT;
  return d;
}

xml_obj* xml_clone(const xml_obj* node) {
  if (!node) return nullptr;
  xml_obj* root = new xml_obj();
  // Walk the source with its parent links, building the copy alongside.
  const xml_obj* s = node;
  xml_obj* d = root;
  const xml_item* it = s->first;
  for (;;) {
    if (!it) {
      if (s == node) break;
      it = s->holder->next;
      s = s->parent;
      d = d->parent;
      continue;
    }
    xml_item* c = clone_item(it);
    link_back(d, c);
    if (it->flags & XML_ELEMENT) {
      adopt_child(d, c, new xml_obj());
      s = it->child;
      d = c->child;
      it = s->first;
      continue;
    }
    it = it->next;
  }
  return root;
}

bool xml_equal(const xml_obj* a, const xml_obj* b) {
  if (!a || !b) return a == b;
  // Both trees walked in step with their parent links, as xml_clone walks one.
  const xml_obj* root = a;
  const xml_item* x = a->first;
  const xml_item* y = b->first;
  for (;;) {
    if (!x || !y) {
      if (x || y) return false;
      if (a == root) return true;
      x = a->holder->next;
      y = b->holder->next;
      a = a->parent;
      b = b->parent;
      continue;
    }
    if (x->is_element() != y->is_element() || std::strcmp(x->name, y->name) != 0) return false;
    if (x->is_element()) {
      a = x->child;
      b = y->child;
      x = a->first;
      y = b->first;
      continue;
    }
    if (std::strcmp(x->text, y->text) != 0) return false;
    x = x->next;
    y = y->next;
  }
}

void xml_item_release(xml_value* v) {
  if (!v) return;
  if ((v->flags & (XML_OWN_NAME | XML_INLINE_NAME)) == XML_OWN_NAME)
    std::free(const_cast<char*>(v->name));
  if (v->flags & XML_ELEMENT) {
    xml_obj* c = v->child;
    if (c) {
      c->parent = nullptr;
      c->holder = nullptr;
      free_detached(c);
    }
  } else if ((v->flags & (XML_OWN_TEXT | XML_INLINE_TEXT)) == XML_OWN_TEXT) {
    std::free(const_cast<char*>(v->text));
  }
  v->flags = 0;
  v->name = kEmpty;
  v->text = kEmpty;
}

// ---- Child elements ---------------------------------------------------------------------------------

bool xml_add_child(xml_obj* parent, const char* name, xml_obj* child) {
  return add_child_item(parent, child, name, true, true);
}

bool xml_add_child_static_name(xml_obj* parent, const char* name, xml_obj* child) {
  return add_child_item(parent, child, name, false, false);
}

bool xml_add_child_adopt_name(xml_obj* parent, sz_ptr name, xml_obj* child) {
  if (!name) return add_child_item(parent, child, nullptr, false, false);
  if (!add_child_item(parent, child, name.get(), false, true)) return false;
  name.release();
  return true;
}

xml_obj* xml_add_new_child(xml_obj* parent, const char* name) {
  if (!parent) return nullptr;
  xml_obj* c = new xml_obj();
  add_child_item(parent, c, name, true, true);
  return c;
}

xml_obj* xml_remove_child(xml_obj* parent, xml_obj* child) {
  if (!parent || !child || child->parent != parent) return nullptr;
  detach(child);
  return child;
}

void xml_free_children(xml_obj* node, const char* name) {
  while (xml_obj* child = xml_find_child(node, name)) xml_free(xml_remove_child(node, child));
}

xml_obj* xml_find_child(const xml_obj* node, const char* name, unsigned n) {
  if (!node || !name) return nullptr;
  for (xml_item* it = node->first; it; it = it->next)
    if ((it->flags & XML_ELEMENT) && std::strcmp(it->name, name) == 0 && n-- == 0) return it->child;
  return nullptr;
}

static bool has_value_match(const xml_obj* node, const char* value_name, const char* value,
                            bool nocase) {
  for (xml_item* v = node->first; v; v = v->next) {
    if (v->flags & XML_ELEMENT) continue;
    if (value_name && std::strcmp(v->name, value_name) != 0) continue;
    if (value && !text_eq(v->text, value, nocase)) continue;
    return true;
  }
  return false;
}

xml_obj* xml_find_child_with_value(const xml_obj* node, const char* element_name,
                                   const char* value_name, const char* value, bool nocase) {
  if (!node) return nullptr;
  for (xml_item* it = node->first; it; it = it->next) {
    if (!(it->flags & XML_ELEMENT)) continue;
    if (element_name && std::strcmp(it->name, element_name) != 0) continue;
    if (!value_name && !value) return it->child;
    if (has_value_match(it->child, value_name, value, nocase)) return it->child;
  }
  return nullptr;
}

unsigned xml_count_elements(const xml_obj* node, const char* name) {
  unsigned n = 0;
  if (!node) return 0;
  for (xml_item* it = node->first; it; it = it->next)
    if ((it->flags & XML_ELEMENT) && (!name || std::strcmp(it->name, name) == 0)) ++n;
  return n;
}

bool xml_move_first(xml_obj* node) {
  if (!node || !node->parent) return false;
  xml_obj* p = node->parent;
  xml_item* h = node->holder;
  if (p->first != h) {
    unlink(p, h);
    link_before(p, p->first, h);
  }
  return true;
}

bool xml_move_up(xml_obj* node) {
  if (!node || !node->parent || !node->holder->prev) return false;
  xml_obj* p = node->parent;
  xml_item* h = node->holder;
  xml_item* before = h->prev;
  unlink(p, h);
  link_before(p, before, h);
  return true;
}

bool xml_move_down(xml_obj* node) {
  if (!node || !node->parent || !node->holder->next) return false;
  xml_obj* p = node->parent;
  xml_item* after = node->holder->next;
  unlink(p, after);
  link_before(p, node->holder, after);
  return true;
}

// Unlinks other's item (keeping it) or makes a new one, for a move next to node.
static xml_item* item_for_move(xml_obj* node, xml_obj* other, const char* name) {
  if (!node || !node->parent || !other || is_self_or_ancestor(other, node)) return nullptr;
  xml_item* h = other->holder;
  if (other->parent) {
    unlink(other->parent, h);
  } else {
    if (!name) name = kEmpty;
    h = item_new(name, std::strlen(name), true, true, nullptr, 0, false, false);
    h->flags |= XML_ELEMENT;
  }
  return h;
}

bool xml_insert_before(xml_obj* node, xml_obj* other, const char* name) {
  xml_item* h = item_for_move(node, other, name);
  if (!h) return false;
  adopt_child(node->parent, h, other);
  link_before(node->parent, node->holder, h);
  return true;
}

bool xml_insert_after(xml_obj* node, xml_obj* other, const char* name) {
  xml_item* h = item_for_move(node, other, name);
  if (!h) return false;
  xml_obj* p = node->parent;
  adopt_child(p, h, other);
  if (node->holder->next) link_before(p, node->holder->next, h); else link_back(p, h);
  return true;
}

bool xml_move_items(xml_obj* destination, xml_obj* source) {
  if (!destination || !source || is_self_or_ancestor(source, destination)) return false;
  while (xml_item* it = source->first) {
    unlink(source, it);
    if (it->flags & XML_ELEMENT) it->child->parent = destination;
    link_back(destination, it);
  }
  return true;
}

// ---- Values -----------------------------------------------------------------------------------------

static xml_value* add_value(xml_obj* node, const char* name, bool copy_name, bool own_name,
                            const char* text, bool copy_text, bool own_text) {
  xml_item* it = item_new(name, copy_name ? std::strlen(name) : 0, copy_name, own_name, text,
                          copy_text ? std::strlen(text) : 0, copy_text, own_text);
  link_back(node, it);
  return it;
}

xml_value* xml_add_value(xml_obj* node, const char* name, const char* value) {
  if (!node) return nullptr;
  return add_value(node, name ? name : kEmpty, true, true, value ? value : kEmpty, true, true);
}

xml_value* xml_add_value(xml_obj* node, const char* name, sz_ptr value) {
  if (!node) return nullptr;
  if (!value) return xml_add_value(node, name, kEmpty);
  return add_value(node, name ? name : kEmpty, true, true, value.release(), false, true);
}

xml_value* xml_add_value_static(xml_obj* node, const char* name, const char* value) {
  if (!node || !name || !value) return nullptr;
  return add_value(node, name, false, false, value, false, false);
}

xml_value* xml_add_value_static_name(xml_obj* node, const char* name, const char* value) {
  if (!node) return nullptr;
  return add_value(node, name ? name : kEmpty, false, false, value ? value : kEmpty, true, true);
}

xml_value* xml_add_value_static_name(xml_obj* node, const char* name, sz_ptr value) {
  if (!node) return nullptr;
  if (!value) return xml_add_value_static_name(node, name, kEmpty);
  return add_value(node, name ? name : kEmpty, false, false, value.release(), false, true);
}

xml_value* xml_add_value_adopt_name(xml_obj* node, sz_ptr name, const char* value) {
  if (!node) return nullptr;
  if (!name) return xml_add_value(node, kEmpty, value);
  return add_value(node, name.release(), false, true, value ? value : kEmpty, true, true);
}

xml_value* xml_add_value_adopt_name(xml_obj* node, sz_ptr name, sz_ptr value) {
  if (!node) return nullptr;
  if (!value) return xml_add_value_adopt_name(node, std::move(name), kEmpty);
  if (!name) return xml_add_value(node, kEmpty, std::move(value));
  return add_value(node, name.release(), false, true, value.release(), false, true);
}

// Replaces the text of an item of node, freeing an owned old one.
static void replace_text(xml_obj* node, xml_item* it, char* owned) {
  ++node->edits;
  if ((it->flags & (XML_OWN_TEXT | XML_INLINE_TEXT)) == XML_OWN_TEXT)
    std::free(const_cast<char*>(it->text));
  it->flags = (it->flags & ~XML_INLINE_TEXT) | XML_OWN_TEXT;
  it->text = owned;
}

static xml_item* first_value(const xml_obj* node, const char* name) {
  for (xml_item* it = node->first; it; it = it->next)
    if (!(it->flags & XML_ELEMENT) && std::strcmp(it->name, name) == 0) return it;
  return nullptr;
}

xml_value* xml_set_value(xml_obj* node, const char* name, const char* value) {
  if (!node) return nullptr;
  if (!name) name = kEmpty;
  if (!value) value = kEmpty;
  xml_item* it = first_value(node, name);
  if (!it) return xml_add_value(node, name, value);
  if (it->text == value) {  // setting a value to its own text
    if (!(it->flags & XML_OWN_TEXT)) replace_text(node, it, sz_dup(value).release());
    return it;
  }
  size_t n = std::strlen(value);
  if ((it->flags & XML_INLINE_TEXT) && std::strlen(it->text) >= n) {
    std::memmove(const_cast<char*>(it->text), value, n + 1);  // fits the old inline room
    ++node->edits;
    return it;
  }
  replace_text(node, it, sz_dup(value, n).release());
  return it;
}

xml_value* xml_set_value(xml_obj* node, const char* name, sz_ptr value) {
  if (!node) return nullptr;
  if (!value) return xml_set_value(node, name, kEmpty);
  if (!name) name = kEmpty;
  xml_item* it = first_value(node, name);
  if (!it) return xml_add_value(node, name, std::move(value));
  replace_text(node, it, value.release());
  return it;
}

xml_value* xml_find_value(const xml_obj* node, const char* name, unsigned n) {
  if (!node || !name) return nullptr;
  for (xml_item* it = node->first; it; it = it->next)
    if (!(it->flags & XML_ELEMENT) && std::strcmp(it->name, name) == 0 && n-- == 0) return it;
  return nullptr;
}

const char* xml_value_text(const xml_obj* node, const char* name) {
  const xml_value* v = xml_find_value(node, name);
  return v ? v->text : nullptr;
}

xml_value* xml_find_value_eq(const xml_obj* node, const char* name, const char* value) {
  if (!node) return nullptr;
  for (xml_item* it = node->first; it; it = it->next) {
    if (it->flags & XML_ELEMENT) continue;
    if (name && std::strcmp(it->name, name) != 0) continue;
    if (value && (!it->text || std::strcmp(it->text, value) != 0)) continue;
    return it;
  }
  return nullptr;
}

void xml_remove_value(xml_obj* node, xml_value* v) {
  if (!node || !v) return;
  xml_item* it = as_item(v);
  if (it->flags & XML_ELEMENT) {
    xml_free(it->child);  // removes the item too
    return;
  }
  unlink(node, it);
  item_free(it);
}

sz_ptr xml_take_value(xml_obj* node, xml_value* v) {
  if (!node || !v || v->is_element()) return nullptr;
  xml_item* it = as_item(v);
  unlink(node, it);
  sz_ptr text;
  if ((it->flags & (XML_OWN_TEXT | XML_INLINE_TEXT)) == XML_OWN_TEXT) {
    text.reset(const_cast<char*>(it->text));
    it->flags &= ~XML_OWN_TEXT;
  } else {
    text = sz_dup(it->text);
  }
  item_free(it);
  return text;
}

void xml_set_item_name(xml_obj* node, xml_value* v, const char* name) {
  if (!node || !v) return;
  ++node->edits;
  char* copy = sz_dup(name ? name : kEmpty).release();
  if ((v->flags & (XML_OWN_NAME | XML_INLINE_NAME)) == XML_OWN_NAME)
    std::free(const_cast<char*>(v->name));
  v->flags = (v->flags & ~XML_INLINE_NAME) | XML_OWN_NAME;
  v->name = copy;
}

void xml_move_value_first(xml_obj* node, xml_value* v) {
  if (!node || !v) return;
  xml_item* it = as_item(v);
  if (node->first == it) return;
  unlink(node, it);
  link_before(node, node->first, it);
}

// ---- Traversal -------------------------------------------------------------------------------------

bool xml_iter_next(xml_iter& it, const char** name, xml_obj** child, xml_value** value) {
  if (!it.node) return false;
  it.current = it.current ? it.current->next : it.node->first;
  xml_item* c = it.current;
  if (!c) return false;
  if (name) *name = c->name;
  if (child) *child = c->is_element() ? c->child : nullptr;
  if (value) *value = c->is_element() ? nullptr : c;
  return true;
}

bool xml_walk(xml_obj_descendcb& cb, xml_obj* node) {
  if (!node) return true;
  // Walk with the parent links; cuts[i] is where the name of the i-th open element began in path.
  std::string path;
  std::vector<size_t> cuts;
  xml_obj* n = node;
  xml_item* it = n->first;
  for (;;) {
    if (!it) {
      if (n == node) return true;
      path.resize(cuts.back());
      cuts.pop_back();
      it = n->holder->next;
      n = n->parent;
      continue;
    }
    size_t cut = path.size();
    if (cut) path += '/';
    path += it->name;
    if (it->flags & XML_ELEMENT) {
      if (cb.on_child(it->child, path.c_str()) && it->child->first) {
        cuts.push_back(cut);
        n = it->child;
        it = n->first;
        continue;
      }
      path.resize(cut);
      it = it->next;
      continue;
    }
    xml_item* next = it->next;  // the callback may remove this value
    if (!cb.on_value(n, it, path.c_str())) return false;
    path.resize(cut);
    it = next;
  }
}

static bool hidden(const xml_item* it) { return it->name[0] == '.'; }

void xml_prune_empty(xml_obj* node) {
  if (!node) return;
  // Post-order with parent links: on leaving an element, drop it when it came out empty.
  xml_obj* n = node;
  xml_item* it = n->first;
  for (;;) {
    if (!it) {
      if (n == node) return;
      xml_item* h = n->holder;
      xml_obj* up = n->parent;
      it = h->next;
      if (!n->first && !hidden(h)) xml_free(n);
      n = up;
      continue;
    }
    xml_item* next = it->next;
    if (it->flags & XML_ELEMENT) {
      n = it->child;
      it = n->first;
      continue;
    }
    if (!hidden(it) && (!it->text || !it->text[0])) {
      unlink(n, it);
      item_free(it);
    }
    it = next;
  }
}
