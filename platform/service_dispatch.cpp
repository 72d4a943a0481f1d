// The service side: how a program started by a service manager reports its state and receives
// its stop control.
#include "platform/services.h"

#include "platform/errors.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

enum class backend { none, local, systemd };

backend started_by() {
  const char* b = std::getenv("KX_SERVICE_BACKEND");
  if (!b) return backend::none;
  if (!std::strcmp(b, "local") && std::getenv("KX_SERVICE_DIR")) return backend::local;
  if (!std::strcmp(b, "systemd") && std::getenv("NOTIFY_SOCKET")) return backend::systemd;
  return backend::none;
}

struct dispatch_state {
  std::mutex lock;
  bool active = false;
  std::function<void(uint32_t)> handler;
};

dispatch_state& state() {
  static dispatch_state s;
  return s;
}

bool write_local_status(const service_status& st) {
  const std::string dir = std::getenv("KX_SERVICE_DIR");
  const std::string line = std::to_string(st.state) + " " + std::to_string(st.controls_accepted) + " " +
                           std::to_string(st.checkpoint) + " " + std::to_string(st.wait_hint) + " " +
                           std::to_string(::getpid()) + " " + std::to_string(st.win32_exit_code) + "\n";
  const std::string tmp = dir + "/status.svc.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ok = (::close(fd) == 0) && ok;
  return ok && ::rename(tmp.c_str(), (dir + "/status").c_str()) == 0;
}

bool notify_systemd(const std::string& msg) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (!path || !*path) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t n = std::strlen(path);
  if (n >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path, n);
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // abstract socket
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
  bool ok = ::sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&addr), len) ==
            static_cast<ssize_t>(msg.size());
  ::close(fd);
  return ok;
}

}  // namespace

bool set_service_status(const service_status& st) {
  switch (started_by()) {
    case backend::local:
      return write_local_status(st);
    case backend::systemd: {
      // Pending states extend systemd's time-out by the wait hint, as the checkpoints do on Windows.
      const std::string extend = "EXTEND_TIMEOUT_USEC=" + std::to_string((uint64_t(st.wait_hint) + 5000) * 1000);
      switch (st.state) {
        case SERVICE_RUNNING: return notify_systemd("READY=1\nSTATUS=running");
        case SERVICE_START_PENDING: return notify_systemd(extend + "\nSTATUS=starting");
        case SERVICE_STOP_PENDING: return notify_systemd("STOPPING=1\n" + extend + "\nSTATUS=stopping");
        default: return notify_systemd("STATUS=stopped");
      }
    }
    case backend::none:
      break;
  }
  return false;
}

bool register_service_ctrl_handler(std::string_view, std::function<void(uint32_t)> handler) {
  dispatch_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.active) return false;
  s.handler = std::move(handler);
  return true;
}

uint32_t service_dispatch(std::string_view, std::function<void(int, char**)> service_main, int argc, char** argv) {
  if (started_by() == backend::none) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  dispatch_state& s = state();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.active) return ERROR_SERVICE_ALREADY_RUNNING;
    s.active = true;
  }
  // Stop requests arrive as signals; they are taken here with sigtimedwait, never in a handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);

  std::atomic<bool> done{false};
  std::thread body([&] {
    service_main(argc, argv);
    done = true;
  });
  const timespec tick{0, 100 * 1000 * 1000};
  while (!done) {
    int sig = sigtimedwait(&set, nullptr, &tick);
    if (sig == SIGTERM || sig == SIGINT) {
      std::function<void(uint32_t)> h;
      {
        std::lock_guard<std::mutex> g(s.lock);
        h = s.handler;
      }
      if (h) h(SERVICE_CONTROL_STOP);
    }
  }
  body.join();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  std::lock_guard<std::mutex> g(s.lock);
  s.active = false;
  s.handler = nullptr;
  return ERROR_SUCCESS;
}

}  // namespace platform
