#include "discovery/pages/addserver_page.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/log_line.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/natural_order.h"
#include "base/strutil.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/discovrecs_obj.h"
#include "config/networkscan_obj.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "discovery/netscan/netscan_entries.h"
#include "discovery/netscan/netscan_record.h"
#include "discovery/netscan/netscan_refresh.h"
#include "discovery/pages/addserver_scan.h"
#include "discovery/recommend/monitor_create.h"
#include "discovery/recommend/monitor_recs.h"
#include "discovery/recommend/wizard_create.h"
#include "discovery/tactics/access_checks.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"

namespace {

bool ieq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }
bool same(const std::string* a, const char* b) { return a && ieq(a->c_str(), b); }
bool is_true(const char* t) { return t && (strcasecmp(t, "true") == 0 || t[0] == '1'); }

void drop(xml_obj* parent, const char* name) {
  xml_free_children(parent, name);
}
void drop_path(xml_obj* root, const char* parent_path, const char* name) {
  if (xml_obj* p = xml_find_path(root, parent_path, nullptr, nullptr, false)) drop(p, name);
}

std::string text_or(const std::string* s) { return s ? *s : std::string(); }

enum class status { none, inprogress, rejected, completed };

status event_status(const xml_obj* vs) {
  const xml_obj* event = xml_find_child(vs, "event");
  if (!event) return status::none;
  const xml_obj* results = xml_find_child(event, "results");
  if (!results) return status::inprogress;
  return xml_value_text(results, "errorcode") ? status::rejected : status::completed;
}

bool own_event(kx6_viewstate_obj* session) {
  return session->event_desc_is("addserver") && session->get_event_sponsor() == session->id();
}

kx6_networkscan_obj* scan_list(config_ref& hold) {
  hold = cfg_singleton_get(config_typeid::network_scan);
  auto* list = dynamic_cast<kx6_networkscan_obj*>(hold.get());
  return list && list->tree() ? list : nullptr;
}

xml_obj* entry_where(kx6_networkscan_obj* list, const char* name, const char* value) {
  if (!list || !value || !*value) return nullptr;
  return xml_find_child_with_value(xml_find_child(list->tree(), "entries"), "entry", name, value, false);
}

void mark_defaults_unless_summarised(xml_obj* vs) {
  const xml_obj* event = xml_find_child(vs, "event");
  if (xml_find_child(event, "createsummary") || xml_value_text(event, "clearedsummary")) return;
  addserver_mark_default_checks(vs, xml_find_path(vs, "event/results/addserver/checkboxes", nullptr, nullptr, false));
}

// Only credentials the account may use reach the scan.
void keep_usable_credentials(xml_obj* settings, int64_t user_id) {
  const auto usable = [user_id](const char* id) {
    int64_t n = 0;
    if (!id || !netscan_id_usable(id) || !sz_to_int64(id, n)) return false;
    const config_ref record = cfg_credentials().find(n);
    const auto* credential = dynamic_cast<const kx6_credential_obj*>(record.get());
    return credential && credential->usable_by(user_id);
  };
  if (xml_obj* list = xml_find_child(settings, "credentials"))
    for (xml_item* it = list->first; it;) {
      xml_item* next = it->next;
      if (it->is_element() && !usable(xml_get_text(it->child, "and0/cred", nullptr)))
        xml_free(xml_remove_child(list, it->child));
      it = next;
    }
  if (const char* v3 = xml_get_text(settings, "snmpv3cred/monitoring", nullptr))
    if (std::strcmp(v3, "0") != 0 && !usable(v3)) drop(settings, "snmpv3cred");
}

void start_scan(kx6_viewstate_obj* session, xml_obj* vs, const kx6_user_obj* user, bool forced) {
  xml_obj* a = xml_find_child(vs, "addserver");
  session->end_event();
  drop(a, "checkboxes");
  drop(a, "recommendations");
  xml_set_value(a, "newgroupname", "");
  xml_ptr settings(xml_clone(a));
  keep_usable_credentials(settings.get(), user ? user->id() : 0);
  addserver_scan_start(session, std::move(settings), forced);
}

// "?ip=" address and scan id of a manual entry (step 11.3): only texts that cannot leave the query.
std::string manual_part(const std::string& scanid, const std::string& address) {
  MemQ q;
  q.append_str("parentid=");
  if (netscan_id_usable(scanid.c_str())) q.append_str(scanid.c_str());
  q.append_str("&ip=");
  memq_append_url_encoded(q, address);
  q.append_str("&");
  return q.to_string();
}

