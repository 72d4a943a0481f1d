/*
 * Checks the encoding and decoding of PDUs against exact bytes. In the encoding tests
 * snmp_request_state_step prepares the PDU for the query type, and RefreshMessage then writes the
 * whole packet to Message, so the step comes first. The decoding tests feed hand-written hex to
 * CPDU::Decode and PeekRequestKey, where a result of 0 means the input was refused. The remaining
 * tests cover copying of bindings, encoding again after a change, and finding an element by its
 * position in a signed message.
 */
#include "snmplib/pdu.h"

#include <gtest/gtest.h>

#include "snmp_test_util.h"
#include "snmplib/request.h"

using namespace snmplib;
using snmp_test::bytes;
using snmp_test::hex;
using snmp_test::new_request;

namespace {

TEST(Pdu, GetRequestVector) {
  auto r = new_request(eqtGet, {"1.3.6.1.2.1.1.1.0"});
  r->RequestID = 1;
  ASSERT_TRUE(snmp_request_state_step(r.get()));
  ASSERT_TRUE(r->RefreshMessage());
  // The outer length 0x20 is 32: version 3, empty community 2, PDU 27. In the OID the first two
  // arcs share one byte, 1 * 40 + 3 = 0x2B, and the value is NULL, 05 00.
  EXPECT_EQ(hex(*r->Message),
            "30 20 02 01 00 04 00 A0 19 02 01 01 02 01 00 02 01 00 30 0E 30 0C 06 08 2B 06 01 02 01 01 01 00 05 00");
}

TEST(Pdu, GetBulkCarriesRepetitionsAndGoesOutAsV2c) {
  auto r = new_request(eqtGetBulk, {"1.3.6.1.2.1.2"});
  r->RequestID = 7;
  r->MaxReps = 10;
  r->SetCommunity("public");
  ASSERT_TRUE(snmp_request_state_step(r.get()));
  ASSERT_TRUE(r->RefreshMessage());
  std::string m = hex(*r->Message);
  EXPECT_EQ(m.substr(0, 20), "30 24 02 01 01 04 06");
  EXPECT_EQ(r->Version.GetText(), "1");
  // GetBulk reuses the two error fields of the PDU: after request-id 7 come non-repeaters 0 and
  // then max-repetitions 10, 0x0A.
  EXPECT_NE(m.find("A5 17 02 01 07 02 01 00 02 01 0A 30"), std::string::npos) << m;
}

TEST(Pdu, SecurityParametersVector) {
  CSecurityParameters sp;
  EXPECT_EQ(sp.Encode(), nullptr);  // not measured yet
  // Measure has to run before Encode. The six empty or zero fields take 2 + 3 + 3 + 2 + 2 + 2 = 14
  // bytes, and the SEQUENCE and OCTET STRING headers add 2 each, giving 18.
  EXPECT_EQ(sp.Measure(), 18);
  EXPECT_EQ(hex(*sp.Encode()), "04 10 30 0E 04 00 02 01 00 02 01 00 04 00 04 00 04 00");
}

// Decode returns the bytes it consumed, which can be fewer than the PDU declares. The first case
// holds 23 bytes, but the count stops at 21, before the trailing 01 00. In the last case 82
// announces two length bytes and only one follows.
TEST(Pdu, DecodeStopsAtForeignBytesAndTakesAMissingList) {
  struct Case {
    const char* pdu;
    int32_t consumed;
    int32_t bindings;
  } cases[] = {
      // Response, one binding, then two bytes inside the PDU that are not a binding.
      {"A2 15 02 01 05 02 01 00 02 01 00 30 08 30 06 06 01 2B 02 01 07 01 00", 21, 1},
      {"A2 09 02 01 05 02 01 00 02 01 00", 11, 0},          // no variable-bindings element
      {"A2 0B 02 01 05 02 01 00 02 01 00 31 00", 0, 0},     // next byte is not 30
      {"A2 09 02 01 05 02 01 00 02 01", 0, 0},              // shorter than its length
      {"A2 06 02 01 05 02 01 00", 0, 0},                    // error-index missing
      {"A2 0C 02 01 05 02 01 00 02 01 00 30 82 FF", 0, 0},  // list length runs out
  };
  for (const auto& c : cases) {
    auto b = bytes(c.pdu);
    CPDU p;
    EXPECT_EQ(p.Decode(b.data(), int32_t(b.size())), c.consumed) << c.pdu;
    if (c.consumed) {
      EXPECT_EQ(p.GetVarBindCount(), c.bindings) << c.pdu;
      EXPECT_EQ(p.tag, 0xA2);
      EXPECT_EQ(p.requestId.GetText(), "5");
    }
  }
  auto b = bytes(cases[0].pdu);
  CPDU p;
  p.Decode(b.data(), int32_t(b.size()));
  EXPECT_EQ(p.GetVarBind(0)->name.GetText(), "1.3");
  EXPECT_EQ(p.GetVarBind(0)->value.GetText(), "7");
}

TEST(Pdu, CopiesOwnTheirBindings) {
  CPDU a;
  a.AddNullVarBind("1.3.6.1");
  a.AddNullVarBind("1.3.6.2");
  CPDU b(a);
  a.ClearVarBinds();
  ASSERT_EQ(b.GetVarBindCount(), 2);
  // Read after a was cleared, so b must hold bindings of its own and not pointers into a.
  EXPECT_EQ(b.FirstVarBindOID().value_or(""), "1.3.6.1");
  CPDU c;
  c = b;
  EXPECT_EQ(c.GetVarBind(1)->name.GetText(), "1.3.6.2");
  EXPECT_FALSE(a.FirstVarBindOID().has_value());
}

TEST(Pdu, AChangedBindingIsEncodedAgain) {
  auto r = new_request(eqtGetNext, {"1.3.6.1.2.1.1.1.0"});
  ASSERT_TRUE(snmp_request_state_step(r.get()));
  ASSERT_TRUE(r->RefreshMessage());
  // The first RefreshMessage already encoded this binding. The second must not reuse those bytes,
  // or the old OID would be sent.
  r->Pdu.GetVarBind(0)->SetOID("1.3.6.1.2.1.1.2.0");
  ASSERT_TRUE(r->RefreshMessage());
  CPDU sent;
  const CBuffer& m = *r->Message;
  // The PDU starts at offset 7: two bytes of outer header, three of version and two of empty
  // community. This holds while the outer length fits in one byte, that is below 128.
  ASSERT_GT(sent.Decode(m.GetData() + 7, m.GetLength() - 7), 0);  // 30 len 02 01 00 04 00
  EXPECT_EQ(sent.GetVarBind(0)->name.GetText(), "1.3.6.1.2.1.1.2.0");
}

TEST(Pdu, PeekRequestKey) {
  // SNMPv2c Response with request-id 513.
  auto v2 = bytes("30 19 02 01 01 04 06 70 75 62 6C 69 63 A2 0C 02 02 02 01 02 01 00 02 01 00 30 00");
  EXPECT_EQ(PeekRequestKey(v2.data(), int32_t(v2.size())), 513u);
  // Eleven bytes end after four of the six community characters, so the request-id is not reached
  // and the answer is 0, no key.
  EXPECT_EQ(PeekRequestKey(v2.data(), 11), 0u);
  // SNMPv3 Report with msgID 77 (only the header matters).
  auto v3 = bytes("30 12 02 01 03 30 0D 02 01 4D 02 02 3E 80 04 01 00 02 01 03");
  EXPECT_EQ(PeekRequestKey(v3.data(), int32_t(v3.size())), 77u);
  auto v9 = bytes("30 12 02 01 09 30 0D 02 01 4D 02 02 3E 80 04 01 00 02 01 03");
  EXPECT_EQ(PeekRequestKey(v9.data(), int32_t(v9.size())), 0u);
  auto not_seq = bytes("31 12 02 01 03 30 0D 02 01 4D 02 02 3E 80 04 01 00 02 01 03");
  EXPECT_EQ(PeekRequestKey(not_seq.data(), int32_t(not_seq.size())), 0u);
}

TEST(Pdu, FindMessageElementWalksASignedMessage) {
  auto r = new_request(eqtGet, {"1.3.6.1.2.1.1.5.0"});
  r->Version.SetValue("3", OID_TYPE_INTEGER);
  r->Session = ref_ptr<CSession>::adopt(new CSession);
  r->Session->Username = "u";
  r->Session->AuthKey = std::string(32, 'a');
  r->Session->PrivacyType = Priv_None;
  r->Session->EngineID = "8000000001020304";
  r->Session->SessionState = StateDiscoveryComplete;
  r->RequestID = 9;
  ASSERT_TRUE(snmp_request_state_step(r.get()));
  ASSERT_TRUE(r->RefreshMessage());
  auto p = FindMessageElement(*r->Message, 13);
  ASSERT_TRUE(p.has_value());
  // 04 0C is an OCTET STRING of 12 bytes, the place where the digest goes.
  EXPECT_EQ(hex(r->Message->GetData() + *p, 2), "04 0C");
  auto q = FindMessageElement(*r->Message, 15);
  ASSERT_TRUE(q.has_value());
  // With Priv_None the part after the security parameters is a plain SEQUENCE. Encrypted, it would
  // be an OCTET STRING.
  EXPECT_EQ(r->Message->GetData()[*q], 0x30);
  EXPECT_FALSE(FindMessageElement(*r->Message, 40).has_value());
  // Element 13 still lies inside the shortened buffer, but the outer length now exceeds the bytes
  // present, and that alone makes the search fail.
  CBuffer cut(r->Message->GetData(), r->Message->GetLength() - 1);
  EXPECT_FALSE(FindMessageElement(cut, 13).has_value());
}

}  // namespace
