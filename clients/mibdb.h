// mibdb: the installation's precompiled MIB database (".\internal\mib_base.bxml"), loaded once into
// two xml_obj trees: the module list ("mib" elements with their definitions) and the OID tree
// ("node" elements with "id", "name" and "nodes"). Links between an OID-tree node and its definition
// are ".ptr" values holding the target node's address (see mibdb_link).
//
// The file is a binary XML tree: a 36-byte header (magics "bin\0" "xml\0", total size, then offset
// and length of the name pool, the text pool and the node section, all 32-bit little-endian) and
// node records {skipped word, int32 count, count x (name ref, value ref)}. Every name and text of
// the loaded trees points into the two pools, which live as long as the database. A file that is
// inconsistent in any way (sizes, references, a record used twice, nesting past 1024) is refused.
//
// Ownership and threads: the caller owns the database (mibdb_ptr). After loading the trees are only
// read; type descriptions are computed on first use and cached beside the trees under the
// database's one lock, so any number of threads may use one database at once. Texts returned are
// the caller's; nodes, definitions and cached descriptions belong to the database.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/xml.h"

struct mibdb {
  xml_ptr modules;  // the "mibdb" element
  xml_ptr tree;     // the "oidtree" element
  uint8_t loaded = 0;
  std::unique_ptr<char[]> names;  // name pool (+4 zero bytes)
  std::unique_ptr<char[]> texts;  // text pool (+4 zero bytes)

  // Lookup indexes built at load time (the trees never change their definitions afterwards):
  // per module its definitions by symbol (the first of a name), and per symbol the usable (".sane")
  // modules that define or import it, in module order.
  std::unordered_map<const xml_obj*, std::unordered_map<std::string_view, xml_obj*>> definitions;
  std::unordered_map<std::string_view, std::vector<const xml_obj*>> bare;
  std::unordered_map<std::string, xml_obj*> module_by_name;  // lower-case name -> first module
  // Per "nodes" element of the OID tree its children by "id" and by "name" (the first of each).
  std::unordered_map<const xml_obj*, std::unordered_map<std::string_view, xml_obj*>> by_id, by_name;

  std::mutex typed_lock;  // guards `typed`
  std::unordered_map<const xml_obj*, xml_ptr> typed;  // definition or member -> its type description
};

struct mibdb_deleter {
  void operator()(mibdb* db) const noexcept;
};
using mibdb_ptr = std::unique_ptr<mibdb, mibdb_deleter>;

// The installation's database file.
inline constexpr const char* mibdb_file_name = ".\\internal\\mib_base.bxml";

// Loads the installation's file, or another file (tests); null when missing or bad.
mibdb_ptr mibdb_load();
mibdb_ptr mibdb_load_file(std::string_view path);
// Loads from memory (the same checks as a file).
mibdb_ptr mibdb_load_bytes(const void* bytes, size_t n);
void mibdb_free(mibdb* db);
// Builds the lookup indexes of a database whose trees are in place (the loaders call it).
void mibdb_index(mibdb* db);

// The node a ".ptr" link of node points at, or null.
xml_obj* mibdb_link(const xml_obj* node);

// The OID-tree node a text (numeric OID, "iso.3...", "MODULE.symbol.rest" or "symbol.rest") leads
// to; *rest is the part that did not match (points into text). Null when it leads nowhere.
xml_obj* mibdb_resolve(const mibdb* db, const char* text, const char** rest);
// New texts, each followed by "." and the rest when there is one; rest_out (when asked) is the
// offset of that rest in the text (its length when none). Null when unresolved.
sz_ptr mibdb_numeric_oid(const mibdb* db, const char* text, size_t* rest_out = nullptr);
sz_ptr mibdb_name_path(const mibdb* db, const char* text, size_t* rest_out = nullptr);
sz_ptr mibdb_short_name(const mibdb* db, const char* text, size_t* rest_out = nullptr);
// The same for a node reached already: the dotted ids, or the dotted names (an id where a node has
// no name), of the nodes from the top down; empty when a node lacks what is needed.
std::string mibdb_node_oid(const xml_obj* node);
std::string mibdb_node_names(const xml_obj* node);

xml_obj* mibdb_find_module(const mibdb* db, const char* name);  // "name" ignoring case
// The first module after `module` (the first one when module is null), or null.
xml_obj* mibdb_next_module(const mibdb* db, const xml_obj* module);
xml_obj* mibdb_find_definition(const mibdb* db, const xml_obj* module, const char* symbol, bool follow_imports);

// The cached type description of an "objtype" or "construct" definition, or of member n of its
// "type"/"sequence"/"childs" (module given by the caller); null with *error set.
const xml_obj* mibdb_type_of_definition(mibdb* db, const xml_obj* definition, const char** error);
const xml_obj* mibdb_type_of_member(mibdb* db, const xml_obj* module, const xml_obj* definition,
                                    const char* member, const char** error);
// Resolves a type without caching: a new description, or null with *error set (tests use it to
// count resolutions).
xml_ptr mibdb_resolve_type(const mibdb* db, const xml_obj* module, const xml_obj* definition, const char** error);
// How many type resolutions ran in this process (the cache test watches it).
uint64_t mibdb_resolve_count();

// Browse trees: adds the path to the node of text and its direct children to result (new when
// null); then decorate adds "oid", "depth", "icon" and "iskey" to every "node".
xml_obj* mibdb_tree_add(const mibdb* db, const char* text, xml_obj* result);
void mibdb_tree_decorate(xml_obj* result);

// The service's database (null while none is loaded); set once at start-up, not owned here.
mibdb* mibdb_service();
void mibdb_set_service(mibdb* db);
