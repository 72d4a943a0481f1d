// The server scan over the test LAN's hosts and silent addresses: four device scans at a time,
// "scanned" and "error" outcomes, a start and a cancel while the worker runs, express mode, the
// scan target, a recycle that re-sorts the list while four scans run, the sessions left waiting for
// the scan, and the rescans and deletions by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/job_queue.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/networkscan_obj.h"
#include "config/singletons.h"
#include "config/store_test_support.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "discovery/manager/engine_client.h"
#include "discovery/netscan/netscan_entries.h"
#include "discovery/netscan/netscan_server_scan.h"
#include "discovery/tactics/tactic_pool.h"
#include "harness/lan_fixture.h"
#include "harness/program_installation.h"
#include "platform/layer_root.h"
#include "monitors/probe_support.h"
#include "monitors/probe_table.h"
#include "monrec_fixture.h"
#include "platform/event.h"

namespace {

using kx_test::parse;

struct seen_pool {
  std::string target;
  int32_t caller_tag = 0;
  std::string filter;
};

std::mutex g_lock;
std::vector<seen_pool> g_pools;
std::atomic<int> g_active{0};
std::atomic<int> g_most{0};
std::atomic<bool> g_stop_at_once{false};
// While set, device scans do not complete: they stay running for the worker.
bool g_hold = false;
// The same for single device scans, by the order they were prepared in (0 for the first).
std::set<size_t> g_held;
// While set, a completion's look-up of its device (made with the configuration let go) waits;
// g_looking tells that one has begun.
bool g_hold_lookup = false;
bool g_looking = false;
std::condition_variable g_released;
std::vector<size_t> g_completed;  // the device scans whose completion has ended, in that order

void set_hold(bool& flag, bool hold) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    flag = hold;
  }
  g_released.notify_all();
}
void hold_completions(bool hold) { set_hold(g_hold, hold); }

void hold_completion_of(size_t n, bool hold) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (hold)
      g_held.insert(n);
    else
      g_held.erase(n);
  }
  g_released.notify_all();
}

// Counts the device scans in flight and notes what each pool was given.
void watch_pool(tactic_pool& pool) {
  size_t n = 0;
  {
    std::lock_guard<std::mutex> g(g_lock);
    n = g_pools.size();
    g_pools.push_back({pool.first_target() ? pool.first_target() : "", pool.caller_tag, pool.type_filter.value_or("")});
  }
  const int now = ++g_active;
  for (int most = g_most.load(); now > most && !g_most.compare_exchange_weak(most, now);) {
  }
  auto inner = pool.completion;
  // Counted until the completion is done with the list, so no completion outlives the test.
  pool.completion = [inner, n](tactic_pool& p) {
    {
      std::unique_lock<std::mutex> g(g_lock);
      g_released.wait(g, [n] { return !g_hold && !g_held.count(n); });
    }
    if (inner) inner(p);
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_completed.push_back(n);
    }
    --g_active;
  };
  if (g_stop_at_once) pool.stop_event->set();
}

