#include "clients/http_secure.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "clients/http_auth.h"
#include "clients/openssl_ptr.h"
#include "platform/paths.h"

namespace {

constexpr const char* kSep = "-------------\r\n";
constexpr const char* kDefaultAgent = "Mozilla/4.0 (compatible; Kestrix 11)";

// Certificate failure classes, collected during verification.
enum : uint32_t {
  CERT_REVOCATION_UNKNOWN = 0x1,
  CERT_INVALID = 0x2,
  CERT_REVOKED = 0x4,
  CERT_AUTHORITY = 0x8,
  CERT_NAME = 0x10,
  CERT_DATE = 0x20,
};

uint32_t classify(int err) {
  switch (err) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
      return CERT_NAME;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return CERT_DATE;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return CERT_AUTHORITY;
    case X509_V_ERR_CERT_REVOKED:
      return CERT_REVOKED;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
      return CERT_REVOCATION_UNKNOWN;
    default:
      return CERT_INVALID;
  }
}

// The first failure class in the order callers were given codes for; 0 without any.
int cert_result(uint32_t flags) {
  if (flags & CERT_NAME) return HTTP_E_CERT_NAME;
  if (flags & CERT_INVALID) return HTTP_E_CERT_INVALID;
  if (flags & CERT_REVOKED) return HTTP_E_CERT_REVOKED;
  if (flags & CERT_AUTHORITY) return HTTP_E_CERT_AUTHORITY;
  if (flags & CERT_DATE) return HTTP_E_CERT_DATE;
  if (flags & CERT_REVOCATION_UNKNOWN) return HTTP_E_CERT_REVOCATION_UNKNOWN;
  return 0;
}

// What the transport keeps on a connection: its curl handle (and with it the live TCP/TLS connection),
// the last response, and what the last handshake showed.
struct curl_conn : http_transport_state {
  ~curl_conn() override {
    drop_handle();
  }
  void drop_handle() {
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    curl_slist_free_all(headers);
    curl_slist_free_all(proxy_headers);
    headers = proxy_headers = nullptr;
  }

  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* proxy_headers = nullptr;
  std::string upload;

  // Filled while a request runs.
  std::string head;
  bool head_done = false;
  MemQ body;
  uint64_t body_total = 0;
  uint64_t max_body = 16777216;
  bool overflow = false;
  int body_error = 0;  // a failure after the head arrived, reported by read_body

  // TLS checks of the connection being made.
  std::string check_host;
  std::string trust_file;  // client option 34
  bool ignore_name = false, ignore_ca = false, ignore_date = false, legacy_tls = false;
  uint32_t cert_flags = 0;
  bool have_expiry = false;
  int64_t not_after = 0;  // seconds since 1970
  bool client_cert_requested = false;
  x509_ptr client_cert;
  pkey_ptr client_key;
};

curl_conn* state_of(http_connection* c) {
  if (!c->transport_state) c->transport_state = std::make_unique<curl_conn>();
  return dynamic_cast<curl_conn*>(c->transport_state.get());
}
const curl_conn* state_of(const http_connection* c) {
  return dynamic_cast<const curl_conn*>(c->transport_state.get());
}

void curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int ctx_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int64_t asn1_to_epoch(const ASN1_TIME* t) {
  struct tm tm {};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return static_cast<int64_t>(timegm(&tm));
}

int verify_cb(int ok, X509_STORE_CTX* x) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(x, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* st = ssl ? static_cast<curl_conn*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ctx_index())) : nullptr;
  if (!st) return ok;
  if (X509_STORE_CTX_get_error_depth(x) == 0) {
    if (X509* leaf = X509_STORE_CTX_get_current_cert(x)) {
      st->not_after = asn1_to_epoch(X509_get0_notAfter(leaf));
      st->have_expiry = st->not_after != 0;
    }
  }
  if (ok) return 1;
  uint32_t cls = classify(X509_STORE_CTX_get_error(x));
  bool ignored = (cls == CERT_NAME && st->ignore_name) || (cls == CERT_AUTHORITY && st->ignore_ca) ||
                 (cls == CERT_DATE && st->ignore_date);
  // Only a check that was not ignored names the failure: an expired certificate of an unknown
  // authority, with the authority ignored, fails for its dates.
  if (!ignored) {
    st->cert_flags |= cls;
    return 0;
  }
  X509_STORE_CTX_set_error(x, X509_V_OK);
  return 1;
}

