#include "web/soap/soap_appliers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/logger.h"
#include "base/xml.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/edit_journal.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/profile_obj.h"
#include "config/record_batch.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/record_save.h"
#include "config/store_load.h"
#include "config/store_lookup.h"
#include "config/type_ids.h"
#include "config/report_obj.h"
#include "config/user_obj.h"
#include "platform/errors.h"
#include "web/pages/record_listings.h"
#include "web/pages/reports/rtemplate_pages.h"
#include "web/soap/soap_records.h"

namespace {

// `right_area`: the area of a right the caller lacks (soap_refuse).
bool refuse(std::string why, const char* right_area = nullptr) { return soap_refuse(std::move(why), right_area); }

// refuse() for the appliers' codes.
int64_t refuse_code(int64_t code, std::string why, const char* right_area = nullptr) {
  soap_refuse(std::move(why), right_area);
  return code;
}

void note_write_failure() { soap_note_write_failure(); }

// The record's file: written now, or with `files` handed to it (false: no image to write).
bool save_record(config_obj* r, config_record_batch* files) {
  if (!files) return soap_write_record(r);
  xml_ptr image = r ? r->copy_for_save() : nullptr;
  if (!image) return false;
  files->add(std::move(image), r->id());
  return true;
}

int64_t parent_of(config_obj* r) {
  auto* m = dynamic_cast<kx6_monitor_obj*>(r);
  return m ? m->parentid : 0;
}

enum class kind { monitor, container, alert, profile, maint, report, rtemplate };

// An import's member lists of a profile, window or report, made from the record's tree.
void listings_from_tree(kind k, config_obj* r) {
  if (k == kind::profile) alert_reload_listing(r, r->tree());
  else if (k == kind::maint) maint_targets_from_listing(r, r->tree());
  else if (k == kind::report) report_listing_ids(r, r->tree());
}

// The record gets `previous` back after a write that failed, and its member lists as they were
// when given, so the running configuration stays what the files hold.
void restore(config_obj* r, xml_ptr& previous, int64_t previous_parent, record_lists_kept* lists) {
  if (previous) r->attach_tree(previous.release(), true);
  if (lists) lists->put_back();
  if (auto* m = dynamic_cast<kx6_monitor_obj*>(r)) m->parentid = previous_parent;
}

config_obj_collection& registry(kind k) {
  switch (k) {
    case kind::monitor: return cfg_monitors();
    case kind::container: return cfg_containers();
    case kind::alert: return cfg_alerts();
    case kind::profile: return cfg_profiles();
    case kind::maint: return cfg_maints();
    case kind::report: return cfg_reports();
    case kind::rtemplate: break;
  }
  return cfg_rtemplates();
}

const char* kind_word(kind k) {
  switch (k) {
    case kind::monitor: return "monitor";
    case kind::container: return "group";
    case kind::alert: return "alert";
    case kind::profile: return "alert profile";
    case kind::maint: return "maintenance schedule";
    case kind::report: return "report";
    case kind::rtemplate: return "report template";
  }
  return "record";
}

// A kind as the refusals name it: "kind 31 (telnet)".
std::string type_words(uint32_t t) {
  const char* name = config_type_name(t);
  return "kind " + std::to_string(t) + (*name ? std::string(" (") + name + ")" : std::string());
}

std::string not_accepted(kind k, uint32_t t) {
  if (t == 0xFFFFFFFFu) return "the definition has no valid typeid";
  return "typeid " + std::to_string(t) + " is not a kind of " + kind_word(k);
}


// The first of the values every monitor keeps that the definition lacks or gives as no number
// (empty: none), so a refusal can name it.
std::string monitor_lacks(const xml_obj* def) {
  for (const char* path : {"enabled", "testing/up", "testing/warn", "testing/down", "testing/lost", "notifyfailures",
                           "maxalerts", "maxtest"}) {
    const char* text = xml_get_text(def, path, nullptr);
    if (!text || !*text) return std::string("it has no ") + path;
    if (path[0] != 'e' && std::strspn(text, "0123456789") != std::strlen(text))
      return std::string("its ") + path + " is no number of seconds or times";
  }
  return {};
}

// Why a record did not take the definition's tree.
std::string attach_refused(kind k, const config_obj* r, uint32_t type, const xml_obj* def) {
  if (r->type_id() != type)
    return std::string("the kind of ") + kind_word(k) + " " + std::to_string(r->id()) + " cannot be changed: it is " +
           type_words(r->type_id()) + ", the definition gives " + type_words(type);
  std::string why = std::string("the definition of ") + kind_word(k) + " " + std::to_string(r->id()) + " was refused";
  if (k == kind::monitor)
    if (const std::string lacks = monitor_lacks(def); !lacks.empty()) why += ": " + lacks;
  return why;
}

bool accepts(kind k, uint32_t t, bool editing) {
  using namespace config_typeid;
  switch (k) {
    case kind::monitor: return t < first_alert;
    case kind::container:
      if (t == subnet || t == device || t == smart_group || t == group) return true;
      return editing && (t == subnets_group || t == managed_devices || t == system_group || t == orphaned_group ||
                         t == root_group);
    case kind::alert: return t >= first_alert && t <= last_alert;
    case kind::profile: return t == alert_profile;
    case kind::maint: return t == maintenance;
    case kind::report: return t == email_report;
    case kind::rtemplate: return t == report_template;
  }
  return false;
}

// The external-process types need the right to view the users.
bool restricted_refused(kind k, uint32_t t, const kx6_user_obj* caller) {
  const bool restricted = (k == kind::monitor && t == 202) || (k == kind::alert && t == 1000010);
  return restricted && !(caller && caller->has_access("users", USER_RIGHT_VIEW));
}

// Why a report's definition may not name its template: another account's private one, or one that
// is not there, is refused as the report pages refuse it (an import brings its templates after its
// reports and is not held to it). Empty when it may.
std::string template_refusal(kind k, const xml_obj* def, const config_obj* stored, const kx6_user_obj* caller,
                             bool import) {
  if (k != kind::report || import) return {};
  const char* named = xml_get_text(def, "rtemplate", "");
  if (report_template_allowed(named, caller, stored)) return {};
  return std::string("the report template ") + named + " is not one this account may use";
}

// The area whose right to change attributes changes a kind's tags.
const char* tags_area(kind k) {
  switch (k) {
    case kind::monitor:
    case kind::container: return "monitors";
    case kind::alert:
    case kind::profile: return "alerts";
    case kind::maint: return "maints";
    case kind::report: return "reports";
    case kind::rtemplate: return "rtemplates";
  }
  return "monitors";
}

// The tags of a record as a text to compare: none and an empty list read alike.
std::string tags_text(const xml_obj* tree) {
  const xml_obj* tags = tree ? xml_find_child(tree, "tags") : nullptr;
  return tags && tags->first ? xml_to_string(tags, "tags", true, -1) : std::string();
}

// Why a definition may not give its tags: tags are changed with the right to change attributes
// (the tags pages'), so without it an add gives none and an edit the record's own, as they stand.
// An import brings the configuration's own. Empty when it may.
std::string tags_refusal(kind k, const xml_obj* def, const config_obj* stored, const kx6_user_obj* caller,
                         bool import) {
  if (import || (caller && caller->has_access(tags_area(k), USER_RIGHT_ATTRIB | USER_RIGHT_EDIT))) return {};
  if (tags_text(def) == tags_text(stored ? stored->tree() : nullptr)) return {};
  const std::string whose = stored ? std::string("the tags of ") + kind_word(k) + " " + std::to_string(stored->id())
                                   : std::string("tags for a new ") + kind_word(k);
  return whose + " need the right to change attributes, which this account lacks";
}

uint32_t read_type(const xml_obj* def) {
  int64_t v = 0;
  const char* text = xml_value_text(def, "typeid");
  if (!text || !*text || text[0] == '-' || !config_read_id_digits(text, v) || v > 0xFFFFFFFFll) return 0xFFFFFFFFu;
  return uint32_t(v);
}

int64_t read_id(const xml_obj* def, const char* name) { return xml_get_int64(def, name, 0); }

void remove_items(xml_obj* tree, std::initializer_list<const char*> names) {
  for (const char* name : names) soap_remove_items(tree, name);
}

xml_obj* element_at(xml_obj* tree, const char* a, const char* b) { return xml_find_child(xml_find_child(tree, a), b); }

// Every decimal id among the values of the element into the set.
void collect_ids(const xml_obj* list, config_id_set& set) {
  for (const xml_item* it = list ? list->first : nullptr; it; it = it->next) {
    int64_t id = 0;
    if (!it->is_element() && config_read_id_digits(it->text, id)) set.insert(id);
  }
}

struct member_sets {
  config_id_set depends, children;
};

// The pruned copy a record takes, adjusted for its kind. `fallback` gives stored credentials.
xml_obj* adjusted_copy(kind k, const xml_obj* def, config_obj* fallback, const kx6_user_obj* caller, bool import,
                       member_sets* sets) {
  xml_obj* copy = xml_clone(def);
  xml_prune_empty(copy);
  const int64_t user_id = caller ? caller->id() : 0;
  switch (k) {
    case kind::monitor: set_monitor_credentials_from_fields(element_at(copy, "nv", "cred"), fallback, user_id); break;
    case kind::container:
      if (import && sets) {
        collect_ids(xml_find_child(copy, "depends"), sets->depends);
        collect_ids(xml_find_child(copy, "col"), sets->children);
      } else {
        remove_items(copy, {"col", "depends"});
      }
      break;
    case kind::profile:
      if (xml_value* ns = xml_find_value(copy, "@xmlns")) xml_remove_value(copy, ns);
      if (!import) remove_items(copy, {"col", "listing"});
      break;
    case kind::maint:
      if (!import) remove_items(copy, {"listing"});
      if (xml_obj* actions = element_at(copy, "nv", "actions")) {
        for (xml_item* it = actions->first; it; it = it->next)
          if (it->is_element()) remove_items(it->child, {"cred"});
        maint_action_credentials(actions, fallback, user_id);
      }
      break;
    case kind::report:
      // The caller becomes its author, whose view its scheduled deliveries show; an import keeps the
      // author its file names.
      if (!import) {
        remove_items(copy, {"listing_g", "listing_m"});
        report_set_author(copy, user_id);
      }
      // A credential the caller may not use is not taken, as the report pages take none.
      if (xml_find_value(copy, "credid")) report_credential_from_fields(copy, fallback, user_id);
      break;
    case kind::alert: set_monitor_credentials_from_fields(element_at(copy, "nv", "cred"), fallback, user_id); break;
    case kind::rtemplate: break;
  }
  return copy;
}

// Whether the id names a container that can hold what names it as parent. A SmartGroup computes
// its members and takes none: the next start puts what names it among the orphaned objects.
bool can_be_parent(int64_t id) {
  config_ref r = id != 0 ? cfg_containers().find(id) : config_ref();
  return r && r->type_id() != config_typeid::smart_group;
}

// The monitor's parent: "parentid", where 0 or an id that names no container that can hold it is
// the orphaned group.
int64_t monitor_parent(const xml_obj* tree) {
  const int64_t p = read_id(tree, "parentid");
  return can_be_parent(p) ? p : cfg_orphaned_group_id();
}

// `previous_parent`: where a replaced monitor lived; a monitor given another parent leaves it, or
// it would be listed in both until the next start reads its file. Written now, a placement that a
// file did not take is undone (the containers and the monitor's links as they were) and answers
// false (note_write_failure); handed to `files`, `placed` gets the ids of the containers whose files
// it is waiting for. A put-back (`undoing` false) goes toward what the files hold and stays.
bool place_monitor(config_obj* r, config_record_batch* files, int64_t previous_parent = 0,
                   std::vector<int64_t>* placed = nullptr, bool undoing = true) {
  auto* m = dynamic_cast<kx6_monitor_obj*>(r);
  if (!m) return true;
  config_ref parent = cfg_containers().find(m->parentid);
  if (!parent) return true;
  config_changeset cs;
  if (!files && undoing) cs.keep_for_undo();
  config_ref old = previous_parent != 0 && previous_parent != m->parentid ? cfg_containers().find(previous_parent)
                                                                          : config_ref();
  // Already in its place, its containers' files need not change (nor can they fail it).
  const kx6_group_obj* holder = config_as_group(parent.get());
  if (!old && holder && holder->children().contains(m->id())) return true;
  if (old) cs.remove_member(old.get(), m);
  cs.move_to_group(parent.get(), m);
  if (placed)
    for (const int64_t id : {parent->id(), old ? old->id() : 0, cfg_orphaned_group_id()})
      if (id != 0 && cs.queued(id)) placed->push_back(id);
  if (cs.commit(files) || !undoing) return true;  // the write logged a put-back's failure
  note_write_failure();
  return false;
}

// Steps after the record took its tree and before its file is written.
void after_attach(kind k, config_obj* r, bool import, bool replacing) {
  switch (k) {
    case kind::monitor: {
      auto* m = dynamic_cast<kx6_monitor_obj*>(r);
      if (!m) break;
      m->parentid = monitor_parent(r->tree());
      if (replacing) m->not_before = kx6_monitor_obj::now() + 30;
      break;
    }
    case kind::container: break;  // an import's lists: import_group
    case kind::profile:
    case kind::maint:
    case kind::report:
      if (import) listings_from_tree(k, r);
      break;
    case kind::alert:
    case kind::rtemplate: break;
  }
}

// An imported group's tree and member lists, which take members from other groups and give them
// to others: all of it is written together, and a file that does not take its part undoes all of
// it, in memory and in the files that did. False (note_write_failure) then. The record gets
// `copy` (adopted) first; a copy it refuses changes nothing and answers true with `refused`.
bool import_group(config_obj* r, xml_obj* copy, const member_sets& sets, bool& refused) {
  config_changeset cs;
  cs.keep_for_undo();
  refused = false;
  cs.keep(r, true);
  if (!r->attach_tree(copy, true)) {
    refused = true;
    return true;
  }
  kx6_group_obj::sync_members(config_as_group(r), sets.depends, sets.children, cs);
  cs.queue_for_save(r);
  if (cs.commit()) return true;
  note_write_failure();
  return false;
}

// Registry entry and links of a new record (its file is written). False when a new group's place
// or lists did not reach the files: it is then taken out again, its file too.
bool link_new(kind k, config_obj* r, int64_t profile_id, bool import, const member_sets& sets,
              config_record_batch* files, std::vector<int64_t>* placed) {
  registry(k).insert(r);
  switch (k) {
    case kind::monitor: {
      if (place_monitor(r, files, 0, placed)) break;
      // Not where its file puts it: it is taken out again, its file too.
      const uint32_t error = platform::last_error();
      registry(k).remove(r->id());
      config_delete_object_file(r->type_id(), r->id());
      platform::set_last_error(error);
      return false;
    }
    case kind::container: {
      int64_t parent = read_id(r->tree(), "parentid");
      if (parent == 0) parent = cfg_root_group_id().load();
      else if (!can_be_parent(parent)) parent = cfg_orphaned_group_id();
      config_changeset cs;
      cs.keep_for_undo();
      if (config_ref p = cfg_containers().find(parent)) cs.attach_to_group_by_id(p.get(), r->id());
      if (import) kx6_group_obj::sync_members(config_as_group(r), sets.depends, sets.children, cs);
      if (cs.commit()) break;
      note_write_failure();
      const uint32_t error = platform::last_error();
      registry(k).remove(r->id());
      config_delete_object_file(r->type_id(), r->id());
      platform::set_last_error(error);
      return false;
    }
    case kind::alert: {
      // The profile's file lists its alerts: without it the alert leaves the profile at the next start.
      config_ref p = cfg_profiles().find(profile_id);
      if (auto* profile = dynamic_cast<kx6_profile_obj*>(p.get())) {
        profile->alerts.insert(r);
        save_record(profile, files);
      }
      break;
    }
    default: break;
  }
  return true;
}

}  // namespace

