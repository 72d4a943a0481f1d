// Slash paths, typed reads, path search and sorting of the XML property tree.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

#include "base/xml.h"
#include "base/xml_internal.h"

using namespace xml_detail;

namespace {

constexpr size_t kMaxComponent = 511;

inline bool is_sep(char c) { return c == '/' || c == '\\'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One path component: at most 511 bytes kept of it, trimmed of spaces and tabs.
struct Component {
  const char* s;
  size_t n;
  bool last;  // nothing follows it (no separator after it)
};

// Takes the component at p and leaves p on the separator or the end behind it.
Component take_component(const char*& p) {
  const char* start = p;
  while (*p && !is_sep(*p)) ++p;
  size_t n = std::min<size_t>(p - start, kMaxComponent);
  const char* s = start;
  while (n && is_blank(*s)) ++s, --n;
  while (n && is_blank(s[n - 1])) --n;
  return {s, n, *p == 0};
}

void skip_seps(const char*& p) {
  while (is_sep(*p)) ++p;
}

xml_obj* child_named(const xml_obj* node, const char* s, size_t n) {
  for (xml_item* it = node->first; it; it = it->next)
    if ((it->flags & XML_ELEMENT) && name_eq(it->name, s, n)) return it->child;
  return nullptr;
}

xml_obj* make_child(xml_obj* node, const char* s, size_t n) {
  if (xml_obj* c = child_named(node, s, n)) return c;
  xml_item* it = item_new(s, n, true, true, nullptr, 0, false, false);
  it->flags |= XML_ELEMENT;
  adopt_child(node, it, new xml_obj());
  link_back(node, it);
  return it->child;
}

// Walks the element steps of a value path; answers the last element (creating missing ones when
// create) and the last component, or null when an element is missing.
xml_obj* walk_to_last(const xml_obj* node, const char* path, bool create, Component& last) {
  const char* p = path;
  for (;;) {
    Component c = take_component(p);
    if (c.last) {
      last = c;
      return const_cast<xml_obj*>(node);
    }
    if (c.n) {
      node = create ? make_child(const_cast<xml_obj*>(node), c.s, c.n) : child_named(node, c.s, c.n);
      if (!node) return nullptr;
    }
    skip_seps(p);
  }
}

std::string comp_name(const Component& c) { return std::string(c.s, c.n); }

bool is_decimal(const char* t) {
  if (*t == '-') ++t;
  for (; *t; ++t)
    if (*t < '0' || *t > '9') return false;
  return true;
}

// The text at path as a checked decimal: false when missing, empty, not digits or out of range.
bool read_int64(const xml_obj* node, const char* path, int64_t& out) {
  const char* t = xml_get_text(node, path, nullptr);
  if (!t || !*t || !is_decimal(t)) return false;
  if (t[0] == '-' && t[1] == 0) {
    out = 0;
    return true;
  }
  return sz_to_int64(t, out);
}

}  // namespace

xml_obj* xml_make_path(xml_obj* node, const char* path) {
  if (!node || !path) return node;
  const char* p = path;
  for (;;) {
    Component c = take_component(p);
    if (c.n) node = make_child(node, c.s, c.n);
    if (c.last) return node;
    skip_seps(p);
  }
}

xml_value* xml_lookup(const xml_obj* node, const char* path, xml_obj** parent) {
  if (parent) *parent = nullptr;
  if (!node || !path) return nullptr;
  Component last;
  xml_obj* e = walk_to_last(node, path, false, last);
  if (!e || !last.n) return nullptr;
  if (parent) *parent = e;
  for (xml_item* it = e->first; it; it = it->next)
    if (!(it->flags & XML_ELEMENT) && name_eq(it->name, last.s, last.n)) return it;
  return nullptr;
}

xml_value* xml_set_value_at_path(xml_obj* node, const char* path, const char* value) {
  if (!node || !path) return nullptr;
  Component last;
  xml_obj* e = walk_to_last(node, path, true, last);
  if (!last.n) return nullptr;
  return xml_set_value(e, comp_name(last).c_str(), value);
}

xml_value* xml_set_value_at_path(xml_obj* node, const char* path, sz_ptr value) {
  if (!node || !path) return nullptr;
  Component last;
  xml_obj* e = walk_to_last(node, path, true, last);
  if (!last.n) return nullptr;
  return xml_set_value(e, comp_name(last).c_str(), std::move(value));
}

xml_value* xml_add_value_at_path(xml_obj* node, const char* path, const char* text) {
  if (!node || !path) return nullptr;
  Component last;
  xml_obj* e = walk_to_last(node, path, true, last);
  if (!last.n) return nullptr;
  xml_item* it = item_new(last.s, last.n, true, true, text ? text : kEmpty,
                          text ? std::strlen(text) : 0, true, true);
  link_back(e, it);
  return it;
}

unsigned xml_remove_values_at_path(xml_obj* node, const char* path) {
  if (!node || !path) return 0;
  Component last;
  xml_obj* e = walk_to_last(node, path, true, last);
  if (!last.n) return 0;
  const std::string name = comp_name(last);  // path may be the name of a value removed here
  unsigned removed = 0;
  for (xml_item* it = e->first; it;) {
    xml_item* next = it->next;
    if (!(it->flags & XML_ELEMENT) && name == it->name) {
      unlink(e, it);
      item_free(it);
      ++removed;
    }
    it = next;
  }
  return removed;
}

std::string xml_path_of(const xml_obj* node) {
  std::vector<const char*> names;
  for (; node && node->parent; node = node->parent) names.push_back(node->holder->name);
  if (names.empty()) return "/";
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    path += '/';
    path += *it;
  }
  return path;
}


