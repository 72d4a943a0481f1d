// The drive space monitor against this machine's mounts (checked with Python's os.statvfs), Debian's
// snmpd and snmpsim devices (HOST-RESOURCES-MIB storage, the informant agent's disks) and Debian's
// smbd with a private configuration on a loopback port.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "clients/wbem_fake.h"
#include "config/quirks.h"
#include "monitors/drive_space.h"
#include "monitors/probe_support.h"
#include "monitors/resource_wmi.h"
#include "platform/smb_share.h"
#include "drive_space_util.h"
#include "probe_test_util.h"
#include "snmp_peers.h"

namespace {

using kx_probe_test::entries;
using kx_probe_test::settings;
using kx_resource_test::record;

using namespace kx_drive_test;

// ---- Handles, thresholds, dispatch ------------------------------------------------------------

TEST(DriveSpaceHandle, DriveLettersBecomeTheLetterAndOtherNamesStayWhole) {
  const std::pair<const char*, const char*> rows[] = {
      {"C:", "C"},           {"c:\\", "c"},          {"C:\\ Data", "C"},    {"D:\\ Label  Serial Number 1f", "D"},
      {"C:\\Folder", "C:\\Folder"}, {"C:Data", "C:Data"}, {"/", "/"},        {"/srv/data", "/srv/data"},
      {"1:", "1:"},          {"", ""},               {"Physical memory", "Physical memory"},
  };
  for (const auto& [name, handle] : rows) EXPECT_EQ(canonical_drive_handle(name), handle) << name;
}

TEST(DriveSpaceThreshold, TheMinimumIsReadInItsUnitAndEqualPasses) {
  struct row {
    const char* metric;  // null: missing
    const char* avgmin;
    bool range_check;
    double free_mb, percent;
    std::string want;
  };
  const row rows[] = {
      {"mb", "500", true, 500, 1, "{0,1} {2,7} {11,500} {19,1}"},
      {"MB", "500", true, 499.99, 99, "{0,0} {1,224} {2,7} {11,499} {19,99}"},
      {"%", "10", true, 5000, 10, "{0,1} {2,7} {11,5000} {19,10}"},
      {"%", "10.5abc", true, 5000, 10.49, "{0,0} {1,224} {2,7} {11,5000} {19,10}"},
      {nullptr, "10", true, 1, 9.99, "{0,0} {1,224} {2,7} {11,1} {19,9}"},
      {"percent", "x", true, 0, 0, "{0,1} {2,7} {11,0} {19,0}"},  // no number: a minimum of 0
      {"mb", "50000", true, 50000, 1, "{0,1} {2,7} {11,50000} {19,1}"},
      {"mb", "-1", true, 0, 0, "{0,0} {1,101}"},
      {"%", "101", true, 0, 0, "{0,0} {1,101}"},
      {"%", "-0.5", true, 0, 0, "{0,0} {1,101}"},
      {"%", "101", false, 100, 100, "{0,0} {1,224} {2,7} {11,100} {19,100}"},  // wmi: no range
      {"%", nullptr, false, 0, 0, "{0,0} {1,101}"},
  };
  for (const row& c : rows) {
    auto s = settings({});
    if (c.metric) xml_set_value_at_path(s.get(), "nv/thold/metric", c.metric);
    if (c.avgmin) xml_set_value_at_path(s.get(), "nv/thold/avgmin", c.avgmin);
    monitor_result_buffer r;
    mon_drive_minimum m;
    const int32_t rc = mon_drivespace_minimum(s.get(), c.range_check, m);
    if (rc != 0)
      mon_result_fail(r, rc);
    else
      mon_drivespace_judge(r, m, 7, c.free_mb, c.percent);
    EXPECT_EQ(entries(r, true), c.want) << (c.metric ? c.metric : "-") << " " << (c.avgmin ? c.avgmin : "-");
  }
}

TEST(DriveSpaceProbe, RefusedSettingsWriteExactlyTheirCode) {
  fast_schedule fast;
  struct row {
    std::vector<std::pair<const char*, std::string>> values;
    std::string want;
  };
  const row rows[] = {
      {{}, "{0,0} {1,101}"},
      {{{"nv/tactic", ""}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "local"}, {"nv/thold/avgmin", "1"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "local"}, {"nv/instance/handle", "/"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "local"}, {"nv/instance/handle", "/"}, {"nv/thold/avgmin", "101"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "snmp_hostresources"}, {"nv/instance/handle", "/"}, {"nv/thold/avgmin", "1"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "snmp_informant"}, {"nv/addr", "127.0.0.1"}, {"nv/thold/avgmin", "1"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "SNMP_INFORMANT"}, {"nv/addr", "127.0.0.1"}, {"nv/instance/handle", "C"},
        {"nv/thold/avgmin", "1"}, {"nv/snmpver", "2c"}},
       "{0,0} {1,0}"},
      {{{"nv/tactic", "snmp_hostresources"}, {"nv/addr", "no-such-host.invalid"}, {"nv/instance/handle", "C"},
        {"nv/thold/avgmin", "1"}},
       "{0,0} {1,103}"},
      // The socket comes before the version: the unknown host wins.
      {{{"nv/tactic", "snmp_informant"}, {"nv/addr", "no-such-host.invalid"}, {"nv/instance/handle", "C"},
        {"nv/thold/avgmin", "1"}, {"nv/snmpver", "3"}},
       "{0,0} {1,103}"},
      {{{"nv/tactic", "snmp_informant"}, {"nv/addr", "127.0.0.1"}, {"nv/instance/handle", "C"},
        {"nv/thold/avgmin", "1"}, {"nv/snmpver", "3"}},
       "{0,0} {1,341}"},
      {{{"nv/tactic", "rpc"}, {"nv/instance/handle", "C$"}, {"nv/thold/avgmin", "1"}}, "{0,0} {1,101}"},
      {{{"nv/tactic", "rpc"}, {"nv/target", "srv"}, {"nv/instance/handle", "C$"}, {"nv/thold/avgmin", "-3"}},
       "{0,0} {1,101}"},
      {{{"nv/tactic", "wmi"}, {"nv/target", "srv"}, {"nv/thold/avgmin", "1"}}, "{0,0} {1,101}"},
      // No WMI here; the layer's own answer stands and no runner is started for it.
      {{{"nv/tactic", "wmi"}, {"nv/target", "srv"}, {"nv/instance/handle", "C:"}, {"nv/thold/avgmin", "500"}},
       "{0,0} {1,105} {9,2147746132}"},
  };
  for (const row& c : rows) {
    xml_ptr s(xml_new());
    std::string text;
    for (auto& [path, value] : c.values) {
      xml_set_value_at_path(s.get(), path, value.c_str());
      text += std::string(path) + "=" + value + " ";
    }
    EXPECT_EQ(entries(probe(std::move(s))), c.want) << text;
  }
  xml_ptr none;
  monitor_result_buffer r = kx_probe_test::stale_buffer();
  mon_drivespace_probe(none, 5, r);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");
}

