#include "monitors/remote_install.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/qpc_stopwatch.h"
#include "base/strutil.h"
#include "clients/soap_status_names.h"
#include "config/credential_logon.h"
#include "config/sitesettings_obj.h"
#include "monitors/probe_support.h"

namespace {

enum : int32_t { MON_ACCESS_DENIED = 107, MON_NOT_FOUND = 121, MON_CRED_UNAVAILABLE = 159 };

constexpr const char kEnvelopeStart[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";
constexpr const char kEnvelopeEnd[] = "</soap:Body></soap:Envelope>";

void set_number(option_record* r, int32_t id, uint32_t v) {
  typed_value t = tv_from_u32(v);
  http_client_set_option(r, id, &t);
}

// Records what a request left in the session: the last status seen and, on failure, the code.
bool finish_request(remote_session& s, int rc, http_connection* holder) {
  if (holder && holder->options.find(HTTP_OPT_STATUS)) s.status = uint32_t(holder->options.number(HTTP_OPT_STATUS, 0));
  if (rc == HTTP_OK) return true;
  s.code = remote_http_result_code(rc, s.credentials, s.status, s.system_error, s.system_error_set);
  return false;
}

bool get_page(remote_session& s, const char* path, std::string& text) {
  MemQ answer;
  http_connection* holder = nullptr;
  int rc = http_client_get(s.client, &holder, &answer, s.endpoint.host.c_str(), s.endpoint.port, s.endpoint.secure,
                           path);
  if (!finish_request(s, rc, holder)) return false;
  text = answer.to_string();
  return true;
}

// POSTs one status service call; the parsed envelope's content on success. A failed request sets
// its code, an answer that is not a "soap:Envelope" document 109.
xml_ptr soap_call(remote_session& s, unsigned action, const std::string& operation) {
  MemQ body;
  body.append_str(kEnvelopeStart);
  body.append(operation);
  body.append_str(kEnvelopeEnd);
  xml_ptr extra(xml_new());
  xml_obj* h = xml_add_new_child(extra.get(), "header");
  xml_add_value(h, "name", "SOAPAction");
  xml_add_value(h, "value", kx_soap_status_actions[action]);
  h = xml_add_new_child(extra.get(), "header");
  xml_add_value(h, "name", "Content-Type");
  xml_add_value(h, "value", "text/xml");
  MemQ answer;
  http_connection* holder = nullptr;
  int rc = http_client_post(s.client, &holder, &answer, s.endpoint.host.c_str(), s.endpoint.port, s.endpoint.secure,
                            kx_soap_status_path, &body, extra.get());
  if (!finish_request(s, rc, holder)) return nullptr;
  const std::string text = answer.to_string();
  sz_ptr root;
  xml_ptr doc(xml_parse(text.c_str(), nullptr, nullptr, &root));
  if (!doc || !root || std::strcmp(root.get(), "soap:Envelope") != 0) {
    s.code = MON_UNREADABLE_ANSWER;
    return nullptr;
  }
  return doc;
}

// Fields of a comma-separated line; commas inside double quotes do not separate.
std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

std::string trim(const std::string& t) {
  size_t b = t.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = t.find_last_not_of(" \t");
  return t.substr(b, e - b + 1);
}

std::string unquote(const std::string& t) {
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
  return t;
}

// A field of the group list or status pages: one pair of quotes and the blanks around it removed.
std::string clean_field(const std::string& t) { return trim(unquote(trim(t))); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

bool counts(const xml_obj* info, const char* name) {
  const char* t = xml_value_text(info, name);
  return t && std::strcmp(t, "0") != 0;
}

// "nv/groupid": an optionally signed decimal 64-bit number ("-" alone reads 0).
bool read_group_id(const char* text, int64_t& id) {
  if (!text || !*text) return false;
  const bool negative = *text == '-';
  const char* p = negative ? text + 1 : text;
  uint64_t v = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    const unsigned d = unsigned(*p - '0');
    if (v > (uint64_t(INT64_MAX) + 1 - d) / 10) return false;
    v = v * 10 + d;
  }
  if (!negative && v > uint64_t(INT64_MAX)) return false;
  id = negative ? int64_t(0 - v) : int64_t(v);
  return true;
}

struct run_settings {
  const char* addr = nullptr;
  const char* port = nullptr;
  const char* proto = nullptr;
  const char* group_mode = nullptr;
  const char* group_id_text = nullptr;
  bool ignore_cn = false;
  bool ignore_ca = false;
};

run_settings read_settings(const xml_obj* settings) {
  run_settings r;
  r.addr = mon_param_text(settings, "nv/addr");
  r.port = mon_param_text(settings, "nv/port");
  r.proto = mon_param_text(settings, "nv/proto");
  r.group_mode = mon_param_text(settings, "nv/groupmode");
  r.group_id_text = mon_param_text(settings, "nv/groupid");
  r.ignore_cn = xml_get_bool(settings, "nv/ssl/ignorecn", false);
  r.ignore_ca = xml_get_bool(settings, "nv/ssl/ignoreca", false);
  return r;
}

void apply_options(http_client* client, const run_settings& r) {
  set_number(client, HTTP_OPT_IGNORE_NAME, r.ignore_cn ? 1 : 0);
  if (r.ignore_ca) set_number(client, HTTP_OPT_IGNORE_CA, 1);
}

remote_endpoint endpoint_of(const run_settings& r) {
  return remote_endpoint{r.addr, uint16_t(mon_read_decimal32(r.port)), strcasecmp(r.proto, "https") == 0};
}

}  // namespace

bool http_same_endpoint(http_client*, void* user, const char* host, uint16_t port, bool secure, const char*) {
  const auto* e = static_cast<const remote_endpoint*>(user);
  return e && host && strcasecmp(host, e->host.c_str()) == 0 && port == e->port && secure == e->secure;
}

int32_t remote_http_result_code(int rc, const http_credential_context* credentials, uint32_t status,
                                uint32_t& system_error, bool& system_error_set) {
  switch (rc) {
    case HTTP_E_ARGS:
    case HTTP_E_BAD_PATH: return MON_CLIENT_ERROR;
    case HTTP_E_CONNECT: return MON_CONNECT_FAILED;
    case HTTP_E_TIMEOUT: return MON_TIMED_OUT;
    case HTTP_E_LOST: return MON_DISCONNECTED;
    case HTTP_E_RESOLVE: return MON_NO_ADDRESS;
    case HTTP_E_TRANSPORT:  // a failed TLS handshake, as for the page monitors
    case HTTP_E_MALFORMED: return MON_BAD_PROTOCOL;
    case HTTP_E_TOO_LARGE: return MON_TOO_MUCH_DATA;
    case HTTP_E_AUTH_FAILED: return MON_ACCESS_DENIED;
    case HTTP_E_NO_CREDENTIALS:
    case HTTP_E_NO_SCHEME:
      if (credentials && credentials->system_error_set) {
        system_error = credentials->system_error;
        system_error_set = true;
      }
      return credentials && credentials->result ? int32_t(credentials->result) : MON_CRED_UNAVAILABLE;
    case HTTP_E_NTLM_CLOSED: return 182;
    case HTTP_E_STATUS:
      if (status == 403) return MON_ACCESS_DENIED;
      if (status == 404) return MON_NOT_FOUND;
      return MON_REFUSED;
    default:
      if (rc >= 17 && rc <= HTTP_E_CLIENT_CERT) return 165 + (rc - 17);
      return MON_REFUSED;
  }
}

bool remote_detect_version(remote_session& s, uint32_t& version) {
  version = 0;
  http_connection* holder = nullptr;
  int rc = http_client_head(s.client, &holder, nullptr, s.endpoint.host.c_str(), s.endpoint.port, s.endpoint.secure,
                            "/");
  if (!finish_request(s, rc, holder)) return false;
  const char* server = http_response_header(holder, "server");
  if (server && strncasecmp(server, "Kestrix ", 8) == 0) {
    const char* p = server + 8;
    while (*p && (*p < '0' || *p > '9')) ++p;
    for (; *p >= '0' && *p <= '9' && version < 100000; ++p) version = version * 10 + uint32_t(*p - '0');
  }
  if (version == 0) {
    s.code = MON_NOT_AN_INSTALLATION;
    return false;
  }
  return true;
}

xml_ptr remote_soap_get_groups(remote_session& s) {
  xml_ptr doc = soap_call(s, KX_SOAP_GET_GROUPS, "<GetGroups xmlns=\"" KX_SOAP_NAMESPACE "\" />");
  if (!doc) return nullptr;
  xml_obj* response = xml_find_child(xml_find_child(doc.get(), "soap:Body"), "GetGroupsResponse");
  xml_obj* list = xml_find_child(response, "GetGroupsResult");
  if (!list) {
    // "<GetGroupsResult></GetGroupsResult>" reads as an empty value: a peer without groups.
    const char* empty = xml_value_text(response, "GetGroupsResult");
    if (empty && !*empty) return xml_ptr(xml_new());
    s.code = MON_UNREADABLE_ANSWER;
    return nullptr;
  }
  return xml_ptr(xml_remove_child(response, list));
}

bool remote_soap_get_group(remote_session& s, int64_t group_id, bool& found, xml_ptr& info) {
  found = false;
  info.reset();
  char op[160];
  std::snprintf(op, sizeof op, "<GetGroup xmlns=\"" KX_SOAP_NAMESPACE "\"><id>%" PRId64 "</id></GetGroup>", group_id);
  xml_ptr doc = soap_call(s, KX_SOAP_GET_GROUP, op);
  if (!doc) return false;
  xml_obj* response = xml_find_child(xml_find_child(doc.get(), "soap:Body"), "GetGroupResponse");
  const char* answer = xml_value_text(response, "GetGroupResult");
  const bool yes = answer && strcasecmp(answer, "true") == 0;
  xml_obj* node = yes ? xml_find_child(response, "info") : nullptr;
  if (!answer || (!yes && strcasecmp(answer, "false") != 0) || (yes && !node)) {
    s.code = MON_UNREADABLE_ANSWER;
    return false;
  }
  found = yes;
  if (node) info.reset(xml_remove_child(response, node));
  return true;
}

xml_ptr remote_v6_parse_group_list(const std::string& text) {
  xml_ptr list(xml_new());
  for (const std::string& line : lines_of(text)) {
    std::vector<std::string> f = split_fields(line);
    if (f.size() < 2) continue;
    std::string id = clean_field(f[0]);
    const char* digits = id.c_str();
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    const size_t n = std::strlen(digits);
    if (n == 0 || n > 16 || std::strspn(digits, "0123456789abcdefABCDEF") != n) continue;
    std::string name = f[1];
    name.erase(0, name.find_first_not_of(' ') == std::string::npos ? name.size() : name.find_first_not_of(' '));
    name = unquote(name);
    char decimal[32];
    std::snprintf(decimal, sizeof decimal, "%" PRId64, int64_t(hex_to_u64(digits)));
    xml_obj* g = xml_add_new_child(list.get(), "rtGroup");
    xml_add_value(g, "id", decimal);
    xml_add_value(g, "name", name.c_str());
    xml_add_value(g, "isroot", name == "Global Group" ? "1" : "0");
    xml_add_value(g, "status", "Kestrix 6.x (unknown)");
  }
  xml_sort_spec spec;
  xml_sort_key_add(&spec, "isroot", XML_SORT_INT | XML_SORT_DESC);
  xml_sort_key_add(&spec, "name", 0);
  xml_sort_children(&spec, list.get(), "rtGroup");
  return list;
}

bool remote_v6_parse_group_status(const std::string& text, int64_t group_id, xml_ptr& status_node) {
  status_node.reset();
  for (const std::string& line : lines_of(text)) {
    std::vector<std::string> f = split_fields(line);
    if (f.size() < 4 || clean_field(f[3]).empty()) continue;
    uint64_t c[5] = {};  // ok, warn, down, lost, offline
    for (size_t i = 0; i < 5 && i < f.size(); ++i) {
      uint64_t v = 0;
      if (sz_to_uint64(clean_field(f[i]).c_str(), v)) c[i] = v;
    }
    const uint64_t ok = c[0], warn = c[1], down = c[2], lost = c[3], offline = c[4];
    const char* s = lost ? "0" : down ? "1" : warn ? "2" : ok ? "6" : "7";
    const char* status = lost ? "lost" : down ? "down" : warn ? "warn" : ok ? "up" : "unknown";
    status_node.reset(xml_new());
    xml_obj* n = status_node.get();
    auto number = [&](const char* name, uint64_t v, bool always) {
      if (v || always) xml_add_value(n, name, std::to_string(v).c_str());
    };
    xml_add_value(n, "s", s);
    xml_add_value(n, "status", status);
    xml_add_value(n, "id", std::to_string(group_id).c_str());
    xml_add_value(n, "name", "");
    xml_add_value(n, "isroot", "0");
    number("m_total", ok + warn + down + lost + offline, true);
    number("m_lost", lost, false);
    number("m_down", down, false);
    number("m_warn", warn, false);
    number("m_ok", ok, true);
    number("m_offline", offline, false);
    return true;
  }
  return false;
}

xml_ptr remote_v6_list_groups(remote_session& s) {
  std::string text;
  if (!get_page(s, "/em?stat_probe_listgroups", text)) return nullptr;
  return remote_v6_parse_group_list(text);
}

bool remote_v6_group_status(remote_session& s, int64_t group_id, bool& found, xml_ptr& status_node) {
  found = false;
  char path[64];
  std::snprintf(path, sizeof path, "/em?stat_probe_%" PRIX64, uint64_t(group_id));
  std::string text;
  if (!get_page(s, path, text)) return false;
  found = remote_v6_parse_group_status(text, group_id, status_node);
  return true;
}

xml_ptr mon_remote_install_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  const run_settings r = read_settings(settings.get());
  int64_t group_id = 0;
  if (!r.addr || !r.port || !r.proto || (r.group_mode && !read_group_id(r.group_id_text, group_id))) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  const bool use_proxy = xml_get_bool(settings.get(), "nv/useproxy", false);
  int64_t proxy_id = 0;
  std::unique_ptr<http_client> client = http_probe_client_new(maxtest, use_proxy, &proxy_id);
  apply_options(client.get(), r);

