// The JSON action handler and the discovery wizard behind it, driven through the handler over a
// socket pair: the error table, the view state as JSON, the wizard pages, and the wizard's steps
// over a stand-in of discovery's hooks (running flag, status text, topology, kick-off).
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/xml.h"
#include "clients/local_subnets.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "platform/paths.h"
#include "tests/web/page_session_fixture.h"
#include "web/pages/discovery/discovery_results.h"
#include "web/pages/discovery/discovery_topology.h"
#include "web/pages/discovery/discovery_wizard.h"
#include "web/pages/json/json_actions.h"
#include "tests/web/web_test_support.h"

namespace {

// The stand-in of discovery: what the steps asked and what they get.
struct fake_discovery {
  // Serves as both the answer of the running hook and the lock for a run: begin_status refuses
  // while it is set, and stop clears it.
  bool running = false;
  int begins = 0, stops = 0;
  std::vector<std::string> kickoffs;  // "<session> <event> <wizard copy as text>"
  // What the kick-off hook answers. The call is recorded in kickoffs either way, so a test with
  // false still sees that the hook was reached.
  bool schedule = true;
  std::string status;
  // Stays owned here. The topology hook hands out a clone on each call, so a step may cut its copy
  // down without changing what the next call gets.
  xml_ptr topology;  // null gives none
};
// At namespace scope because the hook lambdas capture nothing. SetUp assigns a fresh value, so
// counters and the running flag don't carry over from one test to the next.
fake_discovery fake;

// Overwrites the process-wide hook table but leaves the state in fake alone. A test that has
// nulled a hook can therefore call this again midway to get it back, with its counts and status
// text kept.
void install_fake_hooks() {
  discovery_result_hooks& h = discovery_result_hooks_table();
  h.running = [] { return fake.running; };
  h.begin_status = [] {
    // A second start gets false and touches neither the counter nor the status text, so begins
    // counts only the starts that took the run.
    if (fake.running) return false;
    fake.running = true;
    ++fake.begins;
    // Two texts and twelve counters make fourteen fields. The poll test expects that same number
    // of members in its JSON, so a field added or dropped here has to be matched there.
    fake.status = "status:'Initializing Discovery Engine',substatus:'',progress:'0',subprogress:'0',"
                  "progressmax:'0',subprogressmax:'0',snmpsent:'0',snmprecd:'0',icmpsent:'0',icmprecd:'0',"
                  "subnetcount:'0',nodecount:'0',routercount:'0',switchcount:'0',";
    return true;
  };
  h.stop = [] {
    fake.running = false;
    ++fake.stops;
    return true;
  };
  h.status = [](std::string& text) {
    text = fake.status;
    return !text.empty();
  };
  h.topology = [] { return xml_ptr(xml_clone(fake.topology.get())); };
  // The wizard arrives by value and is freed when the hook returns. Only its text is kept, which
  // lets a test look at what the task was given after the step has finished.
  h.kickoff = [](uint64_t session, uint64_t event, xml_ptr wizard) {
    sz_ptr text = xml_to_text(wizard.get(), "discover");
    fake.kickoffs.push_back(std::to_string(session) + " " + std::to_string(event) + " " + (text ? text.get() : ""));
    return fake.schedule;
  };
}

class JsonActions : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pages(false));
    saved = discovery_result_hooks_table();
    fake = fake_discovery{};
    install_fake_hooks();
  }
  void TearDown() override {
    discovery_result_hooks_table() = saved;
    // One test registers its own site settings object under this type. Clearing the entry for
    // every test keeps a later one from finding that object.
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, nullptr);
    page_session_fixture::TearDown();
  }
  // The method follows from the body: no body fields makes a GET, any body field makes a POST. The
  // query is sent in both cases. Without who, the request runs as the fixture's own session.
  webtest::page_reply call(const cgi_fields& q, const cgi_fields& b = {}, kx6_viewstate_obj* who = nullptr) {
    return webtest::call_page(json_action_dispatch, b.empty() ? "get" : "post", 30000, true, q, b, who ? who : s, admin);
  }
  // A step of the wizard: its body parsed.
  nlohmann::json step(const std::string& request, const cgi_fields& b = {}, kx6_viewstate_obj* who = nullptr) {
    webtest::page_reply r = call({{"action", "device"}, {"type", "discover"}, {"request", request}}, b, who);
    // Even a rejected step answers 200, because the refusal is carried by "status" in the JSON
    // body. Parsing runs without exceptions, so a malformed body gives a discarded value that
    // fails the caller's comparison instead of ending the test with a throw.
    EXPECT_EQ(r.status, "HTTP/1.1 200 ok") << r.body;
    return nlohmann::json::parse(r.body, nullptr, false);
  }
  std::string vs(const char* path, kx6_viewstate_obj* who = nullptr) {
    return xml_get_text((who ? who : s)->tree(), path, "<none>");
  }
  // "name=text " for every value of the element at `path`, with "[element] " for child elements.
  std::string values_of(const char* path) {
    const xml_obj* e = xml_find_path(s->tree(), path, nullptr, nullptr, false);
    std::string out;
    for (const xml_item* it = e ? e->first : nullptr; it; it = it->next)
      out += it->is_element() ? "[" + std::string(it->name) + "] " : std::string(it->name) + "=" + it->text + " ";
    return e ? out : "<none>";
  }

  discovery_result_hooks saved;
};

