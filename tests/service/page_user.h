// The administrator of a `kxservice debug` run as a browser would be: a form login with a cookie
// jar, requests through curl, the device detail view, credentials added through creds/add, an edit
// cycle of a monitor, the stored values as an outside reader finds them, and the restart.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/page_kit.h"
#include "record_read.h"
#include "web_run_support.h"

namespace kxtest {

using answer = page_answer;

// The administrator's browser session against a run: requests with its cookie jar, the detail
// view, credentials added through creds/add and the restart of the run.
struct page_user {
  kxtest::web_service_run& svc;
  kx_test::hostile_store store;
  std::string jar = svc.inst.tmp.path + "/jar";
  std::string sid;

  explicit page_user(kxtest::web_service_run& run) : svc(run), store(kx_test::write_hostile_store(run.inst.dir)) {}

  // Starts the run and logs in; false (with the failure added) when either fails.
  bool start() {
    if (!svc.start()) {
      ADD_FAILURE() << kxtest::read_all(svc.out);
      return false;
    }
    sid = kx_test::form_login(svc.base(), store.admin, store.admin_password, jar);
    if (sid.empty()) ADD_FAILURE() << svc.inst.log();
    return !sid.empty();
  }
  bool restart() {
    svc.stop();
    return start();
  }

  // The posted body goes beside the jar, so that copies with jars of their own post side by side.
  answer http(const std::string& path, const std::string& body = "", bool post = false) const {
    return kxtest::curl_page(jar, svc.base() + path, jar + ".body", body, post);
  }
  std::string edit_path(int64_t id) const {
    return "/cfg/cgi?sid=" + sid + "&area=monitors&action=edit&id=" + std::to_string(id);
  }
  std::string detail() const {
    return sh("curl -s --max-time 20 -b " + jar + " '" + svc.base() + "/cfg/cgi?sid=" + sid +
              "&area=ajax&action=json&preset=detail&q=2&c=p(%22name%22)'");
  }
  // Waits until every monitor of `ids` shows "s" 6 in the device's detail view; each one that does
  // not is a failure named by its id.
  bool all_pass(const std::vector<int64_t>& ids, const std::string& context = "") const {
    std::string json;
    const bool ok = wait_for([&] {
      json = detail();
      for (int64_t id : ids)
        if (status_in(json, id) != 6) return false;
      return true;
    }, 120000);
    const std::string service = ok ? "" : svc.condition();
    for (int64_t id : ids)
      EXPECT_EQ(status_in(json, id), 6) << "monitor " << id << " " << context << ": " << status_text(id) << "\n"
                                        << json << "\n" << service;
    return ok;
  }
  // What the monitor's status says (its last result), as its own row of the view gives it.
  std::string status_text(int64_t id) const { return monitor_status_json(svc, jar, sid, id); }
  // A credential the administrator adds through creds/add with `fields`; its id ("" on failure).
  std::string add_credential(const std::string& fields) const {
    const answer first = http("/cfg/cgi?sid=" + sid + "&area=creds&action=add");
    EXPECT_EQ(first.status, "HTTP/1.1 303 Data elsewhere") << first.body;
    const std::string prefix = "&area=creds&action=add&id=";
    const size_t at = first.location.find(prefix);
    if (at == std::string::npos || first.location.back() != '&') {
      ADD_FAILURE() << first.location;
      return "";
    }
    const std::string id = first.location.substr(at + prefix.size(), first.location.size() - at - prefix.size() - 1);
    const std::string add = "/cfg/cgi?sid=" + sid + "&area=creds&action=add&id=" + id;
    EXPECT_EQ(http(add, fields).status, "HTTP/1.1 303 Data elsewhere");
    EXPECT_EQ(http(add + "&save=true", "", true).status, "HTTP/1.1 303 Data elsewhere");
    return std::filesystem::exists(svc.inst.dir + "/config/cred/" + id + ".x") ? id : "";
  }
  // A mailbox login of `user`, clear text allowed (bit 6), added as add_credential does.
  std::string add_mailbox_credential(const std::string& user, const std::string& password) const {
    return add_credential("object/nv/ui/name=mailbox&object/categories/mail=true&object/init/secret0exist=true"
                          "&object/init/secret0=" + user + "&object/init/secret1exist=true&object/init/opt6=true"
                          "&object/init/secret1=" + password);
  }
  // One edit cycle of monitor `id`: the form shows `fields` ("object/<path>" names or bare field
  // names), the post answers 303 back to the page and leaves the file alone, save answers 303.
  void edit_and_save(int64_t id, const std::vector<std::string>& fields, const std::string& post,
                     const std::string& context) const {
    const std::string edit = edit_path(id);
    const std::string file = svc.inst.dir + "/config/monitors/" + std::to_string(id) + ".x";
    const answer form = http(edit);
    ASSERT_EQ(form.status, "HTTP/1.1 200 ok") << context << form.body;
    for (const std::string& f : fields)
      EXPECT_NE(form.body.find("name=\"" + f + "\""), std::string::npos) << context << " " << f;
    const std::string before = kxtest::read_all(file);
    const answer posted = http(edit, post);
    EXPECT_EQ(posted.status, "HTTP/1.1 303 Data elsewhere") << context;
    EXPECT_EQ(posted.location, svc.base() + edit + "&") << context;
    EXPECT_EQ(kxtest::read_all(file), before) << context << ": a post changes only the session's copy";
    EXPECT_EQ(http(edit + "&save=true", "", true).status, "HTTP/1.1 303 Data elsewhere") << context;
  }
  // The stored values at `paths` (space-separated), as the outside reader finds them.
  std::string stored(int64_t id, const std::string& paths) const {
    return kxtest::record_paths(svc.inst.dir + "/config/monitors/" + std::to_string(id) + ".x", paths);
  }

  // The "s" of each monitor row in the device's detail view (-1 when missing).
  static int status_in(const std::string& json, int64_t id) {
    const size_t row = json.find("{\"id\":" + std::to_string(id) + ",\"rel\":\"");
    const size_t s = row == std::string::npos ? row : json.find("\",\"s\":", row);
    return s == std::string::npos ? -1 : std::atoi(json.c_str() + s + 6);
  }
};

// The page store as a fresh installation has it: the start wizard on, no record waiting for the
// upgrade of an older version (the store's smart group belongs to no group), either of which would
// take the first login elsewhere than the getting-started page.
inline void as_fresh_installation(const kxtest::web_service_run& svc) {
  kxtest::write_file(svc.inst.dir + "/config/serversettings.x",
                     "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>true</startwizard></nv></misc>");
  std::filesystem::remove(svc.inst.dir + "/config/filters/5.x");
}

// The device 2 holding the monitors of `ids`, in the run's store.
inline void write_device(const kxtest::web_service_run& svc, const std::vector<int64_t>& ids) {
  std::string col;
  for (size_t i = 0; i < ids.size(); ++i)
    col += "<u" + std::to_string(i) + ">" + std::to_string(ids[i]) + "</u" + std::to_string(i) + ">";
  kxtest::write_file(svc.inst.dir + "/config/groups/2.x",
                     "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>dev</name></ui><addr>127.0.0.1</addr>"
                     "</nv><parentid>3</parentid><col>" + col + "</col></device>");
}

}  // namespace kxtest
