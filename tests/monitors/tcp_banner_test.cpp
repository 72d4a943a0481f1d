#include "monitors/tcp_banner.h"

#include <gtest/gtest.h>


#include "monitors/probe_support.h"
#include "monitors/probe_table.h"
#include "probe_test_util.h"

using namespace kx_probe_test;

namespace {

struct banner_case {
  const char* name;
  uint32_t type_id;
  peer_script peer;
  std::string expected;  // result entries, elapsed shown as t
  std::string client_sent;
};

class BannerProbe : public ::testing::TestWithParam<banner_case> {};

TEST_P(BannerProbe, JudgesTheGreeting) {
  const banner_case& c = GetParam();
  scripted_peer peer(c.peer);
  probe_function probe = probe_for_type(c.type_id);
  ASSERT_NE(probe, nullptr);
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(peer.port())}});
  monitor_result_buffer r = stale_buffer();
  auto start = std::chrono::steady_clock::now();
  // Silent peers get a budget of two seconds (the socket layer counts whole seconds, so it ends
  // after 1 to 3 s); the others two minutes, so one that waited for its budget cannot pass.
  bool silent = c.expected.find("104") != std::string::npos || !c.peer.close_after;
  xml_ptr tree = probe(cfg, silent ? 2 : 120, r);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(entries(r), c.expected);
  if (r.count >= 2 && r.entries[1].metric == 2) {
    // Milliseconds of the exchange: within the time the probe took as this test saw it.
    EXPECT_GE(r.entries[1].value, 0.0);
    const double took_ms = std::chrono::duration<double, std::milli>(took).count();
    EXPECT_LE(r.entries[1].value, took_ms);
  }
  EXPECT_LT(took, std::chrono::seconds(30)) << "the silence counts against the budget, an end of the peer at once";
  EXPECT_EQ(peer.received_all(), c.client_sent);
}

const std::string pass = "{0,1} {2,t}";

std::vector<banner_case> cases() {
  return {
      // ftp, smtp, snpp: the reply code of the greeting's final line
      {"FtpMultiLineGreeting", 4, {"220-Welcome\r\n220-to the test\r\n220 ready\r\n", {2, 12, 13, 30}, true, "221 bye\r\n"}, pass, "QUIT\r\n"},
      {"SmtpBusy", 28, {"421 busy, try later\r\n", {}, true, ""}, "{0,0} {1,116} {5,421}", ""},
      {"Ftp300Refuses", 4, {"300 odd\r\n", {}, true, ""}, "{0,0} {1,116} {5,300}", ""},
      {"Snpp299Passes", 30, {"299 ok\r\n", {1}, true, "221 bye\r\n"}, pass, "QUIT\r\n"},
      {"SmtpBareCodeLine", 28, {"220\r\n", {}, true, "221\r\n"}, pass, "QUIT\r\n"},
      {"FtpOnlyContinuationThenClose", 4, {"220-still coming\r\n", {}, true, ""}, "{0,0} {1,105}", ""},
      {"FtpNoLineEndSilence", 4, {"220 ready", {}, false, ""}, "{0,0} {1,104}", ""},
      {"SmtpQuitUnanswered", 28, {"220 ready\r\n", {}, false, ""}, pass, "QUIT\r\n"},
      // A peer that keeps talking without ending a line or a reply is still there: too much data,
      // not a disconnection (a chargen or a binary service on the port).
      {"SmtpEndlessLine", 28, {std::string(70000, 'A'), {}, false, ""}, "{0,0} {1,114}", ""},
      {"FtpMegabyteOfOtherLines", 4, {[] { std::string t; while (t.size() <= 1100000) t += "!\"#$%&'()*+,-./0123\r\n"; return t; }(), {}, false, ""},
       "{0,0} {1,114}", ""},
      // nntp: 399 passes, 400 fails, nothing sent
      {"Nntp399", 13, {"399 fine\r\n", {}, true, ""}, pass, ""},
      {"Nntp400", 13, {"400 service discontinued\r\n", {}, true, ""}, "{0,0} {1,116} {5,400}", ""},
      // imap4: '+' or '*' first; LOGOUT either way
      {"Imap4Star", 8, {"* OK IMAP4rev1 ready\r\n", {3}, true, "* BYE\r\n"}, pass, "A001 LOGOUT\r\n"},
      {"Imap4PlusBareLf", 8, {"+ go\n", {}, true, ""}, pass, "A001 LOGOUT\r\n"},
      {"Imap4Refusal", 8, {"- no\r\n", {}, true, ""}, "{0,0} {1,108}", "A001 LOGOUT\r\n"},
      {"Imap4EmptyLine", 8, {"\r\n", {}, true, ""}, "{0,0} {1,108}", "A001 LOGOUT\r\n"},
      // pop3: '+' first, a CR LF line; QUIT either way
      {"Pop3Ok", 17, {"+OK POP3 ready\r\n", {14}, true, "+OK bye\r\n"}, pass, "QUIT\r\n"},
      {"Pop3Err", 17, {"-ERR go away\r\n", {}, true, ""}, "{0,0} {1,108}", "QUIT\r\n"},
      {"Pop3BareLfIsNoLine", 17, {"+OK ready\n", {}, false, ""}, "{0,0} {1,104}", ""},
      {"Pop3EndlessLine", 17, {"+OK" + std::string(70000, ' '), {}, false, ""}, "{0,0} {1,114}", ""},
      // rwhois: '%' first; "-quit" only after a good greeting
      {"RwhoisOk", 26, {"%rwhois V-1.5 test\n", {}, true, ""}, pass, "-quit\r\n"},
      {"RwhoisWrong", 26, {"rwhois\n", {}, true, ""}, "{0,0} {1,108}", ""},
      // whois: a query for 127.0.0.1, any line passes
      {"WhoisLine", 32, {"NetRange: 127.0.0.0 - 127.255.255.255\n", {5}, true, ""}, pass, "127.0.0.1\r\n"},
      {"WhoisClosedEarly", 32, {"partial", {}, true, ""}, "{0,0} {1,105}", "127.0.0.1\r\n"},
      // finger and gopher: one byte is enough
      {"FingerByte", 3, {"x", {}, true, ""}, pass, "\r\n"},
      {"GopherMenu", 5, {"iWelcome\tfake\t(NULL)\t0\r\n.\r\n", {}, true, ""}, pass, "\r\n"},
      {"FingerClosesSilently", 3, {"", {}, true, ""}, "{0,0} {1,105}", "\r\n"},
      {"FingerSilence", 3, {"", {}, false, ""}, "{0,0} {1,104}", "\r\n"},
      // telnet and lotus notes: the connection alone
      {"TelnetSilent", 31, {"", {}, false, ""}, pass, ""},
      {"LotusNotes", 14, {"", {}, true, ""}, pass, ""},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, BannerProbe, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BannerProbeIrc, SendsTheRegistrationAndPassesOnAnswer) {
  scripted_peer peer({":irc.test NOTICE * :hello\r\n", {}, true, ""});
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(peer.port())}});
  monitor_result_buffer r;
  probe_for_type(9)(cfg, 5, r);
  EXPECT_EQ(entries(r), pass);
  std::string sent = peer.received_all();
  char host[129] = {};
  gethostname(host, 128);
  // The nick comes from the clock: take it from what was sent, then the whole burst must match.
  ASSERT_GE(sent.size(), 13u);
  ASSERT_EQ(sent.substr(0, 7), "NICK mh") << sent;
  std::string digits = sent.substr(7, 6);
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << sent;
  uint32_t now = uint32_t(std::stoul(digits, nullptr, 16));
  EXPECT_EQ(sent, mon_irc_registration(now, host, "127.0.0.1"));
  EXPECT_NE(sent.find(" \"127.0.0.1\" :mh"), std::string::npos) << sent;
}

