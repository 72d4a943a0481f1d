/*
 * Checks that the schedule kind and task state names map to their numbers and back, and that
 * unknown input is refused.
 */
#include "base/vozi_constants.h"

#include <gtest/gtest.h>

#include <string>

TEST(VoziConstants, NameTablesBothWays) {
  const char* kinds[] = {"simple", "windowed", "cron"};
  const char* states[] = {"running", "stopped", "disabled", "ended", "unknown"};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(kx_vozi::schedule_kind_name(i), kinds[i]);
    int32_t v = -1;
    EXPECT_TRUE(kx_vozi::schedule_kind_value(kinds[i], v));
    EXPECT_EQ(v, i);
  }
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(kx_vozi::task_state_name(i), states[i]);
    int32_t v = -1;
    EXPECT_TRUE(kx_vozi::task_state_value(states[i], v));
    EXPECT_EQ(v, i);
  }
  EXPECT_EQ(kx_vozi::schedule_kind_name(3), nullptr);
  EXPECT_EQ(kx_vozi::task_state_name(-1), nullptr);
  // A failed lookup must leave the output alone, so 7 survives both calls; the capital in
  // "Running" shows that case matters.
  int32_t v = 7;
  EXPECT_FALSE(kx_vozi::task_state_value("Running", v));
  EXPECT_FALSE(kx_vozi::schedule_kind_value(nullptr, v));
  EXPECT_EQ(v, 7);
  EXPECT_EQ(std::string(kx_vozi::agent_service_name), "KestrixVozi");
}
