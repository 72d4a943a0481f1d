// The drive space monitor's SNMP and share tactics against real peers: Debian's snmpd
// (HOST-RESOURCES-MIB of this machine), snmpsim devices with exact records, and Debian's smbd with
// a private smb.conf on a loopback port.
#include <poll.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "config/quirks.h"
#include "monitors/drive_space.h"
#include "monitors/os_error_retry.h"
#include "monitors/probe_support.h"
#include "platform/smb_share.h"
#include "drive_space_util.h"
#include "probe_test_util.h"
#include "snmp_peers.h"

// libsmbclient 4.17 loses the copy of its log file name each new client context makes
// (debug_set_logfile, 116 bytes a call). The fast unwinder stops inside libtalloc, which only the
// Samba libraries use here, so the suppression names that library.
extern "C" const char* __lsan_default_suppressions() { return "leak:debug_set_logfile\nleak:libtalloc.so\n"; }

namespace {

using kx_probe_test::entries;
using kx_probe_test::settings;
using kx_resource_test::record;

using namespace kx_drive_test;

// ---- snmpd ------------------------------------------------------------------------------------

class DriveSpaceSnmpd : public kx_resource_test::snmpd_fixture {};

TEST_F(DriveSpaceSnmpd, HostResourcesShowsRootWithSnmpgetsFiguresAndNoRam) {
  start_snmpd();
  fast_schedule fast;
  // The row whose description is "/", as snmpwalk shows it.
  std::string index;
  const std::string descr = ".1.3.6.1.2.1.25.2.3.1.3";
  for (const std::string& line : tool("snmpwalk", {descr}))
    if (line.size() > descr.size() + 2 && line.compare(line.size() - 4, 4, " \"/\"") == 0)
      index = line.substr(descr.size(), line.find(' ') - descr.size());
  ASSERT_FALSE(index.empty()) << "no storage row for /";
  auto reading = [&](double& mb, double& pc) {
    auto v = tool("snmpget", {"1.3.6.1.2.1.25.2.3.1.4" + index, "1.3.6.1.2.1.25.2.3.1.5" + index,
                              "1.3.6.1.2.1.25.2.3.1.6" + index});
    ASSERT_EQ(v.size(), 3u);
    auto num = [](const std::string& l) { return std::stod(l.substr(l.rfind(' ') + 1)); };
    const double units = num(v[0]), size = num(v[1]), used = num(v[2]);
    mb = (size - used) * units / 1048576.0;
    pc = (size - used) / size * 100.0;
  };
  // Other programs write to the disk meanwhile: a round counts when the disk held still around it.
  bool within = false, root = false;
  for (int attempt = 0; attempt < 5 && !within; ++attempt) {
    double mb0, pc0, mb1, pc1;
    reading(mb0, pc0);
    monitor_result_buffer r = probe(settings({{"nv/tactic", "snmp_hostresources"},
                                              {"nv/addr", "127.0.0.1"},
                                              {"nv/port", std::to_string(port())},
                                              {"nv/snmpver", "2"},
                                              {"nv/instance/handle", "/"},
                                              {"nv/thold/avgmin", "0"}}));
    auto s = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(port())}});
    xml_ptr list = listing(s, "snmp_hostresources", "/");
    reading(mb1, pc1);
    ASSERT_EQ(r.count, 4u) << entries(r);
    ASSERT_EQ(candidate_state(list.get()), "1:-:-");
    within = metric(r, 11) >= std::min(mb0, mb1) - 1e-6 && metric(r, 11) <= std::max(mb0, mb1) + 1e-6 &&
             metric(r, 19) >= std::min(pc0, pc1) - 1e-9 && metric(r, 19) <= std::max(pc0, pc1) + 1e-9;
    root = false;
    for (const std::string& line : instances(list.get())) {
      EXPECT_EQ(line.find("memory"), std::string::npos) << line;  // "Physical memory", "Virtual memory"
      if (line.find(":/=/ ") == std::string::npos) continue;
      root = true;
      EXPECT_NE(line.find("selected=true"), std::string::npos) << line;
      std::istringstream in(line.substr(line.find(' ') + 1));
      double free = -1, perc = -1;
      in >> free >> perc;
      within = within && free >= std::min(mb0, mb1) - 0.006 && free <= std::max(mb0, mb1) + 0.006 &&
               perc >= std::min(pc0, pc1) - 0.006 && perc <= std::max(pc0, pc1) + 0.006;
    }
    EXPECT_TRUE(root);
  }
  EXPECT_TRUE(within);
}

