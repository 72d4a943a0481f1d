/*
 * Sizes, writes and reads SNMP messages in BER form. To send a PDU, Measure works out the lengths
 * from the innermost elements outwards and stores them, and Encode then writes headers from those
 * stored lengths, so Measure has to run after the last change and before Encode. Decode goes the
 * other way and rebuilds the fields and the chain of bindings from received bytes. Two free
 * functions find a position or an id in a raw message without building a PDU.
 */
#include "snmplib/pdu.h"

#include <cstdio>

namespace snmplib {

CVarBind::CVarBind() {
  name.SetValue("", OID_TYPE_OID);
  value.SetValue("", OID_TYPE_NULL);
}

// The copy starts outside any chain and with a reference count of 1, since refs_ is left out of
// this list and takes its default. That one reference belongs to whoever made the copy.
CVarBind::CVarBind(const CVarBind& other)
    : CChainItem(),
      name(other.name),
      value(other.value),
      contentLength(other.contentLength),
      encodedSize(other.encodedSize) {}

// With a 10-byte name and a 2-byte value, contentLength is 12 and encodedSize is 14: one tag byte,
// one length byte and the content.
int32_t CVarBind::Measure() {
  if (!name.IsMeasured()) name.Measure();
  if (!value.IsMeasured()) value.Measure();
  contentLength = name.GetSize() + value.GetSize();
  encodedSize = 1 + BerLengthSize(contentLength) + contentLength;
  return encodedSize;
}

CPDU::CPDU() {
  SetRequestID(0);
  ResetErrorFields();
}

CPDU::CPDU(const CPDU& other)
    : encodedSize(other.encodedSize),
      contentLength(other.contentLength),
      headerLength(other.headerLength),
      varBindListLength(other.varBindListLength),
      requestId(other.requestId),
      errorStatus(other.errorStatus),
      errorIndex(other.errorIndex),
      tag(other.tag),
      measureFailed_(other.measureFailed_) {
  CopyBindingsFrom(other);
}

CPDU& CPDU::operator=(const CPDU& other) {
  // Without this check a self-assignment would empty the chain in ClearVarBinds and then copy from
  // it.
  if (this == &other) return *this;
  encodedSize = other.encodedSize;
  contentLength = other.contentLength;
  headerLength = other.headerLength;
  varBindListLength = other.varBindListLength;
  requestId = other.requestId;
  errorStatus = other.errorStatus;
  errorIndex = other.errorIndex;
  tag = other.tag;
  measureFailed_ = other.measureFailed_;
  ClearVarBinds();
  CopyBindingsFrom(other);
  return *this;
}

// Makes new bindings, so a later change to one PDU's bindings leaves the other's alone. The chain
// takes over the reference that a new copy starts with.
void CPDU::CopyBindingsFrom(const CPDU& other) {
  // The source is not changed; GetAt only walks under its lock.
  auto& chain = const_cast<CChain&>(other.varBinds);
  for (int32_t i = 0; i < chain.GetCount(); ++i)
    if (auto* b = static_cast<CVarBind*>(chain.GetAt(i))) varBinds.AddTail(new CVarBind(*b));
}

void CPDU::SetRequestID(int32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%d", n);
  requestId.SetValue(buf, OID_TYPE_INTEGER);
}

void CPDU::ResetErrorFields() {
  errorStatus.SetValue("0", OID_TYPE_INTEGER);
  errorIndex.SetValue("0", OID_TYPE_INTEGER);
}

// For request id 5, no error and one 14-byte binding, the three integers take 9 bytes, the list
// content is 14, contentLength is 1 + 1 + 14 + 9 = 25 and encodedSize is 27.
int32_t CPDU::Measure() {
  measureFailed_ = false;
  int64_t list = 0;
  for (int32_t i = 0; i < varBinds.GetCount(); ++i) {
    auto* b = GetVarBind(i);
    if (!b) continue;
    list += b->Measure();
    // A bad name does not stop the pass. It makes MeasureFailed return true, and
    // CRequest::BuildMessage then gives up before encoding.
    if (b->name.Bad()) measureFailed_ = true;
  }
  varBindListLength = int32_t(list);
  headerLength = requestId.Measure() + errorStatus.Measure() + errorIndex.Measure();
  contentLength = 1 + BerLengthSize(varBindListLength) + varBindListLength + headerLength;
  encodedSize = 1 + BerLengthSize(contentLength) + contentLength;
  return encodedSize;
}

std::unique_ptr<CBuffer> CPDU::Encode() {
  auto out = std::make_unique<CBuffer>(encodedSize > 0 ? encodedSize : 1);
  out->Append(&tag, 1);
  AppendBerLength(out.get(), contentLength);
  requestId.EncodeTo(out.get());
  errorStatus.EncodeTo(out.get());
  errorIndex.EncodeTo(out.get());
  const uint8_t seq = 0x30;
  out->Append(&seq, 1);
  AppendBerLength(out.get(), varBindListLength);
  for (int32_t i = 0; i < varBinds.GetCount(); ++i) {
    auto* b = GetVarBind(i);
    if (!b) continue;
    out->Append(&seq, 1);
    AppendBerLength(out.get(), b->contentLength);
    b->name.EncodeTo(out.get());
    b->value.EncodeTo(out.get());
  }
  return out;
}

int32_t CPDU::EncodeTo(CBuffer* buffer) {
  if (!buffer) return 0;
  auto e = Encode();
  buffer->AppendBuffer(*e);
  return e->GetLength();
}

// When this returns 0, the tag, some fields and some bindings may already hold new data, so a
// caller must not use the PDU after a failure.
int32_t CPDU::Decode(const uint8_t* bytes, int32_t n) {
  tag = 0;
  contentLength = headerLength = varBindListLength = 0;
  ClearVarBinds();
  if (!bytes || n < 2) return 0;
  tag = bytes[0];
  int32_t count = 0;
  int32_t length = BerDecodeLength(bytes + 1, n - 1, &count);
  // The sum is made in 64 bits, because a length near the int32_t maximum would overflow a 32-bit
  // sum.
  if (length < 0 || int64_t(1) + count + length > n) return 0;
  contentLength = length;
  const int32_t end = 1 + count + length;  // nothing after the PDU's own element is read
  int32_t pos = 1 + count;
  for (CTLV* e : {&requestId, &errorStatus, &errorIndex}) {
    int32_t used = e->Decode(bytes + pos, end - pos);
    if (used == 0) return 0;
    pos += used;
    headerLength += used;
  }
  if (pos < end) {
    if (bytes[pos] != 0x30) return 0;
    int32_t list = BerDecodeLength(bytes + pos + 1, end - pos - 1, &count);
    if (list < 0) return 0;
    varBindListLength = list;
    pos += 1 + count;
  }
  while (pos < end && bytes[pos] == 0x30) {
    int32_t bl = BerDecodeLength(bytes + pos + 1, end - pos - 1, &count);
    if (bl < 0) return 0;
    auto* b = new CVarBind;
    b->contentLength = bl;
    pos += 1 + count;
    pos += b->name.Decode(bytes + pos, end - pos);
    pos += b->value.Decode(bytes + pos, end - pos);
    b->encodedSize = 1 + count + bl;
    varBinds.AddTail(b);
  }
  return pos;
}

void CPDU::AddNullVarBind(const std::string& oid) {
  auto* b = new CVarBind;
  b->SetOID(oid);
  varBinds.AddTail(b);
}

std::optional<std::string> CPDU::FirstVarBindOID() {
  auto* b = GetVarBind(0);
  if (!b) return std::nullopt;
  return b->name.GetText();
}

CSecurityParameters::CSecurityParameters() {
  msgAuthoritativeEngineID.SetValue("", OID_TYPE_STRING);
  msgAuthoritativeEngineBoots.SetValue("0", OID_TYPE_INTEGER);
  msgAuthoritativeEngineTime.SetValue("0", OID_TYPE_INTEGER);
  msgUserName.SetValue("", OID_TYPE_STRING);
  msgAuthenticationParameters.SetValue("", OID_TYPE_STRING);
  msgPrivacyParameters.SetValue("", OID_TYPE_STRING);
}

// The elements are wrapped twice. If they take 130 bytes, the SEQUENCE needs a two-byte length and
// takes 133, and the OCTET STRING around it takes 136.
int32_t CSecurityParameters::Measure() {
  int32_t s = msgAuthoritativeEngineID.Measure() + msgAuthoritativeEngineBoots.Measure() +
              msgAuthoritativeEngineTime.Measure() + msgUserName.Measure() + msgAuthenticationParameters.Measure() +
              msgPrivacyParameters.Measure();
  int32_t w = 1 + BerLengthSize(s) + s;
  size = 1 + BerLengthSize(w) + w;
  measured = true;
  return size;
}

std::unique_ptr<CBuffer> CSecurityParameters::Encode() const {
  if (!measured) return nullptr;
  auto out = std::make_unique<CBuffer>(size);
  // An element goes in front of those already written, so the list runs from last to first. The
  // finished length is then known when a header is put before it.
  for (const CTLV* e : {&msgPrivacyParameters, &msgAuthenticationParameters, &msgUserName, &msgAuthoritativeEngineTime,
                        &msgAuthoritativeEngineBoots, &msgAuthoritativeEngineID})
    e->EncodeToFront(out.get());
  const uint8_t seq = 0x30, octets = 0x04;
  PrependBerLength(out.get(), out->GetLength());
  out->Prepend(&seq, 1);
  PrependBerLength(out.get(), out->GetLength());
  out->Prepend(&octets, 1);
  return out;
}

int32_t CSecurityParameters::EncodeTo(CBuffer* buffer) const {
  if (!buffer) return 0;
  auto e = Encode();
  if (!e) return 0;
  buffer->AppendBuffer(*e);
  return e->GetLength();
}

CVersion3Fields::CVersion3Fields() {
  msgID.SetValue("0", OID_TYPE_INTEGER);
  msgMaxSize.SetValue("16000", OID_TYPE_INTEGER);
  msgFlags.SetValue("", OID_TYPE_STRING);
  msgSecurityModel.SetValue("3", OID_TYPE_INTEGER);
  contextEngineID.SetValue("", OID_TYPE_STRING);
  contextName.SetValue("", OID_TYPE_STRING);
}

std::optional<int32_t> FindMessageElement(const CBuffer& message, int steps) {
  const uint8_t* m = message.GetData();
  const int32_t n = message.GetLength();
  if (!m || n < 2 || m[0] != 0x30) return std::nullopt;
  const int32_t outer = BerElementSize(m, n);
  if (outer == 0 || outer > n) return std::nullopt;
  int32_t pos = 0;
  for (int i = 0; i < steps; ++i) {
    // Step 0 enters the message, step 1 passes the version, step 2 enters the header data and
    // steps 3 to 6 pass its four fields. Steps 7 and 8 enter the OCTET STRING and the SEQUENCE
    // inside it, and steps 9 to 12 pass engine id, boots, time and user name.
    bool into = i == 0 || i == 2 || i == 7 || i == 8;
    int32_t step = into ? BerHeaderSize(m + pos, outer - pos) : BerElementSize(m + pos, outer - pos);
    if (step == 0) return std::nullopt;
    pos += step;
    if (pos >= outer) return std::nullopt;
  }
  return pos;
}

// In a community message with a 2-byte header, version 1 and community "public", the position goes
// from 2 to 5 to 13, then past the PDU tag and a one-byte length to the request id at 15. An id
// that is itself 0 looks the same as an unreadable message.
uint32_t PeekRequestKey(const uint8_t* bytes, int32_t n) {
  if (!bytes || n <= 11 || bytes[0] != 0x30) return 0;
  int32_t header = BerHeaderSize(bytes, n);
  if (header == 0) return 0;
  int32_t pos = header;
  CTLV e;
  int32_t used = e.Decode(bytes + pos, n - pos);
  if (used == 0) return 0;
  pos += used;
  uint32_t version = e.GetInteger();
  if (version <= 2) {
    used = e.Decode(bytes + pos, n - pos);
    if (used == 0) return 0;
    pos += used;
    if (pos + 1 >= n) return 0;
    pos += 1;  // the PDU tag
    int32_t count = 0;
    if (BerDecodeLength(bytes + pos, n - pos, &count) < 0) return 0;
    pos += count;
  } else if (version == 3) {
    if (pos >= n || bytes[pos] != 0x30) return 0;
    int32_t h = BerHeaderSize(bytes + pos, n - pos);
    if (h == 0) return 0;
    pos += h;
  } else {
    return 0;
  }
  if (pos >= n || e.Decode(bytes + pos, n - pos) == 0) return 0;
  return e.GetInteger();
}

}  // namespace snmplib
