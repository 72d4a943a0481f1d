// The system provider's text, time and zone built-ins and the date and arithmetic formatting they
// use, with Python's datetime and zoneinfo as the reference for local times.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/timezone.h"
#include "base/timezone_table.h"
#include "harness/quiet_spawn.h"
#include "harness/temp_folder.h"
#include "tests/web/server/tpl_test_util.h"
#include "web/server/tpl_arith.h"
#include "web/server/tpl_date_format.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_system_provider.h"
#include "web/server/tpl_system_text.h"

namespace {

using kx_test::tpl_eval;

// Returns the row index of a zone in the zone table, or -1 when no row has that name. Callers that
// index the table with the result need a name known to be there.
int zone_named(const char* tz_name) {
  for (int i = 0; i < kTzZoneCount; ++i)
    if (std::strcmp(tz_zone_tz_names[i], tz_name) == 0) return i;
  return -1;
}

std::string date_in(int zone, const char* format, uint32_t t) {
  MemQ out;
  tpl_format_date_in(zone, format, out, t);
  return out.to_string();
}

// Runs a script over the input and returns what it printed. popen gives a pipe in one direction
// only, so the input goes through a file. Both files are written by temporary streams that close
// at the end of their statement, so they are complete before Python starts. A failed start gives
// an empty string.
std::string run_python(const std::string& script, const std::string& input) {
  kx_test::temp_folder dir;
  std::ofstream(dir.path + "/s.py") << script;
  std::ofstream(dir.path + "/in.txt") << input;
  const std::string cmd = "/usr/bin/python3 " + dir.path + "/s.py < " + dir.path + "/in.txt";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string text;
  char b[4096];
  // Reads until fread returns 0, and appends by length because the buffer has no terminating zero.
  for (size_t n; (n = std::fread(b, 1, sizeof b, p)) > 0;) text.append(b, n);
  pclose(p);
  return text;
}

// Evaluates with the system provider and no account. eval() also fails the test when no provider
// handles the expression, so an expected empty result cannot be confused with an unknown name.
struct TplText : testing::Test {
  tpl_context ctx;
  void SetUp() override { ctx.add_provider(tpl_system_provider, nullptr); }
  std::string eval(const std::string& e) {
    bool handled = false;
    std::string r = tpl_eval(ctx, e, &handled);
    EXPECT_TRUE(handled) << e;
    return r;
  }
};

TEST(TplDateFormat, FieldsWidthsAndNames) {
  const int gmt = zone_named("Europe/London");
  // The index goes straight into the date functions, so a missing row ends the test here.
  ASSERT_GE(gmt, 0);
  // 2005-01-22 (Saturday) 09:05:07 UTC, winter: local equals UTC.
  const uint32_t t = 1106384707;
  struct {
    const char* format;
    const char* want;
  } cases[] = {
      {"{year}-{month}-{day}", "2005-1-22"},
      {"{2year}", " 5"},
      {"{02year}/{02month}", "05/01"},
      {"{3mondesc} {mondesc}", "Jan January"},
      {"{day}{th} {wday} {3wday} {wnday}", "22nd Saturday Sat 6"},
      {"{hour}:{02min}:{02sec}", "9:05:07"},
      {"{ HOUR }h{adj}x{unknown}y", "9hxy"},
      {"{week}", "3"},  // the week began on Sunday the 16th
      {"<day} of {mondesc}", "22 of January"},  // the first character stands for the brace
  };
  // A width pads with blanks, or with zeros when it starts with 0, so the two-digit year of 2005
  // is " 5" or "05". Field names ignore case and surrounding blanks, and unknown fields vanish
  // from the output.
  for (const auto& c : cases) EXPECT_EQ(date_in(gmt, c.format, t), c.want) << c.format;
  // Time 0 counts as no time and gives empty text, not a date in 1970.
  EXPECT_EQ(date_in(gmt, "{year}", 0), "");
  MemQ out;
  tpl_format_date_in(gmt, nullptr, out, t);
  EXPECT_TRUE(out.empty());
  // The 12th and 1st, 2nd, 3rd, 21st, 31st.
  struct {
    uint32_t t;
    const char* want;
  } days[] = {{1105488000, "12th"}, {1104537600, "1st"}, {1104624000, "2nd"}, {1104710400, "3rd"},
              {1106265600, "21st"}, {1107129600, "31st"}, {1106352000, "22nd"}};
  // The times are whole days counted from 1104537600, the 1st of January 2005. For example,
  // 1105488000 is 950400 seconds or 11 days later, the 12th, which must take th although it ends
  // in 2.
  for (const auto& d : days) EXPECT_EQ(date_in(gmt, "{day}{th}", d.t), d.want) << d.t;
}

// The week number comes from the day of the month of the week's Sunday, as (day - 1) / 7 + 1 in
// whole numbers. The 25th gives 24 / 7 + 1 = 4, and the 2nd gives 1 / 7 + 1 = 1.
TEST(TplDateFormat, WeekBelongsToTheMonthOfItsSunday) {
  const int gmt = zone_named("Europe/London");
  // Saturday 2005-10-01: its week began on Sunday 2005-09-25, the fourth week of September.
  EXPECT_EQ(tpl_week_of_month_in(gmt, 1128168000), 4);
  // Sunday 2005-10-02 starts the first week of October.
  EXPECT_EQ(tpl_week_of_month_in(gmt, 1128254400), 1);
  // A zone index outside the table gives 0, which no real week has.
  EXPECT_EQ(tpl_week_of_month_in(-1, 1128254400), 0);
}

// Every half hour over the days around each daylight-saving change of 2024 and 2025, the date
// fields, the week of the month, rfc822date and toutc against Python.
TEST(TplDateFormat, LocalTimesAgreeWithPythonZoneinfo) {
  // Python's zone data is the reference here, so without the zoneinfo module there is nothing to
  // compare with.
  if (std::system("/usr/bin/python3 -c 'import zoneinfo' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  struct zone_days {
    const char* tz;
    std::vector<const char*> days;  // UTC midnights one day before each change
  } zones[] = {
      {"Europe/London", {"2024-03-30", "2024-10-26", "2025-03-29", "2025-10-25"}},
      {"America/New_York", {"2024-03-09", "2024-11-02", "2025-03-08", "2025-11-01"}},
      {"Asia/Kolkata", {"2024-03-30", "2024-12-31"}},
  };
  std::ostringstream input, ours;
  for (const auto& z : zones) {
    const int zone = zone_named(z.tz);
    ASSERT_GE(zone, 0) << z.tz;
    for (const char* day : z.days) {
      int y = 0, m = 0, d = 0;
      std::sscanf(day, "%d-%d-%d", &y, &m, &d);
      tz_calendar utc_cal;
      ASSERT_TRUE(tz_select(utc_cal, zone_named("Etc/UTC") >= 0 ? zone_named("Etc/UTC") : kTzGmtZone));
      struct tm tmv{};
      tmv.tm_year = y - 1900;
      tmv.tm_mon = m - 1;
      tmv.tm_mday = d;
      // timegm reads the fields as UTC, so the samples do not depend on the zone of the machine
      // running the test.
      const uint32_t start = static_cast<uint32_t>(timegm(&tmv));
      // Three days in half-hour steps are 144 samples for each listed day. Starting a day early
      // puts the change inside the range, with samples on both sides of it.
      for (uint32_t t = start; t < start + 3 * 86400; t += 1800) {
        input << z.tz << " " << t << "\n";
        MemQ rfc, utc;
        tpl_rfc822_date(zone, std::to_string(t).c_str(), true, nullptr, rfc);
        // toutc takes a local date without a time, so it must return the start of that local day.
        // That is the midnight Python prints in its last column.
        const std::string local = date_in(zone, "{year}/{month}/{day}", t);
        tpl_to_utc(zone, local, utc);
        // The fields and separators have to match the script's print line exactly, because the two
        // outputs are compared as whole lines. In an autumn change the same local hour occurs
        // twice, and the offset in the rfc822 part tells the two apart.
        ours << date_in(zone, "{year}-{02month}-{02day} {02hour}:{02min}:{02sec} {wday} {wnday} {week} {mondesc} {th}", t)
             << "|" << rfc.to_string() << "|" << utc.to_string() << "\n";
      }
    }
  }
  // Python's weekday() counts from Monday, so (weekday + 1) % 7 turns it into days since Sunday:
  // Saturday is 5 and becomes 6. An offset of zero takes the minus sign, since the expected form
  // for UTC is -0000.
  const char* script = R"(import sys, datetime, zoneinfo
for line in sys.stdin:
    name, t = line.split()
    z = zoneinfo.ZoneInfo(name)
    d = datetime.datetime.fromtimestamp(int(t), z)
    sunday = d.date() - datetime.timedelta(days=(d.weekday() + 1) % 7)
    week = (sunday.day - 1) // 7 + 1
    th = {1: 'st', 21: 'st', 31: 'st', 2: 'nd', 22: 'nd', 3: 'rd', 23: 'rd'}.get(d.day, 'th')
    off = d.utcoffset().total_seconds()
    sign = '+' if off > 0 else '-'
    a = int(abs(off))
    rfc = d.strftime('%a, %d %b %Y %H:%M:%S') + ' %s%02d%02d' % (sign, a // 3600, a % 3600 // 60)
    midnight = int(datetime.datetime(d.year, d.month, d.day, tzinfo=z).timestamp())
    print('%s %s %d %d %s %s|%s|%d' % (d.strftime('%Y-%m-%d %H:%M:%S'), d.strftime('%A'), (d.weekday() + 1) % 7,
          week, d.strftime('%B'), th, rfc, midnight))
)";
  const std::string want = run_python(script, input.str());
  // Without any Python output the loop below would compare nothing and report no mismatch.
  ASSERT_FALSE(want.empty());
  std::istringstream a(ours.str()), b(want), in(input.str());
  std::string la, lb, li;
  int mismatches = 0;
  // Only the first nine differences are printed, while the counter goes on to the full number. One
  // wrong offset can spoil many lines.
  while (std::getline(b, lb) && std::getline(a, la) && std::getline(in, li))
    if (la != lb && ++mismatches < 10) ADD_FAILURE() << li << "\n ours:   " << la << "\n python: " << lb;
  EXPECT_EQ(mismatches, 0);
}

TEST(TplArith, IntegersRealsAndFailures) {
  tpl_context ctx;
  // The pair of null pointers ends the table. The provider takes its data as a pointer to
  // non-const, hence the cast on the next line.
  static const tpl_table_entry values[] = {{"two", "2"}, {"half", "0.5"}, {"word", "abc"}, {nullptr, nullptr}};
  ctx.add_provider(tpl_table_provider, const_cast<tpl_table_entry*>(values));
  struct {
    const char* expression;
    const char* want;
  } cases[] = {
      {"$two + 1", "3"},
      {"$half + 1", "1.50"},
      {"$two * 3 - 10", "-4"},
      {"7 / 2.0", "3.50"},
      {"$two > 1", "1"},
      {"$word + 1", "1"},       // not a number reads as 0
      {"$missing + 1", ""},     // no provider answers
      {"1 / 0", ""},            // fails to run
      {"(1 +", ""},             // does not parse
      {"", ""},
  };
  // Whole-number results print without decimals and reals with two, so 2 * 3 - 10 gives -4 while 7
  // / 2.0 gives 3.50. Each case gets its own empty queue, so a failed expression shows as empty
  // text.
  for (const auto& c : cases) {
    MemQ out;
    tpl_eval_arith(out, c.expression, ctx, 0);
    EXPECT_EQ(out.to_string(), c.want) << c.expression;
  }
}

TEST_F(TplText, ScaleMathAndTextBuiltins) {
  static const tpl_table_entry values[] = {{"n", "41"}, {nullptr, nullptr}};
  // Supplies $n for the two math() rows: 41 + 1 gives 42, and 41 / 2.0 gives 20.50.
  ctx.add_provider(tpl_table_provider, const_cast<tpl_table_entry*>(values));
  struct {
    const char* expression;
    const char* want;
  } cases[] = {
      {"scale(\"{days}d {hours}h {mins}m {secs}s\", \"90061\")", "1d 1h 1m 1s"},
      {"scale(\"{days}d {hours}h {mins}m {secs}s\", \"61\")", "1m 1s"},
      {"scale(\"{mhz}\", \"2660\", \"mhz\")", "2666"},
      {"scale(\"{.2gb}\", \"3\", \"gb\")", "3.00"},
      {"scale(\"{secs}\")", ""},
      {"math(\"$n + 1\")", "42"},
      {"math(\"$n / 2.0\")", "20.50"},
      {"calcwidth(\"1000\", \"200\", \"/2\")", "400"},
      {"calcwidth(\"100\", \"300\")", "0"},
      {"calcwidth()", "800"},
      {"calcwidth(\"x\", \"/0\", \"y\", \"50\")", "750"},
      {"snmpdesc(\"Head\r\n    one\n      two\n  three\")", "Head\r\none\r\n  two\r\nthree\r\n"},
      {"snmpdesc(\"  a\n b\")", "a\r\nb\r\n"},
      {"md5(\"\")", "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5(\"abc\")", "900150983cd24fb0d6963f7d28e17f72"},
      {"ubbs(\"[b]x[/B]\")", "<b>x</b>"},
      {"errortext(\"x\")", ""},
      {".ver_debug", "false"},
      {".ver_minor_mkt", "2.0"},
      {".ver_major", "11"},
      {".os_type", "Linux"},
      {".os_servicepack", ""},
      {".os_mdac", ""},
  };
  // 90061 seconds are 86400 + 3600 + 60 + 1, one of each unit, while 61 seconds drop the zero days
  // and hours together with their letters. calcwidth works from left to right: 1000 - 200 = 800,
  // then /2 gives 400. It starts at 800 without a number, stops at 0, and skips words and a
  // division by zero, so the last row is 800 - 50. snmpdesc removes the first continuation line's
  // indent of four from the lines below, so a line indented by six keeps two blanks.
  for (const auto& c : cases) EXPECT_EQ(eval(c.expression), c.want) << c.expression;
  EXPECT_FALSE(eval("errortext(\"0\")").empty());
}

TEST_F(TplText, Md5AgreesWithHashlib) {
  // The second text is 200 bytes long, more than three of MD5's 64-byte blocks, and the third has
  // bytes outside ASCII.
  const std::string texts[] = {"The quick brown fox", std::string(200, 'a'), "\xC3\xA9t\xC3\xA9"};
  std::string input;
  // Each text ends with a line feed, so no text may contain one itself. The script reads raw bytes
  // and drops the empty piece after the last line feed.
  for (const std::string& t : texts) input += t + "\n";
  const std::string want = run_python(
      "import sys, hashlib\nfor l in sys.stdin.buffer.read().split(b'\\n')[:-1]: print(hashlib.md5(l).hexdigest())\n",
      input);
  std::istringstream lines(want);
  for (const std::string& t : texts) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(eval("md5(\"" + t + "\")"), line);
  }
}

TEST_F(TplText, Rfc822DateAndToUtcEdges) {
  EXPECT_EQ(eval("rfc822date(\"86400\", \"0\")"), "Fri, 02 Jan 1970 00:00:00 -0000");
  // The second argument counts seconds west of UTC: 18000 is five hours, so midnight on the 2nd
  // becomes 19:00 on the 1st with -0500.
  EXPECT_EQ(eval("rfc822date(\"86400\", \"18000\")"), "Thu, 01 Jan 1970 19:00:00 -0500");
  EXPECT_EQ(eval("rfc822date(\"soon\")"), "");
  EXPECT_EQ(eval("rfc822date(\"0\", \"0\")"), "");
  const int kolkata = zone_named("Asia/Kolkata");
  MemQ east;
  // Five and a half hours east, so the hours and the minutes of the offset both have to come out
  // right, with a plus sign.
  tpl_rfc822_date(kolkata, "86400", true, nullptr, east);
  EXPECT_EQ(east.to_string(), "Fri, 02 Jan 1970 05:30:00 +0530");
  EXPECT_FALSE(eval("rfc822date()").empty());
  // Years outside the accepted range give empty text; 1989 and 2036 are both refused.
  EXPECT_EQ(eval("toutc(\"1989/12/31\")"), "");
  EXPECT_EQ(eval("toutc(\"2036/1/1\")"), "");
  const int gmt = zone_named("Europe/London");
  MemQ a, b;
  // Month 0 is read as January, so this date and 2000/1/1 give the same second. London is on UTC
  // in January, which makes it 946684800.
  tpl_to_utc(gmt, "2000/0/1", a);
  tpl_to_utc(gmt, "2000/1/1", b);
  EXPECT_EQ(a.to_string(), "946684800");
  EXPECT_EQ(a.to_string(), b.to_string());
}

TEST_F(TplText, ZoneListsAndZoneDates) {
  const int gmt = zone_named("Europe/London");
  // Zone ids are unsigned 32-bit values that the lists print as signed numbers, so the test casts
  // them the same way before searching.
  const std::string gmt_id = std::to_string(static_cast<int32_t>(tz_zone_table[gmt].id));
  const std::string opts = eval("tzopts(\"" + gmt_id + "\")");
  // Options name the zones as the zone database does, with their standard offset, west to east.
  EXPECT_NE(opts.find("<option value=\"" + gmt_id + "\" selected>Europe/London (UTC+00:00)</option>"),
            std::string::npos);
  const size_t berlin = opts.find(">Europe/Berlin (UTC+01:00)<"), kolkata = opts.find(">Asia/Kolkata (UTC+05:30)<"),
               new_york = opts.find(">America/New_York (UTC-05:00)<");
  // The order checks below compare positions. A text that was not found would have the largest
  // possible position and could satisfy a less-than check by accident.
  ASSERT_NE(berlin, std::string::npos);
  ASSERT_NE(kolkata, std::string::npos);
  ASSERT_NE(new_york, std::string::npos);
  EXPECT_LT(new_york, opts.find(gmt_id));
  EXPECT_LT(opts.find(gmt_id), berlin);
  EXPECT_LT(berlin, kolkata);
  size_t count = 0, selected = 0, negative = 0;
  for (size_t p = 0; (p = opts.find("<option value=\"", p)) != std::string::npos; ++p) {
    ++count;
    // The searched prefix is 15 characters long, so this looks at the first character of the id.
    negative += opts[p + 15] == '-';
  }
  for (size_t p = 0; (p = opts.find(" selected>", p)) != std::string::npos; ++p) ++selected;
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(selected, 1u);
  EXPECT_GT(negative, 0u);  // ids of 2^31 and above are written signed
  // Counts the table rows whose id has the top bit set. Each of these must appear with a minus
  // sign: 0x80000000, for instance, prints as -2147483648.
  size_t unsigned_ids = 0;
  for (int i = 0; i < kTzZoneCount; ++i) unsigned_ids += tz_zone_table[i].id >= 0x80000000u;
  EXPECT_EQ(negative, unsigned_ids);

  // Each zone is told apart by its text; a machine set to UTC is shown its zone as UTC.
  std::set<std::string> texts;
  // Finds the closing bracket of each option tag and takes the text up to the next tag. insert()
  // reports false for a text already in the set, which is how a duplicate is caught.
  for (size_t p = 0; (p = opts.find('>', opts.find("<option", p))) != std::string::npos; ++p)
    EXPECT_TRUE(texts.insert(opts.substr(p + 1, opts.find('<', p) - p - 1)).second) << opts.substr(p, 60);
  EXPECT_EQ(texts.size(), 77u);
  // The four spellings of UTC, including an empty TZ and the form with a leading colon, must all
  // select the same kind of row.
  for (const char* tz : {"UTC", "Etc/UTC", ":UTC", ""}) {
    const int utc = tz_detect_zone(tz, nullptr, "/usr/share/zoneinfo", 1798503775u);
    const std::string utc_id = std::to_string(static_cast<int32_t>(tz_zone_table[utc].id));
    const std::string list = eval("tzopts(\"" + utc_id + "\")");
    EXPECT_NE(list.find("\" selected>UTC, Atlantic/Reykjavik (UTC+00:00)</option>"), std::string::npos) << tz;
  }

  const std::string arr = eval("tzarray(\"" + gmt_id + "\")");
  EXPECT_EQ(arr.front(), '[');
  EXPECT_EQ(arr.back(), ']');
  EXPECT_NE(arr.find("'" + gmt_id + ";1;GMT Standard Time'"), std::string::npos);
  // 77 zones need 76 separators, which also means that no entry may contain a comma of its own.
  EXPECT_EQ(std::count(arr.begin(), arr.end(), ','), 76);

  const int ny = zone_named("America/New_York");
  const std::string ny_id = std::to_string(static_cast<int32_t>(tz_zone_table[ny].id));
  // The time is 09:46 UTC on 3 July, when New York is four hours behind, hence 05:46.
  EXPECT_EQ(eval("tzdate(\"yyyy-MM-dd HH:mm\", \"1720000000\", \"" + ny_id + "\")"), "2024-07-03 05:46");
  // A written date is taken as local time in the given zone, so the same clock time comes back.
  // Without any argument the result is empty, and with only a format the current time is used.
  EXPECT_EQ(eval("tzdate(\"yyyy-MM-dd HH:mm\", \"2024/7/3,5:46\", \"" + ny_id + "\")"), "2024-07-03 05:46");
  EXPECT_EQ(eval("tzdate()"), "");
  EXPECT_FALSE(eval("tzdate(\"yyyy\")").empty());
  for (const char* v : {".now", ".today"}) {
    const std::string s = eval(v);
    EXPECT_FALSE(s.empty()) << v;
    EXPECT_EQ(s.find_first_not_of("0123456789"), std::string::npos) << v;
  }
  // .today is the start of the local day and so cannot lie after .now.
  EXPECT_LE(std::stoull(eval(".today")), std::stoull(eval(".now")));
  EXPECT_FALSE(eval(".tzrule").empty());
}

// Returns a command's output without its trailing line feeds, so it can be compared directly with
// a built-in's text. If the command cannot be started the result is empty.
std::string shell(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char b[512];
  for (size_t n; p && (n = std::fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
  if (p) pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The runtime built-ins show this machine and this process.
TEST_F(TplText, MachineFactsAreThisMachines) {
  // The kernel lists these values in units of 1024 bytes, so they are multiplied to give bytes.
  // The format keeps awk from printing a large number with an exponent.
  EXPECT_EQ(eval(".res_memphys"), shell(R"(awk '/^MemTotal:/ {printf "%.0f", $2 * 1024}' /proc/meminfo)"));
  EXPECT_EQ(eval(".res_memswap"), shell(R"(awk '/^SwapTotal:/ {printf "%.0f", $2 * 1024}' /proc/meminfo)"));
  const std::string run = eval(".res_runtime");  // "n/a" in the process's first second
  if (run != "n/a") {
    // The two run times are read one after the other, so a second may pass between them.
    EXPECT_LE(std::abs(std::stoll(run) - std::stoll(shell("ps -o etimes= -p " + std::to_string(getpid())))), 1);
  }
  // These values change between two readings or have no simple command to compare with, so only
  // their form is checked: digits and nothing else.
  for (const char* v : {".res_memphys_avail", ".res_memswap_avail", ".res_instdrive", ".res_runcpu", ".os_major",
                        ".os_minor", ".os_build"}) {
    const std::string s = eval(v);
    EXPECT_FALSE(s.empty()) << v;
    EXPECT_EQ(s.find_first_not_of("0123456789"), std::string::npos) << v << " " << s;
  }
  EXPECT_EQ(eval(".res_cpunum"), shell("nproc"));
  const std::string avg = eval(".res_runavg");
  EXPECT_TRUE(avg == "n/a" || avg.find('.') != std::string::npos) << avg;
  // The first two parts of the kernel release, such as 6.8 from 6.8.0-31-generic, must equal the
  // two built-ins joined by a dot.
  EXPECT_EQ(eval(".os_major") + "." + eval(".os_minor"), shell("uname -r | cut -d. -f1-2"));
  EXPECT_FALSE(eval(".res_cputype").empty());
  EXPECT_FALSE(eval(".res_cpuspeed").empty());
  EXPECT_FALSE(eval(".res_cpuname").empty());
  EXPECT_EQ(eval(".trapsenabled"), "false");
}

// Run in a child with TZ set (below): the built-ins' answers in the detected machine zone, one line
// per time of the file KX_TZ_TIMES, into KX_TZ_OUT; the first line names the detected zone and .today.
TEST_F(TplText, DISABLED_MachineZoneChild) {
  const char* times = std::getenv("KX_TZ_TIMES");
  const char* out_path = std::getenv("KX_TZ_OUT");
  // Without the two variables there is nothing to read or write, so running all disabled tests by
  // hand only skips this one.
  if (!times || !out_path) GTEST_SKIP() << "run by MachineZoneFollowsTz";
  std::ofstream out(out_path);
  // The parent splits this line at the first blank into the zone name and the number.
  out << tz_zone_tz_names[tpl_local_zone()] << " " << eval(".today") << "\n";
  std::ifstream in(times);
  for (std::string t; std::getline(in, t);) {
    // The local date is made by the built-in itself, so toutc is asked about the day that the
    // detected zone shows for this time.
    const std::string ymd = eval("date(\"{year}/{month}/{day}\", \"" + t + "\")");
    // The four columns follow the print line of the script in MachineZoneFollowsTz, and any change
    // to one has to be made in the other.
    out << eval("date(\"{year}-{02month}-{02day} {02hour}:{02min}:{02sec} {week}\", \"" + t + "\")") << "|"
        << eval("tzdate(\"yyyy-MM-dd HH:mm:ss\", \"" + t + "\")") << "|" << eval("rfc822date(\"" + t + "\")")
        << "|" << eval("toutc(\"" + ymd + "\")") << "\n";
  }
}

// The built-ins that need no zone argument use the machine's zone, detected from TZ: with TZ set to
// each zone, a child process's answers around every daylight-saving change agree with Python.
// Australia/Lord_Howe (+10:30, half an hour of summer time) has no row in the zone table, so it is
// only checked to take the nearest row.
TEST(TplDateFormat, MachineZoneFollowsTz) {
  if (std::system("/usr/bin/python3 -c 'import zoneinfo' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  struct zone_days {
    const char* tz;
    std::vector<const char*> days;  // UTC midnights one day before each change
  } zones[] = {
      {"Europe/London", {"2024-03-30", "2024-10-26", "2025-03-29", "2025-10-25"}},
      {"America/New_York", {"2024-03-09", "2024-11-02", "2025-03-08", "2025-11-01"}},
      {"Asia/Kolkata", {"2024-12-31"}},
      {"Australia/Lord_Howe", {"2025-04-05"}},
  };
  // The first line printed is a header with the zone and the start of today, like the child's. The
  // rest is one line for each time read from standard input.
  const char* script = R"(import sys, datetime, zoneinfo
z = zoneinfo.ZoneInfo(sys.argv[1])
today = datetime.datetime.now(z)
print('%s %d' % (sys.argv[1], int(datetime.datetime(today.year, today.month, today.day, tzinfo=z).timestamp())))
for line in sys.stdin:
    d = datetime.datetime.fromtimestamp(int(line), z)
    sunday = d.date() - datetime.timedelta(days=(d.weekday() + 1) % 7)
    off = d.utcoffset().total_seconds()
    a = int(abs(off))
    rfc = d.strftime('%a, %d %b %Y %H:%M:%S') + ' %s%02d%02d' % ('+' if off > 0 else '-', a // 3600, a % 3600 // 60)
    midnight = int(datetime.datetime(d.year, d.month, d.day, tzinfo=z).timestamp())
    print('%s %d|%s|%s|%d' % (d.strftime('%Y-%m-%d %H:%M:%S'), (sunday.day - 1) // 7 + 1,
          d.strftime('%Y-%m-%d %H:%M:%S'), rfc, midnight))
)";
  char self[4096];
  // readlink does not add a terminating zero, so one byte of the buffer is kept free and the zero
  // is set below.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  for (const auto& z : zones) {
    kx_test::temp_folder dir;
    {
      // The surrounding block closes this stream before the child starts, so the child sees the
      // whole file and not just the part already flushed.
      std::ofstream times(dir.path + "/times.txt");
      for (const char* day : z.days) {
        int y = 0, m = 0, d = 0;
        std::sscanf(day, "%d-%d-%d", &y, &m, &d);
        struct tm tmv{};
        tmv.tm_year = y - 1900;
        tmv.tm_mon = m - 1;
        tmv.tm_mday = d;
        const time_t start = timegm(&tmv);
        for (time_t t = start; t < start + 3 * 86400; t += 1800) times << t << "\n";
      }
      std::ofstream(dir.path + "/s.py") << script;
    }
    std::vector<std::string> env{"TZ=" + std::string(z.tz), "KX_TZ_TIMES=" + dir.path + "/times.txt",
                                 "KX_TZ_OUT=" + dir.path + "/ours.txt"};
    // The three names are left out of the inherited environment, so each appears once, with the
    // value set above.
    for (std::string& e : kx_test::environment_without({"TZ", "KX_TZ_TIMES", "KX_TZ_OUT"})) env.push_back(std::move(e));
    // The child is this same test program, limited by the filter to the one disabled test, and has
    // TZ in its environment from the start.
    const int status = kx_test::spawn_quietly(
        self, {self, "--gtest_also_run_disabled_tests", "--gtest_filter=TplText.DISABLED_MachineZoneChild"},
        std::move(env));
    // A child that skipped its test also ends with status 0. The header check below catches that
    // case, because no output file would have been written.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << z.tz << ": " << status;
    // Python gets the zone by name as an argument and the same file of times, so both sides answer
    // the same questions.
    ASSERT_EQ(std::system(("/usr/bin/python3 " + dir.path + "/s.py " + z.tz + " < " + dir.path + "/times.txt > " +
                           dir.path + "/python.txt").c_str()),
              0);
    std::ifstream a(dir.path + "/ours.txt"), b(dir.path + "/python.txt");
    std::string la, lb;
    ASSERT_TRUE(std::getline(a, la) && std::getline(b, lb)) << z.tz;
    const std::string detected = la.substr(0, la.find(' '));
    if (std::strcmp(z.tz, "Australia/Lord_Howe") == 0) {
      // No row has its half-hour daylight time: the nearest, half an hour off half the year.
      EXPECT_EQ(detected, "Australia/Sydney");
      // The other comparisons would fail for this zone, since the row chosen for it has different
      // rules.
      continue;
    }
    // .today is the start of the local day (midnight may pass between the two programs).
    const long long today = std::stoll(la.substr(la.find(' ') + 1)), want_today = std::stoll(lb.substr(lb.find(' ') + 1));
    EXPECT_TRUE(today == want_today || today == want_today + 86400 || today + 86400 == want_today)
        << z.tz << ": .today " << today << ", python " << want_today;
    int mismatches = 0;
    // The child's file is read first, so when it runs out no Python line has been taken. The check
    // after the loop relies on this: a Python line still left means the child gave fewer answers.
    while (std::getline(a, la) && std::getline(b, lb))
      if (la != lb && ++mismatches < 10) ADD_FAILURE() << z.tz << " (detected " << detected << ")\n ours:   " << la
                                                      << "\n python: " << lb;
    EXPECT_EQ(mismatches, 0) << z.tz;
    EXPECT_FALSE(std::getline(b, lb)) << z.tz << ": fewer answers than times";
  }
}

}  // namespace
