// Lists of record ids in a property tree (see xml.h).
#include "base/strutil.h"
#include "base/xml.h"

namespace {

// Child elements and attributes ("@" names) are no list items.
bool list_item(const xml_item* it) { return !it->is_element() && it->name[0] != '@'; }
bool id_of(const xml_item* it, int64_t& out) { return list_item(it) && sz_to_int64(it->text, out); }

}  // namespace

void xml_collect_id_set(const xml_obj* list, std::unordered_set<int64_t>& set) {
  if (!list) return;
  int64_t id;
  for (const xml_item* it = list->first; it; it = it->next)
    if (id_of(it, id)) set.insert(id);
}

void xml_dedupe_id_list(xml_obj* list) {
  if (!list) return;
  std::unordered_set<int64_t> seen;
  int64_t id;
  for (xml_item* it = list->first; it;) {
    xml_item* next = it->next;
    if (list_item(it) && !(id_of(it, id) && seen.insert(id).second)) xml_remove_value(list, it);
    it = next;
  }
}

bool xml_first_id(const xml_obj* list, int64_t& out) {
  if (!list) return false;
  for (const xml_item* it = list->first; it; it = it->next)
    if (id_of(it, out)) return true;
  return false;
}

void xml_keep_first_id(xml_obj* list) {
  if (!list) return;
  bool kept = false;
  int64_t id;
  for (xml_item* it = list->first; it;) {
    xml_item* next = it->next;
    if (list_item(it)) {
      if (!kept && id_of(it, id))
        kept = true;
      else
        xml_remove_value(list, it);
    }
    it = next;
  }
}
