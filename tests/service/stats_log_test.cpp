// The statistics transaction log, read back by the independent reader of tlog_reader.h.
#include "service/stats_log.h"

#include "tests/clients/log_capture.h"
#include "harness/small_fs.h"
#include "harness/temp_folder.h"
#include "tlog_reader.h"
#include "test_support.h"
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <vector>

using namespace tlog_reader;

namespace {

monitor_run_record run_of(int64_t id, uint32_t start, uint32_t span) {
  monitor_run_record r;
  r.id = id;
  r.type_id = 16;
  r.start = start;
  r.span = span;
  return r;
}

std::vector<std::string> tlogs_in(const std::string& folder) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

uint32_t fixed_now() { return 1700000000; }

// How often `what` stands in `text`.
size_t count_in(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(StatsLogValues, ConversionsAreDefinedForEveryDouble) {
  const struct {
    double in;
    uint32_t out;
  } cases[] = {
      {0.0, 0},
      {3.9, 3},
      {-1.0, 0xFFFFFFFF},
      {4294967295.0, 0xFFFFFFFF},  // result code -1 as the buffer holds it
      {4294967296.0, 0},           // low 32 bits
      {std::nan(""), 0},
      {1e30, 0xFFFFFFFF},          // clamped to the largest 64-bit value
      {-1e30, 0},                  // clamped to the smallest
      {std::numeric_limits<double>::infinity(), 0xFFFFFFFF},
  };
  for (auto& c : cases) EXPECT_EQ(stats_value_to_u32(c.in), c.out) << c.in;
}

TEST(StatsLogValues, MetricTable) {
  uint16_t s;
  uint8_t u, k;
  ASSERT_TRUE(stats_metric_value_code(6, s, u, k));
  EXPECT_EQ(s, 21);
  EXPECT_EQ(u, 16);
  EXPECT_EQ(k, 2);
  ASSERT_TRUE(stats_metric_value_code(23, s, u, k));
  EXPECT_EQ(s, 3);
  EXPECT_EQ(u, 4);
  ASSERT_TRUE(stats_metric_value_code(81, s, u, k));
  EXPECT_EQ(s, 75);
  EXPECT_EQ(k, 11);
  ASSERT_TRUE(stats_metric_value_code(52, s, u, k));
  EXPECT_EQ(s, 50);
  ASSERT_TRUE(stats_metric_value_code(42, s, u, k));
  EXPECT_EQ(s, 62);
  for (int32_t m : {0, 1, 2, 3, 7, 9, 13, 55, 56, 58, 59, 60, 82, 87})
    EXPECT_FALSE(stats_metric_value_code(m, s, u, k)) << m;
  uint32_t code;
  ASSERT_TRUE(stats_metric_rate_code(55, code));
  EXPECT_EQ(code, 0x000C0107u);
  EXPECT_FALSE(stats_metric_rate_code(57, code));
}

TEST(StatsLog, RecordsReadBackWithBlocksSyncsAndEnd) {
  kx_test::temp_folder tmp;
  const std::string folder = tmp.path + "/dbtmp";  // created by the open
  auto log = stats_txlog::create(folder, 1000, 0x1122334455667788LL, 0x0000000300000999LL);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->path(), folder + "\\1000.tlog");
  EXPECT_TRUE(log->flush());  // an empty queue writes nothing
  EXPECT_EQ(log->bytes_written(), 56u);

  // A failed test: result code -1 (no probe), an operating-system code, metric 2, two values.
  monitor_run_record a = run_of(42, 2000, 301);
  a.results.set_outcome(false, -1);
  a.results.set(9, 5.0);
  a.results.set(2, 17.0);
  a.results.set(4, 12.5);
  a.results.set(20, 88.0);
  a.results.set(57, 1.0);  // not recorded
  ASSERT_TRUE(log->append(7, 2, a));

  // A pass without metric 1: no result record; metric 13 without 58: no rate record.
  monitor_run_record b = run_of(43, 1990, 0x2000000);  // span beyond 24 bits is clamped
  b.results.set(0, 1.0);
  b.results.set(13, 3.0);
  ASSERT_TRUE(log->append(0, 0, b));
  ASSERT_TRUE(log->flush());

  // The second block: 30 mapped metrics keep the first 23, rates precede their test record.
  monitor_run_record c = run_of(42, 2500, 60);
  c.results.set_outcome(true, 0);
  c.results.set(58, 2000.0);
  c.results.set(55, 1234.5);
  c.results.set(56, 99.0);
  for (int32_t m = 27; m <= 34; ++m) c.results.set(m, m);      // 8
  for (int32_t m = 44; m <= 50; ++m) c.results.set(m, m);      // 15
  for (int32_t m = 69; m <= 81; ++m) c.results.set(m, m);      // 28; only up to 76 kept
  c.results.set(2, -1.0);
  ASSERT_TRUE(log->append(0, 0, c));
  ASSERT_TRUE(log->flush());
  const std::string path = log->path();
  ASSERT_TRUE(log->close(0, stats_reason_stop, 3000));

  tlog_file f = read_tlog(path);
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.header[9], 1);  // closed at service stop
  EXPECT_EQ(rd32(f.header + 12), 1000u);
  EXPECT_EQ(rd32(f.header + 16), 1990u);
  EXPECT_EQ(rd32(f.header + 20), 1990u + 0xFFFFFFu);
  EXPECT_EQ(rd64(f.header + 24), 0x1122334455667788ull);
  EXPECT_EQ(rd64(f.header + 32), 0x0000000300000999ull);
  EXPECT_TRUE(f.ended);
  EXPECT_EQ(f.end_reason, 2);
  EXPECT_EQ(f.end_time, 3000u);
  EXPECT_EQ(f.blocks, 2u);
  EXPECT_EQ(f.syncs, 2u);
  EXPECT_EQ(f.index.size(), 2u);
  EXPECT_EQ(f.index[0], 42);
  EXPECT_EQ(f.index[1], 43);
  ASSERT_EQ(f.tests.size(), 3u);

