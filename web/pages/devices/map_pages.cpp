#include "web/pages/devices/map_pages.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/file_obj.h"
#include "base/file_replace.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/regex.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/record_file.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/devices/container_tools.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/tpl_tables.h"
#include "web/server/access_refusal.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* map_pages_templates_names[] = {
    "si_maps.edit",
    "si_maps.view",
    "si_maps.assign.monitor",
};
}  // namespace
const tpl_name_table map_pages_templates{map_pages_templates_names};

namespace {

constexpr const char* picture_kinds[] = {"gif", "png", "jpg", "jpeg"};

bool not_found(wsTcp& c, bool keep_alive) {
  return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
}
bool bad_upload(wsTcp& c, bool keep_alive) {
  return http_send_status_page(c, 400, "Client caused server error", keep_alive, nullptr, -1, false);
}

bool container_exists(int64_t id) {
  config_lock_guard guard("maps");
  guard.lock_read();
  const bool found = config_as_group(cfg_containers().find(id).get()) != nullptr;
  guard.unlock();
  return found;
}

// The whole file, false when it cannot be opened or read.
bool read_whole(const std::string& path, std::string& bytes) {
  file_obj f;
  if (!f.open(path, 0, file_obj::mode_read, file_obj::share_read_write)) return false;
  const uint64_t size = f.size();
  if (size > 0x7FFFFFFF) return false;
  bytes.resize(size_t(size));
  return size == 0 || file_read_all(f, bytes.data(), uint32_t(size));
}

void delete_pictures(const std::string& stem, const char* keep) {
  for (const char* ext : {"jpg", "jpeg", "png", "gif"})
    if (!keep || std::strcmp(ext, keep) != 0) platform::delete_file(stem + "." + ext);
}

bool set_change_note(kx6_viewstate_obj* session, const char* note) {
  config_lock_guard guard("maps");
  guard.lock_write();
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_set_value_at_path(session->tree(), "pending/mapbgchange", note);
  guard.unlock();
  return true;
}

// The editor or viewer page of `record`; `refused` is the editor's word on a refused upload.
std::string render_map(kx6_viewstate_obj* session, kx6_user_obj* user, config_obj* record, bool viewer,
                       const std::string& refused) {
  cgi_page_vars vars{{"hhint", viewer ? "map0" : "map1"}, {"maxupload", std::to_string(http_max_body)}};
  if (!refused.empty()) vars.push_back({"refused", refused});
  cgi_render_options options;
  options.record = record;
  config_lock_guard guard("maps page");
  guard.lock_read();
  sz_ptr grp_id;
  if (record->get_property(".grp.id", grp_id) && grp_id) vars.push_back({"id", grp_id.get()});
  guard.unlock();
  return cgi_render_text_with(session, user, viewer ? "Map Viewer" : "Map Editor", "maps", viewer ? "view" : "edit",
                              vars, viewer ? "si_maps.view" : "si_maps.edit", false, {}, options);
}

bool to_map_editor(wsTcp& c, const xml_obj* request, bool keep_alive, int64_t id) {
  const std::string q = "&id=" + std::to_string(id);
  return cgi_redirect_action(c, request, keep_alive, "maps", "edit", q.c_str());
}

bool map_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
              kx6_viewstate_obj* session, kx6_user_obj* user, bool viewer) {
  const int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard(viewer ? "maps view" : "maps edit");
  guard.lock_write();
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = session->tree();
  const bool changed = cgi_viewstate_update(request, query, body, vs, true);
  config_ref record = cfg_containers().find(id);
  if (!config_as_group(record.get())) {
    guard.unlock();
    return not_found(c, keep_alive);
  }
  if (viewer) crumbs_update(vs, id);
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  const char* verb = viewer ? "view" : "edit";
  if (changed) return cgi_redirect_action(c, request, keep_alive, "maps", verb, container_id_query(id).c_str());
  MemQ out(4080);
  out.append(render_map(session, user, record.get(), viewer, ""));
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}

