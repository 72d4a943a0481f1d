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

inline std::string without_waiting(const std::function<std::string()>& request, const std::function<void()>& release) {
  std::atomic<bool> done{false};
  std::string text;
  std::thread t([&] {
    text = request();
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool came = done.load();
  release();
  t.join();
  return came ? text : "waited";
}

}  // namespace kx_test
