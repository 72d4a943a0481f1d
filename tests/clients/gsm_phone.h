// A scripted GSM phone on the master side of a pty (pty_peer.h) for the SMS tests: AT lines end
// with CR, answers come from a script, and after a "> " prompt the message body runs up to Ctrl-Z.
#pragma once

#include "pty_peer.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace kx_test {

inline const std::string OK = "\r\nOK\r\n";
inline const std::string ERROR = "\r\nERROR\r\n";

// What the scripted phone answers.
struct phone_script {
  std::string echo_off = OK;  // to "ATE0Q0" after the speed probe
  std::string gcap = "\r\n+GCAP: +CGSM,+DS,+ES\r\n" + OK;
  std::string cpin = "\r\n+CPIN: READY\r\n" + OK;
  std::string cpin_after_pin = "\r\n+CPIN: READY\r\n" + OK;
  std::string pin_answer = OK;
  std::vector<std::string> creg = {"\r\n+CREG: 0,1\r\n" + OK};  // one per query, the last repeats
  std::string cops = OK;
  std::map<std::string, std::string> answers;  // exact line -> answer, before the rules above
  std::string prompt = "\r\n> ";
  std::vector<std::string> after_body = {"\r\n+CMGS: 7\r\n" + OK};  // one per message, the last repeats
};

// A GSM phone on the master side of a pty: AT lines end with CR; after a prompt the message body
// runs up to Ctrl-Z.
class gsm_phone {
 public:
  gsm_phone(pty_peer& peer, phone_script s) : peer_(peer), s_(std::move(s)), thread_([this] { run(); }) {}
  ~gsm_phone() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> l(m_);
    return lines_;
  }
  std::vector<std::string> bodies() {
    std::lock_guard<std::mutex> l(m_);
    return bodies_;
  }
  size_t count(const std::string& prefix) {
    size_t n = 0;
    for (auto& l : lines())
      if (l.rfind(prefix, 0) == 0) ++n;
    return n;
  }

 private:
  std::string answer(const std::string& line) {
    if (line == "\x1b") {
      in_probe_ = true;
      return "";
    }
    if (in_probe_) {  // "ATE0Q0" and "AT" of the speed probe: one OK for the probe
      if (line == "AT") in_probe_ = false;
      return line == "AT" ? OK : "";
    }
    auto it = s_.answers.find(line);
    if (it != s_.answers.end()) return it->second;
    if (line == "ATE0Q0") return s_.echo_off;
    if (line == "AT+GCAP") return s_.gcap;
    if (line == "AT+CPIN?") return pin_given_ ? s_.cpin_after_pin : s_.cpin;
    if (line.rfind("AT+CPIN=", 0) == 0) {
      pin_given_ = true;
      return s_.pin_answer;
    }
    if (line == "AT+CREG?") return s_.creg[std::min(creg_++, s_.creg.size() - 1)];
    if (line.rfind("AT+COPS=", 0) == 0) return s_.cops;
    if (line.rfind("AT+CMGS=", 0) == 0) return s_.prompt;
    return OK;
  }

  void run() {
    std::string pending;
    while (!stop_) {
      pollfd pf{peer_.master(), POLLIN, 0};
      if (::poll(&pf, 1, 20) <= 0) continue;
      char buf[512];
      ssize_t r = ::read(peer_.master(), buf, sizeof buf);
      if (r <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      pending.append(buf, static_cast<size_t>(r));
      for (;;) {
        if (in_body_) {
          size_t z = pending.find('\x1a');
          if (z == std::string::npos) break;
          std::string body = pending.substr(0, z + 1);
          pending.erase(0, z + 1);
          in_body_ = false;
          {
            std::lock_guard<std::mutex> l(m_);
            bodies_.push_back(body);
          }
          peer_.send(s_.after_body[std::min(body_++, s_.after_body.size() - 1)]);
          continue;
        }
        size_t cr = pending.find('\r');
        if (cr == std::string::npos) break;
        std::string line = pending.substr(0, cr);
        pending.erase(0, cr + 1);
        if (line.empty()) continue;
        {
          std::lock_guard<std::mutex> l(m_);
          lines_.push_back(line);
        }
        std::string a = answer(line);
        if (a.size() >= 2 && a.compare(a.size() - 2, 2, "> ") == 0) in_body_ = true;
        if (!a.empty()) peer_.send(a);
      }
    }
  }

  pty_peer& peer_;
  phone_script s_;
  bool in_probe_ = false, pin_given_ = false, in_body_ = false;
  size_t creg_ = 0, body_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<std::string> lines_, bodies_;
  std::thread thread_;
};

}  // namespace kx_test
