/*
 * Keeps the web server's certificates as PEM files in folders: it lists them as XML, makes
 * self-signed ones and records the details of one in the configuration document. Creation runs as
 * a chain of steps inside one try block; a helper that fails throws, and the handler turns the
 * exception into a code and a message naming the step that was under way. The readers for names,
 * serials and dates turn OpenSSL structures into text for both the listing and the configuration
 * record. Paths are built with backslashes and converted just before a direct file system call.
 */
#include "configtool/cert_store.h"

#include "base/file_replace.h"
#include "base/memq.h"
#include "clients/ssl_server_cert.h"
#include "configtool/config_app.h"
#include "configtool/service_owner.h"
#include "platform/paths.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <vector>

namespace kxconfig {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kInvalidName = 123;  // ERROR_INVALID_NAME
// Reported when OpenSSL cannot encode a name or extension, give random bytes or sign.
constexpr uint32_t kInstallFailure = 1627;

// Lets a key be released on every way out, including when fail() throws past its owner.
struct pkey_free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

// Falls back to the given text when the conversion yields nothing, so a non-empty input never
// turns into an empty path.
std::string native(const std::string& designed) {
  const std::string n = platform::native_path(designed);
  return n.empty() ? designed : n;
}

// A file that cannot be opened reads as an empty string, without an error; the listing then finds
// no certificate in it and skips it.
std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// The display name of a name: its CN, else its O, else its first attribute.
std::string simple_display(const X509_NAME* name) {
  // The first of the two attributes that is present decides, even if its value turns out empty.
  // With O=Example and no CN the result is "Example".
  for (int nid : {NID_commonName, NID_organizationName}) {
    const int i = X509_NAME_get_index_by_NID(name, nid, -1);
    if (i >= 0) {
      unsigned char* utf8 = nullptr;
      const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
      std::string out = n >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : "";
      OPENSSL_free(utf8);
      return out;
    }
  }
  const cert_name parts = cert_name_of(name);
  return parts.empty() || parts.front().empty() ? "" : parts.front().front().value;
}

// "friendlyName: " line before the first PEM block.
std::string friendly_name_of(const std::string& text) {
  // Only the text ahead of the first PEM block is searched, so nothing inside or after a block can
  // be taken for the name.
  const size_t begin = text.find("-----BEGIN");
  const std::string head = text.substr(0, begin == std::string::npos ? text.size() : begin);
  const size_t at = head.find("friendlyName: ");
  if (at == std::string::npos) return "";
  // 14 is the length of "friendlyName: ". The value runs to the first CR or LF, so both line
  // endings work, or to the end of the head if there is none.
  const size_t start = at + 14, end = head.find_first_of("\r\n", start);
  return head.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The callers pass private_file as true for key files and false for certificates. The span only
// views `bytes`, which stays alive for the length of the call.
bool write_whole(const std::string& designed, const std::string& bytes, bool private_file) {
  const MemQ none;
  return file_replace(designed, none,
                      private_file, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// A failure of one creation step: its code and the system's text.
struct step_failure : std::runtime_error {
  uint32_t code;
  step_failure(uint32_t c, const std::string& text) : std::runtime_error(text), code(c) {}
};

// Ends the current creation step. The one handler is in create_self_signed_certificate, so
// add_extension and load_or_make_key, which rely on it, must be called from inside that try block.
[[noreturn]] void fail(uint32_t code, const std::string& text) { throw step_failure(code, text); }

// Reuses the key in the file if it opens, else makes a P-256 key and stores it before returning
// it. A file that opens but does not parse is a failure, so an unreadable key is not overwritten
// here.
pkey_ptr load_or_make_key(const std::string& key_file) {
  if (FILE* f = std::fopen(native(key_file).c_str(), "rb")) {
    pkey_ptr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    if (!key) fail(0x80090016, "The key file cannot be read.");
    return key;
  }
  pkey_ptr key(EVP_EC_gen("P-256"));
  if (!key) fail(0x80090020, "The key could not be made.");
  BIO* mem = BIO_new(BIO_s_mem());
  std::string pem;
  if (mem && PEM_write_bio_PrivateKey(mem, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    // The data pointer belongs to the BIO, so the text is copied out before BIO_free.
    const long n = BIO_get_mem_data(mem, &data);
    pem.assign(data, static_cast<size_t>(n));
  }
  BIO_free(mem);
  // An empty pem covers both a BIO that could not be made and a key that could not be encoded;
  // either way nothing is written.
  if (pem.empty() || !write_whole(key_file, pem, true)) fail(82, "The key file cannot be written.");
  return key;
}

// Returns an empty string when the certificate cannot be encoded.
std::string pem_of(const X509* cert) {
  BIO* mem = BIO_new(BIO_s_mem());
  std::string pem;
  if (mem && PEM_write_bio_X509(mem, const_cast<X509*>(cert)) == 1) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(mem, &data);
    pem.assign(data, static_cast<size_t>(n));
  }
  BIO_free(mem);
  return pem;
}

// Adds one extension, given in OpenSSL's configuration syntax. The certificate stands as both
// issuer and subject in the context because it is self-signed.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  // X509_add_ext stores a copy, so the extension made here is still ours to free, whether or not
  // adding it worked. Position -1 appends it.
  const bool ok = ext && X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  if (!ok) fail(kInstallFailure, "The extension cannot be encoded.");
}

// Five years on, same month, day and time; 29 February becomes 28 February.
time_t five_years_after(time_t now) {
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  tm.tm_year += 5;
  // Months count from 0, so 1 is February. Five years after a leap year is not a leap year, and
  // timegm would roll the missing day over to 1 March: 29 February 2028 gives 28 February 2033.
  if (tm.tm_mon == 1 && tm.tm_mday == 29) tm.tm_mday = 28;
  return ::timegm(&tm);
}

// "<serial>.pem" with "<serial>.key", or "-2", "-3", ... when taken.
std::string free_stem(const std::string& folder, const std::string& serial) {
  // A stem is free only when neither its .pem nor its .key exists, so the pair always shares one
  // name. With 4A01.key present, the next try is 4A01-2. The result keeps its backslashes and has
  // no extension.
  for (int n = 1;; ++n) {
    const std::string stem = folder + "\\" + serial + (n == 1 ? "" : "-" + std::to_string(n));
    std::error_code ec;
    if (!fs::exists(native(stem + ".pem"), ec) && !fs::exists(native(stem + ".key"), ec)) return stem;
  }
}

}  // namespace

cert_name cert_name_of(const X509_NAME* name) {
  cert_name out;
  int last_set = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    // Attributes of one RDN carry the same set number and lie next to each other, so a change of
    // number opens a new RDN. Starting at -1 makes the first entry open one too.
    if (X509_NAME_ENTRY_set(e) != last_set) {
      out.emplace_back();
      last_set = X509_NAME_ENTRY_set(e);
    }
    char oid[128];
    // The final 1 asks for the dotted number even where OpenSSL knows a name, so CN comes out as
    // 2.5.4.3.
    OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(e), 1);
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(e);
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, data);
    std::string value = n >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : "";
    OPENSSL_free(utf8);
    // The value ends at its first NUL character; without one, find gives npos and the whole value
    // is kept.
    out.back().push_back({oid, ssl_rdn_valuetype(ASN1_STRING_type(data)), value.substr(0, value.find('\0'))});
  }
  return out;
}

