// What discovery adds to the real kxservice's start-up: the repair of a hand-written network scan
// list, and this machine's services in the discovery settings a first start makes.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/xml.h"
#include "config/record_file.h"
#include "platform/services.h"
#include "test_support.h"

using kxtest::installation;
using kxtest::read_all;
using kxtest::wait_for;

TEST(ScanListRepairRun, StartUpRepairsAHandWrittenScanList) {
  installation inst;
  std::filesystem::create_directories(inst.dir + "/config");
  // Three entries go in and two must come out: the one with file 0 is dropped, while 71 and 72
  // stay. Entry 71 carries a scan left in progress, and entry 72 has nothing but its number and
  // address, so each shows a different part of the repair.
  kx_test::write_bytes(inst.dir + "/config/networkscan.x",
                       "<networkscan><id>1700000001</id><typeid>3899981</typeid><entries>"
                       "<entry><file>0</file><ip>10.1.1.9</ip></entry>"
                       "<entry><file>71</file><ip>10.1.1.2</ip><name>two</name><state>scanning</state>"
                       "<state_weight>4</state_weight></entry>"
                       "<entry><file>72</file><ip>10.1.1.1</ip></entry>"
                       "</entries></networkscan>");
  const std::string out = inst.tmp.path + "/out.txt";
  pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  xml_ptr list;
  // The list on disk starts with three entries, so a count of two can only be read after the
  // service has written its repair. Each look replaces the tree in list, and the last one read is
  // what the checks below use.
  const bool repaired = wait_for([&] {
    int64_t id = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    list = config_read_object_file(inst.dir + "/config/networkscan.x", &id, &type, &error);
    return list && xml_count_elements(xml_find_child(list.get(), "entries"), "entry") == 2;
  }, 60000);
  // The service is stopped and waited for before the result of the wait is asserted, so a repair
  // that never came still leaves no child running, and the output printed is complete.
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_EQ(installation::wait_exit(pid), 0) << read_all(out);
  ASSERT_TRUE(repaired) << read_all(out);
  // The element pointers point into the tree that list owns, so list has to outlive them.
  xml_obj* entries = xml_find_child(list.get(), "entries");
  xml_obj* two = xml_find_child_with_value(entries, "entry", "file", "71", false);
  xml_obj* one = xml_find_child_with_value(entries, "entry", "file", "72", false);
  ASSERT_TRUE(two && one);
  // Written as scanning with weight 4, read back as queued with weight 5: a scan that was under
  // way goes back to waiting.
  EXPECT_STREQ(xml_get_text(two, "state", ""), "queued");
  EXPECT_STREQ(xml_get_text(two, "state_weight", ""), "5");
  // Entry 72 came without a name, so its address stands in for it.
  EXPECT_STREQ(xml_get_text(one, "name", ""), "10.1.1.1");
  EXPECT_STREQ(xml_get_text(one, "names/name", ""), "10.1.1.1");
  EXPECT_STREQ(xml_get_text(one, "addresses/@primaryIP", ""), "10.1.1.1");
  // Entries are ordered by address after the load; the repair kept that order.
  EXPECT_STREQ(xml_get_text(entries, "entry/file", ""), "72");
}

TEST(ScanListRepairRun, StartUpWithoutDiscoverySettingsSeedsTheServiceCatalogue) {
  installation inst;
  // This machine's services, as the service's own manager lists them: one of the test's.
  {
    platform::service_config cfg;
    cfg.name = "kxseed";
    cfg.display_name = "Seeded catalogue service";
    cfg.argv = {"/bin/true"};
    // The service must be registered before the spawn, under the root this installation uses, for
    // the start-up to find it.
    ASSERT_EQ(platform::open_local_service_manager(inst.root + "/services")->create(cfg), 0u);
  }
  std::filesystem::create_directories(inst.dir + "/config");
  const std::string file = inst.dir + "/config/discovrecs.x";
  // The settings are seeded only where there are none, so a file already here would make the test
  // prove nothing.
  ASSERT_FALSE(std::filesystem::exists(file));
  const std::string out = inst.tmp.path + "/out.txt";
  pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  xml_ptr recs;
  const bool seeded = wait_for([&] {
    int64_t id = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    recs = config_read_object_file(file, &id, &type, &error);
    // The default catalogue ends at u15, so u16 appears only once a listed service has been added
    // after it.
    return recs && xml_find_path(recs.get(), "nv/services/u16", nullptr, nullptr, false);
  }, 60000);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_EQ(installation::wait_exit(pid), 0) << read_all(out);
  ASSERT_TRUE(seeded) << read_all(out);
  EXPECT_STREQ(xml_get_text(recs.get(), "typeid", ""), "3899966");
  // The default catalogue (u0 to u15), then the services listed here, without a "status".
  const xml_obj* services = xml_find_path(recs.get(), "nv/services", nullptr, nullptr, false);
  // Searched by handle under any element name, since the number the service gets depends on what
  // else is listed.
  const xml_obj* ours = xml_find_child_with_value(services, nullptr, "handle", "kxseed", false);
  ASSERT_TRUE(ours) << xml_to_string(services, "services", false, 1);
  EXPECT_STREQ(xml_get_text(ours, "desc", ""), "Seeded catalogue service");
  EXPECT_EQ(xml_find_value(ours, "status"), nullptr);
  for (int n = 0; n < 16; ++n) EXPECT_TRUE(xml_find_child(services, ("u" + std::to_string(n)).c_str())) << n;
}
