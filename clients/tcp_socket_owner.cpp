#include "clients/tcp_socket_owner.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// "0100007F:3039" -> address and port (both as the kernel writes them, hex).
bool parse_proc_address(const std::string& text, uint32_t& addr, uint16_t& port) {
  const size_t colon = text.find(':');
  if (colon != 8 || text.size() != 13) return false;
  addr = static_cast<uint32_t>(std::strtoul(text.substr(0, 8).c_str(), nullptr, 16));
  port = static_cast<uint16_t>(std::strtoul(text.substr(9).c_str(), nullptr, 16));
  return true;
}

// The owner of the first row with that local port, state and (when not 0) peer port.
int64_t owner_of(uint16_t local_port, uint16_t remote_port, const char* state_code) {
  std::ifstream f("/proc/net/tcp");
  std::string line;
  std::getline(f, line);  // column names
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, state, queues, timer, retr;
    uint32_t owner = 0;
    if (!(in >> sl >> local >> remote >> state >> queues >> timer >> retr >> owner)) continue;
    uint32_t la, ra;
    uint16_t lp, rp;
    if (!parse_proc_address(local, la, lp) || !parse_proc_address(remote, ra, rp)) continue;
    if (lp != local_port || state != state_code) continue;
    if (remote_port && rp != remote_port) continue;
    return owner;
  }
  return -1;
}

}  // namespace

int64_t tcp_connected_owner(uint16_t local_port, uint16_t remote_port) {
  return owner_of(local_port, remote_port, "01");
}

int64_t tcp_listener_owner(uint16_t port) { return owner_of(port, 0, "0A"); }
