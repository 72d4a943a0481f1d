#include "web/pages/dashboard/dashboard_shared_cells.h"

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/memq.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/config_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/dashboard/dashboard_items.h"

namespace {

constexpr const char* store_only_kinds[] = {"memberlist",     "devicelist_withdown", "summary_counts",
                                            "groupby_device", "groupby_monitor",     "stat_topxx"};

struct rendering {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool failed = false;
  std::string text;
};

// A finished text, kept for requests that arrive within reuse_window of its start while the store
// has not been written since.
struct recent_text {
  std::string text;
  uint64_t writes_ended;
  std::chrono::steady_clock::time_point started;
};

constexpr std::chrono::milliseconds reuse_window{1000};
// A kept text older than this is rendered afresh by the next request that asks for it, while the
// requests that arrive during that rendering still take the kept text: a cell asked for all the
// time is renewed before its window ends, so no request but the renewing one waits for it.
constexpr std::chrono::milliseconds renew_after{500};

struct in_flight {
  std::mutex m;
  std::unordered_map<std::string, std::shared_ptr<rendering>> by_key;
  std::unordered_map<std::string, recent_text> recent;
};

in_flight& flights() {
  static in_flight f;
  return f;
}

bool store_only(const char* kind) {
  for (const char* k : store_only_kinds)
    if (::strcasecmp(kind, k) == 0) return true;
  return false;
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

}  // namespace

void dashboard_render_shared(dashboard_render_context& ctx, const xml_obj* cell, const dashboard_item_kind& item) {
  if (!store_only(item.kind) || of_session_search(ctx, cell)) {
    item.renderer(ctx, cell);
    return;
  }
  const std::string key = key_of(ctx, cell, item);
  // Read under the caller's read hold: no writer can end a hold while this request renders.
  const uint64_t writes = config_lock_writes_ended();
  const auto now = std::chrono::steady_clock::now();
  std::shared_ptr<rendering> r;
  bool mine = false;
  {
    std::lock_guard<std::mutex> g(flights().m);
    auto it = flights().recent.find(key);
    if (it != flights().recent.end() && (it->second.writes_ended != writes || now - it->second.started > reuse_window)) {
      flights().recent.erase(it);
      it = flights().recent.end();
    }
    auto flight = flights().by_key.find(key);
    if (it != flights().recent.end() && (flight != flights().by_key.end() || now - it->second.started < renew_after)) {
      ctx.items.append(it->second.text);
      return;
    }
    if (flight == flights().by_key.end()) {
      flight = flights().by_key.emplace(key, std::make_shared<rendering>()).first;
      mine = true;
    }
    r = flight->second;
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
  // Whatever happens, the rendering leaves the table and its waiters wake.
  struct finish {
    const std::string& key;
    rendering& r;
    bool ok = false;
    ~finish() {
      {
        std::lock_guard<std::mutex> g(flights().m);
        flights().by_key.erase(key);
      }
      std::lock_guard<std::mutex> l(r.m);
      r.failed = !ok;
      r.done = true;
      r.cv.notify_all();
    }
  } f{key, *r};
  std::string text = render_alone(ctx, cell, item);
  {
    std::lock_guard<std::mutex> l(r->m);
    r->text = text;
  }
  {
    std::lock_guard<std::mutex> g(flights().m);
    auto& recent = flights().recent;
    // Texts of cells nobody asks for again go with the next one kept.
    for (auto it = recent.begin(); it != recent.end();)
      it = it->second.writes_ended != writes || now - it->second.started > reuse_window ? recent.erase(it) : std::next(it);
    recent.insert_or_assign(key, recent_text{text, writes, now});
  }
  f.ok = true;
  ctx.items.append(text);
}
