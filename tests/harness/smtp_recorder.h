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

inline recorded_mail parse_recorded_mail(const std::string& eml) {
  static const char* script =
      "import email, email.header, json, sys\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
      "p = m.get_payload()\n"
      "print(json.dumps({'h': [[k, str(email.header.make_header(email.header.decode_header(v)))] for k, v in "
      "m.items()], 'b': p if isinstance(p, str) else ''}))\n";
  recorded_mail m;
  const std::string out = run_capture({"/usr/bin/python3", "-c", script, eml});
  auto j = nlohmann::json::parse(out, nullptr, false);
  std::ifstream raw(eml, std::ios::binary);
  m.raw.assign(std::istreambuf_iterator<char>(raw), {});
  std::ifstream env(eml.substr(0, eml.size() - 4) + ".json");
  m.envelope = nlohmann::json::parse(env, nullptr, false);
  if (j.is_discarded()) return m;
  for (auto& h : j["h"]) m.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
  m.body = j["b"].get<std::string>();
  return m;
}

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
  ~smtp_recorder() override { daemon_fixture::TearDown(); }

  static bool available() { return access("/usr/lib/python3/dist-packages/aiosmtpd", F_OK) == 0; }

  bool start(const options& o = options()) {
    port_ = free_port();
    std::filesystem::create_directories(dir() + "/mail");
    std::vector<std::string> args{"/usr/bin/python3", kx_test::source_path("tests/harness/smtp_recorder.py"), "--port",
                                  std::to_string(port_), "--dir", dir() + "/mail"};
    for (auto& r : o.refuse) args.insert(args.end(), {"--refuse", r});
    if (o.tls) {
      int st = 0;
      run_capture({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
                   "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                   dir() + "/key.pem", "-out", cert_file()},
                  &st);
      if (st != 0) return false;
      args.insert(args.end(), {"--cert", cert_file(), "--key", dir() + "/key.pem"});
    }
    if (!o.login.empty()) args.insert(args.end(), {"--login", o.login});
    if (!o.refuse_data.empty()) args.insert(args.end(), {"--refuse-data", o.refuse_data});
    if (!o.greet.empty()) args.insert(args.end(), {"--greet", o.greet});
    if (!o.stall.empty()) args.insert(args.end(), {"--stall", o.stall});
    return daemon_fixture::start(args, [&] { return std::filesystem::exists(dir() + "/mail/ready"); });
  }
  uint16_t port() const { return port_; }
  std::string cert_file() const { return dir() + "/cert.pem"; }
  // Where the accepted messages are written (NNN.eml, NNN.json).
  std::string mail_dir() const { return dir() + "/mail"; }
  std::string output() const { return log(); }

  // Forgets the messages accepted so far.
  void clear() const {
    for (auto& f : std::filesystem::directory_iterator(dir() + "/mail"))
      if (f.path().extension() == ".eml" || f.path().extension() == ".json") std::filesystem::remove(f.path());
  }
  // Every message accepted since the start or the last clear, in arrival order.
  std::vector<recorded_mail> messages() const {
    std::vector<std::string> files;
    for (auto& f : std::filesystem::directory_iterator(dir() + "/mail"))
      if (f.path().extension() == ".eml") files.push_back(f.path().string());
    std::sort(files.begin(), files.end());
    std::vector<recorded_mail> out;
    for (auto& f : files) out.push_back(parse_recorded_mail(f));
    return out;
  }

 private:
  void TestBody() override {}
  uint16_t port_ = 0;
};

}  // namespace kx_test
