// The installed kxservice attacked by a crowd from 240 addresses at once (tests/service/
// hostile_crowd.py on the far side of a veth pair: idle connections by the thousand, one address's
// flood, downloads and pipelines never read, plain and over TLS, trickling bodies, half TLS
// handshakes, control characters and NUL, huge heads, cross-origin posts and preflights, guessed
// passwords) while a person works in headless Chromium, a SOAP client asks for the monitors, the
// sign-in form is fetched over HTTPS and a TCP monitor probes the test's listener. Each step of the
// person and each call succeeds, the probe keeps testing, the server ends every hostile connection
// within its own limits and falls idle, the log says each refusal once per change rather than once
// per connection and holds no secret, and the service stops cleanly (after the crowd, and under it).
// With places to spare and with a descriptor limit that the crowd's connections pass.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/far_side.h"
#include "harness/page_kit.h"
#include "harness/test_port.h"
#include "harness/test_paths.h"
#include "port_monitor_record.h"
#include "record_read.h"
#include "store_records.h"
#include "tlog_reader.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point t0) { return std::chrono::duration<double>(steady::now() - t0).count(); }

// The crowd's side: its clients come from 240 addresses over a link as from other machines.
struct crowd_side : kx_test::far_side {
  crowd_side() : kx_test::far_side("kxcrowd", "10.94.0", "kxc0", "kxc1") {}
};

// A loopback listener that accepts and closes every connection: the probe's peer.
class probe_peer {
 public:
  probe_peer() : fd_(kx_test::loopback_tcp_socket(port_)) {
    if (fd_ >= 0) thread_ = std::thread([this] { run(); });
  }
  ~probe_peer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return fd_ >= 0 ? port_ : 0; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) ::close(c);
    }
  }
  uint16_t port_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The service's sockets connected to a peer of the crowd's side (10.94.0.10 and on), read from its
// descriptors and the namespace's TCP table.
size_t crowd_connections(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);
  size_t n = 0;
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    in_addr a{uint32_t(std::stoul(remote.substr(0, 8), nullptr, 16))};
    const uint32_t host = ntohl(a.s_addr);
    if ((host >> 8) == ((10u << 16) | (94u << 8)) && (host & 0xFF) >= 10 && inodes.count(inode)) ++n;
  }
  return n;
}

// The processor seconds the process has used (its threads' user and system time).
double cpu_seconds_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(std::min(text.rfind(')') + 2, text.size())));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);  // utime, stime
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

const std::string person_walk = kx_test::chromium_path() + R"PY(
import chromium, json, sys, time
from selenium.webdriver.common.by import By

base, profile, user, password, device, monitor = sys.argv[1:7]
d = chromium.start_logged(profile)
steps = []
lost = []  # each answer of 400 or more and each resource that did not load
log = chromium.PageLog(d, lost.append)


def step(name, go, ready, seconds=120):
    t0 = time.time()
    try:
        go()
        ok = chromium.holds(d, ready, seconds, complete=False)
    except Exception as e:
        ok = False
        steps.append({'step': name, 'ok': False, 'error': repr(e)[:300], 'at': d.current_url})
        return False
    steps.append({'step': name, 'ok': bool(ok), 'ms': int((time.time() - t0) * 1000), 'at': d.current_url})
    chromium.drawn(d)
    log.drain(name)
    return ok


seen = {}
try:
    d.set_page_load_timeout(120)
    if step('sign in', lambda: chromium.fill_login(d, base, user, password),
            '/sid=/.test(location.href) && document.getElementById("sidemenu")'):
        sid = chromium.session_of(d.current_url)
        step('groups view', lambda: d.get(base + '/stats/cgi?sid=%s&area=stats&action=groups' % sid),
             'document.querySelectorAll("#rows tr").length >= 1')
        step('detail page', lambda: d.get(base + '/stats/cgi?sid=%s&area=stats&action=detail&id=%s' % (sid, device)),
             'document.querySelectorAll("#rows tr").length >= 2')
        step('dashboard', lambda: d.find_element(By.ID, 'm-dashboard').click(),
             'document.getElementById("dashboard") && document.getElementById("dashboard").hasAttribute("data-cells")')
        if step('edit form', lambda: d.get(base + '/cfg/cgi?sid=%s&area=monitors&action=edit&id=%s' % (sid, monitor)),
                'document.getElementById("monform") && document.getElementById("save")'):
            def save():
                name = d.find_element(By.CSS_SELECTOR, '#monform [name="object/nv/ui/name"]')
                name.clear()
                name.send_keys('port check renamed')
                d.find_element(By.ID, 'save').click()
            if step('save', save, 'document.getElementById("once") && /saved/.test(document.getElementById("once").textContent)'):
                seen['notice'] = d.find_element(By.ID, 'once').text
