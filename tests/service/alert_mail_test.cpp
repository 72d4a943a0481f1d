// The mail alert actions against a recording aiosmtpd relay on loopback (harness/smtp_recorder.py):
// header order and switches, recipients, partial and total refusals, custom messages byte for byte,
// a folded subject, the relay login over STARTTLS, and the automatic report against the
// reporting-service double. Delivered messages are read back by Python's email package.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/xml.h"
#include "clients/http_secure.h"
#include "clients/smtp_session.h"
#include "config/collection.h"
#include "config/config_obj.h"
#include "config/record_factory.h"
#include "config/result_text.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "harness/rptsrv_double.h"
#include "harness/smtp_recorder.h"
#include "harness/test_port.h"
#include "platform/event.h"
#include "service/alert_actions/alert_mail.h"
#include "service/alert_actions/alert_routines.h"
#include "service/report_link.h"
#include "report_link_run.h"
#include "test_support.h"

namespace {

constexpr uint64_t kOwnerKey = 0x7E57C0DEull;
int resolve_owner(uint64_t, uint64_t* key) {
  *key = kOwnerKey;
  return 0;
}

using mail = kx_test::recorded_mail;

kx_test::smtp_recorder_options refusing(std::vector<std::string> refuse) {
  kx_test::smtp_recorder_options o;
  o.refuse = std::move(refuse);
  return o;
}

using kxtest::link_run;

class MailAction : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
    saved_trust_ = http_secure_settings();
    install_alert_routines();
  }
  void TearDown() override {
    link_.reset();
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, nullptr);
    cfg_monitors().remove(4711);
    http_secure_settings() = saved_trust_;
    if (store_) {
      credstore_set_current(std::move(previous_store_));
      cred_access_set_owner_resolver(nullptr);
    }
    alert_report_hooks_table() = {};
  }

  void start_relay(const kx_test::smtp_recorder_options& o = {}, const std::string& extra_settings = "") {
    ASSERT_TRUE(relay_.start(o)) << relay_.output();
    port_ = relay_.port();
    if (o.tls) {
      http_secure_settings().ca_file = relay_.cert_file();
      http_secure_settings().system_store = false;
    }
    site("<mail><smtp><addr>127.0.0.1</addr><port>" + std::to_string(port_) + "</port>" + extra_settings +
         "</smtp></mail>");
  }
  void site(const std::string& inner) {
    config_ref r(new kx6_sitesettings_obj(1));
    ASSERT_TRUE(r->attach_tree(xml_parse(("<x>" + inner + "</x>").c_str()), true));
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, r.get());
  }
  void add_credential(uint64_t id, uint64_t kinds, const char* user, const char* password) {
    if (!store_) {
      cred_access_set_owner_resolver(resolve_owner);
      auto s = std::make_unique<credstore>();
      store_ = s.get();
      previous_store_ = credstore_set_current(std::move(s));
    }
    credstore_entry* e = nullptr;
    ASSERT_EQ(credstore_add(store_, &e, id, 77, kinds), 0);
    credstore_set_secret(e, 0, user, uint32_t(strlen(user)), kOwnerKey, nullptr);
    credstore_set_secret(e, 1, password, uint32_t(strlen(password)), kOwnerKey, nullptr);
  }

  std::vector<mail> messages() { return relay_.messages(); }

  struct outcome {
    std::string msg, code, log, text;
  };
  outcome run(uint32_t type, const std::string& nv, std::initializer_list<std::pair<const char*, std::string>> content) {
    xml_ptr action(xml_parse(("<a><nv>" + nv + "</nv></a>").c_str()));
    EXPECT_TRUE(action) << nv;
    xml_ptr c(xml_new());
    for (const auto& [name, value] : content) xml_set_value(c.get(), name, value.c_str());
    xml_ptr result(xml_new());
    alert_routine_for_type(type)(action.get(), c.get(), result.get());
    return {xml_get_text(result.get(), "msg", ""), xml_get_text(result.get(), "errorcode", ""),
            xml_get_text(result.get(), "log", ""), xml_get_text(result.get(), "errortext", "")};
  }

  kx_test::smtp_recorder relay_;
  uint16_t port_ = 0;
  http_secure_config saved_trust_;
  credstore* store_ = nullptr;
  std::unique_ptr<credstore> previous_store_;
  std::unique_ptr<link_run> link_;
};