  const test_rec& ta = f.tests[0];
  EXPECT_EQ(ta.id, 42);
  EXPECT_EQ(ta.before, 7);
  EXPECT_EQ(ta.after, 2);
  EXPECT_EQ(ta.start, 2000u);
  EXPECT_EQ(ta.span, 301u);
  EXPECT_EQ(ta.metric2, 17u);
  EXPECT_FALSE(ta.pass);
  EXPECT_TRUE(ta.has_result);
  EXPECT_TRUE(ta.result_flag);
  EXPECT_EQ(ta.code, 0xFFFFFFFFu);
  EXPECT_EQ(ta.os_code, 5u);
  ASSERT_EQ(ta.values.size(), 2u);
  EXPECT_EQ(ta.values[0].statistic, 18);
  EXPECT_EQ(ta.values[0].kind, 10);
  EXPECT_EQ(ta.values[0].value, 12.5);
  EXPECT_EQ(ta.values[1].statistic, 8);
  EXPECT_EQ(ta.values[1].kind, 1);

  const test_rec& tb = f.tests[1];
  EXPECT_EQ(tb.id, 43);
  EXPECT_TRUE(tb.pass);
  EXPECT_FALSE(tb.has_result);
  EXPECT_EQ(tb.metric2, 0xFFFFFFFFu);
  EXPECT_EQ(tb.span, 0xFFFFFFu);
  EXPECT_TRUE(tb.values.empty());
  EXPECT_TRUE(tb.rates.empty());

  const test_rec& tc = f.tests[2];
  EXPECT_EQ(tc.id, 42);
  EXPECT_TRUE(tc.pass);
  EXPECT_EQ(tc.code, 0u);
  EXPECT_FALSE(tc.result_flag);
  EXPECT_EQ(tc.metric2, 0xFFFFFFFFu);  // -1.0 through the clamped conversion
  ASSERT_EQ(tc.values.size(), 23u);
  EXPECT_EQ(tc.values[0].statistic, 35);
  EXPECT_EQ(tc.values[22].statistic, 63 + 7);  // metric 76
  ASSERT_EQ(tc.rates.size(), 2u);
  EXPECT_EQ(tc.rates[0].code, 0x000C0107u);
  EXPECT_EQ(tc.rates[0].from, 2000u);
  EXPECT_EQ(tc.rates[0].to, 2500u);
  EXPECT_EQ(tc.rates[0].value, 1234.5);
  EXPECT_EQ(tc.rates[1].code, 0x000B0107u);
  EXPECT_TRUE(f.loose_rates.empty());
}

