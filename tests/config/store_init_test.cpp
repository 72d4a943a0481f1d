// Singleton records at start-up: a first start writes the complete set, a second one changes
// nothing, and the few singletons that are brought up to date are.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>

#include "config/singletons.h"
#include "config/store_init.h"
#include "config/type_ids.h"
#include "store_test_support.h"

namespace T = config_typeid;

namespace {

// Starts the store on prepared folders and compares three things: the lines it reports, the
// singleton records it holds in memory and the files it leaves on disk. Most tests write a file or
// two, call config_store_init and read the result back. A second start is played by
// config_store_reset_for_tests followed by another init, which forces the records to come from
// disk again. The last tests do this on a small file system that can be filled up, to see that a
// failed write leaves neither partial nor temporary files.
class StoreInit : public kx_test::store_fixture {};

// Kept in name order, because the tests compare it as a whole with what files_in returns. The
// second-start test also relies on quirks.x being at index 12.
const char* const singleton_files[] = {
    "cgensettings.x",   "defdash_device.x",  "defdash_group.x", "defdash_home.x", "defdash_monitor.x", "discovrecs.x",
    "internalmaint.x",  "logsettings.x",     "manageddevices.x", "networklist.x", "networkscan.x",     "orphaned.x",
    "quirks.x",         "serversettings.x",  "subnets.x",       "updatesettings.x", "whiteboard.x"};

TEST_F(StoreInit, FirstStartWritesEverySingletonWithOneLineEachAndNoPreviousBuild) {
  MemQ q;
  // Any value but 0 would do; it shows that init sets build itself when there is no earlier one.
  uint32_t build = 99;
  ASSERT_TRUE(config_store_init(&q, build));
  EXPECT_EQ(build, 0u);
  EXPECT_EQ(files_in("config"), std::vector<std::string>(std::begin(singleton_files), std::end(singleton_files)));

  const std::vector<std::string> got = lines(q);
  ASSERT_EQ(got.size(), 17u);
  // Lines come in load order, which starts with the server settings, not in the name order of the
  // file list.
  EXPECT_EQ(got[0], "config file[" + designed("config\\serversettings.x") +
                        "]: failed to load server settings: forcing default server settings\n");
  EXPECT_EQ(got[14], "config file[" + designed("config\\defdash_monitor.x") +
                         "]: failed to load default monitor dashboard: forcing default settings\n");
  EXPECT_EQ(got[15], "config file[" + designed("config\\discovrecs.x") +
                         "]: failed to load discovery recommendations: forcing empty settings\n");

  // New ids: high half from 3 on (the counter starts at 2), low half the start time.
  const int64_t settings_id = cfg_singleton_get(T::server_settings)->id();
  // An id is the high half times 4294967296 plus the low half. The smallest one that passes here
  // is 3 * 4294967296 + 1700000000 = 14584901888.
  EXPECT_EQ(static_cast<uint32_t>(settings_id), 1700000000u);
  EXPECT_GE(settings_id >> 32, 3);
  // The two in-memory kinds exist but have no file.
  EXPECT_TRUE(cfg_singleton_get(T::report_connection));
  EXPECT_TRUE(cfg_singleton_get(T::tasks_index));

  // Defaults as stored.
  xml_ptr settings = read_record("config/serversettings.x");
  ASSERT_TRUE(settings);
  EXPECT_STREQ(xml_get_text(settings.get(), "startwizard", ""), "true");
  EXPECT_STREQ(xml_get_text(settings.get(), "sso_enabled", ""), "false");
  EXPECT_STREQ(xml_get_text(settings.get(), "devicetypes/type4/caption", ""), "Domaincontroller");
  EXPECT_STREQ(xml_get_text(settings.get(), "devicetypes/type1/value", ""), "hub_sw");
  xml_ptr orphaned = read_record("config/orphaned.x");
  EXPECT_STREQ(xml_get_text(orphaned.get(), "nv/ui/name", ""), "Orphaned Objects");
  xml_ptr maint = read_record("config/internalmaint.x");
  EXPECT_STREQ(xml_get_text(maint.get(), "nv/tasks/backup/loc", ""), ".\\backup\\kx_week%week%_%weekdaytext3%.kxbackup");
  xml_ptr update = read_record("config/updatesettings.x");
  EXPECT_STREQ(xml_get_text(update.get(), "lastbuild", ""), "110");
  xml_ptr cgen = read_record("config/cgensettings.x");
  ASSERT_TRUE(cgen);
  EXPECT_EQ(xml_count_elements(xml_find_child(cgen.get(), "generators"), "generator"), 3u);
  // The separator is stored as four characters, a backslash and a letter twice, not as a real line
  // break.
  EXPECT_STREQ(xml_get_text(xml_find_child(cgen.get(), "generators"), "generator/separator", ""), "\\r\\n");
}

TEST_F(StoreInit, SecondStartReadsEverythingBackAndMakesNothingNew) {
  uint32_t build = 0;
  ASSERT_TRUE(config_store_init(nullptr, build));
  std::vector<int64_t> ids;
  for (const char* f : singleton_files) {
    int64_t id = 0;
    ASSERT_TRUE(read_record(std::string("config/") + f, &id)) << f;
    ids.push_back(id);
  }
  config_store_reset_for_tests();
  // A later start time means that any id made during the second start would differ from the stored
  // ones, so the comparison below would notice a record made anew.
  config_ids_reset(1700000500);
  MemQ q;
  ASSERT_TRUE(config_store_init(&q, build));
  EXPECT_TRUE(q.empty()) << q.to_string();
  EXPECT_EQ(build, 110u);
  for (size_t i = 0; i < std::size(singleton_files); ++i) {
    int64_t id = 0;
    // The result is not checked here: if the read fails, id stays 0 and the comparison with the
    // first start's id fails instead.
    read_record(std::string("config/") + singleton_files[i], &id);
    EXPECT_EQ(id, ids[i]) << singleton_files[i];
  }
  EXPECT_EQ(cfg_singleton_get(T::quirks)->id(), ids[12]);
}

// A new installation's preparation writes the files a first start would make: that start then has
// nothing to replace and no line to print, and this computer's services are still added to the
// discovery recommendations once. A file that was there, damaged, is left for the start to report.
std::atomic<int> g_seeded{0};
TEST_F(StoreInit, PreparedDefaultsLeaveTheFirstStartNothingToSayButADamagedFile) {
  // The one file that exists beforehand. The preparation must neither replace it nor complain
  // about it.
  write_file("config/whiteboard.x", "not a record");
  const std::string damaged = "not a record";
  // An empty result means that there was nothing to report.
  EXPECT_TRUE(config_store_write_missing_defaults().empty());
  EXPECT_EQ(files_in("config"), std::vector<std::string>(std::begin(singleton_files), std::end(singleton_files)));
  std::ifstream kept(native("config/whiteboard.x"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged);
  xml_ptr update = read_record("config/updatesettings.x");
  ASSERT_TRUE(update);
  EXPECT_STREQ(xml_get_text(update.get(), "lastbuild", "none"), "none");  // so no settings upgrade runs
  // The root report too, which the reports loader would make.
  const std::vector<std::string> reports = files_in("config/reports");
  ASSERT_EQ(reports.size(), 1u);
  xml_ptr root_report = read_record("config/reports/" + reports[0]);
  ASSERT_TRUE(root_report);
  EXPECT_STREQ(xml_get_text(root_report.get(), "typeid", ""), "3899983");
  EXPECT_STREQ(xml_get_text(root_report.get(), "nv/ui/name", ""), "Historic Reports Generator");
  EXPECT_TRUE(config_store_write_missing_defaults().empty());
  EXPECT_EQ(files_in("config/reports").size(), 1u);  // not made twice

  config_store_hooks hooks;
  // The hook stands in for listing this computer's services and just counts its calls. The counter
  // is global, so the lambda needs no capture.
  hooks.seed_service_catalogue = [] { ++g_seeded; };
  config_store_set_hooks(hooks);
  MemQ q;
  uint32_t build = 99;
  ASSERT_TRUE(config_store_init(&q, build));
  EXPECT_EQ(build, 0u);
  const std::vector<std::string> got = lines(q);
  // Both lines are about the damaged whiteboard; the sixteen prepared files load without a word.
  ASSERT_EQ(got.size(), 2u) << q.to_string();
  EXPECT_NE(got[0].find("whiteboard.x]: damaged: kept as"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find("whiteboard.x]: failed to load whiteboard: forcing empty settings"), std::string::npos) << got[1];
  EXPECT_EQ(g_seeded.load(), 1);

  // Once: the file no longer asks for them, and it keeps the kind's own catalogue.
  xml_ptr recs = read_record("config/discovrecs.x");
  ASSERT_TRUE(recs);
  EXPECT_STREQ(xml_get_text(recs.get(), "seedservices", "none"), "none");
  EXPECT_STREQ(xml_get_text(recs.get(), "nv/services/u0/handle", ""), "IIS ADMIN");
  config_store_reset_for_tests();
  // The flag is gone from the file, so this start does not call the hook and the counter stays at
  // 1.
  ASSERT_TRUE(config_store_init(nullptr, build));
  EXPECT_EQ(g_seeded.load(), 1);
  // Hooks are global, so they are cleared to keep later tests from calling this one.
  config_store_set_hooks({});
}

TEST_F(StoreInit, ServerSettingsGetDeviceTypesWrittenButSingleSignOnOnlyInMemory) {
  write_file("config/serversettings.x", "<misc><id>5</id><typeid>3899999</typeid><timeout>20</timeout></misc>");
  uint32_t build = 0;
  config_store_init(nullptr, build);
  xml_ptr stored = read_record("config/serversettings.x");
  ASSERT_TRUE(stored);
  EXPECT_EQ(xml_count_elements(xml_find_child(stored.get(), "devicetypes")), 8u);
  // The missing device types force a rewrite of the file, and the single sign-on default is saved
  // along with them. The second half of the test has types present, so that default stays in
  // memory.
  EXPECT_STREQ(xml_get_text(stored.get(), "sso_enabled", ""), "false");
  EXPECT_STREQ(xml_get_text(stored.get(), "timeout", ""), "20");
  EXPECT_EQ(cfg_singleton_get(T::server_settings)->id(), 5);

  config_store_reset_for_tests();
  // One type is enough: a list that is present is not filled up to eight, so there is no reason to
  // write the file.
  const std::string with_types =
      "<misc><id>6</id><typeid>3899999</typeid><devicetypes><type0><caption>R</caption></type0></devicetypes></misc>";
  write_file("config/serversettings.x", with_types);
  config_store_init(nullptr, build);
  EXPECT_STREQ(xml_get_text(cfg_singleton_get(T::server_settings)->tree(), "sso_enabled", ""), "false");
  std::ifstream in(native("config/serversettings.x"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), with_types);  // untouched
}

TEST_F(StoreInit, OldBackupExtensionsLoseTheirVersionDigitOnce) {
  // The digit goes whether the extension is in capitals or not, and the case of the rest is kept.
  // In the second row just the first extension changes, so kx8backup at the end stays. The third
  // has no digit and is left alone.
  struct {
    const char* stored;
    const char* expected;
  } cases[] = {
      {"D:\\b\\kx_%week%.KX8BACKUP", "D:\\b\\kx_%week%.KXBACKUP"},
      {"a.kx9backup.kx8backup", "a.kxbackup.kx8backup"},
      {".\\backup\\kx.kxbackup", ".\\backup\\kx.kxbackup"},
  };
  for (const auto& c : cases) {
    // Each round needs a fresh start, as the record from the round before would otherwise still be
    // in memory.
    config_store_reset_for_tests();
    write_file("config/internalmaint.x", std::string("<maint><id>7</id><typeid>3899980</typeid><nv><tasks><backup><loc>") +
                                             c.stored + "</loc></backup></tasks></nv></maint>");
    uint32_t build = 0;
    config_store_init(nullptr, build);
    xml_ptr stored = read_record("config/internalmaint.x");
    ASSERT_TRUE(stored);
    EXPECT_STREQ(xml_get_text(stored.get(), "nv/tasks/backup/loc", ""), c.expected);
    EXPECT_STREQ(xml_get_text(cfg_singleton_get(T::internal_maint)->tree(), "nv/tasks/backup/loc", ""), c.expected);
  }
}

TEST_F(StoreInit, ContentGeneratorsCompareNamesExactly) {
  // The stored name snmp trap differs in case from the default SNMP Trap, so it does not count as
  // present and both end up in the list. Event Log matches exactly and is not added again.
  write_file("config/cgensettings.x",
             "<misc><id>8</id><typeid>3899986</typeid><generators><generator><name>snmp trap</name></generator>"
             "<generator><name>Event Log</name></generator></generators></misc>");
  uint32_t build = 0;
  config_store_init(nullptr, build);
  xml_ptr stored = read_record("config/cgensettings.x");
  ASSERT_TRUE(stored);
  std::vector<std::string> names;
  for (xml_item* it = xml_find_child(stored.get(), "generators")->first; it; it = it->next)
    names.push_back(xml_get_text(it->child, "name", ""));
  // Stored generators keep their place and the missing defaults are appended after them.
  EXPECT_EQ(names, (std::vector<std::string>{"snmp trap", "Event Log", "SNMP Trap", "File Watching"}));
}

TEST_F(StoreInit, DiscoveryRecommendationsKeepPresentKindsAndGainMissingOnes) {
  write_file("config/discovrecs.x",
             "<misc><id>9</id><typeid>3899966</typeid><nv><monitors><u16><recommend>false</recommend></u16>"
             "</monitors></nv></misc>");
  uint32_t build = 0;
  MemQ q;
  config_store_init(&q, build);
  xml_ptr stored = read_record("config/discovrecs.x");
  ASSERT_TRUE(stored);
  xml_obj* monitors = xml_find_path(stored.get(), "nv/monitors", nullptr, nullptr, false);
  ASSERT_TRUE(monitors);
  // One kind was stored, so 21 were added. The stored u16 keeps its false and its first place, and
  // the new ones follow.
  EXPECT_EQ(xml_count_elements(monitors), 22u);
  EXPECT_STREQ(xml_get_text(monitors, "u16/recommend", ""), "false");
  EXPECT_STREQ(xml_get_text(monitors, "u210/recommend", ""), "true");
  EXPECT_EQ(monitors->first->name, std::string("u16"));
}

TEST_F(StoreInit, WrongKindOrRefusedFileGivesItsMessageAndADefault) {
  // Each of these files fails in its own way: a kind that does not belong in this file, text that
  // is not XML, an id of 0, and a record cut off in the middle.
  write_file("config/defdash_home.x", "<dashboard><id>10</id><typeid>3899964</typeid></dashboard>");
  write_file("config/quirks.x", "not xml at all");
  write_file("config/updatesettings.x", "<misc><id>0</id><typeid>3899985</typeid></misc>");
  // Server settings cut off in the middle.
  const std::string cut = "<misc><id>77</id><typeid>3899999</typeid><startwizard>false</startwi";
  write_file("config/serversettings.x", cut);
  uint32_t build = 0;
  MemQ q;
  config_store_init(&q, build);
  const std::vector<std::string> got = lines(q);
  // Looks for a whole line anywhere in the report, so this test does not depend on the order of
  // the lines.
  auto has = [&](const std::string& line) { return std::find(got.begin(), got.end(), line) != got.end(); };
  EXPECT_TRUE(has("config file[" + designed("config\\defdash_home.x") +
                  "]: failed to load default home dashboard: forcing default settings\n"));
  EXPECT_TRUE(has("config file[" + designed("config\\quirks.x") + "]: failed to load quirks settings: forcing empty settings\n"));
  EXPECT_TRUE(has("config file[" + designed("config\\updatesettings.x") +
                  "]: failed to load update settings: forcing default update settings\n"));
  config_ref home = cfg_singleton_get(T::default_home_dashboard);
  ASSERT_TRUE(home);
  // The default is a new record with its own id. The id of the refused file is not taken over, and
  // the file now holds the new one.
  EXPECT_NE(home->id(), 10);
  EXPECT_STREQ(xml_get_text(home->tree(), "subtype", ""), "home");
  int64_t stored_id = 0;
  xml_ptr stored = read_record("config/defdash_home.x", &stored_id);
  EXPECT_EQ(stored_id, home->id());
  // Every file that was there but could not be used is kept under another name, and the line says
  // which; the defaults take its place.
  for (const char* f : {"serversettings.x", "quirks.x", "defdash_home.x", "updatesettings.x"}) {
    SCOPED_TRACE(f);
    const std::string name = std::string("config\\") + f;
    EXPECT_TRUE(has("config file[" + designed(name) + "]: damaged: kept as " + designed(name + ".damaged") +
                    "; the defaults take its place\n"));
    // The old content has moved to the .damaged name, so this reads the default written in its
    // place.
    EXPECT_TRUE(read_record(std::string("config/") + f));
  }
  auto text_of = [&](const std::string& relative) {
    std::ifstream in(native(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(text_of("config/serversettings.x.damaged"), cut);
  EXPECT_EQ(text_of("config/quirks.x.damaged"), "not xml at all");
  // A second damage later keeps both.
  write_file("config/quirks.x", "again not xml");
  config_store_reset_for_tests();
  MemQ q2;
  config_store_init(&q2, build);
  // The plain .damaged name is already taken by the first bad file, so the second one gets a
  // number and does not overwrite it.
  EXPECT_EQ(text_of("config/quirks.x.1.damaged"), "again not xml");
  EXPECT_EQ(text_of("config/quirks.x.damaged"), "not xml at all");
}

TEST_F(StoreInit, PreviousBuildIsTheStoredLastBuildThenTheRunningBuildIsRecorded) {
  write_file("config/updatesettings.x", "<misc><id>11</id><typeid>3899985</typeid><branch>1</branch><lastbuild>1100</lastbuild></misc>");
  uint32_t build = 0;
  config_store_init(nullptr, build);
  // The stored number has to be read out before the running build replaces it in the file; callers
  // get 1100 while the file already says 110.
  EXPECT_EQ(build, 1100u);
  EXPECT_STREQ(xml_get_text(read_record("config/updatesettings.x").get(), "lastbuild", ""), "110");
}

TEST_F(StoreInit, StoredIdsAreLearntSoNewIdsNeverRepeatThem) {
  // A store written by a run that started later than this one.
  write_file("config/logsettings.x", "<misc><id>8294967296</id><typeid>3899988</typeid></misc>");  // high 1, low 4000000000
  uint32_t build = 0;
  config_store_init(nullptr, build);
  // The largest low half found in a file becomes the new starting point. Without that, ids would
  // go on from this run's own, earlier start time and could in time meet the stored ones.
  EXPECT_GT(config_ids_low_half(), 4000000000u);
  const int64_t made = cfg_singleton_get(T::orphaned_group)->id();  // made after the log settings were read
  EXPECT_GT(static_cast<uint32_t>(made), 4000000000u);
}

// ---- A full disk ----

const std::string disk_full = "could not be written - There is not enough space on the disk.\n";

TEST_F(StoreInit, FullDiskAtTheFirstStartReportsEveryUnwrittenFileAndTheNextStartWritesThem) {
  on_small_config([&](kx_test::small_fs& fs) {
    // The ASSERTs in this lambda leave the lambda and not the test, so nothing that depends on
    // them may follow on_small_config.
    ASSERT_TRUE(fs.fill(0));
    MemQ q;
    uint32_t build = 99;
    // Start-up succeeds even if no file can be written, because the records are held in memory;
    // the lines in q are what tells of the failure.
    ASSERT_TRUE(config_store_init(&q, build));
    EXPECT_EQ(build, 0u);
    EXPECT_TRUE(files_in("config").empty()) << "nothing half-written, no temporary file";
    // Every load line is followed by its file's failure; the record is current all the same.
    const std::vector<std::string> got = lines(q);
    for (const char* f : singleton_files) {
      const std::string prefix = "config file[" + designed(std::string("config\\") + f) + "]: ";
      auto load = std::find_if(got.begin(), got.end(), [&](const std::string& l) { return l.starts_with(prefix); });
      ASSERT_NE(load, got.end()) << f;
      // Checked before the next line is read, since load may be the last line of the report.
      ASSERT_NE(load + 1, got.end()) << f;
      EXPECT_EQ(*(load + 1), prefix + disk_full) << f;
    }
    // Apart from load lines and write failures nothing else may be reported.
    for (const std::string& l : got)
      EXPECT_TRUE(l.find(": forcing ") != std::string::npos || l.find("]: failed to load ") != std::string::npos ||
                  l.ends_with("]: " + disk_full))
          << l;
    for (uint32_t type : {T::server_settings, T::update_settings, T::default_home_dashboard, T::discovery_recs})
      EXPECT_TRUE(cfg_singleton_get(type)) << type;

    // Space is back: the next start finds no file and writes them all, with the load lines only.
    fs.free_space();
    config_store_reset_for_tests();
    MemQ again;
    ASSERT_TRUE(config_store_init(&again, build));
    EXPECT_EQ(lines(again).size(), 17u) << again.to_string();
    EXPECT_EQ(files_in("config"), std::vector<std::string>(std::begin(singleton_files), std::end(singleton_files)));
  });
}

TEST_F(StoreInit, FullDiskAtALaterStartKeepsEveryFileAsItWas) {
  on_small_config([&](kx_test::small_fs& fs) {
    uint32_t build = 0;
    ASSERT_TRUE(config_store_init(nullptr, build));
    // Names and contents are both taken, so the comparison at the end would show a changed, cut,
    // missing or extra file.
    const auto before = contents("config");
    ASSERT_EQ(before.size(), 17u);
    config_store_reset_for_tests();
    // The disk is filled after the first start has written its files, so this start has files to
    // read but no room to write.
    ASSERT_TRUE(fs.fill(0));
    MemQ q;
    ASSERT_TRUE(config_store_init(&q, build));
    EXPECT_EQ(build, 110u);
    // Only the two files rewritten at every start are written, and both fail.
    EXPECT_EQ(lines(q), (std::vector<std::string>{"config file[" + designed("config\\cgensettings.x") + "]: " + disk_full,
                                                  "config file[" + designed("config\\discovrecs.x") + "]: " + disk_full}));
    EXPECT_EQ(contents("config"), before);
  });
}

TEST_F(StoreInit, ADiskThatFillsUpDuringTheFirstStartLeavesWholeFilesOnlyAndTheNextStartCompletesThem) {
  on_small_config([&](kx_test::small_fs& fs) {
    // The different amounts of free space make the disk run full at different points of the start.
    for (size_t left : {4096u, 12288u, 24576u, 40960u}) {
      SCOPED_TRACE("bytes left " + std::to_string(left));
      // Each round begins as a first start: files of the round before go, the filler is released
      // and memory is reset, and then the disk is filled again up to the chosen rest.
      for (const std::string& f : files_in("config")) std::filesystem::remove(native("config/" + f));
      fs.free_space();
      config_store_reset_for_tests();
      ASSERT_TRUE(fs.fill(left));
      MemQ q;
      uint32_t build = 0;
      ASSERT_TRUE(config_store_init(&q, build));
      const std::string text = q.to_string();
      std::map<std::string, int64_t> written;
      size_t missing = 0;
      for (const char* f : singleton_files) {
        int64_t id = 0;
        const std::string path = std::string("config/") + f;
        if (exists(path)) {
          // A file that exists must be readable as a record; its id is kept to recognise it after
          // the next start.
          EXPECT_TRUE(read_record(path, &id)) << f << " is cut";
          written[f] = id;
        } else {
          ++missing;
          // A missing file must have its own failure line, so no loss goes unreported.
          EXPECT_NE(text.find("config file[" + designed(std::string("config\\") + f) + "]: " + disk_full),
                    std::string::npos)
              << f;
        }
      }
      // Guards the test itself: if all files fitted, the round would prove nothing about a full
      // disk.
      EXPECT_GT(missing, 0u) << "the disk did not fill up";
      // Counts what is in the folder against the singleton files found, so an extra file of any
      // name shows up.
      EXPECT_EQ(files_in("config").size(), written.size()) << "a temporary file was left";

      fs.free_space();
      config_store_reset_for_tests();
      MemQ again;
      ASSERT_TRUE(config_store_init(&again, build));
      EXPECT_EQ(again.to_string().find("could not be written"), std::string::npos) << again.to_string();
      ASSERT_EQ(files_in("config").size(), 17u);
      for (const auto& [f, id] : written) {
        int64_t now = 0;
        EXPECT_TRUE(read_record(std::string("config/") + f, &now)) << f;
        // The id tells the two apart, since a record made anew would have got a new one.
        EXPECT_EQ(now, id) << f << ": a whole file is read back, not made again";
      }
    }
  });
}

}  // namespace
