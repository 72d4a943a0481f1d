#include "web/pages/dashboard/dashboard_shared_cells.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/config_obj.h"
#include "config/group_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/dashboard/dashboard_item_support.h"
#include "web/pages/dashboard/dashboard_items.h"
#include "web/pages/status/status_rows_memo.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr const char* store_only_kinds[] = {"memberlist",     "devicelist_withdown", "summary_counts",
                                            "groupby_device", "groupby_monitor",     "stat_topxx"};
// Their texts read what the status stamp does not follow (the clock, last test times, statistics).
constexpr const char* timed_kinds[] = {"devicelist_withdown", "stat_topxx"};

// A text of one of those is current this long.
constexpr std::chrono::milliseconds timed_current{500};
// A text no longer current is taken, leaving its renewal to the keeper, this long after it was last
// known to be current.
constexpr std::chrono::milliseconds taken_while_renewed{1000};
// ... and while a rendering of its cell runs, this long: one renewal answers for all.
constexpr std::chrono::milliseconds taken_while_rendered{2000};
// The keeper renders again the cells asked for within this time.
constexpr std::chrono::seconds keeper_follows{60};
constexpr std::chrono::milliseconds keeper_pause{100};
// The keeper's renderings run side by side on this many threads at most.
constexpr size_t keeper_threads = 4;
// The keeper renews a text of the timed kinds this long after its rendering began, before the
// requests find it no longer current.
constexpr std::chrono::milliseconds keeper_renews_timed{300};

// The clock the texts' ages are read by (dashboard_shared_cells_set_clock); null: the steady clock.
std::atomic<clock_type::time_point (*)()> texts_clock{nullptr};
clock_type::time_point texts_now() {
  const auto now = texts_clock.load();
  return now ? now() : clock_type::now();
}

bool one_of(const char* kind, const auto& kinds) {
  for (const char* k : kinds)
    if (::strcasecmp(kind, k) == 0) return true;
  return false;
}

// What renders a cell again without its request.
struct cell_job {
  const dashboard_item_kind* item = nullptr;
  xml_ptr cell;
  bool has_target = false;
  int64_t target_id = 0;
  std::string kind, column_width, cell_id;
  xml_ptr item_settings;
};

struct rendering {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool failed = false;
  std::string text;
  uint64_t writes = 0;  // the store's write count when it began
};

struct kept_text {
  std::string text;
  uint64_t writes = 0;
  status_rows_stamp stamp;
  clock_type::time_point started, asked;
  // When a request or the keeper last found it current (its rendering's start at first). A text of a
  // timed kind keeps its start: what it read of the clock ages from there.
  clock_type::time_point fresh;
  bool timed = false;
  std::shared_ptr<const cell_job> job;
};

struct cells_table {
  std::mutex m;
  std::unordered_map<std::string, std::shared_ptr<rendering>> in_flight;
  std::unordered_map<std::string, kept_text> kept;
  // The keeper.
  std::condition_variable wake;
  bool stopping = false;
  bool running = false;  // a keeper renews the texts
  bool woken = false;    // a request left a renewal to it
  std::thread keeper;
};

cells_table& table() {
  static cells_table t;
  return t;
}

thread_local bool warming = false;

bool current(const kept_text& k, uint64_t writes, const status_rows_stamp& stamp, clock_type::time_point now) {
  return k.writes == writes && k.stamp == stamp && (!k.timed || now - k.started < timed_current);
}

// Found current at `now`: as good as rendered then for the texts that do not read the clock.
void confirm(kept_text& k, clock_type::time_point now) {
  if (!k.timed) k.fresh = std::max(k.fresh, now);
}

bool of_session_search(const dashboard_render_context& ctx, const xml_obj* cell) {
  if (!ctx.session) return false;
  const int64_t sid = ctx.session->id();
  return (ctx.target && ctx.target->id() == sid) || xml_get_int64(cell, "id", 0) == sid;
}

