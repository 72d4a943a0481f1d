// Crash records and the fatal log ".\logs\kxfatal.log".
//
// fatal_record writes one line, "YYYY-MM-DD hh:mm:ss [build110] name | field(value) ...\r\n"
// (local time), appended with one write call so that threads recording at the same time do not
// mix their lines. It uses only a fixed buffer of 4080 bytes (a longer line is cut, its end kept)
// and plain system calls, so it also runs inside a crash signal handler. Within a value each
// backslash, "(" and ")" is preceded by a backslash.
//
// fatal_guard is the guard of a named thread or handler (platform/crash_signals.h): while it lives,
// a crash of its thread appends one record with the guard's name and fields, then the process dies
// as usual. Fields are copied into the guard when set (at most 4, values cut at 255 bytes), so
// nothing is built at crash time. A guard belongs to one thread and one block; nested guards each
// write their record, the innermost first.
//
// Every step fails silently: a log that cannot be opened, a null name or value leave no trace.
#pragma once

#include "platform/crash_signals.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr const char* fatal_log_path = ".\\logs\\kxfatal.log";
inline constexpr uint32_t fatal_build_number = 110;

class fatal_record {
 public:
  fatal_record() = default;
  fatal_record(const fatal_record&) = delete;
  fatal_record& operator=(const fatal_record&) = delete;
  // Writes a pending line and closes the log.
  ~fatal_record();

  // Writes a pending line first. False for a null name or when the log cannot be opened (a
  // missing .\logs folder is not created). `context` is accepted and not used.
  bool begin(const char* name, const void* context = nullptr);
  void add_field(const char* name, const char* value);
  void add_field(const char* name, std::string_view value);
  // Writes the pending line (if any) and closes the log.
  void flush();

  // begin for a signal handler: no lazy set-up (the local zone must have been prepared).
  bool begin_in_handler(const char* name);

 private:
  void append(std::string_view text);
  void append_escaped(std::string_view text);

  bool pending_ = false;
  uint32_t field_count_ = 0;
  int fd_ = -1;
  size_t length_ = 0;
  char line_[4080];
};

class fatal_guard {
 public:
  // Runs in the signal handler before the record is written (the dispatcher's and the folder
  // watcher's guards log their "FATAL ERROR" line there): async-signal-safe work only.
  using before_fn = void (*)(void* arg);

  explicit fatal_guard(const char* name, before_fn before = nullptr, void* before_arg = nullptr);
  fatal_guard(const fatal_guard&) = delete;
  fatal_guard& operator=(const fatal_guard&) = delete;
  ~fatal_guard() = default;

  // Sets a field, or replaces the value of one of the same name. `name` must be a fixed text.
  void set_field(const char* name, std::string_view value);
  void set_field(const char* name, int64_t value);
  // Adds a field that receives the crash's exception code in lower-case hexadecimal ("c0000005").
  void set_exception_code_field(const char* name = "ExCode");

 private:
  static void on_crash(int signo, int si_code, void* self);

  struct field {
    const char* name = nullptr;
    char value[256];
  };
  const char* name_;
  before_fn before_;
  void* before_arg_;
  const char* code_field_ = nullptr;
  field fields_[4];
  size_t field_count_ = 0;
  platform::crash_hook_scope scope_;
};

// Detects the local zone once, so that records written in a signal handler carry local time.
// The guards call it; safe from any thread.
void fatal_clock_prepare();
