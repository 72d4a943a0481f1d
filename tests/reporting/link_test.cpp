// The report link server in this process, driven by the monitoring-service peer (kxsrv_peer.py):
// banner, the three commands answered at once, the queued commands and their jobs, the render
// de-duplication and cancellation, the default connection, the peer check and the info pushes.
#include "base/taskman.h"
#include "clients/tcp_socket_owner.h"
#include "clients/rpt_bridge_session.h"
#include "reporting/kxsrv_peer.h"
#include "reporting/palette_registry.h"
#include "reporting/rpt_commands.h"
#include "reporting/rpt_info.h"
#include "reporting/rpt_job_queue.h"
#include "reporting/rpt_link_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>
#include <thread>

using kx_test::kxsrv_peer;

namespace {

std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string u64(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string render_body(uint64_t report, const std::string& rest = "tpl") { return u32(0) + u64(report) + rest; }

// The document without the process's run times, which change from one reading to the next; false
// in `had_times` when one of them is missing or malformed.
std::string without_times(std::string doc, bool& had_times) {
  had_times = true;
  for (const char* tag : {"runtime", "cputime", "avgcpu"}) {
    const std::string open = std::string("<") + tag + ">", close = std::string("</") + tag + ">";
    const size_t a = doc.find(open), b = doc.find(close);
    if (a == std::string::npos || b == std::string::npos || b < a) {
      had_times = false;
      continue;
    }
    const std::string value = doc.substr(a + open.size(), b - a - open.size());
    if (value.empty() || value.find_first_not_of("0123456789.") != std::string::npos) had_times = false;
    doc.erase(a, b + close.size() - a);
  }
  return doc;
}

const char* const empty_document =
    "<info><rt><seen>0</seen><start>0</start><stop>0</stop></rt><ver><major>11</major><minor>2</minor>"
    "<build>110</build></ver><q></q><pals><pal><id></id><desc>No Description Available</desc></pal></pals></info>";

bool wait_until(const std::function<bool()>& pred, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

class ReportLink : public ::testing::Test {
 protected:
  void SetUp() override {
    stop = platform::event::create(true, false);
    ASSERT_TRUE(stop);
    running_render_id() = 0;
    render_cancel_requested() = false;
    render_rows_seen() = 0;
    render_started_at() = 0;
    render_stopped_at() = 0;
    palette_registry_global().load();
    // A render that runs until it is told to stop (or the service stops), and answers which report
    // it was; while `hold` is set it does not end even then.
    rpt_set_render([this](rpt_job& job) {
      ++renders;
      while ((!render_cancel_requested() || hold) && !stop->is_set())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      job.body.free_blocks();
      job.body.append("stopped " + std::to_string(job.second_id));
      return true;
    });
    rpt_set_roll([this] {
      ++rolls;
      return true;
    });
    rpt_jobs_open();
    taskman = std::thread([this] { dyntask_global().run_dispatcher(stop.get()); });
    server.start(0, *stop);
    port = server.wait_bound(5000);
    ASSERT_NE(port, 0);
    loop = std::thread([this] { rpt_job_loop(*stop); });
  }
  void TearDown() override {
    stop->set();
    if (loop.joinable()) loop.join();
    rpt_jobs_close();
    server.join();
    if (taskman.joinable()) taskman.join();
    wait_until([] { return dyntask_global().running_count() == 0; });
    rpt_set_render(nullptr);
    rpt_set_roll(nullptr);
  }

  std::unique_ptr<platform::event> stop;
  rpt_link_server server;
  uint16_t port = 0;
  std::thread loop, taskman;
  std::atomic<int> renders{0}, rolls{0};
  std::atomic<bool> hold{false};
};

}  // namespace

TEST_F(ReportLink, BannerInfoDocumentAndDefaultConnection) {
  kxsrv_peer peer;
  ASSERT_TRUE(peer.start(port));
  EXPECT_EQ(peer.banner(), "200 Reporting Services Available");
  // "getinfo.1" works without "setdefcon.1"; no render so far: zeros, then the run times.
  auto a = peer.wait_answer(peer.request("getinfo.1", "ignored"));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->first);
  bool times = false;
  EXPECT_EQ(without_times(a->second, times), empty_document);
  EXPECT_NE(a->second.find("<cputime>"), std::string::npos) << a->second;  // the run time may still be 0 s

  // "setdefcon.1": an empty pass, then the whole document as "cinfo.1".
  EXPECT_EQ(peer.request_count("cinfo.1"), 0u);
  auto d = peer.wait_answer(peer.request("setdefcon.1"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->first);
  EXPECT_EQ(d->second, "");
  ASSERT_TRUE(peer.wait_event("request", "cinfo.1"));
  const std::string info = peer.request_bodies("cinfo.1").at(0);
  EXPECT_EQ(without_times(info, times), empty_document);
  rpt_bridge_session* s = rpt_default_connection_acquire();
  ASSERT_TRUE(s);
  s->release();
  // The end of the default connection forgets it; the listener keeps accepting.
  peer.close_connection();
  ASSERT_TRUE(wait_until([] {
    rpt_bridge_session* c = rpt_default_connection_acquire();
    if (c) c->release();
    return c == nullptr;
  }));
  ASSERT_TRUE(peer.connect(port));
  auto again = peer.wait_answer(peer.request("getinfo.1"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->first);
}

TEST_F(ReportLink, ShortBodiesFailAtOnceAndJobsWithoutWorkFail) {
  kxsrv_peer peer;
  ASSERT_TRUE(peer.start(port));
  struct row {
    const char* cmd;
    std::string body;
    bool pass;
    std::string answer;
  } rows[] = {
      {"render.1", std::string(11, 'x'), false, ""},            // 12 bytes of ids needed
      {"i.today.1", std::string(7, 'x'), false, ""},            // at once
      {"i.today.1", std::string(8, 'x'), false, ""},            // queued, then a fail
      {"I.ITEM.XML.1", std::string(16, 'x') + "more", false, ""},
      {"c.item.xml.1", "abc", false, ""},
      {"db.repair.1", "keep this", false, "keep this"},         // the body comes back
      {"db.roll.1", "roll body", false, "roll body"},
      {"cancel.1", "1234", true, ""},                           // too short: cancels nothing
      {"cancel.1", "", true, ""},
      {"no.such.1", "x", false, ""},
  };
  for (const row& r : rows) {
    auto a = peer.wait_answer(peer.request(r.cmd, r.body));
    ASSERT_TRUE(a) << r.cmd;
    EXPECT_EQ(a->first, r.pass) << r.cmd;
    EXPECT_EQ(a->second, r.answer) << r.cmd;
  }
  EXPECT_EQ(rolls, 1);
  EXPECT_EQ(renders, 0);
}

TEST_F(ReportLink, NewerRenderOfAReportStopsTheRunningOneAndReplacesTheWaitingOne) {
  kxsrv_peer peer;
  ASSERT_TRUE(peer.start(port));
  hold = true;  // the first ends only after all three came
  const uint32_t first = peer.request("render.1", render_body(5));
  ASSERT_TRUE(wait_until([] { return running_render_id() == 5; }));
  const uint32_t second = peer.request("render.1", render_body(5));
  ASSERT_TRUE(wait_until([] { return render_cancel_requested() && rpt_jobs_count() == 1; }));
  const auto queue_text = [] {
    MemQ q;
    rpt_jobs_write_queue(q);
    return q.to_string();
  };
  const std::string with_second = queue_text();
  const uint32_t third = peer.request("render.1", render_body(5));
  // The third has replaced the second: one job waits, another than before.
  ASSERT_TRUE(wait_until([&] { return rpt_jobs_count() == 1 && queue_text() != with_second; })) << with_second;
  hold = false;
  // The first was told to stop and is answered with its own result.
  auto a1 = peer.wait_answer(first);
  ASSERT_TRUE(a1);
  EXPECT_TRUE(a1->first);
  EXPECT_EQ(a1->second, "stopped 5");
  // The third runs after it; the second was dropped without an answer.
  ASSERT_TRUE(wait_until([&] { return renders == 2 && running_render_id() == 5; }));
  EXPECT_FALSE(peer.wait_answer(second, 0));
  EXPECT_EQ(rpt_jobs_count(), 0u);
  auto c = peer.wait_answer(peer.request("cancel.1", u64(5)));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->first);
  auto a3 = peer.wait_answer(third);
  ASSERT_TRUE(a3);
  EXPECT_EQ(a3->second, "stopped 5");
  // The renders run one after another in their order: the second, had it stayed, would have been
  // answered before the third.
  EXPECT_FALSE(peer.wait_answer(second, 0));
  EXPECT_EQ(renders, 2);
}

TEST_F(ReportLink, QueueListsRunningAndWaitingRendersAndRollsButNotOtherJobs) {
  kxsrv_peer peer;
  ASSERT_TRUE(peer.start(port));
  peer.request("render.1", render_body(5));
  ASSERT_TRUE(wait_until([] { return running_render_id() == 5; }));
  const uint32_t seq7 = peer.request("render.1", render_body(7));
  const uint32_t seq9 = peer.request("render.1", render_body(9));
  peer.request("i.today.1", std::string(8, '\0'));
  peer.request("db.roll.1");
  // Report id 0 is never de-duplicated.
  const uint32_t zero_a = peer.request("render.1", render_body(0));
  const uint32_t zero_b = peer.request("render.1", render_body(0));
  ASSERT_TRUE(wait_until([] { return rpt_jobs_count() == 6; }));
  MemQ q;
  build_info_document(q, info_queue);
  EXPECT_EQ(q.to_string(), "<q><u><t>rpt</t><id>-1</id><own>5</own></u><u><t>rpt</t><id>" + std::to_string(seq7) +
                               "</id><own>7</own></u><u><t>rpt</t><id>" + std::to_string(seq9) +
                               "</id><own>9</own></u><u><t>roll</t></u><u><t>rpt</t><id>" + std::to_string(zero_a) +
                               "</id><own>0</own></u><u><t>rpt</t><id>" + std::to_string(zero_b) +
                               "</id><own>0</own></u></q>");
  // "cancel.1" of a waiting report drops it without an answer.
  // The cancel is answered on the thread that dropped the job, after it: an answer to the dropped
  // one would have come first.
  ASSERT_TRUE(peer.wait_answer(peer.request("cancel.1", u64(7))));
  ASSERT_TRUE(wait_until([] { return rpt_jobs_count() == 5; }));
  EXPECT_FALSE(peer.wait_answer(seq7, 0));
}

TEST_F(ReportLink, EndOfTheDefaultConnectionDropsEveryQueuedJobAndStopsTheRender) {
  kxsrv_peer main, other;
  ASSERT_TRUE(main.start(port));
  ASSERT_TRUE(other.start(port));
  ASSERT_TRUE(main.wait_answer(main.request("setdefcon.1")));
  const uint32_t running = other.request("render.1", render_body(3));
  ASSERT_TRUE(wait_until([] { return running_render_id() == 3; }));
  const uint32_t waiting = other.request("render.1", render_body(4));
  ASSERT_TRUE(wait_until([] { return rpt_jobs_count() == 1; }));
  main.close_connection();
  // The running render is told to stop and still answered on its own session; the waiting one goes.
  auto a = other.wait_answer(running);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->second, "stopped 3");
  EXPECT_EQ(rpt_jobs_count(), 0u);
  // A roll queued now is answered only once every job before it has run; the waiting render, had it
  // stayed, would run until told to stop and keep the roll unanswered.
  ASSERT_TRUE(other.wait_answer(other.request("db.roll.1"), 60000));
  EXPECT_FALSE(other.wait_answer(waiting, 0));
  EXPECT_EQ(renders, 1);
}

TEST_F(ReportLink, RenderPushesRuntimeAndQueueToTheDefaultConnection) {
  kxsrv_peer peer;
  ASSERT_TRUE(peer.start(port));
  ASSERT_TRUE(peer.wait_answer(peer.request("setdefcon.1")));
  ASSERT_TRUE(peer.wait_event("request", "cinfo.1"));
  const uint32_t r = peer.request("render.1", render_body(11));
  // At the start: rt and q at once.
  ASSERT_TRUE(wait_until([&] { return peer.request_count("cinfo.1") >= 2; }));
  const std::string start = peer.request_bodies("cinfo.1").at(1);
  EXPECT_TRUE(start.starts_with("<info><rt><seen>0</seen><start>")) << start;
  EXPECT_TRUE(start.ends_with("</rt><q><u><t>rpt</t><id>-1</id><own>11</own></u></q></info>")) << start;
  peer.request("cancel.1", u64(11));
  ASSERT_TRUE(peer.wait_answer(r));
  // 2 s after the end: rt and q once more, with the stop time set.
  ASSERT_TRUE(wait_until([&] {
    for (const std::string& b : peer.request_bodies("cinfo.1"))
      if (b.find("<q></q>") != std::string::npos && b.find("<stop>0</stop>") == std::string::npos) return true;
    return false;
  }));
}

TEST_F(ReportLink, RollRunsThePromotionAndPushesRuntimeAndQueue) {
  kxsrv_peer peer;
  ASSERT_TRUE(peer.start(port));
  ASSERT_TRUE(peer.wait_answer(peer.request("setdefcon.1")));
  ASSERT_TRUE(peer.wait_event("request", "cinfo.1"));
  auto a = peer.wait_answer(peer.request("db.roll.1"));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->first);  // the monitoring service ignores it
  EXPECT_EQ(rolls, 1);
  ASSERT_TRUE(wait_until([&] { return peer.request_count("cinfo.1") >= 2; }));
  const std::string push = peer.request_bodies("cinfo.1").at(1);
  EXPECT_TRUE(push.starts_with("<info><rt><seen>0</seen>")) << push;
  EXPECT_TRUE(push.ends_with("</rt><q></q></info>")) << push;
}

