/*
 * Turns a monitor's settings into a request_spec, lets run_request carry it out with one HTTP
 * client, and translates the request_outcome into result metrics. The four probe types share that
 * path and differ in the spec they fill and the metrics they append; types 6 and 27 also share
 * run_page. While the request runs, the client's callbacks fill the byte counter and draw logins
 * from a credential context. Both are reached through raw pointers, so they must outlive the
 * client. mon_http_result_code reads the error code left in that context, so it must run after the
 * request.
 */
#include "monitors/http_probe.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>

#include "base/digest.h"
#include "base/logger.h"
#include "base/qpc_stopwatch.h"
#include "base/secret.h"
#include "clients/http_secure.h"
#include "config/config_lock.h"
#include "config/credential_logon.h"
#include "config/quirks.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "monitors/probe_support.h"

namespace {

enum : uint32_t { TYPE_HTMLASP = 6, TYPE_HTTP = 7, TYPE_HTTPUX = 20, TYPE_HTTPS = 27 };

enum : int32_t {
  MON_PATTERN_MISSED = 111,
  MON_ACCESS_DENIED = 107,
  MON_NOT_FOUND = 121,
  MON_FILE_CHANGED = 123,
  MON_CRED_UNAVAILABLE = 159,
  MON_NTLM_CLOSED = 182,
  MON_CERT_EXPIRES_SOON = 330,
  MON_CERT_EXPIRED = 334,
};

constexpr uint32_t kMaxAnswer = 0x2000000;  // 32 MiB

// A missing setting matches nothing, so the phrasing of each call sets the default: without
// "nv/follow" the negated test for "false" yields true and redirects are followed, while without
// "nv/headrequest" the request is a GET.
bool text_is(const xml_obj* s, const char* path, const char* want, bool ignore_case) {
  const char* t = mon_param_text(s, path);
  return t && (ignore_case ? strcasecmp(t, want) == 0 : std::strcmp(t, want) == 0);
}

// A setting text with its leading blanks and tabs skipped; null when nothing is left.
const char* trimmed(const xml_obj* s, const char* path) {
  const char* t = mon_param_text(s, path);
  if (!t) return nullptr;
  while (*t == ' ' || *t == '\t') ++t;
  // The result points into the text that was read and owns nothing; trailing blanks stay in it.
  return *t ? t : nullptr;
}

// A run too short for the clock counts as one millisecond, which avoids a division by zero. For
// example, 1048576 bytes in 2000 ms give 512, and 1024 bytes in 0 ms give 1000.
double rate_kbps(uint32_t bytes, uint64_t elapsed_ms) {
  double seconds = elapsed_ms ? double(elapsed_ms) / 1000.0 : 0.001;
  return double(bytes) / seconds / 1024.0;
}

// Case-insensitive (ASCII) search over the whole body, NUL bytes included.
bool body_contains(const std::string& body, const char* needle) {
  const size_t n = std::strlen(needle);
  if (n == 0) return true;
  // tolower is defined only for unsigned char values and EOF, so the casts keep bytes above 0x7F,
  // negative where char is signed, within its domain.
  auto eq = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  return std::search(body.begin(), body.end(), needle, needle + n, eq) != body.end();
}

void wipe(std::string& s) {
  // The fill has to come before clear(), while begin() to end() still spans the old text.
  std::fill(s.begin(), s.end(), '\xFF');
  s.clear();
  s.shrink_to_fit();
}

// What one request is and what came back.
struct request_spec {
  uint32_t type = TYPE_HTTP;
  std::string host;
  uint16_t port = 0;
  std::string path = "/";
  bool head = false;
  bool secure = false;
  std::optional<bool> follow;  // unset: the client's default (follow)
  uint32_t tls_mask = 0;
  bool ignore_cn = false;
  bool ignore_ca = false;
  const char* cert_subject = nullptr;
  bool receive_timeout = false;  // the TLS transport waits up to maxtest for the answer
  http_body_fn counter_fn = nullptr;
  bool server_credentials = false;
  MemQ* answer = nullptr;  // kept body, or null
  MemQ* trace = nullptr;
};

// The initial values describe a request that got no answer: status 0 is later taken as "no status
// to report", and have_days separates a certificate with 0 days left from no certificate
// information at all.
struct request_outcome {
  int client_result = HTTP_E_ARGS;
  uint32_t status = 0;
  bool have_days = false;
  int64_t days = 0;
  uint64_t elapsed = 0;
  http_transfer_counter counter;
  http_credential_context server;
};

// Reads "nv/addr" and "nv/port" (and "nv/url" when asked): false with 101 written when a required
// one is missing or the address carries a port of its own.
bool read_target(const xml_obj* s, bool want_url, request_spec& spec, monitor_result_buffer& result) {
  const char* addr = mon_param_text(s, "nv/addr");
  const char* port = mon_param_text(s, "nv/port");
  const char* url = want_url ? mon_param_text(s, "nv/url") : "/";
  // The colon test also turns away a bare IPv6 literal such as "::1", not just "host:80".
  if (!addr || !port || !url || std::strchr(addr, ':')) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return false;
  }
  spec.host = addr;
  spec.port = uint16_t(mon_read_decimal32(port));
  spec.path = url;
  return true;
}