TEST(StatsLog, EmptyLogClosesWithOnlyTheEndRecord) {
  kx_test::temp_folder tmp;
  auto log = stats_txlog::create(tmp.path, 5, 0, 0);
  ASSERT_TRUE(log);
  const std::string path = log->path();
  ASSERT_TRUE(log->close(1, stats_reason_roll, 6));
  EXPECT_EQ(std::filesystem::file_size(platform::native_path(path)), 56u + 16u);
  tlog_file f = read_tlog(path);
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.header[9], 2);  // rolled
  EXPECT_EQ(rd32(f.header + 16), 0xFFFFFFFFu);
  EXPECT_EQ(rd32(f.header + 20), 0u);
  EXPECT_EQ(f.end_reason, 1);
  EXPECT_EQ(f.syncs, 0u);
}

TEST(StatsLog, FullIndexLosesFurtherMonitorsOnly) {
  kx_test::temp_folder tmp;
  auto log = stats_txlog::create(tmp.path, 5, 0, 0);
  ASSERT_TRUE(log);
  monitor_run_record r = run_of(0, 10, 1);
  for (int64_t id = 1; id <= 65533; ++id) {
    r.id = id;
    ASSERT_TRUE(log->append(0, 0, r)) << id;
  }
  r.id = 70000;
  EXPECT_FALSE(log->append(0, 0, r));
  r.id = 65533;  // an indexed monitor still records
  EXPECT_TRUE(log->append(0, 0, r));
  const std::string path = log->path();
  ASSERT_TRUE(log->close(0, stats_reason_stop, 11));
  tlog_file f = read_tlog(path);
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.index.size(), 65533u);
  EXPECT_EQ(f.tests.size(), 65534u);
  EXPECT_EQ(f.tests.back().id, 65533);
}

// A disk that fills up: the flush that stops part way says why, once; the records stay queued and
// reach the file, readable whole, once there is room again, which is said once too.
TEST(StatsLog, AFullDiskIsSaidOnceAndTheKeptRecordsAreWrittenWhenThereIsRoomAgain) {
  kx_test::temp_folder tmp;
  std::string why;
  const bool ran = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs fs(tmp.path + "/fs", 1 << 20);
    ASSERT_TRUE(fs.ok()) << fs.why();
    auto log = stats_txlog::create(fs.path() + "/dbtmp", 1000, 1, 2);
    ASSERT_TRUE(log);
    // Values that deflate poorly, so the block outgrows the room left and its write stops part way.
    uint64_t x = 88172645463325252ull;
    uint32_t appended = 0;
    auto add = [&](uint32_t n) {
      for (uint32_t i = 0; i < n; ++i, ++appended) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        monitor_run_record r = run_of(1 + appended % 500, 2000 + appended, 1);
        r.results.set(4, double(x >> 11));
        ASSERT_TRUE(log->append(0, 0, r));
      }
    };
    add(20000);
    ASSERT_TRUE(fs.fill(8192));
    // A service's standard output goes nowhere: its log says the same, as often.
    kx_test::log_capture tap;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(log->flush());
    add(100);
    EXPECT_FALSE(log->flush());
    const std::string full = testing::internal::GetCapturedStdout();
    const std::string said =
        "stats file " + log->path() + " cannot be written - There is not enough space on the disk.";
    EXPECT_NE(full.find("] " + said), std::string::npos) << full;
    EXPECT_EQ(full.find("cannot be written"), full.rfind("cannot be written")) << full;
    EXPECT_NE(tap.text().find("info " + said), std::string::npos) << tap.text();
    EXPECT_EQ(count_in(tap.text(), "cannot be written"), 1u) << tap.text();

    fs.free_space();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(log->flush());
    add(1);
    EXPECT_TRUE(log->flush());
    const std::string back = testing::internal::GetCapturedStdout();
    EXPECT_NE(back.find("] stats file " + log->path() + " written again\n"), std::string::npos) << back;
    EXPECT_EQ(back.find("written again"), back.rfind("written again")) << back;
    EXPECT_EQ(back.find("cannot be written"), std::string::npos) << back;
    EXPECT_NE(tap.text().find("info stats file " + log->path() + " written again\n"), std::string::npos) << tap.text();
    EXPECT_EQ(count_in(tap.text(), "written again"), 1u) << tap.text();
    EXPECT_EQ(count_in(tap.text(), "cannot be written"), 1u) << tap.text();

    const std::string path = log->path();
    ASSERT_TRUE(log->close(0, stats_reason_stop, 3000));
    tlog_file f = read_tlog(path);
    ASSERT_EQ(f.error, "");
    EXPECT_TRUE(f.ended);
    ASSERT_EQ(f.tests.size(), 20101u);
    EXPECT_EQ(f.tests.front().start, 2000u);
    EXPECT_EQ(f.tests.back().start, 2000u + 20100u);
  }, why);
  if (!ran) GTEST_SKIP() << why;
}

