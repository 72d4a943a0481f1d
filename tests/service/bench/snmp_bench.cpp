// SNMP against one Debian snmpd on loopback, started here from its own configuration:
// - BM_SnmpV3AuthPrivGet: one SNMPv3 authPriv (SHA/AES) get per exchange, each with its own
//   request and session through the control library. Argument 1 gives the localised keys instead
//   of the passwords, so the difference of the two CPU figures is the key derivation's share.
// - BM_SnmpV2cMonitors: 1,000 agent-check monitors (type 29, v2c) through the real scheduler, each
//   due every second; probe runs per second and CPU per run.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/snmp_query.h"
#include "clients/snmp_request.h"
#include "clients/snmp_v3_control.h"
#include "monitors/probe_table.h"
#include "platform/layer_root.h"
#include "service/scheduler.h"
#include "service/stats_log.h"
#include "tests/harness/temp_folder.h"
#include "tests/service/bench/bench_monitors.h"

// Passed to posix_spawnp below, so snmpd inherits this process's environment.
extern char** environ;

namespace {

// Bare hex digits, because two readers need them: the snmpd configuration puts 0x in front, and
// localised_key hands them to bytes.fromhex. Both must see the same value, since a localised key
// is valid for one engine ID only.
constexpr const char* engine_id = "8000000001020304AB";
constexpr const char* user = "shaaes";
constexpr const char* auth_password = "shaaes-auth";
constexpr const char* priv_password = "shaaes-priv";

// Binds to port 0 so that the kernel picks a free port, reads the choice back with getsockname and
// closes the socket so that snmpd can bind the port itself. Returns 0 when a step fails.
uint16_t free_udp_port() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) ::close(s);
  return port;
}

