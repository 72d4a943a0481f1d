// The report browser against `kxservice debug` on loopback after a form login (curl with a cookie
// jar), its report link connected to a reporting-service double that answers with archives made by
// Python's zipfile: the frame's render request as the double received it, the status page until the
// answer and "report.htm" byte for byte after it (stored and deflated), a failed render, paging,
// two time spans changed through the edit form, the mail of the e-mail form received by aiosmtpd,
// the redirects once the double is gone, and headless Chromium following a render to the report.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/xml.h"
#include "harness/page_kit.h"
#include "harness/rptsrv_double.h"
#include "harness/smtp_recorder.h"
#include "page_user.h"
#include "web_run_support.h"

using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

const char* kSeeOther = "HTTP/1.1 303 Data elsewhere";

struct browser_service : kxtest::web_service_run {
  kxtest::page_user user{*this};
  std::string name = kx_test::hostile("Weekly");

  browser_service() {
    using kx_test::page_kit_detail::xml_text;
    write_file(inst.dir + "/config/rtemplates/700.x",
               "<rtemplate><id>700</id><typeid>3899977</typeid><nv><ui><name>" + xml_text(name) + "</name></ui></nv>"
               "<width>820</width><cells><cell><subid>1</subid><type>graphone</type></cell></cells>"
               "<timespans><ts><subid>3</subid><granularity>hour</granularity><rangelength>24</rangelength>"
               "<ihours><preset>business</preset></ihours></ts><ts><subid>4</subid><granularity>day</granularity>"
               "<rangelength>1</rangelength></ts></timespans></rtemplate>");
  }
  // config.xml with the report link to the double; the site's business hours and mail relay.
  void link_to(uint16_t link_port, uint16_t smtp_port) {
    write_file(inst.dir + "/config.xml",
               "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange><server><bind>127.0.0.1"
               "</bind><port>" + std::to_string(port) + "</port><secure>false</secure></server><reportingsrv><port>" +
                   std::to_string(link_port) + "</port></reportingsrv></config>");
    write_file(inst.dir + "/config/serversettings.x",
               "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv><mail><smtp><addr>"
               "127.0.0.1</addr><port>" + std::to_string(smtp_port) + "</port></smtp></mail><defaults><business_hours>"
               "<start><hour>7</hour><minute>30</minute></start><end><part>PM</part></end><dyas><saturday>true"
               "</saturday></dyas></business_hours></defaults></misc>");
  }
  std::string stats(const std::string& query) const { return "/stats/cgi?sid=" + user.sid + "&" + query; }
  std::string loc_stats(const std::string& query) const { return base() + stats(query); }
  std::string loc_cfg(const std::string& query) const { return base() + "/cfg/cgi?sid=" + user.sid + "&" + query; }
  kxtest::answer get(const std::string& query) const { return user.http(stats(query)); }
  kxtest::answer post(const std::string& query, const std::string& body) const {
    return user.http(stats(query), body, true);
  }
};

// "report.htm" (and a picture) in an archive of Python's zipfile, stored or deflated.
std::string python_zip(const std::string& tmp, const std::string& report, bool deflated) {
  write_file(tmp + "/report.src", report);
  sh("/usr/bin/python3 -c 'import sys, zipfile\n"
     "z = zipfile.ZipFile(sys.argv[1], \"w\")\n"
     "z.writestr(\"img/a.png\", b\"PNG\")\n"
     "z.writestr(\"report.htm\", open(sys.argv[2], \"rb\").read(), compress_type=zipfile." +
     std::string(deflated ? "ZIP_DEFLATED" : "ZIP_STORED") + ")\n"
     "z.close()\n' " + tmp + "/z.zip " + tmp + "/report.src");
  return kxtest::read_all(tmp + "/z.zip");
}

// A render request as the double got it: flags, session id, the two lines and the template.
struct render_request {
  uint32_t flags = 0;
  uint64_t session = 0;
  std::string target, member;
  xml_ptr tree;
};

render_request parse_render(const std::string& body) {
  render_request r;
  if (body.size() < 12) return r;
  for (int i = 0; i < 4; ++i) r.flags |= uint32_t(uint8_t(body[i])) << (8 * i);
  for (int i = 0; i < 8; ++i) r.session |= uint64_t(uint8_t(body[4 + i])) << (8 * i);
  const size_t l1 = body.find("\r\n", 12);
  const size_t l2 = l1 == std::string::npos ? l1 : body.find("\r\n", l1 + 2);
  if (l2 == std::string::npos) return r;
  r.target = body.substr(12, l1 - 12);
  r.member = body.substr(l1 + 2, l2 - l1 - 2);
  r.tree.reset(xml_parse(body.substr(l2 + 2).c_str()));
  return r;
}

