// The browser's discovery wizard end to end on the test LAN, as its script drives it through curl
// after a form login to `kxservice debug` inside the LAN's namespace: the local ranges, a kick-off
// of the posted range, a second session's kick-off meanwhile, the poll until the run completes, the
// found hosts, subnets and types, the cancel and the start wizard switched off. Then the same in
// headless Chromium from the first login of the installation: the getting-started page, its link to
// the wizard, the range typed in, the progress and the results page listing what was found, with a
// host whose PTR name (from a dnsmasq of the test) carries markup shown as text; then the found
// devices ticked, scanned for monitors in the scan list, added with their recommended monitors (each
// device as many as its entry counts, the pages' counts agreeing) and shown tested on the detailed
// status view. The loopback hosts go the long way ("Continue", "Name them first", "Add them").
//
// The kick-off runs the service's task "vhdiscovery_kickoff".
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/xml.h"
#include "clients/local_subnets.h"
#include "harness/daemon_fixture.h"
#include "harness/lan_fixture.h"
#include "harness/page_kit.h"
#include "page_user.h"
#include "platform/layer_root.h"
#include "record_read.h"
#include "harness/test_paths.h"

namespace {

// The browser's walk: the first login's landing, the getting-started page's link to the wizard, the
// range typed in, the start, the progress and the results page. Every wait is bounded; prints one
// JSON report (screenshots go to the third argument's folder).
const std::string browser_script = kx_test::chromium_path() + R"PY(
import sys
import chromium
from selenium.webdriver.common.by import By

base, profile, shots, user, password, first, last, mode, count = sys.argv[1:10]
count = int(count)
w = chromium.Walk(profile, shots)
d, out, until, shot, texts = w.d, w.report, w.until, w.shot, w.texts


def message():
    return d.find_element(By.ID, 'message').get_attribute('textContent')


def refused():
    # A start that is no address: the page names it and nothing runs.
    start, end = (d.find_element(By.CSS_SELECTOR, '#ranges tbody tr input.' + n) for n in ('start', 'end'))
    start.send_keys(first.rsplit('.', 1)[0] + '.300')
    end.send_keys(last)
    d.find_element(By.ID, 'start').click()
    if until('the refusal', 30, "document.getElementById('message').textContent !== ''"):
        out['refusal'] = message()
        out['refusal_progress_shown'] = not d.find_element(By.ID, 'progress').get_attribute('hidden')
        shot('discovery_wizard_refused')
    # A sound range, cancelled while it runs: the page says so and keeps saying so after the next
    # poll would have come (one second); the page asks the server nothing more.
    start.clear()
    start.send_keys(first)
    d.find_element(By.ID, 'start').click()
    if not until('the progress', 30, "document.getElementById('status').textContent !== ''"):
        return
    d.execute_script("window.kxPolls = 0; var open = XMLHttpRequest.prototype.open;"
                     "XMLHttpRequest.prototype.open = function (m, u) {"
                     " if (String(u).indexOf('request=3') >= 0) window.kxPolls++; return open.apply(this, arguments); };")
    d.find_element(By.ID, 'cancel').click()
    if until('the cancel', 30, "document.getElementById('message').textContent === 'The discovery was cancelled.'"):
        d.execute_script("window.kxPolls = 0;")
        out['after_cancel_changed'] = until('no change after the cancel', 3,
                                            "document.getElementById('message').textContent !== "
                                            "'The discovery was cancelled.' || window.kxPolls > 0")
        w.report['waits'] = [x for x in w.report.get('waits', []) if 'no change after the cancel' not in str(x)]
        out['cancelled'] = message()
        out['cancelled_progress_shown'] = not d.find_element(By.ID, 'progress').get_attribute('hidden')
        shot('discovery_wizard_cancelled')


def walk():
    w.login(base, user, password)
    if until('the getting-started page', 30, "document.getElementById('methods')"):
        out['landing'], out['landing_title'] = d.current_url, d.title
        shot('discovery_getting_started')
        d.find_element(By.ID, 'discover').click()
    if until('the local ranges', 30, "document.querySelectorAll('#ranges tbody tr').length > 0"):
        out['wizard_title'] = d.title
        out['local_ranges'] = len(d.find_elements(By.CSS_SELECTOR, '#ranges tbody tr'))
        shot('discovery_wizard_ranges')
        for b in d.find_elements(By.CSS_SELECTOR, '#ranges tbody tr button'):
            b.click()
        d.find_element(By.ID, 'addrange').click()
        if mode == 'refused':
            refused()
            return
        d.find_element(By.CSS_SELECTOR, '#ranges tbody tr input.start').send_keys(first)
        d.find_element(By.CSS_SELECTOR, '#ranges tbody tr input.end').send_keys(last)
        d.find_element(By.ID, 'start').click()
        if until('the progress', 30, "location.href.indexOf('discoveryResultPage') >= 0 || "
                                     "document.getElementById('status').textContent !== ''"):
            if 'discoveryResultPage' not in d.current_url:
                out['progress'] = d.find_element(By.ID, 'status').get_attribute('textContent')
                shot('discovery_wizard_progress')
    if not until('the results', 150, "location.href.indexOf('discoveryResultPage') >= 0 && "
                                     "(document.querySelectorAll('#devices li').length > 0 || "
                                     "document.getElementById('message').textContent !== '')"):
        return
    out['results_title'] = d.title
    out['devices'] = texts('#devices li.device')
    out['ticked'] = len(d.find_elements(By.CSS_SELECTOR, '#devices input[type=checkbox]:checked'))
    out['subnets'] = texts('#subnets li.subnet')
    out['message'] = d.find_element(By.ID, 'message').get_attribute('textContent')
    out['images'] = d.execute_script("return document.querySelectorAll('#results img').length;")
    shot('discovery_wizard_results')
    if mode not in ('manage', 'added'):
        return
    # The found devices go to the scan list, which scans them for the monitors to recommend.
    d.find_element(By.ID, 'import').click()
    if not until('the scanned list', 120, "document.getElementById('scanlist') && "
                                          "document.getElementById('scanlist').getAttribute('data-status') !== 'scanning' && " +
                                          ("document.querySelectorAll('#entries tr.entry').length >= %d && " % count) +
                                          "!document.querySelector('#entries tr.entry[data-state=queued], "
                                          "#entries tr.entry[data-state=scanning]')"):
        out['entries'] = texts('#entries tr.entry')
        return
    out['scan_title'] = d.title
    out['entries'] = [[tr.get_attribute('data-state'), tr.find_element(By.CSS_SELECTOR, '.ip').text,
                       tr.find_element(By.CSS_SELECTOR, '.checkcount').text]
                      for tr in d.find_elements(By.CSS_SELECTOR, '#entries tr.entry')]
    shot('discovery_scan_list')
    if mode == 'added':
        # The long way: "Continue", then "Name them first".
        d.find_element(By.ID, 'continue').click()
        if not until('the choice of how to create', 30, "document.getElementById('createconv')"):
            return
        d.find_element(By.ID, 'createconv').click()
    else:
        d.find_element(By.ID, 'createchosen').click()
    if not until('the devices to add', 30, "document.getElementById('devicecount')"):
        return
    out['to_add'] = d.find_element(By.ID, 'counts').text
    out['to_add_names'] = texts('#chosen li.device')
    shot('discovery_to_add')
    d.find_element(By.ID, 'createall').click()
    if until('the page after Add them', 60, "!document.getElementById('createall')"):
        out['added'] = d.execute_script("var o = document.getElementById('once'); return o ? o.textContent : null;")
        shot('discovery_added')
    if mode == 'added':
        return
    # Managed now: the detailed status view shows the new devices, tested by their monitors. The
    # clicks go through the page's script, since the status rows are redrawn while they load.
    if not until('the next page with its side menu', 60,
                 "!document.getElementById('createall') && document.getElementById('m-detail')"):
        return
    d.execute_script("document.getElementById('m-detail').click();")
    if not until('the status rows', 30, "document.querySelectorAll('#rows a.drill').length > 0"):
        return
    d.execute_script("var a = Array.from(document.querySelectorAll('#rows a.drill'))"
                     ".find(function (a) { return a.textContent.indexOf('Managed') >= 0; }); if (a) a.click();")
    # Rows of containers (sorted as 7) have no test of their own to wait for.
    tested = ("Array.from(document.querySelectorAll('#rows tr')).filter(function (tr) {"
              " return tr.getAttribute('data-s') !== '7'; }).length >= 4 && "
              "Array.from(document.querySelectorAll('#rows tr')).every(function (tr) {"
              " return ['0', '1', '2', '6', '7'].indexOf(tr.getAttribute('data-s')) >= 0; })")
    until('the devices tested', 90, tested)
    out['managed'] = d.execute_script(
        "return Array.from(document.querySelectorAll('#rows tr')).map(function (tr) {"
        " var name = tr.querySelector('td.c0'); return [tr.getAttribute('data-s'), name ? name.textContent : '']; });")
    shot('discovery_managed')


w.run(walk)
)PY";

