// The DNS probes: the query they send, the id counters, the list settings, the TCP and UDP
// probes against scripted loopback peers, and the user-experience probe and its edit-page resolve
// against dnsmasq and against a fake server that answers exactly what a case needs.
#include "monitors/dns_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "harness/daemon_fixture.h"
#include "monitors/probe_table.h"
#include "probe_test_util.h"

using namespace kx_probe_test;

namespace {

const std::string wire_name("\x01" "a\x0c" "root-servers\x03" "net\x00", 20);

std::string values_of(const xml_obj* node) {
  std::string s;
  xml_iter it{node};
  const char* name;
  xml_obj* child;
  xml_value* v;
  while (xml_iter_next(it, &name, &child, &v)) {
    if (!s.empty()) s += ' ';
    s += name;
    s += child ? "{" + values_of(child) + "}" : "=" + std::string(v->text);
  }
  return s;
}

// The answer a server gives to a query: its header with QR and RA set, its question, and one A
// record per address, each owned by the question's name.
std::string a_answer(const std::string& query, const std::vector<std::string>& addresses) {
  if (query.size() < 12) return {};
  std::string r = query;
  r[2] = char(0x81);
  r[3] = char(0x80);
  r[6] = 0;
  r[7] = char(addresses.size());
  for (const auto& a : addresses) {
    in_addr ip{};
    inet_pton(AF_INET, a.c_str(), &ip);
    r += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04", 12);
    r.append(reinterpret_cast<const char*>(&ip.s_addr), 4);
  }
  return r;
}

// Type 18's settings: name, name servers and expected addresses (each list "item0", "item1"...).
xml_ptr ux_settings(uint16_t port, const std::string& name, const std::vector<std::string>& servers,
                    const std::vector<std::string>& expected, const char* expectall = nullptr) {
  xml_ptr t = settings({{"nv/port", std::to_string(port)}, {"nv/queryaddr", name}});
  for (size_t i = 0; i < servers.size(); ++i)
    xml_set_value_at_path(t.get(), ("nv/nslist/item" + std::to_string(i)).c_str(), servers[i].c_str());
  for (size_t i = 0; i < expected.size(); ++i)
    xml_set_value_at_path(t.get(), ("nv/answerlist/item" + std::to_string(i)).c_str(), expected[i].c_str());
  if (expectall) xml_set_value_at_path(t.get(), "nv/expectall", expectall);
  return t;
}

uint16_t id_of(const std::string& message) {
  return message.size() < 2 ? 0 : uint16_t(uint8_t(message[0]) << 8 | uint8_t(message[1]));
}

// ---------------------------------------------------------------------------------------------- parts

TEST(DnsProbeParts, QueryAsksForTheRootServerAddressWithRecursion) {
  std::string q = dns_probe_query(0xBEEF);
  EXPECT_EQ(q, std::string("\xBE\xEF\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) + wire_name +
                   std::string("\x00\x01\x00\x01", 4));
}

TEST(DnsProbeParts, EachProbeKindCountsItsOwnIdsAndWraps) {
  uint16_t t = dns_probe_next_id(true);
  uint16_t u = dns_probe_next_id(false);
  EXPECT_EQ(dns_probe_next_id(true), uint16_t(t + 1));
  EXPECT_EQ(dns_probe_next_id(false), uint16_t(u + 1));
  for (int i = 0; i < 65535; ++i) dns_probe_next_id(true);
  EXPECT_EQ(dns_probe_next_id(true), uint16_t(t + 1));  // 65536 steps later: the same id again
  EXPECT_EQ(dns_probe_next_id(false), uint16_t(u + 2));
}

TEST(DnsProbeParts, OnlyPlainAddressValuesOfAListCount) {
  xml_ptr list(xml_new());
  xml_add_value(list.get(), "@a", "10.0.0.9");               // attribute
  xml_add_value(list.get(), "item0", "10.0.0.1");
  xml_add_value(xml_add_new_child(list.get(), "x"), "item1", "10.0.0.8");  // nested element
  xml_add_value(list.get(), "item2", " 10.0.0.2\t");         // blanks around it
  xml_add_value(list.get(), "item3", "0.0.0.0");
  xml_add_value(list.get(), "item4", "host.example");
  xml_add_value(list.get(), "item5", "");
  xml_add_value(list.get(), "item6", "10.0.0.1.5");
  xml_add_value(list.get(), "free", "10.0.0.1");             // any name; repeats are kept
  MemQ out(64);
  EXPECT_EQ(dns_probe_read_addresses(list.get(), out), 3u);
  EXPECT_EQ(out.to_string(), std::string("\x0A\x00\x00\x01\x0A\x00\x00\x02\x0A\x00\x00\x01", 12));
  EXPECT_EQ(dns_probe_read_addresses(nullptr, out), 0u);
}

// ---------------------------------------------------------------------------------------------- TCP

TEST(DnsTcpProbe, AnswerInSegmentsPassesOnceTheAnnouncedLengthIsIn) {
  scripted_peer peer({std::string("\x00\x06" "abcdef", 8), {1, 4}, false, ""});
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(peer.port())}});
  monitor_result_buffer r = stale_buffer();
  EXPECT_EQ(probe_for_type(1)(cfg, 10, r), nullptr);
  EXPECT_EQ(entries(r), "{0,1} {2,t}");
  std::string sent = peer.received_all();
  ASSERT_EQ(sent.size(), 2 + 36u);
  EXPECT_EQ(sent.substr(0, 2), std::string("\x00\x24", 2));
  EXPECT_EQ(sent.substr(4), dns_probe_query(0).substr(2));
}

