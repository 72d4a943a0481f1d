// The monitor edit page, its settings scans and their commits, the type choice and the monitor list
// fragment, driven through their handlers over a small store whose record files go to a temporary
// folder.
#include "web/pages/monitors/monitor_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/edit_journal.h"
#include "config/list_select.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/smartgroup_obj.h"
#include "config/status_version.h"
#include "config/viewstate_obj.h"
#include "tests/harness/program_installation.h"
#include "tests/web/page_session_fixture.h"
#include "tests/web/rejected_reason.h"
#include "tests/web/script_runner.h"
#include "tests/web/smartgroup_members.h"
#include "tests/web/web_test_support.h"
#include "web/pages/monitors/monitor_choice.h"
#include "web/pages/monitors/monitor_forms.h"
#include "web/pages/monitors/monitor_scans.h"
#include "web/pages/page_job.h"
#include "web/soap/soap_appliers.h"
#include "tests/web/page_look.h"
#include "tests/web/page_text.h"

namespace {

// Starting point for the suspension sums: a duration of 3600 gives a resetat of 1700003600. It
// stays fixed through every test here, so those results are exact. Being atomic, it can also be
// read from a job's thread without a data race.
std::atomic<uint32_t> fake_now{1700000000};
// A plain function without captures, so it can be handed to set_clock as a pointer; TearDown
// passes null to take it out again.
uint32_t test_clock() { return fake_now.load(); }

// Start of every full redirect address. The tests compare whole addresses, so a missing trailing
// "&" or an extra parameter fails them.
const std::string loc = "http://h/cfg/cgi?sid=77&area=";

// Each test registers monitors with kind(), sends requests through edit() or call(), and then
// looks in three places that can differ: the session's unsaved copy through vs(), the live record
// through the pointer kind() returned, and the record file through stored(). The session is the
// same for all requests of a test, so a request sees the copy, event, crumbs and list settings
// that earlier ones left; the order of requests matters.
class MonitorEdit : public kx_test::page_session_fixture {
 protected:
  // A fatal failure inside open_pages() returns from that function alone. The macro makes SetUp
  // stop as well, so no test body runs on a half-opened store.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pages());
    kx6_monitor_obj::set_clock(test_clock);
  }
  void TearDown() override {
    // A scan job may still be working on the session and the store, so the jobs have to finish
    // before the clock is taken out and the base class closes what they use.
    ASSERT_TRUE(page_jobs_wait(60000));
    kx6_monitor_obj::set_clock(nullptr);
    page_session_fixture::TearDown();
  }

  // A record of the kind made by the factory, aimed at nothing, registered.
  kx6_monitor_obj* kind(uint32_t type, int64_t id, const std::string& nv, const std::string& rest = "") {
    // This reference holds the record until the collection has it. The raw pointer returned at the
    // end is usable because the record stays registered in cfg_monitors().
    config_ref r(config_create_object(type, id));
    auto* m = dynamic_cast<kx6_monitor_obj*>(r.get());
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and null is returned; callers that need the record assert on the pointer.
    EXPECT_NE(m, nullptr) << type;
    if (!m) return nullptr;
    // The nv and rest arguments go in as raw XML, so they must be well formed and already escaped.
    // nv lands inside the nv element after the name, rest beside it, as the tags of monitor 901
    // do. The name is "m" and the id, for instance "m901", which later checks use to recognise an
    // unchanged record.
    const std::string text = "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                             "</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn><down>60</down>"
                             "<lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts>"
                             "<maxtest>10</maxtest><nv><ui><name>m" + std::to_string(id) + "</name></ui>" + nv +
                             "</nv>" + rest + "</monitor>";
    // The tree is attached in memory and no record file is written. That is why stored() answers
    // "<no file>" until a save has gone through, and why several tests take that answer as proof
    // that nothing was saved.
    EXPECT_TRUE(m->attach_tree(xml_parse(text.c_str()), true)) << type;
    cfg_monitors().insert(m);
    return m;
  }

  using reply = webtest::page_reply;
  // Runs any page handler that has this signature against the shared session. Without a user the
  // request is made as the administrator, so tests of rights have to name theirs.
  reply call(bool (*handler)(wsTcp&, xml_obj*, bool, const cgi_fields&, const cgi_fields&, kx6_viewstate_obj*,
                             kx6_user_obj*),
             bool post, const cgi_fields& q, const cgi_fields& b = {}, kx6_user_obj* who = nullptr) {
    return webtest::call_page(handler, post ? "post" : "get", 5000, true, q, b, s, who ? who : admin);
  }
  reply edit(bool post, const cgi_fields& q, const cgi_fields& b = {}, kx6_user_obj* who = nullptr) {
    return call(cgi_monitors_edit, post, q, b, who);
  }
  std::string vs(const char* path) { return xml_get_text(s->tree(), path, "<none>"); }
  // Reads the setting back from the record file and not from memory, so it proves what was
  // written. The three fallback texts tell apart a monitor that is not registered, one without a
  // readable file, and a file without the path.
  std::string stored(int64_t id, const char* path) {
    int64_t rid = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    const config_ref m = cfg_monitors().find(id);
    if (!m) return "<no record>";
    xml_ptr t = config_read_object_file(config_record_path(m->type_id(), id), &rid, &type, &error);
    return t ? xml_get_text(t.get(), path, "<none>") : "<no file>";
  }
};

}  // namespace

