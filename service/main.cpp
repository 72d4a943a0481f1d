// kxservice: the monitoring service's program entry, in the program shell with its identity.
#include "base/program_usage.h"
#include "service/probe_pool.h"
#include "service/service_entry.h"
#include "service/service_startup.h"
#include "platform/inherited_signals.h"
#include "platform/standard_streams.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kUsage =
    "usage: kxservice [install | remove | debug | register | unregister]\n"
    "  (no word)   run as the service \"KestrixSrv\", started by the service manager\n"
    "  install     register the service \"KestrixSrv\" (as root)\n"
    "  remove      stop and remove the registered service (also \"uninstall\")\n"
    "  debug       run the monitoring service in this console; Ctrl-C stops it (also \"desktop\")\n"
    "  register    write the service's class entries; \"unregister\" removes them\n"
    "  --help      show this text\n";

}  // namespace

int main(int argc, char** argv) {
  platform::hold_standard_streams();
  platform::take_inherited_signals();
  // One command word at most: a word that is none, or any word beside it, gets the usage instead
  // of a run that would do something else than was asked.
  for (int i = 1; i < argc; ++i)
    if (is_help_argument(argv[i])) return usage_help("kxservice", kUsage);
  for (int i = 1; i < argc; ++i)
    if (i > 1 || match_command_word(argv[i], true) == command_word::none)
      return usage_refused("kxservice", argv[i], kUsage);
  // Before any thread starts: the arenas a thread takes are chosen at its first allocation.
  if (!probe_pool_malloc_settings()) std::fputs("kxservice: the malloc arena bound was refused\n", stderr);
  curl_global_init(CURL_GLOBAL_ALL);
  const int rc = service_shell_main(kxservice_identity(), argc, argv);
  // A stop that gave up on a thread has said so in the log (flushed by now): the static teardown
  // and the library clean-ups would free what that thread still uses.
  if (threads_left_at_stop().load()) {
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  curl_global_cleanup();
  return rc;
}
