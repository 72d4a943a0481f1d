// The administrator's report of the day in headless Chromium against `kxservice debug` and
// `kxrptsrv debug` in one installation on loopback, signed in through the form and by clicking only:
// the Reports page from the menu, the template wizard over a device with a monitored TCP listener
// (the walk opens it), its charts and the name, the template opened from the list and rendered by
// the reporting service (its chart pictures loaded), the report mailed from its bar to the aiosmtpd
// relay (read with Python's email package: the report's page and its pictures), and a saved report
// of the template published from the report publishing pages and opened from their list.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "harness/page_kit.h"
#include "harness/smtp_recorder.h"
#include "page_user.h"
#include "record_read.h"
#include "store_records.h"

namespace {

// The walk (argv: base profile shots user password port maildir); prints one JSON report. Every
// wait is bounded.
const char* const browser_script = KX_CHROMIUM_PATH R"PY(
import email, email.policy, glob, html.parser, json, socket, sys, threading, time
import chromium
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

base, profile, shots, user, password, port, maildir = sys.argv[1:8]
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot
peer = None


def el(css):
    return d.find_element(By.CSS_SELECTOR, css)


def click(css):
    e = el(css)
    d.execute_script("arguments[0].scrollIntoView({block: 'center'});", e)
    e.click()


def click_text(css, text):
    """The element of `css` whose text holds `text`, clicked; False when there is none."""
    for e in d.find_elements(By.CSS_SELECTOR, css):
        if text in e.text:
            d.execute_script("arguments[0].scrollIntoView({block: 'center'});", e)
            e.click()
            return True
    return False


def menu(entry):
    """The side menu's entry, clicked (the menu may be folded away on a narrow page)."""
    until('the menu entry ' + entry, 30, "document.getElementById('" + entry + "')")
    d.execute_script("document.getElementById(arguments[0]).click();", entry)


def typed(css, text):
    e = el(css)
    e.clear()
    e.send_keys(text)


def listen():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('127.0.0.1', int(port)))
    s.listen(16)
    s.settimeout(0.2)

    def serve():
        while s.fileno() >= 0:
            try:
                c, _ = s.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            c.close()
    threading.Thread(target=serve, daemon=True).start()
    return s


# The pictures of the page: how many, and how many the browser could not draw.
PICTURES = ("var p = [...document.images]; return [p.length, p.filter(i => !i.complete || !i.naturalWidth).length];")


class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.parts, self.cids = [], []

    def handle_data(self, data):
        self.parts.append(data)

    def handle_starttag(self, tag, attrs):
        src = dict(attrs).get('src') or ''
        if tag == 'img':
            self.cids.append(src)


