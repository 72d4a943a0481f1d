// The statistics tables of a report page (tblmany, tblone, tblevents) over statistics written by
// the Python reference (grid_reference.py): every number printed equals Python's computation from
// the same tests to the 4 decimals printed, daily rows follow a zone with daylight saving, and
// each failure shows its result text and operating-system code.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/timezone.h"
#include "base/xml.h"
#include "config/result_text.h"
#include "harness/temp_folder.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_properties.h"
#include "reporting/data/title_template.h"
#include "reporting/page_reader.h"
#include "reporting/data/title_template.h"
#include "reporting/render/report_cell_factory.h"
#include "reporting/render/report_chart_cells.h"
#include "reporting/render/report_package.h"
#include "reporting/render/report_page.h"
#include "reporting/render/report_table_cells.h"
#include "reporting/rpt_job_queue.h"
#include "reporting/store/data_sources.h"
#include "reporting/store/store_helpers.h"
#include "reporting/store/store_settings.h"
#include "tests/reporting/store_support.h"

using nlohmann::json;

namespace {

constexpr uint32_t reference = 1712052000;  // 2024-04-02 10:00 UTC; Berlin moved to summer time on 03-31
const int64_t monitors[3] = {0x0000000100000011, 0x0000000100000022, 0x0000000100000033};
const char* const names[3] = {"web <one>", "Mail & co", "db"};

int zone_of(const char* tz_name) {
  for (int i = 0; i < kTzZoneCount; ++i)
    if (std::strcmp(tz_zone_tz_names[i], tz_name) == 0) return i;
  return -1;
}

std::string fixed4(double v, const char* unit) {
  char b[64];
  std::snprintf(b, sizeof b, "%.4f%s", v, unit);
  return b;
}

std::string duration(uint64_t seconds) {
  MemQ q;
  rptstore::append_duration_text(q, seconds, nullptr);
  return q.to_string();
}

// The mean of Python's [value, seconds] pairs, weighted by seconds.
json weighted(const std::vector<json>& cells) {
  double v = 0;
  uint64_t c = 0;
  for (const json& x : cells) {
    v += x[0].get<double>() * x[1].get<double>();
    c += x[1].get<uint64_t>();
  }
  return json::array({c ? v / static_cast<double>(c) : 0.0, c});
}

// One render over a store of its own.
struct tables_run {
  tables_run() {
    render_cancel_requested() = false;
    rptstore::data_sources_clear();
    rptstore::store_settings().program_folder = tmp.path;
    std::filesystem::create_directories(tmp.path + "/dbstore");
    std::filesystem::create_directories(tmp.path + "/dbtmp");
    std::filesystem::create_directories(tmp.path + "/www/cfg/v8");
    for (const char* led : {"green", "red", "blue"})
      kx_test::write_bytes(tmp.path + "/www/cfg/v8/icon_led_" + std::string(led) + ".png", "png");
  }
  ~tables_run() {
    rptstore::data_sources_clear();
    rptstore::store_settings() = rptstore::store_options();
  }

