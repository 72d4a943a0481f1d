// The weekly tasks of the nightly maintenance: the configuration backup named by its template, and
// the log archive checked with unzip and Python's zipfile.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/impersonation.h"
#include "base/logger.h"
#include "base/xml.h"
#include "config/rootmaint_obj.h"
#include "config/runtime_event_switches.h"
#include "config/singletons.h"
#include "harness/temp_folder.h"
#include "service/alert_selection.h"
#include "service/config_backup_task.h"
#include "service/daily_maintenance.h"
#include "service/log_archive.h"
#include "web/server/tpl_registry.h"
#include "harness/test_paths.h"

namespace fs = std::filesystem;

namespace {

// 13 December 2026 (a Sunday), local time.
uint32_t dec13_at(int hour, int minute = 0) {
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 give December 2026. The -1 leaves it
  // to mktime to find out whether summer time applies.
  tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 13, tm.tm_hour = hour, tm.tm_min = minute, tm.tm_isdst = -1;
  return uint32_t(std::mktime(&tm));
}
uint32_t noon() { return dec13_at(12); }

// Runs a shell command and returns its output with stderr mixed in, so a tool's complaint shows up
// in the failure text. The exit status is dropped and a failed popen gives an empty string, so
// callers must look for text that proves success.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

struct MaintenanceTasks : ::testing::Test {
  kx_test::temp_folder tmp;
  // Taken while the fixture is constructed, before SetUp changes the working directory, so
  // TearDown can return to it.
  fs::path saved = fs::current_path();
  std::ostringstream log;
  // The sink keeps a reference to `log`, which therefore has to be declared before it and outlive
  // it.
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  config_ref maint{new kx6_rootmaint_obj(3899980)};

  void SetUp() override {
    fs::create_directories(tmp.path + "/logs");
    // The tasks are given relative locations such as .\logs and .\backup, which resolve against
    // the working directory. Without this step they would work on the folder the test binary was
    // started from.
    fs::current_path(tmp.path);
    tpl_registry_reset();
    fs::copy_file(kx_test::source_path("web/templates/tokens.t"), tmp.path + "/tokens.t");
    ASSERT_TRUE(tpl_register_file("tokens.t"));
    ASSERT_TRUE(tpl_load_files((tmp.path + "\\*.t").c_str()));
    alert_set_clock(noon);
    uint8_t on[runtime_event_switch_count];
    std::fill(std::begin(on), std::end(on), uint8_t(1));
    runtime_event_switches_publish(on, runtime_event_switch_count);
    // The service logger is shared by the whole process. The extra sink copies its lines into
    // `log`, where the tests search for the tasks' messages.
    service_logger()->sinks().push_back(sink);
    cfg_singleton_set(KX6_ROOTMAINT_TYPEID, maint.get());
  }
  // Undoes the process-wide settings of SetUp while the members still exist: a singleton pointer
  // or sink left behind would refer to a destroyed object in the next test. The working directory
  // is left before `tmp` goes.
  void TearDown() override {
    cfg_singleton_set(KX6_ROOTMAINT_TYPEID, nullptr);
    auto& sinks = service_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    runtime_event_switches_reset();
    alert_set_clock(nullptr);
    tpl_registry_reset();
    fs::current_path(saved);
  }

