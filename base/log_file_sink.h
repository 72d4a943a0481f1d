// The log file sink of service_logger (logger.h): a rotating log file that only ever holds whole lines.
//
// Each line goes to the file in one write, straight to the system (nothing waits in a buffer for a
// kill to lose). A line the file does not take whole (a full disk, a failing one) is cut off again,
// so the file never ends in half a line and the next line never runs on from one. The lines lost so
// are counted; the first line written afterwards is preceded by one warning line saying how many
// were lost, since when and why. Only the first loss since the last line written throws (spdlog's
// error handler reports it); the lines lost after it are only counted.
//
// Rotation as spdlog's rotating file sink, same file names: a line that would take the file past
// `max_size` first renames it to "<stem>.1<ext>" (older ones move up, at most `max_files` kept)
// and starts a new file. One sink per file; spdlog's sink mutex serialises the writers.
//
// A flush finds a file removed under the sink (its folder deleted, say): the lines written to it
// reach no one, which the flush throws once.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include <ctime>
#include <memory>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

// "yyyy-MM-dd HH:mm:ss" of `at` in the machine's zone as the zone table maps it, the zone every page,
// mail and report of the system writes its times in (the operating system's own rules could differ:
// a zone the table has no row for).
std::string log_local_time_text(spdlog::log_clock::time_point at);

// The log pattern's flag for that text (the time of each line).
class log_local_time_flag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<log_local_time_flag>(); }

 private:
  std::time_t second_ = -1;  // the second `text_` was made for
  std::string text_;
};

class log_file_sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (appends to) `path`, a native path, making its folder; throws spdlog::spdlog_ex when
  // neither can be done.
  log_file_sink(std::string path, size_t max_size, size_t max_files);
  ~log_file_sink() override;
  log_file_sink(const log_file_sink&) = delete;
  log_file_sink& operator=(const log_file_sink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;  // every line is written when it comes: this only checks the file is still there

 private:
  // Writes the whole text at the file's end, or cuts off what of it went in; the errno of the
  // failure, 0 when written.
  int append(const char* text, size_t size);
  bool rotate(std::string& why);

  std::string path_;
  size_t max_size_, max_files_;
  int fd_ = -1;
  size_t size_ = 0;        // the file's length as written through this sink
  size_t lost_ = 0;        // lines lost since the last one written
  spdlog::log_clock::time_point lost_since_{};
  int lost_errno_ = 0;
  bool removal_said_ = false;
};
