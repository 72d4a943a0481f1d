// The CPU monitor against this machine's /proc/stat (a spinning child pinned to one processor) and
// snmpsim devices with exact values: one- and two-processor host resources, informant and Cisco
// agents, and the UCD raw counters with the state file the test writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/record_file.h"
#include "harness/temp_folder.h"
#include "monitors/cpu_load.h"
#include "monitors/cpu_monitor.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/resource_wmi.h"
#include "probe_test_util.h"
#include "snmp_peers.h"

namespace {

using kx_probe_test::entries;
using kx_probe_test::settings;

const uint32_t k_fast[] = {300, 300, 0};

// Short windows and resends for the test's duration.
struct fast_cpu {
  explicit fast_cpu(uint32_t window = 300) {
    mon_set_udp_resend_schedule(k_fast);
    cpu_set_sample_window_ms(window);
  }
  ~fast_cpu() {
    mon_set_udp_resend_schedule(nullptr);
    cpu_set_sample_window_ms(0);
  }
};

double metric(const monitor_result_buffer& r, int32_t id) {
  const result_entry* e = r.find(id);
  return e ? e->value : -1.0;
}

monitor_result_buffer probe(xml_ptr s, int32_t maxtest = 5) {
  monitor_result_buffer r = kx_probe_test::stale_buffer();
  EXPECT_EQ(mon_cpu_probe(s, maxtest, r), nullptr);
  return r;
}

// "name,handle,desc,usage,selected|" of each instance, in list order.
std::string instances(const xml_obj* candidate, bool usage = true) {
  std::string out;
  xml_iter it{xml_find_child(candidate, "instances")};
  const char* name;
  xml_obj* u;
  xml_value* v;
  while (xml_iter_next(it, &name, &u, &v))
    out += std::string(name) + "," + xml_get_text(u, "handle", "") + "," + xml_get_text(u, "desc", "") + "," +
           (usage ? xml_get_text(u, "usage", "-") : "") + "," + xml_get_text(u, "selected", "-") + "|";
  return out;
}

// A child that spins on one processor until the guard goes.
// A child spinning on one processor; `on_it` once it runs there (its affinity set).
struct spinner {
  pid_t pid = -1;
  bool on_it = false;
  explicit spinner(int cpu) {
    const pid_t parent = getpid();
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(2);
      if (write(ready[1], "r", 1) != 1) _exit(3);
      volatile unsigned long n = 0;
      for (;;) n = n + 1;
    }
    close(ready[1]);
    char c;
    ssize_t r;
    while ((r = read(ready[0], &c, 1)) < 0 && errno == EINTR) {
    }
    on_it = pid > 0 && r == 1;
    close(ready[0]);
  }
  ~spinner() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

int first_allowed_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) return i;
  return 0;
}

TEST(CpuLocal, ASpinningChildLoadsItsProcessor) {
  fast_cpu fast(1000);
  const int cpu = first_allowed_cpu();
  spinner spin(cpu);
  ASSERT_TRUE(spin.on_it);
  monitor_result_buffer r = probe(settings({{"nv/tactic", "local"}, {"nv/instance/handle", std::to_string(cpu)}}));
  ASSERT_EQ(metric(r, 0), 1.0) << entries(r);
  EXPECT_GE(metric(r, 20), 90.0);
  EXPECT_LE(metric(r, 20), 100.0);
  // The sampling window is not the device's time.
  EXPECT_GE(metric(r, 2), 0.0);
  EXPECT_LT(metric(r, 2), 1000.0);
}

TEST(CpuLocal, FailuresCarryTheirCodes) {
  fast_cpu fast;
  EXPECT_EQ(entries(probe(settings({{"nv/tactic", "local"}}))), "{0,0} {1,101}");
  EXPECT_EQ(entries(probe(settings({{"nv/tactic", "local"}, {"nv/instance/handle", "99999"}}))),
            "{0,0} {1,116} {9,87}");
  EXPECT_EQ(entries(probe(settings({{"nv/tactic", "local"}, {"nv/instance/handle", "_TOTAL"}}))).substr(0, 11),
            "{0,1} {2,t}");
}