// Follows one copy through its life: the first GET takes it from the record, a post changes the
// copy, and a save moves it into the record and its file and drops it from the session.
TEST_F(MonitorEdit, CopyPostAndSaveCycle) {
  kx6_monitor_obj* m = kind(16, 901, "<addr>127.0.0.1</addr>", "<tags><tag><name>a</name><value>1</value></tag></tags>");
  ASSERT_NE(m, nullptr);
  reply r = edit(false, {{"id", "901"}});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("name=\"object/nv/addr\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("value=\"127.0.0.1\""), std::string::npos);
  EXPECT_EQ(vs("object/id"), "901");

  // Opens an event sponsored by this monitor, so the post below has an event to write to and an
  // event id to try to overwrite.
  s->begin_event(901, "a scan of this monitor");
  // Mixes fields a post may set with ones it may not. The name and event/results/x get through;
  // the posted 5, 7 and 9 for the object's id, its type and the event's id are dropped without
  // failing the request.
  r = edit(true, {{"id", "901"}},
           {{"object/nv/ui/name", "renamed"}, {"object/id", "5"}, {"object/typeid", "7"}, {"event/results/x", "1"},
            {"event/id", "9"}});
  // The answer to a post is a redirect to the page, so reloading the browser repeats a GET and not
  // the post. Status and address are joined to check both at once.
  EXPECT_EQ(r.status + " " + r.location, "HTTP/1.1 303 Data elsewhere " + loc + "monitors&action=edit&id=901&");
  EXPECT_EQ(vs("object/nv/ui/name"), "renamed");
  EXPECT_EQ(vs("object/id"), "901");
  EXPECT_EQ(vs("object/typeid"), "16");
  EXPECT_EQ(vs("event/results/x"), "1");
  EXPECT_NE(vs("event/id"), "9");
  EXPECT_STREQ(xml_get_text(m->tree(), "nv/ui/name", ""), "m901") << "the record waits for the save";
  // A second GET shows the unsaved copy.
  r = edit(false, {{"id", "901"}});
  EXPECT_NE(r.body.find("value=\"renamed\""), std::string::npos);

  // Tags changed meanwhile by another page survive the save.
  xml_obj* tag = xml_find_path(m->tree(), "tags/tag", nullptr, nullptr, false);
  // The next line writes through this pointer, so the test has to stop here if the tag is missing.
  ASSERT_NE(tag, nullptr);
  xml_set_value(tag, "value", "2");
  // The three places now hold different values: the tag started as 1, the record has 2 and the
  // session's copy says "stale". The 2 found after the save can therefore have come from the
  // record alone.
  xml_set_value_at_path(s->tree(), "object/tags/tag/value", "stale");
  // Monitor 901 names no parent, so leaving its page leads to the device manager. The crumb adds
  // the anchor: 33 becomes "#tab_listview_sel_33".
  xml_set_value_at_path(s->tree(), "ui2/crumbs/device", "33");
  r = edit(true, {{"id", "901"}, {"save", "true"}}, {{"object/nv/ui/name", "saved"}});
  EXPECT_EQ(r.location, loc + "devices&action=manage&#tab_listview_sel_33");
  EXPECT_STREQ(xml_get_text(m->tree(), "nv/ui/name", ""), "saved");
  EXPECT_STREQ(xml_get_text(m->tree(), "tags/tag/value", ""), "2");
  EXPECT_EQ(stored(901, "nv/ui/name"), "saved");
  EXPECT_EQ(stored(901, "tags/tag/value"), "2");
  // With the copy gone, the next GET starts from the saved record and not from old edits.
  EXPECT_EQ(vs("object/id"), "<none>");

  // Apply stays on the edit page, and clone given along with it leads to the clone page instead.
  // The cancel after them still finds device 33, so the crumb outlives the save that dropped the
  // copy.
  r = edit(false, {{"id", "901"}, {"apply", "true"}});
  EXPECT_EQ(r.location, loc + "monitors&action=edit&id=901&");
  r = edit(false, {{"id", "901"}, {"apply", "true"}, {"clone", "true"}});
  EXPECT_EQ(r.location, loc + "monitors&action=clone&id=901&");
  r = edit(false, {{"id", "901"}, {"cancel", "true"}});
  EXPECT_EQ(r.location, loc + "devices&action=manage&#tab_listview_sel_33");
}

// A SOAP edit made while the page is open is not undone by the page's save: the save is refused, the
// page says why and shows the new settings, and a save from them is taken.
TEST_F(MonitorEdit, ASaveFromACopyOlderThanTheMonitorIsRefusedWithANotice) {
  kx6_monitor_obj* m = kind(16, 906, "<addr>127.0.0.1</addr>");
  ASSERT_NE(m, nullptr);
  // This GET has to come before the SOAP edit: it gives the session a copy that the edit then
  // makes out of date.
  ASSERT_EQ(edit(false, {{"id", "906"}}).status, "HTTP/1.1 200 ok");
  // The edit is made on a clone that carries the monitor's id and its other settings, so the
  // record itself changes in soap_edit_monitor and nowhere before it.
  xml_ptr def(xml_clone(m->tree()));
  xml_set_value_at_path(def.get(), "nv/ui/name", "by soap");
  ASSERT_TRUE(soap_edit_monitor(def.get(), admin));
  // The refusal leads back to the edit page and not to a rejection address, and both record and
  // file keep the name "by soap".
  reply r = edit(true, {{"id", "906"}, {"save", "true"}}, {{"object/nv/ui/name", "by page"}});
  EXPECT_EQ(r.location, loc + "monitors&action=edit&id=906&");
  EXPECT_STREQ(xml_get_text(m->tree(), "nv/ui/name", ""), "by soap");
  EXPECT_EQ(stored(906, "nv/ui/name"), "by soap");
  // This GET shows the notice and also renews the session's copy from the record. Without it the
  // second save below would start from the same old copy as the first.
  r = edit(false, {{"id", "906"}});
  EXPECT_NE(r.body.find("Not saved: the monitor was changed elsewhere (on another page or through the SOAP API)"),
            std::string::npos) << r.body;
  EXPECT_NE(r.body.find("value=\"by soap\""), std::string::npos);
  // The same post as before, now from a copy taken after the SOAP edit, so it is accepted. The
  // name has gone from "m906" to "by soap" to "by page".
  r = edit(true, {{"id", "906"}, {"save", "true"}}, {{"object/nv/ui/name", "by page"}});
  EXPECT_STREQ(xml_get_text(m->tree(), "nv/ui/name", ""), "by page");
  EXPECT_EQ(stored(906, "nv/ui/name"), "by page");
}

// The settings every monitor shares that a new user would not understand carry a line saying
// what they mean, beside the field.
TEST_F(MonitorEdit, TheSharedSettingsSayWhatTheyMean) {
  ASSERT_NE(kind(16, 901, "<addr>127.0.0.1</addr>"), nullptr);
  const reply r = edit(false, {{"id", "901"}});
  // The hints are compared as one text, each ended by a line break, in the order they stand on the
  // page. Adding, rewording or moving a hint on the ping form means changing this text too.
  EXPECT_EQ(webtest::texts_of(r.body, "field-hint"),
            "Time between two tests while the monitor passes.\nEach test's result is kept for the reports.\n"
            "Lost: it still fails after it sent all its alerts.\nThe time each test is given to finish.\n"
            "Failed tests counted for each step of its alerts.\nAlerts sent before the monitor is reported lost.\n"
            "The account its recovery actions run as.\n")
      << r.body;
  const nlohmann::json seen = webtest::page_look({{"monitor-form", r.body, "", {".field-hint"}}});
  // A null result skips the check of the layout and the test still passes; the wording above is
  // checked either way.
  if (!seen.is_null()) {
    EXPECT_TRUE(webtest::within_screen(seen, "monitor-form", ".field-hint")) << seen.dump();
  }
}