// ---- snmpsim ----------------------------------------------------------------------------------

class DriveSpaceSnmpsim : public kx_resource_test::snmpsim_fixture {
 protected:
  xml_ptr device(const char* community, std::initializer_list<std::pair<const char*, std::string>> more = {}) {
    auto s = settings({{"nv/addr", "127.0.0.1"},
                       {"nv/port", std::to_string(port())},
                       {"nv/snmpver", "2"},
                       {"nv/community", community},
                       {"nv/thold/avgmin", "0"}});
    for (auto& [path, value] : more) xml_set_value_at_path(s.get(), path, value.c_str());
    return s;
  }
};

const char* const k_inf = "1.3.6.1.4.1.9600.1.1.1.1";
const char* const k_hr = "1.3.6.1.2.1.25.2.3.1";

std::vector<record> informant_disks() {
  auto row = [](int i, const char* name, int free_mb, int percent) {
    const std::string n = std::to_string(i);
    return std::vector<record>{{std::string(k_inf) + ".1." + n, 4, name},
                               {std::string(k_inf) + ".20." + n, 66, std::to_string(free_mb)},
                               {std::string(k_inf) + ".5." + n, 66, std::to_string(percent)}};
  };
  std::vector<record> out;
  for (auto r : {row(1, "C:\\ Data", 2048, 40), row(2, "_Total", 9000, 50), row(3, "E:\\Folder", 10, 3),
                 row(4, "_total", 77, 7), row(5, "d:", 100, 100)})
    out.insert(out.end(), r.begin(), r.end());
  return out;
}

