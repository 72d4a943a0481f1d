#include "base/file_replace.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <thread>
#include <unordered_map>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "base/memq.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/temp_files.h"

namespace {

std::atomic<file_replace_step_fn> step_observer{nullptr};

void step(const char* name, std::string_view path) {
  if (file_replace_step_fn fn = step_observer.load(std::memory_order_acquire)) fn(name, path);
}

constexpr size_t max_parts = 1024;  // Linux's limit of one writev

// Writes every part, going on after a short write; false with last_error set when a write fails.
bool write_all(int fd, std::vector<iovec>& parts) {
  size_t at = 0;
  while (at < parts.size()) {
    const int count = static_cast<int>(std::min<size_t>(parts.size() - at, max_parts));
    const ssize_t n = ::writev(fd, parts.data() + at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;  // nothing taken: the disk is full
      platform::set_last_error_from_errno();
      return false;
    }
    size_t left = static_cast<size_t>(n);
    while (at < parts.size() && left >= parts[at].iov_len) left -= parts[at++].iov_len;
    if (left) {
      parts[at].iov_base = static_cast<char*>(parts[at].iov_base) + left;
      parts[at].iov_len -= left;
    }
  }
  return true;
}

void remove_keeping_error(const std::string& temp) {
  const uint32_t err = platform::last_error();
  platform::delete_file(temp);
  platform::set_last_error(err);
}

// The spares by folder and privacy, newest last; the background thread deletes the oldest.
class spare_pool {
 public:
  using clock = std::chrono::steady_clock;

  void keep(std::string temp, bool private_file) {
    std::string key = key_of(temp, private_file);
    std::lock_guard<std::mutex> held(m_);
    files_[std::move(key)].push_back({std::move(temp), clock::now()});
    ++count_;
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    if (count_ == 1 || count_ > max_spares) wake_.notify_one();
  }

  // A spare for a new file at `path`, opened for writing at its start; -1 when there is none.
  int take(std::string_view path, bool private_file, std::string& temp) {
    const std::string key = key_of(path, private_file);
    for (;;) {
      {
        std::lock_guard<std::mutex> held(m_);
        auto it = files_.find(key);
        if (it == files_.end() || it->second.empty()) return -1;
        temp = std::move(it->second.back().temp);
        it->second.pop_back();
        --count_;
      }
      // A spare is a plain file this process made: opened directly, without the checks and advice
      // of platform::file_open, which cost a system call each for every file of a mass change.
      std::string native;
      int fd = -1;
      if (platform::native_path(temp, native) == 0) {
        do fd = ::open(native.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        while (fd < 0 && errno == EINTR);
      }
      if (fd >= 0) return fd;
      platform::delete_file(temp);  // gone or unusable: the next one, or a new file
    }
  }

  void drop_all() {
    std::unique_lock<std::mutex> held(m_);
    ++drops_;
    wake_.notify_one();
    idle_.wait(held, [&] { return count_ == 0 && deleting_ == 0; });
    --drops_;
  }

  void set_keep(std::chrono::milliseconds keep) {
    std::lock_guard<std::mutex> held(m_);
    keep_ = keep;
    wake_.notify_one();
  }

 private:
  struct spare {
    std::string temp;
    clock::time_point since;
  };
  static constexpr size_t max_spares = 20000;

  // The folder part of a path in the designed form, as create_temp_file takes it.
  static std::string key_of(std::string_view path, bool private_file) {
    const size_t slash = path.find_last_of("\\/");
    std::string key(slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash));
    key.push_back(private_file ? 'p' : 'o');
    return key;
  }

