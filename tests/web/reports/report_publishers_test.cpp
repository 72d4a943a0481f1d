// The report publisher pages over a store in a temporary folder, with the recording task planner and
// a recording pair of publish-now jobs: the new report of each mode and its fresh start, fields that
// must not be written, listings posted twice, save and edit (tags, credentials, folders), clone
// (names, tags by rights, the root report) and delete (the task cancelled after the store's lock),
// and publish now (the job trees, the reference time against Python's zoneinfo, what starts
// nothing, the status the page shows, cancel and a second publish, a task that cannot be queued).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/logger.h"
#include "base/swmrg.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/report_obj.h"
#include "config/runtime_event_switches.h"
#include "config/type_ids.h"
#include "harness/log_tap.h"
#include "tests/web/cred_fixture.h"
#include "tests/web/form_post.h"
#include "tests/config/task_planner_fake.h"
#include "web/pages/record_listings.h"
#include "web/pages/reports/report_publish.h"
#include "web/pages/reports/report_publishers.h"
#include "tests/web/page_look.h"
#include "tests/web/page_text.h"

namespace fs = std::filesystem;
using kx_test::task_planner_fake;
namespace T = config_typeid;

namespace {

// These ids also stand as plain literals in the XML and request fields below ("800", "900", "700",
// "2001"), so a constant and its literals have to change together.
constexpr int64_t device = 2, mon5 = 5, mon7 = 7, tpl_id = 700, report_id = 800, root_id = 900, ada_cred = 2001,
                  bob_cred = 2002;
// The common start of the page redirects. A test appends the action and the closing ampersand, so
// the list page is see + "list&" and an edit page see + "edit&id=800&".
const std::string see = "http://h.example/cfg/cgi?sid=77&area=reports&action=";

// What the recording jobs were made from.
struct made_job {
  // Tells which set of hooks built the job: true for the mail hooks, false for the folder ones.
  bool email = false;
  // Both trees are kept as serialised text, so a test can compare them exactly, the order of the
  // elements included, after the trees themselves are gone.
  std::string settings, report;
  // Stays 0 when the hook was handed no session.
  int64_t event_id = 0;
};
// The list lives as long as the process, so it carries over from test to test. SetUp empties it,
// and a test that publishes more than once clears it before it counts again.
std::vector<made_job>& jobs() {
  static std::vector<made_job> j;
  return j;
}
// Stands in for making a real job. The arguments are turned into text at once and nothing points
// back at them. The returned heap int is only a handle, numbered by the jobs recorded so far (1
// for the first); whoever holds the job must give it back through free_job.
void* record_job(bool email, const xml_obj* settings, const xml_obj* report, kx6_viewstate_obj* session) {
  jobs().push_back({email, xml_to_string(settings, nullptr, true, -1), xml_to_string(report, nullptr, true, -1),
                    session ? session->get_event_id() : 0});
  return new int(int(jobs().size()));
}
// Does nothing on purpose: a queued job never reports back by itself, so an event stays in
// progress until the test hands in results with set_event_results.
void run_job(void*) {}
// The cast has to match the int that record_job allocated.
void free_job(void* job) { delete static_cast<int*>(job); }

// Runs a Python program and returns what it printed, without the line ends at its end. The program
// is passed to the shell inside single quotes, so it must contain none itself; the caller here
// uses double quotes for its strings.
std::string python(const std::string& program) {
  std::string out;
  // The error output is joined to the normal output, so a missing interpreter or a Python
  // exception shows up as text in the failed comparison instead of as an unexplained empty value.
  // If the pipe cannot be opened the result is empty.
  if (FILE* p = ::popen(("/usr/bin/python3 -c '" + program + "' 2>&1").c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A small store for the page tests: device 2, two monitors, a credential each for ada and bob,
// template 700, the stored folder report 800 and the root report 900. Planner, hooks, clock and
// the record lists are global state, so whatever SetUp fills or installs here TearDown empties or
// takes out.
class ReportPublishers : public credtest::CredStore {
 protected:
  // The base comes first because the folders are made under its temporary path. The fake planner
  // is installed before the first report exists, so no report made here meets another planner.
  void SetUp() override {
    credtest::CredStore::SetUp();
    task_planner_fake::install();
    task_planner_fake::clock() = 1741608000;  // 2025-03-10 12:00 UTC, the day after the US clock change
    jobs().clear();
    // The entries go by position: make, run and free for the mailed job, then the same three for
    // the folder job. The flag given to record_job is the only difference between the two sets, so
    // swapping them would turn every check of the email flag around.
    report_publish_hooks() = {[](const xml_obj* s, const xml_obj* r, kx6_viewstate_obj* v) { return record_job(true, s, r, v); },
                              run_job, free_job,
                              [](const xml_obj* s, const xml_obj* r, kx6_viewstate_obj* v) { return record_job(false, s, r, v); },
                              run_job, free_job};
    cfg_sessions().insert(&session_);
    // Besides the folders the store writes to, these are the ones that FoldersOfSavedReports tries
    // as targets, so a refusal there is not merely due to a folder that does not exist.
    for (const char* f : {"/config/reports", "/config/rtemplates", "/wwwroot/saved", "/config", "/keys", "/state",
                          "/internal"})
      fs::create_directories(tmp_.path + f);
    config_ref d(config_create_object(T::device, device));
    // A fatal assertion in SetUp leaves it at once and the test body is then skipped, so no test
    // runs on half a store.
    ASSERT_TRUE(d->attach_tree(xml_parse("<device><id>2</id><typeid>3899973</typeid></device>"), true));
    cfg_containers().insert(d.get());
    add_monitor(mon5, 1);
    add_monitor(mon7, 1);
    add_cred(ada_cred, ada, "ada's", 4);
    add_cred(bob_cred, bob, "bob's", 4);
    // The name and the tags are here to be left out: the publish tests compare the template handed
    // to the job and expect only its id, type, width and cells.
    config_ref t(config_create_object(T::report_template, tpl_id));
    ASSERT_TRUE(t->attach_tree(xml_parse("<rt><id>700</id><typeid>3899977</typeid><nv><ui><name>Day</name></ui></nv>"
                                         "<tags><t>x</t></tags><width>640</width><cells><cell><subid>1</subid>"
                                         "<type>header</type></cell></cells></rt>"),
                               true));
    cfg_rtemplates().insert(t.get());
    // The blanks and the tab around the name matter to the clone test, which expects "Weekly
    // [cloned]". The credential is ada's, which ops may not use, and the tag lets tests tell
    // stored tags from posted ones.
    add_report(report_id, "<subtype>disk</subtype><nv><ui><name>  Weekly \t</name></ui></nv><rtemplate>700"
                          "</rtemplate><dir>.\\wwwroot\\saved</dir><filename>800.htm</filename><credid>2001</credid>"
                          "<tags><t>kept</t></tags><listing_m><u>5</u></listing_m>");
    // The root report has a record type of its own, so add_report, which writes the type of the
    // ordinary reports, cannot make it. It is put into the list only; no file is written for it
    // here.
    config_ref root(new kx6_report_obj(root_id, T::todisk_report));
    ASSERT_TRUE(root->attach_tree(xml_parse("<r><id>900</id><typeid>3899983</typeid></r>"), true));
    cfg_reports().insert(root.get());
    // Forgets whatever the planner was asked while the store was built, so a test sees only the
    // calls it caused. PublishADiskReportQueuesItsJob counts on this when it expects exactly one
    // schedule.
    task_planner_fake::reset_calls();
  }
  // Takes the store down against the order in which it was built: the listings are emptied while
  // the reports and the listed objects still exist, then reports, templates and containers go, and
  // the base comes last.
  void TearDown() override {
    for (config_obj* r : cfg_reports().get_all()) {
      // The cast relies on the report list holding nothing but kx6_report_obj records, which is
      // true of what the fixture inserts.
      static_cast<kx6_report_obj*>(r)->monitor_listing.clear();
      static_cast<kx6_report_obj*>(r)->group_listing.clear();
    }
    cfg_reports().clear();
    cfg_rtemplates().clear();
    cfg_containers().clear();
    // The hooks are global; left in place they would still point at the recording functions when
    // another fixture runs.
    report_publish_hooks() = {};
    task_planner_fake::uninstall();
    credtest::CredStore::TearDown();
  }

  // Adds a report both in memory and as a file, so that pages find it and file() can read it back.
  // The inner text is raw XML and must be escaped by the caller. The type is the same for every
  // report made here; only the subtype tells a mailed one from a saved one. A failed assertion
  // leaves only this helper, and the calling test goes on.
  void add_report(int64_t id, const std::string& inner) {
    config_ref r(config_create_object(T::email_report, id));
    auto* report = static_cast<kx6_report_obj*>(r.get());
    const std::string text = "<r><id>" + std::to_string(id) + "</id><typeid>3899992</typeid>" + inner + "</r>";
    ASSERT_TRUE(report->attach_tree(xml_parse(text.c_str()), true)) << text;
    report_listing_ids(report, report->tree());
    // Written before the report joins the list, so a test that edits it starts from a stored file
    // equal to the record in memory.
    ASSERT_TRUE(config_write_object_file(report->copy_for_save(), id));
    cfg_reports().insert(report);
  }
  // Reads the record from disk instead of asking the list, so what a test sees through it has
  // really been stored. The id, type and error that the reader reports are dropped; callers look
  // at the tree alone.
  xml_ptr file(int64_t id) const {
    int64_t got = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    return config_read_object_file(tmp_.path + "/config/reports/" + std::to_string(id) + ".x", &got, &type, &error);
  }
  // Flattens the children of one named child into strings, in their order. A leaf gives its text,
  // so a tags node with one entry "kept" reads as {"kept"}; a child with a tree of its own gives
  // its name in angle brackets, which makes an unexpected one visible in a comparison.
  static std::vector<std::string> items(const xml_obj* tree, const char* name) {
    std::vector<std::string> out;
    // A null tree, a missing child and an empty child all give an empty list. A test that has to
    // tell them apart looks for the child itself, as the clone test does for the tags.
    const xml_obj* node = tree ? xml_find_child(tree, name) : nullptr;
    for (const xml_item* it = node ? node->first : nullptr; it; it = it->next)
      out.push_back(it->is_element() ? "<" + std::string(it->name) + ">" : it->text);
    return out;
  }
  // A new report of `mode` in the session; its id.
  int64_t start_add(const char* mode, int64_t as = ada) {
    // Without an id the page starts a report in the session and redirects to itself with the new
    // id, which is then read from the session's copy. If no copy was made the id is 0. The check
    // is an EXPECT because a fatal assertion cannot be used in a function that returns a value.
    credtest::reply r = call(cgi_reports_add, "GET", {{"mode", mode}}, {}, as);
    const int64_t id = xml_get_int64(copy(), "id", 0);
    EXPECT_EQ(r.location(), see + "add&id=" + std::to_string(id) + "&");
    return id;
  }
  // The keys of the cancelled tasks in the order of the calls, so comparing with a one-element
  // list also shows that nothing was cancelled twice.
  std::vector<int64_t> cancels() const {
    std::vector<int64_t> out;
    for (const auto& c : task_planner_fake::calls())
      if (c.op == "cancel") out.push_back(c.key);
    return out;
  }
  // Each call is a request of its own, so the page shows the event as it stands at that moment. A
  // GET on the report that owns the event does not end it.
  std::string edit_page() { return call(cgi_reports_edit, "GET", {{"id", std::to_string(report_id)}}).body(); }
  // Posts the given fields together with the request to publish: the job is built from the posted
  // values, not only from the stored ones. The answer is the same redirect to the edit page
  // whether or not a job could be queued.
  void publish(const cgi_fields& body = {}) {
    credtest::reply r = call(cgi_reports_edit, "POST", {{"id", std::to_string(report_id)}, {"event", "new"}}, body);
    EXPECT_EQ(r.location(), see + "edit&id=" + std::to_string(report_id) + "&");
  }
};

// The mode is matched without regard to case, so "EMAIL" gives the subtype "email". An unknown or
// an empty mode still starts a report, but one with no subtype, no file, no folder and no days.
TEST_F(ReportPublishers, AddGivesEachModeItsDefaults) {
  struct mode_case {
    const char* mode;
    const char* subtype;
    bool disk, weekly;
  } const cases[] = {{"disk", "disk", true, false}, {"EMAIL", "email", false, true}, {"other", "(none)", false, false},
                     {"", "(none)", false, false}};
  for (const mode_case& m : cases) {
    SCOPED_TRACE(m.mode);
    const int64_t id = start_add(m.mode);
    ASSERT_NE(id, 0);
    EXPECT_EQ(in_copy("typeid"), "3899992");
    EXPECT_EQ(in_copy("subtype"), m.subtype);
    // The file is named after the new id, so id 805 would give "805.htm" and two new reports do
    // not begin with the same file name.
    EXPECT_EQ(in_copy("filename"), m.disk ? std::to_string(id) + ".htm" : "(none)");
    EXPECT_EQ(in_copy("dir"), m.disk ? ".\\wwwroot\\saved" : "(none)");
    for (const char* day : {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"})
      EXPECT_EQ(in_copy((std::string("weekly/") + day).c_str()), m.weekly ? "true" : "(none)") << day;
  }
  // The session's own new report is taken up again; a stored report's id, or another id, starts afresh.
  const int64_t id = start_add("disk");
  // The id names the report that the session already holds, so the form is shown directly instead
  // of redirecting.
  EXPECT_EQ(call(cgi_reports_add, "GET", {{"id", std::to_string(id)}}).status(), "HTTP/1.1 200 ok");
  // The redirect carries no id, so following it begins a new report. The first id is that of a
  // stored report, which only the edit page may open; the second is one above the session's own.
  for (int64_t other : {report_id, id + 1})
    EXPECT_EQ(call(cgi_reports_add, "GET", {{"id", std::to_string(other)}}).location(), see + "add&") << other;
}

// A report saved into a folder says beside its credential and its interval what they mean.
TEST_F(ReportPublishers, TheFolderSettingsSayWhatTheyMean) {
  const int64_t id = start_add("disk");
  const std::string form = call(cgi_reports_add, "GET", {{"id", std::to_string(id)}}).body();
  // The hints are compared as one text with a line end after each, so an extra hint, a missing one
  // or another order also fails here.
  EXPECT_EQ(webtest::texts_of(form, "field-hint"),
            "The account the report's files are written as; none: the service's own.\n0 saves it every 15 minutes.\n")
      << form;
  const nlohmann::json seen = webtest::page_look({{"report-form", form, "", {".field-hint"}}});
  // The look at the laid-out page is made only when page_look returned something; with a null
  // result the test rests on the text check above.
  if (!seen.is_null()) {
    EXPECT_TRUE(webtest::within_screen(seen, "report-form", ".field-hint")) << seen.dump();
  }
}

// Posts fields that the form does not offer. The id and the type stay as they were, a field
// directly under the event is dropped, and one under the results of this report's own event is
// taken.
TEST_F(ReportPublishers, ProtectedFieldsAndRepeatedListingIds) {
  const int64_t id = start_add("disk");
  const std::string q = std::to_string(id);
  session_.begin_event(id, "publishnow");  // an event of this report: its results may be posted
  // Repeats are dropped within one listing and the first place is kept: 5, 7, 5, 2 becomes 5, 7,
  // 2. The groups' 2, 2 becomes a single 2. The 2 stands in both listings, so one listing is not
  // checked against the other.
  call(cgi_reports_add, "POST", {{"id", q}},
       {{"object/id", "5"}, {"object/typeid", "3899983"}, {"event/x", "1"}, {"event/results/y", "2"},
        {"object/listing_m/i", "5"}, {"object/listing_m/i", "7"}, {"object/listing_m/i", "5"},
        {"object/listing_g/i", "2"}, {"object/listing_m/i", "2"}, {"object/listing_g/i", "2"}});
  EXPECT_EQ(in_copy("id"), q);
  EXPECT_EQ(in_copy("typeid"), "3899992");
  EXPECT_EQ(xml_find_path(session_.tree(), "event/x", nullptr, nullptr, false), nullptr);
  EXPECT_STREQ(xml_get_text(session_.tree(), "event/results/y", ""), "2");
  EXPECT_EQ(items(copy(), "listing_m"), (std::vector<std::string>{"5", "7", "2"}));
  EXPECT_EQ(items(copy(), "listing_g"), (std::vector<std::string>{"2"}));
  // The save is a second request without fields, so the file shows what the session's copy had
  // kept, not what this request posted.
  EXPECT_EQ(call(cgi_reports_add, "POST", {{"id", q}, {"save", "true"}}).location(), see + "list&");
  xml_ptr f = file(id);
  ASSERT_TRUE(f);
  EXPECT_EQ(items(f.get(), "listing_m").size(), 3u) << xml_to_string(f.get(), nullptr, true, -1);
  EXPECT_EQ(items(f.get(), "listing_g").size(), 1u);
}

// The fields are posted as ada and the report is applied as ops. The rights are therefore judged
// for the account that stores the report, not for the one that filled in the form.
TEST_F(ReportPublishers, SaveStoresTheSettingsButNeverPostedTags) {
  const int64_t id = start_add("disk");
  const std::string q = std::to_string(id);
  call(cgi_reports_add, "POST", {{"id", q}},
       {{"object/rtemplate", "700"}, {"object/tags/t", "posted"}, {"object/nv/ui/name", "Nightly <b>"},
        {"object/weekly/monday", "true"}, {"object/credid", std::to_string(bob_cred)}});
  // Drops the calls made so far, so the schedule found at the end can only come from the store
  // itself.
  task_planner_fake::reset_calls();
  EXPECT_EQ(call(cgi_reports_add, "POST", {{"id", q}, {"apply", "true"}}, {}, ops).location(),
            see + "edit&id=" + q + "&");
  xml_ptr f = file(id);
  ASSERT_TRUE(f);
  EXPECT_STREQ(xml_get_text(f.get(), "subtype", ""), "disk");
  EXPECT_EQ(std::string(xml_get_text(f.get(), "filename", "")), q + ".htm");
  EXPECT_STREQ(xml_get_text(f.get(), "dir", ""), ".\\wwwroot\\saved");
  EXPECT_STREQ(xml_get_text(f.get(), "weekly/monday", ""), "true");
  EXPECT_STREQ(xml_get_text(f.get(), "rtemplate", ""), "700");
  EXPECT_STREQ(xml_get_text(f.get(), "nv/ui/name", ""), "Nightly <b>");
  // The posted tag is dropped outright: the new report gets no tags node at all, not an empty one.
  EXPECT_EQ(xml_find_child(f.get(), "tags"), nullptr);
  // A new report has no stored credential to fall back on, so the refused one becomes 0.
  // AnEditedReportKeepsItsTagsAndItsCredential shows the other outcome, where the stored one
  // stays.
  EXPECT_STREQ(xml_get_text(f.get(), "credid", ""), "0") << "ops may not use bob's credential";
  EXPECT_TRUE(cfg_reports().contains(id));
  EXPECT_EQ(copy(), nullptr) << "the edit object went to the record";
  // The record planned its delivery under its id.
  ASSERT_FALSE(task_planner_fake::schedules().empty());
  // The planned delivery goes by the report's id, which is what lets a delete cancel it later. A
  // publish-now task is queued under key 0 instead.
  EXPECT_EQ(task_planner_fake::schedules().back().key, id);
}

// The root report, which the list calls saved into a folder, offers no mail settings on its form:
// it says how it is delivered, as the list does.
TEST_F(ReportPublishers, TheRootReportsFormSaysItIsSavedNotMailed) {
  const std::string page = call(cgi_reports_edit, "GET", {{"id", std::to_string(root_id)}}).body();
  EXPECT_NE(page.find("<fieldset id=\"root\"><legend>Saved into a folder</legend>"), std::string::npos) << page;
  EXPECT_EQ(page.find("id=\"email\""), std::string::npos) << page;
  const std::string list = call(cgi_reports_list, "GET", {}).body();
  EXPECT_NE(list.find("data-kind=\"legacy\">Saved into a folder"), std::string::npos) << list;
  // It runs on no plan of its own, and its row says so rather than leaving the cell empty.
  EXPECT_NE(list.find("data-utc=\"0\">Not scheduled</td>"), std::string::npos) << list;
  // Another legacy report is a mailed one and keeps its mail settings.
  add_report(801, "<subtype>legacy</subtype><nv><ui><name>Old</name></ui></nv>");
  const std::string old = call(cgi_reports_edit, "GET", {{"id", "801"}}).body();
  EXPECT_NE(old.find("id=\"email\""), std::string::npos) << old;
  EXPECT_EQ(old.find("id=\"root\""), std::string::npos) << old;
}

// The page a stored report leads to says once that it was saved, whether the report was new or
// edited, saved or applied.
TEST_F(ReportPublishers, TheNextPageSaysTheReportWasSaved) {
  const struct {
    const char* name;
    bool add, apply;
  } cases[] = {{"new, saved", true, false}, {"new, applied", true, true}, {"edited, saved", false, false}};
  for (const auto& c : cases) {
    const std::string q = std::to_string(c.add ? start_add("email") : report_id);
    const auto handler = c.add ? cgi_reports_add : cgi_reports_edit;
    // Opens the stored report first, so that the session holds a copy of it before the fields are
    // posted. For a new report start_add has done that already.
    if (!c.add) call(handler, "GET", {{"id", q}});
    call(handler, "POST", {{"id", q}}, {{"object/rtemplate", "700"}, {"object/nv/ui/name", "Weekly"}});
    const credtest::reply r = call(handler, "POST", {{"id", q}, {c.apply ? "apply" : "save", "true"}});
    ASSERT_EQ(r.location(), see + (c.apply ? "edit&id=" + q + "&" : std::string("list&"))) << c.name;
    const std::string next =
        c.apply ? call(cgi_reports_edit, "GET", {{"id", q}}).body() : call(cgi_reports_list, "GET", {}).body();
    EXPECT_NE(next.find("data-name=\"saved\">The changes were saved."), std::string::npos) << c.name << next;
    // Fetches the same page a second time. The notice belongs to one display, so it must be gone
    // now although nothing else has happened in between.
    const std::string again =
        c.apply ? call(cgi_reports_edit, "GET", {{"id", q}}).body() : call(cgi_reports_list, "GET", {}).body();
    EXPECT_EQ(again.find("data-name=\"saved\""), std::string::npos) << c.name << ": said once";
  }
}

// A mailed report's form posted back as rendered keeps its recipients and the days it is mailed on
// (check boxes), and a day ticked or cleared is what the record then holds.
TEST_F(ReportPublishers, AMailedReportsFormKeepsItsRecipientsAndDays) {
  add_report(810, "<subtype>email</subtype><nv><ui><name>Mailed</name></ui><emailfrom>kx@example.test</emailfrom>"
                  "<sendmail><emailto>a@example.test</emailto><emailto>b@example.test</emailto></sendmail></nv>"
                  "<rtemplate>700</rtemplate><weekly><monday>true</monday><tuesday>false</tuesday><wednesday>true"
                  "</wednesday><thursday>false</thursday><friday>false</friday><saturday>false</saturday><sunday>"
                  "false</sunday></weekly>");
  const char* const days[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  // Puts the stored days, Monday first, and the first recipient into one line for comparison. A
  // missing value shows as a question mark, so a day lost from the file cannot pass for "false".
  const auto stored = [&] {
    std::string out;
    xml_ptr f = file(810);
    for (const char* d : days) out += std::string(xml_get_text(f.get(), (std::string("weekly/") + d).c_str(), "?")) + " ";
    return out + xml_get_text(f.get(), "nv/sendmail/emailto", "?");
  };
  // Round 0 posts the form exactly as rendered and must change nothing; round 1 clears Monday and
  // ticks Friday. The second round starts from what the first one stored, so a loss in the first
  // would show in both.
  for (int round = 0; round < 2; ++round) {
    credtest::reply r = call(cgi_reports_edit, "GET", {{"id", "810"}});
    // The first GET may answer with a redirect while the session takes up the report; a second one
    // then brings the form itself.
    if (!r.location().empty()) r = call(cgi_reports_edit, "GET", {{"id", "810"}});
    ASSERT_EQ(r.status(), "HTTP/1.1 200 ok") << r.raw;
    // Takes the fields from the rendered page instead of a list written here, so a field that the
    // form fails to carry is missing from the post just as it would be in a browser.
    cgi_fields post = kx_test::form_post(r.body(), "report");
    ASSERT_FALSE(post.empty()) << r.body();
    if (round == 1)  // what the boxes' scripts post when Monday is cleared and Friday ticked
      for (auto& [name, value] : post) {
        // Only fields already in the form are changed. Should the form stop carrying a day,
        // nothing is altered for it and the comparison below fails.
        if (name == "object/weekly/monday") value = "false";
        if (name == "object/weekly/friday") value = "true";
      }
    EXPECT_EQ(call(cgi_reports_edit, "POST", {{"id", "810"}, {"save", "true"}}, post).location(), see + "list&");
    EXPECT_EQ(stored(), round == 0 ? "true false true false false false false a@example.test"
                                   : "false false true false true false false a@example.test")
        << round;
    const xml_ptr f = file(810);
    const xml_obj* sendmail = xml_find_path(f.get(), "nv/sendmail", nullptr, nullptr, false);
    ASSERT_NE(sendmail, nullptr);
    // The line compared above holds only the first recipient, so the whole list is read here.
    // Empty text between the entries is skipped.
    std::vector<std::string> to;
    for (const xml_item* it = sendmail->first; it; it = it->next)
      if (!it->is_element() && it->text[0]) to.push_back(it->text);
    EXPECT_EQ(to, (std::vector<std::string>{"a@example.test", "b@example.test"})) << round;
  }
}

// Posts as ops, who may not use bob's credential: the stored 2001 stays and is not set to 0 as it
// would be for a new report. The posted tag is ignored and the stored one survives the save.
TEST_F(ReportPublishers, AnEditedReportKeepsItsTagsAndItsCredential) {
  const std::string q = std::to_string(report_id);
  call(cgi_reports_edit, "POST", {{"id", q}},
       {{"object/tags/t", "posted"}, {"object/nv/ui/name", "Renamed"}, {"object/credid", std::to_string(bob_cred)}},
       ops);
  EXPECT_EQ(call(cgi_reports_edit, "POST", {{"id", q}, {"save", "true"}}, {}, ops).location(), see + "list&");
  xml_ptr f = file(report_id);
  ASSERT_TRUE(f);
  EXPECT_STREQ(xml_get_text(f.get(), "nv/ui/name", ""), "Renamed");
  EXPECT_EQ(items(f.get(), "tags"), (std::vector<std::string>{"kept"}));
  EXPECT_STREQ(xml_get_text(f.get(), "credid", ""), "2001") << "the stored credential stays";
  EXPECT_EQ(items(f.get(), "listing_m"), (std::vector<std::string>{"5"}));
  // "0" (none) is always allowed, and so is one's own credential.
  call(cgi_reports_edit, "POST", {{"id", q}, {"apply", "true"}}, {{"object/credid", "0"}});
  EXPECT_STREQ(xml_get_text(file(report_id).get(), "credid", ""), "0");
  call(cgi_reports_edit, "POST", {{"id", q}, {"apply", "true"}}, {{"object/credid", std::to_string(ada_cred)}});
  EXPECT_STREQ(xml_get_text(file(report_id).get(), "credid", ""), "2001");
  EXPECT_EQ(call(cgi_reports_edit, "GET", {{"id", "31337"}}).status(), "HTTP/1.1 404 Object not found");
}

TEST_F(ReportPublishers, FoldersOfSavedReports) {
  // A link inside the permitted folder that leads to the configuration. By its spelling the path
  // is fine, so only following the link shows where the files would go.
  fs::create_symlink(tmp_.path + "/config", tmp_.path + "/wwwroot/saved/link");
  // The folder rule by account: ops stands for an ordinary user, ada for an administrator. A user
  // stays below wwwroot\saved; an administrator may go elsewhere, but not into the program's own
  // config, keys, internal or state folders. An empty path and a drive letter are refused for
  // both.
  struct folder_case {
    const char* dir;
    // "savedx" shows that the comparison must end at a folder boundary, since a plain prefix test
    // would let a user in. The path with two steps up begins in the permitted folder but ends in
    // config, so it is judged after it is resolved.
    bool user_may, admin_may;
  } const cases[] = {
      {".\\wwwroot\\saved", true, true},           {".\\wwwroot\\saved\\sub\\deeper", true, true},
      {"wwwroot/saved/x", true, true},             {".\\wwwroot\\savedx", false, true},
      {".\\wwwroot\\saved\\..\\..\\config", false, false}, {".\\wwwroot\\saved\\link", false, false},
      {".\\wwwroot", false, true},                 {"/var/tmp/reports", false, true},
      {".\\config", false, false},                 {".\\config\\reports", false, false},
      {".\\keys", false, false},                   {".\\internal\\templates", false, false},
      {".\\state", false, false},                  {"C:\\reports", false, false},
      {"", false, false},
  };
  for (const folder_case& c : cases) {
    SCOPED_TRACE(c.dir);
    // The function returns the reason for a refusal, so an empty text means that the folder is
    // allowed.
    EXPECT_EQ(report_folder_refusal(c.dir, user(ops), tmp_.path).empty(), c.user_may);
    EXPECT_EQ(report_folder_refusal(c.dir, user(ada), tmp_.path).empty(), c.admin_may);
  }
  // A refused folder stays in the form with the notice; nothing is stored.
  const int64_t id = start_add("disk", ops);
  const std::string q = std::to_string(id);
  // The field and the save come in one request. The refused value stays in the session's copy,
  // which is why the next GET shows it again beside its notice.
  credtest::reply r = call(cgi_reports_add, "POST", {{"id", q}, {"save", "true"}}, {{"object/dir", ".\\keys"}}, ops);
  EXPECT_EQ(r.location(), see + "add&id=" + q + "&");
  EXPECT_FALSE(fs::exists(tmp_.path + "/config/reports/" + q + ".x"));
  r = call(cgi_reports_add, "GET", {{"id", q}}, {}, ops);
  EXPECT_NE(r.body().find("data-name=\"dir\">Reports can only be saved into .\\wwwroot\\saved"), std::string::npos)
      << r.body();
  EXPECT_NE(r.body().find("id=\"dir\" value=\".\\keys\""), std::string::npos);
  // An edit that names a refused folder keeps the stored one.
  r = call(cgi_reports_edit, "POST", {{"id", std::to_string(report_id)}, {"save", "true"}},
           {{"object/dir", ".\\config"}});
  EXPECT_EQ(r.location(), see + "edit&id=" + std::to_string(report_id) + "&");
  EXPECT_STREQ(xml_get_text(file(report_id).get(), "dir", ""), ".\\wwwroot\\saved");
}

// Another account's private template is no choice for a report, whatever id the form posts: the
// save keeps what was stored and says why, a publication starts nothing; the template it may see,
// and one the report already had, stay choices.
TEST_F(ReportPublishers, AnotherAccountsPrivateTemplateIsNoChoice) {
  // Template 701 is private and its access list holds the single entry 1001. The cases below rest
  // on ada being allowed to see it and ops not.
  config_ref t(config_create_object(T::report_template, 701));
  ASSERT_TRUE(t->attach_tree(xml_parse("<rt><id>701</id><typeid>3899977</typeid><nv><ui><name>Ada's</name></ui></nv>"
                                       "<acmode>private</acmode><acl><item>1001</item></acl><width>640</width></rt>"),
                             true));
  cfg_rtemplates().insert(t.get());
  const std::string report = std::to_string(report_id);
  // Takes each template through the three ways a report can come to use it: a new report, an edit
  // and a publication. "taken" is the one expectation for all three, and 702 shows that an unknown
  // template is treated like a hidden one.
  const struct {
    const char* what;
    int64_t as;
    const char* rtemplate;
    bool taken;
  } cases[] = {
      {"ops names Ada's private template", ops, "701", false},
      {"ops names a template that does not exist", ops, "702", false},
      {"ops names the template every account sees", ops, "700", true},
      {"Ada names her own", ada, "701", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Added.
    const int64_t id = start_add("disk", c.as);
    const std::string q = std::to_string(id);
    {
      // A refusal is logged once, as a refused page is, naming the account and the template.
      const std::vector<uint8_t> on(runtime_event_switch_count, 1);
      runtime_event_switches_publish(on.data(), on.size());
      // Puts the switches back when the block ends, also when an assertion leaves it early. It is
      // declared before the log tap, so the tap is removed first and the switches are reset after
      // it.
      struct switches_back {
        ~switches_back() { runtime_event_switches_reset(); }
      } back;
      kx_test::log_tap log(service_logger());
      call(cgi_reports_add, "POST", {{"id", q}, {"save", "true"}},
           {{"object/rtemplate", c.rtemplate}, {"object/nv/ui/name", "r"}, {"object/filename", "r.htm"}}, c.as);
      EXPECT_EQ(log.count("access attempt failed"), c.taken ? 0u : 1u) << log.text.str();
      if (!c.taken) {
        // The expected text has the account name ops written into it, so a further refused case
        // for another account would need that name changed as well.
        EXPECT_TRUE(log.has(std::string("area(recent) action(add) missing(The account ops may not use the report "
                                        "template ") + c.rtemplate + ": it is not one the account may see.)"))
            << log.text.str();
      }
    }
    EXPECT_EQ(fs::exists(tmp_.path + "/config/reports/" + q + ".x"), c.taken);
    if (!c.taken) {
      const credtest::reply page = call(cgi_reports_add, "GET", {{"id", q}}, {}, c.as);
      EXPECT_NE(page.body().find("data-name=\"rtemplate\">The template chosen is not one this account may use"),
                std::string::npos)
          << page.body();
      // Gives up the refused new report, so the session does not carry it into the edit that
      // follows.
      call(cgi_reports_add, "GET", {{"id", q}, {"cancel", "true"}}, {}, c.as);
    }
    // Edited, then published.
    call(cgi_reports_edit, "GET", {{"id", report}, {"cancel", "true"}}, {}, c.as);
    // From a refused choice the file keeps 700, which is what the last step of each round
    // restored.
    call(cgi_reports_edit, "POST", {{"id", report}, {"save", "true"}}, {{"object/rtemplate", c.rtemplate}}, c.as);
    EXPECT_STREQ(xml_get_text(file(report_id).get(), "rtemplate", ""), c.taken ? c.rtemplate : "700");
    call(cgi_reports_edit, "GET", {{"id", report}, {"cancel", "true"}}, {}, c.as);
    // The earlier requests are of no interest; the count below concerns this publication alone.
    jobs().clear();
    call(cgi_reports_edit, "POST", {{"id", report}, {"event", "new"}}, {{"object/rtemplate", c.rtemplate}}, c.as);
    EXPECT_EQ(jobs().size(), c.taken ? 1u : 0u);
    // Ends the event that a successful publication began, so the next case does not start with one
    // still in progress.
    session_.end_event();
    // Back to the template every account sees.
    call(cgi_reports_edit, "GET", {{"id", report}, {"cancel", "true"}});
    // Ada restores the template because the next case expects 700 in the file when a choice is
    // refused. The check after it is fatal: without that starting point the remaining cases would
    // mean nothing.
    call(cgi_reports_edit, "POST", {{"id", report}, {"save", "true"}}, {{"object/rtemplate", "700"}});
    ASSERT_STREQ(xml_get_text(file(report_id).get(), "rtemplate", ""), "700");
  }
  // A report that has another account's template already keeps it through an edit of its name.
  call(cgi_reports_edit, "GET", {{"id", report}, {"cancel", "true"}});
  // Ada stores her own template first. The save by ops then posts only a name, so the template is
  // not a new choice and must pass although ops could not have picked it.
  call(cgi_reports_edit, "POST", {{"id", report}, {"save", "true"}}, {{"object/rtemplate", "701"}});
  call(cgi_reports_edit, "GET", {{"id", report}, {"cancel", "true"}}, {}, ops);
  call(cgi_reports_edit, "POST", {{"id", report}, {"save", "true"}}, {{"object/nv/ui/name", "Renamed"}}, ops);
  EXPECT_STREQ(xml_get_text(file(report_id).get(), "nv/ui/name", ""), "Renamed");
  EXPECT_STREQ(xml_get_text(file(report_id).get(), "rtemplate", ""), "701");
}

// Templates of one name (the stock ones come as a device and a group report) are told apart in the
// template list by their descriptions.
TEST_F(ReportPublishers, TemplatesOfOneNameAreToldApartByTheirDescriptions) {
  // Two templates that differ only in their description, next to template 700, which has none and
  // is therefore listed by its name alone, without a dash.
  for (const auto& [id, comment] : {std::pair{702, "Device Report"}, std::pair{703, "Group Report"}}) {
    config_ref t(config_create_object(T::report_template, id));
    const std::string xml = "<rt><id>" + std::to_string(id) + "</id><typeid>3899977</typeid><nv><ui><name>CPU &amp; "
                            "load</name><comment>" + comment + "</comment></ui></nv><width>640</width></rt>";
    ASSERT_TRUE(t->attach_tree(xml_parse(xml.c_str()), true));
    cfg_rtemplates().insert(t.get());
  }
  const std::string form = call(cgi_reports_add, "GET", {{"id", std::to_string(start_add("disk", ops))}}).body();
  for (const char* choice : {"<option value=\"702\" >CPU &amp; load - Device Report</option>",
                             "<option value=\"703\" >CPU &amp; load - Group Report</option>",
                             "<option value=\"700\" >Day</option>"})
    EXPECT_NE(form.find(choice), std::string::npos) << choice << "\n" << form;
}

// A clone gets the trimmed name with " [cloned]" behind it, and a report without a name becomes
// "[cloned]" with no blank in front. The tags are copied for ada but not for ops.
TEST_F(ReportPublishers, CloneNamesTagsByRightsAndSkips) {
  add_report(801, "<subtype>email</subtype><tags><t>kept</t></tags>");
  struct clone_case {
    int64_t source, as;
    const char* name;
    bool tags;
  } const cases[] = {{report_id, ada, "Weekly [cloned]", true}, {801, ada, "[cloned]", true},
                     {report_id, ops, "Weekly [cloned]", false}};
  for (const clone_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clone's id is not told by the redirect, so it is found as the one id in the list that
    // was not there before.
    std::vector<int64_t> before;
    for (config_obj* r : cfg_reports().get_all()) before.push_back(r->id());
    credtest::reply r = call(cgi_reports_clone, "POST", {}, {{"\\id", std::to_string(c.source)}}, c.as);
    EXPECT_EQ(r.location(), see + "list&");
    int64_t made = 0;
    for (config_obj* rec : cfg_reports().get_all())
      if (std::find(before.begin(), before.end(), rec->id()) == before.end()) made = rec->id();
    ASSERT_NE(made, 0);
    xml_ptr f = file(made);
    ASSERT_TRUE(f);
    EXPECT_STREQ(xml_get_text(f.get(), "nv/ui/name", ""), c.name);
    EXPECT_EQ(items(f.get(), "tags"), c.tags ? std::vector<std::string>{"kept"} : std::vector<std::string>{});
    // The node is expected even when ops clones and no tag is copied, so the rights empty it but
    // do not remove it. The list helper could not show that difference.
    EXPECT_NE(xml_find_child(f.get(), "tags"), nullptr);
    if (c.source == report_id) {
      EXPECT_EQ(items(f.get(), "listing_m"), (std::vector<std::string>{"5"}));
      // The credential follows the account that clones: ada may use 2001 and keeps it, while the
      // clone made by ops gets 0.
      EXPECT_STREQ(xml_get_text(f.get(), "credid", ""), c.as == ada ? "2001" : "0");
    }
  }
  // The root report, unknown ids and ids that are no numbers clone nothing.
  const size_t count = cfg_reports().get_all().size();
  call(cgi_reports_clone, "POST", {}, {{"id", "900"}, {"id", "31337"}, {"id", "8x"}, {"id", " 800"}});
  EXPECT_EQ(cfg_reports().get_all().size(), count);
}

TEST_F(ReportPublishers, DeleteCancelsTheTaskAfterTheLock) {
  // Static so that the callback and the thread inside it can set the flag without capturing
  // anything.
  static bool lock_free_at_cancel = false;
  // Replaces the fake's cancel with one that first tests the store's lock. If the delete still
  // held the lock here, a planner that waits for a task needing the same lock could block for
  // good.
  config_task_planner_table().cancel = [](int64_t key) {
    // The lock is tried from another thread, because a try from the thread that may be holding it
    // would not answer the question. Joining makes sure the flag is set before the cancel goes on.
    std::thread([] {
      // A wait of 0 answers at once: true if the lock was free, false if someone held it. A lock
      // that was gained is given back straight away, or the delete could not go on.
      lock_free_at_cancel = swmrg_wait_to_write(config_lock(), 0);
      if (lock_free_at_cancel) swmrg_done_writing(config_lock());
    }).join();
    // Recorded by hand because the fake's own cancel was replaced; without this cancels() would
    // find nothing.
    task_planner_fake::calls().push_back({"cancel", "", nullptr, nullptr, nullptr, 0, 0, false, key});
    return true;
  };
  credtest::reply r =
      call(cgi_reports_del, "POST", {}, {{"id", "900"}, {"id", std::to_string(mon5)}, {"/id", "800"}, {"id", "-1"}});
  // Four ids were posted and one takes effect: 900 is the root report, 5 is a monitor and -1 names
  // nothing. Only 800 is deleted, although its field is written "/id".
  EXPECT_EQ(r.location(), see + "list&");
  EXPECT_FALSE(cfg_reports().contains(report_id));
  EXPECT_FALSE(fs::exists(tmp_.path + "/config/reports/800.x"));
  EXPECT_TRUE(cfg_reports().contains(root_id));
  EXPECT_EQ(cancels(), (std::vector<int64_t>{report_id}));
  EXPECT_TRUE(lock_free_at_cancel);
}

TEST_F(ReportPublishers, ListKeepsItsSettings) {
  // The sort order comes from the address and the page size from the body; both are kept in the
  // session, so the plain GET that follows needs to repeat neither.
  EXPECT_EQ(call(cgi_reports_list, "POST", {{"sort", "-nv/ui/name"}}, {{"pagesize", "7"}}).location(), see + "list&");
  EXPECT_STREQ(xml_get_text(session_.tree(), "ui/lists/reports/sort", ""), "-nv/ui/name");
  EXPECT_STREQ(xml_get_text(session_.tree(), "ui/lists/reports/pagesize", ""), "7");
  credtest::reply r = call(cgi_reports_list, "GET", {});
  EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
  EXPECT_NE(r.body().find("<tr data-id=\"800\">"), std::string::npos) << r.body();
  // The delivery is said in words, the stored kind kept for scripts.
  EXPECT_NE(r.body().find("<td class=\"kind\" data-kind=\"disk\">Saved into a folder"), std::string::npos) << r.body();
  // Looks for the bare word as the text of a cell. The attribute checked just above holds the word
  // in quotes, so it does not match.
  EXPECT_EQ(r.body().find(">disk<"), std::string::npos) << r.body();
  EXPECT_EQ(call(cgi_reports_list, "GET", {{"cancel", "true"}}).location(),
            "http://h.example/cfg/cgi?sid=77&area=self&action=config&");
}

// ---- Publish now ------------------------------------------------------------------------------

TEST_F(ReportPublishers, PublishADiskReportQueuesItsJob) {
  publish({{"object/credid", "0"}});
  const auto planned = task_planner_fake::schedules();
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].name, "diskpublishnow");
  // Key 0, interval 0 and the present time make a task that runs once, right away, and does not
  // take the place of the delivery planned under the report's id.
  EXPECT_EQ(planned[0].key, 0);
  EXPECT_EQ(planned[0].interval, 0u);
  EXPECT_EQ(planned[0].due, task_planner_fake::clock());
  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_FALSE(jobs()[0].email);
  // The posted credential 0 is used although the report has 2001 stored, so the job follows the
  // edited copy and nothing has to be saved first.
  EXPECT_EQ(jobs()[0].settings, "<filename>800.htm</filename><dir>.\\wwwroot\\saved</dir><credid>0</credid>");
  EXPECT_EQ(jobs()[0].report,
            "<id>700</id><typeid>3899977</typeid><width>640</width><cells><cell><subid>1</subid><type>header</type>"
            "</cell></cells>");
  EXPECT_EQ(jobs()[0].event_id, session_.get_event_id());
  EXPECT_EQ(session_.get_event_sponsor(), report_id);
  EXPECT_TRUE(session_.event_desc_is("publishnow"));
  // A user who may not use the credential publishes under the stored one.
  call(cgi_reports_edit, "GET", {{"id", "800"}, {"cancel", "true"}});
  jobs().clear();
  credtest::reply r =
      call(cgi_reports_edit, "POST", {{"id", "800"}, {"event", "new"}}, {{"object/credid", std::to_string(bob_cred)}}, ops);
  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_NE(jobs()[0].settings.find("<credid>2001</credid>"), std::string::npos) << jobs()[0].settings;
}

TEST_F(ReportPublishers, PublishAMailedReportAsOfYesterday) {
  // The flag is written in capitals to show that its case does not matter. The image type sits
  // among the mail settings here, but has to reach the job inside the template.
  add_report(802, "<subtype>email</subtype><rtemplate>700</rtemplate><nv><emailfrom>a@b.example</emailfrom><subject>"
                  "S &amp; T</subject><imgtype>png</imgtype><sendmail><emailto>x@y.example</emailto><emailto>z@y.example"
                  "</emailto></sendmail></nv><asyesterday>TRUE</asyesterday>");
  // The reference time is the last second of yesterday in the report's zone. For the first case
  // noon UTC is 08:00 in New York, midnight there is 1741579200, and the job must say 1741579199.
  // With the winter offset it would come out an hour later.
  struct zone_case {
    const char* tz;     // the report's zone id
    const char* zone;   // the same zone in the zone database; empty: the machine's
    uint32_t now;
  } const cases[] = {
      {"3244167116", "America/New_York", 1741608000},  // 2025-03-10, daylight time since yesterday
      {"3244167116", "America/New_York", 1736942400},  // 2025-01-15, standard time
      {"1300824711", "Europe/London", 1743422400},     // 2025-03-31, summer time since yesterday
      {"12345", "", 1741608000},                       // an unknown zone: the machine's
  };
  for (const zone_case& z : cases) {
    SCOPED_TRACE(z.tz);
    task_planner_fake::clock() = z.now;
    jobs().clear();
    call(cgi_reports_edit, "POST", {{"id", "802"}, {"event", "new"}}, {{"object/tz", z.tz}});
    ASSERT_EQ(jobs().size(), 1u);
    // None makes the Python program use the machine's own zone, which is what an unknown zone id
    // has to fall back to.
    const std::string zone = *z.zone ? "ZoneInfo(\"" + std::string(z.zone) + "\")" : "None";
    // An independent calculation: take local time, set it to midnight, convert back and subtract
    // one second. The three named cases lie after their zone's clock change or far from it, so
    // midnight and noon share one offset.
    const std::string want = python(
        "from datetime import datetime, timezone; from zoneinfo import ZoneInfo; z = " + zone +
        "; t = datetime.fromtimestamp(" + std::to_string(z.now) + ", timezone.utc); l = t.astimezone(z) if z else "
        "t.astimezone(); m = l.replace(hour=0, minute=0, second=0, microsecond=0); print(int(m.timestamp()) - 1)");
    EXPECT_EQ(jobs()[0].settings, "<sendmail><emailto>x@y.example</emailto><emailto>z@y.example</emailto></sendmail>"
                                  "<emailfrom>a@b.example</emailfrom><subject>S &amp; T</subject><utc>" + want +
                                  "</utc>");
    // The template's parts come first and the report's image type is appended behind them.
    EXPECT_EQ(jobs()[0].report,
              "<id>700</id><typeid>3899977</typeid><width>640</width><cells><cell><subid>1</subid><type>header</type>"
              "</cell></cells><imgtype>png</imgtype>");
    EXPECT_EQ(task_planner_fake::schedules().back().name, "emailpublishnow");
    // Drops the posted zone, so the next case starts again from the stored report.
    call(cgi_reports_edit, "GET", {{"id", "802"}, {"cancel", "true"}});
  }
}

// A built-in template has the placeholder member 0, which is replaced by what the report lists.
// Groups and devices become members, monitors go into a list of their own.
TEST_F(ReportPublishers, ABuiltInTemplateCoversWhatTheReportLists) {
  config_ref g(config_create_object(T::group, 3));
  ASSERT_TRUE(g->attach_tree(xml_parse("<g><id>3</id><typeid>3899997</typeid></g>"), true));
  cfg_containers().insert(g.get());
  // The built-in templates' one data source stands for "0", the object they are shown for.
  const char* const source = "<datasources><ds><subid>5</subid><type>many</type><members><item>0</item></members>"
                             "</ds></datasources>";
  for (const auto& [id, kind, handle] : {std::tuple{701, "Group", "monitor-availability"},
                                         std::tuple{702, "System", "status"}}) {
    config_ref t(config_create_object(T::default_report, id));
    const std::string tree = "<rt><id>" + std::to_string(id) + "</id><typeid>3899959</typeid><systype>" + kind +
                             "</systype><syshandle>" + handle + "</syshandle>" + source + "</rt>";
    ASSERT_TRUE(t->attach_tree(xml_parse(tree.c_str()), true)) << tree;
    cfg_rtemplates().insert(t.get());
  }
  // In the second case device 2 is listed twice, once among the monitors, yet appears once and as
  // a member; monitor 5 is listed twice and appears once. In the third, 404 names nothing and 5 is
  // a monitor among groups, so neither counts. The system report ignores the listing altogether.
  struct listing_case {
    const char* what;
    int64_t tpl;
    const char* listing;  // of the report
    const char* sources;  // of the template the job renders
  } const cases[] = {
      {"a group", 701, "<listing_g><u>3</u></listing_g>",
       "<datasources><ds><subid>5</subid><type>many</type><members><item>3</item></members></ds></datasources>"},
      {"groups, a device and monitors, each once", 701,
       "<listing_g><u>3</u><u>2</u></listing_g><listing_m><u>5</u><u>2</u><u>7</u><u>5</u></listing_m>",
       "<datasources><ds><subid>5</subid><type>many</type><members><item>3</item><item>2</item></members><monitors>"
       "<item>5</item><item>7</item></monitors></ds></datasources>"},
      {"ids that name nothing, a monitor among the groups", 701, "<listing_g><u>404</u><u>5</u></listing_g>", source},
      {"an empty listing", 701, "", source},
      {"the system report", 702, "<listing_g><u>3</u></listing_g>", source},
  };
  // Each combination gets a report of its own, 810 to 819, so no edit copy or event of an earlier
  // one plays a part.
  int64_t next = 810;
  for (const listing_case& c : cases) {
    for (const char* mode : {"disk", "email"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + mode);
      const int64_t id = next++;
      // Carries the settings of both kinds of delivery, so the same text serves either mode and
      // neither is refused for a missing field.
      add_report(id, std::string("<subtype>") + mode + "</subtype><rtemplate>" + std::to_string(c.tpl) +
                         "</rtemplate><dir>.\\wwwroot\\saved</dir><filename>r.htm</filename><nv><emailfrom>a@b.example"
                         "</emailfrom><sendmail><emailto>x@y.example</emailto></sendmail></nv>" + c.listing);
      jobs().clear();
      call(cgi_reports_edit, "POST", {{"id", std::to_string(id)}, {"event", "new"}}, {{"object/credid", "0"}});
      ASSERT_EQ(jobs().size(), 1u);
      EXPECT_NE(jobs()[0].report.find(c.sources), std::string::npos) << jobs()[0].report;
      call(cgi_reports_edit, "GET", {{"id", std::to_string(id)}, {"cancel", "true"}});
    }
  }
}

// Each case lacks one thing that a job needs. The publication must then do nothing at all: no
// task, no job, and no new event in place of the old one.
TEST_F(ReportPublishers, WhatStartsNothing) {
  add_report(803, "<subtype>email</subtype><rtemplate>700</rtemplate>");
  struct none_case {
    int64_t id;
    cgi_fields body;
  } const cases[] = {
      {803, {}},                                                     // no sender
      {803, {{"object/nv/emailfrom", "a@b.example"}, {"object/rtemplate", "701"}}},  // no such template
      {report_id, {{"object/dir", ""}}},                              // no folder
      {report_id, {{"object/filename", ""}}},                         // no file name
      {report_id, {{"object/rtemplate", "x"}}},
  };
  for (const none_case& c : cases) {
    SCOPED_TRACE(c.id);
    // An event of the same report that was there stays.
    const int64_t before = session_.begin_event(c.id, "publishnow");
    task_planner_fake::reset_calls();
    call(cgi_reports_edit, "POST", {{"id", std::to_string(c.id)}, {"event", "new"}}, c.body);
    EXPECT_TRUE(task_planner_fake::schedules().empty());
    // The list is not cleared inside the loop, since no case may add to it; a job from an earlier
    // case would show here too.
    EXPECT_TRUE(jobs().empty());
    EXPECT_EQ(session_.get_event_id(), before);
    // Takes back the posted fields, because the folder report is used by three cases and would
    // otherwise carry an empty folder into the next.
    call(cgi_reports_edit, "GET", {{"id", std::to_string(c.id)}, {"cancel", "true"}});
  }
  // Another kind of report ends the event.
  add_report(804, "<subtype>legacy</subtype><rtemplate>700</rtemplate>");
  session_.begin_event(804, "publishnow");
  call(cgi_reports_edit, "POST", {{"id", "804"}, {"event", "new"}});
  // 3 is the status of an ended event, the same that cancelling gives. Here it is the event begun
  // two lines above that was ended, not kept as in the cases before.
  EXPECT_EQ(session_.event_status(), 3);
  EXPECT_TRUE(jobs().empty());
}

// Follows one report through the states the page can show. The test plays the part of the job by
// handing in the results itself, under the id of the event they belong to.
TEST_F(ReportPublishers, ThePageFollowsTheEvent) {
  publish();
  const int64_t first = session_.get_event_id();
  EXPECT_NE(edit_page().find("<span id=\"eventstatus\" data-status=\"inprogress\">in progress</span>"), std::string::npos) << edit_page();
  // A second publish ends the first: its late results leave no trace.
  publish();
  const int64_t second = session_.get_event_id();
  EXPECT_NE(first, second);
  xml_ptr late(xml_parse("<r><errorcode>301</errorcode></r>"));
  // Results are accepted only for the event now running. The first one's come too late and are
  // refused, so they cannot mark the second publication as failed.
  EXPECT_FALSE(session_.set_event_results(first, std::move(late)));
  // The texts hold angle brackets to show that the page escapes them again: they are parsed into
  // plain characters here and must come out as entities below.
  xml_ptr failed(xml_parse("<r><errorcode>301</errorcode><errortext>There were &lt;errors&gt;</errortext>"
                            "<reason>r.htm cannot be written: No space &lt;left&gt;</reason></r>"));
  EXPECT_TRUE(session_.set_event_results(second, std::move(failed)));
  std::string page = edit_page();
  EXPECT_NE(page.find("<span id=\"eventstatus\" data-status=\"rejected\">rejected</span> <span id=\"errortext\">There were &lt;errors&gt;</span>"
                      " <span id=\"reason\">r.htm cannot be written: No space &lt;left&gt;</span>"),
            std::string::npos)
      << page;
  publish();
  // An answer without an error code counts as success. The new publication has already replaced
  // the rejected event, so its message is gone as well.
  EXPECT_TRUE(session_.set_event_results(session_.get_event_id(), xml_ptr(xml_parse("<r/>"))));
  EXPECT_NE(edit_page().find("<span id=\"eventstatus\" data-status=\"completed\">completed</span>"), std::string::npos);
  // "event=cancel" ends it; the page then shows no status.
  call(cgi_reports_edit, "GET", {{"id", "800"}, {"event", "cancel"}});
  EXPECT_EQ(session_.event_status(), 3);
  EXPECT_EQ(edit_page().find("id=\"eventstatus\""), std::string::npos);
  // Opening another report ends an event of this one.
  add_report(805, "<subtype>disk</subtype>");
  // The cancelled event is over, so a fresh one is needed to show that opening report 805 is what
  // ends it.
  publish();
  call(cgi_reports_edit, "GET", {{"id", "805"}});
  EXPECT_EQ(session_.event_status(), 3);
}

// Two ways for the queueing to fail: the planner refuses the task, or there are no hooks to make a
// job. In both the event is begun and then ends as rejected, so the page tells the user instead of
// staying in progress.
TEST_F(ReportPublishers, AJobThatCannotBeQueuedEndsRejected) {
  struct queue_case {
    bool refuse, hooks;
  } const cases[] = {{true, true}, {false, false}};
  for (const queue_case& c : cases) {
    SCOPED_TRACE(c.refuse);
    task_planner_fake::refuse() = c.refuse;
    // The hooks are not put back, so this case has to come last; TearDown clears them anyway.
    if (!c.hooks) report_publish_hooks() = {};
    jobs().clear();
    publish();
    // 1 is the status that the page shows as rejected.
    EXPECT_EQ(session_.event_status(), 1);
    EXPECT_STREQ(xml_get_text(session_.tree(), "event/results/errortext", ""), report_disk_failed_text);
    EXPECT_NE(edit_page().find("<span id=\"eventstatus\" data-status=\"rejected\">rejected</span>"), std::string::npos);
  }
}

}  // namespace
