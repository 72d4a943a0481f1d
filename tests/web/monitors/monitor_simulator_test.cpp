// The monitor simulator: the timeline over a settable clock and a chosen zone, with alert actions
// whose availability schedules and alert maps decide what fires; the outage's start against
// Python's zoneinfo; and the route's answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/timezone.h"
#include "base/xml.h"
#include "config/alert_obj.h"
#include "config/collection.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/viewstate_obj.h"
#include "tests/harness/temp_folder.h"
#include "web/pages/monitors/monitor_simulator.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "tests/web/status_fixture.h"
#include "tests/web/web_test_support.h"
#include "harness/test_paths.h"

namespace {

// Wednesday 2024-01-10 12:00 UTC: a winter week in London, so local time is UTC.
constexpr uint32_t winter_now = 1704888000;
// Sunday 2024-01-07 00:00 UTC, the start of that week.
constexpr uint32_t winter_sunday = 1704585600;

// The second argument is where the machine's local-time file would go; a path that does not exist
// keeps the host's own zone out, so the answer rests on tz and the zone database alone.
int zone_of(const char* tz) { return tz_detect_zone(tz, "/nonexistent", "/usr/share/zoneinfo", winter_now); }

tz_calendar calendar(const char* tz) {
  // EXPECT rather than ASSERT below, because a fatal assertion needs a function returning void; on
  // a failure the calendar still comes back and the message names the zone.
  tz_calendar cal;
  EXPECT_TRUE(tz_select(cal, zone_of(tz))) << tz;
  return cal;
}

// One character for each quarter hour, 24 * 4 = 96, so a time's slot is hour * 4 + minute / 15.
// '1' opens a slot and '0' closes it.
std::string all_day(char c) { return std::string(96, c); }

// An action with its availability (one text for every day) and alert map.
config_ref action(int64_t id, const char* name, const std::string& availability, const char* map) {
  config_ref r(new kx6_alert_obj(id, 1000000, nullptr));
  std::string days;
  // With the same text on all seven days, a result depends on the time of day and not on the
  // weekday.
  for (const char* d : {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"})
    days += std::string("<") + d + ">" + availability + "</" + d + ">";
  std::string text = "<alert><id>" + std::to_string(id) + "</id><typeid>1000000</typeid><parentid>900</parentid>";
  // A null name leaves out the whole nv branch, which makes an unnamed action. Names go in
  // unencoded, so they must hold no markup characters.
  if (name) text += std::string("<nv><ui><name>") + name + "</name></ui></nv>";
  text += "<availability>" + days + "</availability><alertmap>" + map + "</alertmap></alert>";
  EXPECT_TRUE(r->attach_tree(xml_parse(text.c_str()), true)) << text;
  return r;
}

// Values stay texts so that an absent element, read as "", differs from "0". The view owns its
// strings and may outlive the tree it was read from.
struct event_view {
  std::string type, state, n, response, remaining, used, truncated;
  uint32_t utc = 0;
  std::vector<std::string> alerts;  // "named:skipped enabled mapped scheduled noteaten"
};

// Walks the items once: finding the i-th child anew is quadratic over a 20,000-test timeline.
std::vector<event_view> events_of(const xml_obj* timeline) {
  std::vector<event_view> out;
  for (const xml_item* it = timeline->first; it; it = it->next) {
    if (!it->is_element() || std::string_view(it->name) != "event") continue;
    const xml_obj* e = it->child;
    event_view v;
    v.type = xml_get_text(e, "type", "");
    v.state = xml_get_text(e, "state", "");
    v.n = xml_get_text(e, "n", "");
    v.response = xml_get_text(e, "response", "");
    v.remaining = xml_get_text(e, "remaining", "");
    v.used = xml_get_text(e, "used", "");
    v.truncated = xml_get_text(e, "truncated", "");
    v.utc = uint32_t(xml_get_int64(e, "utc", 0));
    // An event without alerts keeps an empty vector, and an action without a name shows as "-".
    // Finding by index is fine here, as the list is only as long as the test's actions.
    if (const xml_obj* alerts = xml_find_child(e, "alerts"))
      for (unsigned j = 0; const xml_obj* a = xml_find_child(alerts, "alert", j); ++j)
        v.alerts.push_back(std::string(xml_get_text(a, "named", "-")) + ":" + xml_get_text(a, "skipped", "") +
                           xml_get_text(a, "enabled", "") + xml_get_text(a, "mapped", "") +
                           xml_get_text(a, "scheduled", "") + xml_get_text(a, "noteaten", ""));
    out.push_back(v);
  }
  return out;
}

// One entry for each failed test in timeline order, so the size is also the number of failed
// tests.
std::vector<std::string> failed_states(const std::vector<event_view>& ev) {
  std::vector<std::string> out;
  for (const auto& e : ev)
    if (e.type == "test" && e.response == "fail") out.push_back(e.state);
  return out;
}

// The result points into ev, so ev must outlive it and stay unchanged; that is why callers hold
// the events in a named variable first.
std::vector<const event_view*> of_type(const std::vector<event_view>& ev, const char* type) {
  std::vector<const event_view*> out;
  for (const auto& e : ev)
    if (e.type == type) out.push_back(&e);
  return out;
}

// Settings of the simulation go under ui/sim, those of the monitor under object. A value left out
// of either makes the simulator use its default.
xml_ptr inputs(const std::string& sim, const std::string& object = "") {
  return xml_ptr(xml_parse(("<vs><ui><sim>" + sim + "</sim></ui><object>" + object + "</object></vs>").c_str()));
}

}  // namespace

TEST(MonitorSimulation, Timelines) {
  const tz_calendar london = calendar("Europe/London");
  std::vector<sim_alert_action> actions;
  // The first flag switches an action on for alert cycles, the second for the recovery. This one
  // is open, mapped and on, so it fires each time.
  actions.push_back({action(11, "beta", all_day('1'), "1-99"), true, true});
  // Mapped to cycle 2 alone and off for the recovery: skipped in cycle 1 with mapped 0, fired in
  // cycle 2, skipped again at the recovery.
  actions.push_back({action(12, "Alpha", all_day('1'), "2"), true, false});
  // Closed in every slot, so it is skipped throughout with scheduled 0.
  actions.push_back({action(13, nullptr, all_day('0'), "1-99"), true, true});
  // The same name as the second action but for case, with the flags the other way round; the pair
  // brings out how ties between equal names are settled.
  actions.push_back({action(14, "alpha", all_day('1'), "1-99"), false, true});

  // Defaults: six failed tests, cycles at the third and sixth, the pass and the recovery.
  {
    xml_ptr vs = inputs("");
    xml_ptr t = monitor_simulate(vs.get(), actions, london, winter_now);
    const auto ev = events_of(t.get());
    // The third failure turns the state to down and starts the first cycle; later failures stay
    // down while alerts remain.
    EXPECT_EQ(failed_states(ev), (std::vector<std::string>{"warn", "warn", "down", "down", "down", "down"}));
    const auto alerts = of_type(ev, "alert");
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0]->n, "1");
    EXPECT_EQ(alerts[1]->n, "2");
    // This is what is left after the cycle, so it falls by one from the first cycle to the second.
    EXPECT_EQ(alerts[0]->remaining, "3");
    EXPECT_EQ(alerts[1]->remaining, "2");
    EXPECT_EQ(alerts[0]->used, "1");
    // Unnamed first, then by name without case, skipped before fired, switched on before off.
    EXPECT_EQ(alerts[0]->alerts, (std::vector<std::string>{"-:11101", "Alpha:11011", "alpha:10111", "beta:01111"}));
    // Alpha now fires while alpha is still switched off, so skipped before fired puts them the
    // other way round than in cycle 1.
    EXPECT_EQ(alerts[1]->alerts, (std::vector<std::string>{"-:11101", "alpha:10111", "Alpha:01111", "beta:01111"}));
    // First test at the outage's start: Sunday 12:00; the first cycle after three tests and two waits.
    EXPECT_EQ(ev.front().utc, winter_sunday + 12 * 3600);
    // Three tests of 3 s and two waits of 300 s make 609 s, so the cycle stands at 12:10:09, when
    // the third test has ended.
    EXPECT_EQ(alerts[0]->utc, winter_sunday + 12 * 3600 + 3 * 3 + 2 * 300);
    const auto recover = of_type(ev, "recover");
    ASSERT_EQ(recover.size(), 1u);
    // Four digits instead of five: an element that the recovery lacks adds nothing to the text.
    // The enabled digit follows the second flag here, so Alpha is off and alpha is on.
    EXPECT_EQ(recover[0]->alerts, (std::vector<std::string>{"-:1110", "Alpha:1011", "alpha:0111", "beta:0111"}));
    EXPECT_EQ(ev.back().type, "wait");
    EXPECT_EQ(ev.back().state, "up");
    // The timeline closes with the passing test, the recovery and a wait, which puts the pass
    // third from the end.
    EXPECT_EQ(ev[ev.size() - 3].response, "pass");
    // Every event starts with its time and type.
    const xml_obj* first = xml_find_child(t.get(), "event");
    ASSERT_NE(first, nullptr);
    // Walks the items directly, since a lookup by name would not show their order.
    EXPECT_STREQ(first->first->name, "utc");
    EXPECT_STREQ(first->first->next->name, "type");
  }

