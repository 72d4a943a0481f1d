#include "web/pages/status/ajax_vs.h"

#include <strings.h>

#include <cstdlib>
#include <string_view>

#include "base/memq.h"
#include "config/config_lock.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"

namespace {

constexpr size_t max_variable_name = 1023;

bool blank(char ch) { return ch == ' ' || ch == '\t'; }

std::string trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::vector<std::string> split_args(std::string_view rest) {
  std::vector<std::string> out;
  for (;;) {
    const size_t comma = rest.find(',');
    out.push_back(trimmed(rest.substr(0, comma)));
    if (comma == std::string_view::npos) return out;
    rest.remove_prefix(comma + 1);
  }
}

// Backslashes become slashes and runs of slashes one; leading slashes drop.
std::string normalised(std::string_view path) {
  std::string out;
  for (char ch : path) {
    if (ch == '\\') ch = '/';
    if (ch == '/' && (out.empty() || out.back() == '/')) continue;
    out.push_back(ch);
  }
  return out;
}

// The element the node reference at `text` names (the root without "$"); `text` advances past it.
// `ok` is false for a variable that is unknown or holds null.
xml_obj* node_reference(vs_run& run, const char*& text) {
  if (*text != '$') return run.root;
  const char* start = ++text;
  while (*text && *text != '/' && *text != '\\' && *text != ',') ++text;
  std::string name(start, size_t(text - start));
  if (*text == '/' || *text == '\\') ++text;
  if (name.size() > max_variable_name) return nullptr;
  const auto it = run.variables.find(name);
  return it == run.variables.end() ? nullptr : it->second;
}

int child_position(const xml_obj* parent, const xml_obj* child) {
  int i = 0;
  for (const xml_item* it = parent->first; it; it = it->next) {
    if (!it->is_element()) continue;
    if (it->child == child) return i;
    ++i;
  }
  return -1;
}

// The n-th child element (0 the first), skipping `skip`; null past the last.
xml_obj* nth_element(const xml_obj* parent, long n, const xml_obj* skip = nullptr) {
  if (n < 0) return nullptr;
  for (const xml_item* it = parent->first; it; it = it->next) {
    if (!it->is_element() || it->child == skip) continue;
    if (n-- == 0) return it->child;
  }
  return nullptr;
}

// The target of "empty" and "del": an element with a parent, never the root's "object".
xml_obj* removable(vs_run& run, xml_obj* e, const std::string& path) {
  xml_obj* x = xml_find_path(e, path.c_str(), nullptr, nullptr, false);
  if (!x || !x->parent || !x->holder) return nullptr;
  if (x->parent == run.root && std::strcmp(x->holder->name, "object") == 0) return nullptr;
  return x;
}

void store(vs_run& run, const std::string& variable, xml_obj* e) {
  if (!variable.empty()) run.variables[variable] = e;
}

bool set_or_append(vs_run& run, const char* text, bool append) {
  xml_obj* e = node_reference(run, text);
  if (!e || !*text) return false;
  const std::string_view rest(text);
  const size_t comma = rest.find(',');
  const std::string path = normalised(trimmed(rest.substr(0, comma)));
  std::string value;
  if (append) {
    const std::vector<std::string> args = split_args(rest);
    if (args.size() < 2 || args[1].empty()) return false;
    value = args[1];
  } else if (comma != std::string_view::npos) {
    value = std::string(rest.substr(comma + 1));
  }
  if (path.empty()) return false;
  const std::string full = normalised(xml_path_of(e) + "/" + path);
  if (!cgi_path_allowed(full.c_str(), &cgi_standard_deny(), &cgi_standard_allow())) return false;
  return append ? xml_add_value_at_path(e, path.c_str(), value.c_str()) != nullptr
                : xml_set_value_at_path(e, path.c_str(), value.c_str()) != nullptr;
}

bool move_element(xml_obj* m, const std::vector<std::string>& args) {
  xml_obj* parent = m->parent;
  const int e = child_position(parent, m);
  const int b = int(xml_count_elements(parent)) - 1;
  const long n = std::strtol(args[1].c_str(), nullptr, 10);
  long d = e + n;
  if (args.size() > 2 && strcasecmp(args[2].c_str(), "abs") == 0) d = n < 0 ? b - n : n;
  if (d == e) return true;
  if (d <= 0) return xml_move_first(m);
  if (d >= b) {
    const std::string name = m->holder->name;
    return xml_add_child(parent, name.c_str(), m);
  }
  xml_obj* before = nth_element(parent, d - 1, m);
  return before && xml_insert_after(before, m, m->holder->name);
}

}  // namespace

