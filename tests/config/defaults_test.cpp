// The defaults of new records against golden trees written from the descriptions of the defaults
// (tests/config/data/defaults), plus the rules that depend on the server settings.
#include "base/timezone.h"
#include "config/config_defaults.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/vsphere_metric_info.h"
#include "harness/test_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The stream's state is not checked. A file that cannot be opened gives an empty string, so the
// trouble first shows in what the caller does with that text. Binary mode keeps the bytes as
// stored.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// EXPECT is used because the ASSERT macros need a function that returns void. A text that does not
// parse is therefore recorded as a failure with its content, and a null pointer goes back; a
// caller that goes on to dereference the tree has to check it first.
xml_ptr parse(const std::string& text) {
  const char* msg = nullptr;
  xml_ptr t(xml_parse(text.c_str(), nullptr, &msg));
  EXPECT_TRUE(t) << (msg ? msg : "") << "\n" << text;
  return t;
}

xml_ptr golden_tree(const char* name) { return parse(read_file(kx_test::data_path("defaults/") + name)); }

// One line per item, indented: differences show line by line.
std::string text(const xml_obj* node) { return xml_to_string(node, nullptr, true, 0); }

// Runs the defaults in place on a freshly parsed tree and hands that tree to the caller. With the
// standard "<r/>" the root starts empty, so the result holds just what the defaults wrote. A test
// of replacing or keeping values passes its own starting tree.
xml_ptr applied(uint32_t type_id, const char* initial = "<r/>", bool quick = false) {
  xml_ptr tree = parse(initial);
  config_apply_defaults(type_id, tree.get(), quick);
  return tree;
}

// Replaces the text of the value at `path`, answering the old text ("" when missing).
std::string swap_value(xml_obj* tree, const char* path, const char* replacement) {
  // The old text is copied into a string before the write, so the answer does not depend on what
  // the write does to the value. Tests use this to mask values that differ between runs, such as a
  // scan id, before comparing with a golden tree.
  xml_value* v = xml_lookup(tree, path);
  std::string old = v ? v->text : "";
  if (v) xml_set_value_at_path(tree, path, replacement);
  return old;
}

// The singletons are shared by the whole process, so they are cleared after each test; otherwise
// settings made in one test would change the defaults seen in the next. A test that needs a second
// state in the same body calls cfg_singletons_clear itself.
struct DefaultsTest : ::testing::Test {
  void TearDown() override { cfg_singletons_clear(); }
  // Makes a server settings record with the given tree content the store's current one.
  void server_settings(const char* body) {
    // This reference ends with the function, while the tests read the settings afterwards. They
    // rely on the singleton store to keep the record alive until it is cleared.
    config_ref site(new kx6_sitesettings_obj(14005758096));
    ASSERT_TRUE(site->attach_tree(xml_parse((std::string("<misc>") + body + "</misc>").c_str()), true));
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, site.get());
  }
};

}  // namespace

// Each row of the golden table carries a type id and the "nv" element expected for it. Only "nv"
// is compared here; the values beside it, such as the testing intervals, are left to the tests
// below.
TEST_F(DefaultsTest, MonitorTypeTable) {
  xml_ptr table = golden_tree("monitor_types.xml");
  ASSERT_TRUE(table);
  unsigned rows = 0;
  for (const xml_item* it = table->first; it; it = it->next) {
    // Plain values between the rows have no child tree to look into, so they are passed over.
    if (!it->is_element()) continue;
    const uint32_t id = static_cast<uint32_t>(std::atol(xml_get_text(it->child, "id", "")));
    const xml_obj* want = xml_find_child(it->child, "nv");
    ASSERT_NE(want, nullptr) << id;
    xml_ptr got = applied(id);
    const xml_obj* nv = xml_find_child(got.get(), "nv");
    ASSERT_NE(nv, nullptr) << id;
    EXPECT_EQ(text(nv), text(want)) << "type id " << id;
    ++rows;
  }
  // Without this bound an empty or shortened table would pass, because the loop would simply check
  // fewer rows. At least 61 must have been compared.
  EXPECT_GT(rows, 60u);
}

