/*
 * Carries a new monitor from its first request to a stored record, keeping the unfinished one as
 * the "object" child of the session's view state. A request without an id makes the object and
 * redirects to its id; later ones must name that id, and their fields are merged before cancel,
 * event, save and display are tried in that order. A plain request that changed something ends in
 * a redirect, so the form is drawn by the request after it. Saving takes the tree out of the view
 * state, hands it to a record, writes the file and registers the monitor.
 */
#include "web/pages/monitors/monitor_add.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "base/memq.h"
#include "base/xml.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/form_rules.h"
#include "web/pages/monitors/monitor_choice.h"
#include "web/pages/monitors/monitor_edit.h"
#include "web/pages/monitors/monitor_forms.h"
#include "web/pages/monitors/monitor_scans.h"
#include "web/pages/monitors/program_monitors.h"
#include "web/pages/record_listings.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_providers.h"
#include "web/server/access_refusal.h"

namespace {

// For this type make_object also fills "nv/nslist" from the device address.
constexpr uint32_t dns_experience_type = 18;
constexpr uint32_t vsphere_type = 217;

// The closing "&" lets further query parts follow, as in "id=42&". The longest id has 20
// characters with its sign, so the text fits the buffer.
std::string id_query(int64_t id) {
  char text[40];
  std::snprintf(text, sizeof text, "id=%" PRId64 "&", id);
  return text;
}

// The redirect carries the id alone; type, parent and field values are found again in the view
// state's object.
bool to_add_page(wsTcp& c, const xml_obj* request, bool keep_alive, int64_t id) {
  return cgi_redirect_action(c, request, keep_alive, "monitors", "add", id_query(id).c_str());
}

// `part` is a finished query piece such as "parentid=57&"; an empty one is passed on as null.
bool to_type_choice(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& part) {
  return cgi_redirect_action(c, request, keep_alive, "monitors", "new", part.empty() ? nullptr : part.c_str());
}

void free_child(xml_obj* tree, const char* name) {
  xml_free_children(tree, name);
}

// The name of a type this page has a form for; empty for every other id.
const char* page_type_name(uint32_t type) {
  // UINT32_MAX, which stands for a missing type here, falls under the first test, so callers need
  // no check of their own before asking for the name.
  if (type >= 1000000 || monitor_page_form_of(type) == monitor_page_form::none) return "";
  return config_type_name(type);
}

// The object's "typeid" as an unsigned decimal; UINT32_MAX when missing or not a number.
uint32_t object_type(const xml_obj* object) {
  // UINT32_MAX itself is refused as a type, so that result can mean nothing but "no usable type".
  // The upper test also keeps the cast from cutting off high bits.
  int64_t type = 0;
  return object && monitor_add_decimal_id(xml_get_text(object, "typeid", nullptr), type) && type < UINT32_MAX
             ? uint32_t(type)
             : UINT32_MAX;
}

bool has_letter(const std::string& text) {
  for (char ch : text)
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return true;
  return false;
}

// A new object for the type under the device, with the address and the type's defaults. Without an
// address in the request the device's own address is the monitor's.
void make_object(xml_obj* vs, uint32_t type, const std::string* parentid, const std::string* deviceip) {
  // The caller has removed any earlier "object" first, because it looks the new one up by that
  // name right afterwards to learn its id.
  xml_obj* object = xml_add_new_child(vs, "object");
  const int64_t id = config_new_object_id();
  xml_add_value(object, "id", std::to_string(id).c_str());
  xml_add_value(object, "typeid", std::to_string(type).c_str());
  int64_t parent = 0;
  // A parent that is not plain digits is left out of the object, and `parent` stays 0, which also
  // skips the address lookup below.
  if (parentid && monitor_add_decimal_id(parentid->c_str(), parent)) xml_add_value(object, "parentid", parentid->c_str());
  std::string device_address;
  // An address in the request wins over the device's own. `device_address` is declared outside
  // this block because `deviceip` may point at it until the end of the function.
  if ((!deviceip || deviceip->empty()) && parent) {
    const config_ref device = cfg_containers().find(parent);
    if (device && device->type_id() == config_typeid::device) device_address = monitor_device_address(device.get());
    if (!device_address.empty()) deviceip = &device_address;
  }
  if (deviceip && !deviceip->empty()) {
    // A host name leaves this list item empty, while a numeric address is copied into it;
    // "nv/addr" and "nv/target" get the address in both cases.
    if (type == dns_experience_type)
      xml_set_value_at_path(object, "nv/nslist/item", has_letter(*deviceip) ? "" : deviceip->c_str());
    xml_set_value_at_path(object, "nv/addr", deviceip->c_str());
    xml_set_value_at_path(object, "nv/target", deviceip->c_str());
  }
  config_apply_defaults(type, object);
  // The defaults leave the switch to the form; a record refuses a tree without it.
  if (!xml_get_text(object, "enabled", nullptr)) xml_set_value(object, "enabled", "true");
}

enum class save_result { saved, failed };

// The object taken out of the view state and filed as a monitor under its device: the file first,
// then the registry, then the device's member list, so that no device lists a monitor that is not
// there. Under the write lock.
// `why` says why not for the page when it failed.
save_result save_object(xml_obj* vs, int64_t id, uint32_t type, const kx6_user_obj* user, std::string& why) {
  xml_obj* object = xml_find_child(vs, "object");
  // Set in advance for the case that the object is gone; the later failures replace the text, and
  // success clears it.
  why = cgi_form_closed("new monitor");
  if (!object) return save_result::failed;
  int64_t parent = 0;
  monitor_add_decimal_id(xml_get_text(object, "parentid", nullptr), parent);
  config_ref record(config_create_object(type, id));
  auto* monitor = dynamic_cast<kx6_monitor_obj*>(record.get());
  // The object leaves the view state here whatever happens next. `tree` owns it until attach_tree
  // is given it by release(), so the returns before that free it.
  xml_ptr tree(xml_remove_child(vs, object));
  free_child(tree.get(), "tags");
  if (xml_obj* cred = xml_find_path(tree.get(), "nv/cred", nullptr, nullptr, false))
    set_monitor_credentials_from_fields(cred, nullptr, user ? user->id() : 0);
  // The parent was read into `parent` above and goes to the record's own `parentid` member, so the
  // tree does not keep a second copy.
  xml_remove_values_at_path(tree.get(), "parentid");
  // A parent of 0 skips the lookup and gives an empty reference, which ends in the "no longer
  // exists" refusal below.
  config_ref device = parent ? cfg_containers().find(parent) : config_ref();
  if (!monitor) {
    why = "Monitors of this type cannot be made, so the monitor was not added";
    return save_result::failed;
  }
  if (!device || device->type_id() != config_typeid::device) {
    why = device ? "The monitor's parent is not a device, so the monitor was not added"
                 : "The monitor's device no longer exists (it was deleted meanwhile), so the monitor was not added";
    return save_result::failed;
  }
  if (!monitor->attach_tree(tree.release(), true)) {
    why = cgi_settings_refused("new monitor");
    return save_result::failed;
  }
  monitor->parentid = parent;
  // When the write fails, neither the registry nor the device has been touched, so there is
  // nothing to undo.
  if (!config_write_object_file(monitor->copy_for_save(), id)) {
    why = cgi_not_written("new monitor", "the monitor was not added");
    return save_result::failed;
  }
  why.clear();
  cfg_monitors().insert(monitor);
  // The save counts as done whether or not this step runs, since the record is already written and
  // registered.
  if (user && user->has_access("groups", 2)) {
    config_changeset cs;
    cs.init();
    cs.move_to_group(device.get(), monitor);
    cs.commit();
    cs.destroy();
  }
  return save_result::saved;
}

// Under the read lock: the form of the object's type.
// `refused` (when given) says why the save was refused, beside the form field it names.
void render_page(uint32_t type, bool named_device, kx6_viewstate_obj* session, kx6_user_obj* user,
                 const cgi_fields& query, const cgi_fields& body, MemQ& out, const form_refusal* refused = nullptr) {
  // The table borrows its strings, so `refused` must outlive the monitor_form_page call. The pair
  // of nulls ends the table.
  const tpl_table_entry fixed[] = {{".title", "Monitor Add"},
                                   {".area", "monitors"},
                                   {".action", "add"},
                                   {".mon.type", page_type_name(type)},
                                   {".formerror", refused ? refused->message.c_str() : ""},
                                   {".formfield", refused ? refused->field.c_str() : ""},
                                   {nullptr, nullptr}};
  monitor_form_page(type, fixed, nullptr,
                    {{"hhint", "mon2"}, {"is.devices", "true"}, {"mon.action", "add"},
                     {"invaliddevice", named_device ? nullptr : "true"}},
                    session, user, query, body, out);
}

// Answers with text such as {"ID":42}. It writes a reply, so the caller releases the lock first.
bool send_id(wsTcp& c, bool keep_alive, int64_t id) {
  MemQ out;
  char text[48];
  std::snprintf(text, sizeof text, "{\"ID\":%" PRId64 "}", id);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/plain", false, true, nullptr);
}

}  // namespace