std::string report_text(int n) {
  std::string s = "<!DOCTYPE html><html><body><div id=\"rptreport\">Report " + std::to_string(n) + " &amp; \"x\"</div>";
  for (int i = 0; i < 2000; ++i) s += "<p>row " + std::to_string(i) + "</p>\r\n";
  return s + "</body></html>";
}

}  // namespace

TEST(ReportBrowserRun, RendersFollowsPagesEditsAndMails) {
  if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
  browser_service svc;
  kx_test::rptsrv_double peer;
  ASSERT_TRUE(peer.start_for_keys(svc.inst.dir + "/keys"));
  kx_test::smtp_recorder relay;
  kx_test::smtp_recorder_options refusing;
  refusing.refuse = {"gone@example.test"};
  ASSERT_TRUE(relay.start(refusing)) << relay.output();
  svc.link_to(peer.port(), relay.port());
  ASSERT_TRUE(svc.user.start());
  ASSERT_TRUE(peer.wait_event("request", "setdefcon.1", 120000)) << svc.inst.log();
  const std::string tmp = svc.inst.tmp.path;

  // The first render is answered once the status page has shown it in progress.
  peer.no_reply("render.1");
  kxtest::answer a = svc.get("area=recent&action=frame&id=700");
  ASSERT_EQ(a.status, kSeeOther) << a.raw;
  EXPECT_EQ(a.location, svc.loc_stats("area=recent&action=view&id=700&"));
  const auto first = peer.wait_event("request", "render.1", 20000);
  ASSERT_TRUE(first.has_value());
  std::vector<std::string> bodies = peer.request_bodies("render.1");
  ASSERT_EQ(bodies.size(), 1u);
  render_request r = parse_render(bodies[0]);
  ASSERT_TRUE(r.tree) << bodies[0];
  EXPECT_EQ(r.flags, 0u);
  EXPECT_EQ(std::to_string(static_cast<int64_t>(r.session)), svc.user.sid);
  EXPECT_EQ(r.target.rfind("/volatile/" + svc.user.sid + "/", 0), 0u) << r.target;
  EXPECT_EQ(r.target.back(), '/');
  EXPECT_EQ(r.member, "report.htm");
  const xml_obj* cells = xml_find_child(r.tree.get(), "cells");
  ASSERT_EQ(xml_count_elements(cells, "cell"), 3u);
  EXPECT_STREQ(xml_get_text(xml_find_child(cells, "cell", 0), "inheader", ""), "false");
  EXPECT_STREQ(xml_get_text(xml_find_child(cells, "cell", 1), "subid", ""), "1");
  EXPECT_STREQ(xml_get_text(xml_find_child(cells, "cell", 2), "inheader", ""), "true");
  EXPECT_STREQ(xml_get_text(r.tree.get(), "width", ""), "820");
  const int64_t utcref = xml_get_int64(r.tree.get(), "@utcref", 0);
  EXPECT_LT(std::llabs(utcref - int64_t(time(nullptr))), 600);
  const xml_obj* ih = xml_find_path(r.tree.get(), "timespans/ts/ihours", nullptr, nullptr, false);
  EXPECT_EQ(xml_to_string(ih, "ihours", false, -1),
            "<ihours><start><hour>7</hour><minute>30</minute><part>AM</part></start><end><hour>6</hour><minute>0"
            "</minute><part>PM</part></end><days><sunday>false</sunday><monday>true</monday><tuesday>true</tuesday>"
            "<wednesday>true</wednesday><thursday>true</thursday><friday>true</friday><saturday>true</saturday>"
            "</days></ihours>");
  a = svc.get("area=recent&action=view&id=700");
  EXPECT_NE(a.body.find("data-status=\"inprogress\""), std::string::npos) << a.body;
  peer.answer((*first)["seq"].get<uint32_t>(), true, python_zip(tmp, report_text(1), false));
  std::string shown;
  EXPECT_TRUE(wait_for([&] { return (shown = svc.get("area=recent&action=view").body) == report_text(1); }, 20000))
      << shown.substr(0, 600);

  // Rendered again, deflated this time; then paged back: the stored template's spans are time
  // frames, which the reporting service moves by the first span's "ord".
  peer.reply("render.1", true, python_zip(tmp, report_text(2), true));
  a = svc.get("area=recent&action=view&event=new");
  EXPECT_EQ(a.location, svc.loc_stats("area=recent&action=view&"));
  EXPECT_TRUE(wait_for([&] { return (shown = svc.get("area=recent&action=view").body) == report_text(2); }, 20000))
      << shown.substr(0, 600);
  a = svc.get("area=recent&action=view&event=new&prev=true");
  bodies = peer.request_bodies("render.1");
  ASSERT_TRUE(wait_for([&] { return (bodies = peer.request_bodies("render.1")).size() >= 3; }, 10000));
  r = parse_render(bodies[2]);
  ASSERT_TRUE(r.tree);
  const int64_t paged = xml_get_int64(r.tree.get(), "@utcref", 0);
  EXPECT_LE(std::llabs(paged - utcref), 120) << paged << " " << utcref;
  EXPECT_STREQ(xml_get_text(r.tree.get(), "timespans/ts/ord", ""), "-1");

  // The edit form changes two time spans, seen in the next render.
  a = svc.post("area=recent&action=edit&id=700&save=true",
               "ts_id=3&ts_string=2024%2F05%2F01%2C10%3A15%3A00%3B-0.01%3A00%3A00&ts_id=4&ts_string=2024%2F05%2F02"
               "%2C00%3A00%3A00%3B%2B2.00%3A00%3A00");
  EXPECT_EQ(a.location, svc.loc_stats("area=recent&action=view&id=700&event=new&"));
  a = svc.user.http(a.location.substr(svc.base().size()));
  ASSERT_TRUE(wait_for([&] { return (bodies = peer.request_bodies("render.1")).size() >= 4; }, 10000));
  r = parse_render(bodies[3]);
  ASSERT_TRUE(r.tree);
  const xml_obj* three = xml_find_path(r.tree.get(), "timespans/ts", "subid", "3", false);
  const xml_obj* four = xml_find_path(r.tree.get(), "timespans/ts", "subid", "4", false);
  EXPECT_EQ(xml_get_int(three, "include/hours", 0, 100, -1), 1) << xml_to_string(three, "ts", false, -1);
  EXPECT_EQ(xml_get_int(four, "include/days", 0, 100, -1), 2) << xml_to_string(four, "ts", false, -1);

  // A failed render shows "rejected".
  peer.reply("render.1", false, "");
  svc.get("area=recent&action=view&event=new");
  EXPECT_TRUE(wait_for([&] {
    return (shown = svc.get("area=recent&action=view").body).find("data-status=\"rejected\"") != std::string::npos;
  }, 20000)) << shown;
  // It says why, on the page and in the service log.
  EXPECT_NE(shown.find("data-reason=\"failed\""), std::string::npos) << shown;
  EXPECT_TRUE(wait_for([&] { return svc.inst.log_has("could not be rendered: the reporting service failed"); }, 10000))
      << svc.inst.log();

  // The e-mail form: the double's MIME body from the form's sender to each recipient.
  const std::string mime = "MIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n<p>mailed</p>\r\n";
  peer.reply("render.1", true, mime);
  a = svc.post("area=recent&action=email&id=700&save=true",
               "wiz%2Frtempl%2Femailto=one%40example.test&wiz%2Frtempl%2Femailto=two%40example.test&"
               "wiz%2Frtempl%2Femailfrom=kx%40example.test&wiz%2Frtempl%2Fsubject=Browsed");
  EXPECT_EQ(a.location, svc.loc_stats("area=recent&action=email&id=700&page=2&"));
  std::vector<kx_test::recorded_mail> got;
  EXPECT_TRUE(wait_for([&] { return (got = relay.messages()).size() >= 2; }, 30000)) << svc.inst.log();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].header("To"), "<one@example.test>");
  EXPECT_EQ(got[1].header("To"), "<two@example.test>");
  for (const kx_test::recorded_mail& m : got) {
    EXPECT_EQ(m.envelope["from"], "kx@example.test");
    // The report's own lines follow the subject; the message's id comes last.
    EXPECT_NE(m.raw.find("\r\nSubject: Browsed\r\nMIME-Version: 1.0\r\nContent-Type: text/html\r\nMessage-ID: <"),
              std::string::npos)
        << m.raw;
    EXPECT_TRUE(m.raw.ends_with(">\r\n\r\n<p>mailed</p>\r\n")) << m.raw;
  }
  // Page 2 turns to "sent" once the mail server has both, and names them.
  auto mail_state = [&](const std::string& want) {
    return wait_for([&] {
      shown = svc.get("area=recent&action=email&id=700&page=2").body;
      return shown.find("data-state=\"" + want + "\"") != std::string::npos;
    }, 30000);
  };
  ASSERT_TRUE(mail_state("sent")) << shown;
  EXPECT_NE(shown.find("The report was sent to <span id=\"sentto\">one@example.test, two@example.test</span>."),
            std::string::npos) << shown;

  // Refused by the mail server: for one of two recipients, then for the only one; the page and the
  // log say which and why.
  struct refusal {
    std::string recipients, state;
  } refusals[] = {{"wiz%2Frtempl%2Femailto=gone%40example.test&wiz%2Frtempl%2Femailto=one%40example.test&", "partial"},
                  {"wiz%2Frtempl%2Femailto=gone%40example.test&", "failed"}};
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.state);
    peer.reply("render.1", true, mime);
    a = svc.post("area=recent&action=email&id=700&save=true",
                 r.recipients + "wiz%2Frtempl%2Femailfrom=kx%40example.test&wiz%2Frtempl%2Fsubject=Browsed");
    EXPECT_EQ(a.location, svc.loc_stats("area=recent&action=email&id=700&page=2&"));
    ASSERT_TRUE(mail_state(r.state)) << shown;
    EXPECT_NE(shown.find("<span id=\"reason\">the mail server refused the recipient gone@example.test"),
              std::string::npos) << shown;
    EXPECT_EQ(shown.find("id=\"sending\""), std::string::npos) << shown;
  }
  EXPECT_TRUE(svc.inst.log_has("could not be mailed: the mail server refused the recipient gone@example.test"))
      << svc.inst.log();
  // The log keeps the sent mails too (written out with the warnings after them).
  EXPECT_TRUE(svc.inst.log_has("mailed to one@example.test, two@example.test")) << svc.inst.log();
  EXPECT_TRUE(svc.inst.log_has("mailed to one@example.test\n") || svc.inst.log_has("mailed to one@example.test\r\n"))
      << svc.inst.log();

  // The double gone: a new render's page says the reporting service is not running, and so does the log.
  peer.stop();
  EXPECT_TRUE(wait_for([&] {
    svc.get("area=recent&action=view&event=new");
    return (shown = svc.get("area=recent&action=view").body).find("data-reason=\"notrunning\"") != std::string::npos;
  }, 30000)) << shown;
  EXPECT_NE(shown.find("The reporting service is not running"), std::string::npos) << shown;
  EXPECT_TRUE(wait_for([&] { return svc.inst.log_has("could not be rendered: the reporting service is not running"); },
                       10000))
      << svc.inst.log();
}

