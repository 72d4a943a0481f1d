// Adding a device with the add-device wizard in headless Chromium against `kxservice debug`, by
// clicking only after the sign-in form, once by each way to its end: 127.0.0.1 scanned, "Clear all",
// three proposals ticked, "Next" and "Create"; then 127.0.0.2 scanned and added at once by "Add now"
// with the proposed ticks. Each ends in the device manager with its notice and the
// device listed; the device's page shows the address it was scanned at, the device type its scan
// list entry names (none without one) and each of its monitors once; saving one of them returns to
// the device's page, whose "Add monitor" offers the kinds by group (screenshots at 1400 and 390 px).
// The scan says what it does in words. The record files, read by the outside reader, hold the
// device's address and its monitors. A third scan of 127.0.0.1 marks the three monitors the first
// device has as already monitored, unticked, and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/page_kit.h"
#include "record_read.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

namespace {

const std::string browser_script = kx_test::chromium_path() + R"PY(
import sys
import chromium
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

base, profile, shots, user, password = sys.argv[1:6]
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot


def text(css):
    found = d.find_elements(By.CSS_SELECTOR, css)
    return found[0].text if found else None


def scan(addr, seen):
    """From the device manager: the wizard's first page, the address typed, the scan run to its end."""
    d.find_element(By.ID, 'm-devices').click()
    if not until('the device manager', 30, "document.getElementById('adddevice')"):
        return False
    d.find_element(By.ID, 'adddevice').click()
    if not until('the first page', 30, "document.getElementById('addr')"):
        return False
    d.find_element(By.ID, 'addr').clear()
    d.find_element(By.ID, 'addr').send_keys(addr)
    d.find_element(By.ID, 'scan').click()
    if not until('the scan page', 30, "document.getElementById('event')"):
        return False
    # Read in one step: the waiting page reloads itself until the scan is over.
    state = d.execute_script("var e = document.getElementById('event'), s = document.getElementById('status');"
                             " return e ? [e.getAttribute('data-status'), s ? s.innerText.trim() : null] : ['', null];")
    if state[0] == 'inprogress':
        seen['scanning'] = state[1]
    if not until('the scan results of ' + addr, 240,
                 "document.getElementById('event') && "
                 "document.getElementById('event').getAttribute('data-status') === 'completed'"):
        return False
    seen['finished'] = text('#status')
    seen['boxes'] = len(d.find_elements(By.CSS_SELECTOR, '#boxes li.box'))
    seen['ticked'] = len([b for b in d.find_elements(By.CSS_SELECTOR, '#boxes input[type=checkbox]') if b.is_selected()])
    return True


def create(seen, name):
    """The summary's monitors, Create, and the device manager's notice; the device's page opened."""
    if not until('the summary', 30, "document.getElementById('create')"):
        return False
    seen['summary'] = text('#summary p')
    seen['chosen'] = [e.text for e in d.find_elements(By.CSS_SELECTOR, '#chosen li')]
    shot('add_device_summary_' + seen['path'])
    d.find_element(By.ID, 'create').click()
    return managed(seen, name)


def managed(seen, name):
    """The device manager's notice after the device was made; the device's page opened."""
    if not until('the device manager after the device was made', 30, "document.getElementById('devicemanager')"):
        return False
    seen['manager_url'] = d.current_url
    seen['notice'] = text('#once')
    seen['listed'] = [e.text for e in d.find_elements(By.CSS_SELECTOR, '#devices tr.device td.name')]
    shot('add_device_manager_' + seen['path'])
    rows = [r for r in d.find_elements(By.CSS_SELECTOR, '#devices tr.device') if r.text.startswith(name)]
    if not rows:
        return False
    seen['device'] = rows[0].get_attribute('data-id')
    rows[0].find_element(By.CSS_SELECTOR, 'a').click()
    return read_device(seen)


def read_device(seen):
    if not until('the device page', 30, "document.getElementById('grpform')"):
        return False
    seen['address'] = d.find_element(By.ID, 'nv-addr').get_attribute('value')
    seen['devicetype'] = Select(d.find_element(By.ID, 'nv-devicetype')).first_selected_option.text
    seen['children'] = [e.text for e in d.find_elements(By.CSS_SELECTOR, '#childrows td.name')]
    seen['members'] = [e.text for e in d.find_elements(By.CSS_SELECTOR, '#memberrows td.name')]
    seen['addmonitor'] = d.find_element(By.ID, 'addmonitor').get_attribute('href')
    shot('add_device_page_' + seen['path'])
    return True


def walk():
    w.login(base, user, password)
    if not until('the side menu', 30, "document.getElementById('m-devices')"):
        return
    # "Next" -> "Create": Clear all, then three proposals ticked by hand, the device named.
    a = out['next'] = {'path': 'next'}
    if not scan('127.0.0.1', a):
        return
    shot('add_device_results')
    # The cleared results come as a new page: the old one, marked, must be gone first.
    d.execute_script("window.kxBeforeClear = true;")
    d.find_element(By.ID, 'clearall').click()
    if not until('the cleared results', 30, "!window.kxBeforeClear && document.getElementById('boxes')"):
        return
    a['after_clear'] = len([b for b in d.find_elements(By.CSS_SELECTOR, '#boxes input[type=checkbox]') if b.is_selected()])
    boxes = d.find_elements(By.CSS_SELECTOR, '#boxes li.box')
    ping = [b for b in boxes if b.get_attribute('data-key').endswith('/PING')]
    picked = (ping + [b for b in boxes if b not in ping])[:3]
    a['picked'] = [b.text for b in picked]
    for b in picked:
        b.find_element(By.CSS_SELECTOR, 'input').click()
    d.find_element(By.ID, 'newgroupname').clear()
    d.find_element(By.ID, 'newgroupname').send_keys('loopback next')
    d.find_element(By.ID, 'done').click()
    if not create(a, 'loopback next'):
        return
    # Saving one of its monitors returns to the device's page.
    links = d.find_elements(By.CSS_SELECTOR, '#childrows td.name a')
    if links:
        links[0].click()
        if until('the monitor form', 30, "document.getElementById('monform')"):
            d.find_element(By.ID, 'save').click()
            if until('the page after Save', 30, "document.getElementById('grpform') || document.getElementById('devicemanager')"):
                found = d.find_elements(By.ID, 'grpform')
                a['after_save'] = found[0].get_attribute('data-id') if found else 'the device manager'
                a['after_save_notice'] = text('#once')
    # From the device's page, the choice of a new monitor's kind, at both widths.
    if d.find_elements(By.ID, 'addmonitor'):
        d.find_element(By.ID, 'addmonitor').click()
        if until('the kind choice', 30, "document.getElementById('kinds')"):
            a['kind_groups'] = [e.text for e in d.find_elements(By.CSS_SELECTOR, '#kinds section.kindgroup h2')]
            a['tcp_port'] = [e.get_attribute('data-type') for e in d.find_elements(By.CSS_SELECTOR, '#kinds a.kind')
                             if 'TCP port' in e.text]
            for width in (1400, 390):
                d.set_window_size(width, 900)
                shot('add_device_kinds_%d' % width)
            d.set_window_size(1024, 700)

