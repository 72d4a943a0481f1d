// The last listing of the network neighbourhood (`kx6_networklist_obj`, type 3899984, singleton
// "networklist.x").
//
// A wizard page starts a listing in the background (start_scan, optionally with a credential) and
// registers its session's event (add_entry); the listing worker thread "networklist" walks the
// network, stores the tree as "network" (with "lastscan", seconds) and tells every waiting session:
// end_event on success, or results holding "errorcode" and "errortext" on failure.
//
// start_scan, add_entry and notify_sessions run under the configuration write lock held by their
// callers. The worker walks without the lock, holding its own reference to the record, and takes
// the write lock only to store the result and notify.
#pragma once

#include <cstdint>
#include <vector>

#include "base/xml.h"
#include "config/config_obj.h"
#include "config/session_waiters.h"

constexpr uint32_t KX6_NETWORKLIST_TYPEID = 3899984;

class kx6_networklist_obj : public config_obj {
 public:
  using waiting_session = session_waiters::waiting_session;

  explicit kx6_networklist_obj(int64_t id);

  // Nothing while a listing runs; otherwise removes "network" and a top-level "lastscan", sets busy
  // and starts the worker. Answers whether a worker was started.
  bool start_scan(uint64_t credential_id);
  void add_entry(int64_t session_id, int64_t event_id);
  // Tells each waiting session in order and empties the list (entries of gone sessions are dropped).
  void notify_sessions(int32_t error_code, const char* error_text);

  bool busy() const { return busy_; }
  const std::vector<waiting_session>& waiting() const { return waiting_.entries(); }

  // The walk the worker runs; net_browse_tree unless a test installs another. Null restores it.
  using browse_fn = xml_ptr (*)(void* buffer, size_t size);
  static void set_browse(browse_fn fn);
  // Waits until no listing worker is running (shutdown, tests); false on timeout.
  static bool wait_workers(uint32_t timeout_ms);

 private:
  static void worker(kx6_networklist_obj* self, uint64_t credential_id);
  void store_listing(xml_ptr network);

  session_waiters waiting_;
  bool busy_ = false;
};
