#include "web/pages/devices/map_files.h"

#include <strings.h>

#include <string>

#include "base/file_obj.h"
#include "base/error_text.h"
#include "base/file_replace.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/user_obj.h"
#include "web/pages/devices/map_pages.h"
#include "web/server/http_reply.h"
#include "web/server/access_refusal.h"

namespace {

// A map the file does not take is said in the log once while writes fail, and once when one goes
// again. Under the configuration write lock.
void note_write(int64_t id, const std::string& path, bool written) {
  static bool failing = false;
  if (!written && !failing)
    service_logger()->error("the map of container {} could not be written to {} - {}", id, path, last_error_text());
  else if (written && failing)
    service_logger()->info("the map of container {} is written again: {}", id, path);
  failing = !written;
}

bool reply(wsTcp& c, bool keep_alive, int64_t id, unsigned code) {
  MemQ out(256);
  map_reply_object(out, id, code);
  return http_send_html(c, out, keep_alive, "text/plain", false, true, nullptr);
}

}  // namespace

void map_reply_object(MemQ& out, int64_t id, unsigned code) {
  out.append("({id:'" + std::to_string(id) + "',errorcode:'" + std::to_string(code) + "'})");
}

bool ajax_getmap_request(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj*, kx6_user_obj*) {
  const int64_t id = cgi_request_int64("id", query, body, 0);
  config_lock_guard guard("getmap");
  guard.lock_read();
  const bool found = config_as_group(cfg_containers().find(id).get()) != nullptr;
  file_obj f;
  const bool opened = found && f.open(map_file_stem(id) + ".xml", 0, file_obj::mode_read, file_obj::share_read_write);
  guard.unlock();
  if (!opened) return reply(c, keep_alive, id, 404);
  const uint64_t size = f.size();
  std::string text(size_t(size > 0x7FFFFFFF ? 0 : size), '\0');
  if (size > 0x7FFFFFFF || (size && !file_read_all(f, text.data(), uint32_t(size)))) return reply(c, keep_alive, id, 404);
  MemQ out(16368);
  out.append(text);
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Content-Security-Policy", "sandbox");
  return http_send_html(c, out, keep_alive, "text/xml", false, true, fields.get());
}

bool ajax_setmap_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj*, kx6_user_obj* user) {
  config_lock_guard guard("setmap");
  guard.lock_read();
  if (!user || !user->has_access("maps", 2)) {
    const access_refusal refusal = access_refusal_of(user, "maps", "setmap", 2);
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal, access_reply::head);
  }
  const std::string* xml = cgi_field_find("xml", body);
  const int64_t id = cgi_request_int64("id", query, body, 0);
  const bool found = config_as_group(cfg_containers().find(id).get()) != nullptr;
  guard.unlock();
  if (!found || !xml) return reply(c, keep_alive, id, 404);
  guard.lock_write();
  // The container may have gone while no lock was held.
  if (!config_as_group(cfg_containers().find(id).get())) {
    guard.unlock();
    return reply(c, keep_alive, id, 404);
  }
  const std::string path = map_file_stem(id) + ".xml";
  make_dirs_for_file(path);
  MemQ text;
  text.append(*xml);
  const bool written = file_replace(path, text, false);
  note_write(id, path, written);
  guard.unlock();
  return reply(c, keep_alive, id, written ? 200 : 404);
}
