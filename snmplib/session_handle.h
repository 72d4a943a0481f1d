// CV3SessionHandle (class V3SessionHandle): the caller's view of one SNMPv3 session record.
//
// Holds one reference to a CSession (a default one is made on first use); handles and requests that
// share the record share its discovery. EngineTime and LocalTime are unsigned 32-bit seconds: a put
// truncates the double, values at or above 2^32 and at or below -1 become 4294967295, values between
// -1 and 0 (and NaN) become 0. Used by one thread at a time.
#pragma once

#include "snmplib/session.h"
#include "snmplib/snmp_interfaces.h"

namespace snmplib {

class CV3SessionHandle final : public IV3SessionHandle2 {
  SNMPLIB_REFCOUNTED

 public:
  CV3SessionHandle() = default;
  // Shares `session` (its count is raised); nothing changes when it is the one held.
  void SetSession(CSession* session);
  CSession* Session();

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  HRESULT get_IPAddress(std::string* out) override;
  HRESULT put_IPAddress(const std::string& v) override;
  HRESULT get_NodeID(std::string* out) override;
  HRESULT put_NodeID(const std::string& v) override;
  HRESULT get_ClassPointer(void** out) override;
  HRESULT get_AuthKey(std::string* out) override;
  HRESULT put_AuthKey(const std::string& v) override;
  HRESULT get_AuthType(int32_t* out) override;
  HRESULT put_AuthType(int32_t v) override;
  HRESULT get_PrivacyKey(std::string* out) override;
  HRESULT put_PrivacyKey(const std::string& v) override;
  HRESULT get_EngineID(std::string* out) override;
  HRESULT put_EngineID(const std::string& v) override;
  HRESULT get_ContextEngineID(std::string* out) override;
  HRESULT put_ContextEngineID(const std::string& v) override;
  HRESULT get_ContextName(std::string* out) override;
  HRESULT put_ContextName(const std::string& v) override;
  HRESULT get_EngineTime(double* out) override;
  HRESULT put_EngineTime(double v) override;
  HRESULT get_EngineBoots(int32_t* out) override;
  HRESULT put_EngineBoots(int32_t v) override;
  HRESULT get_LocalTime(double* out) override;
  HRESULT put_LocalTime(double v) override;
  HRESULT get_SessionState(int32_t* out) override;
  HRESULT get_Username(std::string* out) override;
  HRESULT put_Username(const std::string& v) override;
  HRESULT get_SecurityFlag(int32_t* out) override;
  HRESULT put_SecurityFlag(int32_t v) override;
  HRESULT get_AuthPassword(std::string* out) override;
  HRESULT put_AuthPassword(const std::string& v) override;
  HRESULT get_PrivacyPassword(std::string* out) override;
  HRESULT put_PrivacyPassword(const std::string& v) override;
  HRESULT get_PrivacyType(int32_t* out) override;
  HRESULT put_PrivacyType(int32_t v) override;
  HRESULT ResetState() override;
  HRESULT get_Clone(IV3SessionHandle** out) override;
  HRESULT get_CustomSessionId(int32_t* out) override;
  HRESULT put_CustomSessionId(int32_t v) override;

 private:
  ~CV3SessionHandle() override = default;
  ref_ptr<CSession> session_;
};

// The unsigned 32-bit seconds a double stands for, clamped as above.
uint32_t session_seconds_from_double(double v);

}  // namespace snmplib