  // Failed tests start 303 s apart (3 s of test, 300 s of wait). 4320 minutes are 259200 s, so the
  // last one starts at 855 * 303 = 259065 s: 856 tests, and with a cycle on every third, 285
  // cycles. One minute has room for the test at 0 s only.
  struct {
    const char* name;
    std::string sim, object;
    size_t tests;
    size_t cycles;
    bool recovers;
  } cases[] = {
      {"downtime 0 is one minute", "<downtime>0</downtime>", "", 1, 0, false},
      {"downtime 5000 is 4320 minutes", "<downtime>5000</downtime>", "", 856, 285, true},
      {"notifyfailures above the tests", "", "<notifyfailures>7</notifyfailures>", 6, 0, false},
      {"maxalerts 0", "", "<maxalerts>0</maxalerts>", 6, 2, true},
      {"not a number is the default, below the range the least", "<downtime>x</downtime>",
       "<notifyfailures>-3</notifyfailures>", 6, 6, true},
  };
  for (const auto& c : cases) {
    xml_ptr vs = inputs(c.sim, c.object);
    xml_ptr t = monitor_simulate(vs.get(), actions, london, winter_now);
    const auto ev = events_of(t.get());
    EXPECT_EQ(failed_states(ev).size(), c.tests) << c.name;
    EXPECT_EQ(of_type(ev, "alert").size(), c.cycles) << c.name;
    // A recovery is expected exactly where a cycle took place, even if that cycle fired nothing,
    // as with maxalerts 0.
    EXPECT_EQ(of_type(ev, "recover").size(), c.recovers ? 1u : 0u) << c.name;
  }

