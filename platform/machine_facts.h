// Facts of this machine and process for the pages that show them, read from /proc, statvfs,
// uname and getrusage. Each answers false when the fact cannot be read.
//
// Any thread; nothing is cached.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// "model name" and "cpu MHz" of the first processor in /proc/cpuinfo.
bool cpu_model_name(std::string& name);
bool cpu_mhz(uint32_t& mhz);
// Processors this process may run on (its affinity mask).
uint32_t cpu_count();

struct memory_facts {
  uint64_t physical = 0, physical_available = 0, swap = 0, swap_available = 0;  // bytes
};
// MemTotal, MemAvailable, SwapTotal and SwapFree of /proc/meminfo. False with the last error set:
// the open's error, or ERROR_INVALID_DATA when one of the four is missing.
bool read_memory_facts(memory_facts& facts);
// The file read_memory_facts reads in place of /proc/meminfo (tests); empty restores it.
void set_memory_facts_file(std::string path);

// Bytes free to unprivileged users on the file system holding `path`.
bool free_disk_bytes(const char* path, uint64_t& bytes);

// Whole seconds since this process started; user plus system CPU time in milliseconds.
bool process_run_seconds(int64_t& seconds);
bool process_cpu_milliseconds(int64_t& ms);

// The kernel release's three leading numbers ("6.1.0-18-amd64" gives 6, 1, 0).
bool kernel_version(uint32_t& major, uint32_t& minor, uint32_t& patch);

}  // namespace platform