// A batch's applier calls that wait for their files, with what puts each back should its file fail.
struct soap_batched_writes::state {
  struct call {
    kind k;
    config_ref record;
    int64_t id;
    bool replacing;
    xml_ptr previous;  // the replaced settings
    int64_t previous_parent;
    std::unique_ptr<record_lists_kept> lists;  // the member lists before an import remade them
    const xml_obj* attached;  // the tree the call gave the record: another since means a newer change
    std::vector<int64_t> placed;  // the containers whose files place the record
  };
  config_record_batch files;
  std::vector<call> calls;
  state* outer = nullptr;
};

namespace {

thread_local soap_batched_writes::state* batching = nullptr;

// Why the definition's name is refused ("": it is not): a name of megabytes made pages of megabytes.
std::string name_refusal(const xml_obj* def) {
  const char* name = xml_get_text(def, "nv/ui/name", nullptr);
  const size_t n = name ? std::strlen(name) : 0;
  if (n <= soap_name_max_bytes) return {};
  return "the name is " + std::to_string(n) + " bytes long; a name has at most " + std::to_string(soap_name_max_bytes) +
         " bytes";
}

int64_t apply(kind k, xml_obj* def, const kx6_user_obj* caller, int64_t profile_id, bool overwrite, bool import) {
  if (!def) return refuse_code(soap_apply_refused, "the definition is missing");
  if (std::string why = name_refusal(def); !why.empty()) return refuse_code(soap_apply_refused, std::move(why));
  config_store_hold hold("soapapply", true);
  // A container's member lists and place change other records: its writes are not put off.
  soap_batched_writes::state* batch = k == kind::container ? nullptr : batching;
  config_record_batch* files = batch ? &batch->files : nullptr;
  const uint32_t type = read_type(def);
  int64_t id = read_id(def, "id");
  if (id < 0)
    return refuse_code(soap_apply_refused,
                       "the id " + std::to_string(id) + " is no record id (0 or none gives a new one)");
  if (k == kind::alert) {
    if (!cfg_profiles().contains(profile_id) || profile_id == 0)
      return refuse_code(soap_apply_refused, "there is no alert profile " + std::to_string(profile_id));
    xml_set_value(def, "parentid", std::to_string(profile_id).c_str());
  }
  if (k == kind::container && type == config_typeid::root_group)
    return refuse_code(soap_apply_root_group, "the root group cannot be added");
  if (!accepts(k, type, false)) return refuse_code(soap_apply_refused, not_accepted(k, type));
  if (restricted_refused(k, type, caller))
    return refuse_code(soap_apply_restricted, soap_restricted_words(), "users");
  const bool in_use = id != 0 && config_id_in_use(id);
  const bool replacing = in_use && (overwrite || k == kind::rtemplate);
  const config_obj* replaced = replacing ? registry(k).peek(id) : nullptr;
  if (std::string why = template_refusal(k, def, replaced, caller, import); !why.empty())
    return refuse_code(soap_apply_refused, std::move(why), "recent");
  if (std::string why = tags_refusal(k, def, replaced, caller, import); !why.empty())
    return refuse_code(soap_apply_refused, std::move(why), tags_area(k));
  if (id == 0 || (in_use && !replacing)) {
    id = config_new_object_id();
    xml_set_value(def, "id", std::to_string(id).c_str());
  }
  member_sets sets;
  if (replacing) {
    config_ref r = registry(k).find(id);
    if (!r)
      return refuse_code(soap_apply_foreign_id, "the id " + std::to_string(id) + " belongs to a record that is no " +
                                                    kind_word(k));
    xml_obj* copy = adjusted_copy(k, def, r.get(), caller, import, &sets);
    if (k == kind::container && import) {
      bool refused = false;
      if (!import_group(r.get(), copy, sets, refused)) return soap_apply_refused;
      if (refused) return refuse_code(soap_apply_refused, attach_refused(k, r.get(), type, def));
      return id;
    }
    xml_ptr previous(r->tree() ? xml_clone(r->tree()) : nullptr);
    const int64_t previous_parent = parent_of(r.get());
    // An import remakes the member lists from the tree; a failed write gets the former ones back.
    std::unique_ptr<record_lists_kept> lists(import ? new record_lists_kept(r.get()) : nullptr);
    if (!r->attach_tree(copy, true)) return refuse_code(soap_apply_refused, attach_refused(k, r.get(), type, def));
    after_attach(k, r.get(), import, true);
    if (!save_record(r.get(), files)) {
      note_write_failure();
      restore(r.get(), previous, previous_parent, lists.get());
      return k == kind::monitor ? soap_apply_not_written : soap_apply_refused;
    }
    std::vector<int64_t> placed;
    if (k == kind::monitor && !place_monitor(r.get(), files, previous_parent, &placed)) {
      // Its former settings and place come back, and its file with them.
      restore(r.get(), previous, previous_parent, lists.get());
      soap_write_record(r.get());
      return soap_apply_not_written;
    }
    if (batch)
      batch->calls.push_back({k, config_ref_add(r.get()), id, true, std::move(previous), previous_parent,
                              std::move(lists), r->tree(), std::move(placed)});
    return id;
  }
  config_ref r(config_create_object(type, id));
  // A type the factory builds no record of its kind for is refused.
  if (!r || (k == kind::monitor && !dynamic_cast<kx6_monitor_obj*>(r.get())) ||
      (k == kind::container && !config_as_group(r.get())))
    return refuse_code(soap_apply_refused, not_accepted(k, type));
  xml_obj* copy = adjusted_copy(k, def, r.get(), caller, import, &sets);
  if (!r->attach_tree(copy, true)) return refuse_code(soap_apply_refused, attach_refused(k, r.get(), type, def));
  after_attach(k, r.get(), import, false);
  if (!save_record(r.get(), files)) {
    note_write_failure();  // the new record never joined the configuration
    return soap_apply_refused;
  }
  std::vector<int64_t> placed;
  if (!link_new(k, r.get(), profile_id, import, sets, files, &placed)) return soap_apply_refused;
  if (batch)
    batch->calls.push_back({k, config_ref_add(r.get()), id, false, nullptr, 0, nullptr, r->tree(), std::move(placed)});
  return id;
}

bool edit(kind k, const xml_obj* def, const kx6_user_obj* caller) {
  if (!def) return refuse("the definition is missing");
  if (std::string why = name_refusal(def); !why.empty()) return refuse(std::move(why));
  config_store_hold hold("soapedit", true);
  // The record changes by a new tree alone (config_save_tree, its put-back too), which it notes.
  config_journal_vouch();
  const uint32_t type = read_type(def);
  const int64_t id = read_id(def, "id");
  if (id == 0) return refuse("the definition names no id");
  if (!accepts(k, type, true)) return refuse(not_accepted(k, type));
  if (restricted_refused(k, type, caller)) return refuse(soap_restricted_words(), "users");
  config_ref r = registry(k).find(id);
  if (!r) return refuse(std::string("there is no ") + kind_word(k) + " " + std::to_string(id));
  if (std::string why = template_refusal(k, def, r.get(), caller, false); !why.empty())
    return refuse(std::move(why), "recent");
  if (std::string why = tags_refusal(k, def, r.get(), caller, false); !why.empty())
    return refuse(std::move(why), tags_area(k));
  xml_obj* copy = adjusted_copy(k, def, r.get(), caller, false, nullptr);
  const int64_t previous_parent = parent_of(r.get());
  // A record whose file is not written keeps its settings and its place.
  switch (config_save_tree(*r, xml_ptr(copy))) {
    case config_save_result::saved: return true;
    case config_save_result::refused: return refuse(attach_refused(k, r.get(), type, def));
    case config_save_result::not_written: break;
  }
  note_write_failure();
  if (auto* m = dynamic_cast<kx6_monitor_obj*>(r.get())) m->parentid = previous_parent;
  return false;
}

// A new record whose file, or a file placing it, could not be written leaves the configuration as
// if it had never come; a file of that id that its write did not make stays as it was.
void withdraw_new(soap_batched_writes::state::call& c, bool own_file_written) {
  registry(c.k).remove(c.id);
  if (own_file_written) config_delete_object_file(c.record->type_id(), c.id);
  config_changeset cs;
  if (c.k == kind::monitor) {
    for (config_obj* container : cfg_containers().get_all())
      if (kx6_group_obj* g = config_as_group(container)) {
        const bool child = g->remove_child(c.id);
        if (g->remove_member(c.id) || child) cs.queue_for_save(container);
      }
  } else if (c.k == kind::alert) {
    for (config_obj* p : cfg_profiles().get_all())
      if (auto* profile = dynamic_cast<kx6_profile_obj*>(p); profile && profile->alerts.remove(c.id))
        cs.queue_for_save(profile);
  }
  cs.commit();
}

// A replaced record whose file could not be written gets its former settings and place back, and
// its file is written again from them, so that no part of the change is left on the disk.
void put_back_replaced(soap_batched_writes::state::call& c) {
  config_obj* r = c.record.get();
  const int64_t parent_now = parent_of(r);
  restore(r, c.previous, c.previous_parent, c.lists.get());
  if (dynamic_cast<kx6_monitor_obj*>(r) && parent_now != c.previous_parent) place_monitor(r, nullptr, parent_now, nullptr, false);
  soap_write_record(r);
}

}  // namespace

