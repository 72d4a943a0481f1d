// What a report shows is what the account it is made for may view: `kxservice debug` and `kxrptsrv
// debug` in one installation on loopback, three accounts signed in through the form (the
// administrator, an account with the report rights that may not view monitors, and one that may),
// templates over all monitors, a group and one monitor whose table names each monitor and its
// device, and the built-in report of a device. Each account has each rendered in the report browser
// and mails one from it, publishes reports now to disk and by mail (an aiosmtpd relay), and two
// reports stored with an author are saved on their schedule. Python's html.parser reads the text of
// every report (a mail's HTML part through Python's email package): the monitors' and devices'
// names stand in it exactly where the account it is made for may view them and the selection holds
// them. A publisher stored by an account is authored by that account, whatever author its form posts.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/config_defaults.h"
#include "harness/smtp_recorder.h"
#include "harness/test_paths.h"
#include "page_user.h"
#include "record_read.h"
#include "rptsrv_run.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace fs = std::filesystem;

namespace {

const char* kSeeOther = "HTTP/1.1 303 Data elsewhere";

// The text of an HTML page, or of the HTML part of a mail (argv: "html"|"mail", file), one line.
const char* kText = R"py(
import email, email.policy, html.parser, sys
kind, path = sys.argv[1], sys.argv[2]
if kind == "mail":
    msg = email.message_from_binary_file(open(path, "rb"), policy=email.policy.default)
    part = msg.get_body(preferencelist=("html",))
    page = part.get_content() if part else ""
else:
    page = open(path, encoding="utf-8", errors="replace").read()
class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.parts, self.skip = [], 0
    def handle_starttag(self, tag, attrs):
        self.skip += tag in ("script", "style")
    def handle_endtag(self, tag):
        self.skip -= tag in ("script", "style") and self.skip > 0
    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)
t = Text()
t.feed(page)
print(" ".join(" ".join(t.parts).split()))
)py";

// A template of one table that names each monitor of its data source and the monitor's device.
std::string report_template(int id, const std::string& source) {
  return "<rtemplate><id>" + std::to_string(id) + "</id><typeid>3899977</typeid><acmode>everyone</acmode><nv><ui>"
         "<name>t" + std::to_string(id) + "</name></ui></nv><datasources><ds><subid>5</subid><type>many</type><name>"
         "Chosen</name>" + source + "</ds></datasources><timespans><ts><subid>1</subid><granularity>hour</granularity>"
         "<rangelength>1</rangelength></ts></timespans><cells><cell><subid>50</subid><type>tblmany</type><datasource>5"
         "</datasource><title>Table</title><cols><col><subid>51</subid><name>Name</name><type>p</type><prop>name</prop>"
         "</col><col><subid>52</subid><name>Parent</name><type>p</type><prop>mon.parent.name</prop></col><col><subid>53"
         "</subid><type>value</type><name>Availability</name><dataspec>avail</dataspec><timespan>1</timespan></col>"
         "</cols></cell></cells></rtemplate>";
}

// The report selections: what each names of the store. Every monitor is below the root group and
// below group 3 (devices 2 and 40); the third names monitor 41 of device 40 alone.
struct selection {
  int tpl;
  const char* what;
  const char* source;
  bool all;  // the store's own monitors 10 and 11 and their device too, else monitor 41 alone
  const char* drawn = "Name Parent Availability";  // the text of a report that was drawn
  const char* ids = "41 40";  // the ids an account that may not view them reads in their place
};
const selection kSelections[] = {
    {700, "all monitors", "<members><item>1</item></members>", true},
    {701, "a group", "<members><item>3</item></members>", true},
    {702, "one monitor", "<monitors><item>41</item></monitors>", false},
};
// The built-in report of a device's monitors, as the store makes it, opened for device 40.
const selection kBuiltin = {703, "a device's built-in report", "", false, "Monitor Availability Device Report for",
                            "40"};

struct account {
  std::string name, password;
  int64_t id;
  bool may_view;  // the monitors and their devices
  std::string jar, sid;
};

struct rights_run : kxtest::web_service_run {
  kxtest::page_user admin{*this};
  kxtest::rptsrv_run rptsrv{*this};
  kx_test::smtp_recorder relay;
  std::string tmp = inst.tmp.path;

  std::string text_of(const char* kind, const std::string& file) const {
    write_file(tmp + "/text.py", kText);
    return sh("/usr/bin/python3 " + tmp + "/text.py " + kind + " '" + file + "'");
  }
  kxtest::answer http(const account& a, const std::string& path, const std::string& body = "",
                      bool post = false) const {
    return kxtest::curl_page(a.jar, base() + path, a.jar + ".body", body, post);
  }
  std::string cfg(const account& a, const std::string& query) const {
    return "/cfg/cgi?sid=" + a.sid + "&" + query;
  }

