// CEventRx: the sink of the engine's notifications, made in process. Progress goes to the manager;
// complete, cancelled and shutting down of the main discovery ("kestrix.dat") go to the manager's
// notify; the end of a temporary discovery wakes the run waiting for its id (through the manager's
// pump table). Every method answers S_OK. The notifications arrive on the engine connection's
// reader thread.
#pragma once

#include "discoveryengine/engine_contract.h"

class discovery_manager;

inline constexpr vhd::GUID CLSID_CEventRx = {0x57576AFF, 0x7BF6, 0x4356, {0x97, 0x68, 0x70, 0x84, 0x4E, 0xF8, 0x15, 0x40}};

class CEventRx final : public vhd::IVHDiscoveryNotify {
  SNMPLIB_REFCOUNTED
 public:
  explicit CEventRx(discovery_manager& manager) : manager_(manager) {}

  platform::HRESULT QueryInterface(const vhd::GUID& iid, void** out) override;
  platform::HRESULT ProgressUpdate(const std::string& DiscoveryFilename, const std::string& ProgressFieldsXML,
                                   int32_t DiscoveryID) override;
  platform::HRESULT Complete(const std::string& DiscoveryFilename, const std::string& TopologyXML,
                             int32_t DiscoveryID) override;
  platform::HRESULT Cancelled(const std::string& DiscoveryFilename, int32_t DiscoveryID) override;
  platform::HRESULT ShuttingDown() override;

 private:
  discovery_manager& manager_;
};

// Registering or revoking the class object for local-server activation: nothing to do in process.
inline bool discovery_register_class_objects() { return true; }
inline void discovery_revoke_class_objects() {}
