// The network browse tree against Debian's nmbd and smbd: two network namespaces made by the test
// and joined by a veth pair, the server's nmbd the local master browser of its workgroup, the
// walk run on a thread inside the client's namespace. Before the server starts, nobody answers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "clients/net_browse.h"
#include "harness/daemon_fixture.h"
#include "harness/lan_fixture.h"
#include "harness/temp_folder.h"
#include "platform/smb_share.h"

// Samba's client library keeps its debug log and talloc contexts for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:debug_set_logfile\nleak:libtalloc.so\n"; }

extern char** environ;

namespace {

constexpr const char* k_client_ip = "10.92.0.1";
constexpr const char* k_server_ip = "10.92.0.2";

// A system program by its full path: the test's PATH may leave out the administrators' folders.
std::string program(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
    if (::access((dir + name).c_str(), X_OK) == 0) return dir + name;
  return name;
}

bool run(std::vector<std::string> argv) {
  argv[0] = program(argv[0]);
  int status = -1;
  kx_test::run_capture(argv, &status);
  return status == 0;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A process group of its own: smbd ends by signalling its whole group, which must not be ours.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 30; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The processes whose command line names `text` (smbd's samba-dcerpcd runs in a session of its
// own and outlives smbd).
std::vector<pid_t> processes_naming(const std::string& text) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0 || pid == ::getpid()) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(f)), {});
    if (cmd.find(text) != std::string::npos) out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

std::string children_summary(const xml_obj* node, int depth = 0) {
  std::string out;
  xml_iter it{node};
  const char* name = nullptr;
  xml_obj* c = nullptr;
  xml_value* value = nullptr;
  while (node && xml_iter_next(it, &name, &c, &value)) {
    if (!c || std::string(name) != "container") continue;
    out += std::string(size_t(depth) * 2, ' ') + xml_get_text(c, "display", "?") + " " + xml_get_text(c, "remotename", "?") +
           " (" + xml_get_text(c, "comment", "") + ")\n";
    out += children_summary(xml_find_child(c, "childs"), depth + 1);
  }
  return out;
}

