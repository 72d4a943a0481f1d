// kxsupport: gathers the state of an installation into kxSupport.txt beside the program.
#include "base/logger.h"
#include "support/support_file.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

int main() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    const std::filesystem::path exe(std::string(self, static_cast<size_t>(n)));
    if (::chdir(exe.parent_path().c_str()) != 0) std::perror("chdir");
  }
  setup_service_logger(".\\logs", "kxsupport");
  const std::string dashes(69, '-');
  service_logger()->info("{}", dashes);
  service_logger()->info("********** {} process launch **********", "kxsupport");
  service_logger()->info("{}", dashes);
  support::support_run(stdin, stdout);
  shutdown_service_logger();
  return 0;
}