class ServerScan : public kx_test::linked_store_fixture {
 protected:
  static void SetUpTestSuite() {
    install_probe_table();
    static const uint32_t waits[] = {1000, 0};
    mon_set_udp_resend_schedule(waits);
    // h2 ignores pings: its scan waits out four echoes, a second each instead of four.
    ::setenv("KX_PING_WAIT_SECONDS", "1", 1);
  }
  static void TearDownTestSuite() {
    mon_set_udp_resend_schedule(nullptr);
    ::unsetenv("KX_PING_WAIT_SECONDS");
  }
  void SetUp() override {
    kx_test::linked_store_fixture::SetUp();
    // The worker's named events live in the layer root: one of the test's own, so scans of tests
    // running beside this one are not taken for this test's running worker.
    previous_root = platform::layer_root();
    std::filesystem::create_directories(native("layer"));
    platform::set_layer_root(native("layer"));
    list = dynamic_cast<kx6_networkscan_obj*>(cfg_singleton_get(config_typeid::network_scan).get());
    ASSERT_TRUE(list);
    job_queue_snapshot(0, queue_from);
    netscan_install_discovery_hooks();
    // No engine here: the single-host discoveries find nothing.
    discovery_set_engine_factory([] { return snmplib::ref_ptr<vhd::IVHDiscoveryEngine>(); });
    netscan_set_pool_preparer(watch_pool);
    netscan_set_scan_poll_ms(100);
    std::lock_guard<std::mutex> g(g_lock);
    g_pools.clear();
    g_held.clear();
    g_completed.clear();
    g_active = g_most = 0;
    g_stop_at_once = false;
    g_hold = g_hold_lookup = g_looking = false;
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_hold = g_hold_lookup = false;
      g_held.clear();
    }
    g_released.notify_all();
    EXPECT_TRUE(kx_test::wait_for([] { return !platform::event::open_named("serverscan"); }, 120000));
    EXPECT_TRUE(kx_test::wait_for([] { return g_active.load() == 0; }, 120000));
    // A stopped pool completes while its probes may still run; none may outlive the test's process.
    EXPECT_TRUE(tactic_items_settle(120000));
    netscan_set_pool_preparer(nullptr);
    netscan_set_scan_poll_ms(500);
    discovery_set_engine_factory(nullptr);
    platform::set_layer_root(previous_root);
    kx_test::linked_store_fixture::TearDown();
  }
  std::string previous_root;
  void set_entries(const std::string& xml, const char* discover = "<discover/>") {
    config_lock_guard lock("test");
    lock.lock_write();
    xml_obj* tree = list->tree();
    for (const char* name : {"entries", "wiz", "montypes"})
      if (xml_obj* old = xml_find_child(tree, name)) xml_free(xml_remove_child(tree, old));
    xml_add_child(tree, "entries", parse(xml).release());
    xml_add_child(tree, "wiz", parse(std::string("<w>") + discover + "</w>").release());
    lock.unlock();
  }
  static std::string entry_xml(const char* name, const char* ip, const char* extra = "") {
    return std::string("<entry><name>") + name + "</name><names><name>" + name + "</name></names><ip>" + ip +
           "</ip><state>queued</state><state_weight>5</state_weight>" + extra + "</entry>";
  }
  // {ip: state} under the store's lock.
  std::map<std::string, std::string> states() {
    config_lock_guard lock("test");
    lock.lock_read();
    std::map<std::string, std::string> out;
    const xml_obj* entries = xml_find_child(list->tree(), "entries");
    for (const xml_item* it = entries ? entries->first : nullptr; it; it = it->next)
      if (it->is_element()) out[xml_get_text(it->child, "ip", "")] = xml_get_text(it->child, "state", "");
    lock.unlock();
    return out;
  }
  std::string value_of(const char* ip, const char* path) {
    config_lock_guard lock("test");
    lock.lock_read();
    std::string v = value_of_held(ip, path);
    lock.unlock();
    return v;
  }
  // The same, for a caller that holds the configuration lock already.
  std::string value_of_held(const char* ip, const char* path) {
    const xml_obj* e = xml_find_child_with_value(xml_find_child(list->tree(), "entries"), "entry", "ip", ip, false);
    return e ? xml_get_text(e, path, "(none)") : "(no entry)";
  }
  std::vector<std::string> posted() {
    uint32_t end = 0;
    std::vector<std::string> out;
    for (const job_record& r : job_queue_snapshot(queue_from, end))
      if (r.kind != 2) out.push_back(std::to_string(r.kind) + " " + r.text.value_or("") + " " + std::to_string(r.id));
    return out;
  }
  bool worker_ended() { return !platform::event::open_named("serverscan"); }
  bool settled() {
    for (auto& [ip, state] : states())
      if (state == "queued" || state == "scanning") return false;
    if (!worker_ended()) return false;
    // The worker lets its events go before it posts its Stop (a scan started meanwhile gets a worker
    // of its own): the end is seen once the Stop is posted too.
    const std::vector<std::string> items = posted();
    return std::find(items.begin(), items.end(), "4 Stop 0") != items.end();
  }
  static bool lan() { return kx_test::shared_lan().available(); }

  kx6_networkscan_obj* list = nullptr;
  uint32_t queue_from = 0;
};

