// A test peer written in Python that talks JSON lines over its standard input and output: the
// harness of the report link's stand-ins (tests/harness/rptsrv_double.h and the monitoring-service
// peer of tests/reporting). Each line the script writes is one event, kept in arrival order; each
// operation is one line written to it.
//
// The process gets SIGKILL when the test process dies, and is ended by its pid (SIGKILL) and reaped
// by stop() or the destructor. Waits poll the events with a time limit.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kx_test {

std::string to_hex(const std::string& bytes);
std::string from_hex(const std::string& hex);

class json_peer {
 public:
  json_peer() = default;
  json_peer(const json_peer&) = delete;
  json_peer& operator=(const json_peer&) = delete;
  ~json_peer() { stop(); }

  // Runs the program with the arguments (as `uid` when not -1).
  bool spawn(std::vector<std::string> args, int uid = -1);

  void stop();

  bool running() const { return to_ >= 0; }

  void send(const nlohmann::json& op);
  // Sends an answering rule and returns once the script says it holds ({"ev": "ruled", "cmd":
  // cmd}): a request that comes afterwards gets it, whichever of its two inputs the script reads
  // first.
  void send_rule(const nlohmann::json& op, const std::string& cmd);

  // The first event of kind `ev` (for "request" with that command, when given) at index `from` or
  // later, within `ms`.
  std::optional<nlohmann::json> wait_event(const std::string& ev, const std::string& cmd = "", int ms = 10000,
                                           size_t from = 0);
  // The answer to request `seq`: {"pass": bool, "body": bytes}.
  std::optional<std::pair<bool, std::string>> wait_answer(uint32_t seq, int ms = 10000);
  // Every event so far (copies), and how many there are.
  std::vector<nlohmann::json> events();
  size_t event_count();
  // The bodies of every request of that command so far.
  std::vector<std::string> request_bodies(const std::string& cmd);

 private:
  void read_events();

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::vector<nlohmann::json> events_;
};

}  // namespace kx_test
