#include "restore/restore_config_xml.h"

#include "base/memq.h"
#include "clients/ssl_server_cert.h"
#include "config/config_xml.h"
#include "platform/ascii.h"

namespace kxrestore {

namespace {

// "\"CN\" (serial 0A1B...)", or "" when the element names no certificate.
std::string certificate_of(const xml_obj* doc) {
  const xml_obj* cert = doc ? xml_find_child(doc, "sslcertificate") : nullptr;
  const char* serial = cert ? xml_get_text(cert, "serialnumber", nullptr) : nullptr;
  if (!serial || !*serial) return {};
  const char* cn = xml_get_text(cert, "CN", "");
  return (*cn ? "\"" + std::string(cn) + "\" " : std::string()) + "(serial " + serial + ")";
}

bool certificate_here(const xml_obj* doc) {
  if (certificate_of(doc).empty()) return true;  // none named
  tls_server_context probe;
  return ssl_load_server_cert(probe, xml_find_child(doc, "sslcertificate")) == 0 && probe.credentials();
}

}  // namespace

std::string config_xml_contents(const xml_obj* doc) {
  std::string bindings;
  size_t ranges = 0;
  xml_iter it{const_cast<xml_obj*>(doc)};
  const char* name = nullptr;
  xml_obj* child = nullptr;
  xml_value* value = nullptr;
  while (xml_iter_next(it, &name, &child, &value)) {
    if (!child) continue;
    if (platform::ascii_iequals(name, "server")) {
      const bool secure = platform::ascii_iequals(xml_get_text(child, "secure", "false"), "true");
      bindings += std::string(bindings.empty() ? "" : ", ") + (secure ? "https://" : "http://") +
                  xml_get_text(child, "bind", "?") + ":" + xml_get_text(child, "port", "?");
    } else if (platform::ascii_iequals(name, "iprange")) {
      ++ranges;
    }
  }
  const bool denied = platform::ascii_iequals(xml_get_text(doc, "iprangedeny", "false"), "true");
  const std::string cert = certificate_of(doc);
  const char* port = xml_get_text(doc, "reportingsrv/port", nullptr);
  return "web server bindings " + (bindings.empty() ? std::string("none") : bindings) +
         "; address lockout: every address " + (denied ? "denied" : "granted") + " access by default, " +
         std::to_string(ranges) + " address range" + (ranges == 1 ? "" : "s") + " listed; web server certificate " +
         (cert.empty() ? std::string("none") : cert) + "; report link port " +
         (port && *port ? std::string(port) : std::string("13789 (the default)"));
}

bool fit_config_xml(std::string& text, std::string& note) {
  note.clear();
  xml_ptr doc(xml_parse(text.c_str()));
  if (!doc) return false;
  if (certificate_here(doc.get())) return true;
  xml_ptr own = config_read_server_xml();
  const xml_obj* own_cert = own ? xml_find_child(own.get(), "sslcertificate") : nullptr;
  const std::string own_text = own && certificate_here(own.get()) ? certificate_of(own.get()) : "";
  note = "The backup's config.xml names the web server certificate " + certificate_of(doc.get()) +
         ", which this installation's certificate store (config\\certs) does not hold with its key: the restore "
         "keeps this installation's own certificate choice (" + (own_text.empty() ? std::string("none") : own_text) +
         ").";
  xml_free_children(doc.get(), "sslcertificate");
  xml_add_child(doc.get(), "sslcertificate", own_cert && !own_text.empty() ? xml_clone(own_cert) : xml_new());
  MemQ q;
  xml_write(q, doc.get(), "config", false, 0);
  text = q.read_string();
  return true;
}

}  // namespace kxrestore
