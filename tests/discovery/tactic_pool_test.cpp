// The tactic job pool with planners of test items: the lists and their state queries, the type
// filter, the semaphore's limit, the stop event, and the planner's table of work items.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery/tactics/instance_tactics.h"
#include "discovery/tactics/scan_registry.h"
#include "discovery/tactics/tactic_pool.h"
#include "discovery/tactics/work_plan.h"
#include "harness/program_installation.h"

namespace {

// A gate the test items wait at until the test opens it.
struct gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int running = 0, started = 0, most = 0, finished = 0;

  void pass() {
    std::unique_lock<std::mutex> hold(m);
    ++started;
    ++running;
    if (running > most) most = running;
    cv.wait(hold, [this] { return open; });
    --running;
    ++finished;
  }
  void let_through() {
    std::lock_guard<std::mutex> hold(m);
    open = true;
    cv.notify_all();
  }
  int get(int gate::*field) {
    std::lock_guard<std::mutex> hold(m);
    return this->*field;
  }
};

unsigned entries(tactic_pool& pool) {
  kx::critical_section_lock hold(pool.lock);
  return xml_count_elements(pool.results.get(), "entry");
}

// A pool planned with n items that each pass the gate and append one entry.
tactic_pool* gated_pool(gate& g, int n) {
  tactic_pool* pool = tactic_pool::make();
  pool->add_ref();
  pool->add_target("192.0.2.1");
  pool->planner = [&g, n](tactic_pool& p) {
    for (int i = 0; i < n; ++i)
      p.add_item(
          [&g](tactic_pool& q, xml_obj*) {
            g.pass();
            q.append_entry(xml_new());
            return true;
          },
          nullptr);
    return true;
  };
  return pool;
}

}  // namespace

TEST(TacticPool, ListsMatchCaseInsensitivelyAndStateQueriesSelect) {
  tactic_pool_ref pool(tactic_pool::make());
  ASSERT_TRUE(pool->add_community("Public", 0));
  ASSERT_TRUE(pool->add_community("alpha", 1));
  ASSERT_TRUE(pool->add_community("PUBLIC", 1));  // same record, new state
  ASSERT_TRUE(pool->add_community("beta", 0));
  ASSERT_TRUE(pool->add_community("gamma", 1));
  EXPECT_FALSE(pool->add_community(nullptr, 0));

  EXPECT_EQ(pool->count_communities(TACTIC_QUERY_ALL), 4u);
  EXPECT_EQ(pool->count_communities(TACTIC_QUERY_USABLE), 3u);
  EXPECT_EQ(pool->count_communities(0), 1u);
  EXPECT_EQ(pool->count_communities(1), 3u);
  ASSERT_NE(pool->find_community(0, TACTIC_QUERY_ALL), nullptr);
  EXPECT_EQ(pool->find_community(0, TACTIC_QUERY_ALL)->text, "Public");  // the first spelling stays
  EXPECT_EQ(pool->find_community(1, TACTIC_QUERY_USABLE)->text, "alpha");
  EXPECT_EQ(pool->find_community(2, TACTIC_QUERY_USABLE)->text, "gamma");
  EXPECT_EQ(pool->find_community(0, 0)->text, "beta");
  EXPECT_EQ(pool->find_community(3, TACTIC_QUERY_USABLE), nullptr);
  pool->restricted = false;
  EXPECT_EQ(pool->count_communities(TACTIC_QUERY_USABLE), 4u);

  ASSERT_TRUE(pool->add_credential("17", 0));
  ASSERT_TRUE(pool->add_snmpv3_credential("70", 1));
  ASSERT_TRUE(pool->add_snmpv3_credential("71", 0));
  EXPECT_EQ(pool->count_credentials(TACTIC_QUERY_ALL), 1u);
  EXPECT_EQ(pool->count_credentials(1), 0u);
  pool->restricted = true;
  EXPECT_EQ(pool->count_usable_snmpv3_credentials(), 1u);
  EXPECT_EQ(pool->add_target("a"), 1);
  EXPECT_EQ(pool->add_target("a"), 2);
  EXPECT_STREQ(pool->first_target(), "a");
}

