// The status text of a monitor's result set (result, figures, value lists, units, averages) and the
// resource metric values read by name.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/memq.h"
#include "config/monitor_obj.h"
#include "config/result_text.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/threshold_history.h"

namespace {

uint32_t fake_now = 3000000;
uint32_t fake_clock() { return fake_now; }

using pairs = std::vector<std::pair<int32_t, double>>;

monitor_result_buffer set_of(const pairs& p) {
  monitor_result_buffer r;
  for (const auto& [metric, value] : p) r.append(metric, value);
  return r;
}

// A settings tree with "nv/thold/<name>" values.
xml_ptr thold_tree(std::initializer_list<std::pair<const char*, const char*>> values) {
  xml_ptr t(xml_new());
  for (const auto& [name, value] : values) xml_set_value_at_path(t.get(), (std::string("nv/thold/") + name).c_str(), value);
  return t;
}

config_ref monitor_of(uint32_t type_id, int64_t id = 88001) {
  return config_ref(new kx6_monitor_obj(id, type_id, nullptr, false));
}
kx6_monitor_obj& as_monitor(const config_ref& r) { return *static_cast<kx6_monitor_obj*>(r.get()); }

std::string status(uint32_t type_id, const pairs& p, const xml_obj* tree = nullptr) {
  config_ref m = monitor_of(type_id);
  MemQ out;
  monitor_status_text(out, as_monitor(m), tree, set_of(p));
  return out.to_string();
}

struct MonitorStatus : ::testing::Test {
  void SetUp() override {
    fake_now = 3000000;
    kx6_monitor_obj::set_clock(fake_clock);
    threshold_history_clear();
  }
  void TearDown() override {
    kx6_monitor_obj::set_clock(nullptr);
    threshold_history_clear();
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, nullptr);
  }
  // Installs a server settings record whose "units/bandwidth/metric" is `unit`.
  static void site_bandwidth_unit(const char* unit) {
    config_ref site(new kx6_sitesettings_obj(1));
    xml_ptr t(xml_new());
    xml_set_value_at_path(t.get(), "units/bandwidth/metric", unit);
    ASSERT_TRUE(site->attach_tree(t.release(), true));
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, site.get());
  }
};

TEST_F(MonitorStatus, ResultCodeAndRoundTrip) {
  const std::string ok = monitor_result_text(0);
  // The round-trip time is cut, not rounded.
  EXPECT_EQ(status(16, {{0, 1}, {1, 0}, {2, 12.7}}), ok + "; rtt: 12ms");
  // Outside 0..399 the code shows in hexadecimal, negative codes as unsigned.
  EXPECT_EQ(status(16, {{1, 1000}}), "System errorcode=0x3e8");
  EXPECT_EQ(status(16, {{1, 4294967295.0}}), "System errorcode=0xffffffff");
  EXPECT_EQ(status(16, {{1, 400}}), "System errorcode=0x190");
  EXPECT_EQ(status(16, {{1, 399}}), monitor_result_text(399));
  // No result code: no result piece, the figures start the text.
  EXPECT_EQ(status(16, {{2, 5}}), "rtt: 5ms");
  EXPECT_EQ(status(16, {}), "");
}

TEST_F(MonitorStatus, OperatingSystemErrorReplacesTheResultText) {
  // The message loses its final "."; the code itself also shows among the figures.
  EXPECT_EQ(status(16, {{1, 7}, {9, 5}}), "Access is denied; oserror: 0x5");
  // A full code without a message is tried again with its lower 24 bits.
  EXPECT_EQ(status(16, {{1, 7}, {9, double(0x7F000005)}}), "Access is denied; oserror: 0x7f000005");
  // No message at all: the result code decides.
  EXPECT_EQ(status(16, {{1, 7}, {9, double(0x7FFFFFF0)}}), std::string(monitor_result_text(7)) + "; oserror: 0x7ffffff0");
  EXPECT_EQ(status(16, {{1, 1000}, {9, double(0x7FFFFFF0)}}), "System errorcode=0x3e8; oserror: 0x7ffffff0");
  // Without metric 1 the operating-system code writes only its figure.
  EXPECT_EQ(status(16, {{9, 5}}), "oserror: 0x5");
}

