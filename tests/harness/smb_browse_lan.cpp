/*
 * Builds two joined network namespaces, writes Samba configurations for both sides, runs nmbd and
 * smbd in the server's one and takes everything down again. The constructor only builds; server
 * options are changed next, then start_server runs the daemons and wait_master follows nmbd's log
 * and browse list. The path of the server's configuration file also identifies the processes to
 * end, because it stands on the daemons' command lines. Flags record which namespaces were made,
 * so a build that stopped halfway is cleaned up as well.
 */
#include "harness/smb_browse_lan.h"

namespace kx_test {

std::string smb_browse_lan::missing() {
  if (::geteuid() != 0) return "network namespaces need root";
  for (const char* p : {"nmbd", "smbd", "ip"})
    if (!have_program(p)) return std::string(p) + " not installed (scripts/setup.sh)";
  return "";
}

smb_browse_lan::~smb_browse_lan() {
  for (pid_t p : daemons_) end(p);
  // The check is essential: an empty text is found in every command line, so a build that stopped
  // early would otherwise end unrelated processes.
  if (!server_conf_.empty())
    for (pid_t p : processes_naming(server_conf_)) end(p);
  platform::smb_set_client_config("");
  if (made_server_) run({"ip", "netns", "del", server_ns_});
  if (made_client_) run({"ip", "netns", "del", client_ns_});
}

void smb_browse_lan::write_client_conf(const std::string& extra) {
  // The file is written anew each time, so `extra` replaces the lines of an earlier call. Its
  // lines must end with a line break, since the folder settings follow directly.
  std::ofstream(client_conf_) << "[global]\n  workgroup = KXCLIENT\n  netbios name = KXCLIENT\n"
                              << "  interfaces = " << client_ip << "/24\n  bind interfaces only = yes\n"
                              << "  name resolve order = bcast\n" << extra << client_dirs_;
  platform::smb_set_client_config(client_conf_);
}

void smb_browse_lan::add_server_line(const std::string& line) {
  std::ifstream in(server_conf_);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Inserted right after the first line, "[global]"; appended at the end, the line would belong to
  // the last share.
  text.insert(text.find('\n') + 1, "  " + line + "\n");
  std::ofstream(server_conf_) << text;
}

void smb_browse_lan::set_server_option(const std::string& key, const std::string& value) {
  std::ifstream in(server_conf_);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string line = "  " + key + " = ";
  // The search includes the line break and the indent, so `key` matches only at the start of a
  // line. The erase begins after that break and takes the line's own: in "[global]\n  os level =
  // 65\n" the break is at 8 and 16 characters go from 9 on.
  const size_t at = text.find("\n" + line);
  if (at != std::string::npos) text.erase(at + 1, text.find('\n', at + 1) - at);
  text.insert(text.find('\n') + 1, line + value + "\n");
  std::ofstream(server_conf_) << text;
}

void smb_browse_lan::start_server() {
  for (const char* daemon : {"nmbd", "smbd"}) {
    std::vector<std::string> argv{program("ip"), "netns", "exec", server_ns_};
    const std::string fast_clock = std::string(daemon) == "nmbd" ? faketime_library() : "";
    // env stands after "ip netns exec", so the library is loaded into env's command, nmbd, and not
    // into ip.
    if (!fast_clock.empty())
      argv.insert(argv.end(), {program("env"), "LD_PRELOAD=" + fast_clock, "FAKETIME=+0 x10"});
    // In the foreground the daemon keeps the process id that spawn returned, as ip and env replace
    // themselves with it. wait_master signals that id and end waits for it.
    argv.insert(argv.end(), {program(daemon), "--foreground", "--no-process-group", "--debug-stdout", "-s", server_conf_});
    daemons_.push_back(spawn(argv, tmp_.path + "/" + daemon + ".out"));
    if (std::string(daemon) == "nmbd") nmbd_ = daemons_.back();
  }
}

bool smb_browse_lan::wait_master(std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string became = std::string("is now a local master browser for workgroup ") + workgroup;
  // max() means that nmbd has not yet reported its election; the log is read again only until
  // then.
  auto hup_at = std::chrono::steady_clock::time_point::max();
  while (std::chrono::steady_clock::now() < deadline) {
    if (master_listed()) return true;
    const auto now = std::chrono::steady_clock::now();
    // The test of nmbd_ keeps the signal below from being sent to -1, which would address every
    // process.
    if (hup_at == std::chrono::steady_clock::time_point::max() && nmbd_ > 0 &&
        log("nmbd").find(became) != std::string::npos)
      hup_at = now;
    // The first SIGHUP goes out in the same round that finds the message, further ones every 2 s
    // until the list names the server.
    if (now >= hup_at) {
      ::kill(nmbd_, SIGHUP);
      hup_at = now + std::chrono::seconds(2);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string smb_browse_lan::log(const char* daemon) const {
  std::ifstream f(tmp_.path + "/" + daemon + ".out");
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

std::string smb_browse_lan::program(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
    if (::access((dir + name).c_str(), X_OK) == 0) return dir + name;
  // A program found in none of the folders keeps its bare name.
  return name;
}

bool smb_browse_lan::build() {
  if (!missing().empty() || tmp_.path.empty()) return false;
  // The process id keeps test processes running side by side apart. Interface names may have 15
  // characters at most; even a seven-digit id gives only 11, as in "kxb4194304a".
  const std::string id = std::to_string(::getpid());
  client_ns_ = "kxbrw" + id + "c";
  server_ns_ = "kxbrw" + id + "s";
  const std::string a = "kxb" + id + "a", b = "kxb" + id + "b";
  // The flag is set within the condition, so the destructor removes this namespace even when a
  // later step fails.
  if (!(made_client_ = run({"ip", "netns", "add", client_ns_}))) return false;
  if (!(made_server_ = run({"ip", "netns", "add", server_ns_}))) return false;
  // Both ends are created directly inside their namespaces, so the machine's own network never
  // shows them; they go with the namespaces.
  if (!run({"ip", "link", "add", a, "netns", client_ns_, "type", "veth", "peer", "name", b, "netns", server_ns_}))
    return false;
  for (const auto& [ns, link, ip] : {std::tuple{client_ns_, a, client_ip}, std::tuple{server_ns_, b, server_ip}}) {
    if (!run({"ip", "-n", ns, "link", "set", "lo", "up"}) ||
        !run({"ip", "-n", ns, "addr", "add", std::string(ip) + "/24", "brd", "+", "dev", link}) ||
        !run({"ip", "-n", ns, "link", "set", link, "up"}))
      return false;
  }
  const std::string d = tmp_.path;
  for (const char* sub : {"s/private", "s/lock", "s/state", "s/cache", "s/pid", "s/ncalrpc", "s/log", "c/lock",
                          "c/state", "c/cache", "c/private", "docs", "hidden"})
    std::filesystem::create_directories(d + "/" + sub);
  ::chmod(d.c_str(), 0755);
  // Guests are served as nobody, who must be able to enter the shared folders whatever the umask
  // was.
  for (const char* sub : {"docs", "hidden"}) ::chmod((d + "/" + sub).c_str(), 0755);
  auto dirs = [&](const std::string& side) {
    std::string s;
    // The first word of each setting names its folder: "lock directory" on side "s" gives s/lock.
    // These names must match the folders created above.
    for (const char* k : {"lock directory", "state directory", "cache directory", "private dir"})
      s += std::string("  ") + k + " = " + d + "/" + side + "/" + std::string(k).substr(0, std::string(k).find(' ')) +
           "\n";
    if (side == "s") s += "  pid directory = " + d + "/s/pid\n  ncalrpc dir = " + d + "/s/ncalrpc\n";
    return s;
  };
  server_conf_ = d + "/server.conf";
  // "preferred master" has nmbd call an election as it starts, and the high "os level" helps it
  // win. "Bad User" turns unknown names into guests, so the shares open without an account.
  std::ofstream(server_conf_) << "[global]\n  workgroup = " << workgroup << "\n  netbios name = " << server << "\n"
                              << "  server string = " << server_comment << "\n  server role = standalone server\n"
                              << "  interfaces = " << server_ip << "/24\n  bind interfaces only = yes\n"
                              << "  local master = yes\n  preferred master = yes\n  os level = 65\n"
                              << "  server min protocol = NT1\n  map to guest = Bad User\n  guest account = nobody\n"
                              << "  load printers = no\n  printcap name = /dev/null\n  disable spoolss = yes\n"
                              << dirs("s") << "  log file = " << d << "/s/log/log.%m\n"
                              << "  passdb backend = tdbsam:" << d << "/s/private/passdb.tdb\n"
                              << "[docs]\n  path = " << d << "/docs\n  comment = Team documents\n  guest ok = yes\n"
                              << "[hidden$]\n  path = " << d << "/hidden\n  comment = Not listed\n  guest ok = yes\n";
  client_conf_ = d + "/client.conf";
  client_dirs_ = dirs("c");
  // Needs client_conf_ and client_dirs_, so it comes after both are set.
  write_client_conf("");
  return true;
}

bool smb_browse_lan::master_listed() const {
  std::ifstream f(tmp_.path + "/s/cache/browse.dat");
  std::string line;
  // The closing quote belongs to the comparison, so a workgroup whose name merely begins alike
  // does not match.
  const std::string head = std::string("\"") + workgroup + "\"";
  while (std::getline(f, line)) {
    if (line.rfind(head, 0) != 0) continue;
    std::istringstream fields(line);
    std::string name, flags, master;
    fields >> name >> flags >> master;
    // The name is compared with its quotes, as the file has it: a line for the workgroup under
    // another master does not count.
    if (master == std::string("\"") + server + "\"") return true;
  }
  return false;
}

std::string smb_browse_lan::faketime_library() {
  std::error_code ec;
  // The multiarch folder differs by architecture, such as x86_64-linux-gnu, so each entry of
  // /usr/lib is tried.
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib", ec)) {
    const std::string lib = e.path().string() + "/faketime/libfaketime.so.1";
    if (::access(lib.c_str(), R_OK) == 0) return lib;
  }
  return "";
}

bool smb_browse_lan::run(std::vector<std::string> argv) {
  argv[0] = program(argv[0]);
  // Starts as a failure, so a status that is never filled in does not count as success.
  int status = -1;
  run_capture(argv, &status);
  return status == 0;
}

pid_t smb_browse_lan::spawn(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Standard error shares the log's open file, so both streams end up in one log.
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

void smb_browse_lan::end(pid_t pid) {
  // kill would take 0 or a negative number for a process group; -1 is also what a failed spawn
  // leaves in the list.
  if (pid <= 0) return;
  if (::kill(pid, SIGTERM) != 0) {
    ::waitpid(pid, nullptr, WNOHANG);
    return;
  }
  // 150 rounds of 20 ms give a process about 3 s to end before it is killed.
  for (int i = 0; i < 150; ++i) {
    if (gone(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool smb_browse_lan::gone(pid_t pid) {
  // Three outcomes: the id itself means a child that has ended and is now reaped, 0 a child still
  // running, and -1 a process that is not our child, which the lines below look up.
  const pid_t w = ::waitpid(pid, nullptr, WNOHANG);
  if (w == pid) return true;
  if (w == 0) return false;  // our child, still running
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may itself contain one, so the last is sought: in "4711 (smbd) Z 1"
  // the state letter follows it. No line at all means that the process went in the meantime.
  const size_t close = line.rfind(')');
  return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
}

std::vector<pid_t> smb_browse_lan::processes_naming(const std::string& text) {
  return processes_whose_command_line([&](const std::string& cmd) { return cmd.find(text) != std::string::npos; });
}

}  // namespace kx_test
