// The store of the credential page tests: a temporary installation with a credentials database,
// two administrators (1001 "Ada", 1002 "Bob") and a user "ops" (1003, monitors 3), credentials made
// with their store entries, monitors and alert actions, and a session; the registries and the
// current store are emptied again when the fixture goes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cred_store.h"
#include "base/dc_restricted.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/credential_obj.h"
#include "config/credentials_db.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "harness/temp_folder.h"
#include "platform/machine_keys.h"
#include "web/server/cgi_dispatch.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "tests/web/web_test_support.h"
#include "harness/test_paths.h"

namespace credtest {

// The registries are reached through free functions and outlive a test, so both SetUp and TearDown
// call this; records left by one test would otherwise be found by the next.
inline void clear_registries() {
  cfg_credentials().clear();
  cfg_users().clear();
  cfg_monitors().clear();
  cfg_alerts().clear();
  cfg_sessions().clear();
}

// Keeps the whole response text; the accessors cut their part out of raw at each call, so a reply
// can be copied and asked again after the socket is closed.
struct reply {
  std::string raw;
  std::string status() const { return webtest::status_line(raw); }
  std::string location() const { return webtest::head_field(raw, "Location"); }
  std::string body() const { return webtest::body_of(raw); }
};

class CredStore : public ::testing::Test {
 public:
  static constexpr int64_t ada = 1001, bob = 1002, ops = 1003;

  void SetUp() override {
    // Stops before the store root and the key folder are built from an empty path, which would put
    // the test's files outside a temporary folder.
    ASSERT_FALSE(tmp_.path.empty());
    // The root and the key folder are set before credentials_db_startup, so that the database it
    // starts is the temporary one.
    config_set_store_root(tmp_.path);
    platform::set_keys_folder(tmp_.path + "\\keys");
    credstore_set_current(nullptr);
    clear_registries();
    dc_restricted = false;
    ASSERT_TRUE(credentials_db_startup());
    add_user(KX6_ADMIN_TYPEID, ada, "Ada", "");
    add_user(KX6_ADMIN_TYPEID, bob, "Bob", "");
    add_user(KX6_USER_TYPEID, ops, "ops", "<accessmap><monitors>3</monitors></accessmap>");
    session_.attach_tree(xml_parse("<vs><ui></ui></vs>"), true);
    // The templates are loaded after a reset, so the pages are made from those beside the test
    // binary and from nothing an earlier test left.
    tpl_registry_reset();
    ASSERT_TRUE(tpl_startup_load((std::string(kx_test::binary_dir()) + "/install/internal/templates\\*.t").c_str()));
  }
  // Runs before tmp_ is destroyed, and points the root and the key folder away from the temporary
  // folder, so nothing later uses a path that is gone.
  void TearDown() override {
    tpl_registry_reset();
    clear_registries();
    credstore_set_current(nullptr);
    dc_restricted = false;
    platform::set_keys_folder(".\\keys");
    config_set_store_root(".");
  }

  // Back to no credentials, monitors or alert actions and an empty session (the users stay).
  void reset() {
    // This empties memory alone: record files written by add_cred stay in the temporary folder
    // until the same id is written again or a test removes them.
    cfg_credentials().clear();
    cfg_monitors().clear();
    cfg_alerts().clear();
    // A new empty store rather than none, since add_cred adds its entry to the current store.
    credstore_set_current(std::make_unique<credstore>());
    session_.attach_tree(xml_parse("<vs><ui></ui></vs>"), true);
    dc_restricted = false;
  }

  // The pointer stays good after the local reference goes because the registry holds the user. An
  // id without an account gives null, which add_cred checks for.
  kx6_user_obj* user(int64_t id) {
    config_ref r = cfg_users().find(id);
    return static_cast<kx6_user_obj*>(r.get());
  }

