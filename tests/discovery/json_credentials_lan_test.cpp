// The credentials test of the JSON action handler as a logged-in user's request reaches it, with
// discovery's test pool installed, against the test LAN's h1 (snmpd: community "public", SNMPv3 user
// "shaaes" SHA/AES; no Windows access on this machine). What reaches h1 is read from h1's own IP
// counters, so a refused request is seen to send nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "config/snmpv3_cred.h"
#include "discovery/tactics/access_checks.h"
#include "discovery/tactics/credential_test_pool.h"
#include "harness/lan_fixture.h"
#include "monitors/probe_support.h"
#include "monitors/probe_table.h"
#include "quick_udp_resends.h"
#include "web/json_store_fixture.h"

namespace {

using jsontest::answer;
using kx_test::lan_fixture;

// One counter of h1's /proc/net/snmp ("Ip" "InReceives", "Udp" "InDatagrams"); -1 when unread.
long long h1_counter(const lan_fixture& lan, const std::string& group, const std::string& name) {
  long long value = -1;
  lan_fixture::in_netns(lan.host_netns(1), [&] {
    std::ifstream in("/proc/thread-self/net/snmp");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
      if (names.rfind(group + ":", 0) != 0) continue;
      std::istringstream n(names), v(values);
      std::string key, number;
      while (n >> key && v >> number)
        if (key == name) value = std::stoll(number);
    }
  });
  return value;
}

