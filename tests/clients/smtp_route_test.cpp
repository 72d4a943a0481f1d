// The order of delivery (relay, the recipient's mail exchangers in MX order, then the recipient's
// domain) inside a network and mount namespace the test makes on a thread of its own: resolv.conf
// bind-mounted onto a dnsmasq on 127.0.0.2:53 with MX and A records, one exim answering on
// 127.0.0.3-6 port 25, refusing every recipient on .3 (the relay) and .4. The namespaces end with the
// thread. Skips where namespaces cannot be made.
#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include "base/logger.h"
#include "clients/dns.h"
#include "clients/smtp_session.h"
#include "harness/exim_peer.h"

namespace {

// Enters new network and mount namespaces (this thread only), loopback up, resolv.conf replaced.
std::string enter_namespaces(const std::string& resolv_conf) {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making mounts private: ") + std::strerror(errno);
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  if (s >= 0) close(s);
  if (!up) return "loopback of the new namespace cannot be brought up";
  // exim listens as its own user: port 25 must be open to it in this namespace.
  std::ofstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") << "0\n";
  if (mount(resolv_conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return std::string("bind-mounting resolv.conf: ") + std::strerror(errno);
  return {};
}

struct route_case {
  const char* name;
  const char* to;
  bool relay;              // through the refusing relay first
  bool sent;
  const char* delivered_at;  // receiving address, or null
  const char* trace;
  const char* dns_servers = nullptr;  // option 7
  // The level of "Unable to send mail message" when not sent: error for a new condition since the
  // last send that went out, debug for a repeat.
  const char* unable = "error";
};

class SmtpRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = kx_test::exim_peer::unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    if (!kx_test::have_program("dnsmasq")) GTEST_SKIP() << "dnsmasq is not installed (scripts/setup.sh)";
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-smtproute-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(SmtpRoute, RelayThenExchangersInMxOrderThenTheDomain) {
  const std::string d = dir_;
  std::ofstream(d + "/resolv.conf") << "nameserver 127.0.0.2\n";
  std::ofstream(d + "/hosts") << "127.0.0.9 mx0.example.test\n127.0.0.4 mx1.example.test\n"
                                 "127.0.0.5 mx2.example.test\n127.0.0.6 example.test\n127.0.0.6 refuse.test\n"
                                 "127.0.0.6 nomx.test\n";
  std::string conf = "port=53\nlisten-address=127.0.0.2\nbind-interfaces\nno-resolv\nno-hosts\naddn-hosts=" + d +
                     "/hosts\nlocal=/test/\nmx-host=example.test,mx1.example.test,10\n"
                     "mx-host=example.test,mx2.example.test,20\nmx-host=example.test,mx0.example.test,5\n"
                     "mx-host=refuse.test,mx1.example.test,10\nmx-host=ghost.test,noaddr.ghost.test,10\n"
                     "log-facility=-\npid-file=\n";
  if (getuid() == 0) conf += "user=root\n";
  std::ofstream(d + "/dnsmasq.conf") << conf;
  std::ofstream(d + "/dnsmasq2.conf") << "port=53\nlisten-address=127.0.0.8\nbind-interfaces\nno-resolv\nno-hosts\n"
                                         "mx-host=other.test,mx2.example.test,10\nlog-facility=-\npid-file=\n"
                                      << (getuid() == 0 ? "user=root\n" : "");

  const route_case cases[] = {
      {"refusing relay, then the exchangers in MX order", "user@example.test", true, true, "127.0.0.5",
       ">> MXLOOKUP(example.test) = 3 RECORDS\r\n>> CONNECT(mx0.example.test) = FAIL\r\n"
       ">> CONNECT(mx1.example.test) = PASS\r\n>> CONNECT(mx2.example.test) = PASS\r\n"},
      {"every exchanger refuses: the domain itself", "Some One <user@refuse.test>", true, true, "127.0.0.6",
       ">> MXLOOKUP(refuse.test) = 1 RECORDS\r\n>> CONNECT(mx1.example.test) = PASS\r\n"
       ">> CONNECT(refuse.test) = PASS\r\n"},
      {"no MX records: the domain itself", "user@nomx.test (comment)", false, true, "127.0.0.6",
       ">> MXLOOKUP(nomx.test) = 0 RECORDS\r\n>> CONNECT(nomx.test) = PASS\r\n"},
      {"names without addresses", "user@ghost.test", true, false, nullptr,
       ">> MXLOOKUP(ghost.test) = 1 RECORDS\r\n>> LOOKUP(noaddr.ghost.test) = FAIL\r\n"
       ">> CONNECT(noaddr.ghost.test) = FAIL\r\n>> LOOKUP(ghost.test) = FAIL\r\n>> CONNECT(ghost.test) = FAIL\r\n"},
      {"an unknown domain", "user@nowhere.test", false, false, nullptr,
       ">> LOOKUPMX(nowhere.test) = FAIL\r\n>> LOOKUP(nowhere.test) = FAIL\r\n>> CONNECT(nowhere.test) = FAIL\r\n"},
      // The relay refused the recipient as in "names without addresses", with no send between.
      {"no domain", "postmaster", true, false, nullptr, ">> PARSEDOMAIN(postmaster) = FAIL\r\n", nullptr, "debug"},
      // Only the second name server knows this domain; it is asked ahead of the resolver's own.
      {"extra name servers", "user@other.test", false, true, "127.0.0.5",
       ">> MXLOOKUP(other.test) = 1 RECORDS\r\n>> CONNECT(mx2.example.test) = PASS\r\n", " nonsense;127.0.0.8, "},
  };

  std::string skip;
  std::thread inside([&] {
    skip = enter_namespaces(d + "/resolv.conf");
    if (!skip.empty()) return;
    kx_test::child_daemon dns;
    ASSERT_TRUE(dns.start({"dnsmasq", "--no-daemon", "--conf-file=" + d + "/dnsmasq.conf"}, d + "/dnsmasq.log"));
    kx_test::child_daemon dns2;
    ASSERT_TRUE(dns2.start({"dnsmasq", "--no-daemon", "--conf-file=" + d + "/dnsmasq2.conf"}, d + "/dnsmasq2.log"));
    kx_test::exim_peer exim;
    kx_test::exim_settings s;
    s.addresses = {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
    s.ports = {25};
    s.refusing = {"127.0.0.3", "127.0.0.4"};
    std::string why;
    ASSERT_TRUE(exim.start(d, s, why)) << why;
    bool dns_ready = false;
    for (int i = 0; i < 250 && !dns_ready; ++i) {
      MemQ answer;
      dns_ready = dns_query_mx("example.test", answer, nullptr);
      if (!dns_ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(dns_ready) << kx_test::read_text(d + "/dnsmasq.log");
    MemQ second(16);
    uint32_t a8 = htonl(0x7F000008);
    second.append(&a8, 4);
    dns_ready = false;
    for (int i = 0; i < 250 && !dns_ready; ++i) {
      MemQ answer;
      dns_ready = dns_query_mx("other.test", answer, &second);
      if (!dns_ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(dns_ready) << kx_test::read_text(d + "/dnsmasq2.log");

    for (const route_case& c : cases) {
      SCOPED_TRACE(c.name);
      std::ostringstream log;
      auto logger = std::make_shared<spdlog::logger>("route", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
      logger->set_level(spdlog::level::debug);
      logger->set_pattern("%l %v");
      auto saved = spdlog::default_logger();
      spdlog::set_default_logger(logger);

      auto session = smtp_session_new();
      MemQ trace;
      typed_value t = tv_from_tagged(SMTP_OPT_TRACE, &trace);
      typed_value timeout = tv_from_u32(10);
      http_client_set_option(session.get(), SMTP_OPT_TRACE, &t);
      http_client_set_option(session.get(), SMTP_OPT_TIMEOUT, &timeout);
      if (c.dns_servers) {
        typed_value servers = tv_from_text(c.dns_servers);
        http_client_set_option(session.get(), SMTP_OPT_DNS_SERVERS, &servers);
      }
      if (c.relay) {
        typed_value relay = tv_from_text("127.0.0.3");
        http_client_set_option(session.get(), SMTP_OPT_RELAY, &relay);
      }
      smtp_session_set_header(session.get(), "Subject", c.name);
      std::string body = "route\r\n";
      mail_piece piece{body.data(), static_cast<uint32_t>(body.size()), false};
      bool sent = smtp_session_send(session.get(), c.to, "sender@example.test", &piece, 1);
      spdlog::set_default_logger(saved);
      EXPECT_EQ(sent, c.sent) << log.str();
      EXPECT_EQ(trace.to_string(), c.trace) << log.str();
      if (c.relay) {
        EXPECT_NE(log.str().find("SMTP mode=0 url=smtp://127.0.0.3:25/"), std::string::npos) << log.str();
      }
      std::string unable;
      std::istringstream lines(log.str());
      for (std::string line; std::getline(lines, line);)
        if (line.find(": Unable to send mail message") != std::string::npos) unable += line.substr(0, line.find(' '));
      EXPECT_EQ(unable, c.sent ? "" : c.unable) << log.str();
      if (c.delivered_at) {
        EXPECT_EQ(exim.messages(c.delivered_at).size(), 1u) << exim.mainlog();
        exim.clear_messages(c.delivered_at);
      }
    }
    EXPECT_EQ(exim.messages("127.0.0.3", 0).size() + exim.messages("127.0.0.4", 0).size(), 0u);

    // Option 2 = 1 greets with the canonical name of the host name (here from /etc/hosts).
    char host[256] = {};
    gethostname(host, 255);
    std::string fqdn = std::string(host) + ".mail.test";
    std::ofstream(d + "/etc-hosts") << "127.0.0.1 localhost\n127.0.1.1 " << fqdn << " " << host << "\n";
    if (mount((d + "/etc-hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0) {
      std::ostringstream log;
      auto logger = std::make_shared<spdlog::logger>("fqdn", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
      logger->set_level(spdlog::level::debug);
      auto saved = spdlog::default_logger();
      spdlog::set_default_logger(logger);
      auto session = smtp_session_new();
      typed_value one = tv_from_u32(1);
      http_client_set_option(session.get(), SMTP_OPT_FQDN_HELO, &one);
      mail_piece piece{"fqdn\r\n", 6, false};
      EXPECT_TRUE(smtp_session_send(session.get(), "user@nomx.test", "sender@example.test", &piece, 1));
      spdlog::set_default_logger(saved);
      EXPECT_NE(log.str().find(": gethostbyname rtns " + fqdn), std::string::npos) << log.str();
      auto files = exim.messages("127.0.0.6");
      ASSERT_EQ(files.size(), 1u);
      std::string text = kx_test::read_text(files[0]);
      EXPECT_NE(text.find("(helo=" + fqdn + ")"), std::string::npos) << text;
    } else {
      ADD_FAILURE() << "bind-mounting /etc/hosts: " << std::strerror(errno);
    }
    exim.stop();
    dns2.stop();
    dns.stop();
  });
  inside.join();
  if (!skip.empty()) GTEST_SKIP() << "namespaces cannot be made here: " << skip;
}

}  // namespace