  credential_logon server_logon(uint64_t(mon_param_int64(settings.get(), "nv/cred/monitoring")));
  credential_logon proxy_logon(uint64_t(proxy_id > 0 ? proxy_id : 0));
  http_credential_context server, proxy;
  server.logon = &server_logon;
  proxy.logon = &proxy_logon;
  http_transfer_counter counter;
  remote_session s;
  s.client = client.get();
  s.endpoint = endpoint_of(r);
  s.credentials = &server;
  client->body_callback = http_count_bytes;
  client->body_user = &counter;
  client->server_credentials = http_supply_credential;
  client->server_credentials_user = &server;
  if (use_proxy) {
    client->proxy_credentials = http_supply_credential;
    client->proxy_credentials_user = &proxy;
  }
  client->release_credentials = http_release_credential;
  client->attempt_callback = http_same_endpoint;
  client->attempt_user = &s.endpoint;
  qpc_stopwatch watch;

  int32_t code = 0;
  uint32_t version = 0;
  if (!remote_detect_version(s, version)) {
    code = s.code;
  } else if (r.group_mode) {
    bool found = false;
    xml_ptr info;
    bool understood = true;
    if (version > 6) understood = remote_soap_get_group(s, group_id, found, info);
    else if (version == 6) understood = remote_v6_group_status(s, group_id, found, info);
    if (!understood) {
      code = s.code;
    } else if (!found) {
      code = MON_GROUP_GONE;
    } else {
      const bool members = counts(info.get(), "m_lost") || counts(info.get(), "m_down");
      const bool depends = counts(info.get(), "d_lost") || counts(info.get(), "d_down");
      if (strcasecmp(r.group_mode, "both") == 0)
        code = depends ? MON_GROUP_DEPENDENCY_DOWN : members ? MON_GROUP_MEMBER_DOWN : 0;
      else if (strcasecmp(r.group_mode, "members") == 0) code = members ? MON_GROUP_MEMBER_DOWN : 0;
      else if (strcasecmp(r.group_mode, "depends") == 0) code = depends ? MON_GROUP_DEPENDENCY_DOWN : 0;
    }
  }
  const uint64_t elapsed = watch.elapsed_ms();
  http_client_free(std::move(client));
  if (code == 0) {
    mon_result_pass(result, elapsed);
    return nullptr;
  }
  mon_result_fail(result, code);
  if (s.status) result.append(MON_METRIC_HTTP_STATUS, double(s.status));
  if (s.system_error_set) result.append(MON_METRIC_SYSTEM_ERROR, double(s.system_error));
  return nullptr;
}

