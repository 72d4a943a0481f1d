/*
 * Builds a bridge with four hosts out of network namespaces, starts their daemons and takes it all
 * down again. build() writes the batches and configuration into one temporary folder and starts
 * each daemon through spawn(), which records it in daemons_ with a readiness probe.
 * wait_all_ready() then runs those probes, and tear_down() goes through the same list to end the
 * processes. A step that fails leaves its reason in why_, and tear_down() copes with a half-built
 * LAN because it goes by the pids and names already set.
 */
#include "harness/lan_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kx_test {

bool lan_fixture::in_netns(const std::string& name, const std::function<void()>& body) {
  bool entered = false;
  // setns moves only the calling thread, so a thread is spent on each call and the caller stays in
  // its own namespace. The join makes it fine for body to capture the caller's locals by
  // reference; an exception leaving body would end the process.
  std::thread t([&] {
    const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const bool in = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (!in) return;
    // Set before body runs: the result says that the namespace was entered, not that body
    // succeeded, which is why the probes below keep a bool of their own.
    entered = true;
    body();
  });
  t.join();
  return entered;
}

void lan_fixture::write(const std::string& name, const std::string& text) const {
  std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
}

bool lan_fixture::spawn(const std::string& name, const std::string& ns, std::vector<std::string> argv,
                        std::function<bool()> ready) {
  argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
  const std::string log_path = dir_ + "/" + name + ".log";
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  // Taken before the fork for the child to compare with: the death signal only covers a parent
  // that dies after prctl, so a child whose parent is already gone must leave by itself.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    // Truncated at each start; wait_all_ready() quotes this log when the daemon does not come up.
    const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::setpgid(0, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) return why_ = name + " could not be started", false;
  daemons_.push_back({pid, name, std::move(ready)});
  return true;
}

bool lan_fixture::wait_all_ready() {
  // Generous: under a loaded suite a daemon (a python3 listener most of all) takes many seconds
  // to come up, and the wait ends as soon as it answers.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The 120 s are shared by all daemons, not granted to each: if the first takes 50 s, 70 s remain
  // for the others.
  for (auto& d : daemons_) {
    bool up = false;
    while (!up && std::chrono::steady_clock::now() < end) {
      int st = 0;
      // A daemon that has exited is reaped here, and its pid forgotten so that tear_down() does
      // not signal a number the system may have given to another process. up stays false, so the
      // wait ends at once with the log.
      if (::waitpid(d.pid, &st, WNOHANG) == d.pid) {
        d.pid = -1;
        break;
      }
      up = d.ready();
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (up) continue;
    std::ifstream in(dir_ + "/" + d.name + ".log");
    why_ = d.name + " did not start: " + std::string(std::istreambuf_iterator<char>(in), {});
    return false;
  }
  return true;
}

bool lan_fixture::tcp_in(const std::string& ns, const char* ip, uint16_t port) {
  bool ok = false;
  in_netns(ns, [&] {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    // Connecting is enough as a probe: the kernel completes the handshake as soon as the port is
    // listening.
    ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) ::close(s);
  });
  return ok;
}

bool lan_fixture::sysctl_in(const std::string& ns, const std::string& name, const std::string& value) {
  bool ok = false;
  in_netns(ns, [&] {
    std::ofstream out("/proc/sys/" + name);
    // The flush belongs inside the expression: without it the write would wait for the stream's
    // destructor, and a value the kernel refuses would still count as set.
    ok = bool(out << value << "\n" << std::flush);
  });
  return ok;
}

bool lan_fixture::udp_bound(const std::string& ns, uint16_t port) {
  bool bound = false;
  in_netns(ns, [&] {
    // thread-self matters here: /proc/self/net shows the namespace of the process's main thread,
    // not the one this thread has entered.
    std::ifstream in("/proc/thread-self/net/udp");
    std::string line;
    char want[8];
    // The table prints ports as four upper-case hex digits: 161 becomes ":00A1", the end of a
    // local address such as "00000000:00A1".
    std::snprintf(want, sizeof want, ":%04X", unsigned(port));
    std::getline(in, line);
    while (!bound && std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local;
      f >> slot >> local;
      bound = local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0;
    }
  });
  return bound;
}

bool lan_fixture::snmp_ready(int n, const char* ip) const {
  if (!udp_bound(host_netns(n), 161)) return false;
  int st = -1;
  // One short try without retries, since wait_all_ready() repeats the probe anyway.
  run_capture({"ip", "netns", "exec", lan_, "snmpget", "-m", "", "-v1", "-c", "public", "-t", "0.3", "-r", "0",
               ip, "1.3.6.1.2.1.1.5.0"},
              &st);
  return st == 0;
}