TEST_F(ServerScan, SixQueuedEntriesRunFourAtATimeAndSilentOnesEndInError) {
  if (!lan()) GTEST_SKIP() << kx_test::shared_lan().why();
  set_entries("<entries>" + entry_xml("h1", "10.80.0.11") + entry_xml("h2", "10.80.0.12") +
              entry_xml("h3", "10.80.0.13") + entry_xml("h4", "10.80.0.14") + entry_xml("s1", "10.80.0.91") +
              entry_xml("s2", "10.80.0.92") + "</entries>",
              "<discover><creds><snmp><community>public</community></snmp></creds></discover>");
  kx_test::shared_lan().run_in_lan([&] {
    {
      config_lock_guard lock("test");
      lock.lock_write();
      ASSERT_TRUE(netscan_start_server_scan());
      lock.unlock();
    }
    ASSERT_TRUE(kx_test::wait_for([&] { return settled(); }, 240000));
  });
  EXPECT_EQ(g_most.load(), 4) << "never more than four device scans";
  const std::map<std::string, std::string> want = {{"10.80.0.11", "scanned"}, {"10.80.0.12", "scanned"},
                                                   {"10.80.0.13", "scanned"}, {"10.80.0.14", "scanned"},
                                                   {"10.80.0.91", "error"},   {"10.80.0.92", "error"}};
  EXPECT_EQ(states(), want);
  EXPECT_EQ(value_of("10.80.0.91", "state_weight"), "1");
  EXPECT_EQ(value_of("10.80.0.11", "state_weight"), "3");
  EXPECT_EQ(value_of("10.80.0.11", "ports"), "(none)");
  EXPECT_EQ(list->scan_status, uint32_t(kx6_networkscan_obj::done));
  EXPECT_EQ(list->devices_scanned, 6);
  const std::vector<std::string> items = posted();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front(), "4 Start 0");
  EXPECT_EQ(items.back(), "4 Stop 0");
  int scanning = 0, scanned = 0, error = 0;
  for (const std::string& s : items) {
    scanning += s.rfind("0 scanning ", 0) == 0;
    scanned += s.rfind("0 scanned ", 0) == 0;
    error += s.rfind("0 error ", 0) == 0;
  }
  EXPECT_EQ(scanning, 6);
  EXPECT_EQ(scanned, 4);
  EXPECT_EQ(error, 2);
  // The recommendations are in the entry files: h1 answers SNMP and the web.
  const std::string file = value_of("10.80.0.11", "file");
  config_lock_guard lock("test");
  lock.lock_write();
  xml_ptr saved = netscan_load_entry(file.c_str());
  lock.unlock();
  ASSERT_TRUE(saved) << file;
  EXPECT_STREQ(xml_get_text(saved.get(), "scansuccess", ""), "true");
}

