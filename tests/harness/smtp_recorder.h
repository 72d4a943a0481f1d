// A recording mail relay for tests: runs tests/harness/smtp_recorder.py (aiosmtpd) on a free
// 127.0.0.1 port and reads back what it accepted, parsed by Python's email package.
//
//   kx_test::smtp_recorder relay;
//   ASSERT_TRUE(relay.start(dir, {.refuse = {"gone@example.test"}}));
//   ... mail to 127.0.0.1:relay.port() ...
//   for (auto& m : relay.messages()) m.header("Subject"), m.body, m.raw, m.envelope["to"];
//
// Options: refused senders and recipients (550), a reply refusing every message at DATA, STARTTLS
// with a self-signed certificate for 127.0.0.1 (cert_file() is then the one to trust), a required
// login "user:password", no answer at all to the recipients or to the end of a message (a stall), or
// instead of a mail server one reply line at connect, then close. The process is
// ended by its pid (daemon_fixture's rules) when the object goes.
#pragma once

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/daemon_fixture.h"
#include "harness/test_paths.h"

namespace kx_test {

struct recorded_mail {
  std::vector<std::pair<std::string, std::string>> headers;  // decoded values
  std::string body, raw;
  nlohmann::json envelope;  // "from", "to", "login", "tls"
  std::string header(const std::string& name) const {
    for (auto& [n, v] : headers)
      if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return "(none)";
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& h : headers) out.push_back(h.first);
    return out;
  }
};

recorded_mail parse_recorded_mail(const std::string& eml);

struct smtp_recorder_options {
  std::vector<std::string> refuse;
  bool tls = false;
  std::string login;  // "user:password"
  std::string refuse_data;  // the answer to every message's DATA, e.g. "554 5.6.0 Message refused"
  std::string greet;        // not a mail server: this line at connect, then close (e.g. "421 ...")
  std::string stall;        // "RCPT" or "DATA": that step never gets an answer
};

class smtp_recorder : daemon_fixture {
 public:
  using options = smtp_recorder_options;
  smtp_recorder() { daemon_fixture::SetUp(); }
  ~smtp_recorder() override;

  static bool available() { return access("/usr/lib/python3/dist-packages/aiosmtpd", F_OK) == 0; }

  bool start(const options& o = options());
  uint16_t port() const { return port_; }
  std::string cert_file() const { return dir() + "/cert.pem"; }
  // Where the accepted messages are written (NNN.eml, NNN.json).
  std::string mail_dir() const { return dir() + "/mail"; }
  std::string output() const { return log(); }

  // Forgets the messages accepted so far.
  void clear() const;
  // Every message accepted since the start or the last clear, in arrival order.
  std::vector<recorded_mail> messages() const;

 private:
  void TestBody() override {}
  uint16_t port_ = 0;
};

}  // namespace kx_test
