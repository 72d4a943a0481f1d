#include "platform/errors.h"
#include "platform/layer_root.h"
#include "platform/services.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using kx_test::temp_folder;

namespace {

// The bound only ends a test whose event never comes: a sanitized service beside a loaded machine's
// builds can take many seconds to report running.
bool wait_for(const std::function<bool()>& pred, int ms = 60000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

int count_lines(const std::string& path) {
  std::ifstream f(path);
  int n = 0;
  std::string l;
  while (std::getline(f, l)) ++n;
  return n;
}

class LocalServices : public ::testing::Test {
 protected:
  void SetUp() override {
    set_layer_root(root.path);
    mgr = open_local_service_manager(root.path + "/services");
  }
  // A test that failed half way still stops what it started, so no supervisor outlives it.
  void TearDown() override {
    std::vector<service_entry> all;
    if (!mgr || mgr->enumerate(all) != 0) return;
    for (const service_entry& e : all) {
      service_status st;
      if (e.status.state != SERVICE_STOPPED) mgr->control(e.name.c_str(), SERVICE_CONTROL_STOP, st);
    }
    for (const service_entry& e : all)
      wait_for([&] {
        service_status st;
        return mgr->query(e.name.c_str(), st) != 0 || st.state == SERVICE_STOPPED;
      });
  }
  service_config config(const char* mode) {
    service_config c;
    c.name = "KxTest";
    c.display_name = "Kestrix Test Service";
    c.argv = {kx_test::program_file("kx_test_service"), mode, root.path};
    c.start_type = SERVICE_AUTO_START;
    return c;
  }
  uint32_t state() {
    service_status st;
    EXPECT_EQ(mgr->query("KxTest", st), 0u);
    return st.state;
  }
  temp_folder root;
  std::unique_ptr<service_manager> mgr;
};

}  // namespace

TEST_F(LocalServices, CreateStartStopRemove) {
  ASSERT_EQ(mgr->create(config("run")), 0u);
  EXPECT_EQ(mgr->create(config("run")), ERROR_SERVICE_EXISTS);
  service_config back;
  ASSERT_EQ(mgr->query_config("kxtest", back), 0u);
  EXPECT_EQ(back.display_name, "Kestrix Test Service");
  EXPECT_EQ(back.argv.size(), 3u);
  EXPECT_EQ(back.start_type, uint32_t(SERVICE_AUTO_START));

  EXPECT_EQ(state(), uint32_t(SERVICE_STOPPED));
  service_status st;
  EXPECT_EQ(mgr->control("KxTest", SERVICE_CONTROL_STOP, st), ERROR_SERVICE_NOT_ACTIVE);
  ASSERT_EQ(mgr->start("KxTest"), 0u);
  EXPECT_EQ(mgr->start("KxTest"), ERROR_SERVICE_ALREADY_RUNNING);
  ASSERT_TRUE(wait_for([&] { return state() == SERVICE_RUNNING; }));
  ASSERT_EQ(mgr->query("KxTest", st), 0u);
  EXPECT_GT(st.pid, 0u);
  EXPECT_EQ(st.controls_accepted, uint32_t(SERVICE_ACCEPT_STOP));

  // Answered once the service took the control: stopping, or already gone.
  ASSERT_EQ(mgr->control("KxTest", SERVICE_CONTROL_STOP, st), 0u);
  EXPECT_TRUE(st.state == SERVICE_STOP_PENDING || st.state == SERVICE_STOPPED) << st.state;
  ASSERT_TRUE(wait_for([&] { return state() == SERVICE_STOPPED; }));
  EXPECT_EQ(count_lines(root.path + "/starts"), 1);  // a clean stop is not restarted

  ASSERT_EQ(mgr->remove("KxTest"), 0u);
  EXPECT_EQ(mgr->remove("KxTest"), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(mgr->query("KxTest", st), ERROR_SERVICE_DOES_NOT_EXIST);
}

// The supervisor that runs a started service keeps none of its starter's files: a pipe that a shell
// reads the starter's output through (`kxConfig setup | tee`) ends when the starter closes it,
// while the service runs on.
TEST_F(LocalServices, TheServiceKeepsNoneOfItsStartersFiles) {
  ASSERT_EQ(mgr->create(config("run")), 0u);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);  // inherited, as a shell's pipe is
  ASSERT_EQ(mgr->start("KxTest"), 0u);
  ::close(out[1]);
  ASSERT_TRUE(wait_for([&] { return state() == SERVICE_RUNNING; }));
  pollfd end{out[0], POLLIN, 0};
  const int ended = ::poll(&end, 1, 30000);  // the end of the pipe, or 0 when the supervisor holds it
  EXPECT_EQ(ended, 1);
  char c = 0;
  if (ended == 1) {
    EXPECT_EQ(::read(out[0], &c, 1), 0);
  }
  ::close(out[0]);
  service_status st;
  ASSERT_EQ(mgr->control("KxTest", SERVICE_CONTROL_STOP, st), 0u);
  ASSERT_TRUE(wait_for([&] { return state() == SERVICE_STOPPED; }));
}

TEST_F(LocalServices, FailureActionsRestartACrashedService) {
  ASSERT_EQ(mgr->create(config("crash")), 0u);
  ASSERT_EQ(mgr->set_failure_actions("KxTest", {{SC_ACTION_RESTART, 50}, {SC_ACTION_RESTART, 50}, {SC_ACTION_NONE, 0}}, 86400), 0u);
  ASSERT_EQ(mgr->start("KxTest"), 0u);
  // First run and two restarts; the third failure's action is none, so the service stays stopped.
  // Stopped, not stop pending, once its supervisor has ended: no restart can follow.
  ASSERT_TRUE(wait_for([&] { return count_lines(root.path + "/starts") >= 3 && state() == SERVICE_STOPPED; }));
  EXPECT_EQ(count_lines(root.path + "/starts"), 3);
  service_status st;
  ASSERT_EQ(mgr->query("KxTest", st), 0u);
  EXPECT_EQ(st.state, uint32_t(SERVICE_STOPPED));
  EXPECT_EQ(st.pid, 0u);
}

TEST_F(LocalServices, ListsEveryServiceByNameAndFindsOneByItsDisplayName) {
  std::vector<service_entry> all;
  ASSERT_EQ(mgr->enumerate(all), 0u);
  EXPECT_TRUE(all.empty());
  service_config a = config("run");
  a.name = "zeta";
  a.display_name = "A last one";
  ASSERT_EQ(mgr->create(a), 0u);
  ASSERT_EQ(mgr->create(config("run")), 0u);
  service_config b = config("run");
  b.name = "Alpha";
  b.display_name = "";
  ASSERT_EQ(mgr->create(b), 0u);
  ASSERT_EQ(mgr->start("KxTest"), 0u);
  ASSERT_TRUE(wait_for([&] { return state() == SERVICE_RUNNING; }));

  ASSERT_EQ(mgr->enumerate(all), 0u);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "Alpha");
  EXPECT_EQ(all[1].name, "KxTest");
  EXPECT_EQ(all[1].display_name, "Kestrix Test Service");
  EXPECT_EQ(all[1].status.state, uint32_t(SERVICE_RUNNING));
  EXPECT_EQ(all[2].name, "zeta");
  EXPECT_EQ(all[2].status.state, uint32_t(SERVICE_STOPPED));