TEST_F(ServerScan, AStartAndACancelWhileTheWorkerRunsRequeueScanningEntries) {
  if (!lan()) GTEST_SKIP() << kx_test::shared_lan().why();
  set_entries("<entries>" + entry_xml("s1", "10.80.0.93") + entry_xml("s2", "10.80.0.94") + "</entries>");
  kx_test::shared_lan().run_in_lan([&] {
    config_lock_guard lock("test");
    lock.lock_write();
    ASSERT_TRUE(netscan_start_server_scan());
    lock.unlock();
    ASSERT_TRUE(kx_test::wait_for([&] {
      auto s = states();
      return s["10.80.0.93"] == "scanning" && s["10.80.0.94"] == "scanning";
    }, 60000));
    // A second start requeues only the first scanning entry. Read before the lock goes: the worker,
    // woken by the start, may take the entry up again at once.
    lock.lock_write();
    ASSERT_TRUE(netscan_start_server_scan());
    EXPECT_EQ(value_of_held("10.80.0.93", "checkcount"), "0");
    EXPECT_EQ(value_of_held("10.80.0.93", "action"), "reinit");
    EXPECT_EQ(value_of_held("10.80.0.93", "state_weight"), "5");
    EXPECT_EQ(value_of_held("10.80.0.94", "state"), "scanning");
    lock.unlock();
    // The cancel stops every scan and requeues every scanning entry; the worker ends.
    ASSERT_TRUE(kx_test::wait_for([&] { return states()["10.80.0.93"] == "scanning"; }, 60000));
    lock.lock_write();
    ASSERT_TRUE(netscan_cancel_scan());
    EXPECT_EQ(list->scan_status, uint32_t(kx6_networkscan_obj::cancelled));
    lock.unlock();
    const std::map<std::string, std::string> queued = {{"10.80.0.93", "queued"}, {"10.80.0.94", "queued"}};
    EXPECT_EQ(states(), queued);
    ASSERT_TRUE(kx_test::wait_for([&] { return worker_ended(); }, 60000));
    ASSERT_TRUE(kx_test::wait_for([&] { return g_active.load() == 0; }, 120000));
  });
  const std::map<std::string, std::string> queued = {{"10.80.0.93", "queued"}, {"10.80.0.94", "queued"}};
  EXPECT_EQ(states(), queued) << "completions after a requeue leave the entries queued";
  EXPECT_EQ(posted().back(), "4 Stop 0");
  EXPECT_EQ(list->scan_status, uint32_t(kx6_networkscan_obj::cancelled));
}