void lan_fixture::remove_stale() {
  DIR* d = ::opendir("/run/netns");
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n.rfind("kxlan", 0) != 0) continue;
    // atol stops at the first non-digit, so "kxlan4711" and "kxlan4711h2" both give the owner
    // 4711.
    const pid_t owner = pid_t(std::atol(n.c_str() + 5));
    // Signal 0 only asks whether the process exists. Names are collected first and deleted after
    // the directory is closed, so the listing does not change while it is read.
    if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0) stale.push_back(n);
  }
  ::closedir(d);
  for (const auto& n : stale) sh("ip netns delete " + n + " 2>/dev/null");
}

std::string lan_fixture::snmpd_conf(int n, const std::string& extra) const {
  // A folder for each host, so that the two snmpd processes do not share their persistent state.
  const std::string persist = dir_ + "/persist" + std::to_string(n);
  std::filesystem::create_directories(persist);
  return "[snmp] persistentDir " + persist + "\nagentAddress udp:161\nrocommunity public\n" + extra;
}

std::vector<std::string> lan_fixture::snmpd_argv(int n) const {
  const std::string c = dir_ + "/snmpd" + std::to_string(n) + ".conf";
  // -f keeps snmpd in the foreground: if it went to the background, the pid that spawn() recorded
  // would exit and count as a failed start.
  return {"snmpd", "-f", "-Lo", "-C", "-c", c, "-m", "", "-M", dir_ + "/nomibs", "-I", "-smux", "-p",
          dir_ + "/snmpd" + std::to_string(n) + ".pid"};
}

