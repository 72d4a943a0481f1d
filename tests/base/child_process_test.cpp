#include "base/child_process.h"
#include "base/impersonation.h"
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST(ChildEnvironment, AdditionsTakePrecedenceWhateverTheCase) {
  setenv("KX_TEST_VAR", "service", 1);
  const char* adds[] = {"path=/opt/kx", "Kx_Test_Var=mine", "KX_TEST_VAR=second", "NOEQUALS", nullptr};
  std::vector<std::string> env = child_environment(adds);
  EXPECT_TRUE(has(env, "path=/opt/kx"));
  EXPECT_TRUE(has(env, "Kx_Test_Var=mine"));
  EXPECT_TRUE(has(env, "NOEQUALS"));
  for (const std::string& v : env) {
    EXPECT_NE(v.rfind("PATH=", 0), 0u) << "the service's PATH must be replaced";
    EXPECT_NE(v, "KX_TEST_VAR=service");
    EXPECT_NE(v, "KX_TEST_VAR=second");
  }
  EXPECT_TRUE(std::is_sorted(env.begin(), env.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }));
  std::string block = build_environment_block(adds, false);
  EXPECT_EQ(block.substr(block.size() - 4), std::string(4, '\0'));
  EXPECT_EQ(build_environment_block(adds, true).size(), block.size() * 2);
  unsetenv("KX_TEST_VAR");
}

TEST(RunProgram, ReportsExitCodeAndElapsedTime) {
  uint32_t code = 99, elapsed = 99;
  EXPECT_EQ(run_program(nullptr, "/bin/sh -c \"exit 3\"", nullptr, nullptr, nullptr, &code, &elapsed, 10, nullptr), run_done);
  EXPECT_EQ(code, 3u);
  EXPECT_LT(elapsed, 5000u);
  EXPECT_EQ(run_program(nullptr, "no-such-program-kx", nullptr, nullptr, nullptr, &code, &elapsed, 10, nullptr),
            run_not_started);
}

TEST(RunProgram, TimeLimitKillsTheChild) {
  uint32_t code = 99, elapsed = 0;
  auto start = clock_type::now();
  EXPECT_EQ(run_program(nullptr, "/bin/sleep 30", nullptr, nullptr, nullptr, &code, &elapsed, 1, nullptr), run_time_limit);
  EXPECT_EQ(code, 0u);
  EXPECT_LT(clock_type::now() - start, std::chrono::seconds(10));
}

// Whether a child of this process (as any of its threads forked them) runs the program `comm`.
static bool child_runs(const std::string& comm) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid; children >> pid;) {
      std::ifstream name("/proc/" + std::to_string(pid) + "/comm");
      std::string n;
      if (std::getline(name, n) && n == comm) return true;
    }
  }
  return false;
}

