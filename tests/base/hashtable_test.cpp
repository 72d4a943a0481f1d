/*
 * Tests an open-addressing hash table that probes slot by slot, together with its hash providers,
 * comparer and discard hook. A provider turns a key pointer and length into a hash, the comparer
 * decides whether keys with equal hashes are the same, and the discard object releases what
 * entries own. The tests read the table's own fields: count covers live entries, while occupied
 * also covers deleted marks, which still lengthen probes and so count towards growth.
 */
#include "base/hashtable.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Tables are given the addresses of these objects, so they live at file scope and outlast every
// table in the tests.
const HashcodeProvider32crc crc;
const HashcodeProvideri32crc icrc;
const HashcodeProvider32v v32;
const HashcodeProvider32p p32;
const HashcodeProvider64p p64;
const HashcodeCompareString cmp;

// Uses std::free because the owned keys and values in these tests come from strdup. The counters
// show how many of each were released.
struct CountingDiscard : HashtableDiscard {
  int keys = 0, values = 0;
  void discard_key(void* k) override { keys++; std::free(k); }
  void discard_value(void* v) override { values++; std::free(v); }
};

TEST(Hashtable, ProvidersMatchReferenceCrc) {
  const char* text = "The quick brown fox";
  uint32_t ref = ~uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text), uInt(std::strlen(text))));
  EXPECT_EQ(crc.hash(text, -1), ref);  // register not inverted: zlib's value inverted back
  // A length of -1 means up to the terminator; 3 hashes just "The".
  EXPECT_EQ(crc.hash(text, 3), ~uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text), 3)));
  EXPECT_EQ(crc.hash(nullptr, -1), 0u);
  // This provider hashes the upper-case form of the key, while hash_crc32_nocase below uses the
  // lower-case form, so their results cannot be mixed.
  EXPECT_EQ(icrc.hash("Alpha", -1), crc.hash("ALPHA", -1));
  EXPECT_NE(crc.hash("Alpha", -1), crc.hash("ALPHA", -1));
  uint32_t lower = 0, len = 0;
  hash_crc32_nocase("Alpha", &lower, &len);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(lower, crc.hash("alpha", -1));
  EXPECT_NE(uint64_t(lower), icrc.hash("Alpha", -1));  // lower case, unlike the provider
  uint32_t n = 0;
  hash_crc32_nocase_n("ALPHAxyz", 5, &n);
  EXPECT_EQ(n, lower);
  // The key is carried in the pointer value itself and sign-extended, so -2 gives a 64-bit hash
  // ending in FE. The p32 and p64 providers instead read the integer that the pointer refers to.
  EXPECT_EQ(v32.hash(hashtable_key32v(-2), 0), 0xFFFFFFFFFFFFFFFEull);
  uint32_t u = 0xDEADBEEF;
  EXPECT_EQ(p32.hash(&u, 4), 0xDEADBEEFull);
  uint64_t id = 0x123456789ABCDEF0ull;
  EXPECT_EQ(p64.hash(&id, 8), id);
}

TEST(Hashtable, GrowthRule) {
  Hashtable t(&v32);
  EXPECT_EQ(t.capacity, 0u);
  EXPECT_EQ(t.Find(hashtable_key32v(1), 0), nullptr);
  ASSERT_TRUE(t.Insert(nullptr, hashtable_key32v(0), 0));
  EXPECT_EQ(t.capacity, 67u);
  for (int i = 1; i < 51; i++) ASSERT_TRUE(t.Insert(nullptr, hashtable_key32v(i), 0));
  EXPECT_EQ(t.count, 51u);
  EXPECT_EQ(t.capacity, 67u);
  // A quarter of the slots, rounded down, stays free: 67 / 4 = 16 and 51 + 16 = 67 just fits, so
  // one more entry forces the growth to 127.
  ASSERT_TRUE(t.Insert(nullptr, hashtable_key32v(51), 0));  // the 52nd live entry
  EXPECT_EQ(t.capacity, 127u);
  // The first allocation counts as a resize too.
  EXPECT_EQ(t.resizes, 2u);
  EXPECT_EQ(t.occupied, 52u);
  for (int i = 0; i < 52; i++) EXPECT_NE(t.Find(hashtable_key32v(i), 0), nullptr) << i;
  EXPECT_FALSE(t.Resize(16777259));
  EXPECT_EQ(t.capacity, 127u);
  // A resize never makes the table smaller than its entries need.
  ASSERT_TRUE(t.Resize(10));
  EXPECT_EQ(t.capacity, 127u);
  for (int i = 0; i < 52; i++) EXPECT_NE(t.Find(hashtable_key32v(i), 0), nullptr) << i;
}

