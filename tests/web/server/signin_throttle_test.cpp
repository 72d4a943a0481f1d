// The shared sign-in throttle on the login clock: the delay that grows with an address's failures up
// to its cap, the account's hold for addresses it never signed in from, what a success clears, and
// the known addresses' file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "harness/temp_folder.h"

#include "web/server/digest_nonce.h"
#include "web/server/signin_throttle.h"

namespace {

std::atomic<int64_t> clock_now{1'000'000};
int64_t test_clock() { return clock_now.load(); }

class SigninThrottle : public ::testing::Test {
 protected:
  void SetUp() override {
    digest_nonce_set_clock(test_clock);
    signin_throttle_clear();
  }
  void TearDown() override {
    signin_throttle_clear();
    digest_nonce_set_clock(nullptr);
  }
};

}  // namespace

TEST_F(SigninThrottle, AnAddressWaitsLongerWithEveryFailureUpToTheCap) {
  // The wait after the n-th failure of one address (against accounts that never reach their limit).
  const struct {
    uint32_t failures;
    int64_t wait;
  } table[] = {{1, 0}, {2, 0}, {3, 11}, {4, 21}, {5, 41}, {6, 81}, {7, 161}, {8, 321}, {9, 641}, {10, 901}, {14, 901}};
  uint32_t done = 0;
  for (const auto& row : table) {
    for (; done < row.failures; ++done) signin_failed("user" + std::to_string(done), "10.0.0.1");
    EXPECT_EQ(signin_wait("", "10.0.0.1"), row.wait) << row.failures;
  }
  EXPECT_EQ(signin_address_failures("10.0.0.1"), 14u);
  // Another address is not held back, nor the accounts tried.
  EXPECT_TRUE(signin_allowed("user1", "10.0.0.2"));
  // An hour without failures forgets the address; a failure then counts from one again.
  clock_now += signin_forget_after_s + signin_longest_delay_s + 1;
  EXPECT_TRUE(signin_allowed("", "10.0.0.1"));
  signin_failed("x", "10.0.0.1");
  EXPECT_EQ(signin_address_failures("10.0.0.1"), 1u);
}

