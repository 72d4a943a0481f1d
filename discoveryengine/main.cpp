// VHDiscoveryEngine12: the discovery engine's program (local server or service).
#include "base/error_text.h"
#include "base/program_usage.h"
#include "discoveryengine/engine.h"
#include "discoveryengine/engine_module.h"
#include "platform/inherited_signals.h"
#include "platform/standard_streams.h"
#include "platform/errors.h"

#include <strings.h>

#include <cstdio>
#include <string>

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

// The error's text, or its number where the table has no text for it.
std::string error_said(int rc) {
  const std::string text = win32_error_text(static_cast<uint32_t>(rc));
  return text.empty() ? "error " + std::to_string(static_cast<uint32_t>(rc)) : text;
}

// The engine's trace (when switched on) gets what the screen was told.
void trace_said(const std::string& said) {
  vhd::CInfoLogger& trace = vhd::engine_globals().module_log;
  trace.ReadSettings();
  trace.Log(8, "%s\r\n", said.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  platform::hold_standard_streams();
  platform::take_inherited_signals();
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
  // A registration word says what it did; a server run that could not start says why. The
  // engine's trace (when switched on) gets the same line.
  std::string said;
  if (registration) {
    if (rc == 0) {
      std::printf("VHDiscoveryEngine12: %s done.\n", registration + 1);
      std::string unsent;
      const int sent = output_delivered("VHDiscoveryEngine12", "what " + std::string(registration + 1) + " did", 0, &unsent);
      if (sent) trace_said(unsent);
      return sent;
    }
    said = std::string(registration + 1) + " failed" +
           (rc == 1 ? std::string(" (the line above says why)") : " - " + error_said(rc));
  } else if (rc != 0) {
    said = "the engine did not start - " + error_said(rc) +
           (rc == int(platform::ERROR_FILE_NOT_FOUND)
                ? "; its registration was not found (VHDiscoveryEngine12 -RegServer writes it)"
                : "");
  }
  if (said.empty()) return 0;
  std::fprintf(stderr, "VHDiscoveryEngine12: %s.\n", said.c_str());
  trace_said(said);
  return vhd::engine_exit_status(uint32_t(rc));
}
