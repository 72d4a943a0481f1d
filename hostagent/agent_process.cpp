#include "hostagent/agent_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "hostagent/agent_log.h"
#include "platform/errors.h"

namespace {

int pidfd_open(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_kill(int fd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0)); }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

process_child::process_child(int pid, int pidfd, std::unique_ptr<platform::child_process> own)
    : pid_(pid), pidfd_(pidfd), own_(std::move(own)) {}

process_child::~process_child() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool process_child::ended_now() {
  if (reaped_) return true;
  pollfd p{pidfd_, POLLIN, 0};
  if (pidfd_ < 0 || ::poll(&p, 1, 0) <= 0) return false;
  // Ended: a child of ours is reaped at once, so restarts leave no zombies.
  if (own_) {
    reaped_ = own_->try_reap(exit_code_);
  } else {
    // Plug-ins whose agent ended were handed to us (we are their subreaper): reap them too.
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0) {
      reaped_ = true;
      exit_code_ = static_cast<uint32_t>(info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status);
    }
  }
  return true;
}

bool process_child::is_running() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (pidfd_ < 0) {
    log_debug_handle("process_child::is_running", "GetExitCodeProcess has failed for handle", pidfd_);
    log_debug_bare(platform::win32_error_message(platform::ERROR_INVALID_HANDLE));
    return false;
  }
  return !ended_now();
}

bool process_child::terminate() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!is_running()) return true;
  if (pidfd_kill(pidfd_) != 0 && errno != ESRCH) {
    log_debug_bare(platform::win32_error_message(platform::win32_from_errno(errno)));
    return false;
  }
  // The kill is delivered at once; the process object becomes readable as it ends.
  pollfd p{pidfd_, POLLIN, 0};
  for (int i = 0; i < 20 && ::poll(&p, 1, 5) == 0; ++i) {
  }
  if (!ended_now()) return false;
  if (reaped_) {
    log_debug("process_child::terminate", "process has exited with code", exit_code_);
  } else {
    // Not our child: its exit code is its parent's to read.
    log_debug_handle("process_child::terminate", "GetExitCodeProcess has failed for handle", pidfd_);
    log_debug_bare(platform::win32_error_message(platform::ERROR_ACCESS_DENIED));
  }
  return true;
}

process_list& started_children() {
  static process_list list;
  return list;
}

std::mutex& started_children_lock() {
  static std::mutex m;
  return m;
}

std::string agent_temp_folder() {
  const char* env = std::getenv("KX_VOZI_TEMP_FOLDER");
  return env && *env ? env : "/var/lib/Varnholt/Kestrix Vozi/temp";
}

bool find_processes(const std::string& fragment, process_list& out) {
  static constexpr const char* op = "find_processes";
  log_debug(op, "enter");
  out.clear();
  DIR* proc = ::opendir("/proc");
  if (!proc) {
    log_error(op, "EnumProcesses returned an error. Unable to enumerate processes.");
    report_last_error(op, platform::win32_from_errno(errno));
    return false;
  }
  std::vector<int> pids;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*e->d_name && !*end && pid > 0 && pid != ::getpid()) pids.push_back(static_cast<int>(pid));
  }
  ::closedir(proc);
  std::sort(pids.begin(), pids.end());
  for (int pid : pids) {
    // Open first, then read the image: the pidfd pins the process the name belongs to.
    const int fd = pidfd_open(pid);
    if (fd < 0) continue;
    if (::kill(pid, 0) != 0) {  // not ours to end
      ::close(fd);
      continue;
    }
    char image[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), image, sizeof image - 1);
    if (n <= 0) {
      // Ended meanwhile, or a kernel thread: nothing to end.
      ::close(fd);
      continue;
    }
    const std::string path(image, static_cast<size_t>(n));
    if (path.find(fragment) == std::string::npos) {
      ::close(fd);
      continue;
    }
    log_debug(op, "adding process", path);
    // An agent this program started is listed as its own entry, so only that entry reaps it.
    std::shared_ptr<process_child> mine;
    {
      std::lock_guard<std::mutex> lock(started_children_lock());
      for (const auto& c : started_children())
        if (c->pid() == pid && c->is_running()) mine = c;
    }
    if (mine) ::close(fd);
    out.push_back(mine ? mine : std::make_shared<process_child>(pid, fd));
  }
  log_debug(op, "processes found", static_cast<uint64_t>(out.size()));
  log_debug(op, "exit");
  return true;
}

