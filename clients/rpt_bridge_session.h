// The report link endpoint (`rpt_bridge_session`): one TCP connection between the monitoring service
// and the reporting service, the same code at both ends.
//
// Wire format (text lines, decimal numbers, CR LF; then exactly the counted body bytes):
//   request  "Q<seq> <command> <length>\r\n" body
//   answer   "A<seq> pass <length>\r\n" body   (any word other than "pass" is a failure)
//   banner   "<banner text>\r\n", sent first by the accepting end (default "200 Ready").
// Fields are separated by one blank or tab; leading blanks and tabs are skipped. Sequence and length
// are digits only (empty counts as 0), the length at most rpt_bridge_max_body. A header line longer
// than rpt_bridge_max_header, a bad number or a header with fewer than three fields closes the
// connection. A line beginning with anything but Q/q/A/a (a peer's banner) is a request of sequence 0
// without command: its body is read (third field, when digits) and it gets a fail answer of sequence 0.
//
// Requests wait in a pending list for their answer; every answer sink is delivered exactly once
// (status 0 pass, 1 fail, 497 deadline passed, 498 connection closed, 499 the waiter gave up) and
// released once. Incoming requests go to the handler registered under their command (ignoring case);
// without one they get an empty fail answer.
//
// Threads: `run` drives the socket on one thread (handlers run there; sinks are delivered there or by
// whoever closes the endpoint or gives up waiting). send_request, send_answer, request_wait,
// add_handler and find_handler are safe from any thread. `abort` belongs to the thread that runs (or
// ran) the loop; other threads stop a running loop through its stop event. Endpoints, handlers and
// sinks are reference counted (atomic); the creator holds the first reference.
//
// This file links against the base library only, so the reporting service's program can use it too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/socket.h"
#include "base/sync.h"
#include "platform/event.h"

inline constexpr uint32_t rpt_bridge_max_body = 0x800000;    // 8 MiB
inline constexpr uint32_t rpt_bridge_max_header = 1024;      // bytes before the CR LF
inline constexpr uint32_t rpt_bridge_no_deadline = 0xFFFFFFFF;

enum : int {
  rpt_status_pass = 0,
  rpt_status_fail = 1,
  rpt_status_expired = 497,
  rpt_status_closed = 498,
  rpt_status_gave_up = 499,
};

class rpt_bridge_session;

// Common reference count: the object is deleted by its last release.
class rpt_bridge_refcounted {
 public:
  virtual void add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  virtual void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  virtual ~rpt_bridge_refcounted() = default;

 private:
  std::atomic<int32_t> refs_{1};
};

// A command handler. `body` has `length` bytes and a terminating NUL and lives only during the call.
class kx8_rpt_bridge_cmdsink : public rpt_bridge_refcounted {
 public:
  virtual void handle(rpt_bridge_session& session, uint32_t sequence, const char* body, uint32_t length) = 0;
};

// An answer sink; `body` is given only with status 0 and 1 (null otherwise) and lives during the call.
class kx8_rpt_bridge_reqsink : public rpt_bridge_refcounted {
 public:
  virtual void deliver(uint32_t sequence, int status, const char* body, uint32_t length) = 0;
};

// Appends the body to its output queue (while one is attached), keeps "status was 0" and sets its
// event (manual reset).
class kx8_rpt_bridge_reqsink_wait final : public kx8_rpt_bridge_reqsink {
 public:
  explicit kx8_rpt_bridge_reqsink_wait(MemQ* output);
  void deliver(uint32_t sequence, int status, const char* body, uint32_t length) override;
  platform::event* event() { return event_.get(); }
  bool result();
  // The status it was delivered with (rpt_status_gave_up until then).
  int status();
  // Detaches the output queue: later deliveries no longer touch it.
  void detach_output();

 private:
  CSO lock_;
  std::unique_ptr<platform::event> event_;
  MemQ* output_;      // guarded by lock_
  bool result_ = false;  // guarded by lock_
  int status_ = rpt_status_gave_up;  // guarded by lock_
};

// One parsed header line.
struct rpt_bridge_header {
  enum kind_t { request, answer, other } kind = other;
  uint32_t sequence = 0;
  std::string command;  // request: the command; answer: the status word
  uint32_t length = 0;
};
// Parses one header line (without its CR LF); false for a violation that closes the connection.
bool rpt_bridge_parse_header(const char* line, size_t n, rpt_bridge_header& out);

