// Helpers of the tests that drive a real kxservice over loopback: a free port, a shell command's
// output, files written with their folders, an installation with the web files and templates, and
// a debug run of the service serving them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness/test_port.h"
#include "test_support.h"
#include "harness/test_paths.h"

namespace kxtest {

// A port of 127.0.0.1 free for `type` (SOCK_STREAM or SOCK_DGRAM), out of the kernel's ephemeral
// range and never given out twice (see test_port.h). It is free for the other kind too: a peer such
// as dnsmasq takes both.
inline uint16_t free_port([[maybe_unused]] int type = SOCK_STREAM) { return kx_test::test_port(kx_test::port_tcp_udp); }

// A report link setting aimed at a free port where nothing listens, so a test service never links
// to whatever reporting service holds the default port on this machine.
inline std::string unused_report_link() {
  return "<reportingsrv><port>" + std::to_string(free_port()) + "</port></reportingsrv>";
}

// Standard output and error of a shell command; `rc` gets its exit status.
// `s` as a JSON string literal (quotes and backslashes escaped), for the walks' arguments.
inline std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

inline std::string sh(const std::string& cmd, int* rc = nullptr) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = p ? ::pclose(p) : -1;
  if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

inline void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The shipped web files and page templates in their installation folders.
inline void install_web_files(const installation& inst) {
  std::filesystem::copy(kx_test::source_path("web/files"), inst.dir, std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(inst.dir + "/internal/templates");
  std::filesystem::copy(kx_test::source_path("web/templates"), inst.dir + "/internal/templates");
}

// The status code of a plain HTTP GET of "/" on 127.0.0.1:port; 0 when nothing answers within
// `timeout_ms`. In process, so a readiness poll costs a connect and not a shell and a curl.
inline int front_page_status(uint16_t port, int timeout_ms = 10000) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  std::string head;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::send(s, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      pollfd p{s, POLLIN, 0};
      char buf[256];
      while (head.find("\r\n") == std::string::npos && ::poll(&p, 1, timeout_ms) == 1) {
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
    }
  }
  ::close(s);
  // "HTTP/1.x 200 ..."
  if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return 0;
  const size_t sp = head.find(' ');
  return sp == std::string::npos ? 0 : std::atoi(head.c_str() + sp + 1);
}

// `kxservice debug` on a test installation with the web files, serving plain HTTP on a free
// loopback port; ended (SIGTERM, then SIGKILL after `stop_wait_ms`) when the run goes. Its report
// link port is free and left free, so the run never meets a reporting service that happens to run
// on the machine's default port.
struct web_service_run {
  installation inst;
  uint16_t port = free_port();
  uint16_t link_port_unused = free_port();
  pid_t pid = -1;
  std::string out = inst.tmp.path + "/out.txt";
  int stop_wait_ms = 20000;
  int start_wait_ms = 120000;

  web_service_run() {
    install_web_files(inst);
    write_file(inst.dir + "/config.xml",
               "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange>"
               "<server><bind>127.0.0.1</bind><port>" + std::to_string(port) + "</port><secure>false</secure></server>"
               "<reportingsrv><port>" + std::to_string(link_port_unused) + "</port></reportingsrv></config>");
  }
  ~web_service_run() { stop(); }
  web_service_run(const web_service_run&) = delete;
  web_service_run& operator=(const web_service_run&) = delete;

  // Starts the run and waits until its front page answers 200; false when the run ended first or
  // did not answer within `start_wait_ms` (a start under ASan on a loaded machine takes its time).
  bool start() {
    pid = inst.spawn({"debug"}, out);
    if (pid <= 0) return false;
    bool ended = false;
    const bool up = wait_for([&] {
      int status = 0;
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      return ended || front_page_status(port) == 200;
    }, start_wait_ms);
    if (ended) pid = -1;
    return up && !ended;
  }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (installation::wait_exit(pid, stop_wait_ms) < 0) ::kill(pid, SIGKILL);
    pid = -1;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  // For a failure's message: whether the process still runs (an ended one is left to stop() to
  // reap) and the end of its console output.
  std::string condition(size_t tail = 4000) const {
    siginfo_t info{};
    const bool runs = pid > 0 && ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    std::string console = read_all(out);
    if (console.size() > tail) console.erase(0, console.size() - tail);
    return std::string(runs ? "the service runs" : "the service has ended") + "; its console ends:\n" + console;
  }
};

// A page as curl got it: the status line, the Location, the body and the whole answer.
struct page_answer {
  std::string status, location, body, raw;
};

// The parts of an answer curl printed with -i.
inline page_answer answer_of(const std::string& raw) {
  page_answer a;
  a.raw = raw;
  a.status = raw.substr(0, raw.find("\r\n"));
  const size_t at = raw.find("\r\nLocation: ");
  if (at != std::string::npos) a.location = raw.substr(at + 12, raw.find("\r\n", at + 12) - at - 12);
  const size_t end = raw.find("\r\n\r\n");
  a.body = end == std::string::npos ? "" : raw.substr(end + 4);
  return a;
}

// One request through curl with the cookie jar `jar`. The body is written to `body_file` and
// posted when it is not empty or `post` is set; `extra` adds curl options (such as " -F ...").
inline page_answer curl_page(const std::string& jar, const std::string& url, const std::string& body_file,
                             const std::string& body = "", bool post = false, const std::string& extra = "") {
  std::ofstream(body_file, std::ios::binary) << body;
  return answer_of(sh("curl -s -i --max-time 60 -b " + jar +
                      (post || !body.empty() ? " --data-binary @" + body_file : "") + extra + " '" + url + "'"));
}

// The JSON row of monitor `id` with its status text (its last result's words), asked in session
// `sid` with the cookies in `jar`.
inline std::string monitor_status_json(const web_service_run& svc, const std::string& jar, const std::string& sid,
                                       int64_t id) {
  return sh("curl -s --max-time 20 -b " + jar + " '" + svc.base() + "/cfg/cgi?sid=" + sid +
            "&area=ajax&action=json&q=" + std::to_string(id) + "&c=p(status.text)'");
}

}  // namespace kxtest
