#include "base/child_process.h"

#include "base/impersonation.h"
#include "platform/errors.h"
#include "platform/logon.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string lower_name(std::string_view text) {
  std::string n(text.substr(0, text.find('=')));
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return n;
}

bool less_nocase(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::vector<std::string> merge_environment(const std::vector<std::string>& additions) {
  std::vector<std::string> out;
  std::set<std::string> names;
  for (const std::string& a : additions) {
    if (a.find('=') == std::string::npos) {
      out.push_back(a);  // kept unchanged, names nothing
      continue;
    }
    if (!names.insert(lower_name(a)).second) continue;  // the first addition of a name wins
    out.push_back(a);
  }
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    size_t eq = v.find('=');
    if (eq == 0 || eq == std::string_view::npos) continue;
    if (names.count(lower_name(v))) continue;
    out.emplace_back(v);
  }
  std::sort(out.begin(), out.end(), less_nocase);
  return out;
}

// Envwait: reads the child's "NAME=value" lines up to the empty line (or end, or the size limit),
// puts them into the queue as "line\r\n", answers the child and closes the socket.
void capture_environment(int& fd, MemQ* queue) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < envwait_capture_limit) {
    if (got.rfind("\n", 0) == 0 || got.find("\n\n") != std::string::npos) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[1024];
    ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  size_t end = got.rfind("\n", 0) == 0 ? 0 : got.find("\n\n");
  if (end != std::string::npos) got.resize(end + (end ? 1 : 0));
  if (got.size() > envwait_capture_limit) got.resize(envwait_capture_limit);
  if (queue) {
    queue->discard(queue->count());
    size_t pos = 0;
    while (pos < got.size()) {
      size_t nl = got.find('\n', pos);
      std::string_view line(got.data() + pos, (nl == std::string::npos ? got.size() : nl) - pos);
      if (!line.empty()) {
        queue->append(line);
        queue->append("\r\n");
      }
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  ::send(fd, "\n", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
  fd = -1;
}

enum class wait_end { ended, no_time, timed_out, aborted, failed };

// Waits for the child, the abort object and the envwait socket until the limit; envwait requests are
// served on the way.
wait_end wait_child(platform::child_process& child, platform::waitable* abort, int& envwait_fd, MemQ* capture,
                    uint32_t limit_ms, const qpc_stopwatch& timer) {
  while (true) {
    uint64_t elapsed = timer.elapsed_ms();
    if (elapsed >= limit_ms) return wait_end::no_time;
    platform::fd_waitable process(child.pidfd());
    std::vector<platform::waitable*> objects{&process};
    int abort_index = -1, envwait_index = -1;
    if (abort) {
      abort_index = static_cast<int>(objects.size());
      objects.push_back(abort);
    }
    std::unique_ptr<platform::fd_waitable> envw;
    if (envwait_fd >= 0) {
      envwait_index = static_cast<int>(objects.size());
      envw = std::make_unique<platform::fd_waitable>(envwait_fd);
      objects.push_back(envw.get());
    }
    uint32_t r = platform::wait_for_multiple(objects, false, static_cast<uint32_t>(limit_ms - elapsed));
    if (r == platform::WAIT_TIMEOUT) return wait_end::timed_out;
    if (r == platform::WAIT_OBJECT_0) return wait_end::ended;
    if (abort_index >= 0 && r == platform::WAIT_OBJECT_0 + static_cast<uint32_t>(abort_index)) return wait_end::aborted;
    if (envwait_index >= 0 && r == platform::WAIT_OBJECT_0 + static_cast<uint32_t>(envwait_index)) {
      capture_environment(envwait_fd, capture);
      continue;
    }
    return wait_end::failed;
  }
}

// The socket pair of envwait: the child's end (inherited) and ours.
bool make_envwait(int& ours, int& theirs) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  ours = sv[0];
  theirs = sv[1];
  return true;
}

std::vector<std::string> additions_list(const char* const* additions) {
  std::vector<std::string> v;
  for (const char* const* a = additions; a && *a; ++a) v.emplace_back(*a);
  return v;
}

bool is_local_domain(const secret_text& domain) {
  if (!domain.held() || domain.empty() || domain.view() == ".") return true;
  return strcasecmp(domain.c_str(), platform::computer_name().c_str()) == 0;
}

void add_identity_variables(std::vector<std::string>& adds, const platform::account_identity& id) {
  adds.push_back("HOME=" + id.home);
  adds.push_back("USER=" + id.name);
  adds.push_back("LOGNAME=" + id.name);
  if (!id.shell.empty()) adds.push_back("SHELL=" + id.shell);
}

// The shared body of the one-call runners.
int run_common(const char* program, const char* command_line, const char* directory,
               std::vector<std::string> adds, const platform::account_identity* identity, MemQ* env_capture,
               uint32_t* exit_code, uint32_t* elapsed_ms, uint32_t time_limit_s, platform::waitable* abort) {
  qpc_stopwatch timer;
  platform::spawn_request req;
  req.program = program ? program : "";
  req.command_line = command_line ? command_line : "";
  req.directory = directory ? directory : "";
  req.identity = identity;
  int ours = -1, theirs = -1;
  if (env_capture) {
    if (make_envwait(ours, theirs)) {
      adds.insert(adds.begin(), std::string(envwait_fd_variable) + "=" + std::to_string(theirs));
      req.keep_fds.push_back(theirs);
    } else {
      std::fputs("envwait[0] not created\n", stdout);
    }
  }
  req.environment = merge_environment(adds);
  req.inherit_environment = false;
  platform::child_process child;
  uint32_t rc = platform::spawn_process(req, child);
  if (theirs >= 0) ::close(theirs);
  if (rc != 0) {
    if (ours >= 0) ::close(ours);
    platform::set_last_error(rc);
    return run_not_started;
  }
  uint64_t limit = uint64_t{time_limit_s} * 1000;
  wait_end end = wait_child(child, abort, ours, env_capture, static_cast<uint32_t>(std::min<uint64_t>(limit, 0xFFFFFFFEu)), timer);
  if (ours >= 0) ::close(ours);
  switch (end) {
    case wait_end::ended:
      if (exit_code) *exit_code = child.wait();
      if (elapsed_ms) *elapsed_ms = static_cast<uint32_t>(timer.elapsed_ms());
      return run_done;
    case wait_end::no_time:
    case wait_end::timed_out:
      child.kill_group();
      child.wait();
      if (exit_code) *exit_code = 0;  // as TerminateProcess(0)
      return run_time_limit;
    case wait_end::aborted:
      child.kill_group();  // no program outlives the service
      return run_aborted;
    default:
      child.kill_group();
      return run_wait_failed;
  }
}

}  // namespace

std::vector<std::string> child_environment(const char* const* additions) {
  return merge_environment(additions_list(additions));
}

std::string build_environment_block(const char* const* additions, bool wide) {
  std::string block;
  for (const std::string& v : child_environment(additions)) {
    block += v;
    block += '\0';
  }
  block.append(4, '\0');
  if (!wide) return block;
  std::string w;
  w.reserve(block.size() * 2);
  for (char c : block) {
    w += c;
    w += '\0';
  }
  return w;
}

uint32_t local_logon(const secret_text& domain, const secret_text& user, const secret_text& password,
                     platform::account_identity& out) {
  if (::geteuid() != 0 || !is_local_domain(domain) || user.empty()) return platform::ERROR_LOGON_FAILURE;
  if (platform::check_local_password(user.c_str(), password.c_str()) != 0) return platform::ERROR_LOGON_FAILURE;
  return platform::lookup_local_account(user.c_str(), out);
}

int run_program(const char* program, const char* command_line, const char* directory,
                const char* const* additions, MemQ* env_capture, uint32_t* exit_code, uint32_t* elapsed_ms,
                uint32_t time_limit_s, platform::waitable* abort) {
  return run_common(program, command_line, directory, additions_list(additions), nullptr, env_capture, exit_code,
                    elapsed_ms, time_limit_s, abort);
}

int run_program_as_user(const char* program, const char* command_line, const char* directory,
                        credential_source& credentials, void* /*unused*/, const char* const* additions,
                        MemQ* env_capture, uint32_t* exit_code, uint32_t* elapsed_ms, uint32_t time_limit_s,
                        platform::waitable* abort) {
  secret_text user, domain, password;
  if (!credentials.get(user, domain, password)) return run_no_credentials;
  platform::account_identity id;
  uint32_t rc = local_logon(domain, user, password, id);
  password.clear();
  if (rc != 0) {
    platform::set_last_error(rc);
    return run_not_started;
  }
  std::vector<std::string> adds = additions_list(additions);
  add_identity_variables(adds, id);
  return run_common(program, command_line, directory, std::move(adds), &id, env_capture, exit_code, elapsed_ms,
                    time_limit_s, abort);
}

kxSpawnProcess::kxSpawnProcess() = default;

kxSpawnProcess::~kxSpawnProcess() { closeProcess(); }

bool kxSpawnProcess::prepareOutputPipe(int& child_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  cancel_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (cancel_fd_ < 0) {
    ::close(p[0]);
    ::close(p[1]);
    return false;
  }
  pipe_rd_ = p[0];
  child_end = p[1];
  return true;
}

void kxSpawnProcess::reader_main(int fd) {
  char buf[4096];
  while (true) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p[1].revents & POLLIN)) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> g(output_lock_);
    // A chunk is kept only while the queue is below the limit; the rest is read and dropped, so a
    // talkative child never blocks on a full pipe.
    if (output && output->count() < output_limit) output->append(buf, static_cast<size_t>(n));
  }
  reader_done_ = true;
}

