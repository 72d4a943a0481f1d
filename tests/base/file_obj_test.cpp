/*
 * Exercises file access in memory and on disk, whole-file transfer through MemQ, folder creation
 * and path clean-up. The disk tests work in a temporary folder of their own, and contents written
 * through file_obj are read back through a standard stream or a second file_obj. Where the reason
 * for a failure matters, the test reads platform::last_error straight after the call, before
 * another call can change it.
 */
#include "base/file_obj.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/memq.h"
#include "platform/errors.h"

namespace {

// SetUp runs before each test body and TearDown after it, so every test starts with an empty
// folder and cannot see files left by another.
class FileObj : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kx_file_obj_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string at(const std::string& rel) const { return dir + "/" + rel; }
  // Reads through the standard library, so an error in file_obj's own reading cannot hide one in
  // its writing. A file that cannot be opened gives an empty string.
  static std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string dir;
};

}  // namespace

TEST(FileMem, ReadsTheCallersBuffer) {
  const char data[] = "0123456789";
  file_mem m;
  EXPECT_FALSE(m.is_open());
  EXPECT_FALSE(m.open(nullptr, 10));
  EXPECT_FALSE(m.is_open());
  ASSERT_TRUE(m.open(data, 10));
  EXPECT_EQ(m.size(), 10u);
  char buf[16];
  EXPECT_EQ(m.read(buf, 4), 4u);
  // Only 10 - 4 = 6 bytes are left, so the request for 8 is cut short; the next read returns 0 at
  // the end.
  EXPECT_EQ(m.read(buf, 8), 6u);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(m.read(buf, 8), 0u);
  EXPECT_EQ(m.write("x", 1), 0u) << "a buffer given to open is read-only";
  // The position may equal the size but not pass it: 10 is accepted, 11 and -1 are refused, and a
  // refused seek leaves the position alone.
  EXPECT_TRUE(m.seek(10));
  EXPECT_FALSE(m.seek(11));
  EXPECT_FALSE(m.seek(-1));
  EXPECT_EQ(m.position(), 10u);
  EXPECT_TRUE(m.seek(2));
  EXPECT_TRUE(m.seek_relative(8));
  EXPECT_FALSE(m.seek_relative(1));
  EXPECT_EQ(m.position(), 10u);
  file_mem moved(std::move(m));
  EXPECT_TRUE(moved.is_open());
  // The move takes the open state along, so the source must report itself closed.
  EXPECT_FALSE(m.is_open());
}

