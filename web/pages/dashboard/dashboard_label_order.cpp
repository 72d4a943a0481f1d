#include "web/pages/dashboard/dashboard_label_order.h"

#include <algorithm>

void label_insert_order::update(uint32_t t) {
  item& n = items_[t];
  n.count = 1 + count(n.left) + count(n.right);
  n.extreme = n.key;
  for (uint32_t c : {n.left, n.right}) {
    if (c == none) continue;
    items_[c].parent = t;
    const std::string* e = items_[c].extreme;
    if (e && (!n.extreme || (ascending_ ? *n.extreme < *e : *e < *n.extreme))) n.extreme = e;
  }
}

// a: the first n items of the subtree t, b: the rest.
void label_insert_order::split(uint32_t t, uint32_t n, uint32_t& a, uint32_t& b) {
  if (t == none) {
    a = b = none;
    return;
  }
  const uint32_t left = count(items_[t].left);
  if (n <= left) {
    uint32_t rest;
    split(items_[t].left, n, a, rest);
    items_[t].left = rest;
    b = t;
  } else {
    uint32_t head;
    split(items_[t].right, n - left - 1, head, b);
    items_[t].right = head;
    a = t;
  }
  update(t);
}

uint32_t label_insert_order::merge(uint32_t a, uint32_t b) {
  if (a == none) return b;
  if (b == none) return a;
  if (items_[a].priority > items_[b].priority) {
    const uint32_t r = merge(items_[a].right, b);
    items_[a].right = r;
    update(a);
    return a;
  }
  const uint32_t l = merge(a, items_[b].left);
  items_[b].left = l;
  update(b);
  return b;
}

uint32_t label_insert_order::rank(uint32_t t) const {
  uint32_t r = count(items_[t].left);
  for (uint32_t p = items_[t].parent; p != none; t = p, p = items_[p].parent)
    if (items_[p].right == t) r += count(items_[p].left) + 1;
  return r;
}

uint32_t label_insert_order::first_stop(const std::string& key) const {
  auto stops = [&](const std::string* k) {
    return k && (ascending_ ? !(*k < key) : !(key < *k));
  };
  auto any_stops = [&](uint32_t t) {
    return t != none && stops(items_[t].extreme);
  };
  uint32_t base = 0;
  for (uint32_t t = root_; t != none;) {
    const item& n = items_[t];
    if (any_stops(n.left)) {
      t = n.left;
      continue;
    }
    if (stops(n.key)) return base + count(n.left);
    base += count(n.left) + 1;
    t = any_stops(n.right) ? n.right : none;
  }
  return count(root_);  // the end
}

std::unordered_map<std::string_view, uint32_t>& label_insert_order::prefixes_of_length(size_t length) {
  auto at = std::lower_bound(prefix_tables_.begin(), prefix_tables_.end(), length,
                             [](const auto& table, size_t n) { return table.first < n; });
  if (at != prefix_tables_.end() && at->first == length) return at->second;
  at = prefix_tables_.emplace(at, length, std::unordered_map<std::string_view, uint32_t>{});
  for (uint32_t i : order()) {  // list order: the first item found for a prefix is its earliest
    const std::string* k = items_[i].key;
    if (k && k->size() >= length) at->second.try_emplace(std::string_view(*k).substr(0, length), i);
  }
  return at->second;
}

// Files the new item under the prefixes of its key whose lengths have tables, longest first.
void label_insert_order::note_prefixes(uint32_t idx) {
  const std::string_view key(*items_[idx].key);
  uint32_t mine = none;
  for (auto table = prefix_tables_.rbegin(); table != prefix_tables_.rend(); ++table) {
    if (table->first > key.size()) continue;
    auto [it, added] = table->second.try_emplace(key.substr(0, table->first), idx);
    // Every key extending this one stopped the walk, so the new item is the earliest of them.
    if (added || table->first == key.size()) {
      it->second = idx;
      continue;
    }
    if (mine == none) mine = rank(idx);
    // A shorter prefix covers more keys, so its earliest item is never later: stop at the first loss.
    if (rank(it->second) < mine) break;
    it->second = idx;
  }
}

void label_insert_order::add(const std::string* key) {
  const uint32_t idx = static_cast<uint32_t>(items_.size());
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 7;
  seed_ ^= seed_ << 17;

  uint32_t at = 0;  // an item without a key, or the first item, goes to the head
  if (key && root_ != none) {
    at = first_stop(*key);
    const std::string_view k(*key);
    if (ascending_) {
      for (size_t length : key_lengths_) {
        if (length >= k.size()) break;
        auto it = first_of_key_.find(k.substr(0, length));
        if (it != first_of_key_.end()) at = std::min(at, rank(it->second));
      }
    } else {
      const auto& table = prefixes_of_length(k.size());
      auto it = table.find(k);
      if (it != table.end()) at = std::min(at, rank(it->second));
    }
  }
  items_.push_back(item{key, key, none, none, none, 1, static_cast<uint32_t>(seed_ >> 32)});
  uint32_t a, b;
  split(root_, at, a, b);
  root_ = merge(merge(a, idx), b);
  items_[root_].parent = none;
  if (!key) return;

  if (ascending_) {
    // Every item with the same key stopped the walk, so the new one is the earliest of them.
    first_of_key_[std::string_view(*key)] = idx;
    auto length = std::lower_bound(key_lengths_.begin(), key_lengths_.end(), key->size());
    if (length == key_lengths_.end() || *length != key->size()) key_lengths_.insert(length, key->size());
  } else {
    note_prefixes(idx);
  }
}

std::vector<uint32_t> label_insert_order::order() const {
  std::vector<uint32_t> out;
  out.reserve(items_.size());
  std::vector<uint32_t> stack;
  for (uint32_t t = root_; t != none || !stack.empty();) {
    if (t != none) {
      stack.push_back(t);
      t = items_[t].left;
      continue;
    }
    t = stack.back();
    stack.pop_back();
    out.push_back(t);
    t = items_[t].right;
  }
  return out;
}