std::string cert_serial_text(const X509* cert) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  if (!serial) return "";
  std::string out;
  static const char digits[] = "0123456789ABCDEF";
  const unsigned char* bytes = ASN1_STRING_get0_data(serial);
  // OpenSSL holds the magnitude most significant byte first, and each byte gives two digits,
  // leading zero included: 0A FF becomes "0AFF".
  for (int i = 0; i < ASN1_STRING_length(serial); ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string cert_date_text(const ASN1_TIME* time) {
  std::tm tm{};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return "";
  // tm counts months from 0 and years from 1900: tm_mon 0, tm_mday 5, tm_year 130 gives
  // "1/5/2030".
  return std::to_string(tm.tm_mon + 1) + "/" + std::to_string(tm.tm_mday) + "/" + std::to_string(tm.tm_year + 1900);
}

std::string cert_name_string(const X509_NAME* name) {
  const cert_name parts = cert_name_of(name);
  std::string out;
  // Only the RDNs are reversed; attributes within one keep their order. C=US, O=Example, CN=host
  // gives "host, Example, US".
  for (auto rdn = parts.rbegin(); rdn != parts.rend(); ++rdn)
    for (const cert_name_attr& a : *rdn) out += (out.empty() ? "" : ", ") + a.value;
  return out;
}

std::string refused_name_characters(const std::string& name) {
  std::vector<std::string> seen;
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // One character: a byte, or a UTF-8 lead byte with its continuation bytes.
    size_t n = 1;
    if (c >= 0xC0)
      while (i + n < name.size() && (static_cast<unsigned char>(name[i + n]) & 0xC0) == 0x80) ++n;
    const std::string ch = name.substr(i, n);
    i += n;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    // Characters are compared whole, so a multi-byte one counts once, and the order is that of
    // first appearance: "a b/c/" gives a space, "/".
    if (plain || std::find(seen.begin(), seen.end(), ch) != seen.end()) continue;
    seen.push_back(ch);
    if (!out.empty()) out += ", ";
    // Control bytes, and high bytes with no continuation after them, are shown as hex because they
    // would not be readable inside quotes; a tab becomes "the byte 0x09".
    if (c == ' ') {
      out += "a space";
    } else if (c < 32 || c == 127 || (c >= 0x80 && n == 1)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", c);
      out += std::string("the byte ") + hex;
    } else {
      out += "\"" + ch + "\"";
    }
  }
  return out;
}