  std::string stats(const account& a, const std::string& query) const {
    return "/stats/cgi?sid=" + a.sid + "&" + query;
  }
  // The report browser's render of the template, as the account's page shows it once done.
  std::string rendered(const account& a, int64_t tpl, const std::string& extra = "") const {
    const kxtest::answer frame = http(a, stats(a, "area=recent&action=frame&id=" + std::to_string(tpl) + extra));
    if (frame.status != kSeeOther) return "frame: " + frame.raw;
    const std::string view = frame.location.substr(base().size());
    std::string page;
    wait_for([&] {
      page = http(a, view).body;
      return page.find("rptstatus") == std::string::npos;
    }, 180000);
    const std::string file = tmp + "/view_" + std::to_string(a.id) + "_" + std::to_string(tpl) + ".htm";
    write_file(file, page);
    return text_of("html", file);
  }

  // A publisher of the template added through the report pages (`fields` beside its name and
  // template, and an author it is not), saved and published now; its id ("" when not stored).
  std::string publish(const account& a, int tpl, const std::string& mode, const std::string& fields) const {
    const kxtest::answer add = http(a, cfg(a, "area=reports&action=add&mode=" + mode));
    const std::string prefix = "&action=add&id=";
    const size_t at = add.location.find(prefix);
    if (add.status != kSeeOther || at == std::string::npos) return "";
    const std::string id = add.location.substr(at + prefix.size(), add.location.size() - at - prefix.size() - 1);
    const std::string page = cfg(a, "area=reports&action=add&id=" + id);
    http(a, page, "object/nv/ui/name=" + mode + "&object/rtemplate=" + std::to_string(tpl) + "&object/author=6001&" +
                      fields, true);
    http(a, page + "&save=true", "", true);
    if (!fs::exists(inst.dir + "/config/reports/" + id + ".x")) return "";
    http(a, cfg(a, "area=reports&action=edit&id=" + id + "&event=new"));
    return id;
  }
};

std::string record(const std::string& id, const std::string& author, const std::string& dir) {
  return "<report><id>" + id + "</id><typeid>3899992</typeid><subtype>disk</subtype><nv><ui><name>scheduled " + id +
         "</name></ui></nv><rtemplate>700</rtemplate><filename>" + id + ".htm</filename><dir>" + dir +
         "</dir><saveevery>15</saveevery><author>" + author + "</author></report>";
}

}  // namespace

