// Each kind of client that could stall the web server, from addresses of its own on the far side
// of a veth pair, beside an honest client.
#include "base/logger.h"
#include "config/runtime_event_switches.h"
#include "harness/log_tap.h"
#include "web/server/send_stall.h"
#include "tests/web/server/hostile_fixture.h"

namespace {

// The hostile clients' fixture, under a suite of this file's own.
class HostileKinds : public HostileClients {};

// The status line that came first on s within ms ("" when none did); a 100 Continue is passed
// over unless wanted.
std::string first_status(int s, int ms, bool continue_counts = false) {
  std::string got;
  char buf[4096];
  const auto until = clock_type::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t end = got.find("\r\n");
    if (end != std::string::npos && !continue_counts && got.starts_with("HTTP/1.1 100 ")) {
      const size_t head = got.find("\r\n\r\n");
      if (head != std::string::npos) {
        got.erase(0, head + 4);
        continue;
      }
      end = std::string::npos;
    }
    if (end != std::string::npos) return got.substr(0, end);
    const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now()).count());
    pollfd p{s, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, left) <= 0) return "";
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) return "";
    got.append(buf, size_t(n));
  }
}

// How many whole replies, each "HTTP/1.1 200 ok", came one after another on s before it fell
// silent for ms or ended.
int ok_replies(int s, int ms) {
  std::string got;
  char buf[16384];
  int ok = 0;
  for (;;) {
    if (const size_t n = whole_reply(got)) {
      if (!ok_reply(got.substr(0, n))) return ok;
      ++ok;
      got.erase(0, n);
      continue;
    }
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return ok;
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) return ok;
    got.append(buf, size_t(n));
  }
}

// A new connection of `from` asking for path three times, each once the reply before has come
// whole, as a page's parts are fetched: the milliseconds all took, -1 when one was not answered.
double served_thrice_in(const char* from, const char* path) {
  const auto t0 = clock_type::now();
  const int s = connect_from(from);
  if (s < 0) return -1;
  std::string got;
  char buf[16384];
  int ok = 0;
  std::string why = "not sent";
  for (int k = 0; k < 3 && send_all(s, std::string("GET ") + path + " HTTP/1.1\r\nHost: a\r\n\r\n"); ++k) {
    size_t n = 0;
    why = "no reply within 5 s";
    for (pollfd p{s, POLLIN, 0}; (n = whole_reply(got)) == 0 && ::poll(&p, 1, 5000) == 1;) {
      const ssize_t r = ::recv(s, buf, sizeof buf, 0);
      if (r <= 0) {
        why = r == 0 ? "ended" : std::string("failed: ") + std::strerror(errno);
        break;
      }
      got.append(buf, size_t(r));
    }
    if (!n || !ok_reply(got.substr(0, n))) break;
    got.erase(0, n);
    ++ok;
  }
  ::close(s);
  if (ok < 3)
    std::printf("  %s: %d of 3 requests answered, the next %s after %.1f ms\n", from, ok, why.c_str(), ms_since(t0));
  return ok == 3 ? ms_since(t0) : -1;
}

}  // namespace

