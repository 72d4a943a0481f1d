// The tasks index (`kx6_tasksindex_obj`, type 3899902): the one in-memory record listing the tasks
// the web interface offers, never stored.
//
// Each task is described by an XML file in .\internal\tasks below the store root; the root element
// of a task file holds an "index" element. `tasksindex_rebuild` replaces the record's "indexes"
// element with one "index" per usable file (in name order), each carrying the file's "index"
// content plus "taskname" (the file name up to its first '.'). Files that cannot be opened, are
// larger than 1 MiB, cannot be read whole, do not parse or have no "index" are skipped silently.
//
// The store builds the record at start-up and rebuilds it once; `tasksindex_watch` then rebuilds it
// about one second after a file of the folder is written, until the shutdown event is set.
//
// Threads: rebuilds run under the configuration write lock (the watcher takes it itself; other
// callers hold it), so readers under the read lock never see a half-built index.
#pragma once

#include <cstdint>
#include <string>

#include "config/config_obj.h"

namespace platform {
class waitable;
}

constexpr uint32_t KX6_TASKSINDEX_TYPEID = 3899902;

class kx6_tasksindex_obj final : public config_obj {
 public:
  explicit kx6_tasksindex_obj(int64_t id) : config_obj(id, KX6_TASKSINDEX_TYPEID) {}
  // Reads the task definitions: tasksindex_rebuild of this record. The caller holds the write lock.
  void load_tasks();
};

// Largest task file read.
inline constexpr uint64_t tasksindex_max_file = 1048576;

// The task folder below the store root: "<root>\internal\tasks".
std::string tasksindex_folder();

// Rebuilds the record's "indexes" from `folder` (designed form), creating the record's tree when it
// has none. A missing or empty folder gives an empty "indexes". Nothing happens for a null record.
void tasksindex_rebuild(config_obj* record, const std::string& folder);
// The same from tasksindex_folder().
void tasksindex_rebuild(config_obj* record);

// The watcher's body. Watches `folder` (not its subfolders) for written files; after each
// notification waits `settle_ms` (so a file being written is complete), then rebuilds the store's
// tasks index record under the configuration write lock. Returns when `shutdown` is ready (null:
// only when the wait fails), or at once when the folder cannot be watched. Answers the number of
// rebuilds it made.
uint32_t tasksindex_watch(const std::string& folder, platform::waitable* shutdown, uint32_t settle_ms = 1000);

// Starts the watcher thread "taskslist" over tasksindex_folder() under the crash guard "taskslist",
// stopping one that runs. It ends on the service's shutdown event "Global\kx7_shutdown_req" (when
// that exists), on tasksindex_stop_watch, or at the latest when the process exits. False when no
// thread could be made.
bool tasksindex_start_watch();
// Ends the watcher thread and waits for it; nothing when none runs.
void tasksindex_stop_watch();
