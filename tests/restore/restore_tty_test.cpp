// kxrestore in a pseudo-terminal (the driver of tests/configtool/data/tty_driver.py, pexpect and
// pyte at 80x24, screens kept under <build>/tests/restore/screens/): the administrator check, a
// whole restore with both services running as test services in a local service database, a console
// installation found from its folder or named, damaged backups refused on the first page, the
// focus and the notes that say why Next cannot go on, and the usage text.
#include "base/digest.h"
#include "config/config_backup.h"
#include "config/record_file.h"
#include "harness/program_installation.h"
#include "tests/restore/restore_installs.h"
#include "harness/restore_terminal.h"
#include "platform/services.h"
#include "harness/test_paths.h"
#include "harness/test_port.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using kx_test::read_all;
using kx_test::write_bytes;

struct restore_install : kx_test::restore_terminal {
  explicit restore_install(std::vector<const char*> services = {"KestrixSrv", "KestrixRpt"})
      : restore_terminal(kx_test::program_file("kxrestore"), kx_test::program_file("configtool_service_double"), services) {
    EXPECT_TRUE(services_made);
  }
  uint32_t state(const char* name) {
    platform::service_status st;
    return manager->query(name, st) == 0 ? st.state : 0;
  }
  bool wait_running(const char* name) {
    for (int i = 0; i < 250; ++i) {
      if (state(name) == platform::SERVICE_RUNNING) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Both services started, and running before the test goes on.
  bool start_both() {
    return manager->start("KestrixSrv") == 0 && manager->start("KestrixRpt") == 0 && wait_running("KestrixSrv") &&
           wait_running("KestrixRpt");
  }
  int drive(const std::string& steps, const std::string& args, const std::string& prefix, std::string& why,
            const std::string& from = "/") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return restore_terminal::drive(steps, args, prefix,
                                   kx_test::binary_path("tests/restore/screens/") + info->name(), why, from);
  }
};

// A small installation below `inst` (config.xml, a user, a root group with dependencies, server
// settings, a state file) and its archive "b.kxbackup".
void make_backup(restore_install& inst) {
  char buf[PATH_MAX];
  const std::string previous = ::getcwd(buf, sizeof buf) ? buf : "/";
  ASSERT_EQ(::chdir(inst.root.path.c_str()), 0);
  config_set_store_root(".");
  write_bytes(inst.path("config.xml"), "<config><iprangedeny>true</iprangedeny></config>\r\n");
  xml_ptr user(xml_parse("<r><typeid>3899995</typeid><id>15</id><nv><ui><name>Ann</name></ui></nv></r>"));
  EXPECT_TRUE(config_write_object_file(user.release(), true, 15));
  write_bytes(inst.path("state/15.state"), "state bytes");
  for (const char* r : {"<r><typeid>3899998</typeid><id>1</id><depends><d>5</d></depends></r>",
                        "<r><typeid>3899999</typeid><id>2</id><nv><x>1</x></nv></r>"}) {
    xml_ptr tree(xml_parse(r));
    EXPECT_TRUE(config_write_object_file(tree.release(), true, 1));
  }
  EXPECT_TRUE(config_backup_write_file(inst.path("b.kxbackup"), nullptr, nullptr, 0, nullptr));
  [[maybe_unused]] int rc = ::chdir(previous.c_str());
}

TEST(RestoreTerminal, NonAdministratorIsRefusedWithExitCode1) {
  restore_install inst;
  std::string why;
  EXPECT_EQ(inst.drive("expect The Kestrix Restore program requires admin privileges to run\n"
                       "expect Kestrix Backup Restoration Application\nsend \\r\nexit 1\n",
                       "", "setpriv --reuid=nobody --regid=nogroup --clear-groups", why),
            0)
      << why;
}

TEST(RestoreTerminal, RestoreStopsBothServicesAndOffersToStartThem) {
  restore_install inst;
  make_backup(inst);
  const std::string config_xml = read_all(inst.path("config.xml"));
  const std::string user_file = read_all(inst.path("config/users/15.x"));
  write_bytes(inst.path("config.xml"), "<config/>");
  fs::remove_all(inst.path("config/users"));
  fs::remove_all(inst.path("state"));

  ASSERT_TRUE(inst.start_both());

  const std::string steps =
      "expect Select the backup file you would like to restore.\n"
      "send " + inst.path("b.kxbackup") + "\n"
      "send \\x1bn\n"
      "expect Backup Summary\n"
      "expect A Credential was not used to back up the Credential\n"
      "send \\x1bn\n"
      "expect The restore requires that both Kestrix Monitoring and Reporting\n"
      "send y\n"
      "expect The following table displays any warnings detected before the restore\n"
      "expect warn      No credential database will be restored. Was not backed up or no\n"
      "expect warn      config.xml of this installation will be replaced by the backup's\n"
      "send \\x1b[6~\n"
      "expect warn      The current 'Global Group' is configured with dependencies. It\n"
      "expect warn      The currently defined Server Settings will be overwritten.\n"
      "send \\x1br\n"
      "expect Restore Complete.\n"
      "expect ok        Restore Complete\n"
      "send \\x1be\n"
      "expect Would you like to start the Kestrix Monitoring service now?\n"
      "send y\n"
      "expect Would you like to start the Kestrix Reporting service now?\n"
      "send y\n"
      "exit 0\n";
  std::string why;
  EXPECT_EQ(inst.drive(steps, "-configxml", "", why), 0) << why;
  EXPECT_EQ(read_all(inst.path("config.xml")), config_xml);
  EXPECT_EQ(read_all(inst.path("config/users/15.x")), user_file);
  EXPECT_EQ(read_all(inst.path("state/15.state")), "state bytes");
  EXPECT_EQ(inst.state("KestrixSrv"), platform::SERVICE_RUNNING);
  EXPECT_EQ(inst.state("KestrixRpt"), platform::SERVICE_RUNNING);
}

// A service the wizard stopped that cannot be started again when the user asks (its program gone
// meanwhile, so it ends during its start): the box and the line after the screen say which and why,
// the log too, and the run ends with 1 although the restore completed.
TEST(RestoreTerminal, AServiceThatCannotBeStartedAgainIsNamedAndTheRunFails) {
  restore_install inst;
  make_backup(inst);
  ASSERT_TRUE(inst.start_both());
  const std::string steps =
      "expect Select the backup file you would like to restore.\n"
      "send " + inst.path("b.kxbackup") + "\n"
      "send \\x1bn\n"
      "expect Backup Summary\n"
      "send \\x1bn\n"
      "expect The restore requires that both Kestrix Monitoring and Reporting\n"
      "send y\n"
      "expect The following table displays any warnings detected before the restore\n"
      "send \\x1br\n"
      "expect ok        Restore Complete\n"
      "run rm " + inst.path("srvdouble") + "\n"
      "send \\x1be\n"
      "expect Would you like to start the Kestrix Monitoring service now?\n"
      "send y\n"
      "expect Unable to start the Kestrix Monitoring Service\n"
      "expect could not be started again: it ended during its start\n"
      "send \\r\n"
      "expect Would you like to start the Kestrix Reporting service now?\n"
      "send n\n"
      "exit 1\n";
  std::string why;
  EXPECT_EQ(inst.drive(steps, "", "", why), 0) << why;
  EXPECT_EQ(inst.state("KestrixSrv"), platform::SERVICE_STOPPED);
  const std::string log = read_all(inst.path("logs/kxrestore_log.txt"));
  EXPECT_NE(log.find("[error] Unable to start the Kestrix Monitoring Service The Kestrix Monitoring service"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("kxrestore ended: Restore Complete (" + inst.path("b.kxbackup") +
                     "). The Kestrix Monitoring service (KestrixSrv), stopped for the restore, could not be started "
                     "again: it ended during its start (logs/KestrixSrv_log.txt says why) (exit code 1)"),
            std::string::npos)
      << log;
}

// A folder that cannot be flushed to disk after its files were put in place (strace fails that one
// fsync): the restore is not called complete and keeps its plan, as a crash then could lose its
// renames; the next kxrestore flushes it and completes the restore.
TEST(RestoreTerminal, AFolderThatCannotBeFlushedKeepsTheRestoreToComplete) {
  ASSERT_EQ(std::system("command -v strace >/dev/null"), 0) << "strace (scripts/setup.sh installs it)";
  restore_install inst;
  make_backup(inst);
  const std::string user = read_all(inst.path("config/users/15.x"));
  fs::remove_all(inst.path("config/users"));
  ASSERT_TRUE(fs::create_directories(inst.path("config/users")));
  const std::string steps =
      kx_test::restore_steps_to_restore(inst.path("b.kxbackup")) +
      "expect The restore did not complete.\n"
      "expect could not be flushed to disk\n"
      "send \\x1be\n"
      "exit 1\n";
  std::string why;
  EXPECT_EQ(inst.drive(steps, "", "strace -f -o /dev/null -P " + inst.path("config/users") +
                                      " -e trace=fsync -e inject=fsync:error=EIO:when=1",
                       why),
            0)
      << why;
  EXPECT_EQ(read_all(inst.path("config/users/15.x")), user);
  EXPECT_TRUE(fs::exists(inst.path("restoring/plan")));
  EXPECT_NE(read_all(inst.path("logs/kxrestore_log.txt")).find("the restore did not complete"), std::string::npos);

  const std::string again =
      "expect replace files: kxrestore completed the restore of\n"
      "send \\r\n"
      "expect Select the backup file you would like to restore.\n"
      "send \\x1b\n"
      "expect Are you sure you want to Exit?\n"
      "send y\n"
      "exit 0\n";
  EXPECT_EQ(inst.drive(again, "", "", why), 0) << why;
  EXPECT_FALSE(fs::exists(inst.path("restoring")));
  EXPECT_EQ(read_all(inst.path("config/users/15.x")), user);
}

// The terminal's hang-up in the middle of the restore, between two files put in place (strace sends
// it at that rename): the restore is finished first, the log ends with Restore Complete, and the
// services the wizard stopped, whose question nobody can answer now, are named as left stopped, on
// the screen and in the log, and the exit code is the hang-up's (129); nothing is left for a next
// start to complete, only the notice of what was done, which nobody may have read.
TEST(RestoreTerminal, AHangUpDuringTheRestoreFinishesItAndNamesTheStoppedServices) {
  ASSERT_EQ(std::system("command -v strace >/dev/null"), 0) << "strace (scripts/setup.sh installs it)";
  const std::string restore =
      "expect Select the backup file you would like to restore.\n"
      "send b.kxbackup\n"
      "send \\x1bn\n"
      "expect Backup Summary\n"
      "send \\x1bn\n"
      "expect The restore requires that both Kestrix Monitoring and Reporting\n"
      "send y\n"
      "expect The following table displays any warnings detected before the restore\n"
      "send \\x1br\n";
  // The backup's user record, removed from the installation with the state files.
  auto prepared = [](restore_install& inst) {
    make_backup(inst);
    const std::string user = read_all(inst.path("config/users/15.x"));
    fs::remove_all(inst.path("config/users"));
    fs::remove_all(inst.path("state"));
    EXPECT_EQ(inst.manager->start("KestrixSrv"), 0u);
    EXPECT_EQ(inst.manager->start("KestrixRpt"), 0u);
    EXPECT_TRUE(inst.wait_running("KestrixSrv") && inst.wait_running("KestrixRpt"));
    return user;
  };
  // Where the files are put in place: the renames out of the staging folder of an uninterrupted run.
  restore_install reference;
  prepared(reference);
  std::string why;
  const std::string trace = reference.path("trace");
  ASSERT_EQ(reference.drive(restore + "expect ok        Restore Complete\nsend \\x1be\n"
                                      "expect Would you like to start the Kestrix Monitoring\nsend n\n"
                                      "expect Would you like to start the Kestrix Reporting\nsend n\nexit 0\n",
                            "", "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + trace + " -e trace=rename", why,
                            reference.root.path),
            0)
      << why;
  size_t renames = 0, second_put = 0;
  std::istringstream lines(read_all(trace));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" rename(") == std::string::npos) continue;
    ++renames;
    if (line.find("rename(\"./restoring/f") != std::string::npos && ++second_put == 2) break;
  }
  ASSERT_EQ(second_put, 2u) << read_all(trace);

  restore_install inst;
  const std::string user_file = prepared(inst);
  ASSERT_NE(user_file, "");
  ASSERT_EQ(inst.drive(restore + "expect kxrestore: Restore Complete (" + inst.path("b.kxbackup") + ").\n"
                                 "expect   The Kestrix Monitoring service (KestrixSrv), stopped for the restore, was\n"
                                 "expect   The Kestrix Reporting service (KestrixRpt), stopped for the restore, was\n"
                                 "exit 129\n",
                       "", "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=rename "
                           "-e inject=rename:signal=HUP:when=" + std::to_string(renames),
                       why, inst.root.path),
            0)
      << why;
  EXPECT_EQ(read_all(inst.path("config/users/15.x")), user_file);
  EXPECT_EQ(read_all(inst.path("state/15.state")), "state bytes");
  EXPECT_FALSE(fs::exists(inst.path("restoring")));
  EXPECT_TRUE(fs::exists(inst.path("restore.notice")));
  EXPECT_EQ(inst.state("KestrixSrv"), platform::SERVICE_STOPPED);
  EXPECT_EQ(inst.state("KestrixRpt"), platform::SERVICE_STOPPED);
  const std::string log = read_all(inst.path("logs/kxrestore_log.txt"));
  for (const char* name : {"Monitoring service (KestrixSrv)", "Reporting service (KestrixRpt)"})
    EXPECT_NE(log.find(std::string("[warning] The Kestrix ") + name + ", stopped for the restore, was not started "
                       "again: the terminal went away before the question was answered."),
              std::string::npos)
        << log;
  EXPECT_NE(log.find("kxrestore ended: Restore Complete (" + inst.path("b.kxbackup") + "). The Kestrix Monitoring"),
            std::string::npos)
      << log;
}

