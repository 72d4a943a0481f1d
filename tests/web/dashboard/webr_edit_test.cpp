// The dashboard layout editor over the home dashboard's copy in the session, in a temporary store:
// the save requests (add on an empty layout, a removal of the last cell, a column width, a move
// across columns, new and removed columns, settings of one element) with their flags evaluated by
// nodejs, the record's file holding the layout afterwards, the refusals (removal of a row, posted
// paths that would break the file or renumber, a copy without a record), and the edit fragments.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/dashboard_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/viewstate_obj.h"
#include "tests/web/script_runner.h"
#include "tests/web/page_session_fixture.h"
#include "web/pages/dashboard/webr_edit.h"
#include "tests/web/web_test_support.h"

namespace {

constexpr uint32_t home = 3899965;

class WebrEdit : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pages(false));
    std::filesystem::create_directories(folder.path + "/config");
    dashboard.reset(config_create_object(home, 900));
    ASSERT_TRUE(dashboard->attach_tree(
        xml_parse("<d><id>900</id><typeid>3899965</typeid><layout></layout><tags><tag><name>t</name></tag></tags></d>"),
        true));
    cfg_singleton_set(home, dashboard.get());
  }
  // Puts this layout into the session's copy, as ajax/dashboard does.
  void copy_layout(const std::string& layout, uint32_t type = home) {
    while (xml_obj* o = xml_find_child(s->tree(), "object")) xml_free(o);
    xml_obj* object = xml_parse(("<d><id>900</id><typeid>" + std::to_string(type) + "</typeid><layout>" + layout +
                                 "</layout></d>")
                                    .c_str());
    kx8_dashboard_obj::normalise_layout(object, false);
    xml_add_child(s->tree(), "object", object);
  }
  // A save request; its reply's flags as nodejs evaluates the reply text.
  std::string save(const cgi_fields& query, const cgi_fields& body = {}) {
    cgi_fields q{{"save", "true"}};
    q.insert(q.end(), query.begin(), query.end());
    const webtest::page_reply r = webtest::call_page(cgi_webr_edit, "post", 5000, true, q, body, s, admin);
    EXPECT_EQ(webtest::head_field(r.raw, "Content-Type").rfind("text/plain", 0), 0u) << r.raw;
    const std::string out = kx_test::run_script(
        "/usr/bin/node",
        "const f = eval('(' + require('fs').readFileSync(process.argv[2], 'utf8') + ')');\n"
        "console.log(['saved', 'refresh', 'resize', 'remove'].map(k => k + '=' + f[k]).join(' '));\n",
        r.body);
    return out.substr(0, out.find('\n'));
  }
  // The layout as "row[col:w[cell:kind ...] ...] ..." from a tree.
  static std::string shape(const xml_obj* tree) {
    std::string out;
    const xml_obj* layout = tree ? xml_find_child(tree, "layout") : nullptr;
    for (const xml_item* r = layout ? layout->first : nullptr; r; r = r->next) {
      if (!r->is_element()) continue;
      out += "row[";
      for (const xml_item* c = r->child->first; c; c = c->next) {
        if (!c->is_element()) continue;
        out += std::string("col:") + xml_get_text(c->child, "width", "?") + "[";
        for (const xml_item* e = c->child->first; e; e = e->next)
          if (e->is_element()) out += std::string("cell:") + xml_get_text(e->child, "kind", "?") + " ";
        out += "]";
      }
      out += "]";
    }
    return out;
  }
  std::string copy_shape() const { return shape(xml_find_child(s->tree(), "object")); }
  std::string file_shape() {
    int64_t id = 0;
    uint32_t t = 0;
    const char* error = nullptr;
    xml_ptr tree = config_read_object_file(config_record_path(home, 900), &id, &t, &error);
    file_tags = tree ? xml_get_text(tree.get(), "tags/tag/name", "") : "";
    return tree ? shape(tree.get()) : "(no file)";
  }
  std::string subid_of(const char* kind) const {
    const xml_obj* cell = xml_find_path(xml_find_child(s->tree(), "object"), "layout/?/?/cell", "kind", kind, false);
    return cell ? xml_get_text(cell, "subid", "") : "";
  }

  config_ref dashboard;
  std::string file_tags;
};

