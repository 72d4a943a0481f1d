// The journal that makes a restore whole or nothing. The restore tool first writes every new file
// into the staging folder .\restoring (0700, below the store root, on the file system of the
// installation), then the plan "plan" (whole: temporary file, rename, flushed) naming each staged
// file's place and each file to remove. Until the plan exists nothing of the installation has
// changed; once it exists the restore is decided, and its steps (renames and removals, each one
// that is done already passed over) are completed by whichever comes first: the restore tool
// itself, the restore tool's next start, or the monitoring service's next start. A staging folder
// without a plan is an interrupted preparation: it is removed and the installation stays as it was.
// The folders the preparation makes below the store root, or gives to the service's account, are
// recorded in the staging folder's "folders" (whole, flushed) before the first of them changes, so
// whoever removes an interrupted preparation takes them back too: a folder it made goes when it is
// empty, one that was there gets its mode and owner back.
//
// Whoever finds an interrupted restore writes what it did into the notice file .\restore.notice
// (one sentence), which the service logs at every start and shows on the sign-in page until the
// restore tool has run again (the tool shows it and removes it).
//
// Paths in the designed form, below the store root (record_file.h). No locking: the restore tool
// runs with the service stopped and holds the service's instance lock; the service runs this at
// its start before it reads its configuration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* restore_staging_name = "restoring";
inline constexpr const char* restore_notice_name = "restore.notice";

struct restore_plan {
  std::string backup;     // the backup file as the user named it
  uint64_t started = 0;   // seconds since 1970
  struct put {
    std::string staged;   // file name in the staging folder
    std::string target;   // designed path below the store root
  };
  std::vector<put> puts;
  std::vector<std::string> removes;  // designed paths; never the target of a put
};

// A folder the preparation makes, or changes the mode and owner of.
struct restore_folder {
  std::string path;  // designed path below the store root
  bool made = false;  // else it was there, with:
  uint32_t mode = 0, uid = 0, gid = 0;
};

// The staging folder (designed path).
std::string restore_staging_folder();
// The designed path of a staged file.
std::string restore_staged_path(std::string_view staged);

// Makes an empty staging folder (0700) and flushes its entry. False with last_error when it cannot be
// made or flushed, or an earlier one is still there (resume it first).
bool restore_stage_begin();
// Removes the staging folder and all in it (an abandoned preparation), then flushes the store root.
// False when something stays.
bool restore_stage_drop();
// Records the folders the preparation is about to make or change (parents before their children),
// in a staging folder made by restore_stage_begin. False with last_error when not written whole:
// nothing may be changed then.
bool restore_stage_folders(const std::vector<restore_folder>& folders);
// Takes back an abandoned preparation: the recorded folders (innermost first; a made folder only
// when empty, so nothing found in it is lost), then the staging folder (restore_stage_drop). False
// when a folder or the staging folder stays as the preparation left it; `why` then names it.
bool restore_stage_undo(std::string& why);
// Writes the plan: from here on the restore is decided. False (the installation unchanged, the
// staged files still there) when the plan cannot be written whole.
bool restore_plan_commit(const restore_plan& plan);

// Carries out a committed plan, flushes the folders it changed (with those above them up to the
// store root, and the staging folder) and removes the staging folder.
// False, with `why`, when a step or a flush fails: the plan stays for the next try; `done` (may be
// null) counts the steps done (this call). A `done_notice` is written into the notice file once
// every step is on disk, before the staging folder goes: a restore tool that ends before it said
// the restore was done leaves it said (the tool removes it when it goes on to say so).
bool restore_plan_apply(std::string& why, size_t* done = nullptr, std::string_view done_notice = {});

enum class restore_resumed { nothing, completed, undone, failed };

// Finds an interrupted restore and completes or removes it (above). `what` says in one sentence
// what was found and done (empty for nothing); `by` names the finder in it ("kxrestore", "the
// monitoring service's start"); `told_later` adds that kxrestore is to run again (the notice
// outlives this run). With a result other than nothing, the sentence is also written into the
// notice file.
restore_resumed restore_resume(std::string_view by, bool told_later, std::string& what);

// The notice file's sentence ("" when there is none), and its removal.
std::string restore_notice_read();
void restore_notice_remove();

// The service's start: resumes an interrupted restore and keeps the notice's sentence for the
// sign-in page (restore_start_notice). False when a decided restore could not be completed: the
// installation holds part of the backup, and `why` says so (the service does not start on it).
bool restore_journal_startup(std::string& why);
const std::string& restore_start_notice();

// For tests: called at each step that decides what a crash leaves ("folder" per folder made or
// changed, "stage" per staged file,
// "commit", "put" and "remove" per step of the plan, "done"); null removes it.
using restore_step_fn = void (*)(const char* step, std::string_view path);
void restore_set_step_observer(restore_step_fn fn);
void restore_observe_step(const char* step, std::string_view path);
