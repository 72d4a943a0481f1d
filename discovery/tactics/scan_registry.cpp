#include "discovery/tactics/scan_registry.h"

#include <mutex>

namespace {
std::mutex g_registry_mutex;
scan_registry* g_registry = nullptr;
}  // namespace

scan_registry* scan_registry::acquire() {
  std::lock_guard<std::mutex> hold(g_registry_mutex);
  if (!g_registry) g_registry = new scan_registry();
  g_registry->references_.fetch_add(1);
  return g_registry;
}

void scan_registry::release() {
  std::lock_guard<std::mutex> hold(g_registry_mutex);
  if (references_.fetch_sub(1) == 1) {
    if (g_registry == this) g_registry = nullptr;
    delete this;
  }
}

int scan_registry::count_running() {
  kx::critical_section_lock hold(lock_);
  int n = 0;
  for (const auto& [key, r] : records_) n += r.finished == 0 ? 1 : 0;
  return n;
}

void scan_registry::add(int64_t scan_id, const tactic_pool* pool, std::shared_ptr<platform::event> event) {
  kx::critical_section_lock hold(lock_);
  records_[std::to_string(scan_id)] = record{0, pool, scan_id, std::move(event)};
}

int scan_registry::mark_signalled() {
  kx::critical_section_lock hold(lock_);
  int n = 0;
  for (auto& [key, r] : records_) {
    if (r.finished == 0 && r.event && r.event->is_set()) {
      r.finished = 1;
      ++n;
    }
  }
  return n;
}

bool scan_registry::stop(int64_t scan_id) {
  kx::critical_section_lock hold(lock_);
  auto it = records_.find(std::to_string(scan_id));
  if (it == records_.end() || it->second.finished != 0 || !it->second.event) return false;
  return it->second.event->set();
}

int scan_registry::stop_all_existing() {
  std::lock_guard<std::mutex> hold(g_registry_mutex);
  if (!g_registry) return 0;
  kx::critical_section_lock inner(g_registry->lock_);
  int n = 0;
  for (auto& [key, r] : g_registry->records_)
    if (r.finished == 0 && r.event && r.event->set()) ++n;
  return n;
}

int scan_registry::reap() {
  kx::critical_section_lock hold(lock_);
  int n = 0;
  for (auto it = records_.begin(); it != records_.end();) {
    if (it->second.finished != 0) {
      it = records_.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  return n;
}

bool scan_registry::find(int64_t scan_id, record& out) {
  kx::critical_section_lock hold(lock_);
  auto it = records_.find(std::to_string(scan_id));
  if (it == records_.end()) return false;
  out = it->second;
  return true;
}