  std::string key;
  EXPECT_EQ(mgr->key_name("KESTRIX test service", key), 0u);
  EXPECT_EQ(key, "KxTest");
  EXPECT_EQ(mgr->key_name("No such service", key), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(key, "");
  // A service without a display name is not found by an empty one.
  EXPECT_EQ(mgr->key_name("", key), ERROR_SERVICE_DOES_NOT_EXIST);

  service_status st;
  ASSERT_EQ(mgr->control("KxTest", SERVICE_CONTROL_STOP, st), 0u);
  ASSERT_TRUE(wait_for([&] { return state() == SERVICE_STOPPED; }));
  // A removed service leaves the list.
  ASSERT_EQ(mgr->remove("zeta"), 0u);
  ASSERT_EQ(mgr->enumerate(all), 0u);
  EXPECT_EQ(all.size(), 2u);
}

// A service stored with a named account runs as that local account (as systemd's User= does);
// "LocalSystem" runs as the manager's own account, an unknown account does not start.
TEST_F(LocalServices, AServiceRunsAsItsStoredAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another account needs root";
  ::chmod(root.path.c_str(), 0755);
  const auto uid_of = [](uint32_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("Uid:", 0) == 0) return std::stol(line.substr(4));
    return -1L;
  };
  ASSERT_EQ(mgr->create(config("run")), 0u);
  for (const auto& [account, uid] : std::vector<std::pair<std::string, long>>{
           {"nobody", 65534}, {".\\nobody", 65534}, {"LocalSystem", 0}, {"", 0}}) {
    ASSERT_EQ(mgr->change_config("KxTest", SERVICE_DEMAND_START, account), 0u);
    ASSERT_EQ(mgr->start("KxTest"), 0u) << account;
    service_status st;
    ASSERT_TRUE(wait_for([&] { return mgr->query("KxTest", st) == 0 && st.state == SERVICE_RUNNING; }, 30000))
        << account;
    EXPECT_EQ(uid_of(st.pid), uid) << account;
    ASSERT_EQ(mgr->control("KxTest", SERVICE_CONTROL_STOP, st), 0u);
    ASSERT_TRUE(wait_for([&] { return state() == SERVICE_STOPPED; }, 30000)) << account;
  }
  ASSERT_EQ(mgr->change_config("KxTest", SERVICE_DEMAND_START, "no-such-account-here"), 0u);
  EXPECT_EQ(mgr->start("KxTest"), uint32_t(ERROR_SERVICE_LOGON_FAILED));
  EXPECT_EQ(service_account_user(".\\nobody"), "nobody");
  EXPECT_EQ(service_account_user("HOST\\svc"), "svc");
  EXPECT_EQ(service_account_user("svc@corp.example"), "svc");
  EXPECT_EQ(service_account_user("localsystem"), "");
}

