#include "service/worker_threads.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct counted {
  std::mutex lock;
  std::condition_variable none;
  size_t running = 0;
};
counted& table() {
  static auto* c = new counted;  // never freed: a thread may outlive the stop's wait
  return *c;
}

void lower() {
  counted& c = table();
  std::lock_guard<std::mutex> g(c.lock);
  if (--c.running == 0) c.none.notify_all();
}

// Made first on the thread, so it is the last thread-local object to go: the count falls only
// when nothing of the thread's own is left to free.
struct end_note {
  bool armed = false;
  ~end_note() {
    if (armed) lower();
  }
};
thread_local end_note t_end;

}  // namespace

bool worker_thread_start(std::function<void()> body) {
  counted& c = table();
  {
    std::lock_guard<std::mutex> g(c.lock);
    ++c.running;
  }
  try {
    std::thread([b = std::move(body)] {
      t_end.armed = true;
      b();
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    lower();
    errno = e.code().value();
    return false;
  }
}

bool worker_threads_wait(uint32_t wait_ms) {
  counted& c = table();
  std::unique_lock<std::mutex> l(c.lock);
  return c.none.wait_for(l, std::chrono::milliseconds(wait_ms), [&] { return c.running == 0; });
}

size_t worker_threads_running() {
  counted& c = table();
  std::lock_guard<std::mutex> g(c.lock);
  return c.running;
}
