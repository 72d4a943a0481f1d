// Every time a person reads names its moment in the zone the pages write theirs in: the daily log
// roll's dated names, the log archive's cut-off, the event log's datagrams, the entries of a zip
// (read with Python's zipfile) and the discovery trace, each against the pages' own date text and
// the zone table. The zone is detected once per process, so each zone runs in a child of this
// binary with TZ set. Pacific/Chatham (12:45 from UTC) has no row in the table and the pages show
// its nearest row's time, 45 minutes off the operating system's own rules: a stamp taken from the
// C library names another time of day there, and near midnight another day.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "base/memq.h"
#include "base/timezone.h"
#include "base/zip.h"
#include "discovery/discovery_manager.h"
#include "harness/program_installation.h"
#include "harness/quiet_spawn.h"
#include "harness/temp_folder.h"
#include "platform/event_log.h"
#include "service/daily_maintenance.h"
#include "service/log_archive.h"
#include "syslog_stamp.h"
#include "web/server/tpl_date_format.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace

// The child of EveryStampNamesTheMomentThePagesName: for each time of $KX_ZONE_STAMPS_DIR/times.txt
// one line "page|dated name|archive cut-off|event stamp" into stamps.txt, the times as entries of
// entries.zip, and one discovery trace line.
TEST(ZoneStampsChild, DISABLED_WritesEveryStamp) {
  const char* dir = std::getenv("KX_ZONE_STAMPS_DIR");
  ASSERT_NE(dir, nullptr);
  ASSERT_EQ(::chdir(dir), 0);  // the dated names lie below the working folder's logs
  std::filesystem::create_directories("logs");
  event_log_stamps_in_local_time();
  std::ifstream in(std::string(dir) + "/times.txt");
  std::ofstream out(std::string(dir) + "/stamps.txt");
  zip_archive zip;
  int n = 0;
  for (uint32_t t; in >> t;) {
    MemQ page;
    tpl_format_date("{year}-{02month}-{02day} {02hour}:{02min}:{02sec}", page, t);
    std::string full, dated;
    ASSERT_TRUE(log_dated_name(t, "kx.log", full, dated));
    const std::string datagram = platform::event_log_datagram(4, 1, "", t, 0);
    const size_t from = datagram.find('>') + 1;
    out << page.to_string() << "|" << std::filesystem::path(dated).filename().string() << "|"
        << log_archive_cutoff(0, t) << "|" << datagram.substr(from, datagram.find(" KestrixSrv") - from) << "\n";
    MemQ entry;
    entry.append("x");
    ASSERT_EQ(zip.add_queue(entry, ("e" + std::to_string(n++)).c_str(), t), zip_ok);
  }
  MemQ archive;
  zip.take_memory_archive(archive);
  std::ofstream(std::string(dir) + "/entries.zip", std::ios::binary) << archive.to_string();
  discovery_manager(dir).trace("zone marker\n");
}

TEST(ZoneStamps, EveryStampNamesTheMomentThePagesName) {
  const std::string self = kx_test::own_program();
  ASSERT_FALSE(self.empty());
  for (const char* zone : {"Pacific/Chatham", "Asia/Kathmandu", "America/St_Johns"}) {
    SCOPED_TRACE(zone);
    kx_test::temp_folder folder;
    const uint32_t now = uint32_t(std::time(nullptr));
    tz_calendar cal;
    ASSERT_TRUE(tz_select(cal, tz_detect_zone(zone, nullptr, "/usr/share/zoneinfo", now)));
    uint32_t today = 0;
    ASSERT_TRUE(tz_day_start(cal, today, now));
    // Half an hour before and after the pages' midnight (Chatham's own clock has passed it at both),
    // and noon.
    const std::vector<uint32_t> times{today - 1800, today + 1800, today + 43200};
    {
      std::ofstream f(folder.path + "/times.txt");
      for (uint32_t t : times) f << t << "\n";
    }
    std::vector<std::string> env{std::string("TZ=") + zone, "KX_ZONE_STAMPS_DIR=" + folder.path};
    for (std::string& e : kx_test::environment_without({"TZ", "KX_ZONE_STAMPS_DIR"})) env.push_back(std::move(e));
    const uint32_t before = uint32_t(std::time(nullptr));
    const int status = kx_test::spawn_quietly(
        self, {self, "--gtest_filter=ZoneStampsChild.DISABLED_WritesEveryStamp", "--gtest_also_run_disabled_tests"},
        std::move(env));
    const uint32_t after = uint32_t(std::time(nullptr));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::vector<std::string> stamps = lines_of(kx_test::read_all(folder.path + "/stamps.txt"));
    ASSERT_EQ(stamps.size(), times.size());
    // The zip entries' DOS times as Python reads them (local by the format, two-second steps).
    FILE* p = ::popen(("/usr/bin/python3 -c \"import zipfile,sys\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
                       "print('%04d-%02d-%02d %02d:%02d:%02d' % i.date_time)\" " + folder.path + "/entries.zip")
                          .c_str(),
                      "r");
    ASSERT_NE(p, nullptr);
    std::string zipped;
    char b[4096];
    for (size_t got; (got = std::fread(b, 1, sizeof b, p)) > 0;) zipped.append(b, got);
    ASSERT_EQ(::pclose(p), 0) << zipped;
    const std::vector<std::string> entries = lines_of(zipped);
    ASSERT_EQ(entries.size(), times.size()) << zipped;

    for (size_t i = 0; i < times.size(); ++i) {
      const uint32_t t = times[i];
      SCOPED_TRACE(t);
      std::vector<std::string> got;
      for (size_t from = 0, bar; from <= stamps[i].size(); from = bar + 1) {
        bar = stamps[i].find('|', from);
        if (bar == std::string::npos) bar = stamps[i].size();
        got.push_back(stamps[i].substr(from, bar - from));
      }
      ASSERT_EQ(got.size(), 4u) << stamps[i];
      uint32_t day = 0;
      ASSERT_TRUE(tz_day_start(cal, day, t));
      const struct {
        const char* place;
        std::string got, want;
      } places[] = {
          {"page", got[0], tz_format_string(cal, t, "yyyy-MM-dd HH:mm:ss")},
          {"rolled log's name", got[1], "kx_" + tz_format_string(cal, day - 1, "yyyyMMdd") + ".log"},
          {"archive cut-off", got[2], std::to_string(day + 300)},
          {"event log line", got[3], kxtest::syslog_stamp(cal, t)},
          {"zip entry", entries[i], tz_format_string(cal, t - t % 2, "yyyy-MM-dd HH:mm:ss")},
      };
      for (const auto& c : places) EXPECT_EQ(c.got, c.want) << c.place;
    }

    const std::string trace = kx_test::read_all(folder.path + "/logs/VHDiscoveryEngine_log.txt");
    ASSERT_EQ(trace.size(), 34u) << trace;
    std::vector<std::string> told;
    for (uint32_t t = before; t <= after; ++t) told.push_back("[" + tz_format_string(cal, t, "yyyy-MM-dd HH:mm:ss") + "] ");
    EXPECT_NE(std::find(told.begin(), told.end(), trace.substr(0, 22)), told.end())
        << trace << " is none of " << told.front() << " to " << told.back();
  }
}
