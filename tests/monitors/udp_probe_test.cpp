// The UDP probes (NTP, RADIUS) against in-process loopback peers: the resend schedule, the checks
// of what counts as an answer, and the settings and credential failures.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "base/cred_store.h"
#include "base/digest.h"
#include "base/impersonation.h"
#include "monitors/ntp.h"
#include "monitors/probe_support.h"
#include "monitors/probe_table.h"
#include "monitors/radius.h"
#include "probe_test_util.h"

using namespace kx_probe_test;

namespace {

class UdpProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    static const uint32_t quick[] = {20, 20, 20, 20, 20, 20, 20, 20, 0};
    mon_set_udp_resend_schedule(quick);
  }
  void TearDown() override { mon_set_udp_resend_schedule(nullptr); }
};

std::string ntp_server_reply(const std::string& req) {
  if (req.size() < 48) return {};
  std::string r(48, '\0');
  r[0] = 0x1C;  // version 3, mode 4
  r.replace(24, 8, req, 40, 8);
  return r;
}

TEST_F(UdpProbe, DefaultScheduleHasEightWaits) {
  mon_set_udp_resend_schedule(nullptr);
  uint32_t w[11];
  mon_udp_resend_schedule(w);
  const uint32_t want[11] = {1500, 2500, 4500, 8000, 12500, 30000, 45000, 90000, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(w, want, sizeof w));
}

TEST_F(UdpProbe, NtpPassesOnAnEchoingReply) {
  mon_set_udp_resend_schedule(nullptr);  // no resend can overtake the answer on a busy machine
  udp_peer peer(ntp_server_reply);
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(peer.port())}});
  monitor_result_buffer r = stale_buffer();
  EXPECT_EQ(probe_for_type(15)(cfg, 5, r), nullptr);
  EXPECT_EQ(entries(r), "{0,1} {2,t}");
  std::string req = peer.last();
  ASSERT_EQ(req.size(), 48u);
  EXPECT_EQ(req[0], 0x0B);
  EXPECT_EQ(req.substr(1, 39), std::string(39, '\0'));
  EXPECT_NE(req.substr(40, 8), std::string(8, '\0'));  // the random transmit stamp
  EXPECT_EQ(peer.count(), 1);
}

TEST_F(UdpProbe, SilentPeerIsAskedNineTimes) {
  udp_peer peer([](const std::string&) { return std::string(); });
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(peer.port())}});
  monitor_result_buffer r;
  probe_for_type(15)(cfg, 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,104}");
  for (int i = 0; i < 6000 && peer.count() < 9; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(peer.count(), 9);
}

TEST_F(UdpProbe, NtpIgnoresRepliesThatDoNotEchoTheStamp) {
  struct { const char* name; std::function<std::string(const std::string&)> answer; } table[] = {
      {"fixed stamp", [](const std::string&) { std::string r(48, '\0'); r[0] = 0x1C; return r; }},
      {"short", [](const std::string& q) { return ntp_server_reply(q).substr(0, 47); }},
      {"client mode", [](const std::string& q) { std::string r = ntp_server_reply(q); r[0] = 0x1B; return r; }},
  };
  for (auto& t : table) {
    udp_peer peer(t.answer);
    xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(peer.port())}});
    monitor_result_buffer r;
    probe_for_type(15)(cfg, 1, r);
    EXPECT_EQ(entries(r), "{0,0} {1,104}") << t.name;
  }
}

TEST_F(UdpProbe, ClosedPortFailsAtOnce) {
  uint16_t port = 0;
  int s = listen_loopback(port, SOCK_DGRAM);
  ::close(s);
  // A probe that waited for replies would take two minutes.
  static const uint32_t slow[] = {60000, 60000, 0};
  mon_set_udp_resend_schedule(slow);
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(port)}});
  monitor_result_buffer r;
  auto start = std::chrono::steady_clock::now();
  probe_for_type(15)(cfg, 120, r);
  EXPECT_EQ(entries(r), "{0,0} {1,104}");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(UdpProbe, SettingsFailures) {
  for (uint32_t type : {15u, 25u}) {
    xml_ptr none;
    xml_ptr no_port = settings({{"nv/addr", "127.0.0.1"}});
    xml_ptr bad = settings({{"nv/addr", "1.2.3"}, {"nv/port", "123"}});
    monitor_result_buffer r = stale_buffer();
    probe_for_type(type)(none, 5, r);
    EXPECT_EQ(entries(r), "{0,0} {1,101}");
    probe_for_type(type)(no_port, 5, r);
    EXPECT_EQ(entries(r), "{0,0} {1,101}");
    if (type == 15) {
      probe_for_type(type)(bad, 5, r);
      EXPECT_EQ(entries(r), "{0,0} {1,103}");
    }
  }
}

// ------------------------------------------------------------------------------------------ RADIUS

constexpr uint64_t kOwnerKey = 0x5EC12E7ull;

int resolve_owner(uint64_t id, uint64_t* key) {
  if (id == 66) return 4;
  *key = kOwnerKey;
  return 0;
}