// Everything a store-only renderer reads besides the store.
std::string key_of(const dashboard_render_context& ctx, const xml_obj* cell, const dashboard_item_kind& item) {
  std::string key = item.kind;
  key += '\n';
  key += ctx.target ? std::to_string(ctx.target->id()) + ":" + std::to_string(ctx.target->type_id()) : "-";
  key += '\n' + ctx.kind + '\n' + ctx.column_width + '\n' + ctx.cell_id + '\n';
  key += xml_to_string(cell, "cell", true, 0);
  key += '\n';
  if (ctx.item_settings) key += xml_to_string(ctx.item_settings.get(), "tx", true, 0);
  return key;
}

std::shared_ptr<const cell_job> job_of(const dashboard_render_context& ctx, const xml_obj* cell,
                                       const dashboard_item_kind& item) {
  auto job = std::make_shared<cell_job>();
  job->item = &item;
  job->cell.reset(xml_clone(cell));
  job->has_target = ctx.target != nullptr;
  job->target_id = ctx.target ? ctx.target->id() : 0;
  job->kind = ctx.kind;
  job->column_width = ctx.column_width;
  job->cell_id = ctx.cell_id;
  if (ctx.item_settings) job->item_settings.reset(xml_clone(ctx.item_settings.get()));
  return job;
}

// The renderer's text alone, ctx.items kept as it was (also when the renderer throws).
std::string render_alone(dashboard_render_context& ctx, const xml_obj* cell, const dashboard_item_kind& item) {
  struct restore {
    dashboard_render_context& ctx;
    MemQ outer;
    ~restore() { ctx.items = std::move(outer); }
  } r{ctx, std::move(ctx.items)};
  ctx.items = MemQ(r.outer.block_size());
  item.renderer(ctx, cell);
  return ctx.items.read_string();
}

// Keeps a finished text unless a text of a later stamp is kept already; drops the texts not asked
// for within the keeper's time.
void keep(cells_table& t, const std::string& key, kept_text k) {
  const clock_type::time_point now = k.started;
  auto it = t.kept.find(key);
  if (it != t.kept.end()) {
    if (it->second.stamp.version > k.stamp.version) return;
    k.asked = std::max(k.asked, it->second.asked);
    it->second = std::move(k);
  } else {
    it = t.kept.emplace(key, std::move(k)).first;
  }
  // A text of an earlier write count is answered no more, but the keeper renews it while asked for.
  for (auto o = t.kept.begin(); o != t.kept.end();)
    o = o != it && now - o->second.asked > keeper_follows ? t.kept.erase(o) : std::next(o);
}

// The rendering leaves the table and its waiters wake, whatever happens.
struct finish_rendering {
  cells_table& t;
  const std::string& key;
  const std::shared_ptr<rendering>& r;
  bool ok = false;
  std::string text;
  ~finish_rendering() {
    {
      std::lock_guard<std::mutex> g(t.m);
      auto it = t.in_flight.find(key);
      if (it != t.in_flight.end() && it->second == r) t.in_flight.erase(it);
    }
    std::lock_guard<std::mutex> l(r->m);
    r->failed = !ok;
    r->text = std::move(text);
    r->done = true;
    r->cv.notify_all();
  }
};

