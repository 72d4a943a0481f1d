// The service's start, stop and still-active notices: the interval of the still-active mail with a
// set clock, the texts and recipients against the recording relay, the event-log reports to a
// socket the test binds, and a kxservice run whose start and Ctrl-C bring both mails.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/logger.h"
#include "base/xml.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "harness/log_tap.h"
#include "harness/smtp_recorder.h"
#include "platform/event_log.h"
#include "platform/logon.h"
#include "service/polling_delay_notice.h"
#include "service/service_notices.h"
#include "test_support.h"

namespace {

// Each test writes site settings as XML text and parses it. The text and interval helpers take the
// parsed tree directly. The notice functions take no settings argument, so their tests first
// install the tree as the process-wide site settings object and then read what arrived at the
// recording relay, the bound socket or the log tap. The settings object, the event-log socket path
// and the time of the last still-active round are shared by the whole process, so the fixture puts
// them back after each test.
xml_ptr tree_of(const std::string& inner) { return xml_ptr(xml_parse(("<x>" + inner + "</x>").c_str())); }

// The delay is in hours, and the rows expect whole steps of 900 s, rounded down but never below
// one step. A delay of 1.2 is 4320 s and gives 3600, while 0.1 is 360 s and is raised to 900. At
// the upper end 1193046 hours is 4294965600 s, which still fits in 32 bits, and one hour more does
// not.
TEST(StillActive, IntervalFromRepeatAndDelay) {
  const struct {
    const char* sendmail;
    bool on;
    uint32_t seconds;
  } cases[] = {
      {"<repeat>true</repeat><delay>0.1</delay>", true, 900},
      {"<repeat>TRUE</repeat><delay>1.2</delay>", true, 3600},
      {"<repeat>true</repeat><delay>1.1</delay>", true, 3600},
      {"<repeat>true</repeat><delay>2</delay>", true, 7200},
      {"<repeat>true</repeat><delay>1</delay>", true, 3600},
      {"<repeat>false</repeat><delay>1</delay>", false, 0},
      {"<delay>1</delay>", false, 0},
      {"<repeat>1</repeat><delay>1</delay>", false, 0},  // only "true" counts
      {"<repeat>true</repeat>", false, 0},
      // No number, not finite, or more seconds than 32 bits hold: as if absent.
      {"<repeat>true</repeat><delay>soon</delay>", false, 0},
      {"<repeat>true</repeat><delay>nan</delay>", false, 0},
      {"<repeat>true</repeat><delay>inf</delay>", false, 0},
      {"<repeat>true</repeat><delay>1e300</delay>", false, 0},
      {"<repeat>true</repeat><delay>1193047</delay>", false, 0},
      {"<repeat>true</repeat><delay>1193046</delay>", true, 1193046u * 3600u},
  };
  for (const auto& c : cases) {
    xml_ptr t = tree_of(std::string("<load><sendmail>") + c.sendmail + "</sendmail></load>");
    // Starts at a value no row expects, so the rows that are off also prove that the function
    // writes 0 instead of leaving the argument alone.
    uint32_t s = 1;
    EXPECT_EQ(still_active_interval(t.get(), s), c.on) << c.sendmail;
    EXPECT_EQ(s, c.seconds) << c.sendmail;
  }
}

TEST(StillActive, TextsAndSender) {
  xml_ptr named = tree_of("<nv><ui><name>North</name></ui></nv><emailfrom>ops@example.test</emailfrom>");
  // The elements are present but empty, which has to lead to the same fallbacks as a setting that
  // was never made.
  xml_ptr bare = tree_of("<nv><ui><name></name></ui></nv><emailfrom></emailfrom>");
  EXPECT_EQ(service_notice_text(named.get(), "has just started."), "The Kestrix instance (North) has just started.");
  EXPECT_EQ(service_notice_text(bare.get(), "halted."), "The Kestrix instance (unspecified instance) halted.");
  EXPECT_EQ(service_notice_sender(named.get()), "ops@example.test");
  // The fallback sender holds the name of the machine running the test, so it is computed here and
  // not written out.
  EXPECT_EQ(service_notice_sender(bare.get()), "kxservice@" + platform::computer_name());
}

class Notices : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion here leaves out the test body, but TearDown still runs,
    // possibly with no socket opened yet.
    if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
    ASSERT_TRUE(relay_.start()) << relay_.output();
    // A datagram socket keeps each report apart, so one receive gives one whole event.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string p = tmp_.path + "/log";
    std::strcpy(a.sun_path, p.c_str());
    // The socket is bound before the event log is pointed at it, so the first report already has a
    // receiver. The address was zeroed, so passing its full size still ends the path at the first
    // zero byte.
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    platform::event_log_set_socket_path(p);
  }
  // The last-run time goes back to 0, the state before any still-active round, so a later test
  // does not inherit this one's schedule.
  void TearDown() override {
    platform::event_log_set_socket_path("");
    if (fd_ >= 0) ::close(fd_);
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, nullptr);
    emailkeepalive_set_last(0);
  }
  // The port is known only once the relay has started, so SetUp has to come before any call of
  // this.
  std::string relay_settings() const {
    return "<mail><smtp><addr>127.0.0.1</addr><port>" + std::to_string(relay_.port()) + "</port></smtp></mail>";
  }
  // Installs the given settings together with the address of relay_. The assertion leaves only
  // this helper, so after a failed attach the test goes on with the settings that were there
  // before.
  void site(const std::string& inner) {
    config_ref r(new kx6_sitesettings_obj(1));
    ASSERT_TRUE(r->attach_tree(xml_parse(("<x>" + inner + relay_settings() + "</x>").c_str()), true));
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, r.get());
  }
  // Takes the next report off the socket, waiting up to 200 ms. A timeout or an error comes back
  // as a marker text, so a search for an event number fails and the message shows the reason.
  std::string event() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) return "<nothing>";
    char b[4096];
    const ssize_t n = ::recv(fd_, b, sizeof b, 0);
    return n < 0 ? "<error>" : std::string(b, size_t(n));
  }

  kx_test::smtp_recorder relay_;
  kxtest::temp_folder tmp_;
  // Stays -1 until SetUp opens the socket, which tells TearDown whether there is one to close.
  int fd_ = -1;
};

