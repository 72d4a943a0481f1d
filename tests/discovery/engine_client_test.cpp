// The engine client and the discovery manager against an in-process fake engine: the parameter
// record, the routing of the engine's notices, the temporary run's waits, and the manager's status
// versions, sinks and loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "discovery/discovery_manager.h"
#include "discovery/manager/engine_client.h"
#include "discovery/manager/event_rx.h"
#include "discovery/netscan/netscan_server_scan.h"
#include "discovery/netscan/netscan_topology.h"
#include "fake_engine.h"
#include "base/logger.h"
#include "harness/log_tap.h"
#include "harness/program_installation.h"
#include "monrec_fixture.h"

namespace {

using kx_test::fake_engine;
using kx_test::fake_engine_scope;
using kx_test::parse;

std::string progress(const std::string& status, int nodes) {
  return "<Progress>\r\n<MainStatusText>" + status +
         "</MainStatusText>\r\n<SubStatusStatusText>sub</SubStatusStatusText>\r\n<MainProgressLevel>1</MainProgressLevel>"
         "\r\n<NodeCount>" + std::to_string(nodes) + "</NodeCount>\r\n</Progress>";
}

// A sink that records what it hears.
class recording : public vh_discovery_appnotify {
 public:
  std::mutex lock;
  std::vector<std::string> heard;
  std::vector<std::string> reasons;  // the "errortext" of each end notice, "" without
  void notify(discovery_manager&, int kind, const xml_obj* tree) override {
    std::lock_guard<std::mutex> g(lock);
    heard.push_back(kind == 0 ? std::string("progress ") + xml_get_text(tree, ".part", "?")
                              : kind == 1 ? "complete" : kind == 2 ? "cancelled" : "shutdown");
    if (kind != 0) reasons.push_back(xml_get_text(tree, "errortext", ""));
  }
  std::vector<std::string> why() {
    std::lock_guard<std::mutex> g(lock);
    return reasons;
  }
  bool is_for(uint32_t, uint32_t) const override { return false; }
  std::vector<std::string> got() {
    std::lock_guard<std::mutex> g(lock);
    return heard;
  }
};

uint32_t g_now = 1000;
uint32_t test_clock() { return g_now; }

TEST(EngineClient, TheParameterRecordTakesTenDistinctCommunitiesRangesAndDefaults) {
  xml_ptr request = parse(
      "<r><creds><snmp><c>a</c><c>b</c><c>a</c><c>c</c><c>d</c><c>e</c><c>b</c><c>f</c><c>g</c><c>h</c><c>i</c>"
      "<c>j</c><c>k</c></snmp></creds><ranges><u0><start>10.0.0.1</start><end>10.0.0.9</end></u0>"
      "<u1><start>10.0.1.1</start><end>x</end></u1></ranges></r>");
  vhd::VHDiscoveryParameters p;
  discovery_fill_parameters(request.get(), true, "C:\\kx\\logs", p);
  const char* want[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(p.CommunityStrings[i], want[i]) << i;
    EXPECT_EQ(p.CommunityStringsv2c[i], want[i]) << i;
  }
  EXPECT_EQ(p.IPAddressRangeXML,
            "<IPAddressRanges><IPAddressRange start='10.0.0.1' end='10.0.0.9'></IPAddressRange></IPAddressRanges>");
  EXPECT_EQ(p.SearchFlags, 0x9Bu);
  EXPECT_EQ(p.OptionsFlags, 0x0Bu);
  EXPECT_EQ(p.LoggingFlags, 0x3Bu);
  EXPECT_EQ(p.LoggingAppName, "kestrix");
  EXPECT_EQ(p.LoggingDirectory, "C:\\kx\\logs");
  EXPECT_EQ(p.TempDiscovery, vhd::VARIANT_TRUE);

  struct numbers_case {
    const char* request;
    int32_t hops, search, snmp;
  };
  const numbers_case cases[] = {
      {"<r/>", 0, 3, 3},
      {"<r><hops>many</hops><timeoutsearch>5</timeoutsearch><timeoutsnmp>1</timeoutsnmp></r>", 0, 5, 1},
      {"<r><hops>2</hops></r>", 2, 3, 3},
  };
  for (const numbers_case& c : cases) {
    xml_ptr r = parse(c.request);
    discovery_fill_parameters(r.get(), false, "", p);
    EXPECT_EQ(p.NumHops, c.hops) << c.request;
    EXPECT_EQ(p.SearchTimeout, c.search) << c.request;
    EXPECT_EQ(p.SNMPTimeout, c.snmp) << c.request;
    EXPECT_EQ(p.TempDiscovery, vhd::VARIANT_FALSE);
    EXPECT_EQ(p.IPAddressRangeXML, "<IPAddressRanges></IPAddressRanges>");
  }
}

TEST(EngineClient, MainDiscoveryFilesAreKnownByTheirLastComponent) {
  struct file_case {
    const char* name;
    bool main;
  };
  const file_case cases[] = {
      {"C:\\ProgramData\\Varnholt\\KESTRIX.DAT", true},
      {"D:\\x\\y\\kestrix.dat", true},
      {"kestrix.dat", true},
      {"/var/lib/engine/Kestrix.Dat", true},
      {"C:\\data\\kestrix{6B29FC40-CA47-1067-B31D-00DD010662DA}.dat", false},
      {"C:\\kestrix.dat\\other.dat", false},
  };
  for (const file_case& c : cases) EXPECT_EQ(discovery_is_main_file(c.name), c.main) << c.name;
}

TEST(EngineClient, TopologyTextKeepsItsAttributes) {
  xml_ptr t = bstr_to_xml_tree(
      "<topology><nodes><node id='3' name='h1' flags='2097152'><addresses primaryIP='10.80.0.11'>"
      "<address>10.80.0.11</address></addresses><snmpauth><credentials version='SNMPv2c'>"
      "<community>public</community></credentials></snmpauth></node><subnet start='10.80.0.0' end='10.80.0.255'/>"
      "</nodes></topology>");
  ASSERT_TRUE(t);
  EXPECT_STREQ(xml_get_text(t.get(), "nodes/node/@name", ""), "h1");
  EXPECT_STREQ(xml_get_text(t.get(), "nodes/node/addresses/@primaryIP", ""), "10.80.0.11");
  EXPECT_STREQ(xml_get_text(t.get(), "nodes/node/addresses/address", ""), "10.80.0.11");
  EXPECT_STREQ(xml_get_text(t.get(), "nodes/node/snmpauth/credentials/community", ""), "public");
  EXPECT_STREQ(xml_get_text(t.get(), "nodes/subnet/@end", ""), "10.80.0.255");
  EXPECT_FALSE(bstr_to_xml_tree("<topology><nodes>"));
  EXPECT_FALSE(bstr_to_xml_tree(""));
}

class EngineRun : public ::testing::Test {
 protected:
  void TearDown() override { discovery_set_run_silence_ms(60000); }
  snmplib::ref_ptr<fake_engine> engine = snmplib::ref_ptr<fake_engine>::adopt(new fake_engine);
  discovery_manager manager{"C:\\kx"};
  xml_ptr request = parse("<r><ranges><u0><start>10.80.0.11</start><end>10.80.0.11</end></u0></ranges></r>");
};

TEST_F(EngineRun, ACompleteHandsTheTopologyOverWithTheFirstVendorTrimmed) {
  fake_engine_scope scope(engine);
  engine->on_start = [](vhd::IVHDiscoveryNotify* sink, int32_t id) {
    snmplib::ref_ptr<vhd::IVHDiscoveryNotify> keep = snmplib::ref_ptr<vhd::IVHDiscoveryNotify>::share(sink);
    std::thread([keep, id] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      keep->Complete("C:\\data\\kestrix{6B29FC40-CA47-1067-B31D-00DD010662DA}.dat",
                     "<topology><nodes><node vendorString=' net-snmp'/><node vendorString=' other'/></nodes></topology>",
                     id);
    }).detach();
  };
  xml_ptr t = discovery_run(request.get(), &manager);
  ASSERT_TRUE(t);
  EXPECT_STREQ(xml_get_text(t.get(), "nodes/node/@vendorString", ""), "net-snmp");
  EXPECT_STREQ(xml_get_text(xml_find_child(t.get(), "nodes"), "node[1]/@vendorString", "?"), "?");
  const xml_obj* second = xml_find_child(xml_find_child(t.get(), "nodes"), "node", 1);
  EXPECT_STREQ(xml_get_text(second, "@vendorString", ""), " other");
  EXPECT_EQ(engine->app, "kestrix");
  ASSERT_EQ(engine->starts.size(), 1u);
  EXPECT_EQ(engine->starts[0].TempDiscovery, vhd::VARIANT_TRUE);
}