// A scan stopped by a second start can complete only after the entry's next scan has begun: the entry
// stays with the scan that runs, and takes the result of that one.
TEST_F(ServerScan, AStoppedScanThatCompletesLateLeavesTheEntryToItsNextScan) {
  if (!lan()) GTEST_SKIP() << kx_test::shared_lan().why();
  set_entries("<entries>" + entry_xml("s1", "10.80.0.93") + "</entries>");
  hold_completion_of(0, true);
  hold_completion_of(1, true);
  auto pools = [] {
    std::lock_guard<std::mutex> g(g_lock);
    return g_pools.size();
  };
  auto completed = [] {
    std::lock_guard<std::mutex> g(g_lock);
    return g_completed;
  };
  kx_test::shared_lan().run_in_lan([&] {
    config_lock_guard lock("test");
    lock.lock_write();
    ASSERT_TRUE(netscan_start_server_scan());
    lock.unlock();
    ASSERT_TRUE(kx_test::wait_for([&] { return pools() == 1 && states()["10.80.0.93"] == "scanning"; }, 60000));
    lock.lock_write();
    ASSERT_TRUE(netscan_start_server_scan());  // requeues the entry and stops its scan
    lock.unlock();
    ASSERT_TRUE(kx_test::wait_for([&] { return pools() == 2 && states()["10.80.0.93"] == "scanning"; }, 60000));
    // The first scan's completion now, while the second scan cannot end.
    hold_completion_of(0, false);
    ASSERT_TRUE(kx_test::wait_for([&] { return completed() == std::vector<size_t>{0}; }, 60000));
    EXPECT_EQ(value_of("10.80.0.93", "state"), "scanning");
    EXPECT_EQ(value_of("10.80.0.93", "state_weight"), "4");
    hold_completion_of(1, false);
    ASSERT_TRUE(kx_test::wait_for([&] { return settled(); }, 120000));
  });
  EXPECT_EQ(completed(), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(states(), (std::map<std::string, std::string>{{"10.80.0.93", "error"}})) << "the second scan's result";
}

// A completion lets the configuration go while it looks the device up; a cancel then requeues the
// entry, and the completion that comes back leaves it queued.
TEST_F(ServerScan, ACancelWhileACompletionLooksTheDeviceUpLeavesTheEntryQueued) {
  if (!lan()) GTEST_SKIP() << kx_test::shared_lan().why();
  set_entries("<entries>" + entry_xml("s1", "10.80.0.93") + "</entries>");
  set_hold(g_hold_lookup, true);
  discovery_set_engine_factory([] {
    std::unique_lock<std::mutex> g(g_lock);
    g_looking = true;
    g_released.wait(g, [] { return !g_hold_lookup; });
    return snmplib::ref_ptr<vhd::IVHDiscoveryEngine>();
  });
  kx_test::shared_lan().run_in_lan([&] {
    config_lock_guard lock("test");
    lock.lock_write();
    ASSERT_TRUE(netscan_start_server_scan());
    lock.unlock();
    ASSERT_TRUE(kx_test::wait_for([] {
      std::lock_guard<std::mutex> g(g_lock);
      return g_looking;
    }, 60000));
    lock.lock_write();
    ASSERT_TRUE(netscan_cancel_scan());
    lock.unlock();
    EXPECT_EQ(states(), (std::map<std::string, std::string>{{"10.80.0.93", "queued"}}));
    set_hold(g_hold_lookup, false);
    ASSERT_TRUE(kx_test::wait_for([&] { return worker_ended() && g_active.load() == 0; }, 120000));
  });
  set_hold(g_hold_lookup, false);
  EXPECT_EQ(states(), (std::map<std::string, std::string>{{"10.80.0.93", "queued"}}));
  EXPECT_EQ(value_of("10.80.0.93", "state_weight"), "5");
}

// The cancel comes before the worker's thread has had a chance to run: it still stops the scan.
TEST_F(ServerScan, ACancelRightAfterTheStartStopsTheWorkerBeforeAnyDeviceScan) {
  set_entries("<entries>" + entry_xml("t1", "192.0.2.1") + entry_xml("t2", "192.0.2.2") + "</entries>");
  {
    config_lock_guard lock("test");
    lock.lock_write();
    ASSERT_TRUE(netscan_start_server_scan());
    ASSERT_TRUE(netscan_cancel_scan());
    lock.unlock();
  }
  // The worker's events are made before its thread starts and go when it ends: once they are gone
  // the worker has run to its end, and any device scan it started has shown.
  ASSERT_TRUE(kx_test::wait_for([&] { return worker_ended(); }, 60000));
  {
    std::lock_guard<std::mutex> g(g_lock);
    EXPECT_TRUE(g_pools.empty()) << g_pools.size() << " device scans started after the cancel";
  }
  const std::map<std::string, std::string> queued = {{"192.0.2.1", "queued"}, {"192.0.2.2", "queued"}};
  EXPECT_EQ(states(), queued);
  EXPECT_EQ(list->scan_status, uint32_t(kx6_networkscan_obj::cancelled));
}

// A web session in cfg_sessions with an event of its own, removed again at the end of the test.
struct waiting_session {
  explicit waiting_session(int64_t id) : s(new kx6_viewstate_obj(id)) {
    config_lock_guard lock("test");
    lock.lock_write();
    cfg_sessions().insert(s.get());
    event = static_cast<kx6_viewstate_obj*>(s.get())->begin_event(0, "waiting for another scan to complete");
    lock.unlock();
  }
  ~waiting_session() {
    config_lock_guard lock("test");
    lock.lock_write();
    cfg_sessions().remove(s->id());
    lock.unlock();
  }
  int64_t current_event() {
    config_lock_guard lock("test");
    lock.lock_read();
    const int64_t id = static_cast<kx6_viewstate_obj*>(s.get())->get_event_id();
    lock.unlock();
    return id;
  }
  config_ref s;
  int64_t event = 0;
};

TEST_F(ServerScan, ARecycleReSortsTheListAndRestartsTheWalkWhileFourScansRun) {
  if (!lan()) GTEST_SKIP() << kx_test::shared_lan().why();
  auto with_file = [](const char* name, const char* ip, const char* file) {
    return entry_xml(name, ip, (std::string("<file>") + file + "</file>").c_str());
  };
  set_entries("<entries>" + with_file("d", "10.80.0.91", "7004") + with_file("c", "10.80.0.92", "7003") +
              "<entry><name>x</name><names><name>x</name></names><ip>10.80.0.90</ip><file>7007</file>"
              "<state>error</state><state_weight>1</state_weight></entry>" +
              with_file("b", "10.80.0.93", "7002") + with_file("a", "10.80.0.94", "7001") +
              with_file("Yy", "10.80.0.95", "7006") + with_file("yy", "10.80.0.96", "7005") + "</entries>");
  // The acknowledgement event is nobody's in this system: made here, so the worker can set it.
  std::unique_ptr<platform::event> ack = platform::event::create_named("serverscan_recycle_ack", true, false);
  ASSERT_TRUE(ack);
  waiting_session page(9201);
  hold_completions(true);
  std::vector<std::string> order;
  int64_t event_during_scan = 0;
  kx_test::shared_lan().run_in_lan([&] {
    config_lock_guard lock("test");
    lock.lock_write();
    ASSERT_TRUE(netscan_start_server_scan());
    list->add_waiting_session(9201, page.event);
    lock.unlock();
    // d, c, b and a run and do not end; the worker waits with its walk at "Yy".
    ASSERT_TRUE(kx_test::wait_for([&] {
      std::lock_guard<std::mutex> g(g_lock);
      return g_pools.size() == 4;
    }, 60000));
    // The page adds an entry of a lower weight, then asks for the recycle as it shows the list.
    lock.lock_write();
    xml_add_child(xml_find_child(list->tree(), "entries"), "entry",
                  parse("<entry><name>w</name><ip>10.80.0.98</ip><file>7008</file><state>queued</state>"
                        "<state_weight>2</state_weight></entry>").release());
    lock.unlock();
    auto recycle = platform::event::open_named("serverscan_recycle");
    ASSERT_TRUE(recycle);
    recycle->set();
    ASSERT_TRUE(kx_test::wait_for([&] { return ack->is_set(); }, 60000));
    lock.lock_read();
    const xml_obj* entries = xml_find_child(list->tree(), "entries");
    for (const xml_item* it = entries->first; it; it = it->next)
      if (it->is_element())
        order.push_back(std::string(xml_get_text(it->child, "name", "")) + "/" + xml_get_text(it->child, "file", ""));
    lock.unlock();
    event_during_scan = page.current_event();
    hold_completions(false);
    ASSERT_TRUE(kx_test::wait_for([&] { return settled(); }, 240000));
  });
  // By weight (error 1, the new entry 2, scanning 4, queued 5), then name without case, then file.
  EXPECT_EQ(order, (std::vector<std::string>{"x/7007", "w/7008", "a/7001", "b/7002", "c/7003", "d/7004", "yy/7005",
                                             "Yy/7006"}));
  EXPECT_EQ(event_during_scan, page.event) << "the waiting session waits while the scan runs";
  EXPECT_EQ(page.current_event(), 0) << "the end of the scan ends the waiting session's event";
  std::vector<std::string> targets;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (const seen_pool& p : g_pools) targets.push_back(p.target);
  }
  // The walk began again at the first entry: the new one went first, the scanning ones were not
  // started twice, and the queued ones followed in their new order.
  EXPECT_EQ(targets, (std::vector<std::string>{"10.80.0.91", "10.80.0.92", "10.80.0.93", "10.80.0.94", "10.80.0.98",
                                               "10.80.0.96", "10.80.0.95"}));
  EXPECT_EQ(value_of("10.80.0.90", "state"), "error");
}

