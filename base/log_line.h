// Runtime event log lines: "title | name(value) name(value)", written to the service log
// (base/logger.h) at the information level.
//
// A log_line lives on one thread's stack. Field names and values are written with CR, LF, and the
// other control bytes (below 0x20, 0x7F, and the C1 controls U+0080..U+009F) and every byte that is
// not part of well-formed UTF-8 escaped as \r, \n, \t and \xHH, so that a value taken from outside
// (a monitor's name, a URI) can neither start a forged line of its own nor send a terminal that
// shows the log an escape sequence; other UTF-8 text stays as it is. Whether an event is
// logged at all is the caller's decision; the line only formats and writes.
#pragma once

#include <sstream>
#include <string>
#include <string_view>

class log_line {
 public:
  log_line() = default;
  // Starts a line with its title.
  explicit log_line(std::string_view title) { begin(title); }
  log_line(const log_line&) = delete;
  log_line& operator=(const log_line&) = delete;
  // An active line is emitted once.
  ~log_line();

  void begin(std::string_view title);
  // Ignored unless the line is active and both texts are given (not null).
  void add_field(const char* name, const char* value);
  void add_field(const char* name, const std::string& value) { add_field(name, value.c_str()); }
  // Writes an active line and ends it; a line emitted is not written again.
  void emit();
  // Empties the text, keeping the line's state.
  void clear();

  bool active() const { return active_; }
  int field_count() const { return field_count_; }

 private:
  bool active_ = false;
  int field_count_ = 0;
  std::ostringstream text_;
};

inline void log_line_emit(log_line& line) { line.emit(); }
inline void log_line_clear(log_line& line) { line.clear(); }

// One message at the information level on the service logger, unchanged.
void log_info_string(const std::string& text);

// The escaped form log_line writes for a field name or value.
std::string log_line_escape(std::string_view text);