TEST_F(MonitorEdit, FailureAnswers) {
  // One monitor for each kind of answer: an ordinary ping, an external process that needs a
  // further right, and a type that has no form page.
  kind(16, 902, "<addr>x</addr>");
  kind(202, 903, "<file>/bin/true</file>");
  kind(100, 904, "");
  EXPECT_EQ(edit(false, {{"id", "12345"}}).status, "HTTP/1.1 404 Object not found");
  EXPECT_EQ(vs("object/id"), "<none>");
  // Full rights on monitors are not enough for type 202. The administrator opens the same monitor
  // two requests further down, which shows that the refusal comes from the user and not from the
  // record.
  kx6_user_obj* plain = user(6, "<monitors>255</monitors>");
  EXPECT_EQ(edit(false, {{"id", "903"}}, {}, plain).status, "HTTP/1.1 403 Access Forbidden");
  // The refusal comes before a copy is taken, so the settings of the external process do not reach
  // the user's session.
  EXPECT_EQ(vs("object/id"), "<none>");
  EXPECT_EQ(edit(false, {{"id", "903"}}).status, "HTTP/1.1 200 ok");
  reply r = edit(false, {{"id", "904"}});
  EXPECT_EQ(webtest::rejected_reason(r.location), "Monitors of this type have no form in the web interface");
  EXPECT_EQ(vs("object/id"), "904") << "a type without a page keeps the copy";
  // A refused tree: the copy is gone, record and file unchanged.
  edit(false, {{"id", "902"}});
  // A post cannot change the type, so the test writes it straight into the session's copy. The
  // save then brings a tree of type 17 for a record of type 16, which is refused.
  xml_set_value_at_path(s->tree(), "object/typeid", "17");
  r = edit(false, {{"id", "902"}, {"save", "true"}});
  EXPECT_EQ(webtest::rejected_reason(r.location),
            "The settings given for the monitor were refused (one is missing or not a valid value), so the change was "
            "not saved");
  EXPECT_EQ(vs("object/id"), "<none>");
  // kind() wrote no file, so a file found here could only have come from the refused save.
  EXPECT_EQ(stored(902, "nv/ui/name"), "<no file>");
}

