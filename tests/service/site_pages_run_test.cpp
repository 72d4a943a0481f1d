// The site and log pages against `kxservice debug` on loopback after a form login (curl with a
// cookie jar), over the hostile store of the page kit: the settings pages save and apply what was
// posted (record files read by the outside reader: MD5, openssl, xmllint), a refused write answers
// "/editrejected.htm"; the backup download is read by a Python reader of the archive layout; the
// export stream parses with ElementTree and imports again by upload and by server path; the log
// list matches os.scandir, views match Python's own computation, roll and delete keep to plain
// names; kxrestore, driven in a terminal, restores the downloaded backup. Every page is then seen
// in headless Chromium with the hostile names as text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/web/rejected_reason.h"
#include "config/config_backup.h"
#include "harness/page_kit.h"
#include "harness/restore_terminal.h"
#include "page_user.h"
#include "record_read.h"
#include "store_records.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

// Ends at the folder's slash, so a caller appends a script name and its arguments directly, as in
// py + "tree_digest.py " + folder.
const std::string py = "/usr/bin/python3 " + kx_test::source_path("tests/service/");

// One installation with its signed-in administrator. The members are built in the order they stand
// in: admin is bound to svc and config is made from svc's folder, so svc has to stay first. The
// constructor only writes files; each test adds its own and then calls admin.start().
struct site_run {
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  std::string config = svc.inst.dir + "/config/";
  site_run() {
    // A second server settings file of another id: stale, not part of a backup.
    write_file(config + "oldserversettings.x", "<misc><id>777</id><typeid>3899999</typeid></misc>");
    // A plain user with the settings pages but no right on the accounts.
    write_file(config + "users/6003.x", "<user><id>6003</id><typeid>3899995</typeid><password>pw</password>"
                                        "<accessmap><site>3</site></accessmap><ui></ui><nv><ui><name>Sam</name></ui>"
                                        "</nv></user>");
    // Profile 700 lists action 701 in its col, and 701 names 700 as its parent. The backup, the
    // export and the delete and import round trip all use this pair. The hostile name is escaped
    // here so that the file itself stays well-formed.
    write_file(config + "alerts/700.x", "<profile><id>700</id><typeid>3899990</typeid><nv><ui><name>" +
                                            kx_test::page_kit_detail::xml_text(kx_test::hostile("Profile")) +
                                            "</name><enabled>true</enabled></ui></nv><col><u0>701</u0></col></profile>");
    write_file(config + "alerts/701.x", "<alert><id>701</id><typeid>1000006</typeid><parentid>700</parentid><nv><ui>"
                                        "<name>Log</name></ui><file>alerts.kx_log</file></nv></alert>");
    // A profile without a col: in the export it has no alerts element at all, which the shape
    // check prints as "702 [] True".
    write_file(config + "alerts/702.x", "<profile><id>702</id><typeid>3899990</typeid><nv><ui><name>Quiet</name>"
                                        "</ui></nv></profile>");
  }
  // Gives a target without host or port. The get and post helpers take it as it is, while tests
  // that run curl themselves put svc.base() in front. The sid is read at each call, so the call
  // belongs after the sign-in.
  std::string cgi(const std::string& rest) const { return "/cfg/cgi?sid=" + admin.sid + "&" + rest; }
  kxtest::answer get(const std::string& rest) const { return admin.http(cgi(rest)); }
  // The body may be empty. Saving and applying are posts of that kind: the values went over in an
  // earlier post, and the query alone says what to do with them.
  kxtest::answer post(const std::string& rest, const std::string& body) const { return admin.http(cgi(rest), body, true); }
  std::string paths(const std::string& file, const std::string& list) const {
    return kxtest::record_paths(config + file, list);
  }
  // A download into `file`; answers the head.
  std::string download(const std::string& rest, const std::string& file, const std::string& jar = "") const {
    // With -D - the response head goes to standard output and becomes the return value, while -o
    // sends the body to the file. The single quotes keep the shell from taking the & signs of the
    // address as its own. An empty jar means the administrator's; the sid is the administrator's
    // in either case.
    return sh("curl -s --max-time 120 -D - -o " + file + " -b " + (jar.empty() ? admin.jar : jar) + " '" + svc.base() +
              "/cfg/cgi?sid=" + admin.sid + "&" + rest + "'");
  }
  // The last argument turns off parse exceptions, so output that is no JSON gives a discarded
  // value here instead of ending the test inside the parser.
  nlohmann::json backup(const std::string& file) const {
    return nlohmann::json::parse(sh(py + "backup_reader.py " + file), nullptr, false);
  }
  // An object from file path to MD5. The paths are relative to the folder given, which lets the
  // digests of two different roots be compared key by key.
  nlohmann::json digest(const std::string& folder) const {
    return nlohmann::json::parse(sh(py + "tree_digest.py " + folder), nullptr, false);
  }
};

// Status lines are compared whole, reason phrase included, so a change of the wording alone fails
// these tests too.
constexpr const char* see_other = "HTTP/1.1 303 Data elsewhere";
constexpr const char* ok_page = "HTTP/1.1 200 ok";

