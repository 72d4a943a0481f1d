// Every page of kxConfig's sheets, as it stands in its sheet with that sheet's buttons: no letter
// marks two controls (an Alt+letter would reach only the first).
#include "configtool/admin_account_page.h"
#include "configtool/defaults_page.h"
#include "configtool/first_run_finish.h"
#include "configtool/first_run_pages.h"
#include "configtool/ip_lockout_page.h"
#include "configtool/navigation_page.h"
#include "configtool/service_account_page.h"
#include "configtool/ssl_page.h"
#include "configtool/tui/terminal.h"
#include "configtool/web_server_page.h"
#include "tool_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>

namespace {

using namespace kxconfig;

// The letters of the page's shown controls and of the sheet's buttons, each with what it marks.
std::multimap<char, std::string> marks(CKxConfigPropertySheet& sheet, CKxPropPage& page) {
  // A multimap keeps both captions when two controls share a letter, so the caller can count and
  // name them. Letters are folded to lower case, which makes a mark on 'S' and one on 's' the same
  // key.
  std::multimap<char, std::string> out;
  // Hidden controls are passed over, so two controls that take turns on a page may share a letter.
  // A caption without a mark gives a zero character and adds nothing.
  for (const page_control& c : page.controls())
    if (c.visible)
      if (const char m = tui::mnemonic_of(c.caption)) out.emplace(char(std::tolower(m)), c.caption);
  // The sheet's buttons go into the same map as the page's controls, so a clash between a page and
  // its sheet is found as well as one within the page.
  for (const auto& b : sheet.visible_buttons())
    if (const char m = tui::mnemonic_of(b.caption)) out.emplace(char(std::tolower(m)), b.caption);
  return out;
}

// Reports with ADD_FAILURE, which does not end the test: all clashes of a page, and those of the
// pages after it, show up in one run.
void expect_unique(CKxConfigPropertySheet& sheet, CKxPropPage& page) {
  const auto all = marks(sheet, page);
  // Stepping by upper_bound jumps past the entries that share the current letter, so a letter
  // marked three times is reported once, with its three captions.
  for (auto it = all.begin(); it != all.end(); it = all.upper_bound(it->first)) {
    if (all.count(it->first) < 2) continue;
    std::string which;
    for (auto [a, b] = all.equal_range(it->first); a != b; ++a) which += " \"" + a->second + "\"";
    ADD_FAILURE() << page.m_strTitle << ": '" << it->first << "' marks" << which;
  }
}

TEST(PageMnemonics, EachLetterMarksOneControlOfItsPage) {
  kx_test::in_temp_folder dir;
  kx_test::write_file(dir.path("config.xml"),
                      "<config><server><bind>0.0.0.0</bind><port>8080</port><secure>false</secure></server>"
                      "<sslcertificate/><iprangedeny>false</iprangedeny></config>");
  kx_test::scripted_app s;
  bool failed = false;
  ASSERT_TRUE(s.app.LoadConfigXml(failed));

  {  // the settings sheet
    // The sheet is declared before its pages because they take its address; they are destroyed
    // before it when the block ends.
    CKxConfigPropertySheet sheet(s.app, "");
    CKxNavigationPage nav("Kestrix 11.2", "", &sheet);
    CKxAdminAcct admin("Add Administrator Account", "", &sheet);
    CWinServiceAccount service("Service Settings", "", &sheet);
    CKxWebServer ports("Communications Settings", "", &sheet);
    CKxSSL ssl("Communications: SSL", "", &sheet);
    CKxWebServerIpAccessFlt lockout("Communications: Lockout", "", &sheet);
    for (CKxPropPage* p : std::initializer_list<CKxPropPage*>{&nav, &admin, &service, &ports, &ssl, &lockout}) {
      sheet.AddPage(p);
      p->OnInitDialog();
      expect_unique(sheet, *p);
    }
  }
  {  // the first run's wizard
    // The first run state is set before the sheet and its pages are built, so that they see it
    // from the start. It stays set for the child sheets of the last block.
    s.app.m_bFirstRunMode = true;
    s.app.m_params = {"firstrun"};
    CKxConfigPropertySheet sheet(s.app, "");
    CFirstRunWinServiceAccount service("First Run Service Settings", "", &sheet);
    CFirstRunWebServer web("First Run HTTP Server Settings", "", &sheet);
    CKxAdminAcct admin(kFirstRunAdminTitle, kFirstRunAdminSubtitle, &sheet);
    CKxDefaults defaults("First Run Default Kestrix Server Settings", "", &sheet);
    for (CKxPropPage* p : std::initializer_list<CKxPropPage*>{&service, &web, &admin, &defaults}) {
      sheet.AddPage(p);
      p->OnInitDialog();
      expect_unique(sheet, *p);
    }
  }
  {  // the child sheets the first run's Change... buttons open
    s.app.m_bInChildDialog = true;
    CKxConfigPropertySheet sheet(s.app, "", true);
    CKxWebServer ports("Communications Settings", "", &sheet);
    CWinServiceAccount service(kServiceName, "", &sheet);
    for (CKxPropPage* p : std::initializer_list<CKxPropPage*>{&ports, &service}) {
      sheet.AddPage(p);
      p->OnInitDialog();
      expect_unique(sheet, *p);
    }
  }
}

}  // namespace