// The server asked for a certificate and none was configured: noted, and the handshake goes on
// without one (the server decides).
int client_cert_cb(SSL* ssl, X509**, EVP_PKEY**) {
  if (auto* st = static_cast<curl_conn*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ctx_index())))
    st->client_cert_requested = true;
  return 0;
}

CURLcode ssl_ctx_cb(CURL*, void* sslctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  auto* st = static_cast<curl_conn*>(user);
  const http_secure_config& cfg = http_secure_settings();
  std::string native;
  if (!st->trust_file.empty()) {
    // A client's own trust file replaces every other authority: the peer is vouched for by it alone.
    if (platform::native_path(st->trust_file, native) == 0) SSL_CTX_load_verify_locations(ctx, native.c_str(), nullptr);
  } else {
    if (cfg.system_store) SSL_CTX_set_default_verify_paths(ctx);
    if (!cfg.ca_file.empty() && platform::native_path(cfg.ca_file, native) == 0)
      SSL_CTX_load_verify_locations(ctx, native.c_str(), nullptr);
  }
  ERR_clear_error();
  X509_VERIFY_PARAM* p = SSL_CTX_get0_param(ctx);
  in_addr a4;
  in6_addr a6;
  if (inet_pton(AF_INET, st->check_host.c_str(), &a4) == 1 || inet_pton(AF_INET6, st->check_host.c_str(), &a6) == 1)
    X509_VERIFY_PARAM_set1_ip_asc(p, st->check_host.c_str());
  else
    X509_VERIFY_PARAM_set1_host(p, st->check_host.c_str(), 0);
  SSL_CTX_set_ex_data(ctx, ctx_index(), st);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_cb);
  // TLS 1.0 and 1.1 need the SHA-1 and MD5 handshake signatures that security level 1 and above refuse.
  SSL_CTX_set_security_level(ctx, st->legacy_tls ? 0 : 2);
  if (st->client_cert && st->client_key) {
    if (SSL_CTX_use_certificate(ctx, st->client_cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, st->client_key.get()) != 1)
      return CURLE_SSL_CERTPROBLEM;
  } else {
    SSL_CTX_set_client_cert_cb(ctx, client_cert_cb);
  }
  return CURLE_OK;
}

size_t on_header(char* bytes, size_t size, size_t n, void* user) {
  auto* st = static_cast<curl_conn*>(user);
  size_t len = size * n;
  // Each status line starts a response of its own (100 Continue, the proxy's CONNECT answer, the final).
  if (len >= 5 && std::memcmp(bytes, "HTTP/", 5) == 0) {
    st->head.clear();
    st->head_done = false;
  }
  st->head.append(bytes, len);
  if ((len == 2 && bytes[0] == '\r' && bytes[1] == '\n') || (len == 1 && bytes[0] == '\n')) st->head_done = true;
  return len;
}

