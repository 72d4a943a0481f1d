#include "config/tasksindex_obj.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/crash_record.h"
#include "base/file_obj.h"
#include "base/service_events.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/folder_watch.h"

namespace {

bool is_task_file_name(const std::string& name) {
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".xml") == 0;
}

// The file's text, or empty when it cannot be opened, is too large or cannot be read whole.
bool read_task_file(const std::string& path, std::string& text) {
  file_obj f;
  if (!f.open(path, file_obj::hint_sequential, file_obj::mode_read, file_obj::share_read)) return false;
  const uint64_t size = f.size();
  if (size == ~uint64_t{0} || size > tasksindex_max_file) return false;
  text.assign(static_cast<size_t>(size), '\0');
  return file_read_all(f, text.data(), static_cast<uint32_t>(text.size()));
}

// The file's "index" element with its "taskname" added, detached from the rest of the document.
xml_obj* read_task_index(const std::string& folder, const std::string& name) {
  std::string text;
  if (!read_task_file(folder + "\\" + name, text)) return nullptr;
  xml_ptr doc(xml_parse(text.c_str()));
  if (!doc) return nullptr;
  xml_obj* index = xml_find_child(doc.get(), "index");
  if (!index) return nullptr;
  xml_remove_child(doc.get(), index);
  xml_add_value(index, "taskname", name.substr(0, name.find('.')).c_str());
  return index;
}

void log_watch_crash(void*) {
  static const char line[] = "FATAL ERROR in filewatcher thread\n";
  [[maybe_unused]] ssize_t n = ::write(2, line, sizeof line - 1);
}

}  // namespace

std::string tasksindex_folder() { return config_store_root() + "\\internal\\tasks"; }

void tasksindex_rebuild(config_obj* record, const std::string& folder) {
  if (!record) return;
  xml_ptr indexes(xml_new());
  std::vector<platform::dir_entry> entries;
  if (platform::list_directory(folder, entries) == 0) {
    for (const platform::dir_entry& e : entries) {
      if ((e.attributes & 0x10) || !is_task_file_name(e.name)) continue;  // 0x10: a folder
      if (xml_obj* index = read_task_index(folder, e.name)) xml_add_child(indexes.get(), "index", index);
    }
  }
  if (!record->tree()) record->attach_tree(xml_new(), true);
  xml_obj* tree = record->tree();
  if (xml_obj* old = xml_find_child(tree, "indexes")) xml_free(old);
  xml_add_child(tree, "indexes", indexes.release());
}

void tasksindex_rebuild(config_obj* record) { tasksindex_rebuild(record, tasksindex_folder()); }

namespace {

// Waits for the watch or any of `ends`: true when the watch fired, false for an end or a failed wait.
bool watch_fired(platform::waitable& watch, const std::vector<platform::waitable*>& ends) {
  std::vector<platform::waitable*> all{&watch};
  all.insert(all.end(), ends.begin(), ends.end());
  return platform::wait_for_multiple(all, false, platform::INFINITE) == platform::WAIT_OBJECT_0;
}

// True when one of `ends` is ready within `ms`.
bool ended_within(const std::vector<platform::waitable*>& ends, uint32_t ms) {
  if (ends.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return false;
  }
  return platform::wait_for_multiple(ends, false, ms) != platform::WAIT_TIMEOUT;
}

uint32_t watch_until(const std::string& folder, const std::vector<platform::waitable*>& ends, uint32_t settle_ms) {
  std::unique_ptr<platform::folder_watch> watch = platform::folder_watch::open(folder);
  if (!watch) return 0;
  uint32_t rebuilds = 0;
  while (watch_fired(*watch, ends)) {
    // The folder itself went (its watch is gone with it): nothing is left to watch, and a temporary
    // installation being removed must not find this thread rebuilding while its process ends.
    if (!platform::path_is_directory(folder)) break;
    // Let a file being written complete; an end meanwhile ends the watch without a rebuild.
    if (ended_within(ends, settle_ms)) break;
    // Changes seen before the rebuild are covered by it; later ones signal again.
    watch->rearm();
    config_lock_guard lock("taskslist");
    if (!lock.lock_write()) continue;
    if (config_ref record = cfg_singleton_get(KX6_TASKSINDEX_TYPEID)) {
      tasksindex_rebuild(record.get(), folder);
      ++rebuilds;
    }
    lock.unlock();
  }
  watch->close();
  return rebuilds;
}

// The one running watcher. It is joined, never left detached: a thread still rebuilding while the
// process ends would use the store's tables after they were destroyed.
struct watcher {
  std::mutex lock;
  std::thread thread;
  std::unique_ptr<platform::event> stop;
};
watcher& the_watcher() {
  static watcher* w = new watcher;  // outlives every static destructor that could race it
  return *w;
}

void watcher_body(platform::event* stop) {
  fatal_guard guard("taskslist", log_watch_crash);
  std::unique_ptr<platform::event> shutdown = platform::event::open_named(shutdown_req_event_name);
  std::vector<platform::waitable*> ends{stop};
  if (shutdown) ends.push_back(shutdown.get());
  watch_until(tasksindex_folder(), ends, 1000);
}

}  // namespace

uint32_t tasksindex_watch(const std::string& folder, platform::waitable* shutdown, uint32_t settle_ms) {
  std::vector<platform::waitable*> ends;
  if (shutdown) ends.push_back(shutdown);
  return watch_until(folder, ends, settle_ms);
}

void kx6_tasksindex_obj::load_tasks() { tasksindex_rebuild(this); }

bool tasksindex_start_watch() {
  tasksindex_stop_watch();
  watcher& w = the_watcher();
  std::lock_guard<std::mutex> g(w.lock);
  static const bool registered = std::atexit(tasksindex_stop_watch) == 0;
  (void)registered;
  w.stop = platform::event::create(true, false);
  if (!w.stop) return false;
  try {
    w.thread = std::thread(watcher_body, w.stop.get());
    return true;
  } catch (const std::system_error&) {
    w.stop.reset();
    return false;
  }
}

void tasksindex_stop_watch() {
  watcher& w = the_watcher();
  std::lock_guard<std::mutex> g(w.lock);
  if (!w.thread.joinable()) return;
  w.stop->set();
  w.thread.join();
  w.stop.reset();
}
