#include "harness/page_kit.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "harness/temp_folder.h"
#include "harness/test_paths.h"

namespace kx_test {

namespace page_kit_detail {

std::string xml_text(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      default: o += c;
    }
  }
  return o;
}
void put(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}
std::string shell(const std::string& cmd) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) ::pclose(p);
  return out;
}
std::string form_value(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string o;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') o += static_cast<char>(c);
    else o += std::string("%") + hex[c >> 4] + hex[c & 15];
  }
  return o;
}
std::string quoted(const std::string& s) {
  std::string o = "'";
  for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return o + "'";
}
std::string tags(const std::string& word) {
  return "<tags><t0><name>" + xml_text(hostile(word + "Tag")) + "</name><value>" + xml_text(hostile(word + "Value")) +
         "</value></t0></tags>";
}

}  // namespace page_kit_detail

hostile_store write_hostile_store(const std::string& dir) {
  using page_kit_detail::put;
  using page_kit_detail::tags;
  using page_kit_detail::xml_text;
  hostile_store s;
  s.admin = hostile("Ada");
  s.user = hostile("Una");
  s.group_name = hostile("Group");
  s.device_name = hostile("Device");
  s.smartgroup_name = hostile("Smart");
  const std::string c = dir + "/config/";
  put(c + "users/6001.x", "<user><id>6001</id><typeid>3899996</typeid><password>" + s.admin_password +
                              "</password><ui></ui><nv><ui><name>" + xml_text(s.admin) + "</name></ui></nv>" +
                              tags("User") + "</user>");
  put(c + "users/6002.x", "<user><id>6002</id><typeid>3899995</typeid><password>pw</password><accessmap><stats>8"
                          "</stats><monitors>9</monitors></accessmap><ui></ui><nv><ui><name>" +
                              xml_text(s.user) + "</name></ui></nv></user>");
  put(c + "serversettings.x", "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv>"
                              "</misc>");
  put(c + "groups/1.x", "<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
                        "<col><u0>3</u0></col></group>");
  put(c + "groups/3.x", "<group><id>3</id><typeid>3899997</typeid><nv><ui><name>" + xml_text(s.group_name) +
                            "</name></ui></nv><parentid>1</parentid><col><u0>2</u0></col>" + tags("Group") +
                            "</group>");
  put(c + "groups/2.x", "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>" + xml_text(s.device_name) +
                            "</name></ui><addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>10</u0><u1>11</u1>"
                            "</col>" + tags("Device") + "</device>");
  put(c + "filters/5.x", "<filter><id>5</id><typeid>3899979</typeid><nv><ui><name>" + xml_text(s.smartgroup_name) +
                             "</name></ui></nv><start>none</start><constraints><c><mode>3</mode><status>down</status>"
                             "</c></constraints></filter>");
  for (size_t i = 0; i < s.monitors.size(); ++i) {
    const std::string id = std::to_string(s.monitors[i]);
    s.monitor_names.push_back(hostile("Monitor" + std::to_string(i + 1)));
    // Disabled: the pages show them without a probe running.
    put(c + "monitors/" + id + ".x",
        "<monitor><id>" + id + "</id><typeid>31</typeid><enabled>false</enabled><testing><up>60</up><warn>60</warn>"
        "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5</maxalerts>"
        "<maxtest>5</maxtest><nv><ui><name>" +
            xml_text(s.monitor_names.back()) + "</name></ui><addr>127.0.0.1</addr><port>9</port></nv><parentid>2"
            "</parentid>" + tags("Monitor") + "</monitor>");
  }
  s.log_files = {hostile_file("Log") + ".kx_log", hostile_file("Trace") + ".txt"};
  for (const std::string& f : s.log_files) put(dir + "/logs/" + f, hostile("Line") + "\r\n");
  return s;
}

std::string form_login(const std::string& base, const std::string& user, const std::string& password,
                       const std::string& jar) {
  using page_kit_detail::form_value;
  using page_kit_detail::quoted;
  const std::string page = page_kit_detail::shell(
      "curl -s --max-time 60 -c " + quoted(jar) + " -b " + quoted(jar) + " --data " +
      quoted("user=" + form_value(user) + "&pass=" + form_value(password)) + " " + quoted(base + "/login_form.htm"));
  const size_t end = page.find("&amp;area=self&amp;action=firstpage");
  const size_t at = end == std::string::npos ? end : page.rfind("sid=", end);
  return at == std::string::npos ? "" : page.substr(at + 4, end - at - 4);
}

