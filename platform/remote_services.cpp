#include "platform/remote_services.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/process.h"

namespace platform {

namespace {

thread_local std::string t_last_detail;

constexpr uint32_t k_query_ms = 60000;
// net waits for a started or stopped service to settle before it returns.
constexpr uint32_t k_control_ms = 120000;
constexpr unsigned k_status_workers = 8;

struct named_code {
  const char* name;
  uint32_t code;
};

// The WERR_ names net prints for the service and shutdown calls.
constexpr named_code k_werr[] = {
    {"WERR_OK", 0},
    {"WERR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
    {"WERR_INVALID_HANDLE", ERROR_INVALID_HANDLE},
    {"WERR_BADFID", ERROR_INVALID_HANDLE},
    {"WERR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY},
    {"WERR_NOMEM", ERROR_NOT_ENOUGH_MEMORY},
    {"WERR_NOT_SUPPORTED", ERROR_NOT_SUPPORTED},
    {"WERR_BAD_NETPATH", ERROR_BAD_NETPATH},
    {"WERR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER},
    {"WERR_INVALID_PARAM", ERROR_INVALID_PARAMETER},
    {"WERR_INVALID_NAME", ERROR_INVALID_NAME},
    {"WERR_MORE_DATA", ERROR_MORE_DATA},
    {"WERR_DEPENDENT_SERVICES_RUNNING", 1051},
    {"WERR_SERVICE_REQUEST_TIMEOUT", ERROR_SERVICE_REQUEST_TIMEOUT},
    {"WERR_SERVICE_ALREADY_RUNNING", ERROR_SERVICE_ALREADY_RUNNING},
    {"WERR_SERVICE_DISABLED", ERROR_SERVICE_DISABLED},
    {"WERR_SERVICE_DOES_NOT_EXIST", ERROR_SERVICE_DOES_NOT_EXIST},
    {"WERR_NO_SUCH_SERVICE", ERROR_SERVICE_DOES_NOT_EXIST},
    {"WERR_SERVICE_CANNOT_ACCEPT_CTRL", ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
    {"WERR_SERVICE_NOT_ACTIVE", ERROR_SERVICE_NOT_ACTIVE},
    {"WERR_SERVICE_MARKED_FOR_DELETE", ERROR_SERVICE_MARKED_FOR_DELETE},
    {"WERR_SERVICE_EXISTS", ERROR_SERVICE_EXISTS},
    {"WERR_SERVICE_LOGON_FAILED", ERROR_SERVICE_LOGON_FAILED},
    {"WERR_SHUTDOWN_IN_PROGRESS", 1115},
    {"WERR_PRIVILEGE_NOT_HELD", ERROR_PRIVILEGE_NOT_HELD},
    {"WERR_LOGON_FAILURE", ERROR_LOGON_FAILURE},
};

// The NT_STATUS_ names of connecting and logging on.
constexpr named_code k_ntstatus[] = {
    {"NT_STATUS_LOGON_FAILURE", ERROR_LOGON_FAILURE},
    {"NT_STATUS_WRONG_PASSWORD", ERROR_LOGON_FAILURE},
    {"NT_STATUS_NO_SUCH_USER", ERROR_LOGON_FAILURE},
    {"NT_STATUS_ACCOUNT_RESTRICTION", ERROR_ACCOUNT_RESTRICTION},
    {"NT_STATUS_INVALID_LOGON_HOURS", ERROR_ACCOUNT_RESTRICTION},
    {"NT_STATUS_INVALID_WORKSTATION", ERROR_ACCOUNT_RESTRICTION},
    {"NT_STATUS_PASSWORD_EXPIRED", ERROR_PASSWORD_EXPIRED},
    {"NT_STATUS_ACCOUNT_DISABLED", ERROR_ACCOUNT_DISABLED},
    {"NT_STATUS_PASSWORD_MUST_CHANGE", ERROR_PASSWORD_MUST_CHANGE},
    {"NT_STATUS_ACCOUNT_LOCKED_OUT", ERROR_ACCOUNT_LOCKED_OUT},
    {"NT_STATUS_ACCESS_DENIED", ERROR_ACCESS_DENIED},
    {"NT_STATUS_INVALID_PARAMETER", ERROR_INVALID_PARAMETER},
    {"NT_STATUS_NOT_SUPPORTED", ERROR_NOT_SUPPORTED},
    {"NT_STATUS_NO_MEMORY", ERROR_NOT_ENOUGH_MEMORY},
};

bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// A host name or address net takes as one: no option look-alike, no blanks or control characters.
bool host_ok(std::string_view host) {
  if (host.empty() || host.front() == '-') return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']' || c >= 0x80;
  });
}

bool service_name_ok(std::string_view name) {
  return !name.empty() && name.front() != '-' && !has_control(name) && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

bool login_ok(const smb_login& login) {
  return !has_control(login.user) && !has_control(login.password) && !has_control(login.domain);
}

// The last non-empty line of an output.
std::string last_line(const std::string& output) {
  size_t end = output.size();
  while (end > 0) {
    while (end > 0 && (output[end - 1] == '\n' || output[end - 1] == '\r' || output[end - 1] == ' ')) --end;
    const size_t begin = output.rfind('\n', end ? end - 1 : 0);
    const size_t from = begin == std::string::npos ? 0 : begin + 1;
    if (end > from) return output.substr(from, end - from);
    if (begin == std::string::npos) break;
    end = begin;
  }
  return {};
}

// The first name of a family (prefix + upper-case letters, digits, "_") in the output.
std::string first_name(const std::string& output, std::string_view prefix) {
  for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(output[at - 1])) || output[at - 1] == '_')) continue;
    size_t end = at + prefix.size();
    while (end < output.size() && (std::isupper(static_cast<unsigned char>(output[end])) ||
                                   std::isdigit(static_cast<unsigned char>(output[end])) || output[end] == '_'))
      ++end;
    if (end > at + prefix.size()) return output.substr(at, end - at);
  }
  return {};
}

struct net_result {
  uint32_t error = 0;  // 0: net exited with 0
  std::string output;  // standard output and error, in the order written
};

void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

class fd_guard {
 public:
  explicit fd_guard(int fd = -1) : fd_(fd) {}
  ~fd_guard() {
    if (fd_ >= 0) ::close(fd_);
  }
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// One run of `net rpc <args>` against the host; `timeout_error` answers a run past its limit.
net_result run_net(const std::string& host, const smb_login& login, const std::vector<std::string>& args,
                   uint32_t limit_ms, uint32_t timeout_error) {
  net_result r;
  if (!host_ok(host)) {
    r.error = RPC_S_INVALID_NET_ADDR;
    r.output = "the host name \"" + host + "\" is not a machine name or address";
    return r;
  }
  if (!login_ok(login)) {
    r.error = ERROR_LOGON_FAILURE;
    r.output = "the credential holds a line break or control character, which cannot be passed on";
    return r;
  }
  fd_guard out(::memfd_create("kx-net-output", MFD_CLOEXEC));
  if (out.get() < 0) {
    r.error = win32_from_errno(errno);
    r.output = std::string("cannot make a buffer for net's answer: ") + std::strerror(errno);
    return r;
  }
  // The login as net's authentication file, read once from a pipe.
  int auth[2];
  if (::pipe2(auth, O_CLOEXEC) != 0) {
    r.error = win32_from_errno(errno);
    r.output = std::string("cannot make a pipe for the login: ") + std::strerror(errno);
    return r;
  }
  fd_guard auth_read(auth[0]), auth_write(auth[1]);
  const bool anonymous = login.user.empty();
  if (!anonymous) {
    std::string file = "username = " + login.user + "\npassword = " + login.password + "\n";
    if (!login.domain.empty() && login.domain != ".") file += "domain = " + login.domain + "\n";
    // Far below a pipe's capacity: the write never waits for the reader.
    const ssize_t n = ::write(auth_write.get(), file.data(), file.size());
    const bool written = n == ssize_t(file.size());
    wipe(file);
    if (!written) {
      r.error = ERROR_LOGON_FAILURE;
      r.output = "the login could not be handed to net";
      return r;
    }
  }
  auth_write.reset();

  std::vector<std::string> argv = {"net", "rpc"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--server=" + host);
  argv.push_back("--port=" + std::to_string(smb_port()));
  argv.push_back("--debuglevel=0");
  if (const std::string conf = smb_client_config(); !conf.empty()) argv.push_back("--configfile=" + conf);
  if (anonymous) {
    argv.push_back("--user=%");
    argv.push_back("--no-pass");
  } else {
    argv.push_back("--authentication-file=/dev/fd/" + std::to_string(auth_read.get()));
  }
  spawn_request req;
  req.command_line = "net";
  for (size_t i = 1; i < argv.size(); ++i) req.command_line += " " + quote_command_argument(argv[i]);
  req.inherit_environment = false;
  req.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", "HOME=/"};
  req.stdout_fd = out.get();
  req.stderr_fd = out.get();
  if (!anonymous) req.keep_fds.push_back(auth_read.get());
  child_process child;
  if (const uint32_t rc = spawn_process(req, child)) {
    r.error = RPC_S_SERVER_UNAVAILABLE;
    r.output = rc == ERROR_FILE_NOT_FOUND ? "Samba's net program is not installed (package samba-common-bin)"
                                          : "net could not be started: " + win32_error_message(rc);
    return r;
  }
  auth_read.reset();
  uint32_t exit_code = 0;
  if (!wait_within(child, limit_ms, exit_code)) {
    r.error = timeout_error;
    r.output = "no answer from " + host + " within " + std::to_string(limit_ms / 1000) + " seconds";
    return r;
  }
  r.output = read_from_start(out.get());
  if (exit_code != 0) r.error = remote_net_error(r.output);
  return r;
}

// Keeps the detail of the run for the thread and answers its error.
uint32_t settle(const net_result& r) {
  t_last_detail = r.error ? last_line(r.output) : std::string();
  return r.error;
}

// "Name = value" of `net rpc service status`'s configuration details.
std::string detail_value(const std::string& output, std::string_view key) {
  size_t at = 0;
  while ((at = output.find(key, at)) != std::string::npos) {
    const size_t line = output.rfind('\n', at);
    const size_t begin = line == std::string::npos ? 0 : line + 1;
    const bool at_start = output.find_first_not_of(" \t", begin) == at;
    size_t eq = output.find_first_not_of(' ', at + key.size());
    if (at_start && eq != std::string::npos && output[eq] == '=') {
      const size_t from = std::min(output.size(), eq + 2);
      const size_t end = output.find('\n', from);
      return output.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    at += key.size();
  }
  return {};
}

class remote_manager final : public service_manager {
 public:
  remote_manager(std::string host, const smb_login& login, std::vector<service_entry> listed)
      : host_(std::move(host)), listed_(std::move(listed)) {
    login_.domain = login.domain;
    login_.user = login.user;
    login_.password = login.password;
  }

  uint32_t create(const service_config&) override { return ERROR_NOT_SUPPORTED; }
  uint32_t remove(std::string_view) override { return ERROR_NOT_SUPPORTED; }
  uint32_t dependencies(std::vector<service_dependency>& out) override {
    out.clear();
    return ERROR_NOT_SUPPORTED;
  }

  uint32_t query_config(std::string_view name, service_config& out) override {
    out = service_config{};
    net_result r;
    if (const uint32_t e = status_run(name, r)) return e;
    out.name = std::string(name);
    out.display_name = detail_value(r.output, "Display Name");
    out.account = detail_value(r.output, "Start Name");
    if (std::string path = detail_value(r.output, "Executable Path"); !path.empty()) out.argv = {path};
    const std::string start = detail_value(r.output, "Start Type");
    if (!start.empty()) out.start_type = uint32_t(std::strtoul(start.c_str(), nullptr, 0));
    return ERROR_SUCCESS;
  }

  uint32_t query(std::string_view name, service_status& out) override {
    out = service_status{};
    net_result r;
    if (const uint32_t e = status_run(name, r)) return e;
    out.state = remote_parse_state(r.output, std::string(name));
    if (out.state == 0) return settle_unread(r);
    out.controls_accepted = out.state == SERVICE_RUNNING ? uint32_t(SERVICE_ACCEPT_STOP) : 0u;
    return ERROR_SUCCESS;
  }

  uint32_t start(std::string_view name) override {
    if (!service_name_ok(name)) return ERROR_INVALID_NAME;
    const net_result r = run_net(host_, login_, {"service", "start", std::string(name)}, k_control_ms,
                                 ERROR_SERVICE_REQUEST_TIMEOUT);
    return settle(r);
  }

  uint32_t control(std::string_view name, uint32_t code, service_status& out) override {
    out = service_status{};
    if (code == SERVICE_CONTROL_INTERROGATE) return query(name, out);
    if (code != SERVICE_CONTROL_STOP) return ERROR_INVALID_PARAMETER;
    if (!service_name_ok(name)) return ERROR_INVALID_NAME;
    const net_result r = run_net(host_, login_, {"service", "stop", std::string(name)}, k_control_ms,
                                 ERROR_SERVICE_REQUEST_TIMEOUT);
    if (const uint32_t e = settle(r)) return e;
    out.state = remote_parse_state(r.output, std::string(name));
    if (out.state == 0) return query(name, out);
    return ERROR_SUCCESS;
  }

  // The listed services with their states; a state that cannot be read stays 0 ("unknown").
  uint32_t enumerate(std::vector<service_entry>& out) override {
    out = listed_;
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i = next++; i < out.size(); i = next++) {
        service_status st;
        if (query(out[i].name, st) == ERROR_SUCCESS) out[i].status = st;
        else out[i].status.state = 0;
      }
    };
    std::vector<std::thread> workers;
    const size_t n = std::min<size_t>(k_status_workers, out.size());
    for (size_t i = 1; i < n; ++i) workers.emplace_back(work);
    work();
    for (std::thread& t : workers) t.join();
    std::sort(out.begin(), out.end(),
              [](const service_entry& a, const service_entry& b) { return ascii_lower(a.name) < ascii_lower(b.name); });
    t_last_detail.clear();
    return ERROR_SUCCESS;
  }

  uint32_t key_name(std::string_view display_name, std::string& out) override {
    out.clear();
    const std::string wanted = ascii_lower(display_name);
    for (const service_entry& s : listed_)
      if (!wanted.empty() && ascii_lower(s.display_name) == wanted) {
        out = s.name;
        return ERROR_SUCCESS;
      }
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }

 protected:
  uint32_t store_config(const service_config&) override { return ERROR_NOT_SUPPORTED; }

 private:
  uint32_t status_run(std::string_view name, net_result& r) {
    if (!service_name_ok(name)) return ERROR_INVALID_NAME;
    r = run_net(host_, login_, {"service", "status", std::string(name)}, k_query_ms, RPC_S_SERVER_UNAVAILABLE);
    return settle(r);
  }

  // An answer net gave without the line it always prints.
  static uint32_t settle_unread(const net_result& r) {
    t_last_detail = "net's answer held no service state: " + last_line(r.output);
    return RPC_S_CALL_FAILED;
  }

  std::string host_;
  smb_login login_;
  std::vector<service_entry> listed_;
};

}  // namespace

uint32_t remote_net_error(const std::string& output) {
  if (const std::string w = first_name(output, "WERR_"); !w.empty()) {
    for (const named_code& c : k_werr)
      if (w == c.name) return c.code ? c.code : RPC_S_CALL_FAILED;
    return RPC_S_CALL_FAILED;
  }
  if (const std::string s = first_name(output, "NT_STATUS_"); !s.empty()) {
    for (const named_code& c : k_ntstatus)
      if (s == c.name) return c.code;
    // Refused, reset, unreachable, timed out, no such pipe: nobody serves the call there.
    return RPC_S_SERVER_UNAVAILABLE;
  }
  if (output.find("Could not connect") != std::string::npos ||
      output.find("Unable to find a suitable server") != std::string::npos ||
      output.find("Connection failed") != std::string::npos)
    return RPC_S_SERVER_UNAVAILABLE;
  return RPC_S_CALL_FAILED;
}

std::vector<service_entry> remote_parse_service_list(const std::string& output) {
  std::vector<service_entry> rows;
  size_t begin = 0;
  while (begin < output.size()) {
    size_t end = output.find('\n', begin);
    if (end == std::string::npos) end = output.size();
    std::string_view line(output.data() + begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "%-20s    \"%s\"": the name, padding, four blanks, the quoted display name.
    const size_t open = line.find("    \"");
    if (open == std::string_view::npos || line.size() < open + 6 || line.back() != '"') continue;
    std::string_view name = line.substr(0, open);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty()) continue;
    service_entry e;
    e.name = std::string(name);
    e.display_name = std::string(line.substr(open + 5, line.size() - open - 6));
    rows.push_back(std::move(e));
  }
  return rows;
}

uint32_t remote_parse_state(const std::string& output, const std::string& name) {
  static constexpr struct {
    const char* text;
    uint32_t state;
  } k_states[] = {{"stopped", SERVICE_STOPPED},        {"start pending", SERVICE_START_PENDING},
                  {"stop pending", SERVICE_STOP_PENDING}, {"running", SERVICE_RUNNING},
                  {"resume pending", SERVICE_CONTINUE_PENDING}, {"pause pending", SERVICE_PAUSE_PENDING},
                  {"paused", SERVICE_PAUSED}};
  const std::string lead = name + " service is ";
  uint32_t found = 0;
  for (size_t at = output.find(lead); at != std::string::npos; at = output.find(lead, at + 1)) {
    if (at > 0 && output[at - 1] != '\n') continue;
    const size_t from = at + lead.size();
    const size_t end = output.find('\n', from);
    std::string state = output.substr(from, end == std::string::npos ? std::string::npos : end - from);
    while (!state.empty() && (state.back() == '.' || state.back() == '\r')) state.pop_back();
    for (const auto& s : k_states)
      if (state == s.text) found = s.state;
    // "Unknown State [n]"
    if (const size_t bracket = state.find('['); state.starts_with("Unknown State") && bracket != std::string::npos)
      found = uint32_t(std::strtoul(state.c_str() + bracket + 1, nullptr, 10));
  }
  return found;
}

std::unique_ptr<service_manager> open_remote_service_manager(const std::string& host, const smb_login& login,
                                                             uint32_t& error) {
  const net_result r = run_net(host, login, {"service", "list"}, k_query_ms, RPC_S_SERVER_UNAVAILABLE);
  error = settle(r);
  if (error) return nullptr;
  return std::make_unique<remote_manager>(host, login, remote_parse_service_list(r.output));
}

uint32_t remote_shutdown(const std::string& host, const smb_login& login, const std::string& message,
                         uint32_t timeout_s, bool force, bool reboot) {
  if (has_control(message)) {
    t_last_detail = "the shutdown message holds a control character";
    return ERROR_INVALID_PARAMETER;
  }
  std::vector<std::string> args = {"shutdown", "--timeout=" + std::to_string(timeout_s), "--comment=" + message};
  if (force) args.push_back("--force");
  if (reboot) args.push_back("--reboot");
  return settle(run_net(host, login, args, k_query_ms, RPC_S_SERVER_UNAVAILABLE));
}

std::string remote_services_last_detail() { return t_last_detail; }

}  // namespace platform
