// The monitor list actions (clone, delete, enable and disable, orphan, suspend) and the two
// downloads (debug run, state dump), driven through their handlers over a small store whose record
// files go to a temporary folder; each redirect's Location is compared whole.
#include "web/pages/monitors/monitor_actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "platform/paths.h"
#include "tests/harness/temp_folder.h"
#include "tests/web/rejected_reason.h"
#include "tests/web/status_fixture.h"
#include "tests/web/smartgroup_members.h"
#include "tests/web/web_test_support.h"
#include "web/pages/monitors/monitor_action_fields.h"
#include "web/pages/monitors/monitor_debug.h"

namespace {

// SetUp hands test_clock to the monitors, and tests read the same value back, so a time worked out
// from it compares exactly: a suspension of 3600 seconds must end at 1700000000 + 3600 =
// 1700003600.
std::atomic<uint32_t> fake_now{1700000000};
uint32_t test_clock() { return fake_now.load(); }

// The sid is the id of the session that SetUp opens with session(77); change the two together or
// the Location comparisons fail.
const std::string loc = "http://h/cfg/cgi?sid=77&area=";
namespace tid = config_typeid;

using handler_fn = bool (*)(wsTcp&, xml_obj*, bool, const cgi_fields&, const cgi_fields&, kx6_viewstate_obj*,
                            kx6_user_obj*);

// Holds an admin, a session and the orphan group over a store root of its own. box() and mon() put
// a record in memory and also write its file, so a test can check the two sides separately: live
// objects through the pointers returned, disk through stored() and file_holds().
class MonitorActions : public kx_test::status_fixture {
 protected:
  // The store root is set before any record exists, so the files that box() and mon() write land
  // in the folder. A fatal failure here makes gtest skip the test body, so nothing is written
  // under another root. The orphan group has id 3, which the orphan test expects in its redirect
  // and in the monitor's parentid.
  void SetUp() override {
    ASSERT_FALSE(folder.path.empty());
    config_set_store_root(folder.path);
    kx6_monitor_obj::set_clock(test_clock);
    admin = user(5, "", true);
    s = session(77);
    orphans = add(tid::orphaned_group, 3);
    cfg_singleton_set(tid::orphaned_group, orphans);
  }
  // The clock and the store root are process-wide and would carry over into later tests. The
  // folder member outlives this call, so by the time it is destroyed the root no longer points at
  // it.
  void TearDown() override {
    kx6_monitor_obj::set_clock(nullptr);
    config_set_store_root(".");
    status_fixture::TearDown();
  }

  // A container with its file.
  kx6_group_obj* box(uint32_t type, int64_t id, kx6_group_obj* parent) {
    // The parent's id is set before copy_for_save, so the copy written to disk is taken with it in
    // place.
    kx6_group_obj* g = group(type, id, "g" + std::to_string(id), parent);
    if (g && parent) g->set_parent_id(parent->id());
    EXPECT_TRUE(config_write_object_file(g->copy_for_save(), id));
    return g;
  }
  // A monitor of the kind the factory makes, below `parent`, registered and written.
  kx6_monitor_obj* mon(uint32_t type, int64_t id, kx6_group_obj* parent, const std::string& nv = "") {
    config_ref r(config_create_object(type, id));
    auto* m = dynamic_cast<kx6_monitor_obj*>(r.get());
    // EXPECT plus an early return, because gtest's ASSERT macros can't be used in a function that
    // returns a value.
    EXPECT_NE(m, nullptr) << type;
    if (!m) return nullptr;
    // The name is "m" and the id, which clones_of() relies on. `nv` is spliced in beside <ui>, so
    // "<cmd>/bin/true</cmd>" ends up at nv/cmd and can be read back by that path.
    const std::string text = "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                             "</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn><down>60</down>"
                             "<lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts>"
                             "<maxtest>10</maxtest><nv><ui><name>m" + std::to_string(id) + "</name></ui>" + nv +
                             "</nv></monitor>";
    EXPECT_TRUE(m->attach_tree(xml_parse(text.c_str()), true)) << type;
    cfg_monitors().insert(m);
    // Without a parent the monitor sits in the registry alone and no container reaches it; the
    // suspend test uses that for monitors 30 and 34. With one, the link is made from both ends, as
    // the child list and parentid are checked separately.
    if (parent) {
      EXPECT_TRUE(parent->adopt(m));
      m->parentid = parent->id();
    }
    m->state = MONITOR_UP;
    // Written last, once parentid is set. This call stores the monitor's own file, not the
    // parent's.
    EXPECT_TRUE(config_write_object_file(m->copy_for_save(), id));
    return m;
  }

