#include "discovery/tactics/tactic_pool.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/qpc_stopwatch.h"
#include "config/type_ids.h"
#include "platform/ascii.h"
#include "platform/waitable.h"

namespace {

constexpr int64_t kPollMs = 200;

bool add_record(std::vector<tactic_access_record>& list, bool planned, const char* text, int32_t state) {
  if (planned || !text) return false;
  for (auto& r : list) {
    if (platform::ascii_iequals(r.text, text)) {
      r.state = state;
      return true;
    }
  }
  list.push_back({state, text});
  return true;
}

bool matches(const tactic_access_record& r, int32_t query, bool restricted) {
  if (query == TACTIC_QUERY_ALL) return true;
  if (query == TACTIC_QUERY_USABLE) return !restricted || r.state == 1;
  return r.state == query;
}

unsigned count_of(const std::vector<tactic_access_record>& list, int32_t query, bool restricted) {
  unsigned n = 0;
  for (const auto& r : list) n += matches(r, query, restricted) ? 1 : 0;
  return n;
}

tactic_access_record* find_in(std::vector<tactic_access_record>& list, unsigned n, int32_t query, bool restricted) {
  for (auto& r : list) {
    if (!matches(r, query, restricted)) continue;
    if (n-- == 0) return &r;
  }
  return nullptr;
}

}  // namespace

tactic_pool::tactic_pool() : results(xml_new()), progress_(platform::event::create(true, false)) {}