TEST_F(MonitorStatus, ValueListPlacement) {
  const std::string ok = monitor_result_text(0);
  EXPECT_EQ(status(0, {{1, 0}, {85, 1}, {85, 2}}), ok + "; Values:1.00; 2.00; ");
  // Nothing before the values: no header, and a later figure is still separated.
  EXPECT_EQ(status(0, {{85, 1}, {85, 2}}), "1.00; 2.00; ");
  EXPECT_EQ(status(0, {{85, 1.5}, {3, 4}}), "1.50; ; hops: 4");
  // The header follows the round-trip time, wherever the values stand in the set.
  EXPECT_EQ(status(0, {{3, 2}, {85, 7}, {1, 0}, {2, 9}}), ok + "; rtt: 9ms; Values:; hops: 2" + "7.00; ");
}

TEST_F(MonitorStatus, FigurePieces) {
  struct row {
    pairs set;
    const char* text;
  };
  const row rows[] = {
      {{{3, 14.9}}, "hops: 14"},
      {{{4, 404}}, "http: 404"},
      {{{5, 220}}, "telnet: 220"},
      {{{10, -1}}, "return: 4294967295"},
      {{{14, 3}, {15, 1}, {16, 20}, {17, 2}, {18, 0}}, "rows dl: 3; broken link: 1; links: 20; skipped: 2; blocked: 0"},
      {{{19, 12.346}, {20, 99.999}}, "avail: 12.35%; usage: 100.00%"},
      {{{24, 50}, {25, 75.5}, {64, 40}}, "avail: 50.00%; capacity: 75.50%; humidity: 40.00%"},
      {{{12, 5.0}}, "value: 5"},
      {{{12, 5.25}}, "value: 5.2500"},
      {{{12, -3.0}}, "value: -3"},
      {{{13, 0.00004}}, "delta: 0"},
      {{{13, 0.5}}, "delta: 0.5000"},
      {{{82, -3.9}}, "expire in -3 days"},
      {{{82, 30}}, "expire in 30 days"},
      {{{86, 1}}, "content processed: Ok"},
      {{{86, 0.9}}, "content processed: Failed"},
      {{{310, 1}, {316, 1}, {323, 1}}, "Low Paper; Service Requested; Overdue Prevent Maint"},
      {{{7, 1}, {99, 2}, {324, 1}, {999, 1}, {1013, 1}}, ""},
      // Sizes through the unit formatter: leading zero units drop out, the last always shows.
      {{{8, 1536}}, "size: 1.50 KB"},
      {{{8, 3.0 * 1073741824 + 5 * 1048576 + 512}}, "size: 3 GB, 5 MB, 0.50 KB"},
      {{{55, 2097152.9}, {56, 0}}, "in: 2 MB, 0.00 KB; out: 0.00 KB"},
      {{{11, 10240}}, "space: 10 GB, 0.00 MB"},
      {{{11, 512.75}}, "space: 512.00 MB"},
      {{{23, 1536.5}}, "avail: 1 GB, 512.50 MB"},
      {{{23, 100.25}}, "avail: 100.25 MB"},
      // Host figures: reals with two decimals, whole figures cut to signed 32 bits.
      {{{1000, 2394.5}, {1001, 12.346}, {1002, 8.9}}, "cpu total capacity: 2394.50MHz; cpu usage: 12.35%; cpu core count: 8"},
      {{{1003, 10}, {1004, 11}, {1005, 12}, {1006, -13}}, "disk read: 10kB/sec; disk write: 11kB/sec; net bytes rx: 12kB/sec; net bytes tx: -13kB/sec"},
      {{{1007, 1.5}, {1008, 64}, {1009, 2.25}}, "mem consumed: 1.50GB; mem total capacity: 64.00GB; mem usage: 2.25%"},
      {{{1010, 400}, {1011, 3}, {1012, 4294967295.0}}, "uptime: 400days; running VMs: 3; configured VMs: -1"},
      // Values with no whole form cut to 0 instead of failing.
      {{{3, NAN}, {4, 1e300}, {8, -5}}, "hops: 0; http: 0; size: 0.00 KB"},
  };
  for (const row& r : rows) EXPECT_EQ(status(0, r.set), r.text) << r.text;
}

