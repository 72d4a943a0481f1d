// The lists whose commands act on ticked rows (alerts, maintenance, report publishing, logs) in
// headless Chromium against `kxservice debug`: a command pressed with no row ticked stays on the
// page and says to tick the rows first (or that the list has none), instead of reloading the list
// as if something had been done; with a row ticked the command goes to the server.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
#include "harness/test_paths.h"
#include "walk_run.h"
#include "web_run_support.h"

namespace {

const std::string browser_script = kx_test::chromium_path() + R"PY(
import sys
import chromium
from selenium.webdriver.common.by import By

base, profile, shots, user, password = sys.argv[1:6]
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot


def walk():
    d.set_window_size(1400, 900)
    w.login(base, user, password)
    if not until('the side menu', 60, "document.getElementById('m-alerts')"):
        return
    for menu in ('m-alerts', 'm-maints', 'm-publishers', 'm-logs'):
        d.find_element(By.ID, menu).click()
        if not until(menu, 60, "document.querySelector('form button[data-ticked]')"):
            return
        seen = out.setdefault(menu, {})
        for verb in [b.get_attribute('data-ticked') for b in d.find_elements(By.CSS_SELECTOR, 'button[data-ticked]')]:
            d.execute_script('window.kxStay = true;')
            d.find_element(By.CSS_SELECTOR, 'button[data-ticked="%s"]' % verb).click()
            until(menu + ' ' + verb, 30, "document.querySelector('p.ticknote')")
            seen[verb] = d.execute_script(
                "var n = document.querySelector('p.ticknote'); return [window.kxStay === true, n ? n.textContent : null];")
        shot('tick_first_%s_1400' % menu[2:])
    # With a file ticked, Roll goes to the server.
    boxes = d.find_elements(By.CSS_SELECTOR, 'form#logs tbody input[type=checkbox]')
    out['logs_rows'] = len(boxes)
    if boxes:
        boxes[0].click()
        d.execute_script('window.kxStay = true;')
        d.find_element(By.CSS_SELECTOR, 'button[data-ticked="roll"]').click()
        out['ticked_left'] = until('the logs after a roll', 60,
                                   "window.kxStay !== true && document.readyState === 'complete' && document.getElementById('logs')")


w.run(walk)
)PY";

// The record lists of an empty store: what each says and every command it offers.
const std::string empty_script = kx_test::chromium_path() + R"PY(
import sys
import chromium
from selenium.webdriver.common.by import By

base, profile, shots, user, password = sys.argv[1:6]
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot

OFFERED = """return [].map.call(document.querySelectorAll('#page button, #page input[type=submit], #page a[id]'),
  function (e) { return e.id || e.textContent.trim(); }).concat(
  document.querySelectorAll('#page table, #page input[type=checkbox]').length ? ['(table)'] : []);"""


def walk():
    d.set_window_size(1400, 900)
    w.login(base, user, password)
    if not until('the side menu', 60, "document.getElementById('m-alerts')"):
        return
    for menu, heading in (('m-alerts', 'Alerts'), ('m-maints', 'Maintenance Schedules')):
        d.find_element(By.ID, menu).click()
        if not until(menu, 60, "(document.getElementById('heading') || {}).textContent === '%s' && "
                               "document.getElementById('cancel')" % heading):
            return
        out[menu] = {'says': d.find_element(By.ID, 'settings').text, 'offers': d.execute_script(OFFERED)}
        shot('empty_%s_1400' % menu[2:])
    d.find_element(By.ID, 'm-creds').click()
    if until('the credentials', 60, "(document.getElementById('heading') || {}).textContent === 'Credentials' && "
                                    "document.getElementById('add')"):
        hint = d.find_elements(By.ID, 'nocreds')
        out['creds'] = {'says': hint[0].text if hint else '', 'offers': d.execute_script(OFFERED)}
        shot('empty_creds_1400')
    # The SmartGroups' own list, as the pickers open it.
    sid = d.execute_script('return new URLSearchParams(location.search).get("sid") || ""')
    d.get(base + '/cfg/cgi?sid=' + sid + '&area=filters&action=sublist')
    if until('the SmartGroups', 60, "document.getElementById('filterlist')"):
        hint = d.find_elements(By.ID, 'nofilters')
        out['filters'] = {'says': hint[0].text if hint else '', 'offers': d.execute_script(
            OFFERED.replace('#page', '#filterlist'))}


