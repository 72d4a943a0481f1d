// Metric grids read from a statistics file against the grids Python computes from the same tests
// (grid_reference.py), calendar days against Python's zoneinfo, failure events and the cancel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/timezone.h"
#include "base/xml.h"
#include "harness/temp_folder.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_definition.h"
#include "reporting/rpt_job_queue.h"
#include "reporting/store/data_sources.h"
#include "reporting/store/store_settings.h"
#include "tests/reporting/store_support.h"

using nlohmann::json;

namespace {

// The two halves differ, so a mix-up shows. Calls that take the id in parts get 0x55667788 as the
// low half and 0x11223344 as the high one.
constexpr int64_t monitor = 0x1122334455667788;
constexpr uint32_t base_time = 1709510400;  // 2024-03-04 00:00:00 UTC

// The cancel flag, the data sources and the store settings are shared by the whole process, so
// each test sets them on entry and puts them back on exit. Tests write a statistics file first,
// then request grids or events, read, and only then compare.
class ReportGrids : public ::testing::Test {
 protected:
  // The calendar test calls this again for each of its spans, so it has to stand repetition: the
  // sources are cleared first, and creating a folder that exists is no error.
  void SetUp() override {
    render_cancel_requested() = false;  // other tests of this binary may leave a cancel behind
    rptstore::data_sources_clear();
    rptstore::store_settings().program_folder = tmp.path;
    std::filesystem::create_directories(tmp.path + "/dbstore");
    std::filesystem::create_directories(tmp.path + "/dbtmp");
  }
  // Runs before tmp is destroyed, so nothing in the store settings names the folder by the time
  // the fixture goes.
  void TearDown() override {
    rptstore::data_sources_clear();
    rptstore::store_settings() = rptstore::store_options();
    render_cancel_requested() = false;
  }
  // Writes the tests through the Python reference and answers its expectations.
  json write(json doc) {
    // The file is named after its creation time, so doc must hold "ctime": 1709509400 gives
    // dbtmp/1709509400.tlog. The damage test builds the same name to find the file again.
    doc["path"] = tmp.path + "/dbtmp/" + std::to_string(doc["ctime"].get<uint32_t>()) + ".tlog";
    doc["id"] = monitor;
    doc["slot"] = 7;
    // Starts as a failure, so a run that never sets it is not taken for a success.
    int rc = -1;
    const std::string out = store_test::run_python("grid_reference.py", doc.dump(), "", &rc);
    EXPECT_EQ(rc, 0) << out;
    // Comes after the script, so the new file is already in dbtmp when the sources are set up.
    EXPECT_TRUE(rptstore::data_sources_setup(nullptr));
    // A failed run answers a null json, on which contains() is false; that is what the callers'
    // ASSERT_TRUE(want.contains(...)) catches. A function that returns a value cannot use ASSERT
    // itself.
    return rc == 0 ? json::parse(out) : json();
  }
  kx_test::temp_folder tmp;
};

// want is the pair [value, count]. The count must match exactly; the value may differ by 1e-9 of
// its size, and by 1e-9 outright below 1, so that a wanted 0 does not demand bit equality. A value
// of 250000 may be off by 0.00025.
void expect_cell(const grid_cell& c, const json& want, const std::string& where) {
  EXPECT_EQ(c.count, want[1].get<uint32_t>()) << where;
  const double v = want[0].get<double>();
  EXPECT_NEAR(c.value, v, 1e-9 * std::max(1.0, std::fabs(v))) << where;
}

// Parses a report template text for the job.
xml_ptr template_tree(const std::string& text) { return xml_ptr(xml_parse(text.c_str())); }

// Binary mode keeps every byte at its file offset, which the damage test indexes by. A file that
// cannot be opened gives an empty string.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Answers the index that tz_select and the data requests take as the zone, or -1 when the table
// has no such name.
int zone_of(const char* tz_name) {
  for (int i = 0; i < kTzZoneCount; ++i)
    if (std::strcmp(tz_zone_tz_names[i], tz_name) == 0) return i;
  return -1;
}

}  // namespace