TEST_F(ReportLink, PeriodicPushEndsOnceTheDefaultConnectionIsGone) {
  auto pushes_queued = [] {
    for (const auto& [name, due] : dyntask_global().queued())
      if (name == "rptupdateinfo") return true;
    return false;
  };
  kxsrv_peer peer;
  ASSERT_TRUE(peer.start(port));
  ASSERT_TRUE(peer.wait_answer(peer.request("setdefcon.1")));
  hold = true;  // the render outlives the connection
  peer.request("render.1", render_body(21));
  ASSERT_TRUE(wait_until([&] { return peer.request_count("cinfo.1") >= 2; }));
  ASSERT_TRUE(wait_until(pushes_queued));  // the next push of the render, 5 s on
  peer.close_connection();
  // Its next run finds no default connection and ends the periodic push.
  EXPECT_TRUE(wait_until([&] { return !pushes_queued() && dyntask_global().running_count() == 0; }, 9000));
  EXPECT_EQ(running_render_id(), 21u);
  hold = false;
}

TEST_F(ReportLink, ClientOfAnotherAccountIsClosedBeforeTheBanner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the peer as another account";
  kxsrv_peer stranger;
  EXPECT_FALSE(stranger.start(port, 65534, 3000));
  EXPECT_TRUE(stranger.wait_event("closed", "", 5000));
  EXPECT_FALSE(stranger.wait_event("banner", "", 100));
  // Ours still gets in.
  kxsrv_peer peer;
  ASSERT_TRUE(peer.start(port));
  EXPECT_EQ(peer.banner(), "200 Reporting Services Available");
  // A client port no socket has is nobody's.
  EXPECT_FALSE(rpt_link_client_trusted(port, 1, static_cast<uint32_t>(::geteuid())));
}

