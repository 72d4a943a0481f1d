// What the benchmarks of a running kxservice share: an installation with the web files, accounts
// and a store of monitors in devices below the Global Group; plain HTTP/1.0 exchanges on loopback;
// the form sign-in; the service's private resident size. KX_BENCH_SERVICE in the environment
// runs another build of kxservice in the installation.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../web_run_support.h"
#include "base/xml.h"
#include "config/record_file.h"

namespace kx_bench {

// A connected loopback socket to `port`, or -1.
inline int connect_loopback(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  ::close(s);
  return -1;
}

// One exchange on a fresh connection, read to its close: the whole answer ("" when the connection
// failed). `wait_ms` bounds each read.
inline std::string http_exchange(uint16_t port, const std::string& request, int wait_ms = 60000) {
  const int s = connect_loopback(port);
  if (s < 0) return "";
  std::string answer;
  if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[16384];
    for (pollfd p{s, POLLIN, 0}; ::poll(&p, 1, wait_ms) == 1;) {
      const ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(s);
  return answer;
}

inline bool answered_ok(const std::string& answer) {
  return answer.rfind("HTTP/1.1 200", 0) == 0 || answer.rfind("HTTP/1.0 200", 0) == 0;
}

// A signed-in session: its id and the cookies that go with its requests.
struct session {
  std::string sid, cookies;
  std::string get(uint16_t port, const std::string& query) const {
    return http_exchange(port, "GET /cfg/cgi?sid=" + sid + "&" + query + " HTTP/1.0\r\nHost: 127.0.0.1\r\nCookie: " +
                                   cookies + "\r\n\r\n");
  }
  std::string post(uint16_t port, const std::string& query, const std::string& form) const {
    return http_exchange(port, "POST /cfg/cgi?sid=" + sid + "&" + query + " HTTP/1.0\r\nHost: 127.0.0.1\r\nCookie: " +
                                   cookies + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                   std::to_string(form.size()) + "\r\n\r\n" + form);
  }
};

// The sign-in form posted; an empty sid when no session came.
inline session sign_in(uint16_t port, const std::string& user, const std::string& password) {
  const std::string form = "user=" + user + "&pass=" + password;
  const std::string page = http_exchange(port, "POST /login_form.htm HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                                               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                                   std::to_string(form.size()) + "\r\n\r\n" + form);
  const size_t end = page.find("&amp;area=self&amp;action=firstpage");
  const size_t at = end == std::string::npos ? end : page.rfind("sid=", end);
  if (at == std::string::npos) return {};
  session s{page.substr(at + 4, end - at - 4), ""};
  const size_t head_end = page.find("\r\n\r\n");
  for (size_t c = page.find("\r\nSet-Cookie: "); c < head_end; c = page.find("\r\nSet-Cookie: ", c + 1)) {
    const size_t from = c + 14, stop = page.find_first_of(";\r", from);
    s.cookies += (s.cookies.empty() ? "" : "; ") + page.substr(from, stop - from);
  }
  return s;
}

// A process's resident size from smaps_rollup in bytes (0 when unreadable): Private_Clean +
// Private_Dirty, and its anonymous part (heap, stacks, arenas: what is the process's own whatever
// else runs; library pages count as private only while no other process maps them).
struct resident_size {
  long private_bytes = 0, anonymous_bytes = 0;
  // The part of private_bytes in shared libraries' mappings: library pages count as private while
  // no other process maps the same library, so this part moves with what else runs.
  long library_bytes = 0;
};
inline resident_size resident_of(pid_t pid) {
  resident_size r;
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/smaps").c_str(), "r");
  if (!f) return r;
  long kb = 0;
  bool library = false;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2) {
      // A mapping's head: "from-to perms offset dev inode path".
      const char* path = std::strchr(line, '/');
      library = path && std::strstr(path, ".so") != nullptr;
    } else if (std::sscanf(line, "Private_Clean: %ld kB", &kb) == 1 ||
               std::sscanf(line, "Private_Dirty: %ld kB", &kb) == 1) {
      r.private_bytes += kb * 1024;
      if (library) r.library_bytes += kb * 1024;
    } else if (std::sscanf(line, "Anonymous: %ld kB", &kb) == 1) {
      r.anonymous_bytes += kb * 1024;
    }
  }
  std::fclose(f);
  return r;
}

// The process's user + system CPU time in seconds (from /proc/<pid>/stat); 0 when unreadable.
inline double cpu_seconds_of(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char line[4096];
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  // Fields after the command's closing parenthesis: state is the 3rd, utime the 14th, stime the 15th.
  const char* rest = read ? std::strrchr(line, ')') : nullptr;
  unsigned long utime = 0, stime = 0;
  if (!rest || std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return 0;
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// A non-blocking listener on 127.0.0.1 at a free port (`port` set), or -1 with `port` left 0.
inline int listen_loopback_nonblocking(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4096) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  return fd;
}

// Accepts and closes every connection on 127.0.0.1 (a free port) on one thread.
class accept_loop {
 public:
  accept_loop() {
    fd_ = listen_loopback_nonblocking(port_);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
          ::close(c);
          accepted_.fetch_add(1);
        }
      }
    });
  }
  ~accept_loop() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }
  uint64_t accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> accepted_{0};
  std::thread thread_;
};

