// Mail sessions against a real exim4 on loopback: plain text, STARTTLS, implicit TLS and logins,
// with the delivered files read back by Python's email package.
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <ctime>
#include <sstream>

#include "base/logger.h"
#include "clients/http_secure.h"
#include "clients/mail_date.h"
#include "clients/smtp_session.h"
#include "harness/exim_peer.h"
#include "test_certs.h"

namespace {

// Header lines (name, value with "\n" kept) and the body of a delivered file, as Python reads it.
struct parsed_mail {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const {
    for (auto& [n, v] : headers)
      if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return "(none)";
  }
};

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

parsed_mail read_mail(const std::string& path) {
  static const char* script =
      "import email, sys\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
      "e = lambda s: s.replace('\\\\', '\\\\\\\\').replace('\\r', '\\\\r').replace('\\n', '\\\\n')\n"
      "for k, v in m.items(): print('H\\t' + k + '\\t' + e(str(v)))\n"
      "print('B\\t' + e(m.get_payload()))\n";
  std::string out = kx_test::run_capture({"/usr/bin/python3", "-c", script, path});
  parsed_mail m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("H\t", 0) == 0) {
      size_t tab = line.find('\t', 2);
      m.headers.emplace_back(line.substr(2, tab - 2), unescape(line.substr(tab + 1)));
    } else if (line.rfind("B\t", 0) == 0) {
      m.body = unescape(line.substr(2));
    }
  }
  return m;
}

std::string host_name() {
  char b[256] = {};
  gethostname(b, 255);
  return b;
}

// A login provider that counts its calls; the release checks it gets back what was handed out.
struct login_script {
  const char* user = "alice";
  const char* domain = nullptr;
  const char* password = "secret";
  bool answer = true;
  int provided = 0, released = 0;
};

char* dup_or_null(const char* s) { return s ? strdup(s) : nullptr; }

bool provide(void*, void* v, int kind, char** user, char** domain, char** password) {
  auto* s = static_cast<login_script*>(v);
  ++s->provided;
  EXPECT_EQ(kind, 3);
  if (!s->answer) return false;
  *user = dup_or_null(s->user);
  *domain = dup_or_null(s->domain);
  *password = dup_or_null(s->password);
  return true;
}

void release(smtp_session*, void* v, char** user, char** domain, char** password) {
  ++static_cast<login_script*>(v)->released;
  for (char** p : {user, domain, password}) {
    free(*p);
    *p = nullptr;
  }
}

