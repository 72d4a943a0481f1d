// Messages with text beyond ASCII, sent by the mail session through a recording aiosmtpd relay on
// loopback and read back by Python's email package with its default policy: no defects, a MIME
// header with its charset, a 7-bit header block without empty lines, and the texts that were sent.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/mail_compose.h"
#include "clients/smtp_session.h"
#include "harness/smtp_recorder.h"

namespace {

// What Python makes of a received message (its bytes).
nlohmann::json read_back(const std::string& raw) {
  static const char* script =
      "import email, email.policy, json, os, re, sys\n"
      "raw = os.fsencode(sys.argv[1])\n"
      "m = email.message_from_bytes(raw, policy=email.policy.default)\n"
      "defects = [type(d).__name__ for d in m.defects]\n"
      "heads = []\n"
      "for k in m.keys():\n"
      "    v = m[k]\n"
      "    defects += [type(d).__name__ for d in getattr(v, 'defects', ())]\n"
      "    heads.append([k, str(v)])\n"
      "block = raw.split(b'\\r\\n\\r\\n', 1)[0]\n"
      "empty = [l.decode('ascii', 'replace') for l in block.split(b'\\r\\n')"
      " if re.match(rb'^[^ \\t:]+:[ \\t]*$', l)]\n"
      "body = m.get_content() if m.get_content_maintype() == 'text' else ''\n"
      "date = m['Date'].datetime.isoformat() if m['Date'] is not None and m['Date'].datetime else None\n"
      "print(json.dumps({'defects': defects, 'h': heads, 'ascii': all(b < 128 for b in block), 'date': date,"
      " 'empty': empty, 'mime': m.get('MIME-Version'), 'charset': m.get_content_charset(),"
      " 'body': body.replace('\\r\\n', '\\n')}))\n";
  return nlohmann::json::parse(kx_test::run_capture({"/usr/bin/python3", "-c", script, raw}), nullptr, false);
}

std::string header_of(const nlohmann::json& j, const std::string& name) {
  for (auto& h : j["h"])
    if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return h[1].get<std::string>();
  return "(none)";
}

std::string lf(std::string s) {
  for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
  return s;
}

class MailCompose : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
    ASSERT_TRUE(relay_.start()) << relay_.output();
  }
  // Sends one message; answers Python's reading of what the relay got.
  nlohmann::json send(const std::vector<std::pair<const char*, std::string>>& headers, const std::string& body,
                      bool own_headers = false) {
    auto s = smtp_session_new();
    typed_value relay = tv_from_text("127.0.0.1");
    typed_value port = tv_from_u32(relay_.port());
    http_client_set_option(s.get(), SMTP_OPT_RELAY, &relay);
    http_client_set_option(s.get(), SMTP_OPT_RELAY_PORT, &port);
    if (own_headers) {
      typed_value on = tv_from_u32(1);
      http_client_set_option(s.get(), SMTP_OPT_NO_HEADER_END, &on);
    }
    for (auto& [name, value] : headers) smtp_session_set_header(s.get(), name, value.c_str());
    mail_piece piece{body.data(), uint32_t(body.size()), false};
    relay_.clear();
    EXPECT_TRUE(smtp_session_send(s.get(), "one@example.test", "kx@example.test", &piece, 1));
    const std::vector<kx_test::recorded_mail> got = relay_.messages();
    if (got.size() != 1) return nlohmann::json();
    return read_back(got[0].raw);
  }
  kx_test::smtp_recorder relay_;
};

