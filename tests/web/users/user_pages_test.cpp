// The account pages in process: adding and editing web accounts (the masked password transport,
// the access map, the role, the no-password option, a demotion's wipe of private credentials),
// deleting, the lists; My Settings on both paths with the column editor and the password change;
// the interface choices, the sessions list and the sign-out. Stored digests are checked against
// Python's hashlib.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "base/http_digest.h"
#include "config/runtime_event_switches.h"
#include "config/store_load.h"
#include "tests/web/cred_fixture.h"
#include "tests/web/form_post.h"
#include "tests/web/page_look.h"
#include "tests/web/page_text.h"
#include "tests/web/script_runner.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/users/account_forms.h"
#include "web/pages/self/self_pages.h"
#include "web/pages/self/self_sessions.h"
#include "web/pages/self/self_settings.h"
#include "web/pages/status/status_columns.h"
#include "web/pages/users/users_pages.h"
#include "web/server/tpl_registry.h"
#include "web/server/web_session.h"
#include "base/logger.h"
#include "harness/log_tap.h"
#include "harness/small_fs.h"
#include "harness/test_paths.h"

namespace {

using credtest::reply;

// MD5 of "name:realm:password" by Python's hashlib.
std::string hashlib_ha1(const std::string& name, const std::string& password) {
  // The name and the password reach the script as the two lines of a file, so neither needs
  // quoting and neither may hold a line break: "ops\npw" unpacks into n and p, a third line would
  // fail the unpacking. The realm is pasted into the Python source between single quotes and so
  // must not hold one. The empty end= keeps a newline out of the output, which is compared with
  // the digest as it stands.
  const std::string out = kx_test::run_script(
      "/usr/bin/python3",
      "import hashlib,sys\nn,p=open(sys.argv[1],encoding='utf-8').read().split('\\n')\n"
      "print(hashlib.md5((n+':" + std::string(http_digest_realm) + ":'+p).encode()).hexdigest(),end='')\n",
      name + "\n" + password);
  return out;
}

// Masks a digest with the server's own unmasking function, digit by digit: a digest digit a under
// a key digit 3 becomes 9, and 9 under 3 becomes a again. The tests thus post what the page's
// script would send. The stopped flag is an output the function demands and is ignored here.
std::string mask(const std::string& digest, const std::string& key) {
  bool stopped = false;
  return account_digest_unmask(digest, key, stopped);  // the exclusive or is its own inverse
}

// The writer's text without its line breaks and indentation.
std::string compact(const std::string& xml) {
  // The line_start flag is set by a line break and cleared by the first character that is not a
  // space, so indentation goes while spaces inside a text stay: "<ui>\r\n  <a>b c</a>\r\n</ui>"
  // becomes "<ui><a>b c</a></ui>". Spaces before the first line break are kept, since the flag
  // starts false.
  std::string out;
  bool line_start = false;
  for (char c : xml) {
    if (c == '\r') continue;
    if (c == '\n') {
      line_start = true;
      continue;
    }
    if (line_start && c == ' ') continue;
    line_start = false;
    out += c;
  }
  return out;
}

// Reads in binary so that two readings can be compared byte for byte. A file that cannot be opened
// gives an empty string, not an error, which is why the full-disk tests first expect the earlier
// reading to be non-empty: two failed readings would otherwise count as an unchanged file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture of the account and settings tests: it sends requests straight to the page handlers
// on top of the credential store fixture, and reads results from three places, the registries in
// memory, the session's pending copy and the record files. Its helpers are public because the
// table cases reach them through an AccountPages reference from plain lambdas, which protected
// access would not allow.
class AccountPages : public credtest::CredStore {
 public:
  // Finds an account by its exact name, case included, and answers null when there is none. The
  // pointer is borrowed from the registry and is not for the caller to free. Account ids given out
  // by the add page are not known beforehand, so tests that add by name look the account up here.
  kx6_user_obj* find(const char* name) {
    for (config_obj* u : cfg_users().get_all())
      if (account_name(u) == name) return static_cast<kx6_user_obj*>(u);
    return nullptr;
  }
  // The masked digest the users form posts for `name` and `password`, signed in as `as`.
  std::string form_digest(const std::string& name, const std::string& password, int64_t as = ada) {
    // The key belongs to the signed-in account and to session 77, not to the account being edited:
    // a digest masked for ada's form does not unmask under another user's key. The session number
    // must therefore equal the sid that page() sends.
    return mask(http_digest_ha1(name, password), account_form_key(user(as), 77));
  }
  template <typename Handler>
  reply page(Handler h, const cgi_fields& query, const cgi_fields& body = {}, int64_t as = ada) {
    // The session id goes in front of the caller's fields, and the verb follows from the body:
    // with no body fields the request is a GET, even when the query says save or cancel. A POST
    // without fields cannot be made here; the session fixture's as_session takes a verb for that.
    cgi_fields q = query;
    q.insert(q.begin(), {"sid", "77"});
    return call(h, body.empty() ? "GET" : "POST", q, body, as);
  }
  // Adds "bob2" through the form; answers its id.
  int64_t add_account(const std::string& name, const std::string& password, const cgi_fields& extra = {}) {
    // Adding takes two requests. The first visit has no id, so the page makes a pending copy and
    // redirects to an address that carries the new id; the second request posts the fields to that
    // id with save set.
    const reply first = page(cgi_users_add, {});
    const std::string loc = first.location();
    const size_t at = loc.find("&id=");
    // No id in the redirect means that no pending copy was made, and 0 tells the caller so. Any
    // other answer is the id that was given out, even when the save that follows is rejected: the
    // duplicate name case relies on this to look for a file that must not exist.
    if (at == std::string::npos) return 0;
    // The number is read up to the first character that is not a digit, so the ampersand after it
    // needs no cutting: "2001&" gives 2001.
    const int64_t id = std::stoll(loc.substr(at + 4));
    // The digest is made for the same name that is posted, because the name is part of what is
    // hashed. The caller's extra fields follow the two fixed ones.
    cgi_fields body{{"object/nv/ui/name", name}, {"object/digest", form_digest(name, password)}};
    body.insert(body.end(), extra.begin(), extra.end());
    page(cgi_users_add, {{"id", std::to_string(id)}, {"save", "true"}}, body);
    return id;
  }
  // The record file's path in the host's form.
  static std::string file_of(int64_t id) {
    // The record path comes with backslashes, which the file system calls of the tests would take
    // as part of a name, so they are turned into slashes. The path is asked for with the plain
    // user type even when a test reads an administrator's file, so these helpers rely on both
    // types sharing one path for an id.
    std::string p = config_record_path(KX6_USER_TYPEID, id);
    for (char& c : p)
      if (c == '\\') c = '/';
    return p;
  }
  static std::string file_text(int64_t id) {
    xml_ptr t = config_read_object_file(file_of(id), nullptr, nullptr, nullptr);
    return t ? xml_to_string(t.get(), "r", true, 0) : "(unreadable)";
  }
  // Reads from the disk on purpose, to show what a restart would find rather than what memory
  // holds. Two different answers mark the two ways of finding nothing: "(unreadable)" when the
  // file is missing or cannot be read as a record, "(none)" when the record is fine but lacks the
  // element.
  static std::string file_value(int64_t id, const char* path) {
    xml_ptr t = config_read_object_file(file_of(id), nullptr, nullptr, nullptr);
    return t ? xml_get_text(t.get(), path, "(none)") : "(unreadable)";
  }
};

// Goes through the three steps of adding an account, the redirect to a pending copy, the form and
// the save, and then checks the result in memory and on disk. The expected digest comes from
// Python, so an error in the service's own hashing cannot hide by being on both sides of the
// comparison.
TEST_F(AccountPages, AddingAnAccountStoresTheDigestOfTheMaskedPassword) {
  const reply first = page(cgi_users_add, {});
  EXPECT_EQ(first.status(), "HTTP/1.1 303 Data elsewhere");
  const std::string loc = first.location();
  ASSERT_NE(loc.find("area=users&action=add&id="), std::string::npos) << loc;
  // The redirect ends in an ampersand, so the id lies between "&id=" and the last ampersand. For
  // "&id=2001&" the two marks are 8 characters apart, and taking off the 4 of "&id=" leaves the 4
  // digits.
  const std::string id = loc.substr(loc.find("&id=") + 4, loc.rfind('&') - loc.find("&id=") - 4);
  const reply form = page(cgi_users_add, {{"id", id}});
  EXPECT_EQ(form.status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(in_copy("id"), id) << "the second visit shows the same pending copy";
  // The form of a fresh copy already holds a mask for monitors. The save below does not post that
  // area, so the 63 found in the file afterwards must come from this default.
  EXPECT_NE(form.body().find("name=\"object/accessmap/monitors\" value=\"63\""), std::string::npos);

  // The password holds a two-byte UTF-8 letter, so the digests agree only if both sides hash the
  // UTF-8 bytes. Reports is posted with a value of its own, and the posted typeid differs from the
  // one of a plain user, so a page that took over each posted field would be noticed.
  const reply saved = page(cgi_users_add, {{"id", id}, {"save", "true"}},
                           {{"object/nv/ui/name", "bob2"}, {"object/digest", form_digest("bob2", "s3cr\xc3\xa9t")},
                            {"object/accessmap/reports", "9"}, {"object/typeid", "3899996"}});
  EXPECT_EQ(saved.location(), "http://h.example/cfg/cgi?sid=77&area=users&action=list&");
  kx6_user_obj* bob2 = find("bob2");
  ASSERT_NE(bob2, nullptr);
  EXPECT_EQ(bob2->type_id(), KX6_USER_TYPEID) << "the form cannot choose the type";
  EXPECT_EQ(std::string(bob2->digest()), hashlib_ha1("bob2", "s3cr\xc3\xa9t"));
  EXPECT_EQ(file_value(bob2->id(), "digest"), hashlib_ha1("bob2", "s3cr\xc3\xa9t"));
  // An area that was posted holds the posted mask, while the two that were not posted keep what
  // the new copy started with.
  EXPECT_EQ(file_value(bob2->id(), "accessmap/reports"), "9");
  EXPECT_EQ(file_value(bob2->id(), "accessmap/monitors"), "63");
  EXPECT_EQ(file_value(bob2->id(), "accessmap/stats"), "8");
  // A successful save also ends the pending copy; otherwise the next visit to the add page could
  // go on with an account that exists already.
  EXPECT_EQ(copy(), nullptr);
}

// The account form says beside the role what an administrator and a guest may do.
TEST_F(AccountPages, TheAccountFormSaysWhatARoleMayDo) {
  // The form is shown only for a pending id, so the first visit is made just for its redirect, and
  // the second, with the id from it, renders the page under test.
  const std::string loc = page(cgi_users_add, {}).location();
  ASSERT_NE(loc.find("&id="), std::string::npos) << loc;
  const std::string id = loc.substr(loc.find("&id=") + 4, loc.rfind('&') - loc.find("&id=") - 4);
  const std::string form = page(cgi_users_add, {{"id", id}}).body();
  EXPECT_EQ(webtest::texts_of(form, "field-hint"),
            "An administrator passes every rights check; a guest may only view and list.\n")
      << form;
  // The filters' row is named as the menu names them.
  EXPECT_NE(form.find("id=\"right_filters_list\" aria-label=\"SmartGroups: list\""), std::string::npos) << form;
  // The look of the page is measured only where the helper can render it. A null answer means that
  // there is nothing to measure, and the test then rests on the text checks above.
  const nlohmann::json seen = webtest::page_look({{"user-form", form, "", {".field-hint"}}});
  if (!seen.is_null()) {
    EXPECT_TRUE(webtest::within_screen(seen, "user-form", ".field-hint")) << seen.dump();
  }
}

// Each case is a small script of its own, because the edge cases differ in their steps and not
// just in their values. They run in order on one store: an account added by one case, such as
// carol, is still there for the next, so the cases use different names.
TEST_F(AccountPages, AddEdgeCases) {
  struct Case {
    const char* name;
    std::function<void(AccountPages&)> run;
  };
  const Case cases[] = {
      {"the id of an existing account drops the copy and shows the list",
       [](AccountPages& t) {
         // Opens a pending copy first, so that the next request, which names the existing account
         // ops, has a copy to drop.
         t.page(cgi_users_add, {});
         const reply r = t.page(cgi_users_add, {{"id", std::to_string(ops)}});
         EXPECT_EQ(r.location(), "http://h.example/cfg/cgi?sid=77&area=users&action=list&");
         EXPECT_EQ(t.copy(), nullptr);
       }},
      {"a name already used (other case) is rejected and writes no file",
       [](AccountPages& t) {
         const reply first = t.page(cgi_users_add, {});
         const std::string loc = first.location();
         const std::string fresh = loc.substr(loc.find("&id=") + 4, loc.rfind('&') - loc.find("&id=") - 4);
         // The fixture has an account "ops", and the digest posted for "OPS" is a proper one, so
         // the name alone is the reason for the rejection: names that differ only in case count as
         // the same.
         const reply r = t.page(cgi_users_add, {{"id", fresh}, {"save", "true"}},
                                {{"object/nv/ui/name", "OPS"}, {"object/digest", t.form_digest("OPS", "x")}});
         EXPECT_EQ(r.location(),
                   "http://h.example/editrejected.htm?why=An+account+named+OPS+exists+already,+so+it+was+not+added");
         // Tries once more through the helper, whose answer is the id that was given out. The id
         // is not 0, so the form was reached, and the two checks after it show that neither the
         // registry nor the disk took the account.
         const int64_t id = t.add_account("OPS", "x");
         EXPECT_NE(id, 0);
         EXPECT_FALSE(cfg_users().contains(id));
         EXPECT_FALSE(std::filesystem::exists(file_of(id)));
       }},
      {"without a name the save is rejected",
       [](AccountPages& t) {
         const reply first = t.page(cgi_users_add, {});
         const std::string loc = first.location();
         const std::string id = loc.substr(loc.find("&id=") + 4, loc.rfind('&') - loc.find("&id=") - 4);
         // The digest is valid for an empty name, which leaves the missing name as the one thing
         // wrong with this save.
         const reply r = t.page(cgi_users_add, {{"id", id}, {"save", "true"}}, {{"object/digest", t.form_digest("", "x")}});
         EXPECT_EQ(r.location(), "http://h.example/editrejected.htm?why=The+account+has+no+name,+so+it+was+not+added");
         EXPECT_FALSE(std::filesystem::exists(file_of(std::stoll(id))));
       }},
      {"without a password the save is refused with why, and the form still holds what was typed",
       [](AccountPages& t) {
         const reply first = t.page(cgi_users_add, {});
         const std::string loc = first.location();
         const std::string id = loc.substr(loc.find("&id=") + 4, loc.rfind('&') - loc.find("&id=") - 4);
         // The name and one area are posted without a digest. Both values must survive the
         // refusal, which the next visit to the same id checks.
         const reply r = t.page(cgi_users_add, {{"id", id}, {"save", "true"}},
                                {{"object/nv/ui/name", "carol"}, {"object/accessmap/reports", "9"}});
         EXPECT_EQ(r.location(), "http://h.example/editrejected.htm?why=The+account+has+no+password+%28type+it+in+both+"
                                 "password+fields,+or+set+No+password+to+Yes%29,+so+it+was+not+added");
         // A refused save must leave no trace outside the session: no account in the registry and
         // no file that a later start would load.
         EXPECT_FALSE(cfg_users().contains(std::stoll(id)));
         EXPECT_FALSE(std::filesystem::exists(file_of(std::stoll(id))));
         const reply back = t.page(cgi_users_add, {{"id", id}});
         EXPECT_EQ(back.status(), "HTTP/1.1 200 ok") << back.location();
         EXPECT_NE(back.body().find("value=\"carol\""), std::string::npos) << back.body();
         EXPECT_NE(back.body().find("name=\"object/accessmap/reports\" value=\"9\""), std::string::npos);
         // Typed again with its password, the same form adds the account.
         const reply saved = t.page(cgi_users_add, {{"id", id}, {"save", "true"}},
                                    {{"object/digest", t.form_digest("carol", "pw")}});
         EXPECT_EQ(saved.location(), "http://h.example/cfg/cgi?sid=77&area=users&action=list&");
         // The second save posted the digest alone, so the name and this mask came from the
         // pending copy that the refused save had filled.
         EXPECT_EQ(t.file_value(std::stoll(id), "accessmap/reports"), "9");
         EXPECT_EQ(t.copy(), nullptr);
       }},
      {"the role guest makes a guest, no password gives 32 decimal digits",
       [](AccountPages& t) {
         // A usable digest is posted together with the no-password choice, and the choice wins.
         // The role is written "Guest" here, so its case does not matter.
         const int64_t id = t.add_account("g1", "x", {{"user_role", "Guest"}, {"object/nv/ui/no_password", "true"}});
         kx6_user_obj* g = t.find("g1");
         ASSERT_NE(g, nullptr);
         EXPECT_TRUE(g->is_guest());
         EXPECT_EQ(t.file_value(id, "isguest"), "true");
         // The stored value still has the length of a digest but holds decimal digits only. A real
         // MD5 in hex would pass this check by chance about three times in ten million (10/16 to
         // the power of 32), so the check does tell the two apart.
         const std::string d = g->digest();
         EXPECT_EQ(d.size(), 32u);
         EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos) << d;
         EXPECT_EQ(t.file_value(id, "nv/ui/no_password"), "true");
       }},
      {"a file that cannot be written (a folder in its place) is rejected and adds no account",
       [](AccountPages& t) {
         const reply first = t.page(cgi_users_add, {});
         const std::string loc = first.location();
         const std::string id = loc.substr(loc.find("&id=") + 4, loc.rfind('&') - loc.find("&id=") - 4);
         // A folder with the name of the record file makes the write fail for any user, where
         // permission bits would not stop a test that runs as root.
         std::filesystem::create_directories(file_of(std::stoll(id)));
         const reply r = t.page(cgi_users_add, {{"id", id}, {"save", "true"}},
                                {{"object/nv/ui/name", "nofile"}, {"user_role", "admin"}, {"object/digest", t.form_digest("nofile", "x")}});
         EXPECT_EQ(r.location(), "http://h.example/editrejected.htm?why=The+new+account%27s+file+could+not+be+written+"
                                 "%28Access+is+denied%29,+so+it+was+not+added");
         EXPECT_FALSE(cfg_users().contains(std::stoll(id)));
         // The folder is empty, so this removes it; the cases after this one work in the same
         // store.
         std::filesystem::remove(file_of(std::stoll(id)));
       }},
      {"cancel drops the copy",
       [](AccountPages& t) {
         const reply first = t.page(cgi_users_add, {});
         const std::string loc = first.location();
         const std::string id = loc.substr(loc.find("&id=") + 4, loc.rfind('&') - loc.find("&id=") - 4);
         // Cancelling needs nothing but the query, so this is a GET. It must remove the copy
         // without making an account of it.
         t.page(cgi_users_add, {{"id", id}, {"cancel", "true"}});
         EXPECT_EQ(t.copy(), nullptr);
         EXPECT_FALSE(cfg_users().contains(std::stoll(id)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session tree for each case, so that a pending copy or a stored message left by one
    // case cannot steer the next. The accounts are not reset.
    session_.attach_tree(xml_parse("<vs><ui></ui></vs>"), true);
    c.run(*this);
  }
}

// Works like the add cases, on accounts that exist: a visit with an id makes a copy in the
// session, posts change that copy, and save or apply carries it over to the account. The cases
// share ops and run in order, so a later one starts from the password and rights that an earlier
// one left.
TEST_F(AccountPages, EditEdgeCases) {
  struct Case {
    const char* name;
    std::function<void(AccountPages&)> run;
  };
  const Case cases[] = {
      {"an unknown account is 404",
       [](AccountPages& t) { EXPECT_EQ(t.page(cgi_users_edit, {{"id", "999"}}).status(), "HTTP/1.1 404 Object not found"); }},
      {"the copy holds no digest, salt or remember-me value",
       [](AccountPages& t) {
         // The copy lives in the session tree and feeds the form, so the secret values are left
         // out when it is made. The checks cover both places: the copy has none of the three
         // elements, and the page does not show the digest either.
         const reply r = t.page(cgi_users_edit, {{"id", std::to_string(ops)}});
         EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
         EXPECT_EQ(t.in_copy("digest"), "(none)");
         EXPECT_EQ(t.in_copy("digest2"), "(none)");
         EXPECT_EQ(t.in_copy("salt"), "(none)");
         EXPECT_EQ(r.body().find(t.user(ops)->digest()), std::string::npos);
       }},
      {"the access map changes, the name does not",
       [](AccountPages& t) {
         const std::string id = std::to_string(ops);
         t.page(cgi_users_edit, {{"id", id}});
         // A post with neither save nor apply changes just the copy and redirects to the form. The
         // posted name is dropped on the way, since a digest is made over the name and would no
         // longer fit a renamed account.
         const reply r = t.page(cgi_users_edit, {{"id", id}}, {{"object/accessmap/monitors", "11"}, {"object/nv/ui/name", "x"}});
         EXPECT_EQ(r.location(), "http://h.example/cfg/cgi?sid=77&area=users&action=edit&id=1003&");
         EXPECT_EQ(t.in_copy("accessmap/monitors"), "11");
         EXPECT_EQ(t.in_copy("nv/ui/name"), "ops");
         // Here the copy reaches the account. The save posts nothing itself, so the mask found
         // afterwards comes from the post before it.
         const reply s = t.page(cgi_users_edit, {{"id", id}, {"save", "true"}});
         EXPECT_EQ(s.location(), "http://h.example/cfg/cgi?sid=77&area=users&action=list&");
         // The mask 11 is 8+2+1, so a request for all of those bits passes, while bit 4 is missing
         // and is refused.
         EXPECT_TRUE(t.user(ops)->has_access("monitors", 11));
         EXPECT_FALSE(t.user(ops)->has_access("monitors", 4));
         EXPECT_EQ(t.file_value(ops, "accessmap/monitors"), "11");
         EXPECT_EQ(t.file_value(ops, "nv/ui/name"), "ops");
       }},
      {"31 or 33 digits change nothing, 32 change the password and keep the credential key",
       [](AccountPages& t) {
         const std::string id = std::to_string(ops);
         const std::string before = t.user(ops)->digest();
         // Noted before the change, because a new password must leave this key as it is; it is
         // compared again after the good digest has been stored.
         const uint64_t key = t.user(ops)->credential_key();
         const std::string good = t.form_digest("ops", "n3w");
         // Three ways to be wrong: 31 digits, 33 digits, and the right length with "xyz" in it, 20
         // kept characters plus 3 plus the last 9 making 32. Each one is a save that goes through
         // without touching the password.
         for (const std::string& bad : {good.substr(0, 31), good + "a", good.substr(0, 20) + "xyz" + good.substr(23)}) {
           t.page(cgi_users_edit, {{"id", id}});
           t.page(cgi_users_edit, {{"id", id}, {"save", "true"}}, {{"object/digest", bad}});
           EXPECT_EQ(t.user(ops)->digest(), before) << bad;
         }
         // The copy is opened anew before the good digest is sent, as before each of the bad ones.
         // This time apply is used, so both ways of storing are covered by the case.
         t.page(cgi_users_edit, {{"id", id}});
         t.page(cgi_users_edit, {{"id", id}, {"apply", "true"}}, {{"object/digest", good}});
         EXPECT_EQ(std::string(t.user(ops)->digest()), hashlib_ha1("ops", "n3w"));
         EXPECT_EQ(t.user(ops)->credential_key(), key);
         EXPECT_EQ(t.file_value(ops, "digest"), hashlib_ha1("ops", "n3w"));
         // The salt is compared between file and memory, as a file that kept another salt than the
         // running service would matter only after a restart.
         EXPECT_EQ(t.file_value(ops, "salt"), t.text_at(t.user(ops), "salt"));
       }},
      {"a role whose file cannot be written (a folder in its place) is a rejected edit",
       [](AccountPages& t) {
         const std::string id = std::to_string(ops);
         // The record file has to go first, since a folder cannot be made where a file of that
         // name stands.
         std::filesystem::remove(file_of(ops));
         std::filesystem::create_directories(file_of(ops));
         t.page(cgi_users_edit, {{"id", id}});
         const reply r = t.page(cgi_users_edit, {{"id", id}, {"save", "true"}}, {{"user_role", "admin"}});
         EXPECT_EQ(r.location(), "http://h.example/editrejected.htm?why=The+account%27s+file+could+not+be+written+"
                                 "%28Access+is+denied%29,+so+the+account+was+left+as+it+was");
         EXPECT_FALSE(t.user(ops)->is_administrator()) << "the account in memory is as its file has it";
         // Takes the folder away again, because the next case saves the same account and needs its
         // file to be writable.
         std::filesystem::remove(file_of(ops));
       }},
      {"no password replaces the digest by 32 decimal digits",
       [](AccountPages& t) {
         const std::string id = std::to_string(ops);
         t.page(cgi_users_edit, {{"id", id}});
         t.page(cgi_users_edit, {{"id", id}, {"save", "true"}}, {{"object/nv/ui/no_password", "true"}});
         // Choosing no password must overwrite the old digest, not just set a flag beside it, or
         // the old password would go on working. The new value has to be in the file as well.
         const std::string d = t.user(ops)->digest();
         EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos) << d;
         EXPECT_EQ(t.file_value(ops, "digest"), d);
       }},
      {"saving one's own account leads to /, apply on another back to its form",
       [](AccountPages& t) {
         // The requests are signed in as ada unless told otherwise, so the first half edits the
         // own account and the second half somebody else's.
         t.page(cgi_users_edit, {{"id", std::to_string(ada)}});
         EXPECT_EQ(t.page(cgi_users_edit, {{"id", std::to_string(ada)}, {"save", "true"}}).location(), "http://h.example/");
         t.page(cgi_users_edit, {{"id", std::to_string(ops)}});
         EXPECT_EQ(t.page(cgi_users_edit, {{"id", std::to_string(ops)}, {"apply", "true"}}).location(),
                   "http://h.example/cfg/cgi?sid=77&area=users&action=edit&id=1003&");
       }},
      {"demoting an administrator wipes its private credentials and makes its records unusable",
       [](AccountPages& t) {
         // Two private credentials with different owners: the demotion of bob must take the first
         // and leave the second.
         t.add_cred(5, bob, "bobs", 64, "", "bob", "pw");
         t.add_cred(6, ada, "adas", 64, "", "ada", "pw");
         t.page(cgi_users_edit, {{"id", std::to_string(bob)}});
         t.page(cgi_users_edit, {{"id", std::to_string(bob)}, {"demote", "true"}});
         EXPECT_EQ(t.user(bob)->type_id(), KX6_USER_TYPEID);
         EXPECT_EQ(t.file_value(bob, "typeid"), "3899995");
         EXPECT_EQ(entry(5), nullptr);
         EXPECT_NE(entry(6), nullptr);
         // The reference keeps the credential object alive while it is looked at through the
         // casts. The object itself remains after the demotion; what it loses is its stored entry
         // and its use by bob.
         config_ref c5 = cfg_credentials().find(5);
         EXPECT_TRUE(static_cast<kx6_credential_obj*>(c5.get())->orphaned());
         EXPECT_FALSE(static_cast<kx6_credential_obj*>(c5.get())->usable_by(bob));
         // The database on disk no longer holds the entry.
         credstore_set_current(nullptr);
         // The store in memory was dropped just before, so this load brings back what the file
         // holds. Without that step the two checks below would only repeat the ones above.
         ASSERT_TRUE(credentials_db_load());
         EXPECT_EQ(entry(5), nullptr);
         EXPECT_NE(entry(6), nullptr);
       }},
      {"sessions of the account opened by Digest requests end, login sessions stay",
       [](AccountPages& t) {
         // Two sessions of ops that differ in one thing: the first keeps the default kind of
         // sign-in, the second is marked as opened by the login form.
         config_ref d(new kx6_viewstate_obj(501)), f(new kx6_viewstate_obj(502));
         static_cast<kx6_viewstate_obj*>(d.get())->user_id = ops;
         static_cast<kx6_viewstate_obj*>(f.get())->user_id = ops;
         static_cast<kx6_viewstate_obj*>(f.get())->auth_kind = web_login_form;
         cfg_sessions().insert(d.get());
         cfg_sessions().insert(f.get());
         // Nothing about the account is changed here; the save alone is enough to end the first
         // session.
         t.page(cgi_users_edit, {{"id", std::to_string(ops)}});
         t.page(cgi_users_edit, {{"id", std::to_string(ops)}, {"save", "true"}});
         EXPECT_FALSE(cfg_sessions().contains(501));
         EXPECT_TRUE(cfg_sessions().contains(502));
         // The session registry is shared by the whole process, so the session left over is
         // removed before other tests count or look up sessions.
         cfg_sessions().clear();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.attach_tree(xml_parse("<vs><ui></ui></vs>"), true);
    c.run(*this);
  }
}

// An edit the account's file does not take (a full disk) leaves the account as its file has it, in
// role, rights and password, and keeps the credentials a demotion would take: the page says why and
// the log says it once for all of them.
TEST_F(AccountPages, AnEditTheFileDoesNotTakeLeavesTheAccountAsItWas) {
  // The four cases cover the different parts of an edit that can fail to reach the file. They all
  // use bob, who is an administrator: a demotion, a role, the rights or a password that stuck in
  // memory would show up in the checks after each request.
  struct Case {
    const char* name;
    cgi_fields query;
    cgi_fields body;
  };
  const Case cases[] = {
      {"a demotion", {{"demote", "true"}}, {}},
      {"a role", {{"save", "true"}}, {{"user_role", "guest"}}},
      {"the rights", {{"apply", "true"}}, {{"object/accessmap/monitors", "1"}}},
      {"a password", {{"save", "true"}}, {{"object/digest", form_digest("Bob", "n3w")}}},
  };
  add_cred(5, bob, "bobs", 64, "", "bob", "pw");
  // The credentials and the account are written out while there is still room. The copy of the
  // users folder made below needs a record file in it, and that file is what must come through
  // unchanged.
  ASSERT_TRUE(credentials_db_save());
  ASSERT_TRUE(account_write_file(user(bob)));
  const uint32_t monitors = user(bob)->access_mask(0);
  const std::string file = file_of(bob);
  const std::string folder = std::filesystem::path(file).parent_path().string();
  std::vector<std::string> locations;
  std::string why, before, after;
  // Attached before the first failing write, because the number of log lines over all four cases
  // is part of what is tested.
  kx_test::log_tap log(service_logger());
  // The mounts exist only while this function runs, so the files on them are read inside it and
  // carried out in variables. If the mounts cannot be made, the reason ends up in why.
  const bool entered = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs fs(tmp_.path + "/fs", 1 << 20);
    // The order matters: the users folder is copied onto the small file system of 1 MiB (1 << 20
    // bytes) and only then is the rest filled up. Filled first, it would have no room for the
    // copy.
    if (!fs.ok() || !fs.bind_copy("users", folder) || !fs.fill(0)) {
      why = fs.ok() ? "the users folder cannot be put on a full file system" : fs.why();
      return;
    }
    before = slurp(file);
    for (const Case& c : cases) {
      cgi_fields q = c.query;
      q.insert(q.begin(), {"id", std::to_string(bob)});
      // Each case opens the form again, so that it starts from the account as it is and not from
      // the changes of the case before.
      page(cgi_users_edit, {{"id", std::to_string(bob)}});
      locations.push_back(page(cgi_users_edit, q, c.body).location());
      EXPECT_TRUE(user(bob)->is_administrator()) << c.name;
      EXPECT_FALSE(user(bob)->is_guest()) << c.name;
      EXPECT_EQ(user(bob)->access_mask(0), monitors) << c.name;
      EXPECT_EQ(std::string(user(bob)->digest()), http_digest_ha1("Bob", "pw")) << c.name;
      // The demotion is the case that would take this entry; with the account's file not written,
      // it has to stay.
      EXPECT_NE(entry(5), nullptr) << c.name;
    }
    after = slurp(file);
  }, why);
  // A machine that does not allow private mounts cannot make the disk full, which says nothing
  // about the service, so the test is skipped there and not failed.
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  // Stops here if a request is missing, since the loop below uses one index for both the answers
  // and the cases.
  ASSERT_EQ(locations.size(), std::size(cases));
  for (size_t i = 0; i < locations.size(); ++i)
    EXPECT_EQ(locations[i], "http://h.example/editrejected.htm?why=The+account%27s+file+could+not+be+written+"
                            "%28There+is+not+enough+space+on+the+disk%29,+so+the+account+was+left+as+it+was")
        << cases[i].name;
  // Four failed writes, one line in the log. The path is built with the administrator type,
  // because that is what bob still is.
  EXPECT_EQ(log.count("could not be written to " + config_record_path(KX6_ADMIN_TYPEID, bob)), 1u) << log.text.str();
  // An empty reading would make the comparison after it worthless.
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(after, before);
  EXPECT_EQ(secret(5, 1), "pw");
}

// A demotion that is on the disk while the credentials database file is full: the account is
// demoted, its credentials are unusable, and the list says that their secrets stayed in the file,
// which still has them as memory does.
TEST_F(AccountPages, ADemotionWhoseCredentialsStayInTheFileSaysSo) {
  // The other half of the problem: here the account's file can be written and the credentials file
  // cannot. The demotion therefore succeeds and must not be taken back, although the secrets could
  // not be removed.
  add_cred(5, bob, "bobs", 64, "", "bob", "pw");
  ASSERT_TRUE(credentials_db_save());
  const std::string folder = config_store_root() + "/config/cred";
  std::string why, location, list;
  bool reloaded = false;
  const bool entered = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs fs(tmp_.path + "/fs", 1 << 20);
    if (!fs.ok() || !fs.bind_copy("cred", folder) || !fs.fill(0)) {
      why = fs.ok() ? "the credentials folder cannot be put on a full file system" : fs.why();
      return;
    }
    page(cgi_users_edit, {{"id", std::to_string(bob)}});
    location = page(cgi_users_edit, {{"id", std::to_string(bob)}, {"demote", "true"}}).location();
    // The list is fetched in the same run, right after the demotion, because the message about the
    // kept credentials is shown there.
    list = page(cgi_users_list, {}).body();
    // The store in memory is dropped and read again while the full file system is still mounted.
    // Outside this function the same path would lead to the original folder and not to the file
    // that the demotion tried to write.
    credstore_set_current(nullptr);
    reloaded = credentials_db_load();
  }, why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(location, "http://h.example/cfg/cgi?sid=77&area=users&action=list&");
  EXPECT_EQ(user(bob)->type_id(), KX6_USER_TYPEID);
  // The users folder was not covered by a mount, so its file can be read from outside.
  EXPECT_EQ(file_value(bob, "typeid"), "3899995");
  EXPECT_NE(list.find(users_credentials_kept("There is not enough space on the disk")), std::string::npos) << list;
  ASSERT_TRUE(reloaded);
  EXPECT_NE(entry(5), nullptr) << "the file still has it";
  config_ref c5 = cfg_credentials().find(5);
  // The entry is back in the store, yet the former administrator cannot use it: the account's new
  // role decides, not the presence of the secret.
  EXPECT_FALSE(static_cast<kx6_credential_obj*>(c5.get())->usable_by(bob));
}

// An account whose file cannot be removed is not deleted, since the next start would bring it back:
// the list says so with why, and the log says it.
TEST_F(AccountPages, AnAccountWhoseFileCannotBeRemovedIsNotDeleted) {
  // Two accounts are deleted in one request, so that the test also shows that a failure for the
  // first does not keep the second from going.
  const int64_t plain = add_account("gone", "x");
  const int64_t other = add_account("other", "x");
  ASSERT_TRUE(std::filesystem::exists(file_of(plain)));
  // A notice is shown once and is gone after that. Fetching the list here uses up what the two
  // adds left, so the list read later holds nothing but the result of the delete.
  page(cgi_users_list, {});  // the notice of the adds
  std::string why, list;
  kx_test::log_tap log(service_logger());
  const bool entered = kx_test::run_in_private_mounts([&] {
    // Makes this one file impossible to remove while its neighbours in the folder can still go,
    // which full protection of the folder would not give.
    if (!kx_test::pin_file(file_of(plain))) {
      why = "the account's file cannot be pinned";
      return;
    }
    // The id field is repeated, one for each account to delete.
    page(cgi_users_del, {{"id", std::to_string(plain)}, {"id", std::to_string(other)}});
    list = page(cgi_users_list, {}).body();
  }, why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  EXPECT_TRUE(cfg_users().contains(plain));
  EXPECT_TRUE(std::filesystem::exists(file_of(plain)));
  EXPECT_FALSE(cfg_users().contains(other));
  EXPECT_FALSE(std::filesystem::exists(file_of(other)));
  const std::string reason = "The requested resource is in use";
  // The whole text is compared, not searched, so it also proves that nothing is said about the
  // account that was deleted.
  EXPECT_EQ(webtest::texts_of(list, "once-item"), users_not_deleted("gone", reason) + "\n");
  EXPECT_EQ(log.count("the account gone was not deleted: its file " + config_record_path(KX6_USER_TYPEID, plain) +
                      " could not be removed - " + reason),
            1u)
      << log.text.str();
}

// An account file the service cannot load (damaged) is said once in the log, however often the
// accounts are reloaded, and the users list names it with why until a reload takes it.
TEST_F(AccountPages, AnAccountThatCannotBeLoadedIsNamedOnTheList) {
  const int64_t broken = add_account("broken", "x");
  ASSERT_TRUE(std::filesystem::exists(file_of(broken)));
  // The good bytes are kept to repair the file at the end of the test.
  const std::string good = slurp(file_of(broken));
  {
    // Opened for reading and writing, the file keeps its content; opening it for output alone
    // would empty it. Overwriting the last byte leaves the length as it was, so the damage can be
    // found only by the checksum.
    std::fstream f(file_of(broken), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-1, std::ios::end);
    f.put('\x7f');  // the checksum no longer matches
  }
  // Takes the account out of memory and leaves its file, so that the reload has to read the
  // damaged record. With the account still loaded, its presence afterwards would prove nothing.
  cfg_users().remove(broken);  // as at a start
  page(cgi_users_list, {});    // the notice of the add
  kx_test::log_tap log(service_logger());
  // Two reloads in a row meet the same damaged file; the single log line expected below shows that
  // the second one does not repeat the message.
  config_reload_users(nullptr);
  config_reload_users(nullptr);
  EXPECT_FALSE(cfg_users().contains(broken));
  EXPECT_EQ(log.count("the account of the file " + config_record_path(KX6_USER_TYPEID, broken) +
                      " cannot be used - file is corrupt, according to checksum"),
            1u)
      << log.text.str();
  EXPECT_EQ(webtest::texts_of(page(cgi_users_list, {}).body(), "unusable"),
            "These stored accounts could not be read and cannot sign in: " + std::to_string(broken) +
                ".x (it is damaged).\n");
  // The stream is a temporary that ends with this statement, so the repaired bytes are written out
  // before the reload on the next line reads them.
  std::ofstream(file_of(broken), std::ios::binary) << good;
  config_reload_users(nullptr);
  EXPECT_TRUE(cfg_users().contains(broken));
  // With no such element on the page the helper answers a lone newline, so this means that the
  // warning is gone and not that its text is empty.
  EXPECT_EQ(webtest::texts_of(page(cgi_users_list, {}).body(), "unusable"), "\n");
}

// First runs through the changes of role directly, without the form, then deletes through the
// page. In the table the first two values are the account before, the third is the posted role,
// and the last two are what must come out.
TEST_F(AccountPages, RolesAndDeletes) {
  struct Case {
    uint32_t type;
    bool guest;
    const char* role;
    uint32_t want_type;
    bool want_guest;
  };
  // A guest is a plain user with a flag and not a type of its own, so a change to guest ends in
  // the user type. Roles are compared without regard to case ("GUEST", "Admin"). An unknown word
  // such as "x" makes a plain user even of a guest, and so does not count as leaving the role
  // alone.
  const Case cases[] = {
      {KX6_ADMIN_TYPEID, false, "admin", KX6_ADMIN_TYPEID, false}, {KX6_ADMIN_TYPEID, false, "GUEST", KX6_USER_TYPEID, true},
      {KX6_ADMIN_TYPEID, false, "user", KX6_USER_TYPEID, false},   {KX6_USER_TYPEID, true, "Admin", KX6_ADMIN_TYPEID, false},
      {KX6_USER_TYPEID, true, "guest", KX6_USER_TYPEID, true},     {KX6_USER_TYPEID, true, "x", KX6_USER_TYPEID, false},
      {KX6_USER_TYPEID, false, "admin", KX6_ADMIN_TYPEID, false},  {KX6_USER_TYPEID, false, "guest", KX6_USER_TYPEID, true},
      {KX6_USER_TYPEID, false, "", KX6_USER_TYPEID, false},
  };
  int64_t id = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.guest ? " guest " : " ") + c.role);
    // A fresh account for each case, from 2001 on, so that no case starts from the role that the
    // one before it produced.
    ++id;
    add_user(c.type, id, ("r" + std::to_string(id)).c_str(), c.guest ? "<isguest>true</isguest>" : "");
    // The field is called "User_Role" here and "user_role" in the form posts above: its name is
    // found whatever the case. The account is given by id because a change of type may concern
    // more than one field of the object in hand.
    EXPECT_TRUE(users_apply_role({{"User_Role", c.role}}, id));
    EXPECT_EQ(user(id)->type_id(), c.want_type);
    EXPECT_EQ(user(id)->is_guest(), c.want_guest);
    EXPECT_EQ(file_value(id, "typeid"), std::to_string(c.want_type));
  }

  const int64_t plain = add_account("gone", "x");
  ASSERT_TRUE(std::filesystem::exists(file_of(plain))) << plain << " " << file_of(plain) << " " << cfg_users().contains(plain);
  // Four ids in one request. The administrator's is passed over, the one named "/ID" counts like a
  // plain id, and "12x" and 0 name no account. The bad ones do not stop the request, which still
  // ends on the list.
  const reply r = page(cgi_users_del, {{"id", std::to_string(ada)}, {"/ID", std::to_string(plain)}, {"id", "12x"}, {"id", "0"}});
  EXPECT_EQ(r.location(), "http://h.example/cfg/cgi?sid=77&area=users&action=list&");
  EXPECT_TRUE(cfg_users().contains(ada)) << "administrators are never deleted here";
  EXPECT_FALSE(cfg_users().contains(plain));
  EXPECT_FALSE(std::filesystem::exists(file_of(plain)));
}

TEST_F(AccountPages, Lists) {
  // A posted sort order is put into the session and answered with a redirect to the list, so that
  // reloading the page does not post it again.
  const reply posted = page(cgi_users_list, {}, {{"sort", "-nv/ui/name"}});
  EXPECT_EQ(posted.location(), "http://h.example/cfg/cgi?sid=77&area=users&action=list&");
  EXPECT_STREQ(xml_get_text(session_.tree(), "ui/lists/users/sort", ""), "-nv/ui/name");
  // The name is given escaped because it goes into XML: the stored name is <b>x</b>. The page has
  // to escape it once more for HTML, so the escaped form must be in the body and the bare tag must
  // not.
  add_user(KX6_USER_TYPEID, 3001, "&lt;b&gt;x&lt;/b&gt;", "");
  const reply shown = page(cgi_users_list, {});
  EXPECT_EQ(shown.status(), "HTTP/1.1 200 ok");
  const std::string body = shown.body();
  EXPECT_NE(body.find(">Ada</a>"), std::string::npos) << body;
  EXPECT_NE(body.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(body.find("<b>x"), std::string::npos);
  EXPECT_EQ(body.find("value=\"1001\""), std::string::npos) << "no delete tick for an administrator";
  EXPECT_NE(body.find("value=\"1003\""), std::string::npos);
  EXPECT_EQ(page(cgi_users_list, {{"cancel", "true"}}).location(), "http://h.example/cfg/cgi?sid=77&area=self&action=config&");
  // The sublist is a fragment for use inside a page already loaded, so it carries the rows but no
  // html element.
  const reply sub = page(cgi_users_sublist, {});
  EXPECT_EQ(sub.status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(sub.body().find("<html"), std::string::npos);
  EXPECT_NE(sub.body().find("data-id=\"1003\""), std::string::npos);
}

// Runs the page's own script under node and compares it with Python. The long texts sit where
// MD5's 64-byte blocks break: 55 bytes plus the 1 padding byte and the 8 length bytes just fill a
// block, 56 bytes need a second one, and 64 fill a block before any padding.
TEST(PasswordScript, DigestsEqualHashlibAndMasksAsTheServerUnmasks) {
  if (!kx_test::have_program("/usr/bin/node")) GTEST_SKIP() << "nodejs not installed";
  // One text per line: empty, ASCII, two- to four-byte UTF-8, and lengths around the block edges.
  const std::string texts = std::string("\nabc\nbob:") + http_digest_realm + ":p\xc3\xa4ss\xe2\x82\xac\xf0\x9f\x98\x80\n" +
                            std::string(55, 'a') + "\n" + std::string(56, 'b') + "\n" + std::string(64, 'c') + "\n" +
                            std::string(1000, 'd');
  // Both scripts read the same file and split it at line breaks, so the two outputs match line by
  // line. Node's first own argument is argv[2], after the program and the script. The last line
  // printed is an extra one: a digest masked by the script, for the server to unmask.
  const std::string js = kx_test::run_script(
      "/usr/bin/node",
      "const m = require('" + kx_test::source_path("web/files/internal/js/kxmd5.js") + "');\n"
      "const lines = require('fs').readFileSync(process.argv[2], 'utf8').split('\\n');\n"
      "for (const l of lines) console.log(m.md5(l));\n"
      "console.log(m.mask(m.ha1('bob', '" + std::string(http_digest_realm) + "', 's3cret'), m.ha1('Ada', '" +
          http_digest_realm + "', '77')));\n",
      texts);
  const std::string py = kx_test::run_script(
      "/usr/bin/python3",
      "import hashlib,sys\nfor l in open(sys.argv[1],encoding='utf-8').read().split('\\n'): "
      "print(hashlib.md5(l.encode()).hexdigest())\n",
      texts);
  // The output ends in a newline, so the search starts one character before it and finds the
  // newline that opens the last line; the 32 characters after that are the masked digest.
  const std::string masked = js.substr(js.rfind('\n', js.size() - 2) + 1, 32);
  // The node output has the masked line at the end that Python does not print, so just the part as
  // long as Python's is compared.
  EXPECT_EQ(js.substr(0, py.size()), py);
  // Closes the circle between browser and server: what the script masked with the digest of "Ada"
  // and "77" must unmask under the same key to the digest the server computes itself.
  EXPECT_EQ(account_digest_unmask_strict(masked, http_digest_ha1("Ada", "77")), http_digest_ha1("bob", "s3cret"));
}

// ---- The column editor -------------------------------------------------------------------------

class ColumnEditor : public ::testing::Test {
 public:
  void SetUp() override {
    // Four detail columns and three NOC columns. The element names a, b, c carry no meaning for
    // the tests, which go by the name inside. The table test calls this again for each case to
    // start from the same two lists.
    vs_.attach_tree(xml_parse("<vs><ui><cols><detail><a><name>d0</name></a><b><name>d1</name></b><c><name>d2</name></c>"
                              "<d><name>d3</name></d></detail><noc><a><name>n0</name></a><b><name>n1</name></b>"
                              "<c><name>n2</name></c></noc></cols></ui></vs>"),
                    true);
  }
  int run(const cgi_fields& query, const cgi_fields& form = {}) {
    // Cleared before the call, so that the flag tells about this request and not about an earlier
    // one in the same test.
    changed_ = false;
    return report_layout_edit(&vs_, query, form, vs_.tree(), 1001, subid_, changed_);
  }
  // Puts a list into one line to compare: the column names in order, a star behind a column marked
  // dirty and a space after each, as in "d0 d1 edited* d3 ". Items that are not elements are
  // passed over, and a list that does not exist gives an empty string.
  std::string names(const char* list) {
    std::string out;
    const xml_obj* l = xml_find_path(vs_.tree(), (std::string("ui/cols/") + list).c_str(), nullptr, nullptr, false);
    for (const xml_item* it = l ? l->first : nullptr; it; it = it->next)
      if (it->is_element())
        out += std::string(xml_get_text(it->child, "name", "?")) + (xml_find_value(it->child, "dirty") ? "*" : "") + " ";
    return out;
  }
  // The editor works on a copy under event/results and not on the list itself; this reads a value
  // of that copy, or "(none)" when no copy is open.
  std::string working(const char* path) { return xml_get_text(vs_.tree(), (std::string("event/results/") + path).c_str(), "(none)"); }
  kx6_viewstate_obj vs_{77};
  std::string subid_;
  bool changed_ = false;
};

// Follows one column through the editor: opening copies it, asking for it again keeps the copy
// with its changes, apply writes it back and stays open, save writes it back and closes. If the
// second request made a new copy, whatever the user had typed would be lost.
TEST_F(ColumnEditor, OpensKeepsAndWritesBackTheWorkingCopy) {
  EXPECT_EQ(run({{"subid", "d2"}}), layout_editor);
  EXPECT_EQ(subid_, "d2");
  EXPECT_EQ(working("obj/name"), "d2");
  EXPECT_EQ(working("subkind"), "detail");
  EXPECT_TRUE(vs_.event_desc_is("viewsubid:d2"));
  // Stands for what a user types into the editor. Only the copy is changed; the list shows the new
  // name after the apply.
  xml_set_value_at_path(vs_.tree(), "event/results/obj/name", "edited");
  EXPECT_EQ(run({{"subid", "d2"}}), layout_editor);
  EXPECT_EQ(working("obj/name"), "edited") << "the same sub-id keeps the working copy";
  EXPECT_EQ(run({{"subid", "d2"}, {"apply", "true"}}), layout_editor);
  EXPECT_TRUE(changed_);
  EXPECT_EQ(names("detail"), "d0 d1 edited* d3 ");
  // Saving empties the sub-id, so the next page shows the lists again instead of the editor.
  EXPECT_EQ(run({{"subid", "d2"}, {"save", "true"}}), layout_show);
  EXPECT_EQ(subid_, "");
  EXPECT_EQ(vs_.event_status(), 3);
}

// One request for each case, each on fresh lists. The fields after the query and the form are the
// code answered, the sub-id left open, both lists and the changed flag; comparing both lists shows
// that an action on one leaves the other alone.
TEST_F(ColumnEditor, Cases) {
  struct Case {
    const char* name;
    cgi_fields query, form;
    int code;
    std::string subid, detail, noc;
    bool changed;
  };
  const std::string d = "d0 d1 d2 d3 ", n = "n0 n1 n2 ";
  // The digits of a sub-id are a position counted from 0, so d4 is the place after the four
  // columns. Moving d2 up swaps it with d1 and marks the moved column. Unlinking positions 0 and 2
  // leaves n1, so the positions are those of the list as shown: after removing n0, n2 would
  // otherwise stand at 1 and be missed.
  const Case cases[] = {
      {"addcol d opens d4 and appends nothing", {{"addcol", "d"}}, {}, layout_editor, "d4", d, n, true},
      {"moveup of the first column changes nothing but counts", {{"moveup", "d0"}}, {}, layout_show, "", d, n, true},
      {"moveup of d2", {{"moveup", "d2"}}, {}, layout_show, "", "d0 d2* d1 d3 ", n, true},
      {"movedown of n0", {{"movedown", "n0"}}, {}, layout_show, "", d, "n1 n0* n2 ", true},
      {"unlink n with ids 0 and 2", {{"unlink", "n"}}, {{"id", "0"}, {"\\id", "2"}, {"id", "x"}}, layout_show, "", d, "n1 ", true},
      {"a malformed sub-id counts as none", {{"subid", "d2x"}}, {}, layout_show, "", d, n, false},
      {"a sub-id past the list closes the editor", {{"subid", "n7"}}, {}, layout_show, "", d, n, true},
      {"digits alone name no list", {{"subid", "2"}}, {}, layout_show, "", d, n, true},
      {"save without a column", {{"save", "true"}}, {}, layout_save, "", d, n, false},
      {"apply without a column", {{"apply", "true"}}, {}, layout_apply, "", d, n, false},
      {"cancel without a column", {{"cancel", "true"}}, {}, layout_cancelled, "", d, n, true},
      {"cancel with a column", {{"subid", "d1"}, {"cancel", "true"}}, {}, layout_show, "", d, n, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(run(c.query, c.form), c.code);
    EXPECT_EQ(subid_, c.subid);
    EXPECT_EQ(names("detail"), c.detail);
    EXPECT_EQ(names("noc"), c.noc);
    EXPECT_EQ(changed_, c.changed);
  }
  // The second half of adding a column: the copy for d4 is opened, given a name and saved, and
  // only then does the list have a fifth entry.
  SetUp();
  run({{"addcol", "d"}});
  xml_set_value_at_path(vs_.tree(), "event/results/obj/name", "new");
  EXPECT_EQ(run({{"subid", "d4"}, {"save", "true"}}), layout_show);
  EXPECT_EQ(names("detail"), "d0 d1 d2 d3 new* ") << "an added column is appended on save";
}

// ---- My Settings -------------------------------------------------------------------------------

class MySettings : public AccountPages {
 public:
  // The proof of the current password and the masked new digest, as the page's script sends them.
  cgi_fields password_post(const std::string& current, const std::string& fresh, bool stats, int64_t as = ops) {
    // The two paths mask the new digest differently. On the configuration path the key is that of
    // the form, so a wrong current password spoils the proof alone. On the statistics path the key
    // is the digest of the current password as typed, so a wrong one spoils both the proof and the
    // masked digest.
    const std::string name = account_name(user(as));
    const std::string cur = http_digest_ha1(name, current);
    const std::string key = stats ? cur : account_form_key(user(as), 77);
    return {{"object/digest", mask(http_digest_ha1(name, fresh), key)},
            {"object/digestproof", account_password_proof(cur, 77)}};
  }
};

// Tries a right and a wrong current password on each path and checks three things together: where
// the user ends up, which digest is stored, and what the next page says. A refused password must
// not keep the other settings of the same post from being saved.
TEST_F(MySettings, PasswordChangeOnBothPaths) {
  struct Case {
    const char* name;
    bool stats;
    const char* current;
    bool changes;
    const char* location;  // "" for the sign-out page
  };
  const Case cases[] = {
      {"configuration path: the right password, then the sign-out", false, "pw", true, ""},
      {"configuration path: a wrong current password changes nothing", false, "nope", false,
       "http://h.example/cfg/cgi?sid=77&area=self&action=edit&"},
      {"statistics path: masked with the current digest, then the status page", true, "pw", true,
       "http://h.example/stats/cgi?sid=77&area=self&action=status&"},
      {"statistics path: a wrong current password", true, "nope", false,
       "http://h.example/stats/cgi?sid=77&area=self&action=edit&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts ops back with the password "pw" and gives the session an empty tree, because the case
    // before may have changed the one and left a message in the other.
    add_user(KX6_USER_TYPEID, ops, "ops", "<accessmap><monitors>3</monitors></accessmap>");
    session_.attach_tree(xml_parse("<vs><ui></ui></vs>"), true);
    const uint64_t key = user(ops)->credential_key();
    const reply r = page(c.stats ? self_edit_page : cgi_self_edit, {{"save", "true"}},
                         password_post(c.current, "n3w", c.stats), ops);
    // An empty location stands for the case that is answered with a page and no redirect: the user
    // has been signed out.
    if (*c.location) {
      EXPECT_EQ(r.location(), c.location);
    } else {
      EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
      EXPECT_NE(r.body().find("id=\"loggedout\""), std::string::npos);
      // A sign-out nobody asked for says why it came and with what to sign in.
      EXPECT_NE(r.body().find("Your password was changed, so you were signed out. Sign in again with the new password."),
                std::string::npos)
          << r.body();
    }
    const std::string want = c.changes ? hashlib_ha1("ops", "n3w") : http_digest_ha1("ops", "pw");
    EXPECT_EQ(std::string(user(ops)->digest()), want);
    EXPECT_EQ(user(ops)->credential_key(), key);
    if (c.changes) {
      EXPECT_EQ(file_value(ops, "digest"), want) << "written in the same request";
    } else {
      // The reason waits in the session tree, since the answer to the post is a redirect and
      // cannot show it. The next visit to the form puts it on the page.
      EXPECT_STREQ(xml_get_text(session_.tree(), "pending/password", ""), self_password_refused);
      const reply shown = page(c.stats ? self_edit_page : cgi_self_edit, {}, {}, ops);
      EXPECT_NE(shown.body().find(self_password_refused), std::string::npos);
      // Beside the refusal the page does not say that the changes were saved, only the others.
      EXPECT_EQ(shown.body().find("The changes were saved."), std::string::npos) << shown.body();
      EXPECT_NE(shown.body().find("The other changes were saved."), std::string::npos) << shown.body();
    }
  }
}

// A new password the account's file does not take (a full disk) is no change: the account keeps
// its password, the user stays signed in and the page says why.
TEST_F(MySettings, APasswordTheFileDoesNotTakeIsNotChanged) {
  // Both paths have code of their own for the password, so the full disk is tried on each, with
  // the account and the session set up again.
  for (const bool stats : {false, true}) {
    SCOPED_TRACE(stats ? "statistics path" : "configuration path");
    add_user(KX6_USER_TYPEID, ops, "ops", "<accessmap><monitors>3</monitors></accessmap>");
    session_.attach_tree(xml_parse("<vs><ui></ui></vs>"), true);
    std::string why, location, pending, digest;
    const bool entered = kx_test::run_in_private_mounts([&] {
      kx_test::small_fs fs(tmp_.path + "/fs", 1 << 20);
      if (!fs.ok() || !fs.bind("users", tmp_.path + "/config/users") || !fs.fill(0)) {
        why = fs.ok() ? "the users folder cannot be put on a full file system" : fs.why();
        return;
      }
      // The current password is the right one, so the failed write is the one thing that can
      // prevent the change.
      const reply r = page(stats ? self_edit_page : cgi_self_edit, {{"save", "true"}},
                           password_post("pw", "n3w", stats), ops);
      location = r.location();
      pending = xml_get_text(session_.tree(), "pending/password", "");
      digest = user(ops)->digest();
    }, why);
    if (!entered || !why.empty()) GTEST_SKIP() << why;
    // The user is sent back to the form and not to the sign-out page, as the old password still
    // holds.
    EXPECT_EQ(location, std::string("http://h.example/") + (stats ? "stats" : "cfg") + "/cgi?sid=77&area=self&action=edit&");
    EXPECT_EQ(pending, self_password_not_stored("There is not enough space on the disk"));
    EXPECT_EQ(digest, http_digest_ha1("ops", "pw"));
    const reply shown = page(stats ? self_edit_page : cgi_self_edit, {}, {}, ops);
    EXPECT_NE(shown.body().find(self_password_not_stored("There is not enough space on the disk")), std::string::npos);
  }
}

// Moves a column, saves, and looks into the file; then changes the session alone and cancels.
// Moving a column changes the tree of the session, and it is the save that brings it to the
// account.
TEST_F(MySettings, SaveStoresTheColumnsAndCancelRestores) {
  session_.attach_tree(xml_parse("<vs><ui><startpage>config</startpage><cols><detail><a><name>d0</name></a>"
                                 "<b><name>d1</name></b></detail><noc/></cols></ui></vs>"),
                       true);
  EXPECT_EQ(page(cgi_self_edit, {{"moveup", "d1"}}, {}, ops).location(),
            "http://h.example/cfg/cgi?sid=77&area=self&action=edit&");
  // The value of from comes back in the redirect address, so its line break has to be escaped:
  // "12\r\nX: y" becomes "12%0d%0aX%3a+y" and the Location header stays one line.
  EXPECT_EQ(page(cgi_self_edit, {{"save", "true"}, {"from", "12\r\nX: y"}}, {}, ops).location(),
            "http://h.example/cfg/cgi?sid=77&area=self&action=status&id=12%0d%0aX%3a+y&");
  xml_ptr f = config_read_object_file(file_of(ops), nullptr, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  const xml_obj* detail = xml_find_path(f.get(), "ui/cols/detail", nullptr, nullptr, false);
  ASSERT_NE(detail, nullptr);
  // The elements move together with their content, so b now stands before a. The mark that the
  // session puts on a moved column is not written to the file.
  EXPECT_EQ(compact(xml_to_string(detail, "detail", true, 0)), "<detail><b><name>d1</name></b><a><name>d0</name></a></detail>");
  // Spoils the value in the session only. The cancel must bring back "config", which the save
  // above stored with the account.
  xml_set_value_at_path(session_.tree(), "ui/startpage", "changed");
  EXPECT_EQ(page(cgi_self_edit, {{"cancel", "true"}}, {}, ops).location(),
            "http://h.example/cfg/cgi?sid=77&area=self&action=config&");
  EXPECT_STREQ(xml_get_text(session_.tree(), "ui/startpage", ""), "config");
  // The page renders with the column lists; the editor with a sub-id.
  EXPECT_NE(page(cgi_self_edit, {}, {}, ops).body().find("data-subid=\"d1\""), std::string::npos);
  // The first request opens the column's copy; the second finds it open, and its page is the one
  // examined.
  page(cgi_self_edit, {{"subid", "d0"}}, {}, ops);
  EXPECT_NE(page(cgi_self_edit, {{"subid", "d0"}}, {}, ops).body().find("id=\"coleditor\""), std::string::npos);
}

// The start page is chosen from a list in words, and each entry leads where it says: the first page
// after sign-in is the page the entry names (a user with every list right). A start page set
// another way stays chosen, shown as it is.
TEST_F(MySettings, EachStartPageOfTheListLeadsToThePageItNames) {
  // A start page that is not one of the entries offered, so that the list has to add an entry for
  // it and keep it chosen.
  session_.attach_tree(xml_parse("<vs><ui><startpage>custom;stats;noc;42</startpage></ui></vs>"), true);
  const std::string body = page(cgi_self_edit, {}, {}, ops).body();
  const size_t open = body.find("<select id=\"startpage\" name=\"ui/startpage\">");
  ASSERT_NE(open, std::string::npos) << body;
  // Cut at the end of this select, so that the options of other lists on the page are not read as
  // start pages.
  const std::string list = body.substr(open, body.find("</select>", open) - open);
  const std::map<std::string, std::string> leads = {
      {"Dashboards (Reports without the right to see them)", "dashboard/view"},
      {"Overview", "self/config"},
      {"Dashboards", "dashboard/view"},
      {"Devices", "devices/manage"},
      {"Reports", "recent/manage"},
      {"Notes", "notes/list"},
      {"Groups status", "stats/groups"},
      {"NOC view", "stats/noc"},
      {"Detailed status", "stats/detail"},
      {"As set before: custom;stats;noc;42", "stats/noc id=42"}};
  std::map<std::string, std::string> seen;
  std::string chosen;
  // Each <option value="V"[ selected]>WORDS</option> of the list.
  for (size_t at = list.find("<option value=\""); at != std::string::npos; at = list.find("<option value=\"", at + 1)) {
    // The text searched for is 15 characters long, so v is the first character of the value. The
    // value ends at the next quote, and the words begin after the closing bracket of the tag.
    const size_t v = at + 15, v_end = list.find('"', v), words = list.find('>', v_end) + 1;
    firstpage_facts facts;
    facts.startpage = list.substr(v, v_end - v);
    // With all list rights given, a start page is not replaced because the user may not see it,
    // and the target shows what the entry itself stands for.
    facts.list_stats = facts.list_monitors = facts.list_notes = facts.list_recent = facts.list_users = true;
    const firstpage_target t = firstpage_choose(facts);
    const std::string shown = list.substr(words, list.find("</option>", words) - words);
    seen[shown] = t.area + "/" + t.action + (t.extra.empty() ? "" : " " + t.extra);
    // The word "selected" can stand only between the value and the end of the tag, so only that
    // piece is searched. Names are collected rather than overwritten, so that a second chosen
    // entry would make the comparison fail.
    if (list.substr(v_end, words - v_end).find("selected") != std::string::npos) chosen += shown + ";";
  }
  EXPECT_EQ(seen, leads) << list;
  EXPECT_EQ(chosen, "As set before: custom;stats;noc;42;") << list;
}

// Checks where the statistics path's form leads when it is left. The address depends on the mode
// the user came from, the from id and the page; the expected values leave out the part that all of
// them share.
TEST_F(MySettings, LeavingTheStatisticsPage) {
  struct Case {
    cgi_fields query;
    const char* location;
  };
  const std::string s = "http://h.example/stats/cgi?sid=77&";
  // The noc mode goes back to its own page. The list mode goes to the groups and takes the page
  // number along. The detail mode without an id, or with an empty one, also ends on the groups,
  // since a detail page needs something to show. Without a mode, apply stays on the form while
  // save and cancel go to the status page.
  const Case cases[] = {
      {{{"from", "5"}, {"mode", "noc"}, {"save", "true"}}, "area=stats&action=noc&id=5&"},
      {{{"from", "5"}, {"mode", "list"}, {"page", "2"}, {"apply", "true"}}, "area=stats&action=groups&id=5&page=2&"},
      {{{"mode", "detail"}, {"save", "true"}}, "area=stats&action=groups&"},
      {{{"from", ""}, {"mode", "detail"}, {"save", "true"}}, "area=stats&action=groups&"},
      {{{"save", "true"}}, "area=self&action=status&"},
      {{{"apply", "true"}}, "area=self&action=edit&"},
      {{{"cancel", "true"}}, "area=self&action=status&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    session_.attach_tree(xml_parse("<vs><ui></ui></vs>"), true);
    EXPECT_EQ(page(self_edit_page, c.query, {}, ops).location(), s + c.location);
    // Nothing about where the user came from may stay in the session, or a later visit to the form
    // would lead back to an old place.
    EXPECT_EQ(xml_find_path(session_.tree(), "ui2/selfeditfrom", nullptr, nullptr, false), nullptr);
  }
  // A guest stores nothing but leaves as after a save.
  add_user(KX6_USER_TYPEID, 1004, "guesty", "<isguest>true</isguest>");
  session_.attach_tree(xml_parse("<vs><ui><startpage>x</startpage></ui></vs>"), true);
  EXPECT_EQ(page(cgi_self_edit, {{"save", "true"}}, {}, 1004).location(),
            "http://h.example/cfg/cgi?sid=77&area=self&action=config&");
  // The guest's request ended like a save, so the missing file is the proof that nothing was
  // stored.
  EXPECT_FALSE(std::filesystem::exists(file_of(1004)));
}

// Giving up the password is a change of password and needs the same proof: the first request has
// none and changes nothing, the second has one and goes through.
TEST_F(MySettings, NoPasswordNeedsTheCurrentPassword) {
  const std::string before = user(ops)->digest();
  page(cgi_self_edit, {{"save", "true"}}, {{"object/nv/ui/no_password", "true"}}, ops);
  EXPECT_EQ(std::string(user(ops)->digest()), before);
  // A new tree, so that the message left by the refused request does not reach the second one.
  session_.attach_tree(xml_parse("<vs><ui></ui></vs>"), true);
  const reply r = page(cgi_self_edit, {{"save", "true"}},
                       {{"object/nv/ui/no_password", "true"},
                        {"object/digestproof", account_password_proof(http_digest_ha1("ops", "pw"), 77)}},
                       ops);
  EXPECT_NE(r.body().find("id=\"loggedout\""), std::string::npos);
  EXPECT_NE(r.body().find("id=\"signedoutwhy\""), std::string::npos) << r.body();
  // The sign-out page gives the reason that fits this choice. Saying that the password was changed
  // would send the user looking for a new password that does not exist, hence the check that this
  // text is absent.
  EXPECT_NE(r.body().find("now signs in with the password of this computer"), std::string::npos) << r.body();
  EXPECT_EQ(r.body().find("Your password was changed"), std::string::npos) << r.body();
  const std::string d = user(ops)->digest();
  EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos) << d;
  EXPECT_EQ(file_value(ops, "digest"), d);
  EXPECT_EQ(file_value(ops, "nv/ui/no_password"), "true");
}

// ---- uichange, sessions, logout ----------------------------------------------------------------

TEST(UiChange, RecordsChoicesAndNamesThePicture) {
  // Before is what the ui element holds at the start and ui is the whole element afterwards, so
  // the cases show both what is recorded and what is taken away.
  struct Case {
    const char* name;
    const char* before;
    cgi_fields query;
    const char* picture;
    const char* ui;  // the "ui" element after
  };
  // Only a choice that differs from the default is kept. With the default on, turning x on removes
  // its "off"; with the default off, it is written as "on". With no default, "off" is kept for
  // iexpand. An item "a/b" becomes nested elements. A category or tab is cut to a name: "  main<x"
  // gives main and "\tt1 rest" gives t1. The picture names the next step, so collapsing answers
  // the expand button.
  const Case cases[] = {
      {"help on with default off", "<ihelp><default>off</default></ihelp>", {{"ihelp", "on"}, {"item", "a/b"}},
       "v8\\button_help_greyedout.png", "<ui><ihelp><default>off</default><a><b>on</b></a></ihelp></ui>"},
      {"help on with default on removes the deviation", "<ihelp><default>on</default><x>off</x></ihelp>",
       {{"ihelp", "ON"}, {"item", "x"}}, "v8\\button_help_greyedout.png", "<ui><ihelp><default>on</default></ihelp></ui>"},
      {"help off with default on", "<ihelp><default>on</default></ihelp>", {{"ihelp", "off"}, {"item", "x"}},
       "v8\\button_help.png", "<ui><ihelp><default>on</default><x>off</x></ihelp></ui>"},
      {"collapse small with no default", "", {{"iexpand", "off"}, {"item", "x"}, {"small", "true"}},
       "v8\\button_small_expand.png", "<ui><iexpand><x>off</x></iexpand></ui>"},
      {"expand tree with no default", "<iexpand><x>off</x></iexpand>", {{"iexpand", "on"}, {"item", "x"}, {"tree", "true"}},
       "v8\\button_tree_collapse.png", "<ui><iexpand/></ui>"},
      {"expand with default off", "<iexpand><default>off</default></iexpand>", {{"iexpand", "on"}, {"item", "p"}},
       "v8\\button_collapse.png", "<ui><iexpand><default>off</default><p>on</p></iexpand></ui>"},
      {"a category is cut", "", {{"cat", "  main<x"}, {"item", "3"}}, "blank.gif", "<ui><status><main>3</main></status></ui>"},
      {"a tab", "", {{"tab", "\tt1 rest"}, {"item", "<&>"}}, "blank.gif", "<ui><tabs><t1>&lt;&amp;&gt;</t1></tabs></ui>"},
      {"the last page", "", {{"slpage", "4"}}, "blank.gif", "<ui><status><lastpage>4</lastpage></status></ui>"},
      {"an item that cannot be a name records nothing", "", {{"ihelp", "on"}, {"item", "a b"}},
       "v8\\button_help_greyedout.png", "<ui><ihelp/></ui>"},
      {"an empty component records nothing", "", {{"iexpand", "off"}, {"item", "a//b"}}, "v8\\button_expand.png",
       "<ui><iexpand/></ui>"},
      {"a quote or a control character records nothing", "", {{"cat", "x\x01y"}, {"item", "1"}}, "blank.gif",
       "<ui><status/></ui>"},
      {"nothing matches", "", {{"item", "x"}}, "blank.gif", "<ui/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xml_ptr vs(xml_parse(("<vs><ui>" + std::string(c.before) + "</ui></vs>").c_str()));
    EXPECT_EQ(uichange_apply(c.query, vs.get()), c.picture);
    // The element is compared as a whole, so an extra or leftover element fails the case as well
    // as a missing one.
    EXPECT_EQ(compact(xml_to_string(xml_find_child(vs.get(), "ui"), "ui", true, 0)), c.ui);
    // The user's file must still read back.
    EXPECT_NE(xml_ptr(xml_parse(xml_to_string(vs.get(), "vs", true, 0).c_str())), nullptr);
  }
}

class SessionPages : public AccountPages {
 public:
  // Puts a session into the registry as a sign-in through the form would. The registry holds the
  // reference that keeps it alive, so the pointer answered is good until the session is ended or
  // the registry cleared. The last access is set 5 after the first.
  kx6_viewstate_obj* open(int64_t sid, int64_t uid, uint32_t first = 100) {
    config_ref s(new kx6_viewstate_obj(sid));
    auto* vs = static_cast<kx6_viewstate_obj*>(s.get());
    vs->attach_tree(xml_parse("<vs><ui></ui></vs>"), true);
    vs->user_id = uid;
    vs->created_time = first;
    vs->last_access_time = first + 5;
    vs->auth_kind = web_login_form;
    cfg_sessions().insert(s.get());
    return vs;
  }
  template <typename Handler>
  reply as_session(Handler h, kx6_viewstate_obj* s, const cgi_fields& query, const cgi_fields& body = {},
                   const char* verb = nullptr) {
    // The handler writes its answer into one end of a socket pair and the test reads the other.
    // The verb follows from the body unless the caller gives one, which a POST without fields
    // needs.
    webtest::socket_pair sp;
    xml_ptr r = request(verb ? verb : body.empty() ? "GET" : "POST");
    // Keeps the session alive during the call: a sign-out takes it out of the registry while the
    // handler is still working with the pointer.
    config_ref hold = cfg_sessions().find(s->id());
    h(*sp.c, r.get(), false, query, body, s, user(s->user_id));
    // Closing the handler's end first lets the reading end see the end of the answer instead of
    // waiting for more.
    sp.c.reset();
    return {sp.read(5000)};
  }
  // The registry outlives the test, so the sessions go before the base fixture takes down the
  // store that their accounts belong to.
  void TearDown() override {
    cfg_sessions().clear();
    AccountPages::TearDown();
  }
};

// Views the same sessions as an administrator and as a plain user, then ends one. The order
// expected is administrators by name, then the plain user, then the guest, and the count of 4
// leaves out the session whose user does not exist.
TEST_F(SessionPages, ListOrderAndExpire) {
  add_user(KX6_USER_TYPEID, 1004, "guesty", "<isguest>true</isguest>");
  kx6_viewstate_obj* mine = open(901, ada);
  open(902, ops);
  open(903, 1004);
  open(904, bob);
  open(905, 4242);  // no such user: not listed
  const reply r = as_session(cgi_self_sessions, mine, {});
  EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
  const std::string b = r.body();
  const size_t a = b.find(">Ada<"), bb = b.find(">Bob<"), o = b.find(">ops<"), g = b.find(">guesty<");
  EXPECT_TRUE(a < bb && bb < o && o < g) << b;
  EXPECT_NE(b.find("4 sessions"), std::string::npos);
  EXPECT_NE(b.find("value=\"902\""), std::string::npos) << "an administrator sees the ids";

  // The session of ops, looked up again in the registry to make the next requests as a user
  // without the right to end sessions.
  kx6_viewstate_obj* theirs = cfg_sessions().find(902).get() ? static_cast<kx6_viewstate_obj*>(cfg_sessions().find(902).get()) : nullptr;
  ASSERT_NE(theirs, nullptr);
  // The request is refused as a whole with 403, and the session it named must still be there.
  const reply plain = as_session(cgi_self_sessions, theirs, {{"cmd", "expire"}}, {{"id", "904"}});
  EXPECT_EQ(plain.status(), "HTTP/1.1 403 Access Forbidden") << "asked for without the right, it is refused";
  EXPECT_TRUE(cfg_sessions().contains(904)) << "without view rights on users nothing ends";
  const std::string own_list = as_session(cgi_self_sessions, theirs, {}).body();
  EXPECT_EQ(own_list.find("value=\"901\""), std::string::npos) << "nor are the ids shown";
  // Without the right to end sessions a user sees only the own ones.
  EXPECT_NE(own_list.find(">ops<"), std::string::npos) << own_list;
  EXPECT_EQ(own_list.find(">Ada<"), std::string::npos) << own_list;
  EXPECT_EQ(own_list.find(">guesty<"), std::string::npos) << own_list;
  EXPECT_NE(own_list.find("1 session of yours"), std::string::npos) << own_list;

  // The first id is ended. The second is the administrator's own session, named "/id" to show that
  // this spelling is read too, and is passed over. The third is not a number and is ignored.
  as_session(cgi_self_sessions, mine, {{"cmd", "expire"}}, {{"id", "904"}, {"/id", "901"}, {"id", "9x"}});
  EXPECT_FALSE(cfg_sessions().contains(904));
  EXPECT_TRUE(cfg_sessions().contains(901)) << "the own session is never expired";
}

// Signs ops out everywhere, with sessions of two other accounts beside it. A sign-out of all must
// also replace the remember-me value, since browsers that hold the old one could otherwise come
// back without a password.
TEST_F(SessionPages, LogoutEndsOneOrAllAndExpiresTheCookies) {
  add_user(KX6_USER_TYPEID, 1004, "guesty", "<isguest>true</isguest>");
  kx6_viewstate_obj* one = open(901, ops);
  open(902, ops);
  open(903, ada);
  kx6_viewstate_obj* g1 = open(904, 1004);
  open(905, 1004);
  // Kept to see that the value changes; the file is compared with the new one afterwards.
  const std::string digest2 = text_at(user(ops), "digest2");
  const reply r = as_session(cgi_self_logout, one, {}, {{"all", "true"}});
  EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
  EXPECT_NE(r.body().find("id=\"loggedout\""), std::string::npos);
  EXPECT_EQ(r.body().find("id=\"signedoutwhy\""), std::string::npos) << "a sign-out asked for needs no reason";
  EXPECT_FALSE(cfg_sessions().contains(901));
  EXPECT_FALSE(cfg_sessions().contains(902));
  EXPECT_TRUE(cfg_sessions().contains(903));
  EXPECT_NE(text_at(user(ops), "digest2"), digest2);
  EXPECT_EQ(file_value(ops, "digest2"), text_at(user(ops), "digest2")) << "a restart keeps the new value";
  // Python's cookie jar drops both remember-me cookies: they have expired.
  const std::string jar = kx_test::run_script("/usr/bin/python3", R"(
import sys, http.cookiejar, urllib.request, email
raw = open(sys.argv[1], 'rb').read().decode('latin-1')
head = raw.split('\r\n\r\n', 1)[0].split('\r\n', 1)[1]
msg = email.message_from_string(head)
class R:
    def info(self): return msg
jar = http.cookiejar.CookieJar()
req = urllib.request.Request('http://h.example/cfg/cgi')
jar.set_cookie(http.cookiejar.Cookie(0,'KxUser','old',None,False,'h.example',False,False,'/',True,False,None,False,None,None,{}))
jar.set_cookie(http.cookiejar.Cookie(0,'KxToken','old',None,False,'h.example',False,False,'/',True,False,None,False,None,None,{}))
print(len(msg.get_all('Set-Cookie') or []), sorted(c.name for c in jar), end=' ')
jar.extract_cookies(R(), req)
print(sorted(c.name for c in jar))
)", r.raw);
  // The three parts are the number of cookie headers, the names in the jar before the answer and
  // the names after it. The jar drops a cookie only when name, domain and path fit, so an empty
  // list also proves that the answer addresses the cookies it means to remove.
  EXPECT_EQ(jar, "2 ['KxToken', 'KxUser'] []\n");

  // The same request from a guest ends one session, not all, because many people may be using the
  // guest account at once.
  as_session(cgi_self_logout, g1, {}, {{"all", "true"}});
  EXPECT_FALSE(cfg_sessions().contains(904));
  EXPECT_TRUE(cfg_sessions().contains(905)) << "a guest's all ends only the own session";
}

// A sign-out is a POST: a link or a picture of another page (a GET) only gets the question. It ends
// every session the same browser's sign-in opened (a second window's), none of another browser's.
TEST_F(SessionPages, SignOutIsAPostAndEndsEverySessionOfTheBrowser) {
  // Five sessions that each differ from the first in one respect: the same browser, another
  // browser, another account, and no token at all. Only a session that agrees in both account and
  // token may end with it.
  kx6_viewstate_obj* here = open(901, ops);
  here->browser_login = "AAAA";
  open(902, ops)->browser_login = "AAAA";  // the same browser's second window
  open(903, ops)->browser_login = "BBBB";  // another browser of the same account
  open(904, ada)->browser_login = "AAAA";  // another account (a token is never shared; still not ended)
  open(905, ops);                         // a Digest session without a sign-in of the form
  reply r = as_session(cgi_self_logout, here, {}, {}, "GET");
  EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
  EXPECT_NE(r.body().find("<form method=\"post\" id=\"signoutform\""), std::string::npos) << r.body();
  EXPECT_EQ(r.body().find("id=\"loggedout\""), std::string::npos) << r.body();
  // The GET has answered with a form to confirm, and all five sessions are untouched.
  for (int64_t id : {901, 902, 903, 904, 905}) EXPECT_TRUE(cfg_sessions().contains(id)) << id;
  // The POST carries no fields, so the verb is given; by itself the helper would have sent a GET.
  r = as_session(cgi_self_logout, here, {}, {}, "POST");
  EXPECT_NE(r.body().find("id=\"loggedout\""), std::string::npos) << r.body();
  EXPECT_FALSE(cfg_sessions().contains(901));
  EXPECT_FALSE(cfg_sessions().contains(902));
  for (int64_t id : {903, 904, 905}) EXPECT_TRUE(cfg_sessions().contains(id)) << id;
}

// Layout and display settings the account's file does not take (a full disk) are told to the user
// on the next page, once, whichever page saved them; the file keeps what it had.
TEST_F(SessionPages, LayoutSettingsTheFileDoesNotTakeAreToldOnTheNextPage) {
  struct Case {
    const char* name;
    // The three handlers share one signature, which lets the table hold them as plain function
    // pointers.
    bool (*handler)(wsTcp&, xml_obj*, bool, const cgi_fields&, const cgi_fields&, kx6_viewstate_obj*, kx6_user_obj*);
    cgi_fields query;
  };
  const Case cases[] = {
      {"an interface choice", cgi_self_uichange, {{"ihelp", "on"}, {"item", "p1"}, {"save", "true"}}},
      {"a page's layout", cgi_self_subpage, {{"page", "1"}, {"save", "true"}}},
      {"an information page's layout", cgi_self_about, {{"save", "true"}}},
  };
  // Writes the record while there is room, so that the folder copied below has a file whose bytes
  // can be compared.
  ASSERT_TRUE(account_write_file(user(ops)));
  const std::string file = file_of(ops);
  const std::string folder = std::filesystem::path(file).parent_path().string();
  kx6_viewstate_obj* mine = open(901, ops);
  std::vector<std::string> shown, again;
  std::string why, before, after;
  kx_test::log_tap log(service_logger());
  const bool entered = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs fs(tmp_.path + "/fs", 1 << 20);
    if (!fs.ok() || !fs.bind_copy("users", folder) || !fs.fill(0)) {
      why = fs.ok() ? "the users folder cannot be put on a full file system" : fs.why();
      return;
    }
    before = slurp(file);
    for (const Case& c : cases) {
      // The answer to the save is not looked at, because the message belongs on the next page. The
      // same page is then fetched twice: the first must carry the message and the second must not.
      as_session(c.handler, mine, c.query);
      shown.push_back(webtest::texts_of(as_session(cgi_self_about, mine, {}).body(), "once-item"));
      again.push_back(webtest::texts_of(as_session(cgi_self_about, mine, {}).body(), "once-item"));
    }
    after = slurp(file);
  }, why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(shown.size(), std::size(cases));
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i], cgi_ui_not_saved("There is not enough space on the disk") + "\n") << cases[i].name;
    EXPECT_EQ(again[i], "\n") << cases[i].name << ": told once";
  }
  // Three saves failed, each was told to the user, and the log has one line for them all.
  EXPECT_EQ(log.count("could not be written to " + config_record_path(KX6_USER_TYPEID, ops)), 1u) << log.text.str();
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(after, before);
}

// A sign-out everywhere whose new remember-me value the account's file does not take still ends
// every session of the account, and the signed-out page says that a restart would let remembered
// browsers in again; the file keeps the old value.
TEST_F(SessionPages, SignOutEverywhereTheFileDoesNotTakeSaysSo) {
  ASSERT_TRUE(account_write_file(user(ops)));
  const std::string file = file_of(ops);
  const std::string folder = std::filesystem::path(file).parent_path().string();
  // The remember-me value as the file has it, to be compared with the one in memory after the
  // sign-out.
  const std::string remembered = file_value(ops, "digest2");
  kx6_viewstate_obj* here = open(901, ops);
  open(902, ops)->browser_login = "BBBB";
  std::string why, page, before, after;
  const bool entered = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs fs(tmp_.path + "/fs", 1 << 20);
    if (!fs.ok() || !fs.bind_copy("users", folder) || !fs.fill(0)) {
      why = fs.ok() ? "the users folder cannot be put on a full file system" : fs.why();
      return;
    }
    before = slurp(file);
    // The page is fetched and the file read again inside the mounts, where the write has failed.
    page = as_session(cgi_self_logout, here, {}, {{"all", "true"}}).body();
    after = slurp(file);
  }, why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  EXPECT_NE(page.find("id=\"loggedout\""), std::string::npos) << page;
  EXPECT_EQ(webtest::texts_of(page, "notstored"),
            self_signout_not_stored("There is not enough space on the disk") + "\n");
  EXPECT_FALSE(cfg_sessions().contains(901));
  EXPECT_FALSE(cfg_sessions().contains(902));
  // Memory has the new value although the file does not, so browsers that remember the old one are
  // refused while the service runs. After a restart the old value would be read back, which is
  // what the page warns of.
  EXPECT_NE(xml_get_text(user(ops)->tree(), "digest2", ""), remembered) << "refused from now on";
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(after, before);
  // The full file system is gone by now and the file can be written, so a new sign-out everywhere
  // has no warning to give.
  const reply later = as_session(cgi_self_logout, open(903, ops), {}, {{"all", "true"}});
  EXPECT_EQ(webtest::texts_of(later.body(), "notstored"), "\n") << "once the file takes it, nothing to say";
}

TEST_F(SessionPages, UiChangeAnswersTheShippedPictureAndSavesForNonGuests) {
  add_user(KX6_USER_TYPEID, 1004, "guesty", "<isguest>true</isguest>");
  const std::filesystem::path before = std::filesystem::current_path();
  // The pictures are found relative to the working directory, so the test moves to the install
  // folder for the three requests and goes back before it checks the results.
  std::filesystem::current_path(kx_test::binary_path("install"));
  kx6_viewstate_obj* mine = open(901, ops);
  kx6_viewstate_obj* guest = open(902, 1004);
  const reply r = as_session(cgi_self_uichange, mine, {{"ihelp", "off"}, {"item", "p1"}, {"save", "true"}});
  const reply g = as_session(cgi_self_uichange, guest, {{"cat", "main"}, {"item", "2"}, {"save", "true"}});
  // Sent without save, and for an item with no recorded choice; the picture is answered all the
  // same.
  const reply none = as_session(cgi_self_uichange, mine, {{"iexpand", "on"}, {"item", "q"}, {"tree", "true"}});
  std::filesystem::current_path(before);
  EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(webtest::head_field(r.raw, "Content-Type"), "image/png");
  EXPECT_EQ(webtest::head_field(r.raw, "Cache-Control"), "no-cache");
  EXPECT_EQ(webtest::head_field(r.raw, "Expires"), "-1");
  // Compared with the file in the source tree byte for byte, so the body must be the picture
  // itself and not a page about it.
  EXPECT_EQ(r.body(), slurp(kx_test::source_path("web/files/wwwroot/cfg/v8/button_help.png")));
  EXPECT_EQ(g.body(), slurp(kx_test::source_path("web/files/wwwroot/cfg/blank.gif")));
  EXPECT_EQ(webtest::head_field(g.raw, "Content-Type"), "image/gif");
  EXPECT_EQ(none.body(), slurp(kx_test::source_path("web/files/wwwroot/cfg/v8/button_tree_collapse.png")));
  // This would also hold if nothing had been saved, so the next check makes sure that the file is
  // there and readable.
  EXPECT_EQ(file_value(ops, "ui/ihelp/p1"), "(none)") << "off is the default: no deviation";
  EXPECT_NE(file_value(ops, "ui/ihelp"), "(unreadable)") << "saved for a user";
  EXPECT_FALSE(std::filesystem::exists(file_of(1004))) << "a guest's save is ignored";
  EXPECT_STREQ(xml_get_text(guest->tree(), "ui/status/main", ""), "2") << "the session keeps it";
}

}  // namespace

namespace {

// The rights table posted back as rendered stores the same masks (each area's mask rides in its
// hidden field; the ticks of the boxes are the page script's business).
TEST_F(AccountPages, RightsPostedAsRenderedStoreTheSameMasks) {
  // The registry of templates is shared by the whole process. It is emptied and filled from the
  // source tree here, and emptied again at the end so that other tests do not see these templates.
  tpl_registry_reset();
  tpl_load_files((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  const std::string id = std::to_string(ops);
  // The values include 0 for two areas, since a mask of no rights must be rendered and posted like
  // the others; left out, it could not replace an earlier one.
  const std::pair<const char*, const char*> masks[] = {
      {"monitors", "11"}, {"alerts", "63"}, {"maints", "0"},  {"reports", "9"},  {"groups", "1"},
      {"logs", "27"},     {"site", "0"},    {"tools", "43"},  {"stats", "8"},    {"recent", "9"},
      {"historic", "8"},  {"filters", "2"}, {"notes", "25"}};
  cgi_fields set;
  for (const auto& [area, mask] : masks) set.emplace_back(std::string("object/accessmap/") + area, mask);
  page(cgi_users_edit, {{"id", id}});
  // Brings the masks in through the form itself: this post changes the copy, the next request
  // saves it, and the two after that open and render the account again.
  page(cgi_users_edit, {{"id", id}}, set);
  page(cgi_users_edit, {{"id", id}, {"save", "true"}});
  page(cgi_users_edit, {{"id", id}});
  const reply r = page(cgi_users_edit, {{"id", id}});
  ASSERT_EQ(r.status(), "HTTP/1.1 200 ok") << r.raw;
  // Collects the fields of the rendered form as a browser would send them, without the page's
  // script. The test then posts exactly these.
  const cgi_fields post = kx_test::form_post(r.body(), "userform");
  for (const auto& [area, mask] : masks) {
    const std::string name = std::string("object/accessmap/") + area;
    const auto posted = std::find_if(post.begin(), post.end(), [&](const auto& f) { return f.first == name; });
    ASSERT_NE(posted, post.end()) << area;
    EXPECT_EQ(posted->second, mask) << area;
  }
  // The whole form goes back, not just the masks, so another field of it that disturbed the rights
  // would be noticed. The file is read after the save that follows.
  page(cgi_users_edit, {{"id", id}}, post);
  page(cgi_users_edit, {{"id", id}, {"save", "true"}});
  for (const auto& [area, mask] : masks)
    EXPECT_EQ(file_value(ops, (std::string("accessmap/") + area).c_str()), mask) << area;
  tpl_registry_reset();
}

// The no-password choice says what it does: the account signs in with the password of this
// computer's account of its name (the sign-in checks that account), not that nobody can sign in.
TEST_F(AccountPages, TheNoPasswordChoiceSaysHowTheAccountSignsIn) {
  tpl_registry_reset();
  tpl_load_files((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  // The choice is offered in two places, the administrator's form for ops and the settings of ops
  // itself, and both must explain it in the same words.
  const reply edit = page(cgi_users_edit, {{"id", std::to_string(ops)}});
  const reply own = page(cgi_self_edit, {}, {}, ops);
  for (const reply* r : {&edit, &own}) {
    ASSERT_EQ(r->status(), "HTTP/1.1 200 ok") << r->raw;
    const std::string body = r->body();
    EXPECT_NE(body.find(">Yes: it signs in with the password of this computer's account of the same name</option>"),
              std::string::npos)
        << body;
    EXPECT_EQ(body.find("nobody can sign in"), std::string::npos);
  }
  tpl_registry_reset();
}

}  // namespace
