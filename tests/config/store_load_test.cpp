// The folder loaders: the checks of every file, the records that must exist, the per-folder rules.
#include <gtest/gtest.h>

#include "config/record_factory.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "store_test_support.h"

namespace T = config_typeid;

namespace {

class StoreLoad : public kx_test::store_fixture {
 protected:
  std::string line(const std::string& relative, const char* message, const char* end = "\n") {
    return "config file[" + designed(relative) + "]: " + message + end;
  }
  static std::string record(const char* root, int64_t id, uint32_t type, const std::string& rest = "") {
    return std::string("<") + root + "><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
           "</typeid>" + rest + "</" + root + ">";
  }
};

TEST_F(StoreLoad, EachBadMonitorFileGivesOneLineAndTheRestLoads) {
  write_file("config/monitors/12.x", record("monitor", 13, 5, kx_test::monitor_fields));
  write_file("config/monitors/abc.x", record("monitor", 13, 5, kx_test::monitor_fields));
  write_file("config/monitors/14.x", record("monitor", 14, 5, kx_test::monitor_fields));
  write_file("config/monitors/14.old.x", record("monitor", 14, 5, kx_test::monitor_fields));
  write_file("config/monitors/15.x", record("alert", 15, 1000003));
  write_file("config/monitors/16.x", "<monitor><id>16</id></monitor>");
  write_file("config/monitors/17.x", record("monitor", 17, 0, kx_test::monitor_fields));
  write_file("config/monitors/notes.txt", "not a record");
  MemQ q;
  ASSERT_TRUE(config_load_monitors(&q));
  EXPECT_EQ(lines(q), (std::vector<std::string>{
                          line("config\\monitors\\12.x", "configid mismatch"),
                          line("config\\monitors\\14.x", "duplicate object, by id"),
                          line("config\\monitors\\15.x", "not an monitor configuration element"),
                          line("config\\monitors\\16.x", "missing / invalid important fields"),
                          line("config\\monitors\\abc.x", "configid mismatch"),
                      }));
  // Name order: 14.old.x is listed (and loaded) before 14.x.
  EXPECT_EQ(cfg_monitors().count(), 2u);
  EXPECT_TRUE(cfg_monitors().contains(14));
  EXPECT_TRUE(cfg_monitors().contains(17));
}

TEST_F(StoreLoad, MissingFoldersLoadNothingAndWithoutAQueueNothingIsReported) {
  EXPECT_TRUE(config_load_monitors(nullptr));
  EXPECT_TRUE(config_load_alerts(nullptr));
  write_file("config/dashboards/3.x", record("dashboard", 4, T::dashboard));
  EXPECT_TRUE(config_load_dashboards(nullptr));
  EXPECT_EQ(cfg_dashboards().count(), 0u);
}

TEST_F(StoreLoad, EmptyGroupsFolderGetsTheRootGroupAndItsMapPicture) {
  write_file("wwwroot/cfg/images/samplemap_bg.gif", "GIF89a-picture");
  MemQ q;
  config_load_groups(&q);
  EXPECT_EQ(lines(q), std::vector<std::string>{"missing root group. root group created.\n"});
  const int64_t root = cfg_root_group_id().load();
  ASSERT_NE(root, 0);
  config_ref r = cfg_containers().find(root);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type_id(), T::root_group);
  // Built from a tree named "Global Group"; the root group's record gives the name it fixes.
  EXPECT_STRNE(xml_get_text(r->tree(), "nv/ui/name", ""), "");
  EXPECT_TRUE(exists("config/groups/" + std::to_string(root) + ".x"));
  std::ifstream pic(native("config/maps/" + std::to_string(root) + ".gif"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pic), {}), "GIF89a-picture");

  // Next start: read back, nothing made.
  config_store_reset_for_tests();
  MemQ again;
  config_load_groups(&again);
  EXPECT_TRUE(again.empty()) << again.to_string();
  EXPECT_EQ(cfg_root_group_id().load(), root);
}

