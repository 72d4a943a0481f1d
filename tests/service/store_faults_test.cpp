// The real kxservice when its first start goes wrong: a full disk (a small tmpfs under .\config and
// .\keys, at the first start and at a later one) and kills at several moments of the first start.
// What it says, that no file it had is lost or cut, that the next start with space completes the
// store, and that the temporary files of killed runs go at the next start.
#include "config/record_file.h"
#include "harness/small_fs.h"
#include "harness/own_network.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sys/time.h>

using kxtest::installation;
using kxtest::read_all;
using kxtest::wait_for;
namespace fs = std::filesystem;

namespace {

const char* const singleton_files[] = {
    "cgensettings.x",   "defdash_device.x",  "defdash_group.x", "defdash_home.x", "defdash_monitor.x", "discovrecs.x",
    "internalmaint.x",  "logsettings.x",     "manageddevices.x", "networklist.x", "networkscan.x",     "orphaned.x",
    "quirks.x",         "serversettings.x",  "subnets.x",       "updatesettings.x", "whiteboard.x"};

const std::string disk_full = "could not be written - There is not enough space on the disk.";
const std::string db_not_created =
    "credentials database .\\config\\cred\\credentials.db could not be created - There is not enough space on the disk.";
const std::string db_offline =
    "********* credentials database could not be created. impersonation, accounts, and passwords are offline "
    "************";
const std::string db_corrupt = "credentials database is corrupt";

// One start of the service until it serves (its line about the missing bindings comes after the
// store load), then Ctrl-C. Answers the exit status; `out` gets what it printed, `log` what it
// added to the service log.
int run_once(const installation& inst, std::string& out, std::string& log) {
  const std::string out_file = inst.tmp.path + "/out.txt";
  const size_t log_at = inst.log().size();
  const pid_t pid = inst.spawn({"debug"}, out_file);
  if (pid <= 0) return -1;
  int status = 0;
  bool ended = false;
  const bool serving = wait_for(
      [&] {
        ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
        return ended || read_all(out_file).find("bind information not found") != std::string::npos;
      },
      60000);
  int rc = -2;  // ending by itself, before it served, is a failure too
  if (!ended) rc = serving && ::kill(pid, SIGINT) == 0 ? installation::wait_exit(pid) : installation::wait_exit(pid, 0);
  out = read_all(out_file);
  log = inst.log().substr(std::min(log_at, inst.log().size()));
  return rc;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every regular file below `folder`, with its bytes.
std::map<std::string, std::string> contents(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file()) out[e.path().string()] = read_all(e.path().string());
  return out;
}

size_t files_in(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// The stored id of a record file; 0 when it does not read as a whole record.
int64_t record_id(const std::string& path) {
  int64_t id = 0;
  uint32_t type = 0;
  const char* error = nullptr;
  return config_read_object_file(path, &id, &type, &error) ? id : 0;
}

bool temp_form(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return name.starts_with("~") || name.starts_with(".newkey.");
}

// Every file of the store is whole: the records read, the database and the key have their sizes.
void expect_whole_files(const installation& inst) {
  for (const auto& [path, bytes] : contents(inst.dir + "/config")) {
    if (temp_form(path)) continue;
    if (path.ends_with("/credentials.db")) {
      EXPECT_EQ(bytes.size(), 48u + 4u + 1024u) << path;
    } else {
      EXPECT_NE(record_id(path), 0) << path << " is cut";
    }
  }
  for (const auto& [path, bytes] : contents(inst.dir + "/keys")) {
    if (temp_form(path)) continue;
    EXPECT_EQ(bytes.size(), 64u) << path;
  }
}

// What a complete first start leaves: every singleton, the root group and report, the system
// report templates and the default monitor templates, the credentials database and its key.
void expect_complete_store(const installation& inst) {
  const std::string config = inst.dir + "/config/";
  for (const char* f : singleton_files) EXPECT_NE(record_id(config + f), 0) << f;
  EXPECT_EQ(files_in(config + "groups"), 1u);
  EXPECT_EQ(files_in(config + "reports"), 1u);
  EXPECT_EQ(files_in(config + "rtemplates"), 17u);
  EXPECT_EQ(files_in(config + "mtemplates"), 59u);
  EXPECT_TRUE(fs::exists(config + "cred/credentials.db"));
  EXPECT_TRUE(fs::exists(inst.dir + "/keys/kxcredentials"));
  expect_whole_files(inst);
}

// Names of the temporary forms anywhere below the store's folders and the keys.
std::set<std::string> temp_files(const installation& inst) {
  std::set<std::string> out;
  for (const char* folder : {"/config", "/keys", "/state", "/dbtmp", "/wwwroot"}) {
    for (const auto& [path, bytes] : contents(inst.dir + folder))
      if (temp_form(path)) out.insert(path);
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(inst.dir, ec))
    if (e.is_regular_file() && temp_form(e.path().string())) out.insert(e.path().string());
  return out;
}

// Whether `text` (a load message queue as printed) has a line with `a` followed by `b`.
bool has_line(const std::string& text, const std::string& a, const std::string& b) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t at = line.find(a);
    if (at != std::string::npos && line.find(b, at + a.size()) != std::string::npos) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

TEST(StoreFaults, AFullDiskIsReportedFileByFileAndOnceSpaceIsBackTheNextStartCompletesTheStore) {
  installation inst;
  std::string why;
  bool mounted = false, entered = false;
  // The runs take the telemetry listener's fixed port: in a network of the test's own, no other
  // service holds it.
  const std::string no_network = kxtest::in_own_network([&] {
    entered = kx_test::run_in_private_mounts(
        [&] {
          kx_test::small_fs small(inst.tmp.path + "/fs", 4 << 20);
          why = small.why();
          if (!small.ok() || !small.bind("config", inst.dir + "/config") || !small.bind("keys", inst.dir + "/keys"))
            return;
          mounted = true;
          std::string out, log;

          // 1. The first start on a full disk: every write fails, each says so, nothing claims success.
          ASSERT_TRUE(small.fill(0));
          ASSERT_EQ(run_once(inst, out, log), 0) << out << log;
          EXPECT_NE(log.find(db_not_created), std::string::npos) << log;
          EXPECT_NE(log.find(db_offline), std::string::npos) << log;
          EXPECT_EQ(log.find(db_corrupt), std::string::npos) << log;
          for (const char* f : singleton_files)
            EXPECT_NE(out.find("config file[.\\config\\" + std::string(f) + "]: " + disk_full), std::string::npos) << f;
          EXPECT_TRUE(has_line(out, "config file[.\\config\\groups\\", ".x]: missing root group. root group " + disk_full))
              << out;
          EXPECT_TRUE(has_line(out, "config file[.\\config\\reports\\", ".x]: missing root report. root report " + disk_full))
              << out;
          EXPECT_EQ(out.find("root group created"), std::string::npos);
          EXPECT_EQ(out.find("root report created"), std::string::npos);
          EXPECT_EQ(count_of(out, "config file[.\\config\\rtemplates\\"), 17u);
          EXPECT_EQ(count_of(out, "config file[.\\config\\mtemplates\\"), 59u);
          // The service log names each file once too (the console of a debug run shows both).
          EXPECT_EQ(count_of(log, "rtemplates\\"), 17u) << log;
          EXPECT_EQ(count_of(log, "mtemplates\\"), 59u) << log;
          EXPECT_TRUE(contents(inst.dir + "/config").empty()) << "no file, no half file, no temporary file";
          EXPECT_TRUE(contents(inst.dir + "/keys").empty());

          // 2. A little space: some files fit, the rest fail; what was written is whole.
          small.free_space();
          ASSERT_TRUE(small.fill(64 << 10));
          ASSERT_EQ(run_once(inst, out, log), 0) << out << log;
          EXPECT_EQ(log.find(db_corrupt), std::string::npos) << log;
          EXPECT_NE(out.find(disk_full), std::string::npos) << "the disk did not fill up";
          expect_whole_files(inst);
          EXPECT_TRUE(temp_files(inst).empty());
          std::map<std::string, int64_t> written;
          for (const auto& [path, bytes] : contents(inst.dir + "/config"))
            if (path.ends_with(".x")) written[path] = record_id(path);
          const std::string database = read_all(inst.dir + "/config/cred/credentials.db");

          // 3. Space is back: the next start completes the store and keeps what was written.
          small.free_space();
          ASSERT_EQ(run_once(inst, out, log), 0) << out << log;
          EXPECT_EQ(out.find("could not be written"), std::string::npos) << out;
          EXPECT_EQ(log.find("credentials database"), std::string::npos) << log;
          expect_complete_store(inst);
          for (const auto& [path, id] : written) EXPECT_EQ(record_id(path), id) << path;
          if (!database.empty()) {
            EXPECT_EQ(read_all(inst.dir + "/config/cred/credentials.db"), database);
          }

          // 4. A later start on a full disk: the files rewritten at every start fail, and every file
          // stays as it was.
          const auto before = contents(inst.dir + "/config"), keys = contents(inst.dir + "/keys");
          ASSERT_TRUE(small.fill(0));
          ASSERT_EQ(run_once(inst, out, log), 0) << out << log;
          EXPECT_NE(out.find("config file[.\\config\\discovrecs.x]: " + disk_full), std::string::npos) << out;
          EXPECT_NE(out.find("config file[.\\config\\cgensettings.x]: " + disk_full), std::string::npos) << out;
          EXPECT_EQ(out.find("forcing"), std::string::npos) << "every record loaded: " << out;
          EXPECT_EQ(out.find("root group created"), std::string::npos) << out;
          EXPECT_EQ(log.find("credentials database"), std::string::npos) << log;
          EXPECT_EQ(contents(inst.dir + "/config"), before);
          EXPECT_EQ(contents(inst.dir + "/keys"), keys);
        },
        why);
  });
  if (!no_network.empty()) GTEST_SKIP() << no_network;
  if (!entered || !mounted) GTEST_SKIP() << why;
}

TEST(StoreFaults, FirstStartsKilledAtSeveralMomentsLeaveNoTemporaryFileAfterTheNextStart) {
  installation inst;
  const std::string config = inst.dir + "/config/", out_file = inst.tmp.path + "/out.txt";
  // The moments: the credentials key being made, the first system report template, halfway
  // through the monitor templates. Each run gets further, as the files before stay.
  const std::function<bool()> moments[] = {
      [&] {
        std::error_code ec;
        return fs::exists(inst.dir + "/keys", ec) && !fs::is_empty(inst.dir + "/keys", ec);
      },
      [&] { return files_in(config + "rtemplates") >= 1; },
      [&] { return files_in(config + "mtemplates") >= 30; },
  };
  pid_t killed = 0;
  for (const auto& moment : moments) {
    const pid_t pid = inst.spawn({"debug"}, out_file);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    EXPECT_TRUE(wait_for(
        [&] {
          ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
          return ended || moment();
        },
        60000));
    ASSERT_FALSE(ended) << read_all(out_file);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ::waitpid(pid, &status, 0);
    killed = pid;
  }

  // Leftovers of a writer that has ended, in each kind of folder, besides whatever the kills
  // left; and files the sweep must keep: a writer that still runs (this test), a fresh key
  // temporary of an earlier build, names of another form.
  const std::string dead = std::to_string(killed), self = std::to_string(::getpid());
  fs::create_directories(inst.dir + "/state");
  fs::create_directories(inst.dir + "/dbtmp");
  fs::create_directories(inst.dir + "/wwwroot/rpticons");
  for (const std::string& p : {inst.dir + "/~config-" + dead + "-0", inst.dir + "/wwwroot/rpticons/~icon-" + dead + "-3",
                               config + "~serversettings-" + dead + "-0", config + "cred/~credentials-" + dead + "-4",
                               config + "mtemplates/~1234-" + dead + "-2", inst.dir + "/keys/~kxcredentials-" + dead + "-0",
                               inst.dir + "/state/~12-" + dead + "-9", inst.dir + "/dbtmp/~1798696821-" + dead + "-1",
                               inst.dir + "/keys/.newkey.Old123"})
    std::ofstream(p) << "leftover";
  const timeval old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ::utimes((inst.dir + "/keys/.newkey.Old123").c_str(), old);
  const std::set<std::string> kept = {config + "~serversettings-" + self + "-0", config + "~notes.txt",
                                      inst.dir + "/keys/.newkey.Fresh1"};
  for (const std::string& p : kept) std::ofstream(p) << "keep";
  const size_t leftovers = temp_files(inst).size() - kept.size();

  std::string out, log;
  ASSERT_EQ(run_once(inst, out, log), 0) << out << log;
  EXPECT_NE(log.find("removed " + std::to_string(leftovers) + " temporary files left by earlier runs"),
            std::string::npos)
      << log;
  EXPECT_EQ(temp_files(inst), kept);
  EXPECT_EQ(log.find(db_corrupt), std::string::npos) << log;
  expect_complete_store(inst);
}
