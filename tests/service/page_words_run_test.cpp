// What the administrator reads on the main pages of `kxservice debug` on loopback, after a form
// login: no visible text and no tooltip is a dotted template or property key, a record field name
// as stored, a kind key or an icon code (tests/harness/page_words.py, which the navigation walk
// uses too). Server-made pages are read from curl's bytes by Python's HTML parser (text and
// title attributes, scripts and styles left out); the pages the browser fills are read in headless
// Chromium once their script has drawn them.
#include <gtest/gtest.h>

#include <future>
#include <sstream>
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

// Words no person should have to read (page_words.py): dotted keys, kind keys, icon codes and the
// field names of records as stored, the fields taken from the record files under `records` and, in
// an HTML document (`kind` "html"), from the names of its form controls.
std::vector<std::string> key_words(const std::string& content, const char* kind, const std::string& records) {
  kx_test::temp_folder tmp;
  write_file(tmp.path + "/page", content);
  const std::string out = sh("/usr/bin/python3 " + kx_test::source_path("tests/harness/page_words.py") + " " + tmp.path + "/page " +
                             kind + " " + records);
  std::vector<std::string> words;
  std::istringstream in(out);
  for (std::string w; std::getline(in, w);)
    if (!w.empty()) words.push_back(w);
  return words;
}

// The labels of an HTML document's number fields that name a measured quantity (an interval, a
// size, a speed ...) without its unit (page_words.py).
std::vector<std::string> unitless_fields(const std::string& html) {
  kx_test::temp_folder tmp;
  write_file(tmp.path + "/page", html);
  const std::string out = sh("/usr/bin/python3 " + kx_test::source_path("tests/harness/page_words.py") + " " + tmp.path + "/page units");
  std::vector<std::string> labels;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) labels.push_back(l);
  return labels;
}

// The visible text and the tooltips of an HTML document, one piece a line.
std::string readable_text(const std::string& html) {
  kx_test::temp_folder tmp;
  write_file(tmp.path + "/page.html", html);
  return sh("cd " + kx_test::source_path("tests/harness") + " && /usr/bin/python3 -c 'import page_words, sys; "
            "print(page_words.read_html(open(sys.argv[1], encoding=\"utf-8\", errors=\"replace\").read())[0])' " +
            tmp.path + "/page.html");
}

constexpr const char* kHttpMonitor = "12";

}  // namespace

