/*
 * Turns the id lists of a tree into a record's live collections and settles which credential
 * references a submitted tree may keep. Ids are resolved through the registries, and one that
 * finds nothing is passed over. record_lists_kept copies the collections before a reload so that
 * put_back can undo it after a failed save. The credential functions change the tree in place and
 * fall back to the record's stored value through base_get_property.
 */
#include "web/pages/record_listings.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/strutil.h"
#include "base/xml.h"
#include "config/alert_obj.h"
#include "config/collection.h"
#include "config/credential_obj.h"
#include "config/maintenance_obj.h"
#include "config/profile_obj.h"
#include "config/report_obj.h"
#include "config/task_routines.h"
#include "web/soap/soap_records.h"

namespace {

// Calls fn(id) for every value item of the list whose text is a decimal id.
template <class F>
void each_id(const xml_obj* list, F fn) {
  for (const xml_item* it = list ? list->first : nullptr; it; it = it->next) {
    int64_t id = 0;
    if (!it->is_element() && it->text[0] && config_read_id_digits(it->text, id)) fn(id);
  }
}

// The credential id of the text, when it names one the user may use.
bool usable_credential(const char* text, int64_t user_id, int64_t& id) {
  if (!text || !*text || !config_read_id_digits(text, id)) return false;
  config_ref c = cfg_credentials().find(id);
  const auto* cred = dynamic_cast<const kx6_credential_obj*>(c.get());
  return cred && cred->usable_by(user_id);
}

}  // namespace

void alert_reload_listing(config_obj* record, const xml_obj* tree) {
  auto* p = dynamic_cast<kx6_profile_obj*>(record);
  if (!p || !tree) return;
  p->listing.clear();
  // Actions are added to those the profile already has, while the listing was emptied above. The
  // contains() test keeps an action listed twice from being inserted twice.
  each_id(xml_find_child(tree, "col"), [&](int64_t id) {
    // Only the profile's own actions: deleting it deletes its members' files.
    config_ref a = cfg_alerts().find(id);
    const auto* action = dynamic_cast<const kx6_alert_obj*>(a.get());
    if (action && action->profile_id == p->id() && !p->alerts.contains(id)) p->alerts.insert(a.get());
  });
  each_id(xml_find_child(tree, "listing"), [&](int64_t id) {
    if (config_ref r = soap_find_monitor_or_container(id)) p->listing.insert(r.get());
  });
}

void maint_targets_from_listing(config_obj* record, const xml_obj* tree) {
  auto* m = dynamic_cast<kx6_maintenance_obj*>(record);
  if (!m) return;
  m->listing.clear();
  // Without a tree the targets end up empty, whereas alert_reload_listing leaves the record as it
  // was.
  each_id(tree ? xml_find_child(tree, "listing") : nullptr, [&](int64_t id) {
    if (config_ref r = soap_find_monitor_or_container(id)) m->listing.insert(r.get());
  });
  // Comes after the refill, so that an open window takes over the finished list.
  config_maintenance_targets_changed(m->id());
}

void report_listing_ids(config_obj* record, const xml_obj* tree) {
  auto* r = dynamic_cast<kx6_report_obj*>(record);
  if (!r) return;
  r->group_listing.clear();
  r->monitor_listing.clear();
  if (!tree) return;
  each_id(xml_find_child(tree, "listing_g"), [&](int64_t id) {
    if (config_ref g = cfg_containers().find(id)) r->group_listing.insert(g.get());
  });
  each_id(xml_find_child(tree, "listing_m"), [&](int64_t id) {
    config_ref m = cfg_containers().find(id);
    if (!m) m = cfg_monitors().find(id);
    if (m) r->monitor_listing.insert(m.get());
  });
}

record_lists_kept::record_lists_kept(config_obj* record) : record_(record) {
  // Pointers to the record's own collections are kept beside the copies, so the record must
  // outlive this object. Any other record leaves the list empty, and put_back then changes
  // nothing.
  std::vector<config_obj_collection*> kept;
  if (auto* p = dynamic_cast<kx6_profile_obj*>(record)) kept = {&p->alerts, &p->listing};
  else if (auto* m = dynamic_cast<kx6_maintenance_obj*>(record)) kept = {&m->listing};
  else if (auto* r = dynamic_cast<kx6_report_obj*>(record)) kept = {&r->group_listing, &r->monitor_listing};
  for (config_obj_collection* c : kept) lists_.emplace_back(c, c->get_all());
}

void record_lists_kept::put_back() {
  for (auto& [c, before] : lists_) {
    c->clear();
    for (config_obj* r : before) c->insert(r);
  }
  if (dynamic_cast<kx6_maintenance_obj*>(record_)) config_maintenance_targets_changed(record_->id());
}

