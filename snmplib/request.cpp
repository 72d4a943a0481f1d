/*
 * Turns a request record into bytes to send, and a received message back into fields of the same
 * record. snmp_request_state_step first sets the PDU tag and other details from QueryType;
 * BuildMessage relies on that tag when it chooses the port and fills the error fields.
 * RefreshMessage stores the built bytes in Message, which is also where ParseReply reads from.
 * Failures while building leave a code in ErrorNumber, which GetErrorDescription turns into text.
 */
#include "snmplib/request.h"

#include <arpa/inet.h>

#include <cstdio>

#include "platform/errors.h"
#include "platform/event.h"

namespace snmplib {

namespace {

// A null chain stays null, so a copied request keeps the difference between no saved bindings and
// an empty list of them.
std::unique_ptr<CChain> copy_bindings(const CChain* chain) {
  if (!chain) return nullptr;
  auto out = std::make_unique<CChain>();
  auto* source = const_cast<CChain*>(chain);  // GetAt only walks
  for (int32_t i = 0; i < source->GetCount(); ++i)
    if (auto* b = static_cast<CVarBind*>(source->GetAt(i))) out->AddTail(new CVarBind(*b));
  return out;
}

}  // namespace

CRequest::CRequest() {
  Version.SetValue("0", OID_TYPE_INTEGER);
  Community.SetValue("", OID_TYPE_STRING);
}

// The copy gets its own Message, Pdu, saved bindings and SNMPv3 fields, but shares DoneEvent,
// Session, UserObject and CallbackObject with the source. A change of session state through one is
// therefore seen by the other. The new record's reference count is 1, not the source's.
CRequest::CRequest(const CRequest& o)
    : ErrorNumber(o.ErrorNumber),
      ExtraInfo(o.ExtraInfo),
      TargetAddress(o.TargetAddress),
      TargetPort(o.TargetPort),
      SourcePort(o.SourcePort),
      TrapTargetPort(o.TrapTargetPort),
      Retries(o.Retries),
      Timeout(o.Timeout),
      DoneEvent(o.DoneEvent),
      Multithreaded(o.Multithreaded),
      NodeID(o.NodeID),
      IPAddress(o.IPAddress),
      NonRepeaters(o.NonRepeaters),
      MaxReps(o.MaxReps),
      Community(o.Community),
      Version(o.Version),
      RequestID(o.RequestID),
      QueryType(o.QueryType),
      WalkRoot(o.WalkRoot),
      WalkComplete(o.WalkComplete),
      CancelWalk(o.CancelWalk),
      Message(o.Message ? std::make_unique<CBuffer>(*o.Message) : nullptr),
      Pdu(o.Pdu),
      PduLength(o.PduLength),
      SavedVarBinds(copy_bindings(o.SavedVarBinds.get())),
      SavedQueryType(o.SavedQueryType),
      Timestamp(o.Timestamp),
      V3Fields(o.V3Fields ? std::make_unique<CVersion3Fields>(*o.V3Fields) : nullptr),
      Session(o.Session),
      UserObject(o.UserObject),
      CallbackObject(o.CallbackObject),
      ParseStatus(o.ParseStatus) {}

// For most fields zero or empty means "not set" and leaves the present value alone, so a QueryType
// of eqtGet, which is 0, cannot replace another type. A new record's defaults, such as Retries 2
// and Timeout 2000, do count as set.
void CRequest::MergeFrom(const CRequest& o) {
  if (o.Retries) Retries = o.Retries;
  if (o.NonRepeaters) NonRepeaters = o.NonRepeaters;
  if (o.MaxReps) MaxReps = o.MaxReps;
  if (o.ErrorNumber) ErrorNumber = o.ErrorNumber;
  if (o.TargetAddress) TargetAddress = o.TargetAddress;
  if (o.RequestID) RequestID = o.RequestID;
  if (o.Timeout) Timeout = o.Timeout;
  if (o.ParseStatus) ParseStatus = o.ParseStatus;
  if (o.SourcePort) SourcePort = o.SourcePort;
  if (o.QueryType) QueryType = o.QueryType;
  if (o.PduLength) PduLength = o.PduLength;
  // The port is taken over even when it is 0; BuildMessage later replaces 0 with 161 unless the
  // PDU is a trap.
  TargetPort = o.TargetPort;
  if (!o.Multithreaded) Multithreaded = false;
  if (!o.WalkRoot.empty()) WalkRoot = o.WalkRoot;
  if (!o.IPAddress.empty()) IPAddress = o.IPAddress;
  if (!o.NodeID.empty()) NodeID = o.NodeID;
  if (!o.Community.GetText().empty()) Community = o.Community;
  if (!o.Version.GetText().empty()) Version = o.Version;
  if (o.Pdu.GetVarBindCount() > 0) Pdu = o.Pdu;
  if (!Session && o.Session) Session = o.Session;
  if (o.UserObject) UserObject = o.UserObject;
  if (o.CallbackObject) CallbackObject = o.CallbackObject;
  if (o.Message) Message = std::make_unique<CBuffer>(*o.Message);
}

bool snmp_request_state_step(CRequest* r) {
  switch (r->QueryType) {
    case eqtGet:
      r->Pdu.tag = PDU_GET;
      return true;
    case eqtGetNext:
      r->Pdu.tag = PDU_GETNEXT;
      return true;
    case eqtSet:
      r->Pdu.tag = PDU_SET;
      return true;
    case eqtWalk:
      r->Pdu.tag = PDU_GETNEXT;
      // A walk keeps one root, so it needs exactly one binding; none or two end here with 31207.
      if (r->Pdu.GetVarBindCount() != 1) {
        r->ErrorNumber = SNMP_ERR_WALK_ONE_OID;
        return false;
      }
      r->WalkRoot = r->Pdu.FirstVarBindOID().value_or("");
      return true;
    case eqtGetBulk:
      r->Pdu.tag = PDU_GETBULK;
      return true;
    case eqtTrap:
      r->Pdu.tag = PDU_TRAP2;
      r->TargetPort = r->TrapTargetPort;
      return true;
    case eqtDiscovery:
      r->Pdu.tag = PDU_GET;
      // The check comes first, because the session's state is written below.
      if (!r->Session) {
        r->ErrorNumber = SNMP_ERR_NO_SESSION;
        return false;
      }
      r->Version.SetValue("3", OID_TYPE_INTEGER);
      r->Session->SessionState = StateInit;
      return true;
    default:
      return true;
  }
}

std::unique_ptr<CBuffer> CRequest::BuildMessage() {
  if (IPAddress.empty()) {
    ErrorNumber = 10039;
    ExtraInfo = "No Ip Address Set";
    return nullptr;
  }
  if (Pdu.tag != PDU_TRAP2 && TargetPort == 0) TargetPort = 161;
  char buf[16];
  // Here the two error fields carry NonRepeaters and MaxReps, as GetBulk has those numbers in the
  // same places. SNMPv1 knows neither this GetBulk nor this trap, so stored version 0 is raised to
  // 1, which means v2c.
  if (Pdu.tag == PDU_GETBULK || Pdu.tag == PDU_TRAP2) {
    if (Version.GetText() == "0") Version.SetValue("1", OID_TYPE_INTEGER);
    std::snprintf(buf, sizeof(buf), "%d", NonRepeaters);
    Pdu.errorStatus.SetValue(buf, OID_TYPE_INTEGER);
    std::snprintf(buf, sizeof(buf), "%d", MaxReps);
    Pdu.errorIndex.SetValue(buf, OID_TYPE_INTEGER);
  }
  if (RequestID != 0) Pdu.SetRequestID(RequestID);
  TargetAddress = ::inet_addr(IPAddress.c_str());

  if (Version.GetInteger() == 3) {
    if (!Session) {
      ErrorNumber = SNMP_ERR_NO_SESSION;
      return nullptr;
    }
    auto message = BuildV3Message();
    if (!message) return nullptr;
    return message;
  }

  // Measure must come before EncodeTo, which writes the stored lengths. A 27-byte PDU, community
  // "public" with 8 bytes and a 3-byte version give a content of 38 and a message of 40 bytes.
  PduLength = Pdu.Measure();
  if (Pdu.MeasureFailed()) {
    ErrorNumber = SNMP_ERR_INVALID_OBJECT;
    ExtraInfo = "OID cannot be encoded";
    return nullptr;
  }
  int32_t content = PduLength + Community.Measure() + Version.Measure();
  auto out = std::make_unique<CBuffer>(1 + BerLengthSize(content) + content);
  const uint8_t seq = 0x30;
  out->Append(&seq, 1);
  AppendBerLength(out.get(), content);
  Version.EncodeTo(out.get());
  Community.EncodeTo(out.get());
  Pdu.EncodeTo(out.get());
  return out;
}

bool CRequest::RefreshMessage() {
  // The old message is dropped first, so after a failed build Message is null and no earlier bytes
  // can be sent by mistake.
  Message.reset();
  Message = BuildMessage();
  return Message != nullptr;
}

bool CRequest::ParseReply() {
  if (!Message || Message->GetLength() == 0) return false;
  try {
    const uint8_t* m = Message->GetData();
    const int32_t n = Message->GetLength();
    int32_t count = 0;
    int32_t length = n >= 2 && m[0] == 0x30 ? BerDecodeLength(m + 1, n - 1, &count) : -1;
    if (length < 0) {
      ParseStatus = 6;
      return false;
    }
    // If the header announces 100 bytes after a 2-byte header but 60 arrived in all, end is 102
    // and ParseStatus becomes 7.
    const int64_t end = int64_t(1) + count + length;
    if (end > n) {
      ParseStatus = 7;
      return false;
    }
    int32_t pos = 1 + count;
    int32_t used = Version.Decode(m + pos, int32_t(end) - pos);
    if (used > 0) pos += used;
    int32_t used2 = used > 0 ? Community.Decode(m + pos, int32_t(end) - pos) : 0;
    if (used2 > 0) pos += used2;
    if (used == 0 || used2 == 0 || Pdu.Decode(m + pos, int32_t(end) - pos) == 0) {
      ParseStatus = 6;
      return false;
    }
    return true;
  } catch (...) {
    ParseStatus = 6;
    return false;
  }
}

std::string CRequest::GetErrorDescription() const {
  std::string text;
  // Codes 31001 to 31999 belong to the library; others, such as 10039, go to the platform's
  // message function, whose trailing line breaks are cut so that ExtraInfo can follow neatly.
  if (ErrorNumber > SNMP_ERROR_BASE && ErrorNumber <= 31999) {
    text = snmp_error_text(ErrorNumber);
    if (text.empty()) {
      char buf[40];
      std::snprintf(buf, sizeof(buf), "Unknown Error: %d", ErrorNumber);
      text = buf;
    }
  } else {
    text = platform::win32_error_message(uint32_t(ErrorNumber));
    while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  }
  if (!ExtraInfo.empty()) text += "\r\nExtra Info: " + ExtraInfo;
  return text;
}

void CRequest::SignalDone() {
  // A multithreaded request does not set the event, even if it has one.
  if (!Multithreaded && DoneEvent) DoneEvent->set();
}

}  // namespace snmplib
