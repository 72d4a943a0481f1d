// The monitor pickers in headless Chromium against `kxservice debug` on loopback, over a store of a
// few devices with hostile names: a device page's "Link a monitor", an alert's and a maintenance
// window's targets and a report's "Add a monitor" each come with no monitor or container listed,
// and a monitor of another device (a group, for an alert) is picked by clicking through the walk of
// the containers (its group, its device, the monitor) as a person does. The device page's link is then saved (the record's member
// list, read back from its file, holds the monitor); the alert's target row names it. The walk's
// own request, read by Python's json, holds the rows of the one container asked for. The alert
// wizard and the report template wizard list nothing to choose from either: their items (several
// monitors, a device, one group or device) are chosen in the same walk and the saved records hold them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

// The start of both walks: the browser and the names they use (argv: base profile shots user password).
std::string script_start() {
  return kx_test::chromium_path() + R"PY(
import re, sys
import chromium
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

base, profile, shots, user, password = sys.argv[1:6]
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot

)PY";
}

// argv: base profile shots user password; prints one JSON report. Every wait is bounded.
const std::string browser_script = script_start() + R"PY(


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
        # A group (its name hostile) chosen in the containers' own walk, then added.
        out['alert_containers_before'] = options('pick-container')
        if w.pick_monitor('pick-container', [], 3, 'monpick-choose'):
            out['alert_container_chosen'] = chosen('pick-container')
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
        out['report_containers_before'] = options('pick-container')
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


// Runs a browser walk as the administrator and reads its report.
bool walk_as_admin(kxtest::web_service_run& svc, kxtest::page_user& admin, const std::string& name,
                   const std::string& script, kx_test::walk_report& run) {
  namespace kit = kx_test::page_kit_detail;
  const std::string path = svc.inst.tmp.path + "/" + name;
  kxtest::write_file(path, script);
  return run.read(kxtest::sh("timeout 280 /usr/bin/python3 " + path + " " + svc.base() + " " + svc.inst.tmp.path +
                             "/profile " + kx_test::artefacts() + " " + kit::quoted(admin.store.admin) + " " +
                             kit::quoted(admin.store.admin_password)));
}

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
  ASSERT_TRUE(walk_as_admin(svc, admin, "browser.py", browser_script, run)) << run.all;
  run.expect_clean();
  nlohmann::json seen = run.seen;  // a copy: a check of a step the walk did not reach reads null
  const std::string& all = run.all;
  const nlohmann::json nothing = nlohmann::json::array({""});
  for (const char* before :
       {"device_before", "alert_before", "maint_before", "report_before", "alert_containers_before", "report_containers_before"})
    EXPECT_EQ(seen[before], nothing) << before << "\n" << all;
  EXPECT_EQ(seen["device_chosen"], nlohmann::json::array({"51", "port 51 (web two)"})) << all;
  EXPECT_EQ(seen["trail"], nlohmann::json::array({"All groups", admin.store.group_name, "web two"})) << all;
  EXPECT_EQ(seen["members"], nlohmann::json::array({"51"})) << all;
  EXPECT_NE(kxtest::record_paths(svc.inst.dir + "/config/groups/40.x", "depends/u0").find("=51"), std::string::npos);
  EXPECT_EQ(seen["alert_targets"], nlohmann::json::parse(R"([["42", "port 42 (web one)\nRemove"]])")) << all;
  EXPECT_EQ(seen["alert_container_chosen"], nlohmann::json::array({"3", admin.store.group_name + " (All groups)"})) << all;
  EXPECT_EQ(seen["maint_chosen"], nlohmann::json::array({"41", "port 41 (web one)"})) << all;
  EXPECT_EQ(seen["report_chosen"], nlohmann::json::array({"51", "port 51 (web two)"})) << all;
}

