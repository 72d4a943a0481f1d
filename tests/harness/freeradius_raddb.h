// A freeradius configuration for tests: the installed one copied into <dir>/raddb and changed only
// where a test needs it (runs as the test's user with its logs and run files in dir, answers a
// Reject at once, knows the one client 127.0.0.1 with `secret`, and the users of `authorize`, a
// mods-config/files/authorize text). The raddb folder, or "" when the copy failed.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kx_test {

std::string freeradius_raddb(const std::string& dir, const std::string& secret, const std::string& authorize);

}  // namespace kx_test
