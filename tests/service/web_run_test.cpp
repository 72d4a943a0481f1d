// The real kxservice program serving a temporary installation folder over HTTP and HTTPS: curl,
// Python's gzip and ssl modules and openssl s_client as the independent clients; a refused peer
// address, a policy update that rebinds a changed config.xml, and hostile input that leaves the
// fatal log empty.
#include "base/service_events.h"
#include "platform/event.h"
#include "platform/layer_root.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

using kxtest::installation;
using kxtest::read_all;
using kxtest::free_port;
using kxtest::sh;
using kxtest::wait_for;

namespace {

// A raw exchange from a chosen local address; what came back before the server closed.
std::string raw_exchange(uint16_t port, const std::string& request, const char* from = "127.0.0.1") {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in b{};
  b.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &b.sin_addr);
  ::bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[8192];
    for (;;) {
      pollfd p{s, POLLIN, 0};
      // HTTP/1.1 connections stay open after the reply: a pause once it came ends the read.
      if (::poll(&p, 1, out.empty() ? 3000 : 300) <= 0) break;
      const ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
  }
  ::close(s);
  return out;
}

std::string config_xml(uint16_t plain, uint16_t secure) {
  return "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange>"
         "<server><bind>127.0.0.1</bind><port>" + std::to_string(plain) + "</port><secure>false</secure></server>"
         "<server><bind>127.0.0.1</bind><port>" + std::to_string(secure) + "</port><secure>true</secure></server>"
         "<server><bind>127.0.0.1</bind><port>99999</port></server>"
         "<sslcertificate><issuerdetails><rdn><attr><oid>2.5.4.3</oid><valuetype>4</valuetype>"
         "<value>127.0.0.1</value></attr></rdn></issuerdetails><serialnumber>0A1B2C</serialnumber></sslcertificate>"
         "</config>";
}

void write_file(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  std::ofstream(tmp, std::ios::binary) << text;
  std::filesystem::rename(tmp, path);
}

}  // namespace

