#include "base/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/digest.h"

namespace {
constexpr uint32_t kOutSize = 0x4000;
constexpr uint32_t kInBlock = 0x10000;
}  // namespace

struct zfile_obj_read::stream_state {
  file_base* source = nullptr;
  MemQ_tk input{kInBlock};
  uint64_t left = 0;          // compressed bytes still to be read from the source
  uint32_t out_pos = 0;
  uint32_t out_ready = 0;
  bool stopped = false;
  bool stream_end = false;
  bool failed = false;
  std::optional<uint32_t> expected_crc;
  uint32_t crc = 0xFFFFFFFF;
  z_stream zs{};
  unsigned char out[kOutSize];
};

zfile_obj_read::zfile_obj_read() = default;

zfile_obj_read::~zfile_obj_read() {
  if (state_) inflateEnd(&state_->zs);
}

bool zfile_obj_read::open(file_base* source, uint64_t compressed_length, std::optional<uint32_t> crc32) {
  if (state_ || !source || compressed_length == 0) return false;
  auto st = std::make_unique<stream_state>();
  if (inflateInit2(&st->zs, -15) != Z_OK) return false;
  st->source = source;
  st->left = compressed_length;
  st->expected_crc = crc32;
  consumed_ = 0;
  state_ = std::move(st);
  return true;
}

bool zfile_obj_read::ended() const { return state_ && state_->stream_end && !state_->failed; }
bool zfile_obj_read::failed() const { return state_ && state_->failed; }

// Inflates until some output is ready, the stream ends or reading stops.
void zfile_obj_read::inflate_some() {
  stream_state& s = *state_;
  s.out_pos = 0;
  s.out_ready = 0;
  s.zs.next_out = s.out;
  s.zs.avail_out = kOutSize;
  while (s.zs.avail_out == kOutSize && !s.stopped) {
    if (s.input.empty() && s.left > 0) {
      auto w = s.input.write_window();
      uint32_t want = uint32_t(std::min<uint64_t>(s.left, w.size()));
      uint32_t got = s.source->read(w.data(), want);
      s.input.commit(got);
      s.left -= got;
      if (got < want) s.left = 0;  // the source ended early: inflate what came, then stop
    }
    int rc;
    if (!s.input.empty()) {
      auto r = s.input.read_window();
      s.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(r.data()));
      s.zs.avail_in = uInt(r.size());
      rc = inflate(&s.zs, Z_NO_FLUSH);
      uint32_t took = uint32_t(r.size()) - s.zs.avail_in;
      s.input.discard(took);
      consumed_ += took;
      if (rc == Z_BUF_ERROR && took == 0 && s.zs.avail_out == kOutSize) rc = Z_DATA_ERROR;  // no progress
    } else {
      s.zs.next_in = nullptr;
      s.zs.avail_in = 0;
      rc = inflate(&s.zs, Z_FINISH);  // no input left: a complete stream ends here
    }
    if (rc == Z_STREAM_END) {
      s.stream_end = s.stopped = true;
    } else if (rc != Z_OK) {
      s.stopped = s.failed = true;
    }
  }
  s.out_ready = kOutSize - s.zs.avail_out;
  s.crc = crc32_compute(s.out, s.out_ready, s.crc);
  if (s.stream_end && s.expected_crc && (s.crc ^ 0xFFFFFFFF) != *s.expected_crc) {
    s.failed = true;
    s.out_ready = 0;
  }
}

uint32_t zfile_obj_read::read(void* buffer, uint32_t n) {
  if (!state_) return 0;
  stream_state& s = *state_;
  auto* dst = static_cast<unsigned char*>(buffer);
  uint32_t got = 0;
  while (got < n) {
    if (s.out_ready > 0) {
      uint32_t m = std::min(s.out_ready, n - got);
      std::memcpy(dst + got, s.out + s.out_pos, m);
      s.out_pos += m;
      s.out_ready -= m;
      got += m;
      continue;
    }
    if (s.stopped) break;
    inflate_some();
  }
  return got;
}

bool zfile_obj_read::seek_relative(uint32_t n) {
  char scratch[8192];
  while (n > 0) {
    uint32_t step = std::min<uint32_t>(n, sizeof(scratch));
    uint32_t got = read(scratch, step);
    n -= got;
    if (got < step) return false;
  }
  return true;
}

bool deflate_memq(MemQ& in, MemQ& out, uint32_t& crc32) {
  z_stream zs{};
  uint32_t crc = 0xFFFFFFFF;
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    in.discard(in.count());
    crc32 = 0;
    return false;
  }
  bool ok = true;
  auto pump = [&](int flush) {
    // Output goes straight into the queue's free space.
    do {
      auto w = out.write_window();
      zs.next_out = reinterpret_cast<Bytef*>(w.data());
      zs.avail_out = uInt(w.size());
      int rc = deflate(&zs, flush);
      out.commit(uint32_t(w.size()) - zs.avail_out);
      if (rc == Z_STREAM_END) return true;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    } while (zs.avail_in > 0 || zs.avail_out == 0 || flush == Z_FINISH);
    return true;
  };
  while (ok && !in.empty()) {
    auto r = in.read_window();
    crc = crc32_compute(r.data(), r.size(), crc);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(r.data()));
    zs.avail_in = uInt(r.size());
    ok = pump(Z_NO_FLUSH);
    in.discard(uint32_t(r.size()));
  }
  in.discard(in.count());
  if (ok) ok = pump(Z_FINISH);
  deflateEnd(&zs);
  crc32 = crc ^ 0xFFFFFFFF;
  return ok;
}
