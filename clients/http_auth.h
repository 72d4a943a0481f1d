// Answers the authentication challenges of servers (401) and proxies (407) for the HTTP client: Basic,
// Digest (qop "auth", MD5) and NTLM (NTLMv2, clients/ntlm.h).
//
// Credentials are not kept by the client: each time a scheme needs them it asks the client's credentials
// callback (server or proxy) and hands them back through the release callback, or wipes them when there
// is none. The answers live in the connection's request header tree ("Authorization" for the server,
// "Proxy-Authorization" for the proxy), so they apply to one host, port and secure flag.
//
// Index i below is 0 for the server and 1 for the proxy; the state is kept in the connection's options:
//   16 + i  state: 0 nothing sent, 0xFFFF an NTLM answer waits to be sent once, 1 NTLM done on this
//           connection, 2 Digest in use, 3 Basic sent
//   18 + i  Digest user name, 20 + i HA1, 22 + i nonce count, 24 + i nonce, 26 + i realm, 28 + i opaque
//
// Results are the request codes of clients/http_client.h: 0 an answer was prepared (the request loop
// repeats the request), 11 authentication failed, 12 no credentials, 13 no usable scheme, 16 the
// connection was closed during the NTLM exchange, or a transport code of the NTLM handshake.
//
// Runs within a request on the client's thread; no lock.
#pragma once

#include <cstdint>

#include "clients/http_client.h"

enum : int32_t {
  HTTP_OPT_DIGEST_USER = 18,   // + i
  HTTP_OPT_DIGEST_HA1 = 20,    // + i
  HTTP_OPT_DIGEST_NC = 22,     // + i, unsigned 32
  HTTP_OPT_DIGEST_NONCE = 24,  // + i
  HTTP_OPT_DIGEST_REALM = 26,  // + i
  HTTP_OPT_DIGEST_OPAQUE = 28, // + i, absent when the challenge had none
};

enum : uint32_t {
  HTTP_AUTH_NONE = 0,
  HTTP_AUTH_NTLM_DONE = 1,
  HTTP_AUTH_DIGEST = 2,
  HTTP_AUTH_BASIC = 3,
  HTTP_AUTH_NTLM_PENDING = 0xFFFF,
};

// Scheme numbers handed to the credentials callback.
enum : int { HTTP_SCHEME_NTLM = 1, HTTP_SCHEME_DIGEST = 2, HTTP_SCHEME_BASIC = 3 };

// Chooses among the challenges of the connection's last response (WWW-Authenticate, or
// Proxy-Authenticate when proxy): NTLM, then Digest, then Basic; the first result other than 13 wins.
int http_auth_respond(http_connection* c, const char* host, uint16_t port, const char* path, const xml_obj* extra,
                      bool proxy);

// Whether the connection's last response offers the scheme (the first word of a challenge value).
bool http_auth_offers(const http_connection* c, bool proxy, const char* scheme);

// One scheme each; 13 means this scheme cannot be used. The NTLM handshake's first two legs run inside
// the call over the connection's transport (a POST goes out without its body).
int http_auth_ntlm(http_connection* c, const char* host, uint16_t port, const char* path, const xml_obj* extra,
                   bool proxy);
int http_auth_digest_challenge(http_connection* c, const char* challenge, bool proxy);
int http_auth_basic(http_connection* c, bool proxy);

// Before every request: writes a fresh Digest header (next nonce count, new client nonce) while the
// state is 2. 11 when the stored Digest data is incomplete, the nonce count ran out, or no randomness
// is available for the client nonce (the request then fails rather than send a guessable one).
int http_digest_authorize(http_connection* c, const char* escaped_path, bool proxy);

// After every request is sent: a one-shot NTLM answer is removed (its header element keeps its name, so
// no other tree's header of that name goes out instead) and the state becomes 1.
void http_auth_after_request(http_connection* c);

// When a transport opens a new connection: an NTLM exchange binds to the old one, so the server's
// state 1 or 0xFFFF becomes 0.
void http_auth_reset(http_connection* c);