TEST(TacticPool, TypeFilter) {
  struct row {
    const char* filter;  // null: none
    uint32_t type;
    bool allowed;
  } rows[] = {
      {nullptr, 36, true}, {",16,36,", 36, true}, {",16,36,", 16, true}, {",136,", 36, false},
      {",16,36,", 6, false}, {",36,", 3, false},  {"", 36, false},
  };
  for (const row& r : rows) {
    tactic_pool_ref pool(tactic_pool::make());
    if (r.filter) pool->type_filter = r.filter;
    EXPECT_EQ(pool->type_allowed(r.type), r.allowed) << (r.filter ? r.filter : "none") << " " << r.type;
  }
}

TEST(TacticPool, WithoutTargetPlanFailsAndRunReleases) {
  tactic_pool* pool = tactic_pool::make();
  pool->add_ref();
  pool->planner = tactic_plan_items;
  EXPECT_FALSE(pool->plan());
  EXPECT_FALSE(pool->planned());
  EXPECT_TRUE(pool->add_community("public", 0));  // still filling
  pool->add_ref();
  EXPECT_FALSE(pool->run(nullptr));
  EXPECT_EQ(pool->references(), 1);
  pool->release();
}

TEST(TacticPool, PlannedListsRefuseAdditions) {
  tactic_pool_ref pool(tactic_pool::make());
  pool->add_target("192.0.2.1");
  pool->planner = [](tactic_pool&) { return true; };
  ASSERT_TRUE(pool->plan());
  EXPECT_FALSE(pool->add_community("public", 0));
  EXPECT_FALSE(pool->add_credential("1", 0));
  EXPECT_FALSE(pool->add_snmpv3_credential("1", 0));
  EXPECT_EQ(pool->add_target("x"), 0);
  EXPECT_EQ(pool->count_communities(TACTIC_QUERY_ALL), 0u);
}

TEST(TacticPool, TwentyItemsRunNineteenAtATime) {
  gate g;
  tactic_pool* pool = gated_pool(g, 20);
  ASSERT_TRUE(pool->plan());
  ASSERT_EQ(pool->item_count(), 20u);
  std::atomic<bool> prestep_ran{false};
  pool->prestep = [&](tactic_pool& p, xml_obj*) {
    prestep_ran = p.pending() == 1;  // alone
    return true;
  };
  auto done = platform::event::create(true, false);
  pool->add_ref();
  std::thread runner([&] { pool->run(done.get()); });
  ASSERT_TRUE(kx_test::wait_for([&] { return g.get(&gate::started) == 19; }));
  EXPECT_EQ(g.get(&gate::started), 19);  // the twentieth waits for a slot
  EXPECT_FALSE(done->is_set());
  g.let_through();
  ASSERT_TRUE(kx_test::wait_for([&] { return done->is_set(); }, 60000));
  runner.join();
  EXPECT_TRUE(prestep_ran);
  EXPECT_EQ(g.get(&gate::started), 20);
  EXPECT_EQ(g.get(&gate::most), 19);
  EXPECT_EQ(entries(*pool), 20u);
  EXPECT_EQ(pool->pending(), 0);
  EXPECT_EQ(pool->references(), 1);
  pool->release();
}

TEST(TacticPool, StopEndsTheRunAndLateEntriesStillLand) {
  gate g;
  tactic_pool* pool = gated_pool(g, 5);
  pool->stop_event = std::shared_ptr<platform::event>(platform::event::create(true, false));
  std::atomic<int> completions{0};
  std::atomic<unsigned> entries_at_completion{99};
  pool->completion = [&](tactic_pool& p) {
    ++completions;
    entries_at_completion = entries(p);
  };
  ASSERT_TRUE(pool->plan());
  auto done = platform::event::create(true, false);
  pool->add_ref();
  std::thread runner([&] { pool->run(done.get()); });
  ASSERT_TRUE(kx_test::wait_for([&] { return g.get(&gate::started) == 5; }));
  pool->stop_event->set();
  // The run ends while every item is still held at the gate.
  ASSERT_TRUE(kx_test::wait_for([&] { return done->is_set(); }, 60000));
  runner.join();
  EXPECT_EQ(completions.load(), 1);
  EXPECT_EQ(entries_at_completion.load(), 0u);
  EXPECT_EQ(pool->pending(), 5);
  g.let_through();
  ASSERT_TRUE(kx_test::wait_for([&] { return pool->pending() == 0 && pool->references() == 1; }, 60000));
  EXPECT_EQ(entries(*pool), 5u);
  pool->release();
}

