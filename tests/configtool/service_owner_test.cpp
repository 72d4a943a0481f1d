// What the tools create below the installation belongs to the service's account: the machine keys
// (created when missing, 0600 in 0700, given to the account; existing ones left alone) and files
// given away by name.
#include "configtool/service_owner.h"
#include "harness/temp_folder.h"
#include "platform/machine_keys.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

// The ids start at 1, so the first 0 read back for a LocalSystem spelling was written by the call
// and is not a leftover. The empty name and the lower-case form count as LocalSystem too.
TEST(ServiceOwner, AccountsMapToLocalUsers) {
  uid_t uid = 1;
  gid_t gid = 1;
  for (const char* a : {"", "LocalSystem", "localsystem"}) {
    ASSERT_TRUE(kxconfig::service_account_ids(a, uid, gid)) << a;
    EXPECT_EQ(uid, 0u);
  }
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // A computer part before the backslash or a domain after the @ does not change the result: all
  // four forms give the uid that getpwnam reports for nobody.
  for (const char* a : {"nobody", ".\\nobody", "HOST\\nobody", "nobody@corp.example"}) {
    ASSERT_TRUE(kxconfig::service_account_ids(a, uid, gid)) << a;
    EXPECT_EQ(uid, nobody->pw_uid) << a;
  }
  // An unknown name has to fail, not fall back to uid 0.
  EXPECT_FALSE(kxconfig::service_account_ids("no-such-account-here", uid, gid));
}

TEST(ServiceOwner, MachineKeysAreMadeForTheServiceAccountOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  kx_test::temp_folder dir;
  const std::string keys = dir.path + "/keys";
  // ensure_machine_keys takes only an account, so the folder it fills is set beforehand.
  platform::set_keys_folder(keys);
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_TRUE(kxconfig::ensure_machine_keys("nobody"));
  struct stat st{};
  for (const char* name : {"/kxcredentials", "/kxcookies"}) {
    ASSERT_EQ(::stat((keys + name).c_str(), &st), 0) << name;
    // st_mode also carries the file type bits; the mask leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_size, 64);
  }
  ASSERT_EQ(::stat(keys.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  // A second start (as for LocalSystem) leaves the existing keys to their account.
  std::ifstream before(keys + "/kxcookies", std::ios::binary);
  // The bytes are copied before the second call, so the comparison below also catches a key
  // rewritten in place under the same owner.
  const std::string bytes((std::istreambuf_iterator<char>(before)), {});
  ASSERT_TRUE(kxconfig::ensure_machine_keys("LocalSystem"));
  ASSERT_EQ(::stat((keys + "/kxcookies").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  std::ifstream after(keys + "/kxcookies", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), bytes);
  // The folder setting outlives this test, while the temporary folder does not.
  platform::set_keys_folder(".\\keys");
}

TEST(ServiceOwner, FilesAreGivenToTheAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  kx_test::temp_folder dir;
  const std::string file = dir.path + "/config.xml";
  // The unnamed stream closes at the end of the statement, so the content is on file before the
  // owner changes.
  std::ofstream(file) << "<config/>";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_TRUE(kxconfig::give_to_service_account(file, "nobody"));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_FALSE(kxconfig::give_to_service_account(file, "no-such-account-here"));
  // The file is nobody's at this point, so uid 0 afterwards proves a real change back.
  ASSERT_TRUE(kxconfig::give_to_service_account(file, "LocalSystem"));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
