/*
 * Changes the network scan list record and the entry files behind it on behalf of the scan pages
 * and the start-up. The functions that work on the stored list fetch it through list_record, whose
 * reference must outlive the raw pointers taken from the tree. State changes go through set_entry
 * so that the word and its sort weight stay together, and some are also announced on the job
 * queue. Saving differs: some functions write the record themselves, while others only mark it
 * changed or leave the list to their caller.
 */
#include "discovery/netscan/netscan_actions.h"

#include <strings.h>

#include <cstring>

#include "base/job_queue.h"
#include "base/strutil.h"
#include "config/config_defaults.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "discovery/netscan/netscan_entries.h"
#include "discovery/netscan/netscan_jobs.h"
#include "discovery/netscan/netscan_record.h"
#include "discovery/recommend/monitor_create.h"
#include "discovery/recommend/monitor_recs.h"
#include "discovery/tactics/scan_registry.h"
#include "platform/event.h"

namespace {

bool ieq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// The caller's `hold` keeps the record alive, so it must stay in scope as long as the returned
// pointer or anything inside its tree is used. Null covers a missing record, one of another class
// and one without a tree.
kx6_networkscan_obj* list_record(config_ref& hold) {
  hold = cfg_singleton_get(config_typeid::network_scan);
  auto* list = dynamic_cast<kx6_networkscan_obj*>(hold.get());
  return list && list->tree() ? list : nullptr;
}

// Frees the old element before attaching the new one, so `child` must be detached and must not lie
// inside the element being replaced. The parent owns it afterwards; a null child makes this a
// plain removal.
void replace_element(xml_obj* parent, const char* name, xml_obj* child) {
  if (xml_obj* old = xml_find_child(parent, name)) xml_free(xml_remove_child(parent, old));
  if (child) xml_add_child(parent, name, child);
}

xml_obj* entry_by_file(xml_obj* entries, const char* file) { return netscan_entry_by_file(entries, file); }

// A null `action` leaves the entry's present action alone, while an empty string overwrites it.
void set_entry(xml_obj* entry, const char* state, const char* weight, const char* action) {
  xml_set_value(entry, "state", state);
  xml_set_value(entry, "state_weight", weight);
  if (action) xml_set_value(entry, "action", action);
}

// Writes a copy made for saving at once, whatever the record's `changed` flag says.
bool write_list(kx6_networkscan_obj* list) { return config_write_object_file(list->copy_for_save(), list->id()); }

const char* status_word(uint32_t status) {
  switch (status) {
    case kx6_networkscan_obj::scanning: return "scanning";
    case kx6_networkscan_obj::done: return "done";
    case kx6_networkscan_obj::cancelled: return "cancelled";
    default: return "";
  }
}

// Step 2.4 to 2.8 of adding one device: the entry file's add-server data becomes the page's.
xml_obj* adopt_addserver(xml_obj* page, xml_obj* r, const char* id, const xml_obj* entry) {
  const char* fqdn = xml_value_text(entry, "fqdn");
  const char* host = fqdn ? fqdn : xml_value_text(entry, "ip");
  const char* name = xml_value_text(entry, "name");
  if (!name) name = host;
  xml_obj* a = xml_find_child(r, "addserver");
  // Detached from the scan result before it is attached to the page, so that it has one owner. The
  // returned pointer belongs to the page and lasts until the next device replaces "addserver".
  a = a ? xml_remove_child(r, a) : xml_new();
  replace_element(page, "addserver", a);
  xml_set_value(a, "id", id);
  if (name) {
    if (host) xml_set_value(a, "addr", host);
    xml_set_value(a, "newgroupname", name);
  }
  const char* ver = xml_get_text(page, "wiz/discover/snmpver", "1");
  xml_set_value(a, "snmpver", ver);
  if (const xml_obj* v3 = xml_find_path(page, "wiz/discover/snmpv3cred", nullptr, nullptr, false))
    xml_set_value_at_path(a, "snmpv3cred/monitoring", xml_get_text(v3, "monitoring", ""));
  if (const xml_obj* extra = xml_find_child(page, "addserver2"))
    for (const xml_item* it = extra->first; it; it = it->next) {
      // These two were just set for this device; the page-wide extras apply to all chosen devices
      // and must not overwrite them.
      if (std::strcmp(it->name, "addr") == 0 || std::strcmp(it->name, "newgroupname") == 0) continue;
      // Cloned, because "addserver2" stays in the page and is read again for the next device.
      if (it->is_element()) replace_element(a, it->name, xml_clone(it->child));
      else xml_set_value(a, it->name, it->text);
    }
  return a;
}

}  // namespace

