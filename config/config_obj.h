// The base of every configuration record: a reference-counted XML property tree with a type id and
// a 64-bit object id.
//
// Ownership: each holder of a pointer holds one reference; `release` of the last one deletes the
// record (and its tree) through the virtual destructor. The reference count is atomic and is the
// only thing that may be touched without the configuration lock (config_lock.h): everything else is
// read under the read lock and changed under the write lock. `config_ref` holds one reference.
//
// Property keys ("name", "type", "taglevel", or a path such as "nv/ui/name") are resolved in two
// stages: subclasses answer keys with their own prefix and hand the rest to the base stage
// (`base_get_property` / `base_write_property`), which code that wants the plain path lookup
// regardless of class calls directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/strutil.h"
#include "base/xml.h"

class MemQ;
struct regex_program;

class config_obj {
 public:
  config_obj(int64_t id, uint32_t type_id);
  virtual ~config_obj();
  config_obj(const config_obj&) = delete;
  config_obj& operator=(const config_obj&) = delete;

  void add_ref() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; deletes the record when none is left.
  void release() noexcept;
  int32_t ref_count() const noexcept { return refs_.load(std::memory_order_relaxed); }

  int64_t id() const { return id_; }
  // The id's storage: the 8-byte key of record tables (lives as long as the record).
  const int64_t* id_key() const { return &id_; }
  uint32_t type_id() const { return type_id_; }
  // The record's settings; null until attach_tree. Owned by the record.
  xml_obj* tree() const { return tree_; }
  // How many trees the record has had (every attach and put-back counts), so a writer that copied
  // the tree and hands a changed copy back later can tell that it was replaced meanwhile. Read and
  // changed under the store's lock.
  uint64_t tree_changes() const { return tree_changes_; }
  // 0, 1 or 2: computed from the tree's tags by attach_tree.
  uint32_t tag_level() const { return tag_level_; }

  // Takes the tree as the record's data: adopted when `adopt`, else deep-copied (the caller keeps
  // its tree). False for a null tree. A subclass that refuses a tree frees an adopted one and keeps
  // its previous tree.
  virtual bool attach_tree(xml_obj* tree, bool adopt);
  // attach_tree(tree, true) that hands the tree it replaces to `previous` instead of freeing it, so
  // a writer that may have to undo the change keeps the old tree without copying it (and puts it
  // back with attach_tree(previous.release(), true)). `previous` stays null when the record had no
  // tree or refused this one.
  bool attach_tree_keeping(xml_obj* tree, xml_ptr& previous);
  // The image written to the object file (top-level "dirty" values removed); null without a tree.
  virtual xml_ptr copy_for_save() const;
  // Makes `copy`, a copy of a tree equal to the record's current one (xml_equal), into the image
  // copy_for_save would answer now, in place, so a writer that copied the tree earlier, outside
  // the lock, copies nothing under it. False, `copy` unchanged, for a class whose image is made
  // otherwise: copy_for_save then. The base answers false; a class answering true makes its
  // copy_for_save exactly an xml_clone followed by this.
  virtual bool finish_save_image(xml_obj* copy) const;
  // Appends a property's text to `out` / answers it as a new text. False when not found. Both run
  // the class stage (class_property), then the base stage with what it hands on.
  virtual bool write_property(const char* key, MemQ& out);
  virtual bool get_property(const char* key, sz_ptr& out);
  // Deep copy of the first node along `path` ("?" matches any element; names compared without case).
  virtual bool copy_subtree(const char* path, xml_ptr& out);
  // get_property through the virtual slot, then a search of the whole text.
  virtual bool property_matches(const char* key, const regex_program* program);
  // Whether property_matches(key, ...) is that search of get_property's text, so its answer
  // follows from the text alone (callers may remember it per text); true here.
  virtual bool property_matches_by_text(const char* key) const { return key != nullptr; }
  // The search property_matches makes in a property's text.
  static bool text_matches(const regex_program* program, const char* text);
  // Tag value: true once a tag of that name (compared without case) exists, even without a value.
  virtual bool write_tag_value(const char* name, MemQ* out);
  virtual bool get_tag_value(const char* name, sz_ptr& out);
  // Writes the whole tree as XML text; false without tree or queue.
  virtual bool write_xml(MemQ* out);
  // Whether this record's scope reaches `record`; false in the base.
  virtual bool covers(config_obj* record, int mode, bool flag);