TEST_F(MonitorEdit, DurationSuspendsWithoutWritingTheFile) {
  kx6_monitor_obj* m = kind(16, 905, "<addr>x</addr>");
  // Durations count from the fixed clock: 1700000000 + 3600 = 1700003600. Results too large for 32
  // bits stop at 0xFFFFFFFE, which is 4294967294. The last row's duration fits 32 bits, but its
  // sum of 4295000000 does not and would wrap to 32704, a time long past. Zero and an empty text
  // both resume the monitor.
  struct {
    const char* text;
    uint32_t state;
    uint32_t resetat;
  } cases[] = {
      {"3600", MONITOR_SUSPENDED, 1700003600},
      {"0", MONITOR_UNINITIALIZED, 0},
      {"99999999999999999999999999", MONITOR_SUSPENDED, 0xFFFFFFFEu},
      {"", MONITOR_UNINITIALIZED, 0},
      {"2595000000", MONITOR_SUSPENDED, 0xFFFFFFFEu},
  };
  for (const auto& c : cases) {
    // Puts the state back before each case, so that none passes on the result of the one before.
    m->state = MONITOR_UP;
    reply r = edit(true, {{"id", "905"}}, {{"duration", c.text}});
    EXPECT_EQ(r.location, loc + "monitors&action=edit&id=905&") << c.text;
    EXPECT_EQ(m->state.load(), c.state) << c.text;
    // The time is compared for suspended monitors alone; the 0 in the other rows is a filler.
    if (c.state == MONITOR_SUSPENDED) {
      EXPECT_EQ(m->resetat.load(), c.resetat) << c.text;
    }
  }
  // A number followed by other characters is not read as its leading digits: "12a" leaves the
  // monitor up and does not suspend it for 12.
  m->state = MONITOR_UP;
  edit(true, {{"id", "905"}}, {{"duration", "12a"}});
  EXPECT_EQ(m->state.load(), MONITOR_UP);
  // All the suspensions above changed the live record without one of them writing its file.
  EXPECT_EQ(stored(905, "nv/ui/name"), "<no file>");

  // Without the attributes right (as the list's suspend command asks) the form offers no suspension
  // and a posted one is refused; with it both are there.
  kx6_user_obj* editor = user(7, "<monitors>31</monitors>");
  // 63 is 31 plus 32, so the two users differ in a single bit, and the different answers below
  // come from that right alone.
  kx6_user_obj* keeper = user(8, "<monitors>63</monitors>");
  EXPECT_EQ(edit(false, {{"id", "905"}}, {}, editor).body.find("id=\"suspendform\""), std::string::npos);
  const std::string form = edit(false, {{"id", "905"}}, {}, keeper).body;
  EXPECT_NE(form.find("id=\"suspendform\""), std::string::npos);
  // A suspension is not stored: the form promises no more than the service keeps.
  EXPECT_NE(form.find("a restart of the service resumes it too"), std::string::npos) << form;
  // Hiding the form is not relied on: the handler checks the right again when the duration
  // arrives. The monitor is still up from the "12a" case, so the next check shows that the refused
  // post changed nothing, and the keeper's identical post then suspends it.
  EXPECT_EQ(edit(true, {{"id", "905"}}, {{"duration", "3600"}}, editor).status, "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(m->state.load(), MONITOR_UP);
  EXPECT_EQ(edit(true, {{"id", "905"}}, {{"duration", "3600"}}, keeper).location, loc + "monitors&action=edit&id=905&");
  EXPECT_EQ(m->state.load(), MONITOR_SUSPENDED);
}

// Opening the page, posting its fields and leaving it change only the session's copy, so the texts
// kept under the store's version stay valid; a save and a suspension change the store.
TEST_F(MonitorEdit, OnlyAChangeOfTheStoreMovesItsVersion) {
  kind(16, 906, "<addr>x</addr>");
  // One request and whether it is expected to move the store's version. The rows run in order in
  // one session, so the later ones meet the state the earlier ones left.
  struct request {
    const char* name;
    bool post;
    cgi_fields query, body;
    bool moves;
  };
  const std::vector<request> requests = {
      {"the page", false, {{"id", "906"}}, {}, false},
      {"its fields posted", true, {{"id", "906"}}, {{"object/nv/ui/name", "renamed"}}, false},
      {"the page again", false, {{"id", "906"}}, {}, false},
      {"a monitor that is not there", false, {{"id", "999"}}, {}, false},
      {"left without saving", true, {{"id", "906"}, {"cancel", "true"}}, {}, false},
      {"the page once more", false, {{"id", "906"}}, {}, false},
      {"saved", true, {{"id", "906"}, {"save", "true"}}, {{"object/nv/ui/name", "renamed"}}, true},
      {"suspended", true, {{"id", "906"}}, {{"duration", "3600"}}, true},
  };
  for (const request& r : requests) {
    SCOPED_TRACE(r.name);
    // Read anew before each request, so a change is charged to the request that made it.
    const uint64_t before = config_status_version();
    const reply got = edit(r.post, r.query, r.body);
    // Shows that the handler did answer. Without this, a row expecting no change would also pass
    // for a request that did nothing at all.
    EXPECT_FALSE(got.status.empty());
    // The version is compared for being different and not for a step of one, so a save may move it
    // more than once.
    EXPECT_EQ(config_status_version() != before, r.moves);
  }
  EXPECT_EQ(stored(906, "nv/ui/name"), "renamed");
}

// The page's save is a write the edit journal names: a SmartGroup on "enabled" that keeps its
// matches over writes shows the monitor switched off, and on again, as the selection with nothing
// kept does, in the same order.
TEST_F(MonitorEdit, ASaveShowsAtOnceAmongTheMembersOfASmartGroupOnItsSettings) {
  // Six monitors, of which two get switched; the other four have to stay out of the group
  // throughout.
  for (int64_t id = 940; id < 946; ++id) ASSERT_NE(kind(16, id, "<addr>x</addr>"), nullptr);
  kx6_filter_obj* group = webtest::add_smartgroup(948, webtest::switched_off_rules);
  ASSERT_NE(group, nullptr);
  // This first reading must come before the saves. It makes the group keep its matches, none yet
  // because every monitor is enabled, and gives the saves something that could go stale.
  ASSERT_EQ(webtest::smartgroup_members(group, true), "");
  for (const char* enabled : {"false", "true"}) {
    SCOPED_TRACE(enabled);
    // The higher id is switched first, so the order of the changes is not the order of the ids. A
    // kept list that merely added the newest match at its end could then differ from a fresh
    // selection.
    for (int64_t id : {943, 941}) {
      // The place in the journal is noted before the save, so an entry for the same monitor from
      // an earlier pass is not taken for this one.
      const uint64_t at = config_journal_now();
      const reply r = edit(true, {{"id", std::to_string(id)}, {"save", "true"}}, {{"object/enabled", enabled}});
      EXPECT_EQ(r.status, "HTTP/1.1 303 Data elsewhere");
      EXPECT_TRUE(webtest::journal_names(at, id));
      // Selected with nothing kept, this is the yardstick. The kept members must equal it as text,
      // order included, and it must itself hold the id exactly while the monitor is switched off.
      const std::string fresh = webtest::smartgroup_members(group, false);
      EXPECT_EQ(webtest::smartgroup_members(group, true), fresh);
      EXPECT_EQ(fresh.find(std::to_string(id)) != std::string::npos, std::string(enabled) == "false") << fresh;
    }
  }
  // The group is taken out again once its monitors have been checked.
  cfg_containers().remove(948);
}

TEST_F(MonitorEdit, ScanJobLimitsAndKinds) {
  // The time limit comes from maxtest, held between 10 and 86400: 5 becomes 10 and 100000 becomes
  // 86400. A missing value or one that is not a number, such as "1x", gives 300. Rows without a
  // job have no limit to compare, so their 0 is not looked at.
  struct {
    const char* object;
    bool job;
    uint32_t limit;
  } cases[] = {
      {"<object><typeid>35</typeid><maxtest>5</maxtest></object>", true, 10},
      {"<object><typeid>35</typeid><maxtest>100000</maxtest></object>", true, 86400},
      {"<object><typeid>35</typeid></object>", true, 300},
      {"<object><typeid>35</typeid><maxtest>1x</maxtest></object>", true, 300},
      {"<object><typeid>24</typeid></object>", false, 0},
      {"<object><typeid>16</typeid></object>", false, 0},
      {"<object><typeid>x</typeid></object>", false, 0},
      {"<other/>", false, 0},
  };
  for (const auto& c : cases) {
    // The wrapper stands for the session's root, since the function looks for the object element
    // below the tree it is given.
    xml_ptr t(xml_parse(("<vs>" + std::string(c.object) + "</vs>").c_str()));
    auto job = monitor_scan_job_for_type(t.get());
    // A type without a scan, a type that is not a number and a tree without an object all give
    // null, so a caller has to test the result before using it.
    ASSERT_EQ(job != nullptr, c.job) << c.object;
    if (job) {
      EXPECT_EQ(job->time_limit, c.limit) << c.object;
      EXPECT_STREQ(job->progress_text, "scanning device for memory resources.");
    }
  }
  int kinds = 0;
  // The range goes past 217, the highest type with a form page, and so meets the gaps between the
  // types as well.
  for (uint32_t t = 0; t < 300; ++t)
    if (const monitor_scan_kind* k = monitor_scan_kind_of(t)) {
      ++kinds;
      EXPECT_NE(k->scan, nullptr) << t;
      // A kind with a scan needs the form that can show an event; with the plain form its progress
      // and results would have no place on the page.
      EXPECT_EQ(monitor_page_form_of(t), monitor_page_form::with_event) << t;
    }
  // A fixed count, so a scan that is added or lost by accident is noticed. Whoever adds one on
  // purpose has to raise it.
  EXPECT_EQ(kinds, 27);
  EXPECT_EQ(monitor_page_form_of(16), monitor_page_form::plain);
  EXPECT_EQ(monitor_page_form_of(100), monitor_page_form::none);
  EXPECT_EQ(monitor_page_form_of(204), monitor_page_form::none);
}

TEST_F(MonitorEdit, CommitRoutines) {
  // Each row gives a commit routine a view state with finished results and the settings it should
  // leave. What happens without a usable choice differs by case: an empty selection leaves the
  // instance as it was, an unknown share such as "a,zz" empties it, and the unknown remote group
  // 77 empties display and groupid but keeps both elements.
  struct {
    // The routines work directly on the session's tree: they read event/results and write
    // object/nv, so they need no monitor record.
    void (*commit)(xml_obj*);
    // For shares and instances the selection is a pair, the set and then the instance in it. "a,
    // b" leads to set/a/instances/b, the blank after the comma being ignored, and the tactic is
    // taken from set/a.
    const char* before;  // view state
    // Some values are derived: an ifspeed of 100000000 is divided by a million to give the
    // nomspeed "100.00", and display takes the instance's desc. Answer lists lose empty and
    // repeated items. A sample counts when it has both crcid and filesize; with crcid alone nv is
    // created but stays empty.
    const char* nv_after;
  } cases[] = {
      {scan_commit_dns_answers,
       "<vs><object><nv><answerlist><item>10.0.0.1</item><item>10.0.0.1</item><item></item></answerlist></nv></object>"
       "<event><results><selected>10.0.0.2</selected><SELECTED>10.0.0.1</SELECTED></results></event></vs>",
       "<nv><answerlist><item>10.0.0.1</item><item>10.0.0.2</item></answerlist></nv>"},
      {scan_commit_share,
       "<vs><object><nv><instance><desc>old</desc></instance></nv></object><event><results><selected>a, b</selected>"
       "<set><a><tactic>snmp</tactic><instances><b><desc>C:</desc><handle>h1</handle></b></instances></a></set>"
       "</results></event></vs>",
       "<nv><instance><desc>C:</desc><handle>h1</handle></instance><tactic>snmp</tactic></nv>"},
      {scan_commit_share,
       "<vs><object><nv><instance><desc>old</desc></instance></nv></object><event><results><selected>a,zz</selected>"
       "<set><a><tactic>snmp</tactic><instances><b><desc>C:</desc></b></instances></a></set></results></event></vs>",
       "<nv><instance/></nv>"},
      {scan_commit_instance,
       "<vs><object><nv/></object><event><results><selected>s,i</selected><set><s><tactic>snmp</tactic><instances><i>"
       "<desc>eth0</desc><handle>2</handle><ifspeed>100000000</ifspeed></i></instances></s></set></results></event></vs>",
       "<nv><instance><desc>eth0</desc><handle>2</handle><ifspeed>100000000</ifspeed></instance><tactic>snmp</tactic>"
       "<nomspeed>100.00</nomspeed><display>eth0</display></nv>"},
      {scan_commit_instance,
       "<vs><object><nv><instance><desc>keep</desc></instance></nv></object><event><results><selected></selected>"
       "</results></event></vs>",
       "<nv><instance><desc>keep</desc></instance></nv>"},
      {scan_commit_remote_group,
       "<vs><object><nv><display>x</display><groupid>1</groupid></nv></object><event><results><selected>77</selected>"
       "<groups><g><id>5</id><name>five</name></g></groups></results></event></vs>",
       "<nv><display></display><groupid></groupid></nv>"},
      {scan_commit_remote_group,
       "<vs><object><nv/></object><event><results><selected>5</selected><groups><g><id>5</id><name>five</name></g>"
       "</groups></results></event></vs>",
       "<nv><display>five</display><groupid>5</groupid></nv>"},
      {scan_commit_sample,
       "<vs><object/><event><results><crcid>-5</crcid><filesize>12</filesize></results></event></vs>",
       "<nv><crcid>-5</crcid><filesize>12</filesize></nv>"},
      {scan_commit_sample, "<vs><object/><event><results><crcid>-5</crcid></results></event></vs>", "<nv/>"},
  };
  for (const auto& c : cases) {
    xml_ptr t(xml_parse(c.before));
    ASSERT_TRUE(t) << c.before;
    c.commit(t.get());
    // The expected text goes through the same parser and writer as the result, so differences in
    // how the XML is spelled do not matter, while the order of the elements does.
    xml_ptr want(xml_parse(c.nv_after));
    EXPECT_EQ(xml_to_string(xml_find_path(t.get(), "object/nv", nullptr, nullptr, false), "nv", true, -1),
              xml_to_string(want.get(), "nv", true, -1))
        << c.before;
  }
  // The chosen instance is marked in the findings.
  xml_ptr t(xml_parse(
      "<vs><object/><event><results><selected>a,b</selected><set><a><tactic>t</tactic><instances><b><handle>h</handle>"
      "</b></instances></a></set></results></event></vs>"));
  // The selection "a,b" finds the handle "h" of instance b, which is written as currval beside the
  // instances of set a, so the findings show what is in use.
  scan_commit_share(t.get());
  EXPECT_STREQ(xml_get_text(t.get(), "event/results/set/a/currval", ""), "h");
}

TEST_F(MonitorEdit, ScanEventsRunAndCommit) {
  kind(16, 906, "<addr>x</addr>");
  kind(35, 907, "<tactic>local</tactic>");
  // An event left by other work. Asking a ping for a new scan has to clear it although no scan can
  // take its place.
  s->begin_event(906, "another page's job");
  reply r = edit(false, {{"id", "906"}, {"event", "new"}});
  EXPECT_EQ(r.location, loc + "monitors&action=edit&id=906&");
  EXPECT_EQ(s->event_status(), 3) << "no scan for a ping: the event only ends";

  // Type 35 has a scan, so the same request now starts a job and opens an event whose sponsor is
  // this monitor.
  r = edit(false, {{"id", "907"}, {"event", "new"}});
  EXPECT_EQ(r.location, loc + "monitors&action=edit&id=907&");
  EXPECT_EQ(vs("event/desc"), "scanning device for memory resources.");
  EXPECT_EQ(vs("event/sponsorid"), "907");
  // The job finishes on its own thread, so the status is read under the configuration lock. The
  // lock is given up before each poll returns, which lets the job write its results between two
  // polls. A status below 2 means the scan has ended, well or badly.
  ASSERT_TRUE(kx_test::wait_for([&] {
    config_lock_guard g("test");
    g.lock_read();
    const int st = s->event_status();
    g.unlock();
    return st < 2;
  }));
  r = edit(false, {{"id", "907"}});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  // Either ending is accepted, since the test is about the event's course and not about what the
  // scan finds on the machine.
  EXPECT_TRUE(r.body.find("data-state=\"completed\"") != std::string::npos ||
              r.body.find("data-state=\"rejected\"") != std::string::npos);
  // Commit ends the event even if the scan was rejected.
  r = edit(false, {{"id", "907"}, {"event", "commit"}});
  EXPECT_EQ(s->event_status(), 3);

  // A scan whose session moved on: its results are dropped unseen.
  edit(false, {{"id", "907"}, {"event", "new"}});
  {
    config_lock_guard g("test");
    // The write lock keeps the job from storing results in the middle of the change of events.
    g.lock_write();
    s->begin_event(1, "moved on");
    g.unlock();
  }
  // The session may be judged only once the job has ended; before that, missing results could
  // simply mean that it had not got so far.
  ASSERT_TRUE(page_jobs_wait(60000));
  EXPECT_EQ(vs("event/desc"), "moved on");
  // The job's results belonged to the event it was started for, so the new event stays without
  // any, even without an error code.
  EXPECT_EQ(vs("event/results/errorcode"), "<none>");
}

TEST_F(MonitorEdit, TypeChoice) {
  kx6_group_obj* dev = group(3899973, 40, "dev", nullptr);
  xml_set_value_at_path(dev->tree(), "props/ip", "10.1.1.1");
  group(3899997, 41, "grp", nullptr);
  // Each is refused as a parent for its own reason: not a number, negative, a group and not a
  // device, empty, and an id that nothing has.
  for (const char* bad : {"12a", "-5", "41", "", "999"}) {
    const reply r = call(cgi_monitors_new, false, {{"parentid", bad}});
    EXPECT_EQ(r.location, loc + "devices&action=manage&") << bad;
  }
  EXPECT_EQ(call(cgi_monitors_new, false, {}).location, loc + "devices&action=manage&");
  // A message waiting for the next page. It is set after the refused requests, and showing the
  // page moves it from pending to once.
  xml_set_value_at_path(s->tree(), "pending/msg", "hello");
  reply r = call(cgi_monitors_new, false, {{"parentid", "40"}, {"dock", "true"}});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("address: \"10.1.1.1\""), std::string::npos) << r.body.substr(0, 400);
  // The device by its name, as its lists show it (devices may share an address), then its address.
  EXPECT_NE(r.body.find("Device <strong id=\"devicename\">dev</strong> (<span id=\"deviceip\">10.1.1.1</span>)"),
            std::string::npos)
      << r.body;
  EXPECT_EQ(vs("once/msg"), "hello");
  // The choice page notes the device in the session, so the object being made already has a parent
  // before a type is chosen.
  EXPECT_EQ(vs("object/parentid"), "40");
  r = call(cgi_monitors_new, false, {{"parentid", "40"}, {"cancel", "true"}});
  EXPECT_EQ(r.location, loc + "devices&action=manage&");
}

