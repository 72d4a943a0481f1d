// The engine object in this process over a scripted survey: starts, refusals, progress,
// completion, cancellation, subscriptions, status and topology queries, credentials, shut-down.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "discoveryengine/engine.h"
#include "discoveryengine/engine_names.h"
#include "engine_root.h"
#include "scripted_survey.h"

namespace {

using namespace vhd;
using engine_test::pump_until;
using engine_test::recording_sink;
using engine_test::scripted_survey;
using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::S_OK;

class EngineRun : public testing::Test {
 protected:
  void SetUp() override {
    auto s = std::make_unique<scripted_survey>();
    survey = s.get();
    engine_globals().survey = std::move(s);
    engine_globals().cancel_wait_ms = 30000;
    std::filesystem::create_directories(root.appdata());
  }
  void TearDown() override {
    survey->finish();
    ShutdownDiscoveries();
    engine_globals().survey.reset();
  }
  snmplib::ref_ptr<IVHDiscoveryEngine> named_engine(const std::string& app) {
    auto e = CreateEngine();
    e->SetApplicationName(app);
    return e;
  }
  VARIANT_BOOL start(IVHDiscoveryEngine& e, IVHDiscoveryNotify* sink, bool temp = false, int32_t* id = nullptr,
                     int32_t* handle = nullptr) {
    VHDiscoveryParameters p;
    p.TempDiscovery = temp ? VARIANT_TRUE : VARIANT_FALSE;
    VARIANT_BOOL started = 7;
    EXPECT_EQ(e.StartDiscovery(&p, sink, handle, id, &started), S_OK);
    return started;
  }
  std::string main_key(const std::string& app) { return DiscoveryKey(MakeDiscoveryFilename(app, false)); }

