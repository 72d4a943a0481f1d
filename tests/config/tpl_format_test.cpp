// Value-with-unit formatting: input units, field units, leading zero units left out, decimals,
// processor speed snapping and bad input.
#include <gtest/gtest.h>

#include <string>

#include "base/memq.h"
#include "config/tpl_format.h"

namespace {

std::string fmt(const char* format, const char* value, const char* unit = nullptr) {
  MemQ out;
  format_value_with_unit(format, &out, value, unit);
  return out.to_string();
}

TEST(FormatValueWithUnit, Durations) {
  const char* dhms = "{days}d {hours}h {mins}m {secs}s";
  EXPECT_EQ(fmt(dhms, "90061"), "1d 1h 1m 1s");
  EXPECT_EQ(fmt(dhms, "61"), "1m 1s");
  EXPECT_EQ(fmt(dhms, "0"), "0s");
  // A zero unit after a written one still shows.
  EXPECT_EQ(fmt(dhms, "86401"), "1d 0h 0m 1s");
  EXPECT_EQ(fmt("{mins}m {secs}s", "59"), "59s");
  EXPECT_EQ(fmt("{mins}", "59"), "0");  // the last field always shows
  EXPECT_EQ(fmt("{secs}", "1500", "ms"), "1");
  EXPECT_EQ(fmt("{secs}.{ms}", "1500", "MS"), "1.500");
  EXPECT_EQ(fmt("{.3secs}", "12345678", "100ns"), "1.235");
  EXPECT_EQ(fmt("took {HOURS} h", "7200"), "took 2 h");
}

TEST(FormatValueWithUnit, Sizes) {
  const char* size = "size: {gb} GB, {mb} MB, {.02kb} KB";
  EXPECT_EQ(fmt(size, "1536", "bytes"), "size: 1.50 KB");
  EXPECT_EQ(fmt(size, "3221749760", "bytes"), "size: 3 GB, 0 MB, 512.00 KB");
  EXPECT_EQ(fmt("{gb} GB, {.02mb} MB", "10240", "mb"), "10 GB, 0.00 MB");
  EXPECT_EQ(fmt("{gb} GB, {.02mb} MB", "1536.5", "mb"), "1 GB, 512.50 MB");
  EXPECT_EQ(fmt("{.2gb}", "3", "gb"), "3.00");
  EXPECT_EQ(fmt("{.gb}", "3", "gb"), "3.00");  // a point without digits: two decimals
  EXPECT_EQ(fmt("{.1gb}", "1.25", "gb"), "1.2");
  EXPECT_EQ(fmt("{ .02kb }", "2", "  KB trailing words"), "2.00");
  EXPECT_EQ(fmt("{.20kb}", "1024", "bytes"), "1.0000000000000000");  // at most 16 decimals
  EXPECT_EQ(fmt("{kb}", "3", "kb"), "3");
  EXPECT_EQ(fmt("{mbits} Mbit/s", "2500000", "mbits"), "2 Mbit/s");
}

TEST(FormatValueWithUnit, ProcessorSpeeds) {
  struct row {
    const char* value;
    const char* unit;
    const char* text;
  };
  const row rows[] = {
      {"2394", "mhz", "2400"}, {"1866", "mhz", "1866"}, {"2660", "mhz", "2666"}, {"3333", "mhz", "3333"},
      {"2405", "mhz", "2400"}, {"2415", "mhz", "2415"}, {"2450", "mhz", "2450"}, {"2480", "mhz", "2480"},
      {"2499.9", "mhz", "2500"}, {"2.4", "ghz", "2400"}, {"0.5", "mhz", "0"},
  };
  for (const row& r : rows) EXPECT_EQ(fmt("{mhz}", r.value, r.unit), r.text) << r.value;
  EXPECT_EQ(fmt("{.1ghz} GHz", "2394", "mhz"), "2.4 GHz");
  // MHz is never left out, even when it is zero and more fields follow.
  EXPECT_EQ(fmt("{mhz}/{ghz}", "0", "mhz"), "0/0");
}

TEST(FormatValueWithUnit, LiteralsAndBadInput) {
  EXPECT_EQ(fmt("no fields", "5"), "no fields");
  EXPECT_EQ(fmt("", "5"), "");
  EXPECT_EQ(fmt("{gb", "2", "gb"), "2");  // an unclosed field runs to the end
  EXPECT_EQ(fmt("[{unknownword}]", "2.5", "bytes"), "[2]");
  // Not a number, negative, infinite or absent: 0.
  for (const char* v : {"abc", "-5", "inf", "nan", "1e999", ""})
    EXPECT_EQ(fmt("{.02mb} MB", v, "mb"), "0.00 MB") << v;
  EXPECT_EQ(fmt("{secs}", nullptr), "0");
  MemQ out;
  format_value_with_unit(nullptr, &out, "1", "mb");
  EXPECT_TRUE(out.empty());
  format_value_with_unit("{mb}", nullptr, "1", "mb");  // no queue: nothing, no crash
}

}  // namespace
