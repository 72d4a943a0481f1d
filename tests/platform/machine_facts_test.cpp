// Facts of this machine against the system's own tools.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/machine_facts.h"

namespace {

std::string command_output(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char b[512];
  for (size_t n; (n = std::fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
  pclose(p);
  return out;
}

TEST(MachineFacts, MemoryProcessorsAndDiskAgreeWithTheTools) {
  platform::memory_facts m;
  ASSERT_TRUE(platform::read_memory_facts(m));
  const std::string total = command_output(R"(awk '/^MemTotal:/ {printf "%.0f\n", $2 * 1024}' /proc/meminfo)");
  const std::string swap = command_output(R"(awk '/^SwapTotal:/ {printf "%.0f\n", $2 * 1024}' /proc/meminfo)");
  EXPECT_EQ(std::to_string(m.physical) + "\n", total);
  EXPECT_EQ(std::to_string(m.swap) + "\n", swap);
  EXPECT_LE(m.physical_available, m.physical);
  EXPECT_LE(m.swap_available, m.swap);

  EXPECT_EQ(std::to_string(platform::cpu_count()) + "\n", command_output("nproc"));

  uint64_t free_bytes = 0;
  ASSERT_TRUE(platform::free_disk_bytes(".", free_bytes));
  const uint64_t df = std::stoull(command_output("df -B1 --output=avail . | tail -1"));
  const uint64_t diff = free_bytes > df ? free_bytes - df : df - free_bytes;
  EXPECT_LT(diff, 64ull << 20) << free_bytes << " vs " << df;  // other writers meanwhile
  EXPECT_FALSE(platform::free_disk_bytes("/no/such/folder", free_bytes));
}

TEST(MachineFacts, ProcessTimesAndKernel) {
  int64_t run = -1, cpu0 = -1, cpu1 = -1;
  ASSERT_TRUE(platform::process_run_seconds(run));
  const std::string etimes = command_output("ps -o etimes= -p " + std::to_string(getpid()));
  if (!etimes.empty()) {
    EXPECT_LE(std::abs(run - std::stoll(etimes)), 1) << etimes;
  }
  ASSERT_TRUE(platform::process_cpu_milliseconds(cpu0));
  // Spin for 150 ms of this process's own CPU time: on a busy machine wall time says little.
  auto cpu_ms = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  };
  const int64_t until = cpu_ms() + 150;
  volatile uint64_t spin = 0;
  while (cpu_ms() < until) spin = spin + 1;
  ASSERT_TRUE(platform::process_cpu_milliseconds(cpu1));
  EXPECT_GE(cpu1 - cpu0, 100);

  uint32_t major = 0, minor = 0, patch = 0;
  ASSERT_TRUE(platform::kernel_version(major, minor, patch));
  const std::string release = command_output("uname -r");
  EXPECT_EQ(release.rfind(std::to_string(major) + "." + std::to_string(minor) + ".", 0), 0u) << release;
  EXPECT_GE(major, 3u);
}

}  // namespace
