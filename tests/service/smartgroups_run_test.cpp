// The SmartGroup pages and the monitor list search against `kxservice debug` on loopback, after a
// form login (curl with a cookie jar): a SmartGroup is built through the rule editor, its record
// file read back by an outside reader (MD5, openssl, ElementTree) holds unique subids and no dirty
// marks, ajax/json lists exactly the monitors its rules select, and its "down" rule takes in a
// monitor once the peer its TCP test connects to (lighttpd) stops, with no restart. Clones are named and
// tagged by the user's rights, filters/load shows a SmartGroup's members in the monitor list, and
// headless Chromium shows the editor with two rules and the status list after a quick search.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "curl_session.h"
#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
#include "record_read.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

struct smartgroups_service : kxtest::curl_session {
  // http_port 0: no HTTP monitor.
  explicit smartgroups_service(uint16_t http_port = 0) {
    const std::string c = inst.dir + "/config/";
    // Tag-less Tom may clone but not keep tags.
    write_file(c + "users/6003.x", "<user><id>6003</id><typeid>3899995</typeid><password>pw</password><accessmap>"
                                   "<stats>8</stats><monitors>15</monitors></accessmap><ui></ui><nv><ui><name>tom"
                                   "</name></ui></nv></user>");
    // 7 has no name, 8 one with trailing blanks, 9 two rules with hostile texts.
    write_file(c + "filters/7.x", "<filter><id>7</id><typeid>3899979</typeid><start>empty</start><constraints><c>"
                                  "<mode>3</mode><status>down</status></c></constraints><tags><t0><name>k</name><value>"
                                  "v</value></t0></tags></filter>");
    write_file(c + "filters/8.x", "<filter><id>8</id><typeid>3899979</typeid><nv><ui><name>Trail \t </name></ui></nv>"
                                  "<start>empty</start><tags><t0><name>k</name><value>v</value></t0></tags></filter>");
    write_file(c + "filters/9.x",
               "<filter><id>9</id><typeid>3899979</typeid><nv><ui><name>" +
                   kx_test::page_kit_detail::xml_text(kx_test::hostile("Two")) +
                   "</name></ui></nv><start>empty</start><constraints><c><mode>5</mode><name>name</name><regex>" +
                   kx_test::page_kit_detail::xml_text(kx_test::hostile("Rule")) +
                   "</regex></c><c><mode>3</mode><status>down</status></c></constraints></filter>");
    if (!http_port) return;
    write_file(c + "groups/2.x",
               "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>dev</name></ui><addr>127.0.0.1</addr></nv>"
               "<parentid>3</parentid><col><u0>10</u0><u1>11</u1><u2>43</u2></col></device>");
    // A TCP connect test of the peer's port.
    write_file(c + "monitors/43.x",
               "<monitor><id>43</id><typeid>31</typeid><enabled>true</enabled><testing><up>2</up><warn>2</warn><down>2"
               "</down><lost>2</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>10"
               "</maxtest><stats><enabled>false</enabled></stats><nv><ui><name>peer web</name></ui><addr>127.0.0.1"
               "</addr><port>" + std::to_string(http_port) + "</port></nv><parentid>2</parentid></monitor>");
  }
};

using answer = kxtest::page_answer;

class SmartGroupsRun : public kx_test::daemon_fixture {
 protected:
  answer http(const smartgroups_service& svc, const std::string& jar, const std::string& path,
              const std::string& body = "", bool post = false) {
    return kxtest::curl_page(jar, svc.base() + path, dir() + "/body", body, post);
  }
  // The stored XML of a record file through the outside reader, then one Python expression over
  // its root `r` (ElementTree).
  std::string read_back(const smartgroups_service& svc, const std::string& file, const std::string& expr) {
    return kxtest::record_xml_eval(svc.inst.dir + "/config/" + file, expr);
  }
  // The row ids of ajax/json for `q`; with `state` each followed by ":" and its state code.
  std::set<std::string> rows(const smartgroups_service& svc, const std::string& jar, const std::string& sid,
                             const std::string& q, bool state = false) {
    const std::string text = sh("curl -s --max-time 30 -b " + jar + " '" + svc.base() + "/cfg/cgi?sid=" + sid +
                                "&area=ajax&action=json&preset=noc&q=" + q + "'");
    std::set<std::string> out;
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
      out.insert("<not json> " + text);
      return out;
    }
    for (const auto& row : j["rs"]) {
      const auto& id = row["r"]["id"];
      const auto& code = row["r"]["s"];
      out.insert((id.is_string() ? id.get<std::string>() : id.dump()) +
                 (state ? ":" + (code.is_string() ? code.get<std::string>() : code.dump()) : ""));
    }
    return out;
  }
  static std::string id_in(const std::string& location) {
    const size_t at = location.find("&id=");
    return at == std::string::npos ? "" : location.substr(at + 4, location.find('&', at + 4) - at - 4);
  }
};

}  // namespace