// The same ranges go to Python and to the job. Both must use the same bucket length, or the cells
// would not cover the same seconds.
TEST_F(ReportGrids, BucketsAndSummariesAgreeWithPython) {
  struct request {
    const char* kind;
    uint32_t metric_number, start, end, count;
    // Rounds up so that the buckets reach the end of the range: 7201 seconds in 13 buckets give
    // (7201 + 12) / 13 = 554, and 13 * 554 = 7202. Rounding down to 553 would leave the last 12
    // seconds out. count must not be 0.
    uint32_t bucket() const { return (end - start + count - 1) / count; }
  };
  // Ranges that start before, inside and after the tests, in buckets that do and do not divide them.
  const request table[] = {
      {"avail", 1, base_time, base_time + 9000, 10},       {"rtt", 2, base_time, base_time + 9000, 10},
      {"cpuload", 8, base_time + 30, base_time + 7231, 13}, {"bw_in", 12, base_time, base_time + 9000, 5},
      {"avail", 1, base_time - 3600, base_time + 3601, 2},  {"rtt", 2, base_time + 600, base_time + 660, 1},
      // Tests at the exact start and end of the range: the first counts, the last does not.
      {"avail", 1, base_time + 13, base_time + 13 + 3600, 60},
  };
  // Starting 587 seconds early at a step of 60 puts every test 13 seconds past a full minute: the
  // eleventh is at base_time + 13. The last is at base_time + 9553, past the end of every range in
  // the table.
  json doc = {{"ctime", base_time - 1000}, {"first", base_time - 587}, {"count", 170}, {"step", 60}};
  for (const request& r : table)
    doc["requests"].push_back({{"metric", r.metric_number}, {"start", r.start}, {"end", r.end}, {"bucket", r.bucket()},
                               {"accept", r.start}, {"now", 0xFFFFFFFFu}});
  const json want = write(doc);
  ASSERT_TRUE(want.contains("requests"));

  report_data_context ctx;
  report_job job;
  // The parsed tree is a temporary and is gone after this statement; the job is used without it
  // from here on.
  parse_report_spec(job, 0, template_tree("<template><datasources><ds><subid>a</subid><monitors><m>" +
                                      std::to_string(monitor) + "</m></monitors></ds></datasources></template>")
                               .get(),
                    &ctx, nullptr, base_time);
  ASSERT_TRUE(job.default_source);
  // Holds copies of the requests, so adding further ones to the job cannot leave a stale reference
  // here.
  std::vector<std::pair<report_dataspec*, data_request>> made;
  for (const request& r : table) {
    report_dataspec* dataspec = find_or_add_dataspec(job, r.kind, 0);
    ASSERT_TRUE(dataspec);
    report_timespan ts{"t", r.start, r.end, -1, -1};
    const int at = add_data_request(job, job.default_source, dataspec, &ts, r.count);
    ASSERT_GE(at, 0);
    // The job works out the bucket length from the range and the count; it has to round as
    // request::bucket() does, because Python was given that length.
    ASSERT_EQ(job.requests[at].bucket_length, r.bucket());
    // The proxy is fetched before the read, and the finished grid is looked up through it
    // afterwards.
    job.requests[at].proxy = dataspec->get_proxy(job.requests[at]);
    ASSERT_TRUE(job.requests[at].proxy);
    made.emplace_back(dataspec, job.requests[at]);
  }
  // Enough other objects (without statistics) that the pass is split over threads: the monitor's
  // share still reads every one of its records.
  for (uint32_t k = 1; k <= 100; ++k)
    ASSERT_TRUE(request_metric_grid(ctx, 1u << 16, k, 0x7F, 0, base_time, base_time + 9000, 900, 0, 10, -1));
  // One pass serves every grid requested from the context. The time passed is the "now" the
  // reference was given.
  ASSERT_TRUE(read_report_statistics(ctx, 0xFFFFFFFF));
  for (auto& [dataspec, r] : made) dataspec->complete();

  for (size_t i = 0; i < made.size(); ++i) {
    const metric_grid* g = made[i].second.proxy->find_grid(monitor);
    ASSERT_TRUE(g) << i;
    const json& w = want["requests"][i];
    // Stops here on a different count, since indexing the reference array past its end is
    // undefined.
    ASSERT_EQ(g->buckets, w["buckets"].size()) << i;
    // Cell 0 of a row is the summary of the whole range, so bucket k is in cell k + 1.
    for (uint32_t k = 0; k < g->buckets; ++k)
      expect_cell(g->row(0)[k + 1], w["buckets"][k], std::string(table[i].kind) + " bucket " + std::to_string(k));
    expect_cell(g->row(0)[0], w["summary"], std::string(table[i].kind) + " summary");
  }
}

