// Monitor recommendations for a scanned device: from the "entry" elements a device scan left in a
// caller's tree, proposes monitors (as tactic strings), pre-checks those of the best-ranked tactic
// and of the tactic chosen before, marks monitors that already exist, and keeps the user's wanted /
// not-wanted lists in the tree's "addserver" element so a rescan proposes the same choice again.
//
// Every caller holds the configuration store's write lock; the trees belong to the caller.
#pragma once

#include <cstdint>
#include <string>

#include "base/hashtable.h"
#include "base/xml.h"

// A set of tactic strings (the existing set), or a map from a tactic string to the scan node that
// describes the monitor (the tactic index). Keys are owned copies compared with their letter case.
class monrec_table {
 public:
  monrec_table() = default;
  monrec_table(const monrec_table&) = delete;
  monrec_table& operator=(const monrec_table&) = delete;
  // False when the key is already held (the first node stays).
  bool add(const std::string& key, xml_obj* node = nullptr);
  bool has(const std::string& key) { return find(key) != nullptr; }
  // The entry's node, or null when the key is absent (or was added without a node).
  xml_obj* node(const std::string& key);
  uint32_t size() const { return table_.count; }
  void clear() { table_.Clear(); }

 private:
  HashtableEntry* find(const std::string& key) { return table_.Find(key.c_str(), int32_t(key.size())); }
  HashcodeProvider32crc provider_;
  HashcodeCompareString comparer_;
  HashDisccardStringKey discard_;
  Hashtable table_{&provider_, &comparer_, &discard_};
};

// The tactic string of a monitor of scan node name `kind` ("memoryscan", "set", "PING", "TCP", ...;
// letter case ignored) found by `tactic` (may be null) at `instance` (its "handle", or its "port"
// for TCP/UDP). Empty when kind is null; a TCP/UDP instance without a port gives "".
std::string monrec_tactic_string(const xml_obj* instance, const char* kind, const char* tactic);

// Adds the tactic strings of the store's monitors that belong to `address` to `existing`; false
// when an argument is missing.
bool monrec_existing_tactics(const char* address, monrec_table* existing);

// Proposes the instances of one resource kind (scan node name N, or "services/set") below `scan`;
// answers the number checked, 0 when an argument is missing.
int monrec_recommend_instances(const char* name, xml_obj* tree, const xml_obj* scan, monrec_table* existing,
                               const xml_obj* settings);

// Recommend modes of the fixed kinds: PING, Exchange/Windows, SQL Server and port monitors. `path`
// names the scan entries ("event/results/entry", "/entry"). Answer the number checked.
int monrec_kind_ping(xml_obj* tree, const char* path, monrec_table* existing, const xml_obj* settings);
int monrec_kind_windows(xml_obj* tree, const char* path, monrec_table* existing, const xml_obj* settings);
int monrec_kind_sqlserver(xml_obj* tree, const char* path, monrec_table* existing, const xml_obj* settings);
int monrec_kind_basic(xml_obj* tree, const char* path, monrec_table* existing, const xml_obj* settings);

// All recommendations of the device described by `device` ("ip", "names/name") in `tree`; the
// number of monitors checked. Without settings, a copy of the stored discovery settings is used.
int monrec_choose_instances(const xml_obj* device, xml_obj* tree, const char* path, void* wizard,
                            const xml_obj* settings);

// Fills `index` (cleared first) from the entries of `results` and writes "tactic" and "type" into
// each indexed instance. Services are indexed only for the chosen tactic unless `all_services`.
bool monrec_write_recommendations(xml_obj* results, const xml_obj* tactics, monrec_table* index, bool all_services);

// Updates "addserver/wantedlist" from the current "checked" values.
bool monrec_read_choices(xml_obj* tree);

// Removes "addserver/checkedmonitors" and answers the "checked" values to restore (caller owns it).
xml_ptr monrec_wanted_set(xml_obj* tree);

// The results node of `path` in `tree`: the parent of the first node the path finds; null if none.
xml_obj* monrec_results_node(xml_obj* tree, const char* path);

// Adds the services of a scan that the catalogue ("nv/services") does not know yet, each as
// "u" + (largest number + 1) without its first "status". `node` is a services result (its
// "services/set" with `path`, else its own children are the candidates). Without settings the stored
// discovery settings are copied; with `save` the settings become the stored record's and are written.
void monrec_apply_service_instances(const xml_obj* node, bool path, xml_obj* settings, bool save);
