// The survey stand-in against this host's loopback addresses and Debian's snmpd: what a discovery
// finds, how it merges with its file, and how it stops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "discoveryengine/engine.h"
#include "discoveryengine/engine_names.h"
#include "discoveryengine/survey_standin.h"
#include "engine_root.h"
#include "harness/daemon_fixture.h"
#include "platform/xml_dom.h"
#include "scripted_survey.h"
#include "silent_net.h"

namespace {

using namespace vhd;
using engine_test::pump_until;
using engine_test::recording_sink;
using platform::S_OK;

class SurveyStandin : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("snmpd") || !kx_test::have_program("snmpget"))
      GTEST_SKIP() << "snmpd or snmp not installed (scripts/setup.sh)";
    port_ = kx_test::free_port();
    std::filesystem::create_directories(dir() + "/persist");
    const std::string conf = write_file(
        "snmpd.conf",
        "[snmp] persistentDir " + dir() + "/persist\nagentAddress udp:127.0.0.1:" + std::to_string(port_) +
            "\nrocommunity public 127.0.0.1\ncom2sec v2user 127.0.0.1 v2only\ngroup v2group v2c v2user\n"
            "view all included .1\naccess v2group \"\" v2c noauth exact all none none\n"
            "createUser shaaes SHA shaaes-auth-phrase AES shaaes-priv-phrase\nrouser -s usm shaaes priv\n"
            "sysName h1\nsysLocation Rack \"7\" <cold>\nsysContact ops@example.org\n");
    const std::string port = std::to_string(port_);
    auto ready = [port] {
      int st = -1;
      kx_test::run_capture({"snmpget", "-m", "", "-v2c", "-c", "public", "-t", "0.3", "-r", "0",
                            "127.0.0.1:" + port, "1.3.6.1.2.1.1.5.0"},
                           &st);
      return st == 0;
    };
    ASSERT_TRUE(start({"snmpd", "-f", "-Lo", "-C", "-c", conf, "-m", "", "-M", dir() + "/nomibs", "-I", "-smux",
                       "-p", dir() + "/snmpd.pid"},
                      ready))
        << log();
    survey_standin_options o;
    o.snmp_port = uint16_t(port_);
    o.tcp_ports = {9100};
    o.connect_timeout_ms = 200;
    o.neighbour_table = dir() + "/no-neighbours";
    engine_globals().survey = make_survey_standin(o);
    std::filesystem::create_directories(root_.appdata());
    // A printer port on the third address.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9100);
    a.sin_addr.s_addr = inet_addr("127.0.0.3");
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    have_printer_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 8) == 0;
  }
  void TearDown() override {
    ShutdownDiscoveries();
    engine_globals().survey.reset();
    if (listener_ >= 0) ::close(listener_);
    daemon_fixture::TearDown();
  }

  VHDiscoveryParameters parameters(const std::string& start, const std::string& end) {
    VHDiscoveryParameters p;
    p.SearchFlags = VHDS_SEARCH_PING | VHDS_SEARCH_SNMP | VHDS_SEARCH_SNMPv2c;
    p.ChangeFlags = VHDC_CHANGE_ADD_NODE;
    p.IPAddressRangeXML = "<IPAddressRanges><IPAddressRange start='" + start + "' end='" + end +
                          "'/><IPAddressRange start='10.0.0.1' end='255.255.255.255'/></IPAddressRanges>";
    p.SearchTimeout = 1;
    p.SNMPTimeout = 1;
    return p;
  }

  // Runs one discovery to its end on this thread; the sink's last Complete text.
  std::string run(IVHDiscoveryEngine& engine, const VHDiscoveryParameters& p, recording_sink& sink) {
    VARIANT_BOOL started = 0;
    EXPECT_EQ(engine.StartDiscovery(&p, &sink, nullptr, nullptr, &started), S_OK);
    EXPECT_EQ(started, VARIANT_TRUE);
    const size_t before = sink.count("complete");
    EXPECT_TRUE(pump_until([&] { return sink.count("complete") > before; }, 30000));
    std::lock_guard<std::mutex> g(sink.lock);
    return sink.last_text;
  }

  engine_test::engine_root root_;
  int port_ = 0;
  int listener_ = -1;
  bool have_printer_ = false;
};

platform::xml_dom_node node_at(const platform::xml_dom_document& doc, const std::string& ip) {
  return doc.document_element().select_single("/topology/nodes/node[addresses/@primaryIP='" + ip + "']");
}

