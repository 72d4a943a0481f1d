// The credential pages in process: the edit form's write-back into the credential store and the
// records that use a credential (with and without the domain-controller restriction), the add and
// delete requests, the picker's choice of credentials, and that no page or file shows a secret.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "base/impersonation.h"
#include "base/logger.h"
#include "harness/log_tap.h"
#include "harness/program_installation.h"
#include "harness/small_fs.h"
#include "config/store_load.h"
#include "tests/web/page_look.h"
#include "tests/web/page_text.h"
#include "tests/web/script_runner.h"
#include "tests/web/server/rejected_page.h"
#include "tests/web/cred_fixture.h"
#include "platform/paths.h"
#include "web/pages/credentials/cred_form.h"
#include "web/pages/credentials/cred_picker.h"
#include "web/pages/credentials/creds_pages.h"

namespace {

using credtest::reply;

// A text that no template or record would contain by itself, so finding it anywhere means that a
// secret got out.
constexpr const char* secret_text = "Zq8-SECRET-tx";

class CredPages : public credtest::CredStore {
 public:
  // The method follows from the body: with no fields it is a GET, even when the query says save,
  // and then the values posted earlier are what gets saved.
  reply edit(const cgi_fields& query, const cgi_fields& body = {}, int64_t as = ada) {
    return call(creds_edit_page, body.empty() ? "GET" : "POST", query, body, as);
  }
  // Put together by hand, so the tests can check for or damage the file without asking the code
  // that writes it.
  static std::string file_of(int64_t id) {
    return config_store_root() + "/config/cred/" + std::to_string(id) + ".x";
  }
  // The record file's XML text (through the reader, so the protected form reads too).
  static std::string record_text(int64_t id) {
    // Reads from disk and not from the registry, so it shows what a restart would find.
    xml_ptr t = config_read_object_file(config_record_path(KX6_CREDENTIAL_TYPEID, id), nullptr, nullptr, nullptr);
    return t ? xml_to_string(t.get(), "r", true, 0) : "(unreadable)";
  }
};

TEST_F(CredPages, EditFormEdgeCases) {
  // The cases share one fixture, so run gets it as an argument and the loop at the end resets it
  // before each of them.
  struct Case {
    const char* name;
    bool dc;
    std::function<void(CredPages&)> run;
  };
  const Case cases[] = {
      {"a second load keeps the edits, another credential replaces the copy", false,
       [](CredPages& t) {
         // Kind 64 is bit 6, shown by the form as opt6; opt7 is therefore false in both
         // credentials until a post sets it.
         t.add_cred(5, ada, "five", 64);
         t.add_cred(6, ada, "six", 64);
         EXPECT_EQ(t.edit({{"id", "5"}}).status(), "HTTP/1.1 200 ok");
         // A post without save or apply changes the session's copy and nothing else, then
         // redirects to the form.
         const reply posted = t.edit({{"id", "5"}}, {{"object/init/opt7", "true"}});
         EXPECT_EQ(posted.status(), "HTTP/1.1 303 Data elsewhere");
         EXPECT_EQ(posted.location(), "http://h.example/cfg/cgi?sid=77&area=creds&action=edit&id=5&");
         // Were the copy built again from the store here, opt7 would be back to false, since the
         // entry still has kind 64 alone.
         t.edit({{"id", "5"}});
         EXPECT_EQ(t.in_copy("init/opt7"), "true");
         // There is one copy in a session, so opening another id must replace it; otherwise the
         // edits of credential 5 would be saved into 6.
         t.edit({{"id", "6"}});
         EXPECT_EQ(t.in_copy("id"), "6");
         EXPECT_EQ(t.in_copy("init/opt7"), "false");
       }},
      {"exists without a value keeps a secret, exists false removes it", false,
       [](CredPages& t) {
         // The login goes to slot 0 and the password to slot 1; slot 2 is never set, which is why
         // secret2exist reads false below.
         t.add_cred(5, ada, "five", 64, "", "alice", "pw1");
         t.edit({{"id", "5"}});
         EXPECT_EQ(t.in_copy("init/secret0exist"), "true");
         EXPECT_EQ(t.in_copy("init/secret2exist"), "false");
         // A true exist flag without a text means that the stored secret stays. The page never
         // shows a secret, so the browser has nothing to send back for one left unchanged.
         t.edit({{"id", "5"}, {"save", "true"}}, {{"object/init/secret0exist", "true"}, {"object/init/secret1exist", "true"}});
         EXPECT_EQ(t.secret(5, 1), "pw1");
         // The form is opened again before the next save, so that post starts from what the store
         // now holds.
         t.edit({{"id", "5"}});
         // The flags work slot by slot: slot 1 is dropped by its false, while slot 0 keeps
         // "alice".
         t.edit({{"id", "5"}, {"save", "true"}}, {{"object/init/secret0exist", "true"}, {"object/init/secret1exist", "false"}});
         EXPECT_EQ(t.secret(5, 1), "(no slot)");
         EXPECT_EQ(t.secret(5, 0), "alice");
         t.edit({{"id", "5"}});
         // Apply differs from save in where it leads: back to the form instead of the list. Slot 1
         // was removed above, so this also shows that a secret can be set where no slot is.
         const reply r = t.edit({{"id", "5"}, {"apply", "true"}},
                                {{"object/init/secret0exist", "true"}, {"object/init/secret1exist", "true"},
                                 {"object/init/secret1", secret_text}});
         EXPECT_EQ(r.location(), "http://h.example/cfg/cgi?sid=77&area=creds&action=edit&id=5&");
         EXPECT_EQ(t.secret(5, 1), secret_text);
       }},
      {"on a domain controller kinds 4 and 8 are neither shown nor stored", true,
       [](CredPages& t) {
         // The entry holds bits 2 and 6. With the restriction on, opt2 must read false although
         // the store has it, and opt6 is not affected.
         t.add_cred(5, ada, "five", 64 | 4);
         t.add_cred(6, ada, "six", 64);
         t.edit({{"id", "5"}});
         EXPECT_EQ(t.in_copy("init/opt2"), "false");
         EXPECT_EQ(t.in_copy("init/opt6"), "true");
         t.edit({{"id", "6"}});
         // The post asks for bits 2, 3, 6 and 14, that is 4, 8, 64 and 0x4000. The restriction
         // takes out 4 and 8 and leaves 64 and 0x4000.
         t.edit({{"id", "6"}, {"save", "true"}},
                {{"object/init/opt2", "true"}, {"object/init/opt3", "true"}, {"object/init/opt6", "true"},
                 {"object/init/opt14", "true"}});
         EXPECT_EQ(entry(6)->kinds, 64u | 0x4000u);
         t.edit({{"id", "6"}});
         EXPECT_EQ(t.in_copy("init/opt3"), "false");
         EXPECT_EQ(t.in_copy("init/opt14"), "true");
       }},
      {"without the domain controller the same post stores kinds 4 and 8", false,
       [](CredPages& t) {
         t.add_cred(6, ada, "six", 64);
         t.edit({{"id", "6"}});
         // The values opt15 and optx name no kind and must be passed over: the sum stays 4 + 8 +
         // 64 = 76.
         t.edit({{"id", "6"}, {"save", "true"}},
                {{"object/init/opt2", "true"}, {"object/init/opt3", "true"}, {"object/init/opt6", "true"},
                 {"object/init/opt15", "true"}, {"object/init/optx", "true"}});
         EXPECT_EQ(entry(6)->kinds, 64u | 4u | 8u);
       }},
      {"another's private credential: taken off a monitor, never put on one, kinds and secrets kept", false,
       [](CredPages& t) {
         // Bob owns it and the shared bit 0x4000 is missing, so Ada may open the form but not hand
         // the credential to a monitor.
         t.add_cred(5, bob, "bobs", 64, "", "bob", "pw");
         t.add_monitor(10, 6, "5");
         t.add_monitor(11, 6, "0");
         t.edit({{"id", "5"}}, {}, ada);
         EXPECT_EQ(t.in_copy("init/monitoring/item"), "10");
         // The clearvs field empties the list before the posted item goes in, so the copy names
         // monitor 11 and no longer 10. The same post also tries to change a kind and the
         // password.
         t.edit({{"id", "5"}, {"save", "true"}, {"clearvs", "object/init/monitoring"}},
                {{"object/init/monitoring/item", "11"}, {"object/init/opt7", "true"},
                 {"object/init/secret1exist", "true"}, {"object/init/secret1", "taken"}},
                ada);
         // Taking off is allowed, putting on is not: monitor 10 falls to "0" and monitor 11 stays
         // at "0" though it was chosen.
         EXPECT_EQ(text_at(10, "nv/cred/monitoring"), "0");
         EXPECT_EQ(text_at(11, "nv/cred/monitoring"), "0");
         EXPECT_EQ(entry(5)->kinds, 64u);
         EXPECT_EQ(t.secret(5, 1), "pw");
       }},
      {"a shared credential of another may be put on a monitor", false,
       [](CredPages& t) {
         // The bit 0x4000 is all that differs from the private case, and it alone lets Ada assign
         // Bob's credential.
         t.add_cred(5, bob, "bobs", 64 | 0x4000);
         t.add_monitor(11, 6, "0");
         t.edit({{"id", "5"}});
         t.edit({{"id", "5"}, {"save", "true"}}, {{"object/init/monitoring/item", "11"}});
         EXPECT_EQ(text_at(11, "nv/cred/monitoring"), "5");
       }},
      {"types without a credential and trap monitors are left alone; the three action types are set", false,
       [](CredPages& t) {
         // Type 31 takes no monitoring credential, type 34 takes neither kind, and type 6 takes
         // both. Of the alert actions, 1000001 takes one and 1000002 does not.
         t.add_cred(5, ada, "five", 64);
         t.add_monitor(12, 31);
         t.add_monitor(13, 34);
         t.add_monitor(14, 6);
         t.add_alert(20, 1000001);
         t.add_alert(21, 1000002);
         t.edit({{"id", "5"}});
         // Repeated item fields add up to a list. Monitor 14 is in two lists, so one save has to
         // set both of its references without the second undoing the first.
         t.edit({{"id", "5"}, {"save", "true"}},
                {{"object/init/monitoring/item", "12"}, {"object/init/monitoring/item", "14"},
                 {"object/init/recovery/item", "13"}, {"object/init/recovery/item", "14"},
                 {"object/init/alerting/item", "20"}, {"object/init/alerting/item", "21"}});
         EXPECT_EQ(text_at(12, "nv/cred/monitoring"), "0");
         EXPECT_EQ(text_at(13, "nv/cred/alerting"), "0");
         EXPECT_EQ(text_at(14, "nv/cred/monitoring"), "5");
         EXPECT_EQ(text_at(14, "nv/cred/alerting"), "5");
         EXPECT_EQ(text_at(20, "nv/cred/alerting"), "5");
         EXPECT_EQ(text_at(21, "nv/cred/alerting"), "0");
         // The changed records' files hold the reference too.
         xml_ptr f = config_read_object_file(config_record_path(6, 14), nullptr, nullptr, nullptr);
         // The fixture wrote no file for this monitor, so the file read here can come from the
         // form's save alone.
         EXPECT_STREQ(xml_get_text(f.get(), "nv/cred/monitoring", ""), "5");
       }},
      {"after an apply init is gone and the posted texts were wiped", false,
       [](CredPages& t) {
         t.add_cred(5, ada, "five", 64);
         t.edit({{"id", "5"}});
         // Neither save nor apply is asked, so the secret has to wait in the session's copy for
         // the request that does.
         t.edit({{"id", "5"}}, {{"object/init/secret1exist", "true"}, {"object/init/secret1", secret_text}});
         xml_obj* init = xml_find_child(t.copy(), "init");
         ASSERT_NE(init, nullptr);
         const xml_value* v = xml_find_value(init, "secret1");
         ASSERT_NE(v, nullptr);
         const std::string kept = v->text;
         EXPECT_EQ(kept, secret_text) << "a post that neither saves nor applies keeps it for the next one";
         // The apply runs on a clone, so the session's copy is left as it was and the result can
         // be looked at directly.
         xml_ptr copy(xml_clone(t.copy()));
         EXPECT_TRUE(cred_form_apply(copy.get(), t.user(ada), 5));
         EXPECT_EQ(xml_find_child(copy.get(), "init"), nullptr);
         EXPECT_EQ(t.secret(5, 1), secret_text);
         xml_ptr wiped(xml_parse("<i><secret1>abc</secret1></i>"));
         // The pointer is taken before the wipe, so the checks read the old buffer itself.
         // Dropping the value without overwriting it would leave "abc" in memory; the first and
         // the last letter are checked.
         const char* text = xml_find_value(wiped.get(), "secret1")->text;
         cred_form_wipe_value(wiped.get(), "secret1");
         EXPECT_EQ(text[0], '\0');
         EXPECT_EQ(text[2], '\0');
       }},
      {"reinit: no slots, kinds 0, the current user owns it", false,
       [](CredPages& t) {
         // The credential starts with all that a reinit has to clear: another owner, two kinds and
         // a password.
         t.add_cred(5, bob, "bobs", 64 | 0x4000, "", "bob", "pw");
         // The form is opened first so that the session holds a copy, whose going is checked at
         // the end.
         t.edit({{"id", "5"}}, {}, ada);
         const reply r = t.edit({{"id", "5"}, {"reinit", "true"}}, {}, ada);
         EXPECT_EQ(r.status(), "HTTP/1.1 303 Data elsewhere");
         // The entry itself must stay, emptied. A missing entry would leave a record that has
         // nothing in the store.
         ASSERT_NE(entry(5), nullptr);
         EXPECT_TRUE(entry(5)->slots.empty());
         EXPECT_EQ(entry(5)->kinds, 0u);
         EXPECT_EQ(entry(5)->owner, uint64_t(ada));
         config_ref rec = cfg_credentials().find(5);
         // The owner is kept twice, in the store entry and as the record's parentid, and a reinit
         // has to change both.
         EXPECT_EQ(text_at(rec.get(), "parentid"), "1001");
         EXPECT_EQ(t.copy(), nullptr) << "the next load builds a fresh copy";
       }},
      {"reinit: a record file that cannot be written (a folder in its place) is refused", false,
       [](CredPages& t) {
         t.add_cred(5, bob, "bobs", 64 | 0x4000, "", "bob", "pw");
         const std::string file = platform::native_path(config_record_path(KX6_CREDENTIAL_TYPEID, 5));
         // With a folder under the file's name, the record cannot be written there, while the
         // database file beside it still can.
         std::filesystem::remove(file);
         std::filesystem::create_directories(file);
         t.edit({{"id", "5"}}, {}, ada);
         // The database is written before the record, so at this failure the secrets are already
         // gone. The message must say both that and that the owner was kept.
         EXPECT_EQ(t.edit({{"id", "5"}, {"reinit", "true"}}, {}, ada).location(),
                   "http://h.example/editrejected.htm?why=The+credential%27s+file+could+not+be+written+"
                   "%28Access+is+denied%29,+so+it+keeps+its+owner%3b+its+secrets+are+gone");
         EXPECT_EQ(text_at(cfg_credentials().find(5).get(), "parentid"), std::to_string(bob)) << "as its file has it";
         // The next case writes the file of credential 5 again, and reset() does not touch the
         // disk, so the folder has to go.
         std::filesystem::remove(file);
       }},
      {"reinit: a database file that cannot be written (a folder in its place) leaves the credential", false,
       [](CredPages& t) {
         t.add_cred(5, bob, "bobs", 64 | 0x4000, "", "bob", "pw");
         const std::string db = config_store_root() + "/config/cred/credentials.db";
         // The real file is moved aside and put back at the end. The folder in its place is not
         // empty, so it cannot give way to a file as an empty one might.
         std::filesystem::rename(db, db + ".kept");
         std::filesystem::create_directories(db + "/in-the-way");
         t.edit({{"id", "5"}}, {}, ada);
         // Here the first of the two writes fails, so nothing may change: owner, kinds, password
         // and the record's parentid are all checked against their old values.
         EXPECT_EQ(t.edit({{"id", "5"}, {"reinit", "true"}}, {}, ada).location(),
                   "http://h.example/editrejected.htm?why=The+credentials+database+file+could+not+be+written+"
                   "%28Access+is+denied%29,+so+the+credential+was+left+as+it+was");
         ASSERT_NE(entry(5), nullptr);
         EXPECT_EQ(entry(5)->owner, uint64_t(bob));
         EXPECT_EQ(entry(5)->kinds, 64u | 0x4000u);
         EXPECT_EQ(t.secret(5, 1), "pw");
         EXPECT_EQ(text_at(cfg_credentials().find(5).get(), "parentid"), std::to_string(bob));
         // The file gets its name back because the cases after this one share the folder.
         std::filesystem::remove_all(db);
         std::filesystem::rename(db + ".kept", db);
       }},
      {"cancel drops the copy; an unknown id is 404", false,
       [](CredPages& t) {
         t.add_cred(5, ada, "five", 64);
         t.edit({{"id", "5"}});
         // The unsaved secret is now in the session's copy, and cancel has to drop it together
         // with the copy.
         t.edit({{"id", "5"}}, {{"object/init/secret1", secret_text}});
         EXPECT_EQ(t.edit({{"id", "5"}, {"cancel", "true"}}).location(),
                   "http://h.example/cfg/cgi?sid=77&area=creds&action=list&");
         EXPECT_EQ(t.copy(), nullptr);
         EXPECT_EQ(t.edit({{"id", "99"}}).status(), "HTTP/1.1 404 Object not found");
       }},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since the checks inside the lambdas do not say which
    // case they belong to.
    SCOPED_TRACE(c.name);
    reset();
    // Comes after reset(), which turns the restriction off; the other way round, the
    // domain-controller case would run without it.
    dc_restricted = c.dc;
    c.run(*this);
  }
}

TEST_F(CredPages, SecretsNeverReachAPageOrARecordFile) {
  add_cred(5, ada, "five", 64);
  edit({{"id", "5"}});
  // The secrets are posted but not saved, so the session's copy holds them while the pages below
  // are made. That is when a form could most easily print one.
  edit({{"id", "5"}}, {{"object/init/secret1exist", "true"}, {"object/init/secret1", secret_text},
                       {"object/init/secret0", secret_text}});
  struct Case {
    const char* name;
    const char* secure;
    const char* ip;
    // True when the page should offer boxes for secrets: over HTTPS or from this machine.
    // Otherwise the element "unsecure" takes their place.
    bool inputs;
  } cases[] = {{"this machine", "false", "127.0.0.1", true},
               {"HTTPS", "true", "10.1.2.3", true},
               {"plain HTTP from elsewhere", "false", "10.1.2.3", false}};
  for (const Case& c : cases) {
    const reply r = call(creds_edit_page, "GET", {{"id", "5"}}, {}, ada, c.secure, c.ip);
    EXPECT_EQ(r.status(), "HTTP/1.1 200 ok") << c.name;
    EXPECT_EQ(r.body().find(secret_text), std::string::npos) << c.name;
    EXPECT_EQ(r.body().find("id=\"secret1\"") != std::string::npos, c.inputs) << c.name;
    EXPECT_EQ(r.body().find("id=\"unsecure\"") != std::string::npos, !c.inputs) << c.name;
  }
  // No secret is sent with the save. The one stored is the text of the earlier post, which stayed
  // in the session's copy.
  edit({{"id", "5"}, {"save", "true"}}, {{"object/init/secret1exist", "true"}});
  EXPECT_EQ(secret(5, 1), secret_text);
  EXPECT_EQ(record_text(5).find(secret_text), std::string::npos);
  // The init part carries the form's secrets and lists, so not even its name may get into the
  // record file.
  EXPECT_EQ(record_text(5).find("init"), std::string::npos) << record_text(5);
  // Looks through the whole temporary installation, the credentials database included, since a
  // secret might be written somewhere other than the record file.
  for (const auto& f : std::filesystem::recursive_directory_iterator(config_store_root()))
    if (f.is_regular_file()) {
      EXPECT_EQ(kx_test::read_all(f.path().string()).find(secret_text), std::string::npos) << f.path();
    }
  const reply list = call(creds_list_page, "GET", {});
  EXPECT_NE(list.body().find("five"), std::string::npos);
  EXPECT_EQ(list.body().find(secret_text), std::string::npos);
}

TEST_F(CredPages, AddPageMakesOneNewCredentialOwnedByItsAuthor) {
  // Without an id the page picks a new one and redirects to an address that carries it, so a
  // reload asks for the same credential instead of making another.
  const reply first = call(creds_add_page, "GET", {});
  EXPECT_EQ(first.status(), "HTTP/1.1 303 Data elsewhere");
  const std::string loc = first.location();
  const std::string prefix = "http://h.example/cfg/cgi?sid=77&area=creds&action=add&id=";
  // A search from position 0 alone tests how the text begins. It and the check of the last
  // character are ASSERTs because the cut below depends on both.
  ASSERT_EQ(loc.rfind(prefix, 0), 0u) << loc;
  ASSERT_EQ(loc.back(), '&');
  // The id is what stands between the prefix and the closing '&', hence the 1 taken off.
  const std::string id_text = loc.substr(prefix.size(), loc.size() - prefix.size() - 1);
  const int64_t id = std::stoll(id_text);
  // Reloading shows the same unsaved credential.
  EXPECT_EQ(call(creds_add_page, "GET", {{"id", id_text}}).status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(call(creds_add_page, "GET", {{"id", id_text}}).status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(in_copy("id"), id_text);
  // Until it is saved the credential lives in the session alone, so leaving the page leaves no
  // empty record behind.
  EXPECT_FALSE(cfg_credentials().contains(id));

  // Two of the fields are not the form's to set: nv/other, and parentid, which would make Bob the
  // owner. Below they must come out as "(none)" and 1001.
  const reply posted = call(creds_add_page, "POST", {{"id", id_text}},
                            {{"object/nv/ui/name", "web login"}, {"object/categories/http", "true"},
                             {"object/nv/other", "x"}, {"object/parentid", "1002"},
                             {"object/init/secret0exist", "true"}, {"object/init/secret0", "alice"},
                             {"object/init/secret1exist", "true"}, {"object/init/secret1", secret_text},
                             {"object/init/opt6", "true"}});
  EXPECT_EQ(posted.location(), prefix + id_text + "&");
  // The save comes as a request of its own without a body, so everything stored is taken from the
  // session's copy.
  const reply saved = call(creds_add_page, "GET", {{"id", id_text}, {"save", "true"}});
  EXPECT_EQ(saved.location(), "http://h.example/cfg/cgi?sid=77&area=creds&action=list&");
  config_ref rec = cfg_credentials().find(id);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(text_at(rec.get(), "nv/ui/name"), "web login");
  EXPECT_EQ(text_at(rec.get(), "categories/http"), "true");
  EXPECT_EQ(text_at(rec.get(), "nv/other"), "(none)");
  EXPECT_EQ(text_at(rec.get(), "parentid"), "1001");
  EXPECT_TRUE(static_cast<kx6_credential_obj*>(rec.get())->usable_by(ada));
  ASSERT_NE(entry(id), nullptr);
  // The record's parentid and the entry's owner have to agree, as the secret is read under the key
  // of the entry's owner.
  EXPECT_EQ(entry(id)->owner, uint64_t(ada));
  EXPECT_EQ(entry(id)->kinds, 64u);
  EXPECT_EQ(secret(id, 1), secret_text);
  EXPECT_EQ(record_text(id).find(secret_text), std::string::npos);
  EXPECT_NE(record_text(id).find("web login"), std::string::npos);

  // By now id_text belongs to a saved credential and the session has no copy in progress, so
  // neither id may open the add form; the first would otherwise overwrite an existing credential.
  struct Case {
    const char* name;
    cgi_fields query;
    const char* location;
  } cases[] = {
      {"the id of an existing credential goes back to the list", {{"id", id_text}},
       "http://h.example/cfg/cgi?sid=77&area=creds&action=list&"},
      {"an id of nothing in progress goes back to the list", {{"id", "424242"}},
       "http://h.example/cfg/cgi?sid=77&area=creds&action=list&"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(creds_add_page, "GET", c.query).location(), c.location) << c.name;
}

// A secret the credentials database file does not take is not saved: the page says so, with why,
// instead of showing the list as after a save, and the credential keeps the secret its file has.
TEST_F(CredPages, ASecretTheDatabaseFileDoesNotTakeIsNotReportedSaved) {
  add_cred(5, ada, "five", 64, "", "alice", "pw1");
  // A folder where the database file was: the new file cannot take its name.
  const std::string db = config_store_root() + "/config/cred/credentials.db";
  // If the database were kept under another name, the folder made below would block nothing and
  // the test would prove nothing.
  ASSERT_TRUE(std::filesystem::exists(db));
  std::filesystem::rename(db, db + ".kept");
  std::filesystem::create_directories(db + "/in-the-way");
  edit({{"id", "5"}});
  // Slot 0 is kept, slot 1 gets a new text: a save that changes the running store before the file
  // is written has to take this back.
  const reply r = edit({{"id", "5"}, {"save", "true"}},
                       {{"object/init/secret0exist", "true"}, {"object/init/secret1exist", "true"},
                        {"object/init/secret1", secret_text}});
  EXPECT_EQ(r.location(), "http://h.example/editrejected.htm?why=The+credentials+database+file+could+not+be+written+"
                          "%28Access+is+denied%29,+so+the+credential+was+left+as+it+was");
  // Read from the running store, which must not be ahead of the file; otherwise the new password
  // would work until the next start and then be lost.
  EXPECT_EQ(secret(5, 1), "pw1");
  // Clears the way and gives the database its old name again.
  std::filesystem::remove_all(db);
  std::filesystem::rename(db + ".kept", db);
}

TEST_F(CredPages, WithoutALoadedStoreOnlyAnApplyWithoutSecretsOrKindsSucceeds) {
  // The credential is made while there is still a store, since add_cred needs one. It has no
  // kinds, so the case "neither" really asks for none.
  add_cred(5, ada, "five", 0);
  struct Case {
    const char* name;
    cgi_fields body;
    const char* location;
  } cases[] = {
      {"a secret", {{"object/init/secret1exist", "true"}, {"object/init/secret1", secret_text}},
       "http://h.example/editrejected.htm"},
      {"a kind", {{"object/init/opt6", "true"}}, "http://h.example/editrejected.htm"},
      {"neither", {{"object/categories/http", "true"}}, "http://h.example/cfg/cgi?sid=77&area=creds&action=list&"},
  };
  for (const Case& c : cases) {
    // The store is taken away for each case, and the session begins empty, so that a copy refused
    // in one case cannot decide the next.
    credstore_set_current(nullptr);
    session_.attach_tree(xml_parse("<vs/>"), true);
    edit({{"id", "5"}});
    // The values go in by a post and the save follows as a GET, so the refusal concerns what the
    // session holds and not what the request brings.
    edit({{"id", "5"}}, c.body);
    EXPECT_EQ(edit({{"id", "5"}, {"save", "true"}}).location(), c.location) << c.name;
    // A refusal may keep the copy or drop it. Either way the secret has to be gone: no copy, no
    // init and an emptied secret1 all count as "".
    const xml_obj* init = copy() ? xml_find_child(copy(), "init") : nullptr;
    const char* left = init ? xml_get_text(init, "secret1", "") : "";
    EXPECT_STREQ(left, "") << c.name << ": a refused apply leaves no readable secret";
  }
}

// The records that use a credential are named on its form, not given as ids, and a monitor to add is
// chosen in the walk of the containers rather than typed in by its id.
TEST_F(CredPages, ItsUsersAreNamedAndAMonitorIsPickedNotTyped) {
  add_cred(5, ada, "five", 64);
  // One user for each of the three lists: monitor 10 for monitoring, monitor 12 for recovery and
  // alert action 20.
  add_monitor(10, 6, "5");
  add_monitor(12, 6, "0", "5");
  add_alert(20, 1000001, "5");
  cfg_sessions().insert(&session_);  // the page lists the users its session holds
  const std::string page = edit({{"id", "5"}}).body();
  // The session is a member of the fixture, so it is taken out of the registry again as soon as
  // the page is made.
  cfg_sessions().remove(session_.id());
  EXPECT_EQ(webtest::texts_of(page, "monitoring"), "m10 \n") << page;
  EXPECT_EQ(webtest::texts_of(page, "recovery"), "m12 \n") << page;
  // The fixture gives alert actions no name, so this is the text for a nameless record, which must
  // not fall back to the id 20.
  EXPECT_EQ(webtest::texts_of(page, "alerting"), "(no name) \n") << page;
  EXPECT_EQ(page.find(">10<"), std::string::npos) << page;
  // The list starts with the empty choice alone. The monpick element names it through data-for, so
  // the id "addmonitor" has to be the same in both places.
  EXPECT_NE(page.find("<select id=\"addmonitor\" name=\"object/init/monitoring/item\"><option value=\"\">(none)</option>"
                      "</select>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("class=\"monpick\" data-for=\"addmonitor\""), std::string::npos) << page;
  EXPECT_NE(page.find("<script src=\"/js/kxmonpick.js\"></script>"), std::string::npos) << page;
}

// The allowed uses are named by what the secrets may be read for, never by a bit's number: the
// eight uses the system reads, the shared flag, and the six uses nothing reads folded away, each box
// checked as the store entry holds it.
TEST_F(CredPages, TheAllowedUsesAreNamedAsAPersonKnowsThem) {
  // The bits set are 1, 6, 9 and 14: two ordinary ones, one further up and the shared flag. The
  // loop below expects exactly these four boxes checked.
  add_cred(5, ada, "five", 0x2 | 0x40 | 0x200 | 0x4000);
  const std::string page = edit({{"id", "5"}}).body();
  // Fifteen labels for the bits 0 to 14: eight named uses, six reserved ones and the shared flag
  // at the end.
  EXPECT_EQ(webtest::texts_of(page, "kind"),
            " Secure sockets (SSL/TLS)\n Digest authentication\n RPC impersonation (log on as this account)\n"
            " External process impersonation (run programs as this account)\n"
            " NTLM authentication (Windows identity for WMI and COM)\n Database logon (ADO)\n"
            " Clear text (basic authentication)\n Encryption of backups\n Reserved use 1\n Reserved use 2\n"
            " Reserved use 3\n Reserved use 4\n Reserved use 5\n Reserved use 6\n Shared with every user\n")
      << page;
  // Position 0 means that the heading is the first text of the folded part, so it can be read
  // while the boxes are hidden.
  EXPECT_EQ(webtest::texts_of(page, "reserved-kinds").find("Reserved uses (kept as stored)"), 0u) << page;
  for (int bit = 0; bit <= 14; ++bit) {
    const bool set = bit == 1 || bit == 6 || bit == 9 || bit == 14;
    // The text ends just before the place of "checked", so one search proves either state: a set
    // bit needs "checked>" there and a clear bit needs ">" at once.
    const std::string box = "id=\"opt" + std::to_string(bit) + "\" name=\"object/init/opt" + std::to_string(bit) +
                            "\" value=\"true\" ";
    EXPECT_NE(page.find(box + (set ? "checked>" : ">")), std::string::npos) << bit << "\n" << page;
  }
  EXPECT_EQ(page.find("bit "), std::string::npos) << page;
  const nlohmann::json seen = webtest::page_look({{"credential-form", page, "", {"fieldset > label.kind"}}});
  // Where the look at the laid-out page gives nothing, the test ends with the checks of the text.
  if (!seen.is_null()) {
    EXPECT_TRUE(webtest::within_screen(seen, "credential-form", "fieldset > label.kind")) << seen.dump();
  }
}

// An empty list says what a credential is for and how to add one; a list with one says nothing of it,
// and a credential without a name still has a row to click.
TEST_F(CredPages, AnEmptyListSaysWhatToDoNext) {
  const std::string none = "No credentials yet. Add a credential to give monitors, alerts and reports the user names "
                           "and passwords they sign in with.";
  std::string page = call(creds_list_page, "GET", {}).body();
  // A lone line break is what texts_of gives for an element that is there but empty, so the added
  // newline belongs to the helper and not to the page.
  EXPECT_EQ(webtest::texts_of(page, "nocreds"), none + "\n") << page;
  EXPECT_NE(page.find("id=\"add\""), std::string::npos) << page;
  add_cred(5, ada, "five", 64);
  page = call(creds_list_page, "GET", {}).body();
  // The element stays in the page and loses its text once there is a credential.
  EXPECT_EQ(webtest::texts_of(page, "nocreds"), "\n") << page;
  // A credential saved without a name is still a row one can click.
  add_cred(6, ada, "", 64);
  EXPECT_EQ(webtest::texts_of(call(creds_list_page, "GET", {}).body(), "edit"), "five\n(no name)\n");
}

TEST_F(CredPages, DeleteRemovesRecordsFilesAndStoreEntries) {
  add_cred(5, ada, "five", 64);
  add_cred(6, ada, "six", 64);
  add_cred(7, ada, "seven", 64);
  add_cred(8, ada, "eight", 64);
  add_monitor(10, 6, "5");
  // Credential 8 has lost its file beforehand. That must not keep its record and its store entry
  // from being deleted.
  std::filesystem::remove(file_of(8));
  ASSERT_TRUE(std::filesystem::exists(file_of(5)));
  // Of the five values three count: 5, 6 under the name "/\id", and 8. The text "seven" is not an
  // id and must not delete credential 7 by its name, and 99 belongs to nothing; neither may stop
  // the rest.
  const reply r = call(creds_del_page, "GET", {{"id", "5"}, {"/\\id", "6"}, {"id", "seven"}, {"id", "99"}, {"id", "8"}});
  EXPECT_EQ(r.location(), "http://h.example/cfg/cgi?sid=77&area=creds&action=list&");
  for (int64_t gone : {5, 6, 8}) {
    EXPECT_FALSE(cfg_credentials().contains(gone)) << gone;
    EXPECT_FALSE(std::filesystem::exists(file_of(gone))) << gone;
    EXPECT_EQ(entry(gone), nullptr) << gone;
  }
  EXPECT_TRUE(cfg_credentials().contains(7));
  // The monitor keeps its "5" although the credential is gone.
  EXPECT_EQ(text_at(10, "nv/cred/monitoring"), "5") << "references are not followed";
  // What the database holds after a restart.
  credstore_set_current(nullptr);
  // The running store is dropped and read again from the file, since a delete that changed memory
  // alone would pass the checks above.
  ASSERT_TRUE(credentials_db_load());
  EXPECT_EQ(entry(5), nullptr);
  EXPECT_EQ(entry(8), nullptr);
  EXPECT_NE(entry(7), nullptr);
}

// A delete whose credentials database file cannot be written (a full disk) deletes nothing, since
// the file would bring the secrets back at the next start without their records: the page says why,
// the log says it once, and the file stays as it was.
TEST_F(CredPages, ADeleteTheDatabaseFileDoesNotTakeDeletesNothing) {
  add_cred(5, ada, "five", 64, "", "alice", "pw1");
  add_cred(6, ada, "six", 64);
  // The fixture puts its entries in the store in memory, so they are saved here. Without this the
  // file would hold no secrets for the failed delete to endanger.
  ASSERT_TRUE(credentials_db_save());
  const std::string folder = config_store_root() + "/config/cred";
  // Read in binary, so that the comparison before and after covers each byte of the file.
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  };
  std::string why, location, again, before, after;
  bool reloaded = false;
  kx_test::log_tap log(service_logger());
  // The full file system is mounted for this block alone, so everything that needs it, including
  // the reading back, happens inside.
  const bool entered = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs fs(tmp_.path + "/fs", 1 << 20);
    // A small file system is made, the credentials folder is copied onto it, and then it is
    // filled. When a step fails, why says which, and the test is skipped further down.
    if (!fs.ok() || !fs.bind_copy("cred", folder) || !fs.fill(0)) {
      why = fs.ok() ? "the credentials folder cannot be put on a full file system" : fs.why();
      return;
    }
    before = bytes(folder + "/credentials.db");
    location = call(creds_del_page, "GET", {{"id", "5"}, {"id", "6"}}).location();
    // The second request meets the same failure: the page must give its reason again, while the
    // log is checked below for a single line.
    again = call(creds_del_page, "GET", {{"id", "5"}}).location();
    // Read while the mounts are still there, because outside the folder is the original one, which
    // the deletes never touched.
    after = bytes(folder + "/credentials.db");
    // What the next start finds.
    credstore_set_current(nullptr);
    // The store loaded here is the one that secret() and entry() read at the end, so those checks
    // show what the file on the full disk holds.
    reloaded = credentials_db_load();
  }, why);
  // Where private mounts or the small file system are not to be had, nothing was tested, and that
  // is reported as skipped instead of passed.
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(location, again);
  // The address is taken apart by Python's own parser, so a mistake in the service's escaping
  // cannot be hidden by the same mistake in its unescaping.
  const std::string said = kx_test::run_script(
      "/usr/bin/python3",
      "import sys, urllib.parse\n"
      "u = urllib.parse.urlsplit(open(sys.argv[1]).read())\n"
      "print(u.path, urllib.parse.parse_qs(u.query)['why'][0])\n",
      location);
  EXPECT_EQ(said,
            "/editrejected.htm The credentials database file could not be written (There is not enough space on "
            "the disk), so no credential was deleted\n");
  // As a person reads it, where Chromium is at hand.
  const auto seen = kx_test::rejected_page_words({location.substr(location.find('?'))});
  // Without a browser the list is empty and this check is left out.
  if (!seen.empty()) {
    EXPECT_NE(seen[0].text.find("Why: The credentials database file could not be written (There is not enough "
                                "space on the disk), so no credential was deleted."),
              std::string::npos)
        << seen[0].text;
  }
  EXPECT_EQ(log.count("could not be written - There is not enough space on the disk"), 1u) << log.text.str();
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(after, before);
  // Record, file and store entry have to survive together: any one of them missing would leave
  // half a credential.
  for (int64_t kept : {5, 6}) {
    EXPECT_TRUE(cfg_credentials().contains(kept)) << kept;
    EXPECT_TRUE(std::filesystem::exists(file_of(kept))) << kept;
  }
  EXPECT_EQ(secret(5, 1), "pw1");
  EXPECT_NE(entry(6), nullptr);
}

// Credential files the service cannot load (damaged, or not the credential their name says) are
// said once each in the log and named on the list with why, instead of missing without a word; a
// database that was not loaded is said on the list too.
TEST_F(CredPages, CredentialsThatCannotBeLoadedAreNamedOnTheList) {
  add_cred(5, ada, "five", 64);
  add_cred(6, ada, "six", 64);
  add_cred(9, ada, "nine", 64);
  const std::string folder = config_store_root() + "/config/cred/";
  {
    // The block around the stream closes it, so the changed byte is on disk before the load.
    std::fstream f(file_of(6), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-1, std::ios::end);
    f.put('\x7f');  // the checksum no longer matches
  }
  // Cut off in the middle of a closing tag, so this one fails as XML, unlike 6, which was a whole
  // file.
  std::ofstream(file_of(7), std::ios::binary) << "<r><id>7</id";
  // The copy is a good file, but the id inside is 9 while its name says 8. It may be neither taken
  // for 8 nor loaded as a second 9.
  std::filesystem::copy_file(file_of(9), file_of(8));
  // The registry still has what the fixture put in, so it is emptied to make the files the one
  // source of what is found.
  cfg_credentials().clear();
  kx_test::log_tap log(service_logger());
  config_load_credentials(nullptr);
  for (int64_t id : {6, 7, 8})
    EXPECT_EQ(log.count("the credential of the file " + config_record_path(KX6_CREDENTIAL_TYPEID, id) +
                        " cannot be used"),
              1u)
        << log.text.str();
  // The bad files must not stop the load: 5 comes before them and 9 after them.
  for (int64_t id : {5, 9}) EXPECT_TRUE(cfg_credentials().contains(id)) << id;
  const std::string page = call(creds_list_page, "GET", {}).body();
  EXPECT_EQ(webtest::texts_of(page, "unusable"),
            "These stored credentials could not be read and cannot be used: 6.x (it is damaged); 7.x (it is damaged); "
            "8.x (its id is not that of its name).\n");
  EXPECT_EQ(webtest::texts_of(page, "storeoffline"), "\n");
  // Three lines for three bad files, counted after the page was made: showing the list adds none.
  EXPECT_EQ(log.count("cannot be used"), 3u) << "the page says it again, not the log";
  // With no store at all the records are still listed, so the page has to say that their secrets
  // cannot be used.
  credstore_set_current(nullptr);
  EXPECT_EQ(webtest::texts_of(call(creds_list_page, "GET", {}).body(), "storeoffline"),
            "The credentials database could not be read, so no credential's user name or password can be used. "
            "The service log says why.\n");
}

// A credential whose record file cannot be removed loses its secrets but stays listed, since the
// next start would bring it back: the list says so with why, and the log says it.
TEST_F(CredPages, ACredentialWhoseFileCannotBeRemovedStaysListed) {
  add_cred(5, ada, "five", 64, "", "alice", "pw1");
  add_cred(6, ada, "six", 64);
  std::string why, list;
  kx_test::log_tap log(service_logger());
  const bool entered = kx_test::run_in_private_mounts([&] {
    // The pin makes the removal of this one file fail, while the file of credential 6 can still be
    // removed.
    if (!kx_test::pin_file(file_of(5))) {
      why = "the credential's file cannot be pinned";
      return;
    }
    // The answer is the usual way back to the list, so the failure has to be told by the list
    // itself.
    EXPECT_EQ(call(creds_del_page, "GET", {{"id", "5"}, {"id", "6"}}).location(),
              "http://h.example/cfg/cgi?sid=77&area=creds&action=list&");
    list = call(creds_list_page, "GET", {}).body();
  }, why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  // The failure of 5 stays with 5: its record is kept, its secrets are gone, and 6 is deleted as
  // asked.
  EXPECT_TRUE(cfg_credentials().contains(5));
  EXPECT_EQ(entry(5), nullptr);
  EXPECT_FALSE(cfg_credentials().contains(6));
  const std::string reason = "The requested resource is in use";
  // The expected sentence is built with the page's own function, so this checks the name, the
  // reason and the place, while the wording may change.
  EXPECT_EQ(webtest::texts_of(list, "once-item"), creds_not_deleted("five", reason) + "\n");
  EXPECT_EQ(log.count("the credential 5 was not deleted: its file " + config_record_path(KX6_CREDENTIAL_TYPEID, 5) +
                      " could not be removed - " + reason),
            1u)
      << log.text.str();
}

TEST_F(CredPages, PickerOffersWhatTheUserMayUse) {
  // Each credential stands for one rule: shared or private, Ada's or Bob's, with or without a
  // category. The "TRUE" of credential 8 shows that a category's value is read without regard to
  // case.
  add_cred(5, ada, "mail one", 64 | 0x4000, "<mail>true</mail>");
  add_cred(6, bob, "bobs private", 64, "<mail>true</mail>");
  add_cred(7, bob, "alpha", 64 | 0x4000, "<http>true</http>");
  add_cred(8, ada, "aardvark", 64 | 0x4000, "<http>TRUE</http>");
  add_cred(9, ada, "ada private", 64);
  add_cred(11, bob, "beta", 64 | 0x4000);
  // A credential whose owner account is gone.
  add_cred(12, 4242, "orphan", 64 | 0x4000);
  // Joins the offered names with commas in the order of the tree, so one comparison covers both
  // the choice and the sorting.
  auto names = [](const xml_ptr& tree) {
    std::string out;
    for (unsigned i = 0; xml_obj* c = xml_find_child(tree.get(), "cred", i); ++i)
      out += std::string(i ? "," : "") + xml_get_text(c, "name", "");
    return out;
  };
  // Gives icon|id|name|owner with "-" for a value that is absent, so "deleted|-|-|-" also proves
  // that nothing else is said of a deleted choice.
  auto selected = [](const xml_ptr& tree) {
    const xml_obj* s = xml_find_child(tree.get(), "selected");
    std::string out = xml_get_text(s, "icon", "-");
    for (const char* v : {"id", "name", "owner"}) out += std::string("|") + xml_get_text(s, v, "-");
    return out;
  };
  // For "-owner", Bob's alpha and beta come before Ada's aardvark and mail one: the minus turns
  // the owners round and leaves the names ascending within each. "ALL" and "OWNER" show that case
  // does not matter. Ada, an administrator, is still not offered Bob's private credential.
  struct Case {
    const char* name;
    int64_t as, cid;
    const char *cat, *sort, *offered, *chosen;
  } cases[] = {
      {"ops sees the shared ones only, sorted by name", ops, 0, "all", "name", "aardvark,alpha,beta,mail one",
       "empty|-|-|-"},
      {"Ada sees hers and the shared ones", ada, 0, "ALL", "name", "aardvark,ada private,alpha,beta,mail one",
       "empty|-|-|-"},
      {"the chosen one is not offered again", ops, 7, "all", "", "aardvark,beta,mail one", "ok|7|alpha|Bob"},
      {"a category filters", ops, 0, "mail", "name", "mail one", "empty|-|-|-"},
      {"-owner: owner descending, then name ascending", ops, 0, "all", "-owner", "alpha,beta,aardvark,mail one",
       "empty|-|-|-"},
      {"owner ascending", ops, 0, "all", "OWNER", "aardvark,mail one,alpha,beta", "empty|-|-|-"},
      {"a deleted choice has only its icon", ops, 999, "all", "name", "aardvark,alpha,beta,mail one",
       "deleted|-|-|-"},
      {"a private credential of another is on loan", ops, 6, "all", "name", "aardvark,alpha,beta,mail one",
       "onloan|6|bobs private|Bob"},
      {"an owner that is gone", ops, 12, "http", "name", "aardvark,alpha", "orphaned|12|orphan|-"},
  };
  for (const Case& c : cases) {
    const xml_ptr tree = cred_picker_tree(c.as, c.cid, c.cat, c.sort);
    EXPECT_EQ(names(tree), c.offered) << c.name;
    EXPECT_EQ(selected(tree), c.chosen) << c.name;
    // The chosen credential has to be the first child, before those on offer.
    EXPECT_STREQ(xml_find_child(tree.get(), "selected") ? tree->first->name : "", "selected") << c.name;
  }

  // The page is judged by the area named in the query: none gives 403, one where the user lacks
  // the right gives 401. The user ops has a right for monitors alone, while an administrator
  // passes for users too.
  struct Page {
    const char* name;
    cgi_fields query;
    int64_t as;
    const char* status;
  } pages[] = {
      {"no area", {{"cid", "5"}}, ops, "HTTP/1.1 403 Access Forbidden"},
      {"judged by the area field: users", {{"area", "users"}}, ops, "HTTP/1.1 401 Access Denied"},
      {"alerts without the right", {{"area", "alerts"}}, ops, "HTTP/1.1 401 Access Denied"},
      {"monitors with right 2", {{"area", "monitors"}, {"cid", "6"}}, ops, "HTTP/1.1 200 ok"},
      {"an administrator anywhere", {{"area", "users"}}, ada, "HTTP/1.1 200 ok"},
  };
  for (const Page& p : pages) {
    const reply r = call(credsublist_page, "GET", p.query, {}, p.as);
    EXPECT_EQ(r.status(), p.status) << p.name;
  }
  // Credential 6 is Bob's private one and already chosen, so it is shown as on loan. The shared 7
  // is offered, and 9, which is Ada's private one, must not appear.
  const reply shown = call(credsublist_page, "GET", {{"area", "monitors"}, {"cid", "6"}}, {}, ops);
  EXPECT_NE(shown.body().find("data-icon=\"onloan\""), std::string::npos) << shown.body();
  EXPECT_NE(shown.body().find("data-id=\"7\""), std::string::npos);
  EXPECT_EQ(shown.body().find("data-id=\"9\""), std::string::npos) << "never another's private credential";
  EXPECT_EQ(shown.body().find("<html"), std::string::npos) << "a fragment";
}

}  // namespace

// Through random changes of the monitors and alert actions (added, deleted, given other
// credentials, and the form's own saves), every opening of the form lists, byte for byte, what
// asking every record finds, and every save changes exactly the records that a walk of every
// record would change (the owner's credential is put on and taken off; another's, not shared, only
// taken off).
TEST_F(CredPages, UseListsAndSavesFollowRandomChanges) {
  // The seed is fixed, so a failing step comes again with the same build and can be followed by
  // its number.
  std::mt19937 rng(7);
  // Gives 0 to n - 1. It must not be called with 0, where n - 1 would wrap round; any_of checks
  // for an empty registry first.
  const auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  // Credential 5 is Ada's, who uses the form here; 6 is Bob's and not shared. So the two differ in
  // whether a save may put them on a record.
  add_cred(5, ada, "five", 64);
  add_cred(6, bob, "bobs", 64);
  // The texts "05" and "50" resemble 5 without being it. A search by number or by part of the text
  // would count them wrongly.
  const char* const texts[] = {"5", "6", "0", "05", "50", ""};
  // Type 6 may change in both monitor lists, 31 in recovery alone and 34 in neither, so random
  // records meet every branch of the rule below.
  const uint32_t monitor_types[] = {6, 31, 34};
  const uint32_t alert_types[] = {1000001, 1000002, 1000010};
  struct list_kind {
    const char* name;
    // The key is what cred_form_find_users searches by, and the path is where the reference stands
    // in the record. Recovery and alerting share a path but not a registry.
    const char* key;
    const char* path;
    bool alerts;
  };
  const list_kind lists[] = {{"monitoring", ".mon.nv/cred/monitoring", "nv/cred/monitoring", false},
                             {"recovery", ".mon.nv/cred/alerting", "nv/cred/alerting", false},
                             {"alerting", ".alert.nv/cred/alerting", "nv/cred/alerting", true}};
  // The cast gives both branches one type, so that the conditional can yield a reference.
  const auto registry = [](bool alerts) -> config_obj_collection& {
    return alerts ? cfg_alerts() : static_cast<config_obj_collection&>(cfg_monitors());
  };
  // Which records a list may change: the form's rule for each list.
  const auto handled = [](const list_kind& l, const config_obj* r) {
    const uint32_t t = r->type_id();
    if (l.alerts) return t == 1000001 || t == 1000006 || t == 1000010;
    if (std::string(l.name) == "recovery") return t != 34;
    return t == 6;
  };
  // An empty registry gives an empty reference, which the callers test for, since random deletes
  // can use up one kind of record.
  const auto any_of = [&](bool alerts) {
    config_obj_array all = registry(alerts).get_all();
    return all.empty() ? config_ref() : config_ref_add(all[pick(all.size())]);
  };
  // The session is emptied first because the form would otherwise keep its old copy, and its lists
  // would be those of an earlier step.
  const auto fresh_form = [&](int64_t cred) {
    session_.attach_tree(xml_parse("<vs><ui></ui></vs>"), true);
    return edit({{"id", std::to_string(cred)}});
  };
  // Monitors and alert actions draw from one counter, so an id never belongs to both. The lookups
  // and the map of expected texts below rely on that.
  int64_t next = 100;
  for (int i = 0; i < 12; ++i) {
    add_monitor(next++, monitor_types[pick(3)], texts[pick(6)], texts[pick(6)]);
    add_alert(next++, alert_types[pick(3)], texts[pick(6)]);
  }
  for (int n = 0; n < 120; ++n) {
    // About one change in three goes to an alert action, the others to monitors.
    const bool alerts = pick(3) == 0;
    std::string what;
    switch (pick(4)) {
      case 0:
        if (alerts) add_alert(next++, alert_types[pick(3)], texts[pick(6)]);
        else add_monitor(next++, monitor_types[pick(3)], texts[pick(6)], texts[pick(6)]);
        what = "add";
        break;
      case 1:
        if (config_ref r = any_of(alerts)) registry(alerts).remove(r->id());
        what = "delete";
        break;
      case 2:
        if (config_ref r = any_of(alerts)) {
          // The change is made in a copy that then replaces the record's tree, so the record is
          // told of its new references through attach_tree.
          xml_ptr t = r->copy_for_save();
          // An alert action has one reference, so the monitoring path is used for monitors alone.
          xml_set_value_at_path(t.get(), pick(2) && !alerts ? "nv/cred/monitoring" : "nv/cred/alerting", texts[pick(6)]);
          ASSERT_TRUE(r->attach_tree(t.release(), true));
        }
        what = "credential changed";
        break;
      default: {
        // A save of the form with chosen records, against the walk's outcome worked out before.
        const int64_t cred = pick(2) ? 5 : 6;
        const std::string id_text = std::to_string(cred);
        const bool may_assign = cred == 5;
        // The form has to be opened before the lists can be changed, as init is made by that
        // opening.
        ASSERT_EQ(fresh_form(cred).status(), "HTTP/1.1 200 ok");
        xml_obj* init = xml_find_child(copy(), "init");
        ASSERT_NE(init, nullptr);
        // Keyed by record and path, since a monitor has two references that a save may change
        // independently.
        std::map<std::pair<int64_t, std::string>, std::string> want;
        for (const list_kind& l : lists) {
          std::set<int64_t> chosen;
          // The list is emptied and filled directly in the session's copy, as a post with clearvs
          // would leave it. With up to three picks it may also stay empty, which takes the
          // credential off everywhere.
          xml_free_children(init, l.name);
          xml_obj* list = xml_add_new_child(init, l.name);
          for (size_t k = pick(4); k > 0; --k)
            if (config_ref r = any_of(l.alerts)) chosen.insert(r->id());
          // The counter never gets near 99999, so this id has no record; the save must pass over
          // it without failing.
          if (pick(4) == 0) chosen.insert(99999);  // no such record
          for (int64_t id : chosen) xml_add_value(list, "item", std::to_string(id).c_str());
          config_obj_array all = registry(l.alerts).get_all();
          for (config_obj* r : all) {
            std::string text = text_at(r, l.path);
            if (handled(l, r)) {
              // The comparison is by text. With credential 5, a chosen record holding "05" becomes
              // "5", and one not chosen keeps its "05". With credential 6, a record holding "6"
              // that is not chosen becomes "0", while a chosen one holding "0" stays.
              const bool uses = text == id_text, is_chosen = chosen.count(r->id()) != 0;
              if (uses && !is_chosen) text = "0";
              else if (!uses && is_chosen && may_assign) text = id_text;
            }
            // Records that the list may not change are noted too, with the text they have, so a
            // save that touches one of them is caught.
            want[{r->id(), l.path}] = text;
          }
        }
        ASSERT_EQ(edit({{"id", id_text}, {"save", "true"}}).status(), "HTTP/1.1 303 Data elsewhere");
        for (const auto& [where, text] : want) {
          // The registries are asked again by id, so this reads the records as they are after the
          // save.
          config_ref r = cfg_monitors().find(where.first);
          if (!r) r = cfg_alerts().find(where.first);
          EXPECT_EQ(text_at(r.get(), where.second.c_str()), text)
              << "step " << n << ", record " << where.first << " " << where.second << ", credential " << cred;
        }
        what = "form saved";
      }
    }
    // Both credentials are checked after each step, since a change can take a record out of one's
    // list and put it into the other's.
    for (int64_t cred : {5, 6}) {
      ASSERT_EQ(fresh_form(cred).status(), "HTTP/1.1 200 ok");
      const xml_obj* init = xml_find_child(copy(), "init");
      ASSERT_NE(init, nullptr);
      for (const list_kind& l : lists) {
        // The list of the form is compared with a separate search of the registry. Both are
        // written under the same outer name "l", so what counts is their content and its order.
        const xml_ptr walked = cred_form_find_users(registry(l.alerts), l.key, std::to_string(cred).c_str());
        ASSERT_EQ(xml_to_string(xml_find_child(init, l.name), "l", true, 0), xml_to_string(walked.get(), "l", true, 0))
            << "step " << n << " (" << what << "), " << l.name << " of credential " << cred;
      }
    }
  }
}

// The form's lists of the monitors that use a credential, for monitoring and for recovery, over
// monitors that use it for one, the other, both or neither (and ids that only look alike), against
// what each monitor was given, and byte for byte against the one-list search of each key.
TEST_F(CredPages, ItsMonitorListsNameEachUseOnceInRegistryOrder) {
  add_cred(5, ada, "five", 64);
  // Monitor 10 uses credential 5 for both, 11 for monitoring and 12 for recovery; 13 has two
  // lookalikes, and 15 and 16 mix a real use with another value. The lists should thus be "10 11
  // 16 " and "10 12 15 ".
  const struct {
    int64_t id;
    const char* monitoring;
    const char* recovery;
  } monitors[] = {{10, "5", "5"}, {11, "5", "0"}, {12, "0", "5"}, {13, "50", "05"},
                  {14, "0", "0"},  {15, "6", "5"}, {16, "5", "55"}, {17, "", ""}};
  std::string want_monitoring, want_recovery;
  // The expected lists grow in the order the monitors are added, which is also the order of their
  // ids, so the comparison below checks the order as well.
  for (const auto& m : monitors) {
    add_monitor(m.id, 6, m.monitoring, m.recovery);
    if (std::string(m.monitoring) == "5") want_monitoring += std::to_string(m.id) + " ";
    if (std::string(m.recovery) == "5") want_recovery += std::to_string(m.id) + " ";
  }
  // Child elements are passed over and a missing list gives an empty text, so a list that was not
  // made fails the comparison instead of stopping the test.
  const auto items = [](const xml_obj* list) {
    std::string out;
    for (const xml_item* it = list ? list->first : nullptr; it; it = it->next)
      if (!it->is_element()) out += std::string(it->text ? it->text : "") + " ";
    return out;
  };
  ASSERT_EQ(edit({{"id", "5"}}).status(), "HTTP/1.1 200 ok");
  const xml_obj* init = copy() ? xml_find_child(copy(), "init") : nullptr;
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(items(xml_find_child(init, "monitoring")), want_monitoring);
  EXPECT_EQ(items(xml_find_child(init, "recovery")), want_recovery);
  for (const auto& [name, key] : {std::pair{"monitoring", ".mon.nv/cred/monitoring"},
                                  std::pair{"recovery", ".mon.nv/cred/alerting"}}) {
    // The form holds both lists at once, while this searches for one key at a time. A monitor with
    // both uses, such as 10, must come out the same either way.
    const xml_ptr alone = cred_form_find_users(cfg_monitors(), key, "5");
    EXPECT_EQ(xml_to_string(xml_find_child(init, name), "l", true, 0), xml_to_string(alone.get(), "l", true, 0))
        << name;
  }
}