  // Parses the template; the state of monitor k is states[k] ("" for no answer element).
  void parse(const std::string& cells, int kind = report_output_zip, const std::string& span_items = "") {
    const int zone = zone_of("Europe/Berlin");
    ASSERT_GE(zone, 0);
    std::string ids;
    for (int64_t id : monitors) ids += "<m>" + std::to_string(id) + "</m>";
    const std::string tz = "<tz>" + std::to_string(tz_zone_table[zone].id) + "</tz>";
    const std::string text = "<template><datasources><d><subid>all</subid><monitors>" + ids +
                             "</monitors></d><d><subid>one</subid><monitors><m>" + std::to_string(monitors[1]) +
                             "</m></monitors></d><d><subid>first</subid><monitors><m>" + std::to_string(monitors[0]) +
                             "</m></monitors></d></datasources><timespans><t>" + tz +
                             (span_items.empty() ? "<subid>days</subid><anchor>day</anchor><rangestart>4</rangestart>"
                                                   "<forward>false</forward><rangelength>4</rangelength>"
                                                 : span_items) +
                             "</t></timespans><cells>" + cells + "</cells></template>";
    tree.reset(xml_parse(text.c_str()));
    ASSERT_TRUE(tree);
    r.now = reference;
    r.job.data = &ctx;
    r.web_root = tmp.path + "/www/";
    install_report_cells(r);
    parse_report_spec(r.job, kind, tree.get(), &ctx, nullptr, reference);
    r.job.output_kind = kind;
    ASSERT_TRUE(r.job.default_timespan);
  }
  // The property answer the monitoring service would give, from the registered properties.
  void answer(const std::vector<std::string>& states) {
    std::string a = "<r>";
    for (int k = 0; k < 3; ++k) {
      if (states[static_cast<size_t>(k)].empty()) continue;
      a += "<o n=\"" + std::to_string(monitors[k]) + "\">";
      for (const report_property& p : ctx.properties) {
        MemQ t;
        const std::string v = p.path == "name"             ? names[k]
                              : p.path == "mon.state.text" ? states[static_cast<size_t>(k)]
                              : p.path == "typeid" && !types.empty() ? types[static_cast<size_t>(k)]
                                                                     : "tag" + std::to_string(k);
        xml_escape_text(t, v.c_str());
        a += "<c>" + t.to_string() + "</c>";
      }
      a += "</o>";
    }
    ASSERT_TRUE(read_properties(ctx, a + "</r>"));
  }
  // Statistics of the three monitors through Python; its results per monitor.
  json write(const json& requests, bool daily) {
    const report_timespan& ts = *r.job.default_timespan;
    json doc = {{"ctime", ts.start - 1000}, {"first", ts.start - 587}, {"count", (ts.end - ts.start) / 600 + 8},
                {"step", 600}, {"path", tmp.path + "/dbtmp/" + std::to_string(ts.start - 1000) + ".tlog"},
                {"id", monitors[0]}, {"slot", 0}, {"requests", requests}};
    for (int k = 0; k < 3; ++k) {
      doc["monitors"].push_back({{"id", monitors[k]}, {"slot", 3 + k}, {"shift", k * 7}});
      if (!values.is_null()) doc["monitors"][k]["values"] = values;
    }
    if (daily) doc["daily"] = {{"zone", "Europe/Berlin"}, {"start", ts.start}, {"end", ts.end}, {"now", reference}};
    int rc = -1;
    const std::string out = store_test::run_python("grid_reference.py", doc.dump(), "", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(rptstore::data_sources_setup(nullptr));
    return rc == 0 ? json::parse(out)["monitors"] : json();
  }
  json request(uint32_t metric) const {
    const report_timespan& ts = *r.job.default_timespan;
    return {{"metric", metric}, {"start", ts.start}, {"end", ts.end}, {"bucket", ts.end - ts.start},
            {"accept", ts.start}, {"now", reference}};
  }
  kx_test::page_facts page() {
    EXPECT_TRUE(read_and_write_report_page(r));
    MemQ q;
    report_html_document(r, q);
    document = q.to_string();
    return kx_test::read_with_python("page", document);
  }

  std::vector<std::string> types;  // the monitors' kinds in the property answer; none: unknown
  json values;                     // the metrics each test records (grid_reference.py); null: its default
  kx_test::temp_folder tmp;
  report_data_context ctx;
  report_render r;
  xml_ptr tree;
  std::string document;
};

// The rows of table `id` with the given row class, each a list of cell texts.
std::vector<std::vector<std::string>> rows(kx_test::page_facts& f, const std::string& id, const std::string& cls) {
  std::vector<std::vector<std::string>> out;
  const std::string t = "tables." + id + ".";
  const int n = std::atoi(f[t + "count"].c_str());
  for (int i = 0; i < n; ++i) {
    const std::string row = t + std::to_string(i) + ".";
    if (f[row + "0"] != "@" + cls) continue;
    std::vector<std::string> cells;
    const int m = std::atoi(f[row + "count"].c_str());
    for (int j = 1; j < m; ++j) cells.push_back(f[row + std::to_string(j)]);
    out.push_back(cells);
  }
  return out;
}

std::string cell(const std::string& type, const std::string& items) {
  return "<c><type>" + type + "</type>" + items + "</c>";
}

const std::string many_columns =
    "<cols><a><type>p</type><prop>name</prop><name>Monitor</name></a>"
    "<b><type>value</type><subid>av</subid><name>Availability</name><align>right</align><width>7.5</width></b>"
    "<c><type>value</type><dataspec>rtt</dataspec><name>Response</name><width>7</width></c>"
    "<d><type>weight</type><name>Weight</name></d><e><type>icon</type></e></cols>";

}  // namespace

TEST(ReportTables, TblmanyNumbersAndTotalsEqualPython) {
  struct c {
    const char* sort;  // sortcol, sortasc
    const char* asc;
    int top;
    std::vector<int> order;  // monitors shown, by index; empty: computed from the values
  };
  const c table[] = {{"av", "true", 2, {}}, {"av", "false", 3, {}}, {"nosuch", "", 1, {0, 1, 2}}};
  for (const c& t : table) {
    SCOPED_TRACE(std::string(t.sort) + " " + t.asc);
    tables_run run;
    run.parse(cell("tblmany", "<datasource>all</datasource><hidetitlebar>0</hidetitlebar><title>All %%</title>"
                          "<sortcol>" + std::string(t.sort) + "</sortcol><sortasc>" + t.asc + "</sortasc><top>" +
                              std::to_string(t.top) + "</top>" + many_columns));
    run.answer({"up", "down", "paused"});
    const json want = run.write({run.request(1), run.request(2)}, false);
    ASSERT_EQ(want.size(), 3u);
    kx_test::page_facts f = run.page();
    EXPECT_EQ(f["html5lib_errors.count"], "0") << run.document;
    const std::string id = "cell" + std::to_string(run.r.cells.size() - 2);
    std::vector<int> order = t.order;
    if (order.empty()) {
      order = {0, 1, 2};
      const bool asc = std::strcmp(t.asc, "true") == 0;
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const double va = want[a]["requests"][0]["summary"][0], vb = want[b]["requests"][0]["summary"][0];
        return asc ? va < vb : va > vb;
      });
      order.resize(static_cast<size_t>(std::min(t.top, 3)));
    }
    auto data = rows(f, id, "o");
    auto even = rows(f, id, "e");
    auto first = rows(f, id, "first o");
    std::vector<std::vector<std::string>> shown = first;
    for (size_t i = 0; i < data.size() || i < even.size(); ++i) {
      if (i < even.size()) shown.push_back(even[i]);
      if (i < data.size()) shown.push_back(data[i]);
    }
    ASSERT_EQ(shown.size(), order.size()) << run.document;
    std::vector<json> av, rt;
    const char* states[3] = {"[img up]", "[img down]", "[img paused]"};
    for (size_t i = 0; i < order.size(); ++i) {
      const json& m = want[order[i]]["requests"];
      ASSERT_EQ(shown[i].size(), 5u);
      EXPECT_EQ(shown[i][0], names[order[i]]);
      EXPECT_EQ(shown[i][1], fixed4(100 * m[0]["summary"][0].get<double>(), "%"));
      EXPECT_EQ(shown[i][2], fixed4(m[1]["summary"][0].get<double>(), "ms"));
      EXPECT_EQ(shown[i][3], duration(m[0]["summary"][1].get<uint64_t>()));
      EXPECT_EQ(shown[i][4], states[order[i]]);
      av.push_back(m[0]["summary"]);
      rt.push_back(m[1]["summary"]);
    }
    auto totals = rows(f, id, std::string("ftr ") + (order.size() % 2 ? "e" : "o"));
    ASSERT_EQ(totals.size(), 1u) << run.document;
    ASSERT_EQ(totals[0].size(), 5u);
    EXPECT_EQ(totals[0][0], "Totals / Avgs");
    EXPECT_EQ(totals[0][1], fixed4(100 * weighted(av)[0].get<double>(), "%"));
    EXPECT_EQ(totals[0][2], fixed4(weighted(rt)[0].get<double>(), "ms"));
    EXPECT_EQ(totals[0][3], duration(weighted(av)[1].get<uint64_t>()));
    EXPECT_EQ(totals[0][4], "&");
    // Column widths and edge classes.
    EXPECT_NE(run.document.find("<th style=\"width: 7.50em;\"></th>\r\n<th style=\"width: 7em;\"></th>\r\n<th></th>\r\n"
                            "<th class=ico></th></tr>"),
              std::string::npos);
    EXPECT_NE(run.document.find("<tr class=hdr><th class=\"cf\">Monitor</th>\r\n<th class=\"ar\">Availability</th>"),
              std::string::npos);
    EXPECT_EQ(f["tables." + id + ".1.1"], "All %");
  }
}

