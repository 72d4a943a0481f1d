// The scan registry: the small shared record of the running server scans, at most `limit` (4) at
// a time. A record names its scan by the decimal text of the scan's id and holds the scan's event,
// which is its pool's stop event and completion event: the record shares the event with the pool
// (no one closes it while the pool still polls it), but holds no reference to the pool, which may be
// gone as soon as its run and its last item have ended. So a record's pool is an identity only and
// is never dereferenced; a scan is stopped by setting the record's own event.
//
// One registry for the service: acquire() makes it with the first holder, release() destroys it
// with the last. Records are read and changed only under the registry's own lock, which callers
// take inside the configuration store's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/sync.h"
#include "platform/event.h"

class tactic_pool;

class scan_registry {
 public:
  struct record {
    int32_t finished = 0;
    const tactic_pool* pool = nullptr;  // identity only: never dereferenced
    int64_t scan_id = 0;
    std::shared_ptr<platform::event> event;
  };

  static constexpr int limit = 4;

  // The service's registry, made on first use; each holder takes one reference.
  static scan_registry* acquire();
  void release();

  int count_running();
  // Adds (or replaces) the record of a scan.
  void add(int64_t scan_id, const tactic_pool* pool, std::shared_ptr<platform::event> event);
  // Marks finished the records whose event is set; answers how many it marked.
  int mark_signalled();
  // Sets the event of a running scan; false when the scan is unknown or finished.
  bool stop(int64_t scan_id);
  // Sets the event of every running scan of the registry, when one exists (nothing is made);
  // answers how many were set.
  static int stop_all_existing();
  // Drops the finished records (and with them their hold on the event, which stays as it is).
  int reap();
  bool find(int64_t scan_id, record& out);

 private:
  scan_registry() = default;
  kx::critical_section lock_;
  std::map<std::string, record> records_;
  std::atomic<int32_t> references_{0};
};
