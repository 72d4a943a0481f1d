// kxext_wmi: the WMI runner program (runners/wmi_runner.h).
#include "runners/runner_common.h"
#include "runners/wmi_runner.h"

int main(int argc, char** argv) {
  runner_process_setup();
  return wmi_runner_main(argc, argv);
}