  using reply = webtest::page_reply;
  // Runs one handler in the fixture's session. `q` is the query and `b` the form, kept apart
  // because the handlers treat them differently; without `who` the request is the admin's.
  reply call(handler_fn handler, bool post, const cgi_fields& q, const cgi_fields& b = {},
             kx6_user_obj* who = nullptr) {
    return webtest::call_page(handler, post ? "post" : "get", 30000, true, q, b, s, who ? who : admin);
  }
  // A reply that is no redirect can be compared in the same way: the refused clone gives "HTTP/1.1
  // 403 Access Forbidden (none)".
  std::string redirect(const reply& r) { return r.status + " " + r.location; }

  // A value of the record's file, "<no file>" when there is none.
  std::string stored(uint32_t type, int64_t id, const char* path) {
    int64_t rid = 0;
    uint32_t rtype = 0;
    const char* error = nullptr;
    xml_ptr t = config_read_object_file(config_record_path(type, id), &rid, &rtype, &error);
    return t ? xml_get_text(t.get(), path, "<none>") : "<no file>";
  }
  // Looks for the member among the plain text items of the named list in the container's file,
  // comparing ids as text and skipping nested elements. A missing file or list also gives false,
  // so a false answer alone doesn't show that the file was rewritten.
  bool file_holds(uint32_t type, int64_t id, const std::string& list, int64_t member) {
    int64_t rid = 0;
    uint32_t rtype = 0;
    const char* error = nullptr;
    xml_ptr t = config_read_object_file(config_record_path(type, id), &rid, &rtype, &error);
    const xml_obj* l = t ? xml_find_child(t.get(), list.c_str()) : nullptr;
    for (const xml_item* it = l ? l->first : nullptr; it; it = it->next)
      if (!it->is_element() && std::to_string(member) == it->text) return true;
    return false;
  }
  // A clone's id isn't known beforehand, so clones are found by the name in their tree: those of
  // monitor 101 are called "m101 [cloned]". The match is on the whole name.
  std::vector<kx6_monitor_obj*> clones_of(const std::string& name) {
    std::vector<kx6_monitor_obj*> out;
    for (config_obj* r : cfg_monitors().get_all())
      if (std::string(xml_get_text(r->tree(), "nv/ui/name", "")) == name + " [cloned]")
        out.push_back(dynamic_cast<kx6_monitor_obj*>(r));
    return out;
  }

  kx_test::temp_folder folder;
  kx6_user_obj* admin = nullptr;
  kx6_viewstate_obj* s = nullptr;
  kx6_group_obj* orphans = nullptr;
};

}  // namespace

TEST(MonitorActionFields, IdsPathsAndDurations) {
  struct {
    const char* text;
    bool ok;
    int64_t id;
  } ids[] = {{"5", true, 5},       {"-7", true, -7}, {"", true, 0},       {"-", true, 0},
             {"abc", false, 0},    {"12x", false, 0}, {" 5", false, 0},   {"9223372036854775807", true, INT64_MAX},
             {"9223372036854775808", false, 0},       {"-9223372036854775808", true, INT64_MIN}};
  // An empty text and a lone "-" are accepted and read as 0, while trailing letters, a leading
  // space or one step past INT64_MAX are refused.
  for (const auto& c : ids) {
    // Starts at 1, not 0, so a call that reports success without storing anything fails on the
    // rows that expect 0.
    int64_t id = 1;
    EXPECT_EQ(action_read_id(c.text, id), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(id, c.id) << c.text;
    }
  }
  // Slashes of both kinds are stripped from the front of a field name; in a path, runs of either
  // kind also become a single "/".
  EXPECT_EQ(action_field_name("/\\/id"), "id");
  EXPECT_EQ(action_tree_path("\\\\object//nv\\x"), "object/nv/x");
  struct {
    const char* text;
    uint64_t seconds;
  } durations[] = {{"3600", 3600}, {"abc", 0}, {"-5", 0}, {"12x", 12}, {"", 0},
                   {"99999999999999999999999", UINT64_MAX}};
  // Unlike an id, a duration takes the digits it starts with: "12x" is 12 here but refused above.
  // With no leading digit the result is 0, which the suspend action treats as a resume, and a
  // number too large stays at UINT64_MAX instead of wrapping.
  for (const auto& c : durations) EXPECT_EQ(action_leading_seconds(c.text), c.seconds) << c.text;

  // The tree starts with ids 4 and 1 so that the fields aimed at them can be seen to have no
  // effect.
  xml_ptr vs(xml_parse("<vs><object><id>4</id><nv><a>old</a></nv></object><event><id>1</id></event></vs>"));
  action_fields_to_viewstate({{"object/nv/a", "1"}, {"object/nv/a", "2"}, {"top", "t"}, {"ID", "9"},
                              {"Object/ID", "9"}, {"event/id", "9"}, {"event/results/x", "r"}, {"bad name", "x"},
                              {"\\object\\\\nv\\b", "b"}},
                             vs.get());
  // The first object/nv/a replaces "old" and the second is added beside it, giving 1 and 2. The id
  // fields are dropped in either case of letters, and so is the name with a space. The backslashed
  // path lands in the same nv as the others.
  EXPECT_EQ(xml_to_string(vs.get(), "vs", false, -1),
            "<vs><object><id>4</id><nv><a>1</a><a>2</a><b>b</b></nv></object><event><id>1</id><results><x>r</x>"
            "</results></event><top>t</top></vs>");
}

