// The dialogue transcript of a modem or serial port, rendered by the alert actions' "log".
//
// A byte queue of entries, each: time (4 bytes), kind (4), data length n (4), zero (4), then n
// data bytes; all fields little-endian. The first entry (kind 0, no data) is written at
// construction and carries the start time in seconds (low 32 bits of the calendar time); later
// entries carry the milliseconds since then. Entries are added only while enabled. Thread-safe:
// the port's reader thread and the owner's thread add entries under the transcript's lock.
#pragma once

#include "base/memq.h"
#include "base/qpc_stopwatch.h"

#include <cstdint>
#include <mutex>
#include <string>

enum comm_kind : uint32_t {
  COMM_LOG_START = 0,
  COMM_CONNECT = 1,
  COMM_CONNECT_FAIL = 2,
  COMM_DISCONNECT = 3,
  COMM_TIMEOUT = 4,
  COMM_RECV = 5,
  COMM_SENT = 6,
  COMM_LOG_END = 7,
};

class comm_transcript {
 public:
  comm_transcript();

  void add(uint32_t kind, const void* bytes, uint32_t n);
  void add(uint32_t kind, std::string_view text) { add(kind, text.data(), static_cast<uint32_t>(text.size())); }
  void set_enabled(bool on);
  bool enabled() const;
  uint32_t entries() const;
  // A copy of the transcript's bytes.
  std::string bytes() const;

 private:
  mutable std::mutex lock_;
  MemQ q_;
  qpc_stopwatch clock_;
  bool enabled_ = true;
  uint32_t entries_ = 1;
};

inline void comm_transcript_add(comm_transcript* t, uint32_t kind, const void* bytes, uint32_t n) {
  if (t) t->add(kind, bytes, n);
}
