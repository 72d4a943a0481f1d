// The periodic service tasks: the statistics flush and roll (read back by the independent .tlog
// reader, in child processes that are killed or run out of file space), the daily roll request to
// the reporting-service double, maintenance membership and window actions, and the limits.
#include "service/periodic_tasks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "base/timezone.h"
#include "base/tlogcommit_value.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/maintenance_obj.h"
#include "config/monitor_obj.h"
#include "config/netscan_pending.h"
#include "config/networkscan_obj.h"
#include "config/quirks.h"
#include "config/singletons.h"
#include "config/task_routines.h"
#include "harness/rptsrv_double.h"
#include "harness/temp_folder.h"
#include "harness/thread_calls.h"
#include "monitors/runner_launch.h"
#include "platform/layer_root.h"
#include "platform/reboot.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "service/report_link.h"
#include "service/service_recovery.h"
#include "service/stats_log.h"
#include "test_support.h"
#include "tlog_reader.h"
#include "harness/test_paths.h"

namespace {

monitor_run_record run_of(int64_t id, uint32_t start) {
  monitor_run_record r;
  r.id = id;
  r.type_id = 16;
  r.start = start;
  r.span = 1;
  return r;
}

std::vector<std::string> tlogs_in(const std::string& folder) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(folder)) return out;
  for (auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs `body` in a child process; its exit status (or 128 + signal).
int in_child(const std::function<int()>& body) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void set_file_limit(rlim_t bytes) {
  rlimit l{bytes, RLIM_INFINITY};
  ::setrlimit(RLIMIT_FSIZE, &l);
}

void set_quirk(const char* name, int64_t v) {
  for (size_t i = 0; i < QUIRK_COUNT; ++i) {
    if (std::strcmp(quirks_table()[i].name, name) == 0) {
      quirks_table()[i].value = v;
      quirks_table()[i].set = true;
    }
  }
}

}  // namespace

TEST(PeriodicTasks, FlushWritesQueuedRecordsSoAKilledServiceLosesOnlyTheLaterOnes) {
  kx_test::temp_folder tmp;
  const std::string folder = tmp.path + "/dbtmp";
  const int sig = in_child([&] {
    stats_log_settings().folder = folder;
    if (!stats_log_open()) return 1;
    for (uint32_t i = 0; i < 3; ++i) stats_log_append(0, 1, run_of(100 + i, 1000 + i));
    fileflush_task(nullptr);
    for (uint32_t i = 0; i < 2; ++i) stats_log_append(0, 1, run_of(200 + i, 2000 + i));
    ::raise(SIGKILL);
    return 2;
  });
  EXPECT_EQ(sig, 128 + SIGKILL);
  std::vector<std::string> files = tlogs_in(folder);
  ASSERT_EQ(files.size(), 1u);
  tlog_reader::tlog_file f = tlog_reader::read_tlog(files[0]);
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.header[9], 0);  // never closed
  EXPECT_FALSE(f.ended);
  EXPECT_EQ(f.syncs, 1u);
  ASSERT_EQ(f.tests.size(), 3u);
  EXPECT_EQ(f.tests[2].id, 102);
}

namespace {

uint32_t g_runner_now = 0;
uint32_t runner_now() { return g_runner_now; }

// A WMI test refused with the code that hands the host's tests to the runner.
xml_ptr refused_wmi_probe(xml_ptr&, int32_t, monitor_result_buffer& r) {
  r.count = 0;
  r.append(0, 0.0);
  r.append(1, 102);
  r.append(9, double(runner_fallback_denied));
  return nullptr;
}

}  // namespace

TEST(PeriodicTasks, FileFlushDropsTheRunnerHostsWhoseWindowIsOver) {
  kx_test::temp_folder tmp;
  const int left = in_child([&] {
    stats_log_settings().folder = tmp.path + "/dbtmp";
    runner_set_clock(runner_now);
    wmi_runner_hosts_sweep(0);  // nothing another test entered
    const uint32_t now = uint32_t(std::time(nullptr));
    // Entered 500 s ago (the window is 400 s), now, and in 1000 s (a clock set back since).
    const std::pair<const char*, uint32_t> hosts[] = {{"gone", now - 500}, {"current", now}, {"ahead", now + 1000}};
    for (const auto& [host, at] : hosts) {
      g_runner_now = at;
      xml_ptr s(xml_new());
      xml_set_value(s.get(), "id", "3");
      monitor_result_buffer r;
      wmi_probe_with_runner_fallback(refused_wmi_probe, s, 1, &r, runner_fallback_sspi, runner_fallback_denied, host);
    }
    if (wmi_runner_hosts_count() != 3) return 10;
    fileflush_task(nullptr);
    return int(wmi_runner_hosts_count());
  });
  EXPECT_EQ(left, 1) << "only the host whose window covers now stays";
}