soap_batched_writes::soap_batched_writes() : state_(std::make_unique<state>()) {
  state_->outer = batching;
  batching = state_.get();
}

soap_batched_writes::~soap_batched_writes() {
  finish();
  batching = state_->outer;
}

size_t soap_batched_writes::waiting() const { return state_->calls.size(); }

std::vector<soap_batched_writes::outcome> soap_batched_writes::finish() {
  state& s = *state_;
  std::vector<outcome> out;
  if (s.files.size() == 0 && s.calls.empty()) return out;
  std::vector<uint32_t> errors;
  const std::vector<int64_t> failed = s.files.write(&errors);
  std::unordered_map<int64_t, uint32_t> failures;
  for (size_t i = 0; i < failed.size(); ++i) failures.emplace(failed[i], errors[i]);
  // A call failed when its own file or one placing its record was not written.
  auto failure_of = [&](const state::call& c) {
    auto f = failures.find(c.id);
    for (size_t i = 0; f == failures.end() && i < c.placed.size(); ++i) f = failures.find(c.placed[i]);
    return f;
  };
  out.reserve(s.calls.size());
  for (const state::call& c : s.calls) {
    const auto f = failure_of(c);
    if (f == failures.end()) out.push_back({c.id, 0});
    else
      out.push_back({c.replacing && c.k == kind::monitor ? soap_apply_not_written : soap_apply_refused, f->second});
  }
  if (!failures.empty()) {
    config_store_hold hold("soapapply", true);
    // Latest first, so that a record changed twice ends with the settings it had before both.
    std::unordered_map<int64_t, const xml_obj*> put_back;  // the tree each record got back
    for (size_t i = s.calls.size(); i-- > 0;) {
      state::call& c = s.calls[i];
      const auto f = failure_of(c);
      if (f == failures.end()) continue;
      const bool own_file_written = !failures.count(c.id);
      const std::string message = platform::win32_error_message(f->second);
      const auto back = put_back.find(c.id);
      const xml_obj* expected = back == put_back.end() ? c.attached : back->second;
      // A record changed again since keeps that change, whose own write made its file.
      if (registry(c.k).peek(c.id) != c.record.get() || c.record->tree() != expected) {
        service_logger()->error("The file of {} {} could not be written ({}); a later change of it stands",
                                kind_word(c.k), c.id, message);
        continue;
      }
      if (c.replacing) {
        put_back_replaced(c);
        service_logger()->error("The {} {} keeps its former settings: {} could not be written ({})", kind_word(c.k),
                                c.id, own_file_written ? "a file placing it" : "its file", message);
      } else {
        withdraw_new(c, own_file_written);
        service_logger()->error("The new {} {} was not added: {} could not be written ({})", kind_word(c.k), c.id,
                                own_file_written ? "a file placing it" : "its file", message);
      }
      put_back[c.id] = c.replacing ? c.record->tree() : nullptr;
    }
    // The files of records joined (containers, profiles) that no call was for.
    for (const auto& [id, error] : failures) {
      bool own = false;
      for (const state::call& c : s.calls)
        own |= c.id == id || std::find(c.placed.begin(), c.placed.end(), id) != c.placed.end();
      if (!own)
        service_logger()->error("The file of record {} could not be written ({})", id,
                                platform::win32_error_message(error));
    }
  }
  s.calls.clear();
  return out;
}

