#include "config/tpl_list_store.h"

#include "config/collection.h"

bool tpl_object_list::contains(int64_t id) const {
  for (const config_ref& r : objects_)
    if (r->id() == id) return true;
  return false;
}

void tpl_object_list::add(config_obj* record) {
  if (!record || busy_) return;
  objects_.push_back(config_ref_add(record));
}

void tpl_object_list::add_collection(const config_obj_collection& collection) {
  for (const config_obj_collection::entry& e : collection.entries()) add(e.record);
}

void tpl_object_list::append_ids(std::vector<int64_t>& ids) const {
  for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) ids.push_back((*it)->id());
}

void tpl_object_list::add_ids_to_set(std::unordered_set<int64_t>& set) const {
  for (const config_ref& r : objects_) set.insert(r->id());
}

tpl_list_store::tpl_list_store() { push_list(); }

tpl_list_store::~tpl_list_store() {
  while (!lists_.empty()) lists_.pop_back();
}

tpl_object_list* tpl_list_store::push_list() {
  lists_.push_back(std::make_unique<tpl_object_list>());
  return lists_.back().get();
}

tpl_object_list* tpl_list_store::list_at(int index) const {
  const long n = static_cast<long>(lists_.size());
  const long i = index < 0 ? n + index : index;
  return i >= 0 && i < n ? lists_[static_cast<size_t>(i)].get() : nullptr;
}