class SmtpExim : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = kx_test::exim_peer::unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-smtp-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto ca = kx_test::make_cert("Mail Test CA", "", nullptr, true, -3600, 86400);
    auto leaf = kx_test::make_cert("127.0.0.1", "IP:127.0.0.1,DNS:localhost", &ca, false, -3600, 86400, 2);
    ASSERT_TRUE(ca.write(dir_ + "/ca.pem", ""));
    ASSERT_TRUE(leaf.write(dir_ + "/cert.pem", dir_ + "/key.pem"));
    saved_trust_ = http_secure_settings();
    http_secure_settings().ca_file = dir_ + "/ca.pem";
    http_secure_settings().system_store = false;

    // A port picked free may be taken before exim binds it: a few tries with new ones.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
      starttls_ = kx_test::free_port();
      implicit_ = kx_test::free_port();
      plain_ = kx_test::free_port();
      kx_test::exim_settings s;
      s.ports = {starttls_, implicit_, plain_};
      s.implicit_tls = {implicit_};
      s.no_tls = {plain_};
      s.cert_file = dir_ + "/cert.pem";
      s.key_file = dir_ + "/key.pem";
      started = starttls_ != implicit_ && implicit_ != plain_ && starttls_ != plain_ && exim_.start(dir_, s, why);
    }
    ASSERT_TRUE(started) << why;

    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    saved_logger_ = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("smtp", sink);
    logger->set_level(spdlog::level::debug);
    logger->set_pattern("%l %v");
    spdlog::set_default_logger(logger);
  }
  void TearDown() override {
    if (saved_logger_) spdlog::set_default_logger(saved_logger_);
    exim_.stop();
    if (!dir_.empty()) {
      http_secure_settings() = saved_trust_;
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  std::unique_ptr<smtp_session> session(uint16_t port, uint32_t timeout = 10) {
    auto s = smtp_session_new();
    typed_value relay = tv_from_text("127.0.0.1");
    typed_value p = tv_from_u32(port);
    typed_value t = tv_from_u32(timeout);
    http_client_set_option(s.get(), SMTP_OPT_RELAY, &relay);
    http_client_set_option(s.get(), SMTP_OPT_RELAY_PORT, &p);
    http_client_set_option(s.get(), SMTP_OPT_TIMEOUT, &t);
    return s;
  }
  static bool send_text(smtp_session* s, const std::string& body, const char* to = "rcpt@example.test") {
    mail_piece piece{body.data(), static_cast<uint32_t>(body.size()), false};
    return smtp_session_send(s, to, "sender@example.test", &piece, 1);
  }
  // The one message delivered since the last call (and clears it).
  parsed_mail delivered() {
    auto files = exim_.messages();
    EXPECT_EQ(files.size(), 1u) << exim_.mainlog();
    parsed_mail m = files.empty() ? parsed_mail{} : read_mail(files.back());
    exim_.clear_messages();
    return m;
  }
  std::string log() { return log_.str(); }

  std::string dir_;
  kx_test::exim_peer exim_;
  uint16_t starttls_ = 0, implicit_ = 0, plain_ = 0;
  http_secure_config saved_trust_;
  std::ostringstream log_;
  std::shared_ptr<spdlog::logger> saved_logger_;
};

TEST_F(SmtpExim, PlainDeliveryKeepsHeaderOrderFoldsValuesAndLeavesTheBodyAlone) {
  auto s = session(plain_);
  char date[mail_date_size];
  ASSERT_TRUE(mail_format_date(date, static_cast<uint32_t>(std::time(nullptr))));
  smtp_session_set_header(s.get(), "To", "first@example.test");
  smtp_session_set_header(s.get(), "Subject", "Greetings");
  smtp_session_set_header(s.get(), "From", "Sender Name <sender@example.test>");
  smtp_session_set_header(s.get(), "X-Multi", "a\r\nb\nc\rd");
  smtp_session_set_header(s.get(), "to", "rcpt@example.test");  // same line, new value
  smtp_session_set_header(s.get(), "Date", date);
  // The body in small blocks, so it reaches libcurl in many pieces; lines beginning with dots,
  // one of them a lone dot that would end the DATA if libcurl did not stuff it.
  const std::string body = ".first\r\nline two\r\n.\r\n..double\r\n" + std::string(300, 'x') + "\r\nlast\r\n";
  MemQ q(7);
  q.append(body);
  std::vector<mail_piece> pieces = mail_pieces_of(&q);
  ASSERT_GT(pieces.size(), 40u);
  ASSERT_TRUE(smtp_session_send(s.get(), "rcpt@example.test", "sender@example.test", pieces.data(), pieces.size()))
      << log() << exim_.mainlog();

  parsed_mail m = delivered();
  std::vector<std::string> ours;
  for (auto& [n, v] : m.headers)
    if (n == "To" || n == "Subject" || n == "From" || n == "X-Multi" || n == "Date") ours.push_back(n);
  EXPECT_EQ(ours, (std::vector<std::string>{"To", "Subject", "From", "X-Multi", "Date"}));
  EXPECT_EQ(m.header("To"), "<rcpt@example.test>");
  EXPECT_EQ(m.header("From"), "Sender Name <sender@example.test>");
  EXPECT_EQ(m.header("X-Multi"), "a\n b\n c\n d");
  EXPECT_EQ(m.header("Date"), date);
  std::string lf = body;
  for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.replace(at, 2, "\n");
  EXPECT_EQ(m.body, lf);
  std::string received = m.header("Received");
  EXPECT_NE(received.find("(helo=" + host_name() + ")"), std::string::npos) << received;
  EXPECT_NE(received.find("with esmtp (Exim"), std::string::npos) << received;

  std::string text = log();
  EXPECT_NE(text.find("debug SMTPSession "), std::string::npos);
  std::string url = "smtp://127.0.0.1:" + std::to_string(plain_) + "/" + host_name();
  EXPECT_NE(text.find(": url=" + url), std::string::npos) << text;
  EXPECT_NE(text.find("info SMTPSession "), std::string::npos);
  EXPECT_NE(text.find(": SMTP msg sent mode=0 url=" + url + ", to=rcpt@example.test from=sender@example.test"),
            std::string::npos)
      << text;
  // The composed message reaches libcurl as it reads it: the header block leads the first part.
  EXPECT_NE(text.find(": DATA: To: <rcpt@example.test>"), std::string::npos) << text;
  EXPECT_NE(text.find(": gethostname: " + host_name()), std::string::npos) << text;
}

TEST_F(SmtpExim, StartTlsAndImplicitTlsWithAndWithoutLogin) {
  struct {
    uint16_t port;
    bool login;
    int mode;
    const char* protocol;
  } cases[] = {
      {starttls_, false, 0, "with esmtps "},
      {starttls_, true, 0, "with esmtpsa "},
      // Mode 0 first waits for a greeting that never comes until exim drops the silent client
      // (or the short time-out ends it). That time-out is also each TLS answer's, which a loaded
      // machine's exim needs a few seconds for.
      {implicit_, false, 1, "with esmtps "},
      {implicit_, true, 1, "with esmtpsa "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + (c.login ? " login" : ""));
    log_.str("");
    auto s = session(c.port, c.mode == 1 ? 5 : 10);
    login_script login;
    if (c.login) {
      s->provider = provide, s->provider_value = &login;
      s->release = release, s->release_value = &login;
    }
    ASSERT_TRUE(send_text(s.get(), "Subject: tls\r\n\r\nbody\r\n")) << log() << exim_.mainlog();
    parsed_mail m = delivered();
    EXPECT_NE(m.header("Received").find(c.protocol), std::string::npos) << m.header("Received");
    EXPECT_NE(log().find("SMTP msg sent mode=" + std::to_string(c.mode)), std::string::npos) << log();
    EXPECT_EQ(login.provided, c.login ? 1 : 0);
    EXPECT_EQ(login.released, login.provided);
  }
  EXPECT_NE(exim_.mainlog().find("A=cram:alice"), std::string::npos) << exim_.mainlog();
}

TEST_F(SmtpExim, LoginTowardARelayWithoutStartTlsSendsNoPassword) {
  auto s = session(plain_);
  login_script login;
  s->provider = provide, s->provider_value = &login;
  s->release = release, s->release_value = &login;
  EXPECT_FALSE(send_text(s.get(), "Subject: x\r\n\r\nbody\r\n"));
  EXPECT_EQ(exim_.mainlog().find("AUTH command seen"), std::string::npos) << exim_.mainlog();
  EXPECT_EQ(exim_.mainlog().find(" <= "), std::string::npos) << exim_.mainlog();
  EXPECT_NE(log().find("error SMTPSession "), std::string::npos);
  EXPECT_NE(log().find("Unable to send mail message"), std::string::npos) << log();
  EXPECT_NE(log().find(", failed: CURLE="), std::string::npos) << log();
  EXPECT_EQ(login.released, 1);

  // Without a login the same relay takes the mail in plain text.
  s->provider = nullptr;
  EXPECT_TRUE(send_text(s.get(), "Subject: x\r\n\r\nbody\r\n")) << log();
  EXPECT_NE(delivered().header("Received").find("with esmtp (Exim"), std::string::npos);
}

TEST_F(SmtpExim, LoginNamesAndTheReleaseWhateverTheProviderAnswered) {
  struct {
    const char* domain;
    bool answer;
    const char* logged;  // exim's "A=" field; null: no login
  } cases[] = {
      {nullptr, true, "A=cram:alice "},
      {"", true, "A=cram:alice "},
      {".", true, "A=cram:local\\alice "},
      {"CORP", true, "A=cram:CORP\\alice "},
      {".corp", true, "A=cram:.corp\\alice "},
      {"CORP", false, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.domain ? c.domain : "(null)") + (c.answer ? "" : " refused"));
    auto s = session(starttls_);
    login_script login;
    login.domain = c.domain;
    login.answer = c.answer;
    s->provider = provide, s->provider_value = &login;
    s->release = release, s->release_value = &login;
    size_t before = exim_.mainlog().size();
    ASSERT_TRUE(send_text(s.get(), "Subject: who\r\n\r\nbody\r\n")) << log() << exim_.mainlog();
    std::string added = exim_.mainlog().substr(before);
    if (c.logged) EXPECT_NE(added.find(c.logged), std::string::npos) << added;
    else EXPECT_EQ(added.find(" A="), std::string::npos) << added;
    EXPECT_EQ(login.provided, 1);
    EXPECT_EQ(login.released, 1);
    delivered();
  }
}