// Python only computes metric 1; the expected derived values are worked out here from its mean and
// count, the count being taken as seconds. A mean of 0.9 over 900 gives an uptime of 810, a
// downtime of 90 and an unavailability of 0.1.
TEST_F(ReportGrids, DerivedKindsFollowTheirSourcesCellByCell) {
  json doc = {{"ctime", base_time - 1000}, {"first", base_time - 587}, {"count", 120}, {"step", 60}};
  // 5400 seconds in buckets of 900 make the 6 buckets requested below.
  doc["requests"] = {{{"metric", 1}, {"start", base_time}, {"end", base_time + 5400}, {"bucket", 900},
                      {"accept", base_time}, {"now", 0xFFFFFFFFu}}};
  const json want = write(doc);
  report_data_context ctx;
  report_job job;
  parse_report_spec(job, 0, template_tree("<template><datasources><ds><monitors><m>" + std::to_string(monitor) +
                                      "</m></monitors></ds></datasources></template>")
                               .get(),
                    &ctx, nullptr, base_time);
  report_timespan ts{"t", base_time, base_time + 5400, -1, -1};
  struct derived {
    const char* kind;
    double (*value)(double mean, double seconds);
  };
  const derived table[] = {
      {"uptime", [](double m, double c) { return m * c; }},
      {"downtime", [](double m, double c) { return (1 - m) * c; }},
      {"unavail", [](double m, double) { return 1 - m; }},
  };
  std::vector<data_request> requests;
  for (const derived& d : table) {
    report_dataspec* dataspec = find_or_add_dataspec(job, d.kind, 0);
    // A derived kind is computed from another dataspec. It is bound before the proxy is fetched,
    // so that the source is known when the request goes in.
    report_dataspec_bind_bases(job, *dataspec);
    ASSERT_TRUE(dataspec->base1);
    const int at = add_data_request(job, job.default_source, dataspec, &ts, 6);
    job.requests[at].proxy = dataspec->get_proxy(job.requests[at]);
    ASSERT_TRUE(job.requests[at].proxy);
    requests.push_back(job.requests[at]);
  }
  ASSERT_TRUE(read_report_statistics(ctx, 0xFFFFFFFF));
  for (size_t i = 0; i < requests.size(); ++i) {
    // Runs after the read and before the cells are looked at.
    requests[i].dataspec->complete();
    const metric_grid* g = requests[i].proxy->find_grid(monitor);
    ASSERT_TRUE(g);
    const json& w = want["requests"][0];
    // Goes to buckets inclusive, because the row has one cell more than there are buckets: k = 0
    // is compared with the summary, k with bucket k - 1.
    for (uint32_t k = 0; k <= g->buckets; ++k) {
      const json& cell = k == 0 ? w["summary"] : w["buckets"][k - 1];
      const double c = cell[1].get<double>(), m = cell[0].get<double>();
      // The derived cell keeps the count of its source unchanged; only the value is converted.
      EXPECT_EQ(g->row(0)[k].count, cell[1].get<uint32_t>()) << table[i].kind << " " << k;
      EXPECT_NEAR(g->row(0)[k].value, table[i].value(m, c), 1e-6) << table[i].kind << " " << k;
      EXPECT_EQ(g->row(0)[k].metric, 0u);
    }
  }
}

