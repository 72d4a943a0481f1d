// A network discovery end to end on the test LAN, as the discovery pages drive it: the engine
// program registered in the installation's layer root, the task "discovery" under the task manager,
// the status polled by version, the topology imported, and an express server scan of the four
// hosts that creates their monitors; then `kxservice debug` over that installation tests the created
// monitors until each is up, and its statistics file holds only passing tests.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "base/job_queue.h"
#include "base/taskman.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/hierarchy_link.h"
#include "config/networkscan_obj.h"
#include "config/quirks.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/store_init.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "discovery/discovery_manager.h"
#include "discovery/manager/engine_client.h"
#include "discovery/netscan/netscan_server_scan.h"
#include "discovery/netscan/netscan_startup.h"
#include "discovery/netscan/netscan_topology.h"
#include "harness/lan_fixture.h"
#include "monitors/ping.h"
#include "monitors/probe_table.h"
#include "platform/event.h"
#include "platform/layer_root.h"
#include "monitor_run_support.h"
#include "harness/test_paths.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:debug_set_logfile\nleak:libtalloc.so\n"; }

namespace {

using kxtest::installation;
using kxtest::read_all;
using kxtest::wait_for;

size_t subnet_records() {
  auto* group = dynamic_cast<kx6_group_obj*>(cfg_singleton_get(config_typeid::subnets_group).get());
  return group ? group->children().get_all().size() : 0;
}

// The scan-list page's import of a topology: each node into its entry, each subnet at hop 0.
void import_topology(const xml_obj* topology, kx6_networkscan_obj* list) {
  xml_obj* entries = xml_make_path(list->tree(), "entries");
  const xml_obj* nodes = xml_find_child(topology, "nodes");
  for (const xml_item* it = nodes ? nodes->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    if (std::string(it->name) == "subnet") {
      netscan_add_discovered_subnet(it->child, 0);
      continue;
    }
    if (std::string(it->name) != "node") continue;
    const xml_obj* n = it->child;
    const std::string ip = xml_get_text(n, "addresses/@primaryIP", "");
    xml_obj* e = xml_find_child_with_value(entries, "entry", "ip", ip.c_str(), false);
    if (!e) e = xml_add_new_child(entries, "entry");
    // The hosts' system names do not resolve outside the LAN's own name server, so the device
    // is named by its address, as the page does for a node without a name.
    const std::string name = ip;
    xml_set_value(e, "name", name.c_str());
    if (xml_obj* old = xml_find_child(e, "names")) xml_free(xml_remove_child(e, old));
    xml_add_value(xml_make_path(e, "names"), "name", name.c_str());
    xml_set_value(e, "ip", ip.c_str());
    xml_set_value(e, "discoveryid", xml_get_text(n, "@id", ""));
    if (const char* c = xml_get_text(n, "snmpauth/credentials/community", nullptr)) xml_set_value(e, "community", c);
    xml_set_value(e, "state", "queued");
    xml_set_value(e, "state_weight", "5");
    netscan_apply_topology_node(n, e);
  }
}

class DiscoveryLanRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kx_test::shared_lan().available()) GTEST_SKIP() << kx_test::shared_lan().why();
    saved_root_ = platform::layer_root();
    platform::set_layer_root(inst_.root);
    ::setenv("KX_PLATFORM_ROOT", inst_.root.c_str(), 1);
    ::setenv("KX_SERVICE_MANAGER", "local", 1);
    // h2 ignores pings: the scan's ping of it waits out four echoes, shortened to a second each.
    mon_ping_set_wait(1000);
  }
  void TearDown() override {
    mon_ping_set_wait(0);
    if (saved_root_.empty()) return;
    config_store_reset_for_tests();
    config_set_store_root(".");
    platform::set_layer_root(saved_root_);
    ::setenv("KX_PLATFORM_ROOT", saved_root_.c_str(), 1);
  }
  kxtest::web_service_run svc_;
  installation& inst_ = svc_.inst;
  std::string saved_root_;
};

