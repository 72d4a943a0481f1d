// The round-trip e-mail monitor wizard against `kxservice debug`, with exim as the relay of the
// server settings delivering into the Maildir dovecot serves: the page edge cases, the trial of the
// round trip through the event page, and the create of each kind, which the running service then
// passes (IMAP4, POP3, each on a mailbox of its own) or fails with its code (MAPI, 184).
#include <gtest/gtest.h>

#include <string>

#include "harness/mail_peers.h"
#include "page_user.h"
#include "web_run_support.h"

namespace {

using kxtest::answer;
using kxtest::page_user;

class MailWizardRun : public kx_test::mail_trip_fixture {
 protected:
  // The record id in an edit page's Location, or 0.
  static int64_t created_id(const std::string& location) {
    const std::string key = "&area=monitors&action=edit&id=";
    const size_t at = location.find(key);
    return at == std::string::npos ? 0 : std::atoll(location.c_str() + at + key.size());
  }
};

TEST_F(MailWizardRun, PagesTrialAndCreate) {
  kxtest::web_service_run svc;
  page_user admin(svc);
  kxtest::write_file(svc.inst.dir + "/config/serversettings.x",
                     "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv><mail><smtp>"
                     "<addr>127.0.0.1</addr><port>" + std::to_string(smtp_port_) + "</port></smtp></mail></misc>");
  kxtest::write_device(svc, {});
  ASSERT_TRUE(admin.start());
  const std::string good = admin.add_mailbox_credential(kx_test::mail_user, kx_test::mail_password);
  const std::string wrong = admin.add_mailbox_credential(kx_test::mail_user, "not-the-password");
  const std::string other = admin.add_mailbox_credential(kx_test::other_user, kx_test::mail_password);
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(wrong.empty());
  ASSERT_FALSE(other.empty());

  const std::string wiz = "/cfg/cgi?sid=" + admin.sid + "&area=monitors&action=emailtrip";
  const std::string here = svc.base() + wiz;
  // Pages outside 1-4, the page a navigation asks for, a fresh start with the device's address.
  for (const char* bad : {"&page=5", "&page=12", "&page=", "&navtopage=9&page=1", "&page=1x"})
    EXPECT_EQ(admin.http(wiz + bad).status.substr(0, 13), "HTTP/1.1 404 ") << bad;
  answer a = admin.http(wiz + "&cmd=new&deviceip=10.1.1.1");
  EXPECT_EQ(a.status, "HTTP/1.1 200 ok");
  EXPECT_NE(a.body.find("<p id=\"addr\">Device 10.1.1.1</p>"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("id=\"connecttype\""), std::string::npos) << "page 1";
  a = admin.http(wiz + "&cmd=new&deviceip=10.1.1.2", "", true);
  EXPECT_EQ(a.status, "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(a.location, here + "&page=1&");
  a = admin.http(wiz + "&navtopage=3&page=1");
  EXPECT_NE(a.body.find("data-path=\"nv/emailfrom\""), std::string::npos) << "page 3";
  EXPECT_NE(a.body.find("navtopage=2"), std::string::npos);

  // The answers of pages 1-4, then the trial: a good login ends "completed" with the time taken.
  auto answers = [&](const char* connecttype, uint16_t port, const std::string& cred,
                     const std::string& user = kx_test::mail_user) {
    return std::string("wiz/emailtrip/connecttype=") + connecttype + "&wiz/emailtrip/nv/addr=127.0.0.1"
           "&wiz/emailtrip/nv/port=" + std::to_string(port) + "&wiz/emailtrip/nv/cred/monitoring=" + cred +
           "&wiz/emailtrip/nv/emailfrom=kx%40example.test&wiz/emailtrip/nv/emailto=" + user + "%40mta.test"
           "&wiz/emailtrip/nv/msgwait=1&wiz/emailtrip/enabled=true&wiz/emailtrip/statsenabled=1"
           "&wiz/emailtrip/nv/ui/name=%22%3E%3Cimg+src%3Dx%3E&object/parentid=2";
  };
  auto trial = [&](const std::string& post) {
    a = admin.http(wiz + "&page=4&event=new", post);
    EXPECT_EQ(a.status, "HTTP/1.1 303 Data elsewhere");
    EXPECT_EQ(a.location, here + "&page=4&");
    std::string page;
    kxtest::wait_for([&] {
      page = admin.http(wiz + "&page=4").body;
      return page.find("data-status=\"inprogress\"") == std::string::npos;
    }, 120000);
    return page;
  };
  std::string page = trial(answers("IMAP4", imap_port_, good));
  EXPECT_NE(page.find("data-status=\"completed\""), std::string::npos) << page << exim_.mainlog();
  const size_t at = page.find("<p id=\"elapsed\">Seconds: ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(page.compare(at + 25, 4, "</p>"), 0) << "the time taken is shown";
  page = trial(answers("POP3", pop3_port_, wrong));
  EXPECT_NE(page.find("data-status=\"rejected\""), std::string::npos) << page;
  EXPECT_NE(page.find("<p id=\"errortext\" class=\"error\">Login credentials are incorrect</p>"), std::string::npos)
      << page;
  // "event" "cancel" ends the trial and keeps the answers.
  a = admin.http(wiz + "&page=4&event=cancel");
  EXPECT_EQ(a.location, here + "&page=4&");
  EXPECT_NE(admin.http(wiz + "&page=2").body.find("value=\"" + wrong + "\""), std::string::npos);

  // Create: each kind goes under device 2 and opens on its edit page.
  const struct {
    const char* connecttype;
    uint16_t port;
    int type;
    const std::string& cred;
    const char* user;
  } kinds[] = {{"IMAP4", imap_port_, 21, good, kx_test::mail_user},
               {"exchange", pop3_port_, 23, other, kx_test::other_user},
               {"mapi", pop3_port_, 211, good, kx_test::mail_user}};
  std::vector<int64_t> passing;
  int64_t mapi = 0;
  for (const auto& k : kinds) {
    a = admin.http(wiz + "&page=4&cmd=create", answers(k.connecttype, k.port, k.cred, k.user));
    EXPECT_EQ(a.status, "HTTP/1.1 303 Data elsewhere") << k.connecttype;
    EXPECT_EQ(a.location, here + "&cmd=create&page=4&") << k.connecttype;
    a = admin.http(wiz + "&cmd=create&page=4");
    EXPECT_EQ(a.status, "HTTP/1.1 303 Data elsewhere") << k.connecttype;
    const int64_t id = created_id(a.location);
    ASSERT_NE(id, 0) << a.location;
    EXPECT_EQ(a.location, svc.base() + "/cfg/cgi?sid=" + admin.sid + "&area=monitors&action=edit&id=" +
                              std::to_string(id) + "&");
    EXPECT_EQ(admin.stored(id, "enabled nv/cred/monitoring nv/emailto nv/ui/name parentid stats/enabled typeid"),
              "enabled=true\nnv/cred/monitoring=" + k.cred + "\nnv/emailto=" + k.user +
                  "@mta.test\nnv/ui/name=\"><img src=x>\nparentid=2\nstats/enabled=true\ntypeid=" +
                  std::to_string(k.type) + "\n")
        << k.connecttype;
    EXPECT_EQ(admin.http(admin.edit_path(id)).status, "HTTP/1.1 200 ok") << k.connecttype;
    if (k.type == 211) mapi = id;
    else passing.push_back(id);
  }
  EXPECT_TRUE(admin.all_pass(passing)) << exim_.mainlog() << read("dovecot.log");
  std::string text;
  EXPECT_TRUE(kxtest::wait_for([&] {
    text = admin.status_text(mapi);
    return text.find("Unable to initialize MAPI.") != std::string::npos;
  }, 120000)) << text;

  // The cancel button returns to the type choice with the remembered parent, as a number, and drops
  // the answers.
  admin.http(wiz + "&page=2", "wiz/emailtrip/nv/port=1&object/parentid=2%0D%0AX-Injected:+1");
  a = admin.http(wiz + "&page=2&cancel=true");
  EXPECT_EQ(a.location, svc.base() + "/cfg/cgi?sid=" + admin.sid + "&area=monitors&action=new&parentid=&");
  EXPECT_EQ(a.body.find("X-Injected"), std::string::npos);
  admin.http(wiz + "&page=2", "object/parentid=2");
  a = admin.http(wiz + "&page=2&cancel=true");
  EXPECT_EQ(a.location, svc.base() + "/cfg/cgi?sid=" + admin.sid + "&area=monitors&action=new&parentid=2&");
  EXPECT_EQ(admin.http(wiz + "&page=2").body.find("value=\"" + good + "\""), std::string::npos) << "answers dropped";
  ASSERT_TRUE(admin.restart());
  EXPECT_TRUE(admin.all_pass(passing, "after a restart")) << exim_.mainlog() << read("dovecot.log");
}

// In Chromium after a form login: the first page, then each page filled in and the trial's event
// page, which ends "completed". The screenshots are kept.
TEST_F(MailWizardRun, BrowserWalksThePagesToTheTrial) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  page_user admin(svc);
  kxtest::write_file(svc.inst.dir + "/config/serversettings.x",
                     "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv><mail><smtp>"
                     "<addr>127.0.0.1</addr><port>" + std::to_string(smtp_port_) + "</port></smtp></mail></misc>");
  kxtest::write_device(svc, {});
  ASSERT_TRUE(admin.start());
  const std::string cred = admin.add_mailbox_credential(kx_test::mail_user, kx_test::mail_password);
  ASSERT_FALSE(cred.empty());
  auto fill = [](const std::string& path, const std::string& value) {
    return "document.querySelector('[name=\"wiz/emailtrip/" + path + "\"]').value = '" + value + "';";
  };
  const std::string next = "document.getElementById('next').click();";
  const kx_test::browser_run run = kx_test::browser_pages(
      svc.base(), admin.store.admin, admin.store.admin_password,
      {{"emailtrip_page1", "/cfg/cgi?sid={sid}&area=monitors&action=emailtrip&cmd=new&deviceip=127.0.0.1",
        "document.getElementById('connecttype')", "document.getElementById('connecttype').value = 'IMAP4';" + next},
       {"emailtrip_page2", "", "document.querySelector('[data-path=\"nv/addr\"]')",
        fill("nv/addr", "127.0.0.1") + fill("nv/port", std::to_string(imap_port_)) +
            fill("nv/cred/monitoring", cred) + next},
       {"emailtrip_page3", "", "document.querySelector('[data-path=\"nv/emailto\"]')",
        fill("nv/emailfrom", "kx@example.test") + fill("nv/emailto", "tim@mta.test") + fill("nv/msgwait", "1") +
            next},
       {"emailtrip_page4", "", "document.getElementById('testnow')", "document.getElementById('testnow').click();"},
       {"emailtrip_event", "",
        "document.getElementById('event') && document.getElementById('event').getAttribute('data-status') === "
        "'completed'",
        ""}});
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), 5u);
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p));
  EXPECT_NE(run.pages[0].text.find("Device 127.0.0.1"), std::string::npos) << run.pages[0].text;
  EXPECT_NE(run.pages[4].text.find("Round trip: completed"), std::string::npos) << run.pages[4].text;
}

}  // namespace
