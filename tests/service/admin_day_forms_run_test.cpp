// The administrator's everyday forms in headless Chromium against `kxservice debug` on loopback,
// signed in through the form and by clicking only: the mail relay and sender in the site settings,
// an alert on a device with an e-mail action (its sender taken from the site, a switch unticked, its
// run times tried on the week grid by mouse and keyboard, the action's test page), then the
// monitored TCP listener the walk opened is closed: the status view turns the monitor down and the
// mail arrives at the aiosmtpd relay, read with Python's email package. A one-time maintenance
// window planned on the week grid over a device and a single monitor of another device holds those
// in maintenance at once while the third monitor stays up. An account added with fewer rights
// (ticked per area and kind) is stored with the same masks a typed sum gives and, signed in, sees
// only the menu its rights allow.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "harness/page_kit.h"
#include "harness/smtp_recorder.h"
#include "harness/walk_report.h"
#include "page_user.h"
#include "record_read.h"
#include "store_records.h"
#include "harness/test_paths.h"

namespace {

// One walk per task (argv: base profile shots task user password port maildir); prints one JSON
// report. Every wait is bounded.
const std::string browser_script = kx_test::chromium_path() + R"PY(
import datetime, email, email.policy, glob, json, os, sys, time
import chromium, page_clicks
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

base, profile, shots, task, user, password, port, maildir = sys.argv[1:9]
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot
peer = None
page = page_clicks.Clicks(w)
el, click, menu, typed, value = page.el, page.click, page.menu, page.typed, page.value


def listen():
    return page_clicks.listen(port)


def page_text():
    return d.execute_script('return document.body.innerText;')


def state_of(device, monitor):
    """The detail view of the device, reached from the groups view; the monitor row's state."""
    return d.execute_script("var r = document.getElementById('r' + arguments[0]);"
                            " return r ? r.getAttribute('data-s') : null;", monitor)


def open_detail(device):
    """The device's detail view, drilled down to from the groups view through its group."""
    menu('m-groups')
    for _ in range(4):
        if not until('a status view', 30, "document.querySelector('#rows tr a.drill')"):
            return
        went = d.execute_script(
            "var r = document.getElementById('r' + arguments[0]);"
            " var a = r ? r.querySelector('a.drill') : document.querySelector(\"#rows tr[id='r3'] a.drill\");"
            " if (!a) return 'none'; var mine = !!r; a.click(); return mine ? 'device' : 'group';", device)
        if went != 'group':
            break
        until('the group view', 30, "location.href.indexOf('id=3') >= 0 && document.querySelector('#rows tr')")
    until('the device view', 30, "location.href.indexOf('id=%d') >= 0 && document.querySelector('#rows tr')" % device)


def grid_cell(day, slot):
    return el(".weekgrid-cell[data-day='%d'][data-slot='%d']" % (day, slot))


def alerts():
    global peer
    peer = listen()
    w.login(base, user, password)
    # The site's mail relay and sender.
    menu('m-site')
    if until('the site settings', 30, "document.getElementById('mail-smtp-addr')"):
        typed('#mail-smtp-addr', '127.0.0.1')
        typed('#mail-smtp-port', sys.argv[9])
        typed('#emailfrom', 'kx@example.test')
        click('#save')
    # A new alert on the device, with an e-mail action.
    until('the saved site settings', 30, "document.readyState === 'complete' && !document.getElementById('mail-smtp-addr')")
    menu('m-alerts')
    until('the alert list', 30, "document.getElementById('new')")
    click('#new')
    if until('the alert form', 30, "document.getElementById('pick-container')"):
        typed('#nv-ui-name', 'Port watch')
        # The device chosen in the walk of the containers (its group, then its "Choose").
        w.pick_monitor('pick-container', [3], 40, 'monpick-choose')
        out['containers'] = [o.text for o in el('#pick-container').find_elements(By.TAG_NAME, 'option')]
        click('#add-container')
        out['chosen'] = [r.text for r in d.find_elements(By.CSS_SELECTOR, '#targetrows tr')]
        Select(el('#addtype')).select_by_value('1000000')
        shot('alert_profile')
        click('#addaction')
    if until('the e-mail action form', 30, "document.getElementById('nv-emailfrom')"):
        out['from'] = value('#nv-emailfrom')
        typed('#nv-sendmail-emailto', 'ops@example.test')
        typed('#nv-ui-name', 'Mail the team')
        box = el('#nv-senddate')
        if box.is_selected():
            click('#nv-senddate')
        # The week grid: a drag clears Monday 0:00 to 1:00, Space on a cell sets 0:45 again, Shift with
        # the arrow keys sets on from there; then the day's name sets the whole day back.
        first, last = grid_cell(1, 0), grid_cell(1, 3)
        d.execute_script("arguments[0].scrollIntoView({block: 'center'});", first)
        ActionChains(d).click_and_hold(first).move_to_element(grid_cell(1, 1)).move_to_element(last).release().perform()
        out['dragged'] = value('#availability-monday')[:8]
        grid_cell(1, 3).send_keys(Keys.SPACE)
        out['spaced'] = value('#availability-monday')[:8]
        ActionChains(d).key_down(Keys.SHIFT).send_keys(Keys.ARROW_LEFT).send_keys(Keys.ARROW_LEFT).key_up(Keys.SHIFT).perform()
        out['shifted'] = value('#availability-monday')[:8]
        out['focused'] = d.execute_script("return document.activeElement.getAttribute('data-slot');")
        shot('alert_action_grid')
        d.set_window_size(390, 800)
        out['narrow'] = d.execute_script(
            "var b = document.querySelector('.weekgrid-scroll');"
            " return [b.clientWidth, b.scrollWidth, document.documentElement.scrollWidth];")
        shot('alert_action_grid_390')
        d.set_window_size(1024, 700)
        d.execute_script("document.querySelector(\".weekgrid-day[data-day='1']\").click();")
        out['restored'] = value('#availability-monday') == '1' * 96
        click('#save')
    # Back on the alert's form: saved, with its action; the action's form leads to its test.
    if until('the alert with its action', 30, "document.querySelector('#actionrows a.name')"):
        click('#save')
    until('the alert list again', 30, "document.querySelector('#rows a.name')")
    d.execute_script("[...document.querySelectorAll('#rows a.name')].find(a => a.textContent === 'Port watch').click();")
    until('the saved alert', 30, "document.querySelector('#actionrows a.name')")
    click('#actionrows a.name')
    until('the stored action', 30, "document.getElementById('test')")
    action_form = d.current_url
    click('#test')
    if until('the test page', 30, "document.getElementById('run')"):
        w.pick_monitor('monitorid', [3, 40], 41)
        click('#run')
    if until('the test result', 60, "document.getElementById('event') && document.getElementById('event').getAttribute('data-status') !== 'inprogress'"):
        out['test'] = [el('#status').text, el('#msg').text, el('#errortext').text]
        shot('alert_test_result')
    # The test page stands alone, without the shell: back to the action's form, as the browser's Back.
    d.get(action_form)
    # The peer stops: the state turns down and the failure's mail arrives.
    open_detail(40)
    until('the monitor up', 60, "(function(){var r=document.getElementById('r41');return r && r.getAttribute('data-s')==='6';})()")
    out['before'] = state_of(40, 41)
    peer.close()
    peer = None
    until('the monitor down', 90, "(function(){var r=document.getElementById('r41');return r && r.getAttribute('data-s')==='1';})()")
    out['after'] = state_of(40, 41)
    out['row'] = d.execute_script("var r = document.getElementById('r41'); return r ? r.innerText : '';")
    shot('status_down')
    deadline = time.time() + 90
    mails = []
    while time.time() < deadline:
        mails = [m for m in sorted(glob.glob(maildir + '/*.eml'))]
        if len(mails) >= 3:  # the test's mail, then the failures of both monitors of the device
            break
        time.sleep(0.5)
    out['mails'] = []
    for name in mails:
        with open(name, 'rb') as f:
            m = email.message_from_binary_file(f, policy=email.policy.default)
        body = m.get_body(preferencelist=('plain',))
        addr = lambda h: m[h].addresses[0].addr_spec if m[h] is not None and m[h].addresses else ''
        out['mails'].append({'from': addr('From'), 'to': addr('To'), 'date': m['Date'] is not None,
                             'subject': str(m['Subject']), 'body': body.get_content() if body else ''})


def maintenance():
    global peer
    peer = listen()
    w.login(base, user, password)
    open_detail(40)
    until('the monitors up', 60, "(function(){var a=document.getElementById('r41'), c=document.getElementById('r42');"
                                 " return a && c && a.getAttribute('data-s')==='6' && c.getAttribute('data-s')==='6';})()")
    menu('m-maints')
    until('the schedule list', 30, "document.getElementById('add')")
    click('#add')
    if until('the schedule form', 30, "document.getElementById('type') && document.querySelector('.weekgrid-cell')"):
        typed('#nv-ui-name', 'Patch night')
        Select(el('#type')).select_by_value('once')
        out['shown'] = d.execute_script(
            "return ['daily-recurrence','weekly-recurrence','monthly-recurrence','until-type','start-hours']"
            ".map(function (id) { return document.getElementById(id).offsetParent !== null; });")
        # A window that happens once takes its day (today, as offered) and its start in the fields.
        now = datetime.datetime.now()
        slot = (now.hour * 60 + now.minute) // 15
        typed('#start-hours', str(slot // 4))
        typed('#start-minutes', str(slot % 4 * 15))
        typed('#duration-hours', '0')
        typed('#duration-minutes', '30' if slot < 95 else '15')
        out['window'] = [value('#start-hours'), value('#start-minutes'), value('#duration-hours'), value('#duration-minutes')]
        out['slot'] = [slot // 4, slot % 4 * 15, 0, 30 if slot < 95 else 15]
        w.pick_monitor('pick-container', [3], 50, 'monpick-choose')
        click('#add-container')
        w.pick_monitor('pick-monitor', [3, 40], 41)
        click('#add-monitor')
        out['chosen'] = [r.text for r in d.find_elements(By.CSS_SELECTOR, '#targetrows tr')]
        shot('maintenance_form')
        click('#save')
    if until('the schedule listed', 30, "document.querySelector('#rows td.status')"):
        # The window routine takes the window up on its own thread after the save; on a loaded
        # machine the list can come first, so it is read again until the window shows (or 60 s).
        for _ in range(120):
            out['status'] = el('#rows td.status').text
            if out['status'] == 'In its window now':
                break
            time.sleep(0.5)
            d.refresh()
            until('the schedule listed again', 30, "document.querySelector('#rows td.status')")
        shot('maintenance_list')
    open_detail(40)
    until('the monitor in maintenance', 90, "(function(){var a=document.getElementById('r41');return a && a.getAttribute('data-s')==='4';})()")
    out['d1'] = [state_of(40, 41), state_of(40, 42)]
    shot('maintenance_status')
    open_detail(50)
    until('the other device in maintenance', 60, "(function(){var b=document.getElementById('r51');return b && b.getAttribute('data-s')==='4';})()")
    out['d2'] = state_of(50, 51)


def rights():
    w.login(base, user, password)
    menu('m-users')
    until('the account list', 30, "document.getElementById('add')")
    click('#add')
    if until('the account form', 30, "document.getElementById('right_alerts_view')"):
        typed('#name', 'carol')
        typed('#pw', 'C4rol-pw')
        typed('#cpw', 'C4rol-pw')
        for kind in ('view', 'change', 'add', 'list', 'delete', 'attrib'):
            if el('#right_alerts_' + kind).is_selected():
                click('#right_alerts_' + kind)
        for kind in ('view', 'list'):
            if not el('#right_maints_' + kind).is_selected():
                click('#right_maints_' + kind)
        if el('#right_site_view').is_selected():
            click('#right_site_view')
        out['masks'] = [value('#right_alerts'), value('#right_maints'), value('#right_monitors')]
        shot('account_rights')
        click('#save')
    until('the account listed', 30, "[...document.querySelectorAll('#users a.edit')].some(a => a.textContent === 'carol')")
    menu('m-logout')
    until('signed out', 30, "document.readyState === 'complete' && !document.getElementById('m-logout')")
    d.delete_all_cookies()
    w.login(base, 'carol', 'C4rol-pw')
    if until('carol signed in', 30, "document.getElementById('m-mysettings')"):
        out['menu'] = d.execute_script("return [...document.querySelectorAll('a[id^=\"m-\"]')].map(a => a.id);")
        shot('account_signed_in')
        menu('m-maints')
        # The store has no schedule yet: the list says so, without a table.
        until('the schedule list', 30, "(document.getElementById('heading') || {}).textContent === 'Maintenance Schedules'")
        out['maints'] = d.title


w.run({'alerts': alerts, 'maintenance': maintenance, 'rights': rights}[task])
if peer:
    peer.close()
)PY";

// The store: device 40 with the TCP monitors 41 and 42, device 50 with 51, all at `port`, tested
// every second, in the hostile store's group 3.
void write_devices(const std::string& dir, uint16_t port) {
  // Parent and child links are written in both directions: each monitor's record names its device
  // in parentid, and the device's col lists the monitor; the same holds between the devices and
  // group 3. A monitor added here needs both sides changed.
  const std::string c = dir + "/config/";
  const std::string nv = "<addr>127.0.0.1</addr><port>" + std::to_string(port) + "</port>";
  // Each pair is monitor id, then device id. 41 and 42 share device 40, so one can be put in
  // maintenance by itself while the other stays up; 51 sits alone under device 50, which is chosen
  // as a whole.
  const std::pair<int, int> monitors[] = {{41, 40}, {42, 40}, {51, 50}};
  for (const auto& [id, device] : monitors) {
    // The name given here, such as "port 41", is what the alert test later looks for in the
    // failure mails, so the two must change together.
    std::string text = kxtest::monitor_record(id, 31, "port " + std::to_string(id), nv);
    // The record is expected to come with parent 2, and the 12 characters replaced are exactly
    // "<parentid>2<"; for monitor 41 they become "<parentid>40<", with the rest of the closing tag
    // left in place. If the text is not found, find gives npos and replace throws
    // std::out_of_range, so a changed record layout stops the test at once.
    text.replace(text.find("<parentid>2<"), 12, "<parentid>" + std::to_string(device) + "<");
    kxtest::write_file(c + "monitors/" + std::to_string(id) + ".x", text);
  }
  // The u0, u1 entries hold the ids written above as parentid 40. The name "web one" is also what
  // the alert test searches for in the container picker.
  kxtest::write_file(c + "groups/40.x", "<device><id>40</id><typeid>3899973</typeid><nv><ui><name>web one</name></ui>"
                                        "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>41</u0><u1>42</u1>"
                                        "</col></device>");
  kxtest::write_file(c + "groups/50.x", "<device><id>50</id><typeid>3899973</typeid><nv><ui><name>web two</name></ui>"
                                        "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>51</u0></col>"
                                        "</device>");
  // Group 3 is edited, not written anew, so what else its record holds stays as it is. It must
  // exist before this function runs.
  const std::string group = kxtest::read_all(c + "groups/3.x");
  std::string with = group;
  // The 21 characters are the whole child list "<col><u0>2</u0></col>". Child 2 keeps its place as
  // u0 and the two devices follow as u1 and u2. The walks depend on this, as they drill down to
  // devices 40 and 50 through group 3. A child list of another form is not found, and replace
  // throws std::out_of_range.
  with.replace(with.find("<col><u0>2</u0></col>"), 21, "<col><u0>2</u0><u1>40</u1><u2>50</u2></col>");
  kxtest::write_file(c + "groups/3.x", with);
}

// One run of one task. The order of the members matters: admin is built from svc, so svc has to be
// declared first, and it is destroyed last, after relay and admin. The report that walk() reads is
// kept in the base, where the tests take it from seen for single values and from all for the
// failure text.
struct day_run : kx_test::walk_report {
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  kx_test::smtp_recorder relay;
  // Only a number on this side: the listener itself is opened by the script in the alerts and
  // maintenance tasks. The same number goes into the monitors' records and onto the script's
  // command line, so what the service tests is what the script opens and closes. The rights task
  // opens no listener, and its result does not depend on the monitors' states.
  uint16_t peer = kxtest::free_port();

  // The members are complete when this body runs, so the store's directory and the port can be
  // used. The records are written before the tests call admin.start(), so the service finds the
  // devices in the store when it starts.
  day_run() { write_devices(svc.inst.dir, peer); }

  // Runs the task's walk; false when it printed no report.
  bool walk(const char* task) {
    namespace kit = kx_test::page_kit_detail;
    const std::string shots = kx_test::artefacts();
    kxtest::write_file(svc.inst.tmp.path + "/browser.py", browser_script);
    // The order of the arguments is the script's: base, profile, shots, task, user, password, port
    // and maildir are unpacked together, and the relay's port is read apart as argv[9] by the
    // alerts task only. The user and password are quoted because the command is one string for a
    // shell. The profile directory carries the task's name, for example profile_alerts. The
    // script's waits are bounded one by one; the 400 seconds bound their sum.
    const std::string got = kxtest::sh(
        "timeout 400 /usr/bin/python3 " + svc.inst.tmp.path + "/browser.py " + svc.base() + " " + svc.inst.tmp.path +
        "/profile_" + task + " " + shots + " " + task + " " + kit::quoted(admin.store.admin) + " " +
        kit::quoted(admin.store.admin_password) + " " + std::to_string(peer) + " " + relay.mail_dir() + " " +
        std::to_string(relay.port()));
    return read(got);
  }
  // For values that are JSON strings. A key the walk never set gives "(none)", so the comparison
  // fails with a readable text; a key that holds another kind of value, null included, makes
  // nlohmann::json throw a type_error. Numbers, lists and booleans are therefore read from seen
  // directly.
  std::string text(const char* key) const { return seen.value(key, std::string("(none)")); }
};

}  // namespace

// The walk saves the site's relay and sender first, because the new action takes its sender from
// them, then makes the alert, tries it on the test page, and closes the listener last. The relay
// must be running before the walk, as walk() hands its port and mail directory to the script.
TEST(AdminDayFormsRun, MailRelayAlertAndTheMailOfAStoppedPeer) {
  // The skips come before day_run is built, so a machine without the tools writes no store and
  // starts no process.
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
  day_run run;
  ASSERT_TRUE(run.relay.start()) << run.relay.output();
  ASSERT_TRUE(run.admin.start());
  ASSERT_TRUE(run.walk("alerts")) << run.all;
  run.expect_clean();
  const std::string& all = run.all;
  // The script reads this field as soon as the action's form opens and types nothing into it, so
  // the value can only have come from the form itself.
  EXPECT_EQ(run.text("from"), "kx@example.test") << "a new e-mail action takes the site's sender\n" << all;
  // dump() turns the whole list of options into one text, so a single find covers every entry,
  // whatever its place in the list.
  EXPECT_NE(run.seen["containers"].dump().find("web one ("), std::string::npos) << all;
  EXPECT_EQ(run.seen["chosen"].size(), 1u) << all;
  // Mouse and keyboard on the grid; the day's name puts the whole day back.
  EXPECT_EQ(run.text("dragged"), "00001111") << all;
  // Each character is a quarter of an hour, and the script keeps the first eight, Monday 0:00 to
  // 2:00. The drag over slots 0 to 3 left "00001111"; Space on slot 3 turns that one cell on
  // again, which gives "00011111".
  EXPECT_EQ(run.text("spaced"), "00011111") << all;
  // Two steps left from slot 3 with Shift held set slots 2 and 1, so only slot 0 stays off.
  EXPECT_EQ(run.text("shifted"), "01111111") << all;
  // The focus moves along with the arrow keys, 3 to 2 to 1. It is read from the cell's data-slot
  // attribute, hence a string.
  EXPECT_EQ(run.text("focused"), "1") << all;
  // False is the default, so a walk that never reached the grid fails here too. The script
  // compares all 96 characters of the day, not just the eight above.
  EXPECT_EQ(run.seen.value("restored", false), true) << all;
  // At 390 px the grid scrolls inside its box; the page itself does not get wider.
  const auto narrow = run.seen["narrow"];
  // Has to stop the test when the entry is absent: seen["narrow"] is then null with size 0, and
  // the indexing below would have nothing to read.
  ASSERT_EQ(narrow.size(), 3u) << all;
  // In order, the entries are the box's visible width, the width of its content and the width of
  // the whole document. Content wider than the box is what makes the box scroll.
  EXPECT_LT(narrow[0].get<int>(), narrow[1].get<int>()) << all;
  // The window was set to 390 wide, so the limit leaves ten pixels of tolerance.
  EXPECT_LE(narrow[2].get<int>(), 400) << all;
  // The test page's result in words, and the state change.
  ASSERT_EQ(run.seen["test"].size(), 3u) << all;
  EXPECT_EQ(run.seen["test"][0], "completed") << all;
  EXPECT_EQ(run.seen["test"][1], "sent") << all;
  // The states are the row's data-s attribute: "6" is up, "1" is down and "4" is in maintenance.
  // When a wait in the script runs out the walk goes on and reads the state as it is, so it is
  // this comparison that fails the test.
  EXPECT_EQ(run.text("before"), "6") << all;
  EXPECT_EQ(run.text("after"), "1") << all;
  EXPECT_NE(run.text("row").find("down"), std::string::npos) << all;
  // The mails at the relay: the test's and the failures', from the site's sender, without a Date line.
  ASSERT_EQ(run.seen["mails"].size(), 3u) << all;
  // Three mails are the test page's one and one each for monitors 41 and 42, which lose the same
  // listener. Monitor 51 loses it too, but its device 50 is not among the alert's targets, so a
  // fourth mail would mean that the alert reached too far.
  for (const auto& m : run.seen["mails"]) {
    EXPECT_EQ(m.value("from", ""), "kx@example.test") << all;
    EXPECT_EQ(m.value("to", ""), "ops@example.test") << all;
    // The default is true, so a report without this key fails just as a mail with a Date header
    // does.
    EXPECT_FALSE(m.value("date", true)) << "the unticked switch holds\n" << all;
  }
  EXPECT_NE(run.seen["mails"].dump().find("port 41"), std::string::npos) << all;
  EXPECT_NE(run.seen["mails"].dump().find("port 42"), std::string::npos) << all;
  // The stored action: the same 96-character days as the old form stored, the switch "false".
  const std::string actions = run.svc.inst.dir + "/config/alerts";
  // The action's file name is not known beforehand, so the directory is searched for the type the
  // walk selected, 1000000. With no match the text stays empty and the comparison below fails.
  std::string stored;
  for (const auto& e : std::filesystem::directory_iterator(actions))
    if (kxtest::record_paths(e.path().string(), "typeid").find("typeid=1000000") != std::string::npos)
      stored = kxtest::record_paths(e.path().string(), "nv/senddate nv/emailfrom availability/monday availability/sunday");
  // Monday was changed on the grid and set back, Sunday was never touched; both must be stored as
  // 96 ones, 24 hours of four quarters.
  EXPECT_EQ(stored, "nv/senddate=false\nnv/emailfrom=kx@example.test\navailability/monday=" + std::string(96, '1') +
                        "\navailability/sunday=" + std::string(96, '1') + "\n")
      << stored;
}

// The relay is not started here. Its directory and port still go on the command line, since the
// script unpacks the same arguments for each task, but this task does not use them.
TEST(AdminDayFormsRun, OneTimeMaintenanceWindowOverADeviceAndASingleMonitor) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  day_run run;
  ASSERT_TRUE(run.admin.start());
  ASSERT_TRUE(run.walk("maintenance")) << run.all;
  run.expect_clean();
  const std::string& all = run.all;
  // "never" shows neither the repeat fields nor the end; the times stay.
  EXPECT_EQ(run.seen["shown"], nlohmann::json::parse("[false,false,false,false,true]")) << all;
  // The script computes the window from the clock, rounded down to the quarter so that it is
  // already open when saved. At 14:37 the slot is 877 // 15 = 58, which gives 14:30 for 30
  // minutes. In the day's last slot, 95, the length drops to 15 minutes, so 23:45 ends at midnight
  // and the window stays within one day.
  const auto slot = run.seen["slot"];
  // The window holds the texts read back from the form's fields and slot the numbers meant for
  // them, so the numbers are converted before comparing. Minutes have no leading zero: a full hour
  // is "0".
  EXPECT_EQ(run.seen["window"], nlohmann::json::array({std::to_string(slot[0].get<int>()), std::to_string(slot[1].get<int>()),
                                                       "0", std::to_string(slot[3].get<int>())}))
      << all;
  // One row for device 50, added as a container, and one for monitor 41, added by itself.
  EXPECT_EQ(run.seen["chosen"].size(), 2u) << all;
  EXPECT_EQ(run.text("status"), "In its window now") << all;
  // Monitors 41 and 42 have the same device and port, so 42 still up shows that the window did not
  // spread from 41 to its device.
  EXPECT_EQ(run.seen["d1"], nlohmann::json::array({"4", "6"})) << "the chosen monitor only\n" << all;
  // Monitor 51 was never picked itself; it can only be covered through its parent, device 50.
  EXPECT_EQ(run.text("d2"), "4") << "the chosen device's monitor\n" << all;
}

// The administrator creates the account and signs out, and the cookies are deleted before carol
// signs in, so the menu compared at the end belongs to her session.
TEST(AdminDayFormsRun, AnAccountWithFewerRightsSeesOnlyWhatTheyAllow) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  day_run run;
  ASSERT_TRUE(run.admin.start());
  ASSERT_TRUE(run.walk("rights")) << run.all;
  run.expect_clean();
  const std::string& all = run.all;
  // The ticks give the sums the old text boxes took: alerts none, maintenance view and list.
  EXPECT_EQ(run.seen["masks"], nlohmann::json::array({"0", "9", "63"})) << all;
  std::string file;
  // The stored file is found by the account's name. The whole answer is compared, with its line
  // end, so a longer name that begins with "carol" does not match.
  for (const auto& e : std::filesystem::directory_iterator(run.svc.inst.dir + "/config/users"))
    if (kxtest::record_paths(e.path().string(), "nv/ui/name") == "nv/ui/name=carol\n") file = e.path().string();
  ASSERT_FALSE(file.empty()) << all;
  // The sums are bit masks: 9 is 1 + 8 for the two kinds ticked, and 63 is 1 + 2 + 4 + 8 + 16 +
  // 32, all six kinds, for the monitors the walk left alone. For the site the walk clears only the
  // view tick, so 0 also means that no other site right was set.
  EXPECT_EQ(kxtest::record_paths(file, "accessmap/alerts accessmap/maints accessmap/site accessmap/monitors"),
            "accessmap/alerts=0\naccessmap/maints=9\naccessmap/site=0\naccessmap/monitors=63\n");
  // The ids of the menu's links as one text. Had carol not been signed in, this would be "null"
  // and the three searches for absent links would pass; the two for present links at the end are
  // what rules that out.
  const std::string menu = run.seen["menu"].dump();
  EXPECT_EQ(menu.find("m-alerts"), std::string::npos) << all;
  EXPECT_EQ(menu.find("m-site"), std::string::npos) << all;
  // The walk changes no right concerning accounts, so this link must be absent for a new account
  // as the form offers it.
  EXPECT_EQ(menu.find("m-users"), std::string::npos) << all;
  EXPECT_NE(menu.find("m-maints"), std::string::npos) << all;
  EXPECT_NE(menu.find("m-devices"), std::string::npos) << all;
}
