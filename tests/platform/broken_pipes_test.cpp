// A write to a pipe nobody reads fails with EPIPE once the process has called ignore_broken_pipes,
// and the programs it starts have SIGPIPE at its default (`yes | head` in a script ends as usual).
#include "platform/broken_pipes.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Whether SIGPIPE is in the named mask ("SigIgn", "SigCgt") of a /proc/<pid>/status text.
bool pipe_in(const std::string& status, const std::string& mask) {
  const size_t at = status.find(mask + ":");
  if (at == std::string::npos) return false;
  return (std::strtoull(status.c_str() + at + mask.size() + 1, nullptr, 16) >> (SIGPIPE - 1)) & 1;
}

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t r;
  while ((r = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(r));
  ::close(fd);
  return out;
}

}  // namespace

TEST(BrokenPipes, AWriteWithoutReaderFailsAndChildrenHaveTheDefault) {
  platform::ignore_broken_pipes();
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ::close(p[0]);
  errno = 0;
  EXPECT_EQ(::write(p[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(p[1]);

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  platform::spawn_request req;
  req.command_line = "/bin/cat /proc/self/status";
  req.stdout_fd = out[1];
  platform::child_process child;
  ASSERT_EQ(platform::spawn_process(req, child), 0u);
  ::close(out[1]);
  const std::string status = drain(out[0]);
  EXPECT_EQ(child.wait(), 0u);
  ASSERT_NE(status.find("SigIgn:"), std::string::npos) << status;
  EXPECT_FALSE(pipe_in(status, "SigIgn"));
  EXPECT_FALSE(pipe_in(status, "SigCgt"));
}
