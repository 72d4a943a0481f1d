#include "web/server/cgi_tools.h"

#include <cstring>
#include <string>

#include "base/memq.h"
#include "base/strutil.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"

namespace {

bool redirect(wsTcp& c, const xml_obj* request, bool keep_alive, const char* prefix, const char* area,
              const char* action, const char* const extra[4]) {
  MemQ target(300);
  http_redirect_origin(c, request, target);
  target.append_str(prefix);
  target.append_str("?sid=");
  const char* sid = http_value(request, "sid");
  target.append_str(*sid ? sid : "challenge");
  target.append_str("&area=");
  target.append_str(area);
  target.append_str("&action=");
  target.append_str(action);
  target.append_str("&");
  for (int i = 0; i < 4; ++i) target.append_str(extra[i]);
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Location", target.to_string().c_str());
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  return http_write_reply_head(c, 303, "Data elsewhere", keep_alive, fields.get(), 0);
}

bool unsafe(const char* s) { return std::strpbrk(s, "<>@\" ") != nullptr; }

}  // namespace

bool cgi_redirect_action(wsTcp& c, const xml_obj* request, bool keep_alive, const char* area, const char* action,
                         const char* q1, const char* q2, const char* q3, const char* q4) {
  const char* const extra[4] = {q1, q2, q3, q4};
  return redirect(c, request, keep_alive, "/cfg/cgi", area, action, extra);
}

bool cgi_redirect_stats_action(wsTcp& c, const xml_obj* request, bool keep_alive, const char* area, const char* action,
                               const char* q1, const char* q2, const char* q3, const char* q4) {
  const char* const extra[4] = {q1, q2, q3, q4};
  return redirect(c, request, keep_alive, "/stats/cgi", area, action, extra);
}

void cgi_apply_clearvs(const cgi_fields& fields, xml_obj* viewstate, bool& changed) {
  for (const auto& [name, value] : fields) {
    if (name != "clearvs") continue;
    changed = true;
    if (unsafe(value.c_str())) continue;
    std::string path;
    for (char ch : value) {
      if (ch == '\\') ch = '/';
      if (ch == '/' && (path.empty() || path.back() == '/')) continue;
      path += ch;
    }
    if (path.empty() || wildcard_match_nocase(path.c_str(), "object") || wildcard_match_nocase(path.c_str(), "object/"))
      continue;
    if (!viewstate) continue;
    if (path.back() == '/') path.pop_back();
    const size_t cut = path.rfind('/');
    xml_obj* parent =
        cut == std::string::npos ? viewstate : xml_find_path(viewstate, path.substr(0, cut).c_str(), nullptr, nullptr, true);
    if (!parent) continue;
    if (xml_obj* node = xml_find_child(parent, path.substr(cut == std::string::npos ? 0 : cut + 1).c_str()))
      xml_free(xml_remove_child(parent, node));
  }
}

bool cgi_path_allowed(const char* path, const std::vector<const char*>* deny, const std::vector<const char*>* except) {
  if (!path || unsafe(path)) return false;
  while (*path == '/') ++path;
  if (!wildcard_match_nocase(path, "*/*")) return false;
  bool denied = false;
  if (deny)
    for (const char* p : *deny) denied = denied || wildcard_match_nocase(path, p);
  if (!denied) return true;
  if (!except) return false;
  for (const char* p : *except)
    if (wildcard_match_nocase(path, p)) return true;
  return false;
}
