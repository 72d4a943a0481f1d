// The XML property tree: the record format of the whole system.
//
// An `xml_obj` node holds, in document order, items that are either values (a name and a text) or
// elements (a name and a child node). It is not a DOM: no text nodes, mixed content or namespaces;
// attributes are values whose names begin with "@", and names beginning with "." are hidden (left
// out by the writer unless asked, kept by pruning). Several items may share a name; lookups take the
// n-th (from 0). Names compare exactly unless an operation says otherwise.
//
// Ownership: a node owns its items; an item owns its child node always and its name and text as its
// flags say (XML_OWN_NAME, XML_OWN_TEXT). "static" operations keep the caller's pointer, which must
// outlive the item (literals, or texts owned by something that outlives the tree). Overloads taking
// `sz_ptr` adopt the text; those taking `const char*` copy it. `xml_free` of a root frees the whole
// tree; `xml_ptr` holds a root for its owner. A detached subtree is a root of its own.
//
// Paths are components separated by "/" or "\"; empty components are skipped, each component is cut
// to 511 bytes and trimmed of spaces and tabs. In a value path the last component is the value name,
// the others are element names, each step taking the first child element of that name.
//
// Nothing here recurses with the depth of a tree, so hostile input cannot exhaust the stack; the parser
// refuses documents nested deeper than XML_MAX_DEPTH.
//
// Trees have no lock: one thread at a time, or under the lock of the tree's owner.
// Lookups are linear scans of a node's items; adding an item is constant time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "base/strutil.h"

class MemQ;
struct xml_obj;

// Item flags.
constexpr uint32_t XML_OWN_NAME = 1;  // the item frees its name
constexpr uint32_t XML_OWN_TEXT = 2;  // the item frees its text
constexpr uint32_t XML_ELEMENT = 4;   // the item is an element: `child` is its (always owned) node

// Deepest element nesting the parser accepts.
constexpr int XML_MAX_DEPTH = 256;

// The value record of an item: what lookups hand out and removal or renaming take back.
struct xml_value {
  uint32_t flags;  // XML_OWN_NAME | XML_OWN_TEXT | XML_ELEMENT; higher bits are the tree's own
  const char* name;  // never null in a tree
  union {
    const char* text;  // a value's text (never null in a tree)
    xml_obj* child;    // an element's node
  };
  bool is_element() const { return (flags & XML_ELEMENT) != 0; }
};

// An item of a node's doubly linked list. Links are the tree's business; read them to iterate:
//   for (xml_item* it = node->first; it; it = it->next) ...
struct xml_item : xml_value {
  xml_item* next;
  xml_item* prev;
};

struct xml_obj {
  xml_item* first = nullptr;
  xml_item* last = nullptr;
  xml_obj* parent = nullptr;  // node whose item holds this one, null for a root
  xml_item* holder = nullptr; // that item (so detaching is constant time)
  uint32_t count = 0;         // number of items
  // Changes of this node's own items (one linked or unlinked, a text replaced, an item renamed),
  // not of its children's, so a reader that kept a node it reached through unchanged ancestors can
  // tell that its items are still the same without reading them. Wraps after 2^32 changes.
  uint32_t edits = 0;
};

struct xml_deleter {
  void operator()(xml_obj* node) const noexcept;
};
using xml_ptr = std::unique_ptr<xml_obj, xml_deleter>;

// ---- Nodes -----------------------------------------------------------------------------------------

xml_obj* xml_new();
// Detaches node from its parent (removing its item there) and frees it with its whole subtree.
void xml_free(xml_obj* node);
void xml_clear(xml_obj* node);  // frees all items, keeps the node
// Deep copy without parent; owned names and texts are copied, static ones shared. Null gives null.
xml_obj* xml_clone(const xml_obj* node);
// Whether two trees hold the same items in the same order: names, texts and the element structure,
// compared exactly (how a text is owned does not count). Two nulls are equal, a null and a tree not.
bool xml_equal(const xml_obj* a, const xml_obj* b);
// Releases what a record owns (its name, its text or its child node) and leaves it holding empty
// static texts. For a record the caller took out of a tree or built itself; an item still linked in
// a tree is removed with xml_remove_value instead.
void xml_item_release(xml_value* v);

