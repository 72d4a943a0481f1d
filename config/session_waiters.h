// The sessions that wait for a background listing of a singleton record (the network listing, the
// WMI resources): each registered with the id of the event it waits on, and told when the listing
// ends: its event ended, or results with "errorcode" and "errortext" stored in it.
//
// Under the configuration write lock the record's callers hold.
#pragma once

#include <cstdint>
#include <vector>

class session_waiters {
 public:
  struct waiting_session {
    int64_t session_id;
    int64_t event_id;
  };

  void add(int64_t session_id, int64_t event_id) { entries_.push_back({session_id, event_id}); }
  // Tells each waiting session in order and empties the list; sessions gone meanwhile are skipped.
  void notify(int32_t error_code, const char* error_text);
  const std::vector<waiting_session>& entries() const { return entries_; }

 private:
  std::vector<waiting_session> entries_;
};