size_t on_body(char* bytes, size_t size, size_t n, void* user) {
  auto* st = static_cast<curl_conn*>(user);
  size_t len = size * n;
  if (st->overflow) return 0;  // stops the transfer
  uint64_t room = st->max_body - st->body_total;
  size_t take = static_cast<size_t>(std::min<uint64_t>(room, len));
  st->body.append(bytes, static_cast<uint32_t>(take));
  st->body_total += take;
  if (st->body_total >= st->max_body) st->overflow = true;
  return take == len ? len : 0;
}

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The first client certificate (with its key) whose subject holds the text, case ignored.
bool find_client_cert(const std::string& text, x509_ptr& cert, pkey_ptr& key) {
  std::string folder;
  if (platform::native_path(http_secure_settings().client_cert_folder, folder) != 0) return false;
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.is_regular_file(ec)) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  const std::string want = lower(text);
  auto read_key = [](const std::string& f) {
    std::unique_ptr<BIO, bio_free> b(BIO_new_file(f.c_str(), "r"));
    pkey_ptr k(b ? PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, const_cast<char*>("")) : nullptr);
    ERR_clear_error();
    return k;
  };
  for (const auto& f : files) {
    std::unique_ptr<BIO, bio_free> b(BIO_new_file(f.c_str(), "r"));
    if (!b) continue;
    while (X509* raw = PEM_read_bio_X509(b.get(), nullptr, nullptr, const_cast<char*>(""))) {
      x509_ptr x(raw);
      char* name = X509_NAME_oneline(X509_get_subject_name(x.get()), nullptr, 0);
      bool match = name && lower(name).find(want) != std::string::npos;
      OPENSSL_free(name);
      if (!match) continue;
      pkey_ptr k = read_key(f);
      if (!k) k = read_key(std::filesystem::path(f).replace_extension(".key").string());
      if (k && X509_check_private_key(x.get(), k.get()) == 1) {
        cert = std::move(x);
        key = std::move(k);
        ERR_clear_error();
        return true;
      }
    }
    ERR_clear_error();
  }
  return false;
}

uint32_t verb_of(const http_connection* c) {
  return c->client ? static_cast<uint32_t>(c->client->options.number(HTTP_OPT_VERB, HTTP_VERB_GET)) : HTTP_VERB_GET;
}

void fail_close(http_connection* c, uint32_t state) {
  if (auto* st = state_of(c)) st->drop_handle();
  c->state = state;
}

// Failure codes of a transfer that ended before a response head.
int transfer_result(const curl_conn* st, CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return HTTP_E_TIMEOUT;
    case CURLE_URL_MALFORMAT: return HTTP_E_BAD_PATH;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HTTP_E_RESOLVE;
    case CURLE_COULDNT_CONNECT: return HTTP_E_CONNECT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: {
      if (int cert = cert_result(st->cert_flags)) return cert;
      if (st->client_cert_requested && !st->client_cert) return HTTP_E_CLIENT_CERT;
      bool tls = rc != CURLE_SEND_ERROR && rc != CURLE_RECV_ERROR && rc != CURLE_GOT_NOTHING;
      return tls ? HTTP_E_TRANSPORT : HTTP_E_LOST;
    }
    default: return HTTP_E_CONNECT;
  }
}

// A failure once the head is in: the body is cut short.
int body_result(const curl_conn* st, CURLcode rc) {
  if (st->overflow) return HTTP_E_TOO_LARGE;
  switch (rc) {
    case CURLE_OK: return 0;
    case CURLE_OPERATION_TIMEDOUT: return HTTP_E_TIMEOUT;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return HTTP_E_LOST;
    default: return HTTP_E_MALFORMED;
  }
}

// Splits "name: value\r\n" lines into curl's list; a tunnelled proxy's own lines go to proxy_list.
void add_lines(const std::string& block, curl_slist*& list, curl_slist*& proxy_list, bool tunnel,
               std::vector<std::string>& written) {
  size_t p = 0;
  while (p < block.size()) {
    size_t e = block.find("\r\n", p);
    if (e == std::string::npos) e = block.size();
    std::string line = block.substr(p, e - p);
    p = e + 2;
    if (line.empty()) continue;
    std::string name = lower(line.substr(0, line.find(':')));
    written.push_back(name);
    bool to_proxy = tunnel && (name == "proxy-authorization" || name == "proxy-connection");
    curl_slist*& l = to_proxy ? proxy_list : list;
    l = curl_slist_append(l, line.c_str());
  }
}

}  // namespace

http_secure_config& http_secure_settings() {
  static http_secure_config config;
  return config;
}

