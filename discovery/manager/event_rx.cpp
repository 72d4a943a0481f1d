/*
 * Sorts engine notifications by file name: an ending of the main discovery becomes a manager-wide
 * notice, while any other ending is delivered under its discovery id together with the sink that
 * received it.
 */
#include "discovery/manager/event_rx.h"

#include "discovery/discovery_manager.h"
#include "discovery/manager/engine_client.h"

platform::HRESULT CEventRx::QueryInterface(const vhd::GUID& iid, void** out) {
  if (!out) return platform::E_POINTER;
  *out = nullptr;
  if (!(iid == vhd::IID_IVHDiscoveryNotify) && !(iid == snmplib::IID_IUnknown)) return platform::E_NOINTERFACE;
  // The reference is taken before the pointer is handed out, so a caller that gets S_OK owns one
  // and must release it; on refusal the out pointer is already null.
  AddRef();
  *out = static_cast<vhd::IVHDiscoveryNotify*>(this);
  return platform::S_OK;
}

platform::HRESULT CEventRx::ProgressUpdate(const std::string& DiscoveryFilename, const std::string& ProgressFieldsXML,
                                           int32_t) {
  manager_.on_progress(DiscoveryFilename, ProgressFieldsXML);
  return platform::S_OK;
}

platform::HRESULT CEventRx::Complete(const std::string& DiscoveryFilename, const std::string& TopologyXML,
                                     int32_t DiscoveryID) {
  if (discovery_is_main_file(DiscoveryFilename)) {
    manager_.notify(DISCOVERY_COMPLETE, nullptr);
    return platform::S_OK;
  }
  // The topology is parsed only on this path; the main discovery's completion is announced without
  // it.
  manager_.pump_deliver(DiscoveryID, bstr_to_xml_tree(TopologyXML), this);
  return platform::S_OK;
}

platform::HRESULT CEventRx::Cancelled(const std::string& DiscoveryFilename, int32_t DiscoveryID) {
  if (discovery_is_main_file(DiscoveryFilename)) {
    manager_.notify(DISCOVERY_CANCELLED, nullptr);
    return platform::S_OK;
  }
  // A null tree takes the place of the topology, which is what sets this delivery apart from a
  // completion.
  manager_.pump_deliver(DiscoveryID, nullptr, this);
  return platform::S_OK;
}

platform::HRESULT CEventRx::ShuttingDown() {
  manager_.notify(DISCOVERY_SHUTTING_DOWN, nullptr);
  return platform::S_OK;
}