bool lan_fixture::build() {
  if (::getuid() != 0) return why_ = "needs root (network namespaces)", false;
  for (const char* p : {"ip", "snmpd", "snmpget", "lighttpd", "dnsmasq", "/usr/bin/python3"})
    if (!have_program(p)) return why_ = std::string(p) + " not installed (scripts/setup.sh)", false;
  if (run_capture({"/usr/bin/python3", "-c", "import aiosmtpd; print('y')"}) != "y\n")
    return why_ = "python3-aiosmtpd not installed (scripts/setup.sh)", false;
  remove_stale();
  std::string tmpl = (std::filesystem::temp_directory_path() / "kx-lan-XXXXXX").string();
  // mkdtemp writes the final name into tmpl itself, so dir_ is set only afterwards; on failure it
  // stays empty and tear_down() removes no folder.
  if (!::mkdtemp(tmpl.data())) return why_ = "no temporary folder", false;
  dir_ = tmpl;
  // Set before any namespace is made, so that tear_down() also deletes the ones a failed build got
  // as far as making.
  lan_ = "kxlan" + std::to_string(::getpid());
  // The links and addresses go in one "ip -batch" a namespace, not one process a command.
  const char* ips[] = {h1, h2, h3, h4};
  std::string netns = "netns add " + lan_ + "\n";
  std::string lan = "link set lo up\nlink add br0 type bridge\naddr add 10.80.1.1/24 dev br0\nlink set br0 up\n"
                    "route add 10.80.0.0/24 dev br0 src 10.80.1.1\n";
  for (int n = 1; n <= 4; ++n) {
    const std::string ns = host_netns(n);
    const std::string v = "v" + std::to_string(n);
    netns += "netns add " + ns + "\n";
    lan += "link add " + v + " type veth peer name eth0 netns " + ns + "\nlink set " + v + " master br0 up\n";
    write("h" + std::to_string(n) + ".batch", std::string("link set lo up\naddr add ") + ips[n - 1] +
                                                 "/24 dev eth0\nlink set eth0 up\nroute add 10.80.1.0/24 dev eth0\n" +
                                                 (n == 3 ? "addr add 10.81.0.1/24 dev lo\n" : ""));
  }
  write("netns.batch", netns);
  write("lan.batch", lan);
  // The namespaces come first because the lan batch puts each eth0 straight into its host's
  // namespace. set -e stops at the first batch that fails and passes its status on to sh().
  std::string cmd = "set -e; ip -batch " + dir_ + "/netns.batch; ip -n " + lan_ + " -batch " + dir_ + "/lan.batch; ";
  for (int n = 1; n <= 4; ++n)
    cmd += "ip -n " + host_netns(n) + " -batch " + dir_ + "/h" + std::to_string(n) + ".batch; ";
  // An address nobody holds fails its neighbour lookup after three solicitations 0.1 s apart
  // instead of the kernel's 1 s, and its echoes and connects get "host unreachable" then: a sweep
  // of the /24 does not wait out each silent address. The LAN's own hosts answer the first
  // solicitation within microseconds (the kernel answers it, no daemon), two more are spare.
  if (!sh(cmd) || !sysctl_in(lan_, "net/ipv4/neigh/br0/retrans_time_ms", "100") ||
      !sysctl_in(host_netns(2), "net/ipv4/icmp_echo_ignore_all", "1") ||
      !sysctl_in(host_netns(3), "net/ipv4/ip_forward", "1"))
    return why_ = "the namespaces could not be made", false;

  // Names.
  write("hosts", std::string(h1) + " h1.lan.test\n" + h2 + " h2.lan.test\n" + h3 + " h3.lan.test\n" + h4 +
                     " h4.lan.test\n");
  write("dnsmasq.conf", "port=53\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\naddn-hosts=" +
                            dir_ + "/hosts\npid-file=\nuser=root\n");
  write("resolv.conf", "nameserver 127.0.0.1\n");
  // The probes capture this and are called later from wait_all_ready(); the pointer holds because
  // the fixture cannot be copied.
  if (!spawn("dnsmasq", lan_, {"dnsmasq", "--no-daemon", "--conf-file=" + dir_ + "/dnsmasq.conf"},
             [this] { return tcp_in(lan_, "127.0.0.1", 53); }))
    return false;

  // h1: snmpd and lighttpd.
  write("snmpd1.conf", snmpd_conf(1, "com2sec v2user default v2only\ngroup v2group v2c v2user\nview all included .1\n"
                                     "access v2group \"\" v2c noauth exact all none none\n"
                                     "createUser shaaes SHA shaaes-auth-phrase AES shaaes-priv-phrase\n"
                                     "rouser -s usm shaaes priv\nsysName h1\nsysLocation Rack 7\n"
                                     "sysContact ops@example.org\n"));
  if (!spawn("snmpd-h1", host_netns(1), snmpd_argv(1), [this] { return snmp_ready(1, h1); })) return false;
  std::filesystem::create_directories(dir_ + "/www");
  write("www/index.html", "<html><body>h1</body></html>\n");  // so a probe of "/" is answered 200
  write("lighttpd.conf", "server.document-root = \"" + dir_ + "/www\"\nserver.port = 80\nserver.bind = \"" + h1 +
                             "\"\nserver.errorlog = \"" + dir_ + "/lighttpd.err\"\n"
                             "index-file.names = ( \"index.html\" )\n");
  if (!spawn("lighttpd", host_netns(1), {"lighttpd", "-D", "-f", dir_ + "/lighttpd.conf"},
             [this] { return tcp_in(lan_, h1, 80); }))
    return false;
  // h2: SMTP.
  if (!spawn("smtp-h2", host_netns(2),
             {"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", std::string(h2) + ":25"},
             [this] { return tcp_in(lan_, h2, 25); }))
    return false;
  // h3: the router.
  write("snmpd3.conf", snmpd_conf(3, "sysName h3\n"));
  if (!spawn("snmpd-h3", host_netns(3), snmpd_argv(3), [this] { return snmp_ready(3, h3); })) return false;
  // h4: the printer port.
  const std::string listener = "import socket\ns = socket.socket()\ns.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                               "s.bind(('" + std::string(h4) + "', 9100))\ns.listen(8)\nwhile True:\n    s.accept()[0].close()\n";
  if (!spawn("printer-h4", host_netns(4), {"/usr/bin/python3", "-c", listener},
             [this] { return tcp_in(lan_, h4, 9100); }))
    return false;
  // Nothing was waited for until here, so each daemon has been starting up while the next ones
  // were launched.
  return wait_all_ready();
}

void lan_fixture::tear_down() {
  for (auto& d : daemons_) {
    // Daemons already reaped have pid -1, and kill(-1) would signal every process that root may
    // reach.
    if (d.pid <= 0) continue;
    ::kill(d.pid, SIGTERM);
    bool gone = false;
    // Up to 100 looks 20 ms apart give each daemon about 2 s to end on SIGTERM before SIGKILL.
    for (int i = 0; i < 100 && !gone; ++i) {
      int st = 0;
      gone = ::waitpid(d.pid, &st, WNOHANG) == d.pid;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!gone) {
      ::kill(d.pid, SIGKILL);
      ::waitpid(d.pid, nullptr, 0);
    }
    d.pid = -1;
  }
  if (!lan_.empty()) {
    // Deleting a host namespace removes its veth pair, and with it the bridge port.
    for (int n = 1; n <= 4; ++n) sh("ip netns delete " + host_netns(n) + " 2>/dev/null");
    sh("ip netns delete " + lan_ + " 2>/dev/null");
  }
  // With an error code remove_all reports failure without throwing, which would end the process
  // here, as this runs from the destructor.
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

lan_fixture& shared_lan() {
  // Built by the first call only: after a failed build later calls get the same object, with its
  // why(), and no second try. The constructor completes even then, so the destructor still cleans
  // up at exit.
  static lan_fixture lan;
  return lan;
}

}  // namespace kx_test
