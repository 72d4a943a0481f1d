#include "base/log_line.h"

#include "base/logger.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace {

// Routes the service logger (spdlog's default before set-up) into a string for one test.
class CapturedLog : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = spdlog::default_logger();
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_pattern("%l %v");
    spdlog::set_default_logger(logger);
    ASSERT_EQ(service_logger().get(), logger.get()) << "a service logger is set up in this process";
  }
  void TearDown() override { spdlog::set_default_logger(previous_); }
  std::string lines() const { return out_.str(); }

  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace

TEST_F(CapturedLog, LinesReadTitleBarAndFields) {
  { log_line title_only("monitor state change"); }
  {
    log_line line("title");
    line.add_field("a", "1");
    line.add_field("skipped", nullptr);
    line.add_field(nullptr, "x");
    line.add_field("b", std::string("2"));
    EXPECT_EQ(line.field_count(), 2);
  }
  {
    log_line line("first null");
    line.add_field("n", nullptr);  // does not count as the first field
    line.add_field("v", "ok");
  }
  EXPECT_EQ(lines(), "info monitor state change\ninfo title | a(1) b(2)\ninfo first null | v(ok)\n");
}

TEST_F(CapturedLog, AnEmittedLineIsNotWrittenAgainAndInactiveLinesTakeNoFields) {
  log_line line;
  line.add_field("a", "1");  // not active yet
  line.emit();
  EXPECT_EQ(lines(), "");
  line.begin("once");
  line.add_field("k", "v");
  log_line_emit(line);
  line.add_field("late", "x");
  line.emit();
  EXPECT_EQ(lines(), "info once | k(v)\n");
}

TEST_F(CapturedLog, ControlBytesInFieldsCannotForgeLines) {
  {
    log_line line("monitor state change");
    line.add_field("name", "web\r\n2024-01-01 admin login | user(root)");
    line.add_field("path", ".\\logs\\x\t(1)\x01\x7f");
  }
  EXPECT_EQ(lines(),
            "info monitor state change | name(web\\r\\n2024-01-01 admin login | user(root)) "
            "path(.\\logs\\x\\t(1)\\x01\\x7f)\n");
}

// Text outside ASCII stays as it is where it is well-formed UTF-8 of a printable code point; the C1
// controls (which terminals may take as escape sequences) and bytes of no well-formed sequence are
// written as \xHH.
TEST(LogLineEscape, KeepsUtf8TextAndEscapesC1ControlsAndMalformedBytes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"M\xc3\xbcller \xe2\x9c\x93 \xf0\x9d\x84\x9e \xc2\xa0", "M\xc3\xbcller \xe2\x9c\x93 \xf0\x9d\x84\x9e \xc2\xa0"},
      {"a\xc2\x9b" "31mb", "a\\xc2\\x9b31mb"},        // U+009B, the C1 control sequence introducer
      {"a\xc2\x85z", "a\\xc2\\x85z"},               // U+0085, next line
      {"a\x9b" "31m", "a\\x9b31m"},                   // a lone C1 byte, as an 8-bit terminal reads it
      {"\xc0\xaf", "\\xc0\\xaf"},                   // overlong "/"
      {"\xe2\x82", "\\xe2\\x82"},                   // cut short
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xe2\x9c\x93\r\n", "\xe2\x9c\x93\\r\\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_line_escape(c.in), c.out) << c.in;
}
