// Remember-me cookies: the Set-Cookie texts byte for byte, and every reason a cookie pair stops
// naming its user (host, User-Agent, password change, marker, short encrypted value, sign-out,
// expiry on the server).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/memq.h"
#include "base/secret.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/record_factory.h"
#include "config/user_obj.h"
#include "harness/temp_folder.h"
#include "platform/machine_keys.h"
#include "web/server/remember_cookies.h"

namespace {

xml_ptr request(const char* host, const char* agent, const std::string& cookie, bool secure = false) {
  xml_ptr r(xml_new());
  xml_set_value(r.get(), "verb", "GET");
  xml_set_value(r.get(), "uri", "/");
  xml_set_value(r.get(), "secure", secure ? "true" : "false");
  xml_obj* f = xml_add_new_child(r.get(), "fields");
  for (auto [n, v] : {std::pair{"Host", host}, std::pair{"User-Agent", agent}, std::pair{"Cookie", cookie.c_str()}}) {
    if (!v) continue;
    xml_obj* one = xml_add_new_child(f, "field");
    xml_set_value(one, "name", n);
    xml_set_value(one, "value", v);
  }
  return r;
}

std::vector<std::string> set_cookies(const xml_obj* fields) {
  std::vector<std::string> out;
  for (unsigned i = 0; const xml_obj* f = xml_find_child(fields, "field", i); ++i) {
    EXPECT_STREQ(xml_value_text(f, "name"), "Set-Cookie");
    out.push_back(xml_value_text(f, "value"));
  }
  return out;
}

// "KxUser=V; ..." -> "KxUser=V"
std::string pair_of(const std::string& cookie) { return cookie.substr(0, cookie.find(';')); }

class RememberCookies : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_keys_folder(tmp_.path + "\\keys");
    remember_logins_clear();
    cfg_users().clear();
    config_ref r(config_create_object(KX6_USER_TYPEID, 901));
    ASSERT_TRUE(r->attach_tree(xml_parse("<r><id>901</id><typeid>3899995</typeid><password>pw</password>"
                                         "<digest2>00112233445566778899aabbccddeeff</digest2>"
                                         "<nv><ui><name>Pat</name></ui></nv></r>"),
                               true));
    cfg_users().insert(r.get());
  }
  void TearDown() override {
    cfg_users().clear();
    remember_logins_clear();
    platform::set_keys_folder(".\\keys");
  }
  kx_test::temp_folder tmp_;
};

}  // namespace

