// The custom tags of a monitor and of a device reached from their own forms in headless Chromium
// against `kxservice debug`, by clicking after the sign-in form: each form lists the record's tags
// and opens the tags editor in its frame, where a tag is added and the list is saved; the whole
// window then goes to the Device Manager, the record's file holds the tag (read by the independent
// reader), and the form opened again lists it. The forms of the other records with tags (group,
// alert action, maintenance schedule, report, account, server settings) offer the same editor of
// their own record, which answers inside its frame. The mass edit's Find box, beside them, keeps
// what was typed after the search. A change a form kept without saving it (a schedule's refused
// save) is still on the form after its tags editor saved a tag, and when the form is opened again
// and saved while the editor's list is still open in its frame.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
#include "harness/test_paths.h"
#include "record_read.h"
#include "walk_run.h"
#include "web_run_support.h"

namespace {

// Runs browser scripts against a started service and compares what the pages showed with what the
// record files hold. A test writes its records, starts the service and hands one Python script to
// walk_report, which returns as JSON what the script put in its out dictionary. The keys in the
// script and in the checks must stay the same. A walk that stops at a failed wait leaves its later
// keys out, so the defaults in the checks are values that fail. The two schedule scripts share a
// head that leaves a form refused, with its typed name still unsaved.
const std::string browser_script = kx_test::chromium_path() + R"PY(
import json
import sys
import chromium
from selenium.webdriver.common.by import By

base, profile, shots, user, password, forms = sys.argv[1:7]
forms = json.loads(forms)
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot

SHOWN = ("return Array.from(document.querySelectorAll('#tagsnow tr.tag')).map(function (tr) {"
         " return [tr.querySelector('.name').textContent, tr.querySelector('.value').textContent]; });")


def sid():
    return d.current_url.split('sid=')[1].split('&')[0]


def shots(name):
    for width, height in ((1400, 900), (390, 844)):
        d.set_window_size(width, height)
        d.execute_script("var s = document.getElementById('tagsection'); if (s) s.scrollIntoView();")
        shot('%s_%d' % (name, width))
    d.set_window_size(1400, 900)


def open_editor(what):
    """The form's tags section: the editor opened in its frame; the frame entered."""
    if not until(what + ' tags section', 60, "document.getElementById('tagsopen')"):
        return False
    b = d.find_element(By.ID, 'tagsopen')
    d.execute_script("arguments[0].scrollIntoView({block: 'center'});", b)
    b.click()
    if not until(what + ' editor', 60, "(function () { var f = document.getElementById('tagsframe');"
                 " return f && !f.hidden && f.contentDocument && f.contentDocument.getElementById('tagrows')"
                 " && f.offsetHeight > 60; })()"):
        return False
    d.switch_to.frame(d.find_element(By.ID, 'tagsframe'))
    return True


def add_tag(what, name, value):
    """In the frame: a new tag typed and added; the frame's list shows it; the list saved."""
    d.find_element(By.ID, 'add').click()
    if not until(what + ' new tag form', 60, "document.getElementById('tagname')"):
        return False
    d.find_element(By.ID, 'tagname').send_keys(name)
    d.find_element(By.ID, 'tagvalue').send_keys(value)
    d.find_element(By.ID, 'save').click()
    if not until(what + ' list with the tag', 60, "document.querySelector('#tagrows tr.tag')"):
        return False
    out[what + '_frame'] = [[e.find_element(By.CSS_SELECTOR, '.name').text, e.find_element(By.CSS_SELECTOR, '.value').text]
                            for e in d.find_elements(By.CSS_SELECTOR, '#tagrows tr.tag')]
    # Inside a page of the shell, no shell of its own.
    out[what + '_frame_menu'] = len(d.find_elements(By.ID, 'm-devices'))
    d.switch_to.default_content()
    shots('tags_section_' + what + '_editor')
    d.switch_to.frame(d.find_element(By.ID, 'tagsframe'))
    d.find_element(By.ID, 'save').click()
    d.switch_to.default_content()
    return until(what + ' return page', 60, "document.getElementById('devicemanager') && document.getElementById('m-devices')")


def walk():
    d.set_window_size(1400, 900)
    w.login(base, user, password)
    if not until('the side menu', 60, "document.getElementById('m-devices')"):
        return
    s = sid()
    for what, query in (('monitor', 'area=monitors&action=edit&id=10'), ('device', 'area=groups&action=edit&id=2')):
        d.get(base + '/cfg/cgi?sid=' + s + '&' + query)
        if not until('the ' + what + ' form', 60, "document.getElementById('tagsection')"):
            return
        out[what + '_before'] = d.execute_script(SHOWN)
        shots('tags_section_' + what)
        if not open_editor(what) or not add_tag(what, 'owner', 'ops ' + what):
            return
        d.get(base + '/cfg/cgi?sid=' + s + '&' + query)
        if not until('the ' + what + ' form again', 60, "document.getElementById('tagsnow')"):
            return
        out[what + '_after'] = d.execute_script(SHOWN)
    # The other forms with tags: each one's editor opens on its own record.
    out['others'] = {}
    for what, query in forms:
        d.get(base + '/cfg/cgi?sid=' + s + '&' + query)
        if open_editor(what):
            out['others'][what] = d.execute_script(
                "return document.getElementById('tagsedit').getAttribute('data-area') + ' ' +"
                " document.getElementById('tagsedit').getAttribute('data-id');")
            d.switch_to.default_content()
            shots('tags_section_' + what)
    # The mass edit, reached from the Device Manager, beside the tag pages: its Find box keeps the
    # search made.
    d.get(base + '/cfg/cgi?sid=' + s + '&area=devices&action=manage')
    if until('the mass edit link', 60, "document.getElementById('massedit')"):
        d.find_element(By.ID, 'massedit').click()
        if until('the mass edit filter', 60, "document.getElementById('qfkey')"):
            d.find_element(By.ID, 'qfkey').send_keys('port')
            d.find_element(By.ID, 'find').click()
            if until('the monitors found', 60, "document.querySelector('tr.massrow')"):
                out['massedit_find'] = [d.find_element(By.ID, 'qfkey').get_attribute('value'),
                                        d.find_element(By.ID, 'by').get_attribute('value'),
                                        d.find_element(By.ID, 'searchname').text]
                for width, height in ((1400, 900), (390, 844)):
                    d.set_window_size(width, height)
                    shot('massedit_find_%d' % width)


w.run(walk)
)PY";