  // maxalerts 0: nothing fires, and the state is lost from the first cycle on.
  {
    xml_ptr vs = inputs("", "<maxalerts>0</maxalerts>");
    const auto ev = events_of(monitor_simulate(vs.get(), actions, london, winter_now).get());
    EXPECT_EQ(failed_states(ev), (std::vector<std::string>{"warn", "warn", "lost", "lost", "lost", "lost"}));
    for (const event_view* a : of_type(ev, "alert")) {
      EXPECT_EQ(a->used, "");
      // The character after the colon is the skipped digit.
      for (const std::string& x : a->alerts) EXPECT_EQ(x.substr(x.find(':') + 1, 1), "1") << x;
    }
  }
}

TEST(MonitorSimulation, DaysAndSlotsInLocalTime) {
  const tz_calendar london = calendar("Europe/London");
  // Day 9 is Tuesday.
  tz_date d;
  ASSERT_TRUE(tz_break_down(london, sim_start_time(london, winter_now, 9, 7, 30), d));
  // Weekdays count from Sunday as 0, and the day wraps round the week: 9 - 7 = 2.
  EXPECT_EQ(d.weekday, 2);
  EXPECT_EQ(d.hour, 7);
  EXPECT_EQ(d.minute, 30);

  // One slot open on every day: an action scheduled for it alone.
  auto only_slot = [](unsigned slot) {
    std::string s = all_day('0');
    s[slot] = '1';
    return s;
  };
  // 23:59 is in slot 23 * 4 + 3 = 95, the last of the day, and 00:07 in slot 0. Hour 25 comes out
  // at 01:00, slot 4.
  struct {
    const char* when;
    unsigned slot;
  } cases[] = {{"<hour>23</hour><min>59</min>", 95}, {"<hour>0</hour><min>7</min>", 0}, {"<hour>25</hour>", 4}};
  for (const auto& c : cases) {
    std::vector<sim_alert_action> actions;
    actions.push_back({action(21, "here", only_slot(c.slot), "1"), true, true});
    // Open only in the neighbouring slot, so a result off by one quarter hour would fire this
    // action instead. Slot 95 takes 94, because index 96 is past the end of the text.
    actions.push_back({action(22, "next", only_slot(c.slot == 95 ? 94 : c.slot + 1), "1"), true, true});
    // One failure is enough for cycle 1, the only one in the maps, and a test that takes no time
    // leaves the cycle at the very start of the outage.
    xml_ptr vs = inputs(std::string(c.when) + "<avgdelay>0</avgdelay>", "<notifyfailures>1</notifyfailures>");
    const auto ev = events_of(monitor_simulate(vs.get(), actions, london, winter_now).get());
    const auto alerts = of_type(ev, "alert");
    ASSERT_FALSE(alerts.empty()) << c.when;
    EXPECT_EQ(alerts[0]->alerts, (std::vector<std::string>{"here:01111", "next:11101"})) << c.when;
  }
}

