// The dashboard items of measured values and of content over the tree store: gauges, worst-first
// lists, utilisation, performance charts, the user's HTML, the getting-started text, maps and
// report templates. Every item text is also run in nodejs against a stub of the page's objects,
// so what the browser evaluates is what the test reads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/memq.h"
#include "base/report_range.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/monitor_obj.h"
#include "config/monitor_result.h"
#include "config/reporttemplate_obj.h"
#include "config/viewstate_obj.h"
#include "config/record_file.h"
#include "harness/temp_folder.h"
#include "tests/web/script_runner.h"
#include "tests/web/tree_fixture.h"
#include "web/pages/dashboard/dashboard_content_items.h"
#include "web/pages/dashboard/dashboard_stat_items.h"
#include "web/pages/dashboard/dashboard_items.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "harness/test_paths.h"

namespace {

// Runs item texts with a stub of the page's arrays and prints "<kind> <data as JSON>" per item.
const char* const item_stub = R"JS(
const vm = require('vm');
const ctx = { dashitems: [], dashctx: {} };
vm.createContext(ctx);
vm.runInContext('var t1;' + require('fs').readFileSync(process.argv[2], 'utf8'), ctx);
for (const i of ctx.dashitems) console.log(i.t + (i.h === undefined ? '' : ' h=' + i.h) + ' ' + JSON.stringify(ctx.dashctx[i.id]));
)JS";

// The stub declares t1 itself because the item text indexes dashctx with it. One line is printed
// for each item and console.log ends it with a newline, so the expected texts compared whole end
// in "\n". An empty item text prints nothing.
std::string run(const std::string& items) { return kx_test::run_script("/usr/bin/node", item_stub, items); }

// Takes the raw JavaScript after the first assignment to dashctx[t1], minus the last character,
// which ends the statement. It works only where that assignment is the last thing in the text. The
// escapes stay visible here, whereas run() shows the value after nodejs has decoded them.
std::string data_of(const std::string& items) {
  const std::string key = "dashctx[t1]=";
  const size_t a = items.find(key);
  if (a == std::string::npos) return "<none>";
  return items.substr(a + key.size(), items.size() - a - key.size() - 1);
}

// Tests build monitors with typed() in the fixture's tree, draw one dashboard cell with render(),
// then compare the text itself through data_of() or its evaluated value through run().
class DashboardValueItems : public kx_test::tree_fixture {
 protected:
  void SetUp() override {
    // A bandwidth monitor's settings upgrade writes its record file: into a folder of the test's own.
    ASSERT_FALSE(folder.path.empty());
    // The root is moved before the base fixture runs, so that no record made from here on is
    // written relative to the working directory.
    config_set_store_root(folder.path);
    tree_fixture::SetUp();
    dashboard_stat_items_install();
    dashboard_content_items_install();
  }
  // A monitor of a resource type below `parent` with result entries (metric, value).
  kx6_monitor_obj* typed(int64_t id, uint32_t type, kx6_group_obj* parent, std::initializer_list<std::pair<int32_t, double>> results,
                         const std::string& nv = "") {
    // The local reference ends with this function. The raw pointer that is returned stays usable
    // because the monitor has by then been inserted in the store's collection.
    config_ref r(new kx6_monitor_obj(id, type, nullptr, false));
    auto* m = static_cast<kx6_monitor_obj*>(r.get());
    // The name is derived from the id, "m50" for 50, and both the expected rows and the search
    // patterns rely on that. The nv argument is placed inside the record's nv element, beside ui.
    const std::string text = "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                             "</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn><down>60</down>"
                             "<lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts>"
                             "<maxtest>10</maxtest><nv><ui><name>m" + std::to_string(id) + "</name></ui>" + nv +
                             "</nv></monitor>";
    EXPECT_TRUE(m->attach_tree(xml_parse(text.c_str()), true)) << id;
    // The state is set by hand since no test run happens here. An up monitor is what the expected
    // rows show as icon or severity "6".
    m->state = MONITOR_UP;
    cfg_monitors().insert(m);
    // Both directions of the link are set: the group takes the monitor as a child, and the monitor
    // records the group's id. With a null parent the monitor is only in the collection.
    if (parent) {
      EXPECT_TRUE(parent->adopt(m));
      m->parentid = parent->id();
    }
    monitor_result_buffer b;
    for (const auto& [metric, value] : results) b.append(metric, value);
    m->set_results(b);
    return m;
  }
  // The fixture is taken down while the root still points at the temporary folder, and only then
  // does the root go back to the working directory. The folder is a member, so it outlives this
  // call.
  void TearDown() override {
    tree_fixture::TearDown();
    config_set_store_root(".");
  }
  kx_test::temp_folder folder;
  // Without keep the context is local and released here. A caller passes its own context when the
  // renderer needs a session, which is not set here, or when it reads the context afterwards, as
  // the chart request does. Such a caller must release it itself. Target, user, cell id and column
  // width are overwritten in both cases.
  std::string render(dashboard_renderer r, config_obj* target, const std::string& cell, kx6_user_obj* who = nullptr,
                     dashboard_render_context* keep = nullptr) {
    dashboard_render_context own;
    dashboard_render_context& ctx = keep ? *keep : own;
    ctx.target = target;
    ctx.user = who ? who : admin;
    ctx.cell_id = "3";
    ctx.column_width = "300";
    xml_ptr c(xml_parse(cell.c_str()));
    r(ctx, c.get());
    std::string out = ctx.items.read_string();
    if (!keep) ctx.release();
    return out;
  }
};

}  // namespace