// The head of the schedule walks: a maintenance schedule's form given a name and no length, saved
// and refused; walk() goes on from there with the session id and the form's address.
const std::string schedule_walk_head = kx_test::chromium_path() + R"PY(
import sys
import chromium
from selenium.webdriver.common.by import By

base, profile, shots, user, password = sys.argv[1:6]
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot

SHOWN = ("return Array.from(document.querySelectorAll('#tagsnow tr.tag')).map(function (tr) {"
         " return [tr.querySelector('.name').textContent, tr.querySelector('.value').textContent]; });")
LIST = "document.getElementById('editinternal') && document.getElementById('m-devices')"
EDITOR = ("(function () { var f = document.getElementById('tagsframe');"
          " return f && !f.hidden && f.contentDocument && f.contentDocument.getElementById('tagrows'); })()")


def open_editor(what):
    b = d.find_element(By.ID, 'tagsopen')
    d.execute_script("arguments[0].scrollIntoView({block: 'center'});", b)
    b.click()
    return until(what, 60, EDITOR)


def refused_schedule():
    d.set_window_size(1400, 900)
    w.login(base, user, password)
    if not until('the side menu', 60, "document.getElementById('m-devices')"):
        return None
    s = d.current_url.split('sid=')[1].split('&')[0]
    form = base + '/cfg/cgi?sid=' + s + '&area=maints&action=edit&id=4100'
    d.get(form)
    if not until('the schedule form', 60, "document.getElementById('tagsopen')"):
        return None
    name = d.find_element(By.ID, 'nv-ui-name')
    name.clear()
    name.send_keys('nightly patch')
    d.find_element(By.ID, 'duration-hours').clear()
    d.find_element(By.ID, 'save').click()
    if not until('the form saying why', 60, "document.getElementById('formerror')"):
        return None
    return s, form
)PY";

// A maintenance schedule's form refuses a window without a length and keeps what was typed (a name
// too); the tags editor opened from it then adds a tag and its list is saved; the form opened again
// still holds the typed name beside the new tag, and once given a length its save stores both.
const std::string staged_script = schedule_walk_head + R"PY(

