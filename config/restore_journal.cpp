/*
 * Carries a restore across a crash by keeping its state on disk, in a staging folder below the
 * store root. The staging folder is made first, then the record of folders is written before those
 * folders are made or changed, then the staged files and last the plan, whose commit decides the
 * restore. Applying the plan renames staged files into place, removes others, flushes the folders
 * and drops the staging folder. After an interruption restore_resume reads what is there: a
 * complete plan is carried forward, anything less is taken back. Both ways can be repeated, since
 * steps already done are skipped.
 */
#include "config/restore_journal.h"

#include "base/file_obj.h"
#include "base/file_replace.h"
#include "base/logger.h"
#include "base/memq.h"
#include "config/record_file.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/layer_root.h"
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// Atomic because the observer may be set while another thread runs a restore; null means that
// nobody is told.
std::atomic<restore_step_fn> step_observer{nullptr};

// The plan and the folder record lie inside the staging folder and vanish with it; the notice lies
// in the store root, so it outlives restore_stage_drop.
std::string plan_path() { return restore_staging_folder() + "\\plan"; }
std::string folders_path() { return restore_staging_folder() + "\\folders"; }
std::string notice_path() { return config_store_root() + "\\" + restore_notice_name; }

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A path below the store root as the plan keeps it: relative, without "..".
bool plain_target(const std::string& t) {
  // Tab and newline separate the fields and lines of the plan and of the folder record, so a path
  // holding one would be read back as something else.
  if (t.empty() || t.find('\n') != std::string::npos || t.find('\t') != std::string::npos) return false;
  if (t.front() == '\\' || t.front() == '/' || t.find(':') != std::string::npos) return false;
  std::string part;
  std::istringstream parts(t);
  // Parts are split at the backslash only, so a slash inside a part is refused too: it could hide
  // a "..", as in "a\x/../b". A "." part passes, and so does "a..b".
  while (std::getline(parts, part, '\\'))
    if (part == ".." || part.find('/') != std::string::npos) return false;
  return true;
}

// Expects a path that passed plain_target. A leading ".\" is cut, so ".\x.dat" and "x.dat" give
// the same text and their folder is entered once in the set of folders to flush.
std::string under_root(const std::string& t) { return config_store_root() + "\\" + (t.starts_with(".\\") ? t.substr(2) : t); }

std::string utc_text(uint64_t t) {
  const time_t when = static_cast<time_t>(t);
  std::tm utc{};
  char buf[64] = "";
  if (::gmtime_r(&when, &utc)) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return buf;
}

// True only when an "end" line was read, which restore_plan_commit writes last: a plan cut short
// counts as undecided. On false `plan` may be partly filled, so its entries must not be used.
bool read_plan(restore_plan& plan) {
  const std::string native = platform::native_path(plan_path());
  std::ifstream f(native);
  if (!f) return false;
  std::string line;
  bool ended = false;
  while (std::getline(f, line)) {
    // A line without a tab is all word and has an empty rest, which is how "end" is recognised.
    const size_t tab = line.find('\t');
    const std::string word = line.substr(0, tab);
    const std::string rest = tab == std::string::npos ? "" : line.substr(tab + 1);
    if (word == "backup") plan.backup = rest;
    else if (word == "started") plan.started = std::strtoull(rest.c_str(), nullptr, 10);
    else if (word == "put") {
      const size_t t2 = rest.find('\t');
      if (t2 == std::string::npos) return false;
      plan.puts.push_back({rest.substr(0, t2), rest.substr(t2 + 1)});
      // Staged files lie directly in the staging folder, so a staged name with a backslash makes
      // the whole plan unreadable.
      if (!plain_target(plan.puts.back().target) || plan.puts.back().staged.find('\\') != std::string::npos)
        return false;
    } else if (word == "remove") {
      if (!plain_target(rest)) return false;
      plan.removes.push_back(rest);
    } else if (word == "end") ended = true;
  }
  return ended;
}

