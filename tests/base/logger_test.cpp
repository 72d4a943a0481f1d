#include "base/logger.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <ctime>

#include "base/timezone.h"
#include "harness/program_installation.h"
#include "harness/quiet_spawn.h"
#include "harness/small_fs.h"

namespace {

class Logger : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kx_logger_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    shutdown_service_logger();  // stops the async worker before the folder goes
    std::filesystem::remove_all(dir);
  }
  static std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string dir;
};

// "[YYYY-MM-DD HH:MM:SS.mmm] [TID n] [level] message": '9' stands for a digit, '+' for digits.
bool line_matches(const std::string& line, const std::string& shape) {
  size_t i = 0, k = 0;
  while (k < shape.size()) {
    if (shape[k] == '+') {
      size_t start = i;
      while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) ++i;
      if (i == start) return false;
    } else if (i >= line.size() || (shape[k] == '9' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[k])) {
      return false;
    } else {
      ++i;
    }
    ++k;
  }
  return i == line.size();
}

}  // namespace

TEST_F(Logger, WritesTheRotatingFileWithItsPattern) {
  testing::internal::CaptureStdout();
  setup_service_logger(dir);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "using [" + dir + "\\KestrixSrv_log.txt] for log file path\nlogfile created\n");
  service_logger()->debug("value {}", 42);
  service_logger()->trace("not written");
  log_debug_arg("arg {}", "x");
  auto logger = service_logger();
  shutdown_service_logger();  // drains the asynchronous queue, the flush included
  std::string text = slurp(dir + "/KestrixSrv_log.txt");
  std::string first = text.substr(0, text.find('\n'));
  EXPECT_TRUE(line_matches(first, "[9999-99-99 99:99:99.999] [TID +] [debug] value 42")) << text;
  EXPECT_NE(text.find("] arg x\n"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  EXPECT_EQ(logger->name(), "KestrixSrv");
  ASSERT_NE(service_logger(), nullptr);
  service_logger()->error("after the shut-down: discarded");
}

TEST_F(Logger, RotatesAt10MiB) {
  testing::internal::CaptureStdout();
  setup_service_logger(dir, "rot");
  testing::internal::GetCapturedStdout();
  std::string filler(1000, 'x');
  for (int i = 0; i < 10700; ++i) service_logger()->info("{}", filler);
  shutdown_service_logger();
  ASSERT_TRUE(std::filesystem::exists(dir + "/rot_log.1.txt"));
  EXPECT_LE(std::filesystem::file_size(dir + "/rot_log.1.txt"), service_log_max_size);
  EXPECT_GT(std::filesystem::file_size(dir + "/rot_log.1.txt"), service_log_max_size - 2000);
  EXPECT_FALSE(std::filesystem::exists(dir + "/rot_log.2.txt"));
}

// A full disk loses the lines it cannot take, never half of one: the file goes on with whole lines
// once space is back, the first of them saying how many were lost, since when and why.
TEST_F(Logger, AFullDiskLeavesWholeLinesAndTheNextLineSaysWhatWasLost) {
  std::string why, handled;
  std::vector<std::string> lines;
  bool text_ok = true;
  const bool entered = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs fs(dir + "/fs", 1 << 20);
    if (!fs.ok()) {
      why = fs.why();
      return;
    }
    const std::string file = fs.path() + "/KestrixSrv_log.txt";
    testing::internal::CaptureStdout();
    setup_service_logger(fs.path());
    testing::internal::GetCapturedStdout();
    std::mutex m;
    std::condition_variable cv;
    service_logger()->set_error_handler([&](const std::string& text) {
      std::lock_guard<std::mutex> held(m);
      handled = text;
      cv.notify_all();
    });
    service_logger()->info("before");
    service_logger()->flush();
    ASSERT_TRUE(kx_test::wait_for([&] { return slurp(file).find("] before\n") != std::string::npos; }));
    ASSERT_TRUE(fs.fill(0));
    // Longer than the page the file ends in: part of it would fit.
    service_logger()->error("lost {}", std::string(6000, 'x'));
    {
      std::unique_lock<std::mutex> held(m);
      ASSERT_TRUE(cv.wait_for(held, std::chrono::seconds(60), [&] { return !handled.empty(); }));
    }
    fs.free_space();
    service_logger()->info("after");
    shutdown_service_logger();
    const std::string text = slurp(file);
    text_ok = !text.empty() && text.back() == '\n';
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_TRUE(text_ok) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
  }, why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  EXPECT_NE(handled.find("There is not enough space on the disk."), std::string::npos) << handled;
  ASSERT_EQ(lines.size(), 3u) << (lines.empty() ? "" : lines.back().substr(0, 300));
  EXPECT_TRUE(line_matches(lines[0], "[9999-99-99 99:99:99.999] [TID +] [info] before")) << lines[0];
  EXPECT_TRUE(line_matches(lines[1], "[9999-99-99 99:99:99.999] [TID +] [warning] 1 line could not be written to this log "
                                     "from 9999-99-99 99:99:99 on - There is not enough space on the disk. (0x70)"))
      << lines[1].substr(0, 300);
  EXPECT_TRUE(line_matches(lines[2], "[9999-99-99 99:99:99.999] [TID +] [info] after")) << lines[2].substr(0, 300);
}