// A 3 TB drive of 1024-byte units sent as negative INTEGERs, a RAM row named like a drive, and a
// network disk.
std::vector<record> storage_table() {
  auto row = [](int i, const char* type, const char* descr, long units, long size, long used) {
    const std::string n = std::to_string(i);
    return std::vector<record>{{std::string(k_hr) + ".2." + n, 6, type},
                               {std::string(k_hr) + ".3." + n, 4, descr},
                               {std::string(k_hr) + ".4." + n, 2, std::to_string(units)},
                               {std::string(k_hr) + ".5." + n, 2, std::to_string(size)},
                               {std::string(k_hr) + ".6." + n, 2, std::to_string(used)}};
  };
  std::vector<record> out;
  // 3221225472 units of 1 KiB, 2684354560 used: 512 GiB free.
  for (auto r : {row(1, "1.3.6.1.2.1.25.2.1.2", "C:", 1024, 4000, 1000),
                 row(2, "1.3.6.1.2.1.25.2.1.4", "C:\\ Label:System  Serial Number 1f2e", 1024, -1073741824, -1610612736),
                 row(3, "1.3.6.1.2.1.25.2.1.10", "\\\\srv\\share", 4096, 1000, 250),
                 row(4, "1.3.6.1.2.1.25.2.1.3", "Virtual memory", 65536, 100, 1)})
    out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST_F(DriveSpaceSnmpsim, InformantMatchesDriveLettersIgnoringCaseAndLeavesOutTotal) {
  start_devices({{"inf", informant_disks()}});
  fast_schedule fast;
  struct row {
    const char* handle;
    std::string want;
  };
  const row rows[] = {
      {"c", "{0,1} {2,t} {11,2048} {19,40}"},
      {"E:\\FOLDER", "{0,1} {2,t} {11,10} {19,3}"},
      {"E", "{0,0} {1,111}"},
      // The probe skips exactly "_Total", so either spelling finds "_total", never "_Total".
      {"_Total", "{0,1} {2,t} {11,77} {19,7}"},
      {"_TOTAL", "{0,1} {2,t} {11,77} {19,7}"},
      {"D", "{0,1} {2,t} {11,100} {19,100}"},
  };
  for (const row& c : rows)
    EXPECT_EQ(entries(probe(device("inf", {{"nv/tactic", "snmp_informant"}, {"nv/instance/handle", c.handle}}))), c.want)
        << c.handle;
  EXPECT_EQ(entries(probe(device("inf", {{"nv/tactic", "snmp_informant"}, {"nv/instance/handle", "C"},
                                         {"nv/thold/metric", "MB"}, {"nv/thold/avgmin", "2048.01"}}))),
            "{0,0} {1,224} {2,t} {11,2048} {19,40}");

  xml_ptr list = listing(device("inf"), "snmp_informant", "C");
  EXPECT_EQ(candidate_state(list.get()), "2:-:-");
  const std::vector<std::string> want = {"u1:C=C:\\ Data 2048.00 40.00 selected=true", "u5:d=d: 100.00 100.00",
                                         "u3:E:\\Folder=E:\\Folder 10.00 3.00"};
  EXPECT_EQ(instances(list.get()), want);
}

TEST_F(DriveSpaceSnmpsim, HostResourcesReadsNegativeSizesUnsignedAndNeverRam) {
  start_devices({{"hr", storage_table()}});
  fast_schedule fast;
  monitor_result_buffer r = probe(device("hr", {{"nv/tactic", "snmp_hostresources"}, {"nv/instance/handle", "c"}}));
  ASSERT_EQ(r.count, 4u) << entries(r);
  EXPECT_DOUBLE_EQ(metric(r, 11), 524288.0);
  EXPECT_DOUBLE_EQ(metric(r, 19), 100.0 / 6.0);
  EXPECT_EQ(entries(probe(device("hr", {{"nv/tactic", "snmp_hostresources"}, {"nv/instance/handle", "Virtual memory"}}))),
            "{0,0} {1,183}");
  EXPECT_EQ(entries(probe(device("hr", {{"nv/tactic", "snmp_hostresources"}, {"nv/instance/handle", "\\\\SRV\\share"},
                                        {"nv/thold/avgmin", "75"}}))),
            "{0,1} {2,t} {11,2} {19,75}");

  xml_ptr list = listing(device("hr"), "snmp_hostresources");
  EXPECT_EQ(candidate_state(list.get()), "1:-:-");
  // Sorted by description, ignoring case: '\\' comes before 'c'.
  const std::vector<std::string> want = {"u3:\\\\srv\\share=\\\\srv\\share 2.93 75.00",
                                         "u2:C=C:\\ Label:System  Serial Number 1f2e 524288.00 16.67"};
  EXPECT_EQ(instances(list.get()), want);
}

TEST_F(DriveSpaceSnmpsim, AnEmptyTableIsNotFoundForProbesAndEmptyForListings) {
  start_devices({{"none", {{"1.3.6.1.2.1.1.1.0", 4, "no disks"}}}});
  fast_schedule fast;
  for (const char* tactic : {"snmp_informant", "snmp_hostresources"}) {
    EXPECT_EQ(entries(probe(device("none", {{"nv/tactic", tactic}, {"nv/instance/handle", "C"}}))), "{0,0} {1,183}")
        << tactic;
    EXPECT_EQ(candidate_state(listing(device("none"), tactic).get()).substr(0, 7), tactic[5] == 'i' ? "12:118:" : "11:118:");
  }
}

TEST_F(DriveSpaceSnmpsim, ThreeCandidatesComeBackInformantWmiMisspelled) {
  start_devices({{"inf", informant_disks()}});
  fast_schedule fast;
  xml_ptr s = device("inf", {{"nv/target", "srv"}});
  xml_ptr list(xml_new());
  for (const char* t : {"wmi", "snmp_informant", "snmp_infromant"}) xml_set_value(xml_add_new_child(list.get(), "c"), "tactic", t);
  mon_drivespace_enum_instances(s.get(), 5, list.get());
  std::string order;
  xml_iter it{list.get()};
  const char* name;
  xml_obj* c;
  xml_value* v;
  while (xml_iter_next(it, &name, &c, &v))
    if (c) order += std::string(xml_get_text(c, "tactic", "-")) + ":" + xml_get_text(c, "weight", "-") + " ";
  EXPECT_EQ(order, "snmp_informant:2 wmi:14 snmp_infromant:15 ");
}

// ---- smbd -------------------------------------------------------------------------------------

constexpr uint64_t k_owner_key = 0x5EB5EB;
constexpr int64_t k_login = 4711, k_wrong_login = 4712, k_process_only = 4713;
constexpr const char* k_password = "Sh4re-secret";

int resolve_owner(uint64_t, uint64_t* key) {
  *key = k_owner_key;
  return 0;
}

// Free bytes of a folder as Python reads them: available to the caller, and in total.
std::pair<double, double> python_free(const std::string& path) {
  const std::string out = kx_test::run_capture(
      {"/usr/bin/python3", "-c", "import os,sys; s=os.statvfs(sys.argv[1]); print(s.f_bavail*s.f_frsize, s.f_bfree*s.f_frsize)",
       path});
  std::istringstream in(out);
  double avail = -1, free = -1;
  in >> avail >> free;
  return {avail, free};
}

// Whether the megabytes a share reports are the folder's free space: other programs write to the
// same disk meanwhile, so 2% around what Python read; a wrong block size is off by a factor.
bool near_share_free(double mb, std::pair<double, double> before, std::pair<double, double> after) {
  const double lo = std::min(before.first, after.first) / 1048576.0, hi = std::max(before.second, after.second) / 1048576.0;
  return mb >= lo * 0.98 && mb <= hi * 1.02;
}

// smbd serving a guest share, a drive's administrative share, ADMIN$, a share for root alone and a
// printer, with root's SMB password in its own password database.
class DriveSpaceSmbd : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("smbd") || !kx_test::have_program("smbpasswd"))
      GTEST_SKIP() << "samba not installed (scripts/setup.sh)";
    const std::string d = dir();
    for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "log", "public", "c", "admin",
                            "secret", "spool"})
      std::filesystem::create_directories(d + "/" + sub);
    ::chmod(d.c_str(), 0755);
    ::chmod((d + "/spool").c_str(), 01777);
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
      const uint16_t port = kx_test::free_port();
      std::string conf = "[global]\n  workgroup = KXTEST\n  netbios name = KXTEST\n  server role = standalone server\n";
      conf += "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n  disable netbios = yes\n";
      conf += "  smb ports = " + std::to_string(port) + "\n";
      for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc"})
        conf += std::string("  ") + (std::string(sub) == "private" ? "private dir" : std::string(sub) == "ncalrpc" ? "ncalrpc dir" : std::string(sub) + " directory") +
                " = " + d + "/" + sub + "\n";
      conf += "  log file = " + d + "/log/log.%m\n  passdb backend = tdbsam:" + d + "/private/passdb.tdb\n";
      conf += "  map to guest = Bad User\n  guest account = nobody\n  load printers = no\n  printing = bsd\n";
      conf += "  printcap name = /dev/null\n  disable spoolss = yes\n";
      auto share = [&](const char* name, const char* sub, const char* comment, const char* extra) {
        conf += std::string("[") + name + "]\n  path = " + d + "/" + sub + "\n  comment = " + comment + "\n" + extra;
      };
      share("public", "public", "Open share", "  guest ok = yes\n");
      share("C$", "c", "Default share", "  guest ok = yes\n");
      share("ADMIN$", "admin", "Remote Admin", "  guest ok = yes\n");
      share("secret", "secret", "Needs a login", "  valid users = root\n");
      share("laser", "spool", "A printer", "  printable = yes\n  guest ok = yes\n");
      conf_ = write_file("smb.conf", conf);
      int st = -1;
      kx_test::run_capture({"sh", "-c", std::string("printf '%s\\n%s\\n' '") + k_password + "' '" + k_password +
                                            "' | smbpasswd -c " + conf_ + " -s -a root"},
                           &st);
      ASSERT_EQ(st, 0) << "smbpasswd";
      if (start({"smbd", "--foreground", "--no-process-group", "--debug-stdout", "-s", conf_},
                [port] { return kx_test::tcp_answers(port); }, 20000))
        port_ = port;
    }
    ASSERT_NE(port_, 0) << log();
    platform::smb_set_port(port_);
    credentials();
  }

  void TearDown() override {
    platform::smb_set_port(0);
    quirks_reset_for_tests();
    if (stored_) {  // the store before may have been none
      credstore_set_current(std::move(previous_));
      cred_access_set_owner_resolver(nullptr);
      stored_ = false;
    }
    daemon_fixture::TearDown();
    // smbd starts samba-dcerpcd on demand in a session of its own, which smbd's end leaves running.
    if (!conf_.empty()) kx_test::run_capture({"pkill", "-f", "--", "--configfile=" + conf_}, nullptr);
  }

  xml_ptr share(const char* handle, int64_t credential = 0) {
    auto s = settings({{"nv/tactic", "rpc"}, {"nv/target", "127.0.0.1"}, {"nv/instance/handle", handle},
                       {"nv/thold/avgmin", "0"}});
    if (credential) xml_set_value_at_path(s.get(), "nv/cred/monitoring", std::to_string(credential).c_str());
    return s;
  }

  uint16_t port_ = 0;

 private:
  void credentials() {
    cred_access_set_owner_resolver(resolve_owner);
    auto store = std::make_unique<credstore>();
    auto add = [&](int64_t id, uint64_t kinds, const char* password) {
      credstore_entry* e = nullptr;
      ASSERT_EQ(credstore_add(store.get(), &e, uint64_t(id), 77, kinds), 0);
      credstore_set_secret(e, 0, "root", 4, k_owner_key, nullptr);
      credstore_set_secret(e, 1, password, uint32_t(std::strlen(password)), k_owner_key, nullptr);
    };
    add(k_login, 4, k_password);
    add(k_wrong_login, 4, "not-the-password");
    add(k_process_only, 8, k_password);
    previous_ = credstore_set_current(std::move(store));
    stored_ = true;
  }

  std::string conf_;
  std::unique_ptr<credstore> previous_;
  bool stored_ = false;
};

