/*
 * Passes metric lists from posting threads to polling threads through a map and a condition
 * variable. PostResults stores a list under the lock and then notifies; PollForResults sleeps
 * until its tag is present or shutdown is flagged, then moves the list out, so one post satisfies
 * at most one poll. A second lock guards the process-wide manager pointer.
 */
#include "clients/vozi_results_manager.h"

#include <chrono>

#include "base/logger.h"

namespace kx_vozi {

namespace {

std::mutex g_global_lock;
std::shared_ptr<IVoziResultsManager> g_global;  // guarded by g_global_lock

std::chrono::steady_clock::time_point deadline_after(int64_t seconds) {
  using clock = std::chrono::steady_clock;
  const clock::time_point now = clock::now();
  // A deadline of now turns the poll into a single test, since the wait checks its condition
  // before sleeping.
  if (seconds <= 0) return now;
  // Adding a huge time-out to now would overflow the clock. With 64-bit nanoseconds the room is
  // about 9.2 billion seconds, so a time-out of 10 billion is cut to the latest time point.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(clock::time_point::max() - now).count();
  return seconds >= room ? clock::time_point::max() : now + std::chrono::seconds(seconds);
}

}  // namespace

void VoziResultsManager::Start() {
  if (listener_) listener_->Start();
}

void VoziResultsManager::Shutdown() {
  constexpr const char* name = "kx_vozi::VoziResultsManager::Shutdown";
  try {
    service_logger()->info("{} - shutting down results listener", name);
    {
      // Setting the flag under the lock keeps it from falling between a poll's test and its sleep,
      // where the wake-up would be lost.
      std::lock_guard<std::mutex> hold(lock_);
      shutting_down_ = true;
    }
    results_signal_.notify_all();
    // Called without the lock: the listener waits for running calls, and a PostResults among them
    // needs lock_ to finish.
    if (listener_) listener_->Shutdown();
  } catch (const std::exception& e) {
    service_logger()->error("{} - Error - {}", name, e.what());
  }
}

bool VoziResultsManager::PollForResults(const std::string& task_id, VoziMetricList& out, int64_t timeout_seconds) {
  std::unique_lock<std::mutex> hold(lock_);
  // A fixed deadline, so wake-ups for other tags do not lengthen the wait.
  const auto deadline = deadline_after(timeout_seconds);
  const bool ready = results_signal_.wait_until(hold, deadline, [&] { return shutting_down_ || results_.count(task_id); });
  if (!ready) {
    hold.unlock();
    service_logger()->error("{} - Error - timed out waiting for results for task {}",
                            "kx_vozi::VoziResultsManager::PollForResults", task_id);
    return false;
  }
  // Shutdown wins even when a list for the tag is waiting.
  if (shutting_down_) return false;
  auto it = results_.find(task_id);
  out = std::move(it->second);
  results_.erase(it);
  return true;
}

void VoziResultsManager::PostResults(const std::string& task_id, VoziMetricList&& metrics) {
  constexpr const char* name = "kx_vozi::VoziResultsManager::PostResults";
  try {
    service_logger()->info("{} - received results for task [{}]", name, task_id);
    {
      std::lock_guard<std::mutex> hold(lock_);
      // An empty list still creates the entry, so a poll then succeeds with no metrics.
      results_[task_id] = std::move(metrics);
    }
    // All tags share one condition variable; notify_one could wake a poll for another tag and
    // leave the right one asleep.
    results_signal_.notify_all();
  } catch (const std::exception& e) {
    service_logger()->error("{} - Error - {}", name, e.what());
  }
}

void VoziResultsManager::PostResults(const std::string& task_id, const VoziMetricList& metrics) {
  VoziMetricList copy(metrics);
  PostResults(task_id, std::move(copy));
}

void VoziResultsManager::DropResults(const std::string& task_id) {
  std::lock_guard<std::mutex> hold(lock_);
  results_.erase(task_id);
}

std::shared_ptr<IVoziResultsManager> vozi_results_manager() {
  std::lock_guard<std::mutex> hold(g_global_lock);
  return g_global;
}

void vozi_install_results_manager(std::shared_ptr<IVoziResultsManager> manager) {
  // Declared outside the locked block, so a manager's destructor does not run under this
  // non-recursive lock.
  std::shared_ptr<IVoziResultsManager> previous;
  {
    std::lock_guard<std::mutex> hold(g_global_lock);
    previous = std::exchange(g_global, std::move(manager));
  }
  // The previous one ends outside the lock, once its last holder lets go.
}

}  // namespace kx_vozi
