// Reading the binary MIB database file into its trees, and the fix-ups that link them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "base/file_obj.h"
#include "clients/mibdb.h"

namespace {

// The header is 8 magic bytes, a 4-byte total size and three offset/length pairs of 8 bytes: 8 + 4
// + 24 = 36.
constexpr uint32_t k_header = 36;
constexpr int k_max_level = 1024;

// Reads little-endian on any host. The top byte is widened to unsigned before the shift, because
// 0x80 or more shifted by 24 does not fit a signed int.
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// One of the file's three pools. References are absolute file positions, not offsets into the
// pool, so at() subtracts the section's start; call it only for a ref that holds() accepted.
struct section {
  uint32_t offset = 0;
  uint32_t length = 0;
  // The padding ends a string that runs to the section's end and covers the skip of 4 that readers
  // apply to a reference. With length 10 the last valid ref is index 9, and 9 + 4 = 13 is the last
  // of the 14 bytes, giving an empty string.
  std::unique_ptr<char[]> bytes;  // length + 4 bytes, the last four zero
  bool holds(uint32_t ref) const { return offset <= ref && uint64_t(ref) < uint64_t(offset) + length; }
  const char* at(uint32_t ref) const { return bytes.get() + (ref - offset); }
};

// Where the bytes come from: a file or memory, read at absolute positions.
struct source {
  virtual ~source() = default;
  virtual uint64_t size() = 0;
  virtual bool read_at(uint32_t offset, void* out, uint32_t n) = 0;
};

struct file_source : source {
  file_obj f;
  uint64_t size() override { return f.size(); }
  bool read_at(uint32_t offset, void* out, uint32_t n) override {
    return f.seek(offset) && file_read_all(f, out, n);
  }
};

struct memory_source : source {
  const unsigned char* bytes;
  size_t n;
  memory_source(const void* b, size_t len) : bytes(static_cast<const unsigned char*>(b)), n(len) {}
  uint64_t size() override { return n; }
  bool read_at(uint32_t offset, void* out, uint32_t count) override {
    // The sum is made in 64 bits, since two 32-bit values near the top would wrap and pass the
    // test.
    if (uint64_t(offset) + count > n) return false;
    std::memcpy(out, bytes + offset, count);
    return true;
  }
};

bool read_section(source& src, section& s) {
  // The length comes from the file, so a failed allocation is reported as a failed load instead of
  // an exception.
  s.bytes.reset(new (std::nothrow) char[size_t(s.length) + 4]);
  if (!s.bytes) return false;
  std::memset(s.bytes.get() + s.length, 0, 4);
  return s.length == 0 || src.read_at(s.offset, s.bytes.get(), s.length);
}

// Builds the tree from the root record without recursion. Every record may be used once only: a
// file whose records are shared or cyclic would otherwise expand without bound.
xml_obj* build_tree(const section& names, const section& texts, const section& nodes) {
  struct frame {
    xml_obj* node;
    const unsigned char* entry;  // next entry to read
    int32_t left;
  };
  std::unordered_set<uint32_t> used;
  // A record is 8 bytes, with the entry count in the second four, followed by 8-byte entries of a
  // name reference and a value reference. It fails for a record outside the section or one already
  // opened.
  auto open_record = [&](uint32_t ref, xml_obj* node, frame& out) {
    if (!nodes.holds(ref) || uint64_t(ref) + 8 > uint64_t(nodes.offset) + nodes.length) return false;
    if (!used.insert(ref).second) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(nodes.at(ref));
    int32_t count = int32_t(le32(p + 4));
    if (count < 0) count = 0;
    // The whole entry array is checked here once, so the loop below reads entries without further
    // bounds tests.
    if (uint64_t(ref) + 8 + uint64_t(count) * 8 > uint64_t(nodes.offset) + nodes.length) return false;
    out = frame{node, p + 8, count};
    return true;
  };
  xml_ptr root(xml_new());
  std::vector<frame> stack(1);
  // The root record sits at the very start of the nodes section.
  if (!open_record(nodes.offset, root.get(), stack[0])) return nullptr;
  while (!stack.empty()) {
    frame& f = stack.back();
    if (f.left == 0) {
      stack.pop_back();
      continue;
    }
    uint32_t name_ref = le32(f.entry), value_ref = le32(f.entry + 4);
    // The frame moves on before a child is pushed, so the parent resumes at its next entry. The
    // push may also reallocate the stack, after which f must not be used.
    f.entry += 8;
    --f.left;
    if (!names.holds(name_ref)) return nullptr;
    const char* name = names.at(name_ref) + 4;
    // The section a value reference falls in decides its meaning: a text makes a value, a record
    // makes a child element, and anything else rejects the file.
    if (texts.holds(value_ref)) {
      xml_add_value_static(f.node, name, texts.at(value_ref) + 4);
    } else if (nodes.holds(value_ref)) {
      if (int(stack.size()) > k_max_level) return nullptr;  // the child would sit at level 1025
      xml_obj* child = xml_new();
      // The child joins its parent before its record is opened, so that a failure frees it
      // together with the root.
      xml_add_child_static_name(f.node, name, child);
      frame next;
      if (!open_record(value_ref, child, next)) return nullptr;
      stack.push_back(next);
    } else {
      return nullptr;
    }
  }
  return root.release();
}

// Removes every ".ptr" value below node (left over from the writer).
void strip_links(xml_obj* node) {
  std::vector<xml_obj*> todo{node};
  while (!todo.empty()) {
    xml_obj* n = todo.back();
    todo.pop_back();
    for (xml_item* it = n->first; it;) {
      // The successor is read first because the removal may free the current item.
      xml_item* next = it->next;
      if (it->is_element()) todo.push_back(it->child);
      else if (std::strcmp(it->name, ".ptr") == 0) xml_remove_value(n, it);
      it = next;
    }
  }
}

// A position path: each decimal component picks the item at that position, which must be an element.
xml_obj* follow_position(xml_obj* node, const char* path) {
  // Positions start at 0 and count values as well as elements: "2.0" takes the third item of node,
  // then the first item inside it. A path without components gives null.
  const char* p = path;
  bool any = false;
  while (*p) {
    while (*p == '.') ++p;
    if (!*p) break;
    char part[32];
    size_t n = 0;
    while (p[n] && p[n] != '.') ++n;
    if (n > 31) return nullptr;
    std::memcpy(part, p, n);
    part[n] = 0;
    p += n;
    char* end = nullptr;
    unsigned long pos = std::strtoul(part, &end, 10);
    // strtoul accepts a sign and would turn "-1" into a huge number, so signed components are
    // refused.
    if (*end || part[0] == '-' || part[0] == '+') return nullptr;
    xml_item* it = node->first;
    for (unsigned long i = 0; it && i < pos; ++i) it = it->next;
    if (!it || !it->is_element()) return nullptr;
    node = it->child;
    any = true;
  }
  return any ? node : nullptr;
}

// Climbs the parent chain; a or b itself counts as inside.
bool inside(const xml_obj* node, const xml_obj* a, const xml_obj* b) {
  for (; node; node = node->parent)
    if (node == a || node == b) return true;
  return false;
}

// Only links between nodes of the two kept trees: the rest of the document is freed after loading.
void apply_fixups(xml_obj* root, const xml_obj* fixups, const xml_obj* modules, const xml_obj* tree) {
  // A fix-up with a missing or unusable end is skipped and does not fail the load.
  for (xml_item* it = fixups->first; it; it = it->next) {
    if (!it->is_element()) continue;
    const char* from = xml_value_text(it->child, "from");
    const char* to = xml_value_text(it->child, "to");
    if (!from || !to) continue;
    xml_obj* a = follow_position(root, from);
    xml_obj* b = follow_position(root, to);
    if (!a || !b || !inside(a, modules, tree) || !inside(b, modules, tree)) continue;
    char text[32];
    // The address is stored as text, which mibdb_link parses back as hexadecimal.
    std::snprintf(text, sizeof text, "%p", static_cast<void*>(b));
    xml_add_value_static_name(a, ".ptr", text);
  }
}

// Checks the header, reads the pools, builds one document and moves its two lasting trees into the
// database. The document is declared after the sections, so on every return it is destroyed while
// its strings still exist.
mibdb_ptr load(source& src) {
  unsigned char h[k_header];
  uint64_t size = src.size();
  // Offsets are 32 bits wide, so a larger file could not be addressed.
  if (size < k_header || size > 0xFFFFFFFFu || !src.read_at(0, h, k_header)) return nullptr;
  if (std::memcmp(h, "bin\0xml\0", 8) != 0 || le32(h + 8) != size) return nullptr;
  section names, texts, nodes;
  section* parts[3] = {&names, &texts, &nodes};
  for (int i = 0; i < 3; ++i) {
    // The pairs start at 12, 20 and 28; the last length ends at byte 36.
    parts[i]->offset = le32(h + 12 + 8 * i);
    parts[i]->length = le32(h + 16 + 8 * i);
    if (uint64_t(parts[i]->offset) + parts[i]->length > size) return nullptr;
  }
  for (section* s : parts)
    if (!read_section(src, *s)) return nullptr;
  xml_ptr doc(build_tree(names, texts, nodes));
  if (!doc) return nullptr;
  const char* ver = xml_value_text(doc.get(), "ver");
  xml_obj* modules = xml_find_child(doc.get(), "mibdb");
  xml_obj* tree = xml_find_child(doc.get(), "oidtree");
  xml_obj* fixups = xml_find_child(doc.get(), "fixups");
  if (!ver || std::strcmp(ver, "1.0") != 0 || !modules || !tree || !fixups) return nullptr;
  // mibdb_link turns ".ptr" text straight into an address, so values from the file must go before
  // the real links are written. Fix-up positions are therefore counted without them.
  strip_links(modules);
  strip_links(tree);
  apply_fixups(doc.get(), fixups, modules, tree);
  mibdb_ptr db(new mibdb);
  // Detaching comes after the fix-ups, whose paths start at the document root.
  db->modules.reset(xml_remove_child(doc.get(), modules));
  db->tree.reset(xml_remove_child(doc.get(), tree));
  // Moving the pointer leaves the characters where they are, so names and texts in the trees stay
  // valid. The nodes pool is no longer needed and ends with this call.
  db->names = std::move(names.bytes);
  db->texts = std::move(texts.bytes);
  db->loaded = 1;
  mibdb_index(db.get());
  return db;
}

}  // namespace