void set_number(option_record* r, int32_t id, uint32_t v) {
  typed_value t = tv_from_u32(v);
  http_client_set_option(r, id, &t);
}

// Runs one request and leaves everything the callers judge in out. The counter and the server's
// credential context live in out because they are read after the return, whereas the logons and
// the proxy context are locals that last just as long as the client needs them.
void run_request(const xml_obj* settings, int32_t maxtest, const request_spec& spec, request_outcome& out) {
  credential_logon server_logon(uint64_t(mon_param_int64(settings, "nv/cred/monitoring")));
  out.server = http_credential_context{};
  out.server.logon = &server_logon;

  const bool use_proxy = xml_get_bool(settings, "nv/useproxy", false);
  int64_t proxy_id = 0;
  std::unique_ptr<http_client> client = http_probe_client_new(maxtest, use_proxy, &proxy_id);
  // Only a positive id names a credential here; anything else becomes 0 before the unsigned
  // conversion, so a negative id cannot turn into a huge one.
  credential_logon proxy_logon(uint64_t(proxy_id > 0 ? proxy_id : 0));
  http_credential_context proxy_ctx;
  proxy_ctx.logon = &proxy_logon;

  // Type 20 leaves follow unset and so keeps the client's own behaviour; the other types set it
  // explicitly.
  if (spec.follow) set_number(client.get(), HTTP_OPT_FOLLOW_REDIRECTS, *spec.follow ? 1 : 0);
  // Certificate and protocol options go only to the two page types. The name check and the
  // protocol mask are written even when false or 0, the other options only when they are wanted.
  if (spec.type == TYPE_HTMLASP || spec.type == TYPE_HTTPS) {
    set_number(client.get(), HTTP_OPT_IGNORE_NAME, spec.ignore_cn ? 1 : 0);
    set_number(client.get(), HTTP_OPT_TLS_PROTOCOLS, spec.tls_mask);
    if (spec.ignore_ca) set_number(client.get(), HTTP_OPT_IGNORE_CA, 1);
    if (spec.cert_subject) {
      typed_value t = tv_from_text(spec.cert_subject);
      http_client_set_option(client.get(), HTTP_OPT_CERT_SUBJECT, &t);
    }
    // The idle timeout is set only for a positive maxtest; otherwise the client keeps its own
    // value.
    if (spec.receive_timeout && maxtest > 0) set_number(client.get(), HTTP_OPT_IDLE_TIMEOUT, uint32_t(maxtest));
  }
  if (spec.trace) {
    typed_value t = tv_from_tagged(HTTP_OPT_TRACE, spec.trace);
    http_client_set_option(client.get(), HTTP_OPT_TRACE, &t);
  }

  if (quirk(QUIRK_HTTPLIKE_USERAGENT_ENABLE).enabled())
    if (const char* agent = trimmed(settings, "nv/useragent")) http_client_set_header(client.get(), "User-Agent", agent);
  if (quirk(QUIRK_HTTPLIKE_ENLANGUAGE_ENABLE).enabled())
    http_client_set_header(client.get(), "Accept-Language", "en-us");
  // Type 20 does not read "nv/hostfield", and neither does type 27; their Host header is left to
  // the client.
  if (spec.type == TYPE_HTMLASP || spec.type == TYPE_HTTP)
    if (const char* host = mon_param_text(settings, "nv/hostfield")) http_client_set_header(client.get(), "Host", host);

  // Started after the set-up, so time spent waiting for the configuration lock in
  // http_probe_client_new is not measured. Loading a credential inside a login callback does
  // count, as it happens during the request.
  qpc_stopwatch watch;
  if (spec.counter_fn) {
    client->body_callback = spec.counter_fn;
    client->body_user = &out.counter;
  }
  // Without this callback a server login cannot be answered from the stored credential. Type 7
  // leaves it off, and mon_http_result_code reports such a challenge as access denied.
  if (spec.server_credentials) {
    client->server_credentials = http_supply_credential;
    client->server_credentials_user = &out.server;
  }
  if (use_proxy) {
    client->proxy_credentials = http_supply_credential;
    client->proxy_credentials_user = &proxy_ctx;
  }
  client->release_credentials = http_release_credential;

  http_connection* holder = nullptr;
  out.client_result = spec.head ? http_client_head(client.get(), &holder, spec.answer, spec.host.c_str(), spec.port,
                                                   spec.secure, spec.path.c_str())
                                : http_client_get(client.get(), &holder, spec.answer, spec.host.c_str(), spec.port,
                                                  spec.secure, spec.path.c_str());
  out.elapsed = watch.elapsed_ms();
  // A null holder leaves status at 0 and have_days false.
  if (holder) {
    out.status = uint32_t(holder->options.number(HTTP_OPT_STATUS, 0));
    if (holder->options.find(HTTP_OPT_CERT_DAYS_LEFT)) {
      out.have_days = true;
      out.days = holder->options.number(HTTP_OPT_CERT_DAYS_LEFT, 0);
    }
  }
  // The client still holds pointers to out.counter, out.server and proxy_ctx, so it is destroyed
  // here while all of them exist.
  http_client_free(std::move(client));
  // out outlives server_logon, so the pointer is cleared before it would dangle; the result code
  // in the context stays for mon_http_result_code.
  out.server.logon = nullptr;  // the logons end with this call
}