xml_ptr list_certificates(const std::string& folder) {
  xml_ptr list(xml_new());
  std::vector<std::string> files;
  std::error_code ec;
  // The keys and Root subfolders drop out as they are not regular files. A folder that cannot be
  // opened sets ec and gives an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(native(folder), ec))
    if (e.is_regular_file(ec) && e.path().extension() != ".key") files.push_back(e.path().string());
  // Directory order is unspecified; sorting keeps certindex the same between calls while the files
  // stay the same.
  std::sort(files.begin(), files.end());
  int index = 0;
  for (const std::string& file : files) {
    const std::string text = read_text(file);
    // The BIO reads straight from `text` without copying, so `text` must outlive it. The PEM
    // reader passes over blocks of other kinds, such as a key, until it meets a certificate.
    BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    x509_ptr cert(mem ? PEM_read_bio_X509(mem, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(mem);
    if (!cert) continue;
    const std::string serial = cert_serial_text(cert.get());
    if (serial.empty()) continue;
    xml_obj* c = xml_add_new_child(list.get(), "cert");
    xml_add_child(c, "issuerdetails", xml_name_from_cert_name(cert_name_of(X509_get_issuer_name(cert.get()))).release());
    // Counts only the certificates listed, so a skipped file leaves no gap in the numbers.
    xml_add_value(c, "certindex", std::to_string(index++).c_str());
    xml_add_value(c, "serialnumber", serial.c_str());
    xml_add_value(c, "IssuerString", cert_name_string(X509_get_issuer_name(cert.get())).c_str());
    const std::string friendly = friendly_name_of(text);
    xml_add_value(c, "CN", (friendly.empty() ? simple_display(X509_get_subject_name(cert.get())) : friendly).c_str());
    xml_add_value(c, "issuedby", simple_display(X509_get_issuer_name(cert.get())).c_str());
    xml_add_value(c, "issuedto", simple_display(X509_get_subject_name(cert.get())).c_str());
    xml_add_value(c, "StartDate", cert_date_text(X509_get0_notBefore(cert.get())).c_str());
    xml_add_value(c, "ExpireDate", cert_date_text(X509_get0_notAfter(cert.get())).c_str());
  }
  return list;
}

uint32_t create_self_signed_certificate(const std::string& common_name, const std::string& friendly_name,
                                        const std::string& account, x509_ptr& out, std::string& error,
                                        const std::string& folder) {
  // Names the work under way for the message in the handler, so it has to be set before the calls
  // it describes.
  const char* step = "encoding subject name for certificate";
  try {
    // The name also names the key file: nothing but letters, digits, ".", "-" and "_".
    const std::string refused = refused_name_characters(common_name);
    if (common_name.empty() || !refused.empty())
      fail(kInvalidName, common_name.empty() ? std::string("The common name is empty.")
                                             : "The common name holds " + refused + ", which the store does not take "
                                               "(letters, digits, \".\", \"-\" and \"_\" only).");
    x509_ptr cert(X509_new());
    X509_NAME* subject = X509_get_subject_name(cert.get());
    // The lengths and position of -1 mean a NUL-terminated value appended at the end. Version 2 is
    // how X.509 v3 is encoded, which extensions require.
    if (X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), subject) != 1 || X509_set_version(cert.get(), 2) != 1)
      fail(kInstallFailure, "The name cannot be encoded.");

    step = "encoding Subject Alternative Name";
    // The value is parsed as a comma-separated list, so a name such as "a,DNS:b" would give two
    // entries; the character check above has already refused the comma.
    add_extension(cert.get(), NID_subject_alt_name, ("DNS:" + common_name).c_str());
    step = "encoding Key Usage extension";
    add_extension(cert.get(), NID_key_usage, "digitalSignature,nonRepudiation,keyCertSign,cRLSign");
    step = "encoding Enhanced Key Usage extension";
    add_extension(cert.get(), NID_ext_key_usage, "serverAuth");

    step = "creating ECDSA encryption key";
    const std::string keys = folder + "\\keys";
    std::error_code ec;
    // Also creates the certificate folder itself when it is missing, as the parent of keys.
    fs::create_directories(native(keys), ec);
    ::chmod(native(keys).c_str(), 0700);
    pkey_ptr key = load_or_make_key(keys + "\\" + common_name + ".key");

    step = "creating certificate";
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) fail(kInstallFailure, "No random bytes.");
    // 0xFF becomes 0x7F and 0x03 becomes 0x43. As the first byte is never zero, the serial's text,
    // and so the file name, always has 32 digits.
    serial[0] = static_cast<unsigned char>((serial[0] & 0x7F) | 0x40);  // positive, all 16 bytes
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serial_ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    const time_t now = ::time(nullptr);
    // Signing comes last in this condition because the signature covers the names, extensions,
    // serial, dates and public key; a change after it would make the signature invalid.
    if (!serial_ok || !ASN1_TIME_set(X509_getm_notBefore(cert.get()), now) ||
        !ASN1_TIME_set(X509_getm_notAfter(cert.get()), five_years_after(now)) ||
        X509_set_pubkey(cert.get(), key.get()) != 1 || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
      fail(kInstallFailure, "The certificate cannot be signed.");

    step = "adding certificate to Personal store";
    const std::string stem = free_stem(folder, cert_serial_text(cert.get()));
    const std::string key_text = read_text(native(keys + "\\" + common_name + ".key"));
    const std::string pem = (friendly_name.empty() ? "" : "friendlyName: " + friendly_name + "\n") + pem_of(cert.get());
    // The key goes first, and a failure there stops the certificate from being written, so the
    // .pem does not appear without its key.
    if (!write_whole(stem + ".key", key_text, true) || !write_whole(stem + ".pem", pem, false))
      fail(82, "The certificate file cannot be written.");
    step = "adding certificate to Trusted Root store";
    fs::create_directories(native(folder + "\\Root"), ec);
    // The Root copy carries neither the friendly name line nor the key. The stem is made native
    // before filename(), since a backslash does not separate folders in a POSIX path.
    if (!write_whole(folder + "\\Root\\" + fs::path(native(stem)).filename().string() + ".pem", pem_of(cert.get()),
                     false))
      fail(82, "The certificate file cannot be written.");
    for (const std::string& p : {folder, folder + "\\Root", keys, keys + "\\" + common_name + ".key", stem + ".key",
                                 stem + ".pem", folder + "\\Root\\" + fs::path(native(stem)).filename().string() + ".pem"})
      give_to_service_account(p, account);
    // Reached only on success, so `out` is untouched after a failure, just as `error` is untouched
    // after a success.
    out = std::move(cert);
    return 0;
  } catch (const step_failure& f) {
    char code[16];
    // The code is printed as hex without a prefix: an empty common name has code 123 and ends the
    // message with "The common name is empty.(7b)."
    std::snprintf(code, sizeof code, "%x", f.code);
    error = std::string("Unable to create certificate. An error occurred while ") + step + ". " + f.what() + "(" +
            code + ").";
    return f.code;
  }
}

// Works on the document held by `app` and makes no save call itself. It returns false when no
// document is loaded as well as when the serial is empty.
bool record_certificate_details(config_app& app, const X509* cert, const std::string& common_name) {
  const std::string serial = cert_serial_text(cert);
  if (serial.empty() || !app.m_pConfigXml) return false;
  xml_ptr issuer = xml_name_from_cert_name(cert_name_of(X509_get_issuer_name(cert)));
  CXmlHelper(app.m_pConfigXml.get())
      .WriteSslCertificate(issuer.get(), serial, common_name, cert_name_string(X509_get_issuer_name(cert)), "1",
                           cert_date_text(X509_get0_notBefore(cert)), cert_date_text(X509_get0_notAfter(cert)));
  return true;
}

}  // namespace kxconfig
