// The interfaces and classes of the SNMP control library, as C++ abstract classes.
//
// Six classes are created by CLSID (CreateInstance, snmplib/com_base.h): the control (ISNMP, events
// through IConnectionPoint and _ISNMPEvents), the request (ISNMPRequest, ISNMPRequest2), the binding
// list (IOIDs), one binding (IOID), the do-nothing reply sink (ISNMPReply) and the SNMPv3 session
// handle (IV3SessionHandle2). Members keep their designed names: get_/put_/putref_ prefix a property's
// accessors. Every member answers S_OK unless its class says otherwise; SNMP, socket and time-out
// failures travel in a request's ErrorNumber and ErrorDescription.
#pragma once

#include <cstdint>
#include <string>

#include "snmplib/com_base.h"

namespace snmplib {

inline constexpr GUID CLSID_SNMP = {0x378F63D8, 0xD085, 0x4620, {0xBD, 0x7A, 0x22, 0xB8, 0x72, 0xFF, 0xC0, 0x61}};
inline constexpr GUID CLSID_SNMPRequest = {0x8C5E3ECE, 0x5ADE, 0x4C00, {0xB5, 0xB9, 0xF0, 0xA3, 0x2E, 0x96, 0x34, 0x0D}};
inline constexpr GUID CLSID_OIDs = {0x114D55FC, 0x4BAF, 0x4CF8, {0xB5, 0xCB, 0x7C, 0x6B, 0x3F, 0x1A, 0x6A, 0xEB}};
inline constexpr GUID CLSID_OID = {0x2AB93AC4, 0xB3A9, 0x46F9, {0xAE, 0xFD, 0x28, 0x97, 0x65, 0x87, 0xE2, 0xFB}};
inline constexpr GUID CLSID_SNMPReply = {0x20A47CBA, 0x0DAD, 0x484D, {0xB9, 0x2D, 0x85, 0xA9, 0xBB, 0xFA, 0x68, 0x75}};
inline constexpr GUID CLSID_V3SessionHandle = {0x589E183B, 0x1CB5, 0x4A81, {0xBE, 0xA8, 0xAB, 0xB2, 0xBC, 0x26, 0xDD, 0xFF}};

class IOID;
class IOIDs;
class ISNMPReply;
class ISNMPRequest;
class IV3SessionHandle;

class IV3SessionHandle : public IUnknown {
 public:
  static constexpr GUID iid = {0x1BF95B1F, 0x0375, 0x46E1, {0x82, 0x35, 0x71, 0x56, 0x5D, 0x96, 0xAF, 0xDD}};
  virtual HRESULT get_IPAddress(std::string* out) = 0;
  virtual HRESULT put_IPAddress(const std::string& v) = 0;
  virtual HRESULT get_NodeID(std::string* out) = 0;
  virtual HRESULT put_NodeID(const std::string& v) = 0;
  virtual HRESULT get_ClassPointer(void** out) = 0;
  virtual HRESULT get_AuthKey(std::string* out) = 0;
  virtual HRESULT put_AuthKey(const std::string& v) = 0;
  virtual HRESULT get_AuthType(int32_t* out) = 0;
  virtual HRESULT put_AuthType(int32_t v) = 0;
  virtual HRESULT get_PrivacyKey(std::string* out) = 0;
  virtual HRESULT put_PrivacyKey(const std::string& v) = 0;
  virtual HRESULT get_EngineID(std::string* out) = 0;
  virtual HRESULT put_EngineID(const std::string& v) = 0;
  virtual HRESULT get_ContextEngineID(std::string* out) = 0;
  virtual HRESULT put_ContextEngineID(const std::string& v) = 0;
  virtual HRESULT get_ContextName(std::string* out) = 0;
  virtual HRESULT put_ContextName(const std::string& v) = 0;
  virtual HRESULT get_EngineTime(double* out) = 0;
  virtual HRESULT put_EngineTime(double v) = 0;
  virtual HRESULT get_EngineBoots(int32_t* out) = 0;
  virtual HRESULT put_EngineBoots(int32_t v) = 0;
  virtual HRESULT get_LocalTime(double* out) = 0;
  virtual HRESULT put_LocalTime(double v) = 0;
  virtual HRESULT get_SessionState(int32_t* out) = 0;
  virtual HRESULT get_Username(std::string* out) = 0;
  virtual HRESULT put_Username(const std::string& v) = 0;
  virtual HRESULT get_SecurityFlag(int32_t* out) = 0;
  virtual HRESULT put_SecurityFlag(int32_t v) = 0;
  virtual HRESULT get_AuthPassword(std::string* out) = 0;
  virtual HRESULT put_AuthPassword(const std::string& v) = 0;
  virtual HRESULT get_PrivacyPassword(std::string* out) = 0;
  virtual HRESULT put_PrivacyPassword(const std::string& v) = 0;
  virtual HRESULT get_PrivacyType(int32_t* out) = 0;
  virtual HRESULT put_PrivacyType(int32_t v) = 0;
  virtual HRESULT ResetState() = 0;
  virtual HRESULT get_Clone(IV3SessionHandle** out) = 0;
};

class IV3SessionHandle2 : public IV3SessionHandle {
 public:
  static constexpr GUID iid = {0x7AD88162, 0x91FE, 0x42F9, {0xB3, 0x11, 0xFD, 0xFA, 0xBE, 0x80, 0xFB, 0x17}};
  virtual HRESULT get_CustomSessionId(int32_t* out) = 0;
  virtual HRESULT put_CustomSessionId(int32_t v) = 0;
};

class IOID : public IUnknown {
 public:
  static constexpr GUID iid = {0x2906B7C9, 0xE945, 0x4C08, {0x97, 0x7F, 0x49, 0xD3, 0x55, 0x81, 0x4D, 0xE1}};
  virtual HRESULT get_OID(std::string* out) = 0;
  virtual HRESULT put_OID(const std::string& v) = 0;
  virtual HRESULT get_Value(std::string* out) = 0;
  virtual HRESULT put_Value(const std::string& v) = 0;
  virtual HRESULT get_HexValue(std::string* out) = 0;
  virtual HRESULT put_HexValue(const std::string& v) = 0;
  virtual HRESULT get_ValueType(int16_t* out) = 0;
  virtual HRESULT put_ValueType(int16_t v) = 0;
  virtual HRESULT get_ClassPointer(void** out) = 0;
  virtual HRESULT get_InnerVarBind(void** out) = 0;
};

class IOIDs : public IUnknown {
 public:
  static constexpr GUID iid = {0xF4AC2A8E, 0x8F22, 0x4F34, {0xA8, 0x73, 0xD3, 0x29, 0x11, 0x80, 0x86, 0xB1}};
  // An index at or past Count gives an OID object with an empty binding.
  virtual HRESULT Item(int32_t ZeroBasedIndex, IOID** OIDItem) = 0;
  virtual HRESULT get_Count(int32_t* out) = 0;
  virtual HRESULT AddOID(IOID* OIDToAdd) = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT Add(const std::string& OID, const std::string& Value = "", int32_t ValueType = 5) = 0;
  virtual HRESULT get_ClassPointer(void** out) = 0;
};

class ISNMPRequest : public IUnknown {
 public:
  static constexpr GUID iid = {0x7A876945, 0xBAD6, 0x42F1, {0x97, 0xD8, 0x23, 0xEE, 0x94, 0x0D, 0x3D, 0xAD}};
  virtual HRESULT get_ClassPointer(void** out) = 0;
  virtual HRESULT get_IPAddress(std::string* out) = 0;
  virtual HRESULT put_IPAddress(const std::string& v) = 0;
  virtual HRESULT get_TargetPort(int32_t* out) = 0;
  virtual HRESULT get_QueryType(int32_t* out) = 0;
  virtual HRESULT put_QueryType(int32_t v) = 0;
  virtual HRESULT get_RequestID(int32_t* out) = 0;
  virtual HRESULT get_MaxReps(int32_t* out) = 0;
  virtual HRESULT put_MaxReps(int32_t v) = 0;
  virtual HRESULT get_NonRepeaters(int32_t* out) = 0;
  virtual HRESULT put_NonRepeaters(int32_t v) = 0;
  virtual HRESULT get_SNMPErrorStatus(int32_t* out) = 0;
  virtual HRESULT put_SNMPErrorStatus(int32_t v) = 0;
  virtual HRESULT get_SNMPErrorIndex(int32_t* out) = 0;
  virtual HRESULT put_SNMPErrorIndex(int32_t v) = 0;
  virtual HRESULT put_TargetPort(int32_t v) = 0;
  virtual HRESULT get_SourcePort(int32_t* out) = 0;
  virtual HRESULT get_UserObject(IUnknown** out) = 0;
  virtual HRESULT putref_UserObject(IUnknown* v) = 0;
  virtual HRESULT get_NodeID(std::string* out) = 0;
  virtual HRESULT put_NodeID(const std::string& v) = 0;
  virtual HRESULT get_Multithreaded(bool* out) = 0;
  virtual HRESULT put_Multithreaded(bool v) = 0;
  virtual HRESULT get_InnerRequest(void** out) = 0;
  virtual HRESULT get_OIDs(IOIDs** out) = 0;
  virtual HRESULT get_ErrorDescription(std::string* out) = 0;
  virtual HRESULT get_ErrorNumber(int32_t* out) = 0;
  virtual HRESULT get_CallbackObject(ISNMPReply** out) = 0;
  virtual HRESULT putref_CallbackObject(IUnknown* v) = 0;
  virtual HRESULT get_WalkComplete(bool* out) = 0;
  virtual HRESULT get_CancelWalk(bool* out) = 0;
  virtual HRESULT put_CancelWalk(bool v) = 0;
  virtual HRESULT get_TrapTargetPort(int32_t* out) = 0;
  virtual HRESULT put_TrapTargetPort(int32_t v) = 0;
  virtual HRESULT get_SessionHandle(IV3SessionHandle** out) = 0;
  virtual HRESULT putref_SessionHandle(IV3SessionHandle* v) = 0;
  virtual HRESULT get_Clone(ISNMPRequest** ppiRequest) = 0;
  virtual HRESULT put_SourcePort(int32_t v) = 0;
  virtual HRESULT get_Community(std::string* out) = 0;
  virtual HRESULT put_Community(const std::string& v) = 0;
  virtual HRESULT get_Timeout(int32_t* out) = 0;
  virtual HRESULT put_Timeout(int32_t v) = 0;
  virtual HRESULT get_Retries(int16_t* out) = 0;
  virtual HRESULT put_Retries(int16_t v) = 0;
  virtual HRESULT get_SNMPVersion(int16_t* out) = 0;
  virtual HRESULT put_SNMPVersion(int16_t v) = 0;
};

class ISNMPRequest2 : public IUnknown {
 public:
  static constexpr GUID iid = {0x2E995964, 0x180F, 0x4936, {0x8A, 0x80, 0x2D, 0xB5, 0x89, 0x19, 0x2C, 0x40}};
  virtual HRESULT get_Timestamp(double* out) = 0;
};

class ISNMPReply : public IUnknown {
 public:
  static constexpr GUID iid = {0x1D774D2E, 0x3ADD, 0x4C19, {0xBF, 0x13, 0x80, 0x34, 0x92, 0x7A, 0x3D, 0xB4}};
  virtual HRESULT Reply(ISNMPRequest* Response) = 0;
};

// The event sink of the control: what a connected sink answers QueryInterface for.
class _ISNMPEvents : public IUnknown {
 public:
  static constexpr GUID iid = {0x611D7480, 0x3806, 0x48CD, {0xBF, 0xDB, 0xB2, 0x4B, 0xA6, 0xCB, 0x43, 0xBD}};
  virtual HRESULT Reply(ISNMPRequest* Response) = 0;
};

// The control's one connection point: any number of _ISNMPEvents sinks.
class IConnectionPoint : public IUnknown {
 public:
  static constexpr GUID iid = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  // E_POINTER for null arguments; CONNECT_E_CANNOTCONNECT (0x80040202) for a sink without _ISNMPEvents.
  virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
  // CONNECT_E_NOCONNECTION (0x80040200) for an unknown cookie.
  virtual HRESULT Unadvise(uint32_t cookie) = 0;
};

class ISNMP : public IUnknown {
 public:
  static constexpr GUID iid = {0xBCEB4623, 0xC34A, 0x4A99, {0xA5, 0xD5, 0x51, 0x0F, 0x9C, 0xD5, 0xE8, 0xA9}};
  // Send 'Nothing' to use the default values; with Prefill the given request overrides the defaults.
  virtual HRESULT Query(ISNMPRequest* SNMPRequest, bool PrefillWithDefaultSettings, bool* pReturn) = 0;
  HRESULT Query(bool* pReturn) { return Query(nullptr, true, pReturn); }
  HRESULT Query(ISNMPRequest* r, bool* pReturn) { return Query(r, true, pReturn); }
  virtual HRESULT Cancel() = 0;
  virtual HRESULT get_DefaultInfo(ISNMPRequest** out) = 0;
  virtual HRESULT get_Response(ISNMPRequest** out) = 0;
  virtual HRESULT get_OutstandingQueries(int32_t* out) = 0;
  virtual HRESULT About() = 0;
  virtual HRESULT WaitForAllRequests(int32_t ReturnWhenRequestsEqualTo = 0, int32_t TimeoutMS = 0) = 0;
  virtual HRESULT GetLocalHostAddress(std::string* out) = 0;
  virtual HRESULT GetLocalHostname(std::string* out) = 0;
  virtual HRESULT LookupAddress(const std::string& Hostname, std::string* out) = 0;
  virtual HRESULT LookupHostname(const std::string& Address, std::string* out) = 0;
};

}  // namespace snmplib
