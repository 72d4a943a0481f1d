// Symbolic links in listings and the volume's allocation unit, against the kernel's own answers.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>

#include "harness/temp_folder.h"
#include "platform/file.h"
#include "platform/volume.h"

TEST(Volume, LinksAreMarkedAndTheClusterIsTheFragmentSize) {
  kx_test::temp_folder tmp;
  ASSERT_FALSE(tmp.path.empty());
  std::filesystem::create_directory(tmp.path + "/sub");
  std::ofstream(tmp.path + "/file") << "x";
  std::filesystem::create_directory_symlink(tmp.path + "/sub", tmp.path + "/to_sub");
  std::filesystem::create_symlink(tmp.path + "/file", tmp.path + "/to_file");
  std::vector<platform::dir_entry> entries;
  ASSERT_EQ(platform::list_directory(tmp.path, entries), 0u);
  // Just the four entries made above: "." and ".." must not be listed.
  ASSERT_EQ(entries.size(), 4u);
  // Entries are compared by index, so the listing has to come in this name order. A link takes its
  // directory flag from its target and is marked as a link besides: "to_sub" carries both
  // attributes, "to_file" only the reparse point.
  struct {
    const char* name;
    bool dir, link;
  } want[] = {{"file", false, false}, {"sub", true, false}, {"to_file", false, true}, {"to_sub", true, true}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].name, want[i].name);
    EXPECT_EQ((entries[i].attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0, want[i].dir) << want[i].name;
    EXPECT_EQ((entries[i].attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) != 0, want[i].link) << want[i].name;
  }
  struct statvfs v {};
  ASSERT_EQ(::statvfs(tmp.path.c_str(), &v), 0);
  uint64_t cluster = 0;
  ASSERT_TRUE(platform::volume_cluster_size(tmp.path, cluster));
  // f_frsize is the unit in which statvfs counts blocks; f_bsize, the preferred transfer size, may
  // differ from it.
  EXPECT_EQ(cluster, uint64_t(v.f_frsize));
  EXPECT_FALSE(platform::volume_cluster_size(tmp.path + "/missing", cluster));
  // Unescaped, this is the network path \\server\share, for which no cluster size is given.
  EXPECT_FALSE(platform::volume_cluster_size("\\\\server\\share", cluster));
}
