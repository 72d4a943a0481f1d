#include "web/pages/smartgroups/smartgroup_form.h"

#include <strings.h>

#include <string>

#include "base/xml.h"
#include "config/collection.h"
#include "config/viewstate_obj.h"

namespace {
constexpr int64_t smartgroup_typeid = 3899979;
}  // namespace

int smartgroup_form_begin_new(int64_t& id, kx6_viewstate_obj* session, xml_obj*& editor_copy, bool& changed) {
  xml_obj* vs = session ? session->tree() : nullptr;
  editor_copy = vs ? xml_find_child(vs, "object") : nullptr;
  if (id != 0) {
    if (cfg_containers().contains(id)) id = 0;
    const bool ready = editor_copy && xml_get_int64(editor_copy, "typeid", 0) == smartgroup_typeid && id != 0 &&
                       xml_get_int64(editor_copy, "id", 0) == id;
    return ready ? 2 : 1;
  }
  if (!vs) return 1;
  // end_event drops the attachments, the event and a pending report render.
  session->end_event();
  xml_free_children(vs, "object");
  editor_copy = xml_add_new_child(vs, "object");
  id = config_new_object_id();
  xml_set_value(editor_copy, "id", std::to_string(id).c_str());
  xml_set_value(editor_copy, "typeid", std::to_string(smartgroup_typeid).c_str());
  if (::strcasecmp(xml_get_text(vs, "ui/search/qf", ""), "true") == 0) {
    const xml_obj* search = xml_find_path(vs, "ui/search", nullptr, nullptr, false);
    const xml_obj* constraints = search ? xml_find_child(search, "constraints") : nullptr;
    xml_ptr copy(constraints ? xml_clone(constraints) : nullptr);
    if (const xml_value* start = xml_find_value(search, "start")) xml_set_value(editor_copy, "start", start->text);
    if (const xml_value* name = xml_find_value(search, "name"))
      xml_set_value_at_path(editor_copy, "nv/ui/name", name->text);
    if (copy) {
      unsigned position = 0;
      for (xml_item* it = copy->first; it; it = it->next)
        if (it->is_element()) {
          while (xml_value* old = xml_find_value(it->child, "subid")) xml_remove_value(it->child, old);
          xml_add_value(it->child, "subid", std::to_string(position++).c_str());
        }
      xml_add_child(editor_copy, "constraints", copy.release());
    }
  }
  changed = true;
  return 2;
}
