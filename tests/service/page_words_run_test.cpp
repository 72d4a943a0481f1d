// What the administrator reads on the main pages of `kxservice debug` on loopback, after a form
// login: no visible text and no tooltip is a dotted template or property key, a record field name
// or a kind key. Server-made pages are read from curl's bytes by Python's HTML parser (text and
// title attributes, scripts and styles left out); the pages the browser fills are read in headless
// Chromium once their script has drawn them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "curl_session.h"
#include "harness/page_kit.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::write_file;

namespace {

// Words no person should have to read: keys with a dot after a template, record or page prefix,
// lower-case names joined by underscores, and the setting names the forms once showed as stored.
std::vector<std::string> key_words(const std::string& text) {
  static const std::set<std::string> prefixes{"grp",   "mon", "state", "status", "device",  "sel",    "xml",
                                              "vs",    "alert", "prof", "user",  "site",   "object", "nv",
                                              "ui",    "wiz", "text_en", "tokens", "v8"};
  static const char* const stored[] = {"Failiffound", "Headrequest", "Ssl ignoreca", "Ssl ignorecn", "Usedelta",
                                       "Useproxy",    "Passiveftp",  "Checkcontent", "Emailto",      "Emailfrom"};
  auto word_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '/' || c == '@' || c == '-';
  };
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    if (!word_char(text[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && word_char(text[end])) ++end;
    std::string w = text.substr(at, end - at);
    at = end;
    while (!w.empty() && (w.back() == '.' || w.back() == '-' || w.back() == '/')) w.pop_back();
    if (w.empty() || w.find('@') != std::string::npos) continue;
    const size_t dot = w.find('.');
    const std::string head = w.substr(0, dot);
    const bool part_prefix = head.rfind("v8_", 0) == 0 || head.rfind("si_", 0) == 0;
    if (dot != std::string::npos && dot + 1 < w.size() && std::islower(static_cast<unsigned char>(w[dot + 1])) &&
        (prefixes.count(head) || part_prefix)) {
      out.push_back(w);
      continue;
    }
    const bool plain = w.find_first_of("./-") == std::string::npos;
    const size_t bar = w.find('_');
    if (plain && bar != std::string::npos && bar > 0 && w.back() != '_' && std::islower(static_cast<unsigned char>(w[0])) &&
        std::none_of(w.begin(), w.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); }))
      out.push_back(w);
  }
  for (const char* name : stored)
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) out.push_back(name);
  return out;
}

// The visible text and the tooltips of an HTML document.
std::string readable_text(const std::string& html) {
  static const char* script =
      "import html.parser, sys\n"
      "class P(html.parser.HTMLParser):\n"
      "    skip = 0\n"
      "    out = []\n"
      "    def handle_starttag(self, tag, attrs):\n"
      "        if tag in ('script', 'style'): self.skip += 1\n"
      "        for k, v in attrs:\n"
      "            if k in ('title', 'alt', 'placeholder') and v: self.out.append(v)\n"
      "    def handle_endtag(self, tag):\n"
      "        if tag in ('script', 'style') and self.skip: self.skip -= 1\n"
      "    def handle_data(self, d):\n"
      "        if not self.skip: self.out.append(d)\n"
      "p = P()\n"
      "p.feed(open(sys.argv[1], encoding='utf-8', errors='replace').read())\n"
      "print('\\n'.join(x.strip() for x in p.out if x.strip()))\n";
  kx_test::temp_folder tmp;
  write_file(tmp.path + "/page.html", html);
  return sh(std::string("/usr/bin/python3 -c \"$(cat <<'EOF'\n") + script + "EOF\n)\" " + tmp.path + "/page.html");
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
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();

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
  };
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    const kxtest::page_answer a = svc.get(page);
    ASSERT_NE(a.status.find(" 200 "), std::string::npos) << a.raw;  // the token lists are bare fragments
    const std::string text = readable_text(a.body);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(key_words(text), std::vector<std::string>()) << text;
  }
  // The yes/no settings of the HTTP form are check boxes, with words for labels.
  const std::string form = svc.get("area=monitors&action=edit&id=12").body;
  EXPECT_NE(form.find("type=\"checkbox\""), std::string::npos);
  EXPECT_NE(readable_text(form).find("Fail when the text is found"), std::string::npos);

  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  std::vector<kx_test::page_visit> visits = {
      {"groups", "/stats/cgi?sid={sid}&area=stats&action=groups", "document.querySelectorAll('#head th').length >= 2", ""},
      {"detail", "/stats/cgi?sid={sid}&area=stats&action=detail&id=2", "document.querySelectorAll('#rows tr').length >= 2", ""},
      {"dashboard", "/cfg/cgi?sid={sid}&area=dashboard&action=view", "document.querySelectorAll('.dash-cell').length >= 1", ""},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) {
    SCOPED_TRACE(p.name);
    EXPECT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(key_words(p.text), std::vector<std::string>()) << p.text;
  }
}
