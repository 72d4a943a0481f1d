// Mail session steps without a server: the message as it goes out, the reader's parts, login names,
// header names refused and envelope addresses refused before any traffic.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "base/logger.h"
#include "clients/smtp_session.h"
#include "clients/smtp_transfer.h"

namespace {

// The message without the Date and Message-ID the session adds (lines left out on purpose).
std::string message(smtp_session& s, const std::string& body) {
  smtp_session_set_header(&s, "Date", "");
  smtp_session_set_header(&s, "Message-ID", "");
  mail_piece p{body.data(), static_cast<uint32_t>(body.size()), false};
  return smtp_reader(smtp_message_pieces(s, &p, 1), "").text();
}

TEST(SmtpMessage, HeaderLinesThenTheEmptyLineThenTheBody) {
  auto s = smtp_session_new();
  EXPECT_EQ(message(*s, "body"), "\r\nbody");  // no header lines: the empty line alone

  smtp_session_set_header(s.get(), "To", "a@b.test");
  smtp_session_set_header(s.get(), "Subject", "Hi");
  smtp_session_set_header(s.get(), "to", "c@d.test");  // the first spelling and place stay
  smtp_session_set_header(s.get(), "X-Fold", "a\r\nb\nc\rd\r\n\r\ne");
  smtp_session_set_header(s.get(), "From", "Name <f@g.test>");
  smtp_session_set_header(s.get(), "cc", "h@i.test");
  smtp_session_set_header(s.get(), "Reply-To", "r@s.test");  // not an envelope header: no brackets
  smtp_session_set_header(s.get(), "X-Gone", "value");
  smtp_session_set_header(s.get(), "X-Gone", nullptr);   // a line without a value is not sent
  smtp_session_set_header(s.get(), "X-Never", nullptr);  // nothing to remove: no line
  smtp_session_set_header(s.get(), "X-Blank", "\r\n");  // nothing but breaks: no line either
  EXPECT_EQ(message(*s, "body"),
            "To: <c@d.test>\r\nSubject: Hi\r\nX-Fold: a\r\n b\r\n c\r\n d\r\n e\r\nFrom: Name <f@g.test>\r\n"
            "cc: <h@i.test>\r\nReply-To: r@s.test\r\n\r\nbody");

  // The body brings its own header lines.
  typed_value on = tv_from_text("yes");
  http_client_set_option(s.get(), SMTP_OPT_NO_HEADER_END, &on);
  EXPECT_EQ(message(*s, "Mime: 1\r\n\r\nb").rfind("To: <c@d.test>\r\nSubject: Hi\r\n", 0), 0u);
  EXPECT_NE(message(*s, "Mime: 1\r\n\r\nb").find("Reply-To: r@s.test\r\nMime: 1\r\n\r\nb"), std::string::npos);
  // A body whose first line is no header line still gets the empty line that ends the block.
  EXPECT_NE(message(*s, "plain text\r\n").find("Reply-To: r@s.test\r\n\r\nplain text\r\n"), std::string::npos);
  auto bare = smtp_session_new();
  http_client_set_option(bare.get(), SMTP_OPT_NO_HEADER_END, &on);
  EXPECT_EQ(message(*bare, "whole message"), "whole message");
}

TEST(SmtpMessage, OnlyOneBareAddressGetsBrackets) {
  struct {
    const char* value;
    const char* shown;
  } cases[] = {
      {"a@b.test", "<a@b.test>"},
      {" a@b.test ", "< a@b.test >"},
      {"Name <a@b.test>", "Name <a@b.test>"},
      {"<a@b.test>", "<a@b.test>"},
      {"a@b.test (Name)", "a@b.test (Name)"},
      {"a@b.test, c@d.test", "a@b.test, c@d.test"},
  };
  for (auto& c : cases) {
    auto s = smtp_session_new();
    smtp_session_set_header(s.get(), "FROM", c.value);
    EXPECT_EQ(message(*s, ""), std::string("FROM: ") + c.shown + "\r\n\r\n") << c.value;
  }
  for (const char* empty : {"", "  "}) {
    auto s = smtp_session_new();
    smtp_session_set_header(s.get(), "Cc", empty);
    EXPECT_EQ(message(*s, "b"), "\r\nb") << '"' << empty << '"';
  }
}

TEST(SmtpMessage, HeaderNamesThatCouldBreakTheBlockAreRefused) {
  auto s = smtp_session_new();
  for (const char* name : {"", "Bad:Name", "Two Words", "Line\r\nX-Injected", "Tab\tName"})
    EXPECT_FALSE(smtp_session_set_header(s.get(), name, "v")) << name;
  EXPECT_FALSE(smtp_session_set_header(s.get(), nullptr, "v"));
  EXPECT_FALSE(smtp_session_set_header(nullptr, "To", "v"));
  EXPECT_EQ(message(*s, "b"), "\r\nb");
}

TEST(SmtpReader, PartsOfAPieceKeepItsBrackets) {
  const std::string big = "0123456789";
  std::vector<mail_piece> pieces = {
      {"", 0, false},  // passed over: an empty read would end the upload
      {big.data(), 10, true},
      {"", 0, false},
      {"ab", 2, false},
      {"", 0, true},  // an empty flagged piece is "<>"
  };
  smtp_reader r(pieces, "");
  std::vector<std::string> parts;
  char b[4];
  for (size_t n; (n = r.read(b, sizeof b)) > 0;) parts.emplace_back(b, n);
  EXPECT_EQ(parts, (std::vector<std::string>{"<012", "3456", "789>", "ab", "<>"}));
  EXPECT_EQ(r.read(b, sizeof b), 0u);
  r.rewind();
  char whole[64];
  EXPECT_EQ(std::string(whole, r.read(whole, sizeof whole)), "<0123456789>");
  EXPECT_EQ(std::string(whole, r.read(whole, sizeof whole)), "ab");

  // A null queue gives one empty piece: the message is the header block alone.
  auto s = smtp_session_new();
  smtp_session_set_header(s.get(), "Subject", "only");
  smtp_session_set_header(s.get(), "Date", "");
  smtp_session_set_header(s.get(), "Message-ID", "");
  std::vector<mail_piece> none = mail_pieces_of(nullptr);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].length, 0u);
  EXPECT_EQ(smtp_reader(smtp_message_pieces(*s, none.data(), none.size()), "").text(), "Subject: only\r\n\r\n");
}

