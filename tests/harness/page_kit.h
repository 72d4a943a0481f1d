// The kit of the web-page tests: a store whose every name is hostile, a form login, and pages seen
// in headless Chromium after a real login that fail on a dialog or an unescaped payload.
//
//   hostile("Group")            "Group" + hostile_payload: markup, both quotes and a script end
//   hostile_file("Log")         the same without the script end (a file name holds no "/")
//   write_hostile_store(dir)    record files below dir/config and log files below dir/logs (the
//                               installation folder of a service not yet started); answers the ids
//                               and names of what it wrote. The administrator's name is hostile too.
//   form_login(base, user, password, jar)
//                               /login_form.htm through curl with a cookie jar; the session id, ""
//                               when the login failed
//   browser_ready()             chromium-driver and python3-selenium are installed (else skip)
//   browser_pages(base, user, password, pages)
//                               one Chromium session: the login form, then each page in order
//                               ("{sid}" in a path is the session id). Each page_seen has the
//                               dialogs that opened, the payloads found unescaped in the raw bytes
//                               of the documents it loaded (frames too; unescaped_in), its visible text
//                               (frames included) and a screenshot kept in artefacts().
//   unescaped_in(html)          the same search over bytes a test fetched itself (curl)
//   page_clean(seen)            no dialog, no unescaped payload, no error, a screenshot, and at least
//                               one raw answer searched (a GoogleTest assertion)
//
// Everything runs in the calling test's process and temporary folders; the browser is a child
// ended by the script itself (and by `timeout`). Keep the pages of one test in one call: each call
// starts a browser.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/temp_folder.h"
#include "harness/test_paths.h"

namespace kx_test {

inline constexpr const char* hostile_markup = "<img src=x onerror=alert(1)>";
inline constexpr const char* hostile_quotes = "\"'";
inline constexpr const char* hostile_script_end = "</script>";
inline const std::string hostile_payload = std::string(hostile_markup) + hostile_quotes + hostile_script_end;
inline std::string hostile(const std::string& word) { return word + hostile_payload; }

// What shows a payload unescaped in a page's bytes: the tag as a browser parses it (a script escape
// of its parentheses still makes a tag) outside script elements, and the script end behind a quote
// anywhere (inside a script it ends the script).
inline constexpr const char* unescaped_markup = "<img src=x onerror=";
inline constexpr const char* unescaped_script_end = "'</script>";
inline std::string hostile_file(const std::string& word) { return word + hostile_markup + hostile_quotes; }

namespace page_kit_detail {

// Element text: quotes stand as they are (the store's reader knows no named quote entities).
std::string xml_text(const std::string& s);
// Writes `text` to `path`, making its folders.
void put(const std::string& path, const std::string& text);
// What a shell command wrote, standard error included.
std::string shell(const std::string& cmd);
// `s` for a form body: every byte but the unreserved ones %-encoded.
std::string form_value(const std::string& s);
// A shell word holding `s` as it is.
std::string quoted(const std::string& s);
// A record's tags element, its name and value hostile.
std::string tags(const std::string& word);

}  // namespace page_kit_detail

struct hostile_store {
  std::string admin, admin_password = "pw";  // the administrator's (hostile) name and password
  std::string user;                          // a plain user with list rights on the statistics
  int64_t root_group = 1, group = 3, device = 2, smartgroup = 5;
  std::vector<int64_t> monitors{10, 11};
  std::string group_name, device_name, smartgroup_name;
  std::vector<std::string> monitor_names;
  std::vector<std::string> log_files;  // below logs/
};

// Writes the store into `dir` (an installation folder); plain XML record files, as hand-made
// installations have them.
hostile_store write_hostile_store(const std::string& dir);

// Logs in through the form; the session id, or "" when the login failed.
std::string form_login(const std::string& base, const std::string& user, const std::string& password,
                       const std::string& jar);

// The payloads `html` (a page's raw bytes) shows unescaped, as page_render.py finds them.
std::vector<std::string> unescaped_in(const std::string& html);

bool browser_ready();

// Where screenshots stay after the test: the build's test-artefacts folder.
std::string artefacts();

struct page_visit {
  std::string name;   // the screenshot's name, without ".png"
  std::string path;   // from the server's root; "{sid}" is replaced; "" stays where "then" led
  std::string ready;  // a script expression to wait for; "" for none
  std::string then;   // a script run after the page was read that loads another document (a submit)
};

struct page_seen {
  std::string name, url, title, text, shot, error;
  std::vector<std::string> dialogs, unescaped;
  int bodies = 0;  // raw answers searched for the payloads
};

struct browser_run {
  std::string sid, error;  // the login's session id, or why it failed
  std::vector<page_seen> pages;
  const page_seen* find(const std::string& name) const {
    for (const page_seen& p : pages)
      if (p.name == name) return &p;
    return nullptr;
  }
};

browser_run browser_pages(const std::string& base, const std::string& user, const std::string& password,
                          const std::vector<page_visit>& pages);

::testing::AssertionResult page_clean(const page_seen& p);

}  // namespace kx_test
