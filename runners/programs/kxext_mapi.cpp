// kxext_mapi: the mail checker program (runners/mapi_checker.h).
#include "base/program_usage.h"
#include "platform/inherited_signals.h"
#include "platform/standard_streams.h"
#include "runners/mapi_checker.h"

#include <strings.h>

#include <cstdio>

#include <string>

int main(int argc, char** argv) {
  platform::hold_standard_streams();
  platform::take_inherited_signals();
  const std::string usage = std::string(mapi_usage_line) +
                            "  Waits for the test mail with that subject in the default mailbox and deletes it;\n"
                            "  -d prints trace lines. The monitoring service starts it.\n"
                            "  --help  show this text\n";
  // The options the service passes, each value the next argument; anything else gets the usage
  // and the checker's own exit code for bad arguments (a missing value is the checker's to answer).
  bool subject = false, limit = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (is_help_argument(a)) return usage_help("kxext_mapi", usage);
    if (strcasecmp(a, "-s") == 0 || strcasecmp(a, "-t") == 0) {
      (a[1] == 's' || a[1] == 'S' ? subject : limit) = i + 1 < argc;
      ++i;
    } else if (strcasecmp(a, "-d") != 0) {
      return usage_refused("kxext_mapi", a, usage), mapi_exit_arguments;
    }
  }
  // The service reads only the exit code; a person at a shell is told what is missing (standard
  // error, which the service's launch does not take).
  if (argc > 1 && (!subject || !limit))
    std::fprintf(stderr, "kxext_mapi: %s missing: nothing was checked.\n",
                 !subject && !limit ? "-s <subject> and -t <time limit in ms> are"
                 : !subject         ? "-s <subject> is"
                                    : "-t <time limit in ms> is");
  return mapi_checker_main(argc, argv);
}
