// The everyday tasks in one headless Chromium walk (everyday_walk.py) against `kxservice debug` and
// `kxrptsrv debug` in one installation on loopback, signed in through the form and by clicking only.
// The administrator adds a device by each way through the wizard with three monitors, finds them on
// the status views and a dashboard, opens every stock report from the list and mails one to the
// aiosmtpd relay the test starts; a viewer, made through the Users pages with view and list rights
// only, opens the same views and is offered no command it may not use. Any page that says nothing
// after an action, shows a key, a stored field name or a raw boolean, draws no picture, fails a
// script or a resource, or is wider than a 390 px screen fails the walk. Screenshots of each main
// page at 1400 and 390 px stay in test-artefacts (everyday-<role>-<page>-<width>.png).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/page_kit.h"
#include "harness/smtp_recorder.h"
#include "page_user.h"
#include "rptsrv_run.h"
#include "walk_run.h"
#include "harness/test_paths.h"

namespace {

struct everyday_run {
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  kx_test::smtp_recorder relay;
  uint16_t peer = kxtest::free_port(), link = kxtest::free_port();
  kxtest::rptsrv_run rptsrv{svc};
  std::string out;
  kxtest::walk_lines lines;

  // The store of the report walks, the site's mail through the relay.
  bool start() {
    if (!relay.start()) {
      ADD_FAILURE() << relay.output();
      return false;
    }
    kxtest::write_web_one_store(svc, peer, link);
    kxtest::write_file(svc.inst.dir + "/config/serversettings.x",
                       "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv>"
                       "<emailfrom>kx@example.test</emailfrom><mail><smtp><addr>127.0.0.1</addr><port>" +
                           std::to_string(relay.port()) + "</port></smtp></mail></misc>");
    if (!rptsrv.start()) {
      ADD_FAILURE() << rptsrv.output();
      return false;
    }
    return admin.start();
  }

  // Walks as `role`; every finding line but "seen" and "shot" is a failure. False when the walk did
  // not reach its end.
  bool walk(const std::string& role) {
    nlohmann::json job{{"base", svc.base()},
                       {"admin", admin.store.admin},
                       {"password", admin.store.admin_password},
                       {"profile", svc.inst.tmp.path + "/profile-" + role},
                       {"shots", kx_test::artefacts()},
                       {"records", svc.inst.dir + "/config"},
                       {"role", role},
                       {"listen", peer},
                       {"mailto", "ops@example.test"},
                       {"maildir", relay.mail_dir()},
                       {"viewer", "vera"},
                       {"viewer_password", "V3ra-reads"}};
    kxtest::write_file(svc.inst.tmp.path + "/job.json", job.dump());
    out = kxtest::sh("cd " + kx_test::source_path("tests/harness") + " && PYTHONPATH=. timeout 280 /usr/bin/python3 " + std::string(kx_test::source_dir()) +
                     "/tests/service/everyday_walk.py " + svc.inst.tmp.path + "/job.json");
    lines = kxtest::walk_lines(out);
    return lines.done;
  }
  std::vector<std::string> all(const std::string& what) const { return lines.all(what); }
};

bool has(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& x : v)
    if (x == s) return true;
  return false;
}

// How many of the texts begin with `start`.
size_t starting(const std::vector<std::string>& v, const std::string& start) {
  size_t n = 0;
  for (const std::string& x : v) n += x.rfind(start, 0) == 0;
  return n;
}

}  // namespace

TEST(EverydayWalkRun, AdministratorAddsDevicesSeesThemOpensEveryStockReportAndMailsOne) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
  everyday_run run;
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.walk("admin")) << run.out;
  const std::string& out = run.out;
  // Both ways through the wizard end with a device of three monitors, said in words.
  const auto devices = run.all("device");
  ASSERT_EQ(devices.size(), 2u) << out;
  EXPECT_EQ(devices[0].rfind("loopback next ", 0), 0u) << out;
  const auto scanned = run.all("scanned");
  ASSERT_EQ(scanned.size(), 2u) << out;
  EXPECT_EQ(scanned[0].rfind("Scan finished: ", 0), 0u) << out;
  EXPECT_EQ(devices[1].rfind("loopback now ", 0), 0u) << out;
  for (const std::string& s : scanned) EXPECT_NE(s.find("proposed for 127.0.0.1."), std::string::npos) << out;
  EXPECT_EQ(run.all("status").size(), 2u) << "each device's status view\n" << out;
  // A monitor's name in the device's status opens the monitor's own status, and that its settings.
  EXPECT_EQ(starting(run.all("monitor"), "status "), 1u) << out;
  EXPECT_EQ(starting(run.all("monitor"), "settings "), 1u) << out;
  EXPECT_TRUE(has(run.lines.shots, "monitor-status")) << out;
  // Every stock report rendered; one mailed, and the mail arrived.
  const auto stock = run.all("stock");
  ASSERT_EQ(stock.size(), 1u) << out;
  EXPECT_EQ(stock[0], "17") << out;
  size_t rendered = 0;
  for (const std::string& r : run.all("report")) rendered += r.size() > 8 && r.substr(r.size() - 8) == ": report";
  EXPECT_EQ(rendered, 18u) << "17 from the list and the one mailed\n" << out;
  const auto mails = run.all("mailed");
  ASSERT_EQ(mails.size(), 1u) << out;
  EXPECT_EQ(mails[0], "ops@example.test | The report of the day") << out;
  for (const char* shot : {"first-page", "scan", "summary", "device", "monitor", "groups", "detail", "noc", "dashboard",
                           "device-dashboard", "reports", "report-picker", "report", "report-mail"})
    EXPECT_TRUE(has(run.lines.shots, shot)) << shot << "\n" << out;
}

TEST(EverydayWalkRun, ViewerMadeThroughTheUsersPagesOpensTheSameViewsAndIsOfferedNoChange) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
  everyday_run run;
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.walk("viewer")) << run.out;
  const std::string& out = run.out;
  EXPECT_EQ(run.all("status").size(), 1u) << "the device's status view\n" << out;
  // The viewer reaches a monitor's own status too, and is not offered its settings.
  EXPECT_EQ(starting(run.all("monitor"), "status "), 1u) << out;
  EXPECT_EQ(starting(run.all("monitor"), "settings "), 0u) << out;
  size_t rendered = 0;
  for (const std::string& r : run.all("report")) rendered += r.size() > 8 && r.substr(r.size() - 8) == ": report";
  EXPECT_EQ(rendered, 2u) << out;
  const auto link = run.all("device");
  ASSERT_EQ(link.size(), 1u) << out;
  EXPECT_EQ(link[0], "link none") << "the device's settings are not offered to the viewer\n" << out;
  for (const char* shot : {"account-form", "first-page", "devices", "groups", "detail", "noc", "dashboard",
                           "device-dashboard", "reports", "report-picker", "report"})
    EXPECT_TRUE(has(run.lines.shots, shot)) << shot << "\n" << out;
}