int64_t soap_apply_monitor(xml_obj* def, const kx6_user_obj* caller, bool overwrite) {
  return apply(kind::monitor, def, caller, 0, overwrite, false);
}
int64_t soap_apply_group(xml_obj* def, bool overwrite, bool import, const kx6_user_obj* caller) {
  return apply(kind::container, def, caller, 0, overwrite, import);
}
int64_t soap_apply_alert(xml_obj* def, const kx6_user_obj* caller, int64_t profile_id, bool overwrite) {
  return apply(kind::alert, def, caller, profile_id, overwrite, false);
}
int64_t soap_apply_profile(xml_obj* def, bool overwrite, bool import, const kx6_user_obj* caller) {
  return apply(kind::profile, def, caller, 0, overwrite, import);
}
int64_t soap_apply_maintenance(xml_obj* def, const kx6_user_obj* caller, bool overwrite, bool import) {
  return apply(kind::maint, def, caller, 0, overwrite, import);
}
int64_t soap_apply_report(xml_obj* def, const kx6_user_obj* caller, bool overwrite, bool import) {
  return apply(kind::report, def, caller, 0, overwrite, import);
}
int64_t soap_apply_object_import(xml_obj* def) { return apply(kind::rtemplate, def, nullptr, 0, true, true); }

bool soap_edit_monitor(const xml_obj* def, const kx6_user_obj* caller) { return edit(kind::monitor, def, caller); }
bool soap_edit_group(const xml_obj* def, const kx6_user_obj* caller) { return edit(kind::container, def, caller); }
bool soap_edit_alert(const xml_obj* def, const kx6_user_obj* caller) { return edit(kind::alert, def, caller); }
bool soap_edit_profile(const xml_obj* def, const kx6_user_obj* caller) { return edit(kind::profile, def, caller); }
bool soap_edit_maintenance(const xml_obj* def, const kx6_user_obj* caller) { return edit(kind::maint, def, caller); }
bool soap_edit_report(const xml_obj* def, const kx6_user_obj* caller) { return edit(kind::report, def, caller); }

const char* soap_restricted_words() { return "the external-process kinds need the right to view the users"; }