TEST(CpuLocal, ListsEachProcessorAndTheTotal) {
  fast_cpu fast(50);
  const uint32_t n = cpu_processor_count();
  ASSERT_GT(n, 0u);
  for (bool measure : {false, true}) {
    auto s = settings({});
    xml_ptr list(xml_new());
    xml_obj* c = xml_add_new_child(list.get(), "c");
    xml_set_value(c, "tactic", "Local");
    xml_set_value(c, "currval", "_total");
    mon_cpu_enum_instances(s.get(), 10, list.get(), measure);
    EXPECT_STREQ(xml_get_text(c, "weight", ""), "0");
    xml_obj* inst = xml_find_child(c, "instances");
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(xml_count_elements(inst), n >= 2 ? n + 1 : 1u);
    std::string last_desc;
    xml_iter it{inst};
    const char* name;
    xml_obj* u;
    xml_value* v;
    std::set<std::string> handles;
    while (xml_iter_next(it, &name, &u, &v)) {
      const std::string desc = xml_get_text(u, "desc", "");
      EXPECT_LE(strcasecmp(last_desc.c_str(), desc.c_str()), 0) << "sorted by desc";
      last_desc = desc;
      const std::string handle = xml_get_text(u, "handle", "");
      handles.insert(handle);
      EXPECT_EQ(desc, handle == "_Total" ? "Processor Total" : "Processor " + std::to_string(std::stoi(handle) + 1));
      EXPECT_EQ(xml_value_text(u, "selected") != nullptr, handle == "_Total");
      EXPECT_EQ(xml_value_text(u, "usage") != nullptr, measure) << handle;
    }
    EXPECT_TRUE(handles.count("_Total"));
    if (n >= 2) {
      EXPECT_TRUE(handles.count(std::to_string(n - 1)));
    }
  }
}

TEST(CpuProbe, RefusedSettingsWriteExactlyTheirCode) {
  fast_cpu fast;
  struct row {
    std::vector<std::pair<const char*, std::string>> values;
    std::string want;
  };
  const row rows[] = {
      {{{"nv/tactic", "snmp_ucd"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "snmp_ucd"}, {"nv/instance/handle", "total"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "snmp_hostresources"}, {"nv/instance/handle", ".1"}, {"nv/addr", "127.0.0.1"}, {"nv/snmpver", "3"}},
       "{0,0} {1,341}"},
      {{{"nv/tactic", "snmp_hostresources"}, {"nv/instance/handle", ".1"}, {"nv/addr", "127.0.0.1"}, {"nv/snmpver", "2c"}},
       "{0,0} {1,0}"},
      {{{"nv/tactic", "snmp_cisco"}, {"nv/instance/handle", "total"}, {"nv/addr", "no-such-host.invalid"}}, "{0,0} {1,103}"},
      {{{"nv/tactic", "wmi"}, {"nv/instance/handle", "_Total"}, {"nv/target", "server1"}}, "{0,0} {1,105} {9,2147746132}"},
      // WMI without a target is not WMI: it needs an address like any other tactic.
      {{{"nv/tactic", "wmi"}, {"nv/instance/handle", "_Total"}}, "{0,0} {1,101}"},
      // A handle that makes no OID is refused before anything is sent.
      {{{"nv/tactic", "snmp_informant"}, {"nv/instance/handle", ".1;rm"}, {"nv/addr", "127.0.0.1"}}, "{0,0} {1,101}"},
      // An unknown tactic runs no step: a failure without a result code.
      {{{"nv/tactic", "fan"}, {"nv/instance/handle", "_Total"}, {"nv/addr", "127.0.0.1"}}, "{0,0} {2,t} {20,0}"},
  };
  for (const row& c : rows) {
    xml_ptr s(xml_new());
    for (auto& [path, value] : c.values) xml_set_value_at_path(s.get(), path, value.c_str());
    std::string text;
    for (auto& [path, value] : c.values) text += std::string(path) + "=" + value + " ";
    EXPECT_EQ(entries(probe(std::move(s))), c.want) << text;
  }
}