TEST_F(MonitorStatus, TemperatureFollowsTheThresholdUnit) {
  const pairs set = {{62, 21.5}, {63, 70.7}};
  EXPECT_EQ(status(39, set), "temperature: 21.50C");
  EXPECT_EQ(status(39, set, thold_tree({{"metric", "c"}}).get()), "temperature: 21.50C");
  EXPECT_EQ(status(39, set, thold_tree({{"metric", "F"}}).get()), "temperature: 70.70F");
  EXPECT_EQ(status(39, set, thold_tree({{"metric", "f"}}).get()), "temperature: 70.70F");
  EXPECT_EQ(status(39, set, thold_tree({{"metric", "K"}}).get()), "");
}

TEST_F(MonitorStatus, BandwidthUnits) {
  const pairs set = {{6, 100}, {57, 10}, {83, 1}, {84, 2}};
  const std::string kilobits = "kb/s: 819.20; ttl kb/s: 81.92; in kb/s: 8.19; out kb/s: 16.38";
  const std::string kilobytes = "KB/s: 100.00; ttl KB/s: 10.00; in KB/s: 1.00; out KB/s: 2.00";
  // No server settings record: kilobits.
  EXPECT_EQ(status(6, set), kilobits);
  site_bandwidth_unit("kilobytes");
  EXPECT_EQ(status(6, set), kilobytes);
  // The server setting must say exactly "kilobytes".
  site_bandwidth_unit("Kilobytes");
  EXPECT_EQ(status(6, set), kilobits);
  // Bandwidth and network speed monitors follow their own threshold unit, without case.
  site_bandwidth_unit("kilobytes");
  EXPECT_EQ(status(37, set), kilobits);
  EXPECT_EQ(status(12, set, thold_tree({{"metric", "KILOBYTES"}}).get()), kilobytes);
  EXPECT_EQ(status(37, set, thold_tree({{"metric", "kilobits"}}).get()), kilobits);
}

// Samples of one threshold set, each holding its value for 60 seconds up to fake_now.
void record_samples(int64_t id, uint32_t code, std::initializer_list<double> values) {
  std::lock_guard<std::mutex> g(threshold_lock());
  threshold_history* h = threshold_history_find(id, true, code);
  uint32_t t = fake_now - 60 * static_cast<uint32_t>(values.size());
  for (double v : values) {
    h->samples.push_back({v, t, 60, code});
    t += 60;
  }
}

