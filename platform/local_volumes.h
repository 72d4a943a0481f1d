// The drives of this machine as the drive space monitor sees them: the mount points of fixed
// disks, and the free space of a path (GetDiskFreeSpaceExA).
//
// A fixed disk is a mount of a whole file system (not a bind of a subtree) from a block device that
// is not removable, not optical and not a loop device; the root file system is one whatever its type
// (an overlay root in a container). Network, memory and kernel file systems are never fixed disks.
// Mount points come from /proc/self/mountinfo, in its order, each once. Stateless, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// False, with the last error set, when the mount table cannot be read.
bool fixed_disk_mounts(std::vector<std::string>& mount_points);
// The same rule over a mount table's text in the mountinfo format (devices looked up in /sys).
void fixed_disk_mounts_of(std::string_view mountinfo, std::vector<std::string>& mount_points);

struct disk_free_space {
  uint64_t caller_free = 0;  // f_bavail: free to an unprivileged caller
  uint64_t total = 0;
  uint64_t total_free = 0;  // f_bfree
};
// statvfs of any existing path; false with the last error set (3 for a drive-letter or UNC form,
// which the layer refuses).
bool get_disk_free_space(std::string_view path, disk_free_space& out);

}  // namespace platform
