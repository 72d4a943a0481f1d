// What the resource monitors (memory, CPU, bandwidth, fan, drive space, battery, temperature ...)
// share: their SNMP settings and session set-up, the outcome maps, the conversion of SNMP values to
// numbers, the walk of table columns into a keyed row table, the instance list written into the
// candidates of a lister, the list-instances (re-test) entry and the monitors' state files.
//
// Everything here lives for one call: a session owns its request and socket, a row table its rows.
// No shared state beyond the resend schedule of probe_support.h. Thread-safe as long as each call
// has its own objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hashtable.h"
#include "base/qpc_stopwatch.h"
#include "base/socket.h"
#include "base/typed_value.h"
#include "base/xml.h"
#include "clients/snmp_request.h"
#include "config/monitor_result.h"

// Result codes of the resource monitors beyond probe_support.h's.
enum mon_resource_code : int32_t {
  MON_INCOMPREHENSIBLE = 109,
  MON_PATTERN_MISSING = 111,
  MON_NO_RESPONSE = 138,
  MON_NO_STATE = 139,
  MON_NOT_FOUND = 183,
};

// Metric ids of the resource monitors.
enum mon_resource_metric : int32_t {
  MON_METRIC_WIN_ERROR = 9,
  MON_METRIC_CPU_LOAD = 20,
  MON_METRIC_MEM_FREE_MB = 23,
  MON_METRIC_MEM_FREE_PERCENT = 24,
};

// The SNMP settings of a resource monitor, with their defaults ("161", "1", "public", 0).
struct mon_snmp_settings {
  std::string addr;  // empty when missing
  uint16_t port = 161;
  std::string version = "1";
  std::string community = "public";
  int64_t v3_credential = 0;
};
mon_snmp_settings mon_read_snmp_settings(const xml_obj* settings);

// Client status of snmp_query / snmp_walk -> result code (0 go on). `snmp_result_to_code` is the
// same table under the other name the monitors use.
int32_t snmp_status_to_result(int status);
inline int32_t snmp_result_to_code(int status) { return snmp_status_to_result(status); }
// Credential open / read status -> result code (0 usable).
int32_t cred_status_to_result(int status);

// An SNMP typed value as a number by its kind (integers, double); 0 for every other kind.
double mon_tv_to_double(const typed_value& v);
// Whether the kind converts (integers and double).
inline bool mon_tv_is_number(const typed_value& v) { return typed_value_is_number(v.type); }

// One SNMP conversation of a probe or lister: the request (version and community set, version
// applied) and the UDP socket.
struct mon_snmp_session {
  std::unique_ptr<snmp_request> request;
  std::unique_ptr<wsUdp> socket;
};

// The probes' resend list (probe_support's schedule) or the listers' (its first four waits).
enum class mon_resend { probe, lister };

// A refused version text ("2c"): a failure whose result code is 0.
inline constexpr int32_t MON_VERSION_REFUSED = -1;
// The result code a failure writes (MON_VERSION_REFUSED writes 0).
inline int32_t mon_written_code(int32_t code) { return code == MON_VERSION_REFUSED ? 0 : code; }

// Creates the request and applies the version, then opens the socket with the deadline now plus
// budget seconds. 0 on success; else the result code: the answer of snmp_request_apply_version
// when it is not 1 (341, 106, MON_VERSION_REFUSED for an unknown version text), 103 or 102 for no
// socket.
int32_t mon_snmp_open(const mon_snmp_settings& s, int32_t budget, mon_resend waits, mon_snmp_session& out);
// A fresh request on the session's settings (for a lister's next candidate); the same answers.
int32_t mon_snmp_new_request(const mon_snmp_settings& s, mon_snmp_session& session);

// One GET of the OIDs, in order; the values (converted by kind) in values. 0 or the result code:
// the client status mapped; `missing` when an OID's slot is unanswered or holds no number; 101
// when a handle makes no OID (characters other than digits and dots).
int32_t mon_snmp_get_numbers(mon_snmp_session& session, const std::vector<std::string>& oids,
                             std::vector<double>& values, int32_t missing);

// A row of a keyed table: per column a number, or a text (bytes in the request's pool).
struct mon_resource_row {
  static constexpr int columns = 8;
  double number[columns] = {};
  std::string_view text[columns];
  bool seen[columns] = {};
};

// Text keys, equal when the same pointer or both present and equal ignoring case.
class kx_mon_resource_enum_compare : public HashtableComparer {
 public:
  bool equals(const void* stored_key, const void* key) const override;
  bool same_value(const void*, const void*) const override { return false; }
};
// Keys point into the request's OID texts and are left alone; values are rows and are deleted.
class kx_mon_resource_enum_discard : public HashtableDiscard {
 public:
  void discard_key(void*) override {}
  void discard_value(void* value) override;
};

// A column of a walk: its OID (no index) and whether it takes text (byte strings and OIDs) or numbers.
struct mon_walk_column {
  const char* oid;
  bool text;
};

// The rows of one walk, keyed by the index text after the column OID (".1", ".6.95.84"). Rows stay
// valid while the table and the session's request live. The table's order is the order in which
// the walk first met each key.
class mon_row_table {
 public:
  mon_row_table();
  ~mon_row_table();
  mon_row_table(const mon_row_table&) = delete;
  mon_row_table& operator=(const mon_row_table&) = delete;

