// Helpers of the report store's tests: record bytes built field by field, the Python writer and
// day-file reader beside this file, and the service's writer with runs made to order.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "config/monitor_result.h"
#include "reporting/store/stats_txlog_reader.h"
#include "harness/test_paths.h"

namespace store_test {

// Two lowercase digits per byte, high half first, so 0xA5 becomes "a5" and expected records can be
// compared as text.
inline std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// A zero-filled record of fixed size whose setters chain. Numbers are stored low byte first on any
// host: u16(2, 0x0102) puts 02 at offset 2 and 01 at 3. Offsets are not checked, so a field must
// fit within the size given to the constructor.
struct bytes {
  std::vector<uint8_t> b;
  explicit bytes(size_t n) : b(n, 0) {}
  bytes& u8(size_t at, uint8_t v) { b[at] = v; return *this; }
  bytes& u16(size_t at, uint16_t v) { for (int i = 0; i < 2; ++i) b[at + i] = uint8_t(v >> 8 * i); return *this; }
  bytes& u32(size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> 8 * i); return *this; }
  bytes& u64(size_t at, uint64_t v) { for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> 8 * i); return *this; }
  // Copies the bit pattern of the double into an integer, so it is stored in the same byte order
  // as the other fields.
  bytes& f64(size_t at, double v) { uint64_t x; std::memcpy(&x, &v, 8); return u64(at, x); }
  std::string h() const { return hex(b); }
};

inline std::string index_rec(uint16_t slot, int64_t id) { return bytes(16).u8(0, 5).u16(2, slot).u64(8, uint64_t(id)).h(); }
// The duration has 24 bits because byte 15 holds the pass flag. u32 at 12 also clears byte 15, so
// the flag must be set after it: 60 with a pass gives 3c 00 00 01.
inline std::string sample_rec(uint16_t slot, uint32_t time, uint32_t dur, uint32_t value = 0xFFFFFFFF, bool pass = true,
                              uint8_t states = 0x11) {
  return bytes(16).u8(0, 2).u8(1, states).u16(2, slot).u32(4, time).u32(8, value).u32(12, dur & 0xFFFFFF)
      .u8(15, pass ? 1 : 0).h();
}
inline std::string value_rec(uint16_t statistic, double v, uint8_t kind = 11, uint8_t unit = 0) {
  return bytes(16).u8(0, 3).u8(4, kind).u8(5, unit).u16(6, statistic).f64(8, v).h();
}
// os is stored only together with the flag; without it the field stays 0 whatever the caller
// passes.
inline std::string result_rec(uint32_t code, bool flag = false, uint32_t os = 0) {
  return bytes(16).u8(0, 4).u8(1, flag ? 1 : 0).u32(4, code).u32(8, flag ? os : 0).h();
}
inline std::string rate_rec(uint16_t slot, uint32_t from, uint32_t to, uint32_t code, double v) {
  return bytes(24).u8(0, 14).u16(2, slot).u32(4, from).u32(8, to).u32(12, code).f64(16, v).h();
}
inline std::string typedef_rec(uint8_t code, bool variable, uint32_t units) {
  return bytes(8).u8(0, 7).u8(1, code).u8(2, variable ? 1 : 0).u32(4, units).h();
}

inline std::string source_dir() { return kx_test::source_path("tests/reporting/"); }

// Runs a Python helper of this folder with `input` on stdin; its stdout.
inline std::string run_python(const std::string& script, const std::string& input, const std::string& args = "",
                              int* rc = nullptr) {
  // mkstemp writes the final name into this array, so it cannot be a string constant.
  char in_name[] = "/tmp/kxstore_in.XXXXXX";
  int fd = ::mkstemp(in_name);
  // Leaves *rc untouched, which is why the callers below start it at -1 and treat this as a
  // failure.
  if (fd < 0) return {};
  ::write(fd, input.data(), input.size());
  ::close(fd);
  // popen gives a pipe in one direction only, so the input goes through a file. The shell splits
  // the line at blanks, so script and args must not hold paths with blanks.
  const std::string cmd = "/usr/bin/python3 " + source_dir() + script + " " + args + " < " + in_name;
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A script ended by a signal has no exit code and is reported as -1.
    const int status = ::pclose(p);
    if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::unlink(in_name);
  return out;
}

// Writes a file with the Python writer (see store_file_writer.py for the document).
inline bool python_write(const nlohmann::json& doc) {
  int rc = -1;
  run_python("store_file_writer.py", doc.dump(), "", &rc);
  return rc == 0;
}

inline nlohmann::json read_day_file(const std::string& path) {
  int rc = -1;
  const std::string out = run_python("store_plog_reader.py", "", path, &rc);
  // A failed reader gives an object with its output under "error" in place of an exception, so a
  // test's comparison fails with that text in view.
  if (rc != 0) return nlohmann::json{{"error", out}};
  return nlohmann::json::parse(out);
}

// A run of the service's writer: pass or fail with a response time and a value (metric 4).
inline monitor_run_record service_run(int64_t id, uint32_t start, uint32_t span, bool pass, double response,
                                      double value) {
  monitor_run_record r;
  r.id = id;
  r.start = start;
  r.span = span;
  // The outcome code is 0 for a pass and 7 for a failure; a failed run still carries both values
  // below.
  r.results.set_outcome(pass, pass ? 0 : 7);
  r.results.set(2, response);
  r.results.set(4, value);
  return r;
}

// Every record a reader hands on, as (type, first bytes in hex).
struct seen {
  std::vector<std::pair<uint8_t, std::string>> records;
  // Both stay false when the file cannot be opened.
  bool ok = false, more = false;
};
inline seen read_everything(const std::string& path, uint32_t from = 0, uint32_t to = 0xFFFFFFFF) {
  seen s;
  rptstore::stats_txlog_reader r;
  if (!r.open(path)) return s;
  r.window_from = from;
  r.window_to = to;
  // Records of type 1 are declined here, so they do not reach handle and are absent from the list.
  auto want = [](uint8_t t, rptstore::stats_txlog_reader&) { return t != 1; };
  auto handle = [&](uint8_t t, const uint8_t* rec, rptstore::stats_txlog_reader&) {
    // The callback gets a pointer without a length, so the size follows from the type. It has to
    // agree with the builders above: 24 for type 14, 8 for type 7, 16 for types 2 to 5.
    const size_t n = t == 14 ? 24 : t == 12 ? 32 : t == 7 || t == 11 || t == 13 ? 8 : t == 6 ? 24 : 16;
    s.records.emplace_back(t, hex(std::vector<uint8_t>(rec, rec + n)));
    return true;
  };
  s.ok = r.read_all(want, handle, nullptr, s.more, nullptr);
  return s;
}

}  // namespace store_test
