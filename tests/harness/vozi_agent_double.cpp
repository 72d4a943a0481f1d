/*
 * Makes the certificates and Python modules once, then runs the agent double as a child process
 * that uses them. Control flows through files in the agent's folder: start() waits for "ready",
 * control() replaces "control.json" and events() reads "events.jsonl" from its beginning. The
 * files object is held by reference, so it must outlive the agent.
 */
#include "harness/vozi_agent_double.h"

namespace kx_test {

std::string vozi_read(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

vozi_agent_files::vozi_agent_files() {
  std::filesystem::create_directories(gen);
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  std::ofstream(dir + "/ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  // The CA and the request come before the signing step that reads them; ok is true only if all
  // five commands exit with 0.
  ok = vozi_run("openssl req -x509 " + ec + " -keyout " + dir + "/ca.key -out " + ca + " -days 2 -subj /CN=vozi-test-ca") == 0 &&
       vozi_run("openssl req -x509 " + ec + " -keyout " + dir + "/other.key -out " + other_ca + " -days 2 -subj /CN=vozi-other-ca") == 0 &&
       vozi_run("openssl req " + ec + " -keyout " + key + " -out " + dir + "/localhost.csr -subj /CN=localhost") == 0 &&
       vozi_run("openssl x509 -req -in " + dir + "/localhost.csr -CA " + ca + " -CAkey " + dir + "/ca.key -CAcreateserial -out " +
                cert + " -days 2 -extfile " + dir + "/ext.cnf") == 0 &&
       vozi_run("protoc -I " + kx_test::source_path("clients/vozi_grpc") + " --python_out=" + gen + " --grpc_python_out=" + gen +
                " --plugin=protoc-gen-grpc_python=/usr/bin/grpc_python_plugin kxVozi.proto") == 0;
}

std::string vozi_agent_files::post(const std::string& target, const std::string& metrics_json) const {
  const std::string out = dir + "/post.out";
  std::string cmd = "/usr/bin/python3 " + kx_test::source_path("tests/harness/vozi_post.py") + " " + gen + " " + target + " '" +
                    metrics_json + "' >" + out + " 2>&1";
  // Errors go into the same file as output, so a script that fails comes back as its error text;
  // the exit status is not used.
  std::system(cmd.c_str());
  std::string r = vozi_read(out);
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
  return r;
}

bool vozi_agent_double::start(uint16_t port) {
  // v holds pointers into the strings of args, so args must stay unchanged until execv.
  std::vector<std::string> args = argv(port);
  std::vector<char*> v;
  for (std::string& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Only standard output is dropped; the script's error messages still reach the test's own
    // stderr.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(v[0], v.data());
    ::_exit(127);
  }
  // If the ready file does not come in time, this gives false with the child still running, and
  // stop() or the destructor ends it.
  return pid_ > 0 && wait_ready();
}

bool vozi_agent_double::wait_ready(int ms) {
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

void vozi_agent_double::control(const std::string& json_text) {
  // A rename within one folder replaces the target in one step, so a reader finds the old text or
  // the whole new one, not a half-written file.
  const std::string tmp = dir_ + "/control.json.tmp";
  std::ofstream(tmp) << json_text;
  std::filesystem::rename(tmp, dir_ + "/control.json");
}

std::vector<nlohmann::json> vozi_agent_double::events() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(vozi_read(dir_ + "/events.jsonl"));
  // With exceptions off, a line that is not valid JSON, such as one only partly written, becomes a
  // discarded value in the list instead of throwing.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

void vozi_agent_double::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Lets the destructor call stop() again after an explicit one without signalling a pid the
  // system may have reused.
  pid_ = -1;
}

}  // namespace kx_test