def walk():
    started = refused_schedule()
    if not started:
        return
    s, form = started
    out['refused'] = d.find_element(By.ID, 'formerror').text
    out['typed'] = d.find_element(By.ID, 'nv-ui-name').get_attribute('value')
    shot('tags_staged_refused')
    if not open_editor('the editor'):
        return
    d.switch_to.frame(d.find_element(By.ID, 'tagsframe'))
    d.find_element(By.ID, 'add').click()
    if not until('the new tag form', 60, "document.getElementById('tagname')"):
        return
    d.find_element(By.ID, 'tagname').send_keys('owner')
    d.find_element(By.ID, 'tagvalue').send_keys('ops')
    d.find_element(By.ID, 'save').click()
    if not until('the list with the tag', 60, "document.querySelector('#tagrows tr.tag')"):
        return
    d.find_element(By.ID, 'save').click()
    d.switch_to.default_content()
    if not until('the schedule list', 60, LIST):
        return
    d.get(form)
    if not until('the schedule form again', 60, "document.getElementById('tagsnow')"):
        return
    out['name_after'] = d.find_element(By.ID, 'nv-ui-name').get_attribute('value')
    out['tags_after'] = d.execute_script(SHOWN)
    shot('tags_staged_kept')
    d.find_element(By.ID, 'duration-hours').send_keys('1')
    d.find_element(By.ID, 'save').click()
    out['saved'] = bool(until('the schedule list after the save', 60, LIST))


w.run(walk)
)PY";

// A schedule's form keeps a typed name from a refused save; its tags editor is opened and its list
// left open in the frame; the form is opened again from the schedule list meanwhile: it still holds
// the typed name, and its Save, pressed while the editor's list is open again, stores it.
const std::string open_list_script = schedule_walk_head + R"PY(

def walk():
    started = refused_schedule()
    if not started:
        return
    s, form = started
    if not open_editor('the editor'):
        return
    shot('tags_open_list')
    # The schedule list, then the schedule's form again, with the editor's list still open.
    d.get(base + '/cfg/cgi?sid=' + s + '&area=maints&action=list')
    if not until('the schedule list', 60, LIST):
        return
    d.get(form)
    if not until('the schedule form again', 60, "document.getElementById('tagsopen')"):
        return
    out['name_again'] = d.find_element(By.ID, 'nv-ui-name').get_attribute('value')
    if not open_editor('the editor again'):
        return
    d.find_element(By.ID, 'duration-hours').send_keys('1')
    shot('tags_open_list_save')
    d.find_element(By.ID, 'save').click()
    out['saved'] = bool(until('the schedule list after the save', 60, LIST))


w.run(walk)
)PY";

// GoogleTest builds a new fixture object for each test, so svc_ is constructed anew each time.
// That lets the three tests write different contents for schedule 4100.
class TagsSectionWalkRun : public kx_test::daemon_fixture {
 protected:
  // inst.dir can be used before start(), and the tests rely on that to put their records in place
  // first. When start() fails, the file named by out supplies the failure message.
  kxtest::web_service_run svc_;
};

