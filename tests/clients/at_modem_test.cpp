#include "clients/at_modem.h"
#include "pty_peer.h"

#include <gtest/gtest.h>

using kx_test::line_device;
using kx_test::pty_peer;
using kx_test::read_transcript;
using kx_test::transcript_data;

namespace {

constexpr unsigned kPort = 4;

// An AT modem: OK to every command, `dial_answer` to the dial line.
line_device::responder modem(std::string dial_answer) {
  return [dial_answer](const std::string& line) -> std::string {
    if (line.find("DT") != std::string::npos) return dial_answer;
    return "\r\nOK\r\n";
  };
}

}  // namespace

TEST(AtModem, DefaultInitStringsAndTheDialLine) {
  pty_peer peer(kPort);
  line_device dev(peer, modem("\r\nCONNECT 9600/V42\r\n"));
  hayesObj m("5551234", "9,", std::nullopt, std::nullopt, kPort, 9600, 8, 0);
  EXPECT_EQ(m.connect_timeout(), 60u);
  EXPECT_EQ(m.connect(), 9600);
  EXPECT_EQ(m.state(), sioObj::state_open);
  EXPECT_EQ(dev.lines(), (std::vector<std::string>{"ATE0Q0V1X3", "ATE0Q0V1X3F1&C1&D2", "AT&B1&M0&K0",
                                                   "ATE0Q0V1X3", "AT9,DT5551234"}));
  m.close_port();
  auto t = read_transcript(m.transcript().bytes());
  EXPECT_EQ(transcript_data(t, COMM_CONNECT), "9600 baud");
  EXPECT_EQ(transcript_data(t, COMM_SENT), "\rATE0Q0V1X3\rATE0Q0V1X3F1&C1&D2\rAT&B1&M0&K0\rATE0Q0V1X3\rAT9,DT5551234\r");
}

TEST(AtModem, EmptyInitStringsSendOnlyTheShortForm) {
  pty_peer peer(kPort);
  line_device dev(peer, modem("\r\nCONNECT 2400\r\n"));
  hayesObj m("12", std::nullopt, "", "", kPort, 2400, 8, 0);
  EXPECT_EQ(m.connect(), 2400);
  EXPECT_EQ(dev.lines(), (std::vector<std::string>{"ATE0Q0V1X3", "ATE0Q0V1X3", "ATE0Q0V1X3", "ATDT12"}));
}

TEST(AtModem, AnswersToTheDialLine) {
  struct row {
    const char* answer;
    int result;
    uint32_t kind;
    const char* text;
  };
  const row rows[] = {
      {"\r\nCONNECT 9600/V42\r\n", 9600, COMM_CONNECT, "9600 baud"},
      {"\r\nCONNECT\r\n", 0, COMM_CONNECT, "unknown speed"},
      {"\r\nBUSY\r\n", -1, COMM_CONNECT_FAIL, "BUSY"},
      {"\r\n\r\nNO CARRIER\r\n", -1, COMM_CONNECT_FAIL, "NO CARRIER"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.answer);
    pty_peer peer(kPort);
    line_device dev(peer, modem(r.answer));
    hayesObj m("5551234", std::nullopt, std::nullopt, std::nullopt, kPort, 9600, 8, 0);
    EXPECT_EQ(m.connect(), r.result);
    EXPECT_EQ(m.state(), r.result < 0 ? sioObj::state_closed : sioObj::state_open);
    m.close_port();
    auto t = read_transcript(m.transcript().bytes());
    EXPECT_EQ(transcript_data(t, r.kind), r.text);
    if (r.result < 0) {
      EXPECT_EQ(transcript_data(t, COMM_CONNECT), "");
    }
  }
}

TEST(AtModem, SilenceAfterDiallingIsATimeout) {
  pty_peer peer(kPort);
  line_device dev(peer, modem(""));
  hayesObj m("5551234", std::nullopt, std::nullopt, std::nullopt, kPort, 9600, 8, 0);
  m.set_connect_timeout(1);
  EXPECT_EQ(m.connect(), -1);
  EXPECT_EQ(m.state(), sioObj::state_closed);
  auto t = read_transcript(m.transcript().bytes());
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().kind, COMM_TIMEOUT);
  EXPECT_EQ(dev.lines().back(), "ATDT5551234");
}

TEST(AtModem, UnlistedPortFailsWithoutTranscript) {
  pty_peer peer(kPort);
  hayesObj m("1", std::nullopt, std::nullopt, std::nullopt, kPort + 1, 9600, 8, 0);
  EXPECT_EQ(m.connect(), -1);
  EXPECT_EQ(read_transcript(m.transcript().bytes()).size(), 1u);
}

TEST(AtModem, RefusedInitStringIsATimeoutBeforeDialling) {
  pty_peer peer(kPort);
  line_device dev(peer, [](const std::string& line) -> std::string {
    return line == "ATBAD" ? "\r\nERROR\r\n" : "\r\nOK\r\n";
  });
  hayesObj m("5551234", std::nullopt, "ATBAD", std::nullopt, kPort, 9600, 8, 0);
  EXPECT_EQ(m.connect(), -1);
  EXPECT_EQ(m.state(), sioObj::state_closed);
  EXPECT_EQ(dev.lines(), (std::vector<std::string>{"ATE0Q0V1X3", "ATBAD"}));
  auto t = read_transcript(m.transcript().bytes());
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().kind, COMM_TIMEOUT);
}