void netscan_set_scan_status(kx6_networkscan_obj* list, uint32_t status) {
  // An unchanged status returns before `changed` is touched, so repeated calls cause no needless
  // save.
  if (!list || list->scan_status == status) return;
  list->scan_status = status;
  xml_set_value_at_path(list->tree(), "config2/scanstatus", status_word(status));
  if (!list->want_notice) {
    list->want_notice = true;
    xml_set_value_at_path(list->tree(), "config2/wantnotice", "true");
  }
  list->changed = true;
}

void netscan_fail_pending_entries(xml_obj* entries) {
  config_ref hold;
  kx6_networkscan_obj* list = nullptr;
  if (!entries) {
    // `list` is set only on this path. A caller that passes its own `entries` gets them changed in
    // memory and has to save them itself.
    list = list_record(hold);
    entries = list ? xml_find_child(list->tree(), "entries") : nullptr;
    if (!entries) return;
  }
  // The scans are told to stop before their entries are marked, and this happens even when no
  // entry turns out to be pending.
  scan_registry::stop_all_existing();
  for (xml_item* it = entries->first; it; it = it->next) {
    if (!it->is_element() || strcasecmp(it->name, "entry") != 0) continue;
    const char* state = xml_value_text(it->child, "state");
    if (state && (std::strcmp(state, "scanning") == 0 || std::strcmp(state, "queued") == 0))
      set_entry(it->child, "error", "1", "");
  }
  if (list) {
    list->changed = true;
    kx6_networkscan_obj::save_if_changed(list);
  }
}

bool netscan_add_devices(xml_obj* page) {
  config_ref hold;
  kx6_networkscan_obj* list = list_record(hold);
  if (!list || !page) return false;
  xml_obj* entries = xml_find_child(list->tree(), "entries");
  xml_ptr chosen;
  // The chosen ids are detached first, because "event2" is replaced by an empty element below and
  // its old content is freed.
  if (xml_obj* event2 = xml_find_child(page, "event2"))
    if (xml_obj* l = xml_find_child(event2, "createlist")) chosen.reset(xml_remove_child(event2, l));
  config_ref recs = cfg_singleton_get(config_typeid::discovery_recs);
  // One private copy of the recommendation settings serves all devices of this call; without a
  // stored record an empty tree stands in.
  xml_ptr settings = recs && recs->tree() ? recs->copy_for_save() : xml_ptr(xml_new());
  replace_element(page, "event2", xml_new());

  for (const xml_item* it = chosen ? chosen->first : nullptr; it; it = it->next) {
    if (it->is_element() || std::strcmp(it->name, "item") != 0 || !*it->text) continue;
    const std::string id = it->text;
    xml_obj* entry = entry_by_file(entries, id.c_str());
    // An id that is no longer in the list, or whose entry file does not load, is skipped without
    // affecting the others or the return value.
    if (!entry) continue;
    xml_ptr loaded = netscan_load_entry(id.c_str());
    if (!loaded) continue;
    xml_obj* a = adopt_addserver(page, loaded.get(), id.c_str(), entry);
    const char* addr_value = xml_value_text(a, "addr");
    const std::string addr = addr_value ? addr_value : "";
    // The page's event holds the scan result while the monitors are made; it is taken back for
    // the entry file afterwards.
    xml_obj* event = xml_new();
    replace_element(page, "event", event);
    // Ownership moves from `loaded` into the page's tree, so `r` is a borrowed pointer until it is
    // removed from `event` again.
    xml_obj* r = loaded.release();
    xml_add_child(event, "results", r);

    // The monitors the scan list counted for the entry (its "checkcount"): the entry's ticked set,
    // as its scan chose it or as the user chose it in Add device. The whole wanted set would make
    // every tactic's proposal of one instance (and services and PING left unticked) as well.
    xml_ptr wanted;
    if (xml_obj* ticked = xml_find_child(a, "checkedmonitors")) wanted.reset(xml_remove_child(a, ticked));
    else wanted = monrec_wanted_set(page);
    xml_obj* tactics = xml_make_path(a, "tactics");
    monrec_table index;
    // This has to run before the creation step, which uses the index filled here to look up the
    // recommendations.
    monrec_write_recommendations(r, tactics, &index, false);
    monrec_create_checked(page, wanted.get(), settings.get(), &index);
    wanted.reset();
    // Any ticked set left on the device is dropped here, so the clone taken below for the entry
    // file starts without one.
    replace_element(a, "checkedmonitors", nullptr);
    set_entry(entry, "added", "2", "added");

    // Detaching `r` gives it back a single owner; left under "event" it would be freed when the
    // next device replaces that element.
    xml_ptr result(xml_remove_child(event, r));
    // The page keeps its own "addserver", so the entry file's tree gets a clone.
    replace_element(result.get(), "addserver", xml_clone(a));
    netscan_record_scan_result(result.get(), entry, id.c_str(), addr_value ? addr.c_str() : nullptr, 1, settings.get());
    netscan_save_entry_file(id.c_str(), result.get());
    netscan_post_entry("added", entry);
  }
  return true;
}

