// A monitor's recent events for its own status page: its last state changes (when, from which state
// to which, the result text that caused it) and the alerts sent for it (when, which action, bad or
// recovery, to whom, sent or why not).
//
// The journal lives in memory only, from the start of the service: run state is never stored, and
// a history that survived a restart would lose the changes made while the service was stopped.
// `monitor_journal_since` says where it begins. Each list keeps the last `capacity` events, so a
// journal's size is bounded however long the service runs; monitors that never changed state or
// alerted have no journal at all (kx6_monitor_obj::journal). Texts are cut at `text_limit` bytes
// (on a UTF-8 character boundary).
//
// Thread-safe: the probe runs add state changes, the alerting threads add alerts and the pages read
// copies, each under the journal's own small lock; no other lock is taken inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct monitor_state_event {
  uint32_t time = 0;  // seconds since 1970 (UTC)
  uint32_t from = 0;  // monitor_state values
  uint32_t to = 0;
  std::string cause;  // the status text of the test that caused it; empty for a direct change
};

struct monitor_alert_event {
  uint32_t time = 0;  // when the alert was handed to its action
  bool recovery = false;
  bool sent = false;
  std::string action;     // the action's name
  std::string recipient;  // a mail action's addresses, else empty
  std::string detail;  // why it failed; empty when sent
};

class monitor_journal {
 public:
  static constexpr size_t capacity = 20;
  static constexpr size_t text_limit = 200;

  void add_state_change(uint32_t time, uint32_t from, uint32_t to, std::string_view cause);
  void add_alert(uint32_t time, bool recovery, bool sent, std::string_view action, std::string_view recipient,
                 std::string_view detail);
  // Copies, newest first (the order they were added in, reversed).
  std::vector<monitor_state_event> state_changes() const;
  std::vector<monitor_alert_event> alerts() const;

 private:
  // The last `capacity` items: `items` grows to the capacity, then `next` overwrites the oldest.
  template <class T>
  struct ring {
    std::vector<T> items;
    size_t next = 0;
    void add(T&& item);
    std::vector<T> newest_first() const;
  };
  mutable std::mutex lock_;
  ring<monitor_state_event> changes_;
  ring<monitor_alert_event> alerts_;
};

// When the journals began: the start of this process (the service).
uint32_t monitor_journal_since();
