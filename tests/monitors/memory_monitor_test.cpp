// The memory monitor against this machine's /proc/meminfo, Debian's snmpd (HOST-RESOURCES-MIB)
// and snmpsim devices with exact values (informant agent, Cisco memory pools, two RAM rows).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness/temp_folder.h"
#include "monitors/memory_monitor.h"
#include "monitors/probe_support.h"
#include "monitors/resource_wmi.h"
#include "platform/machine_facts.h"
#include "probe_test_util.h"
#include "snmp_peers.h"

namespace {

using kx_probe_test::entries;
using kx_probe_test::settings;
using kx_resource_test::record;

// Two waits of 300 ms each, ended by the 0, so a silent peer costs a test 0.6 s.
const uint32_t k_fast[] = {300, 300, 0};

// Holds the short schedule for one scope. The setter changes state outside the object, so the
// destructor hands back nullptr even when an ASSERT leaves the test early; otherwise later tests
// would run with the short waits.
struct fast_schedule {
  fast_schedule() { mon_set_udp_resend_schedule(k_fast); }
  ~fast_schedule() { mon_set_udp_resend_schedule(nullptr); }
};

// A missing entry reads as -1. No free-memory figure or percentage can be negative, so a metric
// that was never written fails the comparisons instead of passing as 0.
double metric(const monitor_result_buffer& r, int32_t id) {
  const result_entry* e = r.find(id);
  return e ? e->value : -1.0;
}

// Takes the settings by value, so the tree lives until the probe has returned. The nullptr
// expectation holds for refused and failing settings too: the error is read from the entries, as
// in "{0,0} {1,101}", not from the return value.
monitor_result_buffer probe(xml_ptr s, int32_t maxtest = 5) {
  monitor_result_buffer r = kx_probe_test::stale_buffer();
  EXPECT_EQ(mon_memory_probe(s, maxtest, r), nullptr);
  return r;
}

// MemAvailable in MB and 100 - load, as the monitor defines them, from /proc/meminfo itself.
void meminfo(double& free_mb, double& percent) {
  std::ifstream in("/proc/meminfo");
  std::string line;
  unsigned long long total = 0, avail = 0;
  // The key keeps its colon, so only the exact field name matches. The "kB" after the number is
  // left unread.
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    unsigned long long kb = 0;
    s >> key >> kb;
    if (key == "MemTotal:") total = kb;
    if (key == "MemAvailable:") avail = kb;
  }
  // Guards the division below. ASSERT_ macros need a function returning void, which is why the
  // results come back through references.
  ASSERT_GT(total, 0u);
  free_mb = double(avail) / 1024.0;
  // The load is cut to a whole number before it is subtracted, so the free share rounds up. With a
  // total of 1000 and 333 available, 667 * 100 / 1000 gives 66 and the result is 34, not 33.
  // Computing the free share directly would differ by a point.
  percent = double(100 - (total - avail) * 100 / total);
}

TEST(MemoryLocal, LiesBetweenTheReadingsBeforeAndAfter) {
  double mb0, pc0, mb1, pc1;
  meminfo(mb0, pc0);
  // Upper case here and lower case in the failure test below: the tactic is matched without regard
  // to case.
  monitor_result_buffer r = probe(settings({{"nv/tactic", "LOCAL"}}));
  meminfo(mb1, pc1);
  // Only the set of entries is fixed here, since both numbers are taken from the result itself.
  // The ranges below check the values.
  ASSERT_EQ(entries(r), "{0,1} {2,t} {23," + std::to_string((long long)metric(r, 23)) + "} {24," +
                            std::to_string((long long)metric(r, 24)) + "}");
  // Other processes allocate and free between the three reads: 64 MB (and a point of the percent)
  // either side, far less than a wrong field or a wrong unit would be off.
  const double mb_slack = 64, pc_slack = 1;
  EXPECT_GE(metric(r, 23), std::min(mb0, mb1) - mb_slack) << mb0 << " " << mb1;
  EXPECT_LE(metric(r, 23), std::max(mb0, mb1) + mb_slack) << mb0 << " " << mb1;
  EXPECT_GE(metric(r, 24), std::min(pc0, pc1) - pc_slack) << pc0 << " " << pc1;
  EXPECT_LE(metric(r, 24), std::max(pc0, pc1) + pc_slack) << pc0 << " " << pc1;
}