// Whether something accepts TCP connections on address:port.
bool tcp_open(const char* address, uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(s);
  return ok;
}

class DiscoveryWizardLanRun : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::shared_lan().available()) GTEST_SKIP() << kx_test::shared_lan().why();
    saved_root_ = platform::layer_root();
    platform::set_layer_root(svc_.inst.root);
    ::setenv("KX_PLATFORM_ROOT", svc_.inst.root.c_str(), 1);
    ::setenv("KX_SERVICE_MANAGER", "local", 1);
    // h2 ignores pings: a scan's ping of it waits out four echoes, shortened to a second each.
    ::setenv("KX_PING_WAIT_SECONDS", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("KX_PING_WAIT_SECONDS");
    daemon_fixture::TearDown();
    if (saved_root_.empty()) return;
    platform::set_layer_root(saved_root_);
    ::setenv("KX_PLATFORM_ROOT", saved_root_.c_str(), 1);
  }
  nlohmann::json step(const std::string& jar, const std::string& sid, const std::string& query,
                      const std::string& body = "") {
    const kxtest::page_answer a = kxtest::curl_page(jar, svc_.base() + "/cfg/cgi?sid=" + sid +
                                                             "&area=device&action=device&" + query,
                                                    svc_.inst.tmp.path + "/body", body);
    EXPECT_EQ(a.status, "HTTP/1.1 200 ok") << query << "\n" << a.raw;
    return nlohmann::json::parse(a.body, nullptr, false);
  }

  // The browser's walk (script mode "found" or "manage") from the installation's first login on
  // the LAN h1 to h4, inside the LAN: `peers` starts what the service needs beside it, then the
  // service starts and the walk runs. The walk's report; not an object when it printed none.
  nlohmann::json browser_walk(const char* mode, const std::function<void()>& peers = {},
                              const std::string& first = kx_test::lan_fixture::h1,
                              const std::string& last = kx_test::lan_fixture::h4, int count = 4) {
    const std::string engine = kx_test::program_file("VHDiscoveryEngine12");
    EXPECT_EQ(std::system(("'" + engine + "' -RegServer >/dev/null 2>&1").c_str()), 0);
    kxtest::as_fresh_installation(svc_);
    nlohmann::json seen;
    const bool ran = kx_test::shared_lan().run_in_lan([&] {
      if (peers) peers();
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);
      kxtest::write_file(svc_.inst.tmp.path + "/browser.py", browser_script);
      const std::string got =
          kxtest::sh("timeout 280 /usr/bin/python3 " + svc_.inst.tmp.path + "/browser.py " + svc_.base() + " " +
                     svc_.inst.tmp.path + "/profile " + kx_test::artefacts() + " " +
                     kx_test::page_kit_detail::quoted(admin_.store.admin) + " " +
                     kx_test::page_kit_detail::quoted(admin_.store.admin_password) + " " + first + " " + last + " " +
                     mode + " " + std::to_string(count));
      seen = nlohmann::json::parse(got.substr(std::min(got.find('{'), got.size())), nullptr, false);
      ASSERT_TRUE(seen.is_object()) << got;
    });
    EXPECT_TRUE(ran);
    return seen;
  }

  kxtest::web_service_run svc_;
  kxtest::page_user admin_{svc_};
  std::string saved_root_;
};

