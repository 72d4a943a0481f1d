// The POP3 client against dovecot on loopback (Python's poplib as the independent client) and against
// a scripted server for replies dovecot does not send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/mail_line.h"
#include "clients/pop3_client.h"
#include "mail_peers.h"

namespace {

using kx_test::mail_password;
using kx_test::mail_user;
using kx_test::scripted_peer;

std::string message(const std::string& subject, const std::string& body) {
  return "From: probe@example.test\r\nSubject: " + subject + "\r\n\r\n" + body;
}

std::string poplib(uint16_t port, const std::string& body, const char* user = mail_user) {
  std::string script = "import poplib\np = poplib.POP3('127.0.0.1', " + std::to_string(port) + ")\np.user('" + user +
                       "')\np.pass_('" + mail_password + "')\n" + body;
  std::string out = kx_test::run_capture({"/usr/bin/python3", "-c", script});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class pop3_dovecot_test : public kx_test::dovecot_fixture {
 protected:
  std::unique_ptr<wsTcp> greeted(const char* from = "127.0.0.1") {
    auto c = kx_test::connect_from(pop3_port_, from);
    std::string line;
    if (!c || mail_read_line(*c, line) < 0 || line.substr(0, 3) != "+OK") return nullptr;
    return c;
  }
  // USER and PASS, as the monitor sends them.
  std::unique_ptr<wsTcp> login(const char* user = mail_user) {
    auto c = greeted();
    if (!c) return nullptr;
    std::string line;
    mail_send_line(*c, std::string("USER ") + user);
    mail_read_line(*c, line);
    mail_send_line(*c, std::string("PASS ") + mail_password);
    if (mail_read_line(*c, line) < 0 || line.substr(0, 3) != "+OK") return nullptr;
    return c;
  }
};

TEST_F(pop3_dovecot_test, ListAgreesWithPoplibAndDeleteWithQuitRemoves) {
  add_message(1, message("one", "first\r\n"));
  add_message(2, message("two", std::string(3000, 'x') + "\r\n"));
  add_message(3, message("three", "third\r\n"));
  std::string expected = poplib(pop3_port_, "for l in p.list()[1]: print(l.decode())\np.quit()\n");
  auto c = login();
  ASSERT_TRUE(c);
  std::vector<pop3_message_entry> list;
  bool ok = false;
  ASSERT_EQ(pop3_list_messages(c.get(), list, ok), 0);
  ASSERT_TRUE(ok);
  std::string mine;
  for (auto& e : list) mine += (mine.empty() ? "" : "\n") + std::to_string(e.number) + " " + std::to_string(e.size);
  EXPECT_EQ(mine, expected);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(pop3_delete_message(c.get(), 2, ok), 0);
  EXPECT_TRUE(ok);
  // Deleting it twice is refused with the status line's length.
  EXPECT_GT(pop3_delete_message(c.get(), 2, ok), 0);
  EXPECT_FALSE(ok);
  std::string line;
  ASSERT_EQ(mail_send_line(*c, "QUIT"), 0);
  ASSERT_GE(mail_read_line(*c, line), 0);
  EXPECT_EQ(line.substr(0, 3), "+OK");
  c.reset();
  EXPECT_EQ(poplib(pop3_port_, "print(len(p.list()[1]))\nprint(p.retr(2)[1][1].decode())\np.quit()\n"),
            "2\nSubject: three");
}

TEST_F(pop3_dovecot_test, EmptyMaildropListsNothing) {
  auto c = login(kx_test::empty_user);
  ASSERT_TRUE(c);
  std::vector<pop3_message_entry> list(3);
  bool ok = false;
  EXPECT_EQ(pop3_list_messages(c.get(), list, ok), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(list.size(), 0u);
}

TEST_F(pop3_dovecot_test, RetrievedLinesComeBackUnstuffed) {
  std::string body = ".dot first\r\n..two dots\r\nplain\r\n.\r\nafter a lone dot\r\n";
  add_message(1, message("dots", body));
  auto c = login();
  ASSERT_TRUE(c);
  std::string line;
  ASSERT_EQ(mail_send_line(*c, "RETR 1"), 0);
  ASSERT_GE(mail_read_line(*c, line), 0);
  ASSERT_EQ(line.substr(0, 3), "+OK");
  MemQ text(4080);
  ASSERT_EQ(pop3_read_response(c.get(), text), 0);
  EXPECT_EQ(text.to_string(), message("dots", body));
  // poplib reads the same lines.
  std::string python = poplib(pop3_port_, "print('|'.join(l.decode() for l in p.retr(1)[1]))\np.quit()\n");
  EXPECT_EQ(python, "From: probe@example.test|Subject: dots||.dot first|..two dots|plain|.|after a lone dot");
  // The connection is still in step: the next command answers.
  ASSERT_EQ(mail_send_line(*c, "NOOP"), 0);
  ASSERT_GE(mail_read_line(*c, line), 0);
  EXPECT_EQ(line.substr(0, 3), "+OK");
}

TEST_F(pop3_dovecot_test, CramMd5AndNtlmLoginsAsDovecotVerifies) {
  add_message(1, message("one", "first\r\n"));
  for (const auto& k : kx_test::mail_login_cases) {
    SCOPED_TRACE(k.name);
    if (k.ntlm && !ntlm_) continue;
    auto c = greeted(k.from);
    ASSERT_TRUE(c);
    bool ok = !k.expected;
    int r = k.ntlm ? pop3_auth_ntlm(c.get(), mail_user, k.password, k.domain, ok)
                   : pop3_auth_cram_md5(c.get(), mail_user, k.password, k.domain, ok);
    EXPECT_GT(r, 0);
    EXPECT_EQ(ok, k.expected) << read("dovecot.log");
    if (!k.expected) continue;
    std::vector<pop3_message_entry> list;
    EXPECT_EQ(pop3_list_messages(c.get(), list, ok), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(list.size(), 1u);
  }
  if (!ntlm_) GTEST_SKIP() << "ntlm_auth not installed (winbind, scripts/setup.sh): NTLM cases skipped";
}

// ---- scripted server ------------------------------------------------------------------------------

TEST(pop3_scripted, ListLinesAndDotStuffing) {
  scripted_peer peer([](scripted_peer& p) {
    p.line();
    p.send("+OK 3 messages\r\n1 120\r\n  3 1204\r\n\t7\t\r\n\r\nnot a number\r\n4 99 extra\r\n.\r\n");
    p.line();
    p.send("+OK\r\n..\r\n...x\r\nplain\r\n.\r\n");
    p.line();
  });
  auto c = kx_test::connect_local(peer.port());
  ASSERT_TRUE(c);
  std::vector<pop3_message_entry> list;
  bool ok = false;
  ASSERT_EQ(pop3_list_messages(c.get(), list, ok), 0);
  EXPECT_TRUE(ok);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (auto& e : list) got.emplace_back(e.number, e.size);
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 120}, {3, 1204}, {4, 99}}));
  ASSERT_EQ(mail_send_line(*c, "TOP 1 0"), 0);
  std::string line;
  ASSERT_GE(mail_read_line(*c, line), 0);
  MemQ text(64);
  ASSERT_EQ(pop3_read_response(c.get(), text), 0);
  EXPECT_EQ(text.to_string(), ".\r\n..x\r\nplain\r\n");
}

