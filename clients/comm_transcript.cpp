#include "clients/comm_transcript.h"

#include <ctime>

namespace {

void put32(MemQ& q, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  q.append(b, 4);
}

void put_entry(MemQ& q, uint32_t time, uint32_t kind, const void* bytes, uint32_t n) {
  put32(q, time);
  put32(q, kind);
  put32(q, bytes ? n : 0);
  put32(q, 0);
  if (bytes && n) q.append(bytes, n);
}

}  // namespace

comm_transcript::comm_transcript() {
  put_entry(q_, static_cast<uint32_t>(std::time(nullptr)), COMM_LOG_START, nullptr, 0);
}

void comm_transcript::add(uint32_t kind, const void* bytes, uint32_t n) {
  std::lock_guard<std::mutex> l(lock_);
  if (!enabled_) return;
  put_entry(q_, static_cast<uint32_t>(clock_.elapsed_ms()), kind, bytes, n);
  ++entries_;
}

void comm_transcript::set_enabled(bool on) {
  std::lock_guard<std::mutex> l(lock_);
  enabled_ = on;
}

bool comm_transcript::enabled() const {
  std::lock_guard<std::mutex> l(lock_);
  return enabled_;
}

uint32_t comm_transcript::entries() const {
  std::lock_guard<std::mutex> l(lock_);
  return entries_;
}

std::string comm_transcript::bytes() const {
  std::lock_guard<std::mutex> l(lock_);
  return q_.to_string();
}
