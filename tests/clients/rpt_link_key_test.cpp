// The report link key belongs to its installation folder: a copy of the folder (keys included)
// makes a key of its own at its first use, the original keeps its key, and a key made before the
// folder was marked is kept.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "clients/rpt_link_proof.h"
#include "harness/temp_folder.h"
#include "platform/machine_keys.h"

namespace {

class RptLinkKey : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    old_keys_ = platform::keys_folder();
    std::filesystem::create_directories(original_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    platform::set_keys_folder(old_keys_);
  }
  // The link key as the programs of the folder see it (the folder is made the current one).
  std::string key_in(const std::string& folder) {
    std::filesystem::current_path(folder);
    platform::set_keys_folder(folder + "/keys");
    std::unique_ptr<platform::machine_key> key;
    std::string why;
    EXPECT_TRUE(rpt_link_open_key(key, why)) << why;
    return key ? std::string(reinterpret_cast<const char*>(key->data()), platform::machine_key::size) : std::string();
  }

  kx_test::temp_folder tmp_;
  const std::string original_ = tmp_.path + "/kx", copy_ = tmp_.path + "/kx2";
  std::filesystem::path old_cwd_;
  std::string old_keys_;
};

}  // namespace

TEST_F(RptLinkKey, ACopiedInstallationMakesAKeyOfItsOwn) {
  const std::string first = key_in(original_);
  ASSERT_EQ(first.size(), platform::machine_key::size);
  EXPECT_EQ(key_in(original_), first);
  std::filesystem::copy(original_, copy_, std::filesystem::copy_options::recursive);
  const std::string copied = key_in(copy_);
  ASSERT_EQ(copied.size(), platform::machine_key::size);
  EXPECT_NE(copied, first);
  EXPECT_EQ(key_in(copy_), copied);  // renewed once, then kept
  EXPECT_EQ(key_in(original_), first);
  // A key made before marks were kept stays the installation's.
  std::filesystem::remove(original_ + "/keys/kxrptlink.home");
  EXPECT_EQ(key_in(original_), first);
  EXPECT_TRUE(std::filesystem::exists(original_ + "/keys/kxrptlink.home"));
  // The configuration tool's step on a copied folder, before any service ran there.
  const std::string third = tmp_.path + "/kx3";
  std::filesystem::copy(original_, third, std::filesystem::copy_options::recursive);
  std::filesystem::current_path(third);
  platform::set_keys_folder(third + "/keys");
  std::string why;
  ASSERT_TRUE(rpt_link_renew_key_of_copy(why)) << why;
  EXPECT_FALSE(std::filesystem::exists(third + "/keys/kxrptlink"));
  EXPECT_NE(key_in(third), first);
}
