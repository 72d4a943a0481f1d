#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/parallel_for.h"
#include "harness/temp_folder.h"
#include "reporting/store/store_writer.h"
#include "reporting/store/stats_txlog_reader.h"
#include "platform/paths.h"
#include "service/stats_log.h"
#include "store_support.h"
#include "tests/service/tlog_reader.h"

using namespace store_test;
using nlohmann::json;

namespace {

struct sample_view {
  int64_t id;
  uint32_t start, span, metric2;
  bool pass;
  bool operator==(const sample_view&) const = default;
};

// The samples a reader hands on, with monitor ids from its slot table.
std::vector<sample_view> reader_samples(const std::string& path, bool& ok, bool& more) {
  std::vector<sample_view> out;
  rptstore::stats_txlog_reader r;
  ok = more = false;
  if (!r.open(path)) return out;
  auto want = [](uint8_t t, rptstore::stats_txlog_reader&) { return t == 2; };
  auto handle = [&](uint8_t, const uint8_t* p, rptstore::stats_txlog_reader& rd) {
    out.push_back({rd.monitor_of_slot(stats_get16(p + 2)), stats_get32(p + 4),
                   uint32_t(p[12] | p[13] << 8 | p[14] << 16), stats_get32(p + 8), p[15] != 0});
    return true;
  };
  ok = r.read_all(want, handle, nullptr, more, nullptr);
  return out;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(StoreReader, ReadsTheServiceWritersFilesRecordForRecord) {
  kx_test::temp_folder tmp;
  auto log = stats_txlog::create(tmp.path, 5000, 77, 1);
  ASSERT_TRUE(log);
  for (uint32_t i = 0; i < 300; ++i) {
    monitor_run_record run = service_run(1000 + i % 7, 5000 + i * 10, 10, i % 3 != 0, 20 + i, i * 1.5);
    if (i >= 7) run.results.set(58, 5000 + (i - 7) * 10);
    run.results.set(13, i * 2.0);  // a traffic interval
    ASSERT_TRUE(log->append(1, i % 3 ? 1 : 2, run));
    if (i % 100 == 99) {
      ASSERT_TRUE(log->flush());
    }
  }
  const std::string path = log->path();
  ASSERT_TRUE(log->close(1, stats_reason_roll, 9000));

  const tlog_reader::tlog_file reference = tlog_reader::read_tlog(path);
  ASSERT_EQ(reference.error, "");
  std::vector<sample_view> expected;
  for (const auto& t : reference.tests) expected.push_back({t.id, t.start, t.span, t.metric2, t.pass});
  bool ok, more;
  EXPECT_EQ(reader_samples(path, ok, more), expected);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(more);

  // Every record type arrives, in the order written: rates before their test, results and values after.
  seen s = read_everything(path);
  EXPECT_TRUE(s.ok);
  size_t tests = 0, values = 0, results = 0, rates = 0, syncs = 0;
  for (const auto& [type, h] : s.records) {
    tests += type == 2;
    values += type == 3;
    results += type == 4;
    rates += type == 14;
    syncs += type == 8;
  }
  EXPECT_EQ(tests, 300u);
  EXPECT_EQ(results, 300u);
  EXPECT_EQ(values, 300u);
  EXPECT_EQ(rates, 293u);
  EXPECT_EQ(syncs, 3u);
  EXPECT_EQ(s.records.back().first, 9);
}

TEST(StoreReader, ReadsAPythonWritersFileRecordForRecord) {
  kx_test::temp_folder tmp;
  const std::string path = tmp.path + "/1.tlog";
  std::vector<std::string> block1 = {rate_rec(0, 90, 100, 0x0017000B, 12.5), sample_rec(0, 100, 30, 15),
                                     result_rec(4, true, 10060), value_rec(18, 2.5, 10),
                                     sample_rec(1, 110, 5, 0xFFFFFFFF, false)};
  std::vector<std::string> block2 = {sample_rec(0, 130, 30, 16), value_rec(3, 99.0, 7, 4)};
  json doc = {{"path", path}, {"ctime", 100}, {"id", 42}, {"w32", 1}, {"w36", 2},
              {"entries", json::array({{{"t", "raw"}, {"hex", index_rec(0, 501)}},
                                       {{"t", "raw"}, {"hex", index_rec(1, 502)}},
                                       {{"t", "block"}, {"hex", block1}, {"first", 90}, {"last", 130}},
                                       {{"t", "sync"}},
                                       {{"t", "block"}, {"hex", block2}, {"first", 130}, {"last", 160}},
                                       {{"t", "sync"}},
                                       {{"t", "end"}, {"reason", 1}, {"time", 200}}})}};
  ASSERT_TRUE(python_write(doc));
  seen s = read_everything(path);
  EXPECT_TRUE(s.ok);
  EXPECT_FALSE(s.more);
  std::vector<std::string> got;
  for (const auto& [type, h] : s.records)
    if (type != 8 && type != 9) got.push_back(h);
  std::vector<std::string> expected = {index_rec(0, 501), index_rec(1, 502)};
  expected.insert(expected.end(), block1.begin(), block1.end());
  expected.insert(expected.end(), block2.begin(), block2.end());
  EXPECT_EQ(got, expected);
}

TEST(StoreReader, AFileStillBeingWrittenReadsToItsLastWholeRecord) {
  kx_test::temp_folder tmp;
  auto log = stats_txlog::create(tmp.path, 5000, 77, 1);
  ASSERT_TRUE(log);
  uint64_t first_part = 0;
  for (uint32_t i = 0; i < 20; ++i) {
    ASSERT_TRUE(log->append(1, 1, service_run(9, 5000 + i, 1, true, 1, 1)));
    if (i == 9 || i == 19) {
      ASSERT_TRUE(log->flush());
    }
    if (i == 9) first_part = log->bytes_written();
  }
  const std::string path = platform::native_path(log->path());
  const std::string whole = file_bytes(path);
  const size_t size = whole.size();  // header, index, block, sync, block, sync (still open)
  bool ok, more;
  const size_t full = reader_samples(path, ok, more).size();
  EXPECT_EQ(full, 20u);
  EXPECT_TRUE(ok);
  // Cut inside the last sync record, inside the second block, and inside its head.
  const tlog_reader::tlog_file ref = tlog_reader::read_tlog(path);
  ASSERT_EQ(ref.error, "");
  const struct {
    size_t keep;
    size_t samples;
  } cuts[] = {{size - 5, 20}, {size - 16 - 9, 10}, {static_cast<size_t>(first_part) + 5, 10}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.keep);
    std::filesystem::resize_file(path, c.keep);
    const auto got = reader_samples(path, ok, more);
    EXPECT_EQ(got.size(), c.samples);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(more);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole;
  }
  log.reset();
}

TEST(StoreReader, SmallAndForeignFiles) {
  kx_test::temp_folder tmp;
  const std::string path = tmp.path + "/h.tlog";
  ASSERT_TRUE(python_write({{"path", path}, {"ctime", 1}, {"entries", json::array()}}));
  ASSERT_EQ(std::filesystem::file_size(path), 56u);
  {
    rptstore::stats_txlog_reader r;
    ASSERT_TRUE(r.open(path));
    bool more = true;
    int handed = 0;
    EXPECT_TRUE(r.read_all([](uint8_t, rptstore::stats_txlog_reader&) { return true; },
                           [&](uint8_t, const uint8_t*, rptstore::stats_txlog_reader&) { return ++handed, true; },
                           nullptr, more, nullptr));
    EXPECT_EQ(handed, 0);
    EXPECT_FALSE(r.open(path));  // one file per reader
  }
  const std::string whole = file_bytes(path);
  std::string eighth = whole;
  eighth[7] ^= 1;
  for (const std::string& bad : {whole.substr(0, 55), eighth}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bad;
    rptstore::stats_txlog_reader r;
    EXPECT_FALSE(r.open(path));
  }
}

// Files the Python writer makes, and whether they read: damage stops the parse.
TEST(StoreReader, DamageStopsTheParse) {
  kx_test::temp_folder tmp;
  const struct {
    const char* what;
    json entries;
    bool ok;
    size_t samples;
  } cases[] = {
      {"a block whose CRC does not match",
       json::array({{{"t", "raw"}, {"hex", index_rec(0, 5)}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 10, 1)}}, {"last", 11}, {"bad_crc", true}}}),
       false, 0},
      {"garbage instead of deflate",
       json::array({{{"t", "raw"}, {"hex", index_rec(0, 5)}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 10, 1)}}, {"last", 11}, {"garbage", true}}}),
       false, 0},
      // A block's deflate stream has to end exactly where the block says, whatever bytes follow.
      {"bytes after a block's stream",
       json::array({{{"t", "raw"}, {"hex", index_rec(0, 5)}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 10, 1)}}, {"last", 11}, {"after_stream", 4}}}),
       false, 0},
      {"a block's stream running on into its padding",
       json::array({{{"t", "raw"}, {"hex", index_rec(0, 5)}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 10, 1)}}, {"last", 11}, {"stream_into_pad", 3}},
                    {{"t", "raw"}, {"hex", sample_rec(0, 12, 1)}}}),
       false, 0},
      {"a slot index for monitor 0", json::array({{{"t", "raw"}, {"hex", index_rec(0, 0)}}}), false, 0},
      {"an unknown record type",
       json::array({{{"t", "raw"}, {"hex", index_rec(0, 5)}}, {{"t", "raw"}, {"hex", sample_rec(0, 1, 1)}},
                    {{"t", "raw"}, {"hex", bytes(8).u8(0, 30).h()}}}),
       false, 1},
      {"a type definition for code 9",
       json::array({{{"t", "raw"}, {"hex", typedef_rec(9, false, 2)}}}), false, 0},
      {"a second definition of code 20 is ignored",
       json::array({{{"t", "raw"}, {"hex", index_rec(0, 5)}}, {{"t", "raw"}, {"hex", typedef_rec(20, false, 2)}},
                    {{"t", "raw"}, {"hex", typedef_rec(20, false, 3)}},
                    {{"t", "raw"}, {"hex", bytes(16).u8(0, 20).h()}}, {{"t", "raw"}, {"hex", sample_rec(0, 1, 1)}}}),
       true, 1},
      {"a variable-length user type",
       json::array({{{"t", "raw"}, {"hex", index_rec(0, 5)}}, {{"t", "raw"}, {"hex", typedef_rec(40, true, 0)}},
                    {{"t", "raw"}, {"hex", bytes(24).u8(0, 40).u32(4, 2).h()}},
                    {{"t", "raw"}, {"hex", sample_rec(0, 1, 1)}}}),
       true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tmp.path + "/d.tlog";
    ASSERT_TRUE(python_write({{"path", path}, {"ctime", 1}, {"entries", c.entries}}));
    bool ok, more;
    EXPECT_EQ(reader_samples(path, ok, more).size(), c.samples);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST(StoreReader, BlocksOutsideTheWindowAreSkipped) {
  kx_test::temp_folder tmp;
  const std::string path = tmp.path + "/w.tlog";
  json entries = json::array({{{"t", "raw"}, {"hex", index_rec(0, 5)}},
                              // Skipped without inflating: its data would not inflate.
                              {{"t", "block"}, {"hex", {sample_rec(0, 100, 1)}}, {"first", 100}, {"last", 200},
                               {"garbage", true}},
                              {{"t", "block"}, {"hex", {sample_rec(0, 1500, 1)}}, {"first", 1500}, {"last", 1501}}});
  for (uint32_t i = 0; i < 6; ++i)
    entries.push_back({{"t", "block"}, {"hex", {sample_rec(0, 3000 + i, 1)}}, {"first", 3000 + i}, {"last", 3001 + i}});
  ASSERT_TRUE(python_write({{"path", path}, {"ctime", 1}, {"entries", entries}}));
  rptstore::stats_txlog_reader r;
  ASSERT_TRUE(r.open(path));
  r.window_from = 1000;
  r.window_to = 2000;
  std::vector<uint32_t> times;
  auto want = [](uint8_t t, rptstore::stats_txlog_reader&) { return t == 2; };
  auto handle = [&](uint8_t, const uint8_t* p, rptstore::stats_txlog_reader&) {
    times.push_back(stats_get32(p + 4));
    return true;
  };
  bool more;
  EXPECT_TRUE(r.read_all(want, handle, nullptr, more, nullptr));
  EXPECT_EQ(times, (std::vector<uint32_t>{1500, 3000, 3001, 3002, 3003}));
  // The allowance is spent once per reader.
  times.clear();
  EXPECT_TRUE(r.read_all(want, handle, nullptr, more, nullptr));
  EXPECT_EQ(times, (std::vector<uint32_t>{1500}));
}

namespace {

struct fixed_records {
  std::vector<std::string> records;  // hex of each fixed-length record handed on, in order
  bool ok = false, more = false;
  std::vector<std::pair<uint64_t, uint64_t>> skipped;  // the byte ranges left out at damage
  bool operator==(const fixed_records&) const = default;
};

fixed_records read_fixed(const std::string& path, uint32_t from, uint32_t to, bool packed, uint64_t window,
                         size_t threads, parallel_team* team = nullptr) {
  fixed_records f;
  rptstore::stats_txlog_reader r;
  if (!r.open(path)) return f;
  r.window_from = from;
  r.window_to = to;
  auto want = [](uint8_t, rptstore::stats_txlog_reader&) { return true; };
  auto keep = [&](const uint8_t* rec) {
    const uint32_t n = rptstore::stats_txlog_reader::fixed_length(rec[0]);
    if (n) f.records.push_back(hex(std::vector<uint8_t>(rec, rec + n)));
  };
  if (!packed) {
    f.ok = r.read_all(want, [&](uint8_t, const uint8_t* rec, rptstore::stats_txlog_reader&) { return keep(rec), true; },
                      nullptr, f.more, nullptr);
    for (const auto& s : r.skipped()) f.skipped.emplace_back(s.from, s.to);
    return f;
  }
  auto apply = [&](const std::vector<rptstore::stats_txlog_reader::record_run>& runs) {
    for (const auto& run : runs)
      for (size_t at = 0; at < run.bytes; at += rptstore::stats_txlog_reader::fixed_length(run.data[at]))
        keep(run.data + at);
  };
  f.ok = r.read_all_packed(want, apply, threads, f.more, window, team);
  for (const auto& s : r.skipped()) f.skipped.emplace_back(s.from, s.to);
  return f;
}

}  // namespace

// The packed read inflates a window's blocks on several threads; whatever the window size it hands
// on what the plain read does: the same records in order, damage stopping both at the same record.
// So does one team of kept threads used for every read, one run after another.
TEST(StoreReader, APackedReadHandsOnWhatThePlainReadDoes) {
  kx_test::temp_folder tmp;
  parallel_team team(3);
  std::vector<std::string> many;
  for (uint32_t i = 0; i < 40; ++i) many.push_back(sample_rec(i % 2, 100 + i, 1, i));
  json blocks = json::array({{{"t", "raw"}, {"hex", index_rec(0, 501)}}, {{"t", "raw"}, {"hex", index_rec(1, 502)}}});
  for (uint32_t b = 0; b < 12; ++b) {
    std::vector<std::string> recs(many.begin() + (b * 3) % 30, many.begin() + (b * 3) % 30 + 3 + b % 5);
    recs.push_back(value_rec(uint16_t(b), b * 0.5));
    blocks.push_back({{"t", "block"}, {"hex", recs}, {"first", 100}, {"last", 200}});
    if (b % 3 == 0) blocks.push_back({{"t", "raw"}, {"hex", sample_rec(1, 150 + b, 2)}});
    blocks.push_back({{"t", "sync"}});
  }
  blocks.push_back({{"t", "end"}, {"reason", 1}, {"time", 300}});
  json damaged = blocks;
  damaged[9] = {{"t", "block"}, {"hex", {sample_rec(0, 10, 1)}}, {"last", 11}, {"bad_crc", true}};
  const std::string user = bytes(16).u8(0, 30).u32(4, 7).h();
  const struct {
    const char* what;
    json entries;
    uint32_t from = 0, to = 0xFFFFFFFF;
  } cases[] = {
      {"blocks, records between them and syncs", blocks},
      {"a block whose CRC does not match, among others", damaged},
      {"garbage instead of deflate",
       json::array({{{"t", "raw"}, {"hex", index_rec(0, 5)}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 10, 1)}}, {"last", 11}, {"garbage", true}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 12, 1)}}, {"last", 13}}})},
      {"a block's stream running on into its padding, among others",
       json::array({{{"t", "raw"}, {"hex", index_rec(0, 5)}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 8, 1)}}, {"last", 9}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 10, 1)}}, {"last", 11}, {"stream_into_pad", 5}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 12, 1)}}, {"last", 13}}})},
      {"a type defined inside a block and used in the next ones",
       json::array({{{"t", "block"}, {"hex", {index_rec(0, 5), typedef_rec(30, false, 2), user}}, {"last", 11}},
                    {{"t", "block"}, {"hex", {user, sample_rec(0, 12, 1)}}, {"last", 13}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 14, 1), user}}, {"last", 15}}})},
      {"a block using a type defined only after it",
       json::array({{{"t", "block"}, {"hex", {index_rec(0, 5), sample_rec(0, 9, 1)}}, {"last", 11}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 10, 1), user}}, {"last", 11}},
                    {{"t", "raw"}, {"hex", typedef_rec(30, false, 2)}},
                    {{"t", "block"}, {"hex", {user, sample_rec(0, 12, 1)}}, {"last", 13}}})},
      {"a type defined at the top and used in the blocks after it",
       json::array({{{"t", "raw"}, {"hex", index_rec(0, 5)}}, {{"t", "raw"}, {"hex", typedef_rec(30, false, 2)}},
                    {{"t", "block"}, {"hex", {user, sample_rec(0, 12, 1)}}, {"last", 13}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 14, 1), user}}, {"last", 15}}})},
      {"a variable-length user type at the top",
       json::array({{{"t", "raw"}, {"hex", index_rec(0, 5)}}, {{"t", "raw"}, {"hex", typedef_rec(40, true, 0)}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 1, 1)}}, {"last", 2}},
                    {{"t", "raw"}, {"hex", bytes(24).u8(0, 40).u32(4, 2).h()}},
                    {{"t", "raw"}, {"hex", sample_rec(0, 3, 1)}}})},
      {"blocks outside the time window",
       json::array({{{"t", "raw"}, {"hex", index_rec(0, 5)}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 100, 1)}}, {"first", 100}, {"last", 200},
                     {"garbage", true}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 1500, 1)}}, {"first", 1500}, {"last", 1501}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 3000, 1)}}, {"first", 3000}, {"last", 3001}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 3001, 1)}}, {"first", 3001}, {"last", 3002}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 3002, 1)}}, {"first", 3002}, {"last", 3003}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 3003, 1)}}, {"first", 3003}, {"last", 3004}},
                    {{"t", "block"}, {"hex", {sample_rec(0, 3004, 1)}}, {"first", 3004}, {"last", 3005}}}),
       1000, 2000},
  };
  const std::string path = tmp.path + "/p.tlog";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(python_write({{"path", path}, {"ctime", 1}, {"entries", c.entries}}));
    const std::string whole = file_bytes(path);
    // The whole file, then cut inside its last records (a file still being written).
    for (size_t cut : {size_t{0}, size_t{5}, size_t{20}}) {
      if (cut >= whole.size() - 56) continue;
      SCOPED_TRACE(cut);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() - cut);
      const fixed_records plain = read_fixed(path, c.from, c.to, false, 0, 1);
      EXPECT_FALSE(plain.records.empty());
      for (uint64_t window : {uint64_t{0}, uint64_t{24}, uint64_t{100}, uint64_t{333}})
        for (size_t threads : {size_t{1}, size_t{3}}) {
          SCOPED_TRACE(testing::Message() << "window " << window << ", threads " << threads);
          EXPECT_EQ(read_fixed(path, c.from, c.to, true, window, threads), plain);
          EXPECT_EQ(read_fixed(path, c.from, c.to, true, window, threads, &team), plain);
        }
    }
  }
}

