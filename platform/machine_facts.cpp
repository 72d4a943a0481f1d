#include "platform/machine_facts.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/errors.h"

namespace platform {

namespace {

bool cpuinfo_value(const char* key, std::string& value) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || line.find_first_not_of(" \t", n) != colon) continue;
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    value = start == std::string::npos ? std::string() : line.substr(start);
    return true;
  }
  return false;
}

// Seconds since boot of the clock /proc/<pid>/stat counts in.
bool process_start_seconds_since_boot(double& seconds) {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return false;
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  // Field 22 (starttime); the text after ")" begins with field 3.
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return false;
  const long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return false;
  seconds = std::strtod(field.c_str(), nullptr) / static_cast<double>(ticks);
  return true;
}

}  // namespace

bool cpu_model_name(std::string& name) { return cpuinfo_value("model name", name) && !name.empty(); }

bool cpu_mhz(uint32_t& mhz) {
  std::string v;
  if (!cpuinfo_value("cpu MHz", v) || v.empty()) return false;
  mhz = static_cast<uint32_t>(std::strtod(v.c_str(), nullptr));
  return true;
}

uint32_t cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<uint32_t>(CPU_COUNT(&set));
}

namespace {

std::mutex& meminfo_lock() {
  static std::mutex m;
  return m;
}
std::string& meminfo_file() {
  static std::string path;
  return path;
}

}  // namespace

void set_memory_facts_file(std::string path) {
  std::lock_guard<std::mutex> g(meminfo_lock());
  meminfo_file() = std::move(path);
}

bool read_memory_facts(memory_facts& facts) {
  std::string path;
  {
    std::lock_guard<std::mutex> g(meminfo_lock());
    path = meminfo_file().empty() ? "/proc/meminfo" : meminfo_file();
  }
  errno = 0;
  std::ifstream in(path);
  if (!in) {
    set_last_error(errno ? win32_from_errno(errno) : uint32_t(ERROR_FILE_NOT_FOUND));
    return false;
  }
  std::string key;
  uint64_t kb = 0;
  std::string unit;
  int found = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    if (!(s >> key >> kb)) continue;
    uint64_t* slot = key == "MemTotal:" ? &facts.physical
                     : key == "MemAvailable:" ? &facts.physical_available
                     : key == "SwapTotal:" ? &facts.swap
                     : key == "SwapFree:" ? &facts.swap_available
                                          : nullptr;
    if (!slot) continue;
    *slot = kb * 1024;
    ++found;
  }
  if (found != 4) set_last_error(ERROR_INVALID_DATA);
  return found == 4;
}

bool free_disk_bytes(const char* path, uint64_t& bytes) {
  struct statvfs st;
  if (!path || statvfs(path, &st) != 0) return false;
  bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

bool process_run_seconds(int64_t& seconds) {
  double start = 0;
  struct timespec now;
  if (!process_start_seconds_since_boot(start) || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return false;
  seconds = static_cast<int64_t>(static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - start);
  return true;
}

bool process_cpu_milliseconds(int64_t& ms) {
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) return false;
  ms = (static_cast<int64_t>(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1000 +
       (static_cast<int64_t>(ru.ru_utime.tv_usec) + ru.ru_stime.tv_usec) / 1000;
  return true;
}

bool kernel_version(uint32_t& major, uint32_t& minor, uint32_t& patch) {
  struct utsname u;
  if (uname(&u) != 0) return false;
  unsigned a = 0, b = 0, c = 0;
  if (std::sscanf(u.release, "%u.%u.%u", &a, &b, &c) < 2) return false;
  major = a;
  minor = b;
  patch = c;
  return true;
}

}  // namespace platform
