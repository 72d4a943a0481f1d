// Object definitions applied to the configuration store: the appliers that create (or, with
// overwrite, replace) a record from a definition, and the edits that change an existing one.
//
// A definition is an element shaped like a stored record ("typeid", "id", "parentid", the member
// lists ...); the appliers work on a pruned copy and pass everything they do not read through to
// the record. Member lists are taken from a definition only on import; an edit never changes them.
// A new or replaced record whose "parentid" is 0 (a container: the root group), names nothing or a
// SmartGroup goes among the orphaned objects, as the next start would put it.
// Each operation holds the store's write lock from its first lookup to its last file write (with a
// soap_batched_writes open, to its last change in memory).
// Results of the appliers: the record's id, or soap_apply_* error codes below. A record that is
// refused or cannot be written never reaches its registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct xml_obj;
class kx6_user_obj;

// The longest name ("nv/ui/name") a definition may give; a longer one is refused.
inline constexpr size_t soap_name_max_bytes = 1024;

enum : int64_t {
  soap_apply_refused = -1,         // wrong type, missing profile, refused definition, file not written
  soap_apply_not_written = -2,     // monitor overwrite whose file could not be written
  soap_apply_foreign_id = -3,      // overwrite of an id held by a record of another kind
  soap_apply_root_group = -4,      // a container with the root group's type id
  soap_apply_restricted = -6,      // external-process type without the "users" view right
};

// Why an add or edit of an external-process kind is refused to a caller without the "users" view
// right (the refusal soap_take_refusal gives).
const char* soap_restricted_words();

// The definition's "id" receives the id of a newly made record. The credentials a monitor, an alert
// action, a maintenance window's actions or a report names are kept only where `caller` may use
// them (its own or shared ones), else the record's stored ones, as the pages keep them. Tags other
// than the record's own (none for a new one) need the caller's right to change attributes in the
// kind's area, and a report's template one the caller may see (report_template_allowed); else the
// call is refused for that right. An import is held to neither.
int64_t soap_apply_monitor(xml_obj* def, const kx6_user_obj* caller, bool overwrite);
int64_t soap_apply_group(xml_obj* def, bool overwrite, bool import, const kx6_user_obj* caller = nullptr);
int64_t soap_apply_alert(xml_obj* def, const kx6_user_obj* caller, int64_t profile_id, bool overwrite);
int64_t soap_apply_profile(xml_obj* def, bool overwrite, bool import, const kx6_user_obj* caller = nullptr);
int64_t soap_apply_maintenance(xml_obj* def, const kx6_user_obj* caller, bool overwrite, bool import);
int64_t soap_apply_report(xml_obj* def, const kx6_user_obj* caller, bool overwrite, bool import);
// Report templates: an id in use is always replaced.
int64_t soap_apply_object_import(xml_obj* def);

bool soap_edit_monitor(const xml_obj* def, const kx6_user_obj* caller);
bool soap_edit_group(const xml_obj* def, const kx6_user_obj* caller = nullptr);
bool soap_edit_alert(const xml_obj* def, const kx6_user_obj* caller);
bool soap_edit_profile(const xml_obj* def, const kx6_user_obj* caller = nullptr);
bool soap_edit_maintenance(const xml_obj* def, const kx6_user_obj* caller);
bool soap_edit_report(const xml_obj* def, const kx6_user_obj* caller);

// A refused add or edit says why, and a record file that could not be written its error, through
// soap_take_refusal and soap_take_write_error (soap_records.h). A record whose file could not be
// written keeps its former settings.
// The appliers' files of a run of many calls (an import), written together: while one is open on a
// thread, the appliers of that thread change the records under the write lock as ever, but hand
// the records' files (and those of the containers and profiles they join) to it instead of waiting
// for the disk under the lock. finish() writes them outside the lock (config_record_batch: one flush
// of the file system for all); a record whose own file could not be written is then put back under
// the lock, so what runs stays what the files hold: a replaced one gets its former settings and
// place (unless it was changed again since), a new one leaves the configuration again. Until
// finish(), an applier's positive result is provisional. Containers, whose member lists and places
// change other records, are still written at once. One per thread, used by that thread only; the
// destructor finishes what is left.
class soap_batched_writes {
 public:
  soap_batched_writes();
  ~soap_batched_writes();
  soap_batched_writes(const soap_batched_writes&) = delete;
  soap_batched_writes& operator=(const soap_batched_writes&) = delete;

  // The applier calls waiting for their file: each one that gave a provisional id adds one.
  size_t waiting() const;
  struct outcome {
    int64_t result;  // the id; soap_apply_refused, or for a replaced monitor soap_apply_not_written
    uint32_t error;  // the Windows error of the file that could not be written, else 0
  };
  // Writes every file handed over; answers one outcome per waiting call, in the order of the calls.
  std::vector<outcome> finish();

  struct state;

 private:
  std::unique_ptr<state> state_;
};
