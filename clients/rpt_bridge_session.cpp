#include "clients/rpt_bridge_session.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstring>
#include <ctime>
#include <utility>

#include "platform/waitable.h"

namespace {

uint32_t now_seconds() { return static_cast<uint32_t>(std::time(nullptr)); }

bool blank(char c) { return c == ' ' || c == '\t'; }

// Digits only, empty counting as 0, no overflow past `limit`.
bool parse_digits(const char* p, size_t n, uint64_t limit, uint32_t& out) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(p[i] - '0');
    if (v > limit) return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

std::string trimmed(const char* s) {
  std::string t(s ? s : "");
  const size_t b = t.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = t.find_last_not_of(" \t\r\n");
  return t.substr(b, e - b + 1);
}

}  // namespace

bool rpt_bridge_parse_header(const char* line, size_t n, rpt_bridge_header& out) {
  size_t i = 0;
  while (i < n && blank(line[i])) ++i;
  // Three fields, each ending at one blank or tab (the last at the line's end).
  size_t start[3], len[3];
  int fields = 0;
  while (fields < 3) {
    start[fields] = i;
    while (i < n && !blank(line[i])) ++i;
    len[fields] = i - start[fields];
    ++fields;
    if (fields == 3) break;
    if (i >= n) break;
    ++i;  // the one separator
  }
  const char first = len[0] ? line[start[0]] : '\0';
  const bool is_request = first == 'Q' || first == 'q';
  const bool is_answer = first == 'A' || first == 'a';
  out = rpt_bridge_header{};
  if (!is_request && !is_answer) {
    // A banner or other text: sequence 0, no command; a third field of digits gives its body length.
    out.kind = rpt_bridge_header::other;
    uint32_t length = 0;
    if (fields == 3 && len[2] && parse_digits(line + start[2], len[2], rpt_bridge_max_body, length))
      out.length = length;
    return true;
  }
  if (fields < 3) return false;
  out.kind = is_request ? rpt_bridge_header::request : rpt_bridge_header::answer;
  if (!parse_digits(line + start[0] + 1, len[0] - 1, 0xFFFFFFFFu, out.sequence)) return false;
  out.command.assign(line + start[1], len[1]);
  // The length field runs to the line's end.
  if (!parse_digits(line + start[2], n - start[2], rpt_bridge_max_body, out.length)) return false;
  return true;
}

// ------------------------------------------------------------------------------------ waiting sink

kx8_rpt_bridge_reqsink_wait::kx8_rpt_bridge_reqsink_wait(MemQ* output)
    : event_(platform::event::create(true, false)), output_(output) {}

void kx8_rpt_bridge_reqsink_wait::deliver(uint32_t, int status, const char* body, uint32_t length) {
  std::lock_guard<CSO> hold(lock_);
  if (output_ && body && length) output_->append(body, length);
  result_ = status == rpt_status_pass;
  status_ = status;
  if (event_) event_->set();
}

int kx8_rpt_bridge_reqsink_wait::status() {
  std::lock_guard<CSO> hold(lock_);
  return status_;
}

bool kx8_rpt_bridge_reqsink_wait::result() {
  std::lock_guard<CSO> hold(lock_);
  return result_;
}

void kx8_rpt_bridge_reqsink_wait::detach_output() {
  std::lock_guard<CSO> hold(lock_);
  output_ = nullptr;
}

// ---------------------------------------------------------------------------------------- endpoint

rpt_bridge_session::rpt_bridge_session() : send_event_(platform::event::create(true, false)) {}

rpt_bridge_session::~rpt_bridge_session() {
  abort();
  for (handler_entry& h : handlers_) h.handler->release();
}

void rpt_bridge_session::release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

rpt_bridge_session* rpt_bridge_session::accept_from_template(rpt_bridge_session& tpl, platform::socket_t accepted) {
  auto* s = new rpt_bridge_session();
  s->stop_ = tpl.stop_;
  {
    kx::critical_section_lock hold(tpl.lock_);
    s->banner_ = tpl.banner_;
    for (const handler_entry& h : tpl.handlers_) {
      h.handler->add_ref();
      s->handlers_.push_back({h.name, h.handler});
    }
  }
  s->set_socket(std::make_unique<wsTcp>(accepted, 300, ws_no_deadline));
  return s;
}

void rpt_bridge_session::set_socket(std::unique_ptr<wsTcp> socket) {
  if (socket) socket->set_no_wait(true);
  kx::critical_section_lock hold(lock_);
  socket_ = std::move(socket);
  socket_present_ = socket_ != nullptr;
}

bool rpt_bridge_session::has_socket() {
  kx::critical_section_lock hold(lock_);
  return socket_present_;
}

void rpt_bridge_session::set_banner(const std::string& banner) {
  kx::critical_section_lock hold(lock_);
  const size_t end = banner.find("\r\n");
  banner_ = end == std::string::npos ? banner : banner.substr(0, end);
}

