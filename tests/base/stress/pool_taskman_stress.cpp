// Stress of the thread pool and the task manager, meant for ThreadSanitizer (scripts/tsan_stress.sh);
// not part of the test suite. Many submitters, growth and idle retirement, restarts; tasks that
// replace and cancel each other by key while the dispatcher runs.
#include "base/taskman.h"
#include "base/threadpool.h"

#include "platform/event.h"

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Holds only a reference, so the counter must outlive the pool's use of the item; main declares it
// ahead of the pool's block.
class count_work : public kx::threadwork {
 public:
  explicit count_work(std::atomic<long>& n) : n_(n) {}
  void Run() override { ++n_; }

 private:
  std::atomic<long>& n_;
};

std::atomic<long> g_runs{0}, g_completions{0};

void task(void*) { ++g_runs; }
void done(void*) { ++g_completions; }

}  // namespace

int main() {
  std::atomic<long> ran{0};
  long submitted = 0;
  {
    kx::ThreadpoolDynamic pool;
    pool.SetIdleTimeout(5);
    for (int round = 0; round < 3; ++round) {
      pool.start();
      std::vector<std::thread> submitters;
      // Counts accepted items only, since try_submitwork may refuse one; a refused item never runs
      // and would make the wait below endless.
      std::atomic<long> queued{0};
      for (int t = 0; t < 4; ++t) {
        submitters.emplace_back([&] {
          for (int i = 0; i < 2000; ++i) {
            if (pool.try_submitwork(std::make_shared<count_work>(ran), 1000)) ++queued;
          }
        });
      }
      for (auto& t : submitters) t.join();
      // Both totals run on over the rounds, so they stay comparable after a restart of the same
      // pool.
      submitted += queued;
      while (ran < submitted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pool.shutdown(5000);
    }
  }

  std::atomic<uint32_t> clock{1000};
  {
    dyntask_manager m([&] { return clock.load(); });
    auto stop = platform::event::create(true, false);
    std::thread dispatcher([&] { m.run_dispatcher(stop.get()); });
    std::vector<std::thread> schedulers;
    for (int t = 0; t < 4; ++t) {
      schedulers.emplace_back([&, t] {
        for (int i = 0; i < 500; ++i) {
          // Keys run from 1 to 7 and are shared by the threads, so they collide often. Thread 0
          // schedules under key 0 but still cancels the others' keys.
          const int64_t key = (i % 7) + 1;
          m.schedule("stress", task, done, nullptr, clock + (i % 3), i % 2, false, t == 0 ? 0 : key);
          if (i % 5 == 0) m.cancel(key);
          if (i % 11 == 0) {
            ++clock;
            m.wake();
          }
        }
      });
    }
    for (auto& t : schedulers) t.join();
    // Times passed to schedule are at most 2 ahead of the clock, so a step of 10 puts the clock
    // past the last of them.
    clock += 10;
    m.wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop->set();
    // The dispatcher uses m, stop and clock by reference, so it must be joined before this block
    // ends.
    dispatcher.join();
  }
  std::printf("pool: %ld of %ld items ran; tasks: %ld runs, %ld completions\n", ran.load(), submitted,
              g_runs.load(), g_completions.load());
  // Only the pool's count decides the exit status; replaced and cancelled tasks make the other two
  // totals vary from run to run.
  return ran == submitted ? 0 : 1;
}
