/*
 * Routes each posted message through a process-wide registry, which maps a handle to its queue and
 * handler, into the queue of the thread that created the window. That thread later pops the
 * message and looks the handler up again, so a window destroyed in between is noticed. Where two
 * locks are held together, as in posting, the registry lock is taken before the queue lock; the
 * other paths release one before taking the other. Handlers and payload functions run with neither
 * lock held.
 */
#include "platform/message_queue.h"

#include "platform/errors.h"
#include "platform/event.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

struct queued_message {
  window_handle window;
  uint32_t message;
  uintptr_t wparam;
  void* payload;
  payload_free free_payload;
};

void free_message(const queued_message& m) {
  if (m.payload && m.free_payload) m.free_payload(m.payload);
}

// One thread's queue. The event is set exactly while the queue holds a message, so a wait sees
// messages that were posted before it started.
struct thread_queue {
  std::mutex lock;
  std::deque<queued_message> messages;
  std::unique_ptr<event> nonempty = event::create(true, false);

  // Runs when the last owner lets go, be it the thread or a window's entry, so the leftovers need
  // no lock.
  ~thread_queue() {
    for (const auto& m : messages) free_message(m);
  }
};

std::shared_ptr<thread_queue>& this_thread_queue() {
  thread_local std::shared_ptr<thread_queue> queue = std::make_shared<thread_queue>();
  return queue;
}

struct window_state {
  std::shared_ptr<thread_queue> queue;
  std::shared_ptr<message_handler> handler;
};

// Windows by handle. Posting holds this lock while it queues, so once a window is erased no new
// message for it can enter a queue.
struct window_registry {
  std::mutex lock;
  std::unordered_map<window_handle, window_state> windows;
  window_handle next = 0;
};

window_registry& registry() {
  static auto* r = new window_registry;  // outlives every thread's last post
  return *r;
}

}  // namespace

std::unique_ptr<message_window> message_window::create(message_handler handler) {
  auto& queue = this_thread_queue();
  if (!queue->nonempty) return nullptr;
  auto& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  // Counting up before use makes the first handle 1, which keeps 0 free to mean no window.
  window_handle h = ++r.next;
  r.windows[h] = window_state{queue, std::make_shared<message_handler>(std::move(handler))};
  return std::unique_ptr<message_window>(new message_window(h));
}

message_window::~message_window() {
  std::shared_ptr<thread_queue> queue;
  {
    auto& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.windows.find(handle_);
    if (it == r.windows.end()) return;
    queue = it->second.queue;
    r.windows.erase(it);
  }
  // Payloads are collected here and freed after the lock is released, so a payload function can
  // use this queue without deadlock.
  std::vector<queued_message> dropped;
  {
    std::lock_guard<std::mutex> hold(queue->lock);
    for (auto it = queue->messages.begin(); it != queue->messages.end();) {
      if (it->window == handle_) {
        dropped.push_back(*it);
        it = queue->messages.erase(it);
      } else {
        ++it;
      }
    }
    if (queue->messages.empty()) queue->nonempty->reset();
  }
  for (const auto& m : dropped) free_message(m);
}

bool post_message(window_handle window, uint32_t message, uintptr_t wparam, void* payload,
                  payload_free free_payload) {
  auto& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.windows.find(window);
  if (it == r.windows.end()) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // The reference stays valid because the registry lock keeps the entry, and its share of the
  // queue, in place.
  thread_queue& q = *it->second.queue;
  std::lock_guard<std::mutex> hold_queue(q.lock);
  q.messages.push_back(queued_message{window, message, wparam, payload, free_payload});
  q.nonempty->set();
  return true;
}

bool dispatch_one_message() {
  thread_queue& q = *this_thread_queue();
  queued_message m;
  {
    std::lock_guard<std::mutex> hold(q.lock);
    if (q.messages.empty()) return false;
    m = q.messages.front();
    q.messages.pop_front();
    if (q.messages.empty()) q.nonempty->reset();
  }
  std::shared_ptr<message_handler> handler;
  {
    auto& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.windows.find(m.window);
    if (it != r.windows.end()) handler = it->second.handler;
  }
  // The copy keeps the handler alive should it destroy its own window.
  if (handler && *handler)
    (*handler)(m.message, m.wparam, m.payload);
  else
    free_message(m);
  // True even when the window was gone and the payload was merely freed: a message did leave the
  // queue, so the pending loop goes on.
  return true;
}

int dispatch_pending_messages() {
  int n = 0;
  while (dispatch_one_message()) ++n;
  return n;
}

size_t queued_message_count() {
  thread_queue& q = *this_thread_queue();
  std::lock_guard<std::mutex> hold(q.lock);
  return q.messages.size();
}

uint32_t wait_for_messages_or(std::span<waitable* const> objects, uint32_t timeout_ms) {
  thread_queue& q = *this_thread_queue();
  // One wait slot is kept for the queue's own event, so at most MAXIMUM_WAIT_OBJECTS - 1 objects
  // fit.
  if (!q.nonempty || objects.size() >= MAXIMUM_WAIT_OBJECTS) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<waitable*> all(objects.begin(), objects.end());
  // Added last, so its index equals objects.size(): with two objects, a waiting message answers
  // WAIT_OBJECT_0 + 2.
  all.push_back(q.nonempty.get());
  return wait_for_multiple(std::span<waitable* const>(all), false, timeout_ms);
}

}  // namespace platform
