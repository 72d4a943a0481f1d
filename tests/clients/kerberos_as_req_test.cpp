// Kerberos AS-REQ: the request's layout as openssl asn1parse reads it, the reply check on crafted
// answers, and the exchange with krb5kdc running from a realm and database made by the test.
#include "clients/kerberos_as_req.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/clients/directory_peers.h"
#include "harness/temp_folder.h"

namespace {

// Keeps what is sent instead of sending it.
class capture_io : public ioObj {
 public:
  int Send(int) override {
    sent = send_queue.to_string();
    send_queue.discard(send_queue.count());
    return int(sent.size());
  }
  int Receive(int) override { return -1; }
  bool IsConnected() override { return true; }
  bool Reset(int) override { return true; }
  bool IsDatagram() override { return true; }
  std::string sent;
};

struct asn1_line {
  int depth;
  std::string type;   // "appl [ 10 ]", "SEQUENCE", "cont [ 4 ]", "INTEGER", ...
  std::string value;  // the text after ':' for primitives
};

// openssl asn1parse -inform DER of the octets, one record per element.
std::vector<asn1_line> asn1parse(const std::string& octets, std::string* raw = nullptr) {
  kx_test::temp_folder tmp;
  std::ofstream(tmp.path + "/req.der", std::ios::binary) << octets;
  int status = -1;
  std::string text =
      kx_test::run_capture({"openssl", "asn1parse", "-inform", "DER", "-in", tmp.path + "/req.der"}, &status);
  EXPECT_EQ(status, 0) << text;
  if (raw) *raw = text;
  std::vector<asn1_line> out;
  auto trim = [](std::string t) {
    t.erase(0, t.find_first_not_of(' '));
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
  };
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    size_t d = l.find(":d="), kind = l.find("cons:");
    if (kind == std::string::npos) kind = l.find("prim:");
    if (d == std::string::npos || kind == std::string::npos) continue;
    std::string rest = l.substr(kind + 5);
    size_t colon = rest.find(':');
    asn1_line a{std::atoi(l.c_str() + d + 3), trim(rest.substr(0, colon)),
                colon == std::string::npos ? "" : rest.substr(colon + 1)};
    // Strings openssl does not print: their contents from the octets at the element's offset.
    size_t offset = std::strtoul(l.c_str(), nullptr, 10), hl = l.find("hl="), len = l.find(" l=");
    size_t content = offset + std::strtoul(l.c_str() + hl + 3, nullptr, 10);
    size_t length = std::strtoul(l.c_str() + len + 3, nullptr, 10);
    if (a.type == "GENERALSTRING") a.value = octets.substr(content, length);
    if (a.type.rfind("OCTET STRING", 0) == 0) {
      a.type = "OCTET STRING";
      a.value.clear();
      for (unsigned char c : octets.substr(content, length)) a.value += "0123456789ABCDEF"[c >> 4], a.value += "0123456789ABCDEF"[c & 15];
    }
    out.push_back(a);
  }
  return out;
}

std::string hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof(b), "%02X ", c);
    out += b;
  }
  return out;
}

