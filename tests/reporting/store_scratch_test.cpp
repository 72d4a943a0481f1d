/*
 * Checks a scratch file whose pages are shared by several streams. Streams are taken from an
 * opened file, written in pieces, and read back after finish_writing, from which point a write
 * takes 0 bytes. The temporary folder is declared before the file object in each test, so the
 * object is destroyed while the folder object still exists.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/temp_folder.h"
#include "reporting/store/paged_scratch.h"

using rptstore::file_paged;
using rptstore::paged_scratch_file;

namespace {

// The i / 251 term breaks the 256-byte period of i * 7, so equal offsets in different pages
// differ: with seed 1, byte 0 is 1 and byte 32768 is 131.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return v;
}

std::vector<uint8_t> read_back(file_paged& s) {
  // Asks for ten bytes more than length(), so a stream that gives too much fails the comparison
  // just as one that gives too little.
  std::vector<uint8_t> out(static_cast<size_t>(s.length()) + 10);
  out.resize(s.read(out.data(), static_cast<uint32_t>(out.size())));
  return out;
}

}  // namespace

TEST(StoreScratch, AFullPageEndsWithASecondEmptyPage) {
  kx_test::temp_folder tmp;
  paged_scratch_file f;
  ASSERT_TRUE(f.open(tmp.path + "/virtual.temp"));
  file_paged* s = f.new_stream();
  const auto bytes = pattern(32768, 1);
  EXPECT_EQ(s->write(bytes.data(), 32768), 32768u);
  ASSERT_TRUE(f.finish_writing());
  EXPECT_EQ(s->length(), 32768u);
  EXPECT_EQ(f.pages(), 2u);
  EXPECT_EQ(read_back(*s), bytes);
  EXPECT_EQ(s->write(bytes.data(), 1), 0u);  // read mode takes no more writes
}

TEST(StoreScratch, InterleavedStreamsReadBackContiguous) {
  // In the last two cases the streams outnumber the allowance (3 over 2, 5 over 1), so data has to
  // reach the file before finish_writing.
  const struct {
    uint32_t allowance;
    uint32_t streams;
    size_t bytes;
  } cases[] = {{5120, 2, 100 * 700}, {2, 3, 100 * 900}, {1, 5, 100 * 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowance);
    kx_test::temp_folder tmp;
    const std::string path = tmp.path + "/virtual.temp";
    paged_scratch_file f(c.allowance);
    ASSERT_TRUE(f.open(path));
    std::vector<file_paged*> streams;
    std::vector<std::vector<uint8_t>> data;
    for (uint32_t i = 0; i < c.streams; ++i) {
      streams.push_back(f.new_stream());
      data.push_back(pattern(c.bytes, static_cast<uint8_t>(i * 31)));
    }
    for (size_t at = 0; at < c.bytes; at += 100)
      for (uint32_t i = 0; i < c.streams; ++i) ASSERT_EQ(streams[i]->write(data[i].data() + at, 100), 100u);
    // With the allowance spent, buffered pieces were written out already.
    if (c.allowance < c.streams) {
      EXPECT_GT(std::filesystem::file_size(path), 0u);
    }
    ASSERT_TRUE(f.finish_writing());
    for (uint32_t i = 0; i < c.streams; ++i) EXPECT_EQ(read_back(*streams[i]), data[i]);
  }
}

TEST(StoreScratch, OpenEmptiesAnOldFile) {
  kx_test::temp_folder tmp;
  const std::string path = tmp.path + "/virtual.temp";
  {
    paged_scratch_file f;
    ASSERT_TRUE(f.open(path));
    file_paged* s = f.new_stream();
    const auto bytes = pattern(50000, 3);
    s->write(bytes.data(), 50000);
    ASSERT_TRUE(f.finish_writing());
  }
  paged_scratch_file f;
  ASSERT_TRUE(f.open(path));
  // Measured before a stream is made, so the size is what open itself left of the 50000 bytes.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}
