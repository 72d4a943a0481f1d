#include "hostagent/agent_log.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "base/local_time.h"
#include "hostagent/agent_settings.h"
#include "platform/errors.h"

namespace logging {

void file_log_policy::open_ostream(const std::string& name) {
  out_.open(name, std::ios::binary | std::ios::trunc);
  if (!out_) throw std::runtime_error("Unable to open an output stream");
}

void file_log_policy::close_ostream() {
  if (out_.is_open()) out_.close();
}

void file_log_policy::write_line(const std::string& line) {
  out_ << line << '\n';
  out_.flush();
}

namespace {

// "[YYYY-MM-DD HH:MM:SS]" in the local time the pages show.
std::string stamp() { return local_time_text(std::time(nullptr), "[%F %T]"); }

}  // namespace

template <class Policy>
logger<Policy>::logger(const std::string& file) {
  auto sink = std::make_shared<Policy>();
  try {
    sink->open_ostream(file);
    sink_ = std::move(sink);
  } catch (const std::exception&) {
    // No log: the program goes on without one.
  }
}

template <class Policy>
void logger<Policy>::write(level l, std::string_view op, std::string_view message, std::string_view value,
                           bool has_value) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int configured = service_settings()->get_log_level();
  if (!sink_ || configured > static_cast<int>(l)) return;
  buffer_ = l == level::debug ? ":<D>: " : l == level::info ? ":<I>: " : ":<ERROR>: ";
  for (std::string_view field : {op, message}) {
    if (field.data() == nullptr) continue;
    buffer_ += ' ';
    buffer_ += field;
  }
  if (has_value) {
    buffer_ += ' ';
    buffer_ += value;
  }
  sink_->write_line(stamp() + buffer_);
  buffer_.clear();
}

template class logger<file_log_policy>;

}  // namespace logging

agent_logger& service_logger() {
  static agent_logger instance(service_settings()->get_log_file("varnholt_vozi_agent.log"));
  return instance;
}

void log_debug(std::string_view op, std::string_view message) {
  service_logger().write(logging::level::debug, op, message);
}
void log_debug(std::string_view op, std::string_view message, std::string_view value) {
  service_logger().write(logging::level::debug, op, message, value, true);
}
void log_debug(std::string_view op, std::string_view message, uint64_t value) {
  service_logger().write(logging::level::debug, op, message, std::to_string(value), true);
}
void log_debug_handle(std::string_view op, std::string_view message, int handle) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIxPTR, static_cast<uintptr_t>(handle));
  service_logger().write(logging::level::debug, op, message, text, true);
}
void log_debug_bare(std::string_view message) {
  service_logger().write(logging::level::debug, std::string_view(), message);
}
void log_info(std::string_view op, std::string_view message) {
  service_logger().write(logging::level::info, op, message);
}
void log_error(std::string_view op, std::string_view message) {
  service_logger().write(logging::level::error, op, message);
}
void log_error(std::string_view op, std::string_view message, std::string_view value) {
  service_logger().write(logging::level::error, op, message, value, true);
}

void report_last_error(std::string_view op, uint32_t code) {
  log_error(op, platform::win32_error_message(code));
}

void log_exception(std::string_view op, std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    log_error(op, "Caught standard exception: ", x.what());
  } catch (...) {
    log_error(op, "Caught unexpected exception");
  }
}
