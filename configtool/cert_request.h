// Certificate requests and the import of an authority's answer, done with OpenSSL in the
// certificate store of cert_store.h. A request gets an RSA 2048 key kept as a pending key in
// .\config\certs\keys\ (0600); its subject is built field by field (a comma or quote stays in its
// field; an empty country is left out) and it is written as "-----BEGIN NEW CERTIFICATE
// REQUEST-----", base64, the end line, CR LF. A personal import (type 0) needs the pending key whose
// public key matches the answer's certificate: certificate and chain go to <serial>.pem, the key to
// <serial>.key, and the pending key is used up; a root import (type 1) puts the certificates into
// Root\. PEM certificates and PKCS#7 answers are read. Files are written whole and given to the
// service's account.
#pragma once

#include <cstdint>
#include <string>

namespace kxconfig {

inline constexpr uint32_t kCryptNotFound = 0x80092004;  // CRYPT_E_NOT_FOUND: no pending key matches
inline constexpr uint32_t kCryptBadEncoding = 0x80093101;  // no certificate in the text

struct request_subject {
  std::string common_name, organization, unit, city, state, country;
};

// 0, or the failure code with `error` its log text.
uint32_t create_certificate_request(const request_subject& subject, const std::string& output_path,
                                    const std::string& account, std::string& error);

// 0, or the failure code (kCryptNotFound, kCryptBadEncoding, a Windows error).
uint32_t import_certificate(const std::string& text, int type, const std::string& account);

}  // namespace kxconfig
