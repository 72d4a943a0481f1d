// The update server double of the tests (tests/harness/update_server_double.py) as a child process:
// HTTP, or HTTPS with a "localhost" certificate of a test CA (make_update_certificates), answering
// "/updates7.asmx" and "/tips7.asmx" as its mode file says and recording every request.
//
//   kx_test::update_double dbl(dir, true);   // dir holds ca.pem, localhost.pem/.key for TLS
//   dbl.mode("ok\n<builds>...</builds>");    // or "error\n<text>", "notenvelope", "404"
//   dbl.requests();                          // {"path", "headers", "body"} per request
//
// The process gets SIGKILL when the test process dies and is ended by its pid when the object goes.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include "harness/test_paths.h"

namespace kx_test {

inline std::string update_read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline int update_quiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// The double (tests/harness/update_server_double.py) as a child process, killed when it goes.
class update_double {
 public:
  update_double(const std::string& dir, bool tls) : dir_(dir) {
    mode("ok");
    const std::string port_file = dir + "/port";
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
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      const std::string p = update_read_file(port_file);
      if (!p.empty()) port_ = std::atoi(p.c_str());
    }
  }
  ~update_double() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  void mode(const std::string& m) { std::ofstream(dir_ + "/mode") << m; }
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(update_read_file(dir_ + "/log"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A test CA and a certificate it signed for the name "localhost" alone (no address).
inline bool make_update_certificates(const std::string& d) {
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  std::ofstream(d + "/ext.cnf") << "subjectAltName=DNS:localhost\n";
  return update_quiet("openssl req -x509 " + ec + " -keyout " + d + "/ca.key -out " + d + "/ca.pem -days 2 -subj /CN=kx-update-ca") == 0 &&
         update_quiet("openssl req " + ec + " -keyout " + d + "/localhost.key -out " + d + "/localhost.csr -subj /CN=localhost") == 0 &&
         update_quiet("openssl x509 -req -in " + d + "/localhost.csr -CA " + d + "/ca.pem -CAkey " + d +
               "/ca.key -CAcreateserial -out " + d + "/localhost.pem -days 2 -extfile " + d + "/ext.cnf") == 0;
}

}  // namespace kx_test
