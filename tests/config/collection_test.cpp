/*
 * Checks how a reference-counted collection of config records holds, replaces, finds and hands out
 * its members. Each record made here adds one to a counter when destroyed, so that number and
 * ref_count() together show who still holds a reference. A last test follows the change counter
 * through writes and reads.
 */
#include "config/collection.h"

#include <gtest/gtest.h>

namespace {

// The counter belongs to the test and must outlive the record, so the tests declare it before the
// collection and the refs, which are then destroyed first.
struct counted : config_obj {
  int* deleted;
  counted(int64_t id, int* d, const char* name = nullptr) : config_obj(id, 3899997), deleted(d) {
    xml_obj* t = xml_new();
    if (name) xml_set_value_at_path(t, "nv/ui/name", name);
    attach_tree(t, true);
  }
  ~counted() override { ++*deleted; }
};

}  // namespace

TEST(Collection, InsertReplaceFindRemove) {
  int deleted = 0;
  config_obj_collection c;
  config_ref a(new counted(5, &deleted)), b(new counted(7, &deleted)), a2(new counted(5, &deleted));
  c.insert(a.get());
  c.insert(b.get());
  c.insert(nullptr);
  // One reference is a's own and one is the collection's. The replacement below drops the second,
  // so a.reset() destroys the record.
  EXPECT_EQ(a->ref_count(), 2);
  c.insert(a2.get());  // same id: replaces in place
  EXPECT_EQ(c.count(), 2u);
  EXPECT_EQ(a->ref_count(), 1);
  EXPECT_EQ(c.entries().front().record, a2.get());
  a.reset();
  EXPECT_EQ(deleted, 1);

  config_ref f = c.find(7);
  EXPECT_EQ(f.get(), b.get());
  // b, the collection and f hold one reference each; remove(7) takes away only the collection's.
  EXPECT_EQ(b->ref_count(), 3);
  EXPECT_FALSE(c.find(0));
  EXPECT_FALSE(c.find(99));
  EXPECT_TRUE(c.remove(7));
  EXPECT_FALSE(c.remove(7));
  EXPECT_EQ(b->ref_count(), 2);
}

TEST(Collection, IdZeroIsNeverFound) {
  int deleted = 0;
  config_obj_collection c;
  config_ref z(new counted(0, &deleted));
  c.insert(z.get());
  EXPECT_EQ(c.count(), 1u);
  EXPECT_FALSE(c.find(0));
}

TEST(Collection, SnapshotsTablesAndLists) {
  int deleted = 0;
  config_obj_collection c;
  EXPECT_TRUE(c.get_all().empty());
  xml_ptr empty = c.to_xml_list();
  EXPECT_EQ(empty->count, 0u);
  {
    config_ref a(new counted(5, &deleted)), b(new counted(-7, &deleted));
    c.insert(a.get());
    c.insert(b.get());
  }
  config_obj_array snap = c.get_all();
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[0]->id(), 5);
  c.clear();
  EXPECT_EQ(deleted, 0);  // the snapshot keeps them alive
  config_obj_collection d;
  for (config_obj* r : snap) d.insert(r);
  // From here d alone keeps both records alive.
  snap.release();

  xml_ptr list = d.to_xml_list();
  EXPECT_STREQ(xml_get_text(list.get(), "u0", ""), "5");
  EXPECT_STREQ(xml_get_text(list.get(), "u1", ""), "-7");

  auto table = d.to_table();
  EXPECT_EQ(table->count(), 2u);
  ASSERT_NE(table->find(-7), nullptr);
  EXPECT_EQ(table->find(-7)->id(), -7);
  config_obj_array values = config_obj_array_from_table(&table->table());
  EXPECT_EQ(values.size(), 2u);
  d.clear();
  // After this only the table holds the records, so the counter goes from 0 to 2 at table.reset().
  values.release();
  EXPECT_EQ(deleted, 0);
  table.reset();  // the table's references go with it
  EXPECT_EQ(deleted, 2);
  EXPECT_TRUE(config_obj_array_from_table(nullptr).empty());
}

TEST(Collection, FindIdByName) {
  int deleted = 0;
  config_obj_collection c;
  config_ref a(new counted(1, &deleted, "Web")), b(new counted(2, &deleted, "web")), n(new counted(3, &deleted));
  c.insert(n.get());
  c.insert(a.get());
  c.insert(b.get());
  // n has no name and was inserted first, so the search must get past it. With case ignored both a
  // and b match, and the earlier one, id 1, is the answer.
  EXPECT_EQ(config_find_id_by_name(&c, "WEB"), 1);
  EXPECT_EQ(config_find_id_by_name(&c, "mail"), 0);
  EXPECT_EQ(config_find_id_by_name(&c, nullptr), 0);
  EXPECT_EQ(config_find_id_by_name(nullptr, "web"), 0);
}

TEST(Collection, EveryChangeRaisesTheChangeCount) {
  int deleted = 0;
  config_obj_collection c;
  config_ref a(new counted(5, &deleted)), b(new counted(7, &deleted)), a2(new counted(5, &deleted));
  uint64_t seen = c.changes();
  // Each call moves the baseline, so it reports on everything since the previous call.
  const auto changed = [&] {
    const uint64_t now = c.changes();
    const bool moved = now != seen;
    seen = now;
    return moved;
  };
  c.insert(a.get());
  EXPECT_TRUE(changed()) << "insert";
  c.insert(a2.get());
  EXPECT_TRUE(changed()) << "replace in place";
  c.insert(nullptr);
  EXPECT_FALSE(changed()) << "null is ignored";
  c.insert(b.get());
  EXPECT_TRUE(c.remove(7));
  EXPECT_TRUE(changed()) << "remove";
  EXPECT_FALSE(c.remove(7));
  EXPECT_FALSE(changed()) << "remove of an absent id";
  (void)c.find(5);
  (void)c.get_all();
  EXPECT_FALSE(changed()) << "reads";
  c.clear();
  EXPECT_TRUE(changed()) << "clear";
}