// The recorded folders; an earlier version's staging folder has no record (nothing to take back).
bool read_folders(std::vector<restore_folder>& out) {
  std::ifstream f(platform::native_path(folders_path()));
  // Only a record that is absent counts as an empty one. A record that exists but cannot be opened
  // fails, and restore_stage_undo then touches nothing.
  if (!f) return platform::file_attributes(folders_path()) == platform::INVALID_FILE_ATTRIBUTES;
  std::string line;
  bool ended = false;
  while (std::getline(f, line)) {
    std::istringstream fields(line);
    std::string word;
    std::getline(fields, word, '\t');
    restore_folder r;
    if (word == "made") {
      r.made = true;
    } else if (word == "was") {
      std::string mode, uid, gid;
      if (!std::getline(fields, mode, '\t') || !std::getline(fields, uid, '\t') || !std::getline(fields, gid, '\t'))
        return false;
      // The mode is octal, as restore_stage_folders prints it: "755" gives 0755. The ids are
      // decimal.
      r.mode = static_cast<uint32_t>(std::strtoul(mode.c_str(), nullptr, 8));
      r.uid = static_cast<uint32_t>(std::strtoul(uid.c_str(), nullptr, 10));
      r.gid = static_cast<uint32_t>(std::strtoul(gid.c_str(), nullptr, 10));
    } else if (word == "end") {
      ended = true;
      // "end" carries no path, and the check below would refuse the empty one.
      continue;
    } else {
      return false;
    }
    // Takes the rest of the line, whatever fields came before it.
    std::getline(fields, r.path);
    if (!plain_target(r.path)) return false;
    out.push_back(std::move(r));
  }
  return ended;
}

// Whether the staging folder holds anything besides the plan (an interrupted preparation did stage).
bool holds_staged_files() {
  // The folder record counts as staged as well, so this is true from restore_stage_folders on,
  // even before the first file is staged.
  std::vector<platform::dir_entry> entries;
  if (platform::list_directory(restore_staging_folder(), entries) != 0) return false;
  for (const auto& e : entries)
    if (e.name != "plan") return true;
  return false;
}

}  // namespace

void restore_set_step_observer(restore_step_fn fn) { step_observer.store(fn); }
void restore_observe_step(const char* step, std::string_view path) {
  // Loaded once, so that an observer cleared between the test and the call cannot lead to a call
  // through null.
  if (restore_step_fn fn = step_observer.load()) fn(step, path);
}

std::string restore_staging_folder() { return config_store_root() + "\\" + restore_staging_name; }
std::string restore_staged_path(std::string_view staged) { return restore_staging_folder() + "\\" + std::string(staged); }

bool restore_stage_begin() {
  const std::string folder = restore_staging_folder();
  // A staging folder that exists belongs to a restore not finished yet; it has to be completed or
  // taken back by restore_resume before a new one begins.
  if (platform::file_attributes(folder) != platform::INVALID_FILE_ATTRIBUTES) {
    platform::set_last_error(platform::ERROR_ALREADY_EXISTS);
    return false;
  }
  const std::string native = platform::native_path(folder);
  if (native.empty()) return false;
  // The maker answers its error instead of setting it: the caller's message names it.
  if (const uint32_t rc = platform::make_private_folder(native, 0700)) {
    platform::set_last_error(rc);
    return false;
  }
  // The record of the folders the preparation makes is kept in it: a power loss must not lose it
  // while those folders stay.
  if (!platform::directory_sync(config_store_root())) {
    // The error is saved first, as removing the folder may overwrite it. The folder goes again so
    // that the next try does not stop at ERROR_ALREADY_EXISTS.
    const uint32_t rc = platform::last_error();
    platform::remove_directory(folder);
    platform::set_last_error(rc);
    return false;
  }
  return true;
}