TEST_F(SigninThrottle, AnAttackedAccountStaysOpenToWhereItsOwnerSignedInFrom) {
  signin_succeeded("Pat", "10.0.1.1");  // the owner's address
  // Five failures from five addresses: none of them reaches its own limit.
  for (int i = 0; i < 5; ++i) signin_failed(i % 2 ? "PAT" : "pat", "10.0.2." + std::to_string(i));
  EXPECT_EQ(signin_account_failures("Pat"), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(signin_address_failures("10.0.2." + std::to_string(i)), 1u);
  EXPECT_EQ(signin_wait("Pat", "10.0.3.1"), 11);  // a new address waits
  EXPECT_EQ(signin_wait("Pat", "10.0.2.0"), 11);
  EXPECT_TRUE(signin_allowed("Pat", "10.0.1.1"));  // the owner's does not
  EXPECT_TRUE(signin_allowed("Admin", "10.0.3.1"));  // nor another account
  // The next failure doubles the account's hold.
  signin_failed("Pat", "10.0.2.9");
  EXPECT_EQ(signin_wait("Pat", "10.0.3.1"), 21);
  // The owner mistypes once, then signs in: that failure is taken back, the others' stay, and so
  // does the hold of the addresses they came from.
  signin_failed("Pat", "10.0.1.1");
  EXPECT_EQ(signin_account_failures("Pat"), 7u);
  signin_succeeded("Pat", "10.0.1.1");
  EXPECT_EQ(signin_account_failures("Pat"), 6u);
  EXPECT_GT(signin_wait("Pat", "10.0.3.1"), 0);
  EXPECT_TRUE(signin_allowed("Pat", "10.0.1.1"));
  EXPECT_EQ(signin_address_failures("10.0.1.1"), 0u);
  // An hour after the last failure the account's count starts again.
  clock_now += signin_forget_after_s + 1;
  signin_succeeded("Pat", "10.0.1.1");
  signin_failed("Pat", "10.0.2.0");
  EXPECT_EQ(signin_account_failures("Pat"), 1u);
}

// Where the owner signed in from is not forgotten: not after hours without a sign-in, nor when
// failures for made-up accounts fill the counts and sweep them.
TEST_F(SigninThrottle, TheOwnersAddressOutlastsTimeAndAFloodOfMadeUpAccounts) {
  signin_succeeded("Pat", "10.0.1.1");
  clock_now += 3 * signin_forget_after_s;
  for (int i = 0; i < 20000; ++i) signin_failed("nobody" + std::to_string(i), "10.0.4." + std::to_string(i % 250));
  for (int i = 0; i < 6; ++i) signin_failed("Pat", "10.0.2." + std::to_string(i));
  EXPECT_GT(signin_wait("Pat", "10.0.3.1"), 0);
  EXPECT_TRUE(signin_allowed("Pat", "10.0.1.1"));
}

TEST_F(SigninThrottle, AnOwnerPollingBesideEightAttackersGivesThemNoFreshCounts) {
  // The owner's client signs in every 5 s; eight addresses each try a password whenever they may,
  // second by second, for 90 s.
  const int64_t start = clock_now;
  int guesses = 0, owner_held = 0;
  for (int64_t t = 0; t < 90; ++t) {
    clock_now = start + t;
    if (t % 5 == 0) {
      if (!signin_allowed("admin", "10.9.0.1")) ++owner_held;
      signin_succeeded("admin", "10.9.0.1");
    }
    for (int a = 0; a < 8; ++a) {
      const std::string ip = "10.8.0." + std::to_string(a + 1);
      if (!signin_allowed("admin", ip)) continue;
      ++guesses;
      signin_failed("admin", ip);
    }
  }
  // The design's figure: the account's free tries, then one after each hold as it doubles.
  int designed = int(signin_account_limit);
  for (int64_t hold = signin_first_delay_s, at = 0; at + hold < 90; at += hold, hold *= 2) ++designed;
  std::printf("passwords checked in 90 s from 8 addresses beside a polling owner: %d (designed at most %d)\n",
              guesses, designed);
  EXPECT_LE(guesses, designed);
  EXPECT_EQ(owner_held, 0) << "the owner is never held back";
}

TEST_F(SigninThrottle, ALockedAddressLocksNoAccountForOtherAddresses) {
  for (int i = 0; i < 3; ++i) signin_failed("Pat", "10.0.4.1");
  EXPECT_FALSE(signin_allowed("Pat", "10.0.4.1"));
  EXPECT_FALSE(signin_allowed("Other", "10.0.4.1"));  // the address waits for every account
  EXPECT_TRUE(signin_allowed("Pat", "10.0.4.2"));
  // Its hold ends after its time (its last second included).
  clock_now += 10;
  EXPECT_FALSE(signin_allowed("", "10.0.4.1"));
  clock_now += 1;
  EXPECT_TRUE(signin_allowed("", "10.0.4.1"));
  // A success from it clears it.
  signin_succeeded("Pat", "10.0.4.1");
  EXPECT_EQ(signin_address_failures("10.0.4.1"), 0u);
}

// The known addresses outlive a restart through their file: the next start's tables read it back, so
// an account attacked right after it still lets its owner's address in (and only that one). Lines
// the file cannot mean are passed over; without the file the owner waits like anybody else.
TEST_F(SigninThrottle, KnownAddressesOutliveARestart) {
  kx_test::temp_folder dir;
  const std::string path = dir.path + "/signin_addresses";
  const auto attack = [](const char* account) {
    for (int i = 0; i < 8; ++i) signin_failed(account, "10.9.0." + std::to_string(i + 1));
  };
  signin_throttle_keep_in(path);
  signin_succeeded("Admin", "10.0.0.1");
  signin_succeeded("admin", "10.0.0.1");  // known already: nothing new to write
  signin_succeeded("Pat", "10.0.0.3");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(text.str() == "admin\t10.0.0.1\npat\t10.0.0.3\n" || text.str() == "pat\t10.0.0.3\nadmin\t10.0.0.1\n")
      << text.str();

  signin_throttle_clear();  // the restart
  std::ofstream(path, std::ios::app) << "\tno account\nno address\t\nno tab at all\n";
  signin_throttle_keep_in(path);
  attack("admin");
  attack("Pat");
  EXPECT_EQ(signin_wait("admin", "10.0.0.1"), 0);
  EXPECT_GT(signin_wait("admin", "10.0.0.2"), 0);
  EXPECT_EQ(signin_wait("pat", "10.0.0.3"), 0);
  EXPECT_GT(signin_wait("pat", "10.0.0.1"), 0) << "another account's address is not this one's";

  signin_throttle_clear();  // a start without the file
  attack("admin");
  EXPECT_GT(signin_wait("admin", "10.0.0.1"), 0);
}
