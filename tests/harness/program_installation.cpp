#include "harness/program_installation.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string_view>

namespace kx_test {

bool wait_for(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void install_program_file(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::create_hard_link(from, to, ec);
  if (ec) std::filesystem::copy_file(from, to);
}

program_installation::program_installation(const std::string& source, const std::string& name,
                                           const std::string& logger)
    : program(dir + "/" + name), log_file(dir + "/logs/" + logger + "_log.txt") {
  std::filesystem::create_directories(dir + "/logs");
  std::filesystem::create_directories(root);
  install_program_file(source, program);
}

namespace {

// What a child needs to start as if the calling thread had forked it: that thread's mount and
// network namespaces (a test's thread may have entered its own), working folder and signal mask.
struct spawn_request {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* out_file = nullptr;
  int mounts = -1, network = -1, folder = -1;  // -1: the forking thread's own
  sigset_t mask{};
  pid_t answer = -1;  // what fork_exec answered, once the spawner took the request
};

// Whether the namespace `ns_fd` is the calling thread's own of that kind.
bool same_namespace(int ns_fd, const char* kind) {
  struct stat theirs {}, ours {};
  const std::string own = "/proc/thread-self/ns/" + std::string(kind);
  return ::fstat(ns_fd, &theirs) == 0 && ::stat(own.c_str(), &ours) == 0 && theirs.st_ino == ours.st_ino &&
         theirs.st_dev == ours.st_dev;
}

// Forks and execs; answers the pid once the program runs (its exec done, so its output file is
// already the new one), -1 when it could not start. The child gets SIGKILL when the forking
// thread ends, which the caller makes the end of the test process.
pid_t fork_exec(const spawn_request& r) {
  // Entering a namespace takes privileges even when it is the one the child is in already.
  const int mounts = r.mounts >= 0 && !same_namespace(r.mounts, "mnt") ? r.mounts : -1;
  const int network = r.network >= 0 && !same_namespace(r.network, "net") ? r.network : -1;
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the test process has threads.
    ::close(ready[0]);
    int err = 0;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    if (mounts >= 0 && ::setns(mounts, CLONE_NEWNS) != 0) err = errno;
    if (!err && network >= 0 && ::setns(network, CLONE_NEWNET) != 0) err = errno;
    if (!err && r.folder >= 0 && ::fchdir(r.folder) != 0) err = errno;
    ::sigprocmask(SIG_SETMASK, &r.mask, nullptr);
    const int out = err ? -1 : ::open(r.out_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (!err && (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)) err = errno;
    if (!err) ::execve(r.program, r.argv, r.envp);
    if (!err) err = errno;
    [[maybe_unused]] ssize_t said = ::write(ready[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(ready[1]);
  int err = 0;
  ssize_t n;
  do n = pid > 0 ? ::read(ready[0], &err, sizeof err) : 0;
  while (n < 0 && errno == EINTR);
  ::close(ready[0]);
  if (pid > 0 && n > 0) {
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid > 0 ? pid : -1;
}

// Forks for threads other than the main one. A parent-death signal follows the thread that
// forked, not the process: a service started from a test's short-lived thread would die with that
// thread. This thread lives as long as the process, in the main thread's namespaces (so the
// namespaces of the thread that first used it do not outlive that thread), and its children enter
// the caller's.
class spawner {
 public:
  static spawner& of_this_process() {
    // A forked child of the test process has no such thread: it makes its own.
    static std::mutex lock;
    static spawner* one = nullptr;
    static pid_t owner = 0;
    std::lock_guard<std::mutex> g(lock);
    if (!one || owner != ::getpid()) {
      one = new spawner;  // never destroyed: children forked here die with the thread
      owner = ::getpid();
    }
    return *one;
  }

  pid_t run(spawn_request& r) {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [&] { return asked_ == answered_; });  // one request at a time
    const uint64_t mine = ++asked_;
    request_ = &r;
    changed_.notify_all();
    // Later requests may be answered before this thread wakes: each answer stays in its request.
    changed_.wait(g, [&] { return answered_ >= mine; });
    return r.answer;
  }

 private:
  spawner() { std::thread([this] { serve(); }).detach(); }

  void serve() {
    ::unshare(CLONE_FS);  // its own working folder and mount namespace, apart from the caller's
    for (const char* ns : {"mnt", "net"}) {
      const int main_ns = ::open(("/proc/" + std::to_string(::getpid()) + "/ns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (main_ns >= 0 && !same_namespace(main_ns, ns)) ::setns(main_ns, 0);
      if (main_ns >= 0) ::close(main_ns);
    }
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      changed_.wait(g, [&] { return asked_ != answered_; });
      request_->answer = fork_exec(*request_);
      answered_ = asked_;
      changed_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  spawn_request* request_ = nullptr;
  uint64_t asked_ = 0, answered_ = 0;
};

}  // namespace

pid_t program_installation::spawn(const std::vector<std::string>& args, const std::string& out_file) const {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("KX_PLATFORM_ROOT=") || v.starts_with("KX_SERVICE")) continue;
    bool given = false;
    for (const std::string& g : this->env) given = given || v.substr(0, v.find('=') + 1) == g.substr(0, g.find('=') + 1);
    if (!given) env.emplace_back(v);
  }
  env.insert(env.end(), this->env.begin(), this->env.end());
  env.push_back("KX_PLATFORM_ROOT=" + root);
  env.push_back("KX_SERVICE_EXIT_WAIT_MS=20");
  env.push_back("KX_SERVICE_MANAGER=local");
  // A stop waits for the probes under way; a CPU probe samples for 5 s unless told otherwise.
  if (!std::getenv("KX_CPU_SAMPLE_SECONDS")) env.push_back("KX_CPU_SAMPLE_SECONDS=1");
  std::vector<char*> envp, argv{const_cast<char*>(program.c_str())};
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  spawn_request r;
  r.program = program.c_str();
  r.argv = argv.data();
  r.envp = envp.data();
  r.out_file = out_file.c_str();
  ::pthread_sigmask(SIG_SETMASK, nullptr, &r.mask);
  // The main thread lives as long as the process: its children die with the process.
  if (::gettid() == ::getpid()) return fork_exec(r);
  r.mounts = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  r.network = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  r.folder = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const pid_t pid = spawner::of_this_process().run(r);
  for (int fd : {r.mounts, r.network, r.folder})
    if (fd >= 0) ::close(fd);
  return pid;
}

int program_installation::run(const std::vector<std::string>& args, const std::string& out_file) const {
  pid_t pid = spawn(args, out_file);
  return pid > 0 ? wait_exit(pid) : -1;
}

int program_installation::wait_exit(pid_t pid, int ms) {
  int status = 0;
  bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ms);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kx_test
