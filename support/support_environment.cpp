// The Environment section from this machine's own facts: the zone, the program folder, the
// monitoring service's program, the processor (/proc/cpuinfo), memory and swap (/proc/meminfo), the installation's file system (statvfs), the kernel release and the
// distribution's name.
#include "support/support_file.h"

#include "base/memq.h"
#include "platform/services.h"

#include <sched.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace support {

namespace {

// Strips blanks and tabs only; a text made of nothing else becomes empty.
std::string trim(std::string s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// The "key : value" lines of /proc/cpuinfo's first processor.
std::map<std::string, std::string> first_cpu() {
  std::map<std::string, std::string> out;
  std::ifstream f("/proc/cpuinfo");
  std::string line;
  while (std::getline(f, line)) {
    // A blank line ends the block of one processor, so reading stops before the second.
    if (line.empty()) break;
    // Splits at the first colon, so a value may hold colons itself. The key is padded with tabs
    // before the colon, which trim removes so that find("model name") matches.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    out.emplace(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return out;
}

// /proc/meminfo in bytes.
std::map<std::string, long long> meminfo() {
  std::map<std::string, long long> out;
  std::ifstream f("/proc/meminfo");
  std::string key;
  long long value;
  std::string unit;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    if (!(s >> key >> value)) continue;
    if (!key.empty() && key.back() == ':') key.pop_back();
    s >> unit;
    // "MemTotal: 16315412 kB" is stored under "MemTotal" as 16315412 * 1024 = 16706981888.
    out[key] = unit == "kB" ? value * 1024 : value;
  }
  return out;
}

std::string os_pretty_name() {
  std::ifstream f("/etc/os-release");
  std::string line;
  while (std::getline(f, line)) {
    // Matches only at the start of the line; the 12 below is the length of this prefix.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string v = line.substr(12);
    // Quotes are removed only as a matching pair, and the size check keeps a lone quote from
    // counting as both ends.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

// The zone's name (TZ, else the zone file /etc/localtime links to, else /etc/timezone) and its
// abbreviations, e.g. "Europe/Berlin (CET/CEST)".
std::string zone_text() {
  std::string name;
  // A leading colon is allowed in TZ and is no part of the name. If nothing is left, the search
  // goes on with the link.
  if (const char* tz = std::getenv("TZ"); tz && *tz) name = *tz == ':' ? tz + 1 : tz;
  if (name.empty()) {
    // With an error code, read_symlink does not throw when /etc/localtime is missing or is a plain
    // file; the next source is tried instead.
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink("/etc/localtime", ec).string();
    // Keeps what follows "zoneinfo/", which is 9 characters long:
    // /usr/share/zoneinfo/Europe/Berlin gives "Europe/Berlin".
    if (const size_t at = target.find("zoneinfo/"); !ec && at != std::string::npos) name = target.substr(at + 9);
  }
  if (name.empty()) {
    std::ifstream f("/etc/timezone");
    std::getline(f, name);
    name = trim(name);
  }
  // The abbreviations of the rules in force now: tzset alone leaves those of the zone file's
  // whole history (a summer time Kolkata kept in the 1940s).
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&now, &parts);
  // tzname is read only after localtime_r, which has set it for the present moment.
  std::string abbreviations = ::tzname[0] && *::tzname[0] ? ::tzname[0] : "";
  if (::daylight && ::tzname[1] && *::tzname[1]) abbreviations += std::string("/") + ::tzname[1];
  if (name.empty()) return abbreviations.empty() ? "UTC" : abbreviations;
  // The abbreviation is left out when it only repeats the name, so a zone "UTC" is not written as
  // "UTC (UTC)".
  return abbreviations.empty() || abbreviations == name ? name : name + " (" + abbreviations + ")";
}

// One entry, as in "// OSMajor[6]"; the value goes in unescaped.
void line(MemQ& q, const std::string& key, const std::string& value) { q.append("// " + key + "[" + value + "]\r\n"); }

}  // namespace

// Appends the section in a fixed order. A fact that cannot be had still gets its line, with "n/a",
// an empty value or 0, so one failed query does not stop the rest. manager may be null, which
// leaves ImagePath empty.
void collect_environment(MemQ& q, platform::service_manager* manager) {
  q.append("// Environment:\r\n");
  ::tzset();
  if (const std::string t = time_line(std::time(nullptr)); !t.empty()) q.append(t + "\r\n");
  line(q, "Timezone", zone_text());
  char cwd[1024];
  line(q, "CurrentDir", ::getcwd(cwd, sizeof cwd) ? cwd : "");
  platform::service_config cfg;
  line(q, "ImagePath",
       manager && manager->query_config("KestrixSrv", cfg) == 0 && !cfg.argv.empty() ? cfg.argv.front() : "");
  const auto cpu = first_cpu();
  const auto name = cpu.find("model name");
  line(q, "ProcessorName", name != cpu.end() && !name->second.empty() ? name->second : "n/a");
  const auto mhz = cpu.find("cpu MHz");
  // atol stops at the decimal point, so "2893.202" is written as 2893.
  line(q, "ProcessorSpeed", mhz != cpu.end() ? std::to_string(std::atol(mhz->second.c_str())) : "n/a");
  cpu_set_t set;
  CPU_ZERO(&set);
  int active = 0;
  // Counts the processors this process may run on among numbers 0 to 31; a failed query leaves 0.
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    for (int i = 0; i < 32; ++i) active += CPU_ISSET(i, &set) ? 1 : 0;
  line(q, "ProcessorsActive", std::to_string(active));
  // Zeroed and passed one byte short, so the name is terminated even if it fills the space.
  char host[512] = {};
  line(q, "MachineName", ::gethostname(host, sizeof host - 1) == 0 ? host : "");
  const auto mem = meminfo();
  auto mem_value = [&](const char* key) -> std::string {
    const auto it = mem.find(key);
    return it == mem.end() ? "n/a" : std::to_string(it->second);
  };
  line(q, "MemTotalPhys", mem_value("MemTotal"));
  line(q, "MemAvailPhys", mem_value("MemAvailable"));
  line(q, "SwapTotal", mem_value("SwapTotal"));
  line(q, "SwapFree", mem_value("SwapFree"));
  struct statvfs vfs{};
  // Asks about the current directory, so the figures describe the installation only because main
  // has changed to the program's folder first.
  const bool fs = ::statvfs(".", &vfs) == 0;
  // The block counts are in units of f_frsize: 1000 free blocks of 4096 bytes give 4096000.
  // f_bavail is what unprivileged users may still fill.
  line(q, "InstDriveAvail", fs ? std::to_string(static_cast<long long>(vfs.f_bavail) * vfs.f_frsize) : "n/a");
  line(q, "InstDriveTotal", fs ? std::to_string(static_cast<long long>(vfs.f_blocks) * vfs.f_frsize) : "n/a");
  struct utsname u{};
  unsigned major = 0, minor = 0, build = 0;
  // Two numbers are enough: "5.15.0-91-generic" gives 5, 15 and 0, while "6.1-rc3" gives 6 and 1
  // and leaves build at 0.
  const bool os = ::uname(&u) == 0 && std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build) >= 2;
  line(q, "OSMajor", os ? std::to_string(major) : "n/a");
  line(q, "OSMinor", os ? std::to_string(minor) : "n/a");
  line(q, "OSBuild", os ? std::to_string(build) : "n/a");
  const std::string pretty = os_pretty_name();
  line(q, "OSSP", pretty.empty() ? "n/a" : pretty);
}

}  // namespace support
