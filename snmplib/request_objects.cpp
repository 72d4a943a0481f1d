/*
 * Wraps the engine's request records in reference-counted interface objects for callers.
 * CSNMPRequest passes its properties through to one CRequest; COIDs works on the bindings in that
 * request's PDU, and COID on a single binding, so a change made through them lands in the data
 * that is later encoded. Results travel through out pointers and success or failure through the
 * HRESULT. An interface pointer handed out carries a reference that the caller must release, while
 * the ClassPointer and Inner getters give raw pointers without one.
 */
#include "snmplib/request_objects.h"

#include <arpa/inet.h>

#include "snmplib/session_handle.h"

namespace snmplib {

using platform::E_FAIL;
using platform::E_NOINTERFACE;
using platform::E_POINTER;
using platform::S_OK;

namespace {

// Refuses a null out pointer, then converts the value to the caller's type, for example a 16-bit
// port to int32_t.
template <class T, class U>
HRESULT get_to(T* out, const U& value) {
  if (!out) return E_POINTER;
  *out = T(value);
  return S_OK;
}

// The pointer is stored with a reference added for the caller, as QueryInterface requires.
template <class I>
HRESULT answer(I* self, void** out) {
  *out = self;
  self->AddRef();
  return S_OK;
}

// Invalidate follows SetValue so that the new number is encoded even if the element was measured
// or decoded before.
void set_integer(CTLV* element, int32_t v) {
  element->SetValue(std::to_string(v), OID_TYPE_INTEGER);
  element->Invalidate();
}

}  // namespace

// ---- CSNMPRequest

CSNMPRequest::CSNMPRequest() : request_(ref_ptr<CRequest>::adopt(new CRequest)) {}

// A null argument gives a new empty record, so request_ is not left null; the property methods use
// it without a check. A given record is shared, and the caller keeps its own reference.
void CSNMPRequest::SetInnerRequest(CRequest* request) {
  request_ = request ? ref_ptr<CRequest>::share(request) : ref_ptr<CRequest>::adopt(new CRequest);
}

// Gives null when the interface is implemented by some other class.
CSNMPRequest* CSNMPRequest::From(ISNMPRequest* request) { return dynamic_cast<CSNMPRequest*>(request); }

HRESULT CSNMPRequest::QueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  // IUnknown is answered through ISNMPRequest, because a direct cast would be ambiguous with two
  // interfaces, and because COM expects the same IUnknown pointer on each query.
  if (iid == IID_IUnknown || iid == ISNMPRequest::iid) return answer(static_cast<ISNMPRequest*>(this), out);
  if (iid == ISNMPRequest2::iid) return answer(static_cast<ISNMPRequest2*>(this), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT CSNMPRequest::get_ClassPointer(void** out) { return get_to(out, static_cast<void*>(this)); }
HRESULT CSNMPRequest::get_InnerRequest(void** out) { return get_to(out, static_cast<void*>(request_.get())); }

HRESULT CSNMPRequest::get_IPAddress(std::string* out) { return get_to(out, request_->IPAddress); }
HRESULT CSNMPRequest::put_IPAddress(const std::string& v) {
  request_->IPAddress = v;
  // Keeps the numeric address in step with the text. inet_addr reads dotted IPv4 notation and does
  // not look up host names.
  request_->TargetAddress = v.empty() ? 0 : ::inet_addr(v.c_str());
  return S_OK;
}
HRESULT CSNMPRequest::get_TargetPort(int32_t* out) { return get_to(out, request_->TargetPort); }
HRESULT CSNMPRequest::put_TargetPort(int32_t v) {
  // The port keeps its low 16 bits, so 65697 would be stored as 161.
  request_->TargetPort = uint16_t(v);
  return S_OK;
}
HRESULT CSNMPRequest::get_SourcePort(int32_t* out) { return get_to(out, request_->SourcePort); }
HRESULT CSNMPRequest::put_SourcePort(int32_t v) {
  request_->SourcePort = uint16_t(v);
  return S_OK;
}
HRESULT CSNMPRequest::get_TrapTargetPort(int32_t* out) { return get_to(out, request_->TrapTargetPort); }
HRESULT CSNMPRequest::put_TrapTargetPort(int32_t v) {
  request_->TrapTargetPort = uint16_t(v);
  return S_OK;
}
HRESULT CSNMPRequest::get_QueryType(int32_t* out) { return get_to(out, request_->QueryType); }
HRESULT CSNMPRequest::put_QueryType(int32_t v) {
  // The value is stored unchecked, and the PDU tag does not change until snmp_request_state_step
  // runs.
  request_->QueryType = v;
  return S_OK;
}
HRESULT CSNMPRequest::get_RequestID(int32_t* out) { return get_to(out, request_->RequestID); }
HRESULT CSNMPRequest::get_MaxReps(int32_t* out) { return get_to(out, request_->MaxReps); }
// Takes effect for GetBulk and trap PDUs, where BuildMessage writes it over the error index;
// NonRepeaters likewise goes over the error status.
HRESULT CSNMPRequest::put_MaxReps(int32_t v) {
  request_->MaxReps = v;
  return S_OK;
}
HRESULT CSNMPRequest::get_NonRepeaters(int32_t* out) { return get_to(out, request_->NonRepeaters); }
HRESULT CSNMPRequest::put_NonRepeaters(int32_t v) {
  request_->NonRepeaters = v;
  return S_OK;
}
HRESULT CSNMPRequest::get_SNMPErrorStatus(int32_t* out) {
  return get_to(out, int32_t(request_->Pdu.errorStatus.GetInteger()));
}
HRESULT CSNMPRequest::put_SNMPErrorStatus(int32_t v) {
  set_integer(&request_->Pdu.errorStatus, v);
  return S_OK;
}
HRESULT CSNMPRequest::get_SNMPErrorIndex(int32_t* out) {
  return get_to(out, int32_t(request_->Pdu.errorIndex.GetInteger()));
}
HRESULT CSNMPRequest::put_SNMPErrorIndex(int32_t v) {
  set_integer(&request_->Pdu.errorIndex, v);
  return S_OK;
}
HRESULT CSNMPRequest::get_Community(std::string* out) { return get_to(out, request_->GetCommunity()); }
HRESULT CSNMPRequest::put_Community(const std::string& v) {
  request_->SetCommunity(v);
  return S_OK;
}
HRESULT CSNMPRequest::get_Timeout(int32_t* out) { return get_to(out, request_->Timeout); }
HRESULT CSNMPRequest::put_Timeout(int32_t v) {
  request_->Timeout = v;
  return S_OK;
}
HRESULT CSNMPRequest::get_Retries(int16_t* out) { return get_to(out, request_->Retries); }
HRESULT CSNMPRequest::put_Retries(int16_t v) {
  request_->Retries = v;
  return S_OK;
}
HRESULT CSNMPRequest::get_SNMPVersion(int16_t* out) {
  int32_t stored = int32_t(request_->Version.GetInteger());
  return get_to(out, stored < 3 ? stored + 1 : stored);
}
HRESULT CSNMPRequest::put_SNMPVersion(int16_t v) {
  // Callers count versions as 1, 2 and 3, while the message carries 0, 1 and 3. So 2 is stored as
  // 1 and read back as 1 + 1 = 2, and 3 is stored and read back unchanged.
  int32_t stored = v <= 1 ? 0 : v == 2 ? 1 : v == 3 ? 3 : v - 1;
  request_->Version.SetValue(std::to_string(stored), OID_TYPE_INTEGER);
  request_->Version.Invalidate();
  return S_OK;
}
HRESULT CSNMPRequest::get_Multithreaded(bool* out) { return get_to(out, request_->Multithreaded); }
HRESULT CSNMPRequest::put_Multithreaded(bool v) {
  request_->Multithreaded = v;
  return S_OK;
}
HRESULT CSNMPRequest::get_NodeID(std::string* out) { return get_to(out, request_->NodeID); }
HRESULT CSNMPRequest::put_NodeID(const std::string& v) {
  request_->NodeID = v;
  return S_OK;
}
HRESULT CSNMPRequest::get_UserObject(IUnknown** out) {
  if (!out) return E_POINTER;
  *out = request_->UserObject.get();
  // The request keeps its own reference, so the caller needs another; with no object set, the
  // caller gets null and S_OK.
  if (*out) (*out)->AddRef();
  return S_OK;
}
HRESULT CSNMPRequest::putref_UserObject(IUnknown* v) {
  // The new reference is taken before the old one is released, so setting the same object again
  // cannot destroy it in between. Null clears the property.
  request_->UserObject = ref_ptr<IUnknown>::share(v);
  return S_OK;
}
HRESULT CSNMPRequest::get_CallbackObject(ISNMPReply** out) {
  // The result is S_OK whatever the query yields, so a caller has to test the pointer before using
  // it.
  if (!out) return E_POINTER;
  *out = query<ISNMPReply>(request_->CallbackObject.get()).release_to_caller();
  return S_OK;
}
HRESULT CSNMPRequest::putref_CallbackObject(IUnknown* v) {
  request_->CallbackObject = ref_ptr<IUnknown>::share(v);
  return S_OK;
}
HRESULT CSNMPRequest::get_ErrorNumber(int32_t* out) { return get_to(out, request_->ErrorNumber); }
HRESULT CSNMPRequest::get_ErrorDescription(std::string* out) { return get_to(out, request_->GetErrorDescription()); }
HRESULT CSNMPRequest::get_WalkComplete(bool* out) { return get_to(out, request_->WalkComplete); }
HRESULT CSNMPRequest::get_CancelWalk(bool* out) { return get_to(out, request_->CancelWalk); }
HRESULT CSNMPRequest::put_CancelWalk(bool v) {
  request_->CancelWalk = v;
  return S_OK;
}
HRESULT CSNMPRequest::get_Timestamp(double* out) { return get_to(out, request_->Timestamp); }

HRESULT CSNMPRequest::get_OIDs(IOIDs** out) {
  // Here a null out pointer gives E_FAIL, not the E_POINTER of the other getters.
  if (!out) return E_FAIL;
  *out = nullptr;
  auto list = create<IOIDs>(CLSID_OIDs);
  if (!list) return E_FAIL;
  static_cast<COIDs*>(list.get())->SetRequest(request_.get());
  *out = list.release_to_caller();
  return S_OK;
}

HRESULT CSNMPRequest::get_SessionHandle(IV3SessionHandle** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Reading the property creates a session if there is none. After that the request passes the
  // session checks for discovery and SNMPv3.
  if (!request_->Session) request_->Session = ref_ptr<CSession>::adopt(new CSession);
  auto handle = create<IV3SessionHandle>(CLSID_V3SessionHandle);
  if (!handle) return E_FAIL;
  static_cast<CV3SessionHandle*>(static_cast<IV3SessionHandle2*>(handle.get()))->SetSession(request_->Session.get());
  *out = handle.release_to_caller();
  return S_OK;
}

HRESULT CSNMPRequest::putref_SessionHandle(IV3SessionHandle* v) {
  // Null is ignored and the present session stays.
  if (!v) return S_OK;
  auto* handle = dynamic_cast<CV3SessionHandle*>(v);
  if (!handle) return E_FAIL;
  CSession* session = handle->Session();
  // The session is shared, not copied, so requests given the same handle work with the same
  // session state.
  if (session != request_->Session.get()) request_->Session = ref_ptr<CSession>::share(session);
  return S_OK;
}

HRESULT CSNMPRequest::get_Clone(ISNMPRequest** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto copy = create<ISNMPRequest>(CLSID_SNMPRequest);
  if (!copy) return E_FAIL;
  // The new record starts with count 1, held by inner. SetInnerRequest adds a second reference for
  // the clone, and inner gives up the first at the end, so the clone is left as the one owner.
  auto inner = ref_ptr<CRequest>::adopt(new CRequest(*request_));
  From(copy.get())->SetInnerRequest(inner.get());
  *out = copy.release_to_caller();
  return S_OK;
}

// ---- COIDs

HRESULT COIDs::QueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IOIDs::iid) return answer(static_cast<IOIDs*>(this), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT COIDs::Item(int32_t index, IOID** out) {
  if (!request_) return E_FAIL;
  if (!out) return E_POINTER;
  *out = nullptr;
  auto item = create<IOID>(CLSID_OID);
  if (!item) return E_FAIL;
  // An index outside the list is not an error: the caller still gets an item and S_OK, but it is
  // not tied to a binding of this request. With 2 bindings, indexes 0 and 1 are tied to one.
  if (index >= 0 && index < request_->Pdu.GetVarBindCount())
    if (CVarBind* b = request_->Pdu.GetVarBind(index)) static_cast<COID*>(item.get())->SetVarBind(b);
  *out = item.release_to_caller();
  return S_OK;
}

HRESULT COIDs::get_Count(int32_t* out) {
  if (!request_) return E_FAIL;
  return get_to(out, request_->Pdu.GetVarBindCount());
}

HRESULT COIDs::AddOID(IOID* item) {
  if (!request_) return E_FAIL;
  if (!item) return S_OK;
  void* inner = nullptr;
  if (item->get_InnerVarBind(&inner) != S_OK || !inner) return E_FAIL;
  // The list gets a copy, so later changes to the caller's item do not reach the request.
  request_->Pdu.AddVarBind(new CVarBind(*static_cast<CVarBind*>(inner)));
  return S_OK;
}

HRESULT COIDs::Clear() {
  if (!request_) return E_FAIL;
  // Drops the chain's references; a binding that someone else still holds a reference to lives on.
  request_->Pdu.ClearVarBinds();
  return S_OK;
}

HRESULT COIDs::Add(const std::string& oid, const std::string& value, int32_t type) {
  if (!request_) return E_FAIL;
  auto* b = new CVarBind;
  b->SetOID(oid);
  b->SetValue(value, uint8_t(type));
  // The chain takes over the new binding's first reference, so there is no Release here.
  request_->Pdu.AddVarBind(b);
  return S_OK;
}

HRESULT COIDs::get_ClassPointer(void** out) { return get_to(out, static_cast<void*>(this)); }

// ---- COID

HRESULT COID::QueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IOID::iid) return answer(static_cast<IOID*>(this), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT COID::get_OID(std::string* out) { return get_to(out, binding_->name.GetText()); }
HRESULT COID::put_OID(const std::string& v) {
  binding_->SetOID(v);
  return S_OK;
}
HRESULT COID::get_Value(std::string* out) { return get_to(out, binding_->value.GetText()); }
HRESULT COID::put_Value(const std::string& v) {
  // The present type is passed again, so the new text is read as that type. For another type, set
  // ValueType as well.
  binding_->SetValue(v, binding_->value.GetType());
  return S_OK;
}
HRESULT COID::get_HexValue(std::string* out) { return get_to(out, binding_->value.GetHexText()); }
HRESULT COID::put_HexValue(const std::string& v) {
  binding_->value.SetHexText(v);
  binding_->value.Invalidate();
  return S_OK;
}
HRESULT COID::get_ValueType(int16_t* out) { return get_to(out, binding_->value.GetType()); }
HRESULT COID::put_ValueType(int16_t v) {
  // Sets the present text again under the new type, and SetValue also invalidates the element so
  // that the change is encoded.
  binding_->SetValue(binding_->value.GetText(), uint8_t(v));
  return S_OK;
}
HRESULT COID::get_ClassPointer(void** out) { return get_to(out, static_cast<void*>(this)); }
HRESULT COID::get_InnerVarBind(void** out) { return get_to(out, static_cast<void*>(binding_.get())); }

// ---- CSNMPReply

HRESULT CSNMPReply::QueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == ISNMPReply::iid) return answer(static_cast<ISNMPReply*>(this), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

}  // namespace snmplib