TEST(TacticPool, StopBeforeTheRunStartsNothing) {
  std::atomic<int> calls{0};
  tactic_pool* pool = tactic_pool::make();
  pool->add_ref();
  pool->add_target("192.0.2.1");
  pool->stop_event = std::shared_ptr<platform::event>(platform::event::create(true, true));
  pool->prestep = [&](tactic_pool&, xml_obj*) { return ++calls, true; };
  pool->planner = [&](tactic_pool& p) {
    p.add_item([&](tactic_pool&, xml_obj*) { return ++calls, true; }, nullptr);
    return true;
  };
  ASSERT_TRUE(pool->plan());
  pool->add_ref();
  EXPECT_TRUE(pool->run(nullptr));
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(pool->references(), 1);
  pool->release();
}

TEST(TacticPool, DeadlineDuringThePrestepStartsNoItem) {
  gate g;
  std::atomic<int> items{0};
  tactic_pool* pool = tactic_pool::make();
  pool->add_ref();
  pool->add_target("192.0.2.1");
  pool->deadline_ms = 1;
  pool->prestep = [&](tactic_pool&, xml_obj*) { return g.pass(), true; };
  pool->planner = [&](tactic_pool& p) {
    p.add_item([&](tactic_pool&, xml_obj*) { return ++items, true; }, nullptr);
    return true;
  };
  ASSERT_TRUE(pool->plan());
  pool->add_ref();
  std::thread runner([&] { pool->run(nullptr); });
  runner.join();  // ends at the deadline although the pre-step still waits
  g.let_through();
  ASSERT_TRUE(kx_test::wait_for([&] { return pool->pending() == 0 && pool->references() == 1; }, 60000));
  EXPECT_EQ(items.load(), 0);
  pool->release();
}

TEST(TacticPlan, ThirtySixItemsInOrderAndTheFilter) {
  using fn = bool (*)(tactic_pool&, xml_obj*);
  const std::vector<std::pair<fn, const char*>> expected = {
      {tactic_probe_ping, ""},
      {tactic_probe_tcp_port, "1"},   {tactic_probe_tcp_port, "0"},  {tactic_probe_tcp_port, "3"},
      {tactic_probe_tcp_port, "4"},   {tactic_probe_tcp_port, "5"},  {tactic_probe_tcp_port, "7"},
      {tactic_probe_tcp_port, "9"},   {tactic_probe_tcp_port, "12"}, {tactic_probe_tcp_port, "13"},
      {tactic_probe_tcp_port, "14"},  {tactic_probe_tcp_port, "17"}, {tactic_probe_tcp_port, "8"},
      {tactic_probe_tcp_port, "26"},  {tactic_probe_tcp_port, "27"}, {tactic_probe_tcp_port, "30"},
      {tactic_probe_tcp_port, "28"},  {tactic_probe_tcp_port, "32"},
      {tactic_scan_windows_counters, "209"}, {tactic_scan_windows_counters, "214"}, {tactic_scan_sqlserver, ""},
      {tactic_scan_windows_counters, "215"}, {tactic_scan_services, "206"},         {tactic_scan_humidity, "40"},
      {tactic_scan_fan, "41"},               {tactic_scan_temperature, "39"},       {tactic_scan_battery, "38"},
      {tactic_scan_bandwidth, "37"},         {tactic_scan_printer, "42"},           {tactic_scan_drivespace, "200"},
      {tactic_scan_cpu, "36"},               {tactic_scan_memory, "35"},
      {tactic_probe_udp_port, "2"},   {tactic_probe_udp_port, "10"}, {tactic_probe_udp_port, "15"},
      {tactic_probe_udp_port, "25"},
  };
  tactic_pool_ref pool(tactic_pool::make());
  pool->add_target("192.0.2.7");
  pool->snmp_version = 2;
  pool->planner = tactic_plan_items;
  ASSERT_TRUE(pool->plan());
  ASSERT_EQ(pool->item_count(), 36u);
  for (size_t i = 0; i < expected.size(); ++i) {
    const tactic_item& item = pool->item(i);
    const fn* f = item.fn.target<fn>();
    ASSERT_NE(f, nullptr) << i;
    EXPECT_EQ(*f, expected[i].first) << i;
    EXPECT_STREQ(xml_get_text(item.data.get(), "typeid", ""), expected[i].second) << i;
  }
  // Port texts come from each type's defaults; HTTPS checks neither name nor authority.
  EXPECT_STREQ(xml_get_text(pool->item(6).data.get(), "nv/port", ""), "80");
  EXPECT_STREQ(xml_get_text(pool->item(14).data.get(), "nv/port", ""), "443");
  EXPECT_STREQ(xml_get_text(pool->item(14).data.get(), "nv/ssl/ignorecn", ""), "true");
  EXPECT_STREQ(xml_get_text(pool->item(14).data.get(), "nv/ssl/ignoreca", ""), "true");
  EXPECT_STREQ(xml_get_text(pool->item(32).data.get(), "nv/port", ""), "53");
  // A kind's tree carries the SNMP settings and the target.
  const xml_obj* cpu = pool->item(30).data.get();
  EXPECT_STREQ(xml_get_text(cpu, "nv/port", ""), "161");
  EXPECT_STREQ(xml_get_text(cpu, "nv/snmpver", ""), "2");
  EXPECT_STREQ(xml_get_text(cpu, "nv/addr", ""), "192.0.2.7");
  EXPECT_STREQ(xml_get_text(cpu, "nv/target", ""), "192.0.2.7");
  EXPECT_STREQ(xml_get_text(cpu, "nv/protocol", ""), "snmp");
  EXPECT_EQ(xml_lookup(pool->item(27).data.get(), "nv/target"), nullptr);  // bandwidth: no target

  tactic_pool_ref filtered(tactic_pool::make());
  filtered->add_target("192.0.2.7");
  filtered->type_filter = ",16,36,";
  filtered->planner = tactic_plan_items;
  ASSERT_TRUE(filtered->plan());
  ASSERT_EQ(filtered->item_count(), 2u);
  EXPECT_EQ(*filtered->item(0).fn.target<fn>(), tactic_probe_ping);
  EXPECT_EQ(*filtered->item(1).fn.target<fn>(), tactic_scan_cpu);
}

