/*
 * Checks how a service program reads its command words, writes system errors as text, takes its
 * port from the configuration and removes its service. The word tests go from a single argument to
 * a whole argument list, with a flag that shuts out the class registration words. The removal test
 * runs service_remove against a scripted manager and compares the return value, the deletion, the
 * standard output and the log. The identity has to be set before that, since the messages carry
 * its names.
 */
#include "base/error_text.h"
#include "base/logger.h"
#include "base/service_shell.h"
#include "harness/log_tap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The marks that may be dropped are "-", "/", "+" and the backslash, and only one of them:
// "--install" still starts with a mark after that and matches nothing. Blanks are not trimmed, and
// the rest must be the whole word, so "instal" and "installx" both fail.
TEST(CommandWords, OneLeadingMarkIsDroppedAndCaseIgnored) {
  struct row {
    const char* arg;
    command_word want;
  } rows[] = {
      {"install", command_word::install},       {"INSTALL", command_word::install},
      {"/install", command_word::install},      {"-Install", command_word::install},
      {"+install", command_word::install},      {"\\install", command_word::install},
      {"remove", command_word::remove},         {"Uninstall", command_word::remove},
      {"register", command_word::com_register}, {"/UNREGISTER", command_word::com_unregister},
      {"+DEBUG", command_word::console},        {"desktop", command_word::console},
      {"--install", command_word::none},        {"//debug", command_word::none},
      {"installx", command_word::none},         {"instal", command_word::none},
      {"", command_word::none},                 {"-", command_word::none},
      {"*debug", command_word::none},           {" debug", command_word::none},
  };
  for (const row& r : rows) EXPECT_EQ(match_command_word(r.arg), r.want) << '"' << r.arg << '"';
  // A program without class entries has no "register" words: they are skipped like any other.
  EXPECT_EQ(match_command_word("register", false), command_word::none);
  EXPECT_EQ(match_command_word("-unregister", false), command_word::none);
  // The flag shuts out the class words alone; the other words work as before.
  EXPECT_EQ(match_command_word("debug", false), command_word::console);
}

TEST(CommandWords, FirstMatchWinsAndUnknownWordsAreSkipped) {
  auto first = [](std::vector<std::string> args, bool com_words = true) {
    // The pointers lead into args, the lambda's own copy of the list, so they are good only until
    // it returns.
    std::vector<char*> v;
    for (auto& a : args) v.push_back(a.data());
    return find_command_word(static_cast<int>(v.size()), v.data(), com_words);
  };
  // The first entry stands for the program's path, as main gets it. "nonsense" is passed over, and
  // "install" wins because it comes before "remove".
  EXPECT_EQ(first({"/opt/kx/kxservice", "nonsense", "install", "remove"}), command_word::install);
  EXPECT_EQ(first({"/opt/kx/kxservice", "-remove", "/debug"}), command_word::remove);
  EXPECT_EQ(first({"/opt/kx/kxservice"}), command_word::none);
  EXPECT_EQ(first({"/opt/kx/kxrptsrv", "extra", "debug"}, false), command_word::console);
  // The order of the arguments decides, not a rank among the words; the case with "-remove" before
  // "/debug" shows the same.
  EXPECT_EQ(first({"/opt/kx/kxrptsrv", "debug", "install"}, false), command_word::console);
  // Nothing is left to match: "register" is shut out by the flag and "--install" has one mark too
  // many.
  EXPECT_EQ(first({"/opt/kx/kxrptsrv", "register", "--install"}, false), command_word::none);
}

TEST(ErrorText, MessageWithHexCodeOrEmpty) {
  EXPECT_EQ(win32_error_text(5), "Access is denied. (0x5)");
  // Only the end is compared, as the wording before it may differ; 1060 is 0x424 and 1073 is
  // 0x431.
  EXPECT_TRUE(win32_error_text(1060).ends_with(". (0x424)")) << win32_error_text(1060);
  EXPECT_TRUE(win32_error_text(1073).ends_with(" (0x431)")) << win32_error_text(1073);
  // A code without a message gives an empty text and not a bare number, so callers can test for
  // it.
  EXPECT_EQ(win32_error_text(0xFFFF1234u), "");
}

