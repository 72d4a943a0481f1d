// LdapClient: the connection through which the LDAP and Active Directory monitors reach a directory
// server, plain ("ldap://host:port") or over TLS ("ldaps://host:port"), on OpenLDAP's libldap, and
// the library's API information.
//
// Failures are logged once through the service logger and turn into false or an empty holder; no
// exception leaves a method. Over TLS the server certificate is always verified (the system's
// trusted authorities plus http_secure_settings().ca_file, the host name, TLS 1.2 at least).
// A connect replaces (and unbinds) the current handle; the destructor unbinds. An absent host means
// the library's default server; port 0 the scheme's default port.
//
// One object per monitor run, used by one thread; objects share nothing.
#pragma once

#include <ldap.h>

#include <cstdint>
#include <memory>

class LdapClient {
 public:
  // connect_timeout: seconds for the TCP connect and the TLS handshake, so a server that accepts
  // and then stays silent cannot hold a monitor run forever.
  explicit LdapClient(int connect_timeout = 30);
  ~LdapClient();
  LdapClient(const LdapClient&) = delete;
  LdapClient& operator=(const LdapClient&) = delete;

  bool Connect(const char* host, uint32_t port);
  bool ConnectSecure(const char* host, uint32_t port);
  // The API information (info version 1), freed with the library's functions when the last holder
  // goes; empty without a connection or when the library refuses.
  std::shared_ptr<LDAPAPIInfo> GetApiInfo();

  // The session handle for the monitors' own operations (null when not connected).
  LDAP* handle() const { return ld_; }

 private:
  struct connect_watch;  // bounds the TLS handshake (see ldap_client.cpp)

  void Unbind();

  LDAP* ld_ = nullptr;
  int connect_timeout_;
  std::unique_ptr<connect_watch> watch_;  // registered with the handle: outlives it
};