const std::string kTwo = "<sendmail b=\"never@example.test\"><a>one@example.test</a><c></c>"
                         "<d>two@example.test</d></sendmail><emailfrom>kx@example.test</emailfrom>";

TEST_F(MailAction, HeaderLinesFollowTheSwitches) {
  start_relay();
  const struct {
    const char* switches;
    std::vector<std::string> names;
    const char* body;
  } cases[] = {
      // Every mail has its id (RFC 5322) after the lines the switches give.
      {"<ccemailto>cc@example.test</ccemailto>", {"To", "From", "Cc", "Date", "Subject", "Message-ID"}, "alert text"},
      {"", {"To", "From", "Date", "Subject", "Message-ID"}, "alert text"},
      {"<sendto>false</sendto><senddate>0</senddate>", {"From", "Subject", "Message-ID"}, "alert text"},
      {"<sendfrom>no</sendfrom><sendsubject>FALSE</sendsubject><sendbody>off</sendbody>", {"To", "Date", "Message-ID"},
       ""},
      {"<sendto>false</sendto><sendfrom>false</sendfrom><senddate>false</senddate><sendsubject>false</sendsubject>"
       "<sendbody>false</sendbody>",
       {"Message-ID"},
       ""},
      // Only a text that is not "true" and does not begin with "1" turns a switch off.
      {"<sendto>TRUE</sendto><sendfrom>1x</sendfrom><senddate></senddate>",
       {"To", "From", "Date", "Subject", "Message-ID"}, "alert text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    outcome o = run(1000000, kTwo + c.switches, {{"subject", "Disk full"}, {"text", "alert text"}});
    EXPECT_EQ(o.msg, "sent") << o.code;
    std::vector<mail> got = messages();
    relay_.clear();
    ASSERT_EQ(got.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const mail& m = got[size_t(i)];
      std::vector<std::string> names;
      for (auto& name : m.names())
        if (name != "X-Peer" && name != "X-MailFrom" && name != "X-RcptTo") names.push_back(name);
      EXPECT_EQ(names, c.names);
      EXPECT_EQ(m.body, *c.body ? std::string(c.body) + "\n" : "");  // the end of the data closes the last line
      // Every recipient is in the envelope, whatever "sendto" says; the "@" item is never mailed.
      EXPECT_EQ(m.envelope["to"][0], i == 0 ? "one@example.test" : "two@example.test");
      EXPECT_EQ(m.envelope["from"], "kx@example.test");
      if (m.header("To") != "(none)") {
        EXPECT_EQ(m.header("To"), i == 0 ? "<one@example.test>" : "<two@example.test>");
      }
      if (m.header("From") != "(none)") {
        EXPECT_EQ(m.header("From"), "<kx@example.test>");
      }
      if (m.header("Subject") != "(none)") {
        EXPECT_EQ(m.header("Subject"), "Disk full");
      }
      if (m.header("Cc") != "(none)") {
        EXPECT_EQ(m.header("Cc"), "<cc@example.test>");
      }
    }
  }
}

TEST_F(MailAction, MissingSettingsAreCode101) {
  start_relay();
  for (uint32_t type : {1000000u, 1000011u, 1000012u}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(run(type, "<emailfrom>kx@example.test</emailfrom>", {{"text", "x"}}).code, "101");
    EXPECT_EQ(run(type, "<sendmail a=\"x@example.test\"></sendmail><emailfrom>kx@example.test</emailfrom>",
                  {{"text", "x"}})
                  .code,
              "101");
    EXPECT_EQ(run(type, "<sendmail><a>x@example.test</a></sendmail>", {{"text", "x"}}).code, "101");
  }
  // A custom message needs its text; the report needs a monitor that exists.
  EXPECT_EQ(run(1000011, kTwo, {}).code, "101");
  EXPECT_EQ(run(1000012, kTwo, {{"monitorid", "4711"}}).code, "101");
  EXPECT_TRUE(messages().empty());
}

TEST_F(MailAction, RefusedRecipientsGive302Or301) {
  start_relay(refusing({"two@127.0.0.1", "three@127.0.0.1"}));
  // The refused ones are at an address whose other ways (MX, then port 25 of the domain) fail at once.
  EXPECT_EQ(run(1000000, "<sendmail><a>one@example.test</a><b>two@127.0.0.1</b></sendmail>"
                         "<emailfrom>kx@example.test</emailfrom>", {{"text", "x"}}).code, "302");
  EXPECT_EQ(messages().size(), 1u);
  const std::string both = "<sendmail><a>two@127.0.0.1</a><b>three@127.0.0.1</b></sendmail>"
                           "<emailfrom>kx@example.test</emailfrom>";
  EXPECT_EQ(run(1000000, both, {{"text", "x"}}).code, "301");
  EXPECT_EQ(run(1000011, both, {{"text", "Subject: s\r\n\r\nx"}}).code, "301");
  EXPECT_EQ(messages().size(), 1u);
}

TEST_F(MailAction, RefusalsAreWorded) {
  start_relay(refusing({"two@127.0.0.1", "bounced@127.0.0.1"}));
  const struct {
    const char* nv;
    const char* words;
  } cases[] = {
      {"<sendmail><a>two@127.0.0.1</a></sendmail><emailfrom>kx@example.test</emailfrom>",
       "the mail server refused the recipient two@127.0.0.1 (the server answered: 550 5.1.1 no such user)"},
      {"<sendmail><a>one@127.0.0.1</a></sendmail><emailfrom>bounced@127.0.0.1</emailfrom>",
       "the mail server refused the sender address bounced@127.0.0.1 (the server answered: 550 5.7.1 sender refused)"},
      {"<sendmail><a>one@127.0.0.1</a></sendmail><emailfrom></emailfrom>", "no sender address (From)"},
  };
  for (const auto& c : cases) {
    const outcome o = run(1000000, c.nv, {{"text", "x"}});
    EXPECT_NE(o.text.find(c.words), std::string::npos) << o.code << ": " << o.text;
  }
  EXPECT_TRUE(messages().empty());
}

// A relay that refuses the message itself is quoted in its own words alone: libcurl has none that
// would add to them.
TEST_F(MailAction, ARefusalOfTheMessageQuotesTheRelay) {
  kx_test::smtp_recorder_options o;
  o.refuse_data = "554 5.6.0 Message refused";
  start_relay(o);
  const outcome r = run(1000000, "<sendmail><a>one@127.0.0.1</a></sendmail><emailfrom>kx@example.test</emailfrom>",
                        {{"text", "x"}});
  EXPECT_EQ(r.code, "301");
  EXPECT_EQ(r.text, std::string(monitor_result_text(301)) +
                        ": the mail server did not take the message (the server answered: 554 5.6.0 Message refused)");
  EXPECT_TRUE(messages().empty());
}

// A relay that cannot be reached, or that takes the connection and never answers, is named with
// the client's words; no relay to set is asked for.
TEST_F(MailAction, RelayFailuresNameTheRelay) {
  uint16_t closed = 0;
  ::close(kx_test::loopback_tcp_socket(closed, false));  // bound and closed again: connecting is refused
  uint16_t silent = 0;
  const int listener = kx_test::loopback_tcp_socket(silent, true);  // the kernel takes connections; nobody answers
  ASSERT_NE(closed, 0);
  ASSERT_GE(listener, 0);
  auto relay_at = [&](uint16_t port) {
    site("<mail><smtp><addr>127.0.0.1</addr><port>" + std::to_string(port) + "</port></smtp></mail>");
  };
  const struct {
    uint16_t port;
    const char* words;
  } cases[] = {{closed, " could not be reached ("}, {silent, " gave no answer in time ("}};
  for (const auto& c : cases) {
    relay_at(c.port);
    alert_mail_credential holder;
    std::unique_ptr<smtp_session> session = smtp_session_new();
    alert_mail_configure(session.get(), holder, 1, 5);  // the service's own mails wait 300 s
    const std::string body = "x";
    const mail_piece piece{body.data(), uint32_t(body.size()), false};
    EXPECT_FALSE(smtp_session_send(session.get(), "one@127.0.0.1", "kx@example.test", &piece, 1));
    const std::string text = alert_mail_failure_text(*session, "kx@example.test", "one@127.0.0.1");
    smtp_session_free(std::move(session));
    EXPECT_NE(text.find("the mail relay 127.0.0.1:" + std::to_string(c.port) + c.words), std::string::npos) << text;
    EXPECT_EQ(text.find("set the mail relay"), std::string::npos) << text;
  }
  ::close(listener);
  // The action answers 301 in the same words.
  relay_at(closed);
  const outcome o = run(1000000, "<sendmail><a>one@127.0.0.1</a></sendmail><emailfrom>kx@example.test</emailfrom>",
                        {{"text", "x"}});
  EXPECT_EQ(o.code, "301");
  EXPECT_NE(o.text.find("the mail relay 127.0.0.1:" + std::to_string(closed) + " could not be reached ("),
            std::string::npos)
      << o.text;
}

// A custom message goes out as written when it brings its Date and Message-ID; a text without them
// gets both after its own lines.
TEST_F(MailAction, CustomMessageArrivesByteForByte) {
  start_relay();
  const std::string head = "From: <kx@example.test>\r\nSubject: custom\r\nX-Mine: 1\r\n";
  const std::string dated = "Date: Tue, 15 Dec 2026 20:49:37 +0200\r\nMessage-ID: <c.1@example.test>\r\n";
  const std::string rest = "\r\nline one\r\n.dot line\r\nlast";
  EXPECT_EQ(run(1000011, kTwo, {{"text", head + dated + rest}}).msg, "sent");
  std::vector<mail> got = messages();
  ASSERT_EQ(got.size(), 2u);
  for (auto& m : got) {
    EXPECT_EQ(m.raw, head + dated + rest + "\r\n");  // the server's copy ends at the line before the final dot
    EXPECT_EQ(m.header("X-Mine"), "1");
  }
  relay_.clear();
  EXPECT_EQ(run(1000011, kTwo, {{"text", head + rest}}).msg, "sent");
  got = messages();
  ASSERT_EQ(got.size(), 2u);
  for (auto& m : got) {
    EXPECT_EQ(m.raw.rfind(head + "Date: ", 0), 0u) << m.raw;
    EXPECT_NE(m.raw.find("\r\nMessage-ID: <"), std::string::npos) << m.raw;
    EXPECT_EQ(m.raw.substr(m.raw.size() - rest.size() - 2), rest + "\r\n");
  }
  EXPECT_NE(got[0].header("Message-ID"), got[1].header("Message-ID"));
}

TEST_F(MailAction, SubjectLineBreaksCannotAddHeaders) {
  start_relay();
  EXPECT_EQ(run(1000000, "<sendmail><a>one@example.test</a></sendmail><emailfrom>kx@example.test</emailfrom>",
                {{"subject", "Alert\r\nBcc: x@example.test"}, {"text", "t"}})
                .msg,
            "sent");
  std::vector<mail> got = messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Bcc"), "(none)");
  EXPECT_NE(got[0].header("Subject").find("Bcc: x@example.test"), std::string::npos) << got[0].raw;
  EXPECT_EQ(got[0].envelope["to"], nlohmann::json::array({"one@example.test"}));
}

TEST_F(MailAction, RelayLoginOverStartTls) {
  // The relay sees "domain\user" (a bare name would get this computer's name as its domain).
  add_credential(9001, 0x40, "MAILDOM\\mailer", "s3cret pass");
  add_credential(9002, 0x10, "MAILDOM\\mailer", "s3cret pass");
  kx_test::smtp_recorder_options o;
  o.tls = true;
  o.login = "MAILDOM\\mailer:s3cret pass";
  start_relay(o, "<credid>9001</credid>");
  EXPECT_EQ(run(1000000, kTwo, {{"text", "x"}}).msg, "sent") << relay_.output();
  std::vector<mail> got = messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].envelope["login"], "MAILDOM\\mailer") << relay_.output();
  EXPECT_EQ(got[0].envelope["tls"], true);

  // A credential without the mail usage gives no login, and the relay refuses the mail.
  site("<mail><smtp><addr>127.0.0.1</addr><port>" + std::to_string(port_) +
       "</port><credid>9002</credid></smtp></mail>");
  EXPECT_EQ(run(1000000, kTwo, {{"text", "x"}}).code, "301");
  EXPECT_EQ(messages().size(), 2u);
}

