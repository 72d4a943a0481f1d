// A measurement, not a check of behaviour: ajax/json of the groups and detail views over 5,000
// monitors in 500 devices, 20 signed-in sessions polling at once over loopback. Prints p50, p95
// and replies per second for each view against the goal p95 <= 150 ms. Runs only when
// KX_STATUS_BENCH is set (it needs a minute and a quiet machine).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/xml.h"
#include "config/record_file.h"
#include "web_run_support.h"

using kxtest::free_port;
using kxtest::installation;
using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

constexpr int devices = 500, per_device = 10, sessions = 20, rounds = 25;

void write_record(const std::string& text) {
  xml_ptr tree(xml_parse(text.c_str()));
  ASSERT_TRUE(tree) << text;
  const int64_t id = std::stoll(xml_get_text(tree.get(), "id", "0"));
  ASSERT_TRUE(config_write_object_file(std::move(tree), id));
}

// The cookie header of a curl cookie jar.
std::string cookies_of(const std::string& jar) {
  std::istringstream in(read_all(jar));
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.rfind("#HttpOnly_", 0) == 0) line = line.substr(10);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream l(line);
    for (std::string part; std::getline(l, part, '\t');) f.push_back(part);
    if (f.size() >= 7) out += (out.empty() ? "" : "; ") + f[5] + "=" + f[6];
  }
  return out;
}

// One GET over a fresh connection; the status code (0 when it failed) and the body size.
int get(uint16_t port, const std::string& path, const std::string& cookie, size_t& bytes) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return 0;
  }
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nCookie: " + cookie + "\r\nConnection: close\r\n\r\n";
  ::send(s, req.data(), req.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[65536];
  for (;;) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, size_t(n));
  }
  ::close(s);
  bytes = reply.size();
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

TEST(StatusBench, JsonRepliesOf5000MonitorsTo20Sessions) {
  if (!std::getenv("KX_STATUS_BENCH")) GTEST_SKIP() << "set KX_STATUS_BENCH to measure";
  installation inst;
  const uint16_t port = free_port();
  kxtest::install_web_files(inst);
  write_file(inst.dir + "/config.xml",
             "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange><server><bind>127.0.0.1</bind>"
             "<port>" + std::to_string(port) + "</port><secure>false</secure></server></config>");
  write_file(inst.dir + "/config/users/6001.x",
             "<user><id>6001</id><typeid>3899996</typeid><password>pw</password><nv><ui><name>Ada</name></ui></nv></user>");
  // Monitors of a closed port, tested once an hour: the store is what is measured, not the probes.
  const uint16_t closed = free_port();
  config_set_store_root(inst.dir);
  std::string root_col;
  for (int d = 0; d < devices; ++d) root_col += "<u" + std::to_string(d) + ">" + std::to_string(1000 + d) + "</u" + std::to_string(d) + ">";
  write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv><col>" + root_col +
               "</col></group>");
  for (int d = 0; d < devices; ++d) {
    const int64_t dev = 1000 + d;
    std::string col;
    for (int m = 0; m < per_device; ++m) {
      const int64_t id = 100000 + d * per_device + m;
      col += "<u" + std::to_string(m) + ">" + std::to_string(id) + "</u" + std::to_string(m) + ">";
      write_record("<monitor><id>" + std::to_string(id) + "</id><typeid>31</typeid><enabled>true</enabled><testing>"
                   "<up>3600</up><warn>3600</warn><down>3600</down><lost>3600</lost></testing><notifyfailures>" +
                   std::to_string(1 + m % 3 * 50) + "</notifyfailures><maxalerts>" + std::to_string(m % 2) +
                   "</maxalerts><maxtest>5</maxtest><nv><ui><name>mon " + std::to_string(id) +
                   "</name></ui><addr>127.0.0.1</addr><port>" + std::to_string(closed) + "</port></nv><parentid>" +
                   std::to_string(dev) + "</parentid></monitor>");
    }
    write_record("<device><id>" + std::to_string(dev) + "</id><typeid>3899973</typeid><nv><ui><name>device " +
                 std::to_string(dev) + "</name></ui><addr>127.0.0.1</addr></nv><parentid>1</parentid><col>" + col +
                 "</col></device>");
  }
  config_set_store_root(".");
  const std::string out = inst.tmp.path + "/out.txt";
  const pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(wait_for([&] { return sh("curl -s -o /dev/null -w '%{http_code}' --max-time 2 " + base + "/") == "200"; },
                       120000))
      << read_all(out);
  std::vector<std::string> sids, cookies;
  for (int i = 0; i < sessions; ++i) {
    const std::string jar = inst.tmp.path + "/jar" + std::to_string(i);
    const std::string page =
        sh("curl -s --max-time 20 -c " + jar + " -b " + jar + " --data 'user=Ada&pass=pw' " + base + "/login_form.htm");
    const size_t end = page.find("&amp;area=self&amp;action=firstpage");
    const size_t at = end == std::string::npos ? end : page.rfind("sid=", end);
    ASSERT_NE(at, std::string::npos) << page;
    sids.push_back(page.substr(at + 4, end - at - 4));
    cookies.push_back(cookies_of(jar));
  }
  const std::string views[2] = {"&preset=groups&k=groups", "&preset=detail&q=1000&c=p(name)&c=p(state.text)"};
  std::vector<double> lat[2];
  std::mutex m;
  std::atomic<int> failures{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < sessions; ++i)
    threads.emplace_back([&, i] {
      for (int r = 0; r < rounds * 2; ++r) {
        const int v = (r + i) % 2;
        size_t bytes = 0;
        const auto s = std::chrono::steady_clock::now();
        const int code = get(port, "/cfg/cgi?sid=" + sids[size_t(i)] + "&area=ajax&action=json" + views[v],
                             cookies[size_t(i)], bytes);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count();
        if (code != 200) ++failures;
        std::lock_guard<std::mutex> g(m);
        lat[v].push_back(ms);
      }
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::kill(pid, SIGTERM);
  installation::wait_exit(pid, 30000);
  EXPECT_EQ(failures.load(), 0);
  const char* names[2] = {"groups", "detail"};
  for (int v = 0; v < 2; ++v) {
    std::printf("ajax/json %s: %zu replies, p50 %.1f ms, p95 %.1f ms (goal p95 <= 150 ms)\n", names[v], lat[v].size(),
                percentile(lat[v], 0.5), percentile(lat[v], 0.95));
    RecordProperty(std::string(names[v]) + "_p95_ms", static_cast<int>(percentile(lat[v], 0.95)));
  }
  std::printf("%d sessions, %.0f replies per second overall\n", sessions,
              static_cast<double>(lat[0].size() + lat[1].size()) / seconds);
}