void mon_remote_install_list_groups_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out) {
  out.reset(xml_new());
  const run_settings r = read_settings(settings.get());
  if (!r.addr || !r.port || !r.proto) {
    mon_page_error(out.get(), MON_MISSING_SETTING);
    return;
  }
  std::unique_ptr<http_client> client = http_client_new();
  http_client_set_header(client.get(), "User-Agent",
                         kx6_sitesettings_obj::user_agent_text(kx6_sitesettings_obj::cached_user_agent()));
  set_number(client.get(), HTTP_OPT_DEADLINE, mon_deadline(maxtest));
  set_number(client.get(), HTTP_OPT_MAX_BODY, 0x2000000);
  apply_options(client.get(), r);

  credential_logon server_logon(uint64_t(mon_param_int64(settings.get(), "nv/cred/monitoring")));
  http_credential_context server;
  server.logon = &server_logon;
  http_transfer_counter counter;
  remote_session s;
  s.client = client.get();
  s.endpoint = endpoint_of(r);
  s.credentials = &server;
  client->body_callback = http_count_bytes;
  client->body_user = &counter;
  client->server_credentials = http_supply_credential;
  client->server_credentials_user = &server;
  client->release_credentials = http_release_credential;
  client->attempt_callback = http_same_endpoint;
  client->attempt_user = &s.endpoint;

  xml_ptr list;
  uint32_t version = 0;
  if (remote_detect_version(s, version)) {
    if (version < 6) s.code = MON_NOT_AN_INSTALLATION;
    else if (version == 6) list = remote_v6_list_groups(s);
    else list = remote_soap_get_groups(s);
  }
  http_client_free(std::move(client));
  if (!list) {
    mon_page_error(out.get(), s.code ? s.code : MON_UNREADABLE_ANSWER);
    return;
  }
  if (r.group_id_text) {
    for (xml_item* it = list->first; it; it = it->next) {
      if (!(it->flags & XML_ELEMENT) || !it->child) continue;
      const char* id = xml_value_text(it->child, "id");
      if (id && strcasecmp(id, r.group_id_text) == 0) xml_set_value(it->child, "selected", "true");
    }
  }
  xml_add_child(out.get(), "groups", list.release());
}