TEST_F(ServerScan, TheEndOfAScanEndsTheEventsOfTheSessionsStillWaitingForIt) {
  set_entries("<entries><entry><name>a</name><ip>10.0.0.1</ip><file>601</file><state>manual</state></entry>"
              "</entries>");
  waiting_session still(9301), moved_on(9302);
  const int64_t queued_event = moved_on.event;
  {
    config_lock_guard lock("test");
    lock.lock_write();
    // The second session went on to an event of its own after it queued; the third has gone.
    moved_on.event = static_cast<kx6_viewstate_obj*>(moved_on.s.get())->begin_event(0, "another job");
    list->add_waiting_session(9301, still.event);
    list->add_waiting_session(9302, queued_event);
    list->add_waiting_session(9303, 77);
    ASSERT_TRUE(netscan_start_server_scan());
    lock.unlock();
  }
  // The worker is not waited for by its events (it may not have made them yet): by its last step.
  ASSERT_TRUE(kx_test::wait_for([&] { return still.current_event() == 0; }, 120000));
  ASSERT_TRUE(kx_test::wait_for([&] { return worker_ended(); }, 120000));
  EXPECT_EQ(moved_on.current_event(), moved_on.event);
  config_lock_guard lock("test");
  lock.lock_write();
  EXPECT_TRUE(list->take_waiting_sessions().empty()) << "the queue was drained";
  lock.unlock();
  EXPECT_EQ(posted(), (std::vector<std::string>{"4 Start 0"})) << "a scan that started nothing posts no Stop";
}

