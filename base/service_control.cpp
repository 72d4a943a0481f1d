#include "base/service_control.h"

#include "base/impersonation.h"
#include "base/scm_target.h"
#include "base/strutil.h"
#include "base/w32_exception.h"
#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/login_session.h"
#include "platform/logon.h"
#include "platform/name_resolution.h"
#include "platform/remote_services.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace kx {

namespace {

[[noreturn]] void fail(uint32_t code, const std::string& text) {
  throw w32_exception(code, text + platform::win32_error_message(code));
}

bool pending(uint32_t state) {
  return state == platform::SERVICE_START_PENDING || state == platform::SERVICE_STOP_PENDING ||
         state == platform::SERVICE_CONTINUE_PENDING;
}

}  // namespace

uint64_t SteadyTickCount() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

SimpleStopwatch::SimpleStopwatch(TickSource ticks) : ticks_(std::move(ticks)), start_(ticks_()) {}

uint64_t SimpleStopwatch::ElapsedMilliseconds() const { return (running_ ? ticks_() : stop_) - start_; }

void SimpleStopwatch::Start() {
  if (running_) return;
  running_ = true;
  start_ = ticks_();
}

void SimpleStopwatch::Stop() {
  if (!running_) return;
  running_ = false;
  stop_ = ticks_();
}

std::unique_ptr<IStopwatch> SimpleStopwatch::Clone() const { return std::make_unique<SimpleStopwatch>(*this); }

void ServiceControl::SetClock(TickSource ticks, std::function<void(uint32_t)> sleep) {
  ticks_ = std::move(ticks);
  sleep_ = std::move(sleep);
}

void ServiceControl::OpenServiceHandle(ServiceHandle& out, const std::string& name, uint32_t) {
  out = ServiceHandle{};
  platform::service_config cfg;
  if (uint32_t rc = manager_.query_config(name, cfg)) fail(rc, "OpenService call failed for '" + name + "'. ");
  out.name = name;
}

void ServiceControl::GetServiceState(const ServiceHandle& service, platform::service_status& out) {
  out = platform::service_status{};
  if (uint32_t rc = manager_.query(service.name, out)) fail(rc, "GetServiceState failed. ");
}

uint32_t ServiceControl::WaitWhilePending(const ServiceHandle& service, uint32_t timeout_ms) {
  SimpleStopwatch watch(ticks_);
  const double limit = timeout_ms * 0.001;
  double mark = watch.ElapsedSeconds();
  uint32_t last_checkpoint = 0;
  for (;;) {
    platform::service_status st;
    GetServiceState(service, st);
    if (!pending(st.state)) return st.state;
    const double since_mark_ms = (watch.ElapsedSeconds() - mark) * 1000;
    if (st.checkpoint > last_checkpoint) {
      // Progress: the time limit counts only once the service stops showing it.
      mark = watch.ElapsedSeconds();
      last_checkpoint = st.checkpoint;
    } else if (since_mark_ms > st.wait_hint) {
      const uint64_t left = static_cast<uint64_t>(std::max(limit - watch.ElapsedSeconds(), 0.0) * 1000);
      if (left == 0) return st.state;
    }
    const uint32_t nap = std::clamp<uint32_t>(st.wait_hint / 10, 1000, 10000);
    if (sleep_)
      sleep_(nap);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(nap));
  }
}

void ServiceControl::ControlService(const ServiceHandle& service) {
  WaitWhilePending(service, 60000);
  if (uint32_t rc = manager_.start(service.name))
    fail(rc, std::string("kx::ServiceControl::ControlService") + " StartService failed. ");
}

}  // namespace kx

namespace {

struct scm_factory {
  std::mutex lock;
  std::function<std::unique_ptr<platform::service_manager>()> make;  // guarded by lock
};

scm_factory& the_factory() {
  static scm_factory f;
  return f;
}

}  // namespace

bool scm_target_is_local(std::string_view machine) {
  if (machine.starts_with("\\\\")) machine.remove_prefix(2);
  const std::string m = platform::ascii_lower(machine);
  return m.empty() || m == "." || m == "localhost" || m == "127.0.0.1" || m == platform::ascii_lower(platform::computer_name());
}

namespace {

// The machine's name without a leading "\\", and the login of the calling thread's credential.
std::string remote_host(const char* machine, platform::smb_login& login) {
  std::string host = machine ? machine : "";
  if (host.starts_with("\\\\")) host.erase(0, 2);
  if (const logon_token* t = impersonation_current()) {
    login.domain = std::string(t->domain.view());
    login.user = std::string(t->user.view());
    login.password = std::string(t->password.view());
  }
  return host;
}

std::unique_ptr<platform::service_manager> scm_open_named(const char* machine) {
  if (!scm_target_is_local(machine ? machine : "")) {
    platform::smb_login login;
    const std::string host = remote_host(machine, login);
    uint32_t error = 0;
    std::unique_ptr<platform::service_manager> remote = platform::open_remote_service_manager(host, login, error);
    if (!remote) platform::set_last_error(error ? error : platform::RPC_S_SERVER_UNAVAILABLE);
    return remote;
  }
  std::function<std::unique_ptr<platform::service_manager>()> make;
  {
    std::lock_guard<std::mutex> g(the_factory().lock);
    make = the_factory().make;
  }
  std::unique_ptr<platform::service_manager> mgr = make ? make() : platform::open_service_manager();
  if (!mgr) platform::set_last_error(platform::RPC_S_SERVER_UNAVAILABLE);
  return mgr;
}

}  // namespace

std::string scm_target_name(std::string_view machine) {
  if (machine.starts_with("\\\\")) machine.remove_prefix(2);
  // A service, whose process belongs to no login session, names a machine given by its address by
  // the name the resolver gives for it, where there is one.
  static const bool outside_session = platform::process_lacks_login_session();
  if (outside_session && is_ipv4_address(std::string(machine).c_str()))
    if (std::string name = platform::ipv4_reverse_name(machine); !name.empty()) return "\\\\" + name;
  return "\\\\" + std::string(machine);
}

std::unique_ptr<platform::service_manager> scm_open_target(const char* machine) {
  if (machine && *machine) {
    const std::string target = scm_target_name(machine);
    return scm_open_named(target.c_str());
  }
  return scm_open_named(machine);
}

uint32_t scm_reboot_remote(const char* machine) {
  platform::smb_login login;
  const std::string host = remote_host(machine, login);
  return platform::remote_shutdown(host, login, "", 0, true, true);
}

std::string scm_remote_detail() { return platform::remote_services_last_detail(); }

void scm_set_manager_factory(std::function<std::unique_ptr<platform::service_manager>()> factory) {
  std::lock_guard<std::mutex> g(the_factory().lock);
  the_factory().make = std::move(factory);
}
