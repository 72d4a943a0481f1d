#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "clients/rpt_link_proof.h"
#include "base/tlogcommit_value.h"
#include "harness/small_fs.h"
#include "harness/temp_folder.h"
#include "platform/layer_root.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "reporting/data/report_data_context.h"
#include "reporting/rpt_job_queue.h"
#include "reporting/store/data_sources.h"
#include "reporting/store/store_settings.h"
#include "reporting/store/tlog_commit.h"
#include "service/stats_log.h"
#include "store_support.h"
#include "tests/service/tlog_reader.h"

using namespace store_test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

uint32_t fake_now = 0;
uint32_t clock_now() { return fake_now; }

constexpr int64_t installation = 4242;
const char* key_path = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrix\\Kestrix8";

// One statistic of a test: a monitor's sample, as the service recorded it.
struct sample {
  int64_t id;
  uint32_t start, span;
  bool pass;
};

class StoreCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_layer_root(tmp.path + "/layer");
    ::setenv("KX_SERVICE_MANAGER", "local", 1);
    mon = tmp.path + "/mon";
    rpt = tmp.path + "/rpt";
    fs::create_directories(mon + "/dbtmp");
    fs::create_directories(rpt);
    platform::service_config cfg;
    cfg.name = "KestrixSrv";
    cfg.display_name = "Kestrix";
    cfg.argv = {mon + "/kxservice"};
    ASSERT_EQ(platform::open_service_manager()->create(cfg), 0u);
    rptstore::data_sources_clear();
    rptstore::store_settings().program_folder = rpt;
    rptstore::store_settings().server_settings_id = installation;
    rptstore::store_settings().now = clock_now;
  }
  void TearDown() override {
    rptstore::data_sources_clear();
    rptstore::store_settings() = rptstore::store_options();
    ::unsetenv("KX_SERVICE_MANAGER");
  }

  // The installation's own value (of the reporting service's folder `folder`, default rpt).
  void set_commit(uint32_t day, const std::string& folder = "") {
    ASSERT_EQ(tlogcommit_set(key_path, folder.empty() ? rpt : folder, day), 0u);
  }
  uint32_t commit(const std::string& folder = "") {
    platform::reg_key key;
    platform::reg_value v;
    uint32_t d = 0;
    if (platform::reg_key::open(tlogcommit_installation_key(key_path, folder.empty() ? rpt : folder), false, key) != 0 ||
        key.query("tlogcommit", v) != 0 || !v.as_dword(d))
      return 0xFFFFFFFF;
    return d;
  }
  // The value earlier versions kept for every installation.
  static void set_shared_commit(uint32_t day) {
    platform::reg_key key;
    ASSERT_EQ(platform::reg_key::open(key_path, true, key), 0u);
    ASSERT_EQ(key.set("tlogcommit", platform::reg_value::dword(day)), 0u);
  }
  static uint32_t shared_commit() {
    platform::reg_key key;
    platform::reg_value v;
    uint32_t d = 0;
    if (platform::reg_key::open(key_path, false, key) != 0 || key.query("tlogcommit", v) != 0 || !v.as_dword(d))
      return 0xFFFFFFFF;
    return d;
  }
  // A closed statistics file of the service holding the samples (failures carry code 7 and OS
  // code 5; every run after a monitor's first carries a traffic interval since its last run).
  std::string write_tlog(uint32_t created, const std::vector<sample>& samples, const std::string& folder = "") {
    auto log = stats_txlog::create(folder.empty() ? mon + "/dbtmp" : folder, created, installation, 1);
    EXPECT_TRUE(log);
    std::map<int64_t, uint32_t> last;
    for (const sample& s : samples) {
      monitor_run_record run = service_run(s.id, s.start, s.span, s.pass, 10, 2);
      if (!s.pass) run.results.set(9, 5);
      if (last.count(s.id)) {
        run.results.set(58, last[s.id]);
        run.results.set(13, 100.0);
      }
      last[s.id] = s.start;
      EXPECT_TRUE(log->append(1, s.pass ? 1 : 2, run));
    }
    const std::string path = platform::native_path(log->path());
    EXPECT_TRUE(log->close(1, stats_reason_roll, created + 1));
    return path;
  }
  std::string day_file(uint32_t day) {
    return rpt + "/dbstore/roll_" + std::to_string(installation) + "_day_" + std::to_string(day) + ".plog";
  }
  std::set<std::string> names(const std::string& folder) {
    std::set<std::string> out;
    if (fs::exists(folder))
      for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }
  bool run_commit(std::string* out = nullptr) {
    ::testing::internal::CaptureStdout();
    const bool ok = rptstore::tlog_commit();
    const std::string text = ::testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return ok;
  }
  // The samples of a statistics file as (id, start) pairs, read by the service tests' own reader.
  std::multiset<std::pair<int64_t, uint32_t>> tlog_samples(const std::string& path) {
    std::multiset<std::pair<int64_t, uint32_t>> out;
    const auto f = tlog_reader::read_tlog(path);
    EXPECT_EQ(f.error, "") << path;
    for (const auto& t : f.tests) out.insert({t.id, t.start});
    return out;
  }

  kx_test::temp_folder tmp;
  std::string mon, rpt;
};

// The report link's least part for the roll: serves one connection, answers "db.roll.1" with the
// promotion's result and the request body, and everything else with fail.
class roll_link {
 public:
  roll_link() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~roll_link() {
    thread_.join();
    ::close(fd_);
  }
  uint16_t port = 0;

