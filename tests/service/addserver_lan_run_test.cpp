// The add-server wizard end to end on the test LAN: `kxservice debug` runs inside the LAN's namespace
// (with the discovery engine registered in its layer root, and a private /etc/hosts and resolver in
// a mount namespace of its own, so that "h1" resolves and h1's address has its PTR name), an
// administrator logs in with a form and drives monitors/addserver with curl: the scan of h1 with
// "public", its results and default boxes, h1's network scan entry as the independent reader finds
// it, the ticked PING and memory monitors created with the device named by the engine's fully
// qualified name, the entry "added", the entry reopened from the scan list without a single SNMP
// packet to h1 (its snmpInPkts counter), "Add now" adding at once, a forced rescan, the getid answer, and the service testing
// both monitors until they pass; headless Chromium shows the results page (screenshot kept).
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "config/quirks.h"
#include "config/store_init.h"
#include "config/store_load.h"
#include "config/hierarchy_link.h"
#include "harness/lan_fixture.h"
#include "harness/page_kit.h"
#include "monitor_run_support.h"
#include "platform/layer_root.h"
#include "record_read.h"
#include "harness/test_paths.h"

namespace {

const std::string browser_script = kx_test::chromium_path() + R"PY(
import chromium
import sys
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

base, profile, shot = sys.argv[1], sys.argv[2], sys.argv[3]
d = chromium.start(profile)
try:
    d.set_page_load_timeout(120)
    d.get(base + '/login_form.htm')
    d.find_element(By.ID, 'user').send_keys('Ada')
    d.find_element(By.ID, 'pass').send_keys('pw')
    d.find_element(By.ID, 'login').click()
    WebDriverWait(d, 30).until(lambda d: 'sid=' in d.current_url)
    sid = d.current_url.split('sid=')[1].split('&')[0]
    d.get(base + '/cfg/cgi?sid=' + sid + '&area=monitors&action=addserver&cmd=new')
    d.get(base + '/cfg/cgi?sid=' + sid + '&area=monitors&action=addserver')
    d.find_element(By.ID, 'addr').send_keys('127.0.0.1')
    d.find_element(By.ID, 'scan').click()
    WebDriverWait(d, 120).until(lambda d: d.execute_script(
        "var e = document.getElementById('event'); return e && e.getAttribute('data-status') !== 'inprogress';"))
    print('status=' + d.find_element(By.ID, 'event').get_attribute('data-status'))
    boxes = d.find_elements(By.CSS_SELECTOR, '#boxes li.box input[type=checkbox]')
    print('boxes=%d checked=%d' % (len(boxes), len([b for b in boxes if b.is_selected()])))
    d.save_screenshot(shot)
finally:
    d.quit()
)PY";

using kxtest::read_all;

// The text between the first `from` and the next `to` after it ("" without both).
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return {};
  const size_t b = text.find(to, a + from.size());
  return b == std::string::npos ? std::string() : text.substr(a + from.size(), b - a - from.size());
}
using kxtest::sh;
using kxtest::wait_for;

// h1's count of received SNMP packets, asked from the lan namespace (one packet itself: no resend,
// and a wait long enough for a loaded machine); -1, with the tool's words, when it got no answer.
long snmp_in_packets() {
  long n = -1;
  std::string out;
  kx_test::shared_lan().run_in_lan([&] {
    out = sh(std::string("snmpget -m '' -Oqv -v1 -c public -t 10 -r 0 ") + kx_test::lan_fixture::h1 +
             " 1.3.6.1.2.1.11.1.0");
  });
  if (!out.empty() && std::isdigit(static_cast<unsigned char>(out[0])))
    n = std::atol(out.c_str());
  else
    ADD_FAILURE() << "h1's packet count: " << out;
  return n;
}

class AddserverLanRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kx_test::shared_lan().available()) GTEST_SKIP() << kx_test::shared_lan().why();
    saved_root_ = platform::layer_root();
    platform::set_layer_root(inst_.root);
    ::setenv("KX_PLATFORM_ROOT", inst_.root.c_str(), 1);
    ::setenv("KX_SERVICE_MANAGER", "local", 1);
    const std::string engine = kx_test::program_file("VHDiscoveryEngine12");
    ASSERT_EQ(std::system(("'" + engine + "' -RegServer >/dev/null 2>&1").c_str()), 0);
    // The store's first files, with statistics on for new monitors.
    std::filesystem::create_directories(inst_.dir + "/config");
    config_set_store_root(inst_.dir);
    config_store_reset_for_tests();
    quirks_reset_for_tests();
    uint32_t build = 0;
    ASSERT_TRUE(config_store_init(nullptr, build));
    ASSERT_TRUE(config_link_hierarchy());
    kxtest::statistics_on_by_default();
    config_store_reset_for_tests();
    config_set_store_root(".");
    kxtest::write_status_reader(inst_.dir, "Ada", "pw");
    // The run sees h1 by name and h1's address by its PTR name through the LAN's name server.
    kxtest::write_file(inst_.tmp.path + "/hosts", "127.0.0.1 localhost\n10.80.0.11 h1.lan.test h1\n");
    kxtest::write_file(inst_.tmp.path + "/resolv.conf", "nameserver 127.0.0.1\n");
    // The scan's SMB probes run inside this service: libsmbclient keeps its talloc pool to the end.
    kxtest::write_file(inst_.tmp.path + "/lsan.supp", "leak:libtalloc.so\n");
    const char* lsan = std::getenv("LSAN_OPTIONS");
    saved_lsan_ = lsan ? lsan : "";
    ::setenv("LSAN_OPTIONS", (saved_lsan_ + (saved_lsan_.empty() ? "" : ":") + "suppressions=" + inst_.tmp.path +
                              "/lsan.supp").c_str(), 1);
    const std::string real = inst_.program;
    inst_.program = inst_.dir + "/run-in-names.sh";
    kxtest::write_file(inst_.program,
                       "#!/bin/sh\nexec unshare -m sh -c 'mount --bind " + inst_.tmp.path + "/hosts /etc/hosts && mount --bind " +
                           inst_.tmp.path + "/resolv.conf /etc/resolv.conf && exec \"$0\" \"$@\"' '" + real + "' \"$@\"\n");
    std::filesystem::permissions(inst_.program, std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    if (saved_root_.empty()) return;
    if (saved_lsan_.empty()) ::unsetenv("LSAN_OPTIONS");
    else ::setenv("LSAN_OPTIONS", saved_lsan_.c_str(), 1);
    platform::set_layer_root(saved_root_);
    ::setenv("KX_PLATFORM_ROOT", saved_root_.c_str(), 1);
  }

  kxtest::page_answer http(const std::string& query, const std::string& body = "", bool post = false) {
    return kxtest::curl_page(jar_, svc_.base() + "/cfg/cgi?sid=" + sid_ + "&area=monitors&action=addserver" + query,
                             svc_.inst.tmp.path + "/body", body, post);
  }
  std::string self(const std::string& part) const {
    return svc_.base() + "/cfg/cgi?sid=" + sid_ + "&area=monitors&action=addserver&" + part;
  }
  // Polls the wizard page until the scan is no longer in progress; the last page.
  std::string wait_scan() {
    std::string body;
    wait_for([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      body = http("").body;
      return body.find("data-status=\"inprogress\"") == std::string::npos;
    }, 180000);
    return body;
  }
  std::string scan_list_eval(const std::string& expr) {
    return kxtest::record_xml_eval(svc_.inst.dir + "/config/networkscan.x", expr);
  }

  kxtest::web_service_run svc_;
  kxtest::installation& inst_ = svc_.inst;
  std::string saved_root_;
  std::string saved_lsan_;
  std::string jar_ = svc_.inst.tmp.path + "/jar";
  std::string sid_;
};

