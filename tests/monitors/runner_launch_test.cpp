// The runner launches against the runner double: what the service passes, how it reads the answer,
// the limits, the start failures and the WMI fallback's preference window.
#include "monitors/runner_launch.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "base/secret.h"
#include "config/quirks.h"
#include "monitors/perf_counter_probe.h"
#include "monitors/sqlserver_counter_probe.h"
#include "platform/event.h"
#include "probe_test_util.h"
#include "runner_test_support.h"

using kx_probe_test::entries;
using kx_probe_test::settings;
using kx_runner_test::current_store;
using kx_runner_test::runner_folder;

namespace {

// Starts from a buffer that already holds entries, so a reader that failed to reset it would show
// them in the text.
std::string wmi_read(const std::string& lines) {
  monitor_result_buffer r = kx_probe_test::stale_buffer();
  runner_read_wmi_lines(lines, r);
  // With true the text gives the number of entry 2, the elapsed time; without it a successful
  // result shows a bare t there.
  return entries(r, true);
}

std::string ado_read(const std::string& lines) {
  monitor_result_buffer r = kx_probe_test::stale_buffer();
  runner_read_ado_lines(lines, r);
  return entries(r, true);
}

// A killed process stays in /proc as a zombie until its parent reaps it, so state Z counts as
// gone. If the status file cannot be opened the loop does not run and the answer is true as well.
bool process_gone(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
  return true;
}

}  // namespace

TEST(RunnerLines, WmiAnswers) {
  std::string many;
  for (int i = 0; i < 30; ++i) many += std::to_string(100 + i) + ",1\n";
  // The WMI reader wants a 0,1 line somewhere, or the result is 116. It puts 0 first and 2 second
  // whatever their order in the answer, and fills in 2 with 0 if it was not sent. Lines without a
  // number before the comma, or without a comma, are skipped.
  const struct {
    std::string lines, expected;
  } cases[] = {
      {"", "{0,0} {1,116}"},
      {"Could not initialize credential database.\n", "{0,0} {1,116}"},
      {"0,1\n", "{0,1} {2,0}"},
      {"0,1", "{0,1} {2,0}"},                        // a last line without LF
      {"0,1\r\n2,15\r\n", "{0,1} {2,15}"},
      {"2,15\n0,1\n", "{0,1} {2,15}"},                 // code 0 and 2 have their fixed places
      {"0,1\n7,3\n7,4\n", "{0,1} {2,0} {7,4}"},        // the later value of a sub-result stands
      {"x,1\n", "{0,0} {1,116}"},                      // an id that is no number is skipped
      {" 0,1\n,5\n9\n", "{0,1} {2,0}"},
      {"0,1\n" + many, ""},
  };
  for (const auto& c : cases) {
    // The empty text marks the long case, which is checked by count after the loop.
    if (c.expected.empty()) continue;
    EXPECT_EQ(wmi_read(c.lines), c.expected) << c.lines;
  }
  monitor_result_buffer r;
  runner_read_wmi_lines("0,1\n" + many, r);
  EXPECT_EQ(r.count, 20u);  // reading stops at 20 entries
  // Codes 0 and 2 take two of the 20 places, which leaves 18 for the sub-results 100 to 117.
  EXPECT_EQ(r.entries[19].metric, 117);
}

TEST(RunnerLines, AdoAnswers) {
  // Twelve lines, two more than the ADO reader keeps: it stops at ten entries, 0,1 and the values
  // 1 to 9 of code 5.
  std::string twelve = "0,1\n";
  for (int i = 1; i < 12; ++i) twelve += "5," + std::to_string(i) + "\n";
  // Unlike the WMI reader this one keeps the order of the lines and adds no entry 2. The first
  // readable line must have id 0: "2,15" before "0,1" spoils the answer, while lines that are no
  // pair of numbers may come before it.
  const struct {
    std::string lines, expected;
  } cases[] = {
      {"", "{0,0} {1,116}"},
      {"2,15\n0,1\n", "{0,0} {1,116}"},
      {"0,1\n2,15\n", "{0,1} {2,15}"},
      {"1,102\n", "{0,0} {1,116}"},
      {"junk\nx,0\n0,0\n1,102\n9,2147746309\n", "{0,0} {1,102} {9,2147746309}"},
      {"0,1\n7,1\n7,2\n", "{0,1} {7,1} {7,2}"},  // no merging
      {twelve, "{0,1} {5,1} {5,2} {5,3} {5,4} {5,5} {5,6} {5,7} {5,8} {5,9}"},
  };
  for (const auto& c : cases) EXPECT_EQ(ado_read(c.lines), c.expected) << c.lines;
}

