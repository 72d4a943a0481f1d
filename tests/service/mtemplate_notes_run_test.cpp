// The monitor template pages and the notes board against `kxservice debug` on loopback, after form
// logins of an administrator, users with notes rights and a guest (curl with cookie jars): clones of
// the default ping template and of a custom one, delete, save with "clone", "debug", an unknown id,
// every template row refused to anyone but an administrator; notes posted, edited and deleted by
// their rights, with whiteboard.x read by the outside reader (MD5, openssl) and xmllint. Headless
// Chromium shows a note whose text is markup as that text, the template list and a template form.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness/page_kit.h"
#include "page_user.h"
#include "record_read.h"
#include "web_run_support.h"

using kxtest::sh;
using kxtest::write_file;

namespace {

const char* const hostile_note = "<script>alert(1)</script> & \"x\"";

struct board_run {
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  // Users of the notes: Nora has an entry for "users" too, Otto the notes alone, Gus is a guest.
  std::map<std::string, std::string> sids;

  board_run() {
    const std::string u = svc.inst.dir + "/config/users/";
    write_file(u + "6003.x", "<user><id>6003</id><typeid>3899995</typeid><password>pw</password><accessmap><notes>15"
                             "</notes><users>1</users></accessmap><ui></ui><nv><ui><name>Nora</name></ui></nv></user>");
    write_file(u + "6004.x", "<user><id>6004</id><typeid>3899995</typeid><password>pw</password><accessmap><notes>15"
                             "</notes></accessmap><ui></ui><nv><ui><name>Otto</name></ui></nv></user>");
    write_file(u + "6005.x", "<user><id>6005</id><typeid>3899995</typeid><password>pw</password><isguest>true"
                             "</isguest><accessmap><notes>15</notes><stats>9</stats></accessmap><ui></ui><nv><ui><name>"
                             "Gus</name></ui></nv></user>");
  }
  bool start() {
    if (!admin.start()) return false;
    for (const char* name : {"Nora", "Otto", "Gus"}) {
      sids[name] = kx_test::form_login(svc.base(), name, "pw", jar(name));
      if (sids[name].empty()) return false;
    }
    return true;
  }
  std::string jar(const std::string& name) const { return svc.inst.tmp.path + "/jar." + name; }
  // A request of user `name` ("" the administrator) to the area and action with `rest` after them.
  kxtest::page_answer as(const std::string& name, const std::string& area_action, const std::string& body = "",
                         bool post = false) const {
    const std::string sid = name.empty() ? admin.sid : sids.at(name);
    return kxtest::curl_page(name.empty() ? admin.jar : jar(name),
                             svc.base() + "/cfg/cgi?sid=" + sid + "&area=" + area_action,
                             svc.inst.tmp.path + "/body", body, post);
  }
  std::string see(const std::string& name, const std::string& area_action) const {
    return svc.base() + "/cfg/cgi?sid=" + (name.empty() ? admin.sid : sids.at(name)) + "&area=" + area_action;
  }
  // xmllint's answer for `xpath` over a record file as the outside reader decodes it.
  std::string xpath(const std::string& file, const std::string& expression) const {
    std::string out = sh(kxtest::record_reader_command() + " --xml " +
                         svc.inst.dir + "/config/" + file + " | /usr/bin/xmllint --xpath '" + expression + "' -");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The ids of the templates in the list, by name and kind: "<id> <typeid> <monitortype>".
  std::vector<std::string> template_rows() const {
    const std::string body = as("", "mtemplates&action=list").body;
    std::vector<std::string> rows;
    const std::string row = "<tr data-id=\"";
    for (size_t at = body.find(row); at != std::string::npos; at = body.find(row, at + 1)) {
      const size_t id_end = body.find('"', at + row.size());
      const size_t t = body.find("data-typeid=\"", at), m = body.find("data-monitortype=\"", at);
      if (t == std::string::npos || m == std::string::npos) continue;
      rows.push_back(body.substr(at + row.size(), id_end - at - row.size()) + " " + body.substr(t + 13, 7) + " " +
                     body.substr(m + 18, body.find('"', m + 18) - m - 18));
    }
    return rows;
  }
};

std::string first_word(const std::string& s) { return s.substr(0, s.find(' ')); }

}  // namespace

TEST(MtemplateNotesRun, MonitorTemplatesCloneDeleteAndSaveForAdministratorsOnly) {
  board_run run;
  ASSERT_TRUE(run.start()) << run.svc.inst.log();
  // Everything on one page.
  ASSERT_EQ(run.as("", "mtemplates&action=list&pagesize=500&section=all").status, "HTTP/1.1 303 Data elsewhere");
  std::vector<std::string> rows = run.template_rows();
  EXPECT_EQ(rows.size(), 59u) << "one default template per monitor type";
  std::string ping;
  for (const std::string& r : rows)
    if (r.substr(r.find(' ')) == " 3000006 16") ping = first_word(r);
  ASSERT_FALSE(ping.empty());
  // Kinds read by their titles, abbreviations in capitals.
  const std::string list = run.as("", "mtemplates&action=list").body;
  for (const auto& [type, title] : std::vector<std::pair<std::string, std::string>>{
           {"36", "CPU Monitor"}, {"16", "Ping Monitor"}, {"200", "Drive Space Monitor"}}) {
    const std::string cell = "data-monitortype=\"" + type + "\">";
    const size_t at = list.find(cell);
    ASSERT_NE(at, std::string::npos) << type;
    std::string shown = list.substr(at + cell.size(), list.find("</td>", at) - at - cell.size());
    shown.erase(shown.find_last_not_of(" \r\n") + 1);
    EXPECT_EQ(shown, title);
  }

  // Every row is an administrator's: users with notes rights and a guest are refused.
  for (const char* user : {"Nora", "Gus"})
    for (const char* verb : {"list", "clone", "del", "edit"}) {
      SCOPED_TRACE(std::string(user) + " " + verb);
      EXPECT_EQ(run.as(user, std::string("mtemplates&action=") + verb + "&id=" + ping).status,
                "HTTP/1.1 403 Access Forbidden");
    }

  auto new_custom = [&](const std::vector<std::string>& before) {
    std::vector<std::string> fresh;
    for (const std::string& r : run.template_rows())
      if (std::find(before.begin(), before.end(), r) == before.end()) fresh.push_back(r);
    return fresh;
  };
  // A clone of the default ping template: the type's title and " [cloned]", custom, a new id.
  kxtest::page_answer a = run.as("", "mtemplates&action=clone&id=" + ping, "", true);
  EXPECT_EQ(a.location, run.see("", "mtemplates&action=list&"));
  std::vector<std::string> fresh = new_custom(rows);
  ASSERT_EQ(fresh.size(), 1u);
  const std::string clone = first_word(fresh[0]);
  EXPECT_NE(clone, ping);
  const std::string clone_file = "mtemplates/" + clone + ".x";
  EXPECT_EQ(run.xpath(clone_file, "concat(/*/nv/ui/name, \"|\", /*/typeid, \"|\", /*/id, \"|\", /*/monitortype)"),
            "Ping Monitor [cloned]|3000007|" + clone + "|16");
  // A clone of that custom template: its name and " [cloned]".
  rows = run.template_rows();
  run.as("", "mtemplates&action=clone&id=" + clone, "", true);
  fresh = new_custom(rows);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(run.xpath("mtemplates/" + first_word(fresh[0]) + ".x", "concat(/*/nv/ui/name, \"|\", /*/typeid)"),
            "Ping Monitor [cloned] [cloned]|3000007");

  // Delete: a default template stays, a custom one goes with its file.
  rows = run.template_rows();
  EXPECT_EQ(run.as("", "mtemplates&action=del&id=" + ping, "", true).location, run.see("", "mtemplates&action=list&"));
  EXPECT_EQ(run.template_rows(), rows);
  run.as("", "mtemplates&action=del&id=" + first_word(fresh[0]), "", true);
  EXPECT_EQ(run.template_rows().size(), rows.size() - 1);
  EXPECT_FALSE(std::filesystem::exists(run.svc.inst.dir + "/config/mtemplates/" + first_word(fresh[0]) + ".x"));

  // The form: the ping form posting here, "debug", an unknown id.
  const std::string edit = "mtemplates&action=edit&id=" + clone;
  a = run.as("", edit);
  ASSERT_EQ(a.status, "HTTP/1.1 200 ok") << a.body;
  EXPECT_NE(a.body.find("&amp;area=mtemplates&amp;action=edit&amp;id=" + clone + "&amp;save=true"), std::string::npos);
  EXPECT_NE(a.body.find("name=\"object/nv/addr\""), std::string::npos) << a.body;
  EXPECT_NE(run.as("", edit + "&debug=1").body.find("<pre id=\"debug\" class=\"visible\" >"), std::string::npos);
  EXPECT_EQ(run.as("", "mtemplates&action=edit&id=4242").status, "HTTP/1.1 404 Object not found");

  // Save with clone=yes only saves; with clone=true it saves, then goes on to the clone.
  a = run.as("", edit, "object/nv/addr=10.1.1.1&object/monitortype=7");
  EXPECT_EQ(a.location, run.see("", edit + "&"));
  rows = run.template_rows();
  a = run.as("", edit + "&save=true&clone=yes", "", true);
  EXPECT_EQ(a.location, run.see("", "mtemplates&action=list&"));
  EXPECT_EQ(run.xpath(clone_file, "concat(/*/nv/addr, \"|\", /*/monitortype)"), "10.1.1.1|16");
  EXPECT_EQ(run.template_rows(), rows);
  run.as("", edit, "object/nv/addr=10.2.2.2");
  a = run.as("", edit + "&save=true&clone=true", "", true);
  EXPECT_EQ(a.location, run.see("", "mtemplates&action=clone&id=" + clone + "&"));
  EXPECT_EQ(run.xpath(clone_file, "string(/*/nv/addr)"), "10.2.2.2");
  // Following the redirect as a browser does makes the copy.
  run.as("", "mtemplates&action=clone&id=" + clone, "", true);
  fresh = new_custom(rows);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(run.xpath("mtemplates/" + first_word(fresh[0]) + ".x", "concat(/*/nv/addr, \"|\", /*/nv/ui/name)"),
            "10.2.2.2|Ping Monitor [cloned] [cloned]");
}

TEST(MtemplateNotesRun, NotesByTheirAuthorsAndRightsAndTheBrowserPages) {
  board_run run;
  ASSERT_TRUE(run.start()) << run.svc.inst.log();
  // Two notes, then a third through the list page; an empty one adds nothing.
  EXPECT_EQ(run.as("Otto", "notes&action=add&save=true", "value=first").location,
            run.see("Otto", "notes&action=list&"));
  EXPECT_EQ(run.as("Nora", "notes&action=add&save=true", "value=second").status, "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(run.as("Otto", "notes&action=list&cmd=add", "pending/post=third").location,
            run.see("Otto", "notes&action=list&"));
  run.as("Otto", "notes&action=list&cmd=add", "pending/post=");
  const std::string wb = "whiteboard.x";
  EXPECT_EQ(run.xpath(wb, "count(/*/entries/entry)"), "3");
  const std::vector<std::string> stored{"third|6004|Otto|10", "second|6003|Nora|10", "first|6004|Otto|10"};
  std::vector<std::string> postids;
  for (int i = 1; i <= 3; ++i) {
    const std::string e = "/*/entries/entry[" + std::to_string(i) + "]";
    postids.push_back(run.xpath(wb, "string(" + e + "/postid)"));
    EXPECT_EQ(run.xpath(wb, "concat(" + e + "/value, \"|\", " + e + "/userid, \"|\", " + e + "/name, \"|\", " +
                                "count(" + e + "/time), count(" + e + "/changed))"),
              stored[size_t(i - 1)]);
  }
  // Posted within a second or not, the postids differ in their high half.
  EXPECT_NE(std::stoull(postids[0]) >> 32, std::stoull(postids[1]) >> 32);
  EXPECT_NE(std::stoull(postids[1]) >> 32, std::stoull(postids[2]) >> 32);

  // Only the author edits: 404 for an unknown id, 403 for another's note, the administrator's too.
  EXPECT_EQ(run.as("Otto", "notes&action=edit&id=12345").status, "HTTP/1.1 404 Object not found");
  EXPECT_EQ(run.as("Otto", "notes&action=edit&id=" + postids[1]).status, "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(run.as("", "notes&action=edit&id=" + postids[1]).status, "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(run.as("Nora", "notes&action=edit&id=" + postids[1] + "&save=true", "value=second%2C%20fixed").location,
            run.see("Nora", "notes&action=list&"));
  EXPECT_EQ(run.xpath(wb, "concat(/*/entries/entry[2]/value, \"|\", count(/*/entries/entry[2]/changed))"),
            "second, fixed|1");

  // Deleting others' notes takes a right on "users", which only administrators have (an entry for
  // "users" in Nora's map grants nothing): notes/del by Nora deletes only her own.
  run.as("Nora", "notes&action=del", "id=" + postids[2] + "&id=" + postids[1], true);
  EXPECT_EQ(run.xpath(wb, "count(/*/entries/entry)"), "2");
  EXPECT_EQ(run.xpath(wb, "string(/*/entries/entry[2]/postid)"), postids[2]) << "Otto's first note stays";
  run.as("Otto", "notes&action=list&cmd=del", "id=" + postids[2] + "&id=" + postids[0], true);
  EXPECT_EQ(run.xpath(wb, "count(/*/entries/entry)"), "0") << "Otto deletes his own";
  run.as("Otto", "notes&action=add&save=true", "value=fourth");
  run.as("Otto", "notes&action=add&save=true", "value=fifth");
  const std::string fourth = run.xpath(wb, "string(/*/entries/entry[2]/postid)"),
                    fifth = run.xpath(wb, "string(/*/entries/entry[1]/postid)");
  run.as("Nora", "notes&action=list&cmd=del", "id=" + fourth, true);
  EXPECT_EQ(run.xpath(wb, "count(/*/entries/entry)"), "2");
  run.as("", "notes&action=list&cmd=del", "id=" + fourth, true);
  EXPECT_EQ(run.xpath(wb, "string(/*/entries/entry/postid)"), fifth) << "an administrator deletes any note";
  run.as("", "notes&action=del", "id=" + fifth, true);
  EXPECT_EQ(run.xpath(wb, "count(/*/entries/entry)"), "0");

  // The administrator posts the markup note; the list shows it encoded.
  run.as("", "notes&action=add&save=true", "value=" + kx_test::page_kit_detail::form_value(hostile_note));
  const kxtest::page_answer list = run.as("", "notes&action=list");
  EXPECT_NE(list.body.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;x&quot;"), std::string::npos)
      << list.body;
  EXPECT_EQ(list.body.find("<script>alert(1)"), std::string::npos);
  EXPECT_TRUE(kx_test::unescaped_in(list.body).empty());

  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  std::string ping;
  run.as("", "mtemplates&action=list&pagesize=500", "", true);
  for (const std::string& r : run.template_rows())
    if (r.substr(r.find(' ')) == " 3000006 16") ping = first_word(r);
  ASSERT_FALSE(ping.empty());
  const std::vector<kx_test::page_visit> visits{
      {"notes_list", "/cfg/cgi?sid={sid}&area=notes&action=list", "document.getElementById('noterows')", ""},
      {"mtemplates_list", "/cfg/cgi?sid={sid}&area=mtemplates&action=list", "document.getElementById('rows')", ""},
      {"mtemplates_edit", "/cfg/cgi?sid={sid}&area=mtemplates&action=edit&id=" + ping,
       "document.getElementById('monform')", ""},
  };
  const kx_test::browser_run seen =
      kx_test::browser_pages(run.svc.base(), run.admin.store.admin, run.admin.store.admin_password, visits);
  ASSERT_TRUE(seen.error.empty()) << seen.error;
  ASSERT_EQ(seen.pages.size(), visits.size());
  for (const kx_test::page_seen& p : seen.pages) EXPECT_TRUE(kx_test::page_clean(p)) << p.name;
  EXPECT_NE(seen.find("notes_list")->text.find(hostile_note), std::string::npos) << seen.find("notes_list")->text;
  EXPECT_NE(seen.find("mtemplates_list")->text.find("Monitor Templates"), std::string::npos);
  EXPECT_NE(seen.find("mtemplates_edit")->text.find("ping"), std::string::npos) << seen.find("mtemplates_edit")->text;
}