// On a full disk the records that must exist are still made, in memory, and each unwritten file
// has its line instead of "created"; the next start with space makes and writes them.
TEST_F(StoreLoad, RecordsThatMustExistSayWhichFilesCouldNotBeWritten) {
  write_file("wwwroot/cfg/images/samplemap_bg.gif", "GIF89a-picture");
  on_small_config([&](kx_test::small_fs& fs) {
    const std::string full = "could not be written - There is not enough space on the disk.";
    ASSERT_TRUE(fs.fill(0));
    MemQ q;
    config_load_groups(&q);
    config_load_reports(&q);
    config_load_report_templates(&q);
    config_load_monitor_templates(&q);
    const int64_t root = cfg_root_group_id().load(), report = cfg_root_report_id().load();
    ASSERT_NE(root, 0);
    ASSERT_NE(report, 0);
    const std::vector<std::string> got = lines(q);
    ASSERT_EQ(got.size(), 2u + 17u + 59u);
    EXPECT_EQ(got[0], line("config\\groups\\" + std::to_string(root) + ".x",
                           ("missing root group. root group " + full).c_str()));
    EXPECT_EQ(got[1], line("config\\reports\\" + std::to_string(report) + ".x",
                           ("missing root report. root report " + full).c_str()));
    for (size_t i = 2; i < got.size(); ++i) {
      EXPECT_TRUE(got[i].starts_with("config file[" + designed(i < 19 ? "config\\rtemplates\\" : "config\\mtemplates\\")))
          << got[i];
      EXPECT_TRUE(got[i].ends_with("]: " + full + "\r\n")) << got[i];
    }
    EXPECT_TRUE(cfg_containers().contains(root));
    EXPECT_EQ(cfg_rtemplates().count(), 17u);
    EXPECT_EQ(cfg_mtemplates().count(), 59u);
    EXPECT_TRUE(contents("config").empty()) << "no file, no picture of a group that will not exist";

    fs.free_space();
    config_store_reset_for_tests();
    MemQ again;
    config_load_groups(&again);
    config_load_reports(&again);
    config_load_report_templates(&again);
    config_load_monitor_templates(&again);
    EXPECT_EQ(lines(again), (std::vector<std::string>{"missing root group. root group created.\n",
                                                      "missing root report. root report created.\n"}));
    EXPECT_EQ(files_in("config/groups").size(), 1u);
    EXPECT_EQ(files_in("config/reports").size(), 1u);
    EXPECT_EQ(files_in("config/rtemplates").size(), 17u);
    EXPECT_EQ(files_in("config/mtemplates").size(), 59u);
    EXPECT_TRUE(exists("config/maps/" + std::to_string(cfg_root_group_id().load()) + ".gif"));
  });
}

// The root group's file fits, its picture does not: the picture's line names the picture.
TEST_F(StoreLoad, AMapPictureThatDoesNotFitHasItsLine) {
  write_file("wwwroot/cfg/images/samplemap_bg.gif", std::string(20000, 'G'));
  on_small_config([&](kx_test::small_fs& fs) {
    ASSERT_TRUE(fs.fill(4096));
    MemQ q;
    config_load_groups(&q);
    const std::string root = std::to_string(cfg_root_group_id().load());
    EXPECT_EQ(lines(q), (std::vector<std::string>{
                            "missing root group. root group created.\n",
                            line("config\\maps\\" + root + ".gif",
                                 "could not be written - There is not enough space on the disk."),
                        }));
    EXPECT_EQ(files_in("config/groups"), std::vector<std::string>{root + ".x"});
    EXPECT_TRUE(files_in("config/maps").empty());
  });
}

// A credential file whose secrets could not be taken out says so, and stays as it was.
TEST_F(StoreLoad, ACredentialFileThatCannotBeRewrittenIsReportedAndKept) {
  on_small_config([&](kx_test::small_fs& fs) {
    write_file("config/cred/21.x",
               record("cred", 21, T::credential, "<parentid>0</parentid><nv><secret1>hunter2</secret1></nv>"));
    const auto before = contents("config");
    ASSERT_TRUE(fs.fill(0));
    MemQ q;
    config_load_credentials(&q);
    EXPECT_EQ(lines(q), std::vector<std::string>{line(
                            "config\\cred\\21.x", "could not be written - There is not enough space on the disk.", "\r\n")});
    EXPECT_EQ(contents("config"), before);
    config_ref r = cfg_credentials().find(21);
    ASSERT_TRUE(r);
    EXPECT_FALSE(xml_lookup(r->tree(), "nv/secret1"));
  });
}