// Redirects are checked by their tail, which leaves the start of the location open. The length
// test comes first because size() is unsigned: a tail longer than s would make the subtraction
// wrap round to a huge offset.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Each settings page goes through the same steps: a get, a post of values, then an empty post with
// save=true or apply=true, and last a look into the record file on disk. The redirect tells where
// the page sends the browser after each step.
TEST(SitePagesRun, SettingsPagesSaveApplyAndRefuse) {
  site_run run;
  ASSERT_TRUE(run.admin.start());

  const kxtest::answer form = run.get("area=site&action=edit");
  ASSERT_EQ(form.status, ok_page) << form.body;
  // The proxy fields are named where the site settings record reads its proxies from.
  for (const char* field : {"object/httpproxy/http/addr", "object/httpproxy/http/port", "object/httpproxy/https/addr",
                            "object/httpproxy/https/port"})
    EXPECT_NE(form.body.find(std::string("name=\"") + field + "\""), std::string::npos) << field;
  // Taken before the first post, to show further down that posting values without save leaves the
  // file byte for byte as it was.
  const std::string before = read_all(run.config + "serversettings.x");
  // Four rows, of which two survive the save. type0 has an empty value but the caption None and is
  // kept, type1 is an ordinary row and is kept, type2 has a caption with an empty value and is
  // dropped, and type3 repeats type1 and is dropped.
  const std::string types =
      "&object/devicetypes/type0/caption=None&object/devicetypes/type0/value=&object/devicetypes/type1/caption=Router"
      "&object/devicetypes/type1/value=r&object/devicetypes/type2/caption=Empty&object/devicetypes/type2/value="
      "&object/devicetypes/type3/caption=Router&object/devicetypes/type3/value=r";
  // A credential nobody may use does not become the proxy's.
  const kxtest::answer posted =
      run.post("area=site&action=edit", "object/httpproxy/http/addr=proxy.test&object/httpproxy/credid=9999" + types);
  EXPECT_EQ(posted.status, see_other);
  EXPECT_TRUE(ends_with(posted.location, "&area=site&action=edit&")) << posted.location;
  EXPECT_EQ(read_all(run.config + "serversettings.x"), before) << "a post changes only the edit object";
  // The body is empty on purpose: what reaches the file must come from the earlier post, kept by
  // the service between the two requests.
  const kxtest::answer saved = run.post("area=site&action=edit&save=true", "");
  EXPECT_EQ(saved.status, see_other);
  EXPECT_TRUE(ends_with(saved.location, "&area=self&action=config&")) << saved.location;
  EXPECT_EQ(run.paths("serversettings.x", "id httpproxy/http/addr httpproxy/credid devicetypes/type0/caption "
                                          "devicetypes/type1/value devicetypes/type2 devicetypes/type3 nv/startwizard"),
            "id=5100\nhttpproxy/http/addr=proxy.test\nhttpproxy/credid=<none>\ndevicetypes/type0/caption=None\n"
            "devicetypes/type1/value=r\ndevicetypes/type2=<none>\ndevicetypes/type3=<none>\nnv/startwizard=false\n");
  // A second way to the same value: the record is turned into XML and xmllint has to parse it, so
  // a record that gives broken XML fails here even if the path lookup above worked.
  EXPECT_EQ(sh(kxtest::record_reader_command() + " --xml " + run.config +
               "serversettings.x | xmllint --xpath 'string(/*/httpproxy/http/addr)' -"),
            "proxy.test\n");

  // Log settings: every row names its category, the last ones of the long label chain too; apply
  // stays on the page.
  const kxtest::answer logs = run.get("area=site&action=logs");
  ASSERT_EQ(logs.status, ok_page);
  for (const char* row : {"<tr class=\"right\" data-name=\"monfail\"><td>A monitor test failed</td>",
                          "<tr class=\"right\" data-name=\"ipreject\"><td>A connection from a refused address</td>",
                          "<tr class=\"right\" data-name=\"proctrace\"><td>Traces of external programs</td>",
                          "<tr class=\"right\" data-name=\"mainttrace\"><td>Traces of maintenance windows</td>",
                          "<tr class=\"right\" data-name=\"maintwarn\"><td>Warnings of maintenance windows</td>",
                          "<tr class=\"right\" data-name=\"debug\"><td>Debugging traces</td>"})
    EXPECT_NE(logs.body.find(row), std::string::npos) << row << "\n" << logs.body;
  // One right is turned off and one on. monrecover is left out of the post and must still come out
  // as true below, so a partial post does not clear the rows it leaves out.
  EXPECT_EQ(run.post("area=site&action=logs", "object/nv/rights/monfail=false&object/nv/rights/profuse=true").status,
            see_other);
  const kxtest::answer applied = run.post("area=site&action=logs&apply=true", "");
  EXPECT_TRUE(ends_with(applied.location, "&area=site&action=logs&")) << applied.location;
  EXPECT_EQ(run.paths("logsettings.x", "nv/rights/monfail nv/rights/profuse nv/rights/monrecover"),
            "nv/rights/monfail=false\nnv/rights/profuse=true\nnv/rights/monrecover=true\n");

  // Quirks: save goes back to the server settings.
  ASSERT_EQ(run.get("area=site&action=quirks").status, ok_page);
  // The quirk is posted here and saved by the next request, whose body is empty.
  EXPECT_EQ(run.post("area=site&action=quirks", "object/quirks/q0/name=webtimeout&object/quirks/q0/value=7").status,
            see_other);
  EXPECT_TRUE(ends_with(run.post("area=site&action=quirks&save=true", "").location, "&area=site&action=edit&"));
  EXPECT_EQ(run.paths("quirks.x", "quirks/q0/name quirks/q0/value"), "quirks/q0/name=webtimeout\nquirks/q0/value=7\n");

  // Discovery recommendations: services sorted by description; apply goes where save goes.
  const kxtest::answer recs = run.get("area=site&action=discovrecs");
  ASSERT_EQ(recs.status, ok_page);
  // The three names stand in alphabetical order as I, M, W, so their positions in the page show
  // the sorting.
  const size_t iis = recs.body.find("IIS Admin Service"), www = recs.body.find("World Wide Web Publishing Service"),
               exchange = recs.body.find("Microsoft Exchange IMAP4");
  // Of the three positions only this one needs a check of its own. A missing name gives npos, the
  // largest size_t, so a missing iis or exchange already fails as the left side of its comparison,
  // but a missing www would pass as the right side.
  ASSERT_NE(www, std::string::npos) << recs.body;
  EXPECT_LT(iis, exchange);
  EXPECT_LT(exchange, www);
  EXPECT_EQ(run.post("area=site&action=discovrecs", "object/nv/services/u0/recommend=false").status, see_other);
  EXPECT_TRUE(ends_with(run.post("area=site&action=discovrecs&apply=true", "").location, "&area=self&action=config&"));
  // Only recommend was posted for u0. That its handle is in the file as well shows that the record
  // is written with the fields the post did not name.
  EXPECT_EQ(run.paths("discovrecs.x", "nv/services/u0/recommend nv/services/u0/handle"),
            "nv/services/u0/recommend=false\nnv/services/u0/handle=IIS ADMIN\n");

  // A record file that cannot be written: the rejected page, and the record file stays as it was.
  std::filesystem::remove(run.config + "quirks.x");
  // A folder in the file's place makes the write fail whatever the permissions are. Mode bits
  // would not do, since they do not hold back a test that runs as root.
  std::filesystem::create_directories(run.config + "quirks.x");
  ASSERT_EQ(run.get("area=site&action=quirks").status, ok_page);
  const kxtest::answer refused = run.post("area=site&action=quirks&save=true", "");
  EXPECT_EQ(refused.status, see_other);
  EXPECT_EQ(webtest::rejected_reason(refused.location),
            "The quirks settings' file could not be written (Access is denied), so the change was not saved");
  // The folder is still there, so the failed save did not clear the way by removing what stood
  // under the name.
  EXPECT_TRUE(std::filesystem::is_directory(run.config + "quirks.x"));
}

