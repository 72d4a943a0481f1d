// SNMP queries against a scripted UDP peer that answers what snmpd never sends: error statuses,
// stale answers, a community in other case, bindings not asked for, silence.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clients/snmp_ber.h"
#include "clients/snmp_query.h"
#include "harness/udp_sink.h"
#include "tests/clients/snmp_answer.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct request_seen {
  int64_t version = -1;
  std::string community;
  uint8_t pdu = 0;
  int64_t id = 0;
  std::vector<std::string> oids;
  clock_type::time_point at;
};

bool parse_request(const std::string& d, request_seen& r) {
  const auto* p = reinterpret_cast<const uint8_t*>(d.data());
  const uint8_t *m, *c, *pdu, *x;
  size_t mn, cn, pn, xn;
  int64_t used;
  if (ber_get_tlv(p, d.size(), 0x30, m, mn) < 0) return false;
  if ((used = ber_get_tlv(m, mn, 2, x, xn)) < 0 || ber_get_integer(x, xn, r.version) < 0) return false;
  m += used, mn -= size_t(used);
  if ((used = ber_get_tlv(m, mn, 4, c, cn)) < 0) return false;
  r.community.assign(reinterpret_cast<const char*>(c), cn);
  m += used, mn -= size_t(used);
  if (mn < 1 || (used = ber_get_tlv(m, mn, m[0], pdu, pn)) < 0) return false;
  r.pdu = m[0];
  if ((used = ber_get_tlv(pdu, pn, 2, x, xn)) < 0 || ber_get_integer(x, xn, r.id) < 0) return false;
  pdu += used, pn -= size_t(used);
  for (int skip = 0; skip < 3; ++skip) {
    used = ber_get_tlv(pdu, pn, skip < 2 ? 2 : 0x30, x, xn);
    if (used < 0) return false;
    if (skip < 2) pdu += used, pn -= size_t(used);
  }
  while (xn > 0) {
    const uint8_t *b, *o;
    size_t bn, on;
    if ((used = ber_get_tlv(x, xn, 0x30, b, bn)) < 0) return false;
    x += used, xn -= size_t(used);
    std::string oid;
    if (ber_get_tlv(b, bn, 6, o, on) < 0 || ber_get_oid_text(o, on, oid) < 0) return false;
    r.oids.push_back(oid);
  }
  return true;
}

std::string response(int64_t version, const std::string& community, int64_t id, int64_t status,
                     const std::vector<std::pair<std::string, std::string>>& bindings) {
  return snmp_get_response(version, community, id, status, bindings);
}

std::string octets(const std::string& text) {
  BitQ q;
  ber_put_text(4, q, text.c_str());
  return q.to_string();
}

// Answers every request it receives through its script, on its own thread.
class scripted_peer {
 public:
  using script = std::function<void(const request_seen&, kx_test::udp_sink&, const sockaddr_in&)>;
  explicit scripted_peer(script s) : script_(std::move(s)), thread_([this] { run(); }) {}
  ~scripted_peer() {
    stop_ = true;
    thread_.join();
  }
  std::string host() const { return sink_.address(); }
  std::vector<request_seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  void run() {
    while (!stop_) {
      sockaddr_in from{};
      std::string d = sink_.receive(20, &from);
      if (d.empty()) continue;
      request_seen r;
      r.at = clock_type::now();
      if (!parse_request(d, r)) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(r);
      }
      if (script_) script_(r, sink_, from);
    }
  }

  kx_test::udp_sink sink_;
  script script_;
  std::mutex mutex_;
  std::vector<request_seen> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const uint32_t k_fast[] = {150, 150, 0};
constexpr const char* k_oid = "1.3.6.1.2.1.1.5.0";

std::unique_ptr<snmp_request> one_oid_request(uint32_t version = 1) {
  auto r = snmp_request_new();
  r->version = version;
  snmp_request_add_oid(r.get(), k_oid);
  return r;
}

TEST(SnmpPeer, error_statuses_give_their_codes) {
  struct {
    int64_t status;
    int code;
  } cases[] = {{1, 1}, {2, 5}, {3, 6}, {4, 7}, {5, 2}, {17, 2}};
  for (const auto& c : cases) {
    scripted_peer peer([&c](const request_seen& r, kx_test::udp_sink& s, const sockaddr_in& from) {
      s.send_to(from, response(r.version, r.community, r.id, c.status, {{k_oid, octets("x")}}));
    });
    auto r = one_oid_request();
    EXPECT_EQ(snmp_query_udp(peer.host().c_str(), r.get(), k_fast), c.code) << c.status;
    EXPECT_EQ(snmp_request_slot(r.get(), 0)->oid, nullptr);
  }
}

