/*
 * Runs the Python double as a child and talks to it through files in one folder: the mode file
 * goes in, the port file and the log come back. The constructor writes the mode, forks and waits
 * for the port, while requests() reads the whole log anew at each call. For TLS the certificate
 * files belong in that folder before construction.
 */
#include "harness/update_server_double.h"

namespace kx_test {

// A file that cannot be opened reads as empty, which the port wait takes as "not yet" and
// requests() as no requests.
std::string update_read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

update_double::update_double(const std::string& dir, bool tls) : dir_(dir) {
  mode("ok");
  const std::string port_file = dir + "/port";
  // A port file left by an earlier double in this folder would end the wait below at once with the
  // old number.
  std::filesystem::remove(port_file);
  std::vector<std::string> args{"/usr/bin/python3", kx_test::source_path("tests/harness/update_server_double.py"), port_file,
                                dir + "/log", dir + "/mode"};
  if (tls) {
    args.push_back(dir + "/localhost.pem");
    args.push_back(dir + "/localhost.key");
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // At most 200 rounds of 25 ms, about 5 s; after that port() still gives 0.
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const std::string p = update_read_file(port_file);
    if (!p.empty()) port_ = std::atoi(p.c_str());
  }
}

update_double::~update_double() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::vector<nlohmann::json> update_double::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(update_read_file(dir_ + "/log"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

bool make_update_certificates(const std::string& d) {
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  std::ofstream(d + "/ext.cnf") << "subjectAltName=DNS:localhost\n";
  // The order matters: the last command signs the request made by the second with the CA made by
  // the first, and && stops at the first failure.
  return update_quiet("openssl req -x509 " + ec + " -keyout " + d + "/ca.key -out " + d + "/ca.pem -days 2 -subj /CN=kx-update-ca") == 0 &&
         update_quiet("openssl req " + ec + " -keyout " + d + "/localhost.key -out " + d + "/localhost.csr -subj /CN=localhost") == 0 &&
         update_quiet("openssl x509 -req -in " + d + "/localhost.csr -CA " + d + "/ca.pem -CAkey " + d +
               "/ca.key -CAcreateserial -out " + d + "/localhost.pem -days 2 -extfile " + d + "/ext.cnf") == 0;
}

}  // namespace kx_test