void listing_dedupe_ids(xml_obj* list) {
  if (!list) return;
  std::unordered_set<int64_t> seen;
  for (xml_item* it = list->first; it;) {
    // The next item is read first because the removal may take the current one away. With 5, 7, 5,
    // x the second 5 goes and 5, 7, x remain.
    xml_item* next = it->next;
    int64_t id = 0;
    if (!it->is_element() && config_read_id_digits(it->text, id) && !seen.insert(id).second)
      xml_remove_value(list, static_cast<xml_value*>(it));
    it = next;
  }
}

void report_listing_dedupe(xml_obj* tree) {
  if (!tree) return;
  listing_dedupe_ids(xml_find_child(tree, "listing_g"));
  listing_dedupe_ids(xml_find_child(tree, "listing_m"));
}

void report_credential_from_fields(xml_obj* tree, config_obj* record, int64_t user_id) {
  if (!tree) return;
  const std::string text = xml_get_text(tree, "credid", "");
  int64_t id = 0;
  // A 0 passes as it stands; a missing credid reads as the empty text and goes on to the stored
  // value.
  if (text == "0" || usable_credential(text.c_str(), user_id, id)) return;
  sz_ptr stored;
  const bool kept = record && record->base_get_property("credid", stored) && stored && *stored.get();
  xml_set_value(tree, "credid", kept ? stored.get() : "0");
}

void set_monitor_credentials_from_fields(xml_obj* cred, config_obj* record, int64_t user_id) {
  if (!cred) return;
  for (const char* name : {"monitoring", "alerting"}) {
    xml_value* v = xml_find_value(cred, name);
    if (!v) continue;
    // Copied because the loop below removes the items, the one found here included. Repeated items
    // of the name go as well, so at most one is written back.
    const std::string text = v->text;
    while ((v = xml_find_value(cred, name))) xml_remove_value(cred, v);
    int64_t id = 0;
    // Empty text or text that is no id ends with the reference gone; an id the user may not use is
    // what reaches the stored value.
    if (text.empty() || !config_read_id_digits(text.c_str(), id)) continue;
    if (id == 0) {
      xml_add_value(cred, name, "0");
    } else if (usable_credential(text.c_str(), user_id, id)) {
      xml_add_value(cred, name, std::to_string(id).c_str());
    } else if (record) {
      sz_ptr stored;
      // The plain path: a monitor's and an alert action's own keys need their prefix (".mon.",
      // ".alert."), so their class stage finds no unprefixed path and the stored reference was lost.
      if (record->base_get_property((std::string("nv/cred/") + name).c_str(), stored) && stored)
        xml_add_value(cred, name, stored.get());
    }
  }
}

void maint_action_credentials(xml_obj* actions, config_obj* schedule, int64_t user_id) {
  if (!actions) return;
  for (xml_item* it = actions->first; it; it = it->next) {
    if (!it->is_element()) continue;
    xml_obj* action = it->child;
    const char* old = xml_value_text(action, "creds");
    // Copied before the next line replaces the text that old points at. From here on, each way out
    // that does not set "creds" again leaves it empty.
    const std::string text = old ? old : "";
    xml_set_value(action, "creds", "");
    int64_t id = 0;
    if (text.empty() || !config_read_id_digits(text.c_str(), id)) continue;
    if (usable_credential(text.c_str(), user_id, id)) {
      xml_set_value(action, "creds", std::to_string(id).c_str());
    } else if (schedule) {
      sz_ptr stored;
      // The plain path: a schedule's own keys need the ".maint." prefix, so its class stage finds no
      // unprefixed path.
      if (schedule->base_get_property((std::string("nv/actions/") + it->name + "/creds").c_str(), stored) && stored)
        xml_set_value(action, "creds", stored.get());
    }
  }
}

std::vector<const config_obj_collection::entry*> registry_entries_of(const config_obj_collection& registry,
                                                                     const std::unordered_set<int64_t>& ids,
                                                                     const std::unordered_set<int64_t>* more) {
  std::vector<const config_obj_collection::entry*> out;
  // The sum is an upper limit, since an id in both sets is taken once: {4, 9} with {9, 2} reserves
  // four places and fills three at most.
  out.reserve(ids.size() + (more ? more->size() : 0));
  for (int64_t id : ids)
    if (const config_obj_collection::entry* e = registry.entry_of(id)) out.push_back(e);
  if (more)
    for (int64_t id : *more)
      if (!ids.count(id))
        if (const config_obj_collection::entry* e = registry.entry_of(id)) out.push_back(e);
  // The sets have no order of their own; the place of each entry restores that of the registry.
  // The pointers refer to the registry's own entries, so they hold while the lock keeps it
  // unchanged.
  std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->place < b->place; });
  return out;
}
