// The host agent program in a temporary folder with its own service database: installation and
// removal, the telemetry agent started with its configuration, restarted after it was killed (its
// plug-ins ended and its temp folder emptied without following links), everything ended at stop; the
// log's lines and levels; and the process search and tree removal on their own.
//
// The agent double is this test program copied as "zozedavi" beside the host agent: it records its
// arguments and starts two copies named "vozi-plugin-a" and "vozi-plugin-b", which wait.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <map>
#include <functional>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "hostagent/agent_process.h"
#include "platform/errors.h"
#include "platform/services.h"
#include "harness/test_paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string self_path() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The doubles: this program under another name does what that name asks, before any test runs.
const bool double_ran = [] {
  std::string self = self_path();
  if (self.ends_with(" (deleted)")) self.resize(self.size() - 10);  // its folder went while it started
  const std::string name = self.substr(self.find_last_of('/') + 1);
  const std::string dir = self.substr(0, self.find_last_of('/'));
  if (name == "zozedavi") {
    std::ofstream args(dir + "/zozedavi.args", std::ios::app);
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(cmdline)), {});
    for (char& c : all)
      if (c == '\0') c = '|';
    args << all << "\n";
    args.close();
    for (const char* plugin : {"vozi-plugin-a", "vozi-plugin-b"}) {
      const std::string path = dir + "/" + plugin;
      char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
      pid_t pid;
      posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    }
  }
  if (name == "zozedavi" || name.starts_with("vozi-plugin") || name.find("zozedavi") != std::string::npos ||
      name == "ZOZEDAVI") {
    for (;;) ::pause();
  }
  return false;
}();

using kx_test::wait_for;

// With read(2): reading /proc/<pid>/stat of a process that ends meanwhile fails with ESRCH, which a
// standard stream turns into an exception.
std::string read_all(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(fd);
  return out;
}