TEST(SmtpLogin, NameOfDomainAndUser) {
  struct {
    const char* user;
    const char* domain;
    const char* name;
  } cases[] = {
      {"alice", nullptr, "alice"}, {"alice", "", "alice"},          {"alice", ".", "local\\alice"},
      {"alice", "CORP", "CORP\\alice"}, {"alice", ".corp", ".corp\\alice"}, {nullptr, "CORP", "CORP\\"},
  };
  for (auto& c : cases) EXPECT_EQ(smtp_login_name(c.user, c.domain), c.name) << (c.domain ? c.domain : "(null)");
}

TEST(SmtpSend, RefusedArgumentsMakeNoTraffic) {
  // A listener as the relay: nothing may connect to it.
  int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(l, 8), 0);
  ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
  auto s = smtp_session_new();
  typed_value relay = tv_from_text("127.0.0.1");
  typed_value port = tv_from_u32(ntohs(a.sin_port));
  http_client_set_option(s.get(), SMTP_OPT_RELAY, &relay);
  http_client_set_option(s.get(), SMTP_OPT_RELAY_PORT, &port);
  mail_piece body{"b", 1, false};
  struct {
    const char* to;
    const char* from;
  } cases[] = {
      {"two words", "f@g.test"},     // no address: not even the exchangers are looked up
      {"a@b.test\r\nRCPT TO:<x@y.test>", "f@g.test"},
      {"<a@b.test", "f@g.test"},
      {"", "f@g.test"},
      {"<>", "f@g.test"},
      {"a@b.test", "f@g.test\nDATA"},
      {"a@b.test", "\"unclosed f@g.test"},
  };
  for (auto& c : cases) EXPECT_FALSE(smtp_session_send(s.get(), c.to, c.from, &body, 1)) << c.to << " " << c.from;
  EXPECT_FALSE(smtp_session_send(s.get(), nullptr, "f@g.test", &body, 1));
  EXPECT_FALSE(smtp_session_send(s.get(), "a@b.test", nullptr, &body, 1));
  EXPECT_FALSE(smtp_session_send(s.get(), "a@b.test", "f@g.test", nullptr, 1));
  EXPECT_FALSE(smtp_session_send(nullptr, "a@b.test", "f@g.test", &body, 1));
  // A carbon copy that is not one address fails the send too.
  smtp_session_set_header(s.get(), "Cc", "x@y.test, z@w.test");
  EXPECT_FALSE(smtp_session_send(s.get(), "a@b.test", "f@g.test", &body, 1));
  pollfd p{l, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "a refused send connected to the relay";
  close(l);
  smtp_session_free(std::move(s));
  smtp_session_free(nullptr);
}

TEST(SmtpSend, RelayHostsThatAreNoHostNamesAreNotUsed) {
  for (const char* host : {"mail.example.test", "10.1.2.3", "relay_1"}) EXPECT_TRUE(smtp_host_text_ok(host)) << host;
  for (const char* host : {"", "a/b", "user@evil.test", "host:2525", "a b", "x?y", "[::1]"})
    EXPECT_FALSE(smtp_host_text_ok(host)) << host;

  std::ostringstream log;
  auto logger = std::make_shared<spdlog::logger>("t", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  logger->set_level(spdlog::level::debug);
  auto saved = spdlog::default_logger();
  spdlog::set_default_logger(logger);
  MemQ trace;
  for (const char* relay : {"", "evil.test/path"}) {
    auto s = smtp_session_new();
    typed_value r = tv_from_text(relay);
    typed_value t = tv_from_tagged(SMTP_OPT_TRACE, &trace);
    http_client_set_option(s.get(), SMTP_OPT_RELAY, &r);
    http_client_set_option(s.get(), SMTP_OPT_TRACE, &t);
    mail_piece body{"b", 1, false};
    EXPECT_FALSE(smtp_session_send(s.get(), "postmaster", "f@g.test", &body, 1)) << relay;
  }
  spdlog::set_default_logger(saved);
  std::string text = log.str();
  EXPECT_NE(text.find("No mail relay set"), std::string::npos) << text;
  EXPECT_NE(text.find("Mail relay host refused"), std::string::npos) << text;
  EXPECT_EQ(text.find("url="), std::string::npos) << text;
  EXPECT_EQ(trace.to_string(), ">> PARSEDOMAIN(postmaster) = FAIL\r\n>> PARSEDOMAIN(postmaster) = FAIL\r\n");
}

}  // namespace
