/*
 * Checks that text counts as a number of seconds only in plain decimal form and within the
 * caller's limit, first in the parser alone, then through an environment variable.
 */
#include "base/seconds_setting.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Only plain seconds from 1 up to the most are taken; everything else keeps the default wait.
TEST(SecondsSetting, TakesOnlyPlainSecondsUpToTheMost) {
  // The limit belongs to the row: 31 is refused against 30, while 120 passes against 120. "002" is
  // refused for its leading zeros although its value would fit.
  const struct {
    const char* text;
    uint32_t most, seconds;  // seconds 0: refused
  } rows[] = {{"1", 30, 1},    {"2", 30, 2},     {"30", 30, 30},   {"31", 30, 0},  {"120", 120, 120},
              {"121", 120, 0}, {nullptr, 30, 0}, {"", 30, 0},      {"0", 30, 0},   {"-1", 30, 0},
              {"2s", 30, 0},   {" 2", 30, 0},    {"002", 30, 0},   {"0005", 120, 0},
              {"99999999999999999999", 120, 0}};
  for (const auto& r : rows)
    EXPECT_EQ(seconds_from_text(r.text, r.most), r.seconds) << (r.text ? r.text : "null") << " up to " << r.most;
}

TEST(SecondsSetting, UnsetOrRefusedTextGivesTheMost) {
  const char* name = "KX_TEST_SECONDS_SETTING";
  ::unsetenv(name);
  EXPECT_EQ(seconds_setting(name, 30, "waited"), 30u);
  ::setenv(name, "7", 1);
  EXPECT_EQ(seconds_setting(name, 30, "waited"), 7u);
  ::setenv(name, "seven", 1);
  EXPECT_EQ(seconds_setting(name, 30, "waited"), 30u);
  ::unsetenv(name);
}
