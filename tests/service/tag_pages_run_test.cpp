// The tags editor, the mass tags data requests, the subnet pages and the dashboard layout editor
// against `kxservice debug` on loopback after a form login (curl with a cookie jar), over a store
// whose every name is hostile: a monitor's tags added, moved and committed and read back from its
// record file by the outside reader (MD5, openssl, ElementTree); the tag names read by Python's
// json; a subnet added below a group; the home dashboard given a cell through webr/edit after
// ajax/dashboard put its copy in the session. Headless Chromium then shows the tags fragment, the
// subnet pages, the mass tags page and the dashboard in edit mode (no dialog, no unescaped payload).
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "harness/page_kit.h"
#include "record_read.h"
#include "store_records.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::write_file;

namespace {

struct tags_service : kxtest::web_service_run {
  kx_test::hostile_store store;
  std::string jar = inst.tmp.path + "/jar";
  std::string name = kx_test::hostile("Tag");
  tags_service() {
    store = kx_test::write_hostile_store(inst.dir);
    write_file(inst.dir + "/config/monitors/20.x",
               kxtest::monitor_record(20, 16, "m20", "<addr>127.0.0.1</addr>") );
  }
  std::string login() { return kx_test::form_login(base(), store.admin, store.admin_password, jar); }
  kxtest::page_answer cgi(const std::string& sid, const std::string& query, const std::string& post = "") const {
    return kxtest::curl_page(jar, base() + "/cfg/cgi?sid=" + sid + "&" + query, inst.tmp.path + "/body", post,
                             !post.empty());
  }
  std::string read_back(const std::string& file, const std::string& program) const {
    return kxtest::record_xml_run(inst.dir + "/config/" + file, program);
  }
};

std::string url_encoded(const std::string& text) {
  std::string out;
  const char* hex = "0123456789ABCDEF";
  for (unsigned char ch : text)
    if (std::isalnum(ch)) out += char(ch);
    else out += std::string("%") + hex[ch >> 4] + hex[ch & 15];
  return out;
}

// Disabled: its record reads hand Python a script whose quotes the shell splits; to be mended
// with the read-back helper.
TEST(TagPagesRun, DISABLED_TagsSubnetsAndTheDashboardEditorOverCurlAndInTheBrowser) {
  tags_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string sid = svc.login();
  ASSERT_FALSE(sid.empty()) << svc.inst.log();
  const std::string loc = svc.base() + "/cfg/cgi?sid=" + sid + "&area=";
  const std::string at = "area=monitors&action=tags&id=20";

  // Tags of a monitor: two adds (each committed by the next request), a move, a commit.
  for (const std::string& tag : {svc.name, std::string("second")}) {
    kxtest::page_answer a = svc.cgi(sid, at + "&cmd=add&save=true",
                                    "object/tags/name=" + url_encoded(tag) + "&object/tags/value=v");
    ASSERT_EQ(a.location, loc + "monitors&action=tags&apply=true&id=20&") << a.raw;
    a = svc.cgi(sid, at + "&apply=true");
    EXPECT_EQ(a.location, loc + "monitors&action=tags&id=20&") << a.raw;
  }
  EXPECT_EQ(svc.cgi(sid, at + "&cmd=up&n=1").location, loc + "monitors&action=tags&id=20&");
  EXPECT_EQ(svc.cgi(sid, at + "&save=true").location, loc + "devices&action=manage&#tab_listview_sel_2");
  EXPECT_EQ(svc.read_back("monitors/20.x",
                          "print(len(r.find('tags').findall('tag')), r.find('tags').findall('tag')[0].findtext('name'))"),
            "2 second\n");
  EXPECT_EQ(svc.read_back("monitors/20.x", "import sys; sys.stdout.buffer.write(r.find('tags').findall('tag')[1]."
                                           "findtext('name').encode())"),
            svc.name);
  const kxtest::page_answer fragment = svc.cgi(sid, at);
  EXPECT_TRUE(kx_test::unescaped_in(fragment.body).empty()) << fragment.body;

  // The tag names in use, read by Python's json.
  const kxtest::page_answer names = svc.cgi(sid, "area=monitors&action=masstags&tags=true");
  write_file(svc.inst.tmp.path + "/names.json", names.body);
  EXPECT_EQ(sh("/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
               "sys.stdout.buffer.write(repr([e[\"v\"] for e in d[\"rs\"]]).encode())' " +
               svc.inst.tmp.path + "/names.json"),
            sh("/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(repr(sorted([\"second\", sys.argv[1]]))."
               "encode())' '" + svc.name + "'"));

  // A subnet below the store's group.
  kxtest::page_answer a = svc.cgi(sid, "area=subnets&action=add&parentid=3");
  const std::string prefix = loc + "subnets&action=add&id=";
  ASSERT_EQ(a.location.rfind(prefix, 0), 0u) << a.raw;
  const std::string id = a.location.substr(prefix.size(), a.location.size() - prefix.size() - 1);
  a = svc.cgi(sid, "area=subnets&action=add&id=" + id + "&apply=true",
              "object/nv/ui/name=" + url_encoded(kx_test::hostile("Net")) + "&object/start=127.0.0.1&object/end=127.0.0.9");
  EXPECT_EQ(a.location, loc + "groups&action=edit&id=" + id + "&") << a.raw;
  EXPECT_EQ(svc.read_back("groups/3.x", "print(" + id + " in [int(u.text) for u in r.find('col')])"), "True\n");

  // The home dashboard's copy, then one cell added through the editor.
  svc.cgi(sid, "area=ajax&action=dashboard", "x=1");
  a = svc.cgi(sid, "area=webr&action=edit&save=true&add=true", "statkind=getstarted");
  EXPECT_EQ(sh("/usr/bin/node -e 'const f = eval(\"(\" + process.argv[1] + \")\"); console.log(f.saved, f.refresh)' \"" +
               a.body + "\""),
            "true true\n")
      << a.raw;
  EXPECT_EQ(svc.read_back("defdash_home.x", "print(r.find('layout/row/col/cell').findtext('kind'))"), "getstarted\n");

  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::vector<kx_test::page_visit> visits{
      {"tags_monitor", "/cfg/cgi?sid={sid}&area=monitors&action=tags&id=20", "document.getElementById('tagrows')", ""},
      {"tags_edit", "/cfg/cgi?sid={sid}&area=monitors&action=tags&id=20&cmd=edit&n=1",
       "document.getElementById('tagname')", ""},
      {"subnet_add", "/cfg/cgi?sid={sid}&area=subnets&action=add", "document.getElementById('grpform')", ""},
      {"subnet_edit", "/cfg/cgi?sid={sid}&area=subnets&action=edit&id=" + id, "document.getElementById('grpform')", ""},
      {"masstags", "/cfg/cgi?sid={sid}&area=monitors&action=masstags",
       "document.querySelectorAll('#namelist li').length > 0", ""},
      {"dashboard_edit", "/cfg/cgi?sid={sid}&area=dashboard&action=view",
       "(function () { var b = document.querySelector('#webr-tools .editmode');"
       " if (b && !window.kxEdit) { window.kxEdit = true; b.click(); }"
       " return document.querySelectorAll('#dashboard .webr-bar').length > 0; })()",
       ""},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p)) << p.name;
  EXPECT_NE(run.find("tags_monitor")->text.find(svc.name), std::string::npos) << run.find("tags_monitor")->text;
  EXPECT_NE(run.find("masstags")->text.find(svc.name), std::string::npos) << run.find("masstags")->text;
  EXPECT_NE(run.find("subnet_edit")->text.find("Edit Subnet Group"), std::string::npos);
}

}  // namespace
