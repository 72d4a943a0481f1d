#include "config/report_timeframe.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <utility>
#include <vector>

#include "base/regex.h"
#include "base/report_range.h"
#include "base/timezone.h"
#include "base/xml.h"

namespace {

constexpr int kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Numbers past this cannot name a date of the calendar; saturating keeps every sum in 64 bits.
constexpr uint64_t kNumberCap = 1'000'000'000'000ull;

struct frame_patterns {
  regex_ptr zone{regex_compile("^\\s*tz\\s*:\\s*([-+]?[0-9]{1,12})\\s*(?=;|$)", 0)};
  regex_ptr absolute{regex_compile(
      "^\\s*([0-9]{4,4})\\s*[/\\\\]\\s*([0-9]{1,2})\\s*[/\\\\]\\s*([0-9]{1,2})\\s*"
      "(?:,\\s*([0-9]{1,2})\\s*:\\s*([0-9]{1,2})\\s*:\\s*([0-9]{1,2}))?\\s*(?=;|$)",
      0)};
  regex_ptr relative{regex_compile(
      "^\\s*([+-])\\s*([0-9]+)\\s*\\.\\s*([0-9]{1,2})\\s*:\\s*([0-9]{1,2})\\s*:\\s*([0-9]{1,2})\\s*(?=;|$)", 0)};
  regex_ptr hint{regex_compile("^\\s*uihint\\s*:\\s*([0-9]{1,2})\\s*(?=;|$)", 0)};
};

const frame_patterns& patterns() {
  static const frame_patterns p;
  return p;
}

// An unsigned decimal capture of at most 31 characters, saturated at kNumberCap; 0 when absent.
uint64_t capture_uint(const regex_capture& c) {
  if (!c.start || c.length <= 0 || c.length > 31) return 0;
  uint64_t v = 0;
  for (int i = 0; i < c.length; ++i) {
    const char ch = c.start[i];
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + uint64_t(ch - '0');
    if (v > kNumberCap) return kNumberCap;
  }
  return v;
}

bool match(const regex_program* p, const char* part, size_t len, regex_capture* caps, uint32_t n) {
  return p && p->error == 0 && regex_search(p, part, part, len, caps, n);
}

// A zone id as written ("-12345" or "+3" allowed) -> its row, or -1.
int zone_of_number(const regex_capture& c, int64_t& number) {
  if (!c.start || c.length <= 0) return -1;
  bool negative = false;
  const char* s = c.start;
  int len = c.length;
  if (*s == '+' || *s == '-') {
    negative = *s == '-';
    ++s;
    --len;
  }
  const regex_capture digits{s, len, 0};
  const int64_t magnitude = int64_t(capture_uint(digits));
  number = negative ? -magnitude : magnitude;
  if (number < INT32_MIN || number > int64_t(UINT32_MAX)) return -1;
  return tz_zone_by_id(uint32_t(number));
}

int month_length(int month, bool leap) { return kMonthLength[month] + (month == 1 && leap ? 1 : 0); }
bool leap_year(int64_t year) { return year % 4 == 0; }  // exact within the calendar (1993-2099)

bool in_range(const tz_calendar& cal, int64_t t) { return t >= cal.range_start && t < cal.range_end; }

// Local date at local wall-clock `seconds` since its midnight; day limited to the month's length.
bool local_date_time(const tz_calendar& cal, int64_t year, int month, int day, int64_t seconds, uint32_t& out) {
  if (year < kTzFirstYear || year > kTzLastYear) return false;
  const int last = month_length(month, leap_year(year)) - 1;
  uint32_t day_start = 0;
  if (!tz_make_time(cal, day_start, int(year), month, day > last ? last : day, 0, 0, 0)) return false;
  return tz_at_local_time(cal, day_start, seconds, out);
}

// The record's local date moved by `months`, the day limited to the target month's length.
bool add_months_limited(const tz_calendar& cal, const tz_date& r, int64_t months, uint32_t& out) {
  const int64_t m = int64_t(r.year) * 12 + r.month + months;
  if (m < 0) return false;
  return local_date_time(cal, m / 12, int(m % 12), r.day_of_month, r.seconds, out);
}

// The record's local day moved by `days`, at the record's wall-clock time.
bool add_days(const tz_calendar& cal, const tz_date& r, int64_t days, uint32_t& out) {
  const int64_t n = int64_t(r.day_number) + days;
  if (n < 0 || n > kTzMaxDayNumber) return false;
  uint32_t day_start = 0;
  return tz_day_start_of_number(cal, n, day_start) && tz_at_local_time(cal, day_start, r.seconds, out);
}

// A local time the change to standard time repeats names its first pass, unless `clock` lies in the
// second pass of that repeated stretch at or after it: the writer then wrote a time it had just seen
// (its own "now"), and the first pass would put it an hour early. 0: no clock, the first pass.
uint32_t pass_by_clock(const tz_calendar& cal, uint32_t at, uint32_t clock) {
  tz_date a, later, second_date, c, c_before;
  // A stretch repeats where the offset grows; four hours on is past any repeated stretch.
  const int64_t probe = int64_t(at) + 4 * 3600;
  if (clock == 0 || !in_range(cal, probe) || !tz_break_down(cal, at, a) || !tz_break_down(cal, uint32_t(probe), later))
    return at;
  const int64_t shift = int64_t(later.offset) - a.offset;  // UTC = local + offset
  const int64_t second = int64_t(at) + shift;
  if (shift <= 0 || clock < second || clock - second >= shift || !tz_break_down(cal, uint32_t(second), second_date) ||
      second_date.day_number != a.day_number || second_date.seconds != a.seconds)
    return at;
  // The clock itself is a second pass: the same local time one shift before.
  if (!tz_break_down(cal, clock, c) || !tz_break_down(cal, uint32_t(clock - shift), c_before) ||
      c_before.day_number != c.day_number || c_before.seconds != c.seconds)
    return at;
  return uint32_t(second);
}

void read_absolute(const tz_calendar& cal, const regex_capture* c, timeframe_spec& s, uint32_t clock) {
  auto zero_based = [](uint64_t v, uint64_t limit) { return v == 0 ? 0 : (v - 1 > limit ? limit : v - 1); };
  auto limited = [](uint64_t v, uint64_t limit) { return v > limit ? limit : v; };
  const int64_t year = int64_t(capture_uint(c[1]));
  const int month = int(zero_based(capture_uint(c[2]), 11));
  const int day = int(zero_based(capture_uint(c[3]), 30));
  const int hour = int(limited(capture_uint(c[4]), 23));
  const int minute = int(limited(capture_uint(c[5]), 59));
  const int second = int(limited(capture_uint(c[6]), 59));
  const int last = year >= kTzFirstYear && year <= kTzLastYear ? month_length(month, leap_year(year)) - 1 : 0;
  uint32_t day_start = 0, t = 0;
  tz_date r, d;
  // Not a date of the calendar: skipped.
  if (!tz_make_time(cal, day_start, int(year), month, day > last ? last : day, 0, 0, 0) ||
      !tz_break_down(cal, day_start, d, true) ||
      !tz_at_local_time(cal, day_start, hour * 3600 + minute * 60 + second, t) || !tz_break_down(cal, t, r))
    return;
  // An hour the change to daylight time skips is read an hour earlier, unless that leaves the day
  // (a day whose midnight is skipped begins at 01:00).
  int64_t at = t;
  if (r.hour != hour) {
    const int64_t shifted = at + (r.hour > hour ? -3600 : 3600);
    tz_date e;
    if (in_range(cal, shifted) && tz_break_down(cal, uint32_t(shifted), e) && e.day_number == d.day_number) at = shifted;
  }
  at = pass_by_clock(cal, uint32_t(at), clock);
  if (s.count == 0) s.first = uint32_t(at);
  else s.second = uint32_t(at);
  ++s.count;
}

// The second time from the first and the relative offset; false when it leaves the calendar.
bool apply_relative(const tz_calendar& cal, timeframe_spec& s) {
  tz_date r;
  if (!tz_break_down(cal, s.first, r)) return false;
  const int64_t sign = s.backward ? -1 : 1;
  // No days: the first time itself, which may be the second pass of a repeated hour that its
  // wall-clock time would read as the first.
  uint32_t same_time = s.first;
  if (s.days != 0 && !add_days(cal, r, sign * int64_t(s.days), same_time)) return false;
  const int64_t t = int64_t(same_time) + sign * int64_t(s.hours * 3600 + s.minutes * 60 + s.seconds);
  if (!in_range(cal, t)) return false;
  s.second = uint32_t(t);
  return true;
}

timeframe_span negated(const timeframe_span& d) { return {-d.months, -d.days, -d.hours, -d.minutes, -d.seconds}; }

bool unit_is(const std::string& unit, const char* word) { return strcasecmp(unit.c_str(), word) == 0; }

// The unit of a frame of length `l` starting at `start`, moved `m` from `anchor`.
std::string choose_unit(const tz_calendar& cal, const timeframe_span& l, const timeframe_span& m, uint32_t start,
                        uint32_t anchor) {
  tz_date s, a;
  if (!tz_break_down(cal, start, s) || !tz_break_down(cal, anchor, a)) return "day";
  if (l.hours == 0 && l.minutes == 0 && l.seconds == 0) {
    const bool month_end = s.day_of_month == month_length(s.month, s.leap) - 1;
    if (l.months != 0 && l.months % 3 == 0) return "year";
    if (month_end || l.months != 0) return "month";
    if (l.days == 1) return "day";
    if (l.days == 0 || l.days < 7 || l.days % 7 == 0) return "week";
  }
  if (m.hours == 0 && m.minutes == 0 && m.seconds != 0) {
    if (m.months != 0) return "month";
    if (m.days == 0) return "week";
    if (m.days == 1) return "day";
    if (m.days % 7 == 0 || m.days < 7) return "week";
  }
  if (s.day_number == 0) return "month";
  if (s.weekday == 0) return "week";
  if (s.seconds == 0) return "day";
  if (s.day_number != a.day_number) return "month";
  if (s.hour != a.hour) return "day";
  if (s.minute != a.minute) return "hour";
  return "minute";
}

bool round_anchor(const tz_calendar& cal, const std::string& unit, uint32_t anchor, uint32_t& out) {
  if (unit_is(unit, "second")) {
    out = anchor;
    return true;
  }
  if (unit_is(unit, "minute")) {
    out = anchor - anchor % 60;
    return true;
  }
  if (unit_is(unit, "hour")) {
    // The local hour, as report_range reads the frame (India's hours are half an hour off UTC's).
    tz_date r;
    if (!tz_break_down(cal, anchor, r)) return false;
    out = anchor - uint32_t(r.minute * 60 + r.second);
    return true;
  }
  if (unit_is(unit, "week")) return tz_start_of_week(cal, out, anchor);
  if (unit_is(unit, "month")) return tz_start_of_month(cal, out, anchor);
  uint32_t day = 0;
  if (!tz_day_start(cal, day, anchor)) return false;
  if (unit_is(unit, "year")) return tz_start_of_year(cal, out, day);
  out = day;
  return true;
}

int64_t magnitude(int64_t v) { return v < 0 ? -v : v; }

bool unit_among(const std::string& unit, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (unit_is(unit, w)) return true;
  return false;
}

// The reader applies a move's months and days in its own order and limits (backward days before
// backward months, a missing day of a month rolled over) and its hours, minutes and seconds as
// plain seconds from there, so across a daylight-saving change or from a month's last days the
// calendar difference lands elsewhere. The seconds part is made what takes the reader from where
// its calendar steps land to the start.
bool land_on_start(int zone, uint32_t rounded, uint32_t start, timeframe_span& move) {
  report_range_settings s;
  s.zone = zone;
  s.anchor = time_unit_second;
  s.time_frame = true;
  const int64_t calendar[2] = {move.months, move.days};
  for (int k = 0; k < 2; ++k) {
    s.frame_forward[k] = calendar[k] >= 0;
    s.move[k] = uint32_t(magnitude(calendar[k]));
  }
  int z = -1;
  uint32_t landed = 0, end = 0;
  int32_t hint = -1;
  if (!report_range_compute(rounded, s, 0, z, landed, end, hint)) return false;
  const int64_t rest = int64_t(start) - int64_t(landed);
  move.hours = rest / 3600;
  move.minutes = rest % 3600 / 60;
  move.seconds = rest % 60;
  return true;
}

// "1 Month, 2 Days, 3 Hours": the parts that are shown, and how many.
std::string length_text(const timeframe_span& i, int& parts) {
  std::string out;
  parts = 0;
  auto add = [&](int64_t v, const char* unit) {
    if (!out.empty()) out += ", ";
    out += std::to_string(magnitude(v)) + " " + unit + (magnitude(v) > 1 ? "s" : "");
    ++parts;
  };
  if (i.months != 0) add(i.months, "Month");
  if (i.days != 0) add(i.days, "Day");
  if (i.hours != 0) add(i.hours, "Hour");
  if (i.minutes != 0) add(i.minutes, "Minute");
  const bool seconds_only = i.months == 0 && i.days == 0 && i.hours == 0 && i.minutes == 0;
  if (seconds_only || (i.minutes != 0 && i.seconds != 0)) add(i.seconds, "Second");
  return out;
}

// The wizard's name of a frame that is exactly one unit at an anchor that coarse or coarser.
const char* wizard_frame(const timeframe_span& i, const std::string& anchor) {
  const int64_t mo = magnitude(i.months), d = magnitude(i.days), h = magnitude(i.hours), mi = magnitude(i.minutes),
                s = magnitude(i.seconds);
  if (mo != 0 && d == 0 && h == 0 && mi == 0 && s == 0) {
    if (unit_is(anchor, "year")) return mo == 12 ? "year" : "month";
    if (unit_is(anchor, "month") && mo == 1) return "month";
  } else if (mo == 0 && d != 0 && h == 0 && mi == 0 && s == 0) {
    if (d == 1 && unit_among(anchor, {"year", "month", "week", "day"})) return "day";
    if (d == 7 && unit_is(anchor, "week")) return "week";
  } else if (mo == 0 && d == 0 && h == 1 && mi == 0 && s == 0) {
    if (unit_among(anchor, {"year", "month", "week", "day", "hour"})) return "hour";
  } else if (mo == 0 && d == 0 && h == 0 && mi == 1 && s == 0) {
    if (unit_among(anchor, {"year", "month", "week", "day", "hour", "minute"})) return "minute";
  }
  return "adhoc";
}

void set_five(xml_obj* tree, const char* element, const timeframe_span& d, bool directions) {
  xml_obj* e = xml_find_child(tree, element);
  if (!e) e = xml_add_new_child(tree, element);
  const char* names[5] = {"months", "days", "hours", "minutes", "seconds"};
  const int64_t parts[5] = {d.months, d.days, d.hours, d.minutes, d.seconds};
  for (int k = 0; k < 5; ++k)
    xml_set_value(e, names[k],
                  directions ? (parts[k] < 0 ? "backward" : "forward") : std::to_string(magnitude(parts[k])).c_str());
}

// Whether the tree follows other elements in its parent (a comparison part of a report).
bool follows_elements(const xml_obj* tree) {
  if (!tree->holder) return false;
  for (const xml_item* it = tree->holder->prev; it; it = it->prev)
    if (it->is_element()) return true;
  return false;
}

}  // namespace

