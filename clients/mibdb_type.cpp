// Type resolution in the MIB database: following a definition's chain of linked kinds down to its
// BER type, collecting hint, named numbers, sizes, ranges and members on the way; and the cache of
// the descriptions beside the trees.
#include <strings.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "clients/mibdb.h"

namespace {

// Counts calls of mibdb_resolve_type, failed ones included. Answers from the cache do not raise
// it, which shows whether the cache is working.
std::atomic<uint64_t> g_resolutions{0};

enum class state { none, integer, bytes, bits, array, objectid, null, sequence };

const char* textype(state s) {
  switch (s) {
    case state::integer: return "integer";
    case state::bytes: return "bytes";
    case state::bits: return "bits";
    case state::array: return "array";
    case state::objectid: return "objectid";
    case state::null: return "null";
    case state::sequence: return "sequence";
    default: return "";
  }
}

// The kind of a definition is the name of the item that holds it. Null, or a node without a
// holder, is no type holder.
bool is_type_holder(const xml_obj* definition) {
  const char* kind = definition && definition->holder ? definition->holder->name : "";
  return std::strcmp(kind, "construct") == 0 || std::strcmp(kind, "objtype") == 0;
}

// The hint without leading blanks and a surrounding pair of double quotes.
std::string clean_hint(const char* h) {
  while (*h == ' ' || *h == '\t') ++h;
  std::string s = h;
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// Accepts only a text that is a decimal number to its end and fits 64 bits; otherwise out keeps
// its old value. errno is cleared first because strtoll sets it on overflow but never resets it.
bool read_i64(const char* t, int64_t& out) {
  if (!t || !*t) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(t, &end, 10);
  if (*end || errno) return false;
  out = v;
  return true;
}

// The min and max of a "sizes"/"ranges" child: "exact" for both, else both of "min" and "max".
bool bounds(const xml_obj* c, const char*& lo, const char*& hi) {
  if (const char* e = xml_value_text(c, "exact")) {
    lo = hi = e;
    return true;
  }
  // An entry with only one of the two bounds is refused, and merge then skips it.
  lo = xml_value_text(c, "min");
  hi = xml_value_text(c, "max");
  return lo && hi;
}

// The module of a well-known base type when the chain's own modules do not define it.
const char* const* base_type_modules(const char* kind) {
  static const char* const rfc1155[] = {"RFC1155-SMI", nullptr};
  static const char* const smi_v2[] = {"SNMPV2-SMI", nullptr};
  static const char* const display[] = {"SNMPV2-TC", "RFC1213-MIB", "RFC1158-MIB", nullptr};
  // Type names compare without regard to case. Each list ends with null and is tried in order, so
  // DisplayString is looked for in SNMPV2-TC first.
  if (strcasecmp(kind, "ipaddress") == 0 || strcasecmp(kind, "Counter") == 0) return rfc1155;
  if (strcasecmp(kind, "Gauge32") == 0 || strcasecmp(kind, "Counter32") == 0) return smi_v2;
  if (strcasecmp(kind, "DisplayString") == 0) return display;
  return nullptr;
}

// The working state of one resolution: run once, then take out or error. The three list pointers
// refer to elements inside out and stay null until a first entry is needed. The error is a string
// literal, so it outlives the resolver.
struct resolver {
  const mibdb* db = nullptr;
  const char* error = nullptr;
  xml_ptr out{xml_new()};
  xml_obj* options = nullptr;
  xml_obj* sizes = nullptr;
  xml_obj* ranges = nullptr;
  state st = state::none;
  // The BER tag byte, -1 until known. Once tag_seen is set by an explicit tag, the base type found
  // further down no longer replaces it.
  int tag = -1;
  bool tag_seen = false;
  bool hint_taken = false;
  std::string hint;

  bool fail(const char* e) {
    error = e;
    return false;
  }
  xml_obj* list(xml_obj*& slot, const char* name) {
    if (!slot) slot = xml_add_new_child(out.get(), name);
    return slot;
  }
  // A chain may name its base type repeatedly but may not change it: integer after integer passes,
  // bytes after integer fails.
  bool enter(state s, int byte) {
    if (st != state::none && st != s) return fail("integral type conflict");
    st = s;
    if (!tag_seen) tag = byte;
    return true;
  }

  // Adds one step's lists to the result. It runs from the most derived step to the base, so
  // earlier entries take precedence. Any list may be null.
  void merge(const xml_obj* opt, const xml_obj* siz, const xml_obj* rng) {
    for (xml_item* it = opt ? opt->first : nullptr; it; it = it->next) {
      if (!it->is_element()) continue;
      const char* name = xml_value_text(it->child, "name");
      const char* value = xml_value_text(it->child, "value");
      if (!name || !value) continue;
      // A number restated further down the chain keeps the name of the most derived step.
      xml_obj* l = list(options, "options");
      if (xml_find_child_with_value(l, "option", "value", value, true)) continue;
      xml_obj* o = xml_add_new_child(l, "option");
      xml_add_value(o, "name", name);
      xml_add_value(o, "value", value);
    }
    for (xml_item* it = siz ? siz->first : nullptr; it; it = it->next) {
      const char *lo, *hi;
      if (!it->is_element() || !bounds(it->child, lo, hi)) continue;
      xml_obj* l = list(sizes, "sizes");
      // Sizes compare as numbers, so an exact 4 and a min 4 with max 4 are the same size and are
      // listed once. The text is stored as found.
      int64_t a = 0, b = 0;
      read_i64(lo, a);
      read_i64(hi, b);
      bool seen = false;
      for (xml_item* s = l->first; s && !seen; s = s->next)
        seen = s->is_element() && xml_get_int64(s->child, "min", 0) == a && xml_get_int64(s->child, "max", 0) == b;
      if (seen) continue;
      xml_obj* o = xml_add_new_child(l, "size");
      xml_add_value(o, "min", lo);
      xml_add_value(o, "max", hi);
    }
    for (xml_item* it = rng ? rng->first : nullptr; it; it = it->next) {
      const char *lo, *hi;
      if (!it->is_element() || !bounds(it->child, lo, hi)) continue;
      // Ranges are not compared with each other; those of every step are kept in chain order.
      xml_obj* o = xml_add_new_child(list(ranges, "ranges"), "range");
      xml_add_value(o, "min", lo);
      xml_add_value(o, "max", hi);
    }
  }

  bool copy_members(const xml_obj* sequence) {
    const xml_obj* childs = xml_find_child(sequence, "childs");
    // A second sequence in the same chain is refused, since the member list exists already.
    if (!childs || xml_find_child(out.get(), "items")) return fail("invalid sequence type");
    xml_obj* items = xml_add_new_child(out.get(), "items");
    int ord = 0;
    for (xml_item* it = childs->first; it; it = it->next) {
      if (!it->is_element()) continue;
      xml_obj* item = xml_add_new_child(items, "item");
      xml_add_value(item, "name", xml_get_text(it->child, "name", ""));
      // The ordinal counts elements only, from 0, which is the numbering mibdb_type_of_member
      // expects for its member argument.
      xml_add_value(item, "ord", std::to_string(ord++).c_str());
    }
    return true;
  }

  void drop(xml_obj*& slot) {
    if (slot) xml_free(slot);
    slot = nullptr;
  }

  // Ends the chain: drops the lists that have no meaning for the base type found, then writes the
  // results. A chain that never reached a base type is an error.
  bool finish() {
    switch (st) {
      case state::none: return fail("no implicit kind defined");
      case state::integer:
        drop(sizes);
        // Named numbers take the place of ranges; an integer without names keeps its ranges.
        if (options) drop(ranges);
        break;
      case state::bits:  // named bits keep their names
        drop(ranges);
        drop(sizes);
        break;
      case state::bytes:
      case state::array:
        drop(ranges);
        drop(options);
        break;
      default:
        drop(ranges);
        drop(options);
        drop(sizes);
    }
    // Written in decimal, so a sequence's 0x30 appears as "48".
    xml_add_value(out.get(), "bintype", std::to_string(tag < 0 ? 0 : tag).c_str());
    xml_add_value(out.get(), "textype", textype(st));
    // A hint "d-2" means two implied decimals and gives the divisor "100"; a bare "d-" gives "1".
    // Counts outside 0 to 10 are taken as 10.
    if (st == state::integer && hint.size() >= 2 && (hint[0] == 'd' || hint[0] == 'D') && hint[1] == '-') {
      long n = std::strtol(hint.c_str() + 2, nullptr, 10);
      if (n < 0 || n > 10) n = 10;
      xml_add_value(out.get(), "divisor", ("1" + std::string(size_t(n), '0')).c_str());
    }
    return true;
  }

  // The definition of a linked kind, or null with the error set.
  const xml_obj* linked(const xml_obj* module, const char* kind) {
    // The search begins from the module that uses the name; the fixed list for base types is
    // consulted only when that finds nothing.
    const xml_obj* found = mibdb_find_definition(db, module, kind, true);
    if (!found) {
      const char* const* names = base_type_modules(kind);
      for (; names && *names && !found; ++names) {
        const xml_obj* m = mibdb_find_module(db, *names);
        // The starting module has already been searched, so it is passed over here.
        if (m && m != module) found = mibdb_find_definition(db, m, kind, false);
      }
      if (!found) {
        fail("linked kind was not found");
        return nullptr;
      }
    }
    if (!is_type_holder(found)) {
      fail("linked kind is not a construct");
      return nullptr;
    }
    return found;
  }

  // The outer loop moves from definition to definition along "kind" links; the inner one replaces
  // only the type node when a single choice stands in for it. It ends in finish() at the first
  // type that links no further.
  bool run(const xml_obj* module, const xml_obj* definition) {
    int steps = 0;
    for (;;) {
      // The hint nearest to the starting definition wins. The flag, not the text, records this, so
      // an empty hint also stops the search.
      if (!hint_taken) {
        if (const char* h = xml_value_text(definition, "hint")) {
          hint = clean_hint(h);
          hint_taken = true;
          xml_add_value(out.get(), "hint", hint.c_str());
        }
      }
      const xml_obj* type = xml_find_child(definition, "type");
      if (!type) return fail("no type information available");
      for (;;) {
        // The count covers both loops and is never reset, so definitions that link to each other
        // in a circle end in an error.
        if (++steps > 128) return fail("recursive typedef system");
        const xml_obj *opt = nullptr, *cho = nullptr, *rng = nullptr, *siz = nullptr;
        const char* kind = nullptr;
        // Lists and the link are only noted during this pass and applied after it, so their order
        // among the items does not matter.
        for (xml_item* it = type->first; it; it = it->next) {
          const char* n = it->name;
          if (it->is_element()) {
            const xml_obj* c = it->child;
            if (std::strcmp(n, "array") == 0) {
              // The same conflict rule as in enter(), with the element kind added as "of". The tag
              // is SEQUENCE unless an explicit one was seen.
              if (st != state::none && st != state::array) return fail("integral type conflict");
              st = state::array;
              xml_add_value(out.get(), "of", xml_get_text(c, "kind", ""));
              if (!tag_seen) tag = 0x30;
            } else if (std::strcmp(n, "options") == 0) {
              opt = c;
            } else if (std::strcmp(n, "choices") == 0) {
              cho = c;
            } else if (std::strcmp(n, "ranges") == 0) {
              rng = c;
            } else if (std::strcmp(n, "sizes") == 0) {
              siz = c;
            } else if (std::strcmp(n, "tag") == 0) {
              tag_seen = true;
              // The ordinal is held to five bits, the room a one-byte BER tag has for it.
              int ordinal = xml_get_int(c, "ordinal", 0, 0x1F, 0);
              const char* key = xml_value_text(c, "key");
              int cls = 0x80;
              if (key && std::strcmp(key, "UNIVERSAL") == 0) cls = 0;
              else if (key && std::strcmp(key, "APPLICATION") == 0) cls = 0x40;
              else if (key && std::strcmp(key, "PRIVATE") == 0) cls = 0xC0;
              // Class bits, the constructed bit for a sequence and the ordinal add up to the tag
              // byte. APPLICATION 1 on an integer gives 0x40 + 1 = 0x41, reported as "65". Without
              // a known key the class is context-specific, 0x80.
              tag = ordinal + (st == state::sequence ? 0x20 : 0) + cls;
            } else if (std::strcmp(n, "integer") == 0 || std::strcmp(n, "bytes") == 0 ||
                       std::strcmp(n, "objid") == 0 || std::strcmp(n, "null") == 0 || std::strcmp(n, "bits") == 0) {
              if (!primitive(n)) return false;
            } else if (std::strcmp(n, "sequence") == 0) {
              if (!enter(state::sequence, 0x30) || !copy_members(c)) return false;
            }
          } else if (std::strcmp(n, "kind") == 0) {
            kind = it->text;
          } else if (!primitive(n)) {
            return false;
          }
        }
        merge(opt, siz, rng);
        // Only a choice with one alternative can be described, and that alternative then acts as
        // the type. The definition and module stay the same, so names inside it are still looked
        // up from the same module.
        if (cho) {
          if (cho->count != 1 || !cho->first->is_element()) return fail("unsupported number of choices (!=1)");
          if (kind) return fail("collision between choice and extended type");
          type = cho->first->child;
          continue;
        }
        // No link means this step is the base of the chain.
        if (!kind) return finish();
        const xml_obj* next = linked(module, kind);
        if (!next) return false;
        definition = next;
        // Names in the linked definition belong to the module that contains it, so the next lookup
        // must start there and not in the module where the chain began.
        module = next->parent;
        break;
      }
    }
  }

  // "integer", "bytes", "bits", "objid" and "null" as value or element; any other name is ignored.
  bool primitive(const char* n) {
    // The second argument is the universal BER tag of the type, used when no explicit tag came
    // first.
    if (std::strcmp(n, "integer") == 0) return enter(state::integer, 2);
    if (std::strcmp(n, "objid") == 0) return enter(state::objectid, 6);
    if (std::strcmp(n, "bytes") == 0) return enter(state::bytes, 4);
    if (std::strcmp(n, "null") == 0) return enter(state::null, 5);
    if (std::strcmp(n, "bits") == 0) return enter(state::bits, 4);  // BITS travel as OCTET STRING
    return true;
  }
};

// The cached description of key, resolved on first use.
const xml_obj* cached(mibdb* db, const xml_obj* module, const xml_obj* key, const char** error) {
  // The lock is held through the resolution, so two threads asking for the same key do not resolve
  // it twice. The returned pointer stays valid after unlocking because the cache owns the
  // description until the database is freed.
  std::lock_guard<std::mutex> hold(db->typed_lock);
  auto found = db->typed.find(key);
  if (found != db->typed.end()) return found->second.get();
  xml_ptr t = mibdb_resolve_type(db, module, key, error);
  // Failures are not cached: each new request resolves again and so sets the error text again.
  if (!t) return nullptr;
  const xml_obj* r = t.get();
  db->typed.emplace(key, std::move(t));
  return r;
}

}  // namespace

uint64_t mibdb_resolve_count() { return g_resolutions.load(); }

xml_ptr mibdb_resolve_type(const mibdb* db, const xml_obj* module, const xml_obj* definition, const char** error) {
  g_resolutions.fetch_add(1);
  const char* dummy;
  // Callers may pass null for error; the dummy lets the rest write to it without testing.
  if (!error) error = &dummy;
  *error = nullptr;
  if (!db || !definition) {
    *error = "resource not found";
    return nullptr;
  }
  resolver r;
  r.db = db;
  if (!r.run(module, definition)) {
    *error = r.error;
    return nullptr;
  }
  // out is a member, not a local variable, so it needs the explicit move to hand over ownership.
  return std::move(r.out);
}

const xml_obj* mibdb_type_of_definition(mibdb* db, const xml_obj* definition, const char** error) {
  const char* dummy;
  if (!error) error = &dummy;
  *error = nullptr;
  if (!db || !is_type_holder(definition)) {
    *error = "resource not found";
    return nullptr;
  }
  // The parent of a definition is its module, where the lookup of linked names starts.
  return cached(db, definition->parent, definition, error);
}

// Describes one member of a sequence by its position. The error is set in advance, so each early
// return reports a missing resource, and it is cleared once the member is found.
const xml_obj* mibdb_type_of_member(mibdb* db, const xml_obj* module, const xml_obj* definition, const char* member,
                                    const char** error) {
  const char* dummy;
  if (!error) error = &dummy;
  *error = "resource not found";
  const xml_obj* childs = xml_find_child(xml_find_child(xml_find_child(definition, "type"), "sequence"), "childs");
  int64_t n = -1;
  if (!db || !childs || !read_i64(member, n) || n < 0) return nullptr;
  const xml_obj* m = nullptr;
  // n counts down on elements only: for "2" two elements are passed over and the third is taken. A
  // number past the end leaves m null.
  for (xml_item* it = childs->first; it && !m; it = it->next)
    if (it->is_element() && n-- == 0) m = it->child;
  if (!m) return nullptr;
  *error = nullptr;
  // The member node is its own cache key. Its parent is the "childs" list and not a module, so the
  // module has to come from the caller.
  return cached(db, module, m, error);
}
