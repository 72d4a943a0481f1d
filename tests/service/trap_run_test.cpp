// Trap reception in a running service: Debian's snmptrap sends SNMPv1 and SNMPv2c traps to an
// active "snmplistener" entry on loopback; the trap log is read back by an independent reader
// (trap_log_reader.py), two trap monitors alert through a text-log action, broken datagrams and
// refused senders are handled, and 1,000 traps from four senders at once give 1,000 whole entries.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/xml.h"
#include "config/record_file.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using namespace kxtest;

namespace {

// True once something holds the UDP port on 127.0.0.1.
bool udp_port_taken(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(s);
  return taken;
}


// Sends bytes from a socket bound to `from`.
void send_from(const char* from, uint16_t port, const std::string& bytes, int count = 1, int pause_us = 0) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in b{};
  b.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &b.sin_addr);
  ::bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    ::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (pause_us) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
  }
  ::close(s);
}

// The datagram snmptrap sends with `args` ("@" is the target), caught on loopback.
std::string snmptrap_bytes(const std::string& args) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  std::string cmd = args;
  cmd.replace(cmd.find('@'), 1, "127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  sh("snmptrap -m '' " + cmd);
  std::string got;
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, 5000) > 0) {
    char buf[65536];
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n > 0) got.assign(buf, size_t(n));
  }
  ::close(s);
  return got;
}

void write_record(const std::string& text) {
  xml_ptr tree(xml_parse(text.c_str()));
  ASSERT_TRUE(tree) << text;
  const int64_t id = std::stoll(xml_get_text(tree.get(), "id", "0"));
  ASSERT_TRUE(config_write_object_file(std::move(tree), id)) << text;
}

std::string availability() {
  std::string s;
  for (const char* d : {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"})
    s += std::string("<") + d + ">" + std::string(96, '1') + "</" + d + ">";
  return "<availability>" + s + "</availability>";
}

std::string trap_monitor(int64_t id, const std::string& name, const char* cgen) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>34</typeid><enabled>true</enabled><testing><up>300</up>"
         "<warn>300</warn><down>300</down><lost>300</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5"
         "</maxalerts><maxtest>10</maxtest><nv><ui><name>" + name + "</name></ui><ipranges><r><start>127.0.0.0</start>"
         "<end>127.255.255.255</end></r></ipranges><community>public</community><v1><oid>1.3.6.1.4.1.8072*</oid>"
         "<ipfromtrap>false</ipfromtrap><cgen>" + cgen + "</cgen></v1></nv><parentid>2</parentid></monitor>";
}

// A store of two trap monitors on one device whose profile's text-log action writes every info alert.
void write_store(installation& inst, const std::string& alerts, bool trap_contents) {
  std::filesystem::create_directories(inst.dir + "/internal/templates");
  std::filesystem::copy_file(kx_test::source_path("web/templates/tokens.t"),
                             inst.dir + "/internal/templates/tokens.t");
  std::filesystem::copy_file(kx_test::binary_path("install/internal/mib_base.bxml"),
                             inst.dir + "/internal/mib_base.bxml");
  config_set_store_root(inst.dir);
  write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
               "<col><u0>2</u0></col></group>");
  write_record("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>agent</name></ui><addr>127.0.0.1</addr></nv>"
               "<col><u0>10</u0><u1>11</u1></col></device>");
  write_record(trap_monitor(10, "first", "g1"));
  write_record(trap_monitor(11, "second", "g2"));
  write_record("<profile><id>30</id><typeid>3899990</typeid><nv><ui><name>p</name><enabled>true</enabled></ui></nv>"
               "<col><u0>40</u0></col><listing><u0>2</u0></listing></profile>");
  write_record("<alert><id>40</id><typeid>1000006</typeid><parentid>30</parentid><nv><ui><name>log</name></ui><file>"
               "alerts.txt</file><dir>" + alerts + "</dir><unixformat>1</unixformat></nv><content><info><enabled>1"
               "</enabled><text>%generatedcontent%</text></info></content>" + availability() +
               "<alertmap>1-</alertmap></alert>");
  config_set_store_root(".");
  std::ofstream(inst.dir + "/config/cgensettings.x")
      << "<misc><id>49</id><typeid>3899986</typeid><generators>"
         "<g><id>g1</id><value>one %monitor[ui/name]% %capture[generic-trap-text]% from %capture[sender-addr]%</value></g>"
         "<g><id>g2</id><value>two %monitor[ui/name]% %capture[bindings]%</value></g></generators></misc>";
  std::ofstream(inst.dir + "/config/logsettings.x")
      << "<misc><id>50</id><typeid>3899988</typeid><nv><rights><trapcontents>" << (trap_contents ? "true" : "false")
      << "</trapcontents><trapbroken>true</trapbroken><ipreject>true</ipreject></rights></nv></misc>";
}