struct recorded_layout {
  static inline std::string layout, request;
  static void availability(xml_obj* l) { xml_set_value(l, "built", "yes"); }
  static void into_request(const xml_obj* l, xml_obj* r) {
    layout = xml_to_string(l, "x", true, 0);
    xml_set_value(xml_add_new_child(r, "template"), "kind", "availability");
    request = xml_to_string(r, "x", true, 0);
  }
};

class AutoReport : public MailAction {
 protected:
  void SetUp() override {
    MailAction::SetUp();
    if (IsSkipped()) return;
    config_ref m(new config_obj(4711, 16));
    ASSERT_TRUE(m->attach_tree(xml_parse("<m><nv><name>web</name></nv></m>"), true));
    cfg_monitors().insert(m.get());
    alert_report_hooks_table() = {recorded_layout::availability, recorded_layout::into_request};
    start_relay(refusing({"gone@127.0.0.1"}));
  }
  void connect() {
    ASSERT_TRUE(peer_.start());
    rpt_link_install();
    link_ = std::make_unique<link_run>(peer_.port());
    ASSERT_TRUE(peer_.wait_event("request", "setdefcon.1"));
    ASSERT_TRUE(kxtest::wait_for([] { return rpt_link_is_connected(); }, 5000));
  }
  const std::string nv = kTwo;
  kx_test::rptsrv_double peer_;
};