// Renews one cell asked for lately whose text is no longer current and that no request renders
// now, under a read hold of its own; the time its rendering took.
clock_type::duration renew(const std::string& key) {
  cells_table& t = table();
  config_store_hold hold("dashboard keeper", false);
  const uint64_t writes = config_lock_writes_ended();
  const status_rows_stamp stamp = status_rows_stamp_now();
  const clock_type::time_point now = texts_now();
  std::shared_ptr<const cell_job> job;
  auto r = std::make_shared<rendering>();
  r->writes = writes;
  {
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.kept.find(key);
    if (it == t.kept.end() || t.in_flight.count(key)) return {};
    kept_text& k = it->second;
    if (current(k, writes, stamp, now)) {
      confirm(k, now);
      if (!k.timed || now - k.started < keeper_renews_timed) return {};
    }
    job = it->second.job;
    t.in_flight.emplace(key, r);
  }
  finish_rendering f{t, key, r, false, {}};
  config_ref target;
  if (job->has_target && !((target = cfg_monitors().find(job->target_id)) || (target = cfg_containers().find(job->target_id)))) {
    std::lock_guard<std::mutex> g(t.m);
    t.kept.erase(key);  // its object is gone
    return {};
  }
  dashboard_render_context ctx;
  const config_ref session = dashboard_shared_cells_session();
  ctx.session = static_cast<kx6_viewstate_obj*>(session.get());
  ctx.target = target.get();
  ctx.kind = job->kind;
  ctx.column_width = job->column_width;
  ctx.cell_id = job->cell_id;
  if (job->item_settings) ctx.item_settings.reset(xml_clone(job->item_settings.get()));
  const clock_type::time_point began = clock_type::now();
  try {
    const group_status_memo statuses;
    f.text = render_alone(ctx, job->cell.get(), *job->item);
  } catch (...) {
    std::lock_guard<std::mutex> g(t.m);
    t.kept.erase(key);  // its requests render it themselves, and say what failed
    return {};
  }
  ctx.release();
  f.ok = true;
  const clock_type::duration spent = clock_type::now() - began;
  std::lock_guard<std::mutex> g(t.m);
  keep(t, key, {f.text, writes, stamp, now, clock_type::time_point{}, now, job->item && one_of(job->item->kind, timed_kinds), job});
  return spent;
}

// One pass of the keeper: the cells asked for lately, on up to keeper_threads threads at once, so
// that after a write of the store they are all current again in the time of the longest rendering
// rather than of all. The time spent rendering, summed.
clock_type::duration keeper_pass() {
  cells_table& t = table();
  // Only the cells that need rendering, so that a pass finding all current starts no thread.
  std::vector<std::string> keys;
  {
    config_store_hold hold("dashboard keeper", false);
    const uint64_t writes = config_lock_writes_ended();
    const status_rows_stamp stamp = status_rows_stamp_now();
    std::lock_guard<std::mutex> g(t.m);
    const clock_type::time_point now = texts_now();
    for (auto& [key, k] : t.kept) {
      if (!k.job || now - k.asked > keeper_follows || t.in_flight.count(key)) continue;
      if (current(k, writes, stamp, now)) {
        confirm(k, now);
        if (!k.timed || now - k.started < keeper_renews_timed) continue;
      }
      keys.push_back(key);
    }
  }
  std::atomic<size_t> next{0};
  std::atomic<clock_type::rep> spent{0};
  auto work = [&] {
    for (size_t i; (i = next++) < keys.size();) spent += renew(keys[i]).count();
  };
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < std::min(keys.size(), keeper_threads); ++i) helpers.emplace_back(work);
  work();
  for (std::thread& h : helpers) h.join();
  return clock_type::duration(spent.load());
}

}  // namespace

bool dashboard_shared_cells_warming() { return warming; }

config_ref dashboard_shared_cells_session() {
  // No session's id is negative: no cell reads as the session's search.
  return config_ref(new kx6_viewstate_obj(-1));
}