// Processes whose image lies in `dir`: pid -> file name.
std::map<int, std::string> processes_in(const std::string& dir) {
  std::map<int, std::string> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink((e.path() / "exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    const std::string image(buf, static_cast<size_t>(n));
    if (image.rfind(dir + "/", 0) == 0) out[std::stoi(name)] = image.substr(dir.size() + 1);
  }
  return out;
}

// Zombies named like the agent or its plug-ins (their image can no longer be read).
int zombies_named_like_agents() {
  int count = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    if (e.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_all(e.path() / "stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    if (stat[close + 2] == 'Z' && (comm == "zozedavi" || comm.starts_with("vozi-plugin"))) ++count;
  }
  return count;
}

// A folder holding the host agent, the doubles, the settings file, a layer root and a temp folder.
struct agent_folder {
  kx_test::temp_folder tmp;
  std::string dir = tmp.path + "/program";
  std::string root = tmp.path + "/root";
  std::string temp = tmp.path + "/vozi temp";
  std::string program = dir + "/varnholt_host_agent";
  agent_folder() {
    fs::create_directories(dir);
    fs::create_directories(root);
    fs::create_directories(temp);
    fs::copy_file(kx_test::program_file("varnholt_host_agent"), program);
  }
  ~agent_folder() {
    // Whatever a failed test left running ends with it.
    for (int i = 0; i < 3; ++i)
      for (const auto& [pid, name] : processes_in(dir)) ::kill(pid, SIGKILL);
  }
  void add_doubles() {
    for (const char* name : {"zozedavi", "vozi-plugin-a", "vozi-plugin-b"}) fs::copy_file(self_path(), dir + "/" + name);
  }
  void settings(const std::string& text) { std::ofstream(dir + "/varnholt_vozi_agent.ini") << text; }
  std::string log() const { return read_all(dir + "/varnholt_vozi_agent.log"); }
  // Runs the program with `args` to its end; its exit code.
  int run(const std::vector<std::string>& args) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (!v.starts_with("KX_")) env.emplace_back(v);
    }
    env.push_back("KX_PLATFORM_ROOT=" + root);
    env.push_back("KX_SERVICE_MANAGER=local");
    env.push_back("KX_VOZI_TEMP_FOLDER=" + temp);
    std::vector<char*> envp, argv{const_cast<char*>(program.c_str())};
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// ------------------------------------------------------------------------------------ the program

TEST(HostAgent, InstallRunRestartStopAndUninstall) {
  agent_folder f;
  f.add_doubles();
  const std::string config = f.tmp.path + "/agent conf/vozi config.yaml";
  f.settings("[AGENT]\nConfigFile=" + config + "\n[service]\nloglevel=0\n");
  auto mgr = platform::open_local_service_manager(f.root + "/services");

  ASSERT_EQ(f.run({"install"}), 0);
  EXPECT_NE(f.log().find("install_service service installed succesfully."), std::string::npos) << f.log();
  platform::service_config cfg;
  ASSERT_EQ(mgr->query_config("KestrixVozi", cfg), 0u);
  EXPECT_EQ(cfg.display_name, "KestrixVozi");
  EXPECT_EQ(cfg.start_type, uint32_t(platform::SERVICE_AUTO_START));
  ASSERT_EQ(cfg.argv.size(), 1u);
  EXPECT_EQ(cfg.argv[0], f.program);
  EXPECT_EQ(cfg.account, "");
  // A second install: the manager's refusal, and an exit code that says nothing was installed.
  ASSERT_EQ(f.run({"install"}), 1);
  EXPECT_NE(f.log().find(":<ERROR>:  install_service CreateService returned an error."), std::string::npos);
  EXPECT_NE(f.log().find(":<ERROR>:  install_service The specified service already exists."), std::string::npos)
      << f.log();

  // Leftovers of an earlier run in the temp folder, and a link out of it.
  const std::string outside = f.tmp.path + "/outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/keep.txt") << "keep";
  fs::create_directories(f.temp + "/nested/deeper");
  std::ofstream(f.temp + "/nested/deeper/file.tmp") << "x";
  std::ofstream(f.temp + "/read-only.tmp") << "x";
  ::chmod((f.temp + "/read-only.tmp").c_str(), 0444);
  fs::create_directory_symlink(outside, f.temp + "/link-out");

  // The service runs under a supervisor this process starts: it inherits these.
  ::setenv("KX_VOZI_TEMP_FOLDER", f.temp.c_str(), 1);
  ::setenv("KX_PLATFORM_ROOT", f.root.c_str(), 1);
  // The agent is checked every 2 s instead of every minute.
  struct short_check {
    short_check() { ::setenv("KX_AGENT_CHECK_SECONDS", "2", 1); }
    ~short_check() { ::unsetenv("KX_AGENT_CHECK_SECONDS"); }
  } const check;
  ASSERT_EQ(mgr->start("KestrixVozi"), 0u);
  platform::service_status st;
  ASSERT_TRUE(wait_for([&] { return mgr->query("KestrixVozi", st) == 0 && st.state == platform::SERVICE_RUNNING; },
                       15000));
  ASSERT_TRUE(wait_for([&] { return processes_in(f.dir).size() == 4; }, 15000)) << f.log();  // service, agent, 2 plug-ins
  EXPECT_NE(f.log().find(":<I>:  ServiceWorkerThread the host agent is checked every 2 s (KX_AGENT_CHECK_SECONDS)"),
            std::string::npos)
      << f.log();
  // The configuration path reached the agent as one argument.
  EXPECT_EQ(lines_of(read_all(f.dir + "/zozedavi.args")),
            std::vector<std::string>{f.dir + "/zozedavi|--config|" + config + "|"});
  // The start-up cleanup emptied the temp folder and left the link's target alone.
  EXPECT_TRUE(fs::exists(f.temp));
  EXPECT_TRUE(fs::is_empty(f.temp));
  EXPECT_EQ(read_all(outside + "/keep.txt"), "keep");

  // Uninstall while running deletes nothing, and ends non-zero.
  ASSERT_EQ(f.run({"uninstall"}), 1);
  EXPECT_NE(f.log().find(":<I>:  uninstall_service service uninstalled succesfully."), std::string::npos) << f.log();
  EXPECT_EQ(mgr->query_config("KestrixVozi", cfg), 0u);
  // (The uninstall run began a fresh log file; the service keeps writing to its open one.)

  // Kill the agent: the next check, at most 3 s on, writes the loss; the plug-ins are ended, the temp
  // folder emptied (2 s of waits) and a new agent runs.
  int agent = 0;
  std::set<int> first_plugins;
  for (const auto& [pid, name] : processes_in(f.dir)) {
    if (name == "zozedavi") agent = pid;
    if (name.starts_with("vozi-plugin")) first_plugins.insert(pid);
  }
  ASSERT_GT(agent, 0);
  fs::create_directories(f.temp + "/again/inner");
  std::ofstream(f.temp + "/again/inner/f") << "x";
  fs::create_directory_symlink(outside, f.temp + "/link-again");
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(agent, SIGKILL), 0);
  int second = 0;
  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& [pid, name] : processes_in(f.dir))
          if (name == "zozedavi" && pid != agent) second = pid;
        return second != 0;
      },
      150000))
      << f.log();
  // The check comes 3 s apart; a loaded machine may add half a minute before the new agent runs.
  // The minute's check would come only after this bound.
  EXPECT_LE(std::chrono::steady_clock::now() - killed, std::chrono::seconds(50));
  EXPECT_NE(f.log().find(":<ERROR>:  ServiceWorkerThread Detected that host agent is not running."), std::string::npos);
  ASSERT_TRUE(wait_for([&] { return processes_in(f.dir).size() == 4; }, 10000));
  for (const auto& [pid, name] : processes_in(f.dir)) EXPECT_EQ(first_plugins.count(pid), 0u) << name;
  EXPECT_EQ(lines_of(read_all(f.dir + "/zozedavi.args")).size(), 2u);
  EXPECT_TRUE(fs::exists(f.temp));
  EXPECT_TRUE(fs::is_empty(f.temp));
  EXPECT_EQ(read_all(outside + "/keep.txt"), "keep");
  EXPECT_EQ(zombies_named_like_agents(), 0);

  // Stop: stop pending, then stopped; nothing of the agent is left.
  ASSERT_EQ(mgr->control("KestrixVozi", platform::SERVICE_CONTROL_STOP, st), 0u);
  bool pending = false;
  ASSERT_TRUE(wait_for(
      [&] {
        if (mgr->query("KestrixVozi", st) != 0) return false;
        pending = pending || st.state == platform::SERVICE_STOP_PENDING;
        return st.state == platform::SERVICE_STOPPED;
      },
      20000));
  EXPECT_TRUE(pending);
  EXPECT_TRUE(wait_for([&] { return processes_in(f.dir).empty(); }, 5000));
  EXPECT_EQ(zombies_named_like_agents(), 0);

  // Stopped, "UNINSTALL" removes it.
  ASSERT_EQ(f.run({"UNINSTALL"}), 0);
  EXPECT_NE(f.log().find(":<D>:  uninstall_service service registry entries deleted succesfully."), std::string::npos)
      << f.log();
  EXPECT_EQ(mgr->query_config("KestrixVozi", cfg), uint32_t(platform::ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST(HostAgent, StartedFromAConsoleItCleansUpAndSaysTheDispatcherFailed) {
  agent_folder f;
  f.settings("[SERVICE]\nLogLevel=0\n");
  fs::create_directories(f.temp + "/left/over");
  ASSERT_EQ(f.run({}), 1);  // nothing ran
  const std::string log = f.log();
  EXPECT_NE(log.find(":<ERROR>:  run_service StartServiceCtrlDispatcher returned an error."), std::string::npos) << log;
  EXPECT_LT(log.find("kill_processes"), log.find("StartServiceCtrlDispatcher"));
  EXPECT_TRUE(fs::exists(f.temp));
  EXPECT_TRUE(fs::is_empty(f.temp));
  // A word the program does not take gets its usage, not a start as the service.
  EXPECT_EQ(f.run({"nonsense"}), 64);
}

TEST(HostAgent, LogLinesAndLevels) {
  agent_folder f;
  // "[YYYY-MM-DD HH:MM:SS]" then the text, '9' standing for any digit.
  auto is_info_line = [](const std::string& l) {
    const std::string shape = "[9999-99-99 99:99:99]:<I>:  install_service installing service ...";
    if (l.size() != shape.size()) return false;
    for (size_t i = 0; i < l.size(); ++i)
      if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(l[i])) : l[i] != shape[i]) return false;
    return true;
  };
  struct {
    const char* level;
    bool debug, info, error;
  } cases[] = {{"0", true, true, true}, {"1", false, true, true}, {"3", false, false, true}, {"4", false, false, false}};
  for (const auto& c : cases) {
    fs::remove_all(f.root);
    fs::create_directories(f.root);
    f.settings(std::string("[Service]\nLogLevel = ") + c.level + "\n");
    ASSERT_EQ(f.run({"install"}), 0);
    ASSERT_EQ(f.run({"install"}), 1);  // the second run's error line, in a file of its own
    const std::string log = f.log();
    ASSERT_TRUE(fs::exists(f.dir + "/varnholt_vozi_agent.log")) << c.level;
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_EQ(log.find(":<D>: ") != std::string::npos, c.debug) << c.level << "\n" << log;
    bool info_line = false;
    for (const std::string& l : lines_of(log)) info_line = info_line || is_info_line(l);
    EXPECT_EQ(info_line, c.info) << c.level << "\n" << log;
    EXPECT_EQ(log.find(":<ERROR>:  install_service CreateService returned an error.") != std::string::npos, c.error)
        << c.level;
    // Only the second run's lines: one "installing service".
    size_t n = 0;
    for (size_t p = log.find("installing service"); p != std::string::npos; p = log.find("installing service", p + 1)) ++n;
    EXPECT_EQ(n, c.info ? 1u : 0u);
    if (c.debug) {
      EXPECT_NE(log.find(":<D>:  wmain enter"), std::string::npos);
    }
  }
  // A 300-character LogFile is taken as its first 259 characters.
  const std::string long_name = f.dir + "/" + std::string(300 - f.dir.size() - 1, 'n');
  ASSERT_EQ(long_name.size(), 300u);
  f.settings("[SERVICE]\nLogFile=" + long_name + "\nLogLevel=1\n");
  ASSERT_EQ(f.run({"install"}), 1);  // registered by the runs above; the log says so
  EXPECT_TRUE(fs::exists(long_name.substr(0, 259)));
}