TEST_F(MonitorStatus, RunningAverages) {
  const int64_t id = 88001;
  // CPU: the average of the span follows the figures.
  xml_ptr cpu = thold_tree({{"avgspan", "600"}, {"avgmax", "90"}, {"lvmax", "95"}});
  EXPECT_EQ(status(36, {{20, 50}}, cpu.get()), "usage: 50.00%");  // no history yet
  record_samples(id, 0x00080001u, {10, 30});
  EXPECT_EQ(status(36, {{20, 50}}, cpu.get()), "usage: 50.00%; usage-avg: 20.00%");
  // Incomplete threshold settings: no average.
  EXPECT_EQ(status(36, {{20, 50}}, thold_tree({{"avgspan", "600"}}).get()), "usage: 50.00%");

  // Memory: a percentage threshold, then one in megabytes.
  threshold_history_clear();
  record_samples(id, 0x00040001u, {40, 60});
  xml_ptr mem = thold_tree({{"avgspan", "600"}, {"avgmin", "10"}, {"lvmin", "5"}, {"metric", "%"}});
  EXPECT_EQ(status(35, {{24, 50}}, mem.get()), "avail: 50.00%; avail-avg: 50.00%");
  threshold_history_clear();
  record_samples(id, 0x00030407u, {2048, 1024});
  xml_ptr mem_mb = thold_tree({{"avgspan", "600"}, {"avgmin", "10"}, {"lvmin", "5"}, {"metric", "mb"}});
  EXPECT_EQ(status(35, {}, mem_mb.get()), "avail-avg: 1 GB, 512.00 MB");

  // Bandwidth: total, in and out, each where its set has samples.
  threshold_history_clear();
  record_samples(id, 0x00161002u, {100});
  record_samples(id, 0x000B1002u, {10});
  xml_ptr bw = thold_tree({{"avgspan", "600"}, {"avgmax", "1"}, {"lvmax", "1"}, {"avgspanin", "600"},
                           {"avgmaxin", "1"}, {"lvmaxin", "1"}, {"avgspanout", "600"}, {"avgmaxout", "1"},
                           {"lvmaxout", "1"}, {"metric", "kilobits"}});
  EXPECT_EQ(status(37, {{1, 0}}, bw.get()),
            std::string(monitor_result_text(0)) + "; ttl kb/s-avg: 819.20; out kb/s-avg: 81.92");
  xml_set_value_at_path(bw.get(), "nv/thold/metric", "kilobytes");
  EXPECT_EQ(status(37, {}, bw.get()), "ttl KB/s-avg: 100.00; out KB/s-avg: 10.00");
  // Other types have no averages even with a history.
  EXPECT_EQ(status(16, {}, bw.get()), "");
}

TEST_F(MonitorStatus, StatusPropertyUsesTheRecordsResults) {
  config_ref m = monitor_of(16);
  as_monitor(m).set_results(set_of({{0, 1}, {1, 0}, {2, 3}}));
  sz_ptr text;
  ASSERT_TRUE(m->get_property(".mon.status", text));
  EXPECT_EQ(std::string(text.get()), std::string(monitor_result_text(0)) + "; rtt: 3ms");
}

TEST(MetricKind, Names) {
  const char* names[] = {"memavail", "memavail_p", "memused_p", "memused", "memsize", "driveavail", "driveavail_p",
                         "driveused_p", "driveused", "drivesize", "rtt", "cpuload", "humidity", "temp",
                         "avail", "bw_ttl", "bat_p", "xfer_speed", "ping", "bw_in", "bw_out"};
  for (int i = 0; i < 21; ++i) EXPECT_EQ(metric_kind_from_name(names[i]), i) << names[i];
  EXPECT_EQ(metric_kind_from_name("MemAvail_P"), 1);
  EXPECT_EQ(metric_kind_from_name(nullptr), -1);
  EXPECT_EQ(metric_kind_from_name(""), -1);
  EXPECT_EQ(metric_kind_from_name("memavail "), -1);
}

struct metric_answer {
  bool found;
  bool applicable;
  double value;
};

metric_answer metric(uint32_t type_id, const pairs& p, const char* name) {
  config_ref m = monitor_of(type_id);
  as_monitor(m).set_results(set_of(p));
  metric_answer a{};
  a.value = -1;
  a.found = as_monitor(m).metric_value(metric_kind_from_name(name), a.value, a.applicable);
  return a;
}