TEST(DnsTcpProbe, ShortAnswerThenCloseAndSilenceFail) {
  {
    scripted_peer peer({std::string("\x00\x06" "abcde", 7), {3}, true, ""});
    xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(peer.port())}});
    monitor_result_buffer r;
    probe_for_type(1)(cfg, 10, r);
    EXPECT_EQ(entries(r), "{0,0} {1,105}");
  }
  {
    // The budget is a deadline on the calendar's seconds: never before the next one, and the
    // silent peer's connection would otherwise last the idle limit of five minutes.
    scripted_peer peer({"", {}, false, ""});
    xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(peer.port())}});
    monitor_result_buffer r;
    const auto begin = std::chrono::steady_clock::now();
    const time_t begun = std::time(nullptr);
    probe_for_type(1)(cfg, 1, r);
    EXPECT_EQ(entries(r), "{0,0} {1,104}");
    EXPECT_GE(std::time(nullptr), begun + 1) << "timed out before the budget";
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60)) << "a bound against a hang only";
  }
}

TEST(DnsTcpProbe, MonitorsRunningAtOnceSendDifferentIds) {
  constexpr int runs = 4;
  std::vector<std::unique_ptr<scripted_peer>> peers;
  std::vector<std::thread> threads;
  std::vector<monitor_result_buffer> results(runs);
  for (int i = 0; i < runs; ++i) peers.push_back(std::make_unique<scripted_peer>(peer_script{std::string("\x00\x01x", 3), {}, false, ""}));
  for (int i = 0; i < runs; ++i)
    threads.emplace_back([&, i] {
      xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(peers[i]->port())}});
      mon_dnstcp_probe(cfg, 10, results[i]);
    });
  for (auto& t : threads) t.join();
  std::set<uint16_t> ids;
  for (int i = 0; i < runs; ++i) {
    EXPECT_EQ(entries(results[i]), "{0,1} {2,t}");
    ids.insert(id_of(peers[i]->received_all().substr(2)));
  }
  EXPECT_EQ(ids.size(), size_t(runs));
}

TEST(DnsTcpProbe, MissingSettingsFailBeforeAnyConnection) {
  std::vector<xml_ptr> cases;
  cases.push_back(settings({{"nv/addr", "127.0.0.1"}}));
  cases.push_back(settings({{"nv/addr", "127.0.0.1"}, {"nv/port", ""}}));
  cases.push_back(settings({{"nv/port", "53"}}));
  cases.push_back(xml_ptr());
  for (auto& cfg : cases) {
    monitor_result_buffer r = stale_buffer();
    mon_dnstcp_probe(cfg, 10, r);
    EXPECT_EQ(entries(r), "{0,0} {1,101}");
    r = stale_buffer();
    mon_dnsudp_probe(cfg, 10, r);
    EXPECT_EQ(entries(r), "{0,0} {1,101}");
  }
}

