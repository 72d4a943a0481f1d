// A holder of one reference to a reference-counted library record (AddRef/Release), so records shared
// between owners (requests, sessions) are released exactly once.
#pragma once

#include <utility>

namespace snmplib {

template <class T>
class ref_ptr {
 public:
  ref_ptr() = default;
  // Takes over a reference the caller already holds (a new record starts with count 1).
  static ref_ptr adopt(T* p) {
    ref_ptr r;
    r.p_ = p;
    return r;
  }
  // Takes a reference of its own.
  static ref_ptr share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  ref_ptr(const ref_ptr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ref_ptr(ref_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ref_ptr& operator=(ref_ptr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ref_ptr() { reset(); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Hands the reference to the caller (an out parameter).
  T* release_to_caller() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace snmplib
