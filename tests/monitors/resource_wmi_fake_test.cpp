// The WMI tactics of the CPU, memory and drive space monitors over a WBEM test back end standing in
// for a Windows server: the queries they send, the samples and readings they turn into results,
// their listings, the escaping of a drive name, and the credential step.
#include <gtest/gtest.h>

#include <string>

#include "clients/wbem_fake.h"
#include "monitors/cpu_monitor.h"
#include "monitors/drive_space.h"
#include "monitors/memory_monitor.h"
#include "probe_test_util.h"
#include "runner_test_support.h"

using kx_probe_test::entries;
using kx_probe_test::settings;
using platform::wbem_variant;

namespace {

// Unescaped this reads \\winhost\ROOT\CIMV2. It is both the connection path expected for the
// target "winhost" and the first half of the keys that key() builds.
const std::string k_path = "\\\\winhost\\ROOT\\CIMV2";

// Each byte becomes one UTF-16 unit, which is right for ASCII text alone; UTF-8 sequences would
// not be decoded.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// WMI hands 64-bit counters over as decimal texts.
kx_test::wbem_property counter(int64_t v) {
  return {wbem_variant::of_text(wide(std::to_string(v))), platform::CIM_UINT64};
}
kx_test::wbem_property text(const std::string& v) { return {wbem_variant::of_text(wide(v)), platform::CIM_STRING}; }
// WMI carries an unsigned 32-bit property in a signed VT_I4 variant, so the variant's type and the
// CIM type differ on purpose.
kx_test::wbem_property number32(int32_t v) { return {wbem_variant::of_int(platform::VT_I4, v), platform::CIM_UINT32}; }

kx_test::wbem_instance processor(const std::string& name, int64_t busy, int64_t stamp) {
  kx_test::wbem_instance i;
  // An empty name leaves the property out, as in the answer to a query that selects just the two
  // counters. The listing queries select Name, so their rows need one.
  if (!name.empty()) i.properties["Name"] = text(name);
  i.properties["PercentProcessorTime"] = counter(busy);
  i.properties["TimeStamp_Sys100NS"] = counter(stamp);
  return i;
}

kx_test::wbem_instance disk(const std::string& name, int32_t free_mb, int32_t percent) {
  kx_test::wbem_instance i;
  i.properties["Name"] = text(name);
  i.properties["FreeMegabytes"] = number32(free_mb);
  i.properties["PercentFreeSpace"] = number32(percent);
  return i;
}

// A row with a single property, the shape of the answers to the two memory queries.
kx_test::wbem_instance one(const char* property, int64_t v) {
  kx_test::wbem_instance i;
  i.properties[property] = counter(v);
  return i;
}

struct ResourceWmi : ::testing::Test {
  kx_test::wbem_fake_state wmi;
  // Declared after wmi because it refers to it: members are built in this order and destroyed in
  // reverse, so the state outlives its installation.
  kx_test::wbem_fake_install install{wmi};

