// Pages of the web interface over a store whose names, tags, user names and log file names are
// hostile (tests/harness/page_kit.h), against `kxservice debug` on loopback: the administrator with
// a hostile name logs in through the form, and a page with the shell, the groups view and the detail view show
// every name as text, in curl's bytes and in headless Chromium, with no dialog.
#include <gtest/gtest.h>

#include <string>

#include "curl_session.h"
#include "harness/page_kit.h"
#include "web_run_support.h"

using kxtest::free_port;
using kxtest::installation;
using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

using hostile_service = kxtest::curl_session;

const char* const pages[][2] = {
    {"/cfg/cgi?sid={sid}&area=self&action=about", "self_about"},
    {"/stats/cgi?sid={sid}&area=stats&action=groups", "stats_groups"},
    {"/stats/cgi?sid={sid}&area=stats&action=detail&id=2", "stats_detail"},
};

}  // namespace

TEST(HostilePagesRun, NamesStayTextInTheBytesAndInTheBrowser) {
  hostile_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string jar = svc.jar, sid = svc.sid;

  // The replies' bytes: no payload as markup, and the trail names the device escaped for a script.
  for (const auto& [path, name] : pages) {
    std::string p = path;
    p.replace(p.find("{sid}"), 5, sid);
    const std::string body = sh("curl -s --max-time 20 -b " + jar + " '" + svc.base() + p + "'");
    EXPECT_NE(body.find("</html>"), std::string::npos) << name << "\n" << body;
    EXPECT_TRUE(kx_test::unescaped_in(body).empty()) << name << "\n" << body;
  }
  const std::string json = sh("curl -s --max-time 20 -b " + jar + " '" + svc.base() + "/cfg/cgi?sid=" + sid +
                              "&area=ajax&action=json&preset=detail&q=2&c=p(%22name%22)'");
  // JSON gives "<" as \u003C, so a name cannot end the script of a page it is set into.
  EXPECT_NE(json.find("Monitor1\\u003Cimg"), std::string::npos) << json;
  EXPECT_EQ(json.find("\"'</script>"), std::string::npos) << json;

  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  std::vector<kx_test::page_visit> visits;
  for (const auto& [path, name] : pages) visits.push_back({name, path, "", ""});
  visits[0].ready = "document.getElementById('sidemenu')";
  visits[1].ready = "document.querySelectorAll('#rows tr').length >= 1";
  visits[2].ready = "document.querySelectorAll('#rows tr').length >= 2 && document.querySelectorAll('#crumbs a').length >= 1";
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p));
  EXPECT_EQ(run.find("self_about")->title, "About");
  // The shell names the signed-in administrator.
  EXPECT_NE(run.find("self_about")->text.find(svc.store.admin), std::string::npos) << run.find("self_about")->text;
  const std::string& groups = run.find("stats_groups")->text;
  EXPECT_NE(groups.find(svc.store.group_name), std::string::npos) << groups;
  const std::string& detail = run.find("stats_detail")->text;
  for (const std::string& m : svc.store.monitor_names) EXPECT_NE(detail.find(m), std::string::npos) << detail;
  EXPECT_NE(detail.find(svc.store.device_name), std::string::npos) << "the trail\n" << detail;
}
