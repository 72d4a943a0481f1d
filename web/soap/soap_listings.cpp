#include "web/soap/soap_listings.h"

#include <string>

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/maintenance_obj.h"
#include "config/profile_obj.h"
#include "config/report_obj.h"
#include "config/secret_names.h"
#include "config/user_obj.h"
#include "config/type_ids.h"
#include "web/soap/soap_records.h"

namespace {

// The collection a listing walks, or null when the record is unknown.
const config_obj_collection* source(soap_listing which, int64_t id, config_ref& holder) {
  switch (which) {
    case soap_listing::containers: return &cfg_containers();
    case soap_listing::monitors: return &cfg_monitors();
    case soap_listing::profiles: return &cfg_profiles();
    case soap_listing::maints: return &cfg_maints();
    case soap_listing::reports: return &cfg_reports();
    case soap_listing::children:
    case soap_listing::depends: {
      holder = cfg_containers().find(id);
      kx6_group_obj* g = config_as_group(holder.get());
      if (!g) return nullptr;
      return which == soap_listing::children ? &g->children() : &g->dependencies();
    }
    case soap_listing::profile_members:
    case soap_listing::profile_behalfof: {
      holder = cfg_profiles().find(id);
      auto* p = dynamic_cast<kx6_profile_obj*>(holder.get());
      if (!p) return nullptr;
      return which == soap_listing::profile_members ? &p->alerts : &p->listing;
    }
    case soap_listing::maint_members: {
      holder = cfg_maints().find(id);
      auto* m = dynamic_cast<kx6_maintenance_obj*>(holder.get());
      return m ? &m->listing : nullptr;
    }
    case soap_listing::report_monitors:
    case soap_listing::report_groups: {
      holder = cfg_reports().find(id);
      auto* r = dynamic_cast<kx6_report_obj*>(holder.get());
      if (!r) return nullptr;
      return which == soap_listing::report_monitors ? &r->monitor_listing : &r->group_listing;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<int64_t> soap_list_ids(soap_listing which, int64_t record_id) {
  std::vector<int64_t> out;
  config_store_hold hold("soaplist", false);
  config_ref holder;
  if (const config_obj_collection* c = source(which, record_id, holder))
    for (const auto& e : c->entries()) out.push_back(e.id);
  return out;
}

xml_ptr soap_list_items(soap_listing which, int64_t record_id, const kx6_user_obj* caller) {
  config_store_hold hold("soaplist", false);
  config_ref holder;
  const config_obj_collection* c = source(which, record_id, holder);
  if (!c) return nullptr;
  if ((which == soap_listing::children || which == soap_listing::depends) &&
      holder->type_id() == config_typeid::root_group)
    c = &cfg_monitors();
  xml_ptr list(xml_new());
  for (const auto& e : c->entries()) {
    xml_obj* item = xml_add_new_child(list.get(), "cfgItem");
    xml_add_value(item, "id", std::to_string(e.id).c_str());
    if (const char* name = e.record->tree() ? xml_get_text(e.record->tree(), "nv/ui/name", nullptr) : nullptr)
      xml_add_value(item, "name", caller ? kx6_user_obj::name_shown_to(e.record, caller).c_str() : name);
    xml_add_value(item, "type", std::to_string(e.record->type_id()).c_str());
    xml_add_value(item, "typedesc", config_type_name(e.record->type_id()));
  }
  return list;
}

xml_ptr soap_view_record(soap_view which, int64_t id, const kx6_user_obj* caller) {
  config_store_hold hold("soapview", false);
  config_obj_collection* registry = nullptr;
  const char* drop[2] = {};  // the member lists the view leaves out
  switch (which) {
    case soap_view::container: registry = &cfg_containers(), drop[0] = "col", drop[1] = "depends"; break;
    case soap_view::monitor: registry = &cfg_monitors(); break;
    case soap_view::alert: registry = &cfg_alerts(); break;
    case soap_view::profile: registry = &cfg_profiles(), drop[0] = "col", drop[1] = "listing"; break;
    case soap_view::maint: registry = &cfg_maints(), drop[0] = "listing"; break;
    case soap_view::report: registry = &cfg_reports(), drop[0] = "listing_m", drop[1] = "listing_g"; break;
  }
  config_ref r = registry->find(id);
  if (!r) return nullptr;
  xml_ptr copy = r->copy_for_save();
  if (!copy) return nullptr;
  for (const char* name : drop) {
    if (name) soap_remove_items(copy.get(), name);
  }
  if (!kx6_user_obj::can_access_object(r.get(), caller, USER_RIGHT_VIEW | USER_RIGHT_EDIT))
    config_remove_secrets(copy.get());
  if (which != soap_view::alert) return copy;
  xml_ptr wrapped(xml_new());
  xml_add_child(wrapped.get(), "alert", copy.release());
  return wrapped;
}
