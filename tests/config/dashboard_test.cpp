/*
 * Checks how dashboard records settle their subtype, number the cells of their layout, build
 * default layouts, bring a stored stock monitor layout up to date and answer property keys. Trees
 * come from parsed text or from make_default_tree() followed by a fill function, and attach_tree()
 * takes them over and may change them on the way in. New numbers are given out in document order,
 * so an expected subid depends on the elements before it.
 */
#include "config/dashboard_obj.h"

#include <gtest/gtest.h>

#include <string>

#include "base/xml.h"
#include "config/record_factory.h"

namespace {

// With no path the node itself is read. The two marks keep a missing element and a missing subid
// apart from a subid that is present but empty, which reads as "".
std::string subid(const xml_obj* node, const char* path) {
  const xml_obj* e = path ? xml_find_path(node, path, nullptr, nullptr, false) : node;
  return e ? xml_get_text(e, "subid", "<none>") : "<no element>";
}

TEST(Dashboard, SubtypeFromTypeIdOrTree) {
  // Type 3899967 takes the stored subtype in any letter case and falls back to home when it is
  // unknown or missing. The other four types fix the subtype themselves: 3899963 stored with
  // "monitor" still becomes device.
  struct row {
    uint32_t type;
    const char* stored;
    const char* subtype;
  } rows[] = {
      {3899967, "Device", "device"}, {3899967, "MONITOR", "monitor"}, {3899967, "group", "group"},
      {3899967, "other", "home"},    {3899967, nullptr, "home"},      {3899963, "monitor", "device"},
      {3899962, nullptr, "monitor"}, {3899964, "home", "group"},      {3899965, "device", "home"},
  };
  for (const row& r : rows) {
    kx8_dashboard_obj d(1, r.type);
    xml_obj* t = xml_new();
    if (r.stored) xml_add_value(t, "subtype", r.stored);
    // The object takes the tree over, so it is not freed here.
    ASSERT_TRUE(d.attach_tree(t, true));
    EXPECT_STREQ(d.subtype(), r.subtype) << r.type << " " << (r.stored ? r.stored : "-");
    // The settled subtype is written back into the tree, so "MONITOR" reads as "monitor"
    // afterwards.
    EXPECT_STREQ(xml_get_text(d.tree(), "subtype", ""), r.subtype);
    EXPECT_EQ(xml_count_elements(d.tree()), 0u);  // no layout invented
  }
  // The type alone decides before any tree is attached.
  EXPECT_STREQ(kx8_dashboard_obj(1, 3899963).subtype(), "device");
  kx8_dashboard_obj d(1, 3899967);
  EXPECT_FALSE(d.attach_tree(nullptr, true));
}

TEST(Dashboard, NormaliseKeepsUniqueNumbersAndFillsTheRest) {
  xml_ptr t(xml_parse(
      "<d><layout><cell><subid>4</subid><dirty>1</dirty></cell><cell><subid>4</subid></cell><cell/>"
      "<cell><subid>7a</subid></cell><other><SubCell><subid></subid></SubCell></other>"
      "<cell><subid>99999999999</subid></cell></layout><cell><subid>x</subid></cell></d>"));
  // The first 4 is kept. The second 4, the cell without a subid, "7a" and 99999999999 each need a
  // new number, and the lowest free one is taken: 0 is held by the empty subid, so they get 1, 2,
  // 3 and, past the 4 in use, 5.
  kx8_dashboard_obj::normalise_layout(t.get(), false);
  const xml_obj* layout = xml_find_child(t.get(), "layout");
  EXPECT_EQ(subid(xml_find_child(layout, "cell", 0), nullptr), "4");
  EXPECT_EQ(subid(xml_find_child(layout, "cell", 1), nullptr), "1");  // 0 is taken by the empty subid
  EXPECT_EQ(subid(xml_find_child(layout, "cell", 2), nullptr), "2");
  EXPECT_EQ(subid(xml_find_child(layout, "cell", 3), nullptr), "3");
  // Elements nested below others in the layout count as well; this empty subid is left as it is.
  EXPECT_EQ(subid(layout, "other/SubCell"), "");
  EXPECT_EQ(subid(xml_find_child(layout, "cell", 4), nullptr), "5");
  EXPECT_STREQ(xml_get_text(xml_find_child(layout, "cell", 0), "dirty", ""), "1");
  EXPECT_EQ(subid(t.get(), "cell"), "x");  // outside the layout: untouched

  // The second argument decides about the dirty marks: the pass with false kept the first cell's,
  // this one removes it. The tree is changed in place, so the layout pointer stays good.
  kx8_dashboard_obj::normalise_layout(t.get(), true);
  EXPECT_EQ(xml_find_value(xml_find_child(layout, "cell", 0), "dirty"), nullptr);
}

TEST(Dashboard, ThreeCellsBelowTheLayout) {
  xml_ptr t(xml_parse("<d><layout><cell><subid>4</subid></cell><cell><subid>4</subid></cell><cell/></layout></d>"));
  // Nothing holds 0 here, so the repeated 4 becomes 0 and the cell without a number gets 1.
  kx8_dashboard_obj::normalise_layout(t.get(), true);
  const xml_obj* layout = xml_find_child(t.get(), "layout");
  EXPECT_EQ(subid(xml_find_child(layout, "cell", 0), nullptr), "4");
  EXPECT_EQ(subid(xml_find_child(layout, "cell", 1), nullptr), "0");
  EXPECT_EQ(subid(xml_find_child(layout, "cell", 2), nullptr), "1");
}

TEST(Dashboard, DefaultLayouts) {
  xml_ptr home = kx8_dashboard_obj::make_default_tree(3899965);
  EXPECT_STREQ(xml_get_text(home.get(), "typeid", ""), "3899965");
  EXPECT_STREQ(xml_get_text(home.get(), "subtype", ""), "home");
  EXPECT_NE(xml_get_text(home.get(), "id", "")[0], '\0');
  kx8_dashboard_obj::fill_home_layout(home.get(), true);
  const xml_obj* row = xml_find_path(home.get(), "layout/row", nullptr, nullptr, false);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(subid(row, nullptr), "0");
  const xml_obj* col1 = xml_find_child(row, "col", 0);
  const xml_obj* col2 = xml_find_child(row, "col", 1);
  EXPECT_EQ(subid(col1, nullptr), "1");
  EXPECT_STREQ(xml_get_text(col1, "width", ""), "420");
  EXPECT_STREQ(xml_get_text(col2, "width", ""), "550");
  EXPECT_STREQ(xml_get_text(xml_find_child(col1, "cell", 0), "kind", ""), "memberlist");
  EXPECT_EQ(subid(xml_find_child(col1, "cell", 0), nullptr), "2");
  EXPECT_EQ(subid(col2, nullptr), "8");  // after the row, the first column and its six cells
  EXPECT_STREQ(xml_get_text(xml_find_child(col2, "cell", 0), "kind", ""), "getstarted");
  EXPECT_STREQ(xml_get_text(xml_find_child(col1, "cell", 4), "constraints/level2/attribute", ""),
               ".mon.parent.nv/ui/name");
  EXPECT_STREQ(xml_get_text(xml_find_child(col2, "cell", 4), "statkind", ""), "driveavail_p");
  EXPECT_EQ(xml_count_elements(col2, "cell"), 5u);

  xml_ptr group = kx8_dashboard_obj::make_default_tree(3899964);
  // With false the second column begins with map_resource where true gave getstarted; the first
  // column keeps its width.
  kx8_dashboard_obj::fill_home_layout(group.get(), false);
  EXPECT_STREQ(xml_get_text(xml_find_path(group.get(), "layout/row/col", nullptr, nullptr, false), "width", ""), "420");
  const xml_obj* gcol2 = xml_find_child(xml_find_path(group.get(), "layout/row", nullptr, nullptr, false), "col", 1);
  EXPECT_STREQ(xml_get_text(xml_find_child(gcol2, "cell", 0), "kind", ""), "map_resource");

  xml_ptr device = kx8_dashboard_obj::make_default_tree(3899963);
  kx8_dashboard_obj::fill_device_layout(device.get());
  const char* name = "";
  // row 0, col 1, cells 2-4, groupby_monitor 5 with its subcells 6 and 7.
  xml_obj* sub = kx8_dashboard_obj::find_cell(device.get(), 7, &name);
  ASSERT_NE(sub, nullptr);
  EXPECT_STREQ(name, "subcell");
  EXPECT_STREQ(xml_get_text(sub, "attribute", ""), ".mon.type");
  // A miss also clears the name, which still held "subcell" from the call before.
  EXPECT_EQ(kx8_dashboard_obj::find_cell(device.get(), 1000, &name), nullptr);
  EXPECT_EQ(name, nullptr);

  xml_ptr monitor = kx8_dashboard_obj::make_default_tree(3899962);
  kx8_dashboard_obj::fill_monitor_layout(monitor.get());
  // The row is 0 and its first column 1, so 2 is the first cell.
  xml_obj* chart = kx8_dashboard_obj::find_cell(monitor.get(), 2, &name);
  ASSERT_NE(chart, nullptr);
  EXPECT_STREQ(name, "cell");
  EXPECT_STREQ(xml_get_text(chart, "kind", ""), "performance_chart");
  EXPECT_STREQ(xml_get_text(chart, "statkinds/dbrows", ""), "true");
  EXPECT_STREQ(xml_get_text(chart, "statkinds/uptime", ""), "false");
}

// The default monitor dashboard stored by an installation before the history item: unchanged, it
// gets the item below the monitor's details when loaded; changed, or as a user's dashboard, it stays.
TEST(Dashboard, StoredStockMonitorLayoutGetsTheHistory) {
  // The stock layout of then, as read back from its file: today's without its last cell.
  auto stored_then = [](uint32_t type, bool drop_tags) {
    // Starts from today's layout and takes cells away, so the other cells always match what
    // fill_monitor_layout() builds.
    xml_ptr t = kx8_dashboard_obj::make_default_tree(3899962);
    kx8_dashboard_obj::fill_monitor_layout(t.get());
    xml_obj* row = xml_find_path(t.get(), "layout/row", nullptr, nullptr, false);
    xml_obj* second = xml_find_child(row, "col", 1);
    // Makes sure the cell about to be removed is the history item and not another one.
    EXPECT_STREQ(xml_get_text(xml_find_child(second, "cell", 2), "kind", ""), "monitor_history");
    // Removing only detaches the element; the caller has to free it.
    xml_free(xml_remove_child(second, xml_find_child(second, "cell", 2)));
    if (drop_tags) xml_free(xml_remove_child(xml_find_child(row, "col", 0), xml_find_child(xml_find_child(row, "col", 0), "cell", 1)));
    xml_set_value(t.get(), "typeid", std::to_string(type).c_str());
    // Goes through text, as a tree read from a file would. The caller owns the result and either
    // attaches it or puts it into an xml_ptr.
    return xml_parse(xml_to_string(t.get(), "dashboard", true, 0).c_str());
  };
  // Lists the kinds of the second column in order with a space after each, which is why the
  // expected texts end in one.
  auto kinds = [](const xml_obj* tree) {
    std::string out;
    const xml_obj* second = xml_find_child(xml_find_path(tree, "layout/row", nullptr, nullptr, false), "col", 1);
    for (unsigned i = 0; xml_find_child(second, "cell", i); ++i)
      out += std::string(xml_get_text(xml_find_child(second, "cell", i), "kind", "")) + " ";
    return out;
  };
  kx8_dashboard_obj then(1, 3899962);
  ASSERT_TRUE(then.attach_tree(stored_then(3899962, false), true));
  EXPECT_EQ(kinds(then.tree()), "stat_guages details_monitor monitor_history ");
  xml_ptr today = kx8_dashboard_obj::make_default_tree(3899962);
  kx8_dashboard_obj::fill_monitor_layout(today.get());
  EXPECT_TRUE(xml_equal(xml_find_child(then.tree(), "layout"), xml_find_child(today.get(), "layout")));
  // Loaded again (today's layout): nothing added twice.
  kx8_dashboard_obj again(1, 3899962);
  // A clone, because attaching takes the tree over and the first object still owns its own.
  ASSERT_TRUE(again.attach_tree(xml_clone(then.tree()), true));
  EXPECT_TRUE(xml_equal(again.tree(), then.tree()));
  // A layout the user changed, and a user's own monitor dashboard, stay as they are.
  for (const auto& [type, drop] : {std::pair{3899962u, true}, std::pair{3899967u, false}}) {
    // Each case differs from the upgraded one in a single point: the stock type with a cell
    // missing, or an unchanged layout under type 3899967. Either must be enough to prevent the
    // addition.
    kx8_dashboard_obj d(2, type);
    xml_ptr t(stored_then(type, drop));
    // Copied beforehand, since the tree is given away below and could be changed while it is
    // attached.
    xml_ptr before(xml_clone(xml_find_child(t.get(), "layout")));
    ASSERT_TRUE(d.attach_tree(t.release(), true));
    EXPECT_EQ(kinds(d.tree()), "stat_guages details_monitor ") << type;
    EXPECT_TRUE(xml_equal(xml_find_child(d.tree(), "layout"), before.get())) << type;
  }
}

TEST(Dashboard, KeysNeedThePrefix) {
  // Made through the factory, so this also checks that the type id leads to the dashboard class.
  config_ref d(config_create_object(3899967, 5));
  ASSERT_NE(dynamic_cast<kx8_dashboard_obj*>(d.get()), nullptr);
  xml_obj* t = xml_new();
  xml_add_value(t, "subtype", "device");
  ASSERT_TRUE(d->attach_tree(t, true));
  sz_ptr out;
  // The prefix is matched without regard to letter case.
  ASSERT_TRUE(d->get_property(".DASH.type", out));
  EXPECT_STREQ(out.get(), "dashboard");
  ASSERT_TRUE(d->get_property(".dash.subtype", out));
  EXPECT_STREQ(out.get(), "device");
  // The tree does hold a value of this name, yet without the prefix the key is refused.
  EXPECT_FALSE(d->get_property("subtype", out));
}

}  // namespace
