/*
 * Finds a certificate by issuer and serial number among the PEM files of a folder and builds an
 * OpenSSL context with it. The XML overload of ssl_load_server_cert only collects the settings and
 * calls the other one, which searches the files, takes the key and chain that go with the match,
 * and stores the finished context in the record. Results are SEC_E_ status codes, and failures are
 * also printed to standard output. The record is released before anything else, whatever the
 * outcome.
 */
#include "clients/ssl_server_cert.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/xml.h"
#include "clients/openssl_ptr.h"
#include "platform/paths.h"

namespace {

// Keys are never protected by a pass phrase here; never prompt on a terminal.
int no_password(char*, int, int, void*) { return -1; }

// CERT_RDN_* value type <-> the ASN.1 string type given to OpenSSL. Types whose raw bytes are not the
// UTF-8 text (BMP, universal, any) are converted from UTF-8; names compare in canonical form anyway.
constexpr std::pair<uint32_t, int> kRdnTypes[] = {
    {2, V_ASN1_OCTET_STRING},   {3, V_ASN1_NUMERICSTRING}, {4, V_ASN1_PRINTABLESTRING}, {5, V_ASN1_T61STRING},
    {6, V_ASN1_VIDEOTEXSTRING}, {7, V_ASN1_IA5STRING},     {8, V_ASN1_GRAPHICSTRING},   {9, V_ASN1_VISIBLESTRING},
    {10, V_ASN1_GENERALSTRING}, {13, V_ASN1_UTF8STRING},
};

// A number outside the table, such as 12 or the 0 of a missing value type, yields MBSTRING_UTF8:
// OpenSSL then reads the text as UTF-8 and picks the string type itself.
int asn1_type(uint32_t valuetype) {
  for (const auto& [rdn, asn1] : kRdnTypes)
    if (rdn == valuetype) return asn1;
  return MBSTRING_UTF8;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits per byte, most significant first; an odd final digit is ignored. Null on a non-digit.
std::unique_ptr<BIGNUM, bn_free> serial_from_hex(const std::string& hex) {
  std::string bytes;
  // "0A1B" becomes the bytes 10 and 27, the number 2587. Text with fewer than two digits gives no
  // bytes and so null.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return nullptr;
    bytes.push_back(char(hi * 16 + lo));
  }
  if (bytes.empty()) return nullptr;
  return std::unique_ptr<BIGNUM, bn_free>(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), nullptr));
}

// The PEM reader passes over blocks of other kinds, so a file may hold a key beside its
// certificates. A file that cannot be opened gives an empty list.
std::vector<x509_ptr> read_certs(const std::string& file) {
  std::vector<x509_ptr> out;
  std::unique_ptr<BIO, bio_free> b(BIO_new_file(file.c_str(), "r"));
  if (!b) return out;
  while (X509* x = PEM_read_bio_X509(b.get(), nullptr, no_password, nullptr)) out.emplace_back(x);
  ERR_clear_error();  // the end of the file reads as an error
  return out;
}

// Opens the file anew and reads from its start, so the key may stand before or after the
// certificates. An encrypted key gives null, because no_password refuses.
pkey_ptr read_key(const std::string& file) {
  std::unique_ptr<BIO, bio_free> b(BIO_new_file(file.c_str(), "r"));
  if (!b) return nullptr;
  pkey_ptr k(PEM_read_bio_PrivateKey(b.get(), nullptr, no_password, nullptr));
  ERR_clear_error();
  return k;
}

