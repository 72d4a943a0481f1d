// Opening a file named from outside (a page's field, a setting) for reading: only an existing
// regular file, never through a final link, and never waiting on a FIFO or a device, whose open
// would hold the calling thread. Stateless and thread-safe.
#pragma once

#include <string_view>

namespace platform {

// The path in the designed form (native_path). Anything but a regular file is refused with 5
// (access denied); otherwise last_error is set as file_open sets it. Answers the descriptor
// (close with file_close) or -1.
int file_open_regular(std::string_view path);

}  // namespace platform
