// Monitors created from a recorded scan of the LAN's h1 are loaded by the real kxservice: the
// store is made and the PING and web monitors created in this process, then `kxservice debug`
// runs over that installation inside the LAN's namespace and tests both against h1 until its
// status page shows them up; the statistics file read back holds their passing tests.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/hierarchy_link.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/store_init.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "config/quirks.h"
#include "discovery/recommend/monitor_create.h"
#include "discovery/recommend/monitor_recs.h"
#include "harness/lan_fixture.h"
#include "harness/page_kit.h"
#include "store_records.h"
#include "tlog_reader.h"
#include "web_run_support.h"

using kxtest::installation;
using kxtest::read_all;
using kxtest::wait_for;

namespace {

// Creates the checked monitors of h1's recorded scan in the store below `dir` (whose start-up this
// process runs); answers the created monitors' ids by type.
std::map<uint32_t, int64_t> create_h1_monitors(const std::string& dir, const std::vector<const char*>& checked) {
  std::map<uint32_t, int64_t> made;
  // An installation holds .\config before anything is stored: the singleton files go straight in.
  std::filesystem::create_directories(dir + "/config");
  config_set_store_root(dir);
  config_store_reset_for_tests();
  quirks_reset_for_tests();
  uint32_t build = 0;
  EXPECT_TRUE(config_store_init(nullptr, build));
  EXPECT_TRUE(config_link_hierarchy());
  // New monitors take their statistics setting from the server's defaults: on here.
  if (config_ref server = cfg_singleton_get(config_typeid::server_settings)) {
    xml_set_value_at_path(server->tree(), "defaults/stats/enabled", "true");
    EXPECT_TRUE(config_write_object_file(server->copy_for_save(), server->id()));
  }
  xml_ptr tree(xml_parse(read_all(std::string(KX_SOURCE_DIR) + "/tests/discovery/data/lan_h1_scan.xml").c_str()));
  EXPECT_TRUE(tree);
  if (tree) {
    xml_set_value_at_path(tree.get(), "addserver/addr", kx_test::lan_fixture::h1);
    xml_set_value_at_path(tree.get(), "addserver/newgroupname", "h1");
    xml_ptr settings(xml_new());
    config_apply_defaults(config_typeid::discovery_recs, settings.get());
    xml_ptr device(xml_parse("<d><ip>10.80.0.11</ip></d>"));
    monrec_choose_instances(device.get(), tree.get(), "/entry", nullptr, settings.get());
    xml_ptr wanted(xml_new());
    for (const char* c : checked) xml_add_value(wanted.get(), "checked", c);
    monrec_table index;
    EXPECT_TRUE(monrec_write_recommendations(tree.get(), xml_make_path(tree.get(), "addserver/tactics"), &index, false));
    xml_make_path(tree.get(), "event2");
    EXPECT_TRUE(monrec_create_checked(tree.get(), wanted.get(), settings.get(), &index));
    for (const xml_item* it = xml_find_child(tree.get(), "event2")->first; it; it = it->next)
      if (std::string(it->name) == "monitor")
        if (config_ref m = cfg_monitors().find(std::stoll(it->text))) made[m->type_id()] = m->id();
  }
  config_store_reset_for_tests();
  config_set_store_root(".");
  return made;
}

// Shortens a stored monitor's testing intervals so that a run of some seconds sees several tests
// (the created monitor keeps its defaults otherwise).
void short_intervals(const std::string& dir, uint32_t type, int64_t id) {
  config_set_store_root(dir);
  const std::string path = config_record_path(type, id);
  int64_t read_id = 0;
  uint32_t read_type = 0;
  const char* error = nullptr;
  xml_ptr tree = config_read_object_file(path, &read_id, &read_type, &error);
  ASSERT_TRUE(tree) << path << " " << (error ? error : "");
  for (const char* state : {"up", "warn", "down", "lost"})
    xml_set_value_at_path(tree.get(), (std::string("testing/") + state).c_str(), "1");
  EXPECT_TRUE(config_write_object_file(std::move(tree), id));
  config_set_store_root(".");
}

TEST(MonrecCreateRun, CreatedPingAndWebMonitorsOfH1PassUnderTheService) {
  kx_test::lan_fixture& lan = kx_test::shared_lan();
  if (!lan.available()) GTEST_SKIP() << lan.why();
  kxtest::web_service_run svc;
  const std::string dir = svc.inst.dir;
  const std::map<uint32_t, int64_t> made = create_h1_monitors(dir, {"PING:16;", "type:7;port:80;"});
  ASSERT_EQ(made.size(), 2u);
  ASSERT_TRUE(made.count(16) && made.count(7));
  for (const auto& [type, id] : made) short_intervals(dir, type, id);
  // An account to read the monitors' status with.
  kxtest::write_file(dir + "/config/users/6001.x",
                     "<user><id>6001</id><typeid>3899996</typeid><password>pw</password><ui></ui>"
                     "<nv><ui><name>Ada</name></ui></nv></user>");

  bool up = false;
  std::string status;
  ASSERT_TRUE(lan.run_in_lan([&] {
    ASSERT_TRUE(svc.start()) << read_all(svc.out);
    const std::string jar = svc.inst.tmp.path + "/jar";
    const std::string sid = kx_test::form_login(svc.base(), "Ada", "pw", jar);
    ASSERT_FALSE(sid.empty()) << svc.inst.log();
    up = wait_for([&] {
      for (const auto& [type, id] : made) {
        status = kxtest::sh("curl -s --max-time 20 -b " + jar + " '" + svc.base() + "/cfg/cgi?sid=" + sid +
                            "&area=ajax&action=json&q=" + std::to_string(id) + "&c=p(status.text)'");
        if (status.find("\"up\":1") == std::string::npos) return false;
      }
      return true;
    }, 120000);
    ::kill(svc.pid, SIGINT);
    EXPECT_EQ(installation::wait_exit(svc.pid), 0) << read_all(svc.out);
    svc.pid = -1;
  }));
  ASSERT_TRUE(up) << status << read_all(svc.out);
  // Every record the creation left is loaded as it was written.
  EXPECT_EQ(read_all(svc.out).find("failed to load"), std::string::npos) << read_all(svc.out);

  // The statistics file, closed by the stop: each monitor passed, and only passed.
  const std::vector<std::string> files = kxtest::tlog_names(dir + "/dbtmp");
  ASSERT_EQ(files.size(), 1u);
  const tlog_reader::tlog_file f = tlog_reader::read_tlog(dir + "/dbtmp/" + files[0]);
  ASSERT_EQ(f.error, "");
  EXPECT_TRUE(f.ended);
  for (const auto& [type, id] : made) {
    SCOPED_TRACE("type " + std::to_string(type));
    unsigned tests = 0;
    for (const auto& t : f.tests) {
      if (t.id != id) continue;
      ++tests;
      EXPECT_TRUE(t.pass);
      EXPECT_EQ(t.after, 0);  // up
    }
    EXPECT_GE(tests, 1u);
  }
}

}  // namespace
