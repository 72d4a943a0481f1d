#include "platform/errors.h"
#include "platform/logon.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(LocalLogon, LooksUpAccountsAndRefusesUnknownOnes) {
  account_identity id;
  ASSERT_EQ(lookup_local_account("root", id), 0u);
  EXPECT_EQ(id.uid, 0u);
  EXPECT_EQ(id.name, "root");
  EXPECT_FALSE(id.home.empty());
  EXPECT_FALSE(id.groups.empty());
  EXPECT_EQ(lookup_local_account("no-such-account-kx", id), ERROR_LOGON_FAILURE);
  EXPECT_EQ(lookup_local_account("", id), ERROR_LOGON_FAILURE);
}

// PAM asks for a delay of about two seconds after each failed check it makes; none is slept.
TEST(LocalLogon, WrongPasswordsAndUnknownAccountsFailTheSameWayWithoutDelay) {
  const uint64_t spared = local_logon_delays_spared();
  EXPECT_EQ(check_local_password("no-such-account-kx", "secret"), ERROR_LOGON_FAILURE);
  EXPECT_EQ(check_local_password("root", "certainly-not-the-password-kx"), ERROR_LOGON_FAILURE);
  EXPECT_EQ(local_logon_delays_spared() - spared, 2u) << "each check PAM failed asks a delay, and it was not slept";
  // These two never reach PAM.
  EXPECT_EQ(check_local_password("root", nullptr), ERROR_LOGON_FAILURE);
  EXPECT_EQ(check_local_password("", "x"), ERROR_LOGON_FAILURE);
  EXPECT_EQ(local_logon_delays_spared() - spared, 2u);
}

TEST(LocalLogon, ComputerNameHasNoDomainPart) {
  std::string name = computer_name();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('.'), std::string::npos);
}
