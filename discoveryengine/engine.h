// The engine object CVHDiscoveryEngine and the process-wide tables every engine shares.
//
// Engines live on one thread, the COM thread: they are created there, every method runs there, and
// each owns a message window on it through which its discoveries' worker threads and the survey
// library's progress callback reach it (1064 ended, 1065 progress) and the service's stop reaches it
// (1066). A discovery's record holds its engine, so an engine released while its discovery runs
// lives on until the discovery has completed. The tables (ActiveDiscoveries, TopologyDocuments,
// EngineInstances) each name their lock; no thread holds two of them at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discoveryengine/engine_contract.h"
#include "discoveryengine/info_logger.h"
#include "discoveryengine/survey_library.h"
#include "platform/message_queue.h"
#include "platform/xml_dom.h"
#include "snmplib/ref_ptr.h"

namespace vhd {

inline constexpr uint32_t WM_DISCOVERY_ENDED = 1064;
inline constexpr uint32_t WM_DISCOVERY_PROGRESS = 1065;
inline constexpr uint32_t WM_SERVICE_STOPPING = 1066;

class CVHDiscoveryEngine;

struct DiscoveryRecord {
  std::thread worker;
  std::shared_ptr<platform::event> worker_done;  // manual reset, set as the worker ends
  std::atomic<int32_t> library_result{0};
  std::mutex snapshot_lock;  // guards snapshot; the callback only tries it
  std::optional<SurveyProgress> snapshot;
  snmplib::ref_ptr<CVHDiscoveryEngine> owner;
  platform::window_handle owner_window = 0;
  std::mutex subscribers_lock;  // guards subscribers (newest first)
  std::vector<std::pair<int32_t, snmplib::ref_ptr<IVHDiscoveryNotify>>> subscribers;
  SurveyParameters params;
  std::string filename;  // the key (lower-case path)
  std::string path;      // the path as made
  bool temporary = false;
  int32_t id = 0;
};

struct engine_process {
  CInfoLogger engine_log;
  CInfoLogger module_log;
  std::unique_ptr<survey_library> survey;

  std::mutex active_lock;  // guards active
  std::map<std::string, std::unique_ptr<DiscoveryRecord>> active;
  std::mutex topology_lock;  // guards topology
  std::map<std::string, std::unique_ptr<platform::xml_dom_document>> topology;
  std::mutex instances_lock;  // guards instances
  std::vector<CVHDiscoveryEngine*> instances;

  std::atomic<uint32_t> cancel_wait_ms{30000};
  std::atomic<int32_t> last_discovery_id{0};
  std::atomic<int32_t> last_subscription{0};
  // The module's lock count: engines count while they live; the hook runs when it returns to 0.
  std::atomic<int32_t> lock_count{0};
  std::function<void()> on_last_release;  // set before the first engine is made
};

engine_process& engine_globals();

// A new engine on the calling thread (which becomes its COM thread); one reference for the caller.
snmplib::ref_ptr<IVHDiscoveryEngine> CreateEngine();

// The service's stop: posts 1066 to every engine's window (under the EngineInstances lock); answers
// how many were told.
size_t PostShutdownToEngines();

class CVHDiscoveryEngine final : public IVHDiscoveryEngine {
  SNMPLIB_REFCOUNTED
 public:
  CVHDiscoveryEngine();
  ~CVHDiscoveryEngine() override;

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  HRESULT StartDiscovery(const VHDiscoveryParameters* DiscoveryParameters, IVHDiscoveryNotify* NotificationInterface,
                         int32_t* SubscriptionHandle, int32_t* DiscoveryID, VARIANT_BOOL* Started) override;
  HRESULT IsDiscoveryRunning(const std::string& DiscoveryFilename, VARIANT_BOOL* IsRunning) override;
  HRESULT CancelDiscovery(const std::string& DiscoveryFilename, VARIANT_BOOL Asynchronous,
                          VARIANT_BOOL* Success) override;
  HRESULT ListActiveDiscoveries(std::string* DiscoveryListXML) override;
  HRESULT SubscribeToDiscoveryEvents(const std::string& DiscoveryFilename, IVHDiscoveryNotify* NotificationInterface,
                                     int32_t* SubscriptionHandle) override;
  HRESULT GetChangeEvents(const std::string& DiscoveryFilename, VARIANT_BOOL Flush, std::string* ChangeXML) override;
  HRESULT GetTopologyXML(const std::string& DiscoveryFilename, std::string* TopologyXML) override;
  HRESULT GetNodeList(const std::string& DiscoveryFilename, std::string* NodeListXML) override;
  HRESULT GetNodeXML(const std::string& DiscoveryFilename, int32_t NodeID, std::string* NodeXML) override;
  HRESULT GetSubnetList(const std::string& DiscoveryFilename, std::string* SubnetListXML) override;
  HRESULT GetLastError(const std::string& DiscoveryFilename, int32_t* Error) override;
  HRESULT DecryptSNMPCredential(const std::string& EncryptedSNMPString, std::string* SNMPCredentialXML) override;
  HRESULT UnsubscribeToDiscoveryEvents(const std::string& DiscoveryFilename, int32_t SubscriptionHandle,
                                       VARIANT_BOOL* Success) override;
  HRESULT GetStorageFolderLocation(const std::string& Application, std::string* FolderLocation) override;
  HRESULT SetStorageFolderLocation(const std::string& Application, const std::string& FolderLocation) override;
  HRESULT SetApplicationName(const std::string& ApplicationName) override;
  HRESULT IsMyDiscoveryRunning(VARIANT_BOOL* IsRunning) override;
  HRESULT ListMyActiveDiscoveries(std::string* ActiveDiscoveries) override;
  HRESULT CancelMyDiscoveries(VARIANT_BOOL CancelMain, VARIANT_BOOL CancelsTemps, VARIANT_BOOL Asynchronous,
                              VARIANT_BOOL* Success) override;
  HRESULT GetOS(int32_t Vendor, const std::string& SysDescr, std::string* OS) override;

  platform::window_handle window() const { return window_ ? window_->handle() : 0; }

 private:
  bool resolve(const std::string& name, std::string& path);
  void on_message(uint32_t message, void* payload);
  void OnProgressMessage(DiscoveryRecord& record);
  void OnCompleteMessage(DiscoveryRecord* record);
  void OnShutdownMessage();
  void remove_from_instances();

  std::unique_ptr<platform::message_window> window_;
  bool shutting_down_ = false;
  std::string application_;
  int32_t last_error_ = VHDE_NO_ERROR;
};

// Shared by the methods and the discovery run.
bool IsKeyActive(const std::string& path);
std::vector<std::string> ListActiveDiscoveriesInt();
bool CancelDiscoveryByKey(const std::string& path, bool asynchronous);
std::string BuildProgressXml(const SurveyProgress& p);
// Fills the block from the client's parameters (ranges, communities, SNMPv3 list, logging).
void FillSurveyParameters(const VHDiscoveryParameters& in, SurveyParameters& block);
void ParseAddressRanges(const std::string& xml, SurveyParameters& block);
void BuildSnmpV3List(const std::string& xml, SurveyParameters& block);
void FreeSurveyParameters(SurveyParameters& block);
platform::xml_dom_document* GetTopologyDocument(const std::string& path);
// Stops every running discovery, waits for the workers and empties the tables (the end of the
// process, or of a test): nobody is notified.
void ShutdownDiscoveries();
// The first non-loopback IPv4 interface address in network order (the host name resolves to
// 127.0.1.1 on Debian), else 127.0.0.1.
uint32_t LocalAddress();
void DropTopologyDocument(const std::string& path);

}  // namespace vhd
