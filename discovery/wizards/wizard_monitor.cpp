#include "discovery/wizards/wizard_monitor.h"

#include "base/memq.h"
#include "base/strutil.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "discovery/recommend/monitor_create.h"

wizard_filing wizard_file_monitor(xml_ptr tree, uint32_t type, int64_t id, int64_t parent, int64_t link,
                                  const kx6_user_obj* user) {
  config_ref record(config_create_object(type, id));
  auto* monitor = dynamic_cast<kx6_monitor_obj*>(record.get());
  if (!monitor || !record->attach_tree(tree.release(), true)) return wizard_filing::refused;
  monitor->parentid = parent;
  if (!config_write_object_file(record->copy_for_save(), id)) return wizard_filing::unwritten;
  cfg_monitors().insert(record.get());
  if (link != 0 && link != cfg_root_group_id().load() && user && user->has_access("groups", 2)) {
    config_ref container = cfg_containers().find(link);
    // One whose container's file does not take it is taken out again.
    if (container && container->type_id() != config_typeid::smart_group &&
        !config_place_new(cfg_monitors(), record.get(), container.get()))
      return wizard_filing::unwritten;
  }
  return wizard_filing::filed;
}

int64_t wizard_remembered_parent(const xml_obj* vs) {
  int64_t id = 0;
  const char* text = xml_get_text(vs, "object/parentid", nullptr);
  return text && sz_to_int64(text, id) ? id : 0;
}

int64_t wizard_device_for(xml_obj* vs, const char* server, bool* withdrawn) {
  if (withdrawn) *withdrawn = false;
  if (const int64_t parent = wizard_remembered_parent(vs)) return parent;
  if (!server || !*server) return 0;
  xml_set_value_at_path(vs, "addserver/newgroupname", server);
  return monrec_ensure_device(vs, 0, withdrawn);
}

std::string wizard_url_encoded(const std::string& text) {
  MemQ q;
  memq_append_url_encoded(q, text);
  return q.to_string();
}
