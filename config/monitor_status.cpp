// The status text of a monitor's result set. For now it holds the result text of the test; the
// figures that follow it (round-trip time, values, units) join here.
#include "base/memq.h"
#include "config/monitor_obj.h"
#include "service/result_text.h"

void monitor_status_text(MemQ& out, const kx6_monitor_obj&, const xml_obj*, const monitor_result_buffer& results) {
  const result_entry* code = results.find(1);
  if (!code) return;
  out.append_str(monitor_result_text(static_cast<int32_t>(static_cast<uint32_t>(code->value))));
}
