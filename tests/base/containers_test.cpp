#include "base/containers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint32_t>* g_discarded;
void record_discard(void* item) { g_discarded->push_back(*static_cast<uint32_t*>(item)); }

struct DiscardLog {
  std::vector<uint32_t> log;
  DiscardLog() { g_discarded = &log; }
  ~DiscardLog() { g_discarded = nullptr; }
};

uint32_t chunk_count(const item_queue& q) {
  uint32_t n = 0;
  for (auto* c = q.head; c; c = c->next) n++;
  return n;
}

TEST(ItemQueue, ChunksDoubleAndPopFreesAllButTail) {
  item_queue q;
  ASSERT_TRUE(item_queue_init(&q, 4, nullptr));
  for (uint32_t i = 0; i < 128 + 256 + 1; i++) *static_cast<uint32_t*>(item_queue_push(&q)) = i;
  std::vector<uint32_t> caps;
  for (auto* c = q.head; c; c = c->next) caps.push_back(c->capacity);
  EXPECT_EQ(caps, (std::vector<uint32_t>{128, 256, 512}));
  EXPECT_EQ(q.available, 385u);
  EXPECT_EQ(*static_cast<uint32_t*>(item_queue_at(&q, 200)), 200u);
  EXPECT_EQ(item_queue_at(&q, q.available), nullptr);
  for (uint32_t i = 0; i < 385; i++) {
    ASSERT_EQ(*static_cast<uint32_t*>(item_queue_front(&q)), i);
    item_queue_pop(&q);
  }
  EXPECT_EQ(item_queue_front(&q), nullptr);
  EXPECT_EQ(chunk_count(q), 1u);
  EXPECT_EQ(q.head, q.tail);
  EXPECT_EQ(q.head->capacity, 512u);
  EXPECT_EQ(q.head->first, 0u);
}

TEST(ItemQueue, FirstChunkSizeAndWrapAfterPops) {
  item_queue q;
  ASSERT_TRUE(item_queue_init(&q, 8, nullptr, 8));
  for (uint64_t i = 0; i < 8; i++) item_queue_push_copy(&q, &i);
  for (int i = 0; i < 3; i++) item_queue_pop(&q);
  uint64_t x = 99;
  item_queue_push_copy(&q, &x);  // tail full (first + count = capacity): takes a new chunk
  EXPECT_EQ(chunk_count(q), 2u);
  EXPECT_EQ(q.tail->capacity, 16u);
  std::vector<uint64_t> got;
  for (uint32_t i = 0; i < q.available; i++) got.push_back(*static_cast<uint64_t*>(item_queue_at(&q, i)));
  EXPECT_EQ(got, (std::vector<uint64_t>{3, 4, 5, 6, 7, 99}));
}

TEST(ItemQueue, DiscardCalledOncePerDroppedItem) {
  DiscardLog d;
  item_queue q;
  ASSERT_TRUE(item_queue_init(&q, 4, record_discard));
  for (uint32_t i = 0; i < 300; i++) *static_cast<uint32_t*>(item_queue_push(&q)) = i;
  item_queue_pop(&q);
  item_queue_clear(&q);
  EXPECT_EQ(d.log.size(), 300u);
  EXPECT_EQ(d.log.front(), 0u);
  EXPECT_EQ(d.log.back(), 299u);
  EXPECT_EQ(q.available, 0u);
  // Still usable after clear; the destructor discards what is left.
  *static_cast<uint32_t*>(item_queue_push(&q)) = 7;
  item_queue_destroy(&q);
  EXPECT_EQ(d.log.back(), 7u);
  EXPECT_EQ(item_queue_push(&q), nullptr);  // destroyed: needs init again
}

TEST(ItemStack, PushPopReuseAndIndex) {
  item_stack s;
  ASSERT_TRUE(item_stack_init(&s, 4, nullptr));
  for (uint32_t i = 0; i < 129; i++) *static_cast<uint32_t*>(item_stack_push(&s)) = i;
  item_stack_chunk* second = s.top;
  ASSERT_NE(second, s.first);
  EXPECT_EQ(second->capacity, 256u);
  EXPECT_EQ(*static_cast<uint32_t*>(item_stack_at(&s, 128)), 128u);
  EXPECT_EQ(*static_cast<uint32_t*>(item_stack_at(&s, 5)), 5u);
  EXPECT_EQ(item_stack_at(&s, 129), nullptr);
  // Popping down into the first chunk keeps the emptied one for the next push past it.
  ASSERT_TRUE(item_stack_pop(&s));
  EXPECT_EQ(s.top, s.first);
  EXPECT_EQ(s.first->next, second);
  EXPECT_EQ(*static_cast<uint32_t*>(item_stack_top(&s)), 127u);
  void* slot = item_stack_push(&s);
  EXPECT_EQ(s.top, second);
  // The reused slot comes back zeroed.
  EXPECT_EQ(*static_cast<uint32_t*>(slot), 0u);
  while (s.count) item_stack_pop(&s);
  EXPECT_EQ(item_stack_top(&s), nullptr);
  EXPECT_FALSE(item_stack_pop(&s));
}

