#include "web/pages/reports/rtemplate_icons.h"

#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/file_obj.h"
#include "base/file_replace.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/viewstate_obj.h"
#include "platform/file.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

// The templates this handler evaluates (tpl_tables.h).
namespace {
constexpr const char* rtemplate_icons_templates_names[] = {
    "v8_rtemplates.tnpicker",
    "v8_rtemplates.tnpicker.uploaderror",
};
}  // namespace
const tpl_name_table rtemplate_icons_templates{rtemplate_icons_templates_names};

namespace {

constexpr const char* kFolder = ".\\wwwroot\\rpticons";

bool ends_with_nocase(const std::string& s, const char* tail) {
  const size_t n = std::char_traits<char>::length(tail);
  return s.size() > n && ::strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

bool picture_name(const std::string& name) {
  for (const char* ext : {".png", ".jpg", ".jpeg", ".gif"})
    if (ends_with_nocase(name, ext)) return true;
  return false;
}

// Every picture of the folder, sorted by name, as values "icon" of one list.
xml_ptr icon_list() {
  xml_ptr list(xml_new());
  std::vector<platform::dir_entry> entries;
  platform::list_directory(kFolder, entries);
  std::sort(entries.begin(), entries.end(),
            [](const platform::dir_entry& a, const platform::dir_entry& b) { return a.name < b.name; });
  for (const platform::dir_entry& e : entries)
    if (!(e.attributes & platform::FILE_ATTRIBUTE_DIRECTORY) && rtemplate_icon_name_ok(e.name))
      xml_add_value(list.get(), "icon", e.name.c_str());
  return list;
}

// The upload's failure code, "" when the picture was written.
std::string upload(const cgi_fields& body, const xml_obj* vs, std::string& name) {
  const std::string* data = cgi_field_find("=1:data", body);
  const std::string* path = cgi_field_find("=1:path", body);
  const std::string* length = cgi_field_find("=1:length", body);
  int64_t n = 0;
  if (!data || !path || path->empty() || !length || !alert_whole_number(*length, n) || n < 0 ||
      !rtemplate_icon_name_ok(*path))
    return "badfile";
  name = *path;
  const std::string file = std::string(kFolder) + "\\" + name;
  if (!make_dirs(kFolder)) return "badfile";
  const bool exists = platform::file_attributes(file) != platform::INVALID_FILE_ATTRIBUTES;
  if (exists && !xml_get_bool(vs, "ui/upload/overwrite", false)) return "mustoverwrite";
  // Never more than the part holds, whatever length was claimed.
  MemQ bytes;
  bytes.append(data->substr(0, size_t(std::min<int64_t>(n, int64_t(data->size())))));
  if (!file_replace(file, bytes, false)) return "writefailed";
  return "";
}

std::string query_part(const char* name, const std::string& value) {
  MemQ q;
  q.append_str(name);
  q.append_str("=");
  memq_append_url_encoded(q, value);
  q.append_str("&");
  return q.to_string();
}

}  // namespace

bool rtemplate_icon_name_ok(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.find_first_of(std::string("\\/:\0", 4)) != std::string::npos)
    return false;
  return picture_name(name);
}

bool cgi_rtemplates_tnpicker(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                             const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* cmd = cgi_field_find("cmd", query);
  const std::string* filename = cgi_field_find("filename", query);
  const std::string* remove = cgi_field_find("delete", query);
  const std::string* shown_error = cgi_field_find("uploaderror", query);
  config_lock_guard guard("rtemplates tnpicker");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  const bool changed = cgi_viewstate_update(request, query, body, vs, true);
  if (!changed) cgi_pending_to_once(vs);
  // Not a picture name (a path, "..", a hidden file): nothing is touched.
  if (remove && !remove->empty() && rtemplate_icon_name_ok(*remove))
    platform::delete_file(std::string(kFolder) + "\\" + *remove);
  std::string error, uploaded;
  const bool uploading = cmd && ::strcasecmp(cmd->c_str(), "upload") == 0;
  if (uploading) error = upload(body, vs, uploaded);
  guard.unlock();

  if (changed) {
    std::string q;
    if (uploading && !error.empty()) q = query_part("uploaderror", error);
    else if (uploading) q = query_part("filename", uploaded);
    else if (filename) q = query_part("filename", *filename);
    return cgi_redirect_action(c, request, keep_alive, "rtemplates", "tnpicker", q.c_str());
  }
  const bool error_shown = shown_error && !shown_error->empty();
  cgi_page_vars vars{{"hhint", "rtem0"}, {"uploaderror", error_shown ? *shown_error : ""}};
  if (filename && !error_shown) {
    vars.emplace_back("imgname", *filename);
    vars.emplace_back("uploadsuccess", "true");
  } else {
    vars.emplace_back("uploadsuccess", "");
  }
  xml_ptr icons = icon_list();
  cgi_render_options options;
  options.named_tree = icons.get();
  options.named_prefix = ".imglist.";
  const std::string text = cgi_render_text_with(
      session, user, "Report Template Icon Picker", "rtemplates", "tnpicker", vars,
      error_shown ? "v8_rtemplates.tnpicker.uploaderror" : "v8_rtemplates.tnpicker", false, {}, options);
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}
