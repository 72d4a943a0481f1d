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

class TickFirstWalkRun : public kx_test::daemon_fixture {
 protected:
  kxtest::web_service_run svc_;
};

TEST_F(TickFirstWalkRun, ACommandWithNoRowTickedSaysSoAndStaysOnThePage) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::write_walk_admin(svc_.inst.dir + "/config/");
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

}  // namespace