TEST(MemoryProbe, RefusedSettingsWriteExactlyTheirCode) {
  fast_schedule fast;
  struct row {
    std::vector<std::pair<const char*, std::string>> values;
    std::string want;
  };
  // No tactic, an unknown tactic and a tactic lacking a required setting all give 101. snmp_cisco
  // needs both an address and a pool handle, so one row leaves out each. The version is checked
  // apart from that: "3" gives 341 and "2c" gives 0, so neither is taken as "2". The last row's
  // 2147746132 is 0x80040154 in decimal, the same code the lister test expects in its text.
  const row rows[] = {
      {{}, "{0,0} {1,101}"},
      {{{"nv/tactic", "disk"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "snmp_hostresources"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "snmp_informant"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "snmp_cisco"}, {"nv/instance/handle", ".1"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "snmp_cisco"}, {"nv/addr", "127.0.0.1"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "wmi"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "snmp_hostresources"}, {"nv/addr", "127.0.0.1"}, {"nv/snmpver", "3"}}, "{0,0} {1,341}"},
      {{{"nv/tactic", "snmp_hostresources"}, {"nv/addr", "127.0.0.1"}, {"nv/snmpver", "2c"}}, "{0,0} {1,0}"},
      {{{"nv/tactic", "snmp_informant"}, {"nv/addr", "no-such-host.invalid"}}, "{0,0} {1,103}"},
      // No runner is started: the WMI layer's own answer stands.
      {{{"nv/tactic", "wmi"}, {"nv/target", "server1"}}, "{0,0} {1,105} {9,2147746132}"},
  };
  for (const row& c : rows) {
    xml_ptr s(xml_new());
    for (auto& [path, value] : c.values) xml_set_value_at_path(s.get(), path, value.c_str());
    // Built before the move below, so a failing row can be told from the others by its settings.
    std::string text;
    for (auto& [path, value] : c.values) text += std::string(path) + "=" + value + " ";
    EXPECT_EQ(entries(probe(std::move(s))), c.want) << text;
  }
}


// Flattens the candidates in list order to tactic:weight:errorcode:errortext, so one comparison
// covers both the sorting and the fields. A "-" marks an absent field, which keeps it apart from
// one that is present but empty.
std::string candidate_summary(const xml_obj* list) {
  std::string out;
  xml_iter it{list};
  const char* name;
  xml_obj* c;
  xml_value* v;
  while (xml_iter_next(it, &name, &c, &v)) {
    if (!c) continue;
    out += std::string(xml_get_text(c, "tactic", "-")) + ":" + xml_get_text(c, "weight", "-") + ":" +
           xml_get_text(c, "errorcode", "-") + ":" + xml_get_text(c, "errortext", "-") + "|";
  }
  return out;
}

TEST(MemoryLister, OrdersLocalThenWmiThenTheUnservedTactic) {
  auto s = settings({{"nv/target", "server1"}});
  xml_ptr list(xml_new());
  for (const char* t : {"wmi", "local", "fan"}) xml_set_value(xml_add_new_child(list.get(), "c"), "tactic", t);
  // A candidate without a tactic: it must come back with no weight and no error, and it sorts
  // ahead of the weighted ones.
  xml_obj* untouched = xml_add_new_child(list.get(), "c");
  xml_set_value(untouched, "currval", "wired");
  mon_memory_enum_instances(s.get(), 5, list.get());
  // The input order was wmi, local, fan; the output follows the weight. A failed tactic has 10
  // added to its weight, so wmi shows 14 for its own 4.
  EXPECT_EQ(candidate_summary(list.get()),
            "-:-:-:-|local:0:-:-|wmi:14:105:Class not registered. (0x80040154)|"
            "fan:15::Unknown communication type|");
  // Looked up by value because the lister has reordered the children.
  xml_obj* local = xml_find_child_with_value(list.get(), "c", "tactic", "local", false);
  ASSERT_NE(local, nullptr);
  EXPECT_STREQ(xml_get_text(local, "instances/u1/handle", ""), "wired");
  EXPECT_STREQ(xml_get_text(local, "instances/u1/desc", ""), "Physical Memory");
  // Free memory changes from run to run, so only its form is checked: text with a decimal point.
  EXPECT_NE(std::string(xml_get_text(local, "instances/u1/free", "")).find('.'), std::string::npos);
}

