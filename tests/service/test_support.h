// Shared helpers of the service tests: temporary folders, polling, and a kxservice child run in a
// temporary installation folder with its own layer root.
#pragma once

#include <cstdlib>

#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"

namespace kxtest {

using temp_folder = kx_test::temp_folder;
using kx_test::read_all;
using kx_test::wait_for;

// An environment variable set while the object lives: a test's own setting for the services it
// starts, gone before the next test of the process.
struct env_setting {
  env_setting(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~env_setting() { ::unsetenv(name_); }
  env_setting(const env_setting&) = delete;
  env_setting& operator=(const env_setting&) = delete;
  const char* name_;
};

struct installation : kx_test::program_installation {
  installation() : program_installation(kx_test::program_file("kxservice"), "kxservice", "KestrixSrv") {}
};

}  // namespace kxtest