TEST_F(AddserverLanRun, H1IsScannedCreatedReopenedAndItsMonitorsPass) {
  std::vector<int64_t> ids;
  std::string device_id;
  ASSERT_TRUE(kx_test::shared_lan().run_in_lan([&] {
    ASSERT_TRUE(svc_.start()) << read_all(svc_.out);
    sid_ = kx_test::form_login(svc_.base(), "Ada", "pw", jar_);
    ASSERT_FALSE(sid_.empty()) << inst_.log();

    // The first page, then the scan of h1 with "public".
    kxtest::page_answer a = http("");
    ASSERT_EQ(a.status, "HTTP/1.1 200 ok");
    EXPECT_NE(a.body.find("id=\"addserverform\""), std::string::npos) << a.body;
    a = http("&scan=true", "addserver/addr=h1&addserver/communities/community=public&addserver/snmpver=1", true);
    EXPECT_EQ(a.status, "HTTP/1.1 303 Data elsewhere");
    EXPECT_EQ(a.location, self("scan=true&"));
    a = http("&scan=true");
    ASSERT_EQ(a.status, "HTTP/1.1 200 ok");
    EXPECT_NE(a.body.find("inprogress"), std::string::npos) << a.body;
    const std::string results = wait_scan();
    ASSERT_NE(results.find("data-status=\"completed\""), std::string::npos) << results;
    EXPECT_NE(results.find("data-scansuccess=\"true\""), std::string::npos) << results;

    // PING, TCP 80 and h1's resources, with the default boxes ticked.
    const std::string b = "addserver/checkboxes/event/results/entry/";
    EXPECT_NE(results.find("name=\"" + b + "PING/ischecked\" value=\"true\" checked"), std::string::npos) << results;
    EXPECT_NE(results.find("name=\"" + b + "u80/ischecked\""), std::string::npos);
    const std::string memory_key = "memoryscan/" + between(results, "name=\"" + b + "memoryscan/", "/ischecked\"");
    ASSERT_NE(memory_key, "memoryscan/") << results;
    EXPECT_NE(results.find(b + "cpuscan/"), std::string::npos);

    // h1's entry as the independent reader finds it.
    const std::string h1_entry = "[e for e in r.iter(\"entry\") if e.findtext(\"ip\") == \"10.80.0.11\"][0]";
    EXPECT_EQ(scan_list_eval(h1_entry + ".findtext(\"state\")"), "scanned");
    const std::string checkcount = scan_list_eval(h1_entry + ".findtext(\"checkcount\")");
    EXPECT_GT(std::atoi(checkcount.c_str()), 0) << checkcount;
    EXPECT_EQ(scan_list_eval(h1_entry + ".findtext(\"fqdn\")"), "h1.lan.test");
    const std::string file = scan_list_eval(h1_entry + ".findtext(\"file\")");
    ASSERT_FALSE(file.empty());

    // Opened from the scan list: the stored scan, and not one SNMP packet to h1.
    const long before = snmp_in_packets();
    a = http("&fromscan=true&scanid=" + file);
    EXPECT_EQ(a.location, self("cmd=list&"));
    a = http("&cmd=list");
    EXPECT_NE(a.body.find("data-scanexists=\"true\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("name=\"" + b + "PING/ischecked\""), std::string::npos);
    // A packet that should not be sent has no event to wait for: two seconds let a late one arrive.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(snmp_in_packets(), before + 1) << "only the counter's own request reached h1";

    // PING and the memory instance ticked, then forceadd and create.
    a = http("", "clearvs=addserver%2Fcheckedmonitors&clearvs=addserver%2Fcheckboxes&" + b + "PING/ischecked=true&" + b +
                     memory_key + "/ischecked=true&cmd=forceadd",
             true);
    EXPECT_EQ(a.location, self("cmd=create&")) << "\"Add now\" adds at once, opened from the scan list too";
    a = http("&cmd=create");
    EXPECT_EQ(a.status, "HTTP/1.1 303 Data elsewhere");
    EXPECT_NE(a.location.find("area=devices&action=scanlist"), std::string::npos) << a.location;

    // The device named by the engine's name, and its two monitors with their creation date.
    device_id = kxtest::record_xml_eval(inst_.dir + "/config/groups/" + file + ".x", "r.findtext(\"nv/ui/name\")");
    EXPECT_EQ(device_id, "h1.lan.test") << "the device has the scan's id";
    device_id = file;
    // The monitors' records, read in one run of the reader: parent, id and tag names.
    std::vector<std::string> monitor_files;
    for (const auto& entry : std::filesystem::directory_iterator(inst_.dir + "/config/monitors"))
      monitor_files.push_back(entry.path().string());
    for (const auto& [path, row] : kxtest::record_xml_eval_each(
             monitor_files, "\"\\t\".join([str(r.findtext(\"parentid\")), str(r.findtext(\"id\")), "
                            "str([t.findtext(\"name\") for t in r.iter(\"tag\")])])")) {
      const size_t a = row.find('\t'), b = row.find('\t', a + 1);
      if (b == std::string::npos || row.substr(0, a) != device_id) continue;
      EXPECT_EQ(row.substr(b + 1), "['createdate']") << path;
      ids.push_back(std::stoll(row.substr(a + 1, b - a - 1)));
    }
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(scan_list_eval(h1_entry + ".findtext(\"state\")"), "added");
    EXPECT_EQ(scan_list_eval(h1_entry + ".findtext(\"state_weight\")"), "2");

    // scan=force scans again.
    const long before_rescan = snmp_in_packets();
    a = http("&scan=force", "addserver/addr=h1&addserver/communities/community=public", true);
    EXPECT_EQ(a.location, self("scan=force&"));
    a = http("&scan=force");
    EXPECT_EQ(a.status, "HTTP/1.1 200 ok");
    const std::string rescanned = wait_scan();
    EXPECT_NE(rescanned.find("data-scansuccess=\"true\""), std::string::npos) << rescanned;
    EXPECT_EQ(rescanned.find("data-scanexists=\"true\""), std::string::npos);
    EXPECT_GT(snmp_in_packets(), before_rescan + 1);

    // With newalert and addnow, create answers the id of the device it made to getid.
    a = http("", "clearvs=addserver%2Fcheckedmonitors&clearvs=addserver%2Fcheckboxes&" + b +
                     "PING/ischecked=true&addserver/newalert=true&cmd=forceadd",
             true);
    EXPECT_EQ(a.location, self("cmd=create&"));
    a = http("&cmd=create&event=getid");
    EXPECT_EQ(a.status, "HTTP/1.1 200 ok");
    kxtest::write_file(inst_.tmp.path + "/id.json", a.body);
    const std::string made = sh("/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[\"ID\"], end=\"\")' " +
                                inst_.tmp.path + "/id.json");
    EXPECT_EQ(kxtest::record_xml_eval(inst_.dir + "/config/groups/" + made + ".x", "r.findtext(\"nv/ui/name\")"),
              "h1.lan.test")
        << a.body;

    // The wizard in headless Chromium, after a login of its own: a scan of 127.0.0.1 and its results.
    if (kx_test::browser_ready()) {
      kxtest::write_file(inst_.tmp.path + "/browser.py", browser_script);
      const std::string shots = kx_test::binary_path("test-artefacts");
      std::filesystem::create_directories(shots);
      const std::string got = sh("timeout 150 /usr/bin/python3 " + inst_.tmp.path + "/browser.py " + svc_.base() + " " +
                                 inst_.tmp.path + "/profile " + shots + "/addserver_results.png");
      EXPECT_NE(got.find("status=completed"), std::string::npos) << got;
      EXPECT_GT(std::atoi(between(got, "boxes=", " ").c_str()), 0) << got;
      EXPECT_GT(std::atoi(between(got, "checked=", "\n").c_str()), 0) << got;
      EXPECT_TRUE(std::filesystem::exists(shots + "/addserver_results.png"));
    }

    ::kill(svc_.pid, SIGINT);
    EXPECT_EQ(kxtest::installation::wait_exit(svc_.pid), 0) << read_all(svc_.out);
    svc_.pid = -1;
  }));
  ASSERT_EQ(ids.size(), 2u);

  // The service tests both monitors, each passes. The hosts are namespaces of this machine: its
  // memory is theirs, and net-snmp counts the page cache as used, so the limits judge nothing here.
  std::map<int64_t, std::string> named;
  for (int64_t id : ids) {
    for (uint32_t type : {16u, 35u}) {
      const std::string path = inst_.dir + "/config/monitors/" + std::to_string(id) + ".x";
      if (kxtest::record_xml_eval(path, "r.findtext(\"typeid\")") != std::to_string(type)) continue;
      kxtest::edit_stored_monitor(inst_.dir, type, id, [type](xml_obj* mon) {
        if (type == 35) {
          xml_set_value_at_path(mon, "nv/thold/lvmin", "0");
          xml_set_value_at_path(mon, "nv/thold/avgmin", "0");
        }
        kxtest::set_intervals(mon, 1);
      });
      named[id] = "type " + std::to_string(type);
    }
  }
  ASSERT_EQ(named.size(), 2u);
  std::filesystem::remove_all(inst_.dir + "/dbtmp");
  bool up = false;
  std::string last;
  ASSERT_TRUE(kx_test::shared_lan().run_in_lan(
      [&] { up = kxtest::monitors_up_under_service(svc_, "Ada", "pw", ids, 120000, last); }));
  ASSERT_TRUE(up) << last << read_all(svc_.out);
  kxtest::expect_only_passing_tests(inst_.dir, named);
}

}  // namespace
