#include "config/singletons.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

struct singleton_table {
  std::mutex lock;
  std::unordered_map<uint32_t, config_ref> records;  // guarded by lock
};

singleton_table& table() {
  static singleton_table t;
  return t;
}

}  // namespace

config_ref cfg_singleton_get(uint32_t type_id) {
  singleton_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.records.find(type_id);
  return it == t.records.end() ? nullptr : config_ref_add(it->second.get());
}

void cfg_singleton_set(uint32_t type_id, config_obj* record) {
  config_ref previous;  // released after the lock: a record's destructor may be heavy
  config_ref next = config_ref_add(record);
  singleton_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  config_ref& slot = t.records[type_id];
  previous = std::move(slot);
  slot = std::move(next);
  if (!slot) t.records.erase(type_id);
}

void cfg_singletons_clear() {
  std::unordered_map<uint32_t, config_ref> old;
  {
    singleton_table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    old.swap(t.records);
  }
}
