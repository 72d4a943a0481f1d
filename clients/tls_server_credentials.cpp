#include "clients/tls_server_credentials.h"

#include <openssl/ssl.h>

void tls_server_context::release() {
  if (ssl_ctx) SSL_CTX_free(ssl_ctx);
  ssl_ctx = nullptr;
  acquired = false;
}

tls_server_context& tls_server_credentials() {
  static tls_server_context record;
  return record;
}
