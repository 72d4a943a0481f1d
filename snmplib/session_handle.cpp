#include "snmplib/session_handle.h"

#include <cmath>

namespace snmplib {

using platform::E_POINTER;
using platform::S_OK;

uint32_t session_seconds_from_double(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 4294967296.0 || v <= -1.0) return 4294967295u;
  if (v < 0) return 0;
  return uint32_t(v);
}

void CV3SessionHandle::SetSession(CSession* session) {
  if (session == session_.get()) return;
  session_ = ref_ptr<CSession>::share(session);
}

CSession* CV3SessionHandle::Session() {
  if (!session_) session_ = ref_ptr<CSession>::adopt(new CSession);
  return session_.get();
}

HRESULT CV3SessionHandle::QueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IV3SessionHandle::iid || iid == IV3SessionHandle2::iid) {
    *out = static_cast<IV3SessionHandle2*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return platform::E_NOINTERFACE;
}

namespace {

template <class T, class U>
HRESULT get_to(T* out, const U& value) {
  if (!out) return E_POINTER;
  *out = T(value);
  return S_OK;
}

}  // namespace

#define TEXT_PROPERTY(name)                                                                   \
  HRESULT CV3SessionHandle::get_##name(std::string* out) { return get_to(out, Session()->name); } \
  HRESULT CV3SessionHandle::put_##name(const std::string& v) {                                \
    Session()->name = v;                                                                      \
    return S_OK;                                                                              \
  }
#define SECRET_PROPERTY(name)                                                                       \
  HRESULT CV3SessionHandle::get_##name(std::string* out) { return get_to(out, Session()->name.str()); } \
  HRESULT CV3SessionHandle::put_##name(const std::string& v) {                                      \
    Session()->name = v;                                                                            \
    return S_OK;                                                                                    \
  }
#define BYTE_PROPERTY(name)                                                                  \
  HRESULT CV3SessionHandle::get_##name(int32_t* out) { return get_to(out, Session()->name); } \
  HRESULT CV3SessionHandle::put_##name(int32_t v) {                                          \
    Session()->name = uint8_t(v);                                                            \
    return S_OK;                                                                             \
  }

TEXT_PROPERTY(IPAddress)
TEXT_PROPERTY(NodeID)
TEXT_PROPERTY(EngineID)
TEXT_PROPERTY(ContextEngineID)
TEXT_PROPERTY(ContextName)
TEXT_PROPERTY(Username)
SECRET_PROPERTY(AuthKey)
SECRET_PROPERTY(PrivacyKey)
SECRET_PROPERTY(AuthPassword)
SECRET_PROPERTY(PrivacyPassword)
BYTE_PROPERTY(AuthType)
BYTE_PROPERTY(PrivacyType)
BYTE_PROPERTY(SecurityFlag)

HRESULT CV3SessionHandle::get_ClassPointer(void** out) { return get_to(out, static_cast<void*>(this)); }

HRESULT CV3SessionHandle::get_EngineTime(double* out) { return get_to(out, double(uint32_t(Session()->EngineTime))); }
HRESULT CV3SessionHandle::put_EngineTime(double v) {
  CSession* s = Session();
  s->SetEngineClock(s->LocalTime, int32_t(session_seconds_from_double(v)), s->EngineBoots);
  return S_OK;
}
HRESULT CV3SessionHandle::get_LocalTime(double* out) { return get_to(out, double(uint32_t(Session()->LocalTime))); }
HRESULT CV3SessionHandle::put_LocalTime(double v) {
  CSession* s = Session();
  s->SetEngineClock(int32_t(session_seconds_from_double(v)), s->EngineTime, s->EngineBoots);
  return S_OK;
}
HRESULT CV3SessionHandle::get_EngineBoots(int32_t* out) { return get_to(out, Session()->EngineBoots); }
HRESULT CV3SessionHandle::put_EngineBoots(int32_t v) {
  CSession* s = Session();
  s->SetEngineClock(s->LocalTime, s->EngineTime, v);
  return S_OK;
}
HRESULT CV3SessionHandle::get_SessionState(int32_t* out) { return get_to(out, Session()->SessionState); }
HRESULT CV3SessionHandle::get_CustomSessionId(int32_t* out) { return get_to(out, Session()->CustomSessionId); }
HRESULT CV3SessionHandle::put_CustomSessionId(int32_t v) {
  Session()->CustomSessionId = v;
  return S_OK;
}

HRESULT CV3SessionHandle::ResetState() {
  Session()->SessionState = StateInit;
  return S_OK;
}

HRESULT CV3SessionHandle::get_Clone(IV3SessionHandle** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  void* made = nullptr;
  HRESULT hr = CreateInstance(CLSID_V3SessionHandle, IV3SessionHandle::iid, &made);
  if (hr != S_OK) return hr;
  auto* copy = static_cast<IV3SessionHandle*>(made);
  auto session = ref_ptr<CSession>::adopt(new CSession(*Session()));
  static_cast<CV3SessionHandle*>(static_cast<IV3SessionHandle2*>(copy))->SetSession(session.get());
  *out = copy;
  return S_OK;
}

}  // namespace snmplib