// Types 6 and 27.
void run_page(uint32_t type, const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result,
              MemQ* transcript) {
  result.clear();
  request_spec spec;
  spec.type = type;
  if (!read_target(settings, true, spec, result)) return;

  const bool head = text_is(settings, "nv/headrequest", "true", true);
  // A HEAD answer has no body to look through, so a configured search text is ignored for it.
  const char* search = head ? nullptr : mon_param_text(settings, "nv/search");
  const bool fail_if_found = text_is(settings, "nv/failiffound", "true", false);
  const bool follow = !text_is(settings, "nv/follow", "false", true);
  // Each enabled protocol adds its bit: tls11 and tls12 together give 2 | 4 = 6. A mask of 0
  // leaves a type 6 page on plain HTTP, while type 27 uses TLS regardless.
  uint32_t mask = 0;
  if (xml_get_bool(settings, "nv/ssl/security_protocol_ssl3", false)) mask |= 1;
  if (xml_get_bool(settings, "nv/ssl/security_protocol_tls11", false)) mask |= 2;
  if (xml_get_bool(settings, "nv/ssl/security_protocol_tls12", false)) mask |= 4;
  const int32_t warn_days = mon_read_decimal32(mon_param_text(settings, "nv/ssl/warndays"));

  spec.head = head;
  spec.follow = follow;
  spec.tls_mask = mask;
  spec.ignore_cn = xml_get_bool(settings, "nv/ssl/ignorecn", false);
  spec.ignore_ca = xml_get_bool(settings, "nv/ssl/ignoreca", false);
  if (quirk(QUIRK_HTTPS_CERTIFICATE_ENABLE).enabled()) spec.cert_subject = trimmed(settings, "nv/ssl/certsubj");
  // The HEAD variant of a TLS page goes over TLS as its GET does.
  spec.secure = type == TYPE_HTTPS || mask != 0;
  spec.receive_timeout = spec.secure && !head;
  spec.counter_fn = http_count_bytes;
  spec.server_credentials = true;
  MemQ body;
  // The condition groups as (search || transcript): the body is kept only if a text is to be found
  // or a transcript wants a copy. Otherwise the bytes are just counted by the callback.
  spec.answer = search || transcript ? &body : nullptr;
  spec.trace = transcript;

  if (type == TYPE_HTTPS) {
    char line[64];
    std::snprintf(line, sizeof line, "HTTPS[]: Protocol: %d", int(mask));
    service_logger()->debug("{}", line);
  }

  // spec borrows pointers to body, to transcript and into the settings text, and all of these
  // remain alive until run_request returns.
  request_outcome out;
  run_request(settings, maxtest, spec, out);
  const uint32_t bytes = out.counter.count;
  const double rate = rate_kbps(bytes, out.elapsed);

  // Both extra entries depend on what the request reached: a connection that failed early adds
  // neither, while an HTTPS page answering 500 adds the status and, if the client reported them,
  // the days left.
  auto fail = [&](int32_t code) {
    mon_result_fail(result, code);
    if (type == TYPE_HTTPS && out.have_days) result.append(MON_METRIC_CERT_DAYS, double(out.days));
    if (out.status) result.append(MON_METRIC_HTTP_STATUS, double(out.status));
  };
  // Certificate age is judged before the client result, so an expiring certificate hides a bad
  // status. With warndays 14, 0 days left gives 334, 13 gives 330, and 14 goes on to the normal
  // checks. A warndays of 0 turns both codes off.
  if (warn_days != 0 && out.have_days) {
    if (out.days < 1) return fail(MON_CERT_EXPIRED);
    if (out.days < warn_days) return fail(MON_CERT_EXPIRES_SOON);
  }
  const int32_t code = mon_http_result_code(type, out.client_result, out.status, follow, out.server);
  if (code != 0) return fail(code);
  if (search) {
    const bool found = body_contains(body.to_string(), search);
    // Equality covers both modes: a text that is absent although required (false == false) fails,
    // and so does one that is present although forbidden (true == true).
    if (found == fail_if_found) {
      mon_result_fail(result, MON_PATTERN_MISSED);
      if (type == TYPE_HTMLASP) {
        result.append(MON_METRIC_ELAPSED, double(out.elapsed));
        result.append(MON_METRIC_RATE, rate);
        result.append(MON_METRIC_BYTES, double(bytes));
      }
      return;
    }
  }
  // The client wrote its trace into the same queue during the request, so the body lands behind
  // it. Failed runs have returned by now and leave just the trace.
  if (transcript) body.for_each_piece([&](std::span<const char> s) { transcript->append(s.data(), s.size()); });
  mon_result_pass(result, out.elapsed);
  result.append(MON_METRIC_RATE, rate);
  result.append(MON_METRIC_HTTP_STATUS, double(out.status));
  if (type == TYPE_HTMLASP) result.append(MON_METRIC_BYTES, double(bytes));
  else if (out.have_days) result.append(MON_METRIC_CERT_DAYS, double(out.days));
}

}  // namespace