// In Berlin March 31 has 23 hours and October 27 has 25, so days cut every 86400 seconds would
// drift off the local midnights after the change.
TEST_F(ReportGrids, CalendarDaysFollowTheLocalMidnightsOfPythonsZoneinfo) {
  const int zone = zone_of("Europe/Berlin");
  ASSERT_GE(zone, 0);
  struct span {
    uint32_t start, end;
  };
  // Both changes of 2024 (March 31, October 27), starting and ending inside local days.
  const span table[] = {{1711530000, 1712152800}, {1729760400, 1730412000}, {1711494000, 1711922400}};
  for (const span& s : table) {
    // Clears the sources of the span before, so that write() sets them up anew.
    SetUp();
    // The tests begin 3000 seconds before the span and run past its end. For the first span that
    // is 622800 / 600 + 10 = 1048 tests, the last 2400 seconds after the end.
    json doc = {{"ctime", s.start - 7200}, {"first", s.start - 3000}, {"count", (s.end - s.start) / 600 + 10},
                {"step", 600}, {"daily", {{"zone", "Europe/Berlin"}, {"start", s.start}, {"end", s.end},
                                          {"now", 0xFFFFFFFFu}}}};
    const json want = write(doc);
    ASSERT_TRUE(want.contains("daily"));
    const json& d = want["daily"];
    // Days merge the hours handed to them: a second pass over the context must not count them twice.
    for (int passes = 1; passes <= 2; ++passes) {
      SCOPED_TRACE(std::to_string(passes) + " passes");
      report_data_context ctx;
      report_job job;
      parse_report_spec(job, 0, template_tree("<template><datasources><ds><monitors><m>" + std::to_string(monitor) +
                                          "</m></monitors></ds></datasources></template>")
                                   .get(),
                        &ctx, nullptr, s.start);
      report_dataspec* dataspec = find_or_add_dataspec(job, "avail", 3);
      // No bucket count is passed here: the request picks its own bucket length from the range,
      // and days are expected.
      const int at = add_data_request_auto(job, job.default_source, dataspec, s.start, s.end, zone);
      ASSERT_GE(at, 0);
      // A reference into the job's requests; it stays good because no request is added after it.
      data_request& r = job.requests[at];
      // The nominal length stays 86400 even for a grid that holds a day of 23 or 25 hours.
      EXPECT_EQ(r.bucket_length, 86400u);
      EXPECT_EQ(r.start, d["start"].get<uint32_t>()) << s.start;
      ASSERT_EQ(r.bucket_count, d["count"].get<uint32_t>()) << s.start;
      r.proxy = dataspec->get_proxy(r);
      for (int pass = 0; pass < passes; ++pass) ASSERT_TRUE(read_report_statistics(ctx, 0xFFFFFFFF));
      dataspec->complete();
      const metric_grid* g = r.proxy->find_grid(monitor);
      ASSERT_TRUE(g);
      tz_calendar cal;
      ASSERT_TRUE(tz_select(cal, zone));
      for (uint32_t k = 0; k < g->buckets; ++k) {
        // The base library's midnights are Python's.
        uint32_t midnight = 0;
        // Asks with the last second of day k, one before the next midnight. For March 31 that is
        // 1711922400 - 1, and the answer must be 1711839600, only 82800 seconds before that next
        // midnight.
        ASSERT_TRUE(tz_day_start(cal, midnight, d["midnights"][k + 1].get<uint32_t>() - 1));
        EXPECT_EQ(midnight, d["midnights"][k].get<uint32_t>()) << k;
        expect_cell(g->row(0)[k + 1], d["days"][k], "day " + std::to_string(k));
      }
    }
  }
}

