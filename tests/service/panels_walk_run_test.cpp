// The panels of the monitor forms and the add-device page in headless Chromium against
// `kxservice debug`, signed in through the form and clicked as a person does: each panel opens as
// the account's "Panels" setting and its own choice say; its title is a button that opens or
// closes it and keeps the choice over a reload and the next sign-in; My Settings' Collapsed and
// Expanded change the panels left alone; a monitor saved with a panel closed keeps every value of
// it; a field the form's check refuses inside a closed panel opens that panel; and without scripts
// every panel shows. Each page is kept as a screenshot at 1400 and 390 px.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
#include "harness/test_paths.h"
#include "record_read.h"
#include "walk_run.h"
#include "web_run_support.h"

namespace {

// Walks the forms in Chromium and records what it sees in the dictionary `out`; nothing is judged
// here, the test below compares the snapshots. The steps share one account and one browser, so
// their order matters: the timing panel opened early is still open in later snapshots, and the
// reopened form shows the warn value saved before it. A wait that fails between pages returns from
// walk() early and leaves the later keys out. The raw string hands its backslashes to Python
// unchanged, where `\\/` in PANELS becomes the `\/` that the JavaScript pattern needs.
const std::string panels_script = kx_test::chromium_path() + R"PY(
import sys
import chromium
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

base, profile, shots, user, password = sys.argv[1:6]
w = chromium.Walk(profile, shots)
d, out, until = w.d, w.report, w.until

# Each panel of the page by its item: whether its settings show, what its button says of it and
# the picture beside its title.
PANELS = """
var seen = {};
document.querySelectorAll('fieldset[data-panel]').forEach(function (p) {
  var body = p.querySelector('.panel-body'), b = p.querySelector('legend > button.panel-toggle');
  var img = b && b.querySelector('img');
  seen[p.getAttribute('data-panel')] = {
    shown: !!body && body.getClientRects().length > 0,
    expanded: b ? b.getAttribute('aria-expanded') : null,
    title: b ? b.textContent : p.querySelector('legend').textContent,
    picture: img ? img.getAttribute('src').replace(/^.*\\//, '') : null};
});
return seen;
"""


def value(name):
    return d.find_element(By.CSS_SELECTOR, '[name="%s"]' % name).get_attribute('value')


def device_page():
    return w.menu_then_link('m-devices', "document.getElementById('adddeviceform')", 'panel box',
                            "document.getElementById('addmonitor')", 'the device panel box')


def monitor_page(name):
    """The form of the monitor `name`, reached from the device manager and the device's page."""
    if not device_page():
        return False
    links = [a for a in d.find_elements(By.CSS_SELECTOR, '#page a') if a.text == name]
    if not links:
        out.setdefault('missing', []).append('the monitor ' + name)
        return False
    links[0].click()
    return until('the form of ' + name, 60, "document.getElementById('monform') && document.querySelector('.panel-toggle')")


def toggle(item):
    """The title of the panel `item` clicked; True once the server kept the choice."""
    button = d.find_element(By.CSS_SELECTOR, 'fieldset[data-panel="%s"] > legend > button' % item)
    button.click()
    if not until('the choice for ' + item + ' kept', 30,
                 "document.querySelector('fieldset[data-panel=\"%s\"] .panel-toggle[data-kept]')" % item):
        return False
    return button.get_attribute('data-kept') == 'true'


def walk():
    chromium.resize(d, 1400, 900)
    w.login(base, user, password)
    if not until('the side menu', 60, "document.getElementById('m-devices')"):
        return
    # A new account: panels expanded, the timing, the alerting, the environment and the analysis
    # closed, as every account starts.
    if not monitor_page('port nine'):
        return
    out['first'] = d.execute_script(PANELS)
    out['first_visible'] = [d.find_element(By.CSS_SELECTOR, css).is_displayed()
                            for css in ('[name="object/nv/ui/name"]', '[name="object/enabled"] + input[type=checkbox]',
                                        '[name="object/testing/up"]', '[name="object/nv/addr"]', '[name="object/nv/port"]')]
    w.shots_at_widths('panels_first')
    out['kept'] = toggle('monitors/timing')
    out['opened'] = d.execute_script(PANELS)
    w.shots_at_widths('panels_timing_open')
    d.refresh()
    if not until('the form again', 60, "document.getElementById('monform') && document.querySelector('.panel-toggle')"):
        return
    out['reloaded'] = d.execute_script(PANELS)
    # Kept with the account: the next sign-in finds it so.
    d.execute_script('window.scrollTo(0, 0);')
    d.find_element(By.ID, 'm-logout').click()
    if not until('signed out', 60, "!document.getElementById('m-devices')"):
        return
    w.login(base, user, password)
    if not until('the side menu again', 60, "document.getElementById('m-devices')") or not monitor_page('port nine'):
        return
    out['signed_in_again'] = d.execute_script(PANELS)
    # Saved with the alerting closed: its stored values post with the changed timing.
    box = d.find_element(By.CSS_SELECTOR, '[name="object/testing/warn"]')
    box.clear()
    box.send_keys('45')
    d.find_element(By.ID, 'save').click()
    if not until('the device page after the save', 60,
                 "document.getElementById('addmonitor') && document.getElementById('once')"):
        return
    out['saved'] = d.find_element(By.ID, 'once').text
    if not monitor_page('port nine'):
        return
    out['values'] = {n: value('object/' + n) for n in ('testing/warn', 'testing/down', 'notifyfailures', 'maxalerts', 'maxtest')}