TEST_F(DriveSpaceSmbd, ListsDiskSharesWithRemarksInTheServersOrder) {
  const auto before = python_free(dir() + "/public");
  xml_ptr anonymous = listing(settings({{"nv/target", "127.0.0.1"}}), "rpc", "c$");
  xml_ptr logged_on = listing(settings({{"nv/target", "127.0.0.1"}, {"nv/cred/monitoring", std::to_string(k_login)}}), "rpc");
  const auto after = python_free(dir() + "/public");
  EXPECT_EQ(candidate_state(anonymous.get()), "3:-:-");
  // Without a login the share for root cannot be measured and is left out.
  std::vector<std::string> names;
  for (const std::string& line : instances(anonymous.get())) {
    names.push_back(line.substr(0, line.find('=')) + line.substr(line.find(" type=")));
    std::istringstream in(line.substr(line.find(' ') + 1));
    double free = -1;
    in >> free;
    EXPECT_TRUE(near_share_free(free, before, after)) << line;
  }
  const std::vector<std::string> want = {"u1:public type=disk remark=Open share",
                                         "u2:C$ type=special remark=Default share selected=true"};
  EXPECT_EQ(names, want);
  std::vector<std::string> with_login;
  for (const std::string& line : instances(logged_on.get())) with_login.push_back(line.substr(0, line.find('=')));
  const std::vector<std::string> want_login = {"u1:public", "u2:C$", "u4:secret"};
  EXPECT_EQ(with_login, want_login);
}

