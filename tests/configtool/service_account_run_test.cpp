// The real kxservice on an installation moved to nobody by the service account change: a first
// debug run as root makes its credentials database and keys, the change gives them to nobody, and
// a debug run as nobody then serves its pages and loads that database.
#include "../service/web_run_support.h"
#include "configtool/cert_store.h"
#include "configtool/monitoring_service.h"
#include "configtool/tool_texts.h"
#include "platform/layer_root.h"
#include "platform/services.h"
#include "tool_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kxconfig;

// `kxservice debug` as uid/gid 65534 in the installation, output to `out`.
pid_t spawn_as_nobody(const kxtest::installation& inst, const std::string& out) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("KX_PLATFORM_ROOT=") || v.starts_with("KX_SERVICE") || v.starts_with("HOME=")) continue;
    env.emplace_back(v);
  }
  env.push_back("KX_PLATFORM_ROOT=" + inst.root);
  env.push_back("KX_SERVICE_EXIT_WAIT_MS=20");
  env.push_back("KX_SERVICE_MANAGER=local");
  env.push_back("HOME=/nonexistent");
  std::vector<char*> envp, argv{const_cast<char*>(inst.program.c_str()), const_cast<char*>("debug"), nullptr};
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::chdir(inst.dir.c_str()) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setgid(65534) != 0 || ::setuid(65534) != 0)
      _exit(126);
    ::execve(inst.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

TEST(ServiceAccountRun, KxserviceRunsAsNobodyAndLoadsItsCredentialsDatabase) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  kxtest::web_service_run run;
  ::chmod(run.inst.tmp.path.c_str(), 0755);
  ::chmod(run.inst.root.c_str(), 0755);
  ASSERT_TRUE(run.start()) << kx_test::read_file(run.out);
  run.stop();
  const std::string db = run.inst.dir + "/config/cred";
  ASSERT_TRUE(std::filesystem::exists(db)) << run.inst.log();

  // The change, as the service account page makes it, on this installation and its layer root.
  kx_test::scripted_app s;
  const std::string previous_layer = platform::layer_root();
  platform::set_layer_root(run.inst.root);
  s.app.open_manager = [&] { return platform::open_local_service_manager(run.inst.root + "/services"); };
  platform::service_config cfg;
  cfg.name = kServiceName;
  cfg.argv = {run.inst.program};
  cfg.account = kLocalSystem;
  ASSERT_EQ(s.app.open_manager()->create(cfg), 0u);
  char cwd[4096];
  const std::string back = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
  ASSERT_EQ(::chdir(run.inst.dir.c_str()), 0);
  s.boxes.push(tui::id_yes);  // give the rights
  const bool changed = CService(s.app).ChangeServiceAccount("nobody", "", kLocalSystem, 2, false);
  ASSERT_EQ(::chdir(back.c_str()), 0);
  platform::set_layer_root(previous_layer);
  ASSERT_TRUE(changed);
  platform::service_config now;
  ASSERT_EQ(s.app.open_manager()->query_config(kServiceName, now), 0u);
  EXPECT_EQ(now.account, "nobody");
  EXPECT_EQ(kx_test::run_command("cd " + run.inst.dir + " && find keys config/cred -maxdepth 1 ! -uid 65534"), "");

  const std::string log_before = run.inst.log();
  run.pid = spawn_as_nobody(run.inst, run.out);
  ASSERT_GT(run.pid, 0);
  const std::string probe = "curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + run.base() + "/";
  bool ended = false;
  const bool up = kx_test::wait_for([&] {
    int status = 0;
    ended = ::waitpid(run.pid, &status, WNOHANG) == run.pid;
    return ended || kxtest::sh(probe) == "200";
  }, run.start_wait_ms);
  if (ended) run.pid = -1;
  ASSERT_TRUE(up && !ended) << kx_test::read_file(run.out) << run.inst.log();
  std::ifstream status("/proc/" + std::to_string(run.pid) + "/status");
  std::string line, uid;
  while (std::getline(status, line))
    if (line.rfind("Uid:", 0) == 0) uid = line;
  EXPECT_NE(uid.find("65534"), std::string::npos) << uid;
  run.stop();
  const std::string all = run.inst.log();
  ASSERT_GT(all.size(), log_before.size());  // the run as nobody wrote its own log lines
  const std::string log = all.substr(log_before.size());
  EXPECT_EQ(log.find("credentials database"), std::string::npos) << log;
  EXPECT_EQ(log.find("ermission denied"), std::string::npos) << log;
}

// The certificate kxConfig makes and records is the one the service's HTTPS listener takes at its
// next start: no "ssl is not available" line, and curl reaches the page over TLS with it as trust.
TEST(ServiceAccountRun, KxserviceServesHttpsWithTheRecordedSelfSignedCertificate) {
  kxtest::web_service_run run;
  const uint16_t tls_port = kxtest::free_port();
  kx_test::write_file(run.inst.dir + "/config.xml",
                      "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange>"
                      "<server><bind>127.0.0.1</bind><port>" + std::to_string(run.port) +
                          "</port><secure>false</secure></server><server><bind>127.0.0.1</bind><port>" +
                          std::to_string(tls_port) + "</port><secure>true</secure></server>" + kxtest::unused_report_link() + "</config>");
  kx_test::scripted_app s;
  char cwd[4096];
  const std::string back = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
  ASSERT_EQ(::chdir(run.inst.dir.c_str()), 0);
  bool failed = false;
  s.app.LoadConfigXml(failed);
  x509_ptr cert;
  std::string error;
  const uint32_t made = create_self_signed_certificate("localhost", kFriendlyName, kLocalSystem, cert, error);
  const bool recorded = made == 0 && record_certificate_details(s.app, cert.get(), "localhost") && s.app.save_config_xml();
  ASSERT_EQ(::chdir(back.c_str()), 0);
  ASSERT_TRUE(recorded) << error;

  ASSERT_TRUE(run.start()) << kx_test::read_file(run.out);
  const std::string pem = run.inst.dir + "/config/certs/" + cert_serial_text(cert.get()) + ".pem";
  const std::string https = "curl -s -o /dev/null -w '%{http_code}' --max-time 10 --cacert " + pem +
                            " --resolve localhost:" + std::to_string(tls_port) + ":127.0.0.1 https://localhost:" +
                            std::to_string(tls_port) + "/";
  EXPECT_TRUE(kx_test::wait_for([&] { return kxtest::sh(https) == "200"; }, 60000)) << kxtest::sh(https);
  run.stop();
  EXPECT_FALSE(run.inst.log_has("ssl is not available")) << run.inst.log();
}

}  // namespace
