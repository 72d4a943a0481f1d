// kxrestore in a pseudo-terminal (the driver of tests/configtool/data/tty_driver.py, pexpect and
// pyte at 80x24, screens kept under <build>/tests/restore/screens/): the administrator check, and a
// whole restore with both services running as test services in a local service database.
#include "config/config_backup.h"
#include "config/record_file.h"
#include "harness/program_installation.h"
#include "harness/restore_terminal.h"
#include "platform/services.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using kx_test::read_all;
using kx_test::write_bytes;

struct restore_install : kx_test::restore_terminal {
  explicit restore_install(std::vector<const char*> services = {"KestrixSrv", "KestrixRpt"})
      : restore_terminal(KX_RESTORE_PROGRAM, KX_SERVICE_DOUBLE, services) {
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
  int drive(const std::string& steps, const std::string& args, const std::string& prefix, std::string& why) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return restore_terminal::drive(steps, args, prefix,
                                   std::string(KX_BINARY_DIR) + "/tests/restore/screens/" + info->name(), why);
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

  ASSERT_EQ(inst.manager->start("KestrixSrv"), 0u);
  ASSERT_EQ(inst.manager->start("KestrixRpt"), 0u);
  ASSERT_TRUE(inst.wait_running("KestrixSrv"));
  ASSERT_TRUE(inst.wait_running("KestrixRpt"));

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
      "expect warn      The current 'Global Group' is configured with dependencies. It\n"
      "expect warn      The currently defined Server Settings will be overwriten.\n"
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
}

// Both services stopped beforehand: no stop question and no start offers. Going back from the
// warnings page and on again runs the check afresh with the password given meanwhile.
TEST(RestoreTerminal, BackFromTheWarningsRunsTheCheckAgain) {
  restore_install inst;
  make_backup(inst);
  {
    // The header names a backup credential, so the summary page takes a password.
    std::fstream f(inst.path("b.kxbackup"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(36);
    f.write("Nightly backup", 14);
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
      "expect warn      The current 'Global Group' is configured with dependencies. It\n"
      "send \\x1bb\n"
      "expect Backup Summary\n"
      "send pw\n"
      "send \\x1bn\n"
      "expect The following table displays any warnings detected before the restore\n"
      "expect warn      The current 'Global Group' is configured with dependencies. It\n"
      "absent No credential database will be restored\n"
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

}  // namespace
