#include "configtool/tui/open_url.h"

#include "platform/process.h"

#include <cstdlib>

namespace tui {

bool open_url(const std::string& url) {
  platform::spawn_request req;
  req.command_line = "xdg-open " + platform::quote_command_argument(url);
  platform::child_process child;
  if (platform::spawn_process(req, child) != 0) return false;
  return child.wait() == 0;
}

bool desktop_present() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace tui