// Covers the archive without a credential, its restore in a terminal, archives with a credential
// that encrypts and one that does not, the manual page, and last a user who lacks the right on the
// accounts.
TEST(SitePagesRun, BackupArchiveReadByAnOutsideReader) {
  site_run run;
  ASSERT_TRUE(run.admin.start());
  const std::string file = run.svc.inst.tmp.path + "/plain.kxbackup";
  // No manual and no cred in the query: the plain backup, which must come without the credentials
  // file.
  const std::string head = run.download("area=site&action=backup", file);
  EXPECT_EQ(head.substr(0, head.find("\r\n")), ok_page) << head;
  EXPECT_NE(head.find("Content-Type: application/octet-stream\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Disposition: attachment; filename=kx_ManualBackup.kxbackup\r\n"), std::string::npos);
  // Compared with the size of the file curl wrote, so both a wrong header and a body cut short
  // show up.
  EXPECT_NE(head.find("Content-Length: " + std::to_string(std::filesystem::file_size(file)) + "\r\n"),
            std::string::npos)
      << head;
  const nlohmann::json plain = run.backup(file);
  ASSERT_TRUE(plain.value("ok", false)) << plain.dump();
  std::vector<std::string> names;
  for (const auto& e : plain["entries"]) names.push_back(e["name"]);
  // Looks for an entry by the end of its name, so a folder in front of the name would not matter.
  auto has = [](const std::vector<std::string>& list, const std::string& tail) {
    for (const std::string& n : list)
      if (ends_with(n, tail)) return true;
    return false;
  };
  EXPECT_TRUE(has(names, "config.xml")) << plain.dump();
  EXPECT_TRUE(has(names, "serversettings.x")) << plain.dump();
  EXPECT_TRUE(has(names, "10.x") && has(names, "700.x") && has(names, "6003.x")) << plain.dump();
  EXPECT_FALSE(has(names, "oldserversettings.x")) << "a stale singleton file: " << plain.dump();
  EXPECT_FALSE(has(names, "credentials.db")) << "without an encryption credential";
  // Each record is keyed by its name and holds the id first and the type id second. Any entry of
  // the server settings type must be 5100, so the stale file with id 777 would be caught here
  // under whatever name it was stored.
  for (const auto& [name, rec] : plain["records"].items())
    if (rec[1] == "3899999") {
      EXPECT_EQ(rec[0], "5100") << name;
    }

  // kxrestore, run as an administrator would in a terminal, puts the downloaded archive back into
  // an empty installation: every record and state file where the live one is, with the archive's
  // bytes, and config.xml as it was (-configxml).
  {
    // The live digests are taken from the installation's own root and the restored ones from the
    // terminal's root; a file is in the right place when the same relative path exists in both.
    const nlohmann::json live = run.digest(run.svc.inst.dir);
    const std::string config_xml = read_all(run.svc.inst.dir + "/config.xml");
    // Every program of the build sits in its bin/ folder.
    const std::string program = std::filesystem::path(kx_test::program_file("kxservice")).parent_path() / "kxrestore";
    kx_test::restore_terminal restore(program, "");
    ASSERT_TRUE(restore.services_made);
    // One step a line: expect waits for a text on the screen, send types, exit gives the wanted
    // exit code. The doubled backslash hands \x1b to the driver as text. Escape followed by a
    // letter is what a terminal sends for Alt with that letter, so the dialogs are driven by
    // Alt+N, Alt+R and Alt+E.
    const std::string steps = "expect Select the backup file you would like to restore.\n"
                              "send " + file + "\n"
                              "send \\x1bn\n"
                              "expect Backup Summary\n"
                              "expect A Credential was not used to back up the Credential\n"
                              "send \\x1bn\n"
                              "expect The following table displays any warnings detected before the restore\n"
                              "send \\x1br\n"
                              "expect Restore Complete.\n"
                              "expect ok        Restore Complete\n"
                              "send \\x1be\n"
                              "exit 0\n";
    std::string why;
    // A return of 0 is success; otherwise why holds the explanation that is printed with the
    // failure.
    EXPECT_EQ(restore.drive(steps, "-configxml", "", kx_test::binary_path("tests/service/screens/kxrestore"),
                            why),
              0)
        << why;
    const nlohmann::json restored = run.digest(restore.root.path);
    // Checked on its own against the text read before the restore, because the loop below leaves
    // config.xml out: the archive's MD5 is not that of the plain file.
    EXPECT_EQ(read_all(restore.path("config.xml")), config_xml);
    size_t files = 0;
    for (const auto& e : plain["entries"]) {
      const uint32_t kind = e["kind"];
      // Not plain files here: config.xml (scrambled in the archive), the credentials, and files
      // that were no readable record (kind 0, which the restore leaves out).
      if (kind == config_backup_kind_credentials || kind == config_backup_kind_config_xml || kind == 0) continue;
      ++files;
      const std::string name = e["name"];
      // Stays empty unless one restored file has both the entry's name and its MD5, so a file with
      // the right name and other bytes counts as missing. The slash before the name keeps 10.x
      // from matching a file such as 110.x.
      std::string at;
      for (const auto& [path, md5] : restored.items())
        if (ends_with(path, "/" + name) && md5 == e["md5"]) at = path;
      EXPECT_FALSE(at.empty()) << name << " with the archive's bytes: " << restored.dump();
      EXPECT_TRUE(live.contains(at)) << at << " is not where the installation keeps " << name;
    }
    // Guards the loop above: if it had skipped every entry, its checks would have passed without
    // looking at anything.
    EXPECT_GE(files, 5u) << "the records and state files of the test's store: " << plain.dump();
    // The one extra file is config.xml, which the loop skips but -configxml restores. With 5
    // counted files there must be 6 in the folder, so a file nobody asked for fails the test as
    // well.
    EXPECT_EQ(restored.size(), files + 1) << restored.dump();
    struct stat st {};
    ASSERT_EQ(::stat(restore.path("config/users/6003.x").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "an account's record is for the service only";
  }

  // Both credentials get the same two secrets and differ in one option, opt7 against opt6, so the
  // difference between their archives comes from that option. The + is form encoding for a space:
  // the second secret is "archive pw".
  const std::string secrets = "&object/init/secret0exist=true&object/init/secret0=backup&object/init/secret1exist=true"
                              "&object/init/secret1=archive+pw";
  const std::string encrypting = run.admin.add_credential("object/nv/ui/name=vault" + secrets + "&object/init/opt7=true");
  const std::string other = run.admin.add_credential("object/nv/ui/name=plain" + secrets + "&object/init/opt6=true");
  // An empty id means that the credential was not made. The test stops here, since the requests
  // below would then ask for a backup with no credential at all.
  ASSERT_FALSE(encrypting.empty());
  ASSERT_FALSE(other.empty());
  const std::string sealed = run.svc.inst.tmp.path + "/sealed.kxbackup";
  // The returned head is not needed, as the archive itself is judged. The same file is used again
  // for the second credential, and curl overwrites it.
  run.download("area=site&action=backup&manual=true&backup=true&cred=" + encrypting, sealed);
  const nlohmann::json with = run.backup(sealed);
  ASSERT_TRUE(with.value("ok", false)) << with.dump();
  names.clear();
  for (const auto& e : with["entries"]) names.push_back(e["name"]);
  EXPECT_TRUE(has(names, "credentials.db")) << with.dump();
  EXPECT_EQ(with["credential"], "vault");
  run.download("area=site&action=backup&manual=true&backup=true&cred=" + other, sealed);
  // Read again after the second download, and the list of names is emptied first so that nothing
  // from the first archive is left in it.
  const nlohmann::json without = run.backup(sealed);
  names.clear();
  for (const auto& e : without["entries"]) names.push_back(e["name"]);
  EXPECT_FALSE(has(names, "credentials.db")) << "not an encryption credential: " << without.dump();

  // The manual page: a chosen credential that cannot encrypt shows so; a post becomes a download.
  EXPECT_EQ(run.get("area=site&action=backup&manual=true").status, ok_page);
  // This post only stores the choice and comes back to the page; the page view after it shows
  // data-encrypt="false" because opt6 is not the encrypting option.
  const kxtest::answer chosen = run.post("area=site&action=backup&manual=true", "ui2/backup/credid=" + other);
  EXPECT_TRUE(ends_with(chosen.location, "&area=site&action=backup&manual=true&")) << chosen.location;
  EXPECT_NE(run.get("area=site&action=backup&manual=true").body.find("data-encrypt=\"false\""), std::string::npos);
  // The x makes the id something other than digits. The redirect then carries cred=0, not the
  // digits in front of the x, so with an id of 123 the value 123x gives 0 and not 123.
  const kxtest::answer asked = run.post("area=site&action=backup&manual=true&backup=true", "cred=" + encrypting + "x");
  EXPECT_TRUE(ends_with(asked.location, "&manual=true&backup=true&cred=0&")) << "only digits: " << asked.location;

  // Without the view right on the accounts: 403 for the backup, the export and the import.
  const std::string jar = run.svc.inst.tmp.path + "/samjar";
  // Sam gets a jar and a session of his own, so the administrator's cookies stay as they are.
  const std::string sid = kx_test::form_login(run.svc.base(), "Sam", "pw", jar);
  ASSERT_FALSE(sid.empty());
  for (const char* action : {"backup", "export", "import"}) {
    const std::string code = sh("curl -s -o /dev/null -w '%{http_code}' -b " + jar + " '" + run.svc.base() +
                                "/cfg/cgi?sid=" + sid + "&area=site&action=" + action + "'");
    EXPECT_EQ(code, "403") << action;
  }
  // The counter-check: the same session opens the settings page, so the three 403 answers above
  // come from the missing right and not from a login that failed.
  EXPECT_EQ(sh("curl -s -o /dev/null -w '%{http_code}' -b " + jar + " '" + run.svc.base() + "/cfg/cgi?sid=" + sid +
               "&area=site&action=edit'"),
            "200");
}

// The ElementTree check of an export document: the element names in order and the profiles' actions.
std::string export_shape(const std::string& file) {
  // The script stands in single quotes for the shell and so uses double quotes throughout. The
  // first line printed is the root's tag and a tag:id for each child; then each profile gets its
  // id, its action ids and True if it has no alerts element, as in "700 ['701'] False". A document
  // that does not parse raises an error before anything is printed.
  return sh("/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as ET\n"
            "r = ET.parse(sys.argv[1]).getroot()\n"
            "print(r.tag, \" \".join(e.tag + \":\" + (e.findtext(\"id\") or \"\") for e in r))\n"
            "for p in r.findall(\"profile\"):\n"
            "  print(p.findtext(\"id\"), [a.findtext(\"id\") for a in p.findall(\"alerts/alert\")], "
            "p.find(\"alerts\") is None)' " + file);
}

TEST(SitePagesRun, ExportStreamsAndImportsBack) {
  site_run run;
  // Enough monitors that the document passes many 4 KiB blocks.
  for (int id = 100; id < 400; ++id)
    write_file(run.config + "monitors/" + std::to_string(id) + ".x",
               kxtest::monitor_record(id, 31, "bulk" + std::to_string(id), "<addr>127.0.0.1</addr><port>9</port>"));
  // Started after the 300 bulk monitors, ids 100 to 399, are on disk.
  ASSERT_TRUE(run.admin.start());

  // true, 1 and True all count as a tick, as the monitors, groups and profiles in the document
  // show. The check here is just that the post was answered with a redirect.
  EXPECT_EQ(run.post("area=site&action=export",
                     "pending/export_monitors=true&pending/export_groups=1&pending/export_profiles=True"
                     "&pending/export_maints=yes")
                .location.empty(),
            false);
  // The order is post, page view, stream, and the later block for the client that leaves keeps it
  // too. A stream asked for without a fresh choice comes back empty, as a check further down
  // shows.
  ASSERT_EQ(run.get("area=site&action=export").status, ok_page);
  const std::string doc = run.svc.inst.tmp.path + "/export.xml";
  const std::string head = run.download("area=site&action=export&cmd=view", doc);
  // The stream is answered as HTTP/1.0 without a Content-Length, so the end of the connection is
  // the end of the document. A cut stream would look complete to curl, which makes the check for
  // the closing tag the proof that everything came.
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.0 200 OK") << head;
  EXPECT_NE(head.find("Content-Type: text/plain\r\n"), std::string::npos);
  EXPECT_NE(head.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_EQ(head.find("Content-Length"), std::string::npos);
  const std::string text = read_all(doc);
  // Ten characters: eight for the tag and two for the line end.
  EXPECT_EQ(text.substr(0, 10), "<export>\r\n");
  EXPECT_TRUE(ends_with(text, "</export>\r\n"));
  const std::string shape = export_shape(doc);
  // Monitors, then containers, then profiles (maintenance "yes" is no choice); 700 with its action.
  const size_t last_monitor = shape.rfind("monitor:"), first_group = shape.find("group:"),
               first_profile = shape.find("profile:");
  // The one position checked by itself. A missing monitor or group gives npos on the left side of
  // a comparison below and fails there, whereas a missing profile would let its comparison pass.
  ASSERT_NE(first_profile, std::string::npos) << shape;
  // rfind with position 0 tries the very start only, so this asks whether the text begins with the
  // root's tag.
  EXPECT_EQ(shape.rfind("export ", 0), 0u) << shape;
  EXPECT_LT(last_monitor, first_group) << shape;
  EXPECT_LT(shape.rfind("group:"), first_profile) << shape;
  EXPECT_EQ(shape.find("maintenance:"), std::string::npos);
  EXPECT_NE(shape.find("700 ['701'] False"), std::string::npos) << shape;
  EXPECT_NE(shape.find("702 [] True"), std::string::npos) << shape;

  // The form's one step: its ticks posted with cmd=view come back at once as a named .xml file.
  const std::string direct = run.svc.inst.tmp.path + "/direct.xml";
  // The --data option makes curl send a post. The head is kept because the file name stands in it,
  // and the body goes to a file for the shape check.
  const std::string direct_head =
      sh("curl -s --max-time 120 -D - -o " + direct + " -b " + run.admin.jar +
         " --data 'pending/export_profiles=true' '" + run.svc.base() + run.cgi("area=site&action=export&cmd=view") + "'");
  EXPECT_NE(direct_head.find("\r\nContent-Disposition: attachment; filename=\"kestrix-export-"), std::string::npos)
      << direct_head;
  EXPECT_NE(direct_head.find(".xml\"\r\n"), std::string::npos) << direct_head;
  const std::string direct_shape = export_shape(direct);
  EXPECT_NE(direct_shape.find("profile:700"), std::string::npos) << direct_shape;
  EXPECT_EQ(direct_shape.find("monitor:"), std::string::npos) << direct_shape;
  // Nothing ticked: the page says so and sends no document.
  const kxtest::answer none = run.post("area=site&action=export&cmd=view", "pending/none=1");
  EXPECT_EQ(none.status, ok_page);
  EXPECT_NE(none.body.find("id=nochoice>Nothing was exported"), std::string::npos) << none.body;
  EXPECT_EQ(none.body.find("<export>"), std::string::npos) << none.body;

  // The choice was shown once: the next stream has no option set.
  EXPECT_EQ(sh("curl -s --max-time 20 -b " + run.admin.jar + " '" + run.svc.base() +
               run.cgi("area=site&action=export&cmd=view") + "'"),
            "<export>\r\n</export>\r\n");

  // A client that leaves after 4 KiB ends the export; the service goes on serving.
  run.post("area=site&action=export", "pending/export_monitors=true");
  // This page view takes the place of the browser showing the form after the post; the stream
  // below then has the monitors to send.
  run.get("area=site&action=export");
  // -N stops curl from holding output back. head ends after 4096 bytes, curl can then no longer
  // write to the pipe and drops the connection while the service is still sending. The count shows
  // that the stream had started.
  EXPECT_EQ(sh("curl -s -N --max-time 60 -b " + run.admin.jar + " '" + run.svc.base() +
               run.cgi("area=site&action=export&cmd=view") + "' | head -c 4096 | wc -c"),
            "4096\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run.get("area=site&action=edit").status, ok_page);

  // Round trip: monitor 10 and profile 700 go, the upload brings them back as they were.
  const std::string monitor_paths = "id typeid parentid nv/ui/name nv/addr tags/t0/name";
  // The hand-made files are plain XML: what they held, as the reader gives it.
  const std::string monitor_before = "id=10\ntypeid=31\nparentid=2\nnv/ui/name=" + run.admin.store.monitor_names[0] +
                                     "\nnv/addr=127.0.0.1\ntags/t0/name=" + kx_test::hostile("MonitorTag") + "\n";
  // Built from the values the files were written with and not from a read of them, so the import
  // is measured against the starting state.
  const std::string profile_before = "id=700\nnv/ui/name=" + kx_test::hostile("Profile") + "\ncol/u0=701\n";
  // The two delete actions are called in different ways: the monitor's id stands in the query, the
  // profile's in the body.
  EXPECT_EQ(run.post("area=monitors&action=del&id=10", "").status, see_other);
  EXPECT_EQ(run.post("area=alerts&action=del", "id=700").status, see_other);
  // Both files must really be gone, or finding them after the import would prove nothing.
  ASSERT_FALSE(std::filesystem::exists(run.config + "monitors/10.x"));
  ASSERT_FALSE(std::filesystem::exists(run.config + "alerts/700.x"));
  // The 302 records are written together, outside the lock: seconds even on a loaded machine; the
  // waits for the answer and the end are generous still.
  const std::string upload = sh("curl -s -o /dev/null -w '%{http_code}' --max-time 120 -b " + run.admin.jar +
                                " -F pending/import_monitors=true -F pending/import_profiles=true -F upload=@" + doc +
                                " '" + run.svc.base() + run.cgi("area=site&action=import&apply=true") + "'");
  // The bare code of the usual redirect. curl does not follow it, so the result page is fetched
  // separately below.
  EXPECT_EQ(upload, "303");
  // Fetched once, without waiting: after an upload the import has to be completed by the time its
  // redirect is answered, unlike the import by server path below.
  const kxtest::answer results = run.get("area=site&action=import");
  EXPECT_NE(results.body.find("data-status=\"completed\""), std::string::npos) << results.body;
  EXPECT_NE(results.body.find("<tr class=\"sucess\">"), std::string::npos);
  // 302 is the 300 bulk monitors and the two others, 10 and 11. Here 301 are replaced and 10 is
  // made anew; the import by path gives the same count with 11 as the new one.
  EXPECT_NE(results.body.find("data-monitors=\"302\""), std::string::npos) << "all monitors replaced or made";
  // Profiles 700 and 702. Actions are not counted among them.
  EXPECT_NE(results.body.find("data-profiles=\"2\""), std::string::npos);
  EXPECT_EQ(run.paths("monitors/10.x", monitor_paths), monitor_before);
  EXPECT_EQ(run.paths("alerts/700.x", "id nv/ui/name col/u0"), profile_before);
  // The action was not ticked separately: it stands inside its profile in the document and returns
  // with it.
  EXPECT_TRUE(std::filesystem::exists(run.config + "alerts/701.x"));

  // By server path, on the "siteimport" thread: in progress, then completed with the counts.
  EXPECT_EQ(run.post("area=monitors&action=del&id=11", "").status, see_other);
  // %22 is a double quote, so the path arrives in quotes, the way file managers copy it, and must
  // still be found.
  const kxtest::answer started =
      run.post("area=site&action=import&apply=true", "pending/file=%22" + doc + "%22&pending/import_monitors=1");
  EXPECT_EQ(started.status, see_other);
  std::string page;
  // Each try stores the page in the outer variable, so after a timeout the message shows the last
  // state seen and after success the checks below read the completed page.
  EXPECT_TRUE(wait_for([&] {
    page = run.get("area=site&action=import").body;
    return page.find("data-status=\"completed\"") != std::string::npos;
  }, 120000)) << page;
  EXPECT_NE(page.find("data-monitors=\"302\""), std::string::npos) << page;
  EXPECT_TRUE(std::filesystem::exists(run.config + "monitors/11.x"));

  // Refusals of the whole document, with their texts.
  ASSERT_EQ(::mkfifo((run.svc.inst.tmp.path + "/fifo.xml").c_str(), 0600), 0);
  // 20,480,001 bytes, one more than 20,000 times 1024. The content is blanks, but the expected
  // text is about the size, so the size is judged before the XML.
  write_file(run.svc.inst.tmp.path + "/big.xml", std::string(20480001, ' '));
  struct refusal {
    std::string body, text;
  } refusals[] = {
      {"pending/file=" + run.svc.inst.tmp.path + "/fifo.xml", "XML (import) file would not open for reading"},
      {"pending/file=" + run.svc.inst.tmp.path + "/missing.xml", "XML (import) file would not open for reading"},
      {"pending/file=" + run.svc.inst.tmp.path + "/big.xml",
       "The import file exceeds the maximum allowable size of 20 megabytes."},
      {"once/xmltext=%3Cexport%3E%0A%3Cmonitor%3E%0A%3Cid%3E1%3C%2Fidd%3E", "Error parsing XML at line 3, character "},
  };
  for (const refusal& r : refusals) {
    run.post("area=site&action=import&apply=true", r.body + "&pending/import_monitors=true");
    EXPECT_TRUE(wait_for([&] {
      page = run.get("area=site&action=import").body;
      return page.find("data-status=\"rejected\"") != std::string::npos;
    }, 60000)) << r.body << page;
    EXPECT_NE(page.find(r.text), std::string::npos) << page;
    // Clears the rejected result. Without it the next round could find the earlier rejection still
    // on the page and stop waiting before its own import was judged.
    run.get("area=site&action=import&event=cancel");
  }
}

TEST(SitePagesRun, LogPagesListViewRollAndDelete) {
  site_run run;
  // The folder gets ordinary logs and awkward neighbours: an extension in capitals, a hidden file,
  // another extension, a folder named like a log, and a link that leads out of the folder.
  const std::string logs = run.svc.inst.dir + "/logs/";
  write_file(logs + "kx.log", "first\nsecond\n");
  write_file(logs + "b.TXT", "no final newline\nlast");
  write_file(logs + ".hidden.log", "h\n");
  write_file(logs + "other.dat", "d\n");
  write_file(logs + "sub.log/inner.log", "i\n");
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + " of the big log\n";
  write_file(logs + "big.log", big);
  // The same 3000 lines without the last newline, so the views can be compared on both kinds of
  // ending.
  write_file(logs + "big2.log", big.substr(0, big.size() - 1));
  // The link has a log's name but leads to the server settings. Viewing, deleting and rolling it
  // are all refused below.
  std::filesystem::create_symlink(run.config + "serversettings.x", logs + "link.log");
  ASSERT_TRUE(run.admin.start());

  const kxtest::answer list = run.get("area=logs&action=list");
  ASSERT_EQ(list.status, ok_page);
  write_file(run.svc.inst.tmp.path + "/list.html", list.body);
  // The page is saved so that the checker can compare its rows with the folder's real content.
  EXPECT_EQ(sh(py + "log_list_check.py " + run.svc.inst.tmp.path + "/list.html " + logs), "same\n");
  EXPECT_TRUE(kx_test::unescaped_in(list.body).empty()) << list.body;
  const kxtest::answer sorted = run.post("area=logs&action=list", "sort=length");
  EXPECT_TRUE(ends_with(sorted.location, "&area=logs&action=list&")) << sorted.location;

  // Views against Python's computation, on files with and without a final newline.
  struct view {
    // An empty field leaves its parameter out of the query. For the expected text an empty lines
    // then counts as 250, the page's default, and an empty percent is passed as "-".
    std::string file, lines, percent;
    bool rev;
  } views[] = {
      {"big.log", "", "", false},  {"big.log", "1", "", false},  {"big.log", "2", "", false},
      {"big2.log", "1", "", false}, {"big.log", "3", "", true},  {"big2.log", "3", "", true},
      {"big.log", "", "50", false}, {"big2.log", "", "12.5", false}, {"big.log", "", "100", false},
      {"b.TXT", "5", "", true},     {"kx.log", "250", "", true}, {"big.log", "5000", "", true},
  };
  for (const view& v : views) {
    std::string query = "area=logs&action=view&sel=" + v.file;
    if (!v.lines.empty()) query += "&lines=" + v.lines;
    if (!v.percent.empty()) query += "&percent=" + v.percent;
    if (v.rev) query += "&rev=true";
    const std::string got = run.svc.inst.tmp.path + "/view.out", want = run.svc.inst.tmp.path + "/view.want";
    const std::string head = run.download(query, got);
    // Keeps a browser from guessing another type for log text that happens to look like HTML.
    EXPECT_NE(head.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
    sh(py + "log_view_expect.py " + logs + v.file + " " + (v.lines.empty() ? "250" : v.lines) + " " +
       (v.percent.empty() ? "-" : v.percent) + (v.rev ? " true" : " false") + " > " + want);
    EXPECT_EQ(read_all(got), read_all(want)) << query;
  }
  // A post comes back as the same view.
  const kxtest::answer again = run.post("area=logs&action=view&lines=3&rev=true", "sel=kx.log");
  // The name comes from the body, the other two values from the query, and the redirect joins them
  // into one address that can be reloaded without posting again.
  EXPECT_TRUE(ends_with(again.location, "&area=logs&action=view&sel=kx.log&lines=3&rev=true&")) << again.location;
  // A link, a folder, the parent folder and a path with encoded slashes get the same 404 as a name
  // that does not exist, so the answer does not tell them apart.
  for (const char* bad : {"link.log", "sub.log", "..", "..%2Fconfig%2Fserversettings.x", "missing.log"})
    EXPECT_EQ(run.get(std::string("area=logs&action=view&sel=") + bad).status, "HTTP/1.1 404 Object not found") << bad;

  // Hostile names change nothing; the service's own log is neither deleted nor rolled.
  const auto before = std::filesystem::file_size(run.config + "serversettings.x");
  // Decoded, the first names carry a slash, a backslash, a colon, a question mark and angle
  // brackets. KestrixSrv_log.txt and link.log exist in the folder and must be refused for what
  // they are, not for how they are spelled.
  for (const char* bad : {"..%2Fconfig%2Fserversettings.x", "..%5Cconfig%5Cserversettings.x", "c%3Akx.log", "kx?.log",
                          "%3Ckx%3E.log", "..", "KestrixSrv_log.txt", "runtime.log", "link.log"}) {
    // A refusal is answered with the usual redirect, so the status proves little; the checks after
    // the loop look at the files themselves.
    EXPECT_EQ(run.post("area=logs&action=del", std::string("sel=") + bad).status, see_other);
    EXPECT_EQ(run.post("area=logs&action=roll", std::string("id=") + bad).status, see_other);
  }
  EXPECT_EQ(std::filesystem::file_size(run.config + "serversettings.x"), before);
  EXPECT_TRUE(std::filesystem::exists(logs + "KestrixSrv_log.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(logs + "link.log"));
  // The list after a refusal says which file stayed and why, once.
  run.post("area=logs&action=del", "id=KestrixSrv_log.txt&id=missing.log");
  // Kept in a variable because the text is shown one time: the next view of the list, just below,
  // no longer has it.
  const std::string said = run.get("area=logs&action=list").body;
  EXPECT_NE(said.find("KestrixSrv_log.txt was not deleted: the services keep it open. missing.log was not deleted: "
                      "there is no such file in the log folder."),
            std::string::npos)
      << said;
  EXPECT_EQ(run.get("area=logs&action=list").body.find("was not deleted"), std::string::npos);

  // Roll: today's dated name and the two events with the user's name; a second roll that day
  // leaves the new file alone.
  const kxtest::answer rolled = run.post("area=logs&action=roll&sel=kx.log", "");
  EXPECT_TRUE(ends_with(rolled.location, "&area=logs&action=list&")) << rolled.location;
  // The empty end keeps the newline out, which would otherwise become part of the file name built
  // from it.
  const std::string today = sh("/usr/bin/python3 -c 'import time; print(time.strftime(\"%Y%m%d\"), end=\"\")'");
  EXPECT_TRUE(std::filesystem::exists(logs + "kx_" + today + ".log"));
  EXPECT_EQ(read_all(logs + "kx_" + today + ".log"), "first\nsecond\n");
  // The first roll moved the old lines to the dated name. With new content in kx.log, a second
  // roll that went through would either overwrite them or lose the new line, and both files are
  // there to show it.
  write_file(logs + "kx.log", "new\n");
  run.post("area=logs&action=roll", "id=kx.log");
  EXPECT_EQ(read_all(logs + "kx.log"), "new\n");
  EXPECT_NE(run.get("area=logs&action=list").body.find("kx.log was not rolled: it was rolled today already."),
            std::string::npos);
  std::string log;
  // Waits for the later of the two events, so the line about rolling is looked for in a text that
  // already holds both.
  EXPECT_TRUE(wait_for([&] {
    log = read_all(logs + "KestrixSrv_log.txt");
    return log.find("creating log file") != std::string::npos;
  }, 20000)) << log;
  EXPECT_NE(log.find("rolling log file | user(" + run.admin.store.admin + ")"), std::string::npos) << log;
  EXPECT_NE(log.find("creating log file | user(" + run.admin.store.admin + ")"), std::string::npos) << log;
  // Delete of a form's names: "sel" and each "id".
  EXPECT_EQ(run.post("area=logs&action=del", "id=b.TXT&%2Fid=big2.log").status, see_other);
  EXPECT_FALSE(std::filesystem::exists(logs + "b.TXT"));
  EXPECT_FALSE(std::filesystem::exists(logs + "big2.log"));
  // big.log was not named in the post and stays.
  EXPECT_TRUE(std::filesystem::exists(logs + "big.log"));
}

// Two passes over the same pages: first the raw HTML is searched for hostile names left unescaped,
// then Chromium loads the pages and is asked what it made of them.
TEST(SitePagesRun, EveryPageShowsHostileNamesAsText) {
  site_run run;
  ASSERT_TRUE(run.admin.start());
  // The address with a place for the session id, and the short name under which the page is
  // reported and looked up later.
  const char* const pages[][2] = {
      {"/cfg/cgi?sid={sid}&area=site&action=edit", "site_edit"},
      {"/cfg/cgi?sid={sid}&area=site&action=logs", "site_logs"},
      {"/cfg/cgi?sid={sid}&area=site&action=quirks", "site_quirks"},
      {"/cfg/cgi?sid={sid}&area=site&action=discovrecs", "site_discovrecs"},
      {"/cfg/cgi?sid={sid}&area=site&action=backup&manual=true", "site_backup"},
      {"/cfg/cgi?sid={sid}&area=site&action=export", "site_export"},
      {"/cfg/cgi?sid={sid}&area=site&action=import", "site_import"},
      {"/cfg/cgi?sid={sid}&area=logs&action=list", "logs_list"},
  };
  for (const auto& [path, name] : pages) {
    std::string p = path;
    // The 5 is the length of {sid}. Every path in the table needs that mark: without it find gives
    // npos and replace throws.
    p.replace(p.find("{sid}"), 5, run.admin.sid);
    const kxtest::answer a = run.admin.http(p);
    EXPECT_EQ(a.status, ok_page) << name;
    EXPECT_TRUE(kx_test::unescaped_in(a.body).empty()) << name << "\n" << a.body;
  }
  // The skip leaves the test at this point, after the HTML checks have run, so those still count
  // on a machine without a browser.
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  std::vector<kx_test::page_visit> visits;
  // The paths go over with {sid} still in them, since the browser is given the name and password
  // and not the session used above. The heading element tells that a page has been drawn.
  for (const auto& [path, name] : pages) visits.push_back({name, path, "document.getElementById('heading')", ""});
  const kx_test::browser_run seen =
      kx_test::browser_pages(run.svc.base(), run.admin.store.admin, run.admin.store.admin_password, visits);
  ASSERT_TRUE(seen.error.empty()) << seen.error;
  // Has to hold before the loops: a page that was never visited would otherwise just be missing
  // from the checks, and the lookup of logs_list below relies on its being there.
  ASSERT_EQ(seen.pages.size(), visits.size());
  for (const kx_test::page_seen& p : seen.pages) EXPECT_TRUE(kx_test::page_clean(p));
  for (const std::string& f : run.admin.store.log_files)
    if (ends_with(f, ".txt")) {
      // Looks in the text the browser shows, not in the source, so a hostile file name must appear
      // exactly as it is on disk.
      EXPECT_NE(seen.find("logs_list")->text.find(f), std::string::npos) << f;
    }
}

}  // namespace