// Each kind of hostile client, 64 connections of it from 8 addresses on the far side of a veth
// pair: a body that stops after its first bytes, a head that waits for 100 Continue and sends no
// body, HTTP/1.0 keep-alive left idle, thousands of pipelined requests never read, a request (or
// two, the first reply larger than the client's window) and then the end of the client's sending,
// control characters or a NUL in a field or the request line (NUL or binary bytes with no line end
// too), lines ended by LF alone, a head of very many fields or of one folded over thousands of
// lines, a SOAP body past the largest one, a POST and a preflight of another origin. Each attacker gets the reply its kind calls for (every
// reply to requests sent before its end), and each refusal is logged once for each address (a
// head's too); an honest client of another address is served every time beside them; once they go,
// so do their connections, the bytes the SOAP bodies sent are not held, and the service falls idle.
// Times are only shown.
TEST_F(HostileKinds, EachKindOfHostileClientLeavesAnHonestOneServed) {
  std::string pipelined;
  for (int i = 0; i < 2000; ++i) pipelined += "GET /index.htm HTTP/1.1\r\nHost: a\r\n\r\n";
  std::string many_fields = "GET /page.htm HTTP/1.1\r\nHost: a\r\n";
  for (int i = 0; i < 5000; ++i) many_fields += "X-F" + std::to_string(i) + ": v\r\n";
  many_fields += "\r\n";
  std::string folded = "GET /page.htm HTTP/1.1\r\nHost: a\r\nX-A: a\r\n";
  for (int i = 0; i < 20000; ++i) folded += " b\r\n";
  folded += "\r\n";
  std::ofstream(tmp_->path + "/wwwroot/large.htm") << std::string(256 * 1024, 'x');
  const std::string soap_head = "POST /soap/config.asmx HTTP/1.1\r\nHost: a\r\nContent-Type: text/xml\r\n"
                                "SOAPAction: \"x\"\r\nContent-Length: 6000000\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status;  // the start of the status line the attacker is to get ("": none is due)
    bool end_sending = false;  // shut its sending down after the request
    bool body_after = false;   // goes on sending a body as fast as the server takes it
    bool continue_counts = false;
    int replies = 1;  // whole replies due, each "HTTP/1.1 200 ok", when more than one
  } cases[] = {
      {"a body that stops", "POST /login_form.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\nuser=", ""},
      {"Expect: 100-continue and no body",
       "POST /soap/config.asmx HTTP/1.1\r\nHost: a\r\nContent-Type: text/xml\r\nSOAPAction: \"x\"\r\n"
       "Expect: 100-continue\r\nContent-Length: 5000\r\n\r\n",
       "HTTP/1.1 100 ", false, false, true},
      {"HTTP/1.0 keep-alive left idle", "GET /page.htm HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.1 200 "},
      {"pipelined requests never read", pipelined, ""},
      {"the end of sending after the request", "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 ", true},
      {"the end of sending after two requests, the first reply larger than the client's window",
       "GET /large.htm HTTP/1.1\r\nHost: a\r\n\r\nGET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 ", true,
       false, false, 2},
      {"control characters in a field", "GET /page.htm HTTP/1.1\r\nHost: a\r\nX-A: a\x01\x7f b\r\n\r\n",
       "HTTP/1.0 400 "},
      {"very many fields", many_fields, "HTTP/1.0 400 "},
      {"a NUL in a field", std::string("GET /page.htm HTTP/1.1\r\nHost: a\r\nX-A: a") + '\0' + "b\r\n\r\n",
       "HTTP/1.0 400 "},
      {"control characters in the request line", "GET /pa\x01ge.htm HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.0 400 "},
      // No line end is due for these to be refused: no request line holds such bytes.
      {"NUL bytes and no line end", std::string(400, '\0'), "HTTP/1.0 400 "},
      {"a TLS hello on the plain port", std::string("\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03", 11), "HTTP/1.0 400 "},
      {"lines ended by LF alone", "GET /page.htm HTTP/1.1\nHost: a\n\n", ""},
      {"a field folded over thousands of lines", folded, "HTTP/1.0 400 "},
      {"a SOAP body past the largest", soap_head, "HTTP/1.0 413 ", false, true},
      {"a POST of another origin",
       "POST /login_form.htm HTTP/1.1\r\nHost: a\r\nOrigin: http://elsewhere.example\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\nuser=ab",
       "HTTP/1.1 403 "},
      {"a preflight of another origin",
       "OPTIONS /soap/config.asmx HTTP/1.1\r\nHost: a\r\nOrigin: http://elsewhere.example\r\n"
       "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: soapaction\r\n\r\n",
       "HTTP/1.0 405 "},
  };
  serve([&] {
    // Over the veth pair as from other machines, else from loopback addresses.
    const bool veth = g_far_ns >= 0;
    const std::string honest = veth ? "10.92.0.240" : "127.0.69.1";
    std::printf("the clients connect %s\n", veth ? "over a veth pair" : "over the loopback");
    // Every refusal is logged, once per address while it repeats.
    const std::vector<uint8_t> on(runtime_event_switch_count, 1);
    runtime_event_switches_publish(on.data(), on.size());
    for (size_t k = 0; k < std::size(cases); ++k) {
      const Case& c = cases[k];
      SCOPED_TRACE(c.what);
      kx_test::log_tap log(service_logger());
      const uint64_t heap_before = heap_bytes();
      std::vector<int> attackers;
      for (int i = 0; i < 64; ++i) {
        const std::string from = veth ? "10.92.0." + std::to_string(10 + 8 * k + i % 8)
                                      : "127.0." + std::to_string(70 + k) + "." + std::to_string(1 + i % 8);
        const int s = connect_from(from.c_str(), 4096, true);
        ASSERT_GE(s, 0);
        ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
        attackers.push_back(s);
      }
      std::vector<size_t> sent(attackers.size(), 0), body_sent(attackers.size(), 0);
      const std::string body(65536, 'x');
      // Sends what each socket takes now: the request, then (when due) the body.
      const auto push = [&] {
        for (size_t i = 0; i < attackers.size(); ++i) {
          while (sent[i] < c.request.size()) {
            const ssize_t n = ::send(attackers[i], c.request.data() + sent[i], c.request.size() - sent[i], MSG_NOSIGNAL);
            if (n <= 0) break;
            sent[i] += size_t(n);
            if (sent[i] == c.request.size() && c.end_sending) ::shutdown(attackers[i], SHUT_WR);
          }
          while (c.body_after && sent[i] == c.request.size() && body_sent[i] < 6000000) {
            const ssize_t n = ::send(attackers[i], body.data(), std::min<size_t>(body.size(), 6000000 - body_sent[i]),
                                     MSG_NOSIGNAL);
            if (n <= 0) break;
            body_sent[i] += size_t(n);
          }
        }
      };
      push();
      std::vector<double> took;
      size_t refused = 0;
      for (int i = 0; i < 20; ++i) {
        push();
        const double ms = served_in(honest.c_str());
        if (ms < 0) ++refused;
        else took.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a pace, not a wait
      }
      size_t replied = 0;
      if (*c.status) {
        for (size_t i = 0; i < attackers.size(); ++i) {
          push();
          if (c.replies == 1) {
            replied += first_status(attackers[i], 10000, c.continue_counts).starts_with(c.status);
            continue;
          }
          replied += ok_replies(attackers[i], 10000) == c.replies;
        }
      }
      std::printf("%s: another address served %zu of 20, median %.2f ms, 95th percentile %.2f ms; %zu of 64 "
                  "attackers got \"%s\"\n",
                  c.what, took.size(), percentile(took, 0.5), percentile(took, 0.95), replied, c.status);
      EXPECT_EQ(refused, 0u);
      if (*c.status) {
        EXPECT_EQ(replied, attackers.size());
      }
      const bool foreign = std::string(c.status).starts_with("HTTP/1.1 403");
      const size_t refusals_logged =
          log.count(foreign ? "cross-origin request refused | ip(" : "invalid http request | ip(");
      std::printf("  refusals logged: %zu\n", refusals_logged);
      if (std::string(c.status).starts_with("HTTP/1.0 4") || foreign) {
        EXPECT_EQ(refusals_logged, 8u) << "one line for each of the 8 addresses\n" << log.text.str();
      }
      for (int s : attackers) ::close(s);
      EXPECT_EQ(connections_left_after_close(), 0u);
      // Far less than one of the SOAP bodies of 6 MB is held.
      expect_nothing_held(heap_before);
    }
    runtime_event_switches_reset();
  }, true);
}

