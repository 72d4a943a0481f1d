/*
 * Checks the file layer on real files: time conversion, folders, listings, descriptors and path
 * clean-up. Most cases work in a temporary folder made for each test and removed with its content
 * afterwards. Paths mix slashes and backslashes on purpose, as both must reach the same file. A
 * failing call is followed at once by a look at last_error, because a later call may replace the
 * code.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/errors.h"

using namespace platform;

namespace {
class PlatformFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kx_pfile_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};
}  // namespace

TEST(FileTime, ConversionsAroundTheUnixEpoch) {
  EXPECT_EQ(filetime_from_timespec({0, 0}), filetime_unix_epoch);
  // A tick is 100 ns, so 1 s and 500 ns are 10000000 + 5 ticks.
  EXPECT_EQ(filetime_from_timespec({1, 500}), filetime_unix_epoch + 10000005);
  // 1601 lies 11644473600 seconds before 1970; one second earlier cannot be held in the unsigned
  // count and gives 0.
  EXPECT_EQ(filetime_from_timespec({-11644473601, 0}), 0u) << "before 1601";
  // The value 7 ticks below the epoch needs a borrow: it is second -1 with 999999300 ns, since
  // tv_nsec may not be negative.
  for (uint64_t ft : {filetime_unix_epoch, filetime_unix_epoch + 123456789, filetime_unix_epoch - 7, uint64_t{1}}) {
    timespec ts = timespec_from_filetime(ft);
    EXPECT_GE(ts.tv_nsec, 0);
    EXPECT_EQ(filetime_from_timespec(ts), ft);
  }
}

TEST_F(PlatformFile, FoldersAndErrors) {
  std::string sub = dir + "\\sub";
  EXPECT_TRUE(create_directory(sub));
  EXPECT_FALSE(create_directory(sub));
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  // Here the parent is missing, which is a path error; when only the last part is missing, as with
  // nothing below, the error is file not found.
  EXPECT_FALSE(create_directory(dir + "/no/such"));
  EXPECT_EQ(last_error(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(path_is_directory(sub));
  EXPECT_EQ(file_attributes(dir + "/nothing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(file_attributes("\\\\srv\\share"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(last_error(), ERROR_PATH_NOT_FOUND);

  std::ofstream(dir + "/sub/f.txt") << "abc";
  EXPECT_FALSE(remove_directory(sub));
  EXPECT_EQ(last_error(), ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(file_attributes(sub + "\\f.txt") & FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE);
  // The move also empties sub, so the old name is gone for delete_file and remove_directory can
  // succeed at the end.
  EXPECT_TRUE(move_file_replace(sub + "\\f.txt", dir + "/g.txt"));
  EXPECT_FALSE(delete_file(sub + "\\f.txt"));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(delete_file(dir + "/g.txt"));
  EXPECT_TRUE(remove_directory(sub));
}

TEST_F(PlatformFile, ListingIsSortedByName) {
  // Each file holds its own name, so C.txt has a size of 5.
  for (const char* n : {"b.txt", "a.txt", "C.txt", ".hidden", "aa"}) std::ofstream(dir + "/" + n) << n;
  std::filesystem::create_directory(dir + "/dir");
  std::vector<dir_entry> list;
  ASSERT_EQ(list_directory(dir, list), 0u);
  std::vector<std::string> names;
  for (const dir_entry& e : list) names.push_back(e.name);
  // The order goes by byte value: the dot (0x2E) comes before capitals and those before small
  // letters, which also puts a.txt ahead of aa.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "C.txt", "a.txt", "aa", "b.txt", "dir"}));
  EXPECT_TRUE(list[0].attributes & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(list[1].size, 5u);
  EXPECT_TRUE(list[5].attributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(list_directory(dir + "/none", list), ERROR_PATH_NOT_FOUND);
  // The list still held six entries from the first call; a failed listing must not leave them
  // there.
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list_directory(dir + "/aa", list), ERROR_DIRECTORY);
}

TEST_F(PlatformFile, OpenReadWriteSeek) {
  int fd = file_open(dir + "\\f.bin", 4, 0, 1);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "children never inherit it";
  EXPECT_EQ(file_write(fd, "abcdef", 6), 6);
  EXPECT_EQ(file_seek(fd, -1, 0), -1);
  EXPECT_EQ(last_error(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(file_seek(fd, 2, 0), 2);
  // The cut is made at the current position, so the seek to 2 just before leaves 2 of the 6 bytes.
  EXPECT_TRUE(file_truncate_here(fd));
  EXPECT_EQ(file_size(fd), 2);
  // 7 is no known origin for a seek, so the call fails.
  EXPECT_EQ(file_seek(fd, 0, 7), -1);
  file_close(fd);
}

TEST(FullNativePath, Normalises) {
  // The .. removes c, and the single dot and the doubled slash vanish. At the root .. has nothing
  // to remove, and a drive letter gives an empty result.
  EXPECT_EQ(full_native_path("/a/./b//c/../d\\e"), "/a/b/d/e");
  EXPECT_EQ(full_native_path("/.."), "/");
  EXPECT_EQ(full_native_path(".\\x"), std::filesystem::current_path().string() + "/x");
  EXPECT_EQ(full_native_path("C:\\x"), "");
}

TEST_F(PlatformFile, CreateNewRefusesAnExistingFileAndFoldersSync) {
  const std::string f = dir + "\\new.bin";
  int fd = file_open(f, 6, 1, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(file_write(fd, "ab", 2), 2);
  file_close(fd);
  // The same call that made the file a moment ago now fails, because the file exists.
  EXPECT_EQ(file_open(f, 6, 1, 0), -1);
  EXPECT_EQ(last_error(), ERROR_FILE_EXISTS);
  EXPECT_TRUE(directory_sync(dir));
  EXPECT_FALSE(directory_sync(dir + "/missing"));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
}

// The open-with-information variant answers what file_open and file_get_info answer, errors included.
TEST_F(PlatformFile, OpenReadInfoMatchesOpenAndGetInfo) {
  std::ofstream(dir + "/f.txt") << "abcdef";
  create_directory(dir + "\\sub");
  const std::string cases[] = {dir + "\\f.txt", dir + "\\sub", dir + "\\nothing", dir + "\\no\\such"};
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    const int a = file_open(path, 1, 1, 0);
    // Kept now, because the second open sets the error anew.
    const uint32_t error_a = last_error();
    file_info info;
    const int b = file_open_read_info(path, 0, info);
    EXPECT_EQ(last_error(), error_a);
    ASSERT_EQ(a >= 0, b >= 0);
    if (a < 0) continue;
    file_info asked;
    ASSERT_TRUE(file_get_info(a, asked));
    EXPECT_EQ(info.size, asked.size);
    EXPECT_EQ(info.last_write_time, asked.last_write_time);
    EXPECT_EQ(info.file_index, asked.file_index);
    EXPECT_EQ(info.attributes, asked.attributes);
    char buf[16];
    // Gathering the information must leave the descriptor at offset 0, or fewer than the six bytes
    // would be read.
    EXPECT_EQ(file_read(b, buf, sizeof buf), 6);
    file_close(a);
    file_close(b);
  }
}
