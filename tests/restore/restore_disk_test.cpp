// Restores that the disk refuses: the installation on a small file system that is full or too
// small for a file of the backup, the backup on a full one, a file or folder of the installation
// that takes no change (immutable, append-only, or a mount point), the staging folder that cannot
// be made. Each refused restore must say what failed, with the file and the cause, leave every file
// of the installation with its bytes, no staging folder and no temporary file; the next run must
// restore once the cause is gone. In the terminal the screen, the log and the exit code say it.
#include "config/restore_journal.h"
#include "harness/restore_terminal.h"
#include "harness/small_fs.h"
#include "harness/temp_folder.h"
#include "platform/errors.h"
#include "tests/restore/restore_installs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kx_test::add_record;
using kx_test::read_all;
using kx_test::run_restore;
using kx_test::setup_installation;
using kx_test::write_bytes;

// The system's own words for an errno, as the restore writes them.
std::string cause_of(int err) {
  std::string text = platform::win32_error_message(platform::win32_from_errno(err));
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Sets or clears inode flags (FS_IMMUTABLE_FL, FS_APPEND_FL) of a file or folder.
bool set_inode_flags(const std::string& path, int flags, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int now = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
  if (ok) {
    now = on ? (now | flags) : (now & ~flags);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
  }
  ::close(fd);
  return ok;
}

// Every file below `root` with its bytes (the logs and a small file system's filler aside).
std::map<std::string, std::string> files_below(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (rel.starts_with("logs") || e.path().filename() == ".filler" || !e.is_regular_file()) continue;
    out[rel] = read_all(e.path().string());
  }
  return out;
}

// The files that differ between two listings (changed, gone or new), by name.
std::vector<std::string> changed(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : a)
    if (auto it = b.find(name); it == b.end() || it->second != bytes) out.push_back(name);
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) out.push_back(name);
  return out;
}

// Names of what a refused restore must not leave: the staging folder and temporary files.
std::vector<std::string> leftovers(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name == restore_staging_name || name.front() == '~') out.push_back(fs::relative(e.path(), root).string());
  }
  return out;
}

// One condition of the disk: `arrange` makes it in the installation at `dir` (in a private mount
// namespace) and answers false when this machine cannot; `free` takes it away again.
struct disk_case {
  const char* what;
  std::function<bool(const std::string& dir, const std::string& tmp)> arrange;
  std::function<void(const std::string& dir)> free;
  std::string said;  // in the error line, with the file or folder
  std::string cause;
};

TEST(RestoreDisk, EveryRefusalChangesNothingAndSaysWhy) {
  const std::string monitor = "config/monitors/501.x";
  const std::vector<disk_case> cases = {
      {"a record file of the installation immutable",
       [&](const std::string& dir, const std::string&) { return set_inode_flags(dir + "/" + monitor, FS_IMMUTABLE_FL, true); },
       [&](const std::string& dir) { set_inode_flags(dir + "/" + monitor, FS_IMMUTABLE_FL, false); },
       "1:Could not create file [.\\config\\monitors\\501.x] unable to restore this file (", cause_of(EPERM) + ": the file is marked immutable"},
      {"the monitors folder append-only",
       [&](const std::string& dir, const std::string&) { return set_inode_flags(dir + "/config/monitors", FS_APPEND_FL, true); },
       [&](const std::string& dir) { set_inode_flags(dir + "/config/monitors", FS_APPEND_FL, false); },
       "1:Could not create file [.\\config\\monitors\\", cause_of(EPERM) + ": its folder is marked append-only"},
      {"the monitors folder immutable",
       [&](const std::string& dir, const std::string&) { return set_inode_flags(dir + "/config/monitors", FS_IMMUTABLE_FL, true); },
       [&](const std::string& dir) { set_inode_flags(dir + "/config/monitors", FS_IMMUTABLE_FL, false); },
       "[.\\config\\monitors", cause_of(EPERM)},
      {"a record file of the installation held by a mount",
       [&](const std::string& dir, const std::string&) { return kx_test::pin_file(dir + "/" + monitor); },
       [&](const std::string& dir) { ::umount2((dir + "/" + monitor).c_str(), MNT_DETACH); },
       "1:Could not create file [.\\config\\monitors\\501.x] unable to restore this file (", cause_of(EBUSY) + ": something is mounted on the file"},
      {"the alerting counters that the restore removes immutable",
       [&](const std::string& dir, const std::string&) { return set_inode_flags(dir + "/state/alerting.txt", FS_IMMUTABLE_FL, true); },
       [&](const std::string& dir) { set_inode_flags(dir + "/state/alerting.txt", FS_IMMUTABLE_FL, false); },
       "1:Could not remove the file [.\\state\\alerting.txt], which makes way for the backup's records (",
       cause_of(EPERM) + ": the file is marked immutable"},
      {"the installation folder immutable",
       [&](const std::string& dir, const std::string&) { return set_inode_flags(dir, FS_IMMUTABLE_FL, true); },
       [&](const std::string& dir) { set_inode_flags(dir, FS_IMMUTABLE_FL, false); },
       "1:Could not create file [.\\config.xml] unable to restore this file (", cause_of(EPERM)},
  };
  for (const disk_case& c : cases) {
    SCOPED_TRACE(c.what);
    setup_installation inst;
    inst.enter();
    add_record("<r><typeid>35</typeid><id>501</id><nv><ui><name>memory</name></ui></nv></r>", 501);
    const std::string archive = inst.back_up("b.kxbackup");
    add_record("<r><typeid>35</typeid><id>501</id><nv><ui><name>changed</name></ui></nv></r>", 501);
    fs::remove(inst.path("config/serversettings.x"));
    write_bytes(inst.path("state/alerting.txt"), "counters the service kept");  // the restore removes them
    const auto before = files_below(inst.dir);
    std::string why, log;
    bool arranged = false;
    const bool ran = kx_test::run_in_private_mounts(
        [&] {
          arranged = c.arrange(inst.dir, inst.tmp.path);
          if (arranged) log = run_restore(archive, true).log;
          c.free(inst.dir);
        },
        why);
    if (!ran || !arranged) GTEST_SKIP() << (why.empty() ? "the condition cannot be made here" : why);
    EXPECT_NE(log.find("1:"), std::string::npos) << log;
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_NE(log.find(c.cause), std::string::npos) << log;
    EXPECT_NE(log.find("Nothing was restored."), std::string::npos) << log;
    EXPECT_EQ(changed(files_below(inst.dir), before), std::vector<std::string>{}) << log;
    EXPECT_EQ(leftovers(inst.dir), std::vector<std::string>{}) << log;
    // The cause gone, the next run restores.
    const kx_test::run_result again = run_restore(archive, true);
    EXPECT_TRUE(again.complete) << again.log;
    xml_ptr restored = config_read_object_file(".\\config\\monitors\\501.x", nullptr, nullptr, nullptr);
    ASSERT_TRUE(restored);
    EXPECT_STREQ(xml_get_text(restored.get(), "nv/ui/name", ""), "memory");
    EXPECT_TRUE(fs::exists(inst.path("config/serversettings.x")));
    EXPECT_FALSE(fs::exists(inst.path("state/alerting.txt")));
  }
}

