// The report browser of the statistics interface over a store in a temporary folder, with the
// report link replaced by a recorder: the frame's choices and redirects, the render request it
// sends (cells, reference time, width, business hours), the view's render states and the report
// read from archives Python's zipfile made (and from one whose sizes lie), paging by whole ranges
// against Python's zoneinfo across clock changes, the edit form's time spans and page numbers, and
// the e-mail form handing its copies over.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/report_range.h"
#include "base/timezone.h"
#include "base/timezone_table.h"
#include "base/xml.h"
#include "config/report_link.h"
#include "config/report_timeframe.h"
#include "config/collection.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "tests/web/cred_fixture.h"
#include "tests/web/script_runner.h"
#include "web/pages/reports/report_browser.h"
#include "web/pages/reports/report_browser_tools.h"
#include "web/pages/reports/report_hub.h"

using credtest::reply;

namespace {

namespace T = config_typeid;
// Redirect addresses are compared as whole strings, so these beginnings, the order of the query
// fields after them and the closing "&" all count. The session id 77 in them is the one the
// recorder is expected to see with a render.
const std::string see_cfg = "http://h.example/cfg/cgi?sid=77&area=";
const std::string see_stats = "http://h.example/stats/cgi?sid=77&area=";

// What the report link would have been asked.
struct link_recorder {
  // While this is false the render hook answers false before it records anything, so `renders`
  // counts accepted renders and not attempts.
  bool connected = true;
  int renders = 0;
  bool preview = false;
  int64_t session = 0, event = 0;
  // Kept as text because the hook is only lent the tree; sent() parses it again when a test wants
  // to look inside.
  std::string request;  // the last request tree as XML
  int mails = 0;
  std::string mail_settings, mail_report;
  int64_t mail_number = 0;
  bool mail_queued = true;  // what the mail task's scheduling answers
};
// At namespace scope because the hook lambdas capture nothing. SetUp replaces it with a fresh one,
// so the counts start at zero in each test of the fixture.
link_recorder recorder;

// Answers the position in the zone tables, not the zone's id, or -1 for a name the table lacks.
// The paging test uses the position both to look the id up and to compare it with the zone
// reported back.
int zone_index(const char* name) {
  for (int i = 0; i < kTzZoneCount; ++i)
    if (std::string(tz_zone_tz_names[i]) == name) return i;
  return -1;
}

// Puts the three report hooks in place over the credential store's fixture, so a page runs as
// usual up to the point where it would hand work to the reporting service or the mail task. What
// it handed over is then read from `recorder`, and what it kept from the session's tree through
// vs(). A finished render is played by finish(), since no service answers.
class ReportBrowser : public credtest::CredStore {
 protected:
  void SetUp() override {
    credtest::CredStore::SetUp();
    recorder = link_recorder{};
    // The hooks are assigned by position: sending a render, filling in the units of a request, and
    // scheduling a mail. Swapping the order of two lambdas would change which step each one stands
    // for.
    report_browser_hooks_get() = {
        [](int64_t session, int64_t event, int64_t, bool preview, const xml_obj* request) {
          if (!recorder.connected) return false;
          ++recorder.renders;
          recorder.session = session;
          recorder.event = event;
          recorder.preview = preview;
          recorder.request = xml_to_string(request, "template", false, -1);
          return true;
        },
        [](xml_obj* request) { xml_set_value_at_path(request, "units/bandwidth/metric", "metric"); },
        [](xml_obj* settings, xml_obj* report, kx6_viewstate_obj*, int64_t number) {
          ++recorder.mails;
          recorder.mail_settings = xml_to_string(settings, "s", false, -1);
          recorder.mail_report = xml_to_string(report, "r", false, -1);
          recorder.mail_number = number;
          // This hook owns both trees whatever it answers, so they are freed here, after their
          // text is taken. The render hook's request is const and stays with its caller.
          xml_free(settings);
          xml_free(report);
          return recorder.mail_queued;
        }};
  }
  void TearDown() override {
    // The hooks and registries outlive a test, so they are emptied here; otherwise a later test
    // would find this one's templates and groups, or still call the recorder.
    report_browser_hooks_get() = {};
    cfg_rtemplates().clear();
    cfg_containers().clear();
    credtest::CredStore::TearDown();
  }
  // `inner` is pasted in as XML, so it has to be well-formed elements. A failed ASSERT in here
  // leaves just this helper, not the calling test, which then goes on without the template.
  void add_template(int64_t id, uint32_t type, const std::string& inner) {
    config_ref r(config_create_object(type, id));
    const std::string text = "<rt><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" +
                             inner + "</rt>";
    ASSERT_TRUE(r->attach_tree(xml_parse(text.c_str()), true)) << text;
    cfg_rtemplates().insert(r.get());
  }
  // The name is pasted into the XML as it stands, so a caller who wants "<" or ">" in it passes
  // the entities, as the group "Mail &amp; &lt;News&gt;" does.
  void add_group(int64_t id, const char* name) {
    config_ref r(config_create_object(T::group, id));
    const std::string text = "<group><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(T::group) +
                             "</typeid><nv><ui><name>" + name + "</name></ui></nv><parentid>1</parentid></group>";
    ASSERT_TRUE(r->attach_tree(xml_parse(text.c_str()), true));
    cfg_containers().insert(r.get());
  }
  // Parses anew at each call and hands the tree to the caller. Text taken from `sent().get()`
  // lasts no longer than the full expression it stands in; keep the xml_ptr to use it further.
  xml_ptr sent() const { return xml_ptr(xml_parse(recorder.request.c_str())); }
  // "(none)" tells an element that is absent from one that is empty, which the tests for removed
  // settings depend on.
  std::string vs(const char* path) const { return xml_get_text(session_.tree(), path, "(none)"); }
  void attach(const std::string& bytes) {
    // Older attachments go first, so that a view after several finish() calls can't pick up the
    // archive of an earlier round.
    session_.clear_attachments();
    session_.add_attachment("vfs.zip", bytes.data(), uint32_t(bytes.size()));
  }
  // A finished render of the session's report with `zip` as its archive.
  void finish(const std::string& zip) {
    // The results are filed under the session's current event, so a frame request must have
    // started a render before this is called. Results without an "errorcode" count as success, and
    // what the view then shows depends on the archive.
    session_.set_event_results(session_.get_event_id(), xml_parse("<results><bytes>1</bytes></results>"));
    attach(zip);
  }
};

// One cell of its own and two spans: subid 3 with hourly steps and the "business" hours preset,
// subid 4 with daily steps. The tests count on these: a full request has three cells because the
// browser adds two, and the edit form addresses the spans as 3 and 4.
const char* const kTemplate =
    "<nv><ui><name>Weekly</name></ui></nv><width>700</width><palette>3</palette>"
    "<cells><cell><subid>1</subid><type>graphone</type></cell></cells>"
    "<datasources><ds><subid>2</subid><type>many</type><members><item>9</item></members></ds></datasources>"
    "<timespans><ts><subid>3</subid><granularity>hour</granularity><rangelength>24</rangelength>"
    "<ihours><preset>business</preset></ihours></ts><ts><subid>4</subid><granularity>day</granularity>"
    "<rangelength>1</rangelength></ts></timespans>";

// Python's zipfile writes "report.htm" stored or deflated; the archive's bytes.
std::string python_zip(const std::string& content, bool deflated) {
  kx_test::temp_folder dir;
  std::ofstream(dir.path + "/c", std::ios::binary) << content;
  // The script stands in single quotes for the shell, so the Python in it may use double quotes
  // only. The picture is written first to make "report.htm" the second entry; the test of damaged
  // archives looks for its header on that assumption.
  const std::string cmd = "/usr/bin/python3 -c 'import sys, zipfile\n"
                          "z = zipfile.ZipFile(sys.argv[1], \"w\")\n"
                          "z.writestr(\"img/a.png\", b\"PNG\")\n"
                          "z.writestr(\"report.htm\", open(sys.argv[2], \"rb\").read(), compress_type=zipfile." +
                          std::string(deflated ? "ZIP_DEFLATED" : "ZIP_STORED") + ")\n"
                          "z.close()\n' " + dir.path + "/z " + dir.path + "/c";
  // An empty string stands for a failed run, and the view test asserts against it before it trusts
  // an archive.
  if (std::system(cmd.c_str()) != 0) return "";
  std::ifstream in(dir.path + "/z", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the four bytes with the lowest first, as zip headers store numbers: 0x7FFFFFF0 becomes F0
// FF FF 7F. It overwrites in place, so `at + 3` must lie inside the string.
void put32(std::string& z, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) z[at + i] = char((v >> (8 * i)) & 0xFF);
}

}  // namespace

// ---- The frame ------------------------------------------------------------------------------------

TEST_F(ReportBrowser, FrameSendsTheTemplatesRenderAndLeadsToTheView) {
  add_template(700, T::report_template, kTemplate);
  // The bookmark holds markup characters to show that it reaches the session's tree unchanged and
  // is not stored in escaped form.
  const reply r = call(recent_frame_page, "GET", {{"id", "700"}, {"bookmark", "b<1>"}});
  EXPECT_EQ(r.status(), "HTTP/1.1 303 Data elsewhere") << r.raw;
  EXPECT_EQ(r.location(), see_stats + "recent&action=view&id=700&");
  // Fatal, because the checks below read the recorded request and would say nothing useful without
  // one.
  ASSERT_EQ(recorder.renders, 1);
  EXPECT_FALSE(recorder.preview);
  EXPECT_EQ(recorder.session, 77);
  // The link gets the id of the session's current event; results are filed under that id, so a
  // different one would leave the view waiting.
  EXPECT_EQ(recorder.event, session_.get_event_id());
  EXPECT_EQ(session_.get_event_sponsor(), 700);
  EXPECT_TRUE(session_.event_desc_is("rptsrv.render"));
  EXPECT_TRUE(session_.render_pending);
  EXPECT_EQ(vs("wiz/rtempl/bookmark"), "b<1>");
  EXPECT_EQ(vs("wiz/rtempl/preview"), "false");

  xml_ptr req = sent();
  ASSERT_TRUE(req);
  // "cells" first; the browser's body cell first in it, its head cell last.
  const xml_item* first = req->first;
  while (first && first->name[0] == '@') first = first->next;  // attributes come back first
  ASSERT_TRUE(first && first->is_element());
  EXPECT_STREQ(first->name, "cells");
  const xml_obj* cells = xml_find_child(req.get(), "cells");
  // The template's single cell plus the two the browser puts around it, one for the body and one
  // for the page's head.
  ASSERT_EQ(xml_count_elements(cells, "cell"), 3u);
  EXPECT_STREQ(xml_get_text(xml_find_child(cells, "cell", 0), "inheader", ""), "false");
  EXPECT_STREQ(xml_get_text(xml_find_child(cells, "cell", 0), "type", ""), "html");
  EXPECT_NE(std::string(xml_get_text(xml_find_child(cells, "cell", 0), "content", "")).find("id=\"rptnav\""),
            std::string::npos);
  EXPECT_STREQ(xml_get_text(xml_find_child(cells, "cell", 1), "subid", ""), "1");
  EXPECT_STREQ(xml_get_text(xml_find_child(cells, "cell", 2), "inheader", ""), "true");
  EXPECT_STREQ(xml_get_text(req.get(), "width", ""), "700");
  EXPECT_STREQ(xml_get_text(req.get(), "palette", ""), "3");
  // The template has no units; this value comes from the second hook, so it shows that the hook
  // runs before the request is sent.
  EXPECT_STREQ(xml_get_text(req.get(), "units/bandwidth/metric", ""), "metric");
  // The template's name block is left out of the request, although the session's copy of the
  // report keeps its name.
  EXPECT_EQ(xml_find_child(req.get(), "nv"), nullptr);
  // The site's business hours (defaults here) replace the preset, in the request and the session.
  const xml_obj* ih = xml_find_path(req.get(), "timespans/ts/ihours", nullptr, nullptr, false);
  EXPECT_EQ(xml_to_string(ih, "ihours", false, -1),
            "<ihours><start><hour>9</hour><minute>0</minute><part>AM</part></start><end><hour>6</hour><minute>0"
            "</minute><part>PM</part></end><days><sunday>false</sunday><monday>true</monday><tuesday>true</tuesday>"
            "<wednesday>true</wednesday><thursday>true</thursday><friday>true</friday><saturday>false</saturday>"
            "</days></ihours>");
  EXPECT_EQ(vs("object/timespans/ts/ihours/start/hour"), "9");
  // With no paging the reference time sent is the very one kept in the session. The paging test
  // measures its shifts from the same value.
  EXPECT_EQ(std::string(xml_get_text(req.get(), "@utcref", "")), vs("wiz/rtempl/utc"));

  // The same report while its render is the current event: the view again, no new render.
  EXPECT_EQ(call(recent_frame_page, "GET", {{"id", "700"}}).location(), see_stats + "recent&action=view&id=700&");
  EXPECT_EQ(recorder.renders, 1);
  // "event=new" renders it again.
  EXPECT_EQ(call(recent_frame_page, "GET", {{"id", "700"}, {"event", "new"}}).location(),
            see_stats + "recent&action=view&id=700&");
  EXPECT_EQ(recorder.renders, 2);
}

// Each refused request must lead to the report list with its own reason and send no render. The
// second half has a valid report but no link, where the user is led to the view instead and the
// reason stands there.
TEST_F(ReportBrowser, FrameSendsToTheReportListWhenItCannotShowTheReport) {
  add_template(700, T::report_template, kTemplate);
  // Private with a list that names 1002 alone, so account 1011 must get the same words as for a
  // template that doesn't exist; the answer doesn't reveal that 701 is there.
  add_template(701, T::report_template, "<acmode>private</acmode><acl><item>1002</item></acl>");
  add_template(702, T::default_report, "<nv><ui><name>Status</name></ui></nv><systype>group</systype>"
                                       "<syshandle>ping-rtt</syshandle>");
  // The two accounts differ so that each meets its own refusal: 1011 has no groups right at all,
  // while the guest holds one and is therefore turned away for being a guest.
  add_user(KX6_USER_TYPEID, 1011, "plain", "<accessmap><recent>8</recent></accessmap>");
  add_user(KX6_USER_TYPEID, 1010, "guest", "<isguest>true</isguest><accessmap><recent>8</recent><groups>9</groups></accessmap>");
  add_group(40, "Web");
  // The monitor exists, so the guest's request for 50 can't be refused as one for a deleted
  // object.
  add_monitor(50, 31);
  const std::string manage = see_cfg + "recent&action=manage&";
  const char* const not_shown = "The report asked for does not exist, or it is not one this account may see.";
  struct row {
    const char* what;
    cgi_fields query;
    int64_t as;
    const char* says;  // on the list it leads to
  } rows[] = {
      {"only a bookmark", {{"bookmark", "x"}}, ada, "No report was named: open one from this list."},
      {"an id that is no number", {{"id", "7o0"}}, ada, "No report was named: open one from this list."},
      {"an unknown template", {{"id", "999"}}, ada, not_shown},
      {"another user's private template", {{"id", "701"}}, 1011, not_shown},
      {"a quick report of nothing", {{"for", "12345"}}, ada,
       "The monitor or group of the quick report does not exist (it may have been deleted)."},
      {"a quick report without the groups right", {{"for", "40"}}, 1011,
       "This account may not see the groups, so it cannot make a quick report of a monitor or group."},
      {"a guest's quick report", {{"for", "50"}}, 1010, "A guest account cannot make a quick report."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const reply a = call(recent_frame_page, "GET", r.query, {}, r.as);
    EXPECT_EQ(a.location(), manage);
    // The list says why, once.
    const std::string list = call(cgi_recent_manage, "GET", {}, {}, r.as).body();
    EXPECT_NE(list.find("<p class=\"once-item\" data-name=\"report\">" + std::string(r.says) + "</p>"),
              std::string::npos)
        << list;
    // A second look at the same list must no longer hold the sentence: showing it once also
    // removes it from the session.
    EXPECT_EQ(call(cgi_recent_manage, "GET", {}, {}, r.as).body().find(r.says), std::string::npos);
  }
  EXPECT_EQ(recorder.renders, 0);
  // The reporting service is not connected: the render's page says why, in words.
  recorder.connected = false;
  // `word` is what the page carries for scripts in data-reason, `says` a piece of the sentence
  // shown to the reader.
  struct down {
    const char* word;
    const char* says;
  } downs[] = {{"notrunning", "The reporting service is not running"},
               {"refused", "does not hold the link key of this installation"},
               {"nokey", "link key in the keys folder"}};
  bool first = true;
  for (const down& d : downs) {
    SCOPED_TRACE(d.word);
    rpt_set_link_down_reason(d.word);
    // Opened from the list, then rendered again from its page.
    if (first)
      EXPECT_EQ(call(recent_frame_page, "GET", {{"id", "700"}}).location(), see_stats + "recent&action=view&id=700&");
    else
      EXPECT_EQ(call(recent_view_page, "GET", {{"event", "new"}}).location(), see_stats + "recent&action=view&");
    first = false;
    // A render that can't be sent is over at once: it is not left pending, and its event already
    // has a status, so the next view shows the rejection and doesn't wait.
    EXPECT_FALSE(session_.render_pending);
    EXPECT_EQ(session_.event_status(), 1);
    const std::string page = call(recent_view_page, "GET", {}).body();
    EXPECT_NE(page.find("data-status=\"rejected\""), std::string::npos) << page;
    EXPECT_NE(page.find("data-reason=\"" + std::string(d.word) + "\""), std::string::npos) << page;
    EXPECT_NE(page.find(d.says), std::string::npos) << page;
  }
  // The reason is set without reference to a session, so it is put back to the first word here and
  // later tests don't inherit "nokey".
  rpt_set_link_down_reason("notrunning");
  EXPECT_EQ(recorder.renders, 0);
}

// A built-in report opened from a list asks for its target: the groups (or devices) to choose, the
// one the user came from checked; the system report needs none.
TEST_F(ReportBrowser, ABuiltInReportWithoutATargetAsksForIt) {
  add_template(702, T::default_report, "<nv><ui><name>Ping</name></ui></nv><systype>group</systype>"
                                       "<syshandle>ping-rtt</syshandle>");
  add_template(703, T::default_report, "<nv><ui><name>Status</name></ui></nv><systype>system</systype>"
                                       "<syshandle>status</syshandle>");
  add_group(40, "Web");
  // Its name sorts before "Web" although its id is higher, so a choice of 41 by default proves
  // that the list goes by name and not by id or by order of insertion.
  add_group(41, "Mail &amp; &lt;News&gt;");
  struct row {
    const char* what;
    cgi_fields query;
    const char* checked;
  } rows[] = {
      {"nothing known: the first by name", {{"id", "702"}}, "41"},
      {"the object the user came from", {{"id", "702"}, {"from", "40"}}, "40"},
      {"a monitor is no group to choose", {{"id", "702"}, {"from", "50"}}, "41"},
  };
  // Must exist before the loop runs: the third row comes from this monitor and expects it to be
  // passed over because it is no group, not because it is unknown.
  add_monitor(50, 31);
  for (const row& r : rows) {
    const reply a = call(recent_frame_page, "GET", r.query);
    EXPECT_EQ(a.status(), "HTTP/1.1 200 ok") << r.what;
    const std::string body = a.body();
    EXPECT_NE(body.find("id=\"rptpick\" data-kind=\"group\" data-id=\"702\""), std::string::npos) << body;
    // The form posts back to the frame with the report's id in its address, so the choice itself
    // needs to carry just the target.
    EXPECT_NE(body.find("action=frame&amp;id=702\""), std::string::npos) << body;
    EXPECT_NE(body.find("value=\"" + std::string(r.checked) + "\" checked"), std::string::npos) << r.what << body;
    // The name was unescaped when the record was parsed and has to be escaped again for the page.
    EXPECT_NE(body.find("Mail &amp; &lt;News&gt;"), std::string::npos);
  }
  // The breadcrumb of the last group opened.
  xml_set_value_at_path(session_.tree(), "ui2/crumbs/group", "40");
  EXPECT_NE(call(recent_frame_page, "GET", {{"id", "702"}}).body().find("value=\"40\" checked"), std::string::npos);
  EXPECT_EQ(recorder.renders, 0);
  EXPECT_EQ(call(recent_frame_page, "GET", {{"id", "703"}}).location(), see_stats + "recent&action=view&id=703&");
  EXPECT_EQ(recorder.renders, 1);
  // Chosen: rendered for it; chosen again for another group, rendered again.
  EXPECT_EQ(call(recent_frame_page, "POST", {{"id", "702"}}, {{"for", "40"}}).location(),
            see_stats + "recent&action=view&id=702&");
  // No "event=new" here, yet it renders: the same report for another target is not the current
  // one. One system report and two groups make the three renders below.
  EXPECT_EQ(call(recent_frame_page, "POST", {{"id", "702"}}, {{"for", "41"}}).location(),
            see_stats + "recent&action=view&id=702&");
  EXPECT_EQ(recorder.renders, 3);
  // Composed from the template's name and the chosen group's, and held unescaped in the session's
  // tree.
  EXPECT_EQ(vs("object/nv/ui/name"), "Ping - Mail & <News>");
}

// The template's second data source lists members 1 and 2. Choosing group 40 must replace them
// both, not add to them, and must work on the source of type "many" wherever it stands among the
// others.
TEST_F(ReportBrowser, ABuiltInReportForAGroupIsNamedAfterBoth) {
  add_template(702, T::default_report,
               "<nv><ui><name>Status</name></ui></nv><systype>group</systype><syshandle>monitor-availability</syshandle>"
               "<datasources><ds><type>one</type></ds><ds><type>many</type><members><item>1</item><item>2</item>"
               "</members></ds></datasources>");
  // The bare "&" goes into the record's XML as it is, and the combined name expected below holds
  // it unchanged.
  add_group(40, "Web & Mail");
  EXPECT_EQ(call(recent_frame_page, "GET", {{"id", "702"}, {"for", "40"}}).location(),
            see_stats + "recent&action=view&id=702&");
  EXPECT_EQ(vs("object/nv/ui/name"), "Status - Web & Mail");
  EXPECT_EQ(xml_to_string(xml_find_path(session_.tree(), "object/datasources/ds", "type", "many", false), "ds", false,
                          -1),
            "<ds><subid>1</subid><type>many</type><members><item>40</item></members></ds>");
  EXPECT_EQ(vs("wiz/rtempl/fromid"), "40");
  // Found by its kind and handle.
  EXPECT_EQ(call(recent_frame_page, "GET", {{"systype", "GROUP"}, {"syshandle", "Monitor-Availability"}, {"for", "40"},
                                            {"event", "new"}}).location(),
            see_stats + "recent&action=view&id=702&");
  EXPECT_EQ(recorder.renders, 2);
}

TEST_F(ReportBrowser, AQuickReportOfAMonitorIsLaidOutAndItsWidthClamped) {
  add_monitor(50, 31);
  struct row {
    const char* posted;
    const char* stored;
  } rows[] = {{"200", "250"}, {"1024", "974"}, {"299", "250"}, {"300", "250"}, {"99999", "3950"}, {"x", "974"}};
  // The stored widths fit the posted width less 50, held between 250 and 3950: 1024 gives 974, 299
  // and 300 both give 250, and 99999 gives 3950. Text that is no number gives the same as 1024.
  for (const row& r : rows) {
    // The same monitor is asked for again and again without "event=new", and the new width must
    // still arrive: 200 stores 250 and the next request 974. A quick report therefore can't be
    // answered from the current event as a stored one is.
    const reply a = call(recent_frame_page, "GET", {{"for", "50"}, {"width", r.posted}});
    ASSERT_EQ(a.status(), "HTTP/1.1 303 Data elsewhere");
    EXPECT_EQ(vs("object/width"), r.stored) << r.posted;
    // A quick report has no template id to compare with; the page gives it one, so the expected
    // address is built from the session.
    EXPECT_NE(a.location().find("action=view&id=" + vs("object/id") + "&"), std::string::npos) << a.location();
  }
  EXPECT_EQ(vs("object/typeid"), "3899977");
  EXPECT_EQ(vs("wiz/rtempl/sel"), "single");
  EXPECT_EQ(vs("wiz/rtempl/fromarea"), "monitors");
  EXPECT_EQ(vs("wiz/rtempl/monitors/item"), "50");
  EXPECT_EQ(vs("wiz/rtempl/align"), "right");
  EXPECT_EQ(vs("wiz/rtempl/tf"), "hour");
  EXPECT_NE(xml_find_path(session_.tree(), "object/timespans/ts", nullptr, nullptr, false), nullptr);
  EXPECT_NE(xml_find_path(session_.tree(), "object/cells/cell", nullptr, nullptr, false), nullptr);
  // A guest gets no quick report.
  add_user(KX6_USER_TYPEID, 1010, "guest", "<isguest>true</isguest><accessmap><groups>9</groups></accessmap>");
  EXPECT_EQ(call(recent_frame_page, "GET", {{"for", "50"}}, {}, 1010).location(), see_cfg + "recent&action=manage&");
}

// The clock a request reads a second later than its first reading, across local midnight.
std::atomic<uint32_t> g_first{0};
std::atomic<int> g_readings{0};
// The post-increment makes the first reading after a reset return g_first and the later ones two
// seconds more. With g_first one second before midnight, that is 23:59:59 and then 00:00:01. Its
// state is global because the clock is set as a plain function without arguments.
uint32_t midnight_clock() { return g_first.load() + (g_readings++ == 0 ? 0 : 2); }

// A typed frame lands where it was typed: the request places it at the day of the moment it sends
// as its reference time, even when the clock passes midnight while the request is handled; the
// render the edit form leads to renders at the moment the edit placed its texts at, even after
// midnight, and a later render again reads its reference time afresh.
TEST_F(ReportBrowser, AFrameIsPlacedAtTheDayOfTheRequestsReferenceTime) {
  add_monitor(50, 31);
  add_template(700, T::report_template, kTemplate);
  int zone = -1;
  ASSERT_TRUE(tz_detect_local(zone));
  tz_calendar cal;
  ASSERT_TRUE(tz_select(cal, zone));
  uint32_t may1 = 0, may2 = 0, from = 0, to = 0;
  ASSERT_TRUE(tz_day_start(cal, may1, 1714564800));  // 2024-05-01 12:00 UTC
  // Thirty hours after midnight is about six in the morning of the next day, so the start of that
  // day is found even if a clock change makes the first one 23 or 25 hours long.
  ASSERT_TRUE(tz_day_start(cal, may2, may1 + 30 * 3600));
  ASSERT_TRUE(tz_at_local_time(cal, may1, 10 * 3600 + 15 * 60, from) && tz_at_local_time(cal, may1, 12 * 3600 + 15 * 60, to));
  const char* typed = "2024/05/01,10:15:00;2024/05/01,12:15:00";
  // The span's range at the request's reference time.
  auto range = [](const xml_obj* req, const char* subid) {
    const xml_obj* span = xml_find_path(req, "timespans/ts", "subid", subid, false);
    int z = -1;
    uint32_t start = 0, end = 0;
    int32_t hint = -1;
    EXPECT_TRUE(report_range_parse(uint32_t(xml_get_int64(req, "@utcref", 0)), span, 0, z, start, end, hint))
        << xml_to_string(req, "r", false, -1);
    return std::pair<uint32_t, uint32_t>{start, end};
  };
  g_first = may2 - 1;  // 23:59:59 on the first of May, local time
  rpt_timeframe_set_clock(midnight_clock);

  // A quick report whose period is a typed frame.
  g_readings = 0;
  xml_set_value_at_path(session_.tree(), "wiz/rtempl/tf", typed);
  ASSERT_EQ(call(recent_frame_page, "GET", {{"for", "50"}}).status(), "HTTP/1.1 303 Data elsewhere");
  // The first reading has to be the one that is sent; may2 + 1 here would mean that the clock was
  // read again.
  EXPECT_EQ(xml_get_int64(sent().get(), "@utcref", 0), may2 - 1);
  EXPECT_EQ(range(sent().get(), "1"), (std::pair<uint32_t, uint32_t>{from, to}));

  // A stored report's span typed on the edit form, and the render it leads to.
  call(recent_frame_page, "GET", {{"id", "700"}});
  g_readings = 0;
  call(recent_edit_page, "POST", {{"id", "700"}, {"save", "true"}}, {{"ts_id", "4"}, {"ts_string", typed}});
  rpt_timeframe_set_clock([] { return g_first.load() + 2; });  // the render comes after midnight
  // The edit left its own moment for the next render, so this one still sends may2 - 1 although
  // the clock now says may2 + 1.
  call(recent_view_page, "GET", {{"event", "new"}});
  EXPECT_EQ(xml_get_int64(sent().get(), "@utcref", 0), may2 - 1);
  EXPECT_EQ(range(sent().get(), "4"), (std::pair<uint32_t, uint32_t>{from, to}));
  // That moment is used up by a single render. Kept longer, it would freeze the report at the time
  // of its last edit.
  call(recent_view_page, "GET", {{"event", "new"}});
  EXPECT_EQ(xml_get_int64(sent().get(), "@utcref", 0), may2 + 1);
  rpt_timeframe_set_clock(nullptr);
}

// ---- The view -------------------------------------------------------------------------------------

TEST_F(ReportBrowser, ViewShowsTheRenderStateOrTheReport) {
  add_template(700, T::report_template, kTemplate);
  // No event: the page without a state.
  reply r = call(recent_view_page, "GET", {});
  EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
  EXPECT_NE(r.body().find("id=\"norender\""), std::string::npos) << r.body();
  EXPECT_EQ(r.body().find("data-status"), std::string::npos);

  call(recent_frame_page, "GET", {{"id", "700"}});
  r = call(recent_view_page, "GET", {});
  EXPECT_NE(r.body().find("data-status=\"inprogress\""), std::string::npos) << r.body();
  // The waiting page loads itself again, which is how the reader gets to the report once the
  // results are in.
  EXPECT_NE(r.body().find("location.replace"), std::string::npos);

  // The entity, the quotes and the CRLF line ends must come back byte for byte. The rows alone
  // make 70,890 bytes, more than deflate's 32 KiB window, so unpacking has to carry on well past
  // it.
  std::string report = "<html><body><p>Report &amp; \"chart\"</p>";
  for (int i = 0; i < 3000; ++i) report += "<tr><td>" + std::to_string(i) + "</td></tr>\r\n";
  report += "</body></html>";
  for (bool deflated : {false, true}) {
    const std::string zip = python_zip(report, deflated);
    ASSERT_FALSE(zip.empty());
    finish(zip);
    r = call(recent_view_page, "GET", {});
    EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
    EXPECT_EQ(r.body(), report) << (deflated ? "deflated" : "stored");
  }

  // Archives that cannot be read show the state "completed": another method, sizes and offsets
  // that lie (the reader stays inside the attachment), no report, no archive.
  const std::string good = python_zip(report, true);
  // The last directory entry belongs to "report.htm", the second file written, hence the search
  // from the end. The search for its local header starts at 4 to step over the signature of the
  // first entry at 0.
  const size_t central = good.rfind("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // The local header of "report.htm" (the second entry) and its directory entry say the same.
  const size_t local = good.find("PK\x03\x04", 4);
  ASSERT_NE(local, std::string::npos);
  std::vector<std::string> bad;
  std::string method = good;
  // Changed in both headers so that they agree; the archive is then refused for its method and not
  // for a contradiction between the two. The same holds for the sizes below.
  method[central + 10] = method[local + 8] = 12;  // bzip2
  bad.push_back(method);
  std::string size = good;
  put32(size, central + 20, 0x7FFFFFF0);  // compressed size past the end
  put32(size, local + 18, 0x7FFFFFF0);
  bad.push_back(size);
  std::string unpacked = good;
  put32(unpacked, central + 24, 0xFFFFFFF0);  // uncompressed size beyond the data
  put32(unpacked, local + 22, 0xFFFFFFF0);
  bad.push_back(unpacked);
  std::string offset = good;
  // A local header has 30 fixed bytes and just 10 are left at this offset, so reading one without
  // a bounds check would run past the attachment.
  put32(offset, central + 42, uint32_t(good.size() - 10));  // local header near the end
  bad.push_back(offset);
  // The second half of the entries is cut out and the directory kept. The offsets in the directory
  // and in the end record still describe the longer file, so they no longer lead to what they
  // name.
  std::string truncated = good.substr(0, good.size() / 2) + good.substr(central);
  bad.push_back(truncated);
  // Stored, not deflated, though the name would be found either way, as it stands in plain text in
  // both headers. The new name also has ten characters, so no length or offset changes, and the
  // archive is sound except that it holds no report.
  std::string renamed = python_zip(report, false);
  for (size_t at = renamed.find("report.htm"); at != std::string::npos; at = renamed.find("report.htm", at))
    renamed.replace(at, 10, "other.htmx");
  bad.push_back(renamed);
  bad.push_back(std::string());
  for (size_t i = 0; i < bad.size(); ++i) {
    // The render itself counts as successful here, which is why the state is "completed" and not
    // "rejected".
    finish(bad[i]);
    r = call(recent_view_page, "GET", {});
    EXPECT_NE(r.body().find("data-status=\"completed\""), std::string::npos) << "archive " << i << r.body().substr(0, 300);
  }

  // A failed render.
  session_.set_event_results(session_.get_event_id(), xml_parse("<results><errorcode>5</errorcode></results>"));
  r = call(recent_view_page, "GET", {});
  EXPECT_NE(r.body().find("data-status=\"rejected\""), std::string::npos) << r.body();
  EXPECT_NE(r.body().find("data-reason=\"failed\""), std::string::npos);
  // Another report's event ends when the view is shown.
  session_.begin_event(12, "other");
  call(recent_view_page, "GET", {});
  EXPECT_EQ(xml_find_child(session_.tree(), "event"), nullptr);
}

TEST_F(ReportBrowser, RenderAgainPagesByWholeRanges) {
  add_template(700, T::report_template, kTemplate);
  call(recent_frame_page, "GET", {{"id", "700"}});
  // A stored template keeps its spans as time frames: never paged here, the span's "ord" says it.
  call(recent_view_page, "GET", {{"event", "new"}, {"prev", "true"}});
  EXPECT_EQ(std::to_string(xml_get_int64(sent().get(), "@utcref", 0)), vs("wiz/rtempl/utc"));
  EXPECT_STREQ(xml_get_text(sent().get(), "timespans/ts/ord", ""), "-1");
  // Puts the offset back to the unpaged state, so the rows below count from 0 and not from the -1
  // just made.
  xml_set_value_at_path(session_.tree(), "wiz/rtempl/ord", "0");
  // A span of whole ranges ("hour" with "rangelength" 24) moves the reference time, and only that:
  // the reporting service resolves it at that time one page from the unpaged range.
  xml_obj* spans = xml_find_path(session_.tree(), "object/timespans", nullptr, nullptr, false);
  // The session's copy of the report is changed, not the stored template, because rendering again
  // works from the session. `spans` stays in use further down as the unpaged span to compare with.
  ASSERT_NE(spans, nullptr);
  xml_clear(spans);
  xml_add_child(spans, "ts", xml_parse("<ts><subid>3</subid><anchor>hour</anchor><granularity>hour</granularity>"
                                       "<rangelength>24</rangelength></ts>"));
  auto range_start = [](const xml_obj* span, int64_t at) {
    int zone = -1;
    uint32_t start = 0, end = 0;
    int32_t hint = -1;
    // The span's own "ord" is applied as the reporting end would apply it. A request that moved
    // the time and still carried an offset would come out two pages away and fail the comparison.
    const int ord = int(xml_get_int64(span, "ord", 0));
    EXPECT_TRUE(report_range_parse(uint32_t(at), span, ord, zone, start, end, hint));
    EXPECT_EQ(end - start, 86400u);
    return int64_t(start);
  };
  // The offsets build on one another: 0 goes to -1, then "TRUE" in capitals to -2, "next" back to
  // -1, and "yes" is no true value, so it renders again at -1.
  struct row {
    cgi_fields query;
    const char* ord;
  } rows[] = {{{{"event", "new"}, {"prev", "true"}}, "-1"},
              {{{"event", "new"}, {"prev", "TRUE"}}, "-2"},
              {{{"event", "new"}, {"next", "true"}}, "-1"},
              {{{"event", "new"}, {"prev", "yes"}}, "-1"}};
  for (const row& r : rows) {
    const reply a = call(recent_view_page, "GET", r.query);
    EXPECT_EQ(a.location(), see_stats + "recent&action=view&");
    EXPECT_EQ(vs("wiz/rtempl/ord"), r.ord);
    xml_ptr req = sent();
    const int64_t utc = std::stoll(vs("wiz/rtempl/utc"));
    // One page is 86400 seconds.
    EXPECT_EQ(xml_get_int64(req.get(), "@utcref", 0), utc + 86400 * std::stoll(r.ord));
    const xml_obj* span = xml_find_path(req.get(), "timespans/ts", nullptr, nullptr, false);
    EXPECT_EQ(range_start(span, xml_get_int64(req.get(), "@utcref", 0)),
              range_start(xml_find_child(spans, "ts"), utc) + 86400 * std::stoll(r.ord))
        << xml_to_string(span, "ts", false, -1);
    EXPECT_EQ(xml_find_child(req.get(), "nv"), nullptr);
  }
  // A preview render carries the flag and no page parts.
  call(recent_view_page, "GET", {{"event", "new"}, {"preview", "true"}});
  EXPECT_TRUE(recorder.preview);
  // The template's own cell and nothing else; a full render has three.
  EXPECT_EQ(xml_count_elements(xml_find_child(sent().get(), "cells"), "cell"), 1u);
  EXPECT_EQ(vs("wiz/rtempl/preview"), "true");
}

// ---- Paging ---------------------------------------------------------------------------------------

// The moved reference time of each case as Python's zoneinfo computes it: hours as plain seconds,
// days and weeks in local wall-clock time, months by the calendar month.
const char* const kPagingPython = R"(
import sys, datetime as d
from zoneinfo import ZoneInfo
for line in open(sys.argv[1]):
    zone, t, unit, length, page = line.split()
    z = ZoneInfo(zone); t = int(t); n = int(length) * int(page)
    if unit == 'hour':
        print(t + 3600 * n); continue
    w = d.datetime.fromtimestamp(t, z).replace(tzinfo=None)
    if unit == 'day': w += d.timedelta(days=n)
    elif unit == 'week': w += d.timedelta(days=7 * n)
    else:
        m = w.month - 1 + n
        w = w.replace(year=w.year + m // 12, month=m % 12 + 1)
    print(int(w.replace(tzinfo=z).timestamp()))
)";

// Hours are counted in seconds and days on the wall clock, which shows at the first zone: from
// 11:30 EDT one page of "day" back is 11:30 EST, just 82800 seconds earlier, while one page of 24
// "hour" is 86400. All cases are collected first and given to Python in one run.
TEST(ReportReferenceTime, PagesAgreeWithZoneinfoAcrossClockChanges) {
  // The local dates used all lie before the 29th, so a step by months lands on a day that exists.
  // The Python side replaces just year and month and would raise an error for something like 31
  // February.
  struct zone_case {
    const char* name;
    uint32_t t;
  } zones[] = {
      {"America/New_York", 1772983800},  // 2026-03-08 11:30 EDT, the day of the change
      {"America/New_York", 1772872200},  // 2026-03-07 03:30 EST, the night before
      {"Europe/Berlin", 1792915811},     // 2026-10-25 09:10:11 CET
      {"Europe/Berlin", 1792799999},     // 2026-10-24 01:59:59 CEST
      {"Asia/Kolkata", 1781003537},
  };
  struct span_case {
    const char* unit;
    int length;
  } spans[] = {{"hour", 24}, {"hour", 1}, {"day", 1}, {"day", 3}, {"week", 1}, {"month", 1}, {"month", 3}};
  const int pages[] = {-1, 1, -2, 5};
  std::ostringstream lines;
  std::vector<uint32_t> got;
  for (const zone_case& z : zones) {
    const int index = zone_index(z.name);
    ASSERT_GE(index, 0) << z.name;
    for (const span_case& s : spans)
      for (int page : pages) {
        // The span names its zone by id, written as a signed 32-bit number, while `index` is the
        // table position that must come back through `zone`.
        const std::string text = "<r><timespans><ts><tz>" + std::to_string(int32_t(tz_zone_table[index].id)) +
                                 "</tz><granularity>" + s.unit + "</granularity><rangelength>" +
                                 std::to_string(s.length) + "</rangelength></ts></timespans></r>";
        xml_ptr report(xml_parse(text.c_str()));
        int zone = -1;
        got.push_back(report_reference_time(report.get(), z.t, page, &zone));
        EXPECT_EQ(zone, index);
        // Written in the same order as `got` is filled, so that the answers can be matched line by
        // line below.
        lines << z.name << " " << z.t << " " << s.unit << " " << s.length << " " << page << "\n";
      }
  }
  const std::string want = kx_test::run_script("/usr/bin/python3", kPagingPython, lines.str());
  std::istringstream in(want);
  std::istringstream cases(lines.str());
  std::string expected, line;
  for (uint32_t g : got) {
    std::getline(cases, line);
    // Fatal with the script's whole output: if Python stopped early, its remaining lines are
    // missing and the comparisons that follow would mean nothing.
    ASSERT_TRUE(std::getline(in, expected)) << want;
    EXPECT_EQ(std::to_string(g), expected) << line;
  }
}

// A span that can't be paged is no error; the caller gets its time back unchanged. That covers a
// report with no spans, a length of 0, a missing or unsupported unit, and a span that has the
// direction, move and include parts of a time frame.
TEST(ReportReferenceTime, SpansThatCannotBePagedKeepTheTime) {
  const uint32_t t = 1781003537;
  const char* const reports[] = {
      "<r/>",
      "<r><timespans/></r>",
      "<r><timespans><ts><granularity>day</granularity><rangelength>1</rangelength><direction/><move/><include/>"
      "</ts></timespans></r>",
      "<r><timespans><ts><granularity>day</granularity><rangelength>0</rangelength></ts></timespans></r>",
      "<r><timespans><ts><granularity>year</granularity><rangelength>1</rangelength></ts></timespans></r>",
      "<r><timespans><ts><granularity>fortnight</granularity><rangelength>1</rangelength></ts></timespans></r>",
      "<r><timespans><ts><granularity>second</granularity><rangelength>5</rangelength></ts></timespans></r>",
      "<r><timespans><ts><rangelength>5</rangelength></ts></timespans></r>",
  };
  for (const char* text : reports) {
    xml_ptr report(xml_parse(text));
    EXPECT_EQ(report_reference_time(report.get(), t, -1), t) << text;
  }
  // Offsets from the browser that leave the calendar or overflow keep the time too.
  xml_ptr day(xml_parse("<r><timespans><ts><granularity>day</granularity><rangelength>2147483647</rangelength>"
                        "</ts></timespans></r>"));
  // These two have a length of 1, so with them the page number alone has to leave the range. The
  // day span's length of 2147483647 makes the product overflow: times 2 to the power of 40 it no
  // longer fits in 64 bits.
  xml_ptr hour(xml_parse("<r><timespans><ts><granularity>hour</granularity><rangelength>1</rangelength>"
                         "</ts></timespans></r>"));
  xml_ptr month(xml_parse("<r><timespans><ts><granularity>month</granularity><rangelength>1</rangelength>"
                          "</ts></timespans></r>"));
  // The month span shows the calendar limit: 40000 months are more than 3300 years either way, far
  // outside a 32-bit time, although the multiplication itself is harmless.
  for (int64_t page : {INT64_MIN, INT64_MAX, int64_t(-40000), int64_t(40000), int64_t(1) << 40}) {
    EXPECT_EQ(report_reference_time(day.get(), t, page), t) << page;
    EXPECT_EQ(report_reference_time(month.get(), t, page), t) << page;
  }
  EXPECT_EQ(report_reference_time(hour.get(), t, INT64_MAX), t);
  EXPECT_EQ(report_reference_time(hour.get(), t, -int64_t(t)), t);  // before the calendar
  // The same span pages as usual for a small offset, so the two refusals above come from the range
  // and not from the span.
  EXPECT_EQ(report_reference_time(hour.get(), t, -2), t - 7200);
}

TEST(ReportBrowserTools, NumbersAndPages) {
  struct row {
    const char* text;
    bool ok;
    int64_t value;
  } numbers[] = {{"12", true, 12}, {"-7", true, -7}, {"", false, 0}, {"-", false, 0}, {"1e3", false, 0},
                 {" 5", false, 0}, {"+5", false, 0}, {"99999999999999999999", false, 0},
                 {"-9223372036854775808", true, INT64_MIN}};
  // A value is compared just for accepted text; what a refused call leaves in `v` is not laid down
  // here. The last row is the lowest 64-bit number, which a parser that reads the digits as
  // positive and then negates them would refuse.
  for (const row& r : numbers) {
    int64_t v = 0;
    EXPECT_EQ(report_browser_parse_int(r.text, v), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(v, r.value) << r.text;
    }
  }
  // Numbers outside the form go to its ends: 0 becomes page 1, 7 becomes page 3, and -1 also means
  // the last page. Text that is no number, or nothing at all, gives page 1.
  const std::pair<const char*, uint32_t> pages[] = {{"0", 1}, {"7", 3}, {"-1", 3}, {"x", 1}, {"2", 2}, {"", 1}};
  for (const auto& [text, page] : pages) EXPECT_EQ(report_browser_page({{"page", text}}, {}), page) << text;
  EXPECT_EQ(report_browser_page({}, {}), 1u);
  // Taking the margin of 50 off before limiting the value would overflow at this end, so the
  // limits have to come first.
  EXPECT_EQ(report_browser_width(INT64_MIN), 250u);
  EXPECT_EQ(report_browser_width(INT64_MAX), 3950u);
}

// ---- The edit and e-mail forms --------------------------------------------------------------------

TEST_F(ReportBrowser, EditSetsTimeSpansOfAStoredReport) {
  add_template(700, T::report_template, kTemplate);
  call(recent_frame_page, "GET", {{"id", "700"}});
  xml_set_value_at_path(session_.tree(), "pending/tf", "week");
  xml_set_value_at_path(session_.tree(), "pending/year", "2020");
  // The fields are read in order, with "ts_id" choosing the span for the texts after it. So the
  // one-hour text goes to span 4, the two-day text to span 3, and the last one to 99, which
  // doesn't exist and changes nothing. The redirect carries "event=new" because the changed spans
  // need a new render.
  const reply r = call(recent_edit_page, "POST", {{"id", "700"}, {"save", "true"}},
                       {{"ts_string", "2024/01/01;+1.00:00:00"},  // before any id: ignored
                        {"ts_id", "3"}, {"ts_id", "4"},           // the second id replaces the first
                        {"ts_string", "2024/05/01,10:15:00;-0.01:00:00;uihint:3"},
                        {"ts_id", "3"}, {"ts_string", "2024/05/02,00:00:00;+2.00:00:00"},
                        {"ts_id", "99"}, {"ts_string", "2024/05/02,00:00:00;+2.00:00:00"}});
  EXPECT_EQ(r.location(), see_stats + "recent&action=view&id=700&event=new&");
  EXPECT_NE(xml_find_path(session_.tree(), "object/timespans/ts", "subid", "3", false), nullptr);
  const xml_obj* three = xml_find_path(session_.tree(), "object/timespans/ts", "subid", "3", false);
  const xml_obj* four = xml_find_path(session_.tree(), "object/timespans/ts", "subid", "4", false);
  EXPECT_NE(xml_find_child(three, "include"), nullptr) << xml_to_string(three, "ts", false, -1);
  EXPECT_EQ(xml_get_int(three, "include/days", 0, 100, -1), 2) << xml_to_string(three, "ts", false, -1);
  EXPECT_EQ(xml_get_int(four, "include/hours", 0, 100, -1), 1) << xml_to_string(four, "ts", false, -1);
  // A stored report keeps the pending chart settings; the date parts go.
  EXPECT_EQ(vs("pending/tf"), "week");
  EXPECT_EQ(vs("pending/year"), "(none)");
  // New spans start on the unpaged range, so an earlier offset must not carry over to them.
  EXPECT_EQ(vs("wiz/rtempl/ord"), "0");
  EXPECT_EQ(vs("wiz/rtempl/tf"), "week");

  // Cancel wins over save: nothing changes, no new render.
  EXPECT_EQ(call(recent_edit_page, "GET", {{"id", "700"}, {"save", "true"}, {"cancel", "true"}}).location(),
            see_stats + "recent&action=view&id=700&");
  // The form: its reference time in local date parts that count from 1.
  xml_set_value_at_path(session_.tree(), "wiz/rtempl/utc", "1767225600");  // 2026-01-01 00:00 UTC
  xml_set_value_at_path(session_.tree(), "wiz/rtempl/ord", "0");
  const reply form = call(recent_edit_page, "GET", {{"id", "700"}, {"page", "0"}});
  EXPECT_EQ(form.status(), "HTTP/1.1 200 ok");
  EXPECT_NE(form.body().find("data-page=\"1\""), std::string::npos) << form.body();
  EXPECT_NE(form.body().find("name=\"ts_id\" value=\"3\""), std::string::npos);
  int zone = -1;
  tz_detect_local(zone);
  tz_calendar cal;
  tz_date d;
  ASSERT_TRUE(tz_select(cal, zone) && tz_break_down(cal, 1767225600, d));
  // The calendar counts months and days from 0, hence the 1 added to both. The expected date is
  // worked out in the local zone, where this moment may still be 31 December.
  EXPECT_NE(form.body().find("data-month=\"" + std::to_string(d.month + 1) + "\" data-day=\"" +
                             std::to_string(d.day_of_month + 1) + "\""),
            std::string::npos)
      << form.body();
  // A changed form comes back to its page.
  EXPECT_EQ(call(recent_edit_page, "POST", {{"id", "700"}, {"page", "-1"}}, {{"pending/align", "bottom"}}).location(),
            see_stats + "recent&action=edit&id=700&page=3&");
}

TEST_F(ReportBrowser, EditLaysAQuickReportOutAgain) {
  add_monitor(50, 31);
  call(recent_frame_page, "GET", {{"for", "50"}});
  const std::string id = vs("object/id");
  const std::string before = xml_to_string(xml_find_path(session_.tree(), "object/timespans", nullptr, nullptr, false),
                                           "t", false, -1);
  xml_set_value_at_path(session_.tree(), "pending/tf", "week");
  xml_set_value_at_path(session_.tree(), "pending/linemode", "line");
  // The span text is posted along with a pending new period. The period wins: the report is laid
  // out again for a week, so the typed frame leaves no "include" behind.
  const reply r = call(recent_edit_page, "GET", {{"apply", "true"}},
                       {{"ts_id", "1"}, {"ts_string", "2024/05/01,10:15:00;-0.01:00:00"}});
  EXPECT_EQ(r.location(), see_stats + "recent&action=view&event=new&");
  EXPECT_EQ(vs("wiz/rtempl/tf"), "week");
  EXPECT_EQ(vs("object/timespans/ts/granularity"), "week")
      << xml_to_string(xml_find_child(session_.tree(), "object"), "o", false, -1);
  EXPECT_EQ(xml_find_path(session_.tree(), "object/timespans/ts/include", nullptr, nullptr, false), nullptr);
  EXPECT_NE(before, "");
  // A quick report's pending settings are removed.
  EXPECT_EQ(vs("pending/tf"), "(none)");
  EXPECT_EQ(vs("pending/linemode"), "(none)");
  // The new layout replaces the contents of the report and not its identity, so links to it that
  // carry the id stay valid.
  EXPECT_EQ(vs("object/id"), id);
}

TEST_F(ReportBrowser, EmailHandsCopiesToTheMailTask) {
  // With no report in the session there is nothing to mail, so save leads back to the view without
  // reaching the mail hook.
  EXPECT_EQ(call(recent_email_page, "GET", {{"save", "true"}}).location(), see_stats + "recent&action=view&");
  EXPECT_EQ(recorder.mails, 0);
  add_template(700, T::report_template, kTemplate);
  call(recent_frame_page, "GET", {{"id", "700"}});
  const reply form = call(recent_email_page, "GET", {{"id", "700"}});
  EXPECT_EQ(form.status(), "HTTP/1.1 200 ok");
  EXPECT_NE(form.body().find("id=\"rptemail\""), std::string::npos) << form.body();
  const reply r = call(recent_email_page, "POST", {{"id", "700"}, {"save", "true"}},
                       {{"wiz/rtempl/emailto", "a@example.org"}, {"wiz/rtempl/emailto", "b@example.org"},
                        {"wiz/rtempl/emailfrom", "kx@example.org"}});
  EXPECT_EQ(r.location(), see_stats + "recent&action=email&id=700&page=2&");
  ASSERT_EQ(recorder.mails, 1);
  xml_ptr settings(xml_parse(recorder.mail_settings.c_str()));
  // The hook has freed the trees it was given, and the session's settings can still be read and
  // have as many elements, so what it got were copies.
  EXPECT_EQ(xml_count_elements(settings.get()), xml_count_elements(xml_find_path(session_.tree(), "wiz/rtempl",
                                                                                 nullptr, nullptr, false)));
  EXPECT_STREQ(xml_get_text(settings.get(), "emailfrom", ""), "kx@example.org");
  // Two fields of one name become two elements in the order posted; keeping one value per name
  // would drop the first address.
  EXPECT_NE(recorder.mail_settings.find("<emailto>a@example.org</emailto><emailto>b@example.org</emailto>"),
            std::string::npos)
      << recorder.mail_settings;
  EXPECT_NE(recorder.mail_report.find("<id>700</id>"), std::string::npos);
  // Page 2 waits for the mail task, then says what became of the mail; an older mail's outcome does
  // not overwrite a newer one's.
  std::string page = call(recent_email_page, "GET", {{"page", "2"}}).body();
  EXPECT_NE(page.find("data-state=\"sending\""), std::string::npos) << page;
  EXPECT_EQ(page.find("id=\"sent\""), std::string::npos) << page;
  xml_ptr took(xml_parse("<r><emailto>a@example.org</emailto><emailto>b@example.org</emailto></r>"));
  // The outcome is matched by the mail's number. This one reports a failure for an earlier number,
  // and the page must go on saying "sending".
  report_browser_mail_done(&session_, recorder.mail_number - 1, false, "old", nullptr, false);
  EXPECT_NE(call(recent_email_page, "GET", {{"page", "2"}}).body().find("data-state=\"sending\""), std::string::npos);
  report_browser_mail_done(&session_, recorder.mail_number, true, "", took.get(), false);
  page = call(recent_email_page, "GET", {{"page", "2"}}).body();
  EXPECT_NE(page.find("The report was sent to <span id=\"sentto\">a@example.org, b@example.org</span>."),
            std::string::npos) << page;
  EXPECT_EQ(page.find("id=\"notsent\""), std::string::npos) << page;
  // A mail the service cannot queue fails at once and says why.
  recorder.mail_queued = false;
  call(recent_email_page, "POST", {{"id", "700"}, {"save", "true"}}, {{"wiz/rtempl/emailto", "a@example.org"}});
  page = call(recent_email_page, "GET", {{"page", "2"}}).body();
  EXPECT_NE(page.find("data-state=\"failed\""), std::string::npos) << page;
  EXPECT_NE(page.find("The report was not sent: <span id=\"reason\">the service could not start the mail task"),
            std::string::npos) << page;
  EXPECT_EQ(call(recent_email_page, "GET", {{"id", "700"}, {"cancel", "true"}, {"save", "true"}}).location(),
            see_stats + "recent&action=view&id=700&");
  // The sent mail and the one that could not be queued; the request with both cancel and save
  // added none.
  EXPECT_EQ(recorder.mails, 2);
}

TEST_F(ReportBrowser, NavBarPage) {
  const reply r = call(recent_nav_page, "GET", {{"id", "700"}});
  EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
  EXPECT_NE(r.body().find("data-id=\"700\""), std::string::npos) << r.body();
  EXPECT_NE(r.body().find("prev=true"), std::string::npos);
  // An id that is no number is left out of the redirect and not echoed back in the address.
  EXPECT_EQ(call(recent_nav_page, "POST", {{"id", "x"}}).location(), see_stats + "recent&action=nav&");
  // The e-mail link only for an account that may mail a report: not a guest's.
  add_user(KX6_USER_TYPEID, 1010, "guest", "<isguest>true</isguest><accessmap><recent>9</recent></accessmap>");
  for (const auto& [as, offered] : {std::pair{int64_t(ada), true}, std::pair{int64_t(ops), true}, std::pair{int64_t(1010), false}}) {
    SCOPED_TRACE(as);
    const reply bar = call(recent_nav_page, "GET", {{"id", "700"}}, {}, as);
    // The refresh link shows that the bar was really drawn for this account, so a missing e-mail
    // link means that it was withheld.
    EXPECT_NE(bar.body().find("id=\"refresh\""), std::string::npos) << bar.body();
    EXPECT_EQ(bar.body().find("id=\"email\"") != std::string::npos, offered) << bar.body();
  }
}
