#include "web/pages/status/status_rows_memo.h"

#include <atomic>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include "config/collection.h"
#include "config/smartgroup_obj.h"
#include "config/status_version.h"
#include "config/type_ids.h"

namespace {

// Enough for the views a site's users keep open (the groups view with and without the view right,
// the detail of the devices being watched); each entry is about its reply's size, a detail reply
// about a kilobyte, a large site's groups view up to a few hundred. The bytes are bounded too, so
// the count cannot make the memo many times a large reply; the newest entry is always kept.
constexpr size_t kept_keys = 32;
constexpr size_t kept_bytes = size_t(4) << 20;

struct kept {
  std::string key;
  status_rows_stamp stamp;
  std::shared_ptr<const status_kept_rows> rows;
  size_t bytes = 0;  // the key's and the rows' texts
};

size_t bytes_of(const std::string& key, const status_kept_rows& rows) {
  size_t n = key.size();
  for (const status_kept_row& r : rows) n += r.text.size();
  return n;
}

struct memo {
  std::mutex m;
  std::list<kept> entries;  // most recently used first
  size_t bytes = 0;          // of every entry
  std::atomic<bool> enabled{true};
};

memo& the_memo() {
  static memo m;
  return m;
}

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

// The SmartGroups of the registry as of a version: the registry's changes advance the version,
// so while it is the same the list is too, and the walk of every container is saved.
std::vector<int64_t> smartgroup_ids(uint64_t version) {
  static std::mutex m;
  static uint64_t known_version = 0;
  static bool known = false;
  static std::vector<int64_t> ids;
  {
    std::lock_guard<std::mutex> g(m);
    if (known && known_version == version) return ids;
  }
  std::vector<int64_t> found;
  for (const config_obj_collection::entry& e : cfg_containers().entries())
    if (e.type_id == config_typeid::smart_group) found.push_back(e.id);
  std::lock_guard<std::mutex> g(m);
  known = true;
  known_version = version;
  ids = found;
  return found;
}

}  // namespace

status_rows_stamp status_rows_stamp_now() {
  status_rows_stamp s;
  s.version = config_status_version();
  // A SmartGroup's members follow its rules, which may read values no version counts (a result
  // text, a time): the members themselves are part of the stamp.
  uint64_t h = 0;
  for (int64_t id : smartgroup_ids(s.version)) {
    auto* group = dynamic_cast<kx6_filter_obj*>(cfg_containers().peek(id));
    if (!group) continue;
    h = mix(h, static_cast<uint64_t>(id));
    config_obj_array members = group->members(true, true);
    h = mix(h, members.size());
    for (config_obj* r : members) h = mix(h, static_cast<uint64_t>(r->id()));
  }
  s.smartgroups = h;
  return s;
}

std::shared_ptr<const status_kept_rows> status_rows_find(const std::string& key, const status_rows_stamp& stamp) {
  memo& m = the_memo();
  if (!m.enabled.load(std::memory_order_relaxed)) return nullptr;
  std::lock_guard<std::mutex> g(m.m);
  for (auto it = m.entries.begin(); it != m.entries.end(); ++it) {
    if (it->key != key) continue;
    if (!(it->stamp == stamp)) return nullptr;
    if (it != m.entries.begin()) m.entries.splice(m.entries.begin(), m.entries, it);
    return m.entries.front().rows;
  }
  return nullptr;
}

void status_rows_keep(const std::string& key, const status_rows_stamp& stamp, std::shared_ptr<const status_kept_rows> rows) {
  memo& m = the_memo();
  if (!m.enabled.load(std::memory_order_relaxed) || !rows) return;
  const size_t bytes = bytes_of(key, *rows);
  std::list<kept> dropped;  // let go outside the mutex
  std::lock_guard<std::mutex> g(m.m);
  for (auto it = m.entries.begin(); it != m.entries.end(); ++it)
    if (it->key == key) {
      // A request that began before another's change must not put back older rows.
      if (it->stamp.version > stamp.version) return;
      m.bytes -= it->bytes;
      dropped.splice(dropped.end(), m.entries, it);
      break;
    }
  m.entries.push_front({key, stamp, std::move(rows), bytes});
  m.bytes += bytes;
  // Rows of an older version are never answered again.
  for (auto it = std::next(m.entries.begin()); it != m.entries.end();) {
    auto next = std::next(it);
    if (it->stamp.version < stamp.version) {
      m.bytes -= it->bytes;
      dropped.splice(dropped.end(), m.entries, it);
    }
    it = next;
  }
  while (m.entries.size() > 1 && (m.entries.size() > kept_keys || m.bytes > kept_bytes)) {
    m.bytes -= m.entries.back().bytes;
    dropped.splice(dropped.end(), m.entries, std::prev(m.entries.end()));
  }
}

void status_rows_memo_enable(bool on) { the_memo().enabled.store(on, std::memory_order_relaxed); }

bool status_rows_memo_enabled() { return the_memo().enabled.load(std::memory_order_relaxed); }
