// The report publisher pages end to end: `kxservice debug` and `kxrptsrv debug` in one installation
// (the report port in config.xml), a TCP monitor of the device "lo <&>" testing a loopback port the
// test listens on every second with statistics on. Headless Chromium logs in through the form, runs
// the template wizard (that monitor, "hour", no comparison), adds a chart cell titled "RTT & more",
// saves, adds a saved report naming the template and publishes it; the edit page must show
// "completed", and the saved page opens in the browser. html5lib reads the saved page's text and
// Pillow every saved picture; a mailed report of the same template reaches an aiosmtpd relay, whose
// HTML part Python's email package reads. With kxrptsrv stopped, a publish ends "rejected" with the
// job's text. A second run checks the forms in Chromium with hostile names.
// The records written by the pages are read back by the outside reader (openssl, xmllint).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "harness/page_kit.h"
#include "harness/program_installation.h"
#include "harness/smtp_recorder.h"
#include "page_user.h"
#include "record_read.h"
#include "store_records.h"
#include "tlog_reader.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace fs = std::filesystem;

namespace {

// A loopback port that accepts and closes every connection, until the object goes.
struct open_port {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  open_port() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this] {
      while (!stop) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0) ::close(c);
      }
    });
  }
  ~open_port() {
    stop = true;
    ::shutdown(fd, SHUT_RDWR);
    thread.join();
    ::close(fd);
  }
};

// The browser's part: login, wizard, the chart cell, the report, publish, the saved page. Arguments:
// base, user, password, profile, shots folder, monitor id, template name, cell title, and the UTC
// second before which it must not publish; prints one JSON line {"tid", "rid", "status",
// "errortext", "saved_text", "error"}.
const std::string kBrowser = kx_test::chromium_path() + R"py(
import json, time
from chromium import start, pick_monitor, holds, origin, left, submitted
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select
base, user, password, profile, shots, monitor, tname, title, publish_at = sys.argv[1:10]
out = {"tid": "", "rid": "", "status": "", "errortext": "", "saved_text": "", "error": ""}
d = start(profile)
# Each wait ends at what it waits for; the limit only names a page that never came.
LIMIT = 180
def js(expr):
    return d.execute_script("return " + expr)
def wait(expr, t=LIMIT):
    if not holds(d, expr, t):
        raise TimeoutException("not within %d s: %s (at %s)" % (t, expr, d.current_url))
def go(url, expr):
    d.get(url)
    wait(expr)
def shot(name):
    d.save_screenshot(shots + "/" + name + ".png")