TEST_F(FileObj, OpenModes) {
  file_obj f;
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.size(), ~uint64_t{0}) << "size of a closed file has all bits set";
  EXPECT_EQ(f.read(nullptr, 0), 0u);
  EXPECT_FALSE(f.set_end());
  // None of these modes creates a missing file.
  for (int mode : {0, 1, 2, 3}) {
    EXPECT_FALSE(f.open(at("missing"), 0, mode, 1)) << mode;
    EXPECT_EQ(platform::last_error(), platform::ERROR_FILE_NOT_FOUND);
  }
  // Mode 4 creates the file but not its folder, and the error tells the two cases apart: a missing
  // folder is "path not found", not "file not found".
  EXPECT_FALSE(f.open(at("nofolder/x"), 0, 4, 1));
  EXPECT_EQ(platform::last_error(), platform::ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(f.open("C:\\x.txt", 0, 4, 1));
  EXPECT_EQ(platform::last_error(), platform::ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(f.open(at("new"), 0, 7, 1)) << "unknown mode";
  EXPECT_FALSE(f.open(dir, 0, 1, 1)) << "a folder is not a file";
  EXPECT_EQ(platform::last_error(), platform::ERROR_ACCESS_DENIED);

  ASSERT_TRUE(f.open(at("new"), 0, 4, 1)) << "mode 4 creates";
  EXPECT_EQ(f.write("hello world", 11), 11u);
  f.close();
  EXPECT_EQ(slurp(at("new")), "hello world");

  ASSERT_TRUE(f.open(at("new"), 1, 5, 0)) << "mode 5 opens without truncating";
  EXPECT_EQ(f.size(), 11u);
  // Two bytes written at the start leave the other nine in place, which a truncating open would
  // have lost.
  EXPECT_EQ(f.write("HE", 2), 2u);
  char buf[4];
  EXPECT_EQ(f.read(buf, 4), 0u) << "mode 5 has no read access";
  f.close();
  EXPECT_EQ(slurp(at("new")), "HEllo world");

  ASSERT_TRUE(f.open(at("new"), 0, 1, 3));
  EXPECT_EQ(f.write("x", 1), 0u) << "mode 1 has no write access";
  EXPECT_EQ(f.read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "HEll");

  // The object is still open from the mode 1 open above, so this also covers open on an object
  // already in use.
  ASSERT_TRUE(f.open(at("new"), 0, 0, 3)) << "mode 0 opens for size and information only";
  EXPECT_EQ(f.size(), 11u);
  EXPECT_EQ(f.read(buf, 4), 0u);
}

TEST_F(FileObj, SeekTellSetEndAndInfo) {
  file_obj f;
  ASSERT_TRUE(f.open(at("data.bin"), 1, 4, 1));
  EXPECT_EQ(f.write("0123456789", 10), 10u);
  EXPECT_EQ(f.tell(), 10);
  EXPECT_TRUE(f.seek(3));
  EXPECT_FALSE(f.seek(-1));
  EXPECT_EQ(f.tell(), 3) << "a failed seek leaves the position";
  EXPECT_TRUE(f.seek_relative(2));
  char c;
  EXPECT_EQ(f.read(&c, 1), 1u);
  EXPECT_EQ(c, '5');
  // The second argument 2 counts from the end: 10 - 2 = 8.
  EXPECT_TRUE(f.seek(-2, 2));
  EXPECT_EQ(f.tell(), 8);
  EXPECT_TRUE(f.seek(4));
  // set_end cuts the file at the current position, so the seek to 4 just before decides the new
  // size.
  EXPECT_TRUE(f.set_end());
  EXPECT_EQ(f.size(), 4u);

  file_info info;
  EXPECT_FALSE(f.get_info(nullptr));
  ASSERT_TRUE(f.get_info(&info));
  EXPECT_EQ(info.size, 4u);
  EXPECT_EQ(info.links, 1u);
  EXPECT_EQ(info.attributes & platform::FILE_ATTRIBUTE_DIRECTORY, 0u);
  struct stat st;
  ASSERT_EQ(::stat(at("data.bin").c_str(), &st), 0);
  EXPECT_EQ(info.file_index, st.st_ino);
  EXPECT_EQ(info.last_write_time, platform::filetime_from_timespec(st.st_mtim));
  uint64_t now = platform::filetime_now();
  EXPECT_LE(info.last_write_time, now);
  // File times count units of 100 ns, 10000000 to the second, so the margin is 600 seconds.
  EXPECT_GT(info.last_write_time, now - 600ull * 10000000) << "written within the last minutes";
  EXPECT_NE(info.creation_time, 0u);

  const uint64_t y2000 = 125911584000000000ull;  // 2000-01-01T00:00:00Z
  EXPECT_TRUE(f.set_write_time(y2000));
  ASSERT_TRUE(f.get_info(&info));
  EXPECT_EQ(info.last_write_time, y2000);
  f.close();
  EXPECT_FALSE(f.get_info(&info));
}

TEST_F(FileObj, MemQReadsAndWritesFilesWhole) {
  std::string data(100000, '\0');
  // The i / 7 term breaks the 256-byte cycle of i * 31, so a piece displaced by 256 bytes would
  // not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 7);
  MemQ q;
  q.append(data);
  file_obj out;
  // The file does not exist yet, so this also shows that mode 5 creates one.
  ASSERT_TRUE(out.open(at("whole.bin"), 0, 5, 1));
  EXPECT_TRUE(q.drain_to(&out, q.count()));
  // Mode 5 does not truncate, so over a longer file this cut is what would remove the old tail.
  EXPECT_TRUE(out.set_end());
  out.close();
  file_obj in;
  ASSERT_TRUE(in.open(at("whole.bin"), 0, 1, 1));
  MemQ back;
  EXPECT_TRUE(back.fill_from(&in, static_cast<uint32_t>(in.size())));
  EXPECT_EQ(back.to_string(), data);
}

TEST_F(FileObj, MakeDirsCreatesEveryMissingLevel) {
  // Designed form with backslashes; the folders are created from the top.
  EXPECT_TRUE(make_dirs_for_file(dir + "\\a\\b\\c\\file.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(at("a/b/c")));
  // The last component is taken as the file name and is not created.
  EXPECT_FALSE(std::filesystem::exists(at("a/b/c/file.txt")));
  EXPECT_TRUE(make_dirs(dir + "\\x\\y\\"));
  EXPECT_TRUE(std::filesystem::is_directory(at("x/y")));
  EXPECT_TRUE(make_dirs(dir + "/x/./z/../w"));
  EXPECT_TRUE(std::filesystem::is_directory(at("x/w")));
  EXPECT_TRUE(make_dirs(dir)) << "an existing folder";
  EXPECT_TRUE(make_dirs_for_file(dir + "/top.txt"));

  std::ofstream(at("plain")) << "x";
  EXPECT_FALSE(make_dirs(dir + "/plain/sub")) << "a file where a folder must be";
  EXPECT_FALSE(make_dirs_for_file(dir + "/plain/sub/f"));
  EXPECT_FALSE(make_dirs("\\\\server\\share\\x"));
  EXPECT_FALSE(make_dirs("C:\\x"));
  EXPECT_FALSE(make_dirs(dir + "/" + std::string(1100, 'n'))) << "longer than 1023 characters";
  // A folder the system refuses to make keeps the refusal's reason, not a later look's "not found"
  // (sysfs refuses every new folder).
  platform::set_last_error(0);
  EXPECT_FALSE(make_dirs("/sys/kx-refused/inner"));
  EXPECT_NE(platform::last_error(), 0u);
  EXPECT_NE(platform::last_error(), platform::ERROR_PATH_NOT_FOUND) << platform::last_error();
  EXPECT_NE(platform::last_error(), platform::ERROR_FILE_NOT_FOUND) << platform::last_error();

  // Relative to the current folder, as every path of the system is.
  std::string rel = std::filesystem::relative(at("rel/one"), std::filesystem::current_path()).string();
  EXPECT_TRUE(make_dirs(rel));
  EXPECT_TRUE(std::filesystem::is_directory(at("rel/one")));

  std::string p = at("r1/r2");
  EXPECT_TRUE(create_dir_recursive(p, 0));
  EXPECT_TRUE(std::filesystem::is_directory(p));
  // The second argument must lie inside the path; one equal to its length is already refused.
  EXPECT_FALSE(create_dir_recursive(p, p.size())) << "root position beyond the path";
}

TEST(SanitizePath, CosmeticCleanUp) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"C:/a//b?<c>", "C:\\a\\bc"},
      {"\\\\server\\share\\\\dir", "\\\\server\\share\\dir"},
      {"\\\\\\x", "\\\\x"},
      {"a\"b|c:d", "abcd"},
      {"logs///x.txt", "logs\\x.txt"},
      {"..\\..\\etc", "..\\..\\etc"},  // cosmetic only: no containment
      {"", ""},
      {"c", "c"},
  };
  // Each case runs through both overloads, the std::string one and the one that edits a character
  // buffer in place, and they must agree. In "C:/a//b?<c>" the slashes turn into single
  // backslashes, ?, < and > are dropped, and the colon stays because it follows the drive letter;
  // in "a\"b|c:d" the colon goes too.
  for (const Case& c : cases) {
    std::string s = c.in;
    sanitize_path(s);
    EXPECT_EQ(s, c.out) << c.in;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", c.in);
    sanitize_path(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  sanitize_path(static_cast<char*>(nullptr));
}
