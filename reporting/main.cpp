// kxrptsrv: the reporting service's program entry, in the program shell with its identity.
#include "base/program_usage.h"
#include "reporting/rptsrv_service.h"
#include "platform/inherited_signals.h"
#include "platform/standard_streams.h"

namespace {

constexpr const char* kUsage =
    "usage: kxrptsrv [install | remove | debug]\n"
    "  (no word)   run as the service \"KestrixRpt\", started by the service manager\n"
    "  install     register the service \"KestrixRpt\" (as root); it starts and stops with \"KestrixSrv\"\n"
    "  remove      stop and remove the registered service (also \"uninstall\")\n"
    "  debug       run the reporting service in this console; Ctrl-C stops it (also \"desktop\")\n"
    "  --help      show this text\n";

}  // namespace

int main(int argc, char** argv) {
  platform::hold_standard_streams();
  platform::take_inherited_signals();
  // As kxservice: one command word at most, anything else gets the usage.
  for (int i = 1; i < argc; ++i)
    if (is_help_argument(argv[i])) return usage_help("kxrptsrv", kUsage);
  for (int i = 1; i < argc; ++i)
    if (i > 1 || match_command_word(argv[i], false) == command_word::none)
      return usage_refused("kxrptsrv", argv[i], kUsage);
  return service_shell_main(rptsrv_identity(), argc, argv);
}
