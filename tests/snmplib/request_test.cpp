/*
 * Tests a request from preparation to reply. snmp_request_state_step sets the PDU tag by query
 * type, RefreshMessage fills in missing ports and encodes Message, and ParseReply reads a received
 * Message back into the PDU and leaves a ParseStatus. Failures to prepare or build are left in
 * ErrorNumber, which GetErrorDescription turns into text. The last tests cover what copies and
 * merged requests share: the session and the completion event are shared, while bindings and
 * message bytes are separate.
 */
#include "snmplib/request.h"

#include <gtest/gtest.h>

#include "platform/event.h"
#include "snmp_test_util.h"

using namespace snmplib;
using snmp_test::bytes;
using snmp_test::hex;
using snmp_test::new_request;

namespace {

// The tag is set even when the step refuses the request: a walk with two OIDs, or with none, ends
// with PDU_GETNEXT and error 31207. An unknown query type such as 42 is not refused; it passes
// with tag 0.
TEST(Request, StateStepSetsThePduForEachQueryType) {
  struct Case {
    int32_t query;
    int oids;
    bool session;
    bool ok;
    uint8_t tag;
    int32_t error;
  } cases[] = {
      {eqtGet, 1, false, true, PDU_GET, 0},
      {eqtGetNext, 1, false, true, PDU_GETNEXT, 0},
      {eqtSet, 1, false, true, PDU_SET, 0},
      {eqtWalk, 1, false, true, PDU_GETNEXT, 0},
      {eqtWalk, 2, false, false, PDU_GETNEXT, 31207},
      {eqtWalk, 0, false, false, PDU_GETNEXT, 31207},
      {eqtGetBulk, 1, false, true, PDU_GETBULK, 0},
      {eqtTrap, 1, false, true, PDU_TRAP2, 0},
      {eqtDiscovery, 0, true, true, PDU_GET, 0},
      {eqtDiscovery, 0, false, false, PDU_GET, 31208},
      {42, 1, false, true, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> oids;
    for (int i = 0; i < c.oids; ++i) oids.push_back("1.3.6.1.2.1.1." + std::to_string(i + 1));
    auto r = new_request(c.query, oids);
    if (c.session) {
      r->Session = ref_ptr<CSession>::adopt(new CSession);
      // Starts from a failed discovery so that finding StateInit later proves that the step
      // restarted it.
      r->Session->SessionState = StateDiscoveryFailed;
    }
    EXPECT_EQ(snmp_request_state_step(r.get()), c.ok) << c.query;
    EXPECT_EQ(r->Pdu.tag, c.tag) << c.query;
    EXPECT_EQ(r->ErrorNumber, c.error) << c.query;
    if (c.query == eqtWalk && c.ok) {
      // The walk's root is copied from the single binding, which is why a walk needs exactly one
      // OID.
      EXPECT_EQ(r->WalkRoot, "1.3.6.1.2.1.1.1");
    }
    if (c.query == eqtDiscovery && c.ok) {
      // Discovery exists only in SNMPv3, so the step changes the version whatever the request had
      // before.
      EXPECT_EQ(r->Version.GetText(), "3");
      EXPECT_EQ(r->Session->SessionState, StateInit);
    }
  }
}

TEST(Request, BuildChoosesPortsAndRefusesMissingParts) {
  auto trap = new_request(eqtTrap, {"1.3.6.1.6.3.1.1.4.1.0"});
  // Port 0 means that none was chosen. RefreshMessage then picks by kind of message, 162 for a
  // trap and 161 for other queries, and writes the choice back to the request.
  trap->TargetPort = 0;
  ASSERT_TRUE(snmp_request_state_step(trap.get()));
  ASSERT_TRUE(trap->RefreshMessage());
  EXPECT_EQ(trap->TargetPort, 162);
  EXPECT_EQ(trap->Version.GetText(), "1");

  auto get = new_request(eqtGet, {"1.3.6.1.2.1.1.1.0"});
  get->TargetPort = 0;
  ASSERT_TRUE(get->RefreshMessage());
  EXPECT_EQ(get->TargetPort, 161);
  EXPECT_EQ(get->TargetAddress, 0x0100007Fu);

  auto none = new_request(eqtGet, {"1.3.6.1.2.1.1.1.0"});
  none->IPAddress.clear();
  EXPECT_FALSE(none->RefreshMessage());
  // 10039 is the Winsock number for a missing destination address. ExtraInfo adds the detail that
  // GetErrorDescription appends.
  EXPECT_EQ(none->ErrorNumber, 10039);
  EXPECT_EQ(none->ExtraInfo, "No Ip Address Set");

  auto v3 = new_request(eqtGet, {"1.3.6.1.2.1.1.1.0"});
  v3->Version.SetValue("3", OID_TYPE_INTEGER);
  // Version 3 cannot be built without a session, so it fails with 31208, the code that discovery
  // without a session also gives.
  EXPECT_FALSE(v3->RefreshMessage());
  EXPECT_EQ(v3->ErrorNumber, 31208);

  // An arc beyond 64 bits is refused rather than cut short.
  auto bad = new_request(eqtGet, {"1.3.6.1.99999999999999999999999"});
  EXPECT_FALSE(bad->RefreshMessage());
  EXPECT_EQ(bad->ErrorNumber, 31014);
}

// ParseReply tells two kinds of failure apart. Status 7 means the message declares more than
// arrived: in the second case 0x30 promises 48 bytes and 11 follow. Status 6 means the bytes
// present do not form a reply, such as a wrong outer tag or a community string that runs past the
// end.
TEST(Request, ParseReplyStatusesAndErrorStatus) {
  struct Case {
    const char* reply;
    bool ok;
    int32_t status;
  } cases[] = {
      // SNMPv1 GetResponse with error-status 2 (noSuchName): a parsed reply.
      {"30 26 02 01 00 04 06 70 75 62 6C 69 63 A2 19 02 01 01 02 01 02 02 01 01 30 0E 30 0C 06 08 2B 06 01 02 01 "
       "01 01 00 05 00",
       true, 0},
      {"30 30 02 01 00 04 06 70 75 62 6C 69 63", false, 7},  // declares more than was received
      {"31 03 02 01 00", false, 6},
      {"30 84 00 00 00 03 02 01 00", false, 6},
      {"30 05 02 01 00 04 00", false, 6},     // no PDU
      {"30 06 02 01 00 04 02 41", false, 6},  // community runs out
  };
  for (const auto& c : cases) {
    auto r = new_request(eqtGet, {});
    auto b = bytes(c.reply);
    // Puts the bytes where a received packet would be, since ParseReply reads its input from
    // Message.
    r->Message = std::make_unique<CBuffer>(b.data(), int32_t(b.size()));
    EXPECT_EQ(r->ParseReply(), c.ok) << c.reply;
    EXPECT_EQ(r->ParseStatus, c.status) << c.reply;
    if (c.ok) {
      EXPECT_EQ(r->Pdu.errorStatus.GetText(), "2");
      EXPECT_EQ(r->GetCommunity(), "public");
      EXPECT_EQ(r->Pdu.GetVarBind(0)->name.GetText(), "1.3.6.1.2.1.1.1.0");
      // ParseReply succeeds although the agent reported an error, so turning error-status into
      // ErrorNumber is left to the caller. Status 2 becomes 31002, whose text is "No Such Name".
      r->ErrorNumber = SNMP_ERROR_BASE + int32_t(r->Pdu.errorStatus.GetInteger());
      EXPECT_EQ(r->GetErrorDescription(), "No Such Name");
    }
  }
  auto empty = new_request(eqtGet, {});
  // Message is still null here, and the parser must answer false without touching it.
  EXPECT_FALSE(empty->ParseReply());
}

TEST(Request, ErrorDescriptions) {
  auto r = new_request(eqtGet, {});
  r->ErrorNumber = 31006;
  // 31006 has no entry in the table, so the description falls back to the bare number.
  EXPECT_EQ(r->GetErrorDescription(), "Unknown Error: 31006");
  r->ErrorNumber = 10039;
  r->ExtraInfo = "No Ip Address Set";
  EXPECT_EQ(r->GetErrorDescription(),
            "A required address was omitted from an operation on a socket.\r\nExtra Info: No Ip Address Set");
  // Any text left in ExtraInfo is appended to the next description as well, so it has to be
  // cleared before another code is tried.
  r->ExtraInfo.clear();
  r->ErrorNumber = 31040;
  EXPECT_EQ(r->GetErrorDescription(), "Timeout");
}

TEST(Request, StringTable) {
  const std::pair<int32_t, const char*> table[] = {
      {31000, "OK"},
      {31001, "Memory allocation error"},
      {31002, "No Such Name"},
      {31003, "Bad Value"},
      {31004, "Read Only"},
      {31005, "Generic Error"},
      {31010, "BER API - Invalid Length"},
      {31011, "BER API - Invalid Tag"},
      {31012, "BER API - Overflow"},
      {31013, "BER API - Short Buffer"},
      {31014, "BER API - Invalid Object Element"},
      {31015, "Undo Failed"},
      {31016, "Authorization Error (User does not have rights to requested MIBs)"},
      {31017, "Not Writable"},
      {31018, "Inconsistent Name"},
      {31020, "PDU API - Unrecognized PDU"},
      {31021, "PDU API - Invalid ES"},
      {31022, "PDU API - Invalid GT"},
      {31030, "AUTH API - Invalid Version"},
      {31031, "AUTH API - Invalid Message Type"},
      {31032, "AUTH API - Triv Auth Failed"},
      {31040, "Timeout"},
      {31041, "Management API Select FD Errors"},
      {31042, "Management API Trap Errors"},
      {31043, "Management API Trap DUPINIT"},
      {31044, "Management API No Traps"},
      {31200, "Too many simultaneous queries"},
      {31201, "Cannot Allocate Handle"},
      {31202, "Cannot establish protocol"},
      {31203, "Cannot allocate memory"},
      {31204, "Parameter Error (OID or Address not set)"},
      {31205, "Parameter Error (strArrOIDs not a string array, (VT_ARRAY | VT_BSTR))"},
      {31206, "Parameter Error (Address, Port, or Community not set)"},
      {31207, "Query type WALK only works with one OID"},
      {31208, "Missing Session Handle Information"},
      {31209, "SNMP Version 3 Authorization Requested, but no/short AuthKey is set."},
      {31210, "SNMP Version 3 Encryption Requested, but no/short Encryption Key is set"},
      {31211, "Incoming Packet was not authorized."},
      {31212, "Privacy Salt Too Short (Decryption Error)"},
      {31213, "Decryption Error"},
      {31214,
       "SNMPv3 - Unsupported Security Level - Either the requested MIB is not readable for this username, or this "
       "username requires a higher level of authentication / encryption."},
      {31215,
       "SNMPv3 - Not in Time Windows - The agent determined that the packet's timeliness was not within the "
       "threshold.  Do another discovery to re-synchronize."},
      {31216, "SNMPv3 - Unknown UserName "},
      {31217, "SNMPv3 - Unknown EngineID"},
      {31218,
       "SNMPv3 - Wrong Digests - The authentication digest did not match to the expected result, possible incorrect "
       "key/password."},
      {31219, "SNMPv3 - Decryption Error"},
  };
  for (const auto& [code, text] : table) EXPECT_EQ(snmp_error_text(code), text) << code;
  // Numbers in the gaps of the table give an empty text, not an error. GetErrorDescription depends
  // on that to recognise an unknown code.
  for (int32_t code : {31006, 31019, 31100, 31220, 31999}) EXPECT_EQ(snmp_error_text(code), "") << code;
}

TEST(Request, SignalDoneOnlyForWaitingCallers) {
  for (bool multithreaded : {true, false}) {
    auto r = new_request(eqtGet, {});
    r->DoneEvent = platform::event::create(true, false);
    r->Multithreaded = multithreaded;
    // The copy shares DoneEvent with r, so a signal given through the copy is visible on r. In
    // multithreaded mode SignalDone must leave the event unset.
    auto copy = ref_ptr<CRequest>::adopt(new CRequest(*r));
    copy->SignalDone();
    EXPECT_EQ(r->DoneEvent->is_set(), !multithreaded);
  }
}

TEST(Request, MergeAndCopy) {
  auto defaults = new_request(eqtGet, {});
  defaults->SetCommunity("public");
  defaults->Retries = 5;
  defaults->TrapTargetPort = 1162;
  auto caller = ref_ptr<CRequest>::adopt(new CRequest);
  // Port 0 is taken over by the merge, unlike Retries 0 below. It replaces the default and is only
  // settled as 161 when the message is built.
  caller->TargetPort = 0;
  caller->Retries = 0;  // not set: the default stays
  // The merge does not carry this field over, so 1162 from the defaults remains even though the
  // caller's value is not zero.
  caller->TrapTargetPort = 9999;
  caller->Pdu.AddNullVarBind("1.3.6.1.2.1.1.3.0");
  caller->IPAddress = "10.1.2.3";
  caller->Session = ref_ptr<CSession>::adopt(new CSession);
  defaults->MergeFrom(*caller);
  EXPECT_EQ(defaults->TargetPort, 0);
  EXPECT_EQ(defaults->TrapTargetPort, 1162);
  EXPECT_EQ(defaults->Retries, 5);
  EXPECT_EQ(defaults->GetCommunity(), "public");
  EXPECT_EQ(defaults->IPAddress, "10.1.2.3");
  EXPECT_EQ(defaults->Pdu.GetVarBindCount(), 1);
  EXPECT_EQ(defaults->Session.get(), caller->Session.get());
  // One reference is the caller's and the other belongs to defaults, so the merge shares the
  // session and does not copy it.
  EXPECT_EQ(caller->Session->RefCount(), 2);
  ASSERT_TRUE(defaults->RefreshMessage());
  EXPECT_EQ(defaults->TargetPort, 161);

  auto copy = ref_ptr<CRequest>::adopt(new CRequest(*defaults));
  defaults->Pdu.ClearVarBinds();
  // Empties the original's message after copying. The copy must still have its bytes, so the
  // buffer has to be duplicated and not shared.
  defaults->Message->Free();
  EXPECT_EQ(copy->Pdu.GetVarBindCount(), 1);
  ASSERT_TRUE(copy->Message);
  EXPECT_GT(copy->Message->GetLength(), 0);
  // caller, defaults and copy each hold one reference: a copied request keeps using the same
  // session although its bindings and message are its own.
  EXPECT_EQ(caller->Session->RefCount(), 3);
}

}  // namespace
