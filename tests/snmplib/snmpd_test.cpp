// The request engine against Debian's snmpd on loopback: community requests, and SNMPv3 users of every
// security level with a fixed engine id, driven over a plain UDP socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "harness/daemon_fixture.h"
#include "snmp_test_util.h"
#include "snmpd_fixture.h"
#include "snmplib/request.h"
#include "snmplib/tlv.h"

using namespace snmplib;
using snmp_test::hex;

using namespace snmp_test;

namespace {

// The one-byte value of the element a number of steps into a sent SNMPv3 message.
std::string element_hex(const std::vector<uint8_t>& msg, int steps) {
  CBuffer b(msg.data(), int32_t(msg.size()));
  auto p = FindMessageElement(b, steps);
  if (!p) return "?";
  CTLV e;
  if (e.Decode(msg.data() + *p, int32_t(msg.size()) - *p) == 0) return "?";
  return hex(e.GetValueBytes());
}

TEST_F(Snmpd, CommunityGetGetNextAndGetBulk) {
  for (int32_t version : {0, 1}) {
    auto get = community_request(version, eqtGet, {kSysDescr, kSysName});
    ASSERT_TRUE(snmp_test::send_and_parse(peer_, port_, get.get())) << version;
    EXPECT_EQ(get->Pdu.tag, PDU_RESPONSE);
    EXPECT_EQ(get->Pdu.requestId.GetText(), std::to_string(id_));
    EXPECT_EQ(get->Pdu.errorStatus.GetText(), "0");
    ASSERT_EQ(get->Pdu.GetVarBindCount(), 2);
    EXPECT_EQ(get->Pdu.GetVarBind(0)->value.GetType(), OID_TYPE_STRING);
    EXPECT_NE(get->Pdu.GetVarBind(0)->value.GetText().find("Linux"), std::string::npos);
    EXPECT_EQ(get->Pdu.GetVarBind(1)->value.GetText(), host_name());

    auto next = community_request(version, eqtGetNext, {"1.3.6.1.2.1.1.3"});
    ASSERT_TRUE(snmp_test::send_and_parse(peer_, port_, next.get()));
    EXPECT_EQ(next->Pdu.GetVarBind(0)->name.GetText(), "1.3.6.1.2.1.1.3.0");
    EXPECT_EQ(next->Pdu.GetVarBind(0)->value.GetType(), OID_TYPE_TIMETICKS);
    EXPECT_FALSE(next->Pdu.GetVarBind(0)->value.GetText().empty());
  }
  // SNMPv1 noSuchName: a parsed reply whose error-status becomes 31002.
  auto missing = community_request(0, eqtGet, {"1.3.6.1.2.1.1.99.0"});
  ASSERT_TRUE(snmp_test::send_and_parse(peer_, port_, missing.get()));
  EXPECT_EQ(missing->Pdu.errorStatus.GetText(), "2");
  // SNMPv2c answers the same with a noSuchObject value.
  auto missing2 = community_request(1, eqtGet, {"1.3.6.1.2.1.1.99.0"});
  ASSERT_TRUE(snmp_test::send_and_parse(peer_, port_, missing2.get()));
  EXPECT_EQ(missing2->Pdu.GetVarBind(0)->value.GetType(), OID_TYPE_NOSUCHOBJECT);

  // GetBulk asked as SNMPv1 goes out as SNMPv2c; ten repetitions of the system group.
  auto bulk = community_request(0, eqtGetBulk, {"1.3.6.1.2.1.1"});
  bulk->MaxReps = 10;
  ASSERT_TRUE(snmp_test::send_and_parse(peer_, port_, bulk.get()));
  EXPECT_EQ(bulk->Version.GetText(), "1");
  ASSERT_EQ(bulk->Pdu.GetVarBindCount(), 10);
  EXPECT_EQ(bulk->Pdu.GetVarBind(0)->name.GetText(), kSysDescr);
  for (int32_t i = 1; i < 10; ++i) EXPECT_NE(bulk->Pdu.GetVarBind(i)->name.GetText(), kSysDescr);

  // A large answer (more than 1500 bytes) parses.
  auto big = community_request(1, eqtGetBulk, {"1.3.6.1"});
  big->MaxReps = 60;
  ASSERT_TRUE(snmp_test::send_and_parse(peer_, port_, big.get()));
  EXPECT_GT(big->Message->GetLength(), 1500);
  EXPECT_EQ(big->Pdu.GetVarBindCount(), 60);
}

TEST_F(Snmpd, V3EverySecurityLevelDiscoversAndAnswers) {
  for (const auto& u : kUsers) {
    SCOPED_TRACE(u.name);
    auto r = v3_request(u, {kSysName});
    std::vector<std::vector<uint8_t>> sent;
    auto out = snmp_test::run_v3(peer_, port_, *r, &sent);
    ASSERT_TRUE(out.parsed) << out.last->ErrorNumber << " " << out.last->GetErrorDescription();
    EXPECT_EQ(out.last->ErrorNumber, 0) << out.last->GetErrorDescription();
    EXPECT_EQ(r->Session->SessionState, StateDiscoveryComplete);
    EXPECT_EQ(r->Session->EngineID, kEngineId);
    ASSERT_EQ(out.last->Pdu.GetVarBindCount(), 1);
    EXPECT_EQ(out.last->Pdu.tag, PDU_RESPONSE);
    EXPECT_EQ(out.last->Pdu.GetVarBind(0)->value.GetText(), host_name());

    const bool auth = u.auth != Auth_None, priv = u.priv != Priv_None;
    ASSERT_EQ(sent.size(), auth ? 3u : 2u);
    EXPECT_EQ(out.states, auth ? std::vector<uint8_t>({StateInit2, StateDiscoveryComplete, StateDiscoveryComplete})
                               : std::vector<uint8_t>({StateDiscoveryComplete, StateDiscoveryComplete}));
    // Probe: reportable only, no engine id, no salt.
    EXPECT_EQ(element_hex(sent[0], 5), "04");
    EXPECT_EQ(element_hex(sent[0], 9), "");
    EXPECT_EQ(element_hex(sent[0], 14), "");
    if (auth) {
      EXPECT_EQ(element_hex(sent[1], 5), "05");
      EXPECT_EQ(element_hex(sent[1], 10), "00");  // boots 0
      EXPECT_EQ(element_hex(sent[1], 14), "");
    }
    EXPECT_EQ(element_hex(sent.back(), 5), priv ? "07" : auth ? "05" : "04");
    EXPECT_EQ(element_hex(sent.back(), 14).size(), priv ? 23u : 0u);  // 8 salt bytes
    // The answer came back encrypted and was decrypted.
    const CBuffer& flags = out.last->V3Fields->msgFlags.GetValueBytes();
    ASSERT_EQ(flags.GetLength(), 1);
    EXPECT_EQ(flags.GetData()[0] & 0x03, (auth ? 1 : 0) | (priv ? 2 : 0));

    // A second request on the discovered session goes out at once and is answered.
    auto again = ref_ptr<CRequest>::adopt(new CRequest(*r));
    again->RequestID = ++id_;
    again->Pdu.ClearVarBinds();
    again->Pdu.AddNullVarBind(kSysDescr);
    ASSERT_TRUE(snmp_test::send_and_parse(peer_, port_, again.get()));
    EXPECT_EQ(again->ErrorNumber, 0);
    EXPECT_NE(again->Pdu.GetVarBind(0)->value.GetText().find("Linux"), std::string::npos);
  }
}

TEST_F(Snmpd, V3AnswersOver1500BytesParse) {
  auto r = v3_request(kUsers[3], {"1.3.6.1"});
  r->QueryType = eqtGetBulk;
  r->MaxReps = 60;
  ASSERT_TRUE(snmp_request_state_step(r.get()));
  auto out = snmp_test::run_v3(peer_, port_, *r);
  ASSERT_TRUE(out.parsed) << out.last->GetErrorDescription();
  EXPECT_EQ(out.last->ErrorNumber, 0);
  EXPECT_GT(out.last->Message->GetLength(), 1500);
  EXPECT_EQ(out.last->Pdu.GetVarBindCount(), 60);
}

TEST_F(Snmpd, V3FailuresCarryTheirReportCodes) {
  {
    User wrong = kUsers[0];
    wrong.auth_password = "not-the-password";
    auto r = v3_request(wrong, {kSysName});
    auto out = snmp_test::run_v3(peer_, port_, *r);
    EXPECT_EQ(out.last->ErrorNumber, SNMP_ERR_WRONG_DIGEST) << out.last->GetErrorDescription();
    EXPECT_EQ(r->Session->SessionState, StateDiscoveryFailed);
  }
  for (uint8_t auth : {Auth_MD5, Auth_None}) {
    User unknown = {"nobody", auth, "whatever-pass", Priv_None, ""};
    auto r = v3_request(unknown, {kSysName});
    auto out = snmp_test::run_v3(peer_, port_, *r);
    EXPECT_EQ(out.last->ErrorNumber, SNMP_ERR_UNKNOWN_USER) << int(auth) << " " << out.last->GetErrorDescription();
    EXPECT_EQ(r->Session->SessionState, StateDiscoveryFailed);
  }
  {
    // Boots off by one after discovery: the agent's report says not in time window.
    auto r = v3_request(kUsers[4], {kSysName});
    auto out = snmp_test::run_v3(peer_, port_, *r);
    ASSERT_EQ(out.last->ErrorNumber, 0) << out.last->GetErrorDescription();
    int32_t time = 0, boots = 0;
    r->Session->GetEngineClock(&time, &boots);
    r->Session->SetEngineClock(session_tick_seconds(), time, boots + 1);
    auto late = ref_ptr<CRequest>::adopt(new CRequest(*r));
    late->RequestID = ++id_;
    EXPECT_TRUE(snmp_test::send_and_parse(peer_, port_, late.get()));
    EXPECT_EQ(late->ErrorNumber, SNMP_ERR_NOT_IN_TIME_WINDOW);
    EXPECT_EQ(r->Session->SessionState, StateDiscoveryFailed);
  }
}

// DES pads a scoped PDU whose length is a multiple of 8 by a whole block, and one byte more by seven:
// both go out whole-block sized and the agent decrypts them.
TEST_F(Snmpd, DesPaddingIsAcceptedByTheAgent) {
  auto r = v3_request(kUsers[2], {kSysName});
  auto out = snmp_test::run_v3(peer_, port_, *r);
  ASSERT_EQ(out.last->ErrorNumber, 0) << out.last->GetErrorDescription();
  std::set<int32_t> remainders;
  for (int extra = 0; extra < 12 && remainders.size() < 2; ++extra) {
    std::string oid = kSysName;
    for (int i = 0; i < extra; ++i) oid += ".1";
    auto q = ref_ptr<CRequest>::adopt(new CRequest(*r));
    q->RequestID = 5;  // one byte, so the sizes below hold
    q->Pdu.ClearVarBinds();
    q->Pdu.AddNullVarBind(oid);
    CPDU pdu(q->Pdu);
    pdu.SetRequestID(5);
    int32_t content = pdu.Measure() + 2 + 9 + 2;  // context engine id (9 bytes), empty context name
    int32_t plain = 1 + BerLengthSize(content) + content;
    if (plain % 8 > 1 || remainders.count(plain % 8)) continue;
    remainders.insert(plain % 8);
    std::vector<std::vector<uint8_t>> sent;
    ASSERT_TRUE(snmp_test::send_and_parse(peer_, port_, q.get(), &sent)) << q->GetErrorDescription();
    CBuffer msg(sent[0].data(), int32_t(sent[0].size()));
    auto p = FindMessageElement(msg, 15);
    ASSERT_TRUE(p);
    CTLV cipher;
    ASSERT_GT(cipher.Decode(msg.GetData() + *p, msg.GetLength() - *p), 0);
    EXPECT_EQ(cipher.GetValueLength(), plain - plain % 8 + 8) << plain;
    EXPECT_EQ(q->ErrorNumber, 0);
    EXPECT_EQ(q->Pdu.tag, PDU_RESPONSE);
    EXPECT_EQ(q->Pdu.GetVarBind(0)->name.GetText(), oid);
  }
  EXPECT_EQ(remainders.size(), 2u);
}

}  // namespace
