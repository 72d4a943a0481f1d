#include "config/wmirc_obj.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/crash_record.h"
#include "base/worker_tally.h"
#include "config/config_lock.h"
#include "config/store_load.h"

namespace {

std::atomic<wmirc_obj::list_fn>& lister() {
  static std::atomic<wmirc_obj::list_fn> fn{nullptr};
  return fn;
}

worker_tally& workers() {
  static worker_tally w;
  return w;
}
std::string cut(std::string s) {
  if (s.size() > 511) s.resize(511);
  return s;
}

}  // namespace

wmirc_obj::wmirc_obj(int64_t id) : config_obj(id, KX6_WMIRC_TYPEID) {
  xml_ptr tree(xml_new());
  xml_add_value(tree.get(), "id", std::to_string(id).c_str());
  xml_add_value(tree.get(), "typeid", std::to_string(KX6_WMIRC_TYPEID).c_str());
  replace_tree(tree.release());
}

wmirc_obj* wmirc_obj::instance() {
  // Never freed: a late worker may still hold it while the process ends.
  static wmirc_obj* record = new wmirc_obj(config_new_object_id());
  return record;
}

void wmirc_obj::set_lister(list_fn fn) { lister().store(fn); }

bool wmirc_obj::wait_workers(uint32_t timeout_ms) {
  return workers().wait_idle(timeout_ms);
}

bool wmirc_obj::start(wmirc_job job) {
  if (running_) return false;
  while (xml_obj* old = xml_find_child(tree(), "wmirc")) xml_free(old);
  running_ = true;
  job.server = cut(std::move(job.server));
  job.name_space = cut(std::move(job.name_space));
  job.class_name = cut(std::move(job.class_name));
  job.property = cut(std::move(job.property));
  add_ref();  // the worker's
  workers().begin();
  try {
    std::thread([this, job] {
      {
        fatal_guard guard("wmirc");
        refresh(job);
      }
      release();
      workers().end();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: nothing runs, the waiting sessions stop waiting and the next request tries again.
    running_ = false;
    waiters_.notify(0, nullptr);
    workers().end();
    release();
    return false;
  }
  return true;
}

void wmirc_obj::refresh(const wmirc_job& job) {
  const std::string started = std::to_string(static_cast<uint32_t>(time(nullptr)));
  // The listing may take as long as the server does: no lock is held for it.
  xml_ptr result(xml_new());
  if (list_fn fn = lister().load()) fn(job, result.get());
  static constexpr const char* kTypes[] = {"namespace", "class", "property"};
  const char* type = kTypes[job.kind >= 0 && job.kind <= 2 ? job.kind : 2];
  const std::string& value = job.kind == 0 ? job.name_space : job.kind == 1 ? job.class_name : job.property;
  xml_set_value_at_path(result.get(), "selected/type", type);
  xml_set_value_at_path(result.get(), "selected/value", value.c_str());
  xml_set_value(result.get(), "lastscan", started.c_str());

  config_lock_wait_write();
  while (xml_obj* old = xml_find_child(tree(), "wmirc")) xml_free(old);
  xml_add_child_static_name(tree(), "wmirc", result.release());
  waiters_.notify(0, nullptr);
  running_ = false;
  config_lock_done_writing();
}