// Without a matching settings record the client keeps its defaults and the proxy id is 0. The
// deadline and size limit are applied in either case.
std::unique_ptr<http_client> http_probe_client_new(int32_t maxtest, bool use_proxy, int64_t* proxy_credential) {
  std::unique_ptr<http_client> client = http_client_new();
  int64_t proxy_id = 0;
  {
    config_lock_guard guard("http probe");
    guard.lock_read();
    config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
    if (auto* s = dynamic_cast<const kx6_sitesettings_obj*>(site.get()))
      s->apply_http_settings(client.get(), use_proxy, &proxy_id);
    // The reference is dropped while the read lock is still held; the explicit reset fixes that
    // order.
    site.reset();
    guard.unlock();
  }
  if (proxy_credential) *proxy_credential = proxy_id;
  set_number(client.get(), HTTP_OPT_DEADLINE, mon_deadline(maxtest));
  set_number(client.get(), HTTP_OPT_MAX_BODY, kMaxAnswer);
  return client;
}

// The count restarts with each body: a 300-byte login page followed by a 5000-byte answer ends at
// 5000, not 5300. The client's answer limit is far below the range of the 32-bit count.
void http_count_bytes(http_connection*, void* counter, uint64_t offset, const char*, uint32_t length) {
  auto* c = static_cast<http_transfer_counter*>(counter);
  if (offset == 0 && length == 0) c->count = 0;  // a new answer body: only the last one counts
  c->count += length;
}