TEST(RunnerLines, StartFailureCodes) {
  // 0 and 5 lie on either side of the errors 1 to 4, which have codes of their own, and give 116.
  // 6 and the far larger 1326 both give 102.
  const std::pair<uint32_t, int32_t> cases[] = {{0, 116}, {1, 106}, {2, 107}, {3, 104}, {4, 104},
                                                {5, 116}, {6, 102}, {1326, 102}};
  for (auto [error, code] : cases) EXPECT_EQ(runner_failure_code(error), code) << error;
}

class RunnerLaunch : public ::testing::Test {
 protected:
  // The stop event, the clock, the host preferences and the quirks outlive a test. Left in place
  // they would change the next test's launches, and the stop event would point to an object that
  // is gone.
  void TearDown() override {
    runner_set_stop_event(nullptr);
    runner_set_clock(nullptr);
    runner_clear_preferences();
    quirks_reset_for_tests();
  }
  // Built anew for each test, so scripts, records and removed runners do not carry over to the
  // next one.
  runner_folder folder_;
};

TEST_F(RunnerLaunch, WmiRunnerGetsTheMonitorIdAndSendsLinesAndXml) {
  // The XML starts on the same line as the last pair: the reader has to take 7 as the value of 31
  // and hand the rest over as the tree.
  folder_.script("print 0,1\nprint 2,15\nraw 31,7<results><r>a</r></results>\n");
  monitor_result_buffer r;
  xml_ptr tree = wmi_runner_launch(settings({{"id", "-77"}}).get(), 30, r);
  EXPECT_EQ(entries(r, true), "{0,1} {2,15} {31,7}");
  ASSERT_NE(tree, nullptr);
  EXPECT_STREQ(xml_get_text(tree.get(), "r", ""), "a");
  // The id is passed on as it stands, minus sign included. Standard input is empty because no
  // credential is given.
  EXPECT_EQ(folder_.record(), "uid=" + std::to_string(getuid()) + "\narg=-77\nstdin=");
}

TEST_F(RunnerLaunch, WmiElapsedPastTheBudgetIsATimeOut) {
  // A budget of 90 seconds is 90000 ms. An elapsed time of 90001 turns the runner's success into
  // 104, while exactly 90000 is still accepted.
  folder_.script("print 0,1\nprint 2,90001\n<x/>\n");
  monitor_result_buffer r;
  xml_ptr tree = wmi_runner_launch(settings({{"id", "1"}}).get(), 90, r);
  EXPECT_EQ(entries(r), "{0,0} {1,104}");
  folder_.script("print 0,1\nprint 2,90000\n");
  wmi_runner_launch(settings({{"id", "1"}}).get(), 90, r);
  EXPECT_EQ(entries(r, true), "{0,1} {2,90000}");
}

TEST_F(RunnerLaunch, MissingRunnerAndRefusedStart) {
  // Without the program the start fails, and the error goes through the same table that
  // StartFailureCodes checks: 2 becomes 107.
  std::filesystem::remove(folder_.dir() + "/" + runner_wmi_name);
  monitor_result_buffer r;
  wmi_runner_launch(settings({{"id", "1"}}).get(), 1, r);
  EXPECT_EQ(entries(r), "{0,0} {1,107}");  // system error 2
  if (getuid() != 0) {
    // Root may run any program; the access check is then skipped.
    std::filesystem::permissions(folder_.dir() + "/" + runner_ado_name, std::filesystem::perms::owner_read);
    ::testing::internal::CaptureStdout();
    ado_runner_launch(settings({{"id", "1"}}).get(), 1, nullptr, r);
    // Code 116 also stands for an empty answer, so the log line is what shows that the start
    // itself was refused.
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("EXEERR"), std::string::npos);
    EXPECT_EQ(entries(r), "{0,0} {1,116}");
  }
}