TEST_F(DashboardValueItems, GaugeEntriesWithTheirLabelsAndScales) {
  // The first number of each pair is the metric, the second its value. The same monitor shape with
  // other metrics feeds other gauges, so a pair that is missing means an entry that is missing.
  kx6_monitor_obj* cpu = typed(40, 36, box, {{20, 12.5}});
  kx6_monitor_obj* ping = typed(41, 16, box, {{2, 23.4}});
  // Metrics 83 and 84 are the two directions. The labels convert kilobytes to kilobits, 300 * 1024
  // * 8 / 1000 = 2457.60 and 200 * 1024 * 8 / 1000 = 1638.40, while the gauge's value stays in the
  // stored unit, 300.00.
  kx6_monitor_obj* bw = typed(42, 37, box, {{57, 500}, {83, 300}, {84, 200}});
  // The thresholds as a stored (already upgraded) monitor holds them; "out" has none.
  xml_obj* thold = xml_make_path(bw->tree(), "nv/thold");
  xml_set_value(thold, "lvmaxin", "900");
  xml_set_value(thold, "avgmaxin", "1000");
  // The test's record has no thresholds, so whatever is found here was put in while the record was
  // attached. The inner loop goes on until the lookup fails, which also covers a name that occurs
  // twice. Without its thresholds the "out" entry has labels but no value, min or max.
  for (const char* n : {"lvmaxout", "avgmaxout"})
    while (xml_value* v = xml_find_value(thold, n)) xml_remove_value(thold, v);
  // Only the free amount and the free percentage are stored, so the size is derived: 1024 MB at 25
  // % gives 1024 / 0.25 = 4096 MB, of which 3072 MB or 75 % is used.
  kx6_monitor_obj* mem = typed(43, 35, box, {{23, 1024}, {24, 25}});
  // The size comes from the amount and its percentage here too: 30720 MB at 75 % is 40960 MB,
  // shown as 40.0 GB.
  kx6_monitor_obj* drive = typed(44, 200, box, {{11, 30720}, {19, 75}});
  // The switches are read without regard to case ("TRUE" counts), a "false" one gives no entry,
  // and a kind the monitor has no result for is left out: the CPU monitor is asked for memused as
  // well and answers with cpuload alone.
  const struct {
    kx6_monitor_obj* m;
    const char* kinds;
    const char* entries;
  } cases[] = {
      {cpu, "<cpuload>true</cpuload><memused>true</memused>",
       "{statkind:'cpuload',label0:'12.50 %',label1:'CPU Usage: 12.50 %',value:'12.50',min:'0',max:'100'}"},
      {ping, "<ping>TRUE</ping><rtt>false</rtt>",
       "{statkind:'ping',label0:'23 ms',label1:'Ping: 23 ms',value:'23.40',min:'0',max:'750',legendcnt:'6'}"},
      {bw, "<bw_in>true</bw_in><bw_out>true</bw_out>",
       "{statkind:'bw_in',label0:'2457.60 kb\\u002Fs',label1:'Traffic In: 2457.60 kb\\u002Fs',value:'300.00',min:'0',"
       "max:'1200',legendcnt:'5'},{statkind:'bw_out',label0:'1638.40 kb\\u002Fs',label1:'Traffic Out: 1638.40 kb\\u002Fs'}"},
      {mem, "<memused>true</memused><memavail>true</memavail>",
       "{statkind:'memused',label0:'75.00',label1:'3072.0 MB of 4096.0 MB',value:'75.00',min:'0',max:'100'},"
       "{statkind:'memavail',label0:'25.00',label1:'1024.0 MB of 4096.0 MB',value:'25.00',min:'0',max:'100'}"},
      {drive, "<driveavail>true</driveavail>",
       "{statkind:'driveavail',label0:'25.00%',label1:'10.0 GB of 40.0 GB',value:'25.00',min:'0',max:'100'}"},
  };
  for (const auto& c : cases) {
    const std::string items = render(stat_guages, c.m, std::string("<cell><subid>3</subid><statkinds>") + c.kinds + "</statkinds></cell>");
    // The cell names no gauge style, so the default id is expected. The text is compared
    // unevaluated since its keys and quotes are JavaScript, not JSON.
    EXPECT_EQ(data_of(items), "{id:'" + std::to_string(c.m->id()) +
                                  "',stats:'false',gaugeid:'3518940621',gaugepass: 'true',entries:[" + c.entries + "]}")
        << c.kinds;
    // The data was compared above, so this only proves that nodejs can evaluate the text and finds
    // the item's kind. The 12 characters are the kind and the space after it.
    EXPECT_EQ(run(items).substr(0, 12), "stat_guages ") << items;
  }
  // On a device's dashboard the cell names the monitor; a chosen style is kept.
  const std::string items = render(stat_guages, box, "<cell><subid>3</subid><id>40</id><gaugeid>Modern Blue</gaugeid></cell>");
  EXPECT_EQ(data_of(items), "{id:'40',stats:'false',gaugeid:'Modern Blue',gaugepass: 'true',entries:[]}");
  // An id that finds no monitor gives no item at all, and so does a cell without a subid, even
  // when the target itself is a monitor.
  EXPECT_EQ(render(stat_guages, box, "<cell><subid>3</subid><id>4040</id></cell>"), "");
  EXPECT_EQ(render(stat_guages, cpu, "<cell/>"), "");
}

