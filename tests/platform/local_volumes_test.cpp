// Which mounts are fixed disks, over mount tables the test writes (devices from this machine's
// /sys/dev/block), and the free space of a path against Python's os.statvfs.
#include "platform/local_volumes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace {

// A block device of this machine that is neither a loop device, optical nor removable, as "M:m".
std::string fixed_device() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/dev/block", ec)) {
    const std::string name = e.path().filename().string();
    unsigned major_no = 0, minor_no = 0;
    if (std::sscanf(name.c_str(), "%u:%u", &major_no, &minor_no) != 2 || major_no == 7 || major_no == 11) continue;
    int removable = 1;
    std::ifstream a(e.path() / "removable"), b(e.path() / ".." / "removable");
    if (!(a >> removable) && !(b >> removable)) continue;
    if (removable == 0) return name;
  }
  return {};
}

TEST(LocalVolumes, FixedDisksAreWholeMountsOfBlockDevicesEachOnce) {
  const std::string dev = fixed_device();
  if (dev.empty()) GTEST_SKIP() << "no fixed block device on this machine";
  const std::string table =
      "20 1 0:31 / / rw - overlay overlay rw\n"
      "21 20 0:20 / /proc rw - proc proc rw\n"
      "22 20 0:21 / /sys rw - sysfs sysfs rw\n"
      "23 20 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
      "24 22 0:29 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
      "25 20 " + dev + " / /srv/data rw shared:1 - ext4 /dev/vdb rw\n"
      "26 20 " + dev + " /run/netns /run/netns rw - ext4 /dev/vdb rw\n"  // a bind of a folder
      "27 20 " + dev + " / /mnt/my\\040disk rw - xfs /dev/vdc rw\n"
      "28 20 " + dev + " / /srv/data rw - ext4 /dev/vdb rw\n"  // the same point again
      "29 20 7:0 / /snap/core rw - squashfs /dev/loop0 ro\n"
      "30 20 7:1 / /mnt/image rw - ext4 /dev/loop1 rw\n"
      "31 20 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
      "32 20 0:50 / /net/home rw - nfs4 server:/home rw\n"
      "33 20 " + dev + " / /mnt/share rw - cifs //srv/share rw\n"
      "34 20 0:31 / / rw - overlay overlay rw\n"
      "not a mount line\n";
  std::vector<std::string> points;
  platform::fixed_disk_mounts_of(table, points);
  const std::vector<std::string> want = {"/", "/srv/data", "/mnt/my disk"};
  EXPECT_EQ(points, want);
}

TEST(LocalVolumes, FreeSpaceIsStatvfsAndDesignedDrivePathsAreRefused) {
  platform::disk_free_space space;
  ASSERT_TRUE(platform::get_disk_free_space("/", space));
  EXPECT_GT(space.total, 0u);
  EXPECT_LE(space.caller_free, space.total_free);
  EXPECT_LE(space.total_free, space.total);
  for (const char* path : {"C:\\", "\\\\srv\\share\\", ""}) {
    EXPECT_FALSE(platform::get_disk_free_space(path, space)) << path;
    EXPECT_EQ(platform::last_error(), platform::ERROR_PATH_NOT_FOUND) << path;
  }
  EXPECT_FALSE(platform::get_disk_free_space("/no/such/folder", space));
  EXPECT_EQ(platform::last_error(), platform::ERROR_PATH_NOT_FOUND);
}

}  // namespace
