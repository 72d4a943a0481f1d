/*
 * Keeps configuration records in reference-counted containers and hands them out as snapshots,
 * record tables or id lists. A collection pairs a linked list, which holds the order, with a hash
 * index from id to list node; insert, remove and clear update both and call changed(), which
 * raises the counter that readers can poll. Lookups by id go through the index, while snapshots
 * and tables are built by walking the list. The functions at the end create the process-wide
 * collections on first call.
 */
#include "config/collection.h"

#include <strings.h>

#include "config/status_version.h"

config_obj_array& config_obj_array::operator=(config_obj_array&& o) noexcept {
  // Without this test a self-assignment would release the array's own records. Clearing the source
  // afterwards keeps its destructor from releasing the same references a second time.
  if (this != &o) {
    release();
    items_ = std::move(o.items_);
    o.items_.clear();
  }
  return *this;
}

void config_obj_array::release() {
  for (config_obj* r : items_)
    if (r) r->release();
  items_.clear();
}

namespace {
const HashcodeProvider64p k_id_hash;
config_obj_collection_htdiscard k_release_discard;
}  // namespace

config_obj_table::config_obj_table() : table_(&k_id_hash, nullptr, &k_release_discard) {}

config_obj* config_obj_table::find(int64_t id) {
  HashtableEntry* e = table_.Find(&id, 8);
  return e ? static_cast<config_obj*>(e->value) : nullptr;
}

bool config_obj_table::insert(config_obj* record) {
  if (!record) return false;
  // The reference is taken before Insert, so the table never holds a value without one, and is
  // given back when Insert refuses the entry.
  record->add_ref();
  if (table_.Insert(record, const_cast<int64_t*>(record->id_key()), 8, true, false)) return true;
  record->release();
  return false;
}

config_obj_array config_obj_array_from_table(Hashtable* table) {
  config_obj_array out;
  if (!table) return out;
  HashtableIterator it = table->Iterate();
  void* key;
  void* value;
  while (Hashtable::Next(&it, &key, &value)) {
    auto* r = static_cast<config_obj*>(value);
    if (r) r->add_ref();
    // A null value still becomes a null element, so users of the snapshot must test each one.
    out.adopt(r);
  }
  return out;
}

config_ref config_obj_collection::find(int64_t id) const { return config_ref_add(peek(id)); }

config_obj* config_obj_collection::peek(int64_t id) const {
  const entry* e = entry_of(id);
  return e ? e->record : nullptr;
}

const config_obj_collection::entry* config_obj_collection::entry_of(int64_t id) const {
  if (id == 0) return nullptr;
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &*it->second;
}

void config_obj_collection::changed() {
  changes_.fetch_add(1, std::memory_order_release);
  if (of_store_) config_status_advance();
}

void config_obj_collection::insert(config_obj* record) {
  if (!record) return;
  record->add_ref();
  auto it = index_.find(record->id());
  if (it != index_.end()) {
    entry& e = *it->second;
    config_obj* old = e.record;
    // The new reference was taken above and the old one is dropped last, so inserting the record
    // already held under this id cannot destroy it midway.
    e.record = record;
    e.type_id = record->type_id();
    old->release();
    changed();
    return;
  }
  // Places are not reused: ids 5 and 9 get places 0 and 1, and if 9 is then removed, the next new
  // id gets 2.
  entries_.push_back({record->id(), record->type_id(), record, next_place_++});
  index_.emplace(record->id(), std::prev(entries_.end()));
  changed();
}

bool config_obj_collection::remove(int64_t id) {
  auto it = index_.find(id);
  if (it == index_.end()) return false;
  config_obj* r = it->second->record;
  // The list node goes first because its iterator is stored in the index entry; erasing that entry
  // first would leave it->second dangling.
  entries_.erase(it->second);
  index_.erase(it);
  r->release();
  changed();
  return true;
}

config_obj_array config_obj_collection::get_all() const {
  config_obj_array out;
  for (const entry& e : entries_)
    if (e.record) out.adopt(config_ref_add(e.record).release());
  return out;
}

std::unique_ptr<config_obj_table> config_obj_collection::to_table() const {
  auto t = std::make_unique<config_obj_table>();
  const size_t n = entries_.size();
  // Asks for a quarter more slots than entries plus two, so 100 entries ask for 127; if that
  // fails, a small table of 64 is tried.
  if (!t->table().Resize(static_cast<uint32_t>(n + n / 4 + 2))) t->table().Resize(64);
  for (const entry& e : entries_) t->insert(e.record);
  return t;
}

xml_ptr config_obj_collection::to_xml_list() const {
  xml_ptr list(xml_new());
  size_t i = 0;
  for (const entry& e : entries_) {
    const std::string name = "u" + std::to_string(i++);
    xml_add_value(list.get(), name.c_str(), std::to_string(e.id).c_str());
  }
  return list;
}

void config_obj_collection::clear() {
  std::list<entry> old;
  // The entries move to a local list first, so the collection is already empty and consistent when
  // the releases below run and perhaps destroy records.
  old.swap(entries_);
  index_.clear();
  changed();
  for (entry& e : old)
    if (e.record) e.record->release();
}

int64_t config_find_id_by_name(const config_obj_collection* collection, const char* name) {
  if (!collection || !name) return 0;
  config_obj_array all = collection->get_all();
  for (config_obj* r : all) {
    sz_ptr text;
    if (r->base_get_property("nv/ui/name", text) && strcasecmp(text.get(), name) == 0) return r->id();
  }
  return 0;
}

// The static marked runs mark_of_store() once, during the first call and before the reference is
// returned, so no caller can change the collection while it is still unmarked.
#define KX_REGISTRY(cls, name)                               \
  cls& name() {                                              \
    static cls r;                                            \
    static const bool marked = (r.mark_of_store(), true);    \
    (void)marked;                                            \
    return r;                                                \
  }
KX_REGISTRY(mon_obj_collection, cfg_monitors)
KX_REGISTRY(mon_obj_collection, cfg_mtemplates)
KX_REGISTRY(config_obj_collection, cfg_containers)
KX_REGISTRY(config_obj_collection, cfg_alerts)
KX_REGISTRY(config_obj_collection, cfg_profiles)
KX_REGISTRY(config_obj_collection, cfg_credentials)
KX_REGISTRY(config_obj_collection, cfg_dashboards)
KX_REGISTRY(config_obj_collection, cfg_maints)
KX_REGISTRY(config_obj_collection, cfg_reports)
KX_REGISTRY(config_obj_collection, cfg_rtemplates)
KX_REGISTRY(config_obj_collection, cfg_users)
#undef KX_REGISTRY

// A sign-in or a page's view state changes no text the status views keep.
config_obj_collection& cfg_sessions() {
  static config_obj_collection r;
  return r;
}