  // The whole query text is part of the key, down to spaces and letter case. The CPU sample's
  // "where name" and the listing's "where Name" therefore make different keys.
  std::string key(const std::string& query) const { return k_path + "\n" + query; }
  // Flattens a candidate into one comparable line: the error code or "-", a colon, then
  // element=handle/desc for each instance. A listing of one processor gives "-: u0=0/Processor 1",
  // a failed one just "118:".
  std::string summary(const xml_obj* candidate) const {
    std::string out = std::string(xml_get_text(candidate, "errorcode", "-")) + ":";
    const xml_obj* instances = xml_find_child(candidate, "instances");
    xml_iter it{instances};
    const char* name = nullptr;
    xml_obj* u = nullptr;
    xml_value* value = nullptr;
    // A failed listing has no instances element; testing the pointer first keeps the iterator from
    // being advanced over null.
    while (instances && xml_iter_next(it, &name, &u, &value)) {
      if (!u) continue;
      out += std::string(" ") + name + "=" + xml_get_text(u, "handle", "") + "/" + xml_get_text(u, "desc", "");
      // An extra is written when it is present, so an exact comparison also proves that, say, an
      // unmeasured listing carries no usage.
      for (const char* extra : {"usage", "free", "perc", "type", "selected"})
        if (const char* v = xml_get_text(u, extra, nullptr)) out += std::string("/") + extra + ":" + v;
    }
    return out;
  }
  // Builds a list with one candidate "c" for an enumeration to fill in. currval is the handle
  // chosen so far; the tests pass it in another letter case, as "_total" for "_Total", and still
  // expect the instance to be marked selected.
  xml_ptr list_of(const char* tactic, const char* currval = nullptr) {
    xml_ptr list(xml_new());
    xml_obj* c = xml_add_new_child(list.get(), "c");
    xml_set_value(c, "tactic", tactic);
    if (currval) xml_set_value(c, "currval", currval);
    return list;
  }
};

constexpr const char* k_cpu_sample =
    "SELECT PercentProcessorTime, TimeStamp_Sys100NS from Win32_PerfRawData_PerfOS_Processor where name = ";

TEST_F(ResourceWmi, CpuLoadComesFromTwoSamplesOfTheProcessorsCounters) {
  // Idle time (PercentProcessorTime counts the idle ticks) 2500 of 10000: a load of 75 percent.
  wmi.answers_in_turn[key(std::string(k_cpu_sample) + "'0'")] = {{processor("", 1000, 50000)},
                                                                  {processor("", 3500, 60000)}};
  // The same buffer goes through the four runs without being cleared here, so entries left over
  // from an earlier run would show in the later texts.
  monitor_result_buffer r;
  xml_ptr s = settings({{"nv/tactic", "wmi"}, {"nv/target", "winhost"}, {"nv/instance/handle", "0"}});
  mon_cpu_probe(s, 30, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t} {20,75}");
  // A load is a difference between two readings, so one probe has to send the same query twice.
  EXPECT_EQ(wmi.queries, 2);
  EXPECT_EQ(wmi.path, k_path);

  // Counters that did not move between the samples: no load can be had.
  wmi.turns_taken.clear();
  // With a single turn both samples read 1000 and 50000. The time difference, by which the load is
  // divided, is 0, and code 109 is expected in place of a number.
  wmi.answers_in_turn[key(std::string(k_cpu_sample) + "'0'")] = {{processor("", 1000, 50000)}};
  mon_cpu_wmi_test(s.get(), 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,109} {2,t}");
  // A processor the server does not have: no row.
  xml_ptr other = settings({{"nv/tactic", "wmi"}, {"nv/target", "winhost"}, {"nv/instance/handle", "7"}});
  wmi.instances.clear();
  mon_cpu_wmi_test(other.get(), 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,118}");
  // The handle is a WQL string: an apostrophe in it cannot end the condition early.
  xml_ptr odd = settings({{"nv/tactic", "wmi"}, {"nv/target", "winhost"}, {"nv/instance/handle", "0' or name='1"}});
  // What counts here is the query sent, not the result: both apostrophes must arrive with a
  // backslash before them.
  mon_cpu_wmi_test(odd.get(), 30, r);
  EXPECT_EQ(wmi.query, std::string(k_cpu_sample) + "'0\\' or name=\\'1'");
}

TEST_F(ResourceWmi, CpuListingSkipsTheTotalOfAOneProcessorHost) {
  // The tactic is not in these settings; it stands in the candidate that list_of makes.
  xml_ptr s = settings({{"nv/target", "winhost"}});
  // With one processor the total would merely repeat it, so it is dropped, and the current value
  // "_total" then selects nothing.
  wmi.answers[key("SELECT Name from Win32_PerfRawData_PerfOS_Processor")] = {processor("0", 0, 0),
                                                                            processor("_Total", 0, 0)};
  xml_ptr list = list_of("wmi", "_total");
  mon_cpu_enum_instances(s.get(), 30, list.get(), false);
  // Handles count from 0 as the server does, descriptions from 1: handle "0" is "Processor 1".
  EXPECT_EQ(summary(xml_find_child(list.get(), "c")), "-: u0=0/Processor 1");

  wmi.answers[key("SELECT Name from Win32_PerfRawData_PerfOS_Processor")] = {
      processor("0", 0, 0), processor("1", 0, 0), processor("_Total", 0, 0)};
  list = list_of("wmi", "_total");
  mon_cpu_enum_instances(s.get(), 30, list.get(), false);
  EXPECT_EQ(summary(xml_find_child(list.get(), "c")),
            "-: u0=0/Processor 1 u1=1/Processor 2 u2=_Total/Processor Total/selected:true");

  // Measured: each processor's second sample comes from a query of its own name.
  const std::string measure = "SELECT Name, PercentProcessorTime, TimeStamp_Sys100NS from Win32_PerfRawData_PerfOS_Processor";
  wmi.answers[key(measure)] = {processor("0", 100, 1000), processor("_Total", 100, 1000)};
  const std::string again =
      "SELECT PercentProcessorTime, TimeStamp_Sys100NS from Win32_PerfRawData_PerfOS_Processor where Name = '0'";
  // The listing row is the first sample and this the second: idle time grows by 600 - 100 = 500
  // while the clock moves 2000 - 1000 = 1000, so the usage is 50.00.
  wmi.answers[key(again)] = {processor("0", 600, 2000)};
  list = list_of("wmi");
  mon_cpu_enum_instances(s.get(), 30, list.get(), true);
  EXPECT_EQ(summary(xml_find_child(list.get(), "c")), "-: u0=0/Processor 1/usage:50.00");

  wmi.answers[key("SELECT Name from Win32_PerfRawData_PerfOS_Processor")] = {};
  list = list_of("wmi");
  mon_cpu_enum_instances(s.get(), 30, list.get(), false);
  // An empty answer puts the error code on the candidate and leaves it without instances.
  EXPECT_EQ(summary(xml_find_child(list.get(), "c")), "118:");
}

TEST_F(ResourceWmi, MemoryReadsTotalAndAvailableBytes) {
  // 8 GiB does not fit in 32 bits, hence the LL. With 2 GiB available the probe must give 2048 MB
  // free and 2 / 8 = 25 percent.
  wmi.answers[key("SELECT TotalPhysicalMemory from Win32_ComputerSystem")] = {one("TotalPhysicalMemory", 8LL << 30)};
  wmi.answers[key("SELECT AvailableBytes from Win32_PerfRawData_PerfOS_Memory")] = {one("AvailableBytes", 2LL << 30)};
  monitor_result_buffer r;
  xml_ptr s = settings({{"nv/tactic", "wmi"}, {"nv/target", "winhost"}});
  mon_memory_probe(s, 30, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t} {23,2048} {24,25}");
  xml_ptr list = list_of("wmi", "WIRED");
  mon_memory_enum_instances(s.get(), 30, list.get());
  EXPECT_EQ(summary(xml_find_child(list.get(), "c")),
            "-: u1=wired/Physical Memory/free:2048.00/perc:25.00/selected:true");

  // The total is the divisor of the percentage. A row with 0 gives 109, while the missing row
  // further down gives 118.
  wmi.answers[key("SELECT TotalPhysicalMemory from Win32_ComputerSystem")] = {one("TotalPhysicalMemory", 0)};
  mon_memory_wmi_test(s.get(), 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,109}");
  wmi.answers[key("SELECT TotalPhysicalMemory from Win32_ComputerSystem")] = {};
  mon_memory_wmi_test(s.get(), 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,118}");
  // A refused connection carries the server's HRESULT.
  wmi.connect_answer = int32_t(0x80041003u);
  mon_memory_wmi_test(s.get(), 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,105} {9,2147749891}");
}

TEST_F(ResourceWmi, DriveSpaceQueriesTheEscapedDriveAndListsAllButTheTotal) {
  const std::string base =
      "SELECT Name, FreeMegabytes, PercentFreeSpace from Win32_PerfFormattedData_PerfDisk_LogicalDisk";
  // This row is set without a key, so it answers whatever query the probe sends, and the text is
  // checked afterwards through wmi.query.
  wmi.instances = {disk("C:", 4096, 40)};
  monitor_result_buffer r;
  xml_ptr s = settings({{"nv/tactic", "wmi"}, {"nv/target", "winhost"}, {"nv/instance/handle", "C:"},
                        {"nv/thold/avgmin", "10"}});
  mon_drivespace_probe(s, 30, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t} {11,4096} {19,40}");
  EXPECT_EQ(wmi.query, base + " where Name = 'C:'");
  // Backslash, quotes, CR and LF of the drive name are escaped in the WQL string.
  xml_ptr odd = settings({{"nv/tactic", "wmi"}, {"nv/target", "winhost"}, {"nv/instance/handle", "a\\b'c\"d\r\ne"},
                          {"nv/thold/avgmin", "10"}});
  mon_drivespace_probe(odd, 30, r);
  // CR and LF become a backslash with the letter r or n, so the query stays on one line.
  EXPECT_EQ(wmi.query, base + " where Name = 'a\\\\b\\'c\\\"d\\r\\ne'");
  wmi.instances.clear();
  mon_drivespace_probe(s, 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,118}");

  // Element names follow the order of the answer with the total not counted: D: is u0 and C: is
  // u1, although C: is listed first.
  wmi.answers[key(base)] = {disk("_Total", 9000, 45), disk("D:", 100, 5), disk("C:", 4096, 40)};
  xml_ptr list = list_of("wmi", "c:");
  mon_drivespace_enum_instances(s.get(), 30, list.get());
  EXPECT_EQ(summary(xml_find_child(list.get(), "c")),
            "-: u1=C:/C:/free:4096.00/perc:40.00/type:drive/selected:true u0=D:/D:/free:100.00/perc:5.00/type:drive");
  // The total is recognised in any letter case. Once it is dropped nothing remains, which counts
  // as an empty answer.
  wmi.answers[key(base)] = {disk("_TOTAL", 9000, 45)};
  list = list_of("wmi");
  mon_drivespace_enum_instances(s.get(), 30, list.get());
  EXPECT_EQ(summary(xml_find_child(list.get(), "c")), "118:");
}

TEST_F(ResourceWmi, TheCredentialGivesTheConnectionItsIdentity) {
  // The store is the current one for as long as this object lives; its destructor puts the
  // previous store back.
  kx_runner_test::current_store store;
  store.add(41, "CORP\\watcher", "pw41", 0x10);
  store.add(42, nullptr, nullptr, 0x10);
  // 1 GiB in total and 512 MiB available give the 512 and 50 percent expected below.
  wmi.answers[key("SELECT TotalPhysicalMemory from Win32_ComputerSystem")] = {one("TotalPhysicalMemory", 1LL << 30)};
  wmi.answers[key("SELECT AvailableBytes from Win32_PerfRawData_PerfOS_Memory")] = {one("AvailableBytes", 1LL << 29)};
  monitor_result_buffer r;
  xml_ptr s = settings({{"nv/tactic", "wmi"}, {"nv/target", "winhost"}, {"nv/cred/monitoring", "41"}});
  mon_memory_wmi_test(s.get(), 30, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t} {23,512} {24,50}");
  EXPECT_TRUE(wmi.had_credentials);
  EXPECT_EQ(wmi.user, "CORP\\watcher");
  EXPECT_EQ(wmi.password, "pw41");
  // Reset here so that the count of 0 at the end covers the three runs that follow: each must fail
  // before it connects.
  wmi.connects = 0;
  // Without a user the credential cannot be handed to the connection.
  xml_ptr none = settings({{"nv/tactic", "wmi"}, {"nv/target", "winhost"}, {"nv/cred/monitoring", "42"}});
  mon_memory_wmi_test(none.get(), 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,156}");
  // A credential the store does not hold.
  xml_ptr missing = settings({{"nv/tactic", "wmi"}, {"nv/target", "winhost"}, {"nv/cred/monitoring", "43"}});
  mon_memory_wmi_test(missing.get(), 30, r);
  // An ASSERT, because the lines below read the second entry, which is filled only if the count
  // reaches 2.
  ASSERT_GE(r.count, 2u);
  EXPECT_EQ(r.entries[0].value, 0.0);
  EXPECT_GE(r.entries[1].value, 144.0);
  EXPECT_LE(r.entries[1].value, 150.0);
  // No budget left.
  xml_ptr plain = settings({{"nv/tactic", "wmi"}, {"nv/target", "winhost"}});
  mon_memory_wmi_test(plain.get(), 0, r);
  EXPECT_EQ(entries(r), "{0,0} {1,104}");
  EXPECT_EQ(wmi.connects, 0);
}

}  // namespace