TEST(StoreWriter, AnEmptyCloseWritesOnlyTheCloseMarkAndSlotsEndAt65533) {
  kx_test::temp_folder tmp;
  const std::string path = tmp.path + "/sub/e.plog";
  rptstore::stats_txlog w;
  ASSERT_TRUE(w.create(1, 2, 3, 4, path, 777));
  EXPECT_FALSE(rptstore::stats_txlog().create(1, 2, 3, 4, path, 777));  // the path exists
  uint16_t slot = 0;
  for (uint32_t i = 0; i < 65533; ++i) ASSERT_TRUE(w.blocks().slot_of(1000 + i, slot));
  EXPECT_EQ(slot, 65532);
  EXPECT_FALSE(w.blocks().slot_of(999, slot));
  EXPECT_FALSE(w.append_interval(999, 1, 2, 3, 4));
  EXPECT_TRUE(w.close(1, 888));
  const std::string b = file_bytes(path);
  ASSERT_EQ(b.size(), 72u);
  EXPECT_EQ(b[9], 2);
  EXPECT_EQ(b[56], 9);
  EXPECT_EQ(stats_get32(reinterpret_cast<const uint8_t*>(b.data()) + 24), 1u);
  EXPECT_EQ(stats_get32(reinterpret_cast<const uint8_t*>(b.data()) + 36), 4u);
  const uint32_t first = rptstore::next_file_sequence();
  EXPECT_EQ(rptstore::next_file_sequence(), first + 1);
}