TEST_F(EngineRun, AnEndNoticeBeforeTheIdIsEnteredStillEndsTheRun) {
  fake_engine_scope scope(engine);
  // The engine's thread tells the end before StartDiscovery has returned the id.
  engine->on_start = [](vhd::IVHDiscoveryNotify* sink, int32_t id) {
    sink->Complete("C:\\d\\kestrix{1}.dat", "<topology><nodes><node name='early'/></nodes></topology>", id);
  };
  discovery_set_run_silence_ms(30000);
  const auto begun = std::chrono::steady_clock::now();
  xml_ptr t = discovery_run(request.get(), &manager);
  ASSERT_TRUE(t);
  EXPECT_STREQ(xml_get_text(t.get(), "nodes/node/@name", ""), "early");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));

  engine->on_start = [](vhd::IVHDiscoveryNotify* sink, int32_t id) { sink->Cancelled("C:\\d\\kestrix{1}.dat", id); };
  EXPECT_FALSE(discovery_run(request.get(), &manager));
}

TEST_F(EngineRun, SilenceAFailedStartAndNoEngineGiveNone) {
  {
    fake_engine_scope scope(engine);
    discovery_set_run_silence_ms(300);
    EXPECT_FALSE(discovery_run(request.get(), &manager)) << "an engine that never calls back";
    engine->started_flag = false;
    EXPECT_FALSE(discovery_run(request.get(), &manager));
  }
  discovery_set_engine_factory([] { return snmplib::ref_ptr<vhd::IVHDiscoveryEngine>(); });
  EXPECT_FALSE(discovery_run(request.get(), &manager));
  EXPECT_FALSE(discovery_get_topology(&manager));
  EXPECT_EQ(discovery_guess_os(8072, "Linux h1"), "");
  discovery_set_engine_factory(nullptr);
}

