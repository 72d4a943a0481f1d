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

std::string update_read_file(const std::string& path);

inline int update_quiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// The double (tests/harness/update_server_double.py) as a child process, killed when it goes.
class update_double {
 public:
  update_double(const std::string& dir, bool tls);
  ~update_double();
  int port() const { return port_; }
  void mode(const std::string& m) { std::ofstream(dir_ + "/mode") << m; }
  std::vector<nlohmann::json> requests() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A test CA and a certificate it signed for the name "localhost" alone (no address).
bool make_update_certificates(const std::string& d);

}  // namespace kx_test