namespace {

// The records of each monitor, as a reader keeping per-monitor state walks them: slots from the
// index records, samples and interval values by their slot, values and results with the sample
// before them; the index records and those of every other type in `shared`.
using by_monitor = std::map<int64_t, std::vector<std::string>>;
struct monitor_walk {
  std::map<uint16_t, int64_t> slots;
  int64_t current = 0;
  by_monitor got;
  std::vector<std::string> shared;
  bool garbled = false;  // a run held bytes that are no whole record
  // The run's records one after the other; stops at bytes that are none.
  void run(const uint8_t* data, size_t bytes) {
    for (size_t at = 0; at < bytes;) {
      const uint32_t n = rptstore::stats_txlog_reader::fixed_length(data[at]);
      if (n == 0 || n > bytes - at) {
        garbled = true;
        return;
      }
      record(data + at);
      at += n;
    }
  }
  void record(const uint8_t* rec) {
    const uint32_t n = rptstore::stats_txlog_reader::fixed_length(rec[0]);
    const auto of_slot = [&] {
      auto it = slots.find(stats_get16(rec + 2));
      return it == slots.end() ? int64_t{0} : it->second;
    };
    int64_t id = 0;
    switch (rec[0]) {
      case 5:
        slots[stats_get16(rec + 2)] = static_cast<int64_t>(stats_get64(rec + 8));
        shared.push_back(hex(std::vector<uint8_t>(rec, rec + n)));
        return;
      case 2: id = current = of_slot(); break;
      case 3: case 4: id = current; break;
      case 14: case 15: id = of_slot(); break;
      default: shared.push_back(hex(std::vector<uint8_t>(rec, rec + n))); return;
    }
    if (id) got[id].push_back(hex(std::vector<uint8_t>(rec, rec + n)));
  }
};

// The little-endian word at byte `at` of a record in hex.
uint32_t hex_u32(const std::string& h, size_t at) {
  uint32_t v = 0;
  for (size_t i = 4; i-- > 0;) v = v << 8 | uint32_t(std::stoul(h.substr(2 * (at + i), 2), nullptr, 16));
  return v;
}

struct lane_result {
  by_monitor monitors;
  std::vector<std::vector<std::string>> shared;  // per lane (the plain read: one)
  bool ok = false, more = false, foreign = false;  // foreign: a lane met another lane's monitor
  bool garbled = false;  // a lane was given bytes that are no whole record
  uint64_t counted = 0;
};

// Each lane walked on its own; monitor id % lanes is the lane, except `dropped`. `taken`: the
// plan's values_taken.
lane_result read_lanes(const std::string& path, size_t lanes, uint64_t window, parallel_team& team, int64_t dropped,
                       uint32_t from = 0, const std::vector<bool>& taken = {}) {
  lane_result res;
  rptstore::stats_txlog_reader r;
  if (!r.open(path)) return res;
  r.window_from = from;
  std::vector<monitor_walk> walks(lanes);
  rptstore::stats_txlog_reader::lane_plan plan;
  plan.lanes = lanes;
  plan.lane_of = [&](int64_t id) {
    return id == dropped ? rptstore::stats_txlog_reader::no_lane : static_cast<uint32_t>(id % int64_t(lanes));
  };
  plan.apply = [&](size_t lane, const std::vector<rptstore::stats_txlog_reader::record_run>& runs) {
    for (const auto& run : runs) walks[lane].run(run.data, run.bytes);
  };
  plan.counted = [&](uint64_t n) { res.counted += n; };
  plan.values_taken = taken;
  auto want = [](uint8_t t, rptstore::stats_txlog_reader&) { return t != 1 && t != 8; };
  res.ok = r.read_all_lanes(want, plan, team, res.more, window);
  for (size_t l = 0; l < lanes; ++l) {
    res.garbled = res.garbled || walks[l].garbled;
    for (auto& [id, recs] : walks[l].got) {
      if (id == dropped || size_t(id % int64_t(lanes)) != l) res.foreign = true;
      res.monitors[id] = recs;
    }
    res.shared.push_back(walks[l].shared);
  }
  return res;
}

// The plain read walked whole (with a catalogue: each monitor's range), without `dropped`.
lane_result read_plain(const std::string& path, int64_t dropped, uint32_t from = 0) {
  lane_result res;
  rptstore::stats_txlog_reader r;
  if (!r.open(path)) return res;
  r.window_from = from;
  monitor_walk walk;
  auto want = [](uint8_t t, rptstore::stats_txlog_reader&) { return t != 1 && t != 8; };
  auto handle = [&](uint8_t, const uint8_t* rec, rptstore::stats_txlog_reader&) {
    ++res.counted;
    return walk.record(rec), true;
  };
  res.ok = r.read_all(want, handle, nullptr, res.more, nullptr);
  walk.got.erase(dropped);
  res.monitors = walk.got;
  res.shared.push_back(walk.shared);
  return res;
}

// The records without the metric values (type 3) or interval values (type 14) of metric `number`.
by_monitor without_metric(by_monitor m, uint8_t type, uint32_t number) {
  for (auto& [id, recs] : m)
    std::erase_if(recs, [&](const std::string& h) {
      return std::stoul(h.substr(0, 2), nullptr, 16) == type && hex_u32(h, type == 3 ? 4 : 12) >> 16 == number;
    });
  return m;
}

}  // namespace

