// The SOAP configuration changes of the hierarchy (monitors and groups added, replaced, edited and
// deleted, group members added and taken out) leave the running hierarchy as the next start reads
// it from the files.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "base/xml.h"
#include "tests/config/hierarchy_restart_fixture.h"
#include "web/soap/soap_appliers.h"
#include "web/soap/soap_members.h"
#include "web/soap/soap_records.h"

namespace {

using SoapRestart = kx_test::hierarchy_restart_fixture;

// Builds the XML that the apply and edit calls parse. The cases that add pass id 0 and expect a
// positive id back; a nonzero id such as m2 names a monitor the fixture already holds. A parent of
// 0 stands for no parent.
std::string monitor_def(int64_t id, int64_t parent) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>5</typeid>" + kx_test::monitor_fields +
         "<nv><ui><name>soap</name></ui></nv><parentid>" + std::to_string(parent) + "</parentid></monitor>";
}

// `lists` is pasted unescaped after the parent id, so the import cases can hand in ready `<col>`
// and `<depends>` elements. With the empty default the definition carries no list at all, which is
// what the plain add and edit cases send.
std::string group_def(int64_t id, uint32_t type, int64_t parent, const std::string& lists = "") {
  return "<g><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
         "</typeid><nv><ui><name>soap</name></ui></nv><parentid>" + std::to_string(parent) + "</parentid>" + lists +
         "</g>";
}

// The parsed tree belongs to `t` and lives until the function returns, so the applier works on a
// tree that still exists. The result is an id: adding cases test it for > 0, replacing cases for
// equality with the id they sent.
int64_t apply_monitor(const std::string& def, bool overwrite) {
  xml_ptr t(xml_parse(def.c_str()));
  return soap_apply_monitor(t.get(), nullptr, overwrite);
}
// `import` is true just in the two cases whose definition carries lists; the other group cases add
// with both flags false.
int64_t apply_group(const std::string& def, bool overwrite, bool import) {
  xml_ptr t(xml_parse(def.c_str()));
  return soap_apply_group(t.get(), overwrite, import);
}
// Edits answer with a bool instead of an id, so these cases return the result straight to the
// table.
bool edit_monitor(const std::string& def) {
  xml_ptr t(xml_parse(def.c_str()));
  return soap_edit_monitor(t.get(), nullptr);
}
bool edit_group(const std::string& def) {
  xml_ptr t(xml_parse(def.c_str()));
  return soap_edit_group(t.get());
}

struct soap_case {
  const char* name;
  // Run inside the loop, after the fixture has been written and loaded; building the table changes
  // nothing.
  std::function<bool()> call;  // whether the call was taken
  // A refused call goes through the same comparisons as an accepted one, so a refusal that left
  // half a change behind would show up too.
  bool taken = true;
  // Null skips the check. Otherwise the text must equal the id list exactly, such as "[20,21]"
  // when both devices D and F must survive.
  const char* devices = nullptr;  // the devices left, when the case is about them
};

