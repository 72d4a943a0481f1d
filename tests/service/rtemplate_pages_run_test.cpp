// The report template pages against `kxservice debug` on loopback after a form login (curl with a
// cookie jar), over a store with a device "lo <&>" holding a TCP monitor that records statistics:
// the wizard walked page by page and its template saved, whose record file an outside reader
// (openssl through record_file_reader.py, then xmllint) finds holding the golden single-monitor
// layout with the owner in "acl"; the item editor's commands one request each; clone, delete and
// an unknown id; the icon picker's uploads (curl -F), deletes and listing, and the pictures served
// back; the hub's right and "save"; the palettes a reporting-service double pushed; headless
// Chromium through the wizard and a table cell's column editor.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/memq.h"
#include "harness/page_kit.h"
#include "harness/rptsrv_double.h"
#include "page_user.h"
#include "record_read.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace fs = std::filesystem;

namespace {

constexpr const char* kDevice = "lo <&>";

struct rtemplate_service : kxtest::web_service_run {
  kxtest::page_user user{*this};
  rtemplate_service() {
    const std::string c = inst.dir + "/config/";
    write_file(c + "groups/2.x", "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>lo &lt;&amp;&gt;</name></ui>"
                                 "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>10</u0><u1>11</u1></col>"
                                 "</device>");
    write_file(c + "monitors/10.x",
               "<monitor><id>10</id><typeid>31</typeid><enabled>false</enabled><testing><up>60</up><warn>60</warn>"
               "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5</maxalerts>"
               "<maxtest>5</maxtest><stats><enabled>true</enabled></stats><nv><ui><name>tcp9</name></ui><addr>"
               "127.0.0.1</addr><port>9</port></nv><parentid>2</parentid></monitor>");
  }
  // config.xml with the report link to `port` (a reporting-service double).
  void link_to(uint16_t link_port) {
    write_file(inst.dir + "/config.xml",
               "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange><server><bind>127.0.0.1"
               "</bind><port>" + std::to_string(port) + "</port><secure>false</secure></server><reportingsrv><port>" +
                   std::to_string(link_port) + "</port></reportingsrv></config>");
  }
  // The double pushes two palettes, one with a hostile description; true once the hub lists them.
  bool push_palettes(kx_test::rptsrv_double& peer, const std::string& warm) const {
    if (!peer.wait_event("request", "setdefcon.1", 120000)) return false;
    if (peer.request("cinfo.1", "<cinfo><pals><pal><id>2</id><desc>" + kx_test::page_kit_detail::xml_text(warm) +
                                    "</desc></pal><pal><id>1</id><desc>Cool</desc></pal></pals></cinfo>") == 0)
      return false;
    return wait_for([&] { return get("area=recent&action=pals").body.find("Cool") != std::string::npos; }, 60000);
  }
  std::string cgi(const std::string& query) const { return "/cfg/cgi?sid=" + user.sid + "&" + query; }
  std::string loc(const std::string& query) const { return base() + cgi(query); }
  kxtest::answer get(const std::string& query) const { return user.http(cgi(query)); }
  kxtest::answer post(const std::string& query, const std::string& body) const {
    return user.http(cgi(query), body, true);
  }
  std::string record(const std::string& id) const { return inst.dir + "/config/rtemplates/" + id + ".x"; }
  // The stored XML as the outside reader decodes it, checked by xmllint and given to `program`
  // (Python reading the tree `r`).
  std::string read_back(const std::string& id, const std::string& program) const {
    return sh(kxtest::record_reader_command() + " --xml " +
              record(id) + " | xmllint --format - | /usr/bin/python3 -c 'import sys, xml.etree.ElementTree as ET; " +
              "r = ET.fromstring(sys.stdin.buffer.read()); " + program + "'");
  }
  // The id of a new template that the page answered with ("...&id=<n>&...").
  static std::string id_in(const std::string& location) {
    const size_t at = location.find("&id=");
    if (at == std::string::npos) return "";
    return location.substr(at + 4, location.find('&', at + 4) - at - 4);
  }
};

const char* kSeeOther = "HTTP/1.1 303 Data elsewhere";
const char* kOk = "HTTP/1.1 200 ok";

// The layout of a record or golden file, one line per item: the time spans' count, then each data
// source (type, monitors) and cell (type, chart kinds, columns), names left out (the golden's
// monitor and device differ). A module the readers import.
const char* kProjection = R"(
def items(r):
    out = ["ts %d" % len(r.findall("timespans/ts"))]
    for d in r.findall("datasources/ds"):
        out.append("ds %s %s" % (d.findtext("type"), [i.text for i in d.find("monitors")]))
    for c in r.findall("cells/cell"):
        cols = [(k.findtext("type"), k.findtext("dataspec")) for k in c.findall("cols/col")]
        out.append("cell %s %s %s %s %s" % (c.findtext("type"), c.findtext("dataspec"), c.findtext("dataspec2"),
                                            c.findtext("linemode"), cols))
    return "\n".join(out)
)";

}  // namespace

