// The administrator's report of the day in headless Chromium against `kxservice debug` and
// `kxrptsrv debug` in one installation on loopback, signed in through the form and by clicking only:
// the Reports page from the menu, the template wizard over a device with a monitored TCP listener
// (the walk opens it), its charts and the name, the template opened from the list and rendered by
// the reporting service (its chart pictures loaded), the report mailed from its bar to the aiosmtpd
// relay (read with Python's email package: the report's page and its pictures), and a saved report
// of the template over the device (chosen from the list beside the group tree) published from the
// report publishing pages and opened from their list.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "harness/page_kit.h"
#include "harness/smtp_recorder.h"
#include "harness/walk_report.h"
#include "page_user.h"
#include "record_read.h"
#include "rptsrv_run.h"
#include "store_records.h"
#include "harness/test_paths.h"

namespace {

// The walk (argv: base profile shots user password port maildir); prints one JSON report. Every
// wait is bounded.
const std::string browser_script = kx_test::chromium_path() + R"PY(
import email, email.policy, glob, html.parser, json, sys, time
import chromium, page_clicks
from selenium.webdriver.support.ui import Select

base, profile, shots, user, password, port, maildir = sys.argv[1:8]
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot
peer = None
page = page_clicks.Clicks(w)
el, click, click_text, menu, typed = page.el, page.click, page.click_text, page.menu, page.typed


# The visible texts of what `css` selects, read in one call: a page that reloads between a wait and
# the reading leaves no stale element behind.
def texts(css):
    return d.execute_script("return [...document.querySelectorAll(arguments[0])].map(e => e.innerText.trim());", css)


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


# The device's TCP monitor's tests of the walk's listener, counted.
tested = [0]


def counted():
    tested[0] += 1


def report():
    global peer
    peer = page_clicks.listen(port, counted)
    w.login(base, user, password)
    # The Reports page from the menu, its wizard: a group report (a device is one) of the last hour.
    menu('m-reports')
    until('the reports page', 30, "document.getElementById('addwiz')")
    click('#addwiz')
    if until('the wizard', 30, "document.querySelector('#wizard[data-page=\"1\"]')"):
        out['kinds'] = texts('#sel option')
        Select(el('#sel')).select_by_value('grp')
        Select(el('#tf')).select_by_value('hour')
        Select(el('#vs')).select_by_value('')
        shot('report_wizard_kind')
        click('#next')
    if until('the groups and devices', 30, "document.getElementById('pickgroups')"):
        # The device chosen in the walk of the containers (its group, then its "Choose").
        w.pick_monitor('pickgroups', [3], 40, 'monpick-choose')
        out['choices'] = texts('#pickgroups label')
        click('#next')
    if until('the statistics page', 30, "document.getElementById('refresh')"):
        click('#refresh')
    if until('the statistics', 30, "document.querySelectorAll('#supported input').length > 0"):
        out['statistics'] = texts('#supported label')
        shot('report_wizard_statistics')
        click('#next')
    if until('the written layout', 30, "document.getElementById('done')"):
        out['cells'] = el('#done').get_attribute('data-cells')
        typed('#name', 'Web one hour')
        shot('report_wizard_done')
        click('#finish')
    until('the template listed', 30, "[...document.querySelectorAll('#templates a.name')].some(a => a.textContent === 'Web one hour')")
    out['listed'] = texts('#templates a.name')
    # The report is opened once the monitor has tested the listener twice (its first result is
    # stored); the reporting service takes its spans a minute ahead (the test's setting), so the
    # minute in progress is in the hour.
    end = time.time() + 120
    while time.time() < end and tested[0] < 2:
        time.sleep(0.1)
    out['tested'] = tested[0]
    if tested[0] < 2:
        out['waits'].append('two tests of the listener')
    click_text('#templates a.name', 'Web one hour')
    if until('the rendered report', 120, "document.getElementById('rptnav') && !document.getElementById('rptstatus')"):
        until('its pictures', 30, "[...document.images].every(i => i.complete)")
        out['report'] = d.execute_script('return document.body.innerText;')
        out['report_pictures'] = d.execute_script(PICTURES)
        out['report_bars'] = d.execute_script("return document.querySelectorAll('div.percbar').length;")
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
        # Read in one step: the page reloads itself while the mail is on its way.
        out['mail_sent'] = d.execute_script("return document.getElementById('sent').innerText.trim();")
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
        w.pick_monitor('pick-container', [3], 40, 'monpick-choose')
        click('#add-container')
        out['saved_groups'] = texts('#grouprows tbody tr')
        shot('report_saved_form')
        click('#save')
    until('the saved report listed', 30, "[...document.querySelectorAll('#rows a.name')].some(a => a.textContent === 'Web one saved')")
    click_text('#rows a.name', 'Web one saved')
    if until('the report publisher', 30, "document.getElementById('publishnow')"):
        click('#publishnow')
    if until('the publish done', 120, "document.getElementById('eventstatus') && document.getElementById('eventstatus').getAttribute('data-status') !== 'inprogress'"):
        out['published'] = [el('#eventstatus').text, el('#errortext').text]
        shot('report_published')
    menu('m-publishers')
    until('the list again', 30, "document.querySelector('#rows a.name')")
    out['rows'] = texts('#rows tbody tr')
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

// The store of the walks with reports (rptsrv_run.h); the site's mail through `smtp` with the site's
// sender.
void write_store(kxtest::web_service_run& svc, uint16_t port, uint16_t smtp, uint16_t link) {
  kxtest::write_web_one_store(svc, port, link);
  kxtest::write_file(svc.inst.dir + "/config/serversettings.x",
                     "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv><emailfrom>"
                     "kx@example.test</emailfrom><mail><smtp><addr>127.0.0.1</addr><port>" +
                         std::to_string(smtp) + "</port></smtp></mail></misc>");
}

// The reporting service started with its spans 60 s ahead of now (it keeps the setting it found).
struct ahead_setting {
  ahead_setting() { ::setenv("KX_RPT_CLOCK_AHEAD_SECONDS", "60", 1); }
  ~ahead_setting() { ::unsetenv("KX_RPT_CLOCK_AHEAD_SECONDS"); }
  ahead_setting(const ahead_setting&) = delete;
  ahead_setting& operator=(const ahead_setting&) = delete;
};

struct report_run : kx_test::walk_report {
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  kx_test::smtp_recorder relay;
  uint16_t peer = kxtest::free_port(), link = kxtest::free_port();
  kxtest::rptsrv_run rptsrv{svc};

