// Name and OID resolution in the MIB database: modules, definitions, the OID tree and its paths.
#include "clients/mibdb.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstring>

namespace {

std::atomic<mibdb*>& service_db() {
  static std::atomic<mibdb*> db{nullptr};
  return db;
}

bool starts_with_digit(const char* s) { return std::isdigit(static_cast<unsigned char>(*s)) != 0; }

// The first dotted component of p (cut at 127 bytes); p moves past it and its dot.
std::string take_component(const char*& p) {
  const char* start = p;
  while (*p && *p != '.') ++p;
  std::string part(start, size_t(p - start));
  if (*p == '.') ++p;
  if (part.size() > 127) part.resize(127);
  return part;
}

const char* text_of(const xml_obj* node, const char* name) { return node ? xml_value_text(node, name) : nullptr; }

bool text_equals(const xml_obj* node, const char* name, const char* want) {
  const char* t = text_of(node, name);
  return t && std::strcmp(t, want) == 0;
}

// The child of node's "nodes" whose id (digits) or name equals the component.
xml_obj* child_node(const mibdb* db, const xml_obj* node, const std::string& component) {
  const xml_obj* nodes = xml_find_child(node, "nodes");
  if (!nodes) return nullptr;
  const bool by_id = starts_with_digit(component.c_str());
  const auto& index = by_id ? db->by_id : db->by_name;
  auto list = index.find(nodes);
  if (list != index.end()) {
    auto found = list->second.find(component);
    return found == list->second.end() ? nullptr : found->second;
  }
  const char* key = by_id ? "id" : "name";
  for (xml_item* it = nodes->first; it; it = it->next)
    if (it->is_element() && text_equals(it->child, key, component.c_str())) return it->child;
  return nullptr;
}

xml_obj* descend(const mibdb* db, xml_obj* node, const char* p, const char** rest) {
  while (*p) {
    const char* here = p;
    std::string c = take_component(p);
    xml_obj* next = child_node(db, node, c);
    if (!next) {
      *rest = here;
      return node;
    }
    node = next;
  }
  *rest = p;
  return node;
}

// The OID-tree node above node (the holder of the "nodes" element that holds it), or null at the top.
const xml_obj* parent_node(const xml_obj* node) {
  const xml_obj* nodes = node->parent;
  if (!nodes || !nodes->holder || std::strcmp(nodes->holder->name, "nodes") != 0) return nullptr;
  return nodes->parent;
}

std::string node_path(const xml_obj* node, bool names, size_t keep_last) {
  std::vector<const char*> parts;
  for (const xml_obj* n = node; n; n = parent_node(n)) {
    const char* t = names ? text_of(n, "name") : nullptr;
    if (!t) t = text_of(n, "id");
    if (!t) return {};
    parts.push_back(t);
  }
  size_t count = parts.size() < keep_last ? parts.size() : keep_last;
  std::string out;
  for (size_t i = count; i-- > 0;) {
    out += parts[i];
    if (i) out += '.';
  }
  return out;
}

sz_ptr with_rest(const std::string& path, const char* rest, size_t* rest_out) {
  if (path.empty()) return nullptr;
  std::string out = path;
  if (rest && *rest) {
    out += '.';
    if (rest_out) *rest_out = out.size();
    out += rest;
  } else if (rest_out) {
    *rest_out = out.size();
  }
  return sz_dup(out.c_str());
}

sz_ptr path_of_text(const mibdb* db, const char* text, bool names, size_t keep_last, size_t* rest_out) {
  const char* rest = nullptr;
  xml_obj* node = mibdb_resolve(db, text, &rest);
  if (!node) return nullptr;
  return with_rest(node_path(node, names, keep_last), rest, rest_out);
}

}  // namespace

mibdb* mibdb_service() { return service_db().load(std::memory_order_acquire); }
void mibdb_set_service(mibdb* db) { service_db().store(db, std::memory_order_release); }

