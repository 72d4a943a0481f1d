#include "config/report_link.h"

#include <atomic>

namespace {
std::atomic<rpt_command_sender>& sender() {
  static std::atomic<rpt_command_sender> s{nullptr};
  return s;
}
std::atomic<rpt_session_probe>& session_probe() {
  static std::atomic<rpt_session_probe> p{nullptr};
  return p;
}
}  // namespace

void rpt_set_session_probe(rpt_session_probe p) { session_probe().store(p); }

bool rpt_link_connected() {
  rpt_session_probe p = session_probe().load();
  return p && p();
}

void rpt_set_command_sender(rpt_command_sender s) { sender().store(s); }

int rpt_send_cancel(int64_t request_id) {
  // The body is the id's 8 bytes, little-endian whatever the host order.
  unsigned char body[8];
  uint64_t v = static_cast<uint64_t>(request_id);
  for (int i = 0; i < 8; ++i) body[i] = static_cast<unsigned char>(v >> (8 * i));
  if (rpt_command_sender s = sender().load()) s("cancel.1", body, sizeof body);
  return 1;
}