except Exception as e:
    seen['error'] = repr(e)[:500]
finally:
    d.quit()
print(json.dumps({'steps': steps, 'seen': seen, 'lost': lost}))
)PY";

constexpr const char* person = "Ida";
constexpr const char* person_password = "Kx-crowd-8qT-secret";  // looked for in the log
constexpr const char* guess = "Kx-crowd-8qT-guess";  // the crowd's, with a number; looked for too

// The run: `descriptors`, when not 0, is the service's descriptor limit, set before its first
// connection (which works out the places from it).
//
// The stop: clean (exit 0), nothing the sanitizers say.
void expect_clean_stop(kxtest::web_service_run& svc) {
  ASSERT_EQ(::kill(svc.pid, SIGTERM), 0);
  const int exit_code = kxtest::installation::wait_exit(svc.pid);
  svc.pid = -1;
  const std::string console = read_all(svc.out);
  EXPECT_EQ(exit_code, 0) << console;
  EXPECT_EQ(console.find("Sanitizer"), std::string::npos) << console;
  EXPECT_EQ(console.find("runtime error"), std::string::npos) << console;
}

// stop_standing: the service is stopped while the crowd still stands, once the person is done.
void crowd_run(rlim_t descriptors, bool stop_standing = false) {
  crowd_side crowd;
  if (!crowd.ok()) GTEST_SKIP() << "no veth pair for the crowd: " << crowd.why();
  probe_peer peer;
  ASSERT_NE(peer.port(), 0);

  kxtest::web_service_run svc;
  const std::string c = svc.inst.dir + "/config/";
  const std::string certs = c + "certs";
  std::filesystem::create_directories(certs);
  int rc = 0;
  const std::string made = sh("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -set_serial 0x0A1B2C -days 2 "
                              "-keyout " + certs + "/web.key -out " + certs + "/web.pem", &rc);
  ASSERT_EQ(rc, 0) << made;
  const uint16_t tls_port = kxtest::free_port();
  // Both ports on every address: the person on the loopback, the crowd over the link.
  write_file(svc.inst.dir + "/config.xml",
             "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange>"
             "<iprange><start>10.94.0.0</start><stop>10.94.0.255</stop></iprange>"
             "<server><bind>0.0.0.0</bind><port>" + std::to_string(svc.port) + "</port><secure>false</secure></server>"
             "<server><bind>0.0.0.0</bind><port>" + std::to_string(tls_port) + "</port><secure>true</secure></server>"
             "<sslcertificate><issuerdetails><rdn><attr><oid>2.5.4.3</oid><valuetype>4</valuetype><value>127.0.0.1"
             "</value></attr></rdn></issuerdetails><serialnumber>0A1B2C</serialnumber></sslcertificate>"
             "<reportingsrv><port>" + std::to_string(svc.link_port_unused) + "</port></reportingsrv></config>");
  write_file(c + "users/6005.x", std::string("<user><id>6005</id><typeid>3899996</typeid><password>") + person_password +
                                     "</password><ui></ui><nv><ui><name>" + person + "</name></ui></nv></user>");
  write_file(c + "serversettings.x", "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard>"
                                     "</nv></misc>");
  // The probe and the monitor the person edits test the peer every second; three hundred more,
  // disabled, make the device's JSON view large.
  std::vector<int64_t> ids = {10, 11};
  const auto with_statistics = [](std::string record) {
    return record.insert(record.find("<nv>"), "<stats><enabled>true</enabled></stats>");
  };
  const std::string probe = with_statistics(kxtest::tcp_port_monitor(10, "port check", peer.port(), 1, 5, 2));
  write_file(c + "monitors/10.x", probe);
  write_file(c + "monitors/11.x", with_statistics(kxtest::tcp_port_monitor(11, "port check edited", peer.port(), 1, 5, 2)));
  for (int64_t id = 100; id < 400; ++id) {
    write_file(c + "monitors/" + std::to_string(id) + ".x",
               kxtest::tcp_port_monitor(id, "quiet port " + std::string(120, 'q') + std::to_string(id), peer.port(), 1,
                                        5, 2, false));
    ids.push_back(id);
  }
  std::string col;
  for (size_t i = 0; i < ids.size(); ++i)
    col += "<u" + std::to_string(i) + ">" + std::to_string(ids[i]) + "</u" + std::to_string(i) + ">";
  write_file(c + "groups/2.x", "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>dev</name></ui><addr>127.0.0.1"
                               "</addr></nv><parentid>3</parentid><col>" + col + "</col></device>");
  // A report saved into the web root: the largest static file.
  write_file(svc.inst.dir + "/wwwroot/saved/crowd.htm", std::string(4 << 20, 'r'));

  const kxtest::env_setting flush("KX_STATS_FLUSH_SECONDS", "1");
  const auto started = steady::now();
  svc.pid = svc.inst.spawn({"debug"}, svc.out);
  ASSERT_GT(svc.pid, 0) << svc.condition();
  const rlimit service_limit{descriptors, descriptors};
  if (descriptors) {
    ASSERT_EQ(::prlimit(svc.pid, RLIMIT_NOFILE, &service_limit, nullptr), 0) << std::strerror(errno);
  }
  const bool up = wait_for([&] { return kxtest::front_page_status(svc.port) == 200; }, 120000);
  ASSERT_TRUE(up) << svc.condition();
  std::printf("the service answered after %.1f s\n", seconds_since(started));

  // A second session for the never-reading JSON downloads.
  const std::string jar = svc.inst.tmp.path + "/crowd.jar";
  const std::string sid = kx_test::form_login(svc.base(), person, person_password, jar);
  ASSERT_FALSE(sid.empty()) << svc.inst.log();
  std::string cookie;
  {
    // curl's jar: domain, flags, path, secure, expiry, name, value, tab-separated.
    std::ifstream in(jar);
    for (std::string line; std::getline(in, line);) {
      const size_t value = line.rfind('\t'), name = value == std::string::npos ? value : line.rfind('\t', value - 1);
      if (name != std::string::npos && (line[0] != '#' || line.rfind("#HttpOnly_", 0) == 0))
        cookie += (cookie.empty() ? "" : "; ") + line.substr(name + 1, value - name - 1) + "=" + line.substr(value + 1);
    }
  }
  const std::string json_view = "/cfg/cgi?sid=" + sid + "&area=ajax&action=json&preset=detail&q=2&c=p(%22name%22)";
  std::printf("the device's JSON view is %zu bytes\n",
              sh("curl -s --max-time 20 -b " + jar + " '" + svc.base() + json_view + "'").size());

  nlohmann::json job;
  job["server"] = "10.94.0.1";
  job["port"] = svc.port;
  job["tls_port"] = tls_port;
  for (int i = 10; i < 210; ++i) job["crowd"].push_back("10.94.0." + std::to_string(i));
  for (int i = 210; i < 250; ++i) job["callers"].push_back("10.94.0." + std::to_string(i));
  job["idle_each"] = 15;
  job["one_address"] = 1000;
  job["downloads"] = 40;
  job["json_downloads"] = 20;
  job["pipelines"] = 20;
  job["slow_bodies"] = 40;
  job["half_tls"] = 100;
  job["tls_downloads"] = 20;
  job["guesses"] = 60;
  job["account"] = person;
  job["guess"] = guess;
  job["large_file"] = "/saved/crowd.htm";
  job["small_file"] = "/cfg/css/main.css";
  job["json_view"] = json_view;
  job["cookie"] = cookie;
  job["edit_path"] = "/cfg/cgi?sid=" + sid + "&area=monitors&action=edit&id=10";
  job["stop"] = svc.inst.tmp.path + "/crowd.stop";
  write_file(svc.inst.tmp.path + "/crowd.json", job.dump());
  const std::string crowd_out = svc.inst.tmp.path + "/crowd.out";
  std::atomic<bool> crowd_ended{false};
  std::thread attacker([&] {
    sh("ip netns exec " + crowd.name() + " /usr/bin/python3 " + kx_test::source_path("tests/service/hostile_crowd.py") +
       " " + svc.inst.tmp.path + "/crowd.json > " + crowd_out);
    crowd_ended = true;
  });
  struct stop_crowd {
    std::string file;
    std::thread& t;
    ~stop_crowd() {
      write_file(file, "");
      if (t.joinable()) t.join();
    }
  } stopper{job["stop"], attacker};

  const bool ready = wait_for([&] { return crowd_ended || read_all(crowd_out).find("ready ") != std::string::npos; }, 120000) &&
                     !crowd_ended;
  const auto attack_ready = steady::now();
  const uint32_t attack_ready_utc = uint32_t(std::time(nullptr));
  ASSERT_TRUE(ready) << read_all(crowd_out);
  std::printf("the crowd stands after %.1f s: %s", seconds_since(started), read_all(crowd_out).c_str());
  std::printf("the service holds %zu connections of the crowd\n", crowd_connections(svc.pid));

  // The person and the SOAP client, side by side, while the crowd stands.
  std::string walk, soap;
  double walk_s = 0, soap_s = 0;
  std::thread person_thread([&] {
    const auto t0 = steady::now();
    write_file(svc.inst.tmp.path + "/person.py", person_walk);
    walk = sh("timeout 300 /usr/bin/python3 " + svc.inst.tmp.path + "/person.py " + svc.base() + " " +
              svc.inst.tmp.path + "/profile " + person + " " + person_password + " 2 11");
    walk_s = seconds_since(t0);
  });
  std::string secure;
  std::thread secure_thread([&] {
    secure = sh("curl -sk --max-time 60 -o /dev/null -w '%{http_code}' https://127.0.0.1:" + std::to_string(tls_port) +
                "/login_form.htm");
  });
  std::thread soap_thread([&] {
    const auto t0 = steady::now();
    soap = sh("timeout 120 /usr/bin/python3 " + kx_test::source_path("tests/service/soap_clients.py") + " monitors " +
              svc.base() + " " + person + " " + person_password + " 2");
    soap_s = seconds_since(t0);
  });
  person_thread.join();
  soap_thread.join();
  secure_thread.join();
  EXPECT_EQ(secure, "200") << "the sign-in form over HTTPS beside the half handshakes";
  std::printf("the person's walk took %.1f s, the SOAP call %.1f s; the service holds %zu connections of the crowd\n",
              walk_s, soap_s, crowd_connections(svc.pid));

  const nlohmann::json seen = nlohmann::json::parse(walk.substr(std::min(walk.find('{'), walk.size())), nullptr, false);
  ASSERT_TRUE(seen.is_object()) << walk;
  for (const auto& s : seen["steps"]) {
    std::printf("  %-12s %s in %d ms\n", s.value("step", "").c_str(), s.value("ok", false) ? "done" : "FAILED",
                s.value("ms", -1));
    EXPECT_TRUE(s.value("ok", false)) << s.dump() << "\n" << svc.condition();
  }
  EXPECT_EQ(seen["steps"].size(), 6u) << seen.dump(2);
  EXPECT_EQ(seen["lost"], nlohmann::json::array()) << "every request of the pages is answered";
  EXPECT_EQ(seen["seen"].value("notice", ""), "The changes were saved.") << seen.dump(2);
  EXPECT_EQ(kxtest::record_paths(c + "monitors/11.x", "nv/ui/name"), "nv/ui/name=port check renamed\n");
  EXPECT_NE(soap.find("monitors.code 200"), std::string::npos) << soap;
  EXPECT_NE(soap.find("monitors.ids [10, 11, 100"), std::string::npos) << soap;
  EXPECT_EQ(soap.find("FAIL"), std::string::npos) << soap;

  if (stop_standing) {
    const size_t standing = crowd_connections(svc.pid);
    const auto t0 = steady::now();
    expect_clean_stop(svc);
    std::printf("the service stopped in %.1f s with %zu connections of the crowd open\n", seconds_since(t0), standing);
    return;
  }

  // Every hostile connection ends by the server's own limits, counted from when the crowd stood:
  // 20 s for a first byte and for a head, the body's rate at once, 60 s for a reply nothing leaves
  // from, then 30 s of lingering at most; a minute more for a loaded machine.
  size_t left = 0;
  const int limits_ms = (60 + 30 + 60) * 1000;
  const bool drained = wait_for([&] { return (left = crowd_connections(svc.pid)) == 0; },
                                std::max(0, limits_ms - int(seconds_since(attack_ready) * 1000)));
  const double drained_s = seconds_since(attack_ready);
  EXPECT_TRUE(drained) << left << " connections of the crowd still open " << drained_s << " s after it stood\n"
                       << sh("ss -tnp state established dst 10.94.0.0/24 | head -20");
  std::printf("the service had ended every connection of the crowd %.1f s after it stood\n", drained_s);
  // Once the crowd has gone the service falls idle: its probes and flushes take a small share of one
  // processor, far from a thread kept busy by what the crowd left.
  const double cpu0 = cpu_seconds_of(svc.pid);
  const auto idle0 = steady::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the span measured, not a wait for an event
  const double busy = (cpu_seconds_of(svc.pid) - cpu0) / seconds_since(idle0);
  std::printf("the service used %.0f%% of a processor once the crowd had gone\n", busy * 100);
  EXPECT_LT(busy, 0.5);

  write_file(job["stop"], "");
  attacker.join();
  const std::string crowd_said = read_all(crowd_out);
  const nlohmann::json report =
      nlohmann::json::parse(crowd_said.substr(std::min(crowd_said.find("\n{") + 1, crowd_said.size())), nullptr, false);
  ASSERT_TRUE(report.is_object()) << crowd_said;
  std::printf("the crowd's report: %s\n", report.dump(1).c_str());
  // Whatever it sends, a client is answered at once with the refusal its request calls for: a
  // control character in a request's line or fields, or a head past its limit, is refused; only a
  // body may hold them, and a sign-in with it fails as any other (the form again).
  const std::pair<std::string, std::string> due[] = {
      {"control characters: controls in a sign-in body", "HTTP/1.1 200 "},
      {"control characters: ", "HTTP/1.0 400 "},
      {"huge head", "HTTP/1.0 4"},
      {"cross-origin post", "HTTP/1.1 403 "},
      {"cross-origin preflight", "HTTP/1.0 405 "},
      {"wrong password", "HTTP/1.1 200 "},
  };
  for (const auto& [kind, got] : report["answers"].items())
    for (const auto& [what, count] : got.items()) {
      const auto rule = std::find_if(std::begin(due), std::end(due), [&](const auto& r) { return kind.rfind(r.first, 0) == 0; });
      ASSERT_NE(rule, std::end(due)) << kind;
      EXPECT_EQ(what.rfind(rule->second, 0), 0u) << kind << ": " << what;
      EXPECT_EQ(what.find("granting the origin"), std::string::npos) << kind << ": " << what;
    }
  EXPECT_EQ(report["answers"].size(), 14u) << report["answers"].dump(1);
  // The probe's record as written, or as the service wrote it again, still of its name.
  EXPECT_TRUE(read_all(c + "monitors/10.x") == probe ||
              kxtest::record_paths(c + "monitors/10.x", "nv/ui/name") == "nv/ui/name=port check\n")
      << "a post from another site changes nothing: " << kxtest::record_paths(c + "monitors/10.x", "nv/ui/name");

  // The probe kept testing through the attack, and each test passed.
  std::vector<uint32_t> starts;
  for (const std::string& name : kxtest::tlog_names(svc.inst.dir + "/dbtmp"))
    for (const auto& t : tlog_reader::read_tlog(svc.inst.dir + "/dbtmp/" + name).tests)
      if (t.id == 10) {
        starts.push_back(t.start);
        EXPECT_TRUE(t.pass) << "the probe's test at " << t.start << " failed";
      }
  std::sort(starts.begin(), starts.end());
  uint32_t widest = 0, during = 0;
  for (size_t i = 1; i < starts.size(); ++i) widest = std::max(widest, starts[i] - starts[i - 1]);
  for (const uint32_t s : starts) during += s >= attack_ready_utc ? 1 : 0;
  std::printf("the probe: %zu tests, %u since the crowd stood, the widest gap %u s\n", starts.size(), during, widest);
  EXPECT_GT(during, 1u) << "the probe went on testing while the crowd stood";

  // The log: each server-wide refusal at its first and then at most once a minute; each client's
  // line once per address and spell; no password, session id or cookie.
  const std::string log = svc.inst.log();
  const double minutes = seconds_since(started) / 60;
  std::map<std::string, int> server_lines;
  std::map<std::string, int> client_lines;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t server = line.find("web server: "), comma = line.find(", ", server);
    const size_t level = line.find("] ", line.find("[TID ")), bar = line.find(" | ip(");
    if (server != std::string::npos && comma != std::string::npos && line.find(" since", comma) != std::string::npos)
      ++server_lines[line.substr(server + 12, comma - server - 12)];
    else if (level != std::string::npos && bar != std::string::npos && line.find("] ", level + 2) < bar)
      ++client_lines[line.substr(line.find("] ", level + 2) + 2, bar - line.find("] ", level + 2) - 2) + " from " +
                     line.substr(bar + 6, line.find(')', bar) - bar - 6)];
  }
  // Any other line the crowd's connections repeat: a line per connection (a thousand of them) is a
  // flood whatever its title.
  std::map<std::string, int> titles;
  {
    std::istringstream all(log);
    for (std::string line; std::getline(all, line);) {
      const size_t level = line.find("] [", line.find("[TID "));
      const size_t text = level == std::string::npos ? level : line.find("] ", level + 3);
      if (text == std::string::npos) continue;
      const std::string rest = line.substr(text + 2);
      ++titles[rest.substr(0, std::min({rest.find(" | "), rest.find(", "), rest.find(": "), size_t(60)}))];
    }
  }
  const std::string console = read_all(svc.out);
  const long console_lines = std::count(console.begin(), console.end(), '\n');
  std::printf("  the console has %ld lines\n", console_lines);
  EXPECT_LT(console_lines, 500) << "a console line for each connection of the crowd\n" << console.substr(0, 4000);
  for (const auto& [title, n] : titles) {
    if (n > 50) std::printf("  log: %d lines begin \"%s\"\n", n, title.c_str());
    EXPECT_LT(n, 500) << "a line for each connection of the crowd: " << title;
  }
  for (const auto& [what, n] : server_lines) {
    std::printf("  log: %d x \"%s\"\n", n, what.c_str());
    EXPECT_LE(n, 2 + int(minutes)) << what;
  }
  int client_total = 0;
  std::map<std::string, int> addresses_of;
  for (const auto& [what, n] : client_lines) {
    client_total += n;
    ++addresses_of[what.substr(0, what.rfind(" from "))];
    EXPECT_LE(n, 2 + int(minutes)) << what;
  }
  for (const auto& [what, n] : addresses_of) std::printf("  log: \"%s\" from %d addresses\n", what.c_str(), n);
  std::printf("  log: %d lines of clients' requests from %zu pairs of condition and address\n", client_total,
              client_lines.size());
  if (descriptors) {
    EXPECT_TRUE(server_lines.count("connections closed unanswered")) << "the crowd did not take every place\n" << log;
  }
  for (const std::string& said : {log, read_all(svc.out)}) {
    EXPECT_EQ(said.find(person_password), std::string::npos) << "the password is in the log";
    EXPECT_EQ(said.find(guess), std::string::npos) << "a password tried is in the log";
    EXPECT_EQ(said.find("sid=" + sid), std::string::npos) << "a session id is in the log";
    if (const size_t eq = cookie.find('='); eq != std::string::npos && cookie.size() > eq + 8) {
      EXPECT_EQ(said.find(cookie.substr(eq + 1, 16)), std::string::npos) << "a cookie is in the log";
    }
  }

  expect_clean_stop(svc);
  std::printf("the whole run took %.1f s\n", seconds_since(started));
}

}  // namespace

// Places to spare (6666): the stalled replies are not cut to make room but end by the send limit,
// each other hostile connection by its own limit.
TEST(CrowdRun, APersonSoapAndProbesGetThroughAHostileCrowdAndEachHostileConnectionEndsByItsLimit) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  crowd_run(0);
}

// 2000 places, 375 for one address (the descriptor limit 6000): the crowd's connections pass both,
// so places run short and the server refuses the crowd's newcomers and sheds its idle and stalled
// connections, while the person, the SOAP client and the probe still get through.
TEST(CrowdRun, APersonSoapAndProbesGetThroughAHostileCrowdThatTakesEveryPlace) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  crowd_run(6000);
}

// The stop while the crowd holds every place: clean, the crowd's connections closed with it.
TEST(CrowdRun, TheServiceStopsCleanlyWhileAHostileCrowdHoldsEveryPlace) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  crowd_run(6000, true);
}