// The store of write_store with its alerts folder, which it answers.
std::string store_with_alerts(installation& inst, bool trap_contents) {
  const std::string alerts = inst.tmp.path + "/alerts";
  std::filesystem::create_directories(alerts);
  write_store(inst, alerts, trap_contents);
  return alerts;
}

std::string config_xml(uint16_t port) {
  return "<config><iprange><start>127.0.0.1</start><stop>127.0.0.4</stop></iprange>"
         "<snmplistener><active>true</active><addr>127.0.0.1</addr><port>" + std::to_string(port) +
         "</port></snmplistener>" + kxtest::unused_report_link() + "</config>";
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The trap log as JSON from the independent reader (or its complaint).
std::string read_trap_log(const installation& inst, int* rc) {
  return sh("/usr/bin/python3 " + kx_test::source_path("tests/service/trap_log_reader.py") + " " + inst.dir +
                "/logs/snmptrap.log",
            rc);
}

// A Python one-liner over the reader's entries ("e" is the list), printed.
std::string query_trap_log(const installation& inst, const std::string& expr) {
  return sh("/usr/bin/python3 -c 'import json,subprocess,sys; e=json.loads(subprocess.check_output([\"/usr/bin/python3\","
            "sys.argv[1],sys.argv[2]])); print(" + expr + ", end=\"\")' " + std::string(kx_test::source_dir()) +
            "/tests/service/trap_log_reader.py " + inst.dir + "/logs/snmptrap.log");
}

const char* const k_entry = "--------------------------------------------\r\n";

}  // namespace

