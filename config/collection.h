// Record collections and the registries.
//
// A `config_obj_collection` is an ordered set of records keyed by id, holding one reference per
// record; entries keep insertion order and replacing the record of an id keeps its place. An id
// index makes find, insert and remove constant time. Collections have no lock: readers use them under
// the configuration read lock, writers (insert, remove, clear) under the write lock. Snapshots
// (`config_obj_array`) and record tables hold their own references and may outlive the lock.
//
// The registries are one collection per record kind, created on first use and alive for the
// process; the store fills them at start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/hashtable.h"
#include "config/config_obj.h"

// A snapshot: one reference per element (null elements allowed), released by the destructor or by
// config_obj_array_release. Move-only.
class config_obj_array {
 public:
  config_obj_array() = default;
  ~config_obj_array() { release(); }
  config_obj_array(config_obj_array&& o) noexcept : items_(std::move(o.items_)) { o.items_.clear(); }
  config_obj_array& operator=(config_obj_array&& o) noexcept;
  config_obj_array(const config_obj_array&) = delete;
  config_obj_array& operator=(const config_obj_array&) = delete;

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  config_obj* operator[](size_t i) const { return items_[i]; }
  config_obj* const* begin() const { return items_.data(); }
  config_obj* const* end() const { return items_.data() + items_.size(); }
  // Appends a reference the array now owns.
  void adopt(config_obj* r) { items_.push_back(r); }
  void release();

 private:
  std::vector<config_obj*> items_;
};

inline void config_obj_array_release(config_obj_array& a) { a.release(); }

// The discard object of record tables: releases the record of an entry that is removed or cleared.
class config_obj_collection_htdiscard final : public HashtableDiscard {
 public:
  void discard_key(void*) override {}
  void discard_value(void* value) override {
    if (value) static_cast<config_obj*>(value)->release();
  }
};

// A record table: a Hashtable keyed by the 8 bytes of the record id (HashcodeProvider64p), each
// value one reference.
class config_obj_table {
 public:
  config_obj_table();
  Hashtable& table() { return table_; }
  // The record of that id, without a new reference; null when absent.
  config_obj* find(int64_t id);
  // Adds the record with one new reference; false (nothing taken) when the id is present.
  bool insert(config_obj* record);
  uint32_t count() const { return table_.count; }

 private:
  Hashtable table_;
};

// Values of a record table (or any Hashtable of records), one reference added each.
config_obj_array config_obj_array_from_table(Hashtable* table);

class config_obj_collection {
 public:
  struct entry {
    int64_t id;
    uint32_t type_id;
    config_obj* record;  // one reference
    uint64_t place;      // rises with entry order (kept when the id's record is replaced)
  };

  config_obj_collection() = default;
  virtual ~config_obj_collection() { clear(); }
  config_obj_collection(const config_obj_collection&) = delete;
  config_obj_collection& operator=(const config_obj_collection&) = delete;

  // The record of that id with a reference for the caller; null for id 0 or when absent.
  config_ref find(int64_t id) const;
  // The same without a reference, for walks under the lock: a reference taken and dropped on
  // records that readers on every core visit moves their cache line between the cores.
  config_obj* peek(int64_t id) const;
  // The entry of that id, or null; for walks under the lock.
  const entry* entry_of(int64_t id) const;
  // Adds a reference; replaces the record of an existing id in its place. Null is ignored.
  void insert(config_obj* record);
  // Removes the entry of that id and releases its record; false when there is none.
  bool remove(int64_t id);
  // Snapshot of all records in entry order.
  virtual config_obj_array get_all() const;
  std::unique_ptr<config_obj_table> to_table() const;
  // An element with values "u0", "u1", ... holding the ids in entry order.
  xml_ptr to_xml_list() const;
  void clear();

  size_t count() const { return entries_.size(); }
  bool contains(int64_t id) const { return index_.count(id) != 0; }
  // Entries in order, for walks under the lock.
  const std::list<entry>& entries() const { return entries_; }
  // Raised by every insert, remove and clear; readable without the lock, so a reader can tell
  // cheaply whether the collection changed since it last looked.
  uint64_t changes() const { return changes_.load(std::memory_order_acquire); }
  // From now on every change of this collection advances the status version
  // (config/status_version.h): for the registries and the containers' own member lists, not for
  // the scratch collections of a walk or a selection.
  void mark_of_store() { of_store_ = true; }

 private:
  void changed();

  std::atomic<uint64_t> changes_{0};
  bool of_store_ = false;
  uint64_t next_place_ = 0;
  std::list<entry> entries_;
  std::unordered_map<int64_t, std::list<entry>::iterator> index_;
};

class mon_obj_collection : public config_obj_collection {};

// The id of the first record whose "nv/ui/name" equals `name` without case; 0 when none.
int64_t config_find_id_by_name(const config_obj_collection* collection, const char* name);

// ---- The registries ----
mon_obj_collection& cfg_monitors();
mon_obj_collection& cfg_mtemplates();
config_obj_collection& cfg_containers();
config_obj_collection& cfg_alerts();
config_obj_collection& cfg_profiles();
config_obj_collection& cfg_credentials();
config_obj_collection& cfg_dashboards();
config_obj_collection& cfg_maints();
config_obj_collection& cfg_reports();
config_obj_collection& cfg_rtemplates();
config_obj_collection& cfg_users();
config_obj_collection& cfg_sessions();
