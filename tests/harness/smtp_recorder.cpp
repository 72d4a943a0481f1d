#include "harness/smtp_recorder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace kx_test {

recorded_mail parse_recorded_mail(const std::string& eml) {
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

smtp_recorder::~smtp_recorder() { daemon_fixture::TearDown(); }

bool smtp_recorder::start(const options& o) {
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

void smtp_recorder::clear() const {
  for (auto& f : std::filesystem::directory_iterator(dir() + "/mail"))
    if (f.path().extension() == ".eml" || f.path().extension() == ".json") std::filesystem::remove(f.path());
}

std::vector<recorded_mail> smtp_recorder::messages() const {
  std::vector<std::string> files;
  for (auto& f : std::filesystem::directory_iterator(dir() + "/mail"))
    if (f.path().extension() == ".eml") files.push_back(f.path().string());
  std::sort(files.begin(), files.end());
  std::vector<recorded_mail> out;
  for (auto& f : files) out.push_back(parse_recorded_mail(f));
  return out;
}

}  // namespace kx_test
