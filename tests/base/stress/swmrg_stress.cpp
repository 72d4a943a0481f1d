// Stress of the single-writer/multi-reader guard, meant for ThreadSanitizer (scripts/tsan_stress.sh);
// not part of the test suite. Readers check a pair of plain fields that writers change together;
// a race shows as a TSan report or a torn pair.
#include "base/swmrg.h"

#include "platform/waitable.h"

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

int main() {
  swmrg g;
  swmrg_create(g, "_stress");
  long a = 0, b = 0;  // guarded by g; a == b outside a write
  std::atomic<long> torn{0}, writes{0}, reads{0}, timeouts{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        if (!swmrg_wait_to_write(g, i % 7 == 0 ? 0 : platform::INFINITE)) {
          ++timeouts;
          continue;
        }
        ++a;
        if (i % 3 == 0) {  // re-entry and a read inside the write
          swmrg_wait_to_write(g, 0);
          swmrg_wait_to_read(g, 0);
          if (a != b + 1) ++torn;
          swmrg_done_reading(g);
          swmrg_done_writing(g);
        }
        ++b;
        ++writes;
        swmrg_done_writing(g);
      }
    });
  }
  for (int r = 0; r < 6; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; i < 40000; ++i) {
        if (!swmrg_wait_to_read(g, (i + r) % 5 == 0 ? 0 : platform::INFINITE)) {
          ++timeouts;
          continue;
        }
        if (a != b) ++torn;
        ++reads;
        swmrg_done_reading(g);
      }
    });
  }
  for (auto& t : threads) t.join();
  swmrg_destroy(g);
  std::printf("writes %ld reads %ld timeouts %ld torn %ld readers left %u\n", writes.load(), reads.load(),
              timeouts.load(), torn.load(), g.readers);
  return torn.load() == 0 && g.readers == 0 && a == b ? 0 : 1;
}
