// The records of one registry that a filter admits, in name order ("nv/ui/name" compared without
// case, equal names in the registry's order), kept between requests and brought up to date by what
// changed instead of sorted again.
//
// The order is kept under the records version (config/status_version.h). When the version moved,
// the next request walks the registry once and compares each record and place with what was kept:
// a record added, removed, replaced or renamed moves one entry (a binary search and one move of the
// ids); only when many changed is everything sorted again. A kept record's name is read again only
// when its tree, or a node on the way to the name, says it changed (its tree replaced, or the edit
// counts of the tree's root, "nv" and "ui" nodes moved: base/xml.h), so a write of the store costs
// the next request a look at three counts per record, not a read of every name or a sort. The
// answer is always exactly kept_name_order_fresh's at the current store.
//
// A filter must answer by the record alone and the same for a record as long as it lives (its kind,
// for instance): a kept record is not asked again. Everything runs under the configuration read
// hold (or the write hold); any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"

using name_order_filter = bool (*)(const config_obj_collection::entry& e);

// The order worked out from nothing.
std::vector<int64_t> kept_name_order_fresh(const config_obj_collection& registry, name_order_filter admits);

// Where a record's name was read from: its tree and the nodes on the path to the name with their
// edit counts then. Followed only once the record is known to be the same and to hold the same
// tree, and each node only once its parent's items are known to be unchanged.
struct kept_name_order_seat {
  const xml_obj* tree = nullptr;
  uint64_t tree_changes = 0;
  const xml_obj* nodes[3] = {};  // the tree, "nv", "ui" (null past the first missing)
  uint32_t edits[3] = {};
};

class kept_name_order {
 public:
  kept_name_order(const config_obj_collection& registry, name_order_filter admits);
  kept_name_order(const kept_name_order&) = delete;
  kept_name_order& operator=(const kept_name_order&) = delete;

  // The ids in order at the current store.
  std::shared_ptr<const std::vector<int64_t>> ids();

 private:
  struct item {
    const config_obj* record = nullptr;  // not a reference: compared, never followed
    uint64_t place = 0;
    std::string key;
    kept_name_order_seat seat;
    uint64_t seen = 0;  // the walk that last found it
  };
  bool before(int64_t a, int64_t b) const;
  void bring_up_to_date();
  void sort_all();

  const config_obj_collection& registry_;
  name_order_filter admits_;
  std::mutex mutex_;
  bool have_ = false;
  uint64_t version_ = 0;
  uint64_t walk_ = 0;
  std::unordered_map<int64_t, item> items_;
  std::vector<int64_t> order_;
  std::shared_ptr<const std::vector<int64_t>> ids_;
};