bool restore_stage_drop() {
  const std::string folder = restore_staging_folder();
  std::vector<platform::dir_entry> entries;
  // Listing fails for a missing folder too; that is success here, while a folder that exists but
  // cannot be listed is a failure.
  if (platform::list_directory(folder, entries) != 0) return platform::file_attributes(folder) == platform::INVALID_FILE_ATTRIBUTES;
  bool all = true;
  // The plan goes last: a removal cut short stays an undecided preparation, never a decided restore
  // with files missing.
  for (const auto& e : entries)
    if (e.name != "plan" && !platform::delete_file(folder + "\\" + e.name)) all = false;
  // While a complete plan stays, restore_resume goes forward and never reads the folder record, so
  // an applied restore is not taken back. A failed deletion shows in the next step, because the
  // folder is then not empty.
  if (all) platform::delete_file(folder + "\\plan");
  if (!platform::remove_directory(folder) || !all) return false;
  // Gone for good: a staging folder that came back after a power loss would be taken for a
  // restore still to be done or taken back.
  platform::directory_sync(config_store_root());
  return true;
}

// Must be written before the first folder is made or changed, with parents ahead of their
// children, because restore_stage_undo walks the record backwards.
bool restore_stage_folders(const std::vector<restore_folder>& folders) {
  std::string text;
  for (const restore_folder& r : folders) {
    if (!plain_target(r.path)) {
      platform::set_last_error(platform::ERROR_INVALID_PARAMETER);
      return false;
    }
    char was[64];
    // Mode 0750 with owner and group 1000 for "groups" gives "was", "750", "1000", "1000" and
    // "groups", separated by tabs. The mask drops the file type bits, and restore_stage_undo
    // compares under the same mask.
    std::snprintf(was, sizeof was, "was\t%o\t%u\t%u\t", r.mode & 07777, r.uid, r.gid);
    text += (r.made ? std::string("made\t") : std::string(was)) + r.path + "\n";
  }
  text += "end\n";
  MemQ q;
  q.append(text);
  return file_replace(folders_path(), q, true) && file_replace_folder_flush(restore_staging_folder());
}

