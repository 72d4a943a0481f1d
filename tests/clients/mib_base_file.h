// The MIB database the build writes into the installation folder, loaded once per test binary.
#pragma once

#include <string>

#include "clients/mibdb.h"
#include "harness/test_paths.h"

inline std::string mib_base_path() { return kx_test::binary_path("install/internal/mib_base.bxml"); }

// The loaded database (null when the build did not write it); shared, never freed.
inline mibdb* mib_base() {
  static mibdb* db = mibdb_load_file(mib_base_path()).release();
  return db;
}