bool rpt_bridge_session::add_handler(const char* command, kx8_rpt_bridge_cmdsink* handler) {
  if (!command || !handler) return false;
  std::string name = trimmed(command);
  if (name.empty()) return false;
  kx::critical_section_lock hold(lock_);
  for (const handler_entry& h : handlers_)
    if (::strcasecmp(h.name.c_str(), name.c_str()) == 0) return false;
  handler->add_ref();
  handlers_.push_back({std::move(name), handler});
  return true;
}

kx8_rpt_bridge_cmdsink* rpt_bridge_session::find_handler(const char* command) {
  if (!command) return nullptr;
  kx::critical_section_lock hold(lock_);
  for (const handler_entry& h : handlers_)
    if (::strcasecmp(h.name.c_str(), command) == 0) return h.handler;
  return nullptr;
}

void rpt_bridge_session::frame(const std::string& header, MemQ* body) {
  send_.append(header);
  if (body) send_.transfer(*body, body->count());
  if (send_event_) send_event_->set();
}

int64_t rpt_bridge_session::send_request(const char* command, MemQ* body, kx8_rpt_bridge_reqsink* sink,
                                         uint32_t deadline) {
  if (!command || !*command || !sink) return -1;
  kx::critical_section_lock hold(lock_);
  if (!socket_present_) return -1;
  const uint32_t length = body ? body->count() : 0;
  if (length > rpt_bridge_max_body) return -1;  // the peer would close the link on it
  const uint32_t sequence = ++last_sequence_;
  frame("Q" + std::to_string(sequence) + " " + command + " " + std::to_string(length) + "\r\n", body);
  sink->add_ref();
  pending_.push_back({sequence, sink, deadline});
  return sequence;
}

void rpt_bridge_session::send_answer(uint32_t sequence, bool pass, MemQ* body) {
  kx::critical_section_lock hold(lock_);
  if (!socket_present_) return;
  const uint32_t length = body ? body->count() : 0;
  frame("A" + std::to_string(sequence) + (pass ? " pass " : " fail ") + std::to_string(length) + "\r\n", body);
}

