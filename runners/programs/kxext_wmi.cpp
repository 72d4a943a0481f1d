// kxext_wmi: the WMI runner program (runners/wmi_runner.h).
#include "runners/runner_common.h"
#include "runners/wmi_runner.h"

namespace {

constexpr const char* kUsage =
    "usage: kxext_wmi <monitor id>\n"
    "  Runs the WMI test of one monitor for the monitoring service, which starts it when a test\n"
    "  inside the service was refused; prints one \"id,value\" line per result.\n"
    "  --help  show this text\n";

}  // namespace

int main(int argc, char** argv) {
  if (const int rc = runner_id_command_line(argc, argv, "kxext_wmi", kUsage); rc >= 0) return rc;
  runner_process_setup();
  return wmi_runner_main(argc, argv);
}