// Memory and drive monitors store their free space under one metric: the free-memory column of a
// group shows a drive no value and leaves it out of the total; durations total as sums (uptime
// beside coverage), other values as averages weighted by their tests.
TEST(ReportTables, TblmanyTotalsNeverMixKindsAndSumDurations) {
  tables_run run;
  run.parse(cell("tblmany", "<datasource>all</datasource><cols><a><type>p</type><prop>name</prop></a>"
                            "<b><type>value</type><dataspec>memavail</dataspec></b><c><type>value</type>"
                            "<dataspec>uptime</dataspec></c><d><type>weight</type></d></cols>"));
  run.types = {"35", "200", "35"};  // memory, drive, memory
  run.values = json::array({{{"metric", 3}, {"scale", 40}, {"offset", 100}}});
  run.answer({"up", "up", "up"});
  const json want = run.write({run.request(1), run.request(3)}, false);
  ASSERT_EQ(want.size(), 3u);
  kx_test::page_facts f = run.page();
  EXPECT_EQ(f["html5lib_errors.count"], "0") << run.document;
  auto* t = dynamic_cast<kx8_rpt_cell_tblmany*>(run.r.cells[run.r.cells.size() - 2].get());
  ASSERT_NE(t, nullptr);
  const report_dataspec* memory = t->columns[1].dataspec;
  const std::string id = "cell" + std::to_string(run.r.cells.size() - 2);
  std::vector<std::vector<std::string>> shown = rows(f, id, "first o");
  for (const auto& r : rows(f, id, "e")) shown.push_back(r);
  for (const auto& r : rows(f, id, "o")) shown.push_back(r);
  ASSERT_EQ(shown.size(), 3u) << run.document;
  const auto shown_of = [&](int k) {
    for (const auto& r : shown)
      if (r[0] == names[k]) return r;
    return std::vector<std::string>{};
  };
  const auto value_text = [&](const json& summary) {
    grid_cell c;
    c.value = summary[0].get<double>();
    c.count = summary[1].get<uint32_t>();
    return table_value_content(memory, c).substr(1);
  };
  double uptime = 0;
  uint64_t coverage = 0;
  for (int k = 0; k < 3; ++k) {
    const json& m = want[k]["requests"];
    const std::vector<std::string> row = shown_of(k);
    ASSERT_EQ(row.size(), 4u) << names[k];
    EXPECT_EQ(row[1], k == 1 ? "--" : value_text(m[1]["summary"])) << names[k];
    uptime += m[0]["summary"][0].get<double>() * m[0]["summary"][1].get<double>();
    coverage += m[0]["summary"][1].get<uint64_t>();
  }
  auto totals = rows(f, id, "ftr e");
  ASSERT_EQ(totals.size(), 1u) << run.document;
  ASSERT_EQ(totals[0].size(), 4u);
  EXPECT_EQ(totals[0][0], "Totals / Avgs");
  EXPECT_EQ(totals[0][1], value_text(weighted({want[0]["requests"][1]["summary"], want[2]["requests"][1]["summary"]})));
  EXPECT_EQ(totals[0][2], duration(static_cast<uint64_t>(uptime)));
  EXPECT_EQ(totals[0][3], duration(coverage));
  EXPECT_NE(run.document.find("title=\"Sum of the rows\">" + duration(coverage)), std::string::npos);
}