TEST_F(SmartGroupsRun, BuildASmartGroupThatTakesInAMonitorWhosePeerStops) {
  if (!kx_test::have_program("lighttpd")) GTEST_SKIP() << "lighttpd not installed";
  std::filesystem::create_directories(dir() + "/www");
  write_file("www/up.txt", "up\n");
  const uint16_t port = kx_test::free_port();
  const std::string conf = "server.document-root = \"" + dir() + "/www\"\nserver.bind = \"127.0.0.1\"\nserver.port = " +
                           std::to_string(port) + "\nserver.errorlog = \"" + dir() + "/error.log\"\n";
  ASSERT_TRUE(start({"lighttpd", "-D", "-f", write_file("lighttpd.conf", conf)}, [port] { return kx_test::tcp_answers(port); },
                    20000));
  smartgroups_service svc(port);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string jar = svc.jar, sid = svc.sid;
  const std::string cfg = "/cfg/cgi?sid=" + sid + "&area=";
  const std::string loc = svc.base() + cfg;

  answer a = http(svc, jar, cfg + "filters&action=add");
  const std::string id = id_in(a.location);
  ASSERT_FALSE(id.empty()) << a.raw;
  const std::string page = "filters&action=add&id=" + id + "&";
  EXPECT_EQ(a.location, loc + page);
  // A rule opened by addaction and cancelled leaves nothing; one kept is appended.
  auto open_rule = [&] {
    answer o = http(svc, jar, cfg + page + "addaction=true");
    EXPECT_EQ(o.status, "HTTP/1.1 200 ok") << o.raw;
    const size_t at = o.body.find("id=\"subform\" data-subid=\"");
    EXPECT_NE(at, std::string::npos) << o.body;
    return at == std::string::npos ? std::string() : o.body.substr(at + 25, o.body.find('"', at + 25) - at - 25);
  };
  std::string sub = open_rule();
  a = http(svc, jar, cfg + page + "subid=" + sub + "&cancel=true");
  EXPECT_EQ(a.location, loc + page);
  a = http(svc, jar, cfg + page);
  EXPECT_EQ(a.body.find("class=\"rule\""), std::string::npos) << "the cancelled rule is not in the list";
  auto keep_rule = [&](const std::string& fields) {
    const std::string s = open_rule();
    answer k = http(svc, jar, cfg + page + "subid=" + s, fields);
    EXPECT_EQ(k.location, loc + page + "subid=" + s + "&");
    k = http(svc, jar, cfg + page + "subid=" + s + "&save=true", "", true);
    EXPECT_EQ(k.location, loc + page);
    return s;
  };
  const std::string down = keep_rule("event/results/obj/mode=3&event/results/obj/status=down");
  const std::string extra1 = keep_rule("event/results/obj/regex=nothing1");
  const std::string extra2 = keep_rule("event/results/obj/regex=nothing2");
  // moveup on the first rule: no change, still the redirect.
  a = http(svc, jar, cfg + page + "moveup=" + down);
  EXPECT_EQ(a.location, loc + page);
  a = http(svc, jar, cfg + page + "unlink=no", "id=" + extra1 + "&id=" + extra2);
  EXPECT_EQ(a.location, loc + page);
  a = http(svc, jar, cfg + page);
  EXPECT_NE(a.body.find("data-subid=\"" + extra2 + "\""), std::string::npos) << "nothing unlinked";
  a = http(svc, jar, cfg + page + "unlink=true", "id=" + extra1 + "&id=" + extra2);
  EXPECT_EQ(a.location, loc + page);
  a = http(svc, jar, cfg + page + "save=true", "object/nv/ui/name=Down+ones&object/devices=false&object/start=empty");
  EXPECT_EQ(a.location, loc + "filters&action=list&");

  // The file, as an outside reader sees it: one rule, unique subids, no dirty mark.
  const std::string file = "filters/" + id + ".x";
  EXPECT_EQ(read_back(svc, file, "[c.findtext(\"subid\") for c in r.find(\"constraints\")]"), "['" + down + "']");
  EXPECT_EQ(read_back(svc, file, "len(r.findall(\".//dirty\"))"), "0");
  EXPECT_EQ(read_back(svc, file, "r.findtext(\"nv/ui/name\")"), "Down ones");

  // Up: none of its rules selects anything; the peer stops and the monitor joins, no restart.
  ASSERT_TRUE(wait_for([&] { return rows(svc, jar, sid, "43", true) == std::set<std::string>{"43:6"}; }, 90000))
      << *rows(svc, jar, sid, "43", true).begin();
  EXPECT_EQ(rows(svc, jar, sid, id), std::set<std::string>{});
  stop();
  EXPECT_TRUE(wait_for([&] { return rows(svc, jar, sid, id) == std::set<std::string>{"43"}; }, 120000))
      << *rows(svc, jar, sid, id).begin();

  // filters/load puts its rules into the search, and the monitor list data shows its members.
  a = http(svc, jar, cfg + "filters&action=load&id=" + id);
  EXPECT_EQ(a.location, loc + "monitors&action=list&");
  const std::string list = sh("curl -s --max-time 30 -b " + jar + " '" + svc.base() + cfg + "ajax&action=proto&q=" +
                              sid + "'");
  EXPECT_NE(list.find("{\"r\":{\"id\":\"43\""), std::string::npos) << list;
  EXPECT_EQ(list.find("{\"r\":{\"id\":\"10\""), std::string::npos) << list;
  EXPECT_NE(list.find("\"qn\":\"Down ones\""), std::string::npos) << list;
}