// The walk takes the monitor and then the device through the same steps: read the tags on the
// form, open the editor, add a tag, save the list, load the form again. A failed wait in this part
// ends the walk, so the later keys are missing too. In the loop over the other forms, an editor
// that does not open is skipped and the next form is still tried.
TEST_F(TagsSectionWalkRun, AMonitorsAndADevicesFormsAddATagThroughTheirTagsSection) {
  // GTEST_SKIP leaves the test body at once, so without a browser no record is written and no
  // service is started.
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  // The slash at the end is needed because the record paths are made by plain concatenation, such
  // as c + "groups/3.x". The same prefix is used after the walk to read the files back.
  const std::string c = svc_.inst.dir + "/config/";
  kxtest::write_walk_admin(c);
  // The links are written from both ends: group 3 lists device 2 and device 2 names 3 as its
  // parent, and likewise device 2 with monitor 10. An id changed here has to change in the file
  // name, in both records and in the script's addresses. Groups and devices share the groups
  // folder, so the device's form is opened with area=groups as well.
  kxtest::write_file(c + "groups/3.x", "<group><id>3</id><typeid>3899997</typeid><nv><ui><name>Racks</name></ui></nv>"
                                       "<parentid>1</parentid><col><u0>2</u0></col></group>");
  // The device starts with one tag and monitor 10 with none, so the walk covers both adding to an
  // empty list and adding after an existing tag. The later checks expect site to stay in front of
  // owner.
  kxtest::write_file(c + "groups/2.x", "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>rack host</name></ui>"
                                       "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>10</u0></col>"
                                       "<tags><tag><name>site</name><value>north</value></tag></tags></device>");
  // Disabled: the forms show it without a probe running.
  kxtest::write_file(c + "monitors/10.x",
                     "<monitor><id>10</id><typeid>31</typeid><enabled>false</enabled><testing><up>60</up><warn>60</warn>"
                     "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5</maxalerts>"
                     "<maxtest>5</maxtest><nv><ui><name>port nine</name></ui><addr>127.0.0.1</addr><port>9</port></nv>"
                     "<parentid>2</parentid></monitor>");
  // This walk opens the schedule's form and its tags editor without saving either, so the record
  // has to load but none of its values is checked. The two tests below write their own 4100 and do
  // save it.
  kxtest::write_file(c + "maints/4100.x",
                     "<maint><id>4100</id><typeid>3899987</typeid><nv><ui><name>nightly</name></ui><actiontype>wait"
                     "</actiontype></nv><type>daily</type><activefrom>1700000000</activefrom><until><type>never</type>"
                     "</until><start><hours>2</hours></start><duration><hours>1</hours></duration><daily><recurrence>1"
                     "</recurrence></daily><listing><u0>10</u0></listing></maint>");
  // Profile 700 lists alert 701, which names 700 as its parent. The walk opens alert 701; the
  // profile is there as its parent.
  kxtest::write_file(c + "alerts/700.x", "<profile><id>700</id><typeid>3899990</typeid><nv><ui><name>Ops</name>"
                                        "<enabled>true</enabled></ui></nv><col><u0>701</u0></col></profile>");
  kxtest::write_file(c + "alerts/701.x", "<alert><id>701</id><typeid>1000006</typeid><parentid>700</parentid><nv><ui>"
                                        "<name>Log</name></ui><file>alerts.kx_log</file></nv></alert>");
  // This 700 lives in the rtemplates folder and is a different record from profile 700 in alerts.
  // Report 821 refers to this one through its rtemplate element.
  kxtest::write_file(c + "rtemplates/700.x", "<rtemplate><id>700</id><typeid>3899977</typeid><nv><ui><name>Week</name>"
                                            "</ui></nv></rtemplate>");
  kxtest::write_file(c + "reports/821.x", "<report><id>821</id><typeid>3899992</typeid><subtype>disk</subtype><rtemplate>"
                                         "700</rtemplate><nv><ui><name>Disk</name></ui></nv><dir>out</dir><filename>"
                                         "week.htm</filename></report>");
  // An ASSERT, since a browser walk against a service that did not start would just run through
  // its waits. The records are all written before this line, so they are in place as the service
  // comes up.
  ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);

  // The other forms: the account, the group, the server settings, and the records the store has.
  const nlohmann::json forms = nlohmann::json::array({{"user", "area=users&action=edit&id=6005"},
                                                      {"group", "area=groups&action=edit&id=3"},
                                                      {"site", "area=site&action=edit"},
                                                      {"maint", "area=maints&action=edit&id=4100"},
                                                      {"action", "area=alerts&action=edit&id=701"},
                                                      {"report", "area=reports&action=edit&id=821"}});
  // The single quotes make the JSON one shell word, so its double quotes and the & characters of
  // the queries reach json.loads whole. A query with an apostrophe in it would end the word early.
  // The script takes this as its sixth argument and unpacks each inner pair as a form name and a
  // query.
  const nlohmann::json seen = kxtest::walk_report(svc_, browser_script, "walk", "'" + forms.dump() + "'");
  // The whole report goes into the failure messages, since the last key present shows how far the
  // walk came.
  const std::string all = seen.dump(2);

  using rows = std::vector<std::vector<std::string>>;
  // The expected list is empty, so the default has to be something else. With an empty default, a
  // walk that never reached the monitor's form would pass here. The checks for filled lists can
  // use an empty default.
  EXPECT_EQ(seen.value("monitor_before", rows{{"?"}}), rows{}) << all;
  EXPECT_EQ(seen.value("device_before", rows{}), (rows{{"site", "north"}})) << all;
  // The frame's rows are read after the new tag's own Save and before the list's Save. These two
  // checks therefore cover the list as edited, and the ones on monitor_after and device_after
  // cover what was kept.
  EXPECT_EQ(seen.value("monitor_frame", rows{}), (rows{{"owner", "ops monitor"}})) << all;
  EXPECT_EQ(seen.value("device_frame", rows{}), (rows{{"site", "north"}, {"owner", "ops device"}})) << all;
  // The default is -1 because 0 is the expected count; a missing key must not look like a frame
  // without a menu. The script counts elements with the id m-devices, the same id it waits for to
  // know that a full page has loaded.
  EXPECT_EQ(seen.value("monitor_frame_menu", -1), 0) << "the editor is a fragment, not a page of the shell\n" << all;
  // The form was loaded again by its address after the list was saved, so these rows come from a
  // new request and not from the page that held the editor.
  EXPECT_EQ(seen.value("monitor_after", rows{}), (rows{{"owner", "ops monitor"}})) << all;
  EXPECT_EQ(seen.value("device_after", rows{}), (rows{{"site", "north"}, {"owner", "ops device"}})) << all;
  // A Python expression evaluated with r as the record's root element. It joins the tags in file
  // order, so the device gives "site=north owner=ops device". A tag without a name or value child
  // makes findtext return None, and the expression then raises an error instead of yielding a
  // shorter text.
  const std::string names = "\" \".join(t.findtext(\"name\") + \"=\" + t.findtext(\"value\") for t in r.iter(\"tag\"))";
  // Looks at the file itself, because a form could list a tag that was never written to disk.
  EXPECT_EQ(kxtest::record_xml_eval(c + "monitors/10.x", names), "owner=ops monitor");
  EXPECT_EQ(kxtest::record_xml_eval(c + "groups/2.x", names), "site=north owner=ops device");

  // With an empty object as the default, a report without this key makes each lookup below fail
  // with its own message.
  const nlohmann::json others = seen.value("others", nlohmann::json::object());
  // The text is the data-area and data-id of the editor inside the frame, joined by a space.
  // Comparing both shows that the editor belongs to the record whose form was opened, and not
  // merely that some editor appeared.
  EXPECT_EQ(others.value("user", ""), "users 6005") << all;
  EXPECT_EQ(others.value("group", ""), "groups 3") << all;
  // The site query carries no id, so 5100 is a number the page itself supplies.
  EXPECT_EQ(others.value("site", ""), "site 5100") << all;
  EXPECT_EQ(others.value("maint", ""), "maints 4100") << all;
  EXPECT_EQ(others.value("action", ""), "alerts 701") << all;
  EXPECT_EQ(others.value("report", ""), "reports 821") << all;
  // The three values are the Find box, the field searched by, and the heading of the results. The
  // walk types only "port"; "name" is what the page had selected. The key is set once a result row
  // has appeared, and monitor 10, named "port nine", is the record here whose name holds the typed
  // word.
  EXPECT_EQ(seen.value("massedit_find", std::vector<std::string>{}),
            (std::vector<std::string>{"port", "name", "Search Results: Monitors, name[port]"}))
      << all;
}