namespace {
std::atomic<uint32_t (*)()> frame_clock{nullptr};
}  // namespace

void rpt_timeframe_set_clock(uint32_t (*clock)()) { frame_clock.store(clock); }

uint32_t rpt_timeframe_now() {
  uint32_t (*clock)() = frame_clock.load();
  return clock ? clock() : uint32_t(std::time(nullptr));
}

bool timeframe_parse(const char* text, timeframe_spec& out, uint32_t clock) {
  out = timeframe_spec();
  if (!text) return false;
  const frame_patterns& p = patterns();
  const size_t total = strlen(text);
  // The parts: each begins at the text start or behind a ";".
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < total; ++i)
    if (text[i] == ';') starts.push_back(i + 1);

  regex_capture c[7];
  for (size_t at : starts) {
    if (!match(p.zone.get(), text + at, total - at, c, 2)) continue;
    int64_t number = 0;
    const int zone = zone_of_number(c[1], number);
    if (zone < 0) continue;
    out.zone = zone;
    out.zone_number = number;
    out.zone_given = true;
    break;
  }
  if (!out.zone_given && !tz_detect_local(out.zone)) return false;
  tz_calendar cal;
  if (!tz_select(cal, out.zone)) return false;

  for (size_t at : starts) {
    const char* part = text + at;
    const size_t len = total - at;
    if (match(p.absolute.get(), part, len, c, 7)) {
      read_absolute(cal, c, out, clock);
    } else if (match(p.relative.get(), part, len, c, 6)) {
      out.backward = c[1].start && *c[1].start == '-';
      out.days = capture_uint(c[2]);
      out.hours = capture_uint(c[3]);
      out.minutes = capture_uint(c[4]);
      out.seconds = capture_uint(c[5]);
      out.relative = true;
    } else if (match(p.hint.get(), part, len, c, 2)) {
      out.hint = int(capture_uint(c[1]));
    }
  }
  if (out.count >= 2 && out.second < out.first) std::swap(out.first, out.second);
  if (out.relative && out.count >= 1) {
    // A second time the offset cannot give does not stand in for it.
    if (apply_relative(cal, out)) out.count = 2;
    else out.count = 1;
  }
  return out.count != 0;
}