TEST_F(Notices, StartAndStopReachTheirRecipients) {
  // The empty emailto between two filled ones must be passed over without ending the list, so two
  // mails are expected. The upper-case TRUE in the unload part checks that the switch ignores
  // case.
  site("<nv><ui><name>North</name></ui></nv><emailfrom>ops@example.test</emailfrom>"
       "<load><eventlog>true</eventlog><sendmail><emailto>a@example.test</emailto><emailto></emailto>"
       "<emailto>b@example.test</emailto></sendmail></load>"
       "<unload><eventlog>TRUE</eventlog><sendmail><emailto>c@example.test</emailto></sendmail></unload>");
  start_notice();
  // Reading the report also takes it out of the queue, so the next call of event() sees the one
  // made by the stop.
  EXPECT_NE(event().find("event 0x40000006"), std::string::npos);
  // The relay is read without waiting, so the test counts on the mails being delivered by the time
  // start_notice returns.
  auto got = relay_.messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].envelope["to"][0], "a@example.test");
  EXPECT_EQ(got[1].envelope["to"][0], "b@example.test");
  for (auto& m : got) {
    // Compares the whole list, so an added, missing or reordered header fails too.
    EXPECT_EQ(m.names(), (std::vector<std::string>{"To", "From", "Date", "Subject", "Message-ID"}));
    EXPECT_EQ(m.header("Subject"), "The Kestrix instance (North) has just started.");
    EXPECT_EQ(m.body, "The Kestrix instance (North) has just started.\n");
    EXPECT_EQ(m.envelope["from"], "ops@example.test");
  }
  relay_.clear();
  stop_notice();
  EXPECT_NE(event().find("event 0x40000005"), std::string::npos);
  got = relay_.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].envelope["to"][0], "c@example.test");
  EXPECT_EQ(got[0].header("Subject"), "The Kestrix instance (North) halted.");
}