bool monitor_add_decimal_id(const char* text, int64_t& id) {
  // Zeroed first because several callers ignore the result and rely on 0 for unreadable text: ""
  // and "12a" leave 0, "0042" gives 42.
  id = 0;
  if (!text || !*text) return false;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + uint64_t(*p - '0');
    if (v > uint64_t(INT64_MAX)) return false;
  }
  id = int64_t(v);
  return true;
}

void monitor_add_keep_snmp_version(const cgi_fields& query, xml_obj* viewstate) {
  const std::string* version = cgi_field_find("snmp_version", query);
  if (!version) return;
  const bool known = *version == "1" || *version == "2" || *version == "3";
  xml_set_value_at_path(viewstate, "nv/snmpver", known ? version->c_str() : "1");
}

bool cgi_monitors_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false);
  const bool apply = cgi_field_bool("apply", query, false);
  const bool cancel = cgi_field_bool("cancel", query, false);
  const std::string* event = cgi_field_find("event", query);
  const bool getid = event && *event == "getid";

  config_lock_guard guard("monitoradd");
  guard.lock_write();
  // A session without a tree gets an empty one, since everything below reads and writes through
  // `vs`.
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = session->tree();
  // An id of 0, given or by default, means that no object exists yet and one has to be made.
  int64_t id = cgi_field_int64("id", query, 0);
  bool changed = false;

  // The device the query names (only a device record counts).
  bool named_device = false;
  // Both point into `query` and stay null when the request has no such field.
  const std::string* parentid = nullptr;
  const std::string* deviceip = nullptr;
  if (!query.empty()) {
    parentid = cgi_field_find("parentid", query);
    deviceip = cgi_field_find("deviceip", query);
    int64_t parent = 0;
    if (parentid && monitor_add_decimal_id(parentid->c_str(), parent)) {
      const config_ref device = cfg_containers().find(parent);
      named_device = device && device->type_id() == config_typeid::device;
    }
    cgi_apply_layout_fields(query, vs, changed);
    monitor_add_keep_snmp_version(query, vs);
  }

  uint32_t type = UINT32_MAX;
  if (id == 0) {
    type = cgi_field_uint_capped("typeid", query, UINT32_MAX, UINT32_MAX);
    // Asked before the old object is dropped, so a refused request leaves an unfinished monitor in
    // place.
    if (!kx6_user_obj::may_set_up_monitor(user, type)) {
      const access_refusal refusal = monitor_program_refusal(user, "add", "add");
      guard.unlock();
      return access_refuse(c, request, keep_alive, refusal, access_reply::head);
    }
    free_child(vs, "object");
    // A running event belonged to the object just dropped, so it ends with it.
    session->end_event();
    if (!*page_type_name(type)) {
      int64_t parent = 0;
      // The parent goes into the redirect's query, so it is passed on only when it is plain
      // digits; "57" becomes "parentid=57&".
      const bool digits = parentid && monitor_add_decimal_id(parentid->c_str(), parent);
      guard.unlock();
      return to_type_choice(c, request, keep_alive, digits ? "parentid=" + *parentid + "&" : std::string());
    }
    make_object(vs, type, parentid, deviceip);
    id = xml_get_int64(xml_find_child(vs, "object"), "id", 0);
    // Forces the redirect to the new id. A reload of that address continues this object, where a
    // reload of the first request would make another.
    changed = true;
  } else {
    // An id the registry holds was saved already: the add session is over.
    const bool saved_before = static_cast<bool>(cfg_monitors().find(id));
    const xml_obj* object = xml_find_child(vs, "object");
    if (object) {
      // From the second request on the type comes from the object, not from the query, and the
      // permission is asked again for it.
      type = object_type(object);
      if (!kx6_user_obj::may_set_up_monitor(user, type)) {
        const access_refusal refusal = monitor_program_refusal(user, "add", "add");
        guard.unlock();
        return access_refuse(c, request, keep_alive, refusal, access_reply::head);
      }
    }
    // Stays 0 when the object or its id is missing, which cannot match because `id` is not 0 in
    // this branch.
    int64_t object_id = 0;
    if (object) monitor_add_decimal_id(xml_get_text(object, "id", nullptr), object_id);
    // With object 100 in the view state, a request for 99 ends here: the unfinished object is
    // dropped and the user chooses a type again.
    if (saved_before || !object || object_id != id || !*page_type_name(type)) {
      free_child(vs, "object");
      session->end_event();
      guard.unlock();
      return to_type_choice(c, request, keep_alive, std::string());
    }
  }

  if (cgi_viewstate_update(request, query, body, vs, false)) changed = true;
  monitor_rows_from_fields(body, vs);
  if (type == vsphere_type) config_apply_defaults(vsphere_type, vs);

  if (cancel) {
    // Read before the object is freed, since the parent decides the target: back to the type
    // choice for that device, or to the device list when there is none.
    int64_t parent = 0;
    monitor_add_decimal_id(xml_get_text(vs, "object/parentid", nullptr), parent);
    free_child(vs, "object");
    session->end_event();
    guard.unlock();
    if (parent == 0) return cgi_redirect_action(c, request, keep_alive, "devices", "manage");
    return to_type_choice(c, request, keep_alive, "parentid=" + std::to_string(parent) + "&");
  }

  // The session holds one event at a time; one started for another id must not be taken for this
  // object's scan.
  if (xml_find_child(vs, "event") && session->get_event_sponsor() != id) session->end_event();

  if (event) {
    // The job is built from the view state and committed before end_event, so its findings are in
    // the object when a save in the same request follows.
    std::unique_ptr<monitor_scan_job> job = monitor_scan_job_for_type(vs);
    if (::strcasecmp(event->c_str(), "commit") == 0 && job && job->commit) job->commit(vs);
    session->end_event();
    // With save or apply in the same request no scan is started and control goes on to the save
    // below.
    if (!save && !apply) {
      if (::strcasecmp(event->c_str(), "new") == 0 && job)
        monitor_scan_start(session, std::move(job), id, user, nullptr);
      guard.unlock();
      // This also works on the first request: the object has been made by then, and the answer is
      // its new id.
      if (getid) return send_id(c, keep_alive, id);
      return to_add_page(c, request, keep_alive, id);
    }
  }

  if (save || apply) {
    if (form_refusal refused; !form_refusal_check(refused, vs, type, "monitor", id)) {
      // Nothing was stored: the form again with what was typed and why.
      guard.unlock();
      // The object is still in the view state under the same id, so the corrected form can be
      // posted again. `refused` lives until the end of this block, past the rendering.
      MemQ out(4080);
      guard.lock_read();
      render_page(type, named_device, session, user, query, body, out, &refused);
      guard.unlock();
      return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
    }
    session->end_event();
    std::string why;
    const bool saved = save_object(vs, id, type, user, why) == save_result::saved;
    // A failed save leaves no object behind either.
    free_child(vs, "object");
    // The tab and the container id are copied to locals while the lock is held, because the
    // replies are written after its release.
    std::string tab;
    crumbs_tab_key(vs, tab);
    if (saved) cgi_note_saved(vs);
    const config_ref stored = saved ? cfg_monitors().find(id) : config_ref();
    const auto* monitor = dynamic_cast<const kx6_monitor_obj*>(stored.get());
    const int64_t container = monitor ? monitor_return_container(monitor->parentid) : 0;
    guard.unlock();
    if (!saved) return cgi_redirect_rejected(c, request, keep_alive, why);
    // When both are set, apply wins over save and the new monitor's edit page opens.
    if (apply) return cgi_redirect_action(c, request, keep_alive, "monitors", "edit", id_query(id).c_str());
    return monitor_to_container(c, request, keep_alive, container, tab);
  }

  // Done only by a request that draws the page; one that redirects leaves the pending entries to
  // the request that follows.
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) return to_add_page(c, request, keep_alive, id);

  MemQ out(4080);
  guard.lock_read();
  render_page(type, named_device, session, user, query, body, out);
  guard.unlock();
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}