bool timeframe_duration(const tz_calendar& cal, uint32_t a, uint32_t b, timeframe_span& out) {
  out = timeframe_span();
  const int64_t sign = a < b ? -1 : 1;
  uint32_t lo = a < b ? a : b;
  const uint32_t hi = a < b ? b : a;
  tz_date l, h;
  if (!tz_break_down(cal, lo, l) || !tz_break_down(cal, hi, h)) return false;
  int64_t months = int64_t(h.year - l.year) * 12 + (h.month - l.month);
  if (months != 0 && h.day_of_month < l.day_of_month) --months;
  for (; months > 0; --months) {
    uint32_t moved = 0;
    if (!add_months_limited(cal, l, months, moved)) return false;
    if (moved <= hi) {
      lo = moved;
      if (!tz_break_down(cal, lo, l)) return false;
      break;
    }
  }
  int64_t days = int64_t(h.day_number) - l.day_number;
  if (days != 0 && h.seconds < l.seconds) --days;
  for (; days > 0; --days) {
    uint32_t moved = 0;
    if (!add_days(cal, l, days, moved)) return false;
    if (moved <= hi) {
      lo = moved;
      break;
    }
  }
  const int64_t rest = int64_t(hi) - lo;
  out = {sign * months, sign * days, sign * (rest / 3600), sign * (rest % 3600 / 60), sign * (rest % 60)};
  return true;
}

