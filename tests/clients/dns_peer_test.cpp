// The DNS client against real servers on loopback: dnsmasq for lookups, named (BIND) for zone transfers.
#include <arpa/inet.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <sstream>

#include "clients/dns.h"
#include "harness/daemon_fixture.h"

namespace {

using kx_test::daemon_fixture;

// Builds a list with one server, in the form dns_query takes: four bytes in network order.
MemQ server_list(const char* dotted) {
  MemQ q(64);
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  q.append(&a.s_addr, 4);
  return q;
}

// Turns each group of four bytes into dotted text, so 8 bytes give two strings. A remainder of
// fewer than four bytes is left out.
std::vector<std::string> addresses(const MemQ& q) {
  std::string s = q.to_string();
  std::vector<std::string> out;
  for (size_t i = 0; i + 4 <= s.size(); i += 4) {
    char b[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, s.data() + i, b, sizeof(b));
    out.emplace_back(b);
  }
  return out;
}

// Splits at zero bytes and keeps empty pieces, so the zero that closes an MX list shows up as a
// last empty string: "a\0b\0\0" gives "a", "b" and "". Text without a closing zero is dropped.
std::vector<std::string> zero_list(const MemQ& q) {
  std::string s = q.to_string();
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t z = s.find('\0', i);
    if (z == std::string::npos) break;
    out.push_back(s.substr(i, z - i));
    i = z + 1;
  }
  return out;
}

// Asks the same server with an independent client to get the expected values. TCP avoids truncated
// replies, and +short prints one value per line; host names there end with a dot.
std::vector<std::string> dig_short(uint16_t port, const std::string& name, const std::string& type) {
  std::string text = kx_test::run_capture({"dig", "@127.0.0.1", "-p", std::to_string(port), "+short", "+tcp",
                                           name, type});
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

// SetUp runs before each test, so every test here has its own dnsmasq with the same records. Where
// the program is not installed the tests are skipped instead of failing.
class dnsmasq_test : public daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("dnsmasq")) GTEST_SKIP() << "dnsmasq not installed (scripts/setup.sh)";
    std::string hosts = "10.0.0.1 multi.example.test\n10.0.0.2 multi.example.test\n10.0.0.3 multi.example.test\n"
                        "10.1.2.3 www.example.test\n";
    // More A records than fit a 512-byte UDP answer: the server truncates, the client goes over TCP.
    for (int i = 1; i <= 60; ++i) hosts += "10.9.0." + std::to_string(i) + " big.example.test\n";
    std::string hosts_path = write_file("hosts", hosts);
    // The port was free when it was chosen, but another process can take it before dnsmasq binds
    // it. Each attempt therefore picks a new port and writes the configuration again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = kx_test::free_port();
      // no-resolv leaves dnsmasq without upstream servers and no-hosts keeps the computer's own
      // hosts file out, so the answers come from the test's records alone. The MX hosts are listed
      // as 20, 10, 30 so that a sorted result cannot be an accident.
      std::string conf = "port=" + std::to_string(port_) +
                         "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\naddn-hosts=" + hosts_path +
                         "\ncname=alias.example.test,www.example.test\n"
                         "mx-host=example.test,mx20.example.test,20\nmx-host=example.test,mx10.example.test,10\n"
                         "mx-host=example.test,mx30.example.test,30\npid-file=\n";
      // Started as root, dnsmasq switches to an unprivileged user by default, and that user may be
      // unable to read the test's folder.
      if (getuid() == 0) conf += "user=root\n";
      std::string path = write_file("dnsmasq.conf", conf);
      // The lambda captures this local copy by value, so it does not depend on the fixture object.
      uint16_t p = port_;
      if (start({"dnsmasq", "--no-daemon", "--conf-file=" + path}, [p] { return kx_test::tcp_answers(p); })) return;
    }
    FAIL() << "dnsmasq did not start: " << log();
  }
  uint16_t port_ = 0;
};

TEST_F(dnsmasq_test, address_lookup_matches_dig) {
  MemQ servers = server_list("127.0.0.1");
  MemQ answer(256);
  ASSERT_EQ(dns_query("multi.example.test", answer, &servers, port_, uint32_t(time(nullptr)) + 20), dns_ok);
  auto got = addresses(answer);
  auto want = dig_short(port_, "multi.example.test", "A");
  // The server may return the addresses in any order, so both lists are sorted before they are
  // compared.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 3u);

  // Case does not matter, a trailing dot is the same name.
  ASSERT_EQ(dns_query("WWW.Example.Test.", answer, &servers, port_, uint32_t(time(nullptr)) + 20), dns_ok);
  // The queue still held three addresses from the first query; exactly one now shows that a new
  // answer replaces the old content.
  EXPECT_EQ(addresses(answer), std::vector<std::string>{"10.1.2.3"});
}