// A RADIUS server in the test: decodes the request with its secret, answers Accept for the right
// user and password, Reject otherwise, signed with its secret.
struct fake_radius {
  std::string secret = "testing123";
  std::string user = "alice", password = "wonderland";
  std::string seen_user, seen_password;
  bool message_authenticator_ok = false;

  std::string answer(const std::string& q) {
    if (q.size() < 20 || q[0] != 1) return {};
    size_t len = size_t(uint8_t(q[2])) << 8 | uint8_t(q[3]);
    const uint8_t* auth = reinterpret_cast<const uint8_t*>(q.data() + 4);
    std::string attrs = q.substr(20, len - 20);
    std::string hidden;
    size_t ma_at = 0;
    for (size_t i = 0; i + 2 <= attrs.size() && uint8_t(attrs[i + 1]) >= 2;) {
      uint8_t t = uint8_t(attrs[i]), l = uint8_t(attrs[i + 1]);
      std::string v = attrs.substr(i + 2, l - 2);
      if (t == 1) seen_user = v;
      if (t == 2) hidden = v;
      if (t == 80) ma_at = 20 + i + 2;
      i += l;
    }
    // Un-hide: p_i = c_i ^ MD5(secret + c_{i-1}).
    std::string plain;
    const uint8_t* chain = auth;
    for (size_t b = 0; b + 16 <= hidden.size(); b += 16) {
      MD5 m;
      m.update(secret.data(), secret.size());
      m.update(chain, 16);
      m.finalize();
      for (int j = 0; j < 16; ++j) plain.push_back(char(uint8_t(hidden[b + j]) ^ m.digest()[j]));
      chain = reinterpret_cast<const uint8_t*>(hidden.data() + b);
    }
    seen_password = plain.substr(0, plain.find('\0'));
    message_authenticator_ok = ma_at != 0 && check_ma(q, ma_at);
    std::string r;
    r.push_back(seen_user.substr(0, seen_user.find('\0')) == user && seen_password == password ? 2 : 3);
    r.push_back(q[1]);
    r.push_back(0);
    r.push_back(20);
    r.append(q, 4, 16);
    MD5 m;
    m.update(r.data(), r.size());
    m.update(secret.data(), secret.size());
    m.finalize();
    r.replace(4, 16, reinterpret_cast<const char*>(m.digest().data()), 16);
    return r;
  }
  bool check_ma(std::string q, size_t at) {
    std::string mac = q.substr(at, 16);
    q.replace(at, 16, std::string(16, '\0'));
    // HMAC-MD5 by its definition.
    std::string k = secret;
    k.resize(64, '\0');
    std::string ipad(64, 0), opad(64, 0);
    for (int i = 0; i < 64; ++i) {
      ipad[i] = char(k[i] ^ 0x36);
      opad[i] = char(k[i] ^ 0x5c);
    }
    MD5 in;
    in.update(ipad.data(), 64);
    in.update(q.data(), q.size());
    in.finalize();
    MD5 out;
    out.update(opad.data(), 64);
    out.update(in.digest().data(), 16);
    out.finalize();
    return std::memcmp(out.digest().data(), mac.data(), 16) == 0;
  }
};

class RadiusProbe : public UdpProbe {
 protected:
  void SetUp() override {
    UdpProbe::SetUp();
    cred_access_set_owner_resolver(resolve_owner);
    auto store = std::make_unique<credstore>();
    store_ = store.get();
    previous_ = credstore_set_current(std::move(store));
  }
  void TearDown() override {
    credstore_set_current(std::move(previous_));
    cred_access_set_owner_resolver(nullptr);
    UdpProbe::TearDown();
  }
  void add(uint64_t id, const char* user, const char* password, const char* secret, uint64_t kinds = 0x42) {
    credstore_entry* e = nullptr;
    ASSERT_EQ(credstore_add(store_, &e, id, 77, kinds), 0);
    const char* v[3] = {user, password, secret};
    for (uint32_t i = 0; i < 3; ++i)
      if (v[i]) credstore_set_secret(e, i, v[i], uint32_t(strlen(v[i])), kOwnerKey, nullptr);
  }
  xml_ptr cfg(uint16_t port, uint64_t cred) {
    return settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(port)},
                     {"nv/cred/monitoring", std::to_string(cred)}});
  }
  credstore* store_ = nullptr;
  std::unique_ptr<credstore> previous_;
};

TEST_F(RadiusProbe, AcceptAndRejectBothPass) {
  fake_radius server;
  udp_peer peer([&](const std::string& q) { return server.answer(q); });
  add(1, "alice", "wonderland", "testing123");
  add(2, "alice", "looking-glass", "testing123");
  add(3, "al", "wonderland", "testing123");
  monitor_result_buffer r = stale_buffer();
  xml_ptr c = cfg(peer.port(), 1);
  probe_for_type(25)(c, 5, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t}");
  EXPECT_EQ(server.seen_user, "alice");
  EXPECT_EQ(server.seen_password, "wonderland");
  EXPECT_TRUE(server.message_authenticator_ok);
  std::string req = peer.last();
  EXPECT_EQ(req.size(), size_t(38 + 7 + 18 + 18));
  c = cfg(peer.port(), 2);
  probe_for_type(25)(c, 5, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t}");  // an Access-Reject still shows a working server
  EXPECT_EQ(server.seen_password, "looking-glass");
  c = cfg(peer.port(), 3);
  probe_for_type(25)(c, 5, r);
  EXPECT_EQ(server.seen_user, std::string("al\0", 3));  // short names padded to three bytes
}