  // The base stage of the property lookup.
  bool base_get_property(const char* key, sz_ptr& out) const;
  bool base_write_property(const char* key, MemQ& out) const;

  // True when a tag of that name exists and either no program is given or it matches the value.
  bool tag_matches(const char* name, const regex_program* program) const;
  // Whether the "alertmap" items overlap the failure range [first, last].
  bool alertmap_matches(uint32_t first, uint32_t last) const;
  // Whether the "availability" day string (weekday 0 Sunday ... 6 Saturday, others Saturday) has
  // '1' at the given slot.
  bool available_at(uint32_t weekday, uint32_t slot) const;
  bool alert_applies(uint32_t weekday, uint32_t slot, uint32_t first, uint32_t last) const;

 protected:
  // Frees the current tree (or hands it to attach_tree_keeping) and installs `tree` (already owned)
  // and its tag level.
  void replace_tree(xml_obj* tree);
  // The step of the base copy_for_save after the copy: top-level "dirty" values go.
  static void drop_dirty_values(xml_obj* copy);
  // The class stage of the property lookup. Either sets `handled` and answers the text (null: not
  // found; computed texts live in `scratch`), or leaves `handled` false and answers the key the base
  // stage resolves. `for_write` tells write_property from get_property. The base hands every key on.
  virtual const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const;
  // The credential uses (credential_use_bit of config/credential_users.h) whose texts every tree
  // of this kind of record gives the credential users index; none in the base.
  virtual unsigned credential_uses() const { return 0; }
  // Common subclass helper: the key without `prefix` (compared without case), or null.
  static const char* strip_prefix(const char* key, const char* prefix);

  int64_t id_;
  uint32_t type_id_;

 private:
  // Looks up the text a base-stage key names; `scratch` holds computed texts.
  const char* base_lookup(const char* key, std::string& scratch) const;

  std::atomic<int32_t> refs_{1};
  xml_obj* tree_ = nullptr;
  uint64_t tree_changes_ = 0;
  xml_ptr* keeping_ = nullptr;  // where replace_tree puts the old tree, during attach_tree_keeping
  uint32_t tag_level_ = 0;
  bool in_credential_index_ = false;
};

// One counted reference: adopts a reference (no add_ref) and releases it when it goes.
struct config_obj_unref {
  void operator()(config_obj* r) const noexcept {
    if (r) r->release();
  }
};
using config_ref = std::unique_ptr<config_obj, config_obj_unref>;
// Takes an additional reference for the holder.
inline config_ref config_ref_add(config_obj* r) {
  if (r) r->add_ref();
  return config_ref(r);
}

// A decimal id text: an optional leading "-" and nothing but digits (an empty digit run passes and
// reads as 0). read answers false for other texts and for numbers beyond 64 bits.
bool config_is_decimal_id_text(const char* text);
bool config_read_decimal_id(const char* text, int64_t& out);
// As config_read_decimal_id, but at least one digit: the form of a record's "id" and "typeid".
bool config_read_id_digits(const char* text, int64_t& out);

// ---- Object ids ----
// A new record id: high half a process-wide counter (starting at 2 plus a random step below 2^20,
// incremented before use), low half the process start time in seconds. The low half is raised above
// every id the store has loaded (config_ids_learn), so new ids never repeat stored ones from a run
// started in the same second; the random start keeps apart the ids of programs of other
// installations (or of the same one) started in the same second.
int64_t config_new_object_id();
// Records that an id exists in the store.
void config_ids_learn(int64_t id);
// For tests: restart the id state with a given start time and counter.
void config_ids_reset(uint32_t start_time, uint32_t counter = 2);
uint32_t config_ids_low_half();
