// Net-SNMP's tools keep their state (engineBoots, oldEngineID) in one file per machine, which each
// run rewrites without a lock. Tools run side by side by parallel tests leave it with two lines of
// each, and from then on every tool warns on stderr and an SNMPv3 request times out, until some run
// rewrites the file cleanly. So every test process gives the tools it starts a folder of their own.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "harness/temp_folder.h"

namespace {

struct snmp_tool_state {
  kx_test::temp_folder folder;
  const pid_t owner = ::getpid();
  snmp_tool_state() {
    if (folder.path.empty()) return;
    // Made beforehand, or each tool says on stderr that it created it.
    ::mkdir((folder.path + "/cert_indexes").c_str(), 0700);
    ::setenv("SNMP_PERSISTENT_DIR", folder.path.c_str(), 1);
  }
  ~snmp_tool_state() {
    if (::getpid() != owner) folder.path.clear();  // a forked child's exit leaves it to the parent
  }
};

const snmp_tool_state state;

}  // namespace
