// VHDiscoveryEngine12: the discovery engine's program (local server or service).
#include "base/error_text.h"
#include "base/program_usage.h"
#include "discoveryengine/engine_module.h"
#include "platform/broken_pipes.h"
#include "platform/standard_streams.h"
#include "platform/errors.h"

#include <strings.h>

#include <cstdio>

namespace {

constexpr const char* kUsage =
    "usage: VHDiscoveryEngine12 [-RegServer | -RegServerPerUser | -UnregServer | -UnregServerPerUser | -Service]\n"
    "  (no word)            run as the discovery engine's local server; the monitoring service starts\n"
    "                       it (with -Embedding) when a network scan begins\n"
    "  -RegServer           register the engine's classes (-RegServerPerUser: for this user)\n"
    "  -UnregServer         remove the classes and the service (-UnregServerPerUser: for this user)\n"
    "  -Service             install the engine as the service \"Varnholt Discovery Service\"\n"
    "  --help               show this text\n"
    "  Each word may also start with '/'.\n";

bool engine_word(const char* arg) {
  if (*arg != '-' && *arg != '/') return false;
  for (const char* w : {"RegServer", "RegServerPerUser", "UnregServer", "UnregServerPerUser", "Service", "Embedding",
                        "Automation"})
    if (strcasecmp(arg + 1, w) == 0) return true;
  return false;
}

bool registration_word(const char* arg) {
  for (const char* w : {"RegServer", "RegServerPerUser", "UnregServer", "UnregServerPerUser", "Service"})
    if (strcasecmp(arg + 1, w) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  platform::hold_standard_streams();
  platform::ignore_broken_pipes();
  for (int i = 1; i < argc; ++i)
    if (is_help_argument(argv[i])) return usage_help("VHDiscoveryEngine12", kUsage);
  for (int i = 1; i < argc; ++i)
    if (!engine_word(argv[i])) return usage_refused("VHDiscoveryEngine12", argv[i], kUsage);
  // One registration word at most: a second would be passed over.
  const char* registration = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!registration_word(argv[i])) continue;
    if (registration) return usage_refused("VHDiscoveryEngine12", argv[i], kUsage);
    registration = argv[i];
  }
  const int rc = vhd::engine_module_main(argc, argv);
  // A registration word says what it did; a server run that could not start says why.
  if (registration) {
    if (rc == 0) std::printf("VHDiscoveryEngine12: %s done.\n", registration + 1);
    else std::fprintf(stderr, "VHDiscoveryEngine12: %s failed (code %d); the engine's log says why.\n",
                      registration + 1, rc);
  } else if (rc != 0) {
    std::fprintf(stderr, "VHDiscoveryEngine12: the engine did not start - %s%s.\n",
                 win32_error_text(static_cast<uint32_t>(rc)).c_str(),
                 rc == static_cast<int>(platform::ERROR_FILE_NOT_FOUND)
                     ? "; its registration was not found (VHDiscoveryEngine12 -RegServer writes it)"
                     : "");
  }
  return rc;
}
