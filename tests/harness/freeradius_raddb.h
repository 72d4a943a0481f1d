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

inline std::string freeradius_raddb(const std::string& dir, const std::string& secret, const std::string& authorize) {
  namespace fs = std::filesystem;
  const std::string raddb = dir + "/raddb";
  std::error_code ec;
  fs::copy("/etc/freeradius/3.0", raddb, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return "";
  std::ifstream in(raddb + "/radiusd.conf");
  std::ostringstream out;
  for (std::string line; std::getline(in, line);) {
    std::string t = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
    if (t.rfind("user = ", 0) == 0 || t.rfind("group = ", 0) == 0) line = "#" + line;
    else if (line.rfind("logdir = ", 0) == 0) line = "logdir = " + dir;
    else if (line.rfind("run_dir = ", 0) == 0) line = "run_dir = " + dir;
    else if (t.rfind("reject_delay = ", 0) == 0) line = "reject_delay = 0";
    out << line << '\n';
  }
  in.close();
  std::ofstream(raddb + "/radiusd.conf", std::ios::trunc) << out.str();
  std::ofstream(raddb + "/clients.conf", std::ios::trunc) << "client kxtest {\n\tipaddr = 127.0.0.1\n\tsecret = " << secret << "\n}\n";
  std::ofstream(raddb + "/mods-config/files/authorize", std::ios::trunc) << authorize;
  return raddb;
}

}  // namespace kx_test