  engine_test::engine_root root;
  scripted_survey* survey = nullptr;
};

TEST_F(EngineRun, StartsAreRefusedWithoutNameOrWhenTheMainOneRuns) {
  auto anonymous = CreateEngine();
  EXPECT_EQ(start(*anonymous, nullptr), VARIANT_FALSE);
  int32_t error = -1;
  ASSERT_EQ(anonymous->GetLastError("C:\\any\\file.dat", &error), S_OK);
  EXPECT_EQ(error, VHDE_NO_APPLICATION_SET);
  VARIANT_BOOL started;
  EXPECT_EQ(anonymous->StartDiscovery(nullptr, nullptr, nullptr, nullptr, &started), E_INVALIDARG);
  VHDiscoveryParameters p;
  EXPECT_EQ(anonymous->StartDiscovery(&p, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
  // Every method that falls back on the application's own file fails the same way.
  std::string text;
  EXPECT_EQ(anonymous->GetTopologyXML("", &text), E_INVALIDARG);
  EXPECT_EQ(anonymous->GetChangeEvents("", 0, &text), E_INVALIDARG);

  auto engine = named_engine("kestrix");
  int32_t id1 = 0, id2 = 0, id3 = 0;
  EXPECT_EQ(start(*engine, nullptr, false, &id1), VARIANT_TRUE);
  EXPECT_EQ(start(*engine, nullptr, false), VARIANT_FALSE);
  ASSERT_EQ(engine->GetLastError("", &error), S_OK);
  EXPECT_EQ(error, VHDE_MAIN_DISCOVERY_ALREADY_RUNNING);
  VHDiscoveryParameters not_quite_true;
  not_quite_true.TempDiscovery = 1;  // only -1 is true: this asks for the main discovery again
  ASSERT_EQ(engine->StartDiscovery(&not_quite_true, nullptr, nullptr, nullptr, &started), S_OK);
  EXPECT_EQ(started, VARIANT_FALSE);
  EXPECT_EQ(start(*engine, nullptr, true, &id2), VARIANT_TRUE);
  EXPECT_EQ(start(*engine, nullptr, true, &id3), VARIANT_TRUE);
  EXPECT_LT(id1, id2);
  EXPECT_LT(id2, id3) << "ids grow strictly, also within one tick";
  ASSERT_TRUE(survey->wait_started(3));

  auto other = named_engine("other");
  EXPECT_EQ(start(*other, nullptr), VARIANT_TRUE);
  std::string mine, all;
  ASSERT_EQ(engine->ListMyActiveDiscoveries(&mine), S_OK);
  ASSERT_EQ(engine->ListActiveDiscoveries(&all), S_OK);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 5);
  EXPECT_EQ(std::count(mine.begin(), mine.end(), '\n'), 4);
  EXPECT_EQ(mine.find("other"), std::string::npos);
  EXPECT_EQ(mine.rfind("<ActiveDiscoveries>\r\n", 0), 0u);
  EXPECT_NE(mine.find("<ActiveDiscovery>" + main_key("kestrix") + "</ActiveDiscovery>\r\n"), std::string::npos);
  EXPECT_EQ(mine.substr(mine.size() - 20), "</ActiveDiscoveries>");

  VARIANT_BOOL running = 0;
  std::string upper = MakeDiscoveryFilename("kestrix", false);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(engine->IsDiscoveryRunning(upper, &running), S_OK);
  EXPECT_EQ(running, VARIANT_TRUE);
  ASSERT_EQ(engine->IsMyDiscoveryRunning(&running), S_OK);
  EXPECT_EQ(running, VARIANT_TRUE);
  EXPECT_EQ(engine->IsDiscoveryRunning("", &running), E_INVALIDARG);
}

TEST_F(EngineRun, NothingRunningListsAnEmptyText) {
  auto engine = named_engine("kestrix");
  std::string list = "x";
  ASSERT_EQ(engine->ListActiveDiscoveries(&list), S_OK);
  EXPECT_EQ(list, "");
  ASSERT_EQ(engine->ListMyActiveDiscoveries(&list), S_OK);
  EXPECT_EQ(list, "");
  VARIANT_BOOL running = 5;
  ASSERT_EQ(engine->IsMyDiscoveryRunning(&running), S_OK);
  EXPECT_EQ(running, VARIANT_FALSE);
}

TEST_F(EngineRun, ProgressIsForwardedExactlyAndARepairedTopologyCompletes) {
  auto engine = named_engine("kestrix");
  auto sink = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
  survey->script = [&](SurveyParameters& b) {
    SurveyProgress p;
    p.path = b.folder + b.file_name;
    p.main_status = "Pinging <all> & more";
    p.sub_status = "10.0.0.1";
    p.main_level = 1, p.main_max = 2, p.sub_level = 3, p.sub_max = 4, p.snmp_sent = 5, p.snmp_received = 6;
    p.icmp_sent = 7, p.icmp_received = 8, p.subnets = 9, p.nodes = 10, p.routers = 11, p.switches = 12;
    b.progress(p);
    SurveyProgress stranger = p;
    stranger.path = "C:\\nobody\\there.dat";
    EXPECT_EQ(b.progress(stranger), 0);
    // The progress reaches the sink through the engine's window messages, which the test thread
    // pumps; a run that has ended forwards none, so the run ends once it is there.
    for (int i = 0; i < 3000 && sink->count("progress") == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    b.topology = "<topology><nodes><node id='1'>a\x01z</node></nodes></topology>";
    return 0;
  };
  int32_t id = 0;
  ASSERT_EQ(start(*engine, sink.get(), false, &id), VARIANT_TRUE);
  ASSERT_TRUE(pump_until([&] { return sink->count("complete") == 1; }));
  const auto events = sink->events();
  ASSERT_EQ(events, (std::vector<std::string>{"progress", "complete"}));
  EXPECT_EQ(sink->last_text, "<topology><nodes><node id='1'>a z</node></nodes></topology>");
  EXPECT_EQ(sink->last_id, id);
  EXPECT_EQ(sink->last_file, main_key("kestrix"));
  EXPECT_EQ(sink->last_progress.rfind("<Progress><MainStatusText>Pinging &lt;all&gt; &amp; more</MainStatusText>", 0), 0u)
      << "status texts are escaped, so clients can parse the progress";
  EXPECT_EQ(engine_test::read_file(root.appdata() + "/kestrix.dat"),
            "<topology><nodes><node id=\"1\">a z</node></nodes></topology>");
  VARIANT_BOOL running = -1;
  ASSERT_EQ(engine->IsMyDiscoveryRunning(&running), S_OK);
  EXPECT_EQ(running, VARIANT_FALSE);
}

TEST_F(EngineRun, ProgressXmlIsExact) {
  SurveyProgress p;
  p.main_status = "M";
  p.sub_status = "S";
  p.main_level = 1, p.main_max = 2, p.sub_level = 3, p.sub_max = 4, p.snmp_sent = 5, p.snmp_received = 6;
  p.icmp_sent = 7, p.icmp_received = 8, p.subnets = 9, p.nodes = 10, p.routers = 11, p.switches = -12;
  EXPECT_EQ(BuildProgressXml(p),
            "<Progress><MainStatusText>M</MainStatusText>\r\n<SubStatusStatusText>S</SubStatusStatusText>\r\n"
            "<MainProgressLevel>1</MainProgressLevel>\r\n<SubProgressLevel>3</SubProgressLevel>\r\n"
            "<MainProgressMax>2</MainProgressMax>\r\n<SubProgressMax>4</SubProgressMax>\r\n"
            "<SNMPSent>5</SNMPSent>\r\n<SNMPRecd>6</SNMPRecd>\r\n<ICMPSent>7</ICMPSent>\r\n"
            "<ICMPRecd>8</ICMPRecd>\r\n<SubnetCount>9</SubnetCount>\r\n<NodeCount>10</NodeCount>\r\n"
            "<RouterCount>11</RouterCount>\r\n<SwitchCount>-12</SwitchCount>\r\n</Progress>");
}

TEST_F(EngineRun, NoTopologyCompletesEmptyAndTemporaryFilesGo) {
  auto engine = named_engine("kestrix");
  auto sink = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
  std::string temp_file;
  survey->script = [&](SurveyParameters& b) {
    temp_file = root.appdata() + b.file_name;
    engine_test::write_file(temp_file, "<topology/>");
    return 0;
  };
  ASSERT_EQ(start(*engine, sink.get(), true), VARIANT_TRUE);
  ASSERT_TRUE(pump_until([&] { return sink->count("complete") == 1; }));
  EXPECT_EQ(sink->last_text, "");
  EXPECT_FALSE(std::filesystem::exists(temp_file)) << temp_file;
}

TEST_F(EngineRun, SynchronousCancelWaitsForTheSurveyAndReportsCancelled) {
  auto engine = named_engine("kestrix");
  auto sink = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
  ASSERT_EQ(start(*engine, sink.get()), VARIANT_TRUE);
  ASSERT_TRUE(survey->wait_started(1));
  VARIANT_BOOL ok = 0;
  ASSERT_EQ(engine->CancelDiscovery(MakeDiscoveryFilename("kestrix", false), VARIANT_FALSE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_TRUE(pump_until([&] { return sink->count("cancelled") == 1; }));
  EXPECT_EQ(sink->count("complete"), 0u);
  ASSERT_EQ(engine->CancelDiscovery(MakeDiscoveryFilename("kestrix", false), VARIANT_FALSE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE) << "nothing runs any more";
  EXPECT_EQ(engine->CancelDiscovery("", VARIANT_FALSE, &ok), E_INVALIDARG);
}

TEST_F(EngineRun, ACancelWaitThatRunsOutFailsAndCancelledFollowsLater) {
  engine_globals().cancel_wait_ms = 200;
  survey->ignore_stop = true;
  auto engine = named_engine("kestrix");
  auto sink = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
  ASSERT_EQ(start(*engine, sink.get()), VARIANT_TRUE);
  ASSERT_TRUE(survey->wait_started(1));
  VARIANT_BOOL ok = -1;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(engine->CancelMyDiscoveries(VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // The survey ignores the stop until it is let finish: only the wait's own 200 ms can end it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << "the cancel waited for the survey";
  survey->finish();
  ASSERT_TRUE(pump_until([&] { return sink->count("cancelled") == 1; }));
  EXPECT_EQ(sink->count("complete"), 0u);
}

TEST_F(EngineRun, CancelMyDiscoveriesPicksMainOrTemporaryOnes) {
  auto engine = named_engine("kestrix");
  ASSERT_EQ(start(*engine, nullptr, false), VARIANT_TRUE);
  ASSERT_EQ(start(*engine, nullptr, true), VARIANT_TRUE);
  ASSERT_TRUE(survey->wait_started(2));
  VARIANT_BOOL ok = 0;
  ASSERT_EQ(engine->CancelMyDiscoveries(VARIANT_TRUE, VARIANT_FALSE, VARIANT_TRUE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_TRUE(pump_until([&] { return ListActiveDiscoveriesInt().size() == 1; }));
  std::string mine;
  ASSERT_EQ(engine->ListMyActiveDiscoveries(&mine), S_OK);
  EXPECT_NE(mine.find("kestrix{"), std::string::npos);
  auto anonymous = CreateEngine();
  ASSERT_EQ(anonymous->CancelMyDiscoveries(VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

TEST_F(EngineRun, SubscriptionsComeAndGoByTheirHandles) {
  auto engine = named_engine("kestrix");
  auto first = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
  auto second = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
  int32_t handle = 0;
  EXPECT_EQ(engine->SubscribeToDiscoveryEvents(MakeDiscoveryFilename("kestrix", false), second.get(), &handle), E_FAIL);
  EXPECT_EQ(engine->SubscribeToDiscoveryEvents("", second.get(), &handle), E_INVALIDARG);
  ASSERT_EQ(start(*engine, first.get(), false, nullptr, &handle), VARIANT_TRUE);
  EXPECT_NE(handle, 0);
  int32_t other = 0;
  ASSERT_EQ(engine->SubscribeToDiscoveryEvents(MakeDiscoveryFilename("KESTRIX", false), second.get(), &other), S_OK);
  EXPECT_NE(other, handle);
  VARIANT_BOOL ok = 0;
  ASSERT_EQ(engine->UnsubscribeToDiscoveryEvents("", handle, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(engine->UnsubscribeToDiscoveryEvents("", handle, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(engine->UnsubscribeToDiscoveryEvents("", 0, &ok), E_INVALIDARG);
  survey->topology = "<topology/>";
  survey->finish();
  ASSERT_TRUE(pump_until([&] { return second->count("complete") == 1; }));
  EXPECT_TRUE(first->events().empty());
}

TEST_F(EngineRun, TopologyQueriesReadTheFileAndItsCache) {
  auto engine = named_engine("Kestrix");
  std::string text = "unset";
  EXPECT_EQ(engine->GetTopologyXML("", &text), E_FAIL);
  ASSERT_EQ(engine->GetSubnetList("", &text), S_OK);
  EXPECT_EQ(text, "<subnets></subnets>");
  ASSERT_EQ(engine->GetNodeList("", &text), S_OK);
  EXPECT_EQ(text, "");
  engine_test::write_file(root.appdata() + "/Kestrix.dat",
                          "<topology><nodes><node id='3' ID2='x'/><node Id='17' name='b'><ip>10.0.0.2</ip></node>"
                          "<subnet addr='10.0.0.0'/><subnet addr='10.1.0.0'/></nodes></topology>");
  ASSERT_EQ(engine->GetNodeList("", &text), S_OK);
  EXPECT_EQ(text, "<Nodes>\r\n\t<Node ID=\"3\"></Node>\r\n\t<Node ID=\"17\"></Node>\r\n</Nodes>");
  ASSERT_EQ(engine->GetNodeXML("", 3, &text), S_OK);
  EXPECT_EQ(text, "<node id=\"3\" ID2=\"x\"/>");
  ASSERT_EQ(engine->GetNodeXML("", 99, &text), S_OK);
  EXPECT_EQ(text, "");
  ASSERT_EQ(engine->GetSubnetList("", &text), S_OK);
  EXPECT_EQ(text, "<subnets><subnet addr=\"10.0.0.0\"/><subnet addr=\"10.1.0.0\"/></subnets>");

  // Cached until the change events are flushed.
  engine_test::write_file(root.appdata() + "/Kestrix.dat", "<topology><nodes/></topology>");
  ASSERT_EQ(engine->GetTopologyXML("", &text), S_OK);
  EXPECT_NE(text.find("10.1.0.0"), std::string::npos);
  survey->events = "<changes/>";
  ASSERT_EQ(engine->GetChangeEvents("", VARIANT_TRUE, &text), S_OK);
  EXPECT_EQ(text, "<changes/>");
  ASSERT_EQ(engine->GetTopologyXML("", &text), S_OK);
  EXPECT_EQ(text, "<topology><nodes/></topology>");
  EXPECT_EQ(engine->GetNodeList("", nullptr), E_INVALIDARG);

  // The lower-cased key a notification carries still finds the file on this case-sensitive disk.
  ASSERT_EQ(engine->GetChangeEvents("", VARIANT_TRUE, &text), S_OK);
  ASSERT_EQ(engine->GetTopologyXML(main_key("Kestrix"), &text), S_OK);
  EXPECT_EQ(text, "<topology><nodes/></topology>");
}

TEST_F(EngineRun, LastErrorComesFromTheSurveyUnlessTheEngineHasOne) {
  auto engine = named_engine("kestrix");
  survey->last_error = VHDE_ERROR_OPEN_TOPOLOGY;
  int32_t error = -1;
  ASSERT_EQ(engine->GetLastError("", &error), S_OK);
  EXPECT_EQ(error, VHDE_NO_ERROR);
  ASSERT_EQ(engine->GetLastError("C:\\x\\y.dat", &error), S_OK);
  EXPECT_EQ(error, VHDE_ERROR_OPEN_TOPOLOGY);
  EXPECT_EQ(engine->GetLastError("", nullptr), E_INVALIDARG);
}

TEST_F(EngineRun, AddressRangesAndCommunitiesReachTheSurvey) {
  auto engine = named_engine("kestrix");
  VHDiscoveryParameters p;
  p.IPAddressRangeXML =
      "<IPAddressRanges><IPAddressRange start='10.0.0.1' END='10.0.0.9'/><IPAddressRange Start='10.1.0.1' "
      "end='bogus'/><IPAddressRange start='10.2.0.1' end='10.2.0.2'/></IPAddressRanges>";
  p.CommunityStrings[0] = "public";
  p.CommunityStrings[2] = "private";
  VARIANT_BOOL started = 0;
  ASSERT_EQ(engine->StartDiscovery(&p, nullptr, nullptr, nullptr, &started), S_OK);
  ASSERT_TRUE(survey->wait_started(1));
  std::lock_guard<std::mutex> g(survey->lock);
  EXPECT_EQ(survey->first_ranges[0].start, inet_addr("10.0.0.1"));
  EXPECT_EQ(survey->first_ranges[0].end, inet_addr("10.0.0.9"));
  ASSERT_EQ(survey->further[0].size(), 2u);
  EXPECT_EQ(survey->further[0][0].start, inet_addr("10.1.0.1"));
  EXPECT_EQ(survey->further[0][0].end, 0xFFFFFFFFu);
  EXPECT_EQ(survey->further[0][1].end, inet_addr("10.2.0.2"));
  EXPECT_EQ(survey->communities[0][0].value_or(""), "public");
  EXPECT_FALSE(survey->communities[0][1].has_value());
  EXPECT_EQ(survey->communities[0][2].value_or(""), "private");

  SurveyParameters broken;
  ParseAddressRanges("<IPAddressRanges>", broken);
  EXPECT_EQ(broken.first_range.start, 0u);
  EXPECT_EQ(broken.local_address, 0u);
}

TEST_F(EngineRun, CredentialsBecomeFlagsAndRefuseOverlongTexts) {
  const std::string xml =
      "<snmpauths>"
      "<snmpauth><credentials authLevel='AuthPriv' authType='SHA' privType='AES'><username>u1</username>"
      "<authpass isLocalKey='0'>a1</authpass><privpass isLocalKey='0'>p1</privpass><context>c1</context>"
      "</credentials></snmpauth>"
      "<snmpauth><credentials authlevel='authpriv' AUTHTYPE='sha' privType='aes'><username>u2</username>"
      "<authpass isLocalKey='1'>a2</authpass><privpass ISLOCALKEY='0'>p2</privpass></credentials></snmpauth>"
      "<snmpauth><credentials authLevel='AuthNoPriv' authType='MD5' privType='NoPriv'><username>" +
      std::string(260, 'u') +
      "</username></credentials></snmpauth>"
      "<snmpauth><credentials authLevel='NoAuthNoPriv' authType='NoAuth' privType='DES'/></snmpauth>"
      "</snmpauths>";
  SurveyParameters block;
  BuildSnmpV3List(xml, block);
  EXPECT_EQ(block.v3_list, 77u);
  std::lock_guard<std::mutex> g(survey->lock);
  ASSERT_EQ(survey->v3.size(), 3u) << "the overlong user is refused";
  EXPECT_EQ(survey->v3[0].flags, 522u);
  EXPECT_EQ(survey->v3[0].user, "u1");
  EXPECT_EQ(survey->v3[0].auth, "a1");
  EXPECT_EQ(survey->v3[0].context, "c1");
  EXPECT_EQ(survey->v3[1].flags, 554u);
  EXPECT_EQ(survey->v3[1].context, "");
  EXPECT_EQ(survey->v3[2].flags, 128u + 16u);

  SurveyParameters none;
  BuildSnmpV3List("<snmpauths", none);
  BuildSnmpV3List("<other/>", none);
  EXPECT_EQ(none.v3_list, 0u);
}

TEST_F(EngineRun, DecodedCredentialsNameNoPassPhrase) {
  auto engine = CreateEngine();
  std::string xml = "unset";
  ASSERT_EQ(engine->DecryptSNMPCredential("junk", &xml), S_OK);
  EXPECT_EQ(xml, "");
  EXPECT_EQ(engine->DecryptSNMPCredential("", &xml), E_INVALIDARG);
  DecodedSnmpSettings v2;
  v2.version = 2;
  survey->decoded = v2;
  ASSERT_EQ(engine->DecryptSNMPCredential("x", &xml), S_OK);
  EXPECT_EQ(xml,
            "<snmpauth><credentials method=\"\" version=\"SNMPv2c \" authLevel=\"\" authType=\"\" privType=\"\">"
            "<username/><authpass isLocalKey=\"0\"/><privpass isLocalKey=\"0\"/><context/></credentials></snmpauth>");
  DecodedSnmpSettings v3;
  v3.version = 3, v3.auth_level = 2, v3.auth_type = 8, v3.priv_type = 512, v3.user = "ops", v3.context = "c";
  v3.auth_key_local = 1;
  survey->decoded = v3;
  ASSERT_EQ(engine->DecryptSNMPCredential("x", &xml), S_OK);
  EXPECT_EQ(xml,
            "<snmpauth><credentials method=\"\" version=\"SNMPv3 \" authLevel=\"AuthPriv\" authType=\"SHA\" "
            "privType=\"AES\"><username>ops</username><authpass isLocalKey=\"1\"/><privpass isLocalKey=\"0\"/>"
            "<context>c</context></credentials></snmpauth>");
}

TEST_F(EngineRun, TheServiceStopTellsSubscribersOncePerEngineAndCancelsNothing) {
  auto engine = named_engine("kestrix");
  auto bystander = named_engine("other");
  auto sink = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
  ASSERT_EQ(start(*engine, sink.get()), VARIANT_TRUE);
  ASSERT_TRUE(survey->wait_started(1));
  EXPECT_EQ(PostShutdownToEngines(), 2u);
  ASSERT_TRUE(pump_until([&] { return ListActiveDiscoveriesInt().empty(); }));
  platform::dispatch_pending_messages();
  EXPECT_EQ(sink->events(), (std::vector<std::string>{"shutdown", "shutdown"}));
}

TEST_F(EngineRun, AReleasedEngineLivesUntilItsDiscoveryEnds) {
  auto sink = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
  const int32_t before = engine_globals().lock_count;
  {
    auto engine = named_engine("kestrix");
    ASSERT_EQ(start(*engine, sink.get()), VARIANT_TRUE);
  }
  EXPECT_EQ(engine_globals().lock_count, before + 1);
  survey->topology = "<topology/>";
  survey->finish();
  ASSERT_TRUE(pump_until([&] { return sink->count("complete") == 1; }));
  EXPECT_EQ(engine_globals().lock_count, before);
}

}  // namespace