TEST(DriveSpaceWmi, NoBudgetFailsWithoutConnecting) {
  kx_test::wbem_fake_state wmi;
  kx_test::wbem_fake_install install(wmi);
  auto s = [] {
    return settings({{"nv/tactic", "wmi"}, {"nv/target", "srv"}, {"nv/instance/handle", "it's"},
                     {"nv/thold/avgmin", "5"}});
  };
  EXPECT_EQ(entries(probe(s(), 0)), "{0,0} {1,104}");
  EXPECT_EQ(wmi.connects, 0);
  EXPECT_EQ(entries(probe(s(), 5)), "{0,0} {1,118}");  // connected; the server has no such drive
  EXPECT_EQ(wmi.connects, 1);
}

TEST(DriveSpaceLister, CandidatesComeBackByWeight) {
  auto s = settings({{"nv/target", "127.0.0.1"}});
  platform::smb_set_port(kx_test::free_port());  // no SMB server there
  xml_ptr list(xml_new());
  for (const char* t : {"wmi", "snmp_informnat", "local", "rpc"}) xml_set_value(xml_add_new_child(list.get(), "c"), "tactic", t);
  xml_set_value(xml_add_new_child(list.get(), "c"), "note", "no tactic");
  mon_drivespace_enum_instances(s.get(), 5, list.get());
  std::string order;
  xml_iter it{list.get()};
  const char* name;
  xml_obj* c;
  xml_value* v;
  while (xml_iter_next(it, &name, &c, &v))
    if (c) order += std::string(xml_get_text(c, "tactic", "-")) + ":" + xml_get_text(c, "weight", "-") + " ";
  platform::smb_set_port(0);
  EXPECT_EQ(order, "-:- local:0 rpc:13 wmi:14 snmp_informnat:15 ");
}

// ---- local -----------------------------------------------------------------------------------

struct mount_row {
  std::string point, type;
};