 private:
  void serve() {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    if (rpt_link_prove_accepting(c, nullptr).status != rpt_proof_status::proven) return (void)::close(c);
    const std::string banner = "200 Reporting Services Available\r\n";
    ::send(c, banner.data(), banner.size(), MSG_NOSIGNAL);
    std::string buf;
    char chunk[512];
    for (;;) {
      size_t eol;
      while ((eol = buf.find("\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) return (void)::close(c);
        buf.append(chunk, static_cast<size_t>(n));
      }
      std::istringstream line(buf.substr(0, eol));
      buf.erase(0, eol + 2);
      std::string seq, command;
      size_t length = 0;
      line >> seq >> command >> length;
      while (buf.size() < length) {
        const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) return (void)::close(c);
        buf.append(chunk, static_cast<size_t>(n));
      }
      const std::string body = buf.substr(0, length);
      buf.erase(0, length);
      bool ok = false;
      // (Its messages go to standard output: capturing it here would wait on the test's popen.)
      if (command == "db.roll.1") ok = rptstore::store_roll_job();
      const std::string answer = "A" + seq.substr(1) + (ok ? " pass " : " fail ") + std::to_string(body.size()) +
                                 "\r\n" + body;
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }
  int fd_ = -1;
  std::thread thread_;
};

}  // namespace

TEST_F(StoreCommit, ThePeersRollPromotesPastDaysAndReturnsToday) {
  const uint32_t today = 19010;
  fake_now = today * 86400 + 3600;
  set_commit(today - 3);
  std::vector<sample> a, b;
  // Three monitors every 40 minutes over days 19007 to 19009 and the first hour of today;
  // monitor 3 fails now and then; some samples cross midnight.
  for (uint32_t t = (today - 3) * 86400 + 60; t < today * 86400 + 3000; t += 2400)
    for (int64_t id = 1; id <= 3; ++id) {
      const sample s{id, t + static_cast<uint32_t>(id), id == 2 ? 3000u : 30u, !(id == 3 && (t / 2400) % 4 == 0)};
      (t < (today - 2) * 86400 ? a : b).push_back(s);
    }
  b.push_back({4, today * 86400 - 86400 - 50, 50, false});  // ends exactly at the end of its day
  b.push_back({4, today * 86400 - 10, 30, true});
  const std::string fa = write_tlog((today - 3) * 86400 + 5, a);
  const std::string fb = write_tlog((today - 2) * 86400 + 5, b);
  // The file the service still writes: held by its writer, left alone.
  auto open_log = stats_txlog::create(mon + "/dbtmp", fake_now - 60, installation, 2);
  ASSERT_TRUE(open_log);
  ASSERT_TRUE(open_log->append(1, 1, service_run(9, fake_now - 5, 5, true, 1, 1)));
  ASSERT_TRUE(open_log->flush());
  const std::string open_bytes = [&] {
    std::ifstream in(platform::native_path(open_log->path()), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  ASSERT_TRUE(rptstore::data_sources_setup(nullptr));

  std::string peer_out;
  {
    roll_link link;
    int rc = -1;
    peer_out = run_python("store_link_peer.py", "", std::to_string(link.port) + " db.roll.1 db.roll.1", &rc);
    EXPECT_EQ(rc, 0);
  }
  std::istringstream lines(peer_out);
  std::string banner, first, second;
  std::getline(lines, banner);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(json::parse(banner)["banner"], "200 Reporting Services Available");
  EXPECT_EQ(json::parse(first)["result"], "pass");
  EXPECT_EQ(json::parse(second)["result"], "fail");  // the second roll the same day

  EXPECT_EQ(commit(), today);
  EXPECT_FALSE(fs::exists(fa));
  EXPECT_FALSE(fs::exists(fb));
  EXPECT_FALSE(fs::exists(rpt + "/virtual.temp"));
  {
    std::ifstream in(platform::native_path(open_log->path()), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), open_bytes);
  }
  const std::string overflow = mon + "/dbtmp/" + std::to_string(fake_now) + ".tlog";
  ASSERT_TRUE(fs::exists(overflow));
  EXPECT_EQ(names(mon + "/dbtmp"),
            (std::set<std::string>{fs::path(overflow).filename().string(),
                                   fs::path(platform::native_path(open_log->path())).filename().string()}));
  EXPECT_EQ(names(rpt + "/dbstore"),
            (std::set<std::string>{fs::path(day_file(today - 3)).filename().string(),
                                   fs::path(day_file(today - 2)).filename().string(),
                                   fs::path(day_file(today - 1)).filename().string()}));

  // Today's samples, and those running into today, are back as a statistics file of the service.
  std::multiset<std::pair<int64_t, uint32_t>> expected_today;
  std::vector<sample> all = a;
  all.insert(all.end(), b.begin(), b.end());
  for (const sample& s : all)
    if (s.start + s.span > today * 86400) expected_today.insert({s.id, s.start});
  EXPECT_EQ(tlog_samples(overflow), expected_today);

  // Each sample is in every day file it overlaps and nowhere else.
  for (uint32_t day = today - 3; day < today; ++day) {
    SCOPED_TRACE(day);
    const json f = read_day_file(day_file(day));
    ASSERT_FALSE(f.contains("error")) << f.dump();
    const json& h = f["header"];
    EXPECT_EQ(h["day"], day);
    EXPECT_EQ(h["created"], day * 86400);
    EXPECT_EQ(h["w32"], day * 86400);
    EXPECT_EQ(h["w36"], 0);
    EXPECT_EQ(h["id"], installation);
    EXPECT_EQ(h["state"], 2);
    EXPECT_EQ(f["close_reason"], 2);
    EXPECT_EQ(h["catalogue_at"], f["catalogue_block"]);
    std::multiset<std::pair<int64_t, uint32_t>> expected, got;
    std::map<std::pair<int64_t, uint32_t>, const sample*> by_key;
    for (const sample& s : all) {
      by_key[{s.id, s.start}] = &s;
      if (s.start < (day + 1) * 86400 && s.start + s.span > day * 86400) expected.insert({s.id, s.start});
    }
    for (const json& s : f["samples"]) got.insert({s["id"].get<int64_t>(), s["time"].get<uint32_t>()});
    EXPECT_EQ(got, expected);
    // The catalogue says where each monitor's records begin.
    std::set<int64_t> catalogued;
    for (const json& e : f["catalogue"]) {
      catalogued.insert(e[0].get<int64_t>());
      const uint64_t at = e[1].get<uint64_t>();
      EXPECT_EQ(at % 8, 0u);
      bool begins_a_block = false;
      for (const json& s : f["samples"])
        if (s["id"] == e[0] && s["block"].get<uint64_t>() * 8 >= at) begins_a_block = true;
      EXPECT_TRUE(begins_a_block);
    }
    std::set<int64_t> with_samples;
    for (const auto& [id, t] : expected) with_samples.insert(id);
    EXPECT_EQ(catalogued, with_samples);
    // A state period per sample with a result record that starts in the day (the service records
    // one for every run, code 0 when it passed): to the next sample or the sample's end.
    std::vector<std::tuple<int64_t, uint32_t, uint32_t, uint32_t, uint32_t>> periods, expected_periods;
    for (const json& p : f["periods"]) {
      periods.emplace_back(p["id"].get<int64_t>(), p["start"].get<uint32_t>(), p["length"].get<uint32_t>(),
                           p["code"].get<uint32_t>(), p["os"].get<uint32_t>());
      EXPECT_EQ(p["flag"].get<uint32_t>(), p["os"].get<uint32_t>() ? 1u : 0u);
    }
    for (size_t i = 0; i < all.size(); ++i) {
      const sample& s = all[i];
      if (s.start < day * 86400 || s.start >= (day + 1) * 86400) continue;
      // A monitor's last sample: to the end of the window at most.
      uint32_t next = s.start + s.span;
      bool last = true;
      for (const sample& o : all)
        if (o.id == s.id && o.start > s.start) {
          last = false;
          next = std::min(next, o.start);
        }
      if (last) next = std::min(next, today * 86400);
      expected_periods.emplace_back(s.id, s.start, next - s.start, s.pass ? 0 : 7, s.pass ? 0 : 5);
    }
    std::sort(periods.begin(), periods.end());
    std::sort(expected_periods.begin(), expected_periods.end());
    EXPECT_EQ(periods, expected_periods);
    if (!expected_periods.empty()) {
      EXPECT_EQ(h["periods_at"], f["periods_block"]);
    }
    // Interval values go with the sample they were recorded before (they end at its start), in
    // every day that sample is in; a monitor's first sample in a file has none.
    std::multiset<std::pair<int64_t, uint32_t>> intervals, expected_intervals;
    for (const json& iv : f["intervals"]) {
      intervals.insert({iv["id"].get<int64_t>(), iv["end"].get<uint32_t>()});
      EXPECT_LT(iv["start"].get<uint32_t>(), iv["end"].get<uint32_t>());
    }
    for (const std::vector<sample>* file : {&a, &b}) {
      std::set<int64_t> seen_ids;
      for (const sample& s : *file) {
        const bool has_rate = !seen_ids.insert(s.id).second;
        if (has_rate && expected.count({s.id, s.start})) expected_intervals.insert({s.id, s.start});
      }
    }
    EXPECT_EQ(intervals, expected_intervals);
  }
  // After the promotion the store's sources see the day files.
  bool listed = false;
  for (const auto& s : rptstore::data_sources())
    if (!s->is_hot()) listed = s->file_count() == 3;
  EXPECT_TRUE(listed);
  ASSERT_TRUE(open_log->close(1, stats_reason_roll, fake_now));
}

TEST_F(StoreCommit, WindowEdges) {
  // tlogcommit 19000, today 19002: days 19000 and 19001; a sample crossing into 19001 is in both.
  fake_now = 19002 * 86400 + 100;
  set_commit(19000);
  write_tlog(19000 * 86400, {{1, 19001 * 86400 - 10, 30, true}, {1, 19001 * 86400 + 5, 10, true},
                             {2, 19000 * 86400 + 100, 10, true}, {2, 19000 * 86400 + 50, 10, true}});
  std::string out;
  ASSERT_TRUE(run_commit(&out)) << out;
  EXPECT_EQ(commit(), 19002u);
  const json d0 = read_day_file(day_file(19000)), d1 = read_day_file(day_file(19001));
  ASSERT_FALSE(d0.contains("error")) << d0.dump();
  ASSERT_FALSE(d1.contains("error")) << d1.dump();
  EXPECT_EQ(d0["samples"].size(), 2u);  // monitor 1's crossing sample and monitor 2's first
  EXPECT_EQ(d1["samples"].size(), 2u);
  // Monitor 2's second sample is earlier than its first: parked in the underflow file.
  const std::string underflow = mon + "/dbtmp/" + std::to_string(fake_now) + ".underflow";
  ASSERT_TRUE(fs::exists(underflow));
  EXPECT_EQ(tlog_samples(underflow), (std::multiset<std::pair<int64_t, uint32_t>>{{2, 19000 * 86400 + 50}}));
  EXPECT_FALSE(fs::exists(mon + "/dbtmp/" + std::to_string(fake_now) + ".tlog"));  // nothing of today
  EXPECT_FALSE(run_commit(&out));
  EXPECT_NE(out.find("tlogcommit is up to date"), std::string::npos);

  // With today 19001 the crossing sample goes to day 19000 and back to the service.
  fs::remove_all(rpt + "/dbstore");
  fake_now = 19001 * 86400 + 100;
  set_commit(19000);
  write_tlog(19000 * 86400, {{1, 19001 * 86400 - 10, 30, true}});
  ASSERT_TRUE(run_commit(&out)) << out;
  EXPECT_EQ(read_day_file(day_file(19000))["samples"].size(), 1u);
  EXPECT_EQ(tlog_samples(mon + "/dbtmp/" + std::to_string(fake_now) + ".tlog"),
            (std::multiset<std::pair<int64_t, uint32_t>>{{1, 19001 * 86400 - 10}}));
}

TEST_F(StoreCommit, NoFilesStillMovesTheCommitAndTakenNamesGetUnderscores) {
  fake_now = 19005 * 86400 + 7;
  set_commit(19003);
  std::string out;
  ASSERT_TRUE(run_commit(&out)) << out;
  EXPECT_EQ(commit(), 19005u);
  EXPECT_TRUE(names(mon + "/dbtmp").empty());
  EXPECT_TRUE(names(rpt + "/dbstore").empty());

  // The overflow's name is taken (the service opened a file in the same second).
  set_commit(19004);
  write_tlog(19004 * 86400, {{1, 19005 * 86400 + 1, 5, true}});
  auto busy = stats_txlog::create(mon + "/dbtmp", fake_now, installation, 3);
  ASSERT_TRUE(busy);
  ASSERT_TRUE(run_commit(&out)) << out;
  EXPECT_TRUE(fs::exists(mon + "/dbtmp/" + std::to_string(fake_now) + "_.tlog"));
  busy.reset();
}

// The reporting service's folder holds a monitoring service program of its own (a second
// installation, run in a console beside the registered one): the roll promotes that installation's
// statistics and leaves the registered service's files where they are.
TEST_F(StoreCommit, AnInstallationOfItsOwnRollsItsOwnStatistics) {
  fake_now = 19005 * 86400 + 7;
  set_commit(19004);
  std::ofstream(rpt + "/kxservice") << "";
  fs::create_directories(rpt + "/dbtmp");
  const std::string theirs = write_tlog(19004 * 86400, {{1, 19004 * 86400 + 1, 5, true}});
  const std::string ours = write_tlog(19004 * 86400 + 2, {{2, 19004 * 86400 + 3, 5, true}}, rpt + "/dbtmp");
  std::string out;
  ASSERT_TRUE(run_commit(&out)) << out;
  EXPECT_EQ(commit(), 19005u);
  EXPECT_FALSE(fs::exists(ours)) << out;
  EXPECT_TRUE(fs::exists(day_file(19004))) << out;
  EXPECT_EQ(names(mon + "/dbtmp"), std::set<std::string>{fs::path(theirs).filename().string()});
  EXPECT_EQ(tlog_samples(theirs), (std::multiset<std::pair<int64_t, uint32_t>>{{1, 19004 * 86400 + 1}}));
}

// Two installations sharing the layer's state, upgraded from versions that kept one value for all
// (day 19003 promoted last): the first one's roll goes on from that day (day 19002, promoted before,
// is not made again) and marks only its own days done; the second one's roll, the same day, still
// promotes its own statistics.
TEST_F(StoreCommit, EachInstallationRollsItsOwnDays) {
  fake_now = 19005 * 86400 + 7;
  set_shared_commit(19003);
  write_tlog(19002 * 86400, {{1, 19002 * 86400 + 1, 5, true}, {1, 19003 * 86400 + 1, 5, true},
                             {1, 19004 * 86400 + 1, 5, true}});
  std::string out;
  ASSERT_TRUE(run_commit(&out)) << out;
  EXPECT_EQ(commit(), 19005u);
  EXPECT_EQ(names(rpt + "/dbstore"), (std::set<std::string>{fs::path(day_file(19003)).filename().string(),
                                                            fs::path(day_file(19004)).filename().string()}));
  EXPECT_EQ(shared_commit(), 19003u);  // left for the other installation

  // The second installation: its reporting service in a folder of its own, beside its own
  // monitoring service program and statistics.
  const std::string other = tmp.path + "/other";
  fs::create_directories(other + "/dbtmp");
  std::ofstream(other + "/kxservice") << "";
  const std::string theirs = write_tlog(19004 * 86400, {{2, 19004 * 86400 + 9, 5, true}}, other + "/dbtmp");
  rptstore::data_sources_clear();
  rptstore::store_settings().program_folder = other;
  ASSERT_TRUE(run_commit(&out)) << out;
  EXPECT_EQ(out.find("tlogcommit is up to date"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(theirs));
  const json day = read_day_file(other + "/dbstore/roll_" + std::to_string(installation) + "_day_19004.plog");
  ASSERT_FALSE(day.contains("error")) << day.dump();
  EXPECT_EQ(day["samples"].size(), 1u);
  EXPECT_EQ(commit(other), 19005u);
  // Each is up to date now, on its own.
  EXPECT_FALSE(run_commit(&out));
  EXPECT_NE(out.find("tlogcommit is up to date"), std::string::npos);
  rptstore::store_settings().program_folder = rpt;
  EXPECT_FALSE(run_commit(&out));
  EXPECT_NE(out.find("tlogcommit is up to date"), std::string::npos);
}

TEST_F(StoreCommit, ACorruptCommitPromotesNothing) {
  fake_now = 19005 * 86400;
  const std::string f = write_tlog(19004 * 86400, {{1, 19004 * 86400 + 1, 5, true}});
  for (const platform::reg_value& v : {platform::reg_value::dword(23741), platform::reg_value::text("19004")}) {
    platform::reg_key key;
    ASSERT_EQ(platform::reg_key::open(key_path, true, key), 0u);
    ASSERT_EQ(key.set("tlogcommit", v), 0u);
    std::string out;
    EXPECT_FALSE(run_commit(&out));
    EXPECT_NE(out.find("corrupted tlogcommit registry key"), std::string::npos);
    EXPECT_TRUE(fs::exists(f));
    EXPECT_FALSE(fs::exists(rpt + "/dbstore"));
  }
}

TEST_F(StoreCommit, AFailedRunLeavesEverythingAndTheNextOneSucceeds) {
  fake_now = 19010 * 86400 + 50;
  set_commit(19007);
  std::vector<sample> many;
  for (uint32_t t = 19007 * 86400; t < 19010 * 86400; t += 300)
    for (int64_t id = 1; id <= 20; ++id) many.push_back({id, t, 300, true});
  const std::string good = write_tlog(19007 * 86400, many);

  auto expect_untouched = [&](const char* what, size_t tlogs) {
    SCOPED_TRACE(what);
    EXPECT_EQ(commit(), 19007u);
    EXPECT_TRUE(fs::exists(good));
    EXPECT_FALSE(fs::exists(rpt + "/virtual.temp"));
    for (const std::string& n : names(rpt + "/dbstore")) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    for (const std::string& n : names(mon + "/dbtmp")) EXPECT_NE(n.find(".tlog"), std::string::npos) << n;
    EXPECT_EQ(names(mon + "/dbtmp").size(), tlogs);
  };
  std::string out;

  // The store's disk runs full while the day files are written.
  std::string why;
  const bool ran = kx_test::run_in_private_mounts(
      [&] {
        kx_test::small_fs small(tmp.path + "/fs", 4 << 20);
        ASSERT_TRUE(small.bind("store", rpt + "/dbstore"));
        // A stale day file, overflow and underflow of a run that died are cleared away, not in the way.
        std::ofstream(rpt + "/dbstore/roll_4242_day_19008.tmp") << "left over";
        std::ofstream(mon + "/dbtmp/1641600000.overflow") << "left over";
        std::ofstream(mon + "/dbtmp/1641600000.underflow") << "left over";
        ASSERT_TRUE(small.fill(8192));
        EXPECT_FALSE(run_commit(&out));
        expect_untouched("full disk", 1);
        EXPECT_TRUE(names(rpt + "/dbstore").empty());
        small.free_space();
        ASSERT_TRUE(run_commit(&out)) << out;
        EXPECT_EQ(commit(), 19010u);
        EXPECT_EQ(names(rpt + "/dbstore").size(), 3u);
        EXPECT_EQ(read_day_file(day_file(19008))["samples"].size(), 20u * 288);
      },
      why);
  if (!ran) GTEST_SKIP() << why;
}

TEST_F(StoreCommit, AFileLeftByACrashedServiceOrDamagedIsPromotedWithEveryRecordReadAroundTheDamage) {
  fake_now = 19003 * 86400 + 10;
  set_commit(19002);
  // Never closed (state 0) and cut inside its second block, as a service that died leaves it.
  const std::string path = mon + "/dbtmp/" + std::to_string(19002 * 86400) + ".tlog";
  json entries = json::array({{{"t", "raw"}, {"hex", index_rec(0, 31)}},
                              {{"t", "block"}, {"hex", {sample_rec(0, 19002 * 86400 + 5, 5)}},
                               {"first", 19002 * 86400 + 5}, {"last", 19002 * 86400 + 10}},
                              {{"t", "sync"}},
                              {{"t", "block"}, {"hex", {sample_rec(0, 19002 * 86400 + 50, 5)}},
                               {"first", 19002 * 86400 + 50}, {"last", 19002 * 86400 + 55}}});
  json doc = {{"path", path}, {"ctime", 19002 * 86400}, {"state", 0}, {"id", installation}, {"entries", entries}};
  ASSERT_TRUE(python_write(doc));
  doc["cut"] = fs::file_size(path) - 8;
  ASSERT_TRUE(python_write(doc));
  std::string out;
  ASSERT_TRUE(run_commit(&out)) << out;
  const json d = read_day_file(day_file(19002));
  ASSERT_EQ(d["samples"].size(), 1u);
  EXPECT_EQ(d["samples"][0]["time"], 19002 * 86400 + 5);
  EXPECT_FALSE(fs::exists(path));

  // Damage: the file gives the records read around it, the bytes lost are named, and once the
  // run has succeeded the file is kept under another name instead of deleted.
  const json bad = json::object({{"t", "block"}, {"hex", {sample_rec(0, 19002 * 86400 + 20, 5)}},
                                 {"first", 19002 * 86400 + 20}, {"last", 19002 * 86400 + 25}, {"garbage", true}});
  json with_bad = entries;
  with_bad.insert(with_bad.begin() + 3, bad);
  with_bad.insert(with_bad.begin() + 4, json::object({{"t", "sync"}}));
  json ended = with_bad;
  ended.push_back({{"t", "sync"}});
  ended.push_back({{"t", "end"}, {"reason", 1}, {"time", 19002 * 86400 + 99}});
  const struct {
    const char* what;
    int state;
    const json& entries;
    bool cut;
    std::vector<uint32_t> samples;  // after the day's start
    const char* lost;
  } damaged[] = {
      {"a closed file cut inside its second block", 2, entries, true, {5}, "from byte "},
      {"a file never closed, a damaged block before its torn tail", 0, with_bad, true, {5}, "in bytes "},
      {"a closed file with a damaged block in the middle", 2, ended, false, {5, 50}, "in bytes "},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.what);
    set_commit(19002);
    fs::remove_all(rpt + "/dbstore");
    fs::remove(path + ".damaged");
    doc = {{"path", path}, {"ctime", 19002 * 86400}, {"state", c.state}, {"id", installation}, {"entries", c.entries}};
    ASSERT_TRUE(python_write(doc));
    if (c.cut) {
      doc["cut"] = fs::file_size(path) - 8;
      ASSERT_TRUE(python_write(doc));
    }
    EXPECT_TRUE(run_commit(&out)) << out;
    EXPECT_EQ(commit(), 19003u);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(path + ".damaged"));
    EXPECT_NE(out.find(fs::path(path).filename().string() + "; its records " + c.lost), std::string::npos) << out;
    EXPECT_NE(out.find("damaged statistics file set aside: "), std::string::npos) << out;
    const json day = read_day_file(day_file(19002));
    ASSERT_FALSE(day.contains("error")) << day.dump();
    std::vector<uint32_t> got;
    for (const json& x : day["samples"]) got.push_back(x["time"].get<uint32_t>() - 19002 * 86400);
    EXPECT_EQ(got, c.samples);
  }
}

TEST_F(StoreCommit, ADamagedFileIsSetAsideAndEveryOtherFileIsCommitted) {
  fake_now = 19010 * 86400 + 50;
  set_commit(19006);
  struct file_case {
    uint32_t day;
    bool cut;  // closed, then cut in half
  } files[] = {{19006, false}, {19007, false}, {19008, true}, {19009, false}};
  std::map<uint32_t, std::string> paths;
  for (const file_case& c : files) {
    std::vector<sample> samples;
    for (uint32_t t = c.day * 86400; t < (c.day + 1) * 86400; t += 600)
      for (int64_t id = 1; id <= 5; ++id) samples.push_back({id, t, 60, id != 3});
    paths[c.day] = write_tlog(c.day * 86400, samples);
    if (c.cut) fs::resize_file(paths[c.day], fs::file_size(paths[c.day]) / 2);
  }
  // A damaged file carried in the bad-CRC form as well: a block whose check does not hold.
  const std::string bad_crc = mon + "/dbtmp/" + std::to_string(19009 * 86400 + 7) + ".tlog";
  ASSERT_TRUE(python_write({{"path", bad_crc}, {"ctime", 19009 * 86400 + 7}, {"id", installation},
                            {"entries", json::array({{{"t", "raw"}, {"hex", index_rec(0, 77)}},
                                                     {{"t", "block"}, {"hex", {sample_rec(0, 19009 * 86400 + 9, 5)}},
                                                      {"last", 19009 * 86400 + 14}, {"bad_crc", true}},
                                                     {{"t", "end"}, {"reason", 1}, {"time", 1}}})}}));
  // Files with no statistics header at all: empty, and random bytes.
  const std::string empty = mon + "/dbtmp/" + std::to_string(19008 * 86400 + 11) + ".tlog";
  const std::string noise = mon + "/dbtmp/" + std::to_string(19008 * 86400 + 12) + ".tlog";
  std::ofstream(empty, std::ios::binary).close();
  {
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 7919 + 13) % 251);
    std::ofstream(noise, std::ios::binary) << bytes;
  }
  std::string out;
  ASSERT_TRUE(run_commit(&out)) << out;
  EXPECT_EQ(commit(), 19010u);
  // Every damaged file is kept under another name and named in the messages; nothing else stays.
  for (const std::string& damaged : {paths[19008], bad_crc, empty, noise}) {
    EXPECT_FALSE(fs::exists(damaged)) << damaged;
    EXPECT_TRUE(fs::exists(damaged + ".damaged")) << damaged;
    EXPECT_NE(out.find(fs::path(damaged).filename().string() + ".damaged"), std::string::npos) << out;
  }
  EXPECT_NE(out.find("damaged statistics file set aside: "), std::string::npos) << out;
  EXPECT_NE(out.find("unreadable statistics file (no valid header) set aside: "), std::string::npos) << out;
  for (uint32_t day : {19006u, 19007u, 19009u}) EXPECT_FALSE(fs::exists(paths[day]));
  // Every sample of the other files reached its day file, with the failures of monitor 3.
  for (uint32_t day : {19006u, 19007u, 19009u}) {
    SCOPED_TRACE(day);
    const json d = read_day_file(day_file(day));
    EXPECT_EQ(d["samples"].size(), 5u * 144);
  }
  EXPECT_FALSE(fs::exists(day_file(19008)));
  std::printf("commit with 4 damaged of 7 files: %zu samples stored from the 3 whole files, all 4 set aside\n",
              size_t(3 * 5 * 144));
}

