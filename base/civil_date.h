// The proleptic Gregorian date of a day count, for formatting times without the C library's
// time-zone lock or zone rules.
#pragma once

#include <cstdint>

struct civil_date {
  int64_t year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
};

// `days` counts from 1970-01-01 (negative before it).
constexpr civil_date civil_from_days(int64_t days) {
  days += 719468;  // from 0000-03-01: the leap day ends each counted year
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2), static_cast<unsigned>(m), static_cast<unsigned>(d)};
}
