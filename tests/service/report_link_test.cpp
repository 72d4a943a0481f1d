// The service's side of the report link against the reporting-service double (harness/rptsrv_double.h):
// the connect and banner steps, the peer check, the commands it serves, the render requests and where
// their answers land.
#include "service/report_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <chrono>
#include <thread>

#include "base/xml.h"
#include "clients/rpt_bridge_session.h"
#include "config/collection.h"
#include "config/config_obj.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/rptsrvinfo_obj.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/report_link.h"
#include "config/viewstate_obj.h"
#include "harness/daemon_fixture.h"
#include "harness/rptsrv_double.h"
#include "platform/event.h"
#include "test_support.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "harness/test_paths.h"

using kx_test::rptsrv_double;

namespace {

// The link task on a thread of its own, stopped by its stop event.
struct link_run {
  std::unique_ptr<platform::event> stop = platform::event::create(true, false);
  std::thread thread;
  std::atomic<bool> done{false};
  explicit link_run(uint16_t port) {
    rpt_link_set_port(port);
    thread = std::thread([this] {
      rpt_link_thread(stop.get());
      done = true;
    });
  }
  ~link_run() {
    stop->set();
    thread.join();
    rpt_link_set_port(0);
  }
};

struct ReportLink : ::testing::Test {
  rptsrv_double peer;
  std::unique_ptr<link_run> link;

  void connect(const rptsrv_double::options& o = {}) {
    ASSERT_TRUE(peer.start(o));
    rpt_link_install();
    link = std::make_unique<link_run>(peer.port());
    ASSERT_TRUE(peer.wait_event("request", "setdefcon.1"));
    ASSERT_TRUE(kxtest::wait_for([] { return rpt_link_is_connected(); }, 5000));
  }
  void TearDown() override {
    link.reset();
    rpt_link_hooks_table() = {};
    cfg_sessions().clear();
    cfg_monitors().remove(7);
    cfg_monitors().remove(8);
    cfg_containers().remove(12);
  }
  std::pair<bool, std::string> ask(const std::string& cmd, const std::string& body) {
    const uint32_t seq = peer.request(cmd, body);
    auto a = peer.wait_answer(seq);
    EXPECT_TRUE(a) << cmd;
    return a ? *a : std::make_pair(false, std::string("<no answer>"));
  }
};

// A web session with a render outstanding; answers its render id.
int64_t session_waiting(int64_t session_id) {
  auto* vs = new kx6_viewstate_obj(session_id);
  const int64_t render = vs->begin_event(0, "report");
  vs->render_pending = true;
  cfg_sessions().insert(vs);
  vs->release();
  return render;
}
std::string session_bytes(int64_t session_id) {
  config_ref r = cfg_sessions().find(session_id);
  auto* vs = dynamic_cast<kx6_viewstate_obj*>(r.get());
  return vs ? xml_get_text(vs->tree(), "event/results/bytes", "<none>") : "<gone>";
}
std::string session_zip(int64_t session_id) {
  config_ref r = cfg_sessions().find(session_id);
  auto* vs = dynamic_cast<kx6_viewstate_obj*>(r.get());
  const kx6_viewstate_obj::attachment* a = vs ? vs->find_vfs_zip() : nullptr;
  return a ? std::string(a->data.get(), a->length) : "<none>";
}
bool session_pending(int64_t session_id) {
  config_ref r = cfg_sessions().find(session_id);
  auto* vs = dynamic_cast<kx6_viewstate_obj*>(r.get());
  return vs && vs->render_pending;
}

std::string le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}

}  // namespace

TEST_F(ReportLink, ConnectsAfterOtherLinesAndSendsItsDefaultsRequest) {
  rptsrv_double::options o;
  o.pre_lines = {"hello there", "another line"};
  connect(o);
  EXPECT_EQ(peer.request_bodies("setdefcon.1"), std::vector<std::string>{""});
  // The link's senders reach the double: a cancel carries the 8-byte id.
  EXPECT_TRUE(rpt_link_connected());
  rpt_send_cancel(0x0102030405060708);
  auto c = peer.wait_event("request", "cancel.1");
  ASSERT_TRUE(c);
  EXPECT_EQ(kx_test::from_hex((*c)["body"]), le(0x0102030405060708, 8));
}

