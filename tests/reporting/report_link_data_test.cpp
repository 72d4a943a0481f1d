// Group layouts and properties fetched over the report link from the monitoring-service peer
// (kxsrv_peer.py): the bodies it receives byte for byte, how answers are read, and time-outs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <thread>

#include "base/socket.h"
#include "clients/rpt_bridge_session.h"
#include "platform/event.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_properties.h"
#include "reporting/data/report_definition.h"
#include "reporting/kxsrv_peer.h"
#include "clients/rpt_link_proof.h"

namespace {

// This process's end of one report-link connection, accepted from the peer.
class ReportLinkData : public ::testing::Test {
 protected:
  // Port 0 lets the system choose the port, which the peer is then told. The stop event and banner
  // go onto the template before the accept thread starts, because the session is made from it.
  void SetUp() override {
    stop = platform::event::create(true, false);
    ASSERT_TRUE(stop);
    ASSERT_TRUE(listener.open(htonl(INADDR_LOOPBACK), 0));
    tpl = new rpt_bridge_session();
    tpl->set_stop_event(stop.get());
    tpl->set_banner("200 Reporting Services Available");
    // A connection that fails its proof is closed and leaves session null. The session is stored
    // before run, so that SetUp can go on while this thread serves the link.
    loop = std::thread([this] {
      const platform::socket_t s = listener.AcceptSocket(60000);
      if (s == platform::invalid_socket) return;
      if (rpt_link_prove_accepting(s, stop.get()).status != rpt_proof_status::proven) return platform::socket_close(s);
      rpt_bridge_session* made = rpt_bridge_session::accept_from_template(*tpl, s);
      session.store(made);
      made->run(false);
    });
    ASSERT_TRUE(peer.start(listener.local_port()));
    // Waits up to 6000 times 10 ms, the same 60 seconds as the accept call. A null session after
    // that ends the test here.
    for (int i = 0; i < 6000 && !session.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(session.load());
    ctx.session = session.load();
  }
  // The order matters: the stop event and the closed connection let the thread end, and only after
  // the join is the session aborted and released, since the thread still uses it until then.
  void TearDown() override {
    stop->set();
    peer.close_connection();
    if (loop.joinable()) loop.join();
    if (rpt_bridge_session* s = session.load()) {
      s->abort();
      s->release();
    }
    tpl->release();
  }

  std::unique_ptr<platform::event> stop;
  wsTcpServerFactory listener;
  rpt_bridge_session* tpl = nullptr;
  // Written by the accept thread and polled by the test thread, hence atomic.
  std::atomic<rpt_bridge_session*> session{nullptr};
  std::thread loop;
  kx_test::kxsrv_peer peer;
  report_data_context ctx;
};

// The ids lie in one list in the order of the counts, so both must be filled alike: selection({5},
// {6}, {21}) gives counts of 1 at 0, 2 and 3, and ids 5, 6, 21.
report_selection selection(std::vector<int64_t> grps, std::vector<int64_t> members, std::vector<int64_t> monitors) {
  report_selection s;
  s.counts[0] = static_cast<uint32_t>(grps.size());
  s.counts[2] = static_cast<uint32_t>(members.size());
  s.counts[3] = static_cast<uint32_t>(monitors.size());
  s.ids = grps;
  s.ids.insert(s.ids.end(), members.begin(), members.end());
  s.ids.insert(s.ids.end(), monitors.begin(), monitors.end());
  return s;
}

}  // namespace

TEST_F(ReportLinkData, LayoutsAndPropertiesTravelAsTheServiceReadsThem) {
  const report_selection groups = selection({5}, {6}, {21});
  const report_selection monitors = selection({}, {}, {21, 13});
  const int name = register_property(ctx, "name", "p");
  const int path = register_property(ctx, "nv/a&b<c\"d\\e", "x");
  // Names are matched without regard to case, so this returns the first index and adds no second
  // column.
  EXPECT_EQ(register_property(ctx, "NAME", "P"), name);
  request_property(ctx, name, &groups);
  request_property(ctx, path, &monitors);
  request_property(ctx, 7, &monitors);  // no such property: ignored
  EXPECT_EQ(ctx.property_requests.size(), 2u);

  // Member 11 stands in both groups: the answer lists it under the first only.
  peer.reply("getgrp", true,
             "<grps><grp id=\"5\"><m>11,12</m><e>13</e><d>14</d></grp>"
             "<grp id=\"6\"><m>11;15</m><e></e><d></d></grp><grp id=\"99\"><m>1</m></grp></grps>");
  ASSERT_TRUE(fetch_group_layouts(ctx, 30));
  ASSERT_TRUE(peer.wait_event("request", "getgrp"));
  // Both kinds of group are asked for, but not the monitors 21 and 13.
  EXPECT_EQ(peer.request_bodies("getgrp").at(0), "5,6");
  const report_object* five = find_report_object(ctx, 5);
  ASSERT_TRUE(five);
  // Members are kept in the order e, d, m, whatever their order in the answer.
  EXPECT_EQ(five->members, (std::vector<int64_t>{13, 14, 11, 12}));
  EXPECT_EQ(find_report_object(ctx, 6)->members, std::vector<int64_t>{15});
  // Group 99 was not asked for, so its layout is dropped.
  EXPECT_FALSE(find_report_object(ctx, 99));

  peer.reply("getprops", true,
             "<set><r n=\"5\"><c>Group five</c><c></c></r><r n=\"21\"><c>web</c><c>desc &amp; more</c>"
             "<junk>x</junk></r><r n=\"21\"><c>again</c></r><r><c>no id</c></r></set>");
  ASSERT_TRUE(fetch_properties(ctx, 30));
  ASSERT_TRUE(peer.wait_event("request", "getprops"));
  // Property 0 is bit 80 and property 1 is bit 40, so 21, asked for both, gets C0. Group 6 came in
  // as a members selection and hands its bit on to member 15, while group 5 keeps it to itself. In
  // the path, quote and backslash first get a backslash, then the XML escapes follow.
  EXPECT_EQ(peer.request_bodies("getprops").at(0),
            "<req><c>p(\"name\")</c><c>x(\"nv/a&amp;b&lt;c\\\"d\\\\e\")</c>"
            "<q>5:80,13:40,14:00,11:00,12:00,6:80,15:80,21:C0</q></req>");
  // The first row for an object wins: the later "again" does not replace it.
  EXPECT_STREQ(report_property_text(ctx, 21, 0), "web");
  EXPECT_STREQ(report_property_text(ctx, 21, 1), "desc & more");
  EXPECT_STREQ(report_property_text(ctx, 5, 0), "Group five");
  EXPECT_EQ(report_property_text(ctx, 21, 2), nullptr);
  // Group 6 was asked for but has no row, which reads as null and not as an empty text.
  EXPECT_EQ(report_property_text(ctx, 6, 0), nullptr);

  // An unparsable layout answer changes nothing and still succeeds; a failed one fails.
  peer.reply("getgrp", true, "<grps><grp id=\"5\">");
  EXPECT_TRUE(fetch_group_layouts(ctx, 30));
  EXPECT_EQ(find_report_object(ctx, 5)->members.size(), 4u);
  peer.reply("getgrp", false);
  EXPECT_FALSE(fetch_group_layouts(ctx, 30));
  peer.reply("getprops", true, "not xml <");
  // Unlike a layout answer, a property answer that can't be parsed is a failure.
  EXPECT_FALSE(fetch_properties(ctx, 30));
}

TEST_F(ReportLinkData, AnAnswerLaterThanTheTimeLimitFailsTheExchange) {
  const report_selection s = selection({}, {}, {21});
  request_property(ctx, register_property(ctx, "name", "p"), &s);
  // One exchange gets no answer, the other gets one only after its limit has passed; both must
  // return false and not wait on.
  peer.no_reply("getprops");
  EXPECT_FALSE(fetch_properties(ctx, 1));
  peer.reply("getgrp", true, "<grps />", 4000);
  EXPECT_FALSE(fetch_group_layouts(ctx, 1));
  EXPECT_FALSE(fetch_group_layouts(ctx, 0));  // no time at all: nothing is sent

  report_data_context alone;
  EXPECT_FALSE(fetch_group_layouts(alone, 30));
  EXPECT_TRUE(fetch_properties(alone, 30));  // nothing registered: nothing to ask
}