void http_crc_bytes(http_connection*, void* counter, uint64_t offset, const char* bytes, uint32_t length) {
  auto* c = static_cast<http_transfer_counter*>(counter);
  if (offset == 0 && length == 0) *c = http_transfer_counter{};
  c->count += length;
  // The register carries over from one piece to the next, so the result does not depend on how the
  // body was split. An empty body leaves 0xFFFFFFFF.
  uint32_t reg = c->crc;
  for (uint32_t i = 0; i < length; ++i) reg = crc32_step(reg, static_cast<uint8_t>(bytes[i]));
  c->crc = reg;
}

// The login of one challenge: the credential is loaded once per request; the kind the scheme needs
// (NTLM, digest, clear text for Basic; over TLS a credential released for secure sockets serves every
// scheme) must be allowed. A failure leaves its code in the context, which then refuses every later
// challenge.
bool http_supply_credential(option_record*, void* context, int scheme, const char*, uint16_t, bool secure,
                            std::string& user, std::string* domain, std::string& password) {
  // Clearing the outputs first means that every refusal below returns empty texts, not those of an
  // earlier challenge.
  wipe(user);
  wipe(password);
  if (domain) wipe(*domain);
  auto* ctx = static_cast<http_credential_context*>(context);
  if (!ctx || ctx->result != 0 || !ctx->logon) return false;
  credential_logon& logon = *ctx->logon;
  // Later challenges of the same request, for instance after a redirect, reuse the loaded logon
  // and skip this block.
  if (!ctx->loaded) {
    int32_t code = 0;
    config_lock_guard guard("http credential");
    guard.lock_read();
    bool ok = logon.load(code);
    guard.unlock();
    if (!ok) {
      ctx->result = uint32_t(code ? code : 147);
      return false;
    }
    ctx->loaded = true;
    ctx->usable = logon.loaded() && logon.has_secret(0) && logon.has_secret(1);
  }
  // This refusal and the one for a kind that is not allowed leave result at 0, so a page that ends
  // without a login reports 159 and not a loading error.
  if (!ctx->usable) return false;
  uint64_t kind = scheme == 1 ? HTTP_CRED_NTLM : scheme == 2 ? HTTP_CRED_DIGEST : HTTP_CRED_CLEAR_TEXT;
  // Over TLS the secure-sockets flag replaces the scheme's own kind: a credential with only flag
  // 0x01 can then answer Basic, but over plain HTTP it is refused because 0x40 is missing.
  if (secure && (logon.kinds() & HTTP_CRED_SECURE_SOCKETS)) kind = HTTP_CRED_SECURE_SOCKETS;
  if ((logon.kinds() & kind) == 0) return false;

  secret_text u, p;
  int32_t code = 0;
  config_lock_guard guard("http credential");
  guard.lock_read();
  bool ok = logon.get_secrets(code, kind, &u, &p, nullptr);
  guard.unlock();
  if (!ok) {
    ctx->result = uint32_t(code);
    return false;
  }
  std::string_view name = u.view();
  // Only a caller that takes a domain gets the name split, at the first backslash: "CORP\alice"
  // becomes domain "CORP" and user "alice". With a null domain the whole name stays in user.
  size_t slash = domain ? name.find('\\') : std::string_view::npos;
  if (slash != std::string_view::npos) {
    domain->assign(name.substr(0, slash));
    user.assign(name.substr(slash + 1));
  } else {
    user.assign(name);
  }
  password.assign(p.view());
  return true;  // u and p wipe themselves here
}

