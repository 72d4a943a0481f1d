// A scripted survey library for the engine's tests, and a sink that records what it is told.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discoveryengine/engine.h"
#include "platform/message_queue.h"

namespace engine_test {

struct v3_added {
  uint32_t flags;
  std::string user, context, auth, priv;
};

// Each discovery runs `script` (default: wait for the stop event or finish(), then leave
// `topology`). Everything it was handed is kept for the test to read.
class scripted_survey final : public vhd::survey_library {
 public:
  std::mutex lock;
  std::condition_variable changed;
  std::function<int32_t(vhd::SurveyParameters&)> script;
  std::optional<std::string> topology;
  bool ignore_stop = false;
  bool finished = false;
  int started = 0;
  std::vector<vhd::SurveyParameters*> running;
  std::vector<vhd::AddressRange> first_ranges;
  std::vector<std::vector<vhd::AddressRange>> further;
  std::vector<std::array<std::optional<std::string>, 10>> communities;
  std::vector<v3_added> v3;
  std::optional<std::string> events;
  int32_t last_error = 0;
  std::optional<vhd::DecodedSnmpSettings> decoded;

  int32_t StartAutodiscovery(vhd::SurveyParameters& block) override {
    {
      std::lock_guard<std::mutex> g(lock);
      ++started;
      running.push_back(&block);
      first_ranges.push_back(block.first_range);
      further.push_back(block.further_ranges);
      communities.push_back(block.communities);
      changed.notify_all();
    }
    int32_t result = 0;
    if (script) {
      result = script(block);
    } else {
      std::unique_lock<std::mutex> g(lock);
      while (!finished && (ignore_stop || !block.stop->is_set()))
        changed.wait_for(g, std::chrono::milliseconds(10));
      if (finished) block.topology = topology;
    }
    std::lock_guard<std::mutex> g(lock);
    running.erase(std::find(running.begin(), running.end(), &block));
    return result;
  }
  std::optional<std::string> GetEvents(const std::string&, const std::string&, bool) override { return events; }
  int32_t GetLastDiscoveryError(const std::string&, const std::string&) override { return last_error; }
  uint32_t CreateSnmpV3List() override { return 77; }
  bool AddSnmpV3Settings(uint32_t list, uint32_t flags, const std::string& user, const std::string& context,
                         const std::string& auth, const std::string& priv) override {
    std::lock_guard<std::mutex> g(lock);
    v3.push_back({flags, user, context, auth, priv});
    return list == 77;
  }
  void DestroySnmpV3List(uint32_t) override {}
  bool DecodeSnmpSettings(const std::string&, vhd::DecodedSnmpSettings& out) override {
    if (!decoded) return false;
    out = *decoded;
    return true;
  }

  void finish() {
    std::lock_guard<std::mutex> g(lock);
    finished = true;
    changed.notify_all();
  }
  bool wait_started(int n) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(5), [&] { return started >= n; });
  }
};

class recording_sink final : public vhd::IVHDiscoveryNotify {
  SNMPLIB_REFCOUNTED
 public:
  mutable std::mutex lock;
  std::vector<std::string> seen;  // "progress", "complete", "cancelled", "shutdown"
  std::string last_file, last_text, last_progress;
  int32_t last_id = 0;

  platform::HRESULT QueryInterface(const vhd::GUID& iid, void** out) override {
    *out = nullptr;
    if (!(iid == vhd::IID_IVHDiscoveryNotify) && !(iid == snmplib::IID_IUnknown)) return platform::E_NOINTERFACE;
    AddRef();
    *out = static_cast<vhd::IVHDiscoveryNotify*>(this);
    return platform::S_OK;
  }
  platform::HRESULT ProgressUpdate(const std::string& f, const std::string& x, int32_t id) override {
    {
      std::lock_guard<std::mutex> g(lock);
      last_progress = x;
    }
    return note("progress", f, x, id);
  }
  platform::HRESULT Complete(const std::string& f, const std::string& x, int32_t id) override {
    return note("complete", f, x, id);
  }
  platform::HRESULT Cancelled(const std::string& f, int32_t id) override { return note("cancelled", f, "", id); }
  platform::HRESULT ShuttingDown() override { return note("shutdown", "", "", 0); }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> g(lock);
    return seen;
  }
  size_t count(const std::string& kind) const {
    auto e = events();
    return size_t(std::count(e.begin(), e.end(), kind));
  }

 private:
  platform::HRESULT note(const char* kind, const std::string& f, const std::string& x, int32_t id) {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(kind);
    last_file = f;
    last_text = x;
    last_id = id;
    return platform::S_OK;
  }
};

// Runs the calling thread's messages until `done` holds or the time is up.
inline bool pump_until(const std::function<bool()>& done, int ms = 60000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    platform::dispatch_pending_messages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace engine_test
