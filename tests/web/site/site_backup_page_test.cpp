// The manual backup page as each account reads it, through Python's html.parser: an administrator
// is offered the credential choice and the download; an account that may use the site's pages but
// is no administrator is offered neither and told why, and nothing is logged until it asks for the
// download itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/logger.h"
#include "config/record_factory.h"
#include "config/runtime_event_switches.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "tests/harness/log_tap.h"
#include "tests/web/page_session_fixture.h"
#include "tests/web/script_runner.h"
#include "tests/web/web_test_support.h"
#include "web/pages/site/site_backup.h"

namespace {

// The ids of the page's own controls (forms, buttons, selects, inputs after its heading, not the
// shell's) and the text of #backup-refused.
const char* const kControls = R"(import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.told, self.inside, self.page = [], '', False, False
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.page = self.page or a.get('id') == 'heading'
        if self.page and tag in ('form', 'button', 'select', 'input') and a.get('id'):
            self.ids.append(a['id'])
        self.inside = a.get('id') == 'backup-refused'
    def handle_endtag(self, tag):
        self.inside = False
    def handle_data(self, d):
        if self.inside:
            self.told += d
p = P()
p.feed(open(sys.argv[1], encoding='utf-8').read())
print(' '.join(p.ids))
print(p.told)
)";

class SiteBackupPage : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pages());
    const std::vector<uint8_t> on(runtime_event_switch_count, 1);
    runtime_event_switches_publish(on.data(), on.size());
    config_ref maint(config_create_object(config_typeid::internal_maint, 6400));
    ASSERT_TRUE(maint && maint->attach_tree(xml_parse("<misc><id>6400</id><typeid>3899980</typeid></misc>"), true));
    cfg_singleton_set(config_typeid::internal_maint, maint.get());
  }
  void TearDown() override {
    cfg_singletons_clear();
    runtime_event_switches_reset();
    page_session_fixture::TearDown();
  }
};

}  // namespace

TEST_F(SiteBackupPage, OffersTheDownloadOnlyToAnAccountThatMayMakeIt) {
  if (!kx_test::have_program("/usr/bin/python3")) GTEST_SKIP() << "needs python3";
  kx6_user_obj* site = user(12, "<site>3</site>");
  const std::string sentence = "The account u12 may not download a backup of the configuration: only administrators may.";
  const struct {
    const char* who;
    kx6_user_obj* as;
    std::string controls, told;
  } cases[] = {
      {"an administrator", admin, "backup cred download", ""},
      {"an account of the site's pages", site, "", sentence},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    kx_test::log_tap log(service_logger());
    const webtest::page_reply r =
        webtest::call_page(cgi_site_backup, "GET", 2000, false, cgi_fields{{"manual", "true"}}, cgi_fields{}, s, c.as);
    ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << r.body;
    EXPECT_EQ(kx_test::run_script("/usr/bin/python3", kControls, r.body), c.controls + "\n" + c.told + "\n") << r.body;
    EXPECT_EQ(log.count("access attempt failed"), 0u) << log.text.str();
  }
  // The download's own address is still refused, once in the log.
  kx_test::log_tap log(service_logger());
  const webtest::page_reply r = webtest::call_page(cgi_site_backup, "GET", 2000, false,
                                                   cgi_fields{{"manual", "true"}, {"backup", "true"}}, cgi_fields{}, s, site);
  EXPECT_EQ(r.status, "HTTP/1.1 403 Access Forbidden");
  EXPECT_NE(r.body.find("<p id=\"missing\">" + sentence + "</p>"), std::string::npos) << r.body;
  EXPECT_EQ(log.count("access attempt failed"), 1u) << log.text.str();
}