TEST_F(LocalServices, DisabledAndUnknownServices) {
  service_config c = config("run");
  ASSERT_EQ(mgr->create(c), 0u);
  ASSERT_EQ(mgr->change_config("KxTest", SERVICE_DISABLED, ""), 0u);
  EXPECT_EQ(mgr->start("KxTest"), ERROR_SERVICE_DISABLED);
  EXPECT_EQ(mgr->start("nothere"), ERROR_SERVICE_DOES_NOT_EXIST);
  c.name = "../escape";
  EXPECT_EQ(mgr->create(c), ERROR_INVALID_PARAMETER);
}

TEST(SystemdServices, UnitFilesAndTheirStatesAsSystemctlPrintsThem) {
  const std::string files =
      "apt-daily.service                      static   -\n"
      "autovt@.service                        alias    -\n"
      "bind9.service                          alias    -\n"
      "chrony-dnssrv@.service                 static   -\n"
      "cron.service                           enabled  enabled\n"
      "named.service                          disabled enabled\n"
      "sockets.target                         static   -\n"
      "trailing.service\n"
      "odd name.service                       enabled  enabled\n";
  EXPECT_EQ(systemd_service_units(files),
            (std::vector<std::string>{"apt-daily.service", "cron.service", "named.service", "trailing.service"}));
  const std::string show =
      "Id=named.service\nDescription=BIND Domain Name Server\nActiveState=activating\nMainPID=0\n\n"
      "Id=cron.service\nDescription=Regular background program processing daemon\nActiveState=active\nMainPID=412\n\n"
      "Id=apt-daily.service\nDescription=\nActiveState=inactive\nMainPID=0\n";
  const std::vector<service_entry> e = systemd_service_entries(show);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].name, "apt-daily");
  EXPECT_EQ(e[0].display_name, "");
  EXPECT_EQ(e[0].status.state, uint32_t(SERVICE_STOPPED));
  EXPECT_EQ(e[1].name, "cron");
  EXPECT_EQ(e[1].display_name, "Regular background program processing daemon");
  EXPECT_EQ(e[1].status.state, uint32_t(SERVICE_RUNNING));
  EXPECT_EQ(e[1].status.pid, 412u);
  EXPECT_EQ(e[1].status.controls_accepted, uint32_t(SERVICE_ACCEPT_STOP));
  EXPECT_EQ(e[2].name, "named");
  EXPECT_EQ(e[2].status.state, uint32_t(SERVICE_START_PENDING));
  EXPECT_TRUE(systemd_service_entries("").empty());
}

