// The order that one-by-one sorted insertion of the grouped trees gives (webresource_list::
// insert_sorted), built in logarithmic time per item instead of a scan from the head.
//
// The rule reproduced: an item without a key goes to the head; an item with key k goes before the
// first keyed item x from the head that compares "not less" than k (ascending) or "not greater"
// (descending), comparing over the length of the shorter key, else at the end. That comparison
// calls a key equal to its own prefixes, so it is no consistent order and a sort would differ.
// Ascending, x stops the walk exactly when x >= k or x is a prefix of k; descending, when x <= k or
// k is a prefix of x (plain byte order, shorter first). The first x >= k (<= k) comes from a
// position tree holding the largest and smallest key of every subtree; the earliest prefix of k
// from a table of each key's earliest item (looked up for the key lengths present), the earliest
// key extending k from a table per looked-up length of each key's first characters.
//
// Keys are the folded (lower-case) labels; the caller keeps them in place while the object lives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class label_insert_order {
 public:
  explicit label_insert_order(bool ascending) : ascending_(ascending) {}

  // Adds the next item (numbered from 0 in the order of the calls); null: an item without a key.
  void add(const std::string* key);
  size_t size() const { return items_.size(); }
  // The item numbers in list order.
  std::vector<uint32_t> order() const;

 private:
  static constexpr uint32_t none = UINT32_MAX;
  struct item {
    const std::string* key;
    const std::string* extreme = nullptr;  // largest key of the subtree (ascending), else smallest
    uint32_t left = none, right = none, parent = none;
    uint32_t count = 1;
    uint32_t priority;
  };

  uint32_t count(uint32_t t) const { return t == none ? 0 : items_[t].count; }
  void update(uint32_t t);
  void split(uint32_t t, uint32_t n, uint32_t& a, uint32_t& b);
  uint32_t merge(uint32_t a, uint32_t b);
  uint32_t rank(uint32_t t) const;
  uint32_t first_stop(const std::string& key) const;  // position of the first x >= k (<= k)
  // Descending: the table of the keys' first `length` characters, made on first use.
  std::unordered_map<std::string_view, uint32_t>& prefixes_of_length(size_t length);
  void note_prefixes(uint32_t idx);

  const bool ascending_;
  std::vector<item> items_;
  uint32_t root_ = none;
  uint64_t seed_ = 0x9e3779b97f4a7c15ULL;
  // Ascending: key -> its earliest item, and the key lengths there are.
  std::unordered_map<std::string_view, uint32_t> first_of_key_;
  std::vector<size_t> key_lengths_;
  // Descending: length -> (first characters -> earliest item whose key begins with them), by length.
  std::vector<std::pair<size_t, std::unordered_map<std::string_view, uint32_t>>> prefix_tables_;
};