// Every place of a table of 400 taken by 150 addresses holding three idle kept-alive connections
// each (more than fit), while 60 more addresses keep opening connections that send whole requests
// and stay open: a new address is served at its first ask every time, since a newcomer finding
// every place taken closes the connection idle longest instead of being refused. A connection so
// closed sees a plain end, never a reset or part of a reply; connections that have sent part of a
// request line, older than any idle one, are closed so too, but those whose request line is whole
// never are: their requests, finished at the end, are answered. Times are only shown.
TEST_F(HostileKinds, ACrowdHoldingEveryPlaceLeavesANewcomerServedAtItsFirstAsk) {
  serve([] {
    const auto at = [](int n) { return client_address(n, 80); };
    constexpr uint32_t places = 400;
    web_connections_set_limits(places, 0);
    web_connections_set_head_limit(600);  // the unfinished requests below wait for the end
    // Four connections of address n that have sent `start`.
    const auto begun = [&](int n, const char* start) {
      std::vector<int> v;
      for (int i = 0; i < 4; ++i) {
        const int s = connect_from(at(n).c_str());
        if (s >= 0 && send_all(s, start)) v.push_back(s);
        else if (s >= 0) ::close(s);
      }
      return v;
    };
    const std::vector<int> unfinished = begun(150, "GET /page.htm HTTP/1.1\r\nHost: a\r\n");
    const std::vector<int> no_line = begun(151, "GE");
    ASSERT_EQ(unfinished.size() + no_line.size(), 8u);
    std::vector<int> kept;
    size_t kept_refused = 0;
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 150; ++a) {
        const int s = connect_from(at(a).c_str());
        if (s >= 0 && send_all(s, "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n") && ok_reply(read_reply(s, 5000))) {
          kept.push_back(s);
          continue;
        }
        if (s >= 0) ::close(s);
        ++kept_refused;
      }
    const size_t open_after_fill = web_connections_open();
    // The crowd that goes on sending whole requests from new connections, at most three open for
    // each of its addresses, the oldest closed for the next.
    std::atomic<bool> crowding{true};
    std::atomic<size_t> crowd_served{0}, crowd_refused{0};
    std::thread crowd([&] {
      std::vector<std::vector<int>> open(60);
      for (int a = 0; crowding; a = (a + 1) % 60) {
        const int s = connect_from(at(160 + a).c_str());
        if (s >= 0 && send_all(s, "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n") && ok_reply(read_reply(s, 2000))) {
          ++crowd_served;
          open[size_t(a)].push_back(s);
          if (open[size_t(a)].size() > 3) {
            ::close(open[size_t(a)].front());
            open[size_t(a)].erase(open[size_t(a)].begin());
          }
          continue;
        }
        if (s >= 0) ::close(s);
        ++crowd_refused;
      }
      for (const auto& of : open)
        for (int s : of) ::close(s);
    });
    std::vector<double> took;
    size_t refused = 0;
    for (int i = 0; i < 40; ++i) {
      const double ms = served_in(at(230).c_str());
      if (ms < 0) ++refused;
      else took.push_back(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a pace, not a wait
    }
    // Rounds of newcomers of more addresses, three connections each held until the next round,
    // while the crowd goes on: more than the shedding of idle connections keeps room for, so some
    // find every place taken, and once the partial request lines, older than any idle connection,
    // have had a second, they are closed for them.
    std::vector<int> newcomers;
    std::vector<bool> no_line_done(no_line.size(), false);
    size_t no_line_ended = 0, no_line_seen = 0;
    std::string no_line_how;
    for (int round = 0; round < 50 && no_line_seen < no_line.size(); ++round) {
      for (int s : newcomers) ::close(s);
      newcomers.clear();
      for (int i = 0; i < 234; ++i) {
        const int s = connect_from(at(152 + i % 78).c_str());
        if (s >= 0 && send_all(s, "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n") && ok_reply(read_reply(s, 5000)))
          newcomers.push_back(s);
        else if (s >= 0)
          ::close(s);
      }
      for (size_t k = 0; k < no_line.size(); ++k) {
        if (no_line_done[k]) continue;
        pollfd p{no_line[k], POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) continue;  // bounded: the next round may be what ends it
        char b;
        const ssize_t n = ::recv(no_line[k], &b, 1, MSG_DONTWAIT);
        no_line_ended += n == 0;
        if (n != 0) no_line_how += n > 0 ? " (bytes came)" : std::string(" (") + std::strerror(errno) + ")";
        no_line_done[k] = true;
        ++no_line_seen;
      }
    }
    for (int s : no_line) ::close(s);
    for (int s : newcomers) ::close(s);
    crowding = false;
    crowd.join();
    // The kept-alive connections the server closed: each ended plainly, nothing of a reply on it.
    size_t ended = 0, ended_badly = 0;
    for (int s : kept) {
      pollfd p{s, POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) continue;
      char b;
      const ssize_t n = ::recv(s, &b, 1, MSG_DONTWAIT);
      if (n == 0) ++ended;
      else ++ended_badly;
    }
    std::printf("%zu kept-alive connections held %zu of %u places (%zu refused); a crowd beside them was served "
                "%zu times and refused %zu; the new address served %zu of 40, median %.2f ms, 95th percentile "
                "%.2f ms; %zu kept-alive connections closed to make room, %zu of them not plainly\n",
                kept.size(), open_after_fill, places, kept_refused, crowd_served.load(), crowd_refused.load(),
                took.size(), percentile(took, 0.5), percentile(took, 0.95), ended, ended_badly);
    EXPECT_EQ(refused, 0u);
    EXPECT_GT(ended, 0u) << "no idle connection was closed to make room";
    EXPECT_EQ(ended_badly, 0u);
    EXPECT_EQ(no_line_ended, no_line.size())
        << "partial request lines not closed plainly to make room: " << no_line.size() - no_line_seen << " kept"
        << no_line_how;
    for (int s : unfinished) {
      EXPECT_TRUE(send_all(s, "\r\n"));
      EXPECT_TRUE(ok_reply(read_reply(s, 5000))) << "a request under way was closed to make room";
      ::close(s);
    }
    for (int s : kept) ::close(s);
    EXPECT_EQ(connections_left_after_close(), 0u);
    web_connections_set_head_limit(20);
  }, true);
}

