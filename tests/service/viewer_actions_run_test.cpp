// A viewer (view and list rights only) in a `kxservice debug` run on loopback, signed in through the
// form beside the administrator: every list page the viewer may open shows none of the commands
// the administrator sees there (clone, delete, add, the edit links, the dashboard's edit mode), and
// each of those commands, sent by hand, is refused with nothing changed on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/page_kit.h"
#include "page_user.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::write_file;

namespace {

struct viewer_run {
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  std::string viewer_jar = svc.inst.tmp.path + "/viewer";
  std::string viewer_sid;

  bool start() {
    const std::string c = svc.inst.dir + "/config/";
    write_file(c + "users/6005.x",
               "<user><id>6005</id><typeid>3899995</typeid><password>pw</password><accessmap><monitors>9</monitors>"
               "<alerts>9</alerts><maints>9</maints><reports>9</reports><stats>9</stats><recent>9</recent><logs>9"
               "</logs></accessmap><ui></ui><nv><ui><name>Vera</name></ui></nv></user>");
    write_file(c + "alerts/700.x",
               "<profile><id>700</id><typeid>3899990</typeid><nv><ui><name>Ops</name><enabled>true</enabled></ui>"
               "</nv><listing><u0>10</u0></listing></profile>");
    write_file(c + "maints/730.x",
               "<maint><id>730</id><typeid>3899987</typeid><nv><ui><name>Patch night</name></ui><actiontype>wait"
               "</actiontype></nv><type>daily</type><activefrom>1700000000</activefrom><until><type>never</type>"
               "</until><start><hours>3</hours></start><duration><hours>1</hours></duration><daily><recurrence>1"
               "</recurrence></daily></maint>");
    write_file(c + "rtemplates/710.x",
               "<rtemplate><id>710</id><typeid>3899977</typeid><nv><ui><name>Weekly</name></ui></nv></rtemplate>");
    write_file(c + "reports/820.x",
               "<report><id>820</id><typeid>3899992</typeid><subtype>email</subtype><rtemplate>710</rtemplate><nv><ui>"
               "<name>Mailed weekly</name></ui><emailfrom>kx@example.test</emailfrom><sendmail><emailto>ops@example.test"
               "</emailto></sendmail></nv></report>");
    if (!admin.start()) return false;
    viewer_sid = kx_test::form_login(svc.base(), "Vera", "pw", viewer_jar);
    if (viewer_sid.empty()) ADD_FAILURE() << svc.inst.log();
    return !viewer_sid.empty();
  }
  kxtest::answer as_admin(const std::string& query) const { return admin.http("/cfg/cgi?sid=" + admin.sid + "&" + query); }
  kxtest::answer as_viewer(const std::string& query, const std::string& body = "", bool post = false) const {
    return kxtest::curl_page(viewer_jar, svc.base() + "/cfg/cgi?sid=" + viewer_sid + "&" + query,
                             svc.inst.tmp.path + "/viewer_body", body, post);
  }
};

TEST(ViewerActionsRun, AViewerSeesAndMayTakeNoChangingCommand) {
  viewer_run run;
  ASSERT_TRUE(run.start());

  // Each page and the marks of the commands on it: the administrator's page has every one of them,
  // the viewer's page none, and the viewer still gets the page itself.
  struct page_case {
    std::string query;
    std::vector<std::string> commands;
  } pages[] = {
      {"area=alerts&action=list", {"id=\"clone\"", "id=\"del\"", "id=\"new\"", "area=alerts&amp;action=edit"}},
      {"area=maints&action=list", {"id=\"clone\"", "id=\"del\"", "id=\"add\""}},
      {"area=reports&action=list",
       {"id=\"clone\"", "id=\"del\"", "id=\"addemail\"", "id=\"adddisk\"", "area=reports&amp;action=edit&amp;id=820",
        "name=\"id\" value=\"820\""}},
      {"area=recent&action=manage",
       {"id=\"clone\"", "id=\"del\"", "id=\"add\"", "id=\"addwiz\"", "name=\"id\" value=\"710\""}},
      {"area=filters&action=sublist",
       {"id=\"addfilter\"", "id=\"clonesel\"", "id=\"delsel\"", "area=filters&amp;action=edit", "name=\"id\" value=\"5\""}},
      {"area=devices&action=manage", {"id=\"adddevice\"", "id=\"addgroup\"", "id=\"addfilter\""}},
      {"area=dashboard&action=view", {"data-edit=\"true\""}},
  };
  for (const page_case& p : pages) {
    SCOPED_TRACE(p.query);
    const kxtest::answer admin = run.as_admin(p.query);
    const kxtest::answer viewer = run.as_viewer(p.query);
    ASSERT_EQ(admin.status, "HTTP/1.1 200 ok") << admin.raw.substr(0, 400);
    ASSERT_EQ(viewer.status, "HTTP/1.1 200 ok") << viewer.raw.substr(0, 400);
    for (const std::string& mark : p.commands) {
      EXPECT_NE(admin.body.find(mark), std::string::npos) << "the administrator misses " << mark;
      EXPECT_EQ(viewer.body.find(mark), std::string::npos) << "the viewer sees " << mark << "\n" << viewer.body;
    }
  }

  // The commands sent by hand: refused, and the records stay as they were.
  const std::string c = run.svc.inst.dir + "/config/";
  const std::vector<std::string> files{"alerts/700.x", "reports/820.x", "rtemplates/710.x", "filters/5.x",
                                       "groups/3.x",   "groups/2.x",    "monitors/10.x"};
  std::vector<std::string> before;
  for (const std::string& f : files) before.push_back(read_all(c + f));
  struct command {
    std::string query, body;
  } commands[] = {
      {"area=alerts&action=clone", "id=700"},      {"area=alerts&action=del", "id=700"},
      {"area=alerts&action=disable", "id=700"},    {"area=reports&action=clone", "id=820"},
      {"area=reports&action=del", "id=820"},       {"area=reports&action=edit&id=820", "object/nv/ui/name=x"},
      {"area=rtemplates&action=clone", "id=710"},  {"area=rtemplates&action=del", "id=710"},
      {"area=filters&action=clone", "id=5"},       {"area=filters&action=del", "id=5"},
      {"area=groups&action=del&id=3", ""},         {"area=groups&action=clone&id=2", ""},
      {"area=monitors&action=del&id=10", ""},      {"area=monitors&action=clone&id=10", ""},
      {"area=maints&action=add", ""},              {"area=webr&action=edit&save=true&add=true", "statkind=gauges"},
  };
  for (const command& cmd : commands) {
    const kxtest::answer a = run.as_viewer(cmd.query, cmd.body, true);
    EXPECT_EQ(a.status, "HTTP/1.1 403 Access Forbidden") << cmd.query << "\n" << a.raw.substr(0, 400);
  }
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(read_all(c + files[i]), before[i]) << files[i];
}

}  // namespace