std::vector<std::string> unescaped_in(const std::string& html) {
  std::string outside;
  for (size_t at = 0; at < html.size();) {
    size_t open = at;
    while (open < html.size() && !(html.compare(open, 7, "<script") == 0 || html.compare(open, 7, "<SCRIPT") == 0)) ++open;
    outside += html.substr(at, open - at);
    if (open >= html.size()) break;
    size_t close = html.find("</script", open);
    if (close == std::string::npos) close = html.find("</SCRIPT", open);
    if (close == std::string::npos) break;
    at = html.find('>', close);
    at = at == std::string::npos ? html.size() : at + 1;
  }
  std::vector<std::string> found;
  if (outside.find(unescaped_markup) != std::string::npos) found.push_back(unescaped_markup);
  if (html.find(unescaped_script_end) != std::string::npos) found.push_back(unescaped_script_end);
  return found;
}

bool browser_ready() {
  return std::filesystem::exists("/usr/bin/chromedriver") && std::filesystem::exists("/usr/bin/chromium") &&
         page_kit_detail::shell("/usr/bin/python3 -c 'import selenium'").empty();
}

std::string artefacts() {
  const std::string d = kx_test::binary_path("test-artefacts");
  std::filesystem::create_directories(d);
  return d;
}

browser_run browser_pages(const std::string& base, const std::string& user, const std::string& password,
                          const std::vector<page_visit>& pages) {
  temp_folder tmp;
  nlohmann::json job{{"base", base},
                     {"user", user},
                     {"password", password},
                     {"shots", artefacts()},
                     {"profile", tmp.path + "/profile"},
                     // The tag as a browser would parse it (a script escape of its parentheses still makes a tag),
                     // and the script end behind a quote.
                     {"payloads", {{"markup", unescaped_markup}, {"script_end", unescaped_script_end}}},
                     {"pages", nlohmann::json::array()}};
  for (const page_visit& p : pages) job["pages"].push_back({{"name", p.name}, {"path", p.path}, {"ready", p.ready}, {"then", p.then}});
  page_kit_detail::put(tmp.path + "/job.json", job.dump());
  const std::string script = kx_test::source_path("tests/harness/page_render.py");
  // Each of the script's waits ends at its page's event; this limit only ends a browser that hangs.
  const std::string log = page_kit_detail::shell("timeout 540 /usr/bin/python3 " + script + " " + tmp.path +
                                                 "/job.json " + tmp.path + "/report.json");
  browser_run run;
  std::ifstream in(tmp.path + "/report.json");
  nlohmann::json r = nlohmann::json::parse(in, nullptr, false);
  if (r.is_discarded()) {
    run.error = "no report from the browser: " + log;
    return run;
  }
  run.sid = r["login"]["sid"].get<std::string>();
  run.error = r["login"]["error"].get<std::string>();
  for (const auto& p : r["pages"]) {
    page_seen s;
    for (auto [field, key] : {std::pair{&s.name, "name"}, {&s.url, "url"}, {&s.title, "title"}, {&s.text, "text"},
                              {&s.shot, "shot"}, {&s.error, "error"}})
      *field = p[key].get<std::string>();
    s.dialogs = p["dialogs"].get<std::vector<std::string>>();
    s.unescaped = p["unescaped"].get<std::vector<std::string>>();
    s.bodies = p["bodies"].get<int>();
    run.pages.push_back(std::move(s));
  }
  return run;
}

::testing::AssertionResult page_clean(const page_seen& p) {
  std::ostringstream why;
  for (const std::string& d : p.dialogs) why << " dialog " << d << ";";
  for (const std::string& u : p.unescaped) why << " unescaped " << u << ";";
  if (!p.error.empty()) why << " error " << p.error << ";";
  if (p.shot.empty() || !std::filesystem::exists(p.shot)) why << " no screenshot;";
  if (p.bodies == 0) why << " no raw answer read;";
  if (why.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << p.name << " (" << p.url << "):" << why.str();
}

}  // namespace kx_test
