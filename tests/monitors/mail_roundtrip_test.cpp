// The mail round-trip monitors against real peers in a network namespace of the test's own: exim
// (the site's relay on 127.0.0.1:25, delivering into the watched Maildir) and dovecot (IMAP4 and
// POP3 over that Maildir, passwd-file logins for LOGIN, CRAM-MD5 and, with Samba's ntlm_auth,
// NTLM). Held delivery is exim's queue, released by a forced queue run. The MAPI monitor runs the
// runner double. Postfix is not used: Debian's postfix replaces exim, which the SMTP client tests need.
#include "monitors/mail_roundtrip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "clients/mail_line.h"
#include "config/quirks.h"
#include "config/runtime_event_switches.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "harness/exim_peer.h"
#include "tests/clients/mail_peers.h"
#include "monitors/probe_table.h"
#include "monitors/runner_launch.h"
#include "platform/mapi.h"
#include "harness/local_account.h"
#include "probe_test_util.h"
#include "runner_test_support.h"

namespace {

using kx_probe_test::entries;
using kx_test::mail_password;
using kx_test::mail_user;
using steady = std::chrono::steady_clock;

constexpr uint64_t kClear = 0x40, kCram = 0x02, kNtlm = 0x10, kProcess = 0x08;
constexpr const char* kRecipient = "tim@mta.test";
constexpr const char* kSender = "kx@example.test";

class MailRoundTrip : public kx_test::dovecot_fixture {
 protected:
  void SetUp() override {
    if (std::string why = kx_test::exim_peer::unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (!kx_test::have_program("dovecot")) GTEST_SKIP() << "dovecot not installed (scripts/setup.sh)";
    std::string why;
    if (!kx_probe_test::enter_own_network(why)) GTEST_SKIP() << why;
    mail_account_ = "Debian-exim";  // the Maildir is exim's to write and dovecot's to clean up
    // Every login comes from 127.0.0.1: without the penalty socket, a refused one delays none after it.
    extra_config_ = "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
    dovecot_fixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(start_exim(false));
    config_ref site(new kx6_sitesettings_obj(1));
    ASSERT_TRUE(site->attach_tree(xml_parse("<x><mail><smtp><addr>127.0.0.1</addr></smtp></mail></x>"), true));
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, site.get());
    store_ = std::make_unique<kx_runner_test::current_store>();
    store_->add(1, mail_user, mail_password, kClear);
    store_->add(2, mail_user, mail_password, kCram);
    store_->add(3, mail_user, mail_password, kNtlm);
    store_->add(4, mail_user, "wrong-password", kClear);
    store_->add(5, mail_user, "wrong-password", kNtlm);
    store_->add(6, mail_user, mail_password, kProcess);
    store_->add(7, "tim\r\nLOGOUT", mail_password, kClear);
    store_->add(8, mail_user, "wrong-password", kNtlm | kCram | kClear);
    store_->add(9, mail_user, mail_password, kNtlm | kCram | kClear);
    store_->add(10, "ti\"m\\x", "p\\\"w", kClear);
  }
  void TearDown() override {
    exim_.stop();
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, nullptr);
    store_.reset();
    dovecot_fixture::TearDown();
  }

  void start_exim(bool hold) {
    exim_.stop();
    const std::string folder = dir() + (hold ? "/exim-held" : "/exim");
    std::filesystem::create_directories(folder);
    kx_test::exim_settings s;
    s.ports = {25};
    s.maildir = maildir();
    s.hold = hold;
    std::string why;
    ASSERT_TRUE(exim_.start(folder, s, why)) << why;
  }

  xml_ptr monitor(bool pop3, uint64_t credential, const char* wait = "1") {
    return kx_probe_test::settings({{"nv/addr", "127.0.0.1"},
                                    {"nv/port", std::to_string(pop3 ? pop3_port_ : imap_port_)},
                                    {"nv/emailto", kRecipient},
                                    {"nv/emailfrom", kSender},
                                    {"nv/msgwait", wait},
                                    {"nv/cred/monitoring", std::to_string(credential)}});
  }