try:
    d.set_page_load_timeout(120)
    d.get(base + "/login_form.htm")
    d.find_element(By.ID, "user").send_keys(user)
    d.find_element(By.ID, "pass").send_keys(password)
    submitted(d, "#login", "location.href.indexOf('sid=') >= 0")
    sid = d.current_url.split("sid=")[1].split("&")[0]
    cgi = base + "/cfg/cgi?sid=" + sid + "&"
    go(cgi + "area=rtemplates&action=addwiz", "document.getElementById('wizard')")
    Select(d.find_element(By.ID, "sel")).select_by_value("single")
    Select(d.find_element(By.ID, "tf")).select_by_value("hour")
    Select(d.find_element(By.ID, "vs")).select_by_value("")
    submitted(d, "#next", "document.getElementById('pickmonitors')")
    # The monitor picked in the walk of the containers: its group, its device, the monitor.
    def waited(what, expr):
        wait(expr)
        return True
    pick_monitor(d, waited, "pickmonitors", [3, 2], int(monitor))
    submitted(d, "#next", "document.getElementById('refresh')")
    submitted(d, "#refresh", "document.querySelectorAll('#supported input').length > 0")
    submitted(d, "#next", "document.getElementById('done')")
    d.find_element(By.ID, "name").send_keys(tname)
    submitted(d, "#finish", "document.querySelector('tr.template')")
    for row in d.find_elements(By.CSS_SELECTOR, "tr.template"):
        if tname in row.text:
            out["tid"] = row.get_attribute("data-id")
    go(cgi + "area=rtemplates&action=edit&id=" + out["tid"], "document.getElementById('celltype')")
    Select(d.find_element(By.ID, "celltype")).select_by_value("graphone")
    submitted(d, "#addcell", "document.getElementById('subeditor')")
    fields = d.find_elements(By.ID, "set-title")
    if fields:
        fields[0].clear()
        fields[0].send_keys(title)
    else:
        d.find_element(By.ID, "newname").send_keys("title")
        d.find_element(By.ID, "newvalue").send_keys(title)
    submitted(d, "#save", "document.getElementById('rtemplate')")
    shot("rpub_template")
    submitted(d, "#save", "document.getElementById('reports') || document.querySelector('tr.template')")
    go(cgi + "area=reports&action=add&mode=disk", "document.getElementById('report')")
    out["rid"] = js("document.getElementById('report').getAttribute('data-id')")
    d.find_element(By.ID, "name").send_keys("Saved " + tname)
    Select(d.find_element(By.ID, "rtemplate")).select_by_value(out["tid"])
    submitted(d, "#save", "document.getElementById('rows')")
    shot("rpub_list")
    go(cgi + "area=reports&action=edit&id=" + out["rid"], "document.getElementById('publishnow')")
    # The moment to publish comes in a file once the statistics hold a test to draw.
    end = time.time() + 300
    moment = None
    while moment is None and time.time() < end:
        try:
            moment = float(open(publish_at).read())
        except (OSError, ValueError):
            time.sleep(0.2)
    while moment is not None and time.time() < moment:
        time.sleep(0.2)
    # The job's page reads itself again while the job runs: its end is the first of them that
    # no longer says "inprogress".
    status = "document.getElementById('eventstatus') ? document.getElementById('eventstatus').getAttribute('data-status') : ''"
    before = origin(d)
    d.find_element(By.ID, "publishnow").click()
    if left(d, before, "(%s) && (%s) !== 'inprogress'" % (status, status), 300):
        out["status"] = js(status)
        out["errortext"] = js("document.getElementById('errortext').textContent")
    shot("rpub_published")
    if out["status"] == "completed":
        go(base + "/saved/" + out["rid"] + ".htm", "document.body")
        out["saved_text"] = js("document.body.innerText")
        shot("rpub_saved")
except Exception as e:
    out["error"] = repr(e)
finally:
    d.quit()
print(json.dumps(out))
)py";

// html5lib's text of the page and Pillow's verdict on every other file of the folder.
const char* kReaders = R"py(
import html5lib, os, sys
from PIL import Image
folder, page = sys.argv[1], sys.argv[2]
doc = html5lib.parse(open(os.path.join(folder, page), "rb").read(), namespaceHTMLElements=False)
print("TEXT " + " ".join("".join(doc.itertext()).split()))
for name in sorted(os.listdir(folder)):
    if name == page:
        continue
    try:
        with Image.open(os.path.join(folder, name)) as im:
            im.load()
            print("PICTURE %s %s %dx%d" % (name, im.format, im.size[0], im.size[1]))
    except Exception as e:
        print("BROKEN %s %s" % (name, e))
)py";

struct publish_run : kxtest::web_service_run {
  kxtest::page_user user{*this};
  kx_test::smtp_recorder relay;
  open_port target;
  uint16_t link_port = kxtest::free_port();
  pid_t rptsrv = -1;
  std::string rptsrv_program = inst.dir + "/kxrptsrv";