TEST_F(JsonActions, EveryRefusalIsA400WithTheErrorAlone) {
  // The rows fix how the two fields are matched. The action is judged before the type, a missing
  // type reads the same as an unknown one, and values are case-sensitive ("Discover" is refused),
  // while the field names are not: "ACTION" and "TYPE" still reach the device action.
  struct {
    cgi_fields query;
    const char* error;
  } cases[] = {
      {{{"action", "nothing"}}, "unknown action"},
      {{}, "unknown action"},
      {{{"action", "cRED_LIST"}, {"type", "list"}}, "unknown action"},
      {{{"action", "credentials"}, {"type", "Test"}}, "unknown credential action type"},
      {{{"action", "cred_list"}}, "unknown credential action type"},
      {{{"action", "vsphere"}, {"type", "x"}}, "unknown vsphere action type"},
      {{{"action", "device"}, {"type", "Discover"}}, "unknown device action type"},
      {{{"action", "device"}}, "unknown device action type"},
      {{{"action", "tools"}, {"type", "servers2"}}, "unknown tools action type"},
      {{{"action", "site"}, {"type", ""}}, "unknown site action type"},
      {{{"action", "monitor"}, {"type", "add"}}, "unknown monitor action type"},
      {{{"action", "dashboard"}, {"type", "monitorstoadd"}}, "unknown dashboard action type"},
      {{{"ACTION", "device"}, {"TYPE", "nothing"}}, "unknown device action type"},
  };
  for (const auto& c : cases) {
    webtest::page_reply r = call(c.query);
    EXPECT_EQ(r.status, "HTTP/1.1 400 Invalid request") << c.error;
    EXPECT_EQ(webtest::head_field(r.raw, "Content-Type"), "text/plain");
    // Comparing with the dumped object, not just its "error" member, proves that the body holds
    // nothing else.
    EXPECT_EQ(r.body, nlohmann::json::object({{"error", c.error}}).dump()) << c.error;
  }
}

