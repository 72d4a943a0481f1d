// The IMAP4 client against dovecot on loopback (Python's imaplib as the second, independent client) and
// against a scripted server for replies dovecot does not send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strutil.h"
#include "clients/cram_md5.h"
#include "clients/imap4_client.h"
#include "mail_peers.h"

namespace {

using kx_test::mail_password;
using kx_test::mail_user;
using kx_test::scripted_peer;

std::vector<int32_t> search_list(const imap_session& s) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < imap_search_count(s); ++i) v.push_back(imap_search_number(s, i));
  return v;
}

std::string message(const std::string& subject, const std::string& body = "hello\r\n") {
  return "From: probe@example.test\r\nTo: tim@example.test\r\nSubject: " + subject + "\r\n\r\n" + body;
}

// Runs a Python imaplib session logged in as the test user; the script's output, trimmed.
std::string imaplib(uint16_t port, const std::string& body) {
  std::string script = "import imaplib\nm = imaplib.IMAP4('127.0.0.1', " + std::to_string(port) +
                       ")\nm.login('" + mail_user + "', '" + mail_password + "')\n" + body;
  std::string out = kx_test::run_capture({"/usr/bin/python3", "-c", script});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class imap_dovecot_test : public kx_test::dovecot_fixture {
 protected:
  // Connects, reads the greeting and logs in with the client's own LOGIN (tag Z0000).
  std::unique_ptr<wsTcp> login(imap_session& s) {
    auto c = kx_test::connect_local(imap_port_);
    if (!c) return nullptr;
    std::string greeting;
    if (c->wait_for_line(true) < 0) return nullptr;
    c->recv_queue.discard(c->recv_queue.count());
    bool ok = false;
    std::string cmd = std::string("LOGIN ") + mail_user + " " + mail_password;
    EXPECT_EQ(imap_send_command(c.get(), s, cmd.c_str()), 0);
    EXPECT_GE(imap_command(c.get(), s, ok, nullptr), 0);
    EXPECT_TRUE(ok) << read("dovecot.log");
    return c;
  }

  // Connects (from a loopback source address) and reads the greeting only.
  std::unique_ptr<wsTcp> greeted(const char* from = "127.0.0.1") {
    auto c = kx_test::connect_from(imap_port_, from);
    if (!c || c->wait_for_line(true) < 0) return nullptr;
    c->recv_queue.discard(c->recv_queue.count());
    return c;
  }
};

TEST_F(imap_dovecot_test, SelectSearchStoreCloseRemovesTheMessage) {
  add_message(1, message("other"));
  add_message(2, message("kx probe 42"));
  add_message(3, message("other too"));
  imap_session s{};
  auto c = login(s);
  ASSERT_TRUE(c);
  bool ok = false;
  ASSERT_GE(imap_select_inbox_search(c.get(), s, "SUBJECT \"kx probe 42\"", ok), 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s.exists, 3);
  EXPECT_EQ(s.recent, 3);
  EXPECT_EQ(s.read_only, 0);
  ASSERT_EQ(search_list(s), std::vector<int32_t>{2});
  ASSERT_GE(imap_store_deleted(c.get(), s, 2, ok), 0);
  EXPECT_TRUE(ok);
  ASSERT_GE(imap_close_mailbox(c.get(), s, ok), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::string(s.tag), "Z0004 ");
  EXPECT_EQ(imaplib(imap_port_, "m.select('INBOX')\nprint(m.search(None, 'ALL')[1][0].decode() + '|' +\n"
                                "      m.search(None, 'SUBJECT', '\"kx probe 42\"')[1][0].decode() + '|')\n"),
            "1 2||");
}

TEST_F(imap_dovecot_test, TagsCountInHexAndMatchTheirCompletions) {
  imap_session s{};
  auto c = login(s);
  ASSERT_TRUE(c);
  EXPECT_EQ(std::string(s.tag), "Z0000 ");
  for (int i = 1; i <= 16; ++i) {
    ASSERT_EQ(imap_send_command(c.get(), s, "NOOP"), 0);
    sz_ptr done;
    bool ok = false;
    ASSERT_GE(imap_command(c.get(), s, ok, &done), 0);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(done);
    EXPECT_EQ(std::string(done.get()).substr(0, 9), std::string(s.tag) + "OK ");
  }
  EXPECT_EQ(std::string(s.tag), "Z0010 ");
  EXPECT_EQ(s.counter, 17);
}

TEST_F(imap_dovecot_test, ExpungeBySecondSessionRenumbersTheSearchList) {
  for (int i = 1; i <= 5; ++i) add_message(i, message(i == 2 || i == 3 || i == 5 ? "mark" : "plain"));
  imap_session s{};
  auto c = login(s);
  ASSERT_TRUE(c);
  bool ok = false;
  ASSERT_GE(imap_select_inbox_search(c.get(), s, "SUBJECT mark", ok), 0);
  ASSERT_TRUE(ok);
  ASSERT_EQ(search_list(s), (std::vector<int32_t>{2, 3, 5}));
  imaplib(imap_port_, "m.select('INBOX')\nm.store('3', '+FLAGS', '\\\\Deleted')\nm.expunge()\nm.logout()\n");
  ASSERT_EQ(imap_send_command(c.get(), s, "NOOP"), 0);
  ASSERT_GE(imap_command(c.get(), s, ok, nullptr), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(search_list(s), (std::vector<int32_t>{2, -1, 4}));
}

TEST_F(imap_dovecot_test, FetchedLiteralIsSkippedWhole) {
  // The body holds a line that looks like the completion: it must not end the command.
  add_message(1, message("literal", "Z0002 OK fake\r\n* 9 EXISTS\r\n"));
  imap_session s{};
  auto c = login(s);
  ASSERT_TRUE(c);
  bool ok = false;
  ASSERT_GE(imap_select_inbox_search(c.get(), s, "ALL", ok), 0);
  ASSERT_TRUE(ok);
  ASSERT_EQ(imap_send_command(c.get(), s, "FETCH 1 (BODY.PEEK[HEADER] BODY.PEEK[TEXT])"), 0);
  sz_ptr done;
  ASSERT_GE(imap_command(c.get(), s, ok, &done), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::string(done.get()).substr(0, 9), "Z0003 OK ");
  EXPECT_EQ(s.exists, 1);
  ASSERT_EQ(imap_send_command(c.get(), s, "NOOP"), 0);
  ASSERT_GE(imap_command(c.get(), s, ok, &done), 0);
  EXPECT_EQ(std::string(done.get()).substr(0, 9), "Z0004 OK ");
}

TEST_F(imap_dovecot_test, CramMd5AndNtlmLoginsAsDovecotVerifies) {
  add_message(1, message("one"));
  for (const auto& k : kx_test::mail_login_cases) {
    SCOPED_TRACE(k.name);
    if (k.ntlm && !ntlm_) continue;
    imap_session s{};
    auto c = greeted(k.from);
    ASSERT_TRUE(c);
    bool ok = !k.expected;
    int r = k.ntlm ? imap_auth_ntlm(c.get(), s, mail_user, k.password, k.domain, ok)
                   : imap_auth_cram_md5(c.get(), s, mail_user, k.password, k.domain, ok);
    EXPECT_GE(r, 0);
    EXPECT_EQ(ok, k.expected) << read("dovecot.log");
    if (!k.expected) continue;
    // Logged on as the user: the mailbox opens with the user's message.
    ASSERT_GE(imap_select_inbox_search(c.get(), s, "ALL", ok), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(s.exists, 1);
  }
  if (!ntlm_) GTEST_SKIP() << "ntlm_auth not installed (winbind, scripts/setup.sh): NTLM cases skipped";
}

// ---- scripted server ------------------------------------------------------------------------------

TEST(imap_scripted, SelectReadOnlyFollowsTheCompletion) {
  struct select_case {
    const char* completion;
    uint8_t read_only;
  } cases[] = {
      {"Z0000 OK [READ-ONLY] SELECT completed", 1},
      {"Z0000 OK [READ-WRITE] SELECT completed", 0},
      {"Z0000 OK SELECT done, mailbox is [READ-ONLY] today", 1},
      {"Z0000 NO [READ-ONLY] no such mailbox", 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.completion);
    scripted_peer peer([&](scripted_peer& p) {
      p.line();
      p.send("* 7 EXISTS\r\n* 2 RECENT\r\n* OK [UIDVALIDITY 1]\r\n" + std::string(k.completion) + "\r\n");
      if (std::string(k.completion).find(" OK ") != std::string::npos) {
        p.line();
        p.send("* SEARCH 4 6\r\nZ0001 OK SEARCH completed\r\n");
      }
      p.line();
    });
    auto c = kx_test::connect_local(peer.port());
    ASSERT_TRUE(c);
    imap_session s{};
    s.read_only = 1 - k.read_only;
    bool ok = false;
    ASSERT_GE(imap_select_inbox_search(c.get(), s, "UNSEEN", ok), 0);
    EXPECT_EQ(s.read_only, k.read_only);
    EXPECT_EQ(s.exists, 7);
    EXPECT_EQ(s.recent, 2);
    bool selected = std::string(k.completion).find(" OK ") != std::string::npos;
    EXPECT_EQ(ok, selected);
    if (selected) {
      EXPECT_EQ(search_list(s), (std::vector<int32_t>{4, 6}));
    }
    c.reset();
    peer.join();
    EXPECT_EQ(peer.received.substr(0, 19), "Z0000 SELECT INBOX\n");
    if (selected) {
      EXPECT_EQ(peer.received.substr(19, 20), "Z0001 SEARCH UNSEEN\n");
    }
  }
}

TEST(imap_scripted, ResponsesUpToTheCompletion) {
  struct reply_case {
    const char* name;
    std::string replies;
    bool ok;
    std::string completion;
    std::vector<int32_t> search;
    int length;  // of the last line read
  } cases[] = {
      {"other tag dropped", "Z0009 OK not ours\r\nZ0000 OK done\r\n", true, "Z0000 OK done", {}, 13},
      {"lower-case ok", "Z0000 ok fine\r\n", true, "Z0000 ok fine", {}, 13},
      {"no", "Z0000 NO refused\r\n", false, "Z0000 NO refused", {}, 16},
      {"bad", "Z0000 BAD what\r\n", false, "Z0000 BAD what", {}, 14},
      {"without status", "Z0000\r\n", false, "", {}, 5},
      {"search with tabs", "* SEARCH 1\t3  8\r\nZ0000 OK\r\n", true, "Z0000 OK", {1, 3, 8}, 8},
      {"expunge renumbers", "* SEARCH 2 3 5\r\n* 3 EXPUNGE\r\nZ0000 OK x\r\n", true, "Z0000 OK x", {2, -1, 4}, 10},
      {"expunge case-insensitive", "* SEARCH 2 3 5\r\n* 1 expunge\r\nZ0000 OK x\r\n", true, "Z0000 OK x", {1, 2, 4}, 10},
      {"literal skipped", "* 1 FETCH (BODY[] {12}\r\nZ0000 OK bad\r\n)\r\nZ0000 OK real\r\n", true, "Z0000 OK real",
       {}, 13},
      {"two literals", "* 1 FETCH (A {4}\r\nabcd B {13}\r\nZ0000 OK no\r\n)\r\nZ0000 OK yes\r\n", true,
       "Z0000 OK yes", {}, 12},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    scripted_peer peer([&](scripted_peer& p) {
      p.line();
      p.send(k.replies);
      p.line();
    });
    auto c = kx_test::connect_local(peer.port());
    ASSERT_TRUE(c);
    imap_session s{};
    ASSERT_EQ(imap_send_command(c.get(), s, "NOOP"), 0);
    bool ok = !k.ok;
    sz_ptr done;
    int r = imap_command(c.get(), s, ok, &done);
    EXPECT_EQ(r, k.length);
    EXPECT_EQ(ok, k.ok);
    ASSERT_TRUE(done);
    EXPECT_EQ(std::string(done.get()), k.completion);
    EXPECT_EQ(search_list(s), k.search);
  }
}

TEST(imap_scripted, ContinuationReaderStopsAtThePromptOrTheCompletion) {
  struct continuation_case {
    const char* name;
    std::string replies;
    bool flag;
    const char* line;  // null: nothing handed out
  } cases[] = {
      {"prompt after untagged data", "* 1 FETCH (X {6}\r\n+ fake)\r\n* OK still\r\n+ real\r\n", true, "+ real"},
      {"completed at once", "* CAPABILITY IMAP4rev1\r\nZ0000 OK done\r\n", true, nullptr},
      {"refused", "Z0000 NO nope\r\n", false, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    scripted_peer peer([&](scripted_peer& p) {
      p.line();
      p.send(k.replies);
      p.line();
    });
    auto c = kx_test::connect_local(peer.port());
    ASSERT_TRUE(c);
    imap_session s{};
    ASSERT_EQ(imap_send_command(c.get(), s, "AUTHENTICATE X"), 0);
    bool flag = !k.flag;
    sz_ptr line;
    EXPECT_GE(imap_read_continuation(c.get(), s, flag, &line), 0);
    EXPECT_EQ(flag, k.flag);
    EXPECT_EQ(line ? std::string(line.get()) : std::string("(none)"), k.line ? k.line : "(none)");
  }
}

TEST(imap_scripted, TagsPastFourDigitsStillMatch) {
  scripted_peer peer([](scripted_peer& p) {
    p.line();
    p.send("Z1000 OK shorter tag\r\nZ10000 OK done\r\n");
    p.line();
  });
  auto c = kx_test::connect_local(peer.port());
  ASSERT_TRUE(c);
  imap_session s{};
  s.counter = 0x10000;
  ASSERT_EQ(imap_send_command(c.get(), s, "NOOP"), 0);
  EXPECT_EQ(std::string(s.tag), "Z10000 ");
  bool ok = false;
  sz_ptr done;
  EXPECT_EQ(imap_command(c.get(), s, ok, &done), 14);
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::string(done.get()), "Z10000 OK done");
  c.reset();
  peer.join();
  EXPECT_EQ(peer.received, "Z10000 NOOP\n");
}

TEST(imap_scripted, ClosedConnectionGivesNegativeResult) {
  scripted_peer peer([](scripted_peer& p) {
    p.line();
    p.send("* 1 EXISTS\r\n* 1 FETCH (BODY[] {100}\r\nshort");
    p.hang_up();
  });
  auto c = kx_test::connect_local(peer.port());
  ASSERT_TRUE(c);
  imap_session s{};
  bool ok = true;
  ASSERT_EQ(imap_send_command(c.get(), s, "FETCH 1 BODY[]"), 0);
  EXPECT_LT(imap_command(c.get(), s, ok, nullptr), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(imap_command(nullptr, s, ok, nullptr), -1);
  EXPECT_EQ(imap_close_mailbox(nullptr, s, ok), -1);
  EXPECT_FALSE(ok);
}

TEST(imap_scripted, CramMd5AnswerJoinsDomainAndUser) {
  const std::string challenge = "<1896.697170952@postoffice.reston.mci.net>";
  struct answer_case {
    const char* user;
    const char* domain;
    std::string expected;
  } cases[] = {
      {"tim", nullptr, "tim b913a602c7eda7a495b4e6e7334d3890"},
      {"tim", "", "tim b913a602c7eda7a495b4e6e7334d3890"},
      {"tim", ".", "tim b913a602c7eda7a495b4e6e7334d3890"},
      {"tim", "CORP", "CORP\\tim b913a602c7eda7a495b4e6e7334d3890"},
      {"", "CORP", "CORP b913a602c7eda7a495b4e6e7334d3890"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.expected);
    sz_ptr prompt = base64_encode(challenge.data(), ptrdiff_t(challenge.size()));
    std::string answer;
    scripted_peer peer([&](scripted_peer& p) {
      p.line();
      p.send(std::string("+ ") + prompt.get() + "\r\n");
      answer = p.line();
      p.send("Z0000 OK welcome\r\n");
    });
    auto c = kx_test::connect_local(peer.port());
    ASSERT_TRUE(c);
    imap_session s{};
    bool ok = false;
    EXPECT_GE(imap_auth_cram_md5(c.get(), s, k.user, "tanstaaftanstaaf", k.domain, ok), 0);
    EXPECT_TRUE(ok);
    peer.join();
    char decoded[256] = {};
    base64_decode(answer.c_str(), decoded, sizeof(decoded));
    EXPECT_EQ(std::string(decoded), k.expected);
  }
}

TEST(imap_scripted, RefusedAuthenticateSendsNothingMore) {
  for (const char* mech : {"CRAM-MD5", "NTLM"}) {
    SCOPED_TRACE(mech);
    scripted_peer peer([](scripted_peer& p) {
      p.line();
      p.send("Z0000 NO [UNAVAILABLE] mechanism disabled\r\n");
      p.line();  // the client's close
    });
    auto c = kx_test::connect_local(peer.port());
    ASSERT_TRUE(c);
    imap_session s{};
    bool ok = true;
    int r = std::string(mech) == "NTLM" ? imap_auth_ntlm(c.get(), s, "tim", "pw", nullptr, ok)
                                         : imap_auth_cram_md5(c.get(), s, "tim", "pw", nullptr, ok);
    EXPECT_GE(r, 0);
    EXPECT_FALSE(ok);
    c.reset();
    peer.join();
    EXPECT_EQ(peer.received, std::string("Z0000 AUTHENTICATE ") + mech + "\n");
  }
}

TEST(imap_scripted, NtlmBadChallengeCancelsTheExchange) {
  scripted_peer peer([](scripted_peer& p) {
    p.line();
    p.send("+ \r\n");
    p.line();                       // negotiate
    p.send("+ bm90IG50bG0=\r\n");  // "not ntlm"
    if (p.line() == "*") p.send("Z0000 BAD cancelled\r\n");
    p.line();
  });
  auto c = kx_test::connect_local(peer.port());
  ASSERT_TRUE(c);
  imap_session s{};
  bool ok = true;
  EXPECT_GE(imap_auth_ntlm(c.get(), s, "tim", "pw", nullptr, ok), 0);
  EXPECT_FALSE(ok);
  c.reset();
  peer.join();
  EXPECT_NE(peer.received.find("\n*\n"), std::string::npos);
}

}  // namespace
