/*
 * Checks a byte queue that is also written and read bit by bit, most significant bit first.
 * Written bits stay pending until they fill a byte or flush pads them with zeros, and only then do
 * they count as bytes. Reads take bits from the front and may stop inside a byte; a flush then
 * drops the bits already read and moves the rest up to a byte boundary. The expected bytes are
 * worked out by hand, or for the long queue by shifting neighbouring bytes.
 */
#include "base/bitq.h"

#include <gtest/gtest.h>

namespace {
std::string bytes(const MemQ& q) { return q.to_string(); }
}  // namespace

TEST(BitQ, PutBitsThenFlushPadsTheLowEnd) {
  BitQ q;
  // 101 stays pending, so the queue still counts no bytes; flush adds five zeros and gives 1010
  // 0000, 0xA0.
  q.put_bits(5, 3);
  EXPECT_EQ(q.count(), 0u);
  q.flush();
  EXPECT_EQ(bytes(q), "\xA0");
  EXPECT_EQ(q.write_bit_count(), 0u);
  q.flush();  // nothing pending: nothing changes
  EXPECT_EQ(bytes(q), "\xA0");
}

TEST(BitQ, FieldsPackMostSignificantFirst) {
  BitQ q(32);  // the DNS header coder's block size
  for (uint8_t v : {3, 0, 2, 1}) q.put_bits(v, 2);  // 11 00 10 01
  EXPECT_EQ(bytes(q), "\xC9") << "four 2-bit fields make one byte without a flush";
  // A DNS-like flags word: QR=1, opcode=0 (4 bits), AA=1, TC=0, RD=1, RA=1, Z=0 (3), RCODE=3 (4).
  BitQ h(32);
  // The sixteen bits split into 1000 0101 (0x85) and 1000 0011 (0x83), so the flush has nothing to
  // pad.
  h.put_one();
  h.put_bits(0, 4);
  h.put_one();
  h.put_zeros(1);
  h.put_one();
  h.put_one();
  h.put_zeros(3);
  h.put_bits(3, 4);
  h.flush();
  EXPECT_EQ(bytes(h), std::string("\x85\x83", 2));
  BitQ z;
  // 1 + 20 + 8 = 29 bits, padded with three zeros: the eight ones straddle the last two bytes as
  // 0000 0111 and 1111 1000.
  z.put_one();
  z.put_zeros(20);
  z.put_bits(0xFF, 8);
  z.flush();
  EXPECT_EQ(bytes(z), std::string("\x80\x00\x07\xF8", 4));
  BitQ w;
  w.put_bits(0xAB, 8);  // aligned: a plain byte
  w.put_bits(0x1, 1);
  // The single 1 goes in front, so the bytes become 1101 0101 (0xD5) and, after padding, 1000
  // 0000.
  w.put_bits(0xAB, 8);  // unaligned: through the bit path
  w.flush();
  EXPECT_EQ(bytes(w), std::string("\xAB\xD5\x80", 3));
}

TEST(BitQ, GetBitsRunsOutAtTheEnd) {
  BitQ q;
  // Starts as 0xFF to show that a read from an empty queue clears it.
  uint8_t out = 0xFF;
  EXPECT_EQ(q.get_bits(out, 4), 0u);
  EXPECT_EQ(out, 0);
  q.append("\xB5");  // 1011 0101
  EXPECT_EQ(q.get_bits(out, 6), 6u);
  EXPECT_EQ(out, 0x2D);  // 101101
  EXPECT_EQ(q.get_bits(out, 6), 2u);
  EXPECT_EQ(out, 0x01);  // 01, right-aligned
  EXPECT_EQ(q.get_bits(out, 1), 0u);
}

TEST(BitQ, FlushAfterPartialReadResumesAtFirstUnreadBit) {
  BitQ q(3);
  // Four bytes with a block size of 3, so the shift has to carry bits across a block boundary.
  q.append(std::string("\xB5\xE0\x0F\x55", 4));
  uint8_t out;
  ASSERT_EQ(q.get_bits(out, 3), 3u);
  EXPECT_EQ(out, 0x5);  // 101
  q.flush();
  EXPECT_EQ(q.read_bits_left(), 0u);
  EXPECT_EQ(q.block_size(), 3u);
  // 10101 then 111 (high bits of 0xE0), ... shifted by three, padded with zeros at the end.
  EXPECT_EQ(bytes(q), std::string("\xAF\x00\x7A\xA8", 4));
}

TEST(BitQ, RoundTripOfMixedFields) {
  BitQ q;
  const uint8_t widths[] = {1, 3, 8, 5, 7, 2, 6, 4, 8, 4};
  // The values are mostly wider than their fields, and only the low bits go in: for i = 1, 0x67 in
  // 3 bits is stored as 111. The check below masks in the same way.
  for (size_t i = 0; i < sizeof widths; ++i) q.put_bits(static_cast<uint8_t>(0x5A + i * 13), widths[i]);
  q.flush();
  EXPECT_EQ(q.count(), 6u);  // 48 bits
  for (size_t i = 0; i < sizeof widths; ++i) {
    uint8_t out;
    ASSERT_EQ(q.get_bits(out, widths[i]), widths[i]);
    EXPECT_EQ(out, static_cast<uint8_t>(0x5A + i * 13) & ((1u << widths[i]) - 1)) << i;
  }
}

TEST(BitQ, MovesKeepPendingBits) {
  BitQ a;
  a.put_bits(1, 1);
  BitQ b(std::move(a));
  // The pending bit goes along with the move; left in the source as well, it could be written
  // twice.
  EXPECT_EQ(a.write_bit_count(), 0u);
  EXPECT_EQ(b.write_bit_count(), 1u);
  b.flush();
  EXPECT_EQ(bytes(b), "\x80");
}

TEST(BitQ, FlushShiftsALongQueueByTheBitsRead) {
  std::string data(2000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 37 + 11);
  BitQ q(100);
  q.append(data);
  uint8_t out;
  ASSERT_EQ(q.get_bits(out, 5), 5u);
  q.flush();
  ASSERT_EQ(q.count(), 2000u);  // 15995 bits, padded to whole bytes
  std::string got = q.to_string();
  for (size_t i = 0; i < data.size(); ++i) {
    // Five bits are gone, so each byte is the low three bits of the old one followed by the high
    // five of its neighbour: 0x0B and 0x30 give 0x60 | 0x06 = 0x66. The last byte has no neighbour
    // and gets zeros.
    uint8_t hi = static_cast<uint8_t>(data[i]) << 5;
    uint8_t lo = i + 1 < data.size() ? static_cast<uint8_t>(data[i + 1]) >> 3 : 0;
    ASSERT_EQ(static_cast<uint8_t>(got[i]), static_cast<uint8_t>(hi | lo)) << i;
  }
}