bool timeframe_anchor_unit(const timeframe_spec& spec, timeframe_span& move, std::string& unit, uint32_t& anchor,
                           uint32_t now) {
  move = timeframe_span();
  if (spec.count < 2) return false;
  const uint32_t start = spec.relative && spec.backward ? spec.second : spec.first;
  tz_calendar cal;
  if (!tz_select(cal, spec.zone)) return false;
  const bool today = anchor == 0;
  if (today && !tz_day_start(cal, anchor, now != 0 ? now : rpt_timeframe_now())) return false;
  timeframe_span m, l;
  if (!timeframe_duration(cal, start, anchor, m) || !timeframe_duration(cal, spec.second, spec.first, l)) return false;
  if (spec.relative && spec.backward) l = negated(l);
  if (unit.empty()) {
    unit = choose_unit(cal, l, m, start, anchor);
    // Against the start of today an hour or a minute is chosen only for a frame that begins in the
    // day's first hour; the frame is read later in the day, when that unit rounds to another hour.
    if (today && unit_among(unit, {"second", "minute", "hour"})) unit = "day";
  }
  uint32_t rounded = 0;
  if (!round_anchor(cal, unit, anchor, rounded) || !timeframe_duration(cal, start, rounded, move)) return false;
  return land_on_start(spec.zone, rounded, start, move);
}