// The process-wide log: open, roll, close, and the names of files opened in the same second.
class StatsLogProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    stats_log_settings().folder = tmp.path + "/dbtmp";
    stats_log_settings().now = fixed_now;
    stats_log_settings().installation_id = 77;
  }
  void TearDown() override {
    if (stats_log_is_open()) stats_log_close(0, stats_reason_stop);
    stats_log_settings() = stats_log_options{};
  }
  kx_test::temp_folder tmp;
};

TEST_F(StatsLogProcess, RollKeepsAFileOpenEvenWithinOneSecond) {
  testing::internal::CaptureStdout();
  monitor_run_record r = run_of(9, 100, 5);
  EXPECT_FALSE(stats_log_append(0, 0, r));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("] stats file not open, loss of data just occurred\n"),
            std::string::npos);
  EXPECT_FALSE(stats_log_roll(0, 0));

  ASSERT_TRUE(stats_log_open());
  EXPECT_FALSE(stats_log_open());  // one log at a time
  const std::string first = stats_log_path();
  EXPECT_TRUE(stats_log_append(0, 1, r));
  // Below both thresholds: nothing written yet.
  EXPECT_TRUE(stats_log_roll(32768, 33554432));
  EXPECT_EQ(std::filesystem::file_size(platform::native_path(first)), 56u);
  // The queue threshold reached: flushed into the same file.
  EXPECT_TRUE(stats_log_roll(1, 33554432));
  EXPECT_EQ(stats_log_path(), first);
  EXPECT_GT(std::filesystem::file_size(platform::native_path(first)), 56u);
  // The daily roll: closed, and a new file although the clock shows the same second.
  EXPECT_TRUE(stats_log_append(1, 0, r));
  EXPECT_TRUE(stats_log_roll(0, 0));
  const std::string second = stats_log_path();
  EXPECT_NE(second, first);
  ASSERT_TRUE(stats_log_close(0, stats_reason_stop));
  EXPECT_FALSE(stats_log_close(0, stats_reason_stop));

  EXPECT_EQ(tlogs_in(tmp.path + "/dbtmp"),
            (std::vector<std::string>{"1700000000.tlog", "1700000000_1.tlog"}));
  tlog_file a = read_tlog(first);
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.header[9], 2);
  EXPECT_EQ(a.end_reason, 1);
  EXPECT_EQ(a.tests.size(), 2u);
  EXPECT_EQ(rd64(a.header + 24), 77u);
  tlog_file b = read_tlog(second);
  ASSERT_EQ(b.error, "");
  EXPECT_EQ(b.header[9], 1);
  EXPECT_EQ(b.end_reason, 2);
  EXPECT_TRUE(b.tests.empty());
}

