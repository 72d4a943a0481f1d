// Certificate requests and imports against Debian's openssl command: the request as openssl reads
// and verifies it, signed by the test's CA and pasted back through the import dialog, listed, ticked
// on the SSL page and taken by the service's certificate loader; pasted again it fails.
#include "clients/ssl_server_cert.h"
#include "configtool/cert_dialogs.h"
#include "configtool/cert_request.h"
#include "configtool/cert_store.h"
#include "configtool/ssl_page.h"
#include "tool_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace kxconfig;
using kx_test::run_command;

struct request_run {
  kx_test::in_temp_folder dir;
  kx_test::scripted_app s;
  std::string sh(const std::string& command) { return run_command("cd " + dir.folder.path + " && (" + command + ") 2>&1"); }
};

TEST(CertRequest, OpensslReadsTheRequestAndItsAnswerImportsOnce) {
  request_run t;
  t.s.app.m_mapCountries = country_table();
  CGenCertDlg dialog(t.s.app);
  dialog.OnInitDialog();
  dialog.on_text(kIdReqCommonName, "web.host.test");
  dialog.on_text(kIdReqOrganization, "Example, \"Quoted\" Inc.");
  dialog.on_text(kIdReqUnit, "IT");
  dialog.on_text(kIdReqCity, "Bremen");
  // Blank state: refused with its box, the dialog stays.
  dialog.OnOK();
  EXPECT_FALSE(dialog.ended());
  ASSERT_EQ(t.s.boxes.texts().size(), 1u);
  EXPECT_EQ(t.s.boxes.texts()[0], "Error: State/Province field must NOT be blank.\r\nPlease try again.");
  dialog.on_text(kIdReqState, "HB");
  const auto& names = dialog.countries();
  const auto de = std::find(names.begin(), names.end(), "Germany");
  ASSERT_NE(de, names.end());
  dialog.on_choose(kIdReqCountry, static_cast<int>(de - names.begin()));
  dialog.on_text(kIdReqPath, t.dir.path("CertReq.txt"));
  dialog.OnOK();
  ASSERT_TRUE(dialog.ended()) << t.s.boxes.texts().back();
  EXPECT_EQ(t.s.boxes.texts().back(), "Successfully created Certificate Request File\r\n" + t.dir.path("CertReq.txt"));

  const std::string file = kx_test::read_file(t.dir.path("CertReq.txt"));
  EXPECT_EQ(file.rfind("-----BEGIN NEW CERTIFICATE REQUEST-----\r\n", 0), 0u);
  EXPECT_TRUE(file.ends_with("\r\n-----END NEW CERTIFICATE REQUEST-----\r\n"));
  // openssl wants its own header words; the body is the request as written.
  t.sh("sed -e 's/NEW CERTIFICATE REQUEST/CERTIFICATE REQUEST/' -e 's/\\r$//' CertReq.txt > req.pem");
  const std::string text = t.sh("openssl req -noout -text -verify -in req.pem");
  EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
  const std::string subject = t.sh("openssl req -noout -subject -nameopt multiline -in req.pem");
  for (const char* line : {"commonName                = web.host.test", "organizationalUnitName    = IT",
                           "organizationName          = Example, \"Quoted\" Inc.", "localityName              = Bremen",
                           "stateOrProvinceName       = HB", "countryName               = DE"})
    EXPECT_NE(subject.find(line), std::string::npos) << line << "\n" << subject;

  // The test's CA signs it; the answer (with the CA after it) is pasted back.
  const std::string signed_ok = t.sh(
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/CN=Test CA/O=Kx' && "
      "openssl x509 -req -in req.pem -CA ca.pem -CAkey ca.key -set_serial 0x5EED -days 30 -out answer.pem && "
      "cat ca.pem >> answer.pem && echo signed");
  ASSERT_NE(signed_ok.find("signed"), std::string::npos) << signed_ok;
  const std::string answer = kx_test::read_file(t.dir.path("answer.pem"));
  CImportCertDlg import(t.s.app);
  import.OnOK();
  EXPECT_EQ(t.s.boxes.texts().back(), "Certificate data is blank, please try again.");
  import.on_text(kIdImportText, answer);
  import.OnOK();
  ASSERT_TRUE(import.ended()) << t.s.boxes.texts().back();
  EXPECT_EQ(t.s.boxes.texts().back(), "Import Successful");
  EXPECT_EQ(t.sh("openssl x509 -noout -pubkey -in config/certs/5EED.pem"),
            t.sh("openssl pkey -pubout -in config/certs/5EED.key"));
  EXPECT_EQ(t.sh("grep -c 'BEGIN CERTIFICATE' config/certs/5EED.pem"), "2\n");  // with its chain

  // Listed and ticked on the SSL page; its section is what the service loads.
  t.s.app.m_pConfigXml.reset(xml_new());
  CKxConfigPropertySheet sheet(t.s.app, "");
  CKxSSL page("Communications: SSL", "", &sheet);
  sheet.AddPage(&page);
  sheet.OnInitDialog();
  sheet.pump();
  ASSERT_EQ(page.m_list.GetItemCount(), 2);
  EXPECT_EQ(page.m_list.GetItemText(1, 0), "web.host.test");
  EXPECT_EQ(page.m_list.GetItemText(1, 1), "Test CA");
  page.on_choose(kIdSslMode, 0);
  page.on_list_click(kIdSslList, 1, false);
  sheet.pump();
  EXPECT_TRUE(page.m_list.GetCheck(1));
  EXPECT_EQ(page.ticked_row(), 1);
  page.ApplySelection();
  tls_server_context record;
  EXPECT_EQ(ssl_load_server_cert(record, xml_find_child(t.s.app.m_pConfigXml.get(), "sslcertificate")), 0u);

  // Pasted again: the pending key was used up.
  CImportCertDlg again(t.s.app);
  again.on_text(kIdImportText, answer);
  again.OnOK();
  EXPECT_FALSE(again.ended());
  EXPECT_EQ(t.s.boxes.texts().back().rfind("Failed to import certificate. The private key of the certificate "
                                           "\"web.host.test\" is neither in the text nor waiting", 0),
            0u)
      << t.s.boxes.texts().back();
  EXPECT_EQ(import_certificate(answer, 0, ""), kCryptNotFound);
  EXPECT_EQ(import_certificate("not a certificate", 0, ""), kCryptBadEncoding);

  // A PKCS#7 answer is read too; a root import puts the CA into Root.
  t.sh("openssl crl2pkcs7 -nocrl -certfile ca.pem -out ca.p7b");
  EXPECT_EQ(import_certificate(kx_test::read_file(t.dir.path("ca.p7b")), 1, ""), 0u);
  const std::string root_subject = t.sh("openssl x509 -noout -subject -in config/certs/Root/$(openssl x509 -noout -serial -in ca.pem | cut -d= -f2).pem");
  EXPECT_NE(root_subject.find("CN = Test CA"), std::string::npos) << root_subject;
}

