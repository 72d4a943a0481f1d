#include "base/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "base/memq.h"
#include "harness/temp_folder.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// Paths in the designed form, as the temporary names are.
std::string slurp(const std::string& path) {
  std::ifstream in(platform::native_path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t entries(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.exists() ? 1 : 0;
  return n;
}

struct FileReplace : ::testing::Test {
  kx_test::temp_folder folder;
  std::string path;
  void SetUp() override {
    ASSERT_FALSE(folder.path.empty());
    path = folder.path + "/r.x";
  }
  // A new file with `text` written and flushed beside `path`.
  file_replace_pending flushed(const std::string& text, bool private_file = false) {
    MemQ bytes;
    bytes.append_str(text.c_str());
    const uint8_t head[] = {'h', ':'};
    file_replace_pending p;
    EXPECT_TRUE(file_replace_write(path, bytes, private_file, head, p));
    EXPECT_GE(p.fd, 0);
    EXPECT_TRUE(file_replace_flush(p));
    EXPECT_EQ(p.fd, -1);
    return p;
  }
};

}  // namespace

// A swap puts the whole new file in place in one step and leaves the old one under the temporary
// name for the caller; without an old file it is a rename.
TEST_F(FileReplace, SwapLeavesTheOldFileUnderTheTemporaryName) {
  std::ofstream(path) << "old";
  file_replace_pending p = flushed("new", true);
  EXPECT_EQ(slurp(p.temp), "h:new");
  EXPECT_EQ(slurp(path), "old") << "nothing current changes before the swap";
  bool old_left = false;
  ASSERT_TRUE(file_replace_swap(p.temp, path, old_left));
  EXPECT_TRUE(old_left);
  EXPECT_EQ(slurp(path), "h:new");
  EXPECT_EQ(slurp(p.temp), "old");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove(platform::native_path(p.temp));

  fs::remove(path);
  p = flushed("first");
  ASSERT_TRUE(file_replace_swap(p.temp, path, old_left));
  EXPECT_FALSE(old_left);
  EXPECT_EQ(slurp(path), "h:first");
  EXPECT_EQ(entries(folder.path), 1u);
}

// What is not a plain file is never swapped away: the rename over it fails as before and the new
// file goes; an abandoned write leaves nothing.
TEST_F(FileReplace, NoSwapWithAFolderAndAbandonRemovesTheNewFile) {
  fs::create_directories(path + "/inside");
  file_replace_pending p = flushed("new");
  bool old_left = true;
  EXPECT_FALSE(file_replace_swap(p.temp, path, old_left));
  EXPECT_FALSE(old_left);
  EXPECT_TRUE(fs::is_directory(path + "/inside"));
  EXPECT_EQ(entries(folder.path), 1u) << "the new file is removed";

  MemQ bytes;
  bytes.append_str("unwanted");
  file_replace_pending q;
  ASSERT_TRUE(file_replace_write(folder.path + "/other.x", bytes, false, {}, q));
  file_replace_abandon(q);
  EXPECT_EQ(q.fd, -1);
  EXPECT_FALSE(fs::exists(platform::native_path(q.temp)));
  EXPECT_EQ(entries(folder.path), 1u);
}

// A swapped-out old file kept as a spare becomes the next new file of the same folder and privacy:
// overwritten from its start and cut to the new bytes, no file made or deleted. Spares of another
// folder or privacy are not taken; a spare nobody takes is deleted after the keep time, and
// drop_spares deletes every one at once.
TEST_F(FileReplace, SparesAreOverwrittenByTheNextWritesOfTheirFolderThenDeleted) {
  kx_test::temp_folder other;
  std::ofstream(path) << "the old record, longer than the new one";
  file_replace_pending p = flushed("new");
  bool old_left = false;
  ASSERT_TRUE(file_replace_swap(p.temp, path, old_left));
  ASSERT_TRUE(old_left);
  const std::string spare = p.temp;
  file_replace_keep_spare(spare, false);
  EXPECT_EQ(entries(folder.path), 2u);

  MemQ bytes;
  bytes.append_str("second");
  const uint8_t head[] = {'h', ':'};
  file_replace_pending elsewhere, private_one, q;
  ASSERT_TRUE(file_replace_write(other.path + "/s.x", bytes, false, head, elsewhere));
  ASSERT_TRUE(file_replace_write(folder.path + "/u.x", bytes, true, head, private_one));
  EXPECT_NE(elsewhere.temp, spare);
  EXPECT_NE(private_one.temp, spare);
  file_replace_abandon(elsewhere);
  file_replace_abandon(private_one);

  ASSERT_TRUE(file_replace_write(folder.path + "/s.x", bytes, false, head, q));
  EXPECT_EQ(q.temp, spare);
  ASSERT_TRUE(file_replace_flush(q));
  EXPECT_EQ(slurp(q.temp), "h:second");
  EXPECT_EQ(entries(folder.path), 2u) << "no new file was made";
  ASSERT_TRUE(file_replace_commit(q.temp, folder.path + "/s.x"));
  EXPECT_EQ(slurp(folder.path + "/s.x"), "h:second");
  EXPECT_EQ(slurp(path), "h:new");

  // Not taken: gone after the keep time (waited for with a generous deadline), or at once.
  file_replace_set_spare_keep(std::chrono::milliseconds(50));
  p = flushed("third");
  ASSERT_TRUE(file_replace_swap(p.temp, path, old_left));
  file_replace_keep_spare(p.temp, false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fs::exists(platform::native_path(p.temp)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(platform::native_path(p.temp)));
  file_replace_set_spare_keep(std::chrono::hours(1));
  p = flushed("fourth");
  ASSERT_TRUE(file_replace_swap(p.temp, path, old_left));
  file_replace_keep_spare(p.temp, false);
  file_replace_drop_spares();
  EXPECT_FALSE(fs::exists(platform::native_path(p.temp)));
  EXPECT_EQ(entries(folder.path), 2u);
  file_replace_set_spare_keep(std::chrono::seconds(10));
}

// A body of more pieces than one gathered write takes reaches the file whole and in order, both as
// a new file and over a longer spare, which is cut to exactly the new bytes.
TEST_F(FileReplace, ABodyOfManyPiecesIsWrittenWholeFreshAndOverALongerSpare) {
  auto text_of = [](size_t size, char seed) {
    std::string t(size, '\0');
    for (size_t i = 0; i < size; ++i) t[i] = static_cast<char>(seed + (i * 7 + i / 4093) % 61);
    return t;
  };
  const uint8_t head[] = {'h', ':'};
  struct round {
    size_t size, spare_size;  // no spare when 0
  };
  const round rounds[] = {{5u << 20, 0}, {5u << 20, 6u << 20}, {1, 3u << 20}};
  for (const auto& [size, spare_size] : rounds) {
    SCOPED_TRACE(std::to_string(size) + " over " + std::to_string(spare_size));
    std::string spare;
    if (spare_size) {
      std::ofstream(path) << text_of(spare_size, 'a');
      file_replace_pending p = flushed("new");
      bool old_left = false;
      ASSERT_TRUE(file_replace_swap(p.temp, path, old_left));
      ASSERT_TRUE(old_left);
      spare = p.temp;
      file_replace_keep_spare(spare, false);
    }
    const std::string text = text_of(size, '0');
    MemQ bytes;
    bytes.append(text);
    size_t pieces = 0;
    bytes.for_each_piece([&](std::span<const char>) { ++pieces; });
    if (size > 1) {
      ASSERT_GT(pieces, 1024u) << "the body must need more than one gathered write";
    }
    file_replace_pending q;
    ASSERT_TRUE(file_replace_write(folder.path + "/big.x", bytes, false, head, q));
    if (spare_size) {
      EXPECT_EQ(q.temp, spare);
    }
    ASSERT_TRUE(file_replace_flush(q));
    ASSERT_TRUE(file_replace_commit(q.temp, folder.path + "/big.x"));
    EXPECT_TRUE(slurp(folder.path + "/big.x") == "h:" + text);
    EXPECT_EQ(fs::file_size(folder.path + "/big.x"), size + 2);
    fs::remove(path);
  }
  file_replace_drop_spares();
}
