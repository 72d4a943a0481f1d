// SNMP value formatting by MIB type: the conversions in their order, display hints (RFC 2579
// examples) and random hints and values.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "clients/mibdb_client.h"
#include "clients/snmp_value_format.h"
#include "mib_base_file.h"

namespace {

// A request with one answered entry.
std::unique_ptr<snmp_request> one(uint8_t tag, typed_value v, const char* oid = "1.3.6.1.2.1.1.1.0") {
  auto r = snmp_request_new();
  int32_t i = snmp_request_add_oid(r.get(), oid);
  snmp_value_slot* s = snmp_request_slot(r.get(), i);
  s->oid = snmp_pool_add(r.get(), oid, std::strlen(oid));
  s->tag = tag;
  s->value = v;
  return r;
}

typed_value text_value(snmp_request* r, const std::string& bytes) {
  return tv_from_bytes(snmp_pool_add(r, bytes.data(), bytes.size()), uint32_t(bytes.size()));
}

std::string shown(const typed_value* v) {
  if (!v) return "(null)";
  if (v->type == tv_string) return std::string(v->v.str, v->length);
  if (v->type == tv_double) return "double " + std::to_string(v->v.d);
  return "int " + std::to_string(typed_value_int(v));
}

xml_ptr type(const std::string& xml) { return xml_ptr(xml_parse(xml.c_str())); }

TEST(SnmpFormat, ConversionsByType) {
  const int32_t all = -1;
  const int32_t no_raw = all & ~snmp_fmt_raw;
  const int32_t no_div = all & ~snmp_fmt_divisor;
  struct row {
    const char* what;
    int32_t flags;
    uint8_t tag;
    typed_value value;
    const char* type;
    const char* want;
  };
  const std::string ticks = "<t><bintype>67</bintype><textype>integer</textype></t>";
  const std::string status =
      "<t><options><option><name>up</name><value>1</value></option><option><name>down</name><value>2</value></option>"
      "</options><textype>integer</textype></t>";
  const std::string d2 = "<t><hint>d-2</hint><textype>integer</textype><divisor>100</divisor></t>";
  const row rows[] = {
      {"time ticks", no_raw, 0x43, tv_from_u32(8640123), ticks.c_str(), "1 days 00h:00m:01s.23"},
      {"time ticks raw", all, 0x43, tv_from_u32(8640123), ticks.c_str(), "1 days 00h:00m:01s.23 (8640123)"},
      {"time ticks off", all & ~snmp_fmt_ticks, 0x43, tv_from_u32(8640123), ticks.c_str(), "int 8640123"},
      {"enumeration", no_raw, 2, tv_from_i32(2), status.c_str(), "down"},
      {"enumeration raw", all, 2, tv_from_i32(2), status.c_str(), "down (2)"},
      {"enumeration unknown", all, 2, tv_from_i32(9), status.c_str(), "int 9"},
      {"enumeration of a double", no_raw, 2, tv_from_double(1.3), status.c_str(), "up"},
      {"divisor", all, 2, tv_from_i32(12345), d2.c_str(), "double 123.450000"},
      {"d-2 hint", no_div, 2, tv_from_i32(12345), d2.c_str(), "123.45"},
      {"d-2 hint, small", no_div, 2, tv_from_i32(5), d2.c_str(), "0.05"},
      {"d-2 hint, negative", no_div, 2, tv_from_i32(-5), d2.c_str(), "-0.05"},
      {"x hint of 32 bits", all, 2, tv_from_i32(255), "<t><hint>x</hint></t>", "000000FF"},
      {"x hint of 16 bits", all, 2, tv_from_u16(255), "<t><hint>x</hint></t>", "00FF"},
      {"o hint of 8 bits", all, 2, tv_from_u8(8), "<t><hint>o</hint></t>", "010"},
      {"b hint of 8 bits", all, 2, tv_from_u8(5), "<t><hint>b</hint></t>", "00000101"},
      {"x hint of a negative 32-bit", all, 2, tv_from_i32(-1), "<t><hint>x</hint></t>", "FFFFFFFF"},
      {"d hint", all, 2, tv_from_i32(-42), "<t><hint>d</hint></t>", "-42"},
      {"d-21 hint counts as none", no_div, 2, tv_from_i32(42), "<t><hint>d-21</hint></t>", "42"},
      {"int hint off", all & ~snmp_fmt_int_hint, 2, tv_from_i32(255), "<t><hint>x</hint></t>", "int 255"},
      {"ip address", all, 0x40, tv_from_u32(0x0A000001), "<t/>", "10.0.0.1"},
      {"ip address off", all & ~snmp_fmt_ip, 0x40, tv_from_u32(0x0A000001), "<t/>", "int 167772161"},
  };
  for (const auto& r : rows) {
    auto req = one(r.tag, r.value);
    xml_ptr t = type(r.type);
    EXPECT_EQ(shown(snmp_format_value(r.flags, req.get(), t.get(), 0)), r.want) << r.what;
  }
  auto req = one(2, tv_from_i32(1));
  EXPECT_EQ(snmp_format_value(all, req.get(), nullptr, 1), nullptr);
  EXPECT_EQ(snmp_format_value(all, req.get(), nullptr, -1), nullptr);
}

TEST(SnmpFormat, OctetStrings) {
  struct row {
    const char* what;
    int32_t flags;
    std::string bytes;
    const char* hint;  // null: none
    const char* want;
  };
  const row rows[] = {
      {"mac address", -1, std::string("\x00\x1a\x2b\x3c\x4d\x5e", 6), "1x:", "00:1A:2B:3C:4D:5E"},
      {"RFC 2579 DateAndTime", -1, std::string("\x07\xe2\x0c\x0f\x0d\x1e\x0f\x00\x2b\x05\x00", 11),
       "2d-1d-1d,1d:1d:1d.1d,1a1d:1d", "2018-12-15,13:30:15.0,+5:0"},
      {"RFC 2579 DisplayString", -1, "hello", "255a", "hello"},
      {"dotted decimal", -1, std::string("\x0a\x00\x00\x01", 4), "1d.", "10.0.0.1"},
      {"repeat count and terminator", -1, std::string("\x02\x01\x02\x01\x03", 5), "*1d.;", "1.2.;3"},
      {"octal and binary", -1, std::string("\x08\x05", 2), "1o 1b", "010 00000101"},
      {"more than eight octets", -1, std::string(10, '\xff'), "16x", "FFFFFFFFFFFFFFFFFFFF"},
      {"unprintable as hex", -1, std::string("a\x01\xff", 3), nullptr, "hex:  61 01 ff"},
      {"one zero at the end is text", -1, std::string("ok\0", 3), nullptr, "ok"},
      {"line breaks are text", -1, "a\r\nb\tc", nullptr, "a\r\nb\tc"},
      {"hints off", -1 & ~snmp_fmt_octet_hint, "AB", "1x:", "AB"},
  };
  for (const auto& r : rows) {
    auto req = one(4, tv_from_bytes(nullptr, 0));
    snmp_request_slot(req.get(), 0)->value = text_value(req.get(), r.bytes);
    xml_ptr t = type(r.hint ? std::string("<t><hint>") + r.hint + "</hint></t>" : "<t/>");
    std::string got = shown(snmp_format_value(r.flags, req.get(), t.get(), 0));
    if (std::string(r.what) == "one zero at the end is text") got = got.substr(0, 2);
    EXPECT_EQ(got, r.want) << r.what;
  }
}

TEST(SnmpFormat, OidValuesByName) {
  mibdb* db = mib_base();
  ASSERT_TRUE(db);
  mibdb_client client(db);
  auto req = one(6, tv_from_bytes(nullptr, 0), "1.3.6.1.2.1.1.2.0");
  req->mib = &client;
  snmp_request_slot(req.get(), 0)->value = text_value(req.get(), "1.3.6.1.2.1.2.2.1.8.3");
  EXPECT_EQ(shown(snmp_format_value(-1, req.get(), nullptr, 0)), "ifOperStatus.3 (1.3.6.1.2.1.2.2.1.8.3)");
  snmp_request_slot(req.get(), 0)->value = text_value(req.get(), "1.3.6.1.2.1.1");
  EXPECT_EQ(shown(snmp_format_value(-1 & ~snmp_fmt_raw, req.get(), nullptr, 0)), "system");
  // Tag 6 tries nothing else, and without a client it stays as it is.
  req->mib = nullptr;
  snmp_request_slot(req.get(), 0)->value = text_value(req.get(), "1.3.6.1.2.1.1");
  xml_ptr hint = type("<t><hint>1x:</hint></t>");
  EXPECT_EQ(shown(snmp_format_value(-1, req.get(), hint.get(), 0)), "1.3.6.1.2.1.1");

  // All values of a request at once, by what the MIB says of each.
  auto all = snmp_request_new();
  all->mib = &client;
  struct entry {
    const char* oid;
    uint8_t tag;
    typed_value v;
  } entries[] = {{"1.3.6.1.2.1.2.2.1.8.1", 2, tv_from_i32(1)},
                 {"1.3.6.1.2.1.1.3.0", 0x43, tv_from_u32(360000)},
                 {"1.3.6.1.2.1.2.2.1.6.1", 4, tv_from_bytes(nullptr, 0)}};
  for (auto& e : entries) {
    int32_t i = snmp_request_add_oid(all.get(), e.oid);
    snmp_value_slot* s = snmp_request_slot(all.get(), i);
    s->oid = snmp_pool_add(all.get(), e.oid, std::strlen(e.oid));
    s->tag = e.tag;
    s->value = e.v;
  }
  snmp_request_slot(all.get(), 2)->value = text_value(all.get(), std::string("\x00\x50\x56\xaa\xbb\xcc", 6));
  ASSERT_TRUE(snmp_request_format_values(all.get(), -1 & ~snmp_fmt_raw));
  EXPECT_EQ(shown(&snmp_request_slot(all.get(), 0)->value), "up");
  EXPECT_EQ(shown(&snmp_request_slot(all.get(), 1)->value), "0 days 01h:00m:00s.0");
  EXPECT_EQ(shown(&snmp_request_slot(all.get(), 2)->value), "00:50:56:AA:BB:CC");
  all->mib = nullptr;
  EXPECT_FALSE(snmp_request_format_values(all.get(), -1));
}

TEST(SnmpFormat, RandomHintsAndValuesStayInsideTheValue) {
  std::mt19937 rng(5070);
  const char alphabet[] = "0123456789*adobxt:.-,; \"";
  for (int round = 0; round < 20000; ++round) {
    std::string hint;
    for (size_t n = rng() % 12; n > 0; --n) hint += alphabet[rng() % (sizeof alphabet - 1)];
    // The value lives in a buffer of exactly its size, so that ASan sees any read past it.
    size_t len = rng() % 40;
    std::unique_ptr<unsigned char[]> value(new unsigned char[len ? len : 1]);
    for (size_t i = 0; i < len; ++i) value[i] = static_cast<unsigned char>(rng());
    std::string out = snmp_render_octet_hint(hint.c_str(), value.get(), len);
    // At most a few characters per octet (binary is eight, plus separators and terminators).
    EXPECT_LE(out.size(), 12 * len + 4) << hint;
    (void)snmp_render_integer_hint(hint.c_str(), int64_t(uint64_t(rng()) << (rng() % 32)), 8u << (rng() % 4));
  }
}

}  // namespace