TEST(SnmpPeer, answers_in_other_case_and_not_asked_for_are_taken) {
  scripted_peer peer([](const request_seen& r, kx_test::udp_sink& s, const sockaddr_in& from) {
    s.send_to(from, response(r.version, "PuBLiC", r.id, 0, {{k_oid, octets("host")}, {"1.3.6.1.9.9", octets("extra")}}));
  });
  for (uint32_t version : {0u, 1u}) {
    auto r = one_oid_request(version);
    ASSERT_EQ(snmp_query_udp(peer.host().c_str(), r.get(), k_fast), 0);
    ASSERT_EQ(snmp_request_count(r.get()), 2);
    EXPECT_STREQ(snmp_request_slot(r.get(), 0)->value.v.str, "host");
    EXPECT_STREQ(snmp_request_oid(r.get(), 1), "1.3.6.1.9.9");
    EXPECT_STREQ(snmp_request_slot(r.get(), 1)->value.v.str, "extra");
  }
  auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].version, 0);
  EXPECT_EQ(seen[1].version, 1);
  EXPECT_EQ(seen[0].community, "public");
  EXPECT_EQ(seen[0].pdu, 0xA0);
  EXPECT_EQ(seen[0].id, 7000);
  EXPECT_EQ(seen[0].oids, std::vector<std::string>{k_oid});
}

