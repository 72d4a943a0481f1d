// Container cloning (kx6_group_obj::clone_record); the start-up linking of the hierarchy joins this
// file with its own step.
#include <string>

#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"

namespace {

std::string trim(const char* s) {
  std::string t = s ? s : "";
  const size_t first = t.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return t.substr(first, t.find_last_not_of(" \t") - first + 1);
}

}  // namespace

int64_t kx6_group_obj::clone_record(config_obj* source, bool strip_tags) {
  if (!source) return 0;
  xml_ptr tree = source->copy_for_save();
  if (!tree) return 0;
  xml_make_path(tree.get(), "nv/ui");
  xml_make_path(tree.get(), "nv/cred");
  if (strip_tags)
    while (xml_obj* tags = xml_find_child(tree.get(), "tags")) xml_free(tags);
  xml_make_path(tree.get(), "tags");

  const int64_t id = config_new_object_id();
  xml_set_value(tree.get(), "id", std::to_string(id).c_str());
  const char* old_name = xml_get_text(tree.get(), "nv/ui/name", "");
  std::string name = trim(old_name);
  if (*old_name) name += ' ';
  name += "[cloned]";
  xml_set_value_at_path(tree.get(), "nv/ui/name", name.c_str());

  config_ref clone(config_create_object(source->type_id(), id));
  if (!clone || !clone->attach_tree(tree.release(), true)) return 0;
  xml_ptr image = clone->copy_for_save();
  if (!image || !config_write_object_file(std::move(image), id)) {
    // A clone that cannot be stored is not kept: no file, no registry entry, no id to hand out.
    config_delete_object_file(source->type_id(), id);
    return 0;
  }
  cfg_containers().insert(clone.get());
  return id;
}
