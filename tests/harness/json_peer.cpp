/*
 * Runs a child with its standard input and output on two pipes and turns the lines it prints into
 * a list of JSON events. A reader thread started by spawn() appends to events_ under lock_, while
 * the waiting methods poll that list from the caller's thread. Events are not removed once read,
 * so a wait also matches one that arrived before the call unless it is given a start index.
 */
#include "harness/json_peer.h"

namespace kx_test {

std::string to_hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string from_hex(const std::string& hex) {
  std::string out;
  // Two digits make one byte: "4a6f" gives "Jo". An odd last digit is dropped, and a pair such as
  // "zz" makes stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

bool json_peer::spawn(std::vector<std::string> args, int uid) {
  int in[2], out[2];
  // Close-on-exec keeps these ends out of other programs the test starts, where a stray copy would
  // hold back the end of file; dup2 clears the flag on the child's 0 and 1.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (uid >= 0 && (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0))
      ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (pid_ < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return false;
  }
  to_ = in[1];
  from_ = out[0];
  reader_ = std::thread([this] { read_events(); });
  return true;
}

void json_peer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (to_ >= 0) ::close(to_);
  to_ = -1;
  // The reader ends at the end of file that the child's death brings, so from_ is closed only
  // after the join; closing it earlier would pull the descriptor from under a running read.
  if (reader_.joinable()) reader_.join();
  if (from_ >= 0) ::close(from_);
  from_ = -1;
}

void json_peer::send(const nlohmann::json& op) {
  const std::string line = op.dump() + "\n";
  if (to_ >= 0) (void)!::write(to_, line.data(), line.size());
}

void json_peer::send_rule(const nlohmann::json& op, const std::string& cmd) {
  // Counted before sending, so that a "ruled" event for an earlier rule of the same command is not
  // taken for this one.
  const size_t from = event_count();
  send(op);
  if (running()) wait_event("ruled", cmd, 30000, from);
}

std::optional<nlohmann::json> json_peer::wait_event(const std::string& ev, const std::string& cmd, int ms,
                                                    size_t from) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    {
      // Held for one scan and released before the sleep, or the reader could not add the event
      // being waited for.
      std::lock_guard<std::mutex> hold(lock_);
      for (size_t i = from; i < events_.size(); ++i) {
        const nlohmann::json& e = events_[i];
        if (e.value("ev", "") != ev) continue;
        if (!cmd.empty() && e.value("cmd", "") != cmd) continue;
        return e;
      }
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<std::pair<bool, std::string>> json_peer::wait_answer(uint32_t seq, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (const nlohmann::json& e : events_)
        if (e.value("ev", "") == "answer" && e.value("seq", 0u) == seq)
          return std::make_pair(e["pass"].get<bool>(), from_hex(e["body"].get<std::string>()));
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<nlohmann::json> json_peer::events() {
  std::lock_guard<std::mutex> hold(lock_);
  return events_;
}

size_t json_peer::event_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return events_.size();
}

std::vector<std::string> json_peer::request_bodies(const std::string& cmd) {
  std::vector<std::string> out;
  for (const nlohmann::json& e : events())
    if (e.value("ev", "") == "request" && e.value("cmd", "") == cmd) out.push_back(from_hex(e["body"].get<std::string>()));
  return out;
}

void json_peer::read_events() {
  std::string buf;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(from_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;  // a child's SIGCHLD in a test with a handler
    if (n <= 0) return;
    buf.append(chunk, static_cast<size_t>(n));
    // One read may hold several lines or end inside one: after {"a":1}, a newline and {"b" the
    // first becomes an event and the rest stays in buf for the next read.
    for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
      nlohmann::json e = nlohmann::json::parse(buf.substr(0, nl), nullptr, false);
      buf.erase(0, nl + 1);
      if (e.is_discarded()) continue;
      std::lock_guard<std::mutex> hold(lock_);
      events_.push_back(std::move(e));
    }
  }
}

}  // namespace kx_test