// ------------------------------------------------------------------------------------ the pieces

TEST(AgentProcess, SearchByImageFragmentKeepsCaseAndEndsWithTheKill) {
  kx_test::temp_folder tmp;
  struct {
    const char* name;
    bool found;
  } cases[] = {{"prefix-zozedavi-suffix", true}, {"ZOZEDAVI", false}};
  std::vector<pid_t> pids;
  struct reaper {
    std::vector<pid_t>& pids;
    ~reaper() {
      for (pid_t p : pids) ::kill(p, SIGKILL), ::waitpid(p, nullptr, 0);
    }
  } ends_them{pids};
  for (const auto& c : cases) {
    const std::string path = tmp.path + "/" + c.name;
    fs::copy_file(self_path(), path);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    pids.push_back(pid);
  }
  process_list found;
  ASSERT_TRUE(wait_for(
      [&] {
        return find_processes("zozedavi", found) &&
               std::any_of(found.begin(), found.end(), [&](auto& p) { return p->pid() == pids[0]; });
      },
      5000));
  EXPECT_FALSE(std::any_of(found.begin(), found.end(), [&](auto& p) { return p->pid() == pids[1]; }));
  std::shared_ptr<process_child> ours;
  for (auto& p : found)
    if (p->pid() == pids[0]) ours = p;
  ASSERT_TRUE(ours);
  EXPECT_TRUE(ours->is_running());
  EXPECT_TRUE(ours->terminate());
  EXPECT_FALSE(ours->is_running());
  EXPECT_TRUE(ours->terminate());  // not running any more: nothing to do
  // Our child, so the kill also reaped it: no zombie is left.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pids[0])));
  EXPECT_EQ(::waitpid(pids[0], nullptr, WNOHANG), -1);
}