namespace {

// argv: base profile shots user password; prints one JSON report. The alert wizard and the report
// template wizard, their items chosen in the walk as a person does, each wizard carried through.
const std::string wizards_script = script_start() + R"PY(


def chosen(box):
    return [[i.get_attribute('value'), i.get_attribute('type'), i.is_selected(),
             d.execute_script('return arguments[0].parentNode.textContent.trim();', i)]
            for i in d.find_elements(By.CSS_SELECTOR, '#' + box + ' input')]


def up_to(level):
    # The walk's path back to the step `level` (0 the root), as a person clicks it.
    d.find_elements(By.CSS_SELECTOR, 'div.monpick .monpick-path button.monpick-up')[level].click()


def template(cgi, kind, picks, name):
    d.get(cgi + 'rtemplates&action=addwiz')
    if not until('the template wizard', 30, "document.querySelector('#wizard[data-page=\"1\"]')"):
        return
    Select(d.find_element(By.ID, 'sel')).select_by_value(kind)
    Select(d.find_element(By.ID, 'tf')).select_by_value('hour')
    d.find_element(By.ID, 'next').click()
    box = 'pickgroups' if kind == 'grp' else 'pickmonitors'
    if not until('the choice of ' + kind, 30, "document.querySelector('#wizard[data-page=\"2\"]') && document.getElementById('%s')" % box):
        return
    out[kind + '_before'] = chosen(box)
    out[kind + '_hint'] = w.texts('div.monpick .monpick-hint')
    picks()
    out[kind + '_chosen'] = chosen(box)
    shot('wizard_template_' + kind)
    d.find_element(By.ID, 'next').click()
    if until('the statistics of ' + kind, 30, "document.querySelectorAll('#supported input').length > 0"):
        d.find_element(By.ID, 'next').click()
    if until('the layout of ' + kind, 30, "document.getElementById('done')"):
        d.find_element(By.ID, 'name').send_keys(name)
        d.find_element(By.ID, 'finish').click()
        until('the template ' + name + ' listed', 30,
              "[...document.querySelectorAll('#templates a.name')].some(a => a.textContent === '%s')" % name)


def walk():
    w.login(base, user, password)
    if not until('the first page', 30, "/[?&]sid=/.test(location.href)"):
        return
    sid = re.search(r'sid=([^&]+)', d.current_url).group(1)
    cgi = base + '/cfg/cgi?sid=' + sid + '&area='
    # The alert wizard: a new alert on a device and a monitor of another device.
    d.get(cgi + 'alerts&action=newwiz&cmd=new')
    if until('the wizard', 30, "document.getElementById('mode1')"):
        d.find_element(By.ID, 'mode1').click()
        d.find_element(By.ID, 'next').click()
    if until('the alert name', 30, "document.getElementById('alertname')"):
        d.find_element(By.ID, 'alertname').send_keys('Picked in the walk')
        d.find_element(By.ID, 'email').send_keys('walk@example.org')
        d.find_element(By.ID, 'next').click()
    if until('the items', 30, "document.getElementById('items')"):
        out['alert_before'] = chosen('items')
        out['alert_words'] = d.execute_script("return Array.from(document.querySelectorAll('#items .monpick-empty'))"
                                              ".filter(function (e) { return !e.hidden; }).map(function (e) { return e.textContent; });")
        if w.pick_monitor('items', [3], 40, 'monpick-choose') and w.pick_monitor('items', [50], 51):
            # Picked twice, the monitor stays one item.
            w.pick_monitor('items', [], 51)
            out['alert_chosen'] = chosen('items')
            out['alert_words_after'] = d.execute_script("return Array.from(document.querySelectorAll('#items .monpick-empty'))"
                                                        ".filter(function (e) { return !e.hidden; }).length;")
            shot('wizard_alert_items')
            # On to the summary and back: the items come back ticked; one unticked there is gone
            # when the page is seen again, and so is the last one.
            for step in range(3):
                d.find_element(By.ID, 'next').click()
                until('the summary', 30, "document.querySelector('#heading[data-page=\"3\"]')")
                d.find_element(By.ID, 'back').click()
                if not until('the items again', 30, "document.querySelector('#heading[data-page=\"2\"]')"):
                    return
                out['alert_again_%d' % step] = chosen('items')
                if step < 2:
                    d.find_element(By.CSS_SELECTOR, '#items input[value="%s"]' % ('40', '51')[step]).click()
            out['alert_words_again'] = w.texts('#items .monpick-empty')
            w.pick_monitor('items', [3, 50], 51)
            d.find_element(By.ID, 'create').click()
            until('the alerts', 30, "document.getElementById('rows')")

    def several():
        if w.pick_monitor('pickmonitors', [3, 40], 41):
            up_to(1)
            w.pick_monitor('pickmonitors', [50], 51)

