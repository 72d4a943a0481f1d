#include "config/edit_journal.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "config/config_obj.h"

namespace {

// Noted ids kept: a few large writes. A bulk write beyond it is an unknown write.
constexpr size_t most_ids = 16384;

struct journal {
  std::mutex mutex;
  uint64_t ended = 0;        // entries so far
  uint64_t unknown_at = 0;   // the last unknown entry (0: none)
  uint64_t dropped_at = 0;   // the last entry whose ids were dropped from the front
  std::deque<std::pair<uint64_t, int64_t>> ids;  // (entry, id), oldest first
};

journal& the_journal() {
  static journal j;
  return j;
}

// The write hold of this thread: its depth, what it noted and whether its taker vouched.
thread_local int depth = 0;
thread_local std::vector<int64_t> pending;
thread_local bool vouched = false;
thread_local bool overflowed = false;

}  // namespace

uint64_t config_journal_now() {
  journal& j = the_journal();
  std::lock_guard<std::mutex> lock(j.mutex);
  return j.ended;
}

bool config_journal_since(uint64_t from, std::vector<int64_t>& ids, uint64_t& reached) {
  journal& j = the_journal();
  std::lock_guard<std::mutex> lock(j.mutex);
  if (from > j.ended || j.unknown_at > from || j.dropped_at > from) return false;
  auto it = std::lower_bound(j.ids.begin(), j.ids.end(), std::make_pair(from + 1, INT64_MIN));
  for (; it != j.ids.end(); ++it) ids.push_back(it->second);
  reached = j.ended;
  return true;
}

void config_journal_touched(const config_obj* record) {
  if (record) config_journal_touched_id(record->id());
}

void config_journal_touched_id(int64_t id) {
  if (depth <= 0 || overflowed) return;
  if (pending.size() >= most_ids) {
    overflowed = true;
    pending.clear();
    return;
  }
  pending.push_back(id);
}

bool config_journal_vouch() {
  if (depth != 1) return false;
  vouched = true;
  return true;
}

void config_journal_hold_taken() { ++depth; }

void config_journal_hold_ended(bool counted) {
  if (depth <= 0) return;
  if (--depth > 0) return;
  if (counted) {
    journal& j = the_journal();
    std::lock_guard<std::mutex> lock(j.mutex);
    const uint64_t entry = ++j.ended;
    if (!vouched || overflowed) {
      j.unknown_at = entry;
    } else {
      std::sort(pending.begin(), pending.end());
      pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
      for (int64_t id : pending) j.ids.emplace_back(entry, id);
      while (j.ids.size() > most_ids) {
        j.dropped_at = std::max(j.dropped_at, j.ids.front().first);
        j.ids.pop_front();
      }
    }
  }
  pending.clear();
  vouched = false;
  overflowed = false;
}
