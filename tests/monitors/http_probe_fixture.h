// Shared by the HTTP probe tests: lighttpd on loopback with static pages, the CGI scripts of
// data/http, Basic and Digest areas ("/basic/", "/digest/", user alice, password "s3cret!") and
// optional TLS sockets; a server settings record as the store's current one (optionally with a proxy);
// an in-memory credential store; switches for the behaviour modifiers. Everything is undone in
// TearDown.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/cred_store.h"
#include "base/digest.h"
#include "base/impersonation.h"
#include "base/xml.h"
#include "config/monitor_result.h"
#include "config/quirks.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "harness/daemon_fixture.h"
#include "harness/test_paths.h"

namespace kx_http_test {

constexpr uint64_t kOwnerKey = 0x7A11CE5ull;

inline int resolve_owner(uint64_t, uint64_t* key) {
  *key = kOwnerKey;
  return 0;
}

// A credential store made current for the test; the previous one comes back with the object.
class credential_store {
 public:
  credential_store() {
    cred_access_set_owner_resolver(resolve_owner);
    auto store = std::make_unique<credstore>();
    store_ = store.get();
    previous_ = credstore_set_current(std::move(store));
  }
  ~credential_store() {
    credstore_set_current(std::move(previous_));
    cred_access_set_owner_resolver(nullptr);
  }
  void add(uint64_t id, const char* user, const char* password, uint64_t kinds) {
    credstore_entry* e = nullptr;
    ASSERT_EQ(credstore_add(store_, &e, id, 77, kinds), 0);
    const char* v[2] = {user, password};
    for (uint32_t i = 0; i < 2; ++i)
      if (v[i]) credstore_set_secret(e, i, v[i], uint32_t(std::strlen(v[i])), kOwnerKey, nullptr);
  }

 private:
  credstore* store_ = nullptr;
  std::unique_ptr<credstore> previous_;
};

// One TLS socket of the server: its port and the certificate files it presents.
struct tls_site {
  uint16_t port = 0;
  std::string cert, key;
};

class lighttpd_fixture : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("lighttpd")) GTEST_SKIP() << "lighttpd not installed";
    for (const char* d : {"www/basic", "www/digest"}) std::filesystem::create_directories(dir() + "/" + d);
    write_file("www/basic/a.txt", "basic page\n");
    write_file("www/digest/a.txt", "basic page\n");
    write_file("www/page.html", "<html><body>Welcome to Kestrix monitoring</body></html>\n");
    for (const char* script : {"status.cgi", "echo.cgi"}) {
      std::filesystem::copy_file(kx_test::data_path("http/") + script, dir() + "/www/" + script);
    }
    std::filesystem::copy_file(kx_test::data_path("http/status.cgi"), dir() + "/www/index.cgi");
    MD5 m;
    const std::string a1 = "alice:kx-test:s3cret!";
    m.update(a1.data(), a1.size());
    m.finalize();
    write_file("users", "alice:kx-test:" + m.hex_digest() + "\n");
    site_settings("");
    port_ = kx_test::free_port();
    ASSERT_TRUE(start_server()) << log() << error_log();
  }

  void TearDown() override {
    cfg_singletons_clear();
    quirks_reset_for_tests();
    daemon_fixture::TearDown();
  }

  // TLS sockets to add to the server (the TLS tests fill this before SetUp starts it).
  virtual std::vector<tls_site> tls_sites() { return {}; }

  bool start_server() {
    std::string conf = "server.document-root = \"" + dir() + "/www\"\nserver.bind = \"127.0.0.1\"\n" +
                       "server.port = " + std::to_string(port_) + "\nserver.errorlog = \"" + dir() +
                       "/error.log\"\n" +
                       "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\", \"mod_openssl\")\n"
                       "index-file.names = (\"index.cgi\")\ncgi.assign = (\".cgi\" => \"/bin/sh\")\n"
                       "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" +
                       dir() + "/users\"\n" +
                       "auth.require = ( \"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"kx-test\", "
                       "\"require\" => \"valid-user\"),\n"
                       "  \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"kx-test\", "
                       "\"algorithm\" => \"MD5\", \"require\" => \"valid-user\") )\n";
    std::vector<uint16_t> ports = {port_};
    for (const tls_site& t : tls_sites()) {
      conf += "$SERVER[\"socket\"] == \"127.0.0.1:" + std::to_string(t.port) +
              "\" {\n  ssl.engine = \"enable\"\n  ssl.pemfile = \"" + t.cert + "\"\n  ssl.privkey = \"" + t.key +
              "\"\n}\n";
      ports.push_back(t.port);
    }
    std::string path = write_file("lighttpd.conf", conf);
    return start({"lighttpd", "-D", "-f", path}, [ports] {
      for (uint16_t p : ports)
        if (!kx_test::tcp_answers(p)) return false;
      return true;
    });
  }

  std::string error_log() const {
    std::ifstream in(dir() + "/error.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A server settings record with this content (e.g. an "httpproxy" element) as the current one.
  void site_settings(const std::string& body) {
    config_ref site(new kx6_sitesettings_obj(14005758096));
    ASSERT_TRUE(site->attach_tree(xml_parse(("<misc>" + body + "</misc>").c_str()), true));
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, site.get());
  }

  static void quirk_on(quirk_index i) {
    quirk(i).value.store(1);
    quirk(i).set.store(true);
  }

  xml_ptr settings_for(uint16_t port, std::initializer_list<std::pair<const char*, std::string>> extra,
                       const char* host = "127.0.0.1") {
    xml_ptr t(xml_new());
    xml_set_value_at_path(t.get(), "nv/addr", host);
    xml_set_value_at_path(t.get(), "nv/port", std::to_string(port).c_str());
    for (auto& [k, v] : extra) xml_set_value_at_path(t.get(), k, v.c_str());
    return t;
  }
  xml_ptr plain(std::initializer_list<std::pair<const char*, std::string>> extra) { return settings_for(port_, extra); }

  void write_sparse(const std::string& name, uintmax_t size) {
    std::string path = write_file(name, "");
    std::filesystem::resize_file(path, size);
  }

  uint16_t port_ = 0;
};

// The buffer as entries() shows it, with the rate (6) shown as "r" and the elapsed time as "t".
inline std::string with_rate(const monitor_result_buffer& r) {
  std::string s;
  for (uint32_t i = 0; i < r.count; ++i) {
    if (!s.empty()) s += ' ';
    const int32_t m = r.entries[i].metric;
    s += "{" + std::to_string(m) + ",";
    s += m == 2 ? "t" : m == 6 ? "r" : std::to_string(static_cast<long long>(r.entries[i].value));
    s += "}";
  }
  return s;
}

}  // namespace kx_http_test
