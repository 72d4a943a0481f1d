#include "config/networklist_obj.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/crash_record.h"
#include "base/logger.h"
#include "base/worker_tally.h"
#include "clients/net_browse.h"
#include "config/config_lock.h"
#include "config/credential_logon.h"
#include "config/record_file.h"
#include "config/result_text.h"
#include "platform/errors.h"

namespace {

std::atomic<kx6_networklist_obj::browse_fn>& browse_hook() {
  static std::atomic<kx6_networklist_obj::browse_fn> fn{nullptr};
  return fn;
}

// Running workers, so that shutdown (and a test) can wait for them.
worker_tally& workers() {
  static worker_tally w;
  return w;
}

// The configuration write lock for one block.
class write_lock {
 public:
  write_lock() { config_lock_wait_write(); }
  ~write_lock() { config_lock_done_writing(); }
  write_lock(const write_lock&) = delete;
  write_lock& operator=(const write_lock&) = delete;
};

}  // namespace

kx6_networklist_obj::kx6_networklist_obj(int64_t id) : config_obj(id, KX6_NETWORKLIST_TYPEID) {}

void kx6_networklist_obj::set_browse(browse_fn fn) { browse_hook().store(fn); }

bool kx6_networklist_obj::wait_workers(uint32_t timeout_ms) {
  return workers().wait_idle(timeout_ms);
}

bool kx6_networklist_obj::start_scan(uint64_t credential_id) {
  if (busy_) return false;
  if (!tree()) replace_tree(xml_new());
  while (xml_obj* old = xml_find_child(tree(), "network")) xml_free(old);
  while (xml_value* v = xml_find_value(tree(), "lastscan")) xml_remove_value(tree(), v);
  busy_ = true;
  add_ref();  // the worker's
  workers().begin();
  try {
    std::thread(worker, this, credential_id).detach();
  } catch (const std::system_error&) {
    // No thread could be made: nothing runs, and the next start tries again.
    busy_ = false;
    workers().end();
    release();
    return false;
  }
  return true;
}

void kx6_networklist_obj::add_entry(int64_t session_id, int64_t event_id) { waiting_.add(session_id, event_id); }

void kx6_networklist_obj::notify_sessions(int32_t error_code, const char* error_text) {
  waiting_.notify(error_code, error_text);
}

namespace {

// The last listing's failure ("" for an answer), so that a failure is logged once per change;
// under the write lock.
std::string& last_failure() {
  static std::string text;
  return text;
}

}  // namespace

void kx6_networklist_obj::store_listing(xml_ptr network) {
  if (!tree()) replace_tree(xml_new());
  while (xml_obj* old = xml_find_child(tree(), "network")) xml_free(old);
  if (!network) {  // the login was refused: the top level could not be listed
    network.reset(xml_new());
    xml_set_value(network.get(), "failure", net_browse_failure_text(platform::ERROR_ACCESS_DENIED).c_str());
  }
  const char* failure = xml_value_text(network.get(), "failure");
  const std::string now = failure ? failure : "";
  if (now != last_failure()) {
    if (!now.empty())
      service_logger()->error("network listing: the servers on the network could not be listed: {}", now);
    else
      service_logger()->info("network listing: the servers on the network are listed again");
    last_failure() = now;
  }
  xml_set_value(network.get(), "lastscan", std::to_string(static_cast<uint32_t>(time(nullptr))).c_str());
  xml_add_child_static_name(tree(), "network", network.release());
  if (xml_ptr image = copy_for_save()) config_write_object_file(std::move(image), id());
}

void kx6_networklist_obj::worker(kx6_networklist_obj* self, uint64_t credential_id) {
  {
    fatal_guard guard("networklist");
    int32_t code = 0;
    uint32_t win_error = 0;
    bool is_win_error = false;
    std::string text;
    credential_logon logon(credential_id);
    if (logon.impersonate(code, win_error, is_win_error)) {
      constexpr size_t buffer_size = 32768;
      auto buffer = std::make_unique<unsigned char[]>(buffer_size);
      browse_fn browse = browse_hook().load();
      xml_ptr network = browse ? browse(buffer.get(), buffer_size) : net_browse_tree(buffer.get(), buffer_size);
      buffer.reset();
      write_lock lock;
      self->store_listing(std::move(network));
      self->notify_sessions(0, nullptr);
      self->busy_ = false;
    } else {
      if (is_win_error) {
        text = platform::win32_error_message(win_error);
        if (text.size() > 511) text.resize(511);
      } else {
        text = monitor_result_text(code);
      }
      write_lock lock;
      self->notify_sessions(code, text.c_str());
      self->busy_ = false;
    }
    logon.reset();
    self->release();
  }
  workers().end();
}