// ---------------------------------------------------------------------------------------------- UDP

class DnsUdp : public ::testing::Test {
 protected:
  void SetUp() override {
    static const uint32_t quick[] = {20, 20, 20, 20, 20, 20, 20, 20, 0};
    mon_set_udp_resend_schedule(quick);
  }
  void TearDown() override { mon_set_udp_resend_schedule(nullptr); }
};

TEST_F(DnsUdp, AnyDatagramPasses) {
  mon_set_udp_resend_schedule(nullptr);  // no resend can overtake the answer on a busy machine
  udp_peer peer([](const std::string&) { return std::string("?"); });
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(peer.port())}});
  monitor_result_buffer r = stale_buffer();
  EXPECT_EQ(probe_for_type(2)(cfg, 10, r), nullptr);
  EXPECT_EQ(entries(r), "{0,1} {2,t}");
  std::string q = peer.last();
  EXPECT_EQ(q.substr(2), dns_probe_query(0).substr(2));
  EXPECT_EQ(peer.count(), 1);
}

TEST_F(DnsUdp, SilentServerIsAskedNineTimesThenTimesOut) {
  udp_peer peer([](const std::string&) { return std::string(); });
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(peer.port())}});
  monitor_result_buffer r;
  mon_dnsudp_probe(cfg, 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,104}");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (peer.count() < 9 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(peer.count(), 9);
}

TEST_F(DnsUdp, ClosedPortTimesOut) {
  uint16_t port = 0;
  int fd = listen_loopback(port, SOCK_DGRAM);
  ::close(fd);
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(port)}});
  monitor_result_buffer r;
  mon_dnsudp_probe(cfg, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,104}");
}

// --------------------------------------------------------------------- type 18 against a fake server

TEST(DnsUxFake, ResolveListsARepeatedAddressOnce) {
  udp_peer peer([](const std::string& q) { return a_answer(q, {"10.0.0.5", "10.0.0.5", "10.0.0.6", "10.0.0.5"}); });
  xml_ptr cfg = ux_settings(peer.port(), "dup.example.test", {"127.0.0.1"}, {});  // no answer list needed
  xml_ptr out;
  mon_dnsux_resolve_now(cfg, 10, out);
  ASSERT_TRUE(out);
  EXPECT_EQ(values_of(out.get()), "answerlist{item0=10.0.0.5 item2=10.0.0.6}");
}

TEST(DnsUxFake, RepeatedExpectedAddressIsCountedTwice) {
  udp_peer peer([](const std::string& q) { return a_answer(q, {"10.0.0.5", "10.0.0.6"}); });
  monitor_result_buffer r;
  xml_ptr cfg = ux_settings(peer.port(), "x.example.test", {"127.0.0.1"}, {"10.0.0.6", "10.0.0.6"});
  mon_dnsux_probe(cfg, 10, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t}");
  cfg = ux_settings(peer.port(), "x.example.test", {"127.0.0.1"}, {"10.0.0.6", "10.0.0.7", "10.0.0.6"});
  mon_dnsux_probe(cfg, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,119}");
}