TEST_F(DefaultsTest, MonitorCommonValues) {
  xml_ptr http = applied(7);
  EXPECT_EQ(text(http.get()), text(golden_tree("monitor_http.xml").get()));
  // With no server settings in place the record gets no "stats" element at all, rather than one
  // that says false.
  EXPECT_EQ(xml_find_child(http.get(), "stats"), nullptr);

  // The four intervals are of different kinds: a plain number, one below the minimum of 10, a text
  // that is no number and an empty text. TestingIntervals takes the same kinds of input one at a
  // time.
  server_settings(
      "<emailfrom>kx@example.test</emailfrom>"
      "<defaults><stats><enabled>true</enabled></stats>"
      "<monitors><maxtest>45</maxtest><maxalerts>9</maxalerts><notifyfailures>2</notifyfailures>"
      "<testing><up>120</up><warn>5</warn><down>abc</down><lost></lost></testing></monitors></defaults>");
  EXPECT_EQ(text(applied(23).get()), text(golden_tree("monitor_pop3ux_settings.xml").get()));
}

TEST_F(DefaultsTest, TestingIntervals) {
  // An interval that is missing or empty becomes 300. One that is set but too small or not a
  // number becomes 10, so "5", "x" and "-4" all end as 10. Types 38 and 39 stay at 60 whatever the
  // setting says: 38 with an "up" of 300 still gives 60. The quick flag also gives 60 for all
  // four, even where the settings say 120.
  struct row {
    uint32_t type;
    const char* settings;  // "defaults/monitors/testing" content
    bool quick;
    const char* expect;    // up warn down lost
  } rows[] = {
      {7, "", false, "300 300 300 300"},
      {7, "<up>5</up>", false, "10 300 300 300"},
      {7, "<up>x</up><warn>-4</warn>", false, "10 10 300 300"},
      {7, "<up></up>", false, "300 300 300 300"},
      {7, "<up>120</up><lost>120</lost>", true, "60 60 60 60"},
      {39, "", false, "60 60 60 60"},
      {38, "<up>300</up>", false, "60 60 60 60"},
      {41, "<up>120</up>", false, "120 300 300 300"},
      {40, "<down>5</down>", false, "300 300 10 300"},
      {42, "", false, "300 300 300 300"},
      {39, "<up>120</up>", true, "60 60 60 60"},
  };
  for (const row& r : rows) {
    // Each row starts without settings, so a value from the row before cannot stand in for one
    // that this row leaves out.
    cfg_singletons_clear();
    // The joined string is a temporary that lives until the end of the full expression, so the
    // pointer from c_str() stays valid during the call.
    server_settings((std::string("<defaults><monitors><testing>") + r.settings + "</testing></monitors></defaults>").c_str());
    xml_ptr t = applied(r.type, "<r/>", r.quick);
    std::string got;
    // The order of the paths has to match the order of the numbers in "expect". A missing interval
    // is read as "?", which no row expects, so it cannot pass unnoticed.
    for (const char* s : {"testing/up", "testing/warn", "testing/down", "testing/lost"})
      got += std::string(got.empty() ? "" : " ") + xml_get_text(t.get(), s, "?");
    EXPECT_EQ(got, r.expect) << r.type << " " << r.settings;
  }
}

