// The telemetry agent double of the tests (tests/harness/vozi_agent_double.py): HTTPS with a test CA
// and a certificate for "localhost", the agent's REST calls, each request recorded; it posts results to
// its "kxmon" plug-in's "grpc-target" with a client generated from kxVozi.proto.
//
//   kx_test::vozi_agent_files files;           // certificates and generated Python modules in a temp folder
//   kx_test::vozi_agent_double agent(files);
//   ASSERT_TRUE(agent.start());                 // a free 127.0.0.1 port: agent.port()
//   agent.control(R"({"plugins": ["kxmon"]})");  // how it answers (see the script)
//   auto ev = agent.events();                    // the requests so far, in order
//
// argv() gives the command line for running it as a service instead. The process gets SIGKILL when
// the test process dies and is ended by its pid by stop() or the destructor.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/temp_folder.h"
#include "harness/test_paths.h"

namespace kx_test {

inline int vozi_run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

std::string vozi_read(const std::string& path);

// A test CA, a "localhost" certificate it signed, a second CA that vouches for nothing here, and the
// Python modules protoc and Debian's grpc_python_plugin generate from the project's kxVozi.proto.
struct vozi_agent_files {
  temp_folder tmp;
  std::string dir = tmp.path;
  std::string ca = dir + "/ca.pem";
  std::string other_ca = dir + "/other_ca.pem";
  std::string cert = dir + "/localhost.pem";
  std::string key = dir + "/localhost.key";
  std::string gen = dir + "/gen";
  bool ok = false;

  vozi_agent_files();

  // Posts metrics (vozi_post.py's JSON) to a listener: "OK" or "<code name>|<details>".
  std::string post(const std::string& target, const std::string& metrics_json) const;
};

class vozi_agent_double {
 public:
  explicit vozi_agent_double(const vozi_agent_files& files) : files_(files) { std::filesystem::create_directories(dir_); }
  vozi_agent_double(const vozi_agent_double&) = delete;
  vozi_agent_double& operator=(const vozi_agent_double&) = delete;
  ~vozi_agent_double() { stop(); }

  const std::string& dir() const { return dir_; }
  uint16_t port() const { return port_; }

  std::vector<std::string> argv(uint16_t port) const {
    return {"/usr/bin/python3", kx_test::source_path("tests/harness/vozi_agent_double.py"), "--port", std::to_string(port),
            "--cert", files_.cert, "--key", files_.key, "--dir", dir_, "--gen", files_.gen};
  }

  bool start(uint16_t port = 0);

  // Waits for the ready file the script writes once it listens (also when a service manager started it).
  bool wait_ready(int ms = 15000);

  void control(const std::string& json_text);

  std::vector<nlohmann::json> events() const;

  void stop();

 private:
  const vozi_agent_files& files_;
  std::string dir_ = files_.dir + "/agent";
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace kx_test