// "#tab_listview_sel_<parentid>" for a decimal parent id of at most 32 characters.
std::string tab_key(const xml_obj* a) {
  const char* parent = xml_value_text(a, "parentid");
  if (!parent || std::strlen(parent) > 32) return {};
  const char* digits = parent[0] == '-' ? parent + 1 : parent;
  if (!netscan_id_usable(digits)) return {};
  return std::string("#tab_listview_sel_") + parent;
}

bool to_self(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& part) {
  return cgi_redirect_action(c, request, keep_alive, "monitors", "addserver", part.empty() ? nullptr : part.c_str());
}

const char* known_scan_word(const std::string* s) {
  for (const char* w : {"true", "force", "forcerescan"})
    if (same(s, w)) return w;
  return nullptr;
}

void apply_resetrecommends(xml_obj* vs) {
  xml_obj* a = xml_make_path(vs, "addserver");
  drop(a, "checkboxes");
  drop(a, "wantedlist");
  xml_obj* entry = xml_find_path(vs, "event/results/entry", nullptr, nullptr, false);
  if (!entry) return;
  xml_set_value(entry, "ip", xml_get_text(a, "addr", ""));
  monrec_choose_instances(entry, vs, "event/results/entry", nullptr, nullptr);
  monrec_read_choices(vs);
}

// The device manager's notice of a create: the device's name, or the address that could not be
// added (also logged, with why).
void note_created(xml_obj* vs, int64_t device, const std::string& addr) {
  const config_ref record = device ? cfg_containers().find(device) : config_ref();
  if (!record) {
    service_logger()->error("Add New Device: the device {} could not be created (no network scan list, or its "
                            "record could not be written)",
                            log_line_escape(addr));
    xml_set_value_at_path(vs, "pending/devicenotadded", addr.c_str());
    return;
  }
  sz_ptr name;
  const bool named = record->base_get_property("nv/ui/name", name) && name;
  xml_set_value_at_path(vs, "pending/deviceadded", named ? name.get() : addr.c_str());
}

