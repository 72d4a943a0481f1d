// Start-up load of the configuration store: one loader per folder below .\config, the records that
// must always exist, the cross-checks that resolve id lists into member collections, the users
// reload of the scheduler's background thread and the start-up re-ordering of monitors.
//
// Every loader reads each "*.x" file of its folder in name order (so duplicates resolve the same way
// everywhere), checks it, builds the record through the factory, lets it take the tree and puts it
// into its registry. A bad file (unreadable, corrupt, wrong kind, misnamed, duplicate, refused) is
// skipped with one line in the load message queue (null: nothing is reported); the rest of the
// folder still loads. Every id read from a file is learnt by the id state (config_ids_learn), so new
// ids never repeat stored ones.
//
// Threads: the loaders and cross-checks run on the start-up thread before any other thread uses the
// store and take no lock; config_reload_users runs with the configuration write lock held by its
// caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class MemQ;
class config_obj;
struct xml_obj;

// Object ids of the one root group (3899998) and the one root report (3899983); 0 until found or
// created.
std::atomic<int64_t>& cfg_root_group_id();
std::atomic<int64_t>& cfg_root_report_id();

// ---- Load messages ----
// "[<now>] config file[<path>]: <message><line end>"
void config_load_file_message(MemQ* queue, const std::string& path, const char* message, const char* line_end);
// While on (the start-up load of config_load_store), each record file a folder loader leaves out is
// also logged at warning level: as a service the queue goes to the runtime log, which the next start
// empties. Off for the other loads (the runners', the users reload).
void config_load_log_left_out(bool on);
// "[<now>] <text>" (the text carries its own line end).
void config_load_line(MemQ* queue, const std::string& text);

// ---- Writes of the start-up load ----
// Writes `tree` as the record file of object `id` (config_write_object_file, the tree not freed),
// or the save copy of `record`. When that fails the queue gets "[<now>] config file[<path>]:
// <what>could not be written - <system error text><line end>", so a full disk is on record and the
// next start, finding no file, makes the record again. Answers whether the file was written.
bool config_load_write(MemQ* queue, xml_obj* tree, int64_t id, const char* what = "", const char* line_end = "\n");
bool config_load_write_copy(MemQ* queue, config_obj* record, const char* what = "", const char* line_end = "\n");
// The line of a failed write of `path` with the Windows error `error` (0: a write fault).
void config_load_write_failed(MemQ* queue, const std::string& path, uint32_t error, const char* what = "",
                              const char* line_end = "\n");

// ---- Folder loaders (each answers true; none fails as a whole) ----
bool config_load_users(MemQ* queue);
bool config_reload_users(MemQ* queue);
bool config_load_credentials(MemQ* queue);
// A credential or account file the last load of its folder could not take (damaged, unreadable, or
// not the record its name says): its path and the loader's reason. Each is also said once in the
// service log, and the credentials and users lists name them, so none goes missing without a word.
// Any thread.
struct config_unusable_file {
  std::string path;
  std::string why;
};
std::vector<config_unusable_file> config_unusable_credentials();
// The accounts' (a reload keeps naming a file it still cannot take, without logging it again).
std::vector<config_unusable_file> config_unusable_accounts();
bool config_load_maintenance(MemQ* queue);
bool config_load_filters(MemQ* queue);
bool config_load_monitors(MemQ* queue);
bool config_load_groups(MemQ* queue);
bool config_load_alerts(MemQ* queue);
bool config_load_reports(MemQ* queue);
bool config_load_report_templates(MemQ* queue);
bool config_load_monitor_templates(MemQ* queue);
bool config_load_dashboards(MemQ* queue);

// ---- Cross-checks (after the hierarchy is linked; maintenance, then profiles, then reports) ----
bool config_check_maintenance(MemQ* queue);
bool config_check_profiles(MemQ* queue);
bool config_check_reports(MemQ* queue);

// Re-orders cfg_monitors so that service and drive-space monitors of one target are spread over the
// start order (run before the scheduler starts, when "monitoring.loader.disperse" is 1 or more).
void config_index_monitors_by_target();

// The whole start-up load in its fixed order: config_store_init, the folder loaders, the hierarchy
// link, the cross-checks and, when a previous build was recorded and the store has not been
// upgraded yet, the settings upgrade. `previous_build` (may be null) receives the build the previous
// run recorded. Runs once per process.
void config_load_store(MemQ* queue, uint32_t* previous_build);

// The alert action's profile id: the record's own field once the alert record class keeps it, else
// the tree's "parentid" (0 when missing).
int64_t config_alert_parent_id(config_obj* alert);
void config_alert_set_parent_id(config_obj* alert, int64_t profile_id);

// For tests: empties every registry and the singletons and clears the root ids.
void config_store_reset_for_tests();
