// A shell command's standard output, for tests that run programs and read what they print.
#pragma once

#include <cstdio>
#include <string>

namespace kx_test {

// Runs `command` with /bin/sh and answers its standard output (standard error is left alone).
inline std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace kx_test