class NetBrowse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    for (const char* p : {"nmbd", "smbd", "ip"})
      if (!kx_test::have_program(p)) GTEST_SKIP() << p << " not installed (scripts/setup.sh)";
    const std::string id = std::to_string(::getpid());
    client_ns_ = "kxbrw" + id + "c";
    server_ns_ = "kxbrw" + id + "s";
    const std::string a = "kxb" + id + "a", b = "kxb" + id + "b";
    ASSERT_TRUE(run({"ip", "netns", "add", client_ns_}));
    made_client_ = true;
    ASSERT_TRUE(run({"ip", "netns", "add", server_ns_}));
    made_server_ = true;
    ASSERT_TRUE(run({"ip", "link", "add", a, "netns", client_ns_, "type", "veth", "peer", "name", b, "netns", server_ns_}));
    for (const auto& [ns, link, ip] : {std::tuple{client_ns_, a, k_client_ip}, std::tuple{server_ns_, b, k_server_ip}}) {
      ASSERT_TRUE(run({"ip", "-n", ns, "link", "set", "lo", "up"}));
      ASSERT_TRUE(run({"ip", "-n", ns, "addr", "add", std::string(ip) + "/24", "brd", "+", "dev", link}));
      ASSERT_TRUE(run({"ip", "-n", ns, "link", "set", link, "up"}));
    }
    const std::string d = tmp_.path;
    for (const char* sub : {"s/private", "s/lock", "s/state", "s/cache", "s/pid", "s/ncalrpc", "s/log", "c/lock",
                            "c/state", "c/cache", "c/private", "docs", "hidden"})
      std::filesystem::create_directories(d + "/" + sub);
    ::chmod(d.c_str(), 0755);
    for (const char* sub : {"docs", "hidden"}) ::chmod((d + "/" + sub).c_str(), 0755);
    auto dirs = [&](const std::string& side) {
      std::string s;
      for (const char* k : {"lock directory", "state directory", "cache directory", "private dir"})
        s += std::string("  ") + k + " = " + d + "/" + side + "/" + std::string(k).substr(0, std::string(k).find(' ')) + "\n";
      if (side == "s") s += "  pid directory = " + d + "/s/pid\n  ncalrpc dir = " + d + "/s/ncalrpc\n";
      return s;
    };
    server_conf_ = d + "/server.conf";
    std::ofstream(server_conf_) << "[global]\n  workgroup = KXBROWSE\n  netbios name = KXBSERVER\n"
                                << "  server string = Browse test server\n  server role = standalone server\n"
                                << "  interfaces = " << k_server_ip << "/24\n  bind interfaces only = yes\n"
                                << "  local master = yes\n  preferred master = yes\n  os level = 65\n"
                                << "  server min protocol = NT1\n  map to guest = Bad User\n  guest account = nobody\n"
                                << "  load printers = no\n  printcap name = /dev/null\n  disable spoolss = yes\n"
                                << dirs("s") << "  log file = " << d << "/s/log/log.%m\n"
                                << "  passdb backend = tdbsam:" << d << "/s/private/passdb.tdb\n"
                                << "[docs]\n  path = " << d << "/docs\n  comment = Team documents\n  guest ok = yes\n"
                                << "[hidden$]\n  path = " << d << "/hidden\n  comment = Not listed\n  guest ok = yes\n";
    client_conf_ = d + "/client.conf";
    client_dirs_ = dirs("c");
    write_client_conf("");
  }

  // The client's configuration with `extra` lines in its [global] section.
  void write_client_conf(const std::string& extra) {
    std::ofstream(client_conf_) << "[global]\n  workgroup = KXCLIENT\n  netbios name = KXCLIENT\n"
                                << "  interfaces = " << k_client_ip << "/24\n  bind interfaces only = yes\n"
                                << "  name resolve order = bcast\n" << extra << client_dirs_;
    platform::smb_set_client_config(client_conf_);
  }

  void TearDown() override {
    for (pid_t p : daemons_) end(p);
    if (!server_conf_.empty())
      for (pid_t p : processes_naming(server_conf_)) end(p);
    platform::smb_set_client_config("");
    if (made_server_) run({"ip", "netns", "del", server_ns_});
    if (made_client_) run({"ip", "netns", "del", client_ns_});
  }

  // The server's configuration gets `line` in its [global] section.
  void add_server_line(const std::string& line) {
    std::ifstream in(server_conf_);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    text.insert(text.find('\n') + 1, "  " + line + "\n");
    std::ofstream(server_conf_) << text;
  }

  uint32_t list_shares(const std::string& host) {
    uint32_t rc = 0;
    std::vector<platform::smb_share> shares;
    platform::smb_login anonymous;
    EXPECT_TRUE(kx_test::lan_fixture::in_netns(client_ns_, [&] { rc = platform::smb_list_shares(host, anonymous, 10000, shares); }));
    return rc;
  }

  void start_server() {
    for (const char* daemon : {"nmbd", "smbd"})
      daemons_.push_back(spawn({program("ip"), "netns", "exec", server_ns_, program(daemon), "--foreground", "--no-process-group",
                                "--debug-stdout", "-s", server_conf_},
                               tmp_.path + "/" + daemon + ".out"));
  }

  xml_ptr browse() {
    xml_ptr tree;
    EXPECT_TRUE(kx_test::lan_fixture::in_netns(client_ns_, [&] { tree = net_browse_tree(nullptr, 0); }));
    return tree;
  }

  std::string log(const char* daemon) const {
    std::ifstream f(tmp_.path + "/" + daemon + ".out");
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }

  kx_test::temp_folder tmp_;
  std::string client_ns_, server_ns_, server_conf_, client_conf_, client_dirs_;
  bool made_client_ = false, made_server_ = false;
  std::vector<pid_t> daemons_;
};

TEST_F(NetBrowse, NobodyAnsweringGivesAnEmptyTree) {
  xml_ptr none = browse();
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->first, nullptr);
}

TEST_F(NetBrowse, WorkgroupsServersAndSharesFromTheBrowseMaster) {
  start_server();
  // nmbd takes the local master role after its election, some seconds after the start.
  std::string got;
  const std::string want =
      "domain KXBROWSE ()\n  server \\\\KXBSERVER (Browse test server)\n    share KXBSERVER\\docs (Team documents)\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < deadline) {
    xml_ptr tree = browse();
    ASSERT_NE(tree, nullptr);
    got = children_summary(tree.get());
    if (got == want) break;
    std::fprintf(stderr, "browse tree so far:\n%s", got.c_str());
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  EXPECT_EQ(got, want) << log("nmbd") << log("smbd");
}

// A walk speaks the first dialect; the exchanges after it keep the range the client's configuration
// asks for, so a server that offers only dialects below that range stays refused.
TEST_F(NetBrowse, AWalkLeavesTheConfiguredDialectsToOtherExchanges) {
  add_server_line("server max protocol = SMB2_10");
  start_server();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  uint32_t rc = 1;
  while (rc != 0 && std::chrono::steady_clock::now() < deadline) {
    rc = list_shares(k_server_ip);
    if (rc != 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(rc, 0u) << log("smbd");
  write_client_conf("  client min protocol = SMB3\n");
  EXPECT_NE(list_shares(k_server_ip), 0u);
  std::vector<platform::smb_browse_entry> groups;
  platform::smb_login anonymous;
  EXPECT_TRUE(kx_test::lan_fixture::in_netns(client_ns_, [&] { platform::smb_list_workgroups(anonymous, 10000, groups); }));
  EXPECT_NE(list_shares(k_server_ip), 0u);
}

}  // namespace