bool rpt_bridge_session::remove_pending(uint32_t sequence, kx8_rpt_bridge_reqsink*& sink) {
  kx::critical_section_lock hold(lock_);
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i].sequence == sequence) {
      sink = pending_[i].sink;
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

bool rpt_bridge_session::request_wait(MemQ* output, MemQ* body, uint32_t wait_seconds, const char* command,
                                      int* status) {
  if (status) *status = rpt_status_closed;
  if (wait_seconds == 0 || !command || !*command) {
    if (body) body->free_blocks();
    return false;
  }
  auto* sink = new kx8_rpt_bridge_reqsink_wait(output);
  const int64_t sequence = sink->event() ? send_request(command, body, sink) : -1;
  if (sequence < 0) {
    sink->release();
    return false;
  }
  // Whole seconds, capped where the wait call's milliseconds would overflow.
  const uint64_t ms64 = static_cast<uint64_t>(wait_seconds) * 1000u;
  const uint32_t ms = ms64 >= platform::INFINITE ? platform::INFINITE - 1 : static_cast<uint32_t>(ms64);
  if (stop_)
    platform::wait_for_multiple({sink->event(), stop_}, false, ms);
  else
    platform::wait_for_single(*sink->event(), ms);
  sink->detach_output();
  kx8_rpt_bridge_reqsink* still = nullptr;
  if (remove_pending(static_cast<uint32_t>(sequence), still)) {
    still->deliver(static_cast<uint32_t>(sequence), rpt_status_gave_up, nullptr, 0);
    still->release();
  }
  const bool ok = sink->result();
  if (status) *status = sink->status();
  sink->release();
  return ok;
}

size_t rpt_bridge_session::pending_count() {
  kx::critical_section_lock hold(lock_);
  return pending_.size();
}

void rpt_bridge_session::expire(uint32_t now) {
  std::vector<pending> due;
  {
    kx::critical_section_lock hold(lock_);
    for (size_t i = 0; i < pending_.size();) {
      if (pending_[i].deadline != rpt_bridge_no_deadline && pending_[i].deadline <= now) {
        due.push_back(pending_[i]);
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  for (pending& p : due) {
    p.sink->deliver(p.sequence, rpt_status_expired, nullptr, 0);
    p.sink->release();
  }
}

void rpt_bridge_session::dispatch_answer(const rpt_bridge_header& h, const char* body) {
  kx8_rpt_bridge_reqsink* sink = nullptr;
  if (!remove_pending(h.sequence, sink)) return;  // unknown numbers are ignored
  sink->deliver(h.sequence, h.command == "pass" ? rpt_status_pass : rpt_status_fail, body, h.length);
  sink->release();
}

void rpt_bridge_session::dispatch_request(const rpt_bridge_header& h, const char* body) {
  kx8_rpt_bridge_cmdsink* handler = nullptr;
  if (h.kind == rpt_bridge_header::request) {
    kx::critical_section_lock hold(lock_);
    for (const handler_entry& e : handlers_) {
      if (::strcasecmp(e.name.c_str(), h.command.c_str()) == 0) {
        handler = e.handler;
        handler->add_ref();
        break;
      }
    }
  }
  if (!handler) {
    send_answer(h.sequence, false, nullptr);
    return;
  }
  handler->handle(*this, h.sequence, body, h.length);
  handler->release();
}

bool rpt_bridge_session::parse(MemQ& in) {
  for (;;) {
    if (!have_header_) {
      const int64_t end = in.find("\r\n", 2);
      if (end < 0) return in.count() <= rpt_bridge_max_header + 1;  // a line that never ends: violation
      if (end > static_cast<int64_t>(rpt_bridge_max_header)) return false;
      std::string line(static_cast<size_t>(end), '\0');
      if (end) in.peek(line.data(), static_cast<uint32_t>(end), 0);
      in.discard(static_cast<uint32_t>(end) + 2);
      if (!rpt_bridge_parse_header(line.data(), line.size(), header_)) return false;
      have_header_ = true;
    }
    if (in.count() < header_.length) return true;  // the body is still arriving
    std::unique_ptr<char[]> body(new char[header_.length + 1]);
    in.read(body.get(), header_.length);
    body[header_.length] = '\0';
    have_header_ = false;
    const rpt_bridge_header h = std::move(header_);
    if (h.kind == rpt_bridge_header::answer)
      dispatch_answer(h, body.get());
    else
      dispatch_request(h, body.get());
  }
}

bool rpt_bridge_session::pump_send() {
  if (!socket_) return false;
  {
    kx::critical_section_lock hold(lock_);
    if (send_event_) send_event_->reset();
    socket_->send_queue.transfer(send_, send_.count());
  }
  if (socket_->send_queue.empty()) return true;
  socket_->Reset(1);  // the link lives as long as the connection: no idle end
  const int r = socket_->Send(-1);
  return r >= 0 || r == -2;  // -2: the socket takes no more now
}

bool rpt_bridge_session::run(bool client) {
  if (!client) {
    kx::critical_section_lock hold(lock_);
    if (socket_present_) frame(banner_ + "\r\n", nullptr);
  }
  bool alive = socket_ != nullptr && pump_send();
  bool violated = false;
  while (alive && socket_ && socket_->IsConnected()) {
    expire(now_seconds());
    if (!parse(socket_->recv_queue)) {
      violated = true;  // protocol violation: close
      break;
    }
    const short events = static_cast<short>(POLLIN | (socket_->send_queue.empty() ? 0 : POLLOUT));
    platform::fd_waitable sock(socket_->socket(), events);
    std::vector<platform::waitable*> objects;
    if (stop_) objects.push_back(stop_);
    objects.push_back(&sock);
    objects.push_back(send_event_.get());
    const size_t base = stop_ ? 1 : 0;
    const uint32_t r = platform::wait_for_multiple(objects, false, 20000);
    if (stop_ && r == platform::WAIT_OBJECT_0) {
      abort();
      return false;
    }
    if (r == platform::WAIT_OBJECT_0 + base) {
      socket_->Reset(1);
      const int got = socket_->Receive(1048576);
      if (got < 0) break;
      if (!socket_->send_queue.empty() && !pump_send()) break;
    } else if (r == platform::WAIT_OBJECT_0 + base + 1) {
      if (!pump_send()) break;
    } else if (r == platform::WAIT_FAILED) {
      if (!socket_->IsConnected()) {
        abort();
        return false;
      }
    }
  }
  // What arrived with the peer's close is still served (its answers go nowhere).
  if (!violated && socket_) parse(socket_->recv_queue);
  abort();
  return true;
}

void rpt_bridge_session::abort() {
  std::vector<pending> left;
  std::unique_ptr<wsTcp> socket;
  {
    kx::critical_section_lock hold(lock_);
    if (send_event_) send_event_->reset();
    left.swap(pending_);
    socket = std::move(socket_);
    socket_present_ = false;
  }
  for (pending& p : left) {
    p.sink->deliver(p.sequence, rpt_status_closed, nullptr, 0);
    p.sink->release();
  }
  if (socket) {
    ::shutdown(socket->socket(), SHUT_RDWR);
    socket->Reset(0);
  }
}

void rpt_bridge_session_task(void* user) {
  auto* session = static_cast<rpt_bridge_session*>(user);
  if (!session) return;
  session->run(false);
  session->abort();
  session->release();
}