const char* const two_columns =
    "<row><col><width>400</width><cell><kind>getstarted</kind></cell></col>"
    "<col><width>300</width><cell><kind>empty</kind></cell><cell><kind>map_resource</kind></cell></col></row>";

TEST_F(WebrEdit, AnAddOnAnEmptyDashboardBuildsTheLayoutAndStoresIt) {
  copy_layout("");
  EXPECT_EQ(save({{"add", "true"}, {"resize", "true"}}, {{"statkind", "stat_topxx"}, {"subkind", ""}}),
            "saved=true refresh=true resize=true remove=false");
  EXPECT_EQ(copy_shape(), "row[col:400[cell:stat_topxx ]]");
  const xml_obj* cell = xml_find_path(xml_find_child(s->tree(), "object"), "layout/row/col/cell", nullptr, nullptr, false);
  EXPECT_STREQ(xml_get_text(cell, "statkind", ""), "ping");
  EXPECT_STREQ(xml_get_text(cell, "top", ""), "10");
  EXPECT_EQ(file_shape(), "row[col:400[cell:stat_topxx ]]");
  EXPECT_EQ(file_tags, "t") << "the record keeps its own tags";
  // Another add goes to the top of the first column whatever number is posted; without a kind it
  // only stores.
  EXPECT_EQ(save({{"add", "true"}}, {{"statkind", "groupby_device"}, {"object/subid", "99"}}),
            "saved=true refresh=true resize=false remove=false");
  EXPECT_EQ(copy_shape(), "row[col:400[cell:groupby_device cell:stat_topxx ]]");
  EXPECT_EQ(save({{"add", "true"}}), "saved=true refresh=false resize=false remove=false");
}

TEST_F(WebrEdit, RemovingTheLastCellLeavesAFreshRowAndARowIsNeverRemoved) {
  copy_layout("<row><col><width>400</width><cell><kind>getstarted</kind></cell></col></row>");
  const std::string row = xml_get_text(s->tree(), "object/layout/row/subid", "");
  EXPECT_EQ(save({{"remove", "true"}}, {{"object/subid", row}}), "saved=false refresh=false resize=false remove=true");
  EXPECT_EQ(copy_shape(), "row[col:400[cell:getstarted ]]");
  EXPECT_EQ(save({{"remove", "true"}}, {{"object/subid", subid_of("getstarted")}}),
            "saved=true refresh=false resize=true remove=true");
  EXPECT_EQ(copy_shape(), "row[col:400[cell:empty ]]");
  EXPECT_EQ(file_shape(), "row[col:400[cell:empty ]]");
}

TEST_F(WebrEdit, ColumnWidthsColumnsAndMoves) {
  copy_layout(two_columns);
  const std::string col = xml_get_text(s->tree(), "object/layout/row/col/subid", "");
  EXPECT_EQ(save({}, {{"colresize", " " + col + " ; 500"}}), "saved=true refresh=true resize=false remove=false");
  EXPECT_EQ(save({}, {{"colresize", col + ";5000"}, {"colresize", subid_of("getstarted") + ";10"}}),
            "saved=false refresh=false resize=false remove=false");
  EXPECT_EQ(copy_shape(), "row[col:500[cell:getstarted ]col:300[cell:empty cell:map_resource ]]");
  // Moving the only cell of the first column below the empty cell drops that column and the
  // placeholder.
  EXPECT_EQ(save({{"move", "true"}, {"below", "true"}},
                 {{"object/move/suba", subid_of("getstarted")}, {"object/move/subb", subid_of("empty")}}),
            "saved=true refresh=true resize=true remove=false");
  EXPECT_EQ(copy_shape(), "row[col:300[cell:getstarted cell:map_resource ]]");
  // A move with a valid query subid is an edit of that element.
  EXPECT_EQ(save({{"move", "true"}, {"subid", subid_of("map_resource")}},
                 {{"object/move/suba", subid_of("map_resource")}, {"object/move/subb", subid_of("getstarted")},
                  {"object/scale", "fit"}}),
            "saved=true refresh=false resize=false remove=false");
  EXPECT_EQ(copy_shape(), "row[col:300[cell:getstarted cell:map_resource ]]");
  EXPECT_EQ(save({{"newcol", "true"}}, {{"object/subid", subid_of("map_resource")}}),
            "saved=true refresh=true resize=false remove=false");
  EXPECT_EQ(copy_shape(), "row[col:300[cell:getstarted cell:map_resource ]col:400[cell:empty ]]");
  EXPECT_EQ(save({{"remcol", "true"}}, {{"object/subid", subid_of("getstarted")}}),
            "saved=true refresh=true resize=false remove=false");
  EXPECT_EQ(copy_shape(), "row[col:400[cell:empty ]]");
  EXPECT_EQ(file_shape(), "row[col:400[cell:empty ]]");
}