void http_release_credential(option_record*, void*, std::string& user, std::string* domain, std::string& password) {
  wipe(user);
  wipe(password);
  if (domain) wipe(*domain);
}

// The status matters only for HTTP_E_STATUS and the credential context only for missing logins;
// every other client result maps directly to a code.
int32_t mon_http_result_code(uint32_t type_id, int rc, uint32_t status, bool follow,
                             const http_credential_context& server) {
  switch (rc) {
    case HTTP_OK: return 0;
    case HTTP_E_ARGS:
    case HTTP_E_BAD_PATH: return MON_CLIENT_ERROR;
    case HTTP_E_CONNECT: return MON_CONNECT_FAILED;
    case HTTP_E_TIMEOUT: return MON_TIMED_OUT;
    case HTTP_E_LOST: return MON_DISCONNECTED;
    case HTTP_E_RESOLVE: return MON_NO_ADDRESS;
    // The client answers it for a TLS handshake that failed (a server that does not speak TLS or
    // agrees on no protocol version), never for a redirect: the answer broke the protocol.
    case HTTP_E_TRANSPORT:
    case HTTP_E_MALFORMED: return MON_BAD_PROTOCOL;
    case HTTP_E_TOO_LARGE: return MON_TOO_MUCH_DATA;
    case HTTP_E_AUTH_FAILED: return MON_ACCESS_DENIED;
    case HTTP_E_NO_CREDENTIALS:
    case HTTP_E_NO_SCHEME:
      if (type_id == TYPE_HTTP) return MON_ACCESS_DENIED;
      return server.result ? int32_t(server.result) : MON_CRED_UNAVAILABLE;
    case HTTP_E_NTLM_CLOSED: return MON_NTLM_CLOSED;
    case HTTP_E_STATUS:
      // These two are tested before the types part, so 403 and 404 give the same codes for all of
      // them.
      if (status == 403) return MON_ACCESS_DENIED;
      if (status == 404) return MON_NOT_FOUND;
      // Type 7 only asks whether the host answers sensibly: a 302 passes and a 500 is refused.
      if (type_id == TYPE_HTTP) return status >= 100 && status <= 399 ? 0 : MON_REFUSED;
      if (type_id == TYPE_HTTPUX) return MON_CLIENT_ERROR;
      // When redirects are not followed, the redirect itself is the expected answer: 302 passes,
      // but 304 and 308 fall through to refused.
      if (!follow && ((status >= 300 && status <= 303) || status == 307)) return 0;
      return MON_REFUSED;
    default:
      // The client's certificate errors are consecutive and map in order onto codes from 165 up,
      // so the first gives 165 and the next 166. Reordering that range would change the reported
      // codes.
      if (rc >= HTTP_E_CERT_INVALID && rc <= HTTP_E_CLIENT_CERT) return 165 + (rc - HTTP_E_CERT_INVALID);
      return MON_REFUSED;
  }
}

// The path stays "/" because read_target is told not to look for a url. No body is kept or
// counted, since only the status and the elapsed time are reported.
xml_ptr mon_http_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  request_spec spec;
  spec.type = TYPE_HTTP;
  if (!read_target(settings.get(), false, spec, result)) return nullptr;
  spec.head = text_is(settings.get(), "nv/headrequest", "true", true);
  spec.follow = false;
  request_outcome out;
  run_request(settings.get(), maxtest, spec, out);
  const int32_t code = mon_http_result_code(TYPE_HTTP, out.client_result, out.status, false, out.server);
  if (code != 0) {
    mon_result_fail(result, code);
    if (out.status) result.append(MON_METRIC_HTTP_STATUS, double(out.status));
    return nullptr;
  }
  mon_result_pass(result, out.elapsed);
  result.append(MON_METRIC_HTTP_STATUS, double(out.status));
  return nullptr;
}

void mon_htmlasp_run(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result, MemQ* transcript) {
  run_page(TYPE_HTMLASP, settings, maxtest, result, transcript);
}

void mon_https_run(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result, MemQ* transcript) {
  run_page(TYPE_HTTPS, settings, maxtest, result, transcript);
}