// Each case takes a picture of the hierarchy after the call, loads again from the files and
// compares the two pictures. A change made in memory but not written, or written but not made in
// memory, gives a difference.
TEST_F(SoapRestart, WhatASoapChangeLeavesInMemoryIsWhatTheNextStartReads) {
  constexpr uint32_t group = 3899997, device = 3899973;
  // These ids must match what the fixture writes. As the cases use them, A, B, C and E are groups,
  // D and F devices, S the SmartGroup and m1 to m4 monitors.
  constexpr int64_t A = 10, B = 11, C = 12, E = 13, D = 20, F = 21, S = 30, m1 = 100, m2 = 101, m3 = 102, m4 = 103;
  const soap_case cases[] = {
      {"monitor added to a group", [] { return apply_monitor(monitor_def(0, B), false) > 0; }},
      {"monitor added to a device", [] { return apply_monitor(monitor_def(0, D), false) > 0; }},
      {"monitor added with no parent", [] { return apply_monitor(monitor_def(0, 0), false) > 0; }},
      {"monitor added to a SmartGroup", [] { return apply_monitor(monitor_def(0, S), false) > 0; }},
      {"monitor replaced into another group", [] { return apply_monitor(monitor_def(m2, C), true) == m2; }},
      {"monitor replaced into a device", [] { return apply_monitor(monitor_def(m2, D), true) == m2; }},
      {"device monitor replaced into a group", [] { return apply_monitor(monitor_def(m1, A), true) == m1; }},
      {"orphaned monitor replaced into a group", [] { return apply_monitor(monitor_def(m4, A), true) == m4; }},
      {"monitor replaced into a SmartGroup", [] { return apply_monitor(monitor_def(m2, S), true) == m2; }},
      {"monitor edited with another parent", [] { return edit_monitor(monitor_def(m2, C)); }},
      {"monitor of a group deleted", [] { return soap_delete_monitors({m2}); }},
      {"monitor of a device deleted", [] { return soap_delete_monitors({m1}); }},
      {"listed monitor deleted", [] { return soap_delete_monitors({m3}); }},
      {"orphaned monitor deleted", [] { return soap_delete_monitors({m4}); }},
      {"group added below a group", [] { return apply_group(group_def(0, group, A), false, false) > 0; }},
      {"group added with no parent", [] { return apply_group(group_def(0, group, 0), false, false) > 0; }},
      {"group added below a missing parent", [] { return apply_group(group_def(0, group, 999), false, false) > 0; }},
      {"group added below a SmartGroup", [] { return apply_group(group_def(0, group, S), false, false) > 0; }},
      {"device added below a group", [] { return apply_group(group_def(0, device, B), false, false) > 0; }},
      {"group imported with its lists",
       [] {
         // The lists spell the ids as text, because they sit inside a string: 101 is m2, 20 is D
         // and 102 is m3. They have to be changed together with the constants above.
         return apply_group(group_def(0, group, A, "<col><u0>101</u0><u1>20</u1></col><depends><u0>102</u0></depends>"),
                            false, true) > 0;
       }},
      {"group replaced by an import with its lists",
       [] {
         // Here the id is C itself and overwrite is true, so the call must answer with C and not
         // with a new id. The lists name m2 (101) and m4 (103).
         return apply_group(group_def(C, group, 1, "<col><u0>101</u0></col><depends><u0>103</u0></depends>"), true,
                            true) == C;
       }},
      {"group edited with another parent", [] { return edit_group(group_def(B, group, C)); }},
      {"subgroup deleted", [] { return soap_delete_groups({B}); }},
      {"device deleted", [] { return soap_delete_groups({D}); }},
      {"group with a subgroup and a device deleted", [] { return soap_delete_groups({A}); }},
      {"group with a listed monitor deleted", [] { return soap_delete_groups({C}); }},
      {"orphaned group deleted", [] { return soap_delete_groups({E}); }},
      {"members added to a group", [] { return soap_group_add_members({m2, m4, D, E}, C); }},
      {"subgroup added to another group", [] { return soap_group_add_members({B}, C); }},
      {"monitors added to a device", [] { return soap_group_add_members({m2, m4}, D); }},
      {"own monitor taken out", [] { return soap_group_del_members({m2}, B); }},
      {"listed monitor taken out", [] { return soap_group_del_members({m3}, C); }},
      {"subgroup taken out", [] { return soap_group_del_members({B}, A); }},
      {"device taken out", [] { return soap_group_del_members({D}, A); }},
      {"device monitor taken out", [] { return soap_group_del_members({m1}, D); }},
      {"group with a device listed nowhere else deleted", [] { return soap_delete_groups({B}); }, true, "[20,21]"},
      {"device listed nowhere else deleted", [] { return soap_delete_groups({F}); }, true, "[20]"},
      {"both groups of a device listed twice deleted", [] { return soap_delete_groups({A, C}); }, true, "[20,21]"},
      {"device listed twice deleted", [] { return soap_delete_groups({D}); }, true, "[21]"},
      {"SmartGroup deleted", [] { return soap_delete_groups({S}); }},
      {"device taken out of its only group", [] { return soap_group_del_members({F}, B); }, true, "[20,21]"},
      {"orphaned monitor taken out of the orphans",
       [] { return soap_group_del_members({m4}, cfg_orphaned_group_id()); }, false},
  };
  for (const soap_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case changed the files, so they are written afresh before loading; otherwise a
    // case would start from what the one before it left.
    write_fixture();
    load();
    EXPECT_EQ(c.call(), c.taken) << soap_take_refusal();
    // Copied before the second load, because that load replaces the running state the picture is
    // taken from.
    const std::map<int64_t, std::string> running = kx_test::hierarchy();
    EXPECT_EQ(kx_test::unplaced(), "[]") << "in no container";
    if (c.devices) {
      EXPECT_EQ(kx_test::devices(), c.devices);
    }
    // The references are kept in a map of their own, so a lost or extra reference is reported even
    // where the hierarchy itself agrees.
    const std::map<int64_t, std::string> naming = kx_test::references();
    EXPECT_EQ(kx_test::dangling(), "[]") << "named, but gone";
    // This load plays the restart. The fixture must not be written again before it, or the files
    // changed by the call would be overwritten and the comparison would prove nothing.
    load();
    kx_test::expect_same_hierarchy(running, kx_test::hierarchy());
    kx_test::expect_same_hierarchy(naming, kx_test::references());
    EXPECT_EQ(kx_test::unplaced(), "[]") << "in no container after the restart";
    // The text gathered from loading is searched as well, since a file that names a missing item
    // is reported there.
    EXPECT_EQ(load_lines.find("refers to missing"), std::string::npos) << load_lines;
  }
}

}  // namespace