TEST(TrapRun, DebugRunLogsTrapsAndTheMonitorsAlert) {
  installation inst;
  const std::string alerts = store_with_alerts(inst, true);
  const uint16_t port = free_port(SOCK_DGRAM);
  std::ofstream(inst.dir + "/config.xml") << config_xml(port);
  // The bulk traps' community matches no monitor: they are logged as rejected and send nothing.
  const std::string bulk = snmptrap_bytes("-v 2c -c bulk @ 5 1.3.6.1.4.1.8072.0.9 1.3.6.1.2.1.1.5.0 s bulktext");
  ASSERT_FALSE(bulk.empty());

  const std::string out = inst.tmp.path + "/out.txt";
  const pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for([&] { return udp_port_taken(port); }, 60000)) << read_all(out);
  const std::string target = "127.0.0.1:" + std::to_string(port);
  int rc = 0;
  sh("snmptrap -m '' -v 1 -c public " + target + " 1.3.6.1.4.1.8072.3 127.0.0.9 3 0 1234 1.3.6.1.2.1.2.2.1.1.3 i 3 "
     "1.3.6.1.2.1.1.5.0 s 'a \"quoted\" name'", &rc);
  EXPECT_EQ(rc, 0);
  const std::string log_path = inst.dir + "/logs/snmptrap.log";
  ASSERT_TRUE(wait_for([&] { return count_of(read_all(log_path), k_entry) == 1; }, 10000));
  sh("snmptrap -m '' -v 2c -c public " + target + " 77 1.3.6.1.4.1.8072.0.5 1.3.6.1.2.1.1.5.0 s v2name", &rc);
  EXPECT_EQ(rc, 0);
  ASSERT_TRUE(wait_for([&] { return count_of(read_all(log_path), k_entry) == 2; }, 10000));
  const std::string alert_file = alerts + "/alerts.txt";
  EXPECT_TRUE(wait_for([&] { return count_of(read_all(alert_file), "\n") >= 4; }, 20000)) << read_all(alert_file);

  // A datagram that does not decode; a sender outside the ranges (lockout does not cover UDP here).
  // The second waits for the first's entry: the trap workers log in the order they finish.
  send_from("127.0.0.1", port, "this is no trap");
  ASSERT_TRUE(wait_for([&] { return count_of(read_all(log_path), k_entry) == 3; }, 10000)) << read_all(log_path);
  send_from("127.0.0.5", port, bulk);
  ASSERT_TRUE(wait_for([&] { return count_of(read_all(log_path), k_entry) == 4; }, 10000)) << read_all(log_path);
  EXPECT_TRUE(wait_for([&] {
    return read_all(out).find("] ip address (127.0.0.5) attempted an snmp trap, trap is accepted as lockout is ignored "
                              "for udp data connection\n") != std::string::npos;
  }, 5000)) << read_all(out);

  // 1,000 traps from four senders at once, in rounds of 100 so that a loaded machine's socket buffer
  // and worker queue (which drop what does not fit) are not what is tested.
  for (size_t round = 1; round <= 10; ++round) {
    std::vector<std::thread> senders;
    for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"})
      senders.emplace_back([&, from] { send_from(from, port, bulk, 25, 1000); });
    for (auto& t : senders) t.join();
    if (!wait_for([&] { return count_of(read_all(log_path), k_entry) == 4 + 100 * round; }, 30000)) {
      ADD_FAILURE() << "round " << round << ": " << count_of(read_all(log_path), k_entry) << " entries";
      break;
    }
  }

  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_EQ(installation::wait_exit(pid), 0) << read_all(out);
  EXPECT_EQ(read_all(inst.dir + "/logs/kxfatal.log"), "");

  // Every entry reads back whole.
  const std::string parsed = read_trap_log(inst, &rc);
  ASSERT_EQ(rc, 0) << parsed;
  EXPECT_EQ(query_trap_log(inst, "len(e)"), "1004");
  EXPECT_EQ(query_trap_log(inst, "[x[\"kind\"] for x in e[:4]]"),
            "['Intact SNMP Trap Accepted', 'Intact SNMP Trap Accepted', 'Invalid SNMP Trap Received', "
            "'Intact SNMP Trap Rejected']");
  EXPECT_EQ(query_trap_log(inst, "e[0][\"fields\"]"),
            "[['version', '1'], ['community', 'public'], ['enterprise', '1.3.6.1.4.1.8072.3'], ['agent-addr', "
            "'127.0.0.9'], ['generic-trap', 'linkUp (3)'], ['specific-trap', '0'], ['time-stamp', '1234']]");
  EXPECT_EQ(query_trap_log(inst, "e[0][\"bindings\"]"),
            "[['1.3.6.1.2.1.2.2.1.1.3', 6, 'NUMERIC 3'], ['1.3.6.1.2.1.1.5.0', 7, 'TEXT \"a \\\\\"quoted\\\\\" name\"']]");
  EXPECT_EQ(query_trap_log(inst, "[f for f in e[1][\"fields\"] if f[0] in (\"version\",\"generic-trap\",\"specific-trap\")]"),
            "[['version', '2c'], ['generic-trap', 'enterpriseSpecific (6)'], ['specific-trap', '5']]");
  EXPECT_EQ(query_trap_log(inst, "[x[\"ip\"] for x in e[:4]]"), "['127.0.0.1', '127.0.0.1', '127.0.0.1', '127.0.0.5']");
  EXPECT_EQ(query_trap_log(inst, "sorted((i, sum(1 for x in e[4:] if x[\"ip\"] == i and x[\"bindings\"][-1][2] == "
                                 "\"TEXT \\\"bulktext\\\"\")) for i in set(x[\"ip\"] for x in e[4:]))"),
            "[('127.0.0.1', 250), ('127.0.0.2', 250), ('127.0.0.3', 250), ('127.0.0.4', 250)]");

  // Both monitors alerted for both accepted traps, each with its own generator; the second one's
  // bindings carry the MIB's names.
  const std::string written = read_all(alert_file);
  EXPECT_EQ(count_of(written, "one first linkUp from 127.0.0.1\n"), 1u) << written;
  EXPECT_EQ(count_of(written, "one first enterpriseSpecific from 127.0.0.1\n"), 1u) << written;
  EXPECT_EQ(count_of(written, "two second "), 2u) << written;
  EXPECT_NE(written.find("sysName.0: a \"quoted\" name"), std::string::npos) << written;
  EXPECT_EQ(written.find("bulktext"), std::string::npos);
  EXPECT_NE(inst.log().find("snmp trap broken | ip(127.0.0.1)"), std::string::npos) << inst.log();
}