TEST(ReportTables, TblmanyTotalsLabelSpansTheTextColumnsAndIconsArePackedOnce) {
  tables_run run;
  run.parse(cell("tblmany", "<datasource>all</datasource><cols><a><type>p</type><prop>name</prop></a><b><type>icon</type>"
                        "</b><c><type>value</type></c></cols>") +
        cell("tblmany", "<datasource>all</datasource><cols><c><type>value</type></c><a><type>t</type><tag>x</tag></a>"
                        "</cols>"));
  run.answer({"up", "up", ""});
  run.write(json::array({run.request(1)}), false);
  kx_test::page_facts f = run.page();
  const std::string body = run.r.job.body.to_string();
  // The label the row keeps, with what it means; each total cell says whether it sums or averages.
  EXPECT_NE(body.find("<td class=cf colspan=2 title=\"Durations are the sums of the rows, other values their "
                      "averages\">Totals / Avgs</td>"),
            std::string::npos)
      << body;
  // The second table starts with its value column: no label, and the text column after it gives "&".
  EXPECT_NE(body.find("<tr class=\"ftr e\"><td class=\"cf\" title=\"Average of the rows\">"), std::string::npos) << body;
  EXPECT_NE(body.find("<td>&amp;</td>\r\n</tr>"), std::string::npos);
  // Two monitors up and one without an answer: the green and the blue picture, each once.
  size_t files = 0;
  for (const auto& p : run.r.image_parts) files += p.is_file;
  EXPECT_EQ(files, 2u);
  // No answer element: no state text and an empty name.
  EXPECT_NE(body.find("<td class=\"ico\"><img class=ico16 src=\""), std::string::npos);
  EXPECT_NE(body.find("alt=\"\">"), std::string::npos);
}

