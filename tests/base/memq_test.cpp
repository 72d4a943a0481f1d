#include "base/memq.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "base/file_obj.h"

namespace {

// Counts the blocks it hands out, to see the queue's block handling.
class counting_allocator final : public mq_fallocator {
 public:
  memq_block* allocate(uint32_t size) override {
    ++live;
    ++total;
    last_size = size;
    return mq_default_allocator().allocate(size);
  }
  void free(memq_block* b, uint32_t size) noexcept override {
    --live;
    mq_default_allocator().free(b, size);
  }
  int live = 0;
  int total = 0;
  uint32_t last_size = 0;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

MemQ from(std::string_view s, uint32_t block = 0) {
  MemQ q(block);
  q.append(s);
  return q;
}

int ci_compare(const void* a, const void* b, size_t n) {
  return strncasecmp(static_cast<const char*>(a), static_cast<const char*>(b), n);
}

}  // namespace

TEST(MemQ, DefaultBlockIsOne4096ByteAllocationOf4080DataBytes) {
  counting_allocator alloc;
  MemQ q(0, &alloc);
  EXPECT_EQ(q.block_size(), 4080u);
  EXPECT_EQ(sizeof(memq_block) + q.block_size(), 4096u);
  std::string data = pattern(4080);
  q.append(data);
  EXPECT_EQ(alloc.total, 1);
  EXPECT_EQ(alloc.last_size, 4080u);
  EXPECT_EQ(q.write_window().size(), 4080u);  // the full tail makes the window take a new block
  EXPECT_EQ(alloc.total, 2);
  q.append("x");
  EXPECT_EQ(alloc.total, 2);  // the window's block is the one written to
  EXPECT_EQ(q.count(), 4081u);
  EXPECT_EQ(q.to_string(), data + "x");
}

TEST(MemQ, AppendAndReadRoundTripAcrossManyBlocks) {
  for (uint32_t block : {1u, 7u, 200u, 4080u}) {
    counting_allocator alloc;
    {
      MemQ q(block, &alloc);
      std::string data = pattern(10000);
      q.append(data.data(), 3);
      q.append(data.data() + 3, data.size() - 3);
      EXPECT_EQ(q.count(), 10000u);
      std::string out(10000, '\0');
      EXPECT_EQ(q.read(out.data(), 1234), 1234u);
      EXPECT_EQ(q.read(out.data() + 1234, 20000), 10000u - 1234u);
      EXPECT_EQ(out, data) << block;
      EXPECT_EQ(q.count(), 0u);
      EXPECT_LE(alloc.live, 1) << "only an emptied tail with room may stay";
    }
    EXPECT_EQ(alloc.live, 0) << "destruction returns every block";
  }
}

TEST(MemQ, ReadMoreThanHeldAndFromEmpty) {
  MemQ q = from("abcd");
  char buf[10];
  EXPECT_EQ(q.read(buf, 10), 4u);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(q.read(buf, 10), 0u);
  EXPECT_TRUE(q.read_window().empty());
}

TEST(MemQ, AppendStrAndReadString) {
  MemQ q;
  q.append_str("hello ");
  q.append_str(nullptr);
  q.append_str("world");
  EXPECT_EQ(q.read_string(), "hello world");
  EXPECT_EQ(q.count(), 0u);
  EXPECT_EQ(q.read_string(), "");
}

TEST(MemQ, WriteWindowAndCommit) {
  MemQ q(16);
  q.append("0123456789");
  std::span<char> w = q.write_window();
  ASSERT_EQ(w.size(), 6u);
  std::memcpy(w.data(), "abc", 3);
  q.commit(3);
  q.commit(0);
  EXPECT_EQ(q.to_string(), "0123456789abc");
  EXPECT_EQ(q.write_window().size(), 3u);
  std::span<const char> r = q.read_window();
  EXPECT_EQ(std::string(r.data(), r.size()), "0123456789abc");
}

TEST(MemQ, DiscardKeepsTailWithRoomAndReturnsFullBlocks) {
  counting_allocator alloc;
  MemQ q(10, &alloc);
  q.append(pattern(25));  // 10 + 10 + 5
  EXPECT_EQ(alloc.live, 3);
  q.discard(12);
  EXPECT_EQ(alloc.live, 2);
  EXPECT_EQ(q.to_string(), pattern(25).substr(12));
  q.discard(1000);
  EXPECT_EQ(q.count(), 0u);
  EXPECT_EQ(alloc.live, 1) << "the tail had free space, so it stays";
  q.append("abc");
  EXPECT_EQ(alloc.total, 3) << "the kept tail is reused";
  EXPECT_EQ(q.to_string(), "abc");

  MemQ full(10, &alloc);
  full.append(pattern(10));
  full.discard(10);
  EXPECT_EQ(full.count(), 0u);
  full.append(pattern(10));
  EXPECT_EQ(full.to_string(), pattern(10));
}

TEST(MemQ, Truncate) {
  counting_allocator alloc;
  MemQ q(10, &alloc);
  std::string data = pattern(35);
  q.append(data);
  EXPECT_TRUE(q.truncate(35));
  EXPECT_TRUE(q.truncate(100));
  EXPECT_EQ(q.to_string(), data);
  EXPECT_TRUE(q.truncate(13));  // inside the second block: the two behind it go
  EXPECT_EQ(alloc.live, 2);
  EXPECT_EQ(q.to_string(), data.substr(0, 13));
  q.append("XYZ");  // written behind the cut, in the grown free space
  EXPECT_EQ(q.to_string(), data.substr(0, 13) + "XYZ");
  EXPECT_EQ(alloc.live, 2);
  EXPECT_TRUE(q.truncate(10));  // exactly at a block end
  EXPECT_EQ(q.to_string(), data.substr(0, 10));
  q.append("Q");
  EXPECT_EQ(q.to_string(), data.substr(0, 10) + "Q");
  EXPECT_TRUE(q.truncate(0));
  EXPECT_EQ(q.count(), 0u);
  EXPECT_EQ(alloc.live, 0);
}

TEST(MemQ, PeekBounds) {
  MemQ q(4);
  q.append("0123456789");
  char buf[16] = {};
  EXPECT_TRUE(q.peek(buf, 7, 3));  // offset + n == count
  EXPECT_EQ(std::string(buf, 7), "3456789");
  EXPECT_FALSE(q.peek(buf, 8, 3));
  EXPECT_FALSE(q.peek(buf, 0, 0)) << "n = 0 answers false";
  EXPECT_FALSE(q.peek(buf, 1, 0xFFFFFFFF)) << "no wrap-around of offset + n";
  EXPECT_EQ(q.count(), 10u);
  MemQ empty;
  EXPECT_FALSE(empty.peek(buf, 1, 0));
}

TEST(MemQ, FindAcrossBlockBoundaries) {
  MemQ q(5);
  q.append("abcdefghijklmnopqrstuvwxyz");
  struct Case { const char* pat; int64_t at; };
  const Case cases[] = {
      {"a", 0}, {"efg", 4}, {"defghijklm", 3}, {"xyz", 23}, {"z", 25},
      {"xyza", -1}, {"zz", -1}, {"abcdefghijklmnopqrstuvwxyz", 0}, {"abcdefghijklmnopqrstuvwxyz!", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(q.find(c.pat, static_cast<uint32_t>(std::strlen(c.pat))), c.at) << c.pat;
    EXPECT_EQ(q.find(c.pat, static_cast<uint32_t>(std::strlen(c.pat)), 0, &std::memcmp), c.at) << c.pat;
  }
  EXPECT_EQ(q.find("", 0), -1);
  EXPECT_EQ(MemQ().find("a", 1), -1);
}

TEST(MemQ, FindAgreesWithStringSearch) {
  // A long text with many near misses, in small blocks: the memchr shortcut and the block walk
  // must agree with std::string::find for every pattern.
  std::string text;
  for (int i = 0; i < 300; ++i) text += "ab" + std::string(i % 5, 'a') + "c";
  for (uint32_t block : {1u, 3u, 64u}) {
    MemQ q(block);
    q.append(text);
    for (std::string pat : {"aac", "aaaac", "cab", "ca", "abaaaa", "aaaaa", "cc"}) {
      int64_t want = text.find(pat) == std::string::npos ? -1 : static_cast<int64_t>(text.find(pat));
      EXPECT_EQ(q.find(pat.data(), static_cast<uint32_t>(pat.size())), want) << pat << " block " << block;
    }
  }
}

TEST(MemQ, FindWithStepAndCompare) {
  MemQ q(6);
  // Fixed 8-byte records; the id "ABCD" also appears misaligned inside the first record.
  q.append("xxABCDxx" "00000000" "ABCDzzzz");
  EXPECT_EQ(q.find("ABCD", 4), 2);
  EXPECT_EQ(q.find("ABCD", 4, 8), 16);
  EXPECT_EQ(q.find("ABCD", 4, 4), 16);
  EXPECT_EQ(q.find("abcd", 4), -1);
  EXPECT_EQ(q.find("abcd", 4, 1, ci_compare), 2);
  MemQ head(3);
  head.append("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(head.find("content-length:", 15, 0, ci_compare), 17);
  EXPECT_EQ(head.find("\r\n\r\n", 4), 34);
}

TEST(MemQ, FindFrom) {
  MemQ q(4);
  q.append("abcabcabc");
  EXPECT_EQ(q.find_from(0, "abc", 3), 0);
  EXPECT_EQ(q.find_from(1, "abc", 3), 3);
  EXPECT_EQ(q.find_from(6, "abc", 3), 6);
  EXPECT_EQ(q.find_from(7, "abc", 3), -1) << "offset beyond count - n";
  EXPECT_EQ(q.find_from(4, "cab", 3), 5);
  EXPECT_EQ(q.find_from(100, "a", 1), -1);
}

TEST(MemQ, FindFromAgreesWithStringSearchFromEveryOffset) {
  // A head's CR LF pairs in blocks of every size, with emptied blocks in front: the skim for the
  // first byte and the walk over the blocks must agree with std::string::find from every offset.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "X-" + std::string(i % 7, 'a') + ": v\r\n" + (i % 9 ? "" : "\r");
  text += "\r\n\r\n";
  for (uint32_t block : {1u, 2u, 5u, 64u, 4080u}) {
    MemQ q(block);
    q.append("skipped");
    q.append(text);
    q.discard(7);
    for (std::string pat : {"\r\n\r\n", "\r\n", ":", "\r\r", "a: ", "zz"}) {
      for (uint32_t from = 0; from <= text.size(); ++from) {
        const size_t at = text.find(pat, from);
        const int64_t want = at == std::string::npos ? -1 : int64_t(at);
        ASSERT_EQ(q.find_from(from, pat.data(), uint32_t(pat.size())), want)
            << "block " << block << " from " << from << " pattern of " << pat.size();
      }
    }
  }
}

TEST(MemQ, StartsWith) {
  MemQ q(2);
  q.append("GET / HTTP/1.1");
  EXPECT_TRUE(memq_starts_with(q, "GET ", 4));
  EXPECT_FALSE(memq_starts_with(q, "GEX", 3));
  EXPECT_FALSE(memq_starts_with(q, "GET / HTTP/1.1 and more", 23));
  EXPECT_TRUE(memq_starts_with(q, "", 0));
}

TEST(MemQ, TransferMovesBytesAndStopsWhenSourceRunsEmpty) {
  MemQ src(3), dst(5);
  src.append("abcdefgh");
  dst.append("12");
  dst.transfer(src, 5);
  EXPECT_EQ(dst.to_string(), "12abcde");
  EXPECT_EQ(src.to_string(), "fgh");
  dst.transfer(src, 100);
  EXPECT_EQ(dst.to_string(), "12abcdefgh");
  EXPECT_EQ(src.count(), 0u);
  dst.transfer(dst, 3);
  EXPECT_EQ(dst.to_string(), "12abcdefgh");
}

TEST(MemQ, AssignCopiesAndTakeAdopts) {
  counting_allocator alloc;
  MemQ src(7, &alloc);
  src.append("the quick brown fox");
  MemQ copy;
  copy.append("old");
  copy.assign(src);
  EXPECT_EQ(copy.to_string(), "the quick brown fox");
  EXPECT_EQ(copy.block_size(), 7u);
  EXPECT_EQ(copy.allocator(), &alloc);
  EXPECT_EQ(src.to_string(), "the quick brown fox");

  MemQ taker;
  taker.append("dropped");
  taker.take(src);
  EXPECT_EQ(taker.to_string(), "the quick brown fox");
  EXPECT_EQ(taker.block_size(), 7u);
  EXPECT_EQ(src.count(), 0u);
  EXPECT_EQ(src.block_size(), 7u);
  EXPECT_EQ(src.allocator(), &alloc);
  src.append("usable");
  EXPECT_EQ(src.to_string(), "usable");

  MemQ moved(std::move(taker));
  EXPECT_EQ(moved.to_string(), "the quick brown fox");
  EXPECT_EQ(taker.count(), 0u);
  taker = std::move(moved);
  EXPECT_EQ(taker.to_string(), "the quick brown fox");
  static_assert(!std::is_copy_constructible_v<MemQ> && !std::is_copy_assignable_v<MemQ>);
  static_assert(std::is_nothrow_move_constructible_v<MemQ>);
}

TEST(MemQ, OverwriteAt) {
  const char eight[] = "ABCDEFGH";
  struct Case { uint32_t offset; const char* want; };
  const Case cases[] = {
      {0, "ABCDEFGHijkl"},
      {2, "abABCDEFGHkl"},
      {4, "abcdABCDEFGH"},
      {9, "abcdefghiABCDEFGH"},  // count - 3: three overwritten, five appended
      {12, "abcdefghijklABCDEFGH"},  // at count: all appended
  };
  for (const Case& c : cases) {
    MemQ q(5);
    q.append("abcdefghijkl");
    memq_overwrite_at(q, eight, c.offset);
    EXPECT_EQ(q.to_string(), c.want) << c.offset;
  }
  MemQ q;
  q.append("x");
  memq_overwrite_at(q, nullptr, 0);
  EXPECT_EQ(q.to_string(), "x");
}

TEST(MemQ, AppendUrlEncoded) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"a b/c", "a+b%2fc"},
      {"Az09,._", "Az09,._"},
      {"x=1&y=%", "x%3d1%26y%3d%25"},
      {"\xc3\xa9\x7f\x01", "%c3%a9%7f%01"},
      {"", ""},
  };
  for (const Case& c : cases) {
    MemQ q(3);
    memq_append_url_encoded(q, c.in);
    EXPECT_EQ(q.to_string(), c.out) << c.in;
  }
  MemQ big;
  memq_append_url_encoded(big, std::string(1000, '/'));
  EXPECT_EQ(big.count(), 3000u);
  memq_append_url_encoded(big, static_cast<const char*>(nullptr));
  EXPECT_EQ(big.count(), 3000u);
}