def report():
    global peer
    peer = listen()
    not_before = (int(time.time()) // 60 + 1) * 60 + 2
    w.login(base, user, password)
    # The Reports page from the menu, its wizard: a group report (a device is one) of the last hour.
    menu('m-reports')
    until('the reports page', 30, "document.getElementById('addwiz')")
    click('#addwiz')
    if until('the wizard', 30, "document.querySelector('#wizard[data-page=\"1\"]')"):
        out['kinds'] = [o.text for o in el('#sel').find_elements(By.TAG_NAME, 'option')]
        Select(el('#sel')).select_by_value('grp')
        Select(el('#tf')).select_by_value('hour')
        Select(el('#vs')).select_by_value('')
        shot('report_wizard_kind')
        click('#next')
    if until('the groups and devices', 30, "document.getElementById('pickgroups')"):
        out['choices'] = [e.text for e in d.find_elements(By.CSS_SELECTOR, '#pickgroups label')]
        click_text('#pickgroups label', 'web one')
        click('#next')
    if until('the statistics page', 30, "document.getElementById('refresh')"):
        click('#refresh')
    if until('the statistics', 30, "document.querySelectorAll('#supported input').length > 0"):
        out['statistics'] = [e.text for e in d.find_elements(By.CSS_SELECTOR, '#supported label')]
        shot('report_wizard_statistics')
        click('#next')
    if until('the written layout', 30, "document.getElementById('done')"):
        out['cells'] = el('#done').get_attribute('data-cells')
        typed('#name', 'Web one hour')
        shot('report_wizard_done')
        click('#finish')
    until('the template listed', 30, "[...document.querySelectorAll('#templates a.name')].some(a => a.textContent === 'Web one hour')")
    out['listed'] = [a.text for a in d.find_elements(By.CSS_SELECTOR, '#templates a.name')]
    # The hour ends at the start of the current minute: the report is opened once the minute after
    # the listener's first tests has begun, so that they are in it.
    time.sleep(max(0, not_before - time.time()))
    click_text('#templates a.name', 'Web one hour')
    if until('the rendered report', 120, "document.getElementById('rptnav') && !document.getElementById('rptstatus')"):
        until('its pictures', 30, "[...document.images].every(i => i.complete)")
        out['report'] = d.execute_script('return document.body.innerText;')
        out['report_pictures'] = d.execute_script(PICTURES)
        out['report_title'] = d.title
        shot('report_rendered')
    # Mailed from the report's bar.
    click('#rptnav #email')
    if until('the mail form', 30, "document.getElementById('rptemail')"):
        out['mail_from'] = el('#emailfrom').get_attribute('value')
        typed('#rptemail input.emailto', 'ops@example.test')
        typed('#subject', 'Web one, the last hour')
        shot('report_mail_form')
        click('#save')
    if until('the mail on its way', 30, "document.getElementById('sent')"):
        out['mail_sent'] = el('#sent').text
        click('#back')
    deadline = time.time() + 120
    mails = []
    while time.time() < deadline and not mails:
        mails = sorted(glob.glob(maildir + '/*.eml'))
        time.sleep(0.5)
    out['mails'] = []
    for name in mails:
        with open(name, 'rb') as f:
            m = email.message_from_binary_file(f, policy=email.policy.default)
        page = m.get_body(preferencelist=('html',))
        text = Text()
        if page:
            text.feed(page.get_content())
        addr = lambda h: m[h].addresses[0].addr_spec if m[h] is not None and m[h].addresses else ''
        pictures = [p for p in m.walk() if p.get_content_maintype() == 'image']
        cids = ['cid:' + (p['Content-ID'] or '').strip('<>') for p in pictures]
        out['mails'].append({'from': addr('From'), 'to': addr('To'), 'subject': str(m['Subject']),
                             'text': ' '.join(''.join(text.parts).split()), 'img': text.cids,
                             'pictures': [p.get_content_type() for p in pictures],
                             'drawn': sum(1 for c in text.cids if c in cids) if text.cids else 0,
                             'picture_bytes': [len(p.get_content()) for p in pictures]})
    # Saved: a saved report of the template, published at once and opened from the list. The
    # report's bar leads back into the pages.
    if until('the report again', 120, "document.getElementById('rptnav') && !document.getElementById('rptstatus')"):
        click('#rptnav #reports')
    menu('m-publishers')
    until('the report publishers', 30, "document.getElementById('adddisk')")
    click('#adddisk')
    if until('the saved report form', 30, "document.getElementById('disk')"):
        typed('#name', 'Web one saved')
        Select(el('#rtemplate')).select_by_visible_text('Web one hour')
        shot('report_saved_form')
        click('#save')
    until('the saved report listed', 30, "[...document.querySelectorAll('#rows a.name')].some(a => a.textContent === 'Web one saved')")
    click_text('#rows a.name', 'Web one saved')
    if until('the report publisher', 30, "document.getElementById('publishnow')"):
        click('#publishnow')
    if until('the publish done', 120, "document.getElementById('eventstatus') && document.getElementById('eventstatus').textContent !== 'inprogress'"):
        out['published'] = [el('#eventstatus').text, el('#errortext').text]
        shot('report_published')
    menu('m-publishers')
    until('the list again', 30, "document.querySelector('#rows a.name')")
    out['rows'] = [r.text for r in d.find_elements(By.CSS_SELECTOR, '#rows tbody tr')]
    shot('report_saved_list')
    if click_text('#rows tbody tr a.saved', ''):
        if until('the saved page', 30, "document.readyState === 'complete' && location.pathname.indexOf('/saved/') === 0"):
            until('its pictures', 30, "[...document.images].every(i => i.complete)")
            out['saved_at'] = d.execute_script('return location.pathname;')
            out['saved'] = d.execute_script('return document.body.innerText;')
            out['saved_pictures'] = d.execute_script(PICTURES)
            shot('report_saved_page')


w.run(report)
if peer:
    peer.close()
)PY";

