// Start-up of the template files, and the files we ship.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#include "harness/folder_watched.h"
#include "harness/temp_folder.h"
#include "platform/event.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "harness/test_paths.h"

namespace {

// The four files are created in an order that is neither alphabetical nor the expected one, so a
// loader that kept creation order or sorted by name would fail the prefix checks.
TEST(TplStartup, MainFilesFirstThenTheFolderAndTheWatcherUntilStop) {
  // The registry is shared by the whole process, so entries left over from another test would
  // shift the positions checked below.
  tpl_registry_reset();
  kx_test::temp_folder dir;
  for (const char* name : {"a_extra.t", "text_en.t", "v8.t", "help.t"})
    std::ofstream(dir.path + "/" + name, std::ios::binary) << "x=" << name << "\r\n";
  const std::string wildcard = dir.path + "\\*.t";
  ASSERT_TRUE(tpl_startup_load(wildcard.c_str()));
  auto entries = tpl_registry_entries();
  // Four files give five entries, because the absent v8_mon.t keeps its slot. The loop below
  // indexes 0 to 4, so any other size has to stop the test here.
  ASSERT_EQ(entries.size(), 5u);
  const char* prefixes[] = {"v8.", "v8_mon.", "help.", "text_en.", "a_extra."};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(entries[i].first, prefixes[i]);
  EXPECT_EQ(entries[1].second, "") << "v8_mon.t is missing: its entry stays empty";

  auto stop = platform::event::create(true, false);
  // The thread gets bare pointers to the event and the wildcard text, so both locals have to
  // outlive the join.
  std::thread watcher = tpl_start_watcher(stop.get(), wildcard.c_str());
  // Stopped once it watches the folder, so the stop comes to a watcher that waits.
  EXPECT_TRUE(kx_test::wait_folder_watched(dir.path));
  auto before = std::chrono::steady_clock::now();
  stop->set();
  watcher.join();
  // The watcher waits without a time-out: one that missed the stop would never end.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  tpl_registry_reset();
}

TEST(TplShippedFiles, EveryFileLoadsWithCrLfAndHoldsTheNamedParts) {
  tpl_registry_reset();
  const std::string folder = kx_test::source_path("web/templates");
  for (const char* name : tpl_main_files) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        // The test on i comes first, so a file that opens with LF fails without reading before the
        // text.
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << name << ": a line ends without CR";
      }
    }
  }
  ASSERT_TRUE(tpl_startup_load((folder + "\\*.t").c_str()));
  for (const char* part : tpl_required_parts) EXPECT_TRUE(tpl_find_part(part)) << part;
  tpl_registry_reset();
}

}  // namespace
