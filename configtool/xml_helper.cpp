#include "configtool/xml_helper.h"

#include "base/file_replace.h"
#include "base/memq.h"
#include "configtool/config_app.h"
#include "configtool/service_owner.h"
#include "platform/ascii.h"
#include "platform/errors.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>

namespace kxconfig {

namespace {

const char* text_or_empty(const xml_obj* node, const char* name) {
  const char* t = xml_value_text(node, name);
  return t ? t : "";
}

bool is_named(const xml_item* it, const char* name, bool nocase) {
  if (!it->is_element()) return false;
  return nocase ? platform::ascii_iequals(it->name, name) : std::strcmp(it->name, name) == 0;
}

bool ipv4_of(const char* text, uint32_t& out) {
  in_addr a{};
  if (!text || ::inet_pton(AF_INET, text, &a) != 1) return false;
  out = a.s_addr;
  return true;
}

uint16_t port_of(const char* text) { return static_cast<uint16_t>(std::atoi(text ? text : "")); }

constexpr const char* help_suffix =
    "/help/wwhelp/wwhimpl/js/html/wwhelp.htm#context=Kestrix&amp;file=kxMonAG_Overview_Introduction.htm";

bool write_url_file(config_app& app, const char* name, const std::string& text) {
  MemQ q;
  q.append(text.data(), static_cast<uint32_t>(text.size()));
  if (file_replace(std::string(".\\") + name, q, false)) {
    auto manager = app.open_manager ? app.open_manager() : nullptr;
    give_to_service_account(std::string(".\\") + name, monitoring_service_account(manager.get()));
    return true;
  }
  const uint32_t cause = platform::last_error();
  app.box(std::string("Failure Updating Kestrix Url File.\r\nFilename=") + name + "\r\nCause#=" +
              std::to_string(cause),
          tui::buttons::ok, tui::icon::error);
  return false;
}

}  // namespace

xml_ptr xml_name_from_cert_name(const cert_name& name) {
  xml_ptr root(xml_new());
  for (const auto& rdn : name) {
    xml_obj* r = xml_add_new_child(root.get(), "RDN");
    for (const auto& attr : rdn) {
      xml_obj* a = xml_add_new_child(r, "Attr");
      xml_add_value(a, "valuetype", std::to_string(attr.value_type).c_str());
      xml_add_value(a, "oid", attr.oid.c_str());
      xml_add_value(a, "value", attr.value.c_str());  // up to the first zero byte
    }
  }
  return root;
}

void cfgxml_replace_value(xml_obj* element, const char* name, const std::string& text) {
  xml_value* v = xml_find_value(element, name);
  if (!v) return;
  xml_remove_value(element, v);
  xml_add_value(element, name, text.c_str());
}

void cfgxml_put_value(xml_obj* node, const char* path, const std::string& text) {
  xml_remove_values_at_path(node, path);
  xml_add_value_at_path(node, path, text.c_str());
}

std::string CXmlHelper::GetText(const char* name) {
  text_ = text_or_empty(node_, name);
  return text_;
}

bool CXmlHelper::GetValue(const char* element, const char* value, std::string& out) {
  out.clear();
  xml_obj* e = xml_find_child(node_, element);
  if (!e) return false;
  out = CXmlHelper(e).GetText(value);
  return !out.empty();
}

bool CXmlHelper::GetValues(const char* element, const char* value, std::vector<std::string>& out) {
  out.clear();
  for (const xml_item* it = node_ ? node_->first : nullptr; it; it = it->next) {
    if (!is_named(it, element, false)) continue;
    const char* t = text_or_empty(it->child, value);
    if (*t) out.emplace_back(t);
  }
  return true;
}

void CXmlHelper::RemoveElements(const char* element) {
  while (xml_obj* e = xml_find_child(node_, element)) xml_free(e);
}

bool CXmlHelper::HasSslCertificate() {
  const xml_obj* e = xml_find_child(node_, "sslcertificate");
  return e && xml_find_value(e, "serialnumber");
}

void CXmlHelper::WriteSslCertificate(const xml_obj* issuer, const std::string& serial, const std::string& cn,
                                     const std::string& issuer_string, const std::string& self_signed,
                                     const std::string& start_date, const std::string& expire_date) {
  if (xml_obj* old = xml_find_child(node_, "sslcertificate")) xml_free(old);
  xml_ptr e(xml_new());
  xml_add_child(e.get(), "issuerdetails", issuer ? xml_clone(issuer) : xml_new());
  cfgxml_put_value(e.get(), "serialnumber", serial);
  cfgxml_put_value(e.get(), "IssuerString", issuer_string);
  cfgxml_put_value(e.get(), "CN", cn);
  cfgxml_put_value(e.get(), "StartDate", start_date);
  cfgxml_put_value(e.get(), "ExpireDate", expire_date);
  if (self_signed == "1") cfgxml_put_value(e.get(), "selfsignserialnumber", serial);
  cfgxml_put_value(e.get(), "SelfSigned", self_signed);
  xml_add_child(node_, "sslcertificate", e.release());
}

bool CXmlHelper::NextCertificate(std::vector<std::string>& texts, xml_ptr& copy) {
  texts.clear();
  copy.reset();
  if (!cursor_list_) return false;
  cursor_item_ = cursor_item_ ? cursor_item_->next : cursor_list_->first;
  if (!cursor_item_) return false;
  if (is_named(cursor_item_, "cert", false)) {
    for (const char* name : {"issuedto", "issuedby", "ExpireDate", "serialnumber", "CN"})
      texts.emplace_back(text_or_empty(cursor_item_->child, name));
    copy.reset(xml_clone(cursor_item_->child));
  }
  return true;
}

bool CXmlHelper::GetPreferredServer(std::string& bind, std::string& port, bool& secure) {
  secure = false;
  const bool has_cert = HasSslCertificate();
  bool have_fallback = false;
  for (const xml_item* it = node_ ? node_->first : nullptr; it; it = it->next) {
    if (!is_named(it, "server", true)) continue;
    const char* s = xml_value_text(it->child, "secure");
    if (!s) continue;  // without `secure` an entry is neither plain nor secure: passed over
    if (platform::ascii_iequals(s, "true") && has_cert) {
      bind = text_or_empty(it->child, "bind");
      port = text_or_empty(it->child, "port");
      secure = true;
      return true;
    }
    if (platform::ascii_iequals(s, "false") && !have_fallback) {
      bind = text_or_empty(it->child, "bind");
      port = text_or_empty(it->child, "port");
      if (!has_cert) return true;
      have_fallback = true;  // a later secure entry still wins
    }
  }
  return true;
}

bool CXmlHelper::FindServerEntries(const char* bind, const char* port, std::vector<xml_obj*>& out) {
  out.clear();
  if (!bind || !port) return false;
  uint32_t want = 0;
  const bool want_ok = ipv4_of(bind, want);
  for (const xml_item* it = node_ ? node_->first : nullptr; it; it = it->next) {
    if (!is_named(it, "server", true)) continue;
    const char* b = xml_value_text(it->child, "bind");
    const char* p = xml_value_text(it->child, "port");
    if (!b || !*b || !p || !*p) continue;
    uint32_t have = 0;
    if (want_ok && ipv4_of(b, have) && have == want && port_of(p) == port_of(port)) out.push_back(it->child);
  }
  return true;
}

bool CXmlHelper::FindIpRanges(const char* start, const char* stop, std::vector<xml_obj*>& out) {
  out.clear();
  if (!start || !stop) return false;
  uint32_t a = 0, b = 0;
  const bool ok = ipv4_of(start, a) && ipv4_of(stop, b);
  for (const xml_item* it = node_ ? node_->first : nullptr; it; it = it->next) {
    if (!is_named(it, "iprange", true)) continue;
    const char* s = xml_value_text(it->child, "start");
    const char* e = xml_value_text(it->child, "stop");
    if (!s || !e || !*e) continue;
    uint32_t have_a = 0, have_b = 0;
    if (ok && ipv4_of(s, have_a) && ipv4_of(e, have_b) && have_a == a && have_b == b) out.push_back(it->child);
  }
  return true;
}

bool write_internet_shortcut(config_app& app, std::string bind, const std::string& port, bool secure) {
  std::string head = "[InternetShortcut]\nURL=http";
  if (secure) {
    head += "s";
    std::string cn;
    CXmlHelper h(app.m_pConfigXml.get());
    if (h.HasSslCertificate() && h.GetValue("sslcertificate", "CN", cn) && !cn.empty()) {
      addrinfo hints{};
      hints.ai_family = AF_INET;
      hints.ai_flags = AI_CANONNAME;
      addrinfo* res = nullptr;
      if (::getaddrinfo(cn.c_str(), nullptr, &hints, &res) == 0 && res) {
        if (res->ai_canonname && *res->ai_canonname) bind = res->ai_canonname;
        ::freeaddrinfo(res);
      }
    }
  }
  const std::string host = bind == "0.0.0.0" ? "localhost" : bind;
  const std::string web = head + "://" + host + ":" + port;
  if (!write_url_file(app, "kestrix.url", web)) return false;
  return write_url_file(app, "kestrix_help.url", web + help_suffix);
}

bool write_url_files_from_config(config_app& app) {
  if (!app.m_pConfigXml) return false;
  std::string bind, port;
  bool secure = false;
  CXmlHelper(app.m_pConfigXml.get()).GetPreferredServer(bind, port, secure);
  return write_internet_shortcut(app, bind, port, secure);
}

}  // namespace kxconfig