// Runs the command through the shell and returns its standard output without trailing line ends.
// The exit status is dropped, so a command that fails silently shows up as an empty string.
std::string run_text(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// snmpd with community "public" and the SHA/AES user, ended with the process.
class agent {
 public:
  agent() {
    port_ = free_udp_port();
    const std::string conf = dir_.path + "/snmpd.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before snmpd is started to read it.
    std::ofstream(conf) << "[snmp] persistentDir " << dir_.path << "\nexactEngineID 0x" << engine_id
                        << "\nrocommunity public 127.0.0.1\ncreateUser " << user << " SHA " << auth_password
                        << " AES " << priv_password << "\nrouser -s usm " << user << " priv\n";
    const std::string endpoint = "udp:" + host();
    // -f keeps snmpd in the foreground, so pid_ is the daemon itself and the destructor's signal
    // and wait reach it. -C with -c limits it to the configuration written above.
    std::vector<std::string> args = {"snmpd", "-f", "-Lo", "-C", "-c", conf, "-m", "", "-M", dir_.path + "/nomibs",
                                     "-I", "-smux", "-p", dir_.path + "/snmpd.pid", endpoint};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must neither change nor go away before the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_.path + "/snmpd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Comes after the open, since the actions run in order: standard error then joins standard
    // output in snmpd.log.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawnp(&pid_, "snmpd", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // A started process is not yet an answering one, so readiness means a real reply to a get. A
    // silent agent costs about 0.4 s a try (0.3 s time-out, no retry, 0.1 s pause), so 100 tries
    // give up after roughly 40 s.
    for (int i = 0; i < 100 && pid_ > 0 && !ready_; ++i) {
      ready_ = !run_text("snmpget -m '' -v2c -c public -t 0.3 -r 0 -Oqv " + host() + " 1.3.6.1.2.1.1.1.0 2>/dev/null")
                    .empty();
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~agent() {
    // Runs before the members are destroyed, so snmpd has exited by the time dir_ goes.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  kx_test::temp_folder dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The first call starts snmpd and waits for it; both benchmarks then share that one agent and its
// port.
agent& the_agent() {
  static agent a;
  return a;
}

// RFC 3414 A.2 key localisation by Python's hashlib.
std::string localised_key(const char* password) {
  // The password is repeated to exactly 1,048,576 bytes before hashing: the 11 bytes of
  // "shaaes-auth" give 95,326 copies, 1,048,586 bytes, cut to size. The result is 40 hex digits,
  // or empty if Python fails. The password goes unquoted into the shell command, so it must hold
  // no spaces or shell characters.
  return run_text(std::string("/usr/bin/python3 -c \"import hashlib,sys\n"
                              "p=sys.argv[1].encode();e=bytes.fromhex(sys.argv[2])\n"
                              "s=(p*(1048576//len(p)+1))[:1048576]\n"
                              "k=hashlib.sha1(s).digest()\n"
                              "print(hashlib.sha1(k+e+k).hexdigest())\" ") +
                  password + " " + engine_id);
}

void BM_SnmpV3AuthPrivGet(benchmark::State& state) {
  agent& a = the_agent();
  if (!a.ready()) {
    state.SkipWithError("snmpd did not start (scripts/setup.sh installs it)");
    return;
  }
  snmp_v3_install();
  const bool keys = state.range(0) != 0;
  // Worked out before cpu0 is read, which keeps this preparation out of the CPU figure.
  const std::string auth_key = keys ? localised_key(auth_password) : auth_password;
  const std::string priv_key = keys ? localised_key(priv_password) : priv_password;
  const std::string host = a.host();
  uint64_t failures = 0;
  const double cpu0 = process_cpu_s();
  for (auto _ : state) {
    auto r = snmp_request_new();
    r->version = 2;
    r->v3.set_user(user);
    r->v3.auth_method = 1;  // SHA
    r->v3.priv_method = 1;  // AES
    r->v3.set_auth_key(auth_key.c_str());
    r->v3.set_priv_key(priv_key.c_str());
    // Must agree with what the two strings hold: 1 for localised keys, 0 for passwords.
    r->v3.auth_pass_is_key = keys ? 1 : 0;
    r->v3.priv_pass_is_key = keys ? 1 : 0;
    snmp_request_add_oid(r.get(), "1.3.6.1.2.1.1.5.0");
    // A failed get is counted and the loop goes on, so the rates below include failed gets.
    if (snmp_query_udp(host.c_str(), r.get()) != 0) ++failures;
  }
  const double cpu = process_cpu_s() - cpu0;
  const double n = double(state.iterations());
  state.counters["gets_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_get"] = n > 0 ? cpu * 1e6 / n : 0.0;
  state.counters["failed"] = double(failures);
}
BENCHMARK(BM_SnmpV3AuthPrivGet)->Arg(0)->Arg(1)->MinTime(kx_bench::sized(3.0, 0.05))->UseRealTime();

constexpr int monitor_count = 1000;
constexpr int64_t first_id = 300000;
constexpr uint32_t snmp_check_type = 29;


void BM_SnmpV2cMonitors(benchmark::State& state) {
  agent& a = the_agent();
  if (!a.ready()) {
    state.SkipWithError("snmpd did not start (scripts/setup.sh installs it)");
    return;
  }
  const int window_s = static_cast<int>(state.range(0));
  // Set before the scheduler starts; a null probe is caught below, together with a statistics log
  // that does not open.
  bench_real_probe = probe_for_type(snmp_check_type);
  kx_test::temp_folder root, tmp;
  platform::set_layer_root(root.path);
  stats_log_settings().folder = tmp.path + "/dbtmp";
  for (int i = 0; i < monitor_count; ++i) {
    add_bench_monitor(first_id + i, snmp_check_type, bench_counted_probe, 1, a.port());
    if (config_ref m = cfg_monitors().find(first_id + i)) {
      // Must match the rocommunity line of the agent's configuration.
      xml_set_value_at_path(m->tree(), "nv/community", "public");
      xml_set_value_at_path(m->tree(), "nv/snmpver", "2");
    }
  }
  if (!bench_real_probe || !stats_log_open()) {
    state.SkipWithError("no probe or no statistics file");
    return;
  }
  for (auto _ : state) {
    scheduler_restart();
    // Leaves the scheduler's first seconds out of the figures.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Zeroed before measuring is switched on, so the counts belong to this window.
    bench_passed = bench_failed = 0;
    const double cpu0 = process_cpu_s();
    const auto t0 = std::chrono::steady_clock::now();
    bench_measuring = true;
    std::this_thread::sleep_for(std::chrono::seconds(window_s));
    bench_measuring = false;
    // The rate uses the measured time, as a sleep can overrun window_s. Wall and CPU time are both
    // taken before scheduler_stop, so stopping is not charged to the runs.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = process_cpu_s() - cpu0;
    scheduler_stop(60000);
    const double runs = double(bench_passed.load() + bench_failed.load());
    state.counters["runs_per_s"] = runs / wall;
    state.counters["failed"] = double(bench_failed.load());
    state.counters["cpu_us_per_run"] = runs > 0 ? cpu * 1e6 / runs : 0.0;
  }
  // These globals outlive the benchmark: the log is closed before its temporary folder goes, and
  // the monitors and settings are reset for whatever runs next in the process.
  stats_log_close(0, stats_reason_stop);
  cfg_monitors().clear();
  stats_log_settings() = stats_log_options{};
}
// One iteration also spans the warm-up and the stop, so its reported time is not the window; the
// counters carry the result. With 1,000 monitors due every second, keeping pace shows as about
// 1,000 runs_per_s.
BENCHMARK(BM_SnmpV2cMonitors)->Arg(kx_bench::sized(10, 1))->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
