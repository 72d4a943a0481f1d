#include "base/logger.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <iostream>
#include <mutex>

#include <spdlog/async.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "base/log_file_sink.h"
#include "platform/paths.h"

namespace {
std::atomic<std::shared_ptr<spdlog::logger>>& logger_slot() {
  static std::atomic<std::shared_ptr<spdlog::logger>> slot;
  return slot;
}

// What the log lost (service_logger_trouble) and whether its file was set up; the pool's thread
// reports failed writes.
struct log_trouble {
  std::mutex lock;
  std::string text;     // guarded by lock
  bool to_file = false;  // guarded by lock
};
log_trouble& trouble() {
  static log_trouble t;
  return t;
}
void note_trouble(const std::string& text) {
  std::lock_guard<std::mutex> g(trouble().lock);
  if (trouble().text.empty()) trouble().text = text;
}
}  // namespace

std::shared_ptr<spdlog::logger> service_logger() {
  if (std::shared_ptr<spdlog::logger> l = logger_slot().load()) return l;
  if (std::shared_ptr<spdlog::logger> d = spdlog::default_logger()) return d;
  // After the shut-down spdlog has no default logger either: late messages go nowhere.
  static const auto discard = std::make_shared<spdlog::logger>("discard", std::make_shared<spdlog::sinks::null_sink_mt>());
  return discard;
}

void service_logger_keep_off_terminal() {
  std::shared_ptr<spdlog::logger> logger = logger_slot().load();
  bool to_file;
  {
    std::lock_guard<std::mutex> g(trouble().lock);
    to_file = trouble().to_file;
  }
  if (!logger || !to_file) {
    logger = std::make_shared<spdlog::logger>("discard", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger_slot().store(logger);
    return;
  }
  logger->set_error_handler([](const std::string& why) { note_trouble("a write failed: " + why); });
}

std::string service_logger_trouble() {
  std::lock_guard<std::mutex> g(trouble().lock);
  return trouble().text;
}

void shutdown_service_logger() {
  if (std::shared_ptr<spdlog::logger> l = logger_slot().exchange(nullptr)) l->flush();
  spdlog::shutdown();  // the pool's worker drains its queue, the flush included, before it ends
}

void setup_service_logger(const std::string& log_folder, const std::string& name) {
  std::shared_ptr<spdlog::logger> logger;
  try {
    std::string path = fmt::format("{}\\{}_log.txt", log_folder, name);
    std::cout << "using [" << path << "] for log file path" << std::endl;
    std::string native;
    if (platform::native_path(path, native) != 0) throw std::runtime_error("unsupported path: " + path);
    // A repeated set-up (tests, tools) replaces the registered logger of the same name.
    spdlog::drop(name);
    // spdlog's default pool queues 8,192 messages of about 400 bytes each, 3.3 MB made at start;
    // a full queue makes the writers wait (none is lost), and 1,024 is ample for one log file.
    if (!spdlog::thread_pool()) spdlog::init_thread_pool(1024, 1);
    logger = spdlog::async_factory::create<log_file_sink>(name, native, service_log_max_size, service_log_max_files);
    // The time of a line in the zone the pages write theirs in (log_file_sink.h), not the system's.
    auto pattern = std::make_unique<spdlog::pattern_formatter>();
    pattern->add_flag<log_local_time_flag>('*').set_pattern("[%*.%e] [TID %t] [%l] %v");
    logger->set_formatter(std::move(pattern));
    logger_slot().store(logger);
    {
      std::lock_guard<std::mutex> g(trouble().lock);
      trouble().text.clear();
      trouble().to_file = true;
    }
    std::cout << "logfile created" << std::endl;
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> g(trouble().lock);
      trouble().text = std::string("its file could not be opened: ") + e.what();
      trouble().to_file = false;
    }
    std::cerr << "\n\nError initializing file logger: " << e.what() << std::endl;
    std::cerr << "Using console logger." << std::endl;
    try {
      spdlog::drop("console");
      logger = spdlog::stdout_color_mt("console");
      logger->set_pattern("[%^%l%$] %v");
      logger_slot().store(logger);
    } catch (const std::exception& e2) {
      std::cerr << "Error initializing console logger: " << e2.what() << std::endl;
      return;
    }
  }
  logger->set_level(spdlog::level::debug);
  spdlog::set_level(spdlog::level::debug);
  spdlog::flush_on(spdlog::level::err);
  spdlog::flush_every(std::chrono::seconds(3));
}