static std::string lower(const char* s) {
  std::string out = s;
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

xml_obj* mibdb_find_module(const mibdb* db, const char* name) {
  if (!db || !db->modules || !name) return nullptr;
  if (!db->module_by_name.empty()) {
    auto found = db->module_by_name.find(lower(name));
    return found == db->module_by_name.end() ? nullptr : found->second;
  }
  return xml_find_child_with_value(db->modules.get(), "mib", "name", name, true);
}

xml_obj* mibdb_next_module(const mibdb* db, const xml_obj* module) {
  if (!db || !db->modules) return nullptr;
  xml_item* it = db->modules->first;
  if (module) {
    if (module->parent != db->modules.get() || !module->holder) return nullptr;
    it = module->holder->next;
  }
  for (; it; it = it->next)
    if (it->is_element() && std::strcmp(it->name, "mib") == 0) return it->child;
  return nullptr;
}

void mibdb_index(mibdb* db) {
  db->definitions.clear();
  db->bare.clear();
  db->by_id.clear();
  db->by_name.clear();
  db->module_by_name.clear();
  std::vector<const xml_obj*> todo{db->tree.get()};
  while (!todo.empty()) {
    const xml_obj* n = todo.back();
    todo.pop_back();
    for (xml_item* it = n->first; it; it = it->next) {
      if (!it->is_element()) continue;
      todo.push_back(it->child);
      if (std::strcmp(it->name, "nodes") != 0) continue;
      auto& ids = db->by_id[it->child];
      auto& names = db->by_name[it->child];
      for (xml_item* c = it->child->first; c; c = c->next) {
        if (!c->is_element()) continue;
        if (const char* id = xml_value_text(c->child, "id")) ids.emplace(id, c->child);
        if (const char* name = xml_value_text(c->child, "name")) names.emplace(name, c->child);
      }
    }
  }
  for (xml_obj* m = mibdb_next_module(db, nullptr); m; m = mibdb_next_module(db, m)) {
    if (const char* name = xml_value_text(m, "name")) db->module_by_name.emplace(lower(name), m);
    auto& own = db->definitions[m];
    bool sane = text_equals(m, ".sane", "1");
    auto note = [&](const char* symbol) {
      auto& list = db->bare[symbol];
      if (list.empty() || list.back() != m) list.push_back(m);
    };
    for (xml_item* it = m->first; it; it = it->next) {
      if (!it->is_element()) continue;
      if (const char* name = xml_value_text(it->child, "name")) {
        own.emplace(name, it->child);
        if (sane) note(name);
      }
    }
    const xml_obj* imports = xml_find_child(m, "imports");
    for (xml_item* l = imports && sane ? imports->first : nullptr; l; l = l->next) {
      if (!l->is_element() || std::strcmp(l->name, "list") != 0) continue;
      for (xml_item* v = l->child->first; v; v = v->next)
        if (!v->is_element() && std::strcmp(v->name, "import") == 0) note(v->text);
    }
  }
}

xml_obj* mibdb_find_definition(const mibdb* db, const xml_obj* module, const char* symbol, bool follow_imports) {
  if (!db || !module || !symbol) return nullptr;
  for (int searched = 0; module && searched < 127; ++searched) {
    auto own = db->definitions.find(module);
    if (own != db->definitions.end()) {
      auto found = own->second.find(symbol);
      if (found != own->second.end()) return found->second;
    } else {
      for (xml_item* it = module->first; it; it = it->next)
        if (it->is_element() && text_equals(it->child, "name", symbol)) return it->child;
    }
    if (!follow_imports || std::strcmp(symbol, "iso") == 0 || std::strcmp(symbol, "ccitt") == 0) return nullptr;
    const xml_obj* imports = xml_find_child(module, "imports");
    const xml_obj* from = nullptr;
    for (xml_item* it = imports ? imports->first : nullptr; it && !from; it = it->next)
      if (it->is_element() && std::strcmp(it->name, "list") == 0 && xml_find_value_eq(it->child, "import", symbol))
        from = it->child;
    const char* source = text_of(from, "from");
    module = source ? mibdb_find_module(db, source) : nullptr;
  }
  return nullptr;
}

xml_obj* mibdb_resolve(const mibdb* db, const char* text, const char** rest) {
  if (rest) *rest = text;
  if (!db || !db->loaded || !text) return nullptr;
  const char* dummy;
  if (!rest) rest = &dummy;
  const char* p = text;
  std::string first = take_component(p);
  if (first == "iso") first = "1";
  else if (first == "ccitt") first = "0";
  if (first.empty()) return nullptr;
  if (starts_with_digit(first.c_str())) {
    for (xml_item* it = db->tree->first; it; it = it->next)
      if (it->is_element() && text_equals(it->child, "id", first.c_str())) return descend(db, it->child, p, rest);
    return nullptr;
  }
  if (*p) {
    if (const xml_obj* module = mibdb_find_module(db, first.c_str())) {
      std::string symbol = take_component(p);
      *rest = p;
      const xml_obj* definition = mibdb_find_definition(db, module, symbol.c_str(), false);
      xml_obj* node = mibdb_link(definition);
      return node ? descend(db, node, p, rest) : nullptr;
    }
  }
  // Only the modules that define or import the symbol can answer; the index keeps their order.
  auto candidates = db->bare.find(first);
  if (candidates == db->bare.end()) return nullptr;
  for (const xml_obj* m : candidates->second) {
    if (const xml_obj* definition = mibdb_find_definition(db, m, first.c_str(), true)) {
      xml_obj* node = mibdb_link(definition);
      return node ? descend(db, node, p, rest) : nullptr;
    }
  }
  return nullptr;
}

std::string mibdb_node_oid(const xml_obj* node) { return node ? node_path(node, false, SIZE_MAX) : std::string(); }
std::string mibdb_node_names(const xml_obj* node) { return node ? node_path(node, true, SIZE_MAX) : std::string(); }

sz_ptr mibdb_numeric_oid(const mibdb* db, const char* text, size_t* rest_out) {
  return path_of_text(db, text, false, SIZE_MAX, rest_out);
}
sz_ptr mibdb_name_path(const mibdb* db, const char* text, size_t* rest_out) {
  return path_of_text(db, text, true, SIZE_MAX, rest_out);
}
sz_ptr mibdb_short_name(const mibdb* db, const char* text, size_t* rest_out) {
  return path_of_text(db, text, true, 2, rest_out);
}
