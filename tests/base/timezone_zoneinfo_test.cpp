// The built-in calendar against the system's zone database (glibc with TZ set, in a child process),
// for the zones and years whose table rules are the real rules.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/timezone.h"

namespace {

struct zone_case {
  const char* std_name;
  const char* iana;
  int first_year;  // first year from which the table's rules are the real ones
};

const zone_case kCases[] = {
    {"GMT Standard Time", "Europe/London", 1996},
    {"Romance Standard Time", "Europe/Paris", 1996},
    {"W. Europe Standard Time", "Europe/Berlin", 1996},
    {"Central Europe Standard Time", "Europe/Budapest", 1996},
    {"Central European Standard Time", "Europe/Warsaw", 1996},
    {"FLE Standard Time", "Europe/Helsinki", 1996},
    {"GTB Standard Time", "Europe/Athens", 1996},
    {"Azores Standard Time", "Atlantic/Azores", 1996},
    {"Pacific Standard Time", "America/Los_Angeles", 2007},
    {"Mountain Standard Time", "America/Denver", 2007},
    {"Central Standard Time", "America/Chicago", 2007},
    {"Eastern Standard Time", "America/New_York", 2007},
    {"Alaskan Standard Time", "America/Anchorage", 2007},
    {"Atlantic Standard Time", "America/Halifax", 2007},
    {"Newfoundland Standard Time", "America/St_Johns", 2012},
    {"Pacific Standard Time (Mexico)", "America/Tijuana", 2011},
    {"AUS Eastern Standard Time", "Australia/Sydney", 2008},
    {"Cen. Australia Standard Time", "Australia/Adelaide", 2008},
    {"Tasmania Standard Time", "Australia/Hobart", 2008},
    {"New Zealand Standard Time", "Pacific/Auckland", 2008},
    {"China Standard Time", "Asia/Shanghai", 1993},
    {"India Standard Time", "Asia/Kolkata", 1993},
    {"Nepal Standard Time", "Asia/Kathmandu", 1993},
    {"Tokyo Standard Time", "Asia/Tokyo", 1993},
    {"Russian Standard Time", "Europe/Moscow", 2015},
    {"E. South America Standard Time", "America/Sao_Paulo", 2020},
    {"Central Standard Time (Mexico)", "America/Mexico_City", 2023},
};

void PrintTo(const zone_case& c, std::ostream* os) { *os << c.iana << " from " << c.first_year; }

int zone_index(const char* std_name) {
  for (int i = 0; i < kTzZoneCount; ++i)
    if (std::string(tz_zone_table[i].std_name) == std_name) return i;
  return -1;
}

int64_t utc_of(int year, int month, int day) {  // month, day 1-based
  struct tm u = {};
  u.tm_year = year - 1900;
  u.tm_mon = month - 1;
  u.tm_mday = day;
  return static_cast<int64_t>(timegm(&u));
}

bool same_date(const struct tm& a, const struct tm& b) {
  return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

// Compares every sampled instant; answers "" or a description of the first difference.
std::string compare_zone(const zone_case& zc) {
  const int index = zone_index(zc.std_name);
  if (index < 0) return "no row";
  tz_calendar cal;
  if (!tz_select(cal, index)) return "not selectable";
  // Sample every 11 hours (all hours of the day over time) and every 30 minutes within a day of
  // each daylight-saving change.
  std::vector<int64_t> times;
  const int64_t begin = utc_of(zc.first_year, 1, 1) + 86400, end = utc_of(kTzLastYear, 12, 31);
  for (int64_t t = begin; t < end; t += 11 * 3600) times.push_back(t);
  const tz_zone& z = tz_zone_table[index];
  if (z.first_dst >= 0) {
    for (int e = zc.first_year - kTzFirstYear; e < kTzYears; ++e) {
      const tz_dst_entry& p = tz_dst_table[z.first_dst + e];
      if (p.shift == 0) continue;
      for (int64_t edge : {static_cast<int64_t>(p.from), static_cast<int64_t>(p.to)})
        for (int64_t t = edge - 86400; t <= edge + 86400; t += 1800)
          if (t >= begin && t < end) times.push_back(t);
    }
  }
  char msg[512];
  for (int64_t t : times) {
    const time_t tt = static_cast<time_t>(t);
    struct tm l;
    localtime_r(&tt, &l);
    tz_date r;
    if (!tz_break_down(cal, static_cast<uint32_t>(t), r)) {
      std::snprintf(msg, sizeof msg, "break-down failed at %lld", static_cast<long long>(t));
      return msg;
    }
    const bool fields_ok = r.year == l.tm_year + 1900 && r.month == l.tm_mon &&
                           r.day_of_month == l.tm_mday - 1 && r.day_of_year == l.tm_yday &&
                           r.weekday == l.tm_wday && r.hour == l.tm_hour &&
                           r.minute == l.tm_min && r.second == l.tm_sec &&
                           r.offset == -l.tm_gmtoff;
    // The day start is the first instant of t's local date.
    const time_t ds = r.day_start, before = static_cast<time_t>(r.day_start) - 1;
    struct tm lds, lbefore;
    localtime_r(&ds, &lds);
    localtime_r(&before, &lbefore);
    const bool start_ok = same_date(lds, l) && !same_date(lbefore, l);
    // Building the local time back gives the instant (the first one of a repeated hour).
    bool make_ok = true;
    if (l.tm_min == 0 && l.tm_sec == 0) {
      const time_t prev = tt - 3600;
      struct tm lp;
      localtime_r(&prev, &lp);
      uint32_t back = 0;
      const bool repeated = lp.tm_hour == l.tm_hour;
      make_ok = repeated || (tz_make_time(cal, back, l.tm_year + 1900, l.tm_mon, l.tm_mday - 1,
                                          l.tm_hour, 0, 0) &&
                             back == static_cast<uint32_t>(t));
    }
    if (!fields_ok || !start_ok || !make_ok) {
      std::snprintf(msg, sizeof msg,
                    "t=%lld zoneinfo %04d-%02d-%02d %02d:%02d:%02d off %ld; table %04d-%02d-%02d "
                    "%02d:%02d:%02d off %d day start %u (%s%s%s)",
                    static_cast<long long>(t), l.tm_year + 1900, l.tm_mon + 1, l.tm_mday,
                    l.tm_hour, l.tm_min, l.tm_sec, -l.tm_gmtoff, r.year, r.month + 1,
                    r.day_of_month + 1, r.hour, r.minute, r.second, r.offset, r.day_start,
                    fields_ok ? "" : "fields ", start_ok ? "" : "day-start ",
                    make_ok ? "" : "make-time");
      return msg;
    }
  }
  return {};
}

// Runs compare_zone in a child with TZ set, so the test process's own zone stays untouched.
std::string compare_in_child(const zone_case& zc) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    setenv("TZ", zc.iana, 1);
    tzset();
    const std::string result = compare_zone(zc);
    const ssize_t w = write(fds[1], result.data(), result.size());
    (void)w;
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
}

class ZoneinfoTest : public ::testing::TestWithParam<zone_case> {};

TEST_P(ZoneinfoTest, LocalTimesAgreeWithZoneDatabase) {
  const std::string path = std::string("/usr/share/zoneinfo/") + GetParam().iana;
  if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no zone database entry " << path;
  EXPECT_EQ(compare_in_child(GetParam()), "") << GetParam().std_name << " / " << GetParam().iana;
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneinfoTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<zone_case>& info) {
                           std::string n = info.param.iana;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
