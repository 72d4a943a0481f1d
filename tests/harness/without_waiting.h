// Whether a request answers while the work it might wait for is held: runs `request` on a thread
// and answers its text, or "waited" when it did not come back within 30 s; `release` then lets the
// held work go, so nothing is left hanging.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace kx_test {

std::string without_waiting(const std::function<std::string()>& request, const std::function<void()>& release);

}  // namespace kx_test