  publish_run() {
    kx_test::install_program_file(kx_test::program_file("kxrptsrv"), rptsrv_program);
    const std::string c = inst.dir + "/config/";
    write_file(c + "groups/2.x", "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>lo &lt;&amp;&gt;</name></ui>"
                                 "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>10</u0><u1>11</u1></col></device>");
    write_file(c + "monitors/10.x",
               "<monitor><id>10</id><typeid>31</typeid><enabled>true</enabled><testing><up>1</up><warn>1</warn>"
               "<down>1</down><lost>1</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5</maxalerts>"
               "<maxtest>5</maxtest><stats><enabled>true</enabled></stats><nv><ui><name>Monitor open port</name></ui><addr>"
               "127.0.0.1</addr><port>" + std::to_string(target.port) + "</port></nv><parentid>2</parentid></monitor>");
    if (kx_test::smtp_recorder::available() && relay.start())
      write_file(c + "serversettings.x",
                 "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv><mail><smtp>"
                 "<addr>127.0.0.1</addr><port>" + std::to_string(relay.port()) + "</port></smtp></mail></misc>");
    write_file(inst.dir + "/config.xml",
               "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange><server><bind>127.0.0.1"
               "</bind><port>" + std::to_string(port) + "</port><secure>false</secure></server><reportingsrv><port>" +
                   std::to_string(link_port) + "</port></reportingsrv></config>");
  }
  ~publish_run() { stop_rptsrv(); }
  // The reporting service works its spans out a minute ahead of now, so that the wizard's hour,
  // which ends at the current minute's start, holds the tests of the minute in progress.
  bool start_rptsrv() {
    const std::string service = inst.program;
    inst.program = rptsrv_program;
    ::setenv("KX_RPT_CLOCK_AHEAD_SECONDS", "60", 1);
    rptsrv = inst.spawn({"debug"}, inst.tmp.path + "/rptsrv.txt");
    ::unsetenv("KX_RPT_CLOCK_AHEAD_SECONDS");
    inst.program = service;
    return rptsrv > 0 && wait_for([&] {
             return read_all(inst.dir + "/logs/KestrixRpt_log.txt").find("Launching service as debug console") !=
                    std::string::npos;
           }, 60000);
  }
  void stop_rptsrv() {
    if (rptsrv <= 0) return;
    ::kill(rptsrv, SIGTERM);
    if (kxtest::installation::wait_exit(rptsrv, 20000) < 0) ::kill(rptsrv, SIGKILL);
    rptsrv = -1;
  }
  std::string cgi(const std::string& query) const { return "/cfg/cgi?sid=" + user.sid + "&" + query; }
  // The stored record as the outside reader decodes it, given to Python as the tree `r`.
  std::string read_back(const std::string& id, const std::string& program) const {
    return sh(kxtest::record_reader_command() + " --xml " + inst.dir + "/config/reports/" + id +
              ".x | xmllint --format - | /usr/bin/python3 -c 'import sys, xml.etree.ElementTree as ET; " +
              "r = ET.fromstring(sys.stdin.buffer.read()); " + program + "'");
  }
};

}  // namespace

