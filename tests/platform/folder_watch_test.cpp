// Folder change notifications: writes always signal; deletions and renames only for a watch of names.
#include "platform/folder_watch.h"

#include "harness/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {
bool signalled(platform::folder_watch& w, uint32_t ms = 500) { return platform::wait_for_single(w, ms) == platform::WAIT_OBJECT_0; }
}  // namespace

TEST(FolderWatch, NamesTooAddsDeletionsAndRenames) {
  kx_test::temp_folder tmp;
  std::ofstream(tmp.path + "/a.xml") << "a";
  std::ofstream(tmp.path + "/b.xml") << "b";
  auto plain = platform::folder_watch::open(tmp.path);
  auto names = platform::folder_watch::open(tmp.path, true);
  ASSERT_TRUE(plain && names);
  EXPECT_FALSE(signalled(*names, 50));

  std::filesystem::remove(tmp.path + "/a.xml");
  EXPECT_TRUE(signalled(*names));
  EXPECT_FALSE(signalled(*plain, 100));  // removals alone do not signal a plain watch
  names->rearm();
  EXPECT_FALSE(signalled(*names, 50));

  std::filesystem::rename(tmp.path + "/b.xml", tmp.path + "/c.xml");
  EXPECT_TRUE(signalled(*names));
  EXPECT_TRUE(signalled(*plain));  // moved in under the new name
  names->rearm();
  plain->rearm();

  std::ofstream(tmp.path + "/c.xml", std::ios::app) << "more";
  EXPECT_TRUE(signalled(*names));
  EXPECT_TRUE(signalled(*plain));

  EXPECT_FALSE(platform::folder_watch::open(tmp.path + "/missing", true));
}
