// Whole-file replacement: a file is written as a new file beside the old one, flushed to disk and
// renamed over it, so a reader sees either the old or the new bytes and a failed write leaves the
// old file as it was.
//
// The temporary file is named "~<stem>-<pid>-<n>" in the target's folder (platform/temp_files.h: no
// loader takes such a name, and the next start removes one a crash left); it is removed when
// anything fails. Stateless; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

class MemQ;

// Replaces the file at `path` (designed form) by `head` followed by `bytes`. A private file is created
// with mode 0600 before any byte is written. False, with last_error set, when the new file cannot be
// made, written, flushed or renamed, or its folder not flushed after the rename (the new file may
// then be in place, but a power loss can bring the old one back).
bool file_replace(std::string_view path, const MemQ& bytes, bool private_file,
                  std::span<const uint8_t> head = {});

// The two steps of file_replace, for a writer of many files that flushes their folders once at the
// end (platform::directory_sync) instead of once per file. The first makes, writes and flushes the
// new file and names it in `temp`; the second renames it over `path`. Each removes the new file
// when it fails (false, last_error set).
bool file_replace_prepare(std::string_view path, const MemQ& bytes, bool private_file,
                          std::span<const uint8_t> head, std::string& temp);
bool file_replace_commit(const std::string& temp, std::string_view path);

// file_replace_prepare split in two, for a writer of many files that lets the disk take them
// together instead of waiting for each in turn: write makes and writes the new file (its bytes in
// the page cache only) and leaves it open; flush waits until its bytes are on disk and closes it. Only a flushed file may be committed. Each removes the new file when it fails (false,
// last_error set); abandon removes one that is not wanted after all.
struct file_replace_pending {
  std::string temp;  // the new file
  int fd = -1;       // open between write and flush
};
bool file_replace_write(std::string_view path, const MemQ& bytes, bool private_file, std::span<const uint8_t> head,
                        file_replace_pending& out);
bool file_replace_flush(file_replace_pending& pending);
void file_replace_abandon(file_replace_pending& pending);
// file_replace_commit that leaves the old file's removal to the caller: the flushed new file and the
// file at `path` swap names in one step, so the old file, when there was one, is left under the new
// file's temporary name (`old_left` set) for the caller to delete afterwards. A rename over a file
// frees the old file's space with its folder locked, which on some disks takes long; deleting the
// old files afterwards, several at once, frees them side by side. Where nothing is at `path`, or the
// file system cannot swap, it renames as file_replace_commit does.
bool file_replace_swap(const std::string& temp, std::string_view path, bool& old_left);

// Spare files: the old files a batch swapped out (now under temporary names, no record's file) are
// handed to keep_spare instead of being deleted, and the next file_replace_write in the same folder
// for a file of the same privacy overwrites one (cut to its new length) instead of making a new
// file: a mass change made again soon after (a switch and its undo) then neither creates nor
// deletes a file, each of which waits for the folder's lock. A spare not taken within the keep
// time (10 s) is deleted by a background thread, which keeps at most 20,000 spares; a spare a crash
// leaves is a temporary file like any other, removed at the next start. A spare is only ever a file
// under a temporary name, so overwriting one changes nothing a reader or a crash could take for a
// record. drop_spares deletes every spare now and returns when none is left (before counting a
// folder's files, or before the store folder goes).
void file_replace_keep_spare(std::string temp, bool private_file);
void file_replace_drop_spares();
// For tests: the keep time of the spares.
void file_replace_set_spare_keep(std::chrono::milliseconds keep);

// The flush of many written files at once: one flush of each file system they are on (syncfs)
// instead of one per file, which on a disk costs a cache flush each. watch() each folder the files
// will be written to before the first is written (any folder on the same file system does); then
// hand every file of file_replace_write to add() (any thread), which closes it, or flushes it on its
// own when it lies on a file system nobody watched (false when that flush failed and the file is
// removed). Only after a flush() that answered true may the added files be committed; a false one
// (last_error set: writeback failed on a watched file system since watch()) leaves none of them
// durable for sure, and the caller abandons them all.
class file_replace_group {
 public:
  file_replace_group() = default;
  ~file_replace_group();
  file_replace_group(const file_replace_group&) = delete;
  file_replace_group& operator=(const file_replace_group&) = delete;

  bool watch(std::string_view folder);
  bool add(file_replace_pending& pending);
  bool flush();

 private:
  std::mutex m_;
  std::vector<std::pair<dev_t, int>> sentinels_;  // an open folder per watched file system
};

// Flushes a folder's entries (platform::directory_sync), as the last step of a replacement: the
// renames in it reach the disk.
bool file_replace_folder_flush(std::string_view folder);
// The folder of a designed path, as file_replace flushes it ("." for a bare name).
std::string file_replace_folder_of(std::string_view path);

// Removes the file at `path` and flushes its folder, so a crash cannot bring the file back after
// its removal was said done. False, with last_error set, when it cannot be removed (2 or 3 when it
// was not there: nothing to flush) or its folder not flushed (the file is then gone, but a power
// loss may bring it back).
bool file_replace_remove(std::string_view path);
// Renames `from` to `to` (replacing it) and flushes the folder of each, for a file that changes its
// name for good (a roll). False, with last_error set, when the rename or a flush fails; after a
// failed flush the new name is in place, but a power loss may undo it.
bool file_replace_rename(std::string_view from, std::string_view to);

// For tests: every step of a file's replacement that decides what a crash leaves ("write" of a new
// file, "flush" of a file or of a group, "rename", "remove", "folder flush"), with the path it concerns (the
// new file, the target, or the folder; "" for a group). Install it before writers run; null removes it.
using file_replace_step_fn = void (*)(const char* step, std::string_view path);
void file_replace_set_step_observer(file_replace_step_fn fn);
