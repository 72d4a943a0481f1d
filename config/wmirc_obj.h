// The WMI resources record (`wmirc_obj`, type 3899957): the last listing of a server's WMI
// namespaces, a namespace's classes or a class's properties, which every session's "Tools : WMI
// Resources" page shows. One per process, made at start-up, never stored in a file.
//
// Its tree holds "wmirc": the listing's entries ("namespace", "class" or "property", each with "id"
// and "name"), "total", "selected/type" and "selected/value", and "lastscan" (the run's start,
// seconds since 1970). A page registers its session's event (add_waiter) and starts a run (start);
// the worker thread "wmirc" lists into a tree of its own without any lock, then under the write lock
// puts it in, ends the waiting sessions' events and clears the running flag. At most one worker
// runs; sessions asking meanwhile wait for it.
//
// add_waiter, start and the readers run under the configuration write lock held by their callers.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"
#include "config/config_obj.h"
#include "config/session_waiters.h"

constexpr uint32_t KX6_WMIRC_TYPEID = 3899957;

struct wmirc_job {
  int64_t credential_id = 0;  // a credential the asking user may use, or 0
  int kind = 0;               // 0 namespaces, 1 classes, 2 properties
  std::string server, name_space, class_name, property;  // each cut to 511 bytes
};

class wmirc_obj : public config_obj {
 public:
  explicit wmirc_obj(int64_t id);

  // The process's record; made with a new id on the first call (the service's start-up).
  static wmirc_obj* instance();

  void add_waiter(int64_t session_id, int64_t event_id) { waiters_.add(session_id, event_id); }
  const session_waiters& waiters() const { return waiters_; }
  bool running() const { return running_; }

  // Nothing while a worker runs (false); otherwise removes "wmirc", marks the record running and
  // starts the worker with `job`. False when no thread could be made (nothing runs then).
  bool start(wmirc_job job);
  // The worker's run (tests call it on their own thread): list, then put the result in and notify.
  void refresh(const wmirc_job& job);

  // The listing of a job into a tree: the service installs the WMI browse routines. Unset, a run
  // lists nothing.
  using list_fn = void (*)(const wmirc_job& job, xml_obj* tree);
  static void set_lister(list_fn fn);
  // Waits until no worker is running (shutdown, tests); false on timeout.
  static bool wait_workers(uint32_t timeout_ms);

 private:
  session_waiters waiters_;
  bool running_ = false;
};
