// The host agent's log: one file, emptied when the program first logs, one line per call:
//   "[<local %F %T>]" then the tag ":<D>: ", ":<I>: " or ":<ERROR>: ", then each field after a blank
// (the operation's name, the message, a further value), ended by a line feed and flushed.
// Lines below the configured level are not written. Thread-safe: one mutex per line.
#pragma once

#include <cstdint>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace logging {

class log_policy_interface {
 public:
  virtual ~log_policy_interface() = default;
  // Throws std::runtime_error("Unable to open an output stream") when the file cannot be opened.
  virtual void open_ostream(const std::string& name) = 0;
  virtual void close_ostream() = 0;
  virtual void write_line(const std::string& line) = 0;
};

class file_log_policy final : public log_policy_interface {
 public:
  ~file_log_policy() override { close_ostream(); }
  void open_ostream(const std::string& name) override;
  void close_ostream() override;
  void write_line(const std::string& line) override;

 private:
  std::ofstream out_;
};

enum class level { debug = 0, info = 1, error = 3 };

template <class Policy>
class logger {
 public:
  // A sink that cannot be opened leaves the logger without one: lines are dropped.
  explicit logger(const std::string& file);
  // Writes "<tag> <field>..." for the non-empty fields after `op` (which is written even when empty
  // only if given); see the file comment.
  void write(level l, std::string_view op, std::string_view message, std::string_view value = {},
             bool has_value = false);

 private:
  std::shared_ptr<log_policy_interface> sink_;
  std::string buffer_;
  std::mutex mutex_;
};

}  // namespace logging

using agent_logger = logging::logger<logging::file_log_policy>;

// The process-wide logger, opened on the first call with the settings' "LogFile".
agent_logger& service_logger();

void log_debug(std::string_view op, std::string_view message);
void log_debug(std::string_view op, std::string_view message, std::string_view value);
void log_debug(std::string_view op, std::string_view message, uint64_t value);
// A handle written as the standard library writes a pointer.
void log_debug_handle(std::string_view op, std::string_view message, int handle);
// A bare message without an operation name.
void log_debug_bare(std::string_view message);
void log_info(std::string_view op, std::string_view message);
void log_error(std::string_view op, std::string_view message);
void log_error(std::string_view op, std::string_view message, std::string_view value);

// An error line with the operation's name and the system text of `code`.
void report_last_error(std::string_view op, uint32_t code);
// "Caught standard exception:  <what>" for a standard exception, else "Caught unexpected exception".
void log_exception(std::string_view op, std::exception_ptr e);
