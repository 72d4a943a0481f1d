#include "service/alert_actions/alert_snmp_trap.h"

#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "base/socket.h"
#include "base/strutil.h"
#include "clients/mibdb_client.h"
#include "clients/snmp_ber.h"
#include "clients/snmp_trap.h"
#include "clients/snmp_trap_send.h"
#include "config/result_text.h"
#include "platform/errors.h"
#include "service/alert_actions/alert_action_frame.h"
#include "base/error_text.h"

namespace {

bool all_digits(const char* text) {
  if (!text || !*text) return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// A decimal text of digits only, at most `max`; false otherwise.
bool read_decimal(const char* text, uint64_t max, uint64_t& out) {
  if (!all_digits(text)) return false;
  out = 0;
  for (; *text; ++text) {
    out = out * 10 + uint64_t(*text - '0');
    if (out > max) return false;
  }
  return true;
}

// One leading dot and runs of dots dropped, so ".1.3.6" and "1..3.6" read as "1.3.6".
std::string tidy_oid(const std::string& oid) {
  std::string out;
  for (char c : oid)
    if (c != '.' || (!out.empty() && out.back() != '.')) out += c;
  return out;
}

// The numeric OID of a dotted OID or MIB name, or empty.
std::string numeric_oid(const char* text) {
  std::string oid;
  if (snmp_oid_is_numeric(text)) {
    oid = text;
  } else {
    mibdb_client* client = mibdb_service_client();
    if (!client) return {};
    xml_ptr answer = client->describe(text);
    const char* path = answer ? xml_get_text(answer.get(), "oid-path", nullptr) : nullptr;
    if (!path || !snmp_oid_is_numeric(path)) return {};
    oid = path;
  }
  oid = tidy_oid(oid);
  return ber_oid_encodable(oid.c_str()) ? oid : std::string();
}

}  // namespace

uint32_t alert_process_age_ticks() {
  std::ifstream in("/proc/self/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 > text.size()) return 0;
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i)  // field 22 is the start time in clock ticks since boot
    if (!(fields >> field)) return 0;
  const long hz = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (hz <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
  const unsigned long long start = std::strtoull(field.c_str(), nullptr, 10);
  const long double start_s = static_cast<long double>(start) / hz;
  const long double now_s = static_cast<long double>(now.tv_sec) + static_cast<long double>(now.tv_nsec) / 1e9L;
  if (now_s < start_s) return 0;
  return static_cast<uint32_t>(static_cast<unsigned long long>((now_s - start_s) * 100) & 0xFFFFFFFFull);
}

void alert_snmp_trap(xml_obj* action, xml_obj* content, xml_obj* result) {
  alert_result_begin(result);
  const xml_obj* settings = alert_settings(action);
  const char* addr = xml_get_text(settings, "addr", nullptr);
  const char* port_text = xml_get_text(settings, "port", "162");
  const char* community = xml_get_text(settings, "community", nullptr);
  const char* from = xml_get_text(settings, "fromaddr", nullptr);
  const char* kind = xml_get_text(content, "kind", nullptr);
  const char* specific = xml_get_text(content, "specific", nullptr);
  const char* enterprise = xml_get_text(content, "fromoid", nullptr);
  const char* variable = xml_get_text(content, "varoid", nullptr);
  const char* text = xml_get_text(content, "text", "");
  uint64_t port = 0, specific_number = 0, generic = 0;
  // Port 0 is no destination; "specific" is an SNMP INTEGER, never wrapped.
  if (!addr || !*addr || !community || !from || !is_ipv4_address(from) || !enterprise || !*enterprise || !variable ||
      !*variable || !read_decimal(port_text, 65535, port) || port == 0 ||
      !read_decimal(specific, 2147483647, specific_number))
    return alert_result_error(result, 101);
  if (!read_decimal(kind, 6, generic)) generic = 0;

  snmp_trap_v1 trap;
  trap.enterprise = numeric_oid(enterprise);
  trap.binding_oid = numeric_oid(variable);
  if (trap.enterprise.empty() || trap.binding_oid.empty()) return alert_result_error(result, 141);
  trap.generic_trap = static_cast<uint32_t>(generic);
  trap.specific_trap = static_cast<uint32_t>(specific_number);
  in_addr agent{};
  inet_pton(AF_INET, from, &agent);
  trap.agent_address = agent.s_addr;
  trap.binding_value = text;

  const uint32_t no_waits[1] = {0};
  wsUdpServerFactory factory(static_cast<uint16_t>(port), addr, no_waits);
  bool resolved = true;
  std::unique_ptr<wsUdp> socket = factory.Create(ws_no_deadline, &resolved);
  // "The remote device" of the code's text would read as the monitored one: the receiver is named.
  if (!socket || !resolved)
    return alert_result_error(result, 103, std::string(monitor_result_text(103)) + ": the trap receiver " + addr);
  trap.time_stamp = alert_process_age_ticks();
  platform::set_last_error(0);
  if (snmp_build_trap_v1(trap, socket.get(), community) < 0) {
    // Only a local failure shows here; a sent datagram is never confirmed.
    const uint32_t error = platform::last_error();
    const std::string system = error ? win32_error_text(error) : std::string();
    return alert_result_error(result, 301,
                              std::string(monitor_result_text(301)) + ": the trap to " + addr + " port " +
                                  std::to_string(port) + " could not be sent" + (system.empty() ? "" : ": " + system));
  }
  alert_result_sent(result);
}
