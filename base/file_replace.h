// Whole-file replacement: a file is written as a new file beside the old one, flushed to disk and
// renamed over it, so a reader sees either the old or the new bytes and a failed write leaves the
// old file as it was.
//
// The temporary file is named "~<stem>-<pid>-<n>" in the target's folder (platform/temp_files.h: no
// loader takes such a name, and the next start removes one a crash left); it is removed when
// anything fails. Stateless; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class MemQ;

// Replaces the file at `path` (designed form) by `head` followed by `bytes`. A private file is created
// with mode 0600 before any byte is written. False, with last_error set, when the new file cannot be
// made, written, flushed or renamed.
bool file_replace(std::string_view path, const MemQ& bytes, bool private_file,
                  std::span<const uint8_t> head = {});

// The two steps of file_replace, for a writer of many files that flushes their folders once at the
// end (platform::directory_sync) instead of once per file. The first makes, writes and flushes the
// new file and names it in `temp`; the second renames it over `path`. Each removes the new file
// when it fails (false, last_error set).
bool file_replace_prepare(std::string_view path, const MemQ& bytes, bool private_file,
                          std::span<const uint8_t> head, std::string& temp);
bool file_replace_commit(const std::string& temp, std::string_view path);
