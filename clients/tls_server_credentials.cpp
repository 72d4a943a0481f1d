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

bool tls_server_profile(SSL_CTX* ctx) {
  if (!ctx) return false;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, 0);  // up to the newest (TLS 1.3)
  SSL_CTX_set_security_level(ctx, 2);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_dh_auto(ctx, 1);
  // TLS 1.2: ephemeral key exchange and AEAD only (no CBC, no SHA-1 MACs, no static RSA).
  static const char* const tls12 =
      "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
      "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
      "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
  static const char* const tls13 = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
  return SSL_CTX_set_cipher_list(ctx, tls12) == 1 && SSL_CTX_set_ciphersuites(ctx, tls13) == 1;
}