TEST_F(SmartGroupsRun, ClonesDeletesAndTheBrowserPages) {
  smartgroups_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string jar = svc.jar, sid = svc.sid;
  const std::string cfg = "/cfg/cgi?sid=" + sid + "&area=";
  const kxtest::curl_session::user_login tom = svc.login_as("tom", "pw", "tomjar");
  ASSERT_FALSE(tom.sid.empty());

  auto filters = [&] {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(svc.inst.dir + "/config/filters"))
      out.insert(e.path().filename().string());
    return out;
  };
  struct Case {
    const char* name;
    bool by_tom;
    const char* id;
    const char* want_name;
    const char* want_tags;
  } cases[] = {
      {"no name", false, "7", "[cloned]", "1"},
      {"trailing blanks, by a user without the tag right", true, "8", "Trail [cloned]", "0"},
  };
  for (const Case& c : cases) {
    const std::set<std::string> before = filters();
    const std::string& who = c.by_tom ? tom.sid : sid;
    answer a = http(svc, c.by_tom ? tom.jar : jar, "/cfg/cgi?sid=" + who + "&area=filters&action=clone",
                    std::string("id=") + c.id + "&id=3&id=x");
    EXPECT_EQ(a.location, svc.base() + "/cfg/cgi?sid=" + who + "&area=filters&action=list&") << c.name;
    std::set<std::string> made;
    for (const std::string& f : filters())
      if (!before.count(f)) made.insert(f);
    ASSERT_EQ(made.size(), 1u) << c.name << ": only the SmartGroup is cloned";
    const std::string f = "filters/" + *made.begin();
    EXPECT_EQ(read_back(svc, f, "r.findtext(\"nv/ui/name\")"), c.want_name) << c.name;
    EXPECT_EQ(read_back(svc, f, "r.findtext(\"enabled\")"), "false") << c.name;
    EXPECT_EQ(read_back(svc, f, "len(list(r.find(\"tags\")))"), c.want_tags) << c.name;
  }
  // Delete takes the SmartGroup, never the group posted beside it.
  answer a = http(svc, jar, cfg + "filters&action=del", "id=7&id=3");
  EXPECT_EQ(a.location, svc.base() + cfg + "filters&action=list&");
  EXPECT_FALSE(std::filesystem::exists(svc.inst.dir + "/config/filters/7.x"));
  EXPECT_TRUE(std::filesystem::exists(svc.inst.dir + "/config/groups/3.x"));
  a = http(svc, jar, cfg + "filters&action=sublist");
  EXPECT_EQ(a.body.find("data-id=\"7\""), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("data-id=\"9\""), std::string::npos) << a.body;
  EXPECT_TRUE(kx_test::unescaped_in(a.body).empty()) << a.body;

  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  std::vector<kx_test::page_visit> visits{
      {"smartgroup_editor", "/cfg/cgi?sid={sid}&area=filters&action=edit&id=9",
       "document.querySelectorAll('tr.rule').length === 2", ""},
      {"quick_search", "/cfg/cgi?sid={sid}&area=filters&action=quickload&qfkey=Monitor2&by=name", "", ""},
      {"monitor_list_after_search", "/stats/cgi?sid={sid}&area=stats&action=detail&id={sid}",
       "document.body.innerText.indexOf('Monitor2') >= 0", ""},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const char* name : {"smartgroup_editor", "monitor_list_after_search"}) {
    const kx_test::page_seen* p = run.find(name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_TRUE(kx_test::page_clean(*p)) << name;
  }
  const std::string& editor = run.find("smartgroup_editor")->text;
  EXPECT_NE(editor.find(kx_test::hostile("Rule")), std::string::npos) << editor;
  EXPECT_NE(editor.find("Add by state"), std::string::npos) << editor;
  const std::string& listed = run.find("monitor_list_after_search")->text;
  EXPECT_NE(listed.find(svc.store.monitor_names[1]), std::string::npos) << listed;
  EXPECT_EQ(listed.find(svc.store.monitor_names[0]), std::string::npos) << listed;
}