TEST_F(ReportLink, RefusedBannersAndForeignListenersLeaveTheLinkDown) {
  struct row {
    const char* what;
    std::string banner;
    int uid;
    const char* proof;
    const char* word;  // what a render sent now fails with
  } rows[] = {{"code above 399", "500 Busy right now", -1, "good", "refused"},
              {"listener of another account", "200 Ready", 65534, "good", "refused"},
              {"a service that asks for no proof", "200 Reporting Services Available", -1, "none", "refused"},
              {"another installation's reporting service", "200 Reporting Services Available", -1, "wrong", "refused"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    rptsrv_double p;
    rptsrv_double::options o;
    o.banner = r.banner;
    o.uid = r.uid;
    o.proof = r.proof;
    ASSERT_TRUE(p.start(o));
    link_run l(p.port());
    ASSERT_TRUE(kxtest::wait_for([&] { return l.done.load(); }, 15000));
    EXPECT_FALSE(rpt_link_is_connected());
    // The double's events keep their order: once it has seen the connection end (or refused its
    // proof), a request the link sent would stand before that.
    ASSERT_TRUE(kxtest::wait_for([&] {
      for (const auto& e : p.events())
        if (e["ev"] == "closed" || e["ev"] == "proof_refused") return true;
      return false;
    }, 60000)) << nlohmann::json(p.events()).dump();
    EXPECT_TRUE(p.request_bodies("setdefcon.1").empty());
    EXPECT_STREQ(rpt_link_down_reason(), r.word);
  }
  // Nothing listens: the reporting service is not running.
  {
    link_run l(kx_test::free_port());
    ASSERT_TRUE(kxtest::wait_for([&] { return l.done.load(); }, 10000));
    EXPECT_STREQ(rpt_link_down_reason(), "notrunning");
  }
}

TEST_F(ReportLink, CommandsAnswerAsTheirContractsSay) {
  connect();
  // Group layout: no ids, and ids that name no container.
  EXPECT_EQ(ask("getgrp", ""), std::make_pair(true, std::string("<grps />")));
  EXPECT_EQ(ask("getgrp", "x, ,"), std::make_pair(true, std::string("<grps />")));
  EXPECT_EQ(ask("getgrp", "12,12\r\n15"), std::make_pair(true, std::string("<grps></grps>")));
  // Flush: pass, empty.
  EXPECT_EQ(ask("flush", ""), std::make_pair(true, std::string()));
  // Property set: not XML fails; with nothing compiled, records carry no columns.
  EXPECT_EQ(ask("getprops", "not xml"), std::make_pair(false, std::string()));
  EXPECT_EQ(ask("getprops", ""), std::make_pair(false, std::string()));
  config_ref m(new config_obj(7, 16));
  cfg_monitors().insert(m.get());
  rpt_link_hooks_table().compile_column = nullptr;
  EXPECT_EQ(ask("getprops", "<p><c>name</c><q>7:f,99:1</q></p>"), std::make_pair(true, std::string("<set><r n=\"7\"></r></set>")));
  // System status: fails without the status part, and for any other request.
  rpt_link_hooks_table().system_part_html = nullptr;
  EXPECT_EQ(ask("gethtml.1", "<p><req>system.status</req></p>"), std::make_pair(false, std::string()));
  rpt_link_hooks_table().system_part_html = [](std::string& a, std::string& b) {
    a = "AAA";
    b = "BB";
    return true;
  };
  EXPECT_EQ(ask("gethtml.1", "<p><req>System.Status</req></p>"),
            std::make_pair(true, le(3, 4) + le(2, 4) + "AAABB"));
  EXPECT_EQ(ask("gethtml.1", "<p><req>other</req></p>"), std::make_pair(false, std::string()));
  EXPECT_EQ(ask("gethtml.1", "<p"), std::make_pair(false, std::string()));
  // An unknown command fails; "cinfo.1" gets no answer at all.
  EXPECT_EQ(ask("nosuch.1", "x"), std::make_pair(false, std::string()));
  config_ref record(new kx8_rptsrvinfo_obj(3));
  cfg_singleton_set(KX8_RPTSRVINFO_TYPEID, record.get());
  const uint32_t info = peer.request("cinfo.1", "<i><ver><v>7.5</v></ver><rt><start>5</start></rt></i>");
  peer.request("cinfo.1", "not xml");
  EXPECT_EQ(ask("flush", ""), std::make_pair(true, std::string()));
  // The link answers its requests in turn on one thread: an answer to either "cinfo.1" would have
  // come before the flush's.
  EXPECT_FALSE(peer.wait_answer(info, 0));
  auto* merged = static_cast<kx8_rptsrvinfo_obj*>(record.get());
  EXPECT_STREQ(xml_get_text(merged->tree(), "ver/v", ""), "7.5");
  EXPECT_EQ(merged->rt_count, 1u);
  sz_ptr connected;
  ASSERT_TRUE(merged->get_property(".rptcon.connected", connected));
  EXPECT_STREQ(connected.get(), "true");
  cfg_singleton_set(KX8_RPTSRVINFO_TYPEID, nullptr);
}

TEST_F(ReportLink, PropertyColumnsFollowTheMaskBits) {
  connect();
  rpt_link_hooks_table().compile_column = [](const char* expr) -> rpt_link_hooks::column_eval {
    if (std::string(expr) == "bad") return nullptr;
    std::string e(expr);
    return [e](config_obj* r, const char* prefix, const kx6_user_obj*, std::string& out) {
      out = std::string(prefix) + e + "<" + std::to_string(r->id());
      return true;
    };
  };
  config_ref m(new config_obj(7, 16));
  cfg_monitors().insert(m.get());
  // Two compiled columns ("bad" is dropped): 8 = first column only; 0 = both empty.
  EXPECT_EQ(ask("getprops", "<p><c>one</c><c>bad</c><c></c><c>two</c><q>7:8</q></p>").second,
            "<set><r n=\"7\"><c>.mon.one&lt;7</c><c></c></r></set>");
  EXPECT_EQ(ask("getprops", "<p><c>one</c><c>two</c><q>7:0</q></p>").second,
            "<set><r n=\"7\"><c></c><c></c></r></set>");
  EXPECT_EQ(ask("getprops", "<p><c>one</c><c>two</c><q>7:x</q></p>").second, "<set><r n=\"7\"></r></set>");
}

// A report's property columns carry no secret of a record: the report goes to people who may not
// change it.
TEST_F(ReportLink, PropertyColumnsCarryNoSecrets) {
  connect();
  config_ref m(new config_obj(7, 29));
  ASSERT_TRUE(m->attach_tree(xml_parse("<monitor><id>7</id><typeid>29</typeid><nv><ui><name>sw</name></ui>"
                                       "<addr>10.0.0.3</addr><community>s3cret</community></nv></monitor>"),
                             true));
  cfg_monitors().insert(m.get());
  const auto answer = ask("getprops", "<p><c>x(\"nv/addr\")</c><c>x(\"nv/community\")</c><q>7:c</q></p>");
  EXPECT_TRUE(answer.first);
  EXPECT_EQ(answer.second, "<set><r n=\"7\"><c>10.0.0.3</c><c></c></r></set>");
}

// A report shows the records as its reader (the "u" of the request) reads them: one that may not
// view monitors reads their ids for their names and nothing of their settings, an account that is
// gone reads nothing either, and a request without a reader is the service's own.
TEST_F(ReportLink, PropertiesComeAsTheReportsReaderReadsThem) {
  connect();
  config_ref m(config_create_object(16, 7));
  ASSERT_TRUE(m->attach_tree(xml_parse("<m><id>7</id><typeid>16</typeid><enabled>true</enabled><testing><up>300</up>"
                                       "<warn>60</warn><down>60</down><lost>60</lost></testing><notifyfailures>1"
                                       "</notifyfailures><maxalerts>1</maxalerts><maxtest>1</maxtest><nv><ui><name>"
                                       "hidden mon</name></ui><addr>10.0.0.3</addr></nv></m>"),
                             true));
  cfg_monitors().insert(m.get());
  auto account = [](int64_t id, uint32_t type, const char* access) {
    config_ref u(config_create_object(type, id));
    const std::string text = "<user><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                             "</typeid><digest>0123456789abcdef0123456789abcdef</digest><accessmap>" + access +
                             "</accessmap><nv><ui><name>u" + std::to_string(id) + "</name></ui></nv></user>";
    EXPECT_TRUE(u->attach_tree(xml_parse(text.c_str()), true));
    cfg_users().insert(u.get());
  };
  account(6101, 3899995, "<reports>63</reports><recent>15</recent>");
  account(6102, 3899995, "<monitors>9</monitors><recent>15</recent>");
  account(6103, 3899996, "");
  const struct {
    const char* reader;
    const char* answer;
  } rows[] = {
      {"", "<set><r n=\"7\"><c>hidden mon</c><c>10.0.0.3</c></r></set>"},
      {"<u>6101</u>", "<set><r n=\"7\"><c>7</c><c></c></r></set>"},
      {"<u>6102</u>", "<set><r n=\"7\"><c>hidden mon</c><c>10.0.0.3</c></r></set>"},
      {"<u>6103</u>", "<set><r n=\"7\"><c>hidden mon</c><c>10.0.0.3</c></r></set>"},
      {"<u>6199</u>", "<set><r n=\"7\"><c>7</c><c></c></r></set>"},
  };
  for (const auto& r : rows) {
    const auto answer =
        ask("getprops", std::string("<p>") + r.reader + "<c>p(\"name\")</c><c>x(\"nv/addr\")</c><q>7:c</q></p>");
    EXPECT_TRUE(answer.first) << r.reader;
    EXPECT_EQ(answer.second, r.answer) << r.reader;
  }
  for (int64_t id : {6101, 6102, 6103}) cfg_users().remove(id);
}

// Every render names the reader it is given and no other: a "@reader" the template itself carries
// is dropped.
TEST_F(ReportLink, RenderBodiesNameTheirReaderAlone) {
  xml_ptr tpl(xml_parse("<t reader=\"6103\"><a>1</a></t>"));
  ASSERT_TRUE(tpl);
  const struct {
    int64_t reader;
    const char* tail;
  } rows[] = {{0, "<template><a>1</a></template>"}, {6101, "<template reader=\"6101\"><a>1</a></template>"}};
  for (const auto& r : rows) {
    MemQ web, mail, file;
    rpt_render_body_web(web, 5, 6, 0, tpl.get(), r.reader);
    rpt_render_body_mail(mail, tpl.get(), r.reader);
    rpt_render_body_file(file, 9, "/tmp/r.htm", tpl.get(), r.reader);
    for (const MemQ* q : {&web, &mail, &file}) {
      const std::string body = q->to_string();
      EXPECT_EQ(body.substr(body.find("<template")), r.tail) << r.reader;
    }
  }
}

TEST_F(ReportLink, RenderBodiesAreByteExact) {
  xml_ptr tpl(xml_parse("<t><a>1</a><.hidden>h</.hidden><b>x&amp;y</b></t>"));
  ASSERT_TRUE(tpl);
  const std::string tpl_text = "<template><a>1</a><b>x&amp;y</b></template>";
  MemQ web;
  rpt_render_body_web(web, 0x1122334455667788, 42, 3, tpl.get());
  EXPECT_EQ(web.to_string(), le(12, 4) + le(0x1122334455667788, 8) + "/volatile/1234605616436508552/42/\r\nreport.htm\r\n" + tpl_text);
  MemQ mail;
  rpt_render_body_mail(mail, tpl.get());
  EXPECT_EQ(mail.to_string(), le(1, 4) + le(0, 8) + "cid:\r\nreport.htm\r\n" + tpl_text);
  struct row {
    const char* path;
    const char* first;
    const char* second;
  } rows[] = {
      {"C:\\reports\\weekly.htm", "weekly_", "C:\\reports\\weekly.htm"},
      {"/srv/out/a.b.html", "a.b_", "/srv/out/a.b.html"},
      {"plain", "plain_", "plain"},
      {"x/y.htm\r\nextra", "y_", "x/y.htm"},
  };
  for (const row& r : rows) {
    MemQ file;
    rpt_render_body_file(file, 77, r.path, nullptr);
    EXPECT_EQ(file.to_string(), le(2, 4) + le(77, 8) + r.first + "\r\n" + r.second + "\r\n") << r.path;
  }
}

TEST_F(ReportLink, WebRenderAnswersLandInTheirSession) {
  connect();
  xml_ptr tpl(xml_parse("<t><a>1</a></t>"));
  // A pass answer stores the archive.
  const int64_t r1 = session_waiting(501);
  peer.reply("render.1", true, "PK-zip-bytes");
  int64_t seq = -1;
  ASSERT_TRUE(rpt_send_render(501, r1, 1, tpl.get(), 0, &seq));
  EXPECT_GT(seq, 0);
  ASSERT_TRUE(kxtest::wait_for([] { return session_bytes(501) == "12"; }, 5000)) << session_bytes(501);
  EXPECT_EQ(session_zip(501), "PK-zip-bytes");
  EXPECT_FALSE(session_pending(501));
  // The peer may record the request after its answer has landed.
  std::vector<std::string> bodies;
  EXPECT_TRUE(kxtest::wait_for([&] { return (bodies = peer.request_bodies("render.1")).size() == 1; }, 5000));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], le(4, 4) + le(501, 8) + "/volatile/501/" + std::to_string(r1) + "/\r\nreport.htm\r\n<template><a>1</a></template>");
  // A fail answer with a body: "bytes" 0, no archive, and the event failed.
  const int64_t r2 = session_waiting(502);
  peer.reply("render.1", false, "complaint");
  ASSERT_TRUE(rpt_send_render(502, r2, 0, tpl.get(), 0, nullptr));
  ASSERT_TRUE(kxtest::wait_for([] { return session_bytes(502) == "0"; }, 5000)) << session_bytes(502);
  EXPECT_EQ(session_zip(502), "<none>");
  {
    config_ref r = cfg_sessions().find(502);
    EXPECT_EQ(static_cast<kx6_viewstate_obj*>(r.get())->event_status(), 1) << "a refused render has failed";
    EXPECT_STREQ(xml_get_text(static_cast<kx6_viewstate_obj*>(r.get())->tree(), "event/results/reason", ""), "failed");
  }
  // The reporting service's reason word is kept for the page: a damaged template, no data link.
  for (const char* word : {"template", "nodata"}) {
    const int64_t r = session_waiting(510);
    peer.reply("render.1", false, word);
    ASSERT_TRUE(rpt_send_render(510, r, 0, tpl.get(), 0, nullptr));
    ASSERT_TRUE(kxtest::wait_for([] { return session_bytes(510) == "0"; }, 5000));
    config_ref s = cfg_sessions().find(510);
    EXPECT_STREQ(xml_get_text(static_cast<kx6_viewstate_obj*>(s.get())->tree(), "event/results/reason", ""), word);
    cfg_sessions().remove(510);
  }
  // A session that started a newer render meanwhile drops the answer.
  const int64_t old_render = session_waiting(503);
  peer.reply("render.1", true, "late");
  {
    config_ref r = cfg_sessions().find(503);
    static_cast<kx6_viewstate_obj*>(r.get())->begin_event(0, "newer");
  }
  ASSERT_TRUE(rpt_send_render(503, old_render, 0, tpl.get(), 0, nullptr));
  ASSERT_TRUE(peer.wait_event("request", "render.1", 5000, 0));
  EXPECT_EQ(ask("flush", ""), std::make_pair(true, std::string()));  // the answer went before this one
  EXPECT_EQ(session_bytes(503), "<none>");
}

