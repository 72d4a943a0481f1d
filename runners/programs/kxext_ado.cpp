// kxext_ado: the database runner program (runners/ado_runner.h).
#include "base/secret.h"
#include "runners/ado_runner.h"
#include "runners/runner_common.h"

namespace {

constexpr const char* kUsage =
    "usage: kxext_ado <monitor id>\n"
    "  Runs the database test of one monitor for the monitoring service, which starts it and writes\n"
    "  the monitor's credential fields to its standard input; prints one \"id,value\" line per result.\n"
    "  --help  show this text\n";

}  // namespace

int main(int argc, char** argv) {
  // Checked before the standard input is read, so a mistyped command line does not wait for it.
  if (const int rc = runner_id_command_line(argc, argv, "kxext_ado", kUsage); rc >= 0) return rc;
  runner_process_setup();
  std::string input = ado_runner_read_input();
  const int rc = ado_runner_main(argc, argv, input);
  secret_fill_ff(input.data(), input.size());
  return rc;
}