  // The extra text goes in as raw XML before nv, so it has to be well formed. A failed ASSERT here
  // leaves this function but not the test that called it.
  void add_user(uint32_t type, int64_t id, const char* name, const std::string& extra) {
    config_ref r(config_create_object(type, id));
    const std::string text = "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                             "</typeid><password>pw</password>" + extra + "<nv><ui><name>" + name +
                             "</name></ui></nv></r>";
    ASSERT_TRUE(r->attach_tree(xml_parse(text.c_str()), true));
    cfg_users().insert(r.get());
  }

  // A credential record with its store entry (slots 0 and 1 set under the owner's key when given).
  kx6_credential_obj* add_cred(int64_t id, int64_t owner, const std::string& name, uint64_t kinds,
                               const std::string& cats = "", const std::string& login = "",
                               const std::string& password = "") {
    // The entry is made first because the secrets are set on it. The checks are EXPECT, as ASSERT
    // cannot be used in a function that returns a value.
    credstore_entry* e = nullptr;
    EXPECT_EQ(credstore_add(credstore_current(), &e, uint64_t(id), uint64_t(owner), kinds), 0);
    // An owner without an account, such as 4242, gives key 0; that serves for a credential made
    // without login and password.
    const uint64_t key = user(owner) ? user(owner)->credential_key() : 0;
    // An empty login or password makes no slot at all, so secret() then answers "(no slot)" and
    // not an empty text.
    if (!login.empty()) credstore_set_secret(e, 0, login.data(), uint32_t(login.size()), key, nullptr);
    if (!password.empty()) credstore_set_secret(e, 1, password.data(), uint32_t(password.size()), key, nullptr);
    config_ref r(config_create_object(KX6_CREDENTIAL_TYPEID, id));
    // The categories are raw elements, such as <mail>true</mail>; the name is not escaped either.
    const std::string text = "<credential><id>" + std::to_string(id) + "</id><typeid>3899989</typeid><parentid>" +
                             std::to_string(owner) + "</parentid><nv><ui><name>" + name + "</name></ui></nv>" +
                             "<categories>" + cats + "</categories></credential>";
    EXPECT_TRUE(r->attach_tree(xml_parse(text.c_str()), true));
    // The record is put on disk as well as in the registry, since the delete, reload and leak
    // tests look at the file.
    EXPECT_TRUE(config_write_object_file(r->copy_for_save(), id));
    cfg_credentials().insert(r.get());
    return static_cast<kx6_credential_obj*>(r.get());
  }

  // The argument cred becomes nv/cred/monitoring and recovery becomes nv/cred/alerting:
  // add_monitor(12, 6, "0", "5") uses credential 5 for recovery alone. No record file is written
  // here.
  config_obj* add_monitor(int64_t id, uint32_t type, const std::string& cred = "0", const std::string& recovery = "0") {
    config_ref r(config_create_object(type, id));
    const std::string text =
        "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
        "</typeid><enabled>false</enabled><testing><up>60</up><warn>60</warn><down>60</down><lost>60</lost></testing>"
        "<notifyfailures>1</notifyfailures><maxalerts>5</maxalerts><maxtest>5</maxtest><parentid>2</parentid><nv><ui>"
        "<name>m" + std::to_string(id) + "</name></ui><addr>127.0.0.1</addr>" +
        (type == 34 ? "<v1><oid>1.3.6.1.4.1.9</oid></v1><ipranges><r><start>10.0.0.1</start><end>10.0.0.9</end></r>"
                      "</ipranges>" : "") + "<cred><monitoring>" + cred +
        "</monitoring><alerting>" + recovery + "</alerting></cred></nv></monitor>";
    EXPECT_TRUE(r->attach_tree(xml_parse(text.c_str()), true)) << text;
    cfg_monitors().insert(r.get());
    return r.get();
  }

  // The record gets no name, so pages show it as "(no name)". Its reference has the same path as a
  // monitor's recovery credential, but lives in the other registry.
  config_obj* add_alert(int64_t id, uint32_t type, const std::string& cred = "0") {
    config_ref r(config_create_object(type, id));
    const std::string text = "<alert><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                             "</typeid><parentid>0</parentid><nv><cred><alerting>" + cred +
                             "</alerting></cred></nv></alert>";
    EXPECT_TRUE(r->attach_tree(xml_parse(text.c_str()), true)) << text;
    cfg_alerts().insert(r.get());
    return r.get();
  }