TEST_F(WebrEdit, PostedSettingsKeepTheFileReadableAndTheNumbersFixed) {
  copy_layout(two_columns);
  const std::string map = subid_of("map_resource");
  EXPECT_EQ(save({{"subid", map}}, {{"object/scale", "fit"},
                                    {"object/title", "a\"b</script>"},
                                    {"object/subid", "1"},
                                    {"object/bad name", "x"},
                                    {"object/a\"b", "x"},
                                    {"object/x&y", "x"},
                                    {"object/1x", "x"},
                                    {"object/opts/sub\x01", "x"},
                                    {"object/opts/level", "1"},
                                    {"object/opts/level", "2"}}),
            "saved=true refresh=false resize=false remove=false");
  const xml_obj* cell = xml_find_path(xml_find_child(s->tree(), "object"), "layout/row/col/cell", "kind",
                                      "map_resource", false);
  ASSERT_TRUE(cell);
  EXPECT_STREQ(xml_get_text(cell, "scale", ""), "fit");
  EXPECT_STREQ(xml_get_text(cell, "title", ""), "a\"b</script>");
  EXPECT_EQ(xml_get_text(cell, "subid", ""), map);
  EXPECT_EQ(xml_find_child(cell, "opts") ? xml_count_elements(cell) : 0u, 1u);
  int64_t id = 0;
  uint32_t t = 0;
  const char* error = nullptr;
  xml_ptr file = config_read_object_file(config_record_path(home, 900), &id, &t, &error);
  ASSERT_TRUE(file) << (error ? error : "");
  EXPECT_EQ(xml_get_text(file.get(), "layout/row/col/cell/kind", ""), std::string("getstarted"));
  // A deletion path may name any element with "?"; a written one may not.
  EXPECT_EQ(save({{"subid", map}}, {{"object/opts/inner/v", "1"}, {"object/?/x", "no"}}),
            "saved=true refresh=false resize=false remove=false");
  ASSERT_TRUE(xml_find_path(cell, "opts/inner", nullptr, nullptr, false));
  EXPECT_EQ(xml_find_child(cell, "?"), nullptr);
  EXPECT_EQ(save({{"subid", map}}, {{"clearvs", "object/?/inner"}}), "saved=true refresh=false resize=false remove=false");
  EXPECT_EQ(xml_find_path(cell, "opts/inner", nullptr, nullptr, false), nullptr);
  EXPECT_NE(xml_find_child(cell, "opts"), nullptr);
  // Settings of a column ask for a redraw.
  const std::string col = xml_get_text(s->tree(), "object/layout/row/col/subid", "");
  EXPECT_EQ(save({{"subid", col}}, {{"object/note", "n"}}), "saved=true refresh=true resize=false remove=false");
  // A copy of a kind without a record is changed but not stored.
  copy_layout(two_columns, 3899966);
  EXPECT_EQ(save({{"subid", subid_of("map_resource")}}, {{"object/scale", "none"}}),
            "saved=false refresh=false resize=false remove=false");
}

