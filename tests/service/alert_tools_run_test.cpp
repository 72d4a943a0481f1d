// The alert test, the alert wizard, the content generators and the token lists in a `kxservice
// debug` run on loopback, after a real form login: a text-log and an e-mail action (aiosmtpd as the
// relay) are tested for a stored monitor and their outcome followed by reloading; the wizard makes a
// new alert for the device it was started from; the generators are edited and saved. Record files
// are read back by the independent reader; headless Chromium walks the wizard and a test.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ctime>
#include <filesystem>
#include <string>

#include "harness/page_kit.h"
#include "harness/smtp_recorder.h"
#include "page_user.h"
#include "record_read.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::sh;

namespace {

constexpr const char* mail_to = "ops@example.org";
// A monitor name beyond ASCII, as the test page's monitor list must show it.
constexpr const char* wide_name = "Pf\xc3\xb6rtner \xe2\x9c\x93 T\xc3\xbcr";

struct tools_run {
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  kx_test::smtp_recorder relay;
  std::string cgi;

  // Profile 700 on monitor 10 with a text log (701), an e-mail action (702) and a program run (703);
  // a user with every alert right and none on "users".
  bool start() {
    if (!relay.start()) {
      ADD_FAILURE() << relay.output();
      return false;
    }
    const std::string c = svc.inst.dir + "/config/";
    kxtest::write_file(c + "serversettings.x",
                       "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv><mail>"
                       "<smtp><addr>127.0.0.1</addr><port>" + std::to_string(relay.port()) +
                           "</port></smtp></mail></misc>");
    kxtest::write_file(c + "alerts/700.x",
                       "<profile><id>700</id><typeid>3899990</typeid><nv><ui><name>Ops</name><enabled>true</enabled>"
                       "</ui></nv><col><u0>701</u0><u1>702</u1><u2>703</u2></col><listing><u0>10</u0></listing>"
                       "</profile>");
    kxtest::write_file(c + "alerts/701.x",
                       "<alert><id>701</id><typeid>1000006</typeid><parentid>700</parentid><nv><ui><name>Log</name>"
                       "</ui><file>tests.kx_log</file><dir>" + svc.inst.dir + "/logs</dir><unixformat>1</unixformat>"
                       "</nv><content><bad><enabled>true</enabled><text>down</text></bad></content></alert>");
    kxtest::write_file(c + "alerts/702.x",
                       "<alert><id>702</id><typeid>1000000</typeid><parentid>700</parentid><nv><ui><name>Mail</name>"
                       "</ui><sendmail><emailto>" + std::string(mail_to) + "</emailto></sendmail><emailfrom>"
                       "kx@example.org</emailfrom></nv><content><bad><enabled>true</enabled><subject>s</subject>"
                       "<text>t</text></bad></content></alert>");
    kxtest::write_file(c + "alerts/703.x",
                       "<alert><id>703</id><typeid>1000010</typeid><parentid>700</parentid><nv><ui><name>Run</name>"
                       "</ui></nv></alert>");
    kxtest::write_file(c + "monitors/12.x",
                       "<monitor><id>12</id><typeid>31</typeid><enabled>false</enabled><testing><up>60</up><warn>60</warn>"
                       "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5</maxalerts>"
                       "<maxtest>5</maxtest><nv><ui><name>" +
                           std::string(wide_name) + "</name></ui><addr>127.0.0.1</addr><port>9</port></nv>"
                           "<parentid>2</parentid></monitor>");
    kxtest::write_file(c + "users/6003.x",
                       "<user><id>6003</id><typeid>3899995</typeid><password>pw</password><accessmap><alerts>63"
                       "</alerts><stats>8</stats><monitors>8</monitors></accessmap><nv><ui><name>Alf</name></ui></nv>"
                       "</user>");
    kxtest::write_device(svc, {10, 11, 12});
    if (!admin.start()) return false;
    cgi = "/cfg/cgi?sid=" + admin.sid + "&area=alerts&action=";
    return true;
  }
  kxtest::page_answer page(const std::string& path, const std::string& body = "", bool post = false) const {
    return admin.http(cgi + path, body, post);
  }
  // Starts a test of `action` with the pending fields and follows it until it is no longer in
  // progress; answers the final page. The first reload shows the run in progress or done.
  kxtest::page_answer test(int64_t action, const std::string& fields) const {
    const std::string self = "test&id=" + std::to_string(action);
    const kxtest::page_answer started = page(self + "&event=new", fields);
    EXPECT_EQ(started.status, "HTTP/1.1 303 Data elsewhere") << started.body;
    EXPECT_EQ(started.location, svc.base() + cgi + self + "&");
    kxtest::page_answer shown = page(self);
    EXPECT_TRUE(shown.body.find("data-status=\"inprogress\"") != std::string::npos ||
                shown.body.find("data-status=\"completed\"") != std::string::npos)
        << shown.body;
    kxtest::wait_for([&] {
      shown = page(self);
      return shown.body.find("data-status=\"inprogress\"") == std::string::npos;
    }, 60000);
    return shown;
  }
  nlohmann::json record(const std::string& relative) const {
    const std::string path = svc.inst.dir + "/config/" + relative;
    const nlohmann::json all = nlohmann::json::parse(
        sh(kxtest::record_reader_command() + " " + path), nullptr,
        false);
    return all.is_object() && all.contains(path) ? all[path] : nlohmann::json();
  }
};

std::vector<std::string> texts(const nlohmann::json& record, const std::string& path) {
  if (!record.contains("values") || !record["values"].contains(path)) return {};
  return record["values"][path].get<std::vector<std::string>>();
}

}  // namespace