    def group():
        # A container of the walk is chosen; a device's monitors are not offered.
        if w.pick_monitor('pickgroups', [3], 50, 'monpick-choose'):
            w.pick_monitor('pickgroups', [], 40, 'monpick-choose')
            d.find_element(By.CSS_SELECTOR, 'div.monpick button.monpick-open[data-id="40"]').click()
            if until('the walk in 40', 30, "document.querySelector('div.monpick').getAttribute('data-here') === '40'"):
                out['grp_monitors_offered'] = len(d.find_elements(By.CSS_SELECTOR, 'div.monpick button.monpick-pick'))

    template(cgi, 'many', several, 'Two ports')
    template(cgi, 'grp', group, 'One device')


w.run(walk)
)PY";

// The record of `dir` (a config folder) whose "nv/ui/name" is `name`, as its file's path; "" when none.
std::string record_named(const std::string& dir, const std::string& name) {
  for (const auto& f : std::filesystem::directory_iterator(dir))
    if (kxtest::record_paths(f.path().string(), "nv/ui/name").find("=" + name + "\n") != std::string::npos)
      return f.path().string();
  return "";
}

}  // namespace

TEST(MonitorPickersRun, TheWizardsChooseTheirItemsThroughTheWalkOfTheContainers) {
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  write_devices(svc.inst.dir);
  ASSERT_TRUE(admin.start());
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kx_test::walk_report run;
  ASSERT_TRUE(walk_as_admin(svc, admin, "wizards.py", wizards_script, run)) << run.all;
  run.expect_clean();
  nlohmann::json seen = run.seen;  // a copy: a check of a step the walk did not reach reads null
  const std::string& all = run.all;
  // No wizard page lists a monitor or a container before one is chosen.
  for (const char* before : {"alert_before", "many_before", "grp_before"})
    EXPECT_EQ(seen[before], nlohmann::json::array()) << before << "\n" << all;
  using nlohmann::json;
  const std::string group = admin.store.group_name;
  // What the person chose, as the page holds it: checked, named as text (the group's name is hostile).
  EXPECT_EQ(seen["alert_chosen"], json::array({json::array({"40", "checkbox", true, "web one (" + group + ")"}),
                                               json::array({"51", "checkbox", true, "port 51 (web two)"})}))
      << all;
  // The empty choice says so until an item is added; what was chosen comes back ticked, and an item
  // unticked stays out.
  EXPECT_EQ(seen["alert_words"], json::array({"Nothing is chosen yet: open a group or device below, then choose it or "
                                              "one of its monitors."}))
      << all;
  EXPECT_EQ(seen["alert_words_after"], 0) << all;
  EXPECT_EQ(seen["alert_again_0"], json::array({json::array({"40", "checkbox", true, "web one"}),
                                                json::array({"51", "checkbox", true, "port 51 (web two)"})}))
      << all;
  EXPECT_EQ(seen["alert_again_1"], json::array({json::array({"51", "checkbox", true, "port 51 (web two)"})})) << all;
  EXPECT_EQ(seen["alert_again_2"], json::array()) << all;
  EXPECT_EQ(seen["alert_words_again"], seen["alert_words"]) << all;
  EXPECT_EQ(seen["many_chosen"], json::array({json::array({"41", "checkbox", true, "port 41 (web one)"}),
                                              json::array({"51", "checkbox", true, "port 51 (web two)"})}))
      << all;
  EXPECT_EQ(seen["grp_chosen"], json::array({json::array({"50", "radio", false, "web two (" + group + ")"}),
                                             json::array({"40", "radio", true, "web one (" + group + ")"})}))
      << all;
  EXPECT_EQ(seen["grp_monitors_offered"], 0) << all;
  EXPECT_EQ(seen["grp_hint"], json::array({"Pick a group or device: open the groups, then choose one."})) << all;

  // The saved records hold the items chosen.
  const std::string alert = record_named(svc.inst.dir + "/config/alerts", "Picked in the walk");
  ASSERT_FALSE(alert.empty()) << all;
  const std::string listing = kxtest::record_paths(alert, "listing/u0 listing/u1 listing/u2");
  EXPECT_EQ(listing, "listing/u0=51\nlisting/u1=<none>\nlisting/u2=<none>\n") << listing;
  const std::string ports = record_named(svc.inst.dir + "/config/rtemplates", "Two ports");
  ASSERT_FALSE(ports.empty()) << all;
  const std::string ports_xml = kxtest::record_xml(ports);
  for (const char* id : {"<item>41</item>", "<item>51</item>"})
    EXPECT_NE(ports_xml.find(id), std::string::npos) << id << "\n" << ports_xml;
  EXPECT_EQ(ports_xml.find("<item>42</item>"), std::string::npos) << ports_xml;
  const std::string device = record_named(svc.inst.dir + "/config/rtemplates", "One device");
  ASSERT_FALSE(device.empty()) << all;
  const std::string device_xml = kxtest::record_xml(device);
  EXPECT_NE(device_xml.find("<members><item>40</item></members>"), std::string::npos) << device_xml;
  EXPECT_EQ(device_xml.find("<item>50</item>"), std::string::npos) << device_xml;
}