void mibdb_deleter::operator()(mibdb* db) const noexcept { mibdb_free(db); }

void mibdb_free(mibdb* db) {
  if (!db) return;
  // The trees point into the pools: free them first.
  db->typed.clear();
  db->definitions.clear();
  db->bare.clear();
  db->by_id.clear();
  db->by_name.clear();
  db->module_by_name.clear();
  db->modules.reset();
  db->tree.reset();
  delete db;
}

mibdb_ptr mibdb_load_file(std::string_view path) {
  file_source src;
  if (!src.f.open(path, file_obj::hint_random, file_obj::mode_read, file_obj::share_read)) return nullptr;
  return load(src);
}

mibdb_ptr mibdb_load() { return mibdb_load_file(mibdb_file_name); }

// The caller's bytes are needed only during the call, as read_section copies what is kept.
mibdb_ptr mibdb_load_bytes(const void* bytes, size_t n) {
  memory_source src(bytes, n);
  return load(src);
}

// The result points into the database's own trees and is valid only until mibdb_free.
xml_obj* mibdb_link(const xml_obj* node) {
  const char* p = xml_value_text(node, ".ptr");
  if (!p || !*p) return nullptr;
  return reinterpret_cast<xml_obj*>(uintptr_t(std::strtoull(p, nullptr, 16)));
}
