// varnholt_host_agent: the host agent service's program (hostagent/host_service.h).
#include "base/program_usage.h"
#include "hostagent/host_service.h"
#include "platform/inherited_signals.h"
#include "platform/standard_streams.h"

#include <strings.h>

namespace {

constexpr const char* kUsage =
    "usage: varnholt_host_agent [install | uninstall]\n"
    "  (no word)   run as the service \"KestrixVozi\", started by the service manager\n"
    "  install     register the service \"KestrixVozi\" (as root)\n"
    "  uninstall   stop and remove the registered service\n"
    "  --help      show this text\n";

}  // namespace

int main(int argc, char** argv) {
  platform::hold_standard_streams();
  platform::take_inherited_signals();
  if (argc > 1) {
    if (is_help_argument(argv[1])) return usage_help("varnholt_host_agent", kUsage);
    if (argc > 2 || (strcasecmp(argv[1], "install") != 0 && strcasecmp(argv[1], "uninstall") != 0))
      return usage_refused("varnholt_host_agent", argv[argc > 2 ? 2 : 1], kUsage);
  }
  return host_agent_main(argc, argv);
}
