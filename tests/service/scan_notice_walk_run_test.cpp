// The Device Manager's network scan notice in headless Chromium against `kxservice debug`, by
// clicking after the sign-in form: with no scan the page shows no notice and offers no dismissal;
// a regular server scan of loopback started from the scan list makes it point to the results with
// the scan's counts and offer "Dismiss the scan notice"; the dismissal takes it away, the network
// scan list's file says so, and after a restart of the service it stays away.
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

const std::string browser_script = kx_test::chromium_path() + R"PY(
import sys
import chromium
from selenium.webdriver.common.by import By

base, profile, shots, user, password, phase = sys.argv[1:7]
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot

NOTICE = ("var n = document.getElementById('scannotice'); return {"
          " notice: n ? n.textContent.replace(/\\s+/g, ' ').trim() : null, status: n ? n.getAttribute('data-status') : null,"
          " results: !!document.getElementById('scanresults'),"
          " dismiss: Array.from(document.querySelectorAll('a')).filter(function (a) {"
          "   return a.textContent.indexOf('Dismiss the scan notice') >= 0; }).length };")


def manager(what):
    d.execute_script('window.scrollTo(0, 0);')
    d.find_element(By.ID, 'm-devices').click()
    return until(what, 60, "document.getElementById('devices') && document.getElementById('heading')")


def shots(name):
    for width, height in ((1400, 900), (390, 844)):
        d.set_window_size(width, height)
        shot('%s_%d' % (name, width))
    d.set_window_size(1400, 900)


def walk():
    d.set_window_size(1400, 900)
    w.login(base, user, password)
    if not until('the side menu', 60, "document.getElementById('m-devices')"):
        return
    if not manager('the device manager'):
        return
    out['first'] = d.execute_script(NOTICE)
    if phase == 'restarted':
        shots('scan_notice_after_restart')
        return
    shots('scan_notice_none')
    # The scan list, and its Start: the server scan of the queued address.
    d.find_element(By.CSS_SELECTOR, 'a#scanlist').click()
    if not until('the scan list', 60, "document.querySelector('div#scanlist') && document.getElementById('start')"):
        return
    d.find_element(By.ID, 'start').click()
    if not until('the scan list again', 60, "document.querySelector('div#scanlist')"):
        return
    if not manager('the device manager during the scan'):
        return
    out['during'] = d.execute_script(NOTICE)
    # The page is drawn once per request: the person looks again until the scan is over.
    until('the finished scan', 300,
          "(function () { var n = document.getElementById('scannotice');"
          " if (n && n.getAttribute('data-status') === 'done') return true;"
          " if (document.readyState === 'complete' && !window.kxAgain) { window.kxAgain = true;"
          "   setTimeout(function () { location.reload(); }, 500); }"
          " return false; })()")
    out['done'] = d.execute_script(NOTICE)
    shots('scan_notice_done')
    d.find_element(By.ID, 'scanresults').click()
    out['results_page'] = until('the scan results', 60, "document.querySelector('div#scanlist')")
    if not manager('the device manager again'):
        return
    d.find_element(By.ID, 'clearnotice').click()
    until('the dismissed notice', 60,
          "document.getElementById('devices') && !document.getElementById('scannotice')")
    out['dismissed'] = d.execute_script(NOTICE)
    shots('scan_notice_dismissed')


w.run(walk)
)PY";

class ScanNoticeWalkRun : public kx_test::daemon_fixture {
 protected:
  nlohmann::json walk(const char* phase) {
    return kxtest::walk_report(svc_, browser_script, std::string("walk_") + phase, phase);
  }
  static void no_notice(const nlohmann::json& seen, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(seen.is_object() && seen["notice"].is_null()) << seen.dump(2);
    EXPECT_EQ(seen.value("dismiss", -1), 0) << seen.dump(2);
    EXPECT_FALSE(seen.value("results", true)) << seen.dump(2);
  }

  kxtest::web_service_run svc_;
};

TEST_F(ScanNoticeWalkRun, AScanPointsToItsResultsUntilDismissedAlsoAfterARestart) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::string c = svc_.inst.dir + "/config/";
  kxtest::write_walk_admin(c);
  // A scan list that found loopback and has not scanned it yet: no scan has run.
  kxtest::write_file(c + "networkscan.x",
                     "<misc><id>45</id><typeid>3899981</typeid><entries><entry><file>7001</file><ip>127.0.0.1</ip>"
                     "<name>loopback</name><state>queued</state><state_weight>5</state_weight></entry></entries>"
                     "</misc>");
  ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);

  const nlohmann::json seen = walk("first");
  no_notice(seen["first"], "before any scan");
  // While the scan runs, or once it ended, the page points to the results.
  EXPECT_TRUE(seen["during"].value("results", false)) << seen.dump(2);
  const nlohmann::json& done = seen["done"];
  EXPECT_EQ(done.value("status", ""), "done") << seen.dump(2);
  // A scan started from the list has no total: the page says how many it scanned.
  EXPECT_EQ(done.value("notice", ""), "The network scan is done (devices scanned: 1). See the scan results "
                                      "Dismiss the scan notice")
      << seen.dump(2);
  EXPECT_EQ(done.value("dismiss", 0), 1) << seen.dump(2);
  EXPECT_TRUE(seen.value("results_page", false)) << seen.dump(2);
  no_notice(seen["dismissed"], "after the dismissal");
  EXPECT_EQ(kxtest::record_paths(c + "networkscan.x", "config2/scanstatus config2/wantnotice"),
            "config2/scanstatus=done\nconfig2/wantnotice=false\n");

  svc_.stop();
  ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);
  no_notice(walk("restarted")["first"], "after a restart");
}

}  // namespace