// Another installation's monitoring service on this port (its own link key), or a local program that
// proves nothing: refused before the banner, so it never becomes the default connection and its
// leaving takes nothing from ours.
TEST_F(ReportLink, APeerWithoutTheLinkKeyIsRefusedAndLeavesTheDefaultConnectionAlone) {
  kxsrv_peer main;
  ASSERT_TRUE(main.start(port));
  EXPECT_EQ(main.banner(), "200 Reporting Services Available");
  ASSERT_TRUE(main.wait_answer(main.request("setdefcon.1")));
  {
    kxsrv_peer other;
    ASSERT_TRUE(other.start(port));
    EXPECT_FALSE(other.connect(port, 5000, "wrong"));
    EXPECT_TRUE(other.wait_event("proof_refused"));
    // Without a proof the challenge is all it hears; its first request is taken for a proof and refused.
    ASSERT_TRUE(other.connect(port, 5000, "none"));
    EXPECT_EQ(other.banner().rfind("100 kxproof ", 0), 0u) << other.banner();
    const size_t from = other.event_count();
    other.request("setdefcon.1");
    EXPECT_TRUE(other.wait_event("closed", "", 15000, from));
    EXPECT_FALSE(other.wait_event("answer", "", 100, from));
  }
  rpt_bridge_session* still = rpt_default_connection_acquire();
  EXPECT_NE(still, nullptr) << "a refused peer took the default connection";
  if (still) still->release();
  // Ours is served as before.
  EXPECT_TRUE(main.wait_answer(main.request("getinfo.1")));
}