// A notice the relay refuses says to whom and why once, not at every still-active round, and says
// when it goes out again.
TEST_F(Notices, AnUndeliveredNoticeSaysWhyOnceAndItsRecovery) {
  // A second relay is needed because relay_ takes every recipient here and later plays the server
  // on which the mail goes out again.
  kx_test::smtp_recorder_options o;
  o.refuse = {"gone@example.test"};
  kx_test::smtp_recorder refusing;
  ASSERT_TRUE(refusing.start(o)) << refusing.output();
  // Does the work of site() for a relay of choice. The delay of 0.25 hours is 900 s, so each round
  // 900 s after the last one is due.
  auto settings = [&](const kx_test::smtp_recorder& relay) {
    config_ref r(new kx6_sitesettings_obj(1));
    ASSERT_TRUE(r->attach_tree(xml_parse(("<x><nv><ui><name>North</name></ui></nv><load><sendmail><repeat>true"
                                          "</repeat><delay>0.25</delay><emailto>gone@example.test</emailto>"
                                          "</sendmail></load><mail><smtp><addr>127.0.0.1</addr><port>" +
                                          std::to_string(relay.port()) + "</port></smtp></mail></x>")
                                             .c_str()),
                                  true));
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, r.get());
  };
  settings(refusing);
  kx_test::log_tap tap(service_logger(), spdlog::level::info);
  const std::string failed = "notice mail \"The Kestrix instance (North) is still active.\" to gone@example.test "
                             "was not sent: the mail server refused the recipient gone@example.test (the server "
                             "answered: 550 5.1.1 no such user)";
  const std::string again = "notice mail \"The Kestrix instance (North) is still active.\" to gone@example.test "
                            "is sent again";
  const uint32_t t0 = 1800000000;
  emailkeepalive_set_last(0);
  // Four rounds, at 0, 900, 1800 and 2700. The first only sets the starting time, so three mails
  // are tried and refused, and still just one line may be logged.
  for (uint32_t at = 0; at <= 2700; at += 900) emailkeepalive_run(t0 + at);
  EXPECT_EQ(tap.count(failed), 1u) << tap.text.str();
  // Counts the shorter text as well, so a repeat with a different reason would not slip past the
  // exact match above.
  EXPECT_EQ(tap.count("was not sent"), 1u) << tap.text.str();
  // The start notice is another mail: its failure is its own.
  start_notice();
  EXPECT_EQ(tap.count("notice mail \"The Kestrix instance (North) has just started.\" to gone@example.test was "
                      "not sent: the mail server refused the recipient gone@example.test"),
            1u)
      << tap.text.str();
  // A relay that takes it: said once, and nothing more while it goes out.
  settings(relay_);
  for (uint32_t at = 3600; at <= 5400; at += 900) emailkeepalive_run(t0 + at);
  // The rounds at 3600, 4500 and 5400 each deliver a mail, while the recovery is logged for the
  // first of them alone.
  EXPECT_EQ(relay_.messages().size(), 3u);
  EXPECT_EQ(tap.count(again), 1u) << tap.text.str();
  // One line is from the still-active mail and one from the start notice; the delivered rounds add
  // none.
  EXPECT_EQ(tap.count("was not sent"), 2u) << tap.text.str();
}

TEST_F(Notices, NoRecipientsNoMailButTheEvent) {
  // No emailto at all: the event-log switch has to work on its own, without depending on a mail
  // being sent.
  site("<load><eventlog>true</eventlog></load><unload><eventlog>false</eventlog></unload>");
  start_notice();
  EXPECT_NE(event().find("event 0x40000006"), std::string::npos);
  stop_notice();
  // Reports reach the socket in the order they are made: the next one is the next start's, so the
  // stop made none.
  start_notice();
  EXPECT_NE(event().find("event 0x40000006"), std::string::npos);
  EXPECT_TRUE(relay_.messages().empty());
}

// The delay 1.1 shows why the interval is rounded down to the task's 900 s step. Unrounded it
// would be 3960 s, and the first mail would wait for the round at 4500; rounded to 3600 it goes at
// 3600 and 7200.
TEST_F(Notices, StillActiveMailsComeOneIntervalApart) {
  const struct {
    const char* delay;
    std::vector<uint32_t> mailed_at;  // offsets from the first run, the task running every 900 s
  } cases[] = {
      {"1", {3600, 7200}},
      {"1.1", {3600, 7200}},
      {"0.1", {900, 1800, 2700, 3600, 4500, 5400, 6300, 7200}},
      {"2", {7200}},
  };
  const uint32_t t0 = 1800000000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    site(std::string("<nv><ui><name>North</name></ui></nv><load><sendmail><repeat>true</repeat><delay>") + c.delay +
         "</delay><emailto>a@example.test</emailto></sendmail></load>");
    // Every case starts as if no round had run yet; otherwise the time left by the previous case
    // would decide when its first mail goes.
    emailkeepalive_set_last(0);
    std::vector<uint32_t> mailed;
    for (uint32_t at = 0; at <= 7200; at += 900) {
      const uint32_t before = emailkeepalive_last();
      emailkeepalive_run(t0 + at);
      // A changed time marks a round that mailed. The very first round also changes it, from 0,
      // but sends nothing, so it is left out. The relay's own count below confirms the reading.
      if (before != 0 && emailkeepalive_last() != before) mailed.push_back(at);
    }
    EXPECT_EQ(mailed, c.mailed_at);
    auto got = relay_.messages();
    relay_.clear();
    ASSERT_EQ(got.size(), c.mailed_at.size());
    EXPECT_EQ(got[0].header("Subject"), "The Kestrix instance (North) is still active.");
  }
  // Repeat off: nothing, whatever the delay.
  site("<load><sendmail><repeat>false</repeat><delay>0.25</delay><emailto>a@example.test</emailto></sendmail></load>");
  emailkeepalive_set_last(0);
  for (uint32_t at = 0; at <= 3600; at += 900) emailkeepalive_run(t0 + at);
  EXPECT_TRUE(relay_.messages().empty());
}