TEST_F(dnsmasq_test, alias_gives_success_without_address) {
  MemQ servers = server_list("127.0.0.1");
  MemQ answer(256);
  // The old content must be gone after a lookup that succeeds without finding an address, or a
  // caller would take it for the result.
  answer.append("junk");
  ASSERT_EQ(dns_query("alias.example.test", answer, &servers, port_, uint32_t(time(nullptr)) + 20), dns_ok);
  EXPECT_EQ(answer.count(), 0u);
}

TEST_F(dnsmasq_test, truncated_answer_is_retried_over_tcp) {
  MemQ servers = server_list("127.0.0.1");
  MemQ answer(256);
  ASSERT_EQ(dns_query("big.example.test", answer, &servers, port_, uint32_t(time(nullptr)) + 20), dns_ok);
  // Even with compressed names an A record takes 16 bytes, so 60 of them need 960. All 60 can
  // arrive only if the truncated UDP reply was dropped and the question repeated over TCP.
  EXPECT_EQ(addresses(answer).size(), 60u);
}

TEST_F(dnsmasq_test, error_rcode_fails_the_server) {
  // No upstream: dnsmasq refuses names it does not hold.
  MemQ servers = server_list("127.0.0.1");
  MemQ answer(256);
  EXPECT_EQ(dns_query("unknown.invalid", answer, &servers, port_, uint32_t(time(nullptr)) + 20), dns_all_failed);
}

TEST_F(dnsmasq_test, mx_in_ascending_preference) {
  MemQ servers = server_list("127.0.0.1");
  MemQ answer(256);
  // A file without name servers keeps the computer's real ones out of the test.
  std::string empty_conf = write_file("resolv.conf", "# none\n");
  ASSERT_TRUE(dns_query_mx("example.test", answer, &servers, port_, empty_conf.c_str()));
  EXPECT_EQ(zero_list(answer), (std::vector<std::string>{"mx10.example.test", "mx20.example.test",
                                                         "mx30.example.test", ""}));
  // The name servers of the computer come after the caller's list.
  std::string conf = write_file("resolv2.conf", "search x\nnameserver 127.0.0.1\n");
  // Without a caller's list the server comes from the file, and port_ applies to it too.
  ASSERT_TRUE(dns_query_mx("example.test", answer, nullptr, port_, conf.c_str()));
  // Three exchanges and the empty string from the closing zero.
  EXPECT_EQ(zero_list(answer).size(), 4u);
  // Neither the caller nor the file names a server, so the lookup fails.
  EXPECT_FALSE(dns_query_mx("example.test", answer, nullptr, port_, empty_conf.c_str()));
}

TEST_F(dnsmasq_test, reverse_lookup_names_the_host) {
  std::string conf = write_file("resolv-ptr.conf", "nameserver 127.0.0.1\n");
  std::string name;
  ASSERT_TRUE(dns_query_ptr(inet_addr("10.1.2.3"), name, port_, conf.c_str()));
  // The client returns the name without the trailing dot that dig prints.
  EXPECT_EQ(name, "www.example.test");
  EXPECT_EQ(dig_short(port_, "3.2.1.10.in-addr.arpa", "PTR"), std::vector<std::string>{"www.example.test."});
  // An address the server has no name for gives false, and so does a file without servers further
  // down.
  EXPECT_FALSE(dns_query_ptr(inet_addr("10.200.0.1"), name, port_, conf.c_str()));
  std::string empty_conf = write_file("resolv-none.conf", "# none\n");
  EXPECT_FALSE(dns_query_ptr(inet_addr("10.1.2.3"), name, port_, empty_conf.c_str()));
}

