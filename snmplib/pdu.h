// The SNMP message objects: CVarBind (one variable binding), CPDU (one PDU with its bindings),
// CSecurityParameters (the user-based security parameters) and CVersion3Fields (the SNMPv3 header and
// scoped-PDU context), plus the tools that walk encoded messages (FindMessageElement, PeekRequestKey).
//
// Every element is a CTLV. Decoders never read past the count of bytes they are given and answer 0 (or
// nothing) on the first element they cannot read. Bindings are reference counted; a PDU's chain holds
// one reference to each of its bindings.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "snmplib/buffer.h"
#include "snmplib/tlv.h"

namespace snmplib {

enum : uint8_t {
  PDU_GET = 0xA0,
  PDU_GETNEXT = 0xA1,
  PDU_RESPONSE = 0xA2,
  PDU_SET = 0xA3,
  PDU_GETBULK = 0xA5,
  PDU_TRAP2 = 0xA7,
  PDU_REPORT = 0xA8,
};

class CVarBind : public CChainItem {
 public:
  CVarBind();
  CVarBind(const CVarBind& other);
  CVarBind& operator=(const CVarBind&) = delete;

  // A changed binding is encoded as changed when its request is sent again (a walk's next step).
  void SetOID(const std::string& text) {
    name.SetValue(text, OID_TYPE_OID);
    name.Invalidate();
  }
  void SetValue(const std::string& text, uint32_t type) {
    value.SetValue(text, uint8_t(type));
    value.Invalidate();
  }
  // Measures name and value only when not measured yet (decoded elements keep their bytes).
  int32_t Measure();
  int32_t GetContentLength() const { return contentLength; }
  int32_t GetEncodedSize() const { return encodedSize; }

  void AddRef() { refs_.fetch_add(1); }
  void Release() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }
  void DisposeFromChain() override { Release(); }

  CTLV name;
  CTLV value;
  int32_t contentLength = 0;
  int32_t encodedSize = 0;

 protected:
  ~CVarBind() override = default;

 private:
  std::atomic<int32_t> refs_{1};
};

class CPDU {
 public:
  CPDU();
  CPDU(const CPDU& other);
  CPDU& operator=(const CPDU& other);
  virtual ~CPDU() = default;

  void SetRequestID(int32_t n);
  void ResetErrorFields();
  int32_t Measure();
  // False when a binding's name could not be encoded (an OID arc beyond 64 bits); only after Measure.
  bool MeasureFailed() const { return measureFailed_; }
  std::unique_ptr<CBuffer> Encode();
  int32_t EncodeTo(CBuffer* buffer);
  // Bytes consumed (the position reached), or 0; bytes start at the PDU's tag.
  int32_t Decode(const uint8_t* bytes, int32_t n);
  void ClearVarBinds() { varBinds.RemoveAll(); }
  void AddNullVarBind(const std::string& oid);
  // Appends a binding and takes over the caller's reference.
  void AddVarBind(CVarBind* binding) { varBinds.AddTail(binding); }
  CVarBind* GetVarBind(int32_t i) { return static_cast<CVarBind*>(varBinds.GetAt(i)); }
  int32_t GetVarBindCount() const { return varBinds.GetCount(); }
  std::optional<std::string> FirstVarBindOID();

  int32_t encodedSize = 0;
  int32_t contentLength = 0;
  int32_t headerLength = 0;
  int32_t varBindListLength = 0;
  CTLV requestId;
  CTLV errorStatus;
  CTLV errorIndex;
  CChain varBinds;
  uint8_t tag = 0;

 private:
  void CopyBindingsFrom(const CPDU& other);
  bool measureFailed_ = false;
};

class CSecurityParameters {
 public:
  CSecurityParameters();
  CSecurityParameters(const CSecurityParameters&) = default;
  CSecurityParameters& operator=(const CSecurityParameters&) = default;
  virtual ~CSecurityParameters() = default;

  int32_t Measure();
  // The OCTET STRING that wraps the SEQUENCE of the six elements; null when not measured.
  std::unique_ptr<CBuffer> Encode() const;
  int32_t EncodeTo(CBuffer* buffer) const;

  CTLV msgAuthoritativeEngineID;
  CTLV msgAuthoritativeEngineBoots;
  CTLV msgAuthoritativeEngineTime;
  CTLV msgUserName;
  CTLV msgAuthenticationParameters;
  CTLV msgPrivacyParameters;
  int32_t size = 0;
  bool measured = false;
};

class CVersion3Fields {
 public:
  CVersion3Fields();
  CVersion3Fields(const CVersion3Fields&) = default;
  CVersion3Fields& operator=(const CVersion3Fields&) = default;
  virtual ~CVersion3Fields() = default;

  CTLV msgID;
  CTLV msgMaxSize;
  CTLV msgFlags;
  CTLV msgSecurityModel;
  CSecurityParameters securityParameters;
  CTLV contextEngineID;
  CTLV contextName;
};

// Walks an SNMPv3 message (which must start with a whole 30 element): steps 0, 2, 7 and 8 move into the
// current element, the others over it. 13 steps reach msgAuthenticationParameters, 15 the scoped PDU.
// Nothing when a step fails or leaves the outer element.
std::optional<int32_t> FindMessageElement(const CBuffer& message, int steps);
// The request-id of a community-based message or the msgID of an SNMPv3 one; 0 when unreadable.
uint32_t PeekRequestKey(const uint8_t* bytes, int32_t n);

}  // namespace snmplib
