// BER writers and readers: the vectors of X.690 and RFC 1157 that the SNMP and Kerberos messages rely on.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/snmp_ber.h"
#include "tests/clients/hex_text.h"

namespace {

// The range constructor copies zero octets too, where building from a C string would stop at the
// first one.
std::string bytes_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(SnmpBer, lengths_use_the_fewest_of_at_most_two_octets) {
  struct {
    uint64_t length;
    const char* want;
  } cases[] = {{0, "00"}, {127, "7F"}, {128, "81 80"}, {255, "81 FF"}, {256, "82 01 00"}, {65535, "82 FF FF"}};
  for (const auto& c : cases) {
    BitQ q;
    ASSERT_TRUE(ber_put_length(q, c.length));
    EXPECT_EQ(hex(q.to_string()), c.want) << c.length;
  }
  // 65536 would need a third length octet. It is refused with the queue still empty, so a caller
  // has no half-written length to take back.
  BitQ q;
  EXPECT_FALSE(ber_put_length(q, 65536));
  EXPECT_EQ(q.count(), 0u);
}

TEST(SnmpBer, integers_take_the_fewest_twos_complement_octets) {
  struct {
    ber_int_kind kind;
    // The value travels as raw 64 bits, and the kind gives it width and sign. 0xFF as ber_int_s8
    // is -1 and takes the one octet FF, while 128 takes 00 80, because 80 alone would read back as
    // -128. In the same way -129 needs FF 7F, because 7F alone would be 127.
    uint64_t value;
    const char* want;
  } cases[] = {
      {ber_int_s32, 0, "02 01 00"},
      {ber_int_s32, 127, "02 01 7F"},
      {ber_int_u32, 128, "02 02 00 80"},
      {ber_int_s32, 128, "02 02 00 80"},
      {ber_int_s32, uint64_t(-1), "02 01 FF"},
      {ber_int_s8, 0xFF, "02 01 FF"},
      {ber_int_s16, uint64_t(int16_t(-129)), "02 02 FF 7F"},
      {ber_int_s64, uint64_t(-128), "02 01 80"},
      {ber_int_u32, 4294967295u, "02 05 00 FF FF FF FF"},
      {ber_int_u8, 0x1FF, "02 02 00 FF"},  // the value is taken in its kind's width
      {ber_int_u64, ~uint64_t(0), "02 09 00 FF FF FF FF FF FF FF FF"},
      {ber_int_s64, uint64_t(INT64_MIN), "02 08 80 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    BitQ q;
    ber_put_integer(q, c.kind, c.value, 2);
    EXPECT_EQ(hex(q.to_string()), c.want) << c.kind << " " << c.value;
  }
  BitQ ticks;
  // 360000 is 0x057E40. The top bit of 05 is clear, so no leading zero octet is needed. The last
  // argument only replaces the identifier octet, and the content follows the same rules as for 2.
  ber_put_integer(ticks, ber_int_u32, 360000, 0x43);
  EXPECT_EQ(hex(ticks.to_string()), "43 03 05 7E 40");
}

TEST(SnmpBer, oids_in_base_128_with_32_bit_arcs) {
  struct {
    // The first two arcs share one number, 40 times the first plus the second: 1.3 gives 43 (2B),
    // and 2.999 gives 1079, which is 8 * 128 + 55 and so takes two octets, 88 37. A set top bit
    // says that another octet of the same arc follows.
    const char* oid;
    const char* want;  // null: refused
  } cases[] = {
      {"1.3.6.1.4.1.9", "06 06 2B 06 01 04 01 09"},
      {"1.3.6.1.4.1.128", "06 07 2B 06 01 04 01 81 00"},
      {"1.3.6.1.2.1.1.3.0", "06 08 2B 06 01 02 01 01 03 00"},
      {"2.999.4294967295", "06 07 88 37 8F FF FF FF 7F"},
      {"1.3.4294967296", nullptr},  // past 32 bits (atoi would wrap)
      {"1.3.x", nullptr},
      {"1..3", nullptr},
      {".1.3", nullptr},
      {"1", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    BitQ q;
    EXPECT_EQ(ber_put_oid(q, c.oid), c.want != nullptr) << c.oid;
    // The check must agree with the writer on good and bad texts alike, or a caller that asks
    // first could still fail while writing.
    EXPECT_EQ(ber_oid_encodable(c.oid), c.want != nullptr) << c.oid;
    if (c.want) {
      EXPECT_EQ(hex(q.to_string()), c.want) << c.oid;
    } else {
      EXPECT_EQ(q.count(), 0u) << c.oid;
    }
  }
  // 255 content octets are the most an OID may take.
  std::string oid = "1.3";
  // 1.3 takes one octet and each further arc of 1 takes one more, so 254 of them give exactly 255.
  // One more arc makes 256, which is refused.
  for (int i = 0; i < 254; ++i) oid += ".1";
  EXPECT_TRUE(ber_oid_encodable(oid.c_str()));
  EXPECT_FALSE(ber_oid_encodable((oid + ".1").c_str()));
}

TEST(SnmpBer, texts_addresses_and_constructed_values) {
  BitQ q;
  ASSERT_TRUE(ber_put_text(4, q, "public"));
  EXPECT_EQ(hex(q.to_string()), "04 06 70 75 62 6C 69 63");
  BitQ empty;
  ASSERT_TRUE(ber_put_text(4, empty, ""));
  // A null text is written like an empty one, with length 0 and no content.
  ASSERT_TRUE(ber_put_text(27, empty, nullptr));
  EXPECT_EQ(hex(empty.to_string()), "04 00 1B 00");
  BitQ big;
  // One octet more than two length octets can state.
  std::string text(65536, 'a');
  EXPECT_FALSE(ber_put_text(4, big, text.c_str()));
  EXPECT_EQ(big.count(), 0u);

  BitQ a;
  // The address is passed in network order, so 0A comes out first whatever the byte order of the
  // host.
  ber_put_ipaddress(a, htonl(0x0A000001));
  EXPECT_EQ(hex(a.to_string()), "40 04 0A 00 00 01");

  BitQ inner, outer;
  ber_put_integer(inner, ber_int_s32, 5, 2);
  // The writer sets the constructed bit 0x20 itself: 0x10 comes out as 30, and 0x84 below as A4.
  ASSERT_TRUE(ber_put_constructed(0x10, outer, inner));
  // Wrapping drains the source queue, which is what lets the same queue be filled again for the
  // next value.
  EXPECT_EQ(inner.count(), 0u);
  ber_put_integer(inner, ber_int_s32, 6, 2);
  ASSERT_TRUE(ber_put_constructed(0x84, outer, inner));
  EXPECT_EQ(hex(outer.to_string()), "30 03 02 01 05 A4 03 02 01 06");

  // Pending bits of the source are padded; a destination with pending bits gets its octets through
  // the bit writer.
  BitQ bits, dest;
  // The single bit 1 is padded to the content octet 80. Behind the pending bits 1010, the octets
  // 30 01 80 come out shifted by half an octet, and four zero bits complete the last one.
  bits.put_bits(1, 1);
  dest.put_bits(0xA, 4);
  ASSERT_TRUE(ber_put_constructed(0x30, dest, bits));
  dest.put_bits(0, 4);
  dest.flush();
  EXPECT_EQ(hex(dest.to_string()), "A3 00 18 00");
}

TEST(SnmpBer, identifier_and_length_readers) {
  struct {
    std::vector<uint8_t> in;
    bool ok;
    // The top two bits are the class, the next one is the constructed flag and the low five are
    // the number: A4 is 10 1 00100, so class 2, constructed, 4. Low bits of 11111 move the number
    // into the following groups of seven bits. Eleven groups with a nonzero first one pass 64 bits
    // and are refused.
    uint8_t cls;
    bool constructed;
    uint64_t number;
  } ids[] = {
      {{0x30}, true, 0, true, 16},
      {{0xA4}, true, 2, true, 4},
      {{0x43}, true, 1, false, 3},
      {{0x5F, 0x80, 0x81, 0x00}, true, 1, false, 128},  // leading zero group skipped
      {{0x1F, 0x81}, false, 0, false, 0},              // runs out
      {{0x1F, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}, false, 0, false, 0},
      {{}, false, 0, false, 0},
  };
  for (const auto& c : ids) {
    BitQ q;
    q.append(bytes_of(c.in));
    // A two-bit class cannot be 9, so an output left unset would show.
    uint8_t cls = 9;
    bool constructed = false;
    uint64_t number = 0;
    ASSERT_EQ(ber_read_identifier(q, cls, constructed, number), c.ok) << hex(bytes_of(c.in));
    if (!c.ok) continue;
    EXPECT_EQ(cls, c.cls);
    EXPECT_EQ(constructed, c.constructed);
    EXPECT_EQ(number, c.number);
  }
  struct {
    std::vector<uint8_t> in;
    bool ok;
    // 0x80 announces no length octets at all and is read as 0.
    uint64_t length;
  } lengths[] = {
      {{0x05}, true, 5},
      {{0x80}, true, 0},
      {{0x81, 0x80}, true, 128},
      {{0x82, 0x01, 0x00}, true, 256},
      {{0x89, 0, 1, 2, 3, 4, 5, 6, 7, 8}, true, 0x0102030405060708ull},  // a leading zero octet
      {{0x89, 1, 1, 2, 3, 4, 5, 6, 7, 8}, false, 0},                     // nine significant octets
      {{0x82, 0x01}, false, 0},
  };
  for (const auto& c : lengths) {
    BitQ q;
    q.append(bytes_of(c.in));
    uint64_t length = 77;
    ASSERT_EQ(ber_read_length(q, length), c.ok) << hex(bytes_of(c.in));
    if (c.ok) {
      EXPECT_EQ(length, c.length);
    }
  }
  BitQ q;
  // The explicit size is needed because the literal begins with a zero octet.
  q.append(std::string("\x00\x00\x01\x02", 4));
  uint64_t v = 0;
  ASSERT_TRUE(ber_read_unsigned(q, v, 4));
  EXPECT_EQ(v, 0x102u);
}

TEST(SnmpBer, buffer_readers_never_pass_the_buffer) {
  std::string oid;
  const uint8_t first[] = {0x2B};
  ASSERT_EQ(ber_get_oid_text(first, 1, oid), 1);
  EXPECT_EQ(oid, "1.3");
  const uint8_t joint[] = {0x88, 0x37};
  ASSERT_EQ(ber_get_oid_text(joint, 2, oid), 2);
  EXPECT_EQ(oid, "2.999");
  // The groups hold 1 + 8 * 7 + 7 = 64 bits, all set, which is the largest arc that fits. Starting
  // with 82 instead of 81 needs a 65th bit and must fail.
  const uint8_t big[] = {0x2B, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  ASSERT_EQ(ber_get_oid_text(big, sizeof big, oid), int64_t(sizeof big));
  EXPECT_EQ(oid, "1.3.18446744073709551615");
  const uint8_t too_big[] = {0x2B, 0x82, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(ber_get_oid_text(too_big, sizeof too_big, oid), -1);
  // 86 has its continuation bit set, but the buffer ends there.
  const uint8_t unfinished[] = {0x2B, 0x86};
  EXPECT_EQ(ber_get_oid_text(unfinished, 2, oid), -1);
  EXPECT_EQ(ber_get_oid_text(first, 0, oid), -1);

  struct {
    std::vector<uint8_t> in;
    int64_t value;
  } ints[] = {{{0xFF, 0x80, 0x00}, -32768}, {{0x00, 0xFF}, 255}, {{0x80}, -128}, {{0x7F, 0xFF, 0xFF, 0xFF, 0xFF}, 0x7FFFFFFFFFll}};
  for (const auto& c : ints) {
    int64_t v = 0;
    ASSERT_EQ(ber_get_integer(c.in.data(), c.in.size(), v), int64_t(c.in.size()));
    EXPECT_EQ(v, c.value);
  }
  int64_t v = 0;
  // Nine octets are refused by their count, even though these would all be zero, and an integer
  // without content is refused too.
  const uint8_t nine[9] = {};
  EXPECT_EQ(ber_get_integer(nine, 9, v), -1);
  EXPECT_EQ(ber_get_integer(nine, 0, v), -1);

  // A length that claims more than is left, also in eight octets, is refused without overflow.
  const uint8_t* c;
  size_t size;
  // The claimed length is 2^64 - 8. Adding the ten header octets would wrap to 2 in 64 bits and
  // seem to fit, so it has to be compared with what is left.
  const uint8_t claims[] = {0x04, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 'a'};
  EXPECT_EQ(ber_get_tlv(claims, sizeof claims, 4, c, size), -1);
  const uint8_t short_len[] = {0x04, 0x82, 0x01};
  EXPECT_EQ(ber_get_tlv(short_len, sizeof short_len, 4, c, size), -1);
  const uint8_t ok[] = {0x04, 0x02, 'h', 'i', 0x00};
  ASSERT_EQ(ber_get_octets(ok, sizeof ok, c, size), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c), size), "hi");
}

TEST(SnmpBer, message_primitives_on_a_queue) {
  MemQ q(8);  // small blocks: the patched octets straddle a block boundary
  q.append(std::string("\x01\x02\x03\x04\x05\x06\x30\x82\x00\x00", 10));
  // The position is that of the 82, and the value goes into the two octets after it.
  ASSERT_TRUE(ber_mq_patch_length(q, 7, 0x1234));
  EXPECT_EQ(hex(q.to_string()), "01 02 03 04 05 06 30 82 12 34");
  EXPECT_FALSE(ber_mq_patch_length(q, 6, 1));  // not a placeholder
  EXPECT_FALSE(ber_mq_patch_length(q, 8, 1));  // past the end
  EXPECT_FALSE(ber_mq_patch_length(q, 7, 70000));

  MemQ m;
  ber_mq_put_int(m, 7000);
  ber_mq_put_int(m, -1);
  ber_mq_put_length(m, 300);
  ASSERT_TRUE(ber_mq_put_oid(m, "1.3.6.1.2.1.1.1.0"));
  EXPECT_EQ(hex(m.to_string()), "02 02 1B 58 02 01 FF 82 01 2C 06 08 2B 06 01 02 01 01 01 00");
  // 1.40 is refused because 40 * 1 + 40 = 80 is also the number for 2.0. One queue takes all the
  // refused texts, so a partial write by one of them would show in the count.
  MemQ bad;
  for (const char* oid : {"1.40.1", "1", "1.3.a", "1.3.", "1.3.18446744073709551616", ""})
    EXPECT_FALSE(ber_mq_put_oid(bad, oid)) << oid;
  EXPECT_EQ(bad.count(), 0u);
  // Arcs may fill 64 bits here, while ber_put_oid stops at 32.
  ASSERT_TRUE(ber_mq_put_oid(bad, "1.3.18446744073709551615"));
}

}  // namespace
