#include "clients/ldap_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/logger.h"
#include "base/w32_exception.h"
#include "clients/http_secure.h"
#include "platform/paths.h"

namespace {

constexpr const char* system_ca_folder = "/etc/ssl/certs";
constexpr const char* system_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";

// Host names, IPv4 and bracketed IPv6 addresses only: anything else could change how the URL parses.
bool host_is_plain(const std::string& host) {
  for (char c : host)
    if (!isalnum(static_cast<unsigned char>(c)) && !strchr(".-_:[]%", c)) return false;
  return true;
}

// The URL of a server, or "" for a host that cannot be written into one. An absent host leaves
// the host part empty: libldap then takes its default server.
std::string server_url(const char* scheme, const char* host, uint32_t port, bool& valid) {
  std::string h = host ? host : "";
  valid = host_is_plain(h) && port <= 65535;
  if (!valid) return "";
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  std::string url = std::string(scheme) + "://" + h;
  if (port) url += ":" + std::to_string(port);
  return url;
}

uint32_t hex_code(int rc) { return uint32_t(rc); }

void set_option(LDAP* ld, int option, const void* value, const char* failure) {
  int rc = ldap_set_option(ld, option, value);
  if (rc != LDAP_OPT_SUCCESS) throw kx::w32_exception(uint32_t(rc), failure);
}

// Certificate checks of this handle: demanded, TLS 1.2 at least, the system's authorities and the
// configured extra file, then a new TLS context so the handle's settings take effect.
void set_tls_options(LDAP* ld) {
  int demand = LDAP_OPT_X_TLS_DEMAND, tls12 = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2, new_context = 0;
  set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand, "ldap_set_option(LDAP_OPT_X_TLS_REQUIRE_CERT) failed");
  set_option(ld, LDAP_OPT_X_TLS_PROTOCOL_MIN, &tls12, "ldap_set_option(LDAP_OPT_X_TLS_PROTOCOL_MIN) failed");
  // The bundle and the folder hold the same authorities: the folder is read only beside an extra
  // file, since every file read makes the new context slower to build.
  const http_secure_config& cfg = http_secure_settings();
  std::string extra;
  if (!cfg.ca_file.empty() && platform::native_path(cfg.ca_file, extra) != 0) extra.clear();
  const char* file = !extra.empty() ? extra.c_str() : cfg.system_store ? system_ca_bundle : nullptr;
  if (file) set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, file, "ldap_set_option(LDAP_OPT_X_TLS_CACERTFILE) failed");
  if (!extra.empty() && cfg.system_store)
    set_option(ld, LDAP_OPT_X_TLS_CACERTDIR, system_ca_folder, "ldap_set_option(LDAP_OPT_X_TLS_CACERTDIR) failed");
  set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &new_context, "ldap_set_option(LDAP_OPT_X_TLS_NEWCTX) failed");
}

void set_timeout(LDAP* ld, int seconds) {
  timeval limit{seconds < 1 ? 1 : seconds, 0};
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &limit);
}

// libldap's counterpart of the SSL flag: implicit TLS by the ldaps scheme or the hard TLS mode.
bool ssl_enabled(LDAP* ld) {
  char* uri = nullptr;
  int rc = ldap_get_option(ld, LDAP_OPT_URI, &uri);
  if (rc != LDAP_OPT_SUCCESS) throw kx::w32_exception(uint32_t(rc), "ldap_get_option(LDAP_OPT_SSL) failed");
  bool ldaps = uri && strncasecmp(uri, "ldaps://", 8) == 0;
  ldap_memfree(uri);
  int mode = 0;
  rc = ldap_get_option(ld, LDAP_OPT_X_TLS, &mode);
  if (rc != LDAP_OPT_SUCCESS) throw kx::w32_exception(uint32_t(rc), "ldap_get_option(LDAP_OPT_SSL) failed");
  return ldaps || mode == LDAP_OPT_X_TLS_HARD;
}

void free_api_info(LDAPAPIInfo* info) {
  if (!info) return;
  ldap_memfree(info->ldapai_vendor_name);
  ldap_memvfree(reinterpret_cast<void**>(info->ldapai_extensions));
  delete info;
}

}  // namespace

// libldap's TLS handshake honours no time limit that works: with a network time-out it runs
// non-blocking and its GnuTLS loop spins on a silent peer; without one it blocks for good. So the
// TCP connect keeps the network time-out, the connect callback (after TCP, before TLS) switches the
// handle back to blocking and notes the socket, and a watch thread shuts the socket down when the
// handshake outlasts the time-out, which ends it with an error.
struct LdapClient::connect_watch {
  ldap_conncb callback{};
  std::mutex lock;
  std::condition_variable changed;
  int fd = -1;         // the connection's socket while it is open
  bool done = false;   // the connect returned

  connect_watch() {
    callback.lc_add = on_add;
    callback.lc_del = on_del;
    callback.lc_arg = this;
  }

