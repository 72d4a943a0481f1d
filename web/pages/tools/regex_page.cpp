#include "web/pages/tools/regex_page.h"

#include <strings.h>

#include <string>

#include "base/regex.h"
#include "config/config_lock.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/cgi_tools.h"
#include "web/server/tpl_tables.h"

namespace {
constexpr const char* tools_regex_templates_names[] = {"v8_tools.regex"};
}  // namespace
const tpl_name_table tools_regex_templates{tools_regex_templates_names};

namespace {

// Multi-line and dot-matches-newline, lenient syntax, case-sensitive: what monitors compile with.
constexpr uint16_t wizard_flags = rx_lenient | rx_dotall | rx_multiline;

void put(xml_obj* match, const char* name, std::string_view text) {
  xml_set_value(match, name, std::string(text).c_str());
}

}  // namespace

void regex_wizard_test(const char* pattern, std::string_view text, xml_obj* match) {
  xml_clear(match);
  regex_ptr program(regex_compile(pattern ? pattern : "", wizard_flags));
  regex_capture found[2] = {};
  const bool matched = program->error == rx_ok &&
                       regex_match_status(program.get(), text.data(), text.data(), text.size(), found, 2) ==
                           regex_matched &&
                       found[0].start;
  xml_set_value(match, "pass", matched ? "true" : "false");
  if (!matched) return;
  const size_t begin = static_cast<size_t>(found[0].start - text.data());
  const size_t end = begin + static_cast<size_t>(found[0].length);
  // The group cuts the match only where it lies inside it (a group inside a look-around may not);
  // otherwise the whole match is "left".
  size_t group_begin = end, group_end = end;
  if (found[1].start && found[1].index == 1) {
    const size_t gb = static_cast<size_t>(found[1].start - text.data());
    const size_t ge = gb + static_cast<size_t>(found[1].length);
    if (gb >= begin && ge <= end) group_begin = gb, group_end = ge;
  }
  put(match, "before", text.substr(0, begin));
  put(match, "after", text.substr(end));
  put(match, "left", text.substr(begin, group_begin - begin));
  put(match, "capture", text.substr(group_begin, group_end - group_begin));
  put(match, "right", text.substr(group_end, end - group_end));
}

bool cgi_tools_regex(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* update = cgi_field_find("update", query);
  const bool run = update && ::strcasecmp(update->c_str(), "true") == 0;
  bool changed;
  {
    config_lock_guard guard("tools regex");
    guard.lock_write();
    xml_obj* vs = session->tree();
    changed = cgi_viewstate_update(request, query, body, vs, false);
    if (run) {
      changed = true;
      xml_obj* node = xml_make_path(vs, "ui/regex");
      xml_free_children(node, "match");
      xml_obj* match = xml_add_new_child(node, "match");
      const std::string pattern = xml_get_text(node, "rx_rg", "");
      const std::string text = xml_get_text(node, "rx_test", "");
      regex_wizard_test(pattern.c_str(), text, match);
    } else if (!changed) {
      cgi_pending_to_once(vs);
    }
    guard.unlock();
  }
  if (changed) return cgi_redirect_action(c, request, keep_alive, "tools", "regex");
  return cgi_render_page(c, keep_alive, session, user, "Tools: Regex Wizard", "tools", "regex", {}, "v8_tools.regex",
                         false);
}