TEST(MemoryLister, TestInstanceSelectsTheConfiguredOne) {
  // No tactic is given and the handle is in upper case. The selection must still find the local
  // tactic's "wired" instance.
  auto s = settings({{"nv/instance/handle", "WIRED"}});
  xml_ptr out;
  mon_memory_test_instance(s.get(), 5, out);
  ASSERT_TRUE(out);
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/tactic", ""), "local");
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/weight", ""), "0");
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/instances/u1/selected", ""), "true");
}

// The local tactic reading a meminfo file of the test's own in place of /proc/meminfo.
struct meminfo_scope {
  explicit meminfo_scope(const std::string& text) {
    path = folder.path + "/meminfo";
    // With empty text no file is created, yet the path is still set, which produces the
    // file-not-found case. The temporary stream is closed at the end of this statement, so the
    // file is complete before the monitor is pointed at it.
    if (!text.empty()) std::ofstream(path) << text;
    platform::set_memory_facts_file(path);
  }
  // The destructor body runs before the members are destroyed, so the override is gone before the
  // folder is.
  ~meminfo_scope() { platform::set_memory_facts_file(""); }
  kx_test::temp_folder folder;
  std::string path;
};

TEST(MemoryLocalFailures, TheListerShowsTheSystemMessageAndTheProbe111) {
  // Added to each file that is written, so the swap fields are present and only the two memory
  // fields decide the outcome.
  const char* swap = "SwapTotal:       1048576 kB\nSwapFree:         524288 kB\n";
  struct row {
    std::string meminfo;  // empty: no file at all
    std::string lister;   // the local candidate's weight, code and text
    std::string probe;
  };
  // A missing MemAvailable and a total of 0 are both invalid data (0xd), so a zero total never
  // reaches a division. The good row has 2097152 kB available, / 1024 = 2048 MB; the load is
  // 6291456 * 100 / 8388608 = 75, which leaves 25 percent. Failures weigh 10, the local tactic's 0
  // plus 10.
  const row rows[] = {
      {"", "local:10:111:The system cannot find the file specified. (0x2)|", "{0,0} {1,111}"},
      {std::string("MemTotal:        8388608 kB\n") + swap, "local:10:111:The data is invalid. (0xd)|",
       "{0,0} {1,111}"},
      {std::string("MemTotal:              0 kB\nMemAvailable:          0 kB\n") + swap,
       "local:10:111:The data is invalid. (0xd)|", "{0,0} {1,111}"},
      {std::string("MemTotal:        8388608 kB\nMemAvailable:    2097152 kB\n") + swap, "local:0:-:-|",
       "{0,1} {2,t} {23,2048} {24,25}"},
  };
  for (const row& c : rows) {
    // One scope per row: lister and probe must both read this row's file, and the next row starts
    // without it.
    meminfo_scope scope(c.meminfo);
    xml_ptr list(xml_new());
    xml_set_value(xml_add_new_child(list.get(), "c"), "tactic", "local");
    mon_memory_enum_instances(settings({}).get(), 5, list.get());
    EXPECT_EQ(candidate_summary(list.get()), c.lister) << c.meminfo;
    EXPECT_EQ(entries(probe(settings({{"nv/tactic", "local"}}))), c.probe) << c.meminfo;
  }
}

// ---- snmpd ------------------------------------------------------------------------------------

class MemorySnmpd : public kx_resource_test::snmpd_fixture {};