TEST_F(EngineRun, ACompleteForAnUnknownIdPostsNothing) {
  // A sink whose run is not waiting: the tree is freed and no window hears anything.
  auto sink = snmplib::ref_ptr<CEventRx>::adopt(new CEventRx(manager));
  EXPECT_EQ(sink->Complete("C:\\d\\kestrix{2}.dat", "<topology><nodes><node/></nodes></topology>", 4242), platform::S_OK);
  EXPECT_EQ(platform::queued_message_count(), 0u);
  std::optional<xml_ptr> early;
  auto window = platform::message_window::create([](uint32_t, uintptr_t, void*) {});
  EXPECT_TRUE(manager.pump_enter(4242, window->handle(), early));
  EXPECT_FALSE(early) << "nothing was kept for an id nobody waits for";
  manager.pump_leave(4242);
}

TEST_F(EngineRun, TheMainTopologyAndTheOsGuessComeFromTheEngine) {
  fake_engine_scope scope(engine);
  engine->topology = "<topology><nodes><node name='n1'/></nodes></topology>";
  xml_ptr t = discovery_get_topology(&manager);
  ASSERT_TRUE(t);
  EXPECT_STREQ(xml_get_text(t.get(), "nodes/node/@name", ""), "n1");
  engine->topology.clear();
  EXPECT_FALSE(discovery_get_topology(&manager));
  EXPECT_EQ(discovery_guess_os(8072, "Linux h1 6.1"), "Linux");
  EXPECT_EQ(engine->count("GetOS 8072 Linux h1 6.1"), 1u);
  engine->os.clear();
  EXPECT_EQ(discovery_guess_os(9, "IOS"), "");
}