// Like the dnsmasq fixture, each test gets its own server. It holds two zones: example.test, which
// loopback may transfer, and closed.test, whose own allow-transfer setting overrides the general
// one and refuses everybody.
class named_test : public daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("named")) GTEST_SKIP() << "named not installed (scripts/setup.sh)";
    std::string zone = "$TTL 300\n@ IN SOA ns.example.test. admin.example.test. 1 3600 600 86400 300\n"
                       "@ IN NS ns.example.test.\nns IN A 127.0.0.1\n@ IN MX 10 mail.example.test.\n"
                       "www IN CNAME ns.example.test.\n";
    // Enough records that the transfer spans many messages.
    for (int i = 1; i <= 3000; ++i)
      zone += "host-with-a-rather-long-label-number-" + std::to_string(i) + " IN A 10." + std::to_string(i / 250) +
              "." + std::to_string(i % 250) + ".1\n";
    write_file("example.zone", zone);
    write_file("closed.zone",
               "$TTL 300\n@ IN SOA ns.closed.test. admin.closed.test. 1 3600 600 86400 300\n@ IN NS ns.closed.test.\n");
    // Root hints on loopback, no validation and no NOTIFY: named sends nothing beyond 127.0.0.1.
    write_file("root.hint", ". 3600000 NS a.root.test.\na.root.test. 3600000 A 127.0.0.1\n");
    // As with dnsmasq, the chosen port can be lost to another process before named binds it, so a
    // failed start is repeated with a new one.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = kx_test::free_port();
      std::string conf = "options { directory \"" + dir() + "\"; listen-on port " + std::to_string(port_) +
                         " { 127.0.0.1; }; listen-on-v6 { none; }; pid-file none; session-keyfile none;"
                         " managed-keys-directory \"" + dir() + "\"; recursion no; allow-transfer { 127.0.0.1; };"
                         " dnssec-validation no; notify no; };\n"
                         "controls { };\n"
                         "zone \".\" { type hint; file \"" + dir() + "/root.hint\"; };\n"
                         "zone \"example.test\" { type primary; file \"" + dir() + "/example.zone\"; };\n"
                         "zone \"closed.test\" { type primary; file \"" + dir() + "/closed.zone\";"
                         " allow-transfer { none; }; };\n";
      std::string path = write_file("named.conf", conf);
      uint16_t p = port_;
      // -g keeps named in the foreground with its log on stderr.
      if (start({"named", "-g", "-n", "1", "-c", path}, [p] { return kx_test::tcp_answers(p); }, 20000)) return;
    }
    FAIL() << "named did not start: " << log();
  }

  // Opens a new TCP connection that the calling test owns. The tests assert the pointer before
  // use, since connecting can fail. The deadline is an absolute time, 60 seconds from now.
  std::unique_ptr<wsTcp> connect() {
    wsTcpClientFactory f{"127.0.0.1", port_};
    return f.Create(20, uint32_t(time(nullptr)) + 60);
  }
  uint16_t port_ = 0;
};

TEST_F(named_test, multi_message_transfer_ends_at_closing_soa) {
  auto s = connect();
  ASSERT_TRUE(s);
  MemQ out(4080);
  ASSERT_TRUE(dns_zone_transfer(*s, "example.test", out, 4711));
  std::string text = out.to_string();
  std::set<std::string> lines;
  std::stringstream ss(text);
  // Lines are counted separately from the set, because the set would hide a record written twice.
  size_t count = 0;
  for (std::string l; std::getline(ss, l); ++count) {
    ASSERT_FALSE(l.empty());
    // Lines end with CR LF. getline removes the LF, so the CR must still be there and is then
    // taken off for the comparisons.
    ASSERT_EQ(l.back(), '\r');
    l.pop_back();
    lines.insert(l);
  }
  EXPECT_EQ(count, 3004u);  // 3001 A, NS, MX, CNAME; the two SOAs are not written
  EXPECT_TRUE(lines.count("NS ns.example.test example.test"));
  EXPECT_TRUE(lines.count("MX mail.example.test example.test"));
  EXPECT_TRUE(lines.count("CNAME ns.example.test www.example.test"));
  EXPECT_TRUE(lines.count("A 127.0.0.1 ns.example.test"));
  // The last generated record shows that the transfer was read to its end: for i = 3000, 3000 /
  // 250 is 12 and 3000 % 250 is 0, hence 10.12.0.1.
  EXPECT_TRUE(lines.count("A 10.12.0.1 host-with-a-rather-long-label-number-3000.example.test"));
  // The connection stays usable for the caller, with nothing of the transfer left over.
  EXPECT_EQ(s->recv_queue.count(), 0u);
}

TEST_F(named_test, refused_transfer_is_true_without_lines) {
  auto s = connect();
  ASSERT_TRUE(s);
  MemQ out(4080);
  // True means that the exchange over the connection worked, not that the zone was delivered. A
  // caller has to look at the output to notice a refusal.
  EXPECT_TRUE(dns_zone_transfer(*s, "closed.test", out, 7));
  EXPECT_EQ(out.count(), 0u);
}

TEST_F(named_test, failed_connection_is_false) {
  auto s = connect();
  ASSERT_TRUE(s);
  // The server goes away after the connection is made, so the failure happens inside the transfer
  // and not in connect().
  stop();
  MemQ out(4080);
  EXPECT_FALSE(dns_zone_transfer(*s, "example.test", out, 7));
}

}  // namespace