TEST_F(DiscoveryWizardLanRun, TheWizardsStepsFindTheLan) {
  const std::string engine = kx_test::program_file("VHDiscoveryEngine12");
  ASSERT_EQ(std::system(("'" + engine + "' -RegServer >/dev/null 2>&1").c_str()), 0);
  const bool ran = kx_test::shared_lan().run_in_lan([&] {
    if (!admin_.start()) return;
    const std::string& sid = admin_.sid;
    const std::string& jar = admin_.jar;
    EXPECT_EQ(step(jar, sid, "type=discover&request=1"), nlohmann::json::parse(R"({"data":null,"status":"completed"})"));
    nlohmann::json want = nlohmann::json::array();
    xml_ptr subnets = local_subnets_xml();
    const xml_obj* ranges = xml_find_child(subnets.get(), "ranges");
    for (const xml_item* it = ranges ? ranges->first : nullptr; it; it = it->next)
      want.push_back({{"item", {{"end", xml_get_text(it->child, "end", "")}, {"start", xml_get_text(it->child, "start", "")}}}});
    EXPECT_EQ(step(jar, sid, "type=ipRange"), want);

    const nlohmann::json started = step(jar, sid, "type=discover&request=2",
                                        "wiz/discover/ranges/u0/start=10.80.0.11&wiz/discover/ranges/u0/end=10.80.0.14");
    ASSERT_EQ(started["status"], "in_progress") << started.dump();
    EXPECT_EQ(step(jar, sid, "type=ipRange").dump(), R"([{"item":{"end":"10.80.0.14","start":"10.80.0.11"}}])");

    // A second session meanwhile starts nothing.
    const std::string other_jar = svc_.inst.tmp.path + "/jar2";
    const std::string other = kx_test::form_login(svc_.base(), admin_.store.admin, admin_.store.admin_password, other_jar);
    ASSERT_FALSE(other.empty());
    EXPECT_EQ(step(other_jar, other, "type=discover&request=2"), nlohmann::json::parse(R"({"data":null,"status":"in_progress"})"));
    const nlohmann::json held = step(other_jar, other, "type=discover&request=3");
    EXPECT_EQ(held["status"], "rejected") << "no event in that session";
    EXPECT_EQ(held.value("error", ""), "Another discovery is running; start again when it has ended.") << held.dump();

    nlohmann::json poll;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    do {
      poll = step(jar, sid, "type=discover&request=3");
      if (poll["status"] != "in_progress") break;
      EXPECT_EQ(poll["data"].size(), 14u) << poll.dump();
      for (const auto& [k, v] : poll["data"].items()) EXPECT_TRUE(v.is_string()) << k;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } while (std::chrono::steady_clock::now() < until);
    ASSERT_EQ(poll["status"], "completed") << poll.dump();

    const nlohmann::json found = step(jar, sid, "type=discover&request=4");
    ASSERT_EQ(found["status"], "completed");
    std::string names;
    for (const auto& d : found["data"]["devices"]) names += d["node"]["name"].dump() + " ";
    for (const char* h : {"1", "2", "3", "4"})
      EXPECT_TRUE(names.find(std::string("h") + h) != std::string::npos ||
                  names.find(std::string("10.80.0.1") + h) != std::string::npos)
          << names;
    // The hop-0 subnet is the surveyed range itself.
    bool lan_subnet = false;
    for (const auto& s : found["data"]["subnets"])
      lan_subnet = lan_subnet || (s["subnet"]["start"] == "10.80.0.11" && s["subnet"]["end"] == "10.80.0.14");
    EXPECT_TRUE(lan_subnet) << found.dump();
    std::string types;
    for (const auto& t : found["data"]["types"]) types += t["type"]["id"].get<std::string>() + " ";
    EXPECT_EQ(types, "router hub_sw domaincontroller server workstation printer unknown ");

    EXPECT_EQ(step(jar, sid, "type=discover&cancel=true")["status"], "completed");
    EXPECT_EQ(step(jar, sid, "type=discover&request=3")["status"], "rejected");
    EXPECT_EQ(step(jar, sid, "type=discover&request=5")["status"], "completed");
    EXPECT_EQ(kxtest::record_paths(svc_.inst.dir + "/config/serversettings.x", "startwizard"), "startwizard=false\n");
  });
  ASSERT_TRUE(ran);
}