// h1's count of received packets once a marker datagram, sent from inside the LAN behind whatever
// was sent there before, has arrived (the path keeps the order), the marker left out; -1 when it
// did not come within 30 s. The marker goes to a closed port, which only it asks for.
long long h1_received_before_a_marker(const lan_fixture& lan) {
  const long long refused = h1_counter(lan, "Udp", "NoPorts");
  if (refused < 0) return -1;
  const bool sent = lan.run_in_lan([] {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    ::inet_pton(AF_INET, lan_fixture::h1, &to.sin_addr);
    if (s >= 0) ::sendto(s, "m", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (s >= 0) ::close(s);
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sent && std::chrono::steady_clock::now() < end) {
    // Read after the marker's count shows it, so the marker is among the packets received.
    if (h1_counter(lan, "Udp", "NoPorts") > refused) return h1_counter(lan, "Ip", "InReceives") - 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

class JsonCredentialsLan : public jsontest::JsonStore {
 protected:
  const kx_test::quick_udp_resends quick_;  // "wrong" is never answered
  void SetUp() override {
    JsonStore::SetUp();
    install_probe_table();  // the service's start-up: SNMPv3 exchanges go through the SNMP library
    credential_test_install();
    add_cred(11, ada, "ada-win", 0x2, "<windows>true</windows>", "Administrator", "not-a-password");
    add_cred(13, bob, "bob-private", 0x2, "<windows>true</windows>", "Administrator", "bob-password");
    add_v3_cred(21, ada, "shaaes-auth-phrase");
    add_v3_cred(22, ada, "not-the-auth-phrase");
  }

  // An SNMPv3 credential of h1's user "shaaes" (SHA/AES) as the credential pages store one: the user
  // name and both phrases in slots 3 to 5 under the owner's key, the methods in the record.
  void add_v3_cred(int64_t id, int64_t owner, const char* auth_phrase) {
    credstore_entry* e = nullptr;
    ASSERT_EQ(credstore_add(credstore_current(), &e, uint64_t(id), uint64_t(owner), snmpv3_cred_kind), 0);
    const uint64_t key = user(owner)->credential_key();
    const std::string secrets[] = {"shaaes", auth_phrase, "shaaes-priv-phrase"};
    for (uint32_t slot = 3; slot <= 5; ++slot) {
      const std::string& s = secrets[slot - 3];
      ASSERT_EQ(credstore_set_secret(e, slot, s.data(), uint32_t(s.size()), key, nullptr), 0);
    }
    config_ref r(config_create_object(KX6_CREDENTIAL_TYPEID, id));
    const std::string text = "<credential><id>" + std::to_string(id) + "</id><typeid>3899989</typeid><parentid>" +
                             std::to_string(owner) + "</parentid><nv><ui><name>v3-" + std::to_string(id) +
                             "</name></ui><snmpv3cred><auth><method>sha1</method></auth><priv><method>aes128"
                             "</method></priv></snmpv3cred></nv><categories><snmp>true</snmp></categories>"
                             "</credential>";
    ASSERT_TRUE(r->attach_tree(xml_parse(text.c_str()), true));
    cfg_credentials().insert(r.get());
  }

  // The request "credentials"/"test" against h1, sent from inside the LAN.
  answer test(const lan_fixture& lan, const char* credentials, const char* communities, const char* snmpv3,
              int64_t as = ada) {
    answer a;
    EXPECT_TRUE(lan.run_in_lan([&] {
      a = ask({{"action", "credentials"},
               {"type", "test"},
               {"credentials", credentials},
               {"communities", communities},
               {"snmpv3_creds", snmpv3},
               {"address", lan_fixture::h1}},
              {}, as);
    }));
    return a;
  }
};

}  // namespace

TEST_F(JsonCredentialsLan, VerdictsAgainstH1) {
  lan_fixture& lan = kx_test::shared_lan();
  if (!lan.available()) GTEST_SKIP() << lan.why();
  struct {
    const char* credentials;
    const char* communities;
    const char* snmpv3;
    const char* reply;
  } cases[] = {
      {"0", "public", "", R"({"SNMP_verified":true,"credentials_verified":false})"},
      {"0", "wrong", "", R"({"SNMP_verified":false,"credentials_verified":false})"},
      {"0", "wrong,public", "", R"({"SNMP_verified":false,"credentials_verified":false})"},
      // A Windows credential finds no Windows access on h1.
      {"11", "public", "", R"({"SNMP_verified":true,"credentials_verified":false})"},
      // An SNMPv3 id joins the expected number: 2 entries, and the pool verifies the community only.
      {"0", "public", "21", R"({"SNMP_verified":false,"credentials_verified":false})"},
      {"0", "", "21", R"({"SNMP_verified":false,"credentials_verified":false})"},
      {"0", "", "22", R"({"SNMP_verified":false,"credentials_verified":false})"},
  };
  for (const auto& c : cases) {
    const long long before = h1_counter(lan, "Udp", "InDatagrams");
    const answer a = test(lan, c.credentials, c.communities, c.snmpv3);
    EXPECT_EQ(a.status(), "HTTP/1.1 200 ok") << a.raw;
    EXPECT_EQ(a.body(), c.reply) << c.credentials << " " << c.communities << " " << c.snmpv3;
    EXPECT_GT(h1_counter(lan, "Udp", "InDatagrams"), before) << "the test asked h1: " << c.communities;
  }
}

// The stored SNMPv3 credential itself is good: the test's pool, given it alone, gets h1's answer
// with it (and none with the wrong auth phrase), although the verdict counts communities only.
TEST_F(JsonCredentialsLan, TheStoredSnmpV3CredentialAnswersOnH1) {
  lan_fixture& lan = kx_test::shared_lan();
  if (!lan.available()) GTEST_SKIP() << lan.why();
  for (const auto& [id, answers] : {std::pair{"21", true}, std::pair{"22", false}}) {
    bool snmp = !answers;
    ASSERT_TRUE(lan.run_in_lan([&] {
      tactic_pool* pool = tactic_pool::make();
      pool->add_ref();
      credential_test_setup_pool(*pool, lan_fixture::h1, {}, {"0"}, {id});
      pool->set_option("dowmi", "false");
      pool->set_option("dorpc", "false");
      tactics_check_windows_access(pool, nullptr);
      snmp = pool->option_on("dosnmp");
      pool->release();
    }));
    EXPECT_EQ(snmp, answers) << id;
  }
}

TEST_F(JsonCredentialsLan, ACredentialTheUserMayNotUseSendsNothingToH1) {
  lan_fixture& lan = kx_test::shared_lan();
  if (!lan.available()) GTEST_SKIP() << lan.why();
  struct {
    const char* credentials;
    const char* snmpv3;
    int64_t as;
  } cases[] = {{"11,13", "", ada}, {"13,11", "21", ada}, {"0,11", "", ops}};
  // The last packets of the LAN's own readiness checks may still be arriving (late under load, the
  // closing packets of a connection among them): the counts begin once h1's counter has stood still
  // for a second.
  long long last = -2;
  for (int i = 0, still = 0; i < 60 && still < 4; ++i) {
    const long long now = h1_counter(lan, "Ip", "InReceives");
    still = now == last ? still + 1 : 0;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  for (const auto& c : cases) {
    const long long before = h1_counter(lan, "Ip", "InReceives");
    ASSERT_GE(before, 0);
    const answer a = test(lan, c.credentials, "public", c.snmpv3, c.as);
    EXPECT_EQ(a.body(), R"({"SNMP_verified":false,"credentials_verified":false})") << c.credentials;
    // A late try would still be on its way: it arrives before a marker sent after it.
    EXPECT_EQ(h1_received_before_a_marker(lan), before) << "nothing reached h1: " << c.credentials;
  }
}