TEST(ReportPublishersRun, PublishedToDiskAndSeenInTheBrowser) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  if (!sh("/usr/bin/python3 -c 'import html5lib, PIL' && echo ok").starts_with("ok"))
    GTEST_SKIP() << "needs python3-html5lib and python3-pil";
  publish_run run;
  ASSERT_TRUE(run.start_rptsrv()) << read_all(run.inst.tmp.path + "/rptsrv.txt");
  ASSERT_TRUE(run.user.start());
  // Statistics of a few runs of the monitor before the report is drawn: a passed test of it in the
  // statistics file, where the reporting service reads it, not only in the service's memory (the
  // periodic flush writes it out).
  ASSERT_TRUE(run.user.all_pass({10})) << run.inst.log();

  // The browser walks to the report's Publish button meanwhile and waits there for the moment
  // the test writes into `moment`.
  const std::string tname = "Port <&>";
  write_file(run.inst.tmp.path + "/browser.py", kBrowser);
  const std::string shots = kx_test::artefacts();
  const std::string moment = run.inst.tmp.path + "/publish_at";
  std::future<std::string> walked = std::async(std::launch::async, [&] {
    return sh("timeout 540 /usr/bin/python3 " + run.inst.tmp.path + "/browser.py " +
              kx_test::page_kit_detail::quoted(run.base()) + " " + kx_test::page_kit_detail::quoted(run.user.store.admin) +
              " " + kx_test::page_kit_detail::quoted(run.user.store.admin_password) + " " + run.inst.tmp.path +
              "/profile " + shots + " 10 " + kx_test::page_kit_detail::quoted(tname) + " 'RTT & more' " + moment);
  });
  // A passed test of it in the statistics file; the time of the first one.
  uint32_t first_pass = 0;
  const bool stored = wait_for([&] {
    for (const std::string& name : kxtest::tlog_names(run.inst.dir + "/dbtmp"))
      for (const auto& t : tlog_reader::read_tlog(run.inst.dir + "/dbtmp/" + name).tests)
        if (t.id == 10 && t.pass && (!first_pass || t.start < first_pass)) first_pass = t.start;
    return first_pass != 0;
  }, 120000);
  // With the spans a minute ahead the render finds the test at once. Without a test the browser is
  // let go as well and the test fails below.
  write_file(moment + ".new", "0");
  std::filesystem::rename(moment + ".new", moment);
  const std::string got = walked.get();
  ASSERT_TRUE(stored) << "no passed test of the monitor in the statistics file\n" << run.inst.log();
  const size_t at = got.rfind("{\"tid\"");
  ASSERT_NE(at, std::string::npos) << got;
  const nlohmann::json out = nlohmann::json::parse(got.substr(at), nullptr, false);
  ASSERT_FALSE(out.is_discarded()) << got;
  ASSERT_EQ(out["error"].get<std::string>(), "") << got << "\n" << run.inst.log();
  const std::string rid = out["rid"].get<std::string>();
  ASSERT_FALSE(rid.empty()) << got;
  EXPECT_EQ(out["status"].get<std::string>(), "completed") << got << "\n" << read_all(run.inst.dir + "/logs/KestrixRpt_log.txt");
  EXPECT_TRUE(fs::exists(shots + "/rpub_saved.png"));
  const std::string text = out["saved_text"].get<std::string>();
  EXPECT_NE(text.find("RTT & more"), std::string::npos) << text;

  // The stored report as the pages wrote it.
  EXPECT_EQ(run.read_back(rid, "print(r.findtext(\"subtype\"), r.findtext(\"filename\"), r.findtext(\"dir\"), "
                               "r.findtext(\"rtemplate\") == \"" + out["tid"].get<std::string>() + "\")"),
            "disk " + rid + ".htm .\\wwwroot\\saved True\n");

  // html5lib reads the saved page; Pillow opens every picture beside it.
  const std::string folder = run.inst.dir + "/wwwroot/saved";
  write_file(run.inst.tmp.path + "/readers.py", kReaders);
  const std::string read = sh("/usr/bin/python3 " + run.inst.tmp.path + "/readers.py " + folder + " " + rid + ".htm");
  // The template's header, the monitor's name (from the service's answers to the reporting
  // service's property requests), the chart cell's title, and the availability of the wizard's
  // data table: every test of the open port passed.
  EXPECT_NE(read.find("TEXT Hour Report :: Monitor"), std::string::npos) << read;
  EXPECT_NE(read.find("Monitor open port on lo <&>"), std::string::npos) << read;
  EXPECT_NE(read.find("RTT & more"), std::string::npos) << read;
  EXPECT_NE(read.find("Totals100.0000%"), std::string::npos) << read;
  EXPECT_EQ(read.find("BROKEN"), std::string::npos) << read;
  EXPECT_NE(read.find("PICTURE"), std::string::npos) << read;

  // Mailed: the same template through the relay; Python's email package finds the HTML part.
  if (kx_test::smtp_recorder::available()) {
    kxtest::answer a = run.user.http(run.cgi("area=reports&action=add&mode=email"));
    const size_t idat = a.location.find("&id=");
    ASSERT_NE(idat, std::string::npos) << a.raw;
    const std::string mid = a.location.substr(idat + 4, a.location.find('&', idat + 4) - idat - 4);
    a = run.user.http(run.cgi("area=reports&action=add&id=" + mid + "&save=true"),
                      "object/nv/ui/name=Mailed&object/rtemplate=" + out["tid"].get<std::string>() +
                          "&object/nv/emailfrom=kx%40example.org&object/nv/subject=Port+report&object/nv/sendmail/emailto="
                          "ops%40example.org",
                      true);
    EXPECT_EQ(a.location, run.base() + run.cgi("area=reports&action=list&")) << a.raw;
    a = run.user.http(run.cgi("area=reports&action=edit&id=" + mid + "&event=new"), "", true);
    std::string page;
    EXPECT_TRUE(wait_for([&] {
      page = run.user.http(run.cgi("area=reports&action=edit&id=" + mid)).body;
      return page.find("<span id=\"eventstatus\" data-status=\"completed\">completed</span>") != std::string::npos;
    }, 120000)) << page;
    const auto mails = run.relay.messages();
    ASSERT_EQ(mails.size(), 1u) << run.relay.output();
    EXPECT_EQ(mails[0].header("Subject"), "Port report");
    write_file(run.inst.tmp.path + "/mail.eml", mails[0].raw);
    const std::string html = sh("/usr/bin/python3 -c 'import email, email.policy, html5lib, sys; "
                                "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"), policy=email.policy.default); "
                                "p = m.get_body(preferencelist=(\"html\",)); "
                                "d = html5lib.parse(p.get_content(), namespaceHTMLElements=False); "
                                "print(\" \".join(\"\".join(d.itertext()).split()))' " + run.inst.tmp.path + "/mail.eml");
    EXPECT_NE(html.find("Hour Report :: Monitor"), std::string::npos) << html;
    EXPECT_NE(html.find("Monitor open port on lo <&>"), std::string::npos) << html;
    EXPECT_NE(html.find("RTT & more"), std::string::npos) << html;
    EXPECT_NE(html.find("Totals100.0000%"), std::string::npos) << html;
  }

  // Without the reporting service the publish is rejected with the job's text.
  run.stop_rptsrv();
  // Its log is complete once it has stopped.
  EXPECT_NE(read_all(run.inst.dir + "/logs/KestrixRpt_log.txt")
                .find("report spans are worked out ahead of now by 60 s (KX_RPT_CLOCK_AHEAD_SECONDS)"),
            std::string::npos)
      << "the reporting service took the setting";
  const std::string edit = "area=reports&action=edit&id=" + rid;
  kxtest::answer a = run.user.http(run.cgi(edit + "&event=new"), "", true);
  EXPECT_EQ(a.status, "HTTP/1.1 303 Data elsewhere") << a.raw;
  std::string page;
  EXPECT_TRUE(wait_for([&] {
    page = run.user.http(run.cgi(edit)).body;
    return page.find("<span id=\"eventstatus\" data-status=\"rejected\">rejected</span>") != std::string::npos;
  }, 120000)) << page;
  EXPECT_NE(page.find("There were errors while saving the report."), std::string::npos) << page;
}