    # The panels follow My Settings, but for a choice of their own.
    if not w.my_setting('iexpanddefault', 'Collapsed') or not monitor_page('port nine'):
        return
    out['collapsed'] = d.execute_script(PANELS)
    w.shots_at_widths('panels_collapsed')
    if not monitor_page('walk value'):
        return
    out['collapsed_snmp'] = d.execute_script(PANELS)
    out['collapsed_kept'] = toggle('monitors/analysis_custsnmp')
    d.refresh()
    if not until('the SNMP form again', 60, "document.getElementById('monform') && document.querySelector('.panel-toggle')"):
        return
    out['collapsed_snmp_opened'] = d.execute_script(PANELS)
    if not w.my_setting('iexpanddefault', 'Expanded') or not monitor_page('port nine'):
        return
    out['expanded'] = d.execute_script(PANELS)

    # A refused field in a closed panel: the panel opens, the message beside the field.
    if not monitor_page('walk process'):
        return
    out['process_before'] = d.execute_script(PANELS)
    before = d.current_url
    d.find_element(By.ID, 'save').click()
    if not until('the refusal', 30, "document.getElementById('monerror').textContent.length > 0"):
        return
    out['process_refused'] = d.execute_script(PANELS)
    out['process_stayed'] = d.current_url == before
    out['process_marked'] = d.execute_script("""
var seen = {};
document.querySelectorAll('#monform .invalid').forEach(function (f) {
  var note = f.nextElementSibling;
  seen[f.name] = {message: note && note.classList.contains('field-message') ? note.textContent : null, shown: f.getClientRects().length > 0};
});
return seen;""")
    out['process_focus'] = d.execute_script('return document.activeElement ? document.activeElement.name : null;')
    w.shots_at_widths('panels_refused_open')

    # The add-device page: the address first, the advanced options closed; opened by its title.
    d.execute_script('window.scrollTo(0, 0);')
    d.find_element(By.ID, 'm-devices').click()
    if not until('the device manager', 60, "document.getElementById('adddevice')"):
        return
    d.find_element(By.ID, 'adddevice').click()
    if not until('the add-device page', 60, "document.getElementById('addserverform') && document.querySelector('.panel-toggle')"):
        return
    out['addserver'] = d.execute_script(PANELS)
    out['addr_visible'] = d.find_element(By.ID, 'addr').is_displayed()
    w.shots_at_widths('panels_addserver')
    button = d.find_element(By.CSS_SELECTOR, 'fieldset[data-panel="addserver/advanced"] > legend > button')
    button.send_keys(Keys.ENTER)
    out['addserver_key'] = d.execute_script(PANELS)
    w.shots_at_widths('panels_addserver_open')

