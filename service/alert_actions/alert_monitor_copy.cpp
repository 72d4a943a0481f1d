/*
 * Finds the alerting monitor under the configuration read lock and returns copies of its parts, so
 * callers can do slow work later without the lock or the live tree. A zero id, a refused lock or
 * an unknown monitor gives found = false.
 */
#include "service/alert_actions/alert_monitor_copy.h"

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/config_obj.h"

alert_monitor_copy alert_monitor_copy_of(const xml_obj* content, bool with_services) {
  alert_monitor_copy out;
  const int64_t id = xml_get_int64(content, "monitorid", 0);
  if (id == 0) return out;
  config_lock_guard guard("alert");
  if (!guard.lock_read()) return out;
  config_ref m = cfg_monitors().find(id);
  if (m && m->tree()) {
    out.found = true;
    const xml_obj* tree = m->tree();
    if (const char* server = xml_get_text(tree, "nv/ui/server", nullptr)) {
      out.has_server = true;
      out.server = server;
    }
    if (const xml_obj* cred = xml_find_path(tree, "nv/cred", nullptr, nullptr, false)) out.cred.reset(xml_clone(cred));
    if (with_services)
      if (const xml_obj* s = xml_find_path(tree, "nv/ui/services", nullptr, nullptr, false))
        out.services.reset(xml_clone(s));
  }
  // The reference is dropped while the lock is still held.
  m.reset();
  guard.unlock();
  return out;
}