// The backup file replaced by another backup while the warnings page shows what the chosen one
// would change: Restore writes the backup that was checked and shown, not the file's new bytes.
TEST(RestoreTerminal, ABackupReplacedAfterItsCheckIsRestoredAsChecked) {
  restore_install inst(std::vector<const char*>{});
  make_backup(inst);
  // The other backup: the same installation with another state file.
  char buf[PATH_MAX];
  const std::string previous = ::getcwd(buf, sizeof buf) ? buf : "/";
  ASSERT_EQ(::chdir(inst.root.path.c_str()), 0);
  config_set_store_root(".");
  write_bytes(inst.path("state/15.state"), "the other backup's state");
  EXPECT_TRUE(config_backup_write_file(inst.path("other.kxbackup"), nullptr, nullptr, 0, nullptr));
  ASSERT_EQ(::chdir(previous.c_str()), 0);
  fs::remove_all(inst.path("state"));
  std::string why;
  EXPECT_EQ(inst.drive("expect Select the backup file you would like to restore.\n"
                       "send b.kxbackup\n"
                       "send \\x1bn\n"
                       "expect Backup Summary\n"
                       "send \\x1bn\n"
                       "expect The following table displays any warnings detected before the restore\n"
                       "run cp " + inst.path("other.kxbackup") + " " + inst.path("b.kxbackup") + "\n"
                       "send \\x1br\n"
                       "expect ok        Restore Complete\n"
                       "send \\x1be\n"
                       "exit 0\n",
                       "", "", why, inst.root.path),
            0)
      << why;
  EXPECT_EQ(read_all(inst.path("state/15.state")), "state bytes");
}

