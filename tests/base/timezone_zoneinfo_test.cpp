// The built-in calendar against the tz database (glibc reading /usr/share/zoneinfo with TZ set, in
// a child process): every zone, every year of the calendar, at every change of either side and an
// hour either side of it, and every few days in between.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "base/timezone.h"

namespace {

// The (zone, year) pairs whose rules the table's entry form cannot hold (scripts/gen_tzcal.py lists
// the same in base/timezone_data.cpp). Their entries keep the rules in force for most of the year;
// every other pair must agree exactly.
struct rough_year {
  const char* std_name;
  int year;
};
const rough_year kRoughYears[] = {
    {"Azores Standard Time", 1993},           // UTC+0, summer time, UTC-1 from June with summer time
    {"Caucasus Standard Time", 1993},         // UTC+3 either side of summer time at the bias (UTC+4)
    {"Caucasus Standard Time", 1994},
    {"Egypt Standard Time", 2010},            // summer time paused for Ramadan: four changes
    {"Egypt Standard Time", 2014},
    {"N. Central Asia Standard Time", 1993},  // UTC+7, summer time, UTC+6 from May in summer time
    {"Sri Lanka Standard Time", 1996},        // UTC+5:30, +6:30 from May, +6 from October
};

bool is_rough(const char* std_name, int year) {
  for (const rough_year& r : kRoughYears)
    if (r.year == year && std::strcmp(r.std_name, std_name) == 0) return true;
  return false;
}

int64_t reference_offset(int64_t t) {  // bias convention: UTC = local + offset
  const time_t tt = static_cast<time_t>(t);
  struct tm l;
  localtime_r(&tt, &l);
  return -l.tm_gmtoff;
}

bool same_date(const struct tm& a, const struct tm& b) {
  return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

// The local time of t comes round again later (t lies in the second pass of a repeated time).
bool repeated(int64_t t, const struct tm& l) {
  for (int64_t d : {900, 1800, 2700, 3600, 5400, 7200}) {
    const time_t e = static_cast<time_t>(t - d);
    struct tm le;
    localtime_r(&e, &le);
    if (same_date(le, l) && le.tm_hour == l.tm_hour && le.tm_min == l.tm_min && le.tm_sec == l.tm_sec)
      return true;
  }
  return false;
}

struct year_tally {
  int samples = 0, agree = 0, faults = 0;
};

class zone_check {
 public:
  explicit zone_check(int index) : index_(index), z_(tz_zone_table[index]) {}

  // Answers "" or a description of the faults.
  std::string run() {
    if (!tz_select(cal_, index_)) return "not selectable";
    const int64_t begin = cal_.range_start, end = cal_.range_end;
    // The changes of the tz database, found day by day, and those of the table.
    std::vector<int64_t> changes;
    for (int64_t t = begin, o = reference_offset(t); t + 86400 < end; t += 86400) {
      const int64_t on = reference_offset(t + 86400);
      if (on == o) continue;
      int64_t lo = t, hi = t + 86400;
      while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (reference_offset(mid) == o ? lo : hi) = mid;
      }
      changes.push_back(hi);
      o = on;
    }
    for (int e = 0; z_.first_dst >= 0 && e < kTzDstEntriesPerZone; ++e) {
      const tz_dst_entry& p = tz_dst_table[z_.first_dst + e];
      if (p.shift != 0) changes.insert(changes.end(), {p.from, p.to});
    }
    for (int64_t x : changes)
      for (int64_t t : {x - 3600, x - 1, x, x + 3600})
        if (t >= begin && t < end) check(t, false);
    for (int64_t t = begin + 7 * 3600; t < end; t += 5 * 86400 + 7 * 3600) check(t, true);

    for (const rough_year& r : kRoughYears) {
      if (std::strcmp(r.std_name, z_.std_name) != 0) continue;
      const year_tally& y = tally_[r.year];
      char line[200];
      if (y.faults == 0) {
        std::snprintf(line, sizeof line, "%d is listed as rough but agrees all year\n", r.year);
        report_ += line;
      } else if (2 * y.agree < y.samples) {
        std::snprintf(line, sizeof line, "%d agrees at only %d of %d samples\n", r.year, y.agree,
                      y.samples);
        report_ += line;
      }
    }
    if (faults_ > kShown) report_ += std::to_string(faults_ - kShown) + " more faults\n";
    return report_;
  }

 private:
  static constexpr int kShown = 8;

  void check(int64_t t, bool sample) {
    const time_t tt = static_cast<time_t>(t);
    struct tm l;
    localtime_r(&tt, &l);
    tz_date r;
    const bool ok = tz_break_down(cal_, static_cast<uint32_t>(t), r);
    const bool offset_ok = ok && r.offset == -l.tm_gmtoff;
    const bool fields_ok = ok && r.year == l.tm_year + 1900 && r.month == l.tm_mon &&
                           r.day_of_month == l.tm_mday - 1 && r.day_of_year == l.tm_yday &&
                           r.weekday == l.tm_wday && r.hour == l.tm_hour && r.minute == l.tm_min &&
                           r.second == l.tm_sec;
    // The day start is the first instant of t's local date.
    bool start_ok = false;
    if (ok) {
      const time_t ds = r.day_start, before = static_cast<time_t>(r.day_start) - 1;
      struct tm lds, lbefore;
      localtime_r(&ds, &lds);
      localtime_r(&before, &lbefore);
      start_ok = r.day_start <= t && same_date(lds, l) && !same_date(lbefore, l);
    }
    // Building the local time back gives the instant (the first one of a repeated time).
    bool make_ok = true;
    if (ok && l.tm_min == 0 && l.tm_sec == 0 && !repeated(t, l)) {
      uint32_t back = 0;
      make_ok = tz_make_time(cal_, back, l.tm_year + 1900, l.tm_mon, l.tm_mday - 1, l.tm_hour, 0, 0) &&
                back == static_cast<uint32_t>(t);
    }
    const bool good = offset_ok && fields_ok && start_ok && make_ok;
    const int year = l.tm_year + 1900;
    year_tally& y = tally_[year];
    if (sample) {
      ++y.samples;
      if (offset_ok) ++y.agree;
    }
    if (good) return;
    ++y.faults;
    // A rough year's entry covers its year on the zone's base grid, which the table's year names.
    if (is_rough(z_.std_name, year) || (ok && r.year != year && is_rough(z_.std_name, r.year))) {
      if (ok && r.year != year) ++tally_[r.year].faults;
      return;
    }
    if (++faults_ > kShown) return;
    char msg[400];
    std::snprintf(msg, sizeof msg,
                  "t=%lld tz %04d-%02d-%02d %02d:%02d:%02d off %ld; table %04d-%02d-%02d "
                  "%02d:%02d:%02d off %d day start %u (%s%s%s%s)\n",
                  static_cast<long long>(t), year, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min,
                  l.tm_sec, -l.tm_gmtoff, r.year, r.month + 1, r.day_of_month + 1, r.hour,
                  r.minute, r.second, r.offset, r.day_start, offset_ok ? "" : "offset ",
                  fields_ok ? "" : "fields ", start_ok ? "" : "day-start ", make_ok ? "" : "make-time");
    report_ += msg;
  }

  int index_;
  const tz_zone& z_;
  tz_calendar cal_;
  std::map<int, year_tally> tally_;
  int faults_ = 0;
  std::string report_;
};

// Runs the check in a child with TZ set, so the test process's own zone stays untouched.
std::string check_in_child(int index) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    setenv("TZ", tz_zone_tz_names[index], 1);
    tzset();
    const std::string result = zone_check(index).run();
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

class ZoneinfoTest : public ::testing::TestWithParam<int> {};

TEST_P(ZoneinfoTest, LocalTimesAgreeWithZoneDatabase) {
  const int index = GetParam();
  const std::string path = std::string("/usr/share/zoneinfo/") + tz_zone_tz_names[index];
  if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no zone database entry " << path;
  EXPECT_EQ(check_in_child(index), "") << tz_zone_table[index].std_name << " / " << path;
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneinfoTest, ::testing::Range(0, kTzZoneCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string n = tz_zone_table[info.param].std_name;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(ZoneinfoRoughYears, NameRowsAndYearsOfTheTable) {
  for (const rough_year& r : kRoughYears) {
    bool found = false;
    for (int i = 0; i < kTzZoneCount; ++i) found |= std::strcmp(tz_zone_table[i].std_name, r.std_name) == 0;
    EXPECT_TRUE(found) << r.std_name;
    EXPECT_GE(r.year, kTzFirstYear);
    EXPECT_LE(r.year, kTzLastYear);
  }
}

}  // namespace