const http_transport* http_curl_transport() {
  static const http_transport t{http_secure_send_request, http_secure_read_head, http_secure_read_body,
                                http_secure_close, http_secure_is_open};
  return &t;
}

namespace {

int secure_connect(http_connection* c, curl_conn* st) {
  if (c->key.empty()) return HTTP_E_RESOLVE;
  if (!st->easy) {
    curl_once();
    st->easy = curl_easy_init();
    if (!st->easy) return HTTP_E_TRANSPORT;
    // A new connection: an NTLM exchange made on the old one no longer counts.
    http_auth_reset(c);
  }
  c->state = HTTP_CONN_OPEN;
  return 0;
}

}  // namespace

int http_secure_send_request(http_connection* c, const char* host, uint16_t, const char* path, const xml_obj* extra,
                             bool handshake) {
  if (!c || c->kind != 1 || !path) return HTTP_E_ARGS;
  if (path[0] != '/') return HTTP_E_BAD_PATH;
  curl_conn* st = state_of(c);
  if (!st) return HTTP_E_ARGS;
  int rc = secure_connect(c, st);
  if (rc) return rc;
  http_client* client = c->client;
  MemQ* trace = client ? http_trace_queue(client) : nullptr;
  http_proxy proxy;
  const bool proxied = http_proxy_for(client, c->secure, proxy);
  bool tunnel = proxied && c->secure;

  // A client certificate is looked for once per connection; without it nothing is sent.
  const char* subject = client ? client->options.text(HTTP_OPT_CERT_SUBJECT) : nullptr;
  if (c->secure && subject && !c->options.flag(HTTP_OPT_CERT_ATTACHED, false)) {
    if (!find_client_cert(subject, st->client_cert, st->client_key)) {
      fail_close(c, HTTP_CONN_CLOSED);
      return HTTP_E_CLIENT_CERT;
    }
    typed_value one = tv_from_u32(1);
    c->options.set(HTTP_OPT_CERT_ATTACHED, &one);
    st->drop_handle();  // the certificate goes into the next handshake
    secure_connect(c, st);
  }

  CURL* e = st->easy;
  curl_easy_reset(e);  // keeps the live connection
  curl_slist_free_all(st->headers);
  curl_slist_free_all(st->proxy_headers);
  st->headers = st->proxy_headers = nullptr;

  uint32_t verb = verb_of(c);
  const MemQ* body = nullptr;
  if (http_verb_has_body(verb) && client && !handshake)
    body = static_cast<const MemQ*>(client->options.pointer(HTTP_OPT_BODY));

  // The header block: the trees, then the defaults nobody claimed.
  http_header_names names;
  MemQ wire, shown;
  http_write_header_trees(c, extra, names, wire, &shown);
  auto add_default = [&](const char* name, const std::string& value) {
    if (names.claimed(name)) return;
    names.claim(name);
    http_write_header(name, value.c_str(), wire, &shown);
  };
  std::string host_line = c->key;
  const char* default_port = c->secure ? ":443" : ":80";
  size_t colon = host_line.rfind(':');
  if (colon != std::string::npos && host_line.compare(colon, std::string::npos, default_port) == 0)
    host_line.resize(colon);
  add_default("Host", host_line);
  add_default("User-Agent", kDefaultAgent);
  if (!names.claimed("cookie") && client) {
    if (sz_ptr cookies = http_cookie_header(client, host, path)) add_default("Cookie", cookies.get());
  }
  std::vector<std::string> written;
  add_lines(wire.to_string(), st->headers, st->proxy_headers, tunnel, written);
  // libcurl's own defaults go unless the caller wrote them.
  for (const char* own : {"host", "accept", "expect", "content-type", "user-agent"})
    if (std::find(written.begin(), written.end(), own) == written.end()) {
      std::string off = std::string(own) + ":";
      st->headers = curl_slist_append(st->headers, off.c_str());
    }
  if (trace) {
    trace->append_str(http_verb_name(verb));
    trace->append(" ");
    trace->append_str(path);
    trace->append(" HTTP/1.1\r\n");
    trace->append(shown.to_string());
    trace->append(kSep);
    if (body && body->count()) {
      trace->append(body->to_string());
      trace->append(kSep);
    }
  }

  std::string url = std::string(c->secure ? "https://" : "http://") + c->key + path;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, st->headers);
  curl_easy_setopt(e, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  std::string proxy_url =
      proxied ? proxy.scheme + "://" + proxy.host + ":" + std::to_string(proxy.port) : std::string();
  curl_easy_setopt(e, CURLOPT_PROXY, proxy_url.c_str());  // empty: no proxy, whatever the environment says
  if (tunnel) {
    curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(e, CURLOPT_PROXYHEADER, st->proxy_headers);
  }
  if (c->options.find(HTTP_OPT_MINOR_VERSION)) {
    int64_t minor = c->options.number(HTTP_OPT_MINOR_VERSION, 0);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                     static_cast<long>(minor >= 1 && minor <= 9 ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_1_0));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 60L);
  if (c->options.find(HTTP_OPT_IDLE_TIMEOUT)) {
    long idle = static_cast<long>(c->options.number(HTTP_OPT_IDLE_TIMEOUT, 0));
    if (idle > 0) {
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, idle);
    }
  }
  if (c->options.find(HTTP_OPT_DEADLINE)) {
    int64_t left = c->options.number(HTTP_OPT_DEADLINE, 0) - static_cast<int64_t>(std::time(nullptr));
    if (left <= 0) {
      c->state = HTTP_CONN_TIMED_OUT;
      return HTTP_E_TIMEOUT;
    }
    curl_easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(left));
  }
  if (verb == HTTP_VERB_HEAD) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (http_verb_has_body(verb)) {
    st->upload = body ? body->to_string() : std::string();
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, st->upload.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(st->upload.size()));
    if (verb == HTTP_VERB_PUT) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (verb == HTTP_VERB_DELETE) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
  }

  // TLS: versions, and the checks done by our own verifier so each class can be ignored by itself.
  int64_t mask = client ? client->options.number(HTTP_OPT_TLS_PROTOCOLS, 0) : 0;
  long min_version = (mask & 1) ? CURL_SSLVERSION_TLSv1_0 : (mask & 2) ? CURL_SSLVERSION_TLSv1_1 : CURL_SSLVERSION_TLSv1_2;
  st->legacy_tls = min_version != CURL_SSLVERSION_TLSv1_2;
  curl_easy_setopt(e, CURLOPT_SSLVERSION, min_version | CURL_SSLVERSION_MAX_DEFAULT);
  if (st->legacy_tls) curl_easy_setopt(e, CURLOPT_SSL_CIPHER_LIST, "DEFAULT:@SECLEVEL=0");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);  // every handshake is verified
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, ssl_ctx_cb);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, st);
  st->check_host = c->key.substr(0, c->key.rfind(':'));
  const char* trust = client ? client->options.text(HTTP_OPT_TRUST_FILE) : nullptr;
  st->trust_file = trust ? trust : "";
  st->ignore_name = c->options.flag(HTTP_OPT_IGNORE_NAME, false);
  st->ignore_ca = c->options.flag(HTTP_OPT_IGNORE_CA, false);
  st->ignore_date = c->options.flag(HTTP_OPT_IGNORE_DATE, false);
  st->cert_flags = 0;
  st->client_cert_requested = false;

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, st);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, st);
  st->head.clear();
  st->head_done = false;
  st->body.free_blocks();
  st->body_total = 0;
  st->max_body = static_cast<uint64_t>(c->options.number(HTTP_OPT_MAX_BODY, 16777216));
  st->overflow = false;
  st->body_error = 0;

  CURLcode res = curl_easy_perform(e);
  if (res != CURLE_OK && !st->head_done) {
    rc = transfer_result(st, res);
    // A refused certificate still tells its expiry (a monitor warns of it whatever else failed).
    if (c->secure) http_secure_cert_days(c);
    fail_close(c, rc == HTTP_E_TIMEOUT ? HTTP_CONN_TIMED_OUT : HTTP_CONN_CLOSED);
    return rc;
  }
  long connect_code = 0;
  curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  // When the proxy refused the tunnel its answer is the response, and nothing more is to come.
  if (!(tunnel && connect_code >= 300)) st->body_error = body_result(st, res);
  if (c->secure) http_secure_cert_days(c);
  return 0;
}

