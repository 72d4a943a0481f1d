/*
 * Describes a config.xml tree in words, and swaps its certificate choice when the installation
 * does not hold that certificate with its key. fit_config_xml parses the text, asks
 * certificate_here about the backup's certificate and then about the installation's own, and turns
 * the tree back into text only when the choice changes. certificate_of supplies the wording for
 * messages and also the test for whether a document names a certificate, so an empty string from
 * it means none throughout. No file is written here: the result goes back through the caller's
 * string.
 */
#include "restore/restore_config_xml.h"

#include "base/memq.h"
#include "configtool/cert_store.h"
#include "config/config_xml.h"
#include "platform/ascii.h"
#include "platform/paths.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <filesystem>
#include <memory>

namespace kxrestore {

namespace {

// "\"CN\" (serial 0A1B...)", or "" when the element names no certificate.
std::string certificate_of(const xml_obj* doc) {
  const xml_obj* cert = doc ? xml_find_child(doc, "sslcertificate") : nullptr;
  const char* serial = cert ? xml_get_text(cert, "serialnumber", nullptr) : nullptr;
  // An element without a serial number counts as naming no certificate, even when it has a CN. The
  // empty element that fit_config_xml writes when there is no choice to keep reads back the same
  // way.
  if (!serial || !*serial) return {};
  const char* cn = xml_get_text(cert, "CN", "");
  return (*cn ? "\"" + std::string(cn) + "\" " : std::string()) + "(serial " + serial + ")";
}

struct bio_free {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct pkey_free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// Gives null when the file cannot be opened or yields no private key, so the caller can try one
// place after another.
std::unique_ptr<EVP_PKEY, pkey_free> key_in(const std::filesystem::path& file) {
  std::unique_ptr<BIO, bio_free> bio(BIO_new_file(file.c_str(), "r"));
  return std::unique_ptr<EVP_PKEY, pkey_free>(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                                  : nullptr);
}

// Whether the store holds the certificate the document names, with its key (in its file or in
// <name>.key beside it), as the service looks for it.
bool certificate_here(const xml_obj* doc) {
  if (certificate_of(doc).empty()) return true;  // none named
  const std::string wanted = xml_get_text(xml_find_child(doc, "sslcertificate"), "serialnumber", "");
  std::error_code ec;
  // With the error code passed, a store folder that does not exist gives an empty loop and the
  // answer false, not an exception.
  for (const auto& e : std::filesystem::directory_iterator(platform::native_path(".\\config\\certs"), ec)) {
    if (!e.is_regular_file(ec) || e.path().extension() == ".key") continue;
    std::unique_ptr<BIO, bio_free> bio(BIO_new_file(e.path().c_str(), "r"));
    kxconfig::x509_ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Case is ignored, so a serial written 0a1b matches 0A1B.
    if (!cert || !platform::ascii_iequals(kxconfig::cert_serial_text(cert.get()), wanted)) continue;
    auto key = key_in(e.path());
    // For a certificate in site.pem the second place tried is site.key.
    if (!key) key = key_in(std::filesystem::path(e.path()).replace_extension(".key"));
    // PEM reads that found nothing leave entries in OpenSSL's per-thread error queue. They are
    // dropped so that a later OpenSSL call is not blamed for them.
    ERR_clear_error();
    // A key that does not fit the certificate does not end the search: another file may hold the
    // same certificate with its own key.
    if (key && X509_check_private_key(cert.get(), key.get()) == 1) return true;
  }
  ERR_clear_error();
  return false;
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

// `text` changes only on the last path: when it does not parse, or when its certificate choice can
// stand, the caller keeps the bytes it passed in.
bool fit_config_xml(std::string& text, std::string& note) {
  note.clear();
  xml_ptr doc(xml_parse(text.c_str()));
  if (!doc) return false;
  if (certificate_here(doc.get())) return true;
  xml_ptr own = config_read_server_xml();
  const xml_obj* own_cert = own ? xml_find_child(own.get(), "sslcertificate") : nullptr;
  // The installation's own choice has to pass the same test. If it fails, or there is no readable
  // config.xml, own_text stays empty and the restored file names no certificate.
  const std::string own_text = own && certificate_here(own.get()) ? certificate_of(own.get()) : "";
  note = "The backup's config.xml names the web server certificate " + certificate_of(doc.get()) +
         ", which this installation's certificate store (config\\certs) does not hold with its key: the restore "
         "keeps this installation's own certificate choice (" + (own_text.empty() ? std::string("none") : own_text) +
         ").";
  xml_free_children(doc.get(), "sslcertificate");
  // The element is cloned because `own` frees its tree on return, while `doc` needs an element of
  // its own.
  xml_add_child(doc.get(), "sslcertificate", own_cert && !own_text.empty() ? xml_clone(own_cert) : xml_new());
  MemQ q;
  xml_write(q, doc.get(), "config", false, 0);
  text = q.read_string();
  return true;
}

}  // namespace kxrestore