TEST(Hashtable, DuplicatesAndCaseRules) {
  Hashtable ci(&icrc, &cmp);
  EXPECT_TRUE(ci.Insert(nullptr, const_cast<char*>("Alpha"), -1));
  EXPECT_FALSE(ci.Insert(nullptr, const_cast<char*>("ALPHA"), -1));
  EXPECT_NE(ci.Find("aLpHa", -1), nullptr);
  Hashtable cs(&crc, &cmp);
  EXPECT_TRUE(cs.Insert(nullptr, const_cast<char*>("Alpha"), -1));
  EXPECT_TRUE(cs.Insert(nullptr, const_cast<char*>("ALPHA"), -1));
  EXPECT_EQ(cs.count, 2u);
  // Without a comparer, equal hashes are equal keys.
  Hashtable nocmp(&p64);
  uint64_t a = 5, b = 5;
  EXPECT_TRUE(nocmp.Insert(&a, &a, 8));
  EXPECT_FALSE(nocmp.Insert(&b, &b, 8));
  HashtableEntry* e = nocmp.FindByHash(5, nullptr);
  ASSERT_NE(e, nullptr);
  // The refused duplicate did not replace the value: it is still the address of a, not b.
  EXPECT_EQ(e->value, &a);
}

TEST(Hashtable, OwnershipNeedsDiscard) {
  Hashtable t(&crc, &cmp);
  char* k = strdup("key");
  // The last two flags hand over the value and the key, in that order. With no discard object the
  // table could not release them, so it refuses the entry and the caller still has to free the
  // key.
  EXPECT_FALSE(t.Insert(nullptr, k, -1, false, true));
  EXPECT_FALSE(t.Insert(k, nullptr, -1, true, false));
  EXPECT_EQ(t.count, 0u);
  std::free(k);
}

TEST(Hashtable, ClearAndRemoveDiscardOwnedOnly) {
  CountingDiscard d;
  {
    Hashtable t(&crc, &cmp, &d);
    for (int i = 0; i < 10; i++) {
      std::string key = "k" + std::to_string(i);
      // Odd entries own a key and a value, even ones just a key. That makes 10 keys and 5 values:
      // Remove accounts for one of each, Clear for the other 9 and 4, and the borrowed key is
      // never discarded.
      ASSERT_TRUE(t.Insert(i % 2 ? strdup("v") : nullptr, strdup(key.c_str()), -1, i % 2 == 1, true));
    }
    ASSERT_TRUE(t.Insert(nullptr, const_cast<char*>("borrowed"), -1));
    EXPECT_TRUE(t.Remove("k1", -1));
    EXPECT_EQ(d.keys, 1);
    EXPECT_EQ(d.values, 1);
    EXPECT_FALSE(t.Remove("k1", -1));
    t.Clear();
    EXPECT_EQ(d.keys, 10);
    EXPECT_EQ(d.values, 5);
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(t.occupied, 0u);
    // Clear empties the table but keeps its storage.
    EXPECT_EQ(t.capacity, 67u);
    ASSERT_TRUE(t.Insert(nullptr, strdup("again"), -1, false, true));
  }  // the destructor discards what is left
  EXPECT_EQ(d.keys, 11);
}

