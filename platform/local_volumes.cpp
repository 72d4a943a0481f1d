#include "platform/local_volumes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/errors.h"
#include "platform/paths.h"

namespace platform {

namespace {

// mountinfo writes blanks, tabs, new lines and backslashes as three octal digits after '\'.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
        s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool read_flag(const std::string& path, bool& value) {
  std::ifstream in(path);
  int v = 0;
  if (!(in >> v)) return false;
  value = v != 0;
  return true;
}

// Whole disks carry "removable" themselves, partitions in their parent.
bool removable_device(unsigned major_no, unsigned minor_no) {
  const std::string dev = "/sys/dev/block/" + std::to_string(major_no) + ":" + std::to_string(minor_no);
  bool removable = false;
  if (read_flag(dev + "/removable", removable) || read_flag(dev + "/../removable", removable)) return removable;
  return false;
}

constexpr unsigned k_loop_major = 7, k_scsi_cdrom_major = 11;

bool excluded_type(const std::string& type) {
  static const char* const k_types[] = {"iso9660", "udf", "squashfs", "nfs", "nfs4", "cifs", "smb3", "smbfs",
                                        "9p", "ceph", "glusterfs", "afs", "fuse.sshfs", "tmpfs", "ramfs"};
  return std::find_if(std::begin(k_types), std::end(k_types), [&](const char* t) { return type == t; }) !=
         std::end(k_types);
}

// The block device behind a mount: the mountinfo numbers, or the source's when they are anonymous
// (btrfs reports its subvolumes as 0:n).
bool block_device_of(unsigned& major_no, unsigned& minor_no, const std::string& source) {
  if (major_no != 0) {
    const std::string dev = "/sys/dev/block/" + std::to_string(major_no) + ":" + std::to_string(minor_no);
    struct stat st {};
    return ::stat(dev.c_str(), &st) == 0;
  }
  struct stat st {};
  if (source.rfind("/dev/", 0) != 0 || ::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  major_no = ::major(st.st_rdev);
  minor_no = ::minor(st.st_rdev);
  return true;
}

}  // namespace

bool fixed_disk_mounts(std::vector<std::string>& mount_points) {
  mount_points.clear();
  std::ifstream in("/proc/self/mountinfo");
  if (!in) {
    set_last_error_from_errno();
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  fixed_disk_mounts_of(text.str(), mount_points);
  return true;
}

void fixed_disk_mounts_of(std::string_view mountinfo, std::vector<std::string>& mount_points) {
  mount_points.clear();
  std::istringstream in{std::string(mountinfo)};
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point, options, word;
    if (!(fields >> id >> parent >> numbers >> root >> point >> options)) continue;
    while (fields >> word && word != "-") {
    }
    std::string type, source;
    if (word != "-" || !(fields >> type)) continue;
    fields >> source;
    point = unescape(point);
    source = unescape(source);
    if (std::find(mount_points.begin(), mount_points.end(), point) != mount_points.end()) continue;
    if (point == "/") {
      mount_points.push_back(point);
      continue;
    }
    unsigned major_no = 0, minor_no = 0;
    if (std::sscanf(numbers.c_str(), "%u:%u", &major_no, &minor_no) != 2) continue;
    if (root != "/" || excluded_type(type) || !block_device_of(major_no, minor_no, source)) continue;
    if (major_no == k_loop_major || major_no == k_scsi_cdrom_major || removable_device(major_no, minor_no)) continue;
    mount_points.push_back(point);
  }
}

bool get_disk_free_space(std::string_view path, disk_free_space& out) {
  out = {};
  std::string native;
  if (const uint32_t rc = native_path(path, native)) {
    set_last_error(rc);
    return false;
  }
  if (native.empty()) {
    set_last_error(ERROR_PATH_NOT_FOUND);
    return false;
  }
  struct statvfs vfs {};
  if (::statvfs(native.c_str(), &vfs) != 0) {
    // Windows names a missing folder of a drive path "path not found".
    if (errno == ENOENT)
      set_last_error(ERROR_PATH_NOT_FOUND);
    else
      set_last_error_from_errno();
    return false;
  }
  const uint64_t block = vfs.f_frsize != 0 ? uint64_t(vfs.f_frsize) : uint64_t(vfs.f_bsize);
  out.caller_free = uint64_t(vfs.f_bavail) * block;
  out.total = uint64_t(vfs.f_blocks) * block;
  out.total_free = uint64_t(vfs.f_bfree) * block;
  return true;
}

}  // namespace platform
