#include "snmplib/tlv.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "snmp_test_util.h"

using namespace snmplib;
using snmp_test::bytes;
using snmp_test::hex;

namespace {

std::string encode(const std::string& text, uint8_t type, const std::string& hex_text = "") {
  CTLV e;
  e.SetValue(text, type);
  if (!hex_text.empty()) e.SetHexText(hex_text);
  e.Measure();
  return hex(*e.Encode());
}

struct Decoded {
  int32_t size;
  uint8_t type;
  std::string text;
  std::string hex_text;
};

Decoded decode(const std::string& encoded, int32_t available = -1) {
  auto b = bytes(encoded);
  CTLV e;
  int32_t size = e.Decode(b.data(), available < 0 ? int32_t(b.size()) : available);
  return {size, e.GetType(), e.GetText(), e.GetHexText()};
}

TEST(BerLength, EncodesShortestDefiniteForm) {
  struct Case {
    int32_t n;
    const char* octets;
    int32_t size;
  } cases[] = {
      {0, "00", 1},         {127, "7F", 1},         {128, "81 80", 2},         {255, "81 FF", 2},
      {256, "82 01 00", 3}, {65535, "82 FF FF", 3}, {65536, "83 01 00 00", 4}, {16777216, "84 01 00 00 00", 5}};
  for (const auto& c : cases) {
    int32_t count = 0;
    auto octets = BerEncodeLength(c.n, &count);
    EXPECT_EQ(hex(*octets), c.octets) << c.n;
    EXPECT_EQ(count, c.size);
    EXPECT_EQ(BerLengthSize(c.n), c.size) << c.n;
  }
}

TEST(BerLength, DecodesUpToTwoOctetsBoundedByTheBytesAtHand) {
  struct Case {
    const char* octets;
    int32_t length;
    int32_t count;
  } cases[] = {
      {"05", 5, 1},           {"80", 0, 1},  // the indefinite form reads as 0
      {"81 80", 128, 2},      {"82 05 DC", 1500, 3},
      {"82 05 DD", 1501, 3},                           // no 1500-byte limit: the library announces msgMaxSize 16000
      {"82 3E 80", 16000, 3}, {"83 00 00 01", -1, 0},  // three following octets
      {"82 05", -1, 0},                                // runs out
      {"81", -1, 0},
  };
  for (const auto& c : cases) {
    auto b = bytes(c.octets);
    int32_t count = 99;
    EXPECT_EQ(BerDecodeLength(b.data(), int32_t(b.size()), &count), c.length) << c.octets;
    if (c.length >= 0) {
      EXPECT_EQ(count, c.count) << c.octets;
    }
  }
  EXPECT_EQ(BerDecodeLength(nullptr, 4, nullptr), -1);
}

TEST(Tlv, EncodesTheValueTypes) {
  struct Case {
    uint8_t type;
    const char* text;
    const char* hex_text;
    const char* encoded;
  } cases[] = {
      {OID_TYPE_OID, "1.3.6.1.2.1.1.1.0", "", "06 08 2B 06 01 02 01 01 01 00"},
      {OID_TYPE_OID, "2.100.3", "", "06 03 81 34 03"},
      {OID_TYPE_OID, "1.3.128", "", "06 03 2B 81 00"},
      {OID_TYPE_OID, "1.3.16383", "", "06 03 2B FF 7F"},
      {OID_TYPE_OID, "1.3.16384", "", "06 04 2B 81 80 00"},
      {OID_TYPE_OID, "7", "", "06 01 07"},
      {OID_TYPE_OID, "1.3.18446744073709551615", "", "06 0B 2B 81 FF FF FF FF FF FF FF FF 7F"},
      {OID_TYPE_INTEGER, "0", "", "02 01 00"},
      {OID_TYPE_INTEGER, "127", "", "02 01 7F"},
      {OID_TYPE_INTEGER, "128", "", "02 02 00 80"},
      {OID_TYPE_INTEGER, "-1", "", "02 01 FF"},
      {OID_TYPE_INTEGER, "-129", "", "02 02 FF 7F"},
      {OID_TYPE_INTEGER, "", "", "02 01 00"},
      {OID_TYPE_INTEGER, "99999999999", "", "02 04 7F FF FF FF"},  // saturates
      {OID_TYPE_COUNTER32, "5", "", "41 04 00 00 00 05"},
      {OID_TYPE_COUNTER32, "4294967295", "", "41 04 FF FF FF FF"},
      {OID_TYPE_COUNTER32, "4294967296", "", "41 04 FF FF FF FF"},  // saturates
      {OID_TYPE_TIMETICKS, "0", "", "43 04 00 00 00 00"},
      {OID_TYPE_COUNTER64, "18446744073709551615", "", "46 08 FF FF FF FF FF FF FF FF"},
      {OID_TYPE_COUNTER64, "1", "", "46 08 00 00 00 00 00 00 00 01"},
      {OID_TYPE_IP, "10.0.0.1", "", "40 04 0A 00 00 01"},
      {OID_TYPE_IP, "not an address", "", "40 04 FF FF FF FF"},
      {OID_TYPE_STRING, "AB", "0102", "04 02 41 42"},
      {OID_TYPE_STRING, "", "0102", "04 02 01 02"},
      {OID_TYPE_STRING, "", "", "04 00"},
      {OID_TYPE_NULL, "ignored", "", "05 00"},
      {OID_TYPE_NOSUCHINSTANCE, "", "", "81 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.text, c.type, c.hex_text), c.encoded) << c.text;
}

TEST(Tlv, DecodesTheValueTypes) {
  struct Case {
    const char* encoded;
    uint8_t type;
    const char* text;
    const char* hex_text;
  } cases[] = {
      {"06 08 2B 06 01 02 01 01 01 00", OID_TYPE_OID, "1.3.6.1.2.1.1.1.0", ""},
      {"06 03 81 34 03", OID_TYPE_OID, "2.100.3", ""},
      {"06 01 27", OID_TYPE_OID, "0.39", ""},
      {"06 0B 2B 81 FF FF FF FF FF FF FF FF 7F", OID_TYPE_OID, "1.3.18446744073709551615", ""},
      {"06 0C 2B 82 80 80 80 80 80 80 80 80 80 00", OID_TYPE_OID, "", ""},  // beyond 64 bits: no text
      {"06 02 2B 81", OID_TYPE_OID, "", ""},                                // unfinished subidentifier
      {"06 00", OID_TYPE_OID, "", ""},
      {"02 01 FF", OID_TYPE_INTEGER, "-1", "ffffffff"},
      {"02 02 00 80", OID_TYPE_INTEGER, "128", "80"},
      {"02 00", OID_TYPE_INTEGER, "", ""},
      {"41 04 FF FF FF FF", OID_TYPE_COUNTER32, "4294967295", ""},
      {"41 05 00 FF FF FF FF", OID_TYPE_COUNTER32, "4294967295", ""},
      {"46 09 00 FF FF FF FF FF FF FF FF", OID_TYPE_COUNTER64, "18446744073709551615", ""},
      {"40 04 0A 00 00 01", OID_TYPE_IP, "10.0.0.1", "A001"},
      {"40 03 0A 00 00", OID_TYPE_IP, "", ""},  // too short for an address
      {"04 02 41 00", OID_TYPE_STRING, "A", "4100"},
      {"81 00", OID_TYPE_NOSUCHINSTANCE, "", ""},
      {"82 00", OID_TYPE_ENDOFMIBVIEW, "", ""},
      {"05 00", OID_TYPE_NULL, "", ""},
  };
  for (const auto& c : cases) {
    Decoded d = decode(c.encoded);
    EXPECT_EQ(d.size, int32_t(bytes(c.encoded).size())) << c.encoded;
    EXPECT_EQ(d.type, c.type) << c.encoded;
    EXPECT_EQ(d.hex_text, c.hex_text) << c.encoded;
  }
  Decoded d = decode("04 02 41 00");
  EXPECT_EQ(d.text, std::string("A\0", 2));
  EXPECT_EQ(decode("06 03 81 34 03").text, "2.100.3");
  EXPECT_EQ(decode("02 01 FF").text, "-1");
  EXPECT_EQ(decode("40 04 0A 00 00 01").text, "10.0.0.1");
  EXPECT_EQ(decode("41 04 FF FF FF FF").text, "4294967295");
}

TEST(Tlv, RefusesWhatDoesNotFit) {
  EXPECT_EQ(decode("04 05 41 42", 4).size, 0);
  EXPECT_EQ(decode("04 02 41 42", 3).size, 0);
  EXPECT_EQ(decode("04", 1).size, 0);
  EXPECT_EQ(decode("04 83 00 00 01 41").size, 0);
  CTLV e;
  EXPECT_EQ(e.Decode(nullptr, 10), 0);
  // A failed decode leaves the element empty.
  auto b = bytes("04 02 41 42");
  ASSERT_EQ(e.Decode(b.data(), 4), 4);
  EXPECT_EQ(e.Decode(b.data(), 3), 0);
  EXPECT_EQ(e.GetText(), "");
  EXPECT_EQ(e.GetValueBytes().GetLength(), 0);
}

TEST(Tlv, DecodesElementsLongerThan1500Bytes) {
  std::vector<uint8_t> b = {0x04, 0x82, 0x07, 0xD0};
  b.resize(4 + 2000, 'x');
  CTLV e;
  EXPECT_EQ(e.Decode(b.data(), int32_t(b.size())), 2004);
  EXPECT_EQ(e.GetText(), std::string(2000, 'x'));
}

TEST(Tlv, OidsAreNeverCutShortAndOversizedArcsAreRefused) {
  std::string oid = "1.3.6.1.4.1";
  for (int i = 0; i < 60; ++i) oid += ".16384";
  CTLV e;
  e.SetValue(oid, OID_TYPE_OID);
  e.Measure();
  EXPECT_FALSE(e.Bad());
  EXPECT_EQ(e.GetValueLength(), 5 + 60 * 3);
  auto enc = e.Encode();
  CTLV back;
  ASSERT_GT(back.Decode(enc->GetData(), enc->GetLength()), 0);
  EXPECT_EQ(back.GetText(), oid);

  for (const std::string& bad :
       std::vector<std::string>{"1.3.18446744073709551616", "1.3." + std::string(40, '1'), "18446744073709551615.1"}) {
    CTLV b;
    b.SetValue(bad, OID_TYPE_OID);
    b.Measure();
    EXPECT_TRUE(b.Bad()) << bad;
    EXPECT_EQ(b.GetValueLength(), 0) << bad;
  }
}

TEST(Tlv, HexHelpersAndIntegers) {
  EXPECT_EQ(hex(*HexToBytes("abc")), "0A BC");
  EXPECT_EQ(hex(*HexToBytes("800000000102")), "80 00 00 00 01 02");
  EXPECT_EQ(hex(*HexToBytes("zz1")), "00 00");
  EXPECT_EQ(HexToBytes("")->GetLength(), 0);
  auto b = bytes("00 7F AB");
  EXPECT_EQ(BytesToHex(b.data(), 3), "007fab");
  CTLV e;
  e.SetValue("-1", OID_TYPE_INTEGER);
  EXPECT_EQ(e.GetInteger(), 0xFFFFFFFFu);
  e.SetValue("4294967297", OID_TYPE_INTEGER);
  EXPECT_EQ(e.GetInteger(), 1u);
  e.SetValue("", OID_TYPE_INTEGER);
  EXPECT_EQ(e.GetInteger(), 0u);
}

// pyasn1 with pysnmp's SNMP types is the reference encoder. Its encodings decode to the table's texts;
// ours equal its bytes for the signed types, while the unsigned types keep their fixed 4/8-byte form.
TEST(TlvPyasn1, AgreesWithTheReferenceEncoder) {
  if (!snmp_test::have_python_module("pysnmp.proto.rfc1902")) GTEST_SKIP() << "python3-pysnmp4 missing";
  const char* script = R"PY(
from pysnmp.proto import rfc1902, rfc1905
from pyasn1.codec.ber import encoder
from pyasn1.type import univ
rows = [
 ('2', '0', rfc1902.Integer32(0)), ('2', '127', rfc1902.Integer32(127)), ('2', '128', rfc1902.Integer32(128)),
 ('2', '-1', rfc1902.Integer32(-1)), ('2', '-128', rfc1902.Integer32(-128)), ('2', '-129', rfc1902.Integer32(-129)),
 ('2', '256', rfc1902.Integer32(256)), ('2', '2147483647', rfc1902.Integer32(2147483647)),
 ('2', '-2147483648', rfc1902.Integer32(-2147483648)), ('2', '-8388609', rfc1902.Integer32(-8388609)),
 ('4', 'public', rfc1902.OctetString('public')), ('4', '', rfc1902.OctetString('')),
 ('68', 'xyz', rfc1902.Opaque(b'xyz')),
 ('6', '1.3.6.1.2.1.1.1.0', rfc1902.ObjectName('1.3.6.1.2.1.1.1.0')), ('6', '2.100.3', univ.ObjectIdentifier('2.100.3')),
 ('6', '1.3.6.1.4.1.2021.4294967295', univ.ObjectIdentifier('1.3.6.1.4.1.2021.4294967295')),
 ('6', '1.3.6.1.4.1.18446744073709551615', univ.ObjectIdentifier('1.3.6.1.4.1.18446744073709551615')),
 ('6', '0.39', univ.ObjectIdentifier('0.39')),
 ('64', '10.0.0.1', rfc1902.IpAddress('10.0.0.1')), ('64', '192.168.255.254', rfc1902.IpAddress('192.168.255.254')),
 ('5', '', univ.Null('')),
 ('65', '0', rfc1902.Counter32(0)), ('65', '5', rfc1902.Counter32(5)), ('65', '4294967295', rfc1902.Counter32(4294967295)),
 ('66', '2147483648', rfc1902.Gauge32(2147483648)), ('67', '8640000', rfc1902.TimeTicks(8640000)),
 ('66', '65535', rfc1902.Unsigned32(65535)),  # SMIv2 Unsigned32 shares Gauge32's tag
 ('70', '0', rfc1902.Counter64(0)), ('70', '9223372036854775808', rfc1902.Counter64(9223372036854775808)),
 ('70', '18446744073709551615', rfc1902.Counter64(18446744073709551615)),
 ('128', '', rfc1905.noSuchObject), ('129', '', rfc1905.noSuchInstance), ('130', '', rfc1905.endOfMibView),
]
for t, text, v in rows:
    print(t + '|' + text + '|' + encoder.encode(v).hex())
)PY";
  auto rows = snmp_test::lines(snmp_test::python(script));
  ASSERT_GE(rows.size(), 30u);
  std::vector<std::string> mismatched;  // type|text|our encoding
  for (const auto& row : rows) {
    std::stringstream ss(row);
    std::string type_s, text, ref;
    std::getline(ss, type_s, '|');
    std::getline(ss, text, '|');
    std::getline(ss, ref, '|');
    const uint8_t type = uint8_t(std::stoi(type_s));
    auto ref_bytes = bytes(ref);
    CTLV d;
    ASSERT_EQ(d.Decode(ref_bytes.data(), int32_t(ref_bytes.size())), int32_t(ref_bytes.size())) << row;
    EXPECT_EQ(d.GetType(), type) << row;
    EXPECT_EQ(d.GetText(), text) << row;

    const std::string ours = encode(text, type);
    const bool is_unsigned = type == OID_TYPE_COUNTER32 || type == OID_TYPE_GAUGE32 || type == OID_TYPE_TIMETICKS ||
                             type == OID_TYPE_UNSIGNED32 || type == OID_TYPE_COUNTER64;
    if (!is_unsigned) {
      if (ours != hex(ref_bytes)) mismatched.push_back(type_s + "|" + text + "|" + ours);
      continue;
    }
    // Fixed form: 4 (8) big-endian bytes; decoding it gives the text back.
    auto ob = bytes(ours);
    EXPECT_EQ(ob.size(), type == OID_TYPE_COUNTER64 ? 10u : 6u) << row;
    CTLV back;
    ASSERT_GT(back.Decode(ob.data(), int32_t(ob.size())), 0);
    EXPECT_EQ(back.GetText(), text) << row;
  }
  // pyasn1 0.4 writes some negative INTEGERs with a redundant leading FF (-128 as FF 80). Where our
  // bytes differ they must be the shortest form X.690 asks for, and pyasn1 must read them back.
  const char* check = R"PY(
from pyasn1.codec.ber import decoder
from pyasn1.type import univ
import sys
for a in sys.argv[1:]:
    t, text, h = a.split('|')
    b = bytes.fromhex(h.replace(' ', ''))
    v = int(decoder.decode(b, asn1Spec=univ.Integer())[0])
    n = int(text)
    shortest = max(1, ((n if n >= 0 else ~n).bit_length() + 8) // 8)
    print(t == '2' and v == n and len(b) - 2 == shortest)
)PY";
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", check};
  for (const auto& m : mismatched) argv.push_back(m);
  if (mismatched.empty()) return;
  auto verdicts = snmp_test::lines(kx_test::run_capture(argv));
  ASSERT_EQ(verdicts.size(), mismatched.size());
  for (size_t i = 0; i < verdicts.size(); ++i) EXPECT_EQ(verdicts[i], "True") << mismatched[i];
}

}  // namespace
