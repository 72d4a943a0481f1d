// The generic WMI monitor wizard and the WMI resources page against `kxservice debug`. There is no
// WMI here: every browse step ends on the event page with its request's failure, the resources
// page lists nothing, and the created monitor fails with 105.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "config/result_text.h"
#include "page_user.h"
#include "record_read.h"
#include "web_run_support.h"

namespace {

using kxtest::answer;
using kxtest::page_user;

int64_t only_new_monitor(const kxtest::web_service_run& svc) {
  // The store's own monitors have small ids; a new one's is drawn far above them.
  int64_t id = 0;
  for (const auto& e : std::filesystem::directory_iterator(svc.inst.dir + "/config/monitors"))
    if (e.path().extension() == ".x") id = std::max<int64_t>(id, std::atoll(e.path().stem().c_str()));
  return id > 1000 ? id : 0;
}

TEST(WmiWizardRun, StepsFailWithTheirTextsAndTheMonitorFailsWith105) {
  kxtest::web_service_run svc;
  page_user admin(svc);
  kxtest::write_device(svc, {});
  ASSERT_TRUE(admin.start());
  const std::string wiz = "/cfg/cgi?sid=" + admin.sid + "&area=monitors&action=gwmiwiz";
  const std::string here = svc.base() + wiz;

  // The first page without a step; a changed request keeps seq, step, the encoded command, create.
  answer a = admin.http(wiz + "&deviceip=winbox");
  EXPECT_EQ(a.status, "HTTP/1.1 200 ok");
  EXPECT_NE(a.body.find("data-step=\"1\""), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("value=\"winbox\""), std::string::npos) << "the device's address is the server";
  EXPECT_NE(a.body.find("&amp;step=0\">Back"), std::string::npos);
  EXPECT_EQ(admin.http(wiz + "&step=4&seq=9&cmd=a+b", "x/y=1").location, here + "&seq=9&step=4&cmd=a+b&");
  EXPECT_EQ(admin.http(wiz + "&currentpage=3x&create=true", "x/y=1").location, here + "&step=3&create=true&");

  admin.http(wiz + "&step=1", "wiz/gwmiwiz/nv/namespace=ROOT%5CCIMV2&wiz/gwmiwiz/nv/class=Win32_OperatingSystem"
                              "&wiz/gwmiwiz/nv/property=FreePhysicalMemory");
  const struct {
    int step;
    const char* failure;
  } steps[] = {{2, "Could not get namespaces."}, {3, "Could not get classes."}, {4, "Could not get properties."},
               {5, "Could not get instances."},  {6, "Could not get instances."}};
  for (const auto& s : steps) {
    std::string page;
    EXPECT_TRUE(kxtest::wait_for([&] {
      page = admin.http(wiz + "&step=" + std::to_string(s.step)).body;
      return page.find(std::string("<p id=\"failure\" class=\"error\">") + s.failure + "</p>") != std::string::npos;
    }, 120000)) << s.step << "\n" << page;
    EXPECT_NE(page.find("id=\"event\""), std::string::npos) << s.step;
  }
  EXPECT_NE(admin.http(wiz + "&step=7").body.find("id=\"create\""), std::string::npos);

  // Create without a parent: under the device named after the server, made for it; a credential the
  // user may not use is not kept.
  a = admin.http(wiz + "&step=7&create=true", "wiz/gwmiwiz/nv/ui/name=%3Cwmi%3E&wiz/gwmiwiz/nv/enabled=true"
                                             "&wiz/gwmiwiz/nv/cred/monitoring=424242");
  EXPECT_EQ(a.location, here + "&step=7&create=true&");
  a = admin.http(wiz + "&step=7&create=true");
  EXPECT_NE(a.location.find("&area=devices&action=manage&"), std::string::npos) << a.location;
  const int64_t id = only_new_monitor(svc);
  ASSERT_NE(id, 0);
  const std::string stored = admin.stored(id, "enabled nv/cred/monitoring nv/server nv/ui/name parentid typeid");
  EXPECT_NE(stored.find("enabled=true\n"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("424242"), std::string::npos) << stored;
  EXPECT_NE(stored.find("nv/server=winbox\nnv/ui/name=<wmi>\nparentid="), std::string::npos) << stored;
  EXPECT_NE(stored.find("typeid=216\n"), std::string::npos) << stored;
  const size_t at = stored.find("parentid=");
  const std::string device = stored.substr(at + 9, stored.find('\n', at) - at - 9);
  EXPECT_NE(device, "2");
  EXPECT_EQ(kxtest::sh(kxtest::record_reader_command() + " --paths " +
                       svc.inst.dir + "/config/groups/" + device + ".x nv/ui/name typeid"),
            "nv/ui/name=winbox\ntypeid=3899973\n");
  std::string text;
  EXPECT_TRUE(kxtest::wait_for([&] {
    text = admin.status_text(id);
    return text.find(monitor_result_text(105)) != std::string::npos;
  }, 120000)) << text;

  // The cancel button goes back to the type choice with the remembered parent, as a number.
  admin.http(wiz + "&step=2", "object/parentid=2%0D%0AX-Injected:+1");
  EXPECT_EQ(admin.http(wiz + "&step=2&cancel=true").location,
            svc.base() + "/cfg/cgi?sid=" + admin.sid + "&area=monitors&action=new&parentid=&");
}

TEST(WmiWizardRun, TheResourcesPageListsWhatItWasAskedFor) {
  kxtest::web_service_run svc;
  page_user admin(svc);
  ASSERT_TRUE(admin.start());
  const std::string page = "/cfg/cgi?sid=" + admin.sid + "&area=monitors&action=wmirc";
  const struct {
    const char* flags;
    const char* type;
  } kinds[] = {{"&sel_ns=true", "namespace"}, {"&sel_ns=true&sel_class=true", "class"}, {"", "property"},
               {"&sel_prop=true&sel_ns=true", "property"}};
  for (const auto& k : kinds) {
    const answer a = admin.http(page + "&event=new&server=winbox&dns=ROOT&dclass=Win32_Disk" + k.flags);
    EXPECT_EQ(a.location, svc.base() + page + "&") << k.type;
    std::string body;
    EXPECT_TRUE(kxtest::wait_for([&] {
      body = admin.http(page).body;
      return body.find("id=\"selected\"") != std::string::npos;
    }, 120000)) << body;
    EXPECT_NE(body.find(std::string("data-type=\"") + k.type + "\""), std::string::npos) << body;
    EXPECT_EQ(body.find("<li class=\"entry"), std::string::npos) << "no WMI, nothing listed";
  }
  EXPECT_NE(admin.http(page + "&cancel=true").body.find("id=\"closed\""), std::string::npos);
}

}  // namespace

// In Chromium after a form login: the first pages of the SQL and the generic WMI wizard, with a
// device address that is markup. The screenshots are kept.
TEST(WmiWizardRun, BrowserShowsTheFirstPagesOfTheSqlAndWmiWizards) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  page_user admin(svc);
  ASSERT_TRUE(admin.start());
  const std::string server = "%3Cb%3Ewin%26box%22";  // <b>win&box"
  const kx_test::browser_run run = kx_test::browser_pages(
      svc.base(), admin.store.admin, admin.store.admin_password,
      {{"sqlwiz_page1", "/cfg/cgi?sid={sid}&area=monitors&action=sqlwiz&deviceip=" + server,
        "document.getElementById('dbtype')", ""},
       {"gwmiwiz_page1", "/cfg/cgi?sid={sid}&area=monitors&action=gwmiwiz&deviceip=" + server,
        "document.querySelector('[data-path=\"nv/server\"]')", ""}});
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), 2u);
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p));
  EXPECT_NE(run.pages[0].text.find("Monitors: SQL Wizard 2"), std::string::npos) << run.pages[0].text;
  EXPECT_NE(run.pages[0].text.find("Database type"), std::string::npos) << run.pages[0].text;
  EXPECT_NE(run.pages[1].text.find("Monitors: GWMI Wizard"), std::string::npos) << run.pages[1].text;
  EXPECT_NE(run.pages[1].text.find("Step 1"), std::string::npos) << run.pages[1].text;
}