TEST(ReportRightsRun, EachWayAReportGoesShowsOnlyWhatItsAccountMayView) {
  if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
  rights_run svc;
  ASSERT_TRUE(svc.relay.start()) << svc.relay.output();
  const uint16_t link = kxtest::free_port();
  kxtest::write_web_one_store(svc, kxtest::free_port(), link);
  const std::string c = svc.inst.dir + "/config/";
  write_file(c + "serversettings.x",
             "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv><mail><smtp><addr>"
             "127.0.0.1</addr><port>" + std::to_string(svc.relay.port()) + "</port></smtp></mail></misc>");
  for (const selection& sel : kSelections)
    write_file(c + "rtemplates/" + std::to_string(sel.tpl) + ".x", report_template(sel.tpl, sel.source));
  std::vector<account> accounts = {
      {svc.admin.store.admin, svc.admin.store.admin_password, 6001, true, "", ""},
      {"Lim", "pw-Lim", 6101, false, "", ""},
      {"Vic", "pw-Vic", 6102, true, "", ""},
  };
  const std::string rights = "<reports>63</reports><recent>15</recent><stats>15</stats>";
  write_file(c + "users/6101.x", "<user><id>6101</id><typeid>3899995</typeid><password>pw-Lim</password><accessmap>" +
                                     rights + "</accessmap><nv><ui><name>Lim</name></ui></nv></user>");
  write_file(c + "users/6102.x", "<user><id>6102</id><typeid>3899995</typeid><password>pw-Vic</password><accessmap>" +
                                     rights + "<monitors>9</monitors></accessmap><nv><ui><name>Vic</name></ui></nv>"
                                     "</user>");
  // Two reports saved on their schedule, their last save one interval ago less a few seconds.
  const std::string scheduled = svc.tmp + "/scheduled";
  const std::vector<std::pair<std::string, account*>> authored = {{"810", &accounts[1]}, {"811", &accounts[2]}};
  for (const auto& [id, author] : authored) {
    write_file(c + "reports/" + id + ".x", record(id, std::to_string(author->id), scheduled));
    write_file(svc.inst.dir + "/state/" + id + ".state", std::to_string(std::time(nullptr) - 900 + 30) + "\r\n");
  }
  {
    xml_ptr t(xml_new());
    for (const auto& [path, value] : {std::pair<const char*, const char*>{"id", "703"}, {"typeid", "3899959"},
                                      {"systype", "device"}, {"syshandle", "monitor-availability"},
                                      {"nv/ui/name", "Monitor Availability"}})
      xml_set_value_at_path(t.get(), path, value);
    config_apply_defaults(3899959, t.get(), false);
    write_file(c + "rtemplates/703.x", xml_to_string(t.get(), "rtemplate", false, -1));
  }
  ASSERT_TRUE(svc.rptsrv.start()) << svc.rptsrv.output();
  ASSERT_TRUE(svc.admin.start());
  for (account& a : accounts) {
    a.jar = svc.tmp + "/jar_" + std::to_string(a.id);
    a.sid = kx_test::form_login(svc.base(), a.name, a.password, a.jar);
    ASSERT_FALSE(a.sid.empty()) << a.name << "\n" << svc.inst.log();
  }

  // Each account's report by each way it goes: where its text was read from.
  struct output {
    const account* reader;
    const selection* sel;
    std::string way, text;
  };
  std::vector<output> outputs;
  const selection &all = kSelections[0], &group = kSelections[1];
  // The mail that reached `mailbox`: its text, "" when none came.
  auto mailed = [&](const std::string& mailbox) {
    std::string eml;
    EXPECT_TRUE(wait_for([&] {
      if (!fs::exists(svc.relay.mail_dir())) return false;
      for (const auto& e : fs::directory_iterator(svc.relay.mail_dir()))
        if (e.path().extension() == ".eml" && read_all(e.path().string()).find(mailbox) != std::string::npos)
          eml = e.path().string();
      return !eml.empty();
    }, 300000)) << mailbox << "\n" << svc.relay.output() << svc.inst.log();
    return eml.empty() ? std::string() : svc.text_of("mail", eml);
  };
  for (const account& a : accounts) {
    const std::string who = std::to_string(a.id);
    for (const selection& sel : kSelections) outputs.push_back({&a, &sel, "the report browser", svc.rendered(a, sel.tpl)});
    // The report the browser shows last, mailed from it.
    const kxtest::answer sent = svc.http(a, svc.stats(a, "area=recent&action=email&id=702&save=true"),
                                         "wiz%2Frtempl%2Femailto=browsed" + who + "%40example.test&wiz%2Frtempl%2F"
                                         "emailfrom=kx%40example.test&wiz%2Frtempl%2Fsubject=Browsed", true);
    EXPECT_EQ(sent.status, kSeeOther) << sent.raw;
    outputs.push_back({&a, &kSelections[2], "mailed from the report browser", mailed("browsed" + who + "@example.test")});
    outputs.push_back({&a, &kBuiltin, "the report browser", svc.rendered(a, kBuiltin.tpl, "&for=40")});
    const std::string disk = svc.publish(a, group.tpl, "disk", "");
    const std::string mailbox = "to" + who + "@example.test";
    const std::string mail = svc.publish(a, all.tpl, "email",
                                         "object/nv/emailfrom=kx%40example.test&object/nv/sendmail/emailto=" + mailbox);
    ASSERT_FALSE(disk.empty() || mail.empty()) << a.name << "\n" << svc.inst.log();
    // Stored by the account: its author, not the one posted.
    for (const std::string& id : {disk, mail})
      EXPECT_EQ(kxtest::record_paths(c + "reports/" + id + ".x", "author"), "author=" + who + "\n");
    const std::string saved = svc.inst.dir + "/wwwroot/saved/" + disk + ".htm";
    EXPECT_TRUE(wait_for([&] { return fs::exists(saved); }, 300000)) << a.name << "\n" << svc.inst.log();
    outputs.push_back({&a, &group, "published to disk", svc.text_of("html", saved)});
    outputs.push_back({&a, &all, "published by mail", mailed(mailbox)});
  }
  for (const auto& [id, author] : authored) {
    const std::string file = scheduled + "/" + id + ".htm";
    EXPECT_TRUE(wait_for([&] { return fs::exists(file); }, 300000)) << id << "\n" << svc.inst.log();
    outputs.push_back({author, &all, "saved on its schedule", svc.text_of("html", file)});
  }

  // The store's own monitors and device carry markup in their names, which the reports write as text.
  const std::vector<std::string> own = {"Monitor1<img", "Monitor2<img", "Device<img"};
  for (const output& o : outputs) {
    SCOPED_TRACE(o.reader->name + ", " + o.sel->what + ", " + o.way + ": " + o.text.substr(0, 3000));
    // The report was drawn.
    ASSERT_NE(o.text.find(o.sel->drawn), std::string::npos);
    for (const char* name : {"web port", "web one"})
      EXPECT_EQ(o.text.find(name) != std::string::npos, o.reader->may_view) << name;
    for (const std::string& name : own)
      EXPECT_EQ(o.text.find(name) != std::string::npos, o.reader->may_view && o.sel->all) << name;
    // The account that may not view them reads each monitor and device by its id.
    if (o.reader->may_view) continue;
    std::istringstream ids(o.sel->ids);
    for (std::string id; ids >> id;) EXPECT_NE(o.text.find(id), std::string::npos) << id;
  }
}