TEST_F(MonitorActions, CloneFromTheQueryOrTheForm) {
  kx6_group_obj* device = box(tid::device, 20, nullptr);
  mon(16, 101, device);
  mon(16, 102, device);
  mon(16, 103, device, "<cred><monitoring>424242</monitoring></cred>");

  // The query's monitor alone, and the edit page of its clone.
  reply r = call(cgi_monitors_clone, true, {{"id", "101"}}, {{"id", "102"}, {"id", "103"}});
  std::vector<kx6_monitor_obj*> c = clones_of("m101");
  ASSERT_EQ(c.size(), 1u);
  // The id in the Location is the clone's, not 101, so the user goes on to edit the copy.
  EXPECT_EQ(redirect(r), "HTTP/1.1 303 Data elsewhere " + loc + "monitors&action=edit&id=" +
                             std::to_string(c[0]->id()) + "&");
  EXPECT_TRUE(clones_of("m102").empty());
  // A clone starts switched off, both in its file and in memory, though its source is enabled.
  EXPECT_EQ(stored(16, c[0]->id(), "enabled"), "false");
  EXPECT_EQ(stored(16, c[0]->id(), "nv/ui/name"), "m101 [cloned]");
  EXPECT_EQ(stored(16, c[0]->id(), "parentid"), "20");
  EXPECT_FALSE(c[0]->enabled.load());

  // The form's monitors, both, and the list; the credential nobody may use is cleared with a reminder.
  r = call(cgi_monitors_clone, true, {}, {{"id", "102"}, {"id", "abc"}, {"id", "103"}});
  // "abc" stands between two good ids to show that an unreadable one is passed over without ending
  // the run.
  EXPECT_EQ(redirect(r), "HTTP/1.1 303 Data elsewhere " + loc + "monitors&action=list&");
  ASSERT_EQ(clones_of("m102").size(), 1u);
  ASSERT_EQ(clones_of("m103").size(), 1u);
  const int64_t c103 = clones_of("m103")[0]->id();
  EXPECT_EQ(stored(16, c103, "nv/cred/monitoring"), "0");
  EXPECT_EQ(stored(16, c103, "tags/tag/name"), "reminder(clone)");
  EXPECT_EQ(stored(16, c103, "tags/tag/value"), "Credential for Monitoring could not be cloned by user.");

  // A query id that names nothing clones nothing and goes back to that id.
  r = call(cgi_monitors_clone, false, {{"id", "999"}});
  EXPECT_EQ(redirect(r), "HTTP/1.1 303 Data elsewhere " + loc + "monitors&action=edit&id=999&");
}

TEST_F(MonitorActions, CloneOfAnExternalProcessNeedsTheUsersRight) {
  kx6_group_obj* device = box(tid::device, 20, nullptr);
  mon(202, 110, device, "<cmd>/bin/true</cmd>");
  // This user has the monitors right but isn't an admin, so the refusal below comes from the kind
  // of monitor and not from a general lack of access.
  kx6_user_obj* ops = user(6, "<monitors>255</monitors>");
  // Refused and told why, rather than sent on to the monitor's edit page, which refuses it too.
  reply r = call(cgi_monitors_clone, true, {{"id", "110"}}, {}, ops);
  EXPECT_EQ(redirect(r), "HTTP/1.1 403 Access Forbidden (none)");
  EXPECT_TRUE(clones_of("m110").empty());
  // The same request as the admin makes the clone, which shows that the user, not the record, was
  // the reason for the 403.
  call(cgi_monitors_clone, true, {{"id", "110"}});
  EXPECT_EQ(clones_of("m110").size(), 1u);
}