TEST_F(DiscoveryWizardLanRun, TheBrowserWalksFromTheFirstLoginToTheFoundDevices) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  // The engine names the hosts by their PTR names, from a dnsmasq of this test on the bridge's
  // address; h4's name carries markup. The service sees that server through a resolver file of its
  // own, bound over /etc/resolv.conf in a mount namespace.
  const std::string hostile = std::string("h4") + kx_test::hostile_markup;
  const std::string conf = write_file(
      "ptr.conf", "port=53\nlisten-address=10.80.1.1\nbind-interfaces\nno-resolv\nno-hosts\npid-file=\nuser=root\n"
                  "ptr-record=11.0.80.10.in-addr.arpa,h1.lan.test\nptr-record=12.0.80.10.in-addr.arpa,h2.lan.test\n"
                  "ptr-record=13.0.80.10.in-addr.arpa,h3.lan.test\n"
                  "ptr-record=14.0.80.10.in-addr.arpa,\"" + hostile + ".lan.test\"\n");
  const std::string resolv = write_file("resolv.conf", "nameserver 10.80.1.1\n");
  const std::string real = svc_.inst.program;
  svc_.inst.program = svc_.inst.dir + "/run-with-resolver.sh";
  kxtest::write_file(svc_.inst.program, "#!/bin/sh\nexec unshare -m sh -c 'mount --bind " + resolv +
                                            " /etc/resolv.conf && exec \"$0\" \"$@\"' '" + real + "' \"$@\"\n");
  std::filesystem::permissions(svc_.inst.program, std::filesystem::perms::owner_all);
  const nlohmann::json seen = browser_walk("found", [&] {
    ASSERT_TRUE(start({"dnsmasq", "--no-daemon", "--conf-file=" + conf}, [] { return tcp_open("10.80.1.1", 53); }))
        << log();
  });
  ASSERT_TRUE(seen.is_object());
  const std::string shots = kx_test::artefacts();
  const std::string all = seen.dump(2);
  EXPECT_EQ(seen["waits"], nlohmann::json::array()) << all;
  EXPECT_FALSE(seen.contains("error")) << all;
  EXPECT_NE(seen.value("landing", "").find("type=initialPage"), std::string::npos) << all;
  EXPECT_EQ(seen.value("landing_title", ""), "Getting started") << all;
  EXPECT_EQ(seen.value("wizard_title", ""), "Discovery wizard") << all;
  EXPECT_GT(seen.value("local_ranges", 0), 0) << all;
  EXPECT_EQ(seen.value("results_title", ""), "Discovery wizard result") << all;
  EXPECT_EQ(seen.value("message", "-"), "") << all;
  // Each host by its PTR name's first label.
  std::vector<std::string> devices = seen.value("devices", std::vector<std::string>{});
  std::sort(devices.begin(), devices.end());
  EXPECT_EQ(devices, (std::vector<std::string>{"h1", "h2", "h3", hostile})) << all;
  const std::vector<std::string> subnets = seen.value("subnets", std::vector<std::string>{});
  EXPECT_NE(std::find(subnets.begin(), subnets.end(), std::string(kx_test::lan_fixture::h1) + " - " +
                                                          kx_test::lan_fixture::h4),
            subnets.end())
      << all;
  EXPECT_EQ(seen.value("ticked", 0), 4) << all;
  // The markup in h4's name stayed text: no element made of it, no script of it run.
  EXPECT_EQ(seen.value("images", -1), 0) << all;
  EXPECT_EQ(seen["dialogs"], nlohmann::json::array()) << all;
  for (const auto& line : seen["console"])
    EXPECT_EQ(line.get<std::string>().rfind("SEVERE", 0), std::string::npos) << all;
  for (const char* shot : {"discovery_getting_started", "discovery_wizard_ranges", "discovery_wizard_results"})
    EXPECT_TRUE(std::filesystem::exists(shots + "/" + shot + ".png")) << shot;
}

