// The processor load of this computer, measured from /proc/stat over a window (5000 ms).
//
// cpu_load_pdh blocks its caller for the window. The CPU monitor's window is process-wide so that
// tests can shorten it; it is read atomically. Thread-safe otherwise (no shared state).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct cpu_load_result {
  double load = 0;         // percent
  bool valid = false;
  int32_t result = 0;      // monitor result code
  uint32_t error = 0;      // Windows error of a failed read
  bool error_is_pdh = false;  // never set here: there is no counter library
};

// One reading of /proc/stat: the idle ticks (idle + iowait) of the whole system and of each processor.
struct cpu_idle_sample {
  uint64_t total_idle = 0;
  std::vector<uint64_t> cpu_idle;  // by processor number
};
// Parses the text of /proc/stat; false when the "cpu" line is missing.
bool parse_proc_stat(std::string_view text, cpu_idle_sample& out);

// load = 100 - |di| / |dt| * 100 / processors, at least 0; false when dt is 0.
bool cpu_load_formula(uint64_t idle1, uint64_t idle2, uint64_t t1, uint64_t t2, uint32_t processors, double& load);

// The CPU monitor's sampling window in milliseconds (5000 until set, or the whole seconds of
// KX_CPU_SAMPLE_SECONDS from 1 to 5 a test gives, read once and logged); 0 restores the default.
uint32_t cpu_sample_window_ms();
void cpu_set_sample_window_ms(uint32_t ms);

// The processors /proc/stat lists ("cpuN" lines); 0 when it cannot be read.
uint32_t cpu_processor_count();

// `instance`: "_Total" (any case) or a processor number in decimal.
bool cpu_load_pdh(const std::string& instance, cpu_load_result& out, uint32_t window_ms = 5000);