TEST_F(MemorySnmpd, HostResourcesGivesWhatSnmpgetReadsForTheRamRow) {
  start_snmpd();
  fast_schedule fast;
  // The hrStorageRam row, found as snmpwalk shows it.
  std::string index;
  // The column's OID is 23 characters long with its leading dot, and the hrStorageRam OID at the
  // end of the line is 21. What lies between the prefix and the first space is the row index with
  // its dot: a line starting ".1.3.6.1.2.1.25.2.3.1.2.1 " has its space at 25, so two characters,
  // ".1", are kept. The dot lets the index be appended directly to the column OIDs below.
  for (const std::string& line : tool("snmpwalk", {"1.3.6.1.2.1.25.2.3.1.2"}))
    if (line.size() > 24 && line.substr(line.size() - 21) == ".1.3.6.1.2.1.25.2.1.2")
      index = line.substr(std::string(".1.3.6.1.2.1.25.2.3.1.2").size(), line.find(' ') - 23);
  ASSERT_FALSE(index.empty()) << "no hrStorageRam row";
  // Reads the same three columns before and after the probe; the probe's values must lie between
  // the two readings, with no slack. Size and used count allocation units, hence the
  // multiplication before dividing by 1048576 for MB.
  auto reading = [&](double& mb, double& pc) {
    auto v = tool("snmpget", {"1.3.6.1.2.1.25.2.3.1.4" + index, "1.3.6.1.2.1.25.2.3.1.5" + index,
                              "1.3.6.1.2.1.25.2.3.1.6" + index});
    ASSERT_EQ(v.size(), 3u);
    auto num = [](const std::string& l) { return std::stod(l.substr(l.rfind(' ') + 1)); };
    const double units = num(v[0]), size = num(v[1]), used = num(v[2]);
    mb = (size - used) * units / 1048576.0;
    pc = (size - used) / size * 100.0;
  };
  double mb0, pc0, mb1, pc1;
  reading(mb0, pc0);
  monitor_result_buffer r = probe(settings({{"nv/tactic", "snmp_hostresources"},
                                            {"nv/addr", "127.0.0.1"},
                                            {"nv/port", std::to_string(port())},
                                            {"nv/snmpver", "2"}}));
  reading(mb1, pc1);
  ASSERT_EQ(metric(r, 0), 1.0) << entries(r);
  EXPECT_GE(metric(r, 23), std::min(mb0, mb1));
  EXPECT_LE(metric(r, 23), std::max(mb0, mb1));
  EXPECT_GE(metric(r, 24), std::min(pc0, pc1));
  EXPECT_LE(metric(r, 24), std::max(pc0, pc1));

  // The lister shows the RAM row by its description; the default community is "public".
  auto s = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(port())}});
  xml_ptr list(xml_new());
  xml_obj* c = xml_add_new_child(list.get(), "c");
  xml_set_value(c, "tactic", "snmp_hostresources");
  // The current value marks the matching instance as selected, which is checked below.
  xml_set_value(c, "currval", "wired");
  mon_memory_enum_instances(s.get(), 5, list.get());
  EXPECT_STREQ(xml_get_text(c, "weight", ""), "1") << xml_get_text(c, "errortext", "");
  xml_obj* instances = xml_find_child(c, "instances");
  ASSERT_NE(instances, nullptr);
  ASSERT_EQ(xml_count_elements(instances), 1u);
  xml_iter it{instances};
  const char* name;
  xml_obj* u;
  xml_value* v;
  ASSERT_TRUE(xml_iter_next(it, &name, &u, &v));
  EXPECT_STREQ(xml_get_text(u, "handle", ""), "wired");
  EXPECT_STREQ(xml_get_text(u, "desc", ""), "Physical memory");
  EXPECT_STREQ(xml_get_text(u, "selected", ""), "true");
  // The instance is named after the table row: index ".1" loses its dot and gives "u1".
  EXPECT_EQ(std::string(name), "u" + std::to_string(std::stoi(index.substr(1))));
}

// ---- snmpsim ----------------------------------------------------------------------------------