// Keys chosen to share one home slot: hash = slot + k * capacity.
TEST(Hashtable, RemoveMarksDeletedOnlyWhenNeeded) {
  Hashtable t(&p64);
  ASSERT_TRUE(t.Resize(64));
  ASSERT_EQ(t.capacity, 67u);
  // The hash is the number itself, so 3, 70 and 137 all leave remainder 3 modulo 67 and fill slots
  // 3, 4 and 5 in turn.
  uint64_t k[3] = {3, 3 + 67, 3 + 134};
  for (auto& x : k) ASSERT_TRUE(t.Insert(&x, &x, 8));
  EXPECT_EQ(t.entries[3].hash, 3u);
  EXPECT_EQ(t.entries[5].hash, 3u + 134);
  // The middle entry is followed by a used slot: it becomes a deleted mark.
  ASSERT_TRUE(t.Remove(&k[1], 8));
  EXPECT_EQ(t.entries[4].flags, uint32_t(HashtableEntry::deleted));
  // The mark still counts as occupied. Clearing slot 4 outright would end the probe there and hide
  // the entry in slot 5.
  EXPECT_EQ(t.occupied, 3u);
  EXPECT_NE(t.Find(&k[2], 8), nullptr);  // the probe passes the deleted slot
  // The last one is followed by a never-used slot: no mark.
  ASSERT_TRUE(t.Remove(&k[2], 8));
  EXPECT_EQ(t.entries[5].flags, 0u);
  // Slot 3 and the mark in slot 4 remain.
  EXPECT_EQ(t.occupied, 2u);
  // A deleted slot is reused by the next insertion into that probe sequence.
  ASSERT_TRUE(t.Insert(&k[1], &k[1], 8));
  EXPECT_EQ(t.entries[4].flags, uint32_t(HashtableEntry::in_use));
  EXPECT_EQ(t.occupied, 2u);
  // Wrapping at the end of the array.
  uint64_t w[2] = {66, 66 + 67};
  for (auto& x : w) ASSERT_TRUE(t.Insert(&x, &x, 8));
  EXPECT_EQ(t.entries[0].hash, 66u + 67);
  EXPECT_NE(t.Find(&w[1], 8), nullptr);
}

TEST(Hashtable, IterationStopsAfterGrowth) {
  Hashtable t(&v32);
  for (int i = 0; i < 40; i++) t.Insert(reinterpret_cast<void*>(intptr_t(i + 100)), hashtable_key32v(i), 0);
  HashtableIterator it = t.Iterate();
  std::map<intptr_t, intptr_t> seen;
  void *k, *v;
  uint64_t h;
  while (Hashtable::Next64(&it, &k, &v, &h)) {
    seen[reinterpret_cast<intptr_t>(k)] = reinterpret_cast<intptr_t>(v);
    EXPECT_EQ(h, uint64_t(reinterpret_cast<intptr_t>(k)));
  }
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(seen.size(), 40u);
  EXPECT_EQ(seen[7], 107);
  it = t.Iterate();
  ASSERT_TRUE(Hashtable::Next(&it, &k, &v));
  // Passing 51 entries makes the table grow and move its entries, so the old iterator must stop
  // instead of walking stale slots. Destroy below ends an iteration in the same way.
  for (int i = 40; i < 60; i++) t.Insert(nullptr, hashtable_key32v(i), 0);
  EXPECT_FALSE(Hashtable::Next(&it, &k, &v));
  EXPECT_EQ(v, nullptr);
  it = t.Iterate();
  t.Destroy();
  EXPECT_FALSE(Hashtable::Next(&it, &k, &v));
}

// Random operations against std::map: the table's answers must match after every step.
TEST(Hashtable, RandomOperationsMatchMap) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(12345);
  Hashtable t(&v32);
  std::map<int32_t, intptr_t> ref;
  for (int step = 0; step < 20000; step++) {
    // Keys run from -1500 to 1499, few enough that 20000 steps often meet a key again and exercise
    // duplicates, removals and reused slots.
    int32_t key = int32_t(rng() % 3000) - 1500;
    switch (rng() % 3) {
      case 0: {
        bool ok = t.Insert(reinterpret_cast<void*>(intptr_t(step)), hashtable_key32v(key), 0);
        // Insert must succeed exactly when the map lacks the key; a refused insert leaves the
        // map's older value as the expected one.
        EXPECT_EQ(ok, ref.count(key) == 0);
        if (ok) ref[key] = step;
        break;
      }
      case 1:
        EXPECT_EQ(t.Remove(hashtable_key32v(key), 0), ref.erase(key) == 1);
        break;
      default: {
        HashtableEntry* e = t.Find(hashtable_key32v(key), 0);
        auto r = ref.find(key);
        // Stops here on a mismatch, so r is valid wherever e is used below.
        ASSERT_EQ(e != nullptr, r != ref.end());
        if (e) {
          EXPECT_EQ(reinterpret_cast<intptr_t>(e->value), r->second);
        }
      }
    }
    ASSERT_EQ(t.count, ref.size());
    // The growth rule must hold with deleted marks included: at capacity 67, occupied may not
    // exceed 51. This also leaves never-used slots, which end the probe for a missing key.
    ASSERT_LE(uint64_t(t.occupied) + t.capacity / 4, t.capacity);
  }
}

}  // namespace
