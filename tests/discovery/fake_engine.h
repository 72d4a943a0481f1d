// An in-process discovery engine for the client's tests: it records what it is asked, keeps the
// sinks it is given and answers as the test sets it up. Installed as the client's engine factory.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/manager/engine_client.h"
#include "discoveryengine/engine_contract.h"

namespace kx_test {

class fake_engine final : public vhd::IVHDiscoveryEngine {
  SNMPLIB_REFCOUNTED
 public:
  using HRESULT = platform::HRESULT;
  static constexpr HRESULT E_NOTIMPL = int32_t(0x80004001u);
  std::mutex lock;
  std::vector<vhd::VHDiscoveryParameters> starts;
  std::vector<snmplib::ref_ptr<vhd::IVHDiscoveryNotify>> sinks;
  std::vector<std::string> calls;
  std::string app;
  int32_t next_id = 100;
  bool main_running = false;       // IsMyDiscoveryRunning
  std::atomic<bool> gone{false};   // every call fails as with a dead engine process
  bool started_flag = true;
  std::string topology = "<topology><nodes/></topology>";
  std::string os = "Linux";
  // Runs inside StartDiscovery after the sink is kept (the engine's thread may call back at once).
  std::function<void(vhd::IVHDiscoveryNotify* sink, int32_t id)> on_start;

  HRESULT QueryInterface(const vhd::GUID& iid, void** out) override {
    *out = nullptr;
    if (!(iid == vhd::IID_IVHDiscoveryEngine) && !(iid == snmplib::IID_IUnknown)) return platform::E_NOINTERFACE;
    AddRef();
    *out = static_cast<vhd::IVHDiscoveryEngine*>(this);
    return platform::S_OK;
  }
  HRESULT note(const std::string& call) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(call);
    return gone ? vhd::RPC_E_CONNECTION_LOST : platform::S_OK;
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
  size_t count(const std::string& call) {
    size_t n = 0;
    for (const std::string& c : seen()) n += c == call;
    return n;
  }

  HRESULT StartDiscovery(const vhd::VHDiscoveryParameters* p, vhd::IVHDiscoveryNotify* sink, int32_t* handle,
                         int32_t* id, vhd::VARIANT_BOOL* started) override {
    if (HRESULT hr = note("StartDiscovery")) return hr;
    int32_t my = 0;
    {
      std::lock_guard<std::mutex> g(lock);
      starts.push_back(*p);
      sinks.push_back(snmplib::ref_ptr<vhd::IVHDiscoveryNotify>::share(sink));
      my = next_id++;
      if (p->TempDiscovery == 0) main_running = started_flag;
    }
    if (handle) *handle = 7;
    if (id) *id = my;
    if (started) *started = started_flag ? vhd::VARIANT_TRUE : vhd::VARIANT_FALSE;
    if (on_start) on_start(sink, my);
    return platform::S_OK;
  }
  HRESULT IsDiscoveryRunning(const std::string&, vhd::VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT CancelDiscovery(const std::string&, vhd::VARIANT_BOOL, vhd::VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT ListActiveDiscoveries(std::string*) override { return E_NOTIMPL; }
  HRESULT SubscribeToDiscoveryEvents(const std::string& name, vhd::IVHDiscoveryNotify* sink, int32_t* h) override {
    if (HRESULT hr = note("Subscribe")) return hr;
    if (name.empty()) return platform::E_INVALIDARG;
    std::lock_guard<std::mutex> g(lock);
    sinks.push_back(snmplib::ref_ptr<vhd::IVHDiscoveryNotify>::share(sink));
    if (h) *h = 8;
    return platform::S_OK;
  }
  HRESULT GetChangeEvents(const std::string&, vhd::VARIANT_BOOL, std::string*) override { return E_NOTIMPL; }
  HRESULT GetTopologyXML(const std::string&, std::string* out) override {
    if (HRESULT hr = note("GetTopologyXML")) return hr;
    *out = topology;
    return topology.empty() ? platform::E_FAIL : platform::S_OK;
  }
  HRESULT GetNodeList(const std::string&, std::string*) override { return E_NOTIMPL; }
  HRESULT GetNodeXML(const std::string&, int32_t, std::string*) override { return E_NOTIMPL; }
  HRESULT GetSubnetList(const std::string&, std::string*) override { return E_NOTIMPL; }
  HRESULT GetLastError(const std::string&, int32_t*) override { return E_NOTIMPL; }
  HRESULT DecryptSNMPCredential(const std::string&, std::string*) override { return E_NOTIMPL; }
  HRESULT UnsubscribeToDiscoveryEvents(const std::string&, int32_t, vhd::VARIANT_BOOL* ok) override {
    if (HRESULT hr = note("Unsubscribe")) return hr;
    if (ok) *ok = vhd::VARIANT_TRUE;
    return platform::S_OK;
  }
  HRESULT GetStorageFolderLocation(const std::string&, std::string*) override { return E_NOTIMPL; }
  HRESULT SetStorageFolderLocation(const std::string&, const std::string&) override { return E_NOTIMPL; }
  HRESULT SetApplicationName(const std::string& name) override {
    std::lock_guard<std::mutex> g(lock);
    app = name;
    return platform::S_OK;
  }
  HRESULT IsMyDiscoveryRunning(vhd::VARIANT_BOOL* on) override {
    if (HRESULT hr = note("IsMyDiscoveryRunning")) return hr;
    std::lock_guard<std::mutex> g(lock);
    *on = main_running ? vhd::VARIANT_TRUE : vhd::VARIANT_FALSE;
    return platform::S_OK;
  }
  HRESULT ListMyActiveDiscoveries(std::string*) override { return E_NOTIMPL; }
  HRESULT CancelMyDiscoveries(vhd::VARIANT_BOOL main, vhd::VARIANT_BOOL, vhd::VARIANT_BOOL, vhd::VARIANT_BOOL* ok) override {
    if (HRESULT hr = note(main ? "CancelMain" : "CancelTemps")) return hr;
    std::lock_guard<std::mutex> g(lock);
    if (main) main_running = false;
    if (ok) *ok = vhd::VARIANT_TRUE;
    return platform::S_OK;
  }
  HRESULT GetOS(int32_t vendor, const std::string& descr, std::string* out) override {
    if (HRESULT hr = note("GetOS " + std::to_string(vendor) + " " + descr)) return hr;
    if (os.empty()) return platform::E_FAIL;
    *out = os;
    return platform::S_OK;
  }

  snmplib::ref_ptr<vhd::IVHDiscoveryNotify> last_sink() {
    std::lock_guard<std::mutex> g(lock);
    return sinks.empty() ? snmplib::ref_ptr<vhd::IVHDiscoveryNotify>() : sinks.back();
  }
};

// Installs `engine` as what the client creates (null: creation fails) until the scope ends.
struct fake_engine_scope {
  explicit fake_engine_scope(snmplib::ref_ptr<fake_engine> engine) {
    discovery_set_engine_factory([engine]() { return snmplib::ref_ptr<vhd::IVHDiscoveryEngine>::share(engine.get()); });
  }
  ~fake_engine_scope() { discovery_set_engine_factory(nullptr); }
};

}  // namespace kx_test