// ---- Child elements ---------------------------------------------------------------------------------

// Append child (detached from any old parent first) at the end of parent's items. The name is copied
// (null becomes ""), kept (static) or adopted. False when parent or child is null, or when child is
// parent or one of its ancestors.
bool xml_add_child(xml_obj* parent, const char* name, xml_obj* child);
bool xml_add_child_static_name(xml_obj* parent, const char* name, xml_obj* child);
bool xml_add_child_adopt_name(xml_obj* parent, sz_ptr name, xml_obj* child);
// A new empty child appended under a copied name (null when parent is null).
xml_obj* xml_add_new_child(xml_obj* parent, const char* name);
// Unlinks the item holding child (without freeing child) and answers child; null when not found.
xml_obj* xml_remove_child(xml_obj* parent, xml_obj* child);
// Frees every child element of node named name (nothing when node is null).
void xml_free_children(xml_obj* node, const char* name);
xml_obj* xml_find_child(const xml_obj* node, const char* name, unsigned n = 0);
// First child element named element_name (any when null) having a value named value_name (any when
// null) whose text equals value (any text when null; ASCII case ignored when nocase). With neither
// value_name nor value: the first child element of that name.
xml_obj* xml_find_child_with_value(const xml_obj* node, const char* element_name,
                                   const char* value_name, const char* value, bool nocase);
// Depth-first search along an element path whose components may be "?" (any name); at the end of the
// path the node must have a value named value_name ("?" any; none: the node itself is the answer)
// whose text equals value when given. Components are cut to 127 bytes, not trimmed.
xml_obj* xml_find_path(const xml_obj* node, const char* path, const char* value_name,
                       const char* value, bool nocase);
// Number of child elements (of that name, or all when null).
unsigned xml_count_elements(const xml_obj* node, const char* name = nullptr);
bool xml_move_first(xml_obj* node);  // to the front of its parent's items; false without parent
bool xml_move_up(xml_obj* node);     // swap with the item before; false when first or no parent
bool xml_move_down(xml_obj* node);   // swap with the item after; false when last or no parent
// Move other to stand directly before (after) node in node's parent. other keeps its item and name
// when it has a parent, else gets a new item under a copy of name. Refused when node has no parent,
// other is null, or other is node or one of its ancestors.
bool xml_insert_before(xml_obj* node, xml_obj* other, const char* name);
bool xml_insert_after(xml_obj* node, xml_obj* other, const char* name);
// Moves every item of source to the end of destination, in order; source stays, empty. Refused
// (nothing moved) when destination lies inside source.
bool xml_move_items(xml_obj* destination, xml_obj* source);

// ---- Values -----------------------------------------------------------------------------------------
// Adding answers the new record, or null when node is null (nothing is added then; an adopted text
// is freed).

// Name copied (null becomes ""), text copied or adopted (null becomes "").
xml_value* xml_add_value(xml_obj* node, const char* name, const char* value);
xml_value* xml_add_value(xml_obj* node, const char* name, sz_ptr value);
// Neither name nor text owned; null when name or value is null.
xml_value* xml_add_value_static(xml_obj* node, const char* name, const char* value);
// Name kept (static), text copied or adopted.
xml_value* xml_add_value_static_name(xml_obj* node, const char* name, const char* value);
xml_value* xml_add_value_static_name(xml_obj* node, const char* name, sz_ptr value);
// Name adopted (null becomes ""), text copied or adopted.
xml_value* xml_add_value_adopt_name(xml_obj* node, sz_ptr name, const char* value);
xml_value* xml_add_value_adopt_name(xml_obj* node, sz_ptr name, sz_ptr value);
// Replaces the text of the first value of that name (or appends a value when there is none); the
// text is owned afterwards. Answers the record.
xml_value* xml_set_value(xml_obj* node, const char* name, const char* value);
xml_value* xml_set_value(xml_obj* node, const char* name, sz_ptr value);
// The n-th value of that name (elements skipped), or null.
xml_value* xml_find_value(const xml_obj* node, const char* name, unsigned n = 0);
// The text of the first value of that name (not a copy), or null; a null node answers null.
const char* xml_value_text(const xml_obj* node, const char* name);
// First value named name (any when null) whose text equals value exactly (any when null).
xml_value* xml_find_value_eq(const xml_obj* node, const char* name, const char* value);
// v must be a record of node (as answered by the lookups above); its item is unlinked and freed.
void xml_remove_value(xml_obj* node, xml_value* v);
// Unlinks v's item and answers its text (the owned text itself, or a copy). Null for an element.
sz_ptr xml_take_value(xml_obj* node, xml_value* v);
// Replaces the name of v, a record of node, with an owned copy (null becomes "").
void xml_set_item_name(xml_obj* node, xml_value* v, const char* name);
void xml_move_value_first(xml_obj* node, xml_value* v);