bool restore_stage_undo(std::string& why) {
  why.clear();
  std::vector<restore_folder> folders;
  if (!read_folders(folders)) {
    // Taken back blind it could remove or change what is not the preparation's: it stays.
    why = "the record " + folders_path() + " of the folders it made cannot be read";
    return false;
  }
  // Backwards, so that a made folder inside another made folder goes first and leaves its parent
  // empty for rmdir. A failure does not stop the walk: the remaining folders are still put back,
  // and `why` keeps the first cause.
  for (auto r = folders.rbegin(); r != folders.rend(); ++r) {
    const std::string native = platform::native_path(under_root(r->path));
    struct stat now {};
    // lstat does not follow a link, so a link now standing at the path is passed over and its
    // target is not changed.
    if (native.empty() || ::lstat(native.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) continue;  // not made yet
    if (r->made) {
      // A folder that holds something now keeps it.
      if (::rmdir(native.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT && why.empty())
        why = "the folder " + r->path + " could not be removed (" + std::strerror(errno) + ")";
      continue;
    }
    if ((now.st_uid != r->uid || now.st_gid != r->gid) && ::lchown(native.c_str(), r->uid, r->gid) != 0 && why.empty())
      why = "the owner of the folder " + r->path + " could not be put back (" + std::strerror(errno) + ")";
    if ((now.st_mode & 07777) != r->mode && ::chmod(native.c_str(), r->mode) != 0 && why.empty())
      why = "the mode of the folder " + r->path + " could not be put back (" + std::strerror(errno) + ")";
  }
  // The record stays with the staging folder until every folder is back, so a later run tries again.
  if (!why.empty()) return false;
  if (!restore_stage_drop()) {
    why = "the staging folder " + restore_staging_folder() + " could not be removed whole";
    return false;
  }
  return true;
}

bool restore_plan_commit(const restore_plan& plan) {
  std::string text = "backup\t";
  // The backup's name is only shown to people, so separators in it become spaces; a target path
  // holding one is refused instead, since changing it would name another file.
  for (const char c : plan.backup) text += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  text += "\nstarted\t" + std::to_string(plan.started) + "\n";
  for (const auto& p : plan.puts) {
    if (!plain_target(p.target)) {
      platform::set_last_error(platform::ERROR_INVALID_PARAMETER);
      return false;
    }
    text += "put\t" + p.staged + "\t" + p.target + "\n";
  }
  for (const std::string& r : plan.removes) {
    if (!plain_target(r)) {
      platform::set_last_error(platform::ERROR_INVALID_PARAMETER);
      return false;
    }
    text += "remove\t" + r + "\n";
  }
  text += "end\n";
  MemQ q;
  q.append(text);
  // Every staged file is on disk (file_replace flushed each); the folder's entries follow them.
  if (!platform::directory_sync(restore_staging_folder())) return false;
  // From here on the restore is decided: once the plan is in place, restore_resume completes it
  // and no longer takes it back.
  if (!file_replace(plan_path(), q, true) || !file_replace_folder_flush(restore_staging_folder())) return false;
  restore_observe_step("commit", plan_path());
  return true;
}

// May be called again after a failure, because every early return leaves the plan in place. `done`
// counts only what this call moved or removed: with 10 entries of which 7 were handled earlier, it
// ends at 3.
bool restore_plan_apply(std::string& why, size_t* done, std::string_view done_notice) {
  if (done) *done = 0;
  restore_plan plan;
  if (!read_plan(plan)) {
    why = "the restore's plan " + plan_path() + " cannot be read";
    return false;
  }
  std::set<std::string> folders;
  for (const auto& p : plan.puts) {
    const std::string staged = restore_staged_path(p.staged), target = under_root(p.target);
    // Entered before the skip below: an earlier try may have renamed the file without getting as
    // far as flushing its folder.
    folders.insert(folder_of(target));
    // A staged file no longer there was put in place by an earlier try.
    if (platform::file_attributes(staged) == platform::INVALID_FILE_ATTRIBUTES) continue;
    if (!make_dirs_for_file(target) || !platform::move_file_replace(staged, target)) {
      why = "the file " + p.target + " could not be put in place (" +
            platform::win32_error_message(platform::last_error()) + ")";
      while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
      return false;
    }
    restore_observe_step("put", target);
    if (done) ++*done;
  }
  // Removals begin only when every put is in place. A target already gone is skipped, but its
  // folder is still flushed.
  for (const std::string& r : plan.removes) {
    const std::string target = under_root(r);
    folders.insert(folder_of(target));
    if (platform::file_attributes(target) == platform::INVALID_FILE_ATTRIBUTES) continue;
    if (!platform::delete_file(target)) {
      why = "the file " + r + " could not be removed (" + platform::win32_error_message(platform::last_error()) + ")";
      while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
      return false;
    }
    restore_observe_step("remove", target);
    if (done) ++*done;
  }
  // The plan goes only once every renamed and removed entry is on disk: a folder that cannot be
  // flushed keeps it, and the next try flushes it again. The folders above them too, up to the
  // store root: a folder the preparation (or make_dirs_for_file) made is an entry of its parent;
  // and the staging folder, whose files were renamed out.
  const std::string root = config_store_root();
  // Walks a copy, since the loop adds to the set. With the root "D:\cfg", the folder "D:\cfg\a\b"
  // adds "D:\cfg\a" and then "D:\cfg", where the length test ends the climb.
  for (const std::string& folder : std::set<std::string>(folders))
    for (std::string up = folder; up.size() > root.size() && up.find('\\') != std::string::npos;) {
      up = folder_of(up);
      folders.insert(up);
    }
  folders.insert(root);
  folders.insert(restore_staging_folder());
  for (const std::string& folder : folders) {
    if (platform::file_attributes(folder) == platform::INVALID_FILE_ATTRIBUTES) continue;
    if (!platform::directory_sync(folder)) {
      why = "the folder " + folder + " could not be flushed to disk (" +
            platform::win32_error_message(platform::last_error()) + ")";
      while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
      return false;
    }
  }
  restore_observe_step("done", plan_path());
  // Written while the plan still exists, so an interruption before this point leads to another run
  // and not to a finished restore without a notice. A failed write is only logged, as the files
  // are already in place.
  if (!done_notice.empty()) {
    MemQ q;
    q.append(std::string(done_notice) + "\n");
    if (!file_replace(notice_path(), q, false))
      service_logger()->warn("the restore notice {} could not be written", notice_path());
  }
  if (!restore_stage_drop())
    service_logger()->warn("the restore's staging folder {} could not be removed whole", restore_staging_folder());
  return true;
}

// Answers `nothing` when there is no staging folder, or when one without staged content was
// dropped; neither writes a notice. Every other result leaves its text in `what` and in the notice
// file.
restore_resumed restore_resume(std::string_view by, bool told_later, std::string& what) {
  what.clear();
  const std::string folder = restore_staging_folder();
  if (platform::file_attributes(folder) == platform::INVALID_FILE_ATTRIBUTES) return restore_resumed::nothing;
  restore_plan plan;
  const bool decided = read_plan(plan);
  const std::string of = plan.backup.empty() ? "a restore" : "the restore of " + plan.backup;
  const std::string begun = plan.started ? " (begun " + utc_text(plan.started) + ")" : "";
  restore_resumed result;
  if (decided) {
    std::string why;
    size_t n = 0;
    if (restore_plan_apply(why, &n)) {
      result = restore_resumed::completed;
      what = "The last restore of a backup was interrupted after it had begun to replace files: " + std::string(by) +
             " completed " + of + begun + " (its remaining " + std::to_string(n) + " files put in place or removed), "
             "so the installation holds the backup's configuration." +
             (told_later ? " Run kxrestore again to check it; this notice stays until then." : "");
    } else {
      result = restore_resumed::failed;
      what = "The last restore of a backup was interrupted after it had begun to replace files, and " +
             std::string(by) + " could not complete " + of + begun + ": " + why +
             ". The installation holds part of the backup's configuration: free the cause and run kxrestore again, "
             "which completes it.";
    }
  } else {
    // Asked before the undo, which empties the folder.
    const bool staged = holds_staged_files();
    std::string why;
    const bool dropped = restore_stage_undo(why);
    // If the undo failed, it is reported even when nothing was staged, because the staging folder
    // then still blocks restore_stage_begin.
    if (!staged && dropped) return restore_resumed::nothing;
    result = restore_resumed::undone;
    what = !dropped ? "The last restore of a backup was interrupted before it replaced any file; " + std::string(by) +
                          " could not take back all it had prepared in " + folder + " (" + why +
                          "), which replaces no file. The installation holds its configuration from before." +
                          std::string(told_later ? " Run kxrestore again to restore the backup; this notice stays "
                                                   "until then."
                                                 : "")
                    : "The last restore of a backup was interrupted before it replaced any file: " + std::string(by) +
           " took back the files and folders it had prepared, and the installation holds its configuration from before; nothing "
           "of the backup was restored." +
           std::string(told_later ? " Run kxrestore again to restore the backup; this notice stays until then." : "");
  }
  MemQ q;
  q.append(what + "\n");
  if (!file_replace(notice_path(), q, false))
    service_logger()->warn("the restore notice {} could not be written", notice_path());
  return result;
}

// Reads the first line only, so a notice has to be a single line. A missing file gives an empty
// string, which means no notice.
std::string restore_notice_read() {
  std::ifstream f(platform::native_path(notice_path()));
  std::string line;
  std::getline(f, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

void restore_notice_remove() { platform::delete_file(notice_path()); }

namespace {
// Filled by restore_journal_startup without a lock, so that has to finish before other threads
// read the text.
std::string& start_notice() {
  static std::string text;
  return text;
}
}  // namespace

// Only a decided restore that could not be completed answers false, since the store then holds a
// mix of old and new files. An undone preparation replaced no file, so it answers true even if the
// undo was incomplete.
bool restore_journal_startup(std::string& why) {
  std::string what;
  const restore_resumed r = restore_resume("the monitoring service's start", true, what);
  if (r == restore_resumed::failed) {
    why = what;
    service_logger()->error("{}", what);
    return false;
  }
  // Read from the file whatever the result was, so a notice left by an earlier run is shown again
  // at each start until it is removed.
  start_notice() = restore_notice_read();
  if (!start_notice().empty()) service_logger()->warn("restore: {}", start_notice());
  return true;
}

// The text as it was at the start: restore_notice_remove deletes the file but does not clear this
// copy.
const std::string& restore_start_notice() { return start_notice(); }