TEST_F(AutoReport, PassAnswerIsTheMimeBody) {
  connect();
  const std::string mime = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                           "Content-Type: text/html\r\n\r\n<p>report</p>\r\n--b1--\r\n";
  peer_.reply("render.1", true, mime);
  outcome o = run(1000012, nv, {{"monitorid", "4711"}, {"text", "Web is down"}});
  EXPECT_EQ(o.msg, "sent") << o.code;
  std::vector<mail> got = messages();
  ASSERT_EQ(got.size(), 2u);
  const std::vector<std::string> head = {"To", "From", "Date", "Subject"};
  std::vector<std::string> names = got[0].names();
  ASSERT_GE(names.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4), head);
  EXPECT_EQ(got[0].header("Subject"), "Web is down");
  EXPECT_EQ(got[0].header("Content-Type"), "multipart/mixed; boundary=\"b1\"");
  EXPECT_NE(got[0].raw.find("\r\n\r\n--b1\r\nContent-Type: text/html"), std::string::npos) << got[0].raw;
  // The request carried the layout's template, the time reference and the image settings.
  auto bodies = peer_.request_bodies("render.1");
  ASSERT_EQ(bodies.size(), 1u);  // one render for all recipients
  EXPECT_NE(bodies[0].find("availability"), std::string::npos);
  EXPECT_NE(recorded_layout::layout.find("<item>4711</item>"), std::string::npos) << recorded_layout::layout;
  EXPECT_NE(recorded_layout::layout.find("built"), std::string::npos);
  EXPECT_NE(recorded_layout::layout.find(";-0.01:00:00;uihint:3"), std::string::npos) << recorded_layout::layout;
  EXPECT_NE(recorded_layout::request.find("<width>700</width>"), std::string::npos) << recorded_layout::request;
  EXPECT_NE(recorded_layout::request.find("<imgtype>png</imgtype>"), std::string::npos);
}

