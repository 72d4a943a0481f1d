// The getting-started screen's requests against `kxservice debug` after a real form login, through
// curl: a credential made through the credential pages is listed by cred_list (another user's view
// does not show it), add_monitor files a ping monitor of 127.0.0.1 under the device with it (the
// record files read by the outside reader) and the running service passes it; credId 0 leaves the
// monitor and answers 400; add_device leaves "startwizard" "false" in the site settings file; the
// scan count and the vSphere catalogue answer.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "curl_session.h"
#include "monitor_run_support.h"
#include "record_read.h"
#include "web_run_support.h"

using kxtest::read_all;

namespace {

using answer = kxtest::page_answer;

struct json_service : kxtest::curl_session {
  // A private credential of the administrator made through the credential pages; its id.
  std::string add_credential() {
    const answer first = get("area=creds&action=add");
    const std::string prefix = "&area=creds&action=add&id=";
    const size_t at = first.location.find(prefix);
    if (at == std::string::npos || first.location.back() != '&') return "";
    const std::string id = first.location.substr(at + prefix.size(), first.location.size() - at - prefix.size() - 1);
    post("area=creds&action=add&id=" + id,
         "object/nv/ui/name=ping+cred&object/categories/snmp=true&object/init/secret0exist=true&object/init/secret0=u"
         "&object/init/secret1exist=true&object/init/secret1=p&object/init/opt1=true");
    post("area=creds&action=add&id=" + id + "&save=true", "save=true");
    return id;
  }
};

}  // namespace

TEST(JsonAddActionsRun, CredentialListAddMonitorAndAddDevice) {
  json_service svc;
  ASSERT_TRUE(svc.start_and_login()) << read_all(svc.out) << svc.inst.log();
  const std::string cred = svc.add_credential();
  ASSERT_FALSE(cred.empty());

  answer a = svc.get("area=monitors&action=cred_list&type=list&category=snmp");
  ASSERT_EQ(a.status, "HTTP/1.1 200 ok") << a.raw;
  const nlohmann::json listed = nlohmann::json::parse(a.body, nullptr, false);
  ASSERT_TRUE(listed.is_array()) << a.body;
  ASSERT_EQ(listed.size(), 1u) << a.body;
  EXPECT_EQ(listed[0]["id"], cred);
  EXPECT_EQ(listed[0]["name"], "ping cred");
  EXPECT_EQ(listed[0]["owner"], svc.store.admin);
  EXPECT_EQ(svc.get("area=monitors&action=cred_list&type=list&category=http").body, "[]");
  // The plain user does not see the administrator's private credential.
  const kxtest::curl_session::user_login user = svc.login_as(svc.store.user, "pw", "jar2");
  ASSERT_FALSE(user.sid.empty());
  // (Without the route's rights the answer is the 403 page; either way it names no credential.)
  const answer other = svc.get(user, "area=monitors&action=cred_list&type=list&category=all");
  EXPECT_EQ(other.body.find("ping cred"), std::string::npos) << other.raw;
  EXPECT_TRUE(other.body == "[]" || other.status == "HTTP/1.1 403 Access Forbidden") << other.raw;

  // The monitor, filed under the device with the credential.
  a = svc.post("area=monitors&action=monitor&type=add_monitor&parentid=2&typeid=16&deviceip=127.0.0.1&credId=" + cred,
               "object/nv/ui/name=json+ping&object/nv/cred/monitoring=" + cred +
                   "&object/testing/up=1&object/testing/warn=1&object/testing/down=1&object/testing/lost=1");
  ASSERT_EQ(a.status, "HTTP/1.1 200 ok") << a.raw;
  EXPECT_EQ(kxtest::sh("printf '%s' '" + a.body + "' | /usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin); "
                       "print(sorted(d), type(d[\"ID\"]).__name__, end=\"\")'"),
            "['ID'] int");
  const std::string id = std::to_string(nlohmann::json::parse(a.body)["ID"].get<int64_t>());
  EXPECT_EQ(kxtest::record_paths(svc.inst.dir + "/config/monitors/" + id + ".x",
                                 "typeid parentid nv/addr nv/target nv/cred/monitoring nv/ui/name"),
            "typeid=16\nparentid=2\nnv/addr=127.0.0.1\nnv/target=127.0.0.1\nnv/cred/monitoring=" + cred +
                "\nnv/ui/name=json ping\n");
  EXPECT_EQ(kxtest::record_xml_eval(svc.inst.dir + "/config/groups/2.x", "\" \".join(c.text for c in r.find(\"col\"))"),
            "10 11 " + id);

  // Without a credential the monitor stays, and the answer says so.
  a = svc.get("area=monitors&action=monitor&type=add_monitor&parentid=2&typeid=16&deviceip=127.0.0.1&credId=0");
  EXPECT_EQ(a.status, "HTTP/1.1 400 Invalid request") << a.raw;
  EXPECT_EQ(a.body, R"({"error":"Cannot add credentials: no credential was named"})");
  a = svc.get("area=monitors&action=monitor&type=add_monitor&parentid=3&typeid=16");
  EXPECT_EQ(a.body, R"({"error":"Invalid parent device ID '3'"})");

  a = svc.get("area=dashboard&action=dashboard&type=monitorsToAdd");
  EXPECT_EQ(a.body, R"({"MonitorsToAdd":0})") << a.raw;
  a = svc.get("area=device&action=vsphere&type=info");
  EXPECT_NE(a.body.find(R"("metric":"/[host]/cpu/[instance]/usage")"), std::string::npos) << a.body;

  // add_device: the start wizard goes off for good.
  a = svc.post("area=monitors&action=monitor&type=add_device", "addserver/addr=127.0.0.1");
  EXPECT_EQ(a.status, "HTTP/1.1 200 ok") << a.raw;
  EXPECT_EQ(kxtest::record_paths(svc.inst.dir + "/config/serversettings.x", "startwizard"), "startwizard=false\n");

  std::string last;
  EXPECT_TRUE(kxtest::wait_monitors_up(svc, svc.jar, svc.sid, {std::stoll(id)}, 90000, last)) << last;
}
