// Start-up and resident size of a running service. The first benchmark times, for 10,000 and
// 50,000 monitors in devices of 20, the start of `kxservice debug` to its first answered status
// request (the groups view of a signed-in session, the sign-in included; counters: the first
// accepted connection and the session). The second starts the service over 0, 10,000 and 50,000
// monitors and reports its private resident size (Private_Clean + Private_Dirty), its anonymous
// part and the part in shared libraries (own_MiB: the rest) once the first status reply is out and
// the start-up's first tests have settled, and the growth per monitor above the empty service.
// Each iteration is a fresh process over the same installation; its stop is not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "harness/bench_short.h"
#include "service_run.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int per_device = 20;

struct first_reply {
  double accepted_s = 0, signed_in_s = 0, answered_s = 0;
  std::string answer;
};

// Waits for the started service's first accepted connection, signs in and asks for the groups view.
first_reply await_first_status(uint16_t port, clock_type::time_point t0) {
  auto seconds = [&] { return std::chrono::duration<double>(clock_type::now() - t0).count(); };
  first_reply r;
  int s = -1;
  while ((s = kx_bench::connect_loopback(port)) < 0 && clock_type::now() < t0 + std::chrono::seconds(180))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  r.accepted_s = seconds();
  if (s < 0) return r;
  ::close(s);
  const kx_bench::session ada = kx_bench::sign_in(port, "Ada0", "pw");
  r.signed_in_s = seconds();
  if (!ada.sid.empty()) r.answer = ada.get(port, "area=ajax&action=json&preset=groups&k=groups");
  r.answered_s = seconds();
  return r;
}

// Arg: devices (of 20 monitors each).
void BM_StartupFirstStatusReply(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  kx_bench::service_installation setup(1, devices, per_device);
  first_reply last;
  for (auto _ : state) {
    const auto t0 = clock_type::now();
    const pid_t pid = setup.start();
    if (pid <= 0) {
      state.SkipWithError("kxservice did not start");
      break;
    }
    last = await_first_status(setup.port, t0);
    state.SetIterationTime(last.answered_s);
    kx_bench::service_installation::stop(pid);
    if (!kx_bench::answered_ok(last.answer)) {
      state.SkipWithError(("no status reply: " + last.answer.substr(0, 200) + "\n" + kx_test::read_all(setup.out)).c_str());
      break;
    }
  }
  state.counters["accepted_s"] = last.accepted_s;
  state.counters["signed_in_s"] = last.signed_in_s;
  state.counters["monitors"] = devices * per_device;
}
BENCHMARK(BM_StartupFirstStatusReply)->Arg(kx_bench::sized(500, 5))->Arg(kx_bench::sized(2500, 10))->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(kx_bench::iterations(3));

// Arg: devices (of 20 monitors each).
void BM_ServicePrivateResident(benchmark::State& state) {
  static std::map<int64_t, kx_bench::resident_size> empty;  // the empty service's figures, for the growth
  const int devices = static_cast<int>(state.range(0));
  kx_bench::service_installation setup(1, devices, per_device);
  kx_bench::resident_size bytes;
  for (auto _ : state) {
    const pid_t pid = setup.start();
    if (pid <= 0) {
      state.SkipWithError("kxservice did not start");
      break;
    }
    const first_reply r = await_first_status(setup.port, clock_type::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(kx_bench::sized(3000, 100)));
    bytes = kx_bench::resident_of(pid);
    kx_bench::service_installation::stop(pid);
    if (!kx_bench::answered_ok(r.answer)) {
      state.SkipWithError(("no status reply: " + r.answer.substr(0, 200) + "\n" + kx_test::read_all(setup.out)).c_str());
      break;
    }
  }
  const int monitors = devices * per_device;
  if (monitors == 0) empty[0] = bytes;
  state.counters["private_MiB"] = double(bytes.private_bytes) / (1024 * 1024);
  state.counters["anon_MiB"] = double(bytes.anonymous_bytes) / (1024 * 1024);
  state.counters["library_MiB"] = double(bytes.library_bytes) / (1024 * 1024);
  state.counters["own_MiB"] = double(bytes.private_bytes - bytes.library_bytes) / (1024 * 1024);
  state.counters["monitors"] = monitors;
  if (monitors > 0 && empty.count(0)) {
    state.counters["bytes_per_monitor"] = double(bytes.private_bytes - empty[0].private_bytes) / monitors;
    state.counters["anon_bytes_per_monitor"] = double(bytes.anonymous_bytes - empty[0].anonymous_bytes) / monitors;
  }
}
BENCHMARK(BM_ServicePrivateResident)->Arg(0)->Arg(kx_bench::sized(500, 5))->Arg(kx_bench::sized(2500, 10))->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