TEST_F(DashboardValueItems, WorstFirstListsOfOneStatistic) {
  // For available memory the least free comes first, and widths are relative to the largest value
  // among the candidates, 5000 from m52: 100 is 2.00 and 900 is 18.00. That holds when a count of
  // 2 cuts m52 from the list. 5000 MB reads as 4 GB, 904.00 MB, as 4 * 1024 + 904 = 5000.
  typed(50, 35, box, {{23, 900}, {24, 10}});
  typed(51, 35, box, {{23, 100}, {24, 5}});
  typed(52, 35, web, {{23, 5000}, {24, 50}});
  typed(53, 36, web, {{20, 80}});
  // An unknown statistic answers with an error next to the defaults cpuload and 10. With
  // statsingle each device has one row, its worst monitor's, so m50 gives way to m51. A count that
  // is no number is echoed and does not empty the list, while "0" does. CPU load is drawn against
  // 100, so 80 % is 80.00 wide although it is the largest value.
  const struct {
    const char* cell;
    const char* lines;
  } cases[] = {
      {"<cell><subid>3</subid><statkind>foo</statkind></cell>",
       "stat_topxx {\"statkind\":\"cpuload\",\"statcount\":\"10\",\"error\":\"Unsupported statistic type!\"}"},
      {"<cell><subid>3</subid><statkind>memavail</statkind><statcount>2</statcount></cell>",
       "stat_topxx {\"statkind\":\"memavail\",\"statcount\":\"2\",\"units\":{\"temp\":\"C\",\"bw_ttl\":\"kilobytes\"},\"table\":["
       "{\"id\":\"903\",\"ico\":\"1_9\",\"type\":\"o\",\"lbl\":\"Box\"},"
       "{\"id\":\"51\",\"type\":\"m\",\"lbl\":\"m51\",\"ico\":\"6\",\"result\":\"100.00 MB\",\"width\":\"2.00\"},"
       "{\"id\":\"50\",\"type\":\"m\",\"lbl\":\"m50\",\"ico\":\"6\",\"result\":\"900.00 MB\",\"width\":\"18.00\"}]}"},
      {"<cell><subid>3</subid><statkind>memavail</statkind><statsingle>1</statsingle></cell>",
       "stat_topxx {\"statkind\":\"memavail\",\"statcount\":\"10\",\"units\":{\"temp\":\"C\",\"bw_ttl\":\"kilobytes\"},\"table\":["
       "{\"id\":\"903\",\"ico\":\"1_9\",\"alt\":\"m51\",\"type\":\"o\",\"lbl\":\"Box\",\"ico2\":\"6\",\"result\":\"100.00 MB\",\"width\":\"2.00\"},"
       "{\"id\":\"908\",\"ico\":\"6_9\",\"alt\":\"m52\",\"type\":\"o\",\"lbl\":\"Web\",\"ico2\":\"6\",\"result\":\"4 GB, 904.00 MB\",\"width\":\"100.00\"}]}"},
      {"<cell><subid>3</subid><statcount>x</statcount></cell>",
       "stat_topxx {\"statkind\":\"cpuload\",\"statcount\":\"x\",\"units\":{\"temp\":\"C\",\"bw_ttl\":\"kilobytes\"},\"table\":["
       "{\"id\":\"908\",\"ico\":\"6_9\",\"type\":\"o\",\"lbl\":\"Web\"},"
       "{\"id\":\"53\",\"type\":\"m\",\"lbl\":\"m53\",\"ico\":\"6\",\"result\":\"80.00%\",\"width\":\"80.00\"}]}"},
      {"<cell><subid>3</subid><statcount>0</statcount></cell>",
       "stat_topxx {\"statkind\":\"cpuload\",\"statcount\":\"0\",\"units\":{\"temp\":\"C\",\"bw_ttl\":\"kilobytes\"},\"table\":[]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(render(stat_topxx, root, c.cell)), std::string(c.lines) + "\n") << c.cell;
  // Below one group only its monitors count (Annex holds Box, not Web).
  const std::string annex_list = run(render(stat_topxx, annex, "<cell><subid>3</subid><statkind>memavail</statkind></cell>"));
  EXPECT_EQ(annex_list.find("m52"), std::string::npos) << annex_list;
  EXPECT_NE(annex_list.find("m50"), std::string::npos) << annex_list;
}

// The session's search as a pseudo-group (its id is the session's): on the search's own dashboard
// and in a cell naming it on a monitor's dashboard the list ranks what the search selects. A
// device search ranks the monitors of the devices it names.
TEST_F(DashboardValueItems, WorstFirstListsOfTheSessionsSearch) {
  typed(50, 35, box, {{23, 900}, {24, 10}});
  typed(51, 35, box, {{23, 100}, {24, 5}});
  typed(52, 35, web, {{23, 5000}, {24, 50}});
  // This monitor has no memory result, and it serves below as the dashboard's target. A correct
  // memory list on its dashboard can therefore come only from the search that the cell names.
  kx6_monitor_obj* cpu = typed(53, 36, web, {{20, 80}});
  const std::string head =
      "stat_topxx {\"statkind\":\"memavail\",\"statcount\":\"10\",\"units\":{\"temp\":\"C\",\"bw_ttl\":\"kilobytes\"},"
      "\"table\":[";
  const std::string box_row = "{\"id\":\"903\",\"ico\":\"1_9\",\"type\":\"o\",\"lbl\":\"Box\"}";
  const std::string web_row = "{\"id\":\"908\",\"ico\":\"6_9\",\"type\":\"o\",\"lbl\":\"Web\"}";
  // Widths follow the largest value the search selects. The first search includes m52, so m50 is
  // 900 / 5000 = 18.00; the second has only Box's monitors, so m50 is 100.00 and m51 is 100 / 900
  // = 11.11. A search that matches nothing gives an empty table, not an error.
  const struct {
    const char* search;
    std::string table;
  } cases[] = {
      {"<start>empty</start><constraints><u1><mode>5</mode><name>.mon.nv/ui/name</name><regex>^m5[02]$</regex></u1>"
       "</constraints>",
       box_row + ",{\"id\":\"50\",\"type\":\"m\",\"lbl\":\"m50\",\"ico\":\"6\",\"result\":\"900.00 MB\",\"width\":\"18.00\"}," +
           web_row + ",{\"id\":\"52\",\"type\":\"m\",\"lbl\":\"m52\",\"ico\":\"6\",\"result\":\"4 GB, 904.00 MB\",\"width\":"
           "\"100.00\"}"},
      {"<devices>true</devices><start>empty</start><constraints><u1><mode>5</mode><name>.grp.nv/ui/name</name>"
       "<regex>^Box$</regex></u1></constraints>",
       box_row + ",{\"id\":\"51\",\"type\":\"m\",\"lbl\":\"m51\",\"ico\":\"6\",\"result\":\"100.00 MB\",\"width\":\"11.11\"},"
                 "{\"id\":\"50\",\"type\":\"m\",\"lbl\":\"m50\",\"ico\":\"6\",\"result\":\"900.00 MB\",\"width\":\"100.00\"}"},
      {"<start>empty</start><constraints><u1><mode>5</mode><name>.mon.nv/ui/name</name><regex>^nothing$</regex></u1>"
       "</constraints>",
       ""},
  };
  for (const auto& c : cases) {
    kx6_viewstate_obj* s = session(4242, std::string("<vs><ui><search>") + c.search + "</search></ui></vs>");
    // The pseudo-group must have the same id as the session, 4242, because that is how the list
    // finds the search. The reference keeps the object alive through both renderings.
    config_ref pseudo(config_create_object(3899979, 4242));
    ASSERT_TRUE(pseudo->attach_tree(xml_parse("<filter><id>4242</id><typeid>3899979</typeid></filter>"), true));
    const std::string want = head + c.table + "]}\n";
    for (const auto& [target, cell] :
         {std::pair<config_obj*, const char*>{pseudo.get(), "<cell><subid>3</subid><statkind>memavail</statkind></cell>"},
          {cpu, "<cell><subid>3</subid><id>4242</id><statkind>memavail</statkind></cell>"}}) {
      // The session reaches the renderer through a context of the test's own, as render() does not
      // set one. Each target gets a fresh context, so the two renderings share no state.
      dashboard_render_context ctx;
      ctx.session = s;
      const std::string items = render(stat_topxx, target, cell, nullptr, &ctx);
      ctx.release();
      EXPECT_EQ(run(items), want) << c.search << " on " << target->id();
    }
  }
}

TEST_F(DashboardValueItems, UtilizationOfADevice) {
  // The instance description becomes the row's title. The memory size is derived as for the
  // gauges, 1024 / 0.25 = 4096.00.
  typed(60, 35, box, {{23, 1024}, {24, 25}}, "<instance><desc>Memory</desc></instance>");
  typed(61, 36, box, {{20, 41}}, "<instance><desc>CPU 0</desc></instance>");
  // The extra metric 1 is what sets this monitor apart from the other two, and its row is the one
  // expected to have an error text.
  typed(62, 200, box, {{11, 30720}, {19, 75}, {1, 3}}, "<instance><desc>C:</desc></instance>");
  // A statistic that is not known falls back to cpuload here, instead of answering with an error
  // as the worst-first list does.
  const struct {
    const char* kind;
    const char* line;
  } cases[] = {
      {"memavail", "{\"statkind\":\"memavail\",\"monitors\":[{\"title\":\"Memory\",\"id\":\"60\",\"severity\":\"6\","
                   "\"memfree\":\"1024.00\",\"memsize\":\"4096.00\",\"memused\":\"3072.00\",\"graphpath\":\"37\"}]}"},
      {"nothing", "{\"statkind\":\"cpuload\",\"monitors\":[{\"title\":\"CPU 0\",\"id\":\"61\",\"severity\":\"6\","
                  "\"cpuload\":\"41.00\",\"graphpath\":\"21\"}]}"},
      {"driveavail", "{\"statkind\":\"driveavail\",\"monitors\":[{\"title\":\"C:\",\"id\":\"62\",\"severity\":\"6\","
                     "\"memfree\":\"30720.00\",\"memsize\":\"40960.00\",\"memused\":\"10240.00\",\"graphpath\":\"15\","
                     "\"errortext\":\"CHECK\"}]}"},
  };
  for (const auto& c : cases) {
    std::string got = run(render(stat_utilization, box, std::string("<cell><subid>3</subid><statkind>") + c.kind + "</statkind></cell>"));
    std::string want = std::string("stat_utilization ") + c.line + "\n";
    // The wording of the error text is not fixed by this test, only that it is there and not
    // empty. It is replaced by CHECK before the comparison; 13 is the length of the searched key
    // with its opening quote. An error text on a row that should have none still fails the
    // comparison.
    const size_t at = got.find("\"errortext\":\"");
    if (at != std::string::npos) {
      const size_t end = got.find('"', at + 13);
      EXPECT_GT(end, at + 13) << "a text";
      got = got.substr(0, at + 13) + "CHECK" + got.substr(end);
    }
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(render(stat_utilization, servers, "<cell><subid>3</subid></cell>"), "");
}

TEST_F(DashboardValueItems, PerformanceChartsGoToTheChartRequest) {
  // Statistics are not switched on for this monitor, so the item is hidden (h=false), names no
  // images and needs no chart.
  kx6_monitor_obj* quiet = typed(70, 37, box, {{57, 1}});
  EXPECT_EQ(run(render(performance_chart, quiet, "<cell><subid>3</subid><statkinds><rtt>true</rtt></statkinds></cell>")),
            "performance_chart h=false {\"id\":\"70\",\"stats\":false}\n");
  kx6_monitor_obj* bw = typed(71, 37, box, {{57, 1}});
  bw->stats_enabled = true;
  dashboard_render_context ctx;
  // Four kinds are asked for and two images result: the two bandwidth directions share one chart
  // as its first and second data series, and "foo" is no kind. The "1" for bw_out counts as true
  // just as "true" does.
  const std::string items = render(performance_chart, box,
                                   "<cell><subid>3</subid><id>71</id><hideavgs>TRUE</hideavgs><statkinds><bw_in>true</bw_in>"
                                   "<bw_out>1</bw_out><rtt>true</rtt><foo>true</foo></statkinds></cell>",
                                   nullptr, &ctx);
  EXPECT_EQ(run(items), "performance_chart h=true {\"id\":\"71\",\"stats\":true,\"images\":2}\n");
  // The request is built from what the renderer left in the context, so the context may be
  // released only after this call.
  xml_ptr request = dashboard_build_chart_request(ctx);
  ASSERT_TRUE(request);
  const xml_obj* cell = xml_find_path(request.get(), "cells/cell", nullptr, nullptr, false);
  ASSERT_TRUE(cell);
  EXPECT_STREQ(xml_value_text(cell, "type"), "graphbw");
  EXPECT_STREQ(xml_value_text(cell, "dataspec"), "bw_in");
  EXPECT_STREQ(xml_value_text(cell, "dataspec2"), "bw_out");
  EXPECT_STREQ(xml_value_text(cell, "dataspec3"), "");
  EXPECT_STREQ(xml_value_text(cell, "title"), "%monitorname% on %devicename% :: Bandwidth");
  // The chart takes the column width that render() put in the context.
  EXPECT_STREQ(xml_value_text(cell, "width"), "300");
  ctx.release();
}

// The dashboard's clock is a plain function without an argument, so the moment it reports has to
// live outside the test body. The test stores the moment here before it draws.
std::atomic<uint32_t> chart_now{0};
uint32_t chart_clock() { return chart_now.load(); }

// A monitor's chart covers the hour before the dashboard was asked for, as the reporting service
// resolves it a little later, at every hour of the day: not the hour after it, which has no
// statistics yet (an hour that began the local day was taken as the frame's unit).
TEST_F(DashboardValueItems, APerformanceChartCoversTheHourBeforeNow) {
  // The frame is resolved in local time, so the moments have to be built in the machine's own
  // zone. Without a known zone there is nothing to compare with, and the test is skipped.
  int zone = -1;
  if (!tz_detect_local(zone)) GTEST_SKIP() << "the machine's zone is not one of the built-in zones";
  tz_calendar cal;
  ASSERT_TRUE(tz_select(cal, zone));
  kx6_monitor_obj* m = typed(72, 1, box, {{57, 1}});
  m->stats_enabled = true;
  // The frames start at different kinds of boundary: 1:51 and 1:00 reach back into the day's first
  // hour, 0:20 into the day before, and 0:10 on 1 March into February. 13:45 and 23:59 are the
  // plain cases.
  const struct {
    int month, day, hour, minute;
  } moments[] = {{3, 10, 1, 51}, {3, 10, 1, 0}, {3, 10, 0, 20}, {3, 10, 13, 45}, {3, 1, 0, 10}, {7, 14, 23, 59}};
  dashboard_set_clock(chart_clock);
  for (const auto& at : moments) {
    uint32_t now = 0;
    // Month and day are passed counted from zero, hence the two subtractions. The 30 seconds keep
    // the moment off a full minute, so a frame rounded to minutes would fail the comparisons
    // below.
    ASSERT_TRUE(tz_make_time(cal, now, 2026, at.month - 1, at.day - 1, at.hour, at.minute, 30));
    SCOPED_TRACE(tz_format_string(cal, now, "yyyy/MM/dd,HH:mm:ss"));
    chart_now = now;
    dashboard_render_context ctx;
    render(performance_chart, m, "<cell><subid>3</subid><statkinds><rtt>true</rtt></statkinds></cell>", nullptr, &ctx);
    xml_ptr request = dashboard_build_chart_request(ctx);
    ctx.release();
    ASSERT_TRUE(request);
    const xml_obj* ts = xml_find_path(request.get(), "timespans/ts", nullptr, nullptr, false);
    ASSERT_TRUE(ts);
    // The request is read up to 25 seconds after it was made and must still end at the moment of
    // drawing. A frame counted back from the time of reading would end 5 or 25 seconds too late.
    for (const uint32_t later : {0u, 5u, 25u}) {
      int z = -2;
      uint32_t start = 0, end = 0;
      int32_t hint = 0;
      ASSERT_TRUE(report_range_parse(now + later, ts, 0, z, start, end, hint)) << xml_to_string(ts, "ts", true, 0);
      EXPECT_EQ(end, now) << later << " s later\n" << xml_to_string(ts, "ts", true, 0);
      EXPECT_EQ(start, now - 3600) << later << " s later";
      EXPECT_EQ(hint, 3);
    }
  }
  // The clock is shared by the whole process, so the test's own is taken out again.
  dashboard_set_clock(nullptr);
}

TEST_F(DashboardValueItems, ContentItems) {
  EXPECT_EQ(data_of(render(raw_html, root, "<cell><subid>3</subid><content>&lt;b&gt;\"hi\"\n&lt;/b&gt;</content></cell>")),
            "\"\\u003Cb>\\u0022hi\\u0022\\u000A\\u003C\\u002Fb>\"");
  EXPECT_EQ(run(render(raw_html, root, "<cell><subid>3</subid></cell>")), "raw_html \"\"\n");
  // The scale is held between 1 and 200, so 0.5 becomes 1.00 and 500 becomes 200.00, and "nan"
  // ends at the lower bound. An empty scale element means 100.00 but a missing one means auto.
  // Without a mapid the dashboard's own group is shown; an id without a group keeps its number and
  // gets a substitute name.
  const struct {
    const char* cell;
    const char* line;
  } maps[] = {
      {"<scale>0.5</scale>", "{\"mapid\":\"902\",\"name\":\"Servers\",\"scale\":\"1.00\",\"xy\":\"auto\"}"},
      {"<scale>500</scale><xy>10,20</xy>", "{\"mapid\":\"902\",\"name\":\"Servers\",\"scale\":\"200.00\",\"xy\":\"10,20\"}"},
      {"<scale>AUTO</scale>", "{\"mapid\":\"902\",\"name\":\"Servers\",\"scale\":\"auto\",\"xy\":\"auto\"}"},
      {"<scale></scale>", "{\"mapid\":\"902\",\"name\":\"Servers\",\"scale\":\"100.00\",\"xy\":\"auto\"}"},
      {"<mapid>909</mapid><scale>nan</scale>", "{\"mapid\":\"909\",\"name\":\"Lab\",\"scale\":\"1.00\",\"xy\":\"auto\"}"},
      {"<mapid>4444</mapid>", "{\"mapid\":\"4444\",\"name\":\"Deleted Group\",\"scale\":\"auto\",\"xy\":\"auto\"}"},
  };
  for (const auto& m : maps)
    EXPECT_EQ(run(render(map_resource, servers, std::string("<cell><subid>3</subid>") + m.cell + "</cell>")),
              std::string("map_resource ") + m.line + "\n");

  // Report templates: only "my" on a monitor's dashboard, nothing for a user without the right.
  for (int64_t id : {80, 81}) {
    config_ref t(new kx8_reporttemplate_obj(id, 3899977));
    // Only template 81 is under access control, and its record grants nobody access. The
    // administrator therefore sees both and the reader sees 80 alone. The user without the right
    // gets an error object in place of a list.
    const std::string text = "<rt><id>" + std::to_string(id) + "</id><typeid>3899977</typeid><nv><ui><name>Mine " +
                             std::to_string(id) + "</name></ui></nv>" + (id == 81 ? "<acmode>acl</acmode>" : "") + "</rt>";
    ASSERT_TRUE(t->attach_tree(xml_parse(text.c_str()), true));
    cfg_rtemplates().insert(t.get());
  }
  kx6_user_obj* reader = user(65, "<recent>8</recent>");
  EXPECT_EQ(run(render(my_reports, cfg_monitors().find(11).get(), "<cell><subid>3</subid></cell>")),
            "my_reports {\"my\":[{\"id\":\"80\",\"name\":\"Mine 80\"},{\"id\":\"81\",\"name\":\"Mine 81\"}]}\n");
  EXPECT_EQ(run(render(my_reports, box, "<cell><subid>3</subid></cell>", reader)),
            "my_reports {\"my\":[{\"id\":\"80\",\"name\":\"Mine 80\"}]}\n");
  EXPECT_EQ(run(render(my_reports, box, "<cell><subid>3</subid></cell>", nobody)),
            "my_reports {\"error\":\"Your account does not have permission to view Reports\"}\n");
  // Both templates were put in a collection of the whole process, so they are taken out before
  // another test lists it.
  cfg_rtemplates().clear();
}

TEST_F(DashboardValueItems, GettingStartedFromItsTemplate) {
  // The template registry is also shared by the process. It is emptied first so that only the
  // templates loaded here can answer, and again at the end so that they do not stay for other
  // tests.
  tpl_registry_reset();
  ASSERT_TRUE(tpl_startup_load((std::string(kx_test::binary_dir()) + "/install/internal/templates\\*.t").c_str()));
  // The session's id has to show up in the evaluated text as "sid=77", which proves that the
  // template was filled in from the session and not merely copied.
  auto* s = session(77);
  dashboard_render_context ctx;
  ctx.session = s;
  const std::string out = run(render(getstarted, root, "<cell><subid>3</subid></cell>", nullptr, &ctx));
  ctx.release();
  // Searching backwards from position 0 can match only at the very start, so this is a test for
  // the prefix. The quotes are escaped because the stub prints the item's data as JSON.
  EXPECT_EQ(out.rfind("getstarted \"<div class=\\\"getstarted\\\">", 0), 0u) << out;
  EXPECT_NE(out.find("sid=77"), std::string::npos) << out;
  tpl_registry_reset();
}