// The order of steps is the point of this test: a refused save, then a tag saved through the
// editor, then the form loaded again, then a save that is accepted. The typed name is entered
// once, before the refusal, and must still be there at the end.
TEST_F(TagsSectionWalkRun, AChangeTheFormKeptUnsavedOutlivesTheTagsEditor) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::string c = svc_.inst.dir + "/config/";
  kxtest::write_walk_admin(c);
  // The stored values differ from those expected later: the name is "nightly" and not "nightly
  // patch", the length is 3 hours and not 1, and there is no tag. A final save that changed
  // nothing would fail all three file checks.
  kxtest::write_file(c + "maints/4100.x",
                     "<maint><id>4100</id><typeid>3899987</typeid><nv><ui><name>nightly</name></ui><actiontype>wait"
                     "</actiontype></nv><type>daily</type><activefrom>1700000000</activefrom><until><type>never</type>"
                     "</until><start><hours>2</hours></start><duration><hours>3</hours></duration><daily><recurrence>1"
                     "</recurrence></daily></maint>");
  ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);
  // The last argument is empty because the schedule scripts read five arguments and take no list
  // of forms.
  const nlohmann::json seen = kxtest::walk_report(svc_, staged_script, "walk", "");
  const std::string all = seen.dump(2);
  using rows = std::vector<std::vector<std::string>>;
  // The script clears the hours field alone. That is enough for a window without length, because
  // the record gives no minutes. The comparison is with the exact sentence on the page, so a
  // change of wording there has to be made here too.
  EXPECT_EQ(seen.value("refused", ""), "Not saved. Lasts: no hours or minutes are given, so the window has no length.")
      << all;
  // Read from the page that shows the refusal, while the file still says "nightly".
  EXPECT_EQ(seen.value("typed", ""), "nightly patch") << all;
  // Read after the editor saved its tag and the form was loaded by its address, so the name cannot
  // be a leftover in the browser's page.
  EXPECT_EQ(seen.value("name_after", ""), "nightly patch") << "the form's unsaved change is kept\n" << all;
  EXPECT_EQ(seen.value("tags_after", rows{}), (rows{{"owner", "ops"}})) << all;
  // The script turns the result of its last wait into a bool. A schedule list that does not appear
  // within that wait gives false, and a walk that stopped earlier gives the default, false as
  // well.
  EXPECT_TRUE(seen.value("saved", false)) << all;
  const std::string file = c + "maints/4100.x";
  EXPECT_EQ(kxtest::record_xml_eval(file, "r.findtext(\"nv/ui/name\")"), "nightly patch");
  // The script types 1 without clearing the field, so the result is "1" only if the form opened
  // again still had the hours empty. Had it gone back to the record's 3, the typed digit would
  // have been added to it.
  EXPECT_EQ(kxtest::record_xml_eval(file, "r.findtext(\"duration/hours\")"), "1");
  // The form's save comes after the editor's, so this also shows that the form did not write back
  // a list of tags from before the editor was used.
  EXPECT_EQ(kxtest::record_xml_eval(file, "\" \".join(t.findtext(\"name\") + \"=\" + t.findtext(\"value\") for t in r.iter(\"tag\"))"),
            "owner=ops");
}