TEST_F(DefaultsTest, MonitorValuesFromServerSettings) {
  server_settings(
      "<emailfrom>ops@example.test</emailfrom>"
      "<defaults><monitors><community>private</community></monitors></defaults>"
      "<units><bandwidth><metric>kilobytes</metric></bandwidth><temp><metric>C</metric></temp></units>");
  xml_ptr t = applied(12);
  EXPECT_STREQ(xml_get_text(t.get(), "nv/thold/avgmin", ""), "25.00");
  EXPECT_STREQ(xml_get_text(t.get(), "nv/thold/metric", ""), "kilobytes");
  EXPECT_STREQ(xml_get_text(applied(37).get(), "nv/thold/metric", ""), "kilobytes");
  // The same "thold" names take their metric from another setting here: type 12 follows the
  // bandwidth unit, type 39 the temperature unit. With "C" the limits are 0 and 45.
  t = applied(39);
  EXPECT_STREQ(xml_get_text(t.get(), "nv/thold/avgmin", ""), "0");
  EXPECT_STREQ(xml_get_text(t.get(), "nv/thold/avgmax", ""), "45");
  EXPECT_STREQ(xml_get_text(t.get(), "nv/thold/metric", ""), "C");
  // The tree is a temporary here. Its text is read and compared within one full expression, while
  // the tree still exists.
  for (uint32_t type : {24u, 29u, 34u, 200u}) EXPECT_STREQ(xml_get_text(applied(type).get(), "nv/community", ""), "private") << type;
  EXPECT_STREQ(xml_get_text(applied(21).get(), "nv/emailfrom", ""), "ops@example.test");
  EXPECT_EQ(xml_lookup(applied(8).get(), "nv/emailfrom"), nullptr);  // only the user-experience kinds

  // Exact texts only: a lower-case c means Fahrenheit, "Kilobytes" means kilobits.
  cfg_singletons_clear();
  server_settings("<units><bandwidth><metric>Kilobytes</metric></bandwidth><temp><metric>c</metric></temp></units>");
  EXPECT_STREQ(xml_get_text(applied(39).get(), "nv/thold/metric", ""), "F");
  EXPECT_STREQ(xml_get_text(applied(12).get(), "nv/thold/metric", ""), "kilobits");
}

TEST_F(DefaultsTest, WritesReplaceExceptAppendedAndLists) {
  // An existing value of the same name is replaced in place; other values stay.
  xml_ptr t = applied(7, "<r><nv><port>81</port><addr>h</addr></nv><maxtest>7</maxtest><stats><enabled>x</enabled></stats></r>");
  // The comparison includes the order of the items. Names that were already there keep their
  // places, with "port" going from 81 to 80 and "maxtest" from 7 to 300, and the missing ones
  // follow at the end. "stats" keeps its "x", as no settings ask for that element.
  EXPECT_EQ(text(t.get()),
            text(parse("<r><nv><port>80</port><addr>h</addr></nv><maxtest>300</maxtest><stats><enabled>x</enabled></stats>"
                       "<testing><up>300</up><warn>300</warn><down>300</down><lost>300</lost></testing>"
                       "<maxalerts>3</maxalerts><notifyfailures>3</notifyfailures></r>")
                           .get()));
  // The ado count element is appended beside an earlier one.
  t = applied(208, "<r><nv><count><mode>gt</mode><value>5</value></count></nv></r>");
  EXPECT_EQ(xml_count_elements(xml_find_child(t.get(), "nv"), "count"), 2u);
  // The SmartGroup's constraints are replaced as a whole.
  t = applied(3899979, "<r><constraints><u0><mode>1</mode></u0><u1><mode>2</mode></u1></constraints></r>");
  // RecordKinds compares a bare tree of this type with the same golden file, so a leftover of the
  // two old constraints would show as a difference.
  EXPECT_EQ(text(t.get()), text(golden_tree("record_3899979.xml").get()));
}

