// SNMP traps: the SNMPv1 builder against net-snmp's snmptrap (same octets) and snmptrapd (logged as
// sent), and the decoding of what snmptrap and snmpinform send.
#include <arpa/inet.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "clients/snmp_trap_decode.h"
#include "clients/snmp_trap_send.h"
#include "harness/daemon_fixture.h"
#include "harness/udp_sink.h"
#include "tests/clients/hex_text.h"

namespace {

uint32_t ip(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

snmp_trap_v1 sample_trap() {
  snmp_trap_v1 t;
  t.generic_trap = 6;
  t.specific_trap = 17;
  t.enterprise = "1.3.6.1.4.1.9";
  t.agent_address = ip("10.0.0.7");
  t.time_stamp = 360000;
  t.binding_oid = "1.3.6.1.2.1.1.5.0";
  t.binding_value = "hello there";
  return t;
}

std::unique_ptr<wsUdp> socket_to(uint16_t port) {
  const uint32_t once[] = {200, 0};
  return wsUdpServerFactory(port, "127.0.0.1", once).Create(ws_no_deadline);
}

bool have_net_snmp() { return kx_test::have_program("snmptrap") && kx_test::have_program("snmptrapd"); }

// What snmptrap or snmpinform sends to a test socket: args are the program, the version option
// and the arguments after the address.
std::string captured(const std::vector<std::string>& args) {
  kx_test::udp_sink sink;
  std::vector<std::string> argv = {args[0], "-m", "", "-c", "public"};
  if (args[0] == "snmpinform") argv.insert(argv.end(), {"-r", "0", "-t", "0.2"});
  argv.push_back(args[1]);
  argv.push_back(sink.address());
  argv.insert(argv.end(), args.begin() + 2, args.end());
  std::thread runner([argv] { kx_test::run_capture(argv); });
  std::string d = sink.receive(3000);
  runner.join();
  return d;
}

TEST(SnmpTrapBuild, octets_match_snmptrap) {
  if (!have_net_snmp()) GTEST_SKIP() << "snmp not installed (scripts/setup.sh)";
  std::string reference = captured({"snmptrap", "-v1", "1.3.6.1.4.1.9", "10.0.0.7", "6", "17", "360000",
                                    "1.3.6.1.2.1.1.5.0", "s", "hello there"});
  ASSERT_FALSE(reference.empty());
  std::string ours;
  ASSERT_TRUE(snmp_encode_trap_v1(sample_trap(), "public", ours));
  EXPECT_EQ(hex(ours), hex(reference));
}

TEST(SnmpTrapBuild, edge_vectors) {
  snmp_trap_v1 t;
  t.enterprise = "1.3.6.1.4.1.9";
  t.agent_address = ip("10.0.0.1");
  t.binding_oid = "1.3.6.1";
  std::string out;
  ASSERT_TRUE(snmp_encode_trap_v1(t, "", out));
  EXPECT_EQ(hex(out),
            "30 29 02 01 00 04 00 A4 22 06 06 2B 06 01 04 01 09 40 04 0A 00 00 01 02 01 00 02 01 00 43 01 00 "
            "30 09 30 07 06 03 2B 06 01 04 00");

  // Doubled dots in the enterprise read as one; not in the binding OID.
  snmp_trap_v1 dotted = t;
  dotted.enterprise = "1.3..6.1...4.1.9";
  std::string same;
  ASSERT_TRUE(snmp_encode_trap_v1(dotted, "", same));
  EXPECT_EQ(hex(same), hex(out));
  dotted.binding_oid = "1.3..6.1";
  EXPECT_FALSE(snmp_encode_trap_v1(dotted, "", same));

  snmp_trap_v1 big = t;
  big.specific_trap = 4294967295u;
  big.generic_trap = 6;
  ASSERT_TRUE(snmp_encode_trap_v1(big, "c", out));
  EXPECT_NE(hex(out).find("02 01 06 02 05 00 FF FF FF FF"), std::string::npos);
}

TEST(SnmpTrapBuild, refuses_what_it_cannot_encode_and_sends_nothing) {
  kx_test::udp_sink sink;
  auto socket = socket_to(sink.port());
  ASSERT_TRUE(socket);
  std::string long_oid = "1.3";
  for (int i = 0; i < 255; ++i) long_oid += ".1";
  struct {
    const char* what;
    void (*change)(snmp_trap_v1&, const std::string&);
  } cases[] = {
      {"arc past 32 bits", [](snmp_trap_v1& t, const std::string&) { t.enterprise = "1.3.6.1.4.1.4294967296"; }},
      {"arc not a number", [](snmp_trap_v1& t, const std::string&) { t.enterprise = "1.3.6.x.1"; }},
      {"empty enterprise", [](snmp_trap_v1& t, const std::string&) { t.enterprise.clear(); }},
      {"OID past 255 octets", [](snmp_trap_v1& t, const std::string& o) { t.binding_oid = o; }},
      {"value past 65535 octets", [](snmp_trap_v1& t, const std::string&) { t.binding_value.assign(65536, 'v'); }},
      {"message past 65535 octets", [](snmp_trap_v1& t, const std::string&) { t.binding_value.assign(65530, 'v'); }},
  };
  for (const auto& c : cases) {
    snmp_trap_v1 t = sample_trap();
    c.change(t, long_oid);
    EXPECT_LT(snmp_build_trap_v1(t, socket.get(), "public"), 0) << c.what;
    EXPECT_EQ(socket->send_queue.count(), 0u) << c.what;
  }
  EXPECT_LT(snmp_build_trap_v1(sample_trap(), nullptr, "public"), 0);
  EXPECT_GT(snmp_build_trap_v1(sample_trap(), socket.get(), "public"), 0);
  // The first datagram to arrive is the one trap that could be built: none of the others was sent.
  std::string sent;
  ASSERT_TRUE(snmp_encode_trap_v1(sample_trap(), "public", sent));
  EXPECT_EQ(hex(sink.receive(60000)), hex(sent));
}

class snmptrapd_test : public kx_test::daemon_fixture {};

TEST_F(snmptrapd_test, builder_trap_is_logged_as_sent) {
  if (!have_net_snmp()) GTEST_SKIP() << "snmptrapd not installed (scripts/setup.sh)";
  std::string conf = write_file("snmptrapd.conf", "disableAuthorization yes\n[snmp] persistentDir " + dir() + "/p\n");
  uint16_t port = 0;
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    port = kx_test::free_port();
    std::string log_path = dir() + "/daemon.log";
    started = start({"snmptrapd", "-f", "-Lo", "-C", "-c", conf, "-m", "", "-M", dir() + "/nomibs", "-On", "-F",
                     "TRAP|%s|%N|%a|%w|%q|%T|%P|%V~%v\n", "udp:127.0.0.1:" + std::to_string(port)},
                    [this] { return log().find("NET-SNMP version") != std::string::npos; });
  }
  ASSERT_TRUE(started) << log();
  auto socket = socket_to(port);
  ASSERT_TRUE(socket);
  ASSERT_GT(snmp_build_trap_v1(sample_trap(), socket.get(), "public"), 0);
  const std::string want =
      "TRAP|0|.1.3.6.1.4.1.9|10.0.0.7|6|.17|360000|TRAP, SNMP v1, community public|"
      ".1.3.6.1.2.1.1.5.0 = STRING: \"hello there\"";
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (log().find("TRAP|") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(log().find(want + "\n"), std::string::npos) << log();
}

// ---- decoding ----

struct decoded {
  std::unique_ptr<snmp_request> request = snmp_request_new();
  snmp_trap_fields fields;
  snmp_trap_bindings bindings;
  int result = -1;
  std::string field(const char* name) const {
    const char* t = fields.find(name);
    return t ? t : "(none)";
  }
};

decoded decode(const std::string& datagram) {
  decoded d;
  d.result = snmp_decode_trap_packet(d.request.get(), reinterpret_cast<const uint8_t*>(datagram.data()),
                                     datagram.size(), &d.fields);
  snmp_trap_bindings_from_request(d.request.get(), &d.bindings);
  return d;
}

TEST(SnmpTrapDecode, traps_and_informs_of_net_snmp) {
  if (!have_net_snmp()) GTEST_SKIP() << "snmp not installed (scripts/setup.sh)";
  struct {
    const char* what;
    std::vector<std::string> args;
    const char* version;
    const char* enterprise;
    const char* generic;
    const char* specific;
    const char* time_stamp;
    size_t bindings;
  } cases[] = {
      {"v1 enterprise-specific",
       {"snmptrap", "-v1", "1.3.6.1.4.1.9", "10.0.0.7", "6", "17", "360000", "1.3.6.1.2.1.1.5.0", "s", "hello there"},
       "1", "1.3.6.1.4.1.9", "6", "17", "360000", 1},
      {"v1 linkDown", {"snmptrap", "-v1", "1.3.6.1.4.1.8072", "10.1.2.3", "2", "0", "55", "1.3.6.1.2.1.2.2.1.1.4", "i", "4"},
       "1", "1.3.6.1.4.1.8072", "2", "0", "55", 1},
      {"v2c linkDown", {"snmptrap", "-v2c", "12345", "1.3.6.1.6.3.1.1.5.3", "1.3.6.1.2.1.2.2.1.1.1", "i", "1"},
       "2c", "(none)", "2", "0", "12345", 3},
      {"v2c enterprise-specific with the 0 arc", {"snmptrap", "-v2c", "99", "1.3.6.1.4.1.8072.2.3.0.5"},
       "2c", "1.3.6.1.4.1.8072.2.3", "6", "5", "99", 2},
      {"v2c enterprise-specific without the 0 arc", {"snmptrap", "-v2c", "99", "1.3.6.1.4.1.8072.2.3.5"},
       "2c", "1.3.6.1.4.1.8072.2.3", "6", "5", "99", 2},
      {"inform", {"snmpinform", "-v2c", "777", "1.3.6.1.4.1.8072.2.3.0.1", "1.3.6.1.2.1.1.5.0", "s", "x"},
       "2c", "1.3.6.1.4.1.8072.2.3", "6", "1", "777", 3},
  };
  for (const auto& c : cases) {
    std::string datagram = captured(c.args);
    ASSERT_FALSE(datagram.empty()) << c.what;
    decoded d = decode(datagram);
    ASSERT_EQ(d.result, 0) << c.what;
    EXPECT_EQ(d.field("version"), c.version) << c.what;
    EXPECT_EQ(d.field("community"), "public") << c.what;
    EXPECT_EQ(d.field("enterprise"), c.enterprise) << c.what;
    EXPECT_EQ(d.field("generic-trap"), c.generic) << c.what;
    EXPECT_EQ(d.field("specific-trap"), c.specific) << c.what;
    EXPECT_EQ(d.field("time-stamp"), c.time_stamp) << c.what;
    EXPECT_EQ(d.bindings.size(), c.bindings) << c.what;
    bool v1 = std::string(c.version) == "1";
    EXPECT_EQ(d.fields.find("agent-addr") != nullptr, v1) << c.what;
    EXPECT_EQ(d.fields.find("request-id") != nullptr, !v1) << c.what;
  }
  decoded v1 = decode(captured(cases[0].args));
  EXPECT_EQ(v1.field("agent-addr"), "10.0.0.7");
  ASSERT_EQ(v1.bindings.size(), 1u);
  EXPECT_STREQ(v1.bindings.oid(0), "1.3.6.1.2.1.1.5.0");
  typed_value value = v1.bindings.value(0);
  ASSERT_EQ(value.type, uint32_t(tv_string));
  EXPECT_EQ(std::string(value.v.str, value.length), "hello there");
}

TEST(SnmpTrapDecode, refusals) {
  // generic-trap 7 is not a generic trap.
  snmp_trap_v1 t = sample_trap();
  t.generic_trap = 7;
  std::string octets;
  ASSERT_TRUE(snmp_encode_trap_v1(t, "public", octets));
  decoded d = decode(octets);
  EXPECT_EQ(d.result, 8);
  EXPECT_TRUE(d.fields.items.empty());
  EXPECT_EQ(snmp_request_count(d.request.get()), 0);
  EXPECT_EQ(d.request->pool.count, 0u);

  t.generic_trap = 6;
  ASSERT_TRUE(snmp_encode_trap_v1(t, "public", octets));
  EXPECT_EQ(decode(octets).result, 0);
  // A version of 4 is no trap version.
  std::string v4 = octets;
  v4[4] = 4;
  EXPECT_EQ(decode(v4).result, 8);
  EXPECT_EQ(decode("").result, 8);
  EXPECT_EQ(decode(std::string("\x30\x03\x02\x01", 4)).result, 8);
}

}  // namespace