TEST(TacticResults, FinishRanksAndCounts) {
  xml_ptr node(xml_parse(
      "<n><u0><tactic>a</tactic><errorcode>14</errorcode><weight>14</weight></u0>"
      "<u1><tactic>b</tactic><weight>0</weight><instances><u1><handle>h</handle></u1></instances></u1>"
      "<u2><tactic>c</tactic></u2>"
      "<u3><tactic>d</tactic><errorcode></errorcode><weight>3</weight><instances/></u3></n>"));
  ASSERT_TRUE(node);
  EXPECT_EQ(tactic_results_finish(node.get()), 1u);
  std::vector<std::string> order, weights;
  for (xml_item* it = node->first; it; it = it->next) {
    if (!it->is_element()) continue;
    order.push_back(xml_get_text(it->child, "tactic", ""));
    weights.push_back(xml_get_text(it->child, "weight", ""));
  }
  // An empty error text and an empty instance list count as untried.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c", "d"}));
  EXPECT_EQ(weights, (std::vector<std::string>{"0", "14", "999", "999"}));
  EXPECT_STREQ(xml_get_text(xml_find_child(node.get(), "u2"), "errorcode", ""), "999");
  EXPECT_STREQ(xml_get_text(node.get(), "successful_tactics", ""), "1");
}

TEST(ScanRegistry, RunningStoppedAndReaped) {
  scan_registry* r = scan_registry::acquire();
  EXPECT_EQ(scan_registry::acquire(), r);
  r->release();
  std::shared_ptr<platform::event> a(platform::event::create(true, false)), b(platform::event::create(true, false));
  r->add(11, nullptr, a);
  r->add(12, nullptr, b);
  EXPECT_EQ(r->count_running(), 2);
  EXPECT_TRUE(r->stop(11));
  EXPECT_TRUE(a->is_set());
  EXPECT_EQ(r->mark_signalled(), 1);
  EXPECT_FALSE(r->stop(11));  // finished
  EXPECT_EQ(r->count_running(), 1);
  EXPECT_EQ(r->reap(), 1);
  EXPECT_TRUE(a->is_set());  // reaping leaves the shared event as it is
  scan_registry::record rec;
  EXPECT_FALSE(r->find(11, rec));
  ASSERT_TRUE(r->find(12, rec));
  EXPECT_EQ(rec.event, b);
  r->release();
}

TEST(LocalAddressSet, LoopbackAndPortsCountOthersDoNot) {
  local_address_set set;
  EXPECT_TRUE(set.load());
  const std::pair<const char*, bool> rows[] = {
      {"127.0.0.1", true}, {"127.0.0.1:8080", true}, {"192.0.2.1", false}, {"", false}, {"300.1.1.1", false}};
  for (auto [host, local] : rows) EXPECT_EQ(set.is_local(host), local) << host;
  EXPECT_FALSE(set.is_local(nullptr));
}