// Recipients come first, and without any the mail goes to the configured sender. The last row has
// neither, so nothing may be sent at all.
TEST_F(Notices, PollingDelayMailGoesToRecipientsElseTheSender) {
  const struct {
    const char* settings;
    std::vector<std::string> to;
  } cases[] = {
      {"<emailfrom>ops@example.test</emailfrom><load><sendmail><emailto>a@example.test</emailto>"
       "<emailto>b@example.test</emailto></sendmail></load>",
       {"a@example.test", "b@example.test"}},
      {"<emailfrom>ops@example.test</emailfrom>", {"ops@example.test"}},
      {"<load><sendmail><emailto></emailto></sendmail></load>", {}},  // the built-in sender gets nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    site(std::string("<nv><ui><name>North</name></ui></nv>") + c.settings);
    // Called directly on the test's own thread, so the mails can be counted as soon as it returns.
    exceeded_mail_thread();
    auto got = relay_.messages();
    relay_.clear();
    ASSERT_EQ(got.size(), c.to.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].envelope["to"][0].get<std::string>(), c.to[i]);
      // The three escaped bytes are the UTF-8 form of an en dash, so this also checks that a
      // subject outside ASCII survives the mail header.
      EXPECT_EQ(got[i].header("Subject"), "Kestrix System \xE2\x80\x93 Performance Issue Detected");
      EXPECT_TRUE(got[i].body.starts_with("The Kestrix system (North) has detected a delay in polling, which may "
                                          "occur in Kestrix systems configured with more than 5000 monitors."))
          << got[i].body;
    }
  }
}

}  // namespace

namespace {

// The whole service: its start brings the start notice, Ctrl-C the stop notice.
TEST(NoticesRun, ServiceMailsItsStartAndItsStop) {
  // The service runs as a process of its own, so it gets its settings from a file and not from the
  // singleton the fixture sets.
  if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
  kx_test::smtp_recorder relay;
  ASSERT_TRUE(relay.start()) << relay.output();
  kxtest::installation inst;
  std::filesystem::create_directories(inst.dir + "/config");
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the service is started.
  std::ofstream(inst.dir + "/config/serversettings.x", std::ios::binary)
      << "<misc><id>5100</id><typeid>3899999</typeid><startwizard>false</startwizard>"
         "<nv><ui><name>Run</name></ui></nv><emailfrom>ops@example.test</emailfrom>"
         "<mail><smtp><addr>127.0.0.1</addr><port>"
      << relay.port()
      << "</port></smtp></mail><load><sendmail><emailto>up@example.test</emailto></sendmail></load>"
         "<unload><sendmail><emailto>down@example.test</emailto></sendmail></unload></misc>";
  const std::string out = inst.tmp.path + "/out.txt";
  const pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  // The start mail is awaited before the signal, since an interrupt during startup could end the
  // process before it had sent anything.
  ASSERT_TRUE(kxtest::wait_for([&] { return relay.messages().size() == 1; }, 30000)) << inst.log();
  ::kill(pid, SIGINT);
  // Waiting for the exit comes before the relay is read again, so the stop mail has had its chance
  // to arrive. The code 0 shows an orderly stop and not death by the signal.
  EXPECT_EQ(kxtest::installation::wait_exit(pid), 0);
  auto got = relay.messages();
  ASSERT_EQ(got.size(), 2u) << inst.log();
  EXPECT_EQ(got[0].header("Subject"), "The Kestrix instance (Run) has just started.");
  EXPECT_EQ(got[0].envelope["to"][0], "up@example.test");
  EXPECT_EQ(got[1].header("Subject"), "The Kestrix instance (Run) halted.");
  EXPECT_EQ(got[1].envelope["to"][0], "down@example.test");
}

}  // namespace
