#include "base/bitq.h"

#include <utility>

BitQ::BitQ(BitQ&& other) noexcept
    : MemQ(std::move(other)),
      rbits_(std::exchange(other.rbits_, 0)),
      wbits_(std::exchange(other.wbits_, 0)),
      rbyte_(std::exchange(other.rbyte_, 0)),
      wbyte_(std::exchange(other.wbyte_, 0)) {}

BitQ& BitQ::operator=(BitQ&& other) noexcept {
  if (this != &other) {
    MemQ::operator=(std::move(other));
    rbits_ = std::exchange(other.rbits_, 0);
    wbits_ = std::exchange(other.wbits_, 0);
    rbyte_ = std::exchange(other.rbyte_, 0);
    wbyte_ = std::exchange(other.wbyte_, 0);
  }
  return *this;
}

void BitQ::put_bits(uint8_t value, uint32_t n) {
  if (n > 8) n = 8;
  if (n == 8 && wbits_ == 0) {
    append_byte(value);
    return;
  }
  for (uint32_t i = n; i-- > 0;) {
    wbyte_ = static_cast<uint8_t>((wbyte_ << 1) | ((value >> i) & 1));
    if (++wbits_ == 8) {
      append_byte(wbyte_);
      wbyte_ = 0;
      wbits_ = 0;
    }
  }
}

void BitQ::put_zeros(uint32_t n) {
  while (n >= 8) {
    put_bits(0, 8);
    n -= 8;
  }
  put_bits(0, n);
}

uint32_t BitQ::get_bits(uint8_t& out, uint32_t n) {
  if (n > 8) n = 8;
  out = 0;
  uint32_t got = 0;
  while (got < n) {
    if (rbits_ == 0) {
      if (read(&rbyte_, 1) != 1) break;
      rbits_ = 8;
    }
    out = static_cast<uint8_t>((out << 1) | (rbyte_ >> 7));
    rbyte_ = static_cast<uint8_t>(rbyte_ << 1);
    --rbits_;
    ++got;
  }
  return got;
}

void BitQ::flush() {
  if (rbits_ == 0 && wbits_ == 0) return;
  BitQ tmp(block_size(), allocator());  // keeps this queue's block size
  if (rbits_) {
    tmp.put_bits(static_cast<uint8_t>(rbyte_ >> (8 - rbits_)), rbits_);
    rbits_ = 0;
    rbyte_ = 0;
    uint8_t chunk[512];
    while (uint32_t n = read(chunk, sizeof chunk))
      for (uint32_t i = 0; i < n; ++i) tmp.put_bits(chunk[i], 8);
  } else {
    tmp.take(*this);
  }
  if (wbits_) {
    tmp.put_bits(wbyte_, wbits_);
    wbits_ = 0;
    wbyte_ = 0;
  }
  if (tmp.wbits_) tmp.put_zeros(8 - tmp.wbits_);
  take(tmp);
}