// Step 13: the create command of an unchanged request. Answers the reply.
bool create(wsTcp& c, const xml_obj* request, bool keep_alive, config_store_hold& hold, xml_obj* vs,
            kx6_viewstate_obj* session, bool getid) {
  config_ref list_hold;
  kx6_networkscan_obj* list = scan_list(list_hold);
  xml_obj* a = xml_make_path(vs, "addserver");
  const std::string addr = xml_get_text(a, "addr", "");
  const bool fromscan = is_true(xml_value_text(a, "fromscan"));
  xml_obj* entry = entry_where(list, "file", xml_value_text(a, "file"));
  if (!entry) entry = entry_where(list, "ip", addr.c_str());
  if (entry) {
    xml_set_value(entry, "action", "added");
    xml_set_value(entry, "state", "added");
    xml_set_value(entry, "state_weight", "2");
    xml_set_value(entry, "createchk", "false");
    list->changed = true;
  }
  int64_t device = 0;
  // "Create" makes the device whichever way the summary was reached; only the network scan list's
  // own flow (fromscan) records the choice with the stored scan for the list to create later.
  const bool addnow = ieq(xml_value_text(a, "addnow"), "true") || !fromscan;
  if (addnow) {
    const xml_obj* host = list ? netscan_lookup_host_entry(addr.c_str(), false, nullptr) : nullptr;
    int64_t id = 0;
    const char* file = xml_value_text(a, "file");
    if (!netscan_id_usable(file) || !sz_to_int64(file, id)) id = 0;
    drop_path(vs, "event2", "notmade");
    device = monrec_create_monitors(vs, id);
    // The device manager says which proposals could not be made, beside the device's notice.
    if (const std::string not_made = monrec_not_made_text(vs); device && !not_made.empty())
      xml_set_value_at_path(vs, "pending/scanadded", not_made.c_str());
    if (!xml_value_text(a, "file") && device) xml_set_value(a, "file", std::to_string(device).c_str());
    if (!host && list && device) {
      xml_obj* e = xml_add_new_child(xml_make_path(list->tree(), "entries"), "entry");
      const char* name = xml_get_text(a, "newgroupname", "");
      xml_add_value(e, "state", "manual");
      xml_add_value(e, "state_weight", "0");
      xml_add_value(e, "days", "0");
      xml_add_value(e, "ip", addr.c_str());
      xml_add_value(e, "name", name);
      xml_add_value(xml_make_path(e, "names"), "name", name);
      xml_add_value(e, "file", std::to_string(device).c_str());
      list->changed = true;
    }
    note_created(vs, device, addr);
    session->end_event();  // the wizard is over: the next "Add device" starts on its first page
  } else if (xml_obj* results = xml_find_path(vs, "event/results", nullptr, nullptr, false)) {
    if (!xml_value_text(a, "file"))
      if (const char* f = xml_get_text(results, "addserver/file", nullptr)) xml_set_value(a, "file", f);
    const std::string file = xml_get_text(a, "file", "");
    monrec_table index;
    monrec_write_recommendations(results, xml_make_path(results, "addserver/tactics"), &index, true);
    xml_ptr settings(xml_new());
    config_apply_defaults(SI_DISCOV_RECS_TYPEID, settings.get());
    if (config_ref stored = cfg_singleton_get(SI_DISCOV_RECS_TYPEID); stored && stored->tree())
      settings.reset(xml_clone(stored->tree()));
    monrec_table kinds;
    monrec_summary_items(vs, xml_find_child(a, "checkedmonitors"), &index, settings.get(), &kinds);
    xml_obj* ra = xml_make_path(results, "addserver");
    drop(ra, "checkedmonitors");
    drop(ra, "checkboxes");
    // The user's wanted list goes with the stored scan, so the next recommendations keep it.
    drop(ra, "wantedlist");
    if (const xml_obj* wanted = xml_find_child(a, "wantedlist")) xml_add_child(ra, "wantedlist", xml_clone(wanted));
    if (netscan_id_usable(file.c_str())) {
      netscan_save_entry_file(file.c_str(), results);
      netscan_record_scan_result(results, entry, file.c_str(), addr.c_str(), 1, settings.get());
      netscan_save_entry_file(file.c_str(), results);
      if (list) list->changed = true;
    }
    session->end_event();
  }
  if (list) kx6_networkscan_obj::save_if_changed(list);
  const std::string tab = tab_key(a);
  const bool newalert = is_true(xml_value_text(a, "newalert"));
  int64_t item = 0;
  if (const char* f = xml_value_text(a, "file"); !netscan_id_usable(f) || !sz_to_int64(f, item)) item = 0;
  drop(vs, "addserver");
  if (newalert) {
    drop_path(vs, "wiz", "newalert");
    xml_obj* w = xml_make_path(vs, "wiz/newalert");
    xml_add_value(w, "fromaddserver", "true");
    for (const char* part : {"oncomplete", "oncancel"}) {
      xml_obj* p = xml_add_new_child(w, part);
      xml_add_value(p, "area", "devices");
      xml_add_value(p, "action", fromscan ? "scanlist" : "manage");
      xml_add_value(p, "args", fromscan ? "" : tab.c_str());
    }
    xml_add_value(xml_make_path(w, "items"), "u1", std::to_string(item).c_str());
    hold.release();
    if (getid) {
      MemQ body;
      body.append_str(("{\"ID\": " + std::to_string(device) + "}").c_str());
      return http_send_html(c, body, keep_alive, "application/json", false, true, nullptr);
    }
    const std::string dev = "adddevid=" + std::to_string(device) + "&";
    return cgi_redirect_action(c, request, keep_alive, "alerts", "newwiz", "cmd=new&", dev.c_str());
  }
  hold.release();
  if (fromscan) return cgi_redirect_action(c, request, keep_alive, "devices", "scanlist");
  return cgi_redirect_action(c, request, keep_alive, "devices", "manage", tab.empty() ? nullptr : tab.c_str());
}

// One check box of the results. The page words its label from the monitor kind ("kind", a type
// id), the instance or port it watches ("detail", "proto") and how it is read ("via", a tactic).
struct box_words {
  std::string kind, detail, proto, via;  // kind: empty when the scan names no kind of monitor
};

std::string kind_text(int32_t type) { return type >= 0 ? std::to_string(type) : std::string(); }
std::string resource_kind(const std::string& word) {
  const uint32_t type = monrec_kind_type(word);
  return type ? std::to_string(type) : std::string();
}

