// A discovery of a whole /24 over the test LAN (harness/lan_fixture.h): what the topology holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "discoveryengine/engine.h"
#include "discoveryengine/survey_standin.h"
#include "engine_root.h"
#include "harness/lan_fixture.h"
#include "platform/xml_dom.h"
#include "scripted_survey.h"

namespace {

using namespace vhd;
using engine_test::pump_until;
using engine_test::recording_sink;
using kx_test::lan_fixture;
using platform::S_OK;

platform::xml_dom_node lan_node(const platform::xml_dom_document& doc, const std::string& ip) {
  return doc.document_element().select_single("/topology/nodes/node[addresses/@primaryIP='" + ip + "']");
}

class SurveyLan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lan().available()) GTEST_SKIP() << lan().why();
    std::filesystem::create_directories(root_.appdata());
  }
  void TearDown() override {
    ShutdownDiscoveries();
    engine_globals().survey.reset();
  }
  static lan_fixture& lan() { return kx_test::shared_lan(); }

  static VHDiscoveryParameters parameters(const std::string& start, const std::string& end) {
    VHDiscoveryParameters p;
    p.SearchFlags = VHDS_SEARCH_PING | VHDS_SEARCH_SNMP | VHDS_SEARCH_SNMPv2c | VHDS_SEARCH_NR;
    p.IPAddressRangeXML =
        "<IPAddressRanges><IPAddressRange start='" + start + "' end='" + end + "'/></IPAddressRanges>";
    p.CommunityStrings[0] = "public";
    p.SearchTimeout = 1;
    p.SNMPTimeout = 1;
    return p;
  }

  // One discovery to its end on the calling thread; the Complete text.
  static std::string run(IVHDiscoveryEngine& engine, const VHDiscoveryParameters& p, recording_sink& sink) {
    VARIANT_BOOL started = 0;
    EXPECT_EQ(engine.StartDiscovery(&p, &sink, nullptr, nullptr, &started), S_OK);
    EXPECT_EQ(started, VARIANT_TRUE);
    const size_t before = sink.count("complete");
    EXPECT_TRUE(pump_until([&] { return sink.count("complete") > before; }, 60000));
    std::lock_guard<std::mutex> g(sink.lock);
    return sink.last_text;
  }

  engine_test::engine_root root_;
};

TEST_F(SurveyLan, TheSlashTwentyFourHoldsTheFourHostsWithTheirClassesAndSubnets) {
  const bool ran = lan().run_in_lan([&] {
    survey_standin_options o;
    o.connect_timeout_ms = 300;
    o.neighbour_table = lan_fixture::neighbour_table();
    o.resolv_conf = lan().resolv_conf();
    engine_globals().survey = make_survey_standin(o);
    auto engine = CreateEngine();
    engine->SetApplicationName("kestrix");
    auto sink = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
    const std::string text = run(*engine, parameters("10.80.0.1", "10.80.0.254"), *sink);
    platform::xml_dom_document doc;
    ASSERT_TRUE(doc.load_text(text)) << text;
    EXPECT_EQ(doc.document_element().select_nodes("/topology/nodes/node").size(), 4u) << text;

    struct want {
      const char* ip;
      const char* fqdn;
      const char* cls;
      bool snmp;
    };
    const want table[] = {
        {lan_fixture::h1, "h1.lan.test", "server", true},
        {lan_fixture::h2, "h2.lan.test", "server", false},  // found by its neighbour entry alone
        {lan_fixture::h3, "h3.lan.test", "router", true},
        {lan_fixture::h4, "h4.lan.test", "printer", false},
    };
    for (const want& w : table) {
      SCOPED_TRACE(w.ip);
      const auto n = lan_node(doc, w.ip);
      ASSERT_TRUE(n) << text;
      EXPECT_EQ(n.attribute("fqdname"), w.fqdn);
      EXPECT_EQ(n.attribute("class"), w.cls);
      EXPECT_EQ(bool(n.select_single("snmpauth/credentials/community")), w.snmp);
      if (w.snmp) {
        EXPECT_EQ(n.select_single("snmpauth/credentials/community").text(), "public");
      }
      EXPECT_EQ(n.attribute("snmpdescription").empty(), !w.snmp);
    }
    EXPECT_EQ(lan_node(doc, lan_fixture::h1).attribute("snmplocation"), "Rack 7");
    EXPECT_EQ(lan_node(doc, lan_fixture::h1).attribute("snmpcontact"), "ops@example.org");
    EXPECT_EQ(lan_node(doc, lan_fixture::h3).attribute("name"), "h3");
    EXPECT_NE(lan_node(doc, lan_fixture::h2).attribute("mac"), "");

    const auto near = doc.document_element().select_nodes("/topology/nodes/subnet[@hop='0']");
    ASSERT_EQ(near.size(), 1u) << text;
    EXPECT_EQ(near[0].attribute("start"), "10.80.0.1");
    const auto far = doc.document_element().select_single(std::string("/topology/nodes/subnet[@hop='1']"));
    ASSERT_TRUE(far) << text;
    EXPECT_EQ(far.attribute("start"), lan_fixture::far_subnet);
    EXPECT_NE(sink->last_progress.find("<NodeCount>4</NodeCount>"), std::string::npos) << sink->last_progress;

    // A second run keeps the ids.
    const std::string id3 = lan_node(doc, lan_fixture::h3).attribute("id");
    platform::xml_dom_document second;
    ASSERT_TRUE(second.load_text(run(*engine, parameters(lan_fixture::h1, lan_fixture::h4), *sink)));
    EXPECT_EQ(lan_node(second, lan_fixture::h3).attribute("id"), id3);
    EXPECT_EQ(second.document_element().select_nodes("/topology/nodes/node").size(), 4u);
    for (const auto& e : std::filesystem::directory_iterator(root_.appdata())) {
      EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << "no temporary file left";
      EXPECT_EQ(engine_test::read_file(e.path().string()).find("phrase"), std::string::npos) << e.path();
    }
    ShutdownDiscoveries();
    engine_globals().survey.reset();
  });
  ASSERT_TRUE(ran) << "the lan namespace could not be entered";
}