// With the builders the start-up installs, the render request carries the single-monitor layout of
// the monitor: its own data source, the spans of the last hour and of the day before, a header of
// the monitor, the data and event tables of data source "49" and the footer.
TEST_F(AutoReport, TheRequestHoldsTheSingleMonitorLayout) {
  cfg_monitors().remove(4711);
  config_ref m(config_create_object(16, 4711));
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->attach_tree(
      xml_parse("<m><id>4711</id><typeid>16</typeid><enabled>true</enabled><testing><up>300</up><warn>60</warn><down>60"
                "</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>1"
                "</maxtest><stats><enabled>true</enabled></stats><nv><ui><name>web</name></ui></nv></m>"),
      true));
  cfg_monitors().insert(m.get());
  alert_report_hooks_table() = alert_report_layout_builders();
  connect();
  peer_.reply("render.1", true, "MIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n<p>report</p>\r\n");
  EXPECT_EQ(run(1000012, nv, {{"monitorid", "4711"}, {"text", "Web is down"}}).msg, "sent");
  auto bodies = peer_.request_bodies("render.1");
  ASSERT_EQ(bodies.size(), 1u);
  const size_t at = bodies[0].find('<');
  ASSERT_NE(at, std::string::npos) << bodies[0];
  xml_ptr request(xml_parse(bodies[0].c_str() + at));
  ASSERT_TRUE(request) << bodies[0];
  // The monitor's own data source, the only one.
  const xml_obj* sources = xml_find_child(request.get(), "datasources");
  ASSERT_NE(sources, nullptr) << bodies[0];
  EXPECT_EQ(xml_find_child(sources, "ds", 1), nullptr) << bodies[0];
  const xml_obj* ds = xml_find_child(sources, "ds");
  ASSERT_NE(ds, nullptr);
  EXPECT_STREQ(xml_get_text(ds, "subid", ""), "50");
  EXPECT_STREQ(xml_get_text(ds, "type", ""), "one");
  EXPECT_STREQ(xml_get_text(ds, "monitors/item", ""), "4711");
  // The report span and the comparison span.
  const xml_obj* spans = xml_find_child(request.get(), "timespans");
  ASSERT_NE(spans, nullptr);
  EXPECT_NE(xml_find_child(spans, "ts", 1), nullptr) << bodies[0];
  EXPECT_EQ(xml_find_child(spans, "ts", 2), nullptr) << bodies[0];
  // A header of the monitor first, the footer last, and the data and event tables of data source 49.
  std::vector<std::string> types;
  const xml_obj* cells = xml_find_child(request.get(), "cells");
  ASSERT_NE(cells, nullptr);
  bool data_table = false, event_table = false;
  for (unsigned i = 0; const xml_obj* c = xml_find_child(cells, "cell", i); ++i) {
    types.emplace_back(xml_get_text(c, "type", ""));
    const std::string source = xml_get_text(c, "datasource", "");
    data_table |= types.back() == "tblone" && source == "49";
    event_table |= types.back() == "tblevents" && source == "49";
  }
  ASSERT_GE(types.size(), 4u) << bodies[0];
  EXPECT_EQ(types.front(), "header");
  EXPECT_EQ(types.back(), "footer");
  EXPECT_TRUE(data_table) << bodies[0];
  EXPECT_TRUE(event_table) << bodies[0];
  EXPECT_NE(std::string(xml_get_text(xml_find_child(cells, "cell"), "title", "")).find("Monitor %monitorname%"),
            std::string::npos)
      << bodies[0];
}