bool netscan_clear_list() {
  config_ref hold;
  kx6_networkscan_obj* list = list_record(hold);
  if (!list) return false;
  xml_obj* tree = list->tree();
  xml_obj* entries = xml_make_path(tree, "entries");
  // The files go first, since the ids needed to find them are held in the entries that are cleared
  // next.
  for (const xml_item* it = entries->first; it; it = it->next)
    if (it->is_element() && strcasecmp(it->name, "entry") == 0)
      if (const char* file = xml_value_text(it->child, "file")) netscan_delete_entry_file(file);
  xml_clear(entries);
  xml_clear(xml_make_path(tree, "config"));
  // Run after "config" has been emptied, so no earlier setting can stand in the way of a default.
  config_apply_defaults(KX6_NETWORKSCAN_TYPEID, tree);
  write_list(list);
  return true;
}

bool netscan_check_scan_finished() {
  config_ref hold;
  kx6_networkscan_obj* list = list_record(hold);
  if (!list || list->scan_status != kx6_networkscan_obj::scanning) return false;
  // The scan counts as running for as long as the named event can be opened. The first call after
  // it has gone moves the status to done, so later calls return false until a new scan sets it to
  // scanning. The change is marked but not written here.
  if (platform::event::open_named("serverscan")) return false;
  netscan_set_scan_status(list, kx6_networkscan_obj::done);
  return true;
}

bool netscan_set_entries_manual(const std::vector<std::pair<std::string, std::string>>& fields) {
  config_ref hold;
  kx6_networkscan_obj* list = list_record(hold);
  if (!list) return false;
  xml_obj* entries = xml_find_child(list->tree(), "entries");
  for (const auto& [name, value] : fields) {
    // An empty name ends the field list; whatever follows it is ignored.
    if (name.empty()) break;
    const size_t start = name.find_first_not_of("\\/");
    // Leading slashes and backslashes are skipped and the whole rest must be "item": "/item"
    // passes, while "x/item" and "items" do not.
    if (start == std::string::npos || name.compare(start, std::string::npos, "item") != 0) continue;
    const size_t digits = value.size() > 0 && value[0] == '-' ? 1 : 0;
    // For "-12" the digit check starts at position 1 and passes; an empty value or a lone "-"
    // equals the sign's length and is skipped.
    if (value.size() == digits || value.find_first_not_of("0123456789", digits) != std::string::npos) continue;
    xml_obj* entry = entry_by_file(entries, value.c_str());
    if (!entry) continue;
    // Tested before the state is overwritten below, as afterwards nothing would show that a scan
    // is running. For value 12 the event is "serverscan_12".
    if (ieq(xml_value_text(entry, "state"), "scanning"))
      if (auto stop = platform::event::open_named("serverscan_" + value)) stop->set();
    if (xml_value* mark = xml_find_value(entry, "createchk")) xml_remove_value(entry, mark);
    set_entry(entry, "manual", "0", "manual");
    int64_t id = 0;
    sz_to_int64(value.c_str(), id);
    job_queue_post_named(NETSCAN_JOB_ENTRY, "manual", id);
  }
  write_list(list);
  return true;
}

bool netscan_repair_entries() {
  config_ref hold;
  kx6_networkscan_obj* list = list_record(hold);
  xml_obj* entries = list ? xml_find_child(list->tree(), "entries") : nullptr;
  if (!entries) return true;
  for (xml_item* it = entries->first; it;) {
    // Taken before the entry can be removed, because removal invalidates the current item.
    xml_item* next = it->next;
    if (!it->is_element() || strcasecmp(it->name, "entry") != 0) {
      it = next;
      continue;
    }
    xml_obj* entry = it->child;
    // Zero stands for a missing "file", one that is not a number, and the number 0 itself; none of
    // these can lead to an entry file.
    if (netscan_entry_job_id(entry) == 0) {
      xml_free(xml_remove_child(entries, entry));
      it = next;
      continue;
    }
    // The null action keeps the entry's action, so only the state and its weight change.
    if (ieq(xml_value_text(entry, "state"), "scanning")) set_entry(entry, "queued", "5", nullptr);
    const char* ip = xml_value_text(entry, "ip");
    const char* name = xml_value_text(entry, "name");
    if (!name || !*name) {
      if (const char* first = xml_get_text(entry, "names/name", nullptr)) {
        xml_set_value(entry, "name", first);
      } else if (ip && *ip) {
        xml_set_value(entry, "name", ip);
        xml_set_value_at_path(entry, "names/name", ip);
      }
    }
    const char* primary = xml_get_text(entry, "addresses/@primaryIP", nullptr);
    if ((!primary || !*primary) && ip && *ip) xml_set_value_at_path(entry, "addresses/@primaryIP", ip);
    it = next;
  }
  list->changed = true;
  kx6_networkscan_obj::save_if_changed(list);
  return true;
}
