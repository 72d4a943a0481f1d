// A shell command's standard output, for tests that run programs and read what they print, and
// runs whose standard output cannot be written.
#pragma once

#include <cstdio>
#include <string>

namespace kx_test {

// Runs `command` with /bin/sh and answers its standard output (standard error is left alone).
std::string run_command(const std::string& command);

// The ways a program's standard output does not take what it prints.
enum class lost_output {
  full_disk,    // /dev/full: every write fails with ENOSPC
  closed,       // no descriptor 1 at all (`>&-`)
  reader_gone,  // a pipe whose reader has ended, SIGPIPE at its default as a shell leaves it
};
const char* lost_output_name(lost_output how);

// Runs `command` with /bin/sh, its standard output lost as `how` says and its standard error into
// `err_file`; answers the exit status as a shell gives it (128 + the signal when one ended it).
int run_with_lost_output(const std::string& command, lost_output how, const std::string& err_file);

}  // namespace kx_test