  static int on_add(LDAP* ld, Sockbuf* sb, LDAPURLDesc*, sockaddr*, ldap_conncb* cb) {
    auto* self = static_cast<connect_watch*>(cb->lc_arg);
    ber_socket_t s = -1;
    ber_sockbuf_ctrl(sb, LBER_SB_OPT_GET_FD, &s);
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, nullptr);
    std::lock_guard<std::mutex> hold(self->lock);
    self->fd = s;
    return 0;
  }

  static void on_del(LDAP*, Sockbuf*, ldap_conncb* cb) {
    auto* self = static_cast<connect_watch*>(cb->lc_arg);
    std::lock_guard<std::mutex> hold(self->lock);
    self->fd = -1;
  }

  // Runs connect(), shutting the socket down once `deadline` passed without it returning.
  template <class F>
  int run(std::chrono::steady_clock::time_point deadline, F&& connect) {
    {
      std::lock_guard<std::mutex> hold(lock);
      done = false;
    }
    std::thread watcher([this, deadline]() mutable {
      std::unique_lock<std::mutex> hold(lock);
      while (!done) {
        if (changed.wait_until(hold, deadline) == std::cv_status::timeout && !done) {
          if (fd >= 0) {
            shutdown(fd, SHUT_RDWR);
            return;
          }
          // No socket yet at the deadline: the TCP connect's own limit still runs; the handshake
          // after it gets nothing more.
          deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        }
      }
    });
    int rc = connect();
    {
      std::lock_guard<std::mutex> hold(lock);
      done = true;
    }
    changed.notify_all();
    watcher.join();
    return rc;
  }
};

LdapClient::LdapClient(int connect_timeout)
    : connect_timeout_(connect_timeout), watch_(std::make_unique<connect_watch>()) {}

LdapClient::~LdapClient() { Unbind(); }

void LdapClient::Unbind() {
  if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
  ld_ = nullptr;
}

bool LdapClient::Connect(const char* host, uint32_t port) {
  Unbind();
  bool valid = false;
  std::string url = server_url("ldap", host, port, valid);
  LDAP* ld = nullptr;
  int rc = valid ? ldap_initialize(&ld, url.c_str()) : LDAP_PARAM_ERROR;
  if (rc != LDAP_SUCCESS || !ld) {
    if (rc == LDAP_SUCCESS) rc = LDAP_NO_MEMORY;
    service_logger()->debug("LdapClient::Connect -ldap_init failed - {} (0x{:x})", ldap_err2string(rc), hex_code(rc));
    return false;
  }
  ld_ = ld;
  set_timeout(ld_, connect_timeout_);
  rc = ldap_connect(ld_);
  if (rc == LDAP_SUCCESS) {
    service_logger()->debug("LdapClient::Connect succeeded");
    return true;
  }
  Unbind();
  service_logger()->error("LdapClient::Connect - ldap_connect failed with error 0x{:x}", hex_code(rc));
  return false;
}

bool LdapClient::ConnectSecure(const char* host, uint32_t port) {
  // The budget covers the whole connection, building the TLS context included.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(connect_timeout_);
  Unbind();
  bool valid = false;
  std::string url = server_url("ldaps", host, port, valid);
  LDAP* ld = nullptr;
  int rc = valid ? ldap_initialize(&ld, url.c_str()) : LDAP_PARAM_ERROR;
  if (rc != LDAP_SUCCESS || !ld) {
    if (rc == LDAP_SUCCESS) rc = LDAP_NO_MEMORY;
    service_logger()->error("LdapClient::ConnectSecure - ldap_sslinit failed - {} (0x{:x})", ldap_err2string(rc),
                            hex_code(rc));
    return false;
  }
  ld_ = ld;
  auto log = service_logger();
  try {
    log->debug("Setting Protocol version to 3.");
    int version = LDAP_VERSION3;
    set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version, "ldap_set_option(LDAP_OPT_PROTOCOL_VERSION) failed");
    set_tls_options(ld_);
    set_timeout(ld_, int(std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now()).count()));
    log->debug("LdapClient::ConnectSecure - Checking if SSL is enabled");
    if (ssl_enabled(ld_)) {
      log->debug("LdapClient::ConnectSecure - SSL is enabled");
    } else {
      log->debug("LdapClient::ConnectSecure - SSL not enabled. SSL being enabled...");
      int hard = LDAP_OPT_X_TLS_HARD;
      set_option(ld_, LDAP_OPT_X_TLS, &hard, "ldap_set_option(LDAP_OPT_SSL) failed");
    }
    set_option(ld_, LDAP_OPT_CONNECT_CB, &watch_->callback, "ldap_set_option(LDAP_OPT_CONNECT_CB) failed");
    rc = watch_->run(deadline, [this] { return ldap_connect(ld_); });
    if (rc != LDAP_SUCCESS) throw kx::w32_exception(uint32_t(rc), "ldap_connect failed");
    log->debug("LdapClient::ConnectSecure - ldap_connect succeeded");
    return true;
  } catch (kx::w32_exception& e) {
    log->error("LdapClient::ConnectSecure failed - {} (0x{:x})", e.ErrorMessage(), e.code());
    Unbind();
    return false;
  }
}

std::shared_ptr<LDAPAPIInfo> LdapClient::GetApiInfo() {
  if (!ld_) return {};
  std::shared_ptr<LDAPAPIInfo> info(new LDAPAPIInfo{}, free_api_info);
  info->ldapai_info_version = LDAP_API_INFO_VERSION;
  int rc = ldap_get_option(ld_, LDAP_OPT_API_INFO, info.get());
  if (rc == LDAP_OPT_SUCCESS) {
    service_logger()->debug("LdapClient::GetApiInfo() succeeded");
    return info;
  }
  service_logger()->error("LdapClient::GetApiInfo - ldap_get_option failed with error 0x{:x}", hex_code(rc));
  return {};
}