TEST_F(ReportLink, BrokenHeadersCloseTheLinkAndPendingRendersGetNothingOnce) {
  const std::string breakers[] = {"Q1x cmd 0\r\n", "Q1 cmd 8388609\r\n", std::string(1100, 'Q')};
  for (const std::string& b : breakers) {
    SCOPED_TRACE(b.substr(0, 16));
    rptsrv_double p;
    ASSERT_TRUE(p.start());
    link_run l(p.port());
    ASSERT_TRUE(p.wait_event("request", "setdefcon.1"));
    ASSERT_TRUE(kxtest::wait_for([] { return rpt_link_is_connected(); }, 5000));
    p.no_reply("render.1");
    const int64_t ra = session_waiting(601), rb = session_waiting(602);
    ASSERT_TRUE(rpt_send_render(601, ra, 0, nullptr, 0, nullptr));
    ASSERT_TRUE(rpt_send_render(602, rb, 0, nullptr, 0, nullptr));
    ASSERT_TRUE(kxtest::wait_for([&] { return p.request_bodies("render.1").size() == 2; }, 5000));
    // Split byte by byte up to the fault: the header still parses until then.
    for (char c : std::string("Q50 flush 0\r\n")) p.raw(std::string(1, c));
    ASSERT_TRUE(p.wait_answer(50, 5000)) << [&] {
      std::string all;
      for (auto& e : p.events()) all += e.dump() + "\n";
      return all;
    }();
    p.raw(b);
    ASSERT_TRUE(p.wait_event("closed", "", 5000));
    ASSERT_TRUE(kxtest::wait_for([&] { return l.done.load(); }, 5000));
    EXPECT_FALSE(rpt_link_is_connected());
    // Each got its (empty) answer once; the sessions are released.
    EXPECT_EQ(session_bytes(601), "0");
    EXPECT_EQ(session_bytes(602), "0");
    EXPECT_FALSE(session_pending(601));
    cfg_sessions().clear();
  }
}

