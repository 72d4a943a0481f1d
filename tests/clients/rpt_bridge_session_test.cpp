// The report link endpoint against a raw loopback peer that writes and reads the wire bytes itself.
#include "clients/rpt_bridge_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One connection: the endpoint's socket (accepted) and the peer's raw descriptor.
struct link_pair {
  // Stays null when the constructor returned early, and becomes null again when a test moves it
  // into its session. The raw descriptor `peer` remains with this struct, whose destructor closes
  // it.
  std::unique_ptr<wsTcp> endpoint;
  int peer = -1;
  link_pair() {
    wsTcpServerFactory server;
    // Port 0 lets the system pick a free port, which local_port() reports for the connect below,
    // so no fixed number can clash with another program.
    if (!server.open(htonl(INADDR_LOOPBACK), 0)) return;
    peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server.local_port());
    // The kernel completes this connection from the listening queue before Accept is called, which
    // is why one thread can play both ends.
    if (::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    endpoint = server.Accept(ws_no_deadline, 5000);
  }
  ~link_pair() {
    if (peer >= 0) ::close(peer);
  }
  // MSG_NOSIGNAL turns a write to a closed link into a failed send instead of a SIGPIPE that would
  // kill the whole test program. The assertion leaves this method only; the calling test goes on
  // with its next line.
  void write(const std::string& bytes) const { ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  // Reads until `n` bytes came or the wait ran out.
  std::string read(size_t n, int ms = 5000) const {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd p{peer, POLLIN, 0};
      // Waiting in slices of 50 ms brings the loop back to its deadline check on a silent link.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      // Takes no more than is still wanted, so the bytes of a following message stay in the socket
      // for the next read. Asking for 11 bytes while 24 are waiting leaves 13.
      const ssize_t r = ::recv(peer, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) break;
      out.append(buf, static_cast<size_t>(r));
    }
    return out;
  }
  // True when the endpoint closed the connection within the wait.
  bool closed(int ms = 5000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{peer, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t r = ::recv(peer, buf, sizeof buf, 0);
      // Data that still arrives is thrown away. Both 0 (an orderly end) and an error such as a
      // reset count as closed.
      if (r <= 0) return true;
    }
    return false;
  }
};

struct recorded_call {
  uint32_t sequence;
  int status;
  std::string body;
};

class recording_sink final : public kx8_rpt_bridge_reqsink {
 public:
  void deliver(uint32_t sequence, int status, const char* body, uint32_t length) override {
    std::lock_guard<std::mutex> hold(m);
    // The body is copied because the test looks at it after deliver has returned. A null body is
    // recorded as an empty string.
    calls.push_back({sequence, status, body ? std::string(body, length) : std::string()});
  }
  std::vector<recorded_call> snapshot() {
    std::lock_guard<std::mutex> hold(m);
    return calls;
  }
  std::mutex m;
  std::vector<recorded_call> calls;
};

class recording_handler final : public kx8_rpt_bridge_cmdsink {
 public:
  void handle(rpt_bridge_session& s, uint32_t sequence, const char* body, uint32_t length) override {
    {
      // The body is recorded before the answer goes out, so a test that has read the answer also
      // finds the body. The inner block gives the lock back before anything is sent.
      std::lock_guard<std::mutex> hold(m);
      bodies.emplace_back(body, length);
      // Looks one byte past the given length: a handler may treat the body as a C string, so a
      // zero has to follow it. One body without it keeps the flag false for good.
      terminated = terminated && body[length] == '\0';
    }
    MemQ answer;
    answer.append("ok");
    s.send_answer(sequence, true, &answer);
  }
  std::mutex m;
  std::vector<std::string> bodies;
  bool terminated = true;
};

bool wait_until(const std::function<bool()>& f, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A last look after the deadline, for a condition that became true during the final sleep.
  return f();
}

// An endpoint on its own loop thread (client flag set: no banner), over a fresh connection.
struct running_link {
  link_pair pair;
  rpt_bridge_session* session = new rpt_bridge_session();
  std::thread loop;
  std::atomic<bool> ended{false};
  bool result = false;
  explicit running_link(bool client = true) {
    session->set_socket(std::move(pair.endpoint));
    // The thread starts here and not in an initializer, because `ended` and `result` are declared
    // after `loop` and must exist before the thread writes them.
    loop = std::thread([this, client] {
      // The result is stored before the atomic flag, so whoever has seen `ended` true may read
      // `result` without a lock.
      result = session->run(client);
      ended = true;
    });
  }
  ~running_link() {
    // Shutting the peer down makes run() return; without it the join would wait forever on an idle
    // link. The session is released only after the join, since the loop uses it until then.
    if (pair.peer >= 0) ::shutdown(pair.peer, SHUT_RDWR);
    loop.join();
    session->release();
  }
};

}  // namespace

