// The mail relay set on the site settings page and alert actions of three kinds tested from their own
// pages, in one headless Chromium walk (alert_sends_walk.py) against `kxservice debug` on loopback,
// signed in through the form and by clicking only. The relay is the aiosmtpd recorder the test starts;
// the event log socket is a path nobody listens on. The walk fails on a page wider than a 390 px
// screen, a choice shown as a bare number, a script or resource failure. Screenshots stay in
// test-artefacts (alertsend-<page>-<width>.png).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/page_kit.h"
#include "harness/smtp_recorder.h"
#include "harness/test_paths.h"
#include "page_user.h"
#include "rptsrv_run.h"
#include "walk_run.h"

namespace {

// The service the test starts reads where its event log goes from the environment it inherits.
struct event_log_elsewhere {
  explicit event_log_elsewhere(const std::string& path) { ::setenv("KX_EVENT_LOG_SOCKET", path.c_str(), 1); }
  ~event_log_elsewhere() { ::unsetenv("KX_EVENT_LOG_SOCKET"); }
  event_log_elsewhere(const event_log_elsewhere&) = delete;
  event_log_elsewhere& operator=(const event_log_elsewhere&) = delete;
};

}  // namespace

TEST(AlertSendsWalkRun, RelaySetOnTheSitePageAndEachKindOfActionTestedFromItsOwnPage) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
  kxtest::web_service_run svc;
  const std::string nobody = svc.inst.tmp.path + "/no-system-log";
  event_log_elsewhere log_socket(nobody);
  kxtest::page_user admin{svc};
  kx_test::smtp_recorder relay;
  ASSERT_TRUE(relay.start()) << relay.output();
  kxtest::write_web_one_store(svc, kxtest::free_port(), kxtest::free_port());
  kxtest::write_file(svc.inst.dir + "/config/serversettings.x",
                     "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv></misc>");
  ASSERT_TRUE(admin.start());

  const nlohmann::json kinds = nlohmann::json::array({nlohmann::json::array({"E-mail", "Mail the operators"}),
                                                      nlohmann::json::array({"Line in a log file", "Log it"}),
                                                      nlohmann::json::array({"Entry in the event log", "Tell the log"})});
  const nlohmann::json job{{"base", svc.base()},        {"admin", admin.store.admin},
                           {"password", admin.store.admin_password},
                           {"profile", svc.inst.tmp.path + "/profile"},
                           {"shots", kx_test::artefacts()}, {"relay", relay.port()},
                           {"mailto", "ops@example.test"},  {"subject", "A test of the mail action"},
                           {"logdir", svc.inst.tmp.path},
                           {"kinds", kinds}};
  kxtest::write_file(svc.inst.tmp.path + "/job.json", job.dump());
  const std::string out = kxtest::sh("cd " + kx_test::source_path("tests/harness") +
                                     " && PYTHONPATH=. timeout 280 /usr/bin/python3 " + std::string(kx_test::source_dir()) +
                                     "/tests/service/alert_sends_walk.py " + svc.inst.tmp.path + "/job.json");
  const kxtest::walk_lines lines(out);
  ASSERT_TRUE(lines.done) << out;
  auto all = [&](const std::string& what) { return lines.all(what); };
  using strings = std::vector<std::string>;
  // An out-of-range port is refused beside its field and nothing says saved; the right one is saved.
  EXPECT_EQ(all("badport"), strings{"Value must be less than or equal to 65535. | "}) << out;
  EXPECT_EQ(all("site"), strings{"The changes were saved."}) << out;
  EXPECT_EQ(kxtest::sh(kxtest::record_reader_command() + " --xml " + svc.inst.dir +
                       "/config/serversettings.x | xmllint --xpath 'string(/*/mail/smtp/port)' -"),
            std::to_string(relay.port()) + "\n");
  // The proxies are the fields the settings record reads, one per scheme.
  EXPECT_EQ(all("proxies"), strings{"object/httpproxy/http/addr object/httpproxy/http/port object/httpproxy/https/addr "
                                    "object/httpproxy/https/port"})
      << out;
  // Each form and each test page names its kind in words.
  EXPECT_EQ(all("form"), (strings{"E-mail | Kind: E-mail", "Line in a log file | Kind: Line in a log file",
                                  "Entry in the event log | Kind: Entry in the event log"}))
      << out;
  EXPECT_EQ(all("testkind"), (strings{"E-mail: Mail the operators", "Line in a log file: Log it",
                                      "Entry in the event log: Tell the log"}))
      << out;
  // The mail and the log line are sent; the event log's failure names the log it could not reach.
  const strings results = all("result");
  ASSERT_EQ(results.size(), 3u) << out;
  EXPECT_EQ(results[0], "Mail the operators: completed | sent | ") << out;
  EXPECT_EQ(results[1], "Log it: completed | sent | ") << out;
  EXPECT_EQ(results[2].rfind("Tell the log: rejected |  | The system log " + nobody + " did not take the alert: ", 0), 0u)
      << out;
  // The test's mail, by its subject (the alert itself mails too: its monitor fails).
  size_t tests = 0;
  for (const kx_test::recorded_mail& m : relay.messages()) {
    if (m.header("Subject") != "A test of the mail action") continue;
    ++tests;
    EXPECT_EQ(m.header("To"), "<ops@example.test>");
    EXPECT_EQ(m.header("From"), "<kx@example.test>");
    EXPECT_NE(m.body.find("127.0.0.1"), std::string::npos) << m.body;
  }
  EXPECT_EQ(tests, 1u) << out;
  EXPECT_NE(kxtest::read_all(svc.inst.tmp.path + "/alerts.kx_log").find("web port"), std::string::npos);
}