// The editor again, answered 400 with why the upload was refused (the page's "refused" text).
bool refuse_upload(wsTcp& c, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user, int64_t id,
                   const std::string& why) {
  config_ref record;
  {
    config_lock_guard guard("maps setbg");
    guard.lock_read();
    record = cfg_containers().find(id);
    guard.unlock();
  }
  if (!config_as_group(record.get())) return bad_upload(c, keep_alive);
  MemQ out(4080);
  out.append(render_map(session, user, record.get(), false, why));
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Content-Type", "text/html");
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  return http_send_memq(c, 400, "Client caused server error", keep_alive, fields.get(), &out, false);
}

// The client's file name as a person reads it in a message: its last part, without control
// characters, at most 80 characters.
std::string shown_name(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string out;
  for (unsigned char ch : path.substr(slash == std::string::npos ? 0 : slash + 1))
    if (ch >= 0x20 && ch != 0x7f) out += char(ch);
  if (out.size() > 80) {
    size_t cut = 77;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
    out = out.substr(0, cut) + "...";
  }
  return out.empty() ? "The file" : "\"" + out + "\"";
}

// Why an upload is not taken as a picture, "" when it is.
std::string upload_refusal(const std::string& path, const std::string& bytes) {
  if (path.empty()) return "No picture was sent: choose a PNG, GIF or JPEG file, then Upload.";
  if (!map_picture_kind(path, bytes).empty()) return "";
  const size_t dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  const char* kind = ext == "png" ? "PNG" : ext == "gif" ? "GIF" : ext == "jpg" || ext == "jpeg" ? "JPEG" : nullptr;
  if (!kind)
    return shown_name(path) + " was not stored: a map's background is a PNG, GIF or JPEG picture (a name ending in "
                              ".png, .gif, .jpg or .jpeg).";
  return shown_name(path) + " was not stored: its content is not a " + kind + " picture, as its name says.";
}

}  // namespace

std::string map_file_stem(int64_t id) {
  return config_store_root() + "\\config\\maps\\" + std::to_string(id);
}

std::string map_picture_kind(const std::string& file_name, const std::string& bytes) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = file_name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  auto starts = [&bytes](std::string_view sig) { return bytes.compare(0, sig.size(), sig) == 0; };
  if (ext == "png") return starts("\x89PNG\r\n\x1a\n") ? ext : "";
  if (ext == "gif") return starts("GIF87a") || starts("GIF89a") ? ext : "";
  if (ext == "jpg" || ext == "jpeg") return starts("\xFF\xD8\xFF") ? ext : "";
  return "";
}

bool cgi_maps_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user) {
  return map_page(c, request, keep_alive, query, body, session, user, false);
}

bool cgi_maps_view(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user) {
  return map_page(c, request, keep_alive, query, body, session, user, true);
}

bool cgi_maps_getbg(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                    kx6_viewstate_obj*, kx6_user_obj*) {
  const int64_t id = cgi_field_int64("id", query, 0);
  if (!container_exists(id)) return not_found(c, keep_alive);
  std::string bytes, found;
  for (const std::string& stem : {map_file_stem(id), config_store_root() + "\\config\\maps\\default"}) {
    for (const char* ext : picture_kinds)
      if (read_whole(stem + "." + ext, bytes)) {
        found = stem + "." + ext;
        break;
      }
    if (!found.empty()) break;
  }
  if (found.empty() && read_whole(".\\internal\\maps\\default.png", bytes)) found = "default.png";
  if (found.empty()) return not_found(c, keep_alive);
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Content-Type", http_content_type(found.c_str()));
  http_add_field(fields.get(), "Content-Security-Policy", "sandbox");
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  MemQ out(16368);
  out.append(bytes);
  const bool head = ::strcasecmp(xml_get_text(request, "verb", ""), "head") == 0;
  return http_send_memq(c, 200, "ok", keep_alive, fields.get(), &out, head);
}