TEST_F(EngineRun, VendorsOtherThanMicrosoftGetTheEnginesOsGuess) {
  fake_engine_scope scope(engine);
  netscan_install_discovery_hooks();
  engine->os = "Linux 6.1";
  struct os_case {
    const char* node;
    const char* os;  // "(none)": no os written
    size_t asked;    // GetOS calls so far
  };
  const os_case cases[] = {
      {"<n><snmpdescription>Linux h1 6.1.0</snmpdescription><vendor>8072</vendor></n>", "Linux 6.1", 1},
      {"<n><snmpdescription>Linux h1 6.1.0</snmpdescription><vendor>0</vendor></n>", "(none)", 1},
      {"<n><vendor>8072</vendor></n>", "(none)", 1},
      {"<n><snmpdescription>Hardware: x86 - Software: Windows Version 6.3</snmpdescription><vendor>311</vendor></n>",
       "Windows Version 6.3", 1},
  };
  for (const os_case& c : cases) {
    SCOPED_TRACE(c.node);
    // Attributes as the engine's XML gives them.
    xml_ptr plain = parse(c.node);
    xml_ptr node(xml_new());
    for (const xml_item* it = plain->first; it; it = it->next)
      xml_add_value(node.get(), ("@" + std::string(it->name)).c_str(), it->text);
    xml_ptr entry = parse("<e><name>x</name></e>");
    xml_obj* props = netscan_apply_topology_node(node.get(), entry.get());
    ASSERT_TRUE(props);
    EXPECT_STREQ(xml_get_text(props, "os", "(none)"), c.os);
    size_t asked = 0;
    for (const std::string& call : engine->seen()) asked += call.rfind("GetOS ", 0) == 0;
    EXPECT_EQ(asked, c.asked);
  }
  EXPECT_EQ(engine->count("GetOS 8072 Linux h1 6.1.0"), 1u);
  engine->os.clear();
  xml_ptr node = bstr_to_xml_tree("<node snmpdescription='IOS' vendor='9'/>");
  xml_ptr entry = parse("<e/>");
  EXPECT_STREQ(xml_get_text(netscan_apply_topology_node(node.get(), entry.get()), "os", "(none)"), "(none)")
      << "a failed guess writes no os";
}

class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    manager.set_clock(test_clock);
  }
  discovery_manager manager{"C:\\kx\\"};
};

TEST_F(Manager, TheStatusBeginsOnceWithTheInitialTextAndVersion) {
  EXPECT_EQ(discovery_initial_status_text(),
            "status:'Initializing Discovery Engine',substatus:'',progress:'0',subprogress:'0',progressmax:'0',"
            "subprogressmax:'0',snmpsent:'0',snmprecd:'0',icmpsent:'0',icmprecd:'0',subnetcount:'0',nodecount:'0',"
            "routercount:'0',switchcount:'0',");
  std::string text;
  uint32_t s = 9, c = 9;
  EXPECT_FALSE(manager.get_status_if_newer(0, 0, text, s, c)) << "no status yet";
  EXPECT_EQ(s, 0u);
  ASSERT_TRUE(manager.begin_status());
  EXPECT_FALSE(manager.begin_status()) << "a second begin while running";
  ASSERT_TRUE(manager.get_status_if_newer(0, 0, text, s, c));
  EXPECT_EQ(text, discovery_initial_status_text());
  EXPECT_EQ(s, 999u);
  EXPECT_EQ(c, 0u);
  EXPECT_FALSE(manager.get_status_if_newer(999, 0, text, s, c));
  EXPECT_EQ(manager.log_folder(), "C:\\kx\\logs");

  manager.on_progress("C:\\x\\kestrix.dat", progress("Pinging", 1));
  ASSERT_TRUE(manager.get_status_if_newer(999, 0, text, s, c));
  EXPECT_EQ(s, 1000u);
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(text,
            "status:'Pinging',substatus:'sub',progress:'1',subprogress:'',progressmax:'',subprogressmax:'',snmpsent:'',"
            "snmprecd:'',icmpsent:'',icmprecd:'',subnetcount:'',nodecount:'1',routercount:'',switchcount:'',");
}

TEST_F(Manager, ProgressVersionsCountWithinASecondAndRepeatsAreDropped) {
  auto* sink = new recording;
  manager.add_listener(sink);
  g_now = 2000;
  for (int n : {1, 2, 3}) manager.on_progress("C:\\x\\KESTRIX.DAT", progress("Scanning", n));
  std::string text;
  uint32_t s = 0, c = 0;
  ASSERT_TRUE(manager.get_status_if_newer(0, 0, text, s, c));
  EXPECT_EQ(s, 2000u);
  EXPECT_EQ(c, 2u);
  EXPECT_EQ(sink->got(), (std::vector<std::string>{"progress 0", "progress 0", "progress 1"}));
  manager.on_progress("C:\\x\\kestrix.dat", progress("Scanning", 3));
  ASSERT_FALSE(manager.get_status_if_newer(2000, 2, text, s, c)) << "an unchanged report changes no version";
  EXPECT_EQ(sink->got().size(), 3u) << "and reaches no sink";
  // Reports of temporary discoveries and unreadable ones change nothing.
  manager.on_progress("C:\\x\\kestrix{9}.dat", progress("Other", 9));
  manager.on_progress("C:\\x\\kestrix.dat", "<Progress>");
  EXPECT_EQ(sink->got().size(), 3u);
  g_now = 2001;
  manager.on_progress("C:\\x\\kestrix.dat", progress("Scanning", 4));
  ASSERT_TRUE(manager.get_status_if_newer(2000, 2, text, s, c));
  EXPECT_EQ(s, 2001u);
  EXPECT_EQ(c, 0u);
  sink->release();
}