TEST(AgentProcess, DeleteTreeEmptiesTheTopAndFollowsNoLink) {
  kx_test::temp_folder tmp;
  const std::string top = tmp.path + "/top", outside = tmp.path + "/outside";
  EXPECT_FALSE(delete_tree(top, 0));  // missing: nothing to do
  fs::create_directories(top + "/a/b/c");
  fs::create_directories(outside + "/sub");
  std::ofstream(outside + "/sub/keep") << "k";
  std::ofstream(outside + "/file") << "f";
  std::ofstream(top + "/a/b/c/deep") << "d";
  std::ofstream(top + "/a/ro") << "r";
  ::chmod((top + "/a/ro").c_str(), 0444);
  fs::create_directory_symlink(outside, top + "/a/folder-link");
  fs::create_symlink(outside + "/file", top + "/file-link");
  fs::create_symlink(tmp.path + "/nowhere", top + "/dangling");
  EXPECT_TRUE(delete_tree(top, 0));
  EXPECT_TRUE(fs::is_directory(top));
  EXPECT_TRUE(fs::is_empty(top));
  EXPECT_EQ(read_all(outside + "/sub/keep"), "k");
  EXPECT_EQ(read_all(outside + "/file"), "f");
  // A top that is itself a link is not entered.
  fs::create_directory_symlink(outside, tmp.path + "/top-link");
  EXPECT_FALSE(delete_tree(tmp.path + "/top-link", 0));
  EXPECT_TRUE(fs::exists(outside + "/sub/keep"));
}

}  // namespace
