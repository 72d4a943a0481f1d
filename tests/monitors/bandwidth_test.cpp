// The bandwidth monitor: the counter arithmetic between runs as one table, and both tactics in a
// network namespace of the test's own with a veth pair whose traffic the test makes itself (raw
// frames, IPv6 off, so nothing else moves the counters), checked against the kernel's
// /proc/net/dev and against Debian's snmpd running in that namespace.
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "monitors/bandwidth.h"
#include "monitors/probe_support.h"
#include "probe_test_util.h"
#include "snmp_peers.h"

namespace {

using kx_probe_test::entries;
using kx_probe_test::settings;

monitor_result_buffer buffer(std::initializer_list<std::pair<int32_t, double>> values) {
  monitor_result_buffer r;
  for (auto& [id, v] : values) r.append(id, v);
  return r;
}

// ---- Counter arithmetic ----------------------------------------------------------------------

TEST(BandwidthDelta, PreviousEntriesGiveDeltasRatesOrNone) {
  struct row {
    const char* what;
    monitor_result_buffer previous;
    int64_t cur_in, cur_out;
    std::vector<std::pair<const char*, std::string>> switches;
    std::string want;
  };
  const row rows[] = {
      {"first run: no times", buffer({}), 500, 600, {}, "{0,1} {2,0} {60,500} {61,600}"},
      {"first run: times but no counters", buffer({{58, 90}, {59, 100}}), 500, 600, {},
       "{0,1} {2,0} {60,500} {61,600} {58,90}"},
      {"plain deltas over 10 s", buffer({{60, 1000}, {61, 2000}, {58, 90}, {59, 100}}), 1000 + 10240, 2000 + 20480, {},
       "{0,1} {2,0} {60,11240} {61,22480} {55,10240} {56,20480} {57,3} {58,90}"},
      {"clock set back", buffer({{60, 1000}, {61, 2000}, {58, 100}, {59, 100}}), 5000, 6000, {},
       "{0,1} {2,0} {60,5000} {61,6000} {58,100}"},
      {"32-bit wrap", buffer({{60, 4294967000.0}, {61, 10}, {55, 1000}, {58, 0}, {59, 1}}), 500, 10, {},
       "{0,1} {2,0} {60,500} {61,10} {55,795} {56,0} {57,0} {58,0}"},
      {"reset", buffer({{60, 100000}, {61, 10}, {55, 500}, {58, 0}, {59, 1}}), 10, 20, {},
       "{0,1} {2,0} {60,10} {61,20} {58,0}"},
      {"reset of a 64-bit counter", buffer({{60, 1e12}, {61, 10}, {55, 1e9}, {58, 0}, {59, 1}}), 5000, 20, {},
       "{0,1} {2,0} {60,5000} {61,20} {58,0}"},
      {"outbound reset", buffer({{60, 10}, {61, 100000}, {56, 500}, {58, 0}, {59, 1}}), 20, 10, {},
       "{0,1} {2,0} {60,20} {61,10} {58,0}"},
      {"all three rates", buffer({{60, 0}, {61, 0}, {58, 0}, {59, 2}}), 4096, 2048,
       {{"nv/checkbandwidthin", "TRUE"}, {"nv/checkbandwidthout", "1yes"}, {"nv/checkbandwidth", "true"}},
       "{0,1} {2,0} {60,4096} {61,2048} {55,4096} {56,2048} {83,2} {84,1} {57,3} {58,0}"},
      {"no total rate", buffer({{60, 0}, {61, 0}, {58, 0}, {59, 2}}), 4096, 2048,
       {{"nv/checkbandwidthin", "yes"}, {"nv/checkbandwidth", "0"}}, "{0,1} {2,0} {60,4096} {61,2048} {55,4096} {56,2048} {58,0}"},
  };
  for (const row& c : rows) {
    auto s = settings({});
    for (auto& [path, value] : c.switches) xml_set_value_at_path(s.get(), path, value.c_str());
    monitor_result_buffer r = c.previous;
    const mon_bandwidth_state st = mon_bandwidth_read_state(r);
    mon_bandwidth_pass(r, st, mon_bandwidth_read_switches(s.get()), 0, c.cur_in, c.cur_out);
    EXPECT_EQ(entries(r, true), c.want) << c.what;
  }
  monitor_result_buffer failed = buffer({{58, 7}, {59, 9}, {60, 1}});
  mon_bandwidth_fail(failed, mon_bandwidth_read_state(failed), 118);
  EXPECT_EQ(entries(failed), "{0,0} {1,118} {58,7}");
}

TEST(BandwidthProbe, RefusedSettingsWriteExactlyTheirCode) {
  const std::pair<std::vector<std::pair<const char*, std::string>>, std::string> rows[] = {
      {{}, "{0,0} {1,101}"},
      {{{"nv/tactic", "wmi"}, {"nv/instance/handle", ".1,"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "local"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "snmp_hostresources"}, {"nv/instance/handle", ".1,"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "snmp_hostresources"}, {"nv/addr", "127.0.0.1"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "snmp_hostresources"}, {"nv/addr", "127.0.0.1"}, {"nv/instance/handle", ".1,"}, {"nv/snmpver", "3"}},
       "{0,0} {1,341}"},
      {{{"nv/tactic", "snmp_hostresources"}, {"nv/addr", "no-such-host.invalid"}, {"nv/instance/handle", ".1,"}},
       "{0,0} {1,103} {58,5}"},
      {{{"nv/tactic", "local"}, {"nv/instance/handle", ".1,0000DEADBEEF"}}, "{0,0} {1,118} {58,5}"},
  };
  for (const auto& [values, want] : rows) {
    xml_ptr s(xml_new());
    for (auto& [path, value] : values) xml_set_value_at_path(s.get(), path, value.c_str());
    monitor_result_buffer r = buffer({{58, 5}, {59, 6}});
    mon_bandwidth_probe(s, 3, r);
    EXPECT_EQ(entries(r), want) << (values.empty() ? "-" : values.back().second);
  }
}

TEST(BandwidthRecommend, OneInterfacePerAddressWithoutLoopbackPppAndTunnels) {
  xml_ptr c(xml_new());
  xml_obj* in = xml_add_new_child(c.get(), "instances");
  struct row {
    const char* handle;
    const char* type;
    const char* desc;
  };
  const row rows[] = {{".1,000000000000", "24", "lo"},       {".2,0A0B", "6", "eth0 long name"},
                      {".3,0A0B", "6", "eth0 short"},        {".4,0A0B", "6", "eth0 much longer name"},
                      {".5,", "23", "ppp0"},                 {".6,0C0D", "131", "tun0"},
                      {".7,0E0F", "6", "eth1"},              {".8,", "6", "no address"}};
  int n = 0;
  for (const row& r : rows) {
    xml_obj* u = xml_add_new_child(in, ("u" + std::to_string(++n)).c_str());
    xml_set_value(u, "handle", r.handle);
    xml_set_value(u, "iftype", r.type);
    xml_set_value(u, "desc", r.desc);
  }
  mon_bandwidth_mark_recommended(c.get());
  std::string marked;
  for (int i = 1; i <= n; ++i)
    if (xml_get_text(c.get(), ("instances/u" + std::to_string(i) + "/recommended").c_str(), nullptr)) marked += std::to_string(i);
  EXPECT_EQ(marked, "378");
}

// ---- Exact agent answers -------------------------------------------------------------------------

class BandwidthSnmpsim : public kx_resource_test::snmpsim_fixture {};

TEST_F(BandwidthSnmpsim, TheAddressSlotDecidesBetweenCountersSearchAndNotFound) {
  using kx_resource_test::record;
  std::vector<record> rows;
  auto row = [&](int i, int tag, const char* address, long in, long out) {
    const std::string n = std::to_string(i);
    rows.push_back({"1.3.6.1.2.1.2.2.1.6." + n, tag, address});
    rows.push_back({"1.3.6.1.2.1.2.2.1.10." + n, 65, std::to_string(in)});
    rows.push_back({"1.3.6.1.2.1.2.2.1.16." + n, 65, std::to_string(out)});
    rows.push_back({"1.3.6.1.2.1.31.1.1.1.6." + n, 70, std::to_string(in + 5000000000L)});
    rows.push_back({"1.3.6.1.2.1.31.1.1.1.10." + n, 70, std::to_string(out + 5000000000L)});
  };
  row(1, 4, "ABCDEF", 1000, 2000);  // address bytes 41 42 43 44 45 46
  row(2, 2, "5", 3000, 4000);       // an INTEGER where the address belongs
  row(3, 4, "", 5000, 6000);
  row(4, 4, "GHIJKL", 7000, 8000);
  start_devices({{"bw", rows}});
  const uint32_t quick[] = {300, 300, 0};
  mon_set_udp_resend_schedule(quick);
  struct probe_row {
    const char* version;
    const char* handle;
    bool hc;
    std::string want;
  };
  const probe_row probes[] = {
      {"2", ".1,414243444546", false, "{0,1} {2,t} {60,1000} {61,2000} {58,1}"},
      {"2", ".1,414243444546", true, "{0,1} {2,t} {60,5000001000} {61,5000002000} {58,1}"},
      {"1", ".1,414243444546", false, "{0,1} {2,t} {60,1000} {61,2000} {58,1}"},
      {"2", ".2,414243444546", false, "{0,0} {1,183} {58,1}"},  // not a byte string
      {"2", ".3,414243444546", false, "{0,0} {1,183} {58,1}"},  // no address where the handle names one
      {"2", ".3,", false, "{0,1} {2,t} {60,5000} {61,6000} {58,1}"},
      {"2", ".3,000000000000", false, "{0,1} {2,t} {60,5000} {61,6000} {58,1}"},
      {"2", ".1,4748494A4B4C", false, "{0,1} {2,t} {60,7000} {61,8000} {58,1}"},  // moved from index 1
      {"2", ".9,4748494A4B4C", false, "{0,1} {2,t} {60,7000} {61,8000} {58,1}"},  // index gone (v2c)
      {"1", ".9,4748494A4B4C", false, "{0,1} {2,t} {60,7000} {61,8000} {58,1}"},  // noSuchName (v1)
      {"2", ".9,4748494A4B4C", true, "{0,1} {2,t} {60,5000007000} {61,5000008000} {58,1}"},
      {"2", ".9,4748494A4B4c", false, "{0,0} {1,118} {58,1}"},  // the search compares exactly
      {"2", ".9,000000000001", false, "{0,0} {1,118} {58,1}"},
  };
  for (const probe_row& p : probes) {
    auto s = settings({{"nv/tactic", "snmp_hostresources"}, {"nv/addr", "127.0.0.1"},
                       {"nv/port", std::to_string(port())}, {"nv/community", "bw"}, {"nv/snmpver", p.version},
                       {"nv/instance/handle", p.handle}});
    if (p.hc) xml_set_value_at_path(s.get(), "nv/use64bitmib", "1");
    monitor_result_buffer r = buffer({{58, 1}, {59, 2}});
    mon_bandwidth_probe(s, 5, r);
    EXPECT_EQ(entries(r), p.want) << p.version << " " << p.handle << " " << p.hc;
  }
  mon_set_udp_resend_schedule(nullptr);
}

// ---- A namespace with a veth pair ----------------------------------------------------------------

struct dev_counters {
  uint64_t rx = 0, tx = 0;
};

// The calling thread's view of /proc/net/dev (the process's view may be another namespace).
dev_counters proc_net_dev(const std::string& name) {
  std::ifstream in("/proc/thread-self/net/dev");
  std::string line;
  dev_counters c;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string dev = line.substr(0, colon);
    dev.erase(0, dev.find_first_not_of(' '));
    if (dev != name) continue;
    std::istringstream f(line.substr(colon + 1));
    uint64_t v[9] = {};
    for (uint64_t& x : v) f >> x;
    c.rx = v[0];
    c.tx = v[8];
  }
  return c;
}