class rpt_bridge_session {
 public:
  rpt_bridge_session();
  rpt_bridge_session(const rpt_bridge_session&) = delete;
  rpt_bridge_session& operator=(const rpt_bridge_session&) = delete;

  void add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // The last release closes the socket and frees everything (pending sinks get 498 first).
  void release();

  // A new endpoint (one reference, the caller's) for a socket the listener accepted: the template's
  // stop event, a copy of its banner and of its handler table (one more reference to each handler);
  // the socket is wrapped with an idle limit of 300 s and owned by the endpoint from here on.
  static rpt_bridge_session* accept_from_template(rpt_bridge_session& tpl, platform::socket_t accepted);

  // Gives the endpoint its connected socket (no-wait mode is set here).
  void set_socket(std::unique_ptr<wsTcp> socket);
  bool has_socket();
  // The stop event of `run` (not owned; null: none). Set before the loop runs.
  void set_stop_event(platform::waitable* stop) { stop_ = stop; }
  // The banner sent by `run` with the client flag clear (up to its first CR LF).
  void set_banner(const std::string& banner);

  // False when the name is empty or taken (ignoring case) or the handler missing.
  bool add_handler(const char* command, kx8_rpt_bridge_cmdsink* handler);
  // The handler without a new reference, or null.
  kx8_rpt_bridge_cmdsink* find_handler(const char* command);

  // Frames the request (the body queue is emptied into it) and adds the sink to the pending list with
  // `deadline` (seconds since 1970, rpt_bridge_no_deadline: none). The new sequence number, or -1
  // (sink untouched) without a socket or with a missing argument.
  int64_t send_request(const char* command, MemQ* body, kx8_rpt_bridge_reqsink* sink,
                       uint32_t deadline = rpt_bridge_no_deadline);
  // Frames an answer (the body queue, may be null, is emptied into it); nothing without a socket.
  void send_answer(uint32_t sequence, bool pass, MemQ* body);
  // Sends `command` ("render.1" unless given) with the body and waits up to `wait_seconds` (or the stop
  // event) for its answer, appended to `output`. True only for a pass answer. A wait of 0 or no command
  // sends nothing and empties the body. `status` (when given) gets the answer's status, or
  // rpt_status_closed when nothing could be sent.
  bool request_wait(MemQ* output, MemQ* body, uint32_t wait_seconds, const char* command = "render.1",
                    int* status = nullptr);

  // The loop. True when the connection ended, false when the stop event (or a failed wait) ended it.
  bool run(bool client);
  // Closes the endpoint: pending sinks get 498, the socket is shut down and closed.
  void abort();

  // Number of requests waiting for an answer (tests and diagnostics).
  size_t pending_count();

 private:
  struct pending {
    uint32_t sequence;
    kx8_rpt_bridge_reqsink* sink;  // one reference
    uint32_t deadline;
  };
  struct handler_entry {
    std::string name;
    kx8_rpt_bridge_cmdsink* handler;  // one reference
  };
  ~rpt_bridge_session();

  void frame(const std::string& header, MemQ* body);
  void expire(uint32_t now);
  // Parses and dispatches what is buffered; false on a protocol violation.
  bool parse(MemQ& in);
  void dispatch_answer(const rpt_bridge_header& h, const char* body);
  void dispatch_request(const rpt_bridge_header& h, const char* body);
  // Moves the send queue to the socket and sends what it takes; false on a send error.
  bool pump_send();
  bool remove_pending(uint32_t sequence, kx8_rpt_bridge_reqsink*& sink);

  std::atomic<int32_t> refs_{1};
  kx::critical_section lock_;
  MemQ_tk send_{0x10000};                // guarded by lock_
  std::string banner_ = "200 Ready";     // guarded by lock_
  std::vector<pending> pending_;         // guarded by lock_
  std::vector<handler_entry> handlers_;  // guarded by lock_
  uint32_t last_sequence_ = 0;           // guarded by lock_
  std::unique_ptr<wsTcp> socket_;        // presence guarded by lock_; used by the loop thread
  bool socket_present_ = false;          // guarded by lock_
  platform::waitable* stop_ = nullptr;
  std::unique_ptr<platform::event> send_event_;
  // Parse state of the loop thread: a header whose body has not all arrived.
  bool have_header_ = false;
  rpt_bridge_header header_;
};

// Task entry for an accepted connection (`user` is the endpoint, its reference passes to the task):
// runs the loop with the client flag clear, then aborts and releases the endpoint.
void rpt_bridge_session_task(void* user);