TEST_F(ReportLink, WaitingRendersTellAMissingServiceFromAFailedRender) {
  MemQ out;
  out.append("kept");
  bool failure = true;
  EXPECT_FALSE(rpt_render_for_mail(nullptr, 0, out, 5, failure));
  EXPECT_FALSE(failure);
  EXPECT_EQ(out.to_string(), "kept");
  connect();
  peer.reply("render.1", true, "MIME");
  EXPECT_TRUE(rpt_render_for_mail(nullptr, 0, out, 10, failure));
  EXPECT_FALSE(failure);
  EXPECT_EQ(out.to_string(), "MIME");
  // Late but within the wait: still the answer.
  peer.reply("render.1", true, "SLOW", 700);
  EXPECT_TRUE(rpt_render_for_mail(nullptr, 0, out, 10, failure));
  EXPECT_EQ(out.to_string(), "SLOW");
  // Later than the wait: a failure, and the answer that comes afterwards lands nowhere: it is read
  // before the answer to a render asked once it was sent.
  peer.reply("render.1", true, "TOO LATE", 1500);
  const size_t from = peer.event_count();
  EXPECT_FALSE(rpt_render_for_mail(nullptr, 0, out, 1, failure));
  EXPECT_TRUE(failure);
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(peer.wait_event("late_sent", "", 10000, from));
  peer.reply("render.1", true, "AFTER");
  MemQ after;
  EXPECT_TRUE(rpt_render_for_mail(nullptr, 0, after, 10, failure));
  EXPECT_EQ(after.to_string(), "AFTER");
  EXPECT_TRUE(out.empty());
  peer.reply("render.1", false, "no");
  EXPECT_FALSE(rpt_render_to_file(9, "/tmp/r.htm", nullptr, 0, out, failure));
  EXPECT_TRUE(failure);
  EXPECT_TRUE(out.empty());
  peer.no_reply("render.1");
  out.append("x");
  EXPECT_FALSE(rpt_render_for_mail(nullptr, 0, out, 1, failure));
  EXPECT_TRUE(failure);
  EXPECT_TRUE(out.empty());
}

