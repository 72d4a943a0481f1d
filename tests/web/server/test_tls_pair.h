// A self-signed certificate for 127.0.0.1 installed as the process's TLS server credentials, for
// the web server's tests that serve HTTPS.
#pragma once

#include <openssl/ssl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "clients/tls_server_credentials.h"
#include "harness/test_paths.h"

namespace webtest {

// Copies key.pem and cert.pem into dir and makes them the server credentials; the reason when it
// could not. The pair is made once a day for every test process of this build (an RSA key takes up
// to a second to make): in a folder of its own, renamed into place whole, so that processes
// starting at once take one pair or the other.
inline std::string install_tls_pair(const std::string& dir) {
  const std::string day = std::to_string(std::time(nullptr) / 86400);
  const std::string made = kx_test::binary_path("tests/web/server-tls-" + day);
  if (!std::filesystem::exists(made + "/cert.pem")) {
    const std::string part = made + ".part-" + std::to_string(::getpid());
    std::filesystem::create_directories(part);
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 2 -keyout " + part +
                            "/key.pem -out " + part + "/cert.pem >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return "openssl req failed";
    std::error_code taken;  // another process was first: its pair serves as well
    std::filesystem::rename(part, made, taken);
    std::filesystem::remove_all(part, taken);
  }
  std::error_code failed;
  std::filesystem::copy_file(made + "/key.pem", dir + "/key.pem", std::filesystem::copy_options::overwrite_existing,
                             failed);
  std::filesystem::copy_file(made + "/cert.pem", dir + "/cert.pem", std::filesystem::copy_options::overwrite_existing,
                             failed);
  if (failed) return "the pair could not be copied: " + failed.message();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || !tls_server_profile(ctx) ||
      SSL_CTX_use_certificate_chain_file(ctx, (dir + "/cert.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (dir + "/key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    return "OpenSSL refused the pair";
  }
  tls_server_credentials().release();
  tls_server_credentials().ssl_ctx = ctx;
  tls_server_credentials().acquired = true;
  return {};
}

}  // namespace webtest
