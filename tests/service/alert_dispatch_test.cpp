// Alert selection and dispatch: which profiles and actions a monitor's alerts choose, what content
// the chosen actions get, and the counters the dispatchers change.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/logger.h"
#include "config/alert_obj.h"
#include "config/alert_routine_lookup.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/type_ids.h"
#include "service/alert_dispatch.h"
#include "service/alert_job.h"
#include "service/alert_selection.h"
#include "harness/log_tap.h"

namespace {

// Actions that a dispatch chooses end in a recorder instead of a real delivery, and the tests
// compare what was recorded with the monitor's counters, its journal and the service log. A
// fixture builds root 1, device 2 and monitor 3, a test adds profiles and actions, and a dispatch
// call then runs the chosen ones. Each run leaves one of these records. The hooks, collections and
// recorder state are shared by the whole process, so SetUp and TearDown must bracket each test.
struct ran_job {
  std::string name;
  std::string text;
  std::string recover;
  std::string info;
  std::string monitorid;
  std::string setting;  // "nv/marker" of the action
};
std::mutex ran_mutex;
std::vector<ran_job> ran;
// It applies to each action that runs while it is set, except one marked "mfail", whose own
// failure is checked first.
std::string next_failure;  // the failure text every action reports while not empty

// Answers as an action does: sent, or the failure an action with the marker "mfail" reports.
void recording_routine(xml_obj* action, xml_obj* content, xml_obj* result) {
  // A result may be absent, so each branch tests for it; the run is recorded either way.
  if (result && std::string(xml_get_text(action, "nv/marker", "")) == "mfail") {
    xml_set_value(result, "errorcode", "101");
    xml_set_value(result, "errortext", "The mail server refused the recipient");
  } else if (result && !next_failure.empty()) {
    xml_set_value(result, "errorcode", "301");
    xml_set_value(result, "errortext", next_failure.c_str());
  } else if (result) {
    xml_set_value(result, "msg", "sent");
  }
  ran_job j;
  auto text = [](const xml_obj* n, const char* path) {
    const char* t = xml_get_text(n, path, nullptr);
    return t ? std::string(t) : std::string("<none>");
  };
  j.text = text(content, "text");
  j.recover = text(content, "recover");
  j.info = text(content, "info");
  j.monitorid = text(content, "monitorid");
  j.setting = text(action, "nv/marker");
  // The lock covers the append alone. The tests read the list without it as soon as a dispatch
  // returns, so they need a job runner that has finished its jobs by then.
  std::lock_guard<std::mutex> lock(ran_mutex);
  ran.push_back(j);
}
// The type is ignored, so even a mail action of type 1000000 reaches the recorder and no relay is
// needed.
alert_action_routine recording_lookup(uint32_t) { return recording_routine; }

// Shared by the tests of the process and not reset in SetUp, so a test that moves it must move it
// back.
uint32_t fixed_now = 1765843200;  // 2025-12-16 00:00 UTC
uint32_t test_clock() { return fixed_now; }

// Builds the weekly schedule with the same row for each day. A row has 96 characters, one for each
// quarter of an hour, where '1' lets the action run and '0' holds it back.
std::string all_days(const std::string& row) {
  std::string s;
  for (const char* d : {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"})
    s += std::string("<") + d + ">" + row + "</" + d + ">";
  return "<availability>" + s + "</availability>";
}
const std::string always = all_days(std::string(96, '1'));

// Holds the smallest tree an alert can travel through: root 1 contains device 2, which contains
// monitor 3. A profile listing any of these three ids therefore reaches the monitor.
struct AlertDispatch : ::testing::Test {
  void SetUp() override {
    config_set_alert_routine_lookup(recording_lookup);
    alert_set_job_runner(alert_job_run);
    alert_set_clock(test_clock);
    ran.clear();
    next_failure.clear();
    root = add(cfg_containers(), config_typeid::root_group, 1, "<parentid>0</parentid>");
    device = add(cfg_containers(), config_typeid::device, 2, "<parentid>1</parentid>");
    // The link is made on both sides: the child names its parent in "parentid", and the parent
    // holds the child in its children.
    static_cast<kx6_group_obj*>(root)->children().insert(device);
    monitor = static_cast<kx6_monitor_obj*>(
        add(cfg_monitors(), 16, 3,
            "<parentid>2</parentid><enabled>1</enabled><testing><up>60</up><warn>60</warn><down>60</down>"
            "<lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5</maxalerts>"
            "<maxtest>0</maxtest><nv><ui><name>web</name></ui></nv>"));
    monitor->parentid = 2;
    static_cast<kx6_group_obj*>(device)->children().insert(monitor);
  }
  void TearDown() override {
    cfg_profiles().clear();
    cfg_alerts().clear();
    cfg_monitors().clear();
    cfg_containers().clear();
    config_set_alert_routine_lookup(nullptr);
    alert_set_job_runner(nullptr);
    alert_set_clock(nullptr);
  }
  // Makes a record from its XML body and puts it in the given collection. The pointer returned is
  // borrowed: it stays usable because the collection holds the record, so it must not be used
  // after that collection is cleared.
  static config_obj* add(config_obj_collection& where, uint32_t type, int64_t id, const std::string& body) {
    config_ref r(config_create_object(type, id));
    const std::string xml = "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                            "</typeid>" + body + "</r>";
    // A rejected tree fails the test with its XML shown, but the function carries on and still
    // inserts the record.
    EXPECT_TRUE(r->attach_tree(xml_parse(xml.c_str()), true)) << xml;
    where.insert(r.get());
    return r.get();
  }
  // A profile listing `listed` (ignore mode when `ignore`), with "nv/ui/enabled" = `enabled` unless
  // null.
  kx6_profile_obj* profile(int64_t id, std::vector<int64_t> listed, bool ignore = false,
                           const char* enabled = nullptr) {
    std::string body = ignore ? "<ignoremode>true</ignoremode>" : "";
    // Null leaves the element out, while "" writes an empty one. These are separate cases, and
    // ProfilesApplyByListingAndIgnoreMode checks both.
    if (enabled) body += std::string("<nv><ui><enabled>") + enabled + "</enabled></ui></nv>";
    auto* p = static_cast<kx6_profile_obj*>(add(cfg_profiles(), 3899990, id, body));
    for (int64_t l : listed) {
      // Ids are looked up among the containers first, then among the monitors, so an id must be
      // unique across both. One found in neither is dropped without a message: listing 99 gives
      // the same empty listing as {}.
      config_ref r = cfg_containers().find(l);
      if (!r) r = cfg_monitors().find(l);
      if (r) p->listing.insert(r.get());
    }
    return p;
  }
  // An action of the profile; `content` holds the occasions' switches and texts.
  kx6_alert_obj* action(kx6_profile_obj* p, int64_t id, const std::string& content, const std::string& extra) {
    // Id 20 gives the name "act20", seen in the log and the journal, and the marker "m20", which
    // the recorder keeps and ran_names() returns.
    auto* a = static_cast<kx6_alert_obj*>(
        add(cfg_alerts(), 1000006, id,
            "<parentid>" + std::to_string(p->id()) + "</parentid><nv><ui><name>act" + std::to_string(id) +
                "</name></ui><marker>m" + std::to_string(id) + "</marker></nv><content>" + content +
                "</content>" + extra));
    // The "parentid" alone does not put the action in the profile's list. Another profile can hold
    // the same action through an insert of its own.
    p->alerts.insert(a);
    return a;
  }
  static std::string bad_on(const char* text = "down") {
    return std::string("<bad><enabled>1</enabled><text>") + text + "</text></bad>";
  }
  static std::vector<std::string> ran_names() {
    std::vector<std::string> out;
    for (const ran_job& j : ran) out.push_back(j.setting);
    return out;
  }
  // Sends one bad alert at the given failure number. Earlier runs are forgotten first, so
  // ran_names() afterwards shows this dispatch alone; the count of alerts sent is left as it was.
  // The answer tells whether an action was chosen, not whether it succeeded: it is true for a
  // failing action too.
  bool bad_at(uint32_t level) {
    ran.clear();
    monitor->alert_level = level;
    return alert_dispatch_bad(*monitor, config_containers_holding(monitor->id()));
  }
  // Borrowed pointers into the collections, valid until TearDown clears them.
  config_obj* root = nullptr;
  config_obj* device = nullptr;
  kx6_monitor_obj* monitor = nullptr;
};

TEST(AlertSlot, QuarterHours) {
  // The slot is hour * 4 + minute / 15: 12:44 gives 48 + 2 = 50 and 23:45 gives 92 + 3 = 95. Hour
  // 25 would give 100 and is held at 95, the last place in a row of 96.
  struct {
    uint32_t hour, minute, slot;
  } cases[] = {{0, 0, 0}, {0, 14, 0}, {0, 15, 1}, {12, 44, 50}, {23, 45, 95}, {23, 59, 95}, {25, 0, 95}};
  for (const auto& c : cases) EXPECT_EQ(alert_slot_of(3, c.hour, c.minute).slot, c.slot) << c.hour << ":" << c.minute;
  // A weekday past the end wraps instead of being held at the last one: 9 - 7 = 2.
  EXPECT_EQ(alert_slot_of(9, 0, 0).weekday, 2u);
}

TEST_F(AlertDispatch, AlertMapChoosesFailureNumbers) {
  auto* p = profile(10, {2});
  // The map is a list of numbers and ranges, blanks allowed. "1, 3-" takes failure 1 and
  // everything from 3 up, so 7 matches and 2 is left to action 22.
  action(p, 20, bad_on(), always + "<alertmap>1, 3-</alertmap>");
  action(p, 21, bad_on(), always);  // no map: never
  action(p, 22, bad_on(), always + "<alertmap>2</alertmap>");
  struct {
    uint32_t level;
    std::vector<std::string> fired;
  } cases[] = {{1, {"m20"}}, {2, {"m22"}}, {3, {"m20"}}, {7, {"m20"}}, {0, {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(bad_at(c.level), !c.fired.empty()) << c.level;
    EXPECT_EQ(ran_names(), c.fired) << c.level;
  }
}

TEST_F(AlertDispatch, ProfilesApplyByListingAndIgnoreMode) {
  // Listing the device, the monitor itself or the root all apply. Ignore mode turns the listing
  // round: an empty one applies to the monitor, and one with device 2 leaves it out. The switch is
  // on when absent, empty, "TRUE" or beginning with "1", and off for "0" and "false".
  struct {
    std::vector<int64_t> listed;
    bool ignore;
    const char* enabled;
    bool fires;
  } cases[] = {
      {{2}, false, nullptr, true},    {{3}, false, nullptr, true},  {{1}, false, nullptr, true},
      {{99}, false, nullptr, false},  {{}, false, nullptr, false},  {{}, true, nullptr, true},
      {{2}, true, nullptr, false},    {{2}, false, "TRUE", true},   {{2}, false, "", true},
      {{2}, false, "1x", true},       {{2}, false, "0", false},     {{2}, false, "false", false},
  };
  for (const auto& c : cases) {
    // Each round reuses ids 10 and 20, so the records of the round before must go first.
    cfg_profiles().clear();
    cfg_alerts().clear();
    auto* p = profile(10, c.listed, c.ignore, c.enabled);
    action(p, 20, bad_on(), always + "<alertmap>1-</alertmap>");
    EXPECT_EQ(bad_at(1), c.fires) << (c.listed.empty() ? 0 : c.listed[0]) << " " << c.ignore << " "
                                  << (c.enabled ? c.enabled : "-");
    EXPECT_EQ(ran.size(), c.fires ? 1u : 0u);
  }
}

TEST_F(AlertDispatch, SubnetAndSmartGroupBothBringTheirProfiles) {
  // The address puts the device inside subnet 5 and outside subnet 7, both added below.
  ASSERT_TRUE(device->attach_tree(xml_parse("<r><id>2</id><typeid>3899973</typeid><parentid>1</parentid>"
                                            "<props><ip>127.0.0.9</ip></props></r>"),
                                  true));
  // The new tree repeats the settings from SetUp and adds the tag "x", which the smart group's
  // constraint names.
  ASSERT_TRUE(monitor->attach_tree(
      xml_parse("<r><id>3</id><typeid>16</typeid><parentid>2</parentid><enabled>1</enabled><testing><up>60</up>"
                "<warn>60</warn><down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures>"
                "<maxalerts>5</maxalerts><maxtest>0</maxtest><nv><ui><name>web</name></ui></nv>"
                "<tags><tag><name>x</name><value>1</value></tag></tags></r>"),
      true));
  add(cfg_containers(), config_typeid::subnet, 5, "<parentid>1</parentid><start>127.0.0.0</start><end>127.0.0.255</end>");
  add(cfg_containers(), config_typeid::subnet, 7, "<parentid>1</parentid><start>10.0.0.0</start><end>10.0.0.255</end>");
  add(cfg_containers(), config_typeid::smart_group, 6,
      "<parentid>1</parentid><constraints><r><mode>7</mode><tagname>x</tagname></r></constraints>");
  const config_obj_array containers = config_containers_ancestry(3);
  // The root is the parent of the subnet, the smart group and the device, yet it appears once,
  // ahead of them. Subnet 7 is missing because its range does not hold the device's address.
  std::vector<int64_t> ids;
  for (config_obj* c : containers) ids.push_back(c ? c->id() : 0);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 5, 6, 2})) << "counting containers with their ancestors, then the parent";
  action(profile(10, {5}), 20, bad_on(), always + "<alertmap>1-</alertmap>");
  action(profile(11, {6}), 21, bad_on(), always + "<alertmap>1-</alertmap>");
  // This profile must stay silent, which shows that a subnet counts by its range and not merely by
  // existing.
  action(profile(12, {7}), 22, bad_on(), always + "<alertmap>1-</alertmap>");
  EXPECT_TRUE(bad_at(1));
  EXPECT_EQ(ran_names(), (std::vector<std::string>{"m20", "m21"}));
}

TEST_F(AlertDispatch, ActionReachedTwiceRunsOnce) {
  auto* p1 = profile(10, {2});
  // One profile applies through the device and the other through the monitor, so the same action
  // is found by two routes.
  auto* p2 = profile(11, {3});
  kx6_alert_obj* a = action(p1, 20, bad_on(), always + "<alertmap>1-</alertmap>");
  p2->alerts.insert(a);
  EXPECT_TRUE(bad_at(1));
  EXPECT_EQ(ran_names(), std::vector<std::string>{"m20"});
}

TEST_F(AlertDispatch, AvailabilitySlotOfNow) {
  // The slot is asked of the service, so the test need not know how the clock's time becomes a
  // weekday and a quarter of an hour.
  const alert_time_slot now = alert_slot_now();
  std::string row(96, '1');
  // Closes a single quarter of an hour out of the week's 7 * 96 = 672, the one the dispatch falls
  // in. Action 20 is held back while action 21, open all week, still runs.
  row[now.slot] = '0';
  const char* days[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  std::string avail = "<availability>";
  for (uint32_t d = 0; d < 7; ++d)
    avail += std::string("<") + days[d] + ">" + (d == now.weekday ? row : std::string(96, '1')) + "</" +
             days[d] + ">";
  avail += "</availability>";
  auto* p = profile(10, {2});
  action(p, 20, bad_on(), avail + "<alertmap>1-</alertmap>");
  action(p, 21, bad_on(), always + "<alertmap>1-</alertmap>");
  EXPECT_TRUE(bad_at(1));
  EXPECT_EQ(ran_names(), std::vector<std::string>{"m21"});
}

TEST_F(AlertDispatch, BadContentAndCounter) {
  auto* p = profile(10, {2});
  action(p, 20, bad_on("plain text"), always + "<alertmap>1-</alertmap>");
  // Starting above zero shows that the dispatch adds to the count, 4 to 5, and does not set it.
  monitor->alertssent = 4;
  EXPECT_TRUE(bad_at(1));
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].recover, "false");
  EXPECT_EQ(ran[0].info, "<none>");
  EXPECT_EQ(ran[0].monitorid, "3");
  EXPECT_EQ(ran[0].text, "plain text");
  EXPECT_EQ(monitor->alertssent.load(), 5u);
  // Nothing chosen: no counter change.
  EXPECT_FALSE(bad_at(0));
  EXPECT_EQ(monitor->alertssent.load(), 5u);
}

TEST_F(AlertDispatch, RecoveryNeedsTheLevelReached) {
  auto* p = profile(10, {2});
  // The map names 5 alone, but for a recovery it is a threshold: a failure that reached 9 is also
  // reported as over.
  action(p, 20, "<good><enabled>true</enabled><text>up</text></good>", always + "<alertmap>5</alertmap>");
  for (uint32_t reached : {0u, 1u, 4u, 5u, 9u}) {
    ran.clear();
    // Set again each round, because a recovery that is sent puts both counters back to zero.
    monitor->alertssent = 3;
    monitor->alert_level = 7;
    monitor_state_snapshot before;
    // The level that decides is the one in the snapshot. The monitor's own level is 7 throughout,
    // so using it would send the recovery for 0, 1 and 4 as well.
    before.alert_level = reached;
    const bool sent = alert_dispatch_recovery(*monitor, before, config_containers_holding(3));
    EXPECT_EQ(sent, reached >= 5) << reached;
    EXPECT_EQ(ran.size(), reached >= 5 ? 1u : 0u) << reached;
    EXPECT_EQ(monitor->alertssent.load(), reached >= 5 ? 0u : 3u) << reached;
    EXPECT_EQ(monitor->alert_level.load(), reached >= 5 ? 0u : 7u) << reached;
    if (!ran.empty()) {
      EXPECT_EQ(ran[0].recover, "true");
    }
  }
}

// The monitor's journal holds each bad and recovery alert with its action, its mail recipients and
// whether it was sent; info alerts are not part of it.
TEST_F(AlertDispatch, JournalOfTheAlertsSent) {
  // The journal's times come from the monitors' clock.
  struct monitor_clock {
    // The dispatch clock from SetUp does not reach the journal, so this one is set too. The
    // destructor takes it away even when an ASSERT leaves the test early.
    monitor_clock() { kx6_monitor_obj::set_clock(test_clock); }
    ~monitor_clock() { kx6_monitor_obj::set_clock(nullptr); }
  } clock;
  auto* p = profile(10, {2});
  action(p, 20, bad_on() + "<good><enabled>1</enabled><text>up</text></good><info><enabled>1</enabled></info>",
         always + "<alertmap>1-</alertmap>");
  // Written out in full because action() fixes the type and the marker, and this one needs the
  // mail type and "mfail". It has content for bad alerts alone, so the recovery runs act20 only.
  auto* mail = static_cast<kx6_alert_obj*>(
      add(cfg_alerts(), 1000000, 21,
          "<parentid>10</parentid><nv><ui><name>Mail ops</name></ui><marker>mfail</marker><sendmail><u0>"
          "ops@example.test</u0><u1>duty@example.test</u1></sendmail></nv><content>" + bad_on() + "</content>" +
              always + "<alertmap>1-</alertmap>"));
  p->alerts.insert(mail);
  // A monitor has no journal until its first alert is recorded.
  EXPECT_FALSE(monitor->journal());
  EXPECT_TRUE(bad_at(1));
  xml_ptr doc(xml_parse("<d><alertmsg>note</alertmsg></d>"));
  EXPECT_TRUE(alert_dispatch_info(*monitor, doc.get(), config_containers_holding(3)));
  // A minute between the bad alerts and the recovery lets the entries be told apart by time.
  fixed_now += 60;
  monitor_state_snapshot before;
  before.alert_level = 1;
  EXPECT_TRUE(alert_dispatch_recovery(*monitor, before, config_containers_holding(3)));
  ASSERT_TRUE(monitor->journal());
  const std::vector<monitor_alert_event> a = monitor->journal()->alerts();
  // Two bad alerts and one recovery; the info alert ran as well but adds no entry. The newest
  // comes first, so the recovery is at index 0.
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].time, fixed_now);
  EXPECT_TRUE(a[0].recovery);
  EXPECT_TRUE(a[0].sent);
  EXPECT_EQ(a[0].action, "act20");
  EXPECT_EQ(a[0].recipient, "");
  // The two bad alerts in the order the actions ran.
  for (const monitor_alert_event& e : {a[1], a[2]}) {
    EXPECT_EQ(e.time, fixed_now - 60);
    EXPECT_FALSE(e.recovery);
    if (e.action == "Mail ops") {
      EXPECT_FALSE(e.sent);
      EXPECT_EQ(e.recipient, "ops@example.test, duty@example.test");
      EXPECT_EQ(e.detail, "The mail server refused the recipient");
    } else {
      EXPECT_EQ(e.action, "act20");
      EXPECT_TRUE(e.sent);
      EXPECT_EQ(e.detail, "");
    }
  }
  // The loop accepts either action for each entry, so two entries of the same action would pass
  // it; this rules that out.
  EXPECT_NE(a[1].action, a[2].action);
  // Gives the minute back for the tests that run later in the same process.
  fixed_now -= 60;
}