// With tests of no length and waits of 1 s, an outage of 4320 minutes would need 259200 tests, so
// the limit is what ends the loop and not the downtime.
TEST(MonitorSimulation, ALongOutageEndsAfterTheTestLimit) {
  const tz_calendar london = calendar("Europe/London");
  std::vector<sim_alert_action> actions;
  // The map has no upper end, so it covers the cycles however many there are.
  actions.push_back({action(31, "a", all_day('1'), "1-"), true, true});
  xml_ptr vs = inputs("<downtime>4320</downtime><avgdelay>0</avgdelay>",
                      "<testing><up>1</up><warn>1</warn><down>1</down><lost>1</lost></testing>");
  xml_ptr t = monitor_simulate(vs.get(), actions, london, winter_now);
  const auto ev = events_of(t.get());
  EXPECT_EQ(failed_states(ev).size(), sim_max_tests);
  // The cut is marked on the last event of the loop; the recovery follows.
  ASSERT_GE(ev.size(), 4u);
  const event_view& cut = ev[ev.size() - 4];
  EXPECT_EQ(cut.type, "wait");
  EXPECT_EQ(cut.truncated, "1");
  EXPECT_EQ(ev[ev.size() - 3].response, "pass");
  EXPECT_EQ(ev[ev.size() - 2].type, "recover");
  size_t marked = 0;
  // Adds one for each event that has the mark, to show that no earlier event carries it.
  for (const auto& e : ev) marked += !e.truncated.empty();
  EXPECT_EQ(marked, 1u);
}

