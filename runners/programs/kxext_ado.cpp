// kxext_ado: the database runner program (runners/ado_runner.h).
#include "base/secret.h"
#include "runners/ado_runner.h"
#include "runners/runner_common.h"

int main(int argc, char** argv) {
  runner_process_setup();
  std::string input = ado_runner_read_input();
  const int rc = ado_runner_main(argc, argv, input);
  secret_fill_ff(input.data(), input.size());
  return rc;
}