// The installation's folder removed under a running program: its log says once that its lines go
// nowhere from then on, instead of writing on into a file no one can read.
TEST_F(Logger, ALogFileRemovedWithItsFolderIsSaidOnce) {
  const std::string folder = dir + "/inst/logs", file = folder + "/KestrixSrv_log.txt";
  testing::internal::CaptureStdout();
  setup_service_logger(folder);
  testing::internal::GetCapturedStdout();
  std::mutex m;
  std::vector<std::string> handled;
  service_logger()->set_error_handler([&](const std::string& text) {
    std::lock_guard<std::mutex> held(m);
    handled.push_back(text);
  });
  auto said = [&] {
    std::lock_guard<std::mutex> held(m);
    return handled;
  };
  service_logger()->info("before");
  service_logger()->flush();
  ASSERT_TRUE(kx_test::wait_for([&] { return slurp(file).find("] before\n") != std::string::npos; }));
  EXPECT_TRUE(said().empty());
  std::filesystem::remove_all(dir + "/inst");
  service_logger()->info("after");
  service_logger()->flush();
  ASSERT_TRUE(kx_test::wait_for([&] { return !said().empty(); })) << "the removal went unsaid";
  // The flush queued after the first is done once this line is in: nothing more was said.
  service_logger()->flush();
  service_logger()->info("later");
  shutdown_service_logger();
  ASSERT_EQ(said().size(), 1u);
  EXPECT_NE(said()[0].find("the log file " + file + " was removed"), std::string::npos) << said()[0];
  EXPECT_NE(said()[0].find("the lines logged since then reach no file"), std::string::npos) << said()[0];
}

TEST_F(Logger, FallsBackToTheConsoleWhenTheFolderCannotBeWritten) {
  std::ofstream(dir + "/file") << "x";
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  setup_service_logger(dir + "/file/logs");  // below a plain file: no folder can be made
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("\n\nError initializing file logger: the log folder " + dir + "/file/logs cannot be made: ", 0), 0u)
      << err;
  EXPECT_NE(err.find("\nUsing console logger.\n"), std::string::npos) << err;
  EXPECT_EQ(service_logger()->name(), "console");
  EXPECT_EQ(service_logger()->level(), spdlog::level::debug);
  testing::internal::CaptureStdout();
  service_logger()->info("to the console");
  service_logger()->flush();
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("info"), std::string::npos) << out;
  EXPECT_NE(out.find("] to the console"), std::string::npos) << out;
}

// The child of StampsEachLineInTheZoneThePagesWriteTheirTimesIn: a log in $KX_LOG_ZONE_DIR with one line.
TEST(LoggerChild, DISABLED_WritesOneLine) {
  const char* dir = std::getenv("KX_LOG_ZONE_DIR");
  ASSERT_NE(dir, nullptr);
  setup_service_logger(dir, "zone");
  service_logger()->info("zone marker");
  shutdown_service_logger();
}

// The zone of a process is detected once, so each zone gets a process of its own: this binary's
// child test with TZ set. Chatham's 12:45 from UTC has no row in the zone table, whose nearest row
// every page, mail and report then writes its times in; the log must say the same time of day for
// the same instant (not the operating system's own), and in a zone that has a row, that zone's.
TEST_F(Logger, StampsEachLineInTheZoneThePagesWriteTheirTimesIn) {
  const std::string self = kx_test::own_program();
  ASSERT_FALSE(self.empty());
  for (const char* zone : {"Pacific/Chatham", "Asia/Kathmandu"}) {
    SCOPED_TRACE(zone);
    const std::string folder = dir + "/" + zone;
    std::filesystem::create_directories(folder);
    std::vector<std::string> env{std::string("TZ=") + zone, "KX_LOG_ZONE_DIR=" + folder};
    for (std::string& e : kx_test::environment_without({"TZ", "KX_LOG_ZONE_DIR"})) env.push_back(std::move(e));
    const uint32_t before = uint32_t(std::time(nullptr));
    const int status = kx_test::spawn_quietly(
        self, {self, "--gtest_filter=LoggerChild.DISABLED_WritesOneLine", "--gtest_also_run_disabled_tests"},
        std::move(env));
    const uint32_t after = uint32_t(std::time(nullptr));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string text = slurp(folder + "/zone_log.txt");
    const size_t at = text.find("] [info] zone marker");
    ASSERT_NE(at, std::string::npos) << text;
    const size_t start = text.rfind('[', text.rfind("] [TID", at));
    ASSERT_NE(start, std::string::npos) << text;
    const std::string stamp = text.substr(start + 1, 19);
    // What the pages write for the instants the line may have been written at.
    tz_calendar cal;
    ASSERT_TRUE(tz_select(cal, tz_detect_zone(zone, nullptr, "/usr/share/zoneinfo", before)));
    std::vector<std::string> told;
    for (uint32_t t = before; t <= after; ++t) told.push_back(tz_format_string(cal, t, "yyyy-MM-dd HH:mm:ss"));
    EXPECT_NE(std::find(told.begin(), told.end(), stamp), told.end()) << stamp << " is none of " << told.front()
                                                                      << " to " << told.back();
  }
}

TEST(LoggerBeforeSetUp, IsNeverNull) {
  ASSERT_NE(service_logger(), nullptr);
  service_logger()->debug("before set-up");
}
