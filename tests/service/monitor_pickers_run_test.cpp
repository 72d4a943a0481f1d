// The monitor pickers in headless Chromium against `kxservice debug` on loopback, over a store of a
// few devices with hostile names: a device page's "Link a monitor", an alert's and a maintenance
// window's targets and a report's "Add a monitor" each come with no monitor listed, and a monitor
// of another device is picked by clicking through the walk of the containers (its group, its
// device, the monitor) as a person does. The device page's link is then saved (the record's member
// list, read back from its file, holds the monitor); the alert's target row names it. The walk's
// own request, read by Python's json, holds the rows of the one container asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/page_kit.h"
#include "harness/walk_report.h"
#include "harness/test_paths.h"
#include "page_user.h"
#include "record_read.h"
#include "store_records.h"
#include "tests/web/script_runner.h"

namespace {

// argv: base profile shots user password; prints one JSON report. Every wait is bounded.
const std::string browser_script = kx_test::chromium_path() + R"PY(
import re, sys
import chromium
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

base, profile, shots, user, password = sys.argv[1:6]
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot


def options(select_id):
    return [o.get_attribute('value') for o in Select(d.find_element(By.ID, select_id)).options]


def chosen(select_id):
    s = Select(d.find_element(By.ID, select_id))
    return [s.first_selected_option.get_attribute('value'), s.first_selected_option.text]


def walk():
    w.login(base, user, password)
    if not until('the first page', 30, "/[?&]sid=/.test(location.href)"):
        return
    sid = re.search(r'sid=([^&]+)', d.current_url).group(1)
    cgi = base + '/cfg/cgi?sid=' + sid + '&area='
    # A device's page links a monitor of the other device.
    d.get(cgi + 'groups&action=edit&id=40')
    if until('the device page', 30, "document.getElementById('linkmember')"):
        out['device_before'] = options('linkmember')
        if w.pick_monitor('linkmember', [3, 50], 51):
            out['device_chosen'] = chosen('linkmember')
            out['trail'] = w.texts('div.monpick .monpick-path > *')
            shot('picker_device')
            d.find_element(By.ID, 'linksel').click()
            until('the device page again', 30, "document.querySelector('#memberrows tr[data-id=\"51\"]')")
            out['members'] = [r.get_attribute('data-id') for r in d.find_elements(By.CSS_SELECTOR, '#memberrows tr')]
    # An alert's targets: a monitor picked, then added.
    d.get(cgi + 'alerts&action=new')
    if until('the alert form', 30, "document.getElementById('pick-monitor')"):
        out['alert_before'] = options('pick-monitor')
        if w.pick_monitor('pick-monitor', [3, 40], 42):
            d.find_element(By.ID, 'add-monitor').click()
            out['alert_targets'] = [[r.get_attribute('data-id'), r.text] for r in d.find_elements(By.CSS_SELECTOR, '#targetrows tr')]
    # A maintenance window's targets, by the names the walk shows.
    d.get(cgi + 'maints&action=add')
    if until('the maintenance form', 30, "document.getElementById('pick-monitor')"):
        out['maint_before'] = options('pick-monitor')
        if w.pick_monitor('pick-monitor', [3, 'web one'], 'port 41'):
            out['maint_chosen'] = chosen('pick-monitor')
    # A report's monitors.
    d.get(cgi + 'reports&action=add')
    if until('the report form', 30, "document.getElementById('addmonitor')"):
        out['report_before'] = options('addmonitor')
        if w.pick_monitor('addmonitor', [3, 50], 51):
            out['report_chosen'] = chosen('addmonitor')


w.run(walk)
)PY";