// Here the editor's list is neither saved nor cancelled: the browser leaves the page, goes to the
// schedule list and loads the form again. The script then opens the editor a second time and stays
// outside the frame, so the Save it clicks is the form's and not the editor's button with the same
// id.
TEST_F(TagsSectionWalkRun, TheFormOpenedAndSavedWhileTheEditorsListIsOpenKeepsWhatItStaged) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::string c = svc_.inst.dir + "/config/";
  kxtest::write_walk_admin(c);
  // The record has a tag from the start because this walk adds none. The tag gives the last check
  // something that the form's save could lose.
  kxtest::write_file(c + "maints/4100.x",
                     "<maint><id>4100</id><typeid>3899987</typeid><nv><ui><name>nightly</name></ui><actiontype>wait"
                     "</actiontype></nv><type>daily</type><activefrom>1700000000</activefrom><until><type>never</type>"
                     "</until><start><hours>2</hours></start><duration><hours>3</hours></duration><daily><recurrence>1"
                     "</recurrence></daily><tags><tag><name>site</name><value>north</value></tag></tags></maint>");
  ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);
  const nlohmann::json seen = kxtest::walk_report(svc_, open_list_script, "walk", "");
  const std::string all = seen.dump(2);
  // Read before the editor is opened the second time, so it shows what the form holds on loading.
  // The name was typed once, ahead of the refused save.
  EXPECT_EQ(seen.value("name_again", ""), "nightly patch") << "the form goes on from its staged copy\n" << all;
  EXPECT_TRUE(seen.value("saved", false)) << all;
  const std::string file = c + "maints/4100.x";
  EXPECT_EQ(kxtest::record_xml_eval(file, "r.findtext(\"nv/ui/name\")"), "nightly patch");
  // As in the test above, the typed 1 gives "1" only when the hours field was still empty from the
  // refused save.
  EXPECT_EQ(kxtest::record_xml_eval(file, "r.findtext(\"duration/hours\")"), "1");
  // The tag must come through unchanged, although its list was open in the editor when the form
  // was saved.
  EXPECT_EQ(kxtest::record_xml_eval(file, "\" \".join(t.findtext(\"name\") + \"=\" + t.findtext(\"value\") for t in r.iter(\"tag\"))"),
            "site=north");
}

}  // namespace
