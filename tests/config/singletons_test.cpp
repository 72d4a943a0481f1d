/*
 * Checks through reference counts that the store of current records, keyed by type number, takes
 * its own reference on set and hands out a counted one on get.
 */
#include "config/singletons.h"

#include <gtest/gtest.h>

TEST(Singletons, CurrentRecordsHoldTheirOwnReference) {
  config_obj* first = new config_obj(1, 3899999);
  cfg_singleton_set(3899999, first);
  EXPECT_EQ(first->ref_count(), 2);
  {
    config_ref got = cfg_singleton_get(3899999);
    EXPECT_EQ(got.get(), first);
    EXPECT_EQ(first->ref_count(), 3);
    // Replacing it keeps the reader's record alive.
    config_ref second(new config_obj(2, 3899999));
    cfg_singleton_set(3899999, second.get());
    EXPECT_EQ(first->ref_count(), 2);
    EXPECT_EQ(cfg_singleton_get(3899999)->id(), 2);
    EXPECT_EQ(cfg_singleton_get(3899982), nullptr);
  }
  // The count is down to 1 once got leaves scope, so this gives up the last reference.
  first->release();
  cfg_singleton_set(3899999, nullptr);
  EXPECT_EQ(cfg_singleton_get(3899999), nullptr);
  cfg_singletons_clear();
}