TEST(AlertToolsRun, ActionTestsWizardAndGenerators) {
  if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
  tools_run run;
  ASSERT_TRUE(run.start());
  const std::string monitor = run.admin.store.monitor_names[0];

  // The text log: the text with its tokens expanded for the chosen monitor.
  kxtest::page_answer shown = run.page("test&id=701");
  ASSERT_EQ(shown.status, "HTTP/1.1 200 ok") << shown.body;
  EXPECT_NE(shown.body.find("name=\"pending/monitorid\""), std::string::npos) << shown.body;
  EXPECT_TRUE(kx_test::unescaped_in(shown.body).empty()) << shown.body;
  shown = run.test(701, "pending/monitorid=10&pending/text=%25monitor%5Bui%2Fname%5D%25+is+down+in+%25year%25");
  EXPECT_NE(shown.body.find("data-status=\"completed\""), std::string::npos) << shown.body;
  char year[8];
  const std::time_t now = std::time(nullptr);
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  const std::string logged = read_all(run.svc.inst.dir + "/logs/tests.kx_log");
  EXPECT_NE(logged.find(monitor + " is down in " + year), std::string::npos) << logged;

  // The e-mail: the expanded subject reaches the relay; a "recover" of "0" sends the failure text.
  shown = run.test(702, "pending/monitorid=10&pending/subject=Test+of+%25monitor%5Bui%2Fname%5D%25"
                        "&pending/text=recovered%3A+%25recover%25&pending/recover=0");
  EXPECT_NE(shown.body.find("data-status=\"completed\""), std::string::npos) << shown.body;
  std::vector<kx_test::recorded_mail> mails;
  kxtest::wait_for([&] { return !(mails = run.relay.messages()).empty(); }, 30000);
  ASSERT_EQ(mails.size(), 1u) << run.relay.output();
  EXPECT_EQ(mails[0].header("Subject"), "Test of " + monitor);
  EXPECT_NE(mails[0].body.find("recovered: false"), std::string::npos) << mails[0].body;
  EXPECT_EQ(mails[0].envelope["to"], nlohmann::json::array({mail_to}));

  // A monitor that does not exist starts nothing; the program action is the administrator's.
  const kxtest::page_answer nothing = run.page("test&id=702&event=new", "pending/monitorid=99999");
  EXPECT_EQ(nothing.status, "HTTP/1.1 303 Data elsewhere");
  EXPECT_NE(run.page("test&id=702").body.find("id=\"test\""), std::string::npos);
  const std::string alf_jar = run.svc.inst.tmp.path + "/alf";
  const std::string alf = kx_test::form_login(run.svc.base(), "Alf", "pw", alf_jar);
  ASSERT_FALSE(alf.empty());
  const std::string alf_cgi = run.svc.base() + "/cfg/cgi?sid=" + alf + "&area=alerts&action=";
  EXPECT_EQ(kxtest::curl_page(alf_jar, alf_cgi + "test&id=703", run.svc.inst.tmp.path + "/b").status,
            "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(kxtest::curl_page(alf_jar, alf_cgi + "test&id=701", run.svc.inst.tmp.path + "/b").status,
            "HTTP/1.1 200 ok");

  // The wizard from the device's page: a new alert for the device with one e-mail action.
  const std::string wiz = "newwiz";
  kxtest::page_answer step = run.page(wiz + "&cmd=new&adddevid=2", "wiz/newalert/mode=1");
  EXPECT_EQ(step.location, run.svc.base() + run.cgi + wiz + "&page=0&");
  step = run.page(wiz + "&page=0");
  EXPECT_EQ(step.status, "HTTP/1.1 200 ok");
  EXPECT_NE(step.body.find("data-page=\"0\""), std::string::npos) << step.body;
  step = run.page(wiz + "&page=0&goto=1", "wiz/newalert/mode=1");
  EXPECT_EQ(step.location, run.svc.base() + run.cgi + wiz + "&page=1&");
  step = run.page(wiz + "&page=1&goto=2",
                  "wiz/newalert/nv/alertname=Device+watch&wiz/newalert/nv/email=team%40example.org"
                  "&wiz/newalert/nv/enabled=true&wiz/newalert/content/good/enabled=true");
  EXPECT_EQ(step.location, run.svc.base() + run.cgi + wiz + "&page=2&") << "no items were given";
  // The last page of a new alert sums it up and offers no existing alert to pick.
  step = run.page(wiz + "&page=3");
  EXPECT_NE(step.body.find("New alert Device watch to team@example.org"), std::string::npos) << step.body;
  EXPECT_EQ(step.body.find("id=\"profid\""), std::string::npos) << step.body;
  EXPECT_EQ(step.body.find("mode 2"), std::string::npos) << step.body;
  step = run.page(wiz + "&page=2&cmd=create", "wiz/newalert/items/u=11");
  EXPECT_EQ(step.location, run.svc.base() + run.cgi + "list&");
  std::string made;
  for (const auto& f : std::filesystem::directory_iterator(run.svc.inst.dir + "/config/alerts")) {
    const nlohmann::json r = run.record("alerts/" + f.path().filename().string());
    if (texts(r, "nv/ui/name") == std::vector<std::string>{"Device watch"}) made = f.path().stem().string();
  }
  ASSERT_FALSE(made.empty());
  const nlohmann::json profile = run.record("alerts/" + made + ".x");
  EXPECT_EQ(texts(profile, "listing/u0"), std::vector<std::string>{"2"});
  EXPECT_EQ(texts(profile, "listing/u1"), std::vector<std::string>{"11"});
  ASSERT_EQ(texts(profile, "col/u0").size(), 1u) << profile.dump();
  const nlohmann::json action = run.record("alerts/" + texts(profile, "col/u0")[0] + ".x");
  EXPECT_EQ(texts(action, "nv/ui/name"), std::vector<std::string>{"team@example.org"});
  // Adding to an existing alert: its last page picks the alert and sums up no new one.
  step = run.page(wiz + "&cmd=new", "wiz/newalert/mode=2");
  step = run.page(wiz + "&page=0&goto=1", "wiz/newalert/mode=2");
  step = run.page(wiz + "&page=3");
  EXPECT_NE(step.body.find("id=\"profid\""), std::string::npos) << step.body;
  EXPECT_NE(step.body.find(">Ops</option>"), std::string::npos) << step.body;
  EXPECT_EQ(step.body.find("New alert"), std::string::npos) << step.body;
  run.page(wiz + "&cancel=true");
  EXPECT_EQ(texts(action, "nv/sendmail/emailto"), std::vector<std::string>{"team@example.org"});
  for (const char* d : {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"})
    EXPECT_EQ(texts(action, std::string("availability/") + d), std::vector<std::string>{std::string(96, '1')}) << d;

  // The generators: two added after the store's three default ones, the first added cloned, then the
  // list saved sorted by name.
  for (const char* name : {"zeta", "Alpha"}) {
    step = run.page(std::string("cgen&cmd=add&save=true"),
                    std::string("object/generators/name=") + name + "&object/generators/value=%25capture%5Bline%5D%25");
    EXPECT_EQ(step.location, run.svc.base() + run.cgi + "cgen&cmd=view&");
  }
  run.page("cgen&cmd=clone", "n=3");
  const kxtest::page_answer list = run.page("cgen");
  EXPECT_NE(list.body.find(">zeta [cloned]</td>"), std::string::npos) << list.body;
  step = run.page("cgen&cmd=view&save=true&area=alerts", "", true);
  EXPECT_EQ(step.location, run.svc.base() + run.cgi + "list&");
  const nlohmann::json cgen = run.record("cgensettings.x");
  EXPECT_EQ(texts(cgen, "generators/generator/name"), (std::vector<std::string>{"Alpha", "Event Log", "File Watching", "SNMP Trap", "zeta", "zeta [cloned]"}))
      << cgen.dump();

  // The token lists of both areas.
  const kxtest::page_answer tokens = run.page("tokenlist");
  EXPECT_NE(tokens.body.find("<td class=\"token\">%monitorname%</td>"), std::string::npos) << tokens.body;
  const kxtest::page_answer maint_tokens =
      run.admin.http("/cfg/cgi?sid=" + run.admin.sid + "&area=maints&action=tokenlist&dateonly=true");
  EXPECT_NE(maint_tokens.body.find("<td class=\"token\">%weekdaytext%</td>"), std::string::npos) << maint_tokens.body;
  EXPECT_EQ(maint_tokens.body.find("%monitorname%"), std::string::npos);

  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::vector<kx_test::page_visit> visits{
      {"alertwiz_start", "/cfg/cgi?sid={sid}&area=alerts&action=newwiz&cmd=new&adddevid=2", "document.getElementById('next')",
       "document.getElementById('mode1').checked = true; document.getElementById('next').click();"},
      {"alertwiz_page1", "", "document.getElementById('alertname')",
       "document.getElementById('alertname').value = 'Browser alert';"
       "document.getElementById('email').value = 'web@example.org'; document.getElementById('next').click();"},
      // The monitor picked in the walk of the containers (group, device, monitor) adds its box, checked.
      {"alertwiz_page2", "", "document.getElementById('items')",
       "(function step(path) {"
       "  var walk = document.querySelector('div.monpick[data-for=\"items\"]');"
       "  var b = walk && Array.from(walk.querySelectorAll('button.monpick-open, button.monpick-pick')).filter("
       "    function (b) { return b.getAttribute('data-id') === path[0]; })[0];"
       "  if (!b) { setTimeout(function () { step(path); }, 100); return; }"
       "  b.click();"
       "  if (path.length > 1) { step(path.slice(1)); return; }"
       "  if (document.querySelector('input[name=\"wiz/newalert/items/u\"][value=\"10\"]').checked)"
       "    document.getElementById('create').click();"
       "})(['3', '2', '10']);"},
      {"alertwiz_done", "", "document.getElementById('rows')", ""},
      // The page declares its text UTF-8 (else the browser takes it for its legacy charset); the
      // monitor picked in the walk of the containers (group, device, monitor), each click once the
      // walk offers it.
      {"alert_test_form", "/cfg/cgi?sid={sid}&area=alerts&action=test&id=701",
       "document.getElementById('run') && document.characterSet === 'UTF-8'",
       "document.getElementById('text').value = 'from the browser \\u2014 \\u2713';"
       "(function step(path) {"
       "  var walk = document.querySelector('div.monpick[data-for=\"monitorid\"]');"
       "  var b = walk && Array.from(walk.querySelectorAll('button')).filter(function (b) {"
       "    return b.getAttribute('data-id') === path[0]; })[0];"
       "  if (!b) { setTimeout(function () { step(path); }, 100); return; }"
       "  b.click();"
       "  if (path.length > 1) { step(path.slice(1)); return; }"
       "  document.getElementById('run').click();"
       "})(['3', '2', '10']);"},
      {"alert_test_completed", "", "document.querySelector('[data-status=\"completed\"]')", ""},
  };
  const kx_test::browser_run browser =
      kx_test::browser_pages(run.svc.base(), run.admin.store.admin, run.admin.store.admin_password, visits);
  ASSERT_TRUE(browser.error.empty()) << browser.error;
  ASSERT_EQ(browser.pages.size(), visits.size());
  for (const kx_test::page_seen& p : browser.pages) {
    EXPECT_TRUE(p.error.empty()) << p.name << ": " << p.error;
    EXPECT_TRUE(p.dialogs.empty()) << p.name;
    EXPECT_TRUE(p.unescaped.empty()) << p.name;
    EXPECT_TRUE(std::filesystem::exists(p.shot)) << p.name;
  }
  // The alert made in the browser is on the device it was started from and the monitor picked.
  std::string clicked;
  for (const auto& f : std::filesystem::directory_iterator(run.svc.inst.dir + "/config/alerts"))
    if (texts(run.record("alerts/" + f.path().filename().string()), "nv/ui/name") == std::vector<std::string>{"Browser alert"})
      clicked = f.path().filename().string();
  ASSERT_FALSE(clicked.empty());
  const nlohmann::json browser_profile = run.record("alerts/" + clicked);
  EXPECT_EQ(texts(browser_profile, "listing/u0"), std::vector<std::string>{"2"}) << browser_profile.dump();
  EXPECT_EQ(texts(browser_profile, "listing/u1"), std::vector<std::string>{"10"}) << browser_profile.dump();
  // What the person typed reaches the receiver in UTF-8, as the form's page declares.
  const std::string typed = read_all(run.svc.inst.dir + "/logs/tests.kx_log");
  EXPECT_NE(typed.find("from the browser \xe2\x80\x94 \xe2\x9c\x93"), std::string::npos) << typed;
  // The test page stands alone but is a whole document, with its title.
  EXPECT_EQ(browser.find("alert_test_form")->title, "Action Test");
  EXPECT_EQ(browser.find("alert_test_completed")->title, "Action Test");
}
