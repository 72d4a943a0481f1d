// Date texts of the zone calendar: the date parser and the Windows-style pattern formatter.
#include <cstdio>
#include <ctime>

#include "base/memq.h"
#include "base/timezone.h"

namespace {

// Reads one number token of the date grammar at `pos`: up to 64 characters until a separator of
// `seps`, trimmed of blanks, beginning with a digit. After it, seps[0] (";") ends the text and
// seps[1] is skipped. False when the token is not a number.
bool read_token(std::string_view text, size_t& pos, std::string_view seps, uint64_t& value,
                bool& ended) {
  // The token and its end are worked out on local copies, so a false result leaves `pos`, `value`
  // and `ended` as they were.
  size_t end = pos;
  while (end < text.size() && end - pos < 64 && seps.find(text[end]) == std::string_view::npos)
    ++end;
  std::string_view tok = text.substr(pos, end - pos);
  while (!tok.empty() && (tok.front() == ' ' || tok.front() == '\t')) tok.remove_prefix(1);
  while (!tok.empty() && (tok.back() == ' ' || tok.back() == '\t')) tok.remove_suffix(1);
  if (tok.empty() || tok.front() < '0' || tok.front() > '9') return false;
  uint64_t v = 0;
  size_t i = 0;
  for (; i < tok.size() && tok[i] >= '0' && tok[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(tok[i] - '0');
    // Testing after each digit keeps `v` within 32 bits before the next multiplication by ten, so
    // the 64-bit sum cannot overflow however many digits follow.
    if (v > 0xFFFFFFFFu) return false;  // no date field or raw time is this large
  }
  // Something other than digits follows the number, as in "12a" or "1 2".
  if (i != tok.size()) return false;
  value = v;
  pos = end;
  ended = pos >= text.size();
  // Separators after the first two also stop the token but are left at `pos`; that is how
  // tz_parse_date finds the "," between date and time.
  if (!ended && text[pos] == seps[0]) ended = true;
  else if (!ended && text[pos] == seps[1]) ++pos;
  return true;
}

bool is_leap_year(uint64_t year) { return year % 4 == 0; }  // exact within the calendar

// One moment split up for format_pattern. The month counts from 0 because it indexes the name
// tables, the day counts from 1 as printed, and the offset is in seconds, positive west of UTC.
struct fields {
  int year, month, day, weekday, hour, minute, second, week_of_month, offset;
};

void put_number(std::string& out, int v, bool two_digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, two_digits ? "%02d" : "%d", v);
  out += buf;
}

// The numeric offset of the "z" fields: ISO sign (+ east of UTC), hours, minutes.
void put_offset(std::string& out, int offset_seconds, size_t n) {
  // An offset of -19800 becomes 19800 seconds east and prints as "+5", "+05" or "+05:30" for one,
  // two or more letters; the short forms drop the minutes. Zero gets a plus sign.
  const int east = -offset_seconds;  // the offset follows the bias convention
  out += east < 0 ? '-' : '+';
  const int a = east < 0 ? -east : east;
  const int h = a / 3600, m = a % 3600 / 60;
  if (n == 1) {
    put_number(out, h, false);
  } else if (n == 2) {
    put_number(out, h, true);
  } else {
    put_number(out, h, true);
    out += ':';
    put_number(out, m, true);
  }
}

// Walks the pattern once: quoted text and escaped characters are copied, while a run of one
// repeated letter is a single field whose length picks its form. Text is only ever appended to
// `out`.
void format_pattern(const fields& f, std::string_view p, std::string& out) {
  for (size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '\'') {
      ++i;
      while (i < p.size() && p[i] != '\'') {
        // A backslash inside quotes takes the next character literally, so a quote can stand in
        // quoted text. As the last character of the pattern it is copied itself.
        if (p[i] == '\\' && i + 1 < p.size()) ++i;
        out += p[i++];
      }
      if (i < p.size()) ++i;  // the closing quote
      continue;
    }
    if (c == '\\') {
      if (i + 1 < p.size()) out += p[i + 1];
      // This may step past the end after a trailing backslash, which writes nothing; the loop
      // condition then stops the walk.
      i += 2;
      continue;
    }
    size_t n = 1;
    while (i + n < p.size() && p[i + n] == c) ++n;
    i += n;
    switch (c) {
      case 'H': put_number(out, f.hour, n == 2); break;
      // The 12-hour clock has no zero: hours 0 and 12 both print 12, and 13 prints 1.
      case 'h': put_number(out, f.hour % 12 == 0 ? 12 : f.hour % 12, n == 2); break;
      case 'm': put_number(out, f.minute, n == 2); break;
      case 's': put_number(out, f.second, n == 2); break;
      case 't': out += f.hour < 12 ? "AM" : "PM"; break;
      case 'd':
        if (n <= 2) put_number(out, f.day, n == 2);
        else out += n == 3 ? tz_weekday_short_names[f.weekday] : tz_weekday_names[f.weekday];
        break;
      case 'M':
        // The number needs the +1, the name tables take the month as it is.
        if (n <= 2) put_number(out, f.month + 1, n == 2);
        else out += n == 3 ? tz_month_short_names[f.month] : tz_month_names[f.month];
        break;
      case 'y': {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(f.year));
        std::string_view y(buf);
        // Shorter runs keep the last digits: 2024 gives "24" for "yy" and "4" for "y". The text
        // has at least four digits, so the subtraction cannot go below zero.
        out += n >= 4 ? y : y.substr(y.size() - n);
        break;
      }
      case 'w': put_number(out, f.weekday, false); break;
      case 'W': put_number(out, f.week_of_month, false); break;
      case 'z': put_offset(out, f.offset, n); break;
      // Characters that name no field are copied with their full run, so blanks, slashes and
      // colons need no quotes.
      default: out.append(n, c); break;
    }
  }
}