TEST(ReportTables, TbloneShowsLocalDaysAcrossTheSummerTimeChange) {
  tables_run run;
  run.parse(cell("tblone", "<datasource>one</datasource><cols><a><type>value</type><name>Avail</name></a>"
                       "<b><type>value</type><dataspec>rtt</dataspec></b><c><type>weight</type></c>"
                       "<d><type>p</type><prop>name</prop></d></cols>"));
  run.answer({"up", "up", "up"});
  const json want = run.write(json::array(), true);
  ASSERT_EQ(want.size(), 3u);
  const json& d = want[1]["daily"];
  ASSERT_EQ(d["count"].get<int>(), 4);
  kx_test::page_facts f = run.page();
  EXPECT_EQ(f["html5lib_errors.count"], "0");
  const std::string id = "cell" + std::to_string(run.r.cells.size() - 2);
  const int n = std::atoi(f["tables." + id + ".count"].c_str());
  ASSERT_EQ(n, 2 + 4 + 1) << run.document;  // chrome, header, four days, totals
  const char* dates[4] = {"March 29, 2024", "March 30, 2024", "March 31, 2024", "April 01, 2024"};
  std::vector<json> av, rt;
  for (int k = 0; k < 4; ++k) {
    const std::string row = "tables." + id + "." + std::to_string(2 + k) + ".";
    EXPECT_EQ(f[row + "0"], k == 0 ? "@first o" : k % 2 ? "@e" : "@o");
    // Local midnight on every day, though the third has 23 hours.
    EXPECT_NE(f[row + "1"].find(dates[k]), std::string::npos) << f[row + "1"];
    EXPECT_NE(f[row + "1"].find(" 00:00:00"), std::string::npos) << f[row + "1"];
    const json& a = d["days"][k];
    const json& t = d["days_rtt"][k];
    EXPECT_EQ(f[row + "2"], fixed4(100 * a[0].get<double>(), "%")) << k;
    EXPECT_EQ(f[row + "3"], fixed4(t[0].get<double>(), "ms")) << k;
    EXPECT_EQ(f[row + "4"], duration(a[1].get<uint64_t>())) << k;
    av.push_back(a);
    rt.push_back(t);
  }
  EXPECT_EQ(d["midnights"][3].get<uint32_t>() - d["midnights"][2].get<uint32_t>(), 82800u);
  const std::string tot = "tables." + id + ".6.";
  EXPECT_EQ(f[tot + "0"], "@ftr o");
  EXPECT_EQ(f[tot + "1"], "Totals");
  EXPECT_EQ(f[tot + "2"], fixed4(100 * weighted(av)[0].get<double>(), "%"));
  EXPECT_EQ(f[tot + "3"], fixed4(weighted(rt)[0].get<double>(), "ms"));
  EXPECT_EQ(f[tot + "4"], duration(weighted(av)[1].get<uint64_t>()));
}

TEST(ReportTables, TbleventsListsEachFailureWithItsReason) {
  tables_run run;
  run.parse(cell("tblevents", "<datasource>one</datasource>") + cell("tblevents", "<datasource>nosuch</datasource>"));
  run.answer({"up", "up", "up"});
  const json want = run.write(json::array(), false);
  const json& ev = want[1]["events"];
  ASSERT_GT(ev.size(), 10u);
  kx_test::page_facts f = run.page();
  EXPECT_EQ(f["html5lib_errors.count"], "0");
  // The data source "nosuch" falls back to the default, which lists monitor 0 first.
  const std::string id = "cell1";
  tz_calendar cal;
  ASSERT_TRUE(tz_select(cal, zone_of("Europe/Berlin")));
  const report_timespan& ts = *run.r.job.default_timespan;
  std::vector<json> in;
  for (const json& e : ev)
    if (e["start"].get<uint32_t>() >= ts.start && e["start"].get<uint32_t>() < ts.end) in.push_back(e);
  const int n = std::atoi(f["tables." + id + ".count"].c_str());
  ASSERT_EQ(static_cast<size_t>(n), 2 + in.size()) << run.document;
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string row = "tables." + id + "." + std::to_string(2 + i) + ".";
    const uint32_t s = in[i]["start"], e = in[i]["end"];
    EXPECT_EQ(f[row + "1"], tz_format_string(cal, s, report_time_pattern));
    EXPECT_EQ(f[row + "2"], duration(e - s)) << i;
    EXPECT_EQ(f[row + "3"], std::string(monitor_result_text(in[i]["code"].get<int32_t>())) + "|\\r\\nWinOS Error: 0x0000274c");
  }
}

TEST(ReportTables, TbleventsWithoutFailuresSaysSo) {
  tables_run run;
  run.parse(cell("tblevents", "<datasource>one</datasource>"));
  run.answer({"up", "up", "up"});
  // No statistics at all.
  EXPECT_TRUE(rptstore::data_sources_setup(nullptr));
  kx_test::page_facts f = run.page();
  EXPECT_NE(run.r.job.body.to_string().find(
                "<tr class=\"first o\"><td colspan=3><div style=\"padding: 1em;\">No Failure Events were recorded."),
            std::string::npos);
}

TEST(ReportTables, CellsThatCannotBeMadeLeaveNoTrace) {
  tables_run run;
  run.parse(cell("tblmany", "<datasource>all</datasource><cols><a><type>bogus</type></a><b><type>p</type></b></cols>") +
        cell("tblone", "<datasource>all</datasource><cols><a><type>icon</type></a></cols>") +
        cell("TblMany", "<datasource>all</datasource><cols><a><type>VALUE</type><dataspec>nosuch</dataspec></a>"
                        "<b><type>x</type><path>a&amp;b</path></b></cols>"));
  // The template parser's two HTML cells and the one table that has a column.
  ASSERT_EQ(run.r.cells.size(), 3u);
  auto* t = dynamic_cast<kx8_rpt_cell_tblmany*>(run.r.cells[1].get());
  ASSERT_TRUE(t);
  ASSERT_EQ(t->columns.size(), 1u);
  EXPECT_EQ(t->columns[0].kind, 4);
  EXPECT_EQ(t->columns[0].align, "cf cl");
}

