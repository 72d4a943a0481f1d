// The network-facts collector, its name table and the local subnets: tables of cases over given
// routes, then this computer's own tables inside a network namespace the test builds (dummy
// interfaces, a default route, a TCP peer in a second namespace behind veth pairs) compared with
// what `ip` and `ss` print there, and zone transfers from named on 127.0.0.3:53 with scripted
// servers before it that fail.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/hashtable.h"
#include "clients/dns_name_table.h"
#include "clients/local_subnets.h"
#include "clients/net_facts.h"
#include "harness/daemon_fixture.h"

namespace {

uint32_t ip(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return ntohl(a.s_addr);
}

std::vector<std::string> values(const xml_obj* node, const char* name) {
  std::vector<std::string> out;
  for (unsigned i = 0; node; ++i) {
    const xml_value* v = xml_find_value(node, name, i);
    if (!v) break;
    out.emplace_back(v->text);
  }
  return out;
}

std::vector<xml_obj*> entries_of(const netfacts& c) {
  std::vector<xml_obj*> out;
  for (unsigned i = 0; xml_obj* e = xml_find_child(c.entries.get(), "entry", i); ++i) out.push_back(e);
  return out;
}

// ------------------------------------------------------------------------------------ the collector

TEST(NetFacts, OnlyAddressesInsideTheRangesAreCollected) {
  auto c = netfacts_new();
  EXPECT_EQ(netfacts_add_address(c.get(), ip("10.0.0.1")), nullptr);  // no ranges yet
  std::atomic<int32_t> counter{0};
  const netfacts_range ranges[] = {{ip("10.0.0.0"), ip("10.0.0.255")}, {ip("192.0.2.7"), ip("192.0.2.7")}};
  c->ranges = ranges;
  c->range_count = 2;
  c->counter = &counter;
  xml_obj* a = netfacts_add_address(c.get(), ip("10.0.0.1"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(netfacts_add_address(c.get(), ip("10.0.0.1")), a);
  EXPECT_NE(netfacts_add_address(c.get(), ip("192.0.2.7")), nullptr);
  EXPECT_EQ(netfacts_add_address(c.get(), ip("192.0.2.8")), nullptr);
  EXPECT_EQ(netfacts_add_address(c.get(), ip("10.0.1.0")), nullptr);
  EXPECT_EQ(counter.load(), 2);
  ASSERT_EQ(entries_of(*c).size(), 2u);
  EXPECT_STREQ(xml_value_text(a, "unhandled"), "true");
  EXPECT_EQ(values(a, "ip"), std::vector<std::string>{"10.0.0.1"});
  ASSERT_EQ(c->addresses.size(), 2u);
  EXPECT_EQ(c->addresses[0].address, ip("10.0.0.1"));

  const netfacts_range all[] = {{0, 0xFFFFFFFFu}};
  c->ranges = all;
  c->range_count = 1;
  EXPECT_NE(netfacts_add_address(c.get(), 0), nullptr);
  EXPECT_NE(netfacts_add_address(c.get(), 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(counter.load(), 4);
  netfacts_free(std::move(c));
}

TEST(NetFacts, AttachingMovesTheAddressAndMarksAHandledEntry) {
  auto c = netfacts_new();
  const netfacts_range all[] = {{0, 0xFFFFFFFFu}};
  c->ranges = all;
  c->range_count = 1;
  std::atomic<int32_t> counter{0};
  c->counter = &counter;
  xml_obj* first = netfacts_add_address(c.get(), ip("10.0.0.1"));
  xml_obj* second = netfacts_add_address(c.get(), ip("10.0.0.2"));
  xml_obj* third = netfacts_add_address(c.get(), ip("10.0.0.3"));
  // Still unhandled: the old entry is left alone.
  EXPECT_EQ(netfacts_attach_address(c.get(), ip("10.0.0.1"), second), second);
  EXPECT_EQ(xml_value_text(first, "delete"), nullptr);
  EXPECT_EQ(netfacts_add_address(c.get(), ip("10.0.0.1")), second);
  // Handled ("false", "FALSE"): marked for deletion; "1..." and "TRUE" count as unhandled.
  struct {
    const char* unhandled;
    bool marked;
  } cases[] = {{"false", true}, {"0", true}, {"TRUE", false}, {"1yes", false}};
  uint32_t next = 10;
  for (const auto& k : cases) {
    const uint32_t address = ip("10.0.1.0") + next++;
    xml_obj* old = netfacts_add_address(c.get(), address);
    xml_set_value(old, "unhandled", k.unhandled);
    netfacts_attach_address(c.get(), address, third);
    EXPECT_EQ(xml_value_text(old, "delete") != nullptr, k.marked) << k.unhandled;
  }
  const int32_t before = counter.load();
  EXPECT_EQ(netfacts_attach_address(c.get(), ip("10.0.0.99"), third), third);  // a new address
  EXPECT_EQ(counter.load(), before + 1);
  EXPECT_EQ(values(third, "ip"),
            (std::vector<std::string>{"10.0.0.3", "10.0.1.10", "10.0.1.11", "10.0.1.12", "10.0.1.13", "10.0.0.99"}));
  EXPECT_EQ(netfacts_attach_address(c.get(), ip("10.0.0.1"), nullptr), nullptr);
}

TEST(NetFacts, ThreadsAddingTheSameAddressesCountEachOnce) {
  auto c = netfacts_new();
  const netfacts_range all[] = {{0, 0xFFFFFFFFu}};
  c->ranges = all;
  c->range_count = 1;
  std::atomic<int32_t> counter{0};
  c->counter = &counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&c, t] {
      for (uint32_t i = 0; i < 400; ++i) netfacts_add_address(c.get(), ip("10.1.0.0") + (i * 7 + t * 13) % 400);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.load(), 400);
  EXPECT_EQ(entries_of(*c).size(), 400u);
  EXPECT_EQ(c->addresses.size(), 400u);
}

// ------------------------------------------------------------------------------------ the name table

TEST(DnsNameTable, AddressesAndAliases) {
  dns_name_table t;
  dns_name_entry e;
  EXPECT_TRUE(dns_cache_find_addr(t, htonl(ip("10.0.0.1")), "Host.Example.Test", &e));
  // The same address again: found, with its name.
  EXPECT_FALSE(dns_cache_find_addr(t, htonl(ip("10.0.0.1")), "other", &e));
  EXPECT_STREQ(e.name, "Host.Example.Test");
  EXPECT_EQ(e.kind, 0u);
  // A second address of the same name (any case) shares the text.
  EXPECT_TRUE(dns_cache_find_addr(t, htonl(ip("10.0.0.2")), "host.example.test", nullptr));
  ASSERT_EQ(t.entries.size(), 2u);
  EXPECT_EQ(t.entries[0].name, t.entries[1].name);
  EXPECT_EQ(t.texts.size(), 1u);
  // Names: found under either kind; a new one becomes an alias entry.
  EXPECT_FALSE(dns_cache_find_name(t, "HOST.example.test", "www.example.test", &e));
  EXPECT_EQ(e.address, htonl(ip("10.0.0.1")));
  EXPECT_TRUE(dns_cache_find_name(t, "ns.example.test", "www.example.test", nullptr));
  EXPECT_FALSE(dns_cache_find_name(t, "ns.example.test", "x", &e));
  EXPECT_EQ(e.kind, 1u);
  uint32_t h = 0, n = 0;
  hash_crc32_nocase("www.example.test", &h, &n);
  EXPECT_EQ(e.alias_hash, h);
  EXPECT_EQ(e.alias_length, n);
}

TEST(DnsNameTable, AHashCollisionLendsNoName) {
  dns_name_table t;
  // An entry for "bravo.test" that carries the hash and length of "alpha.test".
  dns_name_entry planted;
  hash_crc32_nocase("alpha.test", &planted.hash, &planted.length);
  planted.name = t.texts.emplace_back("bravo.test").c_str();
  planted.address = htonl(ip("10.0.0.9"));
  t.entries.push_back(planted);
  dns_name_entry e;
  EXPECT_TRUE(dns_cache_find_name(t, "alpha.test", "x", &e));
  EXPECT_TRUE(dns_cache_find_addr(t, htonl(ip("10.0.0.2")), "alpha.test", nullptr));
  EXPECT_STREQ(t.entries.back().name, "alpha.test");
  EXPECT_FALSE(dns_cache_find_name(t, "ALPHA.test", "x", &e));
  EXPECT_STREQ(e.name, "alpha.test");
}

// ------------------------------------------------------------------------------------ local subnets

TEST(LocalSubnets, RoutesToNetsRangesGatewaysAndDestinations) {
  using platform::ipv4_route;
  const std::vector<uint32_t> local{ip("127.0.0.1"), ip("192.168.1.5")};
  const std::vector<ipv4_route> routes{
      {0, 0, ip("192.168.1.1"), platform::route_indirect},
      {ip("192.168.1.0"), ip("255.255.255.0"), ip("192.168.1.5"), platform::route_direct},
      {ip("127.0.0.0"), ip("255.0.0.0"), ip("127.0.0.1"), platform::route_direct},
      {ip("224.0.0.0"), ip("240.0.0.0"), ip("192.168.1.5"), platform::route_direct},
      {ip("192.168.1.77"), 0xFFFFFFFFu, ip("192.168.1.5"), platform::route_direct},
      {ip("172.16.0.0"), ip("255.240.0.0"), ip("192.168.1.254"), platform::route_invalid},
      {ip("10.0.0.0"), ip("255.0.0.0"), ip("192.168.1.254"), platform::route_indirect},
      {ip("10.0.0.0"), ip("255.0.0.0"), ip("192.168.1.253"), platform::route_indirect},  // seen: keyed by 10.0.0.0
      {ip("10.0.0.0"), ip("255.0.0.0"), ip("192.168.1.252"), platform::route_indirect},  // key used
      {ip("10.9.0.0"), ip("255.255.0.0"), 0, platform::route_direct},  // an interface without address
  };
  xml_ptr t = local_subnets_from(routes, local);
  ASSERT_TRUE(t);
  EXPECT_EQ(values(xml_find_child(t.get(), "nets"), "item"),
            (std::vector<std::string>{"192.168.1.0/24", "10.0.0.0/8", "10.9.0.0/16"}));
  xml_obj* ranges = xml_find_child(t.get(), "ranges");
  ASSERT_EQ(xml_count_elements(ranges, "item"), 3u);
  xml_obj* first = xml_find_child(ranges, "item");
  EXPECT_STREQ(xml_value_text(first, "start"), "192.168.1.0");
  EXPECT_STREQ(xml_value_text(first, "end"), "192.168.1.255");
  EXPECT_STREQ(xml_value_text(xml_find_child(ranges, "item", 1), "end"), "10.255.255.255");
  EXPECT_EQ(values(t.get(), "gateway"), std::vector<std::string>{"192.168.1.1"});
  EXPECT_EQ(values(xml_find_child(t.get(), "dests"), "item"),
            (std::vector<std::string>{"192.168.1.1", "192.168.1.254", "192.168.1.253"}));

  xml_ptr empty = local_subnets_from({}, local);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count, 0u);
}

// ------------------------------------------------------------------------------------ namespaces

// Runs `cmd` through the shell (in the calling thread's namespaces); its standard output.
std::string sh(const std::string& cmd, int* status = nullptr) {
  return kx_test::run_capture({"/bin/sh", "-c", cmd}, status);
}

// Moves the calling thread into a new network namespace with its loopback up.
std::string enter_network_namespace() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up =
      s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  if (s >= 0) close(s);
  return up ? std::string() : "loopback of the new namespace cannot be brought up";
}

class NetFactsNamespace : public kx_test::daemon_fixture {};

TEST_F(NetFactsNamespace, CollectorAndSubnetsAgreeWithIpAndSs) {
  if (!kx_test::have_program("ip") || !kx_test::have_program("ss") || !kx_test::have_program("unshare"))
    GTEST_SKIP() << "ip, ss or unshare missing (iproute2, util-linux)";
  write_file("resolv.conf", "search first.test second.test\nnameserver 192.0.2.53\nnameserver 203.0.113.1\n");
  std::string skip;
  std::thread inside([&] {
    skip = enter_network_namespace();
    if (!skip.empty()) return;
    // Our two interfaces are veth ends whose peers p0 and p1 live in the peer's namespace, which
    // also holds the gateway 192.0.2.1 and, behind it, 198.18.0.2 listening on port 7000.
    int st = 0;
    sh("ip link add d0 type veth peer name p0 && ip link add d1 type veth peer name p1 && "
       "ip addr add 192.0.2.10/24 dev d0 && ip addr add 192.0.2.11/24 dev d0 && "
       "ip addr add 198.51.100.5/24 dev d1 && ip link set d0 up && ip link set d1 up",
       &st);
    if (st != 0) {
      skip = "veth interfaces cannot be made here";
      return;
    }
    // A move sent before unshare has left our namespace keeps the link here, so the peer waits for
    // both ends before it sets them up; the move is repeated until it holds.
    const std::string ready = dir() + "/peer.ready";
    ASSERT_TRUE(start({"unshare", "--net", "--", "/bin/sh", "-c",
                       "while ! ip link show p0 >/dev/null 2>&1 || ! ip link show p1 >/dev/null 2>&1; do "
                       "sleep 0.05; done; ip link set lo up; "
                       "ip addr add 192.0.2.1/24 dev p0; ip link set p0 up; ip link set p1 up; "
                       "ip addr add 198.18.0.2/32 dev lo; "
                       "exec /usr/bin/python3 -c \"import socket; s = socket.socket(); "
                       "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('198.18.0.2', 7000)); "
                       "s.listen(); open('" + ready + "', 'w').close(); c = s.accept(); c[0].recv(1)\""},
                      [&] {
                        sh("ip link set p0 netns " + std::to_string(pid()) + " 2>/dev/null; ip link set p1 netns " +
                           std::to_string(pid()) + " 2>/dev/null");
                        return access(ready.c_str(), F_OK) == 0;
                      },
                      15000))
        << log();
    sh("ip route add default via 192.0.2.1", &st);
    ASSERT_EQ(st, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(7000);
    a.sin_addr.s_addr = htonl(ip("198.18.0.2"));
    // On a loaded machine the first neighbour look-up of the gateway can fail (EHOSTUNREACH): try
    // again with a fresh socket until the deadline.
    int peer = -1, connect_error = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
      connect_error = errno;
      ::close(peer);
      peer = -1;
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_GE(peer, 0) << std::strerror(connect_error);
    // A listening socket of our own does not count.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sin_addr.s_addr = htonl(ip("192.0.2.10"));
    a.sin_port = 0;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    auto c = netfacts_new();
    const netfacts_range range[] = {{ip("192.0.2.0"), ip("198.51.100.255")}};
    c->ranges = range;
    c->range_count = 1;
    std::atomic<int32_t> counter{0};
    c->counter = &counter;
    const std::string resolv = dir() + "/resolv.conf";
    c->resolv_conf = resolv.c_str();
    xml_ptr node = netfacts_collect(c.get());
    ASSERT_TRUE(node);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_STREQ(xml_value_text(node.get(), "hostname"), host);
    EXPECT_STREQ(xml_value_text(node.get(), "domain"), "first.test");
    // 203.0.113.1 is out of range: listed as a server, not collected.
    EXPECT_EQ(values(xml_find_child(node.get(), "dns"), "ip"), (std::vector<std::string>{"192.0.2.53", "203.0.113.1"}));

    const std::vector<xml_obj*> entries = entries_of(*c);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(values(entries[0], "ip"), (std::vector<std::string>{"192.0.2.10", "192.0.2.11", "198.51.100.5"}));
    EXPECT_EQ(values(entries[1], "ip"), std::vector<std::string>{"192.0.2.1"});
    EXPECT_EQ(values(entries[2], "ip"), std::vector<std::string>{"198.18.0.2"});
    EXPECT_EQ(values(entries[3], "ip"), std::vector<std::string>{"192.0.2.53"});
    EXPECT_EQ(counter.load(), 6);

    // The same facts as ip and ss print them.
    const std::string addrs = sh("ip -4 -o addr show | awk '{print $4}' | cut -d/ -f1");
    for (const char* want : {"192.0.2.10", "192.0.2.11", "198.51.100.5"})
      EXPECT_NE(addrs.find(want), std::string::npos) << addrs;
    EXPECT_NE(sh("ip -4 route show table main").find("default via 192.0.2.1 "), std::string::npos);
    EXPECT_NE(sh("ss -tn state established").find("198.18.0.2:7000"), std::string::npos);

    xml_ptr subnets = local_subnets_xml();
    ASSERT_TRUE(subnets);
    EXPECT_EQ(values(xml_find_child(subnets.get(), "nets"), "item"),
              (std::vector<std::string>{"192.0.2.0/24", "198.51.100.0/24"}));
    xml_obj* ranges = xml_find_child(subnets.get(), "ranges");
    ASSERT_EQ(xml_count_elements(ranges, "item"), 2u);
    EXPECT_STREQ(xml_value_text(xml_find_child(ranges, "item"), "start"), "192.0.2.0");
    EXPECT_STREQ(xml_value_text(xml_find_child(ranges, "item"), "end"), "192.0.2.255");
    EXPECT_STREQ(xml_value_text(xml_find_child(ranges, "item", 1), "end"), "198.51.100.255");
    EXPECT_EQ(values(subnets.get(), "gateway"), std::vector<std::string>{"192.0.2.1"});
    EXPECT_EQ(values(xml_find_child(subnets.get(), "dests"), "item"), std::vector<std::string>{"192.0.2.1"});
    // The nets ip lists as scope link, the same ones.
    const std::string links = sh("ip -4 route show table main scope link | awk '$1 ~ /\\// {print $1}' | sort");
    EXPECT_EQ(links, "192.0.2.0/24\n198.51.100.0/24\n");

    close(peer);
    close(listener);
    stop();
  });
  inside.join();
  if (!skip.empty()) GTEST_SKIP() << "namespaces cannot be made here: " << skip;
}

// A scripted name server on `address`:53 that reads one query over TCP, keeps its id and closes.
struct failing_server {
  int fd = -1;
  std::thread thread;
  std::atomic<int> id{-1};
  explicit failing_server(const char* address) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(ip(address));
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) return;
    thread = std::thread([this] {
      const int c = accept(fd, nullptr, nullptr);
      if (c < 0) return;
      unsigned char b[4];
      size_t got = 0;
      while (got < 4) {
        const ssize_t n = recv(c, b + got, 4 - got, 0);
        if (n <= 0) break;
        got += size_t(n);
      }
      if (got == 4) id = b[2] << 8 | b[3];  // after the two length bytes
      close(c);
    });
  }
  ~failing_server() {
    shutdown(fd, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    close(fd);
  }
};

TEST_F(NetFactsNamespace, ZoneTransferAddsAddressesAndNames) {
  if (!kx_test::have_program("named") || !kx_test::have_program("dig")) GTEST_SKIP() << "named or dig missing";
  write_file("example.zone",
             "$TTL 300\n@ IN SOA ns.example.test. admin.example.test. 1 3600 600 86400 300\n"
             "@ IN NS ns.example.test.\nns IN A 10.7.0.1\nweb IN A 10.7.0.2\nWeb2 IN A 10.7.0.2\n"
             "far IN A 203.0.113.9\nwww IN CNAME web.example.test.\nmail IN CNAME ns.example.test.\n");
  write_file("closed.zone",
             "$TTL 300\n@ IN SOA ns.closed.test. admin.closed.test. 1 3600 600 86400 300\n@ IN NS ns.closed.test.\n"
             "ns IN A 10.7.0.50\n");
  write_file("named.conf",
             "options { directory \"" + dir() + "\"; listen-on port 53 { 127.0.0.3; }; listen-on-v6 { none; };"
             " pid-file none; session-keyfile none; managed-keys-directory \"" + dir() + "\"; recursion no;"
             " dnssec-validation no; notify no; };\ncontrols { };\n"
             "zone \"example.test\" { type primary; file \"" + dir() + "/example.zone\"; allow-transfer { any; }; };\n"
             "zone \"closed.test\" { type primary; file \"" + dir() + "/closed.zone\"; allow-transfer { none; }; };\n");
  std::string skip;
  std::thread inside([&] {
    skip = enter_network_namespace();
    if (!skip.empty()) return;
    // named listens only on addresses an interface holds.
    sh("ip addr add 127.0.0.3/8 dev lo");
    ASSERT_TRUE(start({"named", "-g", "-n", "1", "-c", dir() + "/named.conf"},
                      [] {
                        int st = -1;
                        sh("dig @127.0.0.3 +tcp +time=1 +tries=1 example.test SOA >/dev/null", &st);
                        return st == 0;
                      },
                      20000))
        << log();
    auto c = netfacts_new();
    const netfacts_range range[] = {{ip("10.7.0.0"), ip("10.7.0.255")}};
    c->ranges = range;
    c->range_count = 1;
    {
      failing_server first("127.0.0.2"), second("127.0.0.4");
      xml_ptr servers(xml_new());
      for (const char* s : {"", "127.0.0.9", "127.0.0.2", "127.0.0.4", "127.0.0.3"}) xml_add_value(servers.get(), "ip", s);
      ASSERT_TRUE(netfacts_resolve_cname(c.get(), "example.test", servers.get()));
      // The unreachable server used up no id; each failed transfer took the next.
      EXPECT_EQ(first.id.load(), 1);
      EXPECT_EQ(second.id.load(), 2);
    }
    std::set<std::string> ours;
    for (xml_obj* e : entries_of(*c)) ours.insert(values(e, "ip").front());
    EXPECT_EQ(ours, (std::set<std::string>{"10.7.0.1", "10.7.0.2"}));
    // dig lists the same A records (the one out of range aside).
    std::set<std::string> digs;
    std::istringstream listed(sh("dig @127.0.0.3 example.test AXFR +noall +answer | awk '$4 == \"A\" {print $5}'"));
    for (std::string l; std::getline(listed, l);)
      if (l != "203.0.113.9") digs.insert(l);
    EXPECT_EQ(ours, digs);
    // Names: 10.7.0.2 is known by its first owner; every canonical name of a CNAME is entered,
    // as an alias entry when no host of that name came before it.
    dns_name_entry e;
    EXPECT_FALSE(dns_cache_find_addr(c->names, htonl(ip("10.7.0.2")), "x", &e));
    EXPECT_TRUE(strcasecmp(e.name, "web.example.test") == 0 || strcasecmp(e.name, "web2.example.test") == 0) << e.name;
    EXPECT_FALSE(dns_cache_find_addr(c->names, htonl(ip("203.0.113.9")), "x", &e));  // entered, not collected
    for (const char* canonical : {"ns.example.test", "web.example.test"})
      EXPECT_FALSE(dns_cache_find_name(c->names, canonical, "y", nullptr)) << canonical;
    for (const auto& n : c->names.entries) {
      if (n.kind != 1) continue;
      EXPECT_TRUE(std::strcmp(n.name, "ns.example.test") == 0 || std::strcmp(n.name, "web.example.test") == 0) << n.name;
    }

    // A refused transfer is a success with no records; no server at all is a failure.
    auto closed = netfacts_new();
    closed->ranges = range;
    closed->range_count = 1;
    xml_ptr one(xml_new());
    xml_add_value(one.get(), "ip", "127.0.0.3");
    EXPECT_TRUE(netfacts_resolve_cname(closed.get(), "closed.test", one.get()));
    EXPECT_TRUE(entries_of(*closed).empty());
    xml_ptr none(xml_new());
    xml_add_value(none.get(), "ip", "127.0.0.9");
    EXPECT_FALSE(netfacts_resolve_cname(closed.get(), "closed.test", none.get()));
    stop();
  });
  inside.join();
  if (!skip.empty()) GTEST_SKIP() << "namespaces cannot be made here: " << skip;
}

}  // namespace