// ---- Paths and typed reads -------------------------------------------------------------------------

// The element at an element path, creating every missing one; an empty path answers node.
xml_obj* xml_make_path(xml_obj* node, const char* path);
// Resolves a value path. On success *parent (when asked) is the last element and the answer the
// first value of the last name (null when absent). A missing element, or a path ending in a
// separator, leaves both null.
xml_value* xml_lookup(const xml_obj* node, const char* path, xml_obj** parent = nullptr);
// Creates the elements of the path and sets (xml_set_value) the value of the last component. Null
// when nothing can be set (null node, empty path or last component); an adopted text is then freed.
xml_value* xml_set_value_at_path(xml_obj* node, const char* path, const char* value);
xml_value* xml_set_value_at_path(xml_obj* node, const char* path, sz_ptr value);
// Creates the elements of the path and always appends a new value (text copied).
xml_value* xml_add_value_at_path(xml_obj* node, const char* path, const char* text);
// Creates the elements of the path and removes every value of the last name there (elements of that
// name stay). Answers how many were removed.
unsigned xml_remove_values_at_path(xml_obj* node, const char* path);
// Appends "/" for a root (or null), else "/a/b" with the element names from the root's child down.
void xml_path_of(const xml_obj* node, MemQ& out);
std::string xml_path_of(const xml_obj* node);

// The value's own text (not a copy), also when empty; def when the value is missing.
const char* xml_get_text(const xml_obj* node, const char* path, const char* def);
// def when missing or empty; true for "true" in any case or a text beginning with "1"; else false.
bool xml_get_bool(const xml_obj* node, const char* path, bool def);
// def when missing, empty or not an optional "-" followed only by digits ("-" alone reads 0);
// otherwise the value clamped to [min, max]. A number beyond the 64-bit range gives def.
int32_t xml_get_int(const xml_obj* node, const char* path, int32_t min, int32_t max, int32_t def);
// As xml_get_int; a negative number clamps to min.
uint32_t xml_get_uint(const xml_obj* node, const char* path, uint32_t min, uint32_t max,
                      uint32_t def);
int64_t xml_get_int64(const xml_obj* node, const char* path, int64_t def);  // not clamped
// def when missing, not a decimal number or outside [min, max].
int64_t xml_get_int64_range(const xml_obj* node, const char* path, int64_t min, int64_t max,
                            int64_t def);

// ---- Id lists ---------------------------------------------------------------------------------------
// A list node holds value items whose texts are record ids: an optional "-" and at least one digit,
// within the signed 64-bit range (sz_to_int64). Other texts are no ids; child elements and attributes
// ("@" names) are no list items and are left alone. A null node is ignored (no id).

// Adds every id of the list to `set`.
void xml_collect_id_set(const xml_obj* list, std::unordered_set<int64_t>& set);
// Removes the value items that are no id or repeat an earlier id (compared as numbers, so "7" and
// "007" are the same id).
void xml_dedupe_id_list(xml_obj* list);
// The first id of the list; false when there is none.
bool xml_first_id(const xml_obj* list, int64_t& out);
// Removes every list item except the first that is an id.
void xml_keep_first_id(xml_obj* list);

// ---- Traversal -------------------------------------------------------------------------------------