vs_run::~vs_run() {
  for (xml_obj* e : removed) xml_free(e);
}

std::string vs_command_take_result_name(const char*& text) {
  if (*text != '$') return {};
  const char* p = text + 1;
  while (blank(*p)) ++p;
  const char* start = p;
  while (*p && *p != ',' && *p != '/' && *p != '\\') ++p;
  if (*p != ',') return {};
  std::string name(start, size_t(p - start));
  text = p + 1;
  return name;
}

bool vs_run_command(vs_run& run, const std::string& name, const std::string& argument) {
  const char* text = argument.c_str();
  const char* n = name.c_str();
  if (strcasecmp(n, "set") == 0) return set_or_append(run, text, false);
  if (strcasecmp(n, "append") == 0) return set_or_append(run, text, true);
  const bool del = strcasecmp(n, "del") == 0;
  std::string variable;
  if (!del) {
    if (strcasecmp(n, "add") && strcasecmp(n, "ensure") && strcasecmp(n, "find") && strcasecmp(n, "nth") &&
        strcasecmp(n, "move") && strcasecmp(n, "empty"))
      return false;
    while (blank(*text) || *text == '\r' || *text == '\n') ++text;
    variable = vs_command_take_result_name(text);
  }
  xml_obj* e = node_reference(run, text);
  if (!e || !*text) return false;
  const std::vector<std::string> args = split_args(text);
  if (strcasecmp(n, "add") == 0) {
    xml_obj* p = xml_make_path(e, args[0].c_str());
    if (p && args.size() > 1 && !args[1].empty()) p = xml_add_new_child(p, args[1].c_str());
    if (!p) return false;
    store(run, variable, p);
    return true;
  }
  if (strcasecmp(n, "ensure") == 0) {
    xml_obj* p = xml_make_path(e, args[0].c_str());
    if (!p) return false;
    store(run, variable, p);
    return true;
  }
  if (strcasecmp(n, "find") == 0) {
    const bool nocase = args.size() < 4 || strcasecmp(args[3].c_str(), "true") == 0;
    store(run, variable,
          xml_find_path(e, args[0].c_str(), args.size() > 1 ? args[1].c_str() : nullptr,
                        args.size() > 2 ? args[2].c_str() : nullptr, nocase));
    return true;
  }
  if (strcasecmp(n, "nth") == 0) {
    xml_obj* list = xml_find_path(e, args[0].c_str(), nullptr, nullptr, false);
    if (!list || args.size() < 2) return false;
    store(run, variable, nth_element(list, std::strtol(args[1].c_str(), nullptr, 10)));
    return true;
  }
  if (strcasecmp(n, "move") == 0) {
    xml_obj* m = xml_find_path(e, args[0].c_str(), nullptr, nullptr, false);
    if (!m || !m->parent || !m->holder || args.size() < 2) return false;
    if (!move_element(m, args)) return false;
    store(run, variable, m);
    return true;
  }
  xml_obj* x = removable(run, e, args[0]);
  if (!x) return false;
  if (del) {
    run.removed.push_back(xml_remove_child(x->parent, x));
    return true;
  }
  // empty: the values go, the child elements wait in the removed set.
  for (xml_item* it = x->first; it;) {
    xml_item* next = it->next;
    if (it->is_element()) {
      xml_obj* child = it->child;
      run.removed.push_back(xml_remove_child(x, child));
    } else {
      xml_remove_value(x, it);
    }
    it = next;
  }
  store(run, variable, x);
  return true;
}

bool ajax_vs_request(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  {
    config_store_hold hold("ajax vs", true);
    xml_obj* tree = session ? session->tree() : nullptr;
    if (tree) {
      vs_run run;
      run.root = tree;
      for (const auto& [name, value] : body) {
        static const char* const commands[] = {"add", "ensure", "find", "nth", "set", "append", "move", "empty", "del"};
        bool known = false;
        for (const char* k : commands) known = known || strcasecmp(name.c_str(), k) == 0;
        if (!known) continue;
        if (!vs_run_command(run, name, value)) break;
      }
    }
    const std::string* save = cgi_field_find("save", query);
    if (tree && save && strcasecmp(save->c_str(), "true") == 0 && user && !user->is_guest()) {
      config_tree_strip_dirty(xml_find_path(tree, "ui/cols/detail", nullptr, nullptr, false));
      config_tree_strip_dirty(xml_find_path(tree, "ui/cols/noc", nullptr, nullptr, false));
      cgi_ui_save(user, tree);
    }
  }
  MemQ out;
  out.append_str("{done:true}");
  return http_send_html(c, out, keep_alive, "text/html", false, false, nullptr);
}