TEST_F(MonitorActions, DeleteMonitorsAndMembers) {
  kx6_group_obj* device = box(tid::device, 20, nullptr);
  mon(16, 5, device);
  mon(16, 6, device);
  mon(16, 7, device);
  mon(16, 8, device);
  // The device remembered in the session supplies the "#tab_listview_sel_20" at the end of the
  // redirect. Tests that don't set it expect the Location to end at "manage&".
  xml_set_value_at_path(s->tree(), "ui2/crumbs/device", "20");
  // "/id" loses its slash and counts as "id"; "member" deletes in the same way; "abc" is skipped.
  reply r = call(cgi_monitors_del, true, {}, {{"/id", "5"}, {"member", "6"}, {"id", "abc"}});
  EXPECT_EQ(redirect(r), "HTTP/1.1 303 Data elsewhere " + loc + "devices&action=manage&#tab_listview_sel_20");
  EXPECT_FALSE(cfg_monitors().contains(5));
  EXPECT_FALSE(cfg_monitors().contains(6));
  EXPECT_EQ(stored(16, 5, "id"), "<no file>");
  EXPECT_EQ(stored(16, 6, "id"), "<no file>");
  EXPECT_TRUE(cfg_monitors().contains(7));
  // Deleting also rewrites the device's file: 5 is gone from its list and 7, which wasn't named,
  // is there.
  EXPECT_FALSE(file_holds(tid::device, 20, "col", 5));
  EXPECT_TRUE(file_holds(tid::device, 20, "col", 7));

  // The query's id only when it is digits alone.
  call(cgi_monitors_del, false, {{"id", "-7"}});
  EXPECT_TRUE(cfg_monitors().contains(7));
  call(cgi_monitors_del, false, {{"id", "7"}});
  EXPECT_FALSE(cfg_monitors().contains(7));
  EXPECT_EQ(stored(16, 7, "id"), "<no file>");

  // "depend" takes the monitor out of the first field's container, and that is written.
  kx6_group_obj* g = box(tid::group, 9, nullptr);
  config_changeset cs;
  ASSERT_TRUE(cs.add_member_by_id(g, 8));
  cs.commit();
  // Shows that the link is on disk first; otherwise the check after the request would pass on a
  // file that never held it.
  ASSERT_TRUE(file_holds(tid::group, 9, "depends", 8));
  r = call(cgi_monitors_del, true, {}, {{"group", "9"}, {"depend", "8"}});
  EXPECT_EQ(redirect(r), "HTTP/1.1 303 Data elsewhere " + loc + "devices&action=manage&#tab_listview_sel_20");
  // The monitor itself stays, in the registry and on disk; the group's link to it is all that
  // goes.
  EXPECT_TRUE(cfg_monitors().contains(8));
  EXPECT_FALSE(g->find_member(8));
  EXPECT_FALSE(file_holds(tid::group, 9, "depends", 8));
  EXPECT_EQ(stored(16, 8, "id"), "8");
}

TEST_F(MonitorActions, DisableAndEnableThroughContainers) {
  // Group 40 holds device 41 (monitors 42 and 43) and group 44, which holds device 45 (monitor
  // 46). Switching 40 has to go down three levels to reach 46, while 51 under device 50 must stay
  // as it is.
  kx6_group_obj* top = box(tid::group, 40, nullptr);
  kx6_group_obj* device = box(tid::device, 41, top);
  kx6_group_obj* below = box(tid::group, 44, top);
  kx6_group_obj* inner = box(tid::device, 45, below);
  kx6_group_obj* other = box(tid::device, 50, nullptr);
  std::vector<kx6_monitor_obj*> mine{mon(16, 42, device), mon(16, 43, device), mon(16, 46, inner)};
  kx6_monitor_obj* outside = mon(16, 51, other);

  reply r = call(cgi_monitors_disable, true, {}, {{"\\id", "40"}, {"id", "x"}});
  EXPECT_EQ(redirect(r), "HTTP/1.1 303 Data elsewhere " + loc + "devices&action=manage&");
  // The live flag, the state, the file and the record's tree are separate copies of the same fact,
  // and a switch has to change them all.
  for (kx6_monitor_obj* m : mine) {
    EXPECT_FALSE(m->enabled.load()) << m->id();
    EXPECT_EQ(m->state.load(), MONITOR_DISABLED) << m->id();
    EXPECT_EQ(stored(16, m->id(), "enabled"), "false") << m->id();
    EXPECT_EQ(xml_get_text(m->tree(), "enabled", ""), std::string("false"));
  }
  EXPECT_TRUE(outside->enabled.load());
  EXPECT_EQ(stored(16, 51, "enabled"), "true");

  // "enable" other than "true" disables; "true" brings a disabled monitor back uninitialized.
  call(cgi_monitors_disable, true, {{"enable", "yes"}}, {{"id", "51"}});
  EXPECT_EQ(outside->state.load(), MONITOR_DISABLED);
  // 43 isn't named, so it stays disabled though its neighbour 42 comes back.
  call(cgi_monitors_disable, true, {{"enable", "true"}}, {{"id", "42"}, {"id", "51"}});
  EXPECT_EQ(mine[0]->state.load(), MONITOR_UNINITIALIZED);
  EXPECT_EQ(stored(16, 42, "enabled"), "true");
  EXPECT_EQ(outside->state.load(), MONITOR_UNINITIALIZED);
  EXPECT_EQ(mine[1]->state.load(), MONITOR_DISABLED);
  // Enabling a monitor that is on leaves its state alone.
  mine[0]->state = MONITOR_DOWN;
  EXPECT_TRUE(monitor_set_enabled(mine[0], true));
  EXPECT_EQ(mine[0]->state.load(), MONITOR_DOWN);
  EXPECT_FALSE(monitor_set_enabled(nullptr, true));
}