// Prints the failure and returns the status unchanged, so a caller can report and return in one
// statement. A status without a listed name is printed as a number only.
uint32_t credentials_failed(uint32_t status) {
  const char* name = nullptr;
  switch (status) {
    case SEC_E_INSUFFICIENT_MEMORY: name = "SEC_E_INSUFFICIENT_MEMORY"; break;
    case SEC_E_INTERNAL_ERROR: name = "SEC_E_INTERNAL_ERROR"; break;
    case SEC_E_SECPKG_NOT_FOUND: name = "SEC_E_SECPKG_NOT_FOUND"; break;
    case SEC_E_NOT_OWNER: name = "SEC_E_NOT_OWNER"; break;
    case SEC_E_UNKNOWN_CREDENTIALS: name = "SEC_E_UNKNOWN_CREDENTIALS"; break;
    case SEC_E_NO_CREDENTIALS: name = "SEC_E_NO_CREDENTIALS"; break;
  }
  if (name) {
    std::printf("**** Error 0x%x returned by AcquireCredentialsHandle (%s)\n", status, name);
  } else {
    std::printf("**** Error 0x%x returned by AcquireCredentialsHandle\n", status);
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

// The reverse of asn1_type, with the two types missing from the table added by hand; any other
// type is given as 13, the UTF-8 string.
uint32_t ssl_rdn_valuetype(int asn1_string_type) {
  for (const auto& [rdn, asn1] : kRdnTypes)
    if (asn1 == asn1_string_type) return rdn;
  return asn1_string_type == V_ASN1_BMPSTRING ? 12 : asn1_string_type == V_ASN1_UNIVERSALSTRING ? 11 : 13;
}

// Each inner list becomes one RDN, in the order given. Order and grouping count, because the
// result is compared with the issuer name of a certificate as a whole. An OID or value that
// OpenSSL rejects gives null.
std::unique_ptr<X509_NAME, x509_name_free> ssl_build_name_info(
    const std::vector<std::vector<ssl_rdn_attribute>>& issuerdetails) {
  if (issuerdetails.empty()) return nullptr;
  std::unique_ptr<X509_NAME, x509_name_free> name(X509_NAME_new());
  if (!name) return nullptr;
  for (const auto& rdn : issuerdetails) {
    int set = 0;  // the first attribute opens a new RDN, the others join it
    for (const auto& a : rdn) {
      // The 1 admits only dotted numbers, so a short name such as "CN" is refused.
      ASN1_OBJECT* obj = OBJ_txt2obj(a.oid.c_str(), 1);
      if (!obj) return nullptr;
      int ok = X509_NAME_add_entry_by_OBJ(name.get(), obj, asn1_type(a.valuetype),
                                          reinterpret_cast<const unsigned char*>(a.value.data()),
                                          int(a.value.size()), -1, set);
      // The entry holds its own copy of the object, and freeing it before the test covers the
      // failing path too.
      ASN1_OBJECT_free(obj);
      if (!ok) return nullptr;
      set = -1;
    }
  }
  return name;
}

uint32_t ssl_load_server_cert(tls_server_context& record, const ssl_cert_settings& settings,
                              const std::string& certs_folder) {
  record.release();
  // No issuer or no serial number means that no certificate is configured, which is not an error.
  // SEC_E_OK alone therefore does not show that a context exists; ssl_ctx and acquired are set
  // only at the end.
  if (settings.issuerdetails.empty() || settings.serialnumber.empty()) return SEC_E_OK;

  auto issuer = ssl_build_name_info(settings.issuerdetails);
  auto serial = serial_from_hex(settings.serialnumber);
  x509_ptr cert;
  std::vector<x509_ptr> chain;
  pkey_ptr key;
  std::string folder = platform::native_path(certs_folder);
  std::vector<std::string> files;
  // With an error code, a folder that cannot be opened gives no files instead of an exception, and
  // the search ends as not found.
  std::error_code ec;
  if (!folder.empty()) {
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      if (e.is_regular_file(ec)) files.push_back(e.path().string());
  }
  // Directory order is unspecified; sorting makes the same file win each time when several match.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    if (!issuer || !serial) break;
    auto certs = read_certs(f);
    for (size_t i = 0; i < certs.size() && !cert; ++i) {
      // The comparison uses the canonical form, which ignores letter case and extra spaces in text
      // values.
      if (X509_NAME_cmp(X509_get_issuer_name(certs[i].get()), issuer.get()) != 0) continue;
      std::unique_ptr<BIGNUM, bn_free> s(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certs[i].get()), nullptr));
      // Serial numbers are compared as numbers, so leading zeros in the setting do not matter.
      if (!s || BN_cmp(s.get(), serial.get()) != 0) continue;
      // Moving the match out leaves a null entry in certs, which the chain loop skips. The outer
      // loop must not go on over these emptied entries; its test of cert ends it.
      cert = std::move(certs[i]);
      for (auto& other : certs)
        if (other) chain.push_back(std::move(other));
      key = read_key(f);
      // A key in the certificate's own file comes first, then the file of the same name with the
      // extension .key: srv.pem leads to srv.key.
      if (!key) {
        std::filesystem::path kp(f);
        key = read_key(kp.replace_extension(".key").string());
      }
    }
    // The first match ends the search even without a key; the missing key then fails below as
    // SEC_E_UNKNOWN_CREDENTIALS.
    if (cert) break;
  }
  if (!cert) {
    std::printf("**** Error 0x%x returned by CertFindCertificateInStore\n", unsigned(SEC_E_NO_CREDENTIALS));
    std::fflush(stdout);
    return SEC_E_NO_CREDENTIALS;
  }

  SSL_CTX* ctx = SSL_CTX_new(record.server ? TLS_server_method() : TLS_client_method());
  if (!ctx) return credentials_failed(SEC_E_INSUFFICIENT_MEMORY);
  bool ok = true;
  if (record.server) {
    ok = tls_server_profile(ctx);
  } else {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Has to come before the certificate is set, since OpenSSL checks the certificate's key
    // strength against the level at that point; level 2 refuses RSA keys under 2048 bits.
    SSL_CTX_set_security_level(ctx, 2);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  }
  // The order counts: a missing key stops the chain before OpenSSL sees it, and the last call
  // checks that key and certificate belong together.
  ok = ok && key && SSL_CTX_use_certificate(ctx, cert.get()) == 1 && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1 &&
            SSL_CTX_check_private_key(ctx) == 1;
  for (auto& c : chain) {
    if (!ok) break;
    // add1 takes its own reference, so the pointers in chain still free theirs.
    ok = SSL_CTX_add1_chain_cert(ctx, c.get()) == 1;
  }
  // Entries left in the thread's error queue could make a later SSL_get_error report a failure
  // that did not happen.
  ERR_clear_error();
  if (!ok) {
    SSL_CTX_free(ctx);
    return credentials_failed(SEC_E_UNKNOWN_CREDENTIALS);
  }
  // From here on the record holds the context; until then the failing path has to free it.
  record.ssl_ctx = ctx;
  record.acquired = true;
  return SEC_E_OK;
}

