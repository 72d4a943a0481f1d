// BitQ: a MemQ that can also be written and read bit by bit, most significant bit first.
//
// Encoders of packed fields (DNS header flags, BER tags and lengths, Base64 six-bit groups) put bits
// and call `flush` after their last field; decoders get bits and call `flush` to resume byte access at
// the first unread bit. Whole bytes still pass through the MemQ operations, but only while no bits are
// pending on that side (otherwise pass them through put_bits/get_bits with n = 8).
//
// Ownership and threads as MemQ: one owner, moved never copied, no lock. MemQ operations taken through
// a MemQ reference (take, transfer) see the whole bytes only, not the pending bits.
#pragma once

#include <cstdint>

#include "base/memq.h"

class BitQ : public MemQ {
 public:
  BitQ() noexcept = default;
  explicit BitQ(uint32_t block_size, mq_fallocator* alloc = nullptr) noexcept : MemQ(block_size, alloc) {}
  BitQ(BitQ&& other) noexcept;
  BitQ& operator=(BitQ&& other) noexcept;

  // Appends the low n bits (n 0..8) of value, most significant of them first.
  void put_bits(uint8_t value, uint32_t n);
  void put_one() { put_bits(1, 1); }
  void put_zeros(uint32_t n);
  // Sets out to 0 and shifts in the next n bits (n 0..8), right-aligned; answers the bits delivered
  // (fewer than n when the queue runs out).
  uint32_t get_bits(uint8_t& out, uint32_t n);
  // Ends bit access: pending write bits are padded with zeros to a whole byte; unread bits of a
  // partly read byte become the front of the queue again. Nothing pending: nothing changes.
  void flush();

  uint32_t read_bits_left() const noexcept { return rbits_; }
  uint32_t write_bit_count() const noexcept { return wbits_; }

 private:
  uint32_t rbits_ = 0;  // bits of rbyte_ not yet handed out, at its top
  uint32_t wbits_ = 0;  // bits collected in wbyte_, at its bottom
  uint8_t rbyte_ = 0;
  uint8_t wbyte_ = 0;
};