// The list's switch and suspend commands are writes the edit journal names: SmartGroups on
// "enabled", and on a state's name beside it, show each monitor switched or suspended at once, as
// the selections with nothing kept do, in the same order.
TEST_F(MonitorActions, SwitchesAndSuspensionsShowAtOnceAmongTheMembersOfASmartGroup) {
  kx6_group_obj* device = box(tid::device, 80, nullptr);
  for (int64_t id = 81; id < 86; ++id) mon(16, id, device);
  kx6_filter_obj* off = webtest::add_smartgroup(88, webtest::switched_off_rules);
  // Starts from the full set and takes out monitors whose state text or "enabled" matches, so it
  // lists those neither suspended nor switched off. A switched-off monitor therefore moves from
  // this group to `off`, while a suspended one leaves this group without entering the other.
  kx6_filter_obj* resting = webtest::add_smartgroup(
      89, "<devices>false</devices><start>full</start><constraints><c><mode>4</mode><name>state.text</name>"
          "<name>enabled</name><regex>\\i(suspended|false)</regex></c></constraints>");
  ASSERT_TRUE(off && resting);
  struct {
    handler_fn handler;
    cgi_fields query, body;
    int64_t changed;
    const char *off, *resting;  // the members after it
  } cases[] = {
      {cgi_monitors_disable, {}, {{"id", "83"}}, 83, "83 ", "85 84 82 81 "},
      {cgi_monitors_disable, {}, {{"id", "80"}}, 81, "85 84 83 82 81 ", ""},
      {cgi_monitors_disable, {{"enable", "true"}}, {{"id", "82"}, {"id", "84"}}, 84, "85 83 81 ", "84 82 "},
      {cgi_monitors_suspend, {{"duration", "600"}}, {{"id", "82"}}, 82, "85 83 81 ", "84 "},
      {cgi_monitors_suspend, {{"duration", "0"}}, {{"id", "82"}}, 82, "85 83 81 ", "84 82 "},
  };
  // The rows build on one another and can't be reordered. Row one switches off 83; row two names
  // device 80, so all five are off and `resting` is empty; row three brings back 82 and 84; row
  // four suspends 82, leaving "84 "; row five resumes it, giving "84 82 " again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.front().second + (c.query.empty() ? "" : " " + c.query.front().second));
    // Taken before the request, so the journal is asked just about what happened after this point.
    const uint64_t at = config_journal_now();
    call(c.handler, true, c.query, c.body);
    // A switch names its monitors; a suspension changes no tree and names none, but is known.
    EXPECT_TRUE(webtest::journal_knows(at));
    // Compares two truth values: a switch must name the changed monitor, and a suspension must
    // not.
    EXPECT_EQ(webtest::journal_names(at, c.changed), c.handler == cgi_monitors_disable);
    webtest::expect_members(off, c.off);
    webtest::expect_members(resting, c.resting);
  }
  cfg_containers().remove(88);
  cfg_containers().remove(89);
}

