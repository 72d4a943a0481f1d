#include "base/crash_record.h"

#include "platform/paths.h"
#include "harness/bad_write.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cctype>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The fatal log is relative to the current folder: every case runs in a child process that makes
// a temporary installation folder its current folder.
class FatalLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kx_fatal_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    std::filesystem::create_directory(root_ + "/logs");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Runs `body` in a child whose current folder is the root; answers the wait status.
  int run_child(const std::function<void()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(root_.c_str()) != 0) ::_exit(99);
      body();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  std::string log() const {
    std::ifstream in(root_ + "/logs/kxfatal.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The log's lines with their timestamp prefix checked and cut off.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    const std::string text = log();
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      EXPECT_NE(end, std::string::npos) << "line without CR LF";
      if (end == std::string::npos) break;
      std::string line = text.substr(pos, end - pos);
      // "YYYY-MM-DD hh:mm:ss [build110] ": digits where the pattern has 9s.
      const std::string shape = "9999-99-99 99:99:99 [build110] ";
      bool ok = line.size() > shape.size();
      for (size_t i = 0; ok && i < shape.size(); ++i) {
        ok = shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : shape[i] == line[i];
      }
      EXPECT_TRUE(ok) << line;
      if (ok) {
        EXPECT_GE(std::stoi(line.substr(0, 4)), 2024);
        line = line.substr(shape.size());
      }
      out.push_back(line);
      pos = end + 2;
    }
    return out;
  }

  std::string root_;
};

}  // namespace

TEST(FatalLogPath, MapsToTheNativeFormUsedInTheHandler) {
  EXPECT_EQ(platform::native_path(fatal_log_path), "./logs/kxfatal.log");
}

TEST_F(FatalLog, RecordsHaveThePrefixNameAndEscapedFields) {
  const int status = run_child([] {
    {
      fatal_record r;
      r.add_field("early", "x");  // before begin: nothing
      if (!r.begin("cgi")) ::_exit(2);
      r.add_field("uri", "/q?(a)\\b");
      r.add_field("nul", static_cast<const char*>(nullptr));
      r.add_field("login_form", "1");
      r.flush();
      r.add_field("late", "x");  // after flush: nothing
      r.flush();
    }
    {
      fatal_record r;
      r.begin("stype!!");
    }  // the destructor writes the pending line
    {
      fatal_record r;
      r.begin("first");
      r.begin("second");  // writes "first" before it begins
    }
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(records(), (std::vector<std::string>{"cgi | uri(/q?\\(a\\)\\\\b) login_form(1)", "stype!!", "first", "second"}));
}

TEST_F(FatalLog, WithoutTheLogsFolderNothingIsWritten) {
  std::filesystem::remove(root_ + "/logs");
  const int status = run_child([] {
    fatal_record r;
    if (r.begin("probe")) ::_exit(2);
    if (r.begin(nullptr)) ::_exit(3);
    r.add_field("id", "1");
    r.flush();
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(root_ + "/logs"));
}

TEST_F(FatalLog, ACrashUnderAGuardWritesOneRecordAndTheProcessStillDies) {
  const int status = run_child([] {
    fatal_guard guard("probe");
    guard.set_field("id", int64_t{1234});
    guard.set_field("type", "30");
    guard.set_field("type", "31");  // replaces
    guard.set_exception_code_field();
    kxtest::write_through_bad_pointer();
  });
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child survived its crash";
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  }
  EXPECT_EQ(records(), (std::vector<std::string>{"probe | id(1234) type(31) ExCode(c0000005)"}));
}

TEST_F(FatalLog, NestedGuardsWriteInnermostFirstAndEndedGuardsNothing) {
  const int status = run_child([] {
    fatal_guard outer("webthread");
    outer.set_field("ssl", "false");
    { fatal_guard ended("background"); }
    fatal_guard inner("dynamictask");
    inner.set_field("rel", int64_t{-42});
    inner.set_exception_code_field();
    std::abort();
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_EQ(records(), (std::vector<std::string>{"dynamictask | rel(-42) ExCode(40000015)", "webthread | ssl(false)"}));
}