TEST_F(RunnerLaunch, RunnerPastItsLimitIsKilledWithItsGroup) {
  // Both processes would run for a minute, longer than the waits below, so they can be gone in
  // time only if they were killed.
  folder_.script("print 0,1\ngrandchild 60000\nsleep 60000\n");
  monitor_result_buffer r;
  const auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStdout();
  ado_runner_launch(settings({{"id", "5"}}).get(), 1, nullptr, r);  // limit 2000 ms
  const std::string log = ::testing::internal::GetCapturedStdout();
  const auto spent = std::chrono::steady_clock::now() - start;
  // The 0,1 sent before the limit does not count: the answer of a runner that was killed is
  // dropped.
  EXPECT_EQ(entries(r), "{0,0} {1,116}");
  EXPECT_EQ(log, "EXEERR: Checkpoint(0x20000002) Error(4)\n");
  EXPECT_LT(spent, std::chrono::seconds(30)) << "a bound against a launch held past its limit only";
  std::ifstream in(folder_.record_path() + ".grandchild");
  pid_t grandchild = 0;
  in >> grandchild;
  // A pid of 0 would pass the check below without proof, since /proc/0 does not exist and
  // process_gone would return true.
  ASSERT_GT(grandchild, 0);
  // Killed is not yet gone: the kernel ends it a moment later.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!process_gone(grandchild) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(process_gone(grandchild));
}