TEST(DnsUxFake, SilentServerTimesOutWithinTheBudget) {
  udp_peer peer([](const std::string&) { return std::string(); });
  xml_ptr cfg = ux_settings(peer.port(), "x.example.test", {"127.0.0.1"}, {"10.0.0.1"});
  // The first resend is due 1.5 s after the query, past a deadline at most a second away: a lookup
  // that keeps to its budget sends its query and at most the one copy the socket sends as the
  // deadline ends its wait, however slowly it runs; one past it asks again and again.
  monitor_result_buffer r;
  const auto begin = std::chrono::steady_clock::now();
  time_t begun = std::time(nullptr);
  mon_dnsux_probe(cfg, 1, r);
  EXPECT_EQ(entries(r), "{0,0} {1,104}");
  EXPECT_GE(std::time(nullptr), begun + 1) << "timed out before the budget";
  xml_ptr out;
  begun = std::time(nullptr);
  mon_dnsux_resolve_now(cfg, 1, out);
  EXPECT_EQ(values_of(out.get()), "errorcode=104 errortext=The remote device timed out before sending a response");
  EXPECT_GE(std::time(nullptr), begun + 1) << "timed out before the budget";
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60)) << "a bound against a hang only";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (peer.count() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LE(peer.count(), 4) << "resent past the budget";
}

TEST(DnsUxFake, UnencodableNameFailsWithoutTraffic) {
  udp_peer peer([](const std::string& q) { return a_answer(q, {"10.0.0.1"}); });
  for (std::string name : {std::string(300, 'a'), std::string("a..b"), std::string(64, 'x') + ".test"}) {
    xml_ptr cfg = ux_settings(peer.port(), name, {"127.0.0.1"}, {"10.0.0.1"});
    monitor_result_buffer r;
    mon_dnsux_probe(cfg, 10, r);
    EXPECT_EQ(entries(r), "{0,0} {1,118}") << name;
    xml_ptr out;
    mon_dnsux_resolve_now(cfg, 10, out);
    EXPECT_EQ(values_of(out.get()), "errorcode=118 errortext=The remote device provided an empty list of values");
  }
  EXPECT_EQ(peer.count(), 0);
}

TEST(DnsUxFake, MissingSettingsGive101) {
  std::vector<xml_ptr> cases;
  cases.push_back(ux_settings(53, "x.test", {"127.0.0.1"}, {"10.0.0.1"}));
  xml_remove_values_at_path(cases.back().get(), "nv/port");
  cases.push_back(ux_settings(53, "", {"127.0.0.1"}, {"10.0.0.1"}));
  cases.push_back(ux_settings(53, "x.test", {}, {"10.0.0.1"}));                   // no name-server list
  cases.push_back(ux_settings(53, "x.test", {"0.0.0.0", "nameserver"}, {"10.0.0.1"}));  // none usable
  cases.push_back(xml_ptr());
  for (auto& cfg : cases) {
    monitor_result_buffer r = stale_buffer();
    mon_dnsux_probe(cfg, 10, r);
    EXPECT_EQ(entries(r), "{0,0} {1,101}");
    xml_ptr out;
    mon_dnsux_resolve_now(cfg, 10, out);
    EXPECT_EQ(values_of(out.get()),
              "errorcode=101 errortext=Configuration information for this item is missing some required fields");
  }
  // The probe also needs expected addresses; the page's resolve does not.
  for (auto& expected : {std::vector<std::string>{}, std::vector<std::string>{"0.0.0.0"}}) {
    monitor_result_buffer r;
    xml_ptr cfg = ux_settings(53, "x.test", {"127.0.0.1"}, expected);
    mon_dnsux_probe(cfg, 10, r);
    EXPECT_EQ(entries(r), "{0,0} {1,101}");
  }
}

// ------------------------------------------------------------------------------------ against dnsmasq

class DnsProbeDnsmasq : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("dnsmasq")) GTEST_SKIP() << "dnsmasq not installed (scripts/setup.sh)";
    std::string hosts = write_file("hosts",
                                   "10.0.0.1 multi.example.test\n10.0.0.2 multi.example.test\n"
                                   "10.0.0.3 multi.example.test\n10.1.2.3 www.example.test\n"
                                   "198.41.0.4 a.root-servers.net\n");
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = kx_test::free_port();
      std::string conf = "port=" + std::to_string(port_) +
                         "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\naddn-hosts=" + hosts +
                         "\ncname=alias.example.test,www.example.test\nlog-queries\nlog-facility=-\npid-file=\n";
      if (getuid() == 0) conf += "user=root\n";
      std::string path = write_file("dnsmasq.conf", conf);
      uint16_t p = port_;
      if (start({"dnsmasq", "--no-daemon", "--conf-file=" + path}, [p] { return kx_test::tcp_answers(p); })) return;
    }
    FAIL() << "dnsmasq did not start: " << log();
  }

  // Waits (up to 2 s) until the daemon logged a line holding text.
  bool logged(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  uint16_t port_ = 0;
};

