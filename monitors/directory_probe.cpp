#include "monitors/directory_probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <optional>

#include "base/bitq.h"
#include "base/logger.h"
#include "base/qpc_stopwatch.h"
#include "base/w32_exception.h"
#include "clients/kerberos_as_req.h"
#include "clients/ldap_client.h"
#include "monitors/probe_support.h"
#include "platform/errors.h"

namespace {

void log_debug_vprintf(const char* format, va_list args) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  service_logger()->debug("{}", line);
}

void log_error_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_error_printf(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  service_logger()->error("{}", line);
}

// Seconds of a time budget, at least one (a zero limit would mean "none" to the library).
int budget_seconds(int64_t seconds) { return seconds < 1 ? 1 : seconds > 86400 * 366 ? 86400 * 366 : int(seconds); }

// One connection attempt with its trace line. host may be null (the library's default server).
bool attempt(LdapClient& client, const std::string& prefix, const char* host, int32_t port, bool secure) {
  const char* shown = host ? host : "";
  if (secure) {
    log_debug_printf2("%s - attempting secure LDAP connection LDAPS://%s:%d", prefix.c_str(), shown, port);
    return client.ConnectSecure(host, uint32_t(port));
  }
  log_debug_printf2("%s - attempting LDAP connection LDAP://%s:%d", prefix.c_str(), shown, port);
  return client.Connect(host, uint32_t(port));
}

void ldap_session_probe(const char* prefix_text, xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  const std::string prefix = prefix_text;
  try {
    if (!settings) throw kx::w32_exception(MON_MISSING_SETTING, "");
    const char* addr = mon_param_text(settings.get(), "nv/addr");
    // Without a host the library's default server: the one its URI configuration names.
    std::string host = addr ? addr : ldap_default_host();
    const char* host_arg = host.empty() ? nullptr : host.c_str();
    const char* shown = host_arg ? host_arg : "";
    int32_t port = xml_get_int(settings.get(), "nv/port", INT32_MIN, INT32_MAX, 389);

    qpc_stopwatch watch;
    const int64_t begin = int64_t(::time(nullptr));
    // Both clients unbind when they go, on every path.
    LdapClient first(budget_seconds(maxtest));
    std::optional<LdapClient> fallback;
    LdapClient* client = &first;
    bool connected = false;
    if (port == 389) {
      connected = attempt(first, prefix, host_arg, port, false);
    } else if (port == 636) {
      connected = attempt(first, prefix, host_arg, port, true);
    } else {
      connected = attempt(first, prefix, host_arg, port, true);
      if (!connected) {
        // The plain attempt gets what is left of the budget, so both together stay within maxtest.
        client = &fallback.emplace(budget_seconds(maxtest - (int64_t(::time(nullptr)) - begin)));
        connected = attempt(*client, prefix, host_arg, port, false);
      }
    }
    if (!connected) {
      log_error_printf("%s - connection to %s:%d failed", prefix.c_str(), shown, port);
      throw kx::w32_exception(MON_CONNECT_FAILED, "");
    }
    std::shared_ptr<LDAPAPIInfo> info = client->GetApiInfo();
    if (!info) {
      log_error_printf("%s - GetApiInfo() call failed", prefix.c_str());
      uint32_t code = platform::last_error();
      // A failure must not read as code 0: without a system error it is a connection failure.
      throw kx::w32_exception(code ? code : uint32_t(MON_CONNECT_FAILED), "");
    }
    log_debug_printf3("%s - LDAP connection to %s:%d succeeded. Protocol version %d, API version %d", prefix.c_str(),
                      shown, port, info->ldapai_protocol_version, info->ldapai_api_version);
    mon_result_pass(result, watch.elapsed_ms());
  } catch (kx::w32_exception& e) {
    mon_result_fail(result, int32_t(e.code()));
  } catch (std::exception&) {
    mon_result_fail(result, MON_CLIENT_ERROR);
  }
}

}  // namespace

void log_debug_printf2(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_debug_vprintf(format, args);
  va_end(args);
}

void log_debug_printf3(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_debug_vprintf(format, args);
  va_end(args);
}

std::string ldap_default_host() {
  char* uris = nullptr;
  if (ldap_get_option(nullptr, LDAP_OPT_URI, &uris) != LDAP_OPT_SUCCESS || !uris) return "";
  std::string list = uris;
  ldap_memfree(uris);
  std::string first = list.substr(0, list.find_first_of(" ,\t"));
  LDAPURLDesc* url = nullptr;
  std::string host;
  if (ldap_url_parse(first.c_str(), &url) == LDAP_URL_SUCCESS && url) {
    if (url->lud_host) host = url->lud_host;
    ldap_free_urldesc(url);
  }
  return host;
}

std::string mon_local_host_address() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "0.0.0.0";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return "0.0.0.0";
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  const auto* a = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
  if (!inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) std::snprintf(text, sizeof text, "0.0.0.0");
  ::freeaddrinfo(list);
  return text;
}

xml_ptr kx7_mon_activedirectory_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  ldap_session_probe("kx7_mon_activedirectory_probe", settings, maxtest, result);
  return nullptr;
}

xml_ptr kx7_mon_ldap_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  ldap_session_probe("kx7_mon_ldap_probe", settings, maxtest, result);
  return nullptr;
}

xml_ptr mon_kerberos_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  std::string host;
  uint16_t port = 0;
  const char* account = mon_param_text(settings.get(), "nv/account");
  const char* realm = mon_param_text(settings.get(), "nv/realm");
  if (!mon_read_target(settings, host, port, result)) return nullptr;
  if (!account || !realm) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  qpc_stopwatch watch;
  auto s = mon_udp_open(host, port, mon_deadline(maxtest), result);
  if (!s) return nullptr;
  // A name too long for one request is a broken monitor, not a silent server.
  if (!krb5_encode_as_req(s.get(), account, realm, mon_local_host_address().c_str())) {
    mon_result_fail(result, MON_CLIENT_ERROR);
    return nullptr;
  }
  int n = s->Receive(int(wsUdp::max_datagram));
  uint64_t elapsed = watch.elapsed_ms();
  if (n < 0) {
    mon_result_fail(result, MON_TIMED_OUT);
    return nullptr;
  }
  s->recv_queue.discard(wsUdp::record_header);
  std::string octets = s->recv_queue.to_string();
  // Only an AS-REP or a KRB-ERROR answers an AS-REQ: the request itself, sent back by an echo
  // service, has the same outer form and must not pass.
  bool answer = !octets.empty() && (uint8_t(octets[0]) == 0x6B || uint8_t(octets[0]) == 0x7E);
  BitQ reply(4096);
  reply.append(octets);
  if (answer && krb5_check_reply(reply)) mon_result_pass(result, elapsed);
  else mon_result_fail(result, MON_BAD_PROTOCOL);
  return nullptr;
}
