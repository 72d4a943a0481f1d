// The web server's certificate store as kxConfig sees it: "MY" is .\config\certs\ as the service
// reads it (one certificate per file with its chain after it, its key inside or in <name>.key, name
// order), "Root" is .\config\certs\Root\ and keys and pending request keys are in
// .\config\certs\keys\ (0700, keys 0600). The listing shows each file's first certificate; a "friendlyName: " line before
// the PEM block names it. New files are written whole (temporary file, rename) and belong to the
// service's account; a taken name gets "-2", "-3", ...
#pragma once

#include "configtool/xml_helper.h"

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kxconfig {

class config_app;

inline constexpr const char* kCertsFolder = ".\\config\\certs";
inline constexpr const char* kFriendlyName = "Kestrix Web Server";

struct x509_free {
  void operator()(X509* c) const { X509_free(c); }
};
using x509_ptr = std::unique_ptr<X509, x509_free>;

// A name's RDNs with their attributes: dotted oid, CERT_RDN value type, value as UTF-8.
cert_name cert_name_of(const X509_NAME* name);
// The serial as upper-case hex, two digits a byte, most significant first ("" for none).
std::string cert_serial_text(const X509* cert);
// "month/day/year" of a time in UTC, no leading zeros.
std::string cert_date_text(const ASN1_TIME* time);
// The name's attribute values joined by ", ", last RDN first (the simple-name string, reversed).
std::string cert_name_string(const X509_NAME* name);

// The characters of a common name that the store's file names do not take (all but letters,
// digits, ".", "-" and "_"), each once, in words: "a space, \"/\"" ("" when there is none).
std::string refused_name_characters(const std::string& name);

// The `cert` elements of the store (Part of the SSL page's list), one per readable file in name order.
xml_ptr list_certificates(const std::string& folder = kCertsFolder);

// Makes a self-signed server certificate for the host name: P-256 key keys\<CN>.key (reused when
// present), serial 16 random bytes, valid five years, SAN DNS:<CN>, key usage digital signature,
// non-repudiation, certificate and CRL signing, extended usage server authentication; written as
// <serial>.pem (friendly name line, certificate) with <serial>.key, and the certificate into the
// Root folder; all given to the service account. 0, or a Windows error with `error` the message ("Unable to
// create certificate. An error occurred while <step>. <text>(<hex code>)."); what was written
// before a failure stays.
uint32_t create_self_signed_certificate(const std::string& common_name, const std::string& friendly_name,
                                        const std::string& account, x509_ptr& out, std::string& error,
                                        const std::string& folder = kCertsFolder);

// Replaces config.xml's `sslcertificate` section by one naming the certificate as self-signed.
// False (nothing written) for a certificate without a serial.
bool record_certificate_details(config_app& app, const X509* cert, const std::string& common_name);

}  // namespace kxconfig
