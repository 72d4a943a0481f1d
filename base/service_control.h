// kx::ServiceControl: the few service-control calls the service makes on another service (is it
// running, start it, wait while it is starting or stopping), through the layer's service manager.
// Every failure is thrown as a kx::w32_exception with the Windows error code.
// kx::SimpleStopwatch: the millisecond stopwatch the waiting uses. `scm_open_target`: the service
// manager of a named machine, this one or another.
//
// A ServiceControl borrows its manager (the owner opens and closes it). A ServiceHandle belongs to
// the caller; it only names the service. Neither object is shared between threads.
#pragma once

#include "platform/services.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kx {

// Milliseconds of a monotonic clock (GetTickCount64's role).
using TickSource = std::function<uint64_t()>;
uint64_t SteadyTickCount();

class IStopwatch {
 public:
  virtual ~IStopwatch() = default;
  virtual bool IsRunning() const = 0;
  virtual uint64_t ElapsedMilliseconds() const = 0;
  virtual double ElapsedSeconds() const = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual std::unique_ptr<IStopwatch> Clone() const = 0;
  virtual double MillisecondsToSeconds(uint64_t ms) const = 0;
  virtual uint64_t SecondsToMilliseconds(double seconds) const = 0;
};

// Running from construction. Start only acts when stopped (the count begins again from zero),
// Stop only when running.
class SimpleStopwatch final : public IStopwatch {
 public:
  explicit SimpleStopwatch(TickSource ticks = SteadyTickCount);
  bool IsRunning() const override { return running_; }
  uint64_t ElapsedMilliseconds() const override;
  double ElapsedSeconds() const override { return MillisecondsToSeconds(ElapsedMilliseconds()); }
  void Start() override;
  void Stop() override;
  std::unique_ptr<IStopwatch> Clone() const override;
  double MillisecondsToSeconds(uint64_t ms) const override { return static_cast<double>(ms) / 1000; }
  uint64_t SecondsToMilliseconds(double seconds) const override { return static_cast<uint64_t>(seconds * 1000); }

 private:
  TickSource ticks_;
  uint64_t start_ = 0;
  uint64_t stop_ = 0;
  bool running_ = true;
};

struct ServiceHandle {
  std::string name;
};

class ServiceControl {
 public:
  explicit ServiceControl(platform::service_manager& manager) : manager_(manager) {}
  // The clock the waits read and how they sleep (tests give a fake pair).
  void SetClock(TickSource ticks, std::function<void(uint32_t ms)> sleep);

  // The service's handle; throws "OpenService call failed for '<name>'. <text>".
  void OpenServiceHandle(ServiceHandle& out, const std::string& name, uint32_t desired_access);
  // Throws "GetServiceState failed. <text>".
  void GetServiceState(const ServiceHandle& service, platform::service_status& out);
  // Waits while the service is start, stop or continue pending; answers the last state read (a
  // pending one when the time-out passed while the service showed no progress past its wait hint).
  uint32_t WaitWhilePending(const ServiceHandle& service, uint32_t timeout_ms);
  // Waits up to 60000 ms for a pending state to end, then starts the service; throws
  // "kx::ServiceControl::ControlService StartService failed. <text>" (also when it runs already).
  void ControlService(const ServiceHandle& service);

 private:
  platform::service_manager& manager_;
  TickSource ticks_ = SteadyTickCount;
  std::function<void(uint32_t)> sleep_;
};

}  // namespace kx

// Whether a machine name (a leading "\\" dropped) names this machine: empty, ".", "localhost",
// "127.0.0.1" or the computer's name, in any case.
bool scm_target_is_local(std::string_view machine);
// The service manager of a machine, or null with the thread's last error set. This machine (null,
// or a name scm_target_is_local takes): the layer's. Another machine: its service manager through
// the service-control RPC (platform/remote_services.h), logged on with the calling thread's
// impersonated credential (base/impersonation.h; none: an anonymous session), which fails with
// 1722 when the machine does not answer, 1326 for a wrong login, 5 when access is denied.
std::unique_ptr<platform::service_manager> scm_open_target(const char* machine);
// The manager scm_open_target opens for this machine (null: platform::open_service_manager).
// Process-wide, for start-up and tests.
void scm_set_manager_factory(std::function<std::unique_ptr<platform::service_manager>()> factory);
// Restarts another machine now (shutdown RPC: no message, time-out 0, applications forced closed,
// restart after shutdown) under the calling thread's impersonated credential as above: 0 when the
// machine took the request, else a Windows error. Not for this machine (the system's own reboot).
uint32_t scm_reboot_remote(const char* machine);
// What the other machine's tools said last on this thread for a failed call ("" when none).
std::string scm_remote_detail();