// Eight bursts of 3,000 connections from one address, each sending a whole request, then one of another
// address: every one is answered, the burst's none the less for the newcomer served beside it.
// Times are only shown: the newcomer's from its connect to its reply, after the burst's connects.
TEST_F(HostileKinds, ABurstOfConnectionsFromOneAddressIsAnsweredWholeBesideANewcomer) {
  serve([] {
    const auto at = [](int n) { return client_address(n, 90); };
    web_connections_set_limits(8000, 4000);  // the whole burst is admitted
    std::vector<double> took;
    size_t refused = 0, burst_answered = 0, burst_sent = 0;
    for (int round = 0; round < 8; ++round) {
      std::vector<int> burst;
      for (int i = 0; i < 3000; ++i) {
        const int s = connect_from(at(0).c_str());
        if (s < 0) continue;
        burst.push_back(s);
        burst_sent += send_all(s, "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n");
      }
      const double ms = served_in(at(1).c_str(), "/page.htm", 10000);
      if (ms < 0) ++refused;
      else took.push_back(ms);
      for (int s : burst) {
        burst_answered += ok_reply(read_reply(s, 10000));
        ::close(s);
      }
      connections_left_after_close();
    }
    std::printf("8 bursts of 3,000 connections from one address: %zu of %zu requests answered; the newcomer "
                "served %zu of 8, median %.2f ms, 95th percentile %.2f ms\n",
                burst_answered, burst_sent, took.size(), percentile(took, 0.5), percentile(took, 0.95));
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(burst_sent, 24000u);
    EXPECT_EQ(burst_answered, burst_sent);
  }, true);
}

