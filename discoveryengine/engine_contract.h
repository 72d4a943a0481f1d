// The discovery engine's contract with its clients: class and interface ids, the enumerations, the
// parameter record and the interfaces IVHDiscoveryEngine and IVHDiscoveryNotify.
//
// The COM shape is kept in C++ (snmplib/com_base.h): HRESULTs, QueryInterface by IID and reference
// counts. Texts (BSTR) are UTF-8 std::string; an out text or number is a plain pointer the callee
// writes when it is not null; VARIANT_BOOL stays 16 bits, true is -1. A client reaches the engine
// through CreateDiscoveryInstance (discoveryengine/engine_activation.h), in another process.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "snmplib/com_base.h"

namespace vhd {

using platform::HRESULT;
using snmplib::GUID;
using snmplib::IUnknown;
using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr HRESULT E_ACCESSDENIED = int32_t(0x80070005u);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = int32_t(0x80080005u);
inline constexpr HRESULT RPC_E_CONNECTION_LOST = int32_t(0x800706BAu);  // RPC_S_SERVER_UNAVAILABLE
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = int32_t(0x80020003u);

inline constexpr const char* engine_app_id = "{1DE07DA4-9A99-4B56-B646-DAC733FD0111}";
inline constexpr const char* engine_lib_id = "{1AE06D97-70A9-4A33-BE8D-9A7BB6C77F9B}";
inline constexpr const char* engine_service_name = "Varnholt Discovery Service";
inline constexpr const char* engine_service_description = "Provides Discovery Services for Varnholt Applications.";

inline constexpr GUID CLSID_VHDiscoveryEngine = {0x66A34E6B, 0x48C5, 0x4A1A, {0xAE, 0x6D, 0x53, 0xE0, 0x3E, 0xAC, 0x58, 0xF4}};
inline constexpr GUID CLSID_VHDiscoveryNotify = {0x3C18BC1B, 0x90AB, 0x4164, {0xA0, 0x0A, 0x64, 0x20, 0x01, 0x81, 0x73, 0x58}};
inline constexpr GUID IID_IVHDiscoveryEngine = {0x438A8EBE, 0x1D98, 0x482F, {0x8C, 0x51, 0xB6, 0xB2, 0xAA, 0x28, 0x58, 0x6D}};
inline constexpr GUID IID_IVHDiscoveryNotify = {0x399B10B7, 0x4529, 0x4072, {0xA3, 0x6C, 0x3C, 0x45, 0xE7, 0x21, 0x78, 0xEF}};
inline constexpr GUID DIID_IVHDiscoveryEngineEvents = {0xAF04B765, 0x7B6C, 0x455A, {0xB4, 0x89, 0x12, 0x8C, 0x3B, 0x07, 0x4A, 0x85}};

enum VHDiscoverySearchFlags : uint32_t {
  VHDS_SEARCH_NR = 1, VHDS_SEARCH_PING = 2, VHDS_SEARCH_RETROSPECT = 4, VHDS_SEARCH_SNMP = 8,
  VHDS_SEARCH_SNMPv2c = 16, VHDS_SEARCH_SNMPv3 = 32, VHDS_SEARCH_TIMBUKTU = 64, VHDS_SEARCH_NETBIOS = 128,
  VHDS_SEARCH_SIP = 256, VHDS_SEARCH_ADDC = 512,
};
enum VHDiscoveryOptionFlags : uint32_t {
  VHDO_SEARCH_PRIVATE_NETS = 1, VHDO_SEARCH_1XNET = 2, VHDO_USE_PORT_INDEX = 4, VHDO_USE_SYNC_DNS = 8,
  VHDO_USE_CISCO_VLAN_INDEXING = 16, VHDO_MAP_SWITCH_PORTS = 32, VHDO_ENCRYPT_SNMP = 64,
};
enum VHDiscoveryChangeFlags : uint32_t {
  VHDC_CHANGE_ADD_SUBNET = 1, VHDC_CHANGE_NAME = 2, VHDC_CHANGE_DISCOVERY_STRING = 4,
  VHDC_CHANGE_DISCOVERY_FLAG = 8, VHDC_CHANGE_IP_ADDRESS = 16, VHDC_CHANGE_SWITCH_MORPH = 32,
  VHDC_CHANGE_ADD_NODE = 64, VHDC_CHANGE_ICON = 128, VHDC_CHANGE_ETHERNET_ADDRESS = 256,
  VHDC_CHANGE_RESPONDER_KEY = 512, VHDC_CHANGE_FQDN = 1024,
};
enum VHDiscoveryLoggingFlags : uint32_t {
  VHDL_LOG_IPAD = 1, VHDL_LOG_NET = 2, VHDL_LOG_NR = 8, VHDL_LOG_SNMP = 16, VHDL_LOG_App = 32,
};
enum VHDiscoveryErrors : int32_t {
  VHDE_NO_ERROR = 0,
  VHDE_ERROR = 1,
  VHDE_ERROR_WRITE_TOPOLOGY = 2,
  VHDE_ERROR_OPEN_TOPOLOGY = 3,
  VHDE_NO_APPLICATION_SET = 4,
  VHDE_MAIN_DISCOVERY_ALREADY_RUNNING = 5,
};

struct VHDiscoveryParameters {
  uint32_t SearchFlags = 0;
  uint32_t OptionsFlags = 0;
  uint32_t ChangeFlags = 0;
  std::string IPAddressRangeXML;
  int32_t NumHops = 0;
  int32_t SearchTimeout = 0;
  int32_t SNMPTimeout = 0;
  int32_t SIPSocket = 0;
  std::array<std::string, 10> CommunityStrings;
  std::array<std::string, 10> CommunityStringsv2c;
  std::string SNMPv3CredentialXML;
  std::string LoggingDirectory;
  std::string LoggingAppName;
  uint32_t LoggingFlags = 0;
  VARIANT_BOOL TempDiscovery = 0;  // set only when exactly -1
};

// The member ids a call names on the wire; 11 to 13 belong to no member.
enum engine_dispid : uint32_t {
  DISPID_StartDiscovery = 1, DISPID_IsDiscoveryRunning = 2, DISPID_CancelDiscovery = 3,
  DISPID_ListActiveDiscoveries = 4, DISPID_SubscribeToDiscoveryEvents = 5, DISPID_GetChangeEvents = 6,
  DISPID_GetTopologyXML = 7, DISPID_GetNodeList = 8, DISPID_GetNodeXML = 9, DISPID_GetSubnetList = 10,
  DISPID_GetLastError = 14, DISPID_DecryptSNMPCredential = 15, DISPID_UnsubscribeToDiscoveryEvents = 16,
  DISPID_GetStorageFolderLocation = 17, DISPID_SetStorageFolderLocation = 18, DISPID_SetApplicationName = 19,
  DISPID_IsMyDiscoveryRunning = 20, DISPID_ListMyActiveDiscoveries = 21, DISPID_CancelMyDiscoveries = 22,
  DISPID_GetOS = 23,
};
enum notify_dispid : uint32_t {
  DISPID_ProgressUpdate = 1, DISPID_Complete = 2, DISPID_Cancelled = 3, DISPID_ShuttingDown = 4,
};

class IVHDiscoveryNotify : public IUnknown {
 public:
  static constexpr GUID iid = IID_IVHDiscoveryNotify;
  virtual HRESULT ProgressUpdate(const std::string& DiscoveryFilename, const std::string& ProgressFieldsXML,
                                 int32_t DiscoveryID) = 0;
  virtual HRESULT Complete(const std::string& DiscoveryFilename, const std::string& TopologyXML,
                           int32_t DiscoveryID) = 0;
  virtual HRESULT Cancelled(const std::string& DiscoveryFilename, int32_t DiscoveryID) = 0;
  virtual HRESULT ShuttingDown() = 0;
};

class IVHDiscoveryEngine : public IUnknown {
 public:
  static constexpr GUID iid = IID_IVHDiscoveryEngine;
  virtual HRESULT StartDiscovery(const VHDiscoveryParameters* DiscoveryParameters,
                                 IVHDiscoveryNotify* NotificationInterface, int32_t* SubscriptionHandle,
                                 int32_t* DiscoveryID, VARIANT_BOOL* Started) = 0;
  virtual HRESULT IsDiscoveryRunning(const std::string& DiscoveryFilename, VARIANT_BOOL* IsRunning) = 0;
  virtual HRESULT CancelDiscovery(const std::string& DiscoveryFilename, VARIANT_BOOL Asynchronous,
                                  VARIANT_BOOL* Success) = 0;
  virtual HRESULT ListActiveDiscoveries(std::string* DiscoveryListXML) = 0;
  virtual HRESULT SubscribeToDiscoveryEvents(const std::string& DiscoveryFilename,
                                             IVHDiscoveryNotify* NotificationInterface,
                                             int32_t* SubscriptionHandle) = 0;
  virtual HRESULT GetChangeEvents(const std::string& DiscoveryFilename, VARIANT_BOOL Flush,
                                  std::string* ChangeXML) = 0;
  virtual HRESULT GetTopologyXML(const std::string& DiscoveryFilename, std::string* TopologyXML) = 0;
  virtual HRESULT GetNodeList(const std::string& DiscoveryFilename, std::string* NodeListXML) = 0;
  virtual HRESULT GetNodeXML(const std::string& DiscoveryFilename, int32_t NodeID, std::string* NodeXML) = 0;
  virtual HRESULT GetSubnetList(const std::string& DiscoveryFilename, std::string* SubnetListXML) = 0;
  virtual HRESULT GetLastError(const std::string& DiscoveryFilename, int32_t* Error) = 0;
  virtual HRESULT DecryptSNMPCredential(const std::string& EncryptedSNMPString, std::string* SNMPCredentialXML) = 0;
  virtual HRESULT UnsubscribeToDiscoveryEvents(const std::string& DiscoveryFilename, int32_t SubscriptionHandle,
                                               VARIANT_BOOL* Success) = 0;
  virtual HRESULT GetStorageFolderLocation(const std::string& Application, std::string* FolderLocation) = 0;
  virtual HRESULT SetStorageFolderLocation(const std::string& Application, const std::string& FolderLocation) = 0;
  virtual HRESULT SetApplicationName(const std::string& ApplicationName) = 0;
  virtual HRESULT IsMyDiscoveryRunning(VARIANT_BOOL* IsRunning) = 0;
  virtual HRESULT ListMyActiveDiscoveries(std::string* ActiveDiscoveries) = 0;
  virtual HRESULT CancelMyDiscoveries(VARIANT_BOOL CancelMain, VARIANT_BOOL CancelsTemps, VARIANT_BOOL Asynchronous,
                                      VARIANT_BOOL* Success) = 0;
  virtual HRESULT GetOS(int32_t Vendor, const std::string& SysDescr, std::string* OS) = 0;
};

// The do-nothing sink of the class VHDiscoveryNotify: every method answers S_OK.
snmplib::ref_ptr<IVHDiscoveryNotify> make_null_notify();

}  // namespace vhd