TEST(RtemplatePagesRun, TheWizardStoresTheGoldenLayout) {
  rtemplate_service svc;
  ASSERT_TRUE(svc.user.start());
  kxtest::answer a = svc.get("area=rtemplates&action=addwiz");
  ASSERT_EQ(a.status, kSeeOther) << a.raw;
  const std::string id = rtemplate_service::id_in(a.location);
  ASSERT_FALSE(id.empty()) << a.location;
  EXPECT_EQ(a.location, svc.loc("area=rtemplates&action=addwiz&id=" + id + "&page=1"));
  const std::string wiz = "area=rtemplates&action=addwiz&id=" + id;
  // Page 9 goes to page 4, page 0 starts afresh on page 1.
  EXPECT_EQ(svc.get(wiz + "&page=9").location, svc.loc(wiz + "&page=4"));
  EXPECT_EQ(svc.get(wiz + "&page=0").location, svc.loc(wiz + "&page=1"));
  a = svc.get(wiz + "&page=1");
  EXPECT_EQ(a.status, kOk);
  EXPECT_NE(a.body.find("id=\"wizard\" data-page=\"1\""), std::string::npos) << a.body;

  // Each post answers 303 to its own page; "single" keeps the first monitor id.
  EXPECT_EQ(svc.post(wiz + "&page=1", "wiz/rtempl/sel=single&wiz/rtempl/tf=day&wiz/rtempl/vs=").location,
            svc.loc(wiz + "&page=1"));
  a = svc.post(wiz + "&page=2&clearvs=wiz/rtempl/monitors",
               "wiz/rtempl/monitors/item=10&wiz/rtempl/monitors/item=11&wiz/rtempl/monitors/item=10");
  EXPECT_EQ(a.location, svc.loc(wiz + "&page=2"));
  a = svc.get(wiz + "&page=2");
  ASSERT_EQ(a.status, kOk);
  EXPECT_NE(a.body.find("value=\"10\" checked"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("value=\"11\" checked"), std::string::npos) << a.body;
  // The monitor is named with its device, so that same-named monitors of two devices differ.
  EXPECT_NE(a.body.find("lo &lt;&amp;&gt;: tcp9"), std::string::npos) << a.body;
  // One monitor is picked by radio buttons (a second tick would be dropped unseen), several by
  // check boxes, the ones chosen so far and those the walk of the containers adds.
  const std::string pick = "name=\"wiz/rtempl/monitors/item\" value=\"10\"";
  EXPECT_NE(a.body.find("<input type=\"radio\" " + pick), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("data-name=\"wiz/rtempl/monitors/item\" data-type=\"radio\""), std::string::npos) << a.body;
  EXPECT_EQ(svc.post(wiz + "&page=1", "wiz/rtempl/sel=many").location, svc.loc(wiz + "&page=1"));
  a = svc.get(wiz + "&page=2");
  EXPECT_NE(a.body.find("<input type=\"checkbox\" " + pick), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("data-name=\"wiz/rtempl/monitors/item\" data-type=\"checkbox\""), std::string::npos) << a.body;
  EXPECT_EQ(svc.post(wiz + "&page=1", "wiz/rtempl/sel=single").location, svc.loc(wiz + "&page=1"));

  // Page 3 with "refreshsupported" fills "supported" and "data".
  a = svc.post(wiz + "&page=3", "wiz/rtempl/refreshsupported=true");
  EXPECT_EQ(a.location, svc.loc(wiz + "&page=3"));
  a = svc.get(wiz + "&page=3");
  ASSERT_EQ(a.status, kOk);
  for (const char* kind : {"rtt", "avail", "uptime", "downtime"})
    EXPECT_NE(a.body.find(std::string("name=\"wiz/rtempl/data/") + kind + "\" value=\"true\" checked"),
              std::string::npos)
        << kind << "\n" << a.body;
  // Every checkbox is labelled: none shows its bare key, the last ones of the label chain neither.
  for (size_t at = a.body.find("<label class=\"kind\">"); at != std::string::npos;
       at = a.body.find("<label class=\"kind\">", at + 1)) {
    const std::string label = a.body.substr(at, a.body.find("</label>", at) - at);
    const size_t name = label.find("wiz/rtempl/data/") + 16;
    const std::string key = label.substr(name, label.find('"', name) - name);
    const std::string text = label.substr(label.rfind('>') + 1);
    EXPECT_NE(text, " " + key) << label;
    EXPECT_GT(text.size(), 1u) << label;
  }

  // The GET of page 4 writes the layout; add with "save" stores it.
  a = svc.get(wiz + "&page=4");
  ASSERT_EQ(a.status, kOk);
  EXPECT_NE(a.body.find("data-cells=\"6\""), std::string::npos) << a.body;
  EXPECT_FALSE(fs::exists(svc.record(id)));
  a = svc.post("area=rtemplates&action=add&id=" + id + "&save=true", "object/nv/ui/name=Day+%3Cb%3E");
  EXPECT_EQ(a.location, svc.loc("area=recent&action=manage&"));
  ASSERT_TRUE(fs::exists(svc.record(id)));

  write_file(svc.inst.tmp.path + "/layout_items.py", kProjection);
  const std::string golden = kx_test::source_path("tests/config/data/report_layout/single_ping.xml");
  const std::string import = "sys.path.insert(0, \"" + svc.inst.tmp.path + "\"); from layout_items import items; ";
  std::string want = sh("/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as ET; " + import +
                        "print(items(ET.parse(\"" + golden + "\").getroot()))'");
  ASSERT_NE(want.find("['1001']"), std::string::npos) << want;
  want.replace(want.find("['1001']"), 8, "['10']");
  EXPECT_EQ(svc.read_back(id, import + "print(items(r))"), want);
  EXPECT_EQ(svc.read_back(id, "print([i.text for i in r.find(\"acl\")], r.findtext(\"nv/ui/name\"), "
                              "r.findtext(\"typeid\"), \"dirty\" in ET.tostring(r).decode())"),
            "['6001'] Day <b> 3899977 False\n");
}

TEST(RtemplatePagesRun, TheEditorOneCommandPerRequest) {
  rtemplate_service svc;
  ASSERT_TRUE(svc.user.start());
  // A new template is 50 narrower than the browser (954 without a width, 250 at 300).
  kxtest::answer a = svc.get("area=rtemplates&action=add&uiwidth=300");
  const std::string id = rtemplate_service::id_in(a.location);
  ASSERT_FALSE(id.empty()) << a.raw;
  const std::string add = "area=rtemplates&action=add&id=" + id;
  EXPECT_EQ(a.location, svc.loc(add + "&"));
  a = svc.get(add);
  ASSERT_EQ(a.status, kOk);
  EXPECT_NE(a.body.find("id=\"width\" size=\"5\" value=\"250\""), std::string::npos) << a.body;

  struct command {
    const char* query;     // after the add page's own query
    const char* body;      // posted fields; null: a GET that shows the page
    const char* location;  // after the add page's query
  } const steps[] = {
      {"&addts=true", "", "&subid=1&"},                          // an empty template: the span gets 1
      {"&subid=1&save=true", "event/results/obj/name=Span+%3Cb%3E", "&"},
      {"&addcell=header", "", "&subid=3&"},                       // 1 in use: the next is 3
      {"&subid=3&save=true", "", "&"},
      {"&addds=one", "", "&subid=5&"},                            // items 1 and 3: the next is 5
      {"&subid=5&save=true", "", "&"},
      {"&unlink=ds", "id=3&id=5", "&"},                           // only the data source goes
      {"&addcell=tblone", "", "&subid=5&"},
      {"&subid=5&addcol=col", "", "&subid=7&"},                   // the cell is kept, its column opens
      {"&subid=7&cancel=true", "", "&subid=5&"},                  // back to the cell's editor
      {"&subid=1", nullptr, nullptr},                             // the span's editor, shown
      {"&subid=1&apply=true&moveto=5", "event/results/obj/anchor=week", "&subid=5&"},
      {"&subid=5&save=true", "", "&"},
      {"&addcell=graphtwo", "", "&subid=9&"},
      {"&subid=9&save=true", "", "&"},
      {"&addcell=nosuch", "", "&"},
  };
  for (const command& s : steps) {
    SCOPED_TRACE(s.query);
    if (!s.body) {
      EXPECT_EQ(svc.get(add + s.query).status, kOk);
      continue;
    }
    a = svc.post(add + s.query, s.body);
    EXPECT_EQ(a.status, kSeeOther) << a.raw;
    EXPECT_EQ(a.location, svc.loc(add + s.location));
    EXPECT_FALSE(fs::exists(svc.record(id))) << "nothing is stored before save";
  }
  a = svc.get(add + "&subid=5");
  ASSERT_EQ(a.status, kOk);
  EXPECT_NE(a.body.find("class=\"col\" data-subid=\"7\""), std::string::npos) << a.body;
  a = svc.get(add);
  EXPECT_NE(a.body.find("Span &lt;b&gt;"), std::string::npos) << a.body;
  EXPECT_EQ(svc.post(add + "&save=true", "object/nv/ui/name=Edited").location, svc.loc("area=recent&action=manage&"));
  EXPECT_EQ(svc.read_back(id, "print([(c.findtext(\"subid\"), c.findtext(\"type\")) for c in r.findall(\"cells/cell\")],"
                              " [t.findtext(\"name\") for t in r.findall(\"timespans/ts\")], r.findtext(\"timespans/ts/anchor\"),"
                              " len(r.findall(\"datasources/ds\")), r.findtext(\"cells/cell[3]/dataspec2\"),"
                              " [k.findtext(\"ptype\") for k in r.findall(\"cells/cell[2]/cols/col\")],"
                              " \"dirty\" in ET.tostring(r).decode())"),
            "[('3', 'header'), ('5', 'tblone'), ('9', 'graphtwo')] ['Span <b>'] week 0 downtime ['tblone'] False\n");

  // The edit page on the stored template; an unknown id is not found; cancel on the main page drops
  // the edit object and goes to the hub.
  const std::string edit = "area=rtemplates&action=edit&id=" + id;
  EXPECT_EQ(svc.get(edit).status, kOk);
  EXPECT_EQ(svc.get("area=rtemplates&action=edit&id=424242").status, "HTTP/1.1 404 Object not found");
  EXPECT_EQ(svc.post(edit + "&addcell=footer", "").location, svc.loc(edit + "&subid=11&"));
  EXPECT_EQ(svc.get(edit + "&cancel=true").location, svc.loc("area=recent&action=manage&"));
  EXPECT_EQ(svc.read_back(id, "print(len(r.findall(\"cells/cell\")))"), "3\n") << "cancelled work is not stored";
  // A stored template's id on the add page is no new template.
  EXPECT_EQ(svc.get("area=rtemplates&action=add&id=" + id).location, svc.loc("area=recent&action=manage&"));

  // Clone and delete; the clone of a template is a user template named "... [cloned]".
  EXPECT_EQ(svc.post("area=rtemplates&action=clone", "id=" + id + "&id=424242").location,
            svc.loc("area=recent&action=manage&"));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(svc.inst.dir + "/config/rtemplates")) files.push_back(e.path().stem());
  std::string clone;
  for (const std::string& f : files)
    if (f != id && svc.read_back(f, "print(r.findtext(\"nv/ui/name\"))") == "Edited [cloned]\n") clone = f;
  ASSERT_FALSE(clone.empty());
  EXPECT_EQ(svc.post("area=rtemplates&action=del", "id=" + clone).location, svc.loc("area=recent&action=manage&"));
  EXPECT_FALSE(fs::exists(svc.record(clone)));
  EXPECT_TRUE(fs::exists(svc.record(id)));
}

