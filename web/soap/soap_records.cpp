#include "web/soap/soap_records.h"

#include "config/collection.h"
#include "config/monitor_obj.h"
#include "config/record_file.h"
#include "platform/errors.h"

namespace {

thread_local uint32_t write_error = 0;
thread_local std::string refusal;
thread_local const char* refused_right = nullptr;

}  // namespace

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

bool soap_refuse(std::string why, const char* right_area) {
  refusal = std::move(why);
  refused_right = right_area;
  return false;
}

std::string soap_take_refusal(const char** right_area) {
  std::string why;
  why.swap(refusal);
  if (right_area) *right_area = refused_right;
  refused_right = nullptr;
  return why;
}

void soap_note_write_failure() {
  write_error = platform::last_error();
  if (!write_error) write_error = platform::ERROR_WRITE_FAULT;
}

uint32_t soap_take_write_error() {
  const uint32_t e = write_error;
  write_error = 0;
  return e;
}
