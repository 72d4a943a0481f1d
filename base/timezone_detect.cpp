// The machine's zone, mapped to a row of the built-in table.
//
// Linux describes the zone by TZ or /etc/localtime (a TZif file whose footer holds the current
// rule as a POSIX TZ string, its transitions the past). The rule for this year is compared with the
// table's rows: the same offsets all year pick the row (among equal rows, the one whose tz zone has
// the machine's zone's name, else the one whose past is nearest the file's: rows that share this
// year's rules may have had other offsets before); the table is never replaced by it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/timezone.h"
#include "base/timezone_reference.h"
#include "platform/paths.h"

namespace {

constexpr int64_t kDay = 86400;

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {  // m 1-12, d 1-31
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// One transition date of a POSIX TZ rule: Mm.w.d, Jn (1-365, no February 29) or n (0-365).
struct rule_date {
  char kind = 'M';
  int m = 0, w = 0, d = 0, n = 0;
  int64_t time = 7200;  // local seconds after midnight

  int64_t day_in(int64_t year) const {  // days since 1970 of this date in `year`
    if (kind == 'J') {
      int64_t n1 = n - 1;
      if (leap(year) && n >= 60) ++n1;
      return days_from_civil(year, 1, 1) + n1;
    }
    if (kind == 'n') return days_from_civil(year, 1, 1) + n;
    const int64_t first = days_from_civil(year, static_cast<unsigned>(m), 1);
    const int first_wday = static_cast<int>((first + 4) % 7);  // 1970-01-01 was a Thursday
    int64_t day = first + (d - first_wday + 7) % 7 + 7 * (w - 1);
    static constexpr int kLen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int len = kLen[m - 1] + (m == 2 && leap(year) ? 1 : 0);
    while (day >= first + len) day -= 7;
    return day;
  }
};

struct posix_tz {
  int64_t std_offset = 0;  // seconds west of UTC (POSIX sign = Windows bias sign)
  bool has_dst = false;
  int64_t dst_offset = 0;
  rule_date start, end;
};

class tz_reader {
 public:
  explicit tz_reader(std::string_view s) : s_(s) {}

  std::optional<posix_tz> parse() {
    posix_tz r;
    if (!name() || !offset(r.std_offset)) return std::nullopt;
    if (at_end()) return r;
    if (!name()) return std::nullopt;
    r.has_dst = true;
    r.dst_offset = r.std_offset - 3600;
    if (!at_end() && peek() != ',' && !offset(r.dst_offset)) return std::nullopt;
    if (at_end()) {  // POSIX leaves the rule to the implementation; glibc uses the US rule
      r.start = rule_date{'M', 3, 2, 0, 0, 7200};
      r.end = rule_date{'M', 11, 1, 0, 0, 7200};
      return r;
    }
    if (peek() != ',') return std::nullopt;
    ++i_;
    if (!date(r.start) || peek() != ',') return std::nullopt;
    ++i_;
    if (!date(r.end) || !at_end()) return std::nullopt;
    return r;
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }

  bool name() {
    const size_t begin = i_;
    if (peek() == '<') {
      while (!at_end() && s_[i_] != '>') ++i_;
      if (at_end()) return false;
      ++i_;
      return i_ - begin > 2;
    }
    while (!at_end() && ((s_[i_] >= 'A' && s_[i_] <= 'Z') || (s_[i_] >= 'a' && s_[i_] <= 'z'))) ++i_;
    return i_ - begin >= 3;
  }

  bool number(int64_t& v, int max_digits) {
    const size_t begin = i_;
    v = 0;
    while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9' && i_ - begin < static_cast<size_t>(max_digits))
      v = v * 10 + (s_[i_++] - '0');
    return i_ > begin;
  }

  // [+-]hh[:mm[:ss]] in seconds
  bool offset(int64_t& out) {
    int64_t sign = 1;
    if (peek() == '+' || peek() == '-') sign = s_[i_++] == '-' ? -1 : 1;
    int64_t h = 0, m = 0, sec = 0;
    if (!number(h, 3) || h > 167) return false;
    if (peek() == ':') {
      ++i_;
      if (!number(m, 2) || m > 59) return false;
      if (peek() == ':') {
        ++i_;
        if (!number(sec, 2) || sec > 59) return false;
      }
    }
    out = sign * (h * 3600 + m * 60 + sec);
    return true;
  }

  bool date(rule_date& r) {
    int64_t a = 0, b = 0, c = 0;
    if (peek() == 'M') {
      ++i_;
      if (!number(a, 2) || peek() != '.') return false;
      ++i_;
      if (!number(b, 1) || peek() != '.') return false;
      ++i_;
      if (!number(c, 1)) return false;
      if (a < 1 || a > 12 || b < 1 || b > 5 || c > 6) return false;
      r = rule_date{'M', static_cast<int>(a), static_cast<int>(b), static_cast<int>(c), 0, 7200};
    } else if (peek() == 'J') {
      ++i_;
      if (!number(a, 3) || a < 1 || a > 365) return false;
      r = rule_date{'J', 0, 0, 0, static_cast<int>(a), 7200};
    } else {
      if (!number(a, 3) || a > 365) return false;
      r = rule_date{'n', 0, 0, 0, static_cast<int>(a), 7200};
    }
    if (peek() == '/') {
      ++i_;
      if (!offset(r.time)) return false;
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// What a TZif file says: its transitions (UTC instants, each with the offset in force from it on,
// bias convention) and the offset before the first, and the POSIX TZ string at its end (version 2
// or later) for the times after the last.
struct tzif_zone {
  std::vector<int64_t> at;
  std::vector<int64_t> offset_from;
  int64_t offset_before = 0;
  std::optional<std::string> footer;
};

std::optional<tzif_zone> read_tzif(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string data;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && data.size() < (4u << 20)) data.append(buf, n);
  std::fclose(f);
  if (data.size() < 44 || data.compare(0, 4, "TZif") != 0) return std::nullopt;
  auto be = [&](size_t at, size_t bytes) -> uint64_t {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = v << 8 | uint8_t(data[at + i]);
    return v;
  };
  struct counts {
    uint64_t isut, isstd, leap, time, type, chars;
    size_t body, end;
  };
  // Header counts: isut, isstd, leap, time, type, char.
  auto block = [&](size_t at, uint64_t time_size) -> std::optional<counts> {
    if (at + 44 > data.size() || data.compare(at, 4, "TZif") != 0) return std::nullopt;
    counts c{be(at + 20, 4), be(at + 24, 4), be(at + 28, 4), be(at + 32, 4), be(at + 36, 4), be(at + 40, 4), at + 44, 0};
    const uint64_t size =
        c.time * time_size + c.time + c.type * 6 + c.chars + c.leap * (time_size + 4) + c.isstd + c.isut;
    if (size > data.size() - at - 44) return std::nullopt;
    c.end = at + 44 + size;
    return c;
  };
  const auto v1 = block(0, 4);
  if (!v1) return std::nullopt;
  std::optional<counts> c = v1;
  uint64_t time_size = 4;
  tzif_zone z;
  if (data[4] >= '2') {
    const auto v2 = block(v1->end, 8);
    if (!v2) return std::nullopt;
    c = v2;
    time_size = 8;
    const size_t at = v2->end;
    if (at < data.size() && data[at] == '\n') {
      const size_t close = data.find('\n', at + 1);
      if (close != std::string::npos) z.footer = data.substr(at + 1, close - at - 1);
    }
  }
  if (c->type == 0) return std::nullopt;
  const size_t indices = c->body + c->time * time_size, types = indices + c->time;
  auto utoff = [&](uint64_t type) { return int64_t(int32_t(uint32_t(be(types + type * 6, 4)))); };
  z.offset_before = -utoff(0);
  for (uint64_t i = 0; i < c->time; ++i) {
    const uint64_t raw = be(c->body + i * time_size, time_size);
    const int64_t t = time_size == 8 ? int64_t(raw) : int64_t(int32_t(uint32_t(raw)));
    const uint64_t type = uint8_t(data[indices + i]);
    if (type >= c->type) return std::nullopt;
    z.at.push_back(t);
    z.offset_from.push_back(-utoff(type));
  }
  return z;
}

// The zone database name within a path or TZ value ("Europe/Berlin" of
// "/usr/share/zoneinfo/Europe/Berlin"), or the text itself.
std::string zone_name_of(std::string_view path) {
  const size_t at = path.rfind("zoneinfo/");
  if (at != std::string_view::npos) path.remove_prefix(at + 9);
  if (path.substr(0, 6) == "posix/") path.remove_prefix(6);
  return std::string(path);
}

// The UTC instants of the daylight-saving start and end of `year` under the rule.
void rule_instants(const posix_tz& r, int64_t year, int64_t& on, int64_t& off) {
  on = r.start.day_in(year) * kDay + r.start.time + r.std_offset;
  off = r.end.day_in(year) * kDay + r.end.time + r.dst_offset;
}

// The rule's offset at t of `year` (seconds, bias convention).
int64_t rule_offset(const posix_tz& r, int64_t year, int64_t t) {
  if (!r.has_dst) return r.std_offset;
  int64_t on = 0, off = 0;
  rule_instants(r, year, on, off);
  const bool dst = on < off ? on <= t && t < off : t < off || t >= on;
  return dst ? r.dst_offset : r.std_offset;
}

// The row's offset at t, or nullopt outside the calendar.
std::optional<int64_t> row_offset(int row, int64_t t) {
  tz_calendar cal;
  tz_date d;
  if (t < 0 || t > 0xFFFFFFFFLL || !tz_select(cal, row) ||
      !tz_break_down(cal, static_cast<uint32_t>(t), d))
    return std::nullopt;
  return d.offset;
}

// The zone's own offset at each noon (UTC) from the calendar's first day to `now`, read from its
// zone file: the past that rows with this year's rules are told apart by.
using zone_past = std::vector<std::pair<int64_t, int64_t>>;

zone_past past_of(const tzif_zone& z, const posix_tz& rule, uint32_t now) {
  zone_past out;
  size_t next = 0;  // the first transition after the sample
  for (int64_t t = days_from_civil(kTzFirstYear, 1, 1) * kDay + kDay / 2; t < int64_t(now); t += kDay) {
    while (next < z.at.size() && z.at[next] <= t) ++next;
    int64_t offset = next == 0 ? z.offset_before : z.offset_from[next - 1];
    if (next == z.at.size() && z.footer) {  // past the last transition the rule holds
      const time_t tt = static_cast<time_t>(t);
      struct tm u;
      if (gmtime_r(&tt, &u) != nullptr) offset = rule_offset(rule, u.tm_year + 1900, t);
    }
    out.emplace_back(t, offset);
  }
  return out;
}

// Of rows that agree with the zone this year, the one whose offsets differed from the zone's on
// the fewest past days (the first of equals); the first without a past to compare.
int closest_past(const std::vector<int>& rows, const zone_past* past) {
  if (rows.size() == 1 || past == nullptr || past->empty()) return rows.front();
  int best = rows.front();
  int64_t best_days = -1;
  for (int row : rows) {
    int64_t days = 0;
    for (const auto& [t, offset] : *past) {
      const std::optional<int64_t> o = row_offset(row, t);
      if (o && *o != offset) ++days;
    }
    if (best_days < 0 || days < best_days) {
      best = row;
      best_days = days;
    }
  }
  return best;
}

int match_row(const posix_tz& r, uint32_t now, const std::string& name, const zone_past* past) {
  const time_t tt = static_cast<time_t>(now);
  struct tm u;
  int64_t year = kTzFirstYear;
  if (gmtime_r(&tt, &u) != nullptr) year = u.tm_year + 1900;
  if (year < kTzFirstYear) year = kTzFirstYear;
  if (year > kTzLastYear) year = kTzLastYear;
  const int64_t jan1 = days_from_civil(year, 1, 1) * kDay, next = days_from_civil(year + 1, 1, 1) * kDay;
  const int64_t winter = days_from_civil(year, 1, 15) * kDay, summer = days_from_civil(year, 7, 15) * kDay;
  // A row has the same rules when its offsets agree with the rule's around every change of this
  // year, the rule's and the row's own, and between them.
  std::vector<int64_t> common = {jan1 + kDay, winter, days_from_civil(year, 4, 15) * kDay, summer,
                                 days_from_civil(year, 10, 15) * kDay};
  if (r.has_dst) {
    int64_t on = 0, off = 0;
    rule_instants(r, year, on, off);
    for (int64_t x : {on, off}) common.insert(common.end(), {x - 1, x});
  }
  std::vector<int> exact, same_seasons;
  for (int i = 0; i < kTzZoneCount; ++i) {
    const tz_zone& z = tz_zone_table[i];
    std::vector<int64_t> at = common;
    for (int64_t e = year - kTzFirstYear - 1; z.first_dst >= 0 && e <= year - kTzFirstYear + 1; ++e) {
      if (e < 0 || e >= kTzDstEntriesPerZone) continue;
      const tz_dst_entry& p = tz_dst_table[z.first_dst + e];
      if (p.shift == 0) continue;
      for (int64_t x : {static_cast<int64_t>(p.from), static_cast<int64_t>(p.to)})
        if (x > jan1 && x < next) at.insert(at.end(), {x - 1, x});
    }
    bool same = true;
    for (int64_t x : at) {
      const std::optional<int64_t> o = row_offset(i, x);
      if (!o || *o != rule_offset(r, year, x)) {
        same = false;
        break;
      }
    }
    if (!same) {
      const std::optional<int64_t> w = row_offset(i, winter), s = row_offset(i, summer);
      if (w && s && *w == rule_offset(r, year, winter) && *s == rule_offset(r, year, summer))
        same_seasons.push_back(i);
      continue;
    }
    if (name == tz_zone_tz_names[i]) return i;
    exact.push_back(i);
  }
  if (!exact.empty()) return closest_past(exact, past);
  if (!same_seasons.empty()) return closest_past(same_seasons, past);
  // No row keeps the zone's offsets (Lord Howe's half-hour daylight time): the rows nearest to them
  // over this year's days, told apart by their past.
  int64_t least = -1;
  std::vector<int> nearest;
  for (int i = 0; i < kTzZoneCount; ++i) {
    int64_t apart = 0;
    for (int64_t x = jan1 + kDay / 2; x < next; x += kDay) {
      const std::optional<int64_t> o = row_offset(i, x);
      if (!o) {
        apart = -1;
        break;
      }
      apart += std::llabs(*o - rule_offset(r, year, x));
    }
    if (apart < 0 || (least >= 0 && apart > least)) continue;
    if (apart != least) nearest.clear();
    least = apart;
    nearest.push_back(i);
  }
  return nearest.empty() ? kTzGmtZone : closest_past(nearest, past);
}

}  // namespace

int tz_detect_zone(const char* tz, const char* localtime, const char* zoneinfo, uint32_t now) {
  std::optional<tzif_zone> file;
  std::optional<std::string> rule;
  std::string name;
  if (tz == nullptr) {
    if (localtime != nullptr) {
      file = read_tzif(localtime);
      char target[4096];
      const ssize_t n = readlink(localtime, target, sizeof target - 1);
      name = zone_name_of(n > 0 ? std::string_view(target, static_cast<size_t>(n)) : std::string_view(localtime));
    }
  } else {
    std::string_view value(tz);
    if (!value.empty() && value[0] == ':') value.remove_prefix(1);
    name = zone_name_of(value);
    if (value.empty()) {
      rule = "UTC0";  // an empty TZ means UTC
    } else if (value[0] == '/') {
      file = read_tzif(std::string(value));
    } else {
      std::string path;
      if (zoneinfo != nullptr && platform::contained_path(zoneinfo, value, path) == 0) file = read_tzif(path);
      if (!file || !file->footer) rule = std::string(value);  // a POSIX TZ string itself
    }
  }
  if (file && file->footer) rule = file->footer;
  if (!rule) return kTzGmtZone;
  const std::optional<posix_tz> r = tz_reader(*rule).parse();
  if (!r) return kTzGmtZone;
  if (!file || !file->footer) return match_row(*r, now, name, nullptr);
  const zone_past past = past_of(*file, *r, now);
  return match_row(*r, now, name, &past);
}

bool tz_detect_local(int& index) {
  // The machine's zone is detected once per process: callers ask for it per file or per
  // request, and a zone that changed under a running service would mix two zones in one run.
  static const int machine = tz_detect_zone(std::getenv("TZ"), "/etc/localtime",
                                            "/usr/share/zoneinfo",
                                            static_cast<uint32_t>(std::time(nullptr)));
  index = machine;
  return true;
}

uint32_t tz_end_of_previous_day(const char* zone_text, uint32_t now) {
  uint32_t zone_id = 0;
  int zone = zone_text && tz_zone_id_parse(zone_text, zone_id) ? tz_zone_by_id(zone_id) : -1;
  if (zone < 0) tz_detect_local(zone);
  tz_calendar cal;
  uint32_t day = 0;
  if (!tz_select(cal, zone) || !tz_local_day_start(cal, day, now) || day == 0) return 0;
  return day - 1;
}