bool cgi_maps_setbg(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user) {
  const int64_t id = cgi_field_int64("id", query, 0);
  const std::string* path = cgi_field_find("=1:path", body);
  const std::string* data = cgi_field_find("=1:data", body);
  const std::string* length = cgi_field_find("=1:length", body);
  int64_t n = 0;
  if (!path || !data || !length || !container_digits_id(*length, n))
    return refuse_upload(c, keep_alive, session, user, id, upload_refusal("", ""));
  const std::string bytes = data->substr(0, size_t(std::min<int64_t>(n, int64_t(data->size()))));
  const std::string kind = map_picture_kind(*path, bytes);
  if (kind.empty()) return refuse_upload(c, keep_alive, session, user, id, upload_refusal(*path, bytes));
  if (!container_exists(id)) return not_found(c, keep_alive);
  const std::string stem = map_file_stem(id);
  const std::string file = stem + "." + kind;
  make_dirs_for_file(file);
  MemQ q;
  q.append(bytes);
  if (!file_replace(file, q, false)) {
    std::string why = platform::win32_error_message(platform::last_error());
    while (!why.empty() && why.back() == '.') why.pop_back();
    service_logger()->error("the background picture of map {} could not be stored in {} - {}", id, file, why);
    return refuse_upload(c, keep_alive, session, user, id,
                         "The picture could not be stored: " + why + ". The map keeps its former picture.");
  }
  delete_pictures(stem, kind.c_str());
  set_change_note(session, "saved");
  return to_map_editor(c, request, keep_alive, id);
}

bool cgi_maps_clearbg(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                      kx6_viewstate_obj* session, kx6_user_obj*) {
  const int64_t id = cgi_field_int64("id", query, 0);
  if (!container_exists(id)) return not_found(c, keep_alive);
  delete_pictures(map_file_stem(id), nullptr);
  set_change_note(session, "cleared");
  return to_map_editor(c, request, keep_alive, id);
}

bool cgi_maps_assign(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  config_lock_guard guard("maps assign");
  guard.lock_read();
  if (!user || !(user->has_access("monitors", 4) || user->has_access("monitors", 2))) {
    const access_refusal refusal = access_refusal_any(user, "assign", {{"monitors", 4}, {"monitors", 2}});
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal, access_reply::head);
  }
  const std::string* search_field = cgi_field_find("search", body);
  const std::string search = search_field ? *search_field : "";
  const bool show = cgi_field_bool("show", body, false);
  const bool monitor_flag = cgi_field_bool("monitor", body, false);
  bool filter = cgi_field_bool("filter", body, true);
  int64_t selected = cgi_field_int64("id", body, 0);
  const int64_t a_id = cgi_field_int64("groupa", body, 0), b_id = cgi_field_int64("groupb", body, 0);
  config_ref a = cfg_containers().find(a_id), b = cfg_containers().find(b_id);
  kx6_group_obj* ga = config_as_group(a.get());
  kx6_group_obj* gb = config_as_group(b.get());
  std::string a_name = std::to_string(a_id), b_name = std::to_string(b_id);
  config_ref monitor = cfg_monitors().find(selected);
  if (ga && gb) {
    auto name_of = [](kx6_group_obj* g, std::string& out) {
      const char* n = g->tree() ? xml_get_text(g->tree(), "nv/ui/name", "") : "";
      if (*n) out = n;
    };
    name_of(ga, a_name);
    name_of(gb, b_name);
    if (monitor && !ga->covers(monitor.get(), 0, false) && !gb->covers(monitor.get(), 0, false)) selected = 0;
  } else {
    filter = false;
  }
  if (!search.empty() && monitor) {
    // The search text is a pattern of its own, as the picker's users write it.
    const std::string pattern = ".*\\i" + search + ".*";
    regex_ptr program(regex_compile(pattern.c_str(), 0x4600));
    if (program && program->error == 0) {
      const char* name = monitor->tree() ? xml_get_text(monitor->tree(), "nv/ui/name", "") : "";
      if (!regex_match_at(program.get(), name, name, std::strlen(name), nullptr)) selected = 0;
    }
  }
  cgi_page_vars vars{{"groupa_id", std::to_string(a_id)},
                     {"groupb_id", std::to_string(b_id)},
                     {"groupa", a_name},
                     {"groupb", b_name},
                     {"assign", monitor_flag ? "true" : "false"},
                     {"filter", filter ? "true" : "false"},
                     {"usename", show ? "true" : "false"},
                     {"selected", selected ? std::to_string(selected) : ""},
                     {"hhint", "maps0"}};
  if (!search.empty()) vars.push_back({"search", search});
  guard.unlock();
  const std::string text = cgi_render_text(session, user, "Assign Monitor", "maps", "assign", vars,
                                           "si_maps.assign.monitor", false);
  MemQ out(16368);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/plain", false, true, nullptr);
}
