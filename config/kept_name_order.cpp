#include "config/kept_name_order.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "base/memq.h"
#include "config/status_version.h"

namespace {

// The record's name as the list sort reads the key "nv/ui/name" (the base stage's text, "" when
// there is none, up to its first NUL).
void read_name(const config_obj* r, MemQ& buf, std::string& out) {
  buf.discard(buf.count());
  out.clear();
  r->base_write_property("nv/ui/name", buf);
  if (const uint32_t n = buf.count()) {
    out.resize(n);
    buf.peek(out.data(), n, 0);
    out.resize(std::strlen(out.c_str()));
  }
}

// Where the name of r is read from now (base_lookup's path "nv/ui/name": the first "nv" element
// of the tree, its first "ui" element).
void seat_of(const config_obj* r, kept_name_order_seat& s) {
  s = {};
  s.tree = r->tree();
  s.tree_changes = r->tree_changes();
  const xml_obj* node = s.tree;
  const char* path[] = {"nv", "ui"};
  for (int i = 0; i < 3 && node; ++i) {
    s.nodes[i] = node;
    s.edits[i] = node->edits;
    node = i < 2 ? xml_find_child(node, path[i]) : nullptr;
  }
}

// Whether r, the record the seat was taken of, still reads the same name: the same tree, and no
// node on the path changed its items (an unchanged node still holds the same next one, alive).
bool seat_holds(const config_obj* r, const kept_name_order_seat& s) {
  if (r->tree() != s.tree || r->tree_changes() != s.tree_changes) return false;
  for (int i = 0; i < 3 && s.nodes[i]; ++i)
    if (s.nodes[i]->edits != s.edits[i]) return false;
  return true;
}

struct named {
  int64_t id;
  uint64_t place;
  std::string key;
};

// The one order: names without case, equal names by their place in the registry.
bool key_before(const std::string& a, uint64_t a_place, const std::string& b, uint64_t b_place) {
  const int c = strcasecmp(a.c_str(), b.c_str());
  return c != 0 ? c < 0 : a_place < b_place;
}

bool named_before(const named& a, const named& b) { return key_before(a.key, a.place, b.key, b.place); }

// Beyond this many changed records, one sort costs less than moving each.
size_t most_moves(size_t count) { return 32 + count / 64; }

}  // namespace

std::vector<int64_t> kept_name_order_fresh(const config_obj_collection& registry, name_order_filter admits) {
  std::vector<named> all;
  MemQ buf(256);
  for (const config_obj_collection::entry& e : registry.entries()) {
    if (!e.record || !admits(e)) continue;
    all.push_back({e.id, e.place, {}});
    read_name(e.record, buf, all.back().key);
  }
  std::sort(all.begin(), all.end(), named_before);
  std::vector<int64_t> ids;
  ids.reserve(all.size());
  for (const named& n : all) ids.push_back(n.id);
  return ids;
}

kept_name_order::kept_name_order(const config_obj_collection& registry, name_order_filter admits)
    : registry_(registry), admits_(admits) {}

bool kept_name_order::before(int64_t a, int64_t b) const {
  const item& x = items_.at(a);
  const item& y = items_.at(b);
  return key_before(x.key, x.place, y.key, y.place);
}

void kept_name_order::sort_all() {
  std::vector<std::pair<const item*, int64_t>> all;
  all.reserve(items_.size());
  for (const auto& [id, it] : items_) all.push_back({&it, id});
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return key_before(a.first->key, a.first->place, b.first->key, b.first->place);
  });
  order_.clear();
  order_.reserve(all.size());
  for (const auto& a : all) order_.push_back(a.second);
}

void kept_name_order::bring_up_to_date() {
  struct change {
    int64_t id;
    const config_obj* record;
    uint64_t place;
    std::string key;
    kept_name_order_seat seat;
    bool kept;  // the id has an entry in the order now
  };
  std::vector<change> changes;
  const uint64_t walk = ++walk_;
  size_t found = 0;
  MemQ buf(256);
  std::string key;
  for (const config_obj_collection::entry& e : registry_.entries()) {
    if (!e.record) continue;
    auto it = items_.find(e.id);
    // The same record in the same place: a record that replaces another in its place is made
    // while the old one lives, and one added after a removal takes a new place, so a new record
    // at a freed one's address is never taken for it.
    const bool same_record = it != items_.end() && it->second.record == e.record && it->second.place == e.place;
    if (same_record && seat_holds(e.record, it->second.seat)) {
      it->second.seen = walk;
      ++found;
      continue;
    }
    // A kept record was admitted and still is; another is asked.
    if (!same_record && !admits_(e)) continue;
    read_name(e.record, buf, key);
    kept_name_order_seat seat;
    seat_of(e.record, seat);
    if (it != items_.end()) {
      it->second.seen = walk;
      ++found;
      if (same_record && it->second.key == key) {
        it->second.seat = seat;
        continue;
      }
    }
    changes.push_back({e.id, e.record, e.place, key, seat, it != items_.end()});
  }
  std::vector<int64_t> gone;
  if (found != items_.size())
    for (const auto& [id, it] : items_)
      if (it.seen != walk) gone.push_back(id);
  if (changes.empty() && gone.empty()) return;

  if (changes.size() + gone.size() > most_moves(order_.size())) {
    for (int64_t id : gone) items_.erase(id);
    for (change& c : changes) items_[c.id] = {c.record, c.place, std::move(c.key), c.seat, walk};
    sort_all();
    return;
  }
  // Out first, each found where its kept name puts it (every key still the kept one, so the order
  // is sorted by them), then in where its new name puts it.
  bool missed = false;  // an entry not where its name puts it: never, but then all are sorted
  auto take_out = [this, &missed](int64_t id) {
    auto at = std::lower_bound(order_.begin(), order_.end(), id, [this](int64_t a, int64_t b) { return before(a, b); });
    if (at != order_.end() && *at == id) order_.erase(at);
    else missed = true;
  };
  for (int64_t id : gone) take_out(id);
  for (const change& c : changes)
    if (c.kept) take_out(c.id);
  for (int64_t id : gone) items_.erase(id);
  for (change& c : changes) items_[c.id] = {c.record, c.place, std::move(c.key), c.seat, walk};
  if (missed) {
    sort_all();
    return;
  }
  for (const change& c : changes) {
    auto at = std::lower_bound(order_.begin(), order_.end(), c.id,
                               [this](int64_t a, int64_t b) { return before(a, b); });
    order_.insert(at, c.id);
  }
}

std::shared_ptr<const std::vector<int64_t>> kept_name_order::ids() {
  // Read before the walk: it stands for what the walk reads.
  const uint64_t version = config_records_version();
  std::unique_lock<std::mutex> g(mutex_);
  if (have_ && version == version_) return ids_;
  // A request that began before another's change must not put back an older order.
  if (have_ && version < version_) {
    g.unlock();
    return std::make_shared<const std::vector<int64_t>>(kept_name_order_fresh(registry_, admits_));
  }
  bring_up_to_date();
  have_ = true;
  version_ = version;
  ids_ = std::make_shared<const std::vector<int64_t>>(order_);
  return ids_;
}