  // The row of the key, created (zeroed) when new; null when it cannot be kept.
  mon_resource_row* row(const char* key);
  mon_resource_row* find(const char* key);
  bool remove(const char* key);
  uint32_t size() const { return table_.count; }
  // Every {key, row} in table order.
  std::vector<std::pair<const char*, mon_resource_row*>> rows();

 private:
  std::vector<const char*> order_;
  kx_mon_resource_enum_compare compare_;
  kx_mon_resource_enum_discard discard_;
  Hashtable table_;
};

// Walks the columns side by side and stores every answered variable below a column into its row
// (values of a kind the column does not take are skipped). 0, or the mapped client status; 118 when
// the walk found nothing at all. `found` answers how many variables landed below a column.
int32_t mon_snmp_walk_rows(mon_snmp_session& session, const std::vector<mon_walk_column>& columns,
                           mon_row_table& table, uint32_t* found = nullptr);

// The host-resources storage table (hrStorageEntry) of the memory and drive space monitors.
inline constexpr const char* mon_hr_storage_type = "1.3.6.1.2.1.25.2.3.1.2";
inline constexpr const char* mon_hr_storage_descr = "1.3.6.1.2.1.25.2.3.1.3";
inline constexpr const char* mon_hr_storage_units = "1.3.6.1.2.1.25.2.3.1.4";
inline constexpr const char* mon_hr_storage_size = "1.3.6.1.2.1.25.2.3.1.5";
inline constexpr const char* mon_hr_storage_used = "1.3.6.1.2.1.25.2.3.1.6";
// Its rows with the columns 0 type, 1 description, 2 allocation units, 3 size, 4 used (as
// mon_snmp_walk_rows answers).
int32_t mon_walk_host_storage(mon_snmp_session& session, mon_row_table& table);

// ---- Instance lists ---------------------------------------------------------------------------

// "errorcode" ("%d") and "errortext" (the code's text) of a failed candidate (mon_written_code).
void mon_candidate_error(xml_obj* candidate, int32_t code);
// Whether the candidate holds an "errorcode" value.
bool mon_candidate_failed(const xml_obj* candidate);
// "errortext" "Unknown communication type", "errorcode" empty.
void mon_candidate_unknown_tactic(xml_obj* candidate);
void mon_candidate_weight(xml_obj* candidate, int weight);

// The candidate's "instances" element (created); adds one instance child named "u<n>" with
// "handle", "desc" ("no description" when empty) and "selected" "true" when the handle equals the
// candidate's "currval" ignoring case. Answers the instance for the monitor's own values.
xml_obj* mon_instances_of(xml_obj* candidate);
xml_obj* mon_add_instance(xml_obj* instances, const xml_obj* candidate, int n, const std::string& handle,
                          const std::string& desc);
// Sorts the instance children by "desc", ignoring case, ascending.
void mon_sort_instances(xml_obj* instances);
// Sorts the candidates of a list by "weight" as integers, ascending.
void mon_sort_candidates(xml_obj* list);

// Calls `visit` for every candidate of a listing that names a tactic, in order.
void mon_each_candidate(xml_obj* list, const std::function<void(xml_obj* candidate, const char* tactic)>& visit);
// Whether a candidate's tactic is `name`, ignoring case (false for none).
bool mon_tactic_is(const char* tactic, const char* name);
// One tactic of a listing: its name, its weight, and what lists its instances into a candidate.
struct mon_listing_tactic {
  const char* name;
  int weight;
  void (*list)(const xml_obj* settings, int32_t budget, xml_obj* candidate);
};
// The candidates of a listing, each by its tactic: listed, weighted (its weight, plus 10 when the
// candidate failed) and then sorted; an unknown tactic is marked and weighted `unknown_weight`,
// a candidate without a tactic left alone. `listed` (may be null) runs after a tactic listed.
void mon_list_by_tactic(const xml_obj* settings, int32_t budget, xml_obj* list,
                        std::span<const mon_listing_tactic> tactics, int unknown_weight,
                        void (*listed)(xml_obj* candidate, bool failed) = nullptr);
// "%.2f" / "%.0f" texts.
std::string mon_format2(double v);
std::string mon_format0(double v);

// The list-instances (re-test) entry: a new root in out with "set"/"u0" holding "tactic" (the
// monitor's "nv/tactic", else default_tactic) and "currval" ("nv/instance/handle" when set), then
// lister(settings, budget, set).
using mon_lister = void (*)(const xml_obj* settings, int32_t budget, xml_obj* list);
void mon_list_instances_entry(const xml_obj* settings, int32_t budget, xml_ptr& out, const char* default_tactic,
                              mon_lister lister);

// ---- State files ----------------------------------------------------------------------------------

// The state file of one monitor (config/state_file.h: ".\state\<id>.state", replaced whole on
// write). Invalid for id 0.
class mon_state_file {
 public:
  explicit mon_state_file(int64_t id) : id_(id) {}
  bool valid() const { return id_ != 0; }
  int64_t id() const { return id_; }
  // The whole text; empty when the file does not exist yet. False when it cannot be read.
  bool read(std::string& text) const;
  // Replaces the content; false (old content kept) when it cannot be written.
  bool write(std::string_view text) const;

 private:
  int64_t id_;
};
// The file of the monitor whose "id" the tree holds (a 64-bit integer; 0 when missing).
mon_state_file mon_open_state_file(const xml_obj* settings);
mon_state_file mon_open_state_file_by_id(int64_t id);