TEST_F(AutoReport, SubstituteTextsWhenNoReportCanBeHad) {
  // No link: the second text; a failed render: the first. Both plain, after the usual header lines.
  // "wantdebug" keeps the session's trace: here the search for another way to the refused recipient.
  outcome o = run(1000012,
                  "<sendmail><a>one@example.test</a><b>gone@127.0.0.1</b></sendmail>"
                  "<emailfrom>kx@example.test</emailfrom>",
                  {{"monitorid", "4711"}, {"wantdebug", "true"}});
  EXPECT_EQ(o.code, "302");
  // The result says which recipient was refused and why, as the plain mail action does.
  EXPECT_EQ(o.text.rfind(std::string(monitor_result_text(302)) + ": the mail server refused the recipient "
                                                                  "gone@127.0.0.1 (",
                         0),
            0u)
      << o.text;
  EXPECT_NE(o.log.find("(127.0.0.1)"), std::string::npos) << o.log;
  connect();
  peer_.reply("render.1", false, "complaint");
  EXPECT_EQ(run(1000012, "<sendmail><a>one@example.test</a></sendmail><emailfrom>kx@example.test</emailfrom>",
                {{"monitorid", "4711"}})
                .msg,
            "sent");
  std::vector<mail> got = messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].names(), (std::vector<std::string>{"To", "From", "Date", "Subject", "Message-ID"}));
  EXPECT_EQ(got[0].header("Subject"), "Kestrix Alert");
  const std::string end = "\r\n\r\n";  // the empty line after the header lines, then the text as it stands
  EXPECT_TRUE(got[0].raw.ends_with(end + alert_report_no_link_text + "\r\n")) << got[0].raw;
  EXPECT_TRUE(got[1].raw.ends_with(end + alert_report_failed_text + "\r\n")) << got[1].raw;
  EXPECT_NE(std::string(alert_report_failed_text).find("(5 minutes). This message was text was sent"),
            std::string::npos);
}

}  // namespace
