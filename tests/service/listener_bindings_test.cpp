// The bindings of a listener pass read from config.xml: the address ranges in both modes, the
// checks of "server" and "snmplistener" entries with their messages, and binding on loopback
// (a port another program holds fails only its own entry).
#include "service/listener_bindings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>

#include "base/memq.h"
#include "web_run_support.h"

namespace {

// The messages with their time stamps replaced by "[t]".
std::string messages_of(const MemQ& q) {
  const std::string in = q.to_string();
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    size_t j = i + 1;
    while (in[i] == '[' && j < in.size() && std::isdigit(static_cast<unsigned char>(in[j]))) ++j;
    if (in[i] == '[' && j > i + 1 && j < in.size() && in[j] == ']') {
      out += "[t]";
      i = j;
    } else {
      out += in[i];
    }
  }
  return out;
}

xml_ptr config(const std::string& body) {
  xml_ptr t(xml_parse(("<config>" + body + "</config>").c_str()));
  EXPECT_TRUE(t) << body;
  return t;
}

uint32_t ip(const char* dotted) {
  in_addr a{};
  ::inet_pton(AF_INET, dotted, &a);
  return ntohl(a.s_addr);
}

}  // namespace

TEST(ListenerRanges, ModesEntriesAndMessages) {
  struct Case {
    std::string body;
    std::string messages;
    std::vector<std::pair<const char*, bool>> peers;  // address, allowed
  } cases[] = {
      {"", "[t] an empty ip address grant list: no connections allowed\n", {{"127.0.0.1", false}}},
      {"<iprangedeny>false</iprangedeny>", "", {{"127.0.0.1", true}, {"10.1.1.1", true}}},
      {"<iprangedeny>TRUE</iprangedeny><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange>", "",
       {{"127.0.0.1", true}, {"127.0.0.2", false}}},
      // Reverse order covers the same span.
      {"<IPRange><start>10.0.0.20</start><stop>10.0.0.10</stop></IPRange>", "",
       {{"10.0.0.10", true}, {"10.0.0.15", true}, {"10.0.0.20", true}, {"10.0.0.21", false}}},
      {"<iprangedeny>false</iprangedeny><iprange><start>10.0.0.0</start><stop>10.0.0.255</stop></iprange>", "",
       {{"10.0.0.7", false}, {"127.0.0.1", true}}},
      {"<iprange><start>10.0.0.1</start></iprange><iprange><start></start><stop>1.1.1.1</stop></iprange>"
       "<iprange><start>10.0.0.300</start><stop>10.0.0.1</stop></iprange>"
       "<iprange><start>host.example</start><stop>10.0.0.1</stop></iprange>",
       "[t] ip address grant list is damaged: 2 entries with missing values\n"
       "[t] ip address grant list is damaged: 2 entries with improper values\n"
       "[t] an empty ip address grant list: no connections allowed\n",
       {{"10.0.0.1", false}}},
      {"<iprangedeny>no</iprangedeny><iprange><start>1.2.3.4</start></iprange>",
       "[t] ip address deny list is damaged: 1 entries with missing values\n", {{"1.2.3.4", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    xml_ptr t = config(c.body);
    MemQ messages;
    web_binding_set set;
    EXPECT_TRUE(listener_load_ip_ranges(t.get(), messages, set));
    EXPECT_FALSE(listener_load_ip_ranges(t.get(), messages, set)) << "a second load changes nothing";
    EXPECT_EQ(messages_of(messages), c.messages);
    ASSERT_FALSE(set.ranges.empty());
    EXPECT_EQ(set.ranges.back().first, 0u);
    EXPECT_EQ(set.ranges.back().last, 0xFFFFFFFFu);
    for (const auto& [peer, allowed] : c.peers) EXPECT_EQ(address_allowed(set.ranges, ip(peer)), allowed) << peer;
  }
  // Whether anyone may connect at all, walked as the peer check walks the ranges.
  const struct {
    const char* what;
    std::vector<address_range> ranges;
    bool anyone;
  } walks[] = {
      {"the catch-all refuses", {{0, 0xFFFFFFFFu, 1}}, false},
      {"the catch-all grants", {{0, 0xFFFFFFFFu, 0}}, true},
      {"one address granted", {{ip("10.0.0.1"), ip("10.0.0.1"), 0}, {0, 0xFFFFFFFFu, 1}}, true},
      {"every address denied by two halves",
       {{0, ip("127.255.255.255"), 1}, {ip("128.0.0.0"), 0xFFFFFFFFu, 1}, {0, 0xFFFFFFFFu, 0}}, false},
      {"a gap in the denied ones",
       {{0, ip("10.0.0.4"), 1}, {ip("10.0.0.6"), 0xFFFFFFFFu, 1}, {0, 0xFFFFFFFFu, 0}}, true},
      {"a grant wholly behind a deny", {{ip("10.0.0.0"), ip("10.0.0.255"), 1}, {ip("10.0.0.5"), ip("10.0.0.9"), 0},
                                        {0, 0xFFFFFFFFu, 1}}, false},
  };
  for (const auto& w : walks) EXPECT_EQ(listener_ranges_admit_anyone(w.ranges), w.anyone) << w.what;
  // An earlier range decides for the overlap.
  std::vector<address_range> r = {{ip("10.0.0.0"), ip("10.0.0.9"), 1}, {ip("10.0.0.5"), ip("10.0.0.20"), 0}};
  EXPECT_FALSE(address_allowed(r, ip("10.0.0.7")));
  EXPECT_TRUE(address_allowed(r, ip("10.0.0.15")));
  EXPECT_FALSE(address_allowed(r, ip("10.0.0.21"))) << "in no range";
}

TEST(ListenerEntries, ServersAndTrapListeners) {
  struct Case {
    std::string body;
    std::string messages;
    std::vector<std::pair<std::string, int>> bindings;  // key, kind
  } cases[] = {
      {"<server><bind>127.0.0.1</bind><port>8080</port><secure>false</secure></server>"
       "<SERVER><bind>127.0.0.1</bind><port>8443</port><secure>true</secure></SERVER>"
       "<server><bind>127.0.0.1</bind><port>8444</port><secure>TRUE</secure></server>"
       "<server><bind>0.0.0.0</bind><port>80</port></server>",
       "",
       {{"tcp:127.0.0.1:8080", web_kind_http}, {"tcp:127.0.0.1:8443", web_kind_https},
        {"tcp:127.0.0.1:8444", web_kind_https}, {"tcp:0.0.0.0:80", web_kind_http}}},
      {"<server><bind>127.0.0.1</bind><port>8080</port></server><server><bind>127.0.0.1</bind><port>8080</port>"
       "<secure>true</secure></server>",
       "Duplicate server entry [tcp:127.0.0.1:8080]\n", {{"tcp:127.0.0.1:8080", web_kind_http}}},
      // Port 0 would listen at a port the system picks and nobody knows.
      {"<server><bind>127.0.0.1</bind><port>65536</port></server>"
       "<server><bind>127.0.0.1</bind><port>80a</port></server><server><bind>127.0.0.1</bind></server>"
       "<server><bind>127.0.0.1</bind><port>0</port></server><server><bind>127.0.0.1</bind><port>00</port></server>"
       "<snmplistener><active>true</active><addr>127.0.0.1</addr><port>0</port></snmplistener>",
       "A server entry within config.xml is missing a valid port"
       "A server entry within config.xml is missing a valid port"
       "A server entry within config.xml is missing a valid port"
       "A server entry within config.xml is missing a valid port"
       "A server entry within config.xml is missing a valid port"
       "A snmplistener entry within config.xml is missing a valid port",
       {}},
      {"<server><bind>localhost</bind><port>80</port></server><server><port>80</port></server>"
       "<server><bind>10.0.0</bind><port>80</port></server>",
       "A server entry within config.xml is missing a valid bind address"
       "A server entry within config.xml is missing a valid bind address"
       "A server entry within config.xml is missing a valid bind address",
       {}},
      {"<snmplistener><active>false</active><addr>x</addr></snmplistener>"
       "<snmplistener><active>True</active><addr>127.0.0.1</addr><port>162</port></snmplistener>"
       "<snmplistener><active>true</active><addr>127.0.0.1</addr><port>162</port></snmplistener>"
       "<snmplistener><active>true</active><addr>name</addr><port>162</port></snmplistener>"
       "<snmplistener><active>true</active><addr>127.0.0.1</addr><port>x</port></snmplistener>",
       "Duplicate snmplistener entry [udp:127.0.0.1:162]\n"
       "A snmplistener entry within config.xml is missing a valid bind address"
       "A snmplistener entry within config.xml is missing a valid port",
       {{"udp:127.0.0.1:162", web_kind_trap}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    xml_ptr t = config(c.body);
    MemQ messages;
    web_binding_set set;
    const unsigned servers = listener_read_servers(t.get(), messages, set);
    const unsigned traps = listener_read_snmp(t.get(), messages, set);
    EXPECT_EQ(messages_of(messages), c.messages);
    std::vector<std::pair<std::string, int>> got;
    for (const auto& b : set.bindings) got.emplace_back(b->key, b->kind);
    EXPECT_EQ(got, c.bindings);
    EXPECT_EQ(servers + traps, c.bindings.size());
  }
}

TEST(ListenerBind, BindsWhatItCanAndDropsTheRest) {
  // A port another program holds.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string held = std::to_string(ntohs(a.sin_port));
  const std::string tcp_port = std::to_string(kxtest::free_port(SOCK_STREAM)), udp_port = std::to_string(kxtest::free_port(SOCK_DGRAM));
  xml_ptr t = config("<iprangedeny>false</iprangedeny><server><bind>127.0.0.1</bind><port>" + held +
                     "</port></server><server><bind>127.0.0.1</bind><port>" + tcp_port + "</port></server>"
                     "<snmplistener><active>true</active><addr>127.0.0.1</addr><port>" + udp_port +
                     "</port></snmplistener>");
  MemQ messages;
  web_binding_set set;
  EXPECT_EQ(listener_setup(t.get(), messages, set), 1u);
  // The port another program holds is named with the system's reason.
  const std::string in_use =
      " - Only one usage of each socket address (protocol/network address/port) is normally permitted.\n";
  EXPECT_EQ(messages_of(messages), "Unable to bind to the specified tcp address [127.0.0.1:" + held + "]" + in_use);
  ASSERT_EQ(set.bindings.size(), 2u);
  EXPECT_EQ(set.bindings[0]->key, "tcp:127.0.0.1:" + tcp_port);
  EXPECT_NE(set.bindings[0]->socket, platform::invalid_socket);
  EXPECT_EQ(set.bindings[1]->kind, web_kind_trap);
  EXPECT_NE(set.bindings[1]->socket, platform::invalid_socket);
  int reuse_port = 1;
  socklen_t olen = sizeof reuse_port;
  ::getsockopt(set.bindings[0]->socket, SOL_SOCKET, SO_REUSEPORT, &reuse_port, &olen);
  EXPECT_EQ(reuse_port, 0);

  MemQ none;
  web_binding_set empty;
  xml_ptr only_held = config("<server><bind>127.0.0.1</bind><port>" + held + "</port></server>");
  listener_read_servers(only_held.get(), none, empty);
  EXPECT_FALSE(listener_bind_all(none, empty));
  EXPECT_EQ(messages_of(none), "Unable to bind to the specified tcp address [127.0.0.1:" + held + "]" + in_use +
                                   "No bindings; all inbound tcp connections and ucp packets are disallowed.\n");

  // An address this host does not have (TEST-NET-1) is told apart from a taken port.
  MemQ foreign;
  web_binding_set elsewhere;
  xml_ptr not_here = config("<server><bind>192.0.2.7</bind><port>" + tcp_port + "</port></server>");
  listener_read_servers(not_here.get(), foreign, elsewhere);
  EXPECT_FALSE(listener_bind_all(foreign, elsewhere));
  EXPECT_EQ(messages_of(foreign), "Unable to bind to the specified tcp address [192.0.2.7:" + tcp_port +
                                      "] - The requested address is not valid in its context.\n"
                                      "No bindings; all inbound tcp connections and ucp packets are disallowed.\n");
  ::close(holder);
}
