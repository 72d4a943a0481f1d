/*
 * Writes formatted log lines with plain system calls on one descriptor and keeps count of the
 * file's size and the lost lines itself. sink_it_ formats a line, rotates if the line would not
 * fit, then appends it, with a note in front if earlier lines were lost. spdlog's base_sink calls
 * sink_it_ and flush_ with its mutex held, which is why no method here takes a lock.
 */
#include "base/log_file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <spdlog/details/os.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "base/error_text.h"
#include "base/local_time.h"
#include "platform/errors.h"

namespace {

int open_append(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  return fd;
}

std::string why_of(int err) {
  std::string text = win32_error_text(platform::win32_from_errno(err));
  return text.empty() ? std::strerror(err) : text;
}

}  // namespace

std::string log_local_time_text(spdlog::log_clock::time_point at) {
  // Outside the calendar's years the time as UTC, which is still the instant.
  return local_time_text(spdlog::log_clock::to_time_t(at), "%Y-%m-%d %H:%M:%S");
}

void log_local_time_flag::format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) {
  const std::time_t second = spdlog::log_clock::to_time_t(msg.time);
  // Lines within one second reuse the text, so the zone conversion runs again only when the second
  // changes.
  if (second != second_) {
    text_ = log_local_time_text(msg.time);
    second_ = second;
  }
  dest.append(text_.data(), text_.data() + text_.size());
}

log_file_sink::log_file_sink(std::string path, size_t max_size, size_t max_files)
    : path_(std::move(path)), max_size_(max_size), max_files_(max_files) {
  // A folder that cannot be made is the cause to name, not the file's absence that follows.
  if (const std::string folder = spdlog::details::os::dir_name(path_);
      !folder.empty() && !spdlog::details::os::create_dir(folder))
    spdlog::throw_spdlog_ex("the log folder " + folder + " cannot be made", errno);
  fd_ = open_append(path_);
  if (fd_ < 0) spdlog::throw_spdlog_ex("the log file " + path_ + " cannot be opened", errno);
  struct stat st;
  // What an existing file already holds counts towards max_size_ from the start.
  if (::fstat(fd_, &st) == 0) size_ = static_cast<size_t>(st.st_size);
}

log_file_sink::~log_file_sink() {
  if (fd_ >= 0) ::close(fd_);
}

int log_file_sink::append(const char* text, size_t size) {
  if (fd_ < 0) return EBADF;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, text + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int err = n < 0 ? errno : ENOSPC;
    // The part that went in is cut off again: the file's end is where this write began.
    if (done > 0) {
      // The end is asked of the file because size_ restarts at 0 after a failed rename. With 60
      // bytes of a line in and the end at 1060, the file is cut back to 1000.
      const off_t end = ::lseek(fd_, 0, SEEK_END);
      if (end >= static_cast<off_t>(done)) [[maybe_unused]] int ignored = ::ftruncate(fd_, end - static_cast<off_t>(done));
    }
    return err;
  }
  size_ += size;
  return 0;
}

bool log_file_sink::rotate(std::string& why) {
  using names = spdlog::sinks::rotating_file_sink_mt;
  ::close(fd_);
  fd_ = -1;
  bool renamed = true;
  // Runs from the highest number down so that each target has already moved on: with max_files_ 3,
  // file 2 replaces 3, 1 becomes 2 and the current file becomes 1. It stops at the first failure,
  // since going on would rename a newer file over the one that stayed.
  for (size_t i = max_files_; i > 0 && renamed; --i) {
    const std::string from = names::calc_filename(path_, i - 1);
    if (!spdlog::details::os::path_exists(from)) continue;
    const std::string to = names::calc_filename(path_, i);
    if (::rename(from.c_str(), to.c_str()) != 0) {
      why = "the log file " + from + " cannot be renamed to " + to + ": " + why_of(errno);
      renamed = false;
    }
  }
  // A file that could not be moved aside goes on growing rather than losing its lines.
  fd_ = open_append(path_);
  if (fd_ < 0) {
    why = "the log file " + path_ + " cannot be opened again: " + why_of(errno);
    return false;
  }
  struct stat st;
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  if (!renamed) size_ = 0;  // tried again after another full file, not at every line
  return renamed;
}

void log_file_sink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  std::string rotate_why;
  // An empty file is not rotated, so a line longer than max_size_ is still written. With max_size_
  // 1000 and size_ 950, a 50-byte line fits and a 51-byte line rotates.
  if (size_ > 0 && size_ + line.size() > max_size_) rotate(rotate_why);
  spdlog::memory_buf_t note;
  if (lost_ > 0) {
    // The note and the line go in one write: both or neither.
    const std::string text = fmt::format("{} line{} could not be written to this log from {} on - {}", lost_,
                                         lost_ == 1 ? "" : "s", log_local_time_text(lost_since_), why_of(lost_errno_));
    spdlog::details::log_msg note_msg(msg.time, spdlog::source_loc{}, msg.logger_name, spdlog::level::warn, text);
    // The constructor fills in the thread it runs on; the note takes the thread of the line it
    // precedes.
    note_msg.thread_id = msg.thread_id;
    formatter_->format(note_msg, note);
    note.append(line.data(), line.data() + line.size());
  }
  const int err = lost_ > 0 ? append(note.data(), note.size()) : append(line.data(), line.size());
  if (err == 0) {
    lost_ = 0;
  } else if (lost_++ == 0) {
    lost_since_ = msg.time;
    lost_errno_ = err;
    spdlog::throw_spdlog_ex("a line could not be written to the log file " + path_ + ": " + why_of(err));
  }
  // Held back until the line has been tried, because throwing earlier would lose the line.
  if (!rotate_why.empty()) spdlog::throw_spdlog_ex(rotate_why);
}

void log_file_sink::flush_() {
  struct stat st;
  // An open descriptor still works after the file's last name is deleted; only the link count of 0
  // shows it.
  if (removal_said_ || fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_nlink > 0) return;
  removal_said_ = true;
  spdlog::throw_spdlog_ex("the log file " + path_ + " was removed (with its folder?): the lines logged since then "
                          "reach no file");
}