TEST(ReportCharts, ChartCellsDrawTheGridsOfTheCellModel) {
  tables_run run;
  run.parse(cell("graphone", "<datasource>one</datasource><title>%monitorname%</title><linemode>area</linemode>") +
                cell("GraphMany", "<datasource>all</datasource><top>2</top><height>60</height>") +
                cell("graphone", "<datasource>one</datasource><height>60</height>") +
                cell("graphtwo", "<datasource>one</datasource><dataspec2>rtt</dataspec2><linemode2>bar</linemode2>") +
                cell("graphbw", "<datasource>one</datasource><dataspec>bw_in</dataspec><dataspec2>bw_out</dataspec2>"),
            report_output_web);
  run.answer({"up", "up", "up"});
  run.write(json::array({run.request(1)}), false);
  // The html cells of the template parser and four charts; the short graphone is dropped.
  ASSERT_EQ(run.r.cells.size(), 6u);
  kx_test::page_facts f = run.page();
  EXPECT_EQ(f["html5lib_errors.count"], "0") << run.document;
  // One picture for graphone, one per shown row of graphmany, two for graphtwo, one for graphbw
  // (without series 2, which has no statistics), each with its plot area.
  std::vector<std::string> pictures;
  for (const auto& p : run.r.image_parts)
    if (!p.is_file) pictures.push_back(p.source);
  ASSERT_EQ(pictures.size(), 6u);
  ASSERT_EQ(run.r.plot_areas.size(), 6u);
  EXPECT_EQ(run.r.plot_areas[0].id, static_cast<uint64_t>(monitors[1]));
  EXPECT_EQ(run.r.plot_areas[0].timespan, "days");
  EXPECT_EQ(f["by_class.title.0"], std::string("\\r\\n") + names[1]);
  const std::string script = run.r.job.script.to_string();
  EXPECT_NE(script.find("KX.nv.plotareas = [\r\n{ ts:'days', x: "), std::string::npos) << script;
  EXPECT_NE(script.find(", id: '" + std::to_string(monitors[1]) + "' }"), std::string::npos) << script;
  EXPECT_NE(run.r.cell_script.to_string().find("_cells.push({type:'graphone',subid:'"), std::string::npos);
  // Pillow reads each picture: the single chart is 798 x 200 (the edge takes 2), the rows as tall as asked.
  std::string files;
  for (size_t i = 0; i < pictures.size(); ++i) {
    files += " " + run.tmp.path + "/p" + std::to_string(i);
    kx_test::write_bytes(run.tmp.path + "/p" + std::to_string(i), pictures[i]);
  }
  kx_test::write_bytes(run.tmp.path + "/size.py",
                       "import sys\nfrom PIL import Image\nfor f in sys.argv[1:]:\n"
                       "    i = Image.open(f)\n    print(i.format, i.size[0], i.size[1])\n");
  std::string sizes;
  if (FILE* p = ::popen(("/usr/bin/python3 " + run.tmp.path + "/size.py" + files + " 2>&1").c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) sizes.append(buf, n);
    ::pclose(p);
  }
  // The many-monitor rows leave the averages column (60) beside their pictures; the two charts share
  // the plot width 798 - 2 x 80 - 20 - 5 half and half, each with its axis and padding.
  EXPECT_EQ(sizes, "PNG 798 200\nPNG 738 61\nPNG 738 61\nPNG 391 200\nPNG 407 200\nPNG 798 200\n");
  EXPECT_NE(run.r.cell_script.to_string().find("_cells.push({type:'graphbw',subid:'"), std::string::npos);
}