TEST_F(ReportLink, UnitChoicesFollowTheServerSettings) {
  // Without server settings: kilobits and F where the tree leaves it open.
  xml_ptr t(xml_parse("<r><units><bandwidth><metric>AUTO</metric></bandwidth><temp><metric>C</metric></temp></units></r>"));
  rpt_add_unit_settings(t.get(), false);
  EXPECT_STREQ(xml_get_text(t.get(), "units/bandwidth/metric", ""), "kilobits");
  EXPECT_STREQ(xml_get_text(t.get(), "units/temp/metric", ""), "C");
  xml_ptr e(xml_new());
  rpt_add_unit_settings(e.get(), false);
  EXPECT_STREQ(xml_get_text(e.get(), "units/temp/metric", ""), "F");
}

TEST(KxServiceReportLink, TheServiceConnectsToThePortOfItsConfig) {
  rptsrv_double peer;
  kxtest::installation inst;
  ASSERT_TRUE(peer.start_for_keys(inst.dir + "/keys"));
  {
    std::ofstream(inst.dir + "/config.xml") << "<config><reportingsrv><port>" << peer.port()
                                            << "</port></reportingsrv></config>";
  }
  const std::string out = inst.tmp.path + "/out.txt";
  const pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(peer.wait_event("request", "setdefcon.1", 30000)) << kxtest::read_all(out);
  EXPECT_EQ(peer.request_bodies("setdefcon.1"), std::vector<std::string>{""});
  ASSERT_TRUE(kxtest::wait_for([&] {
    std::istringstream in(kxtest::read_all(out));
    for (std::string line; std::getline(in, line);) {
      const size_t close = line.find("] ");
      if (line.starts_with("[") && close != std::string::npos && close > 1 &&
          line.find_first_not_of("0123456789", 1) == close && line.substr(close + 2) == "Connected to Reporting Services")
        return true;
    }
    return false;
  }, 10000)) << kxtest::read_all(out);
  // It serves the commands of the link.
  const uint32_t seq = peer.request("getgrp", "");
  auto a = peer.wait_answer(seq);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->second, "<grps />");
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(kxtest::installation::wait_exit(pid), 0);
  EXPECT_TRUE(peer.wait_event("closed", "", 5000));
}