TEST(WebRun, DebugRunServesTheWebRootOverHttpAndHttps) {
  installation inst;
  std::filesystem::copy(kx_test::source_path("web/files"), inst.dir, std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(inst.dir + "/config/certs");
  const std::string certs = inst.dir + "/config/certs";
  int rc = 0;
  const std::string made = sh("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext "
                              "subjectAltName=IP:127.0.0.1 -set_serial 0x0A1B2C -days 2 -keyout " + certs +
                              "/web.key -out " + certs + "/web.pem", &rc);
  ASSERT_EQ(rc, 0) << made;
  const uint16_t plain = free_port(), secure = free_port();
  write_file(inst.dir + "/config.xml", config_xml(plain, secure));

  const std::string out = inst.tmp.path + "/out.txt";
  const pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(plain);
  ASSERT_TRUE(wait_for([&] { return raw_exchange(plain, "GET / HTTP/1.1\r\nHost: a\r\n\r\n").starts_with("HTTP/1.1 200"); }))
      << read_all(out);
  EXPECT_NE(read_all(out).find("A server entry within config.xml is missing a valid port"), std::string::npos);

  // The start page as curl gets it, byte for byte; HTTP/1.1 keeps the connection unless it says close.
  const std::string index = read_all(inst.dir + "/wwwroot/index.htm");
  sh("curl -s --max-time 10 " + base + "/ -o " + inst.tmp.path + "/index.out", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_all(inst.tmp.path + "/index.out"), index);
  const std::string kept = sh("curl -sv --max-time 10 -H 'Connection: keep-alive' " + base + "/ " + base +
                              "/js/kx.js -o /dev/null -o /dev/null");
  EXPECT_NE(kept.find("Re-using existing connection"), std::string::npos) << kept;
  EXPECT_NE(kept.find("< Connection: Keep-Alive"), std::string::npos) << kept;
  const std::string persists = sh("curl -sv --max-time 10 " + base + "/ " + base + "/js/kx.js -o /dev/null -o /dev/null");
  EXPECT_NE(persists.find("Re-using existing connection"), std::string::npos) << persists;
  const std::string closed = sh("curl -sv --max-time 10 -H 'Connection: close' " + base + "/ " + base +
                                "/js/kx.js -o /dev/null -o /dev/null");
  EXPECT_EQ(closed.find("Re-using existing connection"), std::string::npos) << closed;
  EXPECT_NE(closed.find("< Connection: close"), std::string::npos) << closed;

  // The script compressed, as Python's gzip module reads it; headers of a script.
  const std::string heads = sh("curl -s --max-time 10 -D - -H 'Accept-Encoding: gzip' " + base + "/js/kx.js -o " +
                               inst.tmp.path + "/kx.js.gz");
  EXPECT_NE(heads.find("Content-Encoding: gzip"), std::string::npos) << heads;
  EXPECT_NE(heads.find("Content-Type: application/x-javascript"), std::string::npos) << heads;
  EXPECT_NE(heads.find("X-Content-Type-Options: nosniff"), std::string::npos) << heads;
  const std::string py = sh("/usr/bin/python3 -c 'import gzip,sys; sys.stdout.buffer.write(gzip.decompress(open(sys.argv[1],"
                            "\"rb\").read()))' " + inst.tmp.path + "/kx.js.gz");
  EXPECT_EQ(py, read_all(inst.dir + "/internal/js/kx.js"));

  // HTTPS: curl and Python's ssl module get the same bytes; TLS 1.1 is refused.
  const std::string sbase = "https://127.0.0.1:" + std::to_string(secure);
  sh("curl -s --max-time 10 --cacert " + certs + "/web.pem " + sbase + "/ -o " + inst.tmp.path + "/tls.out", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_all(inst.tmp.path + "/tls.out"), index);
  const std::string pyssl = sh("/usr/bin/python3 -c 'import ssl,sys,urllib.request; c=ssl.create_default_context(cafile=sys.argv[1]);"
                               " sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[2], context=c, timeout=10).read())' " +
                               certs + "/web.pem " + sbase + "/");
  EXPECT_EQ(pyssl, index);
  sh("openssl s_client -tls1_1 -connect 127.0.0.1:" + std::to_string(secure) + " </dev/null", &rc);
  EXPECT_NE(rc, 0);
  // TLS 1.2 only with forward-secret AEAD suites; TLS 1.3; the port tells browsers to keep to it.
  sh("openssl s_client -tls1_2 -cipher ECDHE-RSA-AES128-SHA -connect 127.0.0.1:" + std::to_string(secure) +
         " </dev/null",
     &rc);
  EXPECT_NE(rc, 0) << "CBC with SHA-1";
  const std::string aead = sh("openssl s_client -tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256 -connect 127.0.0.1:" +
                                  std::to_string(secure) + " </dev/null 2>&1",
                              &rc);
  EXPECT_EQ(rc, 0) << aead;
  sh("openssl s_client -tls1_3 -connect 127.0.0.1:" + std::to_string(secure) + " </dev/null", &rc);
  EXPECT_EQ(rc, 0);
  const std::string hsts = sh("curl -s --max-time 10 -D - -o /dev/null --cacert " + certs + "/web.pem " + sbase + "/");
  EXPECT_NE(hsts.find("\r\nStrict-Transport-Security: max-age=31536000\r\n"), std::string::npos) << hsts;

  // A peer outside the grant range: no reply, the standard-output line.
  EXPECT_EQ(raw_exchange(plain, "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "127.0.0.2"), "");
  EXPECT_TRUE(wait_for([&] {
    return read_all(out).find("] ip address (127.0.0.2) attempted a connection and was denied\n") != std::string::npos;
  }, 5000)) << read_all(out);

  // Hostile input gets its reply and the next client is served.
  const struct {
    std::string request;
    const char* status;
  } hostile[] = {
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.0 400 Protocol format error"},
      {"GET /../x HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 403 Access Forbidden"},
      {"GET /%2e%2e/x HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 403 Access Forbidden"},
      {"GET / HTTP/1.1\r\nHost: a\r\nbroken\r\n\r\n", "HTTP/1.0 400 Invalid header field"},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 12a\r\n\r\n", "HTTP/1.0 404 Object not found"},
  };
  for (const auto& h : hostile) {
    const std::string reply = raw_exchange(plain, h.request);
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), h.status) << h.request.substr(0, 40);
  }

  // A real browser: the error page's script (gzip, nosniff, application/x-javascript) writes its
  // link to the sign-in.
  if (std::filesystem::exists("/usr/bin/chromium")) {
    for (const std::string& url : {base + "/nosuch.htm", sbase + "/nosuch.htm"}) {
      const std::string profile = inst.tmp.path + "/chromium" + std::to_string(url.size());
      const std::string dom = sh("timeout 60 /usr/bin/chromium --headless --no-sandbox --disable-gpu "
                                 "--disable-background-networking --disable-component-update --no-first-run "
                                 "--ignore-certificate-errors --user-data-dir=" + profile + " --dump-dom " + url +
                                 " 2>/dev/null");
      EXPECT_NE(dom.find("<a id=\"home\" href=\"/login_form.htm\">Sign in</a>"), std::string::npos) << url << "\n" << dom;
    }
  }

  // Slow clients (slowloris heads, slow bodies) hold no worker: curl still gets a page within 2 s.
  if (std::filesystem::exists("/usr/bin/slowhttptest")) {
    const std::string target = " -u " + base + "/ -p 2 -l 4 >/dev/null 2>&1 &";
    sh("timeout 15 slowhttptest -c 300 -H -i 2 -r 150" + target);
    sh("timeout 15 slowhttptest -c 300 -B -i 2 -r 150 -s 8192" + target);
    // The tools open their connections at 150 a second and say nothing: two seconds let them in.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string took = sh("curl -s -o /dev/null --max-time 2 -w '%{http_code}' " + base + "/", &rc);
    EXPECT_EQ(took, "200");
  }

  // A changed config.xml takes effect when the policy update event is set.
  const uint16_t plain2 = free_port();
  write_file(inst.dir + "/config.xml", config_xml(plain2, secure));
  platform::set_layer_root(inst.root);
  {
    auto policy = platform::event::open_named(policy_update_event_name);
    ASSERT_TRUE(policy);
    policy->set();
  }
  EXPECT_TRUE(wait_for([&] { return raw_exchange(plain2, "GET / HTTP/1.1\r\nHost: a\r\n\r\n").starts_with("HTTP/1.1 200"); }, 10000));
  EXPECT_EQ(raw_exchange(plain, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"), "") << "the old port is closed";

  ::kill(pid, SIGINT);
  EXPECT_EQ(installation::wait_exit(pid), 0) << read_all(out);
  EXPECT_EQ(read_all(inst.dir + "/logs/kxfatal.log"), "");
}