TEST(ItemStack, ClearWithDiscardPopsEveryItem) {
  DiscardLog d;
  item_stack s;
  ASSERT_TRUE(item_stack_init(&s, 4, record_discard, 4));
  for (uint32_t i = 0; i < 20; i++) *static_cast<uint32_t*>(item_stack_push(&s)) = i;
  item_stack_clear(&s);
  ASSERT_EQ(d.log.size(), 20u);
  EXPECT_EQ(d.log.front(), 19u);  // last in, first out
  EXPECT_EQ(d.log.back(), 0u);
  EXPECT_EQ(s.count, 0u);
  EXPECT_NE(item_stack_push(&s), nullptr);
}

struct rec {
  uint32_t id;
  uint32_t pad;
};

TEST(NamedTable, DuplicatesAndCase) {
  named_table t;
  ASSERT_TRUE(named_table_init(&t, sizeof(rec), nullptr, false, false));
  EXPECT_EQ(named_table_add(&t, "Alpha"), 0);
  EXPECT_EQ(named_table_add(&t, "ALPHA"), -1);
  EXPECT_EQ(t.count, 1u);
  EXPECT_EQ(named_table_add(&t, nullptr), 1);
  EXPECT_EQ(named_table_add(&t, nullptr), 2);  // unnamed entries never clash
  EXPECT_EQ(named_table_find(&t, "alpha"), 0);
  EXPECT_EQ(named_table_find(&t, nullptr), -1);

  named_table cs;
  ASSERT_TRUE(named_table_init(&cs, 4, nullptr, true, true));
  EXPECT_EQ(named_table_add(&cs, "x"), 0);
  EXPECT_EQ(named_table_add(&cs, "x"), 1);
  EXPECT_EQ(named_table_add(&cs, "X"), 2);
  EXPECT_EQ(named_table_find(&cs, "x"), 0);
  EXPECT_EQ(named_table_find(&cs, "X"), 2);
}

TEST(NamedTable, RemoveClosesGapAndRecordSlotIsReused) {
  DiscardLog d;
  named_table t;
  ASSERT_TRUE(named_table_init(&t, sizeof(uint32_t), record_discard, true, false));
  const char* names[] = {"a", "b", "c"};
  void* first_record = nullptr;
  for (uint32_t i = 0; i < 3; i++) {
    int32_t idx = named_table_add(&t, names[i]);
    *static_cast<uint32_t*>(named_table_record(&t, idx)) = 10 + i;
    if (i == 0) first_record = named_table_record(&t, idx);
  }
  EXPECT_FALSE(named_table_remove(&t, 3));
  EXPECT_FALSE(named_table_remove(&t, -1));
  ASSERT_TRUE(named_table_remove(&t, 0));
  EXPECT_EQ(d.log, (std::vector<uint32_t>{10}));
  EXPECT_STREQ(named_table_name(&t, 0), "b");
  EXPECT_STREQ(named_table_name(&t, 1), "c");
  EXPECT_EQ(*static_cast<uint32_t*>(named_table_record(&t, 1)), 12u);
  int32_t idx = named_table_add(&t, "d");
  EXPECT_EQ(idx, 2);
  EXPECT_EQ(named_table_record(&t, idx), first_record);
  EXPECT_EQ(*static_cast<uint32_t*>(first_record), 0u);  // handed out zeroed
  EXPECT_EQ(t.entries[idx].pool_index, 0);
}

TEST(NamedTable, PoolsDoubleAndIndexesRunAcross) {
  DiscardLog d;
  named_table t;
  ASSERT_TRUE(named_table_init(&t, 4, record_discard, true, true, 8));
  for (uint32_t i = 0; i < 30; i++) {
    int32_t idx = named_table_add(&t, "n");
    ASSERT_EQ(idx, int32_t(i));
    *static_cast<uint32_t*>(named_table_record(&t, idx)) = i;
    EXPECT_EQ(t.entries[idx].pool_index, int32_t(i));  // 8 + 16 + 32: record index = sum before + place
  }
  std::vector<uint32_t> caps;
  for (auto* p = t.pools; p; p = p->next) caps.push_back(p->capacity);
  EXPECT_EQ(caps, (std::vector<uint32_t>{8, 16, 32}));
  EXPECT_GE(t.capacity, 30u);
  ASSERT_TRUE(named_table_reset(&t));
  EXPECT_EQ(d.log.size(), 30u);
  EXPECT_EQ(t.count, 0u);
  ASSERT_NE(t.pools, nullptr);
  EXPECT_EQ(t.pools->capacity, 8u);
  EXPECT_EQ(t.pools->next, nullptr);
  EXPECT_EQ(named_table_add(&t, "again"), 0);
  named_table_destroy(&t);
  EXPECT_EQ(d.log.size(), 31u);
}

