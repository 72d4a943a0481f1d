#include "config/netscan_pending.h"

#include <memory>

namespace {

std::unique_ptr<std::unordered_set<int64_t>>& table() {
  static std::unique_ptr<std::unordered_set<int64_t>> t;
  return t;
}

}  // namespace

std::unordered_set<int64_t>* netscan_pending_updates() { return table().get(); }

void netscan_pending_updates_create() {
  if (!table()) table() = std::make_unique<std::unordered_set<int64_t>>();
}

void netscan_pending_updates_free() { table().reset(); }

bool netscan_pending_updates_add(int64_t id) {
  if (!table()) return false;
  table()->insert(id);
  return true;
}