// ---- Typed reads -----------------------------------------------------------------------------------

const char* xml_get_text(const xml_obj* node, const char* path, const char* def) {
  xml_value* v = xml_lookup(node, path);
  return v ? v->text : def;
}

bool xml_get_bool(const xml_obj* node, const char* path, bool def) {
  const char* t = xml_get_text(node, path, nullptr);
  if (!t || !*t) return def;
  return strcasecmp(t, "true") == 0 || t[0] == '1';
}

int32_t xml_get_int(const xml_obj* node, const char* path, int32_t min, int32_t max, int32_t def) {
  int64_t v;
  if (!read_int64(node, path, v)) return def;
  return static_cast<int32_t>(std::clamp<int64_t>(v, min, max));
}

uint32_t xml_get_uint(const xml_obj* node, const char* path, uint32_t min, uint32_t max,
                      uint32_t def) {
  const char* t = xml_get_text(node, path, nullptr);
  if (!t || !*t || !is_decimal(t)) return def;
  if (t[0] == '-') {
    // "-" alone reads 0; any other negative number lies below every unsigned minimum.
    return t[1] == 0 ? std::clamp<uint32_t>(0, min, max) : min;
  }
  uint64_t v;
  if (!sz_to_uint64(t, v)) return def;
  return static_cast<uint32_t>(std::clamp<uint64_t>(v, min, max));
}

int64_t xml_get_int64(const xml_obj* node, const char* path, int64_t def) {
  int64_t v;
  return read_int64(node, path, v) ? v : def;
}

int64_t xml_get_int64_range(const xml_obj* node, const char* path, int64_t min, int64_t max,
                            int64_t def) {
  int64_t v;
  if (!read_int64(node, path, v) || v < min || v > max) return def;
  return v;
}

// ---- Path search -----------------------------------------------------------------------------------