// The outage's start in weeks with a daylight-saving change, against Python's zoneinfo.
TEST(MonitorSimulation, StartTimesMatchZoneinfo) {
  // Each change falls on the Sunday that opens its week, so day 0 holds the skipped or repeated
  // hour and days 1 to 6 must already use the new offset.
  struct week {
    const char* tz;
    uint32_t now;  // a moment within the week
  } weeks[] = {
      {"Europe/London", 1711900800},     // 2024-03-31 16:00 UTC, the change that morning
      {"Europe/London", 1730203200},     // 2024-10-29 12:00 UTC, two days after the change back
      {"America/New_York", 1710079200},  // 2024-03-10 14:00 UTC
      {"America/New_York", 1730804400},  // 2024-11-05 11:00 UTC
  };
  // Hours 1 to 3 lie around the changes. On 2024-03-31 London goes from 01:00 straight to 02:00,
  // so 01:30 does not exist; zoneinfo counts it with the offset before the change, as 01:30 UTC.
  // Where an hour comes twice, zoneinfo takes the first.
  const unsigned hours[] = {0, 1, 2, 3, 12, 23};
  std::ostringstream input;
  std::vector<uint32_t> ours;
  for (const week& w : weeks) {
    // The zone as the detection reads it from TZ, handed over directly: the environment of a
    // process with threads is no place to change it in.
    tz_calendar cal;
    ASSERT_TRUE(tz_select(cal, tz_detect_zone(w.tz, "/etc/localtime", "/usr/share/zoneinfo", w.now)));
    for (unsigned day = 0; day < 7; ++day)
      for (unsigned hour : hours) {
        // Input lines and results grow in step, 4 * 7 * 6 = 168 of each, because the comparison
        // below goes by position.
        input << w.tz << " " << w.now << " " << day << " " << hour << " 30\n";
        ours.push_back(sim_start_time(cal, w.now, day, hour, 30));
      }
  }
  kx_test::temp_folder dir;
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // script reads it.
  std::ofstream(dir.path + "/in.txt") << input.str();
  // Python counts weekdays from Monday as 0, so (weekday + 1) % 7 is the number of days since
  // Sunday: 0 for a Sunday (6), 3 for a Wednesday (2).
  std::ofstream(dir.path + "/t0.py")
      << "import sys, datetime\n"
         "from zoneinfo import ZoneInfo\n"
         "for line in open(sys.argv[1]):\n"
         "    tz, now, day, hour, minute = line.split()\n"
         "    z = ZoneInfo(tz)\n"
         "    local = datetime.datetime.fromtimestamp(int(now), z)\n"
         "    sunday = local.date() - datetime.timedelta(days=(local.weekday() + 1) % 7)\n"
         "    d = sunday + datetime.timedelta(days=int(day))\n"
         "    t = datetime.datetime(d.year, d.month, d.day, int(hour), int(minute), tzinfo=z)\n"
         "    print(int(t.timestamp()))\n";
  FILE* p = ::popen(("/usr/bin/python3 " + dir.path + "/t0.py " + dir.path + "/in.txt").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char b[4096];
  // Reads to the end of the output before pclose, so that the script can write all its lines.
  for (size_t n; (n = std::fread(b, 1, sizeof b, p)) > 0;) text.append(b, n);
  // The script's exit status: a Python that is missing or stops with an error fails here and not
  // as a row of wrong times.
  ASSERT_EQ(::pclose(p), 0);
  std::istringstream lines(text);
  std::istringstream in(input.str());
  std::string want, asked;
  for (uint32_t got : ours) {
    ASSERT_TRUE(std::getline(lines, want));
    // Reads the question again in step with the answer, so that a failure names the zone, day and
    // hour.
    std::getline(in, asked);
    EXPECT_EQ(std::to_string(got), want) << asked;
  }
}

namespace {

// The clock hook is a plain function without arguments, so the time it returns has to live outside
// it.
std::atomic<uint32_t> sim_now{winter_now};
uint32_t sim_clock() { return sim_now.load(); }

// Without actions the page's timeline depends only on the monitor's settings and the view state.
std::vector<sim_alert_action> no_actions(int64_t) { return {}; }

class MonitorSimulatorPage : public kx_test::status_fixture {
 protected:
  // Points process-wide settings (store root, clock, alert source, templates) at this test;
  // TearDown has to put back each one, or later tests in the same process would inherit them.
  void SetUp() override {
    config_set_store_root(folder.path);
    kx6_monitor_obj::set_clock(sim_clock);
    monitor_simulator_set_alert_source(no_actions);
    admin = user(5, "", true);
    // The number is the sid that the redirects in the test carry.
    s = session(77);
    tpl_registry_reset();
    ASSERT_TRUE(tpl_startup_load((std::string(kx_test::binary_dir()) + "/install/internal/templates\\*.t").c_str()));
  }
  void TearDown() override {
    tpl_registry_reset();
    monitor_simulator_set_alert_source(nullptr);
    kx6_monitor_obj::set_clock(nullptr);
    // Done before the temporary folder goes, which as a member lasts until the fixture is
    // destroyed.
    config_set_store_root(".");
    status_fixture::TearDown();
  }
  // Returns void because the ASSERT macros need it. The name is encoded in the XML, so the parsed
  // name holds a real <b> that the page must encode again.
  void mon(uint32_t type, int64_t id) {
    config_ref r(config_create_object(type, id));
    auto* m = dynamic_cast<kx6_monitor_obj*>(r.get());
    ASSERT_NE(m, nullptr);
    const std::string text = "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                             "</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn><down>60</down><lost>60</lost>"
                             "</testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>10</maxtest>"
                             "<nv><ui><name>sim &lt;b&gt;" + std::to_string(id) + "</name></ui></nv></monitor>";
    ASSERT_TRUE(m->attach_tree(xml_parse(text.c_str()), true));
    cfg_monitors().insert(m);
  }
  using reply = webtest::page_reply;
  // Without a user of its own the call runs as the administrator; the lower-case "get" is served
  // as a GET.
  reply call(bool post, const cgi_fields& q, const cgi_fields& b = {}, kx6_user_obj* who = nullptr) {
    return webtest::call_page(cgi_monitors_simulator, post ? "POST" : "get", 30000, true, q, b, s, who ? who : admin);
  }
  kx_test::temp_folder folder;
  kx6_user_obj* admin = nullptr;
  kx6_viewstate_obj* s = nullptr;
};

}  // namespace

TEST_F(MonitorSimulatorPage, Answers) {
  mon(16, 81);
  mon(202, 82);
  const std::string again = "HTTP/1.1 303 Data elsewhere http://h/cfg/cgi?sid=77&area=monitors&action=simulator&id=81&";
  EXPECT_EQ(call(false, {{"id", "999"}}).status, "HTTP/1.1 404 Object not found");
  // The value 255 for monitors does not open monitor 82, of type 202, to this user, while the
  // administrator gets it below.
  kx6_user_obj* ops = user(6, "<monitors>255</monitors>");
  const reply forbidden = call(false, {{"id", "82"}}, {}, ops);
  EXPECT_EQ(forbidden.status, "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(forbidden.body, "");
  EXPECT_EQ(call(false, {{"id", "82"}}).status, "HTTP/1.1 200 ok");

  // A post changes the view state and comes back; the following GET renders.
  reply r = call(true, {{"id", "81"}}, {{"ui/sim/downtime", "10"}, {"object/id", "5"}, {"top", "1"}});
  EXPECT_EQ(r.status + " " + r.location, again);
  EXPECT_STREQ(xml_get_text(s->tree(), "ui/sim/downtime", ""), "10");
  EXPECT_STREQ(xml_get_text(s->tree(), "object/id", ""), "81");
  EXPECT_STREQ(xml_get_text(s->tree(), "top", ""), "1");
  // "clearvs" in capitals is no change; in lower case it forces the redirect even when refused.
  r = call(false, {{"id", "81"}, {"CLEARVS", "ui/sim"}});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_STREQ(xml_get_text(s->tree(), "ui/sim/downtime", ""), "10");
  r = call(false, {{"id", "81"}, {"clearvs", "object"}});
  EXPECT_EQ(r.status + " " + r.location, again);
  EXPECT_NE(xml_find_child(s->tree(), "object"), nullptr);
  r = call(false, {{"id", "81"}, {"clearvs", "ui/sim"}});
  EXPECT_EQ(r.status + " " + r.location, again);
  // The default "gone" tells a removed value from one that is present but empty.
  EXPECT_STREQ(xml_get_text(s->tree(), "ui/sim/downtime", "gone"), "gone");

  r = call(false, {{"id", "81"}});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("<table class=\"list\" id=\"timeline\">"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("sim &lt;b&gt;81"), std::string::npos);
  EXPECT_EQ(r.body.find("sim <b>"), std::string::npos);
  // One failure starts a cycle for this monitor, so the timeline has a recovery even though there
  // are no actions to fire.
  EXPECT_NE(r.body.find("class=\"event recover\""), std::string::npos);
}