TEST(ReportPublishersRun, TheFormsShowHostileNamesAsText) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  kxtest::page_user user{svc};
  using kx_test::page_kit_detail::xml_text;
  const std::string name = kx_test::hostile("Report"), tname = kx_test::hostile("Template");
  write_file(svc.inst.dir + "/config/rtemplates/700.x", "<rtemplate><id>700</id><typeid>3899977</typeid><nv><ui><name>" +
                                                            xml_text(tname) + "</name></ui></nv></rtemplate>");
  write_file(svc.inst.dir + "/config/reports/820.x",
             "<report><id>820</id><typeid>3899992</typeid><subtype>email</subtype><rtemplate>700</rtemplate><nv><ui>"
             "<name>" + xml_text(name) + "</name></ui><emailfrom>" + xml_text(kx_test::hostile("from")) +
                 "</emailfrom><subject>" + xml_text(kx_test::hostile("Subject")) + "</subject><sendmail><emailto>" +
                 xml_text(kx_test::hostile("to")) + "</emailto></sendmail></nv></report>");
  write_file(svc.inst.dir + "/config/reports/821.x",
             "<report><id>821</id><typeid>3899992</typeid><subtype>disk</subtype><rtemplate>700</rtemplate><nv><ui>"
             "<name>Disk</name></ui></nv><dir>" + xml_text(kx_test::hostile("dir")) + "</dir><filename>" +
                 xml_text(kx_test::hostile_file("file")) + "</filename></report>");
  ASSERT_TRUE(user.start());
  const std::vector<kx_test::page_visit> visits{
      {"rpub_list", "/cfg/cgi?sid={sid}&area=reports&action=list", "document.getElementById('rows')", ""},
      {"rpub_edit_email", "/cfg/cgi?sid={sid}&area=reports&action=edit&id=820", "document.getElementById('email')", ""},
      {"rpub_edit_disk", "/cfg/cgi?sid={sid}&area=reports&action=edit&id=821", "document.getElementById('disk')", ""},
      {"rpub_add", "/cfg/cgi?sid={sid}&area=reports&action=add&mode=disk", "document.getElementById('report')", ""},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), user.store.admin, user.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p)) << p.name;
  EXPECT_NE(run.find("rpub_list")->text.find(name), std::string::npos) << run.find("rpub_list")->text;
  EXPECT_NE(run.find("rpub_edit_email")->text.find(tname), std::string::npos) << "the template's name as a choice";
  EXPECT_NE(run.find("rpub_add")->text.find(tname), std::string::npos);
}
