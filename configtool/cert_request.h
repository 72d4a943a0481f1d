// Certificate requests and the import of an authority's answer, done with OpenSSL in the
// certificate store of cert_store.h. A request gets an RSA 2048 key kept as a pending key in
// .\config\certs\keys\ (0600); its subject is built field by field (a comma or quote stays in its
// field; an empty country is left out) and it is written as "-----BEGIN NEW CERTIFICATE
// REQUEST-----", base64, the end line, CR LF. A personal import (type 0) takes the key pasted with
// the certificate (PKCS#8 or traditional PEM, not protected by a password), else the pending key
// whose public key matches the answer's certificate: certificate and chain go to <serial>.pem, the
// key to <serial>.key, and a pending key is used up; a root import (type 1) puts the certificates into
// Root\. PEM certificates and PKCS#7 answers are read. Files are written whole and given to the
// service's account.
#pragma once

#include <cstdint>
#include <string>

namespace kxconfig {

inline constexpr uint32_t kCryptNotFound = 0x80092004;  // CRYPT_E_NOT_FOUND: no pending key matches
inline constexpr uint32_t kCryptBadEncoding = 0x80093101;  // no certificate in the text
inline constexpr uint32_t kKeyMismatch = 0x8009000B;       // NTE_BAD_KEY: the pasted key is not the certificate's

struct request_subject {
  std::string common_name, organization, unit, city, state, country;
};

// 0, or the failure code with `error` its log text.
uint32_t create_certificate_request(const request_subject& subject, const std::string& output_path,
                                    const std::string& account, std::string& error);

// 0, or the failure code (kCryptNotFound, kCryptBadEncoding, kKeyMismatch, a Windows error) with
// `why` saying it in words. `text` is the pasted PEM text, or the name of a file that holds it.
uint32_t import_certificate(const std::string& text, int type, const std::string& account,
                            std::string* why = nullptr);

}  // namespace kxconfig
