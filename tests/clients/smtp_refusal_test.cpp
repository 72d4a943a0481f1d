// Refusals of a real mail server (aiosmtpd, tests/harness/smtp_recorder.py) as the client words them:
// the server's own answer in place of libcurl's, and a session's failed send is logged at error level
// once per condition (kind and relay) until a send goes out.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "clients/http_secure.h"
#include "clients/smtp_session.h"
#include "clients/smtp_transfer.h"
#include "harness/smtp_recorder.h"
#include "log_capture.h"

namespace {

kx_test::smtp_recorder_options refusing(std::vector<std::string> addresses) {
  kx_test::smtp_recorder_options o;
  o.refuse = std::move(addresses);
  return o;
}
kx_test::smtp_recorder_options refusing_data(const std::string& reply) {
  kx_test::smtp_recorder_options o;
  o.refuse_data = reply;
  return o;
}
kx_test::smtp_recorder_options greeting(const std::string& reply) {
  kx_test::smtp_recorder_options o;
  o.greet = reply;
  return o;
}
kx_test::smtp_recorder_options login_over_tls(const std::string& login) {
  kx_test::smtp_recorder_options o;
  o.tls = true;
  o.login = login;
  return o;
}

// A one-line message through the stand-in relay, with `timeout` seconds for each answer.
void aim_at(smtp_transfer& t, const kx_test::smtp_recorder& relay, uint32_t timeout) {
  static const std::string body = "Subject: x\r\n\r\nbody\r\n";
  t.set_reader(std::make_shared<smtp_reader>(std::vector<mail_piece>{{body.data(), uint32_t(body.size()), false}},
                                             t.prefix()));
  t.relay_host = "127.0.0.1";
  t.port = relay.port();
  t.set_timeout(timeout);
}

const std::string kLong = "554 5.6.0 \x01" + std::string(300, 'x');

struct refusal_case {
  const char* name;
  kx_test::smtp_recorder_options relay;
  const char* to;
  const char* from;
  const char* password;  // a login "user" with this password; null: none
  smtp_failure kind;
  std::string answered;  // the server's refusal as the failure text quotes it
};

TEST(SmtpRefusal, EachRefusalSaysWhatTheServerAnswered) {
  if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "aiosmtpd is not installed (scripts/setup.sh)";
  const refusal_case cases[] = {
      {"refused at DATA", refusing_data("554 5.6.0 Message refused"), "rcpt@example.test", "kx@example.test",
       nullptr, smtp_failure::other, "554 5.6.0 Message refused"},
      {"refused recipient", refusing({"gone@example.test"}), "gone@example.test", "kx@example.test", nullptr,
       smtp_failure::recipient_refused, "550 5.1.1 no such user"},
      {"refused sender", refusing({"bounced@example.test"}), "rcpt@example.test", "bounced@example.test", nullptr,
       smtp_failure::sender_refused, "550 5.7.1 sender refused"},
      {"refused login", login_over_tls("user:right"), "rcpt@example.test", "kx@example.test", "wrong",
       smtp_failure::login_refused, "535 5.7.8 Authentication credentials invalid"},
      {"421 at the end of the message", refusing_data("421 4.3.0 try again later"), "rcpt@example.test",
       "kx@example.test", nullptr, smtp_failure::other, "421 4.3.0 try again later"},
      {"421 at connect", greeting("421 4.3.2 Too busy, try later"), "rcpt@example.test", "kx@example.test", nullptr,
       smtp_failure::other, "421 4.3.2 Too busy, try later"},
      // Only printable characters, and a bounded part of a long line.
      {"long reply with a control byte", refusing_data(kLong), "rcpt@example.test", "kx@example.test", nullptr,
       smtp_failure::other, "554 5.6.0 ?" + std::string(189, 'x') + "..."},
  };
  const http_secure_config saved = http_secure_settings();
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    kx_test::smtp_recorder relay;
    ASSERT_TRUE(relay.start(c.relay)) << relay.output();
    if (c.relay.tls) {
      http_secure_settings().ca_file = relay.cert_file();
      http_secure_settings().system_store = false;
    }
    kx_test::log_capture log;
    smtp_transfer t;
    aim_at(t, relay, 10);
    if (c.password) t.set_login("user", c.password);
    EXPECT_FALSE(t.send(c.to, c.from, ""));
    http_secure_settings() = saved;
    EXPECT_EQ(t.failure(), c.kind) << t.failure_text();
    // The server's own words, without libcurl's jargon for them ("Weird server reply", "RCPT failed").
    EXPECT_EQ(t.failure_text(), "the server answered: " + c.answered) << log.text();
    // The debug line of the attempt has both, and the conversation itself goes nowhere.
    EXPECT_NE(log.text().find(" (the server answered: " + c.answered + ")"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("EHLO"), std::string::npos) << log.text();
    EXPECT_TRUE(relay.messages().empty());
  }
}

kx_test::smtp_recorder_options stalling(const std::string& step) {
  kx_test::smtp_recorder_options o;
  o.stall = step;
  return o;
}

// A server that answers and then goes silent: the failure quotes its last answer and names the step
// whose answer never came, and the TLS retry on the same port (which fails at once) keeps it.
TEST(SmtpRefusal, ATimeoutAfterAnswersSaysWhatTheServerLastAnsweredAndWhatWaited) {
  if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "aiosmtpd is not installed (scripts/setup.sh)";
  const struct {
    const char* step;
    std::string said;  // what follows libcurl's words
  } cases[] = {
      {"RCPT", " (the server's last answer, to MAIL FROM: 250 OK; its answer to RCPT TO did not come in time)"},
      {"DATA", " (the server's last answer, to DATA: 354 End data with <CR><LF>.<CR><LF>; its answer to the end of "
               "the message did not come in time)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    kx_test::smtp_recorder relay;
    ASSERT_TRUE(relay.start(stalling(c.step))) << relay.output();
    kx_test::log_capture log;
    smtp_transfer t;
    aim_at(t, relay, 3);
    EXPECT_FALSE(t.send("rcpt@example.test", "kx@example.test", ""));
    EXPECT_EQ(t.failure(), smtp_failure::no_answer) << t.failure_text();
    const std::string& text = t.failure_text();
    EXPECT_TRUE(text.ends_with(c.said)) << text << "\n" << log.text();
    EXPECT_EQ(text.find("rcpt@example.test"), std::string::npos) << text;  // commands without their arguments
  }
}

// A relay setting that is no host name is refused at every send (and the send fails as before),
// but logged at error level once per change of the setting; a usable relay in between ends it.
TEST(SmtpRefusal, ARelaySettingThatIsNoHostNameIsLoggedOncePerChange) {
  if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "aiosmtpd is not installed (scripts/setup.sh)";
  kx_test::smtp_recorder relay;
  ASSERT_TRUE(relay.start(refusing({"postmaster"}))) << relay.output();
  const std::string usable = "127.0.0.1";
  const struct {
    const char* name;
    std::string relay;
    const char* words;  // the refusal's words; null: none
    const char* level;  // of its line
  } steps[] = {
      {"a usable relay first", usable, nullptr, nullptr},
      {"a path", "evil.test/path", "Mail relay host refused: not a host name", "error"},
      {"the same again", "evil.test/path", "Mail relay host refused: not a host name", "debug"},
      {"and again", "evil.test/path", "Mail relay host refused: not a host name", "debug"},
      {"none", "", "No mail relay set", "error"},
      {"none again", "", "No mail relay set", "debug"},
      {"the path once more", "evil.test/path", "Mail relay host refused: not a host name", "error"},
      {"a usable relay", usable, nullptr, nullptr},
      {"after it the path", "evil.test/path", "Mail relay host refused: not a host name", "error"},
      {"another that is no host name", "a b", "Mail relay host refused: not a host name", "error"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    kx_test::log_capture log;
    auto session = smtp_session_new();
    typed_value host = tv_from_text(s.relay.c_str());
    typed_value port = tv_from_u32(relay.port());
    typed_value timeout = tv_from_u32(10);
    http_client_set_option(session.get(), SMTP_OPT_RELAY, &host);
    http_client_set_option(session.get(), SMTP_OPT_RELAY_PORT, &port);
    http_client_set_option(session.get(), SMTP_OPT_TIMEOUT, &timeout);
    const std::string body = "x\r\n";
    const mail_piece piece{body.data(), uint32_t(body.size()), false};
    EXPECT_FALSE(smtp_session_send(session.get(), "postmaster", "kx@example.test", &piece, 1)) << log.text();
    std::string levels;  // of every refusal line
    std::istringstream lines(log.text());
    for (std::string line; std::getline(lines, line);)
      if (line.find("No mail relay set") != std::string::npos || line.find("Mail relay host refused") != std::string::npos) {
        levels += line.substr(0, line.find(' '));
        if (s.words) {
          EXPECT_NE(line.find(s.words), std::string::npos) << line;
        }
      }
    EXPECT_EQ(levels, s.level ? s.level : "") << log.text();
    EXPECT_NE(log.text().find("Unable to send mail message"), std::string::npos) << log.text();
  }
}

// Sends of new sessions (as alerts make them), each through the relay only: the recipient has no
// domain to try afterwards.
TEST(SmtpRefusal, AFailedSendIsLoggedOncePerConditionUntilOneGoesOut) {
  if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "aiosmtpd is not installed (scripts/setup.sh)";
  kx_test::smtp_recorder first, second;
  ASSERT_TRUE(first.start(refusing({"postmaster", "bounced@example.test"}))) << first.output();
  ASSERT_TRUE(second.start(refusing({"postmaster"}))) << second.output();
  const struct {
    const char* name;
    const kx_test::smtp_recorder* relay;
    const char* to;
    const char* from;
    const char* level;  // of "Unable to send mail message"; null: sent
  } steps[] = {
      {"refused recipient", &first, "postmaster", "kx@example.test", "error"},
      {"the same again", &first, "postmaster", "kx@example.test", "debug"},
      {"and again", &first, "postmaster", "kx@example.test", "debug"},
      {"another kind, same relay", &first, "postmaster", "bounced@example.test", "error"},
      {"the same kind at another relay", &second, "postmaster", "kx@example.test", "error"},
      {"the first condition once more", &first, "postmaster", "kx@example.test", "debug"},
      {"a send that goes out", &first, "someone", "kx@example.test", nullptr},
      {"after it the first condition", &first, "postmaster", "kx@example.test", "error"},
      {"and its repeat", &first, "postmaster", "kx@example.test", "debug"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    kx_test::log_capture log;
    auto session = smtp_session_new();
    typed_value host = tv_from_text("127.0.0.1");
    typed_value port = tv_from_u32(s.relay->port());
    typed_value timeout = tv_from_u32(10);
    http_client_set_option(session.get(), SMTP_OPT_RELAY, &host);
    http_client_set_option(session.get(), SMTP_OPT_RELAY_PORT, &port);
    http_client_set_option(session.get(), SMTP_OPT_TIMEOUT, &timeout);
    const std::string body = "x\r\n";
    const mail_piece piece{body.data(), uint32_t(body.size()), false};
    EXPECT_EQ(smtp_session_send(session.get(), s.to, s.from, &piece, 1), s.level == nullptr) << log.text();
    std::string levels;  // of every "Unable to send" line
    std::istringstream lines(log.text());
    for (std::string line; std::getline(lines, line);)
      if (line.find(": Unable to send mail message") != std::string::npos) levels += line.substr(0, line.find(' '));
    EXPECT_EQ(levels, s.level ? s.level : "") << log.text();
  }
}

}  // namespace