xml_obj* xml_find_path(const xml_obj* node, const char* path, const char* value_name,
                       const char* value, bool nocase) {
  if (!node) return nullptr;
  if (!path) path = kEmpty;
  // Depth-first search with an explicit stack: each frame is an element whose remaining path
  // starts at rest, and the next candidate child to try.
  struct Frame {
    const xml_obj* node;
    const char* rest;  // path after this level's component
    const char* comp;
    size_t comp_n;
    xml_item* next;    // next child to try
  };
  std::vector<Frame> stack;
  auto enter = [&](const xml_obj* n, const char* p) -> const xml_obj* {
    skip_seps(p);
    if (!*p) {  // path used up: test the node itself
      if (!value_name) return n;
      for (xml_item* it = n->first; it; it = it->next) {
        if (it->flags & XML_ELEMENT) continue;
        if (std::strcmp(value_name, "?") != 0 && std::strcmp(it->name, value_name) != 0) continue;
        if (value && !(nocase ? strcasecmp(it->text, value) == 0 : std::strcmp(it->text, value) == 0))
          continue;
        return n;
      }
      return nullptr;
    }
    const char* c = p;
    while (*p && !is_sep(*p)) ++p;
    size_t len = std::min<size_t>(p - c, 127);
    stack.push_back({n, p, c, len, n->first});
    return nullptr;
  };
  if (const xml_obj* hit = enter(node, path)) return const_cast<xml_obj*>(hit);
  while (!stack.empty()) {
    Frame& f = stack.back();
    xml_item* it = f.next;
    while (it && !(it->flags & XML_ELEMENT)) it = it->next;
    if (!it) {
      stack.pop_back();
      continue;
    }
    f.next = it->next;
    bool any = f.comp_n == 1 && f.comp[0] == '?';
    bool match = any || (std::strlen(it->name) == f.comp_n &&
                         (nocase ? strncasecmp(it->name, f.comp, f.comp_n) == 0
                                 : std::memcmp(it->name, f.comp, f.comp_n) == 0));
    if (!match) continue;
    const char* rest = f.rest;
    if (const xml_obj* hit = enter(it->child, rest)) return const_cast<xml_obj*>(hit);
  }
  return nullptr;
}

// ---- Sorting ---------------------------------------------------------------------------------------

bool xml_sort_key_add(xml_sort_spec* spec, const char* value_name, uint32_t flags) {
  if (!spec || !value_name || spec->count >= xml_sort_spec::capacity) return false;
  spec->keys[spec->count++] = {flags, value_name};
  return true;
}

namespace {

struct Cell {
  bool present;
  const char* text;
  int64_t i;
  double d;
};

int compare_cell(uint32_t flags, const Cell& a, const Cell& b) {
  if (a.present != b.present) return a.present ? 1 : -1;  // missing sorts first
  if (!a.present) return 0;
  int r;
  if (flags & XML_SORT_FLOAT) r = a.d < b.d ? -1 : (a.d > b.d ? 1 : 0);
  else if (flags & XML_SORT_INT) r = a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
  else r = strcasecmp(a.text, b.text);
  if (flags & XML_SORT_DESC) r = -r;
  return r;
}

}  // namespace

void xml_sort_children(const xml_sort_spec* spec, xml_obj* node, const char* element_name) {
  if (!spec || !node) return;
  unsigned k = spec->count;
  std::vector<xml_obj*> children;
  for (xml_item* it = node->first; it; it = it->next)
    if ((it->flags & XML_ELEMENT) && (!element_name || strcasecmp(it->name, element_name) == 0))
      children.push_back(it->child);
  std::vector<Cell> cells(children.size() * k);
  for (size_t r = 0; r < children.size(); ++r) {
    for (unsigned j = 0; j < k; ++j) {
      Cell& c = cells[r * k + j];
      xml_value* v = xml_find_value(children[r], spec->keys[j].value_name);
      c.present = v != nullptr;
      c.text = v ? v->text : kEmpty;
      uint32_t f = spec->keys[j].flags;
      c.d = v && (f & XML_SORT_FLOAT) ? std::strtod(c.text, nullptr) : 0;
      c.i = v && (f & XML_SORT_INT) ? std::strtoll(c.text, nullptr, 10) : 0;
    }
  }
  std::vector<size_t> order(children.size());
  for (size_t r = 0; r < order.size(); ++r) order[r] = r;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    for (unsigned j = 0; j < k; ++j) {
      int r = compare_cell(spec->keys[j].flags, cells[a * k + j], cells[b * k + j]);
      if (r) return r < 0;
    }
    return false;
  });
  for (auto it = order.rbegin(); it != order.rend(); ++it) xml_move_first(children[*it]);
}