// A range that is no address is refused with its text named, and nothing runs; a run cancelled from
// the page is reported cancelled, not failed, and the page stops asking after it.
TEST_F(DiscoveryWizardLanRun, TheBrowserNamesAWrongRangeAndReportsACancel) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const nlohmann::json seen = browser_walk("refused", {}, "10.80.0.1", "10.80.0.254");
  ASSERT_TRUE(seen.is_object());
  const std::string all = seen.dump(2);
  EXPECT_EQ(seen["waits"], nlohmann::json::array()) << all;
  EXPECT_FALSE(seen.contains("error")) << all;
  EXPECT_EQ(seen.value("refusal", "").rfind("Range 1: the start \"10.80.0.300\" is not an IPv4 address", 0), 0u) << all;
  EXPECT_EQ(seen.value("refusal_progress_shown", true), false) << all;
  EXPECT_EQ(seen.value("cancelled", ""), "The discovery was cancelled.") << all;
  EXPECT_EQ(seen.value("after_cancel_changed", true), false) << all;
  EXPECT_EQ(seen.value("cancelled_progress_shown", true), false) << all;
  EXPECT_EQ(seen["dialogs"], nlohmann::json::array()) << all;
}

// The devices at each address and, for each, the kinds (type ids) of its monitors, as the record
// files hold them.
std::map<std::string, std::vector<std::string>> monitor_kinds_by_address(const std::string& config) {
  std::vector<std::string> groups, monitors;
  for (const auto& f : std::filesystem::directory_iterator(config + "groups")) groups.push_back(f.path().string());
  for (const auto& f : std::filesystem::directory_iterator(config + "monitors")) monitors.push_back(f.path().string());
  std::map<std::string, std::string> address_of;  // device id -> address
  for (const auto& [file, row] : kxtest::record_xml_eval_each(groups, "(r.findtext(\"id\") or \"\") + \" \" + "
                                                                      "(r.findtext(\"nv/addr\") or \"\")"))
    if (const size_t at = row.find(' '); at != std::string::npos && at + 1 < row.size())
      address_of[row.substr(0, at)] = row.substr(at + 1);
  std::map<std::string, std::vector<std::string>> kinds;
  for (const auto& [file, row] : kxtest::record_xml_eval_each(monitors, "(r.findtext(\"parentid\") or \"\") + \" \" + "
                                                                        "(r.findtext(\"typeid\") or \"\")")) {
    const size_t at = row.find(' ');
    if (at == std::string::npos || !address_of.count(row.substr(0, at))) continue;
    kinds[address_of[row.substr(0, at)]].push_back(row.substr(at + 1));
  }
  return kinds;
}