bool sh(const std::string& command) {
  int st = -1;
  kx_test::run_capture({"sh", "-c", command}, &st);
  return st == 0;
}

class BandwidthNamespace : public kx_resource_test::snmpd_fixture {
 protected:
  void SetUp() override {
    snmpd_fixture::SetUp();
    if (!kx_test::have_program("ip")) GTEST_SKIP() << "iproute2 not installed";
    own_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    std::string why;
    if (!kx_probe_test::enter_own_network(why)) GTEST_SKIP() << why;
    // Nothing but the test's own frames on the pair (a kernel without IPv6 sends none anyway).
    if (std::filesystem::exists("/proc/sys/net/ipv6/conf/default/disable_ipv6")) {
      ASSERT_TRUE(sh("echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6 && echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6"));
    }
    make_pair();
  }

  void TearDown() override {
    snmpd_fixture::TearDown();
    if (own_ >= 0) {
      ::setns(own_, CLONE_NEWNET);  // the rest of the run stays where it was
      ::close(own_);
    }
  }

  void make_pair() {
    ASSERT_TRUE(sh("ip link add kxa address 02:71:00:00:00:0a type veth peer name kxb address 02:71:00:00:00:0b && "
                   "ip addr add 10.71.0.1/24 dev kxa && ip addr add 10.71.0.2/24 dev kxb && "
                   "ip link set kxa up && ip link set kxb up"));
    index_ = ::if_nametoindex("kxa");
    ASSERT_NE(index_, 0u);
    // The kernel reports a new pair running a moment after "up" (later on a loaded machine).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(oper_up("kxa") && oper_up("kxb")) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(oper_up("kxa") && oper_up("kxb"));
  }
  static bool oper_up(const char* name) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq req{};
    std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
    const bool got = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (fd >= 0) ::close(fd);
    return got && (req.ifr_flags & IFF_UP) && (req.ifr_flags & IFF_RUNNING);
  }

  // Raw frames from kxa to kxb: exactly count * size octets each way counted.
  void send_frames(int count, size_t size) {
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = int(::if_nametoindex("kxa"));
    to.sll_halen = 6;
    const unsigned char dst[6] = {0x02, 0x71, 0, 0, 0, 0x0b}, src[6] = {0x02, 0x71, 0, 0, 0, 0x0a};
    std::memcpy(to.sll_addr, dst, 6);
    std::string frame(size, '\x55');
    std::memcpy(frame.data(), dst, 6);
    std::memcpy(frame.data() + 6, src, 6);
    frame[12] = char(0x88);  // a local experimental ethertype nobody answers
    frame[13] = char(0xB5);
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                ssize_t(frame.size()));
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::string handle() const { return "." + std::to_string(index_) + ",02710000000A"; }

  monitor_result_buffer run(xml_ptr s, monitor_result_buffer previous, uint32_t prev_start, uint32_t start) {
    previous.set(58, prev_start);
    previous.set(59, start);
    EXPECT_EQ(mon_bandwidth_probe(s, 5, previous), nullptr);
    return previous;
  }

  int own_ = -1;
  unsigned index_ = 0;
};

