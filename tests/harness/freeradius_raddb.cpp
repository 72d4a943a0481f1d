/*
 * Copies the installed configuration tree, then edits radiusd.conf in the copy line by line and
 * replaces clients.conf and authorize whole.
 */
#include "harness/freeradius_raddb.h"

namespace kx_test {

std::string freeradius_raddb(const std::string& dir, const std::string& secret, const std::string& authorize) {
  namespace fs = std::filesystem;
  const std::string raddb = dir + "/raddb";
  std::error_code ec;
  fs::copy("/etc/freeradius/3.0", raddb, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  // Files left in raddb by an earlier call fail the copy too, as no overwrite option is given.
  if (ec) return "";
  std::ifstream in(raddb + "/radiusd.conf");
  std::ostringstream out;
  for (std::string line; std::getline(in, line);) {
    // A blank line gives npos, which min cuts to the line's length, so substr returns "" instead
    // of throwing.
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
