/*
 * Answers from one process-wide flag, false at start; its release store pairs with the acquire
 * load.
 */
#include "platform/mapi.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> g_pretend{false};
}

bool mapi_available() { return g_pretend.load(std::memory_order_acquire); }

void mapi_set_available_for_tests(bool on) { g_pretend.store(on, std::memory_order_release); }

}  // namespace platform