// The roll just after midnight: the monitoring service closed its file and opened the next one a
// moment before the promotion (or in the second the earliest of those began), so today's first samples
// come back in the overflow while the newer ones are in the open file. A report over the midnight
// counts both, and the next day's promotion puts all of them into today's day file, none into an
// underflow file.
TEST_F(StoreCommit, TodaysSamplesOfTheOverflowStayBeforeTheServicesNewerFile) {
  const uint32_t today = 19010, midnight = today * 86400;
  // The overflow begins with the test that runs from the second before midnight into today.
  for (const uint32_t opened : {midnight + 22, midnight - 1}) {
    SCOPED_TRACE("the service's file opened at midnight " + std::to_string(int64_t(opened) - midnight) + " s");
    rptstore::data_sources_clear();
    fs::remove_all(mon + "/dbtmp");
    fs::remove_all(rpt + "/dbstore");
    fs::create_directories(mon + "/dbtmp");
    fake_now = midnight + 23;
    set_commit(today - 1);
    // Passed before midnight, failed from then on (longer than the gaps a report closes).
    std::vector<sample> closed;
    for (uint32_t t = midnight - 30; t <= midnight + 20; ++t) closed.push_back({1, t, 1, t < midnight});
    write_tlog(midnight - 3600, closed);
    auto open_log = stats_txlog::create(mon + "/dbtmp", opened, installation, 2);
    ASSERT_TRUE(open_log);
    for (uint32_t t = midnight + 21; t <= midnight + 22; ++t)
      ASSERT_TRUE(open_log->append(1, 1, service_run(1, t, 1, true, 1, 1)));
    ASSERT_TRUE(open_log->flush());
    // The reports read the monitoring service's folder, as they do where both services share one.
    xml_ptr sources(xml_parse(("<catalog><sources><s><path>" + mon +
                               "/dbtmp</path><type>v8hot</type></s></sources></catalog>").c_str()));
    ASSERT_TRUE(rptstore::data_sources_setup(sources.get()));
    ASSERT_TRUE(rptstore::store_roll_job());
    ASSERT_TRUE(fs::exists(mon + "/dbtmp/" + std::to_string(fake_now) + ".tlog"));

    // Availability over the ten minutes around midnight in one bucket: every second from the first
    // test to now, 32 of its 53 seconds up.
    {
      render_cancel_requested() = false;
      report_data_context ctx;
      metric_grid* g = request_metric_grid(ctx, stats_metric_availability, 1, 0, 0, midnight - 300, midnight + 300,
                                           600, 0, 1, -1);
      ASSERT_TRUE(g);
      ASSERT_TRUE(read_report_statistics(ctx, fake_now));
      EXPECT_EQ(g->row(0)[1].count, 53u);
      EXPECT_NEAR(g->row(0)[1].value, 32.0 / 53, 1e-12);
    }

    ASSERT_TRUE(open_log->close(1, stats_reason_roll, midnight + 86400));
    fake_now = midnight + 86400 + 10;
    std::string out;
    ASSERT_TRUE(run_commit(&out)) << out;
    const json day = read_day_file(day_file(today));
    ASSERT_FALSE(day.contains("error")) << day.dump();
    std::vector<uint32_t> times, want;
    for (const json& x : day["samples"]) times.push_back(x["time"].get<uint32_t>());
    for (uint32_t t = midnight; t <= midnight + 22; ++t) want.push_back(t);
    EXPECT_EQ(times, want);
    for (const std::string& name : names(mon + "/dbtmp"))
      EXPECT_EQ(name.find(".underflow"), std::string::npos) << name;
  }
}

