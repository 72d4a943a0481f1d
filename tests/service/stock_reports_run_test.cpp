// Every stock report template opened from the Reports list in headless Chromium against
// `kxservice debug` and `kxrptsrv debug` in one installation on loopback, signed in through the
// form, by clicking: the device or group picker with the object the user came from preselected,
// the report rendered by the reporting service with its pictures drawn; and a device dashboard's
// "My reports" link to the same picker. A page that is the list again, a picture not drawn or a
// script error fails the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "harness/page_kit.h"
#include "harness/walk_report.h"
#include "page_user.h"
#include "rptsrv_run.h"
#include "harness/test_paths.h"

namespace {

// argv: base profile shots user password port; prints one JSON report. Every wait is bounded.
const std::string browser_script = kx_test::chromium_path() + R"PY(
import sys, time
import chromium, page_clicks
from selenium.webdriver.common.by import By

base, profile, shots, user, password, port = sys.argv[1:7]
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot
page = page_clicks.Clicks(w)
el, click, menu = page.el, page.click, page.menu
PICTURES = "var p = [...document.images]; return [p.length, p.filter(i => !i.complete || !i.naturalWidth).length];"
RENDERED = "document.getElementById('rptnav') && !document.getElementById('rptstatus')"
# The list's rows as a person reads them (name, comment, kind), read in one step of the page.
LIST = ("return [...document.querySelectorAll('#templates tr.template')].map(r => [r.querySelector('a.name').innerText.trim(),"
        " r.querySelector('.comment').innerText.trim(), r.getAttribute('data-type')]);")
SETTLED = ("document.getElementById('rptpick') || document.getElementById('templates') || "
           "document.getElementById('rptstatus') && document.getElementById('rptstatus').getAttribute('data-status') !== 'inprogress' || (" + RENDERED + ")")


def sid():
    return chromium.session_of(d.current_url)


def where():
    """What the page is: the picker, the list again, a render's state or the report (read in one
    step: a render's state page reloads itself)."""
    return d.execute_script("if (document.getElementById('rptpick')) return 'picker';"
                            " if (document.getElementById('templates')) return 'list';"
                            " var s = document.getElementById('rptstatus');"
                            " if (s) return 'status ' + s.getAttribute('data-status');"
                            " return document.getElementById('rptnav') ? 'report' : 'other ' + location.href;")


def picked_and_shown(entry):
    """From a page just opened by a click: the picker's choices and preselection noted, then the
    report shown and read."""
    until('the page after the click on ' + entry['name'], 60, SETTLED)
    entry['first'] = where()
    if entry['first'] == 'picker':
        if not out['shots'] or 'stock_report_picker' not in out['shots']:
            shot('stock_report_picker')
        entry['kind'] = el('#rptpick').get_attribute('data-kind')
        entry['choices'] = [e.text for e in d.find_elements(By.CSS_SELECTOR, '#picktargets label.target')]
        checked = d.find_elements(By.CSS_SELECTOR, '#picktargets input:checked')
        entry['preselected'] = checked[0].get_attribute('value') if checked else ''
        click('#show')
        until('the report of ' + entry['name'], 120, SETTLED)
    if until('the rendered report of ' + entry['name'], 120, RENDERED):
        until('its pictures', 30, "[...document.images].every(i => i.complete)")
        entry['pictures'] = d.execute_script(PICTURES)
        entry['text'] = d.execute_script('return document.body.innerText;')[:4000]
    entry['last'] = where()


def walk():
    w.login(base, user, password)
    until('the first page', 30, "location.href.indexOf('sid=') > 0")
    # The user comes from the device: its group's status page, then the device's.
    d.get(base + '/stats/cgi?sid=' + sid() + '&area=stats&action=detail&id=3')
    d.get(base + '/stats/cgi?sid=' + sid() + '&area=stats&action=detail&id=40')
    menu('m-reports')
    until('the reports page', 30, "document.getElementById('templates')")
    rows = lambda: d.find_elements(By.CSS_SELECTOR, '#templates tr.template')
    out['list'] = d.execute_script(LIST)
    out['list_text'] = d.execute_script('return document.body.innerText;')
    shot('stock_reports_list')
    d.refresh()
    until('the reports page again', 30, "document.getElementById('templates')")
    out['list_again'] = d.execute_script(LIST)
    out['opened'] = []
    for i in range(len(out['list'])):
        if out['list'][i][2] != '3899959':
            continue
        entry = {'name': ' / '.join(out['list'][i][:2])}
        out['opened'].append(entry)
        r = rows()[i]
        d.execute_script("arguments[0].scrollIntoView({block: 'center'});", r)
        r.find_element(By.CSS_SELECTOR, 'a.name').click()
        picked_and_shown(entry)
        if i == 0:
            shot('stock_report_rendered')
        # Back by the report's bar, or the menu of a page in the shell.
        if d.find_elements(By.CSS_SELECTOR, '#rptnav #reports'):
            click('#rptnav #reports')
        else:
            menu('m-reports')
        until('the reports page', 30, "document.getElementById('templates')")
    # The device's dashboard: its first "My reports" link.
    d.get(base + '/cfg/cgi?sid=' + sid() + '&area=dashboard&action=view&tid=40')
    if until('the device dashboard reports', 60, "document.querySelector('.dash-reports a')"):
        a = d.find_elements(By.CSS_SELECTOR, '.dash-reports a')[-1]
        entry = {'name': a.text}
        out['dashboard'] = entry
        d.execute_script("arguments[0].scrollIntoView({block: 'center'});", a)
        a.click()
        picked_and_shown(entry)
        shot('stock_report_from_dashboard')


w.run(walk)
)PY";

