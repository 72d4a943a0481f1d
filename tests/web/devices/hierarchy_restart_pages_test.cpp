// The pages that delete, take out, link and move monitors, devices and groups leave the running
// hierarchy as the next start reads it from the files.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/group_obj.h"
#include "tests/config/hierarchy_restart_fixture.h"
#include "tests/web/web_test_support.h"
#include "web/pages/devices/hierarchy_actions.h"
#include "web/pages/monitors/monitor_actions.h"

namespace {

using HierarchyRestartPages = kx_test::hierarchy_restart_fixture;

// One row of the table: a page handler and the request to send it. The members without a default
// are filled by position, so their order is the order of the braces in each row.
struct page_case {
  const char* name;
  cgi_handler page;
  // A field name may come more than once: the row that takes out groups 10 and 12 posts "id"
  // twice, and both are meant for the one request.
  cgi_fields query, body;
  const char* devices = nullptr;  // the devices left, when the case is about them
};

// A row gives no expected tree. The hierarchy left in memory by the page is the expectation, and
// the one read back by a second load is compared with it. A change made only in memory, or only in
// the files, shows up as a difference.
TEST_F(HierarchyRestartPages, WhatAPageChangeLeavesInMemoryIsWhatTheNextStartReads) {
  // The orphaned-objects group's id is made at the first load: "ORPHANS" stands for it.
  const page_case cases[] = {
      {"monitor of a group deleted", cgi_monitors_del, {}, {{"id", "101"}}},
      {"monitors of a device and the orphans deleted", cgi_monitors_del, {{"id", "100"}}, {{"member", "103"}}},
      {"listed monitor deleted", cgi_monitors_del, {}, {{"id", "102"}}},
      {"member dropped on the monitors page", cgi_monitors_del, {}, {{"id", "12"}, {"depend", "100"}}},
      {"subgroup taken out", cgi_groups_del, {}, {{"id", "11"}}},
      {"group with a device taken out", cgi_groups_del, {}, {{"id", "10"}}},
      {"orphaned group taken out", cgi_groups_del, {}, {{"id", "13"}}},
      {"device taken out", cgi_groups_del, {}, {{"id", "20"}}},
      {"listed monitor deleted from the tree", cgi_hierarchy_del, {}, {{"context", "12"}, {"id", "102"}}},
      {"device deleted from the tree", cgi_hierarchy_del, {}, {{"context", "12"}, {"id", "20"}}},
      {"group taken out of the tree", cgi_hierarchy_del, {}, {{"context", "10"}, {"id", "11"}}},
      {"group deleted with all below", cgi_hierarchy_del, {{"forcedel", "true"}}, {{"context", "1"}, {"id", "10"}}},
      {"member dropped in the tree", cgi_hierarchy_del, {}, {{"context", "12"}, {"depend", "100"}}},
      {"monitor moved between groups", cgi_groups_link, {{"move", "true"}, {"parent", "11"}, {"id", "12"}},
       {{"member", "101"}}},
      {"group moved between groups", cgi_groups_link, {{"move", "true"}, {"parent", "10"}, {"id", "12"}},
       {{"member", "11"}}},
      {"device moved between groups", cgi_groups_link, {{"move", "true"}, {"parent", "10"}, {"id", "11"}},
       {{"member", "20"}}},
      {"monitor moved onto a device", cgi_groups_link, {{"move", "true"}, {"parent", "11"}, {"id", "20"}},
       {{"member", "101"}}},
      {"orphaned monitor moved onto a device", cgi_groups_link, {{"move", "true"}, {"parent", "ORPHANS"}, {"id", "20"}},
       {{"member", "103"}}},
      {"orphaned monitor linked into a group", cgi_groups_link, {{"id", "12"}}, {{"member", "103"}}},
      {"orphaned group linked into a group", cgi_groups_link, {{"id", "12"}}, {{"member", "13"}}},
      {"monitor and device linked into a group", cgi_groups_link, {{"id", "11"}},
       {{"member", "101"}, {"member", "20"}}},
      {"own monitor unlinked", cgi_groups_link, {{"id", "11"}, {"add", "false"}}, {{"member", "101"}}},
      {"listed monitor unlinked", cgi_groups_link, {{"id", "12"}, {"add", "false"}}, {{"member", "102"}}},
      {"subgroup unlinked", cgi_groups_link, {{"id", "10"}, {"add", "false"}}, {{"member", "11"}}},
      {"group with a device listed nowhere else taken out", cgi_groups_del, {}, {{"id", "11"}}, "[20,21]"},
      {"both groups of a device listed twice taken out", cgi_groups_del, {}, {{"id", "10"}, {"id", "12"}},
       "[20,21]"},
      {"group with a device listed nowhere else taken out of the tree", cgi_hierarchy_del, {},
       {{"context", "10"}, {"id", "11"}}, "[20,21]"},
      {"group deleted from the tree with its device", cgi_hierarchy_del, {{"forcedel", "true"}},
       {{"context", "10"}, {"id", "11"}}, "[20]"},
      {"device listed nowhere else deleted from the tree", cgi_hierarchy_del, {}, {{"context", "11"}, {"id", "21"}},
       "[20]"},
      {"SmartGroup deleted from the tree", cgi_hierarchy_del, {}, {{"context", "1"}, {"id", "30"}}},
      {"SmartGroup taken out", cgi_groups_del, {}, {{"id", "30"}}},
      {"device listed nowhere else unlinked", cgi_groups_link, {{"id", "11"}, {"add", "false"}}, {{"member", "21"}},
       "[20,21]"},
      {"member moved", cgi_groups_link, {{"move", "true"}, {"parent", "12"}, {"id", "10"}}, {{"depend", "100"}}},
  };
  for (const page_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The files are written anew for each row, so that ids such as 11 or 101 exist again after an
    // earlier row deleted or moved them.
    write_fixture();
    load();
    // Read after the load and again for each row, since the files have just been replaced.
    const std::string orphans = std::to_string(cfg_orphaned_group_id());
    // Copies, because the table is const and the loop below writes into the values. In "orphaned
    // monitor moved onto a device" the query's "parent" becomes the id as text, while the body's
    // "member" stays 103.
    cgi_fields query = c.query, body = c.body;
    for (cgi_fields* fields : {&query, &body})
      for (auto& [name, value] : *fields)
        if (value == "ORPHANS") value = orphans;
    const webtest::page_reply r = webtest::call_page(c.page, "post", 5000, true, query, body,
                                                     static_cast<kx6_viewstate_obj*>(nullptr),
                                                     static_cast<kx6_user_obj*>(nullptr));
    // A change turned down would leave the tree as it was loaded, and the comparisons below would
    // then pass without having tested anything.
    EXPECT_EQ(r.location.find("editrejected"), std::string::npos) << r.location;
    // Taken before the second load, which replaces what is in memory.
    const std::map<int64_t, std::string> running = kx_test::hierarchy();
    EXPECT_EQ(kx_test::unplaced(), "[]") << "in no container";
    // Tells apart taking a group out and deleting it with what is below: for group 11 the first
    // leaves "[20,21]", the second, with "forcedel", leaves "[20]".
    if (c.devices) {
      EXPECT_EQ(kx_test::devices(), c.devices);
    }
    // What objects name is kept as well as where they are placed, and it too has to be collected
    // before the second load.
    const std::map<int64_t, std::string> naming = kx_test::references();
    EXPECT_EQ(kx_test::dangling(), "[]") << "named, but gone";
    // Stands for the restart: from here on the hierarchy is the one read from the files the page
    // left.
    load();
    kx_test::expect_same_hierarchy(running, kx_test::hierarchy());
    kx_test::expect_same_hierarchy(naming, kx_test::references());
    EXPECT_EQ(kx_test::unplaced(), "[]") << "in no container after the restart";
    // Checks the loader's own messages too, so a reference in the files to an object that is gone
    // fails the row even if both hierarchies agree.
    EXPECT_EQ(load_lines.find("refers to missing"), std::string::npos) << load_lines;
  }
}

}  // namespace