// The rows pin the edges of the header grammar. A length of 8388608 passes and one more is
// refused; sequence 4294967295 is the largest that fits 32 bits. The length may be empty after its
// blank, as in "Q setdefcon.1 ", but "Q1 cmd" without that blank is refused.
TEST(RptBridgeHeader, FieldsAndViolations) {
  struct row {
    const char* line;
    bool ok;
    rpt_bridge_header::kind_t kind;
    uint32_t sequence;
    const char* command;
    uint32_t length;
  } rows[] = {
      {"Q5 flush 0", true, rpt_bridge_header::request, 5, "flush", 0},
      {"q12\tgetgrp\t7", true, rpt_bridge_header::request, 12, "getgrp", 7},
      {" \tA7 pass 3", true, rpt_bridge_header::answer, 7, "pass", 3},
      {"a7 ok 0", true, rpt_bridge_header::answer, 7, "ok", 0},
      {"Q setdefcon.1 ", true, rpt_bridge_header::request, 0, "setdefcon.1", 0},  // empty numbers count 0
      {"Q1 x 8388608", true, rpt_bridge_header::request, 1, "x", 8388608},
      {"Q4294967295 x 0", true, rpt_bridge_header::request, 4294967295u, "x", 0},
      {"200 Ready", true, rpt_bridge_header::other, 0, "", 0},
      {"200 Reporting Services Available", true, rpt_bridge_header::other, 0, "", 0},
      {"", true, rpt_bridge_header::other, 0, "", 0},
      {"Q1x cmd 0", false, {}, 0, "", 0},
      {"Q1 cmd 8388609", false, {}, 0, "", 0},
      {"Q4294967296 cmd 0", false, {}, 0, "", 0},
      {"Q1 cmd 99999999999999999999999", false, {}, 0, "", 0},
      {"Q1 cmd -1", false, {}, 0, "", 0},
      {"Q1 cmd 5 extra", false, {}, 0, "", 0},
      {"Q1 cmd", false, {}, 0, "", 0},
      {"A3", false, {}, 0, "", 0},
  };
  for (const row& r : rows) {
    rpt_bridge_header h;
    SCOPED_TRACE(r.line);
    ASSERT_EQ(rpt_bridge_parse_header(r.line, std::strlen(r.line), h), r.ok);
    // For a refused line just the return value counts; the other columns of such a row are
    // fillers.
    if (!r.ok) continue;
    EXPECT_EQ(h.kind, r.kind);
    EXPECT_EQ(h.sequence, r.sequence);
    if (r.kind != rpt_bridge_header::other) {
      EXPECT_EQ(h.command, r.command);
    }
    EXPECT_EQ(h.length, r.length);
  }
}

TEST(RptBridgeSession, HandlersAreFoundIgnoringCaseAndNamesAreUnique) {
  rpt_bridge_session* s = new rpt_bridge_session();
  auto* h = new recording_handler();
  // The blanks around the name are dropped on registration, as the lookup of "Flush" below shows.
  // A second name differing just in case is a duplicate.
  EXPECT_TRUE(s->add_handler(" flush ", h));
  EXPECT_FALSE(s->add_handler("FLUSH", h));
  EXPECT_FALSE(s->add_handler("", h));
  EXPECT_FALSE(s->add_handler("x", nullptr));
  EXPECT_EQ(s->find_handler("Flush"), h);
  EXPECT_EQ(s->find_handler("flushx"), nullptr);
  h->release();
  s->release();
}

TEST(RptBridgeSession, RequestsWithoutSocketAreRefused) {
  rpt_bridge_session* s = new rpt_bridge_session();
  auto* sink = new recording_sink();
  MemQ body;
  // The refusal is told by the return value alone: the sink must not be called as well, or a
  // caller would handle one failure twice.
  EXPECT_EQ(s->send_request("x", &body, sink), -1);
  EXPECT_FALSE(s->request_wait(&body, &body, 5));
  EXPECT_TRUE(sink->snapshot().empty());
  sink->release();
  s->release();
}