  void run() {
    std::unique_lock<std::mutex> held(m_);
    for (;;) {
      wake_.wait(held, [&] { return count_ > 0; });
      // The oldest spare of every folder: the deletions due now, or when the next is due.
      const auto now = clock::now();
      auto next = clock::time_point::max();
      std::vector<std::string> due;
      for (auto& [key, list] : files_) {
        size_t gone = 0;
        for (; gone < list.size() && due.size() < 256; ++gone) {
          const bool over = count_ - due.size() > max_spares;
          if (!over && drops_ == 0 && list[gone].since + keep_ > now) {
            next = std::min(next, list[gone].since + keep_);
            break;
          }
          due.push_back(std::move(list[gone].temp));
        }
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(gone));
      }
      if (due.empty()) {
        if (count_ > 0) wake_.wait_until(held, next);
        continue;
      }
      count_ -= due.size();
      deleting_ += due.size();
      held.unlock();
      for (const std::string& temp : due) platform::delete_file(temp);
      held.lock();
      deleting_ -= due.size();
      if (count_ == 0 && deleting_ == 0) idle_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable wake_, idle_;
  std::unordered_map<std::string, std::vector<spare>> files_;
  size_t count_ = 0, deleting_ = 0;
  int drops_ = 0;
  bool started_ = false;
  std::chrono::milliseconds keep_{10000};
};

spare_pool& spares() {
  static spare_pool* pool = new spare_pool;  // never freed: its thread may outlive static destruction
  return *pool;
}

}  // namespace

void file_replace_keep_spare(std::string temp, bool private_file) { spares().keep(std::move(temp), private_file); }
void file_replace_drop_spares() { spares().drop_all(); }
void file_replace_set_spare_keep(std::chrono::milliseconds keep) { spares().set_keep(keep); }

bool file_replace_write(std::string_view path, const MemQ& bytes, bool private_file, std::span<const uint8_t> head,
                        file_replace_pending& out) {
  // A spare is overwritten from its start and cut to the new length after the last byte.
  out.fd = spares().take(path, private_file, out.temp);
  const bool reused = out.fd >= 0;
  if (!reused) out.fd = platform::create_temp_file(path, out.temp);
  if (out.fd < 0) return false;

  bool ok = !private_file || ::fchmod(out.fd, 0600) == 0;
  if (!ok) platform::set_last_error_from_errno();
  // The head and every piece in one gathered write; a spare is then cut to the new length (it
  // may have been longer).
  uint64_t length = 0;
  if (ok) {
    std::vector<iovec> parts;
    parts.reserve(8);
    if (!head.empty()) parts.push_back({const_cast<uint8_t*>(head.data()), head.size()});
    bytes.for_each_piece([&](std::span<const char> piece) {
      if (!piece.empty()) parts.push_back({const_cast<char*>(piece.data()), piece.size()});
    });
    for (const iovec& part : parts) length += part.iov_len;
    ok = write_all(out.fd, parts);
  }
  if (ok && reused && ::ftruncate(out.fd, static_cast<off_t>(length)) != 0) {
    platform::set_last_error_from_errno();
    ok = false;
  }
  if (!ok) {
    file_replace_abandon(out);
    return false;
  }
  step("write", out.temp);
  // No writeback is started here: the flush writes whatever is unwritten, and a batch's one
  // syncfs takes all its files in one pass, where starting each file's writeback on its own made
  // the writers wait for the disk's queue file by file.
  return true;
}

bool file_replace_flush(file_replace_pending& pending) {
  const bool ok = platform::file_sync(pending.fd);
  if (ok) step("flush", pending.temp);
  platform::file_close(pending.fd);
  pending.fd = -1;
  if (!ok) remove_keeping_error(pending.temp);
  return ok;
}

void file_replace_abandon(file_replace_pending& pending) {
  if (pending.fd >= 0) platform::file_close(pending.fd);
  pending.fd = -1;
  remove_keeping_error(pending.temp);
}

bool file_replace_prepare(std::string_view path, const MemQ& bytes, bool private_file, std::span<const uint8_t> head,
                          std::string& temp) {
  file_replace_pending pending;
  const bool ok = file_replace_write(path, bytes, private_file, head, pending) && file_replace_flush(pending);
  temp = std::move(pending.temp);
  return ok;
}

bool file_replace_commit(const std::string& temp, std::string_view path) {
  if (platform::move_file_replace(temp, path)) {
    step("rename", path);
    return true;
  }
  remove_keeping_error(temp);
  return false;
}

bool file_replace_swap(const std::string& temp, std::string_view path, bool& old_left) {
  old_left = false;
  std::string from, to;
  struct stat target;
  // Only a plain file is swapped; anything else at `path` gets the plain rename, as before.
  if (platform::native_path(temp, from) == 0 && platform::native_path(path, to) == 0 &&
      ::lstat(to.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
      ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    step("rename", path);
    old_left = true;
    return true;
  }
  // No file to swap with, or no swapping on this file system: the rename reports what is wrong.
  return file_replace_commit(temp, path);
}

std::string file_replace_folder_of(std::string_view path) {
  // Designed paths take '/' as well as '\\'.
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? std::string(".")
         : slash == 0                    ? std::string(path.substr(0, 1))
                                         : std::string(path.substr(0, slash));
}

bool file_replace(std::string_view path, const MemQ& bytes, bool private_file, std::span<const uint8_t> head) {
  std::string temp;
  if (!file_replace_prepare(path, bytes, private_file, head, temp) || !file_replace_commit(temp, path)) return false;
  // The rename itself reaches the disk; until it has, a power loss may bring the old file back, so
  // the replacement is not done.
  return file_replace_folder_flush(file_replace_folder_of(path));
}

bool file_replace_remove(std::string_view path) {
  if (!platform::delete_file(path)) return false;
  step("remove", path);
  return file_replace_folder_flush(file_replace_folder_of(path));
}

bool file_replace_rename(std::string_view from, std::string_view to) {
  if (!platform::move_file_replace(from, to)) return false;
  step("rename", to);
  const std::string a = file_replace_folder_of(from), b = file_replace_folder_of(to);
  // The target's folder first: the new name is what a reader looks for.
  return file_replace_folder_flush(b) && (a == b || file_replace_folder_flush(a));
}

bool file_replace_folder_flush(std::string_view folder) {
  const bool ok = platform::directory_sync(folder);
  if (ok) step("folder flush", folder);
  return ok;
}

file_replace_group::~file_replace_group() {
  for (const auto& [dev, fd] : sentinels_) ::close(fd);
}

bool file_replace_group::watch(std::string_view folder) {
  std::string native;
  if (platform::native_path(folder, native) != 0) return false;
  const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  std::lock_guard<std::mutex> held(m_);
  if (std::find_if(sentinels_.begin(), sentinels_.end(), [&](const auto& s) { return s.first == st.st_dev; }) !=
      sentinels_.end()) {
    ::close(fd);
    return true;
  }
  sentinels_.emplace_back(st.st_dev, fd);
  return true;
}

bool file_replace_group::add(file_replace_pending& pending) {
  struct stat st;
  bool watched = ::fstat(pending.fd, &st) == 0;
  if (watched) {
    std::lock_guard<std::mutex> held(m_);
    watched = std::find_if(sentinels_.begin(), sentinels_.end(), [&](const auto& s) { return s.first == st.st_dev; }) !=
              sentinels_.end();
  }
  if (watched) {
    platform::file_close(pending.fd);
    pending.fd = -1;
    return true;
  }
  // On a file system nobody watched from before its writes: flushed on its own.
  return file_replace_flush(pending);
}

bool file_replace_group::flush() {
  std::lock_guard<std::mutex> held(m_);
  // syncfs writes every dirty file of the file system with its metadata and flushes the disk's cache
  // once; it fails when writeback failed anywhere on it since the sentinel was opened, which was
  // before any file of the group was written.
  bool ok = true;
  for (const auto& [dev, fd] : sentinels_)
    if (ok && ::syncfs(fd) != 0) {
      platform::set_last_error_from_errno();
      ok = false;
    }
  for (const auto& [dev, fd] : sentinels_) ::close(fd);
  sentinels_.clear();
  if (ok) step("flush", "");
  return ok;
}

void file_replace_set_step_observer(file_replace_step_fn fn) { step_observer.store(fn, std::memory_order_release); }
