#include "clients/tapi_line.h"
#include "pty_peer.h"

#include <gtest/gtest.h>

using kx_test::read_transcript;
using kx_test::transcript_data;

TEST(TapiLine, ConnectFailsWithNoTapi) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    auto line = std::make_unique<tapiObj>("Standard 33600 bps Modem", "5551234", 9600, 8, 0, keep);
    EXPECT_EQ(line->device_name(), "Standard 33600 bps Modem");
    EXPECT_EQ(line->number(), "5551234");
    EXPECT_EQ(line->connect(), -1);
    EXPECT_EQ(line->call_result(), TAPI_NOT_AVAILABLE);
    EXPECT_STREQ(tapi_call_result_text(line->call_result()), "no tapi available");
    EXPECT_EQ(line->state(), sioObj::state_closed);
    EXPECT_FALSE(line->online());
    auto t = read_transcript(line->transcript().bytes());
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].kind, COMM_CONNECT_FAIL);
    EXPECT_EQ(t[1].data, "tapi init failure");
    // Hang-up, a second connect and destruction after that are harmless.
    EXPECT_EQ(line->hangup(), 1);
    EXPECT_EQ(line->hangup(), 1);
    EXPECT_EQ(line->connect(), -1);
    EXPECT_EQ(line->write(), -1);
    EXPECT_EQ(line->wait_input(), -1);
    line->reset();
    EXPECT_EQ(line->state(), sioObj::state_new);
    line.reset();
  }
  tapiObj never_connected("x", "1", 2400, 8, 0, false);
}

TEST(TapiLine, ResultTexts) {
  const char* texts[] = {nullptr, "busy", "no answer", "no dialtone", "unknown", "device not found", "line in use",
                         "no tapi available", nullptr};
  for (int r = 0; r < 9; ++r) {
    SCOPED_TRACE(r);
    if (texts[r]) {
      EXPECT_STREQ(tapi_call_result_text(r), texts[r]);
    } else {
      EXPECT_EQ(tapi_call_result_text(r), nullptr);
    }
  }
  EXPECT_EQ(tapi_call_result_text(-1), nullptr);
}

TEST(TapiLine, ModemListStaysAsItWas) {
  MemQ q;
  tapi_list_modems(q);
  EXPECT_TRUE(q.empty());
  q.append("earlier\r\n");
  tapi_list_modems(q);
  EXPECT_EQ(q.to_string(), "earlier\r\n");
}