// The LAN is shared: this run reuses the one built above.
TEST_F(SurveyLan, AVersionTwoOnlyCommunityAndAnSnmpV3UserAreFoundOnH1) {
  const bool ran = lan().run_in_lan([&] {
    survey_standin_options o;
    o.tcp_ports = {};
    o.neighbour_table = lan_fixture::neighbour_table();
    engine_globals().survey = make_survey_standin(o);
    auto engine = CreateEngine();
    engine->SetApplicationName("kestrix");
    auto sink = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
    struct want {
      bool v3;
      const char* version;
    };
    for (const want& w : {want{false, "SNMPv2c"}, want{true, "SNMPv3"}}) {
      SCOPED_TRACE(w.version);
      auto p = parameters(lan_fixture::h1, lan_fixture::h1);
      p.SearchFlags &= ~VHDS_SEARCH_NR;
      p.CommunityStrings[0] = w.v3 ? "nobody" : "v2only";
      p.CommunityStringsv2c[0] = w.v3 ? "nobody" : "v2only";
      if (w.v3) {
        p.SearchFlags |= VHDS_SEARCH_SNMPv3;
        p.SNMPv3CredentialXML =
            "<snmpauths><snmpauth><credentials authLevel='AuthPriv' authType='SHA' privType='AES'>"
            "<username>shaaes</username><authpass isLocalKey='0'>shaaes-auth-phrase</authpass>"
            "<privpass isLocalKey='0'>shaaes-priv-phrase</privpass></credentials></snmpauth></snmpauths>";
      }
      platform::xml_dom_document doc;
      const std::string text = run(*engine, p, *sink);
      ASSERT_TRUE(doc.load_text(text)) << text;
      const auto c = lan_node(doc, lan_fixture::h1).select_single("snmpauth/credentials");
      ASSERT_TRUE(c) << text;
      EXPECT_EQ(c.attribute("version"), w.version);
      if (w.v3) {
        EXPECT_EQ(c.select_single("username").text(), "shaaes");
      } else {
        EXPECT_EQ(c.select_single("community").text(), "v2only");
      }
      EXPECT_EQ(lan_node(doc, lan_fixture::h1).attribute("name"), "h1");
      EXPECT_EQ(text.find("phrase"), std::string::npos);
    }
    ShutdownDiscoveries();
    engine_globals().survey.reset();
  });
  ASSERT_TRUE(ran) << "the lan namespace could not be entered";
}

}  // namespace
