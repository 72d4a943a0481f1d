// Template object lists (`tpl_object_list`) and their store (`tpl_list_store`): the ordered lists of
// configuration records that one page rendering builds, combines, sorts, pages and iterates.
//
// A store is an indexed stack of lists; index 0 is the list made with the store and the current
// list is the newest; it always holds at least one list. Each list entry holds one counted
// reference to its record, released when the entry goes or the list is destroyed. While a list is
// busy (being iterated) every operation that adds, removes or reorders objects does nothing.
// Records are matched by their 64-bit id.
//
// Threads: a store belongs to one rendering on one thread and has no lock. Its user holds the
// configuration read lock while it fills and reads the lists; the references keep listed records
// valid after that.
// Owned by the template engine of the web server; kept here because the list selection fills them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/config_obj.h"

class config_obj_collection;
class config_obj_table;
class group_visit_set;
class kx6_user_obj;

// Container kinds whose "col" member set is every monitor below them.
bool tpl_is_container_type(uint32_t type_id);

class tpl_object_list {
 public:
  tpl_object_list() = default;
  tpl_object_list(const tpl_object_list&) = delete;
  tpl_object_list& operator=(const tpl_object_list&) = delete;

  size_t count() const { return entries_.size(); }
  // The record at a 0-based index (no new reference); null out of range.
  config_obj* at(size_t i) const { return i < entries_.size() ? entries_[i].ref.get() : nullptr; }
  // The record at the 1-based position, or null.
  config_obj* current() const { return position >= 1 ? at(position - 1) : nullptr; }
  bool contains(int64_t id) const;
  // 0-based index of the first object with that id, or -1.
  long index_of(int64_t id) const;
  // Appends the record with a new reference; nothing while busy or for null.
  void add(config_obj* record);
  // Appends every record of the collection / of a table keyed by id (in the table's order).
  void add_collection(const config_obj_collection& collection);
  void add_table(config_obj_table& table);
  // Appends the 64-bit id of each object, from the last object to the first.
  void append_ids(std::vector<int64_t>& ids) const;
  // Inserts the id of each object the set does not hold yet.
  void add_ids_to_set(std::unordered_set<int64_t>& set) const;

  // Editing (nothing while busy).
  bool remove_id(int64_t id);       // the first object with that id
  void truncate(size_t n);          // objects from the end until at most n remain
  void clear();
  void keep_only(const tpl_object_list& other);  // objects also in other
  void subtract(const tpl_object_list& other);   // other may be this list: empties it
  void unite(const tpl_object_list& other);      // objects of other not held yet
  // Removes the objects whose property (the record's getter) equals `value` without case
  // (remove_equal) or differs from it; a missing property reads as the empty text.
  void filter(const char* key, const char* value, bool remove_equal);

  // Every record of a kind: "monitors", "groups", "filters" (SmartGroups), "profiles", "alerts",
  // "reports", "users", "maints", "rtemplates", "mtemplates" (without case); others add nothing.
  void load_kind(const char* kind);
  // One record of a kind ("filters" accepts any container).
  void add_by_id(const char* kind, int64_t id);
  // Records of a kind ("groups", "monitors", "profiles", "alerts", "reports", "users") listed by id
  // in a web session's tree: the values (attributes excepted) of the node at `path` under its
  // "object" element (from the tree's root when the path begins with "/") that are decimal ids.
  void load_from_session(const char* kind, int64_t session_id, const char* path);
  // Members of one record: "groups" with "col" (all monitors below for the container kinds, else the
  // direct monitors and sub-containers) or "depends" (its dependencies).
  void load_members(const char* kind, int64_t id, const char* set);

  // Sorts by up to three keys: "{flags} key, ..." with "-" descending, "d" 32-bit integer, "f" real,
  // otherwise text without case. Not stable. Nothing while busy or without a key. With a visit set,
  // a container's ".grp.severity" (members) and ".grp.severity.both" (with dependencies) are its
  // status evaluated through that set, so the order agrees with the codes a page computes with the
  // same set; without one they are the record's own properties. With a reader, a key that is a
  // setting the reader may not view reads as it reads it (kx6_user_obj::setting_withheld: a name as
  // the id) and ties fall to the ids, so the order tells nothing of what is withheld from it.
  void sort(const char* order, group_visit_set* visit, const kx6_user_obj* reader = nullptr);
  // Whether two neighbours compare equal on every key of the last sort, whose order among them is
  // then the sort's choice (it depends on every other object listed). True when the list was not
  // sorted or changed since.
  bool sort_has_ties() const;
  // Band bits from the position on: flips whenever the first sort key's value (text: its first
  // `fields` fields) changes; alternates on every object without sort values or with fields <= 0.
  void group_bands(int fields);
  bool band_at(size_t i) const { return i < entries_.size() && entries_[i].band; }

  bool busy() const { return busy_; }
  void set_busy(bool busy) { busy_ = busy; }

  // Pages of page_size objects (a page size below 1 counts as 6000).
  uint32_t page_count() const;

  uint32_t page_size = 500;
  uint32_t page_cursor = 1;
  uint32_t page = 1;
  uint32_t position = 1;
  bool band_parity = true;

 private:
  struct sort_value {
    double number = 0;
    uint32_t text = 0;  // offset of the text in key_texts_
  };
  struct entry {
    config_ref ref;
    bool band = false;
    sort_value keys[3];
  };
  void changed() { key_flags_ = 0; }
  // <0, 0 or >0 by the keys of the last sort.
  int compare(const entry& a, const entry& b) const;
  const char* key_text(const sort_value& v) const { return key_texts_.data() + v.text; }

  std::vector<entry> entries_;
  // The text keys of the last sort, each ended by a NUL: one buffer for all of them, so a sort
  // makes no allocation per entry.
  std::string key_texts_;
  uint32_t key_flags_ = 0;  // of the last sort: key n in bits 4n..4n+3 (present, int, real, desc)
  bool ties_by_id_ = false;  // the last sort was for a reader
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
  // Removes the current list unless it is busy; the last list is replaced by an empty one.
  void pop_list();
  // The list at index 0 / the newest list; null when the store holds none.
  tpl_object_list* first_list() const { return lists_.empty() ? nullptr : lists_.front().get(); }
  tpl_object_list* current_list() const { return lists_.empty() ? nullptr : lists_.back().get(); }
  // A list by index; a negative index counts from the end (-1 the current list). Null out of range.
  tpl_object_list* list_at(int index) const;
  size_t list_count() const { return lists_.size(); }
  // Whether the list is still one of the store's (a rendered part may pop lists).
  bool holds(const tpl_object_list* list) const;

  // Into the current list: the containers holding the record of that id; the path from the top
  // container down to the monitor; containers replaced by all their monitors.
  void load_parents(int64_t id);
  void load_crumbs(int64_t group_id, int64_t container_id, int64_t monitor_id);
  void downscale();
  // Credential records into the current list: every one for user id 0, else those the user may use.
  void load_credentials(int64_t user_id);

 private:
  std::vector<std::unique_ptr<tpl_object_list>> lists_;
};