TEST_F(DefaultsTest, VSphereThresholdsFollowTheMetric) {
  // The last three components of the metric decide the pair. In the first row they are "cpu",
  // "[instance=aggr]" and "usage", which gives 0 to 80. A metric that is absent or not known, such
  // as "cpu/x/idle", gets the wide range of 0 to 1000000000 instead of an error.
  struct row {
    const char* tree;
    const char* path;  // where the pair is expected
    const char* min;
    const char* max;
  } rows[] = {
      // The page's second pass on its session tree: the metric of the edited object.
      {"<vs><object><nv><vozi><metric>/Quorvel/vmware/vsphere/host/cpu/[instance=aggr]/usage</metric></vozi></nv></object></vs>",
       "object/nv/thold", "0.000000", "80.000000"},
      {"<vs><object><nv><vozi><metric>mem/x/consumed</metric></vozi></nv></object></vs>", "object/nv/thold", "0.000000", "0.000000"},
      {"<vs><object><nv><vozi/></nv></object></vs>", "object/nv/thold", "0.000000", "1000000000.000000"},
      {"<vs><object><nv><vozi><metric>cpu/x/idle</metric></vozi></nv></object></vs>", "object/nv/thold", "0.000000",
       "1000000000.000000"},
      {"<vs><object><nv/></object></vs>", "object/nv/thold", "0.000000", "1000000000.000000"},
      // A monitor's own tree: its "nv", where the probe reads metric and thresholds.
      {"<m><nv><vozi><metric>/h/mem/[instance=aggr]/usage</metric></vozi></nv></m>", "nv/thold", "0.000000", "80.000000"},
      {"<m/>", "nv/thold", "0.000000", "1000000000.000000"},
  };
  for (const row& r : rows) {
    xml_ptr t = applied(217, r.tree);
    EXPECT_STREQ(xml_get_text(t.get(), (std::string(r.path) + "/avgmin").c_str(), "?"), r.min) << r.tree;
    EXPECT_STREQ(xml_get_text(t.get(), (std::string(r.path) + "/avgmax").c_str(), "?"), r.max) << r.tree;
  }
  // On a session tree the edited object gets the pair, the session's own "nv" does not.
  xml_ptr t = applied(217, rows[0].tree);
  EXPECT_EQ(xml_lookup(t.get(), "nv/thold/avgmin"), nullptr);
}

TEST(VSphereMetricInfo, LookupsByPath) {
  // Adjacent separators count as one, so a doubled slash does not shift the last three components.
  EXPECT_EQ(CVSphereMonitorInfo::FindMetricInfo(metric_path(std::string_view("x//cpu//[instance=aggr]/usage"))).internal_type,
            1001);
  // Both paths end in the same instance and name, so only the component before them can tell the
  // two entries apart: "cpu" leads to 1001 and "mem" to 1009.
  vsphere_metric_info cpu = CVSphereMonitorInfo::FindMetricInfo(metric_path(std::string_view("x/cpu/[instance=aggr]/usage")));
  vsphere_metric_info mem = CVSphereMonitorInfo::FindMetricInfo(metric_path(std::string_view("mem/[instance=aggr]/usage")));
  EXPECT_EQ(cpu.internal_type, 1001);
  EXPECT_EQ(mem.internal_type, 1009);
  EXPECT_EQ(CVSphereMonitorInfo::FindMetricInfo(metric_path(std::string_view("other/i/uptime"))).divisor, 86400);
  // ADD_FAILURE is reached only if the lookup returns, so a call that does not throw is reported
  // too. Two components are too few to search with; the next block has three, but no entry matches
  // them, and that gives a different message.
  try {
    CVSphereMonitorInfo::FindMetricInfo(metric_path(std::string_view("cpu/usage")));
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Namespace 'cpu/usage' isn't long enough to be able to find correct data");
  }
  try {
    CVSphereMonitorInfo::FindMetricInfo(metric_path(std::string_view("cpu/i/idle")));
    ADD_FAILURE();
  } catch (const std::exception& e) {
    // The message has a part before the "]" that this test does not pin down, so only the rest is
    // searched for.
    EXPECT_NE(std::string(e.what()).find("] Cannot find data for namespace 'cpu/i/idle'"), std::string::npos) << e.what();
  }
  // The threshold getters answer the wide range for the very path that made FindMetricInfo throw
  // above, so a caller asking for limits needs no handler for an unusable path.
  EXPECT_EQ(CVSphereMonitorInfo::GetMonitorMaxThreshold(metric_path(std::string_view("cpu/usage"))), 1000000000.0);
  EXPECT_EQ(CVSphereMonitorInfo::GetMonitorMinThreshold(metric_path(std::string_view("cpu/usage"))), 0.0);
}