TEST(pop3_scripted, RefusalsLeaveOkFalse) {
  struct refusal_case {
    const char* name;
    std::vector<std::string> replies;  // one per client line
    int which;                         // 0 LIST, 1 DELE, 2 AUTH CRAM-MD5, 3 AUTH NTLM
    size_t lines_sent;
  } cases[] = {
      {"list", {"-ERR not now"}, 0, 1},
      {"dele", {"-ERR no such message"}, 1, 1},
      {"cram-md5 refused", {"-ERR unknown mechanism"}, 2, 1},
      {"cram-md5 wrong", {"+ PDEyMzQ+", "-ERR authentication failed"}, 2, 2},
      {"ntlm refused", {"-ERR unknown mechanism"}, 3, 1},
      {"ntlm negotiate refused", {"+ ", "-ERR no"}, 3, 2},
      {"ntlm bad challenge", {"+ ", "+ bm90IG50bG0=", "-ERR cancelled"}, 3, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    scripted_peer peer([&](scripted_peer& p) {
      for (const auto& r : k.replies) {
        p.line();
        p.send(r + "\r\n");
      }
      p.line();
    });
    auto c = kx_test::connect_local(peer.port());
    ASSERT_TRUE(c);
    bool ok = true;
    std::vector<pop3_message_entry> list;
    int r = 0;
    switch (k.which) {
      case 0: r = pop3_list_messages(c.get(), list, ok); break;
      case 1: r = pop3_delete_message(c.get(), 9, ok); break;
      case 2: r = pop3_auth_cram_md5(c.get(), "tim", "pw", ".", ok); break;
      default: r = pop3_auth_ntlm(c.get(), "tim", "pw", nullptr, ok); break;
    }
    EXPECT_EQ(r, int(k.replies.back().size()));
    EXPECT_FALSE(ok);
    c.reset();
    peer.join();
    size_t lines = 0;
    for (char ch : peer.received) lines += ch == '\n';
    EXPECT_EQ(lines, k.lines_sent) << peer.received;
    if (k.which == 3 && k.lines_sent == 3) {
      EXPECT_EQ(peer.received.substr(peer.received.size() - 2), "*\n");
    }
  }
}

TEST(pop3_scripted, CramMd5DotDomainAnswersWithTheUser) {
  std::string answer;
  scripted_peer peer([&](scripted_peer& p) {
    p.line();
    // "<1896.697170952@postoffice.reston.mci.net>"
    p.send("+ PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n");
    answer = p.line();
    p.send("+OK\r\n");
  });
  auto c = kx_test::connect_local(peer.port());
  ASSERT_TRUE(c);
  bool ok = false;
  EXPECT_EQ(pop3_auth_cram_md5(c.get(), "tim", "tanstaaftanstaaf", ".", ok), 3);
  EXPECT_TRUE(ok);
  peer.join();
  EXPECT_EQ(answer, "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");  // RFC 2195
}

TEST(pop3_scripted, SocketErrorsPassThrough) {
  scripted_peer peer([](scripted_peer& p) {
    p.line();
    p.send("+OK\r\n1 100\r\n");
    p.hang_up();
  });
  auto c = kx_test::connect_local(peer.port());
  ASSERT_TRUE(c);
  std::vector<pop3_message_entry> list;
  bool ok = false;
  EXPECT_LT(pop3_list_messages(c.get(), list, ok), 0);
  EXPECT_LT(pop3_delete_message(c.get(), 1, ok), 0);
  EXPECT_FALSE(ok);
  MemQ q(64);
  EXPECT_EQ(pop3_read_response(nullptr, q), -1);
  EXPECT_EQ(pop3_auth_ntlm(nullptr, "a", "b", "c", ok), -1);
  EXPECT_EQ(pop3_auth_cram_md5(nullptr, "a", "b", "c", ok), -1);
}

}  // namespace