TEST_F(DnsProbeDnsmasq, TcpAndUdpProbesAreAnswered) {
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(port_)}});
  for (uint32_t type : {1u, 2u}) {
    monitor_result_buffer r = stale_buffer();
    probe_for_type(type)(cfg, 10, r);
    EXPECT_EQ(entries(r), "{0,1} {2,t}") << type;
    EXPECT_LT(r.entries[1].value, 2000.0);
  }
  // The server understood the question: it logged it as an address query for the root server.
  EXPECT_TRUE(logged("query[A] a.root-servers.net from 127.0.0.1")) << log();
}

TEST_F(DnsProbeDnsmasq, UserExperienceComparesTheAnswersWithTheExpectedList) {
  struct {
    const char* name;
    std::vector<std::string> expected;
    const char* expectall;
    const char* outcome;
  } cases[] = {
      {"multi.example.test", {"10.0.0.3", "10.0.0.1"}, nullptr, "{0,1} {2,t}"},
      {"multi.example.test", {"10.0.0.3", "10.0.0.1"}, "true", "{0,1} {2,t}"},
      {"MULTI.example.test", {"10.0.0.2"}, "", "{0,1} {2,t}"},
      // Only one of two: fails when every one is wanted, passes otherwise.
      {"multi.example.test", {"10.0.0.1", "10.9.9.9"}, nullptr, "{0,0} {1,119}"},
      {"multi.example.test", {"10.0.0.1", "10.9.9.9"}, "false", "{0,1} {2,t}"},
      {"multi.example.test", {"10.0.0.1", "10.9.9.9"}, "TRUE", "{0,1} {2,t}"},  // only "true" asks for all
      {"multi.example.test", {"10.9.9.9"}, "false", "{0,0} {1,119}"},
      // The alias's target address is in the answer, but under the target's name: not followed.
      {"alias.example.test", {"10.1.2.3"}, "false", "{0,0} {1,119}"},
      {"www.example.test", {"10.1.2.3"}, nullptr, "{0,1} {2,t}"},
      // A name the server refuses: no list at all.
      {"unknown.invalid", {"10.1.2.3"}, nullptr, "{0,0} {1,118}"},
  };
  for (auto& c : cases) {
    xml_ptr cfg = ux_settings(port_, c.name, {"127.0.0.1"}, c.expected, c.expectall);
    monitor_result_buffer r = stale_buffer();
    EXPECT_EQ(probe_for_type(18)(cfg, 10, r), nullptr);
    EXPECT_EQ(entries(r), c.outcome) << c.name << " " << (c.expectall ? c.expectall : "(absent)");
  }
}

TEST_F(DnsProbeDnsmasq, ResolveWritesTheAnswerList) {
  xml_ptr cfg = ux_settings(port_, "multi.example.test", {"127.0.0.1"}, {});
  xml_ptr out;
  mon_dnsux_resolve_now(cfg, 10, out);
  ASSERT_TRUE(out);
  const xml_obj* list = xml_find_child(out.get(), "answerlist");
  ASSERT_NE(list, nullptr) << values_of(out.get());
  EXPECT_EQ(xml_lookup(out.get(), "errorcode"), nullptr);
  std::set<std::string> got;
  for (unsigned i = 0; i < 3; ++i) got.insert(xml_get_text(list, ("item" + std::to_string(i)).c_str(), "?"));
  EXPECT_EQ(got, (std::set<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(list->count, 3u);

  // An alias has no address of its own.
  cfg = ux_settings(port_, "alias.example.test", {"127.0.0.1"}, {});
  mon_dnsux_resolve_now(cfg, 10, out);
  EXPECT_EQ(values_of(out.get()), "errorcode=118 errortext=The remote device provided an empty list of values");
}

}  // namespace