TEST_F(SmtpExim, CarbonCopyIsASecondRecipient) {
  auto s = session(plain_);
  smtp_session_set_header(s.get(), "Cc", "copy@example.test");
  ASSERT_TRUE(send_text(s.get(), "body\r\n")) << log();
  EXPECT_EQ(exim_.messages("127.0.0.1", 2).size(), 2u) << exim_.mainlog();
  EXPECT_NE(exim_.mainlog().find("for rcpt@example.test copy@example.test"), std::string::npos) << exim_.mainlog();
  EXPECT_NE(log().find(": cc=copy@example.test"), std::string::npos) << log();
  EXPECT_EQ(read_mail(exim_.messages()[0]).header("Cc"), "<copy@example.test>");
}

TEST_F(SmtpExim, ServerCertificatesAreChecked) {
  http_secure_settings().ca_file.clear();
  auto s = session(starttls_);
  EXPECT_FALSE(send_text(s.get(), "Subject: x\r\n\r\nbody\r\n"));
  EXPECT_EQ(exim_.mainlog().find(" <= "), std::string::npos) << exim_.mainlog();
  EXPECT_NE(log().find("SMTP mode=0 url=smtp://127.0.0.1:" + std::to_string(starttls_)), std::string::npos) << log();
}

TEST_F(SmtpExim, BodyWithItsOwnHeaderLinesGetsNoEmptyLine) {
  auto s = session(plain_);
  typed_value on = tv_from_u32(1);
  http_client_set_option(s.get(), SMTP_OPT_NO_HEADER_END, &on);
  smtp_session_set_header(s.get(), "Subject", "Report");
  smtp_session_set_header(s.get(), "To", "rcpt@example.test");
  ASSERT_TRUE(send_text(s.get(), "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nmime body\r\n")) << log();
  parsed_mail m = delivered();
  EXPECT_EQ(m.header("Subject"), "Report");
  EXPECT_EQ(m.header("MIME-Version"), "1.0");
  EXPECT_EQ(m.header("Content-Type"), "text/plain");
  EXPECT_EQ(m.body, "mime body\n");

  // Without the option the same body is all body.
  http_client_set_option(s.get(), SMTP_OPT_NO_HEADER_END, nullptr);
  ASSERT_TRUE(send_text(s.get(), "MIME-Version: 1.0\r\n\r\nmime body\r\n")) << log();
  m = delivered();
  EXPECT_EQ(m.header("MIME-Version"), "(none)");
  EXPECT_EQ(m.body, "MIME-Version: 1.0\n\nmime body\n");
}

}  // namespace