// A monitoring service killed while it writes a statistics file leaves it unclosed, torn inside its
// last block at worst; started again it writes a new file and never appends behind the torn tail.
// The promotion takes both: every run of a block written whole before the kill, and every run of
// the new file, reaches the day file, and the torn file is not set aside as damaged. The writer is
// a real process killed with SIGKILL while it writes a block; the torn case cuts the killed file
// inside the last block it reported whole.
TEST_F(StoreCommit, AServiceKilledWhileItWritesLosesNoRecordItWroteWhole) {
  const uint32_t day = 19030;
  const uint32_t runs_per_block = 20000;
  const struct {
    const char* what;
    bool cut;
  } cases[] = {{"killed while it writes a block", false}, {"torn inside its last whole block", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mon + "/dbtmp");
    fs::remove_all(rpt + "/dbstore");
    fs::create_directories(mon + "/dbtmp");
    fake_now = (day + 1) * 86400 + 50;
    set_commit(day);
    const auto run_at = [&](uint32_t i, uint64_t& x) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;  // values that deflate poorly: blocks of many writes
      return service_run(1 + i % 4, day * 86400 + 100 + i / 4, 1, i % 9 != 0, 10, double(x >> 11));
    };

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      auto log = stats_txlog::create(mon + "/dbtmp", day * 86400 + 10, installation, 1);
      if (!log) ::_exit(2);
      uint64_t x = 88172645463325252ull;
      for (uint32_t i = 0; i < 50 * runs_per_block;) {
        if (!log->append(1, 1, run_at(i, x))) ::_exit(3);
        if (++i % runs_per_block) continue;
        if (!log->flush()) ::_exit(4);
        const uint64_t done[2] = {i, log->bytes_written()};
        if (::write(report[1], done, sizeof done) != sizeof done) ::_exit(5);
      }
      ::_exit(6);
    }
    ::close(report[1]);
    // Three blocks reported whole, then the kill as soon as the fourth is being written.
    uint64_t done[3][2] = {};
    for (auto& d : done) {
      pollfd p{report[0], POLLIN, 0};
      if (::poll(&p, 1, 120000) != 1) ::kill(child, SIGKILL);  // a writer that hangs fails the test, not the run
      ASSERT_EQ(::read(report[0], d, sizeof d), ssize_t(sizeof d));
    }
    std::string path;
    for (const auto& e : fs::directory_iterator(mon + "/dbtmp")) path = e.path().string();
    ASSERT_FALSE(path.empty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::file_size(path) <= done[2][1] && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(report[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_GT(fs::file_size(path), done[2][1]) << "the fourth block was never begun";
    uint64_t whole = done[2][0];
    if (c.cut) {
      fs::resize_file(path, done[2][1] - 40);  // inside the third block's deflated bytes
      whole = done[1][0];
    }

    // Started again: a new file, some runs, a proper stop.
    stats_log_settings().folder = mon + "/dbtmp";
    stats_log_settings().now = [] { return 19030u * 86400 + 60000; };
    stats_log_settings().installation_id = installation;
    ASSERT_TRUE(stats_log_open());
    EXPECT_NE(platform::native_path(stats_log_path()), path);
    for (uint32_t i = 0; i < 400; ++i)
      ASSERT_TRUE(stats_log_append(1, 1, service_run(9, day * 86400 + 70000 + i, 1, true, 10, 1)));
    ASSERT_TRUE(stats_log_close(0, stats_reason_stop));
    stats_log_settings() = stats_log_options{};

    std::string out;
    ASSERT_TRUE(run_commit(&out)) << out;
    EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
    EXPECT_TRUE(names(mon + "/dbtmp").empty()) << out;
    const json d = read_day_file(day_file(day));
    ASSERT_FALSE(d.contains("error")) << d.dump();
    std::map<int64_t, std::vector<uint32_t>> got;
    for (const json& s : d["samples"]) got[s["id"].get<int64_t>()].push_back(s["time"].get<uint32_t>());
    // The killed writer's runs: every one of its whole blocks, in order, and none invented.
    uint64_t killed = 0;
    for (int64_t id = 1; id <= 4; ++id) {
      SCOPED_TRACE(id);
      const std::vector<uint32_t>& t = got[id];
      killed += t.size();
      for (size_t k = 0; k < t.size(); ++k) ASSERT_EQ(t[k], day * 86400 + 100 + k);
    }
    EXPECT_GE(killed, whole);
    EXPECT_EQ(killed % runs_per_block, 0u);  // whole blocks only (the kill may come after the fourth's end)
    EXPECT_EQ(got[9].size(), 400u);
  }
}

namespace {

// Where the roll under test stops, as a kill there would: the n-th time it reaches `step`.
const char* stop_step = "";
int stop_after = 0;
bool stop_here(const char* step) { return std::strcmp(step, stop_step) == 0 && --stop_after == 0; }

// Every file the reports read over [from, to], as the data sources hand them on.
struct file_list : rptstore::v8rptsrv_filehandler {
  std::vector<std::string> paths;
  void* open_file(const std::string& path, uint32_t, uint32_t) override {
    paths.push_back(path);
    return this;
  }
  void close_file(void*) override {}
  bool process_file(void*) override { return true; }
  void finish_files() override {}
};

}  // namespace

// A roll killed anywhere between naming its day files and setting tlogcommit: the next start of the
// reporting service (or the next roll) finishes it, so the reports read every sample exactly once
// and the folders hold what an uninterrupted roll leaves.
TEST_F(StoreCommit, ARollKilledHalfWayIsFinishedSoEverySampleIsReadOnce) {
  const uint32_t today = 19020;
  // Three monitors every ten minutes over three days and today's first hour, one file a day, none
  // running over a midnight (a sample that does is in both its days' files, by design).
  std::vector<std::vector<sample>> files(4);
  std::multiset<std::pair<int64_t, uint32_t>> every;
  for (uint32_t t = (today - 3) * 86400 + 30; t < today * 86400 + 3000; t += 600)
    for (int64_t id = 1; id <= 3; ++id) {
      files[t / 86400 - (today - 3)].push_back({id, t + uint32_t(id), 20, id != 2 || t % 1800 != 30});
      every.insert({id, t + uint32_t(id)});
    }
  using samples_by_file = std::map<std::string, std::multiset<std::pair<int64_t, uint32_t>>>;
  // Each file of a folder with the samples the independent readers find in it.
  const auto folder_samples = [&](const std::string& folder, samples_by_file& out) {
    for (const std::string& name : names(folder)) {
      const std::string path = folder + "/" + name;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".plog") == 0) {
        const json d = read_day_file(path);
        EXPECT_FALSE(d.contains("error")) << d.dump();
        for (const json& s : d["samples"]) out[name].insert({s["id"].get<int64_t>(), s["time"].get<uint32_t>()});
      } else if (name.size() > 5 && name.compare(name.size() - 5, 5, ".tlog") == 0) {
        out[name] = tlog_samples(path);
      } else {
        out[name];
      }
    }
  };
  const std::string catalog =
      "<catalog><sources><s><path>" + mon + "/dbtmp</path><type>v8hot</type></s></sources></catalog>";
  const auto start_over = [&] {
    rptstore::data_sources_clear();
    fs::remove_all(mon + "/dbtmp");
    fs::remove_all(rpt + "/dbstore");
    fs::remove(rpt + "/virtual.temp");
    fs::create_directories(mon + "/dbtmp");
    fake_now = today * 86400 + 3600;
    set_commit(today - 3);
    for (size_t i = 0; i < files.size(); ++i) write_tlog((today - 3 + uint32_t(i)) * 86400 + 5, files[i]);
  };
  // The day files of today's roll and its overflow, as the reports read them afterwards.
  const auto read_back = [&](std::multiset<std::pair<int64_t, uint32_t>>& got, std::string& said) {
    xml_ptr sources(xml_parse(catalog.c_str()));
    ::testing::internal::CaptureStdout();
    const bool made = rptstore::data_sources_setup(sources.get());
    said = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(made);
    file_list list;
    ASSERT_TRUE(rptstore::enumerate_store_files((today - 3) * 86400, fake_now, &list));
    for (const std::string& path : list.paths) {
      if (path.size() > 5 && path.compare(path.size() - 5, 5, ".plog") == 0) {
        const json d = read_day_file(path);
        EXPECT_FALSE(d.contains("error")) << d.dump();
        for (const json& s : d["samples"]) got.insert({s["id"].get<int64_t>(), s["time"].get<uint32_t>()});
      } else {
        for (const auto& s : tlog_samples(path)) got.insert(s);
      }
    }
  };

  // The reference: a roll that is not interrupted.
  start_over();
  std::string out;
  ASSERT_TRUE(run_commit(&out)) << out;
  samples_by_file reference;
  folder_samples(mon + "/dbtmp", reference);
  folder_samples(rpt + "/dbstore", reference);
  ASSERT_EQ(reference.size(), 4u);  // three day files and the overflow
  {
    std::multiset<std::pair<int64_t, uint32_t>> got;
    read_back(got, out);
    ASSERT_EQ(got, every);
  }

  const struct {
    const char* what;
    const char* step;
    int nth;
  } kills[] = {
      {"after the journal is written", "journal", 1},
      {"after the overflow's rename", "overflow", 1},
      {"after one of the four deletes", "delete", 1},
      {"after three of the four deletes", "delete", 3},
      {"before tlogcommit is set", "tlogcommit", 1},
  };
  const struct {
    const char* what;
    bool by_roll;  // else by the reporting service's start
  } recoveries[] = {{"finished by the next start", false}, {"finished by the next roll", true}};
  for (const auto& k : kills)
    for (const auto& r : recoveries) {
      SCOPED_TRACE(std::string(k.what) + ", " + r.what);
      start_over();
      stop_step = k.step;
      stop_after = k.nth;
      rptstore::tlog_commit_set_stop(stop_here);
      EXPECT_FALSE(run_commit(&out)) << out;
      rptstore::tlog_commit_set_stop(nullptr);
      ASSERT_EQ(stop_after, 0) << "the roll never reached " << k.step;
      EXPECT_EQ(commit(), today - 3);
      if (r.by_roll) {
        EXPECT_FALSE(run_commit(&out));  // finished, the day is done
        EXPECT_NE(out.find("tlogcommit is up to date"), std::string::npos) << out;
        EXPECT_NE(out.find("finished the daily roll that was interrupted: tlogcommit raised to " +
                           std::to_string(today)),
                  std::string::npos)
            << out;
      }
      std::multiset<std::pair<int64_t, uint32_t>> got;
      read_back(got, out);
      if (!r.by_roll) {
        EXPECT_NE(out.find("finished the daily roll that was interrupted: its journal "), std::string::npos) << out;
      }
      EXPECT_EQ(got, every);
      EXPECT_EQ(commit(), today);
      samples_by_file left;
      folder_samples(mon + "/dbtmp", left);
      folder_samples(rpt + "/dbstore", left);
      EXPECT_EQ(left, reference);
      // Finished once: a later start or roll finds nothing to finish.
      rptstore::data_sources_clear();
      EXPECT_FALSE(run_commit(&out));
      EXPECT_EQ(out.find("interrupted"), std::string::npos) << out;
    }
}