TEST_F(ServerScan, ExpressScansTagTheirPoolsAndTargetsFollowTheDeviceClass) {
  if (!lan()) GTEST_SKIP() << kx_test::shared_lan().why();
  set_entries("<entries>" +
                  entry_xml("printer", "10.80.0.14", "<fqdn>h4.lan.test</fqdn><props><type>printer</type></props>") +
                  entry_xml("server", "10.80.0.95", "<fqdn>silent.invalid</fqdn><props><type>server</type></props>") +
                  "</entries>",
              "<discover><manual>express</manual><toscan><x16>true</x16><x36>false</x36><x7>true</x7></toscan>"
              "</discover>");
  {
    config_lock_guard lock("test");
    lock.lock_write();
    xml_add_child(list->tree(), "montypes", parse("<m><m424242><n>old</n></m424242></m>").release());
    lock.unlock();
  }
  kx_test::shared_lan().run_in_lan([&] {
    config_lock_guard lock("test");
    lock.lock_write();
    ASSERT_TRUE(netscan_start_server_scan());
    lock.unlock();
    ASSERT_TRUE(kx_test::wait_for([&] { return settled(); }, 240000));
  });
  std::set<std::string> targets;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (const seen_pool& p : g_pools) {
      targets.insert(p.target);
      EXPECT_EQ(p.caller_tag, 1);
      EXPECT_EQ(p.filter, ",16,7,");
    }
  }
  EXPECT_EQ(targets, (std::set<std::string>{"10.80.0.14", "silent.invalid"}));
  EXPECT_EQ(xml_get_text(list->tree(), "config2/scanmode", ""), std::string("express"));
  EXPECT_EQ(xml_find_path(list->tree(), "montypes/m424242", nullptr, nullptr, false), nullptr)
      << "the list's montypes were emptied at the start";
  EXPECT_EQ(value_of("10.80.0.14", "state"), "scanned");
  EXPECT_EQ(value_of("10.80.0.95", "state"), "error");
  // The printer's checked monitors were made at once, with the default settings.
  const xml_obj* made = xml_find_child(list->tree(), "montypes");
  ASSERT_TRUE(made);
  EXPECT_GT(xml_count_elements(made), 0u);
}