TEST_F(DefaultsTest, AlertActions) {
  for (uint32_t id : {1000000u, 1000001u, 1000002u, 1000003u, 1000004u, 1000005u, 1000006u, 1000007u, 1000008u, 1000009u,
                      1000010u, 1000011u, 1000012u, 1000013u, 1999998u, 1999999u, 1000020u}) {
    // The golden file is found by the type id, so a new id in the list needs a file of that name
    // beside the others.
    const std::string file = "alert_" + std::to_string(id) + ".xml";
    xml_ptr want = golden_tree(file.c_str());
    ASSERT_TRUE(want) << file;
    xml_ptr got = applied(id);
    EXPECT_EQ(text(got.get()), text(want.get())) << file;
    // The length is a rule of its own: a golden text of the wrong length would still match
    // defaults with the same mistake. Each item under "availability" must therefore have exactly
    // 96 characters.
    for (const xml_item* it = xml_find_child(got.get(), "availability")->first; it; it = it->next)
      EXPECT_EQ(std::string(it->text).size(), 96u);
  }
}

TEST_F(DefaultsTest, AlertActionsWithServerSettings) {
  server_settings("<emailfrom>ops@example.test</emailfrom><defaults><monitors><community>private</community></monitors></defaults>");
  // Just some kinds of alert action take the sender from the settings. Type 1000001 must not get
  // the element at all, and type 1000007 takes the community instead.
  for (uint32_t id : {1000000u, 1000011u, 1000012u})
    EXPECT_STREQ(xml_get_text(applied(id).get(), "nv/emailfrom", ""), "ops@example.test") << id;
  EXPECT_EQ(xml_lookup(applied(1000001).get(), "nv/emailfrom"), nullptr);
  EXPECT_STREQ(xml_get_text(applied(1000007).get(), "nv/community", ""), "private");
  // An empty setting counts as not set.
  cfg_singletons_clear();
  server_settings("<emailfrom></emailfrom>");
  EXPECT_EQ(xml_lookup(applied(1000000).get(), "nv/emailfrom"), nullptr);
}

TEST_F(DefaultsTest, RecordKinds) {
  struct row {
    uint32_t type;
    const char* golden;
  } rows[] = {
      {3899966, "record_3899966.xml"}, {3899979, "record_3899979.xml"}, {3899980, "record_3899980.xml"},
      {3899982, "record_3899982.xml"}, {3899983, "record_3899983.xml"}, {3899995, "record_3899995.xml"},
      {3899996, "record_3899995.xml"},
  };
  // These rows run before any settings exist. The last two types share one golden file because
  // their defaults are expected to be the same.
  for (const row& r : rows) EXPECT_EQ(text(applied(r.type).get()), text(golden_tree(r.golden).get())) << r.type;

  server_settings("<emailfrom>kx@example.test</emailfrom>");
  EXPECT_EQ(text(applied(3899992).get()), text(golden_tree("record_3899992.xml").get()));
  cfg_singletons_clear();
  // Without a sender in the settings "nv" is still created, but stays empty.
  EXPECT_EQ(text(applied(3899992).get()), text(parse("<r><nv/></r>").get()));

  // Kinds without defaults of their own, and a null tree.
  for (uint32_t type : {3899985u, 3899977u, 3899999u, 3000006u, 2000000u}) EXPECT_EQ(text(applied(type).get()), "") << type;
  // Returning without a crash is all that is checked here.
  config_apply_defaults(7, nullptr);
}

TEST_F(DefaultsTest, AccountColumnsReplaceOldOnes) {
  xml_ptr t = applied(3899995, "<r><ui><width>1</width><reports><detail><cols><c9>x</c9></cols></detail></reports><theme>dark</theme></ui></r>");
  const xml_obj* cols = xml_find_path(t.get(), "ui/reports/detail/cols", nullptr, nullptr, false);
  ASSERT_NE(cols, nullptr);
  std::string order;
  // The texts are joined in list order, so a wrong order fails as well as a wrong set. The old
  // column would show up as "x,".
  for (const xml_item* it = cols->first; it; it = it->next) order += std::string(it->text) + ",";
  EXPECT_EQ(order, "name,parent,state,type,status,avail,length,duration,");
  EXPECT_STREQ(xml_get_text(t.get(), "ui/width", ""), "800");
  EXPECT_STREQ(xml_get_text(t.get(), "ui/theme", ""), "dark");
}