TEST_F(JsonActions, TheViewStateComesBackAsJsonWithRepeatedElementsAsAnArray) {
  xml_ptr items(xml_parse("<x><item><a>1</a></item><item><a>2</a></item></x>"));
  // release() passes the parsed tree to the view state, which owns it from here. It hangs there
  // under the name "list", so the root name "x" doesn't show in the JSON.
  xml_add_child(s->tree(), "list", items.release());
  // The type is arbitrary on purpose: this action answers the same way without a type it knows.
  webtest::page_reply r = call({{"action", "vs_xml"}, {"type", "anything"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok");
  const nlohmann::json v = nlohmann::json::parse(r.body);
  EXPECT_EQ(v["list"], nlohmann::json::parse(R"([{"item":{"a":"1"}},{"item":{"a":"2"}}])")) << r.body;
}

TEST_F(JsonActions, ThePagesAreHtmlAndStoreTheirTab) {
  // A null devtab sends no field at all, and an empty one sends the field without text. Both are
  // stored as "true", while a text such as "devices" is stored as it came.
  struct {
    const char* type;
    const char* title;
    const char* devtab;
    const char* stored;
  } cases[] = {
      {"initialPage", "Getting started", nullptr, "true"},
      {"discoverPage", "Discovery wizard", "", "true"},
      {"discoveryResultPage", "Discovery wizard result", "devices", "devices"},
  };
  for (const auto& c : cases) {
    cgi_fields q{{"action", "device"}, {"type", c.type}};
    if (c.devtab) q.emplace_back("devtab", c.devtab);
    webtest::page_reply r = call(q);
    ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << c.type;
    EXPECT_EQ(webtest::head_field(r.raw, "Content-Type"), "text/html") << c.type;
    EXPECT_NE(r.body.find(std::string("<title>") + c.title + "</title>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("data-sid=\"77\""), std::string::npos) << r.body;
    EXPECT_EQ(vs("wiz/discover/devtab"), c.stored) << c.type;
  }
}

TEST_F(JsonActions, TheFirstStepFillsTheRangesFromTheLocalSubnets) {
  xml_ptr subnets = local_subnets_xml();
  ASSERT_TRUE(subnets);
  // The expected list is built from the same subnet source the step uses, because the addresses
  // depend on the machine running the test. With no ranges element it stays an empty array.
  nlohmann::json want = nlohmann::json::array();
  const xml_obj* ranges = xml_find_child(subnets.get(), "ranges");
  for (const xml_item* it = ranges ? ranges->first : nullptr; it; it = it->next)
    want.push_back({{"item", {{"start", xml_get_text(it->child, "start", "")}, {"end", xml_get_text(it->child, "end", "")}}}});
  // The second round runs over what the first one stored. A count of exactly one ranges element
  // then shows that the step replaces the old list instead of adding another beside it.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(step("1"), nlohmann::json::parse(R"({"data":null,"status":"completed"})"));
    EXPECT_EQ(vs("wiz/discover/mode"), "ip");
    EXPECT_EQ(vs("wiz/discover/manual"), "false");
    EXPECT_EQ(xml_count_elements(xml_find_path(s->tree(), "wiz/discover", nullptr, nullptr, false), "ranges"), 1u);
    EXPECT_EQ(xml_find_path(s->tree(), "wiz/discover/netinfo/ranges", nullptr, nullptr, false), nullptr);
    webtest::page_reply r = call({{"action", "device"}, {"type", "ipRange"}});
    ASSERT_EQ(r.status, "HTTP/1.1 200 ok");
    EXPECT_EQ(nlohmann::json::parse(r.body), want) << r.body;
  }
}

TEST_F(JsonActions, PostedRangesReplaceOnAKickOffAndMergeOtherwise) {
  xml_obj* stored = xml_make_path(s->tree(), "wiz/discover/ranges");
  for (const char* n : {"u0", "u1"}) {
    xml_obj* r = xml_add_new_child(stored, n);
    xml_add_value(r, "start", "10.0.0.1");
    xml_add_value(r, "end", "10.0.0.9");
  }
  const cgi_fields u0{{"wiz/discover/ranges/u0/start", "192.168.5.1"}, {"wiz/discover/ranges/u0/end", "192.168.5.20"}};
  EXPECT_EQ(step("3", u0)["status"], "rejected") << "no event yet";
  webtest::page_reply r = call({{"action", "device"}, {"type", "ipRange"}});
  EXPECT_EQ(r.body, R"([{"item":{"end":"192.168.5.20","start":"192.168.5.1"}},{"item":{"end":"10.0.0.9","start":"10.0.0.1"}}])");

  xml_set_value_at_path(s->tree(), "wiz/discover/limit/type/router", "true");
  const time_t before = std::time(nullptr);
  // The same body as before, now with the kick-off request. Here the posted ranges stand for the
  // whole list, so u1 disappears and one range is left. The limits of an earlier result selection
  // go as well.
  EXPECT_EQ(step("2", u0), nlohmann::json::parse(R"({"data":null,"status":"in_progress"})"));
  r = call({{"action", "device"}, {"type", "ipRange"}});
  EXPECT_EQ(r.body, R"([{"item":{"end":"192.168.5.20","start":"192.168.5.1"}}])");
  EXPECT_EQ(vs("wiz/discover/limit/type/router"), "<none>");
  EXPECT_EQ(xml_find_path(s->tree(), "wiz/discover/limit", nullptr, nullptr, false), nullptr);
  EXPECT_EQ(vs("event/desc"), "vhdiscovery");
  EXPECT_EQ(vs("event/sponsorid"), "77");
  // The event is stamped one second before the current time. If the clock reads 1000 before the
  // step and 1001 after it, the stamp must lie between 999 and 1000, which is why both bounds
  // subtract one.
  const int64_t utc = std::stoll(vs("event/utc"));
  EXPECT_GE(utc, int64_t(before) - 1);
  EXPECT_LE(utc, int64_t(std::time(nullptr)) - 1);
  ASSERT_EQ(fake.kickoffs.size(), 1u);
  // rfind with position 0 is a prefix test: the record must begin with session 77 and the id of
  // the event just stored, so the task and the view state refer to the same event.
  EXPECT_EQ(fake.kickoffs[0].rfind("77 " + vs("event/id") + " ", 0), 0u) << fake.kickoffs[0];
  EXPECT_NE(fake.kickoffs[0].find("192.168.5.20"), std::string::npos) << "the task gets the wizard";
  EXPECT_EQ(fake.begins, 1);
}

TEST_F(JsonActions, ASecondSessionsKickOffWhileOneRunsChangesNothing) {
  EXPECT_EQ(step("2")["status"], "in_progress");
  // This session already has an event of its own. A start held back by the running one still
  // answers "in_progress", but must neither overwrite that event nor reach the kick-off hook.
  kx6_viewstate_obj* other = session(78, "<vs><event><id>5</id><desc>other</desc></event></vs>");
  EXPECT_EQ(step("2", {}, other), nlohmann::json::parse(R"({"data":null,"status":"in_progress"})"));
  EXPECT_EQ(vs("event/id", other), "5");
  EXPECT_EQ(vs("event/desc", other), "other");
  EXPECT_EQ(fake.kickoffs.size(), 1u);
  // Its page then polls a run it does not have: it hears whose run holds it back. Its cancel
  // leaves the other session's run alone.
  kx6_viewstate_obj* third = session(79, "<vs/>");
  EXPECT_EQ(step("2", {}, third)["status"], "in_progress");
  EXPECT_EQ(step("3", {}, third),
            nlohmann::json::parse(R"({"data":null,"status":"rejected",)"
                                  R"("error":"Another discovery is running; start again when it has ended."})"));
  // A session that doesn't own the run still gets "completed" for its cancel, so the effect can
  // only be checked on the hooks: the run goes on and stop was not called.
  EXPECT_EQ(call({{"action", "device"}, {"type", "discover"}, {"cancel", "true"}}, {}, third).body,
            R"({"data":null,"status":"completed"})");
  EXPECT_TRUE(fake.running);
  EXPECT_EQ(fake.stops, 0);
  // A session whose earlier run ended is not sent to that run's results by a start held back.
  kx6_viewstate_obj* fourth =
      session(80, "<vs><event><id>6</id><desc>vhdiscovery</desc><results><results><scanstart_utc>9</scanstart_utc>"
                  "</results></results></event></vs>");
  // This event already holds results, which a poll would normally report as "completed". The start
  // that was held back must take precedence, or the page would show the old results as if they
  // were new.
  EXPECT_EQ(step("2", {}, fourth)["status"], "in_progress");
  EXPECT_EQ(step("3", {}, fourth).value("error", ""), "Another discovery is running; start again when it has ended.");

  // The poll follows the status text while no results came.
  const nlohmann::json poll = step("3");
  EXPECT_EQ(poll["status"], "in_progress");
  EXPECT_EQ(poll["data"]["status"], "Initializing Discovery Engine");
  EXPECT_EQ(poll["data"]["substatus"], "");
  EXPECT_EQ(poll["data"].size(), 14u);
  for (const char* n : {"progress", "subprogress", "progressmax", "subprogressmax", "snmpsent", "snmprecd", "icmpsent",
                        "icmprecd", "subnetcount", "nodecount", "routercount", "switchcount"})
    EXPECT_EQ(poll["data"][n], "0") << n;

  // Cancel ends the event, stops the run and drops the wizard.
  EXPECT_EQ(call({{"action", "device"}, {"type", "discover"}, {"cancel", "true"}}).body, R"({"data":null,"status":"completed"})");
  // The event goes together with the run, so the next poll from this session has nothing to follow
  // and is rejected.
  EXPECT_EQ(xml_find_child(s->tree(), "event"), nullptr);
  EXPECT_EQ(xml_find_path(s->tree(), "wiz/discover", nullptr, nullptr, false), nullptr);
  EXPECT_FALSE(fake.running);
  EXPECT_EQ(step("3")["status"], "rejected");
}

// The engine would leave out a range it cannot read and, with none left, search other networks:
// such a start is refused, naming the range and the text, and nothing begins.
TEST_F(JsonActions, AKickOffWithAnUnreadableRangeNamesItAndStartsNothing) {
  // Ranges are numbered from 1 by position, so a bad end in u1 is reported as "Range 2". The
  // offending text is quoted unchanged, "x<b>" included, and an empty address gets its own
  // wording.
  struct {
    cgi_fields posted;
    const char* error;
  } cases[] = {
      {{{"wiz/discover/ranges/u0/start", "10.77.0.300"}, {"wiz/discover/ranges/u0/end", "10.77.0.9"}},
       "Range 1: the start \"10.77.0.300\" is not an IPv4 address"},
      {{{"wiz/discover/ranges/u0/start", "10.0.0.1"}, {"wiz/discover/ranges/u0/end", "10.0.0.9"},
        {"wiz/discover/ranges/u1/start", "10.0.1.1"}, {"wiz/discover/ranges/u1/end", "x<b>"}},
       "Range 2: the end \"x<b>\" is not an IPv4 address"},
      {{{"wiz/discover/ranges/u0/start", "10.0.0.1"}, {"wiz/discover/ranges/u0/end", ""}},
       "Range 1: the end is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const nlohmann::json r = step("2", c.posted);
    EXPECT_EQ(r["status"], "rejected");
    EXPECT_TRUE(r["data"].is_null());
    // Only the beginning of the message is compared, so it may continue after the part that names
    // the range.
    EXPECT_EQ(r.value("error", "").rfind(c.error, 0), 0u) << r.dump();
    EXPECT_FALSE(fake.running);
    EXPECT_EQ(fake.begins, 0);
    EXPECT_TRUE(fake.kickoffs.empty());
    EXPECT_EQ(xml_find_child(s->tree(), "event"), nullptr);
  }
  // Another way of finding the devices leaves the stored ranges alone.
  xml_set_value_at_path(s->tree(), "wiz/discover/mode", "host");
  EXPECT_EQ(step("2")["status"], "in_progress");
  EXPECT_EQ(fake.kickoffs.size(), 1u);
}

TEST_F(JsonActions, WithoutTheKickOffAStartIsRejectedAndChangesNothing) {
  discovery_result_hooks_table().kickoff = nullptr;
  // Set so that the early refusal can be told from a late one: a normal start drops this limit,
  // but without a kick-off hook the step has to give up before it changes the wizard.
  xml_set_value_at_path(s->tree(), "wiz/discover/limit/type/router", "true");
  EXPECT_EQ(step("2"), nlohmann::json::parse(R"({"data":null,"status":"rejected"})"));
  EXPECT_FALSE(fake.running);
  EXPECT_EQ(fake.begins, 0);
  EXPECT_EQ(xml_find_child(s->tree(), "event"), nullptr);
  EXPECT_EQ(vs("wiz/discover/limit/type/router"), "true");

  // A kick-off the task manager did not take leaves nothing running either.
  install_fake_hooks();
  // This time the hook exists but reports that the task was not taken. The run flag must be clear
  // and no event stored afterwards, otherwise every later start would be held back by a run that
  // doesn't exist.
  fake.schedule = false;
  EXPECT_EQ(step("2")["status"], "rejected");
  EXPECT_FALSE(fake.running);
  EXPECT_EQ(xml_find_child(s->tree(), "event"), nullptr);
}

TEST_F(JsonActions, ThePollFollowsTheEventsResults) {
  // No event means nothing was started, and an event without results means still running. An error
  // code gives a rejection with the stored error text, or a general sentence when there is none. A
  // scan start inside the nested results means completed.
  struct {
    const char* event;
    const char* status;
    bool data;
    const char* error;  // what the page tells the person; null: no "error"
  } cases[] = {
      {"", "rejected", false, "No discovery was started from this page."},
      {"<event><id>3</id></event>", "in_progress", true, nullptr},
      {"<event><id>3</id><results><errorcode>5</errorcode></results></event>", "rejected", false,
       "The discovery failed."},
      {"<event><id>3</id><results><errorcode>shutdown</errorcode><errortext>The discovery engine ended before the "
       "discovery completed; start it again.</errortext></results></event>",
       "rejected", false, "The discovery engine ended before the discovery completed; start it again."},
      {"<event><id>3</id><results><results><scanstart_utc>9</scanstart_utc></results></results></event>", "completed",
       true, nullptr},
  };
  // Deliberately untidy. Quotes and surrounding blanks are stripped, so progress reads "7". An
  // entry of three parts keeps the last, so substatus:a:b gives "b", and one of four parts,
  // x:y:z:w, is dropped. Three members remain.
  fake.status = "status:'Scanning',substatus:a:b,x:y:z:w,progress: '7' ";
  for (const auto& c : cases) {
    kx6_viewstate_obj* who = session(90, std::string("<vs>") + c.event + "</vs>");
    const nlohmann::json r = step("3", {}, who);
    EXPECT_EQ(r["status"], c.status) << c.event;
    if (c.data) EXPECT_EQ(r["data"], nlohmann::json::parse(R"({"progress":"7","status":"Scanning","substatus":"b"})"));
    else EXPECT_TRUE(r["data"].is_null()) << c.event;
    if (c.error) EXPECT_EQ(r.value("error", "<none>"), c.error) << c.event;
    else EXPECT_FALSE(r.contains("error")) << c.event;
  }
  EXPECT_TRUE(discovery_status_json_of("").is_null());
  // "a" has no colon and "b:c:d:e" has too many, so no entry is usable and the result is null, not
  // an empty object.
  EXPECT_TRUE(discovery_status_json_of("a,b:c:d:e").is_null());
}

TEST_F(JsonActions, UnknownRequestsAreRejected) {
  // The values lie on either side of the steps 1 to 5, with one that is no number and one, 2 to
  // the power of 32, that doesn't fit in 32 bits. A request left out altogether is rejected too.
  for (const char* r : {"0", "6", "x", "4294967296"}) EXPECT_EQ(step(r)["status"], "rejected") << r;
  EXPECT_EQ(call({{"action", "device"}, {"type", "discover"}}).body, R"({"data":null,"status":"rejected"})");
}

TEST_F(JsonActions, ARangeListOfNonObjectsIsTheLibrarysError) {
  xml_obj* ranges = xml_make_path(s->tree(), "wiz/discover/ranges");
  // u0 is a plain value here, not an element with start and end, so it becomes a JSON string where
  // an object is needed. The JSON library's exception has to end as an ordinary 400 reply.
  xml_add_value(ranges, "u0", "10.0.0.1");
  webtest::page_reply r = call({{"action", "device"}, {"type", "ipRange"}});
  EXPECT_EQ(r.status, "HTTP/1.1 400 Invalid request");
  const nlohmann::json e = nlohmann::json::parse(r.body);
  ASSERT_TRUE(e.is_object() && e.size() == 1 && e["error"].is_string()) << r.body;
  EXPECT_EQ(e["error"].get<std::string>().rfind("[json.exception.type_error.", 0), 0u) << r.body;
}

TEST_F(JsonActions, TheLastStepTurnsTheStartWizardOffInTheSiteSettingsFile) {
  config_ref site(config_create_object(KX6_SITESETTINGS_TYPEID, 5100));
  ASSERT_TRUE(site && site->attach_tree(xml_parse("<misc><id>5100</id><typeid>3899999</typeid>"
                                                  "<startwizard>true</startwizard></misc>"),
                                        true));
  cfg_singleton_set(KX6_SITESETTINGS_TYPEID, site.get());
  xml_set_value_at_path(s->tree(), "event/id", "4");
  std::filesystem::create_directories(folder.path + "/config");  // the store's own folder
  // A file that cannot be written (a folder in its place) keeps the wizard on and says so.
  const std::string native = platform::native_path(config_record_path(KX6_SITESETTINGS_TYPEID, 5100));
  // A folder with the file's own name makes the write fail without touching any permissions. It
  // stays empty, so it can simply be removed for the second attempt.
  std::filesystem::create_directory(native);
  EXPECT_EQ(step("5"), nlohmann::json::parse(R"({"data":null,"status":"rejected",)"
                                             R"("error":"The start wizard stays on: the site settings could not be )"
                                             R"(written (Access is denied)."})"));
  // The setting in memory must still be on after the failed write, so that it agrees with the
  // message the person was given.
  EXPECT_STREQ(xml_get_text(site->tree(), "startwizard", ""), "true");
  std::filesystem::remove(native);
  // Set again so that the successful attempt has an event to end, whatever the failed one left
  // behind.
  xml_set_value_at_path(s->tree(), "event/id", "4");
  EXPECT_EQ(step("5"), nlohmann::json::parse(R"({"data":null,"status":"completed"})"));
  EXPECT_EQ(xml_find_child(s->tree(), "event"), nullptr);
  int64_t id = 0;
  uint32_t type = 0;
  const char* error = nullptr;
  // Reads the record back from disk, because the object in memory alone would not prove that the
  // change was saved.
  xml_ptr t = config_read_object_file(config_record_path(KX6_SITESETTINGS_TYPEID, 5100), &id, &type, &error);
  ASSERT_TRUE(t) << (error ? error : "");
  EXPECT_STREQ(xml_get_text(t.get(), "startwizard", ""), "false");
}

// The results of a finished discovery: kept nodes and subnets, their types, the selection.
TEST_F(JsonActions, TheResultsKeepWhatThisDiscoveryFound) {
  // The engine's attributes arrive as "@" values.
  xml_ptr t(xml_new());
  xml_obj* nodes = xml_add_new_child(t.get(), "nodes");
  // A null argument leaves the attribute out, while an empty string writes it empty. The rows
  // below rely on that difference: node 3 falls back to its address and node 4 gets a null name.
  auto node = [&](const char* id, const char* name, const char* flags, const char* stamp, const char* ip) {
    xml_obj* n = xml_add_new_child(nodes, "node");
    if (id) xml_add_value(n, "@id", id);
    if (name) xml_add_value(n, "@name", name);
    if (flags) xml_add_value(n, "@flags", flags);
    if (stamp) xml_add_value(n, "@timestamp", stamp);
    if (ip) xml_add_value(xml_add_new_child(n, "addresses"), "@primaryIP", ip);
  };
  auto subnet = [&](const char* id, const char* hop, const char* stamp) {
    xml_obj* n = xml_add_new_child(nodes, "subnet");
    xml_add_value(n, "@id", id);
    xml_add_value(n, "@start", "10.1.0.0");
    xml_add_value(n, "@end", "10.1.0.255");
    if (hop) xml_add_value(n, "@hop", hop);
    xml_add_value(n, "@timestamp", stamp);
  };
  // 2098176 is 2097152 + 1024. The 1024 bit alone makes node 2 a router, so node 1 carries both
  // bits and shows that server wins over router.
  node("1", "both", "2098176", "1000", "10.1.0.1");   // router and server bits: a server
  // Together with the nodes stamped 1000 this fixes the boundary: a stamp equal to the scan start
  // is kept, and 999 is dropped.
  node("2", "old", "1024", "999", "10.1.0.2");        // one second before the scan start
  node("3", "", "16384", "1000", "10.1.0.3");         // empty name: its address; a hub or switch
  node("4", nullptr, "0", "2000", nullptr);            // no name: null; unknown
  // Of the three subnets only the one with hop "0" is kept. Hop "1" and a missing hop are both
  // left out, although all of them carry a stamp that is recent enough.
  subnet("10", "0", "1000");
  subnet("11", "1", "1000");
  subnet("12", nullptr, "1000");
  xml_add_new_child(nodes, "other");
  // The step gets a clone, so the tree built above stays whole for the typing check at the end of
  // this test.
  fake.topology.reset(xml_clone(t.get()));

  xml_ptr results(xml_parse("<results><results><scanstart_utc>1000</scanstart_utc></results></results>"));
  xml_add_child(xml_make_path(s->tree(), "event"), "results", results.release());
  const nlohmann::json r = step("4");
  EXPECT_EQ(r["status"], "completed");
  EXPECT_EQ(r["data"]["devices"], nlohmann::json::parse(R"([{"node":{"id":"1","name":"both"}},
      {"node":{"id":"3","name":"10.1.0.3"}},{"node":{"id":"4","name":null}}])"));
  EXPECT_EQ(r["data"]["subnets"], nlohmann::json::parse(R"([{"subnet":{"end":"10.1.0.255","id":"10","start":"10.1.0.0"}}])"));
  EXPECT_EQ(r["data"]["types"], discovery_types_json());
  EXPECT_EQ(r["data"]["types"].size(), 7u);
  EXPECT_EQ(r["data"]["types"][0], nlohmann::json::parse(R"({"type":{"id":"router","name":"Routers"}})"));
  EXPECT_EQ(r["data"]["types"][6]["type"]["name"], "Unknown or Non-SNMP responding device");
  // The step uses up the nested results: they leave the event, and their scan start is kept under
  // config.
  EXPECT_EQ(xml_find_path(s->tree(), "event/results/results", nullptr, nullptr, false), nullptr);
  EXPECT_EQ(vs("config/scanstart_utc"), "1000");
  // All seven types are selected, including those without a device in this result, whereas the
  // device and subnet selections list just the ids that were kept.
  EXPECT_EQ(values_of("wiz/discover/limit/type"),
            "router=true hub_sw=true domaincontroller=true server=true workstation=true printer=true unknown=true ");
  EXPECT_EQ(values_of("wiz/discover/limit/device"), "1=true 3=true 4=true ");
  EXPECT_EQ(values_of("wiz/discover/limit/subnet"), "10=true ");

  // Typed on the node itself.
  xml_ptr typed(xml_clone(t.get()));
  xml_ptr limit(xml_parse("<limit><device/><subnet/></limit>"));
  // With 0 as the start time nothing is too old, so node 2 remains and four types come out. The
  // limit handed in has its device and subnet elements ready but empty.
  topology_filter_since(0, typed.get(), limit.get());
  std::vector<std::string> types;
  for (const xml_item* it = xml_find_child(typed.get(), "nodes")->first; it; it = it->next)
    if (std::string(it->name) == "node") types.push_back(xml_get_text(it->child, "typestring", "?"));
  EXPECT_EQ(types, (std::vector<std::string>{"server", "router", "hub_sw", "unknown"}));
  EXPECT_EQ(topology_filter_since(0, nullptr, limit.get()), nullptr);
}

TEST_F(JsonActions, AnEngineThatCannotBeReachedGivesEmptyLists) {
  fake.topology.reset();
  const nlohmann::json r = step("4");
  EXPECT_EQ(r["status"], "completed");
  EXPECT_EQ(r["data"]["devices"], nlohmann::json::array());
  EXPECT_EQ(r["data"]["subnets"], nlohmann::json::array());
  // The type list doesn't depend on the topology, so it is complete even when there are no devices
  // to show.
  EXPECT_EQ(r["data"]["types"].size(), 7u);
  // A missing hook must give the same reply as a hook that returns nothing, so the step has to
  // test the pointer before calling it.
  discovery_result_hooks_table().topology = nullptr;
  EXPECT_EQ(step("4")["data"]["devices"], nlohmann::json::array());
}

}  // namespace