// Device 40 "web one" in the hostile store's group 3 with the TCP monitor 41 of `port`, tested every
// second with statistics on; site mail through `smtp` with the site's sender; the report link.
void write_store(kxtest::web_service_run& svc, uint16_t port, uint16_t smtp, uint16_t link) {
  const std::string c = svc.inst.dir + "/config/";
  std::string monitor = kxtest::monitor_record(41, 31, "web port", "<addr>127.0.0.1</addr><port>" +
                                                                        std::to_string(port) + "</port>");
  monitor.replace(monitor.find("<parentid>2<"), 12, "<parentid>40<");
  kxtest::write_file(c + "monitors/41.x", monitor);
  kxtest::write_file(c + "groups/40.x", "<device><id>40</id><typeid>3899973</typeid><nv><ui><name>web one</name></ui>"
                                        "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>41</u0></col>"
                                        "</device>");
  std::string group = kxtest::read_all(c + "groups/3.x");
  group.replace(group.find("<col><u0>2</u0></col>"), 21, "<col><u0>2</u0><u1>40</u1></col>");
  kxtest::write_file(c + "groups/3.x", group);
  kxtest::write_file(c + "serversettings.x",
                     "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv><emailfrom>"
                     "kx@example.test</emailfrom><mail><smtp><addr>127.0.0.1</addr><port>" +
                         std::to_string(smtp) + "</port></smtp></mail></misc>");
  kxtest::write_file(svc.inst.dir + "/config.xml",
                     "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange><server><bind>127.0.0.1"
                     "</bind><port>" + std::to_string(svc.port) + "</port><secure>false</secure></server><reportingsrv>"
                     "<port>" + std::to_string(link) + "</port></reportingsrv></config>");
}

struct report_run {
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  kx_test::smtp_recorder relay;
  uint16_t peer = kxtest::free_port(), link = kxtest::free_port();
  pid_t rptsrv = -1;
  nlohmann::json seen;
  std::string all;

  ~report_run() {
    if (rptsrv <= 0) return;
    ::kill(rptsrv, SIGTERM);
    if (kxtest::installation::wait_exit(rptsrv, 20000) < 0) ::kill(rptsrv, SIGKILL);
  }
  // The reporting service from the installation's folder, as the service's own start would run it.
  bool start_rptsrv() {
    const std::string service = svc.inst.program;
    svc.inst.program = svc.inst.dir + "/kxrptsrv";
    std::filesystem::copy_file(KX_RPTSRV_PROGRAM, svc.inst.program);
    rptsrv = svc.inst.spawn({"debug"}, svc.inst.tmp.path + "/rptsrv.txt");
    svc.inst.program = service;
    return rptsrv > 0 && kxtest::wait_for([&] {
             return kxtest::read_all(svc.inst.dir + "/logs/KestrixRpt_log.txt").find("Launching service as debug console") !=
                    std::string::npos;
           }, 60000);
  }
  bool walk() {
    namespace kit = kx_test::page_kit_detail;
    kxtest::write_file(svc.inst.tmp.path + "/browser.py", browser_script);
    const std::string got = kxtest::sh(
        "timeout 500 /usr/bin/python3 " + svc.inst.tmp.path + "/browser.py " + svc.base() + " " + svc.inst.tmp.path +
        "/profile " + kx_test::artefacts() + " " + kit::quoted(admin.store.admin) + " " +
        kit::quoted(admin.store.admin_password) + " " + std::to_string(peer) + " " + relay.mail_dir());
    seen = nlohmann::json::parse(got.substr(std::min(got.find('{'), got.size())), nullptr, false);
    all = seen.is_object() ? seen.dump(2) : got;
    return seen.is_object();
  }
};

}  // namespace

TEST(AdminDayReportRun, AChartReportFromTheWizardOpenedMailedAndSaved) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
  report_run run;
  ASSERT_TRUE(run.relay.start()) << run.relay.output();
  write_store(run.svc, run.peer, run.relay.port(), run.link);
  ASSERT_TRUE(run.start_rptsrv()) << kxtest::read_all(run.svc.inst.tmp.path + "/rptsrv.txt");
  ASSERT_TRUE(run.admin.start());
  ASSERT_TRUE(run.walk()) << run.all;
  const std::string& all = run.all;
  std::cout << all << std::endl;
  EXPECT_EQ(run.seen["waits"], nlohmann::json::array()) << all;
  EXPECT_FALSE(run.seen.contains("error")) << all;
}
