// The secure transport of the HTTP client, on libcurl with OpenSSL: it carries every HTTPS request and
// every request through a proxy (client option 10, read by http_proxy_for for the request's scheme;
// HTTPS goes through it in a CONNECT tunnel). It is the client's default transport for such connections.
//
// One curl handle per `http_connection` keeps that connection's TCP/TLS connection alive between
// requests (so an NTLM exchange stays on one connection). libcurl's own cookie, redirect and login
// handling stays off: those belong to the client (clients/http_client.h, http_cookies.h, http_auth.h).
// A request runs in send_request; the head and the body it received are handed out by read_head and
// read_body, so the request loop sees the same sequence as with the plain transport.
//
// Options read (see clients/http_client.h): client 10 proxy, 11 trace, 12 TLS versions (1 TLS 1.0,
// 2 TLS 1.1, 4 TLS 1.2; TLS 1.2 and 1.3 are always offered, 1.0 and 1.1 only when asked for, all in one
// handshake), 31 client certificate subject text; connection 0 maximum body, 2 idle time-out, 3
// deadline, 13 ignore a name mismatch, 14 ignore an unknown authority, 15 HTTP minor version, and the
// date check's own switch `HTTP_OPT_IGNORE_DATE` (33). Each check class is ignored only by its own
// option. Written: connection 9 status, 30 client certificate attached, 32 whole days until the server
// certificate expires (rounded down, so negative as soon as it has expired; also when the handshake
// failed once the certificate was seen).
//
// Certificate failures give 20 name mismatch, 17 invalid certificate, 18 revoked, 19 unknown
// authority, 21 outside its dates, 22 revocation unknown (first match in that order among the checks
// not ignored), 6 any other TLS
// failure; 23 when the server wants a client certificate or the configured one cannot be found (then
// nothing is sent).
//
// Trust and client certificates come from `http_secure_settings()`: the trusted authorities are the
// system's store plus an optional PEM file, or, for a client with option 34, that client's file alone; client certificates are PEM files (certificate and key in
// one file, or the key beside it as ".key") in a folder, searched in name order.
//
// A connection is used by one thread at a time; separate connections may run on any threads. The
// settings are set before requests start and only read afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "clients/http_client.h"

enum : int32_t {
  HTTP_OPT_IGNORE_DATE = 33,  // boolean: accept a certificate outside its validity dates
  HTTP_OPT_TRUST_FILE = 34,   // client text: a PEM file whose authorities alone are trusted (designed path form)
};

enum : int {
  HTTP_E_CERT_INVALID = 17,
  HTTP_E_CERT_REVOKED = 18,
  HTTP_E_CERT_AUTHORITY = 19,
  HTTP_E_CERT_NAME = 20,
  HTTP_E_CERT_DATE = 21,
  HTTP_E_CERT_REVOCATION_UNKNOWN = 22,
};

struct http_secure_config {
  std::string ca_file;                                // extra trusted authorities (PEM); empty: none
  bool system_store = true;                           // the system's trusted authorities
  std::string client_cert_folder = ".\\config\\certs\\";  // client certificates, designed path form
};
http_secure_config& http_secure_settings();

const http_transport* http_curl_transport();

// The transport's steps (what http_curl_transport() holds).
int http_secure_send_request(http_connection* c, const char* host, uint16_t port, const char* path,
                             const xml_obj* extra, bool handshake);
int http_secure_read_head(http_connection* c);
int http_secure_read_body(http_connection* c, MemQ* out);
void http_secure_close(http_connection* c);
bool http_secure_is_open(const http_connection* c);
// Stores option 32 from the certificate of the connection's last TLS handshake.
void http_secure_cert_days(http_connection* c);