TEST(NamedTable, NestedTablesAreFreedWithTheEntry) {
  DiscardLog d;
  named_table t;
  ASSERT_TRUE(named_table_init(&t, 4, record_discard, true, false));
  int32_t idx = named_table_add_table(&t, "sub", 4, record_discard, true, false);
  ASSERT_EQ(idx, 0);
  named_table* sub = named_table_nested(&t, idx);
  ASSERT_NE(sub, nullptr);
  *static_cast<uint32_t*>(named_table_record(sub, named_table_add(sub, "x"))) = 5;
  EXPECT_EQ(named_table_add_table(&t, "sub", 4, nullptr, true, false), -1);
  EXPECT_EQ(named_table_nested(&t, named_table_add(&t, "plain")), nullptr);
  ASSERT_TRUE(named_table_remove(&t, 0));
  EXPECT_EQ(d.log, (std::vector<uint32_t>{5}));
  EXPECT_STREQ(named_table_name(&t, 0), "plain");
}

TEST(NamedTable, NewPoolHasAllBitsFree) {
  named_table_pool* p = named_table_new_pool(16, 12);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->free_records, 16u);
  EXPECT_EQ(p->bitmap[0], 0xFF);
  EXPECT_EQ(p->bitmap[1], 0xFF);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p->records) % 16, 0u);
  std::free(p);
  EXPECT_EQ(named_table_new_pool(12, 4), nullptr);  // not a multiple of 8
}

TEST(Dlist, LinkUnlinkAndFree) {
  dlist* l = dlist_new(reinterpret_cast<void*>(0x1234));
  ASSERT_NE(l, nullptr);
  for (uint32_t i = 0; i < 4; i++) {
    dlist_link* k = dlist_link_alloc(sizeof(uint32_t));
    *static_cast<uint32_t*>(dlist_payload(k)) = i;
    dlist_append(l, k);
  }
  dlist_link* x = dlist_link_alloc(sizeof(uint32_t));
  *static_cast<uint32_t*>(dlist_payload(x)) = 9;
  dlist_insert_before(l, l->first->next, x);
  EXPECT_EQ(l->count, 5u);
  EXPECT_EQ(dlist_link_of(dlist_payload(x)), x);
  std::vector<uint32_t> order;
  for (auto* k = l->first; k; k = k->next) order.push_back(*static_cast<uint32_t*>(dlist_payload(k)));
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 9, 1, 2, 3}));
  dlist_link_free(dlist_unlink(l, l->last));
  dlist_link* f = dlist_pop_front(l);
  EXPECT_EQ(*static_cast<uint32_t*>(dlist_payload(f)), 0u);
  dlist_link_free(f);
  EXPECT_EQ(l->count, 3u);
  EXPECT_EQ(l->last->next, nullptr);
  EXPECT_EQ(l->first->prev, nullptr);
  DiscardLog d;
  dlist_free(l, record_discard);
  EXPECT_EQ(d.log, (std::vector<uint32_t>{9, 1, 2}));
  dlist_free(nullptr, nullptr);
}

TEST(Hashset, BucketsBlocksAndFirstCopy) {
  dlist* buckets[hashset_buckets] = {};
  // 600 pairs in one bucket: blocks of 256 then 512.
  for (uint32_t i = 0; i < 600; i++) ASSERT_NE(hashset_add(buckets, (i << 8) | 0x42, i), nullptr);
  ASSERT_NE(buckets[0x42], nullptr);
  EXPECT_EQ(buckets[0x42]->count, 2u);
  for (int b = 0; b < 256; b++) {
    if (b != 0x42) {
      EXPECT_EQ(buckets[b], nullptr);
    }
  }
  hashset_entry* e = hashset_find(buckets, (599u << 8) | 0x42, 599);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->spare, 0u);
  EXPECT_EQ(hashset_find(buckets, (599u << 8) | 0x42, 598), nullptr);
  hashset_entry* first = hashset_add(buckets, 7, 1);
  first->spare = 11;
  hashset_add(buckets, 7, 1)->spare = 22;
  EXPECT_EQ(hashset_find(buckets, 7, 1)->spare, 11u);
  hashset_free(buckets);
  EXPECT_EQ(buckets[7], nullptr);
}

}  // namespace