// An installation serving plain HTTP on a free loopback port, with `accounts` administrators
// ("Ada0", "Ada1", ... password "pw") and `devices` devices of `per_device` TCP-port monitors of
// 127.0.0.1. By default they test a closed port once an hour (what is measured is the store and the
// pages, not the probes); `target` and `interval` make them test that port every `interval` s.
struct service_installation {
  kxtest::installation inst;
  uint16_t port = kxtest::free_port();
  std::string out = inst.tmp.path + "/out.txt";

  service_installation(int accounts, int devices, int per_device, uint16_t target = 0, int interval = 3600) {
    // KX_BENCH_SERVICE names another build of the program (an older one, measured in the same run).
    // The installed program is a link to the build's file: it is replaced, never written into.
    if (const char* other = std::getenv("KX_BENCH_SERVICE"); other && *other) {
      std::filesystem::remove(inst.program);
      std::filesystem::copy_file(other, inst.program);
    }
    kxtest::install_web_files(inst);
    kxtest::write_file(inst.dir + "/config.xml",
                       "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange><server><bind>"
                       "127.0.0.1</bind><port>" + std::to_string(port) + "</port><secure>false</secure></server>" + kxtest::unused_report_link() + "</config>");
    for (int i = 0; i < accounts; ++i)
      kxtest::write_file(inst.dir + "/config/users/" + std::to_string(6001 + i) + ".x",
                         "<user><id>" + std::to_string(6001 + i) + "</id><typeid>3899996</typeid><password>pw"
                         "</password><nv><ui><name>Ada" + std::to_string(i) + "</name></ui></nv></user>");
    const uint16_t closed = target ? target : kxtest::free_port();
    const std::string every = std::to_string(interval);
    config_set_store_root(inst.dir);
    std::string root_col;
    for (int d = 0; d < devices; ++d)
      root_col += "<u" + std::to_string(d) + ">" + std::to_string(1000 + d) + "</u" + std::to_string(d) + ">";
    write("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv><col>" + root_col +
          "</col></group>");
    for (int d = 0; d < devices; ++d) {
      const int64_t dev = 1000 + d;
      std::string col;
      for (int m = 0; m < per_device; ++m) {
        const int64_t id = 100000 + d * per_device + m;
        col += "<u" + std::to_string(m) + ">" + std::to_string(id) + "</u" + std::to_string(m) + ">";
        write("<monitor><id>" + std::to_string(id) + "</id><typeid>31</typeid><enabled>true</enabled><testing>"
              "<up>" + every + "</up><warn>" + every + "</warn><down>" + every + "</down><lost>" + every +
              "</lost></testing><notifyfailures>" +
              std::to_string(1 + m % 3 * 50) + "</notifyfailures><maxalerts>" + std::to_string(m % 2) +
              "</maxalerts><maxtest>5</maxtest><nv><ui><name>mon " + std::to_string(id) + "</name></ui><addr>"
              "127.0.0.1</addr><port>" + std::to_string(closed) + "</port></nv><parentid>" + std::to_string(dev) +
              "</parentid></monitor>");
      }
      write("<device><id>" + std::to_string(dev) + "</id><typeid>3899973</typeid><nv><ui><name>device " +
            std::to_string(dev) + "</name></ui><addr>127.0.0.1</addr></nv><parentid>1</parentid><col>" + col +
            "</col></device>");
    }
    config_set_store_root(".");
  }

  pid_t start() const { return inst.spawn({"debug"}, out); }
  static void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    kxtest::installation::wait_exit(pid, 60000);
  }

 private:
  static void write(const std::string& text) {
    xml_ptr tree(xml_parse(text.c_str()));
    const int64_t id = std::stoll(xml_get_text(tree.get(), "id", "0"));
    config_write_object_file(std::move(tree), id);
  }
};

// The p-th quantile (0 to 1) of a run's timings: the sample at that place of their sorted order.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

inline double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace kx_bench