TEST_F(RememberCookies, WritesTheCookieTexts) {
  const int64_t now = 1700000000;
  struct Case {
    bool remember;
    int64_t user;
    bool secure;
    const char* expires;  // "" for none
  } cases[] = {
      {true, 901, false, "; expires=Thu, 14-Dec-2023 22:13:20 GMT"},
      {false, 901, false, ""},
      {true, 901, true, "; expires=Thu, 14-Dec-2023 22:13:20 GMT"},
      {false, 0, false, "; expires=Mon, 13-Nov-2023 18:26:40 GMT"},
      {true, 0, true, "; expires=Mon, 13-Nov-2023 18:26:40 GMT"},
  };
  for (const Case& c : cases) {
    xml_ptr r = request("server.example:8080", "Agent/1", "", c.secure);
    const auto cookies = set_cookies(remember_cookies_make(r.get(), c.remember, c.user, now).get());
    ASSERT_EQ(cookies.size(), 2u);
    // Nothing of the Host field: the cookie is the asked host's own.
    const std::string tail = std::string(c.expires) + "; path=/" +
                             (c.secure ? "; Secure; HttpOnly; SameSite=Strict" : "; HttpOnly; SameSite = Strict");
    const std::string user_value = pair_of(cookies[0]).substr(7);
    const std::string token_value = pair_of(cookies[1]).substr(8);
    EXPECT_EQ(cookies[0], "KxUser=" + user_value + tail);
    EXPECT_EQ(cookies[1], "KxToken=" + token_value + tail);
    if (c.user == 0) {
      EXPECT_EQ(user_value, "");
      EXPECT_EQ(token_value, "");
    } else {
      EXPECT_EQ(user_value.substr(0, 8), "FFFFFFFF");
      EXPECT_EQ(user_value.find_first_not_of("0123456789ABCDEF"), std::string::npos);
      // A random token of its own per login, not the browser binding.
      EXPECT_NE(token_value, remember_token(r.get(), 901));
      EXPECT_EQ(token_value.size(), 32u);
      const auto again = set_cookies(remember_cookies_make(r.get(), c.remember, c.user, now).get());
      EXPECT_NE(pair_of(again[1]), pair_of(cookies[1]));
    }
  }
  EXPECT_EQ(remember_cookie_date(1699136000), "Sat,  4-Nov-2023 22:13:20 GMT");
  // The token secret is a key file only the service's account reads.
  struct stat st {};
  ASSERT_EQ(::stat((tmp_.path + "/keys/kxremember").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RememberCookies, ReadsOnlyTheSameBrowserAndPassword) {
  xml_ptr made_for = request("server.example", "Agent/1", "");
  const auto cookies = set_cookies(remember_cookies_make(made_for.get(), true, 901).get());
  const std::string jar = "a=1; " + pair_of(cookies[0]) + "; " + pair_of(cookies[1]);
  bool remember = false;
  EXPECT_EQ(remember_cookies_read(request("server.example:443", "Agent/1", jar).get(), &remember), 901);
  EXPECT_TRUE(remember);
  {
    const auto session = set_cookies(remember_cookies_make(made_for.get(), false, 901).get());
    EXPECT_EQ(remember_cookies_read(
                  request("server.example", "Agent/1", pair_of(session[0]) + "; " + pair_of(session[1])).get(),
                  &remember),
              901);
    EXPECT_FALSE(remember);
  }
  // A record with another marker, protected the same way.
  std::string forged;
  {
    unsigned char record[20] = {};
    const int64_t id = 901;
    std::memcpy(record + 4, &id, 8);
    MemQ in, out;
    in.append(record, sizeof record);
    ASSERT_TRUE(with_cookie_key(rand_encrypt, in, out));
    std::string bytes(out.count(), '\0');
    out.read(bytes.data(), uint32_t(bytes.size()));
    forged = "KxUser=FFFFFFFF";
    for (unsigned char b : bytes) {
      char h[3];
      std::snprintf(h, sizeof h, "%02X", b);
      forged += h;
    }
  }
  struct Case {
    const char *host, *agent;
    std::string cookie;
    const char* why;
  } cases[] = {
      {"other.example", "Agent/1", jar, "another host"},
      {"server.example", "Agent/2", jar, "another User-Agent"},
      {"server.example", "Agent/1", pair_of(cookies[0]), "no token"},
      {"server.example", "Agent/1", pair_of(cookies[0]) + "; KxToken=0123", "another token"},
      {"server.example", "Agent/1", forged + "; " + pair_of(cookies[1]), "wrong marker"},
      {"server.example", "Agent/1", "KxUser=FFFFFFFF00112233; " + pair_of(cookies[1]), "short encrypted value"},
      {"server.example", "Agent/1", "KxUser=ZZ; " + pair_of(cookies[1]), "not hex"},
      {"server.example", "Agent/1", "KxUser=; " + pair_of(cookies[1]), "empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(remember_cookies_read(request(c.host, c.agent, c.cookie).get(), nullptr), 0) << c.why;
  // A password change makes a new "digest2": the old pair stops working.
  {
    config_ref u = cfg_users().find(901);
    xml_set_value(u->tree(), "digest2", "ffeeddccbbaa99887766554433221100");
  }
  EXPECT_EQ(remember_cookies_read(request("server.example", "Agent/1", jar).get(), nullptr), 0);
}

TEST_F(RememberCookies, SignOutAndTheServersExpiryEndTheLogin) {
  xml_ptr made_for = request("server.example", "Agent/1", "");
  const auto first = set_cookies(remember_cookies_make(made_for.get(), true, 901).get());
  const auto second = set_cookies(remember_cookies_make(made_for.get(), true, 901).get());
  const std::string jar1 = pair_of(first[0]) + "; " + pair_of(first[1]);
  const std::string jar2 = pair_of(second[0]) + "; " + pair_of(second[1]);
  ASSERT_EQ(remember_cookies_read(request("server.example", "Agent/1", jar1).get(), nullptr), 901);
  ASSERT_EQ(remember_cookies_read(request("server.example", "Agent/1", jar2).get(), nullptr), 901);
  // Signing out with the first pair ends that login only; a copy of it is refused afterwards.
  const auto cleared = set_cookies(remember_cookies_clear(request("server.example", "Agent/1", jar1).get()).get());
  EXPECT_EQ(pair_of(cleared[1]), "KxToken=");
  EXPECT_EQ(remember_cookies_read(request("server.example", "Agent/1", jar1).get(), nullptr), 0);
  EXPECT_EQ(remember_cookies_read(request("server.example", "Agent/1", jar2).get(), nullptr), 901);
  // The logins outlive a restart (the table is read again from its file), the ended one does not.
  remember_logins_clear();
  EXPECT_EQ(remember_cookies_read(request("server.example", "Agent/1", jar1).get(), nullptr), 0);
  EXPECT_EQ(remember_cookies_read(request("server.example", "Agent/1", jar2).get(), nullptr), 901);
  struct stat st {};
  ASSERT_EQ(::stat((tmp_.path + "/keys/remembered").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file holds no token, only their hashes.
  std::ifstream in(tmp_.path + "/keys/remembered");
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file.find(pair_of(second[1]).substr(8)), std::string::npos);
  // A login made longer ago than its lifetime has ended on the server, whatever the browser keeps.
  const int64_t long_ago = int64_t(std::time(nullptr)) - remember_login_lifetime_s - 5;
  const auto old = set_cookies(remember_cookies_make(made_for.get(), true, 901, long_ago).get());
  EXPECT_EQ(remember_cookies_read(request("server.example", "Agent/1", pair_of(old[0]) + "; " + pair_of(old[1])).get(),
                                  nullptr),
            0);
  // A token nobody issued, with a valid record: refused.
  EXPECT_EQ(remember_cookies_read(
                request("server.example", "Agent/1", pair_of(first[0]) + "; KxToken=00112233445566778899aabbccddeeff").get(),
                nullptr),
            0);
}

TEST_F(RememberCookies, AReadPairIsRefusedOnceTheCookieKeyIsReplaced) {
  xml_ptr made_for = request("server.example", "Agent/1", "");
  const auto cookies = set_cookies(remember_cookies_make(made_for.get(), true, 901).get());
  const std::string jar = pair_of(cookies[0]) + "; " + pair_of(cookies[1]);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(remember_cookies_read(request("server.example", "Agent/1", jar).get(), nullptr), 901);
  // Another key put in the file's place (as a restore does): what the old key protected reads as
  // nothing, though the same pair was read a moment ago.
  const std::string key = tmp_.path + "/keys/kxcookies";
  {
    std::ofstream out(key + ".new", std::ios::binary);
    for (int i = 0; i < 64; ++i) out.put(char(0x5A ^ i));
  }
  ASSERT_EQ(::chmod((key + ".new").c_str(), 0600), 0);
  ASSERT_EQ(std::rename((key + ".new").c_str(), key.c_str()), 0);
  // The keys folder's watch sees the new file once its thread has read the event, which on a
  // loaded machine may come after this thread's next read: wait for the refusal.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int64_t read_as = 901;
  while ((read_as = remember_cookies_read(request("server.example", "Agent/1", jar).get(), nullptr)) != 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(read_as, 0);
  // A pair made with the new key is read again.
  const auto fresh = set_cookies(remember_cookies_make(made_for.get(), true, 901).get());
  EXPECT_EQ(remember_cookies_read(request("server.example", "Agent/1", pair_of(fresh[0]) + "; " + pair_of(fresh[1])).get(),
                                  nullptr),
            901);
}
