#include "harness/svcctl_peer.h"

namespace kx_test {

void svcctl_peer::SetUp() {
  daemon_fixture::SetUp();
  if (!have_program("smbd") || !have_program("smbpasswd") || !have_program("net"))
    GTEST_SKIP() << "samba or samba-common-bin not installed (scripts/setup.sh)";
  const std::string d = dir();
  for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "log"})
    std::filesystem::create_directories(d + "/" + sub);
  script_name_ = "kxsvc" + std::to_string(::getpid()) + "n" + std::to_string(counter()++);
  const std::string modules = modules_dir();
  ASSERT_FALSE(modules.empty()) << "smbd -b names no MODULESDIR";
  std::filesystem::create_directories(d + "/modules_up/svcctl");
  std::filesystem::create_directories(d + "/modules_work");
  const std::string script_path = d + "/modules_up/svcctl/" + script_name_;
  std::ofstream(script_path) << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(script_path, std::filesystem::perms(0755));
  const std::string overlay = "mount -t overlay overlay -o lowerdir=" + modules + ",upperdir=" + d +
                              "/modules_up,workdir=" + d + "/modules_work " + modules;
  shutdown_log_ = d + "/shutdown.log";
  const std::string recorder = write_file("shutdown.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" +
                                                            shutdown_log_ + "'\necho >> '" + shutdown_log_ + "'\n");
  std::filesystem::permissions(recorder, std::filesystem::perms(0755));
  for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
    const uint16_t port = free_port();
    std::string conf = "[global]\n  workgroup = KXPEER\n  netbios name = KXPEER\n  server role = standalone server\n";
    conf += std::string("  interfaces = ") + host + "/8\n  bind interfaces only = yes\n  disable netbios = yes\n";
    conf += "  smb ports = " + std::to_string(port) + "\n";
    conf += "  private dir = " + d + "/private\n  lock directory = " + d + "/lock\n  state directory = " + d +
            "/state\n  cache directory = " + d + "/cache\n  pid directory = " + d + "/pid\n  ncalrpc dir = " + d +
            "/ncalrpc\n  log file = " + d + "/log/log.%m\n  log level = 1\n";
    conf += "  passdb backend = tdbsam:" + d + "/private/passdb.tdb\n  load printers = no\n  printing = bsd\n";
    conf += "  printcap name = /dev/null\n  disable spoolss = no\n";
    // One worker keeps the Spooler's state (held in the worker's memory) the same for every call.
    conf += "  rpcd_classic:num_workers = 1\n  rpcd_classic:idle_seconds = 3600\n";
    conf += "  svcctl list = " + script_name_ + "\n";
    conf += "  shutdown script = " + recorder + " %z %t %r %f\n";
    conf_ = write_file("smb.conf", conf);
    for (const auto& [user, pw] : {std::pair<std::string, std::string>{"root", k_root_password}, {k_user, k_user_password}}) {
      int st = -1;
      run_capture({"sh", "-c", "printf '%s\\n%s\\n' '" + pw + "' '" + pw + "' | smbpasswd -c " + conf_ + " -s -a " + user},
                  &st);
      ASSERT_EQ(st, 0) << "smbpasswd " << user;
    }
    if (start({"unshare", "--mount", "--propagation", "private", "sh", "-c",
               overlay + " && exec smbd --foreground --no-process-group --debug-stdout -s '" + conf_ + "'"},
              [port] { return answers(port); }, 20000))
      port_ = port;
  }
  ASSERT_NE(port_, 0) << log();
  // smbd starts samba-dcerpcd and its svcctl worker at the first call for the pipe, which on a
  // loaded machine outlasts a client's pipe timeout: one listing, tried until it answers, has
  // them running before the test's own calls.
  const auto rpc_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int listed = -1;
  while (listed != 0 && std::chrono::steady_clock::now() < rpc_deadline)
    run_capture({"net", "rpc", "service", "list", std::string("--server=") + host, "--port=" + std::to_string(port_),
                 "--configfile=" + conf_, "--timeout=60", std::string("--user=root%") + k_root_password},
                &listed);
  ASSERT_EQ(listed, 0) << "the peer's service list never answered\n" << log();
  platform::smb_set_port(port_);
  platform::smb_set_client_config(conf_);
}

void svcctl_peer::TearDown() {
  platform::smb_set_port(0);
  platform::smb_set_client_config("");
  daemon_fixture::TearDown();
  if (!conf_.empty()) end_helpers("--configfile=" + conf_);
}

std::string svcctl_peer::shutdown_log() const {
  std::ifstream in(shutdown_log_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string svcctl_peer::wait_shutdown_line() const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string text;
  while ((text = shutdown_log()).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return text;
}

std::string svcctl_peer::modules_dir() {
  const std::string out = run_capture({"smbd", "-b"}, nullptr);
  const size_t at = out.find("MODULESDIR:");
  if (at == std::string::npos) return {};
  size_t from = out.find_first_not_of(' ', at + 11);
  const size_t end = out.find('\n', from);
  return out.substr(from, end - from);
}

int& svcctl_peer::counter() {
  static int n = 0;
  return n;
}

bool svcctl_peer::answers(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, host, &a.sin_addr);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(s);
  return ok;
}

std::vector<pid_t> svcctl_peer::holding(const std::string& marker) {
  return processes_whose_command_line([&](const std::string& cmd) { return cmd.find(marker + '\0') != std::string::npos; });
}

void svcctl_peer::end_helpers(const std::string& marker) {
  for (pid_t pid : holding(marker)) kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!holding(marker).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (pid_t pid : holding(marker)) kill(pid, SIGKILL);
}

}  // namespace kx_test