xml_ptr mon_htmlasp_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  mon_htmlasp_run(settings.get(), maxtest, result, nullptr);
  return nullptr;
}

xml_ptr mon_https_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  mon_https_run(settings.get(), maxtest, result, nullptr);
  return nullptr;
}

// Leaves the CRC as the last entry of a pass; mon_httpux_probe cuts it off by count, and
// mon_httpux_sample_now tells a pass from a failure by the number of entries. Keep the order and
// those two callers in step.
void mon_httpux_fetch(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  request_spec spec;
  spec.type = TYPE_HTTPUX;
  if (!read_target(settings, true, spec, result)) return;
  spec.counter_fn = http_crc_bytes;
  spec.server_credentials = true;
  request_outcome out;
  run_request(settings, maxtest, spec, out);
  const int32_t code = mon_http_result_code(TYPE_HTTPUX, out.client_result, out.status, true, out.server);
  if (code != 0) {
    mon_result_fail(result, code);
    if (out.status) result.append(MON_METRIC_HTTP_STATUS, double(out.status));
    result.append(MON_METRIC_ELAPSED, double(out.elapsed));
    return;
  }
  mon_result_pass(result, out.elapsed);
  result.append(MON_METRIC_RATE, rate_kbps(out.counter.count, out.elapsed));
  result.append(MON_METRIC_HTTP_STATUS, double(out.status));
  result.append(MON_METRIC_BYTES, double(out.counter.count));
  result.append(MON_METRIC_CRC, double(out.counter.crc));
}

xml_ptr mon_httpux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  const char* crc_text = mon_param_text(settings.get(), "nv/crcid");
  const char* size_text = mon_param_text(settings.get(), "nv/filesize");
  if (!crc_text || !size_text) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  // The sample stores both as signed decimal ("%d"): compare the bits.
  const uint32_t want_crc = uint32_t(mon_read_decimal32(crc_text));
  const uint32_t want_size = uint32_t(mon_read_decimal32(size_text));
  mon_httpux_fetch(settings.get(), maxtest, result);
  // The fetch has already written its failure code and metrics, which are returned unchanged.
  if (!result.passed()) return nullptr;
  const result_entry* crc = result.find(MON_METRIC_CRC);
  const result_entry* bytes = result.find(MON_METRIC_BYTES);
  // The metrics are doubles, which hold every 32-bit unsigned value exactly, so comparing for
  // equality after the cast is sound.
  if (crc && bytes && uint32_t(crc->value) == want_crc && uint32_t(bytes->value) == want_size) {
    result.count = 5;  // the CRC entry is last: the sample's value adds nothing
    return nullptr;
  }
  mon_result_fail(result, MON_FILE_CHANGED);
  return nullptr;
}

void mon_httpux_sample_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out) {
  out.reset(xml_new());
  monitor_result_buffer result;
  mon_httpux_fetch(settings.get(), maxtest, result);
  char text[64];
  // A passed fetch writes six entries and a failed one at most four, so this test needs no look at
  // the code.
  if (result.count >= 5) {
    const result_entry* crc = result.find(MON_METRIC_CRC);
    const result_entry* bytes = result.find(MON_METRIC_BYTES);
    const result_entry* rate = result.find(MON_METRIC_RATE);
    // Going through uint32_t first keeps the bits of a register above 0x7FFFFFFF, which then
    // prints as a negative number and matches what the probe reads back.
    std::snprintf(text, sizeof text, "%d", int32_t(uint32_t(crc ? crc->value : 0)));
    xml_add_value(out.get(), "crcid", text);
    std::snprintf(text, sizeof text, "%d", int32_t(uint32_t(bytes ? bytes->value : 0)));
    xml_add_value(out.get(), "filesize", text);
    std::snprintf(text, sizeof text, "%.2f", rate ? rate->value : 0.0);
    xml_add_value(out.get(), "kps", text);
    return;
  }
  const result_entry* code = result.find(MON_METRIC_CODE);
  mon_page_error(out.get(), code ? int32_t(uint32_t(code->value)) : MON_REFUSED);
}