TEST_F(StoreLoad, GroupFolderRules) {
  write_file("config/groups/1.x", record("group", 1, T::root_group));
  write_file("config/groups/2.x", record("group", 2, T::root_group));
  write_file("config/groups/3.x", record("filter", 3, T::smart_group));
  write_file("config/groups/4.x", record("misc", 4, T::orphaned_group));
  write_file("config/groups/5.x", record("group", 5, T::group));
  write_file("config/groups/6.x", record("group", 6, T::user));
  MemQ q;
  config_load_groups(&q);
  EXPECT_EQ(lines(q), (std::vector<std::string>{
                          line("config\\groups\\2.x", "duplicate root group"),
                          line("config\\groups\\3.x", "wrong file location for object"),
                          line("config\\groups\\4.x", "wrong file location for object"),
                          line("config\\groups\\6.x", "not a group configuration element"),
                      }));
  EXPECT_EQ(cfg_root_group_id().load(), 1);
  EXPECT_EQ(cfg_containers().count(), 2u);  // 1 and 5
}

TEST_F(StoreLoad, RootReportIsFoundOrCreatedWithItsDefaults) {
  MemQ q;
  config_load_reports(&q);
  EXPECT_EQ(lines(q), std::vector<std::string>{"missing root report. root report created.\n"});
  const int64_t id = cfg_root_report_id().load();
  config_ref r = cfg_reports().find(id);
  ASSERT_TRUE(r);
  EXPECT_STREQ(xml_get_text(r->tree(), "nv/ui/name", ""), "Historic Reports Generator");
  EXPECT_STREQ(xml_get_text(r->tree(), "nv/width", ""), "700");
  EXPECT_TRUE(exists("config/reports/" + std::to_string(id) + ".x"));

  config_store_reset_for_tests();
  write_file("config/reports/" + std::to_string(id + 1) + ".x", record("report", id + 1, T::todisk_report));
  MemQ again;
  config_load_reports(&again);
  EXPECT_EQ(lines(again), std::vector<std::string>{line("config\\reports\\" + std::to_string(id + 1) + ".x",
                                                        "duplicate root report", "\r\n")});
  EXPECT_EQ(cfg_root_report_id().load(), id);
}

TEST_F(StoreLoad, SystemReportTemplatesAreCompletedOnce) {
  write_file("config/rtemplates/40.x", record("rtemplate", 40, T::default_report,
                                              "<systype>device</systype><syshandle>ping-rtt</syshandle>"));
  write_file("config/rtemplates/41.x", record("rtemplate", 41, T::default_report,
                                              "<systype>device</systype><syshandle>ping-rtt</syshandle>"));
  MemQ q;
  config_load_report_templates(&q);
  EXPECT_EQ(lines(q), std::vector<std::string>{
                          line("config\\rtemplates\\41.x", "duplicate system rtemplate element", "\r\n")});
  EXPECT_EQ(cfg_rtemplates().count(), 17u);  // the stored one and 16 new
  EXPECT_EQ(files_in("config/rtemplates").size(), 18u);
  int names = 0;
  for (const auto& e : cfg_rtemplates().entries()) {
    const char* systype = xml_get_text(e.record->tree(), "systype", "");
    const char* name = xml_get_text(e.record->tree(), "nv/ui/name", "");
    if (std::string(systype) == "system") {
      EXPECT_STREQ(name, "System Status");
    }
    if (std::string(xml_get_text(e.record->tree(), "syshandle", "")) == "if-utilization") {
      EXPECT_STREQ(name, "Interface Traffic");
      ++names;
    }
  }
  EXPECT_EQ(names, 2);  // device and group
}

