#include "web/pages/devices/kept_judgments.h"

#include <mutex>
#include <unordered_map>

#include "config/status_version.h"

namespace {

// The judgments (the memo's flags) of one stamp: a later stamp replaces them all.
struct kept_set {
  bool valid = false;
  status_rows_stamp stamp;
  std::unordered_map<int64_t, int> flags;
};
std::mutex kept_mutex;
kept_set kept;

}  // namespace

kept_judgments::kept_judgments() : on_(status_rows_memo_enabled()) {}

void kept_judgments::use(config_obj* container) {
  if (!on_ || !config_as_group(container)) return;
  // Read at the first container, before any is judged: a hold that gives none reads no stamp.
  if (used_.empty()) stamp_ = status_rows_stamp_now();
  used_.emplace_back(config_ref_add(container));
  group_status_memo* memo = group_status_memo::active();
  if (!memo) return;
  int flags = -1;
  {
    std::lock_guard<std::mutex> g(kept_mutex);
    if (!kept.valid || !(kept.stamp == stamp_)) return;
    auto it = kept.flags.find(container->id());
    if (it == kept.flags.end()) return;
    flags = it->second;
  }
  group_status_memo::known& known = memo->of(container, container->id());
  if (known.order < 0) known.order = flags;
}

kept_judgments::~kept_judgments() {
  group_status_memo* memo = group_status_memo::active();
  // A judgment made while a state moved may be of either side of the change: kept for neither.
  if (!on_ || used_.empty() || !memo || config_status_version() != stamp_.version) return;
  std::lock_guard<std::mutex> g(kept_mutex);
  if (!kept.valid || !(kept.stamp == stamp_)) {
    // A hold that began before another's change must not put back older judgments.
    if (kept.valid && kept.stamp.version > stamp_.version) return;
    kept.valid = true;
    kept.stamp = stamp_;
    kept.flags.clear();
  }
  for (const config_ref& c : used_) {
    const int flags = memo->of(c.get(), c->id()).order;
    if (flags >= 0) kept.flags[c->id()] = flags;
  }
}
