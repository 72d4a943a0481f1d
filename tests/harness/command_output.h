// A shell command's standard output, for tests that run programs and read what they print.
#pragma once

#include <cstdio>
#include <string>

namespace kx_test {

// Runs `command` with /bin/sh and answers its standard output (standard error is left alone).
std::string run_command(const std::string& command);

}  // namespace kx_test