TEST_F(WebrEdit, FragmentsNameTheElementAndItsColumn) {
  copy_layout(two_columns);
  const std::string map = subid_of("map_resource");
  const std::string col = xml_get_text(
      xml_find_path(xml_find_child(s->tree(), "object"), "layout/row/col", "width", "300", false), "subid", "");
  auto get = [&](const cgi_fields& q) { return webtest::call_page(cgi_webr_edit, "get", 5000, true, q, cgi_fields{}, s, admin); };
  webtest::page_reply r = get({{"subid", map}, {"remove", "1"}});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_EQ(webtest::head_field(r.raw, "Content-Type").rfind("text/plain", 0), 0u);
  EXPECT_NE(r.body.find("id=\"webrdelete\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("value=\"" + map + "\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("cell map_resource"), std::string::npos) << r.body;
  r = get({{"subid", map}, {"resize", "1"}});
  EXPECT_NE(r.body.find("value=\"300\" data-colid=\"" + col + "\""), std::string::npos) << r.body;
  r = get({{"subid", map}, {"scale", "1"}});
  EXPECT_NE(r.body.find("id=\"webrscale\""), std::string::npos) << r.body;
  r = get({{"subid", "-3"}});
  EXPECT_NE(r.body.find("id=\"webredit\" data-subid=\"\""), std::string::npos) << r.body;
}

// The settings form of a cell asks for what its item needs, by name: a chart or gauges for their
// monitor (the cell's own chosen, each named with its device), a top list for what it ranks and
// how many rows, a map for its group (its own chosen); an item that needs nothing says so.
TEST_F(WebrEdit, SettingsFragmentsPickTheItemsTarget) {
  kx6_group_obj* box = group(3899973, 40, "Web Box", nullptr);
  monitor(41, "Open port", 6, box);
  monitor(42, "Closed port", 1, box);
  group(3899997, 43, "Servers", nullptr);
  copy_layout("<row><col><width>400</width><cell><kind>performance_chart</kind><id>42</id></cell>"
              "<cell><kind>stat_topxx</kind><statkind>ping</statkind></cell><cell><kind>map_resource</kind></cell>"
              "<cell><kind>memberlist</kind></cell></col></row>");
  auto fragment = [&](const char* kind) {
    const cgi_fields q{{"subid", subid_of(kind)}};
    return webtest::call_page(cgi_webr_edit, "get", 5000, true, q, cgi_fields{}, s, admin).body;
  };
  const struct {
    const char* kind;
    std::vector<std::string> shown;
  } cases[] = {
      {"performance_chart",
       // The chosen monitor alone, another picked in the walk of the containers.
       {"name=\"object/id\"", "value=\"42\" selected>Web Box: Closed port</option></select>",
        "<div class=\"monpick\" data-for=\"webr-id\""}},
      {"stat_topxx",
       {"name=\"object/statkind\"", "value=\"ping\" selected>Ping time", "name=\"object/statcount\"", "value=\"10\""}},
      // The map's own group alone (none: the dashboard's), another chosen in the walk among the
      // containers that are no device.
      {"map_resource",
       {"name=\"object/mapid\" id=\"webr-mapid\"><option value=\"\">(this dashboard's group)</option></select>",
        "<div class=\"monpick\" data-for=\"webr-mapid\" data-pick=\"containers\" data-choose-types=\"3899998 3899968 "
        "3899961 3899997 3899971 3899979 3899972 3899969\""}},
      {"memberlist", {"takes no settings"}},
  };
  for (const auto& c : cases) {
    const std::string body = fragment(c.kind);
    for (const std::string& want : c.shown)
      EXPECT_NE(body.find(want), std::string::npos) << c.kind << ": " << want << "\n" << body;
    EXPECT_EQ(body.find(">" + std::string(c.kind) + "<"), std::string::npos) << body;
  }
  EXPECT_EQ(fragment("map_resource").find("Web Box"), std::string::npos);
  EXPECT_EQ(fragment("map_resource").find("Servers"), std::string::npos);
  // The group chosen is saved as the cell's "mapid" and shown as its choice.
  EXPECT_EQ(save({{"subid", subid_of("map_resource")}}, {{"object/mapid", "43"}}),
            "saved=true refresh=false resize=false remove=false");
  EXPECT_NE(fragment("map_resource").find("<option value=\"43\" selected>Servers</option></select>"), std::string::npos)
      << fragment("map_resource");
  // The chosen monitor is saved as the cell's "id".
  EXPECT_EQ(save({{"subid", subid_of("performance_chart")}}, {{"object/id", "41"}}),
            "saved=true refresh=false resize=false remove=false");
  EXPECT_NE(fragment("performance_chart").find("value=\"41\" selected>"), std::string::npos);
}

}  // namespace