TEST(TrapRun, LockoutForUdpDropsRefusedSendersAndTrapContentsOffLogsNothing) {
  installation inst;
  const std::string alerts = store_with_alerts(inst, false);
  std::ofstream(inst.dir + "/config/quirks.x")
      << "<misc><id>43</id><typeid>3899978</typeid><quirks><q><name>lockout.affect.udp</name><value>1</value></q>"
         "</quirks></misc>";
  const uint16_t port = free_port(SOCK_DGRAM);
  std::ofstream(inst.dir + "/config.xml") << config_xml(port);
  const std::string trap = snmptrap_bytes("-v 2c -c public @ 5 1.3.6.1.4.1.8072.0.4 1.3.6.1.2.1.1.5.0 s x");
  ASSERT_FALSE(trap.empty());

  const std::string out = inst.tmp.path + "/out.txt";
  const pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for([&] { return udp_port_taken(port); }, 60000)) << read_all(out);
  send_from("127.0.0.5", port, trap);
  EXPECT_TRUE(wait_for([&] {
    return read_all(out).find("] ip address (127.0.0.5) attempted an snmp trap, trap is rejected as lockout is NOT "
                              "ignored for udp data connection\n") != std::string::npos;
  }, 10000)) << read_all(out);
  send_from("127.0.0.2", port, trap);
  const std::string alert_file = alerts + "/alerts.txt";
  EXPECT_TRUE(wait_for([&] { return count_of(read_all(alert_file), "\n") >= 2; }, 20000)) << read_all(alert_file);
  // An alert that should not be written (a repeat, the refused trap's) has no event to wait for:
  // 300 ms let it show before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_EQ(installation::wait_exit(pid), 0) << read_all(out);

  const std::string written = read_all(alert_file);
  EXPECT_EQ(count_of(written, "one first enterpriseSpecific from 127.0.0.2\n"), 1u) << written;
  EXPECT_EQ(count_of(written, "two second "), 1u) << written;
  EXPECT_EQ(written.find("127.0.0.5"), std::string::npos) << written;
  EXPECT_FALSE(std::filesystem::exists(inst.dir + "/logs/snmptrap.log"));
  EXPECT_NE(inst.log().find("connection refused | ip(127.0.0.5)"), std::string::npos) << inst.log();
}

// A flood of datagrams that do not decode, of every kind, and of traps with a community no monitor
// takes, from four senders: the service log says "snmp trap broken" once for each sender, not once
// a datagram, and a good trap after the flood still alerts.
TEST(TrapRun, AFloodOfBrokenTrapsIsLoggedOncePerSenderAndAGoodTrapStillAlerts) {
  installation inst;
  const std::string alerts = store_with_alerts(inst, false);
  const uint16_t port = free_port(SOCK_DGRAM);
  std::ofstream(inst.dir + "/config.xml") << config_xml(port);
  const std::string good = snmptrap_bytes("-v 2c -c public @ 5 1.3.6.1.4.1.8072.0.4 1.3.6.1.2.1.1.5.0 s x");
  const std::string spoofed = snmptrap_bytes("-v 2c -c guessed @ 5 1.3.6.1.4.1.8072.0.4 1.3.6.1.2.1.1.5.0 s x");
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(spoofed.empty());
  const struct {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"a truncated trap", good.substr(0, good.size() / 2)},
      {"a length far beyond the data", std::string("\x30\x84\x7f\xff\xff\xff\x02\x01\x01", 9)},
      {"an indefinite length", std::string("\x30\x80\x02\x01\x01\x00\x00", 7)},
      {"a negative version", std::string("\x30\x0a\x02\x04\xff\xff\xff\xff\x04\x02pu", 12)},
      {"an oversized datagram of garbage", std::string(60000, '\xa5')},
      {"control bytes", std::string("\x00\x01\x1b[2J\x7f\r\n", 9)},
      {"text", "GET / HTTP/1.0\r\n\r\n"},
      {"a community no monitor takes", spoofed},
  };

  const std::string out = inst.tmp.path + "/out.txt";
  const pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for([&] { return udp_port_taken(port); }, 60000)) << read_all(out);
  const char* const senders[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  for (const auto& row : rows) {
    std::vector<std::thread> threads;
    for (const char* from : senders) threads.emplace_back([&, from] { send_from(from, port, row.bytes, 50, 200); });
    for (auto& t : threads) t.join();
  }
  // Every sender's first broken datagram has been logged before the good trap is sent.
  ASSERT_TRUE(wait_for([&] {
    const std::string log = inst.log();
    for (const char* from : senders)
      if (log.find(std::string("snmp trap broken | ip(") + from + ")") == std::string::npos) return false;
    return true;
  }, 30000)) << inst.log();
  send_from("127.0.0.2", port, good);
  const std::string alert_file = alerts + "/alerts.txt";
  EXPECT_TRUE(wait_for([&] { return count_of(read_all(alert_file), "\n") >= 2; }, 20000)) << read_all(alert_file);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_EQ(installation::wait_exit(pid), 0) << read_all(out);
  EXPECT_EQ(read_all(inst.dir + "/logs/kxfatal.log"), "");

  const std::string log = inst.log();
  for (const char* from : senders)
    EXPECT_EQ(count_of(log, std::string("snmp trap broken | ip(") + from + ")"), 1u) << from << "\n" << log;
  const std::string written = read_all(alert_file);
  EXPECT_EQ(count_of(written, "one first enterpriseSpecific from 127.0.0.2\n"), 1u) << written;
  EXPECT_EQ(count_of(written, "two second "), 1u) << written;
}
