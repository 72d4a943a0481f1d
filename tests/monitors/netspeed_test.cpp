#include "monitors/netspeed.h"

#include <gtest/gtest.h>

#include "monitors/probe_table.h"
#include "probe_test_util.h"

using namespace kx_probe_test;

namespace {

// Streams `total` bytes in chunks at about `kbps` kilobytes per second, then closes or stays silent.
class stream_peer {
 public:
  stream_peer(size_t total, double kbps, bool close_after) {
    listen_ = listen_loopback(port_);
    thread_ = std::thread([=, this] {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      const size_t chunk = 4096;
      std::string block(chunk, 'c');
      auto start = std::chrono::steady_clock::now();
      for (size_t sent = 0; sent < total && !stop_;) {
        size_t n = std::min(chunk, total - sent);
        if (::send(c, block.data(), n, MSG_NOSIGNAL) <= 0) break;
        sent += n;
        auto due = start + std::chrono::microseconds(int64_t(double(sent) / 1024.0 / kbps * 1e6));
        std::this_thread::sleep_until(due);
      }
      if (close_after) ::shutdown(c, SHUT_WR);
      char b[256];
      for (int i = 0; i < 1000 && !stop_; ++i) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 10) > 0 && ::read(c, b, sizeof b) <= 0) break;
      }
      ::close(c);
    });
  }
  ~stream_peer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  uint16_t port() const { return port_; }

 private:
  int listen_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

xml_ptr speed_settings(uint16_t port, const char* download, const char* avgmin, const char* unit) {
  return settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(port)}, {"nv/download", download},
                   {"nv/thold/avgmin", avgmin}, {"nv/thold/metric", unit}});
}

TEST(NetspeedProbe, ReportsTheRateOfAControlledStream) {
  stream_peer peer(96 * 1024, 320.0, true);  // 96 KiB at 320 KB/s: 300 ms
  xml_ptr cfg = speed_settings(peer.port(), "96", "100", "KiloBytes");
  monitor_result_buffer r = stale_buffer();
  EXPECT_EQ(probe_for_type(12)(cfg, 10, r), nullptr);
  ASSERT_EQ(r.count, 3u);
  EXPECT_EQ(entries(r).substr(0, 15), "{0,1} {2,t} {6,");
  EXPECT_GE(r.entries[1].value, 250.0);
  EXPECT_NEAR(r.entries[2].value, 96 * 1024 / 1024.0 / (r.entries[1].value / 1000.0), 1e-9);
  EXPECT_GT(r.entries[2].value, 100.0);
  EXPECT_LT(r.entries[2].value, 400.0);
}

TEST(NetspeedProbe, BelowTheMinimumFailsWith117AndKeepsTheRate) {
  stream_peer peer(64 * 1024, 320.0, true);
  // 8000 kilobits per second = 976.5625 KB/s, above what the stream gives.
  xml_ptr cfg = speed_settings(peer.port(), "64", "8000", "kilobits");
  monitor_result_buffer r;
  probe_for_type(12)(cfg, 10, r);
  ASSERT_EQ(r.count, 3u);
  EXPECT_EQ(entries(r).substr(0, 17), "{0,0} {1,117} {6,");
  EXPECT_GT(r.entries[2].value, 100.0);
  EXPECT_LT(r.entries[2].value, 400.0);
}

TEST(NetspeedProbe, ZeroMeansThreeKilobytes) {
  stream_peer peer(3072, 1e6, false);  // exactly 3072 bytes, then silence: reading more would time out
  xml_ptr cfg = speed_settings(peer.port(), "0", "0", "kilobytes");
  monitor_result_buffer r;
  probe_for_type(12)(cfg, 2, r);
  EXPECT_EQ(entries(r).substr(0, 15), "{0,1} {2,t} {6,");
}

TEST(NetspeedProbe, ShortStreamAndSettings) {
  stream_peer peer(2000, 1e6, true);
  xml_ptr cfg = speed_settings(peer.port(), "3", "0", "kilobytes");
  monitor_result_buffer r;
  probe_for_type(12)(cfg, 5, r);
  EXPECT_EQ(entries(r), "{0,0} {1,105}");
  for (const char* missing : {"nv/download", "nv/thold/avgmin", "nv/thold/metric", "nv/port"}) {
    xml_ptr c = speed_settings(1, "3", "1", "kilobytes");
    xml_set_value_at_path(c.get(), missing, "");
    monitor_result_buffer m = stale_buffer();
    probe_for_type(12)(c, 5, m);
    EXPECT_EQ(entries(m), "{0,0} {1,101}") << missing;
  }
}

TEST(NetspeedProbe, RateAndMinimumArithmetic) {
  EXPECT_DOUBLE_EQ(mon_netspeed_minimum("80", "kilobits"), 9.765625);
  EXPECT_DOUBLE_EQ(mon_netspeed_minimum("80", "anything"), 9.765625);
  EXPECT_DOUBLE_EQ(mon_netspeed_minimum("12.5", "KILOBYTES"), 12.5);
  EXPECT_DOUBLE_EQ(mon_netspeed_rate(3072, 0), 3000.0);  // 0 ms counts as 1 ms
  EXPECT_DOUBLE_EQ(mon_netspeed_rate(2048, 1000), 2.0);
}

}  // namespace