// A failing action is said in the service log when it starts failing and whenever its reason
// changes, not at every alert (the peer's words in brackets may differ each time), and once when it
// is sent again.
TEST_F(AlertDispatch, FailingActionIsLoggedOncePerChangeOfCondition) {
  kx_test::log_tap tap(service_logger(), spdlog::level::info);
  auto* p = profile(10, {2});
  action(p, 77, bad_on(), always + "<alertmap>1-</alertmap>");
  // Counts a text in everything logged since the tap was opened, so the expected numbers in the
  // steps are running totals.
  auto said = [&](const std::string& what) {
    size_t n = 0;
    const std::string text = tap.text.str();
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // The second and third steps differ only in the bracketed time, 1 ms against 3 ms, and count as
  // one reason, so the line stays at 1. The change to a refusal adds a line, the first success
  // after it says "sent again" once, and a new failure after that is logged afresh, giving 2.
  const struct {
    const char* failure;  // "" sends
    size_t unreachable, refused, again;  // the lines said so far
  } steps[] = {
      {"", 0, 0, 0},
      {"the mail relay 127.0.0.1:2525 could not be reached (Failed to connect after 1 ms)", 1, 0, 0},
      {"the mail relay 127.0.0.1:2525 could not be reached (Failed to connect after 3 ms)", 1, 0, 0},
      {"the mail server refused the recipient ops@example.test (the server answered: 550 5.1.1 no such user)", 1, 1, 0},
      {"the mail server refused the recipient ops@example.test (the server answered: 550 5.1.1 no such user)", 1, 1, 0},
      {"", 1, 1, 1},
      {"", 1, 1, 1},
      {"the mail relay 127.0.0.1:2525 could not be reached (Failed to connect after 2 ms)", 2, 1, 1},
  };
  uint32_t level = 1;
  for (const auto& s : steps) {
    next_failure = s.failure;
    EXPECT_TRUE(bad_at(level++));
    // The text searched for stops before the milliseconds, so it matches whichever time the
    // failure gives.
    EXPECT_EQ(said("alert \"act77\" for monitor \"web\" was not sent: the mail relay 127.0.0.1:2525 could not be "
                   "reached (Failed to connect"),
              s.unreachable)
        << s.failure << "\n" << tap.text.str();
    EXPECT_EQ(said("alert \"act77\" for monitor \"web\" was not sent: the mail server refused the recipient "
                   "ops@example.test (the server answered: 550 5.1.1 no such user)"),
              s.refused)
        << s.failure << "\n" << tap.text.str();
    EXPECT_EQ(said("alert \"act77\" is sent again (monitor \"web\")"), s.again) << s.failure << "\n" << tap.text.str();
  }
  next_failure.clear();
  // Every failure is in the monitor's journal all the same.
  ASSERT_TRUE(monitor->journal());
  size_t failed = 0;
  for (const monitor_alert_event& e : monitor->journal()->alerts()) failed += e.sent ? 0 : 1;
  // Steps two to five and the last one fail, which makes 5 entries, although the log has just 3
  // failure lines.
  EXPECT_EQ(failed, 5u);
}

TEST_F(AlertDispatch, InfoRunsOncePerMessage) {
  auto* p = profile(10, {2});
  // There is no alert map here: unlike a bad alert, an info alert does not need one to choose the
  // action.
  action(p, 20, "<info><enabled>1</enabled><text>note: %generatedcontent%</text></info>", always);
  xml_ptr doc(xml_parse("<d><alertmsg>first</alertmsg><alertmsg>second</alertmsg><alertmsg></alertmsg>"
                        "<sub><alertmsg>deep</alertmsg></sub></d>"));
  EXPECT_TRUE(alert_dispatch_info(*monitor, doc.get(), config_containers_holding(3)));
  // "first" and "second" each give a run. The empty message gives none, and neither does the one
  // nested under "sub", since only direct children count.
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0].info, "true");
  EXPECT_EQ(ran[0].recover, "<none>");
  EXPECT_EQ(monitor->alertssent.load(), 0u);
  xml_ptr empty(xml_new());
  ran.clear();
  // A document without messages is still a success with nothing to run, while a null document
  // below is answered with false.
  EXPECT_TRUE(alert_dispatch_info(*monitor, empty.get(), config_containers_holding(3)));
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(alert_dispatch_info(*monitor, nullptr, config_containers_holding(3)));
}

TEST_F(AlertDispatch, ListForMonitorLeavesRecordsAlone) {
  // The list reads this switch more strictly than the dispatch does: "1" would let the action run
  // but does not count as enabled here.
  auto* p = profile(10, {2}, false, "1");
  kx6_alert_obj* a = action(p, 20, bad_on() + "<good><enabled>1</enabled></good>", always);
  auto* q = profile(11, {3});
  kx6_alert_obj* b = action(q, 21, "<bad><enabled>0</enabled></bad>", always);
  // Id 99 matches no record, so this profile lists nothing and adds no entry to the list.
  profile(12, {99});
  std::vector<alert_list_entry> list = alert_list_for_monitor(3);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].action.get(), a);
  EXPECT_FALSE(list[0].bad_enabled) << "the profile's switch reads \"1\", not \"true\"";
  EXPECT_FALSE(list[0].good_enabled);
  // The profile's switch is applied to the entry's own flags, so building a list cannot turn off
  // the shared record that later dispatches use.
  EXPECT_TRUE(a->bad_enabled) << "the record keeps its switch";
  EXPECT_EQ(list[1].action.get(), b);
  EXPECT_FALSE(list[1].bad_enabled);
}

}  // namespace
