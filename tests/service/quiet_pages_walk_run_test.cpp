// The pages an administrator meets only now and then, in headless Chromium against `kxservice
// debug`, by clicking after the sign-in form: the network scan list while it is empty and the
// discovery wizard it leads to (whose Cancel leaves it), the SNMP browser's search that finds
// nothing or is given a text too long, a new SmartGroup named before its first rule, a report
// template renamed before a cell is moved, the credential form, the sessions list, and the
// settings forms of the directory and file property monitors, whose closed settings are choices
// in words. Each page is kept as a screenshot at 1400 and 390 px.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
#include "harness/test_paths.h"
#include "walk_run.h"
#include "web_run_support.h"

namespace {

// Takes one browser session through a fixed run of pages, then checks in C++ what each page
// showed. The Python script writes its findings into one report under short keys, and the test
// reads that report as JSON, so a key renamed on one side must be renamed on the other. The steps
// share one signed-in browser, each starting where the previous one stopped. A helper that misses
// its page returns early and leaves its later keys unwritten, while a miss in the opening pages
// can end the walk before the helpers run. Absent keys then surface as failed expectations.
const std::string browser_script = kx_test::chromium_path() + R"PY(
import sys
import chromium
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

base, profile, shots, user, password = sys.argv[1:6]
w = chromium.Walk(profile, shots)
d, out, until = w.d, w.report, w.until


def text(css):
    e = chromium.first(d, css)
    return e.text if e else None


# What a settings control is, as a person meets it: a list with its entries' words, a check box
# with its label, or a typed field.
CONTROL = """
var named = document.querySelectorAll('[name="' + arguments[0] + '"]'), e = named[named.length - 1];
if (!e) return null;
if (e.tagName === 'SELECT') return {kind: 'list', words: Array.from(e.options).map(function (o) { return o.text; }),
  label: e.closest('label').querySelector('.label').textContent};
var box = e.type === 'hidden' && e.nextElementSibling;
if (box && box.type === 'checkbox') return {kind: 'check', label: e.closest('label').textContent.trim(),
  hint: (e.closest('p').querySelector('.field-hint') || {}).textContent || ''};
return {kind: e.type, value: e.value};
"""


def kind_form(kind, settings):
    if not w.new_monitor_form('files box', kind):
        return
    out['form_' + kind] = {s: d.execute_script(CONTROL, 'object/' + s) for s in settings}
    w.shots_at_widths('quiet_pages_form_' + kind)


def smartgroup():
    """A new SmartGroup: its name typed first, then a rule added, kept and the group saved."""
    if not w.menu_then_link('m-filterlist', "document.getElementById('addfilter')", 'Add SmartGroup',
                            "document.getElementById('sgform')", 'Add SmartGroup'):
        return
    d.find_element(By.ID, 'nv-ui-name').send_keys('Web boxes')
    d.find_element(By.ID, 'addrule').click()
    if not until('the rule editor', 60, "document.getElementById('subform')"):
        return
    out['sg_name_kept'] = d.find_element(By.ID, 'nv-ui-name').get_attribute('value')
    Select(d.find_element(By.ID, 'sub-mode')).select_by_visible_text('add by pattern')
    d.find_element(By.ID, 'sub-regex').send_keys('box')
    d.find_element(By.ID, 'subsave').click()
    if not until('the rule kept', 60, "document.querySelectorAll('#rules tr.rule').length === 1 && !document.getElementById('subform')"):
        return
    out['sg_name_after_rule'] = d.find_element(By.ID, 'nv-ui-name').get_attribute('value')
    w.shots_at_widths('quiet_pages_smartgroup')
    d.find_element(By.ID, 'save').click()
    until('the SmartGroups listed', 60, "document.getElementById('adddeviceform')")
    out['sg_listed'] = [a.text for a in d.find_elements(By.CSS_SELECTOR, '#page a') if a.text == 'Web boxes']


def report_template():
    """A report template renamed, then one of its cells moved up before the save."""
    d.find_element(By.ID, 'm-reports').click()
    edit = [a for a in d.find_elements(By.CSS_SELECTOR, '#page a') if a.text == 'Edit']
    if not edit:
        out.setdefault('missing', []).append('the Edit of a report template')
        return
    edit[0].click()
    if not until('the template editor', 60, "document.getElementById('rtemplate')"):
        return
    name = d.find_element(By.ID, 'name')
    name.clear()
    name.send_keys('Renamed report')
    cells = lambda: [r.text.split('\n')[0] for r in d.find_elements(By.CSS_SELECTOR, '#cells tr.item td.type')]
    out['cells_before'] = cells()
    out['cell_kind_label'] = d.execute_script(
        "var s = document.getElementById('celltype'); return s.labels.length ? s.labels[0].firstChild.textContent : null;")
    # The page before the move is marked, so the wait below sees the page the move answered.
    d.execute_script('window.kxBeforeMove = true;')
    d.find_elements(By.CSS_SELECTOR, '#cells tr.item .up')[-1].click()
    if until('the cell moved', 60, "!window.kxBeforeMove && document.getElementById('rtemplate') &&"
                                   " document.readyState === 'complete'"):
        out['cells_after'] = cells()
        out['template_name_kept'] = d.find_element(By.ID, 'name').get_attribute('value')
        w.shots_at_widths('quiet_pages_report_template')


# The controls of a form a person sees that name nothing: no label around or for them, no title.
UNLABELLED = """
return Array.from(document.querySelectorAll('#' + arguments[0] + ' input, #' + arguments[0] + ' select')).filter(function (e) {
  return e.type !== 'hidden' && e.offsetParent !== null && !(e.labels && e.labels.length) && !e.title &&
    !e.getAttribute('aria-label');
}).map(function (e) { return e.name || e.id; });
"""


def credential_form():
    d.find_element(By.ID, 'm-creds').click()
    if not until('the credentials', 60, "document.getElementById('add')"):
        return
    d.find_element(By.ID, 'add').click()
    if not until('the credential form', 60, "document.getElementById('credform')"):
        return
    out['cred_unlabelled'] = d.execute_script(UNLABELLED, 'credform')
    out['cred_secrets'] = len(d.find_elements(By.CSS_SELECTOR, '#credform input.secret'))
    w.shots_at_widths('quiet_pages_credential')


def sessions():
    """The sessions list, with a second session of the same account open beside this one."""
    other = chromium.start(profile + '-other')
    try:
        chromium.sign_in(other, base, user, password)
    finally:
        other.quit()
    d.find_element(By.ID, 'm-sessions').click()
    if not until('the sessions', 60, "document.getElementById('sessionrows')"):
        return
    out['session_names'] = [c.text for c in d.find_elements(By.CSS_SELECTOR, '#sessionrows tr.session td.name')]
    w.shots_at_widths('quiet_pages_sessions')


def walk():
    chromium.resize(d, 1400, 900)
    w.login(base, user, password)
    if not until('the side menu', 60, "document.getElementById('m-devices')"):
        return
    # The scan list before any discovery: it says what fills it and leads there.
    d.find_element(By.ID, 'm-devices').click()
    if not until('the device manager', 60, "document.querySelector('a#scanlist')"):
        return
    d.find_element(By.CSS_SELECTOR, 'a#scanlist').click()
    if not until('the scan list', 60, "document.querySelector('div#scanlist')"):
        return
    out['scan_rows'] = len(d.find_elements(By.CSS_SELECTOR, '#entries tbody tr'))
    out['scan_empty'] = text('#noentries')
    w.shots_at_widths('quiet_pages_scan_empty')
    go = [a for a in d.find_elements(By.CSS_SELECTOR, '#noentries a') if a.text == 'Discover devices']
    if go:
        go[0].click()
        if until('the discovery wizard', 60, "document.getElementById('p0')"):
            out['wizard_title'] = d.title
            # The ranges the express scan would look at, and the words before them.
            out['ranges'] = len(d.find_elements(By.CSS_SELECTOR, '#ranges li'))
            out['ranges_head'] = d.execute_script(
                "var u = document.getElementById('ranges'), p = u.previousElementSibling;"
                " return p && p.tagName === 'P' ? p.textContent : null;")
            w.shots_at_widths('quiet_pages_discovery')
            # Cancel on the wizard's first page leaves it, for the device manager.
            d.find_element(By.ID, 'cancel').click()
            if until('the page after Cancel', 60, "document.getElementById('m-snmp')"):
                out['after_cancel'] = d.title
    if not until('the side menu after the wizard', 60, "document.getElementById('m-snmp')"):
        return
    # The SNMP browser's search, typed as a person does, for a name no module has.
    d.find_element(By.ID, 'm-snmp').click()
    if not until('the SNMP tree', 60, "document.getElementById('page')"):
        return
    search = [b for b in d.find_elements(By.CSS_SELECTOR, '#page a, #page button, #page input[type=submit]')
              if (b.text or b.get_attribute('value') or '').startswith('Search the modules')]
    if not search:
        out.setdefault('missing', []).append('the search of the SNMP tree')
    else:
        search[0].click()
        if until('the SNMP search', 60, "document.getElementById('item')"):
            d.find_element(By.ID, 'item').send_keys('zzqqxx', Keys.ENTER)
            if until('the search result', 60, "document.getElementById('count')"):
                out['search_count'] = text('#count')
                out['search_none'] = text('#none')
                out['search_found'] = len(d.find_elements(By.CSS_SELECTOR, '#found li'))
                w.shots_at_widths('quiet_pages_snmp_none')
                # A text too long for a pattern: the page says so rather than that nothing matched.
                item = d.find_element(By.ID, 'item')
                item.clear()
                item.send_keys('ifIndex' * 37, Keys.ENTER)
                if until('the refused search', 60, "document.getElementById('item') &&"
                                                   " document.getElementById('item').value.length === 259"):
                    out['search_bad'] = text('#none')
    smartgroup()
    report_template()
    credential_form()
    sessions()
    kind_form('213', ['nv/filter/mode', 'nv/thresholds/exist', 'nv/dir'])
    kind_form('212', ['nv/thresholds/exist', 'nv/file'])


w.run(walk)
)PY";

