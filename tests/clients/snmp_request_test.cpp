// The SNMP request record, the request encoders and the answer decoders on hand-built messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/snmp_ber.h"
#include "clients/snmp_message.h"
#include "tests/clients/hex_text.h"
#include "tests/clients/snmp_answer.h"

namespace {

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string answer(int version, const char* community, int64_t id, int64_t status,
                   const std::vector<std::pair<std::string, std::string>>& bindings) {
  return snmp_get_response(version, community, id, status, bindings);
}

std::string tlv(uint8_t tag, const std::string& contents) {
  return std::string(1, char(tag)) + char(contents.size()) + contents;
}

TEST(SnmpRequest, record_and_oid_table) {
  auto r = snmp_request_new();
  EXPECT_EQ(r->community, "public");
  EXPECT_EQ(r->version, 0u);
  EXPECT_EQ(r->request_id, 7000);
  EXPECT_EQ(r->format_flags, -1);
  EXPECT_EQ(r->bintype, 0);
  EXPECT_EQ(r->v3.auth_method, 2u);
  EXPECT_EQ(r->v3.priv_method, 2u);
  EXPECT_EQ(snmp_request_add_oid(r.get(), "1.3.6.1.2.1.1.3.0"), 0);
  EXPECT_EQ(snmp_request_add_oid(r.get(), "1.3.6.1.2.1.1.3.0"), -1);
  EXPECT_EQ(snmp_request_add_oid(r.get(), "1.3.6.1.a.1"), -1);
  EXPECT_EQ(snmp_request_add_oid(r.get(), nullptr), -1);
  EXPECT_EQ(snmp_request_add_oid(nullptr, "1.3"), -1);
  EXPECT_EQ(snmp_request_add_oid(r.get(), "1.3.6.1.2.1.1.5.0"), 1);
  const snmp_value_slot* s = snmp_request_slot(r.get(), 0);
  EXPECT_EQ(s->oid, nullptr);
  EXPECT_EQ(s->tag, 255);
  EXPECT_EQ(s->value.type, uint32_t(tv_notset));

  int code = -1;
  ASSERT_TRUE(snmp_decode_response_v1(r.get(), u8(answer(0, "public", 7000, 0, {{"1.3.6.1.2.1.1.3.0", tlv(0x43, "\x01\x02")}})),
                                      answer(0, "public", 7000, 0, {{"1.3.6.1.2.1.1.3.0", tlv(0x43, "\x01\x02")}}).size(),
                                      &code));
  uint8_t tag = 0;
  const char* oid = nullptr;
  typed_value v{};
  EXPECT_FALSE(snmp_request_take_value(r.get(), 5, &tag, &oid, &v));
  ASSERT_TRUE(snmp_request_take_value(r.get(), 0, &tag, &oid, &v));
  EXPECT_EQ(tag, 0x43);
  EXPECT_STREQ(oid, "1.3.6.1.2.1.1.3.0");  // still valid: the text lives in the pool
  EXPECT_EQ(v.v.u32, 0x102u);
  EXPECT_EQ(snmp_request_count(r.get()), 1);
  EXPECT_STREQ(snmp_request_oid(r.get(), 0), "1.3.6.1.2.1.1.5.0");
}

TEST(SnmpRequest, get_request_encoding) {
  auto r = snmp_request_new();
  r->request_id = 7001;
  snmp_request_add_oid(r.get(), "1.3.6.1.2.1.1.1.0");
  snmp_request_add_oid(r.get(), "1.3.6.1.2.1.1.5.0");
  MemQ q;
  uint32_t count = 0;
  ASSERT_TRUE(snmp_encode_get_v2c(q, r.get(), &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(hex(q.to_string()),
            "30 82 00 3D 02 01 01 04 06 70 75 62 6C 69 63 A0 82 00 2E 02 02 1B 59 02 01 00 02 01 00 "
            "30 82 00 20 30 82 00 0C 06 08 2B 06 01 02 01 01 01 00 05 00 30 82 00 0C 06 08 2B 06 01 02 01 01 05 00 05 00");
  MemQ next;
  ASSERT_TRUE(snmp_encode_getnext_v1(next, r.get(), &count));
  std::string n = next.to_string();
  EXPECT_EQ(uint8_t(n[6]), 0x00);  // version
  EXPECT_EQ(uint8_t(n[15]), 0xA1);

  // Answered entries are not asked for; with none left nothing is encoded.
  snmp_request_slot(r.get(), 0)->oid = "1.3.6.1.2.1.1.1.0";
  MemQ one;
  ASSERT_TRUE(snmp_encode_get_v1(one, r.get(), &count));
  EXPECT_EQ(count, 1u);
  snmp_request_slot(r.get(), 1)->oid = "1.3.6.1.2.1.1.5.0";
  MemQ none;
  EXPECT_FALSE(snmp_encode_get_v1(none, r.get(), &count));
  EXPECT_EQ(none.count(), 0u);
  auto bad = snmp_request_new();
  snmp_request_add_oid(bad.get(), "1.45.1");  // second arc above 39
  EXPECT_FALSE(snmp_encode_get_v1(none, bad.get(), &count));
  EXPECT_EQ(none.count(), 0u);
}

TEST(SnmpRequest, values_take_the_types_of_their_tags) {
  struct {
    std::string value;  // whole TLV
    uint32_t type;
    int64_t number;     // integers
    std::string bytes;  // texts and raw buffers
  } cases[] = {
      {tlv(2, "\xFF"), tv_int8, -1, ""},
      {tlv(2, std::string("\x00\xFF", 2)), tv_int16, 255, ""},
      {tlv(2, std::string("\xFF\x80\x00", 3)), tv_int32, -32768, ""},
      {tlv(2, std::string("\x80\x00\x00\x00\x00", 5)), tv_int64, -549755813888ll, ""},
      {tlv(4, "abc"), tv_string, 0, "abc"},
      {tlv(4, ""), tv_string, 0, ""},
      {tlv(5, ""), tv_null, 0, ""},
      {tlv(6, "\x2B\x06\x01"), tv_string, 0, "1.3.6.1"},
      {tlv(0x40, std::string("\x0A\x00\x00\x01", 4)), tv_uint32, 0x0A000001, ""},
      {tlv(0x41, std::string("\x00\xFF\xFF\xFF\xFF", 5)), tv_uint32, 0xFFFFFFFFll, ""},
      {tlv(0x46, std::string("\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 9)), tv_int64, -1, ""},
      {tlv(0x80, ""), tv_notset, 0, ""},
      {tlv(0x81, ""), tv_notset, 0, ""},
      {tlv(0x82, ""), tv_notset, 0, ""},
      {tlv(0x44, "\x01\x02"), snmp_tv_raw, 0, "\x44\x01\x02"},
      {tlv(0x80, "\x07"), snmp_tv_raw, 0, "\x80\x07"},
  };
  for (const auto& c : cases) {
    auto r = snmp_request_new();
    snmp_request_add_oid(r.get(), "1.3.6.1.9");
    std::string a = answer(1, "public", 7000, 0, {{"1.3.6.1.9", c.value}});
    int code = -1;
    ASSERT_TRUE(snmp_decode_response_v2c(r.get(), u8(a), a.size(), &code)) << hex(c.value);
    const snmp_value_slot* s = snmp_request_slot(r.get(), 0);
    EXPECT_EQ(s->tag, uint8_t(c.value[0]));
    ASSERT_EQ(s->value.type, c.type) << hex(c.value);
    if (typed_value_is_integer(c.type)) {
      EXPECT_EQ(typed_value_int(&s->value), c.number) << hex(c.value);
    }
    if (c.type == tv_string || c.type == snmp_tv_raw) {
      EXPECT_EQ(std::string(s->value.v.str, s->value.length), c.bytes) << hex(c.value);
    }
  }
  // Contents that do not fit their tag refuse the answer.
  for (const std::string& value : {tlv(5, "x"), tlv(2, ""), tlv(0x41, std::string("\x01\x00\x00\x00\x00", 5)),
                                   tlv(6, ""), tlv(0x43, "")}) {
    auto r = snmp_request_new();
    std::string a = answer(1, "public", 7000, 0, {{"1.3.6.1.9", value}});
    int code = -1;
    EXPECT_FALSE(snmp_decode_response_v2c(r.get(), u8(a), a.size(), &code)) << hex(value);
    EXPECT_EQ(code, 8);
  }
}

TEST(SnmpRequest, answer_checks) {
  const std::string v = tlv(4, "x");
  auto r = snmp_request_new();
  snmp_request_add_oid(r.get(), "1.3.6.1.9");
  struct {
    std::string datagram;
    bool v1;
    int code;
  } cases[] = {
      {answer(0, "PUBLIC", 7000, 0, {{"1.3.6.1.9", v}}), true, 0},   // community ignoring case
      {answer(1, "public", 7000, 0, {{"1.3.6.1.9", v}}), true, 8},   // v2c version to the v1 decoder
      {answer(0, "public", 7000, 0, {{"1.3.6.1.9", v}}), false, 8},  // and the other way
      {answer(3, "public", 7000, 0, {{"1.3.6.1.9", v}}), false, 0},  // "1 or more"
      {answer(0, "other", 7000, 0, {{"1.3.6.1.9", v}}), true, 8},
      {answer(0, "public", 6999, 0, {{"1.3.6.1.9", v}}), true, 9},
      {answer(0, "public", 7001, 0, {{"1.3.6.1.9", v}}), true, 9},  // higher, while at 7000
      {answer(0, "public", 7000, 1, {}), true, 1},
      {answer(0, "public", 7000, 2, {}), true, 5},
  };
  for (const auto& c : cases) {
    int code = -1;
    bool ok = c.v1 ? snmp_decode_response_v1(r.get(), u8(c.datagram), c.datagram.size(), &code)
                   : snmp_decode_response_v2c(r.get(), u8(c.datagram), c.datagram.size(), &code);
    EXPECT_EQ(ok, c.code == 0) << hex(c.datagram);
    EXPECT_EQ(code, c.code) << hex(c.datagram);
  }
  // A higher request-id past 7000 is unusable rather than stale.
  r->request_id = 7005;
  std::string higher = answer(0, "public", 7006, 0, {{"1.3.6.1.9", v}});
  int code = -1;
  EXPECT_FALSE(snmp_decode_response_v1(r.get(), u8(higher), higher.size(), &code));
  EXPECT_EQ(code, 8);
}

TEST(SnmpRequest, a_failed_answer_restores_overwritten_slots) {
  auto r = snmp_request_new();
  snmp_request_add_oid(r.get(), "1.3.6.1.1");
  snmp_request_add_oid(r.get(), "1.3.6.1.2");
  std::string first = answer(1, "public", 7000, 0, {{"1.3.6.1.1", tlv(4, "one")}, {"1.3.6.1.2", tlv(4, "two")}});
  int code = -1;
  ASSERT_TRUE(snmp_decode_response_v2c(r.get(), u8(first), first.size(), &code));
  uint32_t pool = r->pool.count;
  // Overwrites entry 0, adds an entry not asked for, then fails on a bad value.
  std::string bad = answer(1, "public", 7000, 0,
                           {{"1.3.6.1.1", tlv(4, "new")}, {"1.3.6.1.3", tlv(4, "extra")}, {"1.3.6.1.2", tlv(5, "x")}});
  EXPECT_FALSE(snmp_decode_response_v2c(r.get(), u8(bad), bad.size(), &code));
  EXPECT_EQ(code, 8);
  ASSERT_EQ(snmp_request_count(r.get()), 2);
  EXPECT_EQ(r->pool.count, pool);
  EXPECT_EQ(std::string(snmp_request_slot(r.get(), 0)->value.v.str), "one");
  EXPECT_STREQ(snmp_request_slot(r.get(), 0)->oid, "1.3.6.1.1");
  EXPECT_EQ(std::string(snmp_request_slot(r.get(), 1)->value.v.str), "two");

  // GetNext answers fill unanswered entries in order; one binding too many fails the call.
  auto n = snmp_request_new();
  snmp_request_add_oid(n.get(), "1.3.6.1.1");
  snmp_request_add_oid(n.get(), "1.3.6.1.2");
  std::string next = answer(1, "public", 7000, 0, {{"1.3.6.1.1.7", tlv(4, "a")}, {"1.3.6.1.2.7", tlv(4, "b")}});
  ASSERT_TRUE(snmp_decode_next_v2c(n.get(), u8(next), next.size(), &code));
  EXPECT_STREQ(snmp_request_slot(n.get(), 0)->oid, "1.3.6.1.1.7");
  EXPECT_STREQ(snmp_request_slot(n.get(), 1)->oid, "1.3.6.1.2.7");
  auto m = snmp_request_new();
  snmp_request_add_oid(m.get(), "1.3.6.1.1");
  EXPECT_FALSE(snmp_decode_next_v2c(m.get(), u8(next), next.size(), &code));
  EXPECT_EQ(snmp_request_slot(m.get(), 0)->oid, nullptr);
  EXPECT_EQ(m->pool.count, 0u);
}

}  // namespace