// The reporting service started by hand while the warnings page shows (after the wizard stopped
// both): Restore writes nothing and says why; the monitoring service it stopped is offered again.
TEST(RestoreTerminal, AReportingServiceStartedMeanwhileStopsTheRestore) {
  restore_install inst;
  make_backup(inst);
  fs::remove_all(inst.path("state"));
  ASSERT_TRUE(inst.start_both());
  const auto before = kx_test::read_all(inst.path("config/users/15.x"));
  const std::string ready = inst.path("at-warnings"), go = inst.path("started");
  // The driver waits (up to a minute) until the test has started the service.
  const std::string hold = "run touch " + ready + "; i=0; while [ ! -e " + go + " ] && [ $i -lt 1200 ]; do sleep 0.05; "
                           "i=$((i+1)); done; [ -e " + go + " ]\n";
  std::string why;
  int rc = -1;
  std::thread driver([&] {
    rc = inst.drive("expect Select the backup file you would like to restore.\n"
                    "send b.kxbackup\n"
                    "send \\x1bn\n"
                    "expect Backup Summary\n"
                    "send \\x1bn\n"
                    "expect The restore requires that both Kestrix Monitoring and Reporting\n"
                    "send y\n"
                    "expect The following table displays any warnings detected before the restore\n" + hold +
                        "send \\x1br\n"
                        "expect Nothing was restored.\n"
                        "expect error     The Kestrix Reporting service (KestrixRpt) or kxrptsrv started in\n"
                        "send \\x1be\n"
                        "expect Would you like to start the Kestrix Monitoring service now?\n"
                        "send n\n"
                        "exit 1\n",
                    "", "", why, inst.root.path);
  });
  const bool at_warnings = kx_test::wait_for([&] { return fs::exists(ready); }, 120000);
  if (at_warnings) {
    EXPECT_EQ(inst.state("KestrixRpt"), platform::SERVICE_STOPPED);
    EXPECT_EQ(inst.manager->start("KestrixRpt"), 0u);
    EXPECT_TRUE(inst.wait_running("KestrixRpt"));
  }
  write_bytes(go, "");
  driver.join();
  ASSERT_TRUE(at_warnings) << why;
  EXPECT_EQ(rc, 0) << why;
  EXPECT_FALSE(fs::exists(inst.path("state/15.state")));
  EXPECT_EQ(read_all(inst.path("config/users/15.x")), before);
  EXPECT_FALSE(fs::exists(inst.path("restoring")));
  EXPECT_EQ(inst.state("KestrixSrv"), platform::SERVICE_STOPPED);
  EXPECT_NE(read_all(inst.path("logs/kxrestore_log.txt"))
                .find("The Kestrix Reporting service (KestrixRpt) or kxrptsrv started in this installation meanwhile. "
                      "Nothing was restored: stop it and restore again."),
            std::string::npos);
}

TEST(RestoreTerminal, ReportingServiceNotInstalledEndsWithExitCode1) {
  restore_install inst({"KestrixSrv"});
  make_backup(inst);
  write_bytes(inst.path("config.xml"), "<config/>");
  ASSERT_EQ(inst.manager->start("KestrixSrv"), 0u);
  ASSERT_TRUE(inst.wait_running("KestrixSrv"));
  const std::string steps =
      "expect Select the backup file you would like to restore.\n"
      "send " + inst.path("b.kxbackup") + "\n"
      "send \\x1bn\n"
      "expect Backup Summary\n"
      "send \\x1bn\n"
      "expect The restore requires that both Kestrix Monitoring and Reporting\n"
      "send y\n"
      "expect Unable to stop the Kestrix Reporting Service\n"
      "send \\r\n"
      "expect Would you like to start the Kestrix Monitoring service now?\n"
      "send y\n"
      "exit 1\n";
  std::string why;
  EXPECT_EQ(inst.drive(steps, "-configxml", "", why), 0) << why;
  EXPECT_EQ(read_all(inst.path("config.xml")), "<config/>");  // nothing restored
  EXPECT_EQ(inst.state("KestrixSrv"), platform::SERVICE_RUNNING);
  const std::string log = read_all(inst.path("logs/kxrestore_log.txt"));
  EXPECT_NE(log.find("KestrixSrv started again"), std::string::npos) << log;
  EXPECT_NE(log.find("kxrestore ended: Unable to stop the Kestrix Reporting Service; nothing was restored (exit code 1)"),
            std::string::npos)
      << log;
}

// Both services stopped beforehand: no stop question and no start offers. Going back from the
// warnings page and on again runs the check afresh with the password given meanwhile.
TEST(RestoreTerminal, BackFromTheWarningsRunsTheCheckAgain) {
  restore_install inst;
  make_backup(inst);
  {
    // The header names a backup credential, so the summary page takes a password; its own digest
    // is made anew.
    std::string b = read_all(inst.path("b.kxbackup"));
    std::memcpy(b.data() + 36, "Nightly backup", 14);
    MD5 head;
    head.update(b.data(), config_backup_header_digest_at);
    head.finalize();
    std::memcpy(b.data() + config_backup_header_digest_at, head.digest().data(), 16);
    write_bytes(inst.path("b.kxbackup"), b);
  }
  const std::string config_xml = read_all(inst.path("config.xml"));
  write_bytes(inst.path("config.xml"), "<config/>");
  const std::string steps =
      "expect Select the backup file you would like to restore.\n"
      "send " + inst.path("b.kxbackup") + "\n"
      "send \\x1bn\n"
      "expect Credential used:      Nightly backup\n"
      "send \\x1bn\n"
      "expect The following table displays any warnings detected before the restore\n"
      "expect warn      No credential database will be restored. Was not backed up or no\n"
      "send \\x1b[6~\n"
      "expect warn      The current 'Global Group' is configured with dependencies. It\n"
      "send \\x1bb\n"
      "expect Backup Summary\n"
      "send pw\n"
      "send \\x1bn\n"
      "expect The following table displays any warnings detected before the restore\n"
      "expect warn      config.xml of this installation will be replaced by the backup's\n"
      "absent No credential database will be restored\n"
      "send \\x1b[6~\n"
      "expect warn      The current 'Global Group' is configured with dependencies. It\n"
      "send \\x1br\n"
      "expect Restore Complete.\n"
      "expect ok        Restore Complete\n"
      "send \\x1be\n"
      "exit 0\n";
  std::string why;
  EXPECT_EQ(inst.drive(steps, "-configxml", "", why), 0) << why;
  EXPECT_EQ(read_all(inst.path("config.xml")), config_xml);
  EXPECT_EQ(inst.state("KestrixSrv"), platform::SERVICE_STOPPED);
  EXPECT_EQ(inst.state("KestrixRpt"), platform::SERVICE_STOPPED);
}