// POSTs whose bodies trickle a byte a second, two from each of 200 addresses, beside a new address
// asking every 50 ms: it is served at its first ask every time; each post is answered 408 once its
// body falls behind the least rate a body must keep after its head's time (2 s here), and that is
// said in one warning, not one for each. Times are only shown.
TEST_F(HostileKinds, BodiesTricklingFromManyAddressesLeaveANewcomerServedAtItsFirstAsk) {
  serve([] {
    const auto at = [](int n) { return client_address(n, 95); };
    web_connections_set_head_limit(2);
    kx_test::log_tap log(service_logger());
    std::vector<int> posts;
    for (int a = 0; a < 200; ++a)
      for (int k = 0; k < 2; ++k) {
        const int s = connect_from(at(a).c_str(), 0, true);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(send_all(s, "POST /login_form.htm HTTP/1.1\r\nHost: a\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\n"));
        posts.push_back(s);
      }
    std::vector<std::string> answer(posts.size());
    size_t answered = 0;
    std::vector<double> took;
    size_t refused = 0;
    const auto t0 = clock_type::now();
    for (int second = -1; answered < posts.size() && ms_since(t0) < 60000;) {
      if (int(ms_since(t0) / 1000) != second) {
        second = int(ms_since(t0) / 1000);
        for (size_t i = 0; i < posts.size(); ++i)
          if (answer[i].empty()) (void)!::send(posts[i], "u", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      const double ms = served_in(at(230).c_str());
      if (ms < 0) ++refused;
      else took.push_back(ms);
      for (size_t i = 0; i < posts.size(); ++i) {
        if (!answer[i].empty()) continue;
        char buf[512];
        const ssize_t n = ::recv(posts[i], buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) answer[i] = "(closed unanswered)";
        else if (n > 0) answer[i] = std::string(buf, size_t(n)).substr(0, std::string(buf, size_t(n)).find('\r'));
        answered += !answer[i].empty();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a pace, not a wait
    }
    const size_t timed_out = size_t(std::count_if(answer.begin(), answer.end(), [](const std::string& a) {
      return a.find(" 408 ") != std::string::npos;
    }));
    std::printf("400 trickling posts: %zu answered 408 within %.1f s; the new address served %zu of %zu, median "
                "%.2f ms, 95th percentile %.2f ms; warnings of 408s: %zu\n",
                timed_out, ms_since(t0) / 1000, took.size(), took.size() + refused, percentile(took, 0.5),
                percentile(took, 0.95), log.count("answered 408"));
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(timed_out, posts.size());
    EXPECT_EQ(log.count("answered 408"), 1u) << log.text.str();
    for (int s : posts) ::close(s);
    EXPECT_EQ(connections_left_after_close(), 0u);
    web_connections_set_head_limit(20);
  }, true);
}

// Places run short (a table of 64, all but its reserve held by requests whose heads never end, so
// the holders want idle connections shed each second and have none) while a client of another
// address asks on one kept-alive connection at a person's pace, a fifth of a second between a reply
// and its next request: no shedding closes the connection under it, so every request is answered
// on it. Once it falls silent for longer than a client takes to ask again, it is shed, plainly.
TEST_F(HostileKinds, AKeptAliveConnectionBetweenItsRequestsIsNotShedWhilePlacesRunShort) {
  serve([] {
    const auto at = [](int n) { return client_address(n, 99); };
    constexpr uint32_t places = 64;
    web_connections_set_limits(places, 0);
    web_connections_set_head_limit(600);  // the unfinished heads below stay
    std::vector<int> unfinished;
    for (int a = 0; a < 15; ++a)
      for (int k = 0; k < 4; ++k) {
        const int s = connect_from(at(a).c_str());
        ASSERT_GE(s, 0);
        ASSERT_TRUE(send_all(s, "GET /page.htm HTTP/1.1\r\nHost: a\r\n"));
        unfinished.push_back(s);
      }
    const int s = connect_from(at(20).c_str());
    ASSERT_GE(s, 0);
    int answered = 0;
    for (; answered < 12; ++answered) {
      if (answered) std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a person's pace
      if (!send_all(s, "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n") || !ok_reply(read_reply(s, 10000))) break;
    }
    const size_t open = web_connections_open();
    std::printf("%zu of %u places taken; %d of 12 requests answered on one kept-alive connection\n", open, places,
                answered);
    EXPECT_EQ(answered, 12) << "the connection was closed between its requests";
    EXPECT_GT(open, places - places / 16) << "the places did not run short";
    // Silent, it is idle: shed within a few of the holders' rounds, with a plain end.
    pollfd p{s, POLLIN, 0};
    char b;
    EXPECT_TRUE(::poll(&p, 1, 20000) == 1 && ::recv(s, &b, 1, 0) == 0) << "an idle connection was not shed";
    ::close(s);
    for (int u : unfinished) {
      EXPECT_TRUE(send_all(u, "\r\n"));
      EXPECT_TRUE(ok_reply(read_reply(u, 10000))) << "a request under way was closed to make room";
      ::close(u);
    }
    EXPECT_EQ(connections_left_after_close(), 0u);
    web_connections_set_head_limit(20);
  }, true);
}

// Every place of a table of 200 held by downloads of a 1 MiB file that read nothing, from addresses
// on the far side of a veth pair: one from each of 199 (so no address holds more than another and
// none may be given a place past the top), or four from each of 60, more than fit; beside them a
// download that reads, slowly, through a 4 KB window. An attacker opens another stalled download
// in each place of its crowd the moment it sees that one's end (or refusal), places free or not.
// Once the crowd's clients have had nothing for longer than a stall takes, a new address asking at
// a person's pace, three requests on each connection, is answered whole at its first ask every
// time: the reply stalled longest is cut for it at once, its connection between requests is not
// taken for the attacker's, while the attacker's reopened downloads do not cut the crowd's in turn faster than they
// stall, and that is said in one warning, not one for each. The slow download is never cut and
// comes whole, byte for byte. Over HTTP, then over HTTPS after a handshake; and the 199 over HTTP
// once more with the new address asking the moment the crowd is answered, before any reply has
// stalled for a second: it waits for the first to stall instead of being refused. Times are only
// shown.
TEST_F(HostileKinds, StalledDownloadsHoldingEveryPlaceLeaveANewcomerServedAtItsFirstAsk) {
  const std::string file = tmp_->path + "/wwwroot/stalled.bin";
  const std::string bytes = write_random_file(file, 1u << 20, 307);
  ASSERT_EQ(webtest::install_tls_pair(tmp_->path), "");
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(client, nullptr);
  const std::string request = "GET /stalled.bin HTTP/1.1\r\nHost: a\r\n\r\n";
  struct Crowd {
    bool tls;
    int addresses, each;
    bool at_once = false;
  } const crowds[] = {{false, 199, 1}, {false, 60, 4}, {true, 199, 1}, {true, 60, 4}, {false, 199, 1, true}};
  for (const Crowd& crowd_shape : crowds) {
    const bool tls = crowd_shape.tls;
    SCOPED_TRACE(std::string(tls ? "https" : "http") + ", " + std::to_string(crowd_shape.each) + " each" +
                 (crowd_shape.at_once ? ", at once" : ""));
    g_serve_tls = tls;
    serve([&] {
      const auto at = [](int n) { return client_address(n, 97); };
      constexpr uint32_t places = 200;
      const int crowd_size = crowd_shape.addresses;
      web_connections_set_limits(places, 0);
      web_connections_set_send_limit(600);
      kx_test::log_tap log(service_logger());
      slow_download slow(at(crowd_size), "/stalled.bin");
      EXPECT_TRUE(slow.begun()) << "the slow download was not answered";

      // Place k of the crowd is its address k % addresses.
      const auto from = [&](size_t k) { return at(int(k % size_t(crowd_size))); };
      std::vector<std::unique_ptr<stalled_download>> crowd;
      size_t filled = 0;
      for (size_t k = 0; k < size_t(crowd_size * crowd_shape.each); ++k) {
        crowd.push_back(std::make_unique<stalled_download>(from(k).c_str(), tls ? client : nullptr, request));
        filled += crowd.back()->open() && crowd.back()->replying(crowd.size() < places ? 10000 : 200);
      }
      ASSERT_GE(filled, places - 1) << "the crowd was not answered";
      const size_t open_after_fill = web_connections_open();
      // Until every download of the crowd that was answered has had nothing for longer than a stall
      // takes to count.
      const auto quiet_all = [&] {
        return std::all_of(crowd.begin(), crowd.end(), [](const auto& d) {
          return !d->open() || d->ended() || quiet_ms(d->fd()) > web_send_stall_ms;
        });
      };
      for (int i = 0; i < 3000 && !crowd_shape.at_once && !quiet_all(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(crowd_shape.at_once || quiet_all()) << "the crowd's downloads did not stall";

      std::atomic<bool> attacking{true};
      std::atomic<size_t> reopened{0};
      std::thread attacker([&] {
        std::vector<std::unique_ptr<stalled_download>> mine = std::move(crowd);
        while (attacking) {
          bool opened = false;
          for (size_t a = 0; a < mine.size() && attacking; ++a) {
            if (mine[a]->open() && !mine[a]->ended()) continue;
            mine[a] = std::make_unique<stalled_download>(from(a).c_str(), tls ? client : nullptr, request);
            if (mine[a]->open()) {  // not waited for: the next place's end may already show
              ++reopened;
              opened = true;
            }
          }
          if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      std::vector<double> took;
      size_t refused = 0;
      for (int i = 0; i < 20; ++i) {
        const double ms = served_thrice_in(at(crowd_size + 1).c_str(), "/page.htm");
        if (ms < 0) ++refused;
        else took.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a person's pace
      }
      attacking = false;
      attacker.join();
      std::printf("%s, %d each from %d addresses%s: %zu of %u places held by stalled downloads; the new address "
                  "served %zu of 20 at its first ask (three requests), median %.1f ms, 95th percentile %.1f ms; %zu "
                  "stalled downloads reopened; warnings of cut replies: %zu\n",
                  tls ? "https" : "http", crowd_shape.each, crowd_shape.addresses,
                  crowd_shape.at_once ? ", asked at once" : "", open_after_fill, places,
                  took.size(), percentile(took, 0.5),
                  percentile(took, 0.95), reopened.load(), log.count("replies cut short"));
      EXPECT_EQ(refused, 0u);
      EXPECT_GT(reopened.load(), 0u) << "no stalled reply was cut";
      EXPECT_EQ(log.count("replies cut short"), 1u) << log.text.str();

      expect_whole_file(slow.finish(), bytes);
      EXPECT_EQ(connections_left_after_close(), 0u);
      web_connections_set_send_limit(60);
    }, true);
  }
  g_serve_tls = false;
  SSL_CTX_free(client);
  tls_server_credentials().release();
}