void dashboard_render_shared(dashboard_render_context& ctx, const xml_obj* cell, const dashboard_item_kind& item) {
  // The kept texts name every record: an account some names are withheld from renders alone.
  const bool shared = one_of(item.kind, store_only_kinds) && !of_session_search(ctx, cell) &&
                      dashboard_item_names_shown(ctx.user);
  if (warming && !shared) return;
  if (!shared) {
    item.renderer(ctx, cell);
    return;
  }
  cells_table& t = table();
  const std::string key = key_of(ctx, cell, item);
  // Read under the caller's read hold, before the reads they stand for: no write hold can end while
  // this request renders.
  const uint64_t writes = config_lock_writes_ended();
  const status_rows_stamp stamp = status_rows_stamp_now();
  const clock_type::time_point now = texts_now();
  std::shared_ptr<rendering> r;
  bool mine = false;
  {
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.kept.find(key);
    if (it != t.kept.end()) {
      it->second.asked = now;
      if (current(it->second, writes, stamp, now)) {
        confirm(it->second, now);
        ctx.items.append(it->second.text);
        return;
      }
    }
    auto flight = t.in_flight.find(key);
    // A rendering begun before the last write of the store cannot answer this request.
    if (flight != t.in_flight.end() && flight->second->writes != writes) flight = t.in_flight.end();
    // Only the monitors' states or the clock moved since the kept text was rendered.
    const bool unwritten = it != t.kept.end() && it->second.writes == writes;
    if (unwritten && flight == t.in_flight.end() && t.running && now - it->second.fresh < taken_while_renewed) {
      // The keeper renews it now; this request takes the text kept before, as while a rendering runs.
      t.woken = true;
      t.wake.notify_all();
      ctx.items.append(it->second.text);
      return;
    }
    if (flight != t.in_flight.end()) {
      // Its renewal runs: one rendering answers the requests after it, the others meanwhile take
      // the kept text rather than all waiting at once.
      if (unwritten && now - it->second.fresh < taken_while_rendered) {
        ctx.items.append(it->second.text);
        return;
      }
      r = flight->second;
    } else {
      r = std::make_shared<rendering>();
      r->writes = writes;
      t.in_flight.insert_or_assign(key, r);
      mine = true;
      // The other cells its text stood beside are no longer current either, most often after a
      // write: the keeper renders them meanwhile instead of this request one after the other (its
      // own warm-up excepted, which the keeper's first pass follows anyway).
      if (t.running && !warming && it != t.kept.end()) {
        t.woken = true;
        t.wake.notify_all();
      }
    }
  }
  if (!mine) {
    std::unique_lock<std::mutex> l(r->m);
    r->cv.wait(l, [&] { return r->done; });
    if (!r->failed) {
      ctx.items.append(r->text);
      return;
    }
    l.unlock();
    item.renderer(ctx, cell);
    return;
  }
  finish_rendering f{t, key, r, false, {}};
  std::string text = render_alone(ctx, cell, item);
  {
    std::lock_guard<std::mutex> g(t.m);
    keep(t, key, {text, writes, stamp, now, now, now, one_of(item.kind, timed_kinds), job_of(ctx, cell, item)});
  }
  f.text = text;
  f.ok = true;
  ctx.items.append(text);
}

void dashboard_shared_cells_keeper_start(void (*warm)()) {
  cells_table& t = table();
  std::lock_guard<std::mutex> g(t.m);
  if (t.keeper.joinable()) return;
  t.stopping = false;
  t.running = true;
  t.keeper = std::thread([warm] {
    cells_table& t = table();
    if (warm) {
      warming = true;
      try {
        warm();
      } catch (...) {
        // Nothing kept: the first requests render themselves.
      }
      warming = false;
    }
    std::unique_lock<std::mutex> l(t.m);
    clock_type::duration pause = keeper_pause;
    for (;;) {
      t.wake.wait_for(l, pause, [&] { return t.stopping || t.woken; });
      if (t.stopping) break;
      t.woken = false;
      l.unlock();
      // Never more renderings than half the keeper's time could hold one after the other, unless
      // requests left it renewals.
      pause = std::max<clock_type::duration>(keeper_pause, keeper_pass());
      l.lock();
    }
  });
}

void dashboard_shared_cells_keeper_stop() {
  cells_table& t = table();
  std::thread keeper;
  {
    std::lock_guard<std::mutex> g(t.m);
    t.stopping = true;
    t.running = false;
    keeper = std::move(t.keeper);
  }
  t.wake.notify_all();
  if (keeper.joinable()) keeper.join();
}

void dashboard_shared_cells_set_clock(std::chrono::steady_clock::time_point (*now)()) { texts_clock.store(now); }