TEST(PageWordsRun, NoPageShowsAKeyOrAFieldName) {
  kxtest::curl_session svc;
  // An HTTP monitor beside the store's telnet ones: its form has the yes/no settings.
  write_file(svc.inst.dir + "/config/monitors/" + kHttpMonitor + ".x",
             std::string("<monitor><id>") + kHttpMonitor +
                 "</id><typeid>7</typeid><enabled>false</enabled><testing><up>60</up><warn>60</warn><down>60</down>"
                 "<lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5</maxalerts><maxtest>5"
                 "</maxtest><nv><ui><name>Web shop</name></ui><addr>127.0.0.1</addr><port>9</port><url>/</url>"
                 "<follow>true</follow><failiffound>false</failiffound><headrequest>false</headrequest></nv>"
                 "<parentid>2</parentid></monitor>");
  // A dial-up action whose line settings are stored in spellings of their own, and a directory
  // monitor with its size settings.
  write_file(svc.inst.dir + "/config/alerts/700.x",
             "<profile><id>700</id><typeid>3899990</typeid><nv><ui><name>Night</name><enabled>true</enabled></ui>"
             "</nv><col><u0>701</u0></col></profile>");
  write_file(svc.inst.dir + "/config/alerts/701.x",
             "<alert><id>701</id><typeid>1000002</typeid><parentid>700</parentid><nv><ui><name>Pager</name></ui>"
             "<baud>14400</baud><bits>7</bits><parity>none</parity><dialtries>3</dialtries><dialdelay>30</dialdelay>"
             "</nv></alert>");
  write_file(svc.inst.dir + "/config/monitors/13.x",
             "<monitor><id>13</id><typeid>213</typeid><enabled>false</enabled><testing><up>60</up><warn>60</warn><down>"
             "60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5</maxalerts><maxtest>5"
             "</maxtest><nv><ui><name>Spool</name></ui><dir>/var</dir><thresholds><size><type>true</type><mode>GTE"
             "</mode><value>1000</value></size></thresholds></nv><parentid>2</parentid></monitor>");
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string records = svc.inst.dir + "/config";
  // The browser reads the status views in a session of its own while the forms are read below.
  const bool browser = kx_test::browser_ready();
  const std::vector<kx_test::page_visit> visits = {
      {"groups", "/stats/cgi?sid={sid}&area=stats&action=groups", "document.querySelectorAll('#head th').length >= 2", ""},
      {"detail", "/stats/cgi?sid={sid}&area=stats&action=detail&id=2", "document.querySelectorAll('#rows tr').length >= 2", ""},
      {"dashboard", "/cfg/cgi?sid={sid}&area=dashboard&action=view", "document.querySelectorAll('.dash-cell').length >= 1", ""},
  };
  std::future<kx_test::browser_run> shown;
  if (browser)
    shown = std::async(std::launch::async, [&] {
      return kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
    });

  const char* const pages[] = {
      "area=self&action=config",
      "area=devices&action=manage",
      "area=monitors&action=edit&id=12",
      "area=monitors&action=edit&id=10",
      "area=alerts&action=list",
      "area=alerts&action=tokenlist",
      "area=maints&action=list",
      "area=maints&action=tokenlist&dateonly=true",
      "area=site&action=edit",
      "area=users&action=list",
      "area=alerts&action=edit&id=701",
      "area=monitors&action=edit&id=13",
  };
  // The readers of each page run side by side; the answers are checked in order.
  struct read_page {
    kxtest::page_answer a;
    std::future<std::string> text;
    std::future<std::vector<std::string>> keys, units;
  };
  std::vector<read_page> read;
  for (const char* page : pages) {
    read_page r{svc.get(page), {}, {}, {}};
    const std::string body = r.a.body;
    r.text = std::async(std::launch::async, [body] { return readable_text(body); });
    r.keys = std::async(std::launch::async, [body, records] { return key_words(body, "html", records); });
    r.units = std::async(std::launch::async, [body] { return unitless_fields(body); });
    read.push_back(std::move(r));
  }
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(pages[i]);
    read_page& r = read[i];
    ASSERT_NE(r.a.status.find(" 200 "), std::string::npos) << r.a.raw;  // the token lists are bare fragments
    const std::string text = r.text.get();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(r.keys.get(), std::vector<std::string>()) << text;
    EXPECT_EQ(r.units.get(), std::vector<std::string>()) << text;
  }
  // The line settings are choice lists; a stored value that is no entry stays chosen as it is, and
  // an entry chosen by a spelling of its own posts that spelling, so a save changes nothing.
  const std::string action = svc.get("area=alerts&action=edit&id=701").body;
  for (const char* id : {"nv-baud", "nv-bits", "nv-parity"})
    EXPECT_NE(action.find(std::string("<select name=\"object/nv/") + (id + 3) + "\" id=\"" + id + "\""),
              std::string::npos) << id;
  EXPECT_NE(action.find("<option value=\"14400\" selected>14400</option>"), std::string::npos);
  EXPECT_NE(action.find("<option value=\"7\" selected>7</option>"), std::string::npos);
  EXPECT_NE(action.find("<option value=\"none\" selected>none</option>"), std::string::npos);
  EXPECT_EQ(action.find("<option value=\"None\""), std::string::npos);
  const std::string dir = svc.get("area=monitors&action=edit&id=13").body;
  EXPECT_NE(dir.find("<option value=\"GTE\" selected>at least</option>"), std::string::npos);
  EXPECT_NE(dir.find("<option value=\"true\" selected>the size on disk</option>"), std::string::npos);
  EXPECT_NE(readable_text(dir).find("Size (bytes)"), std::string::npos);
  // The yes/no settings of the HTTP form are check boxes, with words for labels.
  const std::string form = svc.get("area=monitors&action=edit&id=12").body;
  EXPECT_NE(form.find("type=\"checkbox\""), std::string::npos);
  EXPECT_NE(readable_text(form).find("Ask for the headers only"), std::string::npos);

  if (!browser) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const kx_test::browser_run run = shown.get();
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) {
    SCOPED_TRACE(p.name);
    EXPECT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(key_words(p.text, "text", records), std::vector<std::string>()) << p.text;
  }
}

