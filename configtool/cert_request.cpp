#include "configtool/cert_request.h"

#include "base/file_replace.h"
#include "base/memq.h"
#include "configtool/cert_store.h"
#include "configtool/service_owner.h"
#include "platform/paths.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

namespace kxconfig {

namespace {

namespace fs = std::filesystem;

constexpr const char* kKeysFolder = ".\\config\\certs\\keys";

struct pkey_free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;
struct bio_free {
  void operator()(BIO* b) const { BIO_free(b); }
};
using bio_ptr = std::unique_ptr<BIO, bio_free>;

std::string native(const std::string& designed) {
  const std::string n = platform::native_path(designed);
  return n.empty() ? designed : n;
}

std::string bio_text(BIO* mem) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(mem, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : "";
}

bool write_whole(const std::string& designed, const std::string& bytes, bool private_file, const std::string& account) {
  const MemQ none;
  const bool ok = file_replace(designed, none, private_file,
                               std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (ok) give_to_service_account(designed, account);
  return ok;
}

std::string key_pem(EVP_PKEY* key) {
  bio_ptr mem(BIO_new(BIO_s_mem()));
  if (!mem || PEM_write_bio_PrivateKey(mem.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return "";
  return bio_text(mem.get());
}

std::string cert_pem(X509* cert) {
  bio_ptr mem(BIO_new(BIO_s_mem()));
  if (!mem || PEM_write_bio_X509(mem.get(), cert) != 1) return "";
  return bio_text(mem.get());
}

// The SHA-256 of the public key, as hex: names a pending key.
std::string key_id(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::string out;
  if (n > 0 && EVP_Digest(der, static_cast<size_t>(n), md, &len, EVP_sha256(), nullptr) == 1) {
    static const char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < 16 && i < len; ++i) {
      out += digits[md[i] >> 4];
      out += digits[md[i] & 15];
    }
  }
  OPENSSL_free(der);
  return out;
}

bool add_field(X509_NAME* name, const char* field, const std::string& value) {
  if (value.empty()) return true;
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                    -1, -1, 0) == 1;
}

// Every certificate of a pasted text: PEM certificates, or a PKCS#7 answer (PEM or base64 DER).
std::vector<x509_ptr> certificates_of(const std::string& text) {
  std::vector<x509_ptr> out;
  {
    bio_ptr mem(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    while (X509* c = mem ? PEM_read_bio_X509(mem.get(), nullptr, nullptr, nullptr) : nullptr) out.emplace_back(c);
  }
  if (!out.empty()) return out;
  bio_ptr mem(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  PKCS7* p7 = mem ? PEM_read_bio_PKCS7(mem.get(), nullptr, nullptr, nullptr) : nullptr;
  if (p7 && PKCS7_type_is_signed(p7) && p7->d.sign && p7->d.sign->cert)
    for (int i = 0; i < sk_X509_num(p7->d.sign->cert); ++i) {
      X509* c = sk_X509_value(p7->d.sign->cert, i);
      X509_up_ref(c);
      out.emplace_back(c);
    }
  PKCS7_free(p7);
  return out;
}

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// OpenSSL's own password callback would ask on the terminal, under the tool's screen: a protected
// key is refused instead.
int no_password(char*, int, int, void*) { return 0; }

// The private keys of a pasted text: PKCS#8 ("BEGIN PRIVATE KEY") or traditional ("BEGIN RSA
// PRIVATE KEY", "BEGIN EC PRIVATE KEY"). `protected_key` tells of one that needs a password.
std::vector<pkey_ptr> keys_of(const std::string& text, bool& protected_key) {
  protected_key = text.find("ENCRYPTED PRIVATE KEY") != std::string::npos ||
                  text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
  std::vector<pkey_ptr> out;
  bio_ptr mem(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  while (EVP_PKEY* k = mem ? PEM_read_bio_PrivateKey(mem.get(), nullptr, no_password, nullptr) : nullptr)
    out.emplace_back(k);
  ERR_clear_error();
  return out;
}

// The subject's common name, for messages.
std::string common_name_of(X509* cert) {
  char cn[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  return cn[0] ? std::string(cn) : std::string("without a common name");
}

// A text without a PEM block that names a regular file: the file's text (the dialog takes a
// path as well as a pasted text). Nothing but a regular file is opened.
std::string text_or_file(const std::string& text) {
  if (text.find("-----BEGIN") != std::string::npos) return text;
  std::string path = text;
  while (!path.empty() && std::isspace(static_cast<unsigned char>(path.back()))) path.pop_back();
  while (!path.empty() && std::isspace(static_cast<unsigned char>(path.front()))) path.erase(0, 1);
  struct stat st {};
  if (path.empty() || path.find('\n') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || st.st_size > (1 << 20))
    return text;
  return read_text(path);
}

}  // namespace

uint32_t create_certificate_request(const request_subject& s, const std::string& output_path,
                                    const std::string& account, std::string& error) {
  pkey_ptr key(EVP_RSA_gen(2048));
  X509_REQ* req = X509_REQ_new();
  X509_NAME* name = req ? X509_REQ_get_subject_name(req) : nullptr;
  bool ok = key && name && add_field(name, "CN", s.common_name) && add_field(name, "OU", s.unit) &&
            add_field(name, "O", s.organization) && add_field(name, "L", s.city) && add_field(name, "ST", s.state) &&
            add_field(name, "C", s.country) && X509_REQ_set_version(req, 0) == 1 &&
            X509_REQ_set_pubkey(req, key.get()) == 1 && X509_REQ_sign(req, key.get(), EVP_sha256()) > 0;
  std::string body;
  if (ok) {
    unsigned char* der = nullptr;
    const int n = i2d_X509_REQ(req, &der);
    std::string b64(static_cast<size_t>(4 * ((n + 2) / 3) + 1), '\0');
    const int m = n > 0 ? EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der, n) : 0;
    OPENSSL_free(der);
    b64.resize(static_cast<size_t>(std::max(m, 0)));
    body = "-----BEGIN NEW CERTIFICATE REQUEST-----\r\n";
    for (size_t i = 0; i < b64.size(); i += 64) body += b64.substr(i, 64) + "\r\n";
    body += "-----END NEW CERTIFICATE REQUEST-----\r\n";
    ok = m > 0;
  }
  X509_REQ_free(req);
  if (!ok) {
    error = "CERT: Failure creating certificate request, the subject or key could not be encoded.";
    return 0x80093101;
  }
  std::error_code ec;
  fs::create_directories(native(kKeysFolder), ec);
  ::chmod(native(kKeysFolder).c_str(), 0700);
  give_to_service_account(kKeysFolder, account);
  const std::string pending = std::string(kKeysFolder) + "\\pending-" + key_id(key.get()) + ".key";
  if (!write_whole(pending, key_pem(key.get()), true, account) || !write_whole(output_path, body, false, "")) {
    error = "CERT: Failure in formatting certificate request.\r\nFilename=" + output_path;
    return 82;
  }
  return 0;
}

uint32_t import_certificate(const std::string& given, int type, const std::string& account, std::string* why_out) {
  std::string ignored;
  std::string& why = why_out ? *why_out : ignored;
  why.clear();
  const std::string text = text_or_file(given);
  std::vector<x509_ptr> certs = certificates_of(text);
  if (certs.empty()) {
    why = text.find("-----BEGIN") == std::string::npos && text.find('\n') == std::string::npos
              ? "The text is neither a certificate nor the name of a file that holds one."
              : "No certificate was found in the text: it takes the PEM certificate with its \"-----BEGIN "
                "CERTIFICATE-----\" and \"-----END CERTIFICATE-----\" lines (or a PKCS #7 answer).";
    return kCryptBadEncoding;
  }
  if (type == 1) {
    std::error_code ec;
    fs::create_directories(native(std::string(kCertsFolder) + "\\Root"), ec);
    for (const x509_ptr& c : certs)
      if (!write_whole(std::string(kCertsFolder) + "\\Root\\" + cert_serial_text(c.get()) + ".pem", cert_pem(c.get()),
                       false, account)) {
        why = "The certificate could not be written to the certificate store (config/certs/Root).";
        return 82;
      }
    return 0;
  }
  // Writes the certificate with its key and the others as its chain.
  auto store = [&](size_t i, const std::string& key_text) -> uint32_t {
    std::string chain = cert_pem(certs[i].get());
    for (size_t j = 0; j < certs.size(); ++j)
      if (j != i) chain += cert_pem(certs[j].get());
    std::error_code ec;
    std::string stem = std::string(kCertsFolder) + "\\" + cert_serial_text(certs[i].get());
    for (int n = 2; fs::exists(native(stem + ".pem"), ec) || fs::exists(native(stem + ".key"), ec); ++n)
      stem = std::string(kCertsFolder) + "\\" + cert_serial_text(certs[i].get()) + "-" + std::to_string(n);
    if (!write_whole(stem + ".key", key_text, true, account) || !write_whole(stem + ".pem", chain, false, account)) {
      why = "The certificate could not be written to the certificate store (config/certs).";
      return 82;
    }
    return 0;
  };
  // A key pasted with the certificate (PKCS#8 or traditional) is the certificate's own.
  bool protected_key = false;
  const std::vector<pkey_ptr> keys = keys_of(text, protected_key);
  for (size_t i = 0; i < certs.size(); ++i) {
    EVP_PKEY* pub = X509_get0_pubkey(certs[i].get());
    for (const pkey_ptr& key : keys) {
      if (!pub || EVP_PKEY_eq(key.get(), pub) != 1) continue;
      const std::string key_text = key_pem(key.get());
      if (key_text.empty()) {
        why = "The private key could not be written.";
        return 82;
      }
      std::error_code ec;
      std::filesystem::create_directories(native(kCertsFolder), ec);
      return store(i, key_text);
    }
  }
  if (!keys.empty()) {
    why = "The private key in the text does not belong to the certificate \"" + common_name_of(certs[0].get()) + "\".";
    return kKeyMismatch;
  }
  if (protected_key) {
    why = "The private key is protected with a password; kxConfig takes it unprotected (\"openssl pkey -in key.pem "
          "-out open.pem\" makes one).";
    return kKeyMismatch;
  }
  // Else the answer to one of this tool's requests: the key waits as a pending key.
  std::vector<std::string> pending;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(native(kKeysFolder), ec))
    if (e.path().filename().string().starts_with("pending-") && e.path().extension() == ".key")
      pending.push_back(e.path().string());
  std::sort(pending.begin(), pending.end());
  for (size_t i = 0; i < certs.size(); ++i) {
    EVP_PKEY* pub = X509_get0_pubkey(certs[i].get());
    for (const std::string& file : pending) {
      const std::string key_text = read_text(file);
      bio_ptr mem(BIO_new_mem_buf(key_text.data(), static_cast<int>(key_text.size())));
      pkey_ptr key(mem ? PEM_read_bio_PrivateKey(mem.get(), nullptr, no_password, nullptr) : nullptr);
      if (!key || !pub || EVP_PKEY_eq(key.get(), pub) != 1) continue;
      if (const uint32_t rc = store(i, key_text)) return rc;
      fs::remove(file, ec);  // the answer is taken once
      return 0;
    }
  }
  why = "The private key of the certificate \"" + common_name_of(certs[0].get()) +
        "\" is neither in the text nor waiting from a certificate request of this tool: paste the key (\"-----BEGIN "
        "PRIVATE KEY-----\" or \"-----BEGIN RSA PRIVATE KEY-----\") together with the certificate.";
  return kCryptNotFound;
}

}  // namespace kxconfig