TEST_F(MonitorEdit, SaveReturnsToThePageOfTheMonitorsDevice) {
  group(3899973, 40, "dev", nullptr);
  struct save_case {
    int64_t parent;
    std::string location;
  };
  // A parent that is a known device leads back to its own page. No parent, or one that no longer
  // exists, leads to the device manager, here without an anchor because the session has no device
  // crumb.
  const save_case cases[] = {
      {40, loc + "groups&action=edit&id=40&"},
      {0, loc + "devices&action=manage&"},
      {777, loc + "devices&action=manage&"},  // a parent that is gone
  };
  // Raised before use, so the three cases save monitors 951, 952 and 953 and none meets another's
  // copy or file.
  int64_t id = 950;
  for (const save_case& c : cases) {
    SCOPED_TRACE(c.parent);
    kx6_monitor_obj* m = kind(16, ++id, "<addr>x</addr>");
    ASSERT_NE(m, nullptr);
    // Set on the live record, as the XML made by kind() names no parent.
    m->parentid = c.parent;
    const reply r = edit(true, {{"id", std::to_string(id)}, {"save", "true"}}, {{"object/nv/ui/name", "saved"}});
    EXPECT_EQ(r.location, c.location);
    // The save itself succeeds in each case; a missing parent changes the way back and nothing
    // else.
    EXPECT_EQ(stored(id, "nv/ui/name"), "saved");
  }
}

