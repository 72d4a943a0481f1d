/*
 * Parses decimal ids strictly and keeps them in a caller-owned hash set, split into two 32-bit
 * halves. Adding and looking up must split an id the same way, so both go through low and high.
 */
#include "clients/wmi_id_list.h"

#include "base/containers.h"
#include "base/xml.h"

#include <limits>

namespace {

uint32_t low(int64_t id) { return static_cast<uint32_t>(static_cast<uint64_t>(id)); }
uint32_t high(int64_t id) { return static_cast<uint32_t>(static_cast<uint64_t>(id) >> 32); }

bool list_item(const xml_item* it) { return !it->is_element() && it->name[0] != '@'; }

bool add_once(dlist** set, int64_t id) {
  if (hashset_find(set, low(id), high(id))) return false;
  hashset_add(set, low(id), high(id));
  return true;
}

}  // namespace

bool wmi_parse_id(const char* text, int64_t& id) {
  if (!text) return false;
  bool negative = *text == '-';
  if (negative) ++text;
  if (!*text) return false;
  uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t v = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
    uint64_t d = static_cast<uint64_t>(*text - '0');
    // Tests before multiplying, so v never passes the limit: at 922337203685477580 a positive id
    // may still take the digit 7, but 8 is refused.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  // The magnitude 2^63 does not fit int64_t, so v - 1 is negated and one more subtracted; zero is
  // handled apart because v - 1 would wrap.
  id = negative ? (v == 0 ? 0 : -static_cast<int64_t>(v - 1) - 1) : static_cast<int64_t>(v);
  return true;
}

void xml_collect_id_set(const xml_obj* list, dlist** id_set) {
  if (!list || !id_set) return;
  for (const xml_item* it = list->first; it; it = it->next) {
    int64_t id;
    if (list_item(it) && wmi_parse_id(it->text, id)) add_once(id_set, id);
  }
}

bool wmi_id_set_has(dlist* const* id_set, int64_t id) { return id_set && hashset_find(id_set, low(id), high(id)); }

xml_obj* xml_first_element(const xml_obj* node, const char*& name) {
  name = nullptr;
  if (!node) return nullptr;
  for (const xml_item* it = node->first; it; it = it->next)
    if (it->is_element()) {
      name = it->name;
      return it->child;
    }
  return nullptr;
}