// A journal that cannot be read is set aside and nothing of it is done: the files it would name
// are all kept, and the roll goes on as if there had been none.
TEST_F(StoreCommit, AnUnreadableRollJournalIsSetAsideUntouched) {
  const uint32_t today = 19020;
  const struct {
    const char* what;
    std::string text;
  } journals[] = {
      {"cut short before its end", "kxroll 1\nday\t19020\ndelete\t%F\n"},
      {"a line not understood", "kxroll 1\nday\t19020\nremove\t%F\nend\n"},
      {"no day", "kxroll 1\ndelete\t%F\nend\n"},
      {"another file", "<xml/>\n"},
      {"empty", ""},
  };
  for (const auto& c : journals) {
    SCOPED_TRACE(c.what);
    rptstore::data_sources_clear();
    fs::remove_all(mon + "/dbtmp");
    fs::remove_all(rpt + "/dbstore");
    fs::create_directories(mon + "/dbtmp");
    fake_now = today * 86400 + 3600;
    set_commit(today - 1);
    const std::string f = write_tlog((today - 1) * 86400, {{1, (today - 1) * 86400 + 10, 5, true}});
    std::string text = c.text;
    if (const size_t at = text.find("%F"); at != std::string::npos) text.replace(at, 2, f);
    const std::string journal = mon + "/dbtmp/tlogroll.journal";
    std::ofstream(journal, std::ios::binary) << text;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(rptstore::finish_interrupted_roll());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tlogroll.journal cannot be read"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(f));
    EXPECT_FALSE(fs::exists(journal));
    ASSERT_TRUE(fs::exists(journal + ".unreadable"));
    EXPECT_EQ(commit(), today - 1);
    // The roll is not held back by it.
    std::string roll_out;
    EXPECT_TRUE(run_commit(&roll_out)) << roll_out;
    EXPECT_FALSE(fs::exists(f));
    EXPECT_TRUE(fs::exists(day_file(today - 1)));
  }
}