TEST_F(RunnerLaunch, StopRequestEndsTheRunner) {
  auto stop = platform::event::create(true, false);
  runner_set_stop_event(stop.get());
  folder_.script("sleep 60000\n");
  std::thread setter([&] {
    // Set once the runner runs (it writes its record first): the stop comes to the launch's wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The wait has an end, so the thread sets the event even if no record appears and the join
    // below cannot hang.
    while (folder_.record().empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop->set();
  });
  monitor_result_buffer r;
  const auto start = std::chrono::steady_clock::now();
  wmi_runner_launch(settings({{"id", "5"}}).get(), 60, r);
  // The thread uses stop by reference, so it must have ended before this scope does.
  setter.join();
  // A stop gives the same code as a time out. The time spent, under 30 of the 60 seconds allowed,
  // tells the two apart.
  EXPECT_EQ(entries(r), "{0,0} {1,104}");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the stop, not the runner's end";
}

TEST_F(RunnerLaunch, FloodIsCappedAndGrandchildHoldingThePipeDoesNotHoldTheLaunch) {
  folder_.script("print 0,1\nflood 1000000\n");
  monitor_result_buffer r;
  wmi_runner_launch(settings({{"id", "5"}}).get(), 30, r);
  // Later values of an id replace earlier ones, so the flood shows as one entry, and 2 is filled
  // in with 0 because the script sends none.
  EXPECT_EQ(entries(r, true), "{0,1} {2,0} {9,9}");
  // The size of the raw output cannot be seen through the launch functions, so runner_run is
  // called directly with a small limit. Reaching the limit is no failure: ran stays true.
  runner_request req;
  req.name = runner_ado_name;
  req.time_limit_ms = 20000;
  req.output_limit = 2048;
  folder_.script("print 0,1\nflood 1000000\n");
  runner_outcome out = runner_run(req);
  EXPECT_TRUE(out.ran);
  EXPECT_LE(out.output.size(), 2048u);

  // The grandchild holds the pipe for ten minutes, far past the hang limit: only a launch that stops
  // reading once the runner has ended comes back within it.
  folder_.script("print 0,1\nprint 2,3\ngrandchild 600000\n");
  // Started on a thread of its own so that the test can stop waiting and report a launch that
  // hangs.
  auto launch = std::async(std::launch::async, [&] { ado_runner_launch(settings({{"id", "5"}}).get(), 10, nullptr, r); });
  const bool came_back = launch.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  std::ifstream in(folder_.record_path() + ".grandchild");
  pid_t grandchild = 0;
  in >> grandchild;
  // This has to come before get(), which would otherwise wait as long as the launch does. The test
  // for a pid above 0 matters too: kill with 0 would signal the test's own process group.
  if (grandchild > 0 && !process_gone(grandchild)) ::kill(grandchild, SIGKILL);  // lets a held launch end
  launch.get();
  EXPECT_TRUE(came_back) << "the launch waited for the grandchild's end of the pipe";
  // The launch's thread writes r, so it may be read only after get() has returned.
  EXPECT_EQ(entries(r, true), "{0,1} {2,3}");
}

// The credential step of the WMI launches: a credential for NTLM or ADO use must give its user and
// password (read for that use) before the runner starts under the service's account.
TEST_F(RunnerLaunch, WmiCredentialStep) {
  // 52 has no password and is refused with 102, and 77 is not in the store and gives 145. 54 has
  // neither user nor password, yet it passes because the step does not read credentials of its
  // kind.
  current_store creds;
  creds.add(51, "DOM\\alice", "pw", 0x10);
  creds.add(52, "DOM\\alice", nullptr, 0x10);
  creds.add(53, "DOM\\alice", "pw", 0x20);
  creds.add(54, nullptr, nullptr, 0x1);  // no use the step reads
  const std::pair<const char*, const char*> cases[] = {
      {"51", "{0,1} {2,4}"}, {"52", "{0,0} {1,102}"}, {"53", "{0,1} {2,4}"}, {"54", "{0,1} {2,4}"}, {"77", "{0,0} {1,145}"}};
  for (const auto& [id, expected] : cases) {
    // The script would succeed for each id, so a failure in the table comes from the credential
    // step and not from the runner.
    folder_.script("print 0,1\nprint 2,4\n");
    monitor_result_buffer r;
    wmi_runner_launch(settings({{"id", "9"}, {"nv/cred/monitoring", id}}).get(), 5, r);
    EXPECT_EQ(entries(r, true), expected) << id;
  }
}

TEST_F(RunnerLaunch, AdoCredentialTravelsOnStandardInputOnly) {
  current_store creds;
  // The password holds a semicolon, an equals sign and both kinds of quotes, which have a meaning
  // in connection strings; it must arrive unchanged.
  creds.add(41, "DOM\\alice", "p;w=\"'", 0x20);
  cred_access access;
  ASSERT_EQ(access.open(41, credstore_current()), 0);
  folder_.script("print 0,1\nprint 2,4\n");
  monitor_result_buffer r;
  ado_runner_launch(settings({{"id", "9"}}).get(), 5, &access, r);
  EXPECT_EQ(entries(r, true), "{0,1} {2,4}");
  const std::string record = folder_.record();
  const std::string head = "uid=" + std::to_string(getuid()) + "\narg=9\nstdin=";
  // The argument is the monitor id alone. An ASSERT, because the fields are cut out behind this
  // head.
  ASSERT_EQ(record.rfind(head, 0), 0u) << record;
  std::istringstream in(record.substr(head.size()));
  std::string fields[2];
  in >> fields[0] >> fields[1];
  const char* expected[] = {"DOM\\alice", "p;w=\"'"};
  for (int i = 0; i < 2; ++i) {
    // The user and the password come as hex fields with white space between them, two digits to a
    // byte.
    ASSERT_EQ(fields[i].size(), std::strlen(expected[i]) * 2);
    std::string bytes;
    for (size_t k = 0; k < fields[i].size(); k += 2) {
      // stoi would also take capitals, so the lower-case form has to be checked here.
      ASSERT_TRUE(std::islower(fields[i][k]) || std::isdigit(fields[i][k]));
      bytes.push_back(char(std::stoi(fields[i].substr(k, 2), nullptr, 16)));
    }
    // Scrambling the received bytes with the credential's id, 41, gives the plain text back.
    ASSERT_TRUE(scramble_bytes(bytes.data(), bytes.size(), 41));
    EXPECT_EQ(bytes, expected[i]);
  }
  EXPECT_EQ(record.find("alice"), std::string::npos);
}

namespace {

// Counts the attempts made in the service; a launch that goes straight to the runner leaves it
// unchanged.
int g_probe_runs = 0;
uint32_t g_now = 1000000;
uint32_t fake_clock() { return g_now; }

xml_ptr refused_probe(xml_ptr&, int32_t, monitor_result_buffer& r) {
  ++g_probe_runs;
  r.count = 0;
  r.append(0, 0.0);
  r.append(1, 102);
  // This entry tells the fallback why the probe failed. The code, 2147942405 or 0x80070005, is
  // above the int32_t range, hence the double.
  r.append(9, double(runner_fallback_denied));
  return nullptr;
}

}  // namespace

TEST_F(RunnerLaunch, PreferenceWindowOnTheClock) {
  runner_set_clock(fake_clock);
  folder_.script("print 0,1\nprint 2,5\n");
  auto run = [](const char* host) {
    xml_ptr s = settings({{"id", "3"}});
    monitor_result_buffer r;
    wmi_probe_with_runner_fallback(refused_probe, s, 30, &r, runner_fallback_sspi, runner_fallback_denied, host);
    return entries(r, true);
  };
  g_probe_runs = 0;
  // The window counts from this moment and lasts 400 on the fake clock: at t + 399 it still holds,
  // at t + 400 it is over.
  const uint32_t t = g_now = 1000000;
  EXPECT_EQ(run("srv"), "{0,1} {2,5}");  // refused in the service, then the runner
  EXPECT_EQ(g_probe_runs, 1);
  g_now = t + 399;
  EXPECT_EQ(run("srv"), "{0,1} {2,5}");
  EXPECT_EQ(g_probe_runs, 1);            // straight to the runner
  EXPECT_EQ(run("other"), "{0,1} {2,5}");
  EXPECT_EQ(g_probe_runs, 2);            // another host key has no window
  g_now = t + 400;
  run("srv");
  EXPECT_EQ(g_probe_runs, 3);            // the window is over: the service tries again

  // A duration of 0 turns the fallback off, not just the window: the refusal stays the result
  // although the runner's script would succeed.
  quirk(QUIRK_WMI_EXTERN_RETRY_DURATION).value = 0;
  quirk(QUIRK_WMI_EXTERN_RETRY_DURATION).set = true;
  g_probe_runs = 0;
  EXPECT_EQ(run("fresh"), "{0,0} {1,102} {9,2147942405}");  // reported unchanged
  EXPECT_EQ(g_probe_runs, 1);

  monitor_result_buffer r;
  xml_ptr s = settings({{"id", "3"}});
  EXPECT_EQ(wmi_probe_with_runner_fallback(refused_probe, s, 30, nullptr, 1, 2, "x"), nullptr);
  // A count other than 0 beforehand shows that the call empties the buffer even when there are no
  // settings to probe with.
  r.count = 5;
  xml_ptr none;
  wmi_probe_with_runner_fallback(refused_probe, none, 30, &r, 1, 2, "x");
  EXPECT_EQ(r.count, 0u);
}

// With "logging.level" above 0 each launch traces its command line: the WMI runner launches on
// standard output, the SQL Server counters' launch on standard error.
TEST_F(RunnerLaunch, TheTracedCommandLineGoesWhereEachLaunchSendsIt) {
  quirk(QUIRK_LOGGING_LEVEL).value = 1;
  quirk(QUIRK_LOGGING_LEVEL).set = true;
  // The program path is in quotes, and a space follows the id before the LF. The three launches
  // below start the WMI runner, so one expected line serves them all.
  const std::string line = "Executing: \"" + runner_program_path(runner_wmi_name) + "\" 41 \n";
  struct row {
    const char* what;
    // A plain function pointer is enough because the lambdas in the rows capture nothing.
    void (*launch)(const xml_obj* settings, monitor_result_buffer& r);
    bool on_stderr;
  } rows[] = {
      {"the WMI runner", [](const xml_obj* s, monitor_result_buffer& r) { wmi_runner_launch(s, 30, r); }, false},
      {"the counters' runner path", [](const xml_obj* s, monitor_result_buffer& r) { mon_perfcounters_collect(s, 30, r, false, 0); },
       false},
      {"the SQL Server counters' runner path",
       [](const xml_obj* s, monitor_result_buffer& r) { mon_sqlserver_collect(s, 30, r, false); }, true},
  };
  for (const row& x : rows) {
    folder_.script("print 0,1\nprint 27,5\nprint 2,15\n");
    xml_ptr s = settings({{"id", "41"}, {"nv/target", "srv"}});
    monitor_result_buffer r;
    // Both streams are captured for each row, because the line must be in one and absent from the
    // other.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    x.launch(s.get(), r);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.entries[0].value, 1.0) << x.what;
    EXPECT_NE((x.on_stderr ? err : out).find(line), std::string::npos) << x.what << "\nout: " << out << "\nerr: " << err;
    EXPECT_EQ((x.on_stderr ? out : err).find("Executing:"), std::string::npos) << x.what;
  }
}