double metric(const monitor_result_buffer& r, int32_t id) {
  const result_entry* e = r.find(id);
  return e ? e->value : -1.0;
}

TEST_F(BandwidthNamespace, LocalCountersMoveByTheKernelsDeltas) {
  auto s = [&] {
    return settings({{"nv/tactic", "local"}, {"nv/instance/handle", handle()}, {"nv/checkbandwidthin", "true"},
                     {"nv/checkbandwidthout", "true"}});
  };
  const dev_counters d0 = proc_net_dev("kxa");
  monitor_result_buffer first = run(s(), monitor_result_buffer{}, 0, 100);
  EXPECT_EQ(entries(first, true), "{0,1} {2,0} {60," + std::to_string(uint32_t(d0.rx)) + "} {61," +
                                      std::to_string(uint32_t(d0.tx)) + "} {58,0}");
  send_frames(40, 1000);
  const dev_counters d1 = proc_net_dev("kxa");
  EXPECT_EQ(d1.tx - d0.tx, 40000u);
  monitor_result_buffer second = run(s(), first, 100, 110);
  EXPECT_EQ(metric(second, 55), double(d1.rx - d0.rx));
  EXPECT_EQ(metric(second, 56), double(d1.tx - d0.tx));
  EXPECT_DOUBLE_EQ(metric(second, 84), 40000.0 / 10 / 1024);
  EXPECT_DOUBLE_EQ(metric(second, 83), double(d1.rx - d0.rx) / 10 / 1024);
  EXPECT_DOUBLE_EQ(metric(second, 57), double(d1.rx - d0.rx + 40000) / 10 / 1024);
  EXPECT_EQ(metric(second, 58), 100.0);
  // kxb saw the frames come in.
  const monitor_result_buffer peer = run(settings({{"nv/tactic", "local"}, {"nv/instance/handle", ".9,02710000000b"}}),
                                         monitor_result_buffer{}, 0, 1);
  EXPECT_EQ(metric(peer, 60), double(uint32_t(proc_net_dev("kxb").rx)));
}