TEST_F(DriveSpaceSmbd, AShareThatNeedsALoginPassesWithTheStoredCredentialOnly) {
  const auto before = python_free(dir() + "/secret");
  monitor_result_buffer r = probe(share("secret", k_login));
  const auto after = python_free(dir() + "/secret");
  ASSERT_EQ(r.count, 4u) << entries(r);
  EXPECT_EQ(metric(r, 0), 1.0);
  EXPECT_TRUE(near_share_free(metric(r, 11), before, after)) << metric(r, 11);
  EXPECT_EQ(impersonation_current(), nullptr);  // the probe ended its impersonation

  EXPECT_EQ(entries(probe(share("secret"))), "{0,0} {1,107} {9,5}");
  EXPECT_EQ(entries(probe(share("secret", k_wrong_login))).substr(0, 13), "{0,0} {1,107}");
  EXPECT_EQ(entries(probe(share("secret", k_process_only))), "{0,0} {1,154}");
  EXPECT_EQ(entries(probe(share("secret", 999))), "{0,0} {1,145}");
  EXPECT_EQ(entries(probe(share("public"))).substr(0, 11), "{0,1} {2,t}");
}

TEST_F(DriveSpaceSmbd, UnknownShareAndSilentHostFailWith102AndTheirError) {
  EXPECT_EQ(entries(probe(share("nosuch"))), "{0,0} {1,102} {9,67}");
  platform::smb_set_port(kx_test::free_port());
  EXPECT_EQ(entries(probe(share("public"))), "{0,0} {1,102} {9,53}");
  xml_ptr list = listing(settings({{"nv/target", "127.0.0.1"}}), "rpc");
  EXPECT_EQ(candidate_state(list.get()).substr(0, 7), "13:102:");
}

