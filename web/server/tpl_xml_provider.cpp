#include "web/server/tpl_xml_provider.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/memq.h"
#include "base/xml.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_registry.h"

tpl_xml_store::tpl_xml_store(xml_obj* tree, const char* prefix) : tree_(tree), prefix_(prefix ? prefix : ".xml.") {
  frames_.reserve(128);
  push_bottom();
}

tpl_xml_store::~tpl_xml_store() {
  frames_.clear();
  if (owns_tree && tree_) xml_free(tree_);
}

void tpl_xml_store::push_bottom() {
  tpl_xml_frame f;
  f.element = tree_;
  frames_.push_back(f);
}

void tpl_xml_store::push_frame(xml_obj* node) {
  tpl_xml_frame f;
  f.container = node;
  f.start = node;
  frames_.push_back(f);
}

void tpl_xml_store::pop_frame() {
  frames_.pop_back();
  if (frames_.empty()) push_bottom();
}

namespace {

void write_u(MemQ& out, uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%u", v);
  out.append_str(b);
}

const char* item_name_of(const xml_obj* node) { return node && node->holder ? node->holder->name : nullptr; }

// Index of a node among all items of its parent.
uint32_t index_in_parent(const xml_obj* node) {
  uint32_t i = 0;
  for (const xml_item* it = node->parent->first; it && it != node->holder; it = it->next) ++i;
  return i;
}

// Names from below the root down to node, each with "/".
void write_path_of(MemQ& out, const xml_obj* node) {
  std::vector<const char*> names;
  for (const xml_obj* n = node; n && n->parent; n = n->parent) names.push_back(item_name_of(n));
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    out.append_str(*it);
    out.append_byte('/');
  }
}

// The node along an exact path from `from`; a path beginning with "/" starts at `root`.
xml_obj* find_node(xml_obj* from, xml_obj* root, const std::string& path) {
  if (!path.empty() && path[0] == '/') from = root;
  return xml_find_path(from, path.c_str(), nullptr, nullptr, false);
}

enum name_id { n_pos, n_1pos, n_last, n_name, n_value, n_childs, n_siblings, n_variables_end,
               n_exist = n_variables_end, n_nodes, n_leafs, n_getvalue, n_seekvalue, n_get_content,
               n_getpath, n_construct, n_foreach_node, n_foreach_leaf, n_end };
constexpr const char* names[] = {"pos", "1pos", "last", "name", "value", "childs", "siblings",
                                 "exist", "nodes", "leafs", "getvalue", "seekvalue", "get_content",
                                 "getpath", "construct", "foreach_node", "foreach_leaf"};
static_assert(std::size(names) == n_end);

int lookup(const char* name, size_t n) {
  for (int i = 0; i < n_end; ++i)
    if (std::strlen(names[i]) == n && strncasecmp(names[i], name, n) == 0) return i;
  return -1;
}

void iterate(tpl_xml_store& store, tpl_context& ctx, MemQ& out, int32_t depth, bool elements,
             const std::string& tpl_name, const std::string& path, const std::string& filter, int32_t max) {
  xml_obj* node = store.top().element;
  if (!path.empty()) node = find_node(node, store.tree(), path);
  if (!node) return;
  tpl_part_ref part = tpl_find_part(tpl_name.c_str());
  if (!part) return;
  auto matches = [&](const xml_item* it) {
    if (it->is_element() != elements) return false;
    return filter.empty() || std::strcmp(it->name, filter.c_str()) == 0;
  };
  store.push_frame(node);
  const size_t level = store.depth();
  uint32_t count = 0;
  for (const xml_item* it = node->first; it; it = it->next)
    if (matches(it)) ++count;
  store.top().count = count;
  int32_t rendered = 0;
  for (xml_item* it = node->first; it && (max < 0 || rendered < max); it = it->next) {
    if (!matches(it)) continue;
    tpl_xml_frame& f = store.top();
    f.cursor = it;
    f.item_name = it->name;
    f.element = elements ? it->child : nullptr;
    f.value = elements ? nullptr : it;
    tpl_render_part(*part.get(), ctx, out, depth + 1);
    if (store.depth() != level) break;  // a part popped frames it did not push: stop safely
    ++store.top().position;
    ++rendered;
  }
  if (store.depth() == level) store.pop_frame();
}

}  // namespace

