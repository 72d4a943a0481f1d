// A report rendered by the reporting service against what the live service says of the same
// monitor: `kxservice debug` and `kxrptsrv debug` in one installation on loopback, a TCP monitor
// tested every second that passes against the walk's listener, fails once it is closed and is then
// paused, so that every figure stands still (report_truth.py). The quick report of the monitor's
// last hour, read with Python's html.parser, names the monitor, its device and its kind as the
// status data, the dashboard's detail item and SOAP GetMonitor and GetMonitors name them, and the
// SmartGroup of offline monitors, its members kept between requests, holds it once paused; its
// totals are the tests of the statistics file (read by the test's own reader), and the live
// availability and covered time are the same sums. Where they differ the rules make them differ:
// the statistics know nothing of the pause, so the report counts the last result for its whole span
// while the live figures end it at the pause; and a failure is listed as an event only once the test
// after it is read. The monitor's dashboard has the reporting service draw its performance chart
// for the session: its average and weight are the report's and the file's, the tests under it
// are the file's tests one by one, and its hour ends when the dashboard was asked for, its edges
// written in the service's zone (a zone far from UTC) as Python writes them and in the same zone
// as the report's. One dashboard cell draws one chart, its first statistic's, though the item counts
// every statistic it offers. Renamed through SOAP, the device is named anew in the next report as on
// the pages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/test_paths.h"
#include "page_user.h"
#include "rptsrv_run.h"
#include "tlog_reader.h"

namespace {

std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// A state of the statistics file by the pages' word.
const char* words_of(uint8_t state) {
  static const char* const words[] = {"up", "warn", "down", "lost"};
  return state < 4 ? words[state] : "other";
}

}  // namespace

