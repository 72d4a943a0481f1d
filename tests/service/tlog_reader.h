// An independent reader of statistics files, written from the format's description: 8-byte aligned
// entries, raw deflate blocks checked with zlib's inflate and crc32, sync and end records whose CRC
// registers are recomputed over the bytes after the header.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace tlog_reader {

inline uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t rd64(const uint8_t* p) { return rd32(p) | static_cast<uint64_t>(rd32(p + 4)) << 32; }
inline double rdd(const uint8_t* p) {
  uint64_t b = rd64(p);
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}
// The CRC register (no final inversion) from zlib's standard CRC-32.
inline uint32_t crc_register(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(::crc32(0L, p, static_cast<uInt>(n))) ^ 0xFFFFFFFFu;
}

struct value_rec {
  uint8_t kind, unit;
  uint16_t statistic;
  double value;
};
struct rate_rec {
  uint16_t index;
  uint32_t from, to, code;
  double value;
};
struct test_rec {
  int64_t id;
  uint8_t before, after;
  uint32_t start, metric2, span;
  bool pass;
  bool has_result = false;
  bool result_flag = false;
  uint32_t code = 0, os_code = 0;
  std::vector<value_rec> values;
  std::vector<rate_rec> rates;  // the rate records queued just before this test record
};

struct tlog_file {
  uint8_t header[56];
  std::map<uint16_t, int64_t> index;
  std::vector<test_rec> tests;
  std::vector<rate_rec> loose_rates;
  uint32_t blocks = 0, syncs = 0;
  bool ended = false;
  uint16_t end_reason = 0;
  uint32_t end_time = 0;
  std::string error;
};

inline bool inflate_raw(const uint8_t* in, size_t n, std::vector<uint8_t>& out, size_t expected) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  out.assign(expected, 0);
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(expected);
  int r = inflate(&zs, Z_FINISH);
  bool ok = r == Z_STREAM_END && zs.total_out == expected;
  inflateEnd(&zs);
  return ok;
}

// Reads a whole file; `error` names the first violation of the format.
inline tlog_file read_tlog(const std::string& designed_path) {
  tlog_file f;
  std::ifstream in(platform::native_path(designed_path), std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (d.size() < 56) {
    f.error = "short header";
    return f;
  }
  std::memcpy(f.header, d.data(), 56);
  if (rd32(d.data()) != 0x3849F101 || rd32(d.data() + 4) != 0x000A6264 || d[8] != 1) f.error = "bad magic";
  size_t pos = 56;
  uint32_t prev_sync = 0;
  std::vector<rate_rec> pending_rates;
  while (f.error.empty() && pos < d.size()) {
    if (pos % 8) {
      f.error = "misaligned entry";
      break;
    }
    const uint8_t* e = d.data() + pos;
    const size_t left = d.size() - pos;
    switch (e[0]) {
      case 5:
        if (left < 16) { f.error = "short index"; break; }
        f.index[rd16(e + 2)] = static_cast<int64_t>(rd64(e + 8));
        pos += 16;
        break;
      case 6: {
        const size_t len = static_cast<size_t>(rd32(e + 4)) * 8;
        if (len < 24 || len > left || e[1] > 7) { f.error = "bad block length"; break; }
        std::vector<uint8_t> raw;
        if (!inflate_raw(e + 24, len - 24 - e[1], raw, rd32(e + 8))) { f.error = "inflate"; break; }
        if (crc_register(raw.data(), raw.size()) != rd32(e + 12)) { f.error = "block crc"; break; }
        for (size_t i = 0; i < e[1]; ++i)
          if (e[len - 1 - i] != 0) f.error = "pad not zero";
        ++f.blocks;
        size_t p = 0;
        while (f.error.empty() && p < raw.size()) {
          const uint8_t* r = raw.data() + p;
          switch (r[0]) {
            case 2: {
              test_rec t{};
              uint16_t idx = rd16(r + 2);
              if (!f.index.count(idx)) { f.error = "test before its index record"; break; }
              t.id = f.index[idx];
              t.before = r[1] >> 4;
              t.after = r[1] & 0xF;
              t.start = rd32(r + 4);
              t.metric2 = rd32(r + 8);
              t.span = r[12] | r[13] << 8 | r[14] << 16;
              t.pass = r[15] != 0;
              t.rates = std::move(pending_rates);
              pending_rates.clear();
              f.tests.push_back(std::move(t));
              p += 16;
              break;
            }
            case 4:
              if (f.tests.empty()) { f.error = "result without test"; break; }
              f.tests.back().has_result = true;
              f.tests.back().result_flag = r[1] != 0;
              f.tests.back().code = rd32(r + 4);
              f.tests.back().os_code = rd32(r + 8);
              p += 16;
              break;
            case 3:
              if (f.tests.empty()) { f.error = "value without test"; break; }
              f.tests.back().values.push_back({r[4], r[5], rd16(r + 6), rdd(r + 8)});
              p += 16;
              break;
            case 14:
              pending_rates.push_back({rd16(r + 2), rd32(r + 4), rd32(r + 8), rd32(r + 12), rdd(r + 16)});
              p += 24;
              break;
            default:
              f.error = "unknown record " + std::to_string(r[0]);
          }
        }
        pos += len;
        break;
      }
      case 8:
        if (left < 16) { f.error = "short sync"; break; }
        if (rd32(e + 4) != pos / 8) f.error = "sync offset";
        if (rd32(e + 8) != prev_sync) f.error = "previous sync";
        if (rd32(e + 12) != crc_register(d.data() + 56, pos - 56)) f.error = "sync crc";
        prev_sync = static_cast<uint32_t>(pos / 8);
        ++f.syncs;
        pos += 16;
        break;
      case 9:
        if (left != 16) { f.error = "end record not last"; break; }
        if (e[1] != 1) f.error = "end byte 1";
        if (rd32(e + 8) != crc_register(d.data() + 56, pos - 56)) f.error = "end crc";
        f.ended = true;
        f.end_reason = rd16(e + 2);
        f.end_time = rd32(e + 4);
        pos += 16;
        break;
      default:
        f.error = "unknown entry " + std::to_string(e[0]) + " at " + std::to_string(pos);
    }
  }
  f.loose_rates = std::move(pending_rates);
  return f;
}

}  // namespace tlog_reader