// What the box list reads besides each box's own place: the view state, the chosen monitors and the
// tactic strings of the monitors the store has at the scanned address now.
struct box_sources {
  const xml_obj* vs;
  const xml_obj* checked;
  monrec_table existing;
};

void add_box(xml_obj* boxes, box_sources& from, const std::string& key, const box_words& words) {
  const xml_obj* vs = from.vs;
  const xml_obj* checked = from.checked;
  xml_obj* box = xml_add_new_child(boxes, "box");
  xml_add_value(box, "key", key.c_str());
  xml_add_value(box, "kind", words.kind.c_str());
  xml_add_value(box, "detail", words.detail.c_str());
  xml_add_value(box, "proto", words.proto.c_str());
  xml_add_value(box, "via", words.via.c_str());
  const std::string tactic = addserver_box_tactic(vs, key, false);
  xml_add_value(box, "tactic", tactic.c_str());
  xml_add_value(box, "checked", !tactic.empty() && xml_find_value_eq(checked, "checked", tactic.c_str()) ? "true" : "false");
  // Marked when the scan found the monitor made already, or when it has been made since.
  const std::string exists = "event/results/addserver/checkboxes/" + key + "/exists";
  const bool made = xml_get_bool(vs, exists.c_str(), false) || (!tactic.empty() && from.existing.has(tactic));
  xml_add_value(box, "exists", made ? "true" : "false");
}

}  // namespace

bool addserver_check_box(xml_obj* vs, const std::string& name) {
  static const std::string head = "addserver/checkboxes/", tail = "/ischecked";
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), std::string::npos, tail) != 0)
    return false;
  const std::string key = name.substr(head.size(), name.size() - head.size() - tail.size());
  const std::string tactic = addserver_box_tactic(vs, key, false);
  if (tactic.empty()) return false;
  xml_obj* checked = xml_make_path(vs, "addserver/checkedmonitors");
  if (!xml_find_value_eq(checked, "checked", tactic.c_str())) xml_add_value(checked, "checked", tactic.c_str());
  return true;
}

void addserver_save_choices_to_scan(xml_obj* vs) {
  config_ref list_hold;
  kx6_networkscan_obj* list = scan_list(list_hold);
  const xml_obj* a = xml_find_child(vs, "addserver");
  const char* id = xml_value_text(a, "id");
  xml_obj* entry = entry_where(list, "file", id);
  if (!entry) entry = entry_where(list, "ip", xml_value_text(a, "addr"));
  if (!netscan_id_usable(id)) return;
  xml_ptr scan = netscan_load_entry(id);
  if (!scan) return;
  drop(scan.get(), "addserver");
  xml_add_child(scan.get(), "addserver", xml_clone(a));
  monrec_table index;
  monrec_write_recommendations(scan.get(), xml_make_path(scan.get(), "addserver/tactics"), &index, true);
  monrec_read_choices(scan.get());
  netscan_record_scan_result(scan.get(), entry, id, xml_value_text(a, "addr"), 0, nullptr);
}