// A day file that cannot take its name fails the run: the days named already are removed and
// every statistics file is kept, so the next roll makes them all again instead of losing that day.
TEST_F(StoreCommit, ADayFileThatCannotBeNamedKeepsEveryStatisticsFile) {
  const uint32_t today = 19020;
  fake_now = today * 86400 + 3600;
  set_commit(today - 3);
  std::vector<sample> samples;
  for (uint32_t day = today - 3; day <= today; ++day) samples.push_back({1, day * 86400 + 100, 10, true});
  const std::string f = write_tlog((today - 3) * 86400, samples);
  // Something that is no file holds the middle day's name.
  fs::create_directories(day_file(today - 2));
  std::string out;
  EXPECT_FALSE(run_commit(&out)) << out;
  EXPECT_NE(out.find("unable to name storage file"), std::string::npos) << out;
  EXPECT_EQ(commit(), today - 3);
  EXPECT_EQ(names(mon + "/dbtmp"), std::set<std::string>{fs::path(f).filename().string()});
  EXPECT_EQ(tlog_samples(f).size(), 4u);
  EXPECT_EQ(names(rpt + "/dbstore"), std::set<std::string>{fs::path(day_file(today - 2)).filename().string()});

  fs::remove(day_file(today - 2));
  ASSERT_TRUE(run_commit(&out)) << out;
  EXPECT_EQ(commit(), today);
  for (uint32_t day = today - 3; day < today; ++day) EXPECT_EQ(read_day_file(day_file(day))["samples"].size(), 1u);
}