// Every file below the installation with its bytes (the program, its log and the driver's files aside).
std::map<std::string, std::string> files_below(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_regular_file() && !rel.starts_with("logs/") && rel != "kxrestore" && rel != "steps.txt" &&
        rel != "driver.err")
      out[rel] = read_all(e.path().string());
  }
  return out;
}

// No service is registered: the folder kxrestore starts in is the installation, a relative path
// rests on it, the focus starts on the field, then on Next and Restore, and F1 explains the page.
TEST(RestoreTerminal, ConsoleInstallationIsFoundFromItsFolder) {
  restore_install inst(std::vector<const char*>{});
  make_backup(inst);
  const std::string user_file = read_all(inst.path("config/users/15.x"));
  fs::remove_all(inst.path("config/users"));
  const std::string steps =
      "expect Select the backup file you would like to restore.\n"
      "focus Backup File:\n"
      "expect Type the path of the backup file (.kxbackup) to go on.\n"
      "send nope.kxbackup\n"
      "expect There is no file " + inst.path("nope.kxbackup") + ".\n"
      "send " + std::string(13, '\x7f') + "b.kxbackup\n"
      "absent There is no file\n"
      "send \\r\n"
      "focus Next >\n"
      "send \\r\n"
      "expect Backup Summary\n"
      "focus Next >\n"
      "send \\r\n"
      "expect The following table displays any warnings detected before the restore\n"
      "focus Restore >\n"
      "send \\x1bOP\n"
      "expect Nothing has been written yet.\n"
      "send \\r\n"
      "send \\r\n"
      "expect ok        Restore Complete\n"
      "send \\x1b\n"
      "expect kxrestore: Restore Complete (" + inst.path("b.kxbackup") + ").\n"
      "exit 0\n";
  std::string why;
  EXPECT_EQ(inst.drive(steps, "", "", why, inst.root.path), 0) << why;
  EXPECT_EQ(read_all(inst.path("config/users/15.x")), user_file);
}