void tactic_pool::release() {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool tactic_pool::add_community(const char* text, int32_t state) {
  return add_record(communities_, planned_, text, state);
}
bool tactic_pool::add_credential(const char* text, int32_t state) {
  return add_record(credentials_, planned_, text, state);
}
bool tactic_pool::add_snmpv3_credential(const char* text, int32_t state) {
  return add_record(snmpv3_credentials_, planned_, text, state);
}

int tactic_pool::add_target(const char* text) {
  if (planned_ || !text) return 0;
  targets_.emplace_back(text);
  return int(targets_.size());
}

unsigned tactic_pool::count_communities(int32_t query) const { return count_of(communities_, query, restricted); }
unsigned tactic_pool::count_credentials(int32_t query) const { return count_of(credentials_, query, restricted); }
unsigned tactic_pool::count_usable_snmpv3_credentials() const {
  return count_of(snmpv3_credentials_, TACTIC_QUERY_USABLE, restricted);
}

tactic_access_record* tactic_pool::find_community(unsigned n, int32_t query) {
  return find_in(communities_, n, query, restricted);
}
tactic_access_record* tactic_pool::find_credential(unsigned n, int32_t query) {
  return find_in(credentials_, n, query, restricted);
}
tactic_access_record* tactic_pool::find_snmpv3_credential(unsigned n, int32_t query) {
  return find_in(snmpv3_credentials_, n, query, restricted);
}

bool tactic_pool::type_allowed(uint32_t type_id) const {
  if (!type_filter) return true;
  return type_filter->find(std::string(",") + monitor_typeid_text(type_id) + ",") != std::string::npos;
}

const std::string* tactic_pool::option(const std::string& key) const {
  auto it = options_.find(key);
  return it == options_.end() ? nullptr : &it->second;
}

bool tactic_pool::option_on(const std::string& key) const {
  const std::string* v = option(key);
  return v && platform::ascii_iequals(*v, "true");
}

bool tactic_pool::plan() {
  if (!planner) return false;
  items_.clear();
  if (!planner(*this)) return false;
  planned_ = true;
  return true;
}

void tactic_pool::add_item(tactic_fn fn, xml_ptr data) {
  auto item = std::make_unique<tactic_item>();
  item->fn = std::move(fn);
  item->data = std::move(data);
  items_.push_back(std::move(item));
}

void tactic_pool::append_entry(xml_obj* entry) {
  if (!entry) return;
  kx::critical_section_lock hold(lock);
  xml_add_child_static_name(results.get(), "entry", entry);
}

void tactic_pool::tell_found(const char* name, const xml_obj* tree) const {
  if (found) found(name, tree);
}

bool tactic_pool::wait_stop_or_progress(int64_t ms) {
  if (ms <= 0) return stopped();
  if (progress_) {
    if (stop_event)
      platform::wait_for_multiple({stop_event.get(), progress_.get()}, false, uint32_t(ms));
    else
      platform::wait_for_single(*progress_, uint32_t(ms));
  } else if (stop_event) {
    platform::wait_for_single(*stop_event, uint32_t(ms));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  return stopped();
}

namespace {

// The items running in the process, over every pool. Never destroyed: an item thread may still end
// while the process's static objects go.
struct live_items {
  std::mutex lock;
  std::condition_variable ended;
  int count = 0;  // guarded by lock
};
live_items& live() {
  static live_items* l = new live_items;
  return *l;
}

}  // namespace

bool tactic_items_settle(uint32_t limit_ms) {
  live_items& l = live();
  std::unique_lock<std::mutex> hold(l.lock);
  return l.ended.wait_for(hold, std::chrono::milliseconds(limit_ms), [&] { return l.count == 0; });
}

bool tactic_pool::start_item(int64_t limit_ms, tactic_item* item) {
  std::unique_ptr<tactic_item> owned(item && item->owned ? item : nullptr);
  if (!item || !slots_) return false;
  // The semaphore cannot be waited for together with the stop event, so the wait is cut into
  // slices that look at the event in between.
  qpc_stopwatch watch;
  bool got = false;
  while (!got) {
    if (stopped()) return false;
    const int64_t left = limit_ms - int64_t(watch.elapsed_ms());
    if (left <= 0) return false;
    got = slots_->try_acquire_for(std::chrono::milliseconds(left < kPollMs ? left : kPollMs));
  }
  if (stopped()) {
    slots_->release();
    return false;
  }
  add_ref();
  pending_.fetch_add(1);
  item->pool = this;
  {
    std::lock_guard<std::mutex> hold(live().lock);
    ++live().count;
  }
  std::thread(item_thread, this, item, std::move(owned)).detach();
  return true;
}

void tactic_pool::item_thread(tactic_pool* pool, tactic_item* item, std::unique_ptr<tactic_item> owned) {
  if (item->fn) item->fn(*pool, item->data.get());
  owned.reset();
  pool->pending_.fetch_sub(1);
  pool->slots_->release();
  if (pool->progress_) pool->progress_->set();
  pool->release();
  live_items& l = live();
  std::lock_guard<std::mutex> hold(l.lock);
  if (--l.count == 0) l.ended.notify_all();
}

bool tactic_pool::run(platform::event* completion_event) {
  if (!planned_) {
    release();
    return false;
  }
  qpc_stopwatch watch;
  auto remaining = [&] { return int64_t(deadline_ms) - int64_t(watch.elapsed_ms()); };
  const int32_t initial = semaphore_initial < 0 ? 0 : semaphore_initial;
  slots_ = std::make_unique<std::counting_semaphore<>>(initial);

  bool go_on = true;
  if (prestep) {
    auto pre = std::make_unique<tactic_item>();
    pre->fn = prestep;
    pre->owned = true;
    go_on = start_item(remaining(), pre.release());
    // The pre-step alone: no planned item starts before its options and states are final.
    while (go_on && pending_.load() != 0) {
      if (remaining() <= 0) {
        go_on = false;
        break;
      }
      if (progress_) progress_->reset();
      if (pending_.load() == 0) break;
      if (wait_stop_or_progress(remaining() < kPollMs ? remaining() : kPollMs)) go_on = false;
    }
  }
  for (size_t i = 0; go_on && i < items_.size(); ++i) {
    if (remaining() <= 0 || !start_item(remaining(), items_[i].get())) go_on = false;
  }
  if (go_on) {
    while (pending_.load() != 0) {
      if (progress_) progress_->reset();
      if (pending_.load() == 0) break;
      const int64_t left = remaining();
      if (left <= 0) break;
      if (wait_stop_or_progress(left < kPollMs ? left : kPollMs)) break;
    }
  }
  if (completion) completion(*this);
  if (completion_event) completion_event->set();
  release();
  return true;
}
