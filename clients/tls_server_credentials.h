// The process-wide TLS server record (the TLS server context) that every wsSSL of the web server uses.
//
// Built once by the service's start-up before the listeners start (ssl_load_server_cert fills it
// from the "sslcertificate" settings) and only read afterwards, so readers need no lock. The record
// owns its OpenSSL server context; a wsSSL takes its own reference to it.
// Part of the service core (its start-up fills it), kept beside the certificate loader that fills it.
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

struct tls_server_context {
  tls_server_context() = default;
  ~tls_server_context() { release(); }
  tls_server_context(const tls_server_context&) = delete;
  tls_server_context& operator=(const tls_server_context&) = delete;

  // Drops the credentials (acquired becomes false).
  void release();
  // The context to hand to wsSSL: null unless credentials were acquired.
  SSL_CTX* credentials() const { return acquired ? ssl_ctx : nullptr; }

  SSL_CTX* ssl_ctx = nullptr;  // owned; present only while credentials are held
  bool server = true;          // the service's own listener: inbound credentials
  bool acquired = false;       // set once the credentials exist
  std::string cert_settings;   // certificate settings text (empty at creation)
};

// Sets a server context to the protocols and suites of a current intermediate profile: TLS 1.2 with
// forward-secret AEAD suites only, and TLS 1.3; no renegotiation; the server's order of suites.
// False when OpenSSL refused the suite list.
bool tls_server_profile(SSL_CTX* ctx);

// The one record of the process.
tls_server_context& tls_server_credentials();