TEST_F(SurveyStandin, FindsTheHostsWithTheirSnmpFactsAndClasses) {
  auto engine = CreateEngine();
  engine->SetApplicationName("kestrix");
  auto sink = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
  auto p = parameters("127.0.0.3", "127.0.0.1");  // turned round
  p.CommunityStrings[0] = "wrong";
  p.CommunityStrings[1] = "public";
  const std::string text = run(*engine, p, *sink);
  platform::xml_dom_document doc;
  ASSERT_TRUE(doc.load_text(text)) << text;
  EXPECT_EQ(doc.document_element().select_nodes("/topology/nodes/node").size(), 3u);
  const auto h1 = node_at(doc, "127.0.0.1");
  EXPECT_EQ(h1.attribute("name"), "h1");
  EXPECT_EQ(h1.attribute("snmplocation"), "Rack \"7\" <cold>");
  EXPECT_EQ(h1.attribute("snmpcontact"), "ops@example.org");
  EXPECT_EQ(h1.attribute("vendor"), "8072");
  EXPECT_EQ(h1.attribute("vendorString"), "Net-SNMP");
  EXPECT_EQ(h1.select_single("snmpauth/credentials/community").text(), "public");
  EXPECT_NE(text.find("&#34;7&#34;"), std::string::npos) << "quotes as numeric references";
  EXPECT_EQ(text.find("&quot;"), std::string::npos);
  const std::string forwarding = engine_test::read_file("/proc/sys/net/ipv4/ip_forward");
  EXPECT_EQ(h1.attribute("class"), forwarding.rfind("1", 0) == 0 ? "router" : "server");
  const auto h2 = node_at(doc, "127.0.0.2");
  EXPECT_EQ(h2.attribute("snmpdescription"), "");
  EXPECT_FALSE(h2.select_single("snmpauth"));
  if (have_printer_) {
    EXPECT_EQ(node_at(doc, "127.0.0.3").attribute("class"), "printer");
  }
  EXPECT_EQ(doc.document_element().select_single("/topology/nodes/subnet").attribute("hop"), "0");

  // The last progress counts the nodes; the events name the added ones; a second run keeps the ids.
  EXPECT_NE(sink->last_progress.find("<NodeCount>3</NodeCount>"), std::string::npos) << sink->last_progress;
  std::string events;
  ASSERT_EQ(engine->GetChangeEvents("", VARIANT_TRUE, &events), S_OK);
  EXPECT_NE(events.find("addnode"), std::string::npos) << events;
  const std::string id1 = h1.attribute("id");
  const std::string again = run(*engine, p, *sink);
  platform::xml_dom_document second;
  ASSERT_TRUE(second.load_text(again));
  EXPECT_EQ(node_at(second, "127.0.0.1").attribute("id"), id1);
  ASSERT_EQ(engine->GetChangeEvents("", VARIANT_TRUE, &events), S_OK);
  EXPECT_EQ(events, "") << "nothing new the second time";
  struct stat st {};
  ASSERT_EQ(::stat((root_.appdata() + "/kestrix.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& e : std::filesystem::directory_iterator(root_.appdata()))
    EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << "no temporary file left";
}

TEST_F(SurveyStandin, AVersionTwoOnlyCommunityIsFoundByVersionTwo) {
  const std::string trace = root_.dir.path + "/trace.log";
  engine_test::set_dword(logger_settings_key, "Logging", 1);
  engine_test::set_text(logger_settings_key, "Filename", trace);
  engine_test::set_dword(logger_settings_key, "LoggingMask", 1);
  auto engine = CreateEngine();
  engine->SetApplicationName("kestrix");
  auto sink = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
  auto p = parameters("127.0.0.1", "127.0.0.1");
  p.CommunityStrings[0] = "v2only";
  p.CommunityStringsv2c[0] = "v2only";
  platform::xml_dom_document doc;
  ASSERT_TRUE(doc.load_text(run(*engine, p, *sink)));
  const auto c = node_at(doc, "127.0.0.1").select_single("snmpauth/credentials");
  EXPECT_EQ(c.attribute("version"), "SNMPv2c");
  EXPECT_EQ(c.select_single("community").text(), "v2only");
  const std::string logged = engine_test::read_file(trace);
  EXPECT_NE(logged.find("psTopology XML"), std::string::npos);
  EXPECT_EQ(logged.find("v2only"), std::string::npos) << "the trace holds no community";
}

TEST_F(SurveyStandin, AnSnmpV3UserIsFoundAndItsPassPhrasesAreNotWritten) {
  auto engine = CreateEngine();
  engine->SetApplicationName("kestrix");
  auto sink = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
  auto p = parameters("127.0.0.1", "127.0.0.1");
  p.SearchFlags |= VHDS_SEARCH_SNMPv3;
  p.SNMPv3CredentialXML =
      "<snmpauths><snmpauth><credentials authLevel='AuthPriv' authType='SHA' privType='AES'>"
      "<username>shaaes</username><authpass isLocalKey='0'>wrong-phrase</authpass>"
      "<privpass isLocalKey='0'>wrong-phrase</privpass></credentials></snmpauth>"
      "<snmpauth><credentials authLevel='AuthPriv' authType='SHA' privType='AES'>"
      "<username>shaaes</username><authpass isLocalKey='0'>shaaes-auth-phrase</authpass>"
      "<privpass isLocalKey='0'>shaaes-priv-phrase</privpass></credentials></snmpauth></snmpauths>";
  const std::string text = run(*engine, p, *sink);
  platform::xml_dom_document doc;
  ASSERT_TRUE(doc.load_text(text)) << text;
  const auto h1 = node_at(doc, "127.0.0.1");
  EXPECT_EQ(h1.attribute("name"), "h1");
  const auto c = h1.select_single("snmpauth/credentials");
  EXPECT_EQ(c.attribute("version"), "SNMPv3");
  EXPECT_EQ(c.attribute("authType"), "SHA");
  EXPECT_EQ(c.attribute("privType"), "AES");
  EXPECT_EQ(c.select_single("username").text(), "shaaes");
  for (const auto& e : std::filesystem::directory_iterator(root_.appdata())) {
    const std::string written = engine_test::read_file(e.path().string());
    EXPECT_EQ(written.find("phrase"), std::string::npos) << e.path();
  }
}

TEST_F(SurveyStandin, UnseenNodesStayAndUnreadableFilesAreNotOverwritten) {
  auto engine = CreateEngine();
  engine->SetApplicationName("kestrix");
  auto sink = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
  const std::string file = root_.appdata() + "/kestrix.dat";
  engine_test::write_file(file,
                          "<topology><nodes><node id='41' name='gone' timestamp='5'><addresses primaryIP='10.99.0.9'/>"
                          "<snmpauth><credentials><community>old</community></credentials></snmpauth></node>"
                          "</nodes></topology>");
  platform::xml_dom_document doc;
  ASSERT_TRUE(doc.load_text(run(*engine, parameters("127.0.0.1", "127.0.0.1"), *sink)));
  const auto gone = node_at(doc, "10.99.0.9");
  EXPECT_EQ(gone.attribute("timestamp"), "5");
  EXPECT_EQ(gone.select_single("snmpauth/credentials/community").text(), "old");
  EXPECT_EQ(node_at(doc, "127.0.0.1").attribute("id"), "42");

  engine_test::write_file(file, "<topology><nodes>");
  VHDiscoveryParameters p = parameters("127.0.0.1", "127.0.0.1");
  VARIANT_BOOL started = 0;
  ASSERT_EQ(engine->StartDiscovery(&p, sink.get(), nullptr, nullptr, &started), S_OK);
  ASSERT_TRUE(pump_until([&] { return !IsKeyActive(MakeDiscoveryFilename("kestrix", false)); }, 30000));
  EXPECT_EQ(engine_test::read_file(file), "<topology><nodes>");
  int32_t error = 0;
  ASSERT_EQ(engine->GetLastError(MakeDiscoveryFilename("kestrix", false), &error), S_OK);
  EXPECT_EQ(error, VHDE_ERROR_OPEN_TOPOLOGY);
}

// The sweep's echoes wait a minute each, 32 at a time: on its own it would take eight minutes, so a
// run that ends within 30 s of the cancel was ended by it (within a slice of 250 ms, however slowly
// the machine is that quick).
TEST_F(SurveyStandin, ACancelMidSweepEndsTheRunAndLeavesTheFile) {
  const std::string file = root_.appdata() + "/kestrix.dat";
  engine_test::write_file(file, "<topology><nodes/></topology>");
  const bool ran = engine_test::run_in_silent_net([&] {
    auto engine = CreateEngine();
    engine->SetApplicationName("kestrix");
    auto sink = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
    VHDiscoveryParameters p;
    p.SearchFlags = VHDS_SEARCH_PING;
    p.IPAddressRangeXML = engine_test::silent_range;
    p.SearchTimeout = 60;
    VARIANT_BOOL started = 0;
    ASSERT_EQ(engine->StartDiscovery(&p, sink.get(), nullptr, nullptr, &started), S_OK);
    ASSERT_TRUE(pump_until([&] {
      std::lock_guard<std::mutex> g(sink->lock);
      return sink->last_progress.find("Pinging") != std::string::npos;
    })) << "the sweep did not begin";
    VARIANT_BOOL ok = 0;
    ASSERT_EQ(engine->CancelDiscovery(MakeDiscoveryFilename("kestrix", false), VARIANT_FALSE, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_TRUE(pump_until([&] { return sink->count("cancelled") == 1; }, 30000)) << "the cancel did not end the sweep";
    EXPECT_EQ(sink->count("complete"), 0u);
  });
  if (!ran) GTEST_SKIP() << "no network namespace (needs root)";
  EXPECT_EQ(engine_test::read_file(file), "<topology><nodes/></topology>");
}

TEST(SurveyTopology, ClassesAndVendorsFollowTheirTables) {
  surveyed_node n;
  EXPECT_EQ(node_class(n).first, "");
  n.open_ports = {88, 389};
  EXPECT_EQ(node_class(n), (std::pair<std::string, uint32_t>{"domaincontroller", 0x80000}));
  n.open_ports.push_back(631);
  EXPECT_EQ(node_class(n).first, "printer");
  n.forwarding = 1;
  EXPECT_EQ(node_class(n).first, "router");
  surveyed_node snmp_only;
  snmp_only.community = "public";
  EXPECT_EQ(node_class(snmp_only).first, "server");
  EXPECT_EQ(enterprise_number("1.3.6.1.4.1.311.1.1.3"), 311);
  EXPECT_EQ(enterprise_number(".1.3.6.1.4.1.9.1.516"), 9);
  EXPECT_EQ(enterprise_number("1.3.6.1.2.1.1"), 0);
  EXPECT_EQ(vendor_name(311), "Microsoft");
  EXPECT_EQ(vendor_name(4), "");
}

}  // namespace

namespace {

class SurveyNames : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("dnsmasq")) GTEST_SKIP() << "dnsmasq not installed (scripts/setup.sh)";
    const std::string hosts = write_file("hosts", "127.0.0.1 h1.lan.test\n127.0.0.2 h2.lan.test\n");
    port_ = kx_test::free_port();
    std::string conf = "port=" + std::to_string(port_) +
                       "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\naddn-hosts=" + hosts +
                       "\npid-file=\n";
    if (::getuid() == 0) conf += "user=root\n";
    const std::string path = write_file("dnsmasq.conf", conf);
    const uint16_t p = uint16_t(port_);
    ASSERT_TRUE(start({"dnsmasq", "--no-daemon", "--conf-file=" + path}, [p] { return kx_test::tcp_answers(p); }))
        << log();
    vhd::survey_standin_options o;
    o.tcp_ports = {};
    o.snmp_port = 9;
    o.neighbour_table = dir() + "/no-neighbours";
    o.resolv_conf = write_file("resolv.conf", "nameserver 127.0.0.1\n");
    o.dns_port = uint16_t(port_);
    vhd::engine_globals().survey = vhd::make_survey_standin(o);
    std::filesystem::create_directories(root_.appdata());
  }
  void TearDown() override {
    vhd::ShutdownDiscoveries();
    vhd::engine_globals().survey.reset();
    daemon_fixture::TearDown();
  }
  engine_test::engine_root root_;
  int port_ = 0;
};

TEST_F(SurveyNames, ReverseNamesGiveTheFullyQualifiedNames) {
  auto engine = vhd::CreateEngine();
  engine->SetApplicationName("kestrix");
  auto sink = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
  vhd::VHDiscoveryParameters p;
  p.SearchFlags = vhd::VHDS_SEARCH_PING | vhd::VHDS_SEARCH_NR;
  p.IPAddressRangeXML = "<IPAddressRanges><IPAddressRange start='127.0.0.1' end='127.0.0.2'/></IPAddressRanges>";
  p.SearchTimeout = 1;
  vhd::VARIANT_BOOL started = 0;
  ASSERT_EQ(engine->StartDiscovery(&p, sink.get(), nullptr, nullptr, &started), S_OK);
  ASSERT_TRUE(pump_until([&] { return sink->count("complete") == 1; }, 30000));
  platform::xml_dom_document doc;
  ASSERT_TRUE(doc.load_text(sink->last_text)) << sink->last_text;
  EXPECT_EQ(node_at(doc, "127.0.0.1").attribute("fqdname"), "h1.lan.test");
  EXPECT_EQ(node_at(doc, "127.0.0.2").attribute("fqdname"), "h2.lan.test");
  EXPECT_EQ(node_at(doc, "127.0.0.2").attribute("name"), "h2");
}

}  // namespace

namespace {

// A router of its own: snmpd in a namespace that forwards and holds a second subnet.
class SurveyRouter : public kx_test::daemon_fixture {
 protected:
  void TearDown() override {
    vhd::ShutdownDiscoveries();
    vhd::engine_globals().survey.reset();
    daemon_fixture::TearDown();
  }
  engine_test::engine_root root_;
};

TEST_F(SurveyRouter, ARoutersOtherSubnetIsOneHopAway) {
  if (!kx_test::have_program("snmpd") || !kx_test::have_program("snmpget")) GTEST_SKIP() << "snmpd not installed";
  std::filesystem::create_directories(root_.appdata());
  const bool ran = engine_test::run_in_silent_net([&] {
    ASSERT_EQ(std::system("ip addr add 10.88.0.1/24 dev lo && echo 1 > /proc/sys/net/ipv4/ip_forward"), 0);
    const int port = kx_test::free_port();
    std::filesystem::create_directories(dir() + "/persist");
    const std::string conf = write_file("snmpd.conf", "[snmp] persistentDir " + dir() + "/persist\nagentAddress udp:127.0.0.1:" +
                                                          std::to_string(port) + "\nrocommunity public 127.0.0.1\nsysName h3\n");
    const std::string p = std::to_string(port);
    ASSERT_TRUE(start({"snmpd", "-f", "-Lo", "-C", "-c", conf, "-m", "", "-M", dir() + "/nomibs", "-I", "-smux", "-p",
                       dir() + "/snmpd.pid"},
                      [p] {
                        int st = -1;
                        kx_test::run_capture({"snmpget", "-m", "", "-v1", "-c", "public", "-t", "0.3", "-r", "0",
                                              "127.0.0.1:" + p, "1.3.6.1.2.1.1.5.0"},
                                             &st);
                        return st == 0;
                      }))
        << log();
    vhd::survey_standin_options o;
    o.snmp_port = uint16_t(port);
    o.tcp_ports = {};
    o.neighbour_table = dir() + "/no-neighbours";
    vhd::engine_globals().survey = vhd::make_survey_standin(o);
    auto engine = vhd::CreateEngine();
    engine->SetApplicationName("kestrix");
    auto sink = snmplib::ref_ptr<recording_sink>::adopt(new recording_sink);
    vhd::VHDiscoveryParameters params;
    params.SearchFlags = vhd::VHDS_SEARCH_PING | vhd::VHDS_SEARCH_SNMP;
    params.IPAddressRangeXML = "<IPAddressRanges><IPAddressRange start='127.0.0.1' end='127.0.0.1'/></IPAddressRanges>";
    params.CommunityStrings[0] = "public";
    params.SearchTimeout = 1;
    params.SNMPTimeout = 1;
    vhd::VARIANT_BOOL started = 0;
    ASSERT_EQ(engine->StartDiscovery(&params, sink.get(), nullptr, nullptr, &started), S_OK);
    ASSERT_TRUE(pump_until([&] { return sink->count("complete") == 1; }, 30000));
    platform::xml_dom_document doc;
    ASSERT_TRUE(doc.load_text(sink->last_text)) << sink->last_text;
    EXPECT_EQ(node_at(doc, "127.0.0.1").attribute("class"), "router");
    const auto far = doc.document_element().select_single("/topology/nodes/subnet[@hop='1']");
    EXPECT_EQ(far.attribute("start"), "10.88.0.0");
    EXPECT_EQ(far.attribute("end"), "10.88.0.255");
    EXPECT_EQ(doc.document_element().select_nodes("/topology/nodes/subnet[@hop='0']").size(), 1u);
    stop();  // in the namespace's life time
  });
  if (!ran) GTEST_SKIP() << "no network namespace (needs root)";
}

}  // namespace
