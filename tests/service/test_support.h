// Shared helpers of the service tests: temporary folders, polling, and a kxservice child run in a
// temporary installation folder with its own layer root.
#pragma once

#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"

namespace kxtest {

using temp_folder = kx_test::temp_folder;
using kx_test::read_all;
using kx_test::wait_for;

struct installation : kx_test::program_installation {
  installation() : program_installation(kx_test::program_file("kxservice"), "kxservice", "KestrixSrv") {}
};

}  // namespace kxtest