// A refused value gives the fallback 13789, and the good value 13790 differs from it, so the two
// outcomes can be told apart. The range must be checked before the number is narrowed to 16 bits,
// where 70000 would become 4464 and 65536 would become 0. Leading zeros are taken here.
TEST(ReportPort, OnlyDigitsFromOneTo65535) {
  struct row {
    const char* text;  // null: no "port" value
    uint16_t want;
  } rows[] = {
      {"13790", 13790}, {"0", 13789},      {"70000", 13789}, {"13790x", 13789}, {"", 13789},
      {"-5", 13789},    {"65535", 65535},  {"65536", 13789}, {"1", 1},          {"00013790", 13790},
      {" 13790", 13789}, {"99999999999999999999", 13789},    {nullptr, 13789},
  };
  for (const row& r : rows) {
    xml_ptr root(xml_new());
    xml_obj* link = xml_add_new_child(root.get(), "reportingsrv");
    if (r.text) xml_add_value(link, "port", r.text);
    EXPECT_EQ(report_port_from_config(root.get(), 13789), r.want) << (r.text ? r.text : "(none)");
  }
  // Without a configuration the fallback is the answer, so callers need no check of their own.
  EXPECT_EQ(report_port_from_config(nullptr, 13789), 13789);
  // Only the element of that exact name counts.
  xml_ptr root(xml_new());
  xml_add_value(xml_add_new_child(root.get(), "ReportingSrv"), "port", "13790");
  EXPECT_EQ(report_port_from_config(root.get(), 13789), 13789);
}

namespace {

// A service manager that answers the stop control, the status polls and the deletion as a case
// scripts them.
struct scripted_manager : platform::service_manager {
  uint32_t stop_answer = 0;
  std::vector<uint32_t> states;  // what each query answers; past the end, the query fails
  uint32_t remove_answer = 0;
  size_t polled = 0;
  bool removed = false;
  uint32_t create(const platform::service_config&) override { return 0; }
  uint32_t remove(std::string_view) override {
    // Set only when the deletion is granted, so a refused call does not count as a removal.
    removed = remove_answer == 0;
    return remove_answer;
  }
  uint32_t query_config(std::string_view, platform::service_config& out) override {
    // Answers for whatever name is asked, so the service looks installed in all the cases.
    out.name = "KxShellTest";
    return 0;
  }
  uint32_t query(std::string_view, platform::service_status& out) override {
    if (polled >= states.size()) return platform::ERROR_SERVICE_DOES_NOT_EXIST;
    // Every query uses up one state, so a case must list one for each poll it expects to be
    // answered.
    out.state = states[polled++];
    return 0;
  }
  uint32_t start(std::string_view) override { return 0; }
  uint32_t control(std::string_view, uint32_t, platform::service_status& out) override {
    // A granted stop is only pending, which makes the caller poll for the end; a refused one shows
    // the service still running.
    out.state = stop_answer == 0 ? platform::SERVICE_STOP_PENDING : platform::SERVICE_RUNNING;
    return stop_answer;
  }
  uint32_t store_config(const platform::service_config&) override { return 0; }
};

}  // namespace