// The standard formats: one letter naming a pattern; `utc` when the fields come from UTC.
std::string_view standard_pattern(char c, bool& utc) {
  utc = false;
  switch (c) {
    case 'd': return "M/d/yyyy";
    case 'D': return "dddd, MMMM dd, yyyy";
    case 't': return "h:mm tt";
    case 'T': return "h:mm:ss tt";
    case 'f': case 'g': return "M/d/yyyy h:mm tt";
    case 'F': case 'U': return "dddd, MMMM dd, yyyy h:mm:ss tt";
    case 'G': return "M/d/yyyy h:mm:ss tt";
    case 'M': case 'm': return "MMMM dd";
    // The quotes around GMT are needed: its M would otherwise be replaced by the month number.
    case 'R': case 'r': utc = true; return "ddd, dd MMM yyyy HH':'mm':'ss 'GMT'";
    case 's': return "yyyy'-'MM'-'dd'T'HH':'mm':'ss";
    case 'u': utc = true; return "yyyy'-'MM'-'dd HH':'mm':'ss'Z'";
    case 'Y': case 'y': return "MMMM, yyyy";
    default: return {};
  }
}

}  // namespace

// Accepts a lone number as a raw time, or year/month/day with an optional time after a comma.
// "2024/2/30, 14:05" gives 29 February 2024, 14:05:00. `out` is not written here when the text is
// refused.
bool tz_parse_date(const tz_calendar& cal, uint32_t& out, std::string_view text) {
  constexpr std::string_view kDateSeps = ";/:,";
  constexpr std::string_view kTimeSeps = ";:,";
  size_t pos = 0;
  bool ended = false;
  uint64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_token(text, pos, kDateSeps, year, ended)) return false;
  // A single number is never a year: "2024" means the raw time 2024.
  if (ended) {
    out = static_cast<uint32_t>(year);  // a raw time
    return true;
  }
  if (!read_token(text, pos, kDateSeps, month, ended) || ended) return false;
  if (!read_token(text, pos, kDateSeps, day, ended)) return false;
  if (!ended && pos < text.size() && text[pos] == ',') {
    ++pos;
    // Reading stops at the first part that is absent or no number, and the remaining parts stay 0,
    // so a date followed by an unreadable time means midnight.
    if (read_token(text, pos, kTimeSeps, hour, ended) && !ended &&
        read_token(text, pos, kTimeSeps, minute, ended) && !ended)
      read_token(text, pos, kTimeSeps, second, ended);
  }
  // From here the month counts from 0. A month of 0 stays 0 and so also means January.
  if (month > 0) --month;
  // This check must come before the table lookup below, which relies on a month of at most 11.
  if (year < kTzFirstYear || year > kTzLastYear || month > 11 || hour >= 24 || minute >= 60 ||
      second >= 60)
    return false;
  static constexpr int kLen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const uint64_t len = kLen[month] + (month == 1 && is_leap_year(year) ? 1 : 0);
  // A day beyond the month's end becomes its last day, and day 0 the first.
  if (day > len) day = len;
  if (day > 0) --day;
  return tz_make_time(cal, out, static_cast<int>(year), static_cast<int>(month),
                      static_cast<int>(day), static_cast<int>(hour), static_cast<int>(minute),
                      static_cast<int>(second));
}

// `out` is appended to only after every step that can fail, so a false result leaves it unchanged.
bool tz_format_append(const tz_calendar& cal, uint32_t t, std::string_view pattern,
                      std::string& out) {
  tz_date r;
  if (!tz_break_down(cal, t, r)) return false;
  fields f{r.year, r.month, r.day_of_month + 1, r.weekday, r.hour, r.minute, r.second,
           r.week_of_month, r.offset};
  bool utc = false;
  // One character is tried as a standard format first: "d" gives the whole short date, not the
  // day. A letter without a standard format, such as "H", stays an ordinary field.
  if (pattern.size() == 1) {
    std::string_view std_pattern = standard_pattern(pattern[0], utc);
    if (!std_pattern.empty()) pattern = std_pattern;
  }
  if (utc) {
    const time_t tt = static_cast<time_t>(t);
    struct tm u;
    if (gmtime_r(&tt, &u) == nullptr) return false;
    // The week is the count of Sundays in the month before the one that starts the current week:
    // Wednesday the 15th gives (14 - 3) / 7 = 1.
    f = fields{u.tm_year + 1900, u.tm_mon, u.tm_mday, u.tm_wday, u.tm_hour, u.tm_min, u.tm_sec,
               u.tm_mday - 1 < u.tm_wday ? 0 : (u.tm_mday - 1 - u.tm_wday) / 7, 0};
  }
  format_pattern(f, pattern, out);
  return true;
}

// A failure and an empty pattern both give an empty string; tz_format_append tells them apart.
std::string tz_format_string(const tz_calendar& cal, uint32_t t, std::string_view pattern) {
  std::string out;
  if (!tz_format_append(cal, t, pattern, out)) return {};
  return out;
}

bool tz_format(const tz_calendar& cal, uint32_t t, std::string_view pattern, MemQ& q) {
  // The text is completed here first, so a failure adds nothing to the queue.
  std::string out;
  if (!tz_format_append(cal, t, pattern, out)) return false;
  q.append(out);
  return true;
}