    # "Add now" -> "Create" with the proposed ticks and the proposed name.
    b = out['addnow'] = {'path': 'addnow'}
    if not scan('127.0.0.2', b):
        return
    b['name'] = d.find_element(By.ID, 'newgroupname').get_attribute('value')
    d.find_element(By.ID, 'forceadd').click()
    if not managed(b, b['name']):
        return

    # 127.0.0.1 again: the monitors "loopback next" has are marked and not ticked.
    r = out['repeat'] = {'path': 'repeat'}
    if not scan('127.0.0.1', r):
        return
    r['existing'] = text('#existing')
    r['marked'] = [e.text for e in d.find_elements(By.CSS_SELECTOR, '#boxes li.box[data-exists=true]')]
    r['marked_ticked'] = len([b for b in d.find_elements(By.CSS_SELECTOR, '#boxes li.box[data-exists=true] input')
                              if b.is_selected()])
    shot('add_device_repeat')


w.run(walk)
)PY";

// The monitors whose files name `device` as their parent, by their names.
std::vector<std::string> monitors_of(const std::string& config, const std::string& device) {
  std::vector<std::string> names;
  for (const auto& f : std::filesystem::directory_iterator(config + "monitors")) {
    const std::string seen = kxtest::record_paths(f.path().string(), "parentid nv/ui/name");
    if (seen.rfind("parentid=" + device + "\n", 0) == 0) names.push_back(seen.substr(seen.find("nv/ui/name=") + 11));
  }
  for (std::string& n : names)
    if (!n.empty() && n.back() == '\n') n.pop_back();
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AddDeviceWalkRun, BothWaysThroughTheWizardEndWithTheDeviceListedWithItsAddressAndEachMonitorOnce) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  const std::string c = svc.inst.dir + "/config/";
  std::filesystem::create_directories(c + "users");
  kxtest::write_file(c + "users/6005.x", "<user><id>6005</id><typeid>3899996</typeid><password>pw</password><ui></ui>"
                                         "<nv><ui><name>Ida</name></ui></nv></user>");
  kxtest::write_file(c + "serversettings.x", "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false"
                                             "</startwizard></nv></misc>");
  ASSERT_TRUE(svc.start()) << kxtest::read_all(svc.out);

  const std::string shots = kx_test::artefacts();
  kxtest::write_file(svc.inst.tmp.path + "/browser.py", browser_script);
  const std::string got = kxtest::sh("timeout 600 /usr/bin/python3 " + svc.inst.tmp.path + "/browser.py " + svc.base() +
                                     " " + svc.inst.tmp.path + "/profile " + shots + " Ida pw");
  const nlohmann::json seen = nlohmann::json::parse(got.substr(std::min(got.find('{'), got.size())), nullptr, false);
  ASSERT_TRUE(seen.is_object()) << got;
  const std::string all = seen.dump(2);
  EXPECT_EQ(seen["waits"], nlohmann::json::array()) << all;
  EXPECT_FALSE(seen.contains("error")) << all;

  const std::string scan_list = kxtest::record_xml(c + "networkscan.x");
  const auto caption_of = [&](const std::string& addr) -> std::string {
    // The class the scan list entry of the address names, as the page's type list captions it.
    const std::string ip = "<ip>" + addr + "</ip>";
    const size_t at = scan_list.find(ip);
    if (at == std::string::npos) return "(none)";
    const size_t end = scan_list.find("</entry>", at), type = scan_list.find("<type>", at);
    if (type == std::string::npos || type > end) return "(none)";
    const std::string value = scan_list.substr(type + 6, scan_list.find("</type>", type) - type - 6);
    static const std::vector<std::pair<std::string, std::string>> captions = {
        {"router", "Router"}, {"hub_sw", "Hub / Switch"}, {"workstation", "Workstation"}, {"server", "Server"},
        {"domaincontroller", "Domaincontroller"}, {"printer", "Printer"}, {"firewall", "Firewall"}};
    for (const auto& [v, caption] : captions)
      if (v == value) return caption;
    return "(none)";
  };

  struct path_case {
    const char* key;
    const char* addr;
    std::string name;
  };
  for (const char* key : {"next", "addnow"}) ASSERT_TRUE(seen.contains(key) && seen[key].is_object()) << all;
  const path_case paths[] = {{"next", "127.0.0.1", "loopback next"},
                             {"addnow", "127.0.0.2", seen["addnow"].value("name", "")}};
  std::set<std::string> devices;
  for (const path_case& p : paths) {
    SCOPED_TRACE(p.key);
    const nlohmann::json& s = seen[p.key];
    // The scan in words.
    if (s.contains("scanning")) {
      EXPECT_EQ(s.value("scanning", ""), std::string("Scanning ") + p.addr + "...") << all;
    }
    const int boxes = s.value("boxes", 0);
    EXPECT_GT(boxes, 0) << all;
    // The proposals, then how many of them the device gets.
    const std::string finished = s.value("finished", "");
    EXPECT_EQ(finished.rfind("Scan finished: " + std::to_string(boxes) + (boxes == 1 ? " monitor" : " monitors") +
                                 " proposed for " + p.addr + ". ",
                             0),
              0u)
        << all;
    EXPECT_TRUE(finished.ends_with(" ticked: the device gets the ticked ones.")) << all;
    // The device manager says it was added and lists it.
    EXPECT_NE(s.value("manager_url", "").find("action=manage"), std::string::npos) << all;
    EXPECT_EQ(s.value("notice", ""), "The device " + p.name + " was added with the chosen monitors.") << all;
    const auto listed = s.value("listed", std::vector<std::string>{});
    EXPECT_NE(std::find(listed.begin(), listed.end(), p.name), listed.end()) << all;
    const std::string device = s.value("device", "");
    ASSERT_FALSE(device.empty()) << all;
    devices.insert(device);
    // Its page: the scanned address, the scanned type, each monitor once.
    EXPECT_EQ(s.value("address", ""), p.addr) << all;
    EXPECT_EQ(s.value("devicetype", ""), caption_of(p.addr)) << all;
    EXPECT_NE(s.value("addmonitor", "").find("parentid=" + device), std::string::npos) << all;
    std::vector<std::string> rows = s.value("children", std::vector<std::string>{});
    for (const std::string& m : s.value("members", std::vector<std::string>{})) rows.push_back(m);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end()) << "a monitor listed twice\n" << all;
    // One monitor for each chosen proposal: the summary's list, or without a summary ("Add now")
    // each proposal ticked on the results.
    const size_t chosen = s.contains("chosen") ? s["chosen"].size() : size_t(s.value("ticked", -1));
    EXPECT_EQ(rows.size(), chosen) << "one monitor for each chosen proposal\n" << all;
    // The record files agree.
    EXPECT_EQ(kxtest::record_paths(c + "groups/" + device + ".x", "nv/addr nv/ui/name"),
              std::string("nv/addr=") + p.addr + "\nnv/ui/name=" + p.name + "\n");
    EXPECT_EQ(monitors_of(c, device), rows) << all;
  }
  EXPECT_EQ(devices.size(), 2u) << all;
  // "Clear all" cleared, then the three ticked were the three made.
  const nlohmann::json& next = seen["next"];
  EXPECT_GT(next.value("ticked", 0), 0) << "the scan ticks its defaults\n" << all;
  EXPECT_EQ(next.value("after_clear", -1), 0) << all;
  EXPECT_EQ(next.value("chosen", std::vector<std::string>{}).size(),
            std::min<size_t>(3, next.value("boxes", 0))) << all;
  EXPECT_EQ(next.value("after_save", ""), next.value("device", "")) << "Save returns to the device\n" << all;
  EXPECT_EQ(next.value("after_save_notice", ""), "The changes were saved.") << all;
  // The kind choice by its groups; the TCP port check found by that name.
  EXPECT_EQ(next.value("kind_groups", std::vector<std::string>{}),
            (std::vector<std::string>{"Network", "Web", "Mail", "Server resources", "Databases", "Windows", "SNMP",
                                      "Files", "Other"}))
      << all;
  EXPECT_EQ(next.value("tcp_port", std::vector<std::string>{}), std::vector<std::string>{"31"}) << all;
  // "Add now" adds at once, with the proposed ticks: no summary between.
  EXPECT_FALSE(seen["addnow"].contains("summary")) << all;
  EXPECT_GT(seen["addnow"].value("ticked", 0), 0) << all;
  // The repeat scan: the three monitors of "loopback next" are marked, not ticked, and counted.
  ASSERT_TRUE(seen.contains("repeat")) << all;
  const nlohmann::json& repeat = seen["repeat"];
  // Which proposals are marked is what counts here, not the order the scan listed them in.
  auto marked = repeat.value("marked", std::vector<std::string>{});
  std::vector<std::string> want;
  for (const std::string& m : seen["next"].value("picked", std::vector<std::string>{})) want.push_back(m + " (already monitored)");
  std::sort(marked.begin(), marked.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(marked, want) << all;
  EXPECT_EQ(repeat.value("marked_ticked", -1), 0) << all;
  EXPECT_EQ(repeat.value("existing", ""), "3 of them are monitors that a device at this address has already, marked "
                                          "\"already monitored\" and not ticked.")
      << all;
  EXPECT_EQ(seen["dialogs"], nlohmann::json::array()) << all;
  for (const auto& line : seen["console"]) EXPECT_EQ(line.get<std::string>().rfind("SEVERE", 0), std::string::npos) << all;
}

}  // namespace
