// Folder change notifications: writes always signal; deletions and renames only for a watch of names.
#include "platform/folder_watch.h"

#include "harness/folder_watched.h"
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

// A build that removes the folder, or renames it away, and makes it anew: the watch moves to the
// new folder, so its writes signal as before.
TEST(FolderWatch, FollowsTheFolderMadeAnewAtItsPath) {
  kx_test::temp_folder tmp;
  const std::string folder = tmp.path + "/watched";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  auto w = platform::folder_watch::open(folder);
  ASSERT_TRUE(w);
  const struct {
    const char* what;
    void (*away)(const std::string&);
  } ways[] = {
      {"removed", [](const std::string& f) { std::filesystem::remove_all(f); }},
      {"renamed away", [](const std::string& f) { std::filesystem::rename(f, f + ".old"); }},
  };
  int n = 0;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    way.away(folder);
    EXPECT_TRUE(signalled(*w, 60000)) << "the folder going signals";
    w->rearm();
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    EXPECT_TRUE(signalled(*w, 60000)) << "a folder made at the path signals";
    w->rearm();
    EXPECT_TRUE(kx_test::folder_watched(folder)) << "the new folder is watched";
    w->rearm();  // the ends of the earlier watches
    std::ofstream(folder + "/f" + std::to_string(++n) + ".xml") << "x";
    EXPECT_TRUE(signalled(*w, 60000)) << "a write in the new folder signals";
    w->rearm();
  }
}
