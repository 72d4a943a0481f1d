// RegExp: one compiled pattern with numbered capture records, over the engine of base/regex.h.
//
// Flags: bit 0 set compares letters exactly, clear ignores case; a pattern that begins with "\i"
// ignores case and "\I" compares exactly whatever the flags (the engine reads both). Groups are
// numbered 0 (the whole match) to groups() by their opening parentheses; a group that took no part
// in the match has length -1. A backreference compares in the pattern's case mode.
//
// Before a search the caller sets the subject (subject_start/subject_end) and, when wanted,
// multi_line; regexp_search fills the capture records, the found flag and the end offset. One
// object is used by one thread at a time.
#pragma once

#include "base/regex.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct regexp_capture {
  int32_t group = 0;
  int64_t start = 0;    // offset from subject_start
  int64_t length = -1;  // -1: the group has not matched
};

class RegExp {
 public:
  RegExp() = default;
  virtual ~RegExp() = default;
  RegExp(const RegExp&) = delete;
  RegExp& operator=(const RegExp&) = delete;

  // True when the pattern compiled; false leaves no program. Replaces an earlier program.
  virtual bool Compile(const char* pattern, uint32_t flags);
  bool compiled() const { return program_ != nullptr; }
  // Capturing groups of the pattern (the records run from 0 to this number).
  int groups() const { return program_ ? program_->groups : -1; }

  const char* subject_start = nullptr;
  const char* subject_end = nullptr;
  bool multi_line = false;
  std::vector<regexp_capture> captures;  // groups() + 1 records after a compile

  // Sets every record to {group, 0, -1} (the start of a search).
  void reset_captures();

 private:
  friend void regexp_search(struct regexp_search_state& state);
  const regex_program* program_for_search();

  regex_ptr program_;
  regex_ptr multi_line_program_;
  std::string pattern_;
  uint16_t flags_ = 0;
};

struct regexp_search_state {
  RegExp* re = nullptr;
  const char* start = nullptr;  // where the search begins (subject_start when null)
  bool found = false;
  size_t end_offset = 0;        // match end - start, when found
};

// Finds the first match at or after the start; sets found, end_offset and the capture records. A
// RegExp without a program, or without a subject, finds nothing.
void regexp_search(regexp_search_state& state);
