#include "clients/ssl_server_cert.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/tls_socket.h"
#include "base/xml.h"
#include "tests/base/peer_process.h"

namespace {

bool run(const std::vector<std::string>& argv) {
  peer_process p(argv, true);
  p.close_stdin();
  return p.wait_exit() == 0;
}

std::string slurp(const std::string& f) {
  std::ifstream in(f);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A test CA, the server certificate it signed with serial 01A2B3C4D5 (key in server.key), a decoy
// with the same issuer and another serial (key inside its file), and one whose key is missing.
class ServerCert : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/kx_cert_XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directory(dir_ + "/certs");
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto req = [&](std::vector<std::string> extra) {
      std::vector<std::string> a = {"openssl", "req"};
      a.insert(a.end(), ec.begin(), ec.end());
      a.insert(a.end(), extra.begin(), extra.end());
      return run(a);
    };
    ASSERT_TRUE(req({"-x509", "-keyout", dir_ + "/ca.key", "-out", dir_ + "/ca.pem", "-days", "2", "-subj",
                     "/C=US/O=Kestrix Test/CN=Test CA"}));
    auto issue = [&](const std::string& name, const std::string& cn, const std::string& serial,
                     const std::string& keyfile) {
      return req({"-keyout", keyfile, "-out", dir_ + "/" + name + ".csr", "-subj", "/CN=" + cn}) &&
             run({"openssl", "x509", "-req", "-in", dir_ + "/" + name + ".csr", "-CA", dir_ + "/ca.pem", "-CAkey",
                  dir_ + "/ca.key", "-set_serial", serial, "-days", "2", "-out", dir_ + "/certs/" + name + ".pem"});
    };
    ASSERT_TRUE(issue("server", "localhost", "0x01A2B3C4D5", dir_ + "/certs/server.key"));
    ASSERT_TRUE(issue("a_decoy", "decoy", "0x01A2B3C4D6", dir_ + "/decoy.key"));
    std::ofstream(dir_ + "/certs/a_decoy.pem", std::ios::app) << slurp(dir_ + "/decoy.key");
    ASSERT_TRUE(issue("nokey", "nokey", "0x77", dir_ + "/nokey.key"));
    std::ofstream(dir_ + "/certs/notes.txt") << "not a certificate\n";
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static ssl_cert_settings settings(const std::string& serial, const std::string& org = "Kestrix Test") {
    ssl_cert_settings s;
    s.issuerdetails = {{{"2.5.4.6", 4, "US"}}, {{"2.5.4.10", 4, org}}, {{"2.5.4.3", 4, "Test CA"}}};
    s.serialnumber = serial;
    return s;
  }
  static std::string certs() { return dir_ + "/certs/"; }
  static std::string dir_;
};
std::string ServerCert::dir_;

TEST_F(ServerCert, FindsTheNamedCertificateAndServesIt) {
  tls_server_context record;
  ASSERT_EQ(ssl_load_server_cert(record, settings("01a2b3c4d5"), certs()), SEC_E_OK);
  ASSERT_TRUE(record.acquired);
  ASSERT_NE(record.credentials(), nullptr);

  wsTcpServerFactory srv;
  ASSERT_TRUE(srv.open(htonl(INADDR_LOOPBACK), 0));
  peer_process p({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(srv.local_port()), "-CAfile",
                  dir_ + "/ca.pem", "-verify_return_error", "-brief"},
                 true);
  platform::socket_t s = srv.AcceptSocket(10000);
  ASSERT_NE(s, platform::invalid_socket);
  wsSSL t(s, record.credentials());
  t.set_deadline(uint32_t(time(nullptr)) + 30);
  t.send_queue.append_str("served\n");
  ASSERT_GT(t.Send(-1), 0);
  std::string out;
  for (std::string line; (line = p.read_line()) != "served";) {
    ASSERT_FALSE(line.empty() && !p.alive()) << out;
    out += line + "\n";
  }
  EXPECT_NE(out.find("Verification: OK"), std::string::npos) << out;
  EXPECT_NE(out.find("CN = localhost"), std::string::npos) << out;
  EXPECT_EQ(out.find("TLSv1.1"), std::string::npos) << out;
  t.Reset(0);
}

TEST_F(ServerCert, Failures) {
  struct Case {
    ssl_cert_settings s;
    uint32_t status;
    bool acquired;
  } cases[] = {
      {settings("01A2B3C4D5F"), SEC_E_OK, true},  // an odd final digit is ignored
      {settings(""), SEC_E_OK, false},            // nothing configured
      {ssl_cert_settings{}, SEC_E_OK, false},
      {settings("DEAD"), SEC_E_NO_CREDENTIALS, false},
      {settings("01A2B3C4D5", "Other Org"), SEC_E_NO_CREDENTIALS, false},
      {settings("zz"), SEC_E_NO_CREDENTIALS, false},
      {settings("77"), SEC_E_UNKNOWN_CREDENTIALS, false},
  };
  for (const auto& c : cases) {
    tls_server_context record;
    ASSERT_EQ(ssl_load_server_cert(record, settings("01A2B3C4D5"), certs()), SEC_E_OK);
    EXPECT_EQ(ssl_load_server_cert(record, c.s, certs()), c.status) << c.s.serialnumber;
    EXPECT_EQ(record.acquired, c.acquired) << c.s.serialnumber;
    EXPECT_EQ(record.credentials() != nullptr, c.acquired);
  }
  tls_server_context record;
  EXPECT_EQ(ssl_load_server_cert(record, settings("01A2B3C4D5"), dir_ + "/missing/"), SEC_E_NO_CREDENTIALS);
}

TEST_F(ServerCert, ReadsTheSettingsNode) {
  const char* text =
      "<sslcertificate><issuerdetails>"
      "<rdn><attr><oid>2.5.4.6</oid><valuetype>4</valuetype><value>US</value></attr></rdn>"
      "<rdn><attr><oid>2.5.4.10</oid><valuetype>4</valuetype><value>Kestrix Test</value></attr></rdn>"
      "<rdn><attr><oid>2.5.4.3</oid><valuetype>4</valuetype><value>Test CA</value></attr></rdn>"
      "</issuerdetails><serialnumber>01A2B3C4D5</serialnumber></sslcertificate>";
  xml_ptr node(xml_parse(text));
  ASSERT_TRUE(node);
  tls_server_context record;
  EXPECT_EQ(ssl_load_server_cert(record, node.get(), certs()), SEC_E_OK);
  EXPECT_TRUE(record.acquired);
  EXPECT_EQ(ssl_load_server_cert(record, static_cast<const xml_obj*>(nullptr), certs()), SEC_E_OK);
  EXPECT_FALSE(record.acquired);
  xml_set_value(node.get(), "serialnumber", "01A2B3C4D7");
  EXPECT_EQ(ssl_load_server_cert(record, node.get(), certs()), SEC_E_NO_CREDENTIALS);
}

TEST_F(ServerCert, TheProcessRecordStartsWithoutCredentials) {
  EXPECT_FALSE(tls_server_credentials().acquired);
  EXPECT_EQ(tls_server_credentials().credentials(), nullptr);
  EXPECT_TRUE(tls_server_credentials().server);
  EXPECT_EQ(&tls_server_credentials(), &tls_server_credentials());
}

}  // namespace