// Records of several monitors, interleaved in blocks of every size, read in windows of every size
// (blocks and records then straddle the window edges) and split into lanes: each lane meets all of
// its monitors' records as the whole file's walk does, and none of another lane's, and every lane
// the index records and records of other types; the samples are those the Python reader finds.
// Values of a metric no lane takes are left out, and only those. Damage stops the lanes where it
// stops the plain read.
TEST(StoreReader, LanesCarryEachMonitorsRecordsAsTheWholeFileDoes) {
  kx_test::temp_folder tmp;
  parallel_team team(3);
  const int64_t ids[] = {7001, 7002, 7003, 7004, 7005};
  const int64_t dropped = 7004;
  // Tests of every monitor, time by time, each test's records together: a rate, the sample, a value
  // and, for a failed one, its result.
  std::vector<std::string> recs;
  by_monitor written;
  for (uint32_t t = 0; t < 30; ++t)
    for (uint16_t k = 0; k < 5; ++k) {
      std::vector<std::string> test;
      if (t > 0) test.push_back(rate_rec(k, 100 + (t - 1) * 60, 100 + t * 60, 0x000C1002, t * 10.0 + k));
      const bool pass = (t + k) % 4 != 1;
      test.push_back(sample_rec(k, 100 + t * 60, 57, 10 + t + k, pass));
      test.push_back(value_rec(8, t * 0.5 + k));
      if (!pass) test.push_back(result_rec(100 + k, true, 10060));
      recs.insert(recs.end(), test.begin(), test.end());
      written[ids[k]].insert(written[ids[k]].end(), test.begin(), test.end());
    }
  json index = json::array();
  for (uint16_t k = 0; k < 5; ++k) index.push_back({{"t", "raw"}, {"hex", index_rec(k, ids[k])}});
  const auto blocks_of = [&](size_t from, size_t to, json entries) {
    for (size_t at = from, n = 1; at < to; at += n, n = n % 9 + 1) {
      std::vector<std::string> b(recs.begin() + at, recs.begin() + std::min(to, at + n));
      entries.push_back({{"t", "block"}, {"hex", b}, {"first", 100}, {"last", 2000}});
      if (n % 4 == 0) entries.push_back({{"t", "sync"}});
    }
    return entries;
  };
  json interleaved = blocks_of(0, recs.size(), index);
  interleaved.push_back({{"t", "end"}, {"reason", 1}, {"time", 3000}});

  // Monitors whose index records come late: one between blocks, one inside a block, its records
  // in earlier blocks given to no monitor; then slot 1 given to another monitor.
  json late = json::array({index[0], index[2], index[3]});
  late = blocks_of(0, 120, late);
  late.push_back(index[1]);
  late.push_back(
      {{"t", "block"}, {"hex", {recs[120], index_rec(4, ids[4]), recs[121]}}, {"first", 100}, {"last", 2000}});
  late = blocks_of(122, 300, late);
  late.push_back({{"t", "raw"}, {"hex", index_rec(1, ids[4])}});
  late = blocks_of(300, recs.size(), late);

  // Records of the kinds that go by slot without a sample (type 15) or to every lane (periods)
  // among the tests, in blocks and between them.
  std::vector<std::string> mixed;
  for (size_t i = 0; i < recs.size(); ++i) {
    mixed.push_back(recs[i]);
    if (i % 7 == 3) mixed.push_back(bytes(16).u8(0, 15).u16(2, uint16_t(i % 5)).u32(4, uint32_t(i)).h());
    if (i % 11 == 5) mixed.push_back(bytes(32).u8(0, 12).u32(4, uint32_t(i)).u32(8, uint32_t(i + 60)).h());
  }
  json other_kinds = index;
  for (size_t at = 0, n = 1; at < mixed.size(); at += n, n = n % 13 + 1) {
    std::vector<std::string> b(mixed.begin() + at, mixed.begin() + std::min(mixed.size(), at + n));
    other_kinds.push_back({{"t", "block"}, {"hex", b}, {"first", 100}, {"last", 2000}});
    if (n == 6) other_kinds.push_back({{"t", "raw"}, {"hex", bytes(32).u8(0, 12).u32(4, uint32_t(at)).h()}});
  }
  other_kinds.push_back({{"t", "end"}, {"reason", 1}, {"time", 3000}});
  // One block of over 256 KiB between two small ones: the tests again and again.
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.insert(many.end(), recs.begin(), recs.end());
  json large = index;
  large.push_back({{"t", "block"}, {"hex", {recs[0], recs[1]}}, {"first", 100}, {"last", 2000}});
  large.push_back({{"t", "block"}, {"hex", many}, {"first", 100}, {"last", 2000}});
  large.push_back({{"t", "block"}, {"hex", {recs[2], recs[3]}}, {"first", 100}, {"last", 2000}});

  json damaged = interleaved;
  damaged[40] = {{"t", "block"}, {"hex", {recs[200], recs[201]}}, {"first", 100}, {"last", 2000}, {"bad_crc", true}};
  json garbage = interleaved;
  garbage[60] = {{"t", "block"}, {"hex", {recs[300]}}, {"first", 100}, {"last", 2000}, {"garbage", true}};

  const std::string path = tmp.path + "/l.tlog";
  const struct {
    const char* what;
    json entries;
    bool sound = true;
  } cases[] = {
      {"monitors interleaved in blocks of every size", interleaved},
      {"index records between blocks, inside a block and again for a slot", late},
      {"records going by slot alone and to every lane", other_kinds},
      {"a large block", large},
      {"a block whose CRC does not match", damaged, false},
      {"garbage instead of deflate", garbage, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(python_write({{"path", path}, {"ctime", 1}, {"entries", c.entries}}));
    const lane_result plain = read_plain(path, dropped);
    EXPECT_EQ(plain.ok, c.sound);
    EXPECT_EQ(plain.more, !c.sound);
    if (c.entries == interleaved) {
      by_monitor expected = written;
      expected.erase(dropped);
      EXPECT_EQ(plain.monitors, expected);
    }
    if (c.entries == interleaved) {
      // The samples by monitor, as the Python reader of the format finds them.
      const json py = read_day_file(path);
      ASSERT_FALSE(py.contains("error")) << py.dump();
      std::map<int64_t, std::vector<uint32_t>> samples, got;
      for (const json& s : py["samples"])
        if (s["id"] != dropped) samples[s["id"].get<int64_t>()].push_back(s["time"].get<uint32_t>());
      for (const auto& [id, list] : plain.monitors)
        for (const std::string& h : list)
          if (h.compare(0, 2, "02") == 0) got[id].push_back(hex_u32(h, 4));
      EXPECT_EQ(got, samples);
    }
    // Metric numbers taken by some lane: every one, the values' (8) and not the rates' (12), the
    // other way round.
    std::vector<bool> values_8(16, false), rates_12(16, false);
    values_8[8] = rates_12[12] = true;
    const struct {
      std::vector<bool> taken;
      by_monitor expected;
    } takes[] = {{{}, plain.monitors},
                 {values_8, without_metric(plain.monitors, 14, 12)},
                 {rates_12, without_metric(plain.monitors, 3, 8)}};
    for (const auto& take : takes)
      for (size_t lanes : {size_t{1}, size_t{2}, size_t{3}})
        for (uint64_t window : {uint64_t{0}, uint64_t{24}, uint64_t{100}, uint64_t{333}, uint64_t{1000}}) {
          SCOPED_TRACE(testing::Message() << lanes << " lanes, window " << window << ", metrics taken "
                                          << take.taken.size());
          const lane_result l = read_lanes(path, lanes, window, team, dropped, 0, take.taken);
          EXPECT_EQ(l.monitors, take.expected);
          EXPECT_FALSE(l.foreign);
          EXPECT_FALSE(l.garbled);
          for (const auto& shared : l.shared) EXPECT_EQ(shared, plain.shared[0]);
          EXPECT_EQ(l.ok, plain.ok);
          EXPECT_EQ(l.more, plain.more);
          EXPECT_EQ(l.counted, plain.counted);
        }
  }
}

// A day file's monitors one after the other, each from its index record on, with the catalogue
// naming where each begins in a trailer block: the lanes read the whole file (the trailer too, or
// skipped by the time window) and carry what the catalogue's ranges give the plain read.
TEST(StoreReader, LanesOfAFileWithACatalogueCarryWhatItsRangesHold) {
  kx_test::temp_folder tmp;
  parallel_team team(3);
  const std::string path = tmp.path + "/c.plog";
  const int64_t ids[] = {8101, 8102, 8103};
  json entries = json::array();
  for (uint16_t k = 0; k < 3; ++k) {
    entries.push_back({{"t", "raw"}, {"hex", index_rec(k, ids[k])}});
    for (uint32_t b = 0; b < 4; ++b) {
      std::vector<std::string> recs;
      for (uint32_t t = b * 5; t < b * 5 + 5; ++t) {
        recs.push_back(sample_rec(k, 1000 + t * 60, 60, 20 + t, t % 3 != 0));
        recs.push_back(value_rec(8, t + k * 0.25));
        if (t % 3 == 0) recs.push_back(result_rec(101, false));
      }
      entries.push_back({{"t", "block"}, {"hex", recs}, {"first", 1000 + b * 300}, {"last", 1300 + b * 300}});
    }
  }
  // The monitors' offsets as the Python reader finds the blocks: each index record is 16 bytes before
  // its monitor's first block, and compressing again gives the same bytes.
  ASSERT_TRUE(python_write({{"path", path}, {"ctime", 86400}, {"entries", entries}}));
  json py = read_day_file(path);
  ASSERT_FALSE(py.contains("error")) << py.dump();
  bytes catalogue(8 + 3 * 16);
  catalogue.u8(0, 11).u32(4, uint32_t(catalogue.b.size() / 8));
  for (size_t k = 0; k < 3; ++k)
    catalogue.u64(8 + 16 * k, uint64_t(ids[k])).u64(16 + 16 * k, py["blocks_at"][4 * k].get<uint64_t>() * 8 - 16);
  entries.push_back({{"t", "block"}, {"hex", {catalogue.h()}}, {"first", 0}, {"last", 0}});
  entries.push_back({{"t", "end"}, {"reason", 2}, {"time", 90000}});
  ASSERT_TRUE(python_write({{"path", path}, {"ctime", 86400}, {"entries", entries}}));
  py = read_day_file(path);
  ASSERT_FALSE(py.contains("error")) << py.dump();
  // The header names the trailer block.
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    const uint32_t at = py["blocks_at"].back().get<uint32_t>();
    f.seekp(40);
    f.write(reinterpret_cast<const char*>(bytes(4).u32(0, at).b.data()), 4);
  }
  py = read_day_file(path);
  ASSERT_EQ(py["catalogue"].size(), 3u) << py.dump();
  rptstore::stats_txlog_reader check;
  ASSERT_TRUE(check.open(path));
  EXPECT_TRUE(check.has_catalogue());

  for (uint32_t from : {0u, 900u}) {
    SCOPED_TRACE(from);
    const lane_result plain = read_plain(path, 0, from);
    EXPECT_TRUE(plain.ok);
    ASSERT_EQ(plain.monitors.size(), 3u);
    for (const auto& [id, recs] : plain.monitors) EXPECT_EQ(recs.size(), 20u * 2 + 7) << id;
    for (size_t lanes : {size_t{1}, size_t{2}})
      for (uint64_t window : {uint64_t{0}, uint64_t{200}}) {
        SCOPED_TRACE(testing::Message() << lanes << " lanes, window " << window);
        const lane_result l = read_lanes(path, lanes, window, team, 0, from);
        EXPECT_TRUE(l.ok);
        EXPECT_FALSE(l.more);
        EXPECT_FALSE(l.foreign);
        EXPECT_FALSE(l.garbled);
        EXPECT_EQ(l.monitors, plain.monitors);
      }
  }

  // A damaged block of the first monitor costs the rest of that monitor's records only: the
  // catalogue's ranges read the others, and the lanes, reading the whole file, read on where the
  // catalogue says the next monitor begins.
  const lane_result sound = read_plain(path, 0);
  entries[2]["garbage"] = true;
  ASSERT_TRUE(python_write({{"path", path}, {"ctime", 86400}, {"entries", entries}}));
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(40);
    f.write(reinterpret_cast<const char*>(bytes(4).u32(0, py["blocks_at"].back().get<uint32_t>()).b.data()), 4);
  }
  const lane_result plain = read_plain(path, 0);
  ASSERT_EQ(plain.monitors.size(), 3u);
  EXPECT_EQ(plain.monitors.at(ids[1]), sound.monitors.at(ids[1]));
  EXPECT_EQ(plain.monitors.at(ids[2]), sound.monitors.at(ids[2]));
  const std::vector<std::string>& first = sound.monitors.at(ids[0]);
  EXPECT_EQ(plain.monitors.at(ids[0]), std::vector<std::string>(first.begin(), first.begin() + 12));
  for (size_t lanes : {size_t{1}, size_t{2}})
    for (uint64_t window : {uint64_t{0}, uint64_t{200}}) {
      SCOPED_TRACE(testing::Message() << "damaged, " << lanes << " lanes, window " << window);
      const lane_result l = read_lanes(path, lanes, window, team, 0);
      EXPECT_FALSE(l.ok);
      EXPECT_FALSE(l.foreign);
      EXPECT_FALSE(l.garbled);
      EXPECT_EQ(l.monitors, plain.monitors);
    }
}