// The loopback hosts found, scanned and added by the long way ("Continue", "Name them first", "Add
// them"): every page counts what the devices get. 127.0.0.1 answers DNS over TCP and UDP (the
// LAN's name server), which are two kinds of monitor: the scan list counts both and both are made.
TEST_F(DiscoveryWizardLanRun, TheWizardsPagesCountTheMonitorsEachLoopbackDeviceGets) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const nlohmann::json seen = browser_walk("added", {}, "127.0.0.1", "127.0.0.2", 2);
  ASSERT_TRUE(seen.is_object());
  const std::string all = seen.dump(2);
  EXPECT_EQ(seen["waits"], nlohmann::json::array()) << all;
  EXPECT_FALSE(seen.contains("error")) << all;
  const auto kinds = monitor_kinds_by_address(svc_.inst.dir + "/config/");
  long total = 0;
  std::vector<std::string> scanned;
  for (const auto& e : seen.value("entries", nlohmann::json::array())) {
    ASSERT_TRUE(e.is_array() && e.size() == 3) << all;
    const std::string ip = e[1].get<std::string>();
    scanned.push_back(ip);
    const long count = std::atol(e[2].get<std::string>().c_str());
    total += count;
    const auto made = kinds.find(ip);
    EXPECT_EQ(made == kinds.end() ? 0 : long(made->second.size()), count) << ip << ": the scan list's count\n" << all;
  }
  EXPECT_EQ(scanned, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"})) << all;
  EXPECT_GT(total, 2) << all;
  const std::string monitors = std::to_string(total) + (total == 1 ? " monitor" : " monitors");
  EXPECT_EQ(seen.value("to_add", ""), "Devices to add: 2, with " + monitors + " in all.") << all;
  EXPECT_EQ(seen.value("to_add_names", std::vector<std::string>{}), scanned) << all;
  EXPECT_EQ(seen.value("added", ""), "Added 2 devices (127.0.0.1, 127.0.0.2) with " + monitors + ".") << all;
  // DNS over TCP (1) is not among the kinds recommended by default; DNS over UDP (2) is.
  const auto local = kinds.find("127.0.0.1");
  ASSERT_NE(local, kinds.end()) << all;
  EXPECT_EQ(std::count(local->second.begin(), local->second.end(), "2"), 1) << all;
  EXPECT_EQ(std::count(local->second.begin(), local->second.end(), "1"), 0) << all;
}

