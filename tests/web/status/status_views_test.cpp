// The live status views over a small store: the JSON and XML status data requests (rows, relations,
// state codes, counts, hidden states, display settings and columns), the breadcrumb trail and the
// statistics pages' redirects and mode preference.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/memq.h"
#include "config/singletons.h"
#include "config/smartgroup_obj.h"
#include "tests/web/status_fixture.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/status/status_data.h"
#include "web/pages/status/status_pages.h"
#include "web/server/tpl_registry.h"
#include "web/web_test_support.h"
#include "harness/test_paths.h"

namespace {

// The "Hide" object of a reply in which no flag is set, in the reply's order: offline, up, warn,
// down, lost. A test that expects a set flag spells the object out instead.
constexpr const char* no_hide =
    "\"Hide\":{\"hideoffline\":false,\"hideup\":false,\"hidewarn\":false,\"hidedown\":false,\"hidelost\":false}";

// A small store and the helpers that reduce a reply to something short enough to compare. Root 900
// holds All Managed Devices 901 and Servers 902; Servers holds the device Box 903 and monitor 17,
// and Box holds monitors 11 to 16 with five different states among them. Ids, names and states are
// repeated in the expected texts below, so a change to SetUp alters row order, summaries and
// counts in many tests at once.
class StatusViews : public kx_test::status_fixture {
 protected:
  void SetUp() override {
    root = group(3899998, 900, "Root", nullptr);
    cfg_root_group_id() = 900;
    managed = group(3899968, 901, "All Managed Devices", root);
    cfg_singleton_set(3899968, managed);
    servers = group(3899997, 902, "Servers", root);
    box = group(3899973, 903, "Box", servers);
    monitor(11, "Alpha", MONITOR_UP, box);
    monitor(12, "Beta", MONITOR_DOWN, box);
    monitor(13, "Gamma (db) \"x\"", MONITOR_WARN, box);
    monitor(14, "Delta", MONITOR_LOST, box);
    monitor(15, "Eps", MONITOR_DISABLED, box);
    monitor(16, "Zed", MONITOR_UP, box);
    loose = monitor(17, "Loose", MONITOR_UP, servers);
    // Monitor 17 is a child of Servers and only a dependency of Box, so its relation is "m" when
    // 902 is asked for and "d" when 903 is.
    box->dependencies().insert(loose);
    // Monitor 12 is both child and dependency of Box. It must come out as one row with both
    // relations, "dm" in JSON and "md" in XML, and be counted once.
    box->dependencies().insert(cfg_monitors().find(12).get());
    admin = user(60, "", true);
  }
  // The digits after `key` become "0".
  static std::string zero_after(std::string s, const std::string& key) {
    // Only the first occurrence of the key is treated, and a text without it comes back unchanged.
    // With key "UTC": the text "UTC":1700000000 becomes "UTC":0, which lets a whole reply be
    // compared although its clock value differs from run to run.
    const size_t at = s.find(key);
    if (at == std::string::npos) return s;
    const size_t from = at + key.size();
    // Digits that run to the end of the text give npos here; replace() then cuts the length to
    // what is left, so that case needs no branch.
    const size_t end = s.find_first_not_of("0123456789", from);
    return s.replace(from, end - from, "0");
  }
  // A request that is turned down becomes the word "refused", so tests can compare a refusal like
  // any other reply. The arguments are the query fields, the posted fields, the session and the
  // user; session and user may be null.
  static std::string json(const cgi_fields& q, const cgi_fields& b, kx6_viewstate_obj* s, kx6_user_obj* u) {
    std::string out;
    if (!ajax_json_text(q, b, s, u, out)) return "refused";
    return zero_after(out, "\"UTC\":");
  }
  // The XML counterpart of json(), with the same "refused" convention. The time stands in an
  // attribute here, hence the other key.
  static std::string get(const cgi_fields& q, const cgi_fields& b, kx6_viewstate_obj* s, kx6_user_obj* u) {
    std::string out;
    if (!ajax_get_text(q, b, s, u, out)) return "refused";
    return zero_after(out, "utc=\"");
  }
  // The text from `at` up to the next `end` character.
  static std::string upto(const std::string& s, size_t at, char end) { return s.substr(at, s.find(end, at) - at); }
  // The row ids of a JSON reply in order, each followed by its relation.
  static std::string json_ids(const std::string& reply) {
    // The result reads like "14m 12dm 13m ", with a space after the last row too, so order and
    // relations are checked in one comparison and an empty list gives "".
    std::string ids;
    const std::string key = "{\"r\":{\"id\":";
    for (size_t at = reply.find(key); at != std::string::npos; at = reply.find(key, at + 1)) {
      // The 7 is the length of "rel":" with its quotes and colon. The search starts at the row's
      // own id and relies on the row having a relation; without one it would pick up that of a
      // later row.
      const size_t rel = reply.find("\"rel\":\"", at) + 7;
      ids += upto(reply, at + key.size(), ',') + upto(reply, rel, '"') + " ";
    }
    return ids;
  }
  // Gives the same form as json_ids(), but the letters differ between the two replies, so expected
  // texts can't be copied from one to the other.
  static std::string get_ids(const std::string& reply) {
    std::string ids;
    const std::string key = "<r n=\"";
    for (size_t at = reply.find(key); at != std::string::npos; at = reply.find(key, at + 1)) {
      const std::string id = upto(reply, at + key.size(), '"');
      // Steps over the id and its closing quote, to the place where the rel attribute would start.
      const size_t after = at + key.size() + id.size() + 1;
      // Here the relation may be absent: unless the 6 characters of rel=" with its leading space
      // follow directly, the row is listed by its id alone.
      const std::string rel = reply.compare(after, 6, " rel=\"") == 0 ? upto(reply, after + 6, '"') : "";
      ids += id + rel + " ";
    }
    return ids;
  }
  static std::string between(const std::string& s, const std::string& from, const std::string& to) {
    const size_t a = s.find(from);
    if (a == std::string::npos) return "<none>";
    const size_t b = s.find(to, a + from.size());
    return s.substr(a + from.size(), b == std::string::npos ? std::string::npos : b - a - from.size());
  }
  kx6_group_obj *root = nullptr, *managed = nullptr, *servers = nullptr, *box = nullptr;
  kx6_monitor_obj* loose = nullptr;
  kx6_user_obj* admin = nullptr;
};

TEST_F(StatusViews, JsonShapeRowsRelationsAndCounts) {
  // Rows come by state code and then by name: lost 0, down 1, warn 2, up 6, disabled 7, with
  // Alpha, Loose and Zed in name order inside code 6. The summary counts the disabled monitor as
  // offline and gives 3 up, since Loose counts though it is only a dependency.
  const std::string reply = json({{"q", "903"}, {"c", "p(name)"}}, {}, nullptr, admin);
  EXPECT_EQ(reply,
            std::string("{\"AJAXHeader\":{\"Type\":\"text/json\",\"Version\":\"1.0\",\"UTC\":0},"
                        "\"Disp\":{\"Columns\":[{\"kind\":\"p\", \"value\":\"name\"}],") +
                no_hide +
                "},\"rs\":["
                "{\"r\":{\"id\":14,\"rel\":\"m\",\"s\":0},\"v\":[\"Delta\"]},"
                "{\"r\":{\"id\":12,\"rel\":\"dm\",\"s\":1},\"v\":[\"Beta\"]},"
                "{\"r\":{\"id\":13,\"rel\":\"m\",\"s\":2},\"v\":[\"Gamma \\u0028db\\u0029 \\u0022x\\u0022\"]},"
                "{\"r\":{\"id\":11,\"rel\":\"m\",\"s\":6},\"v\":[\"Alpha\"]},"
                "{\"r\":{\"id\":17,\"rel\":\"d\",\"s\":6},\"v\":[\"Loose\"]},"
                "{\"r\":{\"id\":16,\"rel\":\"m\",\"s\":6},\"v\":[\"Zed\"]},"
                "{\"r\":{\"id\":15,\"rel\":\"m\",\"s\":7},\"v\":[\"Eps\"]}"
                "],\"Summary\":{\"offline\":1,\"lost\":1,\"down\":1,\"warn\":1,\"up\":3}}");

  // No "q": every monitor, no container; "k" groups: every container, no monitor.
  EXPECT_EQ(json_ids(json({}, {}, nullptr, admin)), "14m 12m 13m 11m 17m 16m 15m ");
  const std::string groups = json_ids(json({{"k", "groups"}}, {}, nullptr, admin));
  // Ids are digits, so "m " can only come from a relation ending in m. Finding none shows that no
  // monitor got in, whether as "m" or as "dm".
  EXPECT_EQ(groups.find("m "), std::string::npos) << groups;
  // Groups carry the relation "g" and the device "o". Each one is looked for on its own, so the
  // order of the containers is left open.
  for (const char* g : {"900g", "901g", "902g", "903o"}) EXPECT_NE(groups.find(g), std::string::npos) << groups;
  // A group's rows: its monitor first, then its device.
  EXPECT_EQ(json_ids(json({{"q", "902"}}, {}, nullptr, admin)), "17m 903o ");
  // Ids in any separators; junk and unknown ids are left out; the posted "q" counts too.
  EXPECT_EQ(json_ids(json({{"q", " 11;x, 13:999\t12x"}}, {{"q", "14"}}, nullptr, admin)), "14m 13m 11m ");
  // A column that renders nothing gives "null".
  EXPECT_NE(json({{"q", "11"}, {"c", "x(nv/nosuch)"}}, {}, nullptr, admin).find("\"v\":[\"null\"]"), std::string::npos);
}

TEST_F(StatusViews, ADevicesRowsAmongManyMonitorsKeepTheStoreOrderForTies) {
  // A few rows among many records are looked up by id; rows that sort alike still come in the
  // store's order, as when every record is visited.
  kx6_group_obj* filler = group(3899973, 904, "Filler", servers);
  // Forty records outside the device asked for, so that its four monitors are a small part of the
  // store.
  for (int64_t id = 300; id < 340; ++id) monitor(id, "Filler", MONITOR_UP, filler);
  kx6_group_obj* twins = group(3899973, 905, "Twins", servers);
  // Same name and same state, so nothing in the sort tells the four apart. The ids are added
  // neither rising nor falling, so a sort that fell back on the id in either direction would fail
  // the check.
  for (int64_t id : {205, 203, 209, 207}) monitor(id, "Same", MONITOR_UP, twins);
  EXPECT_EQ(json_ids(json({{"q", "905"}}, {}, nullptr, admin)), "205m 203m 209m 207m ");
  // The same rows asked with every other monitor, so that each record is visited.
  std::string many = "905";
  // Naming the forty fillers beside the device makes the request cover most of the store.
  for (int64_t id = 300; id < 340; ++id) many += "," + std::to_string(id);
  const std::string all = json_ids(json({{"q", many}}, {}, nullptr, admin));
  // The fillers have the same state and a name that sorts before "Same", so their rows come first.
  // The four are therefore looked for as an unbroken run, not as the whole list.
  EXPECT_NE(all.find("205m 203m 209m 207m "), std::string::npos) << all;
}

TEST_F(StatusViews, JsonHiddenStatesStillCount) {
  // One flag comes from the query and one from the posted fields, and both apply; the value is
  // read without regard to case. The three up monitors and the down one go, leaving 14, 13 and 15.
  const std::string hidden = json({{"q", "903"}, {"hideup", "TRUE"}}, {{"hidedown", "true"}}, nullptr, admin);
  EXPECT_EQ(json_ids(hidden), "14m 13m 15m ");
  // The summary is the one of the full list: 3 up and 1 down are still reported though none of
  // those rows is sent.
  EXPECT_NE(hidden.find("\"Summary\":{\"offline\":1,\"lost\":1,\"down\":1,\"warn\":1,\"up\":3}"), std::string::npos);
  EXPECT_NE(hidden.find("\"hideup\":true,\"hidewarn\":false,\"hidedown\":true"), std::string::npos) << hidden;
  // With "nohide" the request's own hidedown has no effect either, and all seven rows are back.
  const std::string shown = json({{"q", "903"}, {"hidedown", "true"}, {"nohide", "true"}}, {}, nullptr, admin);
  EXPECT_EQ(json_ids(shown), "14m 12dm 13m 11m 17d 16m 15m ");
}

TEST_F(StatusViews, JsonDisplaySettingsOfThePresets) {
  // Of the five stored columns three are usable: kind q is unknown and the last p has no value, so
  // both are dropped. The noc height is stored without a unit, and the reply is expected to show
  // the default of 100 px, not 50.
  kx6_viewstate_obj* s = session(4242,
                                 "<vs><ui><reports><noc><height>50</height></noc>"
                                 "<detail><refresh>30</refresh><hideup>1</hideup></detail></reports>"
                                 "<cols><detail><col><kind>p</kind><name>Name</name><value>name</value></col>"
                                 "<col><kind>X</kind><value>\\/nv/ui/name</value></col>"
                                 "<col><kind>x</kind><value>//nv/ui/name</value></col>"
                                 "<col><kind>q</kind><value>name</value></col><col><kind>p</kind></col>"
                                 "</detail></cols></ui></vs>");
  const std::string noc = json({{"preset", "noc"}, {"q", "11"}}, {}, s, admin);
  EXPECT_EQ(between(noc, "\"Disp\":{", ",\"rs\""),
            std::string("\"Refresh\":\"1\",\"Sound\":\"0\",\"Type\":\"noc\",\"Dimensions\":{\"boxheight\":\"100\","
                        "\"boxheightunit\":\"px\",\"boxwidth\":\"25\",\"boxwidthunit\":\"%\"},\"Columns\":[],") +
                no_hide + "}");

  // The stored column list wins over the request's p(id). In "c" the lower-case x path loses its
  // leading slashes while "value" keeps the text as stored; the upper-case X path stays as it is
  // in both.
  const std::string detail = json({{"preset", "detail"}, {"q", "903"}, {"c", "p(id)"}}, {}, s, admin);
  EXPECT_EQ(between(detail, "\"Disp\":{", ",\"rs\""),
            "\"Refresh\":\"30\",\"Sound\":\"0\",\"Type\":\"detail\",\"Columns\":["
            "{\"c\":\"p(\\\"name\\\")\",\"kind\": \"p\",\"name\": \"Name\",\"value\": \"name\"},"
            "{\"c\":\"X(\\\"\\u005C\\u002Fnv\\u002Fui\\u002Fname\\\")\",\"kind\": \"X\",\"value\": \"\\u005C\\u002Fnv\\u002Fui\\u002Fname\"},"
            "{\"c\":\"x(\\\"nv\\u002Fui\\u002Fname\\\")\",\"kind\": \"x\",\"value\": \"\\u002F\\u002Fnv\\u002Fui\\u002Fname\"}],"
            "\"Hide\":{\"hideoffline\":false,\"hideup\":true,\"hidewarn\":false,\"hidedown\":false,\"hidelost\":false}}");
  // The settings hide the up rows; the stripped x column reads the name.
  EXPECT_EQ(json_ids(detail), "14m 12dm 13m 15m ");
  // All three columns read the name, each by its own way, so a row holds it three times.
  EXPECT_NE(detail.find("{\"r\":{\"id\":14,\"rel\":\"m\",\"s\":0},\"v\":[\"Delta\",\"Delta\",\"Delta\"]}"),
            std::string::npos)
      << detail;
  // "nohide": the settings' hide flags are not read.
  EXPECT_EQ(json_ids(json({{"preset", "detail"}, {"q", "903"}, {"nohide", "true"}}, {}, s, admin)),
            "14m 12dm 13m 11m 17d 16m 15m ");

  // A stored list with nothing usable is still the view's list: "Columns" once, empty, and the
  // request's "c" fields are not read.
  kx6_viewstate_obj* unusable =
      session(4243, "<vs><ui><cols><detail><col><kind>q</kind><value>name</value></col></detail></cols></ui></vs>");
  // The request's p(id) would show up here if an unusable stored list were treated like no list at
  // all.
  const std::string once = json({{"preset", "detail"}, {"q", "903"}, {"c", "p(id)"}}, {}, unusable, admin);
  EXPECT_EQ(between(once, "\"Type\":\"detail\",", ",\"Hide\""), "\"Columns\":[]") << once;

  // An empty preset: "Type":"null"; the groups preset: the built-in columns, the state word.
  EXPECT_NE(json({{"preset", ""}}, {}, s, admin).find("\"Type\":\"null\",\"Columns\":[]"), std::string::npos);
  // This session stores columns for the detail view only, so the groups view falls back on its
  // built-in pair.
  const std::string groups = json({{"preset", "groups"}}, {}, s, admin);
  EXPECT_NE(groups.find("{\"c\":\"p(\\\"name\\\")\",\"kind\": \"p\",\"name\": \"Group Name\",\"value\": \"name\"},"
                        "{\"c\":\"p(\\\"grp.status.text\\\")\",\"kind\": \"p\",\"name\": \"\",\"value\": \"grp.status.text\"}"),
            std::string::npos)
      << groups;
  // Box holds monitors in five different states and takes the one with the lowest code: Delta's
  // lost, 0. The code and the word must agree.
  EXPECT_NE(groups.find("{\"r\":{\"id\":903,\"rel\":\"o\",\"s\":0},\"v\":[\"Box\",\"lost\"]}"), std::string::npos) << groups;

  // Posted "c" fields win over the query's when one begins with p, t or x.
  const std::string cols = json({{"c", "p(id)"}}, {{"c", "Z"}, {"c", "x(\"nv/ui/name\")"}}, s, admin);
  // The query's p(id) is gone and the posted "Z" is passed over. Without a preset the value keeps
  // the quotes it was sent with, so they appear escaped in the reply; the session's stored columns
  // play no part.
  EXPECT_NE(cols.find("\"Columns\":[{\"kind\":\"x\", \"value\":\"\\u0022nv\\u002Fui\\u002Fname\\u0022\"}]"),
            std::string::npos)
      << cols;
}

TEST_F(StatusViews, RightsOfTheRequests) {
  // The users differ only in these rights. Either a stats right or a monitors right can open the
  // JSON request, as stats_only and lister show; what a row then displays depends on the right to
  // that monitor.
  kx6_user_obj* nobody = user(61, "<monitors>0</monitors><groups>0</groups><stats>0</stats>");
  kx6_user_obj* stats_only = user(62, "<stats>8</stats>");
  kx6_user_obj* lister = user(63, "<monitors>11</monitors>");
  EXPECT_EQ(json({}, {}, nullptr, nobody), "refused");
  EXPECT_EQ(get({}, {}, nullptr, nobody), "refused");
  EXPECT_EQ(json({}, {}, nullptr, nullptr), "refused");
  EXPECT_EQ(get({}, {}, nullptr, user(64, "<monitors>1</monitors>")), "refused");
  // Without the view right a monitor's name column shows its id.
  EXPECT_NE(json({{"q", "11"}, {"c", "p(name)"}}, {}, nullptr, stats_only).find("\"v\":[\"11\"]"), std::string::npos);
  // The counterpart of the check above: a user with the right to the monitor sees the name in the
  // same column.
  EXPECT_NE(json({{"q", "11"}, {"c", "p(name)"}}, {}, nullptr, lister).find("\"v\":[\"Alpha\"]"), std::string::npos);
  // ajax/get lists only for a user who may list the kind.
  const std::string none = get({}, {}, nullptr, stats_only);
  // This is an answered request with nothing in it, not a refusal: the reply has no rows and its
  // summary is all zeros, although the store holds seven monitors.
  EXPECT_EQ(get_ids(none), "");
  EXPECT_NE(none.find("<summary offline=\"0\" lost=\"0\" down=\"0\" warn=\"0\" up=\"0\"/>"), std::string::npos);
  EXPECT_EQ(get_ids(get({}, {}, nullptr, lister)), "14m 12m 13m 11m 17m 16m 15m ");
}

TEST_F(StatusViews, XmlSetRowsHideFlagsAndDisplay) {
  // The same rows in the same order as the JSON reply. The relation of monitor 12 is "md" here,
  // and the parentheses and quotes in the text of 13 stay unescaped.
  EXPECT_EQ(get({{"q", "903"}, {"c", "p(name)"}}, {}, nullptr, admin),
            "<?xml version=\"1.0\"?>\r\n<set utc=\"0\">"
            "<r n=\"14\" rel=\"m\" s=\"0\"><c>Delta</c></r><r n=\"12\" rel=\"md\" s=\"1\"><c>Beta</c></r>"
            "<r n=\"13\" rel=\"m\" s=\"2\"><c>Gamma (db) \"x\"</c></r><r n=\"11\" rel=\"m\" s=\"6\"><c>Alpha</c></r>"
            "<r n=\"17\" rel=\"d\" s=\"6\"><c>Loose</c></r><r n=\"16\" rel=\"m\" s=\"6\"><c>Zed</c></r>"
            "<r n=\"15\" rel=\"m\" s=\"7\"><c>Eps</c></r>"
            "<summary offline=\"1\" lost=\"1\" down=\"1\" warn=\"1\" up=\"3\"/></set>");
  const std::string hidden = get({{"q", "903"}, {"hidedown", "true"}}, {}, nullptr, admin);
  EXPECT_EQ(get_ids(hidden), "14m 13m 11m 17d 16m 15m ");
  // Only a flag that is set is written, as an element before the first row. The JSON reply lists
  // all five, set or not.
  EXPECT_NE(hidden.find("<set utc=\"0\"><hidedown>true</hidedown><r "), std::string::npos) << hidden;
  EXPECT_NE(hidden.find("down=\"1\""), std::string::npos);
  const std::string groups = get({{"k", "groups"}}, {}, nullptr, admin);
  // The letters for containers differ from JSON: the root is "r", and the other groups and the
  // device are all "n".
  for (const char* g : {"900r", "901n", "902n", "903n"}) EXPECT_NE(get_ids(groups).find(g), std::string::npos) << groups;

  // The height comes with its unit and the width without one, so the expected display takes 50 em
  // from the settings but falls back to 25 % for the width.
  kx6_viewstate_obj* s = session(4242,
                                 "<vs><ui><reports><noc><height>50</height><heightunit>em</heightunit>"
                                 "<width>10</width><hideup>true</hideup><refresh>5</refresh></noc></reports>"
                                 "<cols><detail><col><kind>x</kind><value>/nv/ui/name</value><w>3</w></col></detail></cols></ui></vs>");
  // The request asks to hide the down rows and the settings to hide the up rows. Only the settings
  // count under this preset: 12 stays, while 11, 17 and 16 go.
  const std::string noc = get({{"preset", "noc"}, {"q", "903"}, {"hidedown", "true"}}, {}, s, admin);
  EXPECT_EQ(between(noc, "<disp>", "</disp>"),
            "<refresh>5</refresh><boxheight>50</boxheight><boxheightunit>em</boxheightunit>"
            "<boxwidth>25</boxwidth><boxwidthunit>%</boxwidthunit><hideup>true</hideup>");
  EXPECT_EQ(get_ids(noc), "14m 12md 13m 15m ") << "the settings' flags replace the request's";
  EXPECT_EQ(get_ids(get({{"preset", "noc"}, {"q", "903"}, {"nohide", "true"}}, {}, s, admin)),
            "14m 12md 13m 11m 17d 16m 15m ");
  const std::string detail = get({{"preset", "detail"}, {"q", "11"}}, {}, s, admin);
  // A stored column is copied as it stands, including a child such as <w> and the leading slash
  // that the path still has when the row is rendered.
  EXPECT_EQ(between(detail, "<disp>", "</disp>"), "<c><kind>x</kind><value>/nv/ui/name</value><w>3</w></c>");
  EXPECT_NE(detail.find("<r n=\"11\" rel=\"m\" s=\"6\"><c>Alpha</c></r>"), std::string::npos) << detail;
}

TEST_F(StatusViews, SmartGroupAndSessionSearchSelectMonitors) {
  // The rule names a state, not ids, and is worked out against the monitors: 12 is the only one
  // down, so it is the only row, with the plain relation "m".
  auto* smart = add(3899979, 904, root,
                    "<nv><ui><name>Downs</name></ui></nv><start>none</start><constraints><c><mode>3</mode>"
                    "<status>down</status></c></constraints>");
  ASSERT_NE(smart, nullptr);
  EXPECT_EQ(json_ids(json({{"q", "904"}}, {}, nullptr, admin)), "12m ");
  // A session can be asked for by its own id, 5555, which then stands for the search saved in its
  // settings. Delta is the one lost monitor.
  kx6_viewstate_obj* s = session(5555, "<vs><ui><search><start>none</start><constraints><c><mode>3</mode>"
                                       "<status>lost</status></c></constraints></search></ui></vs>");
  EXPECT_EQ(json_ids(json({{"q", "5555"}}, {}, s, admin)), "14m ");
  // The search selects monitors, and "k" groups leaves monitors out, so the two together give
  // nothing.
  EXPECT_EQ(json_ids(json({{"q", "5555"}, {"k", "groups"}}, {}, s, admin)), "");
}

TEST_F(StatusViews, BreadcrumbTrail) {
  kx6_viewstate_obj* s = session(77);
  // The tree belongs to the session; the calls below all change this one tree, so each step starts
  // from the trail the step before left behind. Reordering them changes the expected values.
  xml_obj* vs = s->tree();
  // Group, device and monitor as stored, with "-" for a part that isn't there. Thus "902/903/-" is
  // a device inside a remembered group with no monitor chosen.
  auto trail = [&] {
    return std::string(xml_get_text(vs, "ui2/crumbs/group", "-")) + "/" + xml_get_text(vs, "ui2/crumbs/device", "-") +
           "/" + xml_get_text(vs, "ui2/crumbs/monitor", "-");
  };
  auto js = [&] {
    MemQ out;
    crumbs_write_js(vs, nullptr, out);
    return out.to_string();
  };
  EXPECT_EQ(js(), "[]");
  // Id 0 and an id that is not in the store are turned down and leave the trail untouched.
  EXPECT_FALSE(crumbs_update(vs, 0));
  EXPECT_FALSE(crumbs_update(vs, 12345));
  EXPECT_EQ(trail(), "-/-/-");
  // A device outside the remembered group: "All Managed Devices".
  EXPECT_TRUE(crumbs_update(vs, 903));
  EXPECT_EQ(trail(), "901/903/-");
  // Choosing a group drops the device and the monitor below it.
  EXPECT_TRUE(crumbs_update(vs, 902));
  EXPECT_EQ(trail(), "902/-/-");
  // The same device as before, but now its group is the remembered one, so 902 stays instead of
  // giving way to 901.
  EXPECT_TRUE(crumbs_update(vs, 903));
  EXPECT_EQ(trail(), "902/903/-");
  EXPECT_TRUE(crumbs_update(vs, 11));
  EXPECT_EQ(trail(), "902/903/11");
  // The trail is written from the root down. The root shows as "My Network" whatever its own name
  // is, which is "Root" here; "qt" is the type id, and 1 stands for a monitor.
  EXPECT_EQ(js(), "[{qid:'900',qt:'3899998',qn:'My Network'},{qid:'902',qt:'3899997',qn:'Servers'},"
                  "{qid:'903',qt:'3899973',qn:'Box'},{qid:'11',qt:'1',qn:'Alpha'}]");
  // A monitor placed in the remembered group itself: no device.
  EXPECT_TRUE(crumbs_update(vs, 17));
  EXPECT_EQ(trail(), "902/-/17");
  // A monitor elsewhere: its own device below "All Managed Devices".
  EXPECT_TRUE(crumbs_update(vs, 13));
  // Box is in Servers, but the step before left no device remembered, so the monitor brings its
  // device along under 901.
  EXPECT_EQ(trail(), "901/903/13");
  EXPECT_TRUE(crumbs_update(vs, 902));
  EXPECT_EQ(trail(), "902/-/-");

  // Ancestor walks end at a missing parent, at a self parent and at a record met again.
  auto* orphan = group(3899997, 905, "Orphan", nullptr);
  // No record has the id 7777, so the walk up ends at the orphan itself.
  orphan->set_parent_id(7777);
  auto* a = group(3899997, 906, "A", nullptr);
  auto* b = group(3899997, 907, "B", nullptr);
  // A and B are each other's parent. From 906 the walk goes to 907 and then meets 906 again, where
  // it must stop or it would never end; the trail then reads B, A.
  a->set_parent_id(907);
  b->set_parent_id(906);
  auto* self = group(3899997, 908, "Self", nullptr);
  self->set_parent_id(908);
  // None of these chains reaches the root group, so the expected trails have no "My Network" item.
  for (auto [id, want] : {std::pair<int64_t, const char*>{905, "[{qid:'905',qt:'3899997',qn:'Orphan'}]"},
                          {906, "[{qid:'907',qt:'3899997',qn:'B'},{qid:'906',qt:'3899997',qn:'A'}]"},
                          {908, "[{qid:'908',qt:'3899997',qn:'Self'}]"}}) {
    EXPECT_TRUE(crumbs_update(vs, id));
    EXPECT_EQ(js(), want) << id;
  }
  // Only a monitor: one item; the tab key needs a group or a device.
  xml_remove_values_at_path(vs, "ui2/crumbs/group");
  // The monitor is written straight into the tree, since crumbs_update() would add its device as
  // well. The last update left only the group 908, so removing the group was enough.
  xml_set_value_at_path(vs, "ui2/crumbs/monitor", "11");
  EXPECT_EQ(js(), "[{qid:'11',qt:'1',qn:'Alpha'}]");
  // Starts with a leftover text to show that the key is emptied when no key can be made, not
  // merely left alone.
  std::string key = "stale";
  EXPECT_FALSE(crumbs_tab_key(vs, key));
  EXPECT_EQ(key, "");
  // A null pointer means the element is absent, an empty text that it is there without a value.
  // The key puts the device before the group: group 7 and device 12 give 12_7. A part that isn't a
  // whole number, such as "12x", or that has too many digits for 64 bits is left out as if absent;
  // a negative number is accepted.
  struct row {
    const char *group, *device, *key;
  } rows[] = {{"7", "12", "#tab_listview_sel_12_7"},
              {"7", nullptr, "#tab_listview_sel_7"},
              {nullptr, "12", "#tab_listview_sel_12"},
              {"7", "12x", "#tab_listview_sel_7"},
              {"123456789012345678901234567890", "-5", "#tab_listview_sel_-5"},
              {"", "", ""}};
  for (const row& r : rows) {
    // Both parts are cleared first, or a row with a null part would inherit the value of the row
    // before it.
    xml_remove_values_at_path(vs, "ui2/crumbs/group");
    xml_remove_values_at_path(vs, "ui2/crumbs/device");
    if (r.group) xml_set_value_at_path(vs, "ui2/crumbs/group", r.group);
    if (r.device) xml_set_value_at_path(vs, "ui2/crumbs/device", r.device);
    // The return value must be true exactly when the key is not empty.
    EXPECT_EQ(crumbs_tab_key(vs, key), *r.key != 0) << r.key;
    EXPECT_EQ(key, r.key);
  }
}

TEST_F(StatusViews, StatusModesAndRedirects) {
  bool store = false;
  // With false as the first argument the answer is "groups", whatever the action and the stored
  // preference say, and nothing is to be stored.
  EXPECT_EQ(stats_status_mode(false, "detail", "noc", store), "groups");
  EXPECT_FALSE(store);
  // A mode asked for by name is matched without regard to case, returned in lower case and
  // reported as worth storing.
  EXPECT_EQ(stats_status_mode(true, "NOC", nullptr, store), "noc");
  EXPECT_TRUE(store);
  // "groups" is not kept as a preference: the stored one is used instead, and an unknown one such
  // as "x" turns into "detail".
  EXPECT_EQ(stats_status_mode(true, "groups", "NoC", store), "noc");
  EXPECT_FALSE(store);
  EXPECT_EQ(stats_status_mode(true, "groups", "x", store), "detail");
  std::string id;
  // An id is an optional minus sign and digits over the whole text, so a leading space or a
  // trailing letter spoils it. The field's name is found in any case, as "ID" here and "Id" below.
  for (auto [text, ok] : {std::pair<const char*, bool>{"12", true}, {"-4", true}, {"12x", false}, {"", false},
                          {"-", false}, {" 1", false}}) {
    EXPECT_EQ(stats_id_field({{"ID", text}}, id), ok) << text;
  }

  // The id matches the sid in the requests below. The session is shared by the calls that follow,
  // so the preference one call stores decides where a later one goes.
  kx6_viewstate_obj* s = session(77);
  // The Host field supplies the "h" in the expected absolute addresses.
  xml_ptr get_request(xml_parse("<r><verb>get</verb><sid>77</sid><fields><field><name>Host</name><value>h</value>"
                                "</field></fields></r>"));
  xml_ptr post_request(xml_parse("<r><verb>post</verb><sid>77</sid><fields><field><name>Host</name><value>h</value>"
                                 "</field></fields></r>"));
  // Runs one handler on a socket pair of its own and returns the status line and the Location, so
  // that a redirect can be compared as one text.
  auto location = [&](auto handler, xml_obj* request, const cgi_fields& q, const cgi_fields& b = {}) {
    webtest::socket_pair sp;
    handler(*sp.c, request, true, q, b, s, admin);
    const std::string reply = sp.read(1000);
    return webtest::status_line(reply) + " " + webtest::head_field(reply, "Location");
  };
  const std::string see = "HTTP/1.1 303 Data elsewhere http://h/stats/cgi?sid=77&area=stats&action=";
  // An id that doesn't parse counts as no id, which leads to the groups view and carries no id
  // along.
  EXPECT_EQ(location(cgi_self_status, get_request.get(), {{"id", "12x"}}), see + "groups&");
  // Nothing is stored yet, so the detail view is the default for a request with an id.
  EXPECT_EQ(location(cgi_self_status, get_request.get(), {{"Id", "-4"}}), see + "detail&id=-4");
  // The status page stores the mode it was asked for; self/status then follows it.
  EXPECT_EQ(location(stats_status_page, post_request.get(), {{"action", "noc"}, {"id", "903"}}, {{"ui/x", "1"}}),
            see + "noc&id=903");
  EXPECT_STREQ(xml_get_text(s->tree(), "ui/reports/viewpref", ""), "noc");
  EXPECT_STREQ(xml_get_text(s->tree(), "ui2/crumbs/device", ""), "903");
  // The same page that went to the detail view above now goes to noc, because the stored
  // preference has changed.
  EXPECT_EQ(location(cgi_self_status, get_request.get(), {{"id", "5"}}), see + "noc&id=5");
  // Asking for groups with an id neither opens the groups view nor overwrites the preference: noc
  // is still followed.
  EXPECT_EQ(location(stats_status_page, post_request.get(), {{"action", "groups"}, {"id", "5"}}), see + "noc&id=5");
  EXPECT_EQ(location(stats_status_page, post_request.get(), {{"action", "detail"}}), see + "groups&");
  EXPECT_STREQ(xml_get_text(s->tree(), "ui/reports/viewpref", ""), "noc") << "no id: the preference stays";
  // Cancel with an id goes back to the groups view; without an id, as in the next check, it leaves
  // the status pages altogether.
  EXPECT_EQ(location(stats_status_page, post_request.get(), {{"action", "detail"}, {"id", "5"}, {"cancel", "true"}}),
            see + "groups&");
  EXPECT_EQ(location(stats_status_page, post_request.get(), {{"action", "detail"}, {"cancel", "true"}}),
            "HTTP/1.1 303 Data elsewhere http://h/cfg/cgi?sid=77&area=self&action=status&");
}

TEST_F(StatusViews, StatusPageAndWelcomeRender) {
  // The registry outlives a test, so it is emptied before loading and again at the end. The checks
  // in between are EXPECTs, which carry on after a failure; an ASSERT would return early and skip
  // the final reset.
  tpl_registry_reset();
  tpl_load_files((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  kx6_viewstate_obj* s = session(77);
  xml_ptr request(xml_parse("<r><verb>get</verb><sid>77</sid></r>"));
  auto body = [&](auto handler, const cgi_fields& q) {
    webtest::socket_pair sp;
    handler(*sp.c, request.get(), false, q, {}, s, admin);
    return sp.read(2000);
  };
  const std::string page = body(stats_status_page, {{"action", "detail"}, {"id", "11"}});
  EXPECT_EQ(webtest::status_line(page), "HTTP/1.1 200 ok");
  EXPECT_NE(page.find("<title>Monitoring Status</title>"), std::string::npos) << page;
  // The mode and the id asked for must reach the page's markup, where its script reads them.
  EXPECT_NE(page.find("data-mode=\"detail\" data-id=\"11\""), std::string::npos) << page;
  EXPECT_NE(page.find("crumbs: [{qid:'900'"), std::string::npos) << page;
  // The trail and the counted monitors are those of the object shown; the groups overview has no
  // trail and counts every monitor (an empty list), as do the root group and its monitors' home.
  struct page_case {
    cgi_fields query;
    const char* crumbs;  // the start of the trail
    std::string counted;  // sorted ids
  };
  // Box counts its own six monitors but not 17, its mere dependency, while Servers counts 17 as
  // its own child and those of Box as well. An id that is no monitor or container, such as 4040 or
  // the session's 77, has no trail and is passed on as it is.
  const page_case pages[] = {
      {{{"action", "groups"}}, "crumbs: [],", ""},
      {{{"action", "detail"}, {"id", "903"}}, "crumbs: [{qid:'900',qt:'3899998',qn:'My Network'},{qid:'901'", "11,12,13,14,15,16"},
      {{{"action", "noc"}, {"id", "902"}}, "crumbs: [{qid:'900'", "11,12,13,14,15,16,17"},
      {{{"action", "detail"}, {"id", "900"}}, "crumbs: [{qid:'900'", ""},
      // "All Managed Devices" counts the monitors of its devices, the ones its list shows.
      {{{"action", "detail"}, {"id", "901"}}, "crumbs: [{qid:'900'", "11,12,13,14,15,16"},
      {{{"action", "detail"}, {"id", "12"}}, "crumbs: [{qid:'900'", "12"},
      {{{"action", "detail"}, {"id", "4040"}}, "crumbs: [],", "4040"},
      {{{"action", "detail"}, {"id", "77"}}, "crumbs: [],", "77"},
  };
  for (const page_case& c : pages) {
    const std::string shown = body(stats_status_page, c.query);
    SCOPED_TRACE(shown.substr(0, 400));
    EXPECT_NE(shown.find(c.crumbs), std::string::npos);
    std::string ids = between(shown, "countq: \"", "\"");
    std::vector<int64_t> sorted;
    for (size_t at = 0; at < ids.size();) {
      // For the last id the comma is npos, and substr() takes the rest of the text. The same case
      // must be caught when moving on, since npos + 1 wraps to 0 and the loop would start over.
      const size_t comma = ids.find(',', at);
      sorted.push_back(std::stoll(ids.substr(at, comma - at)));
      at = comma == std::string::npos ? ids.size() : comma + 1;
    }
    // Sorted as numbers, because as text 4040 would come before 77.
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (int64_t id : sorted) joined += (joined.empty() ? "" : ",") + std::to_string(id);
    EXPECT_EQ(joined, c.counted);
  }
  // The kinds by their display names, for the Type column.
  EXPECT_NE(page.find("\"telnet\":\"Telnet"), std::string::npos) << page;
  // The names stand in script text, so the parenthesis appears in its escaped form.
  EXPECT_NE(page.find("\"dns: tcp\":\"DNS \\u0028TCP"), std::string::npos) << page;
  const std::string welcome = body(self_welcome_page, {});
  // The address stands inside markup, so its ampersands must be written as &amp;.
  EXPECT_NE(welcome.find("url=/cfg/cgi?sid=77&amp;area=self&amp;action=firstpage"), std::string::npos) << welcome;
  tpl_registry_reset();
}

}  // namespace

// A "Last Result" column over groups and devices: their status summary, written for programs, is
// shown as their monitors' counts in words: the root counts every monitor, All Managed Devices the
// monitors of its devices.
TEST_F(StatusViews, LastResultOfAContainerIsItsCountsInWords) {
  kx6_viewstate_obj* s = session(4244,
                                 "<vs><ui><cols><detail><col><kind>p</kind><name>Last Result</name><value>status.text"
                                 "</value></col></detail></cols></ui></vs>");
  // `q` is the container asked for and `row` the container among its rows whose column is read.
  // Servers has 7 monitors and 3 up, one more of each than Box, because Loose is its own child;
  // All Managed Devices gives the same figures as Box, its one device with monitors.
  const struct {
    const char* q;
    int64_t row;
    const char* shown;
  } cases[] = {
      {"902", 903, "6 monitors: 1 lost, 1 down, 1 warning, 2 up, 1 disabled"},
      {"900", 902, "7 monitors: 1 lost, 1 down, 1 warning, 3 up, 1 disabled"},
      {"900", 901, "6 monitors: 1 lost, 1 down, 1 warning, 2 up, 1 disabled"},
  };
  for (const auto& c : cases) {
    const std::string detail = json({{"preset", "detail"}, {"q", c.q}}, {}, s, admin);
    // The comma after the id keeps a shorter id from matching the start of a longer one.
    const size_t row = detail.find("{\"r\":{\"id\":" + std::to_string(c.row) + ",");
    // An ASSERT, because substr() in the next step would throw on npos.
    ASSERT_NE(row, std::string::npos) << detail;
    EXPECT_EQ(between(detail.substr(row), "\"v\":[\"", "\"]}"), c.shown) << c.row;
  }
  // A null summary is accepted and gives words too, not an empty text.
  EXPECT_EQ(status_counts_in_words(nullptr), "no monitors");
}