TEST(KerberosAsReq, LayoutAsOpensslReadsIt) {
  capture_io io;
  ASSERT_TRUE(krb5_encode_as_req(&io, "a", "R.TEST", "192.168.10.20"));
  std::string raw;
  std::vector<asn1_line> got = asn1parse(io.sent, &raw);
  // The nonce and the times vary: compared apart.
  struct want_line {
    int depth;
    const char* type;
    const char* value;  // null: not compared here
  } want[] = {
      {0, "appl [ 10 ]", ""},
      {1, "SEQUENCE", ""},
      {2, "cont [ 1 ]", ""},
      {3, "INTEGER", "05"},
      {2, "cont [ 2 ]", ""},
      {3, "INTEGER", "0A"},
      {2, "cont [ 4 ]", ""},
      {3, "SEQUENCE", ""},
      {4, "cont [ 0 ]", ""},
      {5, "BIT STRING", ""},
      {4, "cont [ 1 ]", ""},
      {5, "SEQUENCE", ""},
      {6, "cont [ 0 ]", ""},
      {7, "INTEGER", "01"},
      {6, "cont [ 1 ]", ""},
      {7, "SEQUENCE", ""},
      {8, "GENERALSTRING", "a"},
      {4, "cont [ 2 ]", ""},
      {5, "GENERALSTRING", "R.TEST"},
      {4, "cont [ 3 ]", ""},
      {5, "SEQUENCE", ""},
      {6, "cont [ 0 ]", ""},
      {7, "INTEGER", "00"},
      {6, "cont [ 1 ]", ""},
      {7, "SEQUENCE", ""},
      {8, "GENERALSTRING", "krbtgt"},
      {8, "GENERALSTRING", "R.TEST"},
      {4, "cont [ 4 ]", ""},
      {5, "GENERALIZEDTIME", nullptr},
      {4, "cont [ 5 ]", ""},
      {5, "GENERALIZEDTIME", nullptr},
      {4, "cont [ 7 ]", ""},
      {5, "INTEGER", nullptr},
      {4, "cont [ 8 ]", ""},
      {5, "SEQUENCE", ""},
      {6, "INTEGER", "01"},
      {4, "cont [ 9 ]", ""},
      {5, "SEQUENCE", ""},
      {6, "SEQUENCE", ""},
      {7, "cont [ 0 ]", ""},
      {8, "INTEGER", "02"},
      {7, "cont [ 1 ]", ""},
      {8, "OCTET STRING", "C0A80A14"},
  };
  size_t n = sizeof(want) / sizeof(want[0]);
  ASSERT_EQ(n, 43u);
  // BIT STRING and OCTET STRING print an extra line or not, depending on the version: keep the
  // element lines only.
  std::vector<asn1_line> elements;
  for (const asn1_line& l : got)
    if (!l.type.empty()) elements.push_back(l);
  ASSERT_GE(elements.size(), n) << raw;
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(elements[i].depth, want[i].depth) << raw;
    EXPECT_EQ(elements[i].type, want[i].type) << raw;
    if (want[i].value && want[i].value[0]) {
      EXPECT_EQ(elements[i].value, want[i].value) << raw;
    }
  }
  EXPECT_NE(hex(io.sent).find("A0 07 03 05 00 00 00 00 00 "), std::string::npos) << hex(io.sent);

  // till is from plus 600 seconds.
  auto parse_time = [](const std::string& t) {
    tm parts{};
    EXPECT_NE(strptime(t.c_str(), "%Y%m%d%H%M%SZ", &parts), nullptr) << t;
    return timegm(&parts);
  };
  time_t from = parse_time(elements[28].value), till = parse_time(elements[30].value);
  EXPECT_EQ(till - from, 600);
  EXPECT_LE(std::llabs(int64_t(from) - int64_t(time(nullptr))), 5);
  EXPECT_LT(std::stoull(elements[32].value, nullptr, 16), 1ull << 30);
}

TEST(KerberosAsReq, FixedRequestOctets) {
  // 2026-01-02 03:04:05 UTC, nonce 0x12345678, address 0.0.0.0 (one zero octet).
  std::string octets;
  ASSERT_TRUE(krb5_build_as_req("u", "R", "0.0.0.0", 1767323045, 0x12345678, octets));
  std::string h = hex(octets);
  EXPECT_NE(h.find("A4 11 18 0F 32 30 32 36 30 31 30 32 30 33 30 34 30 35 5A "), std::string::npos) << h;
  EXPECT_NE(h.find("A5 11 18 0F 32 30 32 36 30 31 30 32 30 33 31 34 30 35 5A "), std::string::npos) << h;
  EXPECT_NE(h.find("A7 06 02 04 12 34 56 78 "), std::string::npos) << h;
  EXPECT_NE(h.find("A9 0E 30 0C 30 0A A0 03 02 01 02 A1 03 04 01 00 "), std::string::npos) << h;
  EXPECT_EQ(h.substr(0, 6), "6A 81 ");

  struct address_row {
    const char* address;
    const char* octets;
  } rows[] = {{"0.0.0.0", "04 01 00"}, {"0.0.1.2", "04 02 01 02"}, {"1.0.0.0", "04 04 01 00 00 00"},
              {"255.255.255.255", "04 04 FF FF FF FF"}};
  for (const address_row& r : rows) {
    ASSERT_TRUE(krb5_build_as_req("u", "R", r.address, 0, 1, octets)) << r.address;
    EXPECT_EQ(hex(octets).rfind(r.octets), hex(octets).size() - strlen(r.octets) - 1) << r.address;
  }
  for (const char* bad : {"", "1.2.3", "example.test", "::1"}) {
    octets = "unchanged";
    EXPECT_FALSE(krb5_build_as_req("u", "R", bad, 0, 1, octets)) << bad;
    EXPECT_EQ(octets, "unchanged");
  }
  // A name past the writers' limit: refused, nothing sent.
  capture_io io;
  EXPECT_FALSE(krb5_encode_as_req(&io, std::string(70000, 'n').c_str(), "R", "127.0.0.1"));
  EXPECT_TRUE(io.sent.empty());
  EXPECT_FALSE(krb5_encode_as_req(nullptr, "u", "R", "127.0.0.1"));
}