TEST(ReportBrowserRun, TheBrowserWaitsForTheReportAndShowsIt) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  browser_service svc;
  kx_test::rptsrv_double peer;
  ASSERT_TRUE(peer.start_for_keys(svc.inst.dir + "/keys"));
  svc.link_to(peer.port(), kxtest::free_port());
  ASSERT_TRUE(svc.user.start());
  ASSERT_TRUE(peer.wait_event("request", "setdefcon.1", 120000)) << svc.inst.log();
  // The render is answered once the browser has read the status page (its screenshot is written
  // after the read), however long the browser takes on a loaded machine.
  peer.no_reply("render.1");
  const std::string status_shot = kx_test::artefacts() + "/rptview_status.png";
  std::filesystem::remove(status_shot);
  kx_test::browser_run run;
  std::atomic<bool> ended{false};
  std::thread browser([&] {
    run = kx_test::browser_pages(
        svc.base(), svc.user.store.admin, svc.user.store.admin_password,
        {{"rptview_status", "/stats/cgi?sid={sid}&area=recent&action=frame&id=700",
          "document.getElementById('inprogress')", ""},
         {"rptview_report", "", "document.getElementById('rptreport')", ""}});
    ended = true;
  });
  std::optional<nlohmann::json> render;
  wait_for([&] { return (render = peer.wait_event("request", "render.1", 500)) || ended; }, 300000);
  const bool read =
      render && wait_for([&] { return ended || std::filesystem::exists(status_shot); }, 300000) &&
      std::filesystem::exists(status_shot);
  if (read) {
    peer.answer((*render)["seq"].get<uint32_t>(), true, python_zip(svc.inst.tmp.path, report_text(3), true));
  }
  browser.join();
  ASSERT_TRUE(render) << "no render request: " << svc.inst.log();
  ASSERT_TRUE(read) << "the browser never read the status page: " << run.error;
  ASSERT_TRUE(run.error.empty()) << run.error;
  const kx_test::page_seen* status = run.find("rptview_status");
  const kx_test::page_seen* report = run.find("rptview_report");
  ASSERT_TRUE(status && report);
  EXPECT_TRUE(kx_test::page_clean(*status));
  EXPECT_NE(status->text.find("being rendered"), std::string::npos) << status->text;
  EXPECT_NE(status->text.find(svc.name), std::string::npos) << "the report's name as text: " << status->text;
  EXPECT_TRUE(report->error.empty()) << report->error;
  EXPECT_NE(report->text.find("Report 3 & \"x\""), std::string::npos) << report->text;
  EXPECT_NE(report->text.find("row 1999"), std::string::npos);
}