TEST(SnmpPeer, a_stale_answer_is_skipped_at_one_schedule_step) {
  // The stale answer moves the wait to the long second step, so the late right answer arrives
  // within it and the request is sent once; without the move the short first step would resend.
  scripted_peer peer([](const request_seen& r, kx_test::udp_sink& s, const sockaddr_in& from) {
    s.send_to(from, response(r.version, r.community, r.id - 1, 0, {{k_oid, octets("old")}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    s.send_to(from, response(r.version, r.community, r.id, 0, {{k_oid, octets("new")}}));
  });
  const uint32_t schedule[] = {150, 2000, 0};
  auto r = one_oid_request();
  ASSERT_EQ(snmp_query_udp(peer.host().c_str(), r.get(), schedule), 0);
  EXPECT_STREQ(snmp_request_slot(r.get(), 0)->value.v.str, "new");
  EXPECT_EQ(peer.seen().size(), 1u);

  // Only stale answers: 9 once the schedule is used up; a higher id while at 7000 is stale too.
  for (int delta : {-1, 1}) {
    scripted_peer stale([delta](const request_seen& q, kx_test::udp_sink& s, const sockaddr_in& from) {
      s.send_to(from, response(q.version, q.community, q.id + delta, 0, {{k_oid, octets("old")}}));
    });
    auto q = one_oid_request();
    EXPECT_EQ(snmp_query_udp(stale.host().c_str(), q.get(), k_fast), 9) << delta;
    EXPECT_EQ(snmp_request_slot(q.get(), 0)->oid, nullptr);
  }
}

TEST(SnmpPeer, a_flood_of_unusable_answers_ends_the_exchange) {
  // Each datagram restarts the resend schedule; without a bound these peers would hold the query.
  for (bool stale : {true, false}) {
    scripted_peer peer([stale](const request_seen& r, kx_test::udp_sink& s, const sockaddr_in& from) {
      std::string junk = stale ? response(r.version, r.community, r.id - 1, 0, {{k_oid, octets("old")}}) : "\x30\x00";
      for (int i = 0; i < 100; ++i) s.send_to(from, junk);
    });
    for (bool next : {false, true}) {
      auto r = one_oid_request();
      auto t0 = clock_type::now();
      const uint32_t schedule[] = {400, 400, 0};
      int code = 0;
      if (next) {
        code = snmp_walk_udp(peer.host().c_str(), r.get(), schedule);
      } else {
        code = snmp_query_udp(peer.host().c_str(), r.get(), schedule);
      }
      EXPECT_EQ(code, stale && !next ? 9 : 4) << stale << next;
      EXPECT_LT(clock_type::now() - t0, std::chrono::seconds(10));
    }
  }
}

TEST(SnmpPeer, nothing_to_ask_sends_nothing) {
  scripted_peer peer(nullptr);
  auto r = one_oid_request();
  snmp_request_slot(r.get(), 0)->oid = "1.3.6.1.2.1.1.5.0";
  EXPECT_EQ(snmp_query_udp(peer.host().c_str(), r.get(), k_fast), 8);
  auto empty = snmp_request_new();
  EXPECT_EQ(snmp_query_udp(peer.host().c_str(), empty.get(), k_fast), 8);
  EXPECT_EQ(snmp_query_udp("no-such-host.invalid", empty.get(), k_fast), 10);
  EXPECT_EQ(snmp_query(nullptr, empty.get()), 4);
  // A request sent after them reaches the peer behind anything they sent (loopback queues a
  // datagram as it is sent): the peer sees that one alone.
  auto later = snmp_request_new();
  later->version = 1;
  snmp_request_add_oid(later.get(), "1.3.6.1.2.1.1.3.0");
  (void)snmp_query_udp(peer.host().c_str(), later.get(), k_fast);
  const auto until = clock_type::now() + std::chrono::seconds(60);
  while (peer.seen().empty() && clock_type::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::vector<request_seen> seen = peer.seen();
  ASSERT_FALSE(seen.empty());
  for (const request_seen& q : seen) EXPECT_EQ(q.oids, std::vector<std::string>{"1.3.6.1.2.1.1.3.0"});
}

TEST(SnmpPeer, snmpv3_without_the_control_never_reads_as_success) {
  scripted_peer peer(nullptr);
  auto r = one_oid_request(2);
  EXPECT_EQ(snmp_query_udp(peer.host().c_str(), r.get(), k_fast), 12);
  EXPECT_EQ(r->request_id, 7001);
}

TEST(SnmpPeer, a_walk_ends_at_an_agent_that_goes_round) {
  // GetNext answers that never leave the subtree but repeat themselves end the walk.
  scripted_peer peer([](const request_seen& r, kx_test::udp_sink& s, const sockaddr_in& from) {
    std::string next = r.oids[0] == "1.3.6.1.4.1.5" ? "1.3.6.1.4.1.5.1" : "1.3.6.1.4.1.5.2";
    if (r.oids[0] == "1.3.6.1.4.1.5.2") next = "1.3.6.1.4.1.5.1";
    s.send_to(from, response(r.version, r.community, r.id, 0, {{next, octets(next)}}));
  });
  auto r = snmp_request_new();
  r->version = 1;
  snmp_request_add_oid(r.get(), "1.3.6.1.4.1.5");
  EXPECT_EQ(snmp_walk_udp(peer.host().c_str(), r.get(), k_fast), 0);
  ASSERT_EQ(snmp_request_count(r.get()), 2);
  EXPECT_STREQ(snmp_request_oid(r.get(), 0), "1.3.6.1.4.1.5.1");
  EXPECT_STREQ(snmp_request_oid(r.get(), 1), "1.3.6.1.4.1.5.2");
  EXPECT_STREQ(snmp_request_slot(r.get(), 1)->value.v.str, "1.3.6.1.4.1.5.2");
}

// The one run at full length: 800 + 1600 + 3200 + 6400 + 12500 ms, six sends. Waits never end early,
// so each send comes no sooner than its place in the schedule from before the query (give or take the
// rounding of the waits to milliseconds), however slowly
// the test runs; the upper bound only catches a schedule that runs on.
TEST(SnmpPeer, a_silent_agent_gets_six_sends_over_the_full_schedule) {
  scripted_peer peer(nullptr);
  auto r = one_oid_request();
  auto t0 = clock_type::now();
  EXPECT_EQ(snmp_query_udp(peer.host().c_str(), r.get()), 4);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
  EXPECT_GE(took, 24400);  // a tenth of a second for the waits' rounding to milliseconds
  EXPECT_LT(took, 60000);
  // The peer's thread may come to the last datagram after the query has given up.
  const auto until = clock_type::now() + std::chrono::seconds(30);
  while (peer.seen().size() < 6 && clock_type::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 6u);
  const int64_t offsets[] = {0, 800, 2400, 5600, 12000, 24500};
  for (size_t i = 0; i < seen.size(); ++i) {
    auto at = std::chrono::duration_cast<std::chrono::milliseconds>(seen[i].at - t0).count();
    EXPECT_GE(at, offsets[i] - 100) << i;
    EXPECT_EQ(seen[i].id, 7000) << "a resend is the same datagram";
  }
}

}  // namespace