int http_secure_read_head(http_connection* c) {
  if (!c || c->kind != 1) return HTTP_E_ARGS;
  curl_conn* st = state_of(c);
  if (!st || st->head.empty()) return HTTP_E_MALFORMED;
  if (c->response) xml_clear(c->response.get());
  else c->response.reset(xml_new());
  size_t eol = st->head.find("\r\n");
  std::string line = st->head.substr(0, eol);
  size_t sp = line.find(' ');
  std::string status = sp == std::string::npos ? std::string() : line.substr(sp + 1, 3);
  bool digits = status.size() == 3 && std::all_of(status.begin(), status.end(), [](char ch) {
                  return std::isdigit(static_cast<unsigned char>(ch));
                });
  if (!digits || eol == std::string::npos) {
    http_secure_close(c);
    return HTTP_E_MALFORMED;
  }
  typed_value code = tv_from_u32(static_cast<uint32_t>(std::stoul(status)));
  c->options.set(HTTP_OPT_STATUS, &code);
  xml_add_value(c->response.get(), "status", std::to_string(code.v.u32).c_str());
  http_parse_header_lines(c->response.get(), st->head.data() + eol + 2, st->head.size() - eol - 2);
  return 0;
}

int http_secure_read_body(http_connection* c, MemQ* out) {
  if (!c || c->kind != 1) return HTTP_E_ARGS;
  if (out) out->free_blocks();
  if (c->client && c->client->body_callback) c->client->body_callback(c, c->client->body_user, 0, "", 0);
  curl_conn* st = state_of(c);
  if (!st) return HTTP_E_CONNECT;
  if (verb_of(c) == HTTP_VERB_HEAD) return 0;
  uint64_t offset = 0;
  MemQ& q = st->body;
  while (q.count()) {
    auto w = q.read_window();
    uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(w.size()), 8192);
    if (c->client && c->client->body_callback) c->client->body_callback(c, c->client->body_user, offset, w.data(), k);
    if (out) out->append(w.data(), k);
    q.discard(k);
    offset += k;
  }
  int rc = st->body_error;
  st->body_error = 0;
  if (rc == HTTP_E_TIMEOUT) {
    fail_close(c, HTTP_CONN_TIMED_OUT);
  } else if (rc) {
    fail_close(c, HTTP_CONN_CLOSED);
  }
  return rc;
}

void http_secure_close(http_connection* c) {
  if (!c) return;
  if (auto* st = dynamic_cast<curl_conn*>(c->transport_state.get())) st->drop_handle();
  c->state = HTTP_CONN_CLOSED;
}

bool http_secure_is_open(const http_connection* c) {
  if (!c || c->kind != 1) return false;
  const curl_conn* st = state_of(c);
  return st && st->easy && c->state == HTTP_CONN_OPEN;
}

void http_secure_cert_days(http_connection* c) {
  const curl_conn* st = c ? state_of(c) : nullptr;
  if (!st || !st->have_expiry) return;
  int64_t left = st->not_after - static_cast<int64_t>(std::time(nullptr));
  // Whole days, rounded down: a certificate that expired an hour ago has -1 days, not 0.
  int64_t days = left >= 0 ? left / 86400 : -((-left + 86399) / 86400);
  typed_value v = tv_from_i64(days);
  c->options.set(HTTP_OPT_CERT_DAYS_LEFT, &v);
}