    # Without scripts every panel shows, closed or not.
    if not monitor_page('port nine'):
        return
    d.execute_cdp_cmd('Emulation.setScriptExecutionDisabled', {'value': True})
    d.get(d.current_url)
    out['noscript'] = [e.is_displayed() for e in d.find_elements(By.CSS_SELECTOR, '.panel-body input:not([type=hidden])')]
    out['noscript_buttons'] = len(d.find_elements(By.CSS_SELECTOR, '.panel-toggle'))
    w.shots_at_widths('panels_noscript')
    d.execute_cdp_cmd('Emulation.setScriptExecutionDisabled', {'value': False})


w.run(walk)
)PY";

// googletest builds a new fixture object for each test, so a test added here gets a run of its own
// and sees no panel choices kept by another.
class PanelsWalkRun : public kx_test::daemon_fixture {
 protected:
  // Its folder can be filled before start(): the test writes its records into inst.dir first and
  // starts the service afterwards.
  kxtest::web_service_run svc_;
};

// Disabled monitors: their forms show without probes running.
const char* const monitor_head = "<enabled>false</enabled><testing><up>60</up><warn>61</warn><down>62</down><lost>63</lost>"
                                 "</testing><notifyfailures>3</notifyfailures><maxalerts>7</maxalerts><maxtest>9</maxtest>"
                                 "<parentid>4</parentid>";

