#include "config/tasksindex_obj.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <memory>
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
  size_t done = 0;
  while (done < text.size()) {
    const uint32_t n = f.read(text.data() + done, static_cast<uint32_t>(text.size() - done));
    if (n == 0) return false;
    done += n;
  }
  return true;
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

uint32_t tasksindex_watch(const std::string& folder, platform::waitable* shutdown, uint32_t settle_ms) {
  std::unique_ptr<platform::folder_watch> watch = platform::folder_watch::open(folder);
  if (!watch) return 0;
  uint32_t rebuilds = 0;
  for (;;) {
    const uint32_t r = shutdown ? platform::wait_for_multiple({watch.get(), shutdown}, false, platform::INFINITE)
                                : platform::wait_for_single(*watch, platform::INFINITE);
    if (r != platform::WAIT_OBJECT_0) break;  // the shutdown event, or a failed wait
    // The folder itself went (its watch is gone with it): nothing is left to watch, and a temporary
    // installation being removed must not find this thread rebuilding while its process ends.
    if (!platform::path_is_directory(folder)) break;
    // Let a file being written complete; a shutdown meanwhile ends the watch without a rebuild.
    if (shutdown) {
      if (platform::wait_for_single(*shutdown, settle_ms) != platform::WAIT_TIMEOUT) break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    }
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

void kx6_tasksindex_obj::load_tasks() { tasksindex_rebuild(this); }

void tasks_watch_thread() {
  fatal_guard guard("taskslist", log_watch_crash);
  std::unique_ptr<platform::event> shutdown = platform::event::open_named(shutdown_req_event_name);
  tasksindex_watch(tasksindex_folder(), shutdown.get());
}

bool tasksindex_start_watch() {
  try {
    std::thread(tasks_watch_thread).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}