xml_ptr addserver_box_list(const xml_obj* vs) {
  xml_ptr boxes(xml_new());
  const xml_obj* results = xml_find_path(vs, "event/results", nullptr, nullptr, false);
  box_sources from{vs, xml_find_path(vs, "addserver/checkedmonitors", nullptr, nullptr, false), {}};
  monrec_existing_tactics(xml_get_text(vs, "addserver/addr", nullptr), &from.existing);
  const std::string base = "event/results/entry/";
  for (const xml_item* it = results ? results->first : nullptr; it; it = it->next) {
    if (!it->is_element() || std::strcmp(it->name, "entry") != 0) continue;
    const xml_obj* e = it->child;
    const std::string type = xml_get_text(e, "type", "");
    if (type == "PING") {
      add_box(boxes.get(), from, base + "PING", {"16", "", "ICMP", ""});
      continue;
    }
    for (const xml_item* k = e->first; k; k = k->next) {
      if (!k->is_element()) continue;
      const std::string name = k->name;
      if (type == "TCP" || type == "UDP") {
        const std::string port = xml_get_text(k->child, "port", "");
        const int32_t kind = monitor_type_for_port(uint32_t(std::strtoul(port.c_str(), nullptr, 10)), type.c_str());
        add_box(boxes.get(), from, base + name, {kind_text(kind), port, type, ""});
        continue;
      }
      // Resource kinds: <kind>scan (or services/set) / u<n> (a tactic) / instances / u<m>.
      const xml_obj* scan = k->child;
      std::string prefix = base + name + "/";
      if (name == "services") {
        scan = xml_find_child(k->child, "set");
        prefix += "set/";
      }
      if (!scan) continue;
      for (const xml_item* t = scan->first; t; t = t->next) {
        if (!t->is_element()) continue;
        const xml_obj* instances = xml_find_child(t->child, "instances");
        if (!instances) {
          if (xml_value_text(t->child, "tactic")) continue;
          // The fixed Windows kinds: one box for their first result.
          const std::string key = prefix + t->name;
          if (!addserver_box_tactic(vs, key, false).empty() && std::strcmp(t->name, "u0") == 0)
            add_box(boxes.get(), from, key, {resource_kind(name), "", "", ""});
          continue;
        }
        const box_words words{resource_kind(type), "", "", xml_get_text(t->child, "tactic", "")};
        // Instances as a person counts them: "Processor 2" before "Processor 10".
        std::vector<std::pair<std::string, std::string>> found;  // description, item name
        for (const xml_item* i = instances->first; i; i = i->next)
          if (i->is_element()) found.emplace_back(xml_get_text(i->child, "desc", ""), i->name);
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& x, const auto& y) { return natural_text_less(x.first, y.first); });
        for (const auto& [desc, item] : found) {
          box_words w = words;
          w.detail = desc;
          add_box(boxes.get(), from, prefix + t->name + "/instances/" + item, w);
        }
      }
    }
  }
  return boxes;
}

namespace {

// The page's proposals and how many of them are ticked, as the results and the summary count them.
struct box_counts {
  int proposed = 0, ticked = 0, existing = 0;
};
box_counts count_boxes(const xml_obj* boxes) {
  box_counts n;
  for (const xml_item* it = boxes ? boxes->first : nullptr; it; it = it->next)
    if (it->is_element()) {
      ++n.proposed;
      if (ieq(xml_value_text(it->child, "checked"), "true")) ++n.ticked;
      if (ieq(xml_value_text(it->child, "exists"), "true")) ++n.existing;
    }
  return n;
}
int ticked_boxes(const xml_obj* vs) { return count_boxes(addserver_box_list(vs).get()).ticked; }

}  // namespace

