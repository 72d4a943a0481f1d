// A `kxservice debug` run with the administrator's session as curl drives it: the hostile store
// written into the installation before the start, a form login keeping its cookie jar, and the
// session's /cfg/cgi requests through curl_page.
//
//   login()              the form login of the store's administrator; false when no session came
//   get(query)           GET /cfg/cgi?sid=<sid>&<query>
//   post(query, form)    the same, posting the URL-encoded `form`
//
// `jar` and `body` stay available for requests of a test's own (curl -F and the like).
#pragma once

#include <string>

#include "harness/page_kit.h"
#include "web_run_support.h"

namespace kxtest {

struct curl_session : web_service_run {
  kx_test::hostile_store store;
  std::string jar = inst.tmp.path + "/jar", body = inst.tmp.path + "/body";
  std::string sid;

  curl_session() { store = kx_test::write_hostile_store(inst.dir); }
  bool login() {
    sid = kx_test::form_login(base(), store.admin, store.admin_password, jar);
    return !sid.empty();
  }
  page_answer get(const std::string& query) { return curl_page(jar, base() + "/cfg/cgi?sid=" + sid + "&" + query, body); }
  page_answer post(const std::string& query, const std::string& form) {
    return curl_page(jar, base() + "/cfg/cgi?sid=" + sid + "&" + query, body, form, true);
  }
};

}  // namespace kxtest