TEST_F(ReportGrids, FailureEventsEndAtTheNextResultOrTheirWindowEnd) {
  json doc = {{"ctime", base_time - 1000}, {"first", base_time - 587}, {"count", 100}, {"step", 60}};
  const json want = write(doc);
  report_data_context ctx;
  const uint32_t from = base_time, to = base_time + 4800;
  // Events are requested before the read that fills the queue. Asking again for the same monitor
  // and window must give the same queue, not a second one.
  MemQ* events = request_events(ctx, monitor, from, to);
  ASSERT_TRUE(events);
  EXPECT_EQ(request_events(ctx, monitor, from, to), events);
  ASSERT_TRUE(read_report_statistics(ctx, 0xFFFFFFFF));
  std::vector<json> expected;
  // Python lists the failures of the whole file; the window takes those that start at or after its
  // start and before its end.
  for (const json& e : want["events"])
    if (e["start"].get<uint32_t>() >= from && e["start"].get<uint32_t>() < to) expected.push_back(e);
  // The queue counts bytes, not events, and each event is a record of fixed size.
  ASSERT_EQ(events->count(), expected.size() * report_event_size);
  // Results come 13 seconds past a minute, so an event ending at such a second was closed by the
  // next result, and one ending at any other second by its window.
  int closed_by_next = 0, closed_by_window = 0;
  for (const json& e : expected) {
    uint8_t rec[report_event_size];
    // Each read takes the next record off the queue, so the events must come in the order of
    // Python's list.
    ASSERT_EQ(events->read(rec, sizeof rec), sizeof rec);
    uint32_t start, end, code, os, last;
    std::memcpy(&start, rec, 4);
    std::memcpy(&end, rec + 4, 4);
    std::memcpy(&code, rec + 12, 4);
    std::memcpy(&os, rec + 16, 4);
    std::memcpy(&last, rec + 20, 4);
    EXPECT_EQ(start, e["start"].get<uint32_t>());
    EXPECT_EQ(end, e["end"].get<uint32_t>()) << start;
    EXPECT_EQ(code, e["code"].get<uint32_t>());
    EXPECT_EQ(rec[9], 1);
    EXPECT_EQ(os, 10060u);
    // Each failed result makes an event of its own, so the last time equals the start.
    EXPECT_EQ(last, start);
    (end % 60 == (base_time - 587) % 60 ? closed_by_next : closed_by_window)++;
  }
  // The data hold both kinds of ending.
  EXPECT_GT(closed_by_next, 0);
  EXPECT_GT(closed_by_window, 0);
}

TEST_F(ReportGrids, ACancelSetWhileTheStoreIsReadEndsThePassWithFailure) {
  json doc = {{"ctime", base_time - 1000}, {"first", base_time}, {"count", 30}, {"step", 60}};
  write(doc);
  report_data_context ctx;
  ASSERT_TRUE(request_metric_grid(ctx, 0x10001, static_cast<uint32_t>(monitor), static_cast<uint32_t>(monitor >> 32),
                                  0, base_time, base_time + 1800, 60, 0, 0, -1));
  // The flag is up before the call, so the pass meets it without a second thread or any timing.
  render_cancel_requested() = true;
  EXPECT_FALSE(read_report_statistics(ctx, 0xFFFFFFFF));
  render_cancel_requested() = false;
  // The same context can be read again once the flag is down; the broken-off pass does not spoil
  // it.
  EXPECT_TRUE(read_report_statistics(ctx, 0xFFFFFFFF));
}

TEST_F(ReportGrids, TestsContinueFromOneFileIntoTheNextUnderAnotherSlot) {
  // Test 85 is at base_time + 4513, just after the second file's creation time. The bucket from
  // 4200 to 4800 therefore needs tests of both files, and the monitor has slot 7 in the first and
  // slot 2 in the second.
  json doc = {{"ctime", base_time - 1000}, {"first", base_time - 587}, {"count", 170}, {"step", 60},
              {"split", {{"at", 85}, {"path", tmp.path + "/dbtmp/" + std::to_string(base_time + 4500) + ".tlog"},
                         {"ctime", base_time + 4500}, {"slot", 2}}}};
  const uint32_t metrics[] = {1, 2, 12};
  for (uint32_t m : metrics)
    doc["requests"].push_back({{"metric", m}, {"start", base_time}, {"end", base_time + 9000}, {"bucket", 600},
                               {"accept", base_time}, {"now", 0xFFFFFFFFu}});
  const json want = write(doc);
  ASSERT_TRUE(want.contains("requests"));
  report_data_context ctx;
  // In the order of metrics, since index i pairs them. The upper 16 bits are the metric number:
  // 0xc0007 >> 16 is 12.
  const uint32_t ids[] = {0x10001, 0x20003, 0xc0007};
  std::vector<metric_grid*> grids;
  for (uint32_t id : ids)
    grids.push_back(request_metric_grid(ctx, id, static_cast<uint32_t>(monitor), static_cast<uint32_t>(monitor >> 32),
                                        0, base_time, base_time + 9000, 600, 0, 0, -1));
  ASSERT_TRUE(read_report_statistics(ctx, 0xFFFFFFFF));
  for (size_t i = 0; i < grids.size(); ++i) {
    ASSERT_TRUE(grids[i]);
    const json& w = want["requests"][i];
    ASSERT_EQ(grids[i]->buckets, w["buckets"].size());
    for (uint32_t k = 0; k < grids[i]->buckets; ++k)
      expect_cell(grids[i]->row(0)[k + 1], w["buckets"][k], "metric " + std::to_string(metrics[i]) + " bucket " +
                                                                std::to_string(k));
  }
}