// A null node or one without issuerdetails leaves the settings empty, which the other overload
// answers with SEC_E_OK and no context.
uint32_t ssl_load_server_cert(tls_server_context& record, const xml_obj* node, const std::string& certs_folder) {
  ssl_cert_settings settings;
  const xml_obj* issuer = node ? xml_find_child(node, "issuerdetails") : nullptr;
  if (issuer) {
    xml_iter rdns{issuer};
    const char* name;
    xml_obj* rdn;
    xml_value* v;
    while (xml_iter_next(rdns, &name, &rdn, &v)) {
      // Plain values are skipped, and child names are not checked: each child node counts as one
      // RDN, and each node inside it as an attribute.
      if (!rdn) continue;
      std::vector<ssl_rdn_attribute> attrs;
      xml_iter it{rdn};
      xml_obj* attr;
      while (xml_iter_next(it, &name, &attr, &v)) {
        if (!attr) continue;
        attrs.push_back({xml_get_text(attr, "oid", ""), xml_get_uint(attr, "valuetype", 0, 0xFFFF, 0),
                         xml_get_text(attr, "value", "")});
      }
      settings.issuerdetails.push_back(std::move(attrs));
    }
  }
  if (node) settings.serialnumber = xml_get_text(node, "serialnumber", "");
  return ssl_load_server_cert(record, settings, certs_folder);
}
