// The service's diagnostic log: one spdlog logger per process.
//
// `setup_service_logger` runs once early at start-up, on the main thread: an asynchronous logger
// writing "<folder>\<name>_log.txt" (rotating at 10485760 bytes, 10 older files kept; whole lines
// only, lines a full disk lost counted in the file: log_file_sink.h), or, when that cannot be set up,
// a coloured console logger. Afterwards any thread logs through `service_logger()`
// with "{}" placeholders.
//
// `service_logger()` never answers null: before set-up it answers spdlog's default (console) logger,
// so base code may log from tests and tools that set nothing up. The logger is shared (the pointer
// is replaced atomically by a later set-up; holders of the old one keep a valid logger).
#pragma once

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

inline constexpr const char* service_logger_name = "KestrixSrv";
inline constexpr size_t service_log_max_size = 0xA00000;  // 10485760 bytes
inline constexpr size_t service_log_max_files = 10;

// Sets up the process's logger for the log folder (designed path form; mapped for the OS). Throws
// nothing: a failure of the file logger is reported on standard error and the console logger used.
void setup_service_logger(const std::string& log_folder, const std::string& name = service_logger_name);

// The process's logger (never null; after shutdown_service_logger a logger that discards).
std::shared_ptr<spdlog::logger> service_logger();

// Terminal programs, once their screen is open: the log never writes to the terminal. A log whose
// file could not be set up discards its lines, and a failed write (a full disk) is kept for
// service_logger_trouble instead of going to standard error.
void service_logger_keep_off_terminal();
// Why the log lost lines since its set-up ("" when it lost none): its file could not be opened, or
// the first write that failed.
std::string service_logger_trouble();

// The last logging step of a program: writes what is pending, stops the flush and pool threads and
// drops every logger.
void shutdown_service_logger();

// One message with one argument at debug level.
template <class T>
void log_debug_arg(const char* fmt_text, const T& arg) {
  service_logger()->debug(fmt::runtime(fmt_text), arg);
}
