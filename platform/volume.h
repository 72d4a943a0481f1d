// Facts of directory entries and volumes that only the folder walkers need.
//
// list_directory (platform/file.h) marks an entry that is a symbolic link with
// FILE_ATTRIBUTE_REPARSE_POINT, as Windows marks links; the other attributes are its target's.
// Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

// The allocation unit of the volume holding the path (statvfs f_frsize), as Windows' sectors per
// cluster times bytes per sector. False with the error set when the path cannot be examined.
bool volume_cluster_size(std::string_view path, uint64_t& bytes);

}  // namespace platform