TEST(SystemdServices, DependenciesBetweenServiceUnitsAsSystemctlPrintsThem) {
  // systemctl prints empty properties too, and lists every kind of unit in the relations.
  const std::string show =
      "Id=named.service\nRequires=system.slice sysinit.target network.service\nRequisite=\nBindsTo=\n"
      "After=network.service systemd-journald.socket basic.target nss-lookup.target\n\n"
      "Id=cron.service\nRequires=\nRequisite=\nBindsTo=\nAfter=remote-fs.target named.service cron.service\n\n"
      "Id=sockets.target\nRequires=named.service\n\n"
      "Id=mysql.service\nRequires=\nRequisite=disk.service\nBindsTo=dev-sda.device data.service\nAfter=\n";
  const std::vector<service_dependency> d = systemd_service_dependencies(show);
  std::vector<std::string> pairs;
  for (const service_dependency& p : d) pairs.push_back(p.dependent + "<-" + p.antecedent);
  EXPECT_EQ(pairs, (std::vector<std::string>{"named<-network", "cron<-named", "mysql<-disk", "mysql<-data"}));
  EXPECT_TRUE(systemd_service_dependencies("").empty());
}

TEST(ServiceDispatch, OutsideAServiceManagerItFailsAtOnce) {
  unsetenv("KX_SERVICE_BACKEND");
  bool ran = false;
  EXPECT_EQ(service_dispatch("x", [&](int, char**) { ran = true; }, 0, nullptr), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(set_service_status(service_status{}));
}

// The units the systemd back end writes, as systemd's own checker and Python's INI reader see
// them: the reporting-style service tied to the other starts with it (wanted by it, after it) and
// stops with it (PartOf). A removed unit leaves no settings behind. Where systemd runs the machine
// the test would reload the real manager, so it runs only where it does not.
TEST(SystemdUnits, ATiedServiceStartsAndStopsWithItsService) {
  if (::access("/run/systemd/system", F_OK) == 0) GTEST_SKIP() << "systemd runs this machine";
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze missing";
  temp_folder units;
  auto mgr = open_systemd_service_manager(units.path);
  service_config main_cfg;
  main_cfg.name = "KestrixSrv";
  main_cfg.display_name = "Kestrix Monitoring Services";
  main_cfg.argv = {"/bin/true"};
  main_cfg.start_type = SERVICE_AUTO_START;
  ASSERT_EQ(mgr->create(main_cfg), 0u);
  service_config tied = main_cfg;
  tied.name = "KestrixRpt";
  tied.display_name = "Kestrix Reporting Services";
  tied.part_of = "KestrixSrv";
  ASSERT_EQ(mgr->create(tied), 0u);

  const std::string verify = "cd " + units.path +
                             " && /usr/bin/systemd-analyze verify --man=no ./KestrixSrv.service"
                             " ./KestrixRpt.service 2>&1";
  std::string out;
  FILE* p = ::popen(verify.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;

  const std::string read =
      "/usr/bin/python3 -c 'import configparser, sys\n"
      "for f in sys.argv[1:]:\n"
      "    c = configparser.ConfigParser(strict=False, interpolation=None)\n"
      "    c.optionxform = str\n"
      "    c.read(f)\n"
      "    u = c[\"Unit\"]\n"
      "    print(u.get(\"PartOf\", \"-\"), u.get(\"After\", \"-\"), c[\"Install\"][\"WantedBy\"])\n' " +
      units.path + "/KestrixSrv.service " + units.path + "/KestrixRpt.service";
  out.clear();
  p = ::popen(read.c_str(), "r");
  ASSERT_TRUE(p);
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  EXPECT_EQ(out,
            "- - multi-user.target\n"
            "KestrixSrv.service KestrixSrv.service multi-user.target KestrixSrv.service\n");

  service_config back;
  ASSERT_EQ(mgr->query_config("KestrixRpt", back), 0u);
  EXPECT_EQ(back.part_of, "KestrixSrv");
  EXPECT_EQ(mgr->remove("KestrixRpt"), 0u);
  EXPECT_EQ(mgr->query_config("KestrixRpt", back), uint32_t(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(mgr->create(tied), 0u) << "a removed service can be registered again";
}