// The choice as a reader parses it: every kind once, under the heading of its group, with its name
// and one line of description, leading to the form of its type.
const char* const kind_choice_reader = R"PY(
import json, sys
from html.parser import HTMLParser

class Choice(HTMLParser):
    def __init__(self):
        super().__init__()
        self.groups, self.outside, self.at = [], [], None
        self.section = self.kind = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        cls = (a.get('class') or '').split()
        if tag == 'section' and 'kindgroup' in cls:
            self.section = {'heading': '', 'kinds': []}
            self.groups.append(self.section)
        elif tag == 'h2' and self.section is not None:
            self.at = 'heading'
        elif tag == 'a' and 'kind' in cls:
            self.kind = {'type': a.get('data-type'), 'href': a.get('href'), 'name': '', 'desc': ''}
            (self.section['kinds'] if self.section is not None else self.outside).append(self.kind)
            self.at = 'name'
        elif tag == 'span' and 'desc' in cls and self.kind is not None:
            self.at = 'desc'

    def handle_endtag(self, tag):
        if tag == 'section':
            self.section = None
        if tag in ('h2', 'a', 'span'):
            self.at = None

    def handle_data(self, data):
        if self.at == 'heading':
            self.section['heading'] += data
        elif self.at in ('name', 'desc'):
            self.kind[self.at] += data

c = Choice()
c.feed(open(sys.argv[1], encoding='utf-8').read())
print(json.dumps({'groups': c.groups, 'outside': c.outside}))
)PY";