namespace {

// The top-level records of a file, by the offsets of the entries the Python writer wrote: each
// raw entry is one record of its hex length, blocks carry their length, checkpoints and the close
// mark are 16 bytes.
std::vector<uint64_t> entry_offsets(const std::string& path, const json& entries) {
  const std::string b = file_bytes(path);
  std::vector<uint64_t> at;
  uint64_t pos = 56;
  for (const json& e : entries) {
    at.push_back(pos);
    if (e["t"] == "raw") pos += e["hex"].get<std::string>().size() / 2;
    else if (e["t"] == "block") pos += uint64_t{stats_get32(reinterpret_cast<const uint8_t*>(b.data()) + pos + 4)} * 8;
    else pos += 16;
  }
  at.push_back(pos);
  return at;
}

}  // namespace

// Damage in the middle of a file costs the records up to the next checkpoint that is one (at the
// position it names, linked to the checkpoint before): the plain and the packed read hand on the
// same records after it, name the same bytes, and answer false. Bytes that only look like a
// checkpoint, or damage with none after it, read on nowhere; the unfinished tail of a file being
// written is no damage.
TEST(StoreReader, DamageInTheMiddleReadsOnAtTheNextCheckpoint) {
  kx_test::temp_folder tmp;
  parallel_team team(3);
  const std::string path = tmp.path + "/d.tlog";
  const auto block = [](std::vector<uint32_t> times) {
    std::vector<std::string> recs;
    for (uint32_t t : times) {
      recs.push_back(sample_rec(0, t, 5, t));
      recs.push_back(value_rec(8, t * 0.5));
    }
    return json{{"t", "block"}, {"hex", recs}, {"first", times.front()}, {"last", times.back() + 5}};
  };
  const auto garbage = [&](std::vector<uint32_t> times) {
    json b = block(times);
    b["garbage"] = true;
    return b;
  };
  // A block larger than one step of a streaming inflate, whose CRC-32 does not match.
  std::vector<uint32_t> many;
  for (uint32_t t = 1000; t < 4000; ++t) many.push_back(t);
  json large_bad = block(many);
  large_bad["bad_crc"] = true;
  const json index = {{"t", "raw"}, {"hex", index_rec(0, 501)}}, sync = {{"t", "sync"}};
  const json end = {{"t", "end"}, {"reason", 1}, {"time", 99}};
  const std::string zeros(128, '0');
  // A checkpoint copied from another place of a file: its position is not where it stands.
  const json copied = {{"t", "raw"}, {"hex", bytes(16).u8(0, 8).u32(4, 9).u32(8, 0).h()}};
  const uint32_t unset = 0xFFFFFFFF;  // placed at its own position below
  const json unlinked = {{"t", "raw"}, {"hex", bytes(16).u8(0, 8).u32(4, unset).u32(8, 3).h()}};
  struct damage_case {
    const char* what;
    json entries;
    std::vector<uint32_t> read;               // the samples handed on
    std::vector<std::pair<int, int>> skipped;  // by entry: from the first up to the second (-1: the end)
    bool ok = false;
    int state = 2;
    int patch_entry = -1;  // a block whose length word becomes 0x00FFFFFF
    size_t cut = 0;        // bytes cut from the end
  };
  const damage_case cases[] = {
      {"whole", {index, block({10, 11}), sync, block({20, 21}), sync, block({30}), sync, end}, {10, 11, 20, 21, 30},
       {}, true},
      {"a block of garbage between checkpoints",
       {index, block({10, 11}), sync, garbage({20, 21}), sync, block({30}), sync, block({40}), sync, end},
       {10, 11, 30, 40}, {{3, 4}}},
      {"a large block whose CRC does not match gives none of its records",
       {index, block({10, 11}), sync, large_bad, sync, block({30}), sync, end}, {10, 11, 30}, {{3, 4}}},
      {"zeros in place of a checkpoint and the block after it",
       {index, block({10, 11}), {{"t", "raw"}, {"hex", zeros}}, sync, block({30}), sync, end}, {10, 11, 30}, {{2, 3}}},
      {"a copied checkpoint after the damage",
       {index, block({10, 11}), sync, garbage({20}), copied, block({30}), sync, block({40}), sync, end}, {10, 11, 40},
       {{3, 6}}},
      {"a checkpoint at its own place linked to none before it",
       {index, block({10, 11}), sync, garbage({20}), unlinked, block({30}), sync, block({40}), sync, end},
       {10, 11, 40}, {{3, 6}}},
      {"damage with no checkpoint after it", {index, block({10, 11}), sync, garbage({20}), block({30}), end},
       {10, 11}, {{3, -1}}},
      {"a block length running past the end of the file",
       {index, block({10, 11}), sync, block({20}), sync, block({30}), sync, end}, {10, 11, 30}, {{3, 4}}, false, 2, 3},
      {"the unfinished tail of a file being written", {index, block({10, 11}), sync, block({20}), sync, block({30})},
       {10, 11, 20}, {{5, -1}}, false, 0, -1, 8},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(python_write({{"path", path}, {"ctime", 1}, {"state", c.state}, {"entries", c.entries}}));
    const std::vector<uint64_t> at = entry_offsets(path, c.entries);
    {
      std::string b = file_bytes(path);
      for (size_t i = 0; i < c.entries.size(); ++i)
        if (c.entries[i] == unlinked) {
          const auto here = static_cast<uint32_t>(at[i] / 8);
          std::memcpy(&b[at[i] + 4], &here, 4);
        }
      if (c.patch_entry >= 0) {
        const uint32_t huge = 0x00FFFFFF;
        std::memcpy(&b[at[c.patch_entry] + 4], &huge, 4);
      }
      std::ofstream(path, std::ios::binary | std::ios::trunc) << b.substr(0, b.size() - c.cut);
    }
    const uint64_t size = std::filesystem::file_size(path);
    std::vector<rptstore::stats_txlog_reader::skipped_range> want_skipped;
    for (const auto& [from, to] : c.skipped)
      want_skipped.push_back({at[from], to < 0 ? size : at[to], c.cut != 0});

    rptstore::stats_txlog_reader r;
    ASSERT_TRUE(r.open(path));
    std::vector<uint32_t> read;
    bool more;
    const bool ok = r.read_all([](uint8_t t, auto&) { return t == 2; },
                               [&](uint8_t, const uint8_t* rec, auto&) { return read.push_back(stats_get32(rec + 4)), true; },
                               nullptr, more, nullptr);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(more, !c.ok);
    EXPECT_EQ(read, c.read);
    ASSERT_EQ(r.skipped().size(), want_skipped.size());
    for (size_t i = 0; i < want_skipped.size(); ++i) {
      EXPECT_EQ(r.skipped()[i].from, want_skipped[i].from) << i;
      EXPECT_EQ(r.skipped()[i].to, want_skipped[i].to) << i;
      EXPECT_EQ(r.skipped()[i].unfinished, want_skipped[i].unfinished) << i;
    }
    EXPECT_EQ(r.skipped_damage(), !c.skipped.empty() && c.cut == 0);

    const fixed_records plain = read_fixed(path, 0, 0xFFFFFFFF, false, 0, 1);
    for (uint64_t window : {uint64_t{0}, uint64_t{100}})
      for (size_t threads : {size_t{1}, size_t{3}}) {
        SCOPED_TRACE(testing::Message() << "window " << window << ", threads " << threads);
        EXPECT_EQ(read_fixed(path, 0, 0xFFFFFFFF, true, window, threads, &team), plain);
      }
  }
}
