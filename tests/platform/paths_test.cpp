/*
 * Pins down two ways of turning Windows-style paths into local ones, and the mapping from errno to
 * Windows error codes with their messages. native_path converts a path as given and refuses only
 * drive and UNC forms; contained_path joins an outside path to a base and also refuses whatever
 * would not land below it. Both report a Windows error code, 0 for success.
 */
#include "platform/errors.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace platform;

TEST(NativePath, MapsSeparatorsAndRefusesDriveAndUncForms) {
  struct Case { const char* in; uint32_t err; const char* out; };
  const Case cases[] = {
      {".\\logs\\kxfatal.log", 0, "./logs/kxfatal.log"},
      {"config/cred/credentials.db", 0, "config/cred/credentials.db"},
      {"/tmp/x", 0, "/tmp/x"},
      {"", 0, ""},
      {"C:\\Windows", ERROR_PATH_NOT_FOUND, ""},
      {"c:relative", ERROR_PATH_NOT_FOUND, ""},
      {"\\\\server\\share\\f", ERROR_PATH_NOT_FOUND, ""},
      {"//server/share", ERROR_PATH_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(native_path(c.in, out), c.err) << c.in;
    if (c.err == 0) {
      EXPECT_EQ(out, c.out) << c.in;
    }
    // This form returns no error code, so a refused path and an empty input both come back as an
    // empty string.
    EXPECT_EQ(native_path(std::string_view(c.in)), c.err == 0 ? c.out : "") << c.in;
  }
}

TEST(ContainedPath, KeepsOutsidePathsBelowTheBase) {
  struct Case { const char* in; bool ok; const char* out; };
  // Absolute paths are refused rather than re-rooted. "." and "" are refused too, since they name
  // the base itself and nothing below it.
  const Case cases[] = {
      {"a\\b.txt", true, "root/a/b.txt"},
      {"./a//b", true, "root/a/b"},
      {"..\\secret", false, ""},
      {"a/../../x", false, ""},
      {"/etc/passwd", false, ""},
      {"\\x", false, ""},
      {"C:\\x", false, ""},
      {"\\\\srv\\s", false, ""},
      {"a:b", false, ""},
      {"", false, ""},
      {".", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    // The base ends in a backslash, yet the result has a single slash after it: "a\b.txt" gives
    // "root/a/b.txt".
    uint32_t e = contained_path("root\\", c.in, out);
    EXPECT_EQ(e == 0, c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    } else {
      EXPECT_EQ(e, ERROR_INVALID_NAME) << c.in;
    }
  }
}

TEST(Errors, ErrnoTableAndMessages) {
  EXPECT_EQ(win32_from_errno(ENOENT), 2u);
  EXPECT_EQ(win32_from_errno(EACCES), 5u);
  EXPECT_EQ(win32_from_errno(ETIMEDOUT), 10060u);
  EXPECT_EQ(win32_from_errno(ECONNREFUSED), 10061u);
  EXPECT_EQ(win32_error_message(5), "Access is denied.");
  EXPECT_EQ(win32_error_message(1326), "The user name or password is incorrect.");
  EXPECT_EQ(win32_error_message(0xDEADBEEF), "");
  errno = ENOSPC;
  // The call reads the errno set just above, returns the mapped code and also stores it for
  // last_error().
  EXPECT_EQ(set_last_error_from_errno(), ERROR_DISK_FULL);
  EXPECT_EQ(last_error(), ERROR_DISK_FULL);
}
