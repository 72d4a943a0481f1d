#include "platform/timer_queue.h"

#include "platform/errors.h"

#include <cerrno>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform {

timer_queue::~timer_queue() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    due_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

timer_id timer_queue::create_timer(uint32_t due_ms, std::function<void()> callback) {
  std::lock_guard<std::mutex> hold(lock_);
  if (stopping_) {
    set_last_error(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      set_last_error(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
  }
  timer_id id = ++next_;
  due_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(due_ms),
               entry{id, std::move(callback)});
  changed_.notify_all();
  return id;
}

bool timer_queue::delete_timer(timer_id id, bool wait) {
  std::unique_lock<std::mutex> hold(lock_);
  for (auto it = due_.begin(); it != due_.end(); ++it) {
    if (it->second.id == id) {
      due_.erase(it);
      return true;
    }
  }
  if (wait && std::this_thread::get_id() != thread_.get_id())
    changed_.wait(hold, [&] { return running_ != id; });
  return false;
}

size_t timer_queue::pending_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return due_.size();
}

void timer_queue::run() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    if (due_.empty()) {
      changed_.wait(hold);
      continue;
    }
    auto first = due_.begin();
    const auto when = first->first;  // the node may go while we wait
    if (when > std::chrono::steady_clock::now()) {
      changed_.wait_until(hold, when);
      continue;
    }
    entry e = std::move(first->second);
    due_.erase(first);
    running_ = e.id;
    hold.unlock();
    e.callback();
    e.callback = nullptr;  // what the callback holds goes before the waiters are told
    hold.lock();
    running_ = 0;
    changed_.notify_all();
  }
}

std::unique_ptr<waitable_timer> waitable_timer::create(bool manual_reset) {
  int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) {
    set_last_error_from_errno();
    return nullptr;
  }
  return std::unique_ptr<waitable_timer>(new waitable_timer(fd, manual_reset));
}

waitable_timer::~waitable_timer() { close(); }

bool waitable_timer::set(uint32_t due_ms) {
  itimerspec spec{};
  // A zero it_value would disarm: "now" is one nanosecond from now.
  spec.it_value.tv_sec = due_ms / 1000;
  spec.it_value.tv_nsec = long(due_ms % 1000) * 1000000L + (due_ms == 0 ? 1 : 0);
  if (::timerfd_settime(fd_, 0, &spec, nullptr) != 0) {  // also forgets an earlier expiry
    set_last_error_from_errno();
    return false;
  }
  return true;
}

bool waitable_timer::cancel() {
  itimerspec spec{};
  if (::timerfd_settime(fd_, 0, &spec, nullptr) != 0) {
    set_last_error_from_errno();
    return false;
  }
  return true;
}

bool waitable_timer::is_set() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

uint32_t waitable_timer::close() {
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : win32_from_errno(errno);
}

bool waitable_timer::wait_acquire() {
  if (manual_) return true;
  uint64_t expirations = 0;
  return ::read(fd_, &expirations, sizeof expirations) == sizeof expirations;
}

}  // namespace platform