const kx_resource_test::device_map& memory_devices() {
  // Keyed by the community name that device() sends. The middle number goes with the kind of
  // value: 4 with text, 6 with OIDs, 2 and 66 with numbers. The figures are chosen to come out
  // whole: the Cisco processor pool has 3145728 bytes used and 1048576 free, which is 1 MB and 25
  // percent, and the informant total of 4194304 KB is 4096 MB, of which 1024 is 25 percent.
  static const kx_resource_test::device_map d = {
      {"informant", {{"1.3.6.1.2.1.25.2.2.0", 2, "4194304"}, {"1.3.6.1.4.1.9600.1.1.2.3.0", 2, "1024"}}},
      {"noinformant", {{"1.3.6.1.2.1.25.2.2.0", 2, "4194304"}}},
      {"cisco",
       {{"1.3.6.1.4.1.9.9.48.1.1.1.2.1", 4, "Processor"},
        {"1.3.6.1.4.1.9.9.48.1.1.1.2.2", 4, "I/O"},
        {"1.3.6.1.4.1.9.9.48.1.1.1.5.1", 66, "3145728"},
        {"1.3.6.1.4.1.9.9.48.1.1.1.5.2", 66, "0"},
        {"1.3.6.1.4.1.9.9.48.1.1.1.6.1", 66, "1048576"},
        {"1.3.6.1.4.1.9.9.48.1.1.1.6.2", 66, "0"}}},
      // A disk row between two RAM rows: the later RAM row gives the values.
      {"tworam",
       {{"1.3.6.1.2.1.25.2.3.1.2.1", 6, "1.3.6.1.2.1.25.2.1.2"},
        {"1.3.6.1.2.1.25.2.3.1.2.2", 6, "1.3.6.1.2.1.25.2.1.4"},
        {"1.3.6.1.2.1.25.2.3.1.2.3", 6, "1.3.6.1.2.1.25.2.1.2"},
        {"1.3.6.1.2.1.25.2.3.1.3.1", 4, "RAM bank A"},
        {"1.3.6.1.2.1.25.2.3.1.3.2", 4, "/"},
        {"1.3.6.1.2.1.25.2.3.1.3.3", 4, "RAM bank B"},
        {"1.3.6.1.2.1.25.2.3.1.4.1", 2, "1024"},
        {"1.3.6.1.2.1.25.2.3.1.4.2", 2, "4096"},
        {"1.3.6.1.2.1.25.2.3.1.4.3", 2, "4096"},
        {"1.3.6.1.2.1.25.2.3.1.5.1", 2, "2048"},
        {"1.3.6.1.2.1.25.2.3.1.5.2", 2, "1000"},
        {"1.3.6.1.2.1.25.2.3.1.5.3", 2, "1024"},
        {"1.3.6.1.2.1.25.2.3.1.6.1", 2, "1024"},
        {"1.3.6.1.2.1.25.2.3.1.6.2", 2, "10"},
        {"1.3.6.1.2.1.25.2.3.1.6.3", 2, "768"}}},
      {"noram", {{"1.3.6.1.2.1.25.2.3.1.2.2", 6, "1.3.6.1.2.1.25.2.1.4"}, {"1.3.6.1.2.1.25.2.3.1.5.2", 2, "1000"}}},
  };
  return d;
}

class MemorySnmpsim : public kx_resource_test::snmpsim_fixture {
 protected:
  void SetUp() override {
    // The base fixture is set up first, then the devices are started on it.
    snmpsim_fixture::SetUp();
    start_devices(memory_devices());
  }
  xml_ptr device(const char* community, const char* tactic, const char* handle = nullptr) {
    auto s = settings({{"nv/addr", "127.0.0.1"},
                       {"nv/port", std::to_string(port())},
                       {"nv/community", community},
                       {"nv/snmpver", "2"},
                       {"nv/tactic", tactic}});
    // Without a handle the setting is left out altogether, not set to an empty string.
    if (handle) xml_set_value_at_path(s.get(), "nv/instance/handle", handle);
    return s;
  }
  // A member, so it is in force from the fixture's construction and cleared after the test body
  // has ended.
  fast_schedule fast_;
};

TEST_F(MemorySnmpsim, ProbesGiveTheExactValues) {
  struct row {
    const char* community;
    const char* tactic;
    const char* handle;
    std::string want;
  };
  // The failures are kept apart: an agent lacking the free-memory value gives 111, a Cisco pool
  // with 0 used and 0 free gives 109, and a community that gets no answer gives 138. An agent that
  // answers but has no RAM row is a success with both values 0.
  const row rows[] = {
      {"informant", "snmp_informant", nullptr, "{0,1} {2,t} {23,1024} {24,25}"},
      {"noinformant", "snmp_informant", nullptr, "{0,0} {1,111}"},
      {"cisco", "snmp_cisco", ".1", "{0,1} {2,t} {23,1} {24,25}"},
      {"cisco", "snmp_cisco", ".2", "{0,0} {1,109}"},
      // 256 units of 4096 bytes free of 1024: 1 MB, 25 %.
      {"tworam", "snmp_hostresources", nullptr, "{0,1} {2,t} {23,1} {24,25}"},
      {"noram", "snmp_hostresources", nullptr, "{0,1} {2,t} {23,0} {24,0}"},
      {"nothing-here", "snmp_hostresources", nullptr, "{0,0} {1,138}"},
  };
  // The simulator answers in Python: on a loaded machine it needs more than the fast schedule's
  // 0.6 s, and only the silent community waits the schedule out.
  static const uint32_t patient[] = {1000, 2000, 0};
  // Replaces the schedule set by fast_, whose destructor clears this one too. The array is static
  // so that it outlives the test body, which ends before that destructor runs.
  mon_set_udp_resend_schedule(patient);
  for (const row& c : rows) {
    monitor_result_buffer r = probe(device(c.community, c.tactic, c.handle), 10);
    EXPECT_EQ(entries(r), c.want) << c.community << " " << c.tactic;
    // Failed rows have no entry 23 and are skipped. The offset of 4 steps over "{23,", and stod
    // stops at the closing brace, so the stored double is compared with the full expected number.
    if (r.find(23)) {
      EXPECT_DOUBLE_EQ(metric(r, 23), std::stod(c.want.substr(c.want.find("{23,") + 4)));
    }
  }
}