// A certificate pasted or loaded with its own key, as openssl writes keys: PKCS#8, traditional RSA
// and EC. What cannot be imported is said in words; the store then holds nothing new.
TEST(CertRequest, ACertificateWithItsKeyImportsPastedOrFromAFile) {
  request_run t;
  const std::string made = t.sh(
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout p8.key -out rsa.pem -days 30 -subj '/CN=rsa.host.test' && "
      "openssl pkey -in p8.key -traditional -out trad.key && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.pem -days 30 "
      "-subj '/CN=ec.host.test' && openssl ec -in ec.key -out ec_trad.key && "
      "openssl pkey -in p8.key -aes128 -passout pass:pw -out locked.key && echo made");
  ASSERT_NE(made.find("made"), std::string::npos) << made;
  auto file = [&](const char* name) { return kx_test::read_file(t.dir.path(name)); };
  auto count_files = [&] {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(t.dir.path("config/certs"), ec)) n += e.is_regular_file();
    return n;
  };
  const struct {
    const char* what;
    std::string text;
    uint32_t rc;
    const char* why;  // the start of the reason ("" : imported)
  } cases[] = {
      {"PKCS#8 key after the certificate", file("rsa.pem") + file("p8.key"), 0, ""},
      {"traditional key before the certificate", file("trad.key") + file("rsa.pem"), 0, ""},
      {"EC key, traditional", file("ec.pem") + file("ec_trad.key"), 0, ""},
      {"a file that holds both", t.dir.path("ec.pem") + "\n", 0, ""},
      {"another certificate's key", file("ec.pem") + file("p8.key"), kKeyMismatch,
       "The private key in the text does not belong to the certificate \"ec.host.test\"."},
      {"a key protected by a password", file("rsa.pem") + file("locked.key"), kKeyMismatch,
       "The private key is protected with a password"},
      {"no key", file("rsa.pem"), kCryptNotFound, "The private key of the certificate \"rsa.host.test\""},
      {"a key alone", file("p8.key"), kCryptBadEncoding, "No certificate was found in the text"},
      {"a name that is no file", t.dir.path("none.pem"), kCryptBadEncoding,
       "The text is neither a certificate nor the name of a file"},
  };
  // The file case reads a file written with both.
  kx_test::write_file(t.dir.path("ec.pem"), file("ec.pem") + file("ec.key"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = count_files();
    std::string why;
    EXPECT_EQ(import_certificate(c.text, 0, "", &why), c.rc) << why;
    if (c.rc == 0) {
      EXPECT_EQ(why, "");
      EXPECT_EQ(count_files(), before + 2);  // <serial>.pem and <serial>.key
    } else {
      EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
      EXPECT_EQ(count_files(), before);
    }
  }
  // Each stored pair is one openssl takes as belonging together.
  const std::string pairs = t.sh(
      "cd config/certs && for k in *.key; do p=${k%.key}.pem; "
      "[ \"$(openssl x509 -noout -pubkey -in $p)\" = \"$(openssl pkey -pubout -in $k)\" ] && echo pair; done");
  EXPECT_EQ(pairs, "pair\npair\npair\npair\n");
  // Through the dialog the reason is in the box, not a bare code.
  CImportCertDlg dialog(t.s.app);
  dialog.on_text(kIdImportText, file("rsa.pem"));
  dialog.OnOK();
  EXPECT_FALSE(dialog.ended());
  EXPECT_EQ(t.s.boxes.texts().back().find("0x"), std::string::npos) << t.s.boxes.texts().back();
}

TEST(CertRequest, AnEmptyCountryIsLeftOutOfTheSubject) {
  request_run t;
  std::string error;
  ASSERT_EQ(create_certificate_request({"a.test", "O", "U", "C", "S", ""}, t.dir.path("r.txt"), "", error), 0u) << error;
  t.sh("sed -e 's/NEW CERTIFICATE REQUEST/CERTIFICATE REQUEST/' -e 's/\\r$//' r.txt > r.pem");
  EXPECT_EQ(t.sh("openssl req -noout -subject -in r.pem"), "subject=CN = a.test, OU = U, O = O, L = C, ST = S\n");
  struct stat st{};
  ASSERT_EQ(::stat(t.dir.path("config/certs/keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string pending = t.sh("ls config/certs/keys");
  EXPECT_TRUE(pending.starts_with("pending-")) << pending;
  ASSERT_EQ(::stat(t.dir.path("config/certs/keys/" + pending.substr(0, pending.size() - 1)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
