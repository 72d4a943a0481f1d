// The services a test starts in an installation end with the test process, whether it ends well
// or is killed, and not before: not when the thread that started one ends.
#include "harness/own_network.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

using kxtest::installation;
using kxtest::read_all;
using kxtest::wait_for;

namespace {

const char* const child_folder_variable = "KX_LIFETIME_CHILD_DIR";

bool serving(const std::string& out_file) {
  return read_all(out_file).find("bind information not found") != std::string::npos;
}

// A descriptor that becomes readable once the process has ended (also when it is not our child).
int watch_process(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool ended(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

}  // namespace

TEST(InstallationLifetime, ServicesEndWhenTheTestProcessIsKilledAndOutliveTheThreadThatStartedThem) {
  kxtest::temp_folder tmp;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::vector<std::string> env_text{std::string(child_folder_variable) + "=" + tmp.path, "TMPDIR=" + tmp.path};
  // The child runs its one test whole, whichever shard of the tests this process runs.
  for (char** e = environ; *e; ++e)
    if (const std::string_view v(*e); !v.starts_with("TMPDIR=") && !v.starts_with("GTEST_")) env_text.emplace_back(v);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=InstallationLifetime.DISABLED_StartsServicesAndWaits";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self, filter.data(), disabled.data(), nullptr};
  const std::string child_out = tmp.path + "/child.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, child_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, self, &fa, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&fa);

  // The child names its services once both serve, or why it could not start them.
  const std::string pids_file = tmp.path + "/pids.txt";
  int status = 0;
  bool child_ended = false;
  wait_for(
      [&] {
        child_ended = child_ended || ::waitpid(child, &status, WNOHANG) == child;
        return child_ended || std::filesystem::exists(pids_file);
      },
      180000);
  if (!std::filesystem::exists(pids_file)) {
    if (!child_ended) ::kill(child, SIGKILL), ::waitpid(child, nullptr, 0);
    const std::string said = read_all(child_out);
    if (said.find("no own network:") != std::string::npos) GTEST_SKIP() << said;
    FAIL() << "the child test process did not start its services: " << said;
  }
  std::istringstream pids(read_all(pids_file));
  pid_t from_thread = 0, from_main = 0;
  pids >> from_thread >> from_main;
  ASSERT_GT(from_thread, 0);
  ASSERT_GT(from_main, 0);
  const int thread_service = watch_process(from_thread), main_service = watch_process(from_main);
  ASSERT_GE(thread_service, 0);
  ASSERT_GE(main_service, 0);
  EXPECT_FALSE(ended(thread_service)) << "the service started from a thread ended with that thread";
  EXPECT_FALSE(ended(main_service));

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(wait_for([&] { return ended(thread_service) && ended(main_service); }))
      << "a service outlived the test process that started it";
  // Should one have stayed, it does not stay beyond this test.
  for (pid_t pid : {from_thread, from_main})
    if (!ended(pid == from_thread ? thread_service : main_service)) ::kill(pid, SIGKILL);
  ::close(thread_service);
  ::close(main_service);
}

// The process the test above starts and kills: one service started from a thread that ends at
// once, one from the main thread, each in a network of its own (their listeners take fixed ports).
TEST(InstallationLifetime, DISABLED_StartsServicesAndWaits) {
  const char* folder = std::getenv(child_folder_variable);
  if (!folder) GTEST_SKIP() << "runs only as the child of ServicesEndWhenTheTestProcessIsKilled...";
  installation by_thread, by_main;
  const std::string thread_out = by_thread.tmp.path + "/out.txt", main_out = by_main.tmp.path + "/out.txt";
  pid_t from_thread = -1;
  const std::string no_network = kxtest::in_own_network([&] { from_thread = by_thread.spawn({"debug"}, thread_out); });
  if (!no_network.empty()) {
    std::printf("no own network: %s\n", no_network.c_str());
    std::fflush(stdout);
    ::_exit(0);
  }
  ASSERT_GT(from_thread, 0);
  ASSERT_EQ(kxtest::enter_own_network(), "");
  const pid_t from_main = by_main.spawn({"debug"}, main_out);
  ASSERT_GT(from_main, 0);
  const int thread_service = watch_process(from_thread);
  ASSERT_GE(thread_service, 0);
  wait_for([&] { return ended(thread_service) || (serving(thread_out) && serving(main_out)); }, 180000);
  ASSERT_FALSE(ended(thread_service)) << "the service started from a thread ended with that thread: "
                                      << read_all(thread_out);
  ASSERT_TRUE(serving(thread_out) && serving(main_out)) << read_all(thread_out) << read_all(main_out);
  const std::string pids = std::string(folder) + "/pids.txt";
  kx_test::write_bytes(pids + ".tmp", std::to_string(from_thread) + " " + std::to_string(from_main) + "\n");
  std::filesystem::rename(pids + ".tmp", pids);
  for (;;) ::pause();  // until killed
}
