#include "clients/update_soap.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "base/memq.h"
#include "clients/http_client.h"
#include "clients/http_secure.h"

namespace {

xml_obj* child_named(const xml_obj* node, const char* name) { return node ? xml_find_child(node, name) : nullptr; }

xml_ptr post(http_client* client, const update_server& server, const char* path, const char* ns,
             const char* function, const std::string& envelope, int32_t& code) {
  code = 0;
  if (!client) {
    code = http_failure_result_code(HTTP_E_ARGS, 0);
    return nullptr;
  }
  MemQ body, answer;
  body.append(envelope);
  const std::string action = std::string("\"") + ns + "/" + function + "\"";
  xml_ptr headers(xml_new());
  for (const auto& [name, value] : {std::pair<const char*, const char*>{"SOAPAction", action.c_str()},
                                    {"Content-Type", "text/xml"}}) {
    xml_obj* h = xml_add_new_child(headers.get(), "header");
    xml_set_value(h, "name", name);
    xml_set_value(h, "value", value);
  }
  http_connection* holder = nullptr;
  const int kind = http_client_post(client, &holder, &answer, server.host.c_str(), server.port, server.secure, path,
                                    &body, headers.get());
  if (kind != HTTP_OK) {
    const uint32_t status = holder ? static_cast<uint32_t>(holder->options.number(HTTP_OPT_STATUS, 0)) : 0;
    code = http_failure_result_code(kind, status);
    return nullptr;
  }
  xml_ptr result = update_soap_result(answer.to_string(), function);
  if (!result) code = 109;
  return result;
}

}  // namespace

bool update_server_parse(const char* text, bool secure, update_server& out) {
  out = update_server{};
  out.secure = secure;
  out.port = secure ? 443 : 80;
  std::string t = text ? text : "";
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  size_t from = t.find_first_not_of(" \t");
  if (from == std::string::npos) return false;
  t.erase(0, from);
  std::string port;
  if (t[0] == '[') {
    const size_t close = t.find(']');
    if (close == std::string::npos || close == 1) return false;
    out.host = t.substr(1, close - 1);
    if (close + 1 < t.size()) {
      if (t[close + 1] != ':') return false;
      port = t.substr(close + 2);
      if (port.empty()) return false;
    }
  } else {
    const size_t colon = t.find(':');
    out.host = t.substr(0, colon);
    if (colon != std::string::npos) {
      if (t.find(':', colon + 1) != std::string::npos) return false;
      port = t.substr(colon + 1);
      if (port.empty()) return false;
    }
  }
  if (out.host.empty()) return false;
  for (char c : out.host)
    if (c == '/' || c == ' ' || c == '\t' || c == '@' || c == '?' || c == '#') return false;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const long n = std::strtol(port.c_str(), nullptr, 10);
    if (n < 1 || n > 65535) return false;
    out.port = static_cast<uint16_t>(n);
  }
  return true;
}

int32_t http_failure_result_code(int kind, uint32_t status) {
  switch (kind) {
    case HTTP_OK: return 0;
    case HTTP_E_ARGS:
    case HTTP_E_BAD_PATH: return 115;
    case HTTP_E_CONNECT: return 102;
    case HTTP_E_TIMEOUT: return 104;
    case HTTP_E_LOST: return 105;
    case HTTP_E_RESOLVE: return 103;
    case HTTP_E_TRANSPORT: return 112;
    case HTTP_E_MALFORMED: return 108;
    case HTTP_E_TOO_LARGE: return 114;
    case HTTP_E_AUTH_FAILED:
    case HTTP_E_NO_CREDENTIALS:
    case HTTP_E_NO_SCHEME:
    case HTTP_E_NTLM_CLOSED: return 107;
    case HTTP_E_STATUS:
      if (status == 403) return 107;
      if (status == 404) return 121;
      return 116;
    default:
      if (kind >= HTTP_E_CERT_INVALID && kind <= HTTP_E_CLIENT_CERT) return 165 + (kind - HTTP_E_CERT_INVALID);
      return 116;
  }
}

std::string update_soap_envelope(const char* ns, const char* function,
                                 std::initializer_list<std::pair<const char*, std::string>> children) {
  MemQ q;
  q.append_str(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<soap:Body><");
  q.append_str(function);
  q.append_str(" xmlns=\"");
  xml_escape_attr(q, ns);
  q.append_str("\">");
  // The children are a version and a number; escaping keeps them as they are and anything else sound.
  for (const auto& [name, text] : children) {
    q.append_byte('<');
    q.append_str(name);
    q.append_byte('>');
    xml_escape_text(q, text.c_str());
    q.append_str("</");
    q.append_str(name);
    q.append_byte('>');
  }
  q.append_str("</");
  q.append_str(function);
  q.append_str("></soap:Body></soap:Envelope>");
  return q.to_string();
}

xml_ptr update_soap_result(const std::string& answer, const char* function) {
  sz_ptr root;
  xml_ptr doc(xml_parse(answer.c_str(), nullptr, nullptr, &root));
  if (!doc || !root || std::strcmp(root.get(), "soap:Envelope") != 0) return nullptr;
  const std::string response = std::string(function) + "Response", result = std::string(function) + "Result";
  xml_obj* r = child_named(child_named(child_named(doc.get(), "soap:Body"), response.c_str()), result.c_str());
  if (!r) return nullptr;
  return xml_ptr(xml_remove_child(r->parent, r));
}

xml_ptr soap_get_update_build_info(http_client* client, const update_server& server, const char* version_id,
                                   int32_t& code) {
  const char* f = "GetUpdateBuildInfo";
  return post(client, server, update_soap_updates_path, update_soap_updates_namespace, f,
              update_soap_envelope(update_soap_updates_namespace, f, {{"versionid", version_id ? version_id : ""}}),
              code);
}

xml_ptr soap_get_tip_info(http_client* client, const update_server& server, const char* version_id,
                          uint32_t newest_tip, int32_t& code) {
  const char* f = "GetTipInfo";
  return post(client, server, update_soap_tips_path, update_soap_tips_namespace, f,
              update_soap_envelope(update_soap_tips_namespace, f,
                                   {{"versionid", version_id ? version_id : ""}, {"utc", std::to_string(newest_tip)}}),
              code);
}