TEST(BannerProbeIrc, RegistrationLinesAreExact) {
  struct { uint32_t now; const char* host; const char* addr; const char* want; } table[] = {
      {0x12abcdef, "box", "irc.example.net",
       "NICK mhabcdef\r\nUSER mhabcdef box irc.example.net :mhabcdef\r\n"},
      {0x5, "10.0.0.7", "192.168.1.2",
       "NICK mh000005\r\nUSER mh000005 \"10.0.0.7\" \"192.168.1.2\" :mh000005\r\n"},
      {0xffffffff, "host-1", " 10.1.2.3", "NICK mhffffff\r\nUSER mhffffff host-1 \" 10.1.2.3\" :mhffffff\r\n"},
  };
  for (auto& t : table) EXPECT_EQ(mon_irc_registration(t.now, t.host, t.addr), t.want) << t.addr;
  std::string long_host(200, 'h');
  EXPECT_EQ(mon_irc_registration(1, long_host, "a"),
            "NICK mh000001\r\nUSER mh000001 " + std::string(128, 'h') + " a :mh000001\r\n");
}

TEST(BannerProbeContract, SettingsAndConnectionFailures) {
  uint16_t closed_port = 0;
  int s = listen_loopback(closed_port);
  ::close(s);  // nothing listens there now
  struct { const char* name; xml_ptr cfg; std::string expected; } table[] = {
      {"no port", settings({{"nv/addr", "127.0.0.1"}}), "{0,0} {1,101}"},
      {"empty port", settings({{"nv/addr", "127.0.0.1"}, {"nv/port", ""}}), "{0,0} {1,101}"},
      {"empty address", settings({{"nv/addr", ""}, {"nv/port", "21"}}), "{0,0} {1,101}"},
      {"no address", settings({{"nv/addr", "300.1.1.1"}, {"nv/port", "21"}}), "{0,0} {1,103}"},
      {"refused", settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(closed_port)}}), "{0,0} {1,102}"},
      {"null holder", xml_ptr(), "{0,0} {1,101}"},
  };
  for (uint32_t type : {3u, 4u, 8u, 9u, 13u, 14u, 17u, 26u, 32u}) {
    for (auto& t : table) {
      monitor_result_buffer r = stale_buffer();
      probe_for_type(type)(t.cfg, 5, r);
      EXPECT_EQ(entries(r), t.expected) << "type " << type << ": " << t.name;
    }
  }
}

}  // namespace