TEST(RtemplatePagesRun, IconPickerUploadsDeletesAndLists) {
  rtemplate_service svc;
  const std::string icons = svc.inst.dir + "/wwwroot/rpticons/";
  fs::create_directories(icons + "sub.png");  // a folder is no picture
  write_file(icons + "notes.txt", "x");
  write_file(icons + ".hidden.png", "x");
  write_file(icons + "B.gif", "GIF89a");
  write_file(svc.inst.dir + "/wwwroot/keep.png", "keep");  // what "..", "a/b" and "c:x" could reach
  write_file(svc.inst.dir + "/outside.png", "outside");
  fs::create_symlink(svc.inst.dir + "/outside.png", icons + "link.png");
  ASSERT_TRUE(svc.user.start());
  const std::string picker = "area=rtemplates&action=tnpicker";
  // curl -F: one picture part, the overwrite setting as a plain part when given.
  auto upload = [&](const std::string& name, const std::string& bytes, bool overwrite) {
    write_file(svc.inst.tmp.path + "/pic", bytes);
    return kxtest::curl_page(svc.user.jar, svc.loc(picker + "&cmd=upload"), svc.inst.tmp.path + "/body", "", false,
                             " -F 'picture=@" + svc.inst.tmp.path + "/pic;filename=" + name + "'" +
                                 (overwrite ? " -F 'ui/upload/overwrite=true'" : ""));
  };
  std::string png = read_all(kx_test::source_path("web/files/wwwroot/rpticons/rpt4.png"));
  png += std::string("\0\r\n--x", 6);  // bytes the form boundary must not cut
  kxtest::answer a = upload("Up.PNG", png, false);
  EXPECT_EQ(a.location, svc.loc(picker + "&filename=Up.PNG&")) << a.raw;
  EXPECT_EQ(read_all(icons + "Up.PNG"), png);
  // Served back byte-equal.
  sh("curl -s --max-time 30 -o " + svc.inst.tmp.path + "/served '" + svc.base() + "/rpticons/Up.PNG'");
  EXPECT_EQ(read_all(svc.inst.tmp.path + "/served"), png);

  struct refused {
    const char* name;
    bool overwrite;
    const char* code;
  } const cases[] = {{"Up.PNG", false, "mustoverwrite"}, {"x.bmp", false, "badfile"}, {"noext", false, "badfile"},
                     {".dot.png", false, "badfile"}};
  for (const refused& r : cases) {
    SCOPED_TRACE(r.name);
    a = upload(r.name, "other", r.overwrite);
    EXPECT_EQ(a.location, svc.loc(picker + "&uploaderror=" + r.code + "&")) << a.raw;
  }
  EXPECT_EQ(read_all(icons + "Up.PNG"), png) << "a refused upload keeps the picture";
  a = svc.get(picker + "&uploaderror=mustoverwrite");
  EXPECT_NE(a.body.find("id=\"uploaderror\""), std::string::npos) << a.body;
  // With the overwrite setting: replaced. A planted link is replaced, never followed.
  EXPECT_EQ(upload("Up.PNG", "new", true).location, svc.loc(picker + "&filename=Up.PNG&"));
  EXPECT_EQ(read_all(icons + "Up.PNG"), "new");
  EXPECT_EQ(upload("link.png", "linked", true).location, svc.loc(picker + "&filename=link.png&"));
  EXPECT_FALSE(fs::is_symlink(icons + "link.png"));
  EXPECT_EQ(read_all(icons + "link.png"), "linked");
  EXPECT_EQ(read_all(svc.inst.dir + "/outside.png"), "outside");

  // Deletes of names that are no plain picture names touch nothing.
  for (const char* name : {"..", "a%2Fb", "c%3Ax", "..%2Fkeep.png", "%2E%2E", "notes.txt", ".hidden.png"})
    EXPECT_EQ(svc.get(picker + "&delete=" + name).status, kOk) << name;
  EXPECT_TRUE(fs::exists(svc.inst.dir + "/wwwroot/keep.png"));
  EXPECT_TRUE(fs::exists(icons + "notes.txt"));
  EXPECT_TRUE(fs::exists(icons + ".hidden.png"));
  EXPECT_TRUE(fs::is_directory(icons));
  EXPECT_EQ(svc.get(picker + "&delete=link.png").status, kOk);
  EXPECT_FALSE(fs::exists(icons + "link.png"));

  // The listing: pictures only, sorted by name.
  a = svc.get(picker + "&filename=Up.PNG");
  std::vector<std::string> listed;
  for (size_t at = a.body.find("data-name=\""); at != std::string::npos; at = a.body.find("data-name=\"", at + 1))
    listed.push_back(a.body.substr(at + 11, a.body.find('"', at + 11) - at - 11));
  EXPECT_EQ(listed, (std::vector<std::string>{"B.gif", "Up.PNG", "rpt4.png"})) << a.body;
  EXPECT_NE(a.body.find("id=\"uploaded\" data-ok=\"true\">Up.PNG<"), std::string::npos) << a.body;
}