// A change a record's file cannot take (a folder in its place) is refused with the rejected edit: a
// switch that was not written is put back, so the page and the next start agree.
TEST_F(MonitorActions, ASwitchMoveOrMemberAFileDidNotTakeIsRefused) {
  kx6_group_obj* device = box(tid::device, 70, nullptr);
  kx6_monitor_obj* held = mon(16, 71, device);
  kx6_monitor_obj* free = mon(16, 72, device);
  const std::string held_file = platform::native_path(config_record_path(16, 71));
  std::filesystem::remove(held_file);
  // A folder under the file's own name makes the write fail while the rest of the store still
  // works.
  std::filesystem::create_directories(held_file);
  // The request names the device, so one call covers both monitors: 71 fails and is put back, 72
  // is written and stays off. The reply is still a 303, with the reason carried in its Location.
  const reply switched = call(cgi_monitors_disable, true, {}, {{"id", "70"}});
  EXPECT_EQ(switched.status, "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(webtest::rejected_reason(switched.location),
            "The monitor's file could not be written (Access is denied), so it was not disabled");
  EXPECT_TRUE(held->enabled.load());
  EXPECT_NE(held->state.load(), MONITOR_DISABLED);
  EXPECT_FALSE(free->enabled.load()) << "its own file was written";
  EXPECT_EQ(stored(16, 72, "enabled"), "false");

  EXPECT_EQ(
      webtest::rejected_reason(call(cgi_monitors_orphan, true, {}, {{"id", "71"}}).location),
      "A file that places the monitor could not be written (Access is denied), so it was not moved");
  // The move had to be undone in memory on both ends, parentid and the device's child list.
  EXPECT_EQ(held->parentid, 70) << "undone";
  EXPECT_TRUE(device->children().contains(71));
  kx6_group_obj* group = box(tid::group, 74, nullptr);
  config_changeset linked;
  ASSERT_TRUE(linked.add_member_by_id(group, 72));
  // The link must be committed while the group's file can still be written; the loop below then
  // blocks that file and the device's.
  ASSERT_TRUE(linked.commit());
  const std::string device_file = platform::native_path(config_record_path(tid::device, 70));
  const std::string group_file = platform::native_path(config_record_path(tid::group, 74));
  for (const std::string& file : {device_file, group_file}) {
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
  }
  EXPECT_EQ(webtest::rejected_reason(call(cgi_monitors_del, true, {}, {{"group", "74"}, {"depend", "72"}}).location),
            "The group's file could not be written (Access is denied), so the members were not taken out of it");
  EXPECT_TRUE(group->dependencies().contains(72)) << "kept";
  // A deletion stands whatever the device's list could not take: its file is gone.
  EXPECT_EQ(redirect(call(cgi_monitors_del, true, {}, {{"id", "72"}})),
            "HTTP/1.1 303 Data elsewhere " + loc + "devices&action=manage&");
  EXPECT_EQ(stored(16, 72, "id"), "<no file>");
}

// The switch of many changes the record's own tree in place into the image a single write stores:
// "enabled" set, top-level "dirty" values gone, the parent's id current; and the file written is
// that image byte for byte, as a single write of the record would write it.
TEST_F(MonitorActions, ASwitchedRecordAndItsFileAreItsCleanImage) {
  kx6_group_obj* device = box(tid::device, 60, nullptr);
  kx6_monitor_obj* m = mon(16, 61, device);
  // Makes the tree stale on purpose: a "dirty" value, and a parentid of 999 while the live field
  // stays 60. The switch has to remove the first and bring the second back to 60.
  xml_add_value(m->tree(), "dirty", "1");
  xml_set_value(m->tree(), "parentid", "999");
  ASSERT_EQ(m->parentid, 60);

  // Names the device rather than the monitor, so the change goes through the switch of a
  // container's monitors.
  call(cgi_monitors_disable, true, {}, {{"id", "60"}});
  EXPECT_EQ(xml_value_text(m->tree(), "dirty"), nullptr);
  EXPECT_EQ(xml_get_text(m->tree(), "parentid", ""), std::string("60"));
  EXPECT_EQ(xml_get_text(m->tree(), "enabled", ""), std::string("false"));
  const std::string path = platform::native_path(config_record_path(16, 61));
  // Binary mode keeps line ends untranslated, so the comparison is of the bytes on disk.
  auto bytes_of = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Kept before the next write, which replaces the same file.
  const std::string switched = bytes_of(path);
  // A file that can't be opened reads as an empty string, and two of those would compare equal
  // below.
  ASSERT_FALSE(switched.empty());
  ASSERT_TRUE(config_write_object_file(m->copy_for_save(), 61));
  EXPECT_EQ(bytes_of(path), switched);
  EXPECT_TRUE(xml_equal(m->tree(), m->copy_for_save().get()));
}

