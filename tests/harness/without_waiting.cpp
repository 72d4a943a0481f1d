/*
 * Runs the request on its own thread and polls a flag until it answers or the deadline passes.
 */
#include "harness/without_waiting.h"

namespace kx_test {

std::string without_waiting(const std::function<std::string()>& request, const std::function<void()>& release) {
  std::atomic<bool> done{false};
  std::string text;
  std::thread t([&] {
    text = request();
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Taken before release(), which could let a blocked request finish and pass as prompt; text is
  // read only after the join.
  const bool came = done.load();
  release();
  t.join();
  return came ? text : "waited";
}

}  // namespace kx_test