TEST_F(Manager, ASinkHearsProgressThenOneEndAndIsDropped) {
  struct end_case {
    int kind;
    const char* heard;
  };
  const end_case cases[] = {{DISCOVERY_COMPLETE, "complete"}, {DISCOVERY_CANCELLED, "cancelled"},
                            {DISCOVERY_SHUTTING_DOWN, "shutdown"}};
  for (const end_case& c : cases) {
    auto* sink = new recording;
    ASSERT_TRUE(manager.begin_status());
    manager.add_listener(sink);
    g_now += 5;
    manager.on_progress("C:\\x\\kestrix.dat", progress("Step " + std::to_string(c.kind), c.kind));
    manager.notify(c.kind, nullptr);
    EXPECT_FALSE(manager.running());
    manager.notify(DISCOVERY_COMPLETE, nullptr);
    g_now += 5;
    manager.on_progress("C:\\x\\kestrix.dat", progress("After", c.kind));
    EXPECT_EQ(sink->got(), (std::vector<std::string>{"progress 0", c.heard})) << c.heard;
    sink->release();
  }
  EXPECT_FALSE(manager.add_listener(nullptr));
}

TEST_F(Manager, TheEventSinkRoutesMainNoticesToTheManager) {
  auto* sink = new recording;
  manager.add_listener(sink);
  auto rx = snmplib::ref_ptr<CEventRx>::adopt(new CEventRx(manager));
  void* q = nullptr;
  EXPECT_EQ(rx->QueryInterface(vhd::IID_IVHDiscoveryNotify, &q), platform::S_OK);
  static_cast<vhd::IVHDiscoveryNotify*>(q)->Release();
  EXPECT_EQ(rx->QueryInterface(vhd::IID_IVHDiscoveryEngine, &q), platform::E_NOINTERFACE);
  rx->ProgressUpdate("E:\\kestrix.dat", progress("A", 1), 5);
  rx->Complete("E:\\kestrix{3}.dat", "<topology/>", 5);  // a temporary run's: not the manager's
  rx->Complete("E:\\Kestrix.dat", "<topology/>", 5);
  EXPECT_EQ(sink->got(), (std::vector<std::string>{"progress 0", "complete"}));
  sink->release();
}

// The loop on a thread of its own, as the task runs it.
class ManagerLoop : public Manager {
 protected:
  void start() {
    manager.set_check_interval_ms(200);
    manager.enable(nullptr);
    loop = std::thread([this] { discovery_task(&manager); });
  }
  void TearDown() override {
    if (loop.joinable()) {
      EXPECT_TRUE(manager.stop(30000));
      loop.join();
    }
  }
  bool wait(const std::function<bool()>& done) { return kx_test::wait_for(done, 30000); }
  snmplib::ref_ptr<fake_engine> engine = snmplib::ref_ptr<fake_engine>::adopt(new fake_engine);
  std::thread loop;
};

