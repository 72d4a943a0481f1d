// The threshold history: drop and forget, the time-weighted window average and the average query.
#include <gtest/gtest.h>

#include "base/xml.h"
#include "config/threshold_history.h"

namespace {

constexpr uint32_t cpu_code = 0x00080001;

struct ThresholdHistory : ::testing::Test {
  void SetUp() override { threshold_history_clear(); }
  void TearDown() override { threshold_history_clear(); }

  static void add(int64_t id, std::initializer_list<threshold_sample> samples, uint32_t code = cpu_code) {
    std::lock_guard<std::mutex> g(threshold_lock());
    threshold_history* h = threshold_history_find(id, true, code);
    for (const threshold_sample& s : samples) h->samples.push_back(s);
  }
  static threshold_history copy(int64_t id) {
    std::lock_guard<std::mutex> g(threshold_lock());
    threshold_history* h = threshold_history_find(id, false, 0);
    return h ? *h : threshold_history{};
  }
};

TEST_F(ThresholdHistory, DropKeepsTheEntryForgetRemovesIt) {
  add(1, {{1.0, 10, 5, cpu_code}, {2.0, 20, 5, cpu_code}});
  add(2, {{1.0, 10, 5, cpu_code}});
  threshold_history_drop(1);
  threshold_history_drop(99);  // unknown: nothing
  EXPECT_EQ(threshold_history_count(), 2u);
  EXPECT_TRUE(copy(1).samples.empty());
  EXPECT_EQ(copy(1).code, cpu_code);
  threshold_history_forget(2);
  EXPECT_EQ(threshold_history_count(), 1u);
}

TEST_F(ThresholdHistory, WindowAverage) {
  const uint32_t t = 1000;
  const struct {
    const char* what;
    std::initializer_list<threshold_sample> samples;
    uint32_t from, to;
    double average;
    uint32_t covered;
  } cases[] = {
      // 3 s of 10, then a gap of 7 s that stays open, then 10 s of 20 up to the window's end.
      {"gap left open", {{10, t, 3, cpu_code}, {20, t + 10, 100, cpu_code}}, t, t + 20, (3 * 10 + 10 * 20) / 13.0, 13},
      // A gap of 5 s is closed by holding the earlier value.
      {"gap closed", {{10, t, 3, cpu_code}, {20, t + 8, 100, cpu_code}}, t, t + 20, (8 * 10 + 12 * 20) / 20.0, 20},
      // Parts outside the window do not count; other codes are not read.
      {"clipped", {{50, t - 100, 150, cpu_code}, {7, t + 10, 5, 0x00040001}}, t, t + 100, 50, 50},
      // A weightless sample ends the value before it.
      {"ended", {{10, t, 100, cpu_code}, {0, t + 4, 0, cpu_code}}, t, t + 50, 10, 4},
      // A sample not after the held one's start is ignored.
      {"ignored", {{10, t, 10, cpu_code}, {99, t, 10, cpu_code}}, t, t + 10, 10, 10},
      {"nothing inside", {{10, t - 50, 10, cpu_code}}, t, t + 10, 0, 0},
  };
  for (const auto& c : cases) {
    threshold_history h;
    h.samples.assign(c.samples.begin(), c.samples.end());
    double average = -1;
    uint32_t covered = 99;
    threshold_window_average(h, c.from, c.to, average, covered, cpu_code);
    EXPECT_DOUBLE_EQ(average, c.average) << c.what;
    EXPECT_EQ(covered, c.covered) << c.what;
  }
}

TEST_F(ThresholdHistory, AverageQuery) {
  xml_ptr cpu(xml_new());
  xml_set_value_at_path(cpu.get(), "nv/thold/avgspan", "300");
  xml_set_value_at_path(cpu.get(), "nv/thold/avgmax", "80");
  xml_set_value_at_path(cpu.get(), "nv/thold/lvmax", "90");
  threshold_request r;
  r.monitor_id = 5;
  EXPECT_FALSE(monitor_threshold_get(r, 36, cpu.get(), 10000));  // no history yet
  add(5, {{40, 9700, 150, cpu_code}, {80, 9850, 150, cpu_code}});
  ASSERT_TRUE(monitor_threshold_get(r, 36, cpu.get(), 10000));
  EXPECT_DOUBLE_EQ(r.average, 60);
  EXPECT_EQ(r.covered, 300u);
  EXPECT_EQ(r.code, cpu_code);

  EXPECT_FALSE(monitor_threshold_get(r, 16, cpu.get(), 10000));  // no thresholds for the type
  xml_set_value_at_path(cpu.get(), "nv/thold/avgspan", "2678401");
  EXPECT_FALSE(monitor_threshold_get(r, 36, cpu.get(), 10000));
  xml_set_value_at_path(cpu.get(), "nv/thold/avgspan", "300");
  xml_set_value_at_path(cpu.get(), "nv/thold/lvmax", "");
  EXPECT_FALSE(monitor_threshold_get(r, 36, cpu.get(), 10000));

  // Bandwidth: the inbound set is asked for by its selector and code.
  xml_ptr bw(xml_new());
  xml_set_value_at_path(bw.get(), "nv/thold/avgspanin", "100");
  xml_set_value_at_path(bw.get(), "nv/thold/avgmaxin", "1");
  xml_set_value_at_path(bw.get(), "nv/thold/lvmaxin", "1");
  add(6, {{5, 9900, 100, 0x000C1002}, {9, 9900, 100, 0x00161002}}, 0x00161002);
  threshold_request in;
  in.monitor_id = 6;
  in.selector = 83;
  ASSERT_TRUE(monitor_threshold_get(in, 37, bw.get(), 10000));
  EXPECT_DOUBLE_EQ(in.average, 5);
  EXPECT_EQ(in.code, 0x000C1002u);
}

}  // namespace