TEST_F(DiscoveryLanRun, TheLanIsDiscoveredImportedScannedAndItsMonitorsCreated) {
  const std::string engine = kx_test::program_file("VHDiscoveryEngine12");
  ASSERT_EQ(std::system(("'" + engine + "' -RegServer >/dev/null 2>&1").c_str()), 0);
  std::filesystem::create_directories(inst_.dir + "/config");
  config_set_store_root(inst_.dir);
  config_store_reset_for_tests();
  quirks_reset_for_tests();
  config_ids_reset(1700000000);
  netscan_install_store_hooks();
  install_probe_table();
  uint32_t build = 0;
  ASSERT_TRUE(config_store_init(nullptr, build));
  ASSERT_TRUE(config_link_hierarchy());
  // The express scan makes its monitors with the server's defaults.
  kxtest::statistics_on_by_default();
  auto* list = dynamic_cast<kx6_networkscan_obj*>(cfg_singleton_get(config_typeid::network_scan).get());
  ASSERT_TRUE(list);
  uint32_t queue_from = 0;
  job_queue_snapshot(0, queue_from);

  std::string status;
  size_t subnets_after_first = 0, subnets_after_second = 0;
  const bool ran = kx_test::shared_lan().run_in_lan([&] {
    // The start-up's part: the manager enabled, "discovery" due at once, the task manager's thread.
    std::unique_ptr<platform::event> shutdown = platform::event::create_named("Global\\kx7_shutdown_req", true, false);
    if (!shutdown) return;
    discovery_manager& manager = discovery_manager_global();
    manager.enable(shutdown.get());
    dyntask_lock();
    EXPECT_TRUE(dyntask_schedule("discovery", discovery_task, nullptr, &manager, uint32_t(std::time(nullptr)), 0,
                                 false, 0));
    dyntask_unlock();
    std::thread taskman([] { dyntask_dispatcher(); });

    // The discovery page: begin the status, queue the start with the LAN's hosts' range (40
    // addresses: two rounds of the ping sweep) and "public".
    EXPECT_TRUE(discovery_begin_status());
    xml_ptr request(xml_parse(
        "<r><creds><snmp><c>public</c></snmp></creds><ranges><u0><start>10.80.0.1</start><end>10.80.0.40</end>"
        "</u0></ranges><timeoutsearch>1</timeoutsearch><timeoutsnmp>1</timeoutsnmp></r>"));
    auto* printer = new vh_discovery_appnotify_printf;
    EXPECT_TRUE(manager.queue_start(request, printer));
    printer->release();
    uint32_t s = 0, c = 0;
    const bool completed = wait_for([&] {
      std::string text;
      uint32_t s2 = 0, c2 = 0;
      if (discovery_get_status_if_newer(s, c, text, s2, c2)) {
        status = text;
        s = s2;
        c = c2;
      }
      return !manager.running() && status.find("nodecount:'4'") != std::string::npos;
    }, 180000);
    EXPECT_TRUE(completed) << status;

    // The scan-list page: import node by node and subnet by subnet, then the express scan.
    xml_ptr topology = discovery_get_topology();
    EXPECT_TRUE(topology);
    config_lock_guard lock("test");
    lock.lock_write();
    import_topology(topology.get(), list);
    subnets_after_first = subnet_records();
    import_topology(topology.get(), list);
    subnets_after_second = subnet_records();
    xml_set_value_at_path(list->tree(), "wiz/discover/manual", "express");
    xml_set_value_at_path(list->tree(), "wiz/discover/creds/snmp/community", "public");
    EXPECT_TRUE(netscan_start_server_scan());
    lock.unlock();
    const bool stopped = topology && wait_for([&] {
      uint32_t end = 0;
      for (const job_record& r : job_queue_snapshot(queue_from, end))
        if (r.kind == 4 && r.text.value_or("") == "Stop" && r.id == 0) return true;
      return false;
    }, 300000);
    EXPECT_TRUE(stopped);

    EXPECT_TRUE(manager.stop(30000));
    shutdown->set();
    dyntask_lock();
    dyntask_shutdown();
    dyntask_unlock();
    taskman.join();
  });
  ASSERT_TRUE(ran);
  EXPECT_NE(status.find("nodecount:'4'"), std::string::npos) << status;
  EXPECT_EQ(subnets_after_first, 1u) << "the LAN's subnet at hop 0";
  EXPECT_EQ(subnets_after_second, 1u) << "a second import adds none";

  struct host_case {
    const char* ip;
    bool snmp;
    std::set<uint32_t> kinds;  // monitor types the host must have
    bool ping;
  };
  const host_case hosts[] = {
      {"10.80.0.11", true, {7, 29, 35, 36}, true},
      {"10.80.0.12", false, {28}, false},
      {"10.80.0.13", true, {29, 35, 36}, true},
      {"10.80.0.14", false, {}, true},
  };
  std::map<std::string, std::set<uint32_t>> kinds_of;
  std::map<int64_t, std::pair<std::string, uint32_t>> monitors;
  for (config_obj* m : cfg_monitors().get_all()) {
    if (!m) continue;
    kinds_of[xml_get_text(m->tree(), "nv/addr", "")].insert(m->type_id());
    monitors[m->id()] = {xml_get_text(m->tree(), "nv/ui/name", ""), m->type_id()};
  }
  const xml_obj* entries = xml_find_child(list->tree(), "entries");
  for (const host_case& h : hosts) {
    SCOPED_TRACE(h.ip);
    const xml_obj* e = xml_find_child_with_value(entries, "entry", "ip", h.ip, false);
    ASSERT_TRUE(e);
    EXPECT_STREQ(xml_get_text(e, "state", ""), "scanned");
    EXPECT_STRNE(xml_get_text(e, "props/type", ""), "");
    if (h.snmp) {
      EXPECT_STRNE(xml_get_text(e, "props/sysdesc", ""), "");
      EXPECT_STRNE(xml_get_text(e, "props/vendor", ""), "");
      // The os is the engine's guess from the vendor and the description, when it has one.
      const std::string guess = discovery_guess_os(8072 /* net-snmp */,
                                                   xml_get_text(e, "props/sysdesc", ""));
      EXPECT_EQ(xml_get_text(e, "props/os", ""), guess);
      EXPECT_STRNE(xml_get_text(e, "props/contact", ""), "");
    }
    for (uint32_t k : h.kinds) EXPECT_TRUE(kinds_of[h.ip].count(k)) << "kind " << k;
    EXPECT_EQ(kinds_of[h.ip].count(16) > 0, h.ping) << "PING";
  }
  ASSERT_FALSE(monitors.empty());

  // The service over that installation tests every created monitor, and each passes.
  config_store_reset_for_tests();
  config_set_store_root(".");
  std::vector<int64_t> ids;
  std::map<int64_t, std::string> named;
  for (const auto& [id, what] : monitors) {
    kxtest::edit_stored_monitor(inst_.dir, what.second, id, [type = what.second](xml_obj* m) {
      // The hosts are namespaces of the machine the test runs on: its CPU and memory are theirs.
      // A loaded build machine is busy, and net-snmp counts the page cache as used memory, so the
      // default limits would judge the machine rather than the monitors.
      if (type == 36) {
        xml_set_value_at_path(m, "nv/thold/lvmax", "100");
        xml_set_value_at_path(m, "nv/thold/avgmax", "100");
      } else if (type == 35) {
        xml_set_value_at_path(m, "nv/thold/lvmin", "0");
        xml_set_value_at_path(m, "nv/thold/avgmin", "0");
      } else if (type == 200) {
        // Their drives are the machine's mounts too, and any of them may be full just now.
        xml_set_value_at_path(m, "nv/thold/avgmin", "0");
      }
      // snmpd renews its CPU counters every few seconds: a CPU test a second after the last one
      // may see the same counters and cannot measure.
      kxtest::set_intervals(m, type == 36 ? 15 : 1);
    });
    ids.push_back(id);
    named[id] = what.first + " (type " + std::to_string(what.second) + ")";
  }
  kxtest::write_status_reader(inst_.dir, "Ada", "pw");
  bool up = false;
  std::string last;
  ASSERT_TRUE(kx_test::shared_lan().run_in_lan(
      [&] { up = kxtest::monitors_up_under_service(svc_, "Ada", "pw", ids, 180000, last); }));
  std::string made;
  for (const auto& [id, what] : named) made += "\n" + std::to_string(id) + " " + what;
  ASSERT_TRUE(up) << last << made << read_all(svc_.out);
  EXPECT_EQ(read_all(svc_.out).find("failed to load"), std::string::npos) << read_all(svc_.out);
  kxtest::expect_only_passing_tests(inst_.dir, named);
}

}  // namespace
