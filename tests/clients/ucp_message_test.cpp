#include "clients/ucp_message.h"
#include "pty_peer.h"

#include <gtest/gtest.h>

#include <cstdio>

using kx_test::pty_peer;
using kx_test::read_transcript;
using kx_test::transcript_data;

namespace {

std::string run_python(const std::string& program, const std::vector<std::string>& args) {
  std::string cmd = "/usr/bin/python3 -c '" + program + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The frame as Python assembles it from the operation and its fields (LEN and checksum included).
std::string python_frame(const std::string& op, const std::vector<std::string>& fields) {
  std::vector<std::string> args{op};
  args.insert(args.end(), fields.begin(), fields.end());
  std::string hex = run_python(
      "import sys\n"
      "core = \"/\".join([\"O\"] + sys.argv[1:]) + \"/\"\n"
      "body = \"01/%05d/\" % (9 + len(core) + 2) + core\n"
      "frame = body + \"%02X\" % (sum(body.encode()) % 256)\n"
      "print(frame.encode().hex(), end=\"\")\n",
      args);
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<std::string> empties(size_t n) { return std::vector<std::string>(n); }

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A response text with a correct LEN.
std::string response(const std::string& rest) {
  char len[6];
  std::snprintf(len, sizeof len, "%05zu", 9 + rest.size());
  return std::string("01/") + len + "/" + rest;
}

}  // namespace

TEST(UcpText, CodePageIndexAgreesWithPython) {
  std::string cps = run_python("print(\" \".join(str(ord(bytes([b]).decode(\"cp437\"))) for b in range(256)))", {});
  std::vector<long> points;
  for (const char* p = cps.c_str(); *p;) {
    char* end;
    long v = std::strtol(p, &end, 10);
    if (end == p) break;
    points.push_back(v);
    p = end;
  }
  ASSERT_EQ(points.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(ucp_cp437_byte(static_cast<char32_t>(points[b])), b) << "byte " << b;
  EXPECT_EQ(ucp_cp437_byte(U'\u20AC'), -1);  // the euro sign is not in the code page
}

TEST(UcpText, ConversionTable) {
  const std::pair<uint8_t, uint16_t> rows[] = {
      {'@', 0x00},   {'$', 0x02},    {'_', 0x11},   {'`', 0x8000}, {'A', 0x41},   {'z', 0x7A},
      {'[', 0x803C}, {'^', 0x8014},  {'|', 0x8040}, {'~', 0x803D}, {'\\', 0x802F}, {0x0C, 0x8000},
      {0x1B, 0x1B},  {0x0A, 0x0A},   {0x91, 0x8000}, {0xAD, 0x8000}, {0xE2, 0x8000}, {0xEA, 0x8000},
      {0xA7, 0x5F},  {0xC4, 0x5B},   {0xD8, 0x0B},  {0xE5, 0x0F},  {0x81, 0x7E},  {0x9C, 0x01},
      {0xE1, 0x1E},  {0x90, 0x1F},   {0xB0, 0x8000},
  };
  for (auto& [b, e] : rows) EXPECT_EQ(ucp_gsm_entry(b), e) << "byte " << int(b);
  MemQ q;
  uint32_t sum = 0;
  ucp_encode_text(q, "a[`b\xc3\xbc\xe2\x82\xac", sum, 160);  // ü is 0x81 in the code page, € is missing
  EXPECT_EQ(q.to_string(), "611B3C627E");
  uint32_t expect = 0;
  for (char c : std::string("611B3C627E")) expect += static_cast<unsigned char>(c);
  EXPECT_EQ(sum, expect);
  MemQ cut;
  ucp_encode_text(cut, "abc[d", sum, 4);  // "[" needs two and no longer fits; "d" still does
  EXPECT_EQ(cut.to_string(), "61626364");
}

TEST(UcpFrame, OperationsAreByteExact) {
  const std::string rcpt = "+44 1234 567890", from = "555-0100", pass = "pa ss-w0rd!";
  EXPECT_EQ(ucp_build(1, false, rcpt, from, pass, "Hi").body,
            python_frame("01", {"441234567890", "5550100", "passw0rd", "3", "4869"}));
  EXPECT_EQ(ucp_build(1, true, rcpt, from, pass, "tel 12-34").body,
            python_frame("01", {"441234567890", "5550100", "passw0rd", "2", "1234"}));
  EXPECT_EQ(ucp_build(30, false, rcpt, from, pass, "a[`b").body,
            python_frame("30", std::vector<std::string>{"441234567890", "5550100", "passw0rd"} + empties(6) +
                                   std::vector<std::string>{"611B3C62"}));
  EXPECT_EQ(ucp_build(30, true, rcpt, "", "", "5 6").body,
            python_frame("30", std::vector<std::string>{"441234567890", "", ""} + empties(6) +
                                   std::vector<std::string>{"3536"}));
  EXPECT_EQ(ucp_build(51, false, rcpt, from, pass, "Hi").body,
            python_frame("51", std::vector<std::string>{"441234567890", "5550100", "passw0rd"} + empties(15) +
                                   std::vector<std::string>{"3", "", "4869"} + empties(12)));
  EXPECT_EQ(ucp_build(51, true, "12345678901234567890", from, pass, "99").body,
            python_frame("51", std::vector<std::string>{"1234567890123456", "5550100", "passw0rd"} + empties(15) +
                                   std::vector<std::string>{"2", "", "99"} + empties(12)));
  EXPECT_EQ(ucp_operation("1"), 1);
  EXPECT_EQ(ucp_operation("01"), 1);
  EXPECT_EQ(ucp_operation("51"), 51);
  EXPECT_EQ(ucp_operation("x"), 30);
}

TEST(UcpResponse, ParsingTable) {
  struct row {
    int op;
    std::string text;
    const char* result;
    bool accepted;
  };
  const row rows[] = {
      {1, response("R/01/A/0612345678:090996101010/4D"), nullptr, true},
      {1, "01/00099/R/01/A/4D", "invalid packet length", false},
      {1, response("R/01/N/24//XX"), "message too long", false},
      {51, response("R/51/N/99//XX"), "unknown error", false},
      {1, response("R/01/N/14//XX"), "unknown error", false},
      {51, response("R/51/N/14//XX"), "urgent message not allowed", false},
      {30, response("R/30/N/22//XX"), "time period not valid", false},
      {1, "02/00018/R/01/A/4D", "invalid transaction no", false},
      {1, response("O/01/A/4D"), "invalid response kind", false},
      {1, response("R/30/A/4D"), "invalid operation kind", false},
      {1, response("R/01/X/4D"), "invalid formatting", false},  // neither ACK nor NACK
      {1, "01/00010/R", "invalid formatting", false},
      {1, "01/00010/", "invalid params", false},
      {1, response("R/01/N"), "invalid formatting", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    bool accepted = !r.accepted;
    const char* got = ucp_parse_response(r.op, r.text, accepted);
    if (r.result) {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, r.result);
    } else {
      EXPECT_EQ(got, nullptr);
    }
    EXPECT_EQ(accepted, r.accepted);
  }
}

TEST(UcpTransaction, CentreAnswersOverTheLine) {
  constexpr unsigned kPort = 6;
  struct row {
    std::string answer;
    const char* result;
    bool accepted;
  };
  const row rows[] = {
      {"\x02" + response("R/01/A/0612345678:090996101010/4D") + "\x03", nullptr, true},
      {"\x02" + response("R/01/N/24//XX") + "\x03", "message too long", false},
      {response("R/01/A/") + "\x03", "missed start of transmission", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.answer);
    pty_peer peer(kPort);
    sioObj port(9600, 8, 0);
    auto dev = platform::serial_open(kPort);
    ASSERT_TRUE(dev);
    ASSERT_TRUE(port.open_handle(std::move(dev)));
    std::thread centre([&] {
      if (peer.read_until("\x03", 3000)) peer.send(r.answer);
    });
    bool accepted = !r.accepted;
    const char* got = ucp_transaction(port, "01", false, "+44 1234 567890", "555", "pa ss-w0rd!", "Hi", accepted);
    centre.join();
    if (r.result) {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, r.result);
    } else {
      EXPECT_EQ(got, nullptr);
    }
    EXPECT_EQ(accepted, r.accepted);
    std::string frame = ucp_build(1, false, "+44 1234 567890", "555", "pa ss-w0rd!", "Hi").body;
    EXPECT_EQ(peer.seen, "\x02" + frame + "\x03");  // the centre gets the password
    port.close_port();
    std::string shown = transcript_data(read_transcript(port.transcript().bytes()), COMM_SENT);
    EXPECT_EQ(shown.find("passw0rd"), std::string::npos);
    EXPECT_NE(shown.find("/555/********/3/4869/"), std::string::npos);
  }
}
