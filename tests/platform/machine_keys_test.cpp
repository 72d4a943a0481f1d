#include "platform/errors.h"
#include "platform/machine_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace platform;

namespace {

std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

class KeysFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kx_keys_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    set_keys_folder(root_ + "\\keys");
  }
  void TearDown() override {
    set_keys_folder(".\\keys");
    std::filesystem::remove_all(root_);
  }
  std::string root_;
};

}  // namespace

TEST_F(KeysFolderTest, CreatesPrivateKeyOnceAndReadsItBack) {
  std::unique_ptr<machine_key> k;
  EXPECT_EQ(open_machine_key("kxcookies", false, k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k, nullptr);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/keys/kxcookies"));

  ASSERT_EQ(open_machine_key("kxcookies", true, k), 0u);
  ASSERT_NE(k, nullptr);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/keys/kxcookies").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 64);
  ASSERT_EQ(stat((root_ + "/keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::unique_ptr<machine_key> again;
  ASSERT_EQ(open_machine_key("kxcookies", false, again), 0u);
  EXPECT_EQ(std::memcmp(k->data(), again->data(), 64), 0);

  std::unique_ptr<machine_key> other;
  ASSERT_EQ(open_machine_key("kxcredentials", true, other), 0u);
  EXPECT_NE(std::memcmp(k->data(), other->data(), 64), 0);
  // Only the key files are left in the folder (no temporary names).
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(root_ + "/keys")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2);
}

TEST_F(KeysFolderTest, AKeyTellsWhetherItsFileWasReplacedOrWritten) {
  std::unique_ptr<machine_key> k;
  ASSERT_EQ(open_machine_key("kxcookies", true, k), 0u);
  EXPECT_TRUE(k->file_unchanged());
  const std::string path = root_ + "/keys/kxcookies";
  // Another key put in its place (a restore writes a new file and renames it over the old).
  const std::string other = root_ + "/keys/restored";
  { std::ofstream(other, std::ios::binary) << std::string(64, 'r'); }
  chmod(other.c_str(), 0600);
  std::filesystem::rename(other, path);
  EXPECT_FALSE(k->file_unchanged());
  std::unique_ptr<machine_key> again;
  ASSERT_EQ(open_machine_key("kxcookies", false, again), 0u);
  EXPECT_TRUE(again->file_unchanged());
  // The same file written over in place, a tick of the file system's clock later (its times are as
  // coarse as the kernel's timer: the write's time is set a second on, as a later tick gives it).
  struct stat read_at {};
  ASSERT_EQ(::stat(path.c_str(), &read_at), 0);
  { std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << 'w'; }
  const timespec later[2] = {{read_at.st_atim.tv_sec + 1, 0}, {read_at.st_mtim.tv_sec + 1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  EXPECT_FALSE(again->file_unchanged());
  // Gone, or never read from a file.
  std::filesystem::remove(path);
  EXPECT_FALSE(again->file_unchanged());
  EXPECT_FALSE(machine_key().file_unchanged());
}

// The check without a system call sees what the stat sees, once the folder's watch has read the
// event: every change to the key file ends it, a change to another file of the folder does not.
TEST_F(KeysFolderTest, AKeyKeptUnderTheFoldersWatchSeesEveryChangeOfItsFile) {
  const std::string path = root_ + "/keys/kxcookies";
  const std::string other = root_ + "/keys/other";
  struct change {
    const char* what;
    void (*make)(const std::string& path, const std::string& other);
    bool file_still_the_same;
  };
  const change changes[] = {
      {"another file of the folder written",
       [](const std::string&, const std::string& o) { std::ofstream(o, std::ios::binary) << "remembered"; }, true},
      {"another key renamed over it",
       [](const std::string& p, const std::string& o) {
         { std::ofstream(o, std::ios::binary) << std::string(64, 'r'); }
         chmod(o.c_str(), 0600);
         std::filesystem::rename(o, p);
       },
       false},
      {"written to (a byte added)",
       [](const std::string& p, const std::string&) { std::ofstream(p, std::ios::binary | std::ios::app) << 'w'; },
       false},
      {"removed", [](const std::string& p, const std::string&) { std::filesystem::remove(p); }, false},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<machine_key> k;
    ASSERT_EQ(open_machine_key("kxcookies", true, k), 0u);
    ASSERT_TRUE(k->file_known_unchanged());
    c.make(path, other);
    if (c.file_still_the_same) {
      // Counted or not yet, the change leads at most to a look at the file, which is the same.
      EXPECT_TRUE(k->file_known_unchanged());
      EXPECT_TRUE(k->file_unchanged());
      continue;
    }
    EXPECT_FALSE(k->file_unchanged());
    // Seen as soon as the watch's thread has read the event: waited for, never assumed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (k->file_known_unchanged() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_FALSE(k->file_known_unchanged());
    // Removed or replaced, the next key comes from a fresh file.
    std::filesystem::remove(path);
  }
}

TEST_F(KeysFolderTest, ConcurrentCreatorsAgreeOnOneKey) {
  std::vector<std::unique_ptr<machine_key>> keys(8);
  std::vector<std::thread> threads;
  for (auto& k : keys) threads.emplace_back([&k] { EXPECT_EQ(open_machine_key("kxcredentials", true, k), 0u); });
  for (auto& t : threads) t.join();
  for (auto& k : keys) {
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(std::memcmp(k->data(), keys[0]->data(), 64), 0);
  }
}

TEST_F(KeysFolderTest, RefusesBadNamesAndBadKeyFiles) {
  std::unique_ptr<machine_key> k;
  for (const char* bad : {"", "../x", "a/b", "a\\b", ".hidden"}) EXPECT_EQ(open_machine_key(bad, true, k), ERROR_INVALID_NAME) << bad;

  ASSERT_EQ(open_machine_key("kxcookies", true, k), 0u);
  std::string path = root_ + "/keys/kxcookies";
  chmod(path.c_str(), 0644);
  EXPECT_EQ(open_machine_key("kxcookies", false, k), ERROR_ACCESS_DENIED);
  EXPECT_EQ(k, nullptr);

  { std::ofstream(path, std::ios::trunc) << "short"; }
  chmod(path.c_str(), 0600);
  EXPECT_EQ(open_machine_key("kxcookies", true, k), ERROR_INVALID_DATA);
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(last_error(), ERROR_INVALID_DATA) << "a failure is also the last error";
}

TEST(XtsCrypt, MatchesIeee1619Vector10) {
  // IEEE 1619-2007 Annex B, vector 10: XTS-AES-256, data unit 0xff, plaintext 00..ff twice.
  auto key = unhex(
      "2718281828459045235360287471352662497757247093699959574966967627"
      "3141592653589793238462643383279502884197169399375105820974944592");
  std::vector<uint8_t> pt(512);
  for (size_t i = 0; i < pt.size(); ++i) pt[i] = static_cast<uint8_t>(i);
  auto ct = unhex(
      "1c3b3a102f770386e4836c99e370cf9bea00803f5e482357a4ae12d414a3e63b"
      "5d31e276f8fe4a8d66b317f9ac683f44680a86ac35adfc3345befecb4bb188fd"
      "5776926c49a3095eb108fd1098baec70aaa66999a72a82f27d848b21d4a741b0"
      "c5cd4d5fff9dac89aeba122961d03a757123e9870f8acf1000020887891429ca"
      "2a3e7a7d7df7b10355165c8b9a6d0a7de8b062c4500dc4cd120c0f7418dae3d0"
      "b5781c34803fa75421c790dfe1de1834f280d7667b327f6c8cd7557e12ac3a0f"
      "93ec05c52e0493ef31a12d3d9260f79a289d6a379bc70c50841473d1a8cc81ec"
      "583e9645e07b8d9670655ba5bbcfecc6dc3966380ad8fecb17b6ba02469a020a"
      "84e18e8f84252070c13e9f1f289be54fbc481457778f616015e1327a02b140f1"
      "505eb309326d68378f8374595c849d84f4c333ec4423885143cb47bd71c5edae"
      "9be69a2ffeceb1bec9de244fbe15992b11b77c040f12bd8f6a975a44a0f90c29"
      "a9abc3d4d893927284c58754cce294529f8614dcd2aba991925fedc4ae74ffac"
      "6e333b93eb4aff0479da9a410e4450e0dd7ae4c6e2910900575da401fc07059f"
      "645e8b7e9bfdef33943054ff84011493c27b3429eaedb4ed5376441a77ed4385"
      "1ad77f16f541dfd269d50d6a5f14fb0aab1cbb4c1550be97f7ab4066193c4caa"
      "773dad38014bd2092fa755c824bb5e54c4f36ffda9fcea70b9c6e693e148c151");
  ASSERT_EQ(key.size(), 64u);
  ASSERT_EQ(ct.size(), 512u);
  std::vector<uint8_t> out(512);
  ASSERT_TRUE(xts_crypt(key.data(), 0xff, pt.data(), out.data(), out.size(), true));
  EXPECT_EQ(out, ct);
  ASSERT_TRUE(xts_crypt(key.data(), 0xff, ct.data(), out.data(), out.size(), false));
  EXPECT_EQ(out, pt);
  // The unit number is the tweak: another unit gives another ciphertext.
  ASSERT_TRUE(xts_crypt(key.data(), 0x100, pt.data(), out.data(), out.size(), true));
  EXPECT_NE(out, ct);
  EXPECT_FALSE(xts_crypt(key.data(), 0, pt.data(), out.data(), 15, true));
}

TEST(CtrStream, MatchesSp80038aCtrAes256AndContinuesAcrossCalls) {
  // NIST SP 800-38A F.5.5 CTR-AES256.Encrypt.
  auto key = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  auto iv = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  auto pt = unhex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  auto ct = unhex(
      "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
      "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
  std::vector<uint8_t> buf = pt;
  ctr_stream s(key.data(), iv.data());
  ASSERT_TRUE(s.ok());
  // Uneven pieces: the stream must not restart per call.
  ASSERT_TRUE(s.apply(buf.data(), 5));
  ASSERT_TRUE(s.apply(buf.data() + 5, 30));
  ASSERT_TRUE(s.apply(buf.data() + 35, buf.size() - 35));
  EXPECT_EQ(buf, ct);
}

TEST(CtrStream, ScramblerStreamDependsOnTheKeyOnly) {
  std::vector<uint8_t> a(100, 0), b(100, 0), c(100, 0);
  ctr_stream(0x1122334455667788ull).apply(a.data(), a.size());
  ctr_stream(0x1122334455667788ull).apply(b.data(), b.size());
  ctr_stream(0x1122334455667789ull).apply(c.data(), c.size());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, std::vector<uint8_t>(100, 0));
}