namespace {
std::set<std::string> split_ids(const std::string& s) {
  std::set<std::string> out;
  std::istringstream in(s);
  for (std::string id; std::getline(in, id, ',');) out.insert(id);
  return out;
}
// The three id lists of one "<grp>" element.
std::map<std::string, std::set<std::string>> grp_lists(const std::string& xml, const std::string& id) {
  std::map<std::string, std::set<std::string>> out;
  const size_t at = xml.find("<grp id=\"" + id + "\">");
  if (at == std::string::npos) return out;
  const size_t end = xml.find("</grp>", at);
  const std::string g = xml.substr(at, end - at);
  for (const char* tag : {"m", "e", "d"}) {
    const std::string open = std::string("<") + tag + ">", close = std::string("</") + tag + ">";
    const size_t b = g.find(open), e = g.find(close);
    if (b != std::string::npos && e != std::string::npos) out[tag] = split_ids(g.substr(b + open.size(), e - b - open.size()));
  }
  return out;
}
}  // namespace

TEST_F(ReportLink, GroupLayoutSplitsMonitorsBelowFromMembers) {
  auto group = [](int64_t id) {
    config_ref r(config_create_object(config_typeid::group, id));
    kx6_group_obj* g = config_as_group(r.get());
    const std::string text = "<group><id>" + std::to_string(id) + "</id><typeid>3899997</typeid></group>";
    EXPECT_TRUE(g->attach_tree(xml_parse(text.c_str()), true));
    cfg_containers().insert(g);
    return g;
  };
  auto monitor = [](int64_t id) {
    config_ref r(new kx6_monitor_obj(id, 1, nullptr, false));
    cfg_monitors().insert(r.get());
    return r.get();
  };
  kx6_group_obj* g12 = group(12);
  kx6_group_obj* g13 = group(13);
  kx6_group_obj* g15 = group(15);
  ASSERT_TRUE(g12->adopt(g13));
  // Below 12: 1, 2 and (through 13) 4; members: 2, 3 and (through 13) 5.
  for (int64_t id : {1, 2}) ASSERT_TRUE(g12->adopt(monitor(id)));
  ASSERT_TRUE(g13->adopt(monitor(4)));
  for (int64_t id : {3, 5}) monitor(id);
  g12->dependencies().insert(cfg_monitors().find(2).get());
  g12->dependencies().insert(cfg_monitors().find(3).get());
  g13->dependencies().insert(cfg_monitors().find(5).get());
  connect();
  const std::string answer = ask("getgrp", " 12 ,12\r\n15").second;
  EXPECT_EQ(answer.find("<grps><grp id="), 0u) << answer;
  EXPECT_EQ(answer.find("<grp id=\"12\">"), answer.rfind("<grp id=\"12\">")) << answer;  // once
  auto l12 = grp_lists(answer, "12");
  EXPECT_EQ(l12["m"], (std::set<std::string>{"1", "4"})) << answer;
  EXPECT_EQ(l12["e"], (std::set<std::string>{"3", "5"})) << answer;
  EXPECT_EQ(l12["d"], (std::set<std::string>{"2"})) << answer;
  EXPECT_NE(answer.find("<grp id=\"15\"><m></m><e></e><d></d></grp>"), std::string::npos) << answer;
  for (kx6_group_obj* g : {g12, g13, g15}) {
    g->children().clear();
    g->dependencies().clear();
  }
  for (int64_t id : {12, 13, 15}) cfg_containers().remove(id);
  for (int64_t id : {1, 2, 3, 4, 5}) cfg_monitors().remove(id);
}