TEST(CpuEnum, WithoutAnSnmpHostLocalIsStillListed) {
  fast_cpu fast;
  struct row {
    std::vector<std::pair<const char*, std::string>> values;
    std::string want;
  };
  const row rows[] = {
      {{}, "local:0:-|snmp_hostresources:14:101|wmi:15:101|"},
      {{{"nv/addr", "no-such-host.invalid"}, {"nv/target", "server1"}}, "local:0:-|snmp_hostresources:14:103|wmi:15:105|"},
      // The WMI target doubles as the SNMP host.
      {{{"nv/target", "no-such-host.invalid"}}, "local:0:-|snmp_hostresources:14:103|wmi:15:105|"},
  };
  for (const row& c : rows) {
    xml_ptr s(xml_new());
    for (auto& [path, value] : c.values) xml_set_value_at_path(s.get(), path, value.c_str());
    xml_ptr list(xml_new());
    for (const char* t : {"wmi", "snmp_hostresources", "local"}) xml_set_value(xml_add_new_child(list.get(), "c"), "tactic", t);
    mon_cpu_enum_instances(s.get(), 2, list.get(), false);
    std::string got;
    xml_iter it{list.get()};
    const char* name;
    xml_obj* cand;
    xml_value* v;
    while (xml_iter_next(it, &name, &cand, &v))
      got += std::string(xml_get_text(cand, "tactic", "")) + ":" + xml_get_text(cand, "weight", "-") + ":" +
             xml_get_text(cand, "errorcode", "-") + "|";
    EXPECT_EQ(got, c.want);
  }
}

// ---- snmpsim ----------------------------------------------------------------------------------

constexpr const char* k_ucd_prefix = "1.3.6.1.4.1.2021.11.";

// The UCD device: uptime 2000, user 200, wait 10, kernel 20, system 100, idle 1600, nice 10, interrupt 60.
std::vector<kx_resource_test::record> ucd_records() {
  return {{"1.3.6.1.2.1.25.1.1.0", 67, "2000"},        {std::string(k_ucd_prefix) + "50.0", 65, "200"},
          {std::string(k_ucd_prefix) + "51.0", 65, "10"},  {std::string(k_ucd_prefix) + "52.0", 65, "100"},
          {std::string(k_ucd_prefix) + "53.0", 65, "1600"}, {std::string(k_ucd_prefix) + "54.0", 65, "10"},
          {std::string(k_ucd_prefix) + "55.0", 65, "20"},   {std::string(k_ucd_prefix) + "56.0", 65, "60"}};
}

const kx_resource_test::device_map& cpu_devices() {
  static const kx_resource_test::device_map d = {
      {"hr1",
       {{"1.3.6.1.2.1.25.3.2.1.2.1", 6, "1.3.6.1.2.1.25.3.1.4"},
        {"1.3.6.1.2.1.25.3.2.1.2.768", 6, "1.3.6.1.2.1.25.3.1.3"},
        {"1.3.6.1.2.1.25.3.3.1.2.768", 2, "37"}}},
      {"hr2",
       {{"1.3.6.1.2.1.25.3.2.1.2.768", 6, "1.3.6.1.2.1.25.3.1.3"},
        {"1.3.6.1.2.1.25.3.2.1.2.769", 6, "1.3.6.1.2.1.25.3.1.3"},
        {"1.3.6.1.2.1.25.3.3.1.2.768", 2, "20"},
        {"1.3.6.1.2.1.25.3.3.1.2.769", 2, "60"}}},
      // One processor "0" and "_Total": the total is dropped.
      {"inf1",
       {{"1.3.6.1.4.1.9600.1.1.5.1.1.1.48", 4, "0"},
        {"1.3.6.1.4.1.9600.1.1.5.1.1.6.95.84.111.116.97.108", 4, "_Total"},
        {"1.3.6.1.4.1.9600.1.1.5.1.5.1.48", 66, "12"},
        {"1.3.6.1.4.1.9600.1.1.5.1.5.6.95.84.111.116.97.108", 66, "12"}}},
      {"inf2",
       {{"1.3.6.1.4.1.9600.1.1.5.1.1.1.48", 4, "0"},
        {"1.3.6.1.4.1.9600.1.1.5.1.1.1.49", 4, "1"},
        {"1.3.6.1.4.1.9600.1.1.5.1.1.6.95.84.111.116.97.108", 4, "_Total"},
        {"1.3.6.1.4.1.9600.1.1.5.1.5.1.48", 66, "10"},
        {"1.3.6.1.4.1.9600.1.1.5.1.5.1.49", 66, "30"},
        {"1.3.6.1.4.1.9600.1.1.5.1.5.6.95.84.111.116.97.108", 66, "20"}}},
      {"cisco1", {{"1.3.6.1.4.1.9.9.109.1.1.1.1.10.1", 66, "33"}}},
      {"cisco2", {{"1.3.6.1.4.1.9.9.109.1.1.1.1.10.1", 66, "10"}, {"1.3.6.1.4.1.9.9.109.1.1.1.1.10.7", 66, "50"}}},
      // An old agent with only the older column: one processor.
      {"cisco_old", {{"1.3.6.1.4.1.9.2.1.56.0", 2, "44"}}},
      {"ucd", ucd_records()},
  };
  return d;
}

