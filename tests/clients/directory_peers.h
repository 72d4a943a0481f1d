// Directory peers for the tests of the LDAP client, the Kerberos request and the directory probes:
// slapd (mdb with a small directory under dc=kx,dc=test, a test CA and server certificate) and
// krb5kdc (realm KX.TEST, database made with kdb5_util, one principal "alice"), each started in the
// foreground from a configuration written into the fixture's folder; and a scope that routes the
// service logger into a text ("level message" per line).
//
// The fixtures skip when the Debian programs are missing (scripts/setup.sh installs them).
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clients/http_secure.h"
#include "harness/daemon_fixture.h"
#include "tests/clients/log_capture.h"
#include "tests/clients/test_certs.h"

namespace kx_test {

// Sets the extra trusted authorities of the TLS clients for one scope.
struct ca_file_scope {
  explicit ca_file_scope(const std::string& file) : saved(http_secure_settings().ca_file) {
    http_secure_settings().ca_file = file;
  }
  ~ca_file_scope() { http_secure_settings().ca_file = saved; }
  std::string saved;
};

class slapd_fixture : public daemon_fixture {
 protected:
  static bool have_slapd() {
    return have_program("slapd") && have_program("slapadd") && have_program("ldapsearch");
  }

  // Certificates (ca.pem, server.pem/.key for 127.0.0.1 and localhost, other-ca.pem: a CA that
  // signed nothing here), slapd.conf and the directory loaded with slapadd.
  void prepare_slapd() {
    ca_ = make_cert("Kestrix LDAP Test CA", "", nullptr, true, -3600, 86400, 1);
    test_cert server = make_cert("localhost", "IP:127.0.0.1,DNS:localhost", &ca_, false, -3600, 86400, 2);
    test_cert other_ca = make_cert("Other CA", "", nullptr, true, -3600, 86400, 3);
    ASSERT_TRUE(ca_.write(dir() + "/ca.pem", "") && server.write(dir() + "/server.pem", dir() + "/server.key") &&
                other_ca.write(dir() + "/other-ca.pem", ""));
    write_file("slapd.conf", "include /etc/ldap/schema/core.schema\n"
                             "pidfile " + dir() + "/slapd.pid\n"
                             "modulepath /usr/lib/ldap\n"
                             "moduleload back_mdb\n"
                             "TLSCACertificateFile " + dir() + "/ca.pem\n"
                             "TLSCertificateFile " + dir() + "/server.pem\n"
                             "TLSCertificateKeyFile " + dir() + "/server.key\n"
                             "database mdb\n"
                             "maxsize 10485760\n"
                             "suffix \"dc=kx,dc=test\"\n"
                             "rootdn \"cn=admin,dc=kx,dc=test\"\n"
                             "rootpw secret\n"
                             "directory " + dir() + "/db\n");
    write_file("init.ldif", "dn: dc=kx,dc=test\nobjectClass: dcObject\nobjectClass: organization\no: Kestrix\n"
                            "dc: kx\n\n"
                            "dn: cn=probe,dc=kx,dc=test\nobjectClass: person\ncn: probe\nsn: Probe Entry\n");
    std::filesystem::create_directory(dir() + "/db");
    int status = -1;
    std::string out = run_capture({"slapadd", "-f", dir() + "/slapd.conf", "-l", dir() + "/init.ldif"}, &status);
    ASSERT_EQ(status, 0) << "slapadd failed: " << out;
  }

  // Starts slapd on the listener URLs ("ldap://127.0.0.1:389/ ldaps://..."), ready once every port
  // of `ports` accepts on 127.0.0.1.
  bool start_slapd(const std::string& urls, const std::vector<uint16_t>& ports) {
    return start({"slapd", "-d", "0", "-f", dir() + "/slapd.conf", "-h", urls}, [ports] {
      for (uint16_t p : ports)
        if (!tcp_answers(p)) return false;
      return true;
    });
  }

  // ldapsearch's view of the probe entry through a URL ("" when it failed).
  std::string ldapsearch(const std::string& url) {
    int status = -1;
    std::string out = run_capture({"env", "LDAPTLS_CACERT=" + dir() + "/ca.pem", "LDAPTLS_REQCERT=demand",
                                   "ldapsearch", "-x", "-LLL", "-H", url, "-b", "dc=kx,dc=test", "(cn=probe)", "sn"},
                                  &status);
    return status == 0 ? out : "";
  }

  test_cert ca_;
};

class kdc_fixture : public daemon_fixture {
 protected:
  static bool have_kdc() {
    return have_program("krb5kdc") && have_program("kdb5_util") && have_program("kadmin.local");
  }

  // Realm KX.TEST on UDP and TCP 127.0.0.1:port with the principal alice; the KDC logs to kdc.log.
  void start_kdc(uint16_t port) {
    std::string p = std::to_string(port);
    write_file("krb5.conf", "[libdefaults]\n default_realm = KX.TEST\n[realms]\n KX.TEST = {\n  kdc = 127.0.0.1:" +
                                p + "\n }\n");
    write_file("kdc.conf", "[kdcdefaults]\n kdc_listen = 127.0.0.1:" + p + "\n kdc_tcp_listen = 127.0.0.1:" + p +
                               "\n[realms]\n KX.TEST = {\n  database_name = " + dir() +
                               "/principal\n  key_stash_file = " + dir() + "/stash\n  acl_file = " + dir() +
                               "/kadm5.acl\n }\n[logging]\n kdc = FILE:" + dir() + "/kdc.log\n");
    write_file("kadm5.acl", "");
    env_ = {"env", "KRB5_CONFIG=" + dir() + "/krb5.conf", "KRB5_KDC_PROFILE=" + dir() + "/kdc.conf"};
    int status = -1;
    run(env_, {"kdb5_util", "-r", "KX.TEST", "create", "-s", "-P", "master-pw"}, &status);
    ASSERT_EQ(status, 0) << "kdb5_util create failed";
    run(env_, {"kadmin.local", "-r", "KX.TEST", "-q", "addprinc -pw alice-pw alice"}, &status);
    ASSERT_EQ(status, 0) << "kadmin.local addprinc failed";
    std::vector<std::string> argv = env_;
    for (const char* a : {"krb5kdc", "-n", "-r", "KX.TEST"}) argv.push_back(a);
    ASSERT_TRUE(start(argv, [this] { return kdc_log().find("commencing operation") != std::string::npos; }))
        << log() << kdc_log();
  }

  static std::string run(std::vector<std::string> env, const std::vector<std::string>& argv, int* status) {
    env.insert(env.end(), argv.begin(), argv.end());
    return run_capture(env, status);
  }

  std::string kdc_log() const {
    std::ifstream in(dir() + "/kdc.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The AS_REQ lines of the KDC's log that name the principal ("alice@KX.TEST for krbtgt/...").
  std::vector<std::string> kdc_requests(const std::string& principal) const {
    std::vector<std::string> out;
    std::string want = principal + " for krbtgt/KX.TEST@KX.TEST";
    std::istringstream in(kdc_log());
    for (std::string line; std::getline(in, line);)
      if (line.find("AS_REQ") != std::string::npos && line.find(want) != std::string::npos) out.push_back(line);
    return out;
  }

  std::vector<std::string> env_;
};

}  // namespace kx_test
