// Running other programs: the one-call runners run_program (the service's account) and
// run_program_as_user (a stored credential's local account), and kxSpawnProcess, which can also
// capture the child's standard output.
//
// Command lines are split by the Windows rules and started with execve, never through a shell
// (platform/process.h). Each child leads its own process group; a child that must end (time limit,
// abort, failed wait, owner gone) is killed with its whole group, so no program outlives the service.
//
// Environment: the caller's additions ("NAME=value"), then the service's own variables whose names
// no addition uses (names compared without regard to case), sorted without regard to case.
//
// Environment capture ("envwait"): when the caller passes a capture queue, the child inherits one end
// of a socket pair whose descriptor number is in the variable KX7_ENVWAIT_FD. The child writes its
// variables there as "NAME=value\n" lines (at most 8190 bytes are taken), then an empty line, and may
// then read one byte: the service's answer once it has read them. The queue receives each line
// followed by "\r\n". The socket is made for that child only; there is no named object to open.
//
// Running as another account needs the service to run as root and the credential to name a local
// account (domain ".", empty or the computer name): its password is checked through PAM and the child
// gets that account's uid, groups, home, USER and LOGNAME. Otherwise the logon fails (1326).
//
// A kxSpawnProcess belongs to one thread; its output reader thread owns the output queue until
// closeProcess has joined it.
#pragma once

#include "base/memq.h"
#include "base/qpc_stopwatch.h"
#include "base/secret.h"
#include "platform/process.h"
#include "platform/waitable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class cred_access;

inline constexpr const char* envwait_fd_variable = "KX7_ENVWAIT_FD";
inline constexpr uint32_t envwait_capture_limit = 8190;

// The merged environment of a child: `additions` (null-terminated array of "NAME=value"; null for
// none) then the service's environment, as NAME=value texts sorted without regard to case.
std::vector<std::string> child_environment(const char* const* additions);

// The designed block form of the same: each text with its terminating zero, then 4 zero bytes; in the
// wide form every byte becomes one 16-bit little-endian unit.
std::string build_environment_block(const char* const* additions, bool wide);

// Results of the one-call runners.
enum : int {
  run_done = 0,
  run_no_credentials = 1,
  run_not_started = 2,
  run_aborted = 3,
  run_time_limit = 4,
  run_wait_failed = 5,
};

// Runs the program under the service's account and waits at most `time_limit_s` seconds. `abort` may
// be null. On run_done, `exit_code` and `elapsed_ms` are set. A child that runs past the limit or is
// aborted is killed with its process group. On run_not_started the thread's last error says why.
int run_program(const char* program, const char* command_line, const char* directory,
                const char* const* additions, MemQ* env_capture, uint32_t* exit_code, uint32_t* elapsed_ms,
                uint32_t time_limit_s, platform::waitable* abort);

// Supplies the credentials of run_program_as_user.
class credential_source {
 public:
  virtual ~credential_source() = default;
  // True when user, domain and password were supplied.
  virtual bool get(secret_text& user, secret_text& domain, secret_text& password) = 0;
};

// As run_program, under the account the source names. run_no_credentials when the source supplies
// none; run_not_started when the logon fails or the child cannot be made (with the last error).
int run_program_as_user(const char* program, const char* command_line, const char* directory,
                        credential_source& credentials, void* unused, const char* const* additions,
                        MemQ* env_capture, uint32_t* exit_code, uint32_t* elapsed_ms, uint32_t time_limit_s,
                        platform::waitable* abort);

// Checks a local account's password and fills its identity; 0, or 1326 (also when the service is not
// root or the domain names another computer).
uint32_t local_logon(const secret_text& domain, const secret_text& user, const secret_text& password,
                     platform::account_identity& out);

class kxSpawnProcess {
 public:
  // Status codes naming the step that failed.
  enum : uint32_t {
    status_logon = 4,
    status_batch_logon = 5,
    status_token = 6,
    status_create_as_user = 7,
    status_create_with_logon = 8,
    status_create = 9,
    status_profile = 10,
    status_not_open = 0x80000001u,
    status_secrets = 0x40000003u,
    status_no_time = 0x20000001u,
    status_timed_out = 0x20000002u,
    status_aborted = 0x20000003u,
    status_wait_failed = 0x20000004u,
  };

  kxSpawnProcess();
  ~kxSpawnProcess();
  kxSpawnProcess(const kxSpawnProcess&) = delete;
  kxSpawnProcess& operator=(const kxSpawnProcess&) = delete;

  // Set by the caller before startProcess.
  std::unique_ptr<MemQ> env_capture;        // receives the child's environment (envwait)
  std::unique_ptr<MemQ> output;             // receives standard output; null: no pipe
  std::unique_ptr<std::vector<std::pair<std::string, std::string>>> additions;  // null: inherit
  cred_access* credential = nullptr;        // open credential; null: the service's account
  secret_text input;                        // the child's whole standard input (wiped when freed); empty: none
  bool load_profile = false;
  platform::waitable* abort_event = nullptr;
  uint32_t time_limit_ms = 300000;
  uint32_t output_limit = 32768;
  uint32_t creation_flags = 0x30;

  // Results.
  uint32_t elapsed_ms = 0;
  uint32_t exit_code = 0;
  uint32_t last_error = 0;
  uint32_t status = 0;

  bool startProcess(const char* program, const char* command_line);
  bool waitForExit();
  // Ends the reader (the output is complete afterwards), closes everything, kills a child that still
  // runs.
  void closeProcess();

 private:
  void reader_main(int fd);
  bool prepareOutputPipe(int& child_end);

  platform::child_process child_;
  qpc_stopwatch timer_;
  int pipe_rd_ = -1;
  int cancel_fd_ = -1;          // eventfd that ends the reader early
  int envwait_fd_ = -1;
  std::thread reader_;
  std::mutex output_lock_;      // guards `output` while the reader runs
  std::atomic<bool> reader_done_{false};
  std::vector<std::string> environment_;
};