void set_quirk(quirk_index i, int64_t v) {
  quirk(i).value.store(v);
  quirk(i).set.store(true, std::memory_order_release);
}

TEST_F(DriveSpaceSmbd, ListedErrorsRepeatWithGrowingPausesOthersRunOnce) {
  set_quirk(QUIRK_DRIVESPACE_RETRIES_COUNT, 3);
  set_quirk(QUIRK_DRIVESPACE_RETRIES_OSERRORS, 53 | (64 << 16));
  // A wait other than the default 1000 ms, so the pauses show the modifier was read.
  set_quirk(QUIRK_DRIVESPACE_RETRIES_WAIT, 1500);
  // Each pause is slept for real; the hook only notes its length.
  std::vector<uint32_t> pauses;
  mon_set_retry_sleep([&](uint32_t ms) {
    pauses.push_back(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  });
  struct unhook {
    ~unhook() { mon_set_retry_sleep(nullptr); }
  } unhook_after;
  // A host that takes the connection and closes it at once: error 53 every time.
  uint16_t port = 0;
  const int listener = kx_probe_test::listen_loopback(port);
  ASSERT_GE(listener, 0);
  std::atomic<int> connections{0};
  std::atomic<bool> stop{false};
  std::thread closer([&] {
    while (!stop) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) continue;
      ++connections;
      ::close(c);
    }
  });
  platform::smb_set_port(port);
  const auto t0 = std::chrono::steady_clock::now();
  monitor_result_buffer r = probe(share("public"));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  stop = true;
  closer.join();
  ::close(listener);
  EXPECT_EQ(entries(r), "{0,0} {1,102} {9,53}");
  EXPECT_EQ(connections.load(), 4);
  EXPECT_EQ(pauses.size(), 3u);
  for (size_t k = 0; k < pauses.size(); ++k) {  // pauses of 0, 1500 and 3000 ms ...
    EXPECT_GE(pauses[k], k * 1500) << k;
    EXPECT_LT(pauses[k], k * 1500 + 1000) << k;  // ... each plus less than a second
  }
  EXPECT_GE(ms, 4500);
  EXPECT_LT(ms, 4500 + 60000);  // the pauses' own time; the bound only against one without end

  platform::smb_set_port(port_);
  EXPECT_EQ(entries(probe(share("secret"))), "{0,0} {1,107} {9,5}");
  EXPECT_EQ(pauses.size(), 3u) << "a refusal is not retried";
}

TEST(DriveSpaceRetryRule, ModifiersAreClampedAsDesigned) {
  struct row {
    int64_t count, wait, stepping;
    bool drives;  // the drive space modifiers, else the services ones
    int32_t want_count;
    uint32_t want_wait;
    bool want_stepping;
  };
  const row rows[] = {
      {3, 500, -1, true, 3, 1000, false}, {40, 100000, 7, true, 15, 60000, true},
      {40, 2000, 0, false, 15, 2000, false}, {0, 1000, 1, true, 0, 1000, true}, {-2, 1500, 1, false, 0, 1500, true},
  };
  for (const row& c : rows) {
    quirks_reset_for_tests();
    set_quirk(c.drives ? QUIRK_DRIVESPACE_RETRIES_COUNT : QUIRK_SERVICES_RETRIES_COUNT, c.count);
    set_quirk(c.drives ? QUIRK_DRIVESPACE_RETRIES_WAIT : QUIRK_SERVICES_RETRIES_WAIT, c.wait);
    set_quirk(c.drives ? QUIRK_DRIVESPACE_RETRIES_STEPPING : QUIRK_SERVICES_RETRIES_STEPPING, c.stepping);
    const mon_retry_rule p =
        mon_retry_rule_of(c.drives ? QUIRK_DRIVESPACE_RETRIES_COUNT : QUIRK_SERVICES_RETRIES_COUNT);
    EXPECT_EQ(p.repetitions, c.want_count) << c.count;
    EXPECT_EQ(p.wait_ms, c.want_wait) << c.wait;
    EXPECT_EQ(p.stepping, c.want_stepping) << c.stepping;
  }
  quirks_reset_for_tests();
  const mon_retry_rule unset = mon_retry_rule_of(QUIRK_DRIVESPACE_RETRIES_COUNT);
  EXPECT_EQ(unset.repetitions, 0);
  EXPECT_EQ(unset.wait_ms, 1000u);
  EXPECT_TRUE(unset.stepping);
}

}  // namespace
