/*
 * Decides whether a request was sent by a page of another origin, whether it must then be refused,
 * and answers a refused one with a 403 page. The verdict rests on the browser's Sec-Fetch fields,
 * with Origin compared against Host as the fallback. Deciding and replying are separate calls that
 * share no state here, so a caller replies only after the decision says refuse.
 */
#include "web/server/origin_check.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "base/client_log.h"
#include "base/log_line.h"
#include "config/runtime_event_switches.h"
#include "platform/file.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"

namespace {

bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// host[:port] with the scheme's own port made explicit, for comparing.
struct authority {
  std::string_view host;
  std::string_view port;
};

// `a` must not be empty, since a[0] is read; same_origin checks both texts first. The colon search
// starts at the closing bracket, so "[::1]:8080" splits into "[::1]" and "8080" rather than at a
// colon inside the address.
authority split_authority(std::string_view a, bool secure) {
  const size_t close = a[0] == '[' ? a.find(']') : std::string_view::npos;
  const size_t colon = a.find(':', close == std::string_view::npos ? 0 : close);
  if (colon == std::string_view::npos) return {a, secure ? "443" : "80"};
  return {a.substr(0, colon), a.substr(colon + 1)};
}

bool same_origin(std::string_view origin, const xml_obj* request) {
  const char* secure = http_value(request, "secure");
  const bool tls = std::strcmp(secure, "true") == 0 || secure[0] == '1';
  const std::string_view scheme = tls ? "https://" : "http://";
  if (origin.size() <= scheme.size() || !equal_nocase(origin.substr(0, scheme.size()), scheme)) return false;
  origin.remove_prefix(scheme.size());
  const char* host = http_field(request, "host");
  if (!host || !*host || origin.find('/') != std::string_view::npos) return false;
  const authority o = split_authority(origin, tls), h = split_authority(host, tls);
  return equal_nocase(o.host, h.host) && o.port == h.port;
}

}  // namespace

bool http_request_foreign(const xml_obj* request) {
  // When present, this field decides alone and Origin is not read. "same-site" counts as foreign,
  // so a sibling subdomain does too.
  if (const char* site = http_field(request, "sec-fetch-site"))
    return !equal_nocase(site, "same-origin") && !equal_nocase(site, "none");
  const char* origin = http_field(request, "origin");
  return origin && !same_origin(origin, request);
}

bool http_cross_origin_refused(const xml_obj* request, bool changes_nothing) {
  if (!http_request_foreign(request)) return false;
  if (!changes_nothing) return true;
  const char* verb = http_value(request, "verb");
  const char* mode = http_field(request, "sec-fetch-mode");
  const char* dest = http_field(request, "sec-fetch-dest");
  // A missing destination passes as a document, but a stated one such as "iframe" does not, so a
  // foreign page cannot frame this one.
  const bool navigation = mode && equal_nocase(mode, "navigate") && (!dest || equal_nocase(dest, "document"));
  return !(navigation && (std::strcmp(verb, "GET") == 0 || std::strcmp(verb, "HEAD") == 0));
}

bool http_cross_origin_refuse(wsTcp& c, const xml_obj* request, bool keep_alive, bool signed_in) {
  // With signed_in set, client_log_first is not consulted and the line is written each time.
  if (runtime_event_switch_on(runtime_event_webdenied) &&
      (signed_in || client_log_first("cross-origin request refused", http_value(request, "ip"), client_log_level::info))) {
    log_line line("cross-origin request refused");
    line.add_field("ip", http_value(request, "ip"));
    // The path only: the query holds the session id.
    const std::string uri = http_value(request, "uri");
    line.add_field("path", uri.substr(0, std::min<size_t>(uri.find('?'), 200)));
    const char* site = http_field(request, "sec-fetch-site");
    const char* origin = http_field(request, "origin");
    if (site) line.add_field("site", site);
    if (origin) line.add_field("origin", origin);
  }
  // The page says why, inside the shell when the browser has a session (as the other error pages).
  const bool head = std::strcmp(http_value(request, "verb"), "HEAD") == 0;
  const int page = platform::file_open(".\\internal\\error_403_origin.htm", 1, 1, 0);
  xml_ptr fields(xml_new());
  // If the page cannot be opened, the 403 still goes out, without these fields.
  if (page >= 0) {
    http_add_field(fields.get(), "Content-Type", "text/html");
    http_add_field(fields.get(), "Cache-Control", "no-cache");
  }
  const bool sent = http_send_status_page(c, 403, "Access Forbidden", keep_alive, fields.get(), page, head);
  if (page >= 0) platform::file_close(page);
  return sent;
}