  // Messages in the Maildir (new and cur), excluding dovecot's own files.
  size_t mail_count() const {
    size_t n = 0;
    std::error_code ec;
    for (const char* sub : {"/new", "/cur"})
      for (auto& e : std::filesystem::directory_iterator(maildir() + sub, ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  // Sessions of one protocol dovecot has logged as ended for the test's user.
  size_t mailbox_sessions_ended(bool pop3) const {
    std::istringstream log(read("dovecot.log"));
    const std::string who = std::string(pop3 ? "pop3(" : "imap(") + mail_user + ")";
    size_t n = 0;
    for (std::string line; std::getline(log, line);)
      n += line.find(who) != std::string::npos &&
           (line.find("Logged out") != std::string::npos || line.find("Disconnected") != std::string::npos);
    return n;
  }

  struct run_outcome {
    std::string result;
    double elapsed_ms = -1;
    int64_t wall_ms = 0;
  };
  run_outcome run(bool pop3, xml_ptr settings, int32_t maxtest) {
    monitor_result_buffer r = kx_probe_test::stale_buffer();
    const auto start = steady::now();
    (pop3 ? mon_pop3ux_probe : mon_imap4ux_probe)(settings, maxtest, r);
    run_outcome o;
    o.wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count();
    o.result = entries(r);
    if (const result_entry* e = r.find(2)) o.elapsed_ms = e->value;
    return o;
  }

  kx_test::exim_peer exim_;
  std::unique_ptr<kx_runner_test::current_store> store_;
};

const char* name(bool pop3) { return pop3 ? "pop3" : "imap4"; }

void connect_and_close(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(s);
}

// The hexadecimal number after a subject's prefix, or false when the text has another form.
bool subject_number(const std::string& subject, const std::string& prefix, uint64_t& number) {
  if (subject.rfind(prefix, 0) != 0 || subject.size() == prefix.size() || subject.size() > prefix.size() + 16)
    return false;
  const std::string digits = subject.substr(prefix.size());
  if (digits.find_first_not_of("0123456789abcdef") != std::string::npos || digits[0] == '0') return false;
  number = std::stoull(digits, nullptr, 16);
  return true;
}

// "digits.00": whole milliseconds with two decimals.
bool two_decimals(const std::string& text) {
  const size_t dot = text.find('.');
  return dot != std::string::npos && dot > 0 && text.substr(dot) == ".00" &&
         text.substr(0, dot).find_first_not_of("0123456789") == std::string::npos;
}

TEST_F(MailRoundTrip, MessageIsFoundDeletedAndTimedForEachLoginKind) {
  const struct {
    uint64_t credential;
    bool needs_ntlm;
  } logins[] = {{1, false}, {2, false}, {3, true}, {9, false}};
  for (bool pop3 : {false, true}) {
    for (const auto& l : logins) {
      if (l.needs_ntlm && !ntlm_) continue;
      SCOPED_TRACE(std::string(name(pop3)) + " credential " + std::to_string(l.credential));
      const run_outcome o = run(pop3, monitor(pop3, l.credential), 20);
      EXPECT_EQ(o.result, "{0,1} {2,t}") << exim_.mainlog() << read("dovecot.log");
      EXPECT_GT(o.elapsed_ms, 0);
      EXPECT_LE(o.elapsed_ms, double(o.wall_ms));
      EXPECT_EQ(mail_count(), 0u);
    }
  }
  EXPECT_NE(exim_.mainlog().find("<= " + std::string(kSender)), std::string::npos);
}

TEST_F(MailRoundTrip, HeldDeliveryIsFoundOnALaterPass) {
  ASSERT_NO_FATAL_FAILURE(start_exim(true));
  for (bool pop3 : {false, true}) {
    SCOPED_TRACE(name(pop3));
    // The queue is released once the first pass has logged out of the empty mailbox, however long
    // the send and that pass took.
    const size_t sessions_before = mailbox_sessions_ended(pop3);
    std::atomic<bool> done{false};
    bool released = false;
    std::thread release([&] {
      const auto deadline = steady::now() + std::chrono::seconds(120);
      while (!done && mailbox_sessions_ended(pop3) == sessions_before && steady::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!done) released = exim_.release_queue();
    });
    const run_outcome o = run(pop3, monitor(pop3, 1), 60);
    done = true;
    release.join();
    EXPECT_TRUE(released) << read("dovecot.log");
    EXPECT_EQ(o.result, "{0,1} {2,t}") << exim_.mainlog() << read("dovecot.log");
    EXPECT_GE(o.elapsed_ms, 1000);  // covers the send, the empty first pass, the wait and the deletion
    EXPECT_EQ(mail_count(), 0u);
  }
}

TEST_F(MailRoundTrip, MessageNeverReleasedFailsWithinTheBudget) {
  ASSERT_NO_FATAL_FAILURE(start_exim(true));
  // Both protocols at once: each sends a message of its own that stays held, and the runs share
  // nothing else.
  auto one = [this](bool pop3) {
    SCOPED_TRACE(name(pop3));
    // The budget and the wait are the monitor's own "Stop test after" and "nv/msgwait": passes 5 s
    // apart from the end of the send, none started past the 15 s deadline, so the run ends inside
    // it after at least two waits (at about 10 s: fewer, longer waits end it sooner than 3 s ones).
    // The budget is also the send's: a loaded machine's mail server has taken over 10 s to take a
    // message, which still leaves a pass and ends with 125. However slowly each step runs, three
    // passes 5 s apart fill the 15 s: a fourth is one past the budget.
    const size_t sessions_before = mailbox_sessions_ended(pop3);
    const run_outcome o = run(pop3, monitor(pop3, 1, "5"), 15);
    EXPECT_EQ(o.result, "{0,0} {1,125}") << exim_.mainlog();
    EXPECT_GE(o.wall_ms, 5000);
    EXPECT_LE(mailbox_sessions_ended(pop3) - sessions_before, 3u) << read("dovecot.log");
    EXPECT_LT(o.wall_ms, 60000) << "a bound against a hang only";
  };
  std::thread imap4(one, false);
  one(true);
  imap4.join();
}

TEST_F(MailRoundTrip, LoginFollowsTheCredentialsPermittedUses) {
  const struct {
    uint64_t credential;
    const char* expected;
  } cases[] = {
      {0, "{0,0} {1,159}"},   // no credential chosen
      {42, "{0,0} {1,148}"},  // no store entry
      {5, "{0,0} {1,159}"},   // NTLM only and refused: clear text is not permitted
      {4, "{0,0} {1,106}"},   // wrong clear-text password
      {8, "{0,0} {1,106}"},   // NTLM and CRAM-MD5 refused, then clear text refused
      {6, "{0,0} {1,159}"},   // permitted for nothing a mailbox login uses
      {7, "{0,0} {1,106}"},   // a user name with a line break is never sent
  };
  // Side by side: each run sends a message of its own and logs in on its own connection; a refused
  // login costs about half a second in dovecot even without a failure delay.
  std::vector<std::thread> runs;
  for (bool pop3 : {false, true}) {
    for (const auto& c : cases) {
      runs.emplace_back([this, pop3, &c] {
        SCOPED_TRACE(std::string(name(pop3)) + " credential " + std::to_string(c.credential));
        // The budget is the send's too: room for a loaded mail server; a result ends the run at once.
        EXPECT_EQ(run(pop3, monitor(pop3, c.credential), 30).result, c.expected);
      });
    }
  }
  for (std::thread& t : runs) t.join();
}

TEST_F(MailRoundTrip, MissingSettingsAndUnsendableAddresses) {
  for (bool pop3 : {false, true}) {
    SCOPED_TRACE(name(pop3));
    for (const char* path : {"nv/addr", "nv/port", "nv/emailto", "nv/emailfrom"}) {
      xml_ptr s = monitor(pop3, 1);
      xml_set_value_at_path(s.get(), path, "");
      EXPECT_EQ(run(pop3, std::move(s), 5).result, "{0,0} {1,101}") << path;
    }
    for (const char* path : {"nv/emailto", "nv/emailfrom"}) {
      xml_ptr s = monitor(pop3, 1);
      xml_set_value_at_path(s.get(), path, "a@b.test\r\nRCPT TO:<x@y.test>");
      EXPECT_EQ(run(pop3, std::move(s), 5).result, "{0,0} {1,124}") << path;
    }
  }
}

TEST_F(MailRoundTrip, Pop3LooksAtTheNewestHundredOnly) {
  const std::string old = "From: someone@example.test\r\nSubject: older\r\n\r\nold\r\n";
  for (int i = 0; i < 150; ++i) add_message(i, old);
  quirks_reset_for_tests();
  // The test message is the newest: found at the first TOP.
  run_outcome o = run(true, monitor(true, 1), 20);
  EXPECT_EQ(o.result, "{0,1} {2,t}");
  EXPECT_EQ(mail_count(), 150u);

  // Older than the 100 newest: never found. Once exim holds the monitor's message, dovecot is
  // paused while the message is delivered and 150 newer ones arrive, so no pass sees the message
  // among the newest; dovecot numbers new files by the time in their names, so the newer ones,
  // named in the future, come after it whenever it first looks.
  ASSERT_NO_FATAL_FAILURE(start_exim(true));
  std::thread later([this, &old] {
    const auto deadline = steady::now() + std::chrono::seconds(60);
    while (exim_.mainlog().find(" <= ") == std::string::npos && steady::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(-pid(), SIGSTOP);
    exim_.release_queue();  // delivers in the foreground
    for (int i = 0; i < 150; ++i) add_message(200000000 + i, old);
    kill(-pid(), SIGCONT);
  });
  // Passes 6 s apart within the 12 s budget: two of them, the second well after the newer ones came.
  o = run(true, monitor(true, 1, "6"), 12);
  later.join();
  // Not found: either the last pass ended and no room was left (125), or, on a slow machine, the
  // deadline fell inside a pass over the hundred newest (104). A find would pass.
  EXPECT_TRUE(o.result == "{0,0} {1,125}" || o.result == "{0,0} {1,104}") << o.result;
}

// Replies dovecot does not send, from a scripted server: each script answers the monitor's lines.
TEST_F(MailRoundTrip, ServerRepliesOutsideTheProtocol) {
  using peer = kx_test::scripted_peer;
  // Answers a tagged IMAP command with the status given.
  auto tagged = [](peer& p, const std::string& status) {
    const std::string line = p.line();
    p.send(line.substr(0, line.find(' ')) + " " + status + "\r\n");
  };
  const struct {
    const char* name;
    bool pop3;
    peer::script script;
    const char* expected;
  } cases[] = {
      {"imap greeting without *", false, [](peer& p) { p.send("+ ready\r\n"); p.line(); }, "{0,0} {1,108}"},
      {"imap closed after the greeting", false, [](peer& p) { p.send("* OK ready\r\n"); p.hang_up(); },
       "{0,0} {1,105}"},
      {"imap select refused", false,
       [&](peer& p) {
         p.send("* OK ready\r\n");
         tagged(p, "OK logged in");
         tagged(p, "NO no such mailbox");
         p.line();
       },
       "{0,0} {1,107}"},
      {"imap close refused", false,
       [&](peer& p) {
         p.send("* OK ready\r\n");
         tagged(p, "OK logged in");
         tagged(p, "OK [READ-WRITE] selected");
         p.send("* SEARCH 3\r\n");
         tagged(p, "OK searched");
         tagged(p, "OK stored");
         tagged(p, "NO cannot close");
         p.line();
       },
       "{0,0} {1,116}"},
      {"imap login refused", false,
       [&](peer& p) {
         p.send("* OK ready\r\n");
         tagged(p, "NO wrong");
         p.line();
       },
       "{0,0} {1,106}"},
      {"imap greeting that never ends", false, [](peer& p) { p.send("* OK " + std::string(70000, 'x')); p.line(); },
       "{0,0} {1,114}"},
      {"pop3 greeting that never ends", true, [](peer& p) { p.send("+OK " + std::string(70000, 'x')); p.line(); },
       "{0,0} {1,114}"},
      {"pop3 greeting -ERR", true, [](peer& p) { p.send("-ERR go away\r\n"); p.line(); }, "{0,0} {1,108}"},
      {"pop3 TOP refused", true,
       [](peer& p) {
         p.send("+OK ready\r\n");
         p.line();
         p.send("+OK user\r\n");
         p.line();
         p.send("+OK logged in\r\n");
         p.line();
         p.send("+OK 1 messages\r\n1 120\r\n.\r\n");
         p.line();
         p.send("-ERR no such message\r\n");
         p.line();
       },
       "{0,0} {1,116}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer server(c.script);
    const bool quoted = std::string(c.name) == "imap login refused";
    xml_ptr s = monitor(c.pop3, quoted ? 10 : 1);
    xml_set_value_at_path(s.get(), "nv/port", std::to_string(server.port()).c_str());
    EXPECT_EQ(run(c.pop3, std::move(s), 30).result, c.expected);
    // A monitor that stopped before connecting (its mail not sent) leaves the peer waiting for a
    // client: a connection of the test's own ends the wait; after the monitor's it is never accepted.
    connect_and_close(server.port());
    server.join();
    if (std::string(c.name) == "imap select refused") {
      EXPECT_NE(server.received.find("LOGIN \"tim\" \"" + std::string(mail_password) + "\""), std::string::npos)
          << server.received;
    }
    // Backslash and double quote escaped (RFC 3501 quoted strings).
    if (quoted) {
      EXPECT_NE(server.received.find(" LOGIN \"ti\\\"m\\\\x\" \"p\\\\\\\"w\"\n"), std::string::npos)
          << server.received;
    }
  }
}

TEST(MailRoundTripSteps, SubjectsDifferWithinOneSecond) {
  const struct {
    mail_rt_kind kind;
    const char* prefix;
  } kinds[] = {{mail_rt_kind::imap4, "kx:imap4:guid:"}, {mail_rt_kind::pop3, "kx:pop3:guid:"},
               {mail_rt_kind::mapi, "kx:mapi:guid:"}};
  for (const auto& k : kinds) {
    const std::string a = mail_rt_next_subject(k.kind), b = mail_rt_next_subject(k.kind);
    uint64_t na = 0, nb = 0;
    ASSERT_TRUE(subject_number(a, k.prefix, na)) << a;
    ASSERT_TRUE(subject_number(b, k.prefix, nb)) << b;
    EXPECT_EQ(nb - na, uint64_t(1) << 32);  // the high half counts; the low half is the start time
    EXPECT_EQ(uint32_t(na), uint32_t(nb));
  }
  EXPECT_NE(mail_rt_body(mail_rt_kind::pop3).find("POP3 Mail Server"), std::string::npos);
  EXPECT_NE(mail_rt_body(mail_rt_kind::mapi).find("\"Maximum Test Duration\""), std::string::npos);
}

TEST(MailRoundTripSteps, QuotingWaitAndExaminationLimit) {
  const struct {
    const char* in;
    const char* out;
  } quoted[] = {{"tim", "\"tim\""}, {"a\"b", "\"a\\\"b\""}, {"dom\\user", "\"dom\\\\user\""}, {"", "\"\""}};
  for (const auto& q : quoted) EXPECT_EQ(mail_rt_imap_quoted(q.in), q.out) << q.in;
  EXPECT_TRUE(mail_rt_line_safe("p a\"s\\s"));
  for (std::string_view bad : {std::string_view("a\rb"), std::string_view("a\nb"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(mail_rt_line_safe(bad));

  const struct {
    const char* text;
    uint32_t seconds;
  } waits[] = {{nullptr, 15}, {"30", 30}, {"0", 1}, {"-5", 1}, {"x", 1}, {" 7", 7}};
  for (const auto& w : waits) {
    xml_ptr s = w.text ? kx_probe_test::settings({{"nv/msgwait", w.text}}) : kx_probe_test::settings({});
    EXPECT_EQ(mail_rt_wait_seconds(s.get()), w.seconds) << (w.text ? w.text : "(absent)");
  }

  quirks_reset_for_tests();
  EXPECT_EQ(mail_rt_pop3_limit(), 100u);
  const struct {
    int64_t value;
    uint32_t limit;
  } limits[] = {{3, 10}, {250, 250}, {100000, 4096}, {-1, 10}};
  for (const auto& l : limits) {
    quirk(QUIRK_POP3QA_MSGDOWNLOAD_MAX).value = l.value;
    quirk(QUIRK_POP3QA_MSGDOWNLOAD_MAX).set = true;
    EXPECT_EQ(mail_rt_pop3_limit(), l.limit) << l.value;
  }
  quirks_reset_for_tests();
}

TEST(MailRoundTripSteps, ProbeTableNamesTheThreeTypes) {
  EXPECT_EQ(probe_for_type(21), &mon_imap4ux_probe);
  EXPECT_EQ(probe_for_type(23), &mon_pop3ux_probe);
  EXPECT_EQ(probe_for_type(211), &mon_mapiux_probe);
}

TEST_F(MailRoundTrip, TestNowWritesElapsedOrTheError) {
  xml_ptr out;
  xml_ptr s = monitor(false, 1);
  mon_imap4ux_test_now(s, 20, out);
  ASSERT_TRUE(out);
  EXPECT_TRUE(two_decimals(xml_get_text(out.get(), "elapsed", "")))
      << xml_get_text(out.get(), "elapsed", "(none)");
  EXPECT_EQ(xml_find_child(out.get(), "errorcode"), nullptr);

  s = monitor(true, 4);
  mon_pop3ux_test_now(s, 10, out);
  EXPECT_EQ(std::string(xml_get_text(out.get(), "errorcode", "")), "106");
  EXPECT_EQ(std::string(xml_get_text(out.get(), "errortext", "")), "Login credentials are incorrect");
  EXPECT_EQ(xml_find_child(out.get(), "elapsed"), nullptr);

  s = monitor(false, 1);
  mon_mapiux_test_now(s, 10, out);
  EXPECT_EQ(std::string(xml_get_text(out.get(), "errorcode", "")), "184");
  EXPECT_EQ(std::string(xml_get_text(out.get(), "errortext", "")), "Unable to initialize MAPI.");
}

// ---- MAPI user experience

class MapiRoundTrip : public MailRoundTrip {
 protected:
  void SetUp() override {
    MailRoundTrip::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The runner starts as the credential's local account: a throw-away one.
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/useradd"))
      GTEST_SKIP() << "needs root and useradd to make a local account";
    ASSERT_EQ(account_.make("kxmapi", "Mapi-h0rse"), "");
    store_->add(20, account_.name().c_str(), "Mapi-h0rse", kProcess);
    store_->add(21, account_.name().c_str(), "Mapi-h0rse", kNtlm);
    folder_ = std::make_unique<kx_runner_test::runner_folder>();
    // The double writes its record as that account.
    std::filesystem::permissions(folder_->dir(), std::filesystem::perms::all);
    platform::mapi_set_available_for_tests(true);
  }
  void TearDown() override {
    platform::mapi_set_available_for_tests(false);
    runtime_event_switches_reset();
    folder_.reset();
    MailRoundTrip::TearDown();
  }
  xml_ptr mapi(uint64_t credential) {
    return kx_probe_test::settings({{"nv/emailto", kRecipient},
                                    {"nv/emailfrom", kSender},
                                    {"nv/cred/monitoring", std::to_string(credential)}});
  }
  std::string probe(xml_ptr s, int32_t maxtest = 10) {
    monitor_result_buffer r = kx_probe_test::stale_buffer();
    mon_mapiux_probe(s, maxtest, r);
    return entries(r);
  }
  std::vector<std::string> args() const {
    std::vector<std::string> out;
    std::istringstream in(folder_->record());
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("arg=", 0) == 0) out.push_back(line.substr(4));
    return out;
  }
  std::unique_ptr<kx_runner_test::runner_folder> folder_;
  kx_test::local_account account_;
};

TEST_F(MapiRoundTrip, WithoutMapiNothingIsSent) {
  platform::mapi_set_available_for_tests(false);
  EXPECT_EQ(probe(mapi(3)), "{0,0} {1,184}");
  EXPECT_EQ(folder_->record(), "");
  EXPECT_EQ(exim_.mainlog().find("<="), std::string::npos);
}

TEST_F(MapiRoundTrip, RunnerArgumentsAndExitCodes) {
  folder_->script("exit 0\n");
  EXPECT_EQ(probe(mapi(21), 10), "{0,1} {2,t}");
  EXPECT_EQ(folder_->record().rfind("uid=" + std::to_string(account_.uid()) + "\n", 0), 0u) << folder_->record();
  std::vector<std::string> a = args();
  ASSERT_EQ(a.size(), 4u) << folder_->record();
  EXPECT_EQ(a[0], "-s");
  uint64_t number = 0;
  EXPECT_TRUE(subject_number(a[1], "kx:mapi:guid:", number)) << a[1];
  EXPECT_EQ(a[2], "-t");
  EXPECT_GT(std::stoi(a[3]), 0);
  EXPECT_LE(std::stoi(a[3]), 10000);
  EXPECT_NE(exim_.mainlog().find("<= " + std::string(kSender)), std::string::npos);

  folder_->script("exit 186\n");
  EXPECT_EQ(probe(mapi(20)), "{0,0} {1,186}");
  std::filesystem::remove(folder_->dir() + "/" + runner_mapi_name);
  EXPECT_EQ(probe(mapi(20)), "{0,0} {1,116}");
}

TEST_F(MapiRoundTrip, CredentialAndSendFailures) {
  EXPECT_EQ(probe(mapi(0)), "{0,0} {1,156}");
  EXPECT_EQ(probe(mapi(42)), "{0,0} {1,102}");
  EXPECT_EQ(probe(mapi(1)), "{0,0} {1,156}");  // clear text and CRAM-MD5 only: not for a logon
  EXPECT_EQ(folder_->record(), "");
  for (const char* path : {"nv/emailto", "nv/emailfrom"}) {
    xml_ptr s = mapi(20);
    xml_set_value_at_path(s.get(), path, "");
    EXPECT_EQ(probe(std::move(s)), "{0,0} {1,124}") << path;
  }
}

TEST_F(MapiRoundTrip, TracingAddsDebugAndLogsTheRun) {
  uint8_t on[runtime_event_switch_count] = {1};
  on[runtime_event_debug] = 1;
  runtime_event_switches_publish(on, runtime_event_switch_count);
  folder_->script("print mailbox polled\nexit 0\n");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(probe(mapi(20)), "{0,1} {2,t}");
  const std::string log = ::testing::internal::GetCapturedStdout();
  const std::vector<std::string> a = args();
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[4], "-d");
  for (const std::string& line : {"MAPI_QA: Executing: \"" + runner_program_path(runner_mapi_name) + "\" -s " + a[1],
                                  "MAPI_QA[subj=" + a[1] + "]: Result=0", "MAPI_QA[subj=" + a[1] + "] Output: ",
                                  std::string("mailbox polled")})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  // The behaviour modifier "logging.level" above 0 turns tracing on as well; without either, no "-d".
  runtime_event_switches_reset();
  EXPECT_EQ(probe(mapi(20)), "{0,1} {2,t}");
  EXPECT_EQ(args().size(), 4u);
  quirks_reset_for_tests();
  quirk(QUIRK_LOGGING_LEVEL).value = 1;
  quirk(QUIRK_LOGGING_LEVEL).set = true;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(probe(mapi(20)), "{0,1} {2,t}");
  ::testing::internal::GetCapturedStdout();
  quirks_reset_for_tests();
  ASSERT_EQ(args().size(), 5u);
  EXPECT_EQ(args()[4], "-d");
}

}  // namespace