TEST_F(BandwidthNamespace, LocalListingShowsTheNamespacesInterfaces) {
  xml_ptr list(xml_new());
  xml_obj* c = xml_add_new_child(list.get(), "c");
  xml_set_value(c, "tactic", "local");
  xml_set_value(c, "currval", ("." + std::to_string(index_) + ",02710000000a").c_str());
  mon_bandwidth_enum_instances(nullptr, 5, list.get());
  EXPECT_STREQ(xml_get_text(c, "weight", ""), "1");
  std::vector<std::string> lines;
  xml_iter it{xml_find_child(c, "instances")};
  const char* name;
  xml_obj* u;
  xml_value* v;
  while (xml_iter_next(it, &name, &u, &v)) {
    if (!u) continue;
    std::string line = std::string(xml_get_text(u, "handle", "-")) + "|" + xml_get_text(u, "desc", "-") + "|" +
                       xml_get_text(u, "status", "-") + "|" + xml_get_text(u, "iftype", "-") + "|" +
                       xml_get_text(u, "ifspeed", "-") + "|" + xml_get_text(u, "ifid", "-");
    for (const char* extra : {"selected", "recommended"})
      if (xml_value_text(u, extra)) line += std::string("|") + extra;
    lines.push_back(line);
  }
  const std::string a = std::to_string(index_), b = std::to_string(::if_nametoindex("kxb"));
  const std::vector<std::string> want = {
      ".1,000000000000|lo (if:1) 0.00 Mbps|up|24|0|1",
      "." + b + ",02710000000B|kxb (if:" + b + ") 10000.00 Mbps|up|6|10000000000|" + b + "|recommended",
      "." + a + ",02710000000A|kxa (if:" + a + ") 10000.00 Mbps|up|6|10000000000|" + a + "|selected|recommended",
  };
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], want[0]);
  const bool b_first = ::if_nametoindex("kxb") < index_;
  EXPECT_EQ(lines[1], want[b_first ? 1 : 2]);
  EXPECT_EQ(lines[2], want[b_first ? 2 : 1]);
}

