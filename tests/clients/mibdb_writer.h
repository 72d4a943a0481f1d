// A writer of the binary MIB database layout for tests: an xml_obj tree (or XML text) becomes the
// bytes mibdb_load_bytes reads, with the section offsets kept so that tests can damage them.
//
// Links: a definition (child element of a "mib") with a value "link-oid" (dotted ids) gets fix-ups
// to and from the OID-tree node at those ids, added to the document's "fixups" before writing.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/xml.h"

struct mibdb_image {
  std::string bytes;
  uint32_t name_off = 0, name_len = 0, text_off = 0, text_len = 0, node_off = 0, node_len = 0;
  uint32_t root_record = 0;       // offset of the root node record
  uint32_t first_child_entry = 0; // offset of the root's first entry whose value is a node record
  uint32_t last_record = 0;       // offset of the record written last (it ends the node section)

  void put32(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (8 * i)) & 0xFF);
  }
  uint32_t get32(uint32_t at) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
    return v;
  }
};

namespace mibdb_writer_detail {

inline std::vector<uint32_t> position_of(const xml_obj* node) {
  std::vector<uint32_t> path;
  for (; node && node->parent; node = node->parent) {
    uint32_t i = 0;
    for (xml_item* it = node->parent->first; it && it != node->holder; it = it->next) ++i;
    path.insert(path.begin(), i);
  }
  return path;
}

inline std::string dotted(const std::vector<uint32_t>& p) {
  std::string s;
  for (uint32_t x : p) s += (s.empty() ? "" : ".") + std::to_string(x);
  return s;
}

inline xml_obj* tree_node(xml_obj* tree, const std::string& oid) {
  xml_obj* at = tree;
  size_t pos = 0;
  while (at && pos <= oid.size()) {
    size_t dot = oid.find('.', pos);
    std::string id = oid.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    xml_obj* list = at == tree ? tree : xml_find_child(at, "nodes");
    at = xml_find_child_with_value(list, "node", "id", id.c_str(), false);
    if (dot == std::string::npos) return at;
    pos = dot + 1;
  }
  return nullptr;
}

inline void add_links(xml_obj* doc) {
  xml_obj* modules = xml_find_child(doc, "mibdb");
  xml_obj* tree = xml_find_child(doc, "oidtree");
  xml_obj* fixups = xml_find_child(doc, "fixups");
  if (!fixups && xml_find_value(doc, "fixups")) {  // "<fixups/>" reads as an empty value
    xml_remove_value(doc, xml_find_value(doc, "fixups"));
    fixups = xml_add_new_child(doc, "fixups");
  }
  if (!modules || !tree || !fixups) return;
  std::vector<std::pair<xml_obj*, xml_obj*>> links;
  std::map<xml_obj*, bool> node_linked;
  for (xml_item* m = modules->first; m; m = m->next) {
    if (!m->is_element()) continue;
    for (xml_item* d = m->child->first; d; d = d->next) {
      if (!d->is_element()) continue;
      const char* oid = xml_value_text(d->child, "link-oid");
      xml_obj* n = oid ? tree_node(tree, oid) : nullptr;
      if (!n) continue;
      links.emplace_back(d->child, n);
      if (!node_linked[n]) links.emplace_back(n, d->child);
      node_linked[n] = true;
    }
  }
  for (auto& [from, to] : links) {
    xml_obj* f = xml_add_new_child(fixups, "fixup");
    xml_add_value(f, "from", dotted(position_of(from)).c_str());
    xml_add_value(f, "to", dotted(position_of(to)).c_str());
  }
}

}  // namespace mibdb_writer_detail

// Writes doc (links added in place first). No recursion: deep test trees are fine.
inline mibdb_image mibdb_write(xml_obj* doc) {
  mibdb_writer_detail::add_links(doc);
  std::string names, texts;
  std::map<std::string, uint32_t> name_at, text_at;
  auto pooled = [](std::string& pool, std::map<std::string, uint32_t>& at, const char* t) {
    auto f = at.find(t);
    if (f != at.end()) return f->second;
    uint32_t off = uint32_t(pool.size());
    pool.append(4, '\0');
    pool.append(t);
    pool.push_back('\0');
    at.emplace(t, off);
    return off;
  };
  std::vector<const xml_obj*> order;
  std::map<const xml_obj*, uint32_t> record_at;
  uint32_t size = 0;
  std::vector<const xml_obj*> stack{doc};
  while (!stack.empty()) {
    const xml_obj* n = stack.back();
    stack.pop_back();
    record_at[n] = size;
    order.push_back(n);
    size += 8 + 8 * n->count;
    std::vector<const xml_obj*> kids;
    for (xml_item* it = n->first; it; it = it->next) {
      pooled(names, name_at, it->name);
      if (it->is_element()) kids.push_back(it->child);
      else pooled(texts, text_at, it->text);
    }
    for (size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i]);
  }
  mibdb_image img;
  img.name_off = 36;
  img.name_len = uint32_t(names.size());
  img.text_off = img.name_off + img.name_len;
  img.text_len = uint32_t(texts.size());
  img.node_off = img.text_off + img.text_len;
  img.node_len = size;
  img.root_record = img.node_off;
  img.last_record = img.node_off + record_at[order.back()];
  img.bytes.assign(36, '\0');
  img.bytes += names;
  img.bytes += texts;
  img.bytes.append(size, '\0');
  for (const xml_obj* n : order) {
    uint32_t at = img.node_off + record_at[n];
    img.put32(at + 4, n->count);
    at += 8;
    for (xml_item* it = n->first; it; it = it->next, at += 8) {
      img.put32(at, img.name_off + name_at[it->name]);
      if (it->is_element()) {
        img.put32(at + 4, img.node_off + record_at[it->child]);
        if (n == doc && !img.first_child_entry) img.first_child_entry = at;
      } else {
        img.put32(at + 4, img.text_off + text_at[it->text]);
      }
    }
  }
  std::memcpy(img.bytes.data(), "bin\0xml\0", 8);
  uint32_t header[7] = {uint32_t(img.bytes.size()), img.name_off, img.name_len, img.text_off,
                        img.text_len, img.node_off, img.node_len};
  for (int i = 0; i < 7; ++i) img.put32(8 + 4 * i, header[i]);
  return img;
}

inline mibdb_image mibdb_write_text(const std::string& xml) {
  xml_ptr doc(xml_parse(xml.c_str()));
  if (!doc) return {};
  return mibdb_write(doc.get());
}