TEST_F(MemorySnmpsim, ListersShowThePoolsAndRows) {
  // Cisco: every pool, sorted by name; "perc" "0" for an empty pool.
  auto cisco = device("cisco", "snmp_cisco");
  xml_ptr list(xml_new());
  xml_obj* c = xml_add_new_child(list.get(), "c");
  xml_set_value(c, "tactic", "snmp_cisco");
  xml_set_value(c, "currval", ".1");
  mon_memory_enum_instances(cisco.get(), 5, list.get());
  EXPECT_STREQ(xml_get_text(c, "weight", ""), "3");
  std::string got;
  xml_iter it{xml_find_child(c, "instances")};
  const char* name;
  xml_obj* u;
  xml_value* v;
  while (xml_iter_next(it, &name, &u, &v))
    got += std::string(name) + "," + xml_get_text(u, "handle", "") + "," + xml_get_text(u, "desc", "") + "," +
           xml_get_text(u, "free", "") + "," + xml_get_text(u, "perc", "") + "," + xml_get_text(u, "selected", "-") +
           "|";
  // "I/O" comes first by name although its index is 2, and the names u2 and u1 still follow the
  // index. The empty pool is listed with zeros, while probing it fails with 109.
  EXPECT_EQ(got, "u2,.2,I/O,0,0,-|u1,.1,Processor,1,25,true|");

  // Host resources: the two RAM rows by description (row positions count the disk row too).
  auto two = device("tworam", "snmp_hostresources");
  xml_ptr list2(xml_new());
  xml_obj* h = xml_add_new_child(list2.get(), "c");
  xml_set_value(h, "tactic", "snmp_hostresources");
  mon_memory_enum_instances(two.get(), 5, list2.get());
  got.clear();
  xml_iter it2{xml_find_child(h, "instances")};
  while (xml_iter_next(it2, &name, &u, &v))
    got += std::string(name) + "," + xml_get_text(u, "handle", "") + "," + xml_get_text(u, "desc", "") + "," +
           xml_get_text(u, "free", "") + "," + xml_get_text(u, "perc", "") + "|";
  // Bank A has 1024 of 2048 units of 1024 bytes free: 1 MB, 50 percent. Bank B has 256 of 1024
  // units of 4096 bytes: 1 MB, 25 percent. Both carry the handle "wired", so only the name and the
  // description tell them apart.
  EXPECT_EQ(got, "u1,wired,RAM bank A,1,50|u3,wired,RAM bank B,1,25|");

  // Informant: one physical memory instance; an agent without the value fails with 111 (+10).
  xml_ptr list3(xml_new());
  // The child is called "a" here and "c" elsewhere: the lister goes by the tactic inside, not by
  // the child's name.
  xml_obj* i1 = xml_add_new_child(list3.get(), "a");
  xml_set_value(i1, "tactic", "snmp_informant");
  auto inf = device("informant", "snmp_informant");
  mon_memory_enum_instances(inf.get(), 5, list3.get());
  EXPECT_STREQ(xml_get_text(i1, "instances/u1/free", ""), "1024");
  EXPECT_STREQ(xml_get_text(i1, "instances/u1/perc", ""), "25");
  xml_ptr list4(xml_new());
  xml_obj* i2 = xml_add_new_child(list4.get(), "a");
  // Mixed case on purpose: the lister must recognise the tactic all the same.
  xml_set_value(i2, "tactic", "SNMP_Informant");
  auto noinf = device("noinformant", "snmp_informant");
  mon_memory_enum_instances(noinf.get(), 5, list4.get());
  EXPECT_STREQ(xml_get_text(i2, "errorcode", ""), "111");
  // The informant tactic's own weight of 2 plus 10 for the failure.
  EXPECT_STREQ(xml_get_text(i2, "weight", ""), "12");
}

}  // namespace