// snmpd in the namespace; its interface cache lags the kernel by a few seconds.
class BandwidthSnmpd : public BandwidthNamespace {
 protected:
  // Waits until the agent reports the kernel's current octets of kxa at the index.
  void await_agent(unsigned index) {
    const dev_counters d = proc_net_dev("kxa");
    const std::string want_in = std::to_string(uint32_t(d.rx)), want_out = std::to_string(uint32_t(d.tx));
    for (int i = 0; i < 100; ++i) {
      auto v = tool("snmpget", {"1.3.6.1.2.1.2.2.1.10." + std::to_string(index), "1.3.6.1.2.1.2.2.1.16." + std::to_string(index)});
      if (v.size() == 2 && v[0].substr(v[0].rfind(' ') + 1) == want_in && v[1].substr(v[1].rfind(' ') + 1) == want_out)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << "snmpd does not show the kernel's counters of index " << index;
  }

  xml_ptr snmp(const std::string& h, bool hc) {
    auto s = settings({{"nv/tactic", "snmp_hostresources"}, {"nv/addr", "127.0.0.1"},
                       {"nv/port", std::to_string(port())}, {"nv/snmpver", "2"}, {"nv/instance/handle", h},
                       {"nv/checkbandwidthout", "1"}});
    if (hc) xml_set_value_at_path(s.get(), "nv/use64bitmib", "true");
    return s;
  }
};

TEST_F(BandwidthSnmpd, CountersOfTheAgentGiveTheKernelsDeltasAlsoAfterTheInterfaceMoved) {
  // The agent drops the old row when an interface of the same name appears again.
  start_snmpd("interface_replace_old yes\nrwcommunity kxcache 127.0.0.1\n");
  if (HasFatalFailure() || IsSkipped()) return;
  // Its interface table is read again after 1 s instead of 3 s (nsCacheTimeout of ifTable), so each
  // wait for the kernel's counters is shorter; the rows still lag the kernel.
  int set = -1;
  const std::string said = kx_test::run_capture({"snmpset", "-m", "", "-v2c", "-c", "kxcache", host(),
                                                 "1.3.6.1.4.1.8072.1.5.3.1.2.1.3.6.1.2.1.2.2", "i", "1"},
                                                &set);
  ASSERT_EQ(set, 0) << said;
  const std::string old_handle = handle();
  for (bool hc : {false, true}) {
    send_frames(3, 100);
    await_agent(index_);
    const dev_counters d0 = proc_net_dev("kxa");
    monitor_result_buffer first = run(snmp(old_handle, hc), monitor_result_buffer{}, 0, 100);
    ASSERT_EQ(metric(first, 0), 1.0) << entries(first);
    EXPECT_EQ(metric(first, 60), hc ? double(d0.rx) : double(uint32_t(d0.rx)));
    EXPECT_EQ(metric(first, 61), hc ? double(d0.tx) : double(uint32_t(d0.tx)));
    EXPECT_EQ(first.find(55), nullptr);
    send_frames(20, 512);
    await_agent(index_);
    const dev_counters d1 = proc_net_dev("kxa");
    monitor_result_buffer second = run(snmp(old_handle, hc), first, 100, 104);
    EXPECT_EQ(metric(second, 55), double(d1.rx - d0.rx)) << hc;
    EXPECT_EQ(metric(second, 56), 10240.0) << hc;
    EXPECT_DOUBLE_EQ(metric(second, 84), 10240.0 / 4 / 1024);
  }

  // The pair made again: a new index, the same address.
  monitor_result_buffer before = run(snmp(old_handle, false), monitor_result_buffer{}, 0, 1);
  ASSERT_TRUE(sh("ip link del kxa"));
  make_pair();
  ASSERT_NE(handle(), old_handle);
  send_frames(2, 100);
  await_agent(index_);
  const std::string old_index = old_handle.substr(1, old_handle.find(',') - 1);
  for (int i = 0; i < 50 && tool("snmpget", {"1.3.6.1.2.1.2.2.1.6." + old_index})[0].find("No Such") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The counters began again: the run finds the interface by its address and re-baselines.
  monitor_result_buffer moved = run(snmp(old_handle, false), before, 1, 2);
  ASSERT_EQ(metric(moved, 0), 1.0) << entries(moved);
  EXPECT_EQ(metric(moved, 61), double(uint32_t(proc_net_dev("kxa").tx)));
  EXPECT_EQ(moved.find(55), nullptr);
  send_frames(10, 1024);
  await_agent(index_);
  monitor_result_buffer again = run(snmp(old_handle, false), moved, 2, 3);
  EXPECT_EQ(metric(again, 56), 10240.0) << entries(again);
  EXPECT_DOUBLE_EQ(metric(again, 84), 10.0);
}

TEST_F(BandwidthSnmpd, ListingShowsTheAgentsInterfaces) {
  start_snmpd();
  if (HasFatalFailure() || IsSkipped()) return;
  auto s = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(port())}, {"nv/snmpver", "2"}});
  xml_ptr list(xml_new());
  xml_obj* c = xml_add_new_child(list.get(), "c");
  xml_set_value(c, "tactic", "snmp_hostresources");
  xml_set_value(c, "currval", handle().c_str());
  xml_obj* odd = xml_add_new_child(list.get(), "c");
  xml_set_value(odd, "tactic", "wmi");
  mon_bandwidth_enum_instances(s.get(), 5, list.get());
  EXPECT_STREQ(xml_get_text(c, "weight", ""), "2") << xml_get_text(c, "errortext", "");
  EXPECT_STREQ(xml_get_text(odd, "weight", ""), "12");
  const std::string a = std::to_string(index_);
  bool found = false;
  xml_iter it{xml_find_child(c, "instances")};
  const char* name;
  xml_obj* u;
  xml_value* v;
  while (xml_iter_next(it, &name, &u, &v)) {
    if (!u || std::string(xml_get_text(u, "ifid", "")) != a) continue;
    found = true;
    EXPECT_STREQ(xml_get_text(u, "handle", ""), handle().c_str());
    EXPECT_STREQ(xml_get_text(u, "desc", ""), ("kxa (if:" + a + ")  10000.00 Mbps").c_str());
    EXPECT_STREQ(xml_get_text(u, "status", ""), "up");
    EXPECT_STREQ(xml_get_text(u, "iftype", ""), "6");
    EXPECT_STREQ(xml_get_text(u, "selected", ""), "true");
    EXPECT_STREQ(xml_get_text(u, "recommended", ""), "true");
  }
  EXPECT_TRUE(found);
}

}  // namespace