// A form that saved says so on the page it leads to, once, whether Save led back to a list or Apply
// to the form; a form whose save was refused does not.
TEST(PageWordsRun, AFormThatSavedSaysSo) {
  kxtest::curl_session svc;
  const std::string c = svc.inst.dir + "/config/";
  write_file(c + "alerts/700.x", "<profile><id>700</id><typeid>3899990</typeid><nv><ui><name>Night</name><enabled>true"
                                 "</enabled></ui></nv><col><u0>701</u0></col><listing><u0>10</u0></listing></profile>");
  write_file(c + "alerts/701.x", "<alert><id>701</id><typeid>1000006</typeid><parentid>700</parentid><nv><ui><name>Log"
                                 "</name></ui><file>alerts.kx_log</file></nv><content><bad><enabled>true</enabled><text>"
                                 "down</text></bad></content></alert>");
  write_file(c + "maints/60.x", "<maint><id>60</id><typeid>3899987</typeid><nv><ui><name>Window</name></ui><actiontype>"
                                "wait</actiontype></nv><type>daily</type><activefrom>1700000000</activefrom><until><type>"
                                "never</type></until><start><hours>3</hours></start><duration><hours>1</hours></duration>"
                                "<daily><recurrence>1</recurrence></daily><listing><u0>10</u0></listing></maint>");
  write_file(c + "rtemplates/700.x", "<rtemplate><id>700</id><typeid>3899977</typeid><nv><ui><name>Week</name></ui></nv>"
                                     "</rtemplate>");
  write_file(c + "reports/821.x", "<report><id>821</id><typeid>3899992</typeid><subtype>disk</subtype><rtemplate>700"
                                  "</rtemplate><nv><ui><name>Disk</name></ui></nv><dir>out</dir><filename>week.htm"
                                  "</filename></report>");
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  struct form {
    const char* open;  // the form, opened first so the session holds its copy
    const char* button;  // "save" leads on (mostly to a list), "apply" back to the form
    const char* fields;
    const char* said = "The changes were saved.";
  };
  const form forms[] = {
      {"area=monitors&action=edit&id=10", "save", "x=1"},
      {"area=monitors&action=edit&id=10", "apply", "x=1"},
      {"area=groups&action=edit&id=3", "apply", "x=1"},
      {"area=groups&action=edit&id=3", "save", "x=1"},
      {"area=groups&action=edit&id=2", "save", "x=1"},
      {"area=filters&action=edit&id=5", "save", "x=1"},
      {"area=filters&action=edit&id=5", "apply", "x=1"},
      {"area=site&action=edit", "save", "x=1"},
      {"area=site&action=edit", "apply", "x=1"},
      {"area=notes&action=add", "save", "value=A+note"},
      {"area=notes&action=add", "apply", "value=Another+note"},
      {"area=users&action=edit&id=6002", "apply", "x=1"},
      {"area=users&action=edit&id=6002", "save", "x=1"},
      // A profile's save may lead to another record's form (an action added): the note names it.
      {"area=alerts&action=edit&id=700", "save", "x=1", "The alert profile was saved."},
      {"area=alerts&action=edit&id=700", "apply", "x=1", "The alert profile was saved."},
      {"area=alerts&action=edit&id=700&add=1000000", "save", "x=1", "The alert profile was saved."},
      {"area=alerts&action=edit&id=701", "save", "x=1"},
      {"area=alerts&action=edit&id=701", "apply", "x=1"},
      {"area=maints&action=edit&id=60", "save", "x=1"},
      {"area=maints&action=edit&id=60", "apply", "x=1"},
      {"area=reports&action=edit&id=821", "save", "x=1"},
      {"area=reports&action=edit&id=821", "apply", "x=1"},
  };
  for (const form& f : forms) {
    const std::string said = f.said;
    const std::string save = std::string(f.open) + "&" + f.button + "=true";
    SCOPED_TRACE(save);
    ASSERT_NE(svc.get(f.open).status.find(" 200 "), std::string::npos);
    // The save's redirect and any that follow (a list that stands in the device manager).
    kxtest::page_answer shown = svc.post(save, f.fields);
    std::string next;
    for (int hop = 0; hop < 3 && shown.status.find(" 303 ") != std::string::npos; ++hop) {
      const size_t query = shown.location.find("&area=");
      ASSERT_NE(query, std::string::npos) << shown.location;
      next = shown.location.substr(query + 1);
      shown = svc.get(next);
    }
    ASSERT_FALSE(next.empty()) << shown.raw;
    EXPECT_NE(readable_text(shown.body).find(said), std::string::npos) << next << "\n" << shown.body;
    EXPECT_EQ(readable_text(svc.get(next).body).find(said), std::string::npos) << "shown once only";
  }
  // A refused save (a maintenance window that does not exist) says nothing of the kind.
  const kxtest::page_answer refused = svc.post("area=maints&action=edit&id=999&save=true", "x=1");
  const std::string after = readable_text(svc.get("area=maints&action=list").body);
  EXPECT_EQ(after.find("The changes were saved."), std::string::npos) << refused.raw;
  EXPECT_EQ(after.find(" was saved."), std::string::npos) << refused.raw;
}
