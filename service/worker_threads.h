// Threads the service starts without keeping their handles (alerting threads, the one-time
// polling-delay notice): each is counted from its start until the last of its thread-local
// objects is gone, so that the stop can wait for them all, bounded, before the process exits.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Runs `body` on a thread of its own. False with errno set when no thread could be started (the
// body is dropped then).
bool worker_thread_start(std::function<void()> body);
// Waits up to `wait_ms` until no such thread runs; true when none is left.
bool worker_threads_wait(uint32_t wait_ms);
size_t worker_threads_running();