TEST_F(RadiusProbe, WrongSecretFails) {
  fake_radius server;
  udp_peer peer([&](const std::string& q) { return server.answer(q); });
  add(1, "alice", "wonderland", "not-the-secret");
  monitor_result_buffer r;
  xml_ptr c = cfg(peer.port(), 1);
  probe_for_type(25)(c, 5, r);
  EXPECT_EQ(entries(r), "{0,0} {1,108}");
}

TEST_F(RadiusProbe, SilentServerIsAskedNineTimes) {
  udp_peer peer([](const std::string&) { return std::string(); });
  add(1, "alice", "wonderland", "testing123");
  monitor_result_buffer r;
  xml_ptr c = cfg(peer.port(), 1);
  probe_for_type(25)(c, 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,104}");
  for (int i = 0; i < 6000 && peer.count() < 9; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(peer.count(), 9);
}

TEST_F(RadiusProbe, CredentialFailuresSendNothing) {
  udp_peer peer([](const std::string&) { return std::string("x"); });
  add(1, "alice", "pw", nullptr);             // no shared secret
  add(2, "alice", nullptr, "s");              // no password
  add(3, nullptr, "pw", "s");                 // no user
  add(4, "alice", "pw", "s", 0x40);           // not released for digest use
  add(66, "alice", "pw", "s");                // owner not entitled
  struct { uint64_t id; const char* code; } table[] = {
      {0, "148"}, {1, "150"}, {2, "149"}, {3, "148"}, {4, "153"}, {5, "147"}, {66, "145"},
  };
  for (auto& t : table) {
    monitor_result_buffer r;
    xml_ptr c = cfg(peer.port(), t.id);
    probe_for_type(25)(c, 5, r);
    EXPECT_EQ(entries(r), std::string("{0,0} {1,") + t.code + "}") << "credential " << t.id;
  }
  auto none = credstore_set_current(nullptr);
  monitor_result_buffer r;
  xml_ptr c = cfg(peer.port(), 1);
  probe_for_type(25)(c, 5, r);
  EXPECT_EQ(entries(r), "{0,0} {1,144}");
  credstore_set_current(std::move(none));
  EXPECT_EQ(peer.count(), 0);
}

TEST(RadiusPacket, PasswordHidingFollowsTheRfc) {
  // Hiding twice with the same inputs undoes itself only through the chain: check by decoding.
  const uint8_t auth[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct { std::string password; int blocks; } table[] = {
      {"", 1}, {"a", 1}, {std::string(16, 'p'), 1}, {std::string(17, 'p'), 2}, {std::string(128, 'q'), 8},
      {std::string(200, 'r'), 8},
  };
  for (auto& t : table) {
    uint8_t out[128];
    ASSERT_EQ(radius_hide_password("s3cret", t.password, auth, out), t.blocks) << t.password.size();
    std::string plain;
    const uint8_t* chain = auth;
    for (int b = 0; b < t.blocks; ++b) {
      MD5 m;
      m.update("s3cret", 6);
      m.update(chain, 16);
      m.finalize();
      for (int j = 0; j < 16; ++j) plain.push_back(char(out[b * 16 + j] ^ m.digest()[j]));
      chain = out + b * 16;
    }
    std::string want = t.password.substr(0, 128);
    want.resize(size_t(t.blocks) * 16, '\0');
    EXPECT_EQ(plain, want);
  }
}

TEST(RadiusPacket, AnswerChecks) {
  const uint8_t auth[16] = {9};
  fake_radius server;
  std::string q = radius_access_request(7, auth, "alice", "wonderland", server.secret, htonl(0x7f000001));
  std::string a = server.answer(q);
  int code = 0;
  EXPECT_EQ(radius_check_answer(a, 7, auth, server.secret, code), 1);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(radius_check_answer(a, 8, auth, server.secret, code), -1);
  EXPECT_EQ(radius_check_answer(a, 7, auth, "other", code), 0);
  EXPECT_EQ(radius_check_answer(a.substr(0, 19), 7, auth, server.secret, code), -1);
  std::string padded = a + "junk";  // octets past the length field are padding
  EXPECT_EQ(radius_check_answer(padded, 7, auth, server.secret, code), 1);
  std::string lying = a;
  lying[3] = 40;  // claims more than arrived
  EXPECT_EQ(radius_check_answer(lying, 7, auth, server.secret, code), -1);
  EXPECT_TRUE(server.message_authenticator_ok);
}

}  // namespace