// The installation, or the backup, on a small file system: full, too small for one file of the
// backup, or without an inode left for the staging folder.
TEST(RestoreDisk, AFullDiskChangesNothingAndTheNextRunRestoresOnceThereIsRoom) {
  setup_installation inst;
  inst.enter();
  add_record("<r><typeid>35</typeid><id>501</id><nv><ui><name>memory</name></ui></nv></r>", 501);
  write_bytes(inst.path("state/big.state"), std::string(1 << 20, 's'));  // 1 MB of run state
  const std::string archive = inst.back_up("b.kxbackup");
  add_record("<r><typeid>35</typeid><id>501</id><nv><ui><name>changed</name></ui></nv></r>", 501);
  fs::remove(inst.path("state/big.state"));
  const std::string full = cause_of(ENOSPC);
  const struct {
    const char* what;
    size_t left;           // bytes left free on the installation's file system
    int inodes;            // inodes left free (-1: as many as there are)
    const char* missing;   // a folder of the installation that the restore makes ("" none)
    bool backup_on_it;     // the backup lies on the full file system, the installation elsewhere
    std::string said;      // "" when the restore completes
  } cases[] = {
      {"the installation's disk full", 0, -1, "", false, "1:Could not "},
      {"a file of the backup larger than the free space", 256 << 10, -1, "", false,
       "1:Could not create file [.\\state\\big.state] unable to restore this file (" + full + ")"},
      {"no inode left for the staging folder", 8 << 20, 0, "", false,
       "1:Could not create the staging folder [.\\restoring] (" + full + ")"},
      // The staging folder and its record of the folders take two.
      {"no inode left for the accounts' folder", 8 << 20, 2, "config/users", false,
       "1:Could not create directory [.\\config\\users] unable to restore "},
      {"the backup on a full disk", 0, -1, "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why, log, again_log;
    bool arranged = false, same = false, restored = false;
    std::vector<std::string> left_behind;
    const bool ran = kx_test::run_in_private_mounts(
        [&] {
          kx_test::small_fs small(inst.tmp.path + "/small", 16 << 20);
          if (!small.ok()) return;
          std::error_code ec;
          std::string root = inst.dir, backup = archive;
          if (c.backup_on_it) {
            backup = small.path() + "/b.kxbackup";
            fs::copy_file(archive, backup, ec);
          } else {
            root = small.path() + "/inst";
            fs::create_directories(root, ec);
            for (const char* part : {"config", "config.xml", "state", "keys"})
              if (fs::exists(inst.path(part))) fs::copy(inst.path(part), root + "/" + part, fs::copy_options::recursive, ec);
          }
          if (*c.missing) fs::remove_all(root + "/" + c.missing, ec);
          if (ec || ::chdir(root.c_str()) != 0) return;
          config_set_store_root(".");
          const auto before = files_below(root);
          if (!small.fill(c.left)) return;
          struct statvfs st {};
          if (c.inodes >= 0 && (::statvfs(small.path().c_str(), &st) != 0 ||
                                ::mount(nullptr, small.path().c_str(), nullptr, MS_REMOUNT,
                                        ("nr_inodes=" + std::to_string(st.f_files - st.f_ffree + c.inodes)).c_str()) != 0))
            return;
          arranged = true;
          log = run_restore(backup, true).log;
          same = changed(files_below(root), before).empty();
          left_behind = leftovers(root);
          // Room again: the next run restores.
          small.free_space();
          if (c.inodes >= 0) ::mount(nullptr, small.path().c_str(), nullptr, MS_REMOUNT, "nr_inodes=100000");
          const kx_test::run_result again = run_restore(backup, true);
          again_log = again.log;
          restored = again.complete && fs::exists(root + "/state/big.state");
        },
        why);
    inst.enter();
    if (!ran || !arranged) GTEST_SKIP() << (why.empty() ? "no small file system" : why);
    if (c.said.empty()) {
      EXPECT_EQ(log.find("1:"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.said), std::string::npos) << log;
      EXPECT_NE(log.find(full), std::string::npos) << log;
      EXPECT_NE(log.find("Nothing was restored."), std::string::npos) << log;
      EXPECT_TRUE(same) << log;
    }
    EXPECT_EQ(left_behind, std::vector<std::string>{}) << log;
    EXPECT_TRUE(restored) << again_log;
  }
}

// kxrestore in its terminal on an installation whose file cannot be replaced: the result page and
// the screen left behind name the file and the cause, the log says the same, the exit code is 1,
// the installation is as it was, and the next run, the cause gone, restores.
TEST(RestoreDisk, InTheTerminalTheScreenTheLogAndTheExitCodeSayWhy) {
  kx_test::restore_terminal inst(kx_test::program_file("kxrestore"), "", {});
  ASSERT_TRUE(inst.services_made);
  struct back_home {
    std::string was = fs::current_path().string();
    ~back_home() { [[maybe_unused]] int rc = ::chdir(was.c_str()); }
  } home;
  ASSERT_EQ(::chdir(inst.root.path.c_str()), 0);
  config_set_store_root(".");
  write_bytes(inst.path("config.xml"), "<config><iprangedeny>true</iprangedeny></config>\r\n");
  add_record("<r><typeid>35</typeid><id>501</id><nv><ui><name>memory</name></ui></nv></r>", 501);
  ASSERT_TRUE(config_backup_write_file(inst.path("b.kxbackup"), nullptr, nullptr, 0, nullptr));
  add_record("<r><typeid>35</typeid><id>501</id><nv><ui><name>changed</name></ui></nv></r>", 501);
  const std::string record = inst.path("config/monitors/501.x"), before = read_all(record);
  if (!set_inode_flags(record, FS_IMMUTABLE_FL, true)) GTEST_SKIP() << "no immutable files here";
  const std::string to_restore =
      "expect Select the backup file you would like to restore.\n"
      "send " + inst.path("b.kxbackup") + "\n"
      "send \\x1bn\n"
      "expect Backup Summary\n"
      "send \\x1bn\n"
      "expect The following table displays any warnings detected before the restore\n"
      "send \\x1br\n";
  std::string why;
  const int refused = inst.drive(to_restore +
                                     "expect The restore did not complete.\n"
                                     "expect the file is marked immutable\n"
                                     "send \\x1be\n"
                                     "expect 501.x\n"
                                     "exit 1\n",
                                 inst.root.path, "", kx_test::binary_path("tests/restore/screens/disk_refused"), why);
  set_inode_flags(record, FS_IMMUTABLE_FL, false);
  EXPECT_EQ(refused, 0) << why;
  EXPECT_EQ(read_all(record), before);
  EXPECT_FALSE(fs::exists(inst.path(restore_staging_name)));
  const std::string log = read_all(inst.path("logs/kxrestore_log.txt"));
  EXPECT_NE(log.find("Could not create file [.\\config\\monitors\\501.x] unable to restore this file (" + cause_of(EPERM) +
                     ": the file is marked immutable). Nothing was restored."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(exit code 1)"), std::string::npos) << log;
  EXPECT_EQ(inst.drive(to_restore + "expect Restore Complete.\nsend \\x1be\nexit 0\n", inst.root.path, "",
                       kx_test::binary_path("tests/restore/screens/disk_again"), why),
            0)
      << why;
  EXPECT_NE(read_all(record), before);
}

}  // namespace