TEST_F(ServerScan, RescansAndDeletionsByHand) {
  set_entries(
      "<entries><entry><name>a</name><ip>10.0.0.1</ip><file>501</file><state>scanned</state><days>3</days></entry>"
      "<entry><name>b</name><ip>10.0.0.2</ip><file>502</file><state>error</state></entry>"
      "<entry><name>c</name><ip>10.0.0.3</ip><state>manual</state></entry></entries>",
      "<discover><manual>express</manual></discover>");
  // Read with the lock already held.
  auto state = [&](const char* ip) {
    const xml_obj* e = xml_find_child_with_value(xml_find_child(list->tree(), "entries"), "entry", "ip", ip, false);
    return std::string(e ? xml_get_text(e, "state", "") : "(no entry)");
  };
  auto count = [&] { return xml_count_elements(xml_find_child(list->tree(), "entries"), "entry"); };
  config_lock_guard lock("test");
  lock.lock_write();
  for (const char* id : {"501", "502"}) {
    xml_ptr t = parse("<t><scansuccess>true</scansuccess></t>");
    ASSERT_TRUE(netscan_save_entry_file(id, t.get()));
  }
  // The device scans this starts end at once.
  g_stop_at_once = true;
  ASSERT_TRUE(netscan_rescan_entries({}, "0", ""));
  EXPECT_EQ(xml_get_text(list->tree(), "wiz/discover/manual", "(none)"), std::string("(none)"));
  EXPECT_EQ(state("10.0.0.1"), "queued") << "days 0 requeues every entry with a file";
  EXPECT_EQ(state("10.0.0.2"), "queued");
  EXPECT_EQ(state("10.0.0.3"), "manual");
  lock.unlock();
  ASSERT_TRUE(kx_test::wait_for([&] { return worker_ended(); }, 120000));

  lock.lock_write();
  const unsigned before = count();
  ASSERT_TRUE(netscan_rescan_entries({{"item", "-502"}, {"item", "x502"}, {"item", ""}}, nullptr, "del"));
  EXPECT_EQ(count(), before) << "a negative or non-numeric value selects nothing";
  ASSERT_TRUE(netscan_rescan_entries({{"item", "502"}}, nullptr, "del"));
  EXPECT_EQ(count(), before - 1);
  EXPECT_EQ(state("10.0.0.2"), "(no entry)");
  EXPECT_FALSE(netscan_load_entry("502"));
  lock.unlock();
  ASSERT_TRUE(kx_test::wait_for([&] { return worker_ended(); }, 120000));
  const std::vector<std::string> items = posted();
  EXPECT_NE(std::find(items.begin(), items.end(), "0 deleted 502"), items.end());
}

TEST(ServerScanSettings, TheListTreeGivesTheScanSettings) {
  xml_ptr t = parse(
      "<l><wiz><discover><snmpver>2</snmpver><manual>express</manual><creds><win><a>12</a><b>012</b><c>x1</c>"
      "<d></d></win><snmp><community>public</community><Community>v2only</Community><other>no</other>"
      "<community></community></snmp></creds><toscan><t16>true</t16><t7>TRUE</t7><t29>true</t29></toscan>"
      "</discover></wiz></l>");
  netscan_scan_settings s = netscan_read_scan_settings(t.get());
  EXPECT_EQ(s.credentials, std::vector<std::string>{"12"});
  EXPECT_EQ(s.communities, (std::vector<std::string>{"public", "v2only"}));
  EXPECT_EQ(s.snmp_version, 2);
  EXPECT_TRUE(s.express);
  EXPECT_EQ(s.kinds, "16,29,");
  struct version_case {
    const char* discover;
    int version;
  };
  const version_case cases[] = {{"<discover/>", 1},
                                {"<discover><snmpver></snmpver></discover>", 1},
                                {"<discover><snmpver>x</snmpver></discover>", 1},
                                {"<discover><snmpver>2</snmpver><snmpv3cred><monitoring>9</monitoring></snmpv3cred></discover>", 3}};
  for (const version_case& c : cases) {
    xml_ptr l = parse(std::string("<l><wiz>") + c.discover + "</wiz></l>");
    EXPECT_EQ(netscan_read_scan_settings(l.get()).snmp_version, c.version) << c.discover;
    EXPECT_EQ(netscan_read_scan_settings(l.get()).kinds, "") << "kinds only in express mode";
  }
}

}  // namespace