namespace {

// argv: base profile shots user password; prints one JSON report. The forms whose one group or
// device was a list of every container: a group's, a device's and a subnet's parent, the start
// screen's device and the dashboard's group or device, each chosen in the walk and saved or shown.
const std::string forms_script = script_start() + R"PY(
from selenium.common.exceptions import ElementClickInterceptedException, StaleElementReferenceException


def options(select_id):
    return [[o.get_attribute('value'), o.text] for o in Select(d.find_element(By.ID, select_id)).options]


def chosen(select_id):
    s = Select(d.find_element(By.ID, select_id))
    return [s.first_selected_option.get_attribute('value'), s.first_selected_option.text]


def choices(select_id):
    # The ids the walk where it stands offers to choose.
    return d.execute_script("return Array.from(document.querySelectorAll('div.monpick[data-for=\"%s\"] button.monpick-choose'))"
                            ".map(function (b) { return b.getAttribute('data-id'); });" % select_id)


def at_root(select_id):
    return until('the walk of ' + select_id, 30, "document.querySelector('div.monpick[data-for=\"%s\"]')"
                 ".getAttribute('data-here') === '1'" % select_id)


def add(cgi, kind, address, fields, pick):
    d.get(cgi + address)
    if not until('the form of the ' + kind, 30, "document.getElementById('parentid') && document.getElementById('save')"):
        return
    out[kind + '_before'] = options('parentid')
    out[kind + '_hint'] = w.texts('div.monpick[data-for="parentid"] .monpick-hint')
    if at_root('parentid'):
        out[kind + '_root_choices'] = choices('parentid')
    for field, value in fields:
        d.find_element(By.ID, field).send_keys(value)
    if pick():
        out[kind + '_chosen'] = chosen('parentid')
        shot('walk_parent_' + kind)
        d.find_element(By.ID, 'save').click()
        until('the ' + kind + ' saved', 30, "/action=manage/.test(location.href)")


def walk():
    w.login(base, user, password)
    if not until('the first page', 30, "/[?&]sid=/.test(location.href)"):
        return
    sid = re.search(r'sid=([^&]+)', d.current_url).group(1)
    cgi = base + '/cfg/cgi?sid=' + sid + '&area='
    # A group's parent: a group two steps down, the devices in it not offered.
    def group_pick():
        if not w.pick_monitor('parentid', [3], 60, 'monpick-choose'):
            return False
        out['group_choices_in_3'] = choices('parentid')
        return True
    add(cgi, 'group', 'groups&action=add', [('nv-ui-name', 'Rack "7" <b>& Zürich')], group_pick)
    # A device's parent: the root itself.
    add(cgi, 'device', 'groups&action=add&type=3899973', [('nv-ui-name', 'box at root')],
        lambda: w.pick_monitor('parentid', [], 1, 'monpick-choose'))
    # A subnet's parent, found by its hostile name wherever it is.
    add(cgi, 'subnet', 'subnets&action=add', [('nv-ui-name', 'net ü & <i>'), ('start', '10.9.0.1'), ('end', '10.9.0.9')],
        lambda: w.choose_named('parentid', 'shelf <ü> & "x"'))

    # The start screen's device: chosen in the walk, its address taken for the monitor's.
    d.get(cgi + 'device&action=device&type=initialPage')
    if until('the start screen', 30, "document.getElementById('openadd')"):
        d.find_element(By.ID, 'openadd').click()
        out['start_before'] = options('parentid')
        out['start_hint'] = w.texts('div.monpick[data-for="parentid"] .monpick-hint')
        if at_root('parentid'):
            out['start_root_choices'] = choices('parentid')
        if w.pick_monitor('parentid', [3], 40, 'monpick-choose'):
            out['start_chosen'] = chosen('parentid')
            out['start_address'] = d.find_element(By.ID, 'deviceip').get_attribute('value')
            shot('walk_start_device')