// The status part as the installed hook renders it: two little-endian lengths frame the HTML and the
// CSS, and every drive's numbers are those Python's os.statvfs reads for its mount point.
TEST_F(ReportLink, SystemStatusPartCarriesThisMachinesDrives) {
  tpl_registry_reset();
  ASSERT_TRUE(tpl_startup_load((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str()));
  connect();
  // The part split into its HTML and CSS, framed by two little-endian lengths.
  auto status_part = [&](std::string& html, std::string& css) {
    const auto a = ask("gethtml.1", "<p><req>system.status</req></p>");
    ASSERT_TRUE(a.first);
    const std::string& b = a.second;
    ASSERT_GE(b.size(), 8u);
    auto le32 = [&](size_t at) {
      return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
             uint32_t(uint8_t(b[at + 3])) << 24;
    };
    const uint32_t html_size = le32(0), css_size = le32(4);
    ASSERT_EQ(b.size(), 8u + html_size + css_size);
    html = b.substr(8, html_size);
    css = b.substr(8 + html_size);
  };
  std::string html, css;
  ASSERT_NO_FATAL_FAILURE(status_part(html, css));
  EXPECT_NE(html.find("id=\"systempart\""), std::string::npos) << html;
  EXPECT_NE(css.find(".kxsystempart"), std::string::npos) << css;
  // The drive names from the HTML, in order; the CSS numbers each drive by its position.
  std::vector<std::string> names;
  const std::string key = "<tr class=\"drive\" data-name=\"";
  for (size_t at = html.find(key); at != std::string::npos; at = html.find(key, at + 1)) {
    const size_t from = at + key.size();
    names.push_back(html.substr(from, html.find('"', from) - from));
  }
  ASSERT_FALSE(names.empty()) << html;
  auto statvfs_of = [](const std::string& name, unsigned long long& free, unsigned long long& total) {
    const std::string cmd = "/usr/bin/python3 -c 'import os,sys; v=os.statvfs(sys.argv[1]); "
                            "print(v.f_bfree*v.f_frsize, v.f_blocks*v.f_frsize)' '" + name + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    EXPECT_EQ(std::fscanf(p, "%llu %llu", &free, &total), 2);
    ::pclose(p);
  };
  // Builds beside the test move the free space: Python reads each drive before and after a second
  // request, and that request's figure lies between the two reads.
  std::vector<unsigned long long> before(names.size()), after(names.size()), total(names.size());
  for (size_t i = 0; i < names.size(); ++i) ASSERT_NO_FATAL_FAILURE(statvfs_of(names[i], before[i], total[i]));
  ASSERT_NO_FATAL_FAILURE(status_part(html, css));
  for (size_t i = 0; i < names.size(); ++i) ASSERT_NO_FATAL_FAILURE(statvfs_of(names[i], after[i], total[i]));
  tpl_registry_reset();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string tag = "/* drive " + std::to_string(i + 1) + " avail=";
    const size_t at = css.find(tag);
    ASSERT_NE(at, std::string::npos) << css;
    unsigned long long avail = 0, size = 0;
    ASSERT_EQ(std::sscanf(css.c_str() + at + tag.size(), "%llu total=%llu", &avail, &size), 2);
    EXPECT_EQ(size, total[i]) << names[i];
    const auto [low, high] = std::minmax(before[i], after[i]);
    EXPECT_GE(avail + (16ull << 20), low) << names[i];
    EXPECT_LE(avail, high + (16ull << 20)) << names[i];
  }
}