TEST_F(ManagerLoop, AStartCancelsARunningMainDiscoveryAndPassesTheRequest) {
  fake_engine_scope scope(engine);
  engine->main_running = true;
  // The page begins the status before the loop has connected: once connected, the loop itself
  // marks the manager running on finding the engine's own discovery, and a begin would be refused.
  ASSERT_TRUE(manager.begin_status());
  start();
  auto* sink = new recording;
  xml_ptr r = parse("<r><creds><snmp><c>public</c></snmp></creds><ranges><u0><start>10.80.0.1</start>"
                    "<end>10.80.0.254</end></u0></ranges></r>");
  ASSERT_TRUE(manager.queue_start(r, sink));
  EXPECT_FALSE(r) << "the request now belongs to the item";
  ASSERT_TRUE(wait([&] { return engine->count("StartDiscovery") == 1; }));
  const std::vector<std::string> calls = engine->seen();
  const auto cancel = std::find(calls.begin(), calls.end(), "CancelMain");
  const auto started = std::find(calls.begin(), calls.end(), "StartDiscovery");
  EXPECT_LT(cancel - calls.begin(), started - calls.begin()) << "the old discovery is cancelled first";
  ASSERT_TRUE(wait([&] { return manager.running(); }));
  {
    std::lock_guard<std::mutex> g(engine->lock);
    const vhd::VHDiscoveryParameters& p = engine->starts.back();
    EXPECT_EQ(p.TempDiscovery, vhd::VARIANT_FALSE);
    EXPECT_EQ(p.CommunityStrings[0], "public");
    EXPECT_EQ(p.LoggingDirectory, "C:\\kx\\logs");
    EXPECT_NE(p.IPAddressRangeXML.find("start='10.80.0.1' end='10.80.0.254'"), std::string::npos);
  }
  // The engine's notices reach the sink given with the start.
  engine->last_sink()->ProgressUpdate("C:\\e\\kestrix.dat", progress("Pinging", 2), 100);
  engine->last_sink()->Complete("C:\\e\\kestrix.dat", "<topology/>", 100);
  EXPECT_EQ(sink->got(), (std::vector<std::string>{"progress 0", "complete"}));
  EXPECT_FALSE(manager.running());
  sink->release();
}

TEST_F(ManagerLoop, WithoutAnEngineAStartIsCancelledAndALaterOneStillRuns) {
  discovery_set_engine_factory([] { return snmplib::ref_ptr<vhd::IVHDiscoveryEngine>(); });
  kx_test::log_tap log(service_logger());
  start();
  auto* sink = new recording;
  ASSERT_TRUE(manager.begin_status());
  xml_ptr r = parse("<r/>");
  ASSERT_TRUE(manager.queue_start(r, sink));
  ASSERT_TRUE(wait([&] { return sink->got().size() == 1; }));
  EXPECT_EQ(sink->got()[0], "cancelled");
  // Not a cancel by anybody: the person and the log hear that the engine did not start.
  EXPECT_NE(sink->why()[0].find("discovery engine could not be started"), std::string::npos) << sink->why()[0];
  EXPECT_TRUE(log.has("the discovery engine VHDiscoveryEngine12 could not be started")) << log.text.str();
  EXPECT_FALSE(manager.running()) << "a new discovery may begin";
  // A stop without an engine only clears running.
  ASSERT_TRUE(manager.begin_status());
  EXPECT_TRUE(manager.queue_stop());
  EXPECT_FALSE(manager.running());

  // The engine comes: the next item connects.
  fake_engine_scope scope(engine);
  ASSERT_TRUE(manager.begin_status());
  xml_ptr again = parse("<r/>");
  ASSERT_TRUE(manager.queue_start(again, sink));
  ASSERT_TRUE(wait([&] { return engine->count("StartDiscovery") == 1; }));
  ASSERT_TRUE(wait([&] { return manager.running(); }));
  sink->release();
}

TEST_F(ManagerLoop, ALostEngineTellsTheListenersOnceAndClearsRunning) {
  fake_engine_scope scope(engine);
  start();
  auto* sink = new recording;
  ASSERT_TRUE(manager.begin_status());
  xml_ptr r = parse("<r/>");
  ASSERT_TRUE(manager.queue_start(r, sink));
  ASSERT_TRUE(wait([&] { return manager.running() && engine->count("StartDiscovery") == 1; }));
  kx_test::log_tap log(service_logger());
  engine->gone = true;
  ASSERT_TRUE(wait([&] { return !sink->got().empty(); }));
  EXPECT_EQ(sink->got(), std::vector<std::string>{"shutdown"});
  EXPECT_NE(sink->why()[0].find("discovery engine ended before the discovery completed"), std::string::npos)
      << sink->why()[0];
  EXPECT_FALSE(manager.running());
  // With the engine dropped the loop's looks leave no trace to wait for: 500 ms spans two of them.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(sink->got().size(), 1u) << "heard once";
  EXPECT_EQ(log.count("the discovery engine ended during a discovery"), 1u) << log.text.str();
  sink->release();
}

TEST_F(Manager, AStartQueuedWhileDisabledStaysTheCallers) {
  xml_ptr r = parse("<r/>");
  auto* sink = new recording;
  EXPECT_FALSE(manager.queue_start(r, sink));
  EXPECT_TRUE(r);
  EXPECT_FALSE(manager.run()) << "the loop does not run disabled";
  sink->release();
}

}  // namespace
