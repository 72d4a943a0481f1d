#include "web/pages/monitors/monitor_debug.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/monitor_obj.h"
#include "config/monitor_result.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "monitors/http_probe.h"
#include "web/pages/monitors/monitor_action_fields.h"
#include "web/pages/record_listings.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"

namespace {

constexpr uint32_t htmlasp_type = 6;
constexpr uint32_t https_type = 27;

std::string id_query(int64_t id) {
  char text[40];
  std::snprintf(text, sizeof text, "id=%" PRId64 "&", id);
  return text;
}


bool send_download(wsTcp& c, bool keep_alive, const char* file_name, MemQ& body) {
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Content-Type", "text/plain");
  const std::string disposition = std::string("attachment; filename=") + file_name;
  http_add_field(fields.get(), "Content-Disposition", disposition.c_str());
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  return http_send_memq(c, 200, "ok", keep_alive, fields.get(), &body, false);
}

void put_int(MemQ& out, const char* label, int32_t value) {
  char text[48];
  std::snprintf(text, sizeof text, "%s(%" PRId32 ") ", label, value);
  out.append_str(text);
}

}  // namespace

bool cgi_monitors_debug(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  const int64_t id = cgi_field_int64("id", query, 0);
  const bool post = ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0;
  config_lock_guard guard("monitordebug");
  if (!guard.lock_write()) return http_send_status_page(c, 503, "Service Unavailable", keep_alive, nullptr, -1, false);
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = session->tree();
  config_ref record = cfg_monitors().find(id);
  auto* monitor = dynamic_cast<kx6_monitor_obj*>(record.get());
  if (!monitor) {
    guard.unlock();
    return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
  }
  const uint32_t type = monitor->type_id();
  if (type != htmlasp_type && type != https_type) {
    session->end_event();
    guard.unlock();
    const std::string q = id_query(id);
    return cgi_redirect_action(c, request, keep_alive, "monitors", "edit", q.c_str());
  }
  const xml_obj* object = xml_find_child(vs, "object");
  if (!object || xml_get_int64(object, "id", 0) != id) {
    xml_free_children(vs, "object");
    xml_ptr copy = monitor->copy_for_save();
    xml_add_child(vs, "object", copy ? copy.release() : xml_new());
  }
  bool changed = post;
  cgi_apply_clearvs(query, vs, changed);
  action_fields_to_viewstate(body, vs);
  xml_free_children(vs, "once");
  if (!changed) {
    if (xml_obj* pending = xml_find_child(vs, "pending")) {
      xml_remove_child(vs, pending);
      xml_add_child(vs, "once", pending);
    }
  }
  guard.unlock();
  if (changed) {
    const std::string q = id_query(id);
    return cgi_redirect_action(c, request, keep_alive, "monitors", "debug", q.c_str());
  }

  guard.lock_read();
  object = xml_find_child(session->tree(), "object");
  const uint32_t maxtest = xml_get_uint(object, "maxtest", 1, 86400, 300);
  xml_ptr settings(xml_new());
  const xml_obj* nv = xml_find_child(object, "nv");
  xml_obj* nv_copy = nv ? xml_clone(nv) : xml_new();
  xml_add_child(settings.get(), "nv", nv_copy);
  // The run uses what a save would store: a credential the user may not use falls back to the
  // monitor's own.
  if (xml_obj* cred = xml_find_child(nv_copy, "cred")) set_monitor_credentials_from_fields(cred, monitor, user ? user->id() : 0);
  guard.unlock();

  monitor_run_record run;
  run.id = id;
  run.type_id = type;
  run.start = kx6_monitor_obj::now();
  MemQ transcript(4080);
  if (type == https_type)
    mon_https_run(settings.get(), int32_t(maxtest), run.results, &transcript);
  else
    mon_htmlasp_run(settings.get(), int32_t(maxtest), run.results, &transcript);
  return send_download(c, keep_alive, "debug.txt", transcript);
}

void monitor_state_dump(MemQ& out, uint32_t now) {
  const char* rule = "------------------------------------\r\n";
  out.append_str(rule);
  out.append_str("Kestrix 11 Monitor State debug info\r\n");
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "stamp: %" PRIu32 "\r\n", now);
  out.append_str(stamp);
  out.append_str(rule);
  config_obj_array all = cfg_monitors().get_all();
  for (config_obj* r : all) {
    auto* m = dynamic_cast<kx6_monitor_obj*>(r);
    if (!m) continue;
    out.append_str("id(");
    out.append_str(xml_get_text(m->tree(), "id", ""));
    out.append_str(") typeid(");
    out.append_str(xml_get_text(m->tree(), "typeid", ""));
    out.append_str(") enabled(");
    out.append_str(m->enabled.load() ? "true" : "false");
    out.append_str(") listener(");
    out.append_str(m->listener ? "true" : "false");
    out.append_str(") ");
    put_int(out, "sched", int32_t(m->state.load()));
    put_int(out, "noex", int32_t(m->not_before.load()));
    put_int(out, "rset", int32_t(m->resetat.load()));
    put_int(out, "inprog", int32_t(m->inprogress.load()));
    put_int(out, "lrun", int32_t(m->lastrun.load()));
    char last[48];
    std::snprintf(last, sizeof last, "nrun(%" PRId32 ")\r\n", int32_t(m->nextrun.load()));
    out.append_str(last);
  }
}

bool cgi_monitors_dbginfo(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields&, const cgi_fields&,
                          kx6_viewstate_obj*, kx6_user_obj*) {
  MemQ out(4080);
  {
    config_lock_guard guard("monitordbginfo");
    if (!guard.lock_read()) return http_send_status_page(c, 503, "Service Unavailable", keep_alive, nullptr, -1, false);
    monitor_state_dump(out, kx6_monitor_obj::now());
    guard.unlock();
  }
  return send_download(c, keep_alive, "dbginfo.txt", out);
}