class CpuSnmpsim : public kx_resource_test::snmpsim_fixture {
 protected:
  void SetUp() override {
    snmpsim_fixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(root_.path.empty());
    config_set_store_root(root_.path);
    start_devices(cpu_devices());
  }
  void TearDown() override {
    config_set_store_root(".");
    snmpsim_fixture::TearDown();
  }
  xml_ptr device(const char* community, const char* tactic, const char* handle, const char* id = "77") {
    return settings({{"nv/addr", "127.0.0.1"},
                     {"nv/port", std::to_string(port())},
                     {"nv/community", community},
                     {"nv/snmpver", "2"},
                     {"nv/tactic", tactic},
                     {"nv/instance/handle", handle},
                     {"id", id}});
  }
  std::string state_path() const { return root_.path + "/state/77.state"; }
  void write_state(const std::string& text) {
    std::filesystem::create_directories(root_.path + "/state");
    std::ofstream(state_path(), std::ios::binary) << text;
  }
  std::string read_state() const {
    std::ifstream in(state_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  xml_ptr enumerate(const char* community, std::initializer_list<const char*> tactics, bool measure = false,
                    const char* version = "2") {
    auto s = settings(
        {{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(port())}, {"nv/community", community}, {"nv/snmpver", version}});
    xml_ptr list(xml_new());
    for (const char* t : tactics) xml_set_value(xml_add_new_child(list.get(), "c"), "tactic", t);
    mon_cpu_enum_instances(s.get(), 5, list.get(), measure);
    return list;
  }
  kx_test::temp_folder root_;
  fast_cpu fast_;
};

TEST_F(CpuSnmpsim, ProbesReadTheDevicesLoad) {
  struct row {
    const char* community;
    const char* tactic;
    const char* handle;
    std::string want;
  };
  const row rows[] = {
      {"hr1", "snmp_hostresources", ".768", "{0,1} {2,t} {20,37}"},
      {"hr1", "snmp_hostresources", "total", "{0,0} {1,101}"},  // one processor: no total
      {"hr1", "snmp_hostresources", ".5", "{0,0} {1,118}"},
      {"hr2", "snmp_hostresources", "total", "{0,1} {2,t} {20,40}"},
      {"inf1", "snmp_informant", ".1.48", "{0,1} {2,t} {20,12}"},
      {"cisco1", "snmp_cisco", "1.3.6.1.4.1.9.9.109.1.1.1.1.10.1", "{0,1} {2,t} {20,33}"},
      {"cisco1", "snmp_cisco", "total", "{0,0} {1,118}"},
      {"cisco2", "snmp_cisco", "total", "{0,1} {2,t} {20,30}"},
  };
  for (const row& c : rows) EXPECT_EQ(entries(probe(device(c.community, c.tactic, c.handle), 2)), c.want) << c.community << " " << c.handle;
}

TEST_F(CpuSnmpsim, OneProcessorHostsListNoTotal) {
  struct row {
    const char* community;
    const char* tactic;
    std::string want;
  };
  const row rows[] = {
      {"hr1", "snmp_hostresources", "u1,.768,Processor 1,37.00,-|"},
      {"hr2", "snmp_hostresources", "u1,.768,Processor 1,20.00,-|u2,.769,Processor 2,60.00,-|u3,total,Processor Total,40.00,-|"},
      {"inf1", "snmp_informant", "u1,.1.48,Processor 1,12.00,-|"},
      {"inf2", "snmp_informant",
       "u1,.1.48,Processor 1,10.00,-|u2,.1.49,Processor 2,30.00,-|u3,.6.95.84.111.116.97.108,Processor Total,20.00,-|"},
      {"cisco1", "snmp_cisco", "u1,1.3.6.1.4.1.9.9.109.1.1.1.1.10.1,Processor 1,33.00,-|"},
      {"cisco_old", "snmp_cisco", "u1,1.3.6.1.4.1.9.2.1.56.0,Processor 0,44.00,-|"},
      {"ucd", "snmp_ucd", "u1,total,Processor Total,0.00,-|"},
  };
  for (const row& c : rows) {
    xml_ptr list = enumerate(c.community, {c.tactic});
    xml_obj* cand = xml_find_child(list.get(), "c");
    EXPECT_EQ(instances(cand), c.want) << c.community << ": " << xml_get_text(cand, "errortext", "");
  }
}

TEST_F(CpuSnmpsim, CandidatesSortByWeight) {
  // hr1 answers host resources only; the others fail on it; the unknown one gets nothing.
  xml_ptr list = enumerate("hr1", {"wmi", "snmp_informant", "snmp_hostresources", "local", "fan", "snmp_ucd"});
  std::string got;
  xml_iter it{list.get()};
  const char* name;
  xml_obj* c;
  xml_value* v;
  while (xml_iter_next(it, &name, &c, &v))
    got += std::string(xml_get_text(c, "tactic", "")) + ":" + xml_get_text(c, "weight", "-") + ":" +
           xml_get_text(c, "errorcode", "-") + "|";
  EXPECT_EQ(got, "fan:-:-|local:0:-|snmp_hostresources:4:-|snmp_informant:11:118|snmp_ucd:12:118|wmi:15:101|");

  // A refused version weighs 16 on every SNMP candidate.
  xml_ptr refused = enumerate("hr1", {"snmp_cisco", "snmp_ucd"}, false, "3");
  got.clear();
  xml_iter it2{refused.get()};
  while (xml_iter_next(it2, &name, &c, &v))
    got += std::string(xml_get_text(c, "tactic", "")) + ":" + xml_get_text(c, "weight", "-") + ":" +
           xml_get_text(c, "errorcode", "-") + "|";
  EXPECT_EQ(got, "snmp_cisco:16:341|snmp_ucd:16:341|");
}

TEST_F(CpuSnmpsim, MeasuredUcdTakesTwoSamples) {
  // The simulated counters stand still between the two samples: 117, a failed candidate.
  xml_ptr list = enumerate("ucd", {"snmp_ucd"}, true);
  xml_obj* c = xml_find_child(list.get(), "c");
  EXPECT_STREQ(xml_get_text(c, "errorcode", ""), "117");
  EXPECT_STREQ(xml_get_text(c, "weight", ""), "12");
  EXPECT_EQ(xml_find_child(c, "instances"), nullptr);
}

TEST_F(CpuSnmpsim, ListInstancesEntryReTestsTheConfiguredInstance) {
  auto s = device("hr2", "snmp_hostresources", ".769");
  xml_ptr out;
  mon_cpu_list_instances(s.get(), 5, out);
  ASSERT_TRUE(out);
  xml_obj* u0 = xml_find_child(xml_find_child(out.get(), "set"), "u0");
  ASSERT_NE(u0, nullptr);
  EXPECT_EQ(instances(u0), "u1,.768,Processor 1,20.00,-|u2,.769,Processor 2,60.00,true|u3,total,Processor Total,40.00,-|");
}

std::string state_of(unsigned uptime, unsigned user, unsigned wait, unsigned kernel, unsigned system, unsigned idle,
                     unsigned nice, unsigned interrupt) {
  std::string out;
  for (unsigned v : {uptime, user, wait, kernel, system, idle, nice, interrupt}) out += std::to_string(v) + "\r\n";
  return out;
}

const std::string k_device_state = state_of(2000, 200, 10, 20, 100, 1600, 10, 60);

TEST_F(CpuSnmpsim, UcdMeasuresAgainstTheStateFile) {
  // Previous: user 100, wait 0, kernel 0, system 50, idle 800, nice 0, interrupt 50: deltas 100,
  // 10, 20, 50, 800, 10, 10; busy 200 of 1000.
  const std::string previous = state_of(1000, 100, 0, 0, 50, 800, 0, 50);
  struct row {
    const char* handle;
    double want;
  };
  const row rows[] = {{"total", 20.0}, {"user", 10.0}, {"sys", 5.0}, {"kern", 2.0}, {"idle", 80.0}, {"User", 0.0}};
  for (const row& c : rows) {
    write_state(previous);
    monitor_result_buffer r = probe(device("ucd", "snmp_ucd", c.handle), 2);
    ASSERT_EQ(metric(r, 0), 1.0) << c.handle << " " << entries(r);
    EXPECT_DOUBLE_EQ(metric(r, 20), c.want) << c.handle;
    EXPECT_EQ(read_state(), k_device_state) << c.handle;
  }

  // A user counter that wrapped: 4294967295 - 4294967000 + 200 = 495.
  write_state(state_of(1000, 4294967000u, 0, 0, 50, 800, 0, 50));
  monitor_result_buffer r = probe(device("ucd", "snmp_ucd", "total"), 2);
  EXPECT_DOUBLE_EQ(metric(r, 20), 595.0 / 1395.0 * 100.0) << entries(r);

  // The device restarted (uptime went back): 0 and a new baseline.
  write_state(state_of(5000, 1, 1, 1, 1, 1, 1, 1));
  EXPECT_EQ(entries(probe(device("ucd", "snmp_ucd", "total"), 2)), "{0,1} {2,t} {20,0}");
  EXPECT_EQ(read_state(), k_device_state);

  // Counters that did not move: 117, and the state stays as it was.
  write_state(k_device_state);
  EXPECT_EQ(entries(probe(device("ucd", "snmp_ucd", "total"), 2)), "{0,0} {1,117}");
  EXPECT_EQ(read_state(), k_device_state);
}

TEST_F(CpuSnmpsim, UcdFirstRunStoresEightLines) {
  // No file, an empty one, one cut short, one that is not ours.
  const char* firsts[] = {nullptr, "", "2000\r\n200\r\n", "junk\r\n"};
  for (const char* state : firsts) {
    std::filesystem::remove(state_path());
    if (state) write_state(state);
    EXPECT_EQ(entries(probe(device("ucd", "snmp_ucd", "total"), 2)), "{0,1} {2,t} {20,0}") << (state ? state : "none");
    EXPECT_EQ(read_state(), k_device_state);
  }
  // Monitor id 0 has no state file.
  EXPECT_EQ(entries(probe(device("ucd", "snmp_ucd", "total", "0"), 2)), "{0,0} {1,139}");
}

TEST(CpuUcd, PercentAndStateText) {
  ucd_cpu_sample p{1000, 100, 0, 0, 50, 800, 0, 50}, c{2000, 200, 10, 20, 100, 1600, 10, 60};
  double v = -1;
  EXPECT_EQ(ucd_cpu_percent(p, c, "total", v), 0);
  EXPECT_DOUBLE_EQ(v, 20.0);
  EXPECT_EQ(ucd_cpu_percent(c, c, "total", v), 117);
  const std::string text = ucd_state_text(c);
  EXPECT_EQ(text, k_device_state);
  ucd_cpu_sample back;
  EXPECT_EQ(ucd_state_parse(text, back), 8);
  EXPECT_EQ(back.interrupt, 60.0);
  EXPECT_EQ(ucd_state_parse("1\n2\n3", back), 2);  // the last line lacks its end
  EXPECT_EQ(ucd_state_parse("4294967296\r\n", back), 0);
  // Values past 32 bits are stored cut to the largest one.
  EXPECT_EQ(ucd_state_text({5e12, 0, 0, 0, 0, 0, 0, 0}).substr(0, 12), "4294967295\r\n");
}

}  // namespace