TEST(RunProgram, AbortEndsTheWaitAndTheChild) {
  auto abort = platform::event::create(true, false);
  ASSERT_NE(abort, nullptr);
  std::atomic<bool> returned{false};
  std::thread t([&] {
    // Set once the child runs: the abort comes to the wait.
    const auto end = clock_type::now() + std::chrono::seconds(60);
    while (!returned && !child_runs("sleep") && clock_type::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    abort->set();
  });
  auto start = clock_type::now();
  uint32_t code = 0, elapsed = 0;
  EXPECT_EQ(run_program(nullptr, "/bin/sleep 30", nullptr, nullptr, nullptr, &code, &elapsed, 60, abort.get()), run_aborted);
  returned = true;
  t.join();
  EXPECT_LT(clock_type::now() - start, std::chrono::seconds(10));
}

TEST(RunProgram, EnvwaitCapturesTheChildsVariables) {
  MemQ capture;
  capture.append("old");
  uint32_t code = 99, elapsed = 0;
  const char* adds[] = {"KX_A=1", nullptr};
  // The child writes its lines and the empty line, then waits for the answer before it exits 0.
  const char* cmd = "/bin/sh -c \"printf 'KX_A=%s\\nKX_B=two\\n\\n' \\\"$KX_A\\\" >&$KX7_ENVWAIT_FD; "
                    "read -r ack <&$KX7_ENVWAIT_FD; exit 0\"";
  ASSERT_EQ(run_program(nullptr, cmd, nullptr, adds, &capture, &code, &elapsed, 10, nullptr), run_done);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(capture.to_string(), "KX_A=1\r\nKX_B=two\r\n");
}

TEST(RunProgramAsUser, NeedsCredentialsAndAValidLogon) {
  struct none : credential_source {
    bool get(secret_text&, secret_text&, secret_text&) override { return false; }
  } no_creds;
  struct wrong : credential_source {
    bool get(secret_text& u, secret_text& d, secret_text& p) override {
      u = secret_text(std::string_view("root"));
      d = secret_text(std::string_view("."));
      p = secret_text(std::string_view("certainly-not-the-password-kx"));
      return true;
    }
  } bad;
  uint32_t code = 0, elapsed = 0;
  EXPECT_EQ(run_program_as_user(nullptr, "/bin/true", nullptr, no_creds, nullptr, nullptr, nullptr, &code, &elapsed, 5, nullptr),
            run_no_credentials);
  EXPECT_EQ(run_program_as_user(nullptr, "/bin/true", nullptr, bad, nullptr, nullptr, nullptr, &code, &elapsed, 5, nullptr),
            run_not_started);
}

TEST(KxSpawnProcess, CapturesOutputUpToTheLimitWithoutBlockingTheChild) {
  kxSpawnProcess p;
  p.output = std::make_unique<MemQ>();
  // 200000 bytes: far more than the pipe holds, so a reader that stopped reading would block it.
  ASSERT_TRUE(p.startProcess(nullptr, "/bin/sh -c \"yes x | head -c 200000; exit 5\""));
  ASSERT_TRUE(p.waitForExit());
  EXPECT_EQ(p.exit_code, 5u);
  p.closeProcess();
  uint32_t n = p.output->count();
  EXPECT_GE(n, 32768u);
  EXPECT_LT(n, 32768u + 4096u);  // ends with the chunk that crossed the limit
  std::string out = p.output->to_string();
  EXPECT_EQ(out.substr(0, 6), "x\nx\nx\n");
  EXPECT_EQ(out.find_first_not_of("x\n"), std::string::npos);
}

TEST(KxSpawnProcess, TimeLimitKillsAndKeepsTheOutputSoFar) {
  kxSpawnProcess p;
  p.output = std::make_unique<MemQ>();
  p.time_limit_ms = 2500;  // long enough for the echo on a loaded machine
  p.additions = std::make_unique<std::vector<std::pair<std::string, std::string>>>();
  p.additions->push_back({"KX_WORD", "hello"});
  ASSERT_TRUE(p.startProcess("/bin/sh", "sh -c \"echo $KX_WORD; exec sleep 30\""));
  auto start = clock_type::now();
  EXPECT_FALSE(p.waitForExit());
  EXPECT_EQ(p.status, kxSpawnProcess::status_timed_out);
  EXPECT_EQ(p.last_error, 4u);
  EXPECT_EQ(p.exit_code, 0u);
  p.closeProcess();
  EXPECT_LT(clock_type::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(p.output->to_string(), "hello\n");
}

TEST(KxSpawnProcess, CredentialMustBeOpenAndLogOn) {
  cred_access closed;
  kxSpawnProcess p;
  p.credential = &closed;
  EXPECT_FALSE(p.startProcess(nullptr, "/bin/true"));
  EXPECT_EQ(p.status, kxSpawnProcess::status_not_open);
  EXPECT_EQ(p.last_error, 4u);

  kxSpawnProcess q;
  EXPECT_FALSE(q.startProcess(nullptr, "no-such-program-kx"));
  EXPECT_EQ(q.status, kxSpawnProcess::status_create);
  EXPECT_EQ(q.last_error, 2u);
}

TEST(QpcStopwatch, CountsWholeMilliseconds) {
  qpc_stopwatch w;
  EXPECT_FALSE(w.invalid());
  EXPECT_EQ(w.frequency(), 1000000000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint64_t ms = w.elapsed_ms();
  EXPECT_GE(ms, 20u);
  EXPECT_LT(ms, 5000u);
}
