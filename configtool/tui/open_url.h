// Hands a URL to the desktop's opener: `xdg-open <url>`, found in PATH and started with execve
// (never through a shell), its output dropped. True when it ran and answered 0.
#pragma once

#include <string>

namespace tui {

bool open_url(const std::string& url);

}  // namespace tui