// Iterator over a node's items: xml_iter it{node}; while (xml_iter_next(it, &name, &child, &v)) ...
// gives each item's name and either its child (v null) or its value record (child null).
struct xml_iter {
  const xml_obj* node = nullptr;
  xml_item* current = nullptr;
};
bool xml_iter_next(xml_iter& it, const char** name, xml_obj** child, xml_value** value);

// Callback of xml_walk. path is the slash path of the item below the walked node ("a/b/v").
class xml_obj_descendcb {
 public:
  virtual ~xml_obj_descendcb() = default;
  // A value v of node; false stops the walk. The callback may remove v itself.
  virtual bool on_value(xml_obj* node, xml_value* v, const char* path) = 0;
  // An element; true descends into it.
  virtual bool on_child(xml_obj* child, const char* path) = 0;
};
// Visits the subtree depth first, in document order. False when a value callback stopped it.
bool xml_walk(xml_obj_descendcb& cb, xml_obj* node);

// Removes, bottom up, every value with an empty text and every element left empty; items whose name
// begins with "." are always kept.
void xml_prune_empty(xml_obj* node);

// ---- Sorting ---------------------------------------------------------------------------------------

// Sort key flags; with neither INT nor FLOAT texts are compared ignoring ASCII case.
constexpr uint32_t XML_SORT_INT = 2;    // compare as 64-bit integers
constexpr uint32_t XML_SORT_FLOAT = 4;  // compare as floating point (wins over XML_SORT_INT)
constexpr uint32_t XML_SORT_DESC = 8;   // descending

struct xml_sort_key {
  uint32_t flags;
  const char* value_name;  // kept, not copied
};
struct xml_sort_spec {
  static constexpr unsigned capacity = 8;
  unsigned count = 0;
  xml_sort_key keys[capacity];
};
bool xml_sort_key_add(xml_sort_spec* spec, const char* value_name, uint32_t flags);
// Sorts node's child elements named element_name (ASCII case ignored; all when null) by the keys,
// each read from the child's first value of that name (a child lacking it sorts first). The sorted
// children then stand first, followed by the node's other items in their previous order. Stable.
void xml_sort_children(const xml_sort_spec* spec, xml_obj* node, const char* element_name);

// ---- Text form (parser and writer) ------------------------------------------------------------------

// Parses a document into a new tree. On failure answers null, and *error_pos points where the error
// was found and *error_message is a fixed text. A text that is empty or holds only white space,
// declarations and comments answers null with both null. root_name receives the root element's name.
xml_obj* xml_parse(const char* text, const char** error_pos = nullptr,
                   const char** error_message = nullptr, sz_ptr* root_name = nullptr);
// Decodes &gt; &lt; &amp; &nbsp; (a space) and character references (as UTF-8) in place; every
// other ampersand sequence stays. A reference to 0 ends the text.
void xml_unescape(char* text);
// Appends node as XML under element name (only its content when name is null). Hidden items are
// written only with include_hidden. indent >= 0: one space per level and CR LF line ends; < 0:
// everything on one line.
void xml_write(MemQ& out, const xml_obj* node, const char* name, bool include_hidden, int indent);
// xml_write with indent 0 and hidden items, lines ended by "\n". Null gives "".
sz_ptr xml_to_text(const xml_obj* node, const char* name);
std::string xml_to_string(const xml_obj* node, const char* name, bool include_hidden, int indent);
// Escaped text: & < > as entities; tab and LF kept, CR as &#13; (XML readers would turn a raw one
// into LF); other bytes below 0x20 dropped; non-ASCII as a character reference of its UTF-8 code
// point (an invalid byte as its own value; U+FFFE and U+FFFF dropped). White space (space, tab, CR,
// LF) at either end as references, since the parser skips raw white space after a start tag; so a
// call escapes one whole value. n = -1: up to the zero.
void xml_escape_text(MemQ& out, const char* text, ptrdiff_t n = -1);
// As xml_escape_text, and tab, LF and '"' as &#9; &#10; &#34; (readers normalise raw ones).
void xml_escape_attr(MemQ& out, const char* text);
