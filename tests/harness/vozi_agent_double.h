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

inline std::string vozi_read(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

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

  vozi_agent_files() {
    std::filesystem::create_directories(gen);
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    std::ofstream(dir + "/ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    ok = vozi_run("openssl req -x509 " + ec + " -keyout " + dir + "/ca.key -out " + ca + " -days 2 -subj /CN=vozi-test-ca") == 0 &&
         vozi_run("openssl req -x509 " + ec + " -keyout " + dir + "/other.key -out " + other_ca + " -days 2 -subj /CN=vozi-other-ca") == 0 &&
         vozi_run("openssl req " + ec + " -keyout " + key + " -out " + dir + "/localhost.csr -subj /CN=localhost") == 0 &&
         vozi_run("openssl x509 -req -in " + dir + "/localhost.csr -CA " + ca + " -CAkey " + dir + "/ca.key -CAcreateserial -out " +
                  cert + " -days 2 -extfile " + dir + "/ext.cnf") == 0 &&
         vozi_run("protoc -I " + kx_test::source_path("clients/vozi_grpc") + " --python_out=" + gen + " --grpc_python_out=" + gen +
                  " --plugin=protoc-gen-grpc_python=/usr/bin/grpc_python_plugin kxVozi.proto") == 0;
  }

  // Posts metrics (vozi_post.py's JSON) to a listener: "OK" or "<code name>|<details>".
  std::string post(const std::string& target, const std::string& metrics_json) const {
    const std::string out = dir + "/post.out";
    std::string cmd = "/usr/bin/python3 " + kx_test::source_path("tests/harness/vozi_post.py") + " " + gen + " " + target + " '" +
                      metrics_json + "' >" + out + " 2>&1";
    std::system(cmd.c_str());
    std::string r = vozi_read(out);
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
    return r;
  }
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

  bool start(uint16_t port = 0) {
    std::vector<std::string> args = argv(port);
    std::vector<char*> v;
    for (std::string& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execv(v[0], v.data());
      ::_exit(127);
    }
    return pid_ > 0 && wait_ready();
  }

  // Waits for the ready file the script writes once it listens (also when a service manager started it).
  bool wait_ready(int ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      std::string r = vozi_read(dir_ + "/ready");
      if (!r.empty()) {
        port_ = static_cast<uint16_t>(std::stoi(r));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void control(const std::string& json_text) {
    const std::string tmp = dir_ + "/control.json.tmp";
    std::ofstream(tmp) << json_text;
    std::filesystem::rename(tmp, dir_ + "/control.json");
  }

  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(vozi_read(dir_ + "/events.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  const vozi_agent_files& files_;
  std::string dir_ = files_.dir + "/agent";
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace kx_test