TEST_F(MonitorActions, OrphanMovesTheMonitorOnce) {
  kx6_group_obj* device = box(tid::device, 20, nullptr);
  kx6_monitor_obj* m = mon(16, 21, device);
  // The tab is the orphan group's, id 3, not that of the device the monitor came from.
  const std::string to_tab = "HTTP/1.1 303 Data elsewhere " + loc + "devices&action=manage&#tab_listview_sel_3";
  // A GET changes nothing.
  const reply got = call(cgi_monitors_orphan, false, {{"id", "21"}});
  EXPECT_EQ(got.status, "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(m->parentid, 20);
  EXPECT_TRUE(device->find_child(21));
  EXPECT_EQ(redirect(call(cgi_monitors_orphan, true, {{"id", "21"}})), to_tab);
  EXPECT_EQ(m->parentid, 3);
  EXPECT_FALSE(device->find_child(21));
  EXPECT_TRUE(orphans->find_child(21));
  EXPECT_EQ(stored(16, 21, "parentid"), "3");
  EXPECT_FALSE(file_holds(tid::device, 20, "col", 21));
  EXPECT_TRUE(file_holds(tid::orphaned_group, 3, "col", 21));

  // Already orphaned, unknown, or no id: nothing changes, the same answer.
  for (const cgi_fields& q : {cgi_fields{{"id", "21"}}, cgi_fields{{"id", "999"}}, cgi_fields{}})
    EXPECT_EQ(redirect(call(cgi_monitors_orphan, true, q)), to_tab);
  EXPECT_EQ(m->parentid, 3);
  // A second request for 21 must not add it to the group again.
  EXPECT_EQ(orphans->children().count(), 1u);
}

TEST_F(MonitorActions, SuspendAndResume) {
  // Device 20 holds 31, 33 and group 22, whose device 23 holds 32. 30 and 34 have no container, so
  // they change just when named directly.
  kx6_group_obj* device = box(tid::device, 20, nullptr);
  kx6_group_obj* sub = box(tid::group, 22, device);
  kx6_group_obj* inner = box(tid::device, 23, sub);
  kx6_monitor_obj* single = mon(16, 30, nullptr);
  kx6_monitor_obj* a = mon(16, 31, device);
  kx6_monitor_obj* b = mon(16, 32, inner);
  kx6_monitor_obj* off = mon(16, 33, device);
  kx6_monitor_obj* apart = mon(16, 34, nullptr);
  // Set by hand before any request. A disabled monitor inside a named device must stay at 5
  // through suspending and resuming alike.
  off->enabled = false;
  off->state = MONITOR_DISABLED;
  const std::vector<kx6_monitor_obj*> chosen{single, a, b};
  const std::string to_list = "HTTP/1.1 303 Data elsewhere " + loc + "monitors&action=list&";
  // Reads the live states in a fixed order: 30, 31, 32, 33, 34. In the lists below 0 is up, 4
  // suspended, 5 disabled, and 7 what a resume leaves behind.
  auto states = [&] {
    std::vector<uint32_t> v;
    for (kx6_monitor_obj* m : {single, a, b, off, apart}) v.push_back(m->state.load());
    return v;
  };
  // "ID" in capitals still reaches device 20, and "34x" is no id, so monitor 34 has to stay up
  // throughout.
  const cgi_fields ids{{"id", "30"}, {"ID", "20"}, {"id", "34x"}};

  EXPECT_EQ(redirect(call(cgi_monitors_suspend, true, {{"duration", "3600"}}, ids)), to_list);
  EXPECT_EQ(states(), (std::vector<uint32_t>{4, 4, 4, 5, 0}));
  for (kx6_monitor_obj* m : chosen) EXPECT_EQ(m->resetat.load(), fake_now.load() + 3600) << m->id();

  struct {
    const char* name;
    cgi_fields query;
    std::vector<uint32_t> want;
  } cases[] = {
      {"no duration changes nothing", {{"other", "1"}}, {4, 4, 4, 5, 0}},
      {"0 resumes", {{"duration", "0"}}, {7, 7, 7, 5, 0}},
      {"a suspension again", {{"duration", "60"}}, {4, 4, 4, 5, 0}},
      {"abc resumes", {{"duration", "abc"}}, {7, 7, 7, 5, 0}},
      {"up monitors too", {{"duration", "0"}}, {7, 7, 7, 5, 0}},
      {"-5 resumes", {{"duration", "-5"}}, {7, 7, 7, 5, 0}},
  };
  // A row starts from the states the one before it left: the first finds the monitors suspended
  // and must leave them at 4.
  for (const auto& c : cases) {
    // This row needs running monitors, to show that a duration of 0 moves them to 7 as well and
    // not just suspended ones.
    if (std::string(c.name) == "up monitors too")
      for (kx6_monitor_obj* m : chosen) m->state = MONITOR_UP;
    EXPECT_EQ(redirect(call(cgi_monitors_suspend, true, c.query, ids)), to_list) << c.name;
    EXPECT_EQ(states(), c.want) << c.name;
  }
  // The end of a suspension is capped below "never".
  call(cgi_monitors_suspend, true, {{"duration", "99999999999999999999"}}, {{"id", "30"}});
  EXPECT_EQ(single->state.load(), MONITOR_SUSPENDED);
  EXPECT_EQ(single->resetat.load(), MONITOR_TIME_NEVER - 1);
  // Suspending writes no file.
  EXPECT_EQ(stored(16, 30, "enabled"), "true");
}

TEST_F(MonitorActions, StateDumpLines) {
  MemQ empty;
  // Called directly, before any monitor exists, with a stamp that differs from the fake clock: the
  // header stands alone and carries the time passed in.
  monitor_state_dump(empty, 1700000123);
  const std::string head =
      "------------------------------------\r\nKestrix 11 Monitor State debug info\r\nstamp: 1700000123\r\n"
      "------------------------------------\r\n";
  EXPECT_EQ(empty.to_string(), head);

  kx6_monitor_obj* m = mon(16, 61, nullptr);
  m->state = MONITOR_DOWN;
  // The fields get values that differ from one another, so two swapped in the printed line would
  // show up.
  m->not_before = 17;
  m->resetat = MONITOR_TIME_NEVER;
  m->lastrun = 1700000000;
  m->nextrun = 1700000060;
  reply r = call(cgi_monitors_dbginfo, false, {});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_EQ(webtest::head_field(r.raw, "Content-Type"), "text/plain");
  EXPECT_EQ(webtest::head_field(r.raw, "Content-Disposition"), "attachment; filename=dbginfo.txt");
  EXPECT_EQ(webtest::head_field(r.raw, "Cache-Control"), "no-cache");
  // Through the handler the stamp comes from the monitors' clock. The whole body is compared, so
  // the single monitor must give exactly one line.
  EXPECT_EQ(r.body, "------------------------------------\r\nKestrix 11 Monitor State debug info\r\nstamp: " +
                        std::to_string(fake_now.load()) +
                        "\r\n------------------------------------\r\n"
                        "id(61) typeid(16) enabled(true) listener(false) sched(2) noex(17) rset(-1) inprog(0) "
                        "lrun(1700000000) nrun(1700000060)\r\n");
}

TEST_F(MonitorActions, DebugRouteCycle) {
  // Two kinds of monitor: 70 has no debug run and is sent to its edit page, while 71 has one.
  mon(16, 70, nullptr);
  kx6_monitor_obj* web = mon(27, 71, nullptr, "<url>https://127.0.0.1:1/x</url>");
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(call(cgi_monitors_debug, false, {{"id", "999"}}).status, "HTTP/1.1 404 Object not found");
  EXPECT_EQ(redirect(call(cgi_monitors_debug, false, {{"id", "70"}})),
            "HTTP/1.1 303 Data elsewhere " + loc + "monitors&action=edit&id=70&");

  const std::string again = "HTTP/1.1 303 Data elsewhere " + loc + "monitors&action=debug&id=71&";
  // The posted url goes into the session's object and not into the record, whose file keeps the
  // old one. The redirect leads back to the same page by GET.
  EXPECT_EQ(redirect(call(cgi_monitors_debug, true, {{"id", "71"}}, {{"object/nv/url", "https://127.0.0.1:2/y"}})),
            again);
  EXPECT_EQ(std::string(xml_get_text(s->tree(), "object/nv/url", "")), "https://127.0.0.1:2/y");
  EXPECT_EQ(stored(27, 71, "nv/url"), "https://127.0.0.1:1/x");
  // "object" is never cleared, yet the request counts as changed.
  EXPECT_EQ(redirect(call(cgi_monitors_debug, false, {{"id", "71"}, {"clearvs", "object"}})), again);
  EXPECT_NE(xml_find_child(s->tree(), "object"), nullptr);
  // A capitalised "clearvs" is no clearvs.
  xml_set_value_at_path(s->tree(), "object/maxtest", "5");
  // A 200 with the download, instead of another redirect, shows that the request didn't count as a
  // change, and object/nv is still in the session.
  reply r = call(cgi_monitors_debug, false, {{"id", "71"}, {"CLEARVS", "object/nv"}});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_EQ(webtest::head_field(r.raw, "Content-Disposition"), "attachment; filename=debug.txt");
  EXPECT_NE(xml_find_path(s->tree(), "object/nv", nullptr, nullptr, false), nullptr);
}