bool cgi_monitors_addserver(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                            const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  // 1. The fields.
  const std::string* event_field = cgi_field_find("event", query);
  const bool getid = event_field && *event_field == "getid";
  if (event_field && !same(event_field, "new") && !same(event_field, "cancel")) event_field = nullptr;
  const bool cancel = cgi_field_bool("cancel", query, false);
  const std::string* cmd_field = cgi_field_find("cmd", query);
  if (!cmd_field) cmd_field = cgi_field_find("cmd", body);
  std::string cmd = text_or(cmd_field);
  const std::string* category = cgi_field_find("activecategory", query);
  if (!category) category = cgi_field_find("activecategory", body);
  const std::string* ip = cgi_field_find("ip", query);
  const std::string* scanid_field = cgi_field_find("scanid", query);
  const std::string* community = cgi_field_find("community", query);
  const std::string* fromscan_field = cgi_field_find("fromscan", query);
  const std::string* parentid = cgi_field_find("parentid", query);
  const std::string* unmanaged = cgi_field_find("unmanaged", query);
  const char* scan_word = known_scan_word(cgi_field_find("scan", query));
  const char* redirect_scan = scan_word ? scan_word : known_scan_word(cgi_field_find("scan", body));

  // 2.
  config_store_hold hold("addserver", true);
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = session->tree();
  bool changed = false;
  cgi_apply_clearvs(query, vs, changed);
  cgi_apply_clearvs(body, vs, changed);
  if (const char* p = xml_get_text(vs, "addserver2/parentid", nullptr)) xml_set_value_at_path(vs, "addserver/parentid", p);
  xml_make_path(vs, "addserver/checkedmonitors");
  status st = event_status(vs);

  config_ref list_hold;
  kx6_networkscan_obj* list = scan_list(list_hold);
  xml_obj* a = xml_make_path(vs, "addserver");

  // 3.
  if (cmd == "done" && xml_value_text(a, "fromscan")) {
    int64_t id = 0;
    if (sz_to_int64(xml_get_text(a, "id", ""), id))
      if (config_ref g = cfg_containers().find(id); g && g->tree())
        xml_set_value(a, "newgroupname", xml_get_text(g->tree(), "nv/ui/name", ""));
  }
  // 4. The check boxes posted.
  for (const auto& [name, value] : body) addserver_check_box(vs, name);
  // 5.
  if (community && !community->empty()) xml_set_value(a, "community", community->c_str());
  if (parentid && !parentid->empty()) {
    xml_set_value_at_path(vs, "addserver2/parentid", parentid->c_str());
    xml_set_value(a, "groupparentid", parentid->c_str());
    xml_set_value_at_path(vs, "addserver2/groupparentid", parentid->c_str());
  }
  bool from_scan_request = false;
  if (scanid_field && !same(fromscan_field, "false")) {
    xml_set_value(a, "fromscan", text_or(fromscan_field).c_str());
    xml_set_value(a, "file", scanid_field->c_str());
    from_scan_request = true;
  }
  // 6.
  cgi_apply_layout_fields(query, vs, changed);
  if (ieq(xml_get_text(request, "verb", ""), "post")) changed = true;
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), nullptr);
  a = xml_make_path(vs, "addserver");
  // 7.
  if (unmanaged) {
    if (const xml_obj* e = entry_where(list, "file", unmanaged->c_str())) {
      xml_set_value(a, "name", xml_get_text(e, "name", ""));
      const char* fqdn = xml_value_text(e, "fqdn");
      xml_set_value(a, "addr", fqdn && *fqdn ? fqdn : xml_get_text(e, "ip", ""));
      xml_set_value(a, "scanid", unmanaged->c_str());
      if (const char* c2 = xml_value_text(e, "community")) {
        drop(a, "communities");
        xml_add_value(xml_make_path(a, "communities"), "community", c2);
      }
      drop(vs, "lists");
      changed = true;
    }
  }
  // 8. A finished scan.
  if (st == status::completed) {
    const xml_obj* ra = xml_find_path(vs, "event/results/addserver", nullptr, nullptr, false);
    const std::string* posted_name = cgi_field_find("addserver/newgroupname", body);
    const char* current = xml_value_text(a, "newgroupname");
    if (!current || !*current) {
      if (const char* n = xml_value_text(ra, "newgroupname")) xml_set_value(a, "newgroupname", n);
      else if (posted_name) xml_set_value(a, "newgroupname", posted_name->c_str());
    } else if (posted_name) {
      xml_set_value(a, "newgroupname", posted_name->c_str());
    }
    for (const char* v : {"file", "parentid"})
      if (const char* t = xml_value_text(ra, v)) xml_set_value(a, v, t);
    if (is_true(xml_get_text(vs, "event/results/scansuccess", nullptr))) {
      // The scan job's own choice of instances, on the session's tree once.
      if (!xml_find_child(a, "recommendations") && !xml_value_text(xml_find_path(vs, "event/results", nullptr, nullptr, false), "scanexists")) {
        xml_ptr device(xml_new());
        xml_set_value(device.get(), "ip", xml_get_text(a, "addr", ""));
        monrec_choose_instances(device.get(), vs, "event/results/entry", nullptr, nullptr);
      }
      mark_defaults_unless_summarised(vs);
      addserver_rebuild_recommendations(vs);
    }
  }
  // 9. Cancel.
  if (cancel || same(event_field, "cancel")) {
    session->end_event();
    if (is_true(xml_value_text(a, "fromscan"))) {
      addserver_save_choices_to_scan(vs);
      drop(vs, "addserver");
      hold.release();
      return cgi_redirect_action(c, request, keep_alive, "devices", "scanlist");
    }
    drop(vs, "addserver");
    std::string tab;
    crumbs_tab_key(vs, tab);
    hold.release();
    return cgi_redirect_action(c, request, keep_alive, "devices", "manage", tab.empty() ? nullptr : tab.c_str());
  }
  // 10. Commands that only change the state.
  if (cmd == "forceadd") {
    xml_set_value(a, "addnow", "true");
    changed = true;
  } else if (cmd == "refresh") {
    session->end_event();
  } else if (cmd == "viewexisting") {
    if (xml_obj* existing = xml_find_child(vs, "existingaddserver")) {
      drop(vs, "addserver");
      xml_add_child(vs, "addserver", xml_clone(existing));
      a = xml_find_child(vs, "addserver");
    }
    if (xml_obj* r = xml_find_path(vs, "event/results", nullptr, nullptr, false))
      if (xml_value* v = xml_find_value(r, "scanexists")) xml_remove_value(r, v);
  } else if (cmd == "clearall") {
    drop(a, "checkboxes");
    // The form posts the boxes ticked when it was sent (step 4): they go with the others.
    drop(a, "checkedmonitors");
    xml_make_path(a, "checkedmonitors");
    if (xml_obj* event = xml_find_child(vs, "event")) {
      drop(event, "createsummary");
      xml_add_new_child(event, "createsummary");
      xml_set_value(event, "clearedsummary", "true");
    }
  } else if (cmd == "resetrecommends") {
    apply_resetrecommends(vs);
    a = xml_make_path(vs, "addserver");
  }
  if (category) xml_set_value(a, "activecategory", category->c_str());
  drop(vs, "once");

  // 11. Opened from the network scan list.
  if (from_scan_request && ((scanid_field && !scanid_field->empty()) || (ip && !ip->empty()))) {
    std::string scanid = text_or(scanid_field);
    xml_obj* e = entry_where(list, "file", scanid.c_str());
    if (!e && ip) e = entry_where(list, "ip", ip->c_str());
    std::string device_fqdn, device_ip;
    int64_t device_id = 0;
    if (netscan_id_usable(scanid.c_str()) && sz_to_int64(scanid.c_str(), device_id))
      if (config_ref d = cfg_containers().find(device_id); d && d->type_id() == config_typeid::device && d->tree()) {
        device_fqdn = xml_get_text(d->tree(), "props/fqdn", "");
        device_ip = xml_get_text(d->tree(), "props/ip", "");
      }
    if (e) {
      if (scanid.empty()) scanid = xml_get_text(e, "file", "");
      xml_ptr stored = netscan_load_entry(scanid.c_str());
      const bool manual = scanid.empty() || !stored || !is_true(xml_get_text(stored.get(), "scansuccess", nullptr)) ||
                          ieq(xml_value_text(e, "action"), "manual") || cmd == "manual";
      const char* fqdn = xml_value_text(e, "fqdn");
      if (fqdn && *fqdn) {
        xml_set_value(a, "addr", fqdn);
        xml_set_value_at_path(vs, "addserver2/addr", fqdn);
      } else {
        const std::string entry_ip = ip ? *ip : xml_get_text(e, "ip", "");
        xml_set_value(a, "addr", entry_ip.c_str());
        if (const char* name = xml_value_text(e, "name"); name && *name) {
          for (const char* p : {"addserver2/newgroupname", "addserver2/name", "addserver/addr", "addserver/newgroupname",
                                "addserver/name"})
            xml_set_value_at_path(vs, p, name);
          xml_set_value_at_path(vs, "addserver2/addr", entry_ip.c_str());
        }
      }
      if (manual) {
        xml_set_value(a, "id", scanid.c_str());
        xml_set_value(a, "scanid", scanid.c_str());
        const std::string address = fqdn && *fqdn ? std::string(fqdn) : device_ip;
        xml_set_value(a, "addr", address.c_str());
        xml_set_value(a, "fromscan", "false");
        hold.release();
        return to_self(c, request, keep_alive, manual_part(scanid, address));
      }
      // The stored scan is shown as it is.
      session->end_event();
      const int64_t event_id = session->begin_event(session->id(), "addserver");
      xml_set_value(stored.get(), "scanexists", "true");
      xml_obj* stored_settings = xml_find_child(stored.get(), "addserver");
      xml_obj* settings = stored_settings ? xml_clone(stored_settings) : xml_new();
      session->set_event_results(event_id, std::move(stored));
      vs = session->tree();
      drop(vs, "addserver");
      xml_add_child(vs, "addserver", settings);
      a = settings;
      xml_set_value(a, "fromscan", fromscan_field ? fromscan_field->c_str() : "false");
      xml_set_value(a, "id", scanid.c_str());
      xml_make_path(a, "checkedmonitors");
      mark_defaults_unless_summarised(vs);
      changed = true;
      cmd = "fromscan";
    } else {
      const std::string address = !device_fqdn.empty() ? device_fqdn : device_ip;
      xml_set_value(a, "addr", address.c_str());
      xml_set_value(a, "id", scanid.c_str());
      xml_set_value(a, "scanid", scanid.c_str());
      xml_set_value(a, "fromscan", "false");
      hold.release();
      return to_self(c, request, keep_alive, manual_part(scanid, address));
    }
  }

  // 12. A changed request ends in a redirect.
  if (changed) {
    std::string part;
    bool fromscan = is_true(xml_value_text(a, "fromscan"));
    if (cmd == "create") {
      part = "cmd=create&";
    } else if (cmd == "forceadd") {
      // "Add now" adds at once; without a ticked monitor the summary asks first.
      part = ticked_boxes(vs) > 0 ? "cmd=create&" : "cmd=done&";
    } else if (cmd == "new") {
      drop(vs, "addserver");
      session->end_event();
    } else if (cmd == "force" || cmd == "forcerescan") {
      session->end_event();
      part = "scan=" + cmd + "&";
    } else if (cmd == "list" || cmd == "clearall" || cmd == "resetrecommends") {
      part = "cmd=list&";
    } else {
      if (cmd == "first") session->end_event();
      if (redirect_scan) {
        part = std::string("scan=") + redirect_scan + "&";
      } else if (!fromscan) {
        if (cmd == "done") part = "cmd=done&";
      } else if (cmd == "fromscan") {
        part = "cmd=list&";
      } else if (cmd == "back" || cmd == "done") {
        addserver_save_choices_to_scan(vs);
        hold.release();
        return cgi_redirect_action(c, request, keep_alive, "devices", "scanlist");
      }
    }
    hold.release();
    return to_self(c, request, keep_alive, part);
  }

  // 13. An unchanged request.
  cgi_pending_to_once(vs);
  if (cmd == "new" || cmd == "first") {
    if (cmd == "new") drop(vs, "addserver");
    session->end_event();
    hold.release();
    return to_self(c, request, keep_alive, "");
  }
  if (cmd == "resetrecommends") apply_resetrecommends(vs);
  if (cmd == "create") return create(c, request, keep_alive, hold, vs, session, getid);

  // 14. Scan values.
  a = xml_find_child(vs, "addserver");
  if (scan_word) {
    const std::string w = scan_word;
    if (!a) {
      hold.release();
      return to_self(c, request, keep_alive, "");
    }
    if (w == "true" || w == "force") {
      if (ieq(xml_value_text(a, "addnow"), "true")) {
        hold.release();
        return to_self(c, request, keep_alive, "cmd=done&");
      }
      const bool keep = own_event(session) && !event_field && cmd != "refresh" && w != "force";
      if (!keep) start_scan(session, vs, user, w == "force");
    } else {
      session->end_event();
      const char* file = xml_get_text(vs, "existingaddserver/file", nullptr);
      if (file) {
        xml_set_value(a, "scanid", file);
        xml_set_value(a, "file", file);
      }
      start_scan(session, vs, user, true);
    }
  }

  // 15. Render.
  vs = session->tree();
  a = xml_find_child(vs, "addserver");
  st = event_status(vs);
  if (st == status::completed && a) {
    if (xml_value_text(a, "fromscan")) {
      int64_t id = 0;
      if (sz_to_int64(xml_get_text(a, "id", ""), id))
        if (config_ref g = cfg_containers().find(id); g && g->tree())
          xml_set_value(a, "newgroupname", xml_get_text(g->tree(), "nv/ui/name", ""));
    }
    addserver_rebuild_recommendations(vs);
  }
  const bool own = xml_find_child(vs, "event") && own_event(session);
  xml_ptr boxes = addserver_box_list(vs);
  hold.release();
  const char* word = st == status::inprogress ? "inprogress" : st == status::completed ? "completed" : "rejected";
  const char* part = cmd == "done"   ? "v8_addserver.done"
                     : cmd == "list" ? "v8_addserver.event.completed"
                     : own           ? "v8_addserver.event"
                                     : "v8_addserver.main";
  cgi_render_options options;
  options.named_tree = boxes.get();
  options.named_prefix = ".boxes.";
  const box_counts n = count_boxes(boxes.get());
  const cgi_page_vars vars{{"hhint", "tool3"},
                           {"is.devices", "true"},
                           {"boxcount", std::to_string(n.proposed)},
                           {"checkedcount", std::to_string(n.ticked)},
                           {"existcount", std::to_string(n.existing)}};
  const std::string text = cgi_render_text_with(session, user, "Add New Device", "monitors", "addserver", vars, part,
                                                true, {{".eventstatus", word}}, options);
  MemQ out(4080);
  out.append_str(text.c_str());
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}