// A chart of one monitor over a data source of several draws the source's first monitor, exactly as
// over a source of that monitor alone, and its requests fold the statistics of no other monitor.
TEST(ReportCharts, ChartsOfOneMonitorReadOnlyTheFirstMonitorOfTheirSource) {
  tables_run run;
  run.parse(cell("graphone", "<datasource>all</datasource>") + cell("graphone", "<datasource>first</datasource>") +
                cell("graphtwo", "<datasource>all</datasource><dataspec2>rtt</dataspec2>") +
                cell("graphmany", "<datasource>all</datasource>"),
            report_output_web);
  run.answer({"up", "up", "up"});
  run.write(json::array(), false);
  kx_test::page_facts f = run.page();
  EXPECT_EQ(f["html5lib_errors.count"], "0") << run.document;
  std::vector<std::string> pictures;
  for (const auto& p : run.r.image_parts)
    if (!p.is_file) pictures.push_back(p.source);
  // graphone twice, graphtwo's two, graphmany's three rows.
  ASSERT_EQ(pictures.size(), 7u);
  EXPECT_EQ(pictures[0], pictures[1]);
  ASSERT_GE(run.r.plot_areas.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(run.r.plot_areas[i].id, static_cast<uint64_t>(monitors[0])) << i;
  // The two graphone entries of the cell script differ only in their picture.
  std::vector<std::string> entries;
  const std::string cells = run.r.cell_script.to_string();
  for (size_t at = cells.find("type:'graphone'"); at != std::string::npos; at = cells.find("type:'graphone'", at + 1)) {
    std::string e = cells.substr(at, cells.find('}', at) - at);
    const size_t file = e.find("file:'");
    e.erase(file, e.find('\'', file + 6) + 1 - file);
    entries.push_back(e);
  }
  ASSERT_EQ(entries.size(), 2u) << cells;
  EXPECT_EQ(entries[0], entries[1]);
  EXPECT_NE(entries[0].find("avg:'"), std::string::npos) << entries[0];
  // Grids: the one-monitor charts' requests hold their first monitor's only; graphmany's all three.
  std::vector<size_t> grids;
  for (const data_request& q : run.r.job.requests) grids.push_back(q.proxy ? q.proxy->grids().size() : 0);
  EXPECT_EQ(grids, (std::vector<size_t>{1, 1, 1, 1, 3})) << run.document;
}

TEST(ReportCharts, AnHourChartCarriesItsRawTestsForTheBrowser) {
  tables_run run;
  run.parse(cell("graphone", "<datasource>one</datasource>") + cell("graphone", "<datasource>one</datasource>"),
            report_output_web,
            "<subid>h'our</subid><anchor>hour</anchor><granularity>hour</granularity><rangestart>2</rangestart>"
            "<forward>false</forward><rangelength>1</rangelength>");
  const report_timespan& ts = *run.r.job.default_timespan;
  ASSERT_EQ(ts.end - ts.start, 3600u);
  run.answer({"up", "up", "up"});
  run.write(json::array(), false);
  kx_test::page_facts f = run.page();
  EXPECT_EQ(f["html5lib_errors.count"], "0");
  ASSERT_EQ(run.r.plot_areas.size(), 2u);
  const std::string script = run.r.job.script.to_string();
  // Node reads the page's script data.
  const std::string body = run.tmp.path + "/script.js", js = run.tmp.path + "/eval.js";
  kx_test::write_bytes(body, script);
  std::ofstream(js) << "const KX = {};\neval(require('fs').readFileSync('" << body
                    << "', 'utf8'));\nconsole.log(JSON.stringify(KX.nv));\n";
  std::string out;
  if (FILE* p = ::popen(("/usr/bin/node " + js + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  json nv = json::parse(out, nullptr, false);
  ASSERT_FALSE(nv.is_discarded()) << out << script;
  // The two charts of the same monitor and timespan share one list of the hour's tests: the one
  // still running at the start and the six that start in it (every 600 s); the third fails.
  ASSERT_EQ(nv["dp"].size(), 1u) << script;
  EXPECT_EQ(nv["dp"][0]["id"], std::to_string(monitors[1]));
  const json& pts = nv["dp"][0]["pts"];
  ASSERT_EQ(pts.size(), 21u) << script;  // offset, items and duration per test
  EXPECT_EQ(pts[0], 0);
  EXPECT_EQ(pts[3], 600);
  EXPECT_NE(pts[7].get<std::string>().find("P10060:101;"), std::string::npos) << script;
  EXPECT_EQ(nv["kxerrs"]["101"], monitor_result_text(101));
  EXPECT_TRUE(nv["oserrs"].contains("10060"));
  ASSERT_EQ(nv["plotareas"].size(), 2u);
  for (const json& a : nv["plotareas"]) {
    EXPECT_EQ(a["ts"], "h'our");
    EXPECT_EQ(a["dpb"], 0);
    EXPECT_EQ(a["dpe"], 7);
  }
}

TEST(ReportCharts, ChartAttributesFollowTheCellModelRules) {
  struct c {
    const char* items;
    bool made, title;
    int height, width;
  };
  const c table[] = {
      {"", true, true, 200, 800},
      {"<hidetitlebar>10</hidetitlebar>", true, false, 200, 800},
      {"<hidetitlebar>TRUE</hidetitlebar>", true, false, 200, 800},
      {"<hidetitlebar>no</hidetitlebar>", true, true, 200, 800},
      {"<height>10</height>", false, true, 40, 800},  // 40 is below 16 + 40 + 5: dropped
      {"<height>61</height>", true, true, 61, 800},
      {"<height>5000</height>", true, true, 2000, 800},
      {"<height>100px</height>", true, true, 200, 800},
      {"<width>500</width>", true, true, 200, 800},
      {"<hardwidth>1</hardwidth><width>500</width>", true, true, 200, 500},
      {"<hardwidth>true</hardwidth><width>20</width>", false, true, 200, 40},  // plot width below 6
      {"<dataspec>nosuch</dataspec>", false, true, 200, 800},
  };
  for (const c& t : table) {
    tables_run run;
    run.parse(cell("graphone", std::string("<datasource>one</datasource>") + t.items));
    const bool made = run.r.cells.size() == 3;
    EXPECT_EQ(made, t.made) << t.items;
    if (!made || !t.made) continue;
    auto* g = dynamic_cast<kx8_rpt_cell_7graph*>(run.r.cells[1].get());
    ASSERT_TRUE(g) << t.items;
    EXPECT_EQ(g->look.show_title, t.title) << t.items;
    EXPECT_EQ(g->look.height, t.height) << t.items;
    EXPECT_EQ(g->look.width, t.width) << t.items;
  }
  // Colours that all equal the page defaults write no rule; a palette background does.
  tables_run run;
  run.parse(cell("graphone", "<datasource>one</datasource>"));
  EXPECT_EQ(run.r.job.style.to_string().find("#cell1"), std::string::npos) << run.r.job.style.to_string();
}

// One monitor over one span, as a table row and as a chart's average (the figure a dashboard chart
// shows under its picture): each statistic reads the same number, rounded the same way, with the
// same unit, in both. The chart draws uptime and downtime as their share of the time covered; the
// table's duration is that share of the chart's weight, to the second its four decimals allow.
TEST(ReportTruth, ATableRowAndAChartOfTheSameMonitorAndSpanTellTheSameFigure) {
  const struct {
    const char* dataspec;
    bool duration;
  } table[] = {{"avail", false}, {"rtt", false}, {"uptime", true}, {"downtime", true}, {"unavail", false}};
  for (const auto& t : table) {
    SCOPED_TRACE(t.dataspec);
    tables_run run;
    const std::string spec = "<dataspec>" + std::string(t.dataspec) + "</dataspec>";
    run.parse(cell("tblmany", "<datasource>one</datasource><cols><a><type>p</type><prop>name</prop></a><b><type>value"
                              "</type>" + spec + "</b></cols>") +
                  cell("graphone", "<datasource>one</datasource>" + spec),
              report_output_web);
    run.answer({"up", "down", "up"});
    run.write({run.request(1), run.request(2)}, false);
    kx_test::page_facts f = run.page();
    EXPECT_EQ(f["html5lib_errors.count"], "0") << run.document;
    std::vector<std::vector<std::string>> shown;
    for (const char* cls : {"first o", "e", "o"})
      for (const auto& r : rows(f, "cell" + std::to_string(run.r.cells.size() - 3), cls)) shown.push_back(r);
    ASSERT_EQ(shown.size(), 1u) << run.document;
    ASSERT_EQ(shown[0].size(), 2u);
    EXPECT_EQ(shown[0][0], names[1]);
    // The chart's average and unit as its cell script hands them to the page.
    const std::string script = run.r.cell_script.to_string();
    const size_t at = script.find("type:'graphone'");
    ASSERT_NE(at, std::string::npos) << script;
    const auto quoted = [&](const char* key) {
      const size_t from = script.find(key, at) + std::strlen(key);
      return script.substr(from, script.find('\'', from) - from);
    };
    const std::string avg = quoted("avg:'"), unit = quoted("unit:'"), weight = quoted("weight:'");
    ASSERT_FALSE(avg.empty()) << script;
    if (t.duration) {
      EXPECT_EQ(unit, "%") << script;
      // The weight's seconds: the duration text read back.
      uint64_t covered = 0;
      std::istringstream words(weight);
      for (std::string n, what; words >> n >> what;)
        covered += std::stoull(n) * (what == "d" ? 86400 : what == "h" ? 3600 : what == "min" ? 60 : 1);
      ASSERT_EQ(duration(covered), weight);
      const double seconds = std::strtod(avg.c_str(), nullptr) / 100 * static_cast<double>(covered);
      const double slack = static_cast<double>(covered) * 0.5e-6 + 1;
      bool told = false;
      for (double s = std::ceil(seconds - slack); s <= seconds + slack; ++s)
        told = told || shown[0][1] == duration(static_cast<uint64_t>(s));
      EXPECT_TRUE(told) << shown[0][1] << " is not " << avg << "% of " << weight;
    } else {
      EXPECT_EQ(shown[0][1], avg + unit) << script;
    }
  }
}