TEST_F(StoreLoad, DefaultMonitorTemplatesAreMadeOnceAndReadBack) {
  MemQ q;
  config_load_monitor_templates(&q);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(cfg_mtemplates().count(), 59u);
  EXPECT_EQ(files_in("config/mtemplates").size(), 59u);

  config_store_reset_for_tests();
  // A second default template of a kind already present is dropped without a message.
  const std::string first = files_in("config/mtemplates").front();
  int64_t first_id = 0;
  xml_ptr tree = read_record("config/mtemplates/" + first, &first_id);
  const std::string type = xml_get_text(tree.get(), "monitortype", "");
  write_file("config/mtemplates/9.x",
             "<t><id>9</id><typeid>3000006</typeid><monitortype>" + type + "</monitortype></t>");
  write_file("config/mtemplates/8.x", "<t><id>8</id><typeid>3000007</typeid><monitortype>5</monitortype></t>");
  write_file("config/mtemplates/7.x", "<t><id>7</id><typeid>3000006</typeid></t>");
  MemQ again;
  config_load_monitor_templates(&again);
  EXPECT_EQ(lines(again), std::vector<std::string>{line("config\\mtemplates\\7.x", "missing / invalid important fields",
                                                        "\r\n")});
  EXPECT_EQ(cfg_mtemplates().count(), 60u);  // 59 read back and the custom one
  EXPECT_FALSE(cfg_mtemplates().contains(9));
  EXPECT_TRUE(cfg_mtemplates().contains(first_id));
  EXPECT_EQ(files_in("config/mtemplates").size(), 62u);  // nothing made
}

TEST_F(StoreLoad, CredentialSecretsLeaveTheRecordFile) {
  const std::string rest = "<parentid>0</parentid><nv><secret1>hunter2</secret1><user>u</user></nv>";
  write_file("config/cred/21.x", record("cred", 21, T::credential, rest));
  write_file("config/cred/22.x", record("cred", 21, T::credential, rest));  // misnamed: not loaded
  MemQ q;
  config_load_credentials(&q);
  EXPECT_EQ(lines(q), std::vector<std::string>{line("config\\cred\\22.x", "configid mismatch", "\r\n")});
  xml_ptr stored = read_record("config/cred/21.x");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(xml_lookup(stored.get(), "nv/secret1"));
  EXPECT_STREQ(xml_get_text(stored.get(), "nv/user", ""), "u");
  config_ref r = cfg_credentials().find(21);
  ASSERT_TRUE(r);
  EXPECT_FALSE(xml_lookup(r->tree(), "nv/secret1"));
}

TEST_F(StoreLoad, UsersNeedAUniqueNameAndGetTheirSaltWritten) {
  write_file("config/users/31.x", record("user", 31, T::administrator, "<password>pw</password><nv><ui><name>admin</name></ui></nv>"));
  write_file("config/users/32.x", record("user", 32, T::user, "<password>pw</password><nv><ui><name>ADMIN</name></ui></nv>"));
  write_file("config/users/33.x", record("user", 33, T::user, "<nv><ui><name></name></ui></nv>"));
  MemQ q;
  config_load_users(&q);
  EXPECT_EQ(lines(q), (std::vector<std::string>{line("config\\users\\32.x", "duplicate account, by name"),
                                                line("config\\users\\33.x", "missing required field: account name")}));
  xml_ptr stored = read_record("config/users/31.x");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(xml_find_value(stored.get(), "salt"));
  EXPECT_FALSE(xml_find_value(stored.get(), "password"));  // the file never keeps it

  // The reload reads only accounts not loaded yet.
  write_file("config/users/34.x", record("user", 34, T::user, "<password>pw</password><nv><ui><name>guest</name></ui></nv>"));
  MemQ reload;
  config_reload_users(&reload);
  EXPECT_EQ(lines(reload), (std::vector<std::string>{line("config\\users\\32.x", "duplicate account, by name"),
                                                     line("config\\users\\33.x", "missing required field: account name")}));
  EXPECT_EQ(cfg_users().count(), 2u);
  EXPECT_TRUE(cfg_users().contains(34));
}

}  // namespace
