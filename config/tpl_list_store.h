// Template object lists (`tpl_object_list`) and their store (`tpl_list_store`): the ordered lists of
// configuration records that one page rendering builds, combines and iterates.
//
// A store is an indexed stack of lists; index 0 is the list made with the store and the current
// list is the newest. Each list entry holds one counted reference to its record, released when the
// entry goes or the list is destroyed. A busy list (being iterated) takes no additions.
//
// Threads: a store belongs to one rendering on one thread and has no lock. Its user holds the
// configuration read lock while it fills and reads the lists; the references keep listed records
// valid after that.
// Owned by the template engine of the web server; kept here because the list selection fills them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "config/config_obj.h"

class config_obj_collection;

class tpl_object_list {
 public:
  tpl_object_list() = default;
  tpl_object_list(const tpl_object_list&) = delete;
  tpl_object_list& operator=(const tpl_object_list&) = delete;

  size_t count() const { return objects_.size(); }
  // The record at a 0-based index (no new reference); null out of range.
  config_obj* at(size_t i) const { return i < objects_.size() ? objects_[i].get() : nullptr; }
  bool contains(int64_t id) const;
  // Appends the record with a new reference; nothing while busy or for null.
  void add(config_obj* record);
  // Appends every record of the collection.
  void add_collection(const config_obj_collection& collection);
  // Appends the 64-bit id of each object, from the last object to the first.
  void append_ids(std::vector<int64_t>& ids) const;
  // Inserts the id of each object the set does not hold yet.
  void add_ids_to_set(std::unordered_set<int64_t>& set) const;

  bool busy() const { return busy_; }
  void set_busy(bool busy) { busy_ = busy; }

  uint32_t page_size = 500;
  uint32_t page_cursor = 1;
  uint32_t page = 1;
  uint32_t position = 1;
  bool band_parity = true;

 private:
  std::vector<config_ref> objects_;
  bool busy_ = false;
};

class tpl_list_store {
 public:
  // One empty list.
  tpl_list_store();
  // Releases the lists newest first, with every record they hold.
  ~tpl_list_store();
  tpl_list_store(const tpl_list_store&) = delete;
  tpl_list_store& operator=(const tpl_list_store&) = delete;

  // Appends a new empty list and answers it.
  tpl_object_list* push_list();
  // The list at index 0 / the newest list; null when the store holds none.
  tpl_object_list* first_list() const { return lists_.empty() ? nullptr : lists_.front().get(); }
  tpl_object_list* current_list() const { return lists_.empty() ? nullptr : lists_.back().get(); }
  // A list by index; a negative index counts from the end (-1 the current list). Null out of range.
  tpl_object_list* list_at(int index) const;
  size_t list_count() const { return lists_.size(); }

 private:
  std::vector<std::unique_ptr<tpl_object_list>> lists_;
};
