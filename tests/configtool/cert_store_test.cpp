// The web server's certificate store: self-signed certificates read back with Debian's openssl
// command, their record in config.xml read with xmllint, and the service's certificate loader
// taking every recorded section, also for a certificate of a test CA whose issuer mixes string
// types and has a two-valued RDN.
#include "clients/ssl_server_cert.h"
#include "configtool/cert_store.h"
#include "tool_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

namespace {

using namespace kxconfig;
using kx_test::run_command;
using kx_test::xpath;

// Each test builds one of these for a fresh folder and application. The constructor writes
// config.xml before it calls LoadConfigXml, so m_pConfigXml starts with a server entry and no
// sslcertificate section. A section found later is therefore one the test itself put there. dir is
// declared before s because members are built in that order and destroyed in reverse, so the
// folder outlives the application that works in it.
struct store_run {
  kx_test::in_temp_folder dir;
  kx_test::scripted_app s;
  store_run() {
    kx_test::write_file(dir.path("config.xml"), "<config><server><port>8443</port><secure>true</secure></server></config>");
    bool failed = false;
    s.app.LoadConfigXml(failed);
  }
  std::string pem(const X509* cert) const { return dir.path("config/certs/" + cert_serial_text(cert) + ".pem"); }
  // The cd lets arguments name files relative to the test folder, such as config/certs/web.pem.
  // Error output is merged into the result, so a failed command shows its reason in the assertion
  // message, and an exact comparison also proves that openssl printed no warning.
  std::string openssl(const std::string& args) { return run_command("cd " + dir.folder.path + " && openssl " + args + " 2>&1"); }
  // The recorded section as the service reads it.
  uint32_t load_recorded() {
    tls_server_context record;
    // This reads the section from the document in memory, so it does not depend on
    // save_config_xml. Zero means the certificate and its key were found.
    return ssl_load_server_cert(record, xml_find_child(s.app.m_pConfigXml.get(), "sslcertificate"));
  }
};

TEST(CertStore, SelfSignedCertificateAsOpensslReadsIt) {
  store_run t;
  x509_ptr cert;
  std::string error;
  ASSERT_EQ(create_self_signed_certificate("host.test", kFriendlyName, "LocalSystem", cert, error), 0u) << error;
  const std::string file = t.pem(cert.get());
  const std::string text = t.openssl("x509 -noout -text -in " + file);
  for (const char* line : {"Subject: CN = host.test", "Issuer: CN = host.test", "Signature Algorithm: ecdsa-with-SHA256",
                           "NIST CURVE: P-256", "DNS:host.test",
                           "Digital Signature, Non Repudiation, Certificate Sign, CRL Sign",
                           "TLS Web Server Authentication", "Version: 3 (0x2)"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // Five years, to the second.
  const std::string dates = t.openssl("x509 -noout -startdate -enddate -dateopt iso_8601 -in " + file);
  // The sample dates only supply the expected length. It guards the substr calls below, which rely
  // on fixed positions.
  ASSERT_EQ(dates.size(), std::string("notBefore=2026-12-16 08:00:00Z\nnotAfter=2031-12-16 08:00:00Z\n").size()) << dates;
  // "notBefore=" is 10 characters and the date 20; the newline and "notAfter=" add 10 more, so the
  // second date starts at 40.
  const std::string start = dates.substr(10, 20), end = dates.substr(40, 20);
  EXPECT_EQ(std::stoi(end.substr(0, 4)), std::stoi(start.substr(0, 4)) + 5);
  // Everything after the year must be equal, from month to second.
  EXPECT_EQ(end.substr(4), start.substr(4));
  // 16 serial bytes, positive.
  const std::string serial = t.openssl("x509 -noout -serial -in " + file);
  EXPECT_EQ(serial, "serial=" + cert_serial_text(cert.get()) + "\n");
  EXPECT_EQ(cert_serial_text(cert.get()).size(), 32u);
  // A first hex digit below 8 leaves the top bit clear. DER integers are signed, so a leading 0x80
  // would need an extra zero byte and the serial would no longer be 16 bytes.
  EXPECT_LT(cert_serial_text(cert.get())[0], '8');
  // The key file matches the certificate and is private.
  const std::string pub = t.openssl("x509 -noout -pubkey -in " + file);
  // The key is stored twice: under the common name in keys, where a later certificate of that name
  // picks it up, and under the serial next to the certificate. Comparing public halves ties both
  // files to this certificate.
  EXPECT_EQ(t.openssl("pkey -pubout -in config/certs/keys/host.test.key"), pub);
  EXPECT_EQ(t.openssl("pkey -pubout -in config/certs/" + cert_serial_text(cert.get()) + ".key"), pub);
  struct stat st{};
  ASSERT_EQ(::stat(t.dir.path("config/certs/keys/host.test.key").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving just the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(t.dir.path("config/certs/keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The friendly name stands as plain text ahead of the PEM block, where PEM readers skip it. The
  // listing below shows it as CN.
  EXPECT_NE(kx_test::read_file(file).find("friendlyName: Kestrix Web Server\n-----BEGIN CERTIFICATE-----"), std::string::npos);
  EXPECT_EQ(t.openssl("x509 -noout -subject -in config/certs/Root/" + cert_serial_text(cert.get()) + ".pem"),
            "subject=CN = host.test\n");

  // Recorded: serialnumber and selfsignserialnumber are the certificate's, and the service takes it.
  ASSERT_TRUE(record_certificate_details(t.s.app, cert.get(), "host.test"));
  // xmllint reads the file, not the document in memory, so the save has to come before the xpath
  // checks.
  ASSERT_TRUE(t.s.app.save_config_xml());
  const std::string xml = t.dir.path("config.xml");
  EXPECT_EQ(xpath(xml, "string(/config/sslcertificate/serialnumber)"), cert_serial_text(cert.get()));
  EXPECT_EQ(xpath(xml, "string(/config/sslcertificate/selfsignserialnumber)"), cert_serial_text(cert.get()));
  EXPECT_EQ(xpath(xml, "string(/config/sslcertificate/SelfSigned)"), "1");
  EXPECT_EQ(xpath(xml, "string(/config/sslcertificate/issuerdetails/RDN/Attr/oid)"), "2.5.4.3");
  EXPECT_EQ(xpath(xml, "string(/config/sslcertificate/issuerdetails/RDN/Attr/value)"), "host.test");
  EXPECT_EQ(t.load_recorded(), 0u);

  // A second certificate reuses the key with a new serial; recording again keeps one section.
  x509_ptr second;
  ASSERT_EQ(create_self_signed_certificate("host.test", kFriendlyName, "LocalSystem", second, error), 0u) << error;
  EXPECT_NE(cert_serial_text(second.get()), cert_serial_text(cert.get()));
  EXPECT_EQ(t.openssl("x509 -noout -pubkey -in " + t.pem(second.get())), pub);
  ASSERT_TRUE(record_certificate_details(t.s.app, second.get(), "host.test"));
  ASSERT_TRUE(t.s.app.save_config_xml());
  EXPECT_EQ(xpath(xml, "count(/config/sslcertificate)"), "1");
  EXPECT_EQ(xpath(xml, "string(/config/sslcertificate/serialnumber)"), cert_serial_text(second.get()));
  EXPECT_EQ(t.load_recorded(), 0u);

  // The listing: one row per file, named by its friendly name.
  xml_ptr list = list_certificates();
  // Two rows, although Root holds a copy as well: the subfolders of config/certs are not listed.
  ASSERT_EQ(xml_count_elements(list.get(), "cert"), 2u);
  for (unsigned i = 0; i < 2; ++i) {
    const xml_obj* c = xml_find_child(list.get(), "cert", i);
    EXPECT_STREQ(xml_get_text(c, "CN", ""), kFriendlyName);
    EXPECT_STREQ(xml_get_text(c, "issuedto", ""), "host.test");
    EXPECT_STREQ(xml_get_text(c, "issuedby", ""), "host.test");
    EXPECT_STREQ(xml_get_text(c, "IssuerString", ""), "host.test");
    EXPECT_STREQ(xml_get_text(c, "certindex", ""), std::to_string(i).c_str());
  }
}

TEST(CertStore, CommonNamesThatCannotNameAKeyFailTheFirstStep) {
  // The message names each character the store refuses, once.
  const struct {
    const char* name;
    // A fragment of the message. Ending it at ", which" pins the end of the character list, so one
    // more refused character named after these would fail the case.
    const char* said;
  } cases[] = {{"host,test", "The common name holds \",\", which"},
               {"", "The common name is empty."},
               {"../host", "The common name holds \"/\", which"},
               {"my host test", "The common name holds a space, which"},
               {"h\xc3\xb6st:x", "The common name holds \"\xc3\xb6\", \":\", which"},
               {"a\tb", "The common name holds the byte 0x09, which"}};
  for (const auto& [name, said] : cases) {
    // A fresh folder for each name, so the check for a missing keys folder cannot be upset by an
    // earlier case.
    store_run t;
    x509_ptr cert;
    std::string error;
    EXPECT_EQ(create_self_signed_certificate(name, kFriendlyName, "LocalSystem", cert, error), 123u) << name;
    EXPECT_EQ(error.rfind("Unable to create certificate. An error occurred while encoding subject name for certificate. ", 0),
              0u)
        << error;
    EXPECT_NE(error.find(said), std::string::npos) << error;
    // The return code 123 is shown in hexadecimal: 7 * 16 + 11 gives 7b.
    EXPECT_TRUE(error.ends_with("(7b).")) << error;
    EXPECT_FALSE(cert);
    // The name is refused before the keys folder is created, so a bad name leaves no key behind.
    EXPECT_FALSE(std::filesystem::exists(t.dir.path("config/certs/keys")));
  }
}

TEST(CertStore, ACertificateOfATestAuthorityWithMixedIssuerStringsIsFoundByTheService) {
  store_run t;
  // No store function has run yet, and openssl does not create missing folders for its output.
  std::filesystem::create_directories(t.dir.path("config/certs"));
  // C is a PrintableString, O a UTF8String, emailAddress an IA5String; O+OU is one two-valued RDN.
  const std::string made = run_command(
      "cd " + t.dir.folder.path + " && (openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -utf8 -multivalue-rdn "
      "-subj '/C=DE/O=Pr\xc3\xbc" "fstelle, Nord+OU=Zertifikate/emailAddress=ca@host.test' && "
      "openssl req -newkey rsa:2048 -nodes -keyout config/certs/web.key -out web.csr -subj /CN=web.test && "
      "openssl x509 -req -in web.csr -CA ca.pem -CAkey ca.key -set_serial 0x0A1B2C -days 30 -out config/certs/web.pem "
      "&& cat ca.pem >> config/certs/web.pem) 2>/dev/null && echo made");
  ASSERT_NE(made.find("made"), std::string::npos) << made;
  const std::string issuer = t.openssl("x509 -noout -issuer -nameopt multiline,show_type -in config/certs/web.pem");
  // Confirms that openssl really used three string types; otherwise the valuetype checks below
  // would prove little.
  for (const char* type : {"PRINTABLESTRING", "UTF8STRING", "IA5STRING"})
    EXPECT_NE(issuer.find(type), std::string::npos) << issuer;

  xml_ptr list = list_certificates();
  // One row per file: the CA certificate appended to web.pem gets no row of its own.
  ASSERT_EQ(xml_count_elements(list.get(), "cert"), 1u);
  const xml_obj* c = xml_find_child(list.get(), "cert");
  EXPECT_STREQ(xml_get_text(c, "serialnumber", ""), "0A1B2C");
  // The issuer has no common name, so its organization is shown. The literal is split because the
  // f of "fstelle" would otherwise be read as part of the hex escape.
  EXPECT_STREQ(xml_get_text(c, "issuedby", ""), "Pr\xc3\xbc" "fstelle, Nord");
  EXPECT_STREQ(xml_get_text(c, "issuedto", ""), "web.test");
  // This file has no friendlyName line, so CN falls back to the subject's common name.
  EXPECT_STREQ(xml_get_text(c, "CN", ""), "web.test");
  const xml_obj* issuer_tree = xml_find_child(c, "issuerdetails");
  ASSERT_NE(issuer_tree, nullptr);
  // Country, organization with unit, and e-mail address make three RDNs; the middle one keeps its
  // two attributes together.
  EXPECT_EQ(xml_count_elements(issuer_tree, "RDN"), 3u);
  EXPECT_EQ(xml_count_elements(xml_find_child(issuer_tree, "RDN", 1), "Attr"), 2u);
  EXPECT_STREQ(xml_get_text(xml_find_child(xml_find_child(issuer_tree, "RDN", 0), "Attr"), "valuetype", ""), "4");
  EXPECT_STREQ(xml_get_text(xml_find_child(xml_find_child(issuer_tree, "RDN", 1), "Attr"), "valuetype", ""), "13");
  EXPECT_STREQ(xml_get_text(xml_find_child(xml_find_child(issuer_tree, "RDN", 2), "Attr"), "valuetype", ""), "7");

  // The chosen row becomes the section as it stands; the service then finds certificate and key.
  xml_obj* root = t.s.app.m_pConfigXml.get();
  // The list still owns c, so the document gets a clone and each tree can be freed by its own
  // owner.
  xml_add_child(root, "sslcertificate", xml_clone(c));
  EXPECT_EQ(t.load_recorded(), 0u);
  // Serial numbers compare as they are written: another serial is not found.
  xml_set_value(xml_find_child(root, "sslcertificate"), "serialnumber", "0A1B2D");
  EXPECT_NE(t.load_recorded(), 0u);
}

}  // namespace