TEST_F(MonitorEdit, TheKindChoiceListsEveryKindOnceByGroupWithWhatItChecks) {
  group(3899973, 40, "dev", nullptr);
  const reply r = call(cgi_monitors_new, false, {{"parentid", "40"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok");
  const std::string got = kx_test::run_script("/usr/bin/python3", kind_choice_reader, r.body);
  // Parsing without exceptions turns unreadable output into a value that is not an object, so the
  // next line can fail with the script's own text.
  const nlohmann::json seen = nlohmann::json::parse(got, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << got;
  EXPECT_EQ(seen["outside"], nlohmann::json::array()) << "a kind outside the groups";
  std::vector<std::string> headings;
  std::map<std::string, std::string> group_of;  // type id -> heading
  // Text is added for each kind whose name mentions the port, so the comparison further down also
  // fails if a second kind carries that name.
  std::string tcp_port;                          // the kind named for the TCP port check
  for (const auto& g : seen["groups"]) {
    const std::string heading = g.value("heading", "");
    headings.push_back(heading);
    EXPECT_FALSE(g["kinds"].empty()) << heading;
    for (const auto& k : g["kinds"]) {
      const std::string type = k.value("type", ""), name = k.value("name", ""), desc = k.value("desc", "");
      SCOPED_TRACE(type + " " + name);
      // Inserting fails for a type already in the map, which catches a kind listed twice, in one
      // group or in two.
      EXPECT_TRUE(group_of.emplace(type, heading).second) << "listed twice";
      EXPECT_FALSE(name.empty());
      // One line of words: no template marker, no key, no line break.
      EXPECT_GT(desc.size(), 20u) << desc;
      EXPECT_EQ(desc.find_first_of("<>[]%\n"), std::string::npos) << desc;
      EXPECT_EQ(desc.find("text_en"), std::string::npos) << desc;
      // The HTML parser has already decoded the attribute, so the address is compared with plain
      // "&" signs.
      EXPECT_NE(k.value("href", "").find("&action=add&parentid=40&typeid=" + type), std::string::npos);
      if (name.find("TCP port") != std::string::npos) tcp_port += type + " in " + heading;
    }
  }
  // The order of the groups on the page is part of the check, not just their names.
  EXPECT_EQ(headings, (std::vector<std::string>{"Network", "Web", "Mail", "Server resources", "Databases", "Windows",
                                                "SNMP", "Files", "Other"}));
  // Every type that has a form page, and no other.
  std::vector<std::string> types;
  // Types 0 to 42 are 43, and the 16 listed below make 59, the number of kinds whose forms
  // EveryKindHasItsForm opens. A new form page has to be entered in both tests.
  for (int t = 0; t <= 42; ++t) types.push_back(std::to_string(t));
  for (int t : {200, 201, 202, 203, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217})
    types.push_back(std::to_string(t));
  std::vector<std::string> listed;
  for (const auto& [type, heading] : group_of) listed.push_back(type);
  // The map hands out its keys in text order, "10" before "2", so the expected types are sorted as
  // text too.
  std::sort(types.begin(), types.end());
  EXPECT_EQ(listed, types);
  EXPECT_EQ(tcp_port, "31 in Network") << "the kind that checks a TCP port is found by that name";
  for (const auto& [type, heading] : std::map<std::string, std::string>{
           {"16", "Network"}, {"7", "Web"}, {"28", "Mail"}, {"36", "Server resources"}, {"207", "Databases"},
           {"201", "Windows"}, {"29", "SNMP"}, {"203", "Files"}, {"217", "Other"}})
    EXPECT_EQ(group_of[type], heading) << type;
}

TEST_F(MonitorEdit, ListFragmentSettings) {
  // The rows run in order on one session, so a setting stays until a later row changes it: the
  // filter "FALSE" of the fourth row is still expected in the last. A changed page size, filter or
  // sort goes back to page 1 by a redirect, while "yes" is no filter value and is ignored. The
  // posted page is kept as it was typed and encoded in the address, where "&" becomes %26.
  struct {
    cgi_fields query;
    bool post;
    std::string location;  // empty: rendered
    // The page and filter the session must hold after the request, whether it was answered by a
    // redirect or by the list itself.
    const char* page;
    const char* filter;
  } cases[] = {
      {{{"page", "3"}}, false, "", "3", "<none>"},
      {{{"pagesize", "50"}}, false, "monitors&action=sublist&page=1&", "1", "<none>"},
      {{{"filter", "yes"}}, false, "", "1", "<none>"},
      {{{"filter", "FALSE"}}, false, "monitors&action=sublist&page=1&", "1", "FALSE"},
      {{{"preview", "true"}, {"credlist", "true"}, {"sort", "name"}}, false,
       "monitors&action=sublist&preview=true&credlist=true&page=1&", "1", "FALSE"},
      {{{"page", "2&x=<y>"}}, true, "monitors&action=sublist&page=2%26x%3d%3cy%3e&", "2&x=<y>", "FALSE"},
  };
  for (const auto& c : cases) {
    const reply r = call(cgi_monitors_sublist, c.post, c.query);
    if (c.location.empty()) {
      EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
      EXPECT_EQ(r.body.find("<html"), std::string::npos) << "a fragment";
    } else {
      EXPECT_EQ(r.location, loc + c.location);
    }
    EXPECT_EQ(vs("ui/lists/monitors/page"), c.page);
    EXPECT_EQ(vs("ui/lists/monitors/filter"), c.filter);
  }
  // Switches the fragment to its other form, recognised by "devmonlist".
  xml_set_value_at_path(s->tree(), "object/devices", "true");
  // Written out raw, this id would end a quoted script text and the script element around it, so
  // the body must not contain it in that shape.
  const reply r = call(cgi_monitors_sublist, false, {{"id", "\"</script>"}});
  EXPECT_NE(r.body.find("devmonlist"), std::string::npos);
  EXPECT_EQ(r.body.find("\"</script>"), std::string::npos);
}

// Every kind with a page: the form posts to the page and holds the shared settings and the kind's
// own; a kind with a scan offers it, and while its event runs shows the event page, then its state.
TEST_F(MonitorEdit, EveryKindHasItsForm) {
  const uint32_t with_pages[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,  11,  12,  13,  14,  15,  16,  17, 18, 19,
                                 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,  31,  32,  33,  34,  35,  36,  37, 38, 39,
                                 40, 41, 42, 200, 201, 202, 203, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215,
                                 216, 217};
  // A guard for the table itself: a type dropped from it would otherwise just go untested.
  ASSERT_EQ(std::size(with_pages), 59u);
  // A setting of each family's probe that its form must offer.
  const std::pair<uint32_t, const char*> own[] = {
      {16, "nv/addr"},  {6, "nv/url"},       {20, "nv/url"},        {18, "nv/queryaddr"}, {24, "nv/oid"},
      {35, "nv/tactic"}, {37, "nv/instance/handle"}, {200, "nv/target"}, {201, "nv/info/logfile"},
      {203, "nv/file"}, {208, "nv/querystring"}, {216, "nv/namespace"}, {33, "nv/groupid"},
      {21, "nv/emailto"}, {202, "nv/params"}, {213, "nv/dir"}};
  int64_t id = 2000;
  for (uint32_t type : with_pages) {
    ++id;
    // A trap listener needs its trap and its senders.
    const char* nv = type == 34 ? "<v1><oid>1.3.6.1.4.1</oid></v1><ipranges><r><start>127.0.0.1</start><end>127.0.0.1"
                                  "</end></r></ipranges>"
                                : "<addr>192.0.2.1</addr>";
    ASSERT_NE(kind(type, id, nv), nullptr) << type;
    reply r = edit(false, {{"id", std::to_string(id)}});
    ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << type << " " << r.location;
    // The closing quote is part of the search, so the form has to post to exactly this id and not
    // to a longer one that begins with it.
    EXPECT_NE(r.body.find("action=edit&amp;id=" + std::to_string(id) + "\""), std::string::npos) << type;
    for (const char* shared : {"nv/ui/name", "testing/up", "maxtest", "enabled", "nv/cred/alerting"})
      EXPECT_NE(r.body.find(std::string("name=\"object/") + shared + "\""), std::string::npos) << type << " " << shared;
    for (const auto& [t, path] : own)
      if (t == type) {
        EXPECT_NE(r.body.find(std::string("name=\"object/") + path + "\""), std::string::npos) << type;
      }
    // The scan button is there exactly when the kind has a scan; both directions are checked.
    EXPECT_EQ(r.body.find("id=\"testnow\"") != std::string::npos, monitor_scan_kind_of(type) != nullptr) << type;
    if (!monitor_scan_kind_of(type)) continue;
    // The event is opened directly and not with event=new, so no job runs and it stays in progress
    // until the test gives it results.
    const int64_t event = s->begin_event(id, "scan");
    r = edit(false, {{"id", std::to_string(id)}});
    EXPECT_NE(r.body.find("data-state=\"inprogress\""), std::string::npos) << type;
    // Results go to the event whose id begin_event returned. An error code among them makes the
    // page show the scan as rejected.
    s->set_event_results(event, xml_parse("<results><errorcode>102</errorcode><errortext>no</errortext></results>"));
    r = edit(false, {{"id", std::to_string(id)}});
    EXPECT_NE(r.body.find("data-state=\"rejected\""), std::string::npos) << type;
    // The session is shared by all kinds, so the event is ended before the next one is opened.
    s->end_event();
  }
}

// The connection settings of the database kinds are name/value pairs: the form shows a row per pair
// and an empty one, and a post turns its rows into the list the probe reads.
TEST_F(MonitorEdit, PairsEditorRowsBecomeTheList) {
  // The second value closes an attribute and opens a tag once it is decoded. It shows whether the
  // form encodes stored values.
  const std::string two = "<provider>PostgreSQL.1</provider><dbenv><pair><name>Data Source</name><value>a:1</value>"
                          "</pair><pair><name>Initial Catalog</name><value>\"&gt;&lt;b&gt;x&lt;/b&gt;</value></pair></dbenv>";
  ASSERT_NE(kind(208, 3001, two), nullptr);
  reply r = edit(false, {{"id", "3001"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("name=\"dbenv.name\" value=\"Data Source\"> <input type=\"text\" name=\"dbenv.value\" "
                        "value=\"a:1\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("value=\"&quot;&gt;&lt;b&gt;x&lt;/b&gt;\""), std::string::npos) << "values are encoded";
  EXPECT_EQ(r.body.find("<b>x</b>"), std::string::npos);
  EXPECT_NE(r.body.find("name=\"dbenv.name\" value=\"\" placeholder=\"name\""), std::string::npos) << "an empty row";

  // Writes the list in the session's copy as "name=value;" per pair, in order. An empty list gives
  // an empty text and a missing one gives "<no list>", so emptying the list is told apart from
  // losing it.
  auto pairs = [&] {
    std::string out;
    const xml_obj* list = xml_find_path(s->tree(), "object/nv/dbenv", nullptr, nullptr, false);
    for (unsigned i = 0; list && xml_find_child(list, "pair", i); ++i) {
      const xml_obj* p = xml_find_child(list, "pair", i);
      out += std::string(xml_get_text(p, "name", "<none>")) + "=" + xml_get_text(p, "value", "<none>") + ";";
    }
    return list ? out : "<no list>";
  };
  // Names and values are matched by their order in the post. The rows build on each other: the
  // fourth sends no pair fields and expects the "=v;" that the third left. In the last, the "X"
  // sent to the list's own path does not appear and the row named "Y" alone makes the list.
  const struct {
    const char* name;
    cgi_fields body;
    const char* want;
  } cases[] = {
      {"rows in order, empty rows dropped",
       {{"dbenv.name", "Data Source"}, {"dbenv.value", "b:2"}, {"dbenv.name", ""}, {"dbenv.value", ""},
        {"dbenv.name", "Timeout"}, {"dbenv.value", "5"}},
       "Data Source=b:2;Timeout=5;"},
      {"a name without its value keeps the name", {{"dbenv.name", "Data Source"}}, "Data Source=;"},
      {"a value without a name is kept for the probe to refuse", {{"dbenv.name", ""}, {"dbenv.value", "v"}}, "=v;"},
      {"other fields leave the list alone", {{"object/nv/provider", "MSDASQL.1"}}, "=v;"},
      {"every row emptied empties the list", {{"dbenv.name", ""}, {"dbenv.value", ""}}, ""},
      {"a field named like a path is no row", {{"object/nv/dbenv/pair/name", "X"}, {"dbenv.name", "Y"}}, "Y=;"},
  };
  for (const auto& c : cases) {
    r = edit(true, {{"id", "3001"}}, c.body);
    EXPECT_EQ(r.status, "HTTP/1.1 303 Data elsewhere") << c.name;
    EXPECT_EQ(pairs(), c.want) << c.name;
  }
  r = edit(true, {{"id", "3001"}}, {{"dbenv.name", "Data Source"}, {"dbenv.value", "c:3"}});
  EXPECT_EQ(stored(3001, "nv/dbenv/pair/value"), "<no file>") << "a post changes only the session's copy";
  // The save comes with rows of its own, which have to reach the copy before it is stored: the
  // file must say d:4 and not the c:3 of the post before.
  r = edit(true, {{"id", "3001"}, {"save", "true"}}, {{"dbenv.name", "Data Source"}, {"dbenv.value", "d:4"}});
  EXPECT_EQ(r.status, "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(stored(3001, "nv/dbenv/pair/name"), "Data Source");
  EXPECT_EQ(stored(3001, "nv/dbenv/pair/value"), "d:4") << "the save's own rows are stored";
}

// The forms of the web kinds offer what their probe reads and nothing else: a text to look for on
// the HTTP kind, which always asks for the root page and never reads the page, would be saved and
// never checked.
TEST_F(MonitorEdit, TheWebKindsFormsOfferOnlyTheSettingsTheirProbeReads) {
  // The settings of kind 27, and with hostfield added those of kind 6.
  const std::set<std::string> page = {"nv/addr", "nv/cred/monitoring", "nv/failiffound", "nv/follow", "nv/headrequest",
                                      "nv/port", "nv/search", "nv/ssl/certsubj", "nv/ssl/ignoreca", "nv/ssl/ignorecn",
                                      "nv/ssl/security_protocol_ssl3", "nv/ssl/security_protocol_tls11",
                                      "nv/ssl/security_protocol_tls12", "nv/ssl/warndays", "nv/url", "nv/useproxy",
                                      "nv/useragent"};
  std::set<std::string> htmlasp = page;
  htmlasp.insert("nv/hostfield");
  const struct {
    uint32_t type;
    std::set<std::string> paths;
  } kinds[] = {
      {7, {"nv/addr", "nv/headrequest", "nv/hostfield", "nv/port", "nv/useproxy", "nv/useragent"}},
      {6, htmlasp},
      {27, page},
      {20, {"nv/addr", "nv/cred/monitoring", "nv/port", "nv/url", "nv/useproxy", "nv/useragent"}},
  };
  int64_t id = 3100;
  for (const auto& k : kinds) {
    ASSERT_NE(kind(k.type, ++id, "<addr>192.0.2.1</addr>"), nullptr) << k.type;
    const reply r = edit(false, {{"id", std::to_string(id)}});
    ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << k.type;
    std::set<std::string> offered;
    const std::string marker = "data-path=\"";
    // Walks through every data-path attribute of the page; each search starts one character past
    // the last find, so it moves on.
    for (size_t at = r.body.find(marker); at != std::string::npos; at = r.body.find(marker, at + 1)) {
      const size_t from = at + marker.size(), to = r.body.find('"', from);
      const std::string path = r.body.substr(from, to - from);
      // Keeps what belongs to the kind: paths below nv, without the name and the alerting account
      // that every form has. As a set, a path used by several inputs counts once.
      if (path.rfind("nv/", 0) == 0 && path != "nv/ui/name" && path != "nv/cred/alerting") offered.insert(path);
    }
    // Equality works both ways: a setting the probe reads but the form lacks fails, and so does
    // one offered beyond the list.
    EXPECT_EQ(offered, k.paths) << "kind " << k.type;
  }
}