  // The two fallbacks keep a missing value, "(none)", apart from a missing record, "(no record)".
  static std::string text_at(const config_obj* r, const char* path) {
    return r && r->tree() ? xml_get_text(r->tree(), path, "(none)") : "(no record)";
  }
  // Monitors are asked before alert actions, so a test must not give the same id to both kinds.
  static std::string text_at(int64_t monitor, const char* path) {
    config_ref r = cfg_monitors().find(monitor);
    if (!r) r = cfg_alerts().find(monitor);
    return text_at(r.get(), path);
  }

  // The result code is not needed: the pointer stays null when the store has no such entry.
  static credstore_entry* entry(int64_t id) {
    credstore_entry* e = nullptr;
    credstore_find(credstore_current(), &e, uint64_t(id));
    return e;
  }
  // The plain secret of a slot, read under the owner's key with the lowest kind bit the entry has.
  std::string secret(int64_t id, uint32_t slot) {
    // Each way to fail has its own text, so a failed comparison tells whether the slot was
    // missing, could not be opened or could not be read.
    credstore_entry* e = entry(id);
    const credstore_slot* s = e ? e->find_slot(slot) : nullptr;
    if (!s) return "(no slot)";
    std::unique_ptr<credstore_secret> opened;
    // The key is looked up by the owner at the time of reading, and the lookup fails when that
    // account is gone.
    auto key_of = [](uint64_t owner, void*, uint64_t* key) {
      config_ref u = cfg_users().find(int64_t(owner));
      if (!u) return false;
      *key = static_cast<kx6_user_obj*>(u.get())->credential_key();
      return true;
    };
    if (credstore_open_secret(s, opened, key_of, nullptr) != 0) return "(closed)";
    // Doubles the bit until the entry has it: kinds 64|4 gives 4, kinds 64 gives 64. The bound
    // ends the loop at 0x4000 for an entry with no kinds.
    uint64_t kind = 1;
    while (kind < 0x4000 && !(e->kinds & kind)) kind <<= 1;
    secret_text out;
    if (credstore_read_secret(opened.get(), out, kind) != 0) return "(unread)";
    return std::string(out.c_str());
  }

  // The sid is the id of session_, and the Host field is what the expected Location addresses
  // begin with.
  xml_ptr request(const char* verb, const char* secure = "false", const char* ip = "127.0.0.1") {
    xml_ptr r(xml_new());
    xml_set_value(r.get(), "verb", verb);
    xml_set_value(r.get(), "uri", "/cfg/cgi");
    xml_set_value(r.get(), "ip", ip);
    xml_set_value(r.get(), "secure", secure);
    xml_set_value(r.get(), "sid", "77");
    xml_obj* one = xml_add_new_child(xml_add_new_child(r.get(), "fields"), "field");
    xml_set_value(one, "name", "Host");
    xml_set_value(one, "value", "h.example");
    return r;
  }

  template <typename Handler>
  reply call(Handler handler, const char* verb, const cgi_fields& query, const cgi_fields& body = {},
             int64_t as = ada, const char* secure = "false", const char* ip = "127.0.0.1") {
    // A new pair for each call: the handler writes into sp.c and the test reads the other end.
    webtest::socket_pair sp;
    xml_ptr r = request(verb, secure, ip);
    handler(*sp.c, r.get(), false, query, body, &session_, user(as));
    sp.c.reset();  // the server end closes, so the read ends at once
    return {sp.read(5000)};
  }

  // The form's working copy, kept in the session between requests; null while no form is in
  // progress.
  xml_obj* copy() const { return xml_find_child(session_.tree(), "object"); }
  std::string in_copy(const char* path) const { return xml_get_text(copy(), path, "(none)"); }

  kx_test::temp_folder tmp_;
  kx6_viewstate_obj session_{77};
};

}  // namespace credtest
