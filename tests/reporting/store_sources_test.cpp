/*
 * Checks which store files a time range selects and in what order, and two helpers for duration
 * texts and XML files. The fixture points the process-wide settings at a temporary folder, the
 * tests fill it with small statistics files, and data_sources_setup then registers the folders. A
 * recorder passed to the enumeration collects the file names, so the expected lists show both
 * selection and order. Files made after the setup need data_sources_rescan.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/memq.h"
#include "harness/temp_folder.h"
#include "reporting/store/data_sources.h"
#include "reporting/store/store_helpers.h"
#include "reporting/store/store_settings.h"
#include "reporting/store/store_writer.h"

using namespace rptstore;

namespace {

// Makes a log that is created and closed with nothing added between. The day of a .plog file comes
// from its name and not from created: the first test gives days 19000 to 19002 the same time. A
// failed ASSERT here leaves only this helper, not the calling test.
void make_file(const std::string& path, uint32_t created) {
  stats_txlog w;
  ASSERT_TRUE(w.create(1, 0, 0, 0, path, created));
  ASSERT_TRUE(w.close(2, created));
}

struct recorder : v8rptsrv_filehandler {
  std::vector<std::string> names;
  int finished = 0;
  // Any non-null pointer serves as the handle, since process_file and close_file ignore it.
  void* open_file(const std::string& path, uint32_t, uint32_t) override {
    names.push_back(std::filesystem::path(path).filename().string());
    return this;
  }
  void close_file(void*) override {}
  bool process_file(void*) override { return true; }
  void finish_files() override { ++finished; }
};

std::vector<std::string> enumerate(uint32_t from, uint32_t to) {
  recorder r;
  EXPECT_TRUE(enumerate_store_files(from, to, &r));
  // finish_files is due once after a range that gave files, and not at all after an empty one.
  EXPECT_EQ(r.finished, r.names.empty() ? 0 : 1);
  return r.names;
}

class StoreSources : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sources and settings outlive a single test, so they are cleared on both sides; otherwise
    // data_sources_setup would find an earlier test's folders and return false.
    data_sources_clear();
    store_settings().program_folder = tmp.path;
    std::filesystem::create_directories(tmp.path + "/dbstore");
    std::filesystem::create_directories(tmp.path + "/dbtmp");
  }
  void TearDown() override {
    data_sources_clear();
    store_settings() = store_options();
  }
  kx_test::temp_folder tmp;
};

}  // namespace

TEST_F(StoreSources, DayFilesOfTheRangeComeByDayAndLevelThenHotFiles) {
  const std::string store = tmp.path + "/dbstore/";
  for (const char* n : {"roll_1_day_19000.plog", "fix1_1_day_19000.plog", "fix_1_day_19000.plog",
                        "roll_1_day_19001.plog", "roll_1_day_19002.plog", "roll_1_day_x.plog", "abc.plog"})
    make_file(store + n, 19000 * 86400);
  make_file(tmp.path + "/dbtmp/200.tlog", 1700000200);
  make_file(tmp.path + "/dbtmp/100.tlog", 1700000100);
  std::ofstream(store + "roll_1_day_18999.plog") << "not a statistics file";
  ASSERT_TRUE(data_sources_setup(nullptr));
  EXPECT_FALSE(data_sources_setup(nullptr));
  EXPECT_EQ(data_sources().size(), 2u);
  EXPECT_EQ(newest_permanent_day(), 19002u);

  // The end lies ten seconds into day 19001, which is enough to take that day's file. Within day
  // 19000 the order is fix, fix1, roll, whatever the order of creation.
  EXPECT_EQ(enumerate(19000 * 86400, 19001 * 86400 + 10),
            (std::vector<std::string>{"fix_1_day_19000.plog", "fix1_1_day_19000.plog", "roll_1_day_19000.plog",
                                      "roll_1_day_19001.plog"}));
  // Hot files only when the range runs past the newest day file's day.
  EXPECT_EQ(enumerate(19002 * 86400, 19002 * 86400).size(), 1u);
  // The limit is the first second of the newest day, 19002 * 86400 = 1641772800, so one second
  // more brings in the hot files. Their own times, from 1700000100 on, lie beyond the range and do
  // not exclude them.
  EXPECT_EQ(enumerate(19002 * 86400, 19002 * 86400 + 1),
            (std::vector<std::string>{"roll_1_day_19002.plog", "100.tlog", "200.tlog"}));
  EXPECT_TRUE(enumerate(0, 100).empty());

  // A rescan adds new files and keeps vanished ones (they fail to open later).
  make_file(tmp.path + "/dbtmp/300.tlog", 1700000300);
  std::filesystem::remove(tmp.path + "/dbtmp/100.tlog");
  data_sources_rescan();
  // The three are 100.tlog, already deleted, 200.tlog and 300.tlog; the range starts after the
  // newest day file.
  EXPECT_EQ(enumerate(19003 * 86400, 19003 * 86400).size(), 3u);
}

TEST_F(StoreSources, TheNewestDayStopsAtTheCommitBound) {
  make_file(tmp.path + "/dbstore/roll_1_day_19001.plog", 0);
  make_file(tmp.path + "/dbstore/roll_1_day_23741.plog", 0);
  ASSERT_TRUE(data_sources_setup(nullptr));
  EXPECT_EQ(newest_permanent_day(), 19001u);
  // Day 23741 is passed over as the newest day, yet its file is still found when the range asks
  // for it.
  EXPECT_EQ(enumerate(23741u * 86400, 23741u * 86400).size(), 1u);
}

TEST_F(StoreSources, CatalogueSourcesAddFoldersOnce) {
  std::filesystem::create_directories(tmp.path + "/more/hot");
  std::filesystem::create_directories(tmp.path + "/more/perm");
  make_file(tmp.path + "/more/hot/5.tlog", 1700000005);
  make_file(tmp.path + "/more/perm/roll_1_day_100.plog", 100 * 86400);
  make_file(tmp.path + "/dbstore/roll_1_day_100.plog", 100 * 86400);
  const std::string catalogue = tmp.path + "/catalog.xml";
  // Two entries add folders: the type is matched without regard to case, and more/perm is taken
  // relative to the program folder. The two spellings of dbstore name a folder already registered,
  // and the entry without a path adds nothing, so 2 + 2 sources result.
  std::ofstream(catalogue) << "<catalog><sources>"
                              "<s><path>" + tmp.path + "/more/hot</path><type>V8HOT</type></s>"
                              "<s><path>more/perm</path><type>v8perm</type></s>"
                              "<s><path>" + tmp.path + "/./dbstore/</path></s>"
                              "<s><path>dbstore</path></s>"
                              "<s><type>v8hot</type></s>"
                              "</sources></catalog>";
  xml_ptr tree = read_xml_file(catalogue);
  ASSERT_TRUE(tree);
  ASSERT_TRUE(data_sources_setup(tree.get()));
  const auto sources = data_sources();
  ASSERT_EQ(sources.size(), 4u);
  EXPECT_TRUE(sources[2]->is_hot());
  EXPECT_FALSE(sources[3]->is_hot());
  // Only folders are made unique, not file names: day 100 exists in two folders and is listed
  // twice.
  EXPECT_EQ(enumerate(100 * 86400, 101 * 86400),
            (std::vector<std::string>{"roll_1_day_100.plog", "roll_1_day_100.plog", "5.tlog"}));
}

TEST(StoreHelpers, DurationTexts) {
  // Zero units at the end are dropped but those in between stay: 3600 gives "1 h", while 3601
  // gives "1 h 0 min 1 s".
  const struct {
    uint32_t seconds;
    const char* text;
  } cases[] = {{0, "0 s"},           {59, "59 s"},     {65, "1 min 5 s"},         {746, "12 min 26 s"},
               {3600, "1 h"},         {3601, "1 h 0 min 1 s"}, {86399, "23 h 59 min 59 s"}, {86400, "1 d"},
               {90061, "1 d 1 h 1 min 1 s"}};
  for (const auto& c : cases) {
    MemQ q;
    append_duration_text(q, c.seconds, "for ");
    EXPECT_EQ(q.to_string(), std::string("for ") + c.text);
  }
}

TEST(StoreHelpers, XmlFilesAreReadWholeUpTo8MB) {
  kx_test::temp_folder tmp;
  const std::string path = tmp.path + "/x.xml";
  std::ofstream(path) << "<a><b>1</b></a>";
  EXPECT_TRUE(read_xml_file(path));
  EXPECT_FALSE(read_xml_file(tmp.path + "/missing.xml"));
  // Well-formed, but 8388608 blanks and 7 bytes of tags exceed the limit, so size alone is the
  // reason for the refusal.
  std::ofstream(path) << "<a>" << std::string(0x800000, ' ') << "</a>";
  EXPECT_FALSE(read_xml_file(path));
  std::ofstream(path, std::ios::trunc) << "<a><b>";
  EXPECT_FALSE(read_xml_file(path));
}
