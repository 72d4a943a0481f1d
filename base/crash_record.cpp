#include "base/crash_record.h"

#include "base/civil_date.h"
#include "base/timezone.h"
#include "platform/ascii.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// native_path(fatal_log_path), spelt out: the path mapping allocates, which a signal handler
// must not do.
constexpr const char* kFatalLogNative = "./logs/kxfatal.log";

// The local zone, detected once outside any signal handler (state: 0 none, 1 busy, 2 ready).
tz_calendar g_zone;
std::atomic<int> g_zone_state{0};

struct clock_fields {
  unsigned year, month, day, hour, minute, second;
};

// UTC calendar fields of a time, for when the local zone is unknown or out of its range.
clock_fields utc_fields(int64_t t) {
  int64_t days = t / 86400, secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  const civil_date c = civil_from_days(days);
  return {static_cast<unsigned>(c.year), c.month, c.day,
          static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs % 3600 / 60),
          static_cast<unsigned>(secs % 60)};
}

clock_fields now_fields() {
  const time_t now = time(nullptr);
  if (g_zone_state.load(std::memory_order_acquire) == 2 && now >= 0 && now <= 0xFFFFFFFF) {
    tz_date d;
    if (tz_break_down(g_zone, static_cast<uint32_t>(now), d)) {
      return {static_cast<unsigned>(d.year), static_cast<unsigned>(d.month + 1),
              static_cast<unsigned>(d.day_of_month + 1), static_cast<unsigned>(d.hour),
              static_cast<unsigned>(d.minute), static_cast<unsigned>(d.second)};
    }
  }
  return utc_fields(now);
}

void copy_cut(char* dst, size_t size, std::string_view src) {
  const size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

}  // namespace

void fatal_clock_prepare() {
  int expected = 0;
  if (!g_zone_state.compare_exchange_strong(expected, 1)) return;
  int index = -1;
  tz_calendar cal;
  if (tz_detect_local(index) && index >= 0 && tz_select(cal, index)) {
    g_zone = cal;
    g_zone_state.store(2, std::memory_order_release);
  } else {
    g_zone_state.store(3, std::memory_order_release);  // unknown zone: UTC
  }
}

fatal_record::~fatal_record() {
  flush();
  if (fd_ >= 0) ::close(fd_);
}

bool fatal_record::begin(const char* name, const void*) {
  fatal_clock_prepare();
  return begin_in_handler(name);
}

bool fatal_record::begin_in_handler(const char* name) {
  if (pending_) flush();
  if (!name) return false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(kFatalLogNative, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  const clock_fields c = now_fields();
  char num[24];
  length_ = 0;
  append(std::string_view(num, platform::format_uint(num, c.year, 4)));
  append("-");
  append(std::string_view(num, platform::format_uint(num, c.month, 2)));
  append("-");
  append(std::string_view(num, platform::format_uint(num, c.day, 2)));
  append(" ");
  append(std::string_view(num, platform::format_uint(num, c.hour, 2)));
  append(":");
  append(std::string_view(num, platform::format_uint(num, c.minute, 2)));
  append(":");
  append(std::string_view(num, platform::format_uint(num, c.second, 2)));
  append(" [build");
  append(std::string_view(num, platform::format_uint(num, fatal_build_number, 1)));
  append("] ");
  append(name);
  pending_ = true;
  field_count_ = 0;
  return true;
}

void fatal_record::add_field(const char* name, const char* value) {
  if (!value) return;
  add_field(name, std::string_view(value));
}

void fatal_record::add_field(const char* name, std::string_view value) {
  if (!pending_ || !name || length_ == 0) return;
  if (field_count_ == 0) append(" |");
  append(" ");
  append(name);
  append("(");
  append_escaped(value);
  append(")");
  ++field_count_;
}

void fatal_record::flush() {
  if (!pending_) return;
  pending_ = false;
  field_count_ = 0;
  if (length_ > 0 && fd_ >= 0) {
    // The buffer keeps two bytes for the line end.
    line_[length_++] = '\r';
    line_[length_++] = '\n';
    const char* p = line_;
    size_t left = length_;
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  length_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void fatal_record::append(std::string_view text) {
  const size_t room = sizeof line_ - 2 - length_;
  const size_t n = text.size() < room ? text.size() : room;
  std::memcpy(line_ + length_, text.data(), n);
  length_ += n;
}

void fatal_record::append_escaped(std::string_view text) {
  for (char c : text) {
    if (c == '\\' || c == '(' || c == ')') {
      if (sizeof line_ - 2 - length_ < 2) return;
      append("\\");
    }
    append(std::string_view(&c, 1));
  }
}

fatal_guard::fatal_guard(const char* name, before_fn before, void* before_arg)
    : name_(name), before_(before), before_arg_(before_arg), scope_(&fatal_guard::on_crash, this) {
  fatal_clock_prepare();
}

void fatal_guard::set_field(const char* name, std::string_view value) {
  if (!name) return;
  for (size_t i = 0; i < field_count_; ++i) {
    if (std::strcmp(fields_[i].name, name) == 0) {
      copy_cut(fields_[i].value, sizeof fields_[i].value, value);
      return;
    }
  }
  if (field_count_ == sizeof fields_ / sizeof fields_[0]) return;
  fields_[field_count_].name = name;
  copy_cut(fields_[field_count_].value, sizeof fields_[field_count_].value, value);
  ++field_count_;
}

void fatal_guard::set_field(const char* name, int64_t value) {
  char num[24];
  size_t n = 0;
  const bool negative = value < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (negative) num[n++] = '-';
  n += platform::format_uint(num + n, magnitude, 1);
  set_field(name, std::string_view(num, n));
}

void fatal_guard::set_exception_code_field(const char* name) { code_field_ = name; }

void fatal_guard::on_crash(int signo, int si_code, void* self) {
  fatal_guard* g = static_cast<fatal_guard*>(self);
  if (g->before_) g->before_(g->before_arg_);
  fatal_record record;
  if (!record.begin_in_handler(g->name_)) return;
  for (size_t i = 0; i < g->field_count_; ++i) record.add_field(g->fields_[i].name, std::string_view(g->fields_[i].value));
  if (g->code_field_) {
    static const char hex[] = "0123456789abcdef";
    uint32_t code = platform::crash_exception_code(signo, si_code);
    char text[8];
    for (int i = 7; i >= 0; --i, code >>= 4) text[i] = hex[code & 15];
    size_t start = 0;
    while (start < 7 && text[start] == '0') ++start;
    record.add_field(g->code_field_, std::string_view(text + start, 8 - start));
  }
  record.flush();
}