// Device 40 ("web one") with the TCP monitors 41 and 42 and device 50 ("web two") with 51, in the
// hostile store's group 3, none of them tested.
void write_devices(const std::string& dir) {
  const std::string c = dir + "/config/";
  const std::pair<int, int> monitors[] = {{41, 40}, {42, 40}, {51, 50}};
  for (const auto& [id, device] : monitors) {
    std::string text = kxtest::monitor_record(id, 31, "port " + std::to_string(id), "<addr>127.0.0.1</addr><port>9</port>");
    text.replace(text.find("<parentid>2<"), 12, "<parentid>" + std::to_string(device) + "<");
    const std::string on = "<enabled>true</enabled>";
    text.replace(text.find(on), on.size(), "<enabled>false</enabled>");
    kxtest::write_file(c + "monitors/" + std::to_string(id) + ".x", text);
  }
  kxtest::write_file(c + "groups/40.x", "<device><id>40</id><typeid>3899973</typeid><nv><ui><name>web one</name></ui>"
                                        "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>41</u0><u1>42</u1>"
                                        "</col></device>");
  kxtest::write_file(c + "groups/50.x", "<device><id>50</id><typeid>3899973</typeid><nv><ui><name>web two</name></ui>"
                                        "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>51</u0></col>"
                                        "</device>");
  std::string group = kxtest::read_all(c + "groups/3.x");
  group.replace(group.find("<col><u0>2</u0></col>"), 21, "<col><u0>2</u0><u1>40</u1><u2>50</u2></col>");
  kxtest::write_file(c + "groups/3.x", group);
}

// The walk's request for one container, as the picker sends it, read by Python's json: the ids
// and relations of its rows.
const char* const rows_reader = R"PY(
import json, sys
d = json.load(open(sys.argv[1]))
print(' '.join(str(r['r']['id']) + ':' + r['r']['rel'] + ':' + str(r['v'][0]) for r in d['rs']))
)PY";

}  // namespace

TEST(MonitorPickersRun, AMonitorOfAnyDeviceIsPickedThroughTheWalkOfTheContainers) {
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  write_devices(svc.inst.dir);
  ASSERT_TRUE(admin.start());
  // Each step of the walk answers one container's rows alone: the root its groups, the group its
  // devices, a device its monitors.
  struct step {
    const char* q;
    std::vector<std::string> rows;
    bool monitors;
  };
  const step steps[] = {{"1", {"3:g:" + admin.store.group_name}, false},
                        {"3", {"2:o:" + admin.store.device_name, "40:o:web one", "50:o:web two"}, false},
                        {"50", {"51:m:port 51"}, true}};
  for (const step& s : steps) {
    SCOPED_TRACE(s.q);
    const auto reply = admin.http("/cfg/cgi?sid=" + admin.sid + "&area=ajax&action=json",
                                  std::string("q=") + s.q + "&nohide=true&c=" +
                                      kx_test::page_kit_detail::form_value("p(\"name\")"),
                                  true);
    const std::string rows = " " + kx_test::run_script("/usr/bin/python3", rows_reader, reply.body);
    for (const std::string& row : s.rows) EXPECT_NE(rows.find(" " + row), std::string::npos) << row << "\n" << rows;
    EXPECT_EQ(rows.find(":m:") != std::string::npos, s.monitors) << rows;
  }

  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kx_test::walk_report run;
  kxtest::write_file(svc.inst.tmp.path + "/browser.py", browser_script);
  namespace kit = kx_test::page_kit_detail;
  ASSERT_TRUE(run.read(kxtest::sh("timeout 280 /usr/bin/python3 " + svc.inst.tmp.path + "/browser.py " + svc.base() +
                                  " " + svc.inst.tmp.path + "/profile " + kx_test::artefacts() + " " +
                                  kit::quoted(admin.store.admin) + " " + kit::quoted(admin.store.admin_password))))
      << run.all;
  run.expect_clean();
  const nlohmann::json& seen = run.seen;
  const std::string& all = run.all;
  const nlohmann::json nothing = nlohmann::json::array({""});
  for (const char* before : {"device_before", "alert_before", "maint_before", "report_before"})
    EXPECT_EQ(seen[before], nothing) << before << "\n" << all;
  EXPECT_EQ(seen["device_chosen"], nlohmann::json::array({"51", "port 51 (web two)"})) << all;
  EXPECT_EQ(seen["trail"], nlohmann::json::array({"All groups", admin.store.group_name, "web two"})) << all;
  EXPECT_EQ(seen["members"], nlohmann::json::array({"51"})) << all;
  EXPECT_NE(kxtest::record_paths(svc.inst.dir + "/config/groups/40.x", "depends/u0").find("=51"), std::string::npos);
  EXPECT_EQ(seen["alert_targets"], nlohmann::json::parse(R"([["42", "port 42 (web one)\nRemove"]])")) << all;
  EXPECT_EQ(seen["maint_chosen"], nlohmann::json::array({"41", "port 41 (web one)"})) << all;
  EXPECT_EQ(seen["report_chosen"], nlohmann::json::array({"51", "port 51 (web two)"})) << all;
}