bool kxSpawnProcess::startProcess(const char* program, const char* command_line) {
  status = 0;
  last_error = 0;
  std::vector<std::string> adds;
  if (additions)
    for (auto& [name, value] : *additions) adds.push_back(name + "=" + value);

  platform::account_identity id;
  bool as_user = credential != nullptr;
  timer_.restart();
  if (as_user) {
    if (!credential->is_open()) {
      status = status_not_open;
      last_error = 4;
      return false;
    }
    secret_text domain, user, password;
    int rc = credential->get_domain_user_password(domain, user, password, true);
    if (rc != 0) {
      status = status_secrets;
      last_error = static_cast<uint32_t>(rc);
      return false;
    }
    timer_.restart();
    uint32_t lr = local_logon(domain, user, password, id);
    if (lr != 0) {
      status = status_logon;
      last_error = lr;
      return false;
    }
    add_identity_variables(adds, id);
  }

  platform::spawn_request req;
  req.program = program ? program : "";
  req.command_line = command_line ? command_line : "";
  req.identity = as_user ? &id : nullptr;
  int theirs = -1, child_out = -1;
  if (env_capture) {
    if (make_envwait(envwait_fd_, theirs)) {
      adds.insert(adds.begin(), std::string(envwait_fd_variable) + "=" + std::to_string(theirs));
      req.keep_fds.push_back(theirs);
    }
  }
  if (additions || as_user || theirs >= 0) {
    req.environment = merge_environment(adds);
    req.inherit_environment = false;
  }
  if (output) {
    if (!prepareOutputPipe(child_out)) {
      status = as_user ? status_create_as_user : status_create;
      last_error = platform::win32_from_errno(errno);
      if (theirs >= 0) ::close(theirs);
      return false;
    }
    req.stdout_fd = child_out;
  }
  // Standard input comes from an anonymous memory file: it holds secrets, so it never touches a disk
  // and a child that reads nothing cannot block the service on a full pipe.
  int child_in = -1;
  if (!input.empty()) {
    child_in = ::memfd_create("kxspawn-input", MFD_CLOEXEC);
    if (child_in < 0 || ::write(child_in, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
        ::lseek(child_in, 0, SEEK_SET) != 0) {
      status = as_user ? status_create_as_user : status_create;
      last_error = platform::win32_from_errno(errno);
      if (child_in >= 0) ::close(child_in);
      if (theirs >= 0) ::close(theirs);
      if (child_out >= 0) ::close(child_out);
      return false;
    }
    req.stdin_fd = child_in;
  }
  uint32_t rc = platform::spawn_process(req, child_);
  if (child_in >= 0) ::close(child_in);
  if (theirs >= 0) ::close(theirs);
  if (child_out >= 0) ::close(child_out);  // only the child writes to the pipe
  if (rc != 0) {
    status = as_user ? status_create_as_user : status_create;
    last_error = rc;
    return false;
  }
  if (pipe_rd_ >= 0) {
    reader_done_ = false;
    reader_ = std::thread([this, fd = pipe_rd_] { reader_main(fd); });
  }
  return true;
}

bool kxSpawnProcess::waitForExit() {
  if (!child_.started()) {
    status = status_wait_failed;
    last_error = 5;
    return false;
  }
  wait_end end = wait_child(child_, abort_event, envwait_fd_, env_capture.get(), time_limit_ms, timer_);
  switch (end) {
    case wait_end::ended:
      exit_code = child_.wait();
      elapsed_ms = static_cast<uint32_t>(timer_.elapsed_ms());
      return true;
    case wait_end::no_time:
      status = status_no_time;
      last_error = 4;
      break;
    case wait_end::timed_out:
      status = status_timed_out;
      last_error = 4;
      break;
    case wait_end::aborted:
      status = status_aborted;
      last_error = 3;
      break;
    default:
      status = status_wait_failed;
      last_error = 5;
      break;
  }
  child_.kill_group();
  child_.wait();
  exit_code = 0;  // as TerminateProcess(0)
  elapsed_ms = static_cast<uint32_t>(timer_.elapsed_ms());
  return false;
}

void kxSpawnProcess::closeProcess() {
  if (reader_.joinable()) {
    // The reader ends at the pipe's end; a descendant that keeps the pipe open is not waited for long.
    for (int i = 0; i < 400 && !reader_done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!reader_done_) {
      uint64_t one = 1;
      ssize_t w = ::write(cancel_fd_, &one, sizeof one);
      (void)w;
    }
    reader_.join();
  }
  for (int* fd : {&pipe_rd_, &cancel_fd_, &envwait_fd_})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  child_ = platform::child_process();  // a child still running is killed with its group and reaped
}