// The service is deleted whether or not it stopped; when it did not, the screen and the log say it
// may still run and the command fails.
TEST(ServiceRemove, AStopThatFailedIsSaidAndFailsTheCommand) {
  service_identity id;
  id.name = "KxShellTest";
  id.display_name = "Kx Shell Test";
  service_shell_set_identity(id);
  const struct {
    const char* what;
    uint32_t stop_answer;
    std::vector<uint32_t> states;
    uint32_t remove_answer;
    // The two differ on purpose: removed follows the deletion alone, while done also needs the
    // service to have stopped or not to have been running. A service that still runs after the
    // stop gives removed true and done false.
    bool done, removed;
    std::string screen;  // a line on standard output (the log's errors reach the console by the logger)
    // Parts of log lines: those in the first list must appear, those in the second must not.
    std::vector<std::string> logged, not_logged;
  } cases[] = {
      {"not running", platform::ERROR_SERVICE_NOT_ACTIVE, {}, 0, true, true, "Kx Shell Test (KxShellTest) removed.",
       {"Service Kx Shell Test removed."}, {"Stopping", "failed to stop", "may still run"}},
      {"stopped after a poll", 0, {platform::SERVICE_STOP_PENDING, platform::SERVICE_STOPPED}, 0, true, true,
       "Kx Shell Test (KxShellTest) removed.",
       {"Stopping Kx Shell Test", "Kx Shell Test stopped.", "Service Kx Shell Test removed."},
       {"failed to stop", "may still run"}},
      {"still running after the stop", 0, {platform::SERVICE_RUNNING}, 0, false, true,
       "Kx Shell Test (KxShellTest) removed, but it did not stop: it may still run.",
       {"[error] Kx Shell Test failed to stop", "Service Kx Shell Test removed.",
        "[error] Kx Shell Test was removed although it did not stop: it may still run"},
       {"Kx Shell Test stopped."}},
      {"no status after the stop", 0, {}, 0, false, true,
       "Kx Shell Test (KxShellTest) removed, but it did not stop: it may still run.",
       {"[error] Kx Shell Test failed to stop", "may still run"}, {"Kx Shell Test stopped."}},
      {"stop refused while starting", platform::ERROR_SERVICE_CANNOT_ACCEPT_CTRL, {platform::SERVICE_START_PENDING}, 0,
       false, true, "Kx Shell Test (KxShellTest) removed, but it did not stop: it may still run.",
       {"[error] Kx Shell Test failed to stop - ", "Service Kx Shell Test removed.", "may still run"}, {"Stopping"}},
      {"stop refused, stopped meanwhile", platform::ERROR_SERVICE_CANNOT_ACCEPT_CTRL, {platform::SERVICE_STOPPED}, 0,
       true, true, "Kx Shell Test (KxShellTest) removed.", {"Service Kx Shell Test removed."},
       {"failed to stop", "may still run"}},
      {"deletion refused", 0, {platform::SERVICE_STOPPED}, platform::ERROR_ACCESS_DENIED, false, false, "",
       {"Kx Shell Test stopped.", "DeleteService failed - Access is denied."}, {"removed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new manager for each case, because it remembers how many polls were answered and whether
    // the deletion happened.
    scripted_manager mgr;
    mgr.stop_answer = c.stop_answer;
    mgr.states = c.states;
    mgr.remove_answer = c.remove_answer;
    // Made before the call and dropped at the end of the round, so each case is judged by its own
    // log lines.
    kx_test::log_tap tap(service_logger());
    // Only one capture of standard output can be open at a time, so it is ended right after the
    // call and before any check.
    testing::internal::CaptureStdout();
    const bool done = service_remove(&mgr, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(mgr.removed, c.removed);
    EXPECT_NE(out.find(c.screen), std::string::npos) << out;
    // The full stop right after "removed" is what tells the two messages apart: "removed, but it
    // did not stop" does not contain it. The plain sentence may appear only when the command
    // succeeded.
    EXPECT_EQ(out.find("(KxShellTest) removed.") != std::string::npos, c.done) << out;
    // On a mismatch the whole captured log is printed along with the missing text.
    for (const std::string& t : c.logged) EXPECT_TRUE(tap.has(t)) << t << "\n" << tap.text.str();
    for (const std::string& t : c.not_logged) EXPECT_FALSE(tap.has(t)) << t << "\n" << tap.text.str();
  }
}