namespace {

// A child process of another account (nobody) holding `count` connections to 127.0.0.1:port; it
// writes one byte to `ready` once every connect has been made, and ends when killed.
pid_t foreign_flood(uint16_t port, int count, int ready) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = std::max<rlim_t>(r.rlim_cur, std::min<rlim_t>(r.rlim_max, rlim_t(count) + 64));
  ::setrlimit(RLIMIT_NOFILE, &r);
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) ::_exit(3);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  const char one = 1;
  if (::write(ready, &one, 1) != 1) ::_exit(4);
  for (;;) ::pause();
}

}  // namespace

// 2,000 connections of another local account at once: each is closed before the banner, the log
// says so once for that account within the interval, and our own peer gets in behind them. Each
// connection's owner is one socket the kernel looks up, not a walk of its table: a walk per
// connection would be some four million sockets described, and seconds before ours is linked.
TEST_F(ReportLink, AFloodOfAnotherAccountsConnectionsIsLoggedOnceAndLeavesOursLinked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the flood as another account";
  std::ostringstream log;
  const auto previous = spdlog::default_logger();
  auto capture = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  spdlog::set_default_logger(capture);
  rpt_link_set_refusal_interval(60);
  kxsrv_peer peer;  // started before the flood: only its new connection is timed
  ASSERT_TRUE(peer.start(port));
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t flood = foreign_flood(port, 2000, pipe_fds[1]);
  ASSERT_GT(flood, 0);
  char got = 0;
  pollfd p{pipe_fds[0], POLLIN, 0};
  const bool flooded = ::poll(&p, 1, 60000) == 1 && ::read(pipe_fds[0], &got, 1) == 1;
  const uint64_t described_before = tcp_owner_sockets_described();
  const auto start = std::chrono::steady_clock::now();
  const bool linked = flooded && peer.connect(port, 60000);
  const auto took = std::chrono::steady_clock::now() - start;
  ::kill(flood, SIGKILL);
  ::waitpid(flood, nullptr, 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_TRUE(flooded);
  ASSERT_TRUE(linked);
  EXPECT_EQ(peer.banner(), "200 Reporting Services Available");
  std::printf("linked behind the flood after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // About one socket for each of the 2,001 look-ups, and the listeners of a few walks of them;
  // a walk of the table per connection would be millions.
  const uint64_t described = tcp_owner_sockets_described() - described_before;
  std::printf("sockets the kernel described meanwhile: %llu\n", static_cast<unsigned long long>(described));
  EXPECT_LT(described, 20000u);
  // Every foreign connection was shed: one line for the account, none for ours.
  ASSERT_TRUE(wait_until([&] { return server.connection_count() <= 1; }));
  spdlog::set_default_logger(previous);
  const std::string text = log.str();
  size_t lines = 0;
  for (size_t at = text.find("refused"); at != std::string::npos; at = text.find("refused", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << text;
  EXPECT_NE(text.find("its socket belongs to another account (uid 65534)"), std::string::npos) << text;
  rpt_link_set_refusal_interval(60);
}

namespace {

// The threads of this process now.
size_t thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return size_t(std::stoul(line.substr(8)));
  return 0;
}

}  // namespace

// Connections of our own account that never prove the key, far more than may prove at once: the
// oldest make room, so the threads they hold stay bounded, the log says so once, and our peer,
// which proves at once, gets in behind them.
TEST_F(ReportLink, ACrowdThatNeverProvesHoldsFewThreadsAndLeavesOursLinked) {
  std::ostringstream log;
  const auto previous = spdlog::default_logger();
  auto capture = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  spdlog::set_default_logger(capture);
  rpt_link_set_refusal_interval(60);
  kxsrv_peer peer;
  ASSERT_TRUE(peer.start(port));
  const size_t threads_before = thread_count();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> crowd;
  for (int i = 0; i < 600; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    crowd.push_back(fd);
  }
  ASSERT_TRUE(peer.connect(port, 60000));
  EXPECT_EQ(peer.banner(), "200 Reporting Services Available");
  const size_t threads = thread_count();
  std::printf("  %zu connections that never prove: %zu threads more than before\n", crowd.size(),
              threads - threads_before);
  EXPECT_LE(threads, threads_before + 2 * rpt_link_proving_max);
  for (int fd : crowd) ::close(fd);
  spdlog::set_default_logger(previous);
  const std::string text = log.str();
  size_t lines = 0;
  for (size_t at = text.find("connections were proving the link key at once"); at != std::string::npos;
       at = text.find("connections were proving the link key at once", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << text;
}
