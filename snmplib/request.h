// CRequest: the engine's record of one SNMP exchange: target, timing, version and community, the PDU
// with its bindings, the SNMPv3 session and fields, the encoded message and, after the reply, what the
// reply said. Reference counted (count 1 at creation); used by one thread at a time.
//
// Failures travel in ErrorNumber (with ExtraInfo), never as exceptions: 10039 no address, 31207 a walk
// with other than one OID, 31208 SNMPv3 without a session, 31014 an OID that cannot be encoded, 31020
// a malformed SNMPv3 reply, 31209 to 31219 SNMPv3 security (usm.cpp). A malformed reply also sets
// ParseStatus (6 malformed, 7 shorter than its length says).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "snmplib/buffer.h"
#include "snmplib/com_base.h"
#include "snmplib/pdu.h"
#include "snmplib/ref_ptr.h"
#include "snmplib/session.h"
#include "snmplib/tlv.h"

namespace platform {
class event;
}

namespace snmplib {

enum VHQueryTypeEnum : int32_t {
  eqtGet = 0,
  eqtGetNext = 1,
  eqtSet = 2,
  eqtWalk = 3,
  eqtGetBulk = 4,
  eqtTrap = 5,
  eqtDiscovery = 6,
};

enum : int32_t {
  SNMP_ERROR_BASE = 31000,
  SNMP_ERR_INVALID_OBJECT = 31014,
  SNMP_ERR_UNRECOGNIZED_PDU = 31020,
  SNMP_ERR_TIMEOUT = 31040,
  SNMP_ERR_WALK_ONE_OID = 31207,
  SNMP_ERR_NO_SESSION = 31208,
  SNMP_ERR_NO_AUTH_KEY = 31209,
  SNMP_ERR_NO_PRIV_KEY = 31210,
  SNMP_ERR_NOT_AUTHORIZED = 31211,
  SNMP_ERR_SALT_TOO_SHORT = 31212,
  SNMP_ERR_DECRYPTION = 31213,
  SNMP_ERR_UNSUPPORTED_SEC_LEVEL = 31214,
  SNMP_ERR_NOT_IN_TIME_WINDOW = 31215,
  SNMP_ERR_UNKNOWN_USER = 31216,
  SNMP_ERR_UNKNOWN_ENGINE_ID = 31217,
  SNMP_ERR_WRONG_DIGEST = 31218,
  SNMP_ERR_DECRYPTION_REPORT = 31219,
};

class CRequest {
 public:
  CRequest();
  CRequest(const CRequest& other);
  CRequest& operator=(const CRequest&) = delete;

  void MergeFrom(const CRequest& other);
  bool HasTarget() const { return !IPAddress.empty() && TargetPort != 0; }
  virtual std::unique_ptr<CBuffer> BuildMessage();
  bool RefreshMessage();
  virtual bool ParseReply();
  void SetCommunity(const std::string& text) { Community.SetValue(text, OID_TYPE_STRING); }
  std::string GetCommunity() const { return Community.GetText(); }
  std::string GetErrorDescription() const;
  void SignalDone();
  virtual void Release() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }
  virtual void AddRef() { refs_.fetch_add(1); }

  // SNMPv3 (usm.cpp).
  std::unique_ptr<CBuffer> BuildV3Message();
  bool PrepareV3Fields();
  bool EncryptScopedPDU(CBuffer* message);
  bool DecryptScopedPDU(CBuffer* message);
  bool VerifyIncomingDigest(const CBuffer& message);
  int32_t CheckReportOIDs();
  bool ParseReplyV3();

  int32_t ErrorNumber = 0;
  std::string ExtraInfo;
  uint32_t TargetAddress = 0;
  uint16_t TargetPort = 161;
  uint16_t SourcePort = 0;
  uint16_t TrapTargetPort = 162;
  int16_t Retries = 2;
  int32_t Timeout = 2000;
  std::shared_ptr<platform::event> DoneEvent;
  bool Multithreaded = true;
  std::string NodeID;
  std::string IPAddress;
  int32_t NonRepeaters = 0;
  int32_t MaxReps = 0;
  CTLV Community;
  CTLV Version;
  int32_t RequestID = 0;
  int32_t QueryType = eqtGet;
  std::string WalkRoot;
  bool WalkComplete = false;
  bool CancelWalk = false;
  std::unique_ptr<CBuffer> Message;
  CPDU Pdu;
  int32_t PduLength = 0;
  std::unique_ptr<CChain> SavedVarBinds;
  int32_t SavedQueryType = 0;
  double Timestamp = 0;
  std::unique_ptr<CVersion3Fields> V3Fields;
  ref_ptr<CSession> Session;
  ref_ptr<IUnknown> UserObject;      // the caller's, carried unchanged
  ref_ptr<IUnknown> CallbackObject;  // told about the reply when it answers ISNMPReply
  int32_t ParseStatus = 0;

 protected:
  virtual ~CRequest() = default;

 private:
  std::atomic<int32_t> refs_{1};
};

// Prepares the PDU for the request's QueryType (tag, walk root, trap port, discovery state).
bool snmp_request_state_step(CRequest* request);

// The library's text for a code of 31001 to 31999, or empty when it has none.
std::string snmp_error_text(int32_t code);

}  // namespace snmplib
