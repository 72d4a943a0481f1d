// A gate the requests of one web session pass together: each holds it shared while it runs, and
// one of them may, when it is the only holder, make itself the sole one for a while
// (try_make_sole), so nothing else of the session runs until it calls end_sole. A holder never waits
// to become sole, so two holders can never wait for each other; newcomers wait at enter while a
// sole holder is inside. Safe from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class request_gate {
 public:
  void enter() {
    std::unique_lock<std::mutex> held(lock_);
    open_.wait(held, [&] { return !sole_; });
    ++holders_;
  }
  void leave() {
    std::lock_guard<std::mutex> held(lock_);
    if (holders_ > 0) --holders_;
  }
  // True when the caller, a holder, is the only one: it is sole until end_sole.
  bool try_make_sole() {
    std::lock_guard<std::mutex> held(lock_);
    if (sole_ || holders_ != 1) return false;
    sole_ = true;
    return true;
  }
  void end_sole() {
    {
      std::lock_guard<std::mutex> held(lock_);
      sole_ = false;
    }
    open_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable open_;
  uint32_t holders_ = 0;
  bool sole_ = false;
};

// Holds a gate for its scope.
class request_gate_pass {
 public:
  explicit request_gate_pass(request_gate& g) : gate_(g) { gate_.enter(); }
  ~request_gate_pass() { gate_.leave(); }
  request_gate_pass(const request_gate_pass&) = delete;
  request_gate_pass& operator=(const request_gate_pass&) = delete;

 private:
  request_gate& gate_;
};

// Makes the caller the gate's sole holder for its scope when it can (see try_make_sole); true when
// it did. A null gate is never made sole.
class request_gate_sole {
 public:
  explicit request_gate_sole(request_gate* g) : gate_(g && g->try_make_sole() ? g : nullptr) {}
  ~request_gate_sole() {
    if (gate_) gate_->end_sole();
  }
  request_gate_sole(const request_gate_sole&) = delete;
  request_gate_sole& operator=(const request_gate_sole&) = delete;
  explicit operator bool() const { return gate_ != nullptr; }

 private:
  request_gate* gate_;
};
