// Device names from a table of payloads, each made to break out of one context a name is written
// into (markup, an attribute, a script block, a single- or double-quoted script string, a template
// literal, JSON, XML text, an address), against `kxservice debug` on loopback. The administrator
// signs in through the form in headless Chromium (page_render.py with its scan), which opens every page and
// request that shows device names; a dialog, an element the name built, an uncaught script error
// or a data reply the browser takes for a page fails the test. curl checks the data replies'
// content types and Python's parser reads the JSON ones back to the very names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "curl_session.h"
#include "harness/page_kit.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::write_file;

namespace {

// Each payload calls alert with its own number when it runs.
const char* const payloads[] = {
    "<img src=x onerror=alert(1)>",
    "<svg onload=alert&#40;2&#41;><b data-kxp=1>b</b>",
    "\"</script><script>alert(3)</script>",
    "'-alert(4)-'",
    "\"-alert(5)-\"",
    "\\\"-alert(6)//\\",
    "`${alert(7)}`",
    "\xE2\x80\xA8\xE2\x80\xA9');alert(8);//",
    "\"}],\"x\":1,\"y\":[{\"z\":\"",
    "<!--<script>",
    "]]><img src=x onerror=alert(11)>",
    "javascript:alert(12)",
};
constexpr int first_device = 20, first_monitor = 40;

std::string device_name(size_t i) { return "Dev" + std::to_string(i + 1) + ":" + payloads[i]; }

// XML element text: the store reads &amp; &lt; &gt; back.
std::string xml_text(const std::string& s) {
  std::string o;
  for (char c : s) o += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return o;
}

// The devices below the store's group 3, each with one monitor that is not tested.
void write_devices(const kxtest::curl_session& svc) {
  const std::string c = svc.inst.dir + "/config/";
  std::string children = "<u0>2</u0>";
  for (size_t i = 0; i < std::size(payloads); ++i) {
    const std::string id = std::to_string(first_device + i), mon = std::to_string(first_monitor + i);
    children += "<u" + std::to_string(i + 1) + ">" + id + "</u" + std::to_string(i + 1) + ">";
    write_file(c + "groups/" + id + ".x", "<device><id>" + id + "</id><typeid>3899973</typeid><nv><ui><name>" +
                                              xml_text(device_name(i)) + "</name></ui><addr>127.0.0.1</addr></nv>"
                                              "<parentid>3</parentid><col><u0>" + mon + "</u0></col></device>");
    write_file(c + "monitors/" + mon + ".x",
               "<monitor><id>" + mon + "</id><typeid>31</typeid><enabled>false</enabled><testing><up>60</up><warn>60"
               "</warn><down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5"
               "</maxalerts><maxtest>5</maxtest><nv><ui><name>Ping " + std::to_string(i + 1) + "</name></ui><addr>"
               "127.0.0.1</addr><port>9</port></nv><parentid>" + id + "</parentid></monitor>");
  }
  write_file(c + "groups/3.x", "<group><id>3</id><typeid>3899997</typeid><nv><ui><name>" +
                                   xml_text(svc.store.group_name) + "</name></ui></nv><parentid>1</parentid><col>" +
                                   children + "</col></group>");
}

struct page {
  std::string name, path;
  bool data;         // a reply for scripts: never taken for a page
  bool all_names;    // shows every device
  std::string ready = "";  // the page's own signal that its late work is drawn ("": none, it goes idle)
};

// A status view marks each drawn answer of its poll; the pictures the rows brought have answered,
// so a handler of theirs has had its turn.
const std::string polled =
    "document.getElementById('updated') && document.getElementById('updated').getAttribute('data-polls') && "
    "[...document.images].every(i => i.complete)";

std::vector<page> pages_to_open() {
  const std::string dev = std::to_string(first_device), mon = std::to_string(first_monitor);
  std::vector<page> p = {
      {"stats_groups", "/stats/cgi?sid={sid}&area=stats&action=groups", false, false, polled},
      {"stats_group", "/stats/cgi?sid={sid}&area=stats&action=detail&id=3", false, true, polled},
      {"stats_noc", "/stats/cgi?sid={sid}&area=stats&action=noc", false, false, polled},
      {"devices_manage", "/cfg/cgi?sid={sid}&area=devices&action=manage", false, false},
      {"devices_group", "/cfg/cgi?sid={sid}&area=devices&action=manage&id=3&", false, false},
      {"map", "/cfg/cgi?sid={sid}&area=maps&action=view&id=3", false, false},
      {"dashboard", "/cfg/cgi?sid={sid}&area=dashboard&action=view", false, false},
      {"groups_list", "/cfg/cgi?sid={sid}&area=groups&action=list", false, false},
      {"monitors_list", "/cfg/cgi?sid={sid}&area=monitors&action=list", false, false},
      {"monitor_edit", "/cfg/cgi?sid={sid}&area=monitors&action=edit&id=" + mon, false, false},
      {"relations", "/cfg/cgi?sid={sid}&area=self&action=relations&id=" + dev, false, false},
      {"reports_list", "/cfg/cgi?sid={sid}&area=reports&action=list", false, false},
      {"recent", "/cfg/cgi?sid={sid}&area=recent&action=view", false, false},
      {"ajax_tree_root", "/cfg/cgi?sid={sid}&area=ajax&action=gettree&q=1", true, false},
      {"ajax_tree_group", "/cfg/cgi?sid={sid}&area=ajax&action=gettree&q=3", true, true},
      {"ajax_json", "/cfg/cgi?sid={sid}&area=ajax&action=json&q=3", true, false},
      {"ajax_json_names", "/cfg/cgi?sid={sid}&area=ajax&action=json&preset=detail&q=3&c=p(%22name%22)", true, true},
      {"ajax_json_noc", "/cfg/cgi?sid={sid}&area=ajax&action=json&preset=noc&q=", true, false},
      {"ajax_proto", "/cfg/cgi?sid={sid}&area=ajax&action=proto&q=3", true, false},
      {"ajax_get", "/cfg/cgi?sid={sid}&area=ajax&action=get&q=3", true, false},
      {"ajax_getmap", "/cfg/cgi?sid={sid}&area=ajax&action=getmap&id=3", true, false},
      {"ajax_grouplist", "/cfg/cgi?sid={sid}&area=ajax&action=grouplist", true, false},
      {"ajax_treeinfo", "/cfg/cgi?sid={sid}&area=ajax&action=treeinfo&q=3", true, false},
  };
  // Every device's own view: the trail and the title name it.
  for (size_t i = 0; i < std::size(payloads); ++i)
    p.push_back({"stats_device" + std::to_string(i + 1),
                 "/stats/cgi?sid={sid}&area=stats&action=detail&id=" + std::to_string(first_device + i), false, false,
                 polled});
  return p;
}

// A field of an answer's head, "" when it is missing.
std::string field_of(const std::string& raw, const std::string& name) {
  const std::string head = raw.substr(0, raw.find("\r\n\r\n")) + "\r\n";
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

}  // namespace

TEST(HostileNamesRun, NoDeviceNameRunsScriptOnAnyPageOrRequest) {
  kxtest::curl_session svc;
  write_devices(svc);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::vector<page> pages = pages_to_open();
  nlohmann::json names = nlohmann::json::array();
  for (size_t i = 0; i < std::size(payloads); ++i) names.push_back(device_name(i));
  write_file(svc.inst.tmp.path + "/names.json", names.dump());

  // The data replies in curl's bytes: a type that is no page, nosniff, and JSON that Python reads
  // back to every name as it was entered.
  for (const page& p : pages) {
    if (!p.data) continue;
    SCOPED_TRACE(p.name);
    std::string path = p.path;
    path.replace(path.find("{sid}"), 5, svc.sid);
    const kxtest::page_answer a = kxtest::curl_page(svc.jar, svc.base() + path, svc.body);
    EXPECT_EQ(a.status, "HTTP/1.1 200 ok") << a.raw.substr(0, 300);
    const std::string type = field_of(a.raw, "Content-Type");
    EXPECT_EQ(type.find("text/html"), std::string::npos) << type;
    EXPECT_EQ(field_of(a.raw, "X-Content-Type-Options"), "nosniff");
    if (type.find("json") == std::string::npos || !p.all_names) continue;
    write_file(svc.inst.tmp.path + "/reply.json", a.body);
    EXPECT_EQ(sh("/usr/bin/python3 " + kx_test::source_path("tests/service/json_strings_hold.py") + " " + svc.inst.tmp.path +
                 "/reply.json " + svc.inst.tmp.path + "/names.json"),
              std::to_string(std::size(payloads)) + "\n")
        << a.body;
  }

  // The summary of a selection, which the device manager posts before an action.
  std::string ids;
  for (size_t i = 0; i < std::size(payloads); ++i) ids += (ids.empty() ? "id=" : "&id=") + std::to_string(first_device + i);
  const kxtest::page_answer atom = svc.post("area=ajax&action=atom", ids);
  EXPECT_EQ(atom.status, "HTTP/1.1 200 ok") << atom.raw.substr(0, 300);
  EXPECT_EQ(field_of(atom.raw, "Content-Type"), "application/json");
  write_file(svc.inst.tmp.path + "/reply.json", atom.body);
  EXPECT_EQ(sh("/usr/bin/python3 " + kx_test::source_path("tests/service/json_strings_hold.py") + " " + svc.inst.tmp.path +
               "/reply.json " + svc.inst.tmp.path + "/names.json"),
            std::to_string(std::size(payloads)) + "\n")
      << atom.body;

  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  nlohmann::json job{{"base", svc.base()},
                     {"user", svc.store.admin},
                     {"password", svc.store.admin_password},
                     {"profile", svc.inst.tmp.path + "/profile"},
                     {"shots", kx_test::artefacts()},
                     {"scan", true},
                     {"pages", nlohmann::json::array()}};
  for (const page& p : pages)
    job["pages"].push_back({{"name", "names-" + p.name},
                            {"path", p.path},
                            {"ready", p.ready},
                            {"idle", 20}});
  write_file(svc.inst.tmp.path + "/job.json", job.dump());
  const std::string out = sh("cd " + kx_test::source_path("tests/harness") + " && PYTHONPATH=. timeout 540 /usr/bin/python3 " + std::string(kx_test::source_dir()) +
                             "/tests/harness/page_render.py " + svc.inst.tmp.path + "/job.json " + svc.inst.tmp.path +
                             "/report.json");
  const nlohmann::json report = nlohmann::json::parse(read_all(svc.inst.tmp.path + "/report.json"), nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << out;
  ASSERT_EQ(report["login"]["error"], "") << out;
  ASSERT_EQ(report["pages"].size(), pages.size()) << out;
  for (size_t i = 0; i < pages.size(); ++i) {
    const nlohmann::json& seen = report["pages"][i];
    SCOPED_TRACE(pages[i].name + " " + seen["url"].get<std::string>());
    EXPECT_EQ(seen["error"], "");
    EXPECT_TRUE(seen["dialogs"].empty()) << seen["dialogs"].dump();
    EXPECT_TRUE(seen["injected"].empty()) << seen["injected"].dump();
    EXPECT_TRUE(seen["errors"].empty()) << seen["errors"].dump();
    const std::string type = seen["type"].get<std::string>();
    if (pages[i].data) EXPECT_NE(type, "text/html");
    else EXPECT_EQ(type, "text/html");
    // The names stand as text where the page lists every device.
    const std::string text = seen["text"].get<std::string>();
    if (pages[i].all_names && !pages[i].data) {
      for (size_t n = 0; n < std::size(payloads); ++n)
        EXPECT_NE(text.find("Dev" + std::to_string(n + 1) + ":"), std::string::npos) << n + 1 << "\n" << text;
    }
  }
}
