// A `kxservice debug` run with the administrator's session as curl drives it: the hostile store
// written into the installation before the start, a form login keeping its cookie jar, and the
// session's /cfg/cgi requests through curl_page.
//
//   login()              the form login of the store's administrator; false when no session came
//   start_and_login()    start() and then login(); false when either failed
//   get(query)           GET /cfg/cgi?sid=<sid>&<query>
//   post(query, form)    the same, posting the URL-encoded `form`
//   login_as(name, password, jar_name)
//                        another user's form login into its own jar <tmp>/<jar_name>; its sid is
//                        empty when no session came
//   get(who, query), post(who, query, form)
//                        the same requests in that user's session
//
// `jar` and `body` stay available for requests of a test's own (curl -F and the like).
#pragma once

#include <string>

#include "harness/page_kit.h"
#include "web_run_support.h"

namespace kxtest {

struct curl_session : web_service_run {
  // One user's session: the cookie jar and the sid that go with each request.
  struct user_login {
    std::string jar, sid;
  };

  kx_test::hostile_store store;
  std::string jar = inst.tmp.path + "/jar", body = inst.tmp.path + "/body";
  std::string sid;

  curl_session() { store = kx_test::write_hostile_store(inst.dir); }
  bool login() {
    sid = kx_test::form_login(base(), store.admin, store.admin_password, jar);
    return !sid.empty();
  }
  bool start_and_login() { return start() && login(); }
  user_login login_as(const std::string& name, const std::string& password, const std::string& jar_name) {
    const std::string file = inst.tmp.path + "/" + jar_name;
    return {file, kx_test::form_login(base(), name, password, file)};
  }

  page_answer get(const user_login& who, const std::string& query) {
    return curl_page(who.jar, cgi_url(who, query), body);
  }
  page_answer post(const user_login& who, const std::string& query, const std::string& form) {
    return curl_page(who.jar, cgi_url(who, query), body, form, true);
  }
  page_answer get(const std::string& query) { return get(admin(), query); }
  page_answer post(const std::string& query, const std::string& form) { return post(admin(), query, form); }

 private:
  user_login admin() const { return {jar, sid}; }
  std::string cgi_url(const user_login& who, const std::string& query) const {
    return base() + "/cfg/cgi?sid=" + who.sid + "&" + query;
  }
};

}  // namespace kxtest