// Writes one device with three monitors, lets a single browser walk collect everything, then
// checks the snapshots in the order the walk took them. Most lookups give a default that cannot
// match, so a step the walk never reached fails its check instead of passing unnoticed.
TEST_F(PanelsWalkRun, PanelsOpenAsMySettingsAndTheirOwnChoiceSayAndARefusedFieldOpensItsPanel) {
  // Asked before anything is written or started, so a machine without the browser reports a skip
  // and not a failure.
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::string c = svc_.inst.dir + "/config/";
  kxtest::write_walk_admin(c);
  // The tie between device and monitors is stored on both sides: `col` lists 10, 11 and 12 here,
  // and monitor_head gives each of them the parentid 4. The walk finds the device by the link text
  // "panel box", so this name and the one in device_page() must change together.
  kxtest::write_file(c + "groups/4.x", "<device><id>4</id><typeid>3899973</typeid><nv><ui><name>panel box</name></ui>"
                                       "<addr>127.0.0.1</addr></nv><parentid>1</parentid><col><u0>10</u0><u1>11</u1>"
                                       "<u2>12</u2></col></device>");
  // The settings from monitor_head all differ (60, 61, 62, 63, 3, 7, 9), so a value saved into the
  // wrong field would show. The walk changes only warn, from 61 to 45, and expects the others back
  // as written here.
  kxtest::write_file(c + "monitors/10.x", std::string("<monitor><id>10</id><typeid>31</typeid>") + monitor_head +
                                              "<nv><ui><name>port nine</name></ui><addr>127.0.0.1</addr><port>9</port>"
                                              "</nv></monitor>");
  // The form of this monitor has a third panel, the analysis of the value, which the walk has not
  // touched when the account is set to Collapsed. That makes it the case of a panel opened for the
  // first time under that setting.
  kxtest::write_file(c + "monitors/11.x", std::string("<monitor><id>11</id><typeid>24</typeid>") + monitor_head +
                                              "<nv><ui><name>walk value</name></ui><addr>127.0.0.1</addr><port>161</port>"
                                              "<community>public</community><oid>1.3.6.1.2.1.1.3.0</oid>"
                                              "<compmode>math</compmode></nv></monitor>");
  // Judged by a variable whose name was never given: the form's check refuses it.
  kxtest::write_file(c + "monitors/12.x", std::string("<monitor><id>12</id><typeid>202</typeid>") + monitor_head +
                                              "<nv><ui><name>walk process</name></ui><file>/bin/true</file>"
                                              "<checkenv>true</checkenv><retvalue>0</retvalue></nv></monitor>");
  // Stops the test here when the service does not start, since the walk would have no page to
  // open; the output of the run is the message.
  ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);
  // Returns after the walk has ended, so the checks below work on a finished report and on files
  // the walk no longer changes.
  const nlohmann::json seen = kxtest::walk_report(svc_, panels_script, "panels", "");
  // Goes with nearly every check as its message: the last key present tells how far the walk came.
  const std::string all = seen.dump(2);
  // monitor_page() adds a name to this list when the device's page has no link with that text,
  // which usually means the name in a record and the one in the script differ.
  EXPECT_FALSE(seen.contains("missing")) << all;

  // The entry PANELS makes for one panel. `shown` is a boolean taken from the layout, while
  // `expanded` is the text of the aria-expanded attribute, hence "true" as a string; JSON
  // comparison keeps the two types apart. An open panel carries the picture for closing it, and
  // PANELS cuts the path off, so the bare file name is compared.
  const auto panel = [](bool open, const char* title) {
    return nlohmann::json{{"shown", open}, {"expanded", open ? "true" : "false"}, {"title", title},
                          {"picture", open ? "button_collapse.png" : "button_expand.png"}};
  };
  // All the panels of a plain monitor form, compared as a whole: a panel too many or too few fails
  // just as a wrong state does. monitor(true, false) reads as timing open, alerting closed.
  const auto monitor = [&](bool timing, bool alerting) {
    return nlohmann::json{{"monitors/timing", panel(timing, "Timing")}, {"monitors/notify", panel(alerting, "Alerting")}};
  };
  // An account starts with panels expanded but the timing and the alerting closed.
  EXPECT_EQ(seen.value("first", nlohmann::json()), monitor(false, false)) << all;
  // In the order of the script's selectors: name, the enabled check box, testing/up, address and
  // port. testing/up has to be visible although the timing panel is closed at this moment, so that
  // field must stay outside the panel.
  EXPECT_EQ(seen.value("first_visible", nlohmann::json()), nlohmann::json({true, true, true, true, true})) << all;
  // toggle() waits until the title button carries data-kept and returns true only if its value is
  // "true". Without that wait the reload that follows could overtake the storing of the choice.
  EXPECT_EQ(seen.value("kept", false), true) << all;
  // Only the timing was clicked; the alerting must not move with it.
  EXPECT_EQ(seen.value("opened", nlohmann::json()), monitor(true, false)) << all;
  EXPECT_EQ(seen.value("reloaded", nlohmann::json()), monitor(true, false)) << "the choice holds: " << all;
  EXPECT_EQ(seen.value("signed_in_again", nlohmann::json()), monitor(true, false)) << "and is stored: " << all;
  EXPECT_EQ(seen.value("saved", ""), "The changes were saved.") << all;
  // Read from the form opened again after the save, as strings because they are the inputs' value
  // attributes. The 45 was typed by the walk, the rest comes from monitor_head. The parentheses
  // around the object keep the macro from splitting it at the commas inside its braces.
  EXPECT_EQ(seen.value("values", nlohmann::json()),
            (nlohmann::json{{"testing/warn", "45"}, {"testing/down", "62"}, {"notifyfailures", "3"}, {"maxalerts", "7"},
                            {"maxtest", "9"}})) << "a closed panel's values are kept: " << all;
  // The same save seen in the record file, where lost (63) is checked as well, which the walk
  // never reads from the form. No later step saves this monitor again, so the file still holds
  // that result.
  EXPECT_EQ(kxtest::record_paths(c + "monitors/10.x", "notifyfailures maxalerts testing/warn testing/lost"),
            "notifyfailures=3\nmaxalerts=7\ntesting/warn=45\ntesting/lost=63\n");

  // Collapsed closes the timing opened under Expanded; Expanded opens it again, the alerting stays
  // closed by its own choice.
  EXPECT_EQ(seen.value("collapsed", nlohmann::json()), monitor(false, false)) << all;
  // Starts from the two common panels, both closed under Collapsed, and adds the one that this
  // form has besides them.
  nlohmann::json snmp = monitor(false, false);
  snmp["monitors/analysis_custsnmp"] = panel(false, "Analysis of the value");
  EXPECT_EQ(seen.value("collapsed_snmp", nlohmann::json()), snmp) << all;
  // Opened while panels are collapsed, it stays open.
  EXPECT_EQ(seen.value("collapsed_kept", false), true) << all;
  // The walk reloads the form between the click and this snapshot, so the state comes from the
  // kept choice and not from the click alone. The other two entries stay closed in the same
  // object, which shows that opening one panel leaves its neighbours alone.
  snmp["monitors/analysis_custsnmp"] = panel(true, "Analysis of the value");
  EXPECT_EQ(seen.value("collapsed_snmp_opened", nlohmann::json()), snmp) << all;
  EXPECT_EQ(seen.value("expanded", nlohmann::json()), monitor(true, false)) << all;

  // The refused variable's panel opens itself, the message beside each field and the first focused.
  nlohmann::json process = monitor(true, false);
  // The timing is expected open here although the walk clicked it only on the form of "port nine":
  // a choice belongs to the panel's key, such as monitors/timing, and holds for every monitor form
  // that has this panel.
  process["monitors/env"] = panel(false, "Environment");
  EXPECT_EQ(seen.value("process_before", nlohmann::json()), process) << all;
  // The refusal may change this one panel only; timing and alerting are compared again in the
  // state they had before the save.
  process["monitors/env"] = panel(true, "Environment");
  EXPECT_EQ(seen.value("process_refused", nlohmann::json()), process) << all;
  // The address is the same before and after pressing Save, so the refused form did not lead on to
  // another page.
  EXPECT_TRUE(seen.value("process_stayed", false)) << all;
  // Keyed by the name of each field marked invalid. The default is an empty object, so a walk that
  // ended early fails at the size check below.
  const nlohmann::json marked = seen.value("process_marked", nlohmann::json::object());
  // Monitor 12 has checkenv set but stores neither envname nor envvalue, so these two fields and
  // no others are refused. A third mark would mean that the check objects to another value of the
  // record.
  ASSERT_EQ(marked.size(), 2u) << all;
  // Each pair is a field and the beginning of its message. The text quotes the monitor's name from
  // the record above, so renaming "walk process" changes it too; what follows the colon is left
  // open.
  for (const auto& [name, start] : {std::pair{"object/nv/envname", "The environment variable of monitor walk process is empty: "},
                                     std::pair{"object/nv/envvalue", "The expected value of monitor walk process is empty: "}}) {
    SCOPED_TRACE(name);
    // Has to stop the test when the field is absent: `marked` is const, and operator[] on a const
    // JSON object must not be used with a missing key.
    ASSERT_TRUE(marked.contains(name)) << all;
    EXPECT_TRUE(marked[name].value("shown", false)) << all;
    // rfind with position 0 can match only at the start, so the result is 0 when the message
    // begins with `start` and npos otherwise, with no search through the rest of the text.
    EXPECT_EQ(marked[name].value("message", "").rfind(start, 0), 0u) << all;
  }
  // Both fields are empty, and the focus belongs to the first of them.
  EXPECT_EQ(seen.value("process_focus", ""), "object/nv/envname") << all;

  // The add-device page: its advanced options closed for a new account, opened by the keyboard.
  EXPECT_EQ(seen.value("addserver", nlohmann::json()),
            (nlohmann::json{{"addserver/advanced", panel(false, "Advanced options")}})) << all;
  // Taken while the advanced options are closed, so the address field must stand outside that
  // panel.
  EXPECT_TRUE(seen.value("addr_visible", false)) << all;
  // The script sends Enter to the title button and takes the snapshot at once, without a wait. The
  // panel therefore has to open in the page itself, not after an answer from the server.
  EXPECT_EQ(seen.value("addserver_key", nlohmann::json()),
            (nlohmann::json{{"addserver/advanced", panel(true, "Advanced options")}})) << all;

  // Without scripts nothing is hidden and no button stands without its script.
  const nlohmann::json noscript = seen.value("noscript", nlohmann::json::array());
  // Needed because the loop below would pass on an empty list, which is also what a walk that
  // ended early gives.
  EXPECT_GE(noscript.size(), 6u) << all;
  // The page was loaded anew with scripts switched off, so this is the markup as the server sends
  // it. The fields of the alerting matter most: with scripts that panel was closed on this form.
  for (const auto& shown : noscript) EXPECT_EQ(shown, true) << all;
  // The default is -1 because 0 is the expected count; a step that never ran would otherwise pass.
  EXPECT_EQ(seen.value("noscript_buttons", -1), 0) << all;
}

}  // namespace
