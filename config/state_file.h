// Run-state files: ".\state\<id>.state" below the store root, one small text per record (the
// remaining runs of a maintenance schedule, the last start of a scheduled report).
//
// Writes replace the file whole (a new file renamed over the old), so a reader never sees a half-
// written count and a failed write leaves the old content. No locks: callers serialise the writers
// of one record (its owner's lock, or the configuration lock). Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The designed path of the record's state file.
std::string state_file_path(int64_t id);
// The file's first line (up to the first "\n", one "\r" before it removed; the whole content when
// there is no line feed). False, with an empty line, when the file is missing or cannot be read.
bool state_file_read_line(int64_t id, std::string& line);
// The whole content (at most 64 KiB). True with an empty text when the file does not exist; false
// when it exists and cannot be read (or is larger).
bool state_file_read_all(int64_t id, std::string& text);
// Replaces the file's content by `text`, creating the state folder when missing. False when the
// file cannot be written (then the old content stays).
bool state_file_write(int64_t id, std::string_view text);