// gtest builds a new fixture object for each test, so a second test added here would start from a
// web_service_run of its own and see none of the records this one writes.
class QuietPagesWalkRun : public kx_test::daemon_fixture {
 protected:
  // Lives as long as the test object, so its directory and output path stay usable from the first
  // record written to the last message printed.
  kxtest::web_service_run svc_;
};

// One walk feeds all the expectations, because signing in and starting the service once per page
// would cost far more. Most checks are EXPECT, so a single run reports each page that is off;
// ASSERT stands where the lines after it could not work without the value.
TEST_F(QuietPagesWalkRun, EmptyListsSayWhatToDoAndClosedSettingsAreChoices) {
  // Comes before any record is written or the service is started, so a machine without a browser
  // skips the test at no cost.
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  // Ends in a slash, so a record's relative path is appended directly, as in "groups/4.x" below.
  const std::string c = svc_.inst.dir + "/config/";
  // The records go to disk before svc_.start(), so the service finds them when it comes up.
  kxtest::write_walk_admin(c);
  // The script's kind_form looks for this device by the words "files box" when it opens the two
  // monitor forms, so the name here and the one in the script have to change together.
  kxtest::write_file(c + "groups/4.x", "<device><id>4</id><typeid>3899973</typeid><nv><ui><name>files box</name></ui>"
                                       "<addr>127.0.0.1</addr></nv><parentid>1</parentid></device>");
  // The shipped MIB database, which the SNMP browser shows.
  std::filesystem::copy_file(kx_test::binary_path("install/internal/mib_base.bxml"),
                             svc_.inst.dir + "/internal/mib_base.bxml");
  // The walk needs a service that answers; without one each later check would fail for the same
  // reason, so the test ends here and prints the service's output.
  ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);
  // The whole browser walk happens inside this call. What follows only compares values already
  // collected, so the order of the expectations below does not affect the pages.
  const nlohmann::json seen = kxtest::walk_report(svc_, browser_script, "quiet", "");
  // The complete report goes with each failure, since a wrong value is often explained by an
  // earlier key that is absent.
  const std::string all = seen.dump(2);
  // A text the walk read; "(none)" where the page had no such element.
  const auto said = [&](const char* what) {
    // Presence is tested first because operator[] on a const JSON object must not be given an
    // absent key. The string test covers the script's text(), which reports a missing element as
    // None and so arrives as null: a page without #none gives "(none)" here, not an exception.
    return seen.contains(what) && seen[what].is_string() ? seen[what].get<std::string>() : std::string("(none)");
  };
  // The script adds to this list when a link it has to click is not on the page, such as the Edit
  // of a report template. It is checked first because the keys that depended on that click will be
  // absent too.
  EXPECT_FALSE(seen.contains("missing")) << all;

  // The default of -1 keeps two cases apart: 0 means the page was reached and its table had no
  // rows, -1 that the walk never got there.
  EXPECT_EQ(seen.value("scan_rows", -1), 0) << all;
  // The sentence contains the link the script clicks next, found by its exact text "Discover
  // devices". If that text changes, the click is skipped without an entry in "missing", and the
  // wizard's keys are simply absent.
  EXPECT_EQ(said("scan_empty"), "No addresses to scan yet. Discover devices to fill the list; Start then "
                                          "scans them for monitors.")
      << all;
  // The title is read once the element p0 exists, so it belongs to the wizard's first page and not
  // to the scan list the click came from.
  EXPECT_EQ(said("wizard_title"), "Discover Device Wizard") << all;
  // Listed ranges are introduced; a machine without a network of its own lists none.
  EXPECT_EQ(said("after_cancel"), "Device Manager") << all;
  // The count depends on the networks of the machine running the test, so no fixed number is
  // expected. The default of 0 also passes over this check when the wizard was never reached,
  // which the title check above already reports.
  if (seen.value("ranges", 0) > 0) {
    // The script reports the element directly before the list, and only if it is a paragraph;
    // anything else between the two gives null and so "(none)".
    EXPECT_EQ(said("ranges_head"), "The express scan looks at these addresses:") << all;
  }

  // The count line and the list are checked separately, so a page that says 0 but still shows
  // entries fails on the next line.
  EXPECT_EQ(said("search_count"), "Found: 0") << all;
  EXPECT_EQ(seen.value("search_found", -1), 0) << all;
  // The message repeats the typed text, so this string follows the script's search word, which
  // must be one that no object name in the copied MIB database contains.
  EXPECT_EQ(said("search_none"), "No object name matches \"zzqqxx\". The text is a pattern, found anywhere "
                                           "in a name without regard to case.")
      << all;

  // The script types "ifIndex" 37 times: 7 * 37 = 259 characters, just past the limit of 255. With
  // 36 repeats it would be 252 and count as an ordinary search.
  EXPECT_EQ(said("search_bad"), "The search text is longer than 255 characters, the most a pattern may hold, so "
                                "nothing was searched.")
      << all;

  // A SmartGroup's name typed before its first rule is still there once the rule is kept and saved.
  EXPECT_EQ(said("sg_name_kept"), "Web boxes") << all;
  // Read after the rule editor has closed and the rule table has exactly one row, so it shows the
  // name as it stands after the rule was kept and before the group is saved.
  EXPECT_EQ(said("sg_name_after_rule"), "Web boxes") << all;
  // The script keeps only links whose whole text is the new name, so other groups do not count. A
  // size of 1 means the group was saved once: 0 would be a lost save, 2 a doubled one.
  EXPECT_EQ(seen.value("sg_listed", nlohmann::json::array()).size(), 1u) << all;

  // A report template renamed before a cell is moved keeps the new name; the cell moved up.
  EXPECT_EQ(said("template_name_kept"), "Renamed report") << all;
  // The order as it was before the move, taken as a mutable copy because the expected result is
  // built from it in place.
  std::vector<std::string> cells = seen.value("cells_before", std::vector<std::string>{});
  // Must stop the test: with fewer than two cells the unsigned size() - 2 below would wrap around
  // and index far outside the vector.
  ASSERT_GE(cells.size(), 2u) << all;
  // The script clicks the last "up" button on the page, so only the final two cells trade places:
  // A, B, C becomes A, C, B.
  std::swap(cells[cells.size() - 1], cells[cells.size() - 2]);
  // The whole sequence is compared, so a move that also disturbed, dropped or repeated another
  // cell fails as well.
  EXPECT_EQ(seen.value("cells_after", std::vector<std::string>{}), cells) << all;
  // The trailing space belongs to the expected value: the script takes the raw textContent of the
  // label's first child, which is not trimmed.
  EXPECT_EQ(said("cell_kind_label"), "Kind of the new cell ") << all;

  // Every control of the credential form says what it is, the stored-secret choices too (the
  // secrets are offered, as the browser runs on this machine).
  EXPECT_GT(seen.value("cred_secrets", 0), 0) << all;
  // The default is null, not an empty array, so a form that was never reached fails instead of
  // passing as fully labelled. The script looks at visible inputs and selects and accepts a label,
  // a title or an aria-label.
  EXPECT_EQ(seen.value("cred_unlabelled", nlohmann::json()), nlohmann::json::array()) << all;

  // Of two sessions of the account, the page's own is the one marked.
  const std::vector<std::string> names = seen.value("session_names", std::vector<std::string>{});
  // The second session comes from another browser profile, which is closed without signing out, so
  // it is still listed when this page is read.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Ida (this session)"), 1) << all;
  // std::count compares whole strings, so the marked entry is not counted again as a plain "Ida".
  EXPECT_EQ(std::count(names.begin(), names.end(), "Ida"), 1) << all;

  // A directory's files are chosen among the four filters its probe knows; whether it must exist
  // is a switch (its default "-1" reads as unticked: it must not).
  const nlohmann::json dir = seen.value("form_213", nlohmann::json());
  // A form that could not be opened leaves null here, and indexing a const null by key throws, so
  // the test ends before the lookups.
  ASSERT_TRUE(dir.is_object()) << all;
  // The comparison covers the whole object, and the words form an array, so their order counts
  // too, with "(not set)" first.
  const nlohmann::json filter = {{"kind", "list"}, {"label", "Files counted"},
                                 {"words", {"(not set)", "every file", "names matching the pattern",
                                            "names ending in the filter text", "names beginning with the filter text"}}};
  // The script reports "check" when the last element carrying the setting's name is a hidden input
  // with a check box right after it. A check box carrying the name itself would come back as kind
  // "checkbox" and fail.
  const nlohmann::json exists = {{"kind", "check"}, {"label", "The folder must exist"},
                                 {"hint", "Unticked, it must not exist."}};
  // The script writes a key for each setting it was asked about, with null for a control not on
  // the page, so this lookup finds its key even when the control is gone.
  EXPECT_EQ(dir["nv/filter/mode"], filter) << all;
  EXPECT_EQ(dir["nv/thresholds/exist"], exists) << all;
  // Only the kind is compared; the text the field starts with is in the report but not checked.
  EXPECT_EQ(dir["nv/dir"].value("kind", ""), "text") << all;
  // A file's existence requirement is one of two, or none.
  const nlohmann::json file = seen.value("form_212", nlohmann::json());
  ASSERT_TRUE(file.is_object()) << all;
  // This is the same setting path as in the directory form, yet here it is a list and there a
  // check box, so the control follows the monitor kind and not the path alone.
  const nlohmann::json requirement = {{"kind", "list"}, {"label", "Existence expected"},
                                      {"words", {"(not set)", "the file must exist", "the file must not exist"}}};
  EXPECT_EQ(file["nv/thresholds/exist"], requirement) << all;
  EXPECT_EQ(file["nv/file"].value("kind", ""), "text") << all;
}

}  // namespace
