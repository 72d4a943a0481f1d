// Lines clients repeat: the first of an address and condition at once, the repeats summed once per
// interval on a clock the test moves, a bounded table whose oldest pairs go with their counts
// written, and the cookie decryption's lines counted by the client of the scope only.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/client_log.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/secret.h"
#include "harness/log_tap.h"

namespace {

std::atomic<int64_t> g_now{1'000'000};
int64_t test_clock() { return g_now.load(); }

class ClientLog : public ::testing::Test {
 protected:
  void SetUp() override {
    client_log_set_clock(test_clock);
    client_log_set_interval(60);
  }
  void TearDown() override {
    client_log_set_clock(nullptr);
    client_log_set_interval(60);
  }
};

using lines = std::vector<std::string>;

}  // namespace

TEST_F(ClientLog, FirstAtOnceRepeatsSummedPerInterval) {
  kx_test::log_tap log(service_logger());
  // Step by step: what the call answers, the clock's move before it, and what the tick then writes.
  struct Step {
    const char* address;
    const char* condition;
    int64_t advance;
    bool first;
  } steps[] = {
      {"10.0.0.1", "bad", 0, true},
      {"10.0.0.1", "bad", 1, false},
      {"10.0.0.1", "bad", 1, false},
      {"10.0.0.2", "bad", 0, true},    // another address
      {"10.0.0.1", "other", 0, true},  // another condition
      {"10.0.0.1", "bad", 10, false},
  };
  for (const Step& s : steps) {
    g_now += s.advance;
    EXPECT_EQ(client_log_first(s.condition, s.address, client_log_level::info), s.first) << s.address << " " << s.condition;
  }
  g_now += 47;  // 59 s since the first
  client_log_tick();
  EXPECT_EQ(log.take(), lines{});
  g_now += 1;
  client_log_tick();
  EXPECT_TRUE(log.has("[info] bad repeated 3 times from 10.0.0.1 in the last 60 s")) << "at the first's level";
  EXPECT_EQ(log.take(), lines{"bad repeated 3 times from 10.0.0.1 in the last 60 s"});
  // A repeat late in the next interval is summed when that interval ends, at the next occurrence.
  g_now += 30;
  EXPECT_FALSE(client_log_first("bad", "10.0.0.1", client_log_level::info));
  g_now += 40;
  EXPECT_FALSE(client_log_first("bad", "10.0.0.1", client_log_level::info));
  EXPECT_EQ(log.take(), lines{"bad repeated 1 times from 10.0.0.1 in the last 70 s"});
  // A whole interval without a repeat ends the spell: the next one is written whole again.
  g_now += 60;
  client_log_tick();
  EXPECT_EQ(log.take(), lines{"bad repeated 1 times from 10.0.0.1 in the last 60 s"});
  g_now += 60;
  client_log_tick();
  EXPECT_EQ(log.take(), lines{});
  EXPECT_TRUE(client_log_first("bad", "10.0.0.1", client_log_level::info));
  EXPECT_TRUE(client_log_first("other", "10.0.0.1", client_log_level::info));
}

TEST_F(ClientLog, ThousandsOfAddressesStayBoundedAndLoseNoCount) {
  kx_test::log_tap log(service_logger());
  // The first address repeats, then 5,000 others come: it is the one seen longest ago and goes, its
  // count written, so that it is new again when it returns.
  EXPECT_TRUE(client_log_first("bad", "10.0.0.1", client_log_level::error));
  EXPECT_FALSE(client_log_first("bad", "10.0.0.1", client_log_level::error));
  for (int i = 0; i < 5000; ++i)
    EXPECT_TRUE(client_log_first("bad", "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                                 client_log_level::error));
  EXPECT_TRUE(log.has("[error] bad repeated 1 times from 10.0.0.1 in the last 0 s")) << "at the first's level";
  EXPECT_EQ(log.take(), lines{"bad repeated 1 times from 10.0.0.1 in the last 0 s"});
  EXPECT_TRUE(client_log_first("bad", "10.0.0.1", client_log_level::error));
  // The latest ones are still told apart.
  EXPECT_FALSE(client_log_first("bad", "10.1.19.249", client_log_level::error));
}

TEST_F(ClientLog, DecryptionFailuresAreCountedForTheScopesClientOnly) {
  kx_test::log_tap log(service_logger());
  const auto legacy = [] {
    MemQ in, out;
    const unsigned char bytes[] = {1, 0, 0, 0, 0x41};
    in.append(bytes, sizeof bytes);
    return decrypt_cookie_legacy(in, out);
  };
  const std::string line = "DECRYPT: CryptAcquireContext failed with 0x80090016";
  // Outside a request every failure is its own line.
  EXPECT_FALSE(legacy());
  EXPECT_FALSE(legacy());
  EXPECT_EQ(log.take(), (lines{line, line}));
  {
    const client_log_scope scope("10.0.0.5");
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(legacy());
  }
  {
    const client_log_scope scope("10.0.0.6");
    EXPECT_FALSE(legacy());
  }
  EXPECT_EQ(log.take(), (lines{line, line}));
  g_now += 60;
  client_log_tick();
  EXPECT_EQ(log.take(), lines{"DECRYPT: CryptAcquireContext failed repeated 9 times from 10.0.0.5 in the last 60 s"});
  EXPECT_FALSE(legacy());
  EXPECT_EQ(log.take(), lines{line});
}