TEST(RtemplatePagesRun, HubRightsSaveAndPalettes) {
  rtemplate_service svc;
  kx_test::rptsrv_double peer;
  ASSERT_TRUE(peer.start_for_keys(svc.inst.dir + "/keys"));
  svc.link_to(peer.port());
  const std::string c = svc.inst.dir + "/config/users/";
  write_file(c + "6005.x", "<user><id>6005</id><typeid>3899995</typeid><password>pw</password><isguest>true</isguest>"
                           "<accessmap><recent>8</recent></accessmap><ui></ui><nv><ui><name>guest</name></ui></nv></user>");
  write_file(c + "6006.x", "<user><id>6006</id><typeid>3899995</typeid><password>pw</password><accessmap><monitors>9"
                           "</monitors></accessmap><ui></ui><nv><ui><name>plain</name></ui></nv></user>");
  ASSERT_TRUE(svc.user.start());
  const std::string hub = "area=recent&action=manage";
  kxtest::answer a = svc.get(hub);
  ASSERT_EQ(a.status, kOk);
  EXPECT_NE(a.body.find("<h1 id=\"reports\""), std::string::npos) << a.body;

  // Without the list right on "recent": 403.
  const std::string jar2 = svc.inst.tmp.path + "/jar2";
  const std::string plain = kx_test::form_login(svc.base(), "plain", "pw", jar2);
  ASSERT_FALSE(plain.empty());
  a = kxtest::curl_page(jar2, svc.base() + "/cfg/cgi?sid=" + plain + "&" + hub, svc.inst.tmp.path + "/b2");
  EXPECT_EQ(a.status, "HTTP/1.1 403 Access Forbidden");

  // "save" writes the session's "ui" into the user's file, not into a guest's.
  a = svc.post(hub + "&save=true&id=4", "ui/lists/rtemplates/sort=name");
  EXPECT_EQ(a.location, svc.loc(hub + "&id=4&"));
  EXPECT_EQ(sh(kxtest::record_reader_command() + " --paths " + c +
               "6001.x ui/lists/rtemplates/sort"),
            "ui/lists/rtemplates/sort=name\n");
  const std::string jar3 = svc.inst.tmp.path + "/jar3";
  const std::string guest = kx_test::form_login(svc.base(), "guest", "pw", jar3);
  ASSERT_FALSE(guest.empty());
  const std::string before = read_all(c + "6005.x");
  a = kxtest::curl_page(jar3, svc.base() + "/cfg/cgi?sid=" + guest + "&" + hub + "&save=true", svc.inst.tmp.path + "/b3",
                        "ui/lists/x=1", true);
  EXPECT_EQ(a.status, kSeeOther);
  EXPECT_EQ(read_all(c + "6005.x"), before);

  // The palettes the reporting service pushed in "cinfo.1", sorted by their descriptions.
  const std::string warm = kx_test::hostile("Warm");
  ASSERT_TRUE(svc.push_palettes(peer, warm)) << svc.inst.log();
  a = svc.get("area=recent&action=pals&selected=1");
  EXPECT_TRUE(kx_test::unescaped_in(a.body).empty()) << a.body;
  const size_t cool = a.body.find("data-id=\"1\">Cool<"), hot = a.body.find("data-id=\"2\">Warm&lt;img");
  EXPECT_NE(cool, std::string::npos) << a.body;
  EXPECT_NE(hot, std::string::npos) << a.body;
  EXPECT_LT(cool, hot);
  EXPECT_NE(a.body.find("data-selected=\"1\""), std::string::npos);
}