// However the run ends, the log's last line says what the terminal said after the wizard, with the
// exit code: a cancel on any page before the restore, a restore that completed, a Ctrl-C (the
// shell's code for a program SIGINT ended, and what a later run does).
TEST(RestoreTerminal, TheLogEndsWithWhatTheScreenSaid) {
  const std::string first_page = "expect Select the backup file you would like to restore.\n";
  const std::string summary = first_page + "send b.kxbackup\nsend \\x1bn\nexpect Backup Summary\n";
  const std::string warnings =
      summary + "send \\x1bn\nexpect The following table displays any warnings detected before the restore\n";
  const std::string cancel = "send \\x1b\nexpect Are you sure you want to Exit?\nsend \\r\n";
  const struct {
    const char* what;
    std::string steps;
    int code;
    std::string said;  // the screen's last line without "kxrestore: " and the full stop
  } cases[] = {
      {"cancel on the first page", first_page + cancel, 0, "cancelled; nothing was restored"},
      {"cancel on the summary", summary + cancel, 0, "cancelled; nothing was restored"},
      {"cancel on the warnings", warnings + cancel, 0, "cancelled; nothing was restored"},
      {"restore", warnings + "send \\x1br\nexpect ok        Restore Complete\nsend \\x1be\n", 0,
       "Restore Complete (@/b.kxbackup)"},
      {"Ctrl-C", first_page + "send \\x03\n", 130,
       "stopped by Ctrl-C (SIGINT) before the restore; nothing was restored. Run kxrestore again to restore the backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restore_install inst(std::vector<const char*>{});
    make_backup(inst);
    std::string said = c.said;
    if (const size_t at = said.find('@'); at != std::string::npos) said.replace(at, 1, inst.root.path);
    std::string why;
    // The screen's first line of it (80 columns).
    std::string shown = ("kxrestore: " + said + ".").substr(0, 80);
    while (shown.ends_with(" ")) shown.pop_back();
    EXPECT_EQ(inst.drive(c.steps + "expect " + shown + "\nexit " + std::to_string(c.code) + "\n", "", "", why,
                         inst.root.path),
              0)
        << why;
    std::string log = read_all(inst.path("logs/kxrestore_log.txt"));
    while (log.ends_with("\n") || log.ends_with("\r")) log.pop_back();
    const std::string last = log.substr(log.rfind('\n') + 1);
    EXPECT_TRUE(last.ends_with("kxrestore ended: " + said + " (exit code " + std::to_string(c.code) + ")")) << log;
    EXPECT_EQ(last.find(c.code ? "[error]" : "[info]") != std::string::npos, true) << last;
  }
}

// Esc answers a question of the wizard No: on "Exit?" it stays on the page, on stopping the
// services it leaves them running and the page says what Next does; Enter on the focused Yes exits.
TEST(RestoreTerminal, EscAnswersAQuestionNo) {
  restore_install inst;
  make_backup(inst);
  ASSERT_TRUE(inst.start_both());
  const std::string steps =
      "expect Select the backup file you would like to restore.\n"
      "send \\x1b\n"
      "expect Are you sure you want to Exit?\n"
      "send \\x1b\n"
      "gone Are you sure you want to Exit?\n"
      "expect Select the backup file you would like to restore.\n"
      "send " + inst.path("b.kxbackup") + "\n"
      "send \\x1bn\n"
      "expect Backup Summary\n"
      "send \\x1bn\n"
      "expect Would you like to stop them now?\n"
      "send \\x1b\n"
      "expect Both services must be stopped before the restore: Next asks again.\n"
      "send \\x1b\n"
      "expect Are you sure you want to Exit?\n"
      "send \\r\n"
      "expect kxrestore: cancelled; nothing was restored.\n"
      "exit 0\n";
  std::string why;
  EXPECT_EQ(inst.drive(steps, "", "", why), 0) << why;
  EXPECT_EQ(inst.state("KestrixSrv"), platform::SERVICE_RUNNING);
  EXPECT_EQ(inst.state("KestrixRpt"), platform::SERVICE_RUNNING);
}

// A log that cannot be opened (a file stands where its folder belongs) writes nothing over the
// pages; the restore goes on and, once the terminal is left, the program says that its log misses lines.
TEST(RestoreTerminal, ALogThatCannotBeOpenedStaysOffTheScreen) {
  restore_install inst(std::vector<const char*>{});
  make_backup(inst);
  write_bytes(inst.path("logs"), "a file where the log folder belongs");
  const std::string steps =
      "expect Restore into the installation " + inst.root.path + "\n"
      "send b.kxbackup\n"
      "send \\x1bn\n"
      "expect Backup Summary\n"
      "send \\x1bn\n"
      "expect The following table displays any warnings detected before the restore\n"
      "absent [warning]\n"
      "absent Check of\n"
      "send \\x1br\n"
      "expect ok        Restore Complete\n"
      "absent [info]\n"
      "absent Restore of\n"
      "send \\x1be\n"
      "expect kxrestore: Restore Complete (" + inst.path("b.kxbackup") + ").\n"
      "expect kxrestore: the log logs/kxrestore_log.txt misses lines of this run\n"
      "exit 0\n";
  std::string why;
  EXPECT_EQ(inst.drive(steps, "", "", why, inst.root.path), 0) << why;
  EXPECT_EQ(read_all(inst.path("state/15.state")), "state bytes");
}

// The terminal closes (kxrestore gets its hang-up, or ignores it as under nohup), Ctrl-C is pressed
// or a TERM arrives: on each page before the restore, at the exit question, or at the question
// about an account of the same name, it says why and where the restore stood, restores nothing and
// ends with 128 + the signal (a terminal that closed counts as its hang-up, SIGHUP, also where that
// signal is ignored).
TEST(RestoreTerminal, AClosedTerminalOrAStopEndsTheRunWithNothingRestored) {
  const std::string first_page = "expect Select the backup file you would like to restore.\n";
  const std::string summary = first_page +
                              "send b.kxbackup\n"
                              "send \\x1bn\n"
                              "expect Backup Summary\n";
  const std::string warnings = summary +
                               "send \\x1bn\n"
                               "expect The following table displays any warnings detected before the restore\n";
  const std::string question = warnings +
                               "send \\x1br\n"
                               "expect already exists\n";
  const std::string unanswered =
      "The question about the user \"Ann\" was not answered: kxrestore was stopped or its terminal went away. "
      "Nothing was restored.";
  const std::string ignoring_hangup = "sh -c 'trap \"\" HUP; exec \"$0\" \"$@\"'";
  const struct {
    const char* what;
    std::string steps, prefix, logged;
  } cases[] = {
      {"hang-up on the first page", first_page + "hangup 129\n", "",
       "the terminal went away before the restore; nothing was restored"},
      {"hang-up at the question", question + "hangup 129\n", "", unanswered},
      {"hang-up on the summary", summary + "hangup 129\n", "",
       "the terminal went away before the restore; nothing was restored"},
      {"hang-up on the warnings", warnings + "hangup 129\n", "",
       "the terminal went away before the restore; nothing was restored"},
      {"hang-up at the exit question", first_page + "send \\x1b\nexpect Are you sure you want to Exit?\nhangup 129\n",
       "", "the terminal went away before the restore; nothing was restored"},
      {"TERM on the warnings",
       warnings + "signal TERM\nexpect kxrestore: stopped by a TERM signal (SIGTERM) before the restore;\nexit 143\n",
       "", "stopped by a TERM signal (SIGTERM) before the restore; nothing was restored"},
      {"hang-up ignored, on the first page", first_page + "hangup 129\n", ignoring_hangup,
       "the terminal went away before the restore; nothing was restored"},
      {"hang-up ignored, at the question", question + "hangup 129\n", ignoring_hangup, unanswered},
      {"Ctrl-C on the first page",
       first_page + "send \\x03\nexpect kxrestore: stopped by Ctrl-C (SIGINT) before the restore; nothing was "
                    "restored.\nexpect Run kxrestore again to restore the backup.\nexit 130\n",
       "", "stopped by Ctrl-C (SIGINT) before the restore; nothing was restored"},
      {"TERM at the question",
       question + "signal TERM\nexpect kxrestore: stopped by a TERM signal (SIGTERM) during the restore;\n"
                  "expect Run kxrestore again to restore the backup.\nexit 143\n",
       "", unanswered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restore_install inst(std::vector<const char*>{});
    make_backup(inst);
    // The backup's account "Ann" meets one of the same name under another file name.
    fs::remove(inst.path("config/users/15.x"));
    write_bytes(inst.path("config/users/16.x"), "");
    char buf[PATH_MAX];
    const std::string previous = ::getcwd(buf, sizeof buf) ? buf : "/";
    ASSERT_EQ(::chdir(inst.root.path.c_str()), 0);
    config_set_store_root(".");
    xml_ptr user(xml_parse("<r><typeid>3899995</typeid><id>16</id><nv><ui><name>Ann</name></ui></nv></r>"));
    EXPECT_TRUE(config_write_object_file(user.release(), true, 16));
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    const std::string users = read_all(inst.path("config/users/16.x"));
    std::string why;
    EXPECT_EQ(inst.drive(c.steps, "", c.prefix, why, inst.root.path), 0) << why;
    EXPECT_NE(read_all(inst.path("logs/kxrestore_log.txt")).find(c.logged), std::string::npos)
        << read_all(inst.path("logs/kxrestore_log.txt"));
    EXPECT_EQ(read_all(inst.path("config/users/16.x")), users);
    EXPECT_FALSE(fs::exists(inst.path("config/users/15.x")));
    EXPECT_FALSE(fs::exists(inst.path("restoring")));
  }
}

// A console installation named on the command line (the backup's path resting on the start
// folder), and one restored by its owner without root (the files stay the owner's).
TEST(RestoreTerminal, ConsoleInstallationNamedOrRestoredByItsOwner) {
  for (const bool by_owner : {false, true}) {
    SCOPED_TRACE(by_owner ? "by its owner" : "named");
    restore_install inst(std::vector<const char*>{});
    make_backup(inst);
    fs::remove_all(inst.path("state"));
    std::string from = inst.path("elsewhere"), args = inst.root.path, prefix;
    if (by_owner) {
      from = inst.root.path;
      args.clear();
      prefix = "setpriv --reuid=nobody --regid=nogroup --clear-groups";
      ASSERT_EQ(std::system(("chown -R nobody:nogroup " + inst.root.path).c_str()), 0);
    } else {
      fs::create_directories(from);
      fs::rename(inst.path("b.kxbackup"), from + "/b.kxbackup");
    }
    const std::string steps =
        "expect Restore into the installation " + inst.root.path + "\n"
        "send b.kxbackup\n"
        "send \\x1bn\n"
        "expect Backup Summary\n"
        "send \\x1bn\n"
        "send \\x1br\n"
        "expect ok        Restore Complete\n"
        "send \\x1be\n"
        "exit 0\n";
    std::string why;
    EXPECT_EQ(inst.drive(steps, args, prefix, why, from), 0) << why;
    EXPECT_EQ(read_all(inst.path("state/15.state")), "state bytes");
    struct stat st {};
    ASSERT_EQ(::stat(inst.path("state/15.state").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid != 0, by_owner);
    EXPECT_NE(read_all(inst.path("logs/kxrestore_log.txt")).find("Restore of " + from + "/b.kxbackup: Restore Complete"),
              std::string::npos);
  }
}

// Two installations, one service database: both services are registered for the first one's
// programs and run. kxrestore named the second folder restores it as a console installation: it
// offers neither to stop nor to start the first one's services, which keep running.
TEST(RestoreTerminal, AnotherInstallationsServicesAreLeftRunning) {
  restore_install registered;
  restore_install here(std::vector<const char*>{});
  fs::remove_all(here.path("layer"));
  ASSERT_EQ(::symlink(registered.path("layer").c_str(), here.path("layer").c_str()), 0);
  make_backup(here);
  fs::remove_all(here.path("state"));
  std::map<std::string, uint32_t> pids;
  for (const char* name : {"KestrixSrv", "KestrixRpt"}) {
    ASSERT_EQ(registered.manager->start(name), 0u);
    ASSERT_TRUE(registered.wait_running(name));
    platform::service_status st;
    registered.manager->query(name, st);
    pids[name] = st.pid;
  }
  const std::string steps =
      "expect Restore into the installation " + here.root.path + "\n"
      "send b.kxbackup\n"
      "send \\x1bn\n"
      "expect Backup Summary\n"
      "send \\x1bn\n"
      "expect The following table displays any warnings detected before the restore\n"
      "absent The restore requires that both Kestrix Monitoring and Reporting\n"
      "send \\x1br\n"
      "expect ok        Restore Complete\n"
      "send \\x1be\n"
      "exit 0\n"
      "absent Would you like to start\n";
  std::string why;
  EXPECT_EQ(here.drive(steps, here.root.path, "", why, here.root.path), 0) << why;
  EXPECT_EQ(read_all(here.path("state/15.state")), "state bytes");
  for (const char* name : {"KestrixSrv", "KestrixRpt"}) {
    platform::service_status st;
    ASSERT_EQ(registered.manager->query(name, st), 0u) << name;
    EXPECT_EQ(st.state, uint32_t(platform::SERVICE_RUNNING)) << name;
    EXPECT_EQ(st.pid, pids[name]) << name;
  }
}

// kxrestore of a second installation started there without a folder: it restores into the
// registered monitoring service's installation, and its first page says so, and how to restore
// the one it was started in, before anything is changed.
TEST(RestoreTerminal, WithoutAFolderTheRegisteredInstallationIsNamedAsSuch) {
  restore_install registered;
  restore_install here(std::vector<const char*>{});
  fs::remove_all(here.path("layer"));
  ASSERT_EQ(::symlink(registered.path("layer").c_str(), here.path("layer").c_str()), 0);
  make_backup(here);
  const std::string steps =
      "expect Restore into the installation " + registered.root.path + ", the folder\n"
      "expect registered monitoring service (KestrixSrv).\n"
      "expect Not into " + here.root.path + ": to restore that installation, name it:\n"
      "send \\x1b\n"
      "expect Are you sure you want to Exit?\n"
      "send y\n"
      "exit 0\n";
  std::string why;
  EXPECT_EQ(here.drive(steps, "", "", why, here.root.path), 0) << why;
  EXPECT_NE(read_all(registered.path("logs/kxrestore_log.txt")).find("kxrestore started in " + here.root.path +
                                                                       " for the installation " + registered.root.path +
                                                                       ", the folder of the registered monitoring service"),
            std::string::npos);
}

// A damaged, cut or foreign file is refused with the reason; cancelling says nothing was restored.
TEST(RestoreTerminal, UnusableBackupsAreRefusedOnTheFirstPage) {
  struct refusal {
    const char* what;
    std::function<std::string(const std::string&)> spoil;
    std::string shown;
    std::string on_page = "Nothing was restored.";  // what the first page says after the box
  };
  const std::vector<refusal> cases = {
      {"200 bytes flipped",
       [](const std::string& good) {
         std::string b = good;
         for (size_t i = 0; i < 200; ++i) b[b.size() / 3 + i] ^= 0x21;
         return b;
       },
       "contents do not match the checksum"},
      {"cut short", [](const std::string& good) { return good.substr(0, good.size() - 40); }, "is incomplete"},
      {"a text file", [](const std::string&) { return std::string(400, 't'); },
       "is not a Kestrix backup file:"},
      {"a later version's",
       [](const std::string& good) {
         std::string b = good;
         b[16] = 2;  // the format version, its header digest made anew
         MD5 head;
         head.update(b.data(), config_backup_header_digest_at);
         head.finalize();
         std::memcpy(b.data() + config_backup_header_digest_at, head.digest().data(), 16);
         return b;
       },
       "a more recent version of Kestrix.", "recent version of Kestrix."},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    restore_install inst(std::vector<const char*>{});
    make_backup(inst);
    write_bytes(inst.path("b.kxbackup"), c.spoil(read_all(inst.path("b.kxbackup"))));
    fs::remove_all(inst.path("state"));
    const auto before = files_below(inst.root.path);
    const std::string steps =
        "expect Select the backup file you would like to restore.\n"
        "send b.kxbackup\n"
        "send \\x1bn\n"
        "expect " + c.shown + "\n"
        "expect Kestrix Backup Restoration Application\n"
        "send \\r\n"
        "absent Backup Summary\n"
        "expect " + c.on_page + "\n"
        "send \\x1bn\n"
        "absent Backup Summary\n"
        "send \\x1b\n"
        "expect Are you sure you want to Exit?\n"
        "send y\n"
        "expect kxrestore: cancelled; nothing was restored.\n"
        "exit 0\n";
    std::string why;
    EXPECT_EQ(inst.drive(steps, "", "", why, inst.root.path), 0) << why;
    EXPECT_EQ(files_below(inst.root.path), before);
  }
}

// Only a regular file is ever opened: a pipe named as the backup (a read would block) is refused on
// the first keystrokes, and the wizard goes on answering.
TEST(RestoreTerminal, APipeNamedAsTheBackupIsRefusedWithoutBlocking) {
  restore_install inst(std::vector<const char*>{});
  make_backup(inst);
  ASSERT_EQ(::mkfifo(inst.path("pipe.kxbackup").c_str(), 0600), 0);
  const std::string steps =
      "expect Select the backup file you would like to restore.\n"
      "send pipe.kxbackup\n"
      "expect " + inst.path("pipe.kxbackup") + " is a pipe (FIFO), not a backup file.\n"
      "send \\x1bn\n"
      "absent Backup Summary\n"
      "send " + std::string(13, '\x7f') + "b.kxbackup\n"
      "absent is a pipe\n"
      "send \\x1bn\n"
      "expect Backup Summary\n"
      "send \\x1b\n"
      "expect Are you sure you want to Exit?\n"
      "send y\n"
      "exit 0\n";
  std::string why;
  EXPECT_EQ(inst.drive(steps, "", "", why, inst.root.path), 0) << why;
}

// A kxservice of another account (root's, its lock file 0600) runs on the folder the installation's
// owner restores: the lock tells, and nothing is restored while it is held, nor once it has ended,
// while the owner cannot take the lock.
TEST(RestoreTerminal, AServiceOfAnotherAccountIsSeenByItsLock) {
  restore_install inst(std::vector<const char*>{});
  make_backup(inst);
  fs::remove_all(inst.path("state"));
  ASSERT_EQ(std::system(("chown -R nobody:nogroup " + inst.root.path).c_str()), 0);
  write_bytes(inst.path("kxservice.lock"), "");
  ::chmod(inst.path("kxservice.lock").c_str(), 0600);  // root's, as a service of root's leaves it
  const pid_t holder = ::fork();
  if (holder == 0) {
    // The holder is this process itself (no child of flock's keeps the lock after it ends).
    ::execl("/bin/sh", "sh", "-c", "exec 9<\"$0\" && flock -x 9 && exec sleep 120", inst.path("kxservice.lock").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(kx_test::wait_for([&] {
    return std::system(("flock -n -x " + inst.path("kxservice.lock") + " true").c_str()) != 0;
  }, 10000));
  const std::string steps =
      "expect Select the backup file you would like to restore.\n"
      "send b.kxbackup\n"
      "send \\x1bn\n"
      "expect Backup Summary\n"
      "send \\x1bn\n"
      "expect It looks like either kxservice or kxrptsrv\n"
      "send \\r\n"
      "expect runs in this installation's folder: stop it\n"
      "send \\x1b\n"
      "expect Are you sure you want to Exit?\n"
      "send y\n"
      "exit 0\n";
  std::string why;
  EXPECT_EQ(inst.drive(steps, "", "setpriv --reuid=nobody --regid=nogroup --clear-groups", why, inst.root.path), 0)
      << why;
  ::kill(holder, SIGTERM);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_FALSE(fs::exists(inst.path("state/15.state")));

  // The service stopped, its lock file still root's: without the lock nothing would keep the
  // service from starting on half a restore, so the owner's Restore writes nothing and says why.
  const std::string refused =
      "expect Select the backup file you would like to restore.\n"
      "send b.kxbackup\n"
      "send \\x1bn\n"
      "expect Backup Summary\n"
      "send \\x1bn\n"
      "expect The following table displays any warnings detected before the restore\n"
      "send \\x1br\n"
      "expect error     The monitoring service's lock kxservice.lock could not be taken\n"
      "expect Nothing was restored.\n"
      "send \\x1be\n"
      "expect kxrestore: nothing was restored\n"
      "exit 1\n";
  EXPECT_EQ(inst.drive(refused, "", "setpriv --reuid=nobody --regid=nogroup --clear-groups", why, inst.root.path), 0)
      << why;
  EXPECT_FALSE(fs::exists(inst.path("state/15.state")));
}

// kxrptsrv started in the installation while the restore replaces its files (strace stops kxrestore
// at the first file it writes for the restore): kxrestore holds the reporting service's lock too,
// so the real reporting service refuses to run instead of starting on half a restore with the old
// link settings; the restore then completes.
TEST(RestoreTerminal, AReportingServiceStartedDuringTheRestoreRefusesToRun) {
  restore_install inst(std::vector<const char*>{});
  make_backup(inst);
  fs::remove_all(inst.path("state"));
  kx_test::install_program_file(kx_test::program_file("kxrptsrv"), inst.path("kxrptsrv"));
  write_bytes(inst.path("config.xml"), "<config><reportingsrv><port>" + std::to_string(kx_test::test_port()) +
                                           "</port></reportingsrv></config>\r\n");
  const std::string trace = inst.path("trace"), result = inst.path("while-stopped");
  write_bytes(inst.path("while-stopped.sh"),
              kx_test::wait_for_stopped_restore(trace) +
              "(cd " + inst.root.path + " && env KX_PLATFORM_ROOT=" + inst.path("layer") + " KX_SERVICE_MANAGER=local "
              "ASAN_OPTIONS=detect_leaks=0 timeout 30 ./kxrptsrv debug >" + inst.path("rpt.out") + " 2>&1; "
              "echo reporting=$? >" + result + ")\n"
              "kill -CONT $c\n");
  const std::string steps =
      "expect Select the backup file you would like to restore.\n"
      "send b.kxbackup\n"
      "send \\x1bn\n"
      "expect Backup Summary\n"
      "send \\x1bn\n"
      "expect The following table displays any warnings detected before the restore\n"
      "send \\x1br\n"
      "run sh " + inst.path("while-stopped.sh") + "\n"
      "expect ok        Restore Complete\n"
      "send \\x1be\n"
      "exit 0\n";
  std::string why;
  EXPECT_EQ(inst.drive(steps, "", "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + trace +
                                      " -e trace=rename -e signal=SIGSTOP -e inject=rename:signal=STOP:when=1",
                       why, inst.root.path),
            0)
      << why;
  // It ended at once with 1 (not timeout's 124), saying that a restore holds it back.
  EXPECT_EQ(read_all(result), "reporting=1\n") << read_all(inst.path("rpt.out"));
  EXPECT_NE(read_all(inst.path("rpt.out"))
                .find("A restore of this installation is under way (kxrestore holds kxrptsrv.lock): Kestrix "
                      "Reporting Services was not started."),
            std::string::npos)
      << read_all(inst.path("rpt.out"));
  EXPECT_EQ(read_all(inst.path("state/15.state")), "state bytes");
}

// Runs `program` of the installation in a terminal of its own (pexpect, 80x24) beside the test:
// `script` goes on from the spawned child `c`, with sys.argv[3] the path of `ready` below the
// installation. Answers the runner's process id.
pid_t run_beside(restore_install& inst, const std::string& name, const std::string& script, const std::string& program,
                 const std::string& ready) {
  write_bytes(inst.path(name),
              "import os, sys, time, pexpect\n"
              "c = pexpect.spawn(sys.argv[1], cwd=sys.argv[2], env=dict(os.environ, TERM='xterm'), dimensions=(24, 80))\n" +
                  script);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("KX_PLATFORM_ROOT", inst.path("layer").c_str(), 1);
    ::setenv("KX_SERVICE_MANAGER", "local", 1);
    ::execl("/usr/bin/python3", "python3", inst.path(name).c_str(), inst.path(program).c_str(), inst.root.path.c_str(),
            inst.path(ready).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The steps that leave kxrestore on its first page: Esc, Yes to the question, exit code 0.
constexpr const char* kLeaveFirstPage =
    "expect Select the backup file you would like to restore.\n"
    "send \\x1b\n"
    "expect Are you sure you want to Exit?\n"
    "send y\n"
    "exit 0\n";

// A second kxrestore on an installation that one runs on already (it waits on its first page) is
// refused with the reason and exit code 1, and changes nothing; once the first has ended, the next
// one runs.
TEST(RestoreTerminal, ASecondKxrestoreOnTheSameInstallationIsRefused) {
  restore_install inst(std::vector<const char*>{});
  make_backup(inst);
  fs::remove_all(inst.path("state"));
  const pid_t first = run_beside(inst, "first.py",
                                 "c.expect('Select the backup file')\n"
                                 "open(sys.argv[3], 'w').close()\n"
                                 "time.sleep(300)\n",
                                 "kxrestore", "first.ready");
  ASSERT_TRUE(kx_test::wait_for([&] { return fs::exists(inst.path("first.ready")); }));
  const std::string refused =
      "expect Another kxrestore, or a kxConfig setup or first run, is running\n"
      "send \\r\n"
      "expect kxrestore: another kxrestore or kxConfig setup runs for the\n"
      "exit 1\n";
  std::string why;
  EXPECT_EQ(inst.drive(refused, "", "", why, inst.root.path), 0) << why;
  ::kill(first, SIGTERM);  // the first's terminal goes away with it
  int status = 0;
  ::waitpid(first, &status, 0);
  EXPECT_FALSE(fs::exists(inst.path("state/15.state")));
  // The first has ended: its hold is gone.
  ASSERT_TRUE(kx_test::wait_for([&] {
    return std::system(("flock -n " + inst.root.path + " true").c_str()) == 0;
  }));
  EXPECT_EQ(inst.drive(kLeaveFirstPage, "", "", why, inst.root.path), 0) << why;
}

// The real kxConfig open on the installation (on its first screen) would save the settings it read
// over the restored ones: the summary's Next says so and stays, and once kxConfig is closed the
// restore runs. Nothing is written while it is open.
TEST(RestoreTerminal, AnOpenKxConfigIsNamedAndTheRestoreWaitsForItsClose) {
  restore_install inst;
  make_backup(inst);
  fs::remove_all(inst.path("state"));
  kx_test::install_program_file(kx_test::program_file("kxConfig"), inst.path("kxConfig"));
  const pid_t runner = run_beside(inst, "config.py",
                                  "c.expect('kxConfig')\n"
                                  "open(sys.argv[3], 'w').write(str(c.pid))\n"
                                  "end = time.time() + 120\n"
                                  "while not os.path.exists(sys.argv[3] + '.close') and time.time() < end:\n"
                                  "    time.sleep(0.05)\n"
                                  "c.close(force=True)\n"  // its terminal closed, as a person closes its window
                                  "os.remove(sys.argv[3])\n",
                                  "kxConfig", "config.ready");
  ASSERT_TRUE(kx_test::wait_for([&] { return !read_all(inst.path("config.ready")).empty(); }));
  const std::string config_tool = read_all(inst.path("config.ready"));
  const std::string steps =
      "expect Select the backup file you would like to restore.\n"
      "send " + inst.path("b.kxbackup") + "\n"
      "send \\x1bn\n"
      "expect Backup Summary\n"
      "send \\x1bn\n"
      "expect kxConfig is open on this installation\n"
      "expect restore would replace the restored ones. Close kxConfig, then press\n"
      "send \\r\n"
      "expect kxConfig runs on this installation: close it, then press Next.\n"
      "run test ! -e " + inst.path("state/15.state") + "\n"
      "run touch " + inst.path("config.ready.close") + " && while [ -e " + inst.path("config.ready") +
      " ] || kill -0 " + config_tool + " 2>/dev/null; do sleep 0.05; done\n"
      "send \\x1bn\n"
      "expect The following table displays any warnings detected before the restore\n"
      "send \\x1br\n"
      "expect ok        Restore Complete\n"
      "send \\x1b\n"
      "expect kxrestore: Restore Complete (" + inst.path("b.kxbackup") + ").\n"
      "exit 0\n";
  std::string why;
  EXPECT_EQ(inst.drive(steps, "", "", why, inst.root.path), 0) << why;
  ::kill(runner, SIGTERM);
  int status = 0;
  ::waitpid(runner, &status, 0);
  EXPECT_EQ(read_all(inst.path("state/15.state")), "state bytes");
}

// Ctrl-C on the result page of a complete restore: the run ends with 0 saying Restore Complete, and
// the next run's notice says that the restore was completed and its result perhaps not seen, not
// that kxrestore ended before it said so.
TEST(RestoreTerminal, CtrlCOnTheResultPageLeavesANoticeThatFitsWhatWasSaid) {
  restore_install inst(std::vector<const char*>{});
  make_backup(inst);
  fs::remove_all(inst.path("state"));
  std::string why;
  EXPECT_EQ(inst.drive(kx_test::restore_steps_to_restore(inst.path("b.kxbackup")) +
                           "expect ok        Restore Complete\n"
                           "send \\x03\n"
                           "expect kxrestore: Restore Complete (" + inst.path("b.kxbackup") + ").\n"
                           "exit 0\n",
                       "", "", why, inst.root.path),
            0)
      << why;
  EXPECT_EQ(read_all(inst.path("state/15.state")), "state bytes");
  EXPECT_EQ(inst.drive("expect kxrestore completed the restore of\n"
                       "expect may not have been seen\n"
                       "absent before it said so\n"
                       "send \\r\n" +
                           std::string(kLeaveFirstPage),
                       "", "", why, inst.root.path),
            0)
      << why;
  EXPECT_FALSE(fs::exists(inst.path("restore.notice")));
}

TEST(RestoreTerminal, NoInstallationFolderEndsWithExitCode1) {
  kx_test::restore_terminal inst(kx_test::program_file("kxrestore"), "", {});
  fs::create_directories(inst.path("empty"));
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string steps =
      "expect Unable to locate Kestrix Installation Directory\n"
      "expect Run kxrestore in the installation folder, or name the folder\n"
      "send \\r\n"
      "expect kxrestore: no Kestrix installation found\n"
      "exit 1\n";
  std::string why;
  EXPECT_EQ(inst.drive(steps, "", "", kx_test::binary_path("tests/restore/screens/") + info->name(), why,
                       inst.path("empty")),
            0)
      << why;
}

// An installation folder whose name holds a line feed and an escape sequence: the log names it
// escaped, so the name cannot forge a log line of its own.
TEST(RestoreTerminal, AFolderNamedWithControlCharactersIsLoggedEscaped) {
  kx_test::temp_folder tmp;
  const std::string folder = tmp.path + "/inst\n[2026-01-01 00:00:00.000] [TID 1] [info] forged \x1b[31m";
  kx_test::write_bytes(folder + "/kxservice", "");
  const std::string cmd = "'" + std::string(kx_test::program_file("kxrestore")) + "' '" + folder + "' </dev/null >" +
                          tmp.path + "/out 2>&1";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1) << read_all(tmp.path + "/out");
  const std::string log = read_all(folder + "/logs/kxrestore_log.txt");
  EXPECT_NE(log.find("for the installation " + tmp.path +
                     "/inst\\n[2026-01-01 00:00:00.000] [TID 1] [info] forged \\x1b[31m\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n[2026-01-01"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

TEST(RestoreTerminal, UsageOnHelpAndOnAWrongArgument) {
  kx_test::temp_folder tmp;
  struct usage_case {
    std::string args;
    int code;
    bool usage_out, usage_err;
    std::string err;
  };
  const std::vector<usage_case> cases = {
      {"--help", 0, true, false, ""},
      {"-configxml --help", 0, true, false, ""},
      {"--bogus", 64, false, true, "kxrestore: unknown option \"--bogus\"."},
      {"/ /tmp", 64, false, true, "more than one installation folder"},
      {tmp.path + "/none", 1, false, false,
       "kxrestore: \"" + tmp.path + "/none\" is not a Kestrix installation folder (No such file or directory).\n"},
      {tmp.path + "/a-file", 1, false, false,
       "kxrestore: \"" + tmp.path + "/a-file\" is not a Kestrix installation folder (it is not a folder).\n"},
      {"'" + tmp.path + "/an empty folder'", 1, false, false,
       "kxrestore: \"" + tmp.path +
           "/an empty folder\" is not a Kestrix installation folder (it holds neither kxservice nor config.xml).\n"},
      // A control character in a name neither breaks the message's line nor reaches the terminal.
      {"\"$(printf '" + tmp.path + "/red\\033[31m\\nline')\"", 1, false, false,
       "kxrestore: \"" + tmp.path + "/red\\x1b[31m\\nline\" is not a Kestrix installation folder (No such file or "
       "directory).\n"},
      {"\"$(printf -- '--bo\\033gus')\"", 64, false, true, "kxrestore: unknown option \"--bo\\x1bgus\"."},
  };
  kx_test::write_bytes(tmp.path + "/a-file", "x");
  std::filesystem::create_directories(tmp.path + "/an empty folder");
  for (const usage_case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string cmd = std::string(kx_test::program_file("kxrestore")) + " " + c.args + " >" + tmp.path + "/out 2>" + tmp.path +
                            "/err </dev/null";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), c.code);
    const std::string out = read_all(tmp.path + "/out"), err = read_all(tmp.path + "/err");
    EXPECT_EQ(out.find("Usage: kxrestore [-configxml] [installation-folder]") == 0, c.usage_out) << out;
    EXPECT_EQ(err.find("Usage: kxrestore") != std::string::npos, c.usage_err) << err;
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
  }
}

}  // namespace