w.run(walk)
)PY";

// One record in each of the lists, so their tick-first commands are there to press (the report
// publishers always hold the store's own historic report).
void write_one_of_each(const std::string& c) {
  kxtest::write_file(c + "alerts/700.x", "<profile><id>700</id><typeid>3899990</typeid><nv><ui><name>Mail on failure"
                                         "</name><enabled>true</enabled></ui></nv></profile>");
  kxtest::write_file(c + "maints/60.x", "<maint><id>60</id><typeid>3899987</typeid><nv><ui><name>Patch night</name>"
                                        "</ui><actiontype>wait</actiontype></nv><type>daily</type><activefrom>1700000000"
                                        "</activefrom><until><type>never</type></until><start><hours>3</hours></start>"
                                        "<duration><hours>1</hours></duration><daily><recurrence>1</recurrence></daily>"
                                        "</maint>");
}

class TickFirstWalkRun : public kx_test::daemon_fixture {
 protected:
  kxtest::web_service_run svc_;
};

TEST_F(TickFirstWalkRun, ACommandWithNoRowTickedSaysSoAndStaysOnThePage) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::write_walk_admin(svc_.inst.dir + "/config/");
  write_one_of_each(svc_.inst.dir + "/config/");
  ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);
  const nlohmann::json seen = kxtest::walk_report(svc_, browser_script, "walk_tick", "");
  const std::string all = seen.dump(2);
  for (const char* menu : {"m-alerts", "m-maints", "m-publishers", "m-logs"}) {
    SCOPED_TRACE(menu);
    ASSERT_TRUE(seen.contains(menu)) << all;
    ASSERT_FALSE(seen[menu].empty()) << all;
    for (const auto& [verb, got] : seen[menu].items()) {
      SCOPED_TRACE(verb);
      EXPECT_TRUE(got[0].get<bool>()) << all;  // no request was made
      const std::string text = got[1].is_string() ? got[1].get<std::string>() : "";
      EXPECT_TRUE(text == "Tick the rows to " + verb + " first." || text == "There is nothing to " + verb + " in this list.")
          << all;
    }
  }
  EXPECT_EQ(seen["m-logs"]["roll"][1], "Tick the rows to roll first.") << all;
  EXPECT_GT(seen.value("logs_rows", 0), 0) << all;
  EXPECT_TRUE(seen.value("ticked_left", false)) << all;
}

TEST_F(TickFirstWalkRun, AnEmptyListSaysSoAndOffersOnlyAddingOne) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::write_walk_admin(svc_.inst.dir + "/config/");
  ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);
  const nlohmann::json seen = kxtest::walk_report(svc_, empty_script, "walk_empty", "");
  const std::string all = seen.dump(2);
  const struct {
    const char* menu;
    const char* says;
    std::vector<std::string> offers;
  } lists[] = {
      {"m-alerts", "No alerts yet.", {"new", "cancel"}},
      {"m-maints", "No maintenance windows yet.", {"editinternal", "add", "cancel"}},
      {"creds", "No credentials yet.", {"add"}},
      {"filters", "No SmartGroups yet.", {"addfilter"}},
  };
  for (const auto& l : lists) {
    SCOPED_TRACE(l.menu);
    ASSERT_TRUE(seen.contains(l.menu)) << all;
    EXPECT_EQ(seen[l.menu].value("says", "").rfind(l.says, 0), 0u) << all;
    EXPECT_EQ(seen[l.menu]["offers"].get<std::vector<std::string>>(), l.offers) << all;
  }
}

}  // namespace
