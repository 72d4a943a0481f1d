// Holds a named event the way the monitoring service does (manual reset, created at start) for the
// tests of the configuration tool: writes "ready" to the ready file once the event exists, then
// writes "set" to the result file when the event is set, or "timeout" after two minutes.
//
//   configtool_event_holder <event name> <ready file> <result file>
#include "platform/event.h"
#include "platform/waitable.h"

#include <fstream>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto e = platform::event::create_named(argv[1], true, false);
  if (!e) return 1;
  std::ofstream(argv[2]) << "ready\n";
  const bool set = platform::wait_for_multiple({e.get()}, false, 120000) == platform::WAIT_OBJECT_0;
  std::ofstream(argv[3]) << (set ? "set\n" : "timeout\n");
  return 0;
}
