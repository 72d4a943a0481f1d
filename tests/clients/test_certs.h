// Test certificates made at test time with OpenSSL: a key, a certificate signed by a given issuer (or
// itself) with chosen validity times relative to now, subject alternative names and a CA flag, written
// as PEM files.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

namespace kx_test {

struct test_cert {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};

  bool write(const std::string& cert_file, const std::string& key_file) const {
    FILE* f = std::fopen(cert_file.c_str(), "w");
    if (!f) return false;
    bool ok = PEM_write_X509(f, cert.get()) == 1;
    std::fclose(f);
    if (key_file.empty()) return ok;
    f = std::fopen(key_file.c_str(), key_file == cert_file ? "a" : "w");
    if (!f) return false;
    ok = ok && PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    return ok;
  }
};

// cn: the subject's common name; san: "IP:127.0.0.1,DNS:localhost" style or empty; issuer null: self-signed.
inline test_cert make_cert(const std::string& cn, const std::string& san, const test_cert* issuer, bool ca,
                           long not_before, long not_after, long serial = 1) {
  test_cert t;
  t.key.reset(EVP_EC_gen("P-256"));
  t.cert.reset(X509_new());
  X509* x = t.cert.get();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), not_before);
  X509_gmtime_adj(X509_getm_notAfter(x), not_after);
  X509_set_pubkey(x, t.key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kestrix Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->cert.get()) : name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer ? issuer->cert.get() : x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (e) X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  };
  add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
  add(NID_subject_key_identifier, "hash");
  if (!san.empty()) add(NID_subject_alt_name, san.c_str());
  X509_sign(x, issuer ? issuer->key.get() : t.key.get(), EVP_sha256());
  return t;
}

}  // namespace kx_test
