// The meeting point of telemetry results and the probes waiting for them. The results listener (on
// its own threads) posts each task's metric list under the task's "taskid" tag value; a probe polls
// for its tag with a time-out. The latest list posted for a tag waits until a poll takes it.
//
// One mutex guards the result map and the shutting-down flag; it is never held while calling the
// listener or logging the time-out. Every post wakes all waiting polls, each re-testing its own tag.
// After Shutdown every poll answers false at once. The manager owns its listener (shared), set once
// before Start.
//
// The service keeps one manager, installed at start-up (vozi_install_results_manager) and reached by
// the probes through vozi_results_manager(); a replaced manager lives on while a caller still holds it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "clients/vozi_records.h"

namespace kx_vozi {

class IVoziResultsListener {
 public:
  virtual ~IVoziResultsListener() = default;
  virtual void Start() = 0;
  virtual void Shutdown() = 0;
};

class IVoziResultsManager {
 public:
  virtual ~IVoziResultsManager() = default;
  virtual void Start() = 0;
  virtual void Shutdown() = 0;
  // True with the tag's list (replacing `out`), false on time-out (logged) or after Shutdown (silent).
  virtual bool PollForResults(const std::string& task_id, VoziMetricList& out, int64_t timeout_seconds) = 0;
  // Replaces what waits under the tag; never throws (failures are logged).
  virtual void PostResults(const std::string& task_id, VoziMetricList&& metrics) = 0;
  virtual void PostResults(const std::string& task_id, const VoziMetricList& metrics) = 0;
  // Drops what waits under the tag: results of an earlier run that gave up before they came.
  virtual void DropResults(const std::string& task_id) = 0;
};

class IVoziResultsListenerFactory {
 public:
  virtual ~IVoziResultsListenerFactory() = default;
  virtual std::shared_ptr<IVoziResultsListener> CreateListener(IVoziResultsManager& manager) = 0;
};

class VoziResultsManager final : public IVoziResultsManager {
 public:
  void SetListener(std::shared_ptr<IVoziResultsListener> listener) { listener_ = std::move(listener); }
  // The listener's Start; its exceptions pass on.
  void Start() override;
  void Shutdown() override;
  bool PollForResults(const std::string& task_id, VoziMetricList& out, int64_t timeout_seconds) override;
  void PostResults(const std::string& task_id, VoziMetricList&& metrics) override;
  void PostResults(const std::string& task_id, const VoziMetricList& metrics) override;
  void DropResults(const std::string& task_id) override;

 private:
  std::shared_ptr<IVoziResultsListener> listener_;
  std::condition_variable results_signal_;
  std::mutex lock_;
  bool shutting_down_ = false;  // guarded by lock_
  std::map<std::string, VoziMetricList> results_;  // guarded by lock_
};

// The service-wide manager (null before start-up installs one).
std::shared_ptr<IVoziResultsManager> vozi_results_manager();
void vozi_install_results_manager(std::shared_ptr<IVoziResultsManager> manager);

}  // namespace kx_vozi
