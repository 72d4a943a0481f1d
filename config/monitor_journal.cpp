#include "config/monitor_journal.h"

#include <ctime>

namespace {

// Set during static initialisation, before the service starts any monitor.
const uint32_t process_start = static_cast<uint32_t>(std::time(nullptr));

// At most `text_limit` bytes, never ending inside a UTF-8 sequence.
std::string bounded(std::string_view text) {
  if (text.size() <= monitor_journal::text_limit) return std::string(text);
  size_t n = monitor_journal::text_limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

}  // namespace

template <class T>
void monitor_journal::ring<T>::add(T&& item) {
  if (items.size() < capacity) {
    items.push_back(std::move(item));
    return;
  }
  items[next] = std::move(item);
  next = (next + 1) % capacity;
}

template <class T>
std::vector<T> monitor_journal::ring<T>::newest_first() const {
  std::vector<T> out;
  out.reserve(items.size());
  // While growing, next is 0 and the newest is last; once full, the newest is just before next.
  for (size_t i = 0; i < items.size(); ++i) out.push_back(items[(next + items.size() - 1 - i) % items.size()]);
  return out;
}

void monitor_journal::add_state_change(uint32_t time, uint32_t from, uint32_t to, std::string_view cause) {
  monitor_state_event e{time, from, to, bounded(cause)};
  std::lock_guard<std::mutex> g(lock_);
  changes_.add(std::move(e));
}

void monitor_journal::add_alert(uint32_t time, bool recovery, bool sent, std::string_view action,
                                std::string_view recipient, std::string_view detail) {
  monitor_alert_event e{time, recovery, sent, bounded(action), bounded(recipient), bounded(detail)};
  std::lock_guard<std::mutex> g(lock_);
  alerts_.add(std::move(e));
}

std::vector<monitor_state_event> monitor_journal::state_changes() const {
  std::lock_guard<std::mutex> g(lock_);
  return changes_.newest_first();
}

std::vector<monitor_alert_event> monitor_journal::alerts() const {
  std::lock_guard<std::mutex> g(lock_);
  return alerts_.newest_first();
}

uint32_t monitor_journal_since() { return process_start; }
