#pragma once
// A write through a bad pointer, as a faulty routine makes it: the process gets a real SIGSEGV.
// The address is read from a volatile, so no build type sees the fault at compile time (no
// warning, nothing optimised away).
#include <cstdint>

namespace kxtest {

inline void write_through_bad_pointer() {
  static volatile std::uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

}  // namespace kxtest