    # The dashboard viewer: the group or device in view, another chosen and shown.
    d.get(cgi + 'dashboard&action=view')
    if until('the home dashboard', 30, "document.getElementById('dash-target') && document.getElementById('title')"
             ".textContent !== 'Dashboard'"):
        out['dash_before'] = options('dash-target')
        if w.pick_monitor('dash-target', [], 3, 'monpick-choose'):
            out['dash_chosen'] = chosen('dash-target')
            d.find_element(By.ID, 'dash-go').click()
            if until('the group dashboard', 30, "/tid=3/.test(location.href) && document.getElementById('title')"
                     ".textContent !== 'Dashboard'"):
                out['dash_title'] = d.find_element(By.ID, 'title').get_attribute('textContent')
                out['dash_after'] = options('dash-target')
                map_cell()


DRAWN = 'document.getElementById("dashboard") && document.getElementById("dashboard").hasAttribute("data-cells")'


def map_cell():
    # A map cell added to the group's dashboard shows the map of a group chosen in its settings.
    if not until('the group dashboard drawn', 30, DRAWN):
        return
    cell = '#dashboard .dash-cell[data-kind=map_resource]'
    Select(d.find_element(By.ID, 'webr-kind')).select_by_value('map_resource')
    d.find_element(By.CSS_SELECTOR, '#webr-tools .add').click()
    if not until('the map cell', 30, DRAWN + ' && document.querySelector("%s")' % cell):
        return

    def press(css):
        # The dashboard redraws its tools and cells as its answers come: the button is brought into
        # view once the page has drawn, and found again when it was drawn anew meanwhile.
        for attempt in range(3):
            chromium.drawn(d)
            try:
                button = d.find_element(By.CSS_SELECTOR, css)
                d.execute_script("arguments[0].scrollIntoView({block: 'center'});", button)
                button.click()
                return
            except (StaleElementReferenceException, ElementClickInterceptedException):
                if attempt == 2:
                    raise

    def settings():
        if not d.find_elements(By.CSS_SELECTOR, cell + ' .webr.settings'):
            press('#webr-tools .editmode')
        if not until('the map cell settings button', 30, 'document.querySelector("%s .webr.settings")' % cell):
            return False
        press(cell + ' .webr.settings')
        return until('the map cell settings', 30, 'document.querySelector("%s #webr-mapid")' % cell)
    if not settings():
        return
    out['map_before'] = options('webr-mapid')
    if w.pick_monitor('webr-mapid', [3], 60, 'monpick-choose'):
        out['map_offered_in_3'] = choices('webr-mapid')
        d.find_element(By.CSS_SELECTOR, cell + ' #webr-save').click()
        d.get(d.current_url)
        if until('the dashboard again', 30, DRAWN + ' && document.querySelector("%s")' % cell) and settings():
            out['map_after'] = chosen('webr-mapid')


w.run(walk)
)PY";

}  // namespace

