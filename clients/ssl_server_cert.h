// The server certificate of the service's own TLS listener, found by issuer and serial number.
//
// The settings name the certificate as its issuer (relative distinguished names, each a list of
// attributes) and its serial number in hexadecimal, most significant byte first. On Linux the
// certificates and keys are PEM files in ".\config\certs\": each file may hold certificates (the first
// match wins, its file's other certificates become the chain) and the private key; a key may also
// stand in a file of the same name with the extension ".key". Files are searched in name order.
// Called once at start-up, before the listeners start; not thread-safe against users of the record.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clients/tls_server_credentials.h"

struct xml_obj;

// Security status numbers the callers test and print.
inline constexpr uint32_t SEC_E_OK = 0;
inline constexpr uint32_t SEC_E_INSUFFICIENT_MEMORY = 0x80090300;
inline constexpr uint32_t SEC_E_INTERNAL_ERROR = 0x80090304;
inline constexpr uint32_t SEC_E_SECPKG_NOT_FOUND = 0x80090305;
inline constexpr uint32_t SEC_E_NOT_OWNER = 0x80090306;
inline constexpr uint32_t SEC_E_UNKNOWN_CREDENTIALS = 0x8009030D;
inline constexpr uint32_t SEC_E_NO_CREDENTIALS = 0x8009030E;

// One attribute of a relative distinguished name: "oid", "valuetype" (a CERT_RDN_* number) and "value".
struct ssl_rdn_attribute {
  std::string oid;
  uint32_t valuetype = 0;
  std::string value;
};

// The "issuerdetails" (one entry per RDN, in order) and "serialnumber" of an "sslcertificate" element.
struct ssl_cert_settings {
  std::vector<std::vector<ssl_rdn_attribute>> issuerdetails;
  std::string serialnumber;
};

// The CERT_RDN_* value type of an ASN.1 string type, the inverse of the type the name builder gives
// OpenSSL for it (one table); BMP and universal strings are 12 and 11, an unknown type 13 (UTF-8).
uint32_t ssl_rdn_valuetype(int asn1_string_type);

struct x509_name_free {
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
// The issuer name built from the RDNs; null when there is no RDN or an attribute cannot be encoded.
std::unique_ptr<X509_NAME, x509_name_free> ssl_build_name_info(
    const std::vector<std::vector<ssl_rdn_attribute>>& issuerdetails);

// Drops any credentials held, then finds the certificate and its key and makes the server context
// (TLS 1.2 and later, security level 2). Answers 0 on success, and also when no certificate is
// configured (no issuer or empty serial: TLS stays unavailable); SEC_E_NO_CREDENTIALS when no file
// holds the certificate; SEC_E_UNKNOWN_CREDENTIALS when its key is missing or does not match.
uint32_t ssl_load_server_cert(tls_server_context& record, const ssl_cert_settings& settings,
                              const std::string& certs_folder = ".\\config\\certs\\");

// The same from an "sslcertificate" settings node: its element "issuerdetails" holds one element per
// RDN, each one element per attribute with the values "oid", "valuetype" and "value"; its value
// "serialnumber" the serial. A null node counts as no certificate configured.
uint32_t ssl_load_server_cert(tls_server_context& record, const xml_obj* node,
                              const std::string& certs_folder = ".\\config\\certs\\");