TEST_F(MonitorStatus, MetricValues) {
  struct row {
    uint32_t type;
    pairs set;
    const char* name;
    metric_answer want;
  };
  const pairs memory = {{23, 512}, {24, 25}};
  const pairs drive = {{11, 300}, {19, 75}};
  const row rows[] = {
      {35, memory, "memavail", {true, true, 512}},
      {35, memory, "memavail_p", {true, true, 25}},
      {35, memory, "memused_p", {true, true, 75}},
      {35, memory, "memused", {true, true, 1536}},
      {35, memory, "memsize", {true, true, 2048}},
      {35, {{23, 512}, {24, 150}}, "memused_p", {true, true, 0}},  // free percentage clamped
      {35, {{23, 512}, {24, 150}}, "memsize", {true, true, 512}},
      // 0 % free: the size is unknown, not infinite.
      {35, {{23, 512}, {24, 0}}, "memsize", {false, true, 0}},
      {35, {{23, 512}, {24, -5}}, "memused", {false, true, 0}},
      {35, {{23, 512}}, "memsize", {false, true, 0}},
      {35, {}, "memavail", {false, true, 0}},
      {200, drive, "driveavail", {true, true, 300}},
      {200, drive, "driveavail_p", {true, true, 75}},
      {200, drive, "driveused_p", {true, true, 25}},
      {200, drive, "driveused", {true, true, 100}},
      {200, drive, "drivesize", {true, true, 400}},
      {200, {{11, 300}, {19, 0}}, "drivesize", {false, true, 0}},
      {16, {{2, 7}}, "rtt", {true, true, 7}},
      {34, {{2, 7}}, "rtt", {false, false, 0}},
      {16, {{2, 7}}, "ping", {true, true, 7}},
      {0, {{2, 7}}, "ping", {false, false, 0}},
      {36, {{20, 33}}, "cpuload", {true, true, 33}},
      {35, {{20, 33}}, "cpuload", {false, false, 0}},
      {40, {{64, 45}}, "humidity", {true, true, 45}},
      {39, {{62, 20}}, "temp", {true, true, 20}},
      {37, {{57, 5}, {83, 6}, {84, 7}}, "bw_ttl", {true, true, 5}},
      {37, {{57, 5}, {83, 6}, {84, 7}}, "bw_in", {true, true, 6}},
      {37, {{57, 5}, {83, 6}, {84, 7}}, "bw_out", {true, true, 7}},
      {12, {{57, 5}}, "bw_ttl", {false, false, 0}},
      {38, {{25, 80}}, "bat_p", {true, true, 80}},
      {27, {{6, 123}}, "xfer_speed", {true, true, 123}},
      {12, {{6, 123}}, "xfer_speed", {true, true, 123}},
      {7, {{6, 123}}, "xfer_speed", {false, false, 0}},
      {35, memory, "nonsense", {false, false, 0}},
  };
  for (const row& r : rows) {
    const metric_answer a = metric(r.type, r.set, r.name);
    EXPECT_EQ(a.found, r.want.found) << r.type << " " << r.name;
    EXPECT_EQ(a.applicable, r.want.applicable) << r.type << " " << r.name;
    EXPECT_DOUBLE_EQ(a.value, r.want.value) << r.type << " " << r.name;
  }
}

TEST_F(MonitorStatus, AvailabilityMetric) {
  config_ref m = monitor_of(16);
  kx6_monitor_obj& mon = as_monitor(m);
  double value = -1;
  bool applicable = false;
  // No time covered yet.
  EXPECT_FALSE(mon.metric_value(metric_kind_from_name("avail"), value, applicable));
  EXPECT_TRUE(applicable);
  EXPECT_EQ(value, 0.0);
  // A passed result standing for 300 s, then a failed one for 100 s: three quarters, as a ratio.
  monitor_state_snapshot snap;
  mon.change_state_from_test(true, true, fake_now, 300, snap);
  fake_now += 300;
  mon.change_state_from_test(false, true, fake_now, 100, snap);
  fake_now += 100;
  ASSERT_TRUE(mon.metric_value(metric_kind_from_name("avail"), value, applicable));
  EXPECT_TRUE(applicable);
  EXPECT_DOUBLE_EQ(value, 0.75);
}

}  // namespace