std::vector<mount_row> mountinfo() {
  std::vector<mount_row> out;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string a, b, c, d, point, w;
    f >> a >> b >> c >> d >> point;
    while (f >> w && w != "-") {
    }
    std::string type;
    f >> type;
    out.push_back({point, type});
  }
  return out;
}

// Total free bytes and total bytes of a path, as Python reads them.
std::pair<double, double> python_statvfs(const std::string& path) {
  const std::string out = kx_test::run_capture(
      {"/usr/bin/python3", "-c", "import os,sys; s=os.statvfs(sys.argv[1]); print(s.f_bfree*s.f_frsize, s.f_blocks*s.f_frsize)",
       path});
  std::istringstream in(out);
  double free = -1, total = -1;
  in >> free >> total;
  return {free, total};
}

TEST(DriveSpaceLocal, ListsFixedDiskMountsOnceAndNoKernelOrMemoryFileSystems) {
  xml_ptr list = listing(settings({}), "local", "/");
  EXPECT_EQ(candidate_state(list.get()), "0:-:-");
  const std::vector<mount_row> mounts = mountinfo();
  std::set<std::string> seen;
  bool root = false;
  for (const std::string& line : instances(list.get())) {
    const std::string handle = line.substr(line.find(':') + 1, line.find('=') - line.find(':') - 1);
    EXPECT_TRUE(seen.insert(handle).second) << "twice: " << handle;
    EXPECT_NE(line.find(" type=Fixed Disk"), std::string::npos) << line;
    EXPECT_NE(handle.rfind("/proc", 0), 0u) << line;
    EXPECT_NE(handle.rfind("/sys", 0), 0u) << line;
    for (const mount_row& m : mounts)
      if (m.point == handle && handle != "/") {
        EXPECT_TRUE(m.type != "tmpfs" && m.type != "cgroup" && m.type != "cgroup2" && m.type != "proc") << line;
      }
    if (handle == "/") {
      root = true;
      EXPECT_NE(line.find(" selected=true"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(root);
}

TEST(DriveSpaceLocal, RootGivesTheTotalFreeBytesOfStatvfs) {
  // Other programs write to the disk meanwhile: a reading counts when the disk held still around it.
  bool within = false;
  for (int attempt = 0; attempt < 5 && !within; ++attempt) {
    const auto before = python_statvfs("/");
    monitor_result_buffer r =
        probe(settings({{"nv/tactic", "local"}, {"nv/instance/handle", "/"}, {"nv/thold/avgmin", "0"}}));
    const auto after = python_statvfs("/");
    ASSERT_GT(before.second, 0);
    ASSERT_EQ(r.count, 4u) << entries(r);
    EXPECT_EQ(metric(r, 0), 1.0);
    const double lo = std::min(before.first, after.first), hi = std::max(before.first, after.first);
    within = metric(r, 11) >= lo / 1048576.0 - 1e-6 && metric(r, 11) <= hi / 1048576.0 + 1e-6 &&
             metric(r, 19) >= lo / before.second * 100.0 - 1e-9 && metric(r, 19) <= hi / before.second * 100.0 + 1e-9;
  }
  EXPECT_TRUE(within);

  // Above what is free: 224 with the measured values; a folder path is measured like its drive.
  monitor_result_buffer full = probe(
      settings({{"nv/tactic", "LOCAL"}, {"nv/instance/handle", "/usr/share"}, {"nv/thold/avgmin", "100"}}));
  EXPECT_EQ(metric(full, 1), 224.0) << entries(full);
  EXPECT_EQ(full.count, 5u);
}

TEST(DriveSpaceLocal, PathsThatAreNoDriveHereGive111) {
  for (const char* handle : {"/no/such", "C:\\", "\\\\srv\\share"})
    EXPECT_EQ(entries(probe(settings({{"nv/tactic", "local"}, {"nv/instance/handle", handle}, {"nv/thold/avgmin", "1"}}))),
              "{0,0} {1,111}")
        << handle;
}

TEST(DriveSpaceLocal, ListInstancesWithoutTacticListsLocalDrives) {
  xml_ptr out;
  mon_drivespace_list_instances(settings({{"nv/instance/handle", "/"}}).get(), 5, out);
  ASSERT_TRUE(out);
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/tactic", ""), "local");
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/weight", ""), "0");
  EXPECT_NE(xml_find_child(xml_find_child(xml_find_child(out.get(), "set"), "u0"), "instances"), nullptr);
}

}  // namespace