TEST_F(DefaultsTest, NetworkScan) {
  // Taken before the trees are made, so that it is a lower bound for the time inside the scan id.
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  xml_ptr a = applied(3899981, "<r><config><netmask>192.168.0.1</netmask><keep>1</keep><usedns>false</usedns></config></r>");
  xml_ptr b = applied(3899981);
  const std::string id_a = swap_value(a.get(), "config/scanid", "SCANID");
  const std::string id_b = swap_value(b.get(), "config/scanid", "SCANID");
  EXPECT_NE(id_a, id_b);  // made in the same second, still different
  // The low 32 bits of the id hold the time in seconds, which the casts below cut out. Two ids
  // from the same second can therefore differ only in the upper half. The margin of 5 leaves room
  // for a slow run.
  const int64_t id = std::strtoll(id_b.c_str(), nullptr, 10);
  EXPECT_GE(static_cast<uint32_t>(id), before);
  EXPECT_LE(static_cast<uint32_t>(id), before + 5);
  EXPECT_EQ(text(b.get()), text(golden_tree("record_3899981.xml").get()));
  // Earlier values of the scan's names go; others stay ahead of the new ones.
  xml_obj* config = xml_find_child(a.get(), "config");
  ASSERT_NE(config, nullptr);
  // "keep" stood behind "netmask" in the starting tree. It is first now because the old "netmask"
  // was taken out and the new values were added at the end.
  EXPECT_STREQ(config->first->name, "keep");
  EXPECT_EQ(xml_find_value(config, "netmask", 1), nullptr);
  EXPECT_STREQ(xml_get_text(config, "usedns", ""), "true");

  server_settings("<defaults><monitors><community>private</community></monitors></defaults>");
  xml_ptr c = applied(3899981, "<r><config><communities><community>public</community></communities></config></r>");
  const xml_obj* communities = xml_find_path(c.get(), "config/communities", nullptr, nullptr, false);
  ASSERT_NE(communities, nullptr);
  // The community from the settings replaces the list. If it were added to the old "public", the
  // count would be 2.
  EXPECT_EQ(communities->count, 1u);
  EXPECT_STREQ(xml_get_text(communities, "community", ""), "private");
}

TEST_F(DefaultsTest, SystemReportTemplates) {
  int zone = -1;
  // The zone written to the record is that of the machine running the test, so the expected id is
  // looked up here instead of being stored in the golden file. Where no local zone can be
  // detected, the test stops.
  ASSERT_TRUE(tz_detect_local(zone));
  const std::string zone_id = std::to_string(static_cast<int32_t>(tz_zone_table[zone].id));

  struct row {
    const char* initial;
    const char* golden;
  } rows[] = {
      {"<r><systype>device</systype><syshandle>PING-RTT</syshandle></r>", "record_3899959_device.xml"},
      {"<r><systype>System</systype><syshandle>status</syshandle></r>", "record_3899959_system.xml"},
      {"<r><systype>Group</systype><syshandle>if-utilization</syshandle><width>640</width><cells><cell><x>1</x></cell></cells></r>",
       "record_3899959_group.xml"},
  };
  for (const row& r : rows) {
    xml_ptr t = applied(3899959, r.initial);
    config_apply_defaults(3899959, t.get());  // a second pass replaces instead of adding
    // The zone id is checked and masked in one step, so that the rest of the tree can be compared
    // with a golden file that is the same on every machine.
    EXPECT_EQ(swap_value(t.get(), "timespans/ts/tz", "TZ"), zone_id);
    EXPECT_EQ(text(t.get()), text(golden_tree(r.golden).get())) << r.golden;
  }
  // No system template: the tree stays as it was.
  const char* other = "<r><systype>Device</systype><syshandle>cpu</syshandle><nv/></r>";
  EXPECT_EQ(text(applied(3899959, other).get()), text(parse(other).get()));
  EXPECT_EQ(text(applied(3899959).get()), "");
}