// The program itself: a console run opens a statistics file and Ctrl-C closes it with its end record.
TEST(StatsLogProgram, CtrlCClosesTheFileWithItsEndRecord) {
  kxtest::installation inst;
  const std::string out = inst.tmp.path + "/out.txt";
  pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(kxtest::wait_for([&] { return inst.log_has("Launching service as debug console application..."); }));
  ASSERT_TRUE(kxtest::wait_for([&] {
    return std::filesystem::exists(inst.dir + "/dbtmp") && !tlogs_in(inst.dir + "/dbtmp").empty();
  }));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(kxtest::installation::wait_exit(pid), 0);
  const std::vector<std::string> files = tlogs_in(inst.dir + "/dbtmp");
  ASSERT_EQ(files.size(), 1u);
  tlog_file f = read_tlog(inst.dir + "/dbtmp/" + files[0]);
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.header[9], 1);
  EXPECT_TRUE(f.ended);
  EXPECT_EQ(f.end_reason, 2);
  EXPECT_EQ(files[0], std::to_string(rd32(f.header + 12)) + ".tlog");
}

TEST_F(StatsLogProcess, TheLossWithoutAnOpenLogIsSaidOncePerStretch) {
  const monitor_run_record r = run_of(9, 100, 5);
  kx_test::log_capture tap;
  testing::internal::CaptureStdout();
  // Every probe run while no log is open (a full disk) loses its records: one line for all of them.
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(stats_log_append(0, 0, r));
  // Open again: said once, and the records go in.
  ASSERT_TRUE(stats_log_open());
  EXPECT_TRUE(stats_log_append(0, 1, r));
  // A new stretch without a log is said again, once.
  ASSERT_TRUE(stats_log_close(0, stats_reason_stop));
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(stats_log_append(0, 0, r));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_in(out, "] stats file not open, loss of data just occurred\n"), 2u) << out;
  EXPECT_EQ(count_in(out, "] stats file open again, recording resumed\n"), 1u) << out;
  EXPECT_LT(out.find("not open"), out.find("open again"));
  // The service log, all a service run leaves to read, has the same lines.
  EXPECT_EQ(count_in(tap.text(), "stats file not open, loss of data just occurred"), 2u) << tap.text();
  EXPECT_EQ(count_in(tap.text(), "stats file open again, recording resumed"), 1u) << tap.text();
  // The next test starts from a log that was open (its close ends the stretch).
  testing::internal::CaptureStdout();
  EXPECT_TRUE(stats_log_open());
  testing::internal::GetCapturedStdout();
}

// A full disk at the open (the start, or the periodic retry): why is said once, not at every retry.
TEST_F(StatsLogProcess, AFileThatCannotBeMadeSaysWhyOnce) {
  std::string why;
  const bool ran = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs fs(tmp.path + "/fs", 1 << 20);
    ASSERT_TRUE(fs.ok()) << fs.why();
    stats_log_settings().folder = fs.path() + "/dbtmp";
    ASSERT_TRUE(std::filesystem::create_directories(stats_log_settings().folder));
    ASSERT_TRUE(fs.fill(0));
    kx_test::log_capture tap;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(stats_log_open());
    EXPECT_FALSE(stats_log_open());
    const std::string full = testing::internal::GetCapturedStdout();
    const std::string said = "stats file cannot be made in " + stats_log_settings().folder +
                             " - There is not enough space on the disk.";
    EXPECT_NE(full.find("] " + said), std::string::npos) << full;
    EXPECT_EQ(full.find("cannot be made"), full.rfind("cannot be made")) << full;
    EXPECT_NE(tap.text().find("info " + said), std::string::npos) << tap.text();
    EXPECT_EQ(count_in(tap.text(), "cannot be made"), 1u) << tap.text();
    EXPECT_TRUE(tlogs_in(stats_log_settings().folder).empty());  // nothing half made left behind
    fs.free_space();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(stats_log_open());
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("cannot be made"), std::string::npos);
    ASSERT_TRUE(stats_log_close(0, stats_reason_stop));
  }, why);
  if (!ran) GTEST_SKIP() << why;
}
