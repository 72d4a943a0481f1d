#include "web/soap/soap_records.h"

#include "config/collection.h"
#include "config/monitor_obj.h"
#include "config/record_file.h"

bool soap_write_record(config_obj* r) {
  xml_ptr image = r ? r->copy_for_save() : nullptr;
  return image && config_write_object_file(std::move(image), r->id());
}

void soap_remove_items(xml_obj* tree, const char* name) {
  while (xml_obj* c = xml_find_child(tree, name)) xml_free(c);
  while (xml_value* v = xml_find_value(tree, name)) xml_remove_value(tree, v);
}

config_ref soap_find_monitor(int64_t id) {
  config_ref r = cfg_monitors().find(id);
  return dynamic_cast<kx6_monitor_obj*>(r.get()) ? std::move(r) : nullptr;
}

config_ref soap_find_monitor_or_container(int64_t id) {
  config_ref r = soap_find_monitor(id);
  return r ? std::move(r) : cfg_containers().find(id);
}