TEST_F(MailCompose, TextBeyondAsciiReadsBackWithoutDefects) {
  const std::string long_subject =
      "Überwachung „Mail“ auf Gerät Küche-Nord ist ausgefallen – déjà vu, naïve café, 東京 サーバー";
  const std::string long_line = "Zeitüberschreitung nach 30 s = zu lang; " + std::string(90, 'x') + " Ende ";
  const struct {
    const char* what;
    std::vector<std::pair<const char*, std::string>> headers;
    std::string body;
    bool own;
    std::string subject, from, text, charset;
  } cases[] = {
      {"an alert with a long subject, a named sender and an empty Cc",
       {{"To", "one@example.test"}, {"From", "Überwachung Küche <kx@example.test>"}, {"Cc", ""},
        {"Subject", long_subject}},
       "status: " + long_line + "\r\nzweite Zeile\ttab \r\n\r\nletzte Zeile ä\r\n",
       false,
       long_subject,
       "Überwachung Küche <kx@example.test>",
       "status: " + long_line + "\nzweite Zeile\ttab \n\nletzte Zeile ä\n",
       "utf-8"},
      {"a subject broken over lines and a 7-bit body",
       {{"To", "one@example.test"}, {"Subject", "Gerät\r\nfällt aus"}},
       "plain\r\n",
       false,
       "Gerät fällt aus",
       "(none)",
       "plain\n",
       "utf-8"},
      {"Windows-1252 bytes that are no UTF-8",
       {{"To", "one@example.test"}, {"Subject", "Kestrix System \x96 Performance Issue Detected"}},
       "caf\xe9 \x80 5\r\n",
       false,
       "Kestrix System – Performance Issue Detected",
       "(none)",
       "café € 5\n",
       "windows-1252"},
      {"a message that brings its own header lines",
       {},
       "to: <one@example.test>\r\nfrom: \"Müller, Jörg\" <kx@example.test>\r\ncc: \r\nsubject: Störung "
       "Gerät\r\n\r\nText mit ü\r\n.Punktzeile\r\n",
       true,
       "Störung Gerät",
       "\"Müller, Jörg\" <kx@example.test>",
       "Text mit ü\n.Punktzeile\n",
       "utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const nlohmann::json j = send(c.headers, c.body, c.own);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["defects"], nlohmann::json::array());
    EXPECT_TRUE(j["ascii"].get<bool>());
    EXPECT_EQ(j["empty"], nlohmann::json::array());
    EXPECT_EQ(j["mime"], "1.0");
    EXPECT_EQ(j["charset"], c.charset);
    EXPECT_EQ(header_of(j, "Subject"), c.subject);
    EXPECT_EQ(header_of(j, "From"), c.from);
    EXPECT_EQ(header_of(j, "Cc"), "(none)");
    EXPECT_EQ(j["body"], c.text);
  }
}

TEST_F(MailCompose, SevenBitMessagesGoOutAsGiven) {
  const nlohmann::json j = send({{"To", "one@example.test"}, {"Subject", "Disk full"}}, "line = one\r\n");
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["mime"], nullptr);
  EXPECT_EQ(j["body"], "line = one\n");
  // A message with its own MIME lines keeps them and its body; only MIME-Version is added for a
  // header beyond ASCII.
  const std::string own =
      "Subject: Bericht für Mai\r\nContent-Type: text/html; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n<p>f=FCr</p>\r\n";
  const nlohmann::json r = send({{"To", "one@example.test"}}, own, true);
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["defects"], nlohmann::json::array());
  EXPECT_EQ(r["mime"], "1.0");
  EXPECT_EQ(header_of(r, "Subject"), "Bericht für Mai");
  EXPECT_EQ(r["body"], "<p>für</p>\n");
}

// Every message is dated and has an id (RFC 5322), each its own, unless it brings them; a Date the
// caller left out stays out.
TEST_F(MailCompose, EveryMessageGetsADateAndAMessageId) {
  const auto count = [](const nlohmann::json& j, const char* name) {
    int n = 0;
    for (auto& h : j["h"]) n += strcasecmp(h[0].get<std::string>().c_str(), name) == 0;
    return n;
  };
  const struct {
    const char* what;
    std::vector<std::pair<const char*, std::string>> headers;
    std::string body;
    bool own;
    int dates;
    std::string id;  // the message's own id; empty: one the session made
  } cases[] = {
      {"an alert's header lines", {{"To", "one@example.test"}, {"Subject", "Disk full"}}, "text\r\n", false, 1, ""},
      {"a text with its own lines and date",
       {},
       "to: <one@example.test>\r\ndate: Tue, 15 Dec 2026 20:49:37 +0200\r\nsubject: s\r\n\r\nbody\r\n",
       true, 1, ""},
      {"a text with its own id",
       {},
       "Subject: s\r\nmessage-id: <own.1@example.test>\r\n\r\nbody\r\n", true, 1, "<own.1@example.test>"},
      {"a Date left out", {{"To", "one@example.test"}, {"Date", ""}}, "text\r\n", false, 0, ""},
  };
  std::set<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const nlohmann::json j = send(c.headers, c.body, c.own);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["defects"], nlohmann::json::array());
    EXPECT_EQ(count(j, "Date"), c.dates);
    if (c.dates) {
      EXPECT_TRUE(j["date"].is_string()) << j.dump();
    }
    ASSERT_EQ(count(j, "Message-ID"), 1) << j.dump();
    const std::string id = header_of(j, "Message-ID");
    if (!c.id.empty()) {
      EXPECT_EQ(id, c.id);
    } else {
      EXPECT_TRUE(ids.insert(id).second) << id;
    }
  }
}

TEST(MailComposeText, QuotedPrintableLinesStayShortAndDecode) {
  const std::string text = std::string(200, 'a') + "=\xc3\xa4 \r\n \tend\n" + std::string(80, '=');
  const std::string qp = mail_qp_encode(text);
  size_t start = 0;
  for (size_t at; (at = qp.find("\r\n", start)) != std::string::npos; start = at + 2) {
    EXPECT_LE(at - start, 76u) << qp.substr(start, at - start);
    EXPECT_NE(qp[at - 1], ' ');
  }
  const std::string decoded = kx_test::run_capture(
      {"/usr/bin/python3", "-c", "import quopri, sys; sys.stdout.buffer.write(quopri.decodestring(sys.argv[1].encode()))",
       qp});
  EXPECT_EQ(lf(decoded), lf(std::string(200, 'a') + "=\xc3\xa4 \r\n \tend\r\n" + std::string(80, '=')));
}

}  // namespace