  bool walk() {
    const std::string args = std::to_string(peer) + " " + relay.mail_dir();
    return read(kxtest::run_browser_walk(svc, admin, browser_script, args, 500));
  }
};

}  // namespace

TEST(AdminDayReportRun, AChartReportFromTheWizardOpenedMailedAndSaved) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
  report_run run;
  ASSERT_TRUE(run.relay.start()) << run.relay.output();
  write_store(run.svc, run.peer, run.relay.port(), run.link);
  {
    // The hour of a report ends at the current minute's start: taken a minute ahead it holds the
    // tests of the minute in progress, which the walk need not outwait.
    const ahead_setting ahead;
    ASSERT_TRUE(run.rptsrv.start()) << run.rptsrv.output();
  }
  ASSERT_TRUE(run.admin.start());
  ASSERT_TRUE(run.walk()) << run.all;
  const nlohmann::json& seen = run.seen;
  // A step the walk could not reach leaves its keys out: a failed check, not an abort.
  const auto key = [&](const char* k) { return seen.value(k, nlohmann::json::array()); };
  const std::string& all = run.all;
  EXPECT_GE(seen.value("tested", 0), 2) << "the monitor's tests before the report\n" << all;
  EXPECT_NE(kxtest::read_all(run.svc.inst.dir + "/logs/KestrixRpt_log.txt")
                .find("report spans are worked out ahead of now by 60 s (KX_RPT_CLOCK_AHEAD_SECONDS)"),
            std::string::npos)
      << "the reporting service took the setting";
  run.expect_clean();
  // Whether the report's value at `key` (a text or a list of texts) holds `part` (plain words).
  const auto has = [&](const char* key, const std::string& part) {
    return seen.value(key, nlohmann::json()).dump().find(part) != std::string::npos;
  };
  // The wizard: the device among the choices, the statistics it records, the template listed.
  EXPECT_TRUE(has("kinds", "a group or device")) << all;
  EXPECT_TRUE(has("choices", "web one")) << all;
  EXPECT_TRUE(has("statistics", "Response time") && has("statistics", "Availability")) << all;
  EXPECT_TRUE(has("listed", "Web one hour")) << all;
  // Rendered by the reporting service: the device's bar charts and data table with its monitor, and
  // every picture drawn.
  EXPECT_EQ(seen.value("report_title", ""), "Hour Report :: Device web one") << all;
  for (const char* part : {"Bottom 50 :: Availability", "Top 50 :: Response Time", "Data Table :: web one", "web port"})
    EXPECT_TRUE(has("report", part)) << part << "\n" << all;
  EXPECT_EQ(seen.value("report_bars", 0), 2) << all;
  ASSERT_EQ(key("report_pictures").size(), 2u) << all;
  EXPECT_GT(key("report_pictures")[0].get<int>(), 0) << all;
  EXPECT_EQ(key("report_pictures")[1], 0) << "a picture not drawn\n" << all;
  // Mailed from the bar, the site's sender offered: the report's page and its pictures in the mail.
  EXPECT_EQ(seen.value("mail_from", ""), "kx@example.test") << all;
  ASSERT_EQ(key("mails").size(), 1u) << all;
  const nlohmann::json mail = key("mails")[0];
  EXPECT_EQ(mail.value("from", ""), "kx@example.test") << all;
  EXPECT_EQ(mail.value("to", ""), "ops@example.test") << all;
  EXPECT_EQ(mail.value("subject", ""), "Web one, the last hour") << all;
  for (const char* part :
       {"Hour Report :: Device web one", "Bottom 50 :: Availability", "Data Table :: web one", "web port"})
    EXPECT_NE(mail.value("text", "").find(part), std::string::npos) << part << "\n" << all;
  size_t cids = 0;
  for (const auto& src : mail["img"]) cids += src.get<std::string>().rfind("cid:", 0) == 0;
  EXPECT_GT(cids, 0u) << all;
  EXPECT_EQ(mail.value("drawn", -1), static_cast<int>(cids)) << "each picture of the page is in the mail\n" << all;
  // Saved: published at once, listed with the link that opens it, the same report in the page.
  EXPECT_EQ(key("published"), nlohmann::json::array({"completed", ""})) << all;
  EXPECT_TRUE(has("rows", "Web one saved")) << all;
  EXPECT_TRUE(has("rows", "Open the saved report")) << all;
  const std::string at = seen.value("saved_at", "");
  ASSERT_EQ(at.rfind("/saved/", 0), 0u) << all;
  EXPECT_TRUE(std::filesystem::exists(run.svc.inst.dir + "/wwwroot" + at)) << at;
  for (const char* part : {"Hour Report :: Device web one", "Bottom 50 :: Availability", "web port"})
    EXPECT_TRUE(has("saved", part)) << part << "\n" << all;
  ASSERT_EQ(key("saved_pictures").size(), 2u) << all;
  EXPECT_EQ(key("saved_pictures")[1], 0) << "a picture of the saved page not drawn\n" << all;
  // The saved report as stored: a saved one of the wizard's template, written to the file listed.
  const std::string id = at.substr(7, at.size() - 11);
  const std::string stored =
      kxtest::record_paths(run.svc.inst.dir + "/config/reports/" + id + ".x",
                           "subtype filename nv/ui/name listing_g/u0");
  EXPECT_EQ(stored, "subtype=disk\nfilename=" + id + ".htm\nnv/ui/name=Web one saved\nlisting_g/u0=40\n") << stored;
  EXPECT_EQ(key("saved_groups"), nlohmann::json::array({"web one (" + run.admin.store.group_name + ")"}))
      << "the device chosen in the walk\n" << all;
  for (const char* shot : {"report_wizard_kind", "report_rendered", "report_mail_form", "report_saved_page"})
    EXPECT_TRUE(std::filesystem::exists(kx_test::artefacts() + "/" + shot + ".png")) << shot;
}