bool tpl_xml_provider(char* expression, void* user, MemQ& out, tpl_context& ctx, int32_t depth) {
  auto* store = static_cast<tpl_xml_store*>(user);
  if (depth > tpl_max_depth || !store) return false;
  char* e = expression;
  while (*e == ' ' || *e == '\t' || *e == '\r' || *e == '\n') ++e;
  const size_t plen = std::strlen(store->prefix());
  if (strncasecmp(e, store->prefix(), plen) != 0) return false;
  char* name = e + plen;
  size_t n = std::strcspn(name, " (");
  char* paren = std::strchr(name + n, '(');
  int id = lookup(name, n);
  if (id < 0) return false;
  if (!paren && id >= n_variables_end) return false;
  if (paren && id >= n_name && id < n_variables_end) return false;

  tpl_xml_frame& f = store->top();
  xml_obj* elem = f.element;
  xml_obj* from = elem ? elem : f.start;
  switch (id) {
    case n_pos: write_u(out, f.position); return true;
    case n_1pos: write_u(out, f.position + 1); return true;
    case n_last: out.append_str(f.position + 1 >= f.count ? "true" : "false"); return true;
    case n_name: if (f.item_name) out.append_str(f.item_name); return true;
    case n_value: if (f.value) out.append_str(f.value->text); return true;
    case n_childs: write_u(out, elem ? elem->count : 0); return true;
    case n_siblings: write_u(out, f.start ? f.start->count : 0); return true;
    default: break;
  }

  char* args[tpl_max_args];
  int argc = tpl_parse_args(paren, args);
  auto arg = [&](int i) { return i < argc ? tpl_eval_arg(ctx, args[i], depth + 1, nullptr, 256) : std::string(); };
  switch (id) {
    case n_exist: {
      if (argc < 1) return true;
      std::string path = arg(0);
      xml_obj* start = elem;
      if (!start && argc >= 3) start = store->below_element();
      if (!start) start = f.start;
      if (!path.empty() && path[0] == '/') start = store->tree();
      const char* p = path.c_str();
      bool found;
      if (argc == 1) {
        found = xml_find_path(start, p, nullptr, nullptr, true) != nullptr;
      } else if (argc == 2) {
        std::string text = arg(1);
        found = xml_find_path(start, p, "?", text.c_str(), true) != nullptr;
      } else {
        std::string vname = arg(1), text = arg(2);
        found = xml_find_path(start, p, vname.c_str(), text.c_str(), true) != nullptr;
      }
      out.append_str(found ? "true" : "false");
      return true;
    }
    case n_nodes:
    case n_leafs: {
      if (argc < 1) {
        write_u(out, 0);
        return true;
      }
      std::string path = arg(0);
      xml_obj* node = find_node(from, store->tree(), path);
      uint32_t count = 0;
      std::string vname = id == n_leafs ? arg(1) : std::string();
      if (node)
        for (const xml_item* it = node->first; it; it = it->next) {
          if (id == n_nodes) count += it->is_element();
          else if (!it->is_element() && (vname.empty() || strcasecmp(it->name, vname.c_str()) == 0)) ++count;
        }
      write_u(out, count);
      return true;
    }
    case n_getvalue: {
      if (argc < 1 || !from) return true;
      std::string path = arg(0);
      if (xml_value* v = xml_lookup(from, path.c_str())) out.append_str(v->text);
      return true;
    }
    case n_seekvalue: {
      if (argc < 4) return true;
      std::string path = arg(0), vname = arg(1), vtext = arg(2), sub = arg(3);
      xml_obj* start = !path.empty() && path[0] == '/' ? store->tree() : from;
      const bool any = vname == "?" && vtext == "?";
      xml_obj* node = xml_find_path(start, path.c_str(), any ? "?" : vname.c_str(), any ? nullptr : vtext.c_str(), true);
      if (node)
        if (xml_value* v = xml_lookup(node, sub.c_str())) out.append_str(v->text);
      return true;
    }
    case n_get_content: {
      if (argc < 1 || !elem) return true;
      std::string path = arg(0);
      xml_obj* node = xml_find_path(elem, path.c_str(), nullptr, nullptr, false);
      if (node) {
        sz_ptr text = xml_to_text(node, item_name_of(node) ? item_name_of(node) : "root");
        if (text) out.append_str(text.get());
      }
      return true;
    }
    case n_getpath: {
      xml_obj* E = from;
      if (!E) return true;
      std::string a[3];
      int levels = 0;
      const xml_obj* level_node[3] = {};
      for (const xml_obj* node = E; levels < argc && levels < 3 && node && node->parent; node = node->parent) {
        a[levels] = arg(levels);
        level_node[levels] = node;
        ++levels;
      }
      const xml_obj* above = levels ? level_node[levels - 1]->parent : E;
      uint32_t before = out.count();
      write_path_of(out, above);
      if (out.count() == before) out.append_byte('/');
      for (int i = levels - 1; i >= 0; --i) {
        if (a[i].empty()) {
          out.append_str(item_name_of(level_node[i]));
          out.append_byte('/');
        } else {
          char b[16];
          std::snprintf(b, sizeof b, "%u/", index_in_parent(level_node[i]));
          out.append(a[i]);
          out.append_str(b);
        }
      }
      return true;
    }
    case n_construct: {
      if (argc < 2) return true;
      std::string tpl = arg(0).substr(0, 250), path = arg(1);
      xml_obj* node = elem ? xml_find_path(elem, path.c_str(), nullptr, nullptr, false) : nullptr;
      if (!node) return true;
      ctx.eval_text(tpl + ".start", out, depth + 1);
      for (const xml_item* it = node->first; it; it = it->next)
        if (!it->is_element() && *it->text) ctx.eval_text(tpl + "." + std::string(it->text).substr(0, 249), out, depth + 1);
      ctx.eval_text(tpl + ".end", out, depth + 1);
      return true;
    }
    case n_foreach_node:
    case n_foreach_leaf: {
      if (argc < 1) return true;
      std::string tpl = arg(0), path = arg(1), filter = arg(2);
      int32_t max = -1;
      if (argc > 3) max = static_cast<int32_t>(std::strtol(arg(3).c_str(), nullptr, 10));
      iterate(*store, ctx, out, depth, id == n_foreach_node, tpl, path, filter, max);
      return true;
    }
    default:
      return false;
  }
}
