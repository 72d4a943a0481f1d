// Per-thread message queues and the message windows that stand in for hidden windows.
//
// A message_window belongs to the thread that created it; any thread posts to it by its handle.
// Messages wait in the creating thread's queue until that thread dispatches them, so every handler
// runs on the window's own thread. A posted message may carry a payload with a function that frees
// it: the handler takes the payload over; a message that is never handled (its window was destroyed,
// or its thread ended) has its payload freed instead, so nothing leaks and nothing is delivered late.
// All functions are thread-safe; dispatching and waiting work on the calling thread's own queue.
#pragma once

#include "platform/waitable.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>

namespace platform {

using window_handle = uint64_t;  // 0 is no window

// What a handler receives. The payload belongs to the handler.
using message_handler = std::function<void(uint32_t message, uintptr_t wparam, void* payload)>;
using payload_free = void (*)(void* payload);

class message_window {
 public:
  // A window on the calling thread's queue.
  static std::unique_ptr<message_window> create(message_handler handler);
  // Destroyed on the window's own thread (as DestroyWindow is). Frees the payloads of the window's
  // queued messages; later posts to the handle fail.
  ~message_window();
  message_window(const message_window&) = delete;
  message_window& operator=(const message_window&) = delete;

  window_handle handle() const { return handle_; }

 private:
  explicit message_window(window_handle h) : handle_(h) {}
  window_handle handle_;
};

// Queues a message for the window (PostMessage). False with ERROR_INVALID_WINDOW_HANDLE (1400) when
// the window is gone: the payload then still belongs to the caller.
bool post_message(window_handle window, uint32_t message, uintptr_t wparam, void* payload,
                  payload_free free_payload);

// Runs the handler of the calling thread's oldest queued message; false when the queue is empty.
bool dispatch_one_message();
// Dispatches until the queue is empty (messages posted meanwhile included); answers how many ran.
int dispatch_pending_messages();
// Number of messages waiting in the calling thread's queue.
size_t queued_message_count();

// MsgWaitForMultipleObjects with input available: WAIT_OBJECT_0 + i for the lowest ready object,
// WAIT_OBJECT_0 + objects.size() while the calling thread's queue holds a message, WAIT_TIMEOUT, or
// WAIT_FAILED. Messages are not dispatched here.
uint32_t wait_for_messages_or(std::span<waitable* const> objects, uint32_t timeout_ms);
inline uint32_t wait_for_messages_or(std::initializer_list<waitable*> objects, uint32_t timeout_ms) {
  return wait_for_messages_or(std::span<waitable* const>(objects.begin(), objects.size()), timeout_ms);
}

}  // namespace platform