bool is_vozi_agent_running() {
  static constexpr const char* op = "is_vozi_agent_running";
  log_debug(op, "enter");
  process_list found;
  bool running = false;
  if (find_processes(agent_image_fragment, found) && !found.empty()) {
    if (found.size() >= 2) log_error(op, "more than 1 host agent process is running");
    running = found.front()->is_running();
  }
  log_debug(op, "exit");
  return running;
}

void reap_adopted_children() {
  for (int i = 0; i < 256; ++i) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    std::shared_ptr<process_child> mine;
    {
      std::lock_guard<std::mutex> lock(started_children_lock());
      for (const auto& c : started_children())
        if (c->pid() == info.si_pid && !c->reaped()) mine = c;
    }
    if (mine) mine->is_running();
    else ::waitpid(info.si_pid, nullptr, WNOHANG);
  }
}

namespace {

// One phase of kill_processes: up to three attempts, the counter running 2, 1, 0.
void kill_phase(const char* fragment, bool agent) {
  static constexpr const char* op = "kill_processes";
  for (int counter = 2; counter >= 0; --counter) {
    log_debug(op, agent ? "terminating host agent ..." : "terminating plugins ...",
              "retry " + std::to_string(counter));
    process_list found;
    if (!find_processes(fragment, found)) {
      log_debug(op, "find_processes failed");
      return;
    }
    if (found.empty()) {
      log_debug(op, agent ? "host agent is not running" : "no plugin is running");
      return;
    }
    if (agent) log_debug(op, "host agent is running");
    else log_debug(op, "found running plugins", "count " + std::to_string(found.size()));
    for (auto& p : found)
      if (p->is_running()) p->terminate();
    sleep_ms(100);
    reap_adopted_children();
  }
}

}  // namespace

void kill_processes() {
  log_debug("kill_processes", "enter");
  kill_phase(agent_image_fragment, true);
  kill_phase(plugin_image_fragment, false);
  log_debug("kill_processes", "exit");
}

void cleanup() {
  static constexpr const char* op = "cleanup";
  log_debug(op, "enter");
  try {
    kill_processes();
    log_debug(op, "wait before deleting temp directory for", "1000 ms");
    sleep_ms(1000);
    cleanup_temp_directory();
  } catch (...) {
    log_exception(op, std::current_exception());
  }
  log_debug(op, "exit");
}

void cleanup_temp_directory() {
  log_debug("cleanup_temp_directory", "enter");
  delete_tree(agent_temp_folder(), 0);
  log_debug("cleanup_temp_directory", "exit");
}

bool delete_tree(const std::string& folder, unsigned depth) {
  static constexpr const char* op = "delete_tree";
  log_debug(op, "directory " + folder, "level " + std::to_string(depth));
  // O_NOFOLLOW: a folder that is itself a link is never entered.
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = dfd >= 0 ? ::fdopendir(dfd) : nullptr;
  if (!dir) {
    if (dfd >= 0) ::close(dfd);
    log_debug(op, "directory is empty.");
    return false;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    errno = 0;
  }
  const int list_error = errno;
  std::sort(names.begin(), names.end());
  bool ok = true;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st{};
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
      if (!delete_tree(path, depth + 1)) {
        log_debug(op, "recursive call to delete_tree returned an error. Unable to delete directory", path);
        ok = false;
        break;
      }
      continue;
    }
    // Files and links (to folders or files) go as themselves; a link is never followed. Read-only
    // files need no attribute change here: removal is the folder's right.
    log_debug(op, "deleting file", path);
    if (::unlinkat(dfd, name.c_str(), 0) != 0) {
      const uint32_t code = platform::win32_from_errno(errno);
      log_debug(op, "DeleteFile returned an error. Unable to delete directory", path);
      report_last_error(op, code);
      ok = false;
      break;
    }
    log_debug(op, "file " + path, "deleted");
  }
  ::closedir(dir);
  if (!ok) return false;
  if (list_error != 0) {
    log_debug(op, "FindNextFile returned an error.", platform::win32_error_message(platform::win32_from_errno(list_error)));
    return false;
  }
  if (depth == 0) return true;
  if (::rmdir(folder.c_str()) != 0) {
    const uint32_t code = platform::win32_from_errno(errno);
    log_debug(op, "RemoveDirectory returned an error. Unable to delete empty directory", folder);
    report_last_error(op, code);
    return false;
  }
  log_debug(op, "directory " + folder, "deleted");
  return true;
}
