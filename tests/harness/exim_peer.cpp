/*
 * Writes a complete exim configuration from a test's settings, runs exim on it as a child process
 * group and finds the mail it delivers. exim_peer::start stores the folder in dir_, which
 * release_queue, messages and clear_messages build their paths on, so it has to come first. It
 * then waits for the main log to announce the daemon. child_daemon holds the process itself: its
 * pid is also its group id, and a value of 0 or below means there is nothing to stop.
 */
#include "harness/exim_peer.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kx_test {

bool child_daemon::start(const std::vector<std::string>& argv, const std::string& log_path) {
  stop();
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The kernel sends this signal when the thread that forked ends, not only when the whole
    // process does, so the starting thread has to outlive the daemon.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    setpgid(0, 0);
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    execvp(args[0], args.data());
    _exit(127);
  }
  // Setting it here too means stop() can signal the group even if the child has not run yet. When
  // the child has already executed its program this call fails, but by then the child has set the
  // group itself.
  if (pid_ > 0) setpgid(pid_, pid_);  // either side may come first
  return pid_ > 0;
}

bool child_daemon::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  // Asking also reaps: a child that has ended is collected here and its pid forgotten, so a later
  // stop() returns at once.
  if (waitpid(pid_, &st, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

// Signals the whole group, so helper processes the daemon forked are asked to end too. The leader
// gets 3 s (150 rounds of 20 ms) before SIGKILL and is then reaped.
void child_daemon::stop() {
  if (pid_ <= 0) return;
  const pid_t group = pid_;
  kill(-group, SIGTERM);
  bool ended = false;
  for (int i = 0; i < 150 && !ended; ++i) {
    ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    kill(-group, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  // The leader is gone, but others of its group may still be finishing. Signal 0 only tests
  // whether any is left; after up to 3 s more, the rest is killed.
  for (int i = 0; i < 150 && kill(-group, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(-group, SIGKILL);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers the reason a test cannot run here, or an empty string when exim can be started.
std::string exim_peer::unavailable() {
  if (!have_program("exim4")) return "exim4 is not installed (scripts/setup.sh)";
  if (getuid() != 0) return "exim runs from a test's own configuration only when started by root";
  if (!getpwnam("Debian-exim")) return "the Debian-exim user is missing";
  return {};
}

bool exim_peer::start(const std::string& dir, const exim_settings& s, std::string& why) {
  dir_ = dir;
  const passwd* pw = getpwnam("Debian-exim");
  if (!pw) return why = "no Debian-exim user", false;
  // Joins a list into one exim list, passing each item through f: ports 2525 and 2526 with " : "
  // become "2525 : 2526".
  auto join = [](const auto& list, const char* sep, auto f) {
    std::string out;
    for (const auto& x : list) out += (out.empty() ? "" : sep) + f(x);
    return out;
  };
  auto num = [](uint16_t p) { return std::to_string(p); };
  auto same = [](const std::string& x) { return x; };
  std::string conf = "primary_hostname = mta.test\nexim_path = /usr/sbin/exim4\n";
  conf += "spool_directory = " + dir + "/spool\nlog_file_path = " + dir + "/log/%slog\n";
  conf += "pid_file_path = " + dir + "/exim.pid\nkeep_environment =\nrfc1413_hosts =\nhost_lookup =\n";
  // The leading "<;" makes the semicolon the list's separator, so the colons of an IPv6 address
  // need no doubling.
  conf += "local_interfaces = <; " + join(s.addresses, " ; ", same) + "\n";
  conf += "daemon_smtp_ports = " + join(s.ports, " : ", num) + "\n";
  if (!s.implicit_tls.empty()) {
    conf += "tls_on_connect_ports = " + join(s.implicit_tls, " : ", num) + "\n";
    // A client that speaks no TLS there is dropped after 3 s rather than exim's 5 minutes, so its
    // plain attempt ends soon; 3 s stays ample for a client that does answer, even under load.
    conf += "smtp_receive_timeout = ${if inlist{$received_port}{" + join(s.implicit_tls, ":", num) + "}{3s}{5m}}\n";
  }
  if (!s.cert_file.empty()) {
    // No STARTTLS on the ports listed, everywhere else on offer.
    conf += "tls_advertise_hosts = " +
            (s.no_tls.empty() ? std::string("*")
                              : "${if inlist{$received_port}{" + join(s.no_tls, ":", num) + "}{}{*}}") + "\n";
    conf += "tls_certificate = " + s.cert_file + "\ntls_privatekey = " + s.key_file + "\n";
  } else {
    conf += "tls_advertise_hosts =\n";
  }
  conf += "log_selector = +smtp_connection +tls_cipher +received_recipients\n";
  // Accepted messages then stay in the spool until release_queue() runs the queue.
  if (s.hold) conf += "queue_only = true\n";
  conf += "acl_smtp_rcpt = acl_rcpt\nacl_smtp_auth = acl_auth\n";
  // The line is logged before the credentials are checked, so the log shows an attempt even when
  // it fails.
  conf += "begin acl\nacl_auth:\n  warn logwrite = AUTH command seen\n  accept\n";
  conf += "acl_rcpt:\n";
  // The deny has to stand before the plain accept, since the first statement that applies decides.
  // It refuses recipients by the local address the client connected to.
  if (!s.refusing.empty())
    conf += "  deny message = refused here\n       condition = ${if inlist{$received_ip_address}{" +
            join(s.refusing, ":", same) + "}}\n";
  conf += "  accept\n";
  conf += "begin routers\nall:\n  driver = accept\n  transport = maildir_t\n";
  if (!s.local_parts.empty()) conf += "  local_parts = " + join(s.local_parts, " : ", same) + "\n";
  // By default each local address gets its own maildir, the one messages() and clear_messages()
  // look in; with s.maildir set, mail goes elsewhere and those two do not see it.
  conf += "begin transports\nmaildir_t:\n  driver = appendfile\n  directory = " +
          (s.maildir.empty() ? dir + "/mail-$received_ip_address" : s.maildir) +
          "\n  maildir_format\n  user = Debian-exim\n";
  // The pattern is anchored only at its end, so a user name with something before "alice" passes
  // as well. PLAIN carries the name in $auth2 and the password in $auth3, LOGIN in $auth1 and
  // $auth2. CRAM-MD5 needs the password itself to compute the digest, and the forced "fail"
  // rejects other names.
  conf += "begin authenticators\n"
          "plain:\n  driver = plaintext\n  public_name = PLAIN\n  server_prompts = :\n"
          "  server_condition = ${if and{{match{$auth2}{alice\\$}}{eq{$auth3}{secret}}}}\n  server_set_id = $auth2\n"
          "login:\n  driver = plaintext\n  public_name = LOGIN\n  server_prompts = Username:: : Password::\n"
          "  server_condition = ${if and{{match{$auth1}{alice\\$}}{eq{$auth2}{secret}}}}\n  server_set_id = $auth1\n"
          "cram:\n  driver = cram_md5\n  public_name = CRAM-MD5\n"
          "  server_secret = ${if match{$auth1}{alice\\$}{secret}fail}\n  server_set_id = $auth1\n";
  std::string conf_path = dir + "/exim.conf";
  std::ofstream(conf_path) << conf;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) chown(e.path().c_str(), pw->pw_uid, pw->pw_gid);
  chown(dir.c_str(), pw->pw_uid, pw->pw_gid);
  chmod(dir.c_str(), 0755);
  // Has to follow the recursive chown, which has just given this file to Debian-exim; exim insists
  // on a configuration whose owner it accepts and that others cannot write.
  chown(conf_path.c_str(), 0, 0);
  chmod(conf_path.c_str(), 0644);
  if (!daemon_.start({"exim4", "-C", conf_path, "-bdf"}, dir + "/daemon.log")) return why = "fork failed", false;
  for (int i = 0; i < 6000; ++i) {  // up to 60 s on a loaded machine
    if (!daemon_.running()) break;
    if (mainlog().find("daemon started") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Gathers what exim left in its logs, whether it exited early or the time ran out.
  why = "exim did not start: " + read_text(dir + "/daemon.log") + mainlog() + read_text(dir + "/log/paniclog");
  daemon_.stop();
  return false;
}

bool exim_peer::release_queue() const {
  int status = -1;
  // -qff tries every queued message, frozen ones included, without regard to retry times.
  run_capture({"exim4", "-C", dir_ + "/exim.conf", "-qff"}, &status);
  return status == 0;
}

// Polls for up to 60 s (3000 rounds of 20 ms) until at least `wanted` files are there, then
// answers what it found, which may be fewer. A folder not yet made counts as empty, and a `wanted`
// of 0 returns after the first look.
std::vector<std::string> exim_peer::messages(const std::string& address, size_t wanted) const {
  std::vector<std::string> out;
  for (int i = 0; i < 3000; ++i) {
    out.clear();
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir_ + "/mail-" + address + "/new", ec))
      out.push_back(e.path().string());
    if (out.size() >= wanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Directory order is unspecified; sorting by path gives tests a stable one.
  std::sort(out.begin(), out.end());
  return out;
}

void exim_peer::clear_messages(const std::string& address) const {
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir_ + "/mail-" + address + "/new", ec))
    std::filesystem::remove(e.path(), ec);
}

}  // namespace kx_test
