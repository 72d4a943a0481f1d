// The local processor load over /proc/stat: the parser, the formula and a short real window.
#include <gtest/gtest.h>

#include "monitors/cpu_load.h"

TEST(CpuLoad, ProcStatAndFormula) {
  const char* text =
      "cpu  100 0 50 1000 40 0 0 0 0 0\n"
      "cpu0 50 0 25 500 20 0 0 0 0 0\n"
      "cpu1 50 0 25 500 20 0 0 0 0 0\n"
      "intr 12345\n"
      "ctxt 999\n";
  cpu_idle_sample s;
  ASSERT_TRUE(parse_proc_stat(text, s));
  EXPECT_EQ(s.total_idle, 1040u);
  ASSERT_EQ(s.cpu_idle.size(), 2u);
  EXPECT_EQ(s.cpu_idle[1], 520u);
  EXPECT_FALSE(parse_proc_stat("cpu0 1 2 3 4\n", s));

  double load = -1;
  // One processor idle 125 of 500 ticks: 75 %.
  ASSERT_TRUE(cpu_load_formula(1000, 1125, 0, 500, 1, load));
  EXPECT_DOUBLE_EQ(load, 75.0);
  // The whole system: idle summed over 4 processors, 1500 of 4 x 500 ticks: 25 %.
  ASSERT_TRUE(cpu_load_formula(0, 1500, 0, 500, 4, load));
  EXPECT_DOUBLE_EQ(load, 25.0);
  // More idle than time (clock granularity) is 0, never negative; no time passed is a failure.
  ASSERT_TRUE(cpu_load_formula(0, 600, 0, 500, 1, load));
  EXPECT_EQ(load, 0.0);
  EXPECT_FALSE(cpu_load_formula(0, 1, 7, 7, 1, load));
}

TEST(CpuLoad, MeasuresThisComputer) {
  cpu_load_result r;
  EXPECT_FALSE(cpu_load_pdh("", r, 0));
  EXPECT_EQ(r.result, 101);
  EXPECT_FALSE(cpu_load_pdh("99999", r, 0));
  EXPECT_EQ(r.result, 116);
  ASSERT_TRUE(cpu_load_pdh("_total", r, 100));
  EXPECT_TRUE(r.valid);
  EXPECT_GE(r.load, 0.0);
  EXPECT_LE(r.load, 100.0);
  ASSERT_TRUE(cpu_load_pdh("0", r, 100));
  EXPECT_GE(r.load, 0.0);
  EXPECT_LE(r.load, 100.0);
}