TEST(MonitorPickersRun, TheFormsChooseTheirGroupOrDeviceThroughTheWalkOfTheContainers) {
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  write_devices(svc.inst.dir);
  // Group 60 ("shelf ...", hostile) in group 3 beside the devices 40 and 50.
  const std::string c = svc.inst.dir + "/config/";
  kxtest::write_file(c + "groups/60.x", "<group><id>60</id><typeid>3899997</typeid><nv><ui><name>shelf &lt;ü&gt; &amp; "
                                        "\"x\"</name></ui></nv><parentid>3</parentid><col></col></group>");
  std::string group = kxtest::read_all(c + "groups/3.x");
  group.replace(group.find("<u2>50</u2>"), 11, "<u2>50</u2><u3>60</u3>");
  kxtest::write_file(c + "groups/3.x", group);
  ASSERT_TRUE(admin.start());
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kx_test::walk_report run;
  ASSERT_TRUE(walk_as_admin(svc, admin, "forms.py", forms_script, run)) << run.all;
  run.expect_clean();
  nlohmann::json seen = run.seen;  // a copy: a check of a step the walk did not reach reads null
  const std::string& all = run.all;
  using nlohmann::json;
  const std::string name3 = admin.store.group_name;
  // No form lists a container before one is chosen: the parent none (the orphaned objects).
  const json none = json::array({json::array({"0", "(none: Orphaned Objects)"})});
  for (const char* before : {"group_before", "device_before", "subnet_before"}) EXPECT_EQ(seen[before], none) << before << "\n" << all;
  EXPECT_EQ(seen["start_before"], json::array({json::array({"", "(choose a device)"})})) << all;
  // The root is a choice where it may be chosen, beside the groups; devices are not chosen as
  // parents, nor groups (or the root) as the start screen's device.
  auto offers = [&](const char* what, const std::string& id) {
    const json& ids = seen[what];
    return ids.is_array() && std::find(ids.begin(), ids.end(), json(id)) != ids.end();
  };
  for (const char* kind : {"group_root_choices", "device_root_choices", "subnet_root_choices"}) {
    EXPECT_TRUE(offers(kind, "1") && offers(kind, "3")) << kind << "\n" << all;
  }
  EXPECT_EQ(seen["group_choices_in_3"], json::array({"60"})) << all;
  EXPECT_EQ(seen["group_hint"], json::array({"Pick a group: open the groups, then choose one."})) << all;
  EXPECT_EQ(seen["device_hint"], seen["group_hint"]) << all;
  EXPECT_EQ(seen["start_hint"], json::array({"Pick a device: open the groups, then choose one."})) << all;
  EXPECT_FALSE(offers("start_root_choices", "1") || offers("start_root_choices", "3")) << all;
  EXPECT_EQ(seen["group_chosen"], json::array({"60", "shelf <ü> & \"x\" (" + name3 + ")"})) << all;
  EXPECT_EQ(seen["device_chosen"], json::array({"1", "All groups"})) << all;
  EXPECT_EQ(seen["subnet_chosen"], json::array({"60", "shelf <ü> & \"x\" (" + name3 + ")"})) << all;
  EXPECT_EQ(seen["start_chosen"], json::array({"40", "web one (" + name3 + ")"})) << all;
  EXPECT_EQ(seen["start_address"], "127.0.0.1") << all;
  // The dashboard viewer starts with the root in view and shows the group chosen.
  EXPECT_EQ(seen["dash_before"].size(), 1u) << all;
  EXPECT_EQ(seen["dash_before"][0][0], "1") << all;
  EXPECT_EQ(seen["dash_chosen"], json::array({"3", name3 + " (All groups)"})) << all;
  EXPECT_EQ(seen["dash_title"], "Dashboard: " + name3) << all;
  // What is in view is named as the walk names a choice, with its parent.
  const std::string root_name = seen["dash_before"][0][1].is_string() ? seen["dash_before"][0][1].get<std::string>() : "";
  EXPECT_EQ(seen["dash_after"], json::array({json::array({"3", name3 + " (" + root_name + ")"})})) << all;
  // The map cell's group: none listed but the dashboard's own, a group chosen (no device offered)
  // and kept in the cell.
  EXPECT_EQ(seen["map_before"], json::array({json::array({"", "(this dashboard's group)"})})) << all;
  EXPECT_EQ(seen["map_offered_in_3"], json::array({"60"})) << all;
  EXPECT_EQ(seen["map_after"], json::array({"60", "shelf <ü> & \"x\" (" + name3 + ")"})) << all;

  // What was saved holds the names as typed and stands below the parent chosen: a group or subnet
  // names it, the parent lists the device.
  const struct {
    const char* name;
    const char* parent;
  } saved[] = {{"Rack \"7\" <b>& Zürich", "60"}, {"box at root", "1"}, {"net ü & <i>", "60"}};
  for (const auto& s : saved) {
    const std::string file = record_named(c + "groups", s.name);
    ASSERT_FALSE(file.empty()) << s.name << "\n" << all;
    const std::string id = std::filesystem::path(file).stem().string();
    EXPECT_NE(kxtest::record_xml(c + "groups/" + s.parent + ".x").find(">" + id + "</"), std::string::npos) << s.name;
    if (std::string(s.parent) != "1") {
      EXPECT_EQ(kxtest::record_paths(file, "parentid"), std::string("parentid=") + s.parent + "\n") << s.name;
    }
  }
}
