// The request, binding-list, binding and reply objects: thin counted views of engine records.
//
// CSNMPRequest (class SNMPRequest) wraps one CRequest, COIDs (class OIDs) the bindings of one CRequest,
// COID (class OID) one CVarBind, CSNMPReply (class SNMPReply) nothing. Views share what they wrap, so
// an OID object taken from Item edits the request's binding in place and a delivered request object
// and the control's Response see one engine request. No locks of their own: one thread at a time.
#pragma once

#include "snmplib/pdu.h"
#include "snmplib/request.h"
#include "snmplib/snmp_interfaces.h"

namespace snmplib {

class CSNMPRequest final : public ISNMPRequest, public ISNMPRequest2 {
  SNMPLIB_REFCOUNTED

 public:
  CSNMPRequest();
  // Shares `request` (count raised); null keeps a fresh default one.
  void SetInnerRequest(CRequest* request);
  CRequest* Inner() { return request_.get(); }
  // The implementation behind a request interface, or null for an object of another class.
  static CSNMPRequest* From(ISNMPRequest* request);

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  HRESULT get_ClassPointer(void** out) override;
  HRESULT get_IPAddress(std::string* out) override;
  HRESULT put_IPAddress(const std::string& v) override;
  HRESULT get_TargetPort(int32_t* out) override;
  HRESULT get_QueryType(int32_t* out) override;
  HRESULT put_QueryType(int32_t v) override;
  HRESULT get_RequestID(int32_t* out) override;
  HRESULT get_MaxReps(int32_t* out) override;
  HRESULT put_MaxReps(int32_t v) override;
  HRESULT get_NonRepeaters(int32_t* out) override;
  HRESULT put_NonRepeaters(int32_t v) override;
  HRESULT get_SNMPErrorStatus(int32_t* out) override;
  HRESULT put_SNMPErrorStatus(int32_t v) override;
  HRESULT get_SNMPErrorIndex(int32_t* out) override;
  HRESULT put_SNMPErrorIndex(int32_t v) override;
  HRESULT put_TargetPort(int32_t v) override;
  HRESULT get_SourcePort(int32_t* out) override;
  HRESULT get_UserObject(IUnknown** out) override;
  HRESULT putref_UserObject(IUnknown* v) override;
  HRESULT get_NodeID(std::string* out) override;
  HRESULT put_NodeID(const std::string& v) override;
  HRESULT get_Multithreaded(bool* out) override;
  HRESULT put_Multithreaded(bool v) override;
  HRESULT get_InnerRequest(void** out) override;
  HRESULT get_OIDs(IOIDs** out) override;
  HRESULT get_ErrorDescription(std::string* out) override;
  HRESULT get_ErrorNumber(int32_t* out) override;
  HRESULT get_CallbackObject(ISNMPReply** out) override;
  HRESULT putref_CallbackObject(IUnknown* v) override;
  HRESULT get_WalkComplete(bool* out) override;
  HRESULT get_CancelWalk(bool* out) override;
  HRESULT put_CancelWalk(bool v) override;
  HRESULT get_TrapTargetPort(int32_t* out) override;
  HRESULT put_TrapTargetPort(int32_t v) override;
  HRESULT get_SessionHandle(IV3SessionHandle** out) override;
  HRESULT putref_SessionHandle(IV3SessionHandle* v) override;
  HRESULT get_Clone(ISNMPRequest** ppiRequest) override;
  HRESULT put_SourcePort(int32_t v) override;
  HRESULT get_Community(std::string* out) override;
  HRESULT put_Community(const std::string& v) override;
  HRESULT get_Timeout(int32_t* out) override;
  HRESULT put_Timeout(int32_t v) override;
  HRESULT get_Retries(int16_t* out) override;
  HRESULT put_Retries(int16_t v) override;
  HRESULT get_SNMPVersion(int16_t* out) override;
  HRESULT put_SNMPVersion(int16_t v) override;
  HRESULT get_Timestamp(double* out) override;

 private:
  ~CSNMPRequest() override = default;
  ref_ptr<CRequest> request_;
};

class COIDs final : public IOIDs {
  SNMPLIB_REFCOUNTED

 public:
  // Every member answers E_FAIL until a request is set.
  void SetRequest(CRequest* request) { request_ = ref_ptr<CRequest>::share(request); }

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  HRESULT Item(int32_t ZeroBasedIndex, IOID** OIDItem) override;
  HRESULT get_Count(int32_t* out) override;
  HRESULT AddOID(IOID* OIDToAdd) override;
  HRESULT Clear() override;
  HRESULT Add(const std::string& OID, const std::string& Value, int32_t ValueType) override;
  using IOIDs::Add;
  HRESULT get_ClassPointer(void** out) override;

 private:
  ~COIDs() override = default;
  ref_ptr<CRequest> request_;
};

class COID final : public IOID {
  SNMPLIB_REFCOUNTED

 public:
  COID() : binding_(ref_ptr<CVarBind>::adopt(new CVarBind)) {}
  void SetVarBind(CVarBind* binding) { binding_ = ref_ptr<CVarBind>::share(binding); }

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  HRESULT get_OID(std::string* out) override;
  HRESULT put_OID(const std::string& v) override;
  HRESULT get_Value(std::string* out) override;
  HRESULT put_Value(const std::string& v) override;
  HRESULT get_HexValue(std::string* out) override;
  HRESULT put_HexValue(const std::string& v) override;
  HRESULT get_ValueType(int16_t* out) override;
  HRESULT put_ValueType(int16_t v) override;
  HRESULT get_ClassPointer(void** out) override;
  HRESULT get_InnerVarBind(void** out) override;

 private:
  ~COID() override = default;
  ref_ptr<CVarBind> binding_;
};

class CSNMPReply final : public ISNMPReply {
  SNMPLIB_REFCOUNTED

 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override;
  HRESULT Reply(ISNMPRequest*) override { return platform::S_OK; }

 private:
  ~CSNMPReply() override = default;
};

}  // namespace snmplib