TEST(ReportTruthRun, TheRenderedReportTellsWhatThePagesAndTheStatisticsTell) {
  const char* const zone = "Asia/Kathmandu";  // 5:45 from UTC: a span read in another zone misses every test
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};  // the store the monitor's device joins
  const uint16_t peer = kxtest::free_port(), link = kxtest::free_port();
  kxtest::rptsrv_run rptsrv{svc};
  kxtest::write_web_one_store(svc, peer, link);
  kxtest::write_file(svc.inst.dir + "/config/users/6001.x", "<user><id>6001</id><typeid>3899996</typeid><password>pw-Ada"
                                                             "</password><nv><ui><name>Ada</name></ui></nv></user>");
  // The SmartGroup of the offline monitors, its members kept between requests.
  kxtest::write_file(svc.inst.dir + "/config/filters/60.x",
                     "<filter><id>60</id><typeid>3899979</typeid><nv><ui><name>Paused</name></ui></nv><start>none</start>"
                     "<constraints><c><mode>3</mode><status>offline</status></c></constraints></filter>");
  kxtest::write_file(svc.inst.dir + "/config/quirks.x",
                     "<misc><id>5400</id><typeid>3899978</typeid><quirks><q0><name>alerting.smartgroup.cache.enable</name>"
                     "<value>1</value></q0></quirks></misc>");
  // A rolled log of last June that nobody writes: the list must tell its size and time as they are.
  const std::string old_log = svc.inst.dir + "/logs/kx_20260615.log", old_text = "an old line\r\nthe last old line\r\n";
  const time_t old_time = 1781526896;  // 2026-06-15 12:34:56 UTC
  kxtest::write_file(old_log, old_text);
  const struct timeval old_times[2] = {{old_time, 0}, {old_time, 0}};
  ASSERT_EQ(::utimes(old_log.c_str(), old_times), 0);
  const std::string log_name = std::filesystem::path(svc.inst.log_file).filename().string();
  const std::string ready = svc.inst.tmp.path + "/ready", file = svc.inst.tmp.path + "/job.json";
  const nlohmann::json job{{"base", svc.base()}, {"user", "Ada"}, {"password", "pw-Ada"}, {"port", peer},
                           {"monitor", 41},      {"device", 40},  {"paused_group", 60}, {"ready", ready},
                           {"zone", zone},       {"log", log_name}};
  kxtest::write_file(file, job.dump());
  std::future<std::string> walk = std::async(std::launch::async, [file, zone] {
    return kxtest::sh("TZ=" + std::string(zone) + " PYTHONPATH=" + kx_test::source_path("tests/harness") + ":" +
                      kx_test::source_path("tests/service") + " timeout 400 /usr/bin/python3 " +
                      kx_test::source_path("tests/service/report_truth.py") + " " + file + " 2>&1");
  });
  // The listener is open before the service's first test of it.
  const bool listening = kxtest::wait_for([&] { return std::filesystem::exists(ready); }, 60000);
  // Both services take the zone from their environment; the walk's program has started already.
  const char* saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  ::setenv("TZ", zone, 1);
  const bool started = listening && rptsrv.start() && svc.start();
  if (saved) ::setenv("TZ", before.c_str(), 1);
  else ::unsetenv("TZ");
  const std::string out = walk.get();
  ASSERT_TRUE(started) << rptsrv.output() << "\n" << svc.condition() << "\n" << out;
  const size_t line = out.rfind("\n{");
  const nlohmann::json r = nlohmann::json::parse(out.substr(line == std::string::npos ? 0 : line + 1), nullptr, false);
  ASSERT_FALSE(r.is_discarded() || r.contains("error")) << out.substr(0, 6000) << "\n" << svc.condition();
  const nlohmann::json &rep = r["report"], &detail = r["detail"], &status = r["status"];
  const nlohmann::json &soap_one = r["soap_one"], &soap_list = r["soap_list"];
  ASSERT_TRUE(rep.contains("totals") && rep.contains("monitor") && detail.is_object()) << r.dump(1);

  // The names and the state, in every view alike.
  for (const nlohmann::json& name : {rep["monitor"], detail["name"], status["name"], soap_one["name"], soap_list["name"]})
    EXPECT_EQ(name, "web port") << r.dump(1);
  for (const nlohmann::json& name : {rep["device"], detail["parent_name"], status["mon.parent.name"]})
    EXPECT_EQ(name, "web one") << r.dump(1);
  EXPECT_EQ(rep["type"], soap_one["type"]) << r.dump(1);
  EXPECT_EQ(soap_list["type"], soap_one["type"]);
  for (const nlohmann::json& word : {status["state.text"], soap_one["status"], soap_list["status"]})
    EXPECT_EQ(word, "suspended") << r.dump(1);
  EXPECT_EQ(detail["sev"], "3");  // suspended, in the sort order of the pages
  // The kept members of the SmartGroup of offline monitors follow the pause, though no test ran.
  nlohmann::json with_it = r["paused_group_before"];
  EXPECT_FALSE(std::count(with_it.begin(), with_it.end(), 41)) << r.dump(1);
  with_it.push_back(41);
  std::sort(with_it.begin(), with_it.end());
  EXPECT_EQ(r["paused_group_after"], with_it) << r.dump(1);

  // The monitor's tests as the statistics file holds them, in order.
  std::vector<tlog_reader::test_rec> tests;
  for (const std::string& name : kxtest::tlog_names(svc.inst.dir + "/dbtmp"))
    for (const auto& t : tlog_reader::read_tlog(svc.inst.dir + "/dbtmp/" + name).tests)
      if (t.id == 41) tests.push_back(t);
  std::sort(tests.begin(), tests.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  std::string file_tests;
  for (const auto& t : tests)
    file_tests += std::to_string(t.start) + (t.pass ? " passed for " : " failed for ") + std::to_string(t.span) + " s\n";
  SCOPED_TRACE("the statistics file's tests:\n" + file_tests);
  ASSERT_GE(tests.size(), 6u) << r.dump(1);
  // Each result stands for its span or until the next test, bridged to a next test that comes at
  // most 5 s after its end; the last one for its whole span in the report (the walk renders once the
  // report's end is past that bridge), up to the pause (at once after it) on the live pages.
  uint64_t up = 0, down = 0;
  nlohmann::json events = nlohmann::json::array();
  for (size_t i = 0; i < tests.size(); ++i) {
    const auto& t = tests[i];
    const bool last = i + 1 == tests.size();
    const uint32_t end = t.start + t.span;
    uint32_t stop = last ? end : std::min(end, tests[i + 1].start);
    if (!last && tests[i + 1].start > end && tests[i + 1].start - end <= 5) stop = tests[i + 1].start;
    const uint32_t stands = stop - t.start;
    (t.pass ? up : down) += stands;
    if (!t.pass && !last) {
      const uint32_t end = tests[i + 1].start <= t.start + t.span + 5 ? tests[i + 1].start : t.start + t.span;
      events.push_back({{"start", t.start}, {"duration", end - t.start}, {"reason", "Unable to connect to the remote device"}});
    }
  }
  const uint32_t last_span = tests.back().span;
  const bool last_passed = tests.back().pass;
  ASSERT_GT(last_span, 0u);
  ASSERT_GE(r["paused"].get<uint32_t>(), tests.back().start) << r.dump(1);
  // The walk renders once the report's end is 20 s past the pause: the last result is not bridged.
  ASSERT_LT(tests.back().start + last_span + 5, r["paused"].get<uint32_t>() + 20) << r.dump(1);

  // The report's totals are the file's tests; its charts' averages the same figures.
  const nlohmann::json& totals = rep["totals"];
  EXPECT_EQ(totals["uptime"], up) << r.dump(1);
  EXPECT_EQ(totals["downtime"], down) << r.dump(1);
  EXPECT_EQ(totals["coverage"], up + down) << r.dump(1);
  const std::string availability = fixed(100.0 * double(up) / double(up + down), 4) + "%";
  EXPECT_EQ(totals["availability"], availability) << r.dump(1);
  bool charted = false;
  for (const nlohmann::json& c : rep["charts"])
    if (c["avg"] == availability) charted = c["weight"] == up + down;
  EXPECT_TRUE(charted) << rep["charts"].dump();
  // A failure is an event once the next test is read: every failed test but a last one.
  EXPECT_EQ(rep.value("events", nlohmann::json::array()), events) << r.dump(1);

  // The live figures: the same sums, the last result ended at the pause.
  const uint64_t live = up + down - last_span;
  ASSERT_GT(live, 0u);
  EXPECT_EQ(detail["coverage"], std::to_string(live)) << r.dump(1);
  EXPECT_EQ(detail["availability"], fixed(100.0 * double(up - (last_passed ? last_span : 0)) / double(live), 2))
      << r.dump(1);

  // The dashboard's performance chart of the same hour: one chart, availability, with the report's
  // average over the same covered time.
  const nlohmann::json& dash = r["dashboard"];
  ASSERT_TRUE(dash.contains("cells") && dash.contains("spans")) << r.dump(1);
  EXPECT_NE(dash["item"].get<std::string>().find("stats:true,images:2"), std::string::npos) << dash.dump(1);
  ASSERT_EQ(dash["cells"].size(), 1u) << dash.dump(1);
  const nlohmann::json& cell = dash["cells"][0];
  EXPECT_EQ(cell.value("type", ""), "graphone") << dash.dump(1);
  EXPECT_EQ(cell.value("avg", "") + cell.value("unit", ""), availability) << dash.dump(1);
  EXPECT_EQ(cell["seconds"], up + down) << dash.dump(1);
  // The tests under it: the file's, each standing as long as in the sums above.
  nlohmann::json points = nlohmann::json::array();
  for (size_t i = 0; i < tests.size(); ++i) {
    const auto& t = tests[i];
    const bool last = i + 1 == tests.size();
    uint32_t stop = last ? t.start + t.span : std::min(t.start + t.span, tests[i + 1].start);
    if (!last && tests[i + 1].start > t.start + t.span && tests[i + 1].start - t.start - t.span <= 5)
      stop = tests[i + 1].start;
    nlohmann::json items = nlohmann::json::array();
    if (t.metric2 != 0xFFFFFFFFu) items.push_back("2:" + std::to_string(t.metric2));
    for (const auto& v : t.values) items.push_back(std::to_string(v.statistic) + ":" + fixed(v.value, 4));
    if (t.has_result)
      items.push_back("P" + (t.result_flag ? std::to_string(t.os_code) : std::string()) + ":" + std::to_string(t.code));
    const std::string state = t.after < 4 ? std::string(1, "UWDL"[t.after]) : t.pass ? "U" : "D";
    points.push_back({{"start", t.start}, {"state", state}, {"items", items}, {"duration", stop - t.start}});
  }
  EXPECT_EQ(dash["points"], points) << dash.dump(1);
  // The history beside it: the failure began with the first failed test of the file, for the
  // reason the report and the log give, and the pause came while the pages were asked for it; the
  // details' last run is the file's last test.
  ASSERT_TRUE(dash["history"].is_object()) << dash.dump(1);
  nlohmann::json history = nlohmann::json::array(), told_history = nlohmann::json::array();
  for (const auto& t : tests)
    if (t.before != t.after && t.before < 4 && t.after < 4)
      history.push_back({{"from", words_of(t.before)}, {"to", words_of(t.after)}, {"utc", t.start},
                         {"cause", events.empty() ? "" : events[0]["reason"]}});
  const nlohmann::json& changes_told = dash["history"]["changes"];
  for (auto e = changes_told.rbegin(); e != changes_told.rend(); ++e)
    if ((*e)["to"] != "suspended")
      told_history.push_back({{"from", (*e)["from"]}, {"to", (*e)["to"]}, {"utc", (*e)["utc"]}, {"cause", (*e)["cause"]}});
  EXPECT_EQ(told_history, history) << dash.dump(1);
  ASSERT_FALSE(changes_told.empty());
  EXPECT_EQ(changes_told[0]["to"], "suspended") << dash.dump(1);
  EXPECT_TRUE(changes_told[0]["utc"] >= r["paused"] && changes_told[0]["utc"] <= r["pause_seen"]) << dash.dump(1);
  EXPECT_EQ(dash["last_run"], tests.back().start) << dash.dump(1);
  // Its hour ends when the dashboard was asked for; its edges in the service's zone, as the report's.
  ASSERT_EQ(dash["spans"].size(), 1u) << dash.dump(1);
  const nlohmann::json& span = dash["spans"][0];
  EXPECT_EQ(span["dist"], 3600) << dash.dump(1);
  const uint32_t end = span["utc"].get<uint32_t>() + 3600;
  EXPECT_TRUE(end >= dash["asked"].get<uint32_t>() && end <= dash["answered"].get<uint32_t>()) << dash.dump(1);
  const std::string range = span["range"];
  const auto zone_of = [](const std::string& text) {
    const size_t at = text.find("tz:");
    return at == std::string::npos ? std::string("none") : text.substr(at, text.find(';', at) - at);
  };
  EXPECT_EQ(range.substr(0, range.find("tz:")), span["local"]) << dash.dump(1);
  ASSERT_FALSE(rep["spans"].empty()) << rep.dump(1);
  for (const nlohmann::json& s : rep["spans"]) {
    const std::string text = s["range"];
    EXPECT_EQ(text.substr(0, text.find("tz:")), s["local"]) << rep.dump(1);
    EXPECT_EQ(zone_of(text), zone_of(range)) << rep.dump(1);
  }

  // The log pages: the main log as the view sends it is the file's text, its runtime events of the
  // monitor the changes the statistics file records, each written while its test ran, and the
  // failure said once when it began, with the names of the pages and the report's reason.
  const nlohmann::json& logs = r["logs"];
  ASSERT_EQ(logs["view_status"], 200) << logs.dump(1);
  const std::string log_text = kxtest::read_all(svc.inst.log_file), viewed = logs["view"];
  EXPECT_FALSE(viewed.empty());
  EXPECT_EQ(log_text.substr(0, viewed.size()), viewed);
  nlohmann::json changes = nlohmann::json::array(), failures = nlohmann::json::array();
  for (size_t i = 0; i < tests.size(); ++i) {
    const auto& t = tests[i];
    if (t.before != t.after && t.before < 4 && t.after < 4)
      changes.push_back({{"from", words_of(t.before)}, {"to", words_of(t.after)}, {"test", t.start}});
    if (!t.pass && (i == 0 || tests[i - 1].pass)) failures.push_back({{"test", t.start}});
  }
  ASSERT_FALSE(changes.empty());
  ASSERT_EQ(failures.size(), 1u);
  const auto test_at = [&](uint32_t utc) -> uint32_t {  // the start of the test running at that second
    uint32_t found = 0;
    for (const auto& t : tests)
      if (t.start <= utc && utc <= t.start + t.span) found = t.start;
    return found;
  };
  nlohmann::json logged_changes = nlohmann::json::array(), logged_failures = nlohmann::json::array(), pause;
  for (const nlohmann::json& e : logs["events"]) {
    const nlohmann::json& f = e["fields"];
    if (f.value("id", "") != "41") continue;
    EXPECT_EQ(f.value("name", ""), "web port") << e.dump();
    const uint32_t at = e["utc"];
    if (e["title"] == "monitor state change" && f.value("to", "") == "suspended") {
      pause = e;
    } else if (e["title"] == "monitor state change") {
      logged_changes.push_back({{"from", f.value("from", "")}, {"to", f.value("to", "")}, {"test", test_at(at)}});
    } else if (e["title"] == "monitor test failed") {
      EXPECT_EQ(f.value("device", ""), "web one") << e.dump();
      EXPECT_EQ(f.value("error", ""), events.empty() ? "" : events[0]["reason"]) << e.dump();
      logged_failures.push_back({{"test", test_at(at)}});
    }
  }
  EXPECT_EQ(logged_changes, changes) << logs["events"].dump(1);
  EXPECT_EQ(logged_failures, failures) << logs["events"].dump(1);
  // The pause, which the statistics do not know, while the pages were asked for it.
  ASSERT_TRUE(pause.is_object()) << logs["events"].dump(1);
  EXPECT_EQ(pause["fields"].value("from", ""), last_passed ? "up" : "down") << pause.dump();
  EXPECT_TRUE(pause["utc"] >= r["paused"] && pause["utc"] <= r["pause_seen"]) << pause.dump() << r.dump(1);
  // The list: the old log's size and time as they are, shown in the service's zone as Python
  // writes it; the main log's as they were before this last look at it.
  bool old_listed = false, main_listed = false;
  for (const nlohmann::json& row : logs["list"]) {
    EXPECT_EQ(row["cells"].value("name", ""), row["name"]) << row.dump();
    EXPECT_EQ(row["cells"].value("time", ""), row["local"]) << row.dump();
    if (row["name"] == "kx_20260615.log") {
      old_listed = true;
      EXPECT_EQ(row["length"], old_text.size()) << row.dump();
      EXPECT_EQ(row["time"], old_time) << row.dump();
      EXPECT_EQ(row["local"], "2026-06-15 18:19") << row.dump();
    } else if (row["name"] == log_name) {
      main_listed = true;
      EXPECT_LE(row["length"], viewed.size()) << row.dump();
      struct stat now_written {};
      ASSERT_EQ(::stat(svc.inst.log_file.c_str(), &now_written), 0);
      EXPECT_LE(row["time"], now_written.st_mtime) << row.dump();
    }
  }
  EXPECT_TRUE(old_listed && main_listed) << logs["list"].dump(1);

  // The device renamed: the next report names it as the pages do, its figures as before.
  EXPECT_EQ(r["renamed"], nlohmann::json::array({"true"})) << r.dump(1);
  const nlohmann::json& after = r["report_after"];
  for (const nlohmann::json& name : {after["device"], r["detail_after"]["parent_name"], r["status_after"]["mon.parent.name"]})
    EXPECT_EQ(name, "web two") << r.dump(1);
  EXPECT_EQ(after["monitor"], "web port");
  EXPECT_EQ(after["totals"], totals) << r.dump(1);
}