TEST(KerberosAsReq, ReplyCheck) {
  auto bytes = [](std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += char(c);
    return s;
  };
  struct row {
    const char* name;
    std::string octets;
    bool ok;
  } rows[] = {
      {"KRB-ERROR", bytes({0x7E, 0x0A, 0x30, 0x08, 0xA0, 0x03, 0x02, 0x01, 0x05, 0xA1, 0x01, 0x1E}), true},
      {"AS-REP", bytes({0x6B, 0x07, 0x30, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x05}), true},
      {"outer length not compared", bytes({0x7E, 0x7F, 0x30, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x05}), true},
      {"long form lengths", bytes({0x7E, 0x81, 0x07, 0x30, 0x81, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x05}), true},
      {"SEQUENCE length one too long", bytes({0x7E, 0x07, 0x30, 0x06, 0xA0, 0x03, 0x02, 0x01, 0x05}), false},
      {"SEQUENCE length one too short", bytes({0x7E, 0x07, 0x30, 0x04, 0xA0, 0x03, 0x02, 0x01, 0x05}), false},
      {"pvno 4", bytes({0x7E, 0x07, 0x30, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x04}), false},
      {"pvno 0x0105", bytes({0x7E, 0x08, 0x30, 0x06, 0xA0, 0x04, 0x02, 0x02, 0x01, 0x05}), false},
      {"pvno 5 in two octets", bytes({0x7E, 0x08, 0x30, 0x06, 0xA0, 0x04, 0x02, 0x02, 0x00, 0x05}), true},
      {"not a SEQUENCE", bytes({0x7E, 0x07, 0x31, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x05}), false},
      {"primitive SEQUENCE tag", bytes({0x7E, 0x07, 0x10, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x05}), false},
      {"pvno length past the end", bytes({0x7E, 0x07, 0x30, 0x05, 0xA0, 0x03, 0x02, 0x09, 0x05}), false},
      {"cut short", bytes({0x7E, 0x07, 0x30}), false},
      {"empty", "", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    BitQ q(256);
    q.append(r.octets);
    EXPECT_EQ(krb5_check_reply(q), r.ok);
  }
}

class KerberosKdc : public kx_test::kdc_fixture {
 protected:
  void SetUp() override {
    kdc_fixture::SetUp();
    if (!have_kdc()) GTEST_SKIP() << "krb5-kdc and krb5-admin-server are not installed";
    port_ = kx_test::free_port();
    ASSERT_NE(port_, 0);
    ASSERT_NO_FATAL_FAILURE(start_kdc(port_));
  }

  // Sends the request and answers the reply datagram ("" without one).
  std::string exchange(const char* account) {
    static const uint32_t intervals[] = {500, 1000, 2000, 0};
    wsUdpServerFactory factory(port_, "127.0.0.1", intervals);
    std::unique_ptr<wsUdp> socket = factory.Create(uint32_t(time(nullptr)) + 10);
    if (!socket) return "";
    if (!krb5_encode_as_req(socket.get(), account, "KX.TEST", "127.0.0.1")) return "";
    int n = socket->Receive(-1);
    if (n <= 0) return "";
    socket->recv_queue.discard(wsUdp::record_header);
    return socket->recv_queue.to_string();
  }

  uint16_t port_ = 0;
};

TEST_F(KerberosKdc, ErrorsForKnownAndUnknownPrincipalsPassTheCheck) {
  for (const char* account : {"alice", "nobody"}) {
    SCOPED_TRACE(account);
    std::string reply = exchange(account);
    ASSERT_FALSE(reply.empty()) << kdc_log();
    EXPECT_EQ(uint8_t(reply[0]), 0x7E) << "a KRB-ERROR: " << hex(reply);
    BitQ q(1024);
    q.append(reply);
    EXPECT_TRUE(krb5_check_reply(q)) << hex(reply);

    // The same datagram with its SEQUENCE length off by one fails.
    std::string bad = reply;
    size_t seq = (uint8_t(bad[1]) & 0x80) ? 2 + (uint8_t(bad[1]) & 0x7F) : 2;
    ASSERT_EQ(uint8_t(bad[seq]), 0x30);
    bad[seq + ((uint8_t(bad[seq + 1]) & 0x80) ? 1 + (uint8_t(bad[seq + 1]) & 0x7F) : 1)] += 1;
    BitQ b(1024);
    b.append(bad);
    EXPECT_FALSE(krb5_check_reply(b)) << hex(bad);

    // The KDC's log names the client, krbtgt/REALM and etype 1.
    std::vector<std::string> lines = kdc_requests(std::string(account) + "@KX.TEST");
    ASSERT_FALSE(lines.empty()) << kdc_log();
    const std::string& found = lines.back();
    EXPECT_NE(found.find("(1 etypes {"), std::string::npos) << found;
    EXPECT_NE(found.find("(1)}"), std::string::npos) << found;
  }
}

}  // namespace
