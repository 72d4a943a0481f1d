// Hands a URL to the desktop's opener: `xdg-open <url>`, found in PATH and started with execve
// (never through a shell), its output dropped. True when it ran and answered 0.
#pragma once

#include <string>

namespace tui {

bool open_url(const std::string& url);
// True when a desktop session can show what the opener opens (DISPLAY or WAYLAND_DISPLAY set); an
// SSH session without one has none.
bool desktop_present();

}  // namespace tui