TEST_F(DiscoveryWizardLanRun, TheBrowserAddsTheFoundDevicesWithTheirRecommendedMonitors) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const nlohmann::json seen = browser_walk("manage");
  ASSERT_TRUE(seen.is_object());
  const std::string shots = kx_test::artefacts();
  const std::string all = seen.dump(2);
  EXPECT_EQ(seen["waits"], nlohmann::json::array()) << all;
  EXPECT_FALSE(seen.contains("error")) << all;
  EXPECT_EQ(seen.value("ticked", 0), 4) << all;
  EXPECT_EQ(seen.value("scan_title", ""), "Scan Network Wizard") << all;
  // Every found host was scanned and has monitors recommended.
  size_t scanned = 0;
  for (const auto& e : seen.value("entries", nlohmann::json::array())) scanned += e.is_array() && e[0] == "scanned";
  EXPECT_EQ(scanned, 4u) << all;
  // Each device gets the monitors its entry counts; "Devices to add" and the notice after "Add
  // them" count them all.
  const auto kinds = monitor_kinds_by_address(svc_.inst.dir + "/config/");
  long total = 0;
  for (const auto& e : seen.value("entries", nlohmann::json::array())) {
    if (!e.is_array() || e.size() != 3) continue;
    const long count = std::atol(e[2].get<std::string>().c_str());
    total += count;
    const auto made = kinds.find(e[1].get<std::string>());
    EXPECT_EQ(made == kinds.end() ? 0 : long(made->second.size()), count) << e.dump() << "\n" << all;
  }
  const std::string monitors = std::to_string(total) + (total == 1 ? " monitor" : " monitors");
  EXPECT_EQ(seen.value("to_add", ""), "Devices to add: 4, with " + monitors + " in all.") << all;
  EXPECT_EQ(seen.value("added", "").rfind("Added 4 devices (", 0), 0u) << all;
  EXPECT_TRUE(seen.value("added", "").ends_with(" with " + monitors + ".")) << all;
  // The four hosts are managed devices whose monitors ran (the rows of the status view).
  std::string managed;
  for (const auto& m : seen.value("managed", nlohmann::json::array())) managed += m[1].get<std::string>() + " ";
  for (const char* h : {"10.80.0.11", "10.80.0.12", "10.80.0.13", "10.80.0.14"})
    EXPECT_NE(managed.find(h), std::string::npos) << h << "\n" << all;
  EXPECT_EQ(seen["dialogs"], nlohmann::json::array()) << all;
  for (const char* shot : {"discovery_scan_list", "discovery_to_add", "discovery_managed"})
    EXPECT_TRUE(std::filesystem::exists(shots + "/" + shot + ".png")) << shot;
}

}  // namespace
