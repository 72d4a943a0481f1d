// Before listener bindings are accepted, kxConfig makes sure no other program listens on the chosen
// address and port: a TCP connection that succeeds is a conflict (with a warning box), anything
// else counts as free. Ports the running service itself listens on (by the running-settings copy)
// are excused without a probe. Also the local host's names and IPv4 addresses the pages offer.
// Window thread only; a probe blocks until it connects or the connect gives up.
#pragma once

#include <string>
#include <vector>

namespace kxconfig {

class config_app;

// The warning for an address and port another program listens on; "" when they may be used (a
// missing one passes, as does one the running service holds).
std::string port_conflict(config_app& app, const char* address, const char* port);
// True when the address and port may be used; otherwise the warning box, and false.
bool check_listen_port(config_app& app, const char* address, const char* port);
// The warnings for every binding of the document and its active trap listener that another
// program holds, in document order.
std::vector<std::string> configured_port_conflicts(config_app& app);
// check_listen_port for every binding of the document and its active trap listener; one warning
// per conflict, true only when all passed.
bool check_configured_listen_ports(config_app& app);
// Before bindings are kept: true when no other program holds any of them, or when the user, told
// every conflict in one question (No preselected), still wants them.
bool confirm_configured_listen_ports(config_app& app);

class CRpcUtils {
 public:
  virtual ~CRpcUtils() = default;
  // The host name as the resolver knows it fully; false (out: the plain name) when it has none.
  bool GetFullHostName(std::string& out);
  // The plain host name; false when it cannot be read.
  bool GetHostName(std::string& out);
};

// "0.0.0.0", "127.0.0.1" and every IPv4 address of the machine's interfaces, without repeats.
std::vector<std::string> local_address_choices();

// An "active" value that counts as on: "true" in any case, or beginning with "1".
bool listener_active(const char* text);

}  // namespace kxconfig