// A damaged block of a statistics file costs the reports that block's records only: the read goes
// on at the checkpoint after it, every bucket away from the block is the undamaged file's, and the
// log names the bytes left out once per file.
TEST_F(ReportGrids, ADamagedBlockLosesOnlyItsOwnRecordsAndIsSaidOncePerFile) {
  struct damage_case {
    const char* what;
    int block;       // the data block damaged, from the first; -1 the last
    size_t at;       // the byte of it changed
    uint8_t flip;    // xor into it
  };
  // The offsets count from the block's start: its type is at byte 0 and its length at byte 4. The
  // flip is never 0, so the byte always changes while the file keeps its size.
  const damage_case cases[] = {
      {"a byte of the last block's deflated records", -1, 30, 0x5A},
      {"a byte of a middle block's deflated records", 2, 30, 0x5A},
      {"a middle block's length cut to nothing", 1, 4, 0xFF},
      {"the first block's type byte turned to one never defined", 0, 0, 0xF0},
  };
  uint32_t ctime = base_time - 1000;
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Leaves only this case's file in the folder, so no records of an earlier case can fill the
    // gap.
    std::filesystem::remove_all(tmp.path + "/dbtmp");
    std::filesystem::create_directories(tmp.path + "/dbtmp");
    rptstore::data_sources_clear();
    // Counting ctime down gives each case a new file name. The damage is logged once per file, so
    // a repeated path could leave a later case without its line.
    json doc = {{"ctime", --ctime}, {"first", base_time}, {"count", 400}, {"step", 60}};
    doc["requests"] = {{{"metric", 1}, {"start", base_time}, {"end", base_time + 24000}, {"bucket", 600},
                        {"accept", base_time}, {"now", 0xFFFFFFFFu}}};
    const json want = write(doc);
    ASSERT_TRUE(want.contains("requests"));
    const std::string path = tmp.path + "/dbtmp/" + std::to_string(ctime) + ".tlog";

    // The blocks of the whole file with the times of their samples, as the reader finds them.
    struct block_span {
      uint64_t at, end;
      // Start values that any sample replaces through min and max.
      uint32_t first = 0xFFFFFFFF, last = 0;
    };
    std::vector<block_span> blocks;
    {
      rptstore::stats_txlog_reader r;
      ASSERT_TRUE(r.open(path));
      const std::string bytes = file_bytes(path);
      // Blocks are laid out in units of 8 bytes from byte 56. A block of type 6 gives its length
      // in units at offset 4; any other entry counts as 2 units, 16 bytes. The walk relies on
      // these lengths, so it runs before the damage is done.
      for (uint64_t at = 56; at + 8 <= bytes.size();) {
        uint32_t units = 2;
        if (bytes[at] == 6) std::memcpy(&units, bytes.data() + at + 4, 4);
        if (bytes[at] == 6) blocks.push_back({at, at + units * 8u});
        at += uint64_t{units} * 8;
      }
      for (block_span& b : blocks) {
        bool more;
        // Position and length are in 8-byte units, hence the divisions. Only records of type 2 are
        // let through, and their time is at byte 4.
        ASSERT_TRUE(r.read_range(b.at / 8, (b.end - b.at) / 8, [](uint8_t t, auto&) { return t == 2; },
                                 [&](uint8_t, const uint8_t* rec, auto&) {
                                   b.first = std::min(b.first, stats_get32(rec + 4));
                                   b.last = std::max(b.last, stats_get32(rec + 4));
                                   return true;
                                 },
                                 more));
      }
    }
    // With fewer than four blocks, block 2 could be the last one and would not test a read that
    // goes on afterwards.
    ASSERT_GE(blocks.size(), 4u);
    const block_span& hit = blocks[c.block < 0 ? blocks.size() - 1 : size_t(c.block)];
    {
      std::string bytes = file_bytes(path);
      bytes[hit.at + c.at] = static_cast<char>(bytes[hit.at + c.at] ^ c.flip);
      // The stream is a temporary, so the file is written out and closed at the end of this
      // statement, before the reads below.
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    testing::internal::CaptureStdout();
    metric_grid* grid = nullptr;
    // Both runs read the same damaged file, each through a fresh context, to show that the second
    // one does not log it again.
    for (int run = 0; run < 2; ++run) {
      report_data_context ctx;
      grid = request_metric_grid(ctx, 0x10001, static_cast<uint32_t>(monitor), static_cast<uint32_t>(monitor >> 32), 0,
                                 base_time, base_time + 24000, 600, 0, 0, -1);
      ASSERT_TRUE(grid);
      // Damage is not a failure of the pass: the read still reports success.
      EXPECT_TRUE(read_report_statistics(ctx, 0xFFFFFFFF));
      // Every bucket clear of the damaged block's tests (and of the test held into it) is whole.
      const json& w = want["requests"][0];
      ASSERT_EQ(grid->buckets, w["buckets"].size());
      uint32_t whole_after = 0;
      for (uint32_t k = 0; k < grid->buckets; ++k) {
        const uint32_t from = base_time + k * 600, to = from + 600;
        // Leaves out buckets within 60 seconds, one test step, of the block. With samples from
        // 6000 to 11940 after base_time, the bucket from 5400 to 6000 is skipped and the one from
        // 4800 compared; after the block, the one from 12000 is skipped and the one from 12600
        // compared.
        if (to + 60 > hit.first && from <= hit.last + 60) continue;
        expect_cell(grid->row(0)[k + 1], w["buckets"][k], "bucket " + std::to_string(k));
        // Counts compared buckets behind the block that do hold tests; without them, a read that
        // stopped at the damage could go unnoticed.
        if (from > hit.last && w["buckets"][k][1].get<uint32_t>() > 0) ++whole_after;
      }
      // Behind the last block there are no tests left to count.
      if (&hit != &blocks.back()) {
        EXPECT_GT(whole_after, 0u);
      }
    }
    const std::string said = testing::internal::GetCapturedStdout();
    // Once on standard output ("[<time>] ...") and once in the log, for both reads; the bytes are
    // the block's (its checkpoint follows it).
    const std::string line = "damaged statistics file: " + path + "; reports leave out its records in bytes " +
                             std::to_string(hit.at) + " to " + std::to_string(hit.end - 1) +
                             " and read those after them";
    int printed = 0, logged = 0;
    std::istringstream lines(said);
    for (std::string l; std::getline(lines, l);) {
      // Matches the message at the end of the line. The length is tested first, as the subtraction
      // would wrap on a shorter line.
      if (l.size() < line.size() || l.compare(l.size() - line.size(), line.size(), line) != 0) continue;
      const std::string head = l.substr(0, l.size() - line.size());
      // Tested before the plain form, because a head ending in "[error] " also ends in "] " and
      // could pass for the printed one.
      if (head.find("[error] ") != std::string::npos) ++logged;
      else if (head.size() > 3 && head.front() == '[' && head.compare(head.size() - 2, 2, "] ") == 0) ++printed;
    }
    // One of each in total over the two runs, not one for each run.
    EXPECT_EQ(printed, 1) << said;
    EXPECT_EQ(logged, 1) << said;
  }
}