bool rpt_timeframe_set_from_text(xml_obj* tree, const char* text, uint32_t& anchor, uint32_t now) {
  if (!tree) return false;
  if (anchor == 0 && now == 0) now = rpt_timeframe_now();
  // The writer's clock: the moment given as the anchor, else the one the start of today is taken from.
  const uint32_t clock = anchor != 0 ? anchor : now;
  // The move is reckoned from the unit the tree is read with: one of the tree's own needs the
  // caller's moment, against the start of today the unit chosen replaces it.
  const char* existing = anchor != 0 ? xml_get_text(tree, "anchor", nullptr) : nullptr;
  std::string unit = existing ? existing : "";
  timeframe_spec spec;
  if (!timeframe_parse(text, spec, clock) || spec.count < 2) return false;
  tz_calendar cal;
  timeframe_span length, move;
  if (!tz_select(cal, spec.zone) || !timeframe_duration(cal, spec.second, spec.first, length)) return false;
  if (spec.relative && spec.backward) length = negated(length);
  uint32_t at = anchor;
  if (!timeframe_anchor_unit(spec, move, unit, at, now)) return false;
  anchor = at;

  if (spec.zone_given) xml_set_value(tree, "tz", std::to_string(spec.zone_number).c_str());
  if (spec.hint != -1) xml_set_value(tree, "uihint", std::to_string(spec.hint).c_str());
  if (!existing) xml_set_value(tree, "anchor", unit.c_str());
  int parts = 0;
  const std::string name = length_text(length, parts);
  xml_set_value(tree, "desc", parts == 1 ? name.c_str() : "Adhoc");
  const std::string title = std::string(follows_elements(tree) ? "Comparison" : "Time") + " Selection (" + name + ")";
  xml_set_value(tree, "name", title.c_str());
  set_five(tree, "direction", move, true);
  set_five(tree, "move", move, false);
  set_five(tree, "include", length, false);
  xml_set_value(tree, "wiztimeframe", wizard_frame(length, unit));
  xml_set_value(tree, "dirty", "true");
  if (xml_value* ord = xml_find_value(tree, "ord")) xml_remove_value(tree, ord);
  return true;
}