struct stock_run : kx_test::walk_report {
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  uint16_t peer = kxtest::free_port(), link = kxtest::free_port();
  kxtest::rptsrv_run rptsrv{svc};

  bool walk() { return read(kxtest::run_browser_walk(svc, admin, browser_script, std::to_string(peer), 900)); }
};

}  // namespace

TEST(StockReportsRun, EveryStockTemplateOpensFromTheListAndFromMyReports) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  stock_run run;
  kxtest::write_web_one_store(run.svc, run.peer, run.link);
  ASSERT_TRUE(run.rptsrv.start()) << run.rptsrv.output();
  ASSERT_TRUE(run.admin.start());
  ASSERT_TRUE(run.walk()) << run.all;
  const nlohmann::json& seen = run.seen;
  const std::string& all = run.all;
  run.expect_clean();
  if (seen.contains("error")) return;  // the walk stopped; what it had reached is in the report

  // The list: every stock template once, in one order on each load, device before group forms,
  // and nothing but templates (no palette entry).
  EXPECT_EQ(seen["list"], seen["list_again"]) << all;
  std::set<std::string> stock;
  for (const auto& row : seen["list"])
    if (row[2] == "3899959") {
      EXPECT_TRUE(stock.insert(row[0].get<std::string>() + " / " + row[1].get<std::string>()).second) << all;
    }
  EXPECT_EQ(stock.size(), 17u) << all;
  EXPECT_TRUE(stock.count("Ping Availability / Device Report") && stock.count("Ping Availability / Group Report") &&
              stock.count("System Status / System Report"))
      << all;
  EXPECT_EQ(seen.value("list_text", "").find("No Description Available"), std::string::npos) << all;

  // Each one opened: a picker of the report's kind with the object the user came from (device 40,
  // its group 3) checked, then the report, never the list again; every picture drawn.
  ASSERT_EQ(seen["opened"].size(), 17u) << all;
  for (const auto& entry : seen["opened"]) {
    const std::string name = entry.value("name", "");
    SCOPED_TRACE(name);
    const bool system = name.find("System Report") != std::string::npos;
    const bool device = name.find("Device Report") != std::string::npos;
    EXPECT_EQ(entry.value("first", ""), system ? "report" : "picker") << all;
    if (!system) {
      EXPECT_EQ(entry.value("kind", ""), device ? "device" : "group") << all;
      EXPECT_EQ(entry.value("preselected", ""), device ? "40" : "3") << all;
      const std::string choices = entry.value("choices", nlohmann::json()).dump();
      EXPECT_NE(choices.find(device ? "web one" : "My Network"), std::string::npos) << all;
    }
    EXPECT_EQ(entry.value("last", ""), "report") << all;
    ASSERT_TRUE(entry.contains("pictures")) << all;
    EXPECT_EQ(entry["pictures"][1], 0) << "a picture not drawn\n" << all;
    if (device) {
      EXPECT_NE(entry.value("text", "").find("web one"), std::string::npos) << all;
    }
  }

  // The device dashboard's "My reports": the device's picker, the device checked, the report.
  const nlohmann::json& dash = seen["dashboard"];
  EXPECT_EQ(dash.value("first", ""), "picker") << all;
  EXPECT_EQ(dash.value("kind", ""), "device") << all;
  EXPECT_EQ(dash.value("preselected", ""), "40") << all;
  EXPECT_EQ(dash.value("last", ""), "report") << all;
  for (const char* shot :
       {"stock_reports_list", "stock_report_picker", "stock_report_rendered", "stock_report_from_dashboard"})
    EXPECT_TRUE(std::filesystem::exists(kx_test::artefacts() + "/" + shot + ".png")) << shot;
}