TEST(PeriodicTasks, AFullDiskNeitherStopsRecordingNorBreaksTheFile) {
  kx_test::temp_folder tmp;
  const std::string folder = tmp.path + "/dbtmp";
  const int rc = in_child([&]() -> int {
    ::signal(SIGXFSZ, SIG_IGN);
    stats_log_settings().folder = folder;
    // No room for the header: no log, and nothing left behind.
    set_file_limit(40);
    if (stats_log_open()) return 10;
    if (!tlogs_in(folder).empty()) return 11;
    // Room again: the next flush opens the log.
    set_file_limit(RLIM_INFINITY);
    fileflush_task(nullptr);
    if (!stats_log_is_open()) return 12;
    for (uint32_t i = 0; i < 3; ++i) stats_log_append(0, 1, run_of(100 + i, 1000 + i));
    fileflush_task(nullptr);
    const std::string path = tlogs_in(folder).at(0);
    const uintmax_t synced = std::filesystem::file_size(path);
    // A block that does not fit whole: cut back to the sync record, the records stay queued.
    set_file_limit(synced + 30);
    for (uint32_t i = 0; i < 40; ++i) stats_log_append(0, 1, run_of(300 + i, 3000 + i * 7));
    fileflush_task(nullptr);
    if (std::filesystem::file_size(path) != synced) return 13;
    tlog_reader::tlog_file f = tlog_reader::read_tlog(path);
    if (!f.error.empty() || f.tests.size() != 3) return 14;
    set_file_limit(RLIM_INFINITY);
    fileflush_task(nullptr);
    f = tlog_reader::read_tlog(path);
    if (!f.error.empty() || f.tests.size() != 43 || f.syncs != 2) return 15;
    // Full at the stop: the file keeps everything up to its last sync record, marked as a failed close.
    const uintmax_t second = std::filesystem::file_size(path);
    set_file_limit(second + 20);
    for (uint32_t i = 0; i < 40; ++i) stats_log_append(0, 1, run_of(400 + i, 4000 + i * 3));
    if (stats_log_close(0, stats_reason_stop)) return 16;
    set_file_limit(RLIM_INFINITY);
    f = tlog_reader::read_tlog(path);
    if (!f.error.empty() || f.tests.size() != 43 || f.ended || f.header[9] != stats_state_flush_failed) return 17;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

struct StatisticsRoll : ::testing::Test {
  kx_test::temp_folder tmp;
  kx_test::rptsrv_double peer;
  std::unique_ptr<platform::event> stop = platform::event::create(true, false);
  std::thread link;
  std::string folder = tmp.path + "/dbtmp";

  void SetUp() override {
    platform::set_layer_root(tmp.path + "/root");
    stats_log_settings().folder = folder;
    set_tlogcommit_day(0);
    ASSERT_TRUE(peer.start());
    rpt_link_set_port(peer.port());
    link = std::thread([this] { rpt_link_thread(stop.get()); });
    ASSERT_TRUE(peer.wait_event("request", "setdefcon.1"));
    ASSERT_TRUE(kxtest::wait_for([] { return rpt_link_is_connected(); }, 5000));
    ASSERT_TRUE(stats_log_open());
  }
  void TearDown() override {
    stop->set();
    link.join();
    rpt_link_set_port(0);
    stats_log_close(0, stats_reason_stop);
    stats_log_settings() = stats_log_options{};
    set_tlogcommit_day(0);
  }
  static void write_commit(const platform::reg_value& v) {
    platform::reg_key k;
    ASSERT_EQ(platform::reg_key::open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrix\\Kestrix8", true, k), 0u);
    ASSERT_EQ(k.set("tlogcommit", v), 0u);
  }
  size_t rolls() { return peer.request_bodies("db.roll.1").size(); }
  // Runs the task, then waits until a flush request has its answer (everything sent before it arrived).
  void run_task() {
    statistics_roll_task(nullptr);
    ASSERT_TRUE(peer.wait_answer(peer.request("flush", "")));
  }
};

TEST_F(StatisticsRoll, TodaysCommitSendsNothing) {
  const uint32_t today = static_cast<uint32_t>(std::time(nullptr) / 86400);
  write_commit(platform::reg_value::dword(today));
  const std::string before = stats_log_path();
  run_task();
  EXPECT_EQ(rolls(), 0u);
  EXPECT_EQ(stats_log_path(), before);
  EXPECT_EQ(tlogcommit_day(), today);
}

// The day of this installation counts, not the one another installation sharing the layer's state
// rolled: with only that one at today the roll goes, with this one's at today it does not.
TEST_F(StatisticsRoll, AnotherInstallationsDayDoesNotCountHere) {
  const uint32_t today = static_cast<uint32_t>(std::time(nullptr) / 86400);
  const char* key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrix\\Kestrix8";
  write_commit(platform::reg_value::dword(today - 1));  // as an earlier version left it
  ASSERT_EQ(tlogcommit_set(key, tmp.path + "/other", today), 0u);
  stats_log_append(0, 1, run_of(7, 1000));
  run_task();
  EXPECT_EQ(rolls(), 1u);
  set_tlogcommit_day(0);
  ASSERT_EQ(tlogcommit_set(key, ".", today), 0u);
  run_task();
  EXPECT_EQ(rolls(), 1u);
  EXPECT_EQ(tlogcommit_day(), today);
}

TEST_F(StatisticsRoll, OnceADayAfterTheFileRolled) {
  const uint32_t today = static_cast<uint32_t>(std::time(nullptr) / 86400);
  // Only a DWORD counts: the text of today's number is unknown, so the roll goes.
  struct row {
    const char* what;
    platform::reg_value value;
  } rows[] = {{"yesterday", platform::reg_value::dword(today - 1)},
              {"text", platform::reg_value::text(std::to_string(today))},
              {"corrupt", platform::reg_value::dword(23741)}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    set_tlogcommit_day(0);
    write_commit(r.value);
    const size_t before_rolls = rolls();
    const std::string before = stats_log_path();
    stats_log_append(0, 1, run_of(7, 1000));
    run_task();
    EXPECT_EQ(rolls(), before_rolls + 1);
    EXPECT_NE(stats_log_path(), before);
    tlog_reader::tlog_file old = tlog_reader::read_tlog(before);
    EXPECT_EQ(old.error, "");
    EXPECT_EQ(old.header[9], stats_state_rolled);
    EXPECT_EQ(old.tests.size(), 1u);
    EXPECT_EQ(tlogcommit_day(), today);
    // The same day again: nothing.
    run_task();
    EXPECT_EQ(rolls(), before_rolls + 1);
  }
}

struct Maintenance : ::testing::Test {
  kx6_monitor_obj* add(int64_t id, bool enabled) {
    auto* m = new kx6_monitor_obj(id, 7, nullptr, false);
    xml_ptr t(xml_parse(("<monitor><id>" + std::to_string(id) + "</id><typeid>7</typeid><enabled>" +
                         (enabled ? "true" : "false") +
                         "</enabled><notifyfailures>3</notifyfailures><maxalerts>3</maxalerts><maxtest>120</maxtest>"
                         "<testing><up>300</up><warn>300</warn><down>300</down><lost>300</lost></testing></monitor>")
                            .c_str()));
    EXPECT_TRUE(m->attach_tree(t.release(), true));
    cfg_monitors().insert(m);
    m->release();
    return static_cast<kx6_monitor_obj*>(cfg_monitors().find(id).get());
  }
  void TearDown() override {
    for (int64_t id : {801, 802}) {
      while (maintenance_monitor_count(id)) maintenance_monitor_leave(id);
      cfg_monitors().remove(id);
    }
  }
};

TEST_F(Maintenance, OverlappingWindowsHoldAMonitorUntilTheLastEnds) {
  kx6_monitor_obj* on = add(801, true);
  kx6_monitor_obj* off = add(802, false);
  EXPECT_FALSE(maintenance_monitor_enter(0));
  for (int64_t id : {801, 802}) EXPECT_TRUE(maintenance_monitor_enter(id));
  EXPECT_EQ(on->state.load(), 6u);
  EXPECT_EQ(off->state.load(), 5u);
  for (int64_t id : {801, 802}) maintenance_monitor_enter(id);  // the second window
  EXPECT_EQ(maintenance_monitor_count(801), 2u);
  for (int64_t id : {801, 802}) maintenance_monitor_leave(id);  // the first ends
  EXPECT_EQ(on->state.load(), 6u);
  for (int64_t id : {801, 802}) maintenance_monitor_leave(id);  // the last ends
  EXPECT_EQ(on->state.load(), 7u);
  EXPECT_EQ(off->state.load(), 5u);
  maintenance_monitor_leave(801);  // not held: nothing
  EXPECT_EQ(maintenance_monitor_count(801), 0u);
}

TEST(PeriodicTaskLimits, PausesLogonCacheAndTargets) {
  struct pause_row {
    const char* minutes;
    const char* seconds;
    bool ok;
    uint32_t ms;
  } pauses[] = {{"2", "30", true, 150000},      {"0", "0", true, 0},
                {"71582", "0", true, 4294920000u}, {"71583", "0", true, 0xFFFFFFFEu},
                {"99999999999999999999", "1", true, 0xFFFFFFFEu}, {"1", "x", false, 0},
                {"", "1", false, 0},            {"-1", "0", false, 0}};
  for (const pause_row& p : pauses) {
    uint32_t ms = 0;
    EXPECT_EQ(maintenance_pause_ms(p.minutes, p.seconds, ms), p.ok) << p.minutes;
    if (p.ok) {
      EXPECT_EQ(ms, p.ms) << p.minutes;
    }
  }
  quirks_reset_for_tests();
  uint32_t idle = 0, age = 0;
  logon_cache_limits(idle, age);
  EXPECT_EQ(idle, 900u);
  EXPECT_EQ(age, 14400u);
  set_quirk("monitoring.logins.keepalive", -5);
  set_quirk("monitoring.logins.maxlife", 100000);
  logon_cache_limits(idle, age);
  EXPECT_EQ(idle, 0u);
  EXPECT_EQ(age, 86400u);
  quirks_reset_for_tests();
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  for (const std::string& t : {std::string(""), std::string("."), std::string("LocalHost"), std::string("127.0.0.1"),
                               std::string("\\\\") + host, std::string(host)})
    EXPECT_TRUE(maintenance_target_is_local(t.c_str())) << t;
  EXPECT_FALSE(maintenance_target_is_local("\\\\some-other-box.example"));
  EXPECT_FALSE(maintenance_target_is_local("192.0.2.7"));
}

namespace {

// A maintenance schedule with actions, whose own task planning goes nowhere.
bool plan_nothing(const char*, dyntask_fn, dyntask_fn, void*, uint32_t, uint32_t, bool, int64_t) { return true; }
bool cancel_nothing(int64_t) { return true; }

std::string schedule_text(int64_t id, const std::string& actions) {
  return "<m><id>" + std::to_string(id) + "</id><typeid>3899987</typeid><nv><actiontype>doaction</actiontype>" +
         actions + "</nv><type>daily</type><tz>" + std::to_string(tz_zone_table[kTzGmtZone].id) +
         "</tz><activefrom>1704067200</activefrom><until><type>never</type></until><start><hours>23</hours></start>"
         "<duration><hours>4</hours></duration><daily><recurrence>1</recurrence></daily></m>";
}

}  // namespace

TEST(MaintenanceActions, RestartRunsOnTheLocalBackEndAndAPauseEndsWithTheService) {
  kx_test::temp_folder root;
  platform::set_layer_root(root.path);
  const std::string services = root.path + "/services";
  service_recovery_set_manager_factory([services] { return platform::open_local_service_manager(services); });
  service_recovery_set_clock(nullptr, [](uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(ms, 10)));
  });
  {
    auto mgr = platform::open_local_service_manager(services);
    std::filesystem::create_directories(root.path + "/KxMaint");
    platform::service_config c;
    c.name = c.display_name = "KxMaint";
    c.argv = {kx_test::program_file("kx_test_service"), "run", root.path + "/KxMaint"};
    c.start_type = platform::SERVICE_DEMAND_START;
    ASSERT_EQ(mgr->create(c), 0u);
  }
  config_task_planner_table().schedule = plan_nothing;
  config_task_planner_table().cancel = cancel_nothing;
  config_task_routines_table() = {};
  auto* m = new kx6_maintenance_obj(901);
  xml_ptr t(xml_parse(schedule_text(901, "<actions><i0><action>restart</action><target>localhost</target>"
                                         "<services><s0>KxMaint</s0></services></i0>"
                                         "<i1><action>pause</action><minutes>10</minutes><seconds>0</seconds></i1>"
                                         "<i2><action>restart</action><target>localhost</target>"
                                         "<services><s0>KxMaint</s0></services></i2></actions>")
                          .c_str()));
  ASSERT_TRUE(m->attach_tree(t.release(), true));
  cfg_maints().insert(m);
  m->release();

  std::unique_ptr<platform::event> shutdown = platform::event::create(true, false);
  periodic_tasks_set_shutdown_event(shutdown.get());
  auto* data = new maintenance_task_data();
  data->schedule_id = 901;
  const auto t0 = std::chrono::steady_clock::now();
  std::atomic<pid_t> window_tid{0};
  std::thread window([data, &window_tid] {
    window_tid = ::gettid();
    maintenance_window_actions(data);
  });
  // The first restart started the service; the pause holds the second until the service stops.
  auto state = [&] {
    platform::service_status st;
    return platform::open_local_service_manager(services)->query("KxMaint", st) == 0 ? st.state : 0u;
  };
  EXPECT_TRUE(kxtest::wait_for([&] { return state() == platform::SERVICE_RUNNING; }, 60000));
  // Into the pause: the window waits for the stop for up to its ten minutes.
  EXPECT_TRUE(kxtest::wait_for([&] { return kx_test::thread_polls(window_tid, 1, 500000); }, 60000));
  shutdown->set();
  window.join();
  // The pause is ten minutes: only the stop ends the window within one.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
  std::ifstream starts(root.path + "/KxMaint/starts");
  int n = 0;
  for (std::string l; std::getline(starts, l);) ++n;
  EXPECT_EQ(n, 1);  // the item after the pause never ran
  maintenance_window_finish(data);  // frees the data: the service is stopping

  auto mgr = platform::open_local_service_manager(services);
  platform::service_status st;
  mgr->control("KxMaint", platform::SERVICE_CONTROL_STOP, st);
  kxtest::wait_for([&] { return state() == platform::SERVICE_STOPPED; }, 5000);
  mgr->remove("KxMaint");
  periodic_tasks_set_shutdown_event(nullptr);
  cfg_maints().remove(901);
  config_task_planner_table() = config_task_planner{};
  service_recovery_set_manager_factory(nullptr);
  service_recovery_set_clock(nullptr, nullptr);
}

// A window's "reboot" item restarts this machine through the system's reboot command (a stand-in
// here that leaves a mark) and says so in the service log; another machine's item fails, logged.
TEST(MaintenanceActions, RebootRunsTheRebootCommandAndIsLogged) {
  kx_test::temp_folder root;
  platform::set_layer_root(root.path);
  const std::string mark = root.path + "/rebooted", script = root.path + "/reboot.sh";
  std::ofstream(script) << "#!/bin/sh\necho rebooted >> " << mark << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  platform::set_reboot_command({script});
  std::ostringstream log;
  auto previous = spdlog::default_logger();
  auto capture = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  capture->set_pattern("%l %v");
  spdlog::set_default_logger(capture);

  config_task_planner_table().schedule = plan_nothing;
  config_task_planner_table().cancel = cancel_nothing;
  config_task_routines_table() = {};
  auto* m = new kx6_maintenance_obj(902);
  xml_ptr t(xml_parse(schedule_text(902, "<actions><i0><action>reboot</action><target>otherhost</target>"
                                         "<creds>0</creds></i0><i1><action>reboot</action><target>localhost</target>"
                                         "<creds>0</creds></i1></actions>")
                          .c_str()));
  ASSERT_TRUE(m->attach_tree(t.release(), true));
  cfg_maints().insert(m);
  m->release();
  std::unique_ptr<platform::event> shutdown = platform::event::create(true, false);
  periodic_tasks_set_shutdown_event(shutdown.get());
  auto* data = new maintenance_task_data();
  data->schedule_id = 902;
  std::atomic<pid_t> window_tid{0};
  std::thread window([data, &window_tid] {
    window_tid = ::gettid();
    maintenance_window_actions(data);
  });
  EXPECT_TRUE(kxtest::wait_for([&] { return std::filesystem::exists(mark); }, 10000));
  shutdown->set();  // ends the window's closing wait
  window.join();
  maintenance_window_finish(data);

  std::ifstream marks(mark);
  int n = 0;
  for (std::string l; std::getline(marks, l);) ++n;
  EXPECT_EQ(n, 1);
  const std::string text = log.str();
  EXPECT_NE(text.find("info maintenance reboot of localhost initiated"), std::string::npos) << text;
  EXPECT_NE(text.find("error maintenance reboot of otherhost failed - "), std::string::npos) << text;

  spdlog::set_default_logger(previous);
  platform::set_reboot_command({});
  periodic_tasks_set_shutdown_event(nullptr);
  cfg_maints().remove(902);
  config_task_planner_table() = config_task_planner{};
}

TEST(NetscanUpdates, CheckCountsComeFromTheRecommendation) {
  netscan_pending_updates_create();
  config_ref scan = cfg_singleton_get(KX6_NETWORKSCAN_TYPEID);
  const bool own = !scan;
  if (own) {
    auto* r = new kx6_networkscan_obj(77);
    r->attach_tree(xml_parse("<s><id>77</id><typeid>3899981</typeid><entries/></s>"), true);
    cfg_singleton_set(KX6_NETWORKSCAN_TYPEID, r);
    r->release();
    scan = cfg_singleton_get(KX6_NETWORKSCAN_TYPEID);
  }
  ASSERT_TRUE(scan && scan->tree());
  xml_obj* entries = xml_make_path(scan->tree(), "entries");
  xml_obj* e = xml_add_new_child(entries, "entry");
  xml_set_value(e, "file", "4711");
  xml_set_value(e, "ip", "192.0.2.9");
  xml_obj* other = xml_add_new_child(entries, "entry");
  xml_set_value(other, "file", "4712");
  netscan_pending_updates_add(4711);
  static xml_obj* asked_entry = nullptr;
  periodic_task_hooks_table().monrec_recommend_for_address = [](const char* id, xml_obj* entry) {
    asked_entry = entry;
    return std::string(id) == "4711" ? 6 : -1;
  };
  const uint64_t writes = config_lock_writes_ended();
  netscan_checkcount_update(nullptr);
  EXPECT_GT(config_lock_writes_ended(), writes) << "the check count's change is a store write";
  EXPECT_STREQ(xml_get_text(e, "checkcount", ""), "6");
  EXPECT_EQ(asked_entry, e) << "the entry of that file id is handed over";
  EXPECT_STREQ(xml_get_text(other, "checkcount", "none"), "none");
  xml_free(xml_remove_child(entries, other));
  EXPECT_TRUE(netscan_pending_updates()->empty());
  // A run with nothing pending changes nothing, so it leaves the texts kept across requests valid.
  const uint64_t idle = config_lock_writes_ended();
  netscan_checkcount_update(nullptr);
  EXPECT_EQ(config_lock_writes_ended(), idle) << "a run with nothing pending ended a store write";
  periodic_task_hooks_table() = {};
  xml_free(xml_remove_child(entries, e));
  netscan_pending_updates_free();
  if (own) cfg_singleton_set(KX6_NETWORKSCAN_TYPEID, nullptr);
}

TEST_F(Maintenance, WindowsOfTwoSchedulesOverOneMonitor) {
  kx_test::temp_folder root;
  platform::set_layer_root(root.path);
  config_task_planner_table().schedule = plan_nothing;
  config_task_planner_table().cancel = cancel_nothing;
  config_task_routines_table() = {};
  kx6_monitor_obj* on = add(801, true);
  on->state = 1;
  std::vector<maintenance_task_data*> data;
  for (int64_t id : {911, 912}) {
    auto* m = new kx6_maintenance_obj(id);
    std::string text = schedule_text(id, "");
    text.replace(text.find("doaction"), 8, "wait");
    xml_ptr t(xml_parse(text.c_str()));
    ASSERT_TRUE(m->attach_tree(t.release(), true));
    m->listing.insert(on);
    cfg_maints().insert(m);
    m->release();
    auto* d = new maintenance_task_data();
    d->schedule_id = id;
    data.push_back(d);
  }
  maintenance_window_begin(data[0]);
  EXPECT_EQ(on->state.load(), 6u);
  maintenance_window_begin(data[1]);
  EXPECT_EQ(maintenance_monitor_count(801), 2u);
  maintenance_window_finish(data[0]);  // the first window ends: still held by the second
  EXPECT_EQ(on->state.load(), 6u);
  maintenance_window_finish(data[1]);
  EXPECT_EQ(on->state.load(), 7u);
  EXPECT_EQ(maintenance_monitor_count(801), 0u);
  for (int64_t id : {911, 912}) {
    config_ref r = cfg_maints().find(id);
    auto* m = static_cast<kx6_maintenance_obj*>(r.get());
    EXPECT_FALSE(m->active);
    EXPECT_NE(m->window_start, 0u);  // the next window was computed
    m->listing.clear();
    cfg_maints().remove(id);
  }
  config_task_planner_table() = config_task_planner{};
}

// The service's stop ends the open window's task while probes still run: its monitor stays held, so
// it is not tested (and alerts nothing) in its window before the scheduler stops.
TEST_F(Maintenance, TheServiceStopEndsAWindowWithoutLettingGoOfItsMonitors) {
  kx_test::temp_folder root;
  platform::set_layer_root(root.path);
  config_task_planner_table().schedule = plan_nothing;
  config_task_planner_table().cancel = cancel_nothing;
  config_task_routines_table() = {};
  kx6_monitor_obj* held = add(801, true);
  held->state = 2;
  auto* m = new kx6_maintenance_obj(914);
  std::string text = schedule_text(914, "");
  text.replace(text.find("doaction"), 8, "wait");
  xml_ptr t(xml_parse(text.c_str()));
  ASSERT_TRUE(m->attach_tree(t.release(), true));
  m->listing.insert(held);
  cfg_maints().insert(m);
  m->release();
  auto* data = new maintenance_task_data();
  data->schedule_id = 914;
  maintenance_window_begin(data);
  EXPECT_EQ(held->state.load(), 6u);
  std::unique_ptr<platform::event> shutdown = platform::event::create(true, false);
  periodic_tasks_set_shutdown_event(shutdown.get());
  shutdown->set();
  maintenance_window_finish(data);  // frees the data: the service is stopping
  EXPECT_EQ(held->state.load(), 6u);
  EXPECT_EQ(maintenance_monitor_count(801), 1u);
  periodic_tasks_set_shutdown_event(nullptr);
  m->listing.clear();
  cfg_maints().remove(914);
  config_task_planner_table() = config_task_planner{};
}

// A window already open when the service starts holds its monitors before the scheduler's first
// pass; its task takes the hold over when it begins, and a window cancelled before it began lets go.
TEST_F(Maintenance, WindowsOpenAtTheStartHoldTheirMonitorsBeforeTheirTaskBegins) {
  kx_test::temp_folder root;
  platform::set_layer_root(root.path);
  config_task_planner_table().schedule = plan_nothing;
  config_task_planner_table().cancel = cancel_nothing;
  config_task_routines_table() = {};
  kx6_monitor_obj* held = add(801, true);
  kx6_monitor_obj* later = add(802, true);
  held->state = 2;
  later->state = 2;
  const uint32_t now = 1800000000;
  std::vector<maintenance_task_data*> data;
  for (int64_t id : {915, 916}) {
    auto* m = new kx6_maintenance_obj(id);
    std::string text = schedule_text(id, "");
    text.replace(text.find("doaction"), 8, "wait");
    xml_ptr t(xml_parse(text.c_str()));
    ASSERT_TRUE(m->attach_tree(t.release(), true));
    m->listing.insert(id == 915 ? held : later);
    m->expired = false;
    m->window_start = id == 915 ? now - 1 : now + 60;  // open, and one that opens in a minute
    m->window_end = now + 3600;
    cfg_maints().insert(m);
    m->release();
    auto* d = new maintenance_task_data();
    d->schedule_id = id;
    data.push_back(d);
  }
  maintenance_hold_open_windows(now);
  EXPECT_EQ(held->state.load(), 6u);
  EXPECT_EQ(later->state.load(), 2u);
  maintenance_window_begin(data[0]);
  EXPECT_EQ(maintenance_monitor_count(801), 1u);  // held once: by the window now
  maintenance_window_finish(data[0]);
  EXPECT_EQ(held->state.load(), 7u);
  EXPECT_EQ(maintenance_monitor_count(801), 0u);
  // Held at the start, then cancelled before its task began.
  config_ref r = cfg_maints().find(916);
  static_cast<kx6_maintenance_obj*>(r.get())->window_start = now - 1;
  maintenance_hold_open_windows(now);
  EXPECT_EQ(later->state.load(), 6u);
  maintenance_window_finish(data[1]);
  EXPECT_EQ(later->state.load(), 7u);
  EXPECT_EQ(maintenance_monitor_count(802), 0u);
  for (int64_t id : {915, 916}) {
    config_ref m = cfg_maints().find(id);
    static_cast<kx6_maintenance_obj*>(m.get())->listing.clear();
    cfg_maints().remove(id);
  }
  config_task_planner_table() = config_task_planner{};
}

TEST_F(Maintenance, TargetsChangedWhileAWindowIsOpenAreHeldAndLetGoAtOnce) {
  kx_test::temp_folder root;
  platform::set_layer_root(root.path);
  config_task_planner_table().schedule = plan_nothing;
  config_task_planner_table().cancel = cancel_nothing;
  config_task_routines_table() = {};
  kx6_monitor_obj* kept = add(801, true);
  kx6_monitor_obj* added = add(802, true);
  kept->state = 1;
  added->state = 1;
  auto* m = new kx6_maintenance_obj(913);
  std::string text = schedule_text(913, "");
  text.replace(text.find("doaction"), 8, "wait");
  xml_ptr t(xml_parse(text.c_str()));
  ASSERT_TRUE(m->attach_tree(t.release(), true));
  m->listing.insert(kept);
  cfg_maints().insert(m);
  m->release();
  periodic_tasks_install_routines();  // after the attach, which would plan a window with them
  auto* data = new maintenance_task_data();
  data->schedule_id = 913;

  m->listing.insert(added);
  config_maintenance_targets_changed(913);  // no window open: nothing is held yet
  EXPECT_EQ(maintenance_monitor_count(802), 0u);
  m->listing.remove(802);
  maintenance_window_begin(data);
  EXPECT_EQ(kept->state.load(), 6u);
  EXPECT_EQ(added->state.load(), 1u);

  m->listing.insert(added);
  config_maintenance_targets_changed(913);
  EXPECT_EQ(added->state.load(), 6u);
  EXPECT_EQ(maintenance_monitor_count(801), 1u);  // still held once, never let go meanwhile
  EXPECT_EQ(maintenance_monitor_count(802), 1u);
  m->listing.remove(801);
  config_maintenance_targets_changed(913);
  EXPECT_EQ(kept->state.load(), 7u);
  EXPECT_EQ(maintenance_monitor_count(801), 0u);
  EXPECT_EQ(maintenance_monitor_count(802), 1u);

  // The window's end lets go of what it holds by then; a closed window holds nothing new.
  maintenance_window_finish(data);
  EXPECT_EQ(added->state.load(), 7u);
  EXPECT_EQ(maintenance_monitor_count(802), 0u);
  m->listing.insert(kept);
  config_maintenance_targets_changed(913);
  EXPECT_EQ(maintenance_monitor_count(801), 0u);
  m->listing.clear();
  cfg_maints().remove(913);
  config_task_routines_table() = {};
  config_task_planner_table() = config_task_planner{};
}

TEST(PeriodicTaskPlan, FirstRunsAndPeriods) {
  struct want {
    const char* name;
    uint32_t first, period;
  } rows[] = {{"fileflush", 1200, 120}, {"bridge", 0, 60}, {"dbroll", 1, 3600}, {"msghubflush", 1080, 60},
              {"updaterecs", 0, 15}, {"statsflush", 1002, 10}};
  const std::vector<periodic_task_row> plan = periodic_task_plan(1000);
  ASSERT_EQ(plan.size(), std::size(rows));
  for (size_t i = 0; i < plan.size(); ++i) {
    EXPECT_STREQ(plan[i].name, rows[i].name);
    EXPECT_EQ(plan[i].first_run, rows[i].first) << rows[i].name;
    EXPECT_EQ(plan[i].period, rows[i].period) << rows[i].name;
  }
  EXPECT_EQ(periodic_task_plan(7199)[2].first_run, 3601u);
  EXPECT_EQ(periodic_task_plan(7200)[0].first_run, 7440u);
}
