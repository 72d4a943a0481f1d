#include "snmplib/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using snmplib::CBuffer;
using snmplib::CChain;
using snmplib::CChainItem;
using snmplib::CCollection;

namespace {

std::string text(const CBuffer& b) {
  return b.GetLength() ? std::string(reinterpret_cast<const char*>(b.GetData()), size_t(b.GetLength())) : "";
}
const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST(Buffer, SetRefusesNothingAndKeepsTheOldContent) {
  CBuffer b;
  ASSERT_TRUE(b.Set(u8("ABC"), 3));
  EXPECT_FALSE(b.Set(u8("X"), 0));
  EXPECT_FALSE(b.Set(nullptr, 4));
  EXPECT_EQ(text(b), "ABC");
  EXPECT_TRUE(b.Resize(0));
  EXPECT_EQ(b.GetLength(), 0);
  EXPECT_FALSE(b.HasStorage());
  EXPECT_FALSE(b.Alloc(0));
  EXPECT_EQ(b.GetData(), nullptr);
}

TEST(Buffer, AppendAndPrependKeepTheOrderWithAndWithoutGrowth) {
  struct Case {
    int32_t capacity;
    const char* start;
    const char* add;
    bool front;
    const char* want;
  } cases[] = {
      {10, "12345678", "abc", false, "12345678abc"},  // grows
      {64, "12345678", "abc", false, "12345678abc"},  // fits
      {10, "CDE", "AB", true, "ABCDE"},               // fits: content moved up
      {3, "CDE", "AB", true, "ABCDE"},                // grows
      {0, "", "XY", true, "XY"},                      // empty: as Set
      {0, "", "XY", false, "XY"},
  };
  for (const auto& c : cases) {
    CBuffer b(c.capacity);
    if (*c.start) b.Append(u8(c.start), int32_t(strlen(c.start)));
    ASSERT_EQ(text(b), c.start);
    bool ok = c.front ? b.Prepend(u8(c.add), int32_t(strlen(c.add))) : b.Append(u8(c.add), int32_t(strlen(c.add)));
    EXPECT_TRUE(ok);
    EXPECT_EQ(text(b), c.want) << c.start << " + " << c.add;
    // Bytes past the content read as zero.
    if (b.GetCapacity() > b.GetLength()) {
      EXPECT_EQ(b.GetData()[b.GetLength()], 0);
    }
  }
}

TEST(Buffer, PrependOfItsOwnBytes) {
  CBuffer b(32);
  b.Set(u8("HELLO"), 5);
  b.Prepend(b.GetData() + 3, 2);
  EXPECT_EQ(text(b), "LOHELLO");
  b.Append(b.GetData(), 2);
  EXPECT_EQ(text(b), "LOHELLOLO");
}

TEST(Buffer, ConsumeFrontCopyAndAttach) {
  CBuffer b;
  b.Set(u8("ABCDE"), 5);
  b.ConsumeFront(2);
  EXPECT_EQ(text(b), "CDE");
  b.ConsumeFront(3);
  EXPECT_EQ(b.GetLength(), 0);
  EXPECT_TRUE(b.HasStorage());

  CBuffer src;
  src.Set(u8("xyz"), 3);
  CBuffer copy(src);
  EXPECT_EQ(text(copy), "xyz");
  CBuffer empty_copy{CBuffer()};
  EXPECT_FALSE(empty_copy.HasStorage());

  auto* block = new uint8_t[8]{'q', 'r'};
  EXPECT_FALSE(b.Attach(nullptr, 8, 0));
  ASSERT_TRUE(b.Attach(block, 8, 2));
  EXPECT_EQ(text(b), "qr");
}

struct Counted : CChainItem {
  explicit Counted(int* deletes) : deletes_(deletes) {}
  ~Counted() override { ++*deletes_; }
  int* deletes_;
};

TEST(Chain, KeepsOrderAndDeletesEachItemOnce) {
  int deletes = 0;
  {
    CChain chain;
    EXPECT_EQ(chain.GetAt(0), nullptr);
    auto* first = new Counted(&deletes);
    chain.AddTail(first);
    EXPECT_EQ(chain.GetAt(0), first);
    auto* second = new Counted(&deletes);
    chain.AddTail(second);
    chain.AddTail(new Counted(&deletes));
    EXPECT_EQ(chain.GetCount(), 3);
    EXPECT_EQ(chain.GetAt(1), second);
    EXPECT_EQ(chain.GetAt(3), nullptr);
    EXPECT_EQ(chain.GetAt(-1), nullptr);
    CChainItem* taken = chain.RemoveHead();
    EXPECT_EQ(taken, first);
    EXPECT_EQ(chain.GetCount(), 2);
    delete taken;  // belongs to the caller now
    EXPECT_EQ(deletes, 1);
  }
  EXPECT_EQ(deletes, 3);
}

TEST(Collection, KeysAreUniqueAndValuesNeverOwned) {
  int a = 1, b = 2, c = 3;
  void* out = &a;
  {
    CCollection col;
    EXPECT_FALSE(col.Remove(5, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(col.Add(7, &a));
    EXPECT_FALSE(col.Add(7, &b));
    EXPECT_EQ(col.GetCount(), 1);
    EXPECT_TRUE(col.Add(8, &b));
    EXPECT_TRUE(col.Add(9, &c));
    EXPECT_TRUE(col.Contains(8));
    EXPECT_FALSE(col.Contains(10));
    EXPECT_FALSE(col.Remove(10, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(col.Remove(8, &out));
    EXPECT_EQ(out, &b);
    EXPECT_TRUE(col.RemoveHead(&out));
    EXPECT_EQ(out, &c);  // newest first
    // The last item (7 -> a) is left for the destructor, which must not touch the value.
  }
  EXPECT_EQ(a, 1);
}

}  // namespace
