/*
 * Keeps one map, shared by all threads under one mutex, from each failing key to its last
 * condition; an absent key has no failure outstanding.
 */
#include "base/outcome_note.h"

#include <map>
#include <mutex>

namespace {

// Cuts at the last " (" when the text ends in ')': "refused (id 7)" and "refused (id 8)" both give
// "refused".
std::string condition_of(const std::string& failure) {
  if (failure.empty() || failure.back() != ')') return failure;
  const size_t open = failure.rfind(" (");
  return open == std::string::npos ? failure : failure.substr(0, open);
}

}  // namespace

bool outcome_changed(const std::string& key, const std::string& failure) {
  // Never destroyed: see the header.
  static auto* lock = new std::mutex;
  static auto* failing = new std::map<std::string, std::string>;  // key -> its last condition; under lock
  std::lock_guard<std::mutex> hold(*lock);
  const auto it = failing->find(key);
  if (failure.empty()) {
    if (it == failing->end()) return false;
    failing->erase(it);
    return true;
  }
  std::string condition = condition_of(failure);
  if (it != failing->end() && it->second == condition) return false;
  (*failing)[key] = std::move(condition);
  return true;
}