TEST(MemQ, BlockList) {
  MemQ q(4);
  q.append("0123456789");
  q.discard(1);
  std::vector<memq_piece> pieces = memq_block_list(&q);
  std::string joined;
  for (const memq_piece& p : pieces) joined.append(p.data, p.len);
  EXPECT_EQ(pieces.size(), 3u);
  EXPECT_EQ(joined, "123456789");
  std::vector<memq_piece> none = memq_block_list(nullptr);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].len, 0u);
}

TEST(MemQ, MemQtkSized) {
  MemQ_tk a;
  EXPECT_EQ(a.block_size(), 4080u);
  MemQ_tk b = MemQ_tk::MemQ_tk_sized(0x10000);
  EXPECT_EQ(b.block_size(), 0x10000u);
  b.append(pattern(70000));
  EXPECT_EQ(b.to_string(), pattern(70000));
}

TEST(MemQ, FillFromAndDrainToFiles) {
  std::string data = pattern(10000);
  file_mem src;
  ASSERT_TRUE(src.open(data.data(), static_cast<uint32_t>(data.size())));
  MemQ q(1000);
  EXPECT_TRUE(q.fill_from(&src, 0));
  EXPECT_TRUE(q.fill_from(&src, 4000));
  EXPECT_EQ(q.count(), 4000u);
  EXPECT_TRUE(q.fill_from(&src, 100000)) << "end of file after some data";
  EXPECT_EQ(q.to_string(), data);
  EXPECT_FALSE(q.fill_from(&src, 10)) << "nothing at all arrived";
  EXPECT_FALSE(q.fill_from(nullptr, 10));
  file_mem closed;
  EXPECT_FALSE(q.fill_from(&closed, 10));

  // drain_to a growing sink that accepts at most 333 bytes per write.
  struct sink final : file_base {
    std::string got;
    bool refuse = false;
    uint32_t read(void*, uint32_t) override { return 0; }
    uint32_t write(const void* b, uint32_t n) override {
      if (refuse) return 0;
      n = std::min(n, 333u);
      got.append(static_cast<const char*>(b), n);
      return n;
    }
    bool is_open() const override { return true; }
    bool seek_relative(uint32_t) override { return false; }
  } out;
  EXPECT_TRUE(q.drain_to(&out, 2500));
  EXPECT_EQ(out.got, data.substr(0, 2500));
  EXPECT_EQ(q.count(), 7500u);
  EXPECT_TRUE(q.drain_to(&out, 0xFFFFFFFF));
  EXPECT_EQ(out.got, data);
  EXPECT_TRUE(q.drain_to(&out, 10)) << "an empty queue drains at once";
  q.append("more");
  out.refuse = true;
  EXPECT_FALSE(q.drain_to(&out, 4));
  EXPECT_EQ(q.count(), 4u);
  EXPECT_FALSE(q.drain_to(nullptr, 4));
}