TEST(RptBridgeSession, AcceptingEndSendsItsBannerAndAnswersAPeerBanner) {
  running_link l(false);
  EXPECT_EQ(l.pair.read(11), "200 Ready\r\n");
  l.pair.write("200 Ready\r\n");
  // A banner from the peer is no request, yet the accepting end answers it with number 0.
  EXPECT_EQ(l.pair.read(11), "A0 fail 0\r\n");
  // A request without a handler: empty fail answer of its number.
  l.pair.write("Q9 nosuch 2\r\nab");
  EXPECT_EQ(l.pair.read(11), "A9 fail 0\r\n");
}

TEST(RptBridgeSession, RequestsReachTheirHandlerEvenWhenSplitByteByByte) {
  running_link l;
  auto* h = new recording_handler();
  ASSERT_TRUE(l.session->add_handler("flush", h));
  l.pair.write("Q5 flush 0\r\n");
  EXPECT_EQ(l.pair.read(13), "A5 pass 2\r\nok");
  const std::string split = "Q6 FLUSH 4\r\nbody";
  for (char c : split) {
    // Sixteen single-byte writes with pauses make the loop see the header and the body unfinished,
    // so it has to keep what it has between reads.
    l.pair.write(std::string(1, c));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(l.pair.read(13), "A6 pass 2\r\nok");
  {
    std::lock_guard<std::mutex> hold(h->m);
    ASSERT_EQ(h->bodies.size(), 2u);
    EXPECT_EQ(h->bodies[0], "");
    EXPECT_EQ(h->bodies[1], "body");
    EXPECT_TRUE(h->terminated);
  }
  h->release();
}

TEST(RptBridgeSession, AnswersReachTheirSinkOnce) {
  running_link l;
  auto* sink = new recording_sink();
  std::vector<int64_t> seqs;
  for (int i = 0; i < 7; ++i) {
    MemQ body;
    body.append("b" + std::to_string(i));
    seqs.push_back(l.session->send_request("cmd", &body, sink));
  }
  ASSERT_EQ(seqs.front(), 1);
  ASSERT_EQ(seqs.back(), 7);
  std::string expect;
  // Sequences count from 1 and bodies from 0, so the first request reads "Q1 cmd 2", CR LF, "b0".
  for (int i = 1; i <= 7; ++i) expect += "Q" + std::to_string(i) + " cmd 2\r\nb" + std::to_string(i - 1);
  EXPECT_EQ(l.pair.read(expect.size()), expect);
  // Four answers in one write. The first is followed by the next header directly behind its 3 body
  // bytes; number 99 was never asked, and the second A7 finds its request already gone. Two
  // deliveries are left.
  l.pair.write("A7 pass 3\r\nxyzA6 ok 0\r\nA99 pass 0\r\nA7 pass 0\r\n");
  ASSERT_TRUE(wait_until([&] { return sink->snapshot().size() == 2; }));
  std::vector<recorded_call> calls = sink->snapshot();
  EXPECT_EQ(calls[0].sequence, 7u);
  EXPECT_EQ(calls[0].status, rpt_status_pass);
  EXPECT_EQ(calls[0].body, "xyz");
  EXPECT_EQ(calls[1].sequence, 6u);
  // The word in the answer decides the status: "ok" is not "pass", so it counts as a failure.
  EXPECT_EQ(calls[1].status, rpt_status_fail);
  EXPECT_EQ(l.session->pending_count(), 5u);
  // The peer goes: every request left gets 498, once.
  ::shutdown(l.pair.peer, SHUT_RDWR);
  ASSERT_TRUE(wait_until([&] { return l.ended.load(); }));
  EXPECT_TRUE(l.result);
  calls = sink->snapshot();
  // Two answered and five closed make seven. A late delivery for A99 or the repeated A7 would show
  // here as an eighth call.
  ASSERT_EQ(calls.size(), 7u);
  for (size_t i = 2; i < calls.size(); ++i) EXPECT_EQ(calls[i].status, rpt_status_closed);
  sink->release();
}

TEST(RptBridgeSession, ViolationsCloseTheLinkAndPendingRequestsGet498Once) {
  // A letter glued to the sequence, a length one too large, an endless line, an overlong command
  // and an answer without its fields. The third has no line end at all, so the session must give
  // up before it sees one.
  const std::string violations[] = {"Q1x cmd 0\r\n", "Q1 cmd 8388609\r\n", std::string(1100, 'Q'),
                                    "Q1 " + std::string(1030, 'c') + " 0\r\n", "A1\r\n"};
  for (const std::string& v : violations) {
    SCOPED_TRACE(v.substr(0, 20));
    running_link l;
    auto* sink = new recording_sink();
    MemQ body;
    ASSERT_EQ(l.session->send_request("a", &body, sink), 1);
    ASSERT_EQ(l.session->send_request("b", &body, sink), 2);
    // Reading both requests first proves that they were sent and are still unanswered when the
    // violation arrives.
    EXPECT_EQ(l.pair.read(16), "Q1 a 0\r\nQ2 b 0\r\n");
    l.pair.write(v);
    EXPECT_TRUE(l.pair.closed());
    ASSERT_TRUE(wait_until([&] { return l.ended.load(); }));
    std::vector<recorded_call> calls = sink->snapshot();
    ASSERT_EQ(calls.size(), 2u);
    for (const recorded_call& c : calls) EXPECT_EQ(c.status, rpt_status_closed);
    EXPECT_EQ(l.session->send_request("c", &body, sink), -1);
    sink->release();
  }
}

TEST(RptBridgeSession, RequestWaitGivesUpAndDeliversItsAnswerOtherwise) {
  running_link l;
  MemQ out, body;
  body.append("tpl");
  // Nobody answers: the waiter gives up after its second; the request is gone.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(l.session->request_wait(&out, &body, 1));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_EQ(l.session->pending_count(), 0u);
  EXPECT_EQ(l.pair.read(18), "Q1 render.1 3\r\ntpl");
  // A pass answer while waiting.
  std::thread answer([&] {
    // The length is 0 although the same queue held "tpl" before: the first request_wait took the
    // body out, even though it ended without an answer.
    EXPECT_EQ(l.pair.read(15), "Q2 render.1 0\r\n");
    l.pair.write("A2 pass 5\r\nhello");
  });
  EXPECT_TRUE(l.session->request_wait(&out, &body, 10));
  answer.join();
  EXPECT_EQ(out.to_string(), "hello");
  // A wait of 0 sends nothing: the next request is the next thing on the line.
  body.append("x");
  EXPECT_FALSE(l.session->request_wait(&out, &body, 0));
  // The body is used up even when nothing is sent, so a caller must fill the queue again before
  // another try.
  EXPECT_TRUE(body.empty());
  body.append("y");
  std::thread next([&] {
    const std::string got = l.pair.read(16);
    EXPECT_TRUE(got.starts_with("Q") && got.ends_with(" render.1 1\r\ny")) << got;
    // Answers with the number that was read, so the test does not depend on whether the wait of 0
    // used one up. For "Q3 render.1 1" the blank is at index 2, which cuts out "3" and gives "A3
    // pass 0".
    l.pair.write("A" + got.substr(1, got.find(' ') - 1) + " pass 0\r\n");
  });
  EXPECT_TRUE(l.session->request_wait(&out, &body, 10));
  next.join();
}

TEST(RptBridgeSession, StopEventEndsTheLoop) {
  std::unique_ptr<platform::event> stop = platform::event::create(true, false);
  link_pair pair;
  rpt_bridge_session* s = new rpt_bridge_session();
  // The session gets a plain pointer, so the event must stay alive until the loop has ended.
  s->set_stop_event(stop.get());
  s->set_socket(std::move(pair.endpoint));
  auto* sink = new recording_sink();
  MemQ body;
  ASSERT_EQ(s->send_request("x", &body, sink), 1);
  // Starts as true so that the false expected below can come only from run(); a link ended by its
  // peer gives true instead.
  bool result = true;
  std::thread loop([&] { result = s->run(true); });
  EXPECT_EQ(pair.read(8), "Q1 x 0\r\n");
  stop->set();
  loop.join();
  EXPECT_FALSE(result);
  ASSERT_EQ(sink->snapshot().size(), 1u);
  EXPECT_EQ(sink->snapshot()[0].status, rpt_status_closed);
  EXPECT_TRUE(pair.closed());
  sink->release();
  s->release();
}

TEST(RptBridgeSession, ExpiredDeadlinesGet497) {
  running_link l;
  auto* sink = new recording_sink();
  MemQ body;
  // Sending succeeds even with a deadline already past; the expiry is reported through the sink
  // and not by the return value.
  ASSERT_EQ(l.session->send_request("x", &body, sink, 1), 1);  // long past
  // Expiry runs on the loop's next turn: any traffic wakes it.
  l.pair.write("200 hi\r\n");
  ASSERT_TRUE(wait_until([&] { return sink->snapshot().size() == 1; }));
  EXPECT_EQ(sink->snapshot()[0].status, rpt_status_expired);
  sink->release();
}