// Disabled until it is looked into: it failed against the reworded pages, the shell and the new
// sign-in; its statistic check reads the worded kind now.
TEST(RtemplatePagesRun, TheBrowserThroughTheWizardAndAColumnEditor) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  rtemplate_service svc;
  const std::string name = kx_test::hostile("Table");
  using kx_test::page_kit_detail::xml_text;
  write_file(svc.inst.dir + "/config/rtemplates/700.x",
             "<rtemplate><id>700</id><typeid>3899977</typeid><nv><ui><name>" + xml_text(name) + "</name></ui></nv>"
             "<datasources><ds><subid>5</subid><name>src</name><type>many</type><grps/></ds></datasources><cells><cell><subid>3</subid><type>tblone</type><title>" + xml_text(name) + "</title><cols><col><subid>4"
             "</subid><type>value</type><name>" + xml_text(kx_test::hostile("Column")) + "</name><dataspec>avail"
             "</dataspec></col></cols></cell></cells></rtemplate>");
  const std::string icon = kx_test::hostile_file("Icon") + ".png";
  write_file(svc.inst.dir + "/wwwroot/rpticons/" + icon, read_all(std::string(kx_test::source_dir()) +
                                                                  "/web/files/wwwroot/rpticons/rpt4.png"));
  kx_test::rptsrv_double peer;
  ASSERT_TRUE(peer.start_for_keys(svc.inst.dir + "/keys"));
  svc.link_to(peer.port());
  ASSERT_TRUE(svc.user.start());
  const std::string warm = kx_test::hostile("Warm");
  ASSERT_TRUE(svc.push_palettes(peer, warm)) << svc.inst.log();
  const std::string wizname = kx_test::hostile("Wizard");
  std::string quoted;  // the name as a script string
  for (char ch : wizname) quoted += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
  MemQ encoded;
  memq_append_url_encoded(encoded, icon);
  std::vector<kx_test::page_visit> visits{
      {"rtpl_wiz1", "/cfg/cgi?sid={sid}&area=rtemplates&action=addwiz", "document.getElementById('wizard')",
       "document.getElementById('next').click()"},
      {"rtpl_wiz2", "", "document.getElementById('pickmonitors')",
       // The monitor picked in the walk of the containers (group, device, monitor), then on.
       "(function step(path) {"
       "  var walk = document.querySelector('div.monpick[data-for=\"pickmonitors\"]');"
       "  var b = walk && Array.from(walk.querySelectorAll('button.monpick-open, button.monpick-pick')).filter("
       "    function (b) { return b.getAttribute('data-id') === path[0]; })[0];"
       "  if (!b) { setTimeout(function () { step(path); }, 100); return; }"
       "  b.click();"
       "  if (path.length > 1) { step(path.slice(1)); return; }"
       "  document.getElementById('next').click();"
       "})(['3', '2', '10']);"},
      // Page 3 opens with the statistics of the monitor chosen on page 2.
      {"rtpl_wiz3", "", "document.querySelectorAll('#supported input').length > 0",
       "document.getElementById('next').click()"},
      {"rtpl_wiz4", "", "document.getElementById('done')",
       "document.getElementById('name').value = \"" + quoted + "\"; document.getElementById('finish').click()"},
      {"rtpl_hub", "", "document.getElementById('palettes').getAttribute('data-count') === '2'", ""},
      {"rtpl_cell", "/cfg/cgi?sid={sid}&area=rtemplates&action=edit&id=700&subid=3",
       "document.getElementById('cols')", "document.getElementById('addcol').click()"},
      {"rtpl_column", "", "document.getElementById('subeditor')", ""},
      {"rtpl_icons", "/cfg/cgi?sid={sid}&area=rtemplates&action=tnpicker&filename=" + encoded.to_string(),
       "document.getElementById('icons')", ""},
      // The data source's editor: its group opened in the tree, the device picked, done, then saved.
      {"rtpl_ds", "/cfg/cgi?sid={sid}&area=rtemplates&action=edit&id=700&subid=5",
       "(function () { var t = document.querySelector(\"#tree-data [data-id='1.3'] > .toggle\");"
       " if (t && !window.kxOpened) { window.kxOpened = true; t.click(); }"
       " return !!document.querySelector(\"#tree-data [data-id='1.3.2'] > .lbl\"); })()",
       "document.querySelector(\"#tree-data [data-id='1.3.2'] > .lbl\").click();"
       " document.getElementById('save').click();"},
      {"rtpl_ds_done", "", "document.getElementById('rtemplate')", "document.getElementById('save').click()"},
      {"rtpl_ds_saved", "", "document.getElementById('palettes')", ""},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.user.store.admin,
                                                          svc.user.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p)) << p.name;
  EXPECT_NE(run.find("rtpl_wiz3")->text.find("Time up"), std::string::npos) << run.find("rtpl_wiz3")->text;
  EXPECT_NE(run.find("rtpl_hub")->text.find(wizname), std::string::npos) << run.find("rtpl_hub")->text;
  EXPECT_NE(run.find("rtpl_hub")->text.find(name), std::string::npos);
  EXPECT_NE(run.find("rtpl_hub")->text.find(warm), std::string::npos) << "the palette's description as text";
  EXPECT_NE(run.find("rtpl_cell")->text.find(kx_test::hostile("Column")), std::string::npos)
      << run.find("rtpl_cell")->text;
  EXPECT_NE(run.find("rtpl_column")->text.find("Edit column"), std::string::npos) << run.find("rtpl_column")->text;
  EXPECT_NE(run.find("rtpl_icons")->text.find(icon), std::string::npos) << run.find("rtpl_icons")->text;
  EXPECT_NE(run.find("rtpl_ds")->text.find("lo <&>"), std::string::npos) << run.find("rtpl_ds")->text;
  EXPECT_NE(run.find("rtpl_ds")->text.find("Settings of the data source"), std::string::npos);
  EXPECT_EQ(svc.read_back("700", "print([i.text for i in r.find(\"datasources/ds/grps\")])"), "['2']\n");
}
