// kxsupport: gathers the state of an installation into kxSupport.txt beside the program.
#include "base/logger.h"
#include "base/program_usage.h"
#include "support/support_file.h"
#include "platform/inherited_signals.h"
#include "platform/standard_streams.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: kxsupport\n"
    "  Gathers the state of this installation (environment, programs, logs, configuration, states,\n"
    "  templates) into kxSupport.txt beside the program, readable by its owner only. It asks once\n"
    "  whether the contents of the configuration files go in as well (Y/N).\n"
    "  --help  show this text\n";

}  // namespace

int main(int argc, char** argv) {
  platform::hold_standard_streams();
  platform::take_inherited_signals();
  // Any argument ends the program here, before the folder is changed or a log is opened: help is
  // shown or the argument is refused.
  if (argc > 1) return is_help_argument(argv[1]) ? usage_help("kxsupport", kUsage) : usage_refused("kxsupport", argv[1], kUsage);
  char self[PATH_MAX];
  // readlink writes no terminator, so the path is built from n.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    const std::filesystem::path exe(std::string(self, static_cast<size_t>(n)));
    // Has to come before the logger and support_run, as the log folder and the file system query
    // use relative paths. If it fails, the run goes on in the folder it was started from.
    if (::chdir(exe.parent_path().c_str()) != 0) std::perror("chdir");
  }
  setup_service_logger(".\\logs", "kxsupport");
  const std::string dashes(69, '-');
  service_logger()->info("{}", dashes);
  service_logger()->info("********** {} process launch **********", "kxsupport");
  service_logger()->info("{}", dashes);
  support::catch_support_stops();
  // The result is kept so that the logger can be shut down before it becomes the exit code.
  const int code = support::support_run(stdin, stdout);
  shutdown_service_logger();
  return code;
}