  void write(const std::string& rel, const std::string& text, uint32_t mtime) {
    fs::create_directories(fs::path(tmp.path + "/" + rel).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // times must be set after that, because a later write would move the modification time back to
    // the present.
    std::ofstream(tmp.path + "/" + rel, std::ios::binary) << text;
    const timeval times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
    ::utimes((tmp.path + "/" + rel).c_str(), times);
  }
  bool has(const std::string& rel) const { return fs::exists(tmp.path + "/" + rel); }
  // Gives the maintenance object a weekly schedule holding the given task elements. The clock of
  // these tests stands on a Sunday, so `sunday` = false leaves the tasks enabled but takes away
  // their day.
  void schedule(const std::string& tasks, bool sunday = true) {
    ASSERT_TRUE(maint->attach_tree(
        xml_parse(("<m><weekly><sunday>" + std::string(sunday ? "true" : "false") + "</sunday></weekly><nv><tasks>" +
                   tasks + "</tasks></nv></m>").c_str()),
        true));
  }
};

TEST_F(MaintenanceTasks, BackupOnItsWeekdayUnderTheExpandedNameWithoutCredentials) {
  write("config/monitors/17.x", "a monitor's record", noon());
  write("state/9.state", "a run state", noon());
  schedule("<rolllogs><enabled>false</enabled></rolllogs><backup><enabled>true</enabled>"
           "<loc>.\\backup\\kx_week%week%_%weekdaytext3%.kxbackup</loc></backup>");
  internal_maintenance_run_at(noon());
  // Week 51: weeks start on Sunday and week 1 holds the first of January (a Thursday in 2026).
  const std::string file = "backup/kx_week51_Sun.kxbackup";
  // Week 1 opens on Sunday 28 December 2025. 13 December 2026 is 350 days later, which is 50 full
  // weeks, so it opens week 51.
  ASSERT_TRUE(has(file)) << run("find " + tmp.path);
  std::ifstream in(tmp.path + "/" + file, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  // The length is passed because the second byte is zero: built from the bare literal, the
  // expected string would end after one byte.
  EXPECT_EQ(head, std::string("\x69\x00\x70\x01\x6D\x02\x62\x03", 8));
  // The entries, read with Python: the files as stored, no credentials database (kind 4000000).
  const std::string entries = run(
      "/usr/bin/python3 -c \"import struct,sys\n"
      "b=open(sys.argv[1],'rb').read()\n"
      "doff,dsize=struct.unpack_from('<II',b,28)\n"
      "for i in range(dsize//152):\n"
      "  r=b[doff+152*i:doff+152*(i+1)]\n"
      "  off,size,kind=struct.unpack_from('<III',r,8)\n"
      "  print(kind,r[24:].split(b'\\0')[0].decode(),b[off:off+size].decode())\" " +
      tmp.path + "/" + file);
  // The script reads the table's offset and byte size at byte 28 and steps through records of 152
  // bytes, so a table of 304 bytes prints two lines of kind, name and contents. The newline in the
  // pattern shows that the contents end where they should.
  EXPECT_NE(entries.find("0 17.x a monitor's record\n"), std::string::npos) << entries;
  EXPECT_NE(entries.find("4000001 "), std::string::npos) << entries;
  EXPECT_NE(entries.find("9.state a run state\n"), std::string::npos) << entries;
  // An absence proves something only because the checks above have shown that the script printed
  // its entries.
  EXPECT_EQ(entries.find("4000000 "), std::string::npos) << entries;
  // Mode 0600: the backup copies the configuration, so group and others get no access.
  EXPECT_EQ(fs::status(tmp.path + "/" + file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // With no credential configured the backup is still written; the omitted database is reported as
  // a warning.
  EXPECT_NE(log.str().find("background task warning | action(backup) msg(credentials database not archived) "
                           "reason(no credential specified)"),
            std::string::npos)
      << log.str();

  // Another weekday: nothing is written.
  fs::remove_all(tmp.path + "/backup");
  // The clock still says Sunday; only the schedule's flag changes. The earlier backup folder was
  // removed first, so finding one now would mean that this run made it.
  schedule("<rolllogs><enabled>false</enabled></rolllogs><backup><enabled>true</enabled>"
           "<loc>.\\backup\\x.kxbackup</loc></backup>",
           false);
  internal_maintenance_run_at(noon());
  EXPECT_FALSE(has("backup"));
}

TEST_F(MaintenanceTasks, BackupFailuresAreLoggedAndKeepTheOldFile) {
  // A regular file in the place of a folder makes creating the path fail for every user, root
  // included, which permission bits would not do.
  write("blocked", "a file where the folder should be", noon());
  // A run that fails on its path still answers true, so the log line is what tells of the failure.
  // Only the null location below answers false.
  EXPECT_TRUE(backup_run(".\\blocked\\x.kxbackup", 0));
  EXPECT_NE(log.str().find("background task failed | action(backup) msg(cannot create file path) path(.\\blocked\\x.kxbackup)"),
            std::string::npos)
      << log.str();
  EXPECT_FALSE(backup_run(nullptr, 0));

  cred_access access;
  EXPECT_EQ(backup_credential_reason(0, access), "no credential specified");
  // No credentials database is open in this process.
  EXPECT_EQ(backup_credential_reason(77, access), "offline credentials database");
}

TEST_F(MaintenanceTasks, OldLogsMoveIntoTheMonthsArchive) {
  // Ten days back, past the age of 7 days that the schedule sets.
  const uint32_t old = noon() - 10 * 86400;
  write("logs/kx_20261201.log", "first day\n", old);
  write("logs/trap_20261202.log", std::string(50000, 'z'), old);
  write("logs/fresh.log", "today\n", noon());
  write("logs/kx.log", "open by the service\n", old);
  write("logs/runtime.log", "open by the service\n", old);
  // The services' own logs stay however long ago they were written: their writers hold them open.
  write("logs/KestrixSrv_log.txt", "open by the service\n", old);
  write("logs/KestrixRpt_log.txt", "open by the reporting service\n", old);
  // A rotated copy is packed although its name resembles the open log's: the exemption must not be
  // widened to everything that begins with KestrixRpt_log.
  write("logs/KestrixRpt_log.1.txt", "rotated\n", old);
  fs::create_directories(tmp.path + "/logs/sub");
  schedule("<rolllogs><enabled>false</enabled></rolllogs><arclogs><enabled>true</enabled>"
           "<loc>.\\logs\\archive\\kx_%year%_%monthtext3%.zip</loc><age>7</age></arclogs>");
  internal_maintenance_run_at(noon());

  const std::string zip = tmp.path + "/logs/archive/kx_2026_Dec.zip";
  ASSERT_TRUE(fs::exists(zip)) << log.str();
  // unzip -t unpacks each entry and compares its checksum, so this covers the stored data as well
  // as the directory.
  EXPECT_NE(run("unzip -t " + zip).find("No errors detected"), std::string::npos) << run("unzip -t " + zip);
  const std::string listing = run("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                                  "print(sorted((i.filename, len(z.read(i))) for i in z.infolist()))\" " + zip);
  // The sizes are those of the texts written above, for instance 10 for "first day" with its
  // newline. Comparing the whole list also proves that no fresh or open log was packed.
  EXPECT_EQ(listing, "[('KestrixRpt_log.1.txt', 8), ('kx_20261201.log', 10), ('trap_20261202.log', 50000)]\n");
  EXPECT_FALSE(has("logs/kx_20261201.log"));
  EXPECT_FALSE(has("logs/trap_20261202.log"));
  for (const char* kept : {"logs/fresh.log", "logs/kx.log", "logs/runtime.log", "logs/KestrixSrv_log.txt",
                           "logs/KestrixRpt_log.txt", "logs/sub"})
    EXPECT_TRUE(has(kept)) << kept;

  // A name the archive holds already stays in .\logs.
  write("logs/kx_20261201.log", "again\n", old);
  // Packing the name again would either replace the first log or leave two entries of one name;
  // keeping the file loses neither.
  archive_logs(".\\logs\\archive\\kx_%year%_%monthtext3%.zip", 7, noon());
  EXPECT_TRUE(has("logs/kx_20261201.log"));
  EXPECT_NE(run("unzip -t " + zip).find("No errors detected"), std::string::npos);
}

TEST_F(MaintenanceTasks, ArchiveAgeAndBrokenArchives) {
  // Age 0: everything last written before today 00:05.
  write("logs/a.log", "a", dec13_at(0, 4));
  // One minute on either side of the 00:05 cut-off: a.log from 00:04 is packed and b.log from
  // 00:06 stays.
  write("logs/b.log", "b", dec13_at(0, 6));
  archive_logs(".\\logs\\day.zip", 0, noon());
  EXPECT_FALSE(has("logs/a.log"));
  EXPECT_TRUE(has("logs/b.log"));
  EXPECT_EQ(log_archive_cutoff(0, noon()), dec13_at(0, 5));
  // An archive in the log folder itself, older than the cut-off the next day, stays and takes the
  // new log.
  const uint32_t next_noon = noon() + 86400;
  {
    // Noon on the 13th lies before the next run's cut-off, 00:05 on the 14th. By age alone the
    // archive would now be packed into itself. b.log has become old enough too, hence its place in
    // the list below.
    const timeval times[2] = {{time_t(noon()), 0}, {time_t(noon()), 0}};
    ::utimes((tmp.path + "/logs/day.zip").c_str(), times);
  }
  write("logs/a2.log", "a2", noon());
  archive_logs(".\\logs\\day.zip", 0, next_noon);
  EXPECT_FALSE(has("logs/a2.log"));
  EXPECT_EQ(run("/usr/bin/python3 -c \"import zipfile,sys; print(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))\" " +
                tmp.path + "/logs/day.zip"),
            "['a.log', 'a2.log', 'b.log']\n")
      << log.str();
  // Large ages are capped: 500 and 200 days give the same cut-off.
  EXPECT_EQ(log_archive_cutoff(500, noon()), log_archive_cutoff(200, noon()));

  // An archive that is no zip: the run ends with the failure and every log stays.
  write("broken.zip", "no end record here", noon());
  // At 30 days this log is well past the age of 7, so only the unusable archive can be what keeps
  // it in place.
  write("logs/c.log", "c", noon() - 30 * 86400);
  archive_logs(".\\broken.zip", 7, noon());
  EXPECT_TRUE(has("logs/c.log"));
  EXPECT_NE(log.str().find("background task failed | action(archivelogs) msg(unable to initialize archive file) "
                           "path(.\\broken.zip)"),
            std::string::npos)
      << log.str();
}

// How far `pid` has read into its open file whose path ends in `name`; -1 while it has none open.
long long read_position(pid_t pid, const std::string& name) {
  // The process may end or close files during the scan. With error codes, a folder that cannot be
  // opened gives an empty loop and a vanished link is skipped, where the throwing forms would
  // abort the test.
  std::error_code ec;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    std::error_code lc;
    const std::string target = fs::read_symlink(e.path(), lc).string();
    // The size test comes first because the subtraction is unsigned and would wrap. For
    // "/logs/big.log" (13 characters) and a target of 19, the comparison starts at character 6.
    if (lc || target.size() < name.size() || target.compare(target.size() - name.size(), name.size(), name) != 0)
      continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + e.path().filename().string());
    std::string key;
    long long pos = -1;
    // fdinfo holds words such as "pos:" followed by the offset, so the loop reads word by word
    // until it meets that key.
    while (info >> key)
      if (key == "pos:" && info >> pos) return pos;
  }
  return -1;
}

TEST_F(MaintenanceTasks, ArchiveKilledHalfwayKeepsWhatItHeld) {
  const uint32_t old = noon() - 10 * 86400;
  const char* location = ".\\logs\\archive\\kx_%year%_%monthtext3%.zip";
  const std::string zip = tmp.path + "/logs/archive/kx_2026_Dec.zip";
  write("logs/first.log", "archived last week\n", old);
  archive_logs(location, 7, noon());
  ASSERT_FALSE(has("logs/first.log")) << log.str();

  // A log large enough that the run is still packing it when it is killed.
  std::string big(8 << 20, '\0');
  // A xorshift generator with a fixed seed gives the same bytes on each run, and they hardly
  // compress, which keeps the packing slow. The seed must not be zero, or every byte would be
  // zero.
  uint64_t x = 88172645463325252ull;
  for (char& c : big) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = char(x);
  }
  write("logs/big.log", big, old);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit, so it runs neither the fixture's teardown nor destructors,
    // which would otherwise act on the temporary folder the parent still uses.
    archive_logs(location, 7, noon());
    ::_exit(0);
  }
  // Killed once it has begun to read the log, that is while the entry is being written.
  bool reading = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !reading && std::chrono::steady_clock::now() < end;) {
    const long long pos = read_position(child, "/logs/big.log");
    // Position 0 means that reading has not begun, and the full size that it may be over; only a
    // value in between shows the run at work on the entry.
    reading = pos > 0 && pos < (long long)big.size();
    if (!reading) {
      int status = 0;
      // The child finished by itself, so there is nothing left to interrupt and the assertion
      // after the loop fails the test.
      if (::waitpid(child, &status, WNOHANG) == child) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(reading) << "the run ended before it was caught reading the log";

  // The next run finds the archive whole, with last week's log, and packs the big one into it.
  archive_logs(location, 7, noon());
  EXPECT_NE(run("unzip -t " + zip).find("No errors detected"), std::string::npos) << run("unzip -t " + zip) << log.str();
  const std::string listing = run("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                                  "print(sorted((i.filename, len(z.read(i))) for i in z.infolist()))\" " + zip);
  // 8388608 is 8 << 20, the full length of big.log. A partial entry from the killed run would show
  // as a second or shorter one.
  EXPECT_EQ(listing, "[('big.log', 8388608), ('first.log', 19)]\n") << log.str();
  EXPECT_FALSE(has("logs/big.log"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp.path + "/logs/archive")) left.push_back(e.path().filename().string());
  // Anything the killed run left beside the archive must be gone after the next run as well.
  EXPECT_EQ(left, std::vector<std::string>{"kx_2026_Dec.zip"});
}

}  // namespace
